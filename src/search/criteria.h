#pragma once
// What a search asks for: up to nineteen typed criteria, the date filter, the
// size classes and the date presets of the main window, and the translation of
// the criteria into one query text for the parser.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/indx_log.h"
#include "language/criteria_kinds.h"

namespace search {

inline constexpr int32_t kFreeTextRequestKind = -1;  // free text, also kind 0
inline constexpr int32_t kCategoryKind = 2;          // value: a source group 1-9
inline constexpr size_t kMaxCriterias = 19;

struct TSearchCriteria {
  std::string value;  // the text entered, or a number in decimal
  int32_t kind = 0;   // 0-18, or -1 for free text
};

using TSearchCriterias = std::array<TSearchCriteria, kMaxCriterias>;

// Copied whole between request, search thread and connection.
struct TDateFilter {
  double from = 0;  // days since 30 December 1899, time of day as the fraction
  double to = 0;
  uint8_t active = 0;
};

struct TCriteriaQuery {
  std::string text;         // input for the query parser
  int32_t search_kind = 0;  // the source group whose columns the results show
  bool empty = true;        // every criterion was empty: the search lists all documents
};

// Builds the query text: free text in parentheses as typed, word-indexed
// criteria as one criterion atom per word with the separators between them
// kept (so "|" and "-" still mean OR and NOT), other criteria as one atom for
// the whole value. Only the first `count` criteria are read.
[[nodiscard]] TCriteriaQuery CriteriaToQuery(const TSearchCriterias& criterias, int count,
                                             foundation::TIndxLog* log = nullptr);

// The search fields of the main window; empty texts and zero classes are
// fields left blank (or hidden).
struct TSearchFields {
  std::string free_text;
  int format = 0;  // document format id; 0 = any
  std::string file_name;
  std::string folder;
  int size_class = 0;  // 1-6; 0 = any
  std::string contact_name;
  std::string company;
  std::string subject;
  std::string sender;
  std::string recipient;
  int importance = -1;  // 2 high, 1 normal, 0 low; -1 = any
  std::string audio_title;
  std::string artist;
  std::string album;
  std::string genre;
  int category = 0;  // source group of the pressed category button; 0 = none
};

// Packs the filled fields from position 0 in the fixed order (free text,
// format, file name, folder, size, contact name, company, subject, sender,
// recipient, importance, title, artist, album, genre), then the category
// unless a field of the same source group was given. The folder is lower-cased
// and gets its trailing "/". Returns the count.
int PackSearchCriterias(const TSearchFields& fields, TSearchCriterias* criterias);

// The atom the parser turns back into the term of `kind` and `value`:
// '"', the kind in decimal, 0x01, the value with '"' as 0x02, '"'.
[[nodiscard]] std::string CriterionAtom(int kind, std::string_view value);

// Separators of word-indexed criterion values.
[[nodiscard]] bool IsCriterionValueSeparator(char ch);

// ---- Size classes -------------------------------------------------------

inline constexpr int kSizeClassAny = 0;
inline constexpr int kSizeClassCount = 7;  // 0 "Any" and the stored classes 1-6
// Upper bounds (KB, inclusive) of classes 1-5; above the last is class 6.
inline constexpr std::array<int64_t, 5> kSizeClassLimitsKb = {10, 50, 100, 500, 1000};
inline constexpr std::array<std::string_view, kSizeClassCount> kSizeClassNames = {
    "Any",
    "Less than 10 KB",
    "Between 10 and 50 KB",
    "Between 50 and 100 KB",
    "Between 100 and 500 KB",
    "Between 500 KB and 1 MB",
    "More than 1 MB",
};

// The class (1-6) of an item of `size_kb` whole kilobytes.
[[nodiscard]] constexpr int SizeClassOf(int64_t size_kb) {
  for (size_t i = 0; i < kSizeClassLimitsKb.size(); ++i)
    if (size_kb <= kSizeClassLimitsKb[i]) return static_cast<int>(i) + 1;
  return static_cast<int>(kSizeClassLimitsKb.size()) + 1;
}

// ---- Date presets ---------------------------------------------------------

enum DatePreset : int {
  kDateAny = 1,
  kDateToday = 2,
  kDateYesterday = 3,
  kDateThisWeek = 4,
  kDateThisMonth = 5,
  kDateThisYear = 6,
  kDateIs = 7,
  kDateAfter = 8,
  kDateBefore = 9,
  kDateBetween = 10,
};
inline constexpr std::array<std::string_view, 10> kDatePresetNames = {
    "Any",       "Today", "Yesterday", "This week", "This month",
    "This year", "Is",    "After",     "Before",    "Between",
};
// The end of a day: a date plus this is its last moment.
inline constexpr double kDayEnd = 0.9999999999;
// A date whose whole-day part is this stands for "no date".
inline constexpr double kNoDate = -1;

// The date filter of a preset (numbered from 1 as in kDatePresetNames). `start`
// is the first date of "Between", `date` the single date of "Is", "After",
// "Before" and the end of "Between"; `now` the current local date-time.
[[nodiscard]] TDateFilter DatePresetRange(int preset, double start, double date, double now);
// The same at the current local time.
[[nodiscard]] TDateFilter DatePresetRange(int preset, double start, double date);

// Whether a document passes the filter. `doc_date` is the document's date, none
// when the document table does not know it; `earliest` and `latest` are the
// dates of the oldest and newest documents of the index (earliest -1: none yet).
[[nodiscard]] bool DateFilterPasses(const TDateFilter& filter, std::optional<double> doc_date,
                                    double earliest, double latest);

// Calendar helpers on the date-time form: the day number of a date, and the
// date of a day number.
[[nodiscard]] double EncodeDate(int year, int month, int day);
void DecodeDate(double date_time, int* year, int* month, int* day);
// 0 for Monday to 6 for Sunday.
[[nodiscard]] int WeekdayFromMonday(double date_time);

}  // namespace search
