#pragma once
// The resident engine: one engine object kept for the life of a process that
// holds the index (`varudara-cli watch` and the desktop program host it the
// same way). It runs live mode with the folder monitors, the update and
// rebuild timers, real-time passes, and answers the command line over the
// engine socket, so that a search in another process sees what this one sees.
//
// Calls from the engine (status, passes, notices) arrive on worker threads
// through the host's engine::TIndxUi; a host with a window crosses to its own
// thread itself.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "changes/dir_mon.h"
#include "changes/timers.h"
#include "engine/indx.h"

namespace search {
class TSearchIndex;
class TSearchConnections;
class TSmartFolders;
}  // namespace search

namespace service {

class CommandOutput;
class DesktopSearch;
class DesktopSearchBus;
class EngineSocketServer;
class ItemLauncher;
class PlugChannel;

struct ResidentOptions {
  std::string home;  // data home with trailing "/", internal encoding
  bool log_enabled = false;
  changes::IdleSource* idle = nullptr;  // not owned; null: idle time unknown
  engine::TIndxUi* ui = nullptr;        // not owned
  bool serve_socket = true;
  // Listen for the mail plug-in's broadcasts on a socket of this process (a
  // process without a window of its own, whose messages arrive elsewhere).
  bool listen_plugin = false;
  // Asked over the socket to end (the command line's "stop"): the host quits
  // the way the user's quit does (stop a run, save the last changes, end).
  std::function<void()> on_quit_request;
  // Told about the copy when a new index folder takes effect at start-up
  // (the desktop program's transfer window); not owned, may be null.
  foundation::IndexMoveProgress* move_progress = nullptr;
  // Serve the desktop's own search (GNOME Shell's overview, KRunner) on the
  // session bus while this instance runs. VARUDARA_DESKTOP_SEARCH=0 in the
  // environment turns it off.
  bool desktop_search = true;
  // The desktop search's "launch search": show the window with the words
  // (UTF-8); false when this process has none. Called on a worker thread.
  std::function<bool(const std::string& words)> on_launch_search;
  // The desktop notification sent instead when there is no window ("%s": the
  // words); empty: none.
  std::string launch_search_notice;
  // Tests and measurements.
  uint32_t monitor_retry_ms = 300000;
  // A pause between opening the index and answering on the socket, as a slow
  // start has (callers meanwhile find the instance starting).
  int start_pause_ms = 0;
  int32_t word_capacity = engine::kMaxWords;
};

class ResidentEngine {
 public:
  explicit ResidentEngine(ResidentOptions options);
  // Ends the way QuitAndWait() does when it was not called.
  ~ResidentEngine();
  ResidentEngine(const ResidentEngine&) = delete;
  ResidentEngine& operator=(const ResidentEngine&) = delete;

  // False when the index could not be opened or another process writes it.
  [[nodiscard]] bool ok() const;
  // Why not (English, for a message box or the console).
  [[nodiscard]] std::string problem() const;

  engine::TINDX& engine() { return *engine_; }
  // The index as searches of this process see it (memory included).
  search::TSearchIndex* search_index() { return search_index_.get(); }
  // The saved searches ("sf.txt" in the data home).
  search::TSmartFolders* smart_folders() { return smart_folders_.get(); }
  // The mail plug-in channel (null when the index could not be opened); the
  // desktop program hands it the broadcasts its window receives.
  PlugChannel* plug_channel() { return plug_.get(); }
  // Whether the desktop search is served, in one line (for the console and stats).
  [[nodiscard]] std::string desktop_search_status() const;
  // The socket path the command line reaches this instance at.
  [[nodiscard]] const std::string& socket_path() const { return socket_path_; }

  // The quit protocol: a running indexer is stopped (it saves what it
  // collected), then the unsaved real-time changes are saved; `done` runs on
  // a worker thread when everything is on disk. A second call while one is
  // under way does nothing.
  void Quit(std::function<void()> done);
  // The same, waiting for it (SIGTERM, end of the session).
  void QuitAndWait();

  // Lines for `stats` while this instance holds the index: monitors (folders
  // watched, folders not watched and why, overflows), pending changes, words
  // in memory.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> LiveStatus() const;

 private:
  // The command line's request, answered on a socket worker thread; its
  // exit code.
  int HandleRequest(const std::vector<std::string>& argv, CommandOutput* output);
  std::function<int(const std::vector<std::string>&, CommandOutput*)> ServeHandler();
  void StartDesktopSearch();
  void StopDesktopSearch();

  ResidentOptions options_;
  std::unique_ptr<engine::TINDX> engine_;
  std::unique_ptr<search::TSearchIndex> search_index_;
  std::unique_ptr<search::TSmartFolders> smart_folders_;
  std::unique_ptr<EngineSocketServer> server_;
  std::unique_ptr<PlugChannel> plug_;
  std::unique_ptr<ItemLauncher> launcher_;
  std::unique_ptr<DesktopSearch> desktop_search_;
  std::unique_ptr<DesktopSearchBus> desktop_bus_;
  std::string socket_path_;
  std::string problem_;
  std::mutex quit_mutex_;
  bool quitting_ = false;
  bool quit_done_ = false;
  std::condition_variable quit_cv_;
};

}  // namespace service
