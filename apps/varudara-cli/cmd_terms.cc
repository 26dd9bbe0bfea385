// varudara-cli terms: shows how words become term codes.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_common.h"
#include "foundation/indx_log.h"
#include "language/criteria_kinds.h"
#include "language/ispell.h"
#include "language/utf8.h"
#include "language/word_chars.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli terms [--kind K] [WORD...]\n"
    "\n"
    "Shows how words are normalised into the term codes the index stores, using the\n"
    "language files of the index folder. Without WORDs, each line of standard input\n"
    "is read. Text is cut into words the way indexing cuts it.\n"
    "\n"
    "  --kind K   criterion kind 0-18 (0 = body and query words, default; e.g. 4 =\n"
    "             mail subject, 6 = file name)\n"
    "\n"
    "Output, one line per word, tab-separated: the word, the language mark (1 English,\n"
    "2 other), the stop-word flag, the normalised text (a final ^A marks a stem that\n"
    "equals a stop word) and the term code as a signed number.\n";

// Takes one or two digits and writes *kind only on success. The length limit keeps the value at 99
// or less, so the sum cannot overflow. "18" gives 1, then 1 * 10 + 8 = 18; "-1" fails on the sign
// and "007" on its length.
bool ParseKind(const std::string& text, int* kind) {
  if (text.empty() || text.size() > 2) return false;
  int value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  if (!language::IsCriterionKind(value)) return false;
  *kind = value;
  return true;
}

// Cuts text into words and prints one line for each. It keeps only a reference to the TISPELL,
// which must therefore outlive it, and reuses normalized_ as the output buffer from word to word.
class TermPrinter {
 public:
  TermPrinter(const language::TISPELL& ispell, int kind) : ispell_(ispell), kind_(kind) {}

  // `utf8` is any text; it is cut into words like a document body.
  void PrintText(std::string_view utf8) {
    // The word functions work on Windows-1251 bytes, and the conversion is lossy. The word column
    // is converted back from those bytes, so it shows what was really looked up, which may differ
    // from what was typed.
    const std::string text = platform::Utf8ToCp1251Lossy(utf8);
    language::ForEachWord(text, [&](std::string_view word, size_t) { PrintWord(word); });
  }

 private:
  void PrintWord(std::string_view word) {
    uint8_t lang = 0;
    uint8_t stop = 0;
    uint32_t weight = 0;
    const int32_t term = ispell_.WordTerm(word, kind_, &lang, &weight, &stop, &normalized_);
    std::string shown = normalized_;
    // A final byte 1 in the normalised text is a mark and not a letter. It is taken off before the
    // conversion and shown as the two characters "^A", so no control character reaches the output.
    const bool marked = !shown.empty() && shown.back() == '\x01';
    if (marked) shown.pop_back();
    std::string line = platform::Cp1251ToUtf8(word);
    // std::to_string makes numbers of the two uint8_t values; appended directly they would become
    // raw characters.
    line += '\t' + std::to_string(lang) + '\t' + std::to_string(stop) + '\t';
    line += platform::Cp1251ToUtf8(shown);
    if (marked) line += "^A";
    line += '\t' + std::to_string(term) + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }

  const language::TISPELL& ispell_;
  const int kind_;
  std::string normalized_;
};

// Reads the options, loads the language files, then prints the words from the arguments or, when
// there are none, from standard input.
int RunTerms(Context& context, const std::vector<std::string>& args) {
  int kind = 0;
  std::vector<std::string> words;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--kind" || a.rfind("--kind=", 0) == 0)) {
      std::string value;
      // Both spellings are accepted. "--kind 4" takes the next argument and steps over it;
      // "--kind=4" cuts off the 7 characters of "--kind=". A bare "--kind=" leaves an empty value,
      // which ParseKind refuses.
      if (a == "--kind") {
        if (i + 1 >= args.size()) return UsageError("terms", "--kind needs a number from 0 to 18");
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      if (!ParseKind(value, &kind))
        return UsageError("terms", "bad criterion kind '" + value + "' (use 0 to 18)");
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      // A word that begins with "-" must come after "--"; a lone "-" is taken as a word.
      return UsageError("terms", "unknown option '" + a + "'");
    } else {
      words.push_back(a);
    }
  }

  foundation::TIndxLog log(context.home);
  log.set_enabled(context.log_enabled);
  const std::string index_dir = IndexFolderOf(context.home);
  // Missing language files do not end the command: the message goes to stderr and the words are
  // still processed.
  if (!language::EnsureLanguageFolder(index_dir, &log)) {
    std::fprintf(stderr,
                 "varudara-cli terms: no language files in '%s'; words are stemmed without "
                 "stop words\n",
                 language::Utf8Display(index_dir).c_str());
  }
  // Declared before the printer, which refers to it, and loaded before the first word is looked
  // up.
  language::TISPELL ispell(&log);
  ispell.Load(index_dir + std::string(language::kLanguageFolderName));

  TermPrinter printer(ispell, kind);
  // An argument may hold several words: it is cut up just like a line of standard input.
  if (!words.empty()) {
    for (const std::string& w : words) printer.PrintText(w);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) printer.PrintText(line);
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(terms, "terms", "show the term codes of words", kHelp, RunTerms);

}  // namespace cli
