// Files for the tests: a whole file read at once, a descriptor sent
// elsewhere for the length of a call, and a folder of a test's own that goes
// with everything in it. Linux only.
#pragma once

#include <functional>
#include <string>

namespace quorvane::testing {

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Runs `action` with descriptor `fd` pointing where `target` points, and
// puts `fd` back on every way out.
void WithDescriptorOn(int fd, int target, const std::function<void()>& action);

// Runs `action` with `fd` sent to a fresh file, and gives what it wrote there.
// Notes: raises std::runtime_error when the file cannot be made.
std::string Captured(int fd, const std::function<void()>& action);

// A fresh folder /tmp/quorvane-NAME-XXXXXX, removed with its content when
// this goes.
class TemporaryDirectory {
 public:
  // Notes: raises std::runtime_error when the folder cannot be made.
  explicit TemporaryDirectory(const std::string& name);
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Lets every user enter the folder and read what is copied into it (an
  // ordinary user the test becomes cannot reach the build tree when the
  // checkout sits in a folder only root may enter).
  void OpenToEveryone();
  // Copies `from` into the folder as `name`, readable by everyone (and
  // executable when `from` is); returns its path. Raises
  // std::filesystem::filesystem_error when the copy fails.
  std::string CopyIn(const std::string& from, const std::string& name);

 private:
  std::string path_;
};

}  // namespace quorvane::testing
