#pragma once
// What must hold for any input to the word cutter and the normaliser; shared
// by the libFuzzer entry and the randomised test of the normal test run.

#include <string>
#include <string_view>

#include "language/unicode_fold.h"
#include "language/unicode_words.h"
#include "language/utf8.h"

namespace language {

// Empty when everything held, else what did not.
inline std::string CheckWordCut(std::string_view text) {
  std::string problem;
  for (CutMode mode : {CutMode::kIndex, CutMode::kQuery}) {
    size_t last_offset = 0;
    uint32_t last_position = 0;
    const uint32_t positions = CutWords(text, mode, [&](const CutWord& word) {
      if (!problem.empty()) return;
      if (word.text.empty())
        problem = "empty word";
      else if (word.text.size() > kMaxWordBytes)
        problem = "word longer than the limit";
      else if (word.offset + word.text.size() > text.size() ||
               text.substr(word.offset, word.text.size()) != word.text)
        problem = "word is not the text at its offset";
      else if (word.offset < last_offset)
        problem = "offsets go back";
      else if (word.position < last_position)
        problem = "positions go back";
      else if (!IsValidUtf8Text(word.text))
        problem = "word is not valid UTF-8";
      last_offset = word.offset;
      last_position = word.position;
      if (problem.empty()) {
        const std::string folded = NfkcCasefold(word.text);
        const std::string plain = AccentFold(folded);
        if (!IsValidUtf8Text(folded) || !IsValidUtf8Text(plain)) problem = "fold is not UTF-8";
        // NFKC expands a character at most 18 times; the folds add no more.
        else if (folded.size() > 18 * word.text.size() + 16)
          problem = "fold grew without bound";
      }
    });
    if (problem.empty() && last_position >= positions && positions != 0)
      problem = "returned position is not past the last word";
    if (!problem.empty()) return problem;
  }
  const std::string folded = NfkcCasefold(text);
  if (!IsValidUtf8Text(folded) || !IsValidUtf8Text(AccentFold(folded)))
    return "fold of the whole text is not UTF-8";
  return {};
}

}  // namespace language
