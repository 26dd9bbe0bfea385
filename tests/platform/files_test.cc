#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/app_paths.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(FilesTest, ExpandEnvironment) {
  ::setenv("VARUDARA_TEST_VAR", "/opt/x", 1);
  ::unsetenv("VARUDARA_TEST_UNSET");
  const std::pair<const char*, const char*> cases[] = {
      {"$VARUDARA_TEST_VAR/a", "/opt/x/a"},
      {"${VARUDARA_TEST_VAR}b", "/opt/xb"},
      {"%VARUDARA_TEST_VAR%\\c", "/opt/x\\c"},
      {"$VARUDARA_TEST_UNSET/a", "$VARUDARA_TEST_UNSET/a"},
      {"100% sure", "100% sure"},
      {"${unterminated", "${unterminated"},
      {"$", "$"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    std::string out;
    ASSERT_TRUE(ExpandEnvironment(text, 1024, &out)) << text;
    EXPECT_EQ(out, want) << text;
  }
  std::string out = "unchanged";
  EXPECT_FALSE(ExpandEnvironment("$VARUDARA_TEST_VAR", 3, &out));
  EXPECT_EQ(out, "unchanged");
}

TEST(FilesTest, ReadFileHeadAndDurableCopy) {
  testutil::TempDir dir;
  const std::string file = dir.Write("a.bin", "0123456789");
  std::string head;
  ASSERT_TRUE(ReadFileHead(file, &head, 4));
  EXPECT_EQ(head, "0123");
  ASSERT_TRUE(ReadFileHead(file, &head, 100));
  EXPECT_EQ(head, "0123456789");
  EXPECT_FALSE(ReadFileHead(dir.path(), &head, 4));
  ASSERT_TRUE(CopyFile(file, dir.path() + "b.bin", true));
  EXPECT_EQ(dir.Read("b.bin"), "0123456789");
  EXPECT_FALSE(CopyFile(dir.path() + "missing", dir.path() + "c.bin", true));
}

TEST(FilesTest, RuntimeFolderIsPrivate) {
  testutil::TempDir dir;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const std::string folder = RuntimeFolder();
  EXPECT_EQ(folder, dir.path() + "varudara/");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (old) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace platform
