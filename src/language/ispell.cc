/*
 * Turns words into the term codes of the index and loads the stop words this depends on. Load()
 * reads the language list, gathers the codes of the stop-word files in one vector and builds a
 * single open-addressed hash table from them. WordTerm() then picks a language by the last letter,
 * folds case, tests for a stop word, stems, and checksums the result. Load() replaces the state
 * that the const lookups read, so it has to finish before they start. Two helpers stand beside
 * this: an ending test that mirrors the Russian stripper, and the copying of default language
 * files.
 */
#include "language/ispell.h"

#include <algorithm>
#include <exception>

#include "language/case_fold.h"
#include "language/criteria_kinds.h"
#include "language/english_stem.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace language {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Lines as a text editor shows them: CR LF, LF and CR all end a line, and a
// final line break does not start another line.
template <typename OnLine>
void ForEachLine(std::string_view text, OnLine&& on_line) {
  // Blank lines reach the callback as empty views, and "a\n" yields just "a". The callback returns
  // false to stop early.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    if (!on_line(text.substr(start, end - start))) return;
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

// Control characters count as blanks too. The unsigned casts matter: where char is signed,
// Cyrillic bytes are negative and would be trimmed as well.
std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// Language files are Windows-1251; one saved as UTF-8 with a byte order mark
// is converted so that its words still count.
std::string DecodeLanguageFile(std::string data) {
  // Text shorter than the mark simply compares unequal and is returned as it is.
  if (data.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0)
    return platform::Utf8ToCp1251Lossy(std::string_view(data).substr(kUtf8Bom.size()));
  return data;
}

// The code becomes the end of a stop-word file name, so path separators and control characters are
// refused. An empty code passes.
bool IsUsableLanguageCode(std::string_view code) {
  for (char ch : code) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < ' ' || ch == '/' || ch == '\\') return false;
  }
  return code != "." && code != "..";
}

}  // namespace

// Expects lower case: a capital vowel falls through to false, so callers must fold the word first.
bool IsRussianVowel(char ch) {
  switch (static_cast<unsigned char>(ch)) {
    case 0xE0:  // а
    case 0xE5:  // е
    case 0xE8:  // и
    case 0xEE:  // о
    case 0xF3:  // у
    case 0xFB:  // ы
    case 0xFD:  // э
    case 0xFE:  // ю
    case 0xFF:  // я
    case 0xB3:  // і
    case 0xBA:  // є
    case 0xBF:  // ї
      return true;
    default:
      return false;
  }
}

size_t RussianStemLength(std::string_view word) {
  const size_t n = word.size();
  // Short words stay whole, which also keeps the n - 3 below from wrapping around. The shortest
  // stem is one letter, from a four-letter word in ого or ому.
  if (n <= 3) return n;
  const std::string_view last3 = word.substr(n - 3);
  // Must come before the vowel rule, which would cut "нового" to "новог" instead of "нов".
  if (last3 == "\xEE\xEC\xF3" || last3 == "\xEE\xE3\xEE") return n - 3;  // ому, ого
  const char last = word[n - 1];
  const char before = word[n - 2];
  // One ending is removed, not a series: "красная" loses two vowels and gives "красн", "книга"
  // loses one and gives "книг".
  if (IsRussianVowel(last)) return IsRussianVowel(before) ? n - 2 : n - 1;
  // "новый" becomes "нов", but "фильм" keeps its м because no vowel stands before it.
  if (last == '\xEC' || last == '\xE9') return IsRussianVowel(before) ? n - 2 : n;  // м, й
  return n;
}

std::string StripRussianEnding(std::string_view word) {
  return std::string(word.substr(0, RussianStemLength(word)));
}

// Folds and checksums in one pass, without building a lowered copy. The result equals TextCrc32 of
// the folded prefix, so words that agree in their first 32 bytes share a code.
int32_t TISPELL::StopCode(std::string_view word) {
  uint32_t crc = 0;
  const size_t n = std::min(word.size(), kStopWordPrefix);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char folded = kCp1251LowerTable[static_cast<unsigned char>(word[i])];
    crc = (crc >> 8) ^ internal::kCrcTable[(crc ^ folded) & 0xFF];
  }
  return static_cast<int32_t>(crc);
}

// Keeps log_. A zero stop_count_ makes the lookups return before they compute a slot, which would
// otherwise be a remainder by the size of an empty table.
void TISPELL::Reset() {
  folder_.clear();
  languages_.clear();
  stop_table_.clear();
  stop_count_ = 0;
  stop_minimum_ = 0;
  stop_maximum_ = 0;
}

void TISPELL::Load(std::string_view folder) {
  Reset();
  try {
    // Set before any reading, so folder() reports the requested folder even if no list is found
    // there.
    folder_ = platform::WithTrailingSlash(folder);
    std::string list;
    if (!platform::ReadFile(folder_ + std::string(kLanguageListFile), &list,
                            kMaxLanguageFileSize)) {
      foundation::LogWrite(log_,
                           "[ISPELL_LOAD] No language list in " + folder_ + "; no stop words");
      return;
    }
    list = DecodeLanguageFile(std::move(list));
    size_t line_number = 0;
    ForEachLine(list, [&](std::string_view line) {
      // The limit counts lines, not accepted codes: an ignored line uses up one of the five
      // places.
      if (++line_number > kMaxLanguages) return false;
      std::string code(line.substr(0, kLanguageCodeLength));
      Cp1251LowerInPlace(&code);
      if (IsUsableLanguageCode(code)) {
        languages_.push_back(TISPELLLang{std::move(code)});
      } else {
        foundation::LogWrite(log_, "[ISPELL_LOAD] Ignored language line " +
                                       std::to_string(line_number) + " of ispell.txt");
      }
      return true;
    });

    std::vector<int32_t> codes;
    codes.reserve(kStopListStep);
    for (const TISPELLLang& lang : languages_) {
      const std::string path = folder_ + std::string(kStopWordFilePrefix) + lang.code;
      // A false result means the shared code list is full, so the remaining languages could add
      // nothing.
      if (!ReadStopWords(path, &codes)) break;
    }
    // Built once from the codes of all languages together, because the lookup relies on a single
    // ascending insertion order.
    BuildStopTable(std::move(codes));
    foundation::LogWrite(log_, "[ISPELL_LOAD] Languages: " + std::to_string(languages_.size()) +
                                   ", stop words: " + std::to_string(stop_count_));
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, std::string("Exception TISPELL.Load ") + e.what());
    // Drops whatever was half loaded, so that lookups see a consistent state without stop words;
    // the folder name alone survives.
    const std::string kept_folder = folder_;
    Reset();
    folder_ = kept_folder;
  }
}

bool TISPELL::ReadStopWords(const std::string& path, std::vector<int32_t>* codes) const {
  std::string data;
  if (!platform::ReadFile(path, &data, kMaxLanguageFileSize)) {
    // A language without a stop-word file is normal and passes silently; a file that exists but
    // cannot be read is logged.
    if (platform::FileExists(path))
      foundation::LogWrite(log_, "[ISPELL_LOAD] Cannot read stop words filename=" + path);
    return true;  // a file that cannot be read contributes nothing
  }
  data = DecodeLanguageFile(std::move(data));
  bool room_left = true;
  std::string word;
  ForEachLine(data, [&](std::string_view line) {
    word.assign(TrimBlanks(line));
    Cp1251LowerInPlace(&word);
    const size_t tab = word.find('\t');
    if (tab != std::string::npos) word.resize(tab);  // the rest is a comment
    // Checked before adding, so exactly 999 entries fit and the next line triggers the message.
    // Repeated words count here, since duplicates are dropped later, in BuildStopTable().
    if (codes->size() >= kMaxStopCodes) {
      foundation::LogWrite(log_, "[ISPELL_LOAD] More than 999 stop words; the rest of " + path +
                                     " and later files are ignored");
      room_left = false;
      return false;
    }
    // Grows the list in steps of 50. The ceiling of 1000 lies above the 999 codes allowed, so the
    // last reserve always leaves room.
    if (codes->size() == codes->capacity())
      codes->reserve(std::min(codes->capacity() + kStopListStep, kStopListCapacity));
    codes->push_back(StopCode(word));
    return true;
  });
  return room_left;
}

// Needs a table that is not empty. With 30 slots, code 0 maps to 2147483648 mod 30 = 8 and code 1
// to slot 9.
size_t TISPELL::HomeSlot(int32_t code) const {
  // (code + 2^31) mod size: the code's bits as unsigned with the top bit flipped.
  return static_cast<size_t>((static_cast<uint32_t>(code) ^ 0x80000000u) % stop_table_.size());
}

void TISPELL::BuildStopTable(std::vector<int32_t> codes) {
  if (codes.empty()) return;
  // Ascending order serves three purposes: equal codes become neighbours, the ends give the range,
  // and StopCodePresent() can give up when the home slot holds a greater code.
  std::sort(codes.begin(), codes.end());
  stop_minimum_ = codes.front();
  stop_maximum_ = codes.back();
  // Three codes get 30 slots, duplicates included; 999 codes get 9990, just under the cap. At most
  // a tenth of the table is filled, which keeps probe runs short.
  stop_table_.assign(std::min(kSlotsPerStopCode * codes.size(), kMaxStopSlots), kEmptySlot);
  const size_t size = stop_table_.size();
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0 && codes[i] == codes[i - 1]) continue;
    const size_t home = HomeSlot(codes[i]);
    size_t slot = home;
    // Linear probing: a taken slot sends the code to the next one, wrapping from the last slot to
    // the first. The lookup must walk the same path.
    while (stop_table_[slot] != kEmptySlot) {
      slot = (slot + 1) % size;
      if (slot == home) return;  // full; cannot happen with ten slots per code
    }
    stop_table_[slot] = codes[i];
    ++stop_count_;
  }
}

bool TISPELL::StopCodePresent(int32_t code) const {
  // The range test rejects many ordinary words without touching the table, and the count test
  // protects HomeSlot() from an empty one.
  if (stop_count_ == 0 || code < stop_minimum_ || code > stop_maximum_) return false;
  const size_t size = stop_table_.size();
  const size_t home = HomeSlot(code);
  const int32_t at_home = stop_table_[home];
  if (at_home == kEmptySlot) return false;
  if (at_home == code) return true;
  // Codes went in ascending order: had this code been stored, a greater one
  // could not have taken its home slot.
  if (at_home > code) return false;
  for (size_t slot = (home + 1) % size; slot != home; slot = (slot + 1) % size) {
    const int32_t stored = stop_table_[slot];
    if (stored == code) return true;
    // Entries are not removed once placed, so an empty slot on the path proves that the code was
    // never stored.
    if (stored == kEmptySlot) return false;
  }
  return false;
}

// Compares codes, not text, so a word whose checksum equals that of a stop word counts as one too.
// Case does not matter, since StopCode() folds it.
bool TISPELL::IsStopWord(std::string_view word) const {
  if (stop_count_ == 0) return false;
  return StopCodePresent(StopCode(word));
}

void TISPELL::NormalizeLowered(std::string* text, uint8_t lang_mark, uint8_t* stop_flag) const {
  *stop_flag = 0;
  // Comes before stemming, so a stop word keeps its full form and its code is that of the whole
  // word.
  if (IsStopWord(*text)) {
    *stop_flag = 1;
    return;
  }
  if (lang_mark == kLangEnglish) {
    // If "do" is a stop word and "doing" is not, "doing" stems to "do" and is stored as "do" plus
    // 0x01, which gives it a code of its own.
    text->resize(EnglishStemInPlace(text->data(), text->size()));
    // A stem that equals a stop word must not share the stop word's code.
    if (IsStopWord(*text)) text->push_back('\x01');
  } else {
    // Every mark other than kLangEnglish leads here, so numbers pass through too; "1234" has no
    // ending to lose.
    text->resize(RussianStemLength(*text));
  }
}

void TISPELL::NormalizeWord(std::string_view word, bool already_lower, uint8_t lang_mark,
                            uint32_t* weight, uint8_t* stop_flag, std::string* normalized) const {
  *weight = 1;
  *stop_flag = 0;
  try {
    normalized->assign(word);
    // Folds with the Windows-1251 table whatever the language mark, whereas WordTerm() uses the
    // ASCII mapping for words ending in a Latin letter.
    if (!already_lower) Cp1251LowerInPlace(normalized);
    NormalizeLowered(normalized, lang_mark, stop_flag);
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, std::string("Exception TISPELL.NormalizeWord ") + e.what());
    normalized->clear();
  }
}

int32_t TISPELL::WordTerm(std::string_view word, int criterion_kind, uint8_t* lang_mark,
                          uint32_t* weight, uint8_t* stop_flag, std::string* normalized) const {
  *weight = 1;
  *stop_flag = 0;
  *lang_mark = (!word.empty() && IsAsciiLetter(word.back())) ? kLangEnglish : kLangOther;
  try {
    normalized->assign(word);
    // The mapping follows the last letter: in a word that ends in a Latin letter, Cyrillic
    // capitals stay as they are and affect the code.
    if (*lang_mark == kLangEnglish) {
      for (char& ch : *normalized) ch = AsciiLower(ch);
    } else {
      Cp1251LowerInPlace(normalized);
    }
    NormalizeLowered(normalized, *lang_mark, stop_flag);
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, std::string("Exception TISPELL.WordTerm ") + e.what());
    normalized->clear();
    // 0 is also the code of an empty text, which matches the cleared string.
    return 0;
  }
  // For kind 4 the word "report" gets the checksum of "subj1983:report". Kinds 0, -1 and numbers
  // outside the table give the plain checksum of the word.
  if (criterion_kind > 0 && IsCriterionKind(criterion_kind))
    return CriterionTerm(criterion_kind, *normalized);
  return static_cast<int32_t>(language::TextCrc32(*normalized));
}

WordTermResult TISPELL::WordTerm(std::string_view word, int criterion_kind) const {
  WordTermResult result;
  result.term = WordTerm(word, criterion_kind, &result.lang_mark, &result.weight, &result.stop_flag,
                         &result.normalized);
  return result;
}

bool TISPELL::RussianEndingFits(std::string_view /*term*/, uint8_t lang_mark, size_t consumed,
                                size_t match_start, size_t term_length, std::string_view text) {
  // Characters within the term's own length need no test, and English words are not judged here.
  if (lang_mark == kLangEnglish || consumed <= term_length) return true;
  const size_t beyond = consumed - term_length;
  const size_t at = match_start + consumed - 1;
  if (at >= text.size()) return false;
  const char ch = text[at];
  // Mirrors RussianStemLength(). After the term "нов", the text "нового" passes о as a vowel, then
  // г as a possible middle of ого, and finally the whole tail ого.
  switch (beyond) {
    case 1:
      return IsRussianVowel(ch);
    case 2:
      return IsRussianVowel(ch) || ch == '\xE3' || ch == '\xE9' || ch == '\xEC';  // г й м
    case 3: {
      // Keeps at - 2 from wrapping around when fewer than three characters precede the end of the
      // match.
      if (at < 2) return false;
      const std::string_view tail = text.substr(at - 2, 3);
      return tail == "\xEE\xE3\xEE" || tail == "\xEE\xEC\xF3";  // ого, ому
    }
    default:
      return false;
  }
}

bool EnsureLanguageFolder(std::string_view index_dir, foundation::TIndxLog* log) {
  try {
    const std::string target =
        platform::WithTrailingSlash(index_dir) + std::string(kLanguageFolderName);
    // The list file alone decides: if it exists, nothing is copied, even when stop-word files are
    // absent.
    if (platform::FileExists(target + std::string(kLanguageListFile))) return true;
    const std::string resources = platform::ResourceFolder();
    if (resources.empty()) {
      foundation::LogWrite(log, "[ISPELL_LOAD] No default language files to copy into " + target);
      return false;
    }
    const std::string source = resources + std::string(kLanguageFolderName);
    if (!platform::CopyMissingFiles(source, target)) {
      foundation::LogWrite(log,
                           "[ISPELL_LOAD] Cannot copy the default language files to " + target);
      return false;
    }
    // Looks again, because the copy can succeed from a source folder that has no list file itself.
    return platform::FileExists(target + std::string(kLanguageListFile));
  } catch (const std::exception& e) {
    foundation::LogWrite(log, std::string("Exception EnsureLanguageFolder ") + e.what());
    return false;
  }
}

}  // namespace language
