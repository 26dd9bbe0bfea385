// The resident engine without a window: varudara-cli watch keeps the index
// current while files are made, changed, renamed and deleted, the other
// commands reach it over its socket, it stops cleanly on request, and being
// killed at any moment loses nothing that the next update cannot restore.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/conf_test_env.h"
#include "platform/index_lock.h"
#include "platform/unix_socket.h"
#include "service/engine_socket.h"
#include "test_util.h"

namespace {

using Names = std::multiset<std::string>;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    docs_ = dir_.path() + "docs/";
    // The mail, contacts and browser sources look at a home of the test's own.
    ::mkdir((dir_.path() + "user").c_str(), 0700);
    env_.Set("HOME", dir_.path() + "user");
    ::mkdir(home_.c_str(), 0700);
    ::mkdir(docs_.c_str(), 0700);
    dir_.Write("docs/first.txt", "firstword of the corpus\n");
    dir_.Write("docs/sub/second.txt", "secondword lives below\n");
    ASSERT_EQ(Cli({"folders", "add", docs_}).exit_code, 0);
    const testutil::RunResult r = Cli({"rebuild"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  testutil::RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", home_});
    return testutil::RunCli(args);
  }

  void StartWatch() {
    const std::string out = dir_.path() + "watch.out";
    pid_ = testutil::StartCli({"--home", home_, "watch"}, out);
    ASSERT_GT(pid_, 0);
    // Ready once the instance answers for the index.
    for (int i = 0; i < 300; ++i) {
      const testutil::RunResult r = Cli({"stats"});
      if (r.exit_code == 0 && r.out.find("Folders watched") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "watch did not answer";
  }

  // Waits for the process to end; its exit status, -1 when it did not end.
  int WaitWatch(int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  Names Found(const std::string& word) {
    const testutil::RunResult r = Cli({"search", "--limit", "0", "--json", word});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.err;
    Names names;
    size_t at = 0;
    while ((at = r.out.find("\"name\":\"", at)) != std::string::npos) {
      at += 8;
      const std::string name = r.out.substr(at, r.out.find('"', at) - at);
      names.insert(name.substr(docs_.size()));
    }
    return names;
  }

  // Polls until `word` finds exactly `expected` (at most 10 s).
  bool Eventually(const std::string& word, const Names& expected) {
    for (int i = 0; i < 200; ++i) {
      if (Found(word) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void WriteDoc(const std::string& rel, const std::string& text) {
    const std::string path = docs_ + rel;
    std::ofstream(path + ".part", std::ios::binary) << text;
    ASSERT_EQ(std::rename((path + ".part").c_str(), path.c_str()), 0);
  }

  testutil::TempDir dir_;
  foundation::ScopedEnv env_;
  std::string home_;
  std::string docs_;
  pid_t pid_ = -1;
};

TEST_F(WatchTest, ChangesAreSearchableWhileItRunsAndSurviveAStop) {
  StartWatch();
  // One process holds the index.
  EXPECT_EQ(Cli({"watch"}).exit_code, 4);
  WriteDoc("new.txt", "liveword appears\n");
  EXPECT_TRUE(Eventually("liveword", {"new.txt"}));

  for (int i = 0; i < 5; ++i) WriteDoc("new.txt", "editword" + std::to_string(i) + "\n");
  EXPECT_TRUE(Eventually("editword4", {"new.txt"}));
  EXPECT_TRUE(Found("liveword").empty());

  ASSERT_EQ(std::rename((docs_ + "first.txt").c_str(), (docs_ + "renamed.txt").c_str()), 0);
  EXPECT_TRUE(Eventually("firstword", {"renamed.txt"}));

  ASSERT_EQ(std::rename((docs_ + "sub").c_str(), (docs_ + "moved").c_str()), 0);
  EXPECT_TRUE(Eventually("secondword", {"moved/second.txt"}));

  ::mkdir((docs_ + "fresh").c_str(), 0700);
  WriteDoc("fresh/inner.txt", "innerword\n");
  EXPECT_TRUE(Eventually("innerword", {"fresh/inner.txt"}));

  ASSERT_EQ(::unlink((docs_ + "renamed.txt").c_str()), 0);
  EXPECT_TRUE(Eventually("firstword", {}));

  // Moved out of the tree: gone from the index with everything below it.
  ASSERT_EQ(std::rename((docs_ + "moved").c_str(), (dir_.path() + "away").c_str()), 0);
  EXPECT_TRUE(Eventually("secondword", {}));

  // The instance carries out an update, and reports its live state.
  const testutil::RunResult update = Cli({"update"});
  EXPECT_EQ(update.exit_code, 0) << update.err;
  const testutil::RunResult stats = Cli({"stats"});
  EXPECT_NE(stats.out.find("Folders not watched"), std::string::npos) << stats.out;

  const testutil::RunResult stop = Cli({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(WaitWatch(), 0);
  // Searches without the instance see the saved changes too.
  EXPECT_EQ(Found("editword4"), Names{"new.txt"});
  EXPECT_TRUE(Found("firstword").empty());

  // The next start takes the saved changes back; nothing is doubled.
  StartWatch();
  EXPECT_EQ(Found("editword4"), Names{"new.txt"});
  EXPECT_EQ(Found("innerword"), Names{"fresh/inner.txt"});
  EXPECT_TRUE(Found("firstword").empty());
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(WaitWatch(), 0);
  const testutil::RunResult again = Cli({"stop"});
  EXPECT_EQ(again.exit_code, 1);
}

TEST_F(WatchTest, NamesOfAnyScriptOrNotUtf8AreFollowedLive) {
  StartWatch();
  // A folder whose name is not UTF-8, holding "café.txt": shown with U+FFFD.
  ASSERT_EQ(::mkdir((docs_ + "bad\xFF").c_str(), 0700), 0);
  WriteDoc("bad\xFF/caf\xC3\xA9.txt", "livename here\n");
  EXPECT_TRUE(Eventually("livename", {"bad\xEF\xBF\xBD/caf\xC3\xA9.txt"}));
  // Renamed to "東京": the file follows its folder.
  ASSERT_EQ(std::rename((docs_ + "bad\xFF").c_str(), (docs_ + "\xE6\x9D\xB1\xE4\xBA\xAC").c_str()),
            0);
  EXPECT_TRUE(Eventually("livename", {"\xE6\x9D\xB1\xE4\xBA\xAC/caf\xC3\xA9.txt"}));
  WriteDoc("\xF0\x9F\x98\x80 party.txt", "emojiword\n");
  EXPECT_TRUE(Eventually("emojiword", {"\xF0\x9F\x98\x80 party.txt"}));
}

TEST_F(WatchTest, AnIndexedFolderMissingAtStartIsWatchedOnceItIsBack) {
  const std::string away = dir_.path() + "unplugged";
  ASSERT_EQ(std::rename(docs_.c_str(), away.c_str()), 0);
  StartWatch();
  const testutil::RunResult stats = Cli({"stats"});
  EXPECT_NE(stats.out.find(docs_ + " (does not exist; watched when it appears)"), std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find("1 folder (each with its subfolders)"), std::string::npos) << stats.out;

  ASSERT_EQ(std::rename(away.c_str(), docs_.c_str()), 0);
  WriteDoc("sub/back.txt", "backword after the return\n");
  EXPECT_TRUE(Eventually("backword", {"sub/back.txt"}));
  EXPECT_EQ(Found("secondword"), Names{"sub/second.txt"});
  const testutil::RunResult after = Cli({"stats"});
  EXPECT_NE(after.out.find("Folders not watched none"), std::string::npos) << after.out;
  EXPECT_EQ(Cli({"stop"}).exit_code, 0);
  EXPECT_EQ(WaitWatch(), 0);
}

TEST_F(WatchTest, AKillAtAnyMomentLosesNothing) {
  std::mt19937 random(7);
  std::set<std::string> present = {"first.txt", "sub/second.txt"};
  std::set<std::string> removed;
  int serial = 0;
  for (int round = 0; round < 3; ++round) {
    StartWatch();
    // Changes, with the kill landing somewhere among them.
    const int changes = 20 + static_cast<int>(random() % 20);
    const int kill_at = static_cast<int>(random() % changes);
    for (int i = 0; i < changes; ++i) {
      if (i == kill_at) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        ::kill(pid_, SIGKILL);
        EXPECT_EQ(WaitWatch(), 128 + SIGKILL);
      }
      if (random() % 4 == 0 && present.size() > 2) {
        auto it = std::next(present.begin(), static_cast<long>(random() % present.size()));
        if (*it == "first.txt" || *it == "sub/second.txt") continue;
        ASSERT_EQ(::unlink((docs_ + *it).c_str()), 0);
        removed.insert(*it);
        present.erase(it);
      } else {
        const std::string name = "k" + std::to_string(serial++) + ".txt";
        WriteDoc(name, "unique" + std::to_string(serial) + "\n");
        present.insert(name);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    }
    // Without the instance: an update restores what memory held.
    const testutil::RunResult r = Cli({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int n = 1; n <= serial; ++n) {
      const std::string name = "k" + std::to_string(n - 1) + ".txt";
      const Names found = Found("unique" + std::to_string(n));
      if (present.count(name) != 0) {
        EXPECT_EQ(found, Names{name}) << "round " << round;
      } else {
        EXPECT_TRUE(found.empty()) << name << " round " << round;
      }
    }
    EXPECT_EQ(Found("firstword"), Names{"first.txt"});
  }
}

TEST_F(WatchTest, ChangesBeforeAKillOrWhileStoppedAreFoundAfterARestartAlone) {
  StartWatch();
  for (int i = 0; i < 10; ++i)
    WriteDoc("q" + std::to_string(i) + ".txt", "queued" + std::to_string(i) + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pid_, SIGKILL);
  EXPECT_EQ(WaitWatch(), 128 + SIGKILL);
  // While no instance runs.
  WriteDoc("offline.txt", "offlineword\n");
  ASSERT_EQ(::unlink((docs_ + "first.txt").c_str()), 0);

  StartWatch();
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(Eventually("queued" + std::to_string(i), {"q" + std::to_string(i) + ".txt"}));
  }
  EXPECT_TRUE(Eventually("offlineword", {"offline.txt"}));
  EXPECT_TRUE(Eventually("firstword", {}));
}

TEST_F(WatchTest, StopWinsOverSteadyFileActivityAndLosesNothing) {
  StartWatch();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // About a thousand changes a second, over a few hundred files.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      WriteDoc("busy" + std::to_string(i % 300) + ".txt", "busyword" + std::to_string(i) + "\n");
      written.store(i + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const testutil::RunResult r = Cli({"stop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(WaitWatch(60), 0);
  stop.store(true);
  writer.join();
  const int last = written.load() - 1;
  StartWatch();
  EXPECT_TRUE(Eventually("busyword" + std::to_string(last),
                         {"busy" + std::to_string(last % 300) + ".txt"}));
}

TEST_F(WatchTest, AFolderAddedWhileItRunsIsIndexedAndFollowed) {
  StartWatch();
  const std::string more = dir_.path() + "more/";
  ::mkdir(more.c_str(), 0700);
  dir_.Write("more/old.txt", "moreword was there before\n");
  const testutil::RunResult add = Cli({"folders", "add", more});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  auto found = [&](const std::string& word) {
    return Cli({"search", "--limit", "0", "--json", word}).out;
  };
  bool indexed = false;
  for (int i = 0; i < 400 && !indexed; ++i) {
    indexed = found("moreword").find(more + "old.txt") != std::string::npos;
    if (!indexed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(indexed);
  // The first folder stays indexed, and the new one is watched.
  EXPECT_EQ(Found("secondword"), Names{"sub/second.txt"});
  dir_.Write("more/later.txt", "laterword came after\n");
  bool followed = false;
  for (int i = 0; i < 400 && !followed; ++i) {
    followed = found("laterword").find(more + "later.txt") != std::string::npos;
    if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(followed);
}

// Polls (at most 30 s) until `condition` holds; whether it did.
template <typename Condition>
bool PollFor(Condition condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(WatchTest, CommandsWaitForAnInstanceThatIsStarting) {
  // The instance holds the index for a while before it answers, as one that
  // opens a large index or watches many folders does.
  env_.Set("VARUDARA_START_PAUSE_MS", "3000");
  pid_ = testutil::StartCli({"--home", home_, "watch"}, dir_.path() + "watch.out");
  ASSERT_GT(pid_, 0);
  const std::string socket = service::EngineSocketPath(home_ + "INDX/");
  ASSERT_TRUE(PollFor([&] { return platform::IsSocketFile(socket); }));

  testutil::RunResult search;
  std::thread searcher([&] { search = Cli({"search", "--json", "secondword"}); });
  const testutil::RunResult update = Cli({"update"});
  searcher.join();
  EXPECT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(update.err.find("varudara-cli update: the running instance is starting; waiting"),
            std::string::npos)
      << update.err;
  EXPECT_EQ(search.exit_code, 0) << search.err;
  EXPECT_NE(search.out.find("second.txt"), std::string::npos) << search.out;
  // Both were carried out by the instance, which is running now.
  EXPECT_EQ(Cli({"watch"}).exit_code, 4);
  const testutil::RunResult stop = Cli({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(WaitWatch(), 0);
}

TEST_F(WatchTest, StopReturnsOnceTheIndexIsReleased) {
  for (int round = 0; round < 2; ++round) {
    StartWatch();
    // Changes for the instance to save while it stops.
    for (int i = 0; i < 20; ++i)
      WriteDoc("s" + std::to_string(round) + "_" + std::to_string(i) + ".txt",
               "stopword" + std::to_string(round) + "\n");
    EXPECT_TRUE(Eventually("stopword" + std::to_string(round), [&] {
      Names names;
      for (int i = 0; i < 20; ++i)
        names.insert("s" + std::to_string(round) + "_" + std::to_string(i) + ".txt");
      return names;
    }()));
    const testutil::RunResult stop = Cli({"stop"});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    {
      platform::ExclusiveFileLock lock;
      EXPECT_TRUE(lock.TryAcquire(home_ + "INDX/lock")) << "round " << round;
    }
    const testutil::RunResult update = Cli({"update"});
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(WaitWatch(), 0);
  }
  EXPECT_EQ(Found("stopword1").size(), 20u);
}

TEST_F(WatchTest, CtrlCStopsARunTheInstanceCarriesOut) {
  // Enough text for the rebuild to take a while even in an optimised build
  // (about 24 MB: a Ctrl-C must land before it ends).
  std::string filler;
  for (int w = 0; filler.size() < 8000; ++w) filler += "filler" + std::to_string(w) + " ";
  for (int i = 0; i < 3000; ++i)
    dir_.Write("docs/bulk/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
               "bulkword number" + std::to_string(i) + " with some more words in the text\n" +
                   filler + "\n");
  StartWatch();
  // The instance first takes in the new files itself; the rebuild asked for
  // after that starts at once, so the signal below reaches it under way.
  bool taken_in = false;
  for (int i = 0; i < 600 && !taken_in; ++i) {
    taken_in = Found("bulkword").size() == 3000;
    if (!taken_in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(taken_in) << "the instance did not index the new files";
  const std::string out = dir_.path() + "rebuild.out";
  const int rebuild = testutil::StartCli({"--home", home_, "rebuild"}, out);
  ASSERT_GT(rebuild, 0);
  // The rebuild has begun once its new set of files is there.
  const std::string index = home_ + "INDX/";
  auto staging = [&] {
    DIR* d = ::opendir(index.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d))
      found = found || std::string(e->d_name).rfind("1.new", 0) == 0;
    ::closedir(d);
    return found;
  };
  const bool began = PollFor(staging);
  EXPECT_TRUE(began);
  ::kill(rebuild, SIGINT);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = ::waitpid(rebuild, &status, WNOHANG) == rebuild;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    ::kill(rebuild, SIGKILL);
    ::waitpid(rebuild, &status, 0);
  }
  ASSERT_TRUE(ended) << "the forwarded rebuild did not end after Ctrl-C";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string messages = ReadText(out);
  EXPECT_NE(messages.find("stopping the running instance's rebuild"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("the run was interrupted"), std::string::npos) << messages;
  // The instance goes on with the index as it was: the new set is dropped.
  // (The bulk files themselves may be found: the instance looks through the
  // indexed folders for what changed before it started.)
  EXPECT_EQ(Found("secondword"), Names{"sub/second.txt"});
  EXPECT_FALSE(staging());
  const testutil::RunResult stop = Cli({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(WaitWatch(), 0);
}

}  // namespace
