// The spider on a reading thread ahead of the indexer: the same items in the
// same order, stops and pauses that reach the reading thread, and files that
// vanish on the way.

#include "collection/spider_read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/categories.h"
#include "spider_test_util.h"
#include "test_util.h"

namespace collection {
namespace {

namespace fs = std::filesystem;
using namespace foundation;  // NOLINT: the group and format names

// An indexing thread that may be called from the reading thread.
class SharedThread : public SpiderThread {
 public:
  bool PauseAndCheckStop() override {
    ++pause_checks;
    return stop.load();
  }
  bool MustStop() override { return stop.load(); }
  void SpiderLog(std::string_view) override {}
  void ShowStatusPath(std::string_view) override {}
  std::atomic<bool> stop{false};
  std::atomic<int> pause_checks{0};
};

class MailSource : public SpiderSource {
 public:
  bool Start(SpiderThread*, TSpiderFile* item) override {
    next_ = 0;
    return Next(nullptr, item);
  }
  bool Next(SpiderThread*, TSpiderFile* item) override {
    if (next_ >= 3) return false;
    item->Group = kGroupMail;
    item->ItemId = "mail" + std::to_string(next_++);
    return true;
  }
  void ReadText(SpiderThread*, TSpiderFile* item) override {
    item->Body = "text of " + item->ItemId;
    item->BodyRead = 1;
  }
  void Close() override {}

 private:
  int next_ = 0;
};

class ReadAheadTest : public ::testing::Test {
 protected:
  ReadAheadTest() : root_(dir_.path() + "root/") { fs::create_directories(root_); }

  std::unique_ptr<foundation::TINDXCONF> Conf() {
    return MakeConf({{kGroupDocuments, kFormatPlainText},
                     {kGroupDocuments, kFormatHtml},
                     {kGroupMail, kFormatMailStore}},
                    {root_});
  }

  struct Seen {
    std::string key;
    std::string body;
    uint8_t body_read;
    std::vector<int32_t> folder_terms;
    bool operator==(const Seen&) const = default;
  };

  // Every item of a run, as the indexer would get it.
  std::vector<Seen> Collect(size_t items, size_t bytes) {
    const auto conf = Conf();
    SpiderSources sources;
    sources.mail = std::make_unique<MailSource>();
    TINDXSPIDER spider(conf.get(), {}, nullptr, std::move(sources));
    TSpiderReadAhead ahead(&spider, {items, bytes}, {});
    ahead.Start(&thread_, true);
    std::vector<Seen> out;
    TSpiderFile item;
    while (ahead.Next(&item)) {
      EXPECT_EQ(item.TextRead, 1);
      EXPECT_EQ(item.SourceCopied, 1);
      EXPECT_EQ(item.Source, nullptr);
      out.push_back({item.ItemId.empty() ? item.FileName : item.ItemId, item.Body, item.BodyRead,
                     item.FolderTerms});
    }
    ahead.Stop();
    spider.Spider_Finish();
    return out;
  }

  testutil::TempDir dir_;
  std::string root_;
  SharedThread thread_;
};

TEST_F(ReadAheadTest, ItemsComeInTheSpidersOrderWithTheirTextsAndFolders) {
  for (int i = 0; i < 30; ++i) {
    dir_.Write("root/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
               "word" + std::to_string(i));
  }
  dir_.Write("root/page.html", "<p>markup</p>");
  const std::vector<Seen> one_thread = Collect(0, 0);
  ASSERT_EQ(one_thread.size(), 34u);
  EXPECT_EQ(one_thread.back().key, "mail2");
  EXPECT_EQ(one_thread.back().body, "text of mail2");
  std::set<std::vector<int32_t>> folders;
  for (const Seen& s : one_thread) folders.insert(s.folder_terms);
  EXPECT_GE(folders.size(), 5u);  // the root, four folders, none for mail
  for (const auto& [items, bytes] :
       std::vector<std::pair<size_t, size_t>>{{16, 8 << 20}, {1, 1}, {3, 10}}) {
    EXPECT_EQ(Collect(items, bytes), one_thread) << items << " items, " << bytes << " bytes";
  }
}

TEST_F(ReadAheadTest, ItemsArePreparedOnTheReadingThreadWhileOthersWait) {
  for (int i = 0; i < 12; ++i) dir_.Write("root/f" + std::to_string(i) + ".txt", "word");
  const auto conf = Conf();
  TINDXSPIDER spider(conf.get(), {}, nullptr, {});
  std::atomic<int> preparations{0};
  std::thread::id prepared_on;
  TSpiderReadAhead ahead(
      &spider, {8, 8 << 20},
      [&](const TSpiderFile&) { return true; },
      [&](TSpiderFile* item) {
        prepared_on = std::this_thread::get_id();
        item->Body += " prepared";
        item->PreparedLength = static_cast<uint32_t>(item->Body.size());
        ++preparations;
      });
  ahead.Start(&thread_, true);
  // The indexer takes nothing until the reading thread has prepared the
  // third to eighth items (the limit is 8 items).
  for (int spins = 0; preparations.load() < 6 && spins < 30000; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(preparations.load(), 6);
  std::vector<bool> prepared;
  TSpiderFile item;
  while (ahead.Next(&item)) {
    prepared.push_back(item.PreparedLength != 0);
    EXPECT_EQ(item.PreparedLength != 0, item.Body == "word prepared") << item.FileName;
    if (item.PreparedLength != 0) {
      EXPECT_EQ(item.PreparedLength, item.Body.size());
    }
  }
  ahead.Stop();
  spider.Spider_Finish();
  ASSERT_EQ(prepared.size(), 12u);
  // The first two went out with fewer than a quarter of the limit waiting;
  // the third to eighth were read while two or more waited.
  EXPECT_FALSE(prepared[0]);
  EXPECT_FALSE(prepared[1]);
  for (size_t k = 2; k < 8; ++k) EXPECT_TRUE(prepared[k]) << k;
  EXPECT_NE(prepared_on, std::this_thread::get_id());
}

TEST_F(ReadAheadTest, AStopEndsTheReadingThreadWhereverItIs) {
  for (int i = 0; i < 200; ++i) dir_.Write("root/f" + std::to_string(i) + ".txt", "word");
  const auto conf = Conf();
  TINDXSPIDER spider(conf.get(), {}, nullptr);
  // The reading thread waits on a full queue: Stop drops what waits.
  {
    TSpiderReadAhead ahead(&spider, {2, 1 << 20}, {});
    ahead.Start(&thread_, true);
    TSpiderFile item;
    ASSERT_TRUE(ahead.Next(&item));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ahead.Stop();
    EXPECT_FALSE(ahead.Next(&item));
    spider.Spider_Finish();
  }
  // The indexing thread is told to stop: the walk ends within the items
  // already read ahead.
  {
    TSpiderReadAhead ahead(&spider, {4, 1 << 20}, {});
    ahead.Start(&thread_, true);
    TSpiderFile item;
    ASSERT_TRUE(ahead.Next(&item));
    thread_.stop = true;
    int more = 0;
    while (ahead.Next(&item)) ++more;
    EXPECT_LE(more, 5);
    ahead.Stop();
    spider.Spider_Finish();
  }
}

TEST_F(ReadAheadTest, ConversionsWaitWhileTheIndexerPauses) {
  // Long enough that the HTML reader asks the thread between pieces.
  dir_.Write("root/big.html", "<p>" + std::string(1 << 20, 'a') + " tail</p>");
  const auto conf = Conf();
  TINDXSPIDER spider(conf.get(), {}, nullptr);
  TSpiderReadAhead ahead(&spider, {4, 1 << 20}, {});
  {
    std::unique_lock<std::mutex> paused = ahead.HoldPauses();
    ahead.Start(&thread_, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(thread_.pause_checks.load(), 0);
  }
  TSpiderFile item;
  ASSERT_TRUE(ahead.Next(&item));
  EXPECT_GT(thread_.pause_checks.load(), 0);
  EXPECT_NE(item.Body.find("tail"), std::string::npos);
  ahead.Stop();
  spider.Spider_Finish();
}

TEST_F(ReadAheadTest, AFileThatVanishesOnTheWayIsNotRead) {
  const std::string gone = dir_.Write("root/gone.txt", "goneword");
  const std::string later = dir_.Write("root/later.txt", "laterword");
  const auto conf = Conf();
  TINDXSPIDER spider(conf.get(), {}, nullptr);
  // gone.txt is deleted after it was found and before it is read; later.txt
  // is left unread (as an unchanged document of an update) and is read late,
  // by name, once it is needed after all.
  TSpiderReadAhead ahead(&spider, {4, 1 << 20}, [&](const TSpiderFile& item) {
    if (item.FileName == gone) {
      fs::remove(gone);
      return true;
    }
    return false;
  });
  ahead.Start(&thread_, true);
  std::set<std::string> names;
  TSpiderFile item;
  while (ahead.Next(&item)) {
    names.insert(item.FileName);
    if (item.FileName == gone) {
      EXPECT_EQ(item.TextRead, 1);
      EXPECT_EQ(item.BodyRead, 0);  // the engine skips it, as when it vanishes before reading
    } else {
      EXPECT_EQ(item.TextRead, 0);
      ahead.ReadLate(&item);
      EXPECT_EQ(item.BodyRead, 1);
      EXPECT_EQ(item.Body.substr(0, 9), "laterword");
      // Once gone, a late read fails the same way.
      fs::remove(later);
      ahead.ReadLate(&item);
      EXPECT_EQ(item.BodyRead, 0);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{gone, later}));
  ahead.Stop();
  spider.Spider_Finish();
}

}  // namespace
}  // namespace collection
