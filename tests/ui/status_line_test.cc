#include "ui/status_line.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(StatusLine, LineFollowsTheEngineState) {
  struct Case {
    TIndxStatusState state;
    const char* line;
  } cases[] = {
      {{}, ""},
      {{.stopped_by_user = true}, "Indexer stopped by user."},
      {{.busy = true, .thread_mode = 8, .work_mode = 1}, "Saving changes..."},
      {{.busy = true, .thread_mode = 6, .work_mode = 1}, "Index updating..."},
      {{.busy = true, .thread_mode = 1, .work_mode = 2, .kilobytes = 2048.6, .items = 35,
        .elapsed_seconds = 65},
       "Index Rebuilding: processed 2049 KB in 35 items at 00:01:05"},
      {{.busy = true, .thread_mode = 1, .work_mode = 3, .saving_state = 1},
       "Index Updating:Saving dictionary..."},
      {{.busy = true, .thread_mode = 1, .work_mode = 3, .saving_state = 2},
       "Index Updating:Saving items..."},
      {{.busy = true, .thread_mode = 1, .work_mode = 2, .saving_state = 3},
       "Index Rebuilding:Saving views..."},
      {{.busy = true, .thread_mode = 1, .work_mode = 3, .kilobytes = 2.5, .items = 1,
        .elapsed_seconds = 90061},
       "Index Updating: processed 2 KB in 1 items at 25:01:01"},
      // A stop request before any run: the stop flag only shows without a thread.
      {{.busy = true, .thread_mode = 1, .work_mode = 3, .stopped_by_user = true},
       "Index Updating: processed 0 KB in 0 items at 00:00:00"},
  };
  for (const Case& c : cases) {
    TINDXStatus status;
    EXPECT_EQ(status.Refresh(c.state), c.line);
  }
}

TEST(StatusLine, MessagesAreShownOnceAndOnlyDuringARun) {
  TINDXStatus status;
  const TIndxStatusState run{.busy = true, .thread_mode = 1, .work_mode = 2, .items = 3};
  status.SetProgressMessage("Indexing will resume after the computer has been idle");
  EXPECT_EQ(status.Refresh(run), "Indexing will resume after the computer has been idle");
  EXPECT_EQ(status.Refresh(run), "Index Rebuilding: processed 0 KB in 3 items at 00:00:00");
  status.SetProgressMessage("progress");
  status.SetFinalMessage("Finish Indexing...");
  EXPECT_EQ(status.Refresh(run), "Finish Indexing...");
  status.SetProgressMessage("progress");
  EXPECT_EQ(status.Refresh(TIndxStatusState{}), "");
  EXPECT_EQ(status.Refresh(run), "Index Rebuilding: processed 0 KB in 3 items at 00:00:00");
  // Live mode shows its own line over any message.
  status.SetProgressMessage("progress");
  EXPECT_EQ(status.Refresh({.busy = true, .thread_mode = 6, .work_mode = 1}),
            "Index updating...");
}

}  // namespace
}  // namespace ui
