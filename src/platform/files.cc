/*
 * Provides file, environment and clock helpers directly on Linux system calls. Apart from a
 * per-thread random generator no state is kept between calls. Most descriptors sit in a scope
 * guard, so early returns close them; whole and partial reads share one bounded loop, and written
 * data goes through one loop that finishes short writes. Output strings are assigned only on
 * success, so a failed call leaves the caller's string as it was. The drive test goes from the
 * text of the path to the kernel's file system type and, for FUSE, the mount table.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/xdg.h"

namespace platform {
namespace {

// Closes its descriptor at scope end. Copying is deleted because a second owner would close the
// same number again, perhaps after the kernel had given it to another file.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// write() may take only part of the data, so the rest is offered again: if 60 of 100 bytes are
// taken, the next call gets the last 40. After a failure the bytes already written stay in the
// file.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A path as the system call takes it: the same bytes, terminated.
std::string CPath(std::string_view path) { return std::string(path); }

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The parent of "/"
// is "/" again, so a loop that climbs must stop there by itself.
std::string ParentOf(const std::string& sys_path) {
  auto slash = sys_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return sys_path.substr(0, slash);
}

}  // namespace

namespace {

// Reads a file from its start: the whole of it (false when it holds more than
// max_size bytes) or, with `head_only`, its first max_size bytes.
bool ReadFromStart(std::string_view path, std::string* out, uint64_t max_size, bool head_only) {
  Fd fd(::open(CPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  std::string data;
  // A reported size of 0 proves nothing, since files under /proc report 0 and still have content.
  // The size serves only for an early refusal and to reserve memory; the loop below enforces the
  // limit on the bytes really read.
  if (!head_only && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_size) return false;
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    size_t want = sizeof buf;
    if (head_only) {
      if (data.size() >= max_size) break;
      // Asks for no more than is still wanted: with max_size 70000 and 65536 bytes read, the next
      // read asks for 4464.
      want = static_cast<size_t>(std::min<uint64_t>(want, max_size - data.size()));
    }
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    // Catches a file that grew after fstat(). With head_only it cannot trigger, because `want` is
    // already capped.
    if (data.size() + static_cast<size_t>(n) > max_size) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  *out = std::move(data);
  return true;
}

}  // namespace

bool ReadFile(std::string_view path, std::string* out, uint64_t max_size) {
  return ReadFromStart(path, out, max_size, false);
}

bool ReadFileHead(std::string_view path, std::string* out, uint64_t max_size) {
  return ReadFromStart(path, out, max_size, true);
}

// The temporary file lies beside the target because rename() works only within one file system.
// The data is synced before the rename, so a crash cannot leave the final name on partly written
// content. If `path` is a symbolic link, the link itself is replaced, not the file it points to.
bool WriteFileAtomic(std::string_view path, std::string_view data) {
  const std::string target = CPath(path);
  static thread_local std::mt19937 rng{std::random_device{}()};
  const std::string temp = target + ".new" + std::to_string(rng() % 1000000);
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    if (!WriteAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the new name durable. A failure here is not reported, since the
  // replacement has already taken place.
  Fd dir(::open(ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return true;
}

// O_APPEND moves each write() to the current end of the file, so two appenders do not overwrite
// each other. Data that needs several writes can still be interleaved with theirs.
bool AppendToFile(std::string_view path, std::string_view data) {
  Fd fd(::open(CPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  return WriteAll(fd.get(), data);
}

bool AppendToFileUnlessLocked(std::string_view path, std::string_view data) {
  Fd fd(::open(CPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  // flock() locks belong to the open file description, so a lock taken through another open() in
  // this same process also makes this fail.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  const bool ok = WriteAll(fd.get(), data);
  (void)::flock(fd.get(), LOCK_UN);
  return ok;
}

FileInfo GetFileInfo(std::string_view path) {
  FileInfo info;
  const std::string sys = CPath(path);
  struct stat st;
  if (::lstat(sys.c_str(), &st) != 0) return info;
  info.is_symlink = S_ISLNK(st.st_mode);
  // A link needs a second call for its target. When that fails, as for a dangling link, the result
  // has is_symlink set but exists false.
  if (info.is_symlink && ::stat(sys.c_str(), &st) != 0) return info;
  info.exists = true;
  info.is_dir = S_ISDIR(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  // The cast comes before the multiplication, so the product is computed in 64 bits even where
  // time_t is narrower.
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

bool FileExists(std::string_view path) {
  const FileInfo info = GetFileInfo(path);
  return info.exists && !info.is_dir;
}

bool DirExists(std::string_view path) {
  const FileInfo info = GetFileInfo(path);
  return info.exists && info.is_dir;
}

bool MakeDirs(std::string_view path, unsigned mode) {
  std::string sys = CPath(path);
  while (sys.size() > 1 && sys.back() == '/') sys.pop_back();
  if (sys.empty()) return false;
  struct stat st;
  // An existing name is settled at once: true for a folder or a link to one, false for a file.
  if (::stat(sys.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
  // slash, which would give an empty name. EEXIST is accepted because upper folders usually exist
  // and another process may create one meanwhile; it is also reported for a plain file, so the
  // final stat() decides.
  for (size_t i = 1; i <= sys.size(); ++i) {
    if (i == sys.size() || sys[i] == '/') {
      const std::string part = sys.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return ::stat(sys.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(std::string_view path) { return ::unlink(CPath(path).c_str()) == 0; }
bool RemoveDir(std::string_view path) { return ::rmdir(CPath(path).c_str()) == 0; }

// rename() replaces an existing file at `to` without asking and fails between file systems, where
// a caller has to copy and delete instead.
bool RenameFile(std::string_view from, std::string_view to) {
  return ::rename(CPath(from).c_str(), CPath(to).c_str()) == 0;
}

// The destination is emptied as soon as it is opened, so both names must refer to different files.
// A failure midway leaves the partial copy in place for the caller to deal with.
bool CopyFile(std::string_view from, std::string_view to, bool durable) {
  Fd in(::open(CPath(from).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  Fd out(::open(CPath(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) return false;
  }
  return !durable || ::fsync(out.get()) == 0;
}

// Names come in readdir() order, which is not sorted. The list is cleared first, so a folder that
// cannot be opened leaves it empty.
bool ListDir(std::string_view path, std::vector<DirEntry>* entries) {
  entries->clear();
  DIR* dir = ::opendir(CPath(path).c_str());
  if (dir == nullptr) return false;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    unsigned char type = e->d_type;
    // Some file systems do not fill in the entry type, so lstat() supplies it without following
    // links. Anything neither folder nor link is treated as a file; if lstat() fails, both flags
    // stay false.
    if (type == DT_UNKNOWN) {
      struct stat st;
      const std::string full = CPath(path) + "/" + entry.name;
      if (::lstat(full.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
          type = DT_DIR;
        else if (S_ISLNK(st.st_mode))
          type = DT_LNK;
        else
          type = DT_REG;
      }
    }
    entry.is_dir = type == DT_DIR;
    entry.is_symlink = type == DT_LNK;
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

// An unset variable and an empty one look the same to the caller.
std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Scans once from left to right. Inserted values are not scanned again, so a "$NAME" inside a
// value stays literal.
bool ExpandEnvironment(std::string_view text, size_t max_len, std::string* out) {
  std::string result;
  size_t i = 0;
  auto append_var = [&](std::string_view name, std::string_view as_written) {
    const char* value = std::getenv(std::string(name).c_str());
    // With X unset, "${X}" stays "${X}"; with X set to nothing it disappears. The name test covers
    // "${}", which is kept as written.
    result.append(value == nullptr || name.empty() ? as_written : std::string_view(value));
  };
  auto is_name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      const size_t end = text.find('%', i + 1);
      // For "%HOME%/a", `end` is 5, the name is the four characters from 1, and scanning resumes
      // at 6. "%%" encloses no name, so its first sign is copied and the second is tried as an
      // opening one.
      if (end != std::string_view::npos && end > i + 1) {
        append_var(text.substr(i + 1, end - i - 1), text.substr(i, end - i + 1));
        i = end + 1;
        continue;
      }
    } else if (c == '$' && i + 1 < text.size()) {
      if (text[i + 1] == '{') {
        const size_t end = text.find('}', i + 2);
        if (end != std::string_view::npos) {
          append_var(text.substr(i + 2, end - i - 2), text.substr(i, end - i + 1));
          i = end + 1;
          continue;
        }
      } else if (is_name_char(text[i + 1])) {
        // Takes the longest run of name characters: "$HOME_OLD" looks up HOME_OLD, not HOME.
        // Braces let a name end earlier.
        size_t end = i + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        append_var(text.substr(i + 1, end - i - 1), text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    // Also reached by a sign that starts no complete reference, such as the one in "100%", which
    // is copied like any other character.
    result.push_back(c);
    ++i;
  }
  if (result.size() > max_len) return false;
  *out = std::move(result);
  return true;
}

namespace {

// Compares whole path components: "/mnt" and "/mnt/x" match "/mnt", but "/mnt2" does not, because
// the character at n is neither the end nor a slash.
bool StartsWithFolder(const std::string& path, const char* folder) {
  const size_t n = std::strlen(folder);
  return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

bool IsRemovableDevice(dev_t dev) {
  // /sys/dev/block/MAJ:MIN points into the block device tree; a partition's
  // "removable" flag lives on its parent disk.
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
  char resolved[PATH_MAX];
  if (::realpath(link, resolved) == nullptr) return false;
  std::string dir = resolved;
  for (int depth = 0; depth < 2 && !dir.empty(); ++depth) {
    std::string flag;
    if (ReadFile(dir + "/removable", &flag, 16)) return !flag.empty() && flag[0] == '1';
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return false;
}

}  // namespace

// Relative paths are refused, since both the prefix tests and the climb to the root need an
// absolute one.
bool IsOnFixedDrive(std::string_view path) {
  std::string sys = CPath(path);
  if (sys.empty() || sys[0] != '/') return false;
  if (StartsWithFolder(sys, "/media") || StartsWithFolder(sys, "/run/media") ||
      StartsWithFolder(sys, "/mnt"))
    return false;
  // Ask about the nearest existing ancestor: a folder may not exist yet.
  while (sys.size() > 1 && sys.back() == '/') sys.pop_back();
  struct statfs fs;
  // Climbs one level per failure: for "/home/u/new/sub" with only "/home/u" present, the third
  // call succeeds. The climb ends at "/" at the latest.
  while (::statfs(sys.c_str(), &fs) != 0) {
    if (sys == "/") return false;
    sys = ParentOf(sys);
  }
  constexpr long kCifs = 0xFF534D42;
  constexpr long kSmb2 = 0xFE534D42;
  constexpr long kFuse = 0x65735546;
  constexpr long kAfs = 0x5346414F;
  constexpr long kCeph = 0x00C36400;
  const long type = static_cast<long>(fs.f_type);
  constexpr long kV9fs = 0x01021997;
  if (type == NFS_SUPER_MAGIC || type == SMB_SUPER_MAGIC || type == kCifs || type == kSmb2 ||
      type == kAfs || type == kCeph || type == CODA_SUPER_MAGIC || type == NCP_SUPER_MAGIC ||
      type == kV9fs)
    return false;
  // FUSE serves local disks (ntfs-3g, exfat: "fuseblk") as well as remote
  // ones (sshfs, rclone: "fuse.<name>"); only the mount table tells them apart.
  if (type == kFuse && MountTypeFor(path, Mounts()) != "fuseblk") return false;
  struct stat st;
  if (::stat(sys.c_str(), &st) == 0 && IsRemovableDevice(st.st_dev)) return false;
  return true;
}

std::string HomeFolder() {
  std::string home = GetEnv("HOME");
  if (home.empty()) {
    // getpwuid() returns static storage that a later call may overwrite, so the folder is copied
    // at once.
    if (const struct passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  if (home.empty()) home = "/";
  if (home.back() != '/') home.push_back('/');
  return home;
}

// The system clock can be set back, so a later call may return a smaller value; it does not suit
// measuring durations.
int64_t NowUnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

LocalTime LocalNow() {
  // One clock reading supplies both seconds and milliseconds. Two readings could straddle a second
  // and pair the old second with the new milliseconds.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,           local.tm_hour,
                   local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

int64_t FreeDiskBytes(std::string_view path) {
  struct statvfs fs;
  if (::statvfs(CPath(path).c_str(), &fs) != 0) return -1;
  // f_bavail counts units of f_frsize bytes and leaves out blocks reserved for root: 1000 units of
  // 4096 give 4096000.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace platform
