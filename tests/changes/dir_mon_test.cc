// The folder monitor: what each kind of change is reported as, folders that
// appear and go, and changes that could not be watched or were lost.

#include "changes/dir_mon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/inotify.h"
#include "test_util.h"

namespace changes {
namespace {

// One call of the monitor's callback. Names are relative to the watched folder and have no closing
// slash; an empty name is the folder itself. old_name is filled for renames.
struct Report {
  int change;
  std::string old_name;
  std::string name;
  bool operator==(const Report&) const = default;
};

// Lets gtest print a report readably when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.change << ", '" << r.old_name << "', '" << r.name << "'}";
}

// Runs a real monitor on a temporary folder. Its thread appends to reports_ under mutex_, while
// the test changes files and waits on changed_. A test that needs another root_, budget_ or
// retry_ms_ has to set it before StartMonitor, which hands them over.
class DirMonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "root/";
    ASSERT_TRUE(platform::MakeDirs(root_));
  }
  // The monitor's thread reports into the members below it: it ends first.
  void TearDown() override { monitor_.reset(); }

  // Callback, filter and limits are set before Start, so the first walk already uses them. It
  // returns once the monitor is ready; changes made earlier might go unreported.
  void StartMonitor(bool even_if_missing = false) {
    monitor_ = std::make_unique<TDirMon>(nullptr, nullptr);
    ASSERT_TRUE(monitor_->SetFolder(root_, even_if_missing));
    monitor_->set_callback(
        [this](TDirMon&, int change, std::string_view old_name, std::string_view name) {
          std::unique_lock<std::mutex> lock(mutex_);
          // Holds the monitor's thread inside its callback while block_ is set. The wait releases
          // mutex_, so the test can still lock it to clear the flag.
          if (block_) blocked_.wait(lock, [this] { return !block_; });
          reports_.push_back({change, std::string(old_name), std::string(name)});
          changed_.notify_all();
        });
    // The pattern has a slash on both sides, so it matches whole folder names and not, say,
    // "unskipped/".
    monitor_->set_skip_folder(
        [](std::string_view folder) { return folder.find("/skipped/") != std::string_view::npos; });
    // A negative budget leaves the monitor's own limit in force.
    if (budget_ >= 0) monitor_->set_watch_budget(budget_);
    monitor_->set_retry_interval_ms(retry_ms_);
    ASSERT_TRUE(monitor_->Start());
    // Up to 500 waits of 10 ms, so 5 s.
    for (int i = 0; i < 500 && !monitor_->ready(); ++i) Sleep(10);
    ASSERT_TRUE(monitor_->ready());
  }

  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Waits until `report` has arrived (at most 3 s).
  bool WaitFor(const Report& report) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Keeps the place between wake-ups, so each report is compared once. The search begins with
    // the oldest report held, and nothing is removed: a report from an earlier step also counts,
    // which is why tests empty the list between steps.
    size_t checked = 0;
    return changed_.wait_for(lock, std::chrono::seconds(3), [&] {
      for (; checked < reports_.size(); ++checked)
        if (reports_[checked] == report) return true;
      return false;
    });
  }

  // Waits a fixed time, then hands over what has gathered and leaves the list empty for the next
  // step.
  std::vector<Report> TakeAfterQuiet(int ms = 200) {
    Sleep(ms);
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Report> out;
    out.swap(reports_);
    return out;
  }

  void Write(const std::string& rel, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete on
    // return. An existing file is overwritten.
    std::ofstream(root_ + rel, std::ios::binary) << text;
  }

  // One metadata change: the cheapest notice there is.
  void Touch(const std::string& rel) {
    // Null times mean the present time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + rel).c_str(), nullptr, 0), 0) << rel;
  }

  // Takes full paths, unlike Write, so that a move can lead out of the watched folder.
  void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
  }

  testutil::TempDir dir_;
  // Ends with a slash, because names are appended to it directly.
  std::string root_;
  std::unique_ptr<TDirMon> monitor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable blocked_;
  // Guarded by mutex_, like reports_.
  bool block_ = false;
  std::vector<Report> reports_;
  int64_t budget_ = -1;
  // Five minutes: longer than a test waits, so retries play no part unless a test shortens this.
  uint32_t retry_ms_ = 300000;
};

TEST_F(DirMonTest, FilesCreatedWrittenRenamedAndDeleted) {
  StartMonitor();
  Write("a.txt", "one");
  // A new file with content gives two reports, one for its creation and one for the writing.
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "a.txt"}));
  EXPECT_TRUE(WaitFor({kMonitorModified, "", "a.txt"}));
  (void)TakeAfterQuiet();

  ASSERT_EQ(std::rename((root_ + "a.txt").c_str(), (root_ + "b.txt").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRenamed, "a.txt", "b.txt"}));
  const std::vector<Report> after_rename = TakeAfterQuiet();
  // A rename inside the tree has to arrive as one report; a removal here would mean that it was
  // split into two halves.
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
  // Gives the monitor time to watch the new folder; a file written sooner might be covered by the
  // rescan alone.
  Sleep(100);
  Write("new/inside.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "new/inside.txt"}));

  // A folder renamed inside the tree keeps being watched under its new name.
  ASSERT_EQ(std::rename((root_ + "old").c_str(), (root_ + "renamed").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRenamed, "old", "renamed"}));
  // Written one level below the renamed folder, to show that the paths of deeper folders change
  // along with it.
  Write("renamed/deep/f.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "renamed/deep/f.txt"}));

  // Moved out of the tree: removed, and its changes are no longer reported.
  ASSERT_EQ(std::rename((root_ + "renamed").c_str(), (dir_.path() + "outside/gone").c_str()), 0);
  EXPECT_TRUE(WaitFor({kMonitorRemoved, "", "renamed"}));
  (void)TakeAfterQuiet();
  // deep was watched while it was in the tree, so this catches a watch left behind on it.
  std::ofstream(dir_.path() + "outside/gone/deep/later.txt") << "x";
  for (const Report& r : TakeAfterQuiet(300)) ADD_FAILURE() << "reported after moving out: " << r;

  // Moved in from outside: walked.
  ASSERT_EQ(std::rename((dir_.path() + "outside/gone").c_str(), (root_ + "back").c_str()), 0);
  // The kernel reports the folder's arrival but not what is in it, hence a rescan and not an
  // addition.
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", "back"}));
}

TEST_F(DirMonTest, HiddenAndSkippedFoldersAreNotWatched) {
  ASSERT_TRUE(platform::MakeDirs(root_ + ".cache/"));
  ASSERT_TRUE(platform::MakeDirs(root_ + "skipped/"));
  StartMonitor();
  // The root alone.
  EXPECT_EQ(monitor_->Status().watched_folders, 1);
  std::ofstream(root_ + ".cache/x.txt") << "x";
  std::ofstream(root_ + "skipped/x.txt") << "x";
  // Made while the monitor runs, so the rule is tested for new folders as well as for the first
  // walk.
  ASSERT_TRUE(platform::MakeDirs(root_ + ".git/"));
  for (const Report& r : TakeAfterQuiet(300)) ADD_FAILURE() << r;
}

TEST_F(DirMonTest, FoldersBeyondTheWatchLimitAreReportedAndRescanned) {
  for (const char* d : {"a/", "b/", "c/", "d/"}) ASSERT_TRUE(platform::MakeDirs(root_ + d));
  // The root and four folders need five watches; three are allowed, so two folders are left over.
  budget_ = 3;
  // Short enough for a retry to fall within the 3 s of WaitFor.
  retry_ms_ = 300;
  StartMonitor();
  const MonitorStatus status = monitor_->Status();
  EXPECT_EQ(status.watched_folders, 3);
  ASSERT_EQ(status.unwatched.size(), 2u);
  EXPECT_NE(status.unwatched[0].second.find("watch limit"), std::string::npos);
  // Degraded, not silent: the unwatched folders are walked again and again.
  const std::string first = status.unwatched[0].first;
  // The status lists folders with a closing slash and reports have none, so "c/" is awaited as
  // "c".
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", first.substr(0, first.size() - 1)}));
}

TEST_F(DirMonTest, AnOverflowingQueueBecomesARescanAndTheTreeIsWatchedAgain) {
  ASSERT_TRUE(platform::MakeDirs(root_ + "old/"));
  ASSERT_TRUE(platform::MakeDirs(root_ + "doomed/"));
  // Many files, because inotify merges an event with an identical one just before it. Going round
  // a hundred names keeps neighbouring events different, so the queue really fills.
  for (int i = 0; i < 100; ++i) Write("f" + std::to_string(i), "x");
  StartMonitor();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    block_ = true;
  }
  // This file's report is the one the monitor's thread gets stuck on; the pause lets it arrive
  // there.
  Write("first.txt", "x");
  Sleep(100);
  // The monitor thread is held in its call-back while far more changes happen
  // than the kernel queues; then the folders change, unnoticed.
  for (int i = 0; i < 20000; ++i) Touch("f" + std::to_string(i % 100));
  // The queue is full by now, so these three changes leave no events. Only a fresh walk of the
  // tree can find them.
  ASSERT_TRUE(platform::MakeDirs(root_ + "made/deep/"));
  Rename(root_ + "old", root_ + "moved");
  ASSERT_TRUE(platform::RemoveDir(root_ + "doomed/"));
  {
    std::lock_guard<std::mutex> guard(mutex_);
    block_ = false;
  }
  blocked_.notify_all();
  // An empty name asks for a rescan of the whole folder.
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", ""}));
  EXPECT_GE(monitor_->Status().overflows, 1);
  (void)TakeAfterQuiet();

  // Every folder is watched under its present name, and nothing else is.
  Write("made/deep/a.txt", "x");
  // Two levels that were both made during the overflow.
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "made/deep/a.txt"}));
  Write("moved/b.txt", "x");
  // Has to carry the new name; "old/b.txt" would show that a path from before the overflow
  // survived.
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "moved/b.txt"}));
  const MonitorStatus status = monitor_->Status();
  EXPECT_EQ(status.watched_folders, 4);  // the root, made, made/deep, moved
  EXPECT_TRUE(status.unwatched.empty());
}

TEST_F(DirMonTest, StartOnAMissingFolderFails) {
  // A monitor of its own, since StartMonitor expects success. SetFolder is called without the
  // second argument, so a missing folder is refused.
  TDirMon monitor(nullptr, nullptr);
  EXPECT_FALSE(monitor.SetFolder(dir_.path() + "missing/"));
  EXPECT_FALSE(monitor.Start());
  EXPECT_FALSE(monitor.active());
  EXPECT_TRUE(ChangeNotificationTest(root_));
  EXPECT_FALSE(ChangeNotificationTest(dir_.path() + "missing/"));
}

// Applies reports in order to the set of names that exist afterwards, as the
// index does.
std::set<std::string> Replay(const std::vector<Report>& reports) {
  // The order decides: removed then added leaves the name, added then removed leaves nothing.
  // Rescans are ignored.
  std::set<std::string> names;
  for (const Report& r : reports) {
    if (r.change == kMonitorRemoved) names.erase(r.name);
    if (r.change == kMonitorAdded || r.change == kMonitorModified) names.insert(r.name);
    if (r.change == kMonitorRenamed) {
      names.erase(r.old_name);
      names.insert(r.name);
    }
  }
  return names;
}

TEST_F(DirMonTest, EditorSavesAreReportedInTheOrderTheyHappened) {
  // Outside the watched folder, so a move to it looks like a removal.
  ASSERT_TRUE(platform::MakeDirs(dir_.path() + "backups/"));
  struct Save {
    const char* how;
    std::function<void(const std::string& name)> save;
    std::set<std::string> extra;  // other names that exist afterwards
  };
  const std::string backups = dir_.path() + "backups/";
  const std::vector<Save> saves = {
      {"move the original out of the tree, write anew",
       [&](const std::string& name) {
         Rename(root_ + name, backups + name);
         Write(name, "new");
       },
       {}},
      {"rename the original to a backup beside it, write anew",
       [&](const std::string& name) {
         Rename(root_ + name, root_ + name + "~");
         Write(name, "new");
       },
       {"~"}},
      {"write a temporary file, rename it over the original",
       [&](const std::string& name) {
         // The temporary name must not survive the replay: a rename report erases it, and if it
         // was never reported there is nothing to erase.
         Write("." + name + ".tmp", "new");
         Rename(root_ + "." + name + ".tmp", root_ + name);
       },
       {}},
      {"write in place", [&](const std::string& name) { Write(name, "new"); }, {}},
  };
  // Written before the monitor starts, so that only the saves themselves are reported.
  for (size_t i = 0; i < saves.size(); ++i) Write("doc" + std::to_string(i) + ".txt", "old");
  StartMonitor();
  for (size_t i = 0; i < saves.size(); ++i) {
    SCOPED_TRACE(saves[i].how);
    const std::string name = "doc" + std::to_string(i) + ".txt";
    saves[i].save(name);
    const std::vector<Report> reports = TakeAfterQuiet(300);
    std::set<std::string> expected{name};
    // extra holds endings: for the second way of saving, "~" adds doc1.txt~ to the expected names.
    for (const std::string& suffix : saves[i].extra) expected.insert(name + suffix);
    // Replayed after the file's first report, as the index does: it stays.
    std::vector<Report> all{{kMonitorAdded, "", name}};
    all.insert(all.end(), reports.begin(), reports.end());
    // Moving doc0.txt away and writing it anew has to replay as added, removed, added. If the
    // removal came after the new file's report, the set would end up empty and the index would
    // lose a file that exists.
    EXPECT_EQ(Replay(all), expected) << ::testing::PrintToString(reports);
  }
}

TEST_F(DirMonTest, ARenamedFolderWithACyrillicNameKeepsTheNamesBelowIt) {
  // Names are reported with the bytes they have on disk.
  auto internal = [](const std::string& utf8) { return utf8; };
  // Made with the system's bytes, as another program would.
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "Архив/Отчёты/"));
  StartMonitor();
  // The root and the two folders just made.
  EXPECT_EQ(monitor_->Status().watched_folders, 3);

  Rename(root_ + "Архив", root_ + "Старое");
  EXPECT_TRUE(WaitFor({kMonitorRenamed, internal("Архив"), internal("Старое")}));
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "Старое/Отчёты/Новая/"));
  // The new folder is reported below the new name of its parent, although the parent was first
  // watched under the old one.
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", internal("Старое/Отчёты/Новая")}));
  Sleep(100);
  Write("Старое/Отчёты/Новая/файл.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", internal("Старое/Отчёты/Новая/файл.txt")}));
  // The middle level is tried as well as the deepest one.
  Write("Старое/Отчёты/итог.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", internal("Старое/Отчёты/итог.txt")}));

  // Renamed again below: the deepest folder moves with it.
  Rename(root_ + "Старое/Отчёты", root_ + "Старое/Сводки");
  EXPECT_TRUE(WaitFor({kMonitorRenamed, internal("Старое/Отчёты"), internal("Старое/Сводки")}));
  // This folder's path has to follow a rename of the folder directly above it, without any event
  // of its own.
  Write("Старое/Сводки/Новая/ещё.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", internal("Старое/Сводки/Новая/ещё.txt")}));
  const MonitorStatus status = monitor_->Status();
  // The root and three folders below it; renaming must neither lose a watch nor count one twice.
  EXPECT_EQ(status.watched_folders, 4);
  EXPECT_TRUE(status.unwatched.empty());
}

TEST_F(DirMonTest, NamesThatAreNotUtf8OrWindows1251AreWatchedAndReported) {
  // The byte 0xFF occurs in no valid UTF-8 text, so a conversion on the way would change or refuse
  // the name.
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "bad\xFF/"));
  StartMonitor();
  EXPECT_EQ(monitor_->Status().watched_folders, 2);
  Write("bad\xFF/caf\xE9.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "bad\xFF/caf\xE9.txt"}));
  Write("\xE6\x9D\xB1\xE4\xBA\xAC.txt", "x");  // 東京
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "\xE6\x9D\xB1\xE4\xBA\xAC.txt"}));
  Rename(root_ + "bad\xFF", root_ + "\xF0\x9F\x98\x80");  // 😀
  EXPECT_TRUE(WaitFor({kMonitorRenamed, "bad\xFF", "\xF0\x9F\x98\x80"}));
  // The folder's watch has to give the new name after the change from invalid to valid bytes.
  Write("\xF0\x9F\x98\x80/more.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "\xF0\x9F\x98\x80/more.txt"}));
}

TEST_F(DirMonTest, AMissingFolderIsWatchedOnceItAppears) {
  // Two parent folders are missing too, so the monitor cannot simply watch the folder directly
  // above.
  root_ = dir_.path() + "later/deeper/root/";
  StartMonitor(/*even_if_missing=*/true);
  // Active although nothing can be watched yet; the status below names the root, as an empty name,
  // with the reason.
  EXPECT_TRUE(monitor_->active());
  MonitorStatus status = monitor_->Status();
  EXPECT_EQ(status.watched_folders, 0);
  ASSERT_EQ(status.unwatched.size(), 1u);
  EXPECT_EQ(status.unwatched[0].first, "");
  EXPECT_NE(status.unwatched[0].second.find("does not exist"), std::string::npos);

  // The whole chain and sub are made in one go, so sub may exist before the root is watched; the
  // rescan has to cover it. The retry interval is still five minutes, so the folder has to be
  // noticed without it.
  ASSERT_TRUE(platform::MakeDirs(root_ + "sub/"));
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", ""}));
  Write("sub/a.txt", "x");
  EXPECT_TRUE(WaitFor({kMonitorAdded, "", "sub/a.txt"}));
  status = monitor_->Status();
  EXPECT_EQ(status.watched_folders, 2);
  EXPECT_TRUE(status.unwatched.empty());
}

TEST_F(DirMonTest, AWatchedFolderThatGoesIsWatchedAgainWhenItIsBack) {
  root_ = dir_.path() + "parent/root/";
  ASSERT_TRUE(platform::MakeDirs(root_ + "sub/"));
  const std::string parent = dir_.path() + "parent";
  const std::string away = dir_.path() + "away";
  // go takes the watched folder away and come_back restores it. Each case has to end with root and
  // sub in place, because the same monitor goes on to the next one.
  struct Case {
    const char* how;
    std::function<void()> go;
    std::function<void()> come_back;
  };
  const std::vector<Case> cases = {
      {"deleted, made again", [&] { std::filesystem::remove_all(root_); },
       [&] { ASSERT_TRUE(platform::MakeDirs(root_ + "sub/")); }},
      {"moved away, moved back", [&] { Rename(root_, away); }, [&] { Rename(away, root_); }},
      {"its parent moved away and back", [&] { Rename(parent, away); },
       [&] { Rename(away, parent); }},
      {"replaced by another folder",
       [&] {
         // Both steps happen in go, so come_back has nothing to do; two rescans are expected all
         // the same.
         Rename(root_, away);
         ASSERT_TRUE(platform::MakeDirs(root_ + "sub/"));
       },
       [] {}},
  };
  StartMonitor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    (void)TakeAfterQuiet(100);
    c.go();
    // A rescan of the whole folder when it goes (what was there is gone) and
    // one when it is back.
    EXPECT_TRUE(WaitFor({kMonitorRescan, "", ""}));
    // True for the cases that move the root itself to away. When the parent is moved, sub lies one
    // level deeper, and after a deletion there is no away.
    if (platform::DirExists(away + "/sub/")) {
      // What happens where it went is none of this monitor's business.
      std::ofstream(away + "/sub/elsewhere.txt") << "x";
      Sleep(300);
      std::lock_guard<std::mutex> guard(mutex_);
      // The list is read without being emptied, because the rescans in it are counted below.
      for (const Report& r : reports_)
        if (r.change != kMonitorRescan) ADD_FAILURE() << "reported after it went: " << r;
    }
    c.come_back();
    auto whole_rescans = [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      return std::count(reports_.begin(), reports_.end(), Report{kMonitorRescan, "", ""});
    };
    // Waits up to 3 s for the second rescan, then a little longer, so that a third one would break
    // the exact count.
    for (int i = 0; i < 300 && whole_rescans() < 2; ++i) Sleep(10);
    Sleep(100);
    EXPECT_EQ(whole_rescans(), 2);
    Sleep(100);
    Write("sub/back.txt", "x");
    EXPECT_TRUE(WaitFor({kMonitorAdded, "", "sub/back.txt"}));
    // The root and sub: no watch remains on the folder that went.
    EXPECT_EQ(monitor_->Status().watched_folders, 2);
    ASSERT_TRUE(platform::RemoveFile(root_ + "sub/back.txt"));
    // Removes the folder the replacement case leaves behind; after the other cases there is
    // nothing to delete.
    std::filesystem::remove_all(away);
  }
}

TEST_F(DirMonTest, TheProgramLeavesATenthOfTheWatchesAndTakesThemWhenFreed) {
  // 20 watches for the user: 18 for the program, shared by its monitors.
  const int64_t limit = platform::FolderWatchesHeld() + 20;
  platform::SetFolderWatchLimitForTesting(limit);
  struct Restore {
    // A destructor runs even when an ASSERT leaves the test early, so the limit does not carry
    // over into other tests.
    ~Restore() { platform::SetFolderWatchLimitForTesting(0); }
  } restore;
  const int64_t cap = platform::FolderWatchCap();
  // The tenth left free is rounded up: a limit of 20 leaves 2 and gives 18, a limit of 25 leaves 3
  // and gives 22.
  ASSERT_EQ(cap, limit - (limit + 9) / 10);
  const std::string other = dir_.path() + "other/";
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(platform::MakeDirs(other + "d" + std::to_string(i) + "/"));
    ASSERT_TRUE(platform::MakeDirs(root_ + "d" + std::to_string(i) + "/"));
  }
  TDirMon first(nullptr, nullptr);
  ASSERT_TRUE(first.SetFolder(other));
  ASSERT_TRUE(first.Start());
  for (int i = 0; i < 500 && !first.ready(); ++i) Sleep(10);
  // The folder itself and its twelve subfolders.
  EXPECT_EQ(first.Status().watched_folders, 13);

  retry_ms_ = 300;
  StartMonitor();
  EXPECT_EQ(platform::FolderWatchesHeld(), cap);
  MonitorStatus status = monitor_->Status();
  // With none held before, 18 less the 13 of the first monitor leaves 5, and 8 of this monitor's
  // 13 folders go without.
  EXPECT_EQ(status.watched_folders, 5);
  ASSERT_EQ(status.unwatched.size(), 8u);
  EXPECT_NE(status.unwatched[0].second.find("max_user_watches"), std::string::npos);
  EXPECT_EQ(status.watch_cap, cap);

  // Freed by the other monitor: taken at the next try, and walked.
  first.Stop();
  const std::string last = status.unwatched.back().first;
  // The shortened retry interval lets the next try fall within the wait.
  EXPECT_TRUE(WaitFor({kMonitorRescan, "", last.substr(0, last.size() - 1)}));
  status = monitor_->Status();
  // The 13 freed watches are more than enough for the 8 missing folders: 5 and 8 make 13.
  EXPECT_EQ(status.watched_folders, 13);
  EXPECT_TRUE(status.unwatched.empty());
}

}  // namespace
}  // namespace changes
