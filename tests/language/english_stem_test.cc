/*
 * Checks the English stemmer in three ways: fixed pairs of word and stem, odd or very long input,
 * and a reference vocabulary of more than 40000 words. The vocabulary test runs the stemmer as the
 * program uses it, in its published form, and with one departure at a time switched back, to sort
 * the disagreements by cause. A disagreement that no single switch explains fails the test, as
 * does a line where the published form differs from the reference.
 */
#include "language/english_stem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace language {
namespace {

TEST(EnglishStemTest, KnownWords) {
  // Many pairs sit at the edge of a rule. "hopping" loses its double p while "falling" keeps ll;
  // "sized" gets its e back after "ed" is cut; "sing" keeps "ing" because no vowel stands before
  // it. "ies" gives "ie": the suffix would be the whole word, so just the s goes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"caresses", "caress"},
      {"ponies", "poni"},
      {"ties", "ti"},
      {"caress", "caress"},
      {"cats", "cat"},
      {"feed", "feed"},
      {"agreed", "agre"},
      {"plastered", "plaster"},
      {"motoring", "motor"},
      {"sing", "sing"},
      {"conflated", "conflat"},
      {"troubling", "troubl"},
      {"sized", "size"},
      {"hopping", "hop"},
      {"falling", "fall"},
      {"hissing", "hiss"},
      {"failing", "fail"},
      {"filing", "file"},
      {"happy", "happi"},
      {"sky", "sky"},
      {"relational", "relat"},
      {"conditional", "condit"},
      {"digitizer", "digit"},
      {"sensibiliti", "sensibl"},
      {"archaeologi", "archaeolog"},
      {"triplicate", "triplic"},
      {"hopeful", "hope"},
      {"goodness", "good"},
      {"revival", "reviv"},
      {"adjustment", "adjust"},
      {"adoption", "adopt"},
      {"homologou", "homolog"},
      {"probate", "probat"},
      {"rate", "rate"},
      {"cease", "ceas"},
      {"controll", "control"},
      {"roll", "roll"},
      {"connection", "connect"},
      {"connected", "connect"},
      {"connecting", "connect"},
      {"running", "run"},
      {"runs", "run"},
      {"rung", "rung"},
      {"generalizations", "gener"},
      {"oscillators", "oscil"},
      {"is", "is"},
      {"as", "as"},
      {"a", "a"},
      {"ated", "at"},
      {"", ""},
      {"ies", "ie"},
      {"sensible", "sensibl"},
      {"abled", "abl"},
      {"eed", "e"},
      // Digits and other bytes are consonants.
      {"mp3s", "mp3"},
      {"x\xC0\xC1ing", "x\xC0\xC1ing"},
      {"1990s", "1990"},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(EnglishStem(word), stem) << word;
}

TEST(EnglishStemTest, LongAndOddWordsDoNotBreakIt) {
  const std::string long_word(100000, 'a');
  EXPECT_EQ(EnglishStem(long_word), long_word);
  // In the classic rule a y counts as vowel or consonant by the letter before it, so a run of 5000
  // makes a very long chain of look-backs. The check is on length alone: a stem may not outgrow
  // its word.
  const std::string suffixes = std::string(5000, 'y') + "ationalizations";
  EXPECT_LE(EnglishStem(suffixes).size(), suffixes.size());
  for (const char* odd : {"sss", "yyy", "eeeed", "inging", "ss", "yes", "y", "\x01\x02\x03"})
    EXPECT_LE(EnglishStem(odd).size(), std::string(odd).size()) << odd;
}

// A file that cannot be opened gives an empty list and no error, so callers must check the size. A
// trailing carriage return is dropped, which makes CRLF and LF files read alike.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Stems a copy, since the stemmer works inside the buffer it is given and returns the new length;
// resize then cuts off the leftover tail.
std::string StemWith(const std::string& word, const internal::StemVariant& variant) {
  std::string text = word;
  text.resize(internal::EnglishStemVariantInPlace(text.data(), text.size(), variant));
  return text;
}

// The reference vocabulary was stemmed by the algorithm as published. Every
// word where we disagree must be explained by one of our deliberate departures:
// switching that one departure back to the published form must give the
// reference stem, and the fully published form must agree with every line.
TEST(EnglishStemTest, ReferenceVocabularyDisagreesOnlyThroughKnownDepartures) {
  const std::string dir = std::string(VARUDARA_TESTDATA_DIR) + "/porter/";
  const auto words = ReadLines(dir + "voc.txt");
  const auto stems = ReadLines(dir + "output.txt");
  // Words and stems are paired by line, so the lists must be equally long; the lower bound keeps
  // missing files from passing as two empty lists.
  ASSERT_GT(words.size(), 40000u);
  ASSERT_EQ(words.size(), stems.size());

  using Flag = bool internal::StemVariant::*;
  const std::vector<std::pair<std::string, Flag>> departures = {
      {"bli->ble", &internal::StemVariant::bli_rule},
      {"logi->log", &internal::StemVariant::logi_rule},
      {"short word kept", &internal::StemVariant::short_words_kept},
      {"suffix shorter than word", &internal::StemVariant::suffix_shorter},
      {"y after previous letter", &internal::StemVariant::y_previous_only},
      {"short 1b repair skipped", &internal::StemVariant::short_1b_skipped},
  };
  std::map<std::string, int> explained;
  std::vector<std::string> unexplained;
  std::vector<std::string> published_mismatch;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (StemWith(word, internal::kPublishedPorter) != stems[i])
      published_mismatch.push_back(word + " -> " + StemWith(word, internal::kPublishedPorter) +
                                   " (reference " + stems[i] + ")");
    const std::string ours = EnglishStem(word);
    if (ours == stems[i]) continue;
    std::string reason;
    // Each try starts from a default variant and turns off one flag, so a word that needs two
    // departures switched back together stays unexplained. Where several flags would do, the first
    // in the list gets the count.
    for (const auto& [name, flag] : departures) {
      internal::StemVariant variant;
      variant.*flag = false;
      if (StemWith(word, variant) == stems[i]) {
        reason = name;
        break;
      }
    }
    if (reason.empty()) {
      unexplained.push_back(word + " -> " + ours + " (reference " + stems[i] + ")");
    } else {
      ++explained[reason];
    }
  }
  std::ostringstream summary;
  int total = 0;
  for (const auto& [name, count] : explained) {
    summary << name << ": " << count << "\n";
    total += count;
  }
  std::ostringstream unexplained_list;
  for (const auto& line : unexplained) unexplained_list << line << "\n";
  std::ostringstream published_list;
  for (const auto& line : published_mismatch) published_list << line << "\n";
  EXPECT_TRUE(unexplained.empty()) << unexplained_list.str();
  EXPECT_TRUE(published_mismatch.empty()) << published_list.str();
  // The departures that the vocabulary exercises must actually show up.
  EXPECT_GT(explained["bli->ble"], 0) << summary.str();
  // The key must match the name in departures exactly: operator[] adds an unknown key with count
  // 0, and the check would then fail.
  EXPECT_GT(explained["logi->log"], 0) << summary.str();
  EXPECT_GT(explained["short word kept"], 0) << summary.str();
  RecordProperty("differences", total);
  std::cout << "Reference vocabulary differences by cause:\n" << summary.str();
}

}  // namespace
}  // namespace language
