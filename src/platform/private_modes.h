#pragma once
// Keeping the program's own files to their owner. The index holds the text of
// the user's mail, history and documents: its folders are made 0700 and its
// files 0600, and folders left readable by an older version are tightened.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ModeChange {
  std::string sys_path;  // as the system spells it
  unsigned old_mode = 0;
  unsigned new_mode = 0;
};

struct PrivateModesResult {
  std::vector<ModeChange> changed;
  // Entries that kept access for others: owned by another user, or the
  // change failed (their system paths).
  std::vector<std::string> failed;
};

// Removes the group and other permission bits of the folder `path` (internal
// encoding) and of what lies below it, down to `depth` levels (0: the folder
// alone, 1: also its entries, -1: the whole tree). Only folders and regular
// files of this user are changed; symbolic links are neither changed nor
// followed, and a folder that cannot be listed is left as it is below.
[[nodiscard]] PrivateModesResult MakePrivate(std::string_view path, int depth);

}  // namespace platform
