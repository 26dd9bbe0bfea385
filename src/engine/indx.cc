#include "engine/indx.h"

#include <algorithm>
#include <cmath>

#include "collection/default_sources.h"
#include "engine/index_setup.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/local_time.h"
#include "platform/process_heap.h"
#include "platform/registry.h"
#include "platform/resource_limits.h"

namespace engine {
namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr uint32_t kTempSweepMs = 600000;
constexpr uint32_t kRunStartDelayMs = 5000;
constexpr char kLockFileName[] = "lock";
// Free space a rebuild beside the index needs besides the size of the index.
constexpr int64_t kRebuildMarginBytes = int64_t{32} << 20;
// A rebuild given up for want of disk space is not tried again sooner.
constexpr int64_t kRebuildRetryMs = 3600000;
constexpr char kThreadStateName[] = "rozore_indx_thread_state";
constexpr char kRebuildQuestion[] =
    "If you choose \"Index Rebuild\" option existing index would be deleted and all data would be "
    "indexed over again. If you choose \"Index Update\" option the index would not be deleted, "
    "only new data would be indexed.\r\n\r\nAre you sure you want to choose \"Index Rebuild\" "
    "option?";

}  // namespace

// ---------------------------------------------------------------- pure policy

bool JoinDue(const JoinCounters& c, double last_flush_time, bool* first) {
  if (first != nullptr) *first = false;
  // The first join comes when a flush takes three times the reference flush,
  // and at the latest at flush kLatestFirstJoin: flush times measured on a
  // busy machine must not keep every flush rewriting an ever larger main level.
  if (c.first_join == 0 && c.flush_count >= kLatestFirstJoin) {
    if (first != nullptr) *first = true;
    return true;
  }
  if (c.reference_flush_time > 0 && c.first_join == 0) {
    if (first != nullptr) *first = true;
    return last_flush_time / c.reference_flush_time > 3;
  }
  if (c.first_join > 0) {
    const double target =
        std::nearbyint(c.join_sum * 11.0 / 13.0 + static_cast<double>(c.first_join) * c.join_count);
    return target == static_cast<double>(c.flush_count);
  }
  return false;
}

void AdvanceJoinCounters(JoinCounters* c) {
  if (c->first_join == 0) c->first_join = c->flush_count;
  c->join_sum += c->join_step;
  if (c->join_count == 0) c->join_count = 1;
  ++c->join_count;
  ++c->join_step;
}

ScheduleDecision DecideSchedule(bool immediate_rebuild, bool interrupted, double now,
                                double last_update, double last_rebuild, int64_t update_interval_ms,
                                int64_t rebuild_interval_ms, bool periodic_rebuild) {
  ScheduleDecision d;
  d.rebuild_delay_ms = kRunStartDelayMs;
  if (!immediate_rebuild) {
    if (interrupted) {
      d.start_update = true;
      d.update_delay_ms = kRunStartDelayMs;
      d.clear_interrupted = true;
      return d;
    }
    const auto update_delay = static_cast<int64_t>(static_cast<double>(update_interval_ms) -
                                                   (now - last_update) * kMsPerDay);
    const auto rebuild_delay = static_cast<int64_t>(static_cast<double>(rebuild_interval_ms) -
                                                    (now - last_rebuild) * kMsPerDay);
    d.rebuild_delay_ms = rebuild_delay;
    if (rebuild_delay < 0 && periodic_rebuild) {
      d.rebuild_delay_ms = kRunStartDelayMs;
    } else {
      d.start_update = true;
      if (update_delay < 0) {
        d.update_delay_ms = kRunStartDelayMs;
        return d;
      }
      d.update_delay_ms = update_delay;
      if (!periodic_rebuild) return d;
    }
  }
  d.start_rebuild = true;
  return d;
}

bool TempFileExpired(int64_t age_ms) { return age_ms < 0 || age_ms > kTempSweepMs; }

int64_t WordMemoryBudget(int64_t configured_mb, uint64_t physical_bytes) {
  int64_t bytes = kDefaultWordMemoryBytes;
  if (configured_mb > 0) {
    bytes = configured_mb > (kMaxWordMemoryBytes >> 20) ? kMaxWordMemoryBytes : configured_mb << 20;
  } else if (physical_bytes > 0) {
    bytes = static_cast<int64_t>(
        std::min<uint64_t>(physical_bytes / 32, static_cast<uint64_t>(kDefaultWordMemoryBytes)));
  }
  return std::clamp(bytes, kMinWordMemoryBytes, kMaxWordMemoryBytes);
}

int64_t ReadWordMemorySetting(const std::string& conf_path) {
  platform::IniFile ini;
  if (!platform::FileExists(conf_path) || !ini.Load(conf_path)) return 0;
  const std::string text = ini.GetString("memory", "word_memory_mb");
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (int64_t{1} << 40)) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

int32_t TINDX::WordCapacity() const {
  return options_.word_capacity < kMaxWords ? options_.word_capacity : memory_->limits().words;
}

// ---------------------------------------------------------------- construction

TINDX::TINDX(TIndxOptions options) : options_(std::move(options)) {
  options_.word_capacity = std::clamp(options_.word_capacity, 2000, kMaxWords);
  options_.join_every = std::max(options_.join_every, 0);
  options_.level_unit_bytes = std::max<int64_t>(options_.level_unit_bytes, 0);
  Construct();
}

void TINDX::Construct() {
  foundation::TINDXCONF::Options conf_options;
  conf_options.program_dir = options_.program_dir;
  conf_options.log_enabled = options_.log_enabled;
  conf_options.move_progress = options_.move_progress;
  conf_ = std::make_unique<foundation::TINDXCONF>(foundation::TINDXCONF::Kind::kFull, conf_options);
  (void)conf_->LoadFromFile(true, true, false);
  log_ = conf_->log();
  if (options_.use_timers) timers_ = std::make_unique<changes::TMyTimers>(log_);

  index_dir_ = options_.index_dir.empty() ? conf_->indx_dir()
                                          : platform::WithTrailingSlash(options_.index_dir);
  (void)platform::MakeDirs(index_dir_);
  memory_ = std::make_unique<TINDXMEMORY>(log_);
  docs_ = std::make_unique<TSearchDocsMemory>(log_);
  // Ids ascend in the table with few gaps, so a search by order finds one in
  // a few steps: an id hash would add 7 bytes a document to what a run holds
  // (and take them from the word memory's budget).
  docs_->set_id_hash(false);
  if (options_.doc_table_piece > 0) docs_->set_spill_records(options_.doc_table_piece);
  files_ = std::make_unique<IndexFiles>(index_dir_, log_, memory_.get(), docs_.get(), this);

  // One writer per index: without the lock nothing below touches the files.
  if (!write_lock_.TryAcquire(index_dir_ + kLockFileName)) {
    index_in_use_ = true;
    Log("[INDX_CREATE] index is in use by another process: " + index_dir_);
  }

  // The start-up marker left by an installation: an index of an older format
  // (or an unreadable header) is wiped with everything else.
  const std::string start_marker = options_.program_dir + "start.txt";
  if (!index_in_use_ && platform::FileExists(start_marker)) {
    if (!files_->ReadIndxInfo("1") || files_->header().version < 3) {
      WipePersistentState();
      wiped_ = true;
      (void)conf_->LoadFromFile(true, true, false);
    } else {
      (void)platform::RemoveFile(start_marker);
      (void)platform::RemoveFile(options_.program_dir + "update");
    }
  }

  // The index holds the text of the user's documents and mail: nobody else
  // may read it, whatever an older version or the umask left.
  if (!index_in_use_) MakeDataPrivate(conf_->program_dir(), index_dir_, log_);

  // Parent of the index folder: the application data folder.
  std::string trimmed = index_dir_;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  app_data_dir_ = trimmed.substr(0, trimmed.rfind('/') + 1);

  // Real-time capable: change notification can be armed on the index folder.
  realtime_ = options_.realtime && !index_in_use_ && changes::ChangeNotificationTest(index_dir_);
  if (options_.realtime && !index_in_use_ && !realtime_) {
    Log("[INDX_CREATE] change notification does not work on " + index_dir_ +
        "; changes are found by updates only");
  }
  files_->set_realtime(realtime_);
  files_->ResetIdentity();

  // The language files belong to the index folder in use; the engine that
  // writes the index puts the default ones there when it has none.
  if (!index_in_use_) (void)language::EnsureLanguageFolder(index_dir_, log_);
  ispell_ = std::make_unique<language::TISPELL>(log_);
  ispell_->Load(index_dir_ + "ISPELL/");
  term_cache_.Clear();

  if (!index_in_use_) (void)OpenMainIndex();

  collection::SpiderCallbacks callbacks;
  callbacks.FlashIfDocChanged = [this](const collection::TSpiderFile& item) {
    return FlashIfDocChanged(item);
  };
  callbacks.OnFolderChange = [this](const changes::TDirMon& monitor, int change,
                                    std::string_view old_name, std::string_view name) {
    // A rename reports the old name and the new one.
    if (change == changes::kMonitorRenamed) {
      Flash_Indx_Call_Back_Proc(monitor.folder(), monitor.folder_terms(), change, name, old_name);
    } else {
      Flash_Indx_Call_Back_Proc(monitor.folder(), monitor.folder_terms(), change, {}, name);
    }
  };
  callbacks.OnMailChange = [this](std::string_view key) { Flash_Indx_Mail_Call_Back(key); };
  callbacks.OnMonitorProblem = [this](std::string_view text) {
    if (options_.ui != nullptr) options_.ui->Notice(text);
  };
  callbacks.OnNotIndexed = [this](std::string_view path, std::string_view reason) {
    if (reason.empty()) {
      ForgetNotIndexed(std::string(path));
      return;
    }
    NoteNotIndexed(path, reason);
  };
  spider_ = std::make_unique<collection::TINDXSPIDER>(
      conf_.get(), std::move(callbacks), &flash_list_,
      options_.make_sources ? options_.make_sources()
                            : collection::DefaultSpiderSources(conf_.get()),
      options_.arch_factory);
  spider_->set_monitor_retry_ms(options_.monitor_retry_ms);

  if (files_->files_open()) {
    int32_t words_saved = -1;
    if (realtime_ && Flash_Indx_Start(kWorkLive, false, false)) {
      words_saved = LoadFastSave();
      if (words_saved >= 0)
        words_saved = std::max(words_saved, ReadWordsSaved(files_->paths().words_saved));
      std::vector<collection::TIndxUser> users;
      for (const TUserRecord& u : files_->users()) users.push_back({u.id, u.folders});
      spider_->set_users(std::move(users));
      OpenJournal();
      spider_->Flash_Start(options_.monitors);
    }
    orphans_after_ =
        words_saved >= 0 ? words_saved : ReadWordsSaved(files_->paths().words_saved);
    orphans_up_to_ = static_cast<int32_t>(files_->FileDocCount());
    MarkOrphanDocuments(orphans_after_, orphans_up_to_);
  }

  if (!index_in_use_) {
    TempDirSvap();
    if (timers_) {
      timers_->Start(changes::kTimerTempSweep, kTempSweepMs, [this](int) {
        TempDirSvap();
        return true;
      });
    }
  }
  if (timers_ && !index_in_use_) Schedule(false, wiped_);
  // A resident engine serves the changes of the journal at once; a run of the
  // command line serves them before its own items.
  if (realtime_ && options_.monitors && files_->files_open() && unfinished_changes() > 0)
    (void)Flash_Indx_Run();
}

void TINDX::OpenJournal() {
  // Changes of the last session that were not saved are served first, then
  // the indexed folders are looked through for what changed meanwhile.
  journal_.set_log(log_);
  std::vector<collection::TFlash_Rec> replay;
  if (!journal_.Open(index_dir_ + kJournalFileName, &replay)) {
    Log("[INDX_FLASH] changes are kept in memory only until they are indexed");
  }
  LoadNotIndexed();
  {
    std::lock_guard<std::mutex> guard(flash_list_.lock);
    for (collection::TFlash_Rec& rec : replay) {
      rec.seq = ++flash_seq_;
      flash_list_.PushLocked(std::move(rec));
    }
  }
  if (!replay.empty()) {
    Log("[INDX_FLASH] " + std::to_string(replay.size()) +
        " changes of the last session are indexed again");
  }
  QueueCatchUp();
}

bool TINDX::OpenMainIndex() {
  const std::string header = index_dir_ + "1_i";
  if (!platform::FileExists(header)) {
    if (!files_->CreateHeader("1", "MAIN_INDEX", true)) {
      Log("[INDX_CREATE] no index: the header cannot be created");
      return false;
    }
    (void)WriteWordsSaved(index_dir_ + "1_ws", 0);
  }
  const IndexOpenResult result =
      files_->OpenIndexByName("1", realtime_ ? kWorkLive : kWorkRebuild, true);
  const auto start_over = [this](const std::string& why) {
    Log("[INDX_CREATE] the index cannot be used as it is (" + why +
        "); it is emptied and built again");
    lexicon_.Clear();
    if (!files_->New_Indx_Empty()) return false;
    files_->set_work_mode(kWorkRebuild);
    (void)SetWorkMode(realtime_ ? kWorkLive : kWorkRebuild);
    wiped_ = true;
    return true;
  };
  if (result == IndexOpenResult::kBroken) {
    // Damaged files cannot be searched or extended: start over with a rebuild.
    if (!start_over(files_->broken_reason())) return false;
  } else if (result != IndexOpenResult::kOpened) {
    return false;
  }
  // Terms made with other stop words than the ones in use would not be found
  // by the words that made them.
  const std::string stamp_path = index_dir_ + "1" + std::string(kStopWordsSuffix);
  const StopWordsStamp current = StopWordsStampOf(*ispell_);
  if (files_->FileDocCount() > 0) {
    const std::string why = StopWordsMismatch(stamp_path, current);
    if (!why.empty() && !start_over(why)) return false;
  }
  StopWordsStamp stored;
  if ((!ReadStopWordsStamp(stamp_path, &stored) || stored != current) &&
      !WriteStopWordsStamp(stamp_path, current)) {
    Log("[INDX_CREATE] cannot write " + stamp_path);
  }
  return files_->files_open();
}

void TINDX::WipePersistentState() {
  Log("[INDX_CREATE] old or unreadable index: wiping the index and the settings");
  for (const char* name : {"start.txt", "update", "conf.txt"}) {
    (void)platform::RemoveFile(options_.program_dir + name);
  }
  for (const std::string& dir : {options_.program_dir + "INDX/", index_dir_}) {
    std::vector<platform::DirEntry> entries;
    if (!platform::ListDir(dir, &entries)) continue;
    for (const platform::DirEntry& e : entries) {
      if (e.is_dir || e.name == kLockFileName) continue;
      (void)platform::RemoveFile(dir + e.name);
    }
  }
  platform::Registry registry(options_.program_dir + "registry.ini");
  (void)registry.DeleteAll();
}

TINDX::~TINDX() {
  // No timer may start a run on an engine that is going away, and no monitor
  // may report a change: once `closing_` is set no thread starts and no
  // schedule is made, then the timers and monitors end, then the threads.
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    closing_ = true;
    for (auto* slot : {&indexer_slot_, &stop_slot_, &params_slot_}) {
      if (*slot) (*slot)->Terminate();
    }
  }
  {
    std::lock_guard<std::mutex> guard(schedule_mutex_);
    timers_.reset();
  }
  if (spider_) spider_->Flash_Stop();
  SignalEvent();
  WaitForThreads();
  spider_.reset();
  files_->New_Indx_Close_Files(true);
  if (zstream_ready_) deflateEnd(&zstream_);
  write_lock_.Release();
}

// ---------------------------------------------------------------- small helpers

void TINDX::Log(std::string_view message, int level) const {
  foundation::LogWrite(log_, message, level);
}

void TINDX::NotifyStatus() {
  if (options_.ui != nullptr) options_.ui->StatusChanged(*this);
}

void TINDX::SetStatusText(std::string_view text) {
  if (options_.ui != nullptr) options_.ui->StatusText(text);
}

TINDXStat TINDX::stat() const {
  std::lock_guard<std::mutex> guard(stat_mutex_);
  return stat_;
}

std::string TINDX::current_file() const {
  std::lock_guard<std::mutex> guard(stat_mutex_);
  return current_file_;
}

void TINDX::SignalEvent() {
  std::lock_guard<std::mutex> guard(event_mutex_);
  event_set_ = true;
  event_cv_.notify_all();
}

void TINDX::WaitEvent(uint32_t ms) {
  std::unique_lock<std::mutex> lock(event_mutex_);
  event_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return event_set_; });
  event_set_ = false;
}

void TINDX::SetThreadStateFile(bool on) {
  const std::string folder = platform::RuntimeFolder();
  if (folder.empty()) return;
  const std::string path = platform::WithTrailingSlash(folder) + kThreadStateName;
  if (on) {
    (void)platform::WriteFileAtomic(path, std::to_string(platform::ProcessId()));
  } else {
    (void)platform::RemoveFile(path);
  }
}

// ---------------------------------------------------------------- locks

void TINDX::Lock(int kind) {
  if (kind == kLockUsers) {
    users_lock_.lock();
    return;
  }
  connections_lock_.lock();
  if (kind == kLockConnectionSet) {
    for (TSearchConnectionFiles* c : connections_) c->Lock();
  }
}

void TINDX::Unlock(int kind) {
  if (kind == kLockUsers) {
    users_lock_.unlock();
    return;
  }
  if (kind == kLockConnectionSet) {
    for (TSearchConnectionFiles* c : connections_) c->Unlock();
  }
  connections_lock_.unlock();
}

void TINDX::CloseSearchFiles() {
  std::lock_guard<std::recursive_mutex> guard(connections_lock_);
  for (TSearchConnectionFiles* c : connections_) c->CloseFiles();
}

void TINDX::OpenSearchFiles() {
  std::lock_guard<std::recursive_mutex> guard(connections_lock_);
  for (TSearchConnectionFiles* c : connections_) c->OpenFiles();
}

void TINDX::AddSearchConnection(TSearchConnectionFiles* connection) {
  std::lock_guard<std::recursive_mutex> guard(connections_lock_);
  connections_.push_back(connection);
}

void TINDX::RemoveSearchConnection(TSearchConnectionFiles* connection) {
  std::lock_guard<std::recursive_mutex> guard(connections_lock_);
  std::erase(connections_, connection);
}

// ---------------------------------------------------------------- schedule

void TINDX::Schedule(bool stop_all, bool immediate_rebuild) {
  std::lock_guard<std::mutex> schedule_guard(schedule_mutex_);
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (closing_ && !stop_all) return;
  }
  if (timers_) {
    timers_->Stop(changes::kTimerUpdate);
    timers_->Stop(changes::kTimerRebuild);
  }
  if (stop_all) {
    conf_->TimersStoppedChange(true);
    return;
  }
  if (conf_->timers_stopped() || !timers_) return;
  TIndxHeader& h = files_->header();
  ScheduleDecision d =
      DecideSchedule(immediate_rebuild, h.interrupted, platform::NowLocalDateTime(),
                     h.last_update_date, h.last_rebuild_date, conf_->indx_update_intr(),
                     conf_->indx_rebuild_intr(), conf_->indx_rebuild());
  if (d.clear_interrupted) h.interrupted = false;
  // A rebuild that found too little disk space is not tried every few seconds.
  if (d.start_rebuild && rebuild_short_of_space_) {
    d.rebuild_delay_ms = std::max(d.rebuild_delay_ms, kRebuildRetryMs);
  }
  auto clamp_ms = [](int64_t ms) {
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, UINT32_MAX));
  };
  if (d.start_update) {
    timers_->Start(changes::kTimerUpdate, clamp_ms(d.update_delay_ms), [this](int) {
      if (!New_Indx_Run(false, index_name(), false, kWorkUpdate)) {
        // A real-time pass holds the slot: the update follows it instead of
        // waiting for the next interval.
        std::lock_guard<std::mutex> guard(slots_mutex_);
        if (indexer_slot_ && indexer_slot_->mode() == kThreadRealtime && waiting_run_ == 0)
          waiting_run_ = kWorkUpdate;
      }
      return true;
    });
  }
  if (d.start_rebuild) {
    timers_->Start(changes::kTimerRebuild, clamp_ms(d.rebuild_delay_ms), [this](int) {
      if (!New_Indx_Run(false, index_name(), false, kWorkRebuild)) {
        std::lock_guard<std::mutex> guard(slots_mutex_);
        if (indexer_slot_ && indexer_slot_->mode() == kThreadRealtime) waiting_run_ = kWorkRebuild;
      }
      return true;
    });
  }
}

// ---------------------------------------------------------------- TEMP sweep

void TINDX::TempDirSvap() {
  const std::string temp = index_dir_ + "TEMP/";
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDir(temp, &entries)) return;
  const int64_t now_ns = platform::NowUnixNanos();
  for (const platform::DirEntry& e : entries) {
    try {
      if (e.is_dir || e.is_symlink) continue;
      const std::string path = temp + e.name;
      const platform::FileInfo info = platform::GetFileInfo(path);
      if (!info.exists || info.is_dir) continue;
      if (!platform::NobodyHasOpen(path)) continue;
      const int64_t age_ms = info.mtime_ns > 0 ? (now_ns - info.mtime_ns) / 1000000 : -1;
      if (TempFileExpired(age_ms)) (void)platform::RemoveFile(path);
    } catch (...) {
      Log("Exception TINDX.TempDirSvap");
    }
  }
}

// ---------------------------------------------------------------- threads

bool TINDX::New_Indx_Busy(int thread_mode) const {
  std::lock_guard<std::mutex> guard(slots_mutex_);
  return indexer_slot_ && !indexer_slot_->finished() && indexer_slot_->mode() != thread_mode;
}

int TINDX::current_thread_mode() const {
  std::lock_guard<std::mutex> guard(slots_mutex_);
  return indexer_slot_ ? indexer_slot_->mode() : 0;
}

void TINDX::ReapFinished() {
  std::vector<std::shared_ptr<TINDXThread>> done;
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    done.swap(finished_);
    // A thread that ends by starting the next pass is still running this code:
    // it is reaped later, by another thread.
    for (auto it = done.begin(); it != done.end();) {
      if ((*it)->thread_.get_id() == std::this_thread::get_id()) {
        finished_.push_back(std::move(*it));
        it = done.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done) t->WaitFor();
}

void TINDX::StartThread(std::shared_ptr<TINDXThread>* slot, std::shared_ptr<TINDXThread> thread) {
  *slot = thread;
  thread->Start();
}

void TINDX::ThreadEnded(TINDXThread* thread) {
  std::function<void()> done;
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    for (auto* slot : {&indexer_slot_, &stop_slot_, &params_slot_}) {
      if (slot->get() == thread) {
        finished_.push_back(std::move(*slot));
        slot->reset();
      }
    }
    if (thread->mode() == kThreadParams && params_again_ && !closing_) {
      // The options were saved again while this pass compared: the next pass
      // sees the newer conf.txt.
      params_again_ = false;
      try {
        StartThread(&params_slot_, std::make_shared<TINDXThread>(this, kThreadParams, 0));
      } catch (...) {
        Log("Exception TIndx.New_Indx_Run_UpPars");
      }
    }
    if (thread->mode() == kThreadStop) done.swap(stop_done_);
    slots_changed_.notify_all();
  }
  std::function<void()> saved;
  if (thread->mode() == kThreadSaveLast) {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    saved.swap(save_done_);
  }
  if (thread->mode() == kThreadRun || thread->mode() == kThreadRealtime ||
      thread->mode() == kThreadSaveLast) {
    NotifyStatus();
  }
  if (done) done();
  if (saved) saved();
  // A run whose timer fired during the pass comes first; then changes
  // reported while the thread was busy get their pass.
  if (thread->mode() == kThreadRealtime) StartWaitingRun();
  if ((thread->mode() == kThreadRun || thread->mode() == kThreadRealtime ||
       thread->mode() == kThreadStop || thread->mode() == kThreadParams) &&
      realtime_ && pending_changes() > 0) {
    (void)Flash_Indx_Run();
  }
}

void TINDX::WaitForThreads() {
  {
    std::unique_lock<std::mutex> lock(slots_mutex_);
    slots_changed_.wait(lock, [this] { return !indexer_slot_ && !stop_slot_ && !params_slot_; });
  }
  ReapFinished();
}

bool TINDX::New_Indx_Run(bool ask, std::string_view index_name, bool from_params,
                         int32_t work_mode) {
  ReapFinished();
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (indexer_slot_ || stop_slot_ || (params_slot_ && !from_params)) return false;
  }
  if (ask && work_mode == kWorkRebuild && options_.ui != nullptr &&
      !options_.ui->Confirm(kRebuildQuestion)) {
    return false;
  }
  (void)index_name;
  try {
    auto thread = std::make_shared<TINDXThread>(this, kThreadRun, work_mode);
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (indexer_slot_ || stop_slot_ || closing_) return false;
    StartThread(&indexer_slot_, std::move(thread));
  } catch (...) {
    Log("Exception TIndx.New_Indx_Run 2");
    return false;
  }
  return true;
}

bool TINDX::New_Indx_Run_Stop(bool discard, std::function<void()> done, bool pause_when_idle) {
  ReapFinished();
  try {
    auto thread = std::make_shared<TINDXThread>(this, kThreadStop, 0);
    thread->stop_discard = discard;
    thread->stop_pause_when_idle = pause_when_idle;
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (stop_slot_) return false;
    stop_done_ = std::move(done);
    StartThread(&stop_slot_, std::move(thread));
  } catch (...) {
    Log("Exception TIndx.New_Indx_Run_Stop 1");
    return false;
  }
  return true;
}

void TINDX::StopBody(TINDXThread* thread) {
  std::shared_ptr<TINDXThread> running;
  {
    std::lock_guard<std::mutex> guard(slots_mutex_);
    if (indexer_slot_ && !indexer_slot_->finished() && indexer_slot_->mode() != kThreadSaveLast)
      running = indexer_slot_;
  }
  if (running) {
    running->discard.store(thread->stop_discard);
    running->Terminate();
    SetThreadStateFile(false);
    SignalEvent();
    std::unique_lock<std::mutex> lock(slots_mutex_);
    slots_changed_.wait(lock, [&] { return indexer_slot_ != running; });
  } else if (thread->stop_pause_when_idle) {
    Schedule(true, false);
    NotifyStatus();
  }
}

void TINDX::New_Indx_Run_UpPars() {
  ReapFinished();
  std::lock_guard<std::mutex> guard(slots_mutex_);
  if (closing_) return;
  if (params_slot_) {
    params_again_ = true;
    return;
  }
  try {
    StartThread(&params_slot_, std::make_shared<TINDXThread>(this, kThreadParams, 0));
  } catch (...) {
    Log("Exception TIndx.New_Indx_Run_UpPars");
  }
}

// ---------------------------------------------------------------- run start and finish

bool TINDX::SetWorkMode(int32_t mode) {
  LockConnectionSet();
  bool ok = true;
  if (mode != files_->work_mode()) {
    // Leaving live mode: a rebuild in place discards memory and the files, an
    // update saves what the real-time passes collected and keeps the monitors.
    // A rebuild beside the index saves the words too (to the fast-save
    // files): the index is kept complete until the new one replaces it.
    if (files_->work_mode() == kWorkLive && realtime_) {
      FLash_Indx_Finish(mode, false, !beside_planned_);
    }
    const auto last_id = static_cast<int32_t>(files_->FileDocCount());
    ok = docs_->Init(files_->paths().search_docs, files_->paths().deleted_docs, realtime_, mode,
                     last_id);
    if (ok) files_->set_work_mode(mode);
  }
  UnlockConnectionSet();
  return ok;
}

void TINDX::MarkOrphanDocuments(int32_t words_saved_at, int32_t up_to) {
  // Documents of a run that never finished: those that reached the documents
  // file but not the document table, and those past the words-saved mark,
  // whose postings were still in memory. They are left out of searches and,
  // not being in the table as live documents, indexed again by the next update.
  LockConnectionSet();
  const auto stored =
      up_to >= 0 ? up_to : static_cast<int32_t>(files_->FileDocCount());
  const int32_t words_saved =
      words_saved_at >= 0 ? words_saved_at : ReadWordsSaved(files_->paths().words_saved);
  int32_t marked = 0;
  for (int32_t id = 1; id <= stored; ++id) {
    int32_t index = -1;
    const TSearchDoc* doc = docs_->FindById(id, &index);
    if (doc != nullptr && (words_saved < 0 || id <= words_saved)) continue;
    const bool in_table = doc != nullptr && docs_->state(index) != kDocDeleted &&
                          (docs_->mode() == kWorkLive || docs_->mode() == kWorkUpdate);
    if (docs_->IsDeleted(id)) {
      // Listed as deleted by an earlier pass (the opening of the index saved
      // that list), but live in the table: an update would take the document
      // for unchanged and never index it again.
      if (in_table) (void)docs_->SetState(index, kDocDeleted);
      continue;
    }
    const bool ok = in_table ? docs_->MarkDeleted(index) : docs_->AddDeletedId(id);
    if (!ok) break;
    ++marked;
  }
  docs_->DropReadPages();
  UnlockConnectionSet();
  if (marked > 0) {
    Log("[INDX_OPEN] " + std::to_string(marked) +
        " documents of an unfinished run are left out of searches");
  }
}

bool TINDX::New_Indx_Start(int32_t work_mode) {
  Log("[INDX_START] New_Indx_Start, work_mode=" + std::to_string(work_mode), 3);
  run_refused_ = kRunGoing;
  doc_file_failed_ = false;
  last_run_note_.clear();
  if (!files_->files_open()) {
    Log("[INDX_START] Indx Connection Failed");
    return false;
  }
  // A rebuild of an index that holds documents writes its new set beside the
  // current one, which stays searchable until the new one is complete. With
  // nothing to keep (the first rebuild, or an index emptied because it was
  // damaged or of an older format) it writes in place.
  const bool beside = work_mode == kWorkRebuild && files_->staging_of().empty() &&
                      files_->FileDocCount() > 0;
  if (beside && !RoomForRebuildBeside()) {
    run_refused_ = kRunRefusedUntouched;
    return false;
  }
  Log("[INDX_START] Try change Indx Mode");
  beside_planned_ = beside;
  const bool mode_changed = SetWorkMode(work_mode);
  beside_planned_ = false;
  if (!mode_changed) {
    Log("[INDX_START] Cannot change Indx Mode");
    return false;
  }
  Log("[INDX_START] Change Indx Mode");
  if (work_mode == kWorkRebuild) {
    // A rebuild reads everything anew: the changes waiting (and those of the
    // journal) would only be indexed twice.
    std::lock_guard<std::mutex> guard(flash_list_.lock);
    flash_list_.items.clear();
    flash_list_.background.clear();
    flash_list_.waiting_rescans.clear();
    flash_list_.retry.clear();
  }
  disk_full_ = false;
  if (conf_->timers_stopped()) conf_->TimersStoppedChange(false);
  if (beside) {
    if (!StartRebuildBeside()) {
      run_refused_ = kRunRefused;
      return false;
    }
  } else if (work_mode == kWorkRebuild) {
    Log("[INDX_START] Try Clear Indx");
    lexicon_.Clear();
    if (!files_->New_Indx_Empty()) return false;
    files_->set_work_mode(kWorkRebuild);
    if (!docs_->Init(files_->paths().search_docs, files_->paths().deleted_docs, realtime_,
                     kWorkRebuild) ||
        !WriteWordsSaved(files_->paths().words_saved, 0)) {
      return false;
    }
    Log("[INDX_START] Indx Cleared");
  }
  LockConnectionSet();
  Log("[INDX_START] Try Alloc Indx Mem");
  const bool check_words = realtime_ && work_mode != kWorkRebuild;
  // A run's word memory grows to the budget; live mode between runs keeps the
  // smallest. A table that still holds words keeps its size until it is empty.
  if (options_.word_capacity < kMaxWords) {
    run_word_memory_bytes_ = kMinWordMemoryBytes;
  } else if (options_.word_memory_bytes > 0) {
    run_word_memory_bytes_ =
        std::clamp(options_.word_memory_bytes, kMinWordMemoryBytes, kMaxWordMemoryBytes);
  } else {
    run_word_memory_bytes_ = WordMemoryBudget(ReadWordMemorySetting(conf_->conf_file()),
                                              platform::PhysicalMemoryBytes());
  }
  if (work_mode != kWorkLive) {
    const TWordMemoryLimits limits = WordMemoryLimits(run_word_memory_bytes_);
    Log("[INDX_START] word memory budget " + std::to_string(run_word_memory_bytes_ >> 20) +
            " MB: " + std::to_string(limits.words) + " words, " +
            std::to_string(limits.postings_total) + " bytes of postings",
        3);
  }
  memory_->SetBudget(work_mode == kWorkLive ? kMinWordMemoryBytes : run_word_memory_bytes_);
  fitted_budget_mb_ = -1;
  if (work_mode != kWorkLive) FitWordBudget();
  bool ok = memory_->SetSize(kMaxDocRecords, WordCapacity(), check_words, kMaxViewsBytes,
                             true, true, true) &&
            memory_->BinTemp_SetSize(kInitialCoordsScratch, kInitialDataScratch);
  if (!ok) {
    Log("[INDX_START] Exception Cannot Alloc Indx Mem");
    memory_->MEM_CLEAR(true, true, true);
    memory_->BinTemp_Reset();
    UnlockConnectionSet();
    return false;
  }
  Log("[INDX_START] Alloc Indx Mem");
  UnlockConnectionSet();
  files_->set_current_doc_id(0);
  Log("[INDX_START] Try Get Indx IDS");
  if (!files_->GetIds()) return false;
  Log("[INDX_START] Get Indx IDS");
  // A real-time engine holds the words of its documents in memory; orphans of
  // an earlier process were marked when the index was opened.
  if (work_mode == kWorkUpdate) {
    if (realtime_) {
      // The table was loaded again from its file: the documents found without
      // their words when the index was opened are marked once more. Those of
      // this process have their words in memory or in the files.
      MarkOrphanDocuments(orphans_after_, orphans_up_to_);
    } else {
      MarkOrphanDocuments();
    }
  }
  // Until the run's final save, the header says the run did not finish: a
  // crash then leads to an update at the next start.
  (void)files_->WriteIndxHeaderInfo(files_->index_name(), files_->header().total_text_length, true,
                                    work_mode, platform::NowLocalDateTime());
  return true;
}

void TINDX::New_Indx_Finish(TINDXThread* thread, bool interrupted, bool discard) {
  Log("[INDX_FINISH] New_Indx_Finish", 3);
  SetStatusText("Finish Indexing...");
  NotifyStatus();
  spider_->Spider_Finish();
  if (run_refused_ != kRunGoing || (rebuilding_beside() && (discard || interrupted))) {
    // Nothing of a rebuild that did not finish replaces the index.
    interrupted = true;
    if (run_refused_ == kRunRefusedUntouched) {
      Log("[INDX_FINISH] the run did not start; the index is as it was", 3);
    } else {
      ReturnToPreviousSet(disk_full_                    ? "the disk of the index folder is full"
                          : run_refused_ == kRunRefused ? "it could not be started"
                                                        : "it was stopped");
    }
  } else if (discard) {
    Log("[INDX_FINISH] Don't Save, Try Clear All Mem And Files", 3);
    LockConnectionSet();
    memory_->MEM_CLEAR(true, true, true);
    docs_->Free();
    memory_->BinTemp_Reset();
    lexicon_.Clear();
    (void)files_->New_Indx_Empty();
    files_->set_work_mode(kWorkNone);
    (void)SetWorkMode(kWorkLive);
    live_changes_marked_ = false;
    if (realtime_) (void)Flash_Indx_Start(thread->work_mode(), false, false);
    UnlockConnectionSet();
    Log("[INDX_FINISH] Clear All Mem And File");
  } else if (files_->files_open()) {
    Log("[INDX_FINISH] Try Save To Mem", 3);
    hold_interrupted_ = true;
    TO_FILE_FROM_MEM(thread, interrupted, false);
    hold_interrupted_ = false;
    Log("[INDX_FINISH] Save To Mem");
    LockConnectionSet();
    Log("[INDX_FINISH] Try Init Short Docs");
    bool changed = false;
    if (!docs_->CreateDocFile(false, interrupted, &changed)) {
      Log("[INDX_FINISH] the search documents file could not be written");
      doc_file_failed_ = true;
    } else if (!interrupted && files_->saved_words() && files_->saved_other()) {
      if (!files_->WriteInterrupted(false)) Log("[INDX_FINISH] the header could not be written");
    }
    Log("[INDX_FINISH] Init Short Docs");
    memory_->BinTemp_Reset();
    New_Indx_Check_InitSearchDocs(thread->work_mode());
    UnlockConnectionSet();
    if (!last_run_note_.empty()) interrupted = true;
    if (!HasUnsavedChanges()) ChangesSaved();
  }
  SetStatusText("");
  {
    std::lock_guard<std::mutex> guard(stat_mutex_);
    last_run_items_ = stat_.items;
    current_file_.clear();
  }
  last_run_interrupted_ = interrupted;
  if (options_.ui != nullptr) options_.ui->RunFinished(thread->work_mode(), interrupted, last_run_items_);
  Schedule(false, false);
  Log("[INDX_FINISH] wcount=" + std::to_string(memory_->word_count()) +
          ", docspossize=" + std::to_string(memory_->postings_total()),
      5);
}

void TINDX::ReleaseEmptyWordMemory() {
  // A run's word memory, empty once its words are saved, is given back
  // before the document table is read for live mode: a run's memory and the
  // table of a large index are never held at once. Live mode sets up its
  // own, smaller, word memory afterwards.
  if (memory_->word_count() != 0) return;
  memory_->MEM_CLEAR(false, true, false);
  platform::ReturnFreeHeapPages();
}

void TINDX::New_Indx_Check_InitSearchDocs(int32_t run_mode) {
  Log("[INDX_FIN_CISD] New_Indx_Check_InitSearchDocs");
  // Opening the new set reads its whole table once more.
  ReleaseEmptyWordMemory();
  if (rebuilding_beside() && !PutRebuildInPlace()) {
    ReturnToPreviousSet("it could not be saved completely");
    return;
  }
  if (realtime_) {
    live_changes_marked_ = false;
    if (!Flash_Indx_Start(run_mode, true, true)) Log("[INDX_FIN_CISD] Can't SearchDocsInit");
    return;
  }
  Log("[INDX_FIN_CISD] Try SearchDocsInit");
  if (SetWorkMode(kWorkLive)) {
    Log("[INDX_FIN_CISD] SearchDocsInit");
  } else {
    Log("[INDX_FIN_CISD] Can't SearchDocsInit");
  }
}

// ---------------------------------------------------------------- rebuild beside the index

bool TINDX::RoomForRebuildBeside() {
  const int64_t free_bytes = options_.free_disk_bytes ? options_.free_disk_bytes()
                                                      : platform::FreeDiskBytes(index_dir_);
  if (free_bytes < 0) return true;
  // The new set grows to about the size of the current one, which stays
  // until the new one replaces it; a flush needs room for its buffers.
  const int64_t current = files_->SetBytes(files_->index_name());
  const int64_t needed = current + kRebuildMarginBytes;
  if (free_bytes >= needed) return true;
  const std::string text =
      "Rebuild not started: the disk of the index folder " + index_dir_ + " has " +
      std::to_string(free_bytes >> 20) + " MB free, and the new index is built beside the " +
      "current one (" + std::to_string(current >> 20) + " MB) before it replaces it, which " +
      "needs about " + std::to_string(needed >> 20) + " MB. The current index is kept as it " +
      "is and stays searchable; free some space and rebuild again, or update the index.";
  Log("[INDX_START] " + text, 1);
  last_run_note_ = text;
  rebuild_short_of_space_ = true;
  if (options_.ui != nullptr) options_.ui->Notice(text);
  return false;
}

bool TINDX::StartRebuildBeside() {
  Log("[INDX_START] Try Open New Set: the rebuild writes beside the current index", 3);
  lexicon_.Clear();  // the new set gathers its own words
  LockConnectionSet();
  // Searches of this process go on reading the current set: its document
  // table as the files hold it and the words of the live changes, both saved
  // on leaving live mode, and its files by its own name.
  auto previous = std::make_unique<PreviousSet>();
  previous->docs = std::make_unique<TSearchDocsMemory>(log_);
  previous->docs->set_id_hash(false);
  // Mapped: the table of a large index stays out of the rebuild's memory.
  previous->docs->set_mapped(true);
  previous->total_text_length = files_->header().total_text_length;
  const TINDX_FILE_INFO& paths = files_->paths();
  bool ok = previous->docs->Init(paths.search_docs, paths.deleted_docs, false, kWorkLive,
                                 static_cast<int32_t>(files_->FileDocCount()));
  if (ok) {
    previous->saved_words = LoadFastSaveForSearch(paths, log_);
    previous_ = std::move(previous);
    ok = files_->OpenStagingSet(kWorkRebuild) == IndexOpenResult::kOpened;
  }
  UnlockConnectionSet();
  if (!ok) {
    Log("[INDX_START] Cannot Open New Set");
    return false;
  }
  Log("[INDX_START] Open New Set " + files_->index_name());
  return true;
}

bool TINDX::PutRebuildInPlace() {
  // Complete: every word, document and view saved, the table written.
  if (files_->header().interrupted || !files_->saved_words() || !files_->saved_other() ||
      doc_file_failed_) {
    Log("[INDX_FIN_CISD] the new index was not saved completely");
    return false;
  }
  Log("[INDX_FIN_CISD] Try Put New Set In Place", 3);
  const std::string name = index_name();
  LockConnectionSet();
  std::string why;
  const bool ok = files_->CommitStagingSet(&why);
  if (ok) {
    previous_.reset();
    if (files_->OpenIndexByName(name, kWorkRebuild, true) != IndexOpenResult::kOpened) {
      Log("[INDX_FIN_CISD] the new index cannot be opened: " + files_->broken_reason());
    }
    orphans_after_ = ReadWordsSaved(files_->paths().words_saved);
    orphans_up_to_ = static_cast<int32_t>(files_->FileDocCount());
    rebuild_short_of_space_ = false;
  }
  UnlockConnectionSet();
  if (!ok) {
    Log("[INDX_FIN_CISD] the new index cannot be put in place: " + why, 1);
    return false;
  }
  Log("[INDX_FIN_CISD] Put New Set In Place", 3);
  return true;
}

void TINDX::ReturnToPreviousSet(std::string_view why) {
  Log("[INDX_FINISH] Try Return To Previous Set", 3);
  LockConnectionSet();
  memory_->MEM_CLEAR(true, true, true);
  memory_->BinTemp_Reset();
  const std::string name = index_name().empty() ? std::string("1") : index_name();
  if (!files_->staging_of().empty()) files_->DropStagingSet();
  previous_.reset();
  if (!files_->files_open() &&
      files_->OpenIndexByName(name, kWorkRebuild, true) != IndexOpenResult::kOpened) {
    Log("[INDX_FINISH] the index cannot be opened again: " + files_->broken_reason(), 1);
  }
  live_changes_marked_ = false;
  if (realtime_) {
    if (Flash_Indx_Start(kWorkRebuild, true, false)) LoadSavedWordsAndMarkOrphans();
  } else {
    (void)SetWorkMode(kWorkLive);
  }
  UnlockConnectionSet();
  if (last_run_note_.empty()) {
    last_run_note_ = "The rebuild did not finish (" + std::string(why) +
                     "); the previous index is kept as it was and stays searchable.";
    // A full disk was told about when it was found.
    if (!disk_full_ && options_.ui != nullptr) options_.ui->Notice(last_run_note_);
  }
  if (disk_full_) rebuild_short_of_space_ = true;
  // The new set's files are gone: live changes have their room again.
  disk_full_ = false;
  Log("[INDX_FINISH] " + last_run_note_, 1);
}

void TINDX::LoadSavedWordsAndMarkOrphans() {
  const std::string& mark = files_->paths().words_saved;
  int32_t words_saved = LoadFastSave();
  if (words_saved >= 0) words_saved = std::max(words_saved, ReadWordsSaved(mark));
  orphans_after_ = words_saved >= 0 ? words_saved : ReadWordsSaved(mark);
  orphans_up_to_ = static_cast<int32_t>(files_->FileDocCount());
  MarkOrphanDocuments(orphans_after_, orphans_up_to_);
}

// ---------------------------------------------------------------- the worker thread

TINDXThread::TINDXThread(TINDX* engine, int mode, int32_t work_mode)
    : engine_(engine), mode_(mode), work_mode_(work_mode) {}

TINDXThread::~TINDXThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TINDXThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TINDXThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TINDXThread::Execute() {
  try {
    switch (mode_) {
      case kThreadRun:
        RunMode1();
        break;
      case kThreadStop:
        engine_->StopBody(this);
        break;
      case kThreadRealtime:
        RunRealtime();
        break;
      case kThreadSaveLast:
        RunSaveLastChanges();
        break;
      case kThreadParams: {
        const foundation::ConfChanges changes = engine_->conf()->CompareWithFile();
        if (changes.sources || changes.folders) {
          // The monitors read the folder list and the filters on their own
          // threads: they stop before those are replaced. The rebuild starts
          // them again for the new folders.
          engine_->spider()->Flash_Stop();
          (void)engine_->New_Indx_Run_Stop(true);
          {
            std::unique_lock<std::mutex> lock(engine_->slots_mutex_);
            engine_->slots_changed_.wait(lock, [this] { return !engine_->stop_slot_; });
          }
          // The index folder stays where the open engine has it: a new one
          // chosen in the options is moved to at the next start.
          (void)engine_->conf()->LoadFromFile(false, true, false);
          if (!engine_->New_Indx_Run(false, engine_->index_name(), true, kWorkRebuild) &&
              engine_->realtime()) {
            engine_->spider()->Flash_Start(engine_->options_.monitors);
          }
        } else if (changes.schedule) {
          (void)engine_->conf()->LoadFromFile(false, false, true);
          engine_->SignalEvent();
          engine_->Schedule(false, false);
        }
        break;
      }
      default:
        break;
    }
  } catch (...) {
    engine_->Log("Exception TINDXThread.Execute mode=" + std::to_string(mode_));
  }
  finished_.store(true);
  engine_->ThreadEnded(this);
}

void TINDXThread::RunMode1() {
  TINDX& e = *engine_;
  e.SetThreadStateFile(true);
  // The next items are collected and read on a thread of their own while this
  // one indexes; it ends before the spider does.
  const std::unique_ptr<collection::TSpiderReadAhead> ahead = e.MakeReadAhead();
  auto finish = [&](bool interrupted) {
    ahead->Stop();
    e.set_read_ahead(nullptr);
    e.Log("[INDX_THREAD] Try Indx_Finish");
    e.New_Indx_Finish(this, interrupted, discard.load());
    e.Log("[INDX_THREAD] Indx_Finish");
    e.SetThreadStateFile(false);
  };
  if (!e.New_Indx_Start(work_mode_)) {
    finish(true);
    return;
  }
  e.Log("[INDX_THREAD] Begin Indexing wcount=" + std::to_string(e.memory()->word_count()) +
            ", docspossize=" + std::to_string(e.memory()->postings_total()),
        5);
  e.Log("[INDX_SPIDER_FIRST_STEP] Try Spider Start");
  e.spider()->set_users({});
  {
    std::vector<collection::TIndxUser> users;
    for (const TUserRecord& u : e.files()->users()) users.push_back({u.id, u.folders});
    e.spider()->set_users(std::move(users));
  }
  collection::TSpiderFile& item = e.current_item();
  item.Clear();
  e.set_read_ahead(ahead.get());
  ahead->Start(this, true);
  const bool started = ahead->Next(&item);
  e.Log("[INDX_SPIDER_FIRST_STEP] Spider Start");
  {
    std::lock_guard<std::mutex> guard(e.stat_mutex_);
    e.stat_ = TINDXStat{0, 0, platform::NowLocalDateTime()};
  }
  if (!started) {
    finish(Terminated());
    return;
  }
  e.InsertItem(this);
  while (true) {
    e.Log("[INDX_SPIDER_GO] Try Spider Go");
    const bool more = e.stat().items < kMaxDocTableCapacity && ahead->Next(&item);
    e.Log("[INDX_SPIDER_GO] Spider Go");
    if (!more) {
      finish(Terminated());
      return;
    }
    if (Terminated()) {
      e.Log("[INDX_THREAD] Thread Terminated Try Indx_Finish");
      finish(true);
      return;
    }
    e.InsertItem(this);
    e.Log("[INDX_THREAD] Indx_Insert_Doc");
    if (Terminated()) {
      finish(true);
      return;
    }
  }
}

double TINDXThread::IdleWait() {
  TINDX& e = *engine_;
  changes::IdleSource* idle = e.idle_source();
  foundation::TINDXCONF* conf = e.conf();
  if (Terminated() || idle == nullptr || !conf->check_system_idle() || e.work_mode() == kWorkLive) {
    return 0;
  }
  const auto started = std::chrono::steady_clock::now();
  auto threshold = [&] {
    return changes::IdleThreshold(*idle, static_cast<uint32_t>(conf->indx_system_idle_active()),
                                  static_cast<uint32_t>(conf->indx_system_idle_passive()));
  };
  std::optional<uint32_t> idle_ms = idle->IdleMilliseconds();
  if (!idle_ms) return 0;
  uint32_t limit = threshold();
  while (idle_ms && *idle_ms < limit) {
    if (Terminated() || !conf->check_system_idle()) {
      e.NotifyStatus();
      break;
    }
    e.SetStatusText("Indexing will resume after the computer has been idle for at least " +
                    std::to_string(limit / 1000) + " second(s).");
    e.NotifyStatus();
    e.WaitEvent(limit);
    e.SetStatusText("");
    if (Terminated() || !conf->check_system_idle()) {
      e.NotifyStatus();
      break;
    }
    limit = threshold();
    idle_ms = idle->IdleMilliseconds();
    if (!idle_ms) e.NotifyStatus();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool TINDXThread::PauseAndCheckStop() {
  (void)IdleWait();
  return Terminated();
}

void TINDXThread::SpiderLog(std::string_view line) { engine_->Log(line, 8); }

void TINDXThread::ShowStatusPath(std::string_view path) {
  {
    std::lock_guard<std::mutex> guard(engine_->stat_mutex_);
    engine_->current_file_ = std::string(path);
  }
}

}  // namespace engine
