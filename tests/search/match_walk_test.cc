// Queries walked by merged streams (ORs of words, prefixes, phrases joined by
// AND) must give exactly what combining the words' whole sets gives: the
// same rows, weights, order and count. A negated word that no document holds
// changes nothing in the result but sends a query down the combined path, so
// each query is compared with itself and such a word. And phrases must be
// found wherever they stand against the edges of the stored text's blocks
// and chunks.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "search/search_exec.h"
#include "search_fixture.h"

namespace {

using searchtest::AsSet;
using searchtest::LocalNoon;
using searchtest::TestIndex;

struct Row {
  int32_t doc_id;
  int32_t weight;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const search::TIndx_Search* c) {
  std::vector<Row> rows;
  for (const auto& e : c->result().entries()) rows.push_back({e.doc_id, e.weight});
  return rows;
}

class MergedStreamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 500 words of one prefix (most of them rare), a few common words, and
    // documents of varied length and date, some over several stored chunks.
    std::mt19937 rng(5);
    std::vector<std::string> prefixed;
    for (int k = 0; k < 500; ++k) {
      std::string w = "pre";
      for (int i = 0; i < 2 + k % 5; ++i) w += static_cast<char>('a' + rng() % 26);
      prefixed.push_back(w);
    }
    const std::vector<std::string> common = {"alpha", "beta", "gamma", "common", "the", "of"};
    std::vector<searchtest::FileSpec> files;
    for (int d = 0; d < 400; ++d) {
      const int words = d % 25 == 0 ? 1500 : 3 + static_cast<int>(rng() % 120);
      std::string text;
      for (int w = 0; w < words; ++w) {
        // Zipf-like: low ranks of the prefixed words come far more often.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        const std::string& word = rng() % 3 == 0
                                      ? common[rng() % common.size()]
                                      : prefixed[static_cast<size_t>(u * u * u * prefixed.size())];
        text += word + (rng() % 11 == 0 ? ".\n" : " ");
      }
      files.push_back({"d" + std::to_string(d) + ".txt", text,
                       LocalNoon(2020 + d % 4, 1 + d % 12, 1 + d % 27)});
    }
    index_ = new TestIndex(files);
  }
  static void TearDownTestSuite() { delete index_; }
  static TestIndex* index_;
};
TestIndex* MergedStreamsTest::index_ = nullptr;

TEST_F(MergedStreamsTest, RowsAndCountsAreThoseOfTheCombinedSets) {
  index_->connections().set_head_rows(25);
  const std::vector<std::string> queries = {"pre*",
                                            "prea*",
                                            "pre* common",
                                            "alpha | beta",
                                            "gamma | pre*",
                                            "\"alpha beta\"",
                                            "\"the pre*\"",
                                            "\"of the\" pre*",
                                            "alpha beta",
                                            "beta | nosuchword",
                                            "\"common alpha\" (gamma | beta)"};
  for (const std::string& query : queries) {
    for (const int32_t sort : {search::kSortNone, search::kSortByWeight, search::kSortByDate}) {
      const auto streamed = index_->Search(query, sort);
      const auto combined = index_->Search(query + " -zzqxnothing", sort);
      ASSERT_EQ(streamed.code, combined.code) << query;
      if (streamed.code != search::kSearchResult) continue;
      search::TIndx_Search* s = streamed.connection;
      search::TIndx_Search* c = combined.connection;
      EXPECT_EQ(s->total_count(), c->total_count()) << query << " sort " << sort;
      EXPECT_EQ(Rows(s), Rows(c)) << query << " sort " << sort;
      // Rows asked for later are ranked again the same way.
      ASSERT_TRUE(index_->connections().EnsureRows(s, 80));
      ASSERT_TRUE(index_->connections().EnsureRows(c, 80));
      EXPECT_EQ(Rows(s), Rows(c)) << query << " sort " << sort << " (80 rows)";
      (void)index_->connections().CloseConnection(s, false, false);
      (void)index_->connections().CloseConnection(c, false, false);
    }
  }
  // The prefix matches something in nearly every document, and its count is exact.
  const auto all = index_->Search("pre*");
  EXPECT_GT(all.connection->total_count(), 300u);
  index_->connections().set_head_rows(search::kHeadRows);
}

// Documents with "alpha beta" (and controls that hold the words apart)
// starting at byte offsets around the 100-character position blocks and the
// 3000-character chunks of the stored text.
TEST(PhraseEdges, PhrasesAreFoundWhereverTheyStandAgainstBlocksAndChunks) {
  const std::string long_word(90, 'q');
  const auto placed = [](size_t offset, const std::string& what) {
    std::string text;
    while (text.size() + 3 <= offset) text += "zz ";
    text.resize(offset, ' ');
    text += what;
    for (int k = 0; k < 700; ++k) text += " tail";
    return text;
  };
  std::vector<searchtest::FileSpec> files;
  std::set<std::string> expected;
  std::set<std::string> expected_long;
  for (const size_t offset :
       {0,    1,    96,   97,   98,   99,   100,  101,  2893, 2897, 2898, 2899, 2900,
        2990, 2994, 2995, 2996, 2998, 2999, 3000, 3001, 5894, 5995, 5999, 6000, 9001}) {
    const std::string n = std::to_string(offset);
    files.push_back({"hit" + n + ".txt", placed(offset, "alpha beta"), LocalNoon(2022, 1, 1)});
    files.push_back({"apart" + n + ".txt", placed(offset, "alpha zz beta"), LocalNoon(2022, 1, 1)});
    files.push_back({"turned" + n + ".txt", placed(offset, "beta alpha"), LocalNoon(2022, 1, 1)});
    files.push_back(
        {"long" + n + ".txt", placed(offset, "alpha " + long_word), LocalNoon(2022, 1, 1)});
    expected.insert("hit" + n + ".txt");
    expected_long.insert("long" + n + ".txt");
  }
  TestIndex index(files);
  for (const std::string suffix : {"", " -zzqxnothing"}) {
    EXPECT_EQ(AsSet(index.Search("\"alpha beta\"" + suffix).names), expected) << suffix;
    EXPECT_EQ(AsSet(index.Search("\"alpha " + long_word + "\"" + suffix).names), expected_long)
        << suffix;
    // Those at offsets 0 and 1 have no "zz" before them.
    EXPECT_EQ(index.Search("\"zz alpha beta tail\"" + suffix).names.size(), expected.size() - 2)
        << suffix;
  }
}

}  // namespace
