// The desktop program as a user runs it, on an X server (the CI runs this
// under Xvfb): the first start holds the index in the tray, a second start
// shows its window, "stb" carries out the toolbar's command, a copy under
// another name is an instance of its own, and an external exit saves and ends.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_block.h"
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
  const testutil::RunResult r =
      testutil::RunProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name",
                                                "ROZORE Varudara"});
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

TEST(ProgramUnderX, SingleInstanceToolbarCommandAndExternalExit) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0' || !Exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "needs an X server and xdotool (the CI runs it under Xvfb)";
  testutil::TempDir dir;
  const std::string runtime = dir.path() + "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() + "config").c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  const std::string home = dir.path() + "home/";
  for (int i = 1; i <= 3; ++i)
    dir.Write("docs/budget" + std::to_string(i) + ".txt", "the budget plan number " +
                                                               std::to_string(i) + "\n");
  dir.Write("docs/other.txt", "nothing to see\n");
  ASSERT_EQ(testutil::RunCli({"--home", home, "folders", "add", dir.path() + "docs"}).exit_code, 0);
  ASSERT_EQ(testutil::RunCli({"--home", home, "rebuild"}).exit_code, 0);

  const std::string program = VARUDARA_PROGRAM_PATH;
  const std::string socket = runtime + "/varudara/varudaraSYSB1983456.sock";
  Children children;
  const pid_t first = children.Add(Spawn(program, {"--home", home, "--log", "hide"}));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Exists(socket); }, 60000)) << "the first start never listened";
  // Without a tray (a bare X server has none) "hide" would leave the window
  // out of reach, so it is shown.
  EXPECT_TRUE(WaitFor(WindowVisible, 20000));

  // A second start shows the first one's window and ends.
  const pid_t second = Spawn(program, {"--home", home});
  EXPECT_EQ(WaitExit(second, 60000), 0);
  EXPECT_TRUE(WaitFor(
      [&] { return ReadLogs(home).find("[CHANGE_FOCUS]") != std::string::npos; }, 20000));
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

}  // namespace
}  // namespace ui
