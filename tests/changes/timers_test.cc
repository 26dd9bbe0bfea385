/*
 * Drives the timers with short real delays and counts firings through atomics, since callbacks run
 * beside the test thread. Each timer is named by a fixed id that also decides whether it fires
 * once or repeats. Tests arm an id with Start, poll IsRunning or the counter, and then check the
 * count. The last test needs no timer: it picks an idle threshold from a fake idle source.
 */
#include "changes/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace changes {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to two seconds.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, since the condition may come true during the final sleep.
  return done();
}

TEST(TimersTest, KindIsFixedById) {
  const std::pair<int, TimerKind> cases[] = {
      {0, kTimerUnused}, {1, kTimerOnce},   {2, kTimerRepeat}, {4, kTimerRepeat},
      {5, kTimerRepeat}, {6, kTimerRepeat}, {7, kTimerOnce},   {8, kTimerRepeat},
      {9, kTimerOnce},   {10, kTimerUnused}};
  for (auto [id, kind] : cases) EXPECT_EQ(TimerKindOf(id), kind) << id;
}

TEST(TimersTest, OnceTimerStartedRepeatedlyFiresOnce) {
  TMyTimers timers;
  std::atomic<int> fired{0};
  auto callback = [&](int) {
    ++fired;
    return true;
  };
  // Only the first call arms the timer; while it is pending, a second Start of the same id returns
  // false.
  EXPECT_TRUE(timers.Start(kTimerMailCheck, 100, callback));
  EXPECT_FALSE(timers.Start(kTimerMailCheck, 100, callback));
  EXPECT_FALSE(timers.Start(kTimerMailCheck, 100, callback));
  ASSERT_TRUE(Eventually([&] { return !timers.IsRunning(kTimerMailCheck); }));
  // Outlasts the 100 ms delay, so a firing queued by the refused calls would show up in the count.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(fired, 1);
}

TEST(TimersTest, RepeatingTimerFiresUntilStoppedOrCallbackFails) {
  TMyTimers timers;
  std::atomic<int> fired{0};
  ASSERT_TRUE(timers.Start(kTimerTempSweep, 10, [&](int) {
    ++fired;
    return true;
  }));
  ASSERT_TRUE(Eventually([&] { return fired >= 3; }));
  timers.Stop(kTimerTempSweep);
  EXPECT_FALSE(timers.IsRunning(kTimerTempSweep));
  const int after_stop = fired;
  std::this_thread::sleep_for(60ms);
  EXPECT_LE(fired, after_stop + 1);  // a firing already under way may finish

  std::atomic<int> failing{0};
  // Returning false ends a repeating timer, so the count stays at one.
  ASSERT_TRUE(timers.Start(kTimerUpdate, 10, [&](int) {
    ++failing;
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return !timers.IsRunning(kTimerUpdate); }));
  EXPECT_EQ(failing, 1);
}

TEST(TimersTest, StopDuringWaitPreventsFiringAndRestartIsImmediate) {
  TMyTimers timers;
  std::atomic<int> fired{0};
  auto callback = [&](int) {
    ++fired;
    return true;
  };
  // A minute's delay cannot run out during the test, so any firing seen comes from the second
  // Start.
  ASSERT_TRUE(timers.Start(kTimerRebuild, 60000, callback));
  timers.Stop(kTimerRebuild);
  // Re-arming right after a stop must not be swallowed by the old thread.
  ASSERT_TRUE(timers.Start(kTimerRebuild, 20, callback));
  ASSERT_TRUE(Eventually([&] { return fired >= 1; }));
  timers.Stop(kTimerRebuild);
  timers.Stop(kTimerRebuild);  // stopping twice is harmless
  EXPECT_FALSE(timers.Start(42, 10, callback));  // unused id
}

TEST(TimersTest, CallbackMayStopItsOwnTimerAndDestructorWaits) {
  std::atomic<int> fired{0};
  {
    TMyTimers timers;
    // Stop is called from inside the callback, so it must not wait for that callback to finish.
    ASSERT_TRUE(timers.Start(kTimerUpdateCheck, 5, [&](int id) {
      ++fired;
      timers.Stop(id);
      return true;
    }));
    ASSERT_TRUE(Eventually([&] { return !timers.IsRunning(kTimerUpdateCheck); }));
    ASSERT_TRUE(timers.Start(kTimerUpdate, 60000, [](int) { return true; }));
  }  // must return promptly, with the long timer stopped
  EXPECT_EQ(fired, 1);
}

class FakeIdle : public IdleSource {
 public:
  bool active = false;
  std::optional<uint32_t> IdleMilliseconds() const override { return std::nullopt; }
  bool ProgramWindowActive() const override { return active; }
};

TEST(TimersTest, IdleThresholdFollowsTheActiveWindow) {
  FakeIdle idle;
  EXPECT_EQ(IdleThreshold(idle, 5000, 30000), 30000u);
  idle.active = true;
  EXPECT_EQ(IdleThreshold(idle, 5000, 30000), 5000u);
}

}  // namespace
}  // namespace changes
