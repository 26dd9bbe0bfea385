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

struct TSkippedItem {
  std::string path;    // internal text
  std::string reason;  // readable
  int64_t last_tried_s = 0;  // Unix seconds; 0 when not known
  bool name_only = false;    // indexed by its name and details, without its text
};

// One line of `not_indexed`: reason, TAB, path, and (since the time is
// kept) TAB and the Unix time of the last try. False for a damaged line.
[[nodiscard]] bool ParseNotIndexedLine(std::string_view line, std::string* path,
                                       std::string* reason, int64_t* when_s);
void AppendNotIndexedLine(std::string* out, std::string_view path, std::string_view reason,
                          int64_t when_s);

// Both lists of the index folder `index_folder` (with its trailing "/"),
// by path; a path in both is listed once, with its latest try. Damaged lines
// are passed over and logged.
[[nodiscard]] std::vector<TSkippedItem> ReadSkippedItems(const std::string& index_folder,
                                                         foundation::TIndxLog* log);

}  // namespace collection
