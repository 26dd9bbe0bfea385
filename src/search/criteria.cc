/*
 * Turns filled search fields into the query text for the parser, and tests documents against a
 * date range. PackSearchCriterias writes kind and value pairs into an array and returns how many
 * it used; CriteriaToQuery needs that count, since it reads positions from 0 up to it. Each
 * accepted criterion becomes one parenthesised group of free text or quoted atoms. Dates are day
 * numbers with the time as the fraction: DatePresetRange turns a preset into a range, both ends
 * inclusive, and DateFilterPasses applies it.
 */
#include "search/criteria.h"

#include <charconv>
#include <cmath>
#include <string>

#include "foundation/civil_date.h"
#include "foundation/name_case.h"
#include "language/case_fold.h"
#include "platform/local_time.h"

namespace search {
namespace {

// Parenthesised groups allowed inside one criterion field.
constexpr int kMaxFieldGroupDepth = 64;

using foundation::CivilFromDays;
using foundation::DaysFromCivil;
using foundation::kUnixEpochDay;

// The whole-day part, as the date pickers and the document table mean it.
double WholeDay(double date_time) { return std::trunc(date_time); }

bool IsNoDate(double date_time) { return WholeDay(date_time) == kNoDate; }

// Parentheses in a field group its words like in the free text, but only when
// they are balanced and not too deep; then they are set apart by blanks so that
// one glued to a word ("foo(bar)") still reads as a group. Otherwise they are
// blanks: a stray one (":-)" in a subject) must not fail the whole search.
bool FieldParenthesesUsable(std::string_view value) {
  int depth = 0;
  for (char ch : value) {
    if (ch == '(') {
      if (++depth > kMaxFieldGroupDepth) return false;
    } else if (ch == ')') {
      // Tested at each step, because ")(" ends at depth 0 again but has already dropped to -1.
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

// Copies separators through and turns each run of other characters into an atom, so "foo|bar"
// becomes the atom of foo, "|" and the atom of bar. A quote opens a phrase only at the start of a
// word and only when a later quote closes it with something between; otherwise it is an ordinary
// character of the word.
void AppendWordAtoms(int kind, std::string_view value, std::string* out) {
  const bool groups = FieldParenthesesUsable(value);
  size_t i = 0;
  while (i < value.size()) {
    const size_t start = i;
    if (IsCriterionValueSeparator(value[i])) {
      for (; i < value.size() && IsCriterionValueSeparator(value[i]); ++i) {
        const char ch = value[i];
        if (ch != '(' && ch != ')') {
          *out += ch;
        } else if (groups) {
          *out += ' ';
          *out += ch;
          *out += ' ';
        } else {
          *out += ' ';
        }
      }
    } else if (const size_t close = value[i] == '"' ? value.find('"', i + 1) : std::string::npos;
               close != std::string::npos && close > i + 1) {
      // A quoted phrase: one atom with all its words.
      out->append(CriterionAtom(kind, value.substr(i + 1, close - i - 1)));
      i = close + 1;
      // Text glued to the closing quote, as in "a b"c, gets a blank so that two atoms do not run
      // together.
      if (i < value.size() && !IsCriterionValueSeparator(value[i])) *out += ' ';
    } else {
      while (i < value.size() && !IsCriterionValueSeparator(value[i])) ++i;
      out->append(CriterionAtom(kind, value.substr(start, i - start)));
    }
  }
}

}  // namespace

bool IsCriterionValueSeparator(char ch) {
  static constexpr std::string_view kSeparators = " !#$%&'()*+,-./:;<=>?@[\\]^_{|}";
  return kSeparators.find(ch) != std::string_view::npos;
}

// Quotes inside the value are replaced because the first one would end the atom early.
std::string CriterionAtom(int kind, std::string_view value) {
  std::string atom = "\"";
  atom += std::to_string(kind);
  atom += '\x01';
  for (char ch : value) atom += ch == '"' ? '\x02' : ch;
  atom += '"';
  return atom;
}

TCriteriaQuery CriteriaToQuery(const TSearchCriterias& criterias, int count,
                               foundation::TIndxLog* log) {
  TCriteriaQuery result;
  if (count < 0) count = 0;
  if (count > static_cast<int>(criterias.size())) count = static_cast<int>(criterias.size());
  for (int k = 0; k < count; ++k) {
    const TSearchCriteria& criteria = criterias[static_cast<size_t>(k)];
    const int32_t kind = criteria.kind;
    if (kind == kCategoryKind) {
      int group = 0;
      const char* first = criteria.value.data();
      const char* last = first + criteria.value.size();
      const auto parsed = std::from_chars(first, last, group);
      // The whole value must be a number: "3x" parses as 3 but stops short of the end, so it
      // counts as 0, like an empty or overflowing value.
      if (parsed.ec != std::errc() || parsed.ptr != last) {
        foundation::LogWrite(log,
                             "[SEARCH_START] Category criterion is not a number: " + criteria.value,
                             foundation::kLogSearch);
        group = 0;
      }
      // A category replaces a group set by an earlier criterion; other kinds fill it only while it
      // is still 0.
      result.search_kind = group;
    } else if (result.search_kind == 0 && language::IsCriterionKind(kind)) {
      result.search_kind = language::kCriterionKinds[static_cast<size_t>(kind)].group;
    }
    if (criteria.value.empty()) continue;

    // Skipped before `empty` is cleared, so a request holding nothing but unknown kinds still
    // counts as empty.
    if (kind != kFreeTextRequestKind && !language::IsCriterionKind(kind)) {
      foundation::LogWrite(
          log, "[SEARCH_START] Criterion of unknown kind " + std::to_string(kind) + " ignored",
          foundation::kLogSearch);
      continue;
    }
    result.empty = false;
    // The parentheses keep operators inside their own criterion: free texts "a|b" and "c" give
    // "(a|b) (c) ".
    result.text += '(';
    if (kind == kFreeTextRequestKind || kind == language::kFreeTextKind) {
      result.text += criteria.value;
    } else if (language::kCriterionKinds[static_cast<size_t>(kind)].words) {
      AppendWordAtoms(kind, criteria.value, &result.text);
    } else {
      result.text += CriterionAtom(kind, criteria.value);
    }
    result.text += ") ";
  }
  return result;
}

// Positions from the returned count onwards keep their old contents, so the count must travel with
// the array.
int PackSearchCriterias(const TSearchFields& fields, TSearchCriterias* criterias) {
  int count = 0;
  auto add = [&](int kind, std::string value) {
    if (value.empty() || count >= static_cast<int>(criterias->size())) return;
    (*criterias)[static_cast<size_t>(count++)] = {std::move(value), kind};
  };
  add(0, fields.free_text);
  if (fields.format > 0) add(14, std::to_string(fields.format));
  add(6, fields.file_name);
  if (!fields.folder.empty()) {
    std::string folder = foundation::NameLower(fields.folder);
    if (folder.back() != '/') folder += '/';
    add(3, std::move(folder));
  }
  if (fields.size_class > kSizeClassAny) add(15, std::to_string(fields.size_class));
  add(16, fields.contact_name);
  add(17, fields.company);
  add(4, fields.subject);
  add(5, fields.sender);
  add(7, fields.recipient);
  // 0 is a real importance here, unlike the format and size class, where it means any.
  if (fields.importance >= 0) add(8, std::to_string(fields.importance));
  add(12, fields.audio_title);
  add(9, fields.artist);
  add(10, fields.album);
  add(11, fields.genre);
  if (fields.category > 0) {
    bool group_given = false;
    // Looks through the criteria packed so far, so this step has to stay after all the other
    // fields.
    for (int k = 0; k < count; ++k) {
      const int kind = (*criterias)[static_cast<size_t>(k)].kind;
      group_given = group_given ||
                    (language::IsCriterionKind(kind) &&
                     language::kCriterionKinds[static_cast<size_t>(kind)].group == fields.category);
    }
    if (!group_given) add(kCategoryKind, std::to_string(fields.category));
  }
  return count;
}

double EncodeDate(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
}

// Rounds down rather than towards zero, so a time before day 0 stays on its own day: -0.25 belongs
// to day -1.
void DecodeDate(double date_time, int* year, int* month, int* day) {
  int64_t y = 0;
  int64_t m = 0;
  int64_t d = 0;
  CivilFromDays(static_cast<int64_t>(std::floor(date_time)) - kUnixEpochDay, &y, &m, &d);
  *year = static_cast<int>(y);
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

int WeekdayFromMonday(double date_time) {
  // Day 0, 30 December 1899, was a Saturday.
  const auto day = static_cast<int64_t>(std::floor(date_time));
  // Day 2, 1 January 1900, gives 7 % 7 = 0, a Monday. The second modulo handles negative days: -6
  // gives -1, then 6, a Sunday.
  return static_cast<int>(((day + 5) % 7 + 7) % 7);
}

// With `now` at 45000.6, "Today" runs from 45000 to 45000.9999999999. "Any", an unknown preset and
// a preset whose date is missing leave the filter inactive, so it lets everything through.
TDateFilter DatePresetRange(int preset, double start, double date, double now) {
  TDateFilter filter;
  const double today = WholeDay(now);
  int year = 0;
  int month = 0;
  int day = 0;
  switch (preset) {
    case kDateToday:
      filter = {today, today + kDayEnd, 1};
      break;
    case kDateYesterday:
      // The whole of yesterday, its first instant included.
      filter = {today - 1, today, 1};
      break;
    case kDateThisWeek:
      // On a Wednesday the weekday is 2, so the range starts two days back, on Monday.
      filter = {today - WeekdayFromMonday(today), today + kDayEnd, 1};
      break;
    case kDateThisMonth:
      DecodeDate(today, &year, &month, &day);
      filter = {EncodeDate(year, month, 1), today + kDayEnd, 1};
      break;
    case kDateThisYear:
      DecodeDate(today, &year, &month, &day);
      filter = {EncodeDate(year, 1, 1), today + kDayEnd, 1};
      break;
    case kDateIs:
      if (!IsNoDate(date)) filter = {WholeDay(date), WholeDay(date) + kDayEnd, 1};
      break;
    case kDateAfter:
      // Starts at the end of the chosen day, which keeps that day's own documents out.
      if (!IsNoDate(date)) filter = {WholeDay(date) + kDayEnd, today + kDayEnd, 1};
      break;
    case kDateBefore:
      if (!IsNoDate(date)) filter = {1.0, WholeDay(date), 1};
      break;
    case kDateBetween:
      if (!IsNoDate(start) && !IsNoDate(date)) {
        filter = {WholeDay(start), WholeDay(date) + kDayEnd, 1};
      }
      break;
    default:
      break;
  }
  return filter;
}

TDateFilter DatePresetRange(int preset, double start, double date) {
  return DatePresetRange(preset, start, date, platform::NowLocalDateTime());
}

bool DateFilterPasses(const TDateFilter& filter, std::optional<double> doc_date, double earliest,
                      double latest) {
  if (filter.active == 0) return true;
  if (earliest == kNoDate) return true;
  // When the range covers the whole index, documents of unknown date pass too, so this must
  // precede the test of `doc_date`. For an index from 45000 to 45100, a range of 44900 to 45200
  // passes them; one starting at 45050 does not.
  if (filter.from <= earliest && latest <= filter.to) return true;
  if (!doc_date) return false;
  return filter.from <= *doc_date && *doc_date <= filter.to;
}

}  // namespace search
