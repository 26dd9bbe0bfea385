/*
 * Runs the layers under the index files against real files in a temporary folder: the byte stream,
 * the buffered window over it, and the pairs of word records and posting blocks that make up a
 * level. Small helpers encode word records and write such pairs, so a test can lay out a sound
 * level, one caught in the middle of a replace, or a damaged one, and then open it. Term lookups
 * count records from 1. Stops are driven by a fake that counts how often it is asked, which makes
 * the point of a stop exact instead of a matter of timing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/big_file_stream.h"
#include "engine/index_records.h"
#include "engine/indx_stream.h"
#include "engine/memory_file.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

// Sizes the string first and then encodes each record in place at i * kWordRecordSize. Neither
// order nor offsets are checked, so the same helper also builds the broken levels for Validate.
std::string WordRecords(const std::vector<WordRecord>& records) {
  std::string out(records.size() * kWordRecordSize, '\0');
  for (size_t i = 0; i < records.size(); ++i) EncodeWordRecord(records[i], out.data() + i * kWordRecordSize);
  return out;
}

// Counts every wait and reports a stop once the count has passed stop_after. The default of 2^30
// is out of reach here, so a plain FakeStop just counts. Each wait claims 0.5, which lets a test
// check the sum of the waits as well.
class FakeStop : public TStopCheck {
 public:
  double IdleWait() override {
    ++asked;
    return 0.5;
  }
  bool Terminated() const override { return asked > stop_after; }
  int asked = 0;
  int stop_after = 1 << 30;
};

TEST(BigFileStreamTest, PositionsPastTwoGigabytesWork) {
  testutil::TempDir dir;
  auto file = TBigFileStream::Create(dir.path() + "big", kModeCreate, nullptr);
  ASSERT_TRUE(file);
  // 3 * 2^30 + 17 = 3221225489 is above 2^31 - 1, so a signed 32-bit position would turn negative
  // on the way.
  const uint64_t far = (3ull << 30) + 17;  // sparse: no disk space is used
  ASSERT_EQ(file->Seek(static_cast<int64_t>(far), SeekOrigin::kBegin), static_cast<int64_t>(far));
  ASSERT_EQ(file->Write("tail", 4), 4u);
  EXPECT_EQ(file->Size(), static_cast<int64_t>(far + 4));
  ASSERT_EQ(file->Seek(-4, SeekOrigin::kEnd), static_cast<int64_t>(far));
  char buf[4];
  ASSERT_EQ(file->Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(file->Position(), far + 4);
}

TEST(BigFileStreamTest, WritesThatWouldPassTheAddressableSizeFail) {
  testutil::TempDir dir;
  // With limit 4294967295 and position 4294967293, four bytes would end at 4294967297, which is 1
  // in 32 bits. In the second case 2147483646 + 4 passes the signed limit in the same way.
  struct Case {
    uint64_t limit;
    uint64_t at;
  };
  // Lowered limits (the default, 2^63 - 1, is past any file system's files).
  for (const Case& c : {Case{(uint64_t{1} << 32) - 1, (uint64_t{1} << 32) - 3},
                        Case{(uint64_t{1} << 31) - 1, (uint64_t{1} << 31) - 2}}) {
    auto file = TBigFileStream::Create(dir.path() + "f", kModeCreate, nullptr);
    ASSERT_TRUE(file);
    file->set_max_size(c.limit);
    ASSERT_TRUE(file->SetPosition(c.at));
    EXPECT_EQ(file->Write("abcd", 4), 0u);
    EXPECT_EQ(file->Size(), 0);  // nothing written, nothing wrapped
    // One byte still fits: in the second case it ends at 2147483647, exactly the limit, so the
    // limit itself is allowed.
    EXPECT_EQ(file->Write("a", 1), 1u);
    // Two past the new end is beyond the limit in both cases (2147483647 + 2 in the second), and a
    // refused seek answers -1.
    EXPECT_EQ(file->Seek(2, SeekOrigin::kEnd), -1);
  }
}

TEST(BigFileStreamTest, CopyFromCopiesInPiecesAndStops) {
  testutil::TempDir dir;
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  dir.Write("src", content);
  auto src = TBigFileStream::Create(dir.path() + "src", kModeReadShared, nullptr);
  auto dst = TBigFileStream::Create(dir.path() + "dst", kModeCreate, nullptr);
  ASSERT_TRUE(src && dst);
  FakeStop stop;
  double elapsed = 0;
  // A count of 0 asks for the whole source. 200000 bytes make three pieces of 61440 and one of
  // 15680; eight waits of 0.5 add up to the 4.0 checked below.
  EXPECT_EQ(dst->CopyFrom(*src, 0, &elapsed, &stop), content.size());
  EXPECT_EQ(dir.Read("dst"), content);
  EXPECT_EQ(stop.asked, 8);  // four pieces of at most 61440 bytes, asked before read and write
  EXPECT_DOUBLE_EQ(elapsed, 4.0);

  auto again = TBigFileStream::Create(dir.path() + "dst2", kModeCreate, nullptr);
  FakeStop stopping;
  // The stop shows at the fourth wait, the one before the second piece is written. A stopped copy
  // reports 0, not the bytes of the piece already copied.
  stopping.stop_after = 3;
  ASSERT_TRUE(src->SetPosition(0));
  EXPECT_EQ(again->CopyFrom(*src, 0, nullptr, &stopping), 0u);
}

TEST(MemoryFileTest, CopyRangeServesWindowAndContinues) {
  testutil::TempDir dir;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
  dir.Write("src", content);
  auto src = TBigFileStream::Create(dir.path() + "src", kModeReadShared, nullptr);
  auto dst = TBigFileStream::Create(dir.path() + "dst", kModeCreate, nullptr);
  // Both buffers are smaller than the long range below, so the reader has to refill its window and
  // the writer has to flush in the middle of it.
  TMemoryFile reader(src.get(), 1000);
  TMemoryFile writer(dst.get(), 300);
  ASSERT_TRUE(reader.CopyRange(&writer, 10, 20, nullptr, false, nullptr));
  ASSERT_TRUE(reader.CopyRange(&writer, 5, 10, nullptr, false, nullptr));  // inside the window
  // kContinue goes on where the last range ended, at 5 + 10 = 15, which is why the expected text
  // has substr(15, 2500).
  ASSERT_TRUE(reader.CopyRange(&writer, TMemoryFile::kContinue, 2500, nullptr, false, nullptr));
  // 20 + 10 + 2500 bytes; the count includes what is still in the writer's buffer, since Flush
  // comes later.
  EXPECT_EQ(writer.WritePosition(), 2530u);
  ASSERT_TRUE(writer.Write("!", 1));
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(dir.Read("dst"),
            content.substr(10, 20) + content.substr(5, 10) + content.substr(15, 2500) + "!");
  // 4990 + 11 = 5001, one byte more than the source has.
  EXPECT_FALSE(reader.CopyRange(&writer, 4990, 11, nullptr, false, nullptr));
  EXPECT_FALSE(reader.stopped());  // a range outside the file is an error, not a stop

  FakeStop stop;
  // Terminated turns true with the first wait. A copy that is not real-time finishes all the same;
  // the real-time one below ends early and says so through stopped().
  stop.stop_after = 0;
  TMemoryFile fresh(src.get(), 100);
  EXPECT_TRUE(fresh.CopyRange(&writer, 0, 300, nullptr, /*realtime=*/false, &stop));
  EXPECT_FALSE(fresh.stopped());
  EXPECT_FALSE(fresh.CopyRange(&writer, 1000, 300, nullptr, /*realtime=*/true, &stop));
  EXPECT_TRUE(fresh.stopped());
}

// Lays out levels as the two files they consist of, a words file and a postings file, under names
// the test chooses, so one test can hold a level and its replacement side by side.
class LevelTest : public ::testing::Test {
 protected:
  // Terms with 4-byte blocks (one document each) at consecutive offsets.
  void WriteLevel(const std::string& words, const std::string& postings,
                  const std::vector<int32_t>& terms) {
    std::vector<WordRecord> records;
    std::string blocks;
    for (int32_t t : terms) {
      // The offset is taken before the block is appended, so the blocks start at 0, 4, 8 and so
      // on.
      records.push_back({t, static_cast<int32_t>(blocks.size()), 4, 0, 1});
      // The length is given because the block contains zero bytes, which would otherwise end the
      // string after its first byte.
      blocks += std::string("\x01\0\0\0", 4);
    }
    dir_.Write(words, WordRecords(records));
    dir_.Write(postings, blocks);
  }
  std::string P(const std::string& name) const { return dir_.path() + name; }
  testutil::TempDir dir_;
};

TEST_F(LevelTest, BinarySearchAndScanFindMatchesAndInsertionPoints) {
  const std::vector<int32_t> terms = {-900, -5, 0, 7, 8, 100, 2000000000};
  WriteLevel("1_w", "1_c", terms);
  TINDXSTREAM level;
  ASSERT_TRUE(level.Create(P("1_w"), true, P("1_c")));
  ASSERT_EQ(level.RecordCount(), terms.size());
  const std::string records = dir_.Read("1_w");
  // expect is the 1-based place of the term, or the place where it would be inserted: -6 belongs
  // before -5, at 2, and 2000000001 comes after all seven, at 8.
  struct Case {
    int32_t term;
    uint32_t expect;
    bool found;
  };
  for (const Case& c : {Case{-900, 1, true}, Case{-1000, 1, false}, Case{-6, 2, false},
                        Case{0, 3, true}, Case{8, 5, true}, Case{99, 6, false},
                        Case{2000000000, 7, true}, Case{2000000001, 8, false}}) {
    // The range check and the hint may change the way to the answer but not the answer itself, so
    // every combination has to agree, also when the hint lies past the term.
    for (bool range_check : {false, true}) {
      for (uint32_t hint : {0u, 2u, 5u}) {
        bool found = false;
        EXPECT_EQ(FindWordInFile(level, c.term, hint, range_check, &found), c.expect)
            << c.term << " hint " << hint;
        EXPECT_EQ(found, c.found) << c.term;
      }
    }
    bool found = false;
    EXPECT_EQ(ScanWordRecords(records.data(), 7, c.term, 1, false, &found), c.expect) << c.term;
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(ScanWordRecords(records.data(), 7, c.term, 0, true, &found), c.expect) << c.term;
    EXPECT_EQ(found, c.found);
  }
  WordRecord r;
  ASSERT_TRUE(level.ReadRecord(4, &r));
  EXPECT_EQ(r.term, 7);
  // 7 is the fourth term, so its block follows three blocks of 4 bytes. Records 0 and 8 lie just
  // outside the valid 1 to 7.
  EXPECT_EQ(r.offset, 12);
  EXPECT_FALSE(level.ReadRecord(0, &r));
  EXPECT_FALSE(level.ReadRecord(8, &r));
}

TEST_F(LevelTest, ReplaceAndEmpty) {
  WriteLevel("1_w", "1_c", {1, 2});
  WriteLevel("1_xx", "1_xx_d", {3, 4, 5});
  TINDXSTREAM level;
  ASSERT_TRUE(level.Create(P("1_w"), false, P("1_c")));
  // Both new files take the places of the old ones, so their own names are gone afterwards. The
  // journal has to go too, or the next open would take the replace for an unfinished one.
  ASSERT_TRUE(level.ReplaceBy(P("1_xx"), P("1_xx_d")));
  EXPECT_FALSE(platform::FileExists(P("1_xx")));
  EXPECT_FALSE(platform::FileExists(P("1_xx_d")));
  EXPECT_FALSE(platform::FileExists(ReplaceJournalPath(P("1_w"))));
  EXPECT_EQ(level.RecordCount(), 3u);
  std::string why;
  EXPECT_TRUE(level.Validate(&why)) << why;
  ASSERT_TRUE(level.Empty());
  EXPECT_EQ(level.RecordCount(), 0u);
  EXPECT_EQ(level.postings()->Size(), 0);
}

TEST_F(LevelTest, InterruptedReplaceIsFinishedAtTheNextOpen) {
  WriteLevel("1_w", "1_c", {1, 2});
  WriteLevel("1_xx", "1_xx_d", {3, 4, 5});
  const std::string new_words = dir_.Read("1_xx");
  // The crash came after the postings were renamed, before the words.
  dir_.Write("1_w_r", "1_xx_d\t1_c\n1_xx\t1_w\n");
  // Does the first line of the journal by hand. The open then finds no 1_xx_d, has to take that
  // rename as done, and must still carry out the second.
  ASSERT_TRUE(platform::RenameFile(P("1_xx_d"), P("1_c")));
  TINDXSTREAM level;
  ASSERT_TRUE(level.Create(P("1_w"), false, P("1_c")));
  EXPECT_EQ(dir_.Read("1_w"), new_words);
  EXPECT_FALSE(platform::FileExists(P("1_w_r")));
  std::string why;
  EXPECT_TRUE(level.Validate(&why)) << why;
}

TEST_F(LevelTest, DamagedJournalIsRefusedWithoutTouchingAnyFile) {
  WriteLevel("1_w", "1_c", {1, 2});
  const std::string words = dir_.Read("1_w");
  dir_.Write("outside", "keep");
  // Each journal breaks a rule for its lines: a source or target with a path in it, no tab, the
  // name "..", and an empty source. The open fails before any rename, so both files keep their
  // bytes.
  for (const char* journal :
       {"../outside\t1_w\n", "1_xx\t../outside\n", "no tab\n", "..\t1_c\n", "\t1_c\n"}) {
    dir_.Write("1_w_r", journal);
    TINDXSTREAM level;
    EXPECT_FALSE(level.Create(P("1_w"), false, P("1_c"))) << journal;
    EXPECT_EQ(dir_.Read("1_w"), words);
    EXPECT_EQ(dir_.Read("outside"), "keep");
  }
}

TEST_F(LevelTest, ValidateNamesDamagedLevels) {
  // The overflow case adds 0x7FFFFFF0 twice, which is -32 in signed 32 bits and would pass for a
  // block inside a 4-byte file. In the last case the two terms are equal: terms must rise
  // strictly.
  struct Case {
    const char* name;
    std::string words;
    std::string postings;
  };
  const std::vector<Case> cases = {
      {"not whole records", std::string(30, '\0'), ""},
      {"block past the end", WordRecords({{1, 0, 8, 0, 2}}), std::string(4, '\0')},
      {"negative offset", WordRecords({{1, -4, 4, 0, 1}}), std::string(4, '\0')},
      {"offset plus length overflows", WordRecords({{1, 0x7FFFFFF0, 0x7FFFFFF0, 0, 1}}),
       std::string(4, '\0')},
      {"out of order", WordRecords({{5, 0, 4, 0, 1}, {5, 0, 4, 0, 1}}), std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    dir_.Write("1_w", c.words);
    dir_.Write("1_c", c.postings);
    TINDXSTREAM level;
    // Opening does not look into the records, so a damaged level opens; Validate is what finds the
    // damage and names it in why.
    ASSERT_TRUE(level.Create(P("1_w"), true, P("1_c")));
    std::string why;
    EXPECT_FALSE(level.Validate(&why)) << c.name;
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace engine
