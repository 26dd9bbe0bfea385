#pragma once
// Points the runtime folder ($XDG_RUNTIME_DIR) at a test's own folder for the
// life of the object; programs the test starts inherit it.
#include <cstdlib>
#include <string>

namespace service {

class RuntimeFolderEnv {
 public:
  explicit RuntimeFolderEnv(const std::string& folder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolderEnv() {
    if (had_) {
      ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeFolderEnv(const RuntimeFolderEnv&) = delete;
  RuntimeFolderEnv& operator=(const RuntimeFolderEnv&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace service
