/*
 * Tests how a second start of a program finds the first and how short messages reach running
 * instances. An instance claims a named block, and later starts learn its process id from it;
 * listeners each have their own socket file, and a broadcast returns how many it reached. A
 * message is one line of tab-separated fields: a name, a number and an optional token. Forked
 * children act as the other processes, and tests that need the runtime folder get a temporary one,
 * away from any program really running.
 */
#include "platform/shared_block.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/app_paths.h"
#include "test_util.h"

namespace platform {
namespace {

// Points the runtime folder at a fresh folder for the life of a test.
class RuntimeFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    // Copied because the setenv below may invalidate the pointer; the flag keeps an unset variable
    // apart from an empty one when it is restored.
    if (had_old_) old_ = old;
    setenv("XDG_RUNTIME_DIR", (dir_.path() + "run").c_str(), 1);
    ASSERT_EQ(::mkdir((dir_.path() + "run").c_str(), 0700), 0);
  }
  void TearDown() override {
    if (had_old_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  testutil::TempDir dir_;
  std::string old_;
  bool had_old_ = false;
};

TEST(SingleInstanceName, FileNameWithSuffixAndNoBackslash) {
  // Only the part after the last slash counts, and backslashes are dropped, so the first two paths
  // give the same name.
  EXPECT_EQ(SingleInstance::BlockName("/usr/bin/varudara"), "varudaraSYSB1983456");
  EXPECT_EQ(SingleInstance::BlockName("var\\ud\\ara"), "varudaraSYSB1983456");
  EXPECT_EQ(SingleInstance::BlockName("/opt/x/copy-of-it"), "copy-of-itSYSB1983456");
}

TEST_F(RuntimeFolderTest, OneInstancePerNameAndADeadOwnersBlockIsTakenOver) {
  pid_t other = -1;
  {
    SingleInstance first;
    // The call both asks and claims: false means that this object now owns the block, until it
    // ends with the enclosing scope.
    ASSERT_FALSE(first.AnotherRuns("progSYSB1983456", 1, &other));
    // Another process sees the owner and its process id.
    const pid_t child = fork();
    if (child == 0) {
      SingleInstance second;
      pid_t seen = 0;
      const bool runs = second.AnotherRuns("progSYSB1983456", 1, &seen);
      // The exit code carries the answer to the parent. Using _exit skips destructors, so the
      // child's copy of the first owner gives nothing back.
      _exit(runs && seen == getppid() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Another name is independent.
    SingleInstance copy;
    EXPECT_FALSE(copy.AnotherRuns("copySYSB1983456", 1, &other));
  }
  // An owner that dies without ending leaves its count behind; the next start
  // takes the block over.
  const pid_t child = fork();
  if (child == 0) {
    // Neither deleted nor destroyed on _exit, so the claim is left behind as after a crash.
    auto* leaked = new SingleInstance;
    pid_t seen = 0;
    _exit(leaked->AnotherRuns("progSYSB1983456", 1, &seen) ? 1 : 0);
  }
  int status = 0;
  // Waiting also reaps the child, so its process id is gone before the next instance looks for the
  // owner.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SingleInstance next;
  EXPECT_FALSE(next.AnotherRuns("progSYSB1983456", 1, &other));
}

TEST_F(RuntimeFolderTest, MessagesReachEveryListeningInstance) {
  const std::string a = MessageSocketPath("aSYSB1983456");
  const std::string b = MessageSocketPath("bSYSB1983456");
  const int fa = ListenMessageSocket(a);
  const int fb = ListenMessageSocket(b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  // Sockets of other kinds in the folder are left alone.
  const int other = ListenMessageSocket(RuntimeFolder() + "index-1.engine");
  ASSERT_GE(other, 0);
  // Three sockets listen in the folder, but only the two with message names are counted.
  EXPECT_EQ(BroadcastMessage("Rozore Change Focus", 4242), 2);
  std::string line;
  std::string name;
  int64_t wparam = 0;
  ASSERT_TRUE(AcceptMessageLine(fa, 1000, &line));
  ASSERT_TRUE(ParseMessageLine(line, &name, &wparam));
  EXPECT_EQ(name, "Rozore Change Focus");
  EXPECT_EQ(wparam, 4242);
  ASSERT_TRUE(AcceptMessageLine(fb, 1000, &line));
  // With a timeout of zero this only looks for a waiting connection; finding none shows that the
  // broadcast passed this socket by.
  EXPECT_FALSE(AcceptMessageLine(other, 0, &line));
  CloseMessageSocket(fa, a);
  CloseMessageSocket(fb, b);
  CloseMessageSocket(other, RuntimeFolder() + "index-1.engine");
  EXPECT_FALSE(SendMessageTo(a, "Rozore External Exit", 0));
  EXPECT_EQ(BroadcastMessage("Rozore Change Focus", 1), 0);
}

TEST(MessageLine, Parsing) {
  std::string name;
  int64_t w = 0;
  EXPECT_TRUE(ParseMessageLine("Rozore External Exit\t0\n", &name, &w));
  EXPECT_EQ(name, "Rozore External Exit");
  EXPECT_TRUE(ParseMessageLine("X\t-12", &name, &w));
  EXPECT_EQ(w, -12);
  // Refused are a missing tab, an empty name or number, text after the digits, a number of twenty
  // digits, which int64_t cannot hold, and a token that is empty or contains a space or tab.
  for (const char* bad : {"", "no tab", "\t1", "X\t", "X\t1a", "X\t12345678901234567890",
                          "X\t1\t", "X\t1\ta b", "X\t1\ta\tb", "X\t\tabc"})
    EXPECT_FALSE(ParseMessageLine(bad, &name, &w)) << bad;
  // A second start's activation token rides in a third field.
  std::string token = "stale";
  EXPECT_TRUE(ParseMessageLine("Rozore Change Focus\t42\tkwin-7_TIME1234\n", &name, &w, &token));
  EXPECT_EQ(name, "Rozore Change Focus");
  EXPECT_EQ(w, 42);
  EXPECT_EQ(token, "kwin-7_TIME1234");
  // A line without a token clears the output, so the token of an earlier message cannot be taken
  // for this one's.
  EXPECT_TRUE(ParseMessageLine("X\t1", &name, &w, &token));
  EXPECT_EQ(token, "");
  EXPECT_FALSE(ParseMessageLine("X\t1\t" + std::string(256, 'a'), &name, &w, &token));
}

TEST(MessageLine, ATokenReachesTheListenerAndABadOneIsLeftOut) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "t.sock";
  const int fd = ListenMessageSocket(path);
  ASSERT_GE(fd, 0);
  // A line break inside a token would cut the one-line message in two. The message is still
  // delivered, only without the token.
  for (const auto& [sent, expected] :
       std::vector<std::pair<std::string, std::string>>{{"abc-1", "abc-1"}, {"a\nb", ""}}) {
    ASSERT_TRUE(SendMessageTo(path, "Rozore Change Focus", 7, sent));
    std::string line, name, token;
    int64_t w = 0;
    ASSERT_TRUE(AcceptMessageLine(fd, 1000, &line));
    ASSERT_TRUE(ParseMessageLine(line, &name, &w, &token)) << line;
    EXPECT_EQ(token, expected);
  }
  CloseMessageSocket(fd, path);
}

}  // namespace
}  // namespace platform
