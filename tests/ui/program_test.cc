// The desktop program as a user runs it, on an X server (the CI runs this
// under Xvfb): the first start holds the index in the tray, a second start
// shows its window, "stb" carries out the toolbar's command, a copy under
// another name is an instance of its own, and an external exit saves and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_block.h"
#include "service/toolbar_block.h"
#include "test_util.h"
#include "ui/toolbar_channel.h"

extern char** environ;

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Exit code once the process ended within the time, else -1 (and it is killed).
int WaitExit(pid_t pid, int timeout_ms) {
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadLogs(const std::string& home) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("log_", 0) != 0) continue;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

bool WindowVisible() {
  const testutil::RunResult r = testutil::RunProgram(
      "/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "ROZORE Varudara"});
  return r.exit_code == 0 && !r.out.empty();
}

// Programs still running when a test ends are killed.
struct Children {
  ~Children() {
    for (pid_t p : pids) {
      if (waitpid(p, nullptr, WNOHANG) == 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    }
  }
  pid_t Add(pid_t p) {
    if (p > 0) pids.push_back(p);
    return p;
  }
  std::vector<pid_t> pids;
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// What a failed wait for the window leaves to go on: the windows the
// server has, whether the program still runs and where its threads are, and
// the end of its log.
std::string Diagnosis(pid_t pid, const std::string& home) {
  std::string out = "windows: ";
  out += testutil::RunProgram("/usr/bin/xdotool", {"search", "--name", ".", "getwindowname", "%@"})
             .out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("State:", 0) == 0) out += "\nprogram " + line;
  if (Exists("/usr/bin/gdb")) {
    out += "\n" + testutil::RunProgram("/usr/bin/gdb", {"-p", std::to_string(pid), "-batch", "-ex",
                                                        "thread apply all bt 12"})
                      .out;
  }
  const std::string log = ReadLogs(home);
  out += "\nlog (end):\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  return out;
}

// The ids of the visible windows titled `title`; Qt adds the program's
// name to the titles of windows other than the main one.
std::vector<std::string> VisibleWindows(const std::string& title) {
  const testutil::RunResult r = testutil::RunProgram(
      "/usr/bin/xdotool",
      {"search", "--onlyvisible", "--name", "^" + title + "( .+ ROZORE Varudara Beta)?$"});
  std::vector<std::string> ids;
  std::istringstream in(r.out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

// Presses a key in the visible window of that title (a message box, the
// options window); false when there is none.
bool PressIn(const std::string& title, const std::string& key) {
  const std::vector<std::string> ids = VisibleWindows(title);
  if (ids.empty()) return false;
  (void)testutil::RunProgram("/usr/bin/xdotool", {"windowfocus", "--sync", ids.back()});
  return testutil::RunProgram("/usr/bin/xdotool", {"key", "--clearmodifiers", key}).exit_code == 0;
}

// Runs the toolbar writer the way a script does; it ends once the running
// program has the command.
int Toolbar(const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--home", home};
  all.insert(all.end(), args.begin(), args.end());
  return WaitExit(Spawn(VARUDARA_TOOLBAR_PATH, all), 60000);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The program under a bare X server, with its runtime and configuration
// folders and an index of three documents holding "budget" (and one without)
// in a temporary folder; each test starts the program itself.
class ProgramUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !Exists("/usr/bin/xdotool"))
      GTEST_SKIP() << "needs an X server and xdotool (the CI runs it under Xvfb)";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() + "config").c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    for (int i = 1; i <= 3; ++i)
      dir.Write("docs/budget" + std::to_string(i) + ".txt",
                "the budget plan number " + std::to_string(i) + "\n");
    dir.Write("docs/other.txt", "nothing to see\n");
    ASSERT_EQ(testutil::RunCli({"--home", home, "folders", "add", dir.path() + "docs"}).exit_code,
              0);
    ASSERT_EQ(testutil::RunCli({"--home", home, "rebuild"}).exit_code, 0);
  }

  // Starts the program on the home folder with `args` after it; its process
  // id once it listens on its socket, else -1.
  pid_t StartProgram(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--home", home};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = children.Add(Spawn(program, all));
    if (pid <= 0 || !WaitFor([&] { return Exists(socket); }, 60000)) return -1;
    return pid;
  }

  testutil::TempDir dir;
  const std::string runtime = dir.path() + "run";
  const std::string home = dir.path() + "home/";
  const std::string program = VARUDARA_PROGRAM_PATH;
  const std::string socket = runtime + "/varudara/varudaraSYSB1983456.sock";
  Children children;
};

TEST_F(ProgramUnderX, SingleInstanceToolbarCommandAndExternalExit) {
  const pid_t first = StartProgram({"--log", "hide"});
  ASSERT_GT(first, 0) << "the first start never listened";
  // Without a tray (a bare X server has none) "hide" waits a while for a
  // panel to come up before it shows the window: a start from the
  // applications reaches it at once.
  EXPECT_FALSE(WaitFor(WindowVisible, 3000));

  // A second start shows the first one's window and ends.
  const pid_t second = Spawn(program, {"--home", home});
  EXPECT_EQ(WaitExit(second, 60000), 0);
  EXPECT_TRUE(
      WaitFor([&] { return ReadLogs(home).find("[CHANGE_FOCUS]") != std::string::npos; }, 20000));
  EXPECT_TRUE(WindowVisible());

  // "stb" makes the first instance carry out the toolbar's command.
  ASSERT_TRUE(WriteToolbarCommand(kCmdSearch, "budget"));
  const pid_t toolbar = Spawn(program, {"--home", home, "stb"});
  EXPECT_EQ(WaitExit(toolbar, 60000), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string log = ReadLogs(home);
        const size_t at = log.find("[EXTERNAL_COMMAND] 1 budget");
        return at != std::string::npos &&
               log.find("[SEARCH_RESULT] found=3", at) != std::string::npos;
      },
      20000))
      << ReadLogs(home);

  // A copy under another name is an instance of its own (with its own data).
  const std::string copy = dir.path() + "varudara-copy";
  std::filesystem::copy_file(program, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const pid_t other = children.Add(Spawn(copy, {"--home", dir.path() + "home2/"}));
  const std::string other_socket = runtime + "/varudara/varudara-copySYSB1983456.sock";
  EXPECT_TRUE(WaitFor([&] { return Exists(other_socket); }, 60000));
  // It ends the synchronous way on SIGTERM.
  kill(other, SIGTERM);
  EXPECT_EQ(WaitExit(other, 60000), 0);

  // An external exit quits without a question, saves and ends with 0.
  EXPECT_TRUE(platform::SendMessageTo(socket, kMsgExternalExit, 0));
  EXPECT_EQ(WaitExit(first, 60000), 0);
  EXPECT_FALSE(Exists(socket));
  std::string registry;
  std::ifstream in(home + "registry.ini");
  std::getline(in, registry, '\0');
  EXPECT_NE(registry.find("win_width"), std::string::npos) << registry;
  // The index is free again for the next holder.
  EXPECT_EQ(testutil::RunCli({"--home", home, "update"}).exit_code, 0);
}

// A second start while the first one is still opening its index is not lost:
// the first listens from its start and shows its window once it has one.
TEST_F(ProgramUnderX, ASecondStartDuringStartUpShowsTheWindow) {
  const pid_t first = StartProgram({"--log", "hide"});
  ASSERT_GT(first, 0);
  const bool window_before = WindowVisible();
  const pid_t second = Spawn(program, {"--home", home});
  EXPECT_EQ(WaitExit(second, 60000), 0);
  EXPECT_FALSE(window_before);
  // Well before the grace time of a start in the tray without a tray.
  EXPECT_TRUE(WaitFor(WindowVisible, 15000)) << Diagnosis(first, home);
  EXPECT_NE(ReadLogs(home).find("[CHANGE_FOCUS]"), std::string::npos);
  EXPECT_TRUE(platform::SendMessageTo(socket, kMsgExternalExit, 0));
  EXPECT_EQ(WaitExit(first, 60000), 0);
}

// Every toolbar command, handed over by varudara-toolbar to the running
// program: 1 search, 2 stop, 3 update, 6 rebuild (after its question), 4 the
// options window, 5 quit (after its question). A block with an unknown code or
// a length that does not fit changes nothing.
TEST_F(ProgramUnderX, ToolbarCommandsEndToEnd) {
  const pid_t first = StartProgram({"--log"});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor(WindowVisible, 60000)) << Diagnosis(first, home);
  const auto log_has = [&](const std::string& what, size_t times = 1) {
    return WaitFor([&] { return Count(ReadLogs(home), what) >= times; }, 30000);
  };

  // Nonsense in the block: nothing happens, and the program stays.
  ASSERT_TRUE(service::WriteToolbarBlockRaw(99, 5, "hello"));
  EXPECT_EQ(WaitExit(Spawn(program, {"--home", home, "stb"}), 60000), 0);
  ASSERT_TRUE(service::WriteToolbarBlockRaw(kCmdSearch, 2000, std::string(1024, 'x')));
  EXPECT_EQ(WaitExit(Spawn(program, {"--home", home, "stb"}), 60000), 0);
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_EQ(Count(ReadLogs(home), "[EXTERNAL_COMMAND] 99"), 0u);
  // Texts over 1024 bytes and unknown commands are refused by the writer.
  EXPECT_EQ(Toolbar(home, {"search", std::string(1025, 'a')}), 2);
  EXPECT_EQ(Toolbar(home, {"7"}), 2);

  EXPECT_EQ(Toolbar(home, {"search", "budget"}), 0);
  EXPECT_TRUE(log_has("[SEARCH_RESULT] found=3")) << ReadLogs(home);

  // Every run started has finished (a start may run an update of its own).
  const auto idle = [&] {
    const std::string log = ReadLogs(home);
    return Count(log, "New_Indx_Start, work_mode=") == Count(log, "[INDX_FINISH] wcount=");
  };
  ASSERT_TRUE(WaitFor(idle, 60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Toolbar(home, {"2"}), 0);  // nothing runs: automatic indexing pauses
  EXPECT_TRUE(log_has("[EXTERNAL_COMMAND] 2"));
  EXPECT_TRUE(WaitFor(
      [&] {
        std::ifstream in(home + "registry.ini");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("timers_stopped=1") != std::string::npos;
      },
      20000));

  ASSERT_TRUE(WaitFor(idle, 60000));
  const size_t updates = Count(ReadLogs(home), "New_Indx_Start, work_mode=3");
  EXPECT_EQ(Toolbar(home, {"update"}), 0);
  EXPECT_TRUE(log_has("New_Indx_Start, work_mode=3", updates + 1)) << ReadLogs(home);

  // A rebuild asks first.
  ASSERT_TRUE(WaitFor(idle, 60000));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Toolbar(home, {"6"}), 0);
  ASSERT_TRUE(WaitFor([&] { return !VisibleWindows("ROZORE Varudara").empty(); }, 20000));
  EXPECT_TRUE(PressIn("ROZORE Varudara", "Return"));
  EXPECT_TRUE(log_has("New_Indx_Start, work_mode=2")) << ReadLogs(home);

  EXPECT_EQ(Toolbar(home, {"options"}), 0);
  ASSERT_TRUE(WaitFor([&] { return !VisibleWindows("Options").empty(); }, 20000));
  EXPECT_TRUE(PressIn("Options", "Escape"));
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows("Options").empty(); }, 20000));

  EXPECT_EQ(Toolbar(home, {"quit"}), 0);
  ASSERT_TRUE(WaitFor([&] { return !VisibleWindows("ROZORE Varudara").empty(); }, 20000));
  EXPECT_TRUE(PressIn("ROZORE Varudara", "Return"));
  EXPECT_EQ(WaitExit(first, 60000), 0) << ReadLogs(home);
  EXPECT_FALSE(Exists(socket));
}

}  // namespace
}  // namespace ui
