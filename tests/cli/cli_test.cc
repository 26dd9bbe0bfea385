/*
 * Checks the exit codes of the command line: 0 with the usage text for --help, 2 for a missing
 * command, unknown names and a missing option value.
 */
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

TEST(CliTest, UsageAndUnknownCommands) {
  testutil::TempDir home;
  const auto help = testutil::RunCli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: varudara-cli"), std::string::npos);

  EXPECT_EQ(testutil::RunCli({}).exit_code, 2);
  EXPECT_EQ(testutil::RunCli({"--home", home.path(), "no-such-command"}).exit_code, 2);
  EXPECT_EQ(testutil::RunCli({"--bogus"}).exit_code, 2);
  EXPECT_EQ(testutil::RunCli({"--home"}).exit_code, 2);
}

}  // namespace
