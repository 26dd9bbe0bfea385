/*
 * Checks how a command is run and captured, how folder arguments become absolute, and whether a
 * search answered over a socket matches one read from the index files. The fixture indexes three
 * small documents once with the command-line tool. A test first runs the tool with no server,
 * keeps those results, then starts a server in this process on the socket path of the same index
 * folder and runs the tool again. The server's handler notes the arguments it receives under a
 * mutex and answers through the read-only command function. That order matters, because the
 * baseline must be taken before the socket answers.
 */
#include "service/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/indx_log.h"
#include "search/search_exec.h"
#include "service/engine_socket.h"
#include "service_test_env.h"
#include "test_util.h"

namespace service {
namespace {

using testutil::RunResult;

TEST(CaptureCommandTest, CollectsBothStreamsAndTheExitCode) {
  // The callback's return value becomes the exit code. fwrite is needed for the middle piece, as
  // fputs would stop at the zero byte.
  const CommandReply reply = CaptureCommand([](FILE* out, FILE* err) {
    std::fputs("line one\n", out);
    std::fwrite("a\0b", 1, 3, out);
    // 100000 times 10 bytes is a megabyte on one stream while the other is hardly used, so a
    // capture that let one stream fill up before reading it would hang here.
    for (int i = 0; i < 100000; ++i) std::fputs("0123456789", err);
    return 3;
  });
  EXPECT_EQ(reply.exit_code, 3);
  // The explicit length keeps the zero byte in the expected string: 9 bytes for the line and its
  // newline, plus 3.
  EXPECT_EQ(reply.out, std::string("line one\na\0b", 12));
  EXPECT_EQ(reply.err.size(), 1000000u);
}

// A relative value gets the working folder and a slash in front and is not tidied further, so
// "../x" keeps its dots. Absolute, empty and missing values stay as they are, as do words after
// "--" or in the place of another option's value.
TEST(AbsoluteSearchFoldersTest, OnlyFolderValuesBeforeTheEndOfOptions) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = std::string(cwd) + "/";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"--folder", "docs", "word"}, {"--folder", here + "docs", "word"}},
      {{"--in-folder", "../x", "--folder", "/abs"},
       {"--in-folder", here + "../x", "--folder", "/abs"}},
      {{"--name", "--folder", "docs"}, {"--name", "--folder", "docs"}},  // "--folder" is a name
      {{"--", "--folder", "docs"}, {"--", "--folder", "docs"}},
      {{"--folder", ""}, {"--folder", ""}},
      {{"--folder"}, {"--folder"}},
      {{"--folder", "\xff"}, {"--folder", here + "\xff"}},  // a name that is not UTF-8
      {{"docs", "--limit", "docs"}, {"docs", "--limit", "docs"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteSearchFolders(c.args), c.want) << c.args[0];
}

// The command-line tool against an index of its own, once reading the files
// and once through an instance that answers on the socket.
class ForwardedCommandsTest : public ::testing::Test {
 protected:
  // Must run before a fixture object exists: the member initialisers below already read through
  // docs_.
  static void SetUpTestSuite() {
    docs_ = new testutil::IndexedDocs();
    docs_->dir.Write("docs/plain.txt", "the orange cat sleeps on the warm mat\n");
    // The quotes and the backslash give the JSON output something to escape.
    docs_->dir.Write("docs/sub/juice.txt", "orange juice with \"quotes\" and a back\\slash\n");
    docs_->dir.Write("docs/other.txt", "a green apple\n");
    const RunResult update = docs_->Index();
    ASSERT_EQ(update.exit_code, 0) << update.err;
  }
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }
  static RunResult Cli(std::vector<std::string> args) { return docs_->Cli(std::move(args)); }

  void SetUp() override {
    ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(::chdir(docs_->dir.path().c_str()), 0);  // relative folders below are docs/...
  }
  void TearDown() override {
    // The handler uses index_, mutex_ and received_, and the last two are declared after server_,
    // so they are destroyed before it. Stopping here comes before any of that.
    server_.Stop();
    ASSERT_EQ(::chdir(cwd_), 0);
  }

  // Answers with the read-only commands over the index files, as a running
  // instance would over its live index.
  void StartInstance(const std::vector<std::pair<std::string, std::string>>& live = {}) {
    ASSERT_TRUE(index_.CanSearch()) << index_.problem();
    // The handler is called after this function has returned, so it holds its own copy of the live
    // values.
    ASSERT_TRUE(server_.Start(
        EngineSocketPath(index_folder_),
        [this, live](const std::vector<std::string>& argv, CommandOutput* output) {
          {
            // The lock covers just the note of the arguments, not the command that follows.
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back(argv);
          }
          const auto reply = RunReadOnlyCommand(&index_, argv, live);
          const CommandReply r = reply ? *reply : CommandReply{2, "", "unknown command\n"};
          (void)output->Write(OutputStream::kOut, r.out);
          (void)output->Write(OutputStream::kErr, r.err);
          return r.exit_code;
        },
        nullptr));
  }

  // Members are initialised in this order: index_ takes index_folder_ and the address of log_, so
  // both stand before it.
  static testutil::IndexedDocs* docs_;
  RuntimeFolderEnv env_{docs_->dir.path()};
  char cwd_[4096] = {};
  std::string index_folder_ = docs_->home + "INDX/";
  foundation::TIndxLog log_{docs_->dir.path()};
  search::TReadOnlyIndex index_{index_folder_, &log_};
  EngineSocketServer server_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> received_;
};
testutil::IndexedDocs* ForwardedCommandsTest::docs_ = nullptr;

TEST_F(ForwardedCommandsTest, SameOutputAndExitCodeAsReadingTheFiles) {
  const std::vector<std::vector<std::string>> commands = {
      {"search", "orange"},
      {"search", "--json", "--citations", "juice"},
      {"search", "--citations", "--limit", "1", "orange", "cat"},
      {"search", "--sort", "date", "--limit", "0", "orange"},
      {"search", "--folder", "docs/sub", "orange"},
      {"search", "--in-folder", "docs", "orange"},
      {"search", "nosuchwordanywhere"},
      {"search", "--json", "nosuchwordanywhere"},
      {"search", "orange", "|"},
      {"search", "--limit", "many", "orange"},
      {"search", "--bogus"},
      {"search", "\xff\xfe"},
      {"search"},
      {"show", "1"},
      {"show", "--json", "2"},
      {"show", "999"},
      {"show", "x"},
      {"stats"},
      {"stats", "--json"},
      {"stats", "extra"},
  };
  std::vector<RunResult> from_files;
  for (const auto& c : commands) from_files.push_back(Cli(c));
  // These positions refer to the list above: 0 is the plain search, 4 and 5 the two folder
  // searches, 13 is "show 1". Keep them in step when the list changes.
  ASSERT_EQ(from_files[0].exit_code, 0) << from_files[0].err;
  ASSERT_EQ(from_files[4].exit_code, 0) << from_files[4].err;
  ASSERT_NE(from_files[4].out.find("juice.txt"), std::string::npos);
  ASSERT_EQ(from_files[4].out.find("plain.txt"), std::string::npos);
  ASSERT_EQ(from_files[13].exit_code, 0) << from_files[13].err;

  StartInstance();
  for (size_t i = 0; i < commands.size(); ++i) {
    const RunResult r = Cli(commands[i]);
    EXPECT_EQ(r.exit_code, from_files[i].exit_code) << commands[i][0] << " #" << i;
    EXPECT_EQ(r.out, from_files[i].out) << commands[i][0] << " #" << i;
    EXPECT_EQ(r.err, from_files[i].err) << commands[i][0] << " #" << i;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Equal output could also come from reading the files, so the count proves that the 20 commands,
  // the faulty ones included, went through the socket.
  ASSERT_EQ(received_.size(), commands.size());
  // The instance works elsewhere: folders arrive absolute.
  EXPECT_EQ(received_[4][2], docs_->dir.path() + "docs/sub");
  // Position 2 is the folder, after "search" and the option.
  EXPECT_EQ(received_[5][2], docs_->dir.path() + "docs");
}

TEST_F(ForwardedCommandsTest, StatsShowWhatOnlyTheInstanceKnows) {
  const RunResult text = Cli({"stats"});
  const RunResult json = Cli({"stats", "--json"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(text.out.find("Live:"), std::string::npos);
  EXPECT_EQ(json.out.find("\"live\""), std::string::npos);

  StartInstance({{"Folders watched", "12"}, {"Not watched", "3 (\"watch limit\")"}});
  const RunResult live_text = Cli({"stats"});
  EXPECT_EQ(
      live_text.out,
      text.out + "Live:\n  Folders watched    12\n  Not watched        3 (\"watch limit\")\n");
  const RunResult live_json = Cli({"stats", "--json"});
  ASSERT_GE(json.out.size(), 2u);
  // Cuts the closing brace and newline from the plain output and adds the live object before them.
  // The size check above keeps the subtraction from wrapping.
  EXPECT_EQ(
      live_json.out,
      json.out.substr(0, json.out.size() - 2) +
          ",\"live\":{\"Folders watched\":\"12\",\"Not watched\":\"3 (\\\"watch limit\\\")\"}}\n");
}

}  // namespace
}  // namespace service
