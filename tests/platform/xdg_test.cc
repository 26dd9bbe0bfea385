/*
 * Checks the parsing of the user folders file and of the mount table, and the path questions
 * answered from mounts. Nearly all input is literal text with a made-up home of /home/u/, so the
 * expected values hold on any machine. Only MountRoots and IsOnFixedDrive run without supplied
 * mount text.
 */
#include "platform/xdg.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(XdgTest, UserDirsFile) {
  // The last line packs several oddities together: leading blanks, blanks around the equals sign,
  // a doubled slash and a carriage return at the end. It must still give /home/u/Pics/.
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n"
      "XDG_PUBLICSHARE_DIR=\"/srv/public\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"videos\"\n"
      "  XDG_PICTURES_DIR = \"$HOME//Pics\"  \r\n";
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"XDG_TEMPLATES_DIR", "/home/u/Templates/"},
      {"XDG_DESKTOP_DIR", "/home/u/Desktop/"},
      {"XDG_PUBLICSHARE_DIR", "/srv/public/"},
      {"XDG_MUSIC_DIR", ""},   // the home folder itself disables the entry
      {"XDG_VIDEOS_DIR", ""},  // relative paths are not allowed
      {"XDG_PICTURES_DIR", "/home/u/Pics/"},
      {"XDG_DOWNLOAD_DIR", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseXdgUserDir(text, c.name, "/home/u/"), c.want) << c.name;
  EXPECT_EQ(ParseXdgUserDir("", "XDG_TEMPLATES_DIR", "/home/u/"), "");
  // The key alone, with no equals sign, counts as not set.
  EXPECT_EQ(ParseXdgUserDir("XDG_TEMPLATES_DIR", "XDG_TEMPLATES_DIR", "/home/u/"), "");
}

TEST(XdgTest, MountTable) {
  // Octal escapes stand for characters that would break the fields: \040 is a blank, \134 a
  // backslash. The last line has no newline and must still be read.
  const std::string text =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/u/My\\040Disk vfat rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "broken-line-without-fields\n"
      "none relative tmpfs rw 0 0\n"
      "/dev/sdc1 /mnt/\\134odd vfat rw 0 0";
  // Roots keep the order of the table and end in a slash. The second /home is dropped, as are the
  // line without fields and the relative mount point.
  const std::vector<std::string> want = {"/", "/proc/", "/media/u/My Disk/", "/home/",
                                         "/mnt/\\odd/"};
  EXPECT_EQ(ParseMountRoots(text), want);
  EXPECT_TRUE(ParseMountRoots("").empty());
  EXPECT_FALSE(MountRoots().empty());
}

TEST(XdgTest, MountTypeOfAPath) {
  const std::vector<MountEntry> mounts = ParseMounts(
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sda3 /data fuseblk rw 0 0\n"
      "u@host:/ /data/remote fuse.sshfs rw 0 0\n"
      "tmpfs /data/remote tmpfs rw 0 0\n");  // mounted over the sshfs one
  EXPECT_EQ(MountTypeFor("/home/u/", mounts), "ext4");
  EXPECT_EQ(MountTypeFor("/data/", mounts), "fuseblk");
  EXPECT_EQ(MountTypeFor("/data/x/y", mounts), "fuseblk");
  // Matching goes by whole folder names: /datastore/ begins with the letters of /data but belongs
  // to the root mount.
  EXPECT_EQ(MountTypeFor("/datastore/", mounts), "ext4");
  EXPECT_EQ(MountTypeFor("/data/remote/z/", mounts), "tmpfs");
  EXPECT_EQ(MountTypeFor("/x/", {}), "");
}

TEST(FixedDriveTest, LocalFoldersOnly) {
  testutil::TempDir dir;
  EXPECT_TRUE(IsOnFixedDrive(dir.path()));
  // Folders that do not exist yet still get an answer, so a target can be checked before it is
  // created.
  EXPECT_TRUE(IsOnFixedDrive(dir.path() + "not/yet/created/"));
  for (const char* path :
       {"", "relative/dir/", "/media/u/stick/", "/mnt/share/", "/run/media/u/x/", "/media"})
    EXPECT_FALSE(IsOnFixedDrive(path)) << path;
}

}  // namespace
}  // namespace platform
