#pragma once
// Local stream sockets between processes of one user: a listener on a path in
// the runtime folder, connections with deadlines on every read and write, and
// the peer's user id. Descriptors are close-on-exec and non-blocking; a write
// to a peer that has gone never raises SIGPIPE. Paths are in the internal
// encoding.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using SocketClock = std::chrono::steady_clock;
using SocketDeadline = SocketClock::time_point;

// A deadline `timeout_ms` from now; a negative value means none.
[[nodiscard]] SocketDeadline DeadlineAfter(int timeout_ms);

enum class SocketIo {
  kOk,
  kClosed,   // the peer closed (or reset) the connection before all bytes moved
  kTimeout,  // the deadline passed
  kError,
};

// One connected socket; closed on destruction.
class UnixConnection {
 public:
  UnixConnection() = default;
  explicit UnixConnection(int fd) : fd_(fd) {}
  ~UnixConnection() { Close(); }
  UnixConnection(UnixConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UnixConnection& operator=(UnixConnection&& other) noexcept;
  UnixConnection(const UnixConnection&) = delete;
  UnixConnection& operator=(const UnixConnection&) = delete;

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void Close();

  // Writes all of `data` before `deadline`.
  [[nodiscard]] SocketIo SendAll(std::string_view data, SocketDeadline deadline);
  // Reads exactly `size` bytes into `out` (replacing its content) before
  // `deadline`.
  [[nodiscard]] SocketIo RecvExact(size_t size, std::string* out, SocketDeadline deadline);
  // No more writes from this side: the peer reads end of stream.
  void ShutdownWrite();
  // Ends the connection both ways without releasing the descriptor: a thread
  // waiting on it wakes up. Callable from another thread than the one using it.
  void Shutdown();
  // The user id of the process at the other end, as the kernel recorded it
  // when the connection was made.
  [[nodiscard]] std::optional<unsigned> PeerUid() const;

 private:
  int fd_ = -1;
};

enum class ListenStatus {
  kListening,
  kInUse,   // another process accepts connections on the path
  kFailed,  // see `why`
};

enum class AcceptStatus {
  kAccepted,
  kWoken,   // Wake() was called
  kFailed,  // no connection this time (out of descriptors and the like); try again later
};

// A listening socket bound to a path.
class UnixListener {
 public:
  UnixListener() = default;
  ~UnixListener() { Close(); }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Binds and listens on `path`. A socket file left behind by a process that
  // is gone (connecting to it is refused) is replaced; a socket somebody
  // accepts on gives kInUse; any other file at the path is left alone.
  [[nodiscard]] ListenStatus Listen(std::string_view path, std::string* why);
  // Waits for the next connection until Wake() is called.
  [[nodiscard]] AcceptStatus Accept(UnixConnection* out);
  // Makes a waiting (or the next) Accept return kWoken; callable from any thread.
  void Wake();
  // Stops listening and removes the socket file, unless it has since been
  // replaced by somebody else's.
  void Close();
  [[nodiscard]] bool listening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int wake_fd_ = -1;
  std::string sys_path_;
  unsigned long long dev_ = 0;
  unsigned long long ino_ = 0;
};

enum class ConnectStatus {
  kConnected,
  kNoListener,  // no socket file, nobody accepts on it, or it is no socket
  kTimeout,     // the listener's queue stayed full until the deadline
  kFailed,
};

// Connects to the socket at `path`.
[[nodiscard]] ConnectStatus ConnectUnix(std::string_view path, SocketDeadline deadline,
                                        UnixConnection* out);

// Whether `path` names a socket file (without following a final link).
[[nodiscard]] bool IsSocketFile(std::string_view path);

// The longest socket path the system accepts, in bytes of its spelling.
inline constexpr size_t kMaxUnixSocketPath = 107;

}  // namespace platform
