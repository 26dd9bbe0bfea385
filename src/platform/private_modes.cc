#include "platform/private_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace platform {
namespace {

constexpr unsigned kOthersBits = 0077;
// Deeper than any folder the program makes; a deeper tree is not walked on.
constexpr int kMaxDepth = 32;

class Walker {
 public:
  explicit Walker(PrivateModesResult* result) : result_(result) {}

  // `dir_fd` is the folder holding `name`; `sys_path` is name's full path.
  void Visit(int dir_fd, const char* name, const std::string& sys_path, int depth) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode)) return;  // links, sockets, FIFOs, devices
    // Opened without following a link that took the entry's place meanwhile,
    // and without blocking; the mode is changed on what was opened.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (is_dir ? O_DIRECTORY : 0);
    const int fd = ::openat(dir_fd, name, flags);
    const bool others = (st.st_mode & kOthersBits) != 0;
    if (fd < 0) {
      if (others) result_->failed.push_back(sys_path);
      return;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
      ::close(fd);
      return;
    }
    if (others) {
      const unsigned old_mode = opened.st_mode & 07777;
      const unsigned new_mode = old_mode & ~kOthersBits;
      if (opened.st_uid == ::getuid() && ::fchmod(fd, new_mode) == 0) {
        result_->changed.push_back({sys_path, old_mode, new_mode});
      } else {
        result_->failed.push_back(sys_path);
      }
    }
    if (is_dir && depth != 0) VisitEntries(fd, sys_path, depth < 0 ? depth : depth - 1);
    ::close(fd);
  }

 private:
  void VisitEntries(int fd, const std::string& sys_path, int depth) {
    if (++level_ > kMaxDepth) {
      --level_;
      return;
    }
    const int list_fd = ::dup(fd);
    DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (dir == nullptr) {
      if (list_fd >= 0) ::close(list_fd);
      --level_;
      return;
    }
    const std::string prefix = sys_path.back() == '/' ? sys_path : sys_path + "/";
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      Visit(fd, entry->d_name, prefix + entry->d_name, depth);
    }
    ::closedir(dir);
    --level_;
  }

  PrivateModesResult* result_;
  int level_ = 0;
};

}  // namespace

PrivateModesResult MakePrivate(std::string_view path, int depth) {
  PrivateModesResult result;
  const std::string sys = std::string(path);
  if (sys.empty()) return result;
  // The folder itself may be reached through a link (an index folder chosen
  // that way): its target is what is made private.
  char* real = ::realpath(sys.c_str(), nullptr);
  if (real == nullptr) return result;
  const std::string target(real);
  std::free(real);
  Walker(&result).Visit(AT_FDCWD, target.c_str(), target, depth);
  return result;
}

}  // namespace platform
