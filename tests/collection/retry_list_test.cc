// Documents to read again after a passing converter failure: when they are
// due, how often, and that the list survives a restart and a damaged file.
#include "collection/retry_list.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "test_util.h"

namespace collection {
namespace {

constexpr double kDate = 45000.5;
constexpr int64_t kHour = 3600;

TEST(RetryList, BacksOffAndGivesUp) {
  TRetryList list(nullptr, "");
  const int64_t t0 = 1000000;
  list.Failed("/d/a.pdf", kDate, RetryReason::kFailed, t0);
  // Due at the next run already, only while the document is unchanged.
  EXPECT_TRUE(list.Due("/d/a.pdf", kDate, t0, true));
  EXPECT_FALSE(list.Due("/d/a.pdf", kDate + 1, t0, true));
  EXPECT_FALSE(list.Due("/d/other.pdf", kDate, t0, true));
  list.Failed("/d/a.pdf", kDate, RetryReason::kFailed, t0);
  EXPECT_FALSE(list.Due("/d/a.pdf", kDate, t0 + kHour - 1, true));
  EXPECT_TRUE(list.Due("/d/a.pdf", kDate, t0 + kHour, true));
  list.Failed("/d/a.pdf", kDate, RetryReason::kFailed, t0);
  EXPECT_FALSE(list.Due("/d/a.pdf", kDate, t0 + 4 * kHour - 1, true));
  EXPECT_TRUE(list.Due("/d/a.pdf", kDate, t0 + 4 * kHour, true));
  list.Failed("/d/a.pdf", kDate, RetryReason::kFailed, t0);
  // Given up: the text it has stays until the document changes.
  EXPECT_FALSE(list.Due("/d/a.pdf", kDate, t0 + 1000 * kHour, true));
  list.Failed("/d/a.pdf", kDate + 1, RetryReason::kFailed, t0);
  EXPECT_TRUE(list.Due("/d/a.pdf", kDate + 1, t0, true));
}

TEST(RetryList, MissingConverterWaitsForOneWithoutCountingTries) {
  TRetryList list(nullptr, "");
  for (int i = 0; i < 10; ++i) list.Failed("/d/w.doc", kDate, RetryReason::kNoConverter, i);
  EXPECT_FALSE(list.Due("/d/w.doc", kDate, 100, false));
  EXPECT_TRUE(list.Due("/d/w.doc", kDate, 100, true));
}

TEST(RetryList, ReadDocumentsStayDueUntilSavedThenLeave) {
  testutil::TempDir dir;
  const std::string file = dir.path() + "retry.txt";
  TRetryList list(nullptr, file);
  list.Failed("/d/a.pdf", kDate, RetryReason::kFailed, 0);
  list.Read("/d/a.pdf");
  // The engine may ask after the reading; it must still take the new text,
  // also when a real-time failure of another document saved the list.
  EXPECT_TRUE(list.Due("/d/a.pdf", kDate, 0, true));
  list.Failed("/d/b.pdf", kDate, RetryReason::kFailed, 0);
  list.Save(/*drop_read=*/false);
  EXPECT_TRUE(list.Due("/d/a.pdf", kDate, 0, true));
  TRetryList reloaded(nullptr, file);
  reloaded.Load();
  EXPECT_FALSE(reloaded.Due("/d/a.pdf", kDate, 0, true));  // nothing left to retry
  list.Read("/d/b.pdf");
  list.Save();
  EXPECT_FALSE(list.Due("/d/a.pdf", kDate, 0, true));
  EXPECT_FALSE(platform::FileExists(file));  // nothing left to keep
}

TEST(RetryList, SurvivesARestartAndADamagedFile) {
  testutil::TempDir dir;
  const std::string file = dir.path() + "retry.txt";
  // Names are any bytes but NUL, tabs and line breaks among them.
  const std::string odd = "/d/odd\tname\nwith\\breaks.doc";
  const std::string member = "/d/a.zip/sub/\xEE\xF2\xF7\xB8\xF2.pdf";
  const int64_t now = platform::NowUnixNanos() / 1000000000;
  {
    TRetryList list(nullptr, file);
    list.Failed(odd, kDate, RetryReason::kFailed, now);
    list.Failed(odd, kDate, RetryReason::kFailed, now);
    list.Failed(member, kDate, RetryReason::kNoConverter, now);
    // Tried last half a year ago: its file is most likely gone.
    list.Failed("/d/gone.pdf", kDate, RetryReason::kFailed, now - 200 * 24 * kHour);
    list.Save();
  }
  TRetryList again(nullptr, file);
  again.Load();
  EXPECT_EQ(again.size(), 2u);
  EXPECT_FALSE(again.Due(odd, kDate, now + kHour - 1, true));
  EXPECT_TRUE(again.Due(odd, kDate, now + kHour, true));
  EXPECT_TRUE(again.Due(member, kDate, now, true));

  std::string text;
  ASSERT_TRUE(platform::ReadFile(file, &text));
  const std::string next = std::to_string(now);
  text += "1\tnot a number\t" + next + "\t1\t/d/x.pdf\n2\t0\t" + next + "\t1\n9\t0\t" + next +
          "\t1\t/d/y.pdf\n";
  ASSERT_TRUE(platform::WriteFileAtomic(file, text));
  testutil::TempDir log_dir;
  foundation::TIndxLog log(log_dir.path());
  log.set_enabled(true);
  TRetryList damaged(&log, file);
  damaged.Load();
  EXPECT_EQ(damaged.size(), 2u);  // the sound lines
  std::string logged;
  ASSERT_TRUE(platform::ReadFile(log.file_name(), &logged));
  EXPECT_NE(logged.find("3 damaged lines"), std::string::npos) << logged;

  for (const std::string& junk : {std::string("\x89PNG\r\n\x1a\n"), std::string()}) {
    ASSERT_TRUE(platform::WriteFileAtomic(file, junk));
    TRetryList other(nullptr, file);
    other.Load();
    EXPECT_EQ(other.size(), 0u);
  }
}

}  // namespace
}  // namespace collection
