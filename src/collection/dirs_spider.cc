/*
 * Walks folder trees and the archives met in them, handing out one item at a time. Dirs_Start sets
 * up the roots and gives the first item, Dirs_Next gives each further one, and Dirs_Read fetches
 * the text of the item just given; for an archive member this must happen before the next
 * Dirs_Next. While an archive is open, Dirs_Next takes members from it, and only then returns to
 * ScanTree. The current folder's path, terms and rights change together with the stack of open
 * parent folders.
 */
#include "collection/dirs_spider.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "collection/reader_common.h"
#include "collection/skipped_items.h"
#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/files.h"

namespace collection {
namespace {

constexpr size_t kStackStep = 8;

// The folder of a path with its trailing "/".
std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

bool IsUrlFile(std::string_view name) { return foundation::ExtractFileExtLower(name) == ".url"; }

}  // namespace

TINDXDirsSpider::TINDXDirsSpider(const foundation::TINDXCONF* conf, ArchSpiderFactory arch_factory)
    : conf_(conf), log_(conf->log()), arch_factory_(std::move(arch_factory)) {}

TINDXDirsSpider::~TINDXDirsSpider() { Dirs_Close(); }

void TINDXDirsSpider::Log(std::string_view message) const { foundation::LogWrite(log_, message); }

// Every step of the walk waits while the user works (the thread knows when
// not to), then tells whether the walk must end.
bool TINDXDirsSpider::MustStop() const {
  return thread_ != nullptr && thread_->PauseAndCheckStop();
}

void TINDXDirsSpider::ShowStatus(std::string_view path) const {
  if (thread_ != nullptr) thread_->ShowStatusPath(path);
}

// The span points into the rights table given to Dirs_Start, so that table must stay in place and
// unchanged during the walk. It is empty when no users were found for the current folder.
std::span<const int32_t> TINDXDirsSpider::user_list() const {
  if (users_ == nullptr) return {};
  return *users_;
}

// Leaves no open folder and no roots, so a Dirs_Next after it just returns false. Dirs_Start calls
// it first to drop an earlier walk.
void TINDXDirsSpider::Dirs_Close() {
  CloseArchive();
  started_on_archive_ = false;
  current_.Close();
  stack_.clear();
  roots_.clear();
  next_root_ = 0;
  ancestor_ = false;
  users_ = nullptr;
  full_walk_ = false;
  ReleaseBuffer(&member_data_);
}

// The first item is already found here, so the caller handles it before calling Dirs_Next. False
// means there is none: nothing to walk, a stop or an exception.
bool TINDXDirsSpider::Dirs_Start(SpiderThread* thread, const std::vector<std::string>* roots,
                                 int mode, TSpiderFile* item, const TSecDirs* rights,
                                 ReadCallback read) {
  try {
    Dirs_Close();
    thread_ = thread;
    mode_ = mode;
    rights_ = rights;
    read_ = std::move(read);
    stopped_ = false;
    if (mode_ == kModeFavorites) {
      if (conf_->favorites_dir().empty()) return false;
      roots_.push_back(conf_->favorites_dir());
    } else {
      // A listed folder inside another one is walked once, as part of it.
      roots_ = roots != nullptr
                   ? *roots
                   : foundation::OuterFolders(conf_->file_dirs(), [this](std::string_view dir) {
                       return conf_->IsExcluded(dir, 2);
                     });
      if (roots_.empty()) return false;
      // Only a walk over the configured folders counts as full. A walk over given roots meets just
      // some of the archives and cannot tell which ones are gone.
      full_walk_ = roots == nullptr && member_list_ != nullptr;
      if (full_walk_) member_list_->BeginFullWalk();
    }

    // A root that is a file: the real-time path reports a new archive this way.
    std::string first = roots_.front();
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    const platform::FileInfo info = platform::GetFileInfo(first);
    if (info.exists && !info.is_dir) {
      next_root_ = roots_.size();
      if (info.size == 0 || info.size > kMaxArchiveBytes || !conf_->HasIndexedExts()) return false;
      current_folder_ = std::string(FolderOf(first));
      folder_terms_.clear();
      // StartArchive takes the depth of folder_terms_ as its base, so the terms of the folder
      // holding the archive must be in place first.
      ExtendFolderTerms(current_folder_, &folder_terms_);
      ResolveRights(true);
      if (!StartArchive(first, info.size, info.mtime_ns, item)) return false;
      started_on_archive_ = true;
      return true;
    }

    next_root_ = 1;
    if (!OpenRoot(roots_.front()) && mode_ == kModeFavorites) return false;
    // A first root that cannot be walked does not end the walk: the others
    // still can be.
    return Dirs_Next(item);
  } catch (const std::exception& e) {
    Log(std::string("Exception TINDXDirsSpider.Dirs_Start ") + e.what());
    Dirs_Close();
    return false;
  }
}

// The old root is closed before the checks, so a refused root leaves current_ closed and Dirs_Next
// goes on to the next one. Path, terms and rights change only once the folder is open.
bool TINDXDirsSpider::OpenRoot(const std::string& root) {
  current_.Close();
  stack_.clear();
  const std::string folder = foundation::IncludeTrailingSlash(root);
  if (folder.empty()) return false;
  if (folder.starts_with("//")) {
    Log("[DIRS] Network folder skipped: " + folder);
    return false;
  }
  if (!platform::IsOnFixedDrive(folder)) {
    Log("[DIRS] Folder not on a fixed drive skipped: " + folder);
    return false;
  }
  if (conf_->IsExcluded(folder, 2)) {
    Log("[DIRS] Prohibited folder skipped: " + folder);
    return false;
  }
  if (!current_.Open(folder)) {
    Log("[DIRS] Cannot open folder " + folder + ": " + platform::ErrorText(current_.error()));
    return false;
  }
  current_folder_ = folder;
  folder_terms_.clear();
  ExtendFolderTerms(current_folder_, &folder_terms_);
  ResolveRights(true);
  return true;
}

bool TINDXDirsSpider::Dirs_Next(TSpiderFile* item) {
  try {
    // An open archive is used up before the tree is scanned further; current_ still stands just
    // behind the archive's entry.
    if (arch_ != nullptr || from_list_) {
      if (MustStop()) {
        Dirs_Close();
        return false;
      }
      if (NextMember(item)) return true;
      CloseArchive();
      if (started_on_archive_) {
        Dirs_Close();
        return false;
      }
    }
    for (;;) {
      // ScanTree returns false both at the end of a root and on a stop; stopped_ tells the two
      // apart.
      if (current_.is_open() && ScanTree(item)) return true;
      if (stopped_ || MustStop()) {
        stopped_ = true;
        Dirs_Close();
        return false;
      }
      if (mode_ == kModeFavorites || next_root_ >= roots_.size()) {
        // Archives the whole walk did not meet are gone.
        if (full_walk_) member_list_->EndFullWalk();
        // Comes after the test above because it clears full_walk_. On a stop or an exception
        // EndFullWalk is not called, as archives not yet reached would count as gone.
        Dirs_Close();
        return false;
      }
      (void)OpenRoot(roots_[next_root_++]);
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TINDXDirsSpider.Dirs_Next ") + e.what() +
        " folder=" + current_folder_);
    Dirs_Close();
    return false;
  }
}

bool TINDXDirsSpider::ScanTree(TSpiderFile* item) {
  for (;;) {
    if (MustStop()) {
      stopped_ = true;
      return false;
    }
    if (!current_.Next(&entry_)) {
      if (current_.error() != 0)
        Log("[DIRS] Cannot read folder " + current_folder_ + ": " +
            platform::ErrorText(current_.error()));
      current_.Close();
      if (stack_.empty()) return false;  // this root is finished
      PopFrame();
      continue;
    }
    platform::EntryType type = entry_.type;
    platform::EntryStat stat;
    bool have_stat = false;
    // A folder stream may give no type with an entry, so it is asked for here without following
    // links. For a link have_stat stays false, and the entry is looked at again below, this time
    // through to its target.
    if (type == platform::EntryType::kUnknown) {
      if (!current_.StatEntry(entry_.name, false, &stat)) continue;
      type = stat.type;
      have_stat = type != platform::EntryType::kSymlink;
    }
    if (type == platform::EntryType::kDir) {
      EnterFolder(entry_);
      // EnterFolder sets stopped_ only when PushFrame ran out of memory; a folder it merely skips
      // leaves the scan where it was.
      if (stopped_) return false;
      continue;
    }
    if (type != platform::EntryType::kFile && type != platform::EntryType::kSymlink) continue;

    // The extension decides before the file is looked at, so files that are
    // not indexed cost no system call.
    int format_id = 0;
    int group = 0;
    if (mode_ == kModeFavorites) {
      if (!IsUrlFile(entry_.name)) continue;
      group = foundation::kGroupFavorites;
      format_id = foundation::kFormatFavorites;
    } else if (!conf_->GetFileFormat(entry_.name, false, &format_id, &group)) {
      ShowStatus(current_folder_ + entry_.name);
      continue;
    }

    // A link is indexed under its own path with what it points to; a link to
    // a folder is never followed.
    if (!have_stat && !current_.StatEntry(entry_.name, true, &stat)) continue;
    if (stat.type == platform::EntryType::kDir) {
      Log("[DIRS] Link to a folder not followed: " + current_folder_ + entry_.name);
      continue;
    }
    if (stat.type != platform::EntryType::kFile) continue;

    if (group == foundation::kGroupArchives && format_id == foundation::kFormatArchive) {
      if (arch_ != nullptr || from_list_ || !conf_->HasIndexedExts()) continue;
      if (stat.size > kMaxArchiveBytes) {
        if (on_not_indexed_) {
          on_not_indexed_(current_folder_ + entry_.name,
                          "too big to open as an archive (" + std::to_string(stat.size >> 20) +
                              " MB, at most " + std::to_string(kMaxArchiveBytes / 1000000) +
                              " MB are opened)");
        }
        continue;
      }
      // On success item holds the first member, and the scan resumes behind the archive once
      // Dirs_Next has used up the others. On failure the code below separates a stop, an archive
      // that gave nothing to index, and one that could not be read.
      if (StartArchive(current_folder_ + entry_.name, stat.size, stat.mtime_ns, item)) {
        // Its members are indexed; the archive itself has no record of its own.
        if (on_not_indexed_) on_not_indexed_(current_folder_ + entry_.name, {});
        return true;
      }
      if (MustStop()) {
        stopped_ = true;
        return false;
      }
      // An archive no reader can open is indexed by its name.
      if (!archive_unreadable_) continue;
      Log("[DIRS] Archive indexed by name only: " + current_folder_ + entry_.name);
      item->Clear();
      item->NotIndexedReason = kReasonArchiveNotRead;
      item->NameOnly = 1;
    } else {
      item->Clear();
    }

    item->Source = this;
    item->FileName.assign(current_folder_).append(entry_.name);
    item->Size = static_cast<int32_t>(static_cast<uint32_t>(stat.size));
    item->Date = platform::UnixNanosToLocalDateTime(stat.mtime_ns);
    item->Group = static_cast<uint8_t>(group);
    item->FormatId = static_cast<uint8_t>(format_id);
    return true;
  }
}

// Makes the subfolder the current one, or leaves the position unchanged when it is skipped. The
// child is opened before PushFrame, because OpenChild needs current_, which PushFrame moves onto
// the stack.
void TINDXDirsSpider::EnterFolder(const platform::DirStreamEntry& entry) {
  // Dot-folders hold tool caches, version-control data and application state.
  if (entry.name.starts_with('.')) return;
  std::string path = current_folder_ + entry.name + "/";
  if (conf_->IsExcluded(path, 2)) return;
  // The stack holds only the parents, so size + 1 is the depth of the folder now open. With a
  // limit of 3, a root, its child and its grandchild would be walked and nothing below them.
  if (stack_.size() + 1 >= kMaxDepth) {
    Log("[DIRS] Folder nested too deep, skipped: " + path);
    return;
  }
  platform::DirStream child;
  if (!child.OpenChild(current_, entry.name)) {
    Log("[DIRS] Cannot open folder " + path + ": " + platform::ErrorText(child.error()));
    return;
  }
  if (!PushFrame()) return;
  current_ = std::move(child);
  current_folder_ = std::move(path);
  ExtendFolderTerms(current_folder_, &folder_terms_);
  ResolveRights(false);
}

bool TINDXDirsSpider::PushFrame() {
  try {
    // Room is made before the Frame takes current_ away, so running out of memory here leaves the
    // open folder intact.
    if (stack_.size() == stack_.capacity()) stack_.reserve(stack_.capacity() + kStackStep);
    stack_.push_back(Frame{std::move(current_), ancestor_, users_});
    return true;
  } catch (const std::bad_alloc&) {
    Log("Exception TINDXDirsSpider.SearchPosIn");
    stopped_ = true;
    return false;
  }
}

void TINDXDirsSpider::PopFrame() {
  Frame& frame = stack_.back();
  current_ = std::move(frame.dir);
  ancestor_ = frame.ancestor;
  users_ = frame.users;
  stack_.pop_back();
  // Drops the trailing slash, then everything behind the slash before it: "/home/docs/a/" becomes
  // "/home/docs/a" and then "/home/docs/".
  current_folder_.pop_back();
  current_folder_.resize(current_folder_.find_last_of('/') + 1);
  if (!folder_terms_.empty()) folder_terms_.pop_back();
}

// Sets users_ for the folder just entered. ancestor_ tells whether folders below still need a
// lookup: once a folder has no entry, or one without that mark, its whole subtree keeps the
// inherited users_ without further lookups. An entry without users also keeps the inherited ones.
// PopFrame restores both values on the way up.
void TINDXDirsSpider::ResolveRights(bool fresh_root) {
  if (fresh_root) {
    users_ = nullptr;
    ancestor_ = false;
  }
  if (rights_ == nullptr || rights_->empty() || mode_ == kModeFavorites || folder_terms_.empty())
    return;
  if (!fresh_root && !ancestor_) return;  // keeps what it inherited
  bool own_users = false;
  if (const TSecDirs::Entry* entry = rights_->Find(folder_terms_.back())) {
    ancestor_ = entry->ancestor;
    if (!entry->users.empty()) {
      users_ = &entry->users;
      own_users = true;
    }
  } else {
    ancestor_ = false;
  }
  if (fresh_root && !own_users) {
    // A root inside a permitted folder takes the users of the nearest
    // permitted ancestor.
    for (size_t level = folder_terms_.size() - 1; level-- > 0;) {
      // The search starts at the parent: with 4 terms, levels 2, 1 and 0 are tried in that order,
      // and the first one with users wins.
      const TSecDirs::Entry* entry = rights_->Find(folder_terms_[level]);
      if (entry != nullptr && !entry->users.empty()) {
        users_ = &entry->users;
        break;
      }
    }
  }
}

// Puts the first member to be indexed into item, from the remembered list if that is enough,
// otherwise from the reader. On false no archive is left open, and archive_unreadable_ is true
// only if the reader reported it.
bool TINDXDirsSpider::StartArchive(const std::string& path, uint64_t size, int64_t mtime_ns,
                                   TSpiderFile* item) {
  archive_unreadable_ = false;
  arch_base_levels_ = folder_terms_.size();
  // Kept with the list beside size and time, so that a list made for other indexed extensions can
  // be told from a current one.
  const uint32_t exts_key = member_list_ != nullptr ? ExtensionsKey(conf_->indexed_exts()) : 0;
  if (member_list_ != nullptr && member_changed_) {
    std::vector<ListedMember> listed;
    if (member_list_->Find(path, size, mtime_ns, exts_key, &listed)) {
      // An empty list is an answer in itself, unlike a failed Find, which sends the archive to the
      // reader.
      if (listed.empty()) return false;  // nothing in it to index
      if (StartListed(path, mtime_ns, std::move(listed), item)) return true;
      if (MustStop()) return false;
    }
  }
  std::unique_ptr<TMyArchSpider> arch = arch_factory_ ? arch_factory_(log_) : nullptr;
  if (arch == nullptr) return false;
  ++archives_opened_;
  if (thread_ != nullptr) arch->set_stop([thread = thread_] { return thread->MustStop(); });
  item->Clear();
  const bool started = arch->Start(path, conf_->indexed_exts(), item);
  if (member_list_ != nullptr) {
    // Done before started is tested, so that an archive which gave no member can be remembered
    // too, while one without a usable listing is forgotten.
    std::vector<ListedMember> listing;
    if (arch->Listing(&listing))
      member_list_->Remember(path, size, mtime_ns, exts_key, std::move(listing));
    else
      member_list_->Forget(path);
  }
  if (!started) {
    archive_unreadable_ = arch->unreadable();
    arch->Close();
    return false;
  }
  arch_ = std::move(arch);
  // Start has already delivered a first member, so that one is tested before NextMember moves on;
  // otherwise it would be lost.
  if (FillMember(item)) return true;
  if (NextMember(item)) return true;
  CloseArchive();
  return false;
}

bool TINDXDirsSpider::StartListed(const std::string& path, int64_t mtime_ns,
                                  std::vector<ListedMember> listed, TSpiderFile* item) {
  listed_archive_ = path;
  listed_date_ = platform::UnixNanosToLocalDateTime(mtime_ns);
  // All or nothing: a member that must be read sends the archive to its
  // reader, which also lists what the archive holds now.
  for (const ListedMember& m : listed) {
    if (MustStop()) return false;
    item->Clear();
    FillListed(m, item);
    if (!FillMember(item)) continue;
    if (member_changed_(*item)) {
      // FillMember has extended the terms for the tested member. They are cut back here because
      // from_list_ is not set yet, so CloseArchive would do nothing.
      folder_terms_.resize(arch_base_levels_);
      item->Clear();
      return false;
    }
  }
  listed_ = std::move(listed);
  listed_next_ = 0;
  listed_open_failed_ = false;
  from_list_ = true;
  ++archives_from_list_;
  if (NextMember(item)) return true;
  CloseArchive();
  return false;
}

void TINDXDirsSpider::FillListed(const ListedMember& member, TSpiderFile* item) const {
  item->FileName.assign(listed_archive_).append("/").append(member.name);
  item->Size = static_cast<int32_t>(static_cast<uint32_t>(member.size));
  item->Date = listed_date_;
}

bool TINDXDirsSpider::OpenListedArchive() {
  if (arch_ != nullptr) return true;
  if (listed_open_failed_) return false;
  // Set in advance and cleared only on success, so an early return or an exception counts as a
  // failure and the archive is not tried again for each further member.
  listed_open_failed_ = true;
  std::unique_ptr<TMyArchSpider> arch = arch_factory_ ? arch_factory_(log_) : nullptr;
  if (arch == nullptr) return false;
  ++archives_opened_;
  if (thread_ != nullptr) arch->set_stop([thread = thread_] { return thread->MustStop(); });
  // Start writes a first member into the item it is given, which must not be the one the caller is
  // reading.
  TSpiderFile scratch;
  const bool started = arch->Start(listed_archive_, conf_->indexed_exts(), &scratch);
  // What the archive holds now is listed when it is next met.
  if (member_list_ != nullptr) member_list_->Forget(listed_archive_);
  if (!started) {
    arch->Close();
    return false;
  }
  arch_ = std::move(arch);
  listed_open_failed_ = false;
  return true;
}

bool TINDXDirsSpider::NextMember(TSpiderFile* item) {
  for (;;) {
    if (MustStop()) return false;
    item->Clear();
    // The list decides the order even after OpenListedArchive has set arch_, so reading a member
    // does not disturb the walk through the list.
    if (from_list_) {
      if (listed_next_ >= listed_.size()) return false;
      FillListed(listed_[listed_next_++], item);
    } else if (!arch_->GoNext(item)) {
      return false;
    }
    if (FillMember(item)) return true;
  }
}

bool TINDXDirsSpider::FillMember(TSpiderFile* item) {
  int format_id = 0;
  int group = 0;
  if (!conf_->GetFileFormat(item->FileName, false, &format_id, &group)) return false;
  item->Source = this;
  item->Group = static_cast<uint8_t>(group);
  item->FormatId = static_cast<uint8_t>(format_id);
  item->InArchive = 1;
  item->ReadFromArchive = 1;
  item->BodyRead = 0;
  // The archive counts as one more folder level below the folder holding it.
  folder_terms_.resize(arch_base_levels_);
  // The cut above removed the previous member's levels: when "a.zip/y/2.txt" follows
  // "a.zip/x/1.txt", the term for x must not remain under y.
  ExtendFolderTerms(FolderOf(item->FileName), &folder_terms_);
  return true;
}

void TINDXDirsSpider::CloseArchive() {
  // With no archive open, arch_base_levels_ may be left from an earlier one, and the resize below
  // would then spoil the terms of the current folder.
  if (arch_ == nullptr && !from_list_) return;
  if (arch_ != nullptr) arch_->Close();
  arch_.reset();
  from_list_ = false;
  listed_.clear();
  listed_next_ = 0;
  folder_terms_.resize(arch_base_levels_);
}

bool TINDXDirsSpider::Dirs_Read(TSpiderFile* item) {
  item->BodyRead = 0;
  try {
    if (!read_) return false;
    bool read = false;
    if ((arch_ != nullptr || from_list_) && item->InArchive != 0) {
      if (item->Group == foundation::kGroupDocuments || item->Group == foundation::kGroupMusic) {
        // Outside list mode the reader already stands on this member. In list mode the archive is
        // opened only at the first read, and the reader has to seek the member by name.
        if (from_list_ && (!OpenListedArchive() || !arch_->SeekMember(item->FileName))) {
          // The archive no longer holds what the list said: the next update
          // lists it again.
          Log("[DIRS] Archive member not found, read at the next update: " + item->FileName);
          item->BodyRead = 0;
          return false;
        }
        // A member without data (empty, too large to unpack, or damaged) is
        // indexed by its name, without text.
        if (!arch_->Read(&member_data_)) {
          item->Body.clear();
          item->BodyRead = 1;
          return true;
        }
      } else {
        member_data_.clear();  // indexed by name
      }
      read = read_(thread_, item->Group, item, &item->Body, &member_data_, item->FileName,
                   item->FormatId);
      ReleaseBuffer(&member_data_);
    } else {
      // A null buffer tells the callback that no unpacked data comes with the item, unlike the
      // empty buffer passed for a member indexed by name.
      read =
          read_(thread_, item->Group, item, &item->Body, nullptr, item->FileName, item->FormatId);
    }
    item->BodyRead = read ? 1 : 0;
    return read;
  } catch (const std::exception& e) {
    Log(std::string("Exception TINDXDirsSpider.Dirs_Read ") + e.what() +
        " filename=" + item->FileName);
    item->BodyRead = 0;
    return false;
  }
}

}  // namespace collection
