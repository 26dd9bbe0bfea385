#pragma once
// Reading postings back out of the dictionary levels of an index folder, for
// checks and tools: which documents a term lists, with their positions.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/index_files.h"
#include "foundation/indx_log.h"

namespace engine {

struct TermPosting {
  int32_t doc_id = 0;
  std::vector<uint16_t> positions;  // empty for terms stored without positions
};

// Decodes one posting block; false when it is malformed.
[[nodiscard]] bool DecodePostingBlock(const uint8_t* block, int32_t length, bool with_positions,
                                      std::vector<TermPosting>* out);

// The postings of `term` in the join level, then the main level, of the index
// whose files `paths` names. Opens the files for reading only.
[[nodiscard]] bool ReadTermPostings(const TINDX_FILE_INFO& paths, int32_t term,
                                    std::vector<TermPosting>* out,
                                    foundation::TIndxLog* log = nullptr);

}  // namespace engine
