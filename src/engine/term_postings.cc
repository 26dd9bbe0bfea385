/*
 * Collects one term's postings from the dictionary levels of an index. ReadTermPostings goes
 * through the levels in order, finds the term's record in each, reads the block that record points
 * to and has DecodePostingBlock append the result to the shared output vector. A level that lacks
 * a file or the term is skipped, while a failed open, read or decode ends the whole call with
 * false. The output may then still hold postings from earlier levels or blocks.
 */
#include "engine/term_postings.h"

#include "engine/indx_stream.h"
#include "foundation/coding.h"
#include "platform/files.h"

namespace engine {

bool DecodePostingBlock(const uint8_t* block, int32_t length, bool with_positions,
                        std::vector<TermPosting>* out) {
  const char* p = reinterpret_cast<const char*>(block);
  int32_t at = 0;
  while (at < length) {
    if (length - at < 4) return false;
    TermPosting posting;
    posting.doc_id = static_cast<int32_t>(foundation::DecodeFixed32(p + at));
    at += 4;
    if (with_positions) {
      if (length - at < 4) return false;
      const auto count = static_cast<int32_t>(foundation::DecodeFixed32(p + at));
      at += 4;
      // Halving the bytes left, rather than doubling count, keeps the check free of overflow: with
      // 7 bytes left, at most 3 positions fit.
      if (count < 0 || count > (length - at) / 2) return false;
      for (int32_t i = 0; i < count; ++i) {
        posting.positions.push_back(foundation::DecodeFixed16(p + at));
        at += 2;
      }
    }
    out->push_back(std::move(posting));
  }
  return true;
}

bool ReadTermPostings(const TINDX_FILE_INFO& paths, int32_t term, std::vector<TermPosting>* out,
                      foundation::TIndxLog* log) {
  out->clear();
  for (const auto& [words, postings] : LevelsInReadingOrder(paths)) {
    if (!platform::FileExists(words) || !platform::FileExists(postings)) continue;
    TINDXSTREAM level(log);
    if (!level.Create(words, /*read_only=*/true, postings)) return false;
    bool found = false;
    const uint32_t k = FindWordInFile(level, term, 0, true, &found);
    if (k == 0) return false;
    if (!found) continue;
    WordRecord r;
    if (!level.ReadRecord(k, &r) || r.length < 0 || r.offset < 0) return false;
    std::vector<uint8_t> block(static_cast<size_t>(r.length));
    // A record of length 0 reads nothing and decodes to no postings, which counts as success.
    if (r.length > 0 &&
        !level.postings()->ReadExactAt(static_cast<uint64_t>(r.offset), block.data(),
                                       static_cast<uint32_t>(r.length))) {
      return false;
    }
    if (!DecodePostingBlock(block.data(), r.length, r.positions > 0, out)) return false;
  }
  return true;
}

}  // namespace engine
