#include "ui/folder_picker.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidgetItem>
#include <future>
#include <memory>

#include "platform/files.h"
#include "test_util.h"

namespace ui {
namespace {

// Opens a node and waits for its listing, which arrives from a worker thread.
bool Expand(TMyDirTree* tree, QTreeWidgetItem* item) {
  tree->expandItem(item);
  QElapsedTimer t;
  t.start();
  while (TMyDirTree::Unlisted(item) && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return !TMyDirTree::Unlisted(item);
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const char* name) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == QLatin1String(name)) return item->child(i);
  return nullptr;
}

QStringList Names(QTreeWidgetItem* item) {
  QStringList out;
  for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
  return out;
}

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = dir_.path() + "top/";
    for (const char* d : {"Music/", "docs/2024/", "docs/old/", ".cache/", "net/share/"})
      ASSERT_TRUE(platform::MakeDirs(top_ + d));
    dir_.Write("top/readme.txt", "a file is not a folder");
    picker_.tops = {top_};
    picker_.inform = [this](const QString& text) { messages_ << text; };
    // The mount table says "net" is a network share.
    picker_.tree()->mounts = [this] {
      return std::vector<platform::MountEntry>{{"/", "ext4"}, {top_ + "net/", "nfs4"}};
    };
    picker_.Prepare("Select folders for indexing");
  }

  testutil::TempDir dir_;
  std::string top_;
  TForm5 picker_;
  QStringList messages_;
};

TEST_F(PickerTest, NodesAreListedWhenOpenedAndNetworkMountsStayClosed) {
  TMyDirTree* tree = picker_.tree();
  QTreeWidgetItem* root = tree->root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(TMyDirTree::Kind(root), TMyDirTree::kRootNode);
  EXPECT_EQ(TMyDirTree::PictureOf(root), TMyDirTree::kComputer);
  ASSERT_EQ(root->childCount(), 1);
  QTreeWidgetItem* top = root->child(0);
  EXPECT_TRUE(TMyDirTree::Unlisted(top));  // a placeholder until opened
  ASSERT_TRUE(Expand(tree, top));
  // Folders only, hidden ones last; each unlisted in turn.
  EXPECT_EQ(Names(top), (QStringList{"docs", "Music", "net", ".cache"}));
  QTreeWidgetItem* docs = ChildNamed(top, "docs");
  EXPECT_TRUE(TMyDirTree::Unlisted(docs));
  EXPECT_EQ(TMyDirTree::PathOf(docs), top_ + "docs/");
  ASSERT_TRUE(Expand(tree, docs));
  EXPECT_EQ(Names(docs), (QStringList{"2024", "old"}));
  // The share is shown, but never opened or marked.
  QTreeWidgetItem* net = ChildNamed(top, "net");
  EXPECT_EQ(net->childCount(), 0);
  EXPECT_EQ(TMyDirTree::PictureOf(net), TMyDirTree::kUnreachable);
  tree->SetMarked(net, true);
  EXPECT_EQ(TMyDirTree::PictureOf(net), TMyDirTree::kUnreachable);
}

TEST_F(PickerTest, NoMarkedFolderLiesUnderAnotherAndAddCollectsTheMarks) {
  TMyDirTree* tree = picker_.tree();
  QTreeWidgetItem* top = tree->root()->child(0);
  ASSERT_TRUE(Expand(tree, top));
  QTreeWidgetItem* docs = ChildNamed(top, "docs");
  ASSERT_TRUE(Expand(tree, docs));
  QTreeWidgetItem* y2024 = ChildNamed(docs, "2024");
  QTreeWidgetItem* music = ChildNamed(top, "Music");

  picker_.AddClicked();  // nothing marked
  EXPECT_EQ(messages_, QStringList{"You should select at least one folder for indexing."});
  EXPECT_NE(picker_.result(), 100);

  tree->SetMarked(y2024, true);
  tree->SetMarked(music, true);
  tree->SetMarked(docs, true);  // the parent takes over from its child
  EXPECT_EQ(TMyDirTree::PictureOf(y2024), TMyDirTree::kUnmarked);
  EXPECT_EQ(tree->MarkedFolders(), (std::vector<std::string>{top_ + "docs/", top_ + "Music/"}));
  tree->SetMarked(y2024, true);  // and the child from its parent
  EXPECT_EQ(TMyDirTree::PictureOf(docs), TMyDirTree::kUnmarked);
  tree->SetMarked(top, true);  // the top folder replaces every mark below it
  EXPECT_EQ(tree->MarkedFolders(), std::vector<std::string>{top_});

  // A click on the picture of the selected node toggles it; the root never.
  tree->SetMarked(top, false);
  tree->show();
  tree->setCurrentItem(music);
  const QRect r = tree->visualItemRect(music);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
  EXPECT_EQ(TMyDirTree::PictureOf(music), TMyDirTree::kMarked);
  // Its arrow opens it and leaves the mark alone.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() - 8, r.center().y()));
  EXPECT_EQ(TMyDirTree::PictureOf(music), TMyDirTree::kMarked);
  tree->SetMarked(tree->root(), true);
  EXPECT_EQ(TMyDirTree::PictureOf(tree->root()), TMyDirTree::kComputer);

  picker_.AddClicked();
  EXPECT_EQ(picker_.result(), 100);
  EXPECT_EQ(picker_.chosen(), std::vector<std::string>{top_ + "Music/"});
}

// A folder whose listing hangs (a dead mount) holds up neither the window nor
// the other nodes, and the window may go away before the listing comes back.
TEST_F(PickerTest, AHangingListingBlocksNothing) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto picker = std::make_unique<TForm5>();
  picker->tops = {top_ + "docs/", top_ + "Music/"};
  TMyDirTree* tree = picker->tree();
  tree->lister = [released](const std::string& folder,
                            const std::vector<platform::MountEntry>& mounts) {
    if (folder.find("docs") != std::string::npos) released.wait();
    return ListFolders(folder, mounts);
  };
  picker->Prepare("Select folders for indexing");
  QTreeWidgetItem* docs = tree->root()->child(0);
  QTreeWidgetItem* music = tree->root()->child(1);
  tree->expandItem(docs);  // returns at once; the listing hangs
  EXPECT_TRUE(TMyDirTree::Unlisted(docs));
  ASSERT_TRUE(Expand(tree, music));
  tree->SetMarked(music, true);
  picker->AddClicked();
  EXPECT_EQ(picker->chosen(), std::vector<std::string>{top_ + "Music/"});
  picker.reset();
  release->set_value();
  // The late answer finds no window and is dropped.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(MountTable, NetworkRemoteAndRemovableMountsAreUnreachable) {
  const std::vector<platform::MountEntry> mounts = {
      {"/", "ext4"},          {"/srv/nfs/", "nfs"},         {"/home/u/remote/", "fuse.sshfs"},
      {"/data/ntfs/", "fuseblk"}, {"/home/u/smb/", "cifs"}};
  const struct {
    const char* path;
    bool unreachable;
  } cases[] = {{"/home/u/", false},         {"/srv/nfs/", true},        {"/srv/nfs/deep/", true},
               {"/home/u/remote/x/", true}, {"/data/ntfs/", false},     {"/home/u/smb/", true},
               {"/media/u/stick/", true},   {"/run/media/u/x/", true},  {"/mnt/", true},
               {"/mntx/", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsUnreachableMount(c.path, mounts), c.unreachable) << c.path;
}

}  // namespace
}  // namespace ui
