#pragma once
// What the archives of the indexed folders held when they were last opened:
// for each archive its size, date and the extensions asked for, with the
// members listed then. An update meets an archive that has not changed (same
// size, same date, same extensions) and whose members the index holds
// unchanged: it yields the members from here and never unpacks the archive.
//
// The list lives in the index folder as "archive_members" (docs/formats.md).
// It is only a shortcut: a missing, damaged or stale list costs the archives
// an opening, nothing more.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/indx_conf.h"
#include "foundation/indx_log.h"

namespace collection {

struct ListedMember {
  std::string name;  // the bytes the archive holds, relative to it
  uint64_t size = 0;
};

class ArchiveMemberList {
 public:
  // Above these an archive is not remembered (it is opened at every update).
  static constexpr size_t kMaxMembers = 100000;
  static constexpr size_t kMaxArchives = 200000;

  // `file`: path of the list; empty keeps it in memory only.
  ArchiveMemberList(foundation::TIndxLog* log, std::string file);

  // Reads the file once; later calls do nothing.
  void Load();
  // Writes the list (new file, then rename) when it changed.
  void Save();

  // The members of `archive` when it was listed with this size, date and
  // extension key; false when it is not known so.
  [[nodiscard]] bool Find(std::string_view archive, uint64_t size, int64_t mtime_ns,
                          uint32_t exts_key, std::vector<ListedMember>* members);
  void Remember(std::string_view archive, uint64_t size, int64_t mtime_ns, uint32_t exts_key,
                std::vector<ListedMember> members);
  void Forget(std::string_view archive);

  // A walk of every indexed folder: archives it does not meet (they are gone)
  // are forgotten when it ends.
  void BeginFullWalk();
  void EndFullWalk();

  [[nodiscard]] size_t size() const;

 private:
  struct Entry {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint32_t exts_key = 0;
    std::vector<ListedMember> members;
    bool met = false;  // in the full walk under way
  };
  bool Parse(std::string_view data);

  foundation::TIndxLog* log_;
  std::string file_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  bool loaded_ = false;
  bool dirty_ = false;
};

// The key of the extensions an archive is listed for: archives listed for
// other extensions are opened again.
[[nodiscard]] uint32_t ExtensionsKey(const std::vector<foundation::TFileFilterExt>& exts);

}  // namespace collection
