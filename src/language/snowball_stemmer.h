#pragma once
// Snowball stemmers (libstemmer) for words outside Windows-1251, in the
// languages the user lists. Which stemmer a word gets depends only on the word
// and the list, so indexing and searching agree: the script of its letters
// narrows the list to the languages written in that script; the first of those
// whose alphabet holds all the word's letters wins, else the first of them.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"

struct sb_stemmer;

namespace language {

class SnowballStemmers {
 public:
  // `languages`: Snowball names or ISO 639 codes ("german", "de"). Unknown and
  // repeated ones are logged and left out. `log` may be null.
  explicit SnowballStemmers(const std::vector<std::string>& languages,
                            foundation::TIndxLog* log = nullptr);
  ~SnowballStemmers();
  SnowballStemmers(const SnowballStemmers&) = delete;
  SnowballStemmers& operator=(const SnowballStemmers&) = delete;

  // The Snowball names in use, in the order given.
  [[nodiscard]] const std::vector<std::string>& languages() const { return names_; }

  // The language chosen for a case-folded UTF-8 word; empty when none fits.
  [[nodiscard]] std::string_view LanguageOf(std::string_view folded_word) const;
  // The stem of a case-folded UTF-8 word, or the word when no stemmer applies.
  // Safe to call from several threads.
  [[nodiscard]] std::string Stem(std::string_view folded_word) const;

  // "english, german de" -> {"english", "german", "de"}: commas and blanks separate.
  [[nodiscard]] static std::vector<std::string> ParseList(std::string_view text);
  // English and Russian, and the language of `locale` ("de_DE.UTF-8") when
  // there is a stemmer for it. An empty locale is read from the environment
  // (LC_ALL, LC_MESSAGES, LANG).
  [[nodiscard]] static std::vector<std::string> DefaultLanguages(std::string_view locale = {});
  // The Snowball name of a name or ISO code, empty when there is no stemmer.
  [[nodiscard]] static std::string CanonicalName(std::string_view name);

 private:
  struct Entry;
  size_t Choose(std::string_view folded_word) const;

  std::vector<std::string> names_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace language
