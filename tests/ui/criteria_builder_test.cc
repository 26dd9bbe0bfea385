/*
 * Checks how the state of the search form becomes a request of value and kind pairs, a date filter
 * and a count of filled refine fields, and how a saved smart folder turns back into a form. The
 * request tests fill a CriteriaFormState, pass it to GetSearchCriterias with a fixed day number as
 * the current time, and compare the pairs in their order. The smart folder tests go the other way,
 * through FormStateOfSmartFolder, and the round trip builds the request a second time to compare
 * it with the first.
 */
#include "ui/criteria_builder.h"

#include <gtest/gtest.h>

#include "search/smart_folders.h"
#include "test_util.h"

#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

using Pairs = std::vector<std::pair<std::string, int>>;

// Reads just the first count entries, so whatever lies behind them in criterias stays out of the
// comparison. The order is kept, so the tables below check it too.
Pairs PairsOf(const CriteriaRequest& r) {
  Pairs out;
  for (int i = 0; i < r.count; ++i)
    out.emplace_back(r.criterias[static_cast<size_t>(i)].value,
                     r.criterias[static_cast<size_t>(i)].kind);
  return out;
}

// Every field filled: what a category sends depends on the panels it shows.
CriteriaFormState AllFilled(int category) {
  CriteriaFormState f;
  f.category = category;
  f.search_text = "report";
  f.format_line = 7;  // PDF
  f.file_name = "plan";
  f.folder = "/Home/Docs";
  f.size_line = 2;
  f.contact_name = "Ann";
  f.company = "Acme";
  f.subject = "budget";
  f.sender = "bob";
  f.recipient = "carl";
  f.importance_line = 1;  // High
  f.audio_title = "song";
  f.artist = "band";
  f.album = "disc";
  f.genre = "rock";
  return f;
}

TEST(CriteriaBuilder, EachCategorySendsTheFieldsOfItsPanels) {
  const double now = 46000.5;
  struct Case {
    int category;
    Pairs pairs;
  } cases[] = {
      {0, {{"report", 0}}},
      {1, {{"report", 0}, {"14", 14}, {"plan", 6}, {"/home/docs/", 3}, {"2", 15}}},
      {2, {{"report", 0}, {"budget", 4}, {"bob", 5}, {"carl", 7}, {"2", 8}}},
      {3,
       {{"report", 0}, {"plan", 6}, {"/home/docs/", 3}, {"2", 15}, {"song", 12}, {"band", 9},
        {"disc", 10}, {"rock", 11}}},
      // Videos and pictures always send their category, file fields or not.
      {4, {{"report", 0}, {"plan", 6}, {"/home/docs/", 3}, {"2", 15}, {"4", 2}}},
      {5, {{"report", 0}, {"plan", 6}, {"/home/docs/", 3}, {"2", 15}, {"5", 2}}},
      {6, {{"report", 0}, {"6", 2}}},
      {7, {{"report", 0}, {"7", 2}}},
      {8, {{"report", 0}, {"Ann", 16}, {"Acme", 17}}},
  };
  for (const Case& c : cases) {
    const CriteriaRequest r = GetSearchCriterias(AllFilled(c.category), false, now);
    EXPECT_EQ(PairsOf(r), c.pairs) << "category " << c.category;
    EXPECT_EQ(r.mode, 1);
  }
}

TEST(CriteriaBuilder, CategoryPairOnlyWithoutTheCategorysOwnFields) {
  const double now = 46000.5;
  struct Case {
    int category;
    CriteriaFormState form;
    Pairs pairs;
  } cases[] = {
      {1, {.category = 1}, {{"1", 2}}},
      {1, {.category = 1, .file_name = "x"}, {{"x", 6}, {"1", 2}}},  // only a format drops it
      {1, {.category = 1, .format_line = 1}, {{"1", 14}}},
      {2, {.category = 2}, {{"2", 2}}},
      {2, {.category = 2, .importance_line = 3}, {{"0", 8}}},  // Low
      {2, {.category = 2, .importance_line = 2}, {{"1", 8}}},  // Normal
      {3, {.category = 3, .folder = "/a/"}, {{"/a/", 3}, {"3", 2}}},
      {3, {.category = 3, .genre = "jazz"}, {{"jazz", 11}}},
      {8, {.category = 8}, {{"8", 2}}},
      {8, {.category = 8, .company = "Acme"}, {{"Acme", 17}}},
      {9, {.category = 9, .file_name = "a"}, {{"a", 6}}},  // no button, no pair
  };
  for (const Case& c : cases)
    EXPECT_EQ(PairsOf(GetSearchCriterias(c.form, false, now)), c.pairs)
        << "category " << c.category;
}

TEST(CriteriaBuilder, FilledCountAndCheckOnlyMode) {
  const double now = 46000.5;
  CriteriaFormState f;
  f.category = 2;
  f.search_text = "words";  // the search field is not a refine field
  EXPECT_EQ(GetSearchCriterias(f, false, now).filled, 0);
  f.subject = "a";
  f.sender = "b";
  EXPECT_EQ(GetSearchCriterias(f, false, now).filled, 2);
  // Subject and sender are both filled, yet with the second argument true the result is 1: it then
  // tells whether something is filled, not how many fields are.
  const CriteriaRequest check = GetSearchCriterias(f, true, now);
  EXPECT_EQ(check.filled, 1);
  // Hidden panels count for nothing.
  f.category = 0;
  EXPECT_EQ(GetSearchCriterias(f, true, now).filled, 0);
  f.date_preset_line = 1;  // Today
  EXPECT_EQ(GetSearchCriterias(f, true, now).filled, 1);
  f.category = 8;  // contacts show no date panel
  EXPECT_EQ(GetSearchCriterias(f, true, now).filled, 0);
}

TEST(CriteriaBuilder, DateTypesGiveTheirFilterAndPickers) {
  const double now = 46000.75;  // a day at 18:00
  CriteriaFormState f;
  f.date_start = 45990;
  f.date_single = 45995;
  for (int line = 0; line < 10; ++line) {
    f.date_preset_line = line;
    const CriteriaRequest r = GetSearchCriterias(f, false, now);
    EXPECT_EQ(r.date_type, line + 1);
    EXPECT_EQ(r.date_filter.active != 0, line != 0) << "line " << line;
    EXPECT_EQ(r.count, 0);  // a date is a filter, not a criterion
  }
  // The end day belongs to the range: for a single date of 45995 the upper bound lies above 45995
  // and below 45996. Today starts at the whole day, 46000 for a clock at 46000.75.
  f.date_preset_line = 9;  // Between
  const CriteriaRequest between = GetSearchCriterias(f, false, now);
  EXPECT_DOUBLE_EQ(between.date_filter.from, 45990);
  EXPECT_GT(between.date_filter.to, 45995);
  EXPECT_LT(between.date_filter.to, 45996);
  f.date_preset_line = 1;  // Today
  EXPECT_DOUBLE_EQ(GetSearchCriterias(f, false, now).date_filter.from, 46000);

  // These are date types, not lines, so 10 is Between. The presets list gives up width to the
  // pickers: 256 with none, 178 with the end picker, 100 with both.
  struct Pickers {
    int type;
    bool start, end;
    int width;
  } pickers[] = {{1, false, false, 256}, {6, false, false, 256}, {7, false, true, 178},
                 {9, false, true, 178},  {10, true, true, 100}};
  for (const Pickers& p : pickers) {
    const DateControls c = ShowDateControls(p.type);
    EXPECT_EQ(c.start_picker, p.start) << p.type;
    EXPECT_EQ(c.end_picker, p.end) << p.type;
    EXPECT_EQ(c.presets_width, p.width) << p.type;
  }
  // An end before the start is raised to the start, so the range cannot run backwards; a later end
  // stays as it is.
  EXPECT_DOUBLE_EQ(ClampEndDate(45990, 45980), 45990);
  EXPECT_DOUBLE_EQ(ClampEndDate(45990, 45999), 45999);
}

TEST(CriteriaBuilder, FolderIsLowerCasedInEveryScriptWithItsSlash) {
  // Two literals are split before "bersicht" because b and e are hex digits and would be read as
  // part of the escape in front of them.
  const struct {
    const char* folder;
    const char* value;
  } cases[] = {
      {"/Home/\xD0\x94\xD0\xBE\xD0\xBA", "/home/\xD0\xB4\xD0\xBE\xD0\xBA/"},  // Док
      {"/D/\xC3\x9C"
       "bersicht/",
       "/d/\xC3\xBC"
       "bersicht/"},                  // Übersicht
      {"/D/Bad\xFF", "/d/bad\xFF/"},  // not UTF-8
  };
  for (const auto& c : cases) {
    CriteriaFormState f;
    f.category = 4;
    f.folder = c.folder;
    const CriteriaRequest r = GetSearchCriterias(f, false, 46000);
    ASSERT_GE(r.count, 1);
    EXPECT_EQ(r.criterias[0].value, c.value);
    EXPECT_EQ(r.criterias[0].kind, 3);
  }
}

// A search saved as a smart folder comes back as the same search, whether the
// folder is opened in the session that saved it or read back from the file.
TEST(CriteriaBuilder, SmartFolderReplaysTheSearchItSaved) {
  testutil::TempDir dir;
  // One fixed time serves both saving and replaying, so the bounds of Today can be compared
  // exactly.
  const double now = search::EncodeDate(2024, 5, 15) + 0.5;
  std::vector<CriteriaFormState> forms;
  for (int category : {0, 1, 2, 3, 4, 5, 6, 7, 8}) forms.push_back(AllFilled(category));
  CriteriaFormState mail = AllFilled(2);
  mail.importance_line = 3;  // Low: saved as 0
  forms.push_back(mail);
  forms.push_back(CriteriaFormState{.category = 1});  // the category pair alone
  forms.push_back(CriteriaFormState{.category = 8});
  for (int preset_line : {1, 6, 7, 8, 9}) {  // Today, Is, After, Before, Between
    CriteriaFormState f = AllFilled(1);
    f.date_preset_line = preset_line;
    f.date_start = search::EncodeDate(2024, 3, 1);
    f.date_single = search::EncodeDate(2024, 3, 20);
    forms.push_back(f);
  }
  const std::string path = dir.path() + "sf.txt";
  {
    // This store is destroyed at the end of the block, before from_file opens the same path.
    search::TSmartFolders store(path);
    for (size_t i = 0; i < forms.size(); ++i) {
      const CriteriaRequest r = GetSearchCriterias(forms[i], false, now);
      store.AddFolder("f" + std::to_string(i), r.criterias, r.count, r.date_filter,
                      SmartFolderPreset(r), i + 1 == forms.size(), true);
    }
  }
  search::TSmartFolders in_session(dir.path() + "none.txt");
  search::TSmartFolders from_file(path);
  ASSERT_EQ(from_file.size(), forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    const CriteriaRequest saved = GetSearchCriterias(forms[i], false, now);
    // The folders here all get the name "f", so the lookup below has to go by position: folder i
    // is the one just added.
    in_session.AddFolder("f", saved.criterias, saved.count, saved.date_filter,
                         SmartFolderPreset(saved), false, false);
    for (const search::TSmartFolders* store : {&in_session, &from_file}) {
      const auto folder = store->GetFolder(static_cast<int32_t>(i), true);
      ASSERT_TRUE(folder);
      CriteriaFormState form;
      EXPECT_TRUE(FormStateOfSmartFolder(*folder, CriteriaFormState{}, &form)) << i;
      // Requests are compared, not forms: a form cannot come back letter for letter, as
      // "/Home/Docs" was saved as "/home/docs/" and texts of hidden panels were not saved at all.
      const CriteriaRequest again = GetSearchCriterias(form, false, now);
      EXPECT_EQ(PairsOf(again), PairsOf(saved)) << "form " << i;
      EXPECT_EQ(again.date_filter.active, saved.date_filter.active) << i;
      EXPECT_DOUBLE_EQ(again.date_filter.from, saved.date_filter.from) << i;
      EXPECT_DOUBLE_EQ(again.date_filter.to, saved.date_filter.to) << i;
    }
  }
}

// A false result does not mean an untouched form: the category and search text are still filled
// in, and just the file name, which category 7 has no field for, is left out.
TEST(CriteriaBuilder, SmartFolderWithCriteriaTheFormCannotShowSaysSo) {
  search::TSmartFolder folder;
  folder.count = 3;
  folder.criterias[0] = {"report", 0};
  folder.criterias[1] = {"7", 2};   // History: no file panel
  folder.criterias[2] = {"plan", 6};
  CriteriaFormState form;
  EXPECT_FALSE(FormStateOfSmartFolder(folder, CriteriaFormState{}, &form));
  EXPECT_EQ(form.category, 7);
  EXPECT_EQ(form.search_text, "report");
  EXPECT_TRUE(form.file_name.empty());
}

}  // namespace
}  // namespace ui
