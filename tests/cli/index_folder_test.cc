#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/index_lock.h"
#include "test_util.h"

namespace {

// The configuration ignores an index folder that is not a full path and keeps
// the index in the default folder; the commands that read it must look there.
TEST(IndexFolderTest, ReadersIgnoreARelativeIndexFolderAsTheWriterDoes) {
  testutil::TempDir dir;
  dir.Write("docs/a.txt", "a relative path\n");
  const std::string home = dir.path() + "home/";
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", home});
    return testutil::RunCli(args);
  };
  ASSERT_EQ(cli({"folders", "add", dir.path() + "docs"}).exit_code, 0);
  const auto update = cli({"update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  // Saving the settings wrote the full path; put the relative one back.
  std::string conf = dir.Read("home/conf.txt");
  const size_t at = conf.find("indx_dir=");
  ASSERT_NE(at, std::string::npos) << conf;
  conf.replace(at, conf.find('\n', at) - at, "indx_dir=elsewhere/");
  dir.Write("home/conf.txt", conf);
  const auto stats = cli({"stats"});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  EXPECT_NE(stats.out.find("Index folder:        " + home + "INDX/\n"), std::string::npos)
      << stats.out;
}

// A new index folder chosen in the options is taken at the next opening by the
// tool as well, which says so while it copies.
TEST(IndexFolderTest, UpdateMovesTheIndexIntoTheNewFolderAndSaysSo) {
  testutil::TempDir dir;
  dir.Write("docs/a.txt", "moving pictures\n");
  dir.Write("moved/.keep", "");
  const std::string home = dir.path() + "home/";
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", home});
    return testutil::RunCli(args);
  };
  ASSERT_EQ(cli({"folders", "add", dir.path() + "docs"}).exit_code, 0);
  ASSERT_EQ(cli({"update"}).exit_code, 0);
  std::string conf = dir.Read("home/conf.txt");
  const size_t at = conf.find("[global]\n");
  ASSERT_NE(at, std::string::npos) << conf;
  conf.insert(at + 9, "new_indx_dir=" + dir.path() + "moved/\n");
  dir.Write("home/conf.txt", conf);
  {
    // While another process writes the index, it stays where it is.
    platform::ExclusiveFileLock writer;
    ASSERT_TRUE(writer.TryAcquire(home + "INDX/lock"));
    (void)cli({"update"});
    EXPECT_NE(cli({"stats"}).out.find("Index folder:        " + home + "INDX/\n"),
              std::string::npos);
    EXPECT_FALSE(platform::FileExists(dir.path() + "moved/1_i"));
  }
  const auto update = cli({"update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(update.err.find("Moving the index ("), std::string::npos) << update.err;
  EXPECT_NE(update.err.find("The index was moved."), std::string::npos) << update.err;
  const auto stats = cli({"stats"});
  EXPECT_NE(stats.out.find("Index folder:        " + dir.path() + "moved/\n"), std::string::npos)
      << stats.out;
  EXPECT_EQ(cli({"search", "pictures"}).exit_code, 0);
}

}  // namespace
