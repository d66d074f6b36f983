#include "support/readable_copies.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// rwxr-xr-x
constexpr fs::perms kEveryoneReads = fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;

}  // namespace

ReadableCopies::ReadableCopies() {
  char pattern[] = "/tmp/quorvane-copies-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  folder_ = pattern;
  // mkdtemp gives the folder to its owner alone.
  fs::permissions(folder_, kEveryoneReads);
}

ReadableCopies::~ReadableCopies() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string ReadableCopies::Add(const std::string& source, const std::string& name) {
  const fs::path copy =
      fs::path(folder_) / (name.empty() ? fs::path(source).filename() : fs::path(name));
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, kEveryoneReads);
  return copy.string();
}

}  // namespace quorvane::testing
