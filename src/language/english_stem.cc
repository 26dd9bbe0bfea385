/*
 * Strips English suffixes from one word in place through a fixed sequence of steps, each working
 * on what the previous one left. A Stemmer holds the caller's buffer, the index k_ of the last
 * letter still kept, and j_, which a matching Ends() sets to the letter before the suffix. M() and
 * VowelInStem() look no further than j_, so a step has to match a suffix, or set j_ itself, before
 * it asks about the stem. The entry points turn a length into k_ and the final k_ back into a
 * length.
 */
#include "language/english_stem.h"

#include <cstring>

namespace language {
namespace {

constexpr bool IsPlainVowel(char ch) {
  return ch == 'a' || ch == 'e' || ch == 'i' || ch == 'o' || ch == 'u';
}

// The word is b_[0..k_]; j_ marks the end of the stem after a suffix test.
class Stemmer {
 public:
  Stemmer(char* b, int k, const internal::StemVariant& variant) : b_(b), k_(k), v_(variant) {}

  // Steps 2 and 4 read b_[k_ - 1], so at least two letters must remain after step 1. Later
  // replacements keep that true: they need M() > 0, which takes a vowel and a consonant.
  int Run() {
    Step1ab();
    if (k_ > 0) {
      Step1c();
      Step2();
      Step3();
      Step4();
      Step5();
    }
    return k_;
  }

 private:
  bool Cons(int i) const {
    const char ch = b_[i];
    if (IsPlainVowel(ch)) return false;
    // The recursive test makes the last y of "syy" a consonant, because the y before it is a
    // vowel. With y_previous_only it is a vowel, because y is not one of the five plain vowels.
    if (ch == 'y') {
      if (i == 0) return true;
      return v_.y_previous_only ? IsPlainVowel(b_[i - 1]) : !Cons(i - 1);
    }
    return true;
  }

  // Number of vowel-consonant sequences in b_[0..j_].
  int M() const {
    // Skips leading consonants, then adds one at each change from vowels to consonants: "tree"
    // gives 0, "trouble" 1, "relat" 2.
    int n = 0;
    int i = 0;
    for (;;) {
      if (i > j_) return n;
      if (!Cons(i)) break;
      ++i;
    }
    ++i;
    for (;;) {
      for (;;) {
        if (i > j_) return n;
        if (Cons(i)) break;
        ++i;
      }
      ++i;
      ++n;
      for (;;) {
        if (i > j_) return n;
        if (!Cons(i)) break;
        ++i;
      }
      ++i;
    }
  }

  bool VowelInStem() const {
    for (int i = 0; i <= j_; ++i)
      if (!Cons(i)) return true;
    return false;
  }

  bool DoubleCons(int j) const { return j >= 1 && b_[j] == b_[j - 1] && Cons(j); }

  // Consonant, vowel, consonant ending at i, as in "hop" but not "snow" or "box". Steps 1 and 5
  // use it to decide whether a short word regains or keeps its final e.
  bool Cvc(int i) const {
    if (i < 2 || !Cons(i) || Cons(i - 1) || !Cons(i - 2)) return false;
    const char ch = b_[i];
    return ch != 'w' && ch != 'x' && ch != 'y';
  }

  // A suffix must be shorter than the word; on a match j_ is the stem's end.
  bool Ends(std::string_view s) {
    // For "hopping" k_ is 6 and "ing" has 3 letters, so j_ becomes 3 and the stem is "hopp". A
    // failed test leaves j_ unchanged.
    const int length = static_cast<int>(s.size());
    if (v_.suffix_shorter ? length >= k_ + 1 : length > k_ + 1) return false;
    if (std::memcmp(b_ + k_ - length + 1, s.data(), s.size()) != 0) return false;
    j_ = k_ - length;
    return true;
  }

  // Does not check for room: replacements in steps 2 and 3 are no longer than their suffixes, and
  // the e added in step 1 fits in the space freed by -ed or -ing.
  void SetTo(std::string_view s) {
    std::memcpy(b_ + j_ + 1, s.data(), s.size());
    k_ = j_ + static_cast<int>(s.size());
  }

  void ReplaceIfMeasured(std::string_view s) {
    if (M() > 0) SetTo(s);
  }

  void Step1ab() {
    if (b_[k_] == 's') {
      // "caresses" becomes "caress", "ponies" becomes "poni" and "cats" becomes "cat", while
      // "caress" keeps its double s.
      if (Ends("sses")) {
        k_ -= 2;
      } else if (Ends("ies")) {
        SetTo("i");
      } else if (k_ < 1 || b_[k_ - 1] != 's') {
        --k_;
      }
    }
    // Tested before "ed" so that "feed", whose stem "f" has m = 0, stays whole instead of becoming
    // "fe". "agreed" becomes "agree".
    if (Ends("eed")) {
      if (M() > 0) --k_;
    } else if ((Ends("ed") || Ends("ing")) && VowelInStem()) {
      // The bare stem may need its ending repaired: "conflat" regains its e, "hopp" drops to
      // "hop", and "fil" from "filing" becomes "file".
      k_ = j_;
      if (v_.short_1b_skipped && k_ < 2) return;  // fewer than three letters left
      if (Ends("at")) {
        SetTo("ate");
      } else if (Ends("bl")) {
        SetTo("ble");
      } else if (Ends("iz")) {
        SetTo("ize");
      } else if (DoubleCons(k_)) {
        const char ch = b_[k_];
        if (ch != 'l' && ch != 's' && ch != 'z') --k_;
      } else {
        j_ = k_;
        if (M() == 1 && Cvc(k_)) {
          b_[++k_] = 'e';
        }
      }
    }
  }

  void Step1c() {
    if (Ends("y") && VowelInStem()) b_[k_] = 'i';
  }

  // First suffix of the list that the word ends with, replaced when m > 0.
  bool Rule(std::string_view suffix, std::string_view replacement) {
    // True means the suffix matched, even if the measure forbade the replacement, so the || chains
    // stop at the first match.
    if (!Ends(suffix)) return false;
    ReplaceIfMeasured(replacement);
    return true;
  }

  void Step2() {
    // Suffixes are grouped by their second-to-last letter, with "ization" ahead of the shorter
    // "ation" it contains. "relational" has the stem "rel" with m = 1 and becomes "relate", which
    // step 5 cuts to "relat".
    switch (b_[k_ - 1]) {
      case 'a':
        (void)(Rule("ational", "ate") || Rule("tional", "tion"));
        break;
      case 'c':
        (void)(Rule("enci", "ence") || Rule("anci", "ance"));
        break;
      case 'e':
        (void)Rule("izer", "ize");
        break;
      case 'l':
        (void)((v_.bli_rule ? Rule("bli", "ble") : Rule("abli", "able")) || Rule("alli", "al") ||
               Rule("entli", "ent") || Rule("eli", "e") || Rule("ousli", "ous"));
        break;
      case 'o':
        (void)(Rule("ization", "ize") || Rule("ation", "ate") || Rule("ator", "ate"));
        break;
      case 's':
        (void)(Rule("alism", "al") || Rule("iveness", "ive") || Rule("fulness", "ful") ||
               Rule("ousness", "ous"));
        break;
      case 't':
        (void)(Rule("aliti", "al") || Rule("iviti", "ive") || Rule("biliti", "ble"));
        break;
      case 'g':
        if (v_.logi_rule) (void)Rule("logi", "log");
        break;
      default:
        break;
    }
  }

  void Step3() {
    switch (b_[k_]) {
      case 'e':
        (void)(Rule("icate", "ic") || Rule("ative", "") || Rule("alize", "al"));
        break;
      case 'i':
        (void)Rule("iciti", "ic");
        break;
      case 'l':
        (void)(Rule("ical", "ic") || Rule("ful", ""));
        break;
      case 's':
        (void)Rule("ness", "");
        break;
      default:
        break;
    }
  }

  void Step4() {
    // A break means a suffix matched and j_ is set for the test after the switch; a return leaves
    // the word alone.
    switch (b_[k_ - 1]) {
      case 'a':
        if (Ends("al")) break;
        return;
      case 'c':
        if (Ends("ance") || Ends("ence")) break;
        return;
      case 'e':
        if (Ends("er")) break;
        return;
      case 'i':
        if (Ends("ic")) break;
        return;
      case 'l':
        if (Ends("able") || Ends("ible")) break;
        return;
      case 'n':
        // Longest first: "replacement" must lose "ement" and give "replac", not lose just "ent".
        if (Ends("ant") || Ends("ement") || Ends("ment") || Ends("ent")) break;
        return;
      case 'o':
        if (Ends("ion") && j_ >= 0 && (b_[j_] == 's' || b_[j_] == 't')) break;
        if (Ends("ou")) break;
        return;
      case 's':
        if (Ends("ism")) break;
        return;
      case 't':
        if (Ends("ate") || Ends("iti")) break;
        return;
      case 'u':
        if (Ends("ous")) break;
        return;
      case 'v':
        if (Ends("ive")) break;
        return;
      case 'z':
        if (Ends("ize")) break;
        return;
      default:
        return;
    }
    if (M() > 1) k_ = j_;
  }

  void Step5() {
    // No suffix is matched here, so the measure covers the whole word. With m = 1, "hope" keeps
    // its e because "hop" passes Cvc(), while "cease" becomes "ceas".
    j_ = k_;
    if (b_[k_] == 'e') {
      const int a = M();
      if (a > 1 || (a == 1 && !Cvc(k_ - 1))) --k_;
    }
    // j_ may still include a removed e, but a final vowel does not change the measure. "controll"
    // becomes "control"; "roll", with m = 1, stays.
    if (b_[k_] == 'l' && DoubleCons(k_) && M() > 1) --k_;
  }

  char* b_;
  int k_;
  int j_ = 0;
  const internal::StemVariant& v_;
};

}  // namespace

namespace internal {

size_t EnglishStemVariantInPlace(char* data, size_t length, const StemVariant& variant) {
  // An empty word must stop here, since k_ would be -1 and step 1 would read before the buffer.
  if (length == 0 || (variant.short_words_kept && length <= 2)) return length;
  // Positions are ints; words this long are not language anyway.
  if (length > (1u << 30)) return length;
  Stemmer stemmer(data, static_cast<int>(length) - 1, variant);
  return static_cast<size_t>(stemmer.Run() + 1);
}

}  // namespace internal

size_t EnglishStemInPlace(char* data, size_t length) {
  static constexpr internal::StemVariant kOurs;
  return internal::EnglishStemVariantInPlace(data, length, kOurs);
}

std::string EnglishStem(std::string_view word) {
  std::string result(word);
  result.resize(EnglishStemInPlace(result.data(), result.size()));
  return result;
}

}  // namespace language
