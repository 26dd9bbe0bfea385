/*
 * Tests the values, limits and file handling of TINDXCONF, from interval checks and source formats
 * to conf.txt, the move of the index folder and the values kept in registry.ini. The first tests
 * work on objects in memory; those on ConfFileTest get a private home and data folder from
 * ConfEnv. A typical one writes conf.txt, loads it, changes and saves the object and then loads a
 * second one, so the checked values have gone through the file. In LoadFromFile the first flag is
 * set by the tests that move the index folder, and the third asks for a reload of the schedule
 * alone.
 */
#include "foundation/indx_conf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "conf_test_env.h"
#include "foundation/categories.h"
#include "platform/ini_file.h"

namespace foundation {
namespace {

// A valid schedule for tests about other things: 86400000 ms is 24 * 3600 * 1000, one day, and
// 604800000 ms is seven days, both with unit 4 for days. The text ends inside [global], so lines
// added without a header still belong to that section.
const std::string kDefaultGlobal =
    "[global]\n"
    "indx_update_intr=86400000\nindx_update_intr_tu=4\n"
    "indx_rebuild_intr=604800000\nindx_rebuild_intr_tu=4\n"
    "check_system_idle=yes\nindx_rebuild=yes\n";

// Uses a new object per case, so a refused value shows up as the default interval together with
// its default unit.
TEST(IntervalTest, ValidationOfStoredValues) {
  struct Case {
    int which;
    int64_t ms;
    int unit;
    int32_t want_ms;
    int want_unit;  // ignored for the idle thresholds
  };
  // The limits are one second and fifteen days: 15 * 86400000 = 1296000000 passes and one more
  // does not. The interval must also be at least one whole unit: 1800000 ms is half an hour,
  // refused in hours but kept as 30 minutes. An unknown unit counts as hours, so 7200000 ms with
  // unit 9 is kept with unit 3.
  const Case cases[] = {
      {kIntervalUpdate, 3600000, 3, 3600000, 3},
      {kIntervalUpdate, 1800000, 3, 86400000, 4},  // half an hour shown in hours
      {kIntervalUpdate, 1800000, 2, 1800000, 2},
      {kIntervalUpdate, 999, 1, 86400000, 4},  // below one second
      {kIntervalUpdate, 1000, 1, 1000, 1},
      {kIntervalUpdate, 1296000000, 4, 1296000000, 4},  // exactly fifteen days
      {kIntervalUpdate, 1296000001, 4, 86400000, 4},
      {kIntervalUpdate, 7200000, 9, 7200000, 3},  // unknown unit becomes hours
      {kIntervalUpdate, 7200000, 0, 7200000, 3},
      {kIntervalUpdate, -5000, 1, 86400000, 4},
      {kIntervalRebuild, 2000000000, 4, 604800000, 4},
      {kIntervalRebuild, 0, 0, 604800000, 4},
      {kIntervalRebuild, 172800000, 4, 172800000, 4},
      {kIntervalIdleActive, 10000, 1, 10000, 0},
      {kIntervalIdleActive, 500, 1, 5000, 0},
      {kIntervalIdlePassive, 1300000000, 1, 30000, 0},
      {kIntervalIdlePassive, 60000, 1, 60000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.which << " " << c.ms << " " << c.unit);
    TINDXCONF conf(TINDXCONF::Kind::kLight);
    conf.StoreInterval(c.which, c.ms, c.unit);
    switch (c.which) {
      case kIntervalUpdate:
        EXPECT_EQ(conf.indx_update_intr(), c.want_ms);
        EXPECT_EQ(conf.indx_update_intr_tu(), c.want_unit);
        break;
      case kIntervalRebuild:
        EXPECT_EQ(conf.indx_rebuild_intr(), c.want_ms);
        EXPECT_EQ(conf.indx_rebuild_intr_tu(), c.want_unit);
        break;
      case kIntervalIdleActive:
        EXPECT_EQ(conf.indx_system_idle_active(), c.want_ms);
        break;
      // Takes kIntervalIdlePassive, the one kind in the table without a case of its own.
      default:
        EXPECT_EQ(conf.indx_system_idle_passive(), c.want_ms);
    }
  }
}

TEST(IntervalTest, SetAndGetInUnits) {
  struct Case {
    double value;
    int which;
    int unit;
    bool accepted;
    double shown;
    int shown_unit;
  };
  // After a refusal the new object still shows its default, for example 1 day after 0.5 hours.
  // 1e300 days would not fit an integer count of milliseconds and has to be refused like 16 days.
  // Idle thresholds are reported in seconds whatever unit set them, so 2 minutes come back as 120.
  const Case cases[] = {
      {2, kIntervalUpdate, kUnitHours, true, 2, kUnitHours},
      {0.5, kIntervalUpdate, kUnitHours, false, 1, kUnitDays},
      {90, kIntervalUpdate, kUnitMinutes, true, 90, kUnitMinutes},
      {16, kIntervalRebuild, kUnitDays, false, 7, kUnitDays},  // above fifteen days
      {15, kIntervalRebuild, kUnitDays, true, 15, kUnitDays},
      {1e300, kIntervalRebuild, kUnitDays, false, 7, kUnitDays},
      {-1, kIntervalUpdate, kUnitSeconds, false, 1, kUnitDays},
      {3, kIntervalUpdate, 42, true, 3, kUnitHours},
      {10, kIntervalIdleActive, kUnitSeconds, true, 10, kUnitSeconds},
      {2, kIntervalIdlePassive, kUnitMinutes, true, 120, kUnitSeconds},
      {0.2, kIntervalIdleActive, kUnitSeconds, false, 5, kUnitSeconds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << c.which << " " << c.unit);
    TINDXCONF conf(TINDXCONF::Kind::kLight);
    EXPECT_EQ(conf.SetInterval(c.value, c.which, c.unit), c.accepted);
    int unit = 0;
    EXPECT_DOUBLE_EQ(conf.GetInterval(c.which, &unit), c.shown);
    EXPECT_EQ(unit, c.shown_unit);
  }
}

TEST(HighlightColorTest, WordNumbersCycleThroughTenColours) {
  struct Case {
    int n;
    int number;
    HighlightColor colour;
  };
  // The number is the remainder by ten, with 0 shown as 10: 11 gives 1, and both 0 and 10 give 10.
  // For -1 the answer is 9, which the C++ % operator does not give by itself, since -1 % 10 is -1.
  const Case cases[] = {
      {1, 1, {255, 255, 176}},  {0, 10, {229, 255, 181}}, {10, 10, {229, 255, 181}},
      {11, 1, {255, 255, 176}}, {3, 3, {184, 230, 255}},  {-1, 9, {186, 185, 255}},
  };
  for (const Case& c : cases) {
    int number = 0;
    EXPECT_EQ(TINDXCONF::GetHighlightColor(c.n, &number), c.colour) << c.n;
    EXPECT_EQ(number, c.number) << c.n;
  }
}

TEST(SourceFormatTest, SetGetRemove) {
  TINDXCONF conf(TINDXCONF::Kind::kLight);
  std::string exts;
  EXPECT_FALSE(conf.GetSourceFormat(1, 3, &exts));
  // nullopt stores the built-in list of the format; a later call with a text replaces that list
  // and adds no second entry.
  EXPECT_TRUE(conf.SetSourceFormat(1, 3, std::nullopt));
  ASSERT_TRUE(conf.GetSourceFormat(1, 3, &exts));
  EXPECT_EQ(exts, ".txt,.pas,.c,.cpp,.h,.php,.pl,.js");
  EXPECT_TRUE(conf.SetSourceFormat(1, 3, ".md"));
  ASSERT_TRUE(conf.GetSourceFormat(1, 3, &exts));
  EXPECT_EQ(exts, ".md");
  EXPECT_FALSE(conf.SetSourceFormat(1, 11, ".mp3"));  // music is not a document format
  EXPECT_FALSE(conf.SetSourceFormat(12, 1, ".x"));
  EXPECT_TRUE(conf.SetSourceFormat(1, 14, std::nullopt));
  // The two refused calls left nothing behind: formats 3 and 14 share the single entry of group 1.
  ASSERT_EQ(conf.sources().size(), 1u);
  EXPECT_EQ(conf.sources()[0].formats.size(), 2u);
  conf.RemoveSourceFormat(1, 3);
  EXPECT_FALSE(conf.GetSourceFormat(1, 3, &exts));
  // A failed lookup clears the text, so the ".md" read earlier must not remain.
  EXPECT_EQ(exts, "");
  conf.RemoveSourceFormat(1, 14);
  EXPECT_TRUE(conf.sources().empty());  // an entry without formats is dropped
}

// gtest builds a new fixture for each test, so files and variables of one test do not reach the
// next.
class ConfFileTest : public testing::Test {
 protected:
  ConfEnv env_;
};

TEST_F(ConfFileTest, MissingFileGivesDefaultsAndWritesThem) {
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  // False says that the values did not come from a file. The object is still usable, as the
  // defaults checked below show, and conf.txt has been written.
  EXPECT_FALSE(conf.LoadFromFile(false, true, false));
  EXPECT_FALSE(conf.loaded());
  EXPECT_EQ(conf.indx_dir(), env_.data() + "INDX/");
  EXPECT_TRUE(std::filesystem::is_directory(env_.data() + "INDX/TEMP"));
  EXPECT_EQ(conf.file_dirs(), std::vector<std::string>{env_.home()});
  EXPECT_EQ(conf.server_ip(), "127.0.0.1");
  EXPECT_EQ(conf.server_port(), "8080");
  EXPECT_TRUE(conf.check_system_idle());
  EXPECT_TRUE(conf.HasIndexedExts());

  platform::IniFile ini;
  ASSERT_TRUE(ini.Load(env_.data() + "conf.txt"));
  for (const SourceFormatInfo& row : kSourceFormats) {
    const auto value = ini.Get(std::to_string(row.group), std::to_string(row.format_id));
    ASSERT_TRUE(value.has_value()) << row.name;
    // A format without extensions is saved as "-" because an empty value would be read back as the
    // built-in list.
    EXPECT_EQ(*value, row.default_exts.empty() ? "-" : std::string(row.default_exts));
  }
  // The folder name is the key itself in this section, so the key names are the folder list.
  EXPECT_EQ(ini.KeyNames("file_dirs"), std::vector<std::string>{env_.home()});
  EXPECT_EQ(ini.GetString("global", "indx_update_intr"), "86400000");
  EXPECT_FALSE(ini.Get("global", "new_indx_dir").has_value());

  // Now there is a file to read, so the same kind of load returns true.
  TINDXCONF again(TINDXCONF::Kind::kLight, env_.Options());
  EXPECT_TRUE(again.LoadFromFile(false, false, false));
  EXPECT_TRUE(again.loaded());
}

TEST_F(ConfFileTest, GlobalValuesAsRead) {
  struct Case {
    const char* name;
    std::string global;
    int32_t update_ms;
    int update_unit;
    int32_t rebuild_ms;
    bool check_idle;
    bool rebuild;
    int32_t idle_active;
  };
  // The two flags are read in opposite ways: check_system_idle is on for exactly "yes" and
  // indx_rebuild is off for exactly "no", so a missing key means off for the first and on for the
  // second. 99999999999 is above the 32-bit maximum of 2147483647 and is treated like text that is
  // no number.
  const Case cases[] = {
      {"half an hour in hours",
       "indx_update_intr=1800000\nindx_update_intr_tu=3\ncheck_system_idle=yes\n", 86400000, 4,
       604800000, true, true, 5000},
      {"rebuild above fifteen days", "indx_rebuild_intr=2000000000\nindx_rebuild_intr_tu=4\n",
       86400000, 4, 604800000, false, true, 5000},
      {"capital Yes reads as off, missing rebuild as on", "check_system_idle=Yes\n", 86400000, 4,
       604800000, false, true, 5000},
      {"rebuild off only for exactly no", "indx_rebuild=no\ncheck_system_idle=yes\n", 86400000, 4,
       604800000, true, false, 5000},
      {"rebuild NO stays on", "indx_rebuild=NO\n", 86400000, 4, 604800000, false, true, 5000},
      {"keys in any case", "INDX_UPDATE_INTR=7200000\nIndx_Update_Intr_Tu=3\n", 7200000, 3,
       604800000, false, true, 5000},
      {"not a number", "indx_update_intr=soon\nindx_update_intr_tu=3\n", 86400000, 4, 604800000,
       false, true, 5000},
      {"too big for 32 bits", "indx_update_intr=99999999999\nindx_update_intr_tu=1\n", 86400000, 4,
       604800000, false, true, 5000},
      {"bad unit falls to hours", "indx_update_intr=10800000\nindx_update_intr_tu=x\n", 10800000, 3,
       604800000, false, true, 5000},
      {"idle thresholds", "indx_system_idle_active=12000\nindx_system_idle_passive=abc\n", 86400000,
       4, 604800000, false, true, 12000},
      {"spaces and quotes", "indx_update_intr = \"3600000\" \nindx_update_intr_tu= 3\n", 3600000, 3,
       604800000, false, true, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.WriteConf("[global]\n" + c.global);
    TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
    // The load counts as a success even where single values fall back to defaults.
    EXPECT_TRUE(conf.LoadFromFile(false, false, false));
    EXPECT_EQ(conf.indx_update_intr(), c.update_ms);
    EXPECT_EQ(conf.indx_update_intr_tu(), c.update_unit);
    EXPECT_EQ(conf.indx_rebuild_intr(), c.rebuild_ms);
    EXPECT_EQ(conf.check_system_idle(), c.check_idle);
    EXPECT_EQ(conf.indx_rebuild(), c.rebuild);
    EXPECT_EQ(conf.indx_system_idle_active(), c.idle_active);
    EXPECT_EQ(conf.indx_system_idle_passive(), 30000);
    EXPECT_EQ(conf.server_ip(), "127.0.0.1");
  }
}

// As the cases show, entry 2 stands for the update keys, 3 for the rebuild keys and 4 for the idle
// thresholds. A pair gives its entry if one of its keys is missing or unreadable.
TEST_F(ConfFileTest, MissingOrUnreadableIntervalKeysAreLogged) {
  struct Case {
    const char* name;
    std::string global;
    std::vector<const char*> logged;
  };
  const Case cases[] = {
      {"all present",
       "indx_update_intr=3600000\nindx_update_intr_tu=3\nindx_rebuild_intr=604800000\n"
       "indx_rebuild_intr_tu=4\nindx_system_idle_active=5000\nindx_system_idle_passive=30000\n",
       {}},
      {"rebuild unit and idle thresholds missing",
       "indx_update_intr=3600000\nindx_update_intr_tu=3\nindx_rebuild_intr=604800000\n",
       {"LoadFromFile 3", "LoadFromFile 4"}},
      {"update interval not a number, nothing else",
       "indx_update_intr=soon\n",
       {"LoadFromFile 2", "LoadFromFile 3", "LoadFromFile 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder, so entries from the case before would be found again.
    std::filesystem::remove(env_.data() + "log_0.txt");
    env_.WriteConf("[global]\n" + c.global);
    TINDXCONF::Options options = env_.Options();
    options.log_enabled = true;
    {
      // A light instance has no log, so this has to be a full one. The inner block destroys it
      // before the log is read, so whatever it writes until then is in the file.
      TINDXCONF conf(TINDXCONF::Kind::kFull, options);
      EXPECT_TRUE(conf.LoadFromFile(false, false, false));
      // The number of expected entries picks the value: the cases with none or two have a valid
      // 3600000, the one with three has "soon" and keeps the default.
      EXPECT_EQ(conf.indx_update_intr(),
                c.logged.empty() || c.logged.size() == 2 ? 3600000 : 86400000);
    }
    // If nothing was logged the file may not exist, which counts as an empty log.
    const std::string log = std::filesystem::exists(env_.data() + "log_0.txt")
                                ? env_.temp().Read("data/log_0.txt")
                                : std::string();
    for (const char* step : {"LoadFromFile 2", "LoadFromFile 3", "LoadFromFile 4"}) {
      const bool want =
          std::find(c.logged.begin(), c.logged.end(), std::string_view(step)) != c.logged.end();
      // Compares both ways, so an entry that the case does not list fails the test as well.
      EXPECT_EQ(log.find(std::string("Exception TIndxConf.") + step) != std::string::npos, want)
          << step;
    }
  }
}

TEST_F(ConfFileTest, SourceSectionsKeepOnlyKnownGroupsAndFormats) {
  // Unknown groups (12, abc) and unknown formats (99, xx) are skipped. An empty value such as "3="
  // stands for the built-in list, while "-" is kept as it is.
  env_.WriteConf(kDefaultGlobal +
                 "[12]\n1=.doc\n"
                 "[abc]\n1=.doc\n"
                 "[1]\n99=.zzz\nxx=.yyy\n3=\n1=.DOC;rtf\n"
                 "[2]\n6=\n"
                 "[5]\n3=.txt\n"  // format 3 is not a picture format
                 "[9]\n13=-\n");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(conf.LoadFromFile(false, false, false));
  // Groups 1, 2 and 9 remain; 5 is gone because its one format was refused.
  ASSERT_EQ(conf.sources().size(), 3u);
  EXPECT_EQ(conf.sources()[0].group, 1);
  ASSERT_EQ(conf.sources()[0].formats.size(), 2u);
  // Formats keep the order of the file, 3 before 1.
  EXPECT_EQ(conf.sources()[0].formats[0].format_id, 3);
  EXPECT_EQ(conf.sources()[0].formats[0].exts, ".txt,.pas,.c,.cpp,.h,.php,.pl,.js");
  EXPECT_EQ(conf.sources()[0].formats[1].exts, ".DOC;rtf");
  EXPECT_EQ(conf.sources()[1].group, 2);
  EXPECT_EQ(conf.sources()[2].group, 9);
  std::string exts;
  ASSERT_TRUE(conf.GetSourceFormat(9, 13, &exts));
  EXPECT_EQ(exts, "-");
}

TEST_F(ConfFileTest, SwitchedOffFormatStaysOffWhateverTheSectionSpelling) {
  // [01] and [1] both mean group 1, so format 3 is found there although its line stands under
  // [01]. Saving after the removal has to clear that line as well; if it stayed, the next load
  // would switch the format on again.
  env_.WriteConf(kDefaultGlobal + "[01]\n3=.txt\n[1]\n1=.doc\n");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(conf.LoadFromFile(false, false, false));
  std::string exts;
  ASSERT_TRUE(conf.GetSourceFormat(1, 3, &exts));
  conf.RemoveSourceFormat(1, 3);
  ASSERT_TRUE(conf.SaveToFile());
  TINDXCONF again(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(again.LoadFromFile(false, false, false));
  EXPECT_FALSE(again.GetSourceFormat(1, 3, &exts));
  EXPECT_TRUE(again.GetSourceFormat(1, 1, &exts));
}

TEST_F(ConfFileTest, FoldersThatAreNotLocalAreDropped) {
  const std::string local = env_.temp().path() + "docs/";
  std::filesystem::create_directories(local);
  std::filesystem::create_directories(env_.temp().path() + "Docs/");
  // Dropped are the folders below /media and /mnt, the relative one, the repeat and the last one
  // with its 302 characters. "Docs" differs from "docs" by case alone; it stays and gains its
  // missing slash.
  env_.WriteConf(kDefaultGlobal + "[file_dirs]\n" + local + "=\n" + env_.temp().path() +
                 "Docs=\n/media/usb/stick/=\n/mnt/share/=\nrelative/folder/=\n" + local + "=\n/" +
                 std::string(300, 'x') + "/=\n");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(conf.LoadFromFile(false, false, false));
  const std::vector<std::string> want = {local, env_.temp().path() + "Docs/"};
  EXPECT_EQ(conf.file_dirs(), want);

  // Folders differing only in case are different folders here and both survive a save.
  ASSERT_TRUE(conf.SaveToFile());
  TINDXCONF again(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(again.LoadFromFile(false, false, false));
  EXPECT_EQ(again.file_dirs(), want);
}

TEST_F(ConfFileTest, SaveAndLoadRoundTripKeepsForeignSections) {
  // The server_ip and new_indx_dir lines continue the [global] section that kDefaultGlobal leaves
  // open. The comment line, [update] and [My Notes] mean nothing to the configuration and must
  // come through the save unchanged.
  env_.WriteConf("; written by hand\n[update]\nurl=http://127.0.0.1:9/check\n" + kDefaultGlobal +
                 "server_ip=10.0.0.1\nnew_indx_dir=/somewhere/else\n[My Notes]\nfree text line\n"
                 "[1]\n3=.txt\n");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(conf.LoadFromFile(false, false, false));
  // The folder is recorded with a slash added but nothing is moved, as the first flag of the load
  // is false.
  EXPECT_EQ(conf.new_indx_dir(), "/somewhere/else/");
  // An empty text means no extensions at all, unlike std::nullopt, which asks for the built-in
  // list.
  EXPECT_TRUE(conf.SetSourceFormat(1, 4, ""));
  EXPECT_TRUE(conf.SetSourceFormat(3, 11, ".mp3;.ogg"));
  ASSERT_TRUE(conf.SetInterval(6, kIntervalUpdate, kUnitHours));
  conf.set_check_system_idle(false);
  ASSERT_TRUE(conf.AddFileDir(env_.home() + "music"));
  ASSERT_TRUE(conf.SaveToFile());

  const std::string text = env_.ReadConf();
  EXPECT_NE(text.find("; written by hand\n"), std::string::npos);
  EXPECT_NE(text.find("[update]\nurl=http://127.0.0.1:9/check\n"), std::string::npos);
  EXPECT_NE(text.find("[My Notes]\nfree text line\n"), std::string::npos);
  EXPECT_NE(text.find("4=-\n"), std::string::npos);  // an empty list is written as "-"
  EXPECT_NE(text.find("new_indx_dir=/somewhere/else/\n"), std::string::npos);
  const size_t global = text.find("[global]\n");
  ASSERT_NE(global, std::string::npos);
  // The order in which the keys of [global] are expected in the saved file.
  const std::vector<std::string> order = {"server_ip",
                                          "server_port",
                                          "indx_update_intr",
                                          "indx_rebuild_intr",
                                          "indx_update_intr_tu",
                                          "indx_rebuild_intr_tu",
                                          "indx_system_idle_active",
                                          "indx_system_idle_passive",
                                          "check_system_idle",
                                          "indx_rebuild",
                                          "indx_dir",
                                          "new_indx_dir"};
  size_t at = global;
  for (const std::string& key : order) {
    // The newline in front and the "=" behind keep indx_dir from matching inside new_indx_dir, and
    // indx_update_intr from matching indx_update_intr_tu. Each search starts from the previous
    // key, so a key written too early is not found.
    const size_t next = text.find("\n" + key + "=", at);
    ASSERT_NE(next, std::string::npos) << key;
    // Steps over the newline before this key but not the one that ends its line, which the next
    // search needs.
    at = next + 1;
  }

  TINDXCONF again(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(again.LoadFromFile(false, false, false));
  std::string exts;
  ASSERT_TRUE(again.GetSourceFormat(1, 4, &exts));
  EXPECT_EQ(exts, "-");  // read back as it stands
  ASSERT_TRUE(again.GetSourceFormat(3, 11, &exts));
  EXPECT_EQ(exts, ".mp3;.ogg");
  // 6 hours are 6 * 3600000 = 21600000 ms.
  EXPECT_EQ(again.indx_update_intr(), 21600000);
  EXPECT_EQ(again.indx_update_intr_tu(), kUnitHours);
  EXPECT_FALSE(again.check_system_idle());
  EXPECT_EQ(again.server_ip(), "10.0.0.1");
  // The loaded file had no [file_dirs], which leaves the list empty; home is not filled in as it
  // is when the whole file is missing.
  EXPECT_EQ(again.file_dirs(), std::vector<std::string>{env_.home() + "music/"});
  // Compared straight after loading, so a difference here would mean that reading and comparing
  // disagree about the same file.
  const ConfChanges none = again.CompareWithFile();
  EXPECT_FALSE(none.server || none.schedule || none.sources || none.folders);
}

TEST_F(ConfFileTest, BadFilesLoadWhatIsValid) {
  std::string binary;
  // 37 and 256 share no factor, so the values run through all 256 bytes, zero and newline
  // included, before they repeat. 4096 bytes hold sixteen such rounds.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 37) % 256));
  const std::string huge_line(3 * 1024 * 1024, 'k');
  struct Case {
    const char* name;
    std::string text;
    int32_t update_ms;
  };
  // Damage must not cost the values that can still be read: where both update lines are intact,
  // two hours (7200000 ms) are expected, and otherwise the default of one day.
  const Case cases[] = {
      {"binary", binary, 86400000},
      {"binary after valid lines",
       "[global]\nindx_update_intr=7200000\nindx_update_intr_tu=3\n" + binary, 7200000},
      {"truncated in a key", "[global]\nindx_update_intr=7200000\nindx_update_intr_tu=3\nindx_re",
       7200000},
      {"truncated header", "[glo", 86400000},
      {"lines without =",
       "[global]\nno equals here\nindx_update_intr=7200000\n=\n[\n]\n"
       "indx_update_intr_tu=3\n",
       7200000},
      {"empty", "", 86400000},
      {"huge line",
       "[global]\nindx_update_intr=7200000\nindx_update_intr_tu=3\n" + huge_line + "\n[1]\n" +
           huge_line + "=x\n",
       7200000},
      {"CRLF", "[global]\r\nindx_update_intr=7200000\r\nindx_update_intr_tu=3\r\n", 7200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.WriteConf(c.text);
    TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
    (void)conf.LoadFromFile(true, true, false);
    EXPECT_EQ(conf.indx_update_intr(), c.update_ms);
    EXPECT_EQ(conf.indx_dir(), env_.data() + "INDX/");
    EXPECT_EQ(conf.indx_system_idle_passive(), 30000);
  }
}

TEST_F(ConfFileTest, UnreadableFileFallsBackToDefaultsAndIsNotReplaced) {
  // A folder under this name exists but cannot be read as a file. Unlike a file without read
  // permission, this also holds when the tests run as root.
  std::filesystem::create_directories(env_.data() + "conf.txt");  // cannot be read as a file
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  EXPECT_FALSE(conf.LoadFromFile(false, true, false));
  EXPECT_FALSE(conf.loaded());
  EXPECT_EQ(conf.indx_dir(), env_.data() + "INDX/");
  EXPECT_TRUE(conf.HasIndexedExts());
  // A save has to fail here and leave in place what could not be read.
  EXPECT_FALSE(conf.SaveToFile());
  EXPECT_TRUE(std::filesystem::is_directory(env_.data() + "conf.txt"));
}

TEST_F(ConfFileTest, IntervalsOnlyReloadLeavesTheRestAlone) {
  env_.WriteConf(kDefaultGlobal + "[1]\n3=.txt\n");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  ASSERT_TRUE(conf.LoadFromFile(false, true, false));
  // Added in memory and not saved, so the reload below would lose it if it read the folder list
  // again.
  ASSERT_TRUE(conf.AddFileDir(env_.home() + "a"));
  env_.WriteConf("[global]\nindx_update_intr=7200000\nindx_update_intr_tu=3\n[1]\n1=.doc\n");
  ASSERT_TRUE(conf.LoadFromFile(false, false, true));
  EXPECT_EQ(conf.indx_update_intr(), 7200000);
  // The new file has no check_system_idle, which reads as off, so this flag is reloaded along with
  // the intervals.
  EXPECT_FALSE(conf.check_system_idle());
  EXPECT_EQ(conf.file_dirs().size(), 1u);
  std::string exts;
  EXPECT_TRUE(conf.GetSourceFormat(1, 3, &exts));
  // Format 1 stands in the new file alone; not finding it shows that the source sections were
  // skipped.
  EXPECT_FALSE(conf.GetSourceFormat(1, 1, &exts));
  EXPECT_TRUE(conf.HasIndexedExts());
}

TEST_F(ConfFileTest, CompareWithFileReportsEachKindOfChange) {
  // This first load finds no file and writes the defaults, which gives the cases below a common
  // saved state to differ from.
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  (void)conf.LoadFromFile(false, false, false);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the home folder is
    // passed in instead.
    void (*change)(TINDXCONF&, const std::string& home);
    ConfChanges want;
  };
  // The wanted flags stand in the order server, schedule, sources, folders. Intervals, idle
  // thresholds and the rebuild flag are all reported as schedule, and a changed extension list or
  // a removed format as sources.
  const Case cases[] = {
      {"interval",
       [](TINDXCONF& c, const std::string&) { (void)c.SetInterval(2, 1, 3); },
       {false, true, false, false}},
      {"idle",
       [](TINDXCONF& c, const std::string&) { (void)c.SetInterval(9, 4, 1); },
       {false, true, false, false}},
      {"rebuild flag",
       [](TINDXCONF& c, const std::string&) { c.set_indx_rebuild(false); },
       {false, true, false, false}},
      {"extensions",
       [](TINDXCONF& c, const std::string&) { (void)c.SetSourceFormat(1, 3, ".txt"); },
       {false, false, true, false}},
      {"format removed",
       [](TINDXCONF& c, const std::string&) { c.RemoveSourceFormat(2, 7); },
       {false, false, true, false}},
      {"folder",
       [](TINDXCONF& c, const std::string& home) { (void)c.AddFileDir(home + "x"); },
       {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TINDXCONF edited(TINDXCONF::Kind::kLight, env_.Options());
    ASSERT_TRUE(edited.LoadFromFile(false, false, false));
    // The edit stays in memory and is not saved, so the next case starts from the same file.
    c.change(edited, env_.home());
    const ConfChanges got = edited.CompareWithFile();
    EXPECT_EQ(got.server, c.want.server);
    EXPECT_EQ(got.schedule, c.want.schedule);
    EXPECT_EQ(got.sources, c.want.sources);
    EXPECT_EQ(got.folders, c.want.folders);
  }
}

TEST_F(ConfFileTest, StorableFolderNames) {
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  // The test does not create this folder: the check is on the name and not on what is on the disk.
  EXPECT_TRUE(conf.AddFileDir("/data/with space/"));
  // The slash is added before comparing, so both spellings name the same entry. RemoveFileDir
  // below relies on the same rule.
  EXPECT_FALSE(conf.AddFileDir("/data/with space"));  // already listed
  // A folder is stored as the key of a "key=" line, so a name with "=" or a line break could not
  // be read back as it was.
  EXPECT_FALSE(conf.AddFileDir("/data/a=b/"));
  EXPECT_FALSE(conf.AddFileDir("/data/line\nbreak/"));
  EXPECT_FALSE(conf.AddFileDir("relative/"));
  // 256 characters, and one more with the closing slash.
  EXPECT_FALSE(conf.AddFileDir("/" + std::string(255, 'y')));
  EXPECT_TRUE(conf.RemoveFileDir("/data/with space"));
  EXPECT_FALSE(conf.RemoveFileDir("/data/with space"));
}

// Puts the progress calls into one list of texts, so a test can check their number and order
// together.
class RecordingProgress : public IndexMoveProgress {
 public:
  void Begin(int count) override { events.push_back("begin " + std::to_string(count)); }
  void Step(std::string_view name) override { events.push_back(std::string(name)); }
  void End(bool moved) override { events.push_back(moved ? "end moved" : "end failed"); }
  std::vector<std::string> events;
};

TEST_F(ConfFileTest, MoveIndexDirCopiesIndexFilesAndLanguageFolder) {
  const std::string old_dir = env_.data() + "INDX/";
  const std::string new_dir = env_.temp().path() + "newindex/";
  // The target has to exist beforehand; a missing one is refused, as MoveIndexDirRefusals checks.
  std::filesystem::create_directories(new_dir);
  env_.temp().Write("data/INDX/1_W", "words");
  env_.temp().Write("data/INDX/1_sdd", "search docs");
  // Unfinished work for the next opening: a join and a lower level merge to
  // publish with their merge output, and the words saved at the last quit.
  env_.temp().Write("data/INDX/1_jc", "join note");
  env_.temp().Write("data/INDX/1_lc", "level note");
  env_.temp().Write("data/INDX/1_c_j2", "lower level postings");
  env_.temp().Write("data/INDX/1_xx", "merged words");
  env_.temp().Write("data/INDX/1_tt", "saved words");
  env_.temp().Write("data/INDX/1_tt_d", "saved postings");
  // Not one of the index file names, so it has to stay behind in the old folder.
  env_.temp().Write("data/INDX/notes.bin", "not an index file");
  env_.temp().Write("data/INDX/ISPELL/ispell.txt", "en\n");
  env_.temp().Write("data/INDX/TEMP/f123", "temp");
  env_.WriteConf(kDefaultGlobal + "indx_dir=" + old_dir + "\nnew_indx_dir=" + new_dir + "\n");

  // Declared before the configuration that gets a pointer to it, so it outlives that object.
  RecordingProgress progress;
  TINDXCONF::Options options = env_.Options();
  options.move_progress = &progress;
  TINDXCONF conf(TINDXCONF::Kind::kLight, options);
  ASSERT_TRUE(conf.LoadFromFile(true, true, false));
  EXPECT_EQ(conf.indx_dir(), new_dir);
  EXPECT_EQ(conf.temp_dir(), new_dir + "TEMP/");
  EXPECT_EQ(conf.new_indx_dir(), "");
  EXPECT_EQ(env_.temp().Read("newindex/1_W"), "words");
  EXPECT_EQ(env_.temp().Read("newindex/1_sdd"), "search docs");
  for (const char* name : {"1_jc", "1_lc", "1_c_j2", "1_xx", "1_tt", "1_tt_d"}) {
    EXPECT_TRUE(std::filesystem::exists(new_dir + name)) << name;
    // The file must be gone from the old folder too: this is a move and not a second copy of the
    // index.
    EXPECT_FALSE(std::filesystem::exists(old_dir + name)) << name;
  }
  EXPECT_EQ(env_.temp().Read("newindex/1_jc"), "join note");
  EXPECT_EQ(env_.temp().Read("newindex/ISPELL/ispell.txt"), "en\n");
  EXPECT_FALSE(std::filesystem::exists(new_dir + "notes.bin"));
  EXPECT_FALSE(std::filesystem::exists(old_dir + "1_W"));
  EXPECT_TRUE(std::filesystem::exists(old_dir + "notes.bin"));
  EXPECT_FALSE(std::filesystem::exists(old_dir + "ISPELL"));
  // The temporary folder is removed with its content and not carried over.
  EXPECT_FALSE(std::filesystem::exists(old_dir + "TEMP"));
  // One begin, nine steps and one end. The nine are the eight files named 1_... and
  // ISPELL/ispell.txt; notes.bin and TEMP/f123 are not counted.
  ASSERT_EQ(progress.events.size(), 11u);
  EXPECT_EQ(progress.events.front(), "begin 9");
  EXPECT_EQ(progress.events.back(), "end moved");
  // The move is saved: the next start uses the new folder and does not move again.
  const std::string text = env_.ReadConf();
  EXPECT_NE(text.find("indx_dir=" + new_dir + "\n"), std::string::npos);
  // The search before this one would also match inside "new_indx_dir=", so this check is needed to
  // show that the request itself is gone.
  EXPECT_EQ(text.find("new_indx_dir"), std::string::npos);
}

TEST_F(ConfFileTest, MoveIndexDirRefusals) {
  const std::string old_dir = env_.data() + "INDX/";
  env_.temp().Write("data/INDX/1_W", "words");
  // Makes TEMP exist, so the third target is refused for its place inside the old folder and not
  // for being missing.
  env_.temp().Write("data/INDX/TEMP/keep", "temp");
  const std::string cases[] = {
      env_.temp().path() + "missing/",  // does not exist
      old_dir,                          // the same folder
      old_dir + "TEMP/",                // would be emptied after the copy
  };
  for (const std::string& target : cases) {
    SCOPED_TRACE(target);
    TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
    env_.WriteConf(kDefaultGlobal + "indx_dir=" + old_dir + "\nnew_indx_dir=" + target + "\n");
    // A refused move does not fail the load; the old folder simply stays in use with its files
    // untouched.
    ASSERT_TRUE(conf.LoadFromFile(true, false, false));
    EXPECT_EQ(conf.indx_dir(), old_dir);
    EXPECT_EQ(env_.temp().Read("data/INDX/1_W"), "words");
  }
}

TEST_F(ConfFileTest, RegistryValuesPersistInRegistryIni) {
  TINDXCONF::Options options = env_.Options();
  {
    // The block ends this object, so the values checked on the next one must have come from
    // registry.ini.
    TINDXCONF conf(TINDXCONF::Kind::kFull, options);
    EXPECT_FALSE(conf.timers_stopped());
    EXPECT_FALSE(conf.window().all_present);
    conf.TimersStoppedChange(true);
    EXPECT_TRUE(conf.timers_stopped());
    // The last two arguments are height and then width, as the checks below show; swapping them
    // would still compile.
    conf.SaveWindowSettings(10, 20, 300, true, 480, 640);
  }
  TINDXCONF conf(TINDXCONF::Kind::kFull, options);
  EXPECT_TRUE(conf.timers_stopped());
  EXPECT_TRUE(conf.window().all_present);
  EXPECT_EQ(conf.window().win_x, 10);
  EXPECT_EQ(conf.window().win_y, 20);
  EXPECT_EQ(conf.window().pv_metric, 300);
  EXPECT_TRUE(conf.window().pv_right);
  EXPECT_EQ(conf.window().win_height, 480);
  EXPECT_EQ(conf.window().win_width, 640);

  // An unreadable registry.ini behaves as a missing one.
  std::filesystem::remove(env_.data() + "registry.ini");
  std::filesystem::create_directories(env_.data() + "registry.ini");
  TINDXCONF broken(TINDXCONF::Kind::kFull, options);
  EXPECT_FALSE(broken.timers_stopped());
  EXPECT_FALSE(broken.window().all_present);
  broken.TimersStoppedChange(true);  // cannot be stored, but holds in memory
  EXPECT_TRUE(broken.timers_stopped());
}

TEST_F(ConfFileTest, FullInstanceWithoutAutostartWritesNoEntry) {
  // Gives the autostart entry a known place, so its absence can be checked.
  env_.env().Set("XDG_CONFIG_HOME", env_.temp().path() + "config");
  TINDXCONF conf(TINDXCONF::Kind::kFull, env_.Options());
  EXPECT_NE(conf.log(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(env_.temp().path() + "config/autostart"));
  TINDXCONF light(TINDXCONF::Kind::kLight, env_.Options());
  // log() is null for a light instance, so code that takes either kind has to allow for that.
  EXPECT_EQ(light.log(), nullptr);
}

TEST(AutoStartEntryTest, ExecutableIsQuotedAsOneArgument) {
  // The quotes close before "hide", which keeps it a separate argument.
  EXPECT_NE(TINDXCONF::AutoStartEntry("/opt/v/varudara").find("\nExec=\"/opt/v/varudara\" hide\n"),
            std::string::npos);
  // In an Exec line "%" starts a field code, so a literal one is doubled. A quote inside the
  // quoted path needs a backslash, and that backslash is doubled because the desktop file's own
  // string escapes are undone first. The C++ literal therefore stands for two backslashes and a
  // quote.
  EXPECT_NE(TINDXCONF::AutoStartEntry("/opt/my apps/100% \"v\"/varudara")
                .find("Exec=\"/opt/my apps/100%% \\\\\"v\\\\\"/varudara\" hide"),
            std::string::npos);
}

TEST_F(ConfFileTest, MailAndFavoritesDetection) {
  env_.env().Set("XDG_CONFIG_HOME", env_.temp().path() + "config");
  env_.temp().Write("config/mimeapps.list",
                    "[Default Applications]\nx-scheme-handler/mailto=thunderbird.desktop;\n");
  // The Inbox is empty: that it exists in a profile is enough for the detection.
  env_.temp().Write("home/.thunderbird/abc.default/Mail/Local Folders/Inbox", "");
  std::filesystem::create_directories(env_.home() + "Favorites");
  env_.temp().Write("data/registry.ini", "[ROZORE Varudara]\nStore Root=$HOME/oe\n");
  TINDXCONF conf(TINDXCONF::Kind::kFull, env_.Options());
  // The ";" that ends the value in mimeapps.list is a list separator and not part of the name.
  EXPECT_EQ(conf.mail_client(), "thunderbird.desktop");
  EXPECT_EQ(conf.default_mail_client(), kFormatLocalMail);
  EXPECT_TRUE(conf.mapi_present());
  EXPECT_EQ(conf.favorites_dir(), env_.home() + "Favorites/");
  EXPECT_EQ(conf.profile_dir(), env_.home());
  // $HOME in the stored value is expanded and a closing slash added, so "$HOME/oe" becomes oe/
  // below home.
  EXPECT_EQ(conf.mail_store_root(), env_.home() + "oe/");

  // Takes away both signs of a mail client, the profile folder here and the mailto handler in the
  // next step, before a new object looks again.
  std::filesystem::remove_all(env_.home() + ".thunderbird");
  env_.temp().Write("config/mimeapps.list", "[Default Applications]\n");
  TINDXCONF none(TINDXCONF::Kind::kFull, env_.Options());
  EXPECT_EQ(none.default_mail_client(), 0);
  EXPECT_FALSE(none.mapi_present());
}

TEST_F(ConfFileTest, NewTempFileNamesAreFreshNames) {
  TINDXCONF conf(TINDXCONF::Kind::kLight, env_.Options());
  // No conf.txt is read here; the defaults alone have to provide a usable temporary folder.
  conf.LoadDefault();
  const std::string first = conf.NewTempFileName();
  ASSERT_EQ(first.rfind(conf.temp_dir() + "f", 0), 0u) << first;
  // Creating the file takes the name. If it were left free, the same name could come back and
  // still pass the check in the loop.
  std::ofstream(first) << "x";
  for (int i = 0; i < 20; ++i) {
    const std::string next = conf.NewTempFileName();
    EXPECT_FALSE(std::filesystem::exists(next)) << next;
    std::ofstream(next) << "x";
  }
}

}  // namespace
}  // namespace foundation
