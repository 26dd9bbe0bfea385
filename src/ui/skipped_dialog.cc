/*
 * Fills a table from the load callback and lets the user act on the selected rows. Each row keeps
 * its path as bytes beside the displayed text, and the row actions read that copy back through
 * SelectedPaths. Work outside the dialog goes through the callbacks in actions_, each of which may
 * be empty and is tested before it is called. Retrying reloads the table, and every reload
 * rewrites the summary and ends by setting the buttons to match the selection.
 */
#include "ui/skipped_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/engine_bridge.h"

namespace ui {
namespace {

// Holds the path's own bytes in column 3. The visible text there is FromName's result, so actions
// take the path from this role rather than converting the text back.
constexpr int kPathRole = Qt::UserRole + 1;

}  // namespace

SkippedDialog::SkippedDialog(Actions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("SkippedDialog"));
  setWindowTitle(QStringLiteral("Files not indexed"));
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("SkippedSummary"));
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("SkippedList"));
  list_->setAccessibleName(QStringLiteral("Files not indexed"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({QStringLiteral("Last tried"), QStringLiteral("Reason"),
                          QStringLiteral("Indexed"), QStringLiteral("File")});
  list_->header()->setStretchLastSection(true);
  list_->setSortingEnabled(true);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  open_folder_ = new QPushButton(QStringLiteral("&Open folder"), this);
  open_folder_->setObjectName(QStringLiteral("SkippedOpenFolder"));
  try_again_ = new QPushButton(QStringLiteral("&Try again"), this);
  try_again_->setObjectName(QStringLiteral("SkippedTryAgain"));
  auto* refresh = new QPushButton(QStringLiteral("&Refresh"), this);
  refresh->setObjectName(QStringLiteral("SkippedRefresh"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("SkippedClose"));
  buttons->addWidget(open_folder_);
  buttons->addWidget(try_again_);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(open_folder_, &QPushButton::clicked, this, &SkippedDialog::ShowSelectedInFolder);
  connect(try_again_, &QPushButton::clicked, this, &SkippedDialog::TryAgainSelected);
  connect(refresh, &QPushButton::clicked, this, &SkippedDialog::Reload);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &SkippedDialog::UpdateButtons);
  // Activation works on the selection, not on the activated row: with two rows selected, nothing
  // is shown.
  connect(list_, &QTreeWidget::itemActivated, this, [this] { ShowSelectedInFolder(); });
  resize(760, 420);
  // Has to come last, since it writes to the list, the summary and both selection buttons.
  Reload();
}

void SkippedDialog::Reload() {
  // With sorting on, a row could move as each of its texts is set, so it stays off until the table
  // is filled.
  list_->setSortingEnabled(false);
  list_->clear();
  const std::vector<collection::TSkippedItem> items =
      actions_.load ? actions_.load() : std::vector<collection::TSkippedItem>{};
  for (const collection::TSkippedItem& item : items) {
    auto* row = new QTreeWidgetItem(list_);
    // A time of zero or less shows a dash. Year-first, zero-padded text keeps the column in time
    // order when sorted as strings: "2024-03-09 08:05" comes before "2024-03-10 07:00".
    const QString when =
        item.last_tried_s > 0
            ? QDateTime::fromSecsSinceEpoch(item.last_tried_s).toString(QStringLiteral("yyyy-MM-dd hh:mm"))
            : QStringLiteral("—");
    row->setText(0, when);
    row->setText(1, FromName(item.reason));
    row->setText(2, item.name_only ? QStringLiteral("by name") : QStringLiteral("no"));
    row->setText(3, FromName(item.path));
    row->setData(3, kPathRole, QByteArray::fromStdString(item.path));
    row->setToolTip(3, FromName(item.path));
  }
  list_->setSortingEnabled(true);
  // Each reload returns to newest first, whatever column the user had sorted by.
  list_->sortByColumn(0, Qt::DescendingOrder);
  for (int c = 0; c < 3; ++c) list_->resizeColumnToContents(c);
  summary_->setText(items.empty()
                        ? QStringLiteral("Every file found in the indexed folders is indexed.")
                        : QStringLiteral("%1 files are left out of the index or indexed by name "
                                         "only. Select files and choose Try again once the "
                                         "reason is mended.")
                              .arg(items.size()));
  // On the first load no selection has changed, so no signal would disable the buttons.
  UpdateButtons();
}

std::vector<std::string> SkippedDialog::SelectedPaths() const {
  std::vector<std::string> paths;
  for (QTreeWidgetItem* row : list_->selectedItems())
    paths.push_back(row->data(3, kPathRole).toByteArray().toStdString());
  return paths;
}

void SkippedDialog::UpdateButtons() {
  // Retrying takes any number of rows, showing a folder exactly one; a missing callback keeps its
  // button disabled.
  const bool any = !list_->selectedItems().isEmpty();
  try_again_->setEnabled(any && static_cast<bool>(actions_.try_again));
  open_folder_->setEnabled(list_->selectedItems().size() == 1 &&
                           static_cast<bool>(actions_.show_in_folder));
}

// Counts the paths the callback accepts and starts one run for all of them: with three selected
// and two accepted, tried is called once and the summary reports 2. SelectedPaths returns copies,
// so they do not depend on the rows that Reload deletes.
void SkippedDialog::TryAgainSelected() {
  if (!actions_.try_again) return;
  int made_due = 0;
  for (const std::string& path : SelectedPaths())
    if (actions_.try_again(path)) ++made_due;
  if (made_due > 0 && actions_.tried) actions_.tried();
  Reload();
  // Set after Reload, which would otherwise overwrite this message with its own summary.
  summary_->setText(made_due > 0
                        ? QStringLiteral("%1 files will be read again now.").arg(made_due)
                        : QStringLiteral("The selected files are no longer on the list."));
}

void SkippedDialog::ShowSelectedInFolder() {
  const std::vector<std::string> paths = SelectedPaths();
  // Checked again here because activating a row arrives without passing through the button's
  // enabled state.
  if (paths.size() == 1 && actions_.show_in_folder) actions_.show_in_folder(paths[0]);
}

}  // namespace ui
