#include "ui/criteria_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

using Pairs = std::vector<std::pair<std::string, int>>;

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
  f.date_preset_line = 9;  // Between
  const CriteriaRequest between = GetSearchCriterias(f, false, now);
  EXPECT_DOUBLE_EQ(between.date_filter.from, 45990);
  EXPECT_GT(between.date_filter.to, 45995);
  EXPECT_LT(between.date_filter.to, 45996);
  f.date_preset_line = 1;  // Today
  EXPECT_DOUBLE_EQ(GetSearchCriterias(f, false, now).date_filter.from, 46000);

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
  EXPECT_DOUBLE_EQ(ClampEndDate(45990, 45980), 45990);
  EXPECT_DOUBLE_EQ(ClampEndDate(45990, 45999), 45999);
}

TEST(CriteriaBuilder, FolderIsLowerCasedInTheProgramsEncodingWithItsSlash) {
  CriteriaFormState f;
  f.category = 4;
  f.folder = "/Home/\xC4\xEE\xEA";  // "Док" in Windows-1251
  const CriteriaRequest r = GetSearchCriterias(f, false, 46000);
  ASSERT_GE(r.count, 1);
  EXPECT_EQ(r.criterias[0].value, "/home/\xE4\xEE\xEA/");
  EXPECT_EQ(r.criterias[0].kind, 3);
}

}  // namespace
}  // namespace ui
