// An update passes over archives that have not changed: their members stay
// in the index without the archive being unpacked again, while a changed
// archive is read again and loses the members it no longer holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/indx.h"
#include "foundation/coding.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

// A zip of stored (uncompressed) members.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  // Local headers and data go into out as they come, while the matching directory entries gather
  // in central. The directory can only follow the last member, so it is appended after the loop,
  // and the end record closes the file.
  std::string out;
  std::string central;
  for (const auto& [name, data] : members) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the header is written, because the directory must point at the header's first
    // byte. With the fixture's members, "one.txt" starts at 0 and the next one at 30 + 7 + 29 =
    // 66.
    const auto offset = static_cast<uint32_t>(out.size());
    foundation::PutFixed32(&out, 0x04034b50);
    foundation::PutFixed16(&out, 10);  // version needed
    foundation::PutFixed16(&out, 0);   // flags
    foundation::PutFixed16(&out, 0);   // stored
    foundation::PutFixed32(&out, 0);   // time and date
    foundation::PutFixed32(&out, crc);
    // Compressed size, then uncompressed size: the same number twice, since stored data is not
    // packed.
    foundation::PutFixed32(&out, static_cast<uint32_t>(data.size()));
    foundation::PutFixed32(&out, static_cast<uint32_t>(data.size()));
    foundation::PutFixed16(&out, static_cast<uint16_t>(name.size()));
    foundation::PutFixed16(&out, 0);
    out += name;
    out += data;
    // The directory entry repeats the checksum, sizes and name length of the local header; a
    // change to one must be made in the other.
    foundation::PutFixed32(&central, 0x02014b50);
    foundation::PutFixed16(&central, 20);
    foundation::PutFixed16(&central, 10);
    foundation::PutFixed16(&central, 0);
    foundation::PutFixed16(&central, 0);
    foundation::PutFixed32(&central, 0);
    foundation::PutFixed32(&central, crc);
    foundation::PutFixed32(&central, static_cast<uint32_t>(data.size()));
    foundation::PutFixed32(&central, static_cast<uint32_t>(data.size()));
    foundation::PutFixed16(&central, static_cast<uint16_t>(name.size()));
    foundation::PutFixed16(&central, 0);  // extra
    foundation::PutFixed16(&central, 0);  // comment
    foundation::PutFixed16(&central, 0);  // disk
    foundation::PutFixed16(&central, 0);  // internal attributes
    foundation::PutFixed32(&central, 0);  // external attributes
    foundation::PutFixed32(&central, offset);
    central += name;
  }
  // Must be read before central is appended, or it would point past the directory.
  const auto central_offset = static_cast<uint32_t>(out.size());
  out += central;
  foundation::PutFixed32(&out, 0x06054b50);
  foundation::PutFixed16(&out, 0);
  foundation::PutFixed16(&out, 0);
  // The member count is written twice: entries on this disk, then entries in the whole archive.
  foundation::PutFixed16(&out, static_cast<uint16_t>(members.size()));
  foundation::PutFixed16(&out, static_cast<uint16_t>(members.size()));
  foundation::PutFixed32(&out, static_cast<uint32_t>(central.size()));
  foundation::PutFixed32(&out, central_offset);
  foundation::PutFixed16(&out, 0);
  return out;
}

// Sets up a home for the index and a data folder with a plain file and letters.zip. Tests rewrite
// the archive, run the engine and judge by two signs: how many converter processes started and
// whether a search still finds the member's words.
class ArchiveUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    starts_ = dir_.path() + "starts";
    ASSERT_TRUE(platform::MakeDirs(home_));
    ASSERT_TRUE(platform::MakeDirs(data_));
    dir_.Write("data/plain.txt", "plain words");
    WriteArchive({{"one.txt", "alphazeta in the first member"},
                  {"sub/two.txt", "betagamma in the second member"}},
                 1000000000);
    // The converter, counting its starts: one process serves a whole run.
    dir_.Write("converter", "#!/bin/sh\necho started >> '" + starts_ + "'\nexec '" +
                                std::string(VARUDARA_CONVERT_PATH) + "' \"$@\"\n");
    ASSERT_EQ(::chmod((dir_.path() + "converter").c_str(), 0755), 0);
    auto r = testutil::RunCli({"--home", home_, "folders", "add", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Sets the modification time explicitly, so a rewritten archive differs by a known 100 seconds
  // instead of depending on how fast the test runs.
  void WriteArchive(const std::vector<std::pair<std::string, std::string>>& members, time_t mtime) {
    const std::string path = dir_.Write("data/letters.zip", StoredZip(members));
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }

  // Runs the engine; the number of converter processes it started.
  size_t Run(int32_t work) {
    (void)platform::RemoveFile(starts_);
    // The log of starts was removed just above, so the count at the end covers this run alone.
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    TINDX e(std::move(options));
    e.conf()->set_converter_program(dir_.path() + "converter");
    EXPECT_TRUE(e.New_Indx_Run(false, "1", false, work));
    // The run works in threads; the interrupted flag and the log of starts are final only after
    // they have ended.
    e.WaitForThreads();
    EXPECT_FALSE(e.last_run_interrupted());
    // The folder is known from the configuration of a live engine, so list_file_ is empty until
    // the first Run.
    list_file_ = e.conf()->indx_dir() + "archive_members";
    std::string starts;
    (void)platform::ReadFile(starts_, &starts);
    // The wrapper script appends one line per start, so newlines count processes, not members. A
    // run that needs no converter writes no log and must give 0.
    return static_cast<size_t>(std::count(starts.begin(), starts.end(), '\n'));
  }

  // Searches through the command line program in the same home, after Run has destroyed its
  // engine. Only a result naming letters.zip counts, so a hit in another file would not pass.
  bool Found(const std::string& word) {
    auto r = testutil::RunCli({"--home", home_, "search", word});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.err;  // 3: nothing found
    return r.out.find("letters.zip") != std::string::npos;
  }

  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
  std::string starts_;
  std::string list_file_;
};

TEST_F(ArchiveUpdateTest, UnchangedArchiveIsNotUnpackedAgainAndKeepsItsMembers) {
  EXPECT_GE(Run(kWorkRebuild), 1u);
  ASSERT_TRUE(platform::FileExists(list_file_));
  EXPECT_TRUE(Found("alphazeta"));
  EXPECT_TRUE(Found("betagamma"));

  // Zero starts shows the archive was not opened; the searches after it show that its members were
  // not dropped as vanished files.
  EXPECT_EQ(Run(kWorkUpdate), 0u);
  EXPECT_TRUE(Found("alphazeta"));
  EXPECT_TRUE(Found("betagamma"));
  // And again: the members confirmed from the list are kept by the next one.
  EXPECT_EQ(Run(kWorkUpdate), 0u);
  EXPECT_TRUE(Found("alphazeta"));
  EXPECT_TRUE(Found("betagamma"));
}

TEST_F(ArchiveUpdateTest, ChangedArchiveIsReadAgainAndLosesRemovedMembers) {
  (void)Run(kWorkRebuild);
  // The new archive keeps one.txt, drops sub/two.txt and adds three.txt, with a time 100 seconds
  // later, so one update has to keep, remove and add members.
  WriteArchive(
      {{"one.txt", "alphazeta in the first member"}, {"three.txt", "deltaomega in a new member"}},
      1000000100);
  EXPECT_GE(Run(kWorkUpdate), 1u);
  EXPECT_TRUE(Found("alphazeta"));
  EXPECT_TRUE(Found("deltaomega"));
  EXPECT_FALSE(Found("betagamma"));
  // The new listing is what the next update goes by.
  EXPECT_EQ(Run(kWorkUpdate), 0u);
  EXPECT_TRUE(Found("deltaomega"));
  EXPECT_FALSE(Found("betagamma"));
}

TEST_F(ArchiveUpdateTest, DamagedOrMissingListOnlyCostsAnOpening) {
  (void)Run(kWorkRebuild);
  std::string list;
  ASSERT_TRUE(platform::ReadFile(list_file_, &list));
  // Exclusive or with a nonzero value always changes the byte, whatever the list holds there. The
  // archive itself stays as it was.
  list[list.size() / 2] ^= 0x55;
  ASSERT_TRUE(platform::WriteFileAtomic(list_file_, list));
  // With the list unusable the update has to open the archive again. The run with no starts that
  // follows shows that a good list was written in its place.
  EXPECT_GE(Run(kWorkUpdate), 1u);
  EXPECT_TRUE(Found("alphazeta"));
  EXPECT_TRUE(Found("betagamma"));
  EXPECT_EQ(Run(kWorkUpdate), 0u);

  // A list that is gone must have the same effect as a damaged one: one more opening, no lost
  // members.
  ASSERT_TRUE(platform::RemoveFile(list_file_));
  EXPECT_GE(Run(kWorkUpdate), 1u);
  EXPECT_TRUE(Found("betagamma"));
}

}  // namespace
}  // namespace engine
