#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/retry_list.h"
#include "collection/skipped_items.h"
#include "test_util.h"

namespace {

using collection::TSkippedItem;

TEST(SkippedItems, ListsEveryReasonOfBothListsOnce) {
  testutil::TempDir dir;
  std::string not_indexed;
  collection::AppendNotIndexedLine(&not_indexed, "/home/u/locked.txt",
                                   "cannot be read: Permission denied", 1700000000);
  collection::AppendNotIndexedLine(&not_indexed, "/home/u/fifo", "not a regular file", 1700000100);
  // Written before the time was kept: no time.
  not_indexed += "cannot be read: Device or resource busy (tried 8 times)\t/home/u/tab\\there\n";
  not_indexed += "a damaged line without a path\n";
  // Marks: written, and read with letters of later versions passed over.
  collection::AppendNotIndexedLine(&not_indexed, "/home/u/a.zip", "archive", 1700000600,
                                   {.name_only = true, .due = true});
  not_indexed += "archive\t/home/u/b.zip\t1700000700\tnz\n";
  // Also in the retry list, tried later there.
  collection::AppendNotIndexedLine(&not_indexed, "/home/u/both.pdf", "not a regular file", 10);
  dir.Write("INDX/not_indexed", not_indexed);

  foundation::TIndxLog log(dir.path());
  collection::TRetryList retry(&log, dir.path() + "INDX/retry.txt");
  retry.Failed("/home/u/slow.pdf", 45000.5, collection::RetryReason::kFailed, 1700000200);
  for (int i = 0; i < collection::TRetryList::kMaxTries; ++i)
    retry.Failed("/home/u/given-up.doc", 45000.5, collection::RetryReason::kFailed, 1700000300);
  retry.Failed("/home/u/no-converter.xls", 45000.5, collection::RetryReason::kNoConverter,
               1700000400);
  retry.Failed("/home/u/both.pdf", 45000.5, collection::RetryReason::kFailed, 1700000500);
  retry.Save();

  const std::vector<TSkippedItem> items = collection::ReadSkippedItems(dir.path() + "INDX/", &log);
  struct Expected {
    std::string path;
    std::string reason;
    int64_t when;
    bool name_only;
  };
  const std::vector<Expected> expected = {
      {"/home/u/a.zip", "archive", 1700000600, true},
      {"/home/u/b.zip", "archive", 1700000700, true},
      {"/home/u/both.pdf", "the converter failed or timed out (1 try)", 1700000500, true},
      {"/home/u/fifo", "not a regular file", 1700000100, false},
      {"/home/u/given-up.doc",
       "the converter failed or timed out (4 tries, not tried again until it changes)", 1700000300,
       true},
      {"/home/u/locked.txt", "cannot be read: Permission denied", 1700000000, false},
      {"/home/u/no-converter.xls", "no converter program was available", 1700000400, true},
      {"/home/u/slow.pdf", "the converter failed or timed out (1 try)", 1700000200, true},
      {"/home/u/tab\there", "cannot be read: Device or resource busy (tried 8 times)", 0, false},
  };
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].path, expected[i].path);
    EXPECT_EQ(items[i].reason, expected[i].reason) << items[i].path;
    EXPECT_EQ(items[i].last_tried_s, expected[i].when) << items[i].path;
    EXPECT_EQ(items[i].name_only, expected[i].name_only) << items[i].path;
    EXPECT_EQ(items[i].due, items[i].path == "/home/u/a.zip") << items[i].path;
  }
}

TEST(SkippedItems, AnyNameIsListedWithItsOwnBytes) {
  for (const std::string path :
       {"/d/a\xff\\b\t.txt", "/d/\xe6\x97\xa5/x.pdf", "/d/caf\xc3\xa9\r\n"}) {
    std::string line;
    collection::AppendNotIndexedLine(&line, path, "encrypted: indexed by name", 5, {true, false});
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    std::string parsed;
    std::string reason;
    int64_t when = 0;
    collection::TNotIndexedMarks marks;
    ASSERT_TRUE(collection::ParseNotIndexedLine(line, &parsed, &reason, &when, &marks)) << line;
    EXPECT_EQ(parsed, path);
    EXPECT_TRUE(marks.name_only);
  }
}

TEST(SkippedItems, CommandPrintsTheListAndJson) {
  testutil::TempDir dir;
  std::string not_indexed;
  collection::AppendNotIndexedLine(&not_indexed, "/home/u/locked.txt",
                                   "cannot be read: Permission denied", 0);
  dir.Write("home/INDX/not_indexed", not_indexed);
  const testutil::RunResult text = testutil::RunCli({"--home", dir.path() + "home", "skipped"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "-\tcannot be read: Permission denied\t/home/u/locked.txt\n");
  const testutil::RunResult json =
      testutil::RunCli({"--home", dir.path() + "home", "skipped", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"path\":\"/home/u/locked.txt\",\"reason\":\"cannot be read: Permission denied\","
            "\"last_tried\":null,\"name_only\":false,\"due\":false}\n");
  const testutil::RunResult empty = testutil::RunCli({"--home", dir.path() + "other", "skipped"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(testutil::RunCli({"--home", dir.path() + "home", "skipped", "--all"}).exit_code, 2);
}

}  // namespace
