#pragma once
// Timed work: each running timer is a thread of its own that waits for its
// interval and then calls its callback once or repeatedly.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/indx_log.h"

namespace changes {

// Timer ids used by the program.
enum TimerId : int {
  kTimerMailCheck = 1,
  kTimerRebuild = 4,
  kTimerUpdate = 5,
  kTimerTempSweep = 6,
  kTimerFlashRetry = 7,  // a file that could not be read is tried again
  kTimerUpdateCheck = 8,
  kTimerPreview = 9,
};

enum TimerKind : int { kTimerUnused = 0, kTimerOnce = 1, kTimerRepeat = 2 };

// The kind is fixed per id: 1, 7 and 9 fire once; 2-6 and 8 repeat; other ids are unused.
[[nodiscard]] TimerKind TimerKindOf(int id);

// Runs on the timer's own thread. Returning false ends a repeating timer.
using TimerCallback = std::function<bool(int id)>;

class TMyTimers {
 public:
  explicit TMyTimers(foundation::TIndxLog* log = nullptr);
  // Stops every timer and waits until their threads have ended.
  ~TMyTimers();
  TMyTimers(const TMyTimers&) = delete;
  TMyTimers& operator=(const TMyTimers&) = delete;

  // Starts timer `id` unless one with that id is running (the running one keeps
  // its interval). Returns true when a new timer was started.
  bool Start(int id, uint32_t interval_ms, TimerCallback callback);
  // Ends the timer at once, without a further firing. A later Start of the same
  // id starts a fresh timer even while the stopped thread is still winding down.
  void Stop(int id);
  [[nodiscard]] bool IsRunning(int id) const;

 private:
  struct Timer;
  void Run(std::shared_ptr<Timer> timer);

  foundation::TIndxLog* log_;
  mutable std::mutex mutex_;
  std::condition_variable threads_done_;
  std::map<int, std::shared_ptr<Timer>> running_;  // by id; stopped timers are not here
  int live_threads_ = 0;
  bool shutting_down_ = false;
};

// Where the indexer learns how long the user has been away from keyboard and
// mouse. The desktop program provides one; without it idle time is unknown.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // Milliseconds since the user's last input, or nothing when it cannot be measured.
  [[nodiscard]] virtual std::optional<uint32_t> IdleMilliseconds() const = 0;
  // Whether this program's window is the active application.
  [[nodiscard]] virtual bool ProgramWindowActive() const = 0;
};

// The threshold that applies now: the active one while the program's window is
// active, else the passive one.
[[nodiscard]] uint32_t IdleThreshold(const IdleSource& source, uint32_t active_ms,
                                     uint32_t passive_ms);

}  // namespace changes
