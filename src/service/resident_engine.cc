#include "service/resident_engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/encoding.h"
#include "search/folder_docs.h"
#include "search/search_exec.h"
#include "search/smart_folders.h"
#include "service/commands.h"
#include "service/engine_socket.h"
#include "service/plug_channel.h"

namespace service {
namespace {

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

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
    if (!search_index_) return std::vector<int32_t>{};
    search::TSearchConnections connections(search_index_.get());
    return search::FolderDocumentIds(&connections, folder);
  };
  engine_ = std::make_unique<engine::TINDX>(std::move(e));
  search_index_ = std::make_unique<search::TEngineSearchIndex>(engine_.get());
  smart_folders_ = std::make_unique<search::TSmartFolders>(options_.home + "sf.txt");
  if (engine_->index_in_use()) {
    problem_ = "the index is in use by another process";
    return;
  }
  if (!engine_->files_open()) {
    problem_ = "the index cannot be opened";
    return;
  }
  if (!engine_->realtime()) {
    engine_->Log("[RESIDENT] changes are not followed in real time: the index folder cannot be "
                 "watched for changes");
  }
  plug_ = std::make_unique<PlugChannel>(engine_.get());
  if (options_.listen_plugin) (void)plug_->Listen();
  if (options_.serve_socket) {
    socket_path_ = EngineSocketPath(engine_->files()->folder());
    server_ = std::make_unique<EngineSocketServer>();
    const bool served =
        !socket_path_.empty() &&
        server_->Start(
            socket_path_,
            [this](const std::vector<std::string>& argv) {
              CommandReply reply;
              HandleRequest(argv, &reply.exit_code, &reply.out, &reply.err);
              return reply;
            },
            engine_->log());
    if (!served) {
      engine_->Log("[RESIDENT] the engine socket cannot be served at " + socket_path_);
      server_.reset();
      socket_path_.clear();
    }
  }
}

ResidentEngine::~ResidentEngine() {
  bool done = false;
  {
    std::lock_guard<std::mutex> guard(quit_mutex_);
    done = quit_done_;
  }
  if (!done && ok()) QuitAndWait();
  plug_.reset();
  if (server_) server_->Stop();
  server_.reset();
  engine_.reset();
  search_index_.reset();
}

bool ResidentEngine::ok() const { return problem_.empty(); }

std::string ResidentEngine::problem() const { return problem_; }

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
  std::thread([this, done = std::move(done)] {
    engine::TINDX& e = *engine_;
    // A run stops and saves what it collected (the timers are not paused).
    if (e.New_Indx_Busy(engine::kThreadRealtime)) (void)e.New_Indx_Run_Stop(false, {}, false);
    e.WaitForThreads();
    if (server_) server_->Stop();
    if (plug_) plug_->StopListening();
    // Then the unsaved real-time changes; a pass that began meanwhile ends first.
    std::mutex m;
    std::condition_variable cv;
    bool saved = false;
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
      cv.wait_for(lock, std::chrono::minutes(10), [&] { return saved; });
    }
    e.WaitForThreads();
    {
      std::lock_guard<std::mutex> guard(quit_mutex_);
      quit_done_ = true;
    }
    quit_cv_.notify_all();
    if (done) done();
  }).detach();
}

void ResidentEngine::QuitAndWait() {
  Quit({});
  std::unique_lock<std::mutex> lock(quit_mutex_);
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
    watched += m.watched_folders;
    overflows += m.overflows;
    memory += m.memory_bytes;
    cap = std::max(cap, m.watch_cap);
    if (!m.unwatched.empty()) retry_ms = std::max(retry_ms, m.retry_ms);
    // In the program's spelling, as every line here: the output converts them.
    for (const auto& [rel, why] : m.unwatched) {
      unwatched.push_back(m.folder + rel + " (" + why + ")");
    }
    if (!m.active) unwatched.push_back(m.folder + " (monitor stopped)");
  }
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
      unwatched_text += ", tried again every " +
                        (retry_ms % 60000 == 0 ? Plural(minutes, "minute", "minutes")
                                               : Plural(retry_ms / 1000, "second", "seconds"));
    }
  }
  lines.emplace_back("Folders not watched", unwatched_text);
  constexpr size_t kListed = 20;
  for (size_t i = 0; i < unwatched.size() && i < kListed; ++i) {
    lines.emplace_back("  not watched", unwatched[i]);
  }
  if (unwatched.size() > kListed) {
    lines.emplace_back("  not watched",
                       "and " + std::to_string(unwatched.size() - kListed) + " more");
  }
  lines.emplace_back("Lost change notices", std::to_string(overflows));
  const int64_t mail_folders =
      e.spider() != nullptr ? e.spider()->MailFoldersWatched() : int64_t{-1};
  lines.emplace_back("Mail folders watched",
                     mail_folders < 0 ? "none" : std::to_string(mail_folders));
  lines.emplace_back("Pending changes", std::to_string(e.pending_changes()));
  lines.emplace_back("Unsaved changes", e.HasUnsavedChanges() ? "yes" : "no");
  return lines;
}

void ResidentEngine::HandleRequest(const std::vector<std::string>& argv, int* exit_code,
                                   std::string* out, std::string* err) {
  const std::string command = argv.empty() ? std::string() : argv[0];
  if (command == "search" || command == "show" || command == "stats") {
    std::optional<CommandReply> reply =
        RunReadOnlyCommand(search_index_.get(), argv, command == "stats"
                                                          ? LiveStatus()
                                                          : std::vector<std::pair<std::string, std::string>>{});
    if (reply) {
      *exit_code = reply->exit_code;
      *out = std::move(reply->out);
      *err = std::move(reply->err);
      return;
    }
  }
  if (command == "update" || command == "rebuild") {
    if (argv.size() > 1) {
      *exit_code = kExitUsage;
      *err = "varudara-cli " + command + ": takes no arguments\n";
      return;
    }
    engine::TINDX& e = *engine_;
    const int32_t mode = command == "update" ? engine::kWorkUpdate : engine::kWorkRebuild;
    // A real-time pass in progress ends first; a run in progress is not
    // started twice.
    bool started = false;
    for (int i = 0; i < 600 && !started; ++i) {
      if (e.New_Indx_Busy(engine::kThreadRealtime)) break;
      started = e.New_Indx_Run(false, e.index_name(), false, mode);
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!started) {
      *exit_code = kExitFailure;
      *err = "varudara-cli " + command + ": the running instance is busy with another run\n";
      return;
    }
    while (e.New_Indx_Busy(0) && e.current_thread_mode() == engine::kThreadRun) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (e.last_run_interrupted()) {
      *exit_code = kExitFailure;
      *err = "varudara-cli " + command + ": the run was interrupted; " +
             std::to_string(e.last_run_items()) + " items indexed\n";
      return;
    }
    *exit_code = kExitOk;
    return;
  }
  if (command == "reload") {
    // Another process saved conf.txt (the command line's "folders"): the
    // engine compares it with what it runs with and follows it.
    engine_->New_Indx_Run_UpPars();
    *exit_code = kExitOk;
    *err = "The running instance reads the new settings.\n";
    return;
  }
  if (command == "stop") {
    *exit_code = kExitOk;
    *err = "The running instance stops: it saves its changes and ends.\n";
    if (options_.on_quit_request) std::thread(options_.on_quit_request).detach();
    return;
  }
  *exit_code = kExitUsage;
  *err = "varudara-cli: the running instance does not carry out '" + command + "'\n";
}

}  // namespace service
