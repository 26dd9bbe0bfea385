#include "platform/index_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/files.h"

namespace platform {

bool ExclusiveFileLock::TryAcquire(std::string_view path) {
  Release();
  const std::string sys = std::string(path);
  const int fd = ::open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void ExclusiveFileLock::Release() {
  if (fd_ >= 0) {
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool NobodyHasOpen(std::string_view path) {
  const std::string sys = std::string(path);
  const int fd = ::open(sys.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A lease needs a read-only descriptor and ownership of the file; where the
  // kernel refuses for other reasons than another opener (EACCES for a file of
  // another user), treat the file as held: deleting it is never required.
  const bool free = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (free) (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return free;
}

namespace {
std::atomic<int> g_stop_signals{0};

extern "C" void OnStopSignal(int) { g_stop_signals.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)::sigaction(SIGINT, &action, nullptr);
  (void)::sigaction(SIGTERM, &action, nullptr);
}

int StopSignalCount() { return g_stop_signals.load(std::memory_order_relaxed); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// Waits for `operation` on `fd`; on success the lock object takes the descriptor.
bool SharedExclusiveLock::Adopt(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  held_ = true;
  return true;
}

bool SharedExclusiveLock::LockShared(std::string_view path) {
  Release();
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    held_ = errno == ENOENT;
    return held_;
  }
  return Adopt(fd, LOCK_SH);
}

bool SharedExclusiveLock::LockExclusive(std::string_view path) {
  Release();
  const int fd = ::open(std::string(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return Adopt(fd, LOCK_EX);
}

void SharedExclusiveLock::Release() {
  if (fd_ >= 0) {
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
  held_ = false;
}

std::string LevelLockPath(std::string_view index_folder) {
  return std::string(index_folder) + "levels.lock";
}

}  // namespace platform
