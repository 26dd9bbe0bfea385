/*
 * Runs whole searches over small indexes built from text files and checks the result codes, the
 * documents found, their order and the connections that hold the results. The SearchExecTest cases
 * share one index, built once for the suite, so a case that changes a setting on it must put it
 * back. The later tests build their own index because they delete documents, add word memory, run
 * an engine over the files or overwrite them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/index_records.h"
#include "engine/indx_memory.h"
#include "language/text_crc32.h"
#include "search/search_exec.h"
#include "search_fixture.h"

namespace {

using searchtest::AsSet;
using searchtest::LocalNoon;
using searchtest::TestIndex;

// Appends whole six-character words until the length is reached, so the text can run over a
// little: 2500 gives 417 words, 2502 characters.
std::string Filler(size_t n) {
  std::string s;
  while (s.size() < n) s += "lorem ";
  return s;
}

class SearchExecTest : public ::testing::Test {
 protected:
  // The files are chosen to tell the sort orders apart. near.txt has its two words side by side
  // but is from 2019, while far.txt has them some 2500 characters apart and is from 2023, so
  // weight and date rank them in opposite ways. No file contains "zeta", which the queries use as
  // the missing word.
  static void SetUpTestSuite() {
    index_ = new TestIndex({
        {"a.txt", "alpha beta gamma", LocalNoon(2020, 1, 10)},
        {"b.txt", "beta delta", LocalNoon(2021, 6, 1)},
        {"c.txt", "gamma epsilon alpha", LocalNoon(2022, 3, 5)},
        {"near.txt", "apple pie " + Filler(3000), LocalNoon(2019, 5, 5)},
        {"far.txt", "apple " + Filler(2500) + " pie", LocalNoon(2023, 5, 5)},
    });
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }
  // Static because the suite setup runs before any fixture object exists.
  static TestIndex* index_;
};
TestIndex* SearchExecTest::index_ = nullptr;

TEST_F(SearchExecTest, QueriesCombineTermsAcrossTheTree) {
  struct Case {
    std::string query;
    int code;
    std::set<std::string> names;
  };
  // A query made only of a negation is taken against all documents: "-beta" leaves the three files
  // without the word. Unbalanced parentheses give a code of their own, different from a valid
  // query that matches nothing.
  const std::vector<Case> cases = {
      {"alpha", search::kSearchResult, {"a.txt", "c.txt"}},
      {"alpha beta", search::kSearchResult, {"a.txt"}},
      {"alpha zeta", search::kSearchNoResult, {}},  // fastand stops at the missing word
      {"alpha -beta", search::kSearchResult, {"c.txt"}},
      {"alpha -zeta", search::kSearchResult, {"a.txt", "c.txt"}},
      {"-beta", search::kSearchResult, {"c.txt", "near.txt", "far.txt"}},
      {"zeta | beta", search::kSearchResult, {"a.txt", "b.txt"}},
      {"(alpha | delta) gamma", search::kSearchResult, {"a.txt", "c.txt"}},
      {"alpha -alpha", search::kSearchNoResult, {}},
      {"(alpha", search::kSearchNothingToSearch, {}},
      {"alpha)", search::kSearchNothingToSearch, {}},
  };
  for (const Case& c : cases) {
    const auto out = index_->Search(c.query);
    EXPECT_EQ(out.code, c.code) << c.query;
    EXPECT_EQ(AsSet(out.names), c.names) << c.query;
  }
}

TEST_F(SearchExecTest, AFailureWhileBuildingTheResultLeavesNoHalfResult) {
  search::TSearchCriterias criterias{};
  criterias[0] = {"alpha", 0};
  std::vector<search::TIndx_Search*> told;
  std::string id;
  search::TSearchCallbacks callbacks;
  callbacks.on_connection = [&](search::TIndx_Search* c) { told.push_back(c); };
  callbacks.on_new_connection = [&](const std::string& new_id) { id = new_id; };
  // Throws from inside the search call. The call must turn the exception into a return code and
  // take back the connection it had already announced.
  callbacks.column_layout = [](int32_t) -> std::vector<int> {
    throw std::runtime_error("no columns");
  };
  const int code = index_->connections().New_Search_Start_With_Empty(
      "", "", {}, -1, search::kSortNone, criterias, 1, {}, callbacks);
  EXPECT_EQ(code, search::kSearchNoConnection);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), nullptr);  // the search thread holds no connection
  ASSERT_FALSE(id.empty());
  // The id was handed out before the search failed, so a caller may still hold it; looking it up
  // must find nothing.
  EXPECT_EQ(index_->connections().New_Search_Get_Connection_By_Id(id, false), nullptr);
  // The next search works as before.
  EXPECT_EQ(index_->Search("alpha").code, search::kSearchResult);
}

TEST_F(SearchExecTest, EmptySearchListsEveryDocument) {
  const auto out = index_->Search("");
  EXPECT_EQ(out.code, search::kSearchResult);
  EXPECT_EQ(out.names.size(), 5u);
}

TEST_F(SearchExecTest, WeightsPreferCloseWordsAndSortOrders) {
  // Both files match both words, so only the distance between the words separates the weights.
  const auto by_weight = index_->Search("apple pie", search::kSortByWeight);
  ASSERT_EQ(by_weight.names, (std::vector<std::string>{"near.txt", "far.txt"}));
  const auto& rows = by_weight.connection->result();
  EXPECT_GT(rows.entry(0).weight, rows.entry(1).weight);
  EXPECT_EQ(by_weight.connection->sort_state(), search::kSortByWeight);

  // Date order is newest first: 2023 before 2019.
  const auto by_date = index_->Search("apple pie", search::kSortByDate);
  EXPECT_EQ(by_date.names, (std::vector<std::string>{"far.txt", "near.txt"}));
  const auto unsorted = index_->Search("gamma");
  ASSERT_EQ(unsorted.connection->result().count(), 2u);
  // Without a sort the rows come in ascending document id.
  EXPECT_LT(unsorted.connection->result().entry(0).doc_id,
            unsorted.connection->result().entry(1).doc_id);
}

// Each of the three queries matches all five documents, so the head of two rows can be compared
// with the first two rows of the full sort.
TEST_F(SearchExecTest, RowLimitRanksTheSameHeadAsAFullSort) {
  // Equal weights (the empty search) show whether ties keep the full sort's order.
  for (const std::string query : {"", "alpha | beta | apple", "-zeta"}) {
    for (const int32_t sort : {search::kSortByWeight, search::kSortByDate}) {
      // Zero means no limit.
      index_->connections().set_sorted_row_limit(0);
      const auto full = index_->Search(query, sort);
      ASSERT_EQ(full.names.size(), 5u) << query;
      index_->connections().set_sorted_row_limit(2);
      const auto head = index_->Search(query, sort);
      // Reset before the assertions below: a failing ASSERT leaves the test at once, and the later
      // cases on the shared index would then get two rows at most.
      index_->connections().set_sorted_row_limit(0);
      // Only the rows asked for are held, with the count of them all.
      ASSERT_EQ(head.names.size(), 2u) << query;
      EXPECT_EQ(head.connection->total_count(), 5u) << query;
      EXPECT_EQ(head.names, std::vector<std::string>(full.names.begin(), full.names.begin() + 2))
          << query << " sort " << sort;
    }
  }
}

TEST_F(SearchExecTest, DateFilterRestrictsLookupsAndNegationBase) {
  // The last field switches the filter on. Of the five documents, b.txt, c.txt and far.txt are
  // dated inside this range.
  const search::TDateFilter from2021{search::EncodeDate(2021, 1, 1), search::EncodeDate(2030, 1, 1),
                                     1};
  EXPECT_EQ(AsSet(index_->Search("beta", 0, from2021).names), (std::set<std::string>{"b.txt"}));
  // The filter must also narrow the set a negation starts from. Otherwise near.txt from 2019 would
  // appear here, since it lacks the word too.
  EXPECT_EQ(AsSet(index_->Search("-beta", 0, from2021).names),
            (std::set<std::string>{"c.txt", "far.txt"}));
  EXPECT_EQ(AsSet(index_->Search("", 0, from2021).names),
            (std::set<std::string>{"b.txt", "c.txt", "far.txt"}));
  const search::TDateFilter nothing{search::EncodeDate(2000, 1, 1), search::EncodeDate(2000, 1, 2),
                                    1};
  // The word is in two documents, but neither is dated in this range, so the search ends without a
  // result.
  EXPECT_EQ(index_->Search("alpha", 0, nothing).code, search::kSearchNoResult);
}

TEST_F(SearchExecTest, SelectedDocumentIsFoundAgainInTheNewResult) {
  auto first = index_->Search("alpha", search::kSortByDate);  // c.txt, a.txt
  ASSERT_EQ(first.names, (std::vector<std::string>{"c.txt", "a.txt"}));
  // Passing this id to the next search reuses the connection, whose old result tells which
  // document the selected row meant.
  const std::string id = first.connection->id();
  // Row 1 (a.txt) was selected; the new result is in id order.
  auto second = index_->Search("alpha", search::kSortNone, {}, 1, id);
  ASSERT_EQ(second.code, search::kSearchResult);
  EXPECT_EQ(second.connection->id(), id);
  // Must stop the test on -1, because the next line casts the row to an unsigned index.
  ASSERT_GE(second.connection->selected_row(), 0);
  // The selection follows the document, not the row number. The row is therefore checked through
  // the name found there.
  EXPECT_EQ(second.names[static_cast<size_t>(second.connection->selected_row())], "a.txt");
  // A selection that is not in the new result gives -1.
  auto third = index_->Search("delta", search::kSortNone, {}, 0, id);
  // Row 0 of the previous result is a document with "alpha", while "delta" occurs only in b.txt.
  EXPECT_EQ(third.connection->selected_row(), -1);
}

TEST_F(SearchExecTest, CriteriaFolderAndSpecialSearch) {
  search::TSearchFields fields;
  // All five files lie in this folder, so the folder criterion alone, without any words, must
  // return them all.
  fields.folder = index_->docs();
  search::TSearchCriterias criterias{};
  int count = search::PackSearchCriterias(fields, &criterias);
  EXPECT_EQ(index_->SearchCriteria(criterias, count).names.size(), 5u);

  std::vector<int32_t> listed;
  // This search passes its documents to a callback as a set, and the lambda allows for a null set.
  const int code = index_->connections().NEW_SEARCH_SPECIAL("", "", index_->docs(),
                                                            [&](const search::TFINDDOCS* set) {
                                                              if (set != nullptr)
                                                                for (const auto& e : set->entries())
                                                                  listed.push_back(e.doc_id);
                                                            });
  EXPECT_EQ(code, search::kSearchResult);
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_EQ(index_->connections().NEW_SEARCH_SPECIAL("", "", "/no/such/folder/", {}),
            search::kSearchNoResult);
}

TEST_F(SearchExecTest, ConnectionLifecycle) {
  search::TSearchConnections& list = index_->connections();
  // Earlier cases may have left connections on the shared index, so the end of the test compares
  // with this count instead of zero.
  const size_t before = list.connection_count();
  search::TIndx_Search* c = list.GetOrCreateConnection("", "user", nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is_open());
  EXPECT_EQ(list.New_Search_Get_Connection_By_Id(c->id(), true), c);
  // Closing the files does not remove the connection: the same pointer can be reopened. Only
  // CloseConnection takes it off the list.
  list.New_search_Close_Files(c);
  EXPECT_FALSE(c->is_open());
  EXPECT_TRUE(list.New_Search_Open_Files(c));
  // Copied while the connection is still listed; after the close only the id is used, not the
  // pointer.
  const std::string id = c->id();
  EXPECT_TRUE(list.CloseConnection(id, false, false));
  // Searches without a result close their connection.
  EXPECT_EQ(index_->Search("alpha zeta").connection, nullptr);
  EXPECT_EQ(index_->Search("(alpha").connection, nullptr);
  EXPECT_EQ(list.New_Search_Get_Connection_By_Id(id, false), nullptr);
  EXPECT_EQ(list.connection_count(), before);
}

TEST(SearchExecDeleted, DeletedDocumentsAreDropped) {
  TestIndex index({{"keep.txt", "shared words here", LocalNoon(2020, 1, 1)},
                   {"gone.txt", "shared unique", LocalNoon(2020, 1, 2)}});
  EXPECT_EQ(index.Search("unique").code, search::kSearchResult);
  ASSERT_EQ(std::remove((index.docs() + "gone.txt").c_str()), 0);
  // Removing the file from disk changes nothing in the index by itself. The update run records the
  // deletion, and Open makes the following searches see it.
  index.Run({"update"});
  index.Open();
  EXPECT_EQ(index.Search("unique").code, search::kSearchNoResult);
  EXPECT_EQ(index.Search("shared").names, (std::vector<std::string>{"keep.txt"}));
  // The deleted document must not come back through the set a negation starts from, nor through
  // the empty search below.
  EXPECT_EQ(index.Search("-unique").names, (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(index.Search("").names, (std::vector<std::string>{"keep.txt"}));
}

// An index whose newest documents are still in the engine's word memory.
class MemoryIndex : public search::TSearchIndex {
 public:
  // Neither pointer is owned, so both objects must outlive this one. Everything except the word
  // memory and the current document id is forwarded to the disk index.
  MemoryIndex(search::TSearchIndex* disk, engine::TINDXMEMORY* memory)
      : disk_(disk), memory_(memory) {}
  foundation::TIndxLog* log() const override { return disk_->log(); }
  const language::TISPELL* ispell() const override { return disk_->ispell(); }
  std::string index_folder() const override { return disk_->index_folder(); }
  std::string index_name() const override { return disk_->index_name(); }
  bool CanSearch() const override { return true; }
  const engine::TSearchDocsMemory* docs() const override { return disk_->docs(); }
  const engine::TINDXMEMORY* memory() const override { return memory_; }
  int32_t current_doc_id() const override { return inserting; }
  int64_t total_text_length() const override { return disk_->total_text_length(); }
  // Id of the document being inserted, 0 for none. The test sets it between searches.
  int32_t inserting = 0;

 private:
  search::TSearchIndex* disk_;
  engine::TINDXMEMORY* memory_;
};

TEST(SearchExecMemory, LookupsJoinLevelsAndWordMemory) {
  TestIndex disk({{"one.txt", "orbit", LocalNoon(2020, 1, 1)}});
  engine::TINDXMEMORY memory;
  ASSERT_TRUE(memory.SetSize(10, 100, false, 100000, true, true, true));
  // The terms come from the same word list the searches use, so the words put into memory carry
  // the numbers a query will look up.
  const language::TISPELL& ispell = *disk.index().ispell();
  const int32_t orbit = ispell.WordTerm("orbit").term;
  const int32_t comet = ispell.WordTerm("comet").term;
  ASSERT_NE(orbit, 0);
  // Documents 2 and 3 exist only in memory.
  for (int32_t id : {2, 3}) {
    engine::TDocRecord r;
    r.id = id;
    r.kind = 1;
    r.name = "/mem/doc" + std::to_string(id) + ".txt";
    char bytes[engine::kDocRecordSize];
    engine::EncodeDocRecord(r, bytes);
    (void)memory.AddDocRecord(bytes);
  }
  // The last argument is the document id: "orbit" goes into 2 and 3, "comet" into 2 only.
  ASSERT_TRUE(memory.AddWord(0, orbit, 1, 2));
  ASSERT_TRUE(memory.AddWord(0, comet, 1, 2));
  ASSERT_TRUE(memory.AddWord(0, orbit, 1, 3));

  MemoryIndex index(&disk.index(), &memory);
  search::TSearchConnections list(&index);
  search::TSearchCriterias criterias{};
  criterias[0] = {"orbit", 0};
  search::TIndx_Search* c = nullptr;
  search::TSearchCallbacks callbacks;
  // Each search below starts with an empty id, so c has to be refreshed by every call and then
  // points to the latest connection.
  callbacks.on_connection = [&](search::TIndx_Search* got) { c = got; };
  ASSERT_EQ(list.New_Search_Start_With_Empty("", "", {}, -1, 0, criterias, 1, {}, callbacks),
            search::kSearchResult);
  ASSERT_EQ(c->result().count(), 3u);
  EXPECT_EQ(c->words()[0]->doc_count, 3u);  // one from the main level, two from memory
  // Ids ascend across the sources: document 1 from disk first, then 2 and 3 from memory.
  for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(c->result().entry(row).doc_id, int32_t(row + 1));
  search::TDocView view;
  // The number is a document id, not a row: the result has rows 0 to 2, yet 3 is valid and names
  // the third document.
  ASSERT_TRUE(search::New_Search_READDOCHEADER(c, 3, &view));
  EXPECT_EQ(view.record.name, "/mem/doc3.txt");
  // An unknown id returns false but still fills the view, with a placeholder description to show.
  EXPECT_FALSE(search::New_Search_READDOCHEADER(c, 4, &view));
  EXPECT_EQ(view.record.description, search::kItemUnavailable);

  // The document being inserted right now is never a result.
  index.inserting = 3;
  criterias[0] = {"orbit comet", 0};
  ASSERT_EQ(list.New_Search_Start_With_Empty("", "", {}, -1, 0, criterias, 1, {}, callbacks),
            search::kSearchResult);
  // Document 2 is the only one with both words.
  EXPECT_EQ(c->result().count(), 1u);
  criterias[0] = {"orbit", 0};
  ASSERT_EQ(list.New_Search_Start_With_Empty("", "", {}, -1, 0, criterias, 1, {}, callbacks),
            search::kSearchResult);
  // Three documents hold the word; leaving out number 3 gives documents 1 and 2.
  EXPECT_EQ(c->result().count(), 2u);
}

}  // namespace

namespace {

// Answers yes to every question and drops all status messages, so the engine can run with nobody
// at the screen.
class QuietUi : public engine::TIndxUi {
 public:
  bool Confirm(std::string_view) override { return true; }
  void StatusChanged(const engine::TINDX&) override {}
  void StatusText(std::string_view) override {}
};

TEST(SearchExecEngine, ConnectionsFollowTheEnginesFileChanges) {
  TestIndex disk({{"one.txt", "engine side search", LocalNoon(2020, 1, 1)}});
  QuietUi ui;
  engine::TIndxOptions options;
  // The engine opens the index that the TestIndex above has just written.
  options.program_dir = disk.home();
  options.use_timers = false;
  // The options keep a plain pointer, so ui is declared before the engine and is destroyed after
  // it.
  options.ui = &ui;
  engine::TINDX engine(std::move(options));
  ASSERT_TRUE(engine.files_open());
  search::TEngineSearchIndex index(&engine);
  // Declared after the engine and the index it points to, so that it is destroyed first, while
  // both still exist.
  search::TSearchConnections list(&index);
  search::TSearchCriterias criterias{};
  criterias[0] = {"engine", 0};
  search::TIndx_Search* c = nullptr;
  search::TSearchCallbacks callbacks;
  callbacks.on_connection = [&](search::TIndx_Search* got) { c = got; };
  ASSERT_EQ(list.New_Search_Start_With_Empty("", "", {}, -1, 0, criterias, 1, {}, callbacks),
            search::kSearchResult);
  ASSERT_NE(c, nullptr);
  // The engine closes every connection's files around a file change and
  // reopens them afterwards, under its connection set lock.
  engine.Lock(engine::TINDX::kLockConnectionSet);
  engine.CloseSearchFiles();
  // The connection object survives the file change; only its files are closed, so c stays valid
  // for the reopening.
  EXPECT_FALSE(c->is_open());
  engine.OpenSearchFiles();
  engine.Unlock(engine::TINDX::kLockConnectionSet);
  EXPECT_TRUE(c->is_open());
  // Searching again under the same id shows that the reopened connection is usable, not merely
  // marked open.
  ASSERT_EQ(list.New_Search_Start_With_Empty(c->id(), "", {}, -1, 0, criterias, 1, {}, callbacks),
            search::kSearchResult);
  EXPECT_EQ(c->result().count(), 1u);
  EXPECT_TRUE(list.CloseConnection(c, true, true));
}

}  // namespace

namespace {

void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  // Opened for update: the rest of the file keeps its bytes, and a missing file is an error
  // instead of being created.
  FILE* f = std::fopen(path.c_str(), "r+b");
  // A failure here leaves only this helper; the calling test records it and goes on.
  ASSERT_NE(f, nullptr) << path;
  std::fseek(f, static_cast<long>(at), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(SearchExecHostile, DamagedFilesGiveNoResultsButNeverCrash) {
  std::string body;
  while (body.size() < 7000) body += "sturdy words about storage ";
  TestIndex index({{"one.txt", body, LocalNoon(2020, 1, 1)},
                   {"two.txt", "sturdy second file", LocalNoon(2020, 1, 2)}});
  const std::string folder = index.home() + "INDX/";
  // Views garbage: records still read, citations and full text fail cleanly.
  Overwrite(folder + "1_b", 0, std::string(4, '\xEE'));
  // No reopening first: the match comes from the words and postings, which are still intact, so
  // damage to the stored text must not change the result code.
  auto out = index.Search("sturdy");
  ASSERT_EQ(out.code, search::kSearchResult);
  int readable = 0;
  for (uint32_t row = 0; row < out.connection->result().count(); ++row) {
    search::TDocView view;
    (void)search::New_Search_READDOCFRAGMENT_Bool(out.connection, row, &view);
    // A failed read reports itself twice: by returning false and by the placeholder description in
    // the view.
    if (search::New_Search_READDOCFULL(out.connection, row, &view)) {
      ++readable;
    } else {
      EXPECT_EQ(view.record.description, search::kItemUnavailable);
    }
  }
  EXPECT_EQ(readable, 1);  // the first document's views were overwritten
  // A document record claiming huge views.
  Overwrite(folder + "1_d", 12, std::string(16, '\x7F'));
  search::TDocView view;
  // Uses the connection from the search above, so the damaged record is met by files that are
  // already open. The return values are ignored, as only finishing matters.
  for (uint32_t row = 0; row < out.connection->result().count(); ++row)
    (void)search::New_Search_READDOCFULL(out.connection, row, &view);
  // Word records pointing outside the postings file, and garbage postings.
  Overwrite(folder + "1_w", 4, std::string(8, '\x7F'));
  Overwrite(folder + "1_c", 0, std::string(32, '\xFF'));
  // Reopened so that the searches below start from the damaged word records and postings.
  index.Open();
  // One query for each way of combining documents: a single word, two words, a negation, an
  // alternative and the empty search. With this damage no particular result is expected, only that
  // each call returns.
  for (const char* q : {"sturdy", "words storage", "-sturdy", "sturdy | second", ""})
    (void)index.Search(q);
}

}  // namespace
