#include "service/engine_socket.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "foundation/coding.h"
#include "foundation/file_helpers.h"
#include "platform/app_paths.h"
#include "platform/xdg.h"

namespace service {
namespace {

constexpr char kRequestMagic[4] = {'V', 'R', 'D', 'Q'};
constexpr char kReplyMagic[4] = {'V', 'R', 'D', 'A'};
constexpr uint32_t kVersion = 1;
constexpr size_t kRequestHeader = 12;  // magic, version, field count
constexpr size_t kReplyHeader = 16;    // magic, version, status, exit code
// A reply that the caller does not take quickly when nothing was run.
constexpr int kRejectWriteMs = 200;

CommandReply ErrorReply(int exit_code, const std::string& message) {
  CommandReply reply;
  reply.exit_code = exit_code;
  reply.err = "varudara-cli: " + message + "\n";
  return reply;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes.substr(0, 64)) out += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
  return out;
}

}  // namespace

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

bool EncodeRequest(const std::vector<std::string>& argv, std::string* out) {
  out->clear();
  if (argv.empty() || argv.size() > kMaxRequestFields) return false;
  size_t total = kRequestHeader;
  for (const std::string& field : argv) {
    total += 4 + field.size();
    if (total > kMaxRequestBytes) return false;
  }
  out->reserve(total);
  out->append(kRequestMagic, 4);
  foundation::PutFixed32(out, kVersion);
  foundation::PutFixed32(out, static_cast<uint32_t>(argv.size()));
  for (const std::string& field : argv) {
    foundation::PutFixed32(out, static_cast<uint32_t>(field.size()));
    out->append(field);
  }
  return true;
}

std::string EncodeReply(ReplyStatus status, const CommandReply& reply) {
  const bool fits = reply.out.size() <= kMaxReplyField && reply.err.size() <= kMaxReplyField;
  const CommandReply& sent = fits ? reply : ErrorReply(1, "the reply is too large to send");
  std::string out;
  out.reserve(kReplyHeader + 8 + sent.out.size() + sent.err.size());
  out.append(kReplyMagic, 4);
  foundation::PutFixed32(&out, kVersion);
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
  enum Phase { kReading, kRunning, kWriting, kClosed };
  std::mutex mutex;  // guards `phase` and closing `connection` against Stop's shutdown
  Phase phase = kReading;
  platform::UnixConnection connection;
  std::thread thread;
  std::atomic<bool> done{false};

  void SetPhase(Phase p) {
    std::lock_guard<std::mutex> guard(mutex);
    phase = p;
    if (p == kClosed) connection.Close();
  }
  // Cuts the connection off when it is in one of the phases given.
  void CutOffIn(Phase a, Phase b) {
    std::lock_guard<std::mutex> guard(mutex);
    if ((phase == a || phase == b) && connection.valid()) connection.Shutdown();
  }
};

EngineSocketServer::EngineSocketServer() : allowed_uid_(platform::UserId()) {}

EngineSocketServer::~EngineSocketServer() { Stop(); }

bool EngineSocketServer::Start(const std::string& socket_path, Handler handler,
                               foundation::TIndxLog* log) {
  log_ = log;
  if (accept_thread_.joinable()) {
    foundation::LogWrite(log_, "Engine socket: already answering on " + path_);
    return false;
  }
  if (socket_path.empty()) {
    foundation::LogWrite(log_, "Engine socket: no runtime folder to put the socket in");
    return false;
  }
  std::string why;
  const platform::ListenStatus status = listener_.Listen(socket_path, &why);
  if (status != platform::ListenStatus::kListening) {
    foundation::LogWrite(log_, "Engine socket: cannot answer on " + socket_path + ": " + why);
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
  foundation::LogWrite(log_, "Engine socket: answering on " + path_);
  return true;
}

void EngineSocketServer::Stop() {
  if (!accept_thread_.joinable()) return;
  stopping_ = true;
  listener_.Wake();
  accept_thread_.join();
  listener_.Close();
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    workers.swap(workers_);
    counters_.listening = false;
  }
  // A caller still sending its request is cut off at once. Commands that run
  // are waited for, and their replies get a moment to go out (a "stop" must
  // reach its caller) before a caller that does not read is cut off too.
  const auto grace_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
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
  foundation::LogWrite(log_, "Engine socket: stopped answering on " + path_);
}

EngineSocketStatus EngineSocketServer::Status() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counters_;
}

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

void EngineSocketServer::Reject(platform::UnixConnection* connection, ReplyStatus status,
                                const std::string& why) {
  (void)connection->SendAll(EncodeReply(status, ErrorReply(1, why)),
                            platform::DeadlineAfter(kRejectWriteMs));
  connection->Close();
}

void EngineSocketServer::AcceptLoop() {
  while (!stopping_) {
    platform::UnixConnection connection;
    const platform::AcceptStatus status = listener_.Accept(&connection);
    if (status == platform::AcceptStatus::kWoken) break;
    ReapFinished();
    if (status == platform::AcceptStatus::kFailed) {
      // Out of descriptors or memory: give the running commands time to end.
      foundation::LogWrite(log_, "Engine socket: accepting a connection failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const std::optional<unsigned> uid = connection.PeerUid();
    if (!uid || *uid != allowed_uid_) {
      foundation::LogWrite(log_, "Engine socket: refused a caller of user " +
                                     (uid ? std::to_string(*uid) : std::string("unknown")));
      {
        std::lock_guard<std::mutex> guard(mutex_);
        ++counters_.refused;
      }
      Reject(&connection, ReplyStatus::kRefused, "the running instance serves only its own user");
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (counters_.active >= limits_.max_connections) {
      ++counters_.busy;
      lock.unlock();
      foundation::LogWrite(log_, "Engine socket: too many connections, one turned away");
      Reject(&connection, ReplyStatus::kBusy, "the running instance is busy; try again");
      continue;
    }
    ++counters_.active;
    auto worker = std::make_unique<Worker>();
    worker->connection = std::move(connection);
    Worker* w = worker.get();
    workers_.push_back(std::move(worker));
    w->thread = std::thread([this, w] { Serve(w); });
  }
}

void EngineSocketServer::Serve(Worker* worker) {
  platform::UnixConnection& c = worker->connection;
  const platform::SocketDeadline read_deadline = platform::DeadlineAfter(limits_.read_timeout_ms);
  std::vector<std::string> argv;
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
  } else if (const uint32_t version = foundation::DecodeFixed32(bytes.data() + 4);
             version != kVersion) {
    bad = "unsupported request version " + std::to_string(version);
  } else {
    const uint32_t count = foundation::DecodeFixed32(bytes.data() + 8);
    if (count == 0) {
      bad = "the request names no command";
    } else if (count > kMaxRequestFields) {
      bad = "the request has more than " + std::to_string(kMaxRequestFields) + " arguments";
    }
    size_t total = kRequestHeader;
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
      argv.push_back(std::move(bytes));
      bytes.clear();
    }
  }
  if (incomplete && bad.empty())
    bad = "the request is incomplete (cut short, or not sent within the read deadline)";

  std::string reply;
  if (!bad.empty()) {
    foundation::LogWrite(log_, "Engine socket: bad request: " + bad);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++counters_.bad_requests;
    }
    reply = EncodeReply(ReplyStatus::kBadRequest, ErrorReply(2, bad));
  } else {
    worker->SetPhase(Worker::kRunning);
    CommandReply answer;
    try {
      answer = handler_(argv);
    } catch (const std::exception& e) {
      foundation::LogWrite(log_, std::string("Engine socket: command failed: ") + e.what());
      answer = ErrorReply(1, "the running instance could not carry out the command");
    } catch (...) {
      foundation::LogWrite(log_, "Engine socket: command failed");
      answer = ErrorReply(1, "the running instance could not carry out the command");
    }
    reply = EncodeReply(ReplyStatus::kDone, answer);
    // Counted before the reply goes out: a caller that has its answer sees
    // its request among the answered ones.
    std::lock_guard<std::mutex> guard(mutex_);
    ++counters_.answered;
  }
  worker->SetPhase(Worker::kWriting);
  const platform::SocketIo sent =
      c.SendAll(reply, platform::DeadlineAfter(limits_.write_timeout_ms));
  if (sent != platform::SocketIo::kOk) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++counters_.unsent;
  }
  if (sent != platform::SocketIo::kOk)
    foundation::LogWrite(log_, "Engine socket: the caller did not take its reply");
  c.ShutdownWrite();
  FinishWorker(worker);
}

void EngineSocketServer::FinishWorker(Worker* worker) {
  worker->SetPhase(Worker::kClosed);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --counters_.active;
  }
  worker->done = true;
}

// ------------------------------------------------------------------ client

std::optional<CommandReply> CallEngine(const std::string& socket_path,
                                       const std::vector<std::string>& argv, int timeout_ms,
                                       std::string* why) {
  std::string ignored;
  std::string& problem = why != nullptr ? *why : ignored;
  problem.clear();
  // The usual case: no instance runs, and the caller must not wait for that.
  if (socket_path.empty() || !platform::IsSocketFile(socket_path)) return std::nullopt;
  std::string request;
  if (!EncodeRequest(argv, &request)) return std::nullopt;
  const platform::SocketDeadline deadline = platform::DeadlineAfter(timeout_ms);
  const platform::SocketDeadline connect_deadline =
      std::min(deadline, platform::DeadlineAfter(2000));
  platform::UnixConnection c;
  const platform::ConnectStatus connected =
      platform::ConnectUnix(socket_path, connect_deadline, &c);
  if (connected == platform::ConnectStatus::kTimeout) problem = "it accepts no connections";
  if (connected != platform::ConnectStatus::kConnected) return std::nullopt;
  // Only the user's own instance may answer for it.
  const std::optional<unsigned> uid = c.PeerUid();
  if (!uid || *uid != platform::UserId()) return std::nullopt;

  // An instance that turns the request away replies without reading it, so a
  // failed send still leaves its reply to be read.
  const platform::SocketIo sent = c.SendAll(request, deadline);
  if (sent == platform::SocketIo::kTimeout || sent == platform::SocketIo::kError) {
    problem = sent == platform::SocketIo::kTimeout ? "it did not take the request in time"
                                                   : "the request could not be sent";
    return std::nullopt;
  }
  c.ShutdownWrite();
  std::string bytes;
  auto fail = [&](platform::SocketIo io) -> std::optional<CommandReply> {
    problem = io == platform::SocketIo::kTimeout ? "no reply in time"
              : io == platform::SocketIo::kClosed
                  ? "it closed the connection without a complete reply"
                  : "reading its reply failed";
    return std::nullopt;
  };
  if (const auto io = c.RecvExact(kReplyHeader, &bytes, deadline); io != platform::SocketIo::kOk)
    return fail(io);
  if (bytes.compare(0, 4, kReplyMagic, 4) != 0 ||
      foundation::DecodeFixed32(bytes.data() + 4) != kVersion) {
    problem = "its reply is not one this program understands";
    return std::nullopt;
  }
  const auto status = static_cast<ReplyStatus>(foundation::DecodeFixed32(bytes.data() + 8));
  CommandReply reply;
  reply.exit_code = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + 12));
  for (std::string* field : {&reply.out, &reply.err}) {
    if (const auto io = c.RecvExact(4, &bytes, deadline); io != platform::SocketIo::kOk)
      return fail(io);
    const uint32_t length = foundation::DecodeFixed32(bytes.data());
    if (length > kMaxReplyField) {
      problem = "its reply is too large";
      return std::nullopt;
    }
    if (const auto io = c.RecvExact(length, field, deadline); io != platform::SocketIo::kOk)
      return fail(io);
  }
  if (status == ReplyStatus::kBusy) {
    problem = "it is busy";
    return std::nullopt;
  }
  return reply;
}

}  // namespace service
