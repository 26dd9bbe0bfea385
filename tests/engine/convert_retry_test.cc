// A document whose text a passing converter failure cost (the converter
// crashed, timed out or was not installed) is read again by the next update
// although the file has not changed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/indx.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

class ConvertRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    ASSERT_TRUE(platform::MakeDirs(home_));
    ASSERT_TRUE(platform::MakeDirs(data_));
    std::string bytes;
    ASSERT_TRUE(platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/word97.doc", &bytes));
    dir_.Write("data/letter.doc", bytes);
    dir_.Write("data/plain.txt", "plain words");
    // A converter that dies at once, as one killed under load would.
    dir_.Write("broken-converter", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(::chmod((dir_.path() + "broken-converter").c_str(), 0755), 0);
    auto r = testutil::RunCli({"--home", home_, "folders", "add", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void Run(int32_t work, const std::string& converter) {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    TINDX e(std::move(options));
    e.conf()->set_converter_program(converter);
    ASSERT_TRUE(e.New_Indx_Run(false, "1", false, work));
    e.WaitForThreads();
    EXPECT_FALSE(e.last_run_interrupted());
    retry_file_ = e.conf()->indx_dir() + "retry.txt";
  }

  bool Found(const std::string& word) {
    auto r = testutil::RunCli({"--home", home_, "search", word});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.err;  // 3: nothing found
    return r.out.find("letter.doc") != std::string::npos;
  }

  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
  std::string retry_file_;
};

TEST_F(ConvertRetryTest, UnchangedDocumentIsReadAgainAfterAPassingFailure) {
  Run(kWorkRebuild, dir_.path() + "broken-converter");
  EXPECT_FALSE(Found("zorbulent"));
  EXPECT_TRUE(platform::FileExists(retry_file_));
  // The converter is sound again; the file has not changed.
  Run(kWorkUpdate, VARUDARA_CONVERT_PATH);
  EXPECT_TRUE(Found("zorbulent"));
  EXPECT_FALSE(platform::FileExists(retry_file_));
  // Read once: a further update leaves it as it is.
  Run(kWorkUpdate, VARUDARA_CONVERT_PATH);
  EXPECT_TRUE(Found("zorbulent"));
}

TEST_F(ConvertRetryTest, ConverterInstalledLaterReadsTheDocumentsItMissed) {
  Run(kWorkRebuild, dir_.path() + "not-installed");
  EXPECT_FALSE(Found("zorbulent"));
  // Without a converter still, nothing is read again.
  Run(kWorkUpdate, "");
  EXPECT_FALSE(Found("zorbulent"));
  Run(kWorkUpdate, VARUDARA_CONVERT_PATH);
  EXPECT_TRUE(Found("zorbulent"));
}

}  // namespace
}  // namespace engine
