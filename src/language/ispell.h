#pragma once
// Morphology: turns words into term codes. The index stores term codes only, so
// indexing and searching must normalise every word exactly alike: language
// decision on the last letter, case folding, stop words, the English stemmer or
// the Russian ending stripper, criterion key prefixes, and TextCrc32.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"
#include "language/text_crc32.h"

namespace language {

// The language folder below the index folder.
inline constexpr std::string_view kLanguageFolderName = "ISPELL/";
inline constexpr std::string_view kLanguageListFile = "ispell.txt";
inline constexpr std::string_view kStopWordFilePrefix = "stopwords.";

inline constexpr uint8_t kLangEnglish = 1;  // the word ends in a Latin letter
inline constexpr uint8_t kLangOther = 2;

struct TISPELLLang {
  std::string code;  // at most 3 characters, lower case
};

// Everything WordTerm says about one word.
struct WordTermResult {
  int32_t term = 0;  // 0 only for an empty normalised text
  uint8_t lang_mark = kLangOther;
  uint32_t weight = 1;
  uint8_t stop_flag = 0;
  std::string normalized;  // the stop word itself, or the stem (maybe followed by 0x01)
};

// The Russian ending stripper on a lower-cased word: the length of what is kept
// (the stripper only ever removes characters from the end).
[[nodiscard]] size_t RussianStemLength(std::string_view word);
[[nodiscard]] std::string StripRussianEnding(std::string_view word);

// Vowels of the ending rules: а е и о у ы э ю я і є ї (not ё).
[[nodiscard]] bool IsRussianVowel(char ch);

class TISPELL {
 public:
  static constexpr size_t kMaxLanguages = 5;
  static constexpr size_t kLanguageCodeLength = 3;
  static constexpr size_t kMaxStopCodes = 999;
  static constexpr size_t kStopListStep = 50;
  static constexpr size_t kStopListCapacity = 1000;
  static constexpr size_t kSlotsPerStopCode = 10;
  static constexpr size_t kMaxStopSlots = 10000;
  static constexpr size_t kStopWordPrefix = 32;  // characters of a stop word that count
  static constexpr int32_t kEmptySlot = -1;
  // Larger language files are not read: they cannot be hand-made word lists.
  static constexpr uint64_t kMaxLanguageFileSize = 4 * 1024 * 1024;

  // `log` may be null; it must outlive the object.
  explicit TISPELL(foundation::TIndxLog* log = nullptr) : log_(log) {}
  TISPELL(const TISPELL&) = delete;
  TISPELL& operator=(const TISPELL&) = delete;

  // Reads the language list and the stop words from `folder` (internal path).
  // Missing or unreadable files leave fewer or no stop words; never fails.
  // Not to be called while other threads use the object.
  void Load(std::string_view folder);

  // The per-word operation. `criterion_kind` is 0 for body and query words, or
  // 1-18 for a word of a criterion's text (its key then prefixes the code).
  // `normalized` is overwritten; reusing one string keeps this allocation-free.
  [[nodiscard]] int32_t WordTerm(std::string_view word, int criterion_kind, uint8_t* lang_mark,
                                 uint32_t* weight, uint8_t* stop_flag,
                                 std::string* normalized) const;
  [[nodiscard]] WordTermResult WordTerm(std::string_view word, int criterion_kind = 0) const;

  // The language-specific core of WordTerm. With `already_lower` false the word
  // is first lower-cased by the Windows-1251 mapping.
  void NormalizeWord(std::string_view word, bool already_lower, uint8_t lang_mark, uint32_t* weight,
                     uint8_t* stop_flag, std::string* normalized) const;

  [[nodiscard]] bool IsStopWord(std::string_view word) const;

  // The highlighter's test for a text word that runs past a matched term:
  // could the characters beyond the term be an ending the stripper removes?
  // `consumed` counts the characters matched so far including the one being
  // examined, which is text[match_start + consumed - 1] (0-based).
  [[nodiscard]] static bool RussianEndingFits(std::string_view term, uint8_t lang_mark,
                                              size_t consumed, size_t match_start,
                                              size_t term_length, std::string_view text);

  [[nodiscard]] static uint32_t TextCrc32(std::string_view text) {
    return language::TextCrc32(text);
  }

  [[nodiscard]] const std::string& folder() const { return folder_; }
  [[nodiscard]] size_t language_count() const { return languages_.size(); }
  [[nodiscard]] const std::vector<TISPELLLang>& languages() const { return languages_; }
  [[nodiscard]] size_t stop_count() const { return stop_count_; }
  [[nodiscard]] size_t stop_table_size() const { return stop_table_.size(); }
  [[nodiscard]] const std::vector<int32_t>& stop_table() const { return stop_table_; }
  [[nodiscard]] int32_t stop_minimum() const { return stop_minimum_; }
  [[nodiscard]] int32_t stop_maximum() const { return stop_maximum_; }

  // The stop-word code of a line's text: Windows-1251 lower case, first 32 characters.
  [[nodiscard]] static int32_t StopCode(std::string_view word);

 private:
  void Reset();
  // Appends the codes of one stop-word file; false once the list is full.
  bool ReadStopWords(const std::string& path, std::vector<int32_t>* codes) const;
  void BuildStopTable(std::vector<int32_t> codes);
  [[nodiscard]] size_t HomeSlot(int32_t code) const;
  [[nodiscard]] bool StopCodePresent(int32_t code) const;
  // Stop test, stem and 0x01 mark on an already lower-cased text.
  void NormalizeLowered(std::string* text, uint8_t lang_mark, uint8_t* stop_flag) const;

  foundation::TIndxLog* log_;
  std::string folder_;
  std::vector<TISPELLLang> languages_;
  std::vector<int32_t> stop_table_;
  size_t stop_count_ = 0;
  int32_t stop_minimum_ = 0;
  int32_t stop_maximum_ = 0;
};

// Makes sure `index_dir` has a language folder: when index_dir + "ISPELL/" has
// no ispell.txt, the default files shipped with the program are copied there
// (files already present are kept). False when that cannot be done.
[[nodiscard]] bool EnsureLanguageFolder(std::string_view index_dir,
                                        foundation::TIndxLog* log = nullptr);

}  // namespace language
