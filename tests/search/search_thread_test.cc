/*
 * Runs TSearchThreads on a real six-file index and checks what its worker threads hand to the
 * display. RecordingGrid stands in for the display: it answers questions about the visible window
 * from fields the test sets, and stores whatever it is given. Its recording fields have no lock,
 * so tests call WaitAll before reading them or moving the window. The index is built once and
 * shared by the whole suite.
 */
#include "search/search_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "search_fixture.h"

namespace {

using searchtest::LocalNoon;
using searchtest::TestIndex;

// A grid of `visible` rows that records what it was given.
class RecordingGrid : public search::TResultsConsumer {
 public:
  void ShowMessage(const std::string& text) override { message = text; }
  // Only the kind and the row count are kept; the row count is what RowCount answers later.
  void SetupColumns(int32_t kind, int, int32_t r, const std::vector<int>&) override {
    search_kind = kind;
    rows_ = r;
  }
  void ShowResultCount(int32_t count) override { shown_count = count; }
  void SetTopAndCurrentRow(int32_t row) override { current = row; }
  void ResetRows() override { rows.clear(); }
  int32_t TopRow() override { return top; }
  int32_t CurrentRow() override { return current; }
  int32_t RowCount() override { return rows_; }
  int32_t VisibleRowCount() override { return visible; }
  bool HasRow(int32_t row) override { return rows.count(row) != 0; }
  bool HasCitation(int32_t row) override { return citations_set.count(row) != 0; }
  bool ShowsCitations() override { return citations; }
  // A row with more cells than columns, such as six cells for five columns, brought its citation
  // along. It is marked as having one but not counted in citations_filled, so that counter shows
  // only citations sent later through SetCitation.
  void AddRow(int32_t row, const search::TResultRow& data) override {
    rows[row] = data;
    if (data.cells.size() > data.columns.size()) citations_set[row] = true;
  }
  void SetCitation(int32_t row, const search::TCellRecStr&) override {
    citations_set[row] = true;
    ++citations_filled;
  }
  void Notify(int value) override { notified.push_back(value); }
  void SearchFinished(int code) override { codes.push_back(code); }
  // A gate that can hold a search thread at a known point. It announces its arrival by raising
  // locks, then sleeps until open_gate is true; waiting releases gate_mutex, so the test can take
  // it. With the default open gate the thread passes straight through.
  void LockDraw() override {
    std::unique_lock<std::mutex> lock(gate_mutex);
    ++locks;
    // The test and the search threads wait on the same condition variable, hence notify_all.
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return open_gate; });
  }
  void ShowFullDoc(std::shared_ptr<const search::TDocView> view, int, int32_t,
                   const search::CellRecStrArr& cells, int32_t count) override {
    preview_text = view->text;
    preview_cells = cells;
    preview_cell_count = count;
  }
  // The ids for kind 1 are out of numeric order, so a cell stored by position can be told from one
  // stored by id. Other kinds get an empty layout.
  std::vector<int> ColumnLayout(int32_t kind) const override {
    if (kind == 1) return {1, 6, 5, 3, 4};
    return {};
  }

  // Rows are numbered from 1; a current row of 0 means none has been set yet.
  int32_t top = 1;
  int32_t current = 0;
  int32_t visible = 1;
  bool citations = false;
  int32_t search_kind = -1;
  int32_t shown_count = -1;
  std::string message;
  std::map<int32_t, search::TResultRow> rows;
  std::map<int32_t, bool> citations_set;
  int citations_filled = 0;
  std::vector<int> notified;
  std::vector<int> codes;
  std::string preview_text;
  search::CellRecStrArr preview_cells;
  int32_t preview_cell_count = 0;
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open_gate = true;
  int locks = 0;

 private:
  int32_t rows_ = 0;
};

class SearchThreadTest : public ::testing::Test {
 protected:
  // Every file contains "common" and "text", so either query finds all six. The dates run from 1
  // to 6 January 2020, which makes f5.txt the newest.
  static void SetUpTestSuite() {
    std::vector<searchtest::FileSpec> files;
    for (int i = 0; i < 6; ++i)
      files.push_back({"f" + std::to_string(i) + ".txt",
                       "common word" + std::to_string(i) + " text of file " + std::to_string(i),
                       LocalNoon(2020, 1, 1 + i)});
    index_ = new TestIndex(files);
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }
  // Fills one criterion of kind 0; callers pass a count of 1 with it.
  static search::TSearchCriterias Query(const std::string& text) {
    search::TSearchCriterias c{};
    c[0] = {text, 0};
    return c;
  }
  static TestIndex* index_;
};
TestIndex* SearchThreadTest::index_ = nullptr;

TEST_F(SearchThreadTest, OnlyVisibleRowsAreDeliveredAndRedrawFillsTheRest) {
  // Declared before threads, and so destroyed after it, because threads works through a pointer to
  // the grid.
  RecordingGrid grid;
  grid.visible = 2;
  search::TSearchThreads threads(&index_->connections(), &grid);
  threads.StartSearch(Query("common"), 1, {}, {}, 0, false, search::kSortByDate, false, "");
  threads.WaitAll();
  ASSERT_EQ(grid.codes, std::vector<int>{search::kSearchResult});
  EXPECT_EQ(grid.shown_count, 6);
  EXPECT_EQ(grid.notified, std::vector<int>{1});
  EXPECT_EQ(grid.current, 1);
  ASSERT_EQ(grid.rows.size(), 3u);  // rows 1 to top + visible
  // The map is ordered by row number, so begin() is row 1.
  EXPECT_EQ(grid.rows.begin()->second.view.record.name.substr(
                grid.rows.begin()->second.view.record.name.rfind('/') + 1),
            "f5.txt");  // newest first
  EXPECT_TRUE(grid.citations_set.empty());

  // Scrolling down and switching citations on: missing rows and citations only.
  grid.top = 4;
  // With top 4 and visible 2 the window is rows 4 to 6. None of them is held yet, so they arrive
  // as new rows, while rows 1 to 3 lie outside the window and stay without citations.
  grid.citations = true;
  threads.RepaintResults();
  threads.WaitAll();
  EXPECT_EQ(grid.rows.size(), 6u);
  EXPECT_EQ(grid.citations_filled, 0);  // rows 4-6 came with their citation
  // Back to rows 1 to 3, which are held but lack citations: no row is sent again, and SetCitation
  // runs three times.
  grid.top = 1;
  threads.RepaintResults();
  threads.WaitAll();
  EXPECT_EQ(grid.citations_filled, 3);
}

TEST_F(SearchThreadTest, NoResultShowsTheMessage) {
  RecordingGrid grid;
  search::TSearchThreads threads(&index_->connections(), &grid);
  threads.StartSearch(Query("absentword"), 1, {}, {}, 0, false, 0, false, "");
  threads.WaitAll();
  EXPECT_EQ(grid.message, search::kNoResultsMessage);
  // A search with hits notifies 1, one without hits notifies 0.
  EXPECT_EQ(grid.notified, std::vector<int>{0});
  EXPECT_TRUE(grid.rows.empty());
}

TEST_F(SearchThreadTest, RequestWhileAThreadHasNoConnectionIsDropped) {
  RecordingGrid grid;
  // Closed before the search starts, or the thread could pass LockDraw before the test gets to
  // look.
  grid.open_gate = false;
  search::TSearchThreads threads(&index_->connections(), &grid);
  threads.StartSearch(Query("common"), 1, {}, {}, 0, false, 0, false, "");
  {
    std::unique_lock<std::mutex> lock(grid.gate_mutex);
    // From here on the first thread is known to be held inside LockDraw, so the second request
    // surely meets it there.
    grid.gate_cv.wait(lock, [&] { return grid.locks == 1; });
  }
  threads.StartSearch(Query("text"), 1, {}, {}, 0, false, 0, false, "");
  while (threads.running() > 1) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(grid.gate_mutex);
    // Changed under the mutex, so the held thread cannot miss it between testing the condition and
    // going to sleep. WaitAll has to come after this, since it would otherwise wait for a thread
    // that cannot move.
    grid.open_gate = true;
  }
  grid.gate_cv.notify_all();
  threads.WaitAll();
  EXPECT_EQ(grid.codes.size(), 1u);  // the second request never ran
  EXPECT_EQ(grid.locks, 1);
}

TEST_F(SearchThreadTest, PreviewAndColumnSort) {
  RecordingGrid grid;
  // More than the six results, so every row is delivered at once.
  grid.visible = 10;
  search::TSearchThreads threads(&index_->connections(), &grid);
  threads.StartSearch(Query("common"), 1, {}, {}, 0, false, search::kSortByWeight, false, "");
  threads.WaitAll();
  ASSERT_EQ(grid.rows.size(), 6u);

  threads.ShowResultDocument(2, 0, false, 0);
  threads.WaitAll();
  EXPECT_NE(grid.preview_text.find("common"), std::string::npos);
  // The preview's cells sit at their column ids, whatever order the layout has.
  EXPECT_EQ(grid.preview_cell_count, 5);
  EXPECT_EQ(grid.preview_cells[4].text.substr(0, 1), "f");  // file name
  EXPECT_NE(grid.preview_cells[3].text.find("docs/"), std::string::npos);  // folder
  EXPECT_EQ(grid.preview_cells[5].text.substr(grid.preview_cells[5].text.size() - 2), "KB");
  EXPECT_TRUE(grid.preview_cells[7].text.empty());
  // Rows of a search over every kind are laid out by their own kind's columns.
  EXPECT_EQ(grid.rows.begin()->second.columns, (std::vector<int>{1, 3, 4, 5, 6}));
  search::TIndx_Search* c =
      index_->connections().New_Search_Get_Connection_By_Id(index_->connections().current_id(), false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sort_state(), search::kSortByWeight);

  // File names in row order as the grid holds them now; call it only after WaitAll.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& [row, data] : grid.rows) {
      const std::string& n = data.view.record.name;
      out.push_back(n.substr(n.rfind('/') + 1));
    }
    return out;
  };
  threads.SortResults(4, false);  // file name, ascending
  threads.WaitAll();
  EXPECT_EQ(names(),
            (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"}));
  // Sorting by file name leaves kSortNone as the state, while columns 6 and 10 below report
  // kSortByDate and kSortByWeight.
  EXPECT_EQ(c->sort_state(), search::kSortNone);
  threads.SortResults(6, true);  // date, newest first
  threads.WaitAll();
  EXPECT_EQ(names().front(), "f5.txt");
  EXPECT_EQ(c->sort_state(), search::kSortByDate);
  threads.SortResults(10, false);  // weight, ascending
  threads.WaitAll();
  // The state names the key only: ascending weight reads the same as the order the search started
  // with.
  EXPECT_EQ(c->sort_state(), search::kSortByWeight);
  threads.SortResults(11, false);  // type: every row is ".txt"
  threads.WaitAll();
  // All keys are equal, so no order is expected, only that no row gets lost.
  EXPECT_EQ(grid.rows.size(), 6u);
}

// The preview timer belongs to the window's thread: a request from any other
// thread arms it through the display's Synchronize.
TEST_F(SearchThreadTest, PreviewTimerIsArmedThroughTheDisplaysThread) {
  struct SyncGrid : RecordingGrid {
    // The flag is true only while the call runs, so a callback that sees it set was run from
    // inside Synchronize.
    void Synchronize(const std::function<void()>& call) override {
      in_sync = true;
      call();
      in_sync = false;
    }
    bool in_sync = false;
  } grid;
  grid.visible = 3;
  search::TSearchThreads threads(&index_->connections(), &grid);
  threads.StartSearch(Query("common"), 1, {}, {}, 0, false, search::kSortByWeight, false, "");
  threads.WaitAll();
  int armed = 0;
  bool armed_in_sync = false;
  // Set once the search has finished, so only the requests below are counted.
  threads.arm_preview_timer = [&] {
    ++armed;
    armed_in_sync = grid.in_sync;
  };
  std::thread other([&] { threads.ShowResultDocument(1, 1, false, 77); });
  // The join also makes the other thread's writes to armed and armed_in_sync visible here.
  other.join();
  EXPECT_EQ(armed, 1);
  EXPECT_TRUE(armed_in_sync);
  // Without live preview the request is only remembered.
  threads.set_live_preview(false);
  threads.ShowResultDocument(1, 1, false, 5);
  EXPECT_EQ(armed, 1);
}

TEST_F(SearchThreadTest, SpecialSearchListsAFolder) {
  RecordingGrid grid;
  search::TSearchThreads threads(&index_->connections(), &grid);
  std::mutex m;
  size_t listed = 0;
  threads.StartSpecialSearch("", "", index_->docs(), [&](const search::TFINDDOCS* set) {
    // The callback may run on a search thread, and a null set counts as nothing listed. It refers
    // to m and listed, which are destroyed before threads, so WaitAll must finish before the scope
    // ends.
    std::lock_guard<std::mutex> lock(m);
    listed = set != nullptr ? set->count() : 0;
  });
  threads.WaitAll();
  EXPECT_EQ(listed, 6u);
}

}  // namespace
