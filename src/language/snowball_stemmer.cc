/*
 * Picks a Snowball stemmer for a word by the script and letters of that word, and runs it. A
 * constant table gives the names, codes, scripts and letters of the languages; the constructor
 * resolves the caller's names against it and opens one libstemmer object per distinct language.
 * Stem and LanguageOf both go through Choose, so they agree on the language of a word. The list is
 * fixed after construction; what later calls change is the state inside a stemmer, guarded by the
 * mutex beside it.
 */
#include "language/snowball_stemmer.h"

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "language/utf8.h"

namespace language {
namespace {

struct LanguageInfo {
  std::string_view name;
  std::array<std::string_view, 3> codes;  // ISO 639-1 and -2 codes
  UScriptCode script;
  UScriptCode second_script;  // USCRIPT_INVALID_CODE when written in one script
  std::string_view letters;   // lower-case letters beyond ASCII (Latin script); empty: any
};

constexpr UScriptCode kNone = USCRIPT_INVALID_CODE;

// The names are passed to libstemmer as they stand, so they must be its algorithm names. Entries
// and the views from LanguageOf point into this table, which lives as long as the program.
constexpr std::array<LanguageInfo, 28> kLanguages = {{
    {"english", {"en", "eng", ""}, USCRIPT_LATIN, kNone, ""},
    {"russian", {"ru", "rus", ""}, USCRIPT_CYRILLIC, kNone, ""},
    {"german", {"de", "deu", "ger"}, USCRIPT_LATIN, kNone, "äöü"},
    {"french", {"fr", "fra", "fre"}, USCRIPT_LATIN, kNone, "àâæçéèêëîïôœùûüÿ"},
    {"spanish", {"es", "spa", ""}, USCRIPT_LATIN, kNone, "áéíñóúü"},
    {"portuguese", {"pt", "por", ""}, USCRIPT_LATIN, kNone, "áâãàçéêíóôõú"},
    {"italian", {"it", "ita", ""}, USCRIPT_LATIN, kNone, "àèéìíîòóùú"},
    {"dutch", {"nl", "nld", "dut"}, USCRIPT_LATIN, kNone, "áéíóúàèëïöüĳ"},
    {"danish", {"da", "dan", ""}, USCRIPT_LATIN, kNone, "æøåé"},
    {"norwegian", {"no", "nor", "nb"}, USCRIPT_LATIN, kNone, "æøåéèêóòô"},
    {"swedish", {"sv", "swe", ""}, USCRIPT_LATIN, kNone, "åäöé"},
    {"finnish", {"fi", "fin", ""}, USCRIPT_LATIN, kNone, "åäöšž"},
    {"hungarian", {"hu", "hun", ""}, USCRIPT_LATIN, kNone, "áéíóöőúüű"},
    {"romanian", {"ro", "ron", "rum"}, USCRIPT_LATIN, kNone, "ăâîșțşţ"},
    {"turkish", {"tr", "tur", ""}, USCRIPT_LATIN, kNone, "çğıöşüâîû"},
    {"catalan", {"ca", "cat", ""}, USCRIPT_LATIN, kNone, "àçéèíïóòúü"},
    {"basque", {"eu", "eus", "baq"}, USCRIPT_LATIN, kNone, "ñ"},
    {"irish", {"ga", "gle", ""}, USCRIPT_LATIN, kNone, "áéíóú"},
    {"indonesian", {"id", "ind", ""}, USCRIPT_LATIN, kNone, ""},
    {"lithuanian", {"lt", "lit", ""}, USCRIPT_LATIN, kNone, "ąčęėįšųūž"},
    {"serbian", {"sr", "srp", ""}, USCRIPT_CYRILLIC, USCRIPT_LATIN, "čćđšž"},
    {"greek", {"el", "ell", "gre"}, USCRIPT_GREEK, kNone, ""},
    {"arabic", {"ar", "ara", ""}, USCRIPT_ARABIC, kNone, ""},
    {"armenian", {"hy", "hye", "arm"}, USCRIPT_ARMENIAN, kNone, ""},
    {"hindi", {"hi", "hin", ""}, USCRIPT_DEVANAGARI, kNone, ""},
    {"nepali", {"ne", "nep", ""}, USCRIPT_DEVANAGARI, kNone, ""},
    {"tamil", {"ta", "tam", ""}, USCRIPT_TAMIL, kNone, ""},
    {"yiddish", {"yi", "yid", ""}, USCRIPT_HEBREW, kNone, ""},
}};

// Only ASCII capitals are lowered, which is enough for names and codes: "DE", "Deu" and "German"
// all give the german entry. The result is null for an unknown name.
const LanguageInfo* FindLanguage(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (const LanguageInfo& info : kLanguages) {
    if (info.name == lower) return &info;
    // Languages with fewer than three codes are padded with "", skipped here so that an empty name
    // finds no language.
    for (std::string_view code : info.codes)
      if (!code.empty() && code == lower) return &info;
  }
  return nullptr;
}

// Compares whole characters, not bytes, so a byte shared by two letters cannot match. An empty
// list contains nothing.
bool Contains(std::string_view letters, char32_t cp) {
  for (size_t i = 0; i < letters.size();) {
    const Utf8Char ch = DecodeUtf8(letters, i);
    if (ch.cp == cp) return true;
    i += ch.length;
  }
  return false;
}

// The script of the word's first letter that belongs to one script.
UScriptCode ScriptOf(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    const Utf8Char ch = DecodeUtf8(word, i);
    i += ch.length;
    // Digits, marks and invalid bytes are passed over: "3д" is Cyrillic.
    if (!ch.valid || !u_isalpha(static_cast<UChar32>(ch.cp))) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(ch.cp), &status);
    // Some letters are shared between scripts, such as the long vowel mark ー, and say nothing
    // about the language, so the search moves on.
    if (U_SUCCESS(status) && script != USCRIPT_COMMON && script != USCRIPT_INHERITED) return script;
  }
  return USCRIPT_INVALID_CODE;
}

}  // namespace

// Owns one libstemmer object. The mutex makes an entry impossible to move, hence the unique_ptr in
// the vector.
struct SnowballStemmers::Entry {
  const LanguageInfo* info = nullptr;
  sb_stemmer* stemmer = nullptr;
  std::mutex mutex;  // a Snowball stemmer keeps its state in the object
  ~Entry() {
    if (stemmer != nullptr) sb_stemmer_delete(stemmer);
  }
};

SnowballStemmers::SnowballStemmers(const std::vector<std::string>& languages,
                                   foundation::TIndxLog* log) {
  for (const std::string& name : languages) {
    const LanguageInfo* info = FindLanguage(name);
    if (info == nullptr) {
      foundation::LogWrite(log, "[STEM] No stemmer for the language '" + Utf8Display(name) +
                                    "'; its words are not stemmed");
      continue;
    }
    // Compared by Snowball name, so "de" after "german" adds nothing.
    if (std::find(names_.begin(), names_.end(), info->name) != names_.end()) continue;
    auto entry = std::make_unique<Entry>();
    entry->info = info;
    // The view is copied because libstemmer wants a terminated C string. "UTF_8" sets the encoding
    // of both the words and the stems.
    entry->stemmer = sb_stemmer_new(std::string(info->name).c_str(), "UTF_8");
    if (entry->stemmer == nullptr) {
      foundation::LogWrite(log, "[STEM] Cannot start the stemmer for " + std::string(info->name));
      continue;
    }
    // Both vectors grow together, and only after success, so names_[k] always belongs to
    // entries_[k].
    names_.emplace_back(info->name);
    entries_.push_back(std::move(entry));
  }
}

// Defined here, where Entry is complete, as the unique_ptr members need in order to delete it.
SnowballStemmers::~SnowballStemmers() = default;

// Returns an index into entries_, or entries_.size() when no listed language uses the word's
// script. With english and french listed, "été" passes over english, whose letter list is empty,
// and gets french.
size_t SnowballStemmers::Choose(std::string_view folded_word) const {
  const UScriptCode script = ScriptOf(folded_word);
  if (script == USCRIPT_INVALID_CODE) return entries_.size();
  size_t first = entries_.size();
  for (size_t k = 0; k < entries_.size(); ++k) {
    const LanguageInfo& info = *entries_[k]->info;
    if (info.script != script && info.second_script != script) continue;
    if (first == entries_.size()) first = k;
    // Letter lists cover Latin letters only, so in other scripts the order of the list decides:
    // with hindi before nepali, each Devanagari word goes to hindi.
    if (script != USCRIPT_LATIN) return k;
    bool fits = true;
    for (size_t i = 0; i < folded_word.size() && fits;) {
      const Utf8Char ch = DecodeUtf8(folded_word, i);
      i += ch.length;
      // ASCII letters, digits and signs never count against a language.
      if (ch.cp >= 0x80 && u_isalpha(static_cast<UChar32>(ch.cp)))
        fits = Contains(info.letters, ch.cp);
    }
    if (fits) return k;
  }
  return first;
}

std::string_view SnowballStemmers::LanguageOf(std::string_view folded_word) const {
  const size_t k = Choose(folded_word);
  return k < entries_.size() ? entries_[k]->info->name : std::string_view{};
}

std::string SnowballStemmers::Stem(std::string_view folded_word) const {
  const size_t k = Choose(folded_word);
  // The length limit also keeps the size within the int that libstemmer takes.
  if (k >= entries_.size() || folded_word.size() > 4096) return std::string(folded_word);
  Entry& entry = *entries_[k];
  // Held until the result is copied: the stem lies in a buffer of the stemmer, which the next call
  // overwrites.
  std::lock_guard<std::mutex> lock(entry.mutex);
  const sb_symbol* stem =
      sb_stemmer_stem(entry.stemmer, reinterpret_cast<const sb_symbol*>(folded_word.data()),
                      static_cast<int>(folded_word.size()));
  if (stem == nullptr) return std::string(folded_word);  // out of memory
  return std::string(reinterpret_cast<const char*>(stem),
                     static_cast<size_t>(sb_stemmer_length(entry.stemmer)));
}

std::vector<std::string> SnowballStemmers::ParseList(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      // Empty pieces are dropped, so "en, de" gives two names although two separators stand
      // together.
      if (!current.empty()) names.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

std::string SnowballStemmers::CanonicalName(std::string_view name) {
  const LanguageInfo* info = FindLanguage(name);
  return info != nullptr ? std::string(info->name) : std::string();
}

std::vector<std::string> SnowballStemmers::DefaultLanguages(std::string_view locale) {
  std::vector<std::string> names = {"english", "russian"};
  std::string from_env;
  if (locale.empty()) {
    // In the order of precedence of POSIX locales; a variable set to nothing counts as unset.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(var);
      if (value != nullptr && *value != '\0') {
        from_env = value;
        break;
      }
    }
    // `locale` now views from_env, which is therefore declared outside this block.
    locale = from_env;
  }
  // "de_DE.UTF-8" gives "de"; without a separator the whole text is the code. "C" names no
  // language and leaves the two defaults.
  const std::string_view code = locale.substr(0, locale.find_first_of("_.@"));
  const std::string name = CanonicalName(code);
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
    names.push_back(name);
  return names;
}

}  // namespace language
