/*
 * Turns a snapshot of the indexer's state into one line of text. While busy, the first matching
 * case wins: saving changes, live updating, a final message, a progress message, then a line built
 * from the work mode and saving state.
 */
#include "ui/status_line.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ui {

// Drops fractions and treats negative durations as zero: 3725.9 gives "01:02:05", and 360000 gives
// "100:00:00".
std::string FormatElapsed(double seconds) {
  const int64_t total = seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  return buf;
}

std::string TINDXStatus::Refresh(const TIndxStatusState& s) {
  std::string line;
  if (s.busy) {
    if (s.thread_mode == 8) {
      line = "Saving changes...";
    } else if (s.work_mode == 1) {
      line = "Index updating...";
    } else if (!final_.empty()) {
      line = final_;
    } else if (!progress_.empty()) {
      line = progress_;
    } else {
      line = s.work_mode == 2 ? "Index Rebuilding:" : s.work_mode == 3 ? "Index Updating:" : "";
      switch (s.saving_state) {
        case 1: line += "Saving dictionary..."; break;
        case 2: line += "Saving items..."; break;
        case 3: line += "Saving views..."; break;
        default: {
          // Rounded to the nearest integer, ties to even.
          const double kb = std::nearbyint(s.kilobytes);
          char buf[96];
          std::snprintf(buf, sizeof buf, " processed %lld KB in %d items at ",
                        static_cast<long long>(kb), s.items);
          line += buf;
          line += FormatElapsed(s.elapsed_seconds);
        }
      }
    }
  } else if (s.stopped_by_user) {
    line = "Indexer stopped by user.";
  }
  // Cleared even when another case won or the indexer is idle, so an unshown message does not
  // appear later.
  progress_.clear();
  final_.clear();
  return line;
}

}  // namespace ui
