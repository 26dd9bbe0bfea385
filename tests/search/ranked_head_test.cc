// A result ranks only its first rows: they must be exactly the rows, in the
// order, that ranking and sorting every match gives, with the exact count,
// for words in every document and for words of varied weight, for the
// search's sorts and the grid's column sorts, and for rows asked later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "search/search_thread.h"
#include "search/top_rows.h"
#include "search_fixture.h"

namespace {

using searchtest::LocalNoon;
using search::TRankedRow;
using search::TRowOrder;

TEST(TopRows, KeepsTheHeadOfAStableSortForEveryOrder) {
  std::mt19937 random(7);
  std::vector<TRankedRow> all;
  for (int32_t id = 1; id <= 3000; ++id) {
    TRankedRow r;
    r.doc_id = id;
    r.weight = static_cast<int32_t>(random() % 40) - 10;  // many ties, some negative
    r.number = static_cast<double>(random() % 25);
    r.text = std::string(1, static_cast<char>('a' + random() % 6));
    all.push_back(r);
  }
  const std::vector<TRowOrder> orders = {
      {TRowOrder::Key::kDocument, 0, false}, {TRowOrder::Key::kWeight, 0, false},
      {TRowOrder::Key::kDate, 0, false},     {TRowOrder::Key::kNumber, 5, false},
      {TRowOrder::Key::kNumber, 5, true},    {TRowOrder::Key::kText, 1, true},
  };
  for (const TRowOrder& order : orders) {
    // The reference: a stable sort of rows in id order on the order's keys.
    std::vector<TRankedRow> sorted = all;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const TRankedRow& a, const TRankedRow& b) {
      switch (order.key) {
        case TRowOrder::Key::kDocument:
          return false;
        case TRowOrder::Key::kWeight:
          return a.weight > b.weight;
        case TRowOrder::Key::kDate:
          return a.number > b.number;
        case TRowOrder::Key::kNumber:
          if (a.number != b.number)
            return order.descending ? a.number > b.number : a.number < b.number;
          return a.weight > b.weight;
        case TRowOrder::Key::kText:
          if (a.text != b.text) return order.descending ? a.text > b.text : a.text < b.text;
          return a.weight > b.weight;
      }
      return false;
    });
    for (const size_t limit : {size_t{0}, size_t{1}, size_t{100}, size_t{5000}}) {
      search::TTopRows top(order, limit);
      for (const TRankedRow& r : all) (void)top.Offer(r);
      const std::vector<TRankedRow> kept = top.TakeInOrder();
      ASSERT_EQ(kept.size(), std::min(limit, all.size()));
      for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i].doc_id, sorted[i].doc_id) << static_cast<int>(order.key) << " " << i;
    }
  }
}

// The documents: "common" in every one, "alpha" in a third with varied counts
// and lengths, "beta" in every eleventh; dates repeat, sizes mostly tie.
constexpr int kDocs = 20000;

std::string DocText(int i) {
  std::string text;
  for (int k = 0; k <= i % 7; ++k) text += "common ";
  if (i % 3 == 0)
    for (int k = 0; k <= i % 5; ++k) text += "alpha filler" + std::to_string(k) + " ";
  if (i % 11 == 0) text += "beta ";
  for (int k = 0; k < (i % 13) * 20; ++k) text += "padding" + std::to_string(k % 50) + " ";
  return text;
}

struct Row {
  int32_t doc_id;
  int32_t weight;
  bool operator==(const Row&) const = default;
};

class RankedHeadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<searchtest::FileSpec> files;
    files.reserve(kDocs);
    for (int i = 0; i < kDocs; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d%03d/f%06d.txt", i / 1000, i);
      files.push_back({name, DocText(i), LocalNoon(2020, 1 + i % 12, 1 + i % 28)});
    }
    index_ = new searchtest::TestIndex(files);
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }

  // The rows a search holds, and its count.
  static std::vector<Row> Rows(search::TIndx_Search* c) {
    std::vector<Row> rows;
    for (const auto& e : c->result().entries()) rows.push_back({e.doc_id, e.weight});
    return rows;
  }
  // Every match ranked, then sorted as the search's sort did when it held the
  // whole result: a stable sort of rows in document id order.
  static std::vector<Row> FullRanking(const std::string& query, int32_t sort) {
    auto& connections = index_->connections();
    connections.set_head_rows(UINT32_MAX);
    const auto all = index_->Search(query, search::kSortNone);
    connections.set_head_rows(search::kHeadRows);
    EXPECT_EQ(all.code, search::kSearchResult) << query;
    if (all.connection == nullptr) return {};
    EXPECT_FALSE(all.connection->partial());
    std::vector<Row> rows = Rows(all.connection);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const Row& a, const Row& b) { return a.doc_id < b.doc_id; }));
    if (sort == search::kSortByWeight) {
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row& a, const Row& b) { return a.weight > b.weight; });
    } else if (sort == search::kSortByDate) {
      std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return connections.DocDate(a.doc_id).value_or(0) > connections.DocDate(b.doc_id).value_or(0);
      });
    }
    return rows;
  }

  static searchtest::TestIndex* index_;
};
searchtest::TestIndex* RankedHeadTest::index_ = nullptr;

TEST_F(RankedHeadTest, FirstRowsAndCountMatchTheFullRanking) {
  auto& connections = index_->connections();
  connections.set_head_rows(100);
  struct Case {
    std::string query;
    int32_t sort;
  };
  const std::vector<Case> cases = {
      {"common", search::kSortByWeight},       // in every document: all weights tie
      {"alpha", search::kSortByWeight},        // varied weights
      {"common alpha", search::kSortByWeight}, // two words walked together
      {"alpha | beta", search::kSortByWeight}, // combined sets
      {"common -beta", search::kSortByWeight},
      {"common", search::kSortByDate},
      {"alpha", search::kSortNone},
      {"", search::kSortByDate},  // every document, no word
  };
  for (const Case& k : cases) {
    const std::vector<Row> full = FullRanking(k.query, k.sort);
    ASSERT_GT(full.size(), 100u) << k.query;
    connections.set_head_rows(100);
    const auto head = index_->Search(k.query, k.sort);
    ASSERT_EQ(head.code, search::kSearchResult) << k.query;
    EXPECT_EQ(head.connection->total_count(), full.size()) << k.query;
    EXPECT_TRUE(head.connection->partial()) << k.query;
    const std::vector<Row> rows = Rows(head.connection);
    ASSERT_EQ(rows.size(), 100u) << k.query;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), full.begin()))
        << k.query << " sort " << k.sort;

    // Rows asked for later (a scroll) continue the same order.
    ASSERT_TRUE(connections.EnsureRows(head.connection, 450)) << k.query;
    const std::vector<Row> more = Rows(head.connection);
    ASSERT_GE(more.size(), 450u) << k.query;
    EXPECT_TRUE(std::equal(more.begin(), more.begin() + 450, full.begin())) << k.query;
  }
  connections.set_head_rows(search::kHeadRows);
}

TEST_F(RankedHeadTest, ColumnSortOverEveryMatchOfAPartialResult) {
  auto& connections = index_->connections();
  // Size (column 5, mostly equal: ties keep the weight order), the name
  // (column 1) both ways, and the date.
  for (const auto& [column, descending] :
       std::vector<std::pair<int, bool>>{{5, true}, {1, false}, {1, true}, {6, true}}) {
    // The reference: the whole result held, sorted by the column.
    connections.set_head_rows(UINT32_MAX);
    const auto whole = index_->Search("alpha", search::kSortByWeight);
    ASSERT_FALSE(whole.connection->partial());
    search::SortByColumn(whole.connection, column, descending);
    const std::vector<Row> expected = Rows(whole.connection);

    connections.set_head_rows(50);
    const auto head = index_->Search("alpha", search::kSortByWeight);
    ASSERT_TRUE(head.connection->partial());
    search::SortByColumn(head.connection, column, descending);
    const std::vector<Row> rows = Rows(head.connection);
    EXPECT_EQ(head.connection->total_count(), expected.size());
    ASSERT_GE(rows.size(), 50u);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin()))
        << "column " << column << (descending ? " descending" : " ascending");
    EXPECT_EQ(head.connection->sort_state(), column == 6 ? search::kSortByDate : search::kSortNone);
  }
  connections.set_head_rows(search::kHeadRows);
}

// Deleted documents are left out of a word's documents: the count is no
// longer the word's count, and a word in every document weighs differently.
TEST_F(RankedHeadTest, DeletedDocumentsKeepTheCountExact) {
  for (int i = 0; i < kDocs; i += 97) {
    char name[32];
    std::snprintf(name, sizeof name, "docs/d%03d/f%06d.txt", i / 1000, i);
    ASSERT_EQ(std::remove((index_->dir().path() + name).c_str()), 0) << name;
  }
  index_->Run({"update"});
  index_->Open();
  ASSERT_FALSE(index_->index().docs()->deleted_ids().empty());
  auto& connections = index_->connections();
  for (const std::string query : {"common", "alpha", "common beta"}) {
    const std::vector<Row> full = FullRanking(query, search::kSortByWeight);
    connections.set_head_rows(100);
    const auto head = index_->Search(query, search::kSortByWeight);
    ASSERT_EQ(head.code, search::kSearchResult) << query;
    EXPECT_EQ(head.connection->total_count(), full.size()) << query;
    const std::vector<Row> rows = Rows(head.connection);
    ASSERT_EQ(rows.size(), std::min<size_t>(100, full.size())) << query;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), full.begin())) << query;
  }
  connections.set_head_rows(search::kHeadRows);
}

}  // namespace
