#pragma once
// The items the index holds by name only or not at all, and why: the
// engine's files left out (`not_indexed`) and the documents whose text a
// converter failure cost (`retry.txt`), both in the index folder. Read
// without the engine, so that the command line can list them while an
// instance runs or none does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"

namespace collection {

// The reasons the walker and the readers give.
// Written by versions that could not keep every name; the walker indexes such
// names now, and their lines leave the list when it is read.
inline constexpr char kReasonUnkeptName[] =
    "name cannot be kept: it has characters the index cannot hold";
inline constexpr char kReasonArchiveNotRead[] =
    "archive of a type no reader opens: indexed by name";
inline constexpr char kReasonEncrypted[] = "encrypted: indexed by name";
inline constexpr char kReasonPathTooLong[] = "path longer than 255 bytes: not indexed";

struct TSkippedItem {
  std::string path;          // the system's bytes
  std::string reason;        // readable
  int64_t last_tried_s = 0;  // Unix seconds; 0 when not known
  bool name_only = false;    // indexed by its name and details, without its text
  bool due = false;          // the user asked for it to be read at the next update
};

// What a line of `not_indexed` says besides the reason and the path.
struct TNotIndexedMarks {
  bool name_only = false;  // the index holds the file by its name and details
  bool due = false;        // read again at the next update, changed or not
};

// One line of `not_indexed`: reason, TAB, path, and (since the time is
// kept) TAB and the Unix time of the last try, and (when any is set) TAB and
// the marks as letters: "n" name only, "d" due. Unknown letters are passed
// over. False for a damaged line.
[[nodiscard]] bool ParseNotIndexedLine(std::string_view line, std::string* path,
                                       std::string* reason, int64_t* when_s,
                                       TNotIndexedMarks* marks = nullptr);
void AppendNotIndexedLine(std::string* out, std::string_view path, std::string_view reason,
                          int64_t when_s, TNotIndexedMarks marks = {});

// Makes the listed items `paths` due for another reading in the lists of
// `index_folder` itself, for when no instance runs: the entries of
// `not_indexed` are marked due, those of `retry.txt` tried afresh. The index
// must not be open elsewhere (its lock held by the caller). Returns the paths
// that were listed; false with a log line when a list cannot be written.
[[nodiscard]] bool MarkSkippedDue(const std::string& index_folder,
                                  const std::vector<std::string>& paths, foundation::TIndxLog* log,
                                  std::vector<std::string>* listed);

// Both lists of the index folder `index_folder` (with its trailing "/"),
// by path; a path in both is listed once, with its latest try. Damaged lines
// are passed over and logged.
[[nodiscard]] std::vector<TSkippedItem> ReadSkippedItems(const std::string& index_folder,
                                                         foundation::TIndxLog* log);

}  // namespace collection
