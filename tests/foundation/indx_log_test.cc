/*
 * Checks a log that writes numbered text files, using real files in a temporary folder that are
 * read back after the writes. The cases cover a log that is switched off, the separator that opens
 * a run, the move to the next file once the size limit is passed, and lines lost because the file
 * is locked or the folder is missing. For the lock case a forked child holds the file while the
 * parent writes, and two pipes fix the order of their steps.
 */
#include "foundation/indx_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "test_util.h"

namespace foundation {
namespace {

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one byte past each hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(IndxLogTest, OffWritesNothing) {
  testutil::TempDir dir;
  TIndxLog log(dir.path());
  EXPECT_FALSE(log.enabled());
  for (int i = 0; i < 100; ++i) log.Write("message", kLogGeneral);
  LogWrite(&log, "message");
  LogWrite(nullptr, "message");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(IndxLogTest, OneSeparatorPerRunAndTimeStampedLines) {
  testutil::TempDir dir;
  {
    TIndxLog log(dir.path());
    log.set_enabled(true);
    log.Write("[INDX_START] first", kLogRunStart);
    log.Write("second", kLogSearch);
  }
  {
    TIndxLog next_run(dir.path());
    next_run.set_enabled(true);
    next_run.Write("third");
  }
  const std::string text = dir.Read("log_0.txt");
  const std::string sep = std::string("[") + std::string(67, '#') + "]\n";
  EXPECT_EQ(std::string(TIndxLog::kSeparator) + "\n", sep);
  EXPECT_EQ(CountOf(text, sep), 2);
  EXPECT_EQ(text.find(sep), 0u);
  const std::regex lines(
      "\\[#+\\]\n\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\[INDX_START\\] first\n"
      "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d second\n"
      "\\[#+\\]\n\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d third\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(IndxLogTest, RollsOverPastTheSizeLimit) {
  testutil::TempDir dir;
  // A file of exactly kMaxFileSize bytes is not yet past the limit, so the first line still goes
  // into it, and that growth sends the second line to log_1.txt.
  dir.Write("log_0.txt", std::string(TIndxLog::kMaxFileSize, 'x'));
  TIndxLog log(dir.path());
  log.set_enabled(true);
  log.Write("at the limit still goes to file 0");
  EXPECT_EQ(log.file_number(), 0);
  log.Write("past the limit goes to file 1");
  EXPECT_EQ(log.file_number(), 1);
  log.Write("and stays there");
  const std::string zero = dir.Read("log_0.txt");
  const std::string one = dir.Read("log_1.txt");
  EXPECT_NE(zero.find("at the limit still goes to file 0"), std::string::npos);
  EXPECT_EQ(zero.find("past the limit"), std::string::npos);
  EXPECT_NE(one.find("past the limit goes to file 1"), std::string::npos);
  EXPECT_NE(one.find("and stays there"), std::string::npos);
  EXPECT_EQ(CountOf(one, "[###"), 0);  // the separator went to file 0 with the first line
}

TEST(IndxLogTest, LineIsDroppedWhileAnotherProcessLocksTheFile) {
  testutil::TempDir dir;
  TIndxLog log(dir.path());
  log.set_enabled(true);
  log.Write("before");
  // ready tells the parent that the child holds the lock, release tells the child to let go;
  // without them "while locked" could be written too early or too late.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child opens the file itself because a flock lock belongs to the open file description:
    // an inherited descriptor would share the parent's lock instead of competing with it.
    const int fd = ::open((dir.path() + "log_0.txt").c_str(), O_WRONLY);
    char c = 'x';
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  log.Write("while locked");
  (void)!::write(release[1], &c, 1);
  // The lock goes when its holder exits, so once the wait returns the line "after" meets a free
  // file.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  log.Write("after");
  const std::string text = dir.Read("log_0.txt");
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("while locked"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
}

TEST(IndxLogTest, MissingFolderLosesLinesQuietly) {
  TIndxLog log("/nonexistent-folder-for-log-test/");
  log.set_enabled(true);
  log.Write("lost");
  EXPECT_EQ(log.file_number(), 0);
}

}  // namespace
}  // namespace foundation
