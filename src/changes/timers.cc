/*
 * Runs each timer on a detached thread of its own and keeps the current timers in a map by id.
 * Start enters the timer and counts its thread, Run waits, fires and finally signs the thread off,
 * and the destructor waits until that count is back at zero. The object's mutex guards the map,
 * the count and the shutdown flag; each timer has its own mutex for its stop flag. Where both are
 * held, the object's mutex is taken first.
 */
#include "changes/timers.h"

#include <chrono>
#include <thread>

namespace changes {

struct TMyTimers::Timer {
  int id;
  uint32_t interval_ms;
  TimerKind kind;
  TimerCallback callback;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
};

TimerKind TimerKindOf(int id) {
  switch (id) {
    case 1:
    case 7:
    case 9:
      return kTimerOnce;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
      return kTimerRepeat;
    default:
      return kTimerUnused;
  }
}

uint32_t IdleThreshold(const IdleSource& source, uint32_t active_ms, uint32_t passive_ms) {
  return source.ProgramWindowActive() ? active_ms : passive_ms;
}

TMyTimers::TMyTimers(foundation::TIndxLog* log) : log_(log) {}

TMyTimers::~TMyTimers() {
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  for (auto& [id, timer] : running_) {
    std::lock_guard timer_lock(timer->mutex);
    timer->stopped = true;
    timer->wake.notify_all();
  }
  running_.clear();
  // The wait releases the mutex, which ending threads need to sign off. A callback in progress is
  // waited for, so the object must not be destroyed from one of its own callbacks.
  threads_done_.wait(lock, [this] { return live_threads_ == 0; });
}

bool TMyTimers::Start(int id, uint32_t interval_ms, TimerCallback callback) {
  const TimerKind kind = TimerKindOf(id);
  if (kind == kTimerUnused) return false;
  auto timer = std::make_shared<Timer>();
  timer->id = id;
  timer->interval_ms = interval_ms;
  timer->kind = kind;
  timer->callback = std::move(callback);
  {
    std::lock_guard lock(mutex_);
    foundation::LogWrite(log_, "[Timers_List_Proc] Try Indxof");
    if (shutting_down_ || running_.count(id) != 0) return false;
    foundation::LogWrite(log_, "[Timers_List_Proc] Indxof, Add To List");
    running_[id] = timer;
    ++live_threads_;
  }
  try {
    std::thread(&TMyTimers::Run, this, timer).detach();
  } catch (const std::system_error& e) {
    foundation::LogWrite(log_, std::string("Exception TMyTimers.Start ") + e.what());
    std::lock_guard lock(mutex_);
    running_.erase(id);
    --live_threads_;
    threads_done_.notify_all();
    return false;
  }
  return true;
}

void TMyTimers::Stop(int id) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return;
    timer = it->second;
    // Erasing here frees the id at once; the shared pointer keeps the timer alive for the lines
    // below.
    running_.erase(it);
  }
  std::lock_guard timer_lock(timer->mutex);
  timer->stopped = true;
  timer->wake.notify_all();
}

bool TMyTimers::IsRunning(int id) const {
  std::lock_guard lock(mutex_);
  return running_.count(id) != 0;
}

void TMyTimers::Run(std::shared_ptr<Timer> timer) {
  // Waits one interval; true when the timer should fire.
  auto wait_interval = [&timer] {
    std::unique_lock lock(timer->mutex);
    // The condition is tested before sleeping as well, so a stop made earlier is not missed, and a
    // spurious wake-up does not shorten the interval.
    timer->wake.wait_for(lock, std::chrono::milliseconds(timer->interval_ms),
                         [&timer] { return timer->stopped; });
    return !timer->stopped;
  };
  auto fire = [&] {
    if (!timer->callback) return true;
    try {
      return timer->callback(timer->id);
    } catch (...) {
      foundation::LogWrite(log_, "Exception TTimerThread.Execute");
      return false;
    }
  };
  if (timer->kind == kTimerOnce) {
    if (wait_interval()) (void)fire();
  } else {
    // The next interval starts after the callback returns: with 1000 ms and a callback of 300 ms,
    // firings are about 1300 ms apart and never overlap.
    while (wait_interval() && fire()) {
    }
  }
  std::lock_guard lock(mutex_);
  foundation::LogWrite(log_, "[Timers_List_Proc] Try Remove");
  auto it = running_.find(timer->id);
  // After a Stop and a new Start the id may belong to a newer timer, whose entry must stay.
  if (it != running_.end() && it->second == timer) running_.erase(it);
  foundation::LogWrite(log_, "[Timers_List_Proc] Remove");
  --live_threads_;
  threads_done_.notify_all();
}

}  // namespace changes
