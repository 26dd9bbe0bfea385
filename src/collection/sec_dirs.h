#pragma once
// The rights table: which users may see the documents of which folders.
// Built from the user list; looked up by folder term while walking.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"

namespace collection {

// One user of the index: an id and the folders the user may see. A user
// without folders sees everything.
struct TIndxUser {
  int32_t id = 0;
  std::vector<std::string> dirs;  // paths; a missing trailing "/" is added
};

// The folder term of a folder: TextCrc32 of "gfiledir1983:" and the folder's
// lower-case path with its trailing "/".
[[nodiscard]] int32_t FolderTerm(std::string_view folder);

// Appends to `terms` the terms of the levels of `folder` beyond the first
// terms->size(), root first: for "/a/b/" the terms of "/", "/a/" and "/a/b/".
// Only the levels not yet in `terms` are computed, so moving one folder down
// costs one term. `folder` ends with "/".
void ExtendFolderTerms(std::string_view folder, std::vector<int32_t>* terms);

class TSecDirs {
 public:
  struct Entry {
    int32_t term = 0;
    bool ancestor = false;  // lies on the way to a folder that has a user list
    std::vector<int32_t> users;
  };

  explicit TSecDirs(foundation::TIndxLog* log = nullptr) : log_(log) {}

  void Build(const std::vector<TIndxUser>& users);
  void Clear();

  // The entry of a folder term, or null.
  [[nodiscard]] const Entry* Find(int32_t term) const;
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] size_t size() const { return entries_.size(); }
  // Users without a folder list: they see every document.
  [[nodiscard]] const std::vector<int32_t>& unrestricted() const { return unrestricted_; }

 private:
  // Adds the entry or updates an existing one; -1 when the table is full.
  int Add(int32_t term, bool ancestor, const int32_t* user);
  [[nodiscard]] int FindIndex(int32_t term) const;
  [[nodiscard]] size_t HomeSlot(int32_t term) const;

  foundation::TIndxLog* log_;
  std::vector<int32_t> unrestricted_;
  std::vector<Entry> entries_;
  size_t capacity_ = 0;         // N: the number of "/" over all folder lists
  std::vector<int32_t> slots_;  // 3 x N: -1 or an entry index
};

}  // namespace collection
