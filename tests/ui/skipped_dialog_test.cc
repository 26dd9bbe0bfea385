#include "ui/skipped_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <set>
#include <string>
#include <vector>

#include "platform/encoding.h"

namespace ui {
namespace {

// The list as the engine's files give it; "Try again" makes the chosen files
// due, starts their reading once and lists what is left.
TEST(SkippedDialog, ListsTheReasonsAndTriesTheChosenFilesAgain) {
  std::vector<collection::TSkippedItem> items;
  const std::string cyrillic = "/home/u/Отчёт.doc";
  items.push_back({"/home/u/locked.txt", "cannot be read: Permission denied", 1700000000, false});
  items.push_back({cyrillic, "the converter timed out", 0, true});
  std::set<std::string> due;
  int reads = 0;
  std::vector<std::string> shown;
  SkippedDialog::Actions a;
  a.load = [&items] { return items; };
  a.try_again = [&](const std::string& path) {
    due.insert(path);
    std::erase_if(items, [&](const auto& i) { return i.path == path; });
    return true;
  };
  a.tried = [&reads] { ++reads; };
  a.show_in_folder = [&shown](const std::string& path) { shown.push_back(path); };
  SkippedDialog d(a);

  QTreeWidget* list = d.list();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QStringList files;
  for (int i = 0; i < 2; ++i) files << list->topLevelItem(i)->text(3);
  EXPECT_TRUE(files.contains(QStringLiteral("/home/u/Отчёт.doc")));
  EXPECT_TRUE(d.summary()->text().startsWith("2 files"));
  EXPECT_FALSE(d.try_again_button()->isEnabled());  // nothing chosen yet

  QTreeWidgetItem* locked = list->findItems(QStringLiteral("/home/u/locked.txt"), Qt::MatchExactly, 3)[0];
  EXPECT_EQ(locked->text(2), "no");
  EXPECT_EQ(locked->text(1), "cannot be read: Permission denied");
  locked->setSelected(true);
  EXPECT_TRUE(d.try_again_button()->isEnabled());
  EXPECT_TRUE(d.open_folder_button()->isEnabled());
  d.ShowSelectedInFolder();
  EXPECT_EQ(shown, std::vector<std::string>{"/home/u/locked.txt"});
  d.try_again_button()->click();
  EXPECT_EQ(due, std::set<std::string>{"/home/u/locked.txt"});
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(2), "by name");
  EXPECT_EQ(d.summary()->text(), "1 files will be read again now.");

  items.clear();
  d.Reload();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_TRUE(d.summary()->text().startsWith("Every file"));
}

}  // namespace
}  // namespace ui
