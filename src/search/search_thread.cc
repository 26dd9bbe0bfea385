/*
 * Each request from the results window becomes one TSearchThread, which TSearchThreads launches,
 * admits to its active list, and later joins and destroys. The thread picks its work by mode,
 * finds or makes a connection, and hands rows to the TResultsConsumer, wrapping its drawing calls
 * in Synchronize. list_lock_ guards the two thread lists and the connection fields that other
 * threads compare, while a connection's own lock guards its result. Grid rows count from 1 and
 * result rows from 0, so the code converts at each crossing. SortByColumn, also here, reorders a
 * result by a grid column.
 */
#include "search/search_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "foundation/name_case.h"
#include "language/case_fold.h"

namespace search {

namespace {

using foundation::LogWrite;

std::string ModeText(int mode) { return std::to_string(mode); }

}  // namespace

// -------------------------------------------------------------- TSearchThread

TSearchThread::TSearchThread(TSearchThreads* owner, int mode, TIndxThread_SEARCHREC request)
    : owner_(owner), mode_(mode), request_(std::move(request)) {}

// The stop flag comes first so that the join is short. A std::thread destroyed while still
// joinable would end the process.
TSearchThread::~TSearchThread() {
  Terminate();
  WaitFor();
}

void TSearchThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TSearchThread::RunHere() { Run(); }

// Body shared by Start and RunHere. on_end runs after a normal end, after a refusal by Enter and
// after a logged exception, so whoever waits for the end of a request hears of it in each case.
void TSearchThread::Run() {
  // Written before Enter lists the thread under list_lock_, so TerminateAndWait reads a settled id
  // for each active thread.
  runner_ = std::this_thread::get_id();
  try {
    Execute();
  } catch (const std::exception& e) {
    LogWrite(owner_->connections()->log(),
             std::string("Exception TSearchThread.Execute ") + e.what());
  }
  if (on_end) on_end(0);
  // Must stay the last step: from here on Reap may take the object and destroy it, which is only
  // held up by the join in the destructor.
  finished_.store(true);
}

// Does nothing for a request run by RunHere, as thread_ was never started.
void TSearchThread::WaitFor() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, so when the call comes from the thread's own code the handle
      // is let go instead.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TSearchThread::Execute() {
  foundation::TIndxLog* log = owner_->connections()->log();
  LogWrite(log, "[SEARCH_THREAD] Start, mode=" + ModeText(mode_));
  // A refused request is dropped, not queued; only the log and on_end tell of it.
  if (!owner_->Enter(this)) {
    LogWrite(log, "[SEARCH_THREAD] Thread Is not one, exit");
    return;
  }
  LogWrite(log, "[SEARCH_THREAD] Thread Add to list");
  switch (mode_) {
    case kModeSearch:
      RunSearch();
      break;
    case kModePreview:
      RunPreview();
      break;
    case kModeSpecial: {
      LogWrite(log, "[SEARCH_THREAD] Try SEARCH SPECIAL");
      (void)owner_->connections()->NEW_SEARCH_SPECIAL(request_.connection_id, request_.user,
                                                      request_.folder, special_receiver);
      LogWrite(log, "[SEARCH_THREAD] SEARCH SPECIAL");
      break;
    }
    case kModeRepaint:
      RunRepaint();
      break;
    case kModeChangeView:
      RunChangeView();
      break;
    case kModeSort:
      RunSort();
      break;
    default:
      break;
  }
  LogWrite(log, "[SEARCH_THREAD] End,Try Del mode=" + ModeText(mode_));
  owner_->Leave(this);
  LogWrite(log, "[SEARCH_THREAD] Del mode=" + ModeText(mode_));
}

void TSearchThread::RunSearch() {
  TSearchConnections* connections = owner_->connections();
  TResultsConsumer* ui = owner_->consumer();
  foundation::TIndxLog* log = connections->log();
  TSearchCallbacks callbacks;
  // Enter, IsBusy and TerminateAndWait read these fields from other threads, hence list_lock_.
  // Storing the id here makes a search that began without a connection findable under its new one,
  // and has_connection_ lets requests for other connections enter.
  callbacks.on_connection = [this](TIndx_Search* c) {
    std::lock_guard<std::mutex> guard(owner_->list_lock_);
    connection_ = c;
    has_connection_ = c != nullptr;
    request_.connection_id = c != nullptr ? c->id() : std::string();
  };
  callbacks.on_new_connection = [this](const std::string& id) { owner_->SetCurrentConnection(id); };
  if (ui != nullptr) {
    callbacks.column_layout = [ui](int32_t kind) { return ui->ColumnLayout(kind); };
    callbacks.on_notes = [ui](const TQueryNotes& notes) { ui->QueryNotes(notes); };
  }
  const auto search = [&] {
    return connections->New_Search_Start_With_Empty(
        request_.connection_id, request_.user, request_.display, request_.selected_row,
        request_.sort, request_.criterias, request_.count, request_.date_filter, callbacks);
  };
  // A quiet request touches no grid: it searches and reports the code, and a missing consumer is
  // allowed.
  if (request_.quiet) {
    const int code = search();
    if (ui != nullptr) ui->SearchFinished(code);
    return;
  }
  if (ui == nullptr) return;
  ui->Synchronize([ui] { ui->LockDraw(); });
  LogWrite(log, "[SEARCH_THREAD] Try Search");
  const int code = search();
  LogWrite(log, "[SEARCH_THREAD] Search");
  // Called straight on the search thread, as are ColumnLayout and QueryNotes, so the consumer has
  // to cope with a call from outside the window's thread.
  ui->SearchFinished(code);
  if (terminated()) {
    // Overtaken by a newer search: the list stays as it is until that one shows.
    ui->Synchronize([ui] { ui->UnlockDrawAndRepaint(); });
    return;
  }
  LogWrite(log, "[SEARCH_THREAD] Try ShowSearchResultHeader");
  // The header goes first because it sets the grid's row count, which ShowBody reads back to know
  // where to stop.
  ui->Synchronize([this] { ShowHeader(); });
  LogWrite(log, "[SEARCH_THREAD] ShowSearchResultHeader");
  LogWrite(log, "[SEARCH_THREAD] Try ShowSearchResultGridRowHeights");
  ui->Synchronize([ui] { ui->SetRowHeights(); });
  LogWrite(log, "[SEARCH_THREAD] ShowSearchResultGridRowHeights");
  LogWrite(log, "[SEARCH_THREAD] Try ShowSearchResultBody");
  ShowBody();
  LogWrite(log, "[SEARCH_THREAD] ShowSearchResultBody");
  ui->Synchronize([ui] {
    ui->RepaintRows();
    ui->UnlockDrawAndRepaint();
  });
}

// Runs inside Synchronize. The figures are copied under the connection's lock and the lock is
// released before the grid is called.
void TSearchThread::ShowHeader() {
  TResultsConsumer* ui = owner_->consumer();
  TIndx_Search* c = connection_;
  if (c == nullptr) {
    ui->ShowMessage(kNoResultsMessage);
    ui->UnlockDrawAndRepaint();
    ui->Notify(0);
    return;
  }
  int32_t rows = 0;
  int32_t selected = -1;
  std::vector<int> layout;
  int32_t kind = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    // The count of all matches, not of the rows ranked so far, so the grid gets its full length at
    // once and ShowBody has further rows ranked when they come into view.
    rows = static_cast<int32_t>(c->total_count());
    selected = c->selected_row();
    layout = c->column_layout();
    kind = c->search_kind();
  }
  ui->SetupColumns(kind, request_.view_mode, rows, layout);
  ui->ShowResultCount(rows);
  // Result row 4 is grid row 5; -1, no selection, goes to grid row 1.
  ui->SetTopAndCurrentRow(selected >= 0 ? selected + 1 : 1);
  ui->Notify(1);
}

// Fills only the grid rows around the current view. Rows the grid already holds are kept, so a
// caller that changed the order must empty the grid first, as RunSort does.
void TSearchThread::ShowBody() {
  TResultsConsumer* ui = owner_->consumer();
  TIndx_Search* c = connection_;
  foundation::TIndxLog* log = owner_->connections()->log();
  LogWrite(log, "[SEARCH_SearchResultToGrid] Start", 7);
  if (terminated() || c == nullptr || ui == nullptr) return;
  int32_t from = 1;
  int32_t visible = 0;
  int32_t count = 0;
  bool citations = false;
  LogWrite(log, "[SEARCH_SearchResultToGrid] GetTopRow, Try CallSafeGridVRC", 7);
  // The grid's state is taken in one Synchronize call so that the four values belong together.
  ui->Synchronize([&] {
    from = std::max(1, ui->TopRow());
    visible = ui->VisibleRowCount();
    count = ui->RowCount();
    citations = ui->ShowsCitations();
  });
  c->set_visible_rows(visible);
  LogWrite(log, "[SEARCH_SearchResultToGrid] CallSafeGridVRC, Try Get from_i, to_i", 7);
  // The range includes both ends, so it reaches one row past the visible count: from 1 with 20
  // visible and 500 rows gives 1 to 21, and with 8 rows it stops at 8. An empty grid gives 0 and
  // the loop does not run.
  const int32_t to = std::min(from + visible, count);
  LogWrite(log, "[SEARCH_SearchResultToGrid] Get from_i, to_i", 7);
  // Rows beyond those ranked so far are ranked now.
  if (to > 0) (void)owner_->connections()->EnsureRows(c, static_cast<uint32_t>(to));
  // The stop flag is tested before each row, so an overtaken request ends after at most one more
  // row is read.
  for (int32_t r = from; r <= to && !terminated(); ++r) {
    bool has_row = false;
    bool has_citation = false;
    ui->Synchronize([&] {
      has_row = ui->HasRow(r);
      has_citation = ui->HasCitation(r);
    });
    // A row already in the grid is not read again; only a missing citation is added, and only when
    // the view shows citations.
    if (has_row) {
      if (citations && !has_citation) {
        TCellRecStr cell;
        if (CitationCell(c, static_cast<uint32_t>(r - 1), false, &cell))
          ui->Synchronize([&] { ui->SetCitation(r, cell); });
      }
      continue;
    }
    TResultRow row;
    // A document that cannot be read still gets an empty row, so the rows after it keep their
    // places.
    if (!BuildResultRow(c, static_cast<uint32_t>(r - 1), !citations, &row)) {
      row = TResultRow{};
      row.view.Reset();
    }
    ui->Synchronize([&] { ui->AddRow(r, row); });
  }
}

// Reads one document of the result and shows it. With no connection, a negative row or a failed
// read, the view reset below is shown empty, so the previous document does not stay on screen.
void TSearchThread::RunPreview() {
  if (request_.quiet) return;
  TResultsConsumer* ui = owner_->consumer();
  foundation::TIndxLog* log = owner_->connections()->log();
  LogWrite(log, "[SEARCH_THREAD] Try SHOWSAVED DOC");
  request_.view.Reset();
  request_.cells = {};
  request_.cell_count = 0;
  TIndx_Search* c =
      owner_->connections()->New_Search_Get_Connection_By_Id(request_.connection_id, true);
  // EnsureRows takes a number of rows, not an index: previewing row 1500 needs 1501 ranked rows,
  // more than the first window of 1000.
  if (c != nullptr && request_.preview_row >= 0)
    (void)owner_->connections()->EnsureRows(c, static_cast<uint32_t>(request_.preview_row) + 1);
  if (c != nullptr && request_.preview_row >= 0 &&
      New_Search_READDOCFULL(c, static_cast<uint32_t>(request_.preview_row), &request_.view)) {
    request_.view.field_tables = RowFieldWordTables(c, static_cast<uint32_t>(request_.preview_row));
    std::vector<int> layout;
    if (ui != nullptr) layout = ui->ColumnLayout(request_.view.record.kind);
    // The default layout for the document's kind stands in when there is no consumer or it names
    // no columns.
    if (layout.empty()) layout = DefaultColumnLayout(request_.view.record.kind);
    request_.cell_count = PreviewCells(c, request_.view, layout, &request_.cells);
  }
  LogWrite(log, "[SEARCH_THREAD] SHOWSAVED DOC, Call ShowFullDoc");
  if (ui != nullptr) {
    // Moved into a shared, constant view, so the window can keep it after this request is gone
    // without copying the text.
    auto view = std::make_shared<const TDocView>(std::move(request_.view));
    request_.view.Reset();
    ui->Synchronize([&] {
      ui->ShowFullDoc(view, request_.preview_kind, request_.preview_extra, request_.cells,
                      request_.cell_count);
    });
  }
  LogWrite(log, "[SEARCH_THREAD] ShowFullDoc");
}

// The stop flag is tested between the steps, but the final unlock stands outside those tests, so a
// stopped repaint does not leave drawing locked.
void TSearchThread::RunRepaint() {
  TResultsConsumer* ui = owner_->consumer();
  foundation::TIndxLog* log = owner_->connections()->log();
  if (ui == nullptr) return;
  LogWrite(log, "[SEARCH_THREAD] Try Lock Draw");
  ui->Synchronize([ui] { ui->LockDraw(); });
  LogWrite(log, "[SEARCH_THREAD] Lock Draw, Try Get Search Conn");
  if (!terminated()) {
    TIndx_Search* c =
        owner_->connections()->New_Search_Get_Connection_By_Id(request_.connection_id, true);
    {
      std::lock_guard<std::mutex> guard(owner_->list_lock_);
      connection_ = c;
      has_connection_ = c != nullptr;
    }
    LogWrite(log, "[SEARCH_THREAD] Get Search Conn, Try SearchResultGridRowHeights");
    if (!terminated()) ui->Synchronize([ui] { ui->SetRowHeights(); });
    LogWrite(log, "[SEARCH_THREAD] SearchResultGridRowHeights, Try ShowSearchResultBody");
    if (!terminated()) ShowBody();
    LogWrite(log, "[SEARCH_THREAD] ShowSearchResultBody, Try ShowSearchResultRepaint");
  }
  ui->Synchronize([ui] { ui->UnlockDrawAndRepaint(); });
}

void TSearchThread::RunChangeView() {
  TResultsConsumer* ui = owner_->consumer();
  foundation::TIndxLog* log = owner_->connections()->log();
  if (ui == nullptr) return;
  LogWrite(log, "[SEARCH_THREAD] Try Grid ChangeView");
  ui->Synchronize([ui] { ui->LockDraw(); });
  TIndx_Search* c =
      owner_->connections()->New_Search_Get_Connection_By_Id(request_.connection_id, true);
  {
    std::lock_guard<std::mutex> guard(owner_->list_lock_);
    connection_ = c;
    has_connection_ = c != nullptr;
  }
  // Without a connection the view mode stays as it was; ShowBody then returns at once, and the
  // grid is still unlocked at the end.
  if (c != nullptr) ui->Synchronize([&] { ui->SetViewMode(request_.view_mode); });
  ui->Synchronize([ui] {
    ui->SetRowHeights();
    ui->SwitchView();
  });
  ShowBody();
  ui->Synchronize([ui] { ui->RepaintRows(); });
  LogWrite(log, "[SEARCH_THREAD] Grid ChangeView");
  ui->Synchronize([ui] { ui->UnlockDrawAndRepaint(); });
}

void TSearchThread::RunSort() {
  TResultsConsumer* ui = owner_->consumer();
  foundation::TIndxLog* log = owner_->connections()->log();
  if (ui == nullptr) return;
  ui->Synchronize([ui] { ui->LockDraw(); });
  LogWrite(log, "[SEARCH_THREAD] Try Grid Sort");
  TIndx_Search* c =
      owner_->connections()->New_Search_Get_Connection_By_Id(request_.connection_id, true);
  {
    std::lock_guard<std::mutex> guard(owner_->list_lock_);
    connection_ = c;
    has_connection_ = c != nullptr;
  }
  // In this mode request_.sort holds a grid column, not one of the kSort modes.
  if (c != nullptr) SortByColumn(c, request_.sort, request_.descending);
  // The old rows are dropped after the sort and before ShowBody, which would otherwise find them
  // present and leave them in the old order.
  ui->Synchronize([ui] {
    ui->ResetRows();
    ui->SetTopAndCurrentRow(1);
    ui->SetRowHeights();
  });
  ShowBody();
  LogWrite(log, "[SEARCH_THREAD] Grid Sort");
  ui->Synchronize([ui] { ui->UnlockDrawAndRepaint(); });
}

// ------------------------------------------------------------- column sort

namespace {

enum class KeyType { kString, kNumber, kDate };

// Decides which half of a sort key counts. Column 5 is the size, 10 the weight, 15 the duration
// and 6 the date; the others compare as text.
KeyType KeyTypeOf(int column) {
  switch (column) {
    case 5:
    case 10:
    case 15:
      return KeyType::kNumber;
    case 6:
      return KeyType::kDate;
    default:
      return KeyType::kString;
  }
}

// "h:nn:ss" as days.
double DurationDays(const std::string& text) {
  int h = 0;
  int m = 0;
  int s = 0;
  // Text that is not three numbers gives 0, the same key as a row that has no duration.
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return 0;
  // "1:30:00" gives 1/24 + 30/1440 = 0.0625.
  return h / 24.0 + m / 1440.0 + s / 86400.0;
}

// Sort key of the type column. Strings compare by unsigned bytes, so the leading 0xFF puts these
// kinds after all file extensions, which begin with a dot, when ascending.
std::string TypeKey(const engine::TDocRecord& r) {
  switch (r.kind) {
    case 2:
      return "\xFFmail";
    case 6:
      // The literal is split because "f" is a hex digit and would be read as part of the escape;
      // "contact" below needs the same.
      return "\xFF"
             "fav";
    case 7:
      return "\xFFhist";
    case 8:
      return "\xFF"
             "contact";
    default: {
      const size_t slash = r.name.rfind('/');
      const size_t dot = r.name.rfind('.');
      // A dot before the last slash belongs to a folder: "src.d/readme" has no extension and gets
      // the empty key, while "src.d/a.txt" gives ".txt".
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
      return foundation::NameLower(r.name.substr(dot));
    }
  }
}

}  // namespace

namespace {

// A column's key of a row for a sort over every match of a result that is
// not held whole; the record reads share one cache, in document order.
TSearchConnections::RowKeyFn ColumnKeyReader(int column) {
  // Held by shared pointers so that every copy of the returned function uses the same cache and
  // view. For that reason the function must not run on two threads at once.
  auto cache = std::make_shared<TDocCache>();
  auto view = std::make_shared<TDocView>();
  return [column, cache, view](TIndx_Search* c, TRankedRow* row) {
    // Cleared first, so a record that cannot be read leaves the key 0 or empty and not one from an
    // earlier use of the row.
    row->number = 0;
    row->text.clear();
    try {
      if (KeyTypeOf(column) == KeyType::kDate) {
        // The date comes from the document table, so a date sort reads no document records.
        row->number = c->owner()->DocDate(row->doc_id).value_or(0);
        return;
      }
      if (!New_Search_READDOCHEADER(c, row->doc_id, view.get(), cache.get())) return;
      const engine::TDocRecord& r = view->record;
      if (column == 5) {
        // Only these kinds have a size to compare; the others keep 0 and sort together.
        if (r.kind == 1 || r.kind == 4 || r.kind == 5) row->number = r.size_kb;
      } else if (column == 15) {
        if (r.kind == 3) row->number = DurationDays(FormatResultRow(*view)[15]);
      } else if (column == 11) {
        row->text = TypeKey(r);
      } else if (column >= 1 && column <= kDisplayFields) {
        row->text = foundation::NameFoldKey(FormatResultRow(*view)[column]);
      }
    } catch (const std::exception& ex) {
      // One bad record is logged and must not end the walk over the remaining matches.
      foundation::LogWrite(
          c->owner()->log(),
          std::string("Exception TIndx.New_Search_GetDocFastAndParseToField ") + ex.what(),
          foundation::kLogSearch);
      row->number = 0;
      row->text.clear();
    }
  };
}

}  // namespace

// Sorts in one of two ways: a partly ranked result is ranked again over all matches, a complete
// one is reordered in place. The connection's lock is held throughout; it is recursive, so
// RankResult may take it again.
void SortByColumn(TIndx_Search* c, int column, bool descending) {
  TSearchConnections* owner = c->owner();
  std::lock_guard<std::recursive_mutex> guard(c->lock());
  if (c->partial()) {
    // The result is not held whole: every match is looked at again and the
    // rows ranked so far are replaced by the first ones in the column's
    // order; equal keys keep the weight order.
    TRowOrder order;
    order.key = KeyTypeOf(column) == KeyType::kString && column != 10 ? TRowOrder::Key::kText
                                                                     : TRowOrder::Key::kNumber;
    order.column = column;
    order.descending = descending;
    // Keeps at least as many rows as were ranked before: 2500 stay 2500, while 40 become a request
    // for 1000.
    const uint32_t rows = std::max<uint32_t>(c->result().count(), kHeadRows);
    // A failed ranking leaves the result as it was, so the sort state changes only on success.
    if (owner->RankResult(c, order, rows, column == 10 ? TSearchConnections::RowKeyFn{}
                                                         : ColumnKeyReader(column))) {
      c->set_sort_state(column == 10                   ? kSortByWeight
                        : column == 6 && descending ? kSortByDate
                                                    : kSortNone);
    }
    return;
  }
  TFINDDOCS& result = c->mutable_result();
  const uint32_t n = result.count();
  if (n == 0) return;
  std::vector<TFindDocEntry> rows(result.entries().begin(), result.entries().end());
  if (column == 10) {
    // Stable, so rows of equal weight keep the order they had.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      return descending ? a.weight > b.weight : a.weight < b.weight;
    });
    for (uint32_t i = 0; i < n; ++i) result.entry(i) = rows[i];
    c->set_sort_state(kSortByWeight);
    return;
  }
  // The rows are now in the column's order: by date, newest first, is the
  // date sort of a search; any other order is none of the search's sorts.
  c->set_sort_state(column == 6 && descending ? kSortByDate : kSortNone);
  const KeyType type = KeyTypeOf(column);
  // A large result is read in document order through a cache of consecutive
  // records, so the documents file is read front to back.
  std::unique_ptr<TDocCache> cache;
  // With 1000 live documents, 600 rows are first put in document order and 400 are not. The final
  // sort is stable, so equal keys then come out in document order in the first case and in their
  // previous order in the second.
  if (type != KeyType::kDate && static_cast<int64_t>(n) > owner->RankStats().live_docs / 2) {
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.doc_id < b.doc_id; });
    cache = std::make_unique<TDocCache>();
  }
  // The key is read once for each row, so the comparisons of the sort never touch the files.
  struct Keyed {
    TFindDocEntry row;
    double number = 0;
    std::string text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(n);
  TDocView view;
  for (const TFindDocEntry& e : rows) {
    Keyed k{e, 0, {}};
    try {
      if (type == KeyType::kDate) {
        k.number = owner->DocDate(e.doc_id).value_or(0);
      } else if (New_Search_READDOCHEADER(c, e.doc_id, &view, cache.get())) {
        const engine::TDocRecord& r = view.record;
        if (column == 5) {
          if (r.kind == 1 || r.kind == 4 || r.kind == 5) k.number = r.size_kb;
        } else if (column == 15) {
          if (r.kind == 3) k.number = DurationDays(FormatResultRow(view)[15]);
        } else if (column == 11) {
          k.text = TypeKey(r);
        } else if (column >= 1 && column <= kDisplayFields) {
          k.text = foundation::NameFoldKey(FormatResultRow(view)[column]);
        }
      }
    } catch (const std::exception& ex) {
      // The row keeps an empty key and sorts with the unreadable ones.
      foundation::LogWrite(
          owner->log(),
          std::string("Exception TIndx.New_Search_GetDocFastAndParseToField ") + ex.what(),
          foundation::kLogSearch);
      k.number = 0;
      k.text.clear();
    }
    // Pushed whether or not the record could be read, so keyed has exactly n rows for the
    // write-back below.
    keyed.push_back(std::move(k));
  }
  // Descending turns the comparison round instead of reversing the sorted list, which keeps rows
  // with equal keys in their incoming order both ways.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (type == KeyType::kString) return descending ? a.text > b.text : a.text < b.text;
    return descending ? a.number > b.number : a.number < b.number;
  });
  for (uint32_t i = 0; i < n; ++i) result.entry(i) = keyed[i].row;
}

// ------------------------------------------------------------ TSearchThreads

TSearchThreads::TSearchThreads(TSearchConnections* connections, TResultsConsumer* consumer)
    : connections_(connections), consumer_(consumer) {
  // Lets the connection list ask, through IsBusy and TerminateAndWait, whether a thread works on a
  // connection before closing it.
  connections_->set_users(this);
}

TSearchThreads::~TSearchThreads() {
  {
    std::lock_guard<std::mutex> guard(list_lock_);
    // All threads are told to stop before the first is waited for, so they wind down side by side.
    // The connection list and the consumer must still exist until WaitAll returns.
    for (auto& t : all_) t->Terminate();
  }
  WaitAll();
  connections_->set_users(nullptr);
}

// Admits a thread unless another active one has no connection yet or uses the same one. With "c1"
// active, a request for "c2" enters and a second for "c1" is refused. Test and insertion share one
// lock, so two threads cannot both pass for the same connection.
bool TSearchThreads::Enter(TSearchThread* thread) {
  std::lock_guard<std::mutex> guard(list_lock_);
  for (TSearchThread* other : active_) {
    if (!other->has_connection_) return false;
    if (other->request_.connection_id == thread->request_.connection_id) return false;
  }
  active_.push_back(thread);
  return true;
}

void TSearchThreads::Leave(TSearchThread* thread) {
  std::lock_guard<std::mutex> guard(list_lock_);
  std::erase(active_, thread);
}

void TSearchThreads::Reap() {
  // Declared outside the locked block so that the destructors, which join, run after the lock is
  // released.
  std::vector<std::unique_ptr<TSearchThread>> done;
  {
    std::lock_guard<std::mutex> guard(list_lock_);
    for (auto it = all_.begin(); it != all_.end();) {
      if ((*it)->finished()) {
        done.push_back(std::move(*it));
        it = all_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: the threads are past their last use of it.
}

// Looks at the list again after each round, because further requests may have been launched while
// it waited. A joined thread has set finished_, so Reap removes it.
void TSearchThreads::WaitAll() {
  for (;;) {
    std::vector<TSearchThread*> pending;
    {
      std::lock_guard<std::mutex> guard(list_lock_);
      for (auto& t : all_) pending.push_back(t.get());
    }
    if (pending.empty()) return;
    for (TSearchThread* t : pending) t->WaitFor();
    Reap();
  }
}

// Only sets the flags and does not wait; previews, sorts and repaints go on.
void TSearchThreads::TerminateSearches() {
  std::lock_guard<std::mutex> guard(list_lock_);
  for (const auto& t : all_)
    if (t->mode() == kModeSearch && !t->finished()) t->Terminate();
}

size_t TSearchThreads::running() const {
  std::lock_guard<std::mutex> guard(list_lock_);
  // Finished threads stay in all_ until the next Reap, so they have to be left out of the count.
  return static_cast<size_t>(
      std::count_if(all_.begin(), all_.end(), [](const auto& t) { return !t->finished(); }));
}

bool TSearchThreads::IsBusy(const std::string& connection_id) {
  std::lock_guard<std::mutex> guard(list_lock_);
  for (TSearchThread* t : active_)
    if (t->request_.connection_id == connection_id) return true;
  return false;
}

// Returns once the other threads have left the active list; their on_end may still be running
// then.
void TSearchThreads::TerminateAndWait(const std::string& connection_id) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(list_lock_);
      bool any = false;
      for (TSearchThread* t : active_) {
        if (t->request_.connection_id == connection_id &&
            t->runner_ != std::this_thread::get_id()) {
          t->Terminate();
          any = true;
        }
      }
      if (!any) return;
    }
    // Sleeps with the lock released, since Leave needs it to take the stopped thread off the list.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TSearchThreads::Launch(int mode, TIndxThread_SEARCHREC request,
                            std::function<void(TSearchThread*)> prepare) {
  Reap();
  auto thread = std::make_unique<TSearchThread>(this, mode, std::move(request));
  // Callbacks are set before the thread starts, because it reads them without a lock.
  if (prepare) prepare(thread.get());
  TSearchThread* raw = thread.get();
  {
    std::lock_guard<std::mutex> guard(list_lock_);
    // Listed before it starts, so WaitAll and the destructor also see a thread that has only just
    // begun.
    all_.push_back(std::move(thread));
  }
  if (run_inline_) {
    // Inline, the whole request is finished when Launch returns, callbacks included.
    raw->RunHere();
  } else {
    raw->Start();
  }
}

// Does not stop an earlier search itself: while that one is active on the same connection, Enter
// refuses this one. TerminateSearches is a separate call.
void TSearchThreads::StartSearch(const TSearchCriterias& criterias, int32_t count,
                                 const TDateFilter& filter, const THTMLVisualSC& display,
                                 int view_mode, bool keep_selection, int32_t sort_mode, bool quiet,
                                 const std::string& user) {
  TIndxThread_SEARCHREC r;
  r.criterias = criterias;
  r.count = count;
  r.date_filter = filter;
  r.display = display;
  r.view_mode = view_mode;
  r.sort = sort_mode;
  r.quiet = quiet;
  r.user = user;
  r.connection_id = connections_->current_id();
  const int32_t current = consumer_ != nullptr ? consumer_->CurrentRow() : 0;
  // Grid row 5 is stored as result row 4; -1 means that no row is to be selected again.
  r.selected_row = keep_selection && current > 0 ? current - 1 : -1;
  Launch(kModeSearch, std::move(r), [this](TSearchThread* t) {
    t->on_end = [this](int) {
      if (consumer_ != nullptr) consumer_->Synchronize([this] { consumer_->SearchEnded(); });
    };
  });
}

// Takes a result row counted from 0. A move to another row only moves the grid; kind 2 starts a
// preview at once; other kinds wait for the timer.
void TSearchThreads::ShowResultDocument(int kind, int32_t row, bool move_only, int32_t extra) {
  if (connections_->current_id().empty() || consumer_ == nullptr) return;
  if (move_only && row + 1 != consumer_->CurrentRow()) {
    if (consumer_->RowCount() > 0) consumer_->SetTopAndCurrentRow(row + 1);
    return;
  }
  if (kind == 2) {
    TIndxThread_SEARCHREC r;
    r.connection_id = connections_->current_id();
    r.preview_row = row;
    r.preview_kind = kind;
    r.preview_extra = extra;
    Launch(kModePreview, std::move(r));
    return;
  }
  // Kept for PreviewTimerFired, which gets no arguments.
  preview_extra_ = extra;
  // The timer belongs to the window's thread, whoever asks for the preview.
  if (live_preview_ && arm_preview_timer) consumer_->Synchronize([this] { arm_preview_timer(); });
}

void TSearchThreads::PreviewTimerFired() {
  if (!live_preview_ || consumer_ == nullptr || connections_->current_id().empty()) return;
  TIndxThread_SEARCHREC r;
  r.connection_id = connections_->current_id();
  // The row is read when the timer fires, not when it was armed, so after quick moves the row
  // reached last is shown. With no current row this is -1, which RunPreview shows as an empty
  // view.
  r.preview_row = consumer_->CurrentRow() - 1;
  r.preview_kind = 1;
  r.preview_extra = preview_extra_;
  Launch(kModePreview, std::move(r));
}

void TSearchThreads::RepaintResults() {
  if (connections_->current_id().empty()) return;
  TIndxThread_SEARCHREC r;
  r.connection_id = connections_->current_id();
  Launch(kModeRepaint, std::move(r));
}

void TSearchThreads::ChangeResultView(int view_mode) {
  if (connections_->current_id().empty()) return;
  TIndxThread_SEARCHREC r;
  r.connection_id = connections_->current_id();
  r.view_mode = view_mode;
  Launch(kModeChangeView, std::move(r));
}

// Carries the column in the sort field, as RunSort expects.
void TSearchThreads::SortResults(int column, bool descending) {
  if (connections_->current_id().empty()) return;
  TIndxThread_SEARCHREC r;
  r.connection_id = connections_->current_id();
  r.sort = column;
  r.descending = descending;
  Launch(kModeSort, std::move(r), [this](TSearchThread* t) {
    t->on_end = [this](int) {
      if (consumer_ != nullptr) consumer_->Synchronize([this] { consumer_->SearchEnded(); });
    };
  });
}

void TSearchThreads::StartSpecialSearch(const std::string& connection_id, const std::string& user,
                                        const std::string& folder,
                                        std::function<void(const TFINDDOCS*)> receive) {
  TIndxThread_SEARCHREC r;
  r.connection_id = connection_id;
  r.user = user;
  r.folder = folder;
  // Capturing receive by reference holds because Launch calls prepare before it returns; the
  // thread then owns the moved function.
  Launch(kModeSpecial, std::move(r),
         [&receive](TSearchThread* t) { t->special_receiver = std::move(receive); });
}

}  // namespace search
