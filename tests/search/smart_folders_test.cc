/*
 * Checks that TSmartFolders keeps saved searches intact between memory and its text file. Some
 * tests add or remove folders through one store and load the file with a second; others write the
 * file by hand, with old encodings, broken lines or unknown kinds, and look at what survives
 * loading. Two helpers are covered along the way: SmartFolderDateFilter, which turns a stored
 * preset into a date range for a given moment, and CriteriaToQuery, which builds the query text.
 */
#include "search/smart_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "search/criteria.h"
#include "test_util.h"

namespace {

// Fills the fixed-size array from the front and leaves the rest blank. The array does not carry
// its length, so callers pass the count separately, and the list must fit the array.
search::TSearchCriterias Criteria(std::initializer_list<search::TSearchCriteria> list) {
  search::TSearchCriterias c{};
  size_t i = 0;
  for (const auto& x : list) c[i++] = x;
  return c;
}

TEST(SmartFolders, SaveAndLoadKeepCriteriaAndDatePresets) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "sf.txt";
  const double s = search::EncodeDate(2024, 3, 1);
  const double d = search::EncodeDate(2024, 3, 20);
  {
    // The inner block ends this store before the file is read back, so what follows rests on the
    // file alone.
    search::TSmartFolders store(path);
    store.AddFolder("Reports", Criteria({{"quarterly report", 0}, {"/home/u/docs/", 3}}), 2,
                    search::DatePresetRange(search::kDateBetween, s, d), search::kDateBetween,
                    false, true);
    store.AddFolder("Today", Criteria({{"1", 2}}), 1,
                    search::DatePresetRange(search::kDateToday, -1, -1), search::kDateToday, false,
                    true);
    // The day of an "after" preset goes in the second date, with -1 for the unused first one.
    store.AddFolder("After", Criteria({{"x", 0}}), 1,
                    search::DatePresetRange(search::kDateAfter, -1, s), search::kDateAfter, true,
                    true);
  }
  const std::string text = dir.Read("sf.txt");
  EXPECT_NE(text.find("d_1=01/03/2024"), std::string::npos);
  EXPECT_NE(text.find("d_2=20/03/2024"), std::string::npos);
  // Reports writes this day as d_1, so a d_2 with it can only come from "After". It is the day as
  // entered, not the start of the computed range, which lies at that day's end.
  EXPECT_NE(text.find("d_2=01/03/2024"), std::string::npos);  // "After" keeps its own day

  search::TSmartFolders loaded(path);
  ASSERT_EQ(loaded.size(), 3u);
  const auto reports = loaded.GetFolder(0, true);
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->name, "Reports");
  ASSERT_EQ(reports->count, 2);
  EXPECT_EQ(reports->criterias[0].value, "quarterly report");
  EXPECT_EQ(reports->criterias[1].kind, 3);
  EXPECT_EQ(reports->date_preset, search::kDateBetween);
  // Dates are day numbers with the time as a fraction, so this is noon on 1 June 2024. Passing the
  // moment in keeps the result independent of the clock.
  const double now = search::EncodeDate(2024, 6, 1) + 0.5;
  const search::TDateFilter between = search::SmartFolderDateFilter(*reports, now);
  EXPECT_EQ(between.active, 1);
  EXPECT_DOUBLE_EQ(between.from, s);
  // The range runs to the end of 20 March, so the last day is included.
  EXPECT_DOUBLE_EQ(between.to, d + search::kDayEnd);

  const auto today = loaded.GetFolder(1, true);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->date_preset, search::kDateToday);
  // Worked out again from now, not from the range stored at saving: noon on 1 June gives the start
  // of 1 June.
  EXPECT_DOUBLE_EQ(search::SmartFolderDateFilter(*today, now).from, search::EncodeDate(2024, 6, 1));
  const auto after = loaded.GetFolder(2, true);
  // Starts at the end of 1 March, so the named day itself is left out.
  EXPECT_DOUBLE_EQ(search::SmartFolderDateFilter(*after, now).from, s + search::kDayEnd);
  // The index equal to the size and a negative one both give an empty result.
  EXPECT_FALSE(loaded.GetFolder(3, true));
  EXPECT_FALSE(loaded.GetFolder(-1, true));
}

TEST(SmartFolders, FolderCriteriaAreNamesAndTheRestWindows1251Text) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "sf.txt";
  // Text is Windows-1251 inside ("кот", a folder "Отчёты" saved by its
  // name); folders are names: UTF-8, or bytes that are not.
  const std::string cat = "\xEA\xEE\xF2";
  // The byte FF never occurs in UTF-8, so this name cannot be written as plain text.
  const std::string bad_folder = "/d/bad\xFF/";
  // The literal is split because a hex escape takes every hex digit after it: the "be" of the next
  // part would otherwise join \xBC.
  const std::string utf8_folder =
      "/d/\xC3\xBC"
      "bersicht/";
  {
    search::TSmartFolders store(path);
    store.AddFolder("\xCE\xF2\xF7\xB8\xF2\xFB",
                    Criteria({{cat, 0}, {bad_folder, 3}, {utf8_folder, 1}}), 3, {}, 0, true, true);
  }
  const std::string text = dir.Read("sf.txt");
  // The UTF-8 byte order mark, which the old-style file further down lacks.
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF")) << text;
  // Ordinary text is converted on saving: each one-byte letter becomes two bytes, EA turning into
  // D0 BA.
  EXPECT_NE(text.find("0=\xD0\xBA\xD0\xBE\xD1\x82\n"), std::string::npos) << text;
  // The prefix marks a name kept byte by byte, with FF written as %FF. The valid UTF-8 folder
  // below is stored unchanged.
  EXPECT_NE(text.find("3=bytes:/d/bad%FF/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1=" + utf8_folder + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\xD1\x8B]"), std::string::npos);

  search::TSmartFolders loaded(path);
  ASSERT_EQ(loaded.size(), 1u);
  const auto f = loaded.GetFolder(0, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "\xCE\xF2\xF7\xB8\xF2\xFB");
  ASSERT_EQ(f->count, 3);
  // Back in Windows-1251 after loading, while both folders return with the exact bytes they had.
  EXPECT_EQ(f->criterias[0].value, cat);
  EXPECT_EQ(f->criterias[1].value, bad_folder);
  EXPECT_EQ(f->criterias[2].value, utf8_folder);

  // A file of an older version: Windows-1251 without a mark, read as before,
  // its folder now the UTF-8 name the walker gives.
  dir.Write("old.txt",
            "[folders]\n\xCA\xEE\xF2=\n[\xCA\xEE\xF2]\nc_n=2\n0=\xEA\xEE\xF2\n3=/d/"
            "\xEF\xE0\xEF\xEA\xE0/\n");
  search::TSmartFolders old(dir.path() + "old.txt");
  ASSERT_EQ(old.size(), 1u);
  const auto o = old.GetFolder(0, true);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "\xCA\xEE\xF2");
  ASSERT_EQ(o->count, 2);
  EXPECT_EQ(o->criterias[0].value, cat);
  EXPECT_EQ(o->criterias[1].value, "/d/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/");  // "папка"
}

TEST(SmartFolders, BrokenLinesDropOnlyWhatIsBroken) {
  testutil::TempDir dir;
  // Each section has its own fault, and all four folders must still load, with their readable
  // criteria.
  dir.Write("sf.txt",
            "[folders]\nBadPreset=\nBadNumber=\nTwice=\nBadDate=\n"
            "[BadPreset]\nc_n=1\n0=alpha\nd=11\n"
            "[BadNumber]\n0=beta\n8=high\n8=1\nd=x\n"
            "[Twice]\n0=first\n0=second\n"
            "[BadDate]\n0=gamma\nd=10\nd_1=31/02/2024\nd_2=01/03/2024\n");
  search::TSmartFolders store(dir.path() + "sf.txt");
  ASSERT_EQ(store.size(), 4u);
  const auto bad_preset = store.GetFolder(0, true);
  EXPECT_EQ(bad_preset->count, 1);
  // The preset number 11 is not accepted, so the folder loses its date filter but keeps "alpha".
  EXPECT_EQ(bad_preset->date_filter.active, 0);
  // This section has no c_n line, so its criteria are counted without one.
  const auto bad_number = store.GetFolder(1, true);
  ASSERT_EQ(bad_number->count, 1);  // the importance line is not a number, the second is a repeat
  EXPECT_EQ(bad_number->date_filter.active, 0);
  const auto twice = store.GetFolder(2, true);
  ASSERT_EQ(twice->count, 1);
  // Of two lines with the same kind the first one wins.
  EXPECT_EQ(twice->criterias[0].value, "first");
  const auto bad_date = store.GetFolder(3, true);
  EXPECT_EQ(bad_date->count, 1);
  // 31 February does not exist, and one bad date switches off the whole filter although d_2 is
  // valid.
  EXPECT_EQ(bad_date->date_filter.active, 0);
}

TEST(SmartFolders, FreeTextAndUnknownKindsAreKeptAndReplayed) {
  testutil::TempDir dir;
  dir.Write("sf.txt",
            "[folders]\nSaved=\n"
            "[Saved]\nc_n=3\n-1=report | memo\n25=from a later version\n3=/home/u/docs/\n");
  search::TSmartFolders store(dir.path() + "sf.txt");
  ASSERT_EQ(store.size(), 1u);
  auto folder = store.GetFolder(0, true);
  ASSERT_TRUE(folder);
  ASSERT_EQ(folder->count, 3);
  EXPECT_EQ(folder->criterias[0].kind, search::kFreeTextRequestKind);
  EXPECT_EQ(folder->criterias[0].value, "report | memo");
  EXPECT_EQ(folder->criterias[1].kind, 25);
  // Replayed: the free text is a query of its own, the unknown kind is left out.
  const search::TCriteriaQuery query = search::CriteriaToQuery(folder->criterias, folder->count);
  // rfind with position 0 looks only at the start, so this means "begins with". The parentheses
  // keep the "|" inside the free text from reaching over the criteria that follow.
  EXPECT_EQ(query.text.rfind("(report | memo) ", 0), 0u) << query.text;
  EXPECT_EQ(query.text.find("later"), std::string::npos);
  // A folder criterion becomes a quoted term: the digit of its kind, the byte 01, then the path.
  EXPECT_NE(query.text.find("\"3\x01/home/u/docs/\""), std::string::npos);

  // Saving writes every criterion back.
  ASSERT_TRUE(store.Save());
  const std::string text = dir.Read("sf.txt");
  EXPECT_NE(text.find("-1=report | memo"), std::string::npos);
  EXPECT_NE(text.find("25=from a later version"), std::string::npos);
}

TEST(SmartFolders, EmptyListLeavesTheFileAlone) {
  testutil::TempDir dir;
  dir.Write("sf.txt", "not an ini file at all");
  search::TSmartFolders store(dir.path() + "sf.txt");
  EXPECT_EQ(store.size(), 0u);
  // No folder could be read, so Save refuses and the unreadable content is not replaced by an
  // empty list.
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(dir.Read("sf.txt"), "not an ini file at all");
  search::TSmartFolders missing(dir.path() + "none.txt");
  EXPECT_EQ(missing.size(), 0u);
}

TEST(SmartFolders, RemovingAFolderRewritesTheFileAndTheLastOneEmptiesIt) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "sf.txt";
  {
    search::TSmartFolders store(path);
    store.AddFolder("One", Criteria({{"alpha", 0}}), 1, {}, 0, false, true);
    store.AddFolder("Two", Criteria({{"beta", 0}}), 1, {}, 0, false, true);
    store.AddFolder("Three", Criteria({{"gamma", 0}}), 1, {}, 0, true, true);
    EXPECT_EQ(store.IndexOf("two"), 1);  // section names ignore case
    EXPECT_EQ(store.IndexOf("Four"), -1);
    // Index 3 is one past the end: nothing is removed and false comes back.
    EXPECT_FALSE(store.RemoveFolder(3, true));
    EXPECT_TRUE(store.RemoveFolder(1, true));
  }
  {
    search::TSmartFolders store(path);
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store.GetFolder(0, true)->name, "One");
    // "Three" moves down to index 1 and must bring its own criterion along, not that of the
    // removed folder.
    EXPECT_EQ(store.GetFolder(1, true)->name, "Three");
    EXPECT_EQ(store.GetFolder(1, true)->criterias[0].value, "gamma");
    EXPECT_TRUE(store.RemoveFolder(0, true));
    // Index 0 again, since the first removal moved "Three" there.
    EXPECT_TRUE(store.RemoveFolder(0, true));
  }
  search::TSmartFolders store(path);
  // Removing the last folder does rewrite the file, unlike saving a list that was empty from the
  // start; otherwise "Three" would come back here.
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
