#include "search/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace search {
namespace {

using Positions = std::vector<uint16_t>;

TBestWindow Window(const std::vector<Positions>& lists) {
  std::vector<std::span<const uint16_t>> spans;
  for (const auto& l : lists) spans.emplace_back(l);
  return FindBestWindow(spans);
}

TEST(BestWindowTest, SmallestSpanHoldingEveryWord) {
  struct Case {
    std::vector<Positions> lists;
    int span;
    uint16_t first, last;
  };
  const Case cases[] = {
      {{{5, 9, 30}}, 0, 5, 5},                 // one word: span 0
      {{{}, {6, 8}}, 0, 6, 6},                 // one word with positions
      {{{9, 9, 4}}, 0, 4, 4},                  // a damaged list, not ascending:
      {{{9, 3, 12}}, 0, 3, 3},                 // the first position before a greater one
      {{{3}, {3}}, 0, 3, 3},                   // same block
      {{{1, 20}, {11}}, 9, 11, 20},            // the later pair is closer
      {{{1, 50}, {10, 45}, {48}}, 5, 45, 50},  // three words
      {{{0, 100}, {10}}, 10, 0, 10},
      {{{7}, {}, {9}}, 2, 7, 9},  // a word without positions is left out
      {{}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const TBestWindow w = Window(c.lists);
    EXPECT_EQ(w.span, c.span);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.last, c.last);
  }
}

TEST(BestWindowTest, StopsAfterFourHundredWindows) {
  // Two words that never meet closer than 2 blocks until the very end, where
  // they share a block: the search gives up long before it gets there.
  Positions a, b;
  for (uint16_t i = 0; i < 1000; ++i) {
    a.push_back(static_cast<uint16_t>(i * 10));
    b.push_back(static_cast<uint16_t>(i * 10 + 2));
  }
  a.push_back(20000);
  b.push_back(20000);
  EXPECT_EQ(Window({a, b}).span, 2);
  // With fewer windows on the way the meeting point is found.
  Positions c(a.end() - 101, a.end()), d(b.end() - 101, b.end());
  EXPECT_EQ(Window({c, d}).span, 0);
}

class WeighRowTest : public ::testing::Test {
 protected:
  // A query word whose postings hold `doc` with `positions`.
  TQueryWord* Word(uint32_t doc_count, int32_t doc, const Positions& positions) {
    auto word = std::make_unique<TQueryWord>();
    word->doc_count = doc_count;
    word->list_index = static_cast<uint32_t>(words_.size());
    word->postings = std::make_unique<TFINDDOCS>();
    EXPECT_TRUE(word->postings->InitSet(1, static_cast<int64_t>(positions.size()) + 1, true));
    EXPECT_TRUE(word->postings->AppendEntry(doc, 1, true, positions));
    words_.push_back(std::move(word));
    return words_.back().get();
  }
  TFINDDOCS Result(int32_t doc) {
    TFINDDOCS result;
    EXPECT_TRUE(result.InitSet(4, TFINDDOCS::kNoPool, false));
    EXPECT_TRUE(result.AppendEntry(doc, 1, false));
    return result;
  }

  TQueryWordList words_;
};

// The score of the formula, computed here the long way.
double Expected(double n, double t, double l, const std::vector<std::pair<double, double>>& dftf,
                double span) {
  const double avg = (std::floor(t / 100) + 1) / n;
  double score = 0;
  for (const auto& [df, tf] : dftf)
    score += std::log10(n / df) * tf * 3.0 / (tf + 2.0 * (0.99 + 0.01 * l / avg));
  return std::nearbyint(1e8 * score / std::exp(0.03 * span));
}

TEST_F(WeighRowTest, OneWordIsPlainBm25) {
  TQueryWord* w = Word(10, 42, {1, 4, 8});
  TFINDDOCS result = Result(42);
  TQueryWord* list[] = {w};
  ASSERT_TRUE(WeighRow(&result, 0, list, {1000, 5'000'000}, 300));
  EXPECT_EQ(result.entry(0).weight, Expected(1000, 5e6, 300, {{10, 3}}, 0));
  // Row data: the word's list index, then the best window.
  const auto data = result.values(0);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 1);
  EXPECT_EQ(data[2], 1);
}

TEST_F(WeighRowTest, DistanceDampsAndSharedBlocksDoNot) {
  TQueryWord* a = Word(50, 7, {3});
  TQueryWord* b = Word(80, 7, {3});
  TQueryWord* c = Word(80, 7, {13});
  TFINDDOCS near = Result(7);
  TFINDDOCS far = Result(7);
  TQueryWord* together[] = {a, b};
  TQueryWord* apart[] = {a, c};
  ASSERT_TRUE(WeighRow(&near, 0, together, {100, 100000}, 40));
  ASSERT_TRUE(WeighRow(&far, 0, apart, {100, 100000}, 40));
  EXPECT_EQ(near.entry(0).weight, Expected(100, 1e5, 40, {{50, 1}, {80, 1}}, 0));
  EXPECT_EQ(far.entry(0).weight, Expected(100, 1e5, 40, {{50, 1}, {80, 1}}, 10));
  EXPECT_NEAR(static_cast<double>(far.entry(0).weight) / near.entry(0).weight, std::exp(-0.3),
              1e-6);
  const auto data = far.values(0);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[2], 3);
  EXPECT_EQ(data[3], 13);
}

TEST_F(WeighRowTest, RarerAndDenserWordsRankHigher) {
  // Same document length; a rarer word and more occurrences each weigh more.
  TFINDDOCS r1 = Result(1), r2 = Result(2), r3 = Result(3);
  TQueryWord* rare[] = {Word(5, 1, {1})};
  TQueryWord* common[] = {Word(500, 2, {1})};
  TQueryWord* dense[] = {Word(500, 3, {1, 2, 3, 4})};
  const TRankStats stats{1000, 1'000'000};
  ASSERT_TRUE(WeighRow(&r1, 0, rare, stats, 100));
  ASSERT_TRUE(WeighRow(&r2, 0, common, stats, 100));
  ASSERT_TRUE(WeighRow(&r3, 0, dense, stats, 100));
  EXPECT_GT(r1.entry(0).weight, r3.entry(0).weight);
  EXPECT_GT(r3.entry(0).weight, r2.entry(0).weight);
}

TEST_F(WeighRowTest, DocumentLengthFallbacksAndOddCounts) {
  TQueryWord* w = Word(3, 9, {2});
  TQueryWord* list[] = {w};
  TFINDDOCS missing = Result(9), zero = Result(9);
  ASSERT_TRUE(WeighRow(&missing, 0, list, {10, 1000}, -1));  // not in the table: 1000
  EXPECT_EQ(missing.entry(0).weight, Expected(10, 1000, 1000, {{3, 1}}, 0));
  ASSERT_TRUE(WeighRow(&zero, 0, list, {10, 1000}, 0));  // 0 counts as 1
  EXPECT_EQ(zero.entry(0).weight, Expected(10, 1000, 1, {{3, 1}}, 0));

  // More documents hold the word than are live (deleted ones still count):
  // the word lowers the score.
  TQueryWord* stale[] = {Word(20, 9, {2})};
  TFINDDOCS low = Result(9);
  ASSERT_TRUE(WeighRow(&low, 0, stale, {10, 1000}, 5));
  EXPECT_LT(low.entry(0).weight, 0);

  // Many very rare words overflow 32 bits: the weight saturates.
  std::vector<TQueryWord*> many;
  for (int i = 0; i < 100; ++i) many.push_back(Word(1, 9, {2, 3, 4, 5, 6}));
  TFINDDOCS top = Result(9);
  ASSERT_TRUE(WeighRow(&top, 0, many, {9'000'000, 1'000'000'000}, 50));
  EXPECT_EQ(top.entry(0).weight, INT32_MAX);
  EXPECT_EQ(top.values(0).size(), 102u);

  // No live documents: no division by zero, a finite weight.
  TFINDDOCS empty_index = Result(9);
  ASSERT_TRUE(WeighRow(&empty_index, 0, list, {0, 0}, 5));
}

}  // namespace
}  // namespace search

namespace search {
namespace {

// The way a plain AND query is answered: walk the common documents of the
// words' postings, append each as a row and weigh it with the cursors on it.
TEST(RankingFixtureTest, CloserWordsRankFirst) {
  struct Posting {
    int32_t doc;
    Positions positions;
  };
  const std::vector<Posting> cat = {{1, {40}}, {2, {3}}, {3, {7}}, {5, {1}}, {6, {60}}};
  const std::vector<Posting> dog = {{1, {90}}, {3, {7}}, {4, {2}}, {5, {6}}, {6, {61}}};
  TQueryWordList words;
  for (const auto* postings : {&cat, &dog}) {
    auto word = std::make_unique<TQueryWord>();
    word->doc_count = static_cast<uint32_t>(postings->size());
    word->list_index = static_cast<uint32_t>(words.size());
    word->postings = std::make_unique<TFINDDOCS>();
    ASSERT_TRUE(word->postings->InitSet(word->doc_count, 100, true));
    for (const auto& p : *postings)
      ASSERT_TRUE(word->postings->AppendEntry(p.doc, 1, true, p.positions));
    words.push_back(std::move(word));
  }
  std::vector<TFINDDOCS*> sets = {words[0]->postings.get(), words[1]->postings.get()};
  std::vector<TQueryWord*> weighing = {words[0].get(), words[1].get()};
  TFINDDOCS result;
  ASSERT_TRUE(result.InitSet(5, 5 * 4, false));
  ForEachCommonDocument(sets, [&](int32_t doc) {
    ASSERT_TRUE(result.AppendEntry(doc, 1, false));
    ASSERT_TRUE(WeighRow(&result, result.count() - 1, weighing, {10, 100000}, 100));
  });
  std::vector<std::pair<int32_t, int32_t>> rows;  // weight, doc
  for (const auto& e : result.entries()) rows.emplace_back(e.weight, e.doc_id);
  std::sort(rows.rbegin(), rows.rend());
  ASSERT_EQ(rows.size(), 4u);
  // Same block, then 1, 5 and 50 blocks apart.
  EXPECT_EQ(rows[0].second, 3);
  EXPECT_EQ(rows[1].second, 6);
  EXPECT_EQ(rows[2].second, 5);
  EXPECT_EQ(rows[3].second, 1);
  // Row data of document 6: both list indexes, then the window 60..61.
  const auto data = result.values(3);
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 1);
  EXPECT_EQ(data[2], 60);
  EXPECT_EQ(data[3], 61);
}

}  // namespace
}  // namespace search
