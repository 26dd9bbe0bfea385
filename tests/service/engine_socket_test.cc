#include "service/engine_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/coding.h"
#include "platform/unix_socket.h"
#include "service_test_env.h"
#include "test_util.h"

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

// Echoes the argument vector: the field count, then each field's length and
// bytes, so that any change to a byte shows.
CommandReply Echo(const std::vector<std::string>& argv) {
  CommandReply reply;
  reply.exit_code = 7;
  for (const std::string& a : argv) reply.out += std::to_string(a.size()) + ":" + a + ";";
  reply.err = "echoed " + std::to_string(argv.size()) + "\n";
  return reply;
}

// A handler that writes a whole reply at once.
EngineSocketServer::Handler Replying(
    std::function<CommandReply(const std::vector<std::string>&)> fn) {
  return [fn = std::move(fn)](const std::vector<std::string>& argv, CommandOutput* output) {
    const CommandReply reply = fn(argv);
    (void)output->Write(OutputStream::kOut, reply.out);
    (void)output->Write(OutputStream::kErr, reply.err);
    return reply.exit_code;
  };
}

std::string Field(std::string_view bytes) {
  std::string out;
  foundation::PutFixed32(&out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
  return out;
}

std::string Header(const char* magic, uint32_t version, uint32_t count) {
  std::string out(magic, 4);
  foundation::PutFixed32(&out, version);
  foundation::PutFixed32(&out, count);
  return out;
}

struct RawReply {
  uint32_t status = 99;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Sends `bytes` as they are (closing the writing side when `finish`), then
// reads the reply.
RawReply SendRaw(const std::string& path, const std::string& bytes, bool finish = true) {
  RawReply r;
  platform::UnixConnection c;
  if (platform::ConnectUnix(path, platform::DeadlineAfter(2000), &c) !=
      platform::ConnectStatus::kConnected)
    return r;
  (void)c.SendAll(bytes, platform::DeadlineAfter(5000));
  if (finish) c.ShutdownWrite();
  std::string head;
  if (c.RecvExact(16, &head, platform::DeadlineAfter(10000)) != platform::SocketIo::kOk) return r;
  if (head.compare(0, 4, "VRDA") != 0) return r;
  r.status = foundation::DecodeFixed32(head.data() + 8);
  r.exit_code = static_cast<int32_t>(foundation::DecodeFixed32(head.data() + 12));
  for (std::string* field : {&r.out, &r.err}) {
    std::string len;
    if (c.RecvExact(4, &len, platform::DeadlineAfter(5000)) != platform::SocketIo::kOk) return r;
    (void)c.RecvExact(foundation::DecodeFixed32(len.data()), field, platform::DeadlineAfter(5000));
  }
  return r;
}

// Waits (at most 30 s) until `condition` holds; whether it did.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class EngineSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = EngineSocketPath("/home/someone/index/"); }
  void TearDown() override { server_.Stop(); }

  bool Start(EngineSocketServer::Handler handler = Replying(Echo)) {
    return server_.Start(path_, std::move(handler), nullptr);
  }
  std::optional<CommandReply> Call(const std::vector<std::string>& argv, int timeout_ms = 10000) {
    return CallEngine(path_, argv, timeout_ms);
  }
  bool Answers() {
    const auto reply = Call({"ping"});
    return reply && reply->exit_code == 7 && reply->out == "4:ping;";
  }

  testutil::TempDir dir_;
  RuntimeFolderEnv env_{dir_.path()};
  std::string path_;
  EngineSocketServer server_;
};

TEST_F(EngineSocketTest, PathIsPrivatePerIndexFolderAndNoBroadcastSocket) {
  const std::string runtime = dir_.path() + "varudara/";
  ASSERT_EQ(path_.rfind(runtime, 0), 0u) << path_;
  const std::string name = path_.substr(runtime.size());
  ASSERT_EQ(name.size(), std::string("index-0123456789abcdef.engine").size()) << name;
  EXPECT_EQ(name.rfind("index-", 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), 22u) << name;
  EXPECT_EQ(name.substr(22), ".engine");
  EXPECT_EQ(name.find(".sock"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(EngineSocketPath("/home/someone/index"), path_);
  EXPECT_EQ(EngineSocketPath("/home/someone//./index/"), path_);
  EXPECT_NE(EngineSocketPath("/home/someone/index2/"), path_);
  EXPECT_NE(EngineSocketPath("/home/someone/"), path_);
}

TEST_F(EngineSocketTest, ArgumentsArriveByteForByte) {
  ASSERT_TRUE(Start());
  const std::vector<std::string> argv = {"search",
                                         "",
                                         std::string("nul\0inside", 10),
                                         "line\nbreak\r\n",
                                         "\xff\xfe\x80\x01",
                                         "caf\xc3\xa9",
                                         std::string(200000, 'w'),
                                         "--limit",
                                         "5"};
  const auto reply = Call(argv);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->exit_code, 7);
  EXPECT_EQ(reply->out, Echo(argv).out);
  EXPECT_EQ(reply->err, "echoed 9\n");

  std::vector<std::string> many(kMaxRequestFields, "x");
  many[0] = "stats";
  const auto full = Call(many);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->err, "echoed 4096\n");

  // Requests over the limits are not sent: the caller does the work itself.
  many.push_back("one more");
  EXPECT_FALSE(Call(many));
  EXPECT_FALSE(Call({"search", std::string(kMaxRequestBytes, 'q')}));
  EXPECT_FALSE(Call({}));
  EXPECT_EQ(server_.Status().answered, 2u);
}

TEST_F(EngineSocketTest, BadRequestsGetAnErrorAndTheServerKeepsServing) {
  EngineSocketServer::Limits limits;
  limits.read_timeout_ms = 300;
  server_.set_limits(limits);
  std::atomic<int> calls{0};
  ASSERT_TRUE(Start(Replying([&](const std::vector<std::string>& argv) {
    ++calls;
    return Echo(argv);
  })));
  const struct {
    const char* what;
    std::string bytes;
    bool finish;
  } cases[] = {
      {"wrong magic", Header("GET ", 1, 1) + Field("search"), true},
      {"text line", "search report\n", true},
      {"future version", Header("VRDQ", 3, 1) + Field("search"), true},
      {"no command", Header("VRDQ", 1, 0), true},
      {"too many fields", Header("VRDQ", 1, 5000), true},
      {"field over the size limit", Header("VRDQ", 1, 1) + std::string("\x00\x00\x20\x00", 4),
       true},
      {"fields adding up over the size limit",
       Header("VRDQ", 1, 3) + Field(std::string(600000, 'a')) + Field(std::string(600000, 'b')),
       true},
      {"truncated field", Header("VRDQ", 1, 2) + Field("search") + std::string("\x10\0\0\0ab", 6),
       true},
      {"truncated header", "VRDQ\x01", true},
      {"stalled mid-request", Header("VRDQ", 1, 2) + Field("search"), false},
  };
  uint64_t bad = 0;
  for (const auto& c : cases) {
    const RawReply r = SendRaw(path_, c.bytes, c.finish);
    EXPECT_EQ(r.status, static_cast<uint32_t>(ReplyStatus::kBadRequest)) << c.what;
    EXPECT_EQ(r.exit_code, 2) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err.rfind("varudara-cli: ", 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(server_.Status().bad_requests, ++bad) << c.what;
    EXPECT_TRUE(Answers()) << "after " << c.what;
  }
  EXPECT_EQ(calls.load(), static_cast<int>(bad));  // only the pings ran

  // A client that connects and drops the connection at once.
  {
    platform::UnixConnection c;
    ASSERT_EQ(platform::ConnectUnix(path_, platform::DeadlineAfter(1000), &c),
              platform::ConnectStatus::kConnected);
  }
  EXPECT_TRUE(Answers());
}

TEST_F(EngineSocketTest, SilentAndSlowClientsStallNobody) {
  EngineSocketServer::Limits limits;
  limits.max_connections = 3;
  limits.read_timeout_ms = 60000;
  limits.write_timeout_ms = 2000;
  server_.set_limits(limits);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  ASSERT_TRUE(Start(Replying([&](const std::vector<std::string>& argv) {
    CommandReply reply = Echo(argv);
    if (argv[0] == "slow") {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return release; });
    } else if (argv[0] == "huge") {
      reply.out.assign(64 << 20, 'h');
    }
    return reply;
  })));

  // One client connects and says nothing; another runs a command that takes
  // long; the next ones are served meanwhile.
  platform::UnixConnection silent;
  ASSERT_EQ(platform::ConnectUnix(path_, platform::DeadlineAfter(1000), &silent),
            platform::ConnectStatus::kConnected);
  std::optional<CommandReply> slow_reply;
  std::thread slow([&] { slow_reply = Call({"slow"}, 60000); });
  const auto release_slow = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    cv.notify_all();
    if (slow.joinable()) slow.join();
  };
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{release_slow};
  ASSERT_TRUE(WaitUntil([&] { return server_.Status().active == 2; }));
  EXPECT_TRUE(Answers());
  ASSERT_TRUE(WaitUntil([&] { return server_.Status().active == 2; }));

  // A client that sends a request and never reads its large reply is cut off
  // at the write deadline.
  platform::UnixConnection deaf;
  std::string request;
  ASSERT_TRUE(EncodeRequest({"huge"}, &request));
  ASSERT_EQ(platform::ConnectUnix(path_, platform::DeadlineAfter(1000), &deaf),
            platform::ConnectStatus::kConnected);
  ASSERT_EQ(deaf.SendAll(request, platform::DeadlineAfter(1000)), platform::SocketIo::kOk);
  // At the connection limit a caller is turned away at once, not queued.
  ASSERT_TRUE(WaitUntil([&] { return server_.Status().active == 3; }));
  std::string why;
  EXPECT_FALSE(CallEngine(path_, {"ping"}, 10000, &why));
  EXPECT_EQ(why, "it is busy");
  EXPECT_EQ(server_.Status().busy, 1u);
  ASSERT_TRUE(WaitUntil([&] { return server_.Status().unsent == 1; }));
  EXPECT_TRUE(Answers());

  // Stopping cuts off the silent client instead of waiting for its read
  // deadline, waits for the command that runs, and its reply still goes out.
  const auto before = Clock::now();
  std::thread stopper([&] { server_.Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return !server_.Status().listening; }));
  EXPECT_FALSE(platform::IsSocketFile(path_));
  release_slow();
  stopper.join();
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(30));
  ASSERT_TRUE(slow_reply);
  EXPECT_EQ(slow_reply->out, "4:slow;");
}

TEST_F(EngineSocketTest, OtherUsersAreRefused) {
  server_.set_allowed_uid(::getuid() + 1);
  std::atomic<int> calls{0};
  ASSERT_TRUE(Start(Replying([&](const std::vector<std::string>& argv) {
    ++calls;
    return Echo(argv);
  })));
  const auto reply = Call({"stop"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->exit_code, 1);
  EXPECT_EQ(reply->out, "");
  EXPECT_NE(reply->err.find("only its own user"), std::string::npos) << reply->err;
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(server_.Status().refused, 1u);
}

TEST_F(EngineSocketTest, OneServerPerPathAndStaleSocketsAreTakenOver) {
  // Nothing there, a file that is no socket, a socket nobody listens on: no
  // instance, and no waiting for the time-out.
  const auto before = Clock::now();
  EXPECT_FALSE(Call({"search", "x"}));
  {
    platform::UnixListener dead;
    std::string why;
    ASSERT_EQ(dead.Listen(path_, &why), platform::ListenStatus::kListening) << why;
    ASSERT_EQ(::link(path_.c_str(), (path_ + ".keep").c_str()), 0);
  }
  ASSERT_EQ(::rename((path_ + ".keep").c_str(), path_.c_str()), 0);
  ASSERT_TRUE(platform::IsSocketFile(path_));
  EXPECT_FALSE(Call({"search", "x"}));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));

  ASSERT_TRUE(Start());
  EXPECT_TRUE(Answers());
  EngineSocketServer second;
  EXPECT_FALSE(second.Start(path_, Replying(Echo), nullptr));
  EXPECT_TRUE(Answers());
  EXPECT_FALSE(Start());  // already running

  server_.Stop();
  EXPECT_FALSE(platform::IsSocketFile(path_));
  EXPECT_FALSE(Call({"ping"}));
  ASSERT_TRUE(second.Start(path_, Replying(Echo), nullptr));
  EXPECT_TRUE(Answers());
  second.Stop();
}

TEST_F(EngineSocketTest, HandlerFailureIsAnErrorReply) {
  ASSERT_TRUE(Start(Replying([](const std::vector<std::string>&) -> CommandReply {
    throw std::runtime_error("broken");
  })));
  const auto reply = Call({"search", "x"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->exit_code, 1);
  EXPECT_FALSE(reply->err.empty());
}

TEST_F(EngineSocketTest, OutputReachesTheCallerWhileTheCommandStillWrites) {
  // The command waits until the caller has seen its first piece: a reply
  // built whole before it is sent would never arrive.
  std::mutex mutex;
  std::condition_variable cv;
  bool first_seen = false;
  ASSERT_TRUE(Start([&](const std::vector<std::string>&, CommandOutput* output) {
    OutputFile out(output, OutputStream::kOut);
    std::fputs("first line\n", out.get());
    std::fflush(out.get());
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return first_seen; })) return 9;
    }
    // Then far more than one piece, and a message between.
    const std::string block(1000, 'b');
    for (int i = 0; i < 5000; ++i) std::fprintf(out.get(), "%05d%s\n", i, block.c_str());
    std::fflush(out.get());
    (void)output->Write(OutputStream::kErr, "halfway\n");
    (void)output->Write(OutputStream::kOut, std::string(3 << 20, 'z'));
    return 5;
  }));
  CallOptions options;
  options.timeout_ms = 30000;
  std::string got;
  std::string order;  // o and e as the pieces came
  size_t pieces = 0;
  options.on_output = [&](OutputStream stream, std::string_view bytes) {
    ++pieces;
    EXPECT_LE(bytes.size(), kMaxReplyPiece);
    if (stream == OutputStream::kErr) {
      order += 'e';
      EXPECT_EQ(bytes, "halfway\n");
      return;
    }
    if (order.empty() || order.back() != 'o') order += 'o';
    got.append(bytes);
    std::lock_guard<std::mutex> lock(mutex);
    first_seen = true;
    cv.notify_all();
  };
  std::string why;
  const auto reply = CallEngine(path_, {"search", "--limit", "0", "x"}, options, &why);
  ASSERT_TRUE(reply) << why;
  EXPECT_EQ(reply->exit_code, 5);
  EXPECT_TRUE(reply->out.empty());  // passed on, not collected
  EXPECT_EQ(order, "oeo");
  EXPECT_GT(pieces, 10u);
  std::string expected = "first line\n";
  for (int i = 0; i < 5000; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    expected += number + std::string(1000, 'b') + "\n";
  }
  expected += std::string(3 << 20, 'z');
  EXPECT_TRUE(got == expected) << got.size() << " bytes instead of " << expected.size();

  // A caller of the first version gets the same, built whole.
  std::string request;
  ASSERT_TRUE(EncodeRequest({"x"}, &request, 1));
  {
    std::lock_guard<std::mutex> lock(mutex);
    first_seen = true;
  }
  const RawReply whole = SendRaw(path_, request);
  EXPECT_EQ(whole.status, 0u);
  EXPECT_EQ(whole.exit_code, 5);
  EXPECT_TRUE(whole.out == expected) << whole.out.size();
  EXPECT_EQ(whole.err, "halfway\n");
}

TEST_F(EngineSocketTest, TheCallerCanStopTheCommand) {
  std::atomic<int> stopped{0};
  ASSERT_TRUE(Start([&](const std::vector<std::string>& argv, CommandOutput* output) {
    (void)output->Write(OutputStream::kErr, "running\n");
    const auto end = Clock::now() + std::chrono::seconds(argv[0] == "short" ? 1 : 20);
    while (!output->StopRequested()) {
      if (Clock::now() > end) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ++stopped;
    (void)output->Write(OutputStream::kErr, argv[0] + " stopped\n");
    return 1;
  }));
  // Asked while it runs: the command says so and the reply still comes.
  CallOptions options;
  options.timeout_ms = 30000;
  std::atomic<bool> running{false};
  options.on_output = [&](OutputStream, std::string_view) { running = true; };
  int asked = 0;
  options.stop_requested = [&] {
    if (running) ++asked;
    return running.load();
  };
  const auto before = Clock::now();
  std::optional<CommandReply> reply = CallEngine(path_, {"rebuild"}, options);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->exit_code, 1);
  EXPECT_EQ(stopped.load(), 1);
  EXPECT_GE(asked, 1);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));

  // A caller that hangs up stops it too.
  {
    std::string request;
    ASSERT_TRUE(EncodeRequest({"update"}, &request));
    platform::UnixConnection c;
    ASSERT_EQ(platform::ConnectUnix(path_, platform::DeadlineAfter(1000), &c),
              platform::ConnectStatus::kConnected);
    ASSERT_EQ(c.SendAll(request, platform::DeadlineAfter(1000)), platform::SocketIo::kOk);
    std::string start;
    ASSERT_EQ(c.RecvExact(8, &start, platform::DeadlineAfter(10000)), platform::SocketIo::kOk);
  }
  EXPECT_TRUE(WaitUntil([&] { return stopped.load() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return server_.Status().active == 0; }));

  // The first version has no stop request: its closed writing side is no
  // hang-up.
  std::string request;
  ASSERT_TRUE(EncodeRequest({"short"}, &request, 1));
  const RawReply r = SendRaw(path_, request);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "running\n");
  EXPECT_EQ(stopped.load(), 2);
}

TEST_F(EngineSocketTest, RequestsWaitForAnInstanceThatIsStarting) {
  server_.HoldUntilReady();
  ASSERT_TRUE(Start());
  std::atomic<int> told{0};
  CallOptions options;
  options.timeout_ms = 500;  // shorter than the start: the start has its own limit
  options.start_wait_ms = 20000;
  options.on_starting = [&] { ++told; };
  std::optional<CommandReply> reply;
  std::string why;
  std::thread caller([&] { reply = CallEngine(path_, {"ping"}, options, &why); });
  ASSERT_TRUE(WaitUntil([&] { return told.load() == 1; }));
  // A caller of the first version waits without being told.
  std::optional<CommandReply> old_reply;
  std::thread old_caller([&] {
    std::string request;
    ASSERT_TRUE(EncodeRequest({"ping"}, &request, 1));
    const RawReply r = SendRaw(path_, request);
    old_reply = CommandReply{r.exit_code, r.out, r.err};
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(reply);
  server_.SetReady(true);
  caller.join();
  old_caller.join();
  ASSERT_TRUE(reply) << why;
  EXPECT_EQ(reply->out, "4:ping;");
  ASSERT_TRUE(old_reply);
  EXPECT_EQ(old_reply->out, "4:ping;");
  EXPECT_EQ(told.load(), 1);
  EXPECT_TRUE(Answers());
}

TEST_F(EngineSocketTest, AStartThatFailsOrTakesTooLongSendsTheCallerAway) {
  server_.HoldUntilReady();
  std::atomic<int> calls{0};
  ASSERT_TRUE(Start([&](const std::vector<std::string>& argv, CommandOutput* output) {
    ++calls;
    return Replying(Echo)(argv, output);
  }));
  CallOptions options;
  options.start_wait_ms = 300;
  std::string why;
  const auto before = Clock::now();
  EXPECT_FALSE(CallEngine(path_, {"update"}, options, &why));
  EXPECT_EQ(why, "it did not finish starting within 1 s");
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));

  // A caller that stops while it waits has nothing run, and is told so.
  options.start_wait_ms = 20000;
  options.stop_requested = [] { return true; };
  const auto stopped = CallEngine(path_, {"update"}, options, &why);
  ASSERT_TRUE(stopped) << why;
  EXPECT_EQ(stopped->exit_code, 1);
  EXPECT_EQ(stopped->err, "varudara-cli: stopped while the running instance started\n");
  options.stop_requested = nullptr;

  // The index cannot be opened: the waiting caller does the work itself.
  std::optional<CommandReply> reply;
  std::thread caller([&] { reply = CallEngine(path_, {"update"}, options, &why); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server_.SetReady(false);
  caller.join();
  EXPECT_FALSE(reply);
  EXPECT_EQ(why, "the running instance has not opened the index");
  EXPECT_FALSE(CallEngine(path_, {"update"}, options, &why));
  EXPECT_EQ(calls.load(), 0);
}

// An instance of the first version: a request of the second is a bad
// request; the caller asks again in the first.
TEST_F(EngineSocketTest, AnInstanceOfTheFirstVersionIsAskedAgainInIt) {
  platform::UnixListener old;
  std::string why;
  ASSERT_EQ(old.Listen(path_, &why), platform::ListenStatus::kListening) << why;
  std::vector<uint32_t> versions;
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      platform::UnixConnection c;
      if (old.Accept(&c) != platform::AcceptStatus::kAccepted) return;
      std::string head;
      if (c.RecvExact(12, &head, platform::DeadlineAfter(5000)) != platform::SocketIo::kOk) return;
      const uint32_t version = foundation::DecodeFixed32(head.data() + 4);
      versions.push_back(version);
      CommandReply r;
      if (version != 1) {
        r = {2, "", "varudara-cli: unsupported request version 2\n"};
      } else {
        r = {0, "old answer\n", ""};
      }
      (void)c.SendAll(EncodeReply(version != 1 ? ReplyStatus::kBadRequest : ReplyStatus::kDone, r),
                      platform::DeadlineAfter(5000));
    }
  });
  const auto reply = CallEngine(path_, {"stats"}, 10000, &why);
  server.join();
  ASSERT_TRUE(reply) << why;
  EXPECT_EQ(reply->exit_code, 0);
  EXPECT_EQ(reply->out, "old answer\n");
  EXPECT_EQ(versions, (std::vector<uint32_t>{2, 1}));
}

}  // namespace
}  // namespace service
