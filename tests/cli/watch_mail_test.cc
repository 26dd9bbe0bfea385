// Mail in real time through varudara-cli watch: messages delivered to,
// moved between and deleted from the local mail stores are searchable as they
// now are without an update, and a mail client's plug-in that queues changed
// messages in the plug-in queue and announces them gets them indexed or
// deleted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "changes/plug_queue.h"
#include "collection/mail_store.h"
#include "foundation/conf_test_env.h"
#include "platform/shared_block.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path + ".part", std::ios::binary) << text;
  fs::rename(path + ".part", path);
}

std::string Message(const std::string& word, const std::string& attachment = "") {
  std::string m =
      "From: Quentin Zarkov <qz@example.org>\nTo: Yolanda Brisk <yb@example.org>\n"
      "Subject: Report " +
      word + "\nMessage-ID: <" + word +
      "@example.org>\n"
      "Date: Tue, 15 Dec 2026 08:47:28 +0000\n";
  if (attachment.empty()) return m + "\nThe body of " + word + ".\n";
  return m +
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
         "--b\nContent-Type: text/plain\n\nThe body of " +
         word +
         ".\n"
         "--b\nContent-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment\n\n" +
         attachment + " inside\n--b--\n";
}

std::string Mbox(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "From - Tue Dec 15 08:47:28 2026\n" + Message(w) + "\n";
  return out;
}

class WatchMailTest : public ::testing::Test {
 protected:
  WatchMailTest() : data_(env_.data()), home_(env_.home()) {
    // Broadcasts and the plug-in queue stay inside the test.
    runtime_ = env_.temp().path() + "run/";
    ::mkdir(runtime_.c_str(), 0700);
    env_.env().Set("XDG_RUNTIME_DIR", runtime_.substr(0, runtime_.size() - 1));
  }
  ~WatchMailTest() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  testutil::RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", data_});
    return testutil::RunCli(args);
  }

  void StartWatch() {
    const std::string out = env_.temp().path() + "watch.out";
    pid_ = testutil::StartCli({"--home", data_, "watch"}, out);
    ASSERT_GT(pid_, 0);
    // Ready once the instance answers and its store monitor has read the stores.
    for (int i = 0; i < 400; ++i) {
      const testutil::RunResult r = Cli({"stats"});
      if (r.exit_code == 0 && r.out.find("Mail folders watched") != std::string::npos &&
          r.out.find("Mail folders watched none") == std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "watch did not answer with its mail folders watched";
  }

  // Ids of the mail documents a search finds.
  std::vector<std::string> Ids(std::vector<std::string> args) {
    args.insert(args.begin(), {"search", "--json", "--limit", "0", "--category", "2"});
    const testutil::RunResult r = Cli(args);
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("\"id\":");
      if (at != std::string::npos) ids.push_back(line.substr(at + 5, line.find(',', at) - at - 5));
    }
    return ids;
  }
  // Polls until the search finds `count` documents (at most 20 s).
  bool Eventually(const std::vector<std::string>& args, size_t count) {
    for (int i = 0; i < 400; ++i) {
      if (Ids(args).size() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string EntryId(const std::string& folder, const std::string& unique) {
    return collection::TLocalMailStore(nullptr, home_).EntryId(home_ + folder, unique);
  }

  foundation::ConfEnv env_;
  std::string data_;
  std::string home_;
  std::string runtime_;
  pid_t pid_ = -1;
};

TEST_F(WatchMailTest, StoreChangesAreSearchableWithoutAnUpdate) {
  WriteFile(home_ + "Maildir/cur/1.M1.host:2,S", Message("zqalpha"));
  fs::create_directories(home_ + "Maildir/new");
  fs::create_directories(home_ + "Maildir/tmp");
  fs::create_directories(home_ + "Maildir/.Projects/cur");
  fs::create_directories(home_ + "Maildir/.Projects/new");
  WriteFile(home_ + ".thunderbird/profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
  const std::string box = home_ + ".thunderbird/p/Mail/Local Folders/Inbox";
  WriteFile(box, Mbox({"zqbravo", "zqcharlie"}));
  const testutil::RunResult rebuild = Cli({"rebuild"});
  ASSERT_EQ(rebuild.exit_code, 0) << rebuild.err;
  ASSERT_EQ(Ids({"zqalpha"}).size(), 1u);
  const std::string charlie = Ids({"zqcharlie"}).at(0);
  StartWatch();

  // Delivered: the message and its attachment, each by its own words.
  fs::create_directories(home_ + "Maildir/tmp");
  WriteFile(home_ + "Maildir/tmp/2.M2.host", Message("zqdelta", "zqattached"));
  fs::rename(home_ + "Maildir/tmp/2.M2.host", home_ + "Maildir/new/2.M2.host");
  EXPECT_TRUE(Eventually({"zqdelta"}, 1));
  EXPECT_TRUE(Eventually({"zqattached"}, 1));

  // Read by the client (new/ to cur/ with flags): still one of each.
  fs::rename(home_ + "Maildir/new/2.M2.host", home_ + "Maildir/cur/2.M2.host:2,S");
  // Moved to another folder: found there, once, with its attachment.
  fs::rename(home_ + "Maildir/cur/2.M2.host:2,S", home_ + "Maildir/.Projects/cur/2.M2.host:2,S");
  EXPECT_TRUE(Eventually({"zqdelta", "projects"}, 1));
  EXPECT_EQ(Ids({"zqdelta"}).size(), 1u);
  EXPECT_EQ(Ids({"zqattached"}).size(), 1u);

  // Deleted: gone, attachment and all.
  fs::remove(home_ + "Maildir/cur/1.M1.host:2,S");
  EXPECT_TRUE(Eventually({"zqalpha"}, 0));
  fs::remove(home_ + "Maildir/.Projects/cur/2.M2.host:2,S");
  EXPECT_TRUE(Eventually({"zqdelta"}, 0));
  EXPECT_TRUE(Eventually({"zqattached"}, 0));

  // The mbox loses its first message and gains one: the other keeps its document.
  WriteFile(box, Mbox({"zqcharlie", "zqecho"}));
  EXPECT_TRUE(Eventually({"zqecho"}, 1));
  EXPECT_TRUE(Eventually({"zqbravo"}, 0));
  EXPECT_EQ(Ids({"zqcharlie"}), std::vector<std::string>{charlie});

  const testutil::RunResult stop = Cli({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
}

TEST_F(WatchMailTest, APluginsQueuedMessagesAreIndexedOrDeleted) {
  WriteFile(home_ + "Maildir/cur/1.M1.host:2,S", Message("zqalpha"));
  WriteFile(home_ + "Maildir/cur/2.M2.host:2,S", Message("zqbravo"));
  const testutil::RunResult rebuild = Cli({"rebuild"});
  ASSERT_EQ(rebuild.exit_code, 0) << rebuild.err;
  // Changes the store monitor cannot see: made while nothing watched.
  fs::remove(home_ + "Maildir/cur/1.M1.host:2,S");
  WriteFile(home_ + "Maildir/cur/3.M3.host:2,S", Message("zqcharlie"));
  WriteFile(home_ + "Maildir/cur/4.M4.host:2,S", Message("zqdelta"));
  StartWatch();
  ASSERT_EQ(Ids({"zqalpha"}).size(), 1u);
  ASSERT_TRUE(Ids({"zqcharlie"}).empty());

  // Three messages queued before one announcement, as the plug-in writes them.
  {
    changes::TPlugMsgPut queue;
    ASSERT_TRUE(queue.Open());
    for (const char* unique : {"1.M1.host", "3.M3.host", "4.M4.host"})
      ASSERT_TRUE(queue.Push(changes::PlugMessageText(EntryId("Maildir/", unique), "Inbox", 0)));
  }
  // An announcement from the instance itself is not the plug-in's.
  ASSERT_GE(platform::BroadcastMessage(changes::kPlugMessage, pid_), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Ids({"zqcharlie"}).empty());
  ASSERT_GE(platform::BroadcastMessage(changes::kPlugMessage, ::getpid()), 1);
  EXPECT_TRUE(Eventually({"zqcharlie"}, 1));
  EXPECT_TRUE(Eventually({"zqdelta", "inbox"}, 1));
  EXPECT_TRUE(Eventually({"zqalpha"}, 0));
  EXPECT_EQ(Ids({"zqbravo"}).size(), 1u);
  {
    changes::TPlugMsgGet queue;
    ASSERT_TRUE(queue.Open());
    EXPECT_EQ(queue.Count(), 0);
  }
  // A key that names nothing in the stores changes nothing.
  {
    changes::TPlugMsgPut queue;
    ASSERT_TRUE(queue.Open());
    ASSERT_TRUE(queue.Push(changes::PlugMessageText("0BADC0DE", "Inbox", 3)));
    ASSERT_TRUE(queue.Push("../../etc/passwd"));
  }
  ASSERT_GE(platform::BroadcastMessage(changes::kPlugMessage, ::getpid()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Ids({"zqbravo"}).size(), 1u);
  EXPECT_EQ(Ids({"zqcharlie"}).size(), 1u);

  const testutil::RunResult stop = Cli({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
}

}  // namespace
