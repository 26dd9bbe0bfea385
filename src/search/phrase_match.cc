#include "search/phrase_match.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/categories.h"
#include "language/term_cache.h"
#include "language/word_chars.h"
#include "search/result_docs.h"
#include "search/search_exec.h"

namespace search {
namespace {

// Looks for `terms` in the words of `text`; `term_of` makes a word's term.
template <typename TermOf>
bool HoldsPhrase(std::string_view text, std::span<const int32_t> terms, TermOf&& term_of) {
  const size_t n = terms.size();
  if (n == 0) return false;
  std::vector<int32_t> last(n);  // the terms of the last n words, as a ring
  size_t seen = 0;
  bool found = false;
  language::ForEachWord(text, [&](std::string_view word, size_t) {
    if (found) return;
    const int32_t term = term_of(word);
    if (term == 0) return;  // the indexer skips such a word too
    last[seen % n] = term;
    ++seen;
    if (seen < n) return;
    for (size_t k = 0; k < n; ++k) {
      if (last[(seen - n + k) % n] != terms[k]) return;
    }
    found = true;
  });
  return found;
}

// The parts of a record's name and description that were indexed as words:
// the fields are joined by the bytes 1 to 4.
std::vector<std::string_view> RecordFields(const engine::TDocRecord& r) {
  std::vector<std::string_view> out;
  auto split = [&](std::string_view s) {
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i == s.size() || (s[i] >= '\x01' && s[i] <= '\x04')) {
        if (i > start) out.push_back(s.substr(start, i - start));
        start = i + 1;
      }
    }
  };
  std::string_view name = r.name;
  // A mail's name starts with its mark and the digit of its format.
  if (r.kind == 2 && name.size() >= 2) name.remove_prefix(2);
  split(name);
  split(r.description);
  return out;
}

struct ChunkRange {
  uint32_t first;
  uint32_t last;  // UINT32_MAX: to the end
};

// The chunks where the phrase may stand, from the words' body positions.
std::vector<ChunkRange> CandidateChunks(const std::vector<std::vector<uint16_t>>& positions,
                                        uint16_t cap) {
  std::vector<ChunkRange> ranges;
  std::vector<uint16_t> reach;
  std::vector<uint16_t> next;
  for (const uint16_t start : positions[0]) {
    if (start == 0 || start > cap) continue;
    reach.assign(1, start);
    for (size_t k = 1; k < positions.size() && !reach.empty(); ++k) {
      next.clear();
      for (const uint16_t at : reach) {
        for (const uint16_t q : {at, static_cast<uint16_t>(at + 1)}) {
          if (q > cap) continue;
          if (std::binary_search(positions[k].begin(), positions[k].end(), q) &&
              std::find(next.begin(), next.end(), q) == next.end()) {
            next.push_back(q);
          }
        }
      }
      reach.swap(next);
    }
    if (reach.empty()) continue;
    const uint16_t end = *std::max_element(reach.begin(), reach.end());
    const uint32_t first = (start + kPositionsPerChunk - 1) / kPositionsPerChunk;
    // A capped position stands for every place from the cap on.
    const uint32_t last = end >= cap ? UINT32_MAX : (end + kPositionsPerChunk - 1) / kPositionsPerChunk;
    if (!ranges.empty() && first <= ranges.back().last + 1) {
      ranges.back().last = std::max(ranges.back().last, last);
    } else {
      ranges.push_back({first, last});
    }
  }
  return ranges;
}

}  // namespace

bool TextHoldsPhrase(std::string_view text, std::span<const int32_t> terms, int criterion_kind,
                     const language::TISPELL& ispell) {
  std::string normalized;
  return HoldsPhrase(text, terms, [&](std::string_view word) {
    uint8_t lang = 0;
    uint8_t stop = 0;
    uint32_t weight = 0;
    return ispell.WordTerm(word, criterion_kind, &lang, &weight, &stop, &normalized);
  });
}

std::unique_ptr<TFINDDOCS> FilterPhrase(TIndx_Search* c, const TQueryPhrase& phrase,
                                        const TFINDDOCS& candidates,
                                        const language::TISPELL& ispell) {
  auto out = std::make_unique<TFINDDOCS>();
  if (!out->InitSet(std::max<uint32_t>(1, candidates.count()), TFINDDOCS::kNoPool, true))
    return nullptr;
  const int kind = phrase.criterion_kind;
  std::vector<int32_t> terms;
  for (const TQueryWord* w : phrase.words) terms.push_back(w->term);

  language::TermCache cache(10);
  std::string scratch;
  auto body_term = [&](std::string_view word) { return cache.BodyTerm(ispell, word, &scratch); };
  auto fields_hold = [&](const engine::TDocRecord& r) {
    for (std::string_view field : RecordFields(r)) {
      if (kind == 0 ? HoldsPhrase(field, terms, body_term)
                    : TextHoldsPhrase(field, terms, kind, ispell)) {
        return true;
      }
    }
    return false;
  };

  std::vector<std::vector<uint16_t>> positions(terms.size());
  std::string text;
  std::string before;
  for (const TFindDocEntry& e : candidates.entries()) {
    TDocView view;
    if (!New_Search_READDOCHEADER(c, e.doc_id, &view)) continue;
    const engine::TDocRecord& r = view.record;
    bool holds = false;
    if (kind != 0) {
      holds = fields_hold(r);
    } else {
      bool every_word = true;
      bool every_in_fields = true;
      const uint16_t cap = foundation::GroupPositionCap(r.kind);
      for (size_t k = 0; k < phrase.words.size() && every_word; ++k) {
        const TFINDDOCS* postings = phrase.words[k]->postings.get();
        uint32_t at = 0;
        if (postings == nullptr || postings->Find(e.doc_id, &at) != FindResult::kFound) {
          every_word = false;
          break;
        }
        const auto values = postings->values(at);
        positions[k].assign(values.begin(), values.end());
        std::sort(positions[k].begin(), positions[k].end());
        every_in_fields = every_in_fields && !positions[k].empty() && positions[k].back() > cap;
      }
      if (!every_word) continue;
      for (const ChunkRange& range : CandidateChunks(positions, cap)) {
        const uint32_t last = range.last == UINT32_MAX ? UINT32_MAX : range.last + 1;
        if (!ReadDocumentChunks(c, r, range.first, last, &text)) continue;
        // The text starts at a chunk's start, which may cut a word in two:
        // its tail is no word of the text.
        if (range.first > 1 && !text.empty() && language::IsWordChar(text.front()) &&
            ReadDocumentChunks(c, r, range.first - 1, range.first - 1, &before) &&
            !before.empty() && language::IsWordChar(before.back())) {
          size_t tail = 0;
          while (tail < text.size() && language::IsWordChar(text[tail])) ++tail;
          text.erase(0, tail);
        }
        if (HoldsPhrase(text, terms, body_term)) {
          holds = true;
          break;
        }
      }
      if (!holds && every_in_fields) holds = fields_hold(r);
    }
    if (holds) (void)out->AppendEntry(e.doc_id, 1, true);
  }
  return out;
}

}  // namespace search
