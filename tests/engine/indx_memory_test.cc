/*
 * Exercises the in-memory word table TINDXMEMORY, which maps a term to a block of postings, along
 * with its document record and view buffers. The word tests add postings with AddWord, find them
 * again with FindWord and unpack the raw bytes with Decode, so they check the byte layout as well
 * as the counters. SetSize has to come before any addition, since it sets the capacities the
 * refusals depend on. Other tests push each limit until it refuses, or cut, sort, load and clear
 * the table and check that lookups and the postings total still agree.
 */
#include "engine/indx_memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "foundation/coding.h"

namespace engine {
namespace {

struct DocEntry {
  int32_t doc;
  std::vector<uint16_t> positions;
  bool operator==(const DocEntry&) const = default;
};

// Reads a postings block back; `with_positions` picks the entry form.
std::vector<DocEntry> Decode(const TWordEntry& e) {
  // With positions an entry is a 4-byte document, a 4-byte count and 2 bytes per position;
  // without, it is the document alone. Document 1 at 5, 5 and 7 thus takes 4 + 4 + 6 = 14 bytes.
  std::vector<DocEntry> out;
  const char* p = reinterpret_cast<const char*>(e.postings);
  // The form belongs to the whole word, not to a single entry: one nonzero total means that every
  // entry in the block carries a count.
  const bool with_positions = e.total_positions != 0;
  int32_t at = 0;
  // Stops at used, not allocated, because the block may have spare room behind its last entry.
  while (at < e.used) {
    DocEntry d{static_cast<int32_t>(foundation::DecodeFixed32(p + at)), {}};
    at += 4;
    if (with_positions) {
      const uint32_t n = foundation::DecodeFixed32(p + at);
      at += 4;
      for (uint32_t i = 0; i < n; ++i, at += 2)
        d.positions.push_back(foundation::DecodeFixed16(p + at));
    }
    out.push_back(d);
  }
  return out;
}

class WordMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.SetSize(kMaxDocRecords, kMaxWords, false, kMaxViewsBytes, true, true, true));
  }
  // Looks the term up on each call instead of keeping an index, because sorting and deleting can
  // move a word to another index.
  const TWordEntry& Word(int32_t term) {
    const int32_t i = mem_.FindWord(0, term);
    EXPECT_GE(i, 0) << term;
    return mem_.entry(i);
  }
  TINDXMEMORY mem_;
};

TEST_F(WordMemoryTest, PositionsAndEntryFormsFollowTheBlockLayout) {
  ASSERT_TRUE(mem_.AddWord(0, 11, 5, 1));
  ASSERT_TRUE(mem_.AddWord(0, 11, 5, 1));
  ASSERT_TRUE(mem_.AddWord(0, 11, 7, 1));
  ASSERT_TRUE(mem_.AddWord(0, 11, 3, 2));
  // A repeated position is kept: document 1 lists 5 twice, and both count towards the total of 4.
  EXPECT_EQ(Decode(Word(11)), (std::vector<DocEntry>{{1, {5, 5, 7}}, {2, {3}}}));
  EXPECT_EQ(Word(11).doc_count, 2);
  EXPECT_EQ(Word(11).total_positions, 4);

  // Position 0: 4-byte entries, and the same document twice adds nothing.
  ASSERT_TRUE(mem_.AddWord(0, -22, 0, 1));
  ASSERT_TRUE(mem_.AddWord(0, -22, 0, 1));
  ASSERT_TRUE(mem_.AddWord(0, -22, 0, 3));
  EXPECT_EQ(Decode(Word(-22)), (std::vector<DocEntry>{{1, {}}, {3, {}}}));
  EXPECT_EQ(Word(-22).used, 8);
  EXPECT_EQ(Word(-22).total_positions, 0);
}

TEST_F(WordMemoryTest, TermsAtTheEdgesAndSharingASlotAreKeptApart) {
  const int32_t table = kHashSlotsPerWord * kMaxWords;
  // Several of these are equal modulo the slot count: 0, table and -table; -1 and table - 1;
  // INT32_MIN and INT32_MIN + table. The extremes also catch arithmetic on a term that would
  // overflow.
  const std::vector<int32_t> terms = {INT32_MIN, INT32_MAX, 0,         -1,        1,
                                      table,     -table,    table - 1, INT32_MIN + table};
  for (size_t i = 0; i < terms.size(); ++i) {
    // Each term gets its own document number, so postings that landed under the wrong term would
    // show.
    ASSERT_TRUE(mem_.AddWord(0, terms[i], 0, static_cast<int32_t>(i + 1))) << terms[i];
  }
  for (size_t i = 0; i < terms.size(); ++i) {
    EXPECT_EQ(Decode(Word(terms[i])), (std::vector<DocEntry>{{static_cast<int32_t>(i + 1), {}}}));
  }
  EXPECT_LT(mem_.FindWord(0, 2), 0);
  // A table of a few slots fills completely and still finds every word.
  TINDXMEMORY small;
  ASSERT_TRUE(small.SetSize(0, 3, false, 0, true, false, false));
  for (int32_t t : {7, 7 + 15, INT32_MIN}) ASSERT_TRUE(small.AddWord(0, t, 0, 1)) << t;
  for (int32_t t : {7, 7 + 15, INT32_MIN}) EXPECT_GE(small.FindWord(0, t), 0) << t;
  // The capacity is three words, so the fourth is refused.
  EXPECT_FALSE(small.AddWord(0, 8, 0, 1));
}

TEST_F(WordMemoryTest, GrowthStepsAndPostingsTotal) {
  // 8 bytes of entry start: grows by 14; each position: 2 bytes, grows by 14
  // once used + 2 reaches the allocation.
  ASSERT_TRUE(mem_.AddWord(0, 1, 1, 1));
  EXPECT_EQ(Word(1).allocated, 14);
  // The first add left 10 bytes used. The second makes 12 and still fits in 14; for the third, 12
  // + 2 reaches 14, so the block grows to 28 before the write.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(mem_.AddWord(0, 1, 1, 1));
  EXPECT_EQ(Word(1).used, 14);
  EXPECT_EQ(Word(1).allocated, 28);
  ASSERT_TRUE(mem_.AddWord(0, 2, 0, 1));
  EXPECT_EQ(Word(2).allocated, 12);
  // The total counts allocated bytes, not used ones, which would be only 14 + 4.
  EXPECT_EQ(mem_.postings_total(), 28 + 12);
}

TEST_F(WordMemoryTest, WordCapacityRefusesOnlyNewWords) {
  for (int32_t t = 0; t < kMaxWords; ++t) ASSERT_TRUE(mem_.AddWord(0, t * 7919, 0, 1)) << t;
  EXPECT_EQ(mem_.word_count(), kMaxWords);
  EXPECT_FALSE(mem_.AddWord(0, -5, 0, 2));
  // 7919 is already in the table (t = 1), so a full table still takes a new document for it.
  EXPECT_TRUE(mem_.AddWord(0, 7919, 0, 2));
  EXPECT_EQ(mem_.word_count(), kMaxWords);
}

TEST_F(WordMemoryTest, OneWordPastItsLimitRefusesUntilCleared) {
  int32_t doc = 1;
  while (mem_.AddWord(0, 99, 0, doc)) ++doc;
  // The last growth step may carry the allocation past the limit; it is the next addition that is
  // refused.
  EXPECT_GT(Word(99).allocated, kMaxWordPostings);
  EXPECT_TRUE(mem_.AddWord(0, 100, 1, doc));  // other words go on
  ASSERT_TRUE(mem_.SetSize(0, kMaxWords, false, 0, true, false, false));
  EXPECT_EQ(mem_.word_count(), 0);
  EXPECT_EQ(mem_.postings_total(), 0);
  // The very document refused above is accepted once SetSize has emptied the table.
  EXPECT_TRUE(mem_.AddWord(0, 99, 0, doc));
}

TEST_F(WordMemoryTest, PostingsTotalCeilingRefusesEveryAddition) {
  int32_t added = 0;
  // Each round of 30000 additions gives every term one new document, so the total climbs while
  // each single word stays small.
  for (int32_t i = 0; i < 1000000 && mem_.AddWord(0, i % 30000, 1, i / 30000 + 1); ++i) ++added;
  EXPECT_GT(mem_.postings_total() + kPostingsMargin, kMaxPostingsTotal);
  EXPECT_LE(mem_.postings_total(), kMaxPostingsTotal);
  // Word 1 exists and is short, so only the ceiling on the total can refuse this.
  EXPECT_FALSE(mem_.AddWord(0, 1, 1, 200000));
  EXPECT_GT(added, 300000);
}

TEST_F(WordMemoryTest, DeleteWordsForLastDocIdCutsOnlyThatDocument) {
  ASSERT_TRUE(mem_.AddWord(0, 1, 4, 1));
  ASSERT_TRUE(mem_.AddWord(0, 1, 9, 2));
  ASSERT_TRUE(mem_.AddWord(0, 1, 9, 2));
  ASSERT_TRUE(mem_.AddWord(0, 2, 3, 2));
  ASSERT_TRUE(mem_.AddWord(0, 3, 0, 1));
  ASSERT_TRUE(mem_.AddWord(0, 3, 0, 2));
  ASSERT_TRUE(mem_.AddWord(0, 4, 1, 1));
  // Document 2 is the last entry of each word that has it. Word 2 has nothing else and disappears,
  // words 1 and 3 lose their tail, and word 4 is not touched.
  mem_.DeleteWordsForLastDocId(2);
  EXPECT_EQ(mem_.word_count(), 3);
  EXPECT_LT(mem_.FindWord(0, 2), 0);
  EXPECT_EQ(Decode(Word(1)), (std::vector<DocEntry>{{1, {4}}}));
  // The allocation is trimmed to what is left: 4 + 4 + 2 bytes for document 1 with one position.
  EXPECT_EQ(Word(1).allocated, 10);
  EXPECT_EQ(Word(1).total_positions, 1);
  EXPECT_EQ(Decode(Word(3)), (std::vector<DocEntry>{{1, {}}}));
  EXPECT_EQ(Word(3).allocated, 4);
  int32_t total = 0;
  for (int32_t i = 0; i < mem_.word_count(); ++i) total += mem_.entry(i).allocated;
  EXPECT_EQ(mem_.postings_total(), total);
  // The next document starts fresh entries.
  ASSERT_TRUE(mem_.AddWord(0, 1, 2, 3));
  EXPECT_EQ(Decode(Word(1)), (std::vector<DocEntry>{{1, {4}}, {3, {2}}}));
}

TEST_F(WordMemoryTest, PreserveWordsForLastDocIdKeepsOneEntryPerWord) {
  ASSERT_TRUE(mem_.AddWord(0, 1, 4, 1));
  ASSERT_TRUE(mem_.AddWord(0, 1, 6, 2));
  ASSERT_TRUE(mem_.AddWord(0, 1, 8, 2));
  ASSERT_TRUE(mem_.AddWord(0, 2, 0, 1));
  ASSERT_TRUE(mem_.AddWord(0, 2, 0, 2));
  ASSERT_TRUE(mem_.AddWord(0, 3, 5, 1));
  mem_.PreserveWordsForLastDocId(2, true);
  EXPECT_EQ(mem_.word_count(), 2);
  EXPECT_LT(mem_.FindWord(0, 3), 0);
  EXPECT_EQ(Decode(Word(1)), (std::vector<DocEntry>{{2, {6, 8}}}));
  EXPECT_EQ(Word(1).total_positions, 2);
  EXPECT_EQ(Decode(Word(2)), (std::vector<DocEntry>{{2, {}}}));
  // Word 1 keeps 4 + 4 + 2 * 2 = 12 bytes and word 2 keeps 4; word 3 was only in document 1 and is
  // gone.
  EXPECT_EQ(mem_.postings_total(), 12 + 4);
}

TEST_F(WordMemoryTest, SortedTableIsSearchedAndStillAcceptsWords) {
  const std::vector<int32_t> terms = {50, -3, 7, 2147483647, -2147483647 - 1, 0, 12};
  for (int32_t t : terms) ASSERT_TRUE(mem_.AddWord(0, t, 1, 1));
  mem_.SortWLists();
  ASSERT_TRUE(mem_.sorted());
  for (int32_t i = 1; i < mem_.word_count(); ++i) {
    EXPECT_LT(mem_.entry(i - 1).term, mem_.entry(i).term);
  }
  // Compares the term found rather than its index, since sorting has moved the entries.
  for (int32_t t : terms) EXPECT_EQ(mem_.entry(mem_.FindWord(0, t)).term, t);
  EXPECT_LT(mem_.FindWord(0, 8), 0);
  ASSERT_TRUE(mem_.AddWord(0, 8, 1, 2));
  for (int32_t t : terms) EXPECT_EQ(mem_.entry(mem_.FindWord(0, t)).term, t);
  EXPECT_GE(mem_.FindWord(0, 8), 0);
}

TEST_F(WordMemoryTest, CheckWordsKeepsLoadedWordsButResizesTheRest) {
  ASSERT_TRUE(mem_.AddWord(0, 5, 1, 1));
  char record[kDocRecordSize] = {};
  ASSERT_EQ(mem_.AddDocRecord(record), 0);
  // The third argument keeps words that are already there, while the document records are emptied
  // all the same.
  ASSERT_TRUE(mem_.SetSize(kMaxDocRecords, kMaxWords, true, kMaxViewsBytes, true, true, true));
  EXPECT_EQ(mem_.word_count(), 1);
  EXPECT_EQ(mem_.doc_count(), 0);
  ASSERT_TRUE(mem_.SetSize(kMaxDocRecords, kMaxWords, false, kMaxViewsBytes, true, true, true));
  EXPECT_EQ(mem_.word_count(), 0);
}

TEST_F(WordMemoryTest, RecordBufferAndViewsRefuseWhenFull) {
  char record[kDocRecordSize] = {};
  for (int i = 0; i < kMaxDocRecords; ++i) ASSERT_EQ(mem_.AddDocRecord(record), i);
  EXPECT_EQ(mem_.AddDocRecord(record), -1);

  ASSERT_TRUE(mem_.BinTemp_SetSize(kInitialCoordsScratch, kInitialDataScratch));
  std::vector<uint8_t> big(kMaxViewsBytes - 10, 1);
  ASSERT_TRUE(mem_.BinTemp_Coords_Write(big.data(), static_cast<uint32_t>(big.size())));
  bool never = true;
  ASSERT_TRUE(mem_.CoordsToViews(&never));
  mem_.BinTemp_Reset();
  EXPECT_EQ(mem_.coords_scratch().capacity(), kInitialCoordsScratch);
  ASSERT_TRUE(mem_.BinTemp_Coords_Write(big.data(), 20));
  // Only 10 bytes are free, so 20 are refused, but the flag is false because they would fit into
  // an emptied buffer.
  EXPECT_FALSE(mem_.CoordsToViews(&never));
  EXPECT_FALSE(never);
  mem_.BinTemp_Reset();
  big.resize(kMaxViewsBytes + 1);
  ASSERT_TRUE(mem_.BinTemp_Coords_Write(big.data(), static_cast<uint32_t>(big.size())));
  // One byte more than the whole buffer can never fit, which the flag now reports.
  EXPECT_FALSE(mem_.CoordsToViews(&never));
  EXPECT_TRUE(never);
}

TEST_F(WordMemoryTest, LoadedWordsAreFoundAndReleased) {
  const std::vector<uint8_t> small = {1, 0, 0, 0};
  const std::vector<uint8_t> large(300000, 7);  // larger than any block the table grows itself
  ASSERT_TRUE(mem_.AppendLoadedWord(5, small.data(), 4, 0, 1, -1, 0));
  ASSERT_TRUE(mem_.AppendLoadedWord(6, large.data(), 300000, 0, 1, -1, 0));
  // The source holds just 300000 bytes, so the length has to be refused before anything is copied.
  EXPECT_FALSE(mem_.AppendLoadedWord(7, large.data(), kMaxPostingsTotal + 1, 0, 1, -1, 0));
  EXPECT_EQ(mem_.postings_total(), 300004);
  EXPECT_EQ(Decode(Word(5)), (std::vector<DocEntry>{{1, {}}}));
  EXPECT_EQ(Word(6).postings[299999], 7);
  // A loaded block can be extended like one the table built itself.
  ASSERT_TRUE(mem_.AddWord(0, 5, 0, 3));
  EXPECT_EQ(Decode(Word(5)), (std::vector<DocEntry>{{1, {}}, {3, {}}}));
  mem_.MEM_CLEAR(false, true, false);  // the leak checker watches the large block
  EXPECT_EQ(mem_.word_count(), 0);
}

TEST(WordMemoryBudgetTest, LimitsFollowTheBudgetWithTheFixedLimitsAsFloor) {
  struct Case {
    int64_t budget;
    int32_t words;
    int32_t postings;
  };
  for (const Case& c : {Case{0, kMaxWords, kMaxPostingsTotal},
                        Case{kMinWordMemoryBytes, kMaxWords, kMaxPostingsTotal},
                        Case{int64_t{64} << 20, 197379, 26843546},
                        Case{int64_t{1} << 50, 6316128, 858993472}}) {
    // A budget below the minimum or above the maximum is clamped first. At 64 MiB, twice 26843546
    // postings bytes is 53687092, which leaves 13421772 bytes, or 68 for each of the 197379 words.
    const TWordMemoryLimits l = WordMemoryLimits(c.budget);
    EXPECT_EQ(l.words, c.words) << c.budget;
    EXPECT_EQ(l.postings_total, c.postings) << c.budget;
    EXPECT_EQ(l.word_postings, std::max(kMaxWordPostings, c.postings / 4)) << c.budget;
    // Table and postings (up to twice their count in power-of-two blocks) fit.
    EXPECT_LE(l.words * kBytesPerWordSlot + 2 * int64_t{l.postings_total},
              std::clamp(c.budget, kMinWordMemoryBytes, kMaxWordMemoryBytes));
  }
}

TEST(WordMemoryBudgetTest, ALargerBudgetHoldsMoreAndOneWordGrowsPastTheOldLimit) {
  TINDXMEMORY mem;
  // The budget is set before SetSize, which clips the huge word count asked for to the limit
  // derived from it.
  mem.SetBudget(int64_t{64} << 20);
  ASSERT_TRUE(mem.SetSize(0, 1 << 30, false, 0, true, false, false));
  EXPECT_EQ(mem.word_capacity(), mem.limits().words);
  // Runs to kMaxWords inclusive, one word more than the fixed limit allows.
  for (int32_t t = 0; t <= kMaxWords; ++t) ASSERT_TRUE(mem.AddWord(0, t * 7919, 0, 1)) << t;
  // One word with a million positions: far past the fixed per-word limit,
  // and its block grows by doubling (a step-by-step copy would take minutes).
  int32_t doc = 2;
  for (int32_t i = 0; i < 1000000; ++i) {
    // Positions run from 1 to 600 and are never 0, so the word keeps the form with positions. The
    // million fills 1666 documents and puts 400 positions in one more, about 2 MB in all.
    ASSERT_TRUE(mem.AddWord(0, -7, static_cast<uint16_t>(1 + i % 600), doc)) << i;
    if (i % 600 == 599) ++doc;
  }
  const int32_t index = mem.FindWord(0, -7);
  ASSERT_GE(index, 0);
  EXPECT_EQ(mem.entry(index).total_positions, 1000000);
  EXPECT_GT(mem.entry(index).allocated, kMaxWordPostings);
  EXPECT_GE(mem.entry(index).capacity, static_cast<uint32_t>(mem.entry(index).used));
  mem.MEM_CLEAR(false, true, false);
}

TEST(WordMemoryClippingTest, ArgumentsAreClippedToTheLimits) {
  TINDXMEMORY mem;
  ASSERT_TRUE(mem.SetSize(5000, 90000, false, 9000000, true, true, true));
  EXPECT_EQ(mem.word_capacity(), kMaxWords);
  EXPECT_EQ(mem.doc_capacity(), kMaxDocRecords);
  EXPECT_EQ(mem.views_capacity(), kMaxViewsBytes);
  mem.MEM_CLEAR(true, true, true);
  // With its buffers released the object refuses additions until SetSize is called again.
  EXPECT_FALSE(mem.AddWord(0, 1, 1, 1));
  char record[kDocRecordSize] = {};
  EXPECT_EQ(mem.AddDocRecord(record), -1);
}

}  // namespace
}  // namespace engine
