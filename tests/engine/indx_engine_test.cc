// The engine object: insertion, dictionary flush and join, runs, deletion,
// the one-writer lock and the scheduling arithmetic.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "engine/term_postings.h"
#include "engine/indx.h"
#include "foundation/coding.h"
#include "language/text_crc32.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

using collection::TSpiderFile;

// Lets everything run on until a test sets stop_, from when each stop check reports a stop.
class NoStop : public TStopCheck {
 public:
  double IdleWait() override { return 0; }
  bool Terminated() const override { return stop_; }
  bool stop_ = false;
};

// Gives each test its own program folder and its own folder of documents. Documents get in by two
// ways: Index and PROC_INSERT_DOC take items built in memory, whose files need not exist, while
// WriteData with ConfigureFolder prepares real files for New_Indx_Run to find.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    ASSERT_TRUE(platform::MakeDirs(home_));
    ASSERT_TRUE(platform::MakeDirs(data_));
  }

  // Timers are off, so no run starts except those a test asks for. All engines made here share one
  // index folder with one writer, so a test has to reset the old engine before the next one can
  // open the files.
  std::unique_ptr<TINDX> MakeEngine() {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    return std::make_unique<TINDX>(std::move(options));
  }

  // An engine whose word memory holds 2000 words (a flush is predicted above
  // 999), with its log on.
  std::unique_ptr<TINDX> MakeSmallMemoryEngine(bool realtime = false) {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    options.log_enabled = true;
    options.word_capacity = 2000;
    options.realtime = realtime;
    return std::make_unique<TINDX>(std::move(options));
  }

  // A document item with its text already read.
  static TSpiderFile Doc(const std::string& name, const std::string& body, double date = 45000) {
    TSpiderFile item;
    item.Group = 1;
    item.FormatId = 1;
    item.FileName = name;
    item.Body = body;
    item.BodyRead = 1;
    item.Size = static_cast<int32_t>(body.size());
    item.Date = date;
    return item;
  }

  // Asks the engine's own word rules for the term, so a lookup uses the same form of the word that
  // the insertion stored.
  int32_t Term(TINDX& e, const std::string& word) { return e.ispell()->WordTerm(word).term; }

  // Reads from the index files and not from the word memory: a word inserted but not yet flushed
  // has no postings here. Several tests rely on that difference.
  std::vector<TermPosting> Postings(TINDX& e, int32_t term) {
    std::vector<TermPosting> out;
    EXPECT_TRUE(ReadTermPostings(e.files()->paths(), term, &out));
    return out;
  }

  // Keeps order and duplicates, so a posting stored twice or out of document order shows up in a
  // comparison.
  static std::vector<int32_t> Ids(const std::vector<TermPosting>& postings) {
    std::vector<int32_t> ids;
    for (const TermPosting& p : postings) ids.push_back(p.doc_id);
    return ids;
  }

  // The stored text of document `id`, chunk by chunk, each uncompressed; the
  // record comes back through `record` when asked for.
  std::vector<std::string> StoredChunks(TINDX& e, int32_t id, TDocRecord* record = nullptr) {
    TDocRecord r;
    EXPECT_TRUE(e.files()->ReadDocRecord(id, &r));
    if (record != nullptr) *record = r;
    std::string coords, data;
    EXPECT_TRUE(e.files()->ReadViews(r, &coords, &data));
    std::vector<std::string> chunks;
    // The coordinates are 4-byte start offsets into the data. A chunk ends where the next one
    // starts, and the last ends with the data: starts 0 and 1200 in 2000 bytes give 0 to 1200 and
    // 1200 to 2000.
    for (size_t i = 0; i < coords.size(); i += 4) {
      const uint32_t start = foundation::DecodeFixed32(coords.data() + i);
      const uint32_t end = i + 4 < coords.size() ? foundation::DecodeFixed32(coords.data() + i + 4)
                                                 : static_cast<uint32_t>(data.size());
      // No chunk can be longer than the whole body, so body_length is room enough. The extra byte
      // keeps the buffer from being empty, and max guards against a negative length in a bad
      // record.
      std::string out(static_cast<size_t>(std::max(r.body_length, 0)) + 1, '\0');
      uLongf out_len = out.size();
      EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                           reinterpret_cast<const Bytef*>(data.data()) + start, end - start),
                Z_OK)
          << "chunk " << chunks.size() << " of document " << id;
      // uncompress has put the real size into out_len; without the cut the zero filling would
      // count as text.
      out.resize(out_len);
      chunks.push_back(std::move(out));
    }
    return chunks;
  }

  static std::vector<size_t> Sizes(const std::vector<std::string>& chunks) {
    std::vector<size_t> sizes;
    for (const std::string& c : chunks) sizes.push_back(c.size());
    return sizes;
  }

  // A whole run without threads, in the order the engine needs: start, insert, flush the words,
  // save the document table, then go back to searching. Items come by value because insertion gets
  // a pointer it may write through. A failed ASSERT leaves this helper but not the test that
  // called it.
  void Index(TINDX& e, std::vector<TSpiderFile> items, int32_t mode = kWorkRebuild) {
    ASSERT_TRUE(e.New_Indx_Start(mode));
    NoStop stop;
    for (TSpiderFile& item : items) ASSERT_TRUE(e.PROC_INSERT_DOC(&stop, &item, -1));
    e.TO_FILE_FROM_MEM(&stop, false, false);
    bool changed = false;
    ASSERT_TRUE(e.docs()->CreateDocFile(false, false, &changed));
    e.New_Indx_Check_InitSearchDocs(mode);
  }

  // With mtime 0 the file keeps the current time. Tests that compare runs pass fixed times, so
  // that a change does not depend on how fast the test runs.
  void WriteData(const std::string& name, const std::string& text, time_t mtime = 0) {
    const std::string path = data_ + name;
    // The stream is a temporary and is closed at the end of this statement. The time has to be set
    // after that, since a later write would replace it.
    std::ofstream(path, std::ios::binary) << text;
    if (mtime != 0) {
      struct utimbuf times {
        mtime, mtime
      };
      ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
  }

  // Adds the folder through the command line, which saves it in the settings under home_. The
  // tests call it before they make the engine that is to index the folder.
  void ConfigureFolder() {
    auto r = testutil::RunCli({"--home", home_, "folders", "add", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
};

// ---------------------------------------------------------------- policy arithmetic

TEST(JoinPolicyTest, FirstJoinWhenAFlushIsThreeTimesSlowerThanTheReference) {
  // A fresh set of counters means that no join has happened yet, so the rule for the first join
  // applies.
  JoinCounters c;
  c.reference_flush_time = 10;
  bool first = false;
  // The limit is strict: 30 is just three times 10 and not yet due, 30.1 is. The first flag is set
  // even when the answer is no.
  EXPECT_FALSE(JoinDue(c, 30, &first));
  EXPECT_TRUE(first);
  EXPECT_TRUE(JoinDue(c, 30.1, &first));
  // A negative reference means there is nothing to compare with, so even a flush time of 1000
  // makes no join due.
  c.reference_flush_time = -1;
  EXPECT_FALSE(JoinDue(c, 1000, &first));
  // Whatever the times say, the first join comes at the latest flush for it.
  for (double reference : {-2.0, -1.0, 1000.0}) {
    c.reference_flush_time = reference;
    // One flush short of the latest one nothing is due at flush time 0; at kLatestFirstJoin the
    // join comes with any reference, also a negative one.
    c.flush_count = kLatestFirstJoin - 1;
    EXPECT_FALSE(JoinDue(c, 0, &first)) << reference;
    c.flush_count = kLatestFirstJoin;
    EXPECT_TRUE(JoinDue(c, 0, &first)) << reference;
    EXPECT_TRUE(first);
  }
}

TEST(WordMemorySettingTest, BudgetFromConfOrMachineWithinTheLimits) {
  constexpr int64_t kMB = int64_t{1} << 20;
  struct Case {
    int64_t configured_mb;
    uint64_t physical;
    int64_t expect;
  };
  // Without a setting the budget follows the machine: 1 GB gives 32 MB, 24 GB stays at the
  // default, 64 MB is raised to the minimum, and an unknown size (0) gives the default. A setting
  // of 200 beats what 1 GB alone would give, but settings too are held between minimum and
  // maximum.
  for (const Case& c : {Case{0, 0, kDefaultWordMemoryBytes},
                        Case{0, uint64_t{24} << 30, kDefaultWordMemoryBytes},
                        Case{0, uint64_t{1} << 30, 32 * kMB},
                        Case{0, uint64_t{64} << 20, kMinWordMemoryBytes},
                        Case{200, uint64_t{1} << 30, 200 * kMB},
                        Case{1, uint64_t{24} << 30, kMinWordMemoryBytes},
                        Case{int64_t{1} << 40, 0, kMaxWordMemoryBytes}}) {
    EXPECT_EQ(WordMemoryBudget(c.configured_mb, c.physical), c.expect)
        << c.configured_mb << " " << c.physical;
  }
  testutil::TempDir dir;
  struct Text {
    const char* conf;
    int64_t mb;
  };
  // 0 stands for "not set" and leaves the choice to the machine. A value in another section, one
  // with trailing letters (12x is not read as 12) and a negative one all count as not set.
  for (const Text& t : {Text{"[memory]\nword_memory_mb=128\n", 128},
                        Text{"[global]\nword_memory_mb=128\n", 0},
                        Text{"[memory]\nword_memory_mb=12x\n", 0},
                        Text{"[memory]\nword_memory_mb=-5\n", 0}}) {
    EXPECT_EQ(ReadWordMemorySetting(dir.Write("conf.txt", t.conf)), t.mb) << t.conf;
  }
  EXPECT_EQ(ReadWordMemorySetting(dir.path() + "missing.txt"), 0);
}

TEST(JoinPolicyTest, LaterJoinsComeAtGrowingIntervals) {
  JoinCounters c;
  c.reference_flush_time = 1;
  c.flush_count = 5;
  // Advancing is what a finished join does to the counters. The first one also fixes first_join at
  // the current flush, and the later intervals build on that.
  AdvanceJoinCounters(&c);  // the first join at flush 5
  EXPECT_EQ(c.first_join, 5);
  EXPECT_EQ(c.join_count, 2);
  EXPECT_EQ(c.join_sum, 1);
  EXPECT_EQ(c.join_step, 2);
  std::vector<int32_t> joins;
  for (int32_t flush = 6; flush <= 40; ++flush) {
    c.flush_count = flush;
    // The flush time passed is 0, so after the first join the flush count alone decides. Counters
    // move only when a join is due, as they would in the engine.
    if (JoinDue(c, 0, nullptr)) {
      joins.push_back(flush);
      AdvanceJoinCounters(&c);
    }
  }
  // After the first join at 5 the gaps are 6, 7, 7 and 8 flushes.
  EXPECT_EQ(joins, (std::vector<int32_t>{11, 18, 25, 33}));
}

TEST(ScheduleTest, DelaysFollowTheLastRunDates) {
  constexpr int64_t kDay = 86400000;
  // Dates are numbers of days with a fraction, while intervals and delays are milliseconds, hence
  // the mix of now - 0.5 and kDay / 2 below.
  const double now = 46000;
  struct Case {
    const char* label;
    bool immediate;
    bool interrupted;
    double last_update;
    double last_rebuild;
    bool periodic;
    bool update;
    int64_t update_delay;
    bool rebuild;
    int64_t rebuild_delay;
  };
  // Overdue work starts after 5000 ms. With a daily update and a weekly rebuild, an update half a
  // day ago leaves kDay / 2, and a rebuild one day ago leaves 6 * kDay. A rebuild that is due
  // takes the place of the update, and an update that is due leaves the rebuild unarmed for now.
  const Case cases[] = {
      {"interrupted run: update soon, rebuild not armed", false, true, now, now, true, true, 5000,
       false, 0},
      {"rebuild overdue", false, false, now, now - 8, true, false, 0, true, 5000},
      {"update overdue", false, false, now - 2, now - 1, true, true, 5000, false, 0},
      {"nothing due", false, false, now - 0.5, now - 1, true, true, kDay / 2, true, 6 * kDay},
      {"nothing due, no periodic rebuild", false, false, now - 0.5, now - 1, false, true, kDay / 2,
       false, 0},
      {"immediate rebuild", true, false, now, now, true, false, 0, true, 5000},
  };
  for (const Case& c : cases) {
    const ScheduleDecision d = DecideSchedule(c.immediate, c.interrupted, now, c.last_update,
                                              c.last_rebuild, kDay, 7 * kDay, c.periodic);
    EXPECT_EQ(d.start_update, c.update) << c.label;
    if (c.update) {
      // Fractions of a day near 46000 are not exact in a double, so the delay may be off by a
      // millisecond or two. It is compared only when the run is armed.
      EXPECT_NEAR(static_cast<double>(d.update_delay_ms), c.update_delay, 2) << c.label;
    }
    EXPECT_EQ(d.start_rebuild, c.rebuild) << c.label;
    if (c.rebuild) {
      EXPECT_NEAR(static_cast<double>(d.rebuild_delay_ms), c.rebuild_delay, 2) << c.label;
    }
  }
}

TEST(TempSweepTest, AgeLimit) {
  // The limit is strict: an age of exactly 600000 is kept, one more is expired.
  EXPECT_FALSE(TempFileExpired(600000));
  EXPECT_TRUE(TempFileExpired(600001));
  EXPECT_TRUE(TempFileExpired(-1));  // modification time unreadable
  EXPECT_FALSE(TempFileExpired(0));
}

TEST(ItemKeyTest, ByKind) {
  // One item goes through all the kinds and keeps the fields of the earlier ones. Each check
  // therefore also shows that the leftovers stay out of the key: with Group 7 the URL stands alone
  // although ItemId is still "id1".
  TSpiderFile item;
  item.Group = 1;
  item.FileName = "/a/b.txt";
  EXPECT_EQ(ItemKey(item), "/a/b.txt");
  item.Group = 2;
  item.FormatId = 6;
  item.ItemId = "id1";
  EXPECT_EQ(ItemKey(item), "id1");
  item.FormatId = 7;
  // The two leading spaces reappear in the expected key: the title goes in untrimmed. The date
  // goes in as a plain number with its fraction.
  item.MailTitle = "  Hi";
  item.SenderName = "Bob";
  item.Date = 45000.5;
  item.MailFolder = "Inbox";
  EXPECT_EQ(ItemKey(item), "id1  HiBob45000.5Inbox");
  item.Group = 7;
  item.Url = "http://x/";
  EXPECT_EQ(ItemKey(item), "http://x/");
  item.Group = 8;
  item.ContactName = "N";
  item.ContactEmail = "E";
  item.ContactCompany = "C";
  EXPECT_EQ(ItemKey(item), "id1NEC");
}

// ---------------------------------------------------------------- insertion

TEST_F(EngineTest, PositionsNameBlocksOfAHundredCharacters) {
  auto e = MakeEngine();
  ASSERT_TRUE(e->files_open());
  // The block is (character - 1) / 100 + 1, counted from the word's first character: 99 gives 1
  // although "beta" runs on to character 102, 105 gives 2 and 250 gives 3.
  std::string body(300, ' ');
  body.replace(0, 5, "alpha");       // character 1
  body.replace(98, 4, "beta");       // character 99
  body.replace(99 + 5, 5, "gamma");  // character 105 (block 2)
  body.replace(249, 5, "delta");     // character 250
  Index(*e, {Doc(data_ + "report.doc", body)});
  // Answers 0 when the word has no posting, more than one, or no position. Expected positions
  // start at 1, so 0 fails the comparison.
  auto first = [&](const std::string& w) {
    const auto p = Postings(*e, Term(*e, w));
    return p.size() == 1 && !p[0].positions.empty() ? p[0].positions[0] : 0;
  };
  EXPECT_EQ(first("alpha"), 1);
  EXPECT_EQ(first("beta"), 1);
  EXPECT_EQ(first("gamma"), 2);
  EXPECT_EQ(first("delta"), 3);
  // The name's words at the top position and as file name field terms.
  const auto report = Postings(*e, Term(*e, "report"));
  ASSERT_EQ(report.size(), 1u);
  // 0xFFFF sets words of the name apart from words of the body, and the body of this document does
  // not contain "report" at all.
  EXPECT_EQ(report[0].positions, std::vector<uint16_t>{0xFFFF});
  EXPECT_EQ(Ids(Postings(*e, e->ispell()->WordTerm("report", 6).term)), std::vector<int32_t>{1});
  // Special terms: folder, size class, kind, format.
  for (const std::string& text : {"filedir1983:" + data_, std::string("size1983:1"),
                                  std::string("fileext1983:1"), std::string("filter1983:1")}) {
    // These terms are the checksum of the text itself and do not pass through the word rules, so
    // Term would not find them.
    const auto p = Postings(*e, static_cast<int32_t>(language::TextCrc32(text)));
    EXPECT_EQ(Ids(p), std::vector<int32_t>{1}) << text;
  }
}

TEST_F(EngineTest, ViewsAreChunksOfThreeThousandCharactersCompressedOneByOne) {
  auto e = MakeEngine();
  // Separators sit at every third character, so a cut near 3000 never has to wait long for one.
  std::string body;
  while (body.size() < 6000) body += "ab ";
  body.resize(6000);
  body.back() = 'x';  // a final space is appended: 6001 characters
  std::string short_rest;
  while (short_rest.size() < 3000) short_rest += "cd ";
  short_rest.resize(3001);  // a chunk is cut only at a separator past 3000 characters
  short_rest.back() = ' ';
  Index(*e,
        {Doc(data_ + "a.txt", body), Doc(data_ + "b.txt", short_rest), Doc(data_ + "c.txt", "")});
  auto chunks = [&](int32_t id) {
    TDocRecord r;
    const std::vector<size_t> sizes = Sizes(StoredChunks(*e, id, &r));
    return std::make_pair(r.body_length, sizes);
  };
  // A cut waits for a separator past the 3000th character but takes just 3000 characters, and what
  // is left at the end stays one chunk: 6001 = 3000 + 3001.
  EXPECT_EQ(chunks(1), std::make_pair(6001, std::vector<size_t>{3000, 3001}));
  // This text already ends in a space, so none is added and the length stays 3001.
  EXPECT_EQ(chunks(2), std::make_pair(3001, std::vector<size_t>{3001}));
  // An empty body turns into the single added space: length 1, but no chunk is stored for it.
  EXPECT_EQ(chunks(3), std::make_pair(1, std::vector<size_t>{}));
}

TEST_F(EngineTest, LongDocumentsKeepTheirWholeTextInChunks) {
  auto e = MakeEngine();
  // Long enough for the chunks to be compressed while the words are cut; a
  // run of 9000 letters delays the cuts until the next separators.
  std::string body;
  while (body.size() < 20000) body += "alpha beta ";
  // The first loop stops at 1819 * 11 = 20009 characters, so the run covers 20010 to 29009. The
  // chunk ends at 21000, 24000 and 27000 fall inside it, where there is no separator to cut at.
  body += std::string(9000, 'x');
  while (body.size() < 60000) body += " gamma";
  // The short document comes right after the long one and must not inherit any of its chunks.
  Index(*e, {Doc(data_ + "long.txt", body), Doc(data_ + "short.txt", "one two")});
  for (const auto& [id, text] : {std::pair<int32_t, std::string>{1, body + ' '},
                                 std::pair<int32_t, std::string>{2, "one two "}}) {
    const std::vector<std::string> chunks = StoredChunks(*e, id);
    std::string joined;
    for (const std::string& c : chunks) joined += c;
    const std::vector<size_t> sizes = Sizes(chunks);
    // The chunks put together must give the text back with the added final space: nothing lost or
    // doubled where one chunk meets the next.
    EXPECT_EQ(joined, text) << id;
    ASSERT_FALSE(sizes.empty());
    // Even the delayed cuts take exactly 3000 characters each; only the last chunk may differ.
    for (size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_EQ(sizes[k], 3000u) << id;
  }
  // "gamma" occurs only after the long run, so this also shows that the word scan went on past it.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "gamma"))), std::vector<int32_t>{1});
}

TEST_F(EngineTest, FirstLineBecomesTheDescription) {
  auto e = MakeEngine();
  Index(*e, {Doc(data_ + "a.txt", "Annual report\r\nThe rest of the text")});
  TDocRecord r;
  ASSERT_TRUE(e->files()->ReadDocRecord(1, &r));
  // The description ends before the \r, so neither character of the line break is in it.
  EXPECT_EQ(r.description, "Annual report");
  EXPECT_EQ(r.name, data_ + "a.txt");
}

// Pages and favorites: the description is cut to what the record keeps before
// its words are indexed, and a favorite keeps the name of the favorites folder.
TEST_F(EngineTest, DescriptionsOfPagesAndFavorites) {
  const std::string profile = dir_.path() + "profile/";
  ASSERT_TRUE(platform::MakeDirs(profile + "Favorites/News/"));
  const char* old_home = std::getenv("HOME");
  // The value is copied, because the pointer from getenv need not stay good once setenv changes
  // the variable.
  const std::optional<std::string> saved_home =
      old_home != nullptr ? std::optional<std::string>(old_home) : std::nullopt;
  ::setenv("HOME", profile.substr(0, profile.size() - 1).c_str(), 1);
  // HOME is changed just for the making of the engine and put back at once, so the tests after
  // this one see the real value. The check of profile_dir confirms that the engine took the
  // temporary one.
  auto e = MakeEngine();
  if (saved_home) {
    ::setenv("HOME", saved_home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_EQ(e->conf()->profile_dir(), profile);

  TSpiderFile page;
  page.Group = 7;
  page.FormatId = 8;
  page.Url = "http://example.org/page";
  // "visible " has 8 characters, so the cut at 120 keeps it and 112 of the dots; "beyondcut"
  // starts at character 130.
  page.PageTitle = "visible " + std::string(120, '.') + " beyondcut";
  page.BodyRead = 1;
  page.Date = 45000;
  TSpiderFile favorite;
  favorite.Group = 6;
  favorite.FormatId = 9;
  favorite.FileName = profile + "Favorites/News/Daily Paper.url";
  favorite.Url = "http://paper.example.org/";
  favorite.BodyRead = 1;
  favorite.Date = 45000;
  Index(*e, {page, favorite});

  TDocRecord r;
  ASSERT_TRUE(e->files()->ReadDocRecord(1, &r));
  EXPECT_EQ(r.description, page.PageTitle.substr(0, 120));
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "visible"))), std::vector<int32_t>{1});
  // A word that is not in the stored description must not be found either, or a result would show
  // no trace of the word searched for.
  EXPECT_TRUE(Postings(*e, Term(*e, "beyondcut")).empty());

  ASSERT_TRUE(e->files()->ReadDocRecord(2, &r));
  // The part up to the profile folder is dropped and the path starts at Favorites, which is why
  // "favorites" and "news" are found as words below. The name of the record is the address, not
  // the path of the file.
  EXPECT_EQ(r.description, "Favorites/News/Daily Paper.url");
  EXPECT_EQ(r.name, favorite.Url);
  for (const char* word : {"favorites", "news", "daily"}) {
    const auto p = Postings(*e, Term(*e, word));
    ASSERT_EQ(Ids(p), std::vector<int32_t>{2}) << word;
    EXPECT_EQ(p[0].positions, std::vector<uint16_t>{0xFFFF}) << word;
  }
}

TEST_F(EngineTest, StopInsideTheBodyLeavesMemoryAsBefore) {
  auto e = MakeEngine();
  ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
  NoStop stop;
  TSpiderFile first = Doc(data_ + "a.txt", "one two three");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &first, -1));
  // Copies every word entry including the raw bytes of its postings. The copy is sorted, so taking
  // words out may change the order of the entries but not their content.
  auto snapshot = [&] {
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t, std::string>> words;
    for (int32_t i = 0; i < e->memory()->word_count(); ++i) {
      const TWordEntry& w = e->memory()->entry(i);
      words.emplace_back(
          w.term, w.used, w.doc_count, w.total_positions,
          std::string(reinterpret_cast<const char*>(w.postings), static_cast<size_t>(w.used)));
    }
    std::sort(words.begin(), words.end());
    return words;
  };
  const auto before = snapshot();
  // Reports a stop from the fourth wait on, which lets the insertion get under way before it is
  // broken off.
  class StopAfter : public TStopCheck {
   public:
    double IdleWait() override {
      ++calls_;
      return 0;
    }
    bool Terminated() const override { return calls_ > 3; }
    int calls_ = 0;
  } stopping;
  // Long enough that the stop comes inside the body's words (a wait and stop
  // check comes with every run of words added under one lock).
  std::string body;
  for (int i = 0; i < 400; ++i) body += "word" + std::to_string(i) + " ";
  TSpiderFile second = Doc(data_ + "b.txt", body);
  EXPECT_FALSE(e->PROC_INSERT_DOC(&stopping, &second, -1));
  // Shows that the insertion got as far as the stop; without it, a refusal at the very start would
  // pass the checks below as well.
  EXPECT_GT(stopping.calls_, 3);
  EXPECT_EQ(snapshot(), before);
  // The id 2 has been given back, so the next document can take it.
  EXPECT_EQ(e->files()->last_doc_id(), 1);
  EXPECT_EQ(e->memory()->doc_count(), 1);
}

TEST_F(EngineTest, RecordsReachTheFileOnlyWithTheirViews) {
  auto e = MakeEngine();
  ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
  NoStop stop;
  // Small documents: the record buffer fills several times while the views
  // buffer still has room.
  for (int i = 0; i < 2500; ++i) {
    // Different names and numbers, but very little text: the records grow much faster than the
    // views.
    TSpiderFile item =
        Doc(data_ + "f" + std::to_string(i) + ".txt", "tiny text " + std::to_string(i));
    ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &item, -1));
  }
  const int64_t stored = e->files()->FileDocCount();
  // Most records must have reached the file already, without any flush asked for by the test;
  // otherwise the reopening below would have nothing to prove.
  EXPECT_GE(stored, 2000);
  e.reset();  // gone without the final save, as in a crash
  e = MakeEngine();
  ASSERT_TRUE(e->files_open()) << "the index must not be taken for damaged";
  EXPECT_FALSE(e->wiped());
  EXPECT_EQ(e->files()->FileDocCount(), stored);
  // None of them is in the document table, so none may be found.
  for (int32_t id = 1; id <= stored; ++id) ASSERT_TRUE(e->docs()->IsDeleted(id)) << id;
}

TEST_F(EngineTest, StopWithDiscardEmptiesTheIndex) {
  for (int i = 0; i < 200; ++i)
    WriteData("f" + std::to_string(i) + ".txt", "word" + std::to_string(i));
  ConfigureFolder();
  auto e = MakeEngine();
  // The run goes on in threads of its own. The loop below waits until three items are through, or
  // until the run has ended by itself on a fast machine.
  ASSERT_TRUE(e->New_Indx_Run(false, "1", false, kWorkRebuild));
  while (e->stat().items < 3 && e->New_Indx_Busy(0)) usleep(1000);
  // true discards what was collected; the same call with false saves it.
  ASSERT_TRUE(e->New_Indx_Run_Stop(true));
  // The counts below mean something only after the threads are done, since emptying the index is
  // part of the run's end.
  e->WaitForThreads();
  EXPECT_EQ(e->work_mode(), kWorkLive);
  EXPECT_EQ(e->files()->FileDocCount(), 0);
  EXPECT_EQ(e->docs()->count(), 0);
  EXPECT_EQ(e->files()->main_level()->RecordCount(), 0u);
}

TEST_F(EngineTest, StartMarkerWipesOnlyAnOldIndex) {
  {
    // The block ends the engine, which frees the index for the next one.
    auto e = MakeEngine();
    Index(*e, {Doc(data_ + "a.txt", "alpha")});
  }
  const std::string header = home_ + "INDX/1_i";
  std::ofstream(home_ + "start.txt") << "x";
  std::ofstream(home_ + "update") << "x";
  {
    // The index has the current format, so the two marker files are used up without any effect on
    // it.
    auto e = MakeEngine();
    EXPECT_FALSE(e->wiped());
    EXPECT_EQ(e->files()->FileDocCount(), 1);
  }
  EXPECT_FALSE(platform::FileExists(home_ + "start.txt"));
  EXPECT_FALSE(platform::FileExists(home_ + "update"));

  // A version 2 header: the index and the settings go.
  std::string bytes;
  ASSERT_TRUE(platform::ReadFile(header, &bytes, 1 << 16));
  // Cuts the header right behind its version field, so everything that follows the field is gone,
  // and then puts the number 2 into the field at offset 88.
  bytes.resize(kHeaderVersionEnd);
  foundation::EncodeFixed32(bytes.data() + 88, 2);
  ASSERT_TRUE(platform::WriteFileAtomic(header, bytes));
  std::ofstream(home_ + "start.txt") << "x";
  auto e = MakeEngine();
  EXPECT_TRUE(e->wiped());
  // After the wipe a new, empty index is opened at once, so no second start is needed.
  EXPECT_TRUE(e->files_open());
  EXPECT_EQ(e->files()->FileDocCount(), 0);
  EXPECT_FALSE(platform::FileExists(home_ + "start.txt"));
}

// ---------------------------------------------------------------- flush and join

TEST_F(EngineTest, FlushMergesMemoryIntoTheMainLevel) {
  auto e = MakeEngine();
  Index(*e, {Doc(data_ + "a.txt", "apple cherry"), Doc(data_ + "b.txt", "apple")});
  // A flush with no words must leave the level as it is; the ids checked below would show a loss
  // or a doubling.
  Index(*e, {}, kWorkUpdate);  // nothing new
  ASSERT_TRUE(e->New_Indx_Start(kWorkUpdate));
  NoStop stop;
  TSpiderFile c = Doc(data_ + "c.txt", "apple banana");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &c, -1));
  // Only the words are flushed here and the document table is not saved. Postings reads the level
  // files, so that is enough for the checks.
  e->TO_FILE_FROM_MEM(&stop, false, false);
  // A term in both: old documents first, then the new one.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "apple"))), (std::vector<int32_t>{1, 2, 3}));
  // A new term between old ones.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "banana"))), std::vector<int32_t>{3});
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "cherry"))), std::vector<int32_t>{1});
  std::string why;
  // Validate requires strictly rising terms, so it would notice "banana" merged in at the wrong
  // place.
  EXPECT_TRUE(e->files()->main_level()->Validate(&why)) << why;
}

TEST_F(EngineTest, FlushInsideADocumentKeepsThatDocumentsWordsInMemory) {
  auto e = MakeEngine();
  ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
  NoStop stop;
  // "shared" will be in both documents and "onlya" only in the first, so the flush has to split
  // one entry and drop another.
  TSpiderFile a = Doc(data_ + "a.txt", "shared onlya");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &a, -1));
  // Document 2 is being inserted: a flush now must not write its words.
  e->files()->set_last_doc_id(2);
  // Together with last_doc_id this puts the engine into the state it has in the middle of
  // inserting document 2, without a real insertion.
  e->files()->set_current_doc_id(2);
  ASSERT_TRUE(e->memory()->AddWord(0, Term(*e, "shared"), 1, 2));
  ASSERT_TRUE(e->memory()->AddWord(0, Term(*e, "onlyb"), 1, 2));
  bool stopped = false;
  // The flush writes the postings of document 1 and puts those of document 2 back into memory.
  // Words of an unfinished document in the files could not be taken out again if its insertion
  // were stopped.
  ASSERT_TRUE(e->INDX_WORDS_TO_FILE(&stop, false, &stopped, true, false));
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "shared"))), std::vector<int32_t>{1});
  EXPECT_TRUE(Postings(*e, Term(*e, "onlyb")).empty());
  EXPECT_EQ(e->memory()->word_count(), 2);  // "shared" and "onlyb" of document 2
  // The kept word must also be findable by its term, not just be counted: the rest of the document
  // goes on adding to it.
  EXPECT_GE(e->memory()->FindWord(0, Term(*e, "onlyb")), 0);
  // The records went to the file before the words.
  EXPECT_EQ(e->files()->FileDocCount(), 1);
}

TEST_F(EngineTest, AFullDiskStopsTheRunAndKeepsTheStoredIndexSearchable) {
  // Both variables are captured by reference, so the test can switch the failure and the free
  // space while the engine is running.
  bool fail = false;
  int64_t free_bytes = int64_t{1} << 40;
  TIndxOptions options;
  options.program_dir = home_;
  options.use_timers = false;
  options.log_enabled = true;
  // A true answer makes the named step fail. Only "flush-write" is touched; all other steps go on
  // normally.
  options.fail_step = [&](std::string_view step) { return fail && step == "flush-write"; };
  options.free_disk_bytes = [&] { return free_bytes; };
  auto e = std::make_unique<TINDX>(std::move(options));
  Index(*e, {Doc(data_ + "a.txt", "apple")});
  EXPECT_FALSE(e->disk_full());

  // A write fails while there is room: an error, not a full disk.
  fail = true;
  Index(*e, {Doc(data_ + "b.txt", "apple banana")}, kWorkUpdate);
  EXPECT_FALSE(e->disk_full());
  // The same failure with no room left stops the run.
  free_bytes = 1 << 20;
  // The same write error now comes with 1 MB free, and that combination is what counts as a full
  // disk.
  Index(*e, {Doc(data_ + "c.txt", "apple cherry")}, kWorkUpdate);
  EXPECT_TRUE(e->disk_full());
  // Both failed flushes left the old level in place, so document 1 is still found and the level is
  // still valid.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "apple"))), std::vector<int32_t>{1});
  std::string why;
  EXPECT_TRUE(e->files()->main_level()->Validate(&why)) << why;
  std::string log;
  // The line may be in either of the two log files, and one of them may not exist.
  for (const char* name : {"log_0.txt", "log_1.txt"}) {
    std::string part;
    if (platform::ReadFile(home_ + name, &part, 1 << 24)) log += part;
  }
  EXPECT_NE(log.find("Indexing stopped: the disk of the index folder"), std::string::npos);

  // With room again the next run indexes and saves.
  fail = false;
  free_bytes = int64_t{1} << 40;
  Index(*e, {Doc(data_ + "d.txt", "apple date")}, kWorkUpdate);
  // The mark of the full disk does not outlive the run; a new one starts without it.
  EXPECT_FALSE(e->disk_full());
  const std::vector<int32_t> apple = Ids(Postings(*e, Term(*e, "apple")));
  ASSERT_FALSE(apple.empty());
  // Document 1 has to come first. How many later documents with "apple" follow is left open, as
  // their flushes had failed.
  EXPECT_EQ(apple.front(), 1);
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "date"))).size(), 1u);
}

TEST_F(EngineTest, IndexOfTheThirtyTwoBitFormatIsEmptiedForARebuild) {
  {
    auto e = MakeEngine();
    Index(*e, {Doc(data_ + "a.txt", "apple")});
  }
  // Builds the file paths without an engine, since the one that made the index is closed.
  const TINDX_FILE_INFO paths = TINDX_FILE_INFO::Make(home_ + "INDX/", "1");
  std::string header;
  ASSERT_TRUE(platform::ReadFile(paths.header, &header, 1 << 16));
  // Cuts the header to the size it had with version 3 and writes 3 into the version field at
  // offset 88. The words and postings themselves stay as they are; the header alone decides.
  header.resize(kHeaderV3Size);
  foundation::EncodeFixed32(header.data() + 88, 3);
  ASSERT_TRUE(platform::WriteFileAtomic(paths.header, header));
  auto e = MakeEngine();
  EXPECT_TRUE(e->wiped());
  ASSERT_TRUE(e->files_open());
  EXPECT_EQ(e->files()->FileDocCount(), 0);
  EXPECT_EQ(e->files()->header().version, kHeaderVersion);
  // Not only the header is new: the old words must be gone as well, because their offsets would be
  // read in the wrong format.
  EXPECT_TRUE(Postings(*e, Term(*e, "apple")).empty());
}

// Posting blocks and views past 2^31 and 2^32 bytes (sparse files, so no
// disk space is used) are found by searches, merged by a flush and joined.
TEST_F(EngineTest, OffsetsPastTwoAndFourGigabytesAreReadMergedAndJoined) {
  {
    auto e = MakeEngine();
    Index(*e, {Doc(data_ + "a.txt", "apple cherry"), Doc(data_ + "b.txt", "apple")});
  }
  const TINDX_FILE_INFO paths = TINDX_FILE_INFO::Make(home_ + "INDX/", "1");
  std::string text_before;
  {
    auto e = MakeEngine();
    TDocRecord r;
    std::string coords, data;
    ASSERT_TRUE(e->files()->ReadDocRecord(2, &r));
    ASSERT_TRUE(e->files()->ReadViews(r, &coords, &data));
    // Kept in the order in which the views lie in the file, coordinates and then data, so the text
    // can be written elsewhere in one piece.
    text_before = coords + data;
  }
  // Every posting block moves to its own place past 2^31 or 2^32.
  std::string words, postings;
  ASSERT_TRUE(platform::ReadFile(paths.words, &words, 1 << 20));
  ASSERT_TRUE(platform::ReadFile(paths.postings, &postings, 1 << 20));
  ASSERT_GE(words.size() / kWordRecordSize, 2u);
  {
    // Creating the file empties it, which is fine because the blocks are already in `postings`.
    // From here on that string is the only source.
    auto out = TBigFileStream::Create(paths.postings, kModeCreate, nullptr);
    ASSERT_TRUE(out);
    for (size_t i = 0; i < words.size() / kWordRecordSize; ++i) {
      char* rec = words.data() + i * kWordRecordSize;
      WordRecord r = DecodeWordRecord(rec);
      // Even records go past 2^31 and odd ones past 2^32; record 1 lands at 4294967296 + 4096 + 3
      // = 4294971395. The step of 4096 keeps these small blocks apart, and the 3 makes the offsets
      // odd in relation to any block size.
      const int64_t at = (i % 2 == 0 ? (int64_t{1} << 31) : (int64_t{1} << 32)) +
                         static_cast<int64_t>(i) * 4096 + 3;
      ASSERT_TRUE(out->SetPosition(static_cast<uint64_t>(at)));
      ASSERT_EQ(out->Write(postings.data() + r.offset, static_cast<uint32_t>(r.length)),
                static_cast<uint32_t>(r.length));
      r.offset = at;
      // Rewrites the record in its old slot: only the offset changes, so the terms stay sorted.
      EncodeWordRecord(r, rec);
    }
  }
  ASSERT_TRUE(platform::WriteFileAtomic(paths.words, words));
  // The views of document 2 move past 2^32 + 2^31 (its record's high word).
  {
    std::string records;
    ASSERT_TRUE(platform::ReadFile(paths.docs, &records, 1 << 20));
    TDocRecord r;
    // Records lie in the order of the ids from 1, so document 2 is the second, one record size
    // into the file.
    ASSERT_TRUE(DecodeDocRecord(records.data() + kDocRecordSize, &r));
    // 3 * 2^31 + 11 = 6442450955, which needs the high word and also has bit 31 of the low word
    // set: a sign extended low half would show.
    const int64_t at = (int64_t{3} << 31) + 11;
    // Opened for writing and not created anew, so the views of document 1 stay where they are.
    auto views = TBigFileStream::Create(paths.views, kModeReadWriteDenyWrite, nullptr);
    ASSERT_TRUE(views && views->SetPosition(static_cast<uint64_t>(at)));
    ASSERT_EQ(views->Write(text_before.data(), static_cast<uint32_t>(text_before.size())),
              text_before.size());
    r.views_offset = at;
    EncodeDocRecord(r, records.data() + kDocRecordSize);
    ASSERT_TRUE(platform::WriteFileAtomic(paths.docs, records));
  }

  auto e = MakeEngine();
  ASSERT_TRUE(e->files_open());
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "apple"))), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "cherry"))), std::vector<int32_t>{1});
  TDocRecord r;
  std::string coords, data;
  ASSERT_TRUE(e->files()->ReadDocRecord(2, &r));
  EXPECT_EQ(r.views_offset, (int64_t{3} << 31) + 11);
  ASSERT_TRUE(e->files()->ReadViews(r, &coords, &data));
  EXPECT_EQ(coords + data, text_before);

  // A flush copies the far blocks into a new, compact level; a join then
  // reads that level and the next one.
  TSpiderFile c = Doc(data_ + "c.txt", "apple banana");
  Index(*e, {c}, kWorkUpdate);
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "apple"))), (std::vector<int32_t>{1, 2, 3}));
  // A merge copies the blocks one behind the other and leaves the holes out. Below 1 MB means that
  // no old offset was carried over.
  EXPECT_LT(e->files()->main_level()->postings()->Size(), int64_t{1} << 20);
  e->ForceJoinAtNextFlush();
  TSpiderFile d = Doc(data_ + "d.txt", "cherry");
  Index(*e, {d}, kWorkUpdate);
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "apple"))), (std::vector<int32_t>{1, 2, 3}));
  // Document 4 comes from the flush that also joined, so one term now has postings that went
  // through the far level, the merge and the join.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "cherry"))), (std::vector<int32_t>{1, 4}));
  std::string why;
  ASSERT_NE(e->files()->join_level(), nullptr);
  EXPECT_TRUE(e->files()->join_level()->Validate(&why)) << why;
}

TEST_F(EngineTest, JoinMovesTheMainLevelIntoTheJoinLevel) {
  auto e = MakeEngine();
  // "term" is in documents 1 and 4, with two others between, so its order after the joins can be
  // checked against gaps.
  Index(*e, {Doc(data_ + "1.txt", "term x"), Doc(data_ + "2.txt", "y"), Doc(data_ + "3.txt", "y"),
             Doc(data_ + "4.txt", "term")});
  e->ForceJoinAtNextFlush();
  ASSERT_TRUE(e->New_Indx_Start(kWorkUpdate));
  NoStop stop;
  TSpiderFile d5 = Doc(data_ + "5.txt", "z");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &d5, -1));
  e->TO_FILE_FROM_MEM(&stop, false, false);
  // The first join copies the whole main level; the main level is empty then.
  EXPECT_EQ(e->files()->main_level()->RecordCount(), 0u);
  ASSERT_NE(e->files()->join_level(), nullptr);
  // The count is 2 after the first join, the same as AdvanceJoinCounters gives in JoinPolicyTest.
  EXPECT_EQ(e->files()->header().join_count, 2);
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "term"))), (std::vector<int32_t>{1, 4}));
  // The header got the counters at once.
  e.reset();
  // Reads the header straight from the file, without the engine's memory, so it sees only what was
  // really written.
  IndexFiles reader(home_ + "INDX/", nullptr, nullptr, nullptr);
  ASSERT_TRUE(reader.ReadIndxInfo("1"));
  EXPECT_EQ(reader.header().join_count, 2);
  // first_join holds the number of the flush that joined, and no flush has come since.
  EXPECT_EQ(reader.header().first_join, reader.header().flush_count);

  // A later join merges both levels: join blocks first, then the main ones.
  e = MakeEngine();
  ASSERT_TRUE(e->New_Indx_Start(kWorkUpdate));
  TSpiderFile d6 = Doc(data_ + "6.txt", "term");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &d6, -1));
  e->TO_FILE_FROM_MEM(&stop, false, false);
  // Document 6 was flushed without a join, so "term" is now in both levels. The next join has to
  // put them together.
  EXPECT_GT(e->files()->main_level()->RecordCount(), 0u);
  e->ForceJoinAtNextFlush();
  TSpiderFile d7 = Doc(data_ + "7.txt", "term w");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &d7, -1));
  e->TO_FILE_FROM_MEM(&stop, false, false);
  EXPECT_EQ(e->files()->main_level()->RecordCount(), 0u);
  EXPECT_EQ(e->files()->header().join_count, 3);
  // Document 7 is there as well: the words of the flush that triggers the join go into it and are
  // not left in the main level.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "term"))), (std::vector<int32_t>{1, 4, 6, 7}));
  std::string why;
  EXPECT_TRUE(e->files()->join_level()->Validate(&why)) << why;
}

// The log is how a user's problem report is read: the lines of an insertion
// that fills the word memory, of the flushes and of a join.
TEST_F(EngineTest, InsertionFlushAndJoinWriteTheirLogLines) {
  auto e = MakeSmallMemoryEngine();
  ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
  // Counters of an index whose next join falls due at its third flush.
  TIndxHeader& h = e->files()->header();
  h.first_join = 1;
  h.join_count = 2;
  h.join_sum = 1;
  h.join_step = 2;
  // The next flush is number 3 and finds the join due. Advancing turns count 2, sum 1 and step 2
  // into 3, 3 and 3, the numbers the "Recalc pars" line below must show.
  h.flush_count = 2;
  NoStop stop;
  std::string small;
  // 900 words stay below the 999 from which a flush is predicted, so the second document starts
  // without one.
  for (int i = 0; i < 900; ++i) small += "small" + std::to_string(i) + " ";
  std::string large;  // does not fit beside the first document, but alone it does
  // 900 + 1500 words exceed the 2000 places, so memory runs full inside this document. After the
  // flush its own 1500 remain, which is above 999 and makes the third document flush before it
  // starts.
  for (int i = 0; i < 1500; ++i) large += "large" + std::to_string(i) + " ";
  TSpiderFile a = Doc(data_ + "a.txt", small);
  TSpiderFile b = Doc(data_ + "b.txt", large);
  TSpiderFile c = Doc(data_ + "c.txt", "closing words");
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &a, -1));
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &b, -1));  // fills the memory in its body
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &c, -1));  // a flush is predicted first
  e->TO_FILE_FROM_MEM(&stop, false, false);
  // The last word of the large document must be in the files too: the flush in the middle of its
  // body lost nothing that came later.
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "large1499"))), std::vector<int32_t>{2});
  EXPECT_EQ(e->files()->header().join_count, 3);
  // The engine is closed before its log is read, so that all of its lines are in the file.
  e.reset();

  const std::string log = dir_.Read("home/log_0.txt");
  const char* const lines[] = {
      "[INDX_PROC_INSERT_DOC] Try Add 1 Crc",
      "[INDX_PROC_INSERT_DOC] Add 1 Crc",
      "[INDX_PROC_INSERT_DOC] Try Add Multy Crc",
      "[INDX_PROC_INSERT_DOC] Add Multy Crc",
      "[INDX_PROC_INSERT_DOC] Cannot Ad Word To Mem, Try Save Mem To File",
      "[INDX_PROC_INSERT_DOC] Insert Word \"large",
      "\" after saving words",
      "[INDX_PROC_INSERT_DOC] Predict WORDS Full, Try Save To File",
      "[INDX_Proc_Insert_Doc] Try Write Coord to TempBin",
      "[INDX_PROC_INSERT_DOC] Write Coord to TempBin",
      "[INDX_PROC_INSERT_DOC] Try Compress Freg to TempBin",
      "[INDX_PROC_INSERT_DOC] Compress Frag to TempBin",
      "[INDX_PROC_INSERT_DOC] Try TempCoords To Bin",
      "[INDX_PROC_INSERT_DOC] TempCoords To Bin",
      "[INDX_PROC_INSERT_DOC] Try TempBin To Bin",
      "[INDX_PROC_INSERT_DOC] TempBin To Bin",
      "[INDX_PROC_INSERT_DOC] END Inserting",
      "[INDX_WORDS_TO_FILE] not be_fast, continue",
      "[INDX_PROC_WORDS_TO_FILE] INSERT WORDS TO FILE START, wcount=",
      "[INDX_PROC_WORDS_TO_FILE] PreserveWordsForLastDocId",
      "[INDX_PROC_WORDS_TO_FILE] Next Join Decision, hist_count=3",
      "[INDX_PROC_WORDS_TO_FILE] Bottom Join",
      "[INDX_JOIN] Start",
      "[INDX_JOIN] Recalc pars: firstjoin=1, sumjoin=3, historyjointcount=3, sumjoinstep=3",
      "[INDX_JOIN] Change jj File",
      "[INDX_JOIN] Empty s File",
      "[INDX_JOIN] Open Search Conns Files",
  };
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
  // Memory never failed for good, and nothing was stopped.
  for (const char* line : {"Break from Doc Body Indexing", "Decide Terminate",
                           "Teminated = ", "Cannot Add 1 Crc After Saving"}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line;
  }
}

// A document with more different words than the memory holds even after a
// flush: its scan ends at the first word that finds no room. The document keeps
// its words up to that one and that word's position as its last; its text is
// stored whole, the rest past the chunks the scan passed as one last chunk.
TEST_F(EngineTest, ABodyThatOutgrowsTheMemoryEndsAtTheWordThatFoundNoRoom) {
  auto e = MakeSmallMemoryEngine();
  // Words of 99 letters and a space: word n starts at 100 n + 1, position n + 1.
  auto word = [](int n) {
    std::string w = "w" + std::to_string(n);
    return w + std::string(99 - w.size(), 'x');
  };
  std::string body;
  for (int n = 0; n < 3000; ++n) body += word(n) + ' ';
  Index(*e, {Doc(data_ + "many.txt", body)});
  const std::string log = dir_.Read("home/log_0.txt");
  ASSERT_NE(log.find("Break from Doc Body Indexing"), std::string::npos);

  // Counts the words from the first one up to the first that was not stored, which is the word
  // that found no room.
  int kept = 0;
  while (kept < 3000 && !Postings(*e, Term(*e, word(kept))).empty()) ++kept;
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, 3000);
  // Words after the gap must be missing too, as the scan ended there and did not just skip one
  // word.
  for (int n : {kept + 1, kept + 8, 2999})
    EXPECT_TRUE(Postings(*e, Term(*e, word(n))).empty()) << n;

  TDocRecord r;
  const std::vector<std::string> chunks = StoredChunks(*e, 1, &r);
  // Word n is at position n + 1, so the first word without room, n = kept, gives kept + 1. The
  // position is recorded although the word itself is not.
  EXPECT_EQ(r.last_position, kept + 1);  // the word that found no room
  std::string stored;
  for (const std::string& c : chunks) stored += c;
  const std::vector<size_t> sizes = Sizes(chunks);
  // The body ends in a space already, so the stored text is the body without any addition.
  EXPECT_EQ(stored, body);
  // The chunks passed before the space after that word, then the rest.
  const size_t word_end = 100 * static_cast<size_t>(kept) + 100;
  // With 1990 words kept, the space after the failed word would be character 199100. 199099 / 3000
  // = 66 chunks are then complete, and the rest of the text makes one more, 67.
  ASSERT_EQ(sizes.size(), (word_end - 1) / 3000 + 1) << "the word ends at " << word_end;
  for (size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_EQ(sizes[k], 3000u) << k;
}

// A stop noticed while unchanged postings are copied is the stop it is: the
// merge ends as stopped, the level and the memory stay as they were, and the
// document being inserted is taken out again (a later run indexes it).
TEST_F(EngineTest, AStopInsideARangeCopyIsAStop) {
  auto e = MakeSmallMemoryEngine(/*realtime=*/true);
  // Only a real-time capable engine lets a stop end a flush.
  if (!e->realtime()) GTEST_SKIP() << "the index folder cannot be watched for changes";
  std::string many;
  // 1000 words are just past the 999 from which the next insertion flushes first.
  for (int i = 0; i < 1000; ++i) many += "word" + std::to_string(i) + " ";
  Index(*e, {Doc(data_ + "a.txt", "alpha beta"), Doc(data_ + "b.txt", "beta gamma")});
  const TINDX_FILE_INFO paths = e->files()->paths();
  std::string words_before, postings_before;
  // The bytes of both files are kept, as the level must come out of the stopped merge unchanged
  // and not merely valid.
  ASSERT_TRUE(platform::ReadFile(paths.words, &words_before, 1 << 20));
  ASSERT_TRUE(platform::ReadFile(paths.postings, &postings_before, 1 << 20));

  ASSERT_TRUE(e->New_Indx_Start(kWorkUpdate));
  NoStop go;
  TSpiderFile c = Doc(data_ + "c.txt", many);  // the next document predicts a flush
  ASSERT_TRUE(e->PROC_INSERT_DOC(&go, &c, -1));
  const int32_t words_in_memory = e->memory()->word_count();
  NoStop stopping;
  stopping.stop_ = true;  // the first stop check of the merge is inside the copy
  TSpiderFile d = Doc(data_ + "d.txt", "delta");
  // The flush predicted before this document meets the stop, so the document does not get in at
  // all.
  EXPECT_FALSE(e->PROC_INSERT_DOC(&stopping, &d, -1));
  // Documents 1 to 3 are in, and the id 4 taken for the new one has been given back.
  EXPECT_EQ(e->files()->last_doc_id(), 3);
  EXPECT_EQ(e->memory()->word_count(), words_in_memory);
  bool stopped = false;
  // The same stop met by a direct flush: false alone could also be an error, and `stopped` tells
  // the two apart.
  EXPECT_FALSE(e->INDX_WORDS_TO_FILE(&stopping, false, &stopped, true, false));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(e->memory()->word_count(), words_in_memory);
  std::string words_after, postings_after;
  ASSERT_TRUE(platform::ReadFile(paths.words, &words_after, 1 << 20));
  ASSERT_TRUE(platform::ReadFile(paths.postings, &postings_after, 1 << 20));
  EXPECT_EQ(words_after, words_before);
  EXPECT_EQ(postings_after, postings_before);
  // The half written outputs must not stay behind, where they could be taken for a finished merge.
  EXPECT_FALSE(platform::FileExists(paths.merge_words));
  EXPECT_FALSE(platform::FileExists(paths.merge_postings));
  e.reset();
  const std::string log = dir_.Read("home/log_0.txt");
  EXPECT_NE(log.find("[INDX_PROC_WORDS_TO_FILE] Teminated = 3"), std::string::npos);
  EXPECT_NE(log.find("[INDX_PROC_INSERT_DOC] Decide Terminate 1"), std::string::npos);
}

TEST_F(EngineTest, AJoinInterruptedAfterItsCommitIsFinishedAtOpen) {
  auto e = MakeEngine();
  Index(*e, {Doc(data_ + "1.txt", "term"), Doc(data_ + "2.txt", "other")});
  const TINDX_FILE_INFO paths = e->files()->paths();
  const TIndxHeader before = e->files()->header();
  // Closing the engine leaves the files free to be changed by hand; the next one then has to go by
  // what is on disk.
  e.reset();
  // The state a crash leaves between the commit note and the replace: the
  // merge outputs hold the new join level, the main level is still full.
  ASSERT_TRUE(platform::CopyFile(paths.words, paths.merge_words));
  ASSERT_TRUE(platform::CopyFile(paths.postings, paths.merge_postings));
  // The counters as a first join at this flush leaves them: count 2, sum 1, step 2, and first_join
  // equal to the flush count.
  TJoinCommit commit{before.reference_flush_time, before.flush_count, 2, 1, 2, before.flush_count};
  ASSERT_TRUE(WriteJoinCommit(paths.join_commit, commit));

  e = MakeEngine();
  ASSERT_TRUE(e->files_open());
  EXPECT_FALSE(platform::FileExists(paths.join_commit));
  // The stored header still had the counters from before the join, so the 2 can only come from the
  // note.
  EXPECT_EQ(e->files()->header().join_count, 2);
  // The join level now holds all the postings. If the main level were not emptied as well,
  // document 1 would come twice for "term".
  EXPECT_EQ(e->files()->main_level()->RecordCount(), 0u);
  EXPECT_EQ(Ids(Postings(*e, Term(*e, "term"))), std::vector<int32_t>{1});  // once, not twice
}

// Engines whose flushes, joins and lower level merges come every few
// documents: 400 distinct words a document, a join at every flush, a level
// unit of 256 bytes.
std::unique_ptr<TINDX> MakeLevelEngine(const std::string& home,
                                       std::function<bool(std::string_view)> fail = {}) {
  TIndxOptions options;
  options.program_dir = home;
  options.use_timers = false;
  options.word_capacity = 2000;
  options.join_every = 1;
  options.level_unit_bytes = 256;
  // An empty function is the default and lets every step run.
  options.fail_step = std::move(fail);
  return std::make_unique<TINDX>(std::move(options));
}

// "common" is in every document and so spreads over all levels; the 400 others, such as u3w17,
// carry the document's number and belong to it alone.
std::string LevelDocBody(int i) {
  std::string body = "common";
  for (int k = 0; k < 400; ++k) body += " u" + std::to_string(i) + "w" + std::to_string(k);
  return body;
}

TEST_F(EngineTest, LowerLevelsKeepEveryPostingOnceInDocumentOrder) {
  constexpr int kDocs = 60;
  std::vector<TSpiderFile> items;
  for (int i = 0; i < kDocs; ++i) {
    items.push_back(Doc(data_ + std::to_string(i) + ".txt", LevelDocBody(i)));
  }
  // The ids 1 to 60 in order. The postings of "common" are put together from all levels and must
  // give just this list.
  std::vector<int32_t> all(kDocs);
  for (int i = 0; i < kDocs; ++i) all[static_cast<size_t>(i)] = i + 1;
  auto check = [&](TINDX& e) {
    EXPECT_EQ(Ids(Postings(e, Term(e, "common"))), all);
    // Takes the first, the last and a few documents between, each by its last word, so a document
    // cut short at a flush would be noticed.
    for (int i : {0, 1, 17, 30, 59}) {
      EXPECT_EQ(Ids(Postings(e, Term(e, "u" + std::to_string(i) + "w399"))),
                std::vector<int32_t>{i + 1});
    }
    // Goes through every level from the main one down: each must be there and be sound by itself,
    // not just give the right total.
    for (int k = 0; k <= e.files()->deepest_level(); ++k) {
      std::string why;
      ASSERT_NE(e.files()->level(k), nullptr) << k;
      EXPECT_TRUE(e.files()->level(k)->Validate(&why)) << k << ": " << why;
    }
  };
  auto e = MakeLevelEngine(home_);
  Index(*e, items);
  // 30 flushes and joins, about 9 KB of postings each: level k fills at
  // 256 * 4^(k+1) bytes, so four lower levels.
  EXPECT_GE(e->files()->deepest_level(), 4);
  // The note exists only while a merge is being published, so after a finished run it must be
  // gone.
  EXPECT_FALSE(platform::FileExists(e->files()->paths().level_commit));
  check(*e);
  const int deepest = e->files()->deepest_level();
  // A search in another process reads every level, the deepest first.
  e.reset();
  e = MakeLevelEngine(home_);
  ASSERT_TRUE(e->files_open());
  EXPECT_EQ(e->files()->deepest_level(), deepest);
  check(*e);
  // Emptying the index for a rebuild in place removes the lower levels.
  const TINDX_FILE_INFO paths = e->files()->paths();
  // The paths were copied before this call, so the files can still be looked for after the levels
  // are gone.
  ASSERT_TRUE(e->files()->New_Indx_Empty());
  for (int k = 2; k <= deepest; ++k) EXPECT_FALSE(platform::FileExists(paths.LevelWords(k))) << k;
}

// A lower level merge whose publishing fails after its note was written (the
// state a crash there leaves) is finished when the index is opened next:
// every posting is in exactly one level.
TEST_F(EngineTest, ALevelMergeInterruptedAfterItsNoteIsFinishedAtOpen) {
  for (const char* step : {"level-replace", "level-empty"}) {
    SCOPED_TRACE(step);
    // The second round must start without the index of the first. The engine of that round has
    // already ended with its loop scope.
    std::filesystem::remove_all(home_ + "INDX/");
    bool failing = false;
    // The failure is switched through a reference, so the engine can build its first levels
    // undisturbed.
    auto e = MakeLevelEngine(home_, [&](std::string_view s) { return failing && s == step; });
    ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
    NoStop stop;
    int inserted = 0;
    const TINDX_FILE_INFO paths = e->files()->paths();
    // A note still there after an insertion means that the merge was noted but could not be
    // published; that is the state wanted. 60 documents are the limit in case it never comes.
    for (; inserted < 60 && !platform::FileExists(paths.level_commit); ++inserted) {
      if (inserted == 10) failing = true;
      TSpiderFile item = Doc(data_ + std::to_string(inserted) + ".txt", LevelDocBody(inserted));
      ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &item, -1));
    }
    ASSERT_TRUE(platform::FileExists(paths.level_commit));
    // The number of documents whose words have reached the files. Later ones were only in memory
    // and may be lost with the engine.
    const int32_t saved = ReadWordsSaved(paths.words_saved);
    ASSERT_GT(saved, 10);
    e.reset();  // the merge stays unpublished: the step keeps failing

    failing = false;
    e = MakeLevelEngine(home_);
    ASSERT_TRUE(e->files_open());
    EXPECT_FALSE(platform::FileExists(paths.level_commit));
    std::vector<int32_t> ids = Ids(Postings(*e, Term(*e, "common")));
    // There may be more than `saved`, but not fewer.
    ASSERT_GE(ids.size(), static_cast<size_t>(saved));
    // ids[0] must be 1, ids[1] must be 2 and so on, so no saved document may be missing. The two
    // checks after it rule out a posting that is in both the old and the merged level.
    for (int32_t id = 1; id <= saved; ++id) EXPECT_EQ(ids[static_cast<size_t>(id - 1)], id);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    for (int k = 0; k <= e->files()->deepest_level(); ++k) {
      std::string why;
      EXPECT_TRUE(e->files()->level(k)->Validate(&why)) << k << ": " << why;
    }
  }
}

// ---------------------------------------------------------------- runs

TEST_F(EngineTest, UpdateReindexesChangedAndDropsVanishedDocuments) {
  // All three files get the same fixed time, so that in the update only the file with another time
  // looks changed.
  WriteData("keep.txt", "keepword", 1600000000);
  WriteData("change.txt", "oldword", 1600000000);
  WriteData("gone.txt", "goneword", 1600000000);
  ConfigureFolder();
  // Returns the engine still open for inspection. The caller has to let go of it before the next
  // run, which needs the index for itself.
  auto run = [&](int32_t mode) {
    auto e = MakeEngine();
    EXPECT_TRUE(e->New_Indx_Run(false, "1", false, mode));
    e->WaitForThreads();
    EXPECT_FALSE(e->last_run_interrupted());
    return e;
  };
  run(kWorkRebuild).reset();
  // A new time along with the new text; the update notices the file by its time.
  WriteData("change.txt", "newword", 1700000000);
  ASSERT_TRUE(platform::RemoveFile(data_ + "gone.txt"));
  auto e = run(kWorkUpdate);
  TSearchDocsMemory* docs = e->docs();
  // Postings of dropped documents may still be in the level files, so an id counts only if the
  // document table knows it and does not have it as deleted. A search has to filter in the same
  // way.
  auto live = [&](const std::string& word) {
    std::vector<int32_t> ids;
    for (int32_t id : Ids(Postings(*e, Term(*e, word)))) {
      if (docs->FindById(id) != nullptr && !docs->IsDeleted(id)) ids.push_back(id);
    }
    return ids;
  };
  EXPECT_EQ(live("keepword").size(), 1u);
  // The rebuild used the ids 1 to 3. A changed document is not updated in place but gets the next
  // free id, and its old id is marked as deleted.
  EXPECT_EQ(live("newword"), std::vector<int32_t>{4});
  EXPECT_TRUE(live("oldword").empty());
  EXPECT_TRUE(live("goneword").empty());
  // keep.txt and the new form of change.txt.
  EXPECT_EQ(docs->count(), 2);
  EXPECT_FALSE(e->files()->header().interrupted);
}

TEST_F(EngineTest, StopRequestSavesWhatWasCollectedAndMarksTheRunInterrupted) {
  for (int i = 0; i < 300; ++i)
    WriteData("f" + std::to_string(i) + ".txt", "word" + std::to_string(i));
  ConfigureFolder();
  auto e = MakeEngine();
  // 300 files give the stop a good chance to come in the middle. The loop below waits for five
  // items so that there is something to save.
  ASSERT_TRUE(e->New_Indx_Run(false, "1", false, kWorkRebuild));
  while (e->stat().items < 5 && e->New_Indx_Busy(0)) usleep(1000);
  // false keeps what was collected, in contrast to the discarding stop.
  ASSERT_TRUE(e->New_Indx_Run_Stop(false));
  e->WaitForThreads();
  EXPECT_TRUE(e->last_run_interrupted());
  // The mark is in the header as well as in the engine, so the next start can know of it and
  // schedule an early update.
  EXPECT_TRUE(e->files()->header().interrupted);
  EXPECT_EQ(e->work_mode(), kWorkLive);
  const int32_t saved = e->docs()->count();
  EXPECT_GT(saved, 0);
  // Each document saved in the table has its record in the file and the other way round, so the
  // stop left no half of one.
  EXPECT_EQ(e->files()->FileDocCount(), saved);
}

// Reports the idle time the test sets. No value stands for a system that cannot tell, and 0 for a
// user who is typing right now.
class FakeIdle : public changes::IdleSource {
 public:
  std::optional<uint32_t> IdleMilliseconds() const override { return idle_ms; }
  bool ProgramWindowActive() const override { return false; }
  std::optional<uint32_t> idle_ms = 0;
};

TEST_F(EngineTest, IdleWaitPausesWhileTheUserWorksAndEndsAtAStop) {
  FakeIdle idle;
  TIndxOptions options;
  options.program_dir = home_;
  options.use_timers = false;
  options.idle = &idle;
  TINDX e(std::move(options));
  // The pause is meant for indexing runs, so the check makes sure the engine is not in live mode,
  // where the waits below could come out differently.
  ASSERT_NE(e.work_mode(), kWorkLive);
  // IdleWait is called on this object straight from the test, without going through a run.
  TINDXThread thread(&e, kThreadRun, kWorkUpdate);

  idle.idle_ms = std::nullopt;  // idle time unknown: no pause
  EXPECT_EQ(thread.IdleWait(), 0);
  idle.idle_ms = 3600000;  // away long enough
  EXPECT_LT(thread.IdleWait(), 1);

  idle.idle_ms = 0;  // the user is working: waits until stopped
  double waited = -1;
  const auto started = std::chrono::steady_clock::now();
  std::thread waiter([&] { waited = thread.IdleWait(); });
  // Gives the waiter time to get into its wait before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The stop is set before the signal, so that a waiter woken by the signal already sees it.
  thread.Terminate();
  e.SignalEvent();
  // `waited` is written by the other thread and may be read only after the join.
  waiter.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Asks for 0.15 seconds and not the full 0.2, as the thread may begin its wait a little after
  // the clock started.
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(elapsed, 5);            // far below the 30-second threshold
  EXPECT_EQ(thread.IdleWait(), 0);  // a stopped thread never waits
}

TEST_F(EngineTest, RebuildNeedsAYes) {
  // Answers as the test has set and keeps the question, so the test can tell both what was asked
  // and whether anything was asked at all.
  class Answer : public TIndxUi {
   public:
    bool Confirm(std::string_view question) override {
      asked = std::string(question);
      return yes;
    }
    void StatusChanged(const TINDX&) override {}
    void StatusText(std::string_view) override {}
    bool yes = false;
    std::string asked;
  } ui;
  TIndxOptions options;
  options.program_dir = home_;
  options.use_timers = false;
  options.ui = &ui;
  TINDX e(std::move(options));
  // The first argument allows the question. Without a yes the call returns false, and no thread
  // has been started.
  EXPECT_FALSE(e.New_Indx_Run(true, "1", false, kWorkRebuild));
  EXPECT_NE(ui.asked.find("Are you sure you want to choose \"Index Rebuild\" option?"),
            std::string::npos);
  EXPECT_FALSE(e.New_Indx_Busy(0));
  // Emptied so that the next check sees only a question asked after this point.
  ui.asked.clear();
  ui.yes = true;
  EXPECT_TRUE(e.New_Indx_Run(false, "1", false, kWorkUpdate));  // no question for an update
  e.WaitForThreads();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(e.New_Indx_Run(true, "1", false, kWorkRebuild));
  e.WaitForThreads();
  EXPECT_FALSE(ui.asked.empty());
}

TEST_F(EngineTest, OnlyOneWriterPerIndex) {
  auto first = MakeEngine();
  ASSERT_TRUE(first->files_open());
  // Made while the first is still open: the engine object exists, but it reports the index as in
  // use and opens no files.
  auto second = MakeEngine();
  EXPECT_TRUE(second->index_in_use());
  EXPECT_FALSE(second->files_open());
  // The run may be refused at once, or start and then end as interrupted; both are accepted. The
  // comma waits for the threads only if the run did start.
  EXPECT_FALSE(second->New_Indx_Run(false, "1", false, kWorkUpdate) &&
               (second->WaitForThreads(), !second->last_run_interrupted()));
  second.reset();
  // With both gone the lock must be free again, which the third engine shows.
  first.reset();
  auto third = MakeEngine();
  EXPECT_FALSE(third->index_in_use());
}

TEST_F(EngineTest, TempSweepKeepsFilesThatAreOpen) {
  auto e = MakeEngine();
  const std::string temp = home_ + "INDX/TEMP/";
  ASSERT_TRUE(platform::MakeDirs(temp));
  // Sets the file's time to one million seconds after 1970, far past the age limit. Age therefore
  // cannot be the reason why one of the two old files stays.
  auto make_old = [&](const std::string& name) {
    const std::string path = temp + name;
    std::ofstream(path) << "x";
    struct utimbuf old {
      1000000, 1000000
    };
    EXPECT_EQ(::utime(path.c_str(), &old), 0);
    return path;
  };
  const std::string old_free = make_old("old_free");
  const std::string old_open = make_old("old_open");
  std::ofstream(temp + "fresh") << "x";
  // Holds the file open until the end of the test, so it is still in use while the sweep runs.
  std::ifstream holder(old_open);
  e->TempDirSvap();
  EXPECT_FALSE(platform::FileExists(old_free));
  EXPECT_TRUE(platform::FileExists(temp + "fresh"));
  EXPECT_TRUE(platform::FileExists(old_open));
}

// Two saves of the options in a row are both applied, and a new index folder
// waits for the next start even when the sources changed and the engine
// reloaded everything.
TEST_F(EngineTest, SavedOptionsApplyInTurnAndTheIndexFolderMovesOnlyAtTheNextStart) {
  auto e = MakeEngine();
  ASSERT_TRUE(e->files_open());
  const std::string old_dir = e->conf()->indx_dir();
  const std::string new_dir = dir_.path() + "moved/";
  ASSERT_TRUE(platform::MakeDirs(new_dir));
  // Changes the settings file through a separate, light configuration object, so the engine learns
  // of the change only when it is told to load it.
  const auto save = [&](int hours, bool pdf) {
    foundation::TINDXCONF::Options o;
    o.program_dir = home_;
    foundation::TINDXCONF light(foundation::TINDXCONF::Kind::kLight, o);
    ASSERT_TRUE(light.LoadFromFile(false, false, false));
    // Loops over a copy of the list, since RemoveFileDir changes the original while the loop is
    // running.
    for (const std::string& d : std::vector<std::string>(light.file_dirs()))
      (void)light.RemoveFileDir(d);
    ASSERT_TRUE(light.AddFileDir(data_));
    ASSERT_TRUE(light.SetInterval(hours, foundation::kIntervalUpdate, foundation::kUnitHours));
    if (!pdf) light.RemoveSourceFormat(1, 14);
    light.set_new_indx_dir(new_dir);
    ASSERT_TRUE(light.SaveToFile());
  };
  save(5, true);
  e->New_Indx_Run_UpPars();
  // Comes without waiting for the first reload, so the second save can arrive while the engine is
  // still busy with it.
  save(7, false);
  e->New_Indx_Run_UpPars();
  e->WaitForThreads();
  // 7 hours are 25200000 ms. The value for 5 hours would mean that the second save was lost.
  EXPECT_EQ(e->conf()->indx_update_intr(), 7 * 3600000);
  std::string exts;
  EXPECT_FALSE(e->conf()->GetSourceFormat(1, 14, &exts));
  // The engine goes on in the old folder and merely remembers the new one. Moving under a running
  // engine would separate it from its open files.
  EXPECT_EQ(e->conf()->indx_dir(), old_dir);
  EXPECT_EQ(e->conf()->new_indx_dir(), new_dir);
  // Nothing may be written to the new folder before the next start, not even an empty index.
  EXPECT_TRUE(std::filesystem::is_empty(new_dir));
  EXPECT_TRUE(e->files_open());
  // The next engine needs the old one gone, as a restart of the program would have it.
  e.reset();

  auto next = MakeEngine();
  EXPECT_EQ(next->conf()->indx_dir(), new_dir);
  EXPECT_TRUE(next->files_open());
  EXPECT_FALSE(std::filesystem::is_empty(new_dir));
}

}  // namespace
}  // namespace engine
