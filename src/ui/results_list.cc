/*
 * Turns the result rows that worker threads deliver into a Qt list model. SetupColumns empties the
 * list and records the size of the result, AddRow grows the list, and UnlockDrawAndRepaint ends a
 * delivery. When the view wants more, fetchMore moves top_row_ past the loaded rows and asks
 * through on_fetch_more. Either message_ or list_ has content, not both, and a message counts as
 * one row. Consumer calls number rows from 1, list_ and model indexes from 0.
 */
#include "ui/results_list.h"

#include <QCoreApplication>
#include <QThread>

#include "ui/engine_bridge.h"

namespace ui {
ResultsModel::ResultsModel(QObject* parent) : QAbstractListModel(parent) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (!message_.isEmpty()) return 1;
  return static_cast<int>(list_.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  if (!message_.isEmpty()) return message_;
  const auto i = static_cast<size_t>(index.row());
  if (i >= list_.size() || !list_[i].present) return {};
  return RowText(index.row() + 1);
}

QString ResultsModel::RowText(int32_t row) const {
  if (row < 1 || static_cast<size_t>(row) > list_.size()) return {};
  const Row& r = list_[static_cast<size_t>(row - 1)];
  QString text = r.title;
  if (!r.details.isEmpty()) text += QStringLiteral("  \u2014  ") + r.details;
  if (citations_ && !r.citation.isEmpty()) text += QStringLiteral("\n    ") + r.citation;
  return text;
}

void ResultsModel::Synchronize(const std::function<void()>& call) {
  // A blocking queued call to the thread it is made from would deadlock, so the window's own calls
  // run directly.
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  // A window on its way out no longer takes calls: the thread ends on its own.
  if (detached_.load()) return;
  // Capturing call by reference works because the caller blocks until it has run. detached_ is
  // tested again since Detach may come while the call is queued.
  QMetaObject::invokeMethod(
      this, [this, &call] { if (!detached_.load()) call(); }, Qt::BlockingQueuedConnection);
}

void ResultsModel::ShowMessage(const std::string& text) {
  beginResetModel();
  list_.clear();
  message_ = FromInternal(text);
  endResetModel();
}

void ResultsModel::SetupColumns(int32_t, int, int32_t rows, const std::vector<int>&) {
  ResetRows();
  rows_ = rows;
  top_row_ = 1;
  fetching_ = false;
}

bool ResultsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && message_.isEmpty() && !fetching_ && !locked_ && !list_.empty() &&
         static_cast<int32_t>(list_.size()) < rows_ && on_fetch_more != nullptr;
}

void ResultsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Set before the hook runs, so canFetchMore refuses a second request until the unlock. With 50
  // rows loaded, top_row_ becomes 51.
  fetching_ = true;
  top_row_ = static_cast<int32_t>(list_.size()) + 1;
  on_fetch_more();
}

void ResultsModel::SetViewMode(int mode) {
  citations_ = mode != 0;
  if (!list_.empty()) emit dataChanged(index(0), index(static_cast<int>(list_.size()) - 1));
}

void ResultsModel::UnlockDrawAndRepaint() {
  // Kept before the flag is cleared: rows read on scrolling must not trigger on_shown.
  const bool fetched = fetching_;
  fetching_ = false;
  locked_ = false;
  if (!fetched && on_shown) on_shown();
}

void ResultsModel::ShowResultCount(int32_t count) {
  found_ = count;
  if (on_count) on_count(count);
}

void ResultsModel::ResetRows() {
  beginResetModel();
  list_.clear();
  message_.clear();
  endResetModel();
}

ResultsModel::Row* ResultsModel::RowAt(int32_t row) {
  if (row < 1 || static_cast<size_t>(row) > list_.size()) return nullptr;
  Row* r = &list_[static_cast<size_t>(row - 1)];
  return r->present ? r : nullptr;
}

bool ResultsModel::HasRow(int32_t row) { return RowAt(row) != nullptr; }

bool ResultsModel::HasCitation(int32_t row) {
  const Row* r = RowAt(row);
  return r != nullptr && !r->citation.isEmpty();
}

void ResultsModel::AddRow(int32_t row, const search::TResultRow& data) {
  if (row < 1) return;
  // The message occupies a row of the model; it has to go before rows are inserted.
  if (!message_.isEmpty()) ResetRows();
  Row r;
  r.present = true;
  // The first cell names the item; the other columns of its category follow.
  for (size_t i = 0; i < data.cells.size() && i < data.columns.size(); ++i) {
    const QString cell = FromInternal(data.cells[i].text).simplified();
    if (cell.isEmpty()) continue;
    // The first cell with text becomes the title, so the cells "", "a.txt", "12 KB" give the title
    // "a.txt" and the details "12 KB".
    if (r.title.isEmpty()) {
      r.title = cell;
    } else {
      if (!r.details.isEmpty()) r.details += QStringLiteral("  \u00b7  ");
      r.details += cell;
    }
  }
  // A cell beyond the last column is the citation.
  if (data.cells.size() > data.columns.size())
    r.citation = FromInternal(data.cells.back().text).simplified();
  if (data.kind == 0 && r.title.isEmpty()) r.title = QStringLiteral("(this item cannot be read)");
  const auto at = static_cast<size_t>(row - 1);
  if (at >= list_.size()) {
    // Rows may arrive with gaps. With 3 rows held, row 6 inserts indexes 3 to 5; 3 and 4 stay not
    // present, so they display nothing and HasRow denies them.
    beginInsertRows(QModelIndex(), static_cast<int>(list_.size()), static_cast<int>(at));
    list_.resize(at + 1);
    list_[at] = std::move(r);
    endInsertRows();
  } else {
    list_[at] = std::move(r);
    const QModelIndex i = index(static_cast<int>(at));
    emit dataChanged(i, i);
  }
  if (on_row_added) on_row_added();
}

void ResultsModel::SetCitation(int32_t row, const search::TCellRecStr& cell) {
  Row* r = RowAt(row);
  if (r == nullptr) return;
  r->citation = FromInternal(cell.text).simplified();
  const QModelIndex i = index(row - 1);
  emit dataChanged(i, i);
}

void ResultsModel::Notify(int value) {
  if (value == 0) found_ = 0;
  if (on_delivered) on_delivered(value != 0);
}

}  // namespace ui
