#include "collection/spider.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/categories.h"
#include "foundation/conf_test_env.h"
#include "language/criteria_kinds.h"
#include "spider_test_util.h"
#include "test_util.h"

namespace collection {
namespace {

namespace fs = std::filesystem;
using namespace foundation;  // NOLINT: the group and format names

// A source that yields `count` items named after it and records its calls.
class CountingSource : public SpiderSource {
 public:
  CountingSource(std::string name, int group, int count, std::vector<std::string>* calls)
      : name_(std::move(name)), group_(group), count_(count), calls_(calls) {}
  bool Start(SpiderThread*, TSpiderFile* item) override {
    calls_->push_back(name_ + ".start");
    next_ = 0;
    return Fill(item);
  }
  bool Next(SpiderThread*, TSpiderFile* item) override { return Fill(item); }
  void ReadText(SpiderThread*, TSpiderFile* item) override {
    item->Body = name_ + " body";
    item->Size += static_cast<int32_t>(item->Body.size());
    item->BodyRead = 1;
  }
  void Close() override { calls_->push_back(name_ + ".close"); }

 private:
  bool Fill(TSpiderFile* item) {
    if (next_ >= count_) return false;
    item->Group = static_cast<uint8_t>(group_);
    item->ItemId = name_ + std::to_string(next_++);
    return true;
  }
  std::string name_;
  int group_;
  int count_;
  int next_ = 0;
  std::vector<std::string>* calls_;
};

struct Collected {
  std::string key;  // file path below the base, or the item id
  int stage = 0;
  uint8_t body_read = 0;
  std::string body;
  std::string url;
};

std::vector<Collected> RunAll(TINDXSPIDER* spider, RecordingThread* thread,
                              const std::string& base) {
  std::vector<Collected> out;
  TSpiderFile item;
  bool more = spider->Spider_Start(thread, &item);
  while (more) {
    Collected c;
    c.key = item.ItemId.empty() ? item.FileName : item.ItemId;
    if (c.key.starts_with(base)) c.key.erase(0, base.size());
    c.stage = spider->current_stage();
    spider->ReadItemText(&item);
    c.body_read = item.BodyRead;
    c.body = item.Body;
    c.url = item.Url;
    out.push_back(c);
    more = spider->Spider_Go(thread, &item);
  }
  spider->Spider_Finish();
  return out;
}

class SpiderTest : public ::testing::Test {
 protected:
  SpiderTest() : root_(dir_.path() + "root/") { fs::create_directories(root_); }
  std::string Write(const std::string& relative, const std::string& content) {
    return dir_.Write("root/" + relative, content);
  }

  testutil::TempDir dir_;
  std::string root_;
  RecordingThread thread_;
  TFlashList flash_list_;
};

TEST_F(SpiderTest, StagesRunInTheirOrder) {
  Write("a.txt", "one");
  Write("sub/b.txt", "two");
  // Mail and history are enabled, contacts are not.
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText},
                              {kGroupMail, kFormatMailStore},
                              {kGroupHistory, kFormatHistory}},
                             {root_});
  std::vector<std::string> calls;
  SpiderSources sources;
  sources.mail = std::make_unique<CountingSource>("mail", kGroupMail, 2, &calls);
  sources.contacts = std::make_unique<CountingSource>("contact", kGroupContacts, 2, &calls);
  sources.history = std::make_unique<CountingSource>("hist", kGroupHistory, 1, &calls);
  TINDXSPIDER spider(conf.get(), {}, &flash_list_, std::move(sources));
  const auto items = RunAll(&spider, &thread_, root_);
  EXPECT_EQ(spider.stages(), (std::vector<int>{kStageFiles, kStageMail, kStageHistory}));
  std::vector<std::string> keys;
  for (const Collected& c : items) keys.push_back(c.key + "@" + std::to_string(c.stage));
  // The walker's order inside a folder is the file system's.
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.begin() + 2),
            (std::set<std::string>{"a.txt@1", "sub/b.txt@1"}));
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 2, keys.end()),
            (std::vector<std::string>{"mail0@2", "mail1@2", "hist0@5"}));
  EXPECT_EQ(items[2].body, "mail body");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"mail.start", "mail.close", "hist.start", "hist.close"}));
  EXPECT_FALSE(spider.run_active());
}

TEST_F(SpiderTest, EmptyStagesArePassedOver) {
  Write("nothing.bin", "?");
  std::vector<std::string> calls;
  struct Case {
    const char* label;
    std::vector<EnabledFormat> formats;
    size_t expected;
  };
  const Case cases[] = {
      // No indexed folder holds an enabled file: the run has nothing at all.
      {"files only", {{kGroupDocuments, kFormatPlainText}}, 0},
      // The files stage is empty; the contacts stage still yields.
      {"files and contacts",
       {{kGroupDocuments, kFormatPlainText}, {kGroupContacts, kFormatContacts}},
       1},
      // Mail sources not connected yet yield nothing.
      {"mail without a source", {{kGroupMail, kFormatLocalMail}}, 0},
  };
  for (const Case& c : cases) {
    const auto conf = MakeConf(c.formats, {root_});
    SpiderSources sources;
    sources.contacts = std::make_unique<CountingSource>("contact", kGroupContacts, 1, &calls);
    TINDXSPIDER spider(conf.get(), {}, &flash_list_, std::move(sources));
    TSpiderFile item;
    if (c.expected == 0) {
      EXPECT_FALSE(spider.Spider_Start(&thread_, &item)) << c.label;
    }
    spider.Spider_Finish();
    EXPECT_EQ(RunAll(&spider, &thread_, root_).size(), c.expected) << c.label;
  }
}

TEST_F(SpiderTest, ReadSourceChoosesTheReaderByGroupAndFormat) {
  const std::string txt = Write("a.txt", "plain words");
  const std::string html = Write("a.html", "<p>x &lt; y</p>");
  const std::string rtf = Write("a.rtf", "{\\rtf1\\ansi rich \\b text\\b0\\par}");
  const std::string doc = Write("a.doc", "binary word document");
  const std::string url = Write("a.url", "[InternetShortcut]\r\nURL=http://example.org/\r\n");
  const std::string binary = Write("b.txt", std::string("\0\0\0", 3));
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {root_});
  TINDXSPIDER spider(conf.get(), {}, &flash_list_);
  struct Case {
    const char* label;
    int group;
    int format_id;
    std::string name;
    const std::string* stream;
    bool ok;
    std::string text;
  };
  const std::string text_stream = "streamed text";
  const std::string empty_stream;
  const Case cases[] = {
      {"plain text", 1, 3, txt, nullptr, true, "plain words"},
      {"plain text that is binary: by its name", 1, 3, binary, nullptr, true, ""},
      {"plain text that is missing", 1, 3, root_ + "gone.txt", nullptr, false, ""},
      {"HTML", 1, 4, html, nullptr, true, "x < y"},
      {"HTML that is missing", 1, 4, root_ + "gone.html", nullptr, true, ""},
      {"RTF", 1, 5, rtf, nullptr, true, "rich text"},
      {"Word without a converter", 1, 1, doc, nullptr, true, ""},
      {"Excel without a reader", 1, 2, doc, nullptr, true, ""},
      {"reference", 1, 10, doc, nullptr, true, ""},
      {"PDF without a converter", 1, 14, doc, nullptr, true, ""},
      {"unknown document format", 1, 99, doc, nullptr, true, ""},
      {"music", 3, 11, doc, nullptr, true, ""},
      {"video", 4, 10, doc, nullptr, true, ""},
      {"picture", 5, 10, doc, nullptr, true, ""},
      {"favorite with a stream", 6, 9, url, &empty_stream, true, ""},
      {"history", 7, 8, url, nullptr, false, ""},
      {"no group", 0, 3, txt, nullptr, false, ""},
      {"stream typed by its name", 0, 0, "x.txt", &text_stream, true, "streamed text"},
      {"known extension counts for a stream", 0, 0, "x.htm", &text_stream, true, "streamed text"},
      {"stream of unknown type", 0, 0, "x.qqq", &text_stream, false, ""},
  };
  for (const Case& c : cases) {
    TSpiderFile item;
    item.Body = "stale";
    EXPECT_EQ(
        spider.ReadSource(&thread_, c.group, &item, &item.Body, c.stream, c.name, c.format_id),
        c.ok)
        << c.label;
    // Readers may keep line ends and a space for a paragraph; compare the words.
    std::string body = item.Body;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
      body.pop_back();
    EXPECT_EQ(body, c.text) << c.label;
  }
  TSpiderFile favorite;
  EXPECT_TRUE(spider.ReadSource(&thread_, 6, &favorite, &favorite.Body, nullptr, url, 9));
  EXPECT_EQ(favorite.Url, "http://example.org/");
  EXPECT_FALSE(
      spider.ReadSource(&thread_, 6, &favorite, &favorite.Body, nullptr, root_ + "gone.url", 9));
}

TEST_F(SpiderTest, WalksAMixedFolderWithTheirTexts) {
  Write("note.txt", "plain words");
  Write("docs/page.html", "<html><body><b>bold</b> text<script>x()</script></body></html>");
  Write("docs/letter.rtf", "{\\rtf1\\ansi Dear \\b friend\\b0\\par}");
  Write("docs/report.doc", "opaque");
  Write("pics/photo.jpg", "jpeg");
  Write("pics/raw.bin", "?");
  Write("broken.txt", std::string("\0\x01\x02", 3));
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText},
                              {kGroupDocuments, kFormatHtml},
                              {kGroupDocuments, kFormatRtf},
                              {kGroupDocuments, kFormatWord},
                              {kGroupPictures, kFormatReference}},
                             {root_});
  TINDXSPIDER spider(conf.get(), {}, &flash_list_);
  std::map<std::string, Collected> by_name;
  for (const Collected& c : RunAll(&spider, &thread_, root_)) by_name[c.key] = c;
  ASSERT_EQ(by_name.size(), 6u);
  EXPECT_EQ(by_name.count("pics/raw.bin"), 0u);
  struct Expect {
    const char* name;
    uint8_t body_read;
    std::string body;
  };
  const Expect expected[] = {
      {"note.txt", 1, "plain words"},
      {"docs/page.html", 1, "bold text"},
      {"docs/letter.rtf", 1, "Dear friend"},
      {"docs/report.doc", 1, ""},
      {"pics/photo.jpg", 1, ""},
      {"broken.txt", 1, ""},  // binary data: indexed by its name
  };
  for (const Expect& e : expected) {
    const Collected& c = by_name.at(e.name);
    std::string body = c.body;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' '))
      body.pop_back();
    EXPECT_EQ(c.body_read, e.body_read) << e.name;
    EXPECT_EQ(body, e.body) << e.name;
  }
}

TEST_F(SpiderTest, FavoritesStageReadsShortcutsAfterTheFiles) {
  ConfEnv env;
  dir_.Write("root/a.txt", "text");
  const std::string favorites = env.home() + "Favorites/";
  fs::create_directories(favorites + "News");
  std::ofstream(favorites + "News/site.url") << "[InternetShortcut]\nURL=http://example.org/\n";
  std::ofstream(favorites + "readme.txt") << "not a shortcut";
  TINDXCONF conf(TINDXCONF::Kind::kFull, env.Options());
  ASSERT_EQ(conf.favorites_dir(), favorites);
  (void)conf.SetSourceFormat(kGroupDocuments, kFormatPlainText, std::nullopt);
  (void)conf.SetSourceFormat(kGroupFavorites, kFormatFavorites, std::nullopt);
  conf.FormatFilter_Build();
  ASSERT_TRUE(conf.AddFileDir(root_));
  TINDXSPIDER spider(&conf, {}, &flash_list_);
  const auto items = RunAll(&spider, &thread_, root_);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].key, "a.txt");
  EXPECT_EQ(items[1].key, favorites + "News/site.url");
  EXPECT_EQ(items[1].stage, kStageFavorites);
  EXPECT_EQ(items[1].body_read, 1);
  EXPECT_EQ(items[1].body, "");
  EXPECT_EQ(items[1].url, "http://example.org/");
}

TEST_F(SpiderTest, StopsWhenTheThreadMustStop) {
  for (int i = 0; i < 5; ++i) Write("f" + std::to_string(i) + ".txt", "x");
  const auto conf =
      MakeConf({{kGroupDocuments, kFormatPlainText}, {kGroupContacts, kFormatContacts}}, {root_});
  std::vector<std::string> calls;
  SpiderSources sources;
  sources.contacts = std::make_unique<CountingSource>("contact", kGroupContacts, 3, &calls);
  TINDXSPIDER spider(conf.get(), {}, &flash_list_, std::move(sources));
  int yielded = 0;
  thread_.stop_when = [&] { return yielded >= 2; };
  TSpiderFile item;
  bool more = spider.Spider_Start(&thread_, &item);
  while (more) {
    ++yielded;
    more = spider.Spider_Go(&thread_, &item);
  }
  EXPECT_EQ(yielded, 2);
  EXPECT_TRUE(calls.empty());  // later stages are not started after a stop
}

TEST_F(SpiderTest, RightsTableLivesForTheFilesStage) {
  Write("perm/a.txt", "x");
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {root_});
  TINDXSPIDER spider(conf.get(), {}, &flash_list_);
  spider.set_users({{1, {}}, {5, {root_ + "perm/"}}});
  TSpiderFile item;
  ASSERT_TRUE(spider.Spider_Start(&thread_, &item));
  EXPECT_EQ(std::vector<int32_t>(item.Source->user_list().begin(), item.Source->user_list().end()),
            std::vector<int32_t>{5});
  EXPECT_EQ(spider.rights().unrestricted(), std::vector<int32_t>{1});
  EXPECT_FALSE(spider.Spider_Go(&thread_, &item));
  // Without real-time collection nobody needs the table after the files.
  EXPECT_TRUE(spider.rights().empty());
}

TEST_F(SpiderTest, FlashListIsServedBeforeTheRun) {
  const std::string changed = Write("watched/changed.txt", "fresh text");
  const std::string same = Write("watched/same.txt", "old text");
  Write("new/one.txt", "walked");
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {});
  std::vector<std::string> asked;
  SpiderCallbacks callbacks;
  callbacks.FlashIfDocChanged = [&](const TSpiderFile& item) {
    asked.push_back(item.FileName);
    return item.FileName != same;
  };
  TINDXSPIDER spider(conf.get(), callbacks, &flash_list_);
  spider.SetRealTimeMode(true);
  std::vector<int32_t> root_terms;
  ExtendFolderTerms(root_, &root_terms);
  flash_list_.items.push_back({same, 1, 3, kFlashIndexFile, root_terms, 1});
  flash_list_.items.push_back({root_ + "watched/vanished.txt", 1, 3, kFlashIndexFile, {}, 0});
  flash_list_.items.push_back({changed, 1, 3, kFlashIndexFile, root_terms, 1});
  flash_list_.items.push_back({root_ + "old/", 0, 0, kFlashDeleteFolder, {}, 0});
  flash_list_.items.push_back({root_ + "new/", 0, 0, kFlashWalkFolder, {}, 0});
  flash_list_.items.push_back(
      {"id7\x01\x02middle\x01\x02"
       "42",
       kGroupMail,
       6,
       kFlashDeleteFile,
       {},
       0});

  TSpiderFile item;
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.FileName, changed);
  EXPECT_EQ(item.FlashItem, 1);
  EXPECT_EQ(item.Action, kActionIndex);
  EXPECT_EQ(item.BodyRead, 1);
  EXPECT_EQ(item.Body, "fresh text");
  EXPECT_EQ(item.Size, 10);
  std::vector<int32_t> expected_terms;
  ExtendFolderTerms(root_ + "watched/", &expected_terms);
  EXPECT_EQ(item.FolderTerms, expected_terms);
  EXPECT_EQ(asked, (std::vector<std::string>{same, changed}));

  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.Action, kActionDeleteFolder);
  EXPECT_EQ(item.FileName, root_ + "old/");

  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.FileName, root_ + "new/one.txt");
  EXPECT_EQ(item.Action, kActionIndex);
  EXPECT_EQ(item.Body, "walked");
  ASSERT_NE(item.Source, nullptr);
  EXPECT_NE(item.Source, &spider.walker());

  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.Group, kGroupMail);
  EXPECT_EQ(item.Action, kActionDelete);
  EXPECT_EQ(item.ItemId, "id7");
  EXPECT_EQ(item.MailNumber, 42);

  EXPECT_FALSE(spider.Spider_Go(&thread_, &item));
  EXPECT_TRUE(flash_list_.items.empty());
  EXPECT_NE(std::find(thread_.lines.begin(), thread_.lines.end(),
                      "[SPIDER] DocNotchanged, brake_flag:=false"),
            thread_.lines.end());
}

TEST_F(SpiderTest, AnUnreadableFileIsLeftOutAndNothingBehindItWaits) {
  const std::string locked = Write("locked.txt", "never");
  const std::string fifo = root_ + "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
  const std::string behind = Write("behind.txt", "waits");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
  }
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {});
  auto scenario = [&] {
    std::vector<std::pair<std::string, std::string>> left_out;
    SpiderCallbacks callbacks;
    callbacks.OnNotIndexed = [&](std::string_view path, std::string_view reason) {
      left_out.emplace_back(path, reason);
    };
    TINDXSPIDER spider(conf.get(), callbacks, &flash_list_);
    spider.SetRealTimeMode(true);
    flash_list_.items.push_back({locked, 1, 3, kFlashIndexFile, {}, 0, 1});
    flash_list_.items.push_back({fifo, 1, 3, kFlashIndexFile, {}, 0, 2});
    flash_list_.items.push_back({behind, 1, 3, kFlashIndexFile, {}, 0, 3});
    TSpiderFile item;
    if (!spider.Spider_Go(&thread_, &item) || item.Body != "waits") return 1;
    if (item.FlashSeq != 3) return 2;
    if (spider.Spider_Go(&thread_, &item)) return 3;
    if (left_out.size() != 2 || left_out[0].first != locked ||
        left_out[0].second.find("cannot be read") != 0 || left_out[1].first != fifo ||
        left_out[1].second != "not a regular file")
      return 4;
    // Nothing waits for another try: a lasting reason is not retried.
    if (flash_list_.Unfinished() != 1 || !flash_list_.retry.empty()) return 5;
    flash_list_.Done(3);
    return flash_list_.Unfinished() == 0 ? 0 : 6;
  };
  EXPECT_EQ(RunUnprivileged(dir_.path(), scenario), 0);
}

TEST_F(SpiderTest, AFileHeldByAnotherProgramIsTriedAgainLater) {
  const std::string held = Write("held.txt", "later");
  const std::string behind = Write("behind.txt", "first");
  // A write lease makes every other open fail at once while it is held. The
  // holder is told of each such open by SIGIO, which would end the test.
  struct SigioIgnored {
    SigioIgnored() { previous = ::signal(SIGIO, SIG_IGN); }
    ~SigioIgnored() { ::signal(SIGIO, previous); }
    sighandler_t previous;
  } sigio_ignored;
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 || ::fcntl(fd, F_SETLEASE, F_UNLCK) != 0) {
    ::close(fd);
    GTEST_SKIP() << "leases are not available here";
  }
  ::close(fd);
  const int lease_fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(lease_fd, 0);
  ASSERT_EQ(::fcntl(lease_fd, F_SETLEASE, F_WRLCK), 0) << ::strerror(errno);
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {});
  TINDXSPIDER spider(conf.get(), {}, &flash_list_);
  spider.SetRealTimeMode(true);
  flash_list_.items.push_back({held, 1, 3, kFlashIndexFile, {}, 0, 1});
  flash_list_.items.push_back({behind, 1, 3, kFlashIndexFile, {}, 0, 2});
  TSpiderFile item;
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.Body, "first");
  EXPECT_FALSE(spider.Spider_Go(&thread_, &item));
  ASSERT_EQ(flash_list_.retry.size(), 1u);
  EXPECT_EQ(flash_list_.retry[0].tries, 1);
  const int64_t wait = flash_list_.NextRetryInMs(FlashClockMs());
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 1000);
  EXPECT_EQ(flash_list_.Pending(FlashClockMs()), 0u);  // nothing to spin on meanwhile

  ASSERT_EQ(::fcntl(lease_fd, F_SETLEASE, F_UNLCK), 0);
  ::close(lease_fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(wait + 10));
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.Body, "later");
  EXPECT_TRUE(flash_list_.retry.empty());
}

TEST_F(SpiderTest, SingleChangesGoBeforeAWalkAndUnchangedFilesAreNotRead) {
  for (int i = 0; i < 200; ++i) Write("tree/f" + std::to_string(i) + ".txt", "walked");
  const std::string edited = Write("edited.txt", "edited now");
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {});
  std::set<std::string> read;
  SpiderCallbacks callbacks;
  // Everything in the tree but f7 and f150 is in the index as it is.
  callbacks.FlashIfDocChanged = [&](const TSpiderFile& item) {
    return item.FileName.find("/tree/") == std::string::npos ||
           item.FileName.ends_with("/f7.txt") || item.FileName.ends_with("/f150.txt");
  };
  TINDXSPIDER spider(conf.get(), callbacks, &flash_list_);
  spider.SetRealTimeMode(true);
  flash_list_.Push({root_ + "tree/", 0, 0, kFlashWalkFolder, {}, 0, 1});
  TSpiderFile item;
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  read.insert(item.FileName);
  // A file saved while the walk is under way is served next.
  flash_list_.Push({edited, 1, 3, kFlashIndexFile, {}, 0, 2});
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(item.FileName, edited);
  EXPECT_EQ(item.FlashSeq, 2u);
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  read.insert(item.FileName);
  EXPECT_FALSE(spider.Spider_Go(&thread_, &item));
  EXPECT_EQ(read, (std::set<std::string>{root_ + "tree/f7.txt", root_ + "tree/f150.txt"}));
  // The walk is finished once it ended; the single change when indexed.
  EXPECT_EQ(flash_list_.Unfinished(), 1u);
}

TEST(FlashListTest, AWaitingRescanOfANewFolderStandsForTheChangesBelowIt) {
  TFlashList list;
  TFlash_Rec fresh{"/w/new/", 0, 0, kFlashWalkFolder, {}, 0, 1};
  fresh.covers = 1;
  list.Push(fresh);
  list.Push({"/w/", 0, 0, kFlashWalkFolder, {}, 0, 2});  // the watched folder's own: covers nothing
  std::lock_guard<std::mutex> guard(list.lock);
  struct Case {
    int32_t action;
    const char* path;
    bool covered;
  };
  for (const Case& c : std::vector<Case>{{kFlashIndexFile, "/w/new/a/b.txt", true},
                                         {kFlashWalkFolder, "/w/new/a/", true},
                                         {kFlashWalkFolder, "/w/new/", true},
                                         {kFlashDeleteFile, "/w/new/a/b.txt", false},
                                         {kFlashPruneFolder, "/w/new/a/", false},
                                         {kFlashIndexFile, "/w/newer.txt", false},
                                         {kFlashIndexFile, "/w/other/x.txt", false}}) {
    EXPECT_EQ(list.CoveredByRescanLocked(c.action, c.path), c.covered) << c.path;
  }
  // Once the walk has started, changes below it need entries of their own.
  TFlash_Rec taken;
  ASSERT_TRUE(list.PopRescanLocked(&taken));
  EXPECT_FALSE(list.CoveredByRescanLocked(kFlashIndexFile, "/w/new/a/b.txt"));
  list.UnpopRescanLocked(std::move(taken));
  EXPECT_TRUE(list.CoveredByRescanLocked(kFlashIndexFile, "/w/new/a/b.txt"));
}

TEST_F(SpiderTest, AStoppedPassPutsBackWhatItHadTaken) {
  const std::string a = Write("a.txt", "one");
  const std::string b = Write("b.txt", "two");
  const auto conf = MakeConf({{kGroupDocuments, kFormatPlainText}}, {});
  TINDXSPIDER spider(conf.get(), {}, &flash_list_);
  spider.SetRealTimeMode(true);
  flash_list_.Push({a, 1, 3, kFlashIndexFile, {}, 0, 1});
  flash_list_.Push({b, 1, 3, kFlashIndexFile, {}, 0, 2});
  TSpiderFile item;
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  ASSERT_TRUE(spider.Spider_Go(&thread_, &item));
  flash_list_.Done(1);  // the first was indexed, the second not
  spider.Spider_Finish();
  ASSERT_EQ(flash_list_.items.size(), 1u);
  EXPECT_EQ(flash_list_.items.front().path, b);
  EXPECT_TRUE(flash_list_.taken.empty());
}

}  // namespace
}  // namespace collection
