/*
 * Exercises the document table, which is an sd file of fixed-size records in ascending id order
 * plus an sdd file of deleted ids, against real files in a temporary directory. Most tests write a
 * starting table through WriteTable, load it again with Init in one of its modes, change or query
 * it, then check both the answers and the bytes left on disk. The mode number passed to Init
 * decides what is allowed: 1 searches, or runs live when the flag before it is true, 2 rebuilds
 * and 3 updates. Options such as the id hash, mapping, capacity limit and spill size are set
 * before Init, because loading acts on them. Records are addressed by index, by id or by the CRC
 * of their key, and mixing these up is the easiest mistake to make here.
 */
#include "engine/search_docs_memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "foundation/coding.h"
#include "foundation/indx_log.h"
#include "language/text_crc32.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

// The table is searched by the signed 32-bit form of the key's CRC, while AddRecord takes the key
// text itself, so lookups have to go through this conversion.
int32_t Key(const std::string& item) { return static_cast<int32_t>(language::TextCrc32(item)); }

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and no file from another test can leak in.
class DocTableTest : public ::testing::Test {
 protected:
  std::string sd() const { return dir_.path() + "1_sd"; }
  std::string sdd() const { return dir_.path() + "1_sdd"; }

  // Writes a table of documents `ids` (item key "item<id>", date = id) as a
  // rebuild would.
  void WriteTable(const std::vector<int32_t>& ids) {
    // The helper returns void because the ASSERT macros leave the function with a plain return. A
    // failure here ends only the helper, and the calling test still runs on.
    TSearchDocsMemory table;
    ASSERT_TRUE(table.Init(sd(), sdd(), false, 2));
    for (int32_t id : ids) {
      ASSERT_TRUE(table.AddRecord(id, 1, -1, "item" + std::to_string(id), id, 3));
    }
    // Starts as true so that the check below proves CreateDocFile stored false itself; a rebuild
    // reports no change.
    bool changed = true;
    ASSERT_TRUE(table.CreateDocFile(false, false, &changed));
    EXPECT_FALSE(changed);
  }

  std::vector<int32_t> DeletedFile() const {
    const std::string bytes = dir_.Read("1_sdd");
    std::vector<int32_t> ids;
    // The list is read as consecutive 4-byte ids in file order, so comparisons against it also
    // check the order. The bound i + 4 stops before a trailing fragment shorter than an id.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      ids.push_back(static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + i)));
    }
    return ids;
  }

  testutil::TempDir dir_;
};

// The three ways a table is read: loaded with an id hash (the engine), loaded
// and searched by order, mapped (a process that only searches).
enum class Reading { kHashed, kInOrder, kMapped };
const Reading kReadings[] = {Reading::kHashed, Reading::kInOrder, Reading::kMapped};
const char* Name(Reading r) {
  return r == Reading::kHashed ? "id hash" : r == Reading::kInOrder ? "by order" : "mapped";
}
// Has to run before Init, which chooses between loading and mapping. Setting both options each
// time means exactly one reading is in force: kInOrder is the case where both are false.
void Prepare(TSearchDocsMemory* table, Reading r) {
  table->set_id_hash(r == Reading::kHashed);
  table->set_mapped(r == Reading::kMapped);
}

TEST_F(DocTableTest, FindByIdNeverReturnsANeighbour) {
  WriteTable({1, 2, 5, 9, 40, 41, 1000});
  // The explicit length is needed because the text contains zero bytes; without it the string
  // would end after the first byte and the file would hold no whole id.
  dir_.Write("1_sdd", std::string("\x09\0\0\0", 4));  // document 9 deleted
  for (const Reading reading : kReadings) {
    SCOPED_TRACE(Name(reading));
    TSearchDocsMemory table;
    Prepare(&table, reading);
    ASSERT_TRUE(table.Init(sd(), sdd(), false, 1));
    EXPECT_EQ(table.mapped(), reading == Reading::kMapped);
    // A table opened only for searching gets no spare room: seven records give a capacity of
    // seven.
    EXPECT_EQ(table.capacity(), 7);
    int32_t expected_index = 0;
    // The ids are visited in file order, so the expected index simply counts up from 0, whatever
    // the gaps between ids.
    for (int32_t id : {1, 2, 5, 9, 40, 41, 1000}) {
      int32_t index = -1;
      const TSearchDoc* r = table.FindById(id, &index);
      ASSERT_NE(r, nullptr) << id;
      EXPECT_EQ(r->id, id);
      EXPECT_EQ(r->date, id);
      EXPECT_EQ(r->last_position, 3);
      EXPECT_EQ(index, expected_index++);
      // A deleted document is still found by id and keeps its index; only Live tells it apart.
      // Callers that skip the Live check would therefore return document 9.
      EXPECT_EQ(table.Live(index), id != 9) << id;
    }
    EXPECT_EQ(table.earliest_date(), 1);
    EXPECT_EQ(table.latest_date(), 1000);
    // Covers ids below the first record, in the gaps, just past the last one and at both ends of
    // the integer range, where arithmetic on the search bounds is most likely to go wrong.
    for (int32_t id : {0, 3, 4, 10, 39, 999, 1001, -7, INT32_MIN, INT32_MAX})
      EXPECT_EQ(table.FindById(id), nullptr) << id;
  }
}

TEST_F(DocTableTest, DatesThatAreNotNumbersLoadAsZero) {
  WriteTable({3, 4, 5});
  std::string bytes = dir_.Read("1_sd");
  ASSERT_EQ(bytes.size(), 3 * kSearchDocRecordSize);
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i < 2; ++i) {
    char encoded[8];
    foundation::EncodeDouble(encoded, bad[i]);
    // The date is a double at offset 8 of each record, so the two passes overwrite bytes 8 to 15
    // and then the same field one record later. Ids 3 and 4 are damaged and id 5 keeps its date.
    bytes.replace(i * kSearchDocRecordSize + 8, 8, encoded, 8);
  }
  dir_.Write("1_sd", bytes);
  for (const Reading reading : kReadings) {
    SCOPED_TRACE(Name(reading));
    TSearchDocsMemory table;
    Prepare(&table, reading);
    ASSERT_TRUE(table.Init(sd(), sdd(), false, 1));
    ASSERT_EQ(table.count(), 3);
    // DateOf gives the cleaned value in every reading, including the mapped one, so code that
    // reads the raw date field instead could still meet a NaN.
    EXPECT_EQ(TSearchDocsMemory::DateOf(*table.FindById(3)), 0);
    EXPECT_EQ(TSearchDocsMemory::DateOf(*table.FindById(4)), 0);
    EXPECT_EQ(TSearchDocsMemory::DateOf(*table.FindById(5)), 5);
    EXPECT_FALSE(table.DocInsideDates(3, 1, 10));
    EXPECT_TRUE(table.DocInsideDates(5, 1, 10));
    // With dates 0, 0 and 5 the range 0 to 5 covers the whole table, while starting at 1 leaves
    // out the two zero dates.
    EXPECT_TRUE(table.AllInsideDates(true, 0, 5));
    EXPECT_FALSE(table.AllInsideDates(true, 1, 5));
    EXPECT_EQ(table.earliest_date(), 0);
    EXPECT_EQ(table.latest_date(), 5);
  }
  // Written back as 0.
  TSearchDocsMemory update;
  ASSERT_TRUE(update.Init(sd(), sdd(), false, 3));
  bool changed = false;
  // With the first argument true, all three records are written although none was marked as seen,
  // so the size check below still expects three.
  ASSERT_TRUE(update.CreateDocFile(true, false, &changed));
  bytes = dir_.Read("1_sd");
  ASSERT_EQ(bytes.size(), 3 * kSearchDocRecordSize);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(foundation::DecodeDouble(bytes.data() + i * kSearchDocRecordSize + 8),
              i == 2 ? 5 : 0);
  }
}

TEST_F(DocTableTest, AMappedTableChecksTheRecordsItLooksAtAndRefusesChanges) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 1000; ++id) ids.push_back(id * 2);
  WriteTable(ids);
  // Ids are the even numbers 2 to 2000, so index 499 holds 1000 between 998 and 1002. Changing it
  // to 1999 breaks the ascending order at that one place.
  std::string bytes = dir_.Read("1_sd");
  // Record 500 (id 1000) damaged to an id far above its neighbours.
  foundation::EncodeFixed32(bytes.data() + 499 * kSearchDocRecordSize, 1999);
  dir_.Write("1_sd", bytes);
  TSearchDocsMemory table;
  Prepare(&table, Reading::kMapped);
  // A mapped load succeeds in spite of the damaged record, so the lookups themselves have to cope
  // with meeting it.
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 1));
  ASSERT_TRUE(table.mapped());
  int found = 0;
  // Runs over odd ids and ids outside the table too. A miss is acceptable here, but a record with
  // a different id is not.
  for (int32_t id = 0; id <= 2002; ++id) {
    const TSearchDoc* r = table.FindById(id);
    if (r == nullptr) continue;
    EXPECT_EQ(r->id, id);  // a lookup never answers with another document
    ++found;
  }
  // 999 records are intact, but a search that lands on the damaged one may be sent the wrong way
  // and miss some. The bound allows for that while still requiring that most are found.
  EXPECT_GE(found, 900);
  EXPECT_EQ(table.FindById(1000), nullptr);
  // A reader's table is never written.
  EXPECT_FALSE(table.SetState(0, kDocDeleted));
  EXPECT_FALSE(table.MarkDeleted(0));
  EXPECT_FALSE(table.AddRecord(5000, 1, -1, "item", 1, 1));
  EXPECT_EQ(dir_.Read("1_sd"), bytes);
}

TEST_F(DocTableTest, SearchByOrderFindsEveryIdOfADenseTableWithGaps) {
  // Mostly consecutive ids with a few holes: the search bounds are tight.
  std::vector<int32_t> ids;
  // Leaves out the six multiples of 487 between 487 and 2922, plus 101 and 3098, which lie right
  // beside the first id 100 and the last id 3099. That makes 2992 ids, with holes in the middle
  // and next to both ends.
  for (int32_t id = 100; id < 3100; ++id)
    if (id % 487 != 0 && id != 101 && id != 3098) ids.push_back(id);
  WriteTable(ids);
  TSearchDocsMemory table;
  table.set_id_hash(false);
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 1));
  ASSERT_EQ(table.count(), static_cast<int32_t>(ids.size()));
  size_t next = 0;
  // Walks ten ids past each end of the table. The cursor next moves only on a hit, so each id is
  // compared with the smallest expected one not yet found.
  for (int32_t id = 90; id < 3110; ++id) {
    const bool present = next < ids.size() && ids[next] == id;
    const TSearchDoc* r = table.FindById(id);
    ASSERT_EQ(r != nullptr, present) << id;
    if (present) {
      EXPECT_EQ(r->id, id);
      EXPECT_EQ(r->date, id);
      ++next;
    }
  }
}

TEST_F(DocTableTest, CompletedUpdateDropsUnseenDocumentsAndListsThem) {
  WriteTable({1, 2, 3, 4});
  TSearchDocsMemory table;
  // Loaded for an update, where each record starts as kDocLoaded and has to be marked as seen to
  // survive a completed run.
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  ASSERT_TRUE(table.has_key_hash());
  EXPECT_TRUE(table.ordered_keys());
  int32_t index = -1;
  ASSERT_NE(table.FindByKey(Key("item2"), &index), nullptr);
  ASSERT_TRUE(table.SetState(index, kDocSeen));
  ASSERT_NE(table.FindByKey(Key("item3"), &index), nullptr);
  // MarkDeleted takes an index whereas IsDeleted takes a document id: index 2 here is document 3.
  ASSERT_TRUE(table.MarkDeleted(index));
  EXPECT_TRUE(table.IsDeleted(3));
  ASSERT_TRUE(table.AddRecord(5, 1, -1, "item5", 5, 1));
  EXPECT_EQ(table.FindByKey(Key("nothing")), nullptr);

  bool changed = false;
  ASSERT_TRUE(table.CreateDocFile(false, false, &changed));
  EXPECT_TRUE(changed);
  // Document 3 was deleted outright, and 1 and 4 were never seen, so all three are listed in
  // ascending order. Document 2 was marked as seen, and 5 counts as seen because it was just
  // added.
  EXPECT_EQ(DeletedFile(), (std::vector<int32_t>{1, 3, 4}));

  TSearchDocsMemory reloaded;
  ASSERT_TRUE(reloaded.Init(sd(), sdd(), false, 3));
  EXPECT_EQ(reloaded.count(), 2);
  EXPECT_NE(reloaded.FindById(2), nullptr);
  EXPECT_NE(reloaded.FindById(5), nullptr);
  for (int32_t id : {1, 3, 4}) EXPECT_TRUE(reloaded.IsDeleted(id));
}

TEST_F(DocTableTest, TerminatedUpdateDropsOnlyDeletedDocuments) {
  WriteTable({1, 2, 3});
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  int32_t index = -1;
  ASSERT_NE(table.FindByKey(Key("item2"), &index), nullptr);
  ASSERT_TRUE(table.MarkDeleted(index));
  bool changed = false;
  // Keeping unseen records is what makes an interrupted run harmless: documents 1 and 3 were
  // merely not reached yet, so only document 2 leaves the table.
  ASSERT_TRUE(table.CreateDocFile(false, /*keep_unseen=*/true, &changed));
  EXPECT_EQ(DeletedFile(), (std::vector<int32_t>{2}));
  TSearchDocsMemory reloaded;
  ASSERT_TRUE(reloaded.Init(sd(), sdd(), false, 1));
  EXPECT_EQ(reloaded.count(), 2);
  EXPECT_EQ(reloaded.FindById(2), nullptr);
}

TEST_F(DocTableTest, RebuildWritesEveryRecordAndLeavesDeletedFileAlone) {
  // The list exists before the rebuild, so finding id 7 in it afterwards shows that a rebuild
  // neither clears nor rewrites it.
  dir_.Write("1_sdd", std::string("\x07\0\0\0", 4));
  WriteTable({1, 2});
  EXPECT_EQ(DeletedFile(), (std::vector<int32_t>{7}));
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 2));
  EXPECT_EQ(table.count(), 2);
  EXPECT_FALSE(table.has_key_hash());
  EXPECT_FALSE(table.MarkDeleted(0));  // only in live and update mode
}

TEST_F(DocTableTest, RealtimeChangedDocumentTakesOverTheKeySlot) {
  WriteTable({1, 2});
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), true, 1));
  // A live table keeps spare room from the start, so documents can be added without rewriting the
  // file at once.
  EXPECT_EQ(table.capacity(), 2 + kDocTableRealtimeGrowth);
  EXPECT_FALSE(table.ordered_keys());
  int32_t index = -1, slot = -1;
  bool deleted = true;
  // Besides the record, the lookup returns the key's slot in the hash. That slot is what lets a
  // later AddRecord replace the entry.
  ASSERT_NE(table.FindByKey(Key("item1"), &index, &slot, &deleted), nullptr);
  EXPECT_FALSE(deleted);
  ASSERT_TRUE(table.MarkDeleted(index));
  // A changed document gets a new id under the same key. Passing the slot points the key at the
  // new record; with -1 it would be added as a separate item and the deleted record could still
  // answer for the key.
  ASSERT_TRUE(table.AddRecord(3, 1, slot, "item1", 77, 4));
  const TSearchDoc* now = table.FindByKey(Key("item1"), &index, nullptr, &deleted);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->id, 3);
  EXPECT_FALSE(deleted);
  // A brand-new item gets its own slot.
  ASSERT_TRUE(table.AddRecord(4, 2, -1, "fresh", 78, 4));
  EXPECT_EQ(table.FindByKey(Key("fresh"))->id, 4);
}

TEST_F(DocTableTest, FullTableSpillsToFileAndGrowsKeepingStates) {
  WriteTable({1, 2, 3});
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  ASSERT_EQ(table.capacity(), 3 + kDocTableGrowth);
  ASSERT_TRUE(table.SetState(1, kDocSeen));
  int32_t id = 4;
  // Fills the spare room exactly, so that the next AddRecord is the first one to find the table
  // full.
  while (table.count() < table.capacity()) {
    ASSERT_TRUE(table.AddRecord(id, 1, -1, "n" + std::to_string(id), id, 0));
    ++id;
  }
  ASSERT_TRUE(table.AddRecord(id, 1, -1, "n" + std::to_string(id), id, 0));
  // The new capacity is the number of records before this addition plus the growth step, hence the
  // minus one.
  EXPECT_EQ(table.capacity(), table.count() - 1 + kDocTableGrowth);
  // States live outside the file, so they must be carried across the write and reload. The record
  // that caused the growth is seen, like any added one.
  EXPECT_EQ(table.state(1), kDocSeen);
  EXPECT_EQ(table.state(0), kDocLoaded);
  EXPECT_EQ(table.state(table.count() - 1), kDocSeen);
  EXPECT_NE(table.FindById(id), nullptr);
  EXPECT_NE(table.FindByKey(Key("item3")), nullptr);
}

// An update's or a live engine's table reads its records through a mapping
// of the file and holds their states: a state changes in the table alone until
// the table is written, and survives its being written and read again.
TEST_F(DocTableTest, AChangingTableHoldsTheStatesOfTheRecordsItReadsFromTheFile) {
  constexpr int32_t kDocs = 20000;
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= kDocs; ++id) ids.push_back(id);
  WriteTable(ids);
  const std::string written = dir_.Read("1_sd");
  TSearchDocsMemory table;
  // Without the id hash, the memory figure below is not inflated by an index over all the ids.
  table.set_id_hash(false);
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  EXPECT_EQ(table.on_disk(), kDocs);
  // Less memory than the records alone would take shows that they stay in the file and are not
  // copied.
  EXPECT_LT(table.MemoryBytes(), kDocs * static_cast<int64_t>(sizeof(TSearchDoc)));
  int32_t gone = -1;
  int32_t seen = -1;
  ASSERT_NE(table.FindByKey(Key("item7"), &gone), nullptr);
  ASSERT_NE(table.FindByKey(Key("item8"), &seen), nullptr);
  ASSERT_TRUE(table.MarkDeleted(gone));
  ASSERT_TRUE(table.SetState(seen, kDocSeen));
  bool deleted = false;
  ASSERT_NE(table.FindByKey(Key("item7"), nullptr, nullptr, &deleted), nullptr);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(table.Live(gone));
  EXPECT_TRUE(table.Live(seen));
  EXPECT_EQ(table.state(seen), kDocSeen);
  EXPECT_EQ(table.state(seen + 1), kDocLoaded);
  // Marking states must not touch the file; only CreateDocFile writes it.
  EXPECT_EQ(dir_.Read("1_sd"), written);

  // Written whole in the middle of a run and read again, keeping states.
  bool changed = false;
  // The first argument true writes every record, even the deleted one, so indexes stay the same
  // and the states held in memory still match when InitDocs reads the file again.
  ASSERT_TRUE(table.CreateDocFile(true, false, &changed));
  ASSERT_TRUE(table.InitDocs(true));
  EXPECT_EQ(table.count(), kDocs);
  EXPECT_EQ(table.state(gone), kDocDeleted);
  EXPECT_EQ(table.state(seen), kDocSeen);
  EXPECT_EQ(table.state(seen + 1), kDocLoaded);
  ASSERT_NE(table.FindByKey(Key("item7"), nullptr, nullptr, &deleted), nullptr);
  EXPECT_TRUE(deleted);

  // A live table grows past its room: the deleted record leaves the file,
  // the key hash is built again over the records that moved.
  TSearchDocsMemory live;
  live.set_id_hash(false);
  ASSERT_TRUE(live.Init(sd(), sdd(), true, 1));
  // Its key hash is built when first asked for a key.
  ASSERT_TRUE(live.has_key_hash());
  const int64_t before = live.MemoryBytes();
  ASSERT_NE(live.FindByKey(Key("item5"), &gone), nullptr);
  // Building the hash costs at least eight bytes for each document, here 160000 bytes.
  EXPECT_GE(live.MemoryBytes(), before + 2 * kDocs * 4);
  ASSERT_TRUE(live.MarkDeleted(gone));
  int32_t id = kDocs + 1;
  // The capacity is saved once because it grows inside the loop. Ids run from 20001 to room + 1,
  // so the last addition is the one that overflows the table.
  for (const int32_t room = live.capacity(); id <= room + 1; ++id) {
    ASSERT_TRUE(live.AddRecord(id, 1, -1, "new" + std::to_string(id), id, 0)) << id;
  }
  // Ids 1 to room + 1 were present and the deleted one was dropped on growth, which leaves room
  // records. The loop ends with id at room + 2, so that is id - 2.
  EXPECT_EQ(live.count(), id - 2);
  EXPECT_EQ(live.FindByKey(Key("item5")), nullptr);
  // Picks records on both sides of the removed one, the last loaded, the first added and the one
  // that forced the growth. Those after document 5 moved down by one index, so a stale hash would
  // answer wrongly for them.
  for (const int32_t want : {1, 6, kDocs, kDocs + 1, id - 1}) {
    const std::string key =
        want <= kDocs ? "item" + std::to_string(want) : "new" + std::to_string(want);
    int32_t index = -1;
    const TSearchDoc* r = live.FindByKey(Key(key), &index);
    ASSERT_NE(r, nullptr) << want;
    EXPECT_EQ(r->id, want);
    EXPECT_TRUE(live.Live(index)) << want;
  }
}

// A table at its limit refuses further records at once, with one log line,
// instead of writing itself out and loading itself again for each of them.
TEST_F(DocTableTest, ATableAtItsLimitRefusesRecordsWithoutRewritingItself) {
  testutil::TempDir logs;
  foundation::TIndxLog log(logs.path());
  log.set_enabled(true);
  WriteTable({1, 2, 3});
  // The table keeps using the log it is given, so the log is declared first and is destroyed after
  // it.
  TSearchDocsMemory table(&log);
  table.set_capacity_limit(10);
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  ASSERT_EQ(table.capacity(), 10);  // not 3 + kDocTableGrowth
  // Seven additions to the three loaded records reach the limit of ten exactly, and all of them
  // must still be accepted.
  for (int32_t id = 4; id <= 10; ++id)
    ASSERT_TRUE(table.AddRecord(id, 1, -1, "n" + std::to_string(id), id, 0)) << id;
  const std::string written = dir_.Read("1_sd");
  for (int32_t id = 11; id <= 13; ++id)
    EXPECT_FALSE(table.AddRecord(id, 1, -1, "n" + std::to_string(id), id, 0)) << id;
  EXPECT_EQ(dir_.Read("1_sd"), written);
  EXPECT_EQ(table.count(), 10);
  EXPECT_NE(table.FindById(10), nullptr);
  std::ifstream in(log.file_name(), std::ios::binary);
  // The extra parentheses keep the compiler from reading this line as a function declaration.
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string full = "The document table is full (10 documents)";
  ASSERT_NE(lines.find(full), std::string::npos) << lines;
  // Searching again from one character past the first match finds a second copy of the line if the
  // later refusals were logged too.
  EXPECT_EQ(lines.find(full, lines.find(full) + 1), std::string::npos) << "logged once";
}

// The deleted list grows by an eighth (at least kDocTableGrowth), up to the
// table's limit.
TEST_F(DocTableTest, TheDeletedListGrowsInProportionUpToTheLimit) {
  dir_.Write("1_sdd", "");
  WriteTable({});
  TSearchDocsMemory table;
  table.set_capacity_limit(20000);
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  std::vector<int64_t> capacities = {table.deleted_capacity()};
  int32_t id = 1;
  // The loop ends at the first refused id. All 20000 ids up to the limit are accepted, so id stops
  // at 20001.
  while (table.AddDeletedId(id)) {
    if (table.deleted_capacity() != capacities.back())
      capacities.push_back(table.deleted_capacity());
    ++id;
  }
  EXPECT_EQ(id, 20001);
  // Up to 16000 an eighth is at most 2000, so the minimum step applies. From 18000 the step would
  // be 2250, giving 20250, which the limit cuts to 20000.
  EXPECT_EQ(capacities, (std::vector<int64_t>{2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000,
                                              18000, 20000}));
  for (int32_t probe : {1, 9999, 20000}) EXPECT_TRUE(table.IsDeleted(probe)) << probe;

  TSearchDocsMemory large;
  ASSERT_TRUE(large.Init(sd(), sdd(), false, 3));
  int64_t before = 0;
  // Keeps the default limit and remembers the capacity before each addition, so that the last
  // growth can be checked by itself. At that size an eighth is above the minimum step: 36488, for
  // example, grows by 4561.
  for (id = 1; large.deleted_capacity() < 40000; ++id) {
    before = large.deleted_capacity();
    ASSERT_TRUE(large.AddDeletedId(id));
  }
  EXPECT_EQ(large.deleted_capacity(), before + before / 8);
}

TEST_F(DocTableTest, DeletedListLoadingAndGrowth) {
  dir_.Write("1_sdd", "");
  WriteTable({1, 2, 3});
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), true, 1));
  EXPECT_EQ(table.deleted_capacity(), kDocTableGrowth);
  EXPECT_FALSE(table.IsDeleted(2));
  // Index 1 is document 2, which is the id that ends up in the list.
  ASSERT_TRUE(table.MarkDeleted(1));
  EXPECT_TRUE(table.IsDeleted(2));
  EXPECT_EQ(table.deleted_count(), 1);
}

TEST_F(DocTableTest, EmptyTableKeepsEarlierDeletedIds) {
  WriteTable({});
  // Two ids, 4 and 9, in little-endian form; the length is given because of the zero bytes.
  dir_.Write("1_sdd", std::string("\x04\0\0\0\x09\0\0\0", 8));
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 3));
  EXPECT_TRUE(table.IsDeleted(9));
  ASSERT_TRUE(table.AddRecord(10, 1, -1, "new", 1, 1));
  bool changed = false;
  ASSERT_TRUE(table.CreateDocFile(false, false, &changed));
  // The earlier ids are kept although the table has no records for them, and the newly added
  // document 10 is not listed because it counts as seen.
  EXPECT_EQ(DeletedFile(), (std::vector<int32_t>{4, 9}));
}

TEST_F(DocTableTest, DateRange) {
  WriteTable({10, 20, 30});
  TSearchDocsMemory table;
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 1));
  EXPECT_EQ(table.earliest_date(), 10);
  EXPECT_EQ(table.latest_date(), 30);
  // Both ends of a range are inclusive, as the single-day range 20 to 20 below also shows.
  EXPECT_TRUE(table.AllInsideDates(true, 10, 30));
  EXPECT_FALSE(table.AllInsideDates(true, 11, 30));
  // With the first argument false the range is not applied, so the answer is true even though no
  // date lies between 11 and 12.
  EXPECT_TRUE(table.AllInsideDates(false, 11, 12));
  EXPECT_TRUE(table.DocInsideDates(20, 20, 20));
  EXPECT_FALSE(table.DocInsideDates(20, 21, 40));
  // An id that is not in the table is outside every range, even one that would cover its
  // neighbours.
  EXPECT_FALSE(table.DocInsideDates(25, 0, 40));
  TSearchDocsMemory empty;
  // Neither file exists, which counts as an empty table and not as a failed load. No document can
  // then lie outside the range, so the answer is true.
  ASSERT_TRUE(empty.Init(dir_.path() + "2_sd", dir_.path() + "2_sdd", false, 1));
  EXPECT_TRUE(empty.AllInsideDates(true, 5, 6));
}

TEST_F(DocTableTest, IdsBeyondTheDocumentsFileAreLeftOut) {
  WriteTable({1, 2, 4, 5, 7});
  for (const Reading reading : kReadings) {
    SCOPED_TRACE(Name(reading));
    // Each pair is the highest valid id and the number of records left. A limit of 3 falls in a
    // gap and keeps 1 and 2, a limit of 4 keeps its own record, and 0 is a real limit that leaves
    // nothing.
    for (const auto& [max_valid_id, left] : {std::pair{3, 2}, {4, 3}, {0, 0}, {7, 5}}) {
      TSearchDocsMemory table;
      Prepare(&table, reading);
      ASSERT_TRUE(table.Init(sd(), sdd(), false, 1, max_valid_id)) << max_valid_id;
      EXPECT_EQ(table.count(), left) << max_valid_id;
      EXPECT_EQ(table.FindById(4) != nullptr, max_valid_id >= 4) << max_valid_id;
      EXPECT_EQ(table.FindById(5) != nullptr, max_valid_id >= 5) << max_valid_id;
    }
  }
}

// A rebuild's table keeps one piece of records in memory and appends each
// full piece to the file; every record stays reachable, and the file is the
// one a table held whole in memory writes.
TEST_F(DocTableTest, ARebuildKeepsOnePieceInMemoryAndAppendsTheRest) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 10; ++id) ids.push_back(id * 3);
  WriteTable(ids);
  const std::string whole = dir_.Read("1_sd");
  // The rebuilt table has to start without a file, since it appends its pieces to that same path.
  ASSERT_TRUE(platform::RemoveFile(sd()));

  TSearchDocsMemory table;
  table.set_id_hash(false);
  table.set_spill_records(4);
  ASSERT_TRUE(table.Init(sd(), sdd(), false, 2));
  ASSERT_TRUE(table.spilling());
  const int64_t piece_bytes = table.MemoryBytes();
  EXPECT_EQ(piece_bytes, 4 * static_cast<int64_t>(sizeof(TSearchDoc)));
  for (int32_t id : ids) {
    ASSERT_TRUE(table.AddRecord(id, 1, -1, "item" + std::to_string(id), id, 3)) << id;
    EXPECT_EQ(table.MemoryBytes(), piece_bytes);
  }
  EXPECT_EQ(table.count(), 10);
  // Ten records in pieces of four give two full pieces on disk, with the last two records still in
  // memory.
  EXPECT_EQ(table.on_disk(), 8);
  EXPECT_EQ(dir_.Read("1_sd"), whole.substr(0, 8 * kSearchDocRecordSize));
  for (int32_t i = 0; i < 10; ++i) {
    int32_t index = -1;
    // The loop crosses from appended records to those in memory, so lookup by id and access by
    // index must agree on both sides of the boundary at index 8.
    const TSearchDoc* r = table.FindById(ids[i], &index);
    ASSERT_NE(r, nullptr) << ids[i];
    EXPECT_EQ(index, i);
    EXPECT_EQ(r->date, ids[i]);
    EXPECT_EQ(&table.record(i), r);
    EXPECT_TRUE(table.Live(i));
    EXPECT_EQ(table.FindById(ids[i] + 1), nullptr);
  }
  EXPECT_EQ(table.earliest_date(), 3);
  EXPECT_EQ(table.latest_date(), 30);
  // The last id is 30, so adding it again is refused. Appended pieces cannot be reordered
  // afterwards, and the search relies on ascending ids.
  EXPECT_FALSE(table.AddRecord(30, 1, -1, "again", 1, 1));  // ids ascend
  EXPECT_FALSE(table.MarkDeleted(2));

  bool changed = true;
  // Appends the two records left in memory. The second call must find nothing left to write,
  // otherwise the file would end with duplicates.
  ASSERT_TRUE(table.CreateDocFile(false, false, &changed));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(table.CreateDocFile(false, false, &changed));  // nothing appended twice
  EXPECT_EQ(dir_.Read("1_sd"), whole);
  EXPECT_NE(table.FindById(30), nullptr);

  // At its limit the table refuses further records, as a table in memory does.
  ASSERT_TRUE(platform::RemoveFile(sd()));
  TSearchDocsMemory limited;
  limited.set_id_hash(false);
  limited.set_spill_records(4);
  limited.set_capacity_limit(6);
  ASSERT_TRUE(limited.Init(sd(), sdd(), false, 2));
  // Six records are one full piece and a half-filled one, so the limit is reached in the middle of
  // a piece and the final write still has two records to append.
  for (int32_t id = 1; id <= 6; ++id) ASSERT_TRUE(limited.AddRecord(id, 1, -1, "n", id, 0)) << id;
  EXPECT_FALSE(limited.AddRecord(7, 1, -1, "n", 7, 0));
  ASSERT_TRUE(limited.CreateDocFile(false, false, &changed));
  EXPECT_EQ(dir_.Read("1_sd").size(), 6 * kSearchDocRecordSize);
}

// The engine's table, loaded for live mode with its key hash, is loaded again
// for a rebuild: the hash's memory goes back, and no longer counts against the
// word memory.
TEST_F(DocTableTest, ATableLoadedAgainForARebuildGivesTheKeyHashBack) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 20000; ++id) ids.push_back(id);
  WriteTable(ids);
  TSearchDocsMemory table;
  table.set_id_hash(false);
  ASSERT_TRUE(table.Init(sd(), sdd(), true, 1));
  ASSERT_TRUE(table.has_key_hash());
  const int64_t piece = kDocTableSpillRecords * static_cast<int64_t>(sizeof(TSearchDoc));
  EXPECT_GT(table.MemoryBytes(), 20000 * static_cast<int64_t>(sizeof(TSearchDoc)) + 2 * 20000 * 4);
  // Loads the same object again from paths that do not exist, so whatever the live table held has
  // to be released by Init itself.
  ASSERT_TRUE(table.Init(dir_.path() + "2_sd", dir_.path() + "2_sdd", true, 2));
  ASSERT_TRUE(table.spilling());
  // One piece is the memory a rebuild needs anyway, so the bound leaves less than the 160000 bytes
  // of a key hash on top of it.
  EXPECT_LT(table.MemoryBytes(), piece + 2 * 20000 * 4);
}

// A record cut off by a crash while a rebuild appended it is left out; the
// whole records before it load in every reading.
TEST_F(DocTableTest, ARecordCutOffAtTheEndIsLeftOut) {
  WriteTable({1, 2, 3});
  // Adds the first seven bytes of a record, so the file length is no longer a multiple of the
  // record size.
  dir_.Write("1_sd", dir_.Read("1_sd") + dir_.Read("1_sd").substr(0, 7));
  for (const Reading reading : kReadings) {
    SCOPED_TRACE(Name(reading));
    TSearchDocsMemory table;
    Prepare(&table, reading);
    ASSERT_TRUE(table.Init(sd(), sdd(), false, 1));
    EXPECT_EQ(table.count(), 3);
    EXPECT_NE(table.FindById(3), nullptr);
  }
  TSearchDocsMemory update;
  ASSERT_TRUE(update.Init(sd(), sdd(), false, 3));
  EXPECT_EQ(update.count(), 3);
  bool changed = false;
  ASSERT_TRUE(update.CreateDocFile(true, false, &changed));
  // Writing the table again also removes the fragment, leaving a file of three whole records.
  EXPECT_EQ(dir_.Read("1_sd").size(), 3 * kSearchDocRecordSize);
}

TEST_F(DocTableTest, DamagedFilesFailTheLoad) {
  struct Case {
    const char* name;
    std::string sd;
    std::string sdd;
  };
  // Two records of 24 bytes with ids 5 and 3. Ids must ascend for the search by order to work, so
  // this file cannot be accepted.
  std::string two_records(48, '\0');
  foundation::EncodeFixed32(two_records.data(), 5);
  foundation::EncodeFixed32(two_records.data() + 24, 3);  // out of order
  // An id of zero is invalid, and six bytes are not a whole number of 4-byte ids. Unlike a cut-off
  // document record, a fragment in the deleted list fails the load.
  const std::vector<Case> cases = {
      {"ids out of order", two_records, ""},
      {"zero id", std::string(24, '\0'), ""},
      {"partial deleted id", "", std::string(6, '\1')},
  };
  for (const Case& c : cases) {
    dir_.Write("1_sd", c.sd);
    dir_.Write("1_sdd", c.sdd);
    TSearchDocsMemory table;
    EXPECT_FALSE(table.Init(sd(), sdd(), true, 1)) << c.name;
    // A failed load must leave the table empty, so that no record of a rejected file can be
    // reached; the mapped table must also have let go of its mapping.
    EXPECT_EQ(table.count(), 0) << c.name;
    TSearchDocsMemory mapped;
    Prepare(&mapped, Reading::kMapped);
    EXPECT_FALSE(mapped.Init(sd(), sdd(), false, 1)) << c.name << ", mapped";
    EXPECT_EQ(mapped.count(), 0) << c.name << ", mapped";
    EXPECT_FALSE(mapped.mapped()) << c.name;
  }
}

}  // namespace
}  // namespace engine
