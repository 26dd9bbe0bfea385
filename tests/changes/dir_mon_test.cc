// The folder monitor: what each kind of change is reported as, folders that
// appear and go, and changes that could not be watched or were lost.

#include "changes/dir_mon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace changes {
namespace {

struct Report {
  int change;
  std::string old_name;
  std::string name;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.change << ", '" << r.old_name << "', '" << r.name << "'}";
}

class DirMonTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path() + "root/"; ASSERT_TRUE(platform::MakeDirs(root_)); }
  // The monitor's thread reports into the members below it: it ends first.
  void TearDown() override { monitor_.reset(); }

  void StartMonitor() {
    monitor_ = std::make_unique<TDirMon>(nullptr, nullptr);
    ASSERT_TRUE(monitor_->SetFolder(root_));
    monitor_->set_callback([this](TDirMon&, int change, std::string_view old_name,
                                  std::string_view name) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (block_) blocked_.wait(lock, [this] { return !block_; });
      reports_.push_back({change, std::string(old_name), std::string(name)});
      changed_.notify_all();
    });
    monitor_->set_skip_folder([](std::string_view folder) {
      return folder.find("/skipped/") != std::string_view::npos;
    });
    if (budget_ >= 0) monitor_->set_watch_budget(budget_);
    monitor_->set_retry_interval_ms(retry_ms_);
    ASSERT_TRUE(monitor_->Start());
    for (int i = 0; i < 500 && !monitor_->ready(); ++i) Sleep(10);
    ASSERT_TRUE(monitor_->ready());
  }

  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Waits until `report` has arrived (at most 3 s).
  bool WaitFor(const Report& report) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t checked = 0;
    return changed_.wait_for(lock, std::chrono::seconds(3), [&] {
      for (; checked < reports_.size(); ++checked)
        if (reports_[checked] == report) return true;
      return false;
    });
  }

  std::vector<Report> TakeAfterQuiet(int ms = 200) {
    Sleep(ms);
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Report> out;
    out.swap(reports_);
    return out;
  }

  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + rel, std::ios::binary) << text;
  }

  testutil::TempDir dir_;
  std::string root_;
  std::unique_ptr<TDirMon> monitor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable blocked_;
  bool block_ = false;
  std::vector<Report> reports_;
  int64_t budget_ = -1;
  uint32_t retry_ms_ = 300000;
};

TEST_F(DirMonTest, FilesCreatedWrittenRenamedAndDeleted) {
  StartMonitor();
  Write("a.txt", "one");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "a.txt"}));
  EXPECT_TRUE(WaitFor({kMonitorModified, "", "a.txt"}));
  (void)TakeAfterQuiet();

  ASSERT_EQ(std::rename((root_ + "a.txt").c_str(), (root_ + "b.txt").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRenamed, "a.txt", "b.txt"}));
  const std::vector<Report> after_rename = TakeAfterQuiet();
  for (const Report& r : after_rename) EXPECT_NE(r.change, kMonitorRemoved) << r;

  ASSERT_TRUE(platform::RemoveFile(root_ + "b.txt"));
  EXPECT_TRUE(WaitFor({kMonitorRemoved, "", "b.txt"}));
}

TEST_F(DirMonTest, NewFoldersAreWalkedAndWatchedMovedOutTreesAreDropped) {
  ASSERT_TRUE(platform::MakeDirs(root_ + "old/deep/"));
  ASSERT_TRUE(platform::MakeDirs(dir_.path() + "outside/"));
  StartMonitor();

  // A folder made with a file in it at once: the folder is walked, and files
  // written later inside are reported with their folder.
  ASSERT_TRUE(platform::MakeDirs(root_ + "new/"));
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", "new"}));
  Sleep(100);
  Write("new/inside.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "new/inside.txt"}));

  // A folder renamed inside the tree keeps being watched under its new name.
  ASSERT_EQ(std::rename((root_ + "old").c_str(), (root_ + "renamed").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRenamed, "old", "renamed"}));
  Write("renamed/deep/f.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "renamed/deep/f.txt"}));

  // Moved out of the tree: removed, and its changes are no longer reported.
  ASSERT_EQ(std::rename((root_ + "renamed").c_str(), (dir_.path() + "outside/gone").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRemoved, "", "renamed"}));
  (void)TakeAfterQuiet();
  std::ofstream(dir_.path() + "outside/gone/deep/later.txt") << "x";
  for (const Report& r : TakeAfterQuiet(300)) ADD_FAILURE() << "reported after moving out: " << r;

  // Moved in from outside: walked.
  ASSERT_EQ(std::rename((dir_.path() + "outside/gone").c_str(), (root_ + "back").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", "back"}));
}

TEST_F(DirMonTest, HiddenAndSkippedFoldersAreNotWatched) {
  ASSERT_TRUE(platform::MakeDirs(root_ + ".cache/"));
  ASSERT_TRUE(platform::MakeDirs(root_ + "skipped/"));
  StartMonitor();
  EXPECT_EQ(monitor_->Status().watched_folders, 1);
  std::ofstream(root_ + ".cache/x.txt") << "x";
  std::ofstream(root_ + "skipped/x.txt") << "x";
  ASSERT_TRUE(platform::MakeDirs(root_ + ".git/"));
  for (const Report& r : TakeAfterQuiet(300)) ADD_FAILURE() << r;
}

TEST_F(DirMonTest, FoldersBeyondTheWatchLimitAreReportedAndRescanned) {
  for (const char* d : {"a/", "b/", "c/", "d/"}) ASSERT_TRUE(platform::MakeDirs(root_ + d));
  budget_ = 3;
  retry_ms_ = 300;
  StartMonitor();
  const MonitorStatus status = monitor_->Status();
  EXPECT_EQ(status.watched_folders, 3);
  ASSERT_EQ(status.unwatched.size(), 2u);
  EXPECT_NE(status.unwatched[0].second.find("watch limit"), std::string::npos);
  // Degraded, not silent: the unwatched folders are walked again and again.
  const std::string first = status.unwatched[0].first;
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", first.substr(0, first.size() - 1)}));
}

TEST_F(DirMonTest, AnOverflowingQueueBecomesARescan) {
  StartMonitor();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    block_ = true;
  }
  Write("first.txt", "x");
  Sleep(100);
  // The monitor thread is held in its call-back while far more changes happen
  // than the kernel queues.
  for (int i = 0; i < 20000; ++i) Write("f" + std::to_string(i % 100), "x");
  {
    std::lock_guard<std::mutex> guard(mutex_);
    block_ = false;
  }
  blocked_.notify_all();
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", ""}));
  EXPECT_GE(monitor_->Status().overflows, 1);
}

TEST_F(DirMonTest, StartOnAMissingFolderFails) {
  TDirMon monitor(nullptr, nullptr);
  EXPECT_FALSE(monitor.SetFolder(dir_.path() + "missing/"));
  EXPECT_FALSE(monitor.Start());
  EXPECT_FALSE(monitor.active());
  EXPECT_TRUE(ChangeNotificationTest(root_));
  EXPECT_FALSE(ChangeNotificationTest(dir_.path() + "missing/"));
}

}  // namespace
}  // namespace changes
