#pragma once
// Small file and path helpers shared by every subsystem. Paths are the
// system's bytes ("/" separators); folders keep a trailing "/".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "foundation/indx_log.h"

namespace foundation {

// Loads at most this many bytes; a larger file is refused rather than read
// into memory whole.
inline constexpr uint64_t kMaxLoadSize = 1024ull * 1024 * 1024;

// Loads the whole file into `stream`. On failure logs
// "Exception MyLoadFromFile filename=<name>" and leaves `stream` as it was.
[[nodiscard]] bool MyLoadFromFile(TIndxLog* log, std::string_view file_name, std::string* stream,
                                  uint64_t max_size = kMaxLoadSize);

// Loads the file through MyLoadFromFile into `result`; false on any failure,
// logging "Exception ReadFileToString filename=<name>" when loading failed.
[[nodiscard]] bool ReadFileToString(TIndxLog* log, std::string_view file_name, std::string* result,
                                    uint64_t max_size = kMaxLoadSize);

// The lower-case extension of a file name with its leading dot (".txt"), or
// empty when the last path component has no dot.
[[nodiscard]] std::string ExtractFileExtLower(std::string_view file_name);

// Appends "/" when the text does not end with one. An empty text stays empty
// so that a missing folder never turns into the root.
[[nodiscard]] std::string IncludeTrailingSlash(std::string_view path);

// The folders of the list that the walk of no other listed folder reaches: a
// folder inside another one is walked as part of it, and walking it again
// would index its files twice. A folder stays listed when the outer walk
// would not enter it: a dot-folder lies on the way, or `skipped` says so of a
// folder on the way (the folder itself included). Repeats are listed once;
// the order is kept.
[[nodiscard]] std::vector<std::string> OuterFolders(
    const std::vector<std::string>& folders,
    const std::function<bool(std::string_view folder)>& skipped);

struct FileAttrs {
  bool is_folder = false;
  bool is_encrypted = false;  // the file systems here have no such attribute
};
[[nodiscard]] FileAttrs GetFileAttrs(std::string_view path);

// Collapses "//", "/./" and "dir/.." in an absolute path without touching
// the disk; ".." at the root stays at the root.
[[nodiscard]] std::string LexicallyNormalPath(std::string_view path);

// Expands short ("~1") path components to their long names. The file systems
// here have no short names, so the path comes back as it is.
[[nodiscard]] std::string ExpandLongPath(std::string_view path);

// One field of a line-per-entry text file (a path: any byte but NUL): the
// backslash, tab, line feed and carriage return are written "\\", "\t", "\n"
// and "\r", so that tabs part the fields and one line is one entry.
void AppendLineEscaped(std::string* out, std::string_view text);
// The reverse; false for an escape that AppendLineEscaped does not write.
[[nodiscard]] bool UnescapeLineField(std::string_view text, std::string* out);

}  // namespace foundation
