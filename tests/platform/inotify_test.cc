// The folder watcher's count of watches: the process-wide head-room rule and
// the watches it gives back.

#include "platform/inotify.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace platform {
namespace {

class FolderWatcherTest : public ::testing::Test {
 protected:
  // The limit holds for the whole process, so it is reset here to keep one test's cap from
  // reaching the next.
  void TearDown() override { SetFolderWatchLimitForTesting(0); }

  std::string MakeFolder(const std::string& name) {
    const std::string path = dir_.path() + name + "/";
    EXPECT_TRUE(MakeDirs(path));
    return path;
  }

  testutil::TempDir dir_;
};

TEST_F(FolderWatcherTest, WatchersShareTheCapAndKeepATenthFree) {
  const int64_t before = FolderWatchesHeld();
  SetFolderWatchLimitForTesting(before + 10);
  // A tenth of the limit stays free: with no watches held before, a limit of 10 gives a cap of 9.
  // The sum fits only while few watches are held at the start, since a limit of 30 would keep 3
  // free.
  EXPECT_EQ(FolderWatchCap(), before + 9);

  FolderWatcher first;
  FolderWatcher second;
  ASSERT_TRUE(first.ok() && second.ok());
  std::vector<int> watches;
  for (int i = 0; i < 6; ++i)
    watches.push_back(first.AddWatch(MakeFolder("a" + std::to_string(i))));
  for (int wd : watches) EXPECT_GE(wd, 0);
  int taken = 0;
  int refused = 0;
  // The first watcher holds six, so the second gets three before the shared cap of nine; the rest
  // are refused with the negated error number.
  for (int i = 0; i < 6; ++i) {
    const int wd = second.AddWatch(MakeFolder("b" + std::to_string(i)));
    if (wd >= 0) ++taken;
    if (wd == -ENOSPC) ++refused;
  }
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(FolderWatchesHeld(), before + 9);
  // At the cap, a folder watched already keeps its watch.
  EXPECT_EQ(first.AddWatch(dir_.path() + "a0/"), watches[0]);

  // Given back when removed, when the folder goes, and with the watcher.
  first.RemoveWatch(watches[0]);
  EXPECT_EQ(FolderWatchesHeld(), before + 8);
  ASSERT_TRUE(RemoveDir(dir_.path() + "a1/"));
  std::vector<FolderEvent> events;
  // Reading the events is what tells the watcher that a1 is gone. The count falls from 8 to 7, and
  // this watcher keeps four of its six.
  ASSERT_TRUE(first.Read(1000, &events));
  EXPECT_EQ(FolderWatchesHeld(), before + 7);
  EXPECT_EQ(first.watches(), 4);
  EXPECT_GE(second.AddWatch(dir_.path() + "b5/"), 0);
  {
    // The second watcher has just taken the eighth place, so this one takes the ninth and gives it
    // back at the end of the block.
    FolderWatcher third;
    EXPECT_GE(third.AddWatch(dir_.path() + "b4/"), 0);
    EXPECT_EQ(FolderWatchesHeld(), before + 9);
  }
  EXPECT_EQ(FolderWatchesHeld(), before + 8);
}

TEST_F(FolderWatcherTest, AWatcherBudgetActsAsTheLimit) {
  FolderWatcher watcher;
  watcher.set_budget(2);
  EXPECT_GE(watcher.AddWatch(MakeFolder("x")), 0);
  EXPECT_GE(watcher.AddWatch(MakeFolder("y")), 0);
  EXPECT_EQ(watcher.AddWatch(MakeFolder("z")), -ENOSPC);
  EXPECT_EQ(watcher.watches(), 2);
  // The budget is used up here, yet a missing folder is still reported as missing and not as a
  // lack of room.
  EXPECT_EQ(watcher.AddWatch(dir_.path() + "missing/"), -ENOENT);
}

}  // namespace
}  // namespace platform
