#pragma once
// The English stemmer: Porter's algorithm as in its author's reference
// implementation ("bli" -> "ble" and "logi" -> "log" in step 2), except that
// words of one or two letters are left alone, a suffix never matches a whole
// word, y is a vowel after any letter other than a, e, i, o, u, and the step
// after removing -ed/-ing is skipped when fewer than three letters remain.
// Term codes of an existing index depend on every one of these details.

#include <cstddef>
#include <string>
#include <string_view>

namespace language {

// `word` is lower-cased by the ASCII mapping; other bytes count as consonants.
[[nodiscard]] std::string EnglishStem(std::string_view word);

// Stems data[0, length) in place and returns the stem's length. A stem is never
// longer than its word, so no room beyond `length` is needed.
[[nodiscard]] size_t EnglishStemInPlace(char* data, size_t length);

namespace internal {

// The points where this stemmer departs from the algorithm as first published.
// Only the default (all true) is used for term codes; the published form is
// kept so the reference vocabulary can show that every disagreement with it
// comes from one of these points.
struct StemVariant {
  bool bli_rule = true;          // step 2 "bli" -> "ble" (published: "abli" -> "able")
  bool logi_rule = true;         // step 2 "logi" -> "log" (published: none)
  bool short_words_kept = true;  // words of one or two letters stay as they are
  bool suffix_shorter = true;    // a suffix never matches the whole word
  bool y_previous_only = true;   // y's vowel test looks only at the previous letter
  bool short_1b_skipped = true;  // no ending repair when fewer than 3 letters remain
};

inline constexpr StemVariant kPublishedPorter{false, false, false, false, false, false};

[[nodiscard]] size_t EnglishStemVariantInPlace(char* data, size_t length,
                                               const StemVariant& variant);

}  // namespace internal
}  // namespace language
