// The plug-in queue: the layout a mail client's plug-in writes, read newest
// first, with the count and the slot lengths of a broken or hostile block
// never read beyond the block or a slot.

#include "changes/plug_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/coding.h"
#include "test_util.h"

namespace changes {
namespace {

class PlugQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ASSERT_EQ(::mkdir((dir_.path() + "run").c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", (dir_.path() + "run").c_str(), 1);
  }
  void TearDown() override {
    if (had_old_) {
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // The block as a plug-in of another process sees it.
  platform::SharedBlock& Raw() {
    if (!raw_.is_open()) {
      EXPECT_TRUE(raw_.Open(kPlugBlockName, kPlugBlockBytes));
    }
    return raw_;
  }
  void Put32(size_t offset, uint32_t v) {
    foundation::EncodeFixed32(reinterpret_cast<char*>(Raw().data()) + offset, v);
  }
  uint32_t Get32(size_t offset) {
    return foundation::DecodeFixed32(reinterpret_cast<const char*>(Raw().data()) + offset);
  }

  testutil::TempDir dir_;
  platform::SharedBlock raw_;
  std::string old_;
  bool had_old_ = false;
};

TEST_F(PlugQueueTest, MessagesAreReadNewestFirstFromTheSlotsOfTheLayout) {
  TPlugMsgPut writer;
  ASSERT_TRUE(writer.Open());
  const std::string first = PlugMessageText("0A1B", "Inbox", 2);
  EXPECT_EQ(first, std::string("0A1B\x01\x02Inbox\x01\x02"
                               "2"));
  ASSERT_TRUE(writer.Push(first, 77));
  ASSERT_TRUE(writer.Push("second", 78));
  ASSERT_TRUE(writer.Push("third", 79));

  // The layout: the count at 0, slot k at (k - 1) * 1032 with its length at +4
  // and its text at +8; slot 1's first value is the count.
  EXPECT_EQ(Get32(0), 3u);
  EXPECT_EQ(Get32(4), first.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Raw().data()) + 8, first.size()), first);
  EXPECT_EQ(Get32(1032), 78u);
  EXPECT_EQ(Get32(1032 + 4), 6u);
  EXPECT_EQ(Get32(2 * 1032), 79u);

  TPlugMsgGet reader;
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(reader.Count(), 3);
  std::vector<std::string> got;
  for (std::string text; reader.Pop(&text);) got.push_back(text);
  EXPECT_EQ(got, (std::vector<std::string>{"third", "second", first}));
  EXPECT_EQ(Get32(0), 0u);
  EXPECT_EQ(reader.Count(), 0);
}

TEST_F(PlugQueueTest, AFullQueueTakesNoMoreAndTooLongTextIsRefused) {
  TPlugMsgPut writer;
  ASSERT_TRUE(writer.Open());
  EXPECT_FALSE(writer.Push(std::string(kPlugTextMax + 1, 'x')));
  EXPECT_TRUE(writer.Push(std::string(kPlugTextMax, 'y')));
  for (int i = 2; i <= kPlugSlots; ++i) ASSERT_TRUE(writer.Push("m" + std::to_string(i))) << i;
  EXPECT_FALSE(writer.Push("one too many"));
  TPlugMsgGet reader;
  ASSERT_TRUE(reader.Open());
  std::string text;
  ASSERT_TRUE(reader.Pop(&text));
  EXPECT_EQ(text, "m100");
  for (int i = 99; i >= 2; --i) ASSERT_TRUE(reader.Pop(&text));
  ASSERT_TRUE(reader.Pop(&text));
  EXPECT_EQ(text, std::string(kPlugTextMax, 'y'));
  EXPECT_FALSE(reader.Pop(&text));
}

TEST_F(PlugQueueTest, ABrokenCountOrSlotLengthIsNeverReadBeyond) {
  TPlugMsgGet reader;
  ASSERT_TRUE(reader.Open());
  std::string text;
  bool skipped = false;
  // Counts outside 1..100 are an empty queue, and stay as they are.
  for (uint32_t count : {0u, 101u, 0xFFFFFFFFu, 0x80000000u}) {
    Put32(0, count);
    EXPECT_FALSE(reader.Pop(&text)) << count;
    EXPECT_EQ(reader.Count(), 0) << count;
    EXPECT_EQ(Get32(0), count);
  }
  // The last slot with a length beyond its 1024 bytes (it would run past the
  // end of the block): taken, given without text.
  Put32(0, 100);
  Put32(99 * 1032 + 4, 5000);
  ASSERT_TRUE(reader.Pop(&text, &skipped));
  EXPECT_TRUE(skipped);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Get32(0), 99u);
  // An empty slot gives an empty text.
  Put32(98 * 1032 + 4, 0);
  ASSERT_TRUE(reader.Pop(&text, &skipped));
  EXPECT_FALSE(skipped);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace changes
