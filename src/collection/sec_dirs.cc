#include "collection/sec_dirs.h"

#include <algorithm>
#include <exception>

#include "foundation/file_helpers.h"
#include "foundation/name_case.h"
#include "language/case_fold.h"
#include "language/criteria_kinds.h"
#include "language/text_crc32.h"

namespace collection {
namespace {

constexpr int kFolderKind = 3;  // "gfiledir1983"

uint32_t UpdateLower(uint32_t crc, std::string_view text) {
  return language::TextCrc32Update(crc, foundation::NameFoldKey(text));
}

void AddUnique(std::vector<int32_t>* users, int32_t id) {
  if (std::find(users->begin(), users->end(), id) == users->end()) users->push_back(id);
}

}  // namespace

int32_t FolderTerm(std::string_view folder) {
  return static_cast<int32_t>(UpdateLower(language::kCriterionPrefixCrc[kFolderKind], folder));
}

void ExtendFolderTerms(std::string_view folder, std::vector<int32_t>* terms) {
  // Level k ends at the k-th "/"; the term of level k continues the checksum
  // of level k - 1 over the next path segment.
  size_t level = 0;
  size_t start = 0;
  uint32_t crc = language::kCriterionPrefixCrc[kFolderKind];
  for (size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] != '/') continue;
    ++level;
    if (level <= terms->size()) {
      if (level == terms->size()) {
        crc = static_cast<uint32_t>((*terms)[level - 1]);
        start = i + 1;
      }
      continue;
    }
    crc = UpdateLower(crc, folder.substr(start, i + 1 - start));
    start = i + 1;
    terms->push_back(static_cast<int32_t>(crc));
  }
}

void TSecDirs::Clear() {
  unrestricted_.clear();
  entries_.clear();
  slots_.clear();
  capacity_ = 0;
}

size_t TSecDirs::HomeSlot(int32_t term) const {
  const uint32_t shifted = static_cast<uint32_t>(term) ^ 0x80000000u;
  return static_cast<size_t>(shifted % slots_.size());
}

int TSecDirs::FindIndex(int32_t term) const {
  if (slots_.empty()) return -1;
  size_t slot = HomeSlot(term);
  for (size_t probes = 0; probes < slots_.size(); ++probes) {
    const int32_t index = slots_[slot];
    if (index < 0) return -1;
    if (entries_[static_cast<size_t>(index)].term == term) return index;
    slot = (slot + 1) % slots_.size();
  }
  return -1;
}

const TSecDirs::Entry* TSecDirs::Find(int32_t term) const {
  const int index = FindIndex(term);
  return index < 0 ? nullptr : &entries_[static_cast<size_t>(index)];
}

int TSecDirs::Add(int32_t term, bool ancestor, const int32_t* user) {
  int index = FindIndex(term);
  if (index < 0) {
    if (entries_.size() >= capacity_) return -1;
    size_t slot = HomeSlot(term);
    while (slots_[slot] >= 0) slot = (slot + 1) % slots_.size();
    index = static_cast<int>(entries_.size());
    slots_[slot] = index;
    entries_.push_back(Entry{term, ancestor, {}});
  } else if (ancestor) {
    entries_[static_cast<size_t>(index)].ancestor = true;
  }
  if (user != nullptr) AddUnique(&entries_[static_cast<size_t>(index)].users, *user);
  return index;
}

void TSecDirs::Build(const std::vector<TIndxUser>& users) {
  try {
    Clear();
    size_t slash_count = 0;
    for (const TIndxUser& user : users) {
      if (user.dirs.empty()) {
        AddUnique(&unrestricted_, user.id);
        continue;
      }
      for (const std::string& dir : user.dirs) {
        const std::string folder = foundation::IncludeTrailingSlash(dir);
        slash_count += static_cast<size_t>(std::count(folder.begin(), folder.end(), '/'));
      }
    }
    if (slash_count == 0) return;
    capacity_ = slash_count;
    entries_.reserve(capacity_);
    slots_.assign(3 * capacity_, -1);

    // The folders themselves with their users, and every ancestor up to "/"
    // marked as lying on the way to them.
    for (const TIndxUser& user : users) {
      for (const std::string& dir : user.dirs) {
        const std::string folder = foundation::NameLower(foundation::IncludeTrailingSlash(dir));
        if (folder.empty()) continue;
        (void)Add(FolderTerm(folder), false, &user.id);
        std::string_view ancestor(folder);
        for (;;) {
          ancestor.remove_suffix(1);
          const size_t slash = ancestor.find_last_of('/');
          if (slash == std::string_view::npos) break;
          ancestor = ancestor.substr(0, slash + 1);
          (void)Add(FolderTerm(ancestor), true, nullptr);
        }
      }
    }

    // A permitted folder below another permitted folder keeps the users of the
    // outer one: entering it replaces the inherited list.
    for (const TIndxUser& user : users) {
      for (const std::string& dir : user.dirs) {
        const std::string folder = foundation::NameLower(foundation::IncludeTrailingSlash(dir));
        if (folder.empty()) continue;
        const int own = FindIndex(FolderTerm(folder));
        if (own < 0) continue;
        std::vector<int32_t> merged = entries_[static_cast<size_t>(own)].users;
        std::string_view ancestor(folder);
        for (;;) {
          ancestor.remove_suffix(1);
          const size_t slash = ancestor.find_last_of('/');
          if (slash == std::string_view::npos) break;
          ancestor = ancestor.substr(0, slash + 1);
          if (const Entry* entry = Find(FolderTerm(ancestor)))
            for (int32_t id : entry->users) AddUnique(&merged, id);
        }
        if (merged.size() > entries_[static_cast<size_t>(own)].users.size())
          entries_[static_cast<size_t>(own)].users = std::move(merged);
      }
    }
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, std::string("Exception TSecDirs.Build ") + e.what());
    Clear();
  }
}

}  // namespace collection
