#pragma once
// The actions of a found item (open, go to folder, mail, open link, copy
// path): which ones an item kind offers, and the programs they start. Every
// action goes through one small launcher, which starts programs with an
// argument vector (never a shell line); tests hand in a launcher that only
// records what it was asked.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/stored_mail.h"
#include "search/result_docs.h"

namespace ui {

// Action numbers.
inline constexpr int kActOpenFile = 1;
inline constexpr int kActMailOpen = 2;
inline constexpr int kActGoFolder = 3;
inline constexpr int kActMailReply = 4;
inline constexpr int kActMailForward = 5;
inline constexpr int kActSendByMail = 6;
inline constexpr int kActUrlOpen = 7;
inline constexpr int kActGoSite = 8;
inline constexpr int kActAttachOpen = 9;
inline constexpr int kActContactOpen = 10;
inline constexpr int kActContactMail = 11;
inline constexpr int kActCopyPath = 12;  // the grid's context menu only

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` with `args`, detached; false when it could not start.
  virtual bool Start(const QString& program, const QStringList& args) = 0;
  // Asks the file manager over D-Bus to show the items (file URIs); false
  // when no file manager answered.
  virtual bool ShowItems(const QStringList& uris) = 0;
  virtual void CopyText(const QString& text) = 0;
  // Starts `program` with arguments as the system spells them (a file name
  // that is not UTF-8 reaches the program unchanged). By default through Start.
  virtual bool StartBytes(const std::string& program, const std::vector<std::string>& args);
  // Puts a file's path on the clipboard: as text (bytes that are not UTF-8
  // as U+FFFD) and, where the system takes it, as a file URI with the exact
  // bytes. By default the text alone, through CopyText.
  virtual void CopyPath(const std::string& path);
};

// The launcher of the running program.
class SystemLauncher : public Launcher {
 public:
  bool Start(const QString& program, const QStringList& args) override;
  bool ShowItems(const QStringList& uris) override;
  void CopyText(const QString& text) override;
  bool StartBytes(const std::string& program, const std::vector<std::string>& args) override;
  void CopyPath(const std::string& path) override;
};

// The file URI of a path, every byte a path cannot hold as it is %XX-encoded
// (so a name that is not UTF-8 keeps its bytes).
[[nodiscard]] QString FileUriOf(std::string_view path);

// The buttons of an item kind in layout order (the attachment button only for
// an attachment), and the action of a double click (0: none).
[[nodiscard]] std::vector<int> ActionsOfKind(int kind, bool attachment);
[[nodiscard]] int DefaultAction(int kind);
// Object name, built-in caption (UTF-8) and English caption of an action's button.
struct ActionButtonText {
  const char* object_name;
  const char* caption;
  const char* english;
};
[[nodiscard]] ActionButtonText ActionText(int action);

// The item an action works on: its document view (record and, for mail, the
// body) and display cells by column id.
struct ActionItem {
  search::TDocView view;
  search::CellRecStrArr cells;
};

class ItemActions {
 public:
  ItemActions(Launcher* launcher, std::string temp_dir, search::ArchiveExtensionTest is_archive)
      : launcher_(launcher), temp_dir_(std::move(temp_dir)), is_archive_(std::move(is_archive)) {}
  // Runs action `action` on `item`; false when it had nothing to do or its
  // program could not start. Failures show nothing (the caller may log).
  bool Run(int action, const ActionItem& item) const;
  // Runs the action on a worker of `pool` when one is set (reading a mail
  // store, saving an attachment or asking the file manager may take
  // seconds); `done` then runs on the worker with Run's result. Copying to
  // the clipboard stays on the calling thread. Without a pool: Run.
  bool Start(int action, const ActionItem& item, std::function<void(bool)> done = {}) const;
  void set_pool(std::function<void(std::function<void()>)> pool) { pool_ = std::move(pool); }
  // The file path of an item as shown ("" when it has none).
  [[nodiscard]] QString FilePath(const ActionItem& item) const;
  // The file path of an item as the system spells it ("" when it has none).
  [[nodiscard]] std::string FilePathBytes(const ActionItem& item) const;
  // The mail stores, for opening the real message of a mail item and its
  // attachments; without them a message is rebuilt from the item's cells
  // and attachments cannot be opened.
  void set_stored_mail(std::shared_ptr<const collection::StoredMail> stored) {
    stored_mail_ = std::move(stored);
  }

 private:
  bool OpenWith(const QString& target) const;
  bool OpenPath(const std::string& path) const;
  bool Mail(const QStringList& args) const;
  Launcher* launcher_;
  std::string temp_dir_;
  search::ArchiveExtensionTest is_archive_;
  std::shared_ptr<const collection::StoredMail> stored_mail_;
  std::function<void(std::function<void()>)> pool_;
};

// A vCard 3.0 of a contact item from its cells (name, e-mail, company and
// phones), values escaped as vCard text requires.
[[nodiscard]] std::string ContactVCard(const ActionItem& item);

// The host of an address ("http://" + host is the site's home page): after
// "://" when present, up to the next "/".
[[nodiscard]] QString SiteHomepage(const QString& address);
// The quoted text of a reply or a forward of a mail item.
[[nodiscard]] QString QuotedMailBody(const ActionItem& item);

}  // namespace ui
