/*
 * Wraps a POSIX directory stream for walking folders and adds a few helpers for errors, times and
 * open tests. Open or OpenChild turns a descriptor into the DIR held in dir_, Next steps through
 * it, and StatEntry looks up one name relative to the same descriptor. A stream owns its DIR,
 * passes it on when moved and closes it before opening another. The two probe functions work on
 * paths alone and keep nothing open.
 */
#include "platform/dir_stream.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "platform/files.h"

namespace platform {
namespace {

DIR* AsDir(void* dir) { return static_cast<DIR*>(dir); }

EntryType TypeFromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDir;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// DT_UNKNOWN stays apart from kOther: it means the type has to be asked for with StatEntry, not
// that the entry is a special file.
EntryType TypeFromDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::kFile;
    case DT_DIR:
      return EntryType::kDir;
    case DT_LNK:
      return EntryType::kSymlink;
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

// Takes over fd: on success the DIR owns it and closedir closes it, on failure it is closed here.
// A negative fd means errno still holds the reason from the open.
DIR* OpenFd(int fd, int* error) {
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    *error = errno;
    ::close(fd);
  }
  return dir;
}

}  // namespace

DirStream::~DirStream() { Close(); }

// The source is left with a null dir_, so only one of the two objects closes the DIR.
DirStream::DirStream(DirStream&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), error_(other.error_) {}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
  if (this != &other) {
    Close();
    dir_ = std::exchange(other.dir_, nullptr);
    error_ = other.error_;
  }
  return *this;
}

bool DirStream::Open(std::string_view path) {
  Close();
  error_ = 0;
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  dir_ = OpenFd(fd, &error_);
  return dir_ != nullptr;
}

bool DirStream::OpenChild(const DirStream& parent, std::string_view name) {
  // Close comes before the parent check, so parent must be another object; passing this stream
  // itself ends in EBADF.
  Close();
  error_ = 0;
  if (!parent.is_open()) {
    error_ = EBADF;
    return false;
  }
  // Opening relative to the parent's descriptor keeps to that very folder even if its path is
  // renamed during the walk.
  const int fd = ::openat(::dirfd(AsDir(parent.dir_)), std::string(name).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  dir_ = OpenFd(fd, &error_);
  return dir_ != nullptr;
}

void DirStream::Close() {
  if (dir_ != nullptr) ::closedir(AsDir(dir_));
  dir_ = nullptr;
}

bool DirStream::Next(DirStreamEntry* entry) {
  if (dir_ == nullptr) return false;
  for (;;) {
    // readdir returns null both at the end and on failure, and it leaves errno alone at the end.
    // Clearing it first makes error_ 0 mean a normal end.
    errno = 0;
    const struct dirent* e = ::readdir(AsDir(dir_));
    if (e == nullptr) {
      error_ = errno;
      return false;
    }
    const char* name = e->d_name;
    // Only the exact names "." and ".." are skipped; ".a" and "..." are returned.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry->name.assign(name);
    entry->type = TypeFromDirent(e->d_type);
    return true;
  }
}

// out is written only on success. The method is const and leaves error_ as it was.
bool DirStream::StatEntry(std::string_view name, bool follow, EntryStat* out) const {
  if (dir_ == nullptr) return false;
  struct stat st;
  if (::fstatat(::dirfd(AsDir(dir_)), std::string(name).c_str(), &st,
                follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  out->type = TypeFromMode(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

double UnixNanosToLocalDateTime(int64_t unix_nanos) {
  constexpr int64_t kNanosPerSecond = 1000000000;
  int64_t seconds = unix_nanos / kNanosPerSecond;
  int64_t rest = unix_nanos % kNanosPerSecond;
  // Division truncates toward zero, so moments before 1970 are moved to the second below: -1 ns
  // becomes second -1 with a rest of 999999999.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  long offset = 0;
  // The offset is the one in force at that moment, daylight saving included; if the lookup fails,
  // the result is in UTC. At offset 0, 43200 s gives 25569.5, noon on the first day.
  if (::localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
  constexpr double kSecondsPerDay = 86400.0;
  constexpr double kEpochDays = 25569.0;  // 1970-01-01 counted from 1899-12-30
  return kEpochDays +
         (static_cast<double>(seconds + offset) + static_cast<double>(rest) / 1e9) / kSecondsPerDay;
}

OpenProbeResult ProbeForReading(std::string_view path) {
  OpenProbeResult result;
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    result.error = errno;
    switch (result.error) {
      case EACCES:
      case EPERM:
        result.probe = OpenProbe::kNoAccess;
        break;
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
      case ENAMETOOLONG:
        result.probe = OpenProbe::kGone;
        break;
      case ENXIO:  // a socket, or a FIFO without a writer
      case EISDIR:
        result.probe = OpenProbe::kNotRegular;
        break;
      default:  // EAGAIN (a lease), EBUSY, ETXTBSY, EMFILE, ENFILE, ENOMEM, EINTR, EIO...
        result.probe = OpenProbe::kTransient;
        break;
    }
    return result;
  }
  // Opening a folder read-only succeeds, so the type is checked on the descriptor. Here
  // kNotRegular comes with error 0. If fstat fails, the result stays kReadable.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) result.probe = OpenProbe::kNotRegular;
  ::close(fd);
  return result;
}

bool CanOpenForReading(std::string_view path) {
  // Only the open counts and no type is checked, so a readable folder also gives true, where
  // ProbeForReading answers kNotRegular.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace platform
