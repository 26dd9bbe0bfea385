#include "ui/results_area.h"

#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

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
  splitter_->addWidget(view_);
  splitter_->addWidget(pane_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  layout->addWidget(splitter_);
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
  return right_ ? pane_->width() : pane_->height();
}

void TResultsArea::set_pane_metric(int pixels) {
  if (pixels <= 0) return;
  const int total = right_ ? splitter_->width() : splitter_->height();
  const int grid = std::max(right_ ? 500 : 100, total - pixels - splitter_->handleWidth());
  splitter_->setSizes({grid, std::max(1, total - grid)});
}

void TResultsArea::MovePane(bool right) {
  const int metric = right ? pane_->height() : pane_->width();
  right_ = right;
  splitter_->setOrientation(right ? Qt::Horizontal : Qt::Vertical);
  pane_->right_button()->setVisible(!right);
  pane_->bottom_button()->setVisible(right);
  ApplyMinimums();
  set_pane_metric(metric);
  const int k = pane_->named_checkpoint() >= 0 ? pane_->named_checkpoint() : 0;
  pane_->JumpToCitation(k);
}

}  // namespace ui
