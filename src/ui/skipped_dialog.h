#pragma once
// "Files not indexed": what the index leaves out or holds by name only, with
// the reason and the last try, from the lists the indexer keeps in the index
// folder. A file can be shown in its folder or tried again.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "collection/skipped_items.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ui {

class SkippedDialog : public QDialog {
  Q_OBJECT

 public:
  struct Actions {
    std::function<std::vector<collection::TSkippedItem>()> load;
    // Makes the item due again; false when the engine did not hold it.
    std::function<bool(const std::string& path)> try_again;
    // After items were made due: start reading them (an update run).
    std::function<void()> tried;
    // Shows a folder (its file selected where the desktop can).
    std::function<void(const std::string& path)> show_in_folder;
  };
  SkippedDialog(Actions actions, QWidget* parent = nullptr);

  void Reload();
  void TryAgainSelected();
  void ShowSelectedInFolder();

  [[nodiscard]] QTreeWidget* list() const { return list_; }
  [[nodiscard]] QLabel* summary() const { return summary_; }
  [[nodiscard]] QPushButton* try_again_button() const { return try_again_; }
  [[nodiscard]] QPushButton* open_folder_button() const { return open_folder_; }

 private:
  [[nodiscard]] std::vector<std::string> SelectedPaths() const;
  void UpdateButtons();

  Actions actions_;
  QTreeWidget* list_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* try_again_ = nullptr;
  QPushButton* open_folder_ = nullptr;
};

}  // namespace ui
