/*
 * Shows search results as a table: a model that holds only part of the rows, a delegate that
 * paints the cells, and a view that adds the citation or thumbnail strip over them. The view
 * reports the rows in sight; the model asks through on_load_rows for what is missing there, and
 * AddRow and SetCitation bring it and cause a repaint. A lock holds back loading, sorting and
 * clicks. Row numbers of the model's own methods count from 1, those of Qt from 0. In message mode
 * a single text takes the place of the rows.
 */
#include "ui/results_grid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "platform/encoding.h"
#include "platform/files.h"
#include "ui/engine_bridge.h"
#include "ui/item_actions.h"

namespace ui {
namespace {

const QColor kMarker(90, 140, 200);

// Thumbnails are made for the screen's pixel density.
qreal DevicePixelRatio() { return qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0; }

}  // namespace

// ------------------------------------------------------------------ model

TMyGrid::TMyGrid(QObject* parent)
    : QAbstractTableModel(parent),
      loader_(&visibility_, QSize(kThumbWidth, kThumbHeight) * DevicePixelRatio()) {
  // The grid starts locked, so nothing is loaded before the first UnlockDrawAndRepaint.
  visibility_.locked.store(true);
  // Room for one screen of detailed rows and one more: a screen 1080 high with rows of, say, 100
  // gives 10 + 1 = 11 pictures.
  if (const QScreen* s = QApplication::primaryScreen(); s != nullptr)
    thumb_capacity_ = static_cast<size_t>(s->size().height() / kDetailedRowHeight + 1);
  // The thumbnails form a queue: when it is full the oldest goes. A picture whose row has left the
  // view in the meantime is not kept; painting the row later asks for it again.
  loader_.deliver = [this](int32_t row, const QImage& image) {
    if (thumbs_.size() >= thumb_capacity_ && !thumbs_.empty()) thumbs_.pop_front();
    if (!visibility_.Visible(row)) return;
    thumbs_.emplace_back(row, image);
    emit repaintNeeded();
  };
}

// The deliver callback works on this object, so the loader is reset before the members are
// destroyed.
TMyGrid::~TMyGrid() { loader_.Reset(); }

// The table is flat, so a valid parent has no rows. An empty message gives a table without rows,
// not one blank row.
int TMyGrid::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (message_mode_) return message_.isEmpty() ? 0 : 1;
  return rows_;
}

int TMyGrid::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (message_mode_) return message_.isEmpty() ? 0 : 1;
  return 2 + static_cast<int>(columns_.size());
}

QVariant TMyGrid::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  if (message_mode_) return message_;
  const Row* r = RowAt(index.row() + 1);
  // Columns 0 and 1 hold the marker and the icon, which the delegate draws without asking for
  // text.
  if (r == nullptr || index.column() < 2) return {};
  if (r->kind == 0 && r->cells.empty()) return QString::fromLatin1(search::kItemUnavailable);
  const Cell* c = CellAt(*r, index.column());
  // A column that the row's kind does not have stays blank, while a field that exists but is empty
  // reads [N/A].
  if (c == nullptr) return {};
  return c->text.isEmpty() ? QStringLiteral("[N/A]") : c->text;
}

QVariant TMyGrid::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || message_mode_) return {};
  if (section == 0) return QStringLiteral("%");
  if (section == 1) return QStringLiteral("Type");
  const int i = section - 2;
  if (i < 0 || i >= static_cast<int>(columns_.size())) return {};
  return QString::fromLatin1(columns_[static_cast<size_t>(i)].title);
}

Qt::ItemFlags TMyGrid::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (message_mode_) return Qt::ItemIsEnabled;  // nothing to select
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TMyGrid::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* TMyGrid::mimeData(const QModelIndexList& indexes) const {
  // A found file dragged into another program: its file URI (items that are
  // no file, such as mails or pages, give nothing).
  QList<QUrl> urls;
  std::vector<int> rows;
  for (const QModelIndex& i : indexes) {
    // Qt hands over one index for each selected cell, so the same row comes several times; it is
    // taken once.
    if (std::find(rows.begin(), rows.end(), i.row()) != rows.end()) continue;
    rows.push_back(i.row());
    const Row* r = RowAt(i.row() + 1);
    if (r == nullptr || r->kind == 0) continue;
    const std::string path = search::ItemInfo(r->view, 1).text;
    if (!path.empty() && platform::FileExists(path)) urls << QUrl(FileUriOf(path));
  }
  // With a null result Qt starts no drag.
  if (urls.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// Runs `call` on the grid's thread and returns when it is done. On that thread itself it is called
// directly, because a blocking queued call to the own thread would wait for itself forever. The
// caller must not count on `call` having run: once the grid is detached it is skipped.
void TMyGrid::Synchronize(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  // A window on its way out no longer takes calls: the thread ends on its own.
  if (detached_.load()) return;
  // Capturing `call` by reference works only because this connection blocks until the lambda has
  // ended. The flag is read again inside, as it may have been set while the call was waiting in
  // the queue.
  QMetaObject::invokeMethod(
      this,
      [this, &call] {
        if (!detached_.load()) call();
      },
      Qt::BlockingQueuedConnection);
}

void TMyGrid::QueryNotes(const search::TQueryNotes& notes) {
  if (detached_.load()) return;
  // Nothing waits here, so the notes are copied into the lambda; the caller's object may be gone
  // when it runs.
  QMetaObject::invokeMethod(
      this,
      [this, notes] {
        if (!detached_.load() && on_notes) on_notes(notes);
      },
      Qt::QueuedConnection);
}

void TMyGrid::LockDraw() { visibility_.locked.store(true); }

void TMyGrid::UnlockDrawAndRepaint() {
  visibility_.locked.store(false);
  // The flag is taken and cleared before the signals and callbacks, so on_shown runs once for a
  // search and not for an unlock that ends other work.
  const bool search = searching_;
  searching_ = false;
  // The rows in view have been read: a citation that could not be read is not
  // asked for again and again.
  const int32_t top = visibility_.top.load();
  for (int32_t r = top; r <= top + visibility_.rows.load(); ++r)
    if (Row* row = MutableRowAt(r); row != nullptr && detailed_) row->has_citation = true;
  emit repaintNeeded();
  if (search && on_shown) on_shown();
}

// Only records the mode; heights and citations are left alone. Use set_citations to switch a table
// that is already shown.
void TMyGrid::SetViewMode(int mode) { detailed_ = mode != 0; }

// In message mode only the choice is stored, since there are no rows to switch.
void TMyGrid::set_citations(bool on) {
  if (on == detailed_) return;
  detailed_ = on;
  if (!message_mode_) SwitchView();
}

// Clearing has_citation is what brings the citations back: the height signal makes the view report
// its rows, and in detailed mode SetVisibleRows finds them incomplete and schedules a load.
void TMyGrid::SwitchView() {
  // Citations are read again for the rows in view.
  for (auto& [n, row] : loaded_) {
    row.has_citation = false;
    row.citation = {};
    row.anchor = 0;
  }
  thumbs_.clear();
  emit rowHeightsChanged();
  emit repaintNeeded();
}

void TMyGrid::ShowMessage(const std::string& text) {
  loader_.Reset();
  beginResetModel();
  loaded_.clear();
  thumbs_.clear();
  columns_.clear();
  message_mode_ = true;
  message_ = FromInternal(text);
  rows_ = 0;
  current_row_ = 0;
  sorted_column_ = 0;
  direction_ = 1;
  // The signals come after the reset has ended, because the view's slots ask the model for its
  // columns and mode.
  endResetModel();
  emit columnsApplied();
  emit rowHeightsChanged();
}

// Starts a new result table with its rows still unloaded. A kind outside 0 to 9 is treated as 0
// and a negative row count as none. Sorting goes back to column 0, direction 1, and no row is
// current.
void TMyGrid::SetupColumns(int32_t search_kind, int view_mode, int32_t rows,
                           const std::vector<int>&) {
  loader_.Reset();
  beginResetModel();
  loaded_.clear();
  thumbs_.clear();
  message_mode_ = false;
  message_.clear();
  category_ = search_kind >= 0 && search_kind <= 9 ? search_kind : 0;
  columns_ = CategoryColumns(category_);
  rows_ = std::max(0, rows);
  detailed_ = view_mode != 0;
  sorted_column_ = 0;
  direction_ = 1;
  current_row_ = 0;
  endResetModel();
  emit columnsApplied();
  emit rowHeightsChanged();
}

std::vector<int> TMyGrid::ColumnLayout(int32_t search_kind) const {
  // A search over every kind lays each row out by its own kind.
  if (search_kind <= 0 || search_kind > 9) return {};
  return CategoryColumnIds(search_kind);
}

void TMyGrid::ShowResultCount(int32_t count) {
  found_ = count;
  if (on_count) on_count(count);
}

// The row is forced into 1 to rows_, so 0 means the first. The view answers the signal by
// scrolling the row to the top and making it current, which leads through SelectRow to the preview
// unless that row was current already.
void TMyGrid::SetTopAndCurrentRow(int32_t row) {
  if (message_mode_ || rows_ == 0) return;
  current_row_ = std::clamp(row, 1, rows_);
  visibility_.top.store(current_row_);
  emit currentRowChanged(current_row_);
}

// Drops the contents of the rows but keeps their number, the columns and the sorting. The repaint
// that follows reports the rows in view, finds them missing and has them loaded again.
void TMyGrid::ResetRows() {
  loader_.Reset();
  thumbs_.clear();
  loaded_.clear();
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

const TMyGrid::Row* TMyGrid::RowAt(int32_t row) const {
  auto it = loaded_.find(row);
  return it == loaded_.end() ? nullptr : &it->second;
}

TMyGrid::Row* TMyGrid::MutableRowAt(int32_t row) {
  auto it = loaded_.find(row);
  return it == loaded_.end() ? nullptr : &it->second;
}

// A row that is not loaded answers false. Kind 0 answers true, so that its citation counts as
// settled.
bool TMyGrid::HasCitation(int32_t row) {
  const Row* r = RowAt(row);
  // An unavailable item has nothing to cite.
  return r != nullptr && (r->has_citation || r->kind == 0);
}

// The first two columns have no id: column 2 is entry 0 of columns_. The answer 0 means no such
// field.
int TMyGrid::ColumnIdOf(int column) const {
  const int i = column - 2;
  if (i < 0 || i >= static_cast<int>(columns_.size())) return 0;
  return columns_[static_cast<size_t>(i)].column_id;
}

// Cells are found by column id and not by position, because in a search over every kind a row
// brings the columns of its own kind. The pointer is good only while the row stays loaded.
const TMyGrid::Cell* TMyGrid::CellAt(const Row& row, int column) const {
  const int id = ColumnIdOf(column);
  if (id == 0) return nullptr;
  for (size_t i = 0; i < row.columns.size() && i < row.cells.size(); ++i)
    if (row.columns[i] == id) return &row.cells[i];
  return nullptr;
}

TMyGrid::Cell TMyGrid::ToCell(const search::TCellRecStr& c) {
  QString text = FromName(c.text);
  // Qt strings count UTF-16 units, so the spans are recounted against the converted text; this has
  // to happen before the text is moved away.
  std::vector<search::THighlightSpan> spans = SpansInUtf16(text, c.spans);
  return Cell{std::move(text), std::move(spans)};
}

// Takes in one loaded row and replaces an earlier copy; numbers outside 1 to rows_ are dropped.
// Cells pair up with columns by position, and a surplus last cell is the citation: with 4 columns
// and 5 cells, cells 0 to 3 are fields and cell 4 is the citation.
void TMyGrid::AddRow(int32_t row, const search::TResultRow& data) {
  if (message_mode_ || row < 1 || row > rows_) return;
  Row r;
  r.kind = data.kind;
  r.icon = data.icon;
  r.columns = data.columns;
  for (size_t i = 0; i < data.columns.size() && i < data.cells.size(); ++i)
    r.cells.push_back(ToCell(data.cells[i]));
  if (data.cells.size() > data.columns.size()) {
    r.has_citation = true;
    r.citation = ToCell(data.cells.back());
    // These replace the spans ToCell has just set; the same call also fills in the anchor, the
    // place the preview scrolls to.
    r.citation.spans = CitationSpans(data.cells.back().spans, &r.anchor);
  }
  r.view.record = data.view.record;
  loaded_[row] = std::move(r);
  emit dataChanged(index(row - 1, 0), index(row - 1, columnCount() - 1));
  emit repaintNeeded();
  // Trimming can remove rows, even the one just added if it lies far from the view, so no row
  // pointer may be held across AddRow.
  Trim();
}

// A citation for a row that has been trimmed meanwhile is dropped. An empty one is still marked as
// read, so the row is not asked for again.
void TMyGrid::SetCitation(int32_t row, const search::TCellRecStr& cell) {
  Row* r = MutableRowAt(row);
  if (r == nullptr) return;
  r->has_citation = true;
  r->citation = ToCell(cell);
  r->citation.spans = CitationSpans(cell.spans, &r->anchor);
  emit dataChanged(index(row - 1, 0), index(row - 1, columnCount() - 1));
}

// Does nothing until more rows are loaded than the budget allows, then keeps those near the view.
// With a budget of 400, top 1000 and 20 rows in view the margin is 100, and rows 900 to 1120 stay.
void TMyGrid::Trim() {
  if (loaded_.size() <= row_budget_) return;
  const int32_t top = visibility_.top.load();
  const int32_t margin = static_cast<int32_t>(row_budget_ / 4);
  const int32_t from = top - margin;
  const int32_t to = top + visibility_.rows.load() + margin;
  for (auto it = loaded_.begin(); it != loaded_.end();) {
    if (it->first < from || it->first > to) {
      it = loaded_.erase(it);
    } else {
      ++it;
    }
  }
}

void TMyGrid::Notify(int value) {
  if (value == 0) found_ = 0;
  if (on_delivered) on_delivered(value != 0);
}

void TMyGrid::ShowFullDoc(std::shared_ptr<const search::TDocView> view, int kind, int32_t extra,
                          const search::CellRecStrArr& cells, int32_t cell_count) {
  if (on_show_full_doc) on_show_full_doc(std::move(view), kind, extra, cells, cell_count);
}

// Stores what the view shows and starts a load if something is missing there. The range includes
// top + rows, which covers a row cut off at the bottom. One gap is enough, since on_load_rows is
// not told which row it was. In detailed mode a row without its citation counts as missing, except
// kind 0.
void TMyGrid::SetVisibleRows(int32_t top, int32_t rows) {
  visibility_.top.store(std::max(1, top));
  visibility_.rows.store(std::max(0, rows));
  if (message_mode_ || rows_ == 0) return;
  const int32_t from = std::max(1, top);
  const int32_t to = std::min(rows_, top + rows);
  for (int32_t r = from; r <= to; ++r) {
    const Row* row = RowAt(r);
    if (row == nullptr || (detailed_ && !row->has_citation && row->kind != 0)) {
      ScheduleLoad();
      return;
    }
  }
}

// Gathers many reports into one load. The timer of 0 runs it from the event loop, outside the
// paint or scroll event that asked for it. The lock is tested again then, as it may have been set
// in between.
void TMyGrid::ScheduleLoad() {
  if (load_scheduled_ || locked() || !on_load_rows) return;
  load_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    if (on_load_rows && !locked()) on_load_rows();
    // Cleared only after the load, so reports made while rows arrive do not queue another one.
    load_scheduled_ = false;
  });
}

bool TMyGrid::SortByColumn(int column) {
  if (locked() || message_mode_ || rows_ == 0) return false;
  const int key = SortKeyOfGridColumn(category_, column);
  if (key == 0) return false;
  // A click on the sorted column turns the direction round (1 to 0, 0 to 1); another column starts
  // with 1. As a new table is sorted by column 0 with direction 1, a first click on that column
  // asks for 0.
  const int direction = column == sorted_column_ ? 1 - direction_ : 1;
  // Column and direction are stored only after the sort was accepted, so the header arrow keeps
  // telling the truth when it is refused.
  if (!on_sort || !on_sort(key, direction == 1)) return false;
  sorted_column_ = column;
  direction_ = direction;
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
  return true;
}

void TMyGrid::SelectRow(int32_t row) {
  // Clicks are ignored while locked (by the view); a search that makes a row
  // current still previews it.
  if (message_mode_ || row < 1 || row > rows_) return;
  current_row_ = row;
  int32_t anchor = 0;
  // The anchor counts only while citations are shown; otherwise the preview gets 0.
  if (const Row* r = RowAt(row); r != nullptr && detailed_ && r->has_citation) anchor = r->anchor;
  // Mode 1 asks for a preview, mode 2 in OpenRow opens the item. The callback counts items from 0,
  // hence row - 1.
  if (on_show_item) on_show_item(1, row - 1, anchor);
}

void TMyGrid::OpenRow(int32_t row) {
  if (locked() || message_mode_ || row < 1 || row > rows_) return;
  if (on_show_item) on_show_item(2, row - 1, 0);
}

// Answers from the queue or returns a null image and asks the loader for the picture. When it
// arrives, the deliver callback triggers a repaint, which calls this again. Only kinds 4 and 5
// with a citation text that is not empty are requested.
QImage TMyGrid::Thumbnail(int32_t row) {
  for (const auto& [r, image] : thumbs_)
    if (r == row) return image;
  const Row* r = RowAt(row);
  if (r == nullptr || (r->kind != 4 && r->kind != 5) || !r->has_citation ||
      r->citation.text.isEmpty())
    return {};
  loader_.Request(row, r->view.record.name, r->kind == 4);
  return {};
}

QString TMyGrid::RowText(int32_t row) const {
  const Row* r = RowAt(row);
  if (r == nullptr) return {};
  QStringList parts;
  for (const Cell& c : r->cells)
    if (!c.text.isEmpty()) parts << c.text;
  if (r->kind == 0 && r->cells.empty()) parts << QString::fromLatin1(search::kItemUnavailable);
  if (r->has_citation && !r->citation.text.isEmpty()) parts << r->citation.text;
  return parts.join(QStringLiteral(" | "));
}

// --------------------------------------------------------------- delegate

namespace {

// Draws `text` from (x, baseline) with the background of its highlighted runs.
void DrawRuns(QPainter* p, const FittedText& text, const std::vector<search::THighlightSpan>& spans,
              int x, int top, const QColor& pen) {
  const QFontMetrics fm = p->fontMetrics();
  for (const ColouredRun& run : HighlightRuns(text, spans)) {
    const QString part = text.shown.mid(run.from, run.length);
    const int w = fm.horizontalAdvance(part);
    // Word 0 is plain text in the caller's pen. Highlighted words get their own background, and
    // their text colour is chosen to suit it.
    if (run.word != 0) {
      const QColor back = HighlightColour(run.word);
      p->fillRect(QRect(x, top, w, fm.height()), back);
      p->setPen(TextOn(back));
    } else {
      p->setPen(pen);
    }
    // drawText wants the baseline while `top` is the upper edge, so the ascent is added. x moves
    // on by the measured width, which makes the runs join up.
    p->drawText(x, top + fm.ascent(), part);
    x += w;
  }
}

}  // namespace

// Paints the cell completely, without the base class. In message mode the text is drawn in the
// first cell only. In detailed mode this fills just the top line of the row; the strip below it
// belongs to the view's paintEvent.
void TMyGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  p->save();
  const QRect rect = option.rect;
  const QPalette& palette = option.palette;
  if (grid_->message_mode()) {
    p->fillRect(rect, palette.color(QPalette::Base));
    if (index.row() == 0 && index.column() == 0) {
      p->setPen(palette.color(QPalette::PlaceholderText));
      p->drawText(rect.left() + 20, rect.top() + 20 + p->fontMetrics().ascent(), grid_->message());
    }
    p->restore();
    return;
  }
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QColor bg = palette.color(selected ? QPalette::Highlight : QPalette::Base);
  const QColor fg = selected            ? palette.color(QPalette::HighlightedText)
                    : grid_->detailed() ? DetailedTextColour(palette)
                                        : palette.color(QPalette::Text);
  p->fillRect(rect, bg);
  const int32_t row_number = index.row() + 1;
  const TMyGrid::Row* row = grid_->RowAt(row_number);
  const int column = index.column();
  if (column == 0) {
    // The marker.
    p->setRenderHint(QPainter::Antialiasing);
    p->setBrush(selected ? palette.color(QPalette::HighlightedText) : kMarker);
    p->setPen(Qt::NoPen);
    p->drawEllipse(QRect(rect.left() + 2, rect.top() + 3 + 4, 7, 7));
  } else if (column == 1) {
    if (row != nullptr && row->kind != 0) {
      // Icon numbers below 100 are the program's own type icons; from 100 on they index the file
      // icons, so 107 is file icon 7.
      const QIcon icon =
          row->icon < 100 ? OwnTypeIcon(row->icon) : grid_->file_icons()->Icon(row->icon - 100);
      icon.paint(p, QRect(rect.left() + 6, rect.top() + 3, 16, 16));
    }
  } else if (row != nullptr) {
    const int width = rect.width() - 5;
    const MeasureFn measure = [fm = p->fontMetrics()](const QString& s) {
      return fm.horizontalAdvance(s);
    };
    if (row->kind == 0 && row->cells.empty()) {
      const FittedText t =
          FitCellText(QString::fromLatin1(search::kItemUnavailable), width, false, measure);
      DrawRuns(p, t, {}, rect.left() + 5, rect.top() + 5, fg);
    } else if (const TMyGrid::Cell* cell = grid_->CellAt(*row, column); cell != nullptr) {
      if (cell->text.isEmpty()) {
        DrawRuns(p, FitCellText(QStringLiteral("[N/A]"), width, false, measure), {},
                 rect.left() + 5, rect.top() + 5, fg);
      } else {
        const bool folder = grid_->ColumnIdOf(column) == 3;
        // One line: line breaks inside a field read as blanks.
        QString text = cell->text;
        // Each character is replaced by exactly one blank, so the text keeps its length and the
        // highlight spans still fit.
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        DrawRuns(p, FitCellText(text, width, folder, measure), cell->spans, rect.left() + 5,
                 rect.top() + 5, fg);
      }
    }
  }
  p->restore();
}

// ------------------------------------------------------------------- view

TMyGridView::TMyGridView(TMyGrid* grid, QWidget* parent) : QTableView(parent), grid_(grid) {
  setObjectName(QStringLiteral("Grid"));
  setModel(grid_);
  setItemDelegate(new TMyGridDelegate(grid_, this));
  setShowGrid(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // The grid's own small font, so the columns' fixed widths hold their texts.
  QFont small = font();
  // One point smaller than the inherited font but not below 8: 10 becomes 9 and 8 stays 8. It is
  // set before the header and row heights, which are derived from its metrics.
  small.setPointSize(std::max(8, small.pointSize() - 1));
  setFont(small);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Every row has the default height set by ApplyRowHeights; the low minimum keeps Qt from
  // imposing a larger one.
  verticalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setFixedHeight(RowMetricsFor(fontMetrics().height()).header);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setMinimumSectionSize(8);
  // The last column takes what is left of the width.
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Scrolling by whole rows keeps a full row at the top edge, so the strips and the reported top
  // row begin with it.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  connect(grid_, &TMyGrid::columnsApplied, this, [this] { ApplyColumns(); });
  connect(grid_, &TMyGrid::rowHeightsChanged, this, [this] { ApplyRowHeights(); });
  connect(grid_, &TMyGrid::repaintNeeded, this, [this] { viewport()->update(); });
  connect(grid_, &TMyGrid::currentRowChanged, this, [this](int row) {
    const QModelIndex i = grid_->index(row - 1, 0);
    if (!i.isValid()) return;
    scrollTo(i, QAbstractItemView::PositionAtTop);
    // Making the row current leads to SelectRow and a preview, so a row that is current already is
    // only scrolled to.
    if (currentIndex().row() != i.row()) {
      selectionModel()->setCurrentIndex(
          i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  });
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    grid_->SortByColumn(section);
    // The arrow shows what the grid sorted by, not what the click asked.
    horizontalHeader()->setSortIndicator(
        grid_->sorted_column(), grid_->direction() == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ReportVisible(); });
  ApplyRowHeights();
}

// Must run after a model reset, since the widths are looked up by the ids of the new columns.
// Message mode hides the header, so the other branch has to show it again.
void TMyGridView::ApplyColumns() {
  if (grid_->message_mode()) {
    horizontalHeader()->hide();
    if (grid_->columnCount() > 0) setColumnWidth(0, 450);
    return;
  }
  horizontalHeader()->show();
  setColumnWidth(0, kMarkerColumnWidth);
  setColumnWidth(1, kTypeColumnWidth);
  for (int c = 2; c < grid_->columnCount(); ++c)
    setColumnWidth(c, ColumnWidth(grid_->ColumnIdOf(c)));
  horizontalHeader()->setSortIndicator(
      grid_->sorted_column(), grid_->direction() == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// One height serves the whole table: that of a message, of a detailed row with its strip, or of a
// plain row. Other heights bring other rows into view, so they are reported at the end.
void TMyGridView::ApplyRowHeights() {
  const RowMetrics m = RowMetricsFor(fontMetrics().height());
  const int h = grid_->message_mode() ? 100 : grid_->detailed() ? m.detailed : m.row;
  verticalHeader()->setDefaultSectionSize(h);
  ReportVisible();
}

// Turns the scroll position into row numbers from 1. With rows 20 high in a viewport of 250 and Qt
// row 40 on top it reports top 41 and 12 rows. rowAt gives -1 on an empty table, which becomes 1.
void TMyGridView::ReportVisible() {
  const int h = std::max(1, verticalHeader()->defaultSectionSize());
  const int first = rowAt(0);
  const int32_t top = first < 0 ? 1 : first + 1;
  grid_->SetVisibleRows(top, viewport()->height() / h);
}

void TMyGridView::updateGeometries() {
  QTableView::updateGeometries();
  // Row heights or the row count changed: the rows in view are others now.
  ReportVisible();
}

void TMyGridView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  ReportVisible();
}

// The strips are drawn after the cells because they run across several columns, which a delegate
// bound to one cell cannot do. The report made here is also what starts loading after a repaint,
// for instance the one that follows an unlock.
void TMyGridView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (grid_->message_mode() || grid_->rowCount() == 0) return;
  ReportVisible();
  if (!grid_->detailed()) return;
  QPainter p(viewport());
  const int first = std::max(0, rowAt(0));
  int last = rowAt(viewport()->height() - 1);
  // rowAt gives -1 when the rows end above the bottom edge; then the last row of the table closes
  // the range.
  if (last < 0) last = grid_->rowCount() - 1;
  const QModelIndex current = currentIndex();
  for (int r = first; r <= last; ++r) {
    const QRect rect(0, rowViewportPosition(r), viewport()->width(), rowHeight(r));
    PaintRowStrip(&p, r + 1, rect, current.isValid() && current.row() == r);
  }
}

void TMyGridView::PaintRowStrip(QPainter* p, int32_t row_number, const QRect& row_rect,
                                bool selected) {
  const TMyGrid::Row* row = grid_->RowAt(row_number);
  if (row == nullptr || row->kind == 0) return;
  const bool picture = row->kind == 4 || row->kind == 5;
  // A picture row gets its frame before its citation is read; other rows have nothing to draw
  // until then.
  if (!row->has_citation && !picture) return;
  int left = columnViewportPosition(2);
  // Scrolled sideways, column 2 can begin left of the viewport; the strip then starts at the
  // marker's width so that its text stays readable.
  if (left < 0) left = kMarkerColumnWidth;
  const int last_column = grid_->columnCount() - 1;
  int right = columnViewportPosition(last_column) + columnWidth(last_column);
  right = std::min(right, viewport()->width());
  const RowMetrics m = RowMetricsFor(fontMetrics().height());
  const QRect strip(left, row_rect.top() + m.strip_top, right - left, m.detailed - m.strip_top);
  p->save();
  p->setClipRect(strip);
  if (picture) {
    const QRect frame(strip.left(), strip.top(), kThumbWidth, kThumbHeight);
    p->setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->drawRect(frame.adjusted(0, 0, -1, -1));
    const QImage image = grid_->Thumbnail(row_number);
    if (!image.isNull()) {
      // The picture keeps its proportions inside the frame's border. In a frame of, say, 100 by
      // 80, an image of 400 by 200 is fitted into 98 by 78, becomes 98 by 49 and is centred at
      // offset 1, 15.
      const QSize s = image.size().scaled(frame.size() - QSize(2, 2), Qt::KeepAspectRatio);
      const QRect target(frame.left() + (frame.width() - s.width()) / 2,
                         frame.top() + (frame.height() - s.height()) / 2, s.width(), s.height());
      p->drawImage(target, image);
    } else if (row->kind == 4 || !row->has_citation) {
      // A video without a cached thumbnail shows its icon.
      const QIcon icon =
          row->icon < 100 ? OwnTypeIcon(row->icon) : grid_->file_icons()->Icon(row->icon - 100);
      icon.paint(p, QRect(frame.left() + (kThumbWidth - 32) / 2, frame.top() + 8, 32, 32));
    }
  } else {
    const QFontMetrics fm = p->fontMetrics();
    const MeasureFn measure = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
    const std::vector<FittedText> lines =
        WrapCitation(row->citation.text, strip.width() - 5, kCitationLines, measure);
    const QColor pen = palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
    int y = strip.top();
    for (const FittedText& line : lines) {
      // Each line gets the spans of the whole citation; HighlightRuns matches them to the part the
      // line shows.
      DrawRuns(p, line, row->citation.spans, strip.left(), y, pen);
      y += fm.height();
    }
  }
  p->restore();
}

// Mouse, keyboard and the model's own request to change the row meet here. Moving to another
// column of the same row is no new selection and leaves the preview as it is.
void TMyGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (current.isValid() && (!previous.isValid() || previous.row() != current.row()))
    grid_->SelectRow(current.row() + 1);
}

void TMyGridView::mousePressEvent(QMouseEvent* event) {
  // Not passing the press on keeps Qt from changing the current row, and from starting a drag,
  // while the rows are being replaced.
  if (grid_->locked() || grid_->message_mode()) return;  // clicks are ignored
  QTableView::mousePressEvent(event);
}

void TMyGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex i = indexAt(event->position().toPoint());
  // The lock is not tested here because OpenRow does it.
  if (i.isValid() && !grid_->message_mode()) grid_->OpenRow(i.row() + 1);
}

void TMyGridView::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const QModelIndex current = currentIndex();
  // In the other cases, including Enter while locked, the key goes on to Qt; arrow keys move the
  // current row, and the preview follows through currentChanged.
  if (enter && current.isValid() && !grid_->message_mode() && !grid_->locked()) {
    // Enter opens the item as a double click does; Ctrl+Enter shows its folder.
    if ((event->modifiers() & Qt::ControlModifier) != 0) {
      if (on_action) on_action(kActGoFolder, current.row() + 1);
    } else {
      grid_->OpenRow(current.row() + 1);
    }
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TMyGridView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex i = indexAt(event->pos());
  if (!i.isValid() || grid_->message_mode() || grid_->locked()) return;
  const TMyGrid::Row* row = grid_->RowAt(i.row() + 1);
  if (row == nullptr || row->kind == 0) return;
  QMenu menu(this);
  // A record name beginning with byte 2 marks an attachment, which changes the list of actions.
  const bool attachment = !row->view.record.name.empty() && row->view.record.name[0] == '\x02';
  std::vector<int> actions = ActionsOfKind(row->kind, attachment);
  // Copying the path is offered for every kind except 2 and 8.
  if (row->kind != 2 && row->kind != 8) actions.push_back(kActCopyPath);
  for (int a : actions) {
    const ActionButtonText t = ActionText(a);
    QAction* item = menu.addAction(QString::fromUtf8(t.english));
    item->setData(a);
  }
  // The number is kept instead of the row pointer: menu.exec runs its own event loop, in which
  // rows can be reloaded or trimmed and the pointer would dangle.
  const int32_t row_number = i.row() + 1;
  if (QAction* chosen = menu.exec(event->globalPos()); chosen != nullptr && on_action)
    on_action(chosen->data().toInt(), row_number);
}

// Builds a copy that stays usable after the row has been trimmed. Fields are stored under their
// column id, not their position, and ids outside 1 to kDisplayFields are skipped.
ActionItem ActionItemOfRow(const TMyGrid::Row& row) {
  ActionItem item;
  item.view = row.view;
  // Unlike the cells, the citation is handed over in cp1251, so characters outside that code page
  // do not survive.
  item.view.text = platform::Utf8ToCp1251Lossy(row.citation.text.toStdString());
  for (size_t i = 0; i < row.columns.size() && i < row.cells.size(); ++i) {
    const int id = row.columns[i];
    if (id < 1 || id > search::kDisplayFields) continue;
    // Display cells stay UTF-8: the actions read them as display text.
    item.cells[static_cast<size_t>(id)].text = row.cells[i].text.toStdString();
  }
  return item;
}

}  // namespace ui
