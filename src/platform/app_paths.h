#pragma once
// Where the program keeps its data: the data home (settings, logs, marker
// files, the default index folder) and the per-user runtime folder.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Picks the data home: `cli_home` when non-empty, else $VARUDARA_HOME, else
// $XDG_DATA_HOME/varudara/, else ~/.local/share/varudara/. Creates it, copies
// missing read-only resources into it, and remembers it for DataHome().
// False when the folder cannot be created or its name cannot be represented.
[[nodiscard]] bool InitDataHome(std::string_view cli_home);
// The data home with a trailing "/" in the internal encoding. Before
// InitDataHome it is resolved from the environment without being created.
[[nodiscard]] const std::string& DataHome();

// The folder of read-only resources built with the program (the default ISPELL
// folder and the like): "data/" beside the executable's install tree, else the
// source tree's "data/".
[[nodiscard]] std::string ResourceFolder();
// Copies every file of `from` (recursively) that is missing in `to`, leaving
// out the top-level entries named in `skip`.
[[nodiscard]] bool CopyMissingFiles(std::string_view from, std::string_view to,
                                    const std::vector<std::string>& skip = {});

// $XDG_RUNTIME_DIR/varudara/ or /tmp/varudara-<uid>/, created with mode 0700.
// Empty when it cannot be created or is owned by somebody else.
[[nodiscard]] std::string RuntimeFolder();

// Full path of the running executable (internal encoding).
[[nodiscard]] std::string ExecutablePath();

// Prefixes a relative path with the current folder.
[[nodiscard]] std::string MakeAbsolutePath(std::string_view path);

// Appends "/" when missing; an empty text stays empty.
[[nodiscard]] std::string WithTrailingSlash(std::string_view path);

}  // namespace platform
