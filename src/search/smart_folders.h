#pragma once
// Smart folders: named, saved searches (criteria and an optional date preset)
// kept in "sf.txt" beside the index folder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/criteria.h"

namespace search {

struct TSmartFolder {
  int32_t count = 0;
  TSearchCriterias criterias;
  TDateFilter date_filter;
  int32_t date_preset = 0;  // 1-10, 0 when none
  uint8_t loaded_flag = 0;  // both set when loaded from the file
  int32_t loaded_flag2 = 0;
  std::string name;
};

// Dates a preset needs: 1 none, 2 one (the end date), 3 two.
[[nodiscard]] int DatePresetClass(int preset);

// "dd/mm/yyyy" of the whole-day part of a date-time, and back (none when the
// text is not such a date).
[[nodiscard]] std::string FormatShortDate(double date);
[[nodiscard]] std::optional<double> ParseShortDate(std::string_view text);

// The date range a folder searches at `now`. A folder read from the file holds
// the preset's days (start, end) and gets its range here, so "Today" is today
// whenever the folder is opened.
[[nodiscard]] TDateFilter SmartFolderDateFilter(const TSmartFolder& folder, double now);

class TSmartFolders {
 public:
  // Loads `path` when it exists.
  explicit TSmartFolders(std::string path);
  TSmartFolders(const TSmartFolders&) = delete;
  TSmartFolders& operator=(const TSmartFolders&) = delete;

  void AddFolder(std::string_view name, const TSearchCriterias& criterias, int32_t count,
                 const TDateFilter& filter, int32_t date_preset, bool save, bool lock);
  // A copy of the folder at a 0-based position; none outside the list.
  [[nodiscard]] std::optional<TSmartFolder> GetFolder(int32_t index, bool lock) const;
  // Removes the folder at a 0-based position and, with `save`, writes the
  // file (an emptied list empties the file). False outside the list.
  bool RemoveFolder(int32_t index, bool save);
  // The position of the folder with this name (compared case-insensitively,
  // as the file's section names are), -1 when there is none.
  [[nodiscard]] int32_t IndexOf(std::string_view name) const;
  [[nodiscard]] size_t size() const;
  // Writes the whole list; false when the list is empty or writing failed.
  bool Save();

 private:
  void Load();

  std::string path_;
  mutable std::mutex lock_;
  std::vector<TSmartFolder> folders_;
};

}  // namespace search
