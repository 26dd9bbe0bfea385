#pragma once
// Search threads: one short-lived worker per request (search, preview, redraw,
// view change, column sort, folder listing), so the window stays responsive
// while the index is read. Everything that touches the results display goes
// through TResultsConsumer::Synchronize onto the user-interface thread. Only
// the visible rows are read and built.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "search/criteria.h"
#include "search/result_docs.h"
#include "search/search_exec.h"

namespace search {

// Thread modes.
inline constexpr int kModeSearch = 1;
inline constexpr int kModePreview = 4;
inline constexpr int kModeSpecial = 10;
inline constexpr int kModeRepaint = 11;
inline constexpr int kModeChangeView = 12;
inline constexpr int kModeSort = 13;

inline constexpr char kNoResultsMessage[] = "Sorry, but there are no matching results.";

// The results display: the desktop grid implements it with widgets, the
// command-line tool on the console. Rows are numbered from 1 as in the grid.
class TResultsConsumer {
 public:
  virtual ~TResultsConsumer() = default;
  // Runs `call` on the user-interface thread and waits for it.
  virtual void Synchronize(const std::function<void()>& call) { call(); }
  virtual void LockDraw() {}
  virtual void UnlockDrawAndRepaint() {}
  virtual void SetViewMode(int /*mode*/) {}
  virtual void SetRowHeights() {}
  virtual void SwitchView() {}
  virtual void RepaintRows() {}
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetupColumns(int32_t search_kind, int view_mode, int32_t rows,
                            const std::vector<int>& layout) = 0;
  virtual void ShowResultCount(int32_t count) = 0;
  virtual void SetTopAndCurrentRow(int32_t row) = 0;
  virtual void ResetRows() = 0;
  [[nodiscard]] virtual int32_t TopRow() = 0;
  [[nodiscard]] virtual int32_t CurrentRow() = 0;
  [[nodiscard]] virtual int32_t RowCount() = 0;
  [[nodiscard]] virtual int32_t VisibleRowCount() = 0;
  [[nodiscard]] virtual bool HasRow(int32_t row) = 0;
  [[nodiscard]] virtual bool HasCitation(int32_t row) = 0;
  [[nodiscard]] virtual bool ShowsCitations() = 0;
  // `row` is 1-based; a row whose record cannot be read comes with kind 0.
  virtual void AddRow(int32_t row, const TResultRow& data) = 0;
  virtual void SetCitation(int32_t row, const TCellRecStr& cell) = 0;
  // The engine's notification: 1 after a shown result, 0 after "no result".
  virtual void Notify(int /*value*/) {}
  // What the query has to say besides its result: suggestions for words in
  // no document, the prefixes with their expansion (and whether it was cut),
  // why a query was refused. Called on the search thread, before
  // SearchFinished, for every search whose text was read.
  virtual void QueryNotes(const TQueryNotes& /*notes*/) {}
  // How the search ended (search result codes of search_exec.h).
  virtual void SearchFinished(int /*code*/) {}
  // Preview of a document (mode 4): `cells` by column id, `cell_count` the
  // number of display cells of the item's kind.
  // The view is handed over whole (a preview's body may be large).
  virtual void ShowFullDoc(std::shared_ptr<const TDocView> /*view*/, int /*kind*/,
                           int32_t /*extra*/, const CellRecStrArr& /*cells*/,
                           int32_t /*cell_count*/) {}
  // The columns the display shows for a search kind (column ids, left to
  // right); empty for the built-in layout. Called on search threads.
  [[nodiscard]] virtual std::vector<int> ColumnLayout(int32_t /*search_kind*/) const { return {}; }
  // A search or sort ended: the grid refreshes its current row.
  virtual void SearchEnded() {}
};

// The request a thread carries.
struct TIndxThread_SEARCHREC {
  TSearchCriterias criterias;
  int32_t count = 0;
  TDateFilter date_filter;
  int32_t sort = 0;  // search: sort mode; column sort: column id
  int32_t selected_row = -1;
  bool descending = false;
  std::string user;
  std::string connection_id;
  int view_mode = 0;
  int32_t special_number = -1;
  int32_t preview_row = 0;
  int32_t preview_kind = 0;
  int32_t preview_extra = 0;
  bool quiet = false;
  TDocView view;
  CellRecStrArr cells;
  int32_t cell_count = 0;
  THTMLVisualSC display;
  std::string folder;  // special search
};

class TSearchThreads;

class TSearchThread {
 public:
  TSearchThread(TSearchThreads* owner, int mode, TIndxThread_SEARCHREC request);
  ~TSearchThread();
  TSearchThread(const TSearchThread&) = delete;
  TSearchThread& operator=(const TSearchThread&) = delete;

  void Start();
  // Runs the work on the calling thread and returns when it is done.
  void RunHere();
  void Terminate() { terminated_.store(true); }
  [[nodiscard]] bool terminated() const { return terminated_.load(); }
  [[nodiscard]] bool finished() const { return finished_.load(); }
  void WaitFor();
  [[nodiscard]] int mode() const { return mode_; }
  [[nodiscard]] const TIndxThread_SEARCHREC& request() const { return request_; }

  std::function<void(const TFINDDOCS*)> special_receiver;
  std::function<void(int)> on_end;

 private:
  friend class TSearchThreads;
  void Run();
  void Execute();
  void RunSearch();
  void RunPreview();
  void RunRepaint();
  void RunChangeView();
  void RunSort();
  void ShowHeader();
  void ShowBody();

  TSearchThreads* owner_;
  int mode_;
  TIndxThread_SEARCHREC request_;
  TIndx_Search* connection_ = nullptr;  // guarded by the owner's thread list lock
  bool has_connection_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
  // The thread that runs the work; set before it enters the owner's list.
  std::thread::id runner_;
};

// The launchers and the list of running threads.
class TSearchThreads : public TConnectionUsers {
 public:
  TSearchThreads(TSearchConnections* connections, TResultsConsumer* consumer);
  ~TSearchThreads() override;
  TSearchThreads(const TSearchThreads&) = delete;
  TSearchThreads& operator=(const TSearchThreads&) = delete;

  void StartSearch(const TSearchCriterias& criterias, int32_t count, const TDateFilter& filter,
                   const THTMLVisualSC& display, int view_mode, bool keep_selection,
                   int32_t sort_mode, bool quiet, const std::string& user);
  // Kind 2 previews at once; kind 1 waits for the caller's preview timer
  // (`PreviewTimerFired`) when live preview is on.
  void ShowResultDocument(int kind, int32_t row, bool move_only, int32_t extra);
  void PreviewTimerFired();
  void set_live_preview(bool on) { live_preview_ = on; }
  [[nodiscard]] bool live_preview() const { return live_preview_; }
  // Arms the 200 ms preview timer; the desktop connects it to its timer list.
  // Always called on the user-interface thread.
  std::function<void()> arm_preview_timer;
  void RepaintResults();
  void ChangeResultView(int view_mode);
  void SortResults(int column, bool descending);
  void StartSpecialSearch(const std::string& connection_id, const std::string& user,
                          const std::string& folder, std::function<void(const TFINDDOCS*)> receive);
  void SetCurrentConnection(const std::string& id) { connections_->SetCurrentConnection(id); }

  // Waits until every thread started so far has ended.
  void WaitAll();
  // Asks the searches under way to end without showing their result (a
  // newer one is coming); returns at once.
  void TerminateSearches();
  [[nodiscard]] size_t running() const;
  // Work is done on the thread that asks for it, which returns when it is
  // done: for a caller that would only wait for the search thread anyway
  // (the command line), which saves starting one.
  void set_run_inline(bool on) { run_inline_ = on; }

  // TConnectionUsers
  bool IsBusy(const std::string& connection_id) override;
  void TerminateAndWait(const std::string& connection_id) override;

  TSearchConnections* connections() const { return connections_; }
  TResultsConsumer* consumer() const { return consumer_; }

 private:
  friend class TSearchThread;
  void Launch(int mode, TIndxThread_SEARCHREC request,
              std::function<void(TSearchThread*)> prepare = {});
  // Step 2 of a run: false when another thread works on the connection or has
  // none yet.
  bool Enter(TSearchThread* thread);
  void Leave(TSearchThread* thread);
  void Reap();

  TSearchConnections* connections_;
  TResultsConsumer* consumer_;
  mutable std::mutex list_lock_;
  std::vector<TSearchThread*> active_;
  std::vector<std::unique_ptr<TSearchThread>> all_;
  bool live_preview_ = true;
  bool run_inline_ = false;
  int32_t preview_extra_ = 0;
};

// Sorts the connection's rows by a grid column (mode 13).
void SortByColumn(TIndx_Search* c, int column, bool descending);

}  // namespace search
