/*
 * Hands a command to an already running instance over a Unix socket and brings its output and exit
 * code back. On the server side one thread accepts connections and gives each admitted caller a
 * worker thread, which reads the request, waits until the instance is ready, runs the handler and
 * writes the reply. The client side speaks the same format, tries the second protocol version
 * first and falls back to the first when the instance turns that away. The server's mutex_ guards
 * readiness, counters and the worker list, while a worker's own mutex guards its phase and the
 * closing of its connection.
 */
#include "service/engine_socket.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <utility>

#include "foundation/coding.h"
#include "foundation/file_helpers.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"
#include "platform/xdg.h"

namespace service {
namespace {

constexpr char kRequestMagic[4] = {'V', 'R', 'D', 'Q'};
constexpr char kReplyMagic[4] = {'V', 'R', 'D', 'A'};
// A caller's request to stop the command it waits for (second version).
constexpr char kStopMagic[4] = {'V', 'R', 'D', 'S'};
constexpr uint32_t kWholeReplyVersion = 1;
constexpr size_t kRequestHeader = 12;  // magic, version, field count
constexpr size_t kReplyHeader = 16;    // first version: magic, version, status, exit code
constexpr size_t kReplyStart = 8;      // magic, version
constexpr size_t kPieceHeader = 8;     // kind, length
// The kinds of the pieces of a streamed reply.
enum PieceKind : uint32_t {
  // StreamedOutput::Write sends the numeric value of OutputStream as the kind, so these two values
  // have to stay equal to those of the enum.
  kPieceOut = 1,       // bytes for standard output
  kPieceErr = 2,       // bytes for standard error
  kPieceStarting = 3,  // the instance is starting; the request waits
  kPieceEnd = 4,       // status, exit code, then why nothing was run (the last piece)
};
// How often a caller looks at its stop request while it waits.
constexpr int kCallerTickMs = 100;
// A reply that the caller does not take quickly when nothing was run.
constexpr int kRejectWriteMs = 200;

CommandReply ErrorReply(int exit_code, const std::string& message) {
  CommandReply reply;
  reply.exit_code = exit_code;
  reply.err = "varudara-cli: " + message + "\n";
  return reply;
}

// Keeps a log line in one piece when the bytes come from a stranger: at most 64 bytes are taken,
// and control bytes below 0x20, line breaks among them, become '?'.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes.substr(0, 64)) out += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
  return out;
}

// Frames one piece as kind, length and bytes, the form CallOnce reads back. Piece(kPieceOut, "hi")
// is 10 bytes: 4 for the kind 1, 4 for the length 2, then the text.
std::string Piece(uint32_t kind, std::string_view bytes) {
  std::string out;
  out.reserve(kPieceHeader + bytes.size());
  foundation::PutFixed32(&out, kind);
  foundation::PutFixed32(&out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

// The body starts with 8 fixed bytes, and CallOnce takes an end piece for one only when it has at
// least those. A negative exit code survives the trip: -1 travels as 0xFFFFFFFF and is cast back
// to int32_t on the other side. The reason is cut at 4096 bytes to keep the last piece small.
std::string EndPiece(ReplyStatus status, int exit_code, std::string_view why) {
  std::string body;
  foundation::PutFixed32(&body, static_cast<uint32_t>(status));
  foundation::PutFixed32(&body, static_cast<uint32_t>(static_cast<int32_t>(exit_code)));
  body.append(why.substr(0, 4096));
  return Piece(kPieceEnd, body);
}

// The reply of a second-version request, written to the caller piece by
// piece as the command writes; the caller's stop request is read on the way.
class StreamedOutput : public CommandOutput {
 public:
  StreamedOutput(platform::UnixConnection* connection, int write_timeout_ms)
      : c_(connection), write_timeout_ms_(write_timeout_ms) {}

  // Cuts the bytes into pieces of at most kMaxReplyPiece, the largest length CallOnce accepts; two
  // and a half times that size goes out as three pieces. The lock is held for the whole call, so
  // writes from two threads do not mix their pieces. After a failed send nothing more is sent and
  // the result is false from then on, which tells the command that its output goes nowhere.
  bool Write(OutputStream stream, std::string_view bytes) override {
    std::lock_guard<std::mutex> guard(mutex_);
    while (!bytes.empty() && !broken_) {
      const std::string_view part = bytes.substr(0, kMaxReplyPiece);
      bytes.remove_prefix(part.size());
      broken_ = !SendLocked(Piece(static_cast<uint32_t>(stream), part));
    }
    return !broken_;
  }
  bool Send(const std::string& piece) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!broken_) broken_ = !SendLocked(piece);
    return !broken_;
  }
  // Polls without waiting, as the deadline is already due. Bytes are taken one at a time and
  // gathered in pending_, so a stop request that arrives in two parts is still recognised on a
  // later call. Four bytes that are not kStopMagic are dropped together. Once true, the answer
  // stays true and the socket is not read again.
  bool StopRequested() override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Whatever the caller sent since: its stop request, or its end of the
    // connection (a caller of this version keeps it open until the reply
    // ends, so an end means it is gone).
    while (!stop_) {
      std::string byte;
      const platform::SocketIo io = c_->RecvExact(1, &byte, platform::DeadlineAfter(0));
      if (io == platform::SocketIo::kTimeout) break;
      if (io != platform::SocketIo::kOk) {
        stop_ = true;
        break;
      }
      pending_ += byte;
      if (pending_.size() == sizeof kStopMagic) {
        stop_ = pending_.compare(0, 4, kStopMagic, 4) == 0;
        pending_.clear();
      }
    }
    return stop_;
  }
  [[nodiscard]] bool broken() {
    std::lock_guard<std::mutex> guard(mutex_);
    return broken_;
  }

 private:
  // The caller holds mutex_. The write deadline starts anew for each piece, so a long output is
  // not limited as a whole, only the time the other side takes for one piece.
  bool SendLocked(const std::string& bytes) {
    return c_->SendAll(bytes, platform::DeadlineAfter(write_timeout_ms_)) ==
           platform::SocketIo::kOk;
  }

  std::mutex mutex_;
  platform::UnixConnection* c_;
  int write_timeout_ms_;
  // Set by the first failed send and not cleared: part of a piece may have gone out, and anything
  // sent after it would be read at the wrong place.
  bool broken_ = false;
  bool stop_ = false;
  std::string pending_;
};

// The cookie is the pair that OutputFile's constructor allocates; it tells which output and which
// of its streams this FILE feeds.
ssize_t WriteToOutput(void* cookie, const char* data, size_t size) {
  auto* target = static_cast<std::pair<CommandOutput*, OutputStream>*>(cookie);
  if (!target->first->Write(target->second, std::string_view(data, size))) return -1;
  return static_cast<ssize_t>(size);
}

// Runs from fclose after the last buffered bytes went through WriteToOutput, so the pair is still
// there for that final write.
int CloseOutput(void* cookie) {
  delete static_cast<std::pair<CommandOutput*, OutputStream>*>(cookie);
  return 0;
}

}  // namespace

// `home` has to end with a slash, because the file and folder names are appended to it as they
// are: "/data/v/" gives "/data/v/INDX/". A configured folder counts only when it is an absolute
// path; an empty or relative value falls back to the default.
std::string IndexFolderOfHome(const std::string& home) {
  platform::IniFile conf;
  if (conf.Load(home + "conf.txt")) {
    const std::string dir = conf.GetString("global", "indx_dir");
    if (!dir.empty() && dir[0] == '/') return platform::WithTrailingSlash(dir);
  }
  return home + "INDX/";
}

// Wraps a CommandOutput in a FILE so that code written for stdio can print to it. `output` is
// borrowed and must outlive this object, since the destructor still writes to it. When fopencookie
// fails, the close function will not run, so the pair is freed here and file_ stays null.
OutputFile::OutputFile(CommandOutput* output, OutputStream stream) {
  auto* cookie = new std::pair<CommandOutput*, OutputStream>(output, stream);
  cookie_io_functions_t functions{};
  functions.write = WriteToOutput;
  functions.close = CloseOutput;
  file_ = ::fopencookie(cookie, "w", functions);
  if (file_ == nullptr) {
    delete cookie;
    return;
  }
  // Pieces of a useful size, not one per line.
  (void)std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
}

// fclose flushes up to 64 KiB that are still buffered into the output and then frees the cookie.
// The end of the reply must therefore be sent only after this object is gone, or the last text
// would be missing.
OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

// A chunk is taken whole or not at all: one that would push its stream past kMaxReplyField is
// refused, and what was collected before stays. The two streams are counted separately, by the
// same limit EncodeReply checks.
bool CollectedOutput::Write(OutputStream stream, std::string_view bytes) {
  std::string& to = stream == OutputStream::kErr ? reply.err : reply.out;
  if (to.size() + bytes.size() > kMaxReplyField) return false;
  to.append(bytes);
  return true;
}

// Caller and instance find each other by computing the same name from the index folder, so both
// need the same normalising and the same hash. With the slash added, "/a/b" and "/a/b/" lead to
// one socket. The name is 6 + 16 + 7 = 29 characters and fits the buffer. An empty result means
// there is no runtime folder; Start refuses it and CallEngine takes it as no instance.
std::string EngineSocketPath(std::string_view index_folder) {
  const std::string folder = platform::RuntimeFolder();
  if (folder.empty()) return {};
  const std::string key =
      foundation::IncludeTrailingSlash(foundation::LexicallyNormalPath(index_folder));
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (char ch : key) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001b3ULL;
  }
  char name[48];
  std::snprintf(name, sizeof name, "index-%016" PRIx64 ".engine", hash);
  return platform::WithTrailingSlash(folder) + name;
}

// Writes the 12-byte header, then a 4-byte length and the bytes for each argument: {"find", "x"}
// takes 12 + 8 + 5 = 25 bytes. The size is added up before anything is written, so on false `out`
// is empty. The limits are the ones Serve applies, which counts the header and lengths in the same
// way.
bool EncodeRequest(const std::vector<std::string>& argv, std::string* out, uint32_t version) {
  out->clear();
  if (argv.empty() || argv.size() > kMaxRequestFields) return false;
  size_t total = kRequestHeader;
  for (const std::string& field : argv) {
    total += 4 + field.size();
    if (total > kMaxRequestBytes) return false;
  }
  out->reserve(total);
  out->append(kRequestMagic, 4);
  foundation::PutFixed32(out, version);
  foundation::PutFixed32(out, static_cast<uint32_t>(argv.size()));
  for (const std::string& field : argv) {
    foundation::PutFixed32(out, static_cast<uint32_t>(field.size()));
    out->append(field);
  }
  return true;
}

// Builds the first version's reply in one string; out "ok\n" with an empty err takes 16 + 4 + 3 +
// 4 = 27 bytes. The client refuses a field above kMaxReplyField, so an oversized reply is replaced
// by a short error with exit code 1. The status is kept as given.
std::string EncodeReply(ReplyStatus status, const CommandReply& reply) {
  const bool fits = reply.out.size() <= kMaxReplyField && reply.err.size() <= kMaxReplyField;
  const CommandReply& sent = fits ? reply : ErrorReply(1, "the reply is too large to send");
  std::string out;
  out.reserve(kReplyHeader + 8 + sent.out.size() + sent.err.size());
  out.append(kReplyMagic, 4);
  foundation::PutFixed32(&out, kWholeReplyVersion);
  foundation::PutFixed32(&out, static_cast<uint32_t>(status));
  foundation::PutFixed32(&out, static_cast<uint32_t>(static_cast<int32_t>(sent.exit_code)));
  foundation::PutFixed32(&out, static_cast<uint32_t>(sent.out.size()));
  out += sent.out;
  foundation::PutFixed32(&out, static_cast<uint32_t>(sent.err.size()));
  out += sent.err;
  return out;
}

// ------------------------------------------------------------------ server

struct EngineSocketServer::Worker {
  // A request goes through these in order, except that a bad one passes from kReading straight to
  // kWriting. Stop decides by the phase whom it may cut off; a worker in kRunning is left alone.
  enum Phase { kReading, kRunning, kWriting, kClosed };
  std::mutex mutex;  // guards `phase` and closing `connection` against Stop's shutdown
  Phase phase = kReading;
  platform::UnixConnection connection;
  std::thread thread;
  // Set as the last step of the worker, so a join after it waits only for the thread to return.
  std::atomic<bool> done{false};

  // Closing happens under the lock that CutOffIn takes, so a shutdown cannot hit a descriptor
  // number that was closed and given to something else in the meantime.
  void SetPhase(Phase p) {
    std::lock_guard<std::mutex> guard(mutex);
    phase = p;
    if (p == kClosed) connection.Close();
  }
  // Cuts the connection off when it is in one of the phases given.
  void CutOffIn(Phase a, Phase b) {
    // Shuts the connection down but leaves it open, because the worker thread is still using it;
    // its blocked read or write then ends, and the worker closes the connection itself.
    std::lock_guard<std::mutex> guard(mutex);
    if ((phase == a || phase == b) && connection.valid()) connection.Shutdown();
  }
};

EngineSocketServer::EngineSocketServer() : allowed_uid_(platform::UserId()) {}

EngineSocketServer::~EngineSocketServer() { Stop(); }

// Returns false when already running, when the path is empty or when listening fails. handler_ and
// path_ are set before the accept thread starts, as the threads read them without a lock. After
// Stop the server can be started again; the counters then begin at zero.
bool EngineSocketServer::Start(const std::string& socket_path, Handler handler,
                               foundation::TIndxLog* log) {
  if (log != nullptr) log_.store(log);
  if (accept_thread_.joinable()) {
    Log("Engine socket: already answering on " + path_);
    return false;
  }
  if (socket_path.empty()) {
    Log("Engine socket: no runtime folder to put the socket in");
    return false;
  }
  std::string why;
  const platform::ListenStatus status = listener_.Listen(socket_path, &why);
  if (status != platform::ListenStatus::kListening) {
    Log("Engine socket: cannot answer on " + socket_path + ": " + why);
    return false;
  }
  handler_ = std::move(handler);
  path_ = socket_path;
  stopping_ = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    counters_ = EngineSocketStatus{};
    counters_.listening = true;
    counters_.path = path_;
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  Log("Engine socket: answering on " + path_);
  return true;
}

// Requests that arrive from now on are read but wait in WaitUntilReady until SetReady or Stop, or
// until their waiting time is over. Commands already running are not affected.
void EngineSocketServer::HoldUntilReady() {
  std::lock_guard<std::mutex> guard(mutex_);
  readiness_ = Readiness::kStarting;
}

// With false, waiting and later requests are answered as busy, which sends their callers back to
// doing the work themselves. All waiters are woken because any number of workers may be waiting
// for the same change.
void EngineSocketServer::SetReady(bool ready) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    readiness_ = ready ? Readiness::kReady : Readiness::kUnavailable;
  }
  ready_cv_.notify_all();
}

// The accept thread is joined first, so no worker can be added after the list is taken. Running
// commands are waited for without a limit; for that reason a handler must not call this itself, as
// it would wait for its own worker forever. Without a running accept thread the call does nothing.
void EngineSocketServer::Stop() {
  if (!accept_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under mutex_, so that a worker that has just tested the flag in WaitUntilReady is
    // already waiting when the notification comes, and does not miss it.
    stopping_ = true;
  }
  ready_cv_.notify_all();
  listener_.Wake();
  accept_thread_.join();
  listener_.Close();
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The list is moved out because the lock cannot be held while waiting: the workers need mutex_
    // to count themselves out in FinishWorker.
    workers.swap(workers_);
    counters_.listening = false;
  }
  // A caller still sending its request is cut off at once. Commands that run
  // are waited for, and their replies get a moment to go out (a "stop" must
  // reach its caller) before a caller that does not read is cut off too.
  const auto grace_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Looks at the workers again every 5 ms, since their phases change between passes. During the
  // first second only kReading is cut off (it is passed twice); after that kWriting as well.
  for (;;) {
    const bool grace_over = std::chrono::steady_clock::now() > grace_end;
    bool all_done = true;
    for (auto& w : workers) {
      if (w->done) continue;
      all_done = false;
      w->CutOffIn(Worker::kReading, grace_over ? Worker::kWriting : Worker::kReading);
    }
    if (all_done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& w : workers) w->thread.join();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    counters_.active = 0;
  }
  Log("Engine socket: stopped answering on " + path_);
}

EngineSocketStatus EngineSocketServer::Status() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counters_;
}

// Joins the threads of finished workers, which would otherwise pile up until Stop. The nodes are
// spliced into a local list and joined after the lock is released. `it++` steps on before the node
// changes lists, so the loop goes on in workers_.
void EngineSocketServer::ReapFinished() {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done) {
        finished.splice(finished.end(), workers_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w->thread.join();
}

// Runs on the accept thread, so the write deadline is short: a caller that does not read holds up
// the others for about 200 ms at most. The request is not read, so its version is unknown and the
// first version's form is used, which CallOnce understands for both.
void EngineSocketServer::Reject(platform::UnixConnection* connection, ReplyStatus status,
                                const std::string& why) {
  (void)connection->SendAll(EncodeReply(status, ErrorReply(1, why)),
                            platform::DeadlineAfter(kRejectWriteMs));
  connection->Close();
}

// Callers of another user are turned away before the connection limit is looked at, so they take
// no place in it. Finished workers are joined here on each new connection, which means the last
// ones stay in the list until the next caller or Stop.
void EngineSocketServer::AcceptLoop() {
  while (!stopping_) {
    platform::UnixConnection connection;
    const platform::AcceptStatus status = listener_.Accept(&connection);
    if (status == platform::AcceptStatus::kWoken) break;
    ReapFinished();
    if (status == platform::AcceptStatus::kFailed) {
      // Out of descriptors or memory: give the running commands time to end.
      Log("Engine socket: accepting a connection failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const std::optional<unsigned> uid = connection.PeerUid();
    if (!uid || *uid != allowed_uid_) {
      Log("Engine socket: refused a caller of user " +
          (uid ? std::to_string(*uid) : std::string("unknown")));
      {
        std::lock_guard<std::mutex> guard(mutex_);
        ++counters_.refused;
      }
      Reject(&connection, ReplyStatus::kRefused, "the running instance serves only its own user");
      continue;
    }
    // The lock is held from the limit check until the thread is stored. `active` and the list
    // change together, and a very quick worker cannot finish before w->thread is set, because
    // FinishWorker needs the same lock. With a limit of 4 and 4 active, the fifth caller gets a
    // busy reply.
    std::unique_lock<std::mutex> lock(mutex_);
    if (counters_.active >= limits_.max_connections) {
      ++counters_.busy;
      lock.unlock();
      Log("Engine socket: too many connections, one turned away");
      Reject(&connection, ReplyStatus::kBusy, "the running instance is busy; try again");
      continue;
    }
    ++counters_.active;
    auto worker = std::make_unique<Worker>();
    worker->connection = std::move(connection);
    // The raw pointer stays good for the thread: the list owns the worker, and a worker is
    // destroyed only after its thread was joined.
    Worker* w = worker.get();
    workers_.push_back(std::move(worker));
    w->thread = std::thread([this, w] { Serve(w); });
  }
}

// Returns at once when the state is already decided. Otherwise it waits for SetReady, Stop or the
// end of start_wait_ms; if the instance is still starting by then, the result is kUnavailable.
// kCallerStopped can only come from a streaming caller.
EngineSocketServer::Wait EngineSocketServer::WaitUntilReady(Worker* worker, bool streaming) {
  // Reads readiness_ and stopping_, so it has to be called with mutex_ held.
  const auto result = [this] {
    return readiness_ == Readiness::kReady && !stopping_ ? Wait::kReady : Wait::kUnavailable;
  };
  std::unique_lock<std::mutex> lock(mutex_);
  if (readiness_ != Readiness::kStarting || stopping_) return result();
  lock.unlock();
  // A caller of the second version hears that it waits for a start-up.
  StreamedOutput told(&worker->connection, limits_.write_timeout_ms);
  if (streaming && !told.Send(Piece(kPieceStarting, "the running instance is starting")))
    return Wait::kCallerStopped;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.start_wait_ms);
  lock.lock();
  while (readiness_ == Readiness::kStarting && !stopping_) {
    if (std::chrono::steady_clock::now() >= end) break;
    // The wait is cut into slices of 250 ms so that a stop request from the caller is noticed
    // soon. The socket is read with the lock released, or SetReady and the other workers would
    // have to wait for that read.
    ready_cv_.wait_for(lock, std::chrono::milliseconds(250));
    if (streaming && readiness_ == Readiness::kStarting) {
      lock.unlock();
      const bool stopped = told.StopRequested();
      lock.lock();
      if (stopped) return Wait::kCallerStopped;
    }
  }
  return result();
}

void EngineSocketServer::Serve(Worker* worker) {
  platform::UnixConnection& c = worker->connection;
  // One deadline covers the whole request, so a caller that sends a few bytes now and then cannot
  // stretch its time.
  const platform::SocketDeadline read_deadline = platform::DeadlineAfter(limits_.read_timeout_ms);
  std::vector<std::string> argv;
  uint32_t version = 0;
  std::string bad;  // why the request is refused
  bool incomplete = false;
  std::string bytes;
  if (const platform::SocketIo io = c.RecvExact(kRequestHeader, &bytes, read_deadline);
      io == platform::SocketIo::kClosed && bytes.empty()) {
    // Connected and went away (an instance starting on this path probes so).
    FinishWorker(worker);
    return;
  } else if (io != platform::SocketIo::kOk) {
    incomplete = true;
  } else if (bytes.compare(0, 4, kRequestMagic, 4) != 0) {
    bad = "not a request of this program (it starts with '" + Printable(bytes.substr(0, 4)) + "')";
  } else if (version = foundation::DecodeFixed32(bytes.data() + 4);
             version != kWholeReplyVersion && version != kProtocolVersion) {
    bad = "unsupported request version " + std::to_string(version);
  } else {
    const uint32_t count = foundation::DecodeFixed32(bytes.data() + 8);
    if (count == 0) {
      bad = "the request names no command";
    } else if (count > kMaxRequestFields) {
      bad = "the request has more than " + std::to_string(kMaxRequestFields) + " arguments";
    }
    size_t total = kRequestHeader;
    // The announced length is added to the total and checked before the field is read, so a huge
    // length is refused without receiving or storing that much. The loop is skipped when the count
    // was already found bad.
    for (uint32_t i = 0; bad.empty() && i < count; ++i) {
      if (c.RecvExact(4, &bytes, read_deadline) != platform::SocketIo::kOk) {
        incomplete = true;
        break;
      }
      const uint32_t length = foundation::DecodeFixed32(bytes.data());
      total += 4 + static_cast<size_t>(length);
      if (total > kMaxRequestBytes) {
        bad = "the request is larger than " + std::to_string(kMaxRequestBytes) + " bytes";
        break;
      }
      if (c.RecvExact(length, &bytes, read_deadline) != platform::SocketIo::kOk) {
        incomplete = true;
        break;
      }
      // A moved-from string has unspecified contents, hence the explicit clear before the next
      // read.
      argv.push_back(std::move(bytes));
      bytes.clear();
    }
  }
  if (incomplete && bad.empty())
    bad = "the request is incomplete (cut short, or not sent within the read deadline)";

  if (!bad.empty()) {
    // Answered in the first version's form: the caller's version is not known.
    Log("Engine socket: bad request: " + bad);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.bad_requests;
    }
    worker->SetPhase(Worker::kWriting);
    if (c.SendAll(EncodeReply(ReplyStatus::kBadRequest, ErrorReply(2, bad)),
                  platform::DeadlineAfter(limits_.write_timeout_ms)) != platform::SocketIo::kOk) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.unsent;
    }
    c.ShutdownWrite();
    FinishWorker(worker);
    return;
  }

  const bool streaming = version == kProtocolVersion;
  worker->SetPhase(Worker::kRunning);
  // The magic and version go out before the wait and the command, so the caller learns at once
  // that a second-version instance has taken its request, even while that instance is still
  // starting.
  if (streaming) {
    std::string start(kReplyMagic, 4);
    foundation::PutFixed32(&start, kProtocolVersion);
    if (c.SendAll(start, platform::DeadlineAfter(limits_.write_timeout_ms)) !=
        platform::SocketIo::kOk) {
      Log("Engine socket: the caller did not take its reply");
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.unsent;
    }
  }
  const Wait wait = WaitUntilReady(worker, streaming);
  // The end is marked kDone with exit code 1, not busy: CallOnce would report a busy answer as
  // "nothing was run", and the caller would then do the very work it wanted stopped.
  if (wait == Wait::kCallerStopped) {
    // Nothing was run, and the caller does not want it done any more.
    worker->SetPhase(Worker::kWriting);
    (void)c.SendAll(Piece(kPieceErr, "varudara-cli: stopped while the running instance started\n") +
                        EndPiece(ReplyStatus::kDone, 1, {}),
                    platform::DeadlineAfter(kRejectWriteMs));
    c.ShutdownWrite();
    FinishWorker(worker);
    return;
  }
  // Here busy is meant: the client returns no reply for it and the caller falls back to its own
  // work.
  if (wait == Wait::kUnavailable) {
    const std::string why = "the running instance has not opened the index";
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.busy;
    }
    worker->SetPhase(Worker::kWriting);
    const std::string reply = streaming ? EndPiece(ReplyStatus::kBusy, 1, why)
                                        : EncodeReply(ReplyStatus::kBusy, ErrorReply(1, why));
    (void)c.SendAll(reply, platform::DeadlineAfter(kRejectWriteMs));
    c.ShutdownWrite();
    FinishWorker(worker);
    return;
  }

  // An exception that left a worker thread would end the whole process, so it becomes a logged
  // line, an error text for the caller and exit code 1. The handler runs on worker threads, so it
  // has to bear several calls at once.
  auto run = [&](CommandOutput* output) {
    try {
      return handler_(argv, output);
    } catch (const std::exception& e) {
      Log(std::string("Engine socket: command failed: ") + e.what());
    } catch (...) {
      Log("Engine socket: command failed");
    }
    const std::string err = "varudara-cli: the running instance could not carry out the command\n";
    (void)output->Write(OutputStream::kErr, err);
    return 1;
  };
  bool sent = true;
  if (streaming) {
    // This output and the handler write to the connection directly while the command runs, unlike
    // the collected one below, whose reply leaves only after the command has ended.
    StreamedOutput output(&c, limits_.write_timeout_ms);
    const int exit_code = run(&output);
    {
      // Counted before the end goes out: a caller that has its answer sees
      // its request among the answered ones.
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.answered;
    }
    worker->SetPhase(Worker::kWriting);
    // Also false when an earlier write of the command failed, because Send keeps reporting a
    // broken output; no separate check is needed.
    sent = output.Send(EndPiece(ReplyStatus::kDone, exit_code, {}));
    // Whatever the caller still sent (a late stop request) is read, so that
    // closing does not reset the connection under its last piece.
    (void)output.StopRequested();
  } else {
    CollectedOutput output;
    output.reply.exit_code = run(&output);
    const std::string reply = EncodeReply(ReplyStatus::kDone, output.reply);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.answered;
    }
    worker->SetPhase(Worker::kWriting);
    sent = c.SendAll(reply, platform::DeadlineAfter(limits_.write_timeout_ms)) ==
           platform::SocketIo::kOk;
  }
  if (!sent) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.unsent;
    }
    Log("Engine socket: the caller did not take its reply");
  }
  c.ShutdownWrite();
  FinishWorker(worker);
}

// Every way out of Serve ends here. The connection is closed first, then the place under
// max_connections is given back, and `done` comes last, since ReapFinished or Stop may join the
// thread and free the worker once it is set. Serve must not go on using the worker after this
// call.
void EngineSocketServer::FinishWorker(Worker* worker) {
  worker->SetPhase(Worker::kClosed);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --counters_.active;
  }
  worker->done = true;
}

// ------------------------------------------------------------------ client

namespace {

// Reads exactly `size` bytes before `deadline`, calling `tick` every tenth of
// a second while it waits.
platform::SocketIo ReadWithTicks(platform::UnixConnection* c, size_t size, std::string* out,
                                 platform::SocketDeadline deadline,
                                 const std::function<void()>& tick) {
  // A slice that times out still adds what it received, so the next asks only for the rest: with 3
  // of 8 bytes in, it asks for 5. With a tick and a deadline one second away there are about ten
  // slices. Without a tick the one slice lasts until the deadline. A size of 0 returns kOk without
  // touching the socket.
  out->clear();
  std::string part;
  while (out->size() < size) {
    const platform::SocketDeadline slice =
        tick ? std::min(deadline, platform::DeadlineAfter(kCallerTickMs)) : deadline;
    const platform::SocketIo io = c->RecvExact(size - out->size(), &part, slice);
    out->append(part);
    if (io == platform::SocketIo::kOk) break;
    if (io != platform::SocketIo::kTimeout) return io;
    if (platform::SocketClock::now() >= deadline) return io;
    if (tick) tick();
  }
  return platform::SocketIo::kOk;
}

std::string ReadProblem(platform::SocketIo io) {
  return io == platform::SocketIo::kTimeout  ? "no reply in time"
         : io == platform::SocketIo::kClosed ? "it closed the connection without a complete reply"
                                             : "reading its reply failed";
}

enum class CallEnd {
  kReply,      // `reply` holds the command's exit code (and its output when collected)
  kNone,       // no instance answered, or it ran nothing: the caller does the work
  kOldServer,  // the instance knows only the first version
};

CallEnd CallOnce(const std::string& socket_path, const std::vector<std::string>& argv,
                 const CallOptions& options, uint32_t version, CommandReply* reply,
                 std::string* problem) {
  // Makes one attempt with one protocol version. The form of the answer is taken from the reply
  // itself and not from the version asked for, because rejections come in the first version's form
  // even to a second-version request. `problem` stays empty where there is nothing to report, such
  // as a request that does not fit the limits.
  std::string request;
  if (!EncodeRequest(argv, &request, version)) return CallEnd::kNone;
  const int timeout_ms = options.timeout_ms;
  platform::UnixConnection c;
  // Connecting gets at most 2 seconds, however long the timeout: 5000 ms is cut to 2000, while 500
  // ms stays 500.
  const platform::ConnectStatus connected = platform::ConnectUnix(
      socket_path, std::min(platform::DeadlineAfter(timeout_ms), platform::DeadlineAfter(2000)),
      &c);
  if (connected == platform::ConnectStatus::kTimeout) *problem = "it accepts no connections";
  if (connected != platform::ConnectStatus::kConnected) return CallEnd::kNone;
  // Only the user's own instance may answer for it.
  const std::optional<unsigned> uid = c.PeerUid();
  if (!uid || *uid != platform::UserId()) return CallEnd::kNone;

  // An instance that turns the request away replies without reading it, so a
  // failed send still leaves its reply to be read.
  const platform::SocketIo sent = c.SendAll(request, platform::DeadlineAfter(timeout_ms));
  // Only these two results end the call. A connection closed by the other side goes on to the read
  // below, where a rejection may be waiting.
  if (sent == platform::SocketIo::kTimeout || sent == platform::SocketIo::kError) {
    *problem = sent == platform::SocketIo::kTimeout ? "it did not take the request in time"
                                                    : "the request could not be sent";
    return CallEnd::kNone;
  }
  // A caller of the first version says it has nothing more to say; one of
  // the second keeps its side open for a stop request.
  if (version == kWholeReplyVersion) c.ShutdownWrite();

  bool stop_sent = false;
  // Sends the stop request at most once and then keeps reading, since the instance still ends the
  // reply with the exit code.
  const std::function<void()> tick = [&] {
    if (stop_sent || !options.stop_requested || !options.stop_requested()) return;
    stop_sent = true;
    (void)c.SendAll(std::string_view(kStopMagic, 4), platform::DeadlineAfter(1000));
  };
  const std::function<void()> no_tick;
  // A first-version caller has already closed its sending side, so it has no way to pass on a stop
  // request and waits without ticks.
  const std::function<void()>& ticking = version == kProtocolVersion ? tick : no_tick;
  bool passed_on = false;  // some output went to the caller's streams
  // Before any output was passed on, a failure counts as no reply and the caller may do the work
  // itself. Afterwards that would print the output twice, so the call ends as a reply with exit
  // code 1 and `problem` tells why.
  auto fail = [&](platform::SocketIo io) {
    *problem = ReadProblem(io);
    if (!passed_on) return CallEnd::kNone;
    reply->exit_code = 1;
    return CallEnd::kReply;
  };
  std::string bytes;
  if (const auto io =
          ReadWithTicks(&c, kReplyStart, &bytes, platform::DeadlineAfter(timeout_ms), ticking);
      io != platform::SocketIo::kOk)
    return fail(io);
  const uint32_t reply_version = foundation::DecodeFixed32(bytes.data() + 4);
  if (bytes.compare(0, 4, kReplyMagic, 4) != 0 ||
      (reply_version != kWholeReplyVersion && reply_version != kProtocolVersion)) {
    *problem = "its reply is not one this program understands";
    return CallEnd::kNone;
  }
  // With on_output set, the text goes straight to the callback and reply->out and reply->err stay
  // empty; otherwise it is gathered there. Empty pieces do not count as output passed on.
  auto deliver = [&](OutputStream stream, std::string&& piece) {
    if (piece.empty()) return;
    if (options.on_output) {
      passed_on = true;
      options.on_output(stream, piece);
    } else {
      std::string& to = stream == OutputStream::kErr ? reply->err : reply->out;
      if (to.empty()) {
        to = std::move(piece);
      } else {
        to += piece;
      }
    }
  };

  if (reply_version == kWholeReplyVersion) {
    if (const auto io = ReadWithTicks(&c, kReplyHeader - kReplyStart, &bytes,
                                      platform::DeadlineAfter(timeout_ms), ticking);
        io != platform::SocketIo::kOk)
      return fail(io);
    const auto status = static_cast<ReplyStatus>(foundation::DecodeFixed32(bytes.data()));
    const int exit_code = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + 4));
    // Both fields are read completely before either is delivered, so a reply cut off halfway
    // leaves passed_on false and the caller can still do the work itself.
    std::string fields[2];
    for (std::string& field : fields) {
      if (const auto io =
              ReadWithTicks(&c, 4, &bytes, platform::DeadlineAfter(timeout_ms), ticking);
          io != platform::SocketIo::kOk)
        return fail(io);
      const uint32_t length = foundation::DecodeFixed32(bytes.data());
      if (length > kMaxReplyField) {
        *problem = "its reply is too large";
        return CallEnd::kNone;
      }
      if (const auto io =
              ReadWithTicks(&c, length, &field, platform::DeadlineAfter(timeout_ms), ticking);
          io != platform::SocketIo::kOk)
        return fail(io);
    }
    // A busy instance ran nothing, so its error text is not delivered; the caller is to carry on
    // alone.
    if (status == ReplyStatus::kBusy) {
      *problem = "it is busy";
      return CallEnd::kNone;
    }
    // An instance of an earlier version turns the second version away.
    if (status == ReplyStatus::kBadRequest && version != kWholeReplyVersion)
      return CallEnd::kOldServer;
    reply->exit_code = exit_code;
    deliver(OutputStream::kOut, std::move(fields[0]));
    deliver(OutputStream::kErr, std::move(fields[1]));
    return CallEnd::kReply;
  }

  // Limits the silence before the next piece, not the whole command, so a long command may run on
  // as long as pieces keep coming. After a starting piece the limit is start_wait_ms, and the next
  // piece of another kind sets it back to timeout_ms.
  int silence_ms = timeout_ms;
  bool told_starting = false;
  for (;;) {
    if (const auto io =
            ReadWithTicks(&c, kPieceHeader, &bytes, platform::DeadlineAfter(silence_ms), ticking);
        io != platform::SocketIo::kOk) {
      if (told_starting && io == platform::SocketIo::kTimeout) {
        *problem = "it did not finish starting within " +
                   std::to_string((options.start_wait_ms + 999) / 1000) + " s";
        return CallEnd::kNone;
      }
      return fail(io);
    }
    const uint32_t kind = foundation::DecodeFixed32(bytes.data());
    const uint32_t length = foundation::DecodeFixed32(bytes.data() + 4);
    // Checked before the bytes are read, so a damaged length cannot make this side collect a huge
    // piece.
    if (length > kMaxReplyPiece) {
      *problem = "its reply is not one this program understands";
      return passed_on ? fail(platform::SocketIo::kError) : CallEnd::kNone;
    }
    std::string piece;
    if (const auto io =
            ReadWithTicks(&c, length, &piece, platform::DeadlineAfter(timeout_ms), ticking);
        io != platform::SocketIo::kOk)
      return fail(io);
    silence_ms = timeout_ms;
    if (kind == kPieceOut || kind == kPieceErr) {
      deliver(kind == kPieceOut ? OutputStream::kOut : OutputStream::kErr, std::move(piece));
    } else if (kind == kPieceStarting) {
      // The callback runs once even if the instance announces its start-up again; the longer wait
      // is granted each time.
      if (!told_starting && options.on_starting) options.on_starting();
      told_starting = true;
      silence_ms = options.start_wait_ms;
    } else if (kind == kPieceEnd && piece.size() >= 8) {
      const auto status = static_cast<ReplyStatus>(foundation::DecodeFixed32(piece.data()));
      if (status != ReplyStatus::kDone) {
        *problem = piece.size() > 8 ? piece.substr(8) : std::string("it is busy");
        return CallEnd::kNone;
      }
      reply->exit_code = static_cast<int32_t>(foundation::DecodeFixed32(piece.data() + 4));
      return CallEnd::kReply;
    }
    // Pieces of kinds this program does not know are passed over.
  }
}

}  // namespace

std::optional<CommandReply> CallEngine(const std::string& socket_path,
                                       const std::vector<std::string>& argv,
                                       const CallOptions& options, std::string* why) {
  // An empty optional tells the caller to do the work itself, and `why` then gives the reason, or
  // is empty when no instance runs. The local string stands in for `why` when that is null, so the
  // code below can write to it freely.
  std::string ignored;
  std::string& problem = why != nullptr ? *why : ignored;
  problem.clear();
  // The usual case: no instance runs, and the caller must not wait for that.
  if (socket_path.empty() || !platform::IsSocketFile(socket_path)) return std::nullopt;
  CommandReply reply;
  CallEnd end = CallOnce(socket_path, argv, options, kProtocolVersion, &reply, &problem);
  // The second attempt uses a new connection and a fresh reply. There is at most one, as CallOnce
  // does not return kOldServer for a first-version request.
  if (end == CallEnd::kOldServer) {
    reply = CommandReply{};
    end = CallOnce(socket_path, argv, options, kWholeReplyVersion, &reply, &problem);
  }
  if (end != CallEnd::kReply) return std::nullopt;
  return reply;
}

// Shorthand for callers that set only the timeout; the other options keep their defaults.
std::optional<CommandReply> CallEngine(const std::string& socket_path,
                                       const std::vector<std::string>& argv, int timeout_ms,
                                       std::string* why) {
  CallOptions options;
  options.timeout_ms = timeout_ms;
  return CallEngine(socket_path, argv, options, why);
}

}  // namespace service
