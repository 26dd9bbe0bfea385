#pragma once
// TINDXSPIDER: the collector that feeds the index engine one item at a time.
// A run goes through stages in a fixed order (files, mail, contacts,
// favorites, history); while real-time collection is on, pending changes are
// served before the run continues. The engine pulls; the spider never pushes.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "changes/dir_mon.h"
#include "collection/arch_spider.h"
#include "collection/dirs_spider.h"
#include "collection/doc_converters.h"
#include "collection/html_reader.h"
#include "collection/retry_list.h"
#include "collection/rtf_reader.h"
#include "collection/sec_dirs.h"
#include "collection/spider_file.h"
#include "collection/spider_thread.h"
#include "collection/text_reader.h"
#include "foundation/indx_conf.h"

namespace collection {

// Pending real-time changes: the folder monitors and the mail plug-in append
// under `lock`; the indexing thread consumes them from the front. Single
// changes come first, in the order they were reported; rescans of folders
// (walks and prunes) come behind them, so that a saved file never waits for a
// walk of a large tree. Nothing is read or converted under `lock`.
struct TFlashList {
  std::mutex lock;
  std::deque<TFlash_Rec> items;       // single changes, in the order reported
  std::deque<TFlash_Rec> background;  // rescans of folders
  std::vector<TFlash_Rec> retry;      // files that could not be read for a passing reason
  // Changes handed out and not finished yet (by seq): put back at the front
  // when a pass stops before it finished them.
  std::map<uint64_t, TFlash_Rec> taken;
  // The rescans in `background` by action and path, so that a change below a
  // folder whose rescan has not started yet is known to be covered by it.
  std::unordered_multiset<std::string> waiting_rescans;

  // Under `lock`.
  void PushLocked(TFlash_Rec rec);
  [[nodiscard]] size_t PendingLocked(int64_t now_ms) const;
  [[nodiscard]] bool UrgentLocked(int64_t now_ms) const;
  // Every change not finished, in the order of arrival (taken ones included).
  [[nodiscard]] std::vector<const TFlash_Rec*> UnfinishedLocked() const;
  // The next rescan, taken out of `background`; false when none waits.
  bool PopRescanLocked(TFlash_Rec* rec);
  // Puts a rescan back at the front of `background`.
  void UnpopRescanLocked(TFlash_Rec rec);
  // Rebuilds `waiting_rescans` after `background` was changed as a whole.
  void RecountRescansLocked();
  // Whether a waiting rescan of the same kind (a walk for a file to index or
  // a folder to walk, a prune for a folder to prune) covers `path`: one of
  // `path`'s folders, or `path` itself, is to be rescanned and has not
  // started yet. Such a change needs no entry of its own.
  [[nodiscard]] bool CoveredByRescanLocked(int32_t action, std::string_view path) const;

  // Take `lock` themselves.
  void Push(TFlash_Rec rec);
  // Changes that can be served now.
  [[nodiscard]] size_t Pending(int64_t now_ms);
  // All changes not finished, waiting retries included.
  [[nodiscard]] size_t Unfinished();
  // Milliseconds until the next retry is due; -1 when none waits.
  [[nodiscard]] int64_t NextRetryInMs(int64_t now_ms);
  void Done(uint64_t seq);
  // Puts the taken changes back at the front of their lists.
  void Requeue();
};

// Changes numbered with this bit are not kept in the journal.
inline constexpr uint64_t kUnjournalledSeq = uint64_t{1} << 63;

// Rescans run behind single changes.
[[nodiscard]] bool IsBackgroundFlash(const TFlash_Rec& rec);
// Steady-clock milliseconds, the clock of TFlash_Rec::not_before_ms.
[[nodiscard]] int64_t FlashClockMs();

// A source of items that are not files: mail, contacts, history.
class SpiderSource {
 public:
  virtual ~SpiderSource() = default;
  // Opens the source and fills the first item; false when it has none.
  [[nodiscard]] virtual bool Start(SpiderThread* thread, TSpiderFile* item) = 0;
  [[nodiscard]] virtual bool Next(SpiderThread* thread, TSpiderFile* item) = 0;
  // Fills Body, Size and BodyRead of the current item.
  virtual void ReadText(SpiderThread* thread, TSpiderFile* item) = 0;
  virtual void Close() = 0;
  // Mail: the bytes of the attachment whose Body ReadText set to 01 hex; the
  // spider reads its text by the attachment's extension.
  virtual const std::string* Stream() { return nullptr; }
};

// The mail change source of real-time collection: it learns of changed
// messages (the plug-in queue, the store monitors), reports each by its key
// (entry id, 01 02 hex, folder name, 01 02 hex, number; "oe" for a rescan of
// the ".dbx" store), and reads the message a key names when the indexer gets
// to it.
class MailChangeSource {
 public:
  using ReportFn = std::function<void(std::string_view key)>;
  virtual ~MailChangeSource() = default;
  // Starts following the enabled mail clients; `report` runs on the source's
  // own threads and must only queue work.
  virtual void Connect(bool local_enabled, bool store_enabled, ReportFn report) = 0;
  virtual void Disconnect() = 0;
  // A plug-in announced messages in its queue: read them on a thread of the
  // source unless one is reading already.
  virtual void StartReaderThread() = 0;
  // The next item of a store rescan in progress, or the next attachment of
  // the message read last by its key; false when there is none.
  [[nodiscard]] virtual bool NextItem(TSpiderFile* item) = 0;
  // The message (or, for "oe", the first item of a store rescan) a key names.
  [[nodiscard]] virtual bool ReadHeaderByKey(std::string_view key, TSpiderFile* item) = 0;
  // Fills Body, Size and BodyRead of the item last given.
  virtual void ReadText(TSpiderFile* item) = 0;
  // The bytes of the attachment whose Body ReadText set to 01 hex.
  virtual const std::string* Stream() { return nullptr; }
  // Mail folders whose changes are followed; -1 while none are (not
  // connected, or the monitor is still reading the stores).
  [[nodiscard]] virtual int64_t WatchedFolders() const { return -1; }
};

struct SpiderSources {
  std::unique_ptr<SpiderSource> mail;
  // Real-time mail; none: mail changes are found by updates only.
  std::unique_ptr<MailChangeSource> mail_changes;
  std::unique_ptr<SpiderSource> contacts;
  // Browser bookmarks, after the shortcuts of the favorites folder.
  std::unique_ptr<SpiderSource> favorites;
  std::unique_ptr<SpiderSource> history;
  // Called at the end of every run, so that the sources' helper processes
  // (the message converter) do not wait idle until the next one; they start
  // again when needed.
  std::function<void()> release_helpers;
};


// What the spider asks of the engine.
struct SpiderCallbacks {
  // True when the stored document of the item differs from it (or is missing).
  std::function<bool(const TSpiderFile&)> FlashIfDocChanged;
  // Handed to every folder monitor: the monitor (its folder and folder terms),
  // the change (changes::MonitorChange), the old name (renames only) and the
  // name, relative to the folder. Runs on the monitor's thread; the engine
  // turns it into flash list entries.
  std::function<void(const changes::TDirMon& monitor, int change, std::string_view old_name,
                     std::string_view name)>
      OnFolderChange;
  // A mail change reported by the mail change source (its key); runs on the
  // source's threads.
  std::function<void(std::string_view key)> OnMailChange;
  // A monitor problem worth showing (already logged).
  std::function<void(std::string_view text)> OnMonitorProblem;
  // A file that is left out for a lasting reason (the path and why); runs on
  // the thread that serves the flash list or walks the folders. Files held
  // by name or in part carry their reason in TSpiderFile::NotIndexedReason.
  // An empty reason: the file was read after all and leaves the list.
  std::function<void(std::string_view path, std::string_view reason)> OnNotIndexed;
};

enum SpiderStage : int {
  kStageFiles = 1,
  kStageMail = 2,
  kStageContacts = 3,
  kStageFavorites = 4,
  kStageHistory = 5,
};

class TINDXSPIDER {
 public:
  TINDXSPIDER(const foundation::TINDXCONF* conf, SpiderCallbacks callbacks, TFlashList* flash_list,
              SpiderSources sources = {},
              ArchSpiderFactory arch_factory = {});  // none: the converter program's
  ~TINDXSPIDER();
  TINDXSPIDER(const TINDXSPIDER&) = delete;
  TINDXSPIDER& operator=(const TINDXSPIDER&) = delete;

  // The users of the index; the rights table is built from them at the start
  // of every run.
  void set_users(std::vector<TIndxUser> users) { users_ = std::move(users); }

  // Starts a run; true with the first item, false when no stage has any.
  [[nodiscard]] bool Spider_Start(SpiderThread* thread, TSpiderFile* item);
  // The next item; false when the run is finished or the thread must stop.
  [[nodiscard]] bool Spider_Go(SpiderThread* thread, TSpiderFile* item);
  // Reads the text of the item last yielded: fills Body, Size and BodyRead.
  void ReadItemText(TSpiderFile* item);
  // Copies what the engine reads through the item's walker (its folder terms,
  // its permitted users and the unrestricted users) into the item and drops
  // Source, so that the item can be indexed after the spider moved on.
  void CopySourceOf(TSpiderFile* item) const;
  void Spider_Finish();

  // Real-time collection: while on, Spider_Go serves the flash list first.
  void SetRealTimeMode(bool on) { realtime_ = on; }
  // Turns real-time collection on and starts one folder monitor per indexed
  // folder (with `monitors`; without, only the flash list is served).
  void Flash_Start(bool monitors);
  // Stops and frees every folder monitor and disconnects the mail change source.
  void Flash_Stop();
  // A mail client's plug-in has queued changed messages.
  void PlugMessageArrived();
  // Mail folders whose changes are followed in real time; -1 when none.
  [[nodiscard]] int64_t MailFoldersWatched() const;
  [[nodiscard]] std::vector<changes::MonitorStatus> MonitorStatuses() const;
  // How often a monitor retries folders it could not watch (tests).
  void set_monitor_retry_ms(uint32_t ms) { monitor_retry_ms_ = ms; }
  [[nodiscard]] bool realtime() const { return realtime_; }
  // One pending change as an item; false when none can be served now. A file
  // that cannot be read for a passing reason is tried again later, with a
  // growing pause, while the changes behind it are served; one that cannot be
  // read for a lasting reason is reported through OnNotIndexed and dropped.
  [[nodiscard]] bool Flash_Go(SpiderThread* thread, TSpiderFile* item);
  // How often a file that cannot be read for a passing reason is tried.
  static constexpr int32_t kFlashReadTries = 8;

  // Reads a document's text by source group and format; true when the item is
  // to be indexed. `stream` holds the bytes of a member or an attachment; null
  // for a file read by `name`.
  [[nodiscard]] bool ReadSource(SpiderThread* thread, int group, TSpiderFile* item,
                                std::string* text, const std::string* stream, std::string_view name,
                                int format_id);
  // The text of a mail attachment, chosen by the extension of its name.
  [[nodiscard]] bool ReadAttachmentText(std::string_view name, const std::string& stream,
                                        std::string* text);

  // Whether the unchanged item is to be read again: its last reading lost
  // the text to a passing failure of the converter (retry_list.h).
  [[nodiscard]] bool RetryDue(const TSpiderFile& item);
  [[nodiscard]] TRetryList& retry_list();
  // What the archives held when they were last opened (the index folder's
  // "archive_members"), for walkers that pass over unchanged archives.
  [[nodiscard]] ArchiveMemberList& member_list();
  // Reads a .doc or .xls that is really rich text, HTML or Office 2003 XML
  // by what it is; false when it is what its extension says.
  bool ReadDisguised(std::string_view name, const std::string* stream, SpiderThread* thread,
                     std::string* text);
  void UseMemberList(TINDXDirsSpider* walker);

  [[nodiscard]] bool run_active() const { return run_active_; }
  [[nodiscard]] const std::vector<int>& stages() const { return stages_; }
  // The stage of the item last yielded by the run, 0 when none.
  [[nodiscard]] int current_stage() const;
  [[nodiscard]] const TSecDirs& rights() const { return rights_; }
  [[nodiscard]] TINDXDirsSpider& walker() { return *walker_; }

 private:
  void Log(std::string_view message) const;
  void Progress(SpiderThread* thread, std::string_view line) const;
  [[nodiscard]] bool StageEnabled(int group, int format_id) const;
  [[nodiscard]] SpiderSource* SourceOf(int stage) const;
  bool StartStage(int stage, SpiderThread* thread, TSpiderFile* item);
  bool NextInStage(int stage, SpiderThread* thread, TSpiderFile* item);
  void CloseStage(int stage);
  // Starts the stages from `index` on until one yields an item.
  bool StartStagesFrom(size_t index, SpiderThread* thread, TSpiderFile* item);
  TINDXDirsSpider::ReadCallback ReadCallback();
  bool FlashFromWalker(SpiderThread* thread, TSpiderFile* item, bool first);
  enum class WalkStep { kItem, kYield, kEnd };
  // The next item of the real-time walk that differs from the index (files
  // unchanged in size and date are passed over without reading them).
  WalkStep FlashWalkNext(SpiderThread* thread, TSpiderFile* item, bool have_first);
  // Serves one entry taken from the flash list; true when it became the item.
  bool FlashServe(SpiderThread* thread, TFlash_Rec& rec, TSpiderFile* item);
  bool FlashServeFile(SpiderThread* thread, TFlash_Rec& rec, TSpiderFile* item);
  void FlashEndWalk();
  bool StartFavoritesSource(SpiderThread* thread, TSpiderFile* item);
  // After a mail source read an item: an attachment (Body 01 hex) is read
  // from `stream` by its name.
  void ReadMailAttachment(TSpiderFile* item, const std::string* stream);

  const foundation::TINDXCONF* conf_;
  foundation::TIndxLog* log_;
  SpiderCallbacks callbacks_;
  TFlashList* flash_list_;
  SpiderSources sources_;
  ArchSpiderFactory arch_factory_;
  std::vector<TIndxUser> users_;
  TSecDirs rights_;
  std::unique_ptr<TINDXDirsSpider> walker_;
  std::unique_ptr<TINDXDirsSpider> flash_dirssp_;
  uint64_t flash_walk_seq_ = 0;  // the change whose walk flash_dirssp_ is

  std::vector<int> stages_;
  size_t stage_index_ = 0;
  bool run_active_ = false;
  bool realtime_ = false;
  // The favorites stage has moved on from the shortcut files to the bookmarks.
  bool favorites_from_source_ = false;
  SpiderThread* thread_ = nullptr;
  mutable std::mutex monitors_mutex_;
  std::vector<std::unique_ptr<changes::TDirMon>> monitors_;
  uint32_t monitor_retry_ms_ = 300000;

  // Readers and their buffers live as long as the spider.
  TextReader text_reader_;
  HtmlReader html_reader_;
  RtfReader rtf_reader_;
  // Readers that work through the converter program; made on first use.
  std::unique_ptr<DocConverters> converters_;
  DocConverters& converters();
  DocConverters& ConvertersFor(SpiderThread* thread);
  // Notes a converter's outcome for the item whose text it read.
  void NoteConversion(TSpiderFile* item);
  // Documents to read again; loaded on first use.
  std::once_flag retry_loaded_;
  std::unique_ptr<TRetryList> retry_;
  std::once_flag member_list_loaded_;
  std::unique_ptr<ArchiveMemberList> member_list_;
  std::atomic<int64_t> converter_checked_s_{INT64_MIN / 2};
  std::atomic<bool> converter_present_{false};
};

}  // namespace collection
