// Copies of files from the build folder in a fresh folder under /tmp that
// every user may enter and read. A test whose code runs as another user
// (uid 65534) cannot reach the build folder itself when the checkout sits
// where only its owner may enter (a clone under /root, or in a folder made by
// `mktemp -d`, both 0700); and a program copied here finds what it looks for
// beside itself. Linux only.
#pragma once

#include <string>

namespace quorvane::testing {

class ReadableCopies {
 public:
  // Makes the folder, /tmp/quorvane-copies-XXXXXX, mode 0755.
  // Notes: raises std::runtime_error when it cannot.
  ReadableCopies();
  ReadableCopies(const ReadableCopies&) = delete;
  ReadableCopies& operator=(const ReadableCopies&) = delete;
  // Removes the folder and everything in it.
  ~ReadableCopies();

  // Copies `source` into the folder as `name` (the source's own file name
  // when empty), readable and executable by every user, and returns the
  // copy's path.
  // Notes: raises std::filesystem::filesystem_error when the copy fails.
  std::string Add(const std::string& source, const std::string& name = "");
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace quorvane::testing
