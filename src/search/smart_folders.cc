/*
 * Keeps a list of named searches in memory and mirrors it in an INI file, where one section lists
 * the folder names and each name has a section with its criteria and dates. The constructor loads
 * the file, and later additions and removals rewrite it as a whole when asked to save. The list is
 * guarded by lock_, which Save takes itself, so it must not be held when Save is called. A
 * folder's dates mean different things depending on whether it was loaded or added at run time,
 * and loaded_flag tells the two apart for saving and searching.
 */
#include "search/smart_folders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "language/criteria_kinds.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace search {

namespace {

// The keys of this section are the folder names, their values stay empty, and each key names the
// section that holds the folder itself.
constexpr char kFoldersSection[] = "folders";

std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "12a" stops before the end and is refused, as are an empty
  // text and a value too large for 64 bits.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Line breaks would split a line of the file; they become blanks.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return out;
}

}  // namespace

// Tells how many stored days a preset needs: class 1 none, class 2 one (d_2), class 3 both d_1 and
// d_2. Preset 0 also falls into class 1, so callers must rule it out themselves.
int DatePresetClass(int preset) {
  if (preset >= kDateIs && preset <= kDateBefore) return 2;
  if (preset == kDateBetween) return 3;
  return 1;
}

std::string FormatShortDate(double date) {
  int y = 0;
  int m = 0;
  int d = 0;
  DecodeDate(std::floor(date), &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
  return buf;
}

std::optional<double> ParseShortDate(std::string_view text) {
  int d = 0;
  int m = 0;
  int y = 0;
  char tail = 0;
  const std::string s(text);
  // The extra %c catches trailing text: "05/03/2020x" converts four fields instead of three and is
  // refused.
  if (std::sscanf(s.c_str(), "%d/%d/%d%c", &d, &m, &y, &tail) != 3) return std::nullopt;
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const double date = EncodeDate(y, m, d);
  int yy = 0;
  int mm = 0;
  int dd = 0;
  DecodeDate(date, &yy, &mm, &dd);
  if (yy != y || mm != m || dd != d) return std::nullopt;  // 31/02 and the like
  return date;
}

namespace {

// The file is UTF-8 (an older one is converted as it is read); inside, a
// folder criterion is the system's bytes and the rest Windows-1251 text.
bool IsFolderKind(int64_t kind) { return kind == 1 || kind == language::kFolderTreeKind; }

std::string ValueFromFile(int64_t kind, const std::string& value) {
  return IsFolderKind(kind) ? value : platform::Utf8ToCp1251Lossy(value, '?');
}

std::string ValueToFile(int64_t kind, const std::string& value) {
  return IsFolderKind(kind) ? value : platform::Cp1251ToUtf8(value);
}

}  // namespace

TSmartFolders::TSmartFolders(std::string path) : path_(std::move(path)) { Load(); }

size_t TSmartFolders::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return folders_.size();
}

void TSmartFolders::Load() {
  if (!platform::FileExists(path_)) return;
  platform::IniFile file;
  if (!file.Load(path_) || !file.HasSection(kFoldersSection)) return;
  std::vector<std::string> names;
  for (const std::string& name : file.KeyNames(kFoldersSection)) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // A bad date only leaves the folder without an active date filter; its criteria are still
  // loaded.
  for (const std::string& name : names) {
    TSearchCriterias criterias{};
    int32_t count = 0;
    int32_t preset = 0;
    double from = -1.0;
    double to = -1.0;
    bool have_from = false;
    bool have_to = false;
    bool error = false;
    std::vector<std::string> seen;
    for (const std::string& key : file.KeyNames(name)) {
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      const std::string value = file.GetString(name, key);
      if (const auto kind = ParseInteger(key)) {
        // Every kind is kept as saved: -1 is free query text, and a kind this
        // version does not know is left out of the query (and logged) when the
        // folder is searched, but never lost from the file.
        if (*kind < INT32_MIN || *kind > INT32_MAX) continue;
        // A criterion of kind 8 must have an integer value, otherwise its line is dropped.
        if (*kind == 8 && !ParseInteger(value)) continue;
        // The criteria array holds nineteen entries; further lines are ignored.
        if (count >= static_cast<int32_t>(kMaxCriterias)) continue;
        criterias[static_cast<size_t>(count)] =
            TSearchCriteria{ValueFromFile(*kind, value), static_cast<int32_t>(*kind)};
        ++count;
      } else if (platform::EqualsIgnoreAsciiCase(key, "d")) {
        const auto p = ParseInteger(value);
        if (!p || *p > 10 || *p < 0) {
          error = true;
        } else {
          preset = static_cast<int32_t>(*p);
        }
      } else if (platform::EqualsIgnoreAsciiCase(key, "d_1") && !error) {
        const auto date = ParseShortDate(value);
        if (!date) {
          error = true;
        } else {
          from = *date;
          have_from = true;
        }
      } else if (platform::EqualsIgnoreAsciiCase(key, "d_2") && !error) {
        const auto date = ParseShortDate(value);
        if (!date) {
          error = true;
        } else {
          to = *date;
          have_to = true;
        }
      }
    }
    TDateFilter filter{from, to, 0};
    if (!error && preset != 0) {
      // The filter becomes active only if the days its class needs were read: class 3 with d_2 but
      // no d_1 stays inactive.
      const int cls = DatePresetClass(preset);
      if (cls == 1 || (cls == 2 && have_to) || (cls == 3 && have_from && have_to))
        filter.active = 1;
    }
    // Saving here would rewrite the file while its folders are still being read. The lock is not
    // needed during construction, when no other thread can have the object yet.
    AddFolder(platform::Utf8ToCp1251Lossy(name, '?'), criterias, count, filter, preset, false,
              false);
    // Marks the dates as the chosen days from the file, not a finished range; Save and
    // SmartFolderDateFilter depend on it.
    folders_.back().loaded_flag = 1;
    folders_.back().loaded_flag2 = 1;
  }
}

// Pass lock as false only if the list is already protected. With save set, the caller must not
// hold lock_ at all, since Save locks it again and the mutex is not recursive.
void TSmartFolders::AddFolder(std::string_view name, const TSearchCriterias& criterias,
                              int32_t count, const TDateFilter& filter, int32_t date_preset,
                              bool save, bool lock) {
  TSmartFolder folder;
  folder.name = std::string(name);
  folder.criterias = criterias;
  folder.count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(kMaxCriterias));
  folder.date_filter = filter;
  folder.date_preset = date_preset;
  {
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    if (lock) guard.lock();
    folders_.push_back(std::move(folder));
  }
  if (save) (void)Save();
}

// Returns a copy, so the result stays valid when the list changes afterwards; an index out of
// range gives nullopt.
std::optional<TSmartFolder> TSmartFolders::GetFolder(int32_t index, bool lock) const {
  std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
  if (lock) guard.lock();
  if (index < 0 || static_cast<size_t>(index) >= folders_.size()) return std::nullopt;
  return folders_[static_cast<size_t>(index)];
}

// The inner block releases lock_ before Save takes it again. The result is false for a bad index
// or a failed write, and in the second case the folder is already gone from memory.
bool TSmartFolders::RemoveFolder(int32_t index, bool save) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || static_cast<size_t>(index) >= folders_.size()) return false;
    folders_.erase(folders_.begin() + index);
    if (folders_.empty()) {
      // Saving skips an empty list: the last folder goes with an empty file.
      if (save && platform::FileExists(path_)) {
        platform::IniFile empty;
        return empty.Save(path_);
      }
      return true;
    }
  }
  return !save || Save();
}

// The first match wins, ignoring case for ASCII letters only. The index holds only until the list
// next changes, because the lock is released on return.
int32_t TSmartFolders::IndexOf(std::string_view name) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (platform::EqualsIgnoreAsciiCase(folders_[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Holds the lock through the write, so the list cannot change halfway and two saves cannot
// overlap. An empty list returns false and leaves the file untouched.
bool TSmartFolders::Save() {
  std::lock_guard<std::mutex> guard(lock_);
  if (folders_.empty()) return false;
  platform::IniFile file;
  for (const TSmartFolder& f : folders_) {
    const std::string name = platform::Cp1251ToUtf8(OneLine(f.name));
    file.Append(kFoldersSection, name, "");
    file.Set(name, "c_n", std::to_string(f.count));
    for (int32_t i = 0; i < f.count; ++i) {
      const TSearchCriteria& c = f.criterias[static_cast<size_t>(i)];
      file.Set(name, std::to_string(c.kind), ValueToFile(c.kind, OneLine(c.value)));
    }
    // Without an active filter no date keys are written, and the folder loads again with preset 0.
    if (f.date_filter.active) {
      file.Set(name, "d", std::to_string(f.date_preset));
      const int cls = DatePresetClass(f.date_preset);
      if (cls == 3) file.Set(name, "d_1", FormatShortDate(f.date_filter.from));
      if (cls == 2 || cls == 3) {
        // "After" keeps its chosen day in the start of the range, the others in the end.
        const bool after = f.loaded_flag == 0 && f.date_preset == kDateAfter;
        const double day = std::floor(after ? f.date_filter.from : f.date_filter.to);
        file.Set(name, "d_2", FormatShortDate(day));
      }
    }
  }
  // Written to a new file and renamed over the old one, so a crash never
  // leaves half a file.
  return file.Save(path_);
}

// A folder added at run time already carries its finished range, returned unchanged. For a loaded
// one the range is worked out from the preset, the stored days and `now` at each call, so it is
// not kept in the folder.
TDateFilter SmartFolderDateFilter(const TSmartFolder& folder, double now) {
  if (!folder.date_filter.active || folder.date_preset == 0) return TDateFilter{};
  if (folder.loaded_flag == 0) return folder.date_filter;
  return DatePresetRange(folder.date_preset, folder.date_filter.from, folder.date_filter.to, now);
}

}  // namespace search
