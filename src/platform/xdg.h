#pragma once
// Per-user folders and desktop settings of the freedesktop.org conventions,
// and the mount table. Every result is in the internal encoding; folders end
// with "/". Names that cannot be represented are left out.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME when set
// to an absolute path, else their defaults under the home folder.
[[nodiscard]] std::string XdgConfigHome();
[[nodiscard]] std::string XdgCacheHome();
[[nodiscard]] std::string XdgDataHome();
[[nodiscard]] std::string XdgStateHome();

// A folder of user-dirs.dirs ("XDG_TEMPLATES_DIR" and the like), with $HOME
// replaced. Empty when it is not set, or is set to the home folder itself
// (which disables it).
[[nodiscard]] std::string XdgUserDir(std::string_view name);
// Parses the text of a user-dirs.dirs file; `home` ends with "/".
[[nodiscard]] std::string ParseXdgUserDir(std::string_view text, std::string_view name,
                                          std::string_view home);

// The mount points of the running system (from /proc/self/mounts), each with
// a trailing "/".
[[nodiscard]] std::vector<std::string> MountRoots();
// Parses the text of a mounts table ("device mountpoint type options ...",
// spaces in names written as \040).
[[nodiscard]] std::vector<std::string> ParseMountRoots(std::string_view text);

struct MountEntry {
  std::string root;  // with a trailing "/"
  std::string type;  // "ext4", "fuseblk", "fuse.sshfs", ...
};
[[nodiscard]] std::vector<MountEntry> ParseMounts(std::string_view text);
[[nodiscard]] std::vector<MountEntry> Mounts();
// The type of the file system that holds `path` (internal, absolute): the
// entry with the longest mount point that contains it; a later mount on the
// same point hides an earlier one. Empty when none does.
[[nodiscard]] std::string MountTypeFor(std::string_view path,
                                       const std::vector<MountEntry>& mounts);

// The desktop entry that handles mailto: links ("thunderbird.desktop"), read
// from the mimeapps.list files; empty when none is named.
[[nodiscard]] std::string DefaultMailtoHandler();

[[nodiscard]] unsigned UserId();

}  // namespace platform
