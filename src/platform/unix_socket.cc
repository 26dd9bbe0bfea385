/*
 * Local stream sockets are served here with waits bounded by absolute points on a steady clock.
 * Reads and writes try the system call first and poll only when it would block, working out the
 * remaining time for each wait. A server calls Listen and then loops on Accept, which polls the
 * socket together with an eventfd; Wake makes that eventfd readable and so ends the loop. A client
 * goes through ConnectUnix, and both sides then hold a UnixConnection that owns its descriptor.
 */
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files.h"

namespace platform {
namespace {

// Milliseconds left before `deadline` for poll(): -1 without a deadline.
int PollTimeout(SocketDeadline deadline) {
  if (deadline == SocketDeadline::max()) return -1;
  // The cast drops fractions, so with 0.6 ms left the poll returns at once.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SocketClock::now()).count();
  if (left <= 0) return 0;
  // poll takes an int; the cap of 1 << 30 ms is about 12 days.
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`.
SocketIo WaitReady(int fd, short events, SocketDeadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is computed again on each round, so repeated signals cannot stretch the wait.
    const int timeout = PollTimeout(deadline);
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return SocketIo::kOk;  // errors and hang-ups show in the next call
    if (n == 0) return SocketIo::kTimeout;
    if (errno != EINTR) return SocketIo::kError;
  }
}

bool FillAddress(const std::string& sys_path, sockaddr_un* addr) {
  // The limit leaves at least one byte of the cleared sun_path untouched, which ends the path with
  // a zero.
  if (sys_path.empty() || sys_path.size() > kMaxUnixSocketPath) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, sys_path.data(), sys_path.size());
  return true;
}

int NewSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// Connects a fresh socket to `sys_path`; the descriptor or -1 with errno set.
int ConnectOnce(const sockaddr_un& addr) {
  const int fd = NewSocket();
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // close may overwrite errno, and both callers choose their next step by the error of connect.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

}  // namespace

SocketDeadline DeadlineAfter(int timeout_ms) {
  // The largest time point stands for no deadline: PollTimeout turns it into -1, and the
  // comparisons with now() stay false.
  if (timeout_ms < 0) return SocketDeadline::max();
  return SocketClock::now() + std::chrono::milliseconds(timeout_ms);
}

UnixConnection& UnixConnection::operator=(UnixConnection&& other) noexcept {
  // Without this test, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void UnixConnection::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SocketIo UnixConnection::SendAll(std::string_view data, SocketDeadline deadline) {
  if (fd_ < 0) return SocketIo::kError;
  size_t at = 0;
  while (at < data.size()) {
    // The kernel may take only part of the data, so `at` marks where the next call continues.
    // After a failure the caller does not learn how much went out and cannot resume the stream.
    const ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The deadline counts only when the kernel has no room; data that fits its buffer is sent
      // even after that time.
      if (SocketClock::now() >= deadline) return SocketIo::kTimeout;
      const SocketIo ready = WaitReady(fd_, POLLOUT, deadline);
      if (ready != SocketIo::kOk) return ready;
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return SocketIo::kClosed;
    return SocketIo::kError;
  }
  return SocketIo::kOk;
}

SocketIo UnixConnection::RecvExact(size_t size, std::string* out, SocketDeadline deadline) {
  out->clear();
  if (fd_ < 0) return SocketIo::kError;
  // The buffer grows with what arrives, not with what the peer announced.
  constexpr size_t kStep = 1 << 20;
  while (out->size() < size) {
    const size_t have = out->size();
    // A peer that announces 3 GiB and sends nothing costs one step of 1 MiB. Never asking for more
    // than is missing leaves the bytes of a following message in the socket.
    const size_t want = std::min(size - have, kStep);
    out->resize(have + want);
    const ssize_t n = ::recv(fd_, out->data() + have, want, 0);
    if (n > 0) {
      out->resize(have + static_cast<size_t>(n));
      continue;
    }
    // Cutting back here means `out` holds only received bytes on every way out. If it is empty
    // with kClosed, the peer ended before sending any of this block.
    out->resize(have);
    if (n == 0) return SocketIo::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (SocketClock::now() >= deadline) return SocketIo::kTimeout;
      const SocketIo ready = WaitReady(fd_, POLLIN, deadline);
      if (ready != SocketIo::kOk) return ready;
      continue;
    }
    if (errno == ECONNRESET || errno == EPIPE) return SocketIo::kClosed;
    return SocketIo::kError;
  }
  return SocketIo::kOk;
}

void UnixConnection::ShutdownWrite() {
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_WR);
}

void UnixConnection::Shutdown() {
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
}

std::optional<unsigned> UnixConnection::PeerUid() const {
  if (fd_ < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return std::nullopt;
  return static_cast<unsigned>(cred.uid);
}

ListenStatus UnixListener::Listen(std::string_view path, std::string* why) {
  Close();
  const std::string sys = std::string(path);
  sockaddr_un addr;
  if (!FillAddress(sys, &addr)) {
    *why =
        "the socket path is empty or longer than " + std::to_string(kMaxUnixSocketPath) + " bytes";
    return ListenStatus::kFailed;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as a foreign file and is refused.
  if (::lstat(sys.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = "a file that is not a socket is in the way";
      return ListenStatus::kFailed;
    }
    const int probe = ConnectOnce(addr);
    // EAGAIN means that the queue of a living listener is full, so the path is in use just as if
    // the probe had connected.
    if (probe >= 0 || errno == EAGAIN) {
      if (probe >= 0) ::close(probe);
      *why = "another process answers on the socket";
      return ListenStatus::kInUse;
    }
    // Only a refused connection shows that nobody listens; after any other error the file stays
    // where it is.
    if (errno != ECONNREFUSED) {
      *why = std::string("the socket cannot be probed: ") + std::strerror(errno);
      return ListenStatus::kFailed;
    }
    // Left behind by a process that is gone.
    if (::unlink(sys.c_str()) != 0 && errno != ENOENT) {
      *why = std::string("the stale socket cannot be removed: ") + std::strerror(errno);
      return ListenStatus::kFailed;
    }
  }
  const int fd = NewSocket();
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return ListenStatus::kFailed;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    *why = std::string("bind: ") + std::strerror(err);
    return err == EADDRINUSE ? ListenStatus::kInUse : ListenStatus::kFailed;
  }
  (void)::chmod(sys.c_str(), 0600);
  struct stat bound {};
  // Until listen runs, connections are refused, so nobody gets in before the chmod above. The
  // device and inode noted here let Close recognise its own file.
  if (::lstat(sys.c_str(), &bound) != 0 || ::listen(fd, 64) != 0) {
    *why = std::string("listen: ") + std::strerror(errno);
    ::close(fd);
    (void)::unlink(sys.c_str());
    return ListenStatus::kFailed;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    *why = std::string("eventfd: ") + std::strerror(errno);
    ::close(fd);
    (void)::unlink(sys.c_str());
    return ListenStatus::kFailed;
  }
  fd_ = fd;
  wake_fd_ = wake;
  sys_path_ = sys;
  dev_ = bound.st_dev;
  ino_ = bound.st_ino;
  return ListenStatus::kListening;
}

AcceptStatus UnixListener::Accept(UnixConnection* out) {
  if (fd_ < 0) return AcceptStatus::kWoken;
  for (;;) {
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AcceptStatus::kFailed;
    }
    // Wake is tested first and wins over a pending connection. The eventfd is not read, so each
    // later Accept also returns kWoken until Listen creates a new one.
    if (p[0].revents != 0) return AcceptStatus::kWoken;
    if (p[1].revents == 0) continue;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      *out = UnixConnection(fd);
      return AcceptStatus::kAccepted;
    }
    // The client may have gone between poll and accept4; the non-blocking listener then reports an
    // error instead of hanging, and the wait starts again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
      continue;
    // When descriptors run out the connection stays queued and poll reports it at once, so a
    // caller should pause before trying again.
    return AcceptStatus::kFailed;
  }
}

void UnixListener::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void UnixListener::Close() {
  // Nothing here locks the members, so a thread inside Accept must be woken and have returned
  // before Close is called.
  if (fd_ < 0) return;
  struct stat st {};
  if (::lstat(sys_path_.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev_ &&
      static_cast<unsigned long long>(st.st_ino) == ino_)
    (void)::unlink(sys_path_.c_str());
  ::close(fd_);
  ::close(wake_fd_);
  fd_ = -1;
  wake_fd_ = -1;
  sys_path_.clear();
}

ConnectStatus ConnectUnix(std::string_view path, SocketDeadline deadline, UnixConnection* out) {
  const std::string sys = std::string(path);
  sockaddr_un addr;
  if (!FillAddress(sys, &addr)) return ConnectStatus::kFailed;
  for (;;) {
    const int fd = ConnectOnce(addr);
    if (fd >= 0) {
      *out = UnixConnection(fd);
      return ConnectStatus::kConnected;
    }
    switch (errno) {
      case ENOENT:
      case ECONNREFUSED:
      case ENOTSOCK:
      case ENOTDIR:
        return ConnectStatus::kNoListener;
      case EAGAIN:  // the listener's queue is full: it is alive but slow
      case EINTR:
        break;
      default:
        return ConnectStatus::kFailed;
    }
    // The check follows the attempt, so even an expired deadline gets one try.
    if (SocketClock::now() >= deadline) return ConnectStatus::kTimeout;
    // An unconnected socket gives poll nothing to wait for, hence the short sleep before a retry
    // with a fresh socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool IsSocketFile(std::string_view path) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace platform
