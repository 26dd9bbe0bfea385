/*
 * Checks how IndexFiles creates, opens, repairs and refuses the files of an index. Each test
 * starts from a new header in a temporary folder; it then adds documents through the memory
 * buffers and saves them, or writes chosen bytes into the files and opens them again. The file
 * object, the buffers and the document table share one state, so a document has to be entered in
 * all of them in step. Open comes before any document is added, since it reads the last id and
 * sizes the buffers.
 */
#include "engine/index_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/coding.h"
#include "language/text_crc32.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

class IndexFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is written only when ENGINE_TEST_LOG is set; its value is then the place the log
    // goes to.
    log_.set_enabled(getenv("ENGINE_TEST_LOG") != nullptr);
    ASSERT_TRUE(files_.CreateHeader("1", "MAIN_INDEX", false));
  }

  // Opens index "1" and prepares everything AddDoc needs. A failed assertion in a helper like this
  // one leaves the helper only; the test itself goes on.
  void Open(int32_t mode = kWorkRebuild) {
    ASSERT_EQ(files_.OpenIndexByName("1", mode, true), IndexOpenResult::kOpened)
        << files_.broken_reason();
    ASSERT_TRUE(files_.GetIds());
    ASSERT_TRUE(mem_.SetSize(kMaxDocRecords, kMaxWords, false, kMaxViewsBytes, true, true, true));
    ASSERT_TRUE(mem_.BinTemp_SetSize(kInitialCoordsScratch, kInitialDataScratch));
  }

  // Inserts a document the way insertion does: views, then record, then table.
  void AddDoc(const std::string& name, const std::string& views) {
    const int32_t id = files_.last_doc_id() + 1;
    mem_.BinTemp_Reset();
    const char zero[4] = {};
    ASSERT_TRUE(mem_.BinTemp_Coords_Write(zero, 4));
    ASSERT_TRUE(mem_.BinTemp_Data_Reserve(static_cast<uint32_t>(views.size())));
    std::copy(views.begin(), views.end(), mem_.data_scratch().bytes.begin());
    mem_.data_scratch().used = static_cast<uint32_t>(views.size());
    bool never = false;
    // A refusal has two causes. If the buffer is merely full, a flush makes room and the second
    // try must work. If never is set, the bytes cannot fit even an empty buffer, and the flush is
    // told so in place of a second try.
    if (!mem_.CoordsToViews(&never)) {
      ASSERT_TRUE(files_.ViewsFlush(false, never, false));
      if (!never) {
        ASSERT_TRUE(mem_.CoordsToViews(&never));
      }
    }
    // The same for the data, except that the flag goes in the flush's third argument; the second
    // belongs to the coordinates.
    if (!mem_.DataToViews(&never)) {
      ASSERT_TRUE(files_.ViewsFlush(false, false, never));
      if (!never) {
        ASSERT_TRUE(mem_.DataToViews(&never));
      }
    }
    TDocRecord r;
    r.id = id;
    // The date depends on the id so that records can be told apart: document 2 gets 45002.5.
    r.date = 45000.5 + id;
    r.kind = 1;
    // The total size before this document is the place where its coordinates begin, with the data
    // right after them.
    r.views_offset = static_cast<int32_t>(files_.views_size());
    r.coords_length = 4;
    r.compressed_length = static_cast<int32_t>(views.size());
    r.name = name;
    r.description = "about " + name;
    char record[kDocRecordSize];
    EncodeDocRecord(r, record);
    // A negative result means the record buffer is full; after a flush the same record must go in.
    if (mem_.AddDocRecord(record) < 0) {
      ASSERT_TRUE(files_.DocsFlush(false));
      ASSERT_GE(mem_.AddDocRecord(record), 0);
    }
    ASSERT_TRUE(docs_.AddRecord(id, 1, -1, name, r.date, 1));
    // The 4 bytes are the coordinates. Moving the counters earlier would give this record a wrong
    // offset, and the next document would overlap if they were not moved at all.
    files_.set_views_size(files_.views_size() + 4 + static_cast<int64_t>(views.size()));
    files_.set_last_doc_id(id);
  }

  // Saves records, views and the table, but neither writes the header nor closes the files; tests
  // that need those do it themselves.
  void SaveAll() {
    ASSERT_TRUE(files_.DocsFlush(true));
    ASSERT_TRUE(files_.ViewsFlush(true, false, false));
    bool changed = false;
    ASSERT_TRUE(docs_.CreateDocFile(false, false, &changed));
  }

  // Returns the data of a document, or a marker in angle brackets that no test uses as views, so a
  // failed read shows in the comparison. The coordinates must be the four zero bytes AddDoc
  // stored.
  std::string Views(int32_t id) {
    TDocRecord r;
    std::string coords, data;
    if (!files_.ReadDocRecord(id, &r) || !files_.ReadViews(r, &coords, &data)) return "<none>";
    if (coords != std::string(4, '\0')) return "<bad coords>";
    return data;
  }

  std::string P(const std::string& name) const { return dir_.path() + name; }

  testutil::TempDir dir_;
  TINDXMEMORY mem_;
  TSearchDocsMemory docs_;
  foundation::TIndxLog log_{getenv("ENGINE_TEST_LOG") ? getenv("ENGINE_TEST_LOG") : dir_.path()};
  // Declared last because it takes pointers to the log, buffers and table above; members are
  // destroyed in reverse order, so it goes before them.
  IndexFiles files_{dir_.path(), &log_, &mem_, &docs_};
};

TEST_F(IndexFilesTest, HeaderIsCreatedReadAndUpdated) {
  ASSERT_TRUE(files_.ReadIndxInfo("1"));
  TIndxHeader& h = files_.header();
  EXPECT_EQ(h.name, "MAIN_INDEX");
  EXPECT_EQ(h.version, kHeaderVersion);
  EXPECT_EQ(h.reference_flush_time, -2);
  EXPECT_EQ(h.join_step, 1);
  EXPECT_FALSE(h.interrupted);
  EXPECT_GT(h.last_rebuild_date, 40000);  // days since 1899-12-30: some time after 2009
  EXPECT_EQ(dir_.Read("1_i").size(), kHeaderSize);

  struct Case {
    int32_t mode;
    double rebuild;
    double update;
    bool interrupted;
  };
  // A rebuild must leave the update date alone, so the first case expects the one from creation.
  const double created = h.last_update_date;
  const int64_t total = (int64_t{5} << 30) + 77;  // past what 32 bits hold
  // The cases build on each other through the one header file: a rebuild sets only the rebuild
  // date, an update only the update date, and live work neither, which is why 100 and 200 are
  // still there at the end.
  for (const Case& c : {Case{kWorkRebuild, 100, created, true}, Case{kWorkUpdate, 100, 200, false},
                        Case{kWorkLive, 100, 200, false}}) {
    files_.header().join_count = 4;
    const double date = c.mode == kWorkRebuild ? 100 : 200;
    // For live work the flag is passed as true yet expected to read back false: that mode leaves
    // the stored flag as the update wrote it.
    ASSERT_TRUE(
        files_.WriteIndxHeaderInfo("1", total, c.mode == kWorkLive || c.interrupted, c.mode, date));
    // Clears the copy in memory, so what is compared below can only have come from the file.
    files_.header() = TIndxHeader{};
    ASSERT_TRUE(files_.ReadIndxInfo("1"));
    EXPECT_EQ(files_.header().total_text_length, total);
    EXPECT_EQ(files_.header().last_rebuild_date, c.rebuild) << c.mode;
    EXPECT_EQ(files_.header().last_update_date, c.update) << c.mode;
    EXPECT_EQ(files_.header().interrupted, c.interrupted) << c.mode;
    EXPECT_EQ(files_.header().join_count, 4);
  }
  // There is no header for index "2"; writing to it must fail and must not create one.
  EXPECT_FALSE(files_.WriteIndxHeaderInfo("2", 1, false, kWorkUpdate, 1));
  EXPECT_FALSE(platform::FileExists(P("2_i")));
}

TEST_F(IndexFilesTest, OlderHeaderReadsAsVersionOneKeepingJoinFields) {
  // Cuts the header just before the version field at offset 88, so the version and the join fields
  // behind it are absent.
  std::string old = dir_.Read("1_i").substr(0, 88);
  dir_.Write("1_i", old);
  // The short file cannot supply a join count, so reading it must leave this value as it is.
  files_.header().join_count = 6;
  ASSERT_TRUE(files_.ReadIndxInfo("1"));
  EXPECT_EQ(files_.header().version, 1);
  EXPECT_EQ(files_.header().join_count, 6);
  // Writing it back produces a complete current header.
  ASSERT_TRUE(files_.WriteIndxHeaderInfo("1", 0, false, kWorkLive, 0));
  EXPECT_EQ(dir_.Read("1_i").size(), kHeaderSize);
  ASSERT_TRUE(files_.ReadIndxInfo("1"));
  EXPECT_EQ(files_.header().version, kHeaderVersion);
}

TEST_F(IndexFilesTest, IndexOfAnOlderVersionIsNotOpenedButNamedForARebuild) {
  // A sound version 3 index: 112-byte header, 20-byte word records.
  Open();
  AddDoc("a", "x");
  SaveAll();
  files_.New_Indx_Close_Files(true);
  std::string header = dir_.Read("1_i").substr(0, kHeaderV3Size);
  // Offset 88 holds the version. Together with the shorter header and the word file below, this
  // makes files that agree with each other, so the refusal is due to the version and not to
  // damage.
  foundation::EncodeFixed32(header.data() + 88, 3);
  dir_.Write("1_i", header);
  dir_.Write("1_w", std::string(20, '\0'));
  dir_.Write("1_c", std::string(4, '\0'));
  ASSERT_TRUE(files_.ReadIndxInfo("1"));
  EXPECT_EQ(files_.header().version, 3);
  // An older index counts as broken, so nothing stays open, but the reason must name its version.
  EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kBroken);
  EXPECT_FALSE(files_.files_open());
  EXPECT_NE(files_.broken_reason().find("version 3"), std::string::npos)
      << files_.broken_reason();
}

TEST_F(IndexFilesTest, IndexWithWindows1251NamesIsNamedForARebuild) {
  // Version 4 has today's layout, but its names are Windows-1251.
  Open();
  AddDoc("a", "x");
  SaveAll();
  files_.New_Indx_Close_Files(true);
  // The whole header is kept and only the version number changes, so the number alone has to cause
  // the refusal.
  std::string header = dir_.Read("1_i");
  foundation::EncodeFixed32(header.data() + 88, 4);
  dir_.Write("1_i", header);
  ASSERT_TRUE(files_.ReadIndxInfo("1"));
  EXPECT_EQ(files_.header().version, 4);
  EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kBroken);
  EXPECT_NE(files_.broken_reason().find("version 4 stores names in Windows-1251"),
            std::string::npos)
      << files_.broken_reason();
}

TEST_F(IndexFilesTest, NamesKeepTheirBytes) {
  Open();
  const std::string names[] = {
      "/d/caf\xC3\xA9 menu.txt",                          // café
      "/d/bad\xFF/inside.txt",                            // not UTF-8
      "/d/\xF0\x9F\x98\x80 party.txt",                    // an emoji
      "/d/\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt",  // отчёт
  };
  int32_t id = 0;
  // Ids run from 1 in the order of the array, so document k has the name at k - 1.
  for (const std::string& name : names) AddDoc(name, "v" + std::to_string(++id));
  SaveAll();
  ASSERT_TRUE(files_.WriteIndxHeaderInfo("1", 4, false, kWorkRebuild, 46000));
  files_.New_Indx_Close_Files(true);

  TINDXMEMORY mem;
  TSearchDocsMemory docs;
  // Separate buffers and a separate table make sure the names are read from disk and not from what
  // the first object still holds.
  IndexFiles second(dir_.path(), nullptr, &mem, &docs);
  ASSERT_EQ(second.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kOpened);
  EXPECT_EQ(second.header().version, kHeaderVersion);
  for (int32_t k = 1; k <= id; ++k) {
    TDocRecord r;
    ASSERT_TRUE(second.ReadDocRecord(k, &r));
    EXPECT_EQ(r.name, names[k - 1]);
  }
}

TEST_F(IndexFilesTest, DamagedHeadersMakeTheIndexBroken) {
  const std::string good = dir_.Read("1_i");
  // Returns a copy of the good header with some bytes overwritten from offset on. The size stays
  // the same, so a case breaks one field only unless it is also cut.
  auto with = [&](size_t offset, std::string bytes) {
    std::string h = good;
    h.replace(offset, bytes.size(), bytes);
    return h;
  };
  std::string nan(8, '\0');
  foundation::EncodeDouble(nan.data(), std::numeric_limits<double>::quiet_NaN());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each entry breaks one rule: the size that its version calls for, or the range of a field. 0xC8
  // is a name length of 200, more than the space before the next fields, and 0x63 is version 99.
  // Strings with zero bytes need their length given, or they would end at the first one.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"short", good.substr(0, 50)},
      {"version 3 cut short", with(88, std::string("\x03\0\0\0", 4)).substr(0, 100)},
      {"version 4 cut short", good.substr(0, kHeaderV3Size)},
      {"negative total text length", with(112, std::string(8, '\xFF'))},
      {"name length", with(0, "\xC8")},
      {"unknown version", with(88, std::string("\x63\0\0\0", 4))},
      {"nan date", with(60, nan)},
      {"interrupted flag", with(76, std::string("\x07\0\0\0", 4))},
      {"negative join count", with(96, std::string("\xFF\xFF\xFF\xFF", 4))},
      {"text", std::string(112, 'x')},
  };
  for (const Case& c : cases) {
    dir_.Write("1_i", c.bytes);
    // The direct read shows that the damage is recognized; the open after it must come to the same
    // result and say why.
    EXPECT_FALSE(files_.ReadIndxInfo("1")) << c.name;
    EXPECT_TRUE(files_.header_damaged()) << c.name;
    EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kBroken) << c.name;
    EXPECT_FALSE(files_.files_open());
    EXPECT_FALSE(files_.broken_reason().empty());
  }
  // A header that is missing gives kFailed, unlike one that is there but damaged, which gives
  // kBroken.
  ASSERT_TRUE(platform::RemoveFile(P("1_i")));
  EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kFailed);
}

TEST_F(IndexFilesTest, OpenCreatesMissingFilesAndDropsJoinFilesWithoutJoins) {
  // The new header records no joins, so join files have no place in this index and opening must
  // delete them, along with a file of an unknown kind.
  dir_.Write("1_w_j", std::string(kWordRecordSize, '\0'));
  dir_.Write("1_c_j", "data");
  dir_.Write("1_xx", "left over");
  Open();
  for (const char* name : {"1_d", "1_b", "1_w", "1_c", "1_sd"}) {
    EXPECT_TRUE(platform::FileExists(P(name))) << name;
  }
  for (const char* name : {"1_w_j", "1_c_j", "1_xx"}) {
    EXPECT_FALSE(platform::FileExists(P(name))) << name;
  }
  EXPECT_EQ(files_.join_level(), nullptr);
  EXPECT_TRUE(files_.files_open());
  EXPECT_EQ(files_.last_doc_id(), 0);
}

TEST_F(IndexFilesTest, DocumentsWrittenByOneOpenAreReadByAnother) {
  Open();
  // Longer than a record can hold; the second half of the test checks where it is cut.
  const std::string long_name(300, 'n');
  AddDoc("a.txt", "views of a");
  AddDoc(long_name, "views of the long one");
  AddDoc("c.txt", "c");
  // Puts the first three documents on disk, while the two added next stay in memory, so reads have
  // to work across both.
  ASSERT_TRUE(files_.DocsFlush(false));
  ASSERT_TRUE(files_.ViewsFlush(false, false, false));
  AddDoc("d.txt", "in the buffer");
  AddDoc("e.txt", "");
  // Records 4 and 5 and their views are still in memory.
  EXPECT_EQ(files_.FileDocCount(), 3);
  TDocRecord r;
  ASSERT_TRUE(files_.ReadDocRecord(4, &r));
  EXPECT_EQ(r.name, "d.txt");
  // Document 4 is the first one not flushed, so its views begin exactly where the file ends now.
  EXPECT_EQ(r.views_offset, files_.views_file()->Size());
  EXPECT_EQ(Views(4), "in the buffer");
  EXPECT_EQ(Views(2), "views of the long one");
  // Ids start at 1 and 5 is the last, so 6 and 0 lie just outside on either side.
  EXPECT_FALSE(files_.ReadDocRecord(6, &r));
  EXPECT_FALSE(files_.ReadDocRecord(0, &r));
  SaveAll();
  ASSERT_TRUE(files_.WriteIndxHeaderInfo("1", 5, false, kWorkRebuild, 46000));
  files_.New_Indx_Close_Files(true);

  TINDXMEMORY mem;
  TSearchDocsMemory docs;
  IndexFiles second(dir_.path(), nullptr, &mem, &docs);
  ASSERT_EQ(second.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kOpened);
  ASSERT_TRUE(second.GetIds());
  EXPECT_EQ(second.last_doc_id(), 5);
  // Five times 4 bytes of coordinates, then the data of a, the long name, c and d; the last
  // document has none. That makes 20 + 45 = 65.
  EXPECT_EQ(second.views_size(), 5 * 4 + 10 + 21 + 1 + 13);
  EXPECT_EQ(docs.count(), 5);
  EXPECT_EQ(second.header().total_text_length, 5);
  ASSERT_TRUE(second.ReadDocRecord(2, &r));
  EXPECT_EQ(r.name, long_name.substr(0, kDocNameMax));
  // The prefix "about " takes 6 characters of the description, which leaves that many fewer for
  // the name.
  EXPECT_EQ(r.description, "about " + long_name.substr(0, kDocDescriptionMax - 6));
  EXPECT_EQ(r.date, 45002.5);
  std::string coords, data;
  ASSERT_TRUE(second.ReadDocRecord(4, &r));
  ASSERT_TRUE(second.ReadViews(r, &coords, &data));
  EXPECT_EQ(data, "in the buffer");
}

TEST_F(IndexFilesTest, ViewsLargerThanTheBufferGoStraightToTheFile) {
  Open();
  AddDoc("small", "s");
  // Five bytes more than the whole buffer, so AddDoc has to take the path without a second try.
  // The small document before it is still in the buffer and must keep its place ahead of it.
  const std::string huge(kMaxViewsBytes + 5, 'h');
  AddDoc("huge", huge);
  AddDoc("after", "after");
  EXPECT_EQ(Views(1), "s");
  // Compared inside EXPECT_TRUE so that a failure does not print the whole text.
  EXPECT_TRUE(Views(2) == huge);
  EXPECT_EQ(Views(3), "after");
}

TEST_F(IndexFilesTest, DamagedDocumentFilesAreRepairedOrReported) {
  Open();
  // Ids are one more than the number in the name: document 3 is "doc2" with "views2".
  for (int i = 0; i < 4; ++i) AddDoc("doc" + std::to_string(i), "views" + std::to_string(i));
  SaveAll();
  files_.New_Indx_Close_Files(true);
  const std::string docs = dir_.Read("1_d");
  const std::string views = dir_.Read("1_b");

  // A partial record at the end (a flush cut short) is cut off.
  dir_.Write("1_d", docs + std::string(100, 'x'));
  Open(kWorkLive);
  // The 100 extra bytes are less than a record, so all four whole records remain.
  EXPECT_EQ(files_.last_doc_id(), 4);
  files_.New_Indx_Close_Files(true);

  // Records whose views never reached the views file are cut off too, and the
  // document table forgets them.
  dir_.Write("1_b", views.substr(0, views.size() - 1));
  Open(kWorkLive);
  // The last byte of document 4's views is missing, so its record points past the end of the file
  // and goes; the three before it are complete.
  EXPECT_EQ(files_.last_doc_id(), 3);
  EXPECT_EQ(docs_.count(), 3);
  EXPECT_EQ(Views(3), "views2");
  files_.New_Indx_Close_Files(true);

  // A record in the middle that points outside the views file is refused when read.
  std::string bad = dir_.Read("1_d");
  // Offset 20 in a record is where its views start. This is record 2, which begins one record size
  // into the file, and the new value lies far past the end of the views.
  foundation::EncodeFixed32(bad.data() + kDocRecordSize + 20, 0x7FFFFF00);
  dir_.Write("1_d", bad);
  Open(kWorkLive);
  TDocRecord r;
  // Opening still works with this record in the middle; it is caught only when read, and its
  // neighbor is not affected.
  EXPECT_FALSE(files_.ReadDocRecord(2, &r));
  EXPECT_TRUE(files_.ReadDocRecord(1, &r));
  files_.New_Indx_Close_Files(true);

  // A record whose id is wrong is damage, not an interrupted flush.
  foundation::EncodeFixed32(bad.data() + 2 * kDocRecordSize, 99);
  // Record 3 now says 99. A record's id must match its place in the file, and here the whole index
  // is refused instead of being cut back.
  dir_.Write("1_d", bad);
  EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kBroken);
}

TEST_F(IndexFilesTest, DamagedDictionaryMakesTheIndexBroken) {
  struct Case {
    const char* name;
    std::string words;
    std::string postings;
  };
  std::string record(kWordRecordSize, '\0');
  // A block of 8 bytes at offset 2 ends at 10, so the postings file needs at least 10 bytes.
  EncodeWordRecord({0, 2, 8, 0, 0}, record.data());
  std::string far = record;  // an offset above 2^32 in a small file
  // If the offset were cut to 32 bits it would be 2 and fit the 10 bytes of postings; the check
  // has to use the full value.
  EncodeWordRecord({0, (int64_t{1} << 32) + 2, 8, 0, 0}, far.data());
  const std::vector<Case> cases = {
      {"words not whole records", std::string(kWordRecordSize + 1, '\0'), ""},
      {"block far outside the postings", far, std::string(10, '\0')},
      {"block outside the postings", record, std::string(9, '\0')},
  };
  for (const Case& c : cases) {
    dir_.Write("1_w", c.words);
    dir_.Write("1_c", c.postings);
    EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kBroken) << c.name;
    EXPECT_FALSE(files_.files_open());
  }
  // The loop left the last case's word file in place. One more byte of postings, 10 instead of 9,
  // is all it takes for the same record to be accepted.
  dir_.Write("1_c", std::string(10, '\0'));
  EXPECT_EQ(files_.OpenIndexByName("1", kWorkLive, true), IndexOpenResult::kOpened);
}

TEST_F(IndexFilesTest, EmptyStartsAFreshIndex) {
  Open();
  AddDoc("a", "x");
  SaveAll();
  dir_.Write("1_w", std::string(kWordRecordSize, '\0'));
  dir_.Write("1_c", std::string(4, '\0'));
  // The join count, text length and interrupted flag are all set to something other than their
  // starting values and stored, so that the checks below show they were really reset.
  files_.header().join_count = 2;
  ASSERT_TRUE(files_.WriteIndxHeaderInfo("1", 9, true, kWorkRebuild, 1));
  ASSERT_TRUE(files_.ReadIndxInfo("1"));
  ASSERT_TRUE(files_.New_Indx_Empty());
  EXPECT_TRUE(files_.files_open());
  EXPECT_EQ(files_.header().join_count, 0);
  EXPECT_EQ(files_.header().total_text_length, 0);
  EXPECT_FALSE(files_.header().interrupted);
  EXPECT_EQ(files_.FileDocCount(), 0);
  EXPECT_EQ(files_.main_level()->RecordCount(), 0u);
  EXPECT_EQ(docs_.count(), 0);
  EXPECT_TRUE(files_.saved_words());
}

TEST_F(IndexFilesTest, UserFileIsReadAndDamageEmptiesTheList) {
  auto user = [](int32_t id, const std::string& name, const std::vector<std::string>& folders) {
    // A user is a 4-byte id, three fields of 256 bytes that each begin with a length, and the byte
    // size of the folder list. That size sits at 4 + 3 * 256 = 772, and the folders follow in
    // fields of 256 bytes: one folder gives 256.
    std::string rec(4 + 3 * 256 + 4, '\0');
    foundation::EncodeFixed32(rec.data(), static_cast<uint32_t>(id));
    rec[4] = static_cast<char>(name.size());
    rec.replace(5, name.size(), name);
    foundation::EncodeFixed32(rec.data() + 772, static_cast<uint32_t>(folders.size() * 256));
    for (const std::string& f : folders) {
      std::string field(256, '\0');
      field[0] = static_cast<char>(f.size());
      field.replace(1, f.size(), f);
      rec += field;
    }
    return rec;
  };
  dir_.Write("1_u", user(7, "Anna", {"/home/anna/"}) + user(8, "Boris", {}));
  Open();
  ASSERT_EQ(files_.users().size(), 2u);
  EXPECT_EQ(files_.users()[0].folders, std::vector<std::string>{"/home/anna/"});
  EXPECT_TRUE(files_.users()[1].folders.empty());
  // The term is the checksum of a fixed prefix and the id, so it does not depend on the user's
  // name.
  EXPECT_EQ(files_.users()[0].term, static_cast<int32_t>(language::TextCrc32("user1983:7")));
  // The name is matched without regard to case. The result is the position in the list, not the
  // id, and -1 when there is no such user.
  EXPECT_EQ(files_.FindUser("ANNA"), 0);
  EXPECT_EQ(files_.FindUser("boris"), 1);
  EXPECT_EQ(files_.FindUser("carl"), -1);

  std::string broken = user(7, "Anna", {"/x/"});
  // The record now claims 100000 bytes of folders while only 256 follow.
  foundation::EncodeFixed32(broken.data() + 772, 100000);
  dir_.Write("1_u", broken);
  // Open asserts that the index itself still opens: a bad user file costs the list of users and
  // nothing else.
  Open();
  EXPECT_TRUE(files_.users().empty());
}

}  // namespace
}  // namespace engine
