/*
 * Exercises TFINDDOCS, a list of document entries with optional positions in a pool and an
 * optional hash table for lookup, together with the set operations that work on such lists. A test
 * calls InitSet first, which fixes the limits, then appends entries, and then looks ids up or
 * hands the sets to an operation. Operands are passed as plain pointers, so the test keeps them
 * alive while a result may still refer to one of them. The random test takes its expected answers
 * from the standard set algorithms.
 */
#include "search/find_docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace search {
namespace {

// Capacity is exactly the number of ids, so an empty list would ask for 0, which InitSet turns
// into the maximum. The checks are EXPECT because a fatal ASSERT returns no value and would not
// compile in a function that returns a pointer.
std::unique_ptr<TFINDDOCS> MakeSet(const std::vector<int32_t>& ids, bool hashed = true) {
  auto set = std::make_unique<TFINDDOCS>();
  EXPECT_TRUE(set->InitSet(static_cast<int64_t>(ids.size()), TFINDDOCS::kNoPool, hashed));
  for (int32_t id : ids) EXPECT_TRUE(set->AppendEntry(id, 1, hashed));
  return set;
}

// A null set reads as an empty list, so an operation that yields no set compares equal to an
// expected result without ids. The random test depends on this.
std::vector<int32_t> Ids(const TFINDDOCS* set) {
  std::vector<int32_t> ids;
  if (set == nullptr) return ids;
  for (const auto& e : set->entries()) ids.push_back(e.doc_id);
  return ids;
}

TEST(FindDocsTest, LimitsOfInitSet) {
  TFINDDOCS set;
  // Zero means "as large as allowed" for both the entries and the pool; a set without a pool has
  // to be asked for with kNoPool.
  ASSERT_TRUE(set.InitSet(0, 0, true));
  EXPECT_EQ(set.capacity(), TFINDDOCS::kMaxCapacity);
  EXPECT_EQ(set.pool_capacity(), TFINDDOCS::kMaxPoolCapacity);
  EXPECT_EQ(set.hash_size(), TFINDDOCS::kMaxHashSize);  // 170 000 000 is cut
  // ...but nothing near that is allocated before entries arrive.
  EXPECT_LT(set.hash_slots(), 1'000'000u);

  ASSERT_TRUE(set.InitSet(200'000'000, TFINDDOCS::kNoPool, true));
  EXPECT_EQ(set.capacity(), TFINDDOCS::kMaxCapacity);
  EXPECT_EQ(set.pool_capacity(), 0u);

  // Within the limits the numbers are taken as given, and the table gets capacity times factor:
  // 1000 * 1.7 = 1700 slots.
  ASSERT_TRUE(set.InitSet(1000, 500, true, 1.7));
  EXPECT_EQ(set.capacity(), 1000u);
  EXPECT_EQ(set.pool_capacity(), 500u);
  EXPECT_EQ(set.hash_size(), 1700u);
  // A factor leaving fewer slots than entries gives the maximum table.
  ASSERT_TRUE(set.InitSet(1000, -1, true, 0.5));
  // 1000 * 0.5 would be 500 slots for 1000 entries. The negative pool size in the same call also
  // selects the maximum.
  EXPECT_EQ(set.hash_size(), TFINDDOCS::kMaxHashSize);
  EXPECT_EQ(set.pool_capacity(), TFINDDOCS::kMaxPoolCapacity);

  ASSERT_TRUE(set.InitSet(3, TFINDDOCS::kNoPool, false));
  EXPECT_EQ(set.hash_size(), 0u);
  EXPECT_TRUE(set.AppendEntry(1, 1, true));  // no table: just not hashed
  EXPECT_TRUE(set.AppendEntry(2, 1, false));
  EXPECT_TRUE(set.AppendEntry(3, 1, false));
  EXPECT_FALSE(set.AppendEntry(4, 1, false));  // full
  EXPECT_EQ(set.count(), 3u);
  // Document 2 was appended, yet the answer is kBeyond: lookups go through the table alone, so an
  // unhashed set finds nothing.
  EXPECT_EQ(set.Find(2, nullptr), FindResult::kBeyond);  // no hash table to look in
}

TEST(FindDocsTest, PositionsGoToThePool) {
  TFINDDOCS set;
  ASSERT_TRUE(set.InitSet(10, 5, true));
  const std::vector<uint16_t> a = {1, 4, 9};
  const std::vector<uint16_t> b = {2, 3, 5};
  ASSERT_TRUE(set.AppendEntry(7, 1, true, a));
  // The first entry took 3 of the 5 pool values, so this one is cut from 3 to 2. The append still
  // succeeds, and only value_count shows the cut.
  ASSERT_TRUE(set.AppendEntry(8, 1, true, b));  // only two values still fit
  EXPECT_EQ(std::vector<uint16_t>(set.values(0).begin(), set.values(0).end()), a);
  EXPECT_EQ(set.entry(1).value_count, 2u);
  EXPECT_EQ(set.pool_used(), 5u);

  // Row data grows the pool past its size in steps.
  const std::vector<uint16_t> row(20, 6);
  ASSERT_TRUE(set.SetRowData(0, row));
  EXPECT_EQ(set.entry(0).value_count, 20u);
  EXPECT_EQ(set.values(0)[19], 6);
  // The 20 values do not fit into a pool of 5, and a single growth step is enough to hold them.
  EXPECT_EQ(set.pool_capacity(), 5u + TFINDDOCS::kRowDataGrowth);
  EXPECT_FALSE(set.SetRowData(2, row));  // no such row
}

TEST(FindDocsTest, PooledEntriesPointIntoBlocksReadIntoThePool) {
  TFINDDOCS set;
  ASSERT_TRUE(set.InitSet(10, 3, true));
  ASSERT_TRUE(set.ReservePool(8));
  // Reserving does not move the limit, extending does: 3 from InitSet plus 6 here makes the 9
  // checked below. The caller fills the returned span itself.
  std::span<uint16_t> room = set.ExtendPool(6);
  ASSERT_EQ(room.size(), 6u);
  EXPECT_EQ(set.pool_capacity(), 9u);  // the limit grows with the room
  const uint16_t block[] = {0, 0, 11, 12, 13, 0};
  std::copy(std::begin(block), std::end(block), room.begin());
  // Offset 2 and length 3 select 11, 12, 13 from the block without copying them again.
  ASSERT_TRUE(set.AppendPooledEntry(4, 1, true, 2, 3));
  // Offset 5 plus length 2 ends at 7, past the 6 values in use. The refused entry leaves no trace,
  // which is why document 6 is found at index 1 below.
  EXPECT_FALSE(set.AppendPooledEntry(5, 1, true, 5, 2));  // outside the pool
  // Copied positions still get the set's own limit.
  const std::vector<uint16_t> more = {7, 8, 9, 10};
  ASSERT_TRUE(set.AppendEntry(6, 1, true, more));
  EXPECT_EQ(std::vector<uint16_t>(set.values(0).begin(), set.values(0).end()),
            (std::vector<uint16_t>{11, 12, 13}));
  // Six of the nine pool values are taken by the block, so three of the four positions fit.
  EXPECT_EQ(set.entry(1).value_count, 3u);
  uint32_t k = 0;
  ASSERT_EQ(set.Find(6, &k), FindResult::kFound);
  EXPECT_EQ(k, 1u);
  // A request that would push the pool past 32-bit offsets gives an empty span, so callers must
  // check the size before writing.
  EXPECT_TRUE(set.ExtendPool(uint64_t{UINT32_MAX}).empty());
}

TEST(FindDocsTest, HashIsFilledOnLookupWithTheEntriesThatAskedForIt) {
  // Hashed and unhashed appends mixed: only the hashed ones are found, however
  // the lookups and appends interleave.
  TFINDDOCS set;
  ASSERT_TRUE(set.InitSet(100, TFINDDOCS::kNoPool, true));
  std::vector<int32_t> hashed;
  for (int32_t id = 1; id <= 60; ++id) {
    const bool h = id % 3 != 0;
    ASSERT_TRUE(set.AppendEntry(id * 5, 1, h));
    if (h) hashed.push_back(id * 5);
    if (id == 20) {
      // A lookup in the middle of the appends forces the table to be filled early; entries added
      // afterwards must still reach it.
      EXPECT_EQ(set.Find(10, nullptr), FindResult::kFound);
    }
  }
  EXPECT_EQ(set.hashed_count(), hashed.size());
  for (int32_t id = 1; id <= 60; ++id) {
    uint32_t k = 0;
    const FindResult expected =
        id % 3 != 0 ? FindResult::kFound : FindResult::kNotFound;
    ASSERT_EQ(set.Find(id * 5, &k), expected) << id;
    if (expected == FindResult::kFound) {
      // The index counts all entries, unhashed ones included, so id * 5 stands at id - 1.
      EXPECT_EQ(k, static_cast<uint32_t>(id - 1));
    }
  }
  // The largest id is 300, which is unhashed and still answered kNotFound above. The kBeyond bound
  // therefore follows all entries, not just the hashed ones.
  EXPECT_EQ(set.Find(301, nullptr), FindResult::kBeyond);
}

TEST(FindDocsTest, FindAnswersBeyondNotFoundOrFound) {
  auto set = MakeSet({3, 10, 17, 20, 24, 37, 54});
  uint32_t k = 99;
  EXPECT_EQ(set->Find(55, &k), FindResult::kBeyond);
  // An id below the first entry is kNotFound; kBeyond is kept for ids above the last one, such as
  // 55 after 54, and for an empty set.
  EXPECT_EQ(set->Find(2, &k), FindResult::kNotFound);
  EXPECT_EQ(set->Find(11, &k), FindResult::kNotFound);
  ASSERT_EQ(set->Find(37, &k), FindResult::kFound);
  EXPECT_EQ(k, 5u);
  ASSERT_EQ(set->Find(3, &k), FindResult::kFound);
  EXPECT_EQ(k, 0u);

  TFINDDOCS empty;
  ASSERT_TRUE(empty.InitSet(5, TFINDDOCS::kNoPool, true));
  EXPECT_EQ(empty.Find(1, &k), FindResult::kBeyond);
}

TEST(FindDocsTest, HashHoldsEveryIdUnderCollisionsAndGrowth) {
  // Ids that crowd few home slots, in a set whose table starts small and grows.
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 200'000; ++i) ids.push_back(i * 17);
  TFINDDOCS set;
  ASSERT_TRUE(set.InitSet(0, TFINDDOCS::kNoPool, true));
  for (int32_t id : ids) ASSERT_TRUE(set.AppendEntry(id, 1, true));
  EXPECT_EQ(set.hashed_count(), ids.size());
  for (size_t i = 0; i < ids.size(); i += 97) {
    uint32_t k = 0;
    ASSERT_EQ(set.Find(ids[i], &k), FindResult::kFound) << ids[i];
    ASSERT_EQ(k, i);
    // The ids are multiples of 17, so id + 1 is absent. The step of 97 stops short of the last
    // entry, so the answer is not kBeyond.
    ASSERT_EQ(set.Find(ids[i] + 1, &k), FindResult::kNotFound);
  }

  // A tiny exact table where every id collides.
  auto small = MakeSet({5, 10, 15, 20, 25, 30});
  for (int32_t id : {5, 10, 15, 20, 25, 30})
    EXPECT_EQ(small->Find(id, nullptr), FindResult::kFound);
  // Misses have to end their probing even in a crowded table. All three ids lie below 30, the last
  // entry.
  for (int32_t id : {6, 11, 29}) EXPECT_EQ(small->Find(id, nullptr), FindResult::kNotFound);
}

TEST(FindDocsTest, UniteIntersectSubtract) {
  // The same operands serve several calls, so no operation may leave anything behind in them that
  // alters the next result.
  auto a = MakeSet({1, 3, 5, 7, 9, 11});
  auto b = MakeSet({2, 3, 4, 9, 10, 11, 12});
  auto c = MakeSet({3, 9, 11, 40});
  auto none = MakeSet({100, 200});

  std::vector<TFINDDOCS*> ab = {a.get(), b.get()};
  SetResult u = UniteSets(ab);
  EXPECT_EQ(Ids(u.set), (std::vector<int32_t>{1, 2, 3, 4, 5, 7, 9, 10, 11, 12}));
  EXPECT_TRUE(u.is_temporary());
  EXPECT_EQ(u.set->Find(10, nullptr), FindResult::kFound);  // the result is hashed

  std::vector<TFINDDOCS*> abc = {a.get(), b.get(), c.get()};
  SetResult i = IntersectSets(abc);
  EXPECT_EQ(Ids(i.set), (std::vector<int32_t>{3, 9, 11}));
  std::vector<TFINDDOCS*> an = {a.get(), none.get()};
  // Disjoint sets give a result that tests false, not an empty set to walk through.
  EXPECT_FALSE(IntersectSets(an));

  SetResult d = SubtractSet(a.get(), b.get());
  EXPECT_EQ(Ids(d.set), (std::vector<int32_t>{1, 5, 7}));
  d = SubtractSet(b.get(), a.get());
  EXPECT_EQ(Ids(d.set), (std::vector<int32_t>{2, 4, 10, 12}));
  EXPECT_FALSE(SubtractSet(c.get(), c.get()));  // nothing left
  for (const auto& e : d.set->entries()) EXPECT_EQ(e.weight, 1);

  // One set is returned itself; an empty list gives none.
  std::vector<TFINDDOCS*> one = {a.get()};
  // With a single operand nothing is copied: the result is the caller's own set, and is_temporary
  // tells it apart from a newly built one.
  EXPECT_EQ(UniteSets(one).set, a.get());
  EXPECT_FALSE(UniteSets(one).is_temporary());
  EXPECT_EQ(IntersectSets(one).set, a.get());
  EXPECT_FALSE(UniteSets({}));
  EXPECT_FALSE(IntersectSets({}));
  EXPECT_EQ(SubtractSet(a.get(), nullptr).set, a.get());
}

TEST(FindDocsTest, SetOperationsAgreeWithStdAlgorithmsOnRandomSets) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::vector<int32_t>> lists(2 + round % 3);
    for (auto& list : lists) {
      std::set<int32_t> ids;
      const int n = 1 + static_cast<int>(rng() % 300);
      // The spread is at least n, so n distinct ids exist and the loop below can end. A spread
      // equal to n gives an unbroken run of ids.
      const int spread = n + static_cast<int>(rng() % 2000);
      while (static_cast<int>(ids.size()) < n) ids.insert(1 + static_cast<int32_t>(rng() % spread));
      list.assign(ids.begin(), ids.end());
    }
    std::vector<std::unique_ptr<TFINDDOCS>> sets;
    std::vector<TFINDDOCS*> ptrs;
    for (const auto& list : lists) {
      // The raw pointers stay valid when the vector grows, because only the unique_ptrs move, not
      // the sets they own.
      sets.push_back(MakeSet(list));
      ptrs.push_back(sets.back().get());
    }
    std::vector<int32_t> want_and = lists[0];
    std::vector<int32_t> want_or = lists[0];
    for (size_t s = 1; s < lists.size(); ++s) {
      std::vector<int32_t> next;
      std::set_intersection(want_and.begin(), want_and.end(), lists[s].begin(), lists[s].end(),
                            std::back_inserter(next));
      want_and = next;
      next.clear();
      std::set_union(want_or.begin(), want_or.end(), lists[s].begin(), lists[s].end(),
                     std::back_inserter(next));
      want_or = next;
    }
    std::vector<int32_t> want_not;
    std::set_difference(lists[0].begin(), lists[0].end(), lists[1].begin(), lists[1].end(),
                        std::back_inserter(want_not));
    EXPECT_EQ(Ids(IntersectSets(ptrs).set), want_and) << round;
    EXPECT_EQ(Ids(UniteSets(ptrs).set), want_or) << round;
    EXPECT_EQ(Ids(SubtractSet(ptrs[0], ptrs[1]).set), want_not) << round;
  }
}

TEST(FindDocsTest, CommonWalkLeavesCursorsOnTheDocument) {
  auto a = MakeSet({2, 4, 6, 8});
  auto b = MakeSet({1, 4, 5, 8, 9});
  std::vector<TFINDDOCS*> sets = {a.get(), b.get()};
  std::vector<int32_t> seen;
  // The callback may read each set's current entry through its cursor, so all cursors must stand
  // on the shared id when it runs.
  ForEachCommonDocument(sets, [&](int32_t id) {
    EXPECT_EQ(a->cursor_doc(), id);
    EXPECT_EQ(b->cursor_doc(), id);
    seen.push_back(id);
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 8}));
}

TEST(FindDocsTest, DisorderedPostingsStaySafe) {
  // Broken index data may repeat or reverse ids: answers may be imperfect, but
  // every operation ends and stays inside the sets.
  auto a = MakeSet({5, 5, 3, 9, 1, 9});
  auto b = MakeSet({9, 1, 5, 5});
  std::vector<TFINDDOCS*> sets = {a.get(), b.get()};
  (void)UniteSets(sets);
  (void)IntersectSets(sets);
  (void)SubtractSet(a.get(), b.get());
  for (int32_t id : {-5, 0, 1, 3, 5, 9, 10}) (void)a->Find(id, nullptr);
  auto negative = MakeSet({-7, -3, 2});
  // Negative ids are ordinary keys, so hashing must map them to a valid slot.
  EXPECT_EQ(negative->Find(-3, nullptr), FindResult::kFound);
}

}  // namespace
}  // namespace search
