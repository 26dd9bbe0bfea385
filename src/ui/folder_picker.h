#pragma once
// TForm5, the folder picker, with its tree TMyDirTree: "My Computer" holds the
// root folder "/" and the home folder; a folder node is listed when it is
// first opened (a placeholder child stands for the unlisted content), and the
// listing runs on a worker thread, so a slow or dead mount never holds up the
// window. Folders on a network or removable mount are shown but never opened
// or marked. A click on the picture of the selected folder marks it; no marked
// folder lies under another marked one.

#include <QDialog>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/xdg.h"

class QLabel;
class QTreeWidgetItem;

namespace ui {

class TMyDirTree : public QTreeWidget {
  Q_OBJECT

 public:
  enum NodeKind { kPlaceholder = 0, kRootNode = 1, kFolderNode = 2 };
  enum Picture { kUnmarked = 0, kMarked = 1, kComputer = 2, kUnreachable = 3 };

  explicit TMyDirTree(QWidget* parent = nullptr);

  // The mount table consulted to keep network and removable mounts closed;
  // tests hand in their own.
  std::function<std::vector<platform::MountEntry>()> mounts;
  // Subfolders of a folder (names, and whether each can be opened), sorted;
  // runs on a worker thread. Tests hand in a slow one.
  using Listing = std::vector<std::pair<std::string, bool>>;
  std::function<Listing(const std::string& folder, const std::vector<platform::MountEntry>&)>
      lister;

  // Builds "My Computer" with the given top folders (internal encoding,
  // trailing "/"), each with a placeholder.
  void Rebuild(const std::vector<std::string>& tops);
  [[nodiscard]] QTreeWidgetItem* root() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }

  [[nodiscard]] static int Kind(const QTreeWidgetItem* item);
  [[nodiscard]] static int PictureOf(const QTreeWidgetItem* item);
  [[nodiscard]] static std::string PathOf(const QTreeWidgetItem* item);  // internal
  // Whether the node still waits for its listing (placeholder only).
  [[nodiscard]] static bool Unlisted(const QTreeWidgetItem* item);

  // Marks or unmarks a folder node; marking unmarks its ancestors and its
  // listed descendants.
  void SetMarked(QTreeWidgetItem* item, bool marked);
  void ToggleMark(QTreeWidgetItem* item);
  void UnmarkAll();
  // The marked folders, found by walking from the root.
  [[nodiscard]] std::vector<std::string> MarkedFolders() const;
  // Starts listing a node that has only its placeholder.
  void List(QTreeWidgetItem* item);

 signals:
  // A node's listing arrived (its children are in place).
  void listed(QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTreeWidgetItem* AddFolder(QTreeWidgetItem* parent, const QString& text, const std::string& path,
                             bool reachable);
  void SetPicture(QTreeWidgetItem* item, int picture);
  void Listed(QTreeWidgetItem* item, const Listing& folders);
};

class TForm5 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm5(QWidget* parent = nullptr);

  // Shows the tree from "/" and the home folder; 100 when folders were
  // chosen (chosen()), 1 when closed.
  int ShowModale(const QString& caption);
  // Builds the tree without showing the window (tests, screenshots).
  void Prepare(const QString& caption);
  [[nodiscard]] const std::vector<std::string>& chosen() const { return chosen_; }
  void ReleaseResult() { chosen_.clear(); }
  [[nodiscard]] TMyDirTree* tree() const { return tree_; }
  // The "Add" button: collects the marked folders or says that none is.
  void AddClicked();

  // Shows an information box; tests replace it.
  std::function<void(const QString&)> inform;
  // The folders at the top of the tree; empty: "/" and the home folder.
  std::vector<std::string> tops;

 private:
  TMyDirTree* tree_ = nullptr;
  std::vector<std::string> chosen_;
};

// Whether a mount of this type serves a network or remote file system.
[[nodiscard]] bool IsRemoteMountType(std::string_view type);
// Whether `path` (internal, trailing "/") is, or lies on, a network, remote
// or removable mount, judged from the mount table alone (nothing is touched).
[[nodiscard]] bool IsUnreachableMount(const std::string& path,
                                      const std::vector<platform::MountEntry>& mounts);
// The subfolders of `folder` as the tree shows them: names this program can
// keep, sorted (hidden ones last), each with whether it can be opened.
[[nodiscard]] TMyDirTree::Listing ListFolders(const std::string& folder,
                                              const std::vector<platform::MountEntry>& mounts);

}  // namespace ui
