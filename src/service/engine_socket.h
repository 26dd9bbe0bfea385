#pragma once
// The socket on which a running instance that holds an index (the resident
// engine) answers the command-line tool: one command per connection, the
// command's argument vector in, its exit code and output out. The byte layout
// is in docs/engine-socket.md.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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

// The index folder of a data home as the configuration names it (conf.txt,
// section "global", key indx_dir, when it is a full path), else "INDX/" below
// the home; internal encoding, trailing "/". Read without loading the whole
// configuration, so that the command line and a starting instance agree on
// the socket before the instance has opened its index.
[[nodiscard]] std::string IndexFolderOfHome(const std::string& home);

enum class OutputStream : uint32_t { kOut = 1, kErr = 2 };

// Where a command run for a caller writes, and how it learns that the caller
// asked it to stop.
class CommandOutput {
 public:
  virtual ~CommandOutput() = default;
  // False once the bytes can no longer reach the caller (gone, or not taking
  // them); the command may stop producing output.
  virtual bool Write(OutputStream stream, std::string_view bytes) = 0;
  // True once the caller asked the command to stop (Ctrl-C in the tool) or
  // hung up. Cheap enough to ask between items.
  [[nodiscard]] virtual bool StopRequested() = 0;
};

// A stdio stream over one stream of a CommandOutput, written through in
// pieces of 64 KiB. A write that no longer reaches the caller sets the
// stream's error flag.
class OutputFile {
 public:
  OutputFile(CommandOutput* output, OutputStream stream);
  ~OutputFile();  // flushes
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Null when the stream could not be made.
  [[nodiscard]] FILE* get() const { return file_; }

 private:
  FILE* file_ = nullptr;
};

// Collects what a command writes (the reply to a caller of the first
// protocol version, and tests).
class CollectedOutput : public CommandOutput {
 public:
  bool Write(OutputStream stream, std::string_view bytes) override;
  [[nodiscard]] bool StopRequested() override { return false; }
  CommandReply reply;
};

// Limits of a request, header included.
inline constexpr size_t kMaxRequestBytes = 1u << 20;
inline constexpr size_t kMaxRequestFields = 4096;
// Limit of the output and of the error text of a first-version reply, each
// (a reply built whole).
inline constexpr size_t kMaxReplyField = 1u << 30;
// Limit of one piece of a streamed reply.
inline constexpr size_t kMaxReplyPiece = 1u << 20;

// How an instance dealt with a request (carried in every reply).
enum class ReplyStatus : uint32_t {
  kDone = 0,        // the command ran; exit code and output are its own
  kBusy = 1,        // too many connections at once: nothing was run
  kRefused = 2,     // the caller belongs to another user: nothing was run
  kBadRequest = 3,  // malformed or oversized request: nothing was run
};

// The wire form. EncodeRequest fails when `argv` is empty or exceeds the
// limits above. A request of version 2 asks for the reply in pieces as the
// command writes it (and may be followed by a stop request); version 1 for
// the reply built whole.
inline constexpr uint32_t kProtocolVersion = 2;
[[nodiscard]] bool EncodeRequest(const std::vector<std::string>& argv, std::string* out,
                                 uint32_t version = kProtocolVersion);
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
  // Runs one command, writing its output to `output` as it goes, and returns
  // its exit code; called on a worker thread, possibly on several at once.
  using Handler = std::function<int(const std::vector<std::string>& argv, CommandOutput* output)>;

  struct Limits {
    int max_connections = 16;
    int read_timeout_ms = 5000;  // for the whole request
    int write_timeout_ms =
        30000;  // for each piece of a reply (for the whole of a first-version one)
    // How long a request waits for an instance that is starting.
    int start_wait_ms = 600000;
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

  // For an instance that listens before its index is open, so that callers
  // find it starting instead of finding the index in use: requests that
  // arrive before SetReady(true) are told the instance is starting and wait.
  // After SetReady(false) (the index could not be opened) every request is
  // turned away as busy, and its caller does the work itself. Call before
  // Start.
  void HoldUntilReady();
  void SetReady(bool ready);
  // The log, once the instance has one; any time.
  void set_log(foundation::TIndxLog* log) { log_.store(log); }

  // Before Start. The default is the user this process runs as.
  void set_allowed_uid(unsigned uid) { allowed_uid_ = uid; }
  void set_limits(const Limits& limits) { limits_ = limits; }

 private:
  struct Worker;
  void AcceptLoop();
  void Serve(Worker* worker);
  void Reject(platform::UnixConnection* connection, ReplyStatus status, const std::string& why);
  // Waits while the instance is starting: until it is ready to run commands,
  // cannot run them, or the caller (of the second version) stops or goes.
  enum class Wait { kReady, kUnavailable, kCallerStopped };
  Wait WaitUntilReady(Worker* worker, bool streaming);
  void Log(const std::string& text) const { foundation::LogWrite(log_.load(), text); }
  void ReapFinished();
  void FinishWorker(Worker* worker);

  Handler handler_;
  std::atomic<foundation::TIndxLog*> log_{nullptr};
  Limits limits_;
  enum class Readiness { kReady, kStarting, kUnavailable };
  Readiness readiness_ = Readiness::kReady;  // guarded by mutex_
  std::condition_variable ready_cv_;
  unsigned allowed_uid_;
  std::string path_;
  platform::UnixListener listener_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards workers_ and the counters
  std::list<std::unique_ptr<Worker>> workers_;
  EngineSocketStatus counters_;
};

// How a caller takes a reply.
struct CallOptions {
  // The longest silence of the instance (no piece of the reply) before the
  // caller gives up; negative: no limit.
  int timeout_ms = 60000;
  // How long an instance that says it is starting is waited for.
  int start_wait_ms = 120000;
  // Each piece of output as it arrives; null: collected into the reply.
  std::function<void(OutputStream stream, std::string_view bytes)> on_output;
  // Told once when the instance says it is starting and the caller waits.
  std::function<void()> on_starting;
  // Asked while the caller waits; once it says true the instance is asked to
  // stop the command (it still replies, with what the command says).
  std::function<bool()> stop_requested;
};

// Sends `argv` (the command name first) to the instance on `socket_path` and
// takes its reply. Nullopt when no instance answers there (no socket file,
// nobody accepting, a socket of another user), when the instance is too busy
// to take the command, or when the request exceeds the limits; then the
// caller does the work itself. `why`, when given, says why an instance that
// was reached gave no (complete) reply. With `on_output`, a reply cut off
// after some output was passed on gives exit code 1 and `why`, since the
// caller must not do the work again.
[[nodiscard]] std::optional<CommandReply> CallEngine(const std::string& socket_path,
                                                     const std::vector<std::string>& argv,
                                                     const CallOptions& options,
                                                     std::string* why = nullptr);
// The same with the silence limit `timeout_ms` (negative: none), the output
// collected.
[[nodiscard]] std::optional<CommandReply> CallEngine(const std::string& socket_path,
                                                     const std::vector<std::string>& argv,
                                                     int timeout_ms, std::string* why = nullptr);

}  // namespace service
