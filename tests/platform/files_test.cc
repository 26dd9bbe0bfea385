/*
 * Checks the file helpers against real temporary folders: expanding variables in text, bounded
 * reads, copies, and the permission bits of what is created or tightened. Modes are read back from
 * the file system through ModeOf, so a helper that reports success without setting them would
 * still be caught. The umask and XDG_RUNTIME_DIR belong to the whole process, so the tests that
 * change them put the old value back after use.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/app_paths.h"
#include "platform/file_stream.h"
#include "platform/private_modes.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(FilesTest, ExpandEnvironment) {
  ::setenv("VARUDARA_TEST_VAR", "/opt/x", 1);
  ::unsetenv("VARUDARA_TEST_UNSET");
  // A reference that cannot be resolved stays in the text as written: an unset name, a lone
  // percent sign, an open brace or a bare dollar sign is not an error.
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
  // The expanded value /opt/x has six bytes, more than the limit of 3, so the call fails and
  // leaves its output alone.
  EXPECT_FALSE(ExpandEnvironment("$VARUDARA_TEST_VAR", 3, &out));
  EXPECT_EQ(out, "unchanged");
}

TEST(FilesTest, ReadFileHeadAndDurableCopy) {
  testutil::TempDir dir;
  const std::string file = dir.Write("a.bin", "0123456789");
  std::string head;
  ASSERT_TRUE(ReadFileHead(file, &head, 4));
  EXPECT_EQ(head, "0123");
  // A limit above the file size is no error; the ten bytes there are replace the four read before.
  ASSERT_TRUE(ReadFileHead(file, &head, 100));
  EXPECT_EQ(head, "0123456789");
  EXPECT_FALSE(ReadFileHead(dir.path(), &head, 4));
  ASSERT_TRUE(CopyFile(file, dir.path() + "b.bin", true));
  EXPECT_EQ(dir.Read("b.bin"), "0123456789");
  EXPECT_FALSE(CopyFile(dir.path() + "missing", dir.path() + "c.bin", true));
}

// Uses lstat, so a link shows its own mode and not its target's. The mask 07777 keeps the setuid,
// setgid and sticky bits, so comparing with 0700 also shows that none of these is set. A missing
// path gives 0, which no expectation here accepts.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever the umask allows, what the program makes is its owner's alone.
TEST(FilesTest, CreatedFilesAndFoldersAreTheOwnersAlone) {
  testutil::TempDir dir;
  // With a umask of 0 the kernel strips nothing, so the modes seen later come from the helpers
  // themselves.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(MakeDirs(dir.path() + "a/b"));
  ASSERT_TRUE(WriteFileAtomic(dir.path() + "a/atomic", "x"));
  ASSERT_TRUE(AppendToFile(dir.path() + "a/append", "x"));
  ASSERT_TRUE(AppendToFileUnlessLocked(dir.path() + "a/locked", "x"));
  ASSERT_TRUE(CopyFile(dir.path() + "a/atomic", dir.path() + "a/copy"));
  FileHandle handle;
  ASSERT_TRUE(handle.Open(dir.path() + "a/stream", FileHandle::Access::kReadWrite, true, false));
  ::umask(old_mask);
  for (const char* folder : {"a", "a/b"}) EXPECT_EQ(ModeOf(dir.path() + folder), 0700u) << folder;
  for (const char* file : {"a/atomic", "a/append", "a/locked", "a/copy", "a/stream"})
    EXPECT_EQ(ModeOf(dir.path() + file), 0600u) << file;
}

// A folder left open to others is closed to the depth asked, its links are
// neither changed nor followed, and every change is reported.
TEST(FilesTest, MakePrivateTightensATreeToTheDepthAsked) {
  testutil::TempDir dir;
  const std::string root = dir.path() + "home/";
  const std::string outside = dir.Write("outside.txt", "x");
  dir.Write("home/conf.txt", "x");
  dir.Write("home/sub/deep.txt", "x");
  dir.Write("home/sub/deeper/deepest.txt", "x");
  ASSERT_EQ(::symlink(outside.c_str(), (root + "sub/link").c_str()), 0);
  for (const std::string& p : {root, root + "sub/", root + "sub/deeper/"})
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  for (const std::string& p :
       {outside, root + "conf.txt", root + "sub/deep.txt", root + "sub/deeper/deepest.txt"})
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  // This mode differs from the 0644 of the other files, so the report checked below must carry the
  // file's real earlier mode.
  ASSERT_EQ(::chmod((root + "sub/deep.txt").c_str(), 0664), 0);

  // Depth 1 covers the folder and its direct entries: root, conf.txt and sub make the three
  // changes, while deep.txt, one level further down, keeps 0664.
  PrivateModesResult one = MakePrivate(root, 1);
  EXPECT_EQ(ModeOf(root), 0700u);
  EXPECT_EQ(ModeOf(root + "conf.txt"), 0600u);
  EXPECT_EQ(ModeOf(root + "sub"), 0700u);
  EXPECT_EQ(ModeOf(root + "sub/deep.txt"), 0664u);
  EXPECT_EQ(one.changed.size(), 3u);
  EXPECT_TRUE(one.failed.empty());

  // A depth of -1 means no limit. The first call already closed sub, so only deep.txt, deeper and
  // deepest.txt are left to change.
  PrivateModesResult all = MakePrivate(root + "sub/", -1);
  EXPECT_EQ(ModeOf(root + "sub/deep.txt"), 0600u);
  EXPECT_EQ(ModeOf(root + "sub/deeper"), 0700u);
  EXPECT_EQ(ModeOf(root + "sub/deeper/deepest.txt"), 0600u);
  EXPECT_EQ(ModeOf(outside), 0644u);  // behind a link
  ASSERT_EQ(all.changed.size(), 3u);
  bool reported = false;
  for (const ModeChange& c : all.changed) {
    if (c.sys_path == root + "sub/deep.txt") {
      reported = true;
      EXPECT_EQ(c.old_mode, 0664u);
      EXPECT_EQ(c.new_mode, 0600u);
    }
  }
  EXPECT_TRUE(reported);

  // Nothing left to change; a missing folder is no error.
  EXPECT_TRUE(MakePrivate(root, -1).changed.empty());
  EXPECT_TRUE(MakePrivate(dir.path() + "missing/", -1).changed.empty());
}

TEST(FilesTest, RuntimeFolderIsPrivate) {
  testutil::TempDir dir;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the text that getenv pointed to; afterwards the old
  // pointer only tells whether the variable was set.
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
