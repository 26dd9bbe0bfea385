// varudara-cli watch: the resident engine without a window. It holds the
// index, follows changes in the indexed folders in real time, runs the
// scheduled updates and rebuilds, and answers the other commands of this tool
// over the engine socket. varudara-cli stop ends it from another terminal.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "console_move_progress.h"
#include "instance.h"
#include "language/utf8.h"
#include "platform/files.h"
#include "platform/index_lock.h"
#include "service/resident_engine.h"

namespace cli {
namespace {

// The 60000 ms limit and the exit statuses named in this text are set in RunWatch, so a change
// there has to be made here too.
constexpr char kWatchHelp[] =
    "Usage: varudara-cli watch\n"
    "\n"
    "Keeps the index current while it runs: changes in the indexed folders are\n"
    "searchable within a second or two, and the scheduled updates and rebuilds run\n"
    "as configured. Meanwhile search, show and stats from other terminals see the\n"
    "live index, and update, rebuild and stop are carried out by this process.\n"
    "Prints one line per real-time pass and per run. Ctrl-C, SIGTERM or\n"
    "'varudara-cli stop' end it: a run in progress stops, the last changes are\n"
    "saved, and it exits with status 0.\n"
    "\n"
    "Exit status: 0 ended, 1 the index cannot be opened, 4 the index is in use by\n"
    "another process.\n"
    "\n"
    "Environment (for tests): VARUDARA_START_PAUSE_MS=N waits N ms (at most 60000)\n"
    "after opening the index before answering other commands, as a slow start does.\n";

// "Within a minute" is kReleaseWaitMs below; the two have to change together.
constexpr char kStopHelp[] =
    "Usage: varudara-cli stop\n"
    "\n"
    "Ends the running instance that holds the index (varudara-cli watch or the\n"
    "desktop program): it stops a run in progress, saves its changes and exits.\n"
    "Returns once the instance has released the index, so that a command that\n"
    "follows can use it.\n"
    "\n"
    "Exit status: 0 stopped, 1 no running instance holds the index, or it has not\n"
    "released the index within a minute.\n";

// How long stop waits for the instance to save its changes and let go.
constexpr int kReleaseWaitMs = 60000;

// localtime_r fills a struct of this call, where localtime would share one static result between
// threads. The format gives eight characters and the terminator, as in 09:05:07, which fits the 16
// bytes.
std::string Clock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// The console as the engine's window: a line per event.
class WatchUi : public engine::TIndxUi {
 public:
  // Each question is answered yes at once and is not printed, so the engine does not wait for
  // somebody at the terminal.
  bool Confirm(std::string_view) override { return true; }
  void StatusChanged(const engine::TINDX&) override {}
  void StatusText(std::string_view) override {}
  // A pass of 3 indexed, 1 deleted in 0.456 seconds prints "real-time: 3 indexed, 1 deleted (0.46
  // s)".
  void RealtimePassFinished(int32_t indexed, int32_t deleted, double seconds) override {
    Line("real-time: " + std::to_string(indexed) + " indexed, " + std::to_string(deleted) +
         " deleted (" + Seconds(seconds) + ")");
  }
  // Any work mode other than kWorkRebuild is reported as an update.
  void RunFinished(int32_t work_mode, bool interrupted, int32_t items) override {
    Line(std::string(work_mode == engine::kWorkRebuild ? "rebuild" : "update") +
         (interrupted ? " interrupted: " : " finished: ") + std::to_string(items) + " items");
  }
  void Notice(std::string_view text) override { Line("notice: " + language::Utf8Display(text)); }
  // Engine events and RunWatch both print through here. The lock covers reading the clock as well
  // as printing, so a line is not mixed with another and its time is taken in the order of output.
  // The flush shows each line at once even when stdout is a pipe or a file, which would otherwise
  // be buffered in blocks.
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::printf("%s %s\n", Clock().c_str(), text.c_str());
    std::fflush(stdout);
  }

 private:
  static std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
  }
  std::mutex mutex_;
};

// This thread only sets up the engine and then waits for a reason to end; the work is done inside
// ResidentEngine, which reports through WatchUi. Both ways of ending, a signal and a quit request,
// leave the same loop and so go through the same QuitAndWait.
int RunWatch(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError("watch", "takes no arguments");
  // Comes before the index is opened, so that a Ctrl-C during a long opening is already counted
  // and ends the wait loop at its first test.
  platform::InstallStopSignals();
  WatchUi ui;
  // Atomic because the engine's callback may set it on another thread while the loop below reads
  // it.
  std::atomic<bool> quit_requested{false};
  service::ResidentOptions options;
  options.home = context.home;
  options.log_enabled = context.log_enabled;
  options.ui = &ui;
  // Only raises the flag. The shutdown itself is left to this function's thread, so the callback
  // does not wait for the engine that called it.
  options.on_quit_request = [&] { quit_requested = true; };
  options.listen_plugin = true;
  // The desktop's search offers to show all results in the program's window,
  // which this process does not have.
  options.on_launch_search = [&ui](const std::string& words) {
    // Limits the echoed words to 200 bytes and turns control characters, line breaks among them,
    // into spaces, so that the message stays one line. The cast matters: where char is signed, the
    // bytes of non-ASCII UTF-8 letters are negative and would count as less than 0x20.
    std::string shown = words.substr(0, 200);
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    ui.Line("desktop search: no window to show \"" + shown +
            "\" in; varudara-cli search lists the results");
    // The desktop program's handler returns true here because it passes the words to its window;
    // this one shows no results.
    return false;
  };
  options.launch_search_notice =
      "Varudara runs without its window (varudara-cli watch). "
      "All results for \"%s\": varudara-cli search %s";
  // The tests come before stoi because it throws on text without a number and on overflow. Five
  // digits reach 99999 at most, which is then cut to 60000; "250" waits 250 ms, while "-5" or
  // "1e3" is ignored.
  if (const std::string pause = platform::GetEnv("VARUDARA_START_PAUSE_MS");
      !pause.empty() && pause.size() <= 5 && pause.find_first_not_of("0123456789") == std::string::npos)
    options.start_pause_ms = std::min(std::stoi(pause), 60000);
  ConsoleMoveProgress move_progress;
  options.move_progress = &move_progress;
  // The options are moved away here and must not be read afterwards. They carry pointers and
  // references to ui, quit_requested and move_progress, which are declared earlier so that they
  // are destroyed after the engine.
  service::ResidentEngine resident(std::move(options));
  if (!resident.ok()) {
    std::fprintf(stderr, "varudara-cli watch: %s\n", resident.problem().c_str());
    // Scripts can tell the two failures apart: 4 when another process holds the index, 1 for any
    // other problem.
    return resident.engine().index_in_use() ? kExitIndexInUse : kExitFailure;
  }
  const size_t folders = resident.engine().MonitorStatuses().size();
  ui.Line("watching " + std::to_string(folders) + " indexed folder" + (folders == 1 ? "" : "s") +
          (resident.engine().realtime()
               ? ""
               : " (changes are not followed: the index folder cannot be watched)") +
          "; Ctrl-C stops");
  ui.Line("desktop search: " + resident.desktop_search_status());
  // Polls ten times a second, so a stop is noticed after about 100 ms at the latest. A request
  // that arrived during the start skips the loop altogether.
  while (platform::StopSignalCount() == 0 && !quit_requested.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ui.Line("stopping: saving the changes...");
  resident.QuitAndWait();
  ui.Line("stopped");
  return kExitOk;
}

// Stopping has two steps: the instance first answers the request, then its lock has to become
// free. Success is returned only after both, because a command run next needs the index itself.
int RunStop(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError("stop", "takes no arguments");
  const auto rc = ForwardToInstance(context, "stop", args);
  if (!rc) {
    std::fprintf(stderr, "varudara-cli stop: no running instance holds the index\n");
    return kExitFailure;
  }
  // A refusal or failure reported by the instance becomes this command's own status, and the lock
  // is not waited for.
  if (*rc != kExitOk) return *rc;
  if (!WaitForIndexRelease(context, kReleaseWaitMs)) {
    std::fprintf(stderr,
                 "varudara-cli stop: the running instance has not released the index within %d s "
                 "(it may still be saving); try again later\n",
                 kReleaseWaitMs / 1000);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(watch, "watch", "keep the index current in real time (foreground)", kWatchHelp,
                     RunWatch);
VARUDARA_CLI_COMMAND(stop, "stop", "end the running instance that holds the index", kStopHelp,
                     RunStop);

}  // namespace cli
