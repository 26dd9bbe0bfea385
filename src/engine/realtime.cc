// Real-time indexing: changes reported by the folder monitors and the mail
// plug-in become entries of the flash list; a short pass on the indexer thread
// feeds them through the normal insertion and deletion. Changes accumulate in
// memory and reach the files at a flush, at the next run, or through the save
// of last changes when the program quits (the fast-save files).

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "collection/sec_dirs.h"
#include "collection/skipped_items.h"
#include "engine/indx.h"
#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace engine {
namespace {

using collection::TFlash_Rec;
using collection::TSpiderFile;

// A burst of reports (an editor saving, a copy of many files) is collected
// before a pass starts: the pass waits until no report came for this long...
constexpr auto kQuietPeriod = std::chrono::milliseconds(100);
// ...but never longer than this.
constexpr auto kMaxSettle = std::chrono::milliseconds(1000);

bool IsArchiveFormat(int group, int format) {
  return group == foundation::kGroupArchives && format == foundation::kFormatArchive;
}

// Whether a mail document's record (name: title, 01 hex, item id, cut to
// its field) is the one of `item_id`. The document table knows keys by their
// checksum only, so the attachment keys tried for a deleted message are
// confirmed by the record before the document goes.
bool MailRecordNames(const TDocRecord& record, std::string_view item_id) {
  if (record.kind != foundation::kGroupMail) return false;
  const size_t separator = record.name.rfind('\x01');
  if (separator == std::string::npos || separator == 0) return false;
  const std::string_view stored = std::string_view(record.name).substr(separator + 1);
  if (stored.size() > item_id.size() || item_id.compare(0, stored.size(), stored) != 0)
    return false;
  return stored.size() == item_id.size() || record.name.size() >= kDocNameMax;
}

}  // namespace

// ---------------------------------------------------------------- call-back

void TINDX::AddFlash(TFlash_Rec rec, std::string_view log_line) {
  Log(std::string(log_line) + rec.path);
  {
    std::lock_guard<std::mutex> guard(flash_list_.lock);
    // A file or folder below a folder whose rescan has not started yet (a
    // folder just made or moved in, an archive being unpacked, a lost queue)
    // is found by that rescan: a burst of thousands of new files becomes one
    // walk behind the single changes, not thousands of entries before them.
    if (rec.group != foundation::kGroupMail &&
        flash_list_.CoveredByRescanLocked(rec.action, rec.path)) {
      return;
    }
    // In the journal first: a change is never only in memory.
    rec.seq = ++flash_seq_;
    journal_.Append(rec);
    flash_list_.PushLocked(std::move(rec));
  }
  flash_generation_.fetch_add(1);
}

void TINDX::Flash_Indx_Call_Back_Proc(const std::string& folder, const std::vector<int32_t>& terms,
                                      int change, std::string_view new_name,
                                      std::string_view name) {
  try {
    if (name.empty() && change != changes::kMonitorRescan) return;
    const std::string path = folder + std::string(name);
    switch (change) {
      case changes::kMonitorRemoved:
        Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc REMOVED=" + std::string(name));
        break;
      case changes::kMonitorAdded:
        Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc ADDED=" + std::string(name));
        break;
      case changes::kMonitorModified:
        Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc MOD=" + std::string(name));
        break;
      case changes::kMonitorRenamed:
        Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc RENAMED=" + std::string(name) + ", " +
            std::string(new_name));
        break;
      default:
        Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc RESCAN=" + std::string(name));
        break;
    }
    if (conf_->IsExcluded(path, 1)) {
      Log("[INDX_FLASH_CALL_BACK] Prohibit File Or Dir");
      return;
    }
    if (change == changes::kMonitorRescan) {
      // Notices were lost or the folder is new: what is gone goes, then a walk
      // finds what is new or changed.
      const std::string dir = platform::WithTrailingSlash(path);
      // A folder below the watched one is new (made, moved in, or made during
      // a lost queue): its rescan stands for the changes reported inside it
      // until it starts. The watched folder's own rescan does not, so that a
      // file saved meanwhile is not left to wait for a walk of everything.
      const uint8_t covers = name.empty() ? 0 : 1;
      TFlash_Rec prune{dir, 0, 0, collection::kFlashPruneFolder, terms, 0};
      TFlash_Rec walk{dir, 0, 0, collection::kFlashWalkFolder, terms, 0};
      walk.covers = covers;
      AddFlash(std::move(prune), "[INDX_FLASH_CALL_BACK] Add to flash_list Prune Action, ");
      AddFlash(std::move(walk), "[INDX_FLASH_CALL_BACK] Add to flash_list Folder Indx Action, ");
      Log("[INDX_FLASH_CALL_BACK] Try Start Index");
      (void)Flash_Indx_Run();
      return;
    }
    const platform::FileInfo info = platform::GetFileInfo(path);
    if ((change == changes::kMonitorAdded || change == changes::kMonitorModified) && info.exists &&
        info.is_dir) {
      return;
    }
    std::string target = path;  // what is indexed afterwards
    bool index_target = change != changes::kMonitorRemoved;
    if (change == changes::kMonitorRemoved || change == changes::kMonitorRenamed) {
      Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc = " + std::string(name) + ", " +
          std::string(new_name));
      int format = 0;
      int group = 0;
      bool folder_delete = false;
      if (change == changes::kMonitorRemoved) {
        folder_delete = conf_->GetFileFormat(path, false, &format, &group) &&
                        IsArchiveFormat(group, format);
      } else {
        target = folder + std::string(new_name);
        const platform::FileInfo moved = platform::GetFileInfo(target);
        int new_format = 0;
        int new_group = 0;
        folder_delete = (moved.exists && moved.is_dir) ||
                        (conf_->GetFileFormat(target, false, &new_format, &new_group) &&
                         IsArchiveFormat(new_group, new_format));
      }
      // A renamed file leaves its old name in any case: the old document goes
      // even when the new name is not indexed.
      if (!folder_delete && conf_->IsExcluded(path, 3)) {
        Log("[INDX_FLASH_CALL_BACK] Prohibit File");
        if (change == changes::kMonitorRemoved) return;
      } else {
        AddFlash({path, 0, 0,
                  folder_delete ? collection::kFlashDeleteFolder : collection::kFlashDeleteFile,
                  terms, 0},
                 "[INDX_FLASH_CALL_BACK] Add to flash_list Del Action, ");
        Log("[INDX_FLASH_CALL_BACK] Try Start Index");
        (void)Flash_Indx_Run();
      }
      if (change == changes::kMonitorRenamed) {
        if (conf_->IsExcluded(target, 1)) {
          Log("[INDX_FLASH_CALL_BACK] Prohibit File Or Dir");
          return;
        }
        const platform::FileInfo moved = platform::GetFileInfo(target);
        if ((moved.exists && moved.is_dir) || folder_delete) {
          Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc");
          AddFlash({moved.is_dir ? platform::WithTrailingSlash(target) : target, 0, 0,
                    collection::kFlashWalkFolder, terms, 0},
                   "[INDX_FLASH_CALL_BACK] Add to flash_list Folder Indx Action, ");
          Log("[INDX_FLASH_CALL_BACK] Try Start Index");
          (void)Flash_Indx_Run();
          return;
        }
      }
    }
    if (!index_target) return;
    Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc, " + std::string(name) + ", " +
        std::string(new_name));
    int format = 0;
    int group = 0;
    if (!conf_->GetFileFormat(target, false, &format, &group)) return;
    AddFlash({target, group, format,
              IsArchiveFormat(group, format) ? collection::kFlashWalkFolder
                                             : collection::kFlashIndexFile,
              terms, static_cast<uint8_t>(change == changes::kMonitorModified ? 1 : 0)},
             "[INDX_FLASH_CALL_BACK] Add to flash_list Indx Action, ");
    Log("[INDX_FLASH_CALL_BACK] Try Start Index");
    (void)Flash_Indx_Run();
  } catch (...) {
    Log("Exception Flash_Indx_Call_Back_Proc");
  }
}

void TINDX::Flash_Indx_Mail_Call_Back(std::string_view key) {
  try {
    if (key.empty()) return;
    Log("[INDX_FLASH_CALL_BACK] Flash_Indx_Call_Back_Proc MAIL");
    // "oe" asks for a rescan of the ".dbx" store; any other key names one
    // message of the local stores, deleted and then indexed as it is now.
    const bool store = key == "oe";
    if (!store) {
      AddFlash({std::string(key), foundation::kGroupMail, foundation::kFormatLocalMail,
                collection::kFlashDeleteFile, {}, 0},
               "[INDX_FLASH_CALL_BACK] Add to flash_list DEL Mail, ");
    }
    AddFlash({std::string(key), foundation::kGroupMail,
              store ? foundation::kFormatMailStore : foundation::kFormatLocalMail,
              collection::kFlashIndexFile, {}, 0},
             "[INDX_FLASH_CALL_BACK] Add to flash_list Mail, ");
    Log("[INDX_FLASH_CALL_BACK] Try Start Index");
    (void)Flash_Indx_Run();
  } catch (...) {
    Log("Exception Flash_Indx_Call_Back_Proc");
  }
}

size_t TINDX::pending_changes() const {
  return const_cast<collection::TFlashList&>(flash_list_).Pending(collection::FlashClockMs());
}

size_t TINDX::unfinished_changes() const {
  return const_cast<collection::TFlashList&>(flash_list_).Unfinished();
}

std::vector<std::pair<std::string, std::string>> TINDX::NotIndexed() const {
  std::lock_guard<std::mutex> guard(not_indexed_mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(not_indexed_.size());
  for (const auto& [path, entry] : not_indexed_) out.emplace_back(path, entry.reason);
  return out;
}

void TINDX::NoteNotIndexed(std::string_view path, std::string_view reason, bool name_only) {
  // Bounded: a tree of unreadable files does not fill memory.
  constexpr size_t kMaxNotIndexed = 100000;
  const int64_t now = platform::NowUnixNanos() / 1000000000;
  collection::TNotIndexedMarks marks;
  marks.name_only = name_only;
  std::lock_guard<std::mutex> guard(not_indexed_mutex_);
  auto it = not_indexed_.find(std::string(path));
  if (it != not_indexed_.end()) {
    it->second.when_s = now;
    it->second.marks = marks;
    not_indexed_dirty_ = true;
    if (it->second.reason == reason) return;
    it->second.reason.assign(reason);
  } else {
    if (not_indexed_.size() >= kMaxNotIndexed) return;
    not_indexed_.emplace(std::string(path), NotIndexedEntry{std::string(reason), now, marks});
  }
  Log("[INDX_FLASH] not indexed: " + std::string(path) + " (" + std::string(reason) + ")");
  not_indexed_any_.store(true);
  not_indexed_dirty_ = true;
}

void TINDX::ForgetNotIndexed(const std::string& path) {
  if (!not_indexed_any_.load()) return;
  std::lock_guard<std::mutex> guard(not_indexed_mutex_);
  if (not_indexed_.erase(path) > 0) not_indexed_dirty_ = true;
  not_indexed_any_.store(!not_indexed_.empty());
}

bool TINDX::ReadAgainDue(const TSpiderFile& item) {
  if (item.InArchive == 0 && not_indexed_any_.load()) {
    std::lock_guard<std::mutex> guard(not_indexed_mutex_);
    const auto it = not_indexed_.find(item.FileName);
    if (it != not_indexed_.end() && it->second.marks.due) return true;
  }
  return spider_ != nullptr && spider_->RetryDue(item);
}

bool TINDX::TryAgain(const std::string& path) {
  bool listed = false;
  {
    // The entry stays until the reading replaces it: a file still unreadable
    // is still left out.
    std::lock_guard<std::mutex> guard(not_indexed_mutex_);
    const auto it = not_indexed_.find(path);
    if (it != not_indexed_.end()) {
      listed = true;
      if (!it->second.marks.due) not_indexed_dirty_ = true;
      it->second.marks.due = true;
    }
  }
  if (spider_ && spider_->retry_list().DueNow(path)) listed = true;
  if (listed) Log("[INDX] tried again at the next reading: " + path);
  return listed;
}

void TINDX::LoadNotIndexed() {
  std::string data;
  const std::string path = index_dir_ + kNotIndexedFileName;
  if (!platform::FileExists(path) || !platform::ReadFile(path, &data)) return;
  std::lock_guard<std::mutex> guard(not_indexed_mutex_);
  size_t pos = 0;
  size_t bad = 0;
  size_t gone = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    const std::string_view line = std::string_view(data).substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    std::string file;
    NotIndexedEntry entry;
    if (!collection::ParseNotIndexedLine(line, &file, &entry.reason, &entry.when_s, &entry.marks)) {
      ++bad;
      continue;
    }
    // Files removed while no instance followed them leave the list, and so
    // do the names an earlier version could not keep: they are walked now.
    if (entry.reason == collection::kReasonUnkeptName || !platform::FileExists(file)) {
      ++gone;
      continue;
    }
    not_indexed_.emplace(std::move(file), std::move(entry));
  }
  if (bad > 0) Log("[INDX_FLASH] " + std::to_string(bad) + " damaged lines passed over in " + path);
  if (gone > 0) {
    Log("[INDX_FLASH] " + std::to_string(gone) + " files no longer there left the list of " + path);
    not_indexed_dirty_ = true;
  }
  not_indexed_any_.store(!not_indexed_.empty());
}

void TINDX::ChangesSaved() {
  {
    std::lock_guard<std::mutex> guard(flash_list_.lock);
    if (journal_.is_open()) (void)journal_.Rewrite(flash_list_.UnfinishedLocked());
  }
  std::string data;
  {
    std::lock_guard<std::mutex> guard(not_indexed_mutex_);
    if (!not_indexed_dirty_) return;
    not_indexed_dirty_ = false;
    for (const auto& [path, entry] : not_indexed_)
      collection::AppendNotIndexedLine(&data, path, entry.reason, entry.when_s, entry.marks);
  }
  if (!platform::WriteFileAtomic(index_dir_ + kNotIndexedFileName, data)) {
    Log("[INDX_FLASH] the list of files not indexed cannot be written");
  }
}

void TINDX::QueueCatchUp() {
  // A new or emptied index is filled by its rebuild, not by this walk.
  if (!realtime_ || !options_.monitors || wiped_ || files_->FileDocCount() == 0) return;
  const std::vector<std::string> folders = foundation::OuterFolders(
      conf_->file_dirs(), [this](std::string_view dir) { return conf_->IsExcluded(dir, 2); });
  std::vector<int32_t> terms;
  std::lock_guard<std::mutex> guard(flash_list_.lock);
  for (const std::string& folder : folders) {
    terms.clear();
    collection::ExtendFolderTerms(folder, &terms);
    // Not journalled (every start queues them again), but numbered, so that a
    // stopped pass puts them back.
    flash_list_.PushLocked({folder, 0, 0, collection::kFlashPruneFolder, terms, 0,
                            collection::kUnjournalledSeq | ++flash_seq_});
    flash_list_.PushLocked({folder, 0, 0, collection::kFlashWalkFolder, terms, 0,
                            collection::kUnjournalledSeq | ++flash_seq_});
  }
  if (!folders.empty()) {
    Log("[INDX_FLASH] the indexed folders are looked through for changes made while the "
        "program was not running");
  }
}

void TINDX::ArmFlashRetry() {
  if (!timers_) return;
  const int64_t in = flash_list_.NextRetryInMs(collection::FlashClockMs());
  if (in < 0) return;
  timers_->Start(changes::kTimerFlashRetry,
                 static_cast<uint32_t>(std::clamp<int64_t>(in, 1, 60000)), [this](int) {
                   (void)Flash_Indx_Run();
                   return false;
                 });
}

void TINDX::StartWaitingRun() {
  int32_t mode = 0;
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (closing_ || waiting_run_ == 0) return;
    mode = waiting_run_;
  }
  if (New_Indx_Run(false, index_name(), false, mode)) {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (waiting_run_ == mode) waiting_run_ = 0;
  }
}

void TINDX::BeginClose() {
  std::shared_ptr<TINDXThread> pass;
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    closing_ = true;
    if (indexer_slot_ && indexer_slot_->mode() == kThreadRealtime) pass = indexer_slot_;
  }
  // The monitors first, so that nothing new arrives; then the pass stops
  // between two items and puts back what it had taken.
  if (spider_) spider_->Flash_Stop();
  if (timers_) timers_->Stop(changes::kTimerFlashRetry);
  if (pass) {
    pass->Terminate();
    SignalEvent();
  }
}

void TINDX::SyncJournal() {
  // At most once a second: the journal's data is already safe from a killed
  // process; this makes it safe from a lost machine too.
  const int64_t now = collection::FlashClockMs();
  if (now - journal_synced_ms_ < 1000) return;
  journal_synced_ms_ = now;
  std::lock_guard<std::mutex> guard(flash_list_.lock);
  journal_.Sync();
}

void TINDX::InsertItem(TINDXThread* thread) {
  INDX_INSERT_DOC(thread);
  if (item_.FlashSeq != 0 && !thread->Terminated()) flash_list_.Done(item_.FlashSeq);
}

std::vector<changes::MonitorStatus> TINDX::MonitorStatuses() const {
  return spider_ ? spider_->MonitorStatuses() : std::vector<changes::MonitorStatus>{};
}

bool TINDX::HasUnsavedChanges() const { return !files_->saved_words() || !files_->saved_other(); }

// ---------------------------------------------------------------- the pass

bool TINDX::Flash_Indx_Run() {
  if (!realtime_ || index_in_use_) return false;
  ReapFinished();
  try {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (indexer_slot_ || stop_slot_ || params_slot_ || closing_) return false;
    StartThread(&indexer_slot_, std::make_shared<TINDXThread>(this, kThreadRealtime, kWorkLive));
  } catch (...) {
    Log("Exception TIndx.New_Indx_Run 2");
    return false;
  }
  return true;
}

void TINDX::FLash_Indx_Anal() {
  // Repeated modifications of a file are served once, at the first of them;
  // a rescan of a folder already waiting is not queued twice. One pass over
  // the list, so a burst costs time in proportion to its size.
  {
    std::lock_guard<std::mutex> guard(flash_list_.lock);
    auto dedupe = [](std::deque<TFlash_Rec>* list, auto&& keyed) {
      std::unordered_set<std::string> seen;
      std::deque<TFlash_Rec> kept;
      for (TFlash_Rec& rec : *list) {
        std::string key;
        if (keyed(rec, &key) && !seen.insert(std::move(key)).second) continue;
        kept.push_back(std::move(rec));
      }
      list->swap(kept);
    };
    dedupe(&flash_list_.items, [](const TFlash_Rec& rec, std::string* key) {
      if (rec.only_modified == 0) return false;
      *key = rec.path;
      return true;
    });
    dedupe(&flash_list_.background, [](const TFlash_Rec& rec, std::string* key) {
      *key = std::to_string(rec.action) + rec.path;
      return true;
    });
    flash_list_.RecountRescansLocked();
  }
  Log("[INDX_THREAD] FLash_Indx_Anal");
}

void TINDX::MarkLiveChanges() {
  // Until the changes are saved, the header says so: after a crash the next
  // start runs an update, which finds what memory held.
  if (live_changes_marked_) return;
  live_changes_marked_ = true;
  if (!files_->header().interrupted) {
    LockConnectionSet();
    if (!files_->WriteInterrupted(true)) Log("[INDX_THREAD] the header could not be written");
    UnlockConnectionSet();
  }
}

void TINDXThread::RunRealtime() {
  TINDX& e = *engine_;
  e.SetThreadStateFile(true);
  e.Log("[INDX_THREAD] FLash Thread Start");
  e.Log("[INDX_THREAD] Try FLash_Indx_Anal");
  const auto started = std::chrono::steady_clock::now();
  // Let a burst of reports settle.
  uint64_t seen = e.flash_generation_.load();
  while (!Terminated() && std::chrono::steady_clock::now() - started < kMaxSettle) {
    std::this_thread::sleep_for(kQuietPeriod);
    const uint64_t now = e.flash_generation_.load();
    if (now == seen) break;
    seen = now;
  }
  e.FLash_Indx_Anal();
  {
    std::lock_guard<std::mutex> guard(e.stat_mutex_);
    e.flash_stat_ = TFlashStat{};
  }
  collection::TSpiderFile& item = e.current_item();
  const std::unique_ptr<collection::TSpiderReadAhead> ahead = e.MakeReadAhead();
  e.set_read_ahead(ahead.get());
  ahead->Start(this, false);
  while (true) {
    if (Terminated()) {
      e.Log("[INDX_THREAD] Thread Terminated Try FLash_Indx_Finish");
      break;
    }
    e.Log("[INDX_SPIDER_GO] Try Spider Go");
    const bool more = ahead->Next(&item);
    e.Log("[INDX_SPIDER_GO] Spider Go");
    if (!more) {
      e.Log("[INDX_THREAD] Try FLash_Indx_Finish");
      break;
    }
    e.MarkLiveChanges();
    e.InsertItem(this);
    e.SyncJournal();
  }
  ahead->Stop();
  e.set_read_ahead(nullptr);
  e.spider()->Spider_Finish();
  e.ArmFlashRetry();
  e.Log("[INDX_THREAD] FLash_Indx_Finish");
  e.SetThreadStateFile(false);
  TFlashStat stat;
  {
    std::lock_guard<std::mutex> guard(e.stat_mutex_);
    stat = e.flash_stat_;
    e.current_file_.clear();
  }
  if (e.options_.ui != nullptr && (stat.indexed > 0 || stat.deleted > 0)) {
    e.options_.ui->RealtimePassFinished(
        stat.indexed, stat.deleted,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

void TINDXThread::RunSaveLastChanges() {
  TINDX& e = *engine_;
  if (e.work_mode() != kWorkLive || !e.HasUnsavedChanges()) {
    e.spider()->Flash_Stop();
    // Nothing to save, but changes not served yet: they wait in the journal,
    // and the header says that the index misses them.
    if (e.work_mode() == kWorkLive && e.unfinished_changes() > 0 &&
        !e.files()->header().interrupted) {
      e.LockConnectionSet();
      if (!e.files()->WriteInterrupted(true))
        e.Log("[INDX_THREAD] the header could not be written");
      e.UnlockConnectionSet();
    }
    return;
  }
  e.spider()->Flash_Stop();
  e.SetStatusText("Saving changes...");
  e.NotifyStatus();
  e.Log(std::string("[INDX_THREAD] Save Last Changes saved_words=") +
        (e.files()->saved_words() ? "true" : "false") +
        ", saved_other=" + (e.files()->saved_other() ? "true" : "false"));
  e.FLash_Indx_Finish(kWorkNone, true, false);
  e.SetStatusText("");
  e.NotifyStatus();
}

bool TINDX::Flash_Indx_Run_Save_Last_Changes(std::function<void()> done) {
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (indexer_slot_ || stop_slot_) return false;
  }
  if (!realtime_ || !files_->files_open()) {
    if (done) done();
    return true;
  }
  ReapFinished();
  try {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (indexer_slot_ || stop_slot_) return false;
    closing_ = true;
    save_done_ = std::move(done);
    StartThread(&indexer_slot_, std::make_shared<TINDXThread>(this, kThreadSaveLast, kWorkLive));
  } catch (...) {
    Log("Exception TIndx.Flash_Indx_Run_Save_Last_Changes 2");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- live mode

bool TINDX::Flash_Indx_Start(int32_t work_mode, bool reload, bool lock) {
  Log("[INDX_FLASH_INDX_START] Flash_Indx_Start", 3);
  if (!files_->files_open()) return false;
  if (lock) LockConnectionSet();
  bool ok = true;
  if (reload) {
    ReleaseEmptyWordMemory();
    Log("[INDX_FLASH_INDX_START] Try Reinit Search Docs");
    const auto last_id = static_cast<int32_t>(files_->FileDocCount());
    ok = docs_->Init(files_->paths().search_docs, files_->paths().deleted_docs, realtime_,
                     kWorkLive, last_id);
    Log(ok ? "[INDX_FLASH_INDX_START] Reinit Search Docs"
           : "[INDX_FLASH_INDX_START] Can't Reinit Search Docs");
  }
  if (ok) {
    files_->set_work_mode(kWorkLive);
    Log("[INDX_FLASH_INDX_START] Try Clear Words Mem");
    memory_->SetBudget(kMinWordMemoryBytes);
    ok = memory_->SetSize(kMaxDocRecords, WordCapacity(), realtime_, kMaxViewsBytes, true,
                          true, true) &&
         memory_->BinTemp_SetSize(kInitialCoordsScratch, kInitialDataScratch);
    if (!ok) {
      Log("[INDX_FLASH_INDX_START] Exception Can't Clear Words Mem");
      memory_->MEM_CLEAR(true, true, true);
      memory_->BinTemp_Reset();
    } else {
      Log("[INDX_FLASH_INDX_START] Clear Words Mem");
    }
  }
  if (ok) {
    files_->set_current_doc_id(0);
    Log("[INDX_FLASH_INDX_START] Try Get IDS");
    ok = files_->GetIds();
    Log("[INDX_FLASH_INDX_START] Get IDS");
  }
  if (lock) UnlockConnectionSet();
  if (ok && work_mode == kWorkRebuild) {
    Log("[INDX_FLASH_INDX_START] Try Start Monitors");
    spider_->Flash_Start(options_.monitors);
    Log("[INDX_FLASH_INDX_START] Start Monitors");
  }
  return ok;
}

void TINDX::FLash_Indx_Finish(int32_t next_mode, bool stop_monitors, bool fast) {
  Log("[INDX_FLASH_FINISH] FLash_Indx_Finish", 3);
  // A rebuild in place throws the index away; one beside the index keeps it
  // as it is until the new one is complete, the live changes included.
  if (next_mode == kWorkRebuild && !beside_planned_) {
    Log("[INDX_FLASH_FINISH] Don't Save, Try Clear All Mem And Files", 3);
    LockConnectionSet();
    memory_->MEM_CLEAR(true, true, true);
    docs_->Free();
    memory_->BinTemp_Reset();
    lexicon_.Clear();
    (void)files_->New_Indx_Empty();
    UnlockConnectionSet();
    live_changes_marked_ = false;
    Log("[INDX_FLASH_FINISH] Clear All Mem And Files");
  } else {
    Log("[INDX_FLASH_FINISH] Try Save To Mem", 3);
    const bool other_was_saved = files_->saved_other();
    TNoStop no_stop;
    hold_interrupted_ = !other_was_saved;
    TO_FILE_FROM_MEM(&no_stop, false, fast);
    hold_interrupted_ = false;
    Log("[INDX_FLASH_FINISH] Save To Mem");
    LockConnectionSet();
    Log("[INDX_FLASH_FINISH] Try Init Short Docs");
    if (!other_was_saved) {
      bool changed = false;
      if (!docs_->CreateDocFile(false, true, &changed)) {
        Log("[INDX_FLASH_FINISH] the search documents file could not be written");
      }
    }
    Log("[INDX_FLASH_FINISH] Init Short Docs");
    memory_->BinTemp_Reset();
    // Everything memory held is in the files now (the words possibly in the
    // fast-save files, which the next start loads back). Changes not served
    // yet stay in the journal, and the header says that something is missing
    // until they are.
    const bool saved = !HasUnsavedChanges();
    if (saved && live_changes_marked_ && unfinished_changes() == 0) {
      if (files_->WriteInterrupted(false)) live_changes_marked_ = false;
    } else if (saved && unfinished_changes() > 0 && !files_->header().interrupted) {
      if (!files_->WriteInterrupted(true))
        Log("[INDX_FLASH_FINISH] the header could not be written");
    }
    UnlockConnectionSet();
    if (saved) ChangesSaved();
  }
  if (next_mode == kWorkRebuild || stop_monitors) {
    Log("[INDX_FLASH_FINISH] Try Stop FLash Monitors");
    spider_->Flash_Stop();
    Log("[INDX_FLASH_FINISH] Stop FLash Monitors");
  }
}

// The save of last changes writes the words into the fast-save files and then
// a mark naming the documents whose words they hold; only files with a valid
// mark are loaded back, others are parked words of an interrupted flush.
int32_t TINDX::LoadFastSave() {
  const TINDX_FILE_INFO& paths = files_->paths();
  const int32_t covered = ReadWordsSaved(paths.fast_mark);
  const bool have_files =
      platform::FileExists(paths.fast_words) || platform::FileExists(paths.fast_postings);
  if (covered < 0 || !have_files) {
    if (have_files) Log("[WORDS_FROM_FILE_TO_MEM] fast-save files without their mark are dropped");
    (void)platform::RemoveFile(paths.fast_words);
    (void)platform::RemoveFile(paths.fast_postings);
    (void)platform::RemoveFile(paths.fast_mark);
    return -1;
  }
  const int32_t before = memory_->word_count();
  WORDS_FROM_FILE_TO_MEM(-1);
  const bool loaded = !platform::FileExists(paths.fast_words) && memory_->word_count() > before;
  (void)platform::RemoveFile(paths.fast_words);
  (void)platform::RemoveFile(paths.fast_postings);
  (void)platform::RemoveFile(paths.fast_mark);
  if (!loaded) {
    Log("[WORDS_FROM_FILE_TO_MEM] the words of the last session could not be loaded");
    return -1;
  }
  Log("[WORDS_FROM_FILE_TO_MEM] words of the last session loaded, " +
      std::to_string(memory_->word_count()) + " words");
  // They are only in memory now: until saved again, a crash must lead to an
  // update, which indexes their documents anew.
  files_->set_saved_words(false);
  MarkLiveChanges();
  return covered;
}

// ---------------------------------------------------------------- deletion

void TINDX::Del(const std::vector<int32_t>& doc_ids) {
  if (doc_ids.empty()) return;
  files_->set_saved_words(false);
  files_->set_saved_other(false);
  LockConnectionSet();
  try {
    for (int32_t id : doc_ids) {
      int32_t index = -1;
      const TSearchDoc* doc = docs_->FindById(id, &index);
      if (doc == nullptr || !docs_->Live(index)) continue;
      if (docs_->MarkDeleted(index)) {
        std::lock_guard<std::mutex> guard(stat_mutex_);
        ++flash_stat_.deleted;
      }
    }
  } catch (...) {
    Log("Exception TINDX.Del Multiple Docs");
  }
  UnlockConnectionSet();
}

int32_t TINDX::DeleteAsFolder(TINDXThread* thread, const std::string& folder, bool only_vanished) {
  (void)thread->IdleWait();
  if (thread->Terminated()) return 0;
  if (!options_.find_folder_docs) return 0;
  Log("[INDX_INSERT_DOC] Try Del Doc As Folder");
  Log("[INDX_INSERT_DOC] WaitFor Special Search Thread");
  std::vector<int32_t> found;
  try {
    found = options_.find_folder_docs(platform::WithTrailingSlash(folder));
  } catch (...) {
    found.clear();
  }
  Log("[INDX_INSERT_DOC] Special Search Thread End");
  if (only_vanished) {
    std::vector<int32_t> gone;
    TDocRecord record;
    for (int32_t id : found) {
      if (!files_->ReadDocRecord(id, &record)) continue;
      const std::string file =
          record.in_archive != 0 ? conf_->FindArchivePath(record.name) : record.name;
      if (!file.empty() && !platform::GetFileInfo(file).exists) gone.push_back(id);
    }
    found.swap(gone);
  }
  Del(found);
  return static_cast<int32_t>(found.size());
}

void TINDX::RealtimeDelete(TINDXThread* thread) {
  TSpiderFile& item = item_;
  bool deleted = false;
  if (item.Action == collection::kActionDelete) {
    const bool mail = item.Group == foundation::kGroupMail;
    const int32_t last = mail ? item.MailNumber : 0;
    // A file's deletion entry knows only the path, which is the file's key.
    const std::string key = mail ? ItemKey(item) : item.FileName;
    if (!mail) {
      ForgetNotIndexed(item.FileName);
      // A removal is applied as the file is now: an editor that moved the
      // old file away and wrote a new one under the name, or a file made
      // again since, keeps its record (the change that made it indexes it).
      const platform::FileInfo now = platform::GetFileInfo(item.FileName);
      if (now.exists && !now.is_dir) {
        Log("[INDX_INSERT_DOC] the file exists again; its document stays: " + item.FileName);
        return;
      }
    }
    // A message's attachment keys are tried quietly: one line per deletion.
    Log("[INDX_INSERT_DOC] Doc must be del, Try Find In Index");
    for (int32_t i = 0; i <= last; ++i) {
      const std::string k = i == 0 ? key : key + " " + std::to_string(i - 1);
      int32_t index = -1;
      bool already = false;
      LockConnectionSet();
      const TSearchDoc* doc = docs_->FindByKey(static_cast<int32_t>(language::TextCrc32(k)),
                                               &index, nullptr, &already);
      if (doc != nullptr && mail && i > 0) {
        TDocRecord record;
        if (!files_->ReadDocRecord(doc->id, &record) || !MailRecordNames(record, k)) doc = nullptr;
      }
      if (doc != nullptr) {
        Log("[INDX_INSERT_DOC] Doc Found");
        if (!already) {
          files_->set_saved_words(false);
          files_->set_saved_other(false);
          Log("[INDX_INSERT_DOC] Try Del Doc");
          if (docs_->MarkDeleted(index)) {
            deleted = true;
            std::lock_guard<std::mutex> guard(stat_mutex_);
            ++flash_stat_.deleted;
          }
          Log("[INDX_INSERT_DOC] Del Doc");
        }
      }
      UnlockConnectionSet();
    }
    if (deleted || mail) return;
  }
  // Only the documents whose files are gone: a folder moved away and made
  // again under its name keeps the documents of the files it holds now.
  (void)DeleteAsFolder(thread, item.FileName, true);
}

}  // namespace engine
