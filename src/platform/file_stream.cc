/*
 * Wraps one POSIX descriptor for reads and writes at explicit offsets. The descriptor is the
 * handle's only state: -1 means closed, and reads, writes, size queries, truncation and syncs then
 * fail without a system call. Opening first closes what was open before, and moving hands the
 * descriptor over so that it is closed once. Transfers share one retry loop and leave the kernel's
 * file position alone.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace platform {

FileHandle::~FileHandle() { Close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool FileHandle::Open(std::string_view path, Access access, bool create, bool truncate) {
  Close();
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (create) flags |= O_CREAT;
  // O_TRUNC together with O_RDONLY is unspecified in POSIX, so a read-only open ignores the
  // request.
  if (truncate && access != Access::kRead) flags |= O_TRUNC;
  int fd;
  do {
    fd = ::open(std::string(path).c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // open() accepts a folder for reading, so folders are turned away here. fd_ is set only after
  // this test, which leaves the handle closed on failure.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FileHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Repeats a positioned read or write until all n bytes are done, the file
// ends (a read of 0) or an error other than an interruption; returns the bytes
// done, or -1 when the first call failed.
template <typename Char, typename Call>
int64_t WholeTransfer(int fd, uint64_t pos, Char* p, size_t n, Call call) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = call(fd, p + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      // If 4096 of 10000 bytes are done when a call fails, the caller gets 4096, not -1.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t FileHandle::ReadAt(uint64_t pos, void* buf, size_t n) const {
  if (fd_ < 0) return -1;
  return WholeTransfer(fd_, pos, static_cast<char*>(buf), n, ::pread);
}

int64_t FileHandle::WriteAt(uint64_t pos, const void* buf, size_t n) {
  if (fd_ < 0) return -1;
  return WholeTransfer(fd_, pos, static_cast<const char*>(buf), n, ::pwrite);
}

int64_t FileHandle::Size() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileHandle::Truncate(uint64_t size) {
  if (fd_ < 0) return false;
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool FileHandle::Sync() { return fd_ >= 0 && ::fdatasync(fd_) == 0; }

bool SyncDir(std::string_view folder) {
  std::string sys = std::string(folder);
  // open() rejects an empty name, so it stands for the current folder here.
  if (sys.empty()) sys = ".";
  int fd = ::open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace platform
