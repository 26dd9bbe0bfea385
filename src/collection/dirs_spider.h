#pragma once
// TINDXDirsSpider: walks folder trees and yields one file at a time, with the
// folder terms and the permitted users of the folder that holds it. Members of
// archives are yielded through the archive member reader.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/arch_spider.h"
#include "collection/sec_dirs.h"
#include "collection/spider_file.h"
#include "collection/spider_thread.h"
#include "foundation/indx_conf.h"
#include "platform/dir_stream.h"

namespace collection {

class TINDXDirsSpider {
 public:
  enum Mode : int {
    kModeFolders = 0,    // the indexed folders, files by enabled extension
    kModeFavorites = 3,  // the favorites folder, ".url" files
  };

  // Reads an item's text: (thread, group, item, text out, stream or null, file
  // name, format id); true when the item may be indexed.
  using ReadCallback = std::function<bool(SpiderThread*, int, TSpiderFile*, std::string*,
                                          const std::string*, std::string_view, int)>;

  // Folders nested deeper than this below a root are not entered: every path
  // there is longer than an index entry can hold.
  static constexpr size_t kMaxDepth = 128;

  explicit TINDXDirsSpider(const foundation::TINDXCONF* conf,
                           ArchSpiderFactory arch_factory = DefaultArchSpiderFactory());
  ~TINDXDirsSpider();
  TINDXDirsSpider(const TINDXDirsSpider&) = delete;
  TINDXDirsSpider& operator=(const TINDXDirsSpider&) = delete;

  // Starts a walk over `roots` (null: the configured folders) and yields the
  // first item. A root that is an archive file walks the members of that
  // archive. `rights` (may be null) must stay unchanged during the walk.
  [[nodiscard]] bool Dirs_Start(SpiderThread* thread, const std::vector<std::string>* roots,
                                int mode, TSpiderFile* item, const TSecDirs* rights,
                                ReadCallback read);
  // The next item; false when the walk is finished or the thread must stop.
  [[nodiscard]] bool Dirs_Next(TSpiderFile* item);
  // Reads the current item's text through the read callback into Body and
  // sets BodyRead.
  bool Dirs_Read(TSpiderFile* item);
  // Closes every open folder and the archive.
  void Dirs_Close();

  // Remembers in `list` what each archive holds. An archive unchanged since
  // it was listed there, none of whose members `changed` says must be read,
  // yields its members from the list without being opened; a member read
  // after all opens it then.
  void set_member_list(ArchiveMemberList* list, std::function<bool(const TSpiderFile&)> changed) {
    member_list_ = list;
    member_changed_ = std::move(changed);
  }
  // Archives opened by their reader, and archives whose members came from
  // the member list, since the walker was made.
  [[nodiscard]] uint64_t archives_opened() const { return archives_opened_; }
  [[nodiscard]] uint64_t archives_from_list() const { return archives_from_list_; }

  // Terms of the folder that holds the current item, root first.
  [[nodiscard]] std::span<const int32_t> folder_terms() const { return folder_terms_; }
  // Users permitted for the current folder; empty: only unrestricted users.
  [[nodiscard]] std::span<const int32_t> user_list() const;
  [[nodiscard]] const std::string& current_folder() const { return current_folder_; }
  [[nodiscard]] bool in_archive() const { return arch_ != nullptr || from_list_; }
  // Told of the files passed over for a lasting reason (archives too big to
  // open) and, with an empty reason, of an archive opened (it leaves the list).
  void set_on_not_indexed(std::function<void(std::string_view, std::string_view)> on) {
    on_not_indexed_ = std::move(on);
  }

 private:
  struct Frame {
    platform::DirStream dir;
    bool ancestor = false;
    const std::vector<int32_t>* users = nullptr;
  };

  void Log(std::string_view message) const;
  [[nodiscard]] bool MustStop() const;
  void ShowStatus(std::string_view path) const;
  // Opens a root as the walk's only open folder; false when it is skipped.
  bool OpenRoot(const std::string& root);
  bool ScanTree(TSpiderFile* item);
  void EnterFolder(const platform::DirStreamEntry& entry);
  bool PushFrame();
  void PopFrame();
  void ResolveRights(bool fresh_root);
  bool StartArchive(const std::string& path, uint64_t size, int64_t mtime_ns, TSpiderFile* item);
  bool StartListed(const std::string& path, int64_t mtime_ns, std::vector<ListedMember> listed,
                   TSpiderFile* item);
  void FillListed(const ListedMember& member, TSpiderFile* item) const;
  // Opens the archive whose members come from the list, for a member that
  // must be read after all.
  bool OpenListedArchive();
  bool NextMember(TSpiderFile* item);
  bool FillMember(TSpiderFile* item);
  void CloseArchive();

  const foundation::TINDXCONF* conf_;
  foundation::TIndxLog* log_;
  ArchSpiderFactory arch_factory_;

  SpiderThread* thread_ = nullptr;
  int mode_ = kModeFolders;
  const TSecDirs* rights_ = nullptr;
  ReadCallback read_;
  bool stopped_ = false;

  std::vector<std::string> roots_;
  size_t next_root_ = 0;
  std::string current_folder_;
  platform::DirStream current_;
  std::vector<Frame> stack_;
  std::vector<int32_t> folder_terms_;
  bool ancestor_ = false;
  const std::vector<int32_t>* users_ = nullptr;

  std::unique_ptr<TMyArchSpider> arch_;
  size_t arch_base_levels_ = 0;  // terms of the folder holding the archive
  bool started_on_archive_ = false;
  std::function<void(std::string_view, std::string_view)> on_not_indexed_;
  bool archive_unreadable_ = false;  // the last archive started could not be opened
  std::string member_data_;

  ArchiveMemberList* member_list_ = nullptr;
  std::function<bool(const TSpiderFile&)> member_changed_;
  bool full_walk_ = false;  // every configured folder, from the start
  // The archive whose members are yielded from the list.
  bool from_list_ = false;
  std::string listed_archive_;
  double listed_date_ = 0;
  std::vector<ListedMember> listed_;
  size_t listed_next_ = 0;
  bool listed_open_failed_ = false;
  uint64_t archives_opened_ = 0;
  uint64_t archives_from_list_ = 0;

  platform::DirStreamEntry entry_;
};

}  // namespace collection
