#pragma once
// TINDX: the engine object. It owns the configuration, the morphology, the
// word memory, the document table, the open index files and the spider, runs
// indexing on a worker thread (TINDXThread) and keeps searches and indexing
// apart with the connection set lock, which the indexer takes only around
// short steps.
//
// While an engine has the index open for writing it holds an exclusive lock
// on the file "lock" in the index folder: a second process gets an engine
// without open files (index_in_use() tells why).

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "changes/dir_mon.h"
#include "changes/timers.h"
#include "collection/skipped_items.h"
#include "collection/spider.h"
#include "collection/spider_file.h"
#include "collection/spider_read_ahead.h"
#include "engine/chunk_compressor.h"
#include "engine/flash_journal.h"
#include "engine/index_files.h"
#include "engine/indx_memory.h"
#include "engine/lexicon.h"
#include "engine/search_docs_memory.h"
#include "engine/stop_check.h"
#include "foundation/indx_conf.h"
#include "language/ispell.h"
#include "language/term_cache.h"
#include "platform/index_lock.h"

namespace engine {

class TINDX;

// Thread modes of TINDXThread.
inline constexpr int kThreadRun = 1;
inline constexpr int kThreadStop = 4;
inline constexpr int kThreadRealtime = 6;
inline constexpr int kThreadParams = 7;
inline constexpr int kThreadSaveLast = 8;

// Files of the index folder kept by live mode.
inline constexpr char kJournalFileName[] = "flash_journal";
inline constexpr char kNotIndexedFileName[] = "not_indexed";

// Run counters shown by the status line.
struct TINDXStat {
  int32_t kilobytes = 0;
  int32_t items = 0;
  double start_time = 0;
};

// The window parts the engine talks to. The desktop program implements them
// with widgets, the command-line tool on the console. Calls may come from the
// indexer thread.
class TIndxUi {
 public:
  virtual ~TIndxUi() = default;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(std::string_view question) = 0;
  // The engine state changed (item, saving state, idle wait, finish).
  virtual void StatusChanged(const TINDX& engine) = 0;
  // Text of the status line set by the indexer ("Finish Indexing...", idle wait); empty clears it.
  virtual void StatusText(std::string_view text) = 0;
  // A real-time pass ended: items indexed and documents deleted by it.
  virtual void RealtimePassFinished(int32_t /*indexed*/, int32_t /*deleted*/, double /*seconds*/) {}
  // An indexing run ended.
  virtual void RunFinished(int32_t /*work_mode*/, bool /*interrupted*/, int32_t /*items*/) {}
  // Something the user should know about that is not an error of the run (a
  // folder that cannot be watched, lost change notices); already logged.
  virtual void Notice(std::string_view /*text*/) {}
};

// A search connection's view of the index files: its own lock and read handles,
// closed while the indexer replaces a file.
class TSearchConnectionFiles {
 public:
  virtual ~TSearchConnectionFiles() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void CloseFiles() = 0;
  virtual void OpenFiles() = 0;
};

struct TIndxOptions {
  // The program folder (data home) with its trailing "/".
  std::string program_dir;
  // The index folder as the shell gives it; empty: the configured one.
  std::string index_dir;
  bool log_enabled = false;
  // The command-line tool arms no timers and never waits for idle time.
  bool use_timers = true;
  changes::IdleSource* idle = nullptr;  // not owned; null: idle time unknown
  TIndxUi* ui = nullptr;                // not owned
  // Words the word memory holds before it is flushed. kMaxWords (the default):
  // as many as the word memory budget allows. Smaller values make flushes
  // frequent, for tests and measurements, with the smallest budget.
  int32_t word_capacity = kMaxWords;
  // Bytes the word memory of an indexing run may grow to before it is
  // flushed; 0: the conf.txt setting ([memory] word_memory_mb), else a
  // default from the machine's memory (WordMemoryBudget). Live mode between
  // runs keeps the smallest budget.
  int64_t word_memory_bytes = 0;
  // Above 0: a join after every that many flushes instead of the timing policy.
  int32_t join_every = 0;
  // Above 0: the document records a rebuild holds in memory before it appends
  // them to the table's file (kDocTableSpillRecords), smaller for tests.
  int32_t doc_table_piece = 0;
  // The unit of the dictionary level sizes (see kLevelRatio) in postings
  // bytes; 0: the postings of a full word memory (see LevelUnit).
  int64_t level_unit_bytes = 0;
  // Items the reading thread collects and reads ahead of the indexer (and the
  // bytes of text they may hold); 0 items: every item is read on the
  // indexer's thread.
  int32_t read_ahead_items = 16;
  int64_t read_ahead_bytes = int64_t{8} << 20;
  // The collector's non-file sources (mail, contacts, bookmarks, history);
  // empty: the user's own (collection::DefaultSpiderSources).
  std::function<collection::SpiderSources()> make_sources;
  // Optional: the archive member readers; empty: the converter program's.
  collection::ArchSpiderFactory arch_factory;
  // Real-time indexing where the index folder supports change notification:
  // the engine stays in live mode between runs, applies changes handed to
  // Flash_Indx_Call_Back_Proc, and keeps unsaved changes across a restart in
  // the fast-save files.
  bool realtime = false;
  // With real-time indexing: one folder monitor per indexed folder (the
  // resident engine). Without, only changes handed in are applied.
  bool monitors = false;
  // How often a monitor tries again folders it could not watch.
  uint32_t monitor_retry_ms = 300000;
  // The documents indexed under a folder (internal path with trailing "/"), as
  // the special folder search finds them; without it a folder deletion finds
  // nothing.
  std::function<std::vector<int32_t>(const std::string& folder)> find_folder_docs;
  // Tests: called with the name of a step that can fail ("join-replace",
  // "join-empty"); true makes that step fail.
  std::function<bool(std::string_view step)> fail_step;
  // Told about the copy when a new index folder chosen in the options takes
  // effect at construction; not owned, may be null.
  foundation::IndexMoveProgress* move_progress = nullptr;
  // Tests: the free bytes of the index's disk in place of the file system's.
  std::function<int64_t()> free_disk_bytes;
};

// The word memory budget of an indexing run: `configured_mb` above 0 (from
// conf.txt) in megabytes, else 1/32 of `physical_bytes` up to 64 MB; always
// within kMinWordMemoryBytes..kMaxWordMemoryBytes.
[[nodiscard]] int64_t WordMemoryBudget(int64_t configured_mb, uint64_t physical_bytes);
// The [memory] word_memory_mb value of a conf.txt; 0 when absent or not a number.
[[nodiscard]] int64_t ReadWordMemorySetting(const std::string& conf_path);

// Real-time pass figures.
struct TFlashStat {
  int32_t indexed = 0;
  int32_t deleted = 0;
};

// Join policy of the dictionary flush, from the header's counters.
using JoinCounters = TJoinCommit;
// The flush count at which the first join comes whatever the flush times.
inline constexpr int32_t kLatestFirstJoin = 8;
[[nodiscard]] bool JoinDue(const JoinCounters& c, double last_flush_time, bool* first);
// The counters after one join.
void AdvanceJoinCounters(JoinCounters* c);

// Delays of the update and rebuild timers. `now`, `last_update` and
// `last_rebuild` are date-times (days).
struct ScheduleDecision {
  bool start_update = false;
  int64_t update_delay_ms = 0;
  bool start_rebuild = false;
  int64_t rebuild_delay_ms = 0;
  bool clear_interrupted = false;
};
[[nodiscard]] ScheduleDecision DecideSchedule(bool immediate_rebuild, bool interrupted, double now,
                                              double last_update, double last_rebuild,
                                              int64_t update_interval_ms,
                                              int64_t rebuild_interval_ms, bool periodic_rebuild);

// Whether the TEMP sweep deletes a file of that age (milliseconds; negative:
// the modification time could not be read).
[[nodiscard]] bool TempFileExpired(int64_t age_ms);

// The identity of an item across runs.
[[nodiscard]] std::string ItemKey(const collection::TSpiderFile& item);

class TINDXThread : public TStopCheck, public collection::SpiderThread {
 public:
  TINDXThread(TINDX* engine, int mode, int32_t work_mode);
  ~TINDXThread() override;
  TINDXThread(const TINDXThread&) = delete;
  TINDXThread& operator=(const TINDXThread&) = delete;

  void Start();
  void Terminate() { terminated_.store(true); }
  void WaitFor();
  [[nodiscard]] bool finished() const { return finished_.load(); }

  // TStopCheck
  double IdleWait() override;
  [[nodiscard]] bool Terminated() const override { return terminated_.load(); }
  // collection::SpiderThread
  bool PauseAndCheckStop() override;
  bool MustStop() override { return Terminated(); }
  void SpiderLog(std::string_view line) override;
  void ShowStatusPath(std::string_view path) override;

  [[nodiscard]] int mode() const { return mode_; }
  [[nodiscard]] int32_t work_mode() const { return work_mode_; }
  std::atomic<bool> discard{false};
  // For a stop request: whether to discard and what to call afterwards.
  bool stop_discard = false;
  bool stop_pause_when_idle = true;

 private:
  void Execute();
  void RunMode1();
  void RunRealtime();
  void RunSaveLastChanges();

  TINDX* engine_;
  int mode_;
  int32_t work_mode_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
  friend class TINDX;
};

class TINDX : public TIndexHost {
 public:
  explicit TINDX(TIndxOptions options);
  ~TINDX() override;
  TINDX(const TINDX&) = delete;
  TINDX& operator=(const TINDX&) = delete;

  // ---- operations of the user interface (return at once) ----
  // Work mode 2 rebuilds, 3 updates. False when nothing was started.
  bool New_Indx_Run(bool ask, std::string_view index_name, bool from_params, int32_t work_mode);
  // Stops a run, or, when none is active and `pause_when_idle`, stops the
  // timers (the user paused automatic indexing).
  bool New_Indx_Run_Stop(bool discard, std::function<void()> done = {},
                         bool pause_when_idle = true);
  void New_Indx_Run_UpPars();
  // Saves unsaved real-time changes before the program quits; without
  // real-time indexing there are none and `done` is called at once. False
  // (and `done` not called) while a worker thread is busy.
  bool Flash_Indx_Run_Save_Last_Changes(std::function<void()> done);
  [[nodiscard]] bool New_Indx_Busy(int thread_mode) const;
  // Starts a real-time pass unless a worker thread is busy.
  bool Flash_Indx_Run();
  // A change reported by a folder monitor of `folder` (trailing "/") with
  // that folder's terms: change 0 removed, 1 added, 2 modified, 3 renamed
  // (old name `name`, new name `new_name`), 4 walk again; names relative to
  // the folder. Runs on the monitor's thread.
  void Flash_Indx_Call_Back_Proc(const std::string& folder, const std::vector<int32_t>& terms,
                                 int change, std::string_view new_name, std::string_view name);
  // A mail change reported by the plug-in channel: `key` is the mail
  // identifier, "oe" the whole Outlook Express store.
  void Flash_Indx_Mail_Call_Back(std::string_view key);
  // Whether memory holds changes not yet saved to the files.
  [[nodiscard]] bool HasUnsavedChanges() const;
  // Changes that a pass can serve now.
  [[nodiscard]] size_t pending_changes() const;
  // Changes not finished yet: waiting, being retried or handed to a pass.
  [[nodiscard]] size_t unfinished_changes() const;
  // Files left out of the index or held by name or in part for a lasting
  // reason (cannot be read, not a regular file, too big, encrypted, an
  // archive no reader opens, a name the index cannot keep), with the reason;
  // kept across restarts.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> NotIndexed() const;
  // Reads an item left out or indexed by name only again: it is due at the
  // next update or real-time pass, changed or not, and at once in the
  // converter's retry list; its reading replaces its entry. False when
  // neither list held it.
  bool TryAgain(const std::string& path);
  // The first step of quitting: the monitors stop reporting, no pass starts
  // any more and a running real-time pass stops between two items. What the
  // changes not served yet are stays in the journal for the next start.
  void BeginClose();
  [[nodiscard]] std::vector<changes::MonitorStatus> MonitorStatuses() const;
  // Waits until the indexer, stop and parameters threads have ended.
  void WaitForThreads();
  void Schedule(bool stop_all, bool immediate_rebuild);
  void TempDirSvap();

  // ---- locks ----
  enum LockKind { kLockConnectionSet = 1, kLockConnections = 2, kLockUsers = 3 };
  void Lock(int kind);
  void Unlock(int kind);
  void LockConnectionSet() override { Lock(kLockConnectionSet); }
  void UnlockConnectionSet() override { Unlock(kLockConnectionSet); }
  void CloseSearchFiles() override;
  void OpenSearchFiles() override;
  void AddSearchConnection(TSearchConnectionFiles* connection);
  void RemoveSearchConnection(TSearchConnectionFiles* connection);

  // ---- the run (indexer thread) ----
  [[nodiscard]] bool New_Indx_Start(int32_t work_mode);
  void New_Indx_Finish(TINDXThread* thread, bool interrupted, bool discard);
  void New_Indx_Check_InitSearchDocs(int32_t run_mode);
  // Frees the word memory when it holds no words.
  void ReleaseEmptyWordMemory();
  [[nodiscard]] bool SetWorkMode(int32_t mode);
  // Live mode: prepares memory for real-time changes; with `reload` the
  // document table is loaded again; after a rebuild (work mode 2) the folder
  // monitors start again.
  [[nodiscard]] bool Flash_Indx_Start(int32_t work_mode, bool reload, bool lock);
  // Leaves live mode for `next_mode`: 2 discards memory and empties the index,
  // anything else saves (fast: the words may stay in memory).
  void FLash_Indx_Finish(int32_t next_mode, bool stop_monitors, bool fast);
  void FLash_Indx_Anal();

  // ---- insertion ----
  // Handles the current item (filled by the spider).
  void INDX_INSERT_DOC(TINDXThread* thread);
  // Indexes one item; true when it was completely inserted.
  bool PROC_INSERT_DOC(TStopCheck* thread, collection::TSpiderFile* item, int32_t key_slot);
  // The item changed check the spider asks.
  [[nodiscard]] bool FlashIfDocChanged(const collection::TSpiderFile& item);
  // Marks every found document deleted (the result of the folder search).
  void Del(const std::vector<int32_t>& doc_ids);

  // ---- dictionary flush and join ----
  bool INDX_WORDS_TO_FILE(TStopCheck* stop, bool final, bool* stopped, bool keep_last_doc,
                          bool fast);
  bool WORDS_FAST_FROM_MEM_TO_FILE();
  void WORDS_FROM_FILE_TO_MEM(int32_t last_doc);
  void TO_FILE_FROM_MEM(TStopCheck* stop, bool interrupted, bool fast);
  bool INDX_JOIN(TStopCheck* stop, double* last_join_time, bool final, bool* stopped);
  // Makes the next flush merge the main level into the join level.
  void ForceJoinAtNextFlush() { force_join_ = true; }

  // ---- state ----
  // The index's name ("1"), also while a rebuild writes its new set beside it.
  [[nodiscard]] const std::string& index_name() const {
    return files_->staging_of().empty() ? files_->index_name() : files_->staging_of();
  }
  // A rebuild is writing a new set of files beside the index, which replaces
  // the index's own only when the rebuild has finished. Until then every
  // search, in this process and in others, sees the index as it was; the
  // search_* views below are what searches of this process read. They change
  // under the connection set lock.
  [[nodiscard]] bool rebuilding_beside() const { return previous_ != nullptr; }
  [[nodiscard]] const TSearchDocsMemory* search_docs() const {
    return previous_ ? previous_->docs.get() : docs_.get();
  }
  // Words indexed but not yet in the saved word list; null while a rebuild
  // fills a new set (its words are not those of the set searches read).
  [[nodiscard]] const TLexicon* search_lexicon() const {
    return previous_ ? nullptr : &lexicon_;
  }
  [[nodiscard]] const TINDXMEMORY* search_memory() const {
    return previous_ ? previous_->saved_words.get() : memory_.get();
  }
  [[nodiscard]] int32_t search_current_doc_id() const {
    return previous_ ? 0 : files_->current_doc_id();
  }
  [[nodiscard]] int64_t search_total_text_length() const {
    return previous_ ? previous_->total_text_length : files_->header().total_text_length;
  }
  // Why the last run ended early and left the index as it was before it (a
  // rebuild given up or not started); empty otherwise.
  [[nodiscard]] const std::string& last_run_note() const { return last_run_note_; }
  [[nodiscard]] bool index_in_use() const { return index_in_use_; }
  [[nodiscard]] bool files_open() const { return files_->files_open(); }
  [[nodiscard]] bool realtime() const { return realtime_; }
  [[nodiscard]] bool wiped() const { return wiped_; }
  [[nodiscard]] int32_t work_mode() const { return files_->work_mode(); }
  [[nodiscard]] TINDXStat stat() const;
  [[nodiscard]] std::string current_file() const;
  [[nodiscard]] bool last_run_interrupted() const { return last_run_interrupted_; }
  [[nodiscard]] int32_t last_run_items() const { return last_run_items_; }
  [[nodiscard]] int current_thread_mode() const;

  foundation::TINDXCONF* conf() { return conf_.get(); }
  foundation::TIndxLog* log() const { return log_; }
  IndexFiles* files() { return files_.get(); }
  TINDXMEMORY* memory() { return memory_.get(); }
  TSearchDocsMemory* docs() { return docs_.get(); }
  const language::TISPELL* ispell() const { return ispell_.get(); }
  collection::TINDXSPIDER* spider() { return spider_.get(); }
  const collection::TINDXSPIDER* spider() const { return spider_.get(); }
  changes::TMyTimers* timers() { return timers_.get(); }
  collection::TSpiderFile& current_item() { return item_; }
  // The read-ahead of the run or pass in progress (set by the indexing
  // thread), or none.
  void set_read_ahead(collection::TSpiderReadAhead* read_ahead) { read_ahead_ = read_ahead; }
  // A read-ahead of the spider with the options' limits.
  [[nodiscard]] std::unique_ptr<collection::TSpiderReadAhead> MakeReadAhead();
  // Whether INDX_INSERT_DOC will index the item's text, as far as the stored
  // documents tell now: false for a deletion and for an unchanged document in
  // an update.
  [[nodiscard]] bool ItemNeedsText(const collection::TSpiderFile& item);

  // Helpers shared with the worker thread.
  void Log(std::string_view message, int level = 0) const;
  // Words the word memory is sized for: the test setting or the budget's.
  [[nodiscard]] int32_t WordCapacity() const;
  // The budget indexing runs use (live mode keeps the smallest).
  [[nodiscard]] int64_t run_word_memory_bytes() const { return run_word_memory_bytes_; }
  // The last run stopped because the index's disk was full.
  [[nodiscard]] bool disk_full() const { return disk_full_.load(); }
  void NotifyStatus();
  void SetStatusText(std::string_view text);
  changes::IdleSource* idle_source() const { return options_.idle; }
  void SignalEvent();
  // Waits for `rozore_event` at most `ms`; resets it.
  void WaitEvent(uint32_t ms);

 private:
  friend class TINDXThread;
  void Construct();
  void WipePersistentState();
  bool OpenMainIndex();
  void StartThread(std::shared_ptr<TINDXThread>* slot, std::shared_ptr<TINDXThread> thread);
  void ThreadEnded(TINDXThread* thread);
  void ReapFinished();
  void StopBody(TINDXThread* thread);
  // `words_saved`: the last document whose postings are stored; -1 reads the mark.
  // `up_to`: the last document to look at; -1: every stored one.
  void MarkOrphanDocuments(int32_t words_saved = -1, int32_t up_to = -1);
  void SetThreadStateFile(bool on);

  // Rebuild beside the index.
  // Whether the index's disk can hold a new set beside the current one; says
  // why not (log, notice) when it cannot.
  bool RoomForRebuildBeside();
  // Saves the current set's state and opens an empty new set in its place.
  bool StartRebuildBeside();
  // Puts a finished new set in place of the index's own; false when the new
  // set is incomplete or cannot be put in place (the index is then as it was).
  bool PutRebuildInPlace();
  // Gives up the new set (if any) and returns to the index's own set in live
  // mode, with what the last live session left unsaved loaded back.
  void ReturnToPreviousSet(std::string_view why);
  // Reloads the words of a fast save and marks the documents without words.
  void LoadSavedWordsAndMarkOrphans();

  // Insertion pieces.
  enum class AddResult { kOk, kFailed, kStopped };
  AddResult AddOccurrence(TStopCheck* stop, int32_t term, uint16_t position, bool* flushed);
  AddResult AddWordsOfText(TStopCheck* stop, std::string_view text, uint16_t position,
                           int criterion_kind);
  AddResult AddSpecialTerm(TStopCheck* stop, std::string_view key, std::string_view value);
  bool StoreChunk(const char* data, uint32_t length);
  // Appends one stream made by the chunk compressor, as StoreChunk would.
  bool StoreCompressedChunk(const char* stream, uint32_t length);
  void UndoDocument(collection::TSpiderFile* item, bool words);

  // Flush pieces.
  bool SaveViewsAndRecords();
  bool MergeWordsToFile(TStopCheck* stop, bool keep_last_doc, bool final, bool* stopped);
  bool FinishJoinCommit();
  // Completes a join whose commit note was written but whose publishing
  // failed; until it is complete nothing may be flushed into the main level.
  bool RetryJoinPublish();
  // The steps of a merge's publishing that follow its note, under the
  // exclusive level lock: `target` is replaced by the merge outputs (when they
  // are still there) and `source` emptied. `*_step` name the steps for tests.
  bool FinishPublishing(TINDXSTREAM* target, TINDXSTREAM* source, std::string_view replace_step,
                        std::string_view empty_step);
  // The same for a lower level merge: until it is complete nothing may be
  // flushed or joined.
  bool RetryLevelPublish();
  // Writes levels `older` and `newer` merged (the older documents of a term
  // first) to the merge outputs, made durable. False when stopped (`stopped`
  // set) or failed; the outputs are then removed.
  bool WriteMergedLevels(TINDXSTREAM* older, TINDXSTREAM* newer, TStopCheck* stop,
                         double* waited, bool* stopped);
  // Merges level `from` (1 or deeper) into level `from + 1`, creating that
  // level when it is new, and empties level `from`.
  bool MergeLevelDown(int from, TStopCheck* stop, bool* stopped);
  // After a join: merges every lower level that has reached its capacity into
  // the next, from the join level down.
  void MergeFullLevels(TStopCheck* stop);
  // The unit of the lower level capacities in postings bytes: the postings of
  // a full word memory of an indexing run (the same in live mode, so that a
  // live join does not find the levels of a run over their capacity).
  [[nodiscard]] int64_t LevelUnit() const;
  // The postings bytes at which the main level is joined.
  [[nodiscard]] int64_t MainLevelCapacity() const;
  // An indexing run's word memory budget less what the document table holds
  // (not below the smallest budget): the table grows with every document, the
  // run's memory as a whole stays within the budget. Applied from the next
  // flush on.
  void FitWordBudget();
  // Whether a join is due: right after a flush, or, before one, a join owed by
  // an earlier flush (stopped or failed).
  [[nodiscard]] bool JoinIsDue(const JoinCounters& c, double last_flush_time,
                               bool after_flush) const;
  [[nodiscard]] bool StepFails(std::string_view step) const {
    return options_.fail_step && options_.fail_step(step);
  }
  // After a flush failed: when the index's disk has no room for the next one,
  // the run stops (logged, told to the user) instead of trying again and
  // again; what is stored stays searchable. False then.
  bool CheckDiskRoom(std::string_view what);
  // Real-time pieces.
  void RealtimeDelete(TINDXThread* thread);
  int32_t DeleteAsFolder(TINDXThread* thread, const std::string& folder, bool only_vanished);
  void AddFlash(collection::TFlash_Rec rec, std::string_view log_line);
  // Indexes the current item, then marks the change it came from finished.
  void InsertItem(TINDXThread* thread);
  void SyncJournal();
  void NoteNotIndexed(std::string_view path, std::string_view reason, bool name_only = false);
  void ForgetNotIndexed(const std::string& path);
  // Whether the unchanged item is to be read again: the converter's retry
  // list or the user's "try again" says so.
  [[nodiscard]] bool ReadAgainDue(const collection::TSpiderFile& item);
  void LoadNotIndexed();
  // After everything memory held was saved: the journal keeps only the
  // changes still waiting, the list of files left out is written.
  void ChangesSaved();
  // Every indexed folder is walked behind the single changes, passing over
  // files unchanged in size and date: what changed while no instance ran.
  void QueueCatchUp();
  // A file that could not be read for a passing reason gets its pass when due.
  void ArmFlashRetry();
  // A run whose timer fired while a pass ran starts when the pass ends.
  void StartWaitingRun();
  void OpenJournal();
  void MarkLiveChanges();
  // Loads the words the last session left in the fast-save files; returns the
  // last document they cover, -1 when nothing was loaded.
  int32_t LoadFastSave();
  void WriteCounters();
  [[nodiscard]] JoinCounters counters() const;
  void SetCounters(const JoinCounters& c);

  TIndxOptions options_;
  std::unique_ptr<foundation::TINDXCONF> conf_;
  foundation::TIndxLog* log_ = nullptr;
  std::unique_ptr<changes::TMyTimers> timers_;
  std::unique_ptr<language::TISPELL> ispell_;
  std::unique_ptr<TINDXMEMORY> memory_;
  std::unique_ptr<TSearchDocsMemory> docs_;
  std::unique_ptr<IndexFiles> files_;
  // The index as searches of this process see it while a rebuild writes its
  // new set beside it.
  struct PreviousSet {
    std::unique_ptr<TSearchDocsMemory> docs;
    // The live changes' words, saved to the fast-save files on leaving live mode.
    std::unique_ptr<TINDXMEMORY> saved_words;
    int64_t total_text_length = 0;
  };
  std::unique_ptr<PreviousSet> previous_;
  // The rebuild that is starting writes beside the index (read by the
  // change of work mode).
  bool beside_planned_ = false;
  // New_Indx_Start gave up before anything was collected: before anything
  // changed, or after the rebuild had begun to leave the current set.
  enum RunRefusal { kRunGoing, kRunRefusedUntouched, kRunRefused };
  RunRefusal run_refused_ = kRunGoing;
  // The document table of the run could not be written.
  bool doc_file_failed_ = false;
  // A rebuild was given up or refused for want of disk space: the rebuild
  // timer waits longer before the next attempt.
  bool rebuild_short_of_space_ = false;
  std::string last_run_note_;
  std::unique_ptr<collection::TINDXSPIDER> spider_;
  collection::TFlashList flash_list_;
  FlashJournal journal_{nullptr};
  int64_t journal_synced_ms_ = 0;
  uint64_t flash_seq_ = 0;  // guarded by flash_list_.lock
  mutable std::mutex not_indexed_mutex_;
  struct NotIndexedEntry {
    std::string reason;
    int64_t when_s = 0;  // Unix seconds of the last try
    collection::TNotIndexedMarks marks;
  };
  std::map<std::string, NotIndexedEntry> not_indexed_;  // by path
  std::atomic<bool> not_indexed_any_{false};
  bool not_indexed_dirty_ = false;
  // Set while a save is followed by the document table: the header says the
  // index is complete only once the table and the deleted list are written.
  bool hold_interrupted_ = false;
  int32_t waiting_run_ = 0;  // work mode of a run that waits for a pass; guarded by slots_mutex_
  platform::ExclusiveFileLock write_lock_;

  std::string index_dir_;
  std::string app_data_dir_;
  bool realtime_ = false;
  bool wiped_ = false;
  bool index_in_use_ = false;
  int64_t run_word_memory_bytes_ = kMinWordMemoryBytes;
  // The budget FitWordBudget last set, in whole megabytes (-1: none yet).
  int64_t fitted_budget_mb_ = -1;
  // The budget shrank: the next flush returns the freed memory to the system.
  bool trim_after_flush_ = false;
  // The index's disk is full: the current run indexes nothing more.
  std::atomic<bool> disk_full_{false};
  bool force_join_ = false;
  // A join's commit note is written but the join is not yet published.
  bool join_publish_pending_ = false;
  // A lower level merge's note is written but the merge is not yet published.
  bool level_publish_pending_ = false;
  // The header on disk says the index has unsaved live changes.
  bool live_changes_marked_ = false;
  // Documents found at open without their words: ids after the first, up to
  // the second.
  int32_t orphans_after_ = 0;
  int32_t orphans_up_to_ = 0;
  std::atomic<uint64_t> flash_generation_{0};
  TFlashStat flash_stat_;
  std::function<void()> save_done_;
  // The save of last changes has begun: no further pass starts.
  bool closing_ = false;  // guarded by slots_mutex_
  std::mutex schedule_mutex_;
  double last_flush_time_ = 0;
  double last_join_time_ = 0;

  // Run counters and the current item.
  mutable std::mutex stat_mutex_;
  TINDXStat stat_;
  std::string current_file_;
  collection::TSpiderFile item_;
  collection::TSpiderReadAhead* read_ahead_ = nullptr;
  bool last_run_interrupted_ = false;
  int32_t last_run_items_ = 0;

  // Scratch of the insertion, kept between documents.
  std::string normalized_;
  // Body words' terms; cleared whenever the language files are loaded anew.
  language::TermCache term_cache_;
  // Words met since the word list was last saved (prefixes, suggestions).
  TLexicon lexicon_;
  std::string term_text_;
  std::string body_;
  z_stream zstream_{};
  bool zstream_ready_ = false;
  ChunkCompressor compressor_;

  // Locks.
  std::recursive_mutex connections_lock_;
  std::vector<TSearchConnectionFiles*> connections_;
  std::recursive_mutex users_lock_;

  // Thread slots.
  mutable std::mutex slots_mutex_;
  std::condition_variable slots_changed_;
  std::shared_ptr<TINDXThread> indexer_slot_;
  std::shared_ptr<TINDXThread> stop_slot_;
  std::shared_ptr<TINDXThread> params_slot_;
  // A save of the options arrived while a parameters thread was busy: one
  // more pass follows it (guarded by slots_mutex_).
  bool params_again_ = false;
  std::vector<std::shared_ptr<TINDXThread>> finished_;
  std::function<void()> stop_done_;

  // rozore_event (auto-reset).
  std::mutex event_mutex_;
  std::condition_variable event_cv_;
  bool event_set_ = false;
};

}  // namespace engine
