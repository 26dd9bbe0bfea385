/*
 * Checks that shared holders of a lock file do not block each other, while an exclusive request on
 * another thread waits until both have let go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/index_lock.h"
#include "test_util.h"

namespace {

TEST(SharedExclusiveLock, ReadersShareAndAWriterWaitsForThem) {
  testutil::TempDir dir;
  const std::string path = platform::LevelLockPath(dir.path());
  platform::SharedExclusiveLock before_any_writer;
  EXPECT_TRUE(before_any_writer.LockShared(path));  // no file yet: nothing to wait for
  before_any_writer.Release();

  // A shared lock also succeeds when there is no file, so a writer goes first; otherwise the
  // readers below might hold nothing that a later writer has to wait for.
  platform::SharedExclusiveLock writer;
  ASSERT_TRUE(writer.LockExclusive(path));
  writer.Release();

  platform::SharedExclusiveLock reader1;
  platform::SharedExclusiveLock reader2;
  ASSERT_TRUE(reader1.LockShared(path));
  ASSERT_TRUE(reader2.LockShared(path));
  std::atomic<bool> written{false};
  std::thread t([&] {
    platform::SharedExclusiveLock w;
    ASSERT_TRUE(w.LockExclusive(path));
    written = true;
  });
  // Gives the thread time to reach the lock. A slow start cannot fail the check, as the flag then
  // stays false too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  // Both readers must let go before the join, or the writer and this thread would wait for ever.
  reader1.Release();
  reader2.Release();
  t.join();
  EXPECT_TRUE(written.load());
}

}  // namespace
