#pragma once
// TMyGrid: the results grid. A table model over the current result whose row
// count is the result count while only the rows that scrolled into view are
// held: a row is read from the index (through the search threads) when the
// view paints it, and rows far from the view are let go again. It is the
// search threads' results consumer; their calls arrive on worker threads and
// are carried out on the window's thread. TMyGridView draws it: the type
// icon, the category's columns with the query words highlighted, and in the
// detailed view up to three citation lines or a thumbnail under each row.

#include <QAbstractTableModel>
#include <QImage>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "search/search_thread.h"
#include "ui/grid_layout.h"
#include "ui/item_actions.h"
#include "ui/thumbnails.h"

namespace ui {

class TMyGrid : public QAbstractTableModel, public search::TResultsConsumer {
  Q_OBJECT

 public:
  struct Cell {
    QString text;
    std::vector<search::THighlightSpan> spans;
  };
  struct Row {
    int kind = 0;              // 0: the item is no longer available
    int icon = 0;              // below 100 an own type icon, else a system file icon + 100
    std::vector<int> columns;  // column id of each cell
    std::vector<Cell> cells;
    bool has_citation = false;
    Cell citation;          // the citation, or for pictures and videos the file path
    int32_t anchor = 0;     // the citation's start offset in the body
    search::TDocView view;  // the record (for the item's actions)
  };

  explicit TMyGrid(QObject* parent = nullptr);
  ~TMyGrid() override;

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Dragging a found file out gives its file URI.
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // search::TResultsConsumer
  void Synchronize(const std::function<void()>& call) override;
  void QueryNotes(const search::TQueryNotes& notes) override;
  void LockDraw() override;
  void UnlockDrawAndRepaint() override;
  void SetViewMode(int mode) override;
  void SetRowHeights() override { emit rowHeightsChanged(); }
  void SwitchView() override;
  void RepaintRows() override { emit repaintNeeded(); }
  void ShowMessage(const std::string& text) override;
  void SetupColumns(int32_t search_kind, int view_mode, int32_t rows,
                    const std::vector<int>& layout) override;
  void ShowResultCount(int32_t count) override;
  void SetTopAndCurrentRow(int32_t row) override;
  void ResetRows() override;
  int32_t TopRow() override { return visibility_.top.load(); }
  int32_t CurrentRow() override { return current_row_; }
  int32_t RowCount() override { return message_mode_ ? 0 : rows_; }
  int32_t VisibleRowCount() override { return visibility_.rows.load(); }
  bool HasRow(int32_t row) override { return RowAt(row) != nullptr; }
  bool HasCitation(int32_t row) override;
  bool ShowsCitations() override { return detailed_; }
  void AddRow(int32_t row, const search::TResultRow& data) override;
  void SetCitation(int32_t row, const search::TCellRecStr& cell) override;
  void Notify(int value) override;
  void SearchFinished(int code) override { last_code_.store(code); }
  void SearchEnded() override {}
  void ShowFullDoc(std::shared_ptr<const search::TDocView> view, int kind, int32_t extra,
                   const search::CellRecStrArr& cells, int32_t cell_count) override;
  [[nodiscard]] std::vector<int> ColumnLayout(int32_t search_kind) const override;

  // ---- for the view ----
  // Row `row` (1-based) when it is loaded.
  [[nodiscard]] const Row* RowAt(int32_t row) const;
  // The cell of a loaded row for grid column `column` (2 onward); null when
  // the row has no cell for it.
  [[nodiscard]] const Cell* CellAt(const Row& row, int column) const;
  [[nodiscard]] int ColumnIdOf(int column) const;
  [[nodiscard]] bool message_mode() const { return message_mode_; }
  [[nodiscard]] QString message() const { return message_; }
  [[nodiscard]] bool locked() const { return visibility_.locked.load(); }
  [[nodiscard]] bool detailed() const { return detailed_; }
  [[nodiscard]] int category() const { return category_; }
  [[nodiscard]] int sorted_column() const { return sorted_column_; }
  [[nodiscard]] int direction() const { return direction_; }
  // The view tells what it shows; rows in view that are missing are fetched.
  void SetVisibleRows(int32_t top, int32_t rows);
  // A header click: sort by the column (the same column again turns the
  // direction); false when the sort was not accepted.
  bool SortByColumn(int column);
  // Selection and double click (row 1-based).
  void SelectRow(int32_t row);
  void OpenRow(int32_t row);
  // A thumbnail of a row (pictures and videos in the detailed view): the
  // cached one, else a request to the loader and a null image.
  QImage Thumbnail(int32_t row);
  // The citations toggle: the rows become taller or shorter at once and the
  // citations of the rows in view are read again.
  void set_citations(bool on);
  // The next unlock delivers a search or a sort (not rows read on scrolling):
  // on_shown follows it.
  void ExpectDelivery() { searching_ = true; }
  // After this, calls from search threads no longer wait for the window.
  void Detach() { detached_.store(true); }
  // Rows held at most (others are read again when they come back into view).
  void set_row_budget(size_t rows) { row_budget_ = rows; }
  [[nodiscard]] size_t loaded_rows() const { return loaded_.size(); }
  ThumbnailLoader* thumbnails() { return &loader_; }
  FileIcons* file_icons() { return &icons_; }
  [[nodiscard]] int32_t found() const { return found_; }
  [[nodiscard]] int last_code() const { return last_code_.load(); }
  // The text of row `row`, its cells joined (for tests and the log).
  [[nodiscard]] QString RowText(int32_t row) const;

  // ---- hooks, on the window's thread ----
  // Sort callback: (sort key, descending) → accepted.
  std::function<bool(int key, bool descending)> on_sort;
  // Load rows: reads the rows in view (RepaintResults).
  std::function<void()> on_load_rows;
  // Show item: (kind 1 preview or 2 open, row index 0-based, anchor).
  std::function<void(int kind, int32_t row, int32_t anchor)> on_show_item;
  // The preview of the search side arrives here and goes on to the pane.
  std::function<void(std::shared_ptr<const search::TDocView>, int kind, int32_t extra,
                     const search::CellRecStrArr&, int32_t cell_count)>
      on_show_full_doc;
  std::function<void(int32_t)> on_count;
  std::function<void(bool found)> on_delivered;
  // What the search tells besides its result (suggestions, cut prefixes, a
  // refused query), on the window's thread.
  std::function<void(const search::TQueryNotes&)> on_notes;
  // The rows of a search (or its message) are shown.
  std::function<void()> on_shown;

 signals:
  void rowHeightsChanged();
  void repaintNeeded();
  void columnsApplied();
  void currentRowChanged(int row);

 private:
  Row* MutableRowAt(int32_t row);
  void Trim();
  void ScheduleLoad();
  static Cell ToCell(const search::TCellRecStr& c);

  std::unordered_map<int32_t, Row> loaded_;
  std::vector<TMyCol> columns_;
  int category_ = 0;
  int32_t rows_ = 0;
  int32_t found_ = 0;
  int32_t current_row_ = 0;
  bool message_mode_ = true;
  QString message_;
  bool detailed_ = true;
  int sorted_column_ = 0;
  int direction_ = 1;
  bool load_scheduled_ = false;
  bool searching_ = false;  // a search or sort is under way
  size_t row_budget_ = 4096;
  ThumbnailLoader::Visibility visibility_;
  ThumbnailLoader loader_;
  // Thumbnails of rows in view, oldest first.
  std::deque<std::pair<int32_t, QImage>> thumbs_;
  size_t thumb_capacity_ = 12;
  FileIcons icons_;
  std::atomic<bool> detached_{false};
  std::atomic<int> last_code_{0};
};

// Paints the grid's cells: markers, icons, cut texts with their highlights,
// "[N/A]" and "Item is unavailable".
class TMyGridDelegate : public QStyledItemDelegate {
 public:
  explicit TMyGridDelegate(TMyGrid* grid, QObject* parent = nullptr)
      : QStyledItemDelegate(parent), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  TMyGrid* grid_;
};

class TMyGridView : public QTableView {
  Q_OBJECT

 public:
  explicit TMyGridView(TMyGrid* grid, QWidget* parent = nullptr);
  [[nodiscard]] TMyGrid* grid() const { return grid_; }
  // The actions of a row's context menu run here.
  std::function<void(int action, int32_t row)> on_action;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void updateGeometries() override;

 private:
  void ApplyColumns();
  void ApplyRowHeights();
  void ReportVisible();
  // The strip under a row in the detailed view (after the row is drawn).
  void PaintRowStrip(QPainter* painter, int32_t row, const QRect& row_rect, bool selected);
  TMyGrid* grid_;
};

// The item an action of a row works on. The row holds display text (UTF-8);
// an item's body text is in the stored text's own code page, as the engine
// hands it over.
[[nodiscard]] ActionItem ActionItemOfRow(const TMyGrid::Row& row);

}  // namespace ui
