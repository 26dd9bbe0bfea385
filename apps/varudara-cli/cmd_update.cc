// varudara-cli update / rebuild: an indexing run in the foreground, on the same
// engine thread the desktop program uses.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "console_move_progress.h"
#include "engine/indx.h"
#include "instance.h"
#include "language/utf8.h"
#include "platform/files.h"
#include "platform/index_lock.h"

namespace cli {
namespace {

constexpr char kUpdateHelp[] =
    "Usage: varudara-cli update\n"
    "\n"
    "Indexes what is new or changed in the indexed folders and drops documents that\n"
    "are gone. Runs in the foreground; Ctrl-C stops the run and saves what it\n"
    "collected so far (exit status 1). When a running instance (varudara-cli watch\n"
    "or the desktop program) holds the index, it carries the run out, and Ctrl-C\n"
    "here stops it there; an instance that is starting is waited for.\n"
    "\n"
    "Exit status: 0 done, 1 stopped or failed, 4 the index is in use by another process.\n"
    "\n"
    "Environment (for tests and measurements): VARUDARA_WORD_MEMORY=N flushes the word\n"
    "memory after N words (2000-40000); VARUDARA_JOIN_EVERY=N joins the dictionary\n"
    "levels after every N flushes; VARUDARA_LEVEL_UNIT=N sizes the lower dictionary\n"
    "levels in units of N bytes of postings; VARUDARA_DOC_TABLE_PIECE=N makes a\n"
    "rebuild append its document records to the table's file every N documents.\n";

constexpr char kRebuildHelp[] =
    "Usage: varudara-cli rebuild\n"
    "\n"
    "Indexes all data over again. The new index is built beside the current one,\n"
    "which stays searchable and is replaced only when the new one is complete; that\n"
    "needs free disk space of about the size of the current index. A rebuild that\n"
    "is stopped (Ctrl-C) or fails, for instance on a full disk, leaves the current\n"
    "index as it was (exit status 1). Runs in the foreground, or in the running\n"
    "instance that holds the index, as update does.\n"
    "\n"
    "Exit status: 0 done, 1 stopped or failed, 4 the index is in use by another process.\n";

// The console stands in for the windows: no questions (the command itself is
// the answer), progress drawn by the waiting loop below.
class ConsoleUi : public engine::TIndxUi {
 public:
  explicit ConsoleUi(const char* command) : command_(command) {}
  bool Confirm(std::string_view) override { return true; }
  void StatusChanged(const engine::TINDX&) override {}
  void StatusText(std::string_view) override {}
  // A full disk, a rebuild given up: said at once, on its own line.
  void Notice(std::string_view text) override {
    const std::string line = language::Utf8Display(text);
    std::fprintf(stderr, "%svarudara-cli %s: %s\n", platform::StderrIsTerminal() ? "\r\033[K" : "",
                 command_, line.c_str());
    std::fflush(stderr);
  }

 private:
  const char* command_;
};

int32_t EnvNumber(const char* name, int32_t fallback) {
  const std::string text = platform::GetEnv(name);
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  return std::stoi(text);
}

void DrawProgress(const engine::TINDX& engine, bool final) {
  const engine::TINDXStat stat = engine.stat();
  std::string file = language::Utf8Display(engine.current_file());
  constexpr size_t kShown = 60;
  if (file.size() > kShown) {
    // Cut at the start of a character.
    size_t cut = file.size() - kShown;
    while (cut < file.size() && (static_cast<unsigned char>(file[cut]) & 0xC0) == 0x80) ++cut;
    file = "..." + file.substr(cut);
  }
  std::fprintf(stderr, "\r\033[K%d items, %d KB  %s", stat.items, stat.kilobytes, file.c_str());
  if (final) std::fputc('\n', stderr);
  std::fflush(stderr);
}

int RunIndexing(Context& context, const std::vector<std::string>& args, int32_t work_mode,
                const char* name) {
  if (!args.empty()) return UsageError(name, "takes no arguments");
  platform::InstallStopSignals();
  // A running instance holds the index: it carries the run out, and Ctrl-C
  // here stops it there.
  ForwardOptions forward;
  forward.timeout_ms = -1;
  forward.stop_on_signal = true;
  forward.stop_message =
      work_mode == engine::kWorkRebuild
          ? "stopping the running instance's rebuild; the previous index is kept..."
          : "stopping the running instance's update, saving what was collected...";
  if (const auto rc = ForwardToInstance(context, name, args, forward)) return *rc;
  ConsoleUi ui(name);
  engine::TIndxOptions options;
  options.program_dir = context.home;
  options.log_enabled = context.log_enabled;
  options.use_timers = false;
  options.ui = &ui;
  // A new index folder chosen in the options takes effect here when the
  // desktop program is not running.
  ConsoleMoveProgress move_progress;
  options.move_progress = &move_progress;
  options.word_capacity = EnvNumber("VARUDARA_WORD_MEMORY", engine::kMaxWords);
  options.join_every = EnvNumber("VARUDARA_JOIN_EVERY", 0);
  options.level_unit_bytes = EnvNumber("VARUDARA_LEVEL_UNIT", 0);
  options.doc_table_piece = EnvNumber("VARUDARA_DOC_TABLE_PIECE", 0);
  // 0: no read-ahead thread (for comparisons).
  options.read_ahead_items = EnvNumber("VARUDARA_READ_AHEAD", options.read_ahead_items);
  // Changes a resident engine left unsaved at its last quit are taken in.
  options.realtime = true;
  engine::TINDX engine(std::move(options));
  if (engine.index_in_use()) {
    std::fprintf(stderr, "varudara-cli %s: index is in use by another process\n", name);
    return kExitIndexInUse;
  }
  if (!engine.files_open()) {
    std::fprintf(stderr, "varudara-cli %s: the index cannot be opened\n", name);
    return kExitFailure;
  }
  if (!engine.New_Indx_Run(false, engine.index_name(), false, work_mode)) {
    std::fprintf(stderr, "varudara-cli %s: the run could not be started\n", name);
    return kExitFailure;
  }
  const bool progress = platform::StderrIsTerminal();
  bool stop_requested = false;
  while (engine.New_Indx_Busy(0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!stop_requested && platform::StopSignalCount() > 0) {
      // Further signals change nothing: the run finishes saving what it has.
      stop_requested = true;
      if (progress) std::fputc('\n', stderr);
      if (engine.rebuilding_beside()) {
        std::fprintf(stderr, "varudara-cli %s: stopping; the previous index is kept...\n", name);
      } else {
        std::fprintf(stderr, "varudara-cli %s: stopping, saving what was collected...\n", name);
      }
      (void)engine.New_Indx_Run_Stop(false, {}, false);
    }
    if (progress) DrawProgress(engine, false);
  }
  engine.WaitForThreads();
  // A stopped run may leave words in memory; they go to the fast-save files
  // as they would when the desktop program quits.
  if (engine.HasUnsavedChanges()) {
    (void)engine.Flash_Indx_Run_Save_Last_Changes({});
    engine.WaitForThreads();
  }
  if (progress) DrawProgress(engine, true);
  if (!engine.last_run_note().empty()) {
    // Told as a notice already; the index is as it was before the run.
    return kExitFailure;
  }
  if (engine.last_run_interrupted()) {
    std::fprintf(stderr, "varudara-cli %s: the run was interrupted; %d items indexed\n", name,
                 engine.last_run_items());
    return kExitFailure;
  }
  return kExitOk;
}

int RunUpdate(Context& context, const std::vector<std::string>& args) {
  return RunIndexing(context, args, engine::kWorkUpdate, "update");
}

int RunRebuild(Context& context, const std::vector<std::string>& args) {
  return RunIndexing(context, args, engine::kWorkRebuild, "rebuild");
}

}  // namespace

VARUDARA_CLI_COMMAND(update, "update", "index new and changed data (foreground)", kUpdateHelp,
                     RunUpdate);
VARUDARA_CLI_COMMAND(rebuild, "rebuild", "delete the index and index everything again",
                     kRebuildHelp, RunRebuild);

}  // namespace cli
