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

namespace {
// Reserved positions (names and header fields) and capped ones all lie at or
// above the lowest cap of any kind.
constexpr uint16_t kLowestCap = 65528;
// Bytes read past the last place a phrase word may start, before the text is
// read further to that word's end.
constexpr uint32_t kWordSlack = 64;
// Bytes of a stretch read and cut at a time.
constexpr uint32_t kPieceChars = 1024;
}  // namespace

TPhraseCheck::TPhraseCheck(TIndx_Search* c, const TQueryPhrase& phrase,
                           const language::TISPELL& ispell)
    : c_(c),
      ispell_(ispell),
      kind_(phrase.criterion_kind),
      cache_(12),
      body_(std::make_unique<TBodyReader>(c)),
      view_(std::make_unique<TDocView>()) {
  for (const TQueryWord* w : phrase.words) terms_.push_back(w->term);
  sorted_.resize(terms_.size());
}

TPhraseCheck::~TPhraseCheck() = default;

bool TPhraseCheck::FieldsHold(const engine::TDocRecord& r) {
  for (std::string_view field : RecordFields(r)) {
    const bool holds = kind_ == 0 ? HoldsPhrase(field, terms_,
                                                [&](std::string_view word) {
                                                  return cache_.BodyTerm(ispell_, word, &scratch_);
                                                })
                                  : TextHoldsPhrase(field, terms_, kind_, ispell_);
    if (holds) return true;
  }
  return false;
}

void TPhraseCheck::FindStretches(uint16_t cap) {
  stretches_.clear();
  for (const uint16_t start : sorted_[0]) {
    if (start == 0 || start > cap) continue;
    reach_.assign(1, start);
    for (size_t k = 1; k < sorted_.size() && !reach_.empty(); ++k) {
      next_.clear();
      for (const uint16_t at : reach_) {
        for (const uint16_t q : {at, static_cast<uint16_t>(at + 1)}) {
          if (q > cap) continue;
          if (std::binary_search(sorted_[k].begin(), sorted_[k].end(), q) &&
              std::find(next_.begin(), next_.end(), q) == next_.end()) {
            next_.push_back(q);
          }
        }
      }
      reach_.swap(next_);
    }
    if (reach_.empty()) continue;
    const uint16_t end = *std::max_element(reach_.begin(), reach_.end());
    // A capped position stands for every place from the cap on.
    const Stretch stretch{start, end, end >= cap};
    if (!stretches_.empty() && stretch.first <= stretches_.back().last + 1) {
      stretches_.back().last = std::max(stretches_.back().last, stretch.last);
      stretches_.back().to_end = stretches_.back().to_end || stretch.to_end;
    } else {
      stretches_.push_back(stretch);
    }
  }
}

bool TPhraseCheck::StretchHolds(const Stretch& stretch) {
  // A word that starts at byte o (0-based) of the text has the position
  // (o + 1) / 100 + 1: block p holds the starts o = 100 (p - 1) - 1 to 100 p - 2.
  const uint32_t lo = stretch.first <= 1 ? 0 : kCharsPerPosition * (stretch.first - 1) - 1;
  const uint32_t length = body_->length();
  if (lo >= length) return false;
  // The words that start from lo to before `end` belong to the stretch.
  const uint32_t end =
      stretch.to_end ? length : std::min(length, kCharsPerPosition * stretch.last - 1);
  const size_t n = terms_.size();
  ring_.assign(n, 0);
  size_t seen = 0;
  // Common words make long stretches: they are read and cut a piece at a
  // time, so that a phrase found early ends the work there.
  for (uint32_t piece = lo; piece < end;) {
    const uint32_t piece_end = std::min(end, piece + kPieceChars);
    // One byte before the piece tells whether its first word began earlier.
    const uint32_t from = piece > 0 ? piece - 1 : 0;
    uint32_t to = piece_end + kWordSlack;
    std::string_view text;
    for (;;) {
      if (!body_->Read(from, to, &text)) return false;
      // The last word that starts in the piece must be read whole; a stored
      // text shorter than its record says ends the reading too.
      if (text.size() < std::min(to, length) - from || from + text.size() >= length ||
          !language::IsWordChar(text.back())) {
        break;
      }
      to += 4 * kWordSlack;
    }
    size_t i = piece - from;
    if (i == 1 && !text.empty() && language::IsWordChar(text[0])) {
      while (i < text.size() && language::IsWordChar(text[i])) ++i;  // began before the piece
    }
    for (;;) {
      while (i < text.size() && !language::IsWordChar(text[i])) ++i;
      if (i >= text.size() || from + i >= piece_end) break;
      const size_t start = i;
      while (i < text.size() && language::IsWordChar(text[i])) ++i;
      const int32_t term = cache_.BodyTerm(ispell_, text.substr(start, i - start), &scratch_);
      if (term == 0) continue;  // the indexer skips such a word too
      ring_[seen % n] = term;
      ++seen;
      if (seen < n) continue;
      bool match = true;
      for (size_t k = 0; k < n && match; ++k) match = ring_[(seen - n + k) % n] == terms_[k];
      if (match) return true;
    }
    piece = piece_end;
  }
  return false;
}

bool TPhraseCheck::Holds(int32_t doc_id, std::span<const std::span<const uint16_t>> positions) {
  TDocView& view = *view_;
  if (kind_ != 0) {
    if (!New_Search_READDOCHEADER(c_, doc_id, &view)) return false;
    return FieldsHold(view.record);
  }
  if (positions.size() < terms_.size()) return false;
  bool high = false;
  for (size_t k = 0; k < terms_.size(); ++k) {
    if (positions[k].empty()) return false;
    sorted_[k].assign(positions[k].begin(), positions[k].end());
    // Positions are stored as they were met, mostly in order already.
    if (!std::is_sorted(sorted_[k].begin(), sorted_[k].end()))
      std::sort(sorted_[k].begin(), sorted_[k].end());
    high = high || sorted_[k].back() >= kLowestCap;
  }
  bool have_record = false;
  uint16_t cap = foundation::GroupPositionCap(0);
  if (high) {
    // Only then does the cap of the document's kind matter.
    if (!New_Search_READDOCHEADER(c_, doc_id, &view)) return false;
    have_record = true;
    cap = foundation::GroupPositionCap(view.record.kind);
  }
  FindStretches(cap);
  bool every_in_fields = high;
  for (size_t k = 0; k < terms_.size() && every_in_fields; ++k)
    every_in_fields = sorted_[k].back() > cap;
  if (stretches_.empty() && !every_in_fields) return false;
  if (!have_record && !New_Search_READDOCHEADER(c_, doc_id, &view)) return false;
  if (!stretches_.empty() && body_->Open(view.record)) {
    ++texts_read_;
    for (const Stretch& stretch : stretches_) {
      if (StretchHolds(stretch)) return true;
    }
  }
  return every_in_fields && FieldsHold(view.record);
}

std::unique_ptr<TFINDDOCS> FilterPhrase(TIndx_Search* c, const TQueryPhrase& phrase,
                                        const TFINDDOCS& candidates,
                                        const language::TISPELL& ispell) {
  auto out = std::make_unique<TFINDDOCS>();
  if (!out->InitSet(std::max<uint32_t>(1, candidates.count()), TFINDDOCS::kNoPool, true))
    return nullptr;
  TPhraseCheck check(c, phrase, ispell);
  std::vector<std::span<const uint16_t>> positions(phrase.words.size());
  for (const TFindDocEntry& e : candidates.entries()) {
    bool every_word = true;
    if (phrase.criterion_kind == 0) {
      for (size_t k = 0; k < phrase.words.size(); ++k) {
        const TFINDDOCS* postings = phrase.words[k]->postings.get();
        uint32_t at = 0;
        if (postings == nullptr || postings->Find(e.doc_id, &at) != FindResult::kFound) {
          every_word = false;
          break;
        }
        positions[k] = postings->values(at);
      }
    }
    if (every_word && check.Holds(e.doc_id, positions)) (void)out->AppendEntry(e.doc_id, 1, true);
  }
  return out;
}

}  // namespace search
