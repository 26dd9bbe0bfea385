#pragma once
// TINDXStatus: the one line about the indexer at the bottom of the main window.
// The window reads the engine's state into TIndxStatusState on its own thread
// and shows what Refresh() returns.

#include <string>

namespace ui {

struct TIndxStatusState {
  bool busy = false;        // the indexer thread slot is filled
  int thread_mode = 0;      // that thread's mode (8: saving last changes)
  int work_mode = 0;        // 1 live, 2 rebuild, 3 update
  int saving_state = 0;     // 0 none, 1 dictionary, 2 items, 3 views
  double kilobytes = 0;     // indexed in this run
  int items = 0;            // indexed in this run
  double elapsed_seconds = 0;  // since the run started
  bool stopped_by_user = false;  // automatic indexing paused by the user
};

class TINDXStatus {
 public:
  // One-shot messages of the indexer; the next refresh uses and clears them.
  void SetProgressMessage(std::string text) { progress_ = std::move(text); }
  void SetFinalMessage(std::string text) { final_ = std::move(text); }
  // The line for `state`; clears both messages.
  [[nodiscard]] std::string Refresh(const TIndxStatusState& state);

 private:
  std::string progress_;
  std::string final_;
};

// "hh:nn:ss" of a duration; hours keep counting past 24.
[[nodiscard]] std::string FormatElapsed(double seconds);

}  // namespace ui
