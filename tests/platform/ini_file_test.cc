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
  ini.Set("global", "KEY", "new");
  ini.Set("fresh", "k", "v");
  EXPECT_EQ(ini.Serialize(),
            "; comment before any section\n[Global]\nKey=new\na line without equals\n"
            "[other]\nx=quoted\n[fresh]\nk=v\n");
  ini.EraseSection("OTHER");
  EXPECT_FALSE(ini.HasSection("other"));
}

TEST(IniFileTest, AppendKeepsKeysThatDifferOnlyInCase) {
  IniFile ini;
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
  EXPECT_EQ(dir.Read("a.ini"), "[s]\nk=v\n");
  // A huge file is read up to the limit, not whole.
  dir.Write("huge.ini", "[s]\nk=1\n" + std::string(IniFile::kMaxFileSize, 'z') + "\n[t]\nk=2\n");
  IniFile huge;
  ASSERT_TRUE(huge.Load(dir.path() + "huge.ini"));
  EXPECT_EQ(huge.GetString("s", "k"), "1");
  EXPECT_FALSE(huge.HasSection("t"));
}

TEST(RegistryTest, ValuesLiveInOneSection) {
  testutil::TempDir dir;
  dir.Write("registry.ini", "[other]\nkeep=1\n");
  Registry registry(dir.path() + "registry.ini");
  EXPECT_FALSE(registry.ReadInt("win_x").has_value());
  ASSERT_TRUE(registry.WriteInt("win_x", -12));
  ASSERT_TRUE(registry.WriteBool("pv_right", true));
  EXPECT_EQ(registry.ReadInt("WIN_X"), -12);
  EXPECT_EQ(registry.ReadBool("pv_right"), true);
  ASSERT_TRUE(registry.WriteString("win_y", "12px"));
  EXPECT_FALSE(registry.ReadInt("win_y").has_value());
  ASSERT_TRUE(registry.DeleteAll());
  EXPECT_FALSE(registry.ReadInt("win_x").has_value());
  EXPECT_NE(dir.Read("registry.ini").find("[other]\nkeep=1\n"), std::string::npos);
}

}  // namespace
}  // namespace platform
