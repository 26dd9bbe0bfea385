#pragma once
// Cuts UTF-8 text (which may hold invalid bytes) into words by Unicode rules.
//
// Word characters are the letters, marks and numbers of Unicode, except that a
// character Windows-1251 holds keeps its old role (ASCII letters and digits and
// the Cyrillic letters are word characters; `_ ' . µ №` and the other symbols
// separate), so text Windows-1251 can hold is cut exactly as before. Marks and
// format characters (ZWJ, soft hyphen, direction marks) belong to the
// character before them. Chinese, Japanese and Korean runs give one word per
// character and one per adjacent pair; Thai, Lao, Khmer and Myanmar runs are cut
// by ICU's dictionary break iterator; an emoji with its modifiers and ZWJ
// partners is one word. No word is longer than kMaxWordBytes: longer runs are
// cut into pieces. Invalid bytes separate words. Details: docs/unicode.md.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace language {

inline constexpr size_t kMaxWordBytes = 256;
// A run of Thai (and the like) handed to the dictionary at once.
inline constexpr size_t kMaxDictionaryRunBytes = 16 * 1024;

enum class WordKind : uint8_t {
  kPlain,       // letters and numbers
  kCjkSingle,   // one Chinese, Japanese or Korean character
  kCjkPair,     // two adjacent ones
  kDictionary,  // a word cut by the dictionary (Thai, Lao, Khmer, Myanmar)
  kEmoji,
};

enum class CutMode : uint8_t {
  kIndex,  // CJK runs give singles and pairs
  kQuery,  // a CJK run of one character gives the single, a longer one its pairs
};

struct CutWord {
  std::string_view text;  // bytes of the input, as written
  size_t offset = 0;      // of text in the input
  uint32_t position = 0;  // word counter; a CJK single and the pair it starts share one
  WordKind kind = WordKind::kPlain;
  // In query mode: this pair continues the run of the word before it, so the
  // two must be found next to each other (a phrase).
  bool continues_run = false;
};

// A non-owning callable reference, so the cutter itself is compiled once.
class WordSink {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, WordSink>)
      WordSink(F&& f)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* object, const CutWord& word) {
          (*static_cast<std::remove_reference_t<F>*>(object))(word);
        }) {}
  void operator()(const CutWord& word) const { call_(object_, word); }

 private:
  void* object_;
  void (*call_)(void*, const CutWord&);
};

// Calls `on_word` for each word in text order. Returns the position after the
// last word (the number of positions used). Never throws.
uint32_t CutWords(std::string_view text, CutMode mode, WordSink on_word);

}  // namespace language
