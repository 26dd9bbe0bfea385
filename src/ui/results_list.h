#pragma once
// The results area for now: the rows a search delivers, as a plain list (name
// and details on one line, the citation under it). It is the search threads'
// results consumer; their calls arrive on worker threads and are carried out
// on the window's thread.

#include <QAbstractListModel>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "search/search_thread.h"

namespace ui {

class ResultsModel : public QAbstractListModel, public search::TResultsConsumer {
  Q_OBJECT

 public:
  explicit ResultsModel(QObject* parent = nullptr);

  // QAbstractListModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Rows beyond the delivered ones are read when the list scrolls to them.
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // search::TResultsConsumer
  void Synchronize(const std::function<void()>& call) override;
  void ShowMessage(const std::string& text) override;
  void SetupColumns(int32_t search_kind, int view_mode, int32_t rows,
                    const std::vector<int>& layout) override;
  void ShowResultCount(int32_t count) override;
  void SetTopAndCurrentRow(int32_t row) override { current_row_ = row; }
  void ResetRows() override;
  int32_t TopRow() override { return top_row_; }
  int32_t CurrentRow() override { return current_row_; }
  int32_t RowCount() override { return rows_; }
  int32_t VisibleRowCount() override { return visible_rows_; }
  bool HasRow(int32_t row) override;
  bool HasCitation(int32_t row) override;
  bool ShowsCitations() override { return citations_; }
  void AddRow(int32_t row, const search::TResultRow& data) override;
  void SetCitation(int32_t row, const search::TCellRecStr& cell) override;
  void Notify(int value) override;
  void SearchFinished(int code) override { last_code_.store(code); }
  void LockDraw() override { locked_ = true; }
  void UnlockDrawAndRepaint() override;
  // View mode 1 shows citation lines, 0 not.
  void SetViewMode(int mode) override;

  void set_citations(bool on) { citations_ = on; }
  void set_visible_rows(int32_t rows) { visible_rows_ = rows; }
  // After this, calls from search threads no longer wait for the window.
  void Detach() { detached_.store(true); }

  // Window hooks, on the window's thread.
  std::function<void(int32_t)> on_count;
  std::function<void(bool found)> on_delivered;
  std::function<void()> on_row_added;
  // The rows of a search (or its message) are all shown.
  std::function<void()> on_shown;
  // Asks the search threads for the rows from TopRow() on.
  std::function<void()> on_fetch_more;

  [[nodiscard]] int last_code() const { return last_code_.load(); }
  [[nodiscard]] int32_t found() const { return found_; }
  [[nodiscard]] QString message() const { return message_; }
  // The text of a delivered row (1-based), for tests.
  [[nodiscard]] QString RowText(int32_t row) const;

 private:
  struct Row {
    bool present = false;
    QString title;
    QString details;
    QString citation;
  };
  Row* RowAt(int32_t row);

  std::vector<Row> list_;
  QString message_;
  int32_t rows_ = 0;
  int32_t found_ = 0;
  int32_t current_row_ = 1;
  int32_t top_row_ = 1;
  bool fetching_ = false;
  bool locked_ = false;  // a search thread delivers rows
  int32_t visible_rows_ = 50;
  bool citations_ = true;
  std::atomic<bool> detached_{false};
  std::atomic<int> last_code_{0};
};

}  // namespace ui
