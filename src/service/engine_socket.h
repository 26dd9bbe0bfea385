#pragma once
// The socket on which a running instance that holds an index (the resident
// engine) answers the command-line tool: one command per connection, the
// command's argument vector in, its exit code and output out. The byte layout
// is in docs/engine-socket.md.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/indx_log.h"
#include "platform/unix_socket.h"

namespace service {

// The socket of the instance holding the index in `index_folder`: in the
// runtime folder, "index-" + 16 hex digits of a hash of the folder (taken
// lexically normalised, with a trailing "/") + ".engine". Empty when there is
// no usable runtime folder.
[[nodiscard]] std::string EngineSocketPath(std::string_view index_folder);

struct CommandReply {
  int exit_code = 1;
  std::string out;  // bytes for standard output
  std::string err;  // bytes for standard error
};

// Limits of a request, header included.
inline constexpr size_t kMaxRequestBytes = 1u << 20;
inline constexpr size_t kMaxRequestFields = 4096;
// Limit of the output and of the error text of a reply, each.
inline constexpr size_t kMaxReplyField = 1u << 30;

// How an instance dealt with a request (carried in every reply).
enum class ReplyStatus : uint32_t {
  kDone = 0,        // the command ran; exit code and output are its own
  kBusy = 1,        // too many connections at once: nothing was run
  kRefused = 2,     // the caller belongs to another user: nothing was run
  kBadRequest = 3,  // malformed or oversized request: nothing was run
};

// The wire form. EncodeRequest fails when `argv` is empty or exceeds the
// limits above.
[[nodiscard]] bool EncodeRequest(const std::vector<std::string>& argv, std::string* out);
[[nodiscard]] std::string EncodeReply(ReplyStatus status, const CommandReply& reply);

struct EngineSocketStatus {
  bool listening = false;
  std::string path;
  uint64_t answered = 0;      // requests whose command ran
  uint64_t bad_requests = 0;  // malformed, oversized or incomplete within the read deadline
  uint64_t refused = 0;       // callers of another user
  uint64_t busy = 0;          // turned away at the connection limit
  uint64_t unsent = 0;        // replies the caller did not take within the write deadline
  int active = 0;             // connections being served now
};

class EngineSocketServer {
 public:
  // Runs one command; called on a worker thread, possibly on several at once.
  using Handler = std::function<CommandReply(const std::vector<std::string>& argv)>;

  struct Limits {
    int max_connections = 16;
    int read_timeout_ms = 5000;    // for the whole request
    int write_timeout_ms = 30000;  // for the whole reply
  };

  EngineSocketServer();
  ~EngineSocketServer();
  EngineSocketServer(const EngineSocketServer&) = delete;
  EngineSocketServer& operator=(const EngineSocketServer&) = delete;

  // Listens on `socket_path` and answers on an accept thread of its own.
  // False (logged) when the path cannot be used or another instance answers
  // on it; a socket file left by a dead instance is taken over.
  [[nodiscard]] bool Start(const std::string& socket_path, Handler handler,
                           foundation::TIndxLog* log);
  // Stops accepting, removes the socket file, cuts off callers still sending
  // their request, waits for commands that are running and lets their
  // replies go out (a caller that does not read is cut off after a second).
  // Call it before anything the handler uses goes away, and never from
  // inside the handler.
  void Stop();
  [[nodiscard]] EngineSocketStatus Status() const;

  // Before Start. The default is the user this process runs as.
  void set_allowed_uid(unsigned uid) { allowed_uid_ = uid; }
  void set_limits(const Limits& limits) { limits_ = limits; }

 private:
  struct Worker;
  void AcceptLoop();
  void Serve(Worker* worker);
  void Reject(platform::UnixConnection* connection, ReplyStatus status, const std::string& why);
  void ReapFinished();
  void FinishWorker(Worker* worker);

  Handler handler_;
  foundation::TIndxLog* log_ = nullptr;
  Limits limits_;
  unsigned allowed_uid_;
  std::string path_;
  platform::UnixListener listener_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards workers_ and the counters
  std::list<std::unique_ptr<Worker>> workers_;
  EngineSocketStatus counters_;
};

// Sends `argv` (the command name first) to the instance on `socket_path` and
// waits up to `timeout_ms` (negative: no limit) for its reply. Nullopt when no
// instance answers there (no socket file, nobody accepting, a socket of
// another user), when the instance is too busy to take the command, or when
// the request exceeds the limits; then the caller does the work itself.
// `why`, when given, says why an instance that was reached gave no reply.
[[nodiscard]] std::optional<CommandReply> CallEngine(const std::string& socket_path,
                                                     const std::vector<std::string>& argv,
                                                     int timeout_ms, std::string* why = nullptr);

}  // namespace service
