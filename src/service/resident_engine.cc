/*
 * Keeps one index open in a long-running process and answers commands on it. The constructor
 * starts the engine socket first, then opens the engine and its search index, and only then lets
 * waiting commands through; the plug-in channel and the desktop search come on top. Commands
 * arrive on the socket's worker threads in HandleRequest(), which reads through the search index
 * or steers the engine's runs. Quit() takes all this down in a fixed order on a thread of its own
 * and reports the end through quit_done_, on which QuitAndWait() and the destructor rely.
 */
#include "service/resident_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "language/utf8.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "search/folder_docs.h"
#include "search/search_exec.h"
#include "search/smart_folders.h"
#include "service/commands.h"
#include "service/desktop_search.h"
#include "service/desktop_search_bus.h"
#include "service/engine_socket.h"
#include "service/plug_channel.h"

namespace service {
namespace {

// The count with its word: 1 gives "1 file", 0 and 2 give "0 files" and "2 files".
std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// May leave an instance that cannot be used: problem_ then holds the reason, ok() is false, and
// there is no socket, plug-in channel or desktop search.
ResidentEngine::ResidentEngine(ResidentOptions options) : options_(std::move(options)) {
  engine::TIndxOptions e;
  e.program_dir = options_.home;
  e.log_enabled = options_.log_enabled;
  e.use_timers = true;
  e.idle = options_.idle;
  e.ui = options_.ui;
  e.realtime = true;
  e.monitors = true;
  e.monitor_retry_ms = options_.monitor_retry_ms;
  e.word_capacity = options_.word_capacity;
  e.move_progress = options_.move_progress;
  e.find_folder_docs = [this](const std::string& folder) {
    // The engine is built before the search index, so a call during its construction finds none
    // and gets an empty list.
    if (!search_index_) return std::vector<int32_t>{};
    search::TSearchConnections connections(search_index_.get());
    return search::FolderDocumentIds(&connections, folder);
  };
  // The socket answers before the index is open: a command that comes while
  // this instance starts waits for it, instead of finding the index in use.
  if (options_.serve_socket) {
    server_ = std::make_unique<EngineSocketServer>();
    // Until SetReady() no command may run, because the handler uses engine_ and search_index_,
    // which do not exist yet.
    server_->HoldUntilReady();
    socket_path_ = EngineSocketPath(IndexFolderOfHome(options_.home));
    // A failure here is not final: with server_ empty, a second start is tried below once the
    // engine is open. There is no log yet, so none is passed.
    if (socket_path_.empty() || !server_->Start(socket_path_, ServeHandler(), nullptr)) {
      server_.reset();
      socket_path_.clear();
    }
  }
  engine_ = std::make_unique<engine::TINDX>(std::move(e));
  search_index_ = std::make_unique<search::TEngineSearchIndex>(engine_.get());
  smart_folders_ = std::make_unique<search::TSmartFolders>(options_.home + "sf.txt");
  if (engine_->index_in_use()) {
    problem_ = "the index is in use by another process";
  } else if (!engine_->files_open()) {
    problem_ = "the index cannot be opened";
  }
  if (!problem_.empty()) {
    // Callers that waited do the work themselves (and find the index in use).
    if (server_) {
      server_->SetReady(false);
      server_->Stop();
      server_.reset();
    }
    socket_path_.clear();
    return;
  }
  if (!engine_->realtime()) {
    engine_->Log("[RESIDENT] changes are not followed in real time: the index folder cannot be "
                 "watched for changes");
  }
  plug_ = std::make_unique<PlugChannel>(engine_.get());
  if (options_.listen_plugin) (void)plug_->Listen();
  if (options_.serve_socket) {
    // The folder the engine really opened decides; the path used so far was only worked out from
    // the configuration.
    const std::string path = EngineSocketPath(engine_->files()->folder());
    if (server_ && path != socket_path_) {
      // The index is elsewhere than conf.txt said before it was opened (a
      // folder moved at this start): the callers that waited ask again there.
      server_->SetReady(false);
      server_->Stop();
      server_.reset();
    }
    // Reached when the early start failed or its path was wrong. This server needs no
    // HoldUntilReady(), as the engine and the search index are already there.
    if (!server_) {
      socket_path_ = path;
      server_ = std::make_unique<EngineSocketServer>();
      if (socket_path_.empty() || !server_->Start(socket_path_, ServeHandler(), engine_->log())) {
        engine_->Log("[RESIDENT] the engine socket cannot be served at " + socket_path_);
        server_.reset();
        socket_path_.clear();
      }
    }
    if (server_) {
      server_->set_log(engine_->log());
      // Callers are still told that the instance is starting during this pause, since
      // SetReady(true) comes after it.
      if (options_.start_pause_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.start_pause_ms));
      server_->SetReady(true);
    }
  }
  StartDesktopSearch();
}

void ResidentEngine::StartDesktopSearch() {
  if (!options_.desktop_search) return;
  // Only the exact value "0" turns the search off; an unset variable or any other text leaves it
  // on.
  if (const char* env = std::getenv("VARUDARA_DESKTOP_SEARCH");
      env != nullptr && std::strcmp(env, "0") == 0) {
    engine_->Log("[RESIDENT] the desktop search is turned off (VARUDARA_DESKTOP_SEARCH=0)");
    return;
  }
  DesktopSearchOptions o;
  o.runtime_dir = platform::WithTrailingSlash(platform::RuntimeFolder());
  o.user_home = platform::HomeFolder();
  if (engine_->conf() != nullptr) o.is_archive = search::ArchiveExtensions(*engine_->conf());
  o.launch_search = options_.on_launch_search;
  // The log function keeps a plain pointer to the engine, so desktop_search_ must be destroyed
  // before engine_, as the destructor does.
  engine::TINDX* e = engine_.get();
  o.log = [e](const std::string& line) { e->Log(line); };
  launcher_ = std::make_unique<SystemItemLauncher>();
  // The search holds the launcher and the bus holds the search by plain pointer, hence the order
  // in which the three are made.
  desktop_search_ = std::make_unique<DesktopSearch>(search_index_.get(), launcher_.get(), o);
  DesktopSearchBusOptions bus;
  bus.notice_text = options_.launch_search_notice;
  desktop_bus_ = std::make_unique<DesktopSearchBus>(desktop_search_.get(), bus);
  // Without a session bus the status says why; nothing else changes.
  (void)desktop_bus_->Start();
  engine_->Log("[RESIDENT] desktop search: " + desktop_bus_->status());
}

void ResidentEngine::StopDesktopSearch() {
  // The bus is stopped but not freed, so desktop_search_status() can still ask it while the
  // instance is closing.
  if (desktop_bus_) desktop_bus_->Stop();
}

std::string ResidentEngine::desktop_search_status() const {
  if (!options_.desktop_search) return "off";
  if (!desktop_bus_) return "off";
  return desktop_bus_->status();
}

EngineSocketServer::Handler ResidentEngine::ServeHandler() {
  // The handler captures this object, so the server has to be stopped before the engine or the
  // search index is freed.
  return [this](const std::vector<std::string>& argv, CommandOutput* output) {
    return HandleRequest(argv, output);
  };
}

ResidentEngine::~ResidentEngine() {
  bool done = false;
  {
    std::lock_guard<std::mutex> guard(quit_mutex_);
    done = quit_done_;
  }
  // If a Quit() is already under way, this waits for that one instead of starting another. An
  // instance that never opened its index has nothing to save.
  if (!done && ok()) QuitAndWait();
  desktop_bus_.reset();
  desktop_search_.reset();
  plug_.reset();
  if (server_) server_->Stop();
  server_.reset();
  // The engine's find_folder_docs callback reads search_index_, so the search index is freed after
  // the engine.
  engine_.reset();
  search_index_.reset();
}

bool ResidentEngine::ok() const { return problem_.empty(); }

std::string ResidentEngine::problem() const { return problem_; }

// Only the first call counts: a later one returns at once and its `done` is never called. `done`
// runs on the quitting thread, or directly on the caller's when the index was never opened.
void ResidentEngine::Quit(std::function<void()> done) {
  {
    std::lock_guard<std::mutex> guard(quit_mutex_);
    if (quitting_) return;
    quitting_ = true;
    if (!ok()) {
      quit_done_ = true;
      quit_cv_.notify_all();
    }
  }
  if (!ok()) {
    if (done) done();
    return;
  }
  // The thread works on this object, and the destructor waits for quit_done_ so that the engine is
  // not freed under it.
  std::thread([this, done = std::move(done)] {
    engine::TINDX& e = *engine_;
    // The desktop's search goes first: no search of it reads the index from now.
    StopDesktopSearch();
    // The monitors stop reporting and a real-time pass stops between two
    // items (what it had not done yet stays in the journal); a run stops and
    // saves what it collected (the timers are not paused).
    e.BeginClose();
    if (e.New_Indx_Busy(engine::kThreadRealtime)) (void)e.New_Indx_Run_Stop(false, {}, false);
    e.WaitForThreads();
    // Stop() waits for commands that are running, and an update command returns only when its run
    // has ended. The run is therefore stopped first, or quitting would last as long as the whole
    // run.
    if (server_) server_->Stop();
    if (plug_) plug_->StopListening();
    // Then the unsaved real-time changes; a pass that began meanwhile ends first.
    std::mutex m;
    std::condition_variable cv;
    bool saved = false;
    // The save can be refused; each new attempt first waits for the engine's threads to end. Once
    // it is accepted, the callback reports the end of the save through `saved`.
    for (int attempt = 0; attempt < 100; ++attempt) {
      e.WaitForThreads();
      if (e.Flash_Indx_Run_Save_Last_Changes([&] {
            std::lock_guard<std::mutex> guard(m);
            saved = true;
            cv.notify_all();
          })) {
        break;
      }
    }
    {
      std::unique_lock<std::mutex> lock(m);
      // The condition also covers a save that finished before this wait began. Ten minutes is the
      // longest that quitting waits for it.
      cv.wait_for(lock, std::chrono::minutes(10), [&] { return saved; });
    }
    e.WaitForThreads();
    {
      std::lock_guard<std::mutex> guard(quit_mutex_);
      // Set only after the save and the last engine thread, because whoever waits for it may free
      // the engine next.
      quit_done_ = true;
    }
    quit_cv_.notify_all();
    if (done) done();
  }).detach();
}

void ResidentEngine::QuitAndWait() {
  Quit({});
  std::unique_lock<std::mutex> lock(quit_mutex_);
  // Returns at once when an earlier quit has already finished, since the condition is tested
  // before waiting.
  quit_cv_.wait(lock, [this] { return quit_done_; });
}

std::vector<std::pair<std::string, std::string>> ResidentEngine::LiveStatus() const {
  std::vector<std::pair<std::string, std::string>> lines;
  const engine::TINDX& e = *engine_;
  lines.emplace_back("Real time", e.realtime() ? "on" : "off (the index folder cannot be watched)");
  int64_t watched = 0;
  int64_t overflows = 0;
  int64_t memory = 0;
  int64_t cap = 0;
  uint32_t retry_ms = 0;
  std::vector<std::string> unwatched;
  for (const changes::MonitorStatus& m : e.MonitorStatuses()) {
    // Folders, lost notices and memory are added up over the monitors, while the watch limit and
    // the retry time are the largest value any of them reports.
    watched += m.watched_folders;
    overflows += m.overflows;
    memory += m.memory_bytes;
    cap = std::max(cap, m.watch_cap);
    // The retry time counts only from monitors that have unwatched folders, as it is printed only
    // beside those.
    if (!m.unwatched.empty()) retry_ms = std::max(retry_ms, m.retry_ms);
    // In the program's spelling, as every line here: the output converts them.
    for (const auto& [rel, why] : m.unwatched) {
      unwatched.push_back(m.folder + rel + " (" + why + ")");
    }
    if (!m.active) unwatched.push_back(m.folder + " (monitor stopped)");
  }
  // Memory is rounded up to whole KB: 1024 bytes show as 1 KB, 1025 as 2 KB.
  std::string watched_text =
      std::to_string(watched) + " (" + std::to_string((memory + 1023) / 1024) + " KB)";
  if (cap > 0) {
    watched_text += "; the program takes at most " + std::to_string(cap) +
                    " watches, a tenth of fs.inotify.max_user_watches is left to other programs";
  }
  lines.emplace_back("Folders watched", watched_text);
  std::string unwatched_text = "none";
  if (!unwatched.empty()) {
    // A folder listed here is not watched with anything below it.
    unwatched_text = Plural(static_cast<int64_t>(unwatched.size()), "folder", "folders") +
                     " (each with its subfolders): changes there are found by rescans";
    if (retry_ms > 0) {
      const uint32_t minutes = retry_ms / 60000;
      // 120000 ms reads "2 minutes", whereas 90000 ms is not a whole number of minutes and reads
      // "90 seconds".
      unwatched_text += ", tried again every " +
                        (retry_ms % 60000 == 0 ? Plural(minutes, "minute", "minutes")
                                               : Plural(retry_ms / 1000, "second", "seconds"));
    }
  }
  lines.emplace_back("Folders not watched", unwatched_text);
  // With 23 unwatched folders the first 20 get a line each, followed by "and 3 more".
  constexpr size_t kListed = 20;
  for (size_t i = 0; i < unwatched.size() && i < kListed; ++i) {
    lines.emplace_back("  not watched", unwatched[i]);
  }
  if (unwatched.size() > kListed) {
    lines.emplace_back("  not watched",
                       "and " + std::to_string(unwatched.size() - kListed) + " more");
  }
  lines.emplace_back("Lost change notices", std::to_string(overflows));
  // -1 stands for an engine without a spider and is shown as "none"; a spider that watches nothing
  // shows "0".
  const int64_t mail_folders =
      e.spider() != nullptr ? e.spider()->MailFoldersWatched() : int64_t{-1};
  lines.emplace_back("Mail folders watched",
                     mail_folders < 0 ? "none" : std::to_string(mail_folders));
  lines.emplace_back("Pending changes", std::to_string(e.unfinished_changes()));
  const auto not_indexed = e.NotIndexed();
  lines.emplace_back("Files not indexed",
                     not_indexed.empty()
                         ? "none"
                         : Plural(static_cast<int64_t>(not_indexed.size()), "file", "files"));
  for (size_t i = 0; i < not_indexed.size() && i < 20; ++i) {
    lines.emplace_back("  not indexed", not_indexed[i].first + " (" + not_indexed[i].second + ")");
  }
  lines.emplace_back("Unsaved changes", e.HasUnsavedChanges() ? "yes" : "no");
  lines.emplace_back("Desktop search", desktop_search_status());
  return lines;
}

// Runs on a socket worker thread, possibly beside other requests. Text for the caller goes through
// `output`, and the return value becomes the caller's exit code.
int ResidentEngine::HandleRequest(const std::vector<std::string>& argv, CommandOutput* output) {
  const std::string command = argv.empty() ? std::string() : argv[0];
  auto say = [output](const std::string& text) { (void)output->Write(OutputStream::kErr, text); };
  if (command == "search" || command == "show" || command == "stats") {
    // Both streams flush when this block is left, so the whole output is written before the exit
    // code is returned.
    OutputFile out(output, OutputStream::kOut);
    OutputFile err(output, OutputStream::kErr);
    if (out.get() == nullptr || err.get() == nullptr) {
      say("varudara-cli: out of memory\n");
      return kExitFailure;
    }
    const std::optional<int> exit_code = RunReadOnlyCommand(
        search_index_.get(), argv, out.get(), err.get(),
        command == "stats" ? LiveStatus() : std::vector<std::pair<std::string, std::string>>{});
    // Without an exit code the command was not handled, and control falls through to the refusal
    // at the end.
    if (exit_code) return *exit_code;
  }
  if (command == "update" || command == "rebuild") {
    if (argv.size() > 1) {
      say("varudara-cli " + command + ": takes no arguments\n");
      return kExitUsage;
    }
    engine::TINDX& e = *engine_;
    const int32_t mode = command == "update" ? engine::kWorkUpdate : engine::kWorkRebuild;
    // A real-time pass in progress ends first; a run in progress is not
    // started twice.
    bool started = false;
    // At most 600 tries 50 ms apart, so about 30 seconds of waiting for a real-time pass to end. A
    // run already in progress ends the loop at once and leads to the "busy" answer.
    for (int i = 0; i < 600 && !started; ++i) {
      if (e.New_Indx_Busy(engine::kThreadRealtime)) break;
      if (output->StopRequested()) {
        say("varudara-cli " + command + ": stopped before the run began\n");
        return kExitFailure;
      }
      started = e.New_Indx_Run(false, e.index_name(), false, mode);
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!started) {
      say("varudara-cli " + command + ": the running instance is busy with another run\n");
      return kExitFailure;
    }
    // The caller's Ctrl-C stops the run, which saves what it collected.
    bool stop_asked = false;
    // The mode is tested too, because a real-time pass may follow the run and keep the engine busy
    // after this command's work is done.
    while (e.New_Indx_Busy(0) && e.current_thread_mode() == engine::kThreadRun) {
      // The stop is sent once, but the loop goes on until the run has really ended, so the result
      // read below is final.
      if (!stop_asked && output->StopRequested()) {
        stop_asked = true;
        engine_->Log("[RESIDENT] the caller of " + command + " asked to stop the run");
        (void)e.New_Indx_Run_Stop(false, {}, false);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (e.last_run_interrupted()) {
      say("varudara-cli " + command + ": the run was interrupted; " +
          std::to_string(e.last_run_items()) + " items indexed\n");
      return kExitFailure;
    }
    return kExitOk;
  }
  if (command == "retry") {
    // varudara-cli skipped --retry: the paths are absolute, as the system spells them.
    engine::TINDX& e = *engine_;
    size_t due = 0;
    // True only if at least one path was given and each of them was on the list. With one known
    // and one unknown path, the known one is still retried but the exit code is a failure.
    bool all = argv.size() > 1;
    for (size_t i = 1; i < argv.size(); ++i) {
      if (e.TryAgain(argv[i])) {
        ++due;
      } else {
        all = false;
        say("varudara-cli skipped: not on the list: " + language::Utf8Display(argv[i]) + "\n");
      }
    }
    if (due > 0) {
      // Read them now, as the window's "Try again" does: an update passes
      // quickly over what has not changed.
      bool started = false;
      // A real-time pass in progress ends first; a run in progress is left be.
      for (int i = 0; i < 40 && !started && !e.New_Indx_Busy(engine::kThreadRealtime); ++i) {
        started = e.New_Indx_Run(false, e.index_name(), false, engine::kWorkUpdate);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      say(std::to_string(due) + (due == 1 ? " item is" : " items are") +
          (started ? " read again: an update has started.\n"
                   : " read again at the next update (the index is busy now).\n"));
    }
    return all ? kExitOk : kExitFailure;
  }
  if (command == "reload") {
    // Another process saved conf.txt (the command line's "folders"): the
    // engine compares it with what it runs with and follows it.
    engine_->New_Indx_Run_UpPars();
    say("The running instance reads the new settings.\n");
    return kExitOk;
  }
  if (command == "stop") {
    // The caller waits until the index is released.
    say("The running instance stops: it saves its changes and ends.\n");
    // Quitting stops the socket server, which waits for running handlers, this one included. On
    // this thread the request would wait for itself, so it gets its own.
    if (options_.on_quit_request) std::thread(options_.on_quit_request).detach();
    return kExitOk;
  }
  // An empty argument vector also ends here, with an empty command name in the message.
  say("varudara-cli: the running instance does not carry out '" + command + "'\n");
  return kExitUsage;
}

}  // namespace service
