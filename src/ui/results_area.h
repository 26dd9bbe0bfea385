#pragma once
// The results area of the main window: the results grid and the preview pane
// with their splitter. The pane sits below the grid or at its right; at the
// bottom the grid keeps at least 100 pixels, at the right 500.

#include <QWidget>
#include <functional>

#include "ui/preview_pane.h"
#include "ui/results_grid.h"

class QSplitter;

namespace ui {

class TResultsArea : public QWidget {
  Q_OBJECT

 public:
  TResultsArea(TMyGrid* grid, ItemActions* actions, QWidget* parent = nullptr);

  [[nodiscard]] TMyGridView* view() const { return view_; }
  [[nodiscard]] TPreviewPane* pane() const { return pane_; }
  [[nodiscard]] bool pane_right() const { return right_; }
  // ShowFullDocWinMove: the pane to the right (true) or below.
  void MovePane(bool right);
  // The pane's size along the splitter (height below, width at the right).
  // A size set before the area is on screen is kept and applied once the
  // area has its real size; until then it is also what pane_metric says.
  [[nodiscard]] int pane_metric() const;
  void set_pane_metric(int pixels);
  // The pane's close button: hidden until shown again.
  std::function<void()> on_pane_closed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyPaneMetric(int pixels);
  int wanted_metric_ = 0;
  void ApplyMinimums();
  TMyGridView* view_;
  TPreviewPane* pane_;
  QSplitter* splitter_;
  bool right_ = false;
};

}  // namespace ui
