#pragma once
// What an engine settles in the index folder before it writes: the files stay
// private to their owner, the language files are there, and the index's terms
// were made with the stop words now in use.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/indx_log.h"
#include "language/ispell.h"

namespace engine {

// The stop words an index's terms were made with, kept in "<name>_is":
// "ISW1", int32 count of distinct stop-word codes, uint32 TextCrc32 of those
// codes in ascending order (4 bytes each, little-endian).
struct StopWordsStamp {
  int32_t count = 0;
  uint32_t checksum = 0;
  bool operator==(const StopWordsStamp&) const = default;
};

inline constexpr std::string_view kStopWordsSuffix = "_is";

[[nodiscard]] StopWordsStamp StopWordsStampOf(const language::TISPELL& ispell);
// False when the file is missing or not of the form above.
[[nodiscard]] bool ReadStopWordsStamp(const std::string& path, StopWordsStamp* stamp);
[[nodiscard]] bool WriteStopWordsStamp(const std::string& path, const StopWordsStamp& stamp);

// Why an index that holds documents must be built again with `current`, or
// empty when its terms fit: a stamp of other stop words, a damaged stamp, or
// none (the index was made before the stamp was kept, without stop words as a
// rule: the language files used to be written only on request).
[[nodiscard]] std::string StopWordsMismatch(const std::string& stamp_path,
                                            const StopWordsStamp& current);

// Takes access away from other users: the data home and its entries (not
// what lies in its sub-folders, unless it is the user's home folder itself,
// which is left alone) and the whole index folder. Each change is logged.
void MakeDataPrivate(const std::string& data_home, const std::string& index_dir,
                     foundation::TIndxLog* log);

}  // namespace engine
