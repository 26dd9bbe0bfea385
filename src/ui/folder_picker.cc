/*
 * Shows a folder tree that is filled on demand, and the dialog that returns the folders marked in
 * it. Expanding a folder starts a worker thread, whose result is queued back to the window's
 * thread and replaces the folder's placeholder child. Marks are kept so that no marked node lies
 * above or below another. The dialog rebuilds the tree each time it is shown, and copies the
 * marked paths out before the tree is cleared.
 */
#include "ui/folder_picker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "language/utf8.h"
#include "platform/files.h"

namespace ui {
namespace {

constexpr int kKindRole = Qt::UserRole;
constexpr int kPictureRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

QString Shown(std::string_view name) { return QString::fromStdString(language::Utf8Display(name)); }

bool StartsWithFolder(std::string_view path, std::string_view folder) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0;
}

QIcon MarkedIcon(const QIcon& folder) {
  QPixmap pixmap = folder.pixmap(32, 32);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0, 150, 0));
  pen.setWidth(5);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(QPointF(10, 19), QPointF(16, 26));
  painter.drawLine(QPointF(16, 26), QPointF(28, 9));
  return QIcon(pixmap);
}

const QIcon& PictureIcon(int picture) {
  // Indexed by the picture number, so the order must match the picture constants. Built at the
  // first call, because the style needs a running QApplication.
  static const QIcon kIcons[] = {
      QApplication::style()->standardIcon(QStyle::SP_DirIcon),
      MarkedIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      QIcon::fromTheme(QStringLiteral("computer"),
                       QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)),
      QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)};
  return kIcons[std::clamp(picture, 0, 3)];
}

}  // namespace

// Listed types must match in full. Every "fuse.<name>" type counts as remote, even when it serves
// local data.
bool IsRemoteMountType(std::string_view type) {
  static constexpr std::string_view kRemote[] = {
      "nfs", "nfs4", "cifs", "smb", "smb2", "smb3", "smbfs", "sshfs", "9p", "afs", "ceph",
      "coda", "ncpfs", "davfs", "glusterfs", "lustre", "gfs2", "ocfs2"};
  for (std::string_view r : kRemote) {
    if (type == r) return true;
  }
  // FUSE serves local disks as "fuseblk" and remote ones as "fuse.<name>".
  return type.substr(0, 5) == "fuse." || type == "fuse";
}

bool IsUnreachableMount(const std::string& path, const std::vector<platform::MountEntry>& mounts) {
  // The path needs its trailing "/" for this test: "/mnt/" matches, "/mnt" does not. The prefix
  // decides before the mount table, so a local disk under "/mnt/" counts as unreachable too.
  for (std::string_view removable : {"/media/", "/run/media/", "/mnt/"}) {
    if (StartsWithFolder(path, removable)) return true;
  }
  return IsRemoteMountType(platform::MountTypeFor(path, mounts));
}

// The subfolders of `folder` (trailing "/"), sorted by
// name, each with whether it can be opened. Runs on a worker thread: a dead
// mount may keep it waiting, never the window.
TMyDirTree::Listing ListFolders(const std::string& folder,
                                const std::vector<platform::MountEntry>& mounts) {
  TMyDirTree::Listing out;
  const std::string& sys = folder;
  DIR* dir = ::opendir(sys.c_str());
  // A folder that cannot be opened gives the same empty list as one without subfolders.
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // stat follows links, so a link to a folder is listed as a folder and a dangling one is
    // skipped. It also settles entries whose file system reports no type.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::stat((sys + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) continue;
    const std::string path = folder + name + "/";
    // The name stays as the system's bytes, since paths are built from it; it is converted only
    // for display and sorting.
    out.emplace_back(name, !IsUnreachableMount(path, mounts));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Hidden folders after the others, each part in name order.
    const bool ha = a.first[0] == '.', hb = b.first[0] == '.';
    // When just one of the two is hidden, the other goes first: "src" comes before ".cache".
    if (ha != hb) return hb;
    return QString::compare(Shown(a.first), Shown(b.first), Qt::CaseInsensitive) < 0;
  });
  return out;
}

// ---------------------------------------------------------------- TMyDirTree

TMyDirTree::TMyDirTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("DirTree"));
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  mounts = [] { return platform::Mounts(); };
  lister = ListFolders;
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (Unlisted(item)) List(item);
  });
}

int TMyDirTree::Kind(const QTreeWidgetItem* item) { return item->data(0, kKindRole).toInt(); }
int TMyDirTree::PictureOf(const QTreeWidgetItem* item) {
  return item->data(0, kPictureRole).toInt();
}
std::string TMyDirTree::PathOf(const QTreeWidgetItem* item) {
  return item->data(0, kPathRole).toByteArray().toStdString();
}
// Tells a folder not yet read from an empty one: after listing, the placeholder is gone, so a
// folder without subfolders has no children and is not read again.
bool TMyDirTree::Unlisted(const QTreeWidgetItem* item) {
  return item->childCount() == 1 && Kind(item->child(0)) == kPlaceholder;
}

void TMyDirTree::SetPicture(QTreeWidgetItem* item, int picture) {
  // The stored number is the node's real state, which PictureOf reads back. Change pictures
  // through this method, or icon, state and spoken description drift apart.
  item->setData(0, kPictureRole, picture);
  item->setIcon(0, PictureIcon(picture));
  // The mark is a picture: screen readers hear it as a state.
  const char* state = picture == kMarked        ? "marked for indexing"
                      : picture == kUnmarked    ? "not marked"
                      : picture == kUnreachable ? "network or removable drive, not indexed"
                                                : "";
  item->setData(0, Qt::AccessibleDescriptionRole, QString::fromLatin1(state));
}

QTreeWidgetItem* TMyDirTree::AddFolder(QTreeWidgetItem* parent, const QString& text,
                                       const std::string& path, bool reachable) {
  auto* item = new QTreeWidgetItem(parent, QStringList{text});
  item->setData(0, kKindRole, kFolderNode);
  // Kept as bytes, because a name that is not valid UTF-8 would not survive a QString.
  item->setData(0, kPathRole, QByteArray::fromStdString(path));
  SetPicture(item, reachable ? kUnmarked : kUnreachable);
  if (reachable) {
    // The placeholder makes the node expandable before its contents are known. An unreachable
    // folder gets none, so it can never be expanded or listed.
    auto* placeholder = new QTreeWidgetItem(item);
    placeholder->setData(0, kKindRole, kPlaceholder);
  } else {
    item->setToolTip(0, QStringLiteral("A network or removable drive: not indexed"));
    item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
  }
  return item;
}

void TMyDirTree::Rebuild(const std::vector<std::string>& tops) {
  clear();
  auto* root = new QTreeWidgetItem(this, QStringList{QStringLiteral("My Computer")});
  root->setData(0, kKindRole, kRootNode);
  SetPicture(root, kComputer);
  const std::vector<platform::MountEntry> table = mounts ? mounts() : std::vector<platform::MountEntry>{};
  // Each path in `tops` must end in "/", because the paths of subfolders are made by appending to
  // it.
  for (const std::string& top : tops) AddFolder(root, Shown(top), top, !IsUnreachableMount(top, table));
  root->setExpanded(true);
  setCurrentItem(root);
}

void TMyDirTree::List(QTreeWidgetItem* item) {
  if (!Unlisted(item) || Kind(item) != kFolderNode) return;
  QTreeWidgetItem* placeholder = item->child(0);
  // The placeholder's text doubles as a busy flag: collapsing and expanding again while "..."
  // stands there starts no second thread.
  if (!placeholder->text(0).isEmpty()) return;  // listing under way
  placeholder->setText(0, QStringLiteral("..."));
  const std::string path = PathOf(item);
  std::vector<platform::MountEntry> table = mounts ? mounts() : std::vector<platform::MountEntry>{};
  QPointer<TMyDirTree> self(this);
  // The node is found again by its path: it may be gone when the answer comes.
  std::thread([self, path, table = std::move(table), list = lister] {
    Listing folders = list ? list(path, table) : Listing{};
    QMetaObject::invokeMethod(
        qApp,
        [self, path, folders = std::move(folders)] {
          if (!self) return;
          QTreeWidgetItemIterator it(self.data());
          for (; *it != nullptr; ++it) {
            if (Kind(*it) == kFolderNode && PathOf(*it) == path && Unlisted(*it)) {
              self->Listed(*it, folders);
              return;
            }
          }
        },
        Qt::QueuedConnection);
  }).detach();
}

void TMyDirTree::Listed(QTreeWidgetItem* item, const Listing& folders) {
  // takeChild hands over ownership, so the placeholder must be deleted here. The caller has
  // checked with Unlisted that child 0 is the placeholder.
  delete item->takeChild(0);
  const std::string path = PathOf(item);
  // The new path is parent, name and slash: "/home/" and "docs" give "/home/docs/". New nodes
  // start unmarked, even under a marked folder.
  for (const auto& [name, reachable] : folders) AddFolder(item, Shown(name), path + name + "/", reachable);
  emit listed(item);
}

// Marking a folder clears the marks above and below it: marking "/a/b/" unmarks "/a/" and
// "/a/b/c/". Unmarking changes this node alone. The root, placeholders and unreachable folders are
// ignored, so callers need not filter them.
void TMyDirTree::SetMarked(QTreeWidgetItem* item, bool marked) {
  if (item == nullptr || Kind(item) != kFolderNode || PictureOf(item) == kUnreachable) return;
  if (marked) {
    for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent()) {
      if (Kind(p) == kFolderNode && PictureOf(p) == kMarked) SetPicture(p, kUnmarked);
    }
    std::vector<QTreeWidgetItem*> stack;
    for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    while (!stack.empty()) {
      QTreeWidgetItem* c = stack.back();
      stack.pop_back();
      if (Kind(c) == kFolderNode && PictureOf(c) == kMarked) SetPicture(c, kUnmarked);
      for (int i = 0; i < c->childCount(); ++i) stack.push_back(c->child(i));
    }
  }
  SetPicture(item, marked ? kMarked : kUnmarked);
}

void TMyDirTree::ToggleMark(QTreeWidgetItem* item) {
  if (item != nullptr) SetMarked(item, PictureOf(item) != kMarked);
}

void TMyDirTree::UnmarkAll() {
  QTreeWidgetItemIterator it(this);
  for (; *it != nullptr; ++it) {
    if (Kind(*it) == kFolderNode && PictureOf(*it) == kMarked) SetPicture(*it, kUnmarked);
  }
}

std::vector<std::string> TMyDirTree::MarkedFolders() const {
  std::vector<std::string> out;
  std::vector<QTreeWidgetItem*> stack;
  if (root() != nullptr) stack.push_back(root());
  // Depth first, children in their shown order.
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    if (Kind(item) == kFolderNode && PictureOf(item) == kMarked) {
      out.push_back(PathOf(item));
      // SetMarked leaves no mark below a marked folder, so its subtree can be skipped.
      continue;
    }
    // Pushed last to first, so that the first child is popped first.
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
  }
  return out;
}

void TMyDirTree::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  // Read before the base class handles the press, which moves the current item. The first click on
  // a folder therefore only selects it, and a later click on its picture toggles the mark.
  const bool was_current = item != nullptr && item == currentItem();
  QTreeWidget::mousePressEvent(event);
  if (!was_current || event->button() != Qt::LeftButton) return;
  // The picture sits at the start of the item's rectangle.
  const QRect rect = visualItemRect(item);
  // The picture's area is the icon width, both margins and 4 extra pixels: with a left edge of 40,
  // an icon of 16 and a margin of 2, presses from 40 to 64 count.
  const int icon_end = rect.left() + iconSize().width() + style()->pixelMetric(QStyle::PM_FocusFrameHMargin) * 2 + 4;
  const qreal x = event->position().x();
  if (x >= rect.left() && x <= icon_end) ToggleMark(item);
}

void TMyDirTree::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && currentItem() != nullptr) {
    ToggleMark(currentItem());
    // Returns before the base class, which would give Space its own meaning in the view.
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- TForm5

TForm5::TForm5(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form5"));
  setModal(true);
  resize(420, 480);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("Local drives and folders:"), this);
  label->setObjectName(QStringLiteral("Label1"));
  layout->addWidget(label);
  tree_ = new TMyDirTree(this);
  layout->addWidget(tree_, 1);
  auto* hint = new QLabel(
      QStringLiteral("Click the picture of a selected folder (or press Space) to mark it."), this);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* buttons = new QHBoxLayout;
  auto* deselect = new QPushButton(QString::fromUtf8("Снять отметки"), this);
  deselect->setObjectName(QStringLiteral("SpeedButton5"));
  auto* add = new QPushButton(QString::fromUtf8("Добавить"), this);
  add->setObjectName(QStringLiteral("SpeedButton4"));
  auto* close = new QPushButton(QString::fromUtf8("Закрыть"), this);
  close->setObjectName(QStringLiteral("SpeedButton1"));
  buttons->addWidget(deselect);
  buttons->addStretch(1);
  buttons->addWidget(add);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(deselect, &QPushButton::clicked, tree_, &TMyDirTree::UnmarkAll);
  connect(add, &QPushButton::clicked, this, &TForm5::AddClicked);
  connect(close, &QPushButton::clicked, this, [this] { done(1); });
}

void TForm5::Prepare(const QString& caption) {
  setWindowTitle(caption);
  // Emptied first, so a dialog closed without adding leaves no folders from an earlier showing.
  chosen_.clear();
  std::vector<std::string> top = tops;
  if (top.empty()) {
    top.push_back("/");
    const std::string home = platform::HomeFolder();
    // Without this test a home folder of "/" would appear twice in the tree.
    if (home != "/") top.push_back(home);
  }
  tree_->Rebuild(top);
}

int TForm5::ShowModale(const QString& caption) {
  Prepare(caption);
  const int result = exec();
  // A listing that arrives after this finds no node with its path and is dropped.
  tree_->clear();
  // Escape ends the dialog with 0, so everything except 100 is reported as 1.
  return result == 100 ? 100 : 1;
}

void TForm5::AddClicked() {
  // Must be read before done(100), because ShowModale clears the tree afterwards. With nothing
  // marked the user is told so and the dialog stays open.
  chosen_ = tree_->MarkedFolders();
  if (chosen_.empty()) {
    const QString text = QStringLiteral("You should select at least one folder for indexing.");
    if (inform) {
      inform(text);
    } else {
      QMessageBox::information(this, windowTitle(), text);
    }
    return;
  }
  done(100);
}

}  // namespace ui
