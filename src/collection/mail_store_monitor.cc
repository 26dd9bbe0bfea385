/*
 * Watches the mail folders through platform::FolderWatcher and passes a key to a report function
 * for each message that appeared, went or changed. A single thread does this: Run waits for
 * events, Collect sorts one burst of them into a Batch, and Flush turns the batch into keys and
 * reports them. A Maildir change is known from the file name in the event, while an mbox has to be
 * read and its message names compared with the previous list. The watch tables and mbox states
 * have no lock: the thread alone uses them while it runs, and Stop clears them after joining it.
 */
#include "collection/mail_store_monitor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <unordered_set>

#include "changes/plug_queue.h"
#include "platform/files.h"
#include "platform/inotify.h"

namespace collection {
namespace {

// A burst of events is reported once it has been quiet this long, or after
// the longest wait.
constexpr int kSettleMs = 200;
constexpr auto kLongestSettle = std::chrono::seconds(2);

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the tail.
bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Keeps the trailing slash, so that adding a file name gives the full path again: "/h/Mail/Inbox"
// gives "/h/Mail/". Empty when the path has no slash.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// What one burst of events adds up to. Keys stay in the order they were first added, and `seen`
// drops repeats, so a file created, written and renamed within a burst is reported once.
struct MailStoreMonitor::Batch {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  std::set<std::string> dirty;  // mbox files to read again
  bool refresh = false;         // folders may have been added
  // The first half of a rename inside a Maildir folder, by cookie.
  std::unordered_map<uint32_t, std::pair<Watch, std::string>> moved_from;

  void Add(std::string key) {
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
};

MailStoreMonitor::MailStoreMonitor(foundation::TIndxLog* log, std::string home, ReportFn report)
    : log_(log), report_(std::move(report)), store_(log, std::move(home)) {}

MailStoreMonitor::~MailStoreMonitor() { Stop(); }

void MailStoreMonitor::Log(std::string_view text) const { foundation::LogWrite(log_, text); }

// The folder list is loaded before the thread starts, because from then on the thread uses store_
// without a lock.
bool MailStoreMonitor::Start() {
  Stop();
  stop_ = false;
  ready_ = false;
  if (!store_.LogOn()) return false;
  watcher_ = std::make_unique<platform::FolderWatcher>();
  if (!watcher_->ok()) {
    Log("[MAIL] The mail stores cannot be watched (no change notification): mail changes are "
        "found by updates");
    watcher_.reset();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The order matters: stop_ is set before Wake so that the woken loop sees it, and the join comes
// before the watcher and tables are freed because Run still uses them. Safe to repeat, but not to
// be called from the report function, which runs on the thread being joined.
void MailStoreMonitor::Stop() {
  stop_ = true;
  if (watcher_) watcher_->Wake();
  if (thread_.joinable()) thread_.join();
  watcher_.reset();
  watches_.clear();
  watched_dirs_.clear();
  mboxes_.clear();
}

// True means that the first pass over the folders has ended, not that the thread still runs:
// ready_ is reset only by Start. A thread that ends early sets stop_, which ends the wait before
// the timeout.
bool MailStoreMonitor::WaitReady(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ready_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    return ready_.load() || stop_.load();
  }) && ready_.load();
}

// The key names the message but not what happened to it: an added and a removed message give the
// same form of text.
std::string MailStoreMonitor::Key(const MailStoreFolder& folder, std::string_view unique) const {
  return changes::PlugMessageText(store_.EntryId(folder.path, unique), folder.name,
                                  kMailChangeParts);
}

bool MailStoreMonitor::AddWatch(const std::string& dir, WatchKind kind,
                                const MailStoreFolder& folder) {
  // A directory has one watch, and the first caller's kind and folder stay. Returning true here
  // lets several mbox files in one directory share it.
  if (watched_dirs_.count(dir) != 0) return true;
  const int w = watcher_->AddWatch(dir);
  if (w < 0) {
    Log("[MAIL] Cannot watch the mail folder " + dir + ": its changes are found by updates");
    return false;
  }
  watched_dirs_[dir] = w;
  watches_[w] = Watch{dir, kind, folder};
  return true;
}

// Takes up only the folders not yet known. `announce` is false on the first pass, where the
// messages found are the starting point, and true later, when those of a new folder count as
// changes. Each watch is set before the folder is read, so that a message arriving in between
// still raises an event.
void MailStoreMonitor::WatchFolders(bool announce, Batch* batch) {
  for (const MailStoreFolder& folder : store_.folders()) {
    if (stop_) return;
    if (folder.maildir) {
      // A folder made in it (a Maildir++ ".Sub" folder, or a nested one) is
      // found when it appears.
      (void)AddWatch(folder.path, WatchKind::kFolder, MailStoreFolder{});
      for (const char* sub : {"cur/", "new/"}) {
        const std::string dir = folder.path + sub;
        if (watched_dirs_.count(dir) != 0 || !platform::DirExists(dir)) continue;
        if (AddWatch(dir, WatchKind::kMessages, folder) && announce) {
          // A folder made meanwhile may already hold messages.
          std::vector<platform::DirEntry> entries;
          if (platform::ListDir(dir, &entries)) {
            for (const platform::DirEntry& e : entries) {
              if (e.is_dir || e.name.empty() || e.name.front() == '.') continue;
              batch->Add(Key(folder, TLocalMailStore::MaildirUniqueName(e.name)));
            }
          }
        }
      }
      continue;
    }
    // The stored names are what Rescan compares with; reading a known file again here would
    // swallow its pending changes.
    if (mboxes_.count(folder.path) != 0) continue;
    // The changes of an mbox file are seen in the folder that holds it: a
    // client may replace the file when it compacts it.
    const std::string dir = ParentOf(folder.path);
    if (dir.empty() || !AddWatch(dir, WatchKind::kMbox, MailStoreFolder{})) continue;
    MboxState state;
    state.folder = folder;
    if (!ReadMbox(folder.path, &state)) {
      if (stop_) return;
      Log("[MAIL] Read error in the mail folder " + folder.path);
    }
    if (announce)
      for (const std::string& name : state.names) batch->Add(Key(folder, name));
    mboxes_[folder.path] = std::move(state);
  }
  folder_count_ = store_.folders().size();
}

void MailStoreMonitor::Collect(const std::vector<platform::FolderEvent>& events, Batch* batch) {
  for (const platform::FolderEvent& e : events) {
    if (e.overflow) {
      Log("[MAIL] Change notices of the mail stores were lost: the mbox folders are read again; "
          "lost Maildir changes are found by the next update");
      // An mbox can be caught up because its earlier names are kept; no such list exists for a
      // Maildir folder.
      for (const auto& [path, state] : mboxes_) batch->dirty.insert(path);
      batch->refresh = true;
      continue;
    }
    const auto it = watches_.find(e.watch);
    if (it == watches_.end()) continue;
    const Watch& watch = it->second;
    if (e.watch_gone || e.folder_gone) {
      if (e.watch_gone) {
        // `watch` refers into the entry erased next, so its directory is used first. Both tables
        // must lose the entry, or AddWatch would take a folder made again at this path as still
        // watched.
        watched_dirs_.erase(watch.dir);
        watches_.erase(it);
      }
      batch->refresh = true;
      continue;
    }
    if (e.name.empty()) continue;
    const std::string& name = e.name;
    if (e.is_dir) {
      // A new folder of messages (an mbox's ".sbd" folder, a Maildir folder).
      if ((e.created || e.moved_to) && watch.kind != WatchKind::kMessages) batch->refresh = true;
      continue;
    }
    if (watch.kind == WatchKind::kFolder) continue;
    if (watch.kind == WatchKind::kMbox) {
      const std::string path = watch.dir + name;
      if (mboxes_.count(path) != 0) {
        batch->dirty.insert(path);
      } else if (!EndsWith(name, ".msf") && (e.created || e.moved_to || e.written)) {
        batch->refresh = true;
      }
      continue;
    }
    if (name.front() == '.') continue;
    const std::string_view unique = TLocalMailStore::MaildirUniqueName(name);
    if (e.moved_from) {
      // Held back until the second half arrives, perhaps in a later read of the same burst. The
      // watch is copied because its entry may be erased meanwhile.
      batch->moved_from[e.cookie] = {watch, name};
      continue;
    }
    if (e.moved_to) {
      const auto from = batch->moved_from.find(e.cookie);
      if (from != batch->moved_from.end()) {
        const auto& [old_watch, old_name] = from->second;
        // Moving from new/ to cur/ or changing the flags keeps the message.
        const bool same = old_watch.folder.path == watch.folder.path &&
                          TLocalMailStore::MaildirUniqueName(old_name) == unique;
        // For example, new/17.a.host renamed to cur/17.a.host:2,S has the unique name 17.a.host on
        // both sides, so nothing is reported.
        if (!same) {
          batch->Add(Key(old_watch.folder, TLocalMailStore::MaildirUniqueName(old_name)));
          batch->Add(Key(watch.folder, unique));
        }
        batch->moved_from.erase(from);
        continue;
      }
    }
    // A moved_to without a first half also ends here: the file came from a folder that is not
    // watched.
    if (e.created || e.moved_to || e.written || e.deleted) batch->Add(Key(watch.folder, unique));
  }
}

bool MailStoreMonitor::ReadMbox(const std::string& path, MboxState* state) {
  state->marks.clear();
  state->names.clear();
  state->marks_valid = false;
  // Taken before the reading: if the file is replaced meanwhile, the stored id no longer matches
  // and the next Rescan reads the new file whole.
  const std::optional<platform::FolderId> id = platform::GetFileId(path);
  uint64_t end = 0;
  const bool read = TLocalMailStore::ReadMboxMarks(path, 0, &state->marks, &end, &stop_);
  mbox_messages_read_ += state->marks.size();
  state->names = TLocalMailStore::MboxNames(state->marks);
  std::sort(state->names.begin(), state->names.end());
  if (read && id) {
    state->marks_valid = true;
    state->end = end;
    state->id = *id;
  }
  return read;
}

// Brings one mbox up to date as cheaply as it can, then reports the difference between the old and
// new names. If the quick check fails, the whole file is read.
void MailStoreMonitor::Rescan(const std::string& mbox, Batch* batch) {
  auto it = mboxes_.find(mbox);
  if (it == mboxes_.end()) return;
  MboxState& state = it->second;
  std::vector<std::string> before = state.names;
  const platform::FileInfo info = platform::GetFileInfo(mbox);
  const std::optional<platform::FolderId> id = platform::GetFileId(mbox);
  bool done = false;
  if (!info.exists) {
    state.marks.clear();
    state.names.clear();
    state.marks_valid = false;
    done = true;
  } else if (state.marks_valid && id && *id == state.id && info.size >= state.end) {
    // The same file, not shorter: flags rewritten in place, messages added at
    // the end. Anything else it cannot be without being rewritten (a
    // compaction), which a failed check below finds.
    std::vector<TLocalMailStore::MboxMark> marks = state.marks;
    uint64_t end = state.end;
    bool ok = TLocalMailStore::RefreshMboxMarks(mbox, &marks, &stop_);
    mbox_headers_refreshed_ += marks.size();
    // With an old end of 5000 and a size of 5300, only the last 300 bytes are read for new
    // messages.
    if (ok && info.size > state.end) {
      const size_t known = marks.size();
      ok = TLocalMailStore::ReadMboxMarks(mbox, state.end, &marks, &end, &stop_);
      mbox_messages_read_ += marks.size() - known;
    }
    // A stop also makes the calls above return false, which must not be taken for a rewritten
    // file.
    if (stop_) return;
    if (ok) {
      state.marks = std::move(marks);
      state.end = end;
      state.names = TLocalMailStore::MboxNames(state.marks);
      std::sort(state.names.begin(), state.names.end());
      done = true;
    }
  }
  if (!done && !ReadMbox(mbox, &state)) {
    if (stop_) return;
    Log("[MAIL] Read error in the mail folder " + mbox + ": its changes are found by updates");
    // The last good list stays as the basis, so the next successful reading still finds everything
    // that changed since. ReadMbox has cleared marks_valid, so that reading covers the whole file.
    state.names = std::move(before);
    return;
  }
  std::vector<std::string> gone, added;
  // Both lists must be sorted. From A, B, C to B, C, D, the first call gives A and the second D.
  std::set_difference(before.begin(), before.end(), state.names.begin(), state.names.end(),
                      std::back_inserter(gone));
  std::set_difference(state.names.begin(), state.names.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  for (const std::string& name : gone) batch->Add(Key(state.folder, name));
  for (const std::string& name : added) batch->Add(Key(state.folder, name));
}

void MailStoreMonitor::Flush(Batch* batch) {
  // A message moved out of the watched folders is gone.
  for (const auto& [cookie, from] : batch->moved_from)
    batch->Add(Key(from.first.folder, TLocalMailStore::MaildirUniqueName(from.second)));
  batch->moved_from.clear();
  if (batch->refresh) {
    (void)store_.LogOn();
    WatchFolders(true, batch);
  }
  for (const std::string& mbox : batch->dirty) Rescan(mbox, batch);
  if (!batch->keys.empty())
    Log("[MAIL] Store monitor: " + std::to_string(batch->keys.size()) + " changed messages");
  for (const std::string& key : batch->keys) {
    if (stop_) return;
    if (report_) report_(key);
  }
}

void MailStoreMonitor::Run() {
  try {
    {
      Batch first;
      WatchFolders(false, &first);
    }
    {
      // The lock keeps the change from falling between WaitReady's test and its sleep, where the
      // notification would be lost.
      std::lock_guard<std::mutex> guard(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    std::vector<platform::FolderEvent> events;
    while (!stop_) {
      events.clear();
      if (!watcher_->Read(-1, &events)) {
        Log("[MAIL] The store monitor cannot read change notices: mail changes are found by "
            "updates");
        break;
      }
      if (stop_ || events.empty()) continue;
      Batch batch;
      Collect(events, &batch);
      const auto start = std::chrono::steady_clock::now();
      // The limit is tested before each read, so events arriving every 150 ms are still reported
      // after about 2 seconds, plus at most one last wait.
      while (!stop_ && std::chrono::steady_clock::now() - start < kLongestSettle) {
        events.clear();
        // A failed read only ends the burst; what was collected is still flushed, and the outer
        // read deals with a lasting failure.
        if (!watcher_->Read(kSettleMs, &events) || events.empty()) break;
        Collect(events, &batch);
      }
      if (!stop_) Flush(&batch);
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception MailStoreMonitor.Run ") + e.what());
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  ready_cv_.notify_all();
}

}  // namespace collection
