// The store monitor of the local mail stores reports every message that came,
// went or moved, by the same entry id the mail stage indexes it under, and
// stays quiet for changes that leave the message as it is (read flags,
// new/ to cur/). An mbox is compared with what it held before, so deleting
// its first message reports that message alone.

#include "collection/mail_store_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "changes/plug_queue.h"
#include "collection/mail_store.h"
#include "foundation/conf_test_env.h"

namespace collection {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Message(const std::string& word, const std::string& extra = "") {
  return "From: Quentin Zarkov <qz@example.org>\nTo: Yolanda Brisk <yb@example.org>\n"
         "Subject: Report " +
         word + "\nMessage-ID: <" + word + "@example.org>\n" + extra + "\nThe body of " + word +
         ".\n";
}

std::string Mbox(const std::vector<std::string>& words, const std::string& extra = "") {
  std::string out;
  for (const std::string& w : words)
    out += "From - Tue Dec 15 08:47:28 2026\n" + Message(w, extra) + "\n";
  return out;
}

class MailStoreMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = env_.home();
    WriteFile(home_ + "Maildir/cur/1.M1.host:2,S", Message("zqalpha"));
    fs::create_directories(home_ + "Maildir/new");
    fs::create_directories(home_ + "Maildir/tmp");
    fs::create_directories(home_ + "Maildir/.Work/cur");
    fs::create_directories(home_ + "Maildir/.Work/new");
    WriteFile(home_ + ".thunderbird/profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
    box_ = home_ + ".thunderbird/p/Mail/Local Folders/Inbox";
    WriteFile(box_, Mbox({"zqbravo", "zqcharlie", "zqdelta"}));
    WriteFile(box_ + ".msf", "// a summary the monitor leaves alone\n");
  }
  void TearDown() override {
    if (monitor_) monitor_->Stop();
  }

  void Start() {
    monitor_ = std::make_unique<MailStoreMonitor>(nullptr, home_, [this](std::string_view key) {
      std::lock_guard<std::mutex> guard(mutex_);
      keys_.emplace_back(key);
      cv_.notify_all();
    });
    ASSERT_TRUE(monitor_->Start());
    ASSERT_TRUE(monitor_->WaitReady(10000));
    EXPECT_EQ(monitor_->folder_count(), 3u);  // Maildir, Maildir/Work, Inbox
  }

  // The keys reported until `count` have come (or 10 s passed), as entry ids.
  std::multiset<std::string> Take(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return keys_.size() >= count; });
    std::multiset<std::string> ids;
    for (const std::string& key : keys_) {
      const size_t sep = key.find(changes::kPlugSeparator);
      ids.insert(key.substr(0, sep));
      // The number tells the engine how many attachment items go with it.
      EXPECT_NE(key.find(std::string(changes::kPlugSeparator) + std::to_string(kMailChangeParts)),
                std::string::npos);
    }
    keys_.clear();
    return ids;
  }

  // The entry ids the mail stage gives the messages now, by subject word.
  std::map<std::string, std::string> IndexedIds() {
    TLocalMailStore store(nullptr, home_);
    std::map<std::string, std::string> ids;
    if (!store.LogOn()) return ids;
    MailStoreMessage m;
    while (store.NextMessage(&m)) ids[m.header.subject.substr(7)] = m.entry_id;
    return ids;
  }
  std::string MaildirId(const std::string& folder, const std::string& unique) {
    return TLocalMailStore(nullptr, home_).EntryId(home_ + folder, unique);
  }

  foundation::ConfEnv env_;
  std::string home_;
  std::string box_;
  std::unique_ptr<MailStoreMonitor> monitor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> keys_;
};

TEST_F(MailStoreMonitorTest, MaildirMessagesThatComeMoveAndGoAreReportedOnce) {
  Start();
  // Delivery: written to tmp/, then moved to new/.
  WriteFile(home_ + "Maildir/tmp/2.M2.host", Message("zqecho"));
  fs::rename(home_ + "Maildir/tmp/2.M2.host", home_ + "Maildir/new/2.M2.host");
  EXPECT_EQ(Take(1), std::multiset<std::string>{MaildirId("Maildir/", "2.M2.host")});
  EXPECT_EQ(IndexedIds().at("zqecho"), MaildirId("Maildir/", "2.M2.host"));

  // Read: new/ to cur/ with flags, then a flag more: the same message. The
  // deletion after it shows that nothing was reported before it.
  fs::rename(home_ + "Maildir/new/2.M2.host", home_ + "Maildir/cur/2.M2.host:2,S");
  fs::rename(home_ + "Maildir/cur/2.M2.host:2,S", home_ + "Maildir/cur/2.M2.host:2,RS");
  fs::remove(home_ + "Maildir/cur/2.M2.host:2,RS");
  EXPECT_EQ(Take(1), std::multiset<std::string>{MaildirId("Maildir/", "2.M2.host")});

  // Moved to another folder: gone from the first, new in the second.
  const std::string old_id = IndexedIds().at("zqalpha");
  fs::rename(home_ + "Maildir/cur/1.M1.host:2,S", home_ + "Maildir/.Work/cur/1.M1.host:2,S");
  const std::string new_id = IndexedIds().at("zqalpha");
  EXPECT_NE(old_id, new_id);
  EXPECT_EQ(Take(2), (std::multiset<std::string>{old_id, new_id}));
}

// A folder made by the mail client while the monitor runs, with a message
// already in it, then a message moved into it.
TEST_F(MailStoreMonitorTest, NewMaildirFoldersAreWatchedWhenTheyAppear) {
  Start();
  for (const char* sub : {"Maildir/.Archive/cur", "Maildir/.Archive/new", "Maildir/.Archive/tmp"})
    fs::create_directories(home_ + sub);
  WriteFile(home_ + "Maildir/.Archive/cur/3.M3.host:2,S", Message("zqfoxtrot"));
  EXPECT_EQ(Take(1), std::multiset<std::string>{MaildirId("Maildir/.Archive/", "3.M3.host")});
  EXPECT_EQ(monitor_->folder_count(), 4u);

  const std::string old_id = IndexedIds().at("zqalpha");
  fs::rename(home_ + "Maildir/cur/1.M1.host:2,S", home_ + "Maildir/.Archive/cur/1.M1.host:2,S");
  EXPECT_EQ(Take(2), (std::multiset<std::string>{old_id, IndexedIds().at("zqalpha")}));
}

TEST_F(MailStoreMonitorTest, AnMboxReportsOnlyTheMessagesThatCameOrWent) {
  Start();
  const std::map<std::string, std::string> before = IndexedIds();
  ASSERT_EQ(before.size(), 4u);

  // New mail is appended.
  {
    std::ofstream out(box_, std::ios::binary | std::ios::app);
    out << Mbox({"zqfoxtrot"});
  }
  const std::string foxtrot = IndexedIds().at("zqfoxtrot");
  EXPECT_EQ(Take(1), std::multiset<std::string>{foxtrot});

  // The first message is deleted and the folder compacted into a new file:
  // the others keep their ids and are not reported.
  WriteFile(box_ + ".tmp", Mbox({"zqcharlie", "zqdelta", "zqfoxtrot"}));
  fs::rename(box_ + ".tmp", box_);
  EXPECT_EQ(Take(1), std::multiset<std::string>{before.at("zqbravo")});
  EXPECT_EQ(IndexedIds().at("zqcharlie"), before.at("zqcharlie"));

  // Deleted but not yet compacted: marked expunged in place.
  {
    std::string text = Mbox({"zqcharlie"}, "X-Mozilla-Status: 0009\n") +
                       Mbox({"zqdelta", "zqfoxtrot"}, "X-Mozilla-Status: 0001\n");
    WriteFile(box_, text);
  }
  EXPECT_EQ(Take(1), std::multiset<std::string>{before.at("zqcharlie")});
  EXPECT_EQ(IndexedIds().count("zqcharlie"), 0u);

  // The folder itself is removed: its messages go.
  fs::remove(box_);
  EXPECT_EQ(Take(2), (std::multiset<std::string>{before.at("zqdelta"), foxtrot}));
}

// Thunderbird rewrites a message's status in place when it is read or
// deleted, and appends new mail: only the header blocks and the new end of
// the file are read, never the whole folder again.
TEST_F(MailStoreMonitorTest, AnMboxChangedInPlaceOrAtItsEndIsNotReadThrough) {
  const std::string text = Mbox({"zqbravo", "zqcharlie", "zqdelta"}, "X-Mozilla-Status: 0000\n");
  WriteFile(box_, text);
  Start();
  const std::map<std::string, std::string> before = IndexedIds();
  ASSERT_EQ(monitor_->mbox_messages_read(), 3u);
  auto set_status = [&](size_t nth, const char* status) {
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i) at = text.find("X-Mozilla-Status: ", at + 1);
    std::fstream io(box_, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at + 18));
    io << status;
  };

  // Marked read: nothing to report. A Maildir delivery after it shows that
  // the change was handled and nothing came of it.
  set_status(1, "0001");
  WriteFile(home_ + "Maildir/new/5.M5.host", Message("zqgolf"));
  EXPECT_EQ(Take(1), std::multiset<std::string>{MaildirId("Maildir/", "5.M5.host")});
  EXPECT_EQ(monitor_->mbox_messages_read(), 3u);
  EXPECT_GE(monitor_->mbox_headers_refreshed(), 3u);

  // Deleted in place and new mail appended: one goes, one comes, and only
  // the new message is read through.
  set_status(0, "0008");
  {
    std::ofstream out(box_, std::ios::binary | std::ios::app);
    out << Mbox({"zqfoxtrot"}, "X-Mozilla-Status: 0000\n");
  }
  const std::string foxtrot = IndexedIds().at("zqfoxtrot");
  EXPECT_EQ(Take(2), (std::multiset<std::string>{before.at("zqbravo"), foxtrot}));
  EXPECT_EQ(monitor_->mbox_messages_read(), 4u);
  EXPECT_EQ(IndexedIds().at("zqdelta"), before.at("zqdelta"));
}

TEST(MailStoreMonitorNoStore, DoesNotStartWithoutAStore) {
  foundation::ConfEnv env;
  MailStoreMonitor monitor(nullptr, env.home(), [](std::string_view) {});
  EXPECT_FALSE(monitor.Start());
}

}  // namespace
}  // namespace collection
