#include "changes/dir_mon.h"

#include <cerrno>
#include <chrono>
#include <deque>

#include "platform/app_paths.h"
#include "platform/dir_stream.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/inotify.h"

namespace changes {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A rename's second half arrives right after the first; a move out of the
// tree has none. This long after the first half, it counts as a removal.
constexpr int64_t kMovePairMs = 40;

std::string WithoutSlash(const std::string& rel) {
  return !rel.empty() && rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel;
}

}  // namespace

TDirMon::TDirMon(foundation::TIndxLog* log, FolderTermFunction folder_terms)
    : log_(log), folder_term_function_(std::move(folder_terms)) {}

TDirMon::~TDirMon() { Stop(); }

void TDirMon::Log(std::string_view message) const { foundation::LogWrite(log_, message); }

bool TDirMon::SetFolder(std::string_view path) {
  std::string folder = platform::WithTrailingSlash(path);
  if (!platform::DirExists(folder)) return false;
  const bool was_active = active();
  if (was_active) Stop();
  folder_ = std::move(folder);
  folder_terms_.clear();
  if (folder_term_function_) folder_term_function_(folder_, &folder_terms_);
  if (was_active) (void)Start();
  return true;
}

bool TDirMon::Start() {
  if (active()) return true;
  try {
    if (folder_.empty()) throw std::runtime_error("no folder");
    watcher_ = std::make_unique<platform::FolderWatcher>();
    if (!watcher_->ok()) throw std::runtime_error(platform::ErrorText(watcher_->error()));
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      by_watch_.clear();
      by_rel_.clear();
      unwatched_.clear();
      unwatched_sys_.clear();
      limit_logged_ = false;
    }
    const int wd = watcher_->AddWatch(platform::SysPath(folder_));
    if (wd < 0) throw std::runtime_error(platform::ErrorText(-wd));
    {
      std::lock_guard<std::mutex> guard(status_mutex_);
      by_watch_[wd] = WatchedFolder{"", ""};
      by_rel_[""] = wd;
    }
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
  stop_ = true;
  if (watcher_) watcher_->Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  watcher_.reset();
  active_ = false;
  std::lock_guard<std::mutex> guard(status_mutex_);
  by_watch_.clear();
  by_rel_.clear();
}

MonitorStatus TDirMon::Status() const {
  MonitorStatus s;
  s.folder = folder_;
  s.active = active();
  std::lock_guard<std::mutex> guard(status_mutex_);
  s.watched_folders = static_cast<int64_t>(by_watch_.size());
  s.unwatched = unwatched_;
  s.overflows = overflows_;
  s.rescans = rescans_;
  int64_t bytes = 0;
  // Two hash nodes per watch plus the path texts they hold.
  for (const auto& [wd, f] : by_watch_) {
    bytes += 96 + static_cast<int64_t>(f.rel.capacity() + f.sys_rel.capacity());
  }
  for (const auto& [rel, wd] : by_rel_) bytes += 64 + static_cast<int64_t>(rel.capacity());
  bytes += static_cast<int64_t>(by_watch_.bucket_count() * 8 + by_rel_.size() * 32);
  s.memory_bytes = bytes;
  return s;
}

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

void TDirMon::Problem(std::string text) {
  Log("[DIRMON] " + text);
  if (problem_) problem_(*this, text);
}

bool TDirMon::AddOne(const std::string& rel, const std::string& sys_rel) {
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    if (by_rel_.count(rel) != 0) return true;
  }
  int64_t watches = 0;
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    watches = static_cast<int64_t>(by_watch_.size());
  }
  const int wd = watch_budget_ >= 0 && watches >= watch_budget_
                     ? -ENOSPC
                     : watcher_->AddWatch(platform::SysPath(folder_) + sys_rel);
  if (wd >= 0) {
    std::lock_guard<std::mutex> guard(status_mutex_);
    auto old = by_watch_.find(wd);
    // The same folder reached under another name (a bind mount, a moved tree):
    // the newest name is the one the system reports.
    if (old != by_watch_.end()) by_rel_.erase(old->second.rel);
    by_watch_[wd] = WatchedFolder{rel, sys_rel};
    by_rel_[rel] = wd;
    return true;
  }
  const int error = -wd;
  if (error == ENOENT || error == ENOTDIR) return false;  // gone meanwhile
  std::string reason;
  if (error == ENOSPC) {
    reason = "watch limit reached (fs.inotify.max_user_watches = " +
             std::to_string(platform::FolderWatchLimit()) + ")";
  } else {
    reason = platform::ErrorText(error);
  }
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    unwatched_.emplace_back(rel, reason);
    unwatched_sys_.push_back(sys_rel);
  }
  if (error != ENOSPC || !limit_logged_) {
    if (error == ENOSPC) limit_logged_ = true;
    Problem("cannot watch " + folder_ + rel + ": " + reason +
            "; its changes are found by rescans");
  }
  return false;
}

void TDirMon::AddTree(const std::string& rel, const std::string& sys_rel) {
  std::vector<std::pair<std::string, std::string>> todo{{rel, sys_rel}};
  std::vector<platform::DirEntry> entries;
  while (!todo.empty() && !stop_.load()) {
    auto [r, s] = std::move(todo.back());
    todo.pop_back();
    if (!AddOne(r, s) || !subtree_) continue;
    entries.clear();
    if (!platform::ListDir(folder_ + r, &entries)) continue;
    for (const platform::DirEntry& e : entries) {
      if (!e.is_dir || e.is_symlink) continue;
      if (!e.convertible) {
        Log("[DIRMON] folder name cannot be represented, not watched: " + folder_ + r +
            platform::Utf8ToCp1251Lossy(e.sys_name, '?'));
        continue;
      }
      if (!e.name.empty() && e.name[0] == '.') continue;
      std::string child = r + e.name + "/";
      if (skip_ && skip_(folder_ + child)) continue;
      todo.emplace_back(std::move(child), s + e.sys_name + "/");
    }
  }
}

void TDirMon::RemoveTree(const std::string& rel) {
  std::lock_guard<std::mutex> guard(status_mutex_);
  // The subtree's keys all begin with `rel`: one range of the ordered map.
  auto it = by_rel_.lower_bound(rel);
  while (it != by_rel_.end() && it->first.compare(0, rel.size(), rel) == 0) {
    watcher_->RemoveWatch(it->second);
    by_watch_.erase(it->second);
    it = by_rel_.erase(it);
  }
}

void TDirMon::RenameTree(const std::string& from, const std::string& to, const std::string& sys_to) {
  std::lock_guard<std::mutex> guard(status_mutex_);
  std::vector<std::pair<std::string, int>> moved;
  auto it = by_rel_.lower_bound(from);
  while (it != by_rel_.end() && it->first.compare(0, from.size(), from) == 0) {
    moved.emplace_back(it->first, it->second);
    it = by_rel_.erase(it);
  }
  for (auto& [rel, wd] : moved) {
    WatchedFolder& f = by_watch_[wd];
    const std::string tail = rel.substr(from.size());
    const std::string sys_tail =
        f.sys_rel.size() >= tail.size() ? f.sys_rel.substr(f.sys_rel.size() - tail.size()) : tail;
    f.rel = to + tail;
    f.sys_rel = sys_to + sys_tail;
    by_rel_[f.rel] = wd;
  }
}

void TDirMon::EmitMoveOut(const PendingMove& move) {
  if (move.is_dir) RemoveTree(move.rel + "/");
  Report(kMonitorRemoved, {}, move.rel);
}

void TDirMon::RetryUnwatched() {
  std::vector<std::pair<std::string, std::string>> retry;
  std::vector<std::string> retry_sys;
  {
    std::lock_guard<std::mutex> guard(status_mutex_);
    retry.swap(unwatched_);
    retry_sys.swap(unwatched_sys_);
    limit_logged_ = false;
  }
  for (size_t i = 0; i < retry.size() && !stop_.load(); ++i) {
    if (!platform::DirExists(folder_ + retry[i].first)) continue;
    AddTree(retry[i].first, retry_sys[i]);
    // Watched now or not, what changed there meanwhile is found by a walk.
    Report(kMonitorRescan, {}, WithoutSlash(retry[i].first));
  }
}

void TDirMon::Run() {
  AddTree("", "");
  ready_ = true;
  std::vector<platform::FolderEvent> events;
  std::deque<PendingMove> pending;
  int64_t last_retry = NowMs();
  while (!stop_.load()) {
    events.clear();
    if (!watcher_->Read(pending.empty() ? 1000 : static_cast<int>(kMovePairMs), &events)) {
      Problem("reading changes failed: " + platform::ErrorText(errno) + "; rescanning");
      Report(kMonitorRescan, {}, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    for (const platform::FolderEvent& e : events) {
      if (stop_.load()) break;
      if (e.overflow) {
        {
          std::lock_guard<std::mutex> guard(status_mutex_);
          ++overflows_;
        }
        for (const PendingMove& m : pending) EmitMoveOut(m);
        pending.clear();
        Problem("too many changes at once in " + folder_ + " (the change queue overflowed); rescanning");
        Report(kMonitorRescan, {}, {});
        continue;
      }
      WatchedFolder dir;
      {
        std::lock_guard<std::mutex> guard(status_mutex_);
        auto it = by_watch_.find(e.watch);
        if (it == by_watch_.end()) continue;
        dir = it->second;
        if (e.watch_gone) {
          by_rel_.erase(it->second.rel);
          by_watch_.erase(it);
          continue;
        }
      }
      if (e.name.empty()) {
        if (e.folder_gone && dir.rel.empty()) Log("[DIRMON] the watched folder is gone: " + folder_);
        continue;
      }
      std::string name;
      if (!platform::Utf8ToCp1251(e.name, &name)) {
        Log("[DIRMON] name cannot be represented, change ignored: " + folder_ + dir.rel +
            platform::Utf8ToCp1251Lossy(e.name, '?'));
        continue;
      }
      const std::string rel = dir.rel + name;
      const std::string sys_rel = dir.sys_rel + e.name;
      const bool hidden_dir = e.is_dir && !name.empty() && name[0] == '.';
      const bool skipped_dir = e.is_dir && (hidden_dir || (skip_ && skip_(folder_ + rel + "/")));
      if (e.moved_from) {
        PendingMove m{e.cookie, rel, sys_rel, e.is_dir, NowMs()};
        pending.push_back(std::move(m));
        continue;
      }
      if (e.moved_to) {
        auto it = pending.begin();
        while (it != pending.end() && it->cookie != e.cookie) ++it;
        if (it != pending.end()) {
          const PendingMove from = *it;
          pending.erase(it);
          if (e.is_dir) {
            if (skipped_dir) {
              RemoveTree(from.rel + "/");
              Report(kMonitorRemoved, {}, from.rel);
              continue;
            }
            RenameTree(from.rel + "/", rel + "/", sys_rel + "/");
            if (subtree_) AddTree(rel + "/", sys_rel + "/");
          }
          Report(kMonitorRenamed, from.rel, rel);
          continue;
        }
        // Moved in from outside the tree: as if made here.
      }
      if (e.created || e.moved_to) {
        if (e.is_dir) {
          if (skipped_dir) continue;
          // Entries made before the watch existed are found by walking it.
          if (subtree_) AddTree(rel + "/", sys_rel + "/");
          Report(kMonitorRescan, {}, rel);
        } else {
          Report(kMonitorAdded, {}, rel);
        }
        continue;
      }
      if (e.deleted) {
        if (e.is_dir) RemoveTree(rel + "/");
        Report(kMonitorRemoved, {}, rel);
        continue;
      }
      if ((e.written || e.attributes) && !e.is_dir) Report(kMonitorModified, {}, rel);
    }
    const int64_t now = NowMs();
    while (!pending.empty() && now - pending.front().since_ms >= kMovePairMs) {
      EmitMoveOut(pending.front());
      pending.pop_front();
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
