#include "support/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace fs = std::filesystem;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WithDescriptorOn(int fd, int target, const std::function<void()>& action) {
  const int saved = dup(fd);
  if (saved < 0) throw std::runtime_error("dup failed");
  dup2(target, fd);
  try {
    action();
  } catch (...) {
    dup2(saved, fd);
    close(saved);
    throw;
  }
  dup2(saved, fd);
  close(saved);
}

std::string Captured(int fd, const std::function<void()>& action) {
  char path[] = "/tmp/quorvane-capture-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) throw std::runtime_error("mkstemp failed");
  unlink(path);
  try {
    WithDescriptorOn(fd, file, action);
  } catch (...) {
    close(file);
    throw;
  }
  std::string text;
  char buffer[512];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(file);
  return text;
}

TemporaryDirectory::TemporaryDirectory(const std::string& name) {
  std::string pattern = "/tmp/quorvane-" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TemporaryDirectory::OpenToEveryone() {
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

std::string TemporaryDirectory::CopyIn(const std::string& from, const std::string& name) {
  const std::string to = File(name);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const bool executable = (fs::status(from).permissions() & fs::perms::owner_exec) != fs::perms::none;
  fs::permissions(to, executable ? fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec
                                 : fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
  return to;
}

}  // namespace quorvane::testing
