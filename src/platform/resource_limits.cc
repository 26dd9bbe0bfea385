/*
 * Wraps process limits and whole-buffer descriptor I/O around system calls that can do less than
 * asked. The limit setters act on the calling process, and the CPU limit builds on the time
 * already used. ReadFully and WriteFully repeat their call until the data is through, resuming
 * after a signal.
 */
#include "platform/resource_limits.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void DisableCoreDumps() {
  rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
}

bool LimitAddressSpace(uint64_t bytes) {
  // Soft and hard limit are set together, so an unprivileged process cannot raise them later.
  rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool LimitFileSize(uint64_t bytes) {
  rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t CpuSecondsUsed() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
}

// With 7 seconds used and 10 asked for, the soft limit becomes 18.
bool LimitCpuFromNow(unsigned seconds) {
  rlimit current{};
  if (getrlimit(RLIMIT_CPU, &current) != 0) return false;
  // The soft limit moves with every request; the hard limit stays open so that
  // it can be raised again. +1: the used time is rounded down.
  const rlim_t soft = CpuSecondsUsed() + seconds + 1;
  rlimit limit{soft, current.rlim_max};
  // setrlimit rejects a soft limit above the hard one.
  if (current.rlim_max != RLIM_INFINITY && soft > current.rlim_max) limit.rlim_cur = current.rlim_max;
  return setrlimit(RLIMIT_CPU, &limit) == 0;
}

bool ReadFully(int fd, size_t size, std::string* out) {
  const size_t start = out->size();
  out->resize(start + size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, out->data() + start + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // At end of file or on an error the bytes that did arrive stay appended.
  out->resize(start + done);
  return done == size;
}

bool WriteFully(int fd, std::string_view data) {
  struct stat st{};
  // Only send can take MSG_NOSIGNAL, which turns a closed peer into EPIPE instead of SIGPIPE.
  const bool is_socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  while (!data.empty()) {
    const ssize_t n = is_socket ? send(fd, data.data(), data.size(), MSG_NOSIGNAL)
                                : write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace platform
