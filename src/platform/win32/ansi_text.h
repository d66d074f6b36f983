// Windows only: the program's texts, which are in a code page (the system's
// ANSI code page: its messages, the command line), as the UTF-16 that the
// wide API calls take.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// `text`, in code page `code_page` (CP_ACP: the system's ANSI code page;
// 932, 1252...), as UTF-16.
// Notes: a byte that means nothing in the code page becomes what
// MultiByteToWideChar makes of it (U+FFFD, or the code page's default);
// an empty text, or one the system cannot convert at all, gives "".
std::wstring WideFromCodePage(std::string_view text, unsigned code_page);

}  // namespace quorvane
