/*
 * Exercises the INI reader and writer in memory through Parse and Serialize and on disk through
 * Load and Save, then the Registry that keeps its values in such a file. Output is compared byte
 * for byte, including the UTF-8 mark EF BB BF that the default kind of file starts with. That mark
 * decides how text is read: with it as UTF-8, without it as Windows-1251, while the foreign kind
 * converts nothing.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "test_util.h"

namespace platform {
namespace {

TEST(IniFileTest, KeysAndSectionsIgnoreCaseAndUnknownLinesSurvive) {
  IniFile ini;
  ini.Parse(
      "; comment before any section\n"
      "[Global]\n"
      "Key=Value\n"
      "a line without equals\n"
      "[other]\n"
      "x = \"quoted\" \n");
  EXPECT_EQ(ini.GetString("GLOBAL", "key"), "Value");
  EXPECT_EQ(ini.GetString("other", "X"), "quoted");
  // Set finds the existing key whatever its case and changes only the value, so the file keeps the
  // spelling Key and its place. A section that does not exist yet is added at the end.
  ini.Set("global", "KEY", "new");
  ini.Set("fresh", "k", "v");
  EXPECT_EQ(ini.Serialize(),
            "\xEF\xBB\xBF; comment before any section\n[Global]\nKey=new\na line without equals\n"
            "[other]\nx=quoted\n[fresh]\nk=v\n");
  ini.EraseSection("OTHER");
  EXPECT_FALSE(ini.HasSection("other"));
}

TEST(IniFileTest, AppendKeepsKeysThatDifferOnlyInCase) {
  IniFile ini;
  // Lookup ignores case, so Set would take these two paths for one key. Append adds without such a
  // match, as both folders can exist side by side on Linux.
  ini.Append("file_dirs", "/data/Docs/", "");
  ini.Append("file_dirs", "/data/docs/", "");
  const std::vector<std::string> want = {"/data/Docs/", "/data/docs/"};
  EXPECT_EQ(ini.KeyNames("file_dirs"), want);
  IniFile back;
  back.Parse(ini.Serialize());
  EXPECT_EQ(back.KeyNames("FILE_DIRS"), want);
}

TEST(IniFileTest, LoadAndSave) {
  testutil::TempDir dir;
  IniFile ini;
  EXPECT_FALSE(ini.Load(dir.path() + "missing.ini"));
  EXPECT_FALSE(ini.Load(dir.path()));  // a folder
  ini.Set("s", "k", "v");
  ASSERT_TRUE(ini.Save(dir.path() + "a.ini"));
  EXPECT_EQ(dir.Read("a.ini"), "\xEF\xBB\xBF[s]\nk=v\n");
  // A huge file is read up to the limit, not whole.
  dir.Write("huge.ini", "[s]\nk=1\n" + std::string(IniFile::kMaxFileSize, 'z') + "\n[t]\nk=2\n");
  // The filler line alone is as long as the limit, so the section after it lies beyond the limit
  // whatever its value, while the first key lies well within it.
  IniFile huge;
  ASSERT_TRUE(huge.Load(dir.path() + "huge.ini"));
  EXPECT_EQ(huge.GetString("s", "k"), "1");
  EXPECT_FALSE(huge.HasSection("t"));
}

TEST(IniFileTest, SettingsAreUtf8WithAMarkAndOlderFilesWindows1251) {
  testutil::TempDir dir;
  // Written by an older version: no mark, Windows-1251 ("Отчёты").
  dir.Write("old.ini", "[file_dirs]\n/home/u/\xCE\xF2\xF7\xB8\xF2\xFB/=\n");
  IniFile old;
  ASSERT_TRUE(old.Load(dir.path() + "old.ini"));
  // The same folder name in UTF-8: each of the six Cyrillic letters grows from one byte to two, CE
  // becoming D0 9E.
  const std::string reports = "/home/u/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\xD1\x8B/";
  EXPECT_EQ(old.KeyNames("file_dirs"), std::vector<std::string>{reports});

  // Any name survives a round trip: not UTF-8 and the "bytes:" prefix itself
  // go in the %XX form, everything else as it is.
  struct Case {
    std::string value;
    std::string written;
  };
  // A lone E9 before a slash is not UTF-8, so that name is written with the prefix and %E9. A name
  // that itself starts with the prefix gets a second one, so that reading can take one off and
  // return the original. Without the prefix a percent sign has no meaning and stays as it is.
  const Case cases[] = {
      {reports, reports},
      {"/d/\xE6\x9D\xB1\xE4\xBA\xAC/", "/d/\xE6\x9D\xB1\xE4\xBA\xAC/"},
      {"/d/caf\xE9/", "bytes:/d/caf%E9/"},
      {"bytes:plain", "bytes:bytes:plain"},
      {"100%", "100%"},
  };
  IniFile out;
  // Each text serves as key and as value, so both sides of the equals sign are put through the
  // conversion.
  for (const Case& c : cases) out.Append("file_dirs", c.value, c.value);
  ASSERT_TRUE(out.Save(dir.path() + "new.ini"));
  const std::string text = dir.Read("new.ini");
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF[file_dirs]\n")) << text;
  for (const Case& c : cases)
    EXPECT_NE(text.find("\n" + c.written + "=" + c.written + "\n"), std::string::npos) << c.written;
  IniFile back;
  ASSERT_TRUE(back.Load(dir.path() + "new.ini"));
  std::vector<std::string> want;
  for (const Case& c : cases) {
    want.push_back(c.value);
    EXPECT_EQ(back.GetString("file_dirs", c.value), c.value);
  }
  EXPECT_EQ(back.KeyNames("file_dirs"), want);
  // A "bytes:" value that is not such a form is taken as written.
  back.Parse("\xEF\xBB\xBF[s]\nk=bytes:%G1\n");
  EXPECT_EQ(back.GetString("s", "k"), "bytes:%G1");

  // Files of other programs are read byte for byte.
  IniFile foreign(IniText::kForeign);
  foreign.Parse("[Profile0]\nPath=\xD0\x9F/bytes:%41\n");
  EXPECT_EQ(foreign.GetString("Profile0", "Path"), "\xD0\x9F/bytes:%41");
  EXPECT_EQ(foreign.Serialize(), "[Profile0]\nPath=\xD0\x9F/bytes:%41\n");
}

TEST(RegistryTest, ValuesLiveInOneSection) {
  testutil::TempDir dir;
  dir.Write("registry.ini", "[other]\nkeep=1\n");
  Registry registry(dir.path() + "registry.ini");
  // A value that is not there reads as empty rather than 0, so a caller can tell unset from zero.
  EXPECT_FALSE(registry.ReadInt("win_x").has_value());
  ASSERT_TRUE(registry.WriteInt("win_x", -12));
  ASSERT_TRUE(registry.WriteBool("pv_right", true));
  EXPECT_EQ(registry.ReadInt("WIN_X"), -12);
  EXPECT_EQ(registry.ReadBool("pv_right"), true);
  ASSERT_TRUE(registry.WriteString("win_y", "12px"));
  // The whole text must be a number; leading digits as in 12px are not enough.
  EXPECT_FALSE(registry.ReadInt("win_y").has_value());
  ASSERT_TRUE(registry.DeleteAll());
  EXPECT_FALSE(registry.ReadInt("win_x").has_value());
  // DeleteAll empties the registry's own section and leaves other sections of the file in place.
  EXPECT_NE(dir.Read("registry.ini").find("[other]\nkeep=1\n"), std::string::npos);
}

}  // namespace
}  // namespace platform
