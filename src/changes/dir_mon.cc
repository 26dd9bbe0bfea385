/*
 * Watches a folder, and its subfolders if subtree_ is set, and turns the notices into reports of
 * added, modified, removed and renamed entries. Start sets the first watch and starts a thread;
 * Run walks the tree with AddTree, then reads notices and hands them to Dispatch. by_watch_ (watch
 * to path) and by_sys_ (path to watch) change together under status_mutex_, which Status takes
 * too. Paths are relative to folder_; a folder's ends in "/" and the root is the empty string.
 * Where notices cannot tell enough, as after an overflow, a rescan is reported instead.
 */
#include "changes/dir_mon.h"

#include <cerrno>
#include <chrono>

#include "platform/app_paths.h"
#include "platform/dir_stream.h"
#include "platform/files.h"

namespace changes {
namespace {

// A steady clock, so setting the system time neither shortens nor stretches the waits measured
// with it.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A rename's second half arrives right after the first; a move out of the
// tree has none. When nothing else arrives, this long after the first half it
// counts as a removal.
constexpr int64_t kMovePairMs = 40;
// How often the watched folder itself is looked at: a move of one of its
// parents or a replacement sends no notice to its own watch.
constexpr int64_t kRootCheckMs = 1000;

// "a/b/" becomes "a/b"; the root, held as the empty string, stays empty.
std::string WithoutSlash(const std::string& rel) {
  return !rel.empty() && rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel;
}

std::string LimitReason() {
  return "watch limit reached (fs.inotify.max_user_watches = " +
         std::to_string(platform::FolderWatchLimit()) +
         "; the last tenth is left to other programs)";
}

// inotify reports its watch limit as ENOSPC, whose usual text speaks of disk space, so that case
// gets its own wording.
std::string ReasonOf(int error) {
  return error == ENOSPC ? LimitReason() : platform::ErrorText(error);
}

}  // namespace

TDirMon::TDirMon(foundation::TIndxLog* log, FolderTermFunction folder_terms)
    : log_(log), folder_term_function_(std::move(folder_terms)) {}

TDirMon::~TDirMon() { Stop(); }

void TDirMon::Log(std::string_view message) const { foundation::LogWrite(log_, message); }

bool TDirMon::SetFolder(std::string_view path, bool even_if_missing) {
  if (path.empty()) return false;
  std::string folder = platform::WithTrailingSlash(path);
  if (!even_if_missing && !platform::DirExists(folder)) return false;
  const bool was_active = active();
  // The thread reads folder_, so it is stopped before the change and started again after it. True
  // is returned even when the restart fails; Start logs that and leaves active_ false.
  if (was_active) Stop();
  folder_ = std::move(folder);
  folder_terms_.clear();
  if (folder_term_function_) folder_term_function_(folder_, &folder_terms_);
  if (was_active) (void)Start();
  return true;
}

// Sets only the root's watch here and leaves the walk of the tree to the thread, so the caller
// does not wait for it. A missing root or a reached watch limit still counts as started, because
// Run keeps trying; other errors are thrown, logged and answered with false.
bool TDirMon::Start() {
  if (active()) return true;
  try {
    if (folder_.empty()) throw std::runtime_error("no folder");
    watcher_ = std::make_unique<platform::FolderWatcher>();
    if (!watcher_->ok()) throw std::runtime_error(platform::ErrorText(watcher_->error()));
    watcher_->set_budget(watch_budget_);
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      by_watch_.clear();
      by_sys_.clear();
      unwatched_.clear();
      root_missing_ = false;
    }
    pending_.reset();
    root_id_.reset();
    parent_watch_ = -1;
    parent_sys_.clear();
    limit_logged_ = false;
    const int wd = watcher_->AddWatch(folder_);
    if (wd >= 0) {
      std::lock_guard<std::mutex> guard(status_mutex_);
      by_watch_[wd] = "";
      by_sys_[""] = wd;
      root_id_ = platform::GetFolderId(folder_);
    } else if (-wd == ENOENT || -wd == ENOTDIR) {
      Log("[DIRMON] the folder does not exist; it is watched when it appears: " + folder_);
      std::lock_guard<std::mutex> guard(status_mutex_);
      root_missing_ = true;
    } else if (-wd == ENOSPC) {
      {
        // The lock ends before Problem is called: its handler receives this monitor and may call
        // Status, which takes the same mutex and would wait forever.
        std::lock_guard<std::mutex> guard(status_mutex_);
        unwatched_[""] = LimitReason();
      }
      limit_logged_ = true;
      Problem("cannot watch " + folder_ + ": " + LimitReason() +
              "; its changes are found by rescans");
    } else {
      throw std::runtime_error(platform::ErrorText(-wd));
    }
    // Cleared before the thread starts, since Run's loop ends as soon as it finds stop_ set.
    stop_ = false;
    ready_ = false;
    active_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TDirMon.Start ") + e.what() + " folder=" + folder_);
    watcher_.reset();
    active_ = false;
    return false;
  }
}

void TDirMon::Stop() {
  if (!active_.load() && !thread_.joinable()) return;
  // Set before Wake, so that the thread finds the flag when its Read returns; in the other order
  // it could go back to waiting.
  stop_ = true;
  if (watcher_) watcher_->Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  watcher_.reset();
  active_ = false;
  pending_.reset();
  parent_watch_ = -1;
  std::lock_guard<std::mutex> guard(status_mutex_);
  by_watch_.clear();
  by_sys_.clear();
  unwatched_.clear();
  root_missing_ = false;
}

// Copies the state under the lock, so the watch counts and the list of unwatched folders belong to
// the same moment. A missing root is listed under the empty name.
MonitorStatus TDirMon::Status() const {
  MonitorStatus s;
  s.folder = folder_;
  s.active = active();
  s.retry_ms = retry_ms_;
  s.watch_cap = platform::FolderWatchCap();
  std::lock_guard<std::mutex> guard(status_mutex_);
  s.watched_folders = static_cast<int64_t>(by_watch_.size());
  if (root_missing_) s.unwatched.emplace_back("", "does not exist; watched when it appears");
  for (const auto& [rel, reason] : unwatched_) s.unwatched.emplace_back(rel, reason);
  s.overflows = overflows_;
  s.rescans = rescans_;
  int64_t bytes = 0;
  // A hash node and a tree node per watch, each with its path text.
  for (const auto& [wd, sys_rel] : by_watch_)
    bytes += 64 + static_cast<int64_t>(sys_rel.capacity());
  // An estimate: a watch whose path text has a capacity of 15 counts 64 + 15 in each map, 158
  // bytes, and each hash bucket adds 8.
  for (const auto& [sys_rel, wd] : by_sys_) bytes += 64 + static_cast<int64_t>(sys_rel.capacity());
  bytes += static_cast<int64_t>(by_watch_.bucket_count() * 8);
  s.memory_bytes = bytes;
  return s;
}

// Counts rescans under the lock but calls the callback without it, so the callback may ask for
// Status. Exceptions are caught here because one leaving the thread's function would end the
// program.
void TDirMon::Report(int change, std::string_view old_name, std::string_view name) {
  if (change == kMonitorRescan) {
    std::lock_guard<std::mutex> guard(status_mutex_);
    ++rescans_;
  }
  if (!callback_) return;
  try {
    callback_(*this, change, old_name, name);
  } catch (...) {
    Log("Exception TDirMon.Report");
  }
}

void TDirMon::ReportSys(int change, const std::string& sys_old, const std::string& sys_rel) {
  // The callback gets views into temporary strings that live only until this call returns; it must
  // copy a name it wants to keep.
  Report(change, WithoutSlash(sys_old), WithoutSlash(sys_rel));
}

void TDirMon::Problem(std::string text) {
  Log("[DIRMON] " + text);
  if (problem_) problem_(*this, text);
}

// Sets one watch and records it in both maps. A folder that vanished meanwhile is not recorded,
// while any other failure puts it in unwatched_ for RetryUnwatched to take up.
int TDirMon::AddOne(const std::string& sys_rel) {
  const int wd = watcher_->AddWatch(folder_ + sys_rel);
  if (wd >= 0) {
    if (seen_ != nullptr) seen_->insert(wd);
    std::lock_guard<std::mutex> guard(status_mutex_);
    // The same folder under another name: reached twice (a bind mount), the
    // first name stays; moved while notices were lost, the new name is kept.
    auto old = by_watch_.find(wd);
    if (old != by_watch_.end() && old->second != sys_rel) {
      const std::optional<platform::FolderId> before = platform::GetFolderId(folder_ + old->second);
      // before is tested first because two missing folders would otherwise compare equal.
      if (before && before == platform::GetFolderId(folder_ + sys_rel)) return wd;
      auto key = by_sys_.find(old->second);
      // The old name is dropped only while it still leads to this watch; it may already belong to
      // another folder.
      if (key != by_sys_.end() && key->second == wd) by_sys_.erase(key);
    }
    // The name leads to another folder than the one watched under it.
    auto stale = by_sys_.find(sys_rel);
    if (stale != by_sys_.end() && stale->second != wd) {
      watcher_->RemoveWatch(stale->second);
      by_watch_.erase(stale->second);
    }
    by_watch_[wd] = sys_rel;
    by_sys_[sys_rel] = wd;
    // A success takes the folder off the retry list, including when a walk from a folder above
    // reaches it first.
    unwatched_.erase(sys_rel);
    if (sys_rel.empty()) root_id_ = platform::GetFolderId(folder_);
    return wd;
  }
  const int error = -wd;
  if (error == ENOENT || error == ENOTDIR) return -1;  // gone meanwhile
  const std::string reason = ReasonOf(error);
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    unwatched_[sys_rel] = reason;
  }
  // The limit would hit every further folder of a walk, so it is told once until RetryUnwatched
  // clears the flag; other errors are told for each folder.
  if (error != ENOSPC || !limit_logged_) {
    if (error == ENOSPC) limit_logged_ = true;
    Problem("cannot watch " + folder_ + sys_rel + ": " + reason +
            "; its changes are found by rescans");
  }
  return false;
}

// Walks with a list of its own instead of recursion, so deep trees do not use up the stack. Each
// folder is watched before it is listed: an entry made in between is then either in the list or in
// a notice.
void TDirMon::AddTree(const std::string& sys_rel) {
  std::vector<std::string> todo{sys_rel};
  std::vector<platform::DirEntry> entries;
  // A folder met again under another name (a bind mount of a folder above
  // it) is not entered twice: the walk would never end.
  std::unordered_set<int> entered;
  while (!todo.empty() && !stop_.load()) {
    const std::string s = std::move(todo.back());
    todo.pop_back();
    const int wd = AddOne(s);
    if (wd < 0 || !subtree_ || !entered.insert(wd).second) continue;
    entries.clear();
    if (!platform::ListDir(folder_ + s, &entries)) continue;
    for (const platform::DirEntry& e : entries) {
      // Links to folders are not followed, which could lead out of the tree or round in a circle.
      if (!e.is_dir || e.is_symlink) continue;
      // Dispatch applies the same two tests to new folders; they must stay alike, or a folder's
      // treatment would depend on when it was made.
      if (!e.name.empty() && e.name[0] == '.') continue;
      if (skip_ && skip_(folder_ + s + e.name + "/")) continue;
      todo.push_back(s + e.name + "/");
    }
  }
}

// Takes the lock itself, so callers must not hold it. The closing slash matters: "a/" covers "a/"
// and "a/b/" but not "ab/". The empty string matches every key and clears the whole tree.
void TDirMon::RemoveTree(const std::string& sys_rel) {
  std::lock_guard<std::mutex> guard(status_mutex_);
  // A subtree's keys all begin with its name: one range of the ordered map.
  auto it = by_sys_.lower_bound(sys_rel);
  while (it != by_sys_.end() && it->first.compare(0, sys_rel.size(), sys_rel) == 0) {
    watcher_->RemoveWatch(it->second);
    by_watch_.erase(it->second);
    it = by_sys_.erase(it);
  }
  auto u = unwatched_.lower_bound(sys_rel);
  while (u != unwatched_.end() && u->first.compare(0, sys_rel.size(), sys_rel) == 0) {
    u = unwatched_.erase(u);
  }
}

// Gives the watches new names without setting them again, since a watch follows its folder through
// a rename. From "a/" to "b/", the key "a/x/" becomes "b/x/". The entries are collected first, so
// no new key is inserted into the range being walked.
void TDirMon::RenameTree(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(status_mutex_);
  std::vector<std::pair<std::string, int>> moved;
  auto it = by_sys_.lower_bound(from);
  while (it != by_sys_.end() && it->first.compare(0, from.size(), from) == 0) {
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = by_sys_.erase(it);
  }
  for (auto& [sys_rel, wd] : moved) {
    by_watch_[wd] = sys_rel;
    by_sys_[sys_rel] = wd;
  }
  std::vector<std::pair<std::string, std::string>> moved_unwatched;
  auto u = unwatched_.lower_bound(from);
  while (u != unwatched_.end() && u->first.compare(0, from.size(), from) == 0) {
    moved_unwatched.emplace_back(to + u->first.substr(from.size()), u->second);
    u = unwatched_.erase(u);
  }
  for (auto& [sys_rel, reason] : moved_unwatched) unwatched_[sys_rel] = std::move(reason);
}

void TDirMon::EmitMoveOut(const PendingMove& move) {
  // The pending name has no slash; adding one limits the removal to that folder and what is below
  // it.
  if (move.is_dir) RemoveTree(move.sys_rel + "/");
  ReportSys(kMonitorRemoved, {}, move.sys_rel);
}

void TDirMon::RetryUnwatched() {
  std::vector<std::string> retry;
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    // Copied first, because the walks below add to and erase from unwatched_.
    for (const auto& [sys_rel, reason] : unwatched_) retry.push_back(sys_rel);
  }
  limit_logged_ = false;
  for (const std::string& sys_rel : retry) {
    if (stop_.load()) break;
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      // Gone with a folder above it, or watched by an earlier retry's walk.
      if (unwatched_.erase(sys_rel) == 0) continue;
    }
    if (!platform::GetFolderId(folder_ + sys_rel)) {
      // With its entry erased above, the root is neither watched nor listed, and CheckRoot then
      // marks it as missing.
      if (sys_rel.empty()) CheckRoot();
      continue;
    }
    AddTree(sys_rel);
    // Watched now or not, what changed there meanwhile is found by a walk.
    ReportSys(kMonitorRescan, {}, sys_rel);
  }
}

// Brings the watches back in line with the disk after lost notices: AddTree walks again while
// AddOne notes each watch it meets in seen_, and the watches not met are dropped.
void TDirMon::Resync() {
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    if (by_sys_.count("") == 0) return;  // waited for, or tried again later
    unwatched_.clear();
  }
  std::unordered_set<int> seen;
  seen_ = &seen;
  AddTree("");
  seen_ = nullptr;
  // A walk cut short has not met every folder, so its gaps say nothing about which watches are
  // stale.
  if (stop_.load()) return;
  // Watches the walk did not meet belong to folders deleted or moved out
  // while the notices were lost.
  std::lock_guard<std::mutex> guard(status_mutex_);
  // Collected first, as erasing from by_watch_ inside the loop over it would invalidate the
  // iterator in use.
  std::vector<int> stale;
  for (const auto& [wd, sys_rel] : by_watch_) {
    if (seen.count(wd) == 0) stale.push_back(wd);
  }
  for (int wd : stale) {
    auto it = by_watch_.find(wd);
    auto key = by_sys_.find(it->second);
    if (key != by_sys_.end() && key->second == wd) by_sys_.erase(key);
    by_watch_.erase(it);
    watcher_->RemoveWatch(wd);
  }
}

// Drops every watch in the tree and marks the root as missing, so that CheckRoot waits for it. The
// rescan report goes out after the lock is released.
void TDirMon::LoseRoot(std::string_view why) {
  Log("[DIRMON] the watched folder " + std::string(why) + ": " + folder_ +
      "; it is watched again when it is back");
  RemoveTree("");
  root_id_.reset();
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    root_missing_ = true;
  }
  // What was indexed there is gone from its place.
  Report(kMonitorRescan, {}, {});
}

// Climbs from the folder until a parent exists, so that the folder's return gives a notice. For
// "/a/b/c/" it tries "/a/b/", then "/a/", then "/".
void TDirMon::WatchNearestParent() {
  std::string path = WithoutSlash(folder_);
  while (true) {
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos) return;
    path.resize(cut);
    const std::string dir = path + "/";
    if (!platform::GetFolderId(dir)) {
      if (path.empty()) return;
      continue;
    }
    // Already watching the nearest parent; setting the watch again on each check would gain
    // nothing.
    if (dir == parent_sys_ && parent_watch_ >= 0) return;
    if (parent_watch_ >= 0) watcher_->RemoveWatch(parent_watch_);
    const int wd = watcher_->AddWatch(dir);
    // Without it, the look every kRootCheckMs still finds the folder.
    parent_watch_ = wd >= 0 ? wd : -1;
    parent_sys_ = dir;
    return;
  }
}

// Compares the root with the folder id kept when it was watched, which reveals another folder put
// in its place under the same name. A lost root goes through LoseRoot, and the next round tries to
// watch it again or falls back to a parent.
void TDirMon::CheckRoot() {
  // A few rounds: the folder may appear while its parent's watch is being set.
  for (int round = 0; round < 3 && !stop_.load(); ++round) {
    bool watched = false;
    bool missing = false;
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      watched = by_sys_.count("") != 0;
      // Lost with the notices of an overflow.
      if (!watched && !root_missing_ && unwatched_.count("") == 0) root_missing_ = true;
      missing = root_missing_;
    }
    if (watched) {
      const std::optional<platform::FolderId> id = platform::GetFolderId(folder_);
      if (!id) {
        LoseRoot("is gone");
      } else if (root_id_ && *id != *root_id_) {
        LoseRoot("was replaced by another folder");
      } else {
        return;
      }
      continue;
    }
    // Beyond the watch limit or unreadable: tried again with the other folders.
    if (!missing) return;
    if (!platform::GetFolderId(folder_)) {
      WatchNearestParent();
      // The folder may have appeared before the parent's watch was set, and no notice would tell
      // of it, so it is looked for once more.
      if (platform::GetFolderId(folder_)) continue;
      return;
    }
    AddTree("");
    bool back = false;
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      back = by_sys_.count("") != 0;
      // Watched, or listed as unwatched and tried again later.
      if (back || unwatched_.count("") != 0) root_missing_ = false;
      // Once the root is watched or on the retry list, the parent's watch has no more use and is
      // given back.
      if (!root_missing_ && parent_watch_ >= 0) {
        watcher_->RemoveWatch(parent_watch_);
        parent_watch_ = -1;
        parent_sys_.clear();
      }
    }
    if (!back) return;
    Log("[DIRMON] the watched folder is there again: " + folder_);
    Report(kMonitorRescan, {}, {});
    return;
  }
}

// Turns each notice into a path through its watch and reports it in the order of arrival. The
// first half of a rename waits in pending_, also from one call to the next, until its partner with
// the same cookie comes or something else shows that there is none.
void TDirMon::Dispatch(const std::vector<platform::FolderEvent>& events) {
  for (const platform::FolderEvent& e : events) {
    if (stop_.load()) break;
    // Whatever happened after a move out of the tree comes after its removal.
    if (pending_ && !(e.moved_to && e.cookie == pending_->cookie)) {
      const PendingMove move = std::move(*pending_);
      pending_.reset();
      EmitMoveOut(move);
    }
    if (e.overflow) {
      {
        std::lock_guard<std::mutex> guard(status_mutex_);
        ++overflows_;
      }
      Problem("too many changes at once in " + folder_ +
              " (the change queue overflowed); watching its folders again and rescanning");
      Resync();
      check_root_ = true;
      Report(kMonitorRescan, {}, {});
      continue;
    }
    // The parent's watch is not in by_watch_, so it must be handled before the lookup. Its notices
    // only ask Run to call CheckRoot.
    if (parent_watch_ >= 0 && e.watch == parent_watch_) {
      if (e.watch_gone) parent_watch_ = -1;
      check_root_ = true;
      continue;
    }
    std::string dir;
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      auto it = by_watch_.find(e.watch);
      // Notices still queued for a watch that was removed meanwhile have no path any more and are
      // dropped.
      if (it == by_watch_.end()) continue;
      dir = it->second;
      if (e.watch_gone) {
        auto key = by_sys_.find(dir);
        // The name may already stand for a newer watch, whose entry has to stay.
        if (key != by_sys_.end() && key->second == e.watch) by_sys_.erase(key);
        by_watch_.erase(it);
      }
    }
    if (e.watch_gone && dir.empty()) {
      LoseRoot("is gone");
      check_root_ = true;  // perhaps made again already
      continue;
    }
    // A subfolder's own end is also told by the folder above it, with a name, and is reported from
    // there. The root has no watched folder above it, so it is checked instead.
    if (e.watch_gone || (e.folder_gone && e.name.empty())) {
      if (dir.empty()) check_root_ = true;
      continue;
    }
    if (e.name.empty()) continue;
    const std::string sys_rel = dir + e.name;
    const bool hidden_dir = e.is_dir && e.name[0] == '.';
    // Files are never put to skip_, and hidden folders are left out without asking it.
    const bool skipped_dir = e.is_dir && (hidden_dir || (skip_ && skip_(folder_ + sys_rel + "/")));
    if (e.moved_from) {
      // Nothing is reported yet: whether this is a rename or a removal depends on what follows.
      pending_ = PendingMove{e.cookie, sys_rel, e.is_dir, NowMs()};
      continue;
    }
    if (e.moved_to && pending_) {  // its partner, as checked above
      const PendingMove from = std::move(*pending_);
      pending_.reset();
      if (e.is_dir) {
        // A folder renamed to a skipped name leaves the watched set, so the rename is reported as
        // a removal.
        if (skipped_dir) {
          EmitMoveOut(from);
          continue;
        }
        // The known watches get their new names before the walk, so AddOne finds them matching.
        // The walk then adds folders not watched before, as when ".old" becomes "new".
        RenameTree(from.sys_rel + "/", sys_rel + "/");
        if (subtree_) AddTree(sys_rel + "/");
      }
      ReportSys(kMonitorRenamed, from.sys_rel, sys_rel);
      continue;
    }
    if (e.created || e.moved_to) {  // moved in from outside: as if made here
      if (e.is_dir) {
        if (skipped_dir) continue;
        // Entries made before the watch existed are found by walking it.
        if (subtree_) AddTree(sys_rel + "/");
        // Files already inside gave no notice of their own, so the whole folder is reported for a
        // rescan.
        ReportSys(kMonitorRescan, {}, sys_rel);
      } else {
        ReportSys(kMonitorAdded, {}, sys_rel);
      }
      continue;
    }
    if (e.deleted) {
      if (e.is_dir) RemoveTree(sys_rel + "/");
      ReportSys(kMonitorRemoved, {}, sys_rel);
      continue;
    }
    // Changes to a folder's own attributes are passed over; only files are reported as modified.
    if ((e.written || e.attributes) && !e.is_dir) ReportSys(kMonitorModified, {}, sys_rel);
  }
}

// The thread's body. The first walk is made here, and ready_ is set only when it is done. After
// that each turn reads notices, dispatches them, settles an overdue move, checks the root and
// retries unwatched folders.
void TDirMon::Run() {
  bool root_watched = false;
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    root_watched = by_sys_.count("") != 0;
  }
  if (root_watched) {
    AddTree("");
  } else {
    CheckRoot();
  }
  ready_ = true;
  std::vector<platform::FolderEvent> events;
  int64_t last_retry = NowMs();
  int64_t last_root_check = last_retry;
  while (!stop_.load()) {
    events.clear();
    // Waits at most 40 ms while half a rename is pending, so a removal is not reported late, and
    // otherwise up to a second, which keeps the periodic checks below running in a quiet tree.
    if (!watcher_->Read(pending_ ? static_cast<int>(kMovePairMs) : 1000, &events)) {
      Problem("reading changes failed: " + platform::ErrorText(errno) + "; rescanning");
      Report(kMonitorRescan, {}, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    // Cleared before Dispatch, which sets it when a notice concerns the root or a parent of it.
    check_root_ = false;
    Dispatch(events);
    const int64_t now = NowMs();
    // Settles a move whose partner has not come when no later notice did it in Dispatch.
    if (pending_ && now - pending_->since_ms >= kMovePairMs) {
      const PendingMove move = std::move(*pending_);
      pending_.reset();
      EmitMoveOut(move);
    }
    if (check_root_ || now - last_root_check >= kRootCheckMs) {
      last_root_check = now;
      CheckRoot();
    }
    if (now - last_retry >= static_cast<int64_t>(retry_ms_)) {
      last_retry = now;
      bool any = false;
      {
        std::lock_guard<std::mutex> guard(status_mutex_);
        any = !unwatched_.empty();
      }
      if (any) RetryUnwatched();
    }
  }
}

bool ChangeNotificationTest(std::string_view folder) { return platform::CanWatchFolder(folder); }

}  // namespace changes
