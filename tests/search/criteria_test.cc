#include "search/criteria.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "language/criteria_kinds.h"
#include "language/ispell.h"
#include "search/query_parser.h"

namespace search {
namespace {

TSearchCriterias Make(std::initializer_list<TSearchCriteria> list) {
  TSearchCriterias criterias;
  size_t i = 0;
  for (const auto& c : list) criterias[i++] = c;
  return criterias;
}

TEST(CriteriaToQueryTest, BuildsQueryTextAndSearchKind) {
  struct Case {
    TSearchCriterias criterias;
    int count;
    std::string text;
    int32_t kind;
    bool empty;
  };
  const Case cases[] = {
      // Free text with the mail category: text as typed, the category as an atom.
      {Make({{"report", 0}, {"2", 2}}), 2,
       "(report) (\"2\x01"
       "2\") ",
       2, false},
      {Make({{"a (b", -1}}), 1, "(a (b) ", 0, false},
      // A subject implies mail even without the category.
      {Make({{"hello", 4}}), 1, "(\"4\x01hello\") ", 2, false},
      // A folder is one exact atom; quotes inside become 0x02.
      {Make({{"/home/a \"b\"/", 3}}), 1,
       "(\"3\x01/home/a \x02"
       "b\x02/\") ",
       0, false},
      // Words of a field become atoms, the separators between them stay.
      {Make({{"jean-luc", 5}}), 1, "(\"5\x01jean\"-\"5\x01luc\") ", 2, false},
      {Make({{"John Smith|Doe", 5}}), 1,
       "(\"5\x01John\" \"5\x01Smith\"|\"5\x01"
       "Doe\") ",
       2, false},
      // The category overrides an earlier group; the first group wins otherwise.
      {Make({{"x", 9}, {"y", 4}, {"3", 2}}), 3,
       "(\"9\x01x\") (\"4\x01y\") (\"2\x01"
       "3\") ",
       3, false},
      // Empty values add nothing but still decide the search kind.
      {Make({{"", 16}, {"", 0}}), 2, "", 8, true},
      {Make({{"skipped", 0}}), 0, "", 0, true},
      // Only the first `count` criteria are read.
      {Make({{"a", 0}, {"b", 0}}), 1, "(a) ", 0, false},
      // Balanced parentheses in a field group; stray ones are blanks.
      {Make({{"x(y|z)", 4}}), 1, "(\"4\x01x\" ( \"4\x01y\"|\"4\x01z\" ) ) ", 2, false},
      {Make({{"ok :-)", 4}}), 1, "(\"4\x01ok\" :- ) ", 2, false},
  };
  for (const auto& c : cases) {
    const TCriteriaQuery query = CriteriaToQuery(c.criterias, c.count);
    EXPECT_EQ(query.text, c.text);
    EXPECT_EQ(query.search_kind, c.kind) << c.text;
    EXPECT_EQ(query.empty, c.empty) << c.text;
  }
}

TEST(CriteriaToQueryTest, CriterionFieldsParseIntoTheirTerms) {
  language::TISPELL ispell;
  TSearchCriterias criterias = Make({{"Jean-Luc", 5}, {"/home/me/", 3}, {"3", 15}});
  const TCriteriaQuery query = CriteriaToQuery(criterias, 3);
  TQueryWordList words;
  auto tree = QParser(query.text, ispell, &words);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0]->term, ispell.WordTerm("jean", 5).term);
  EXPECT_EQ(words[1]->term, ispell.WordTerm("luc", 5).term);
  EXPECT_TRUE(words[1]->negated_only);  // "-" in the field means NOT
  EXPECT_EQ(words[2]->term, language::CriterionTerm(3, "/home/me/"));
  EXPECT_EQ(words[3]->term, language::CriterionTerm(15, "3"));
  EXPECT_EQ(DescribeQueryTree(tree.get()), "AND(AND(jean, NOT luc), GROUP(/home/me/), GROUP(3))");

  // Smileys and stray brackets in a field do not break the query.
  for (const char* value : {":-)", "((", "a)b(c", "(", "\"", "-"}) {
    criterias = Make({{value, 4}});
    words.clear();
    EXPECT_NE(QParser(CriteriaToQuery(criterias, 1).text, ispell, &words), nullptr) << value;
  }
}

TEST(SizeClassTest, ThresholdsAreInclusiveUpperBounds) {
  const std::pair<int64_t, int> cases[] = {
      {0, 1},   {10, 1},  {11, 2},  {50, 2},   {51, 3},   {100, 3},
      {101, 4}, {500, 4}, {501, 5}, {1000, 5}, {1001, 6}, {5000000, 6},
  };
  for (const auto& [kb, size_class] : cases) EXPECT_EQ(SizeClassOf(kb), size_class) << kb;
  EXPECT_EQ(kSizeClassNames[6], "More than 1 MB");
}

class DatePresetTest : public ::testing::Test {
 protected:
  // Wednesday 15 May 2024, 14:30.
  const double now_ = EncodeDate(2024, 5, 15) + 14.5 / 24;
  const double today_ = EncodeDate(2024, 5, 15);
};

TEST_F(DatePresetTest, CalendarHelpers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  int y = 0, m = 0, d = 0;
  DecodeDate(45427.75, &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240515);
  EXPECT_EQ(WeekdayFromMonday(today_), 2);  // Wednesday
  EXPECT_EQ(WeekdayFromMonday(EncodeDate(1900, 1, 1)), 0);
}

TEST_F(DatePresetTest, RangesOfEveryPreset) {
  struct Case {
    int preset;
    double start, date;
    double from, to;
    int active;
  };
  const double d = EncodeDate(2024, 3, 10) + 0.25;  // a picker value with a time of day
  const double s = EncodeDate(2024, 3, 1);
  const Case cases[] = {
      {kDateAny, s, d, 0, 0, 0},
      {kDateToday, s, d, today_, today_ + kDayEnd, 1},
      {kDateYesterday, s, d, today_ - 1, today_, 1},
      {kDateThisWeek, s, d, EncodeDate(2024, 5, 13), today_ + kDayEnd, 1},
      {kDateThisMonth, s, d, EncodeDate(2024, 5, 1), today_ + kDayEnd, 1},
      {kDateThisYear, s, d, EncodeDate(2024, 1, 1), today_ + kDayEnd, 1},
      {kDateIs, s, d, EncodeDate(2024, 3, 10), EncodeDate(2024, 3, 10) + kDayEnd, 1},
      {kDateAfter, s, d, EncodeDate(2024, 3, 10) + kDayEnd, today_ + kDayEnd, 1},
      {kDateBefore, s, d, 1.0, EncodeDate(2024, 3, 10), 1},
      {kDateBetween, s, d, s, EncodeDate(2024, 3, 10) + kDayEnd, 1},
      // A date of -1 is no date.
      {kDateIs, s, -1, 0, 0, 0},
      {kDateBetween, -1, d, 0, 0, 0},
      {42, s, d, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const TDateFilter f = DatePresetRange(c.preset, c.start, c.date, now_);
    EXPECT_EQ(f.active, c.active) << c.preset;
    EXPECT_DOUBLE_EQ(f.from, c.from) << c.preset;
    EXPECT_DOUBLE_EQ(f.to, c.to) << c.preset;
  }
}

TEST_F(DatePresetTest, ThisWeekOnMondayAndSunday) {
  const double monday = EncodeDate(2024, 5, 13);
  TDateFilter f = DatePresetRange(kDateThisWeek, 0, 0, monday + 0.1);
  EXPECT_EQ(f.from, monday);
  EXPECT_EQ(f.to, monday + kDayEnd);
  const double sunday = EncodeDate(2024, 5, 19);
  f = DatePresetRange(kDateThisWeek, 0, 0, sunday + 0.9);
  EXPECT_EQ(f.from, monday);
}

TEST_F(DatePresetTest, FilterTest) {
  const TDateFilter today = DatePresetRange(kDateToday, 0, 0, now_);
  const TDateFilter yesterday = DatePresetRange(kDateYesterday, 0, 0, now_);
  const double earliest = EncodeDate(2020, 1, 1);
  const double latest = now_;
  // Midnight of today belongs to both days; midnight of yesterday to yesterday.
  EXPECT_TRUE(DateFilterPasses(today, today_, earliest, latest));
  EXPECT_TRUE(DateFilterPasses(yesterday, today_, earliest, latest));
  EXPECT_TRUE(DateFilterPasses(yesterday, today_ - 1, earliest, latest));
  EXPECT_FALSE(DateFilterPasses(yesterday, today_ - 1.5, earliest, latest));
  EXPECT_FALSE(DateFilterPasses(today, today_ - 0.1, earliest, latest));
  // Not in the document table.
  EXPECT_FALSE(DateFilterPasses(today, std::nullopt, earliest, latest));
  // Inactive filter, or no dated document yet: everything passes.
  EXPECT_TRUE(DateFilterPasses(TDateFilter{}, std::nullopt, earliest, latest));
  EXPECT_TRUE(DateFilterPasses(today, 3.0, -1, -1));
  // The whole index lies inside the range.
  EXPECT_TRUE(DateFilterPasses(today, std::nullopt, today_ + 0.1, today_ + 0.2));
  // "Between" backwards: nothing passes.
  const TDateFilter backwards =
      DatePresetRange(kDateBetween, EncodeDate(2024, 5, 1), EncodeDate(2024, 4, 1), now_);
  EXPECT_FALSE(DateFilterPasses(backwards, EncodeDate(2024, 4, 15), earliest, latest));
  EXPECT_FALSE(DateFilterPasses(backwards, EncodeDate(2024, 5, 1), earliest, latest));
}

TEST(DatePresetClockTest, TodayFollowsTheLocalClock) {
  const TDateFilter f = DatePresetRange(kDateToday, 0, 0);
  EXPECT_EQ(f.active, 1);
  EXPECT_GT(f.from, EncodeDate(2020, 1, 1));
  EXPECT_EQ(f.from, std::trunc(f.from));
}

}  // namespace
}  // namespace search

namespace search {
namespace {

TEST(PackSearchCriteriasTest, FieldsInOrderAndCategoryUnlessItsGroupIsGiven) {
  TSearchFields fields;
  fields.free_text = "report";
  fields.folder = "/Home/ME";
  fields.size_class = 3;
  fields.subject = "hello";
  fields.category = 2;
  TSearchCriterias criterias;
  int count = PackSearchCriterias(fields, &criterias);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(criterias[0].kind, 0);
  EXPECT_EQ(criterias[1].kind, 3);
  EXPECT_EQ(criterias[1].value, "/home/me/");
  EXPECT_EQ(criterias[2].kind, 15);
  EXPECT_EQ(criterias[2].value, "3");
  EXPECT_EQ(criterias[3].kind, 4);  // no category: the subject already implies mail
  EXPECT_EQ(CriteriaToQuery(criterias, count).search_kind, 2);

  // Importance has no group of its own: the mail category is still added.
  fields = {};
  fields.importance = 0;
  fields.category = 2;
  count = PackSearchCriterias(fields, &criterias);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(criterias[0].kind, 8);
  EXPECT_EQ(criterias[0].value, "0");
  EXPECT_EQ(criterias[1].kind, kCategoryKind);

  // Pictures are always added; nothing else filled gives just the category.
  fields = {};
  fields.category = 5;
  count = PackSearchCriterias(fields, &criterias);
  ASSERT_EQ(count, 1);
  const TCriteriaQuery query = CriteriaToQuery(criterias, count);
  EXPECT_EQ(query.search_kind, 5);
  EXPECT_FALSE(query.empty);

  EXPECT_EQ(PackSearchCriterias(TSearchFields{}, &criterias), 0);
}

}  // namespace
}  // namespace search
