/*
 * Puts the results grid and the preview pane into one splitter and keeps the pane's size when it
 * changes sides or when the size is set too early. A wanted size goes through set_pane_metric: on
 * screen it is applied at once, otherwise it waits in wanted_metric_ until the event filter sees
 * the splitter shown or resized. right_ decides which direction the sizes and minimums refer to.
 */
#include "ui/results_area.h"

#include <QEvent>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace ui {

TResultsArea::TResultsArea(TMyGrid* grid, ItemActions* actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("Panel5"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("Splitter2"));
  splitter_->setChildrenCollapsible(false);
  view_ = new TMyGridView(grid, splitter_);
  pane_ = new TPreviewPane(actions, splitter_);
  view_->setAccessibleName(QStringLiteral("Results"));
  pane_->setAccessibleName(QStringLiteral("Preview"));
  splitter_->addWidget(view_);
  splitter_->addWidget(pane_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  layout->addWidget(splitter_);
  splitter_->installEventFilter(this);
  ApplyMinimums();
  connect(pane_->right_button(), &QToolButton::clicked, this, [this] { MovePane(true); });
  connect(pane_->bottom_button(), &QToolButton::clicked, this, [this] { MovePane(false); });
  connect(pane_->close_button(), &QToolButton::clicked, this, [this] {
    pane_->hide();
    if (on_pane_closed) on_pane_closed();
  });
}

void TResultsArea::ApplyMinimums() {
  // The grid keeps 100 pixels of height below it, or 500 of width beside it;
  // the pane keeps its header and a few lines of body.
  view_->setMinimumSize(right_ ? 500 : 0, right_ ? 0 : 100);
  pane_->setMinimumSize(right_ ? 150 : 0, right_ ? 0 : 120);
}

int TResultsArea::pane_metric() const {
  if (wanted_metric_ > 0) return wanted_metric_;
  return right_ ? pane_->width() : pane_->height();
}

bool TResultsArea::eventFilter(QObject* watched, QEvent* event) {
  // The pending size arrives before the splitter counts as visible: its
  // show comes after.
  const bool sized = event->type() == QEvent::Show || event->type() == QEvent::Resize;
  if (watched == splitter_ && sized && wanted_metric_ > 0 && splitter_->isVisible()) {
    // Cleared before it is applied, so the size is used once and later resizes do not undo what
    // the user has dragged.
    const int pixels = std::exchange(wanted_metric_, 0);
    ApplyPaneMetric(pixels);
  }
  return QWidget::eventFilter(watched, event);
}

void TResultsArea::set_pane_metric(int pixels) {
  if (pixels <= 0) return;
  // Before the window is laid out the splitter's size means nothing.
  if (!splitter_->isVisible()) {
    wanted_metric_ = pixels;
    return;
  }
  wanted_metric_ = 0;
  ApplyPaneMetric(pixels);
}

void TResultsArea::ApplyPaneMetric(int pixels) {
  const int total = right_ ? splitter_->width() : splitter_->height();
  // The sizes share what the handle leaves.
  const int room = total - splitter_->handleWidth();
  // The grid's minimum wins over the wanted size. At the right with a room of 1195, a pane of 300
  // leaves the grid 895; a pane of 900 would leave 295, so the grid gets 500 and the pane 695.
  const int grid = std::max(right_ ? 500 : 100, room - pixels);
  splitter_->setSizes({grid, std::max(1, room - grid)});
}

void TResultsArea::MovePane(bool right) {
  // Read before the orientation changes: the extent along the old direction becomes the one along
  // the new, so a pane 250 high below turns 250 wide at the right. A size still waiting goes
  // first.
  const int metric = wanted_metric_ > 0 ? wanted_metric_ : right ? pane_->height() : pane_->width();
  right_ = right;
  splitter_->setOrientation(right ? Qt::Horizontal : Qt::Vertical);
  pane_->right_button()->setVisible(!right);
  pane_->bottom_button()->setVisible(right);
  ApplyMinimums();
  set_pane_metric(metric);
  // The body has a new shape, so it is scrolled to the current highlighted word again; -1, no word
  // named, becomes the first.
  const int k = pane_->named_checkpoint() >= 0 ? pane_->named_checkpoint() : 0;
  pane_->JumpToCitation(k);
}

}  // namespace ui
