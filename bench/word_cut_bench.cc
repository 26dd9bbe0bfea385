// The word cutter and the term chain side by side: the single-byte cutter
// (ForEachWord + WordTerm over Windows-1251 text, as indexing runs today) and
// the Unicode one (CutWords + UnicodeTermMaker over the same text in UTF-8),
// on Latin, Cyrillic, accented Latin, CJK and Thai text. Counters: bytes of
// UTF-8 text per second (the single-byte cutter is charged the UTF-8 size too,
// so the rates compare) and words per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "language/ispell.h"
#include "language/snowball_stemmer.h"
#include "language/term_cache.h"
#include "language/unicode_term.h"
#include "language/unicode_term_cache.h"
#include "language/unicode_words.h"
#include "language/word_chars.h"
#include "platform/encoding.h"

namespace {

// Cuts at spaces and drops empty pieces. "a  b" gives "a" at 0, nothing at 2, where a space is
// found at once, and "b" at 3.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    // min turns npos into the text's length, so the last word is taken and the next start lies
    // past the end, which ends the loop.
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::vector<std::string> EnglishWords() {
  std::vector<std::string> words;
  std::ifstream in(std::string(VARUDARA_SOURCE_DIR) + "/../shared/testdata/porter/voc.txt");
  for (std::string line; std::getline(in, line) && words.size() < 20000;)
    if (!line.empty()) words.push_back(line);
  // Without the word file these seven words stand in, which also keeps the list from being empty
  // for MakeText's modulo. The Latin rates then rest on a far smaller vocabulary.
  if (words.empty()) words = Split("the search index of documents and mail");
  return words;
}

// About 2 MB of text: words drawn from `words` with punctuation between them.
std::string MakeText(const std::vector<std::string>& words, bool spaces = true) {
  // A fixed seed, so every run of the program cuts the same text and rates can be compared between
  // builds. The word list must not be empty, as its size is the divisor below.
  std::mt19937 rng(1983);
  std::string text;
  // 2u << 20 is 2 097 152 bytes; the text passes this by at most its last word and separator.
  while (text.size() < (2u << 20)) {
    text += words[rng() % words.size()];
    const unsigned r = rng() % 16;
    // Without spaces, 15 draws of 16 add nothing and the words run together until r is 0 and ". "
    // ends the run. With spaces, 0 gives a full stop, 1 a comma and 2 to 15 a plain space.
    if (!spaces && r != 0) continue;
    text += r == 0 ? ". " : r == 1 ? ", " : " ";
  }
  return text;
}

// The values are benchmark arguments and also indexes into the texts and CorpusName's names. A new
// corpus needs a slot in t, a name at the same place and a wider DenseRange.
enum Corpus { kLatin, kCyrillic, kAccented, kCjk, kThai };

// The first call builds all five texts and later calls return references to them. The benchmarks
// call it before their loops, so the building is not timed. The index is not checked and must be a
// Corpus value.
const std::string& CorpusText(int corpus) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t(5);
    t[kLatin] = MakeText(EnglishWords());
    t[kCyrillic] = MakeText(
        Split("поиск документы красного большому Москва отчёт совещание завтра письмо вложения "
              "который работы программы файлов индекс найти почта сообщение человек время дело "
              "жизнь день рука работа слово место лицо друг глаз вопрос дом сторона страна мир"));
    t[kAccented] =
        MakeText(Split("Größe Übersicht über Straße München café résumé naïve élève garçon déjà où "
                       "niño año señor corazón łódź żółw źródło příliš žluťoučký kůň Ελλάδα γάτες "
                       "und der die das le la les el y que w i na a to je"));
    // Joined without spaces, so the cutter has to find the word borders inside long runs; the Thai
    // text below is made the same way.
    t[kCjk] = MakeText(Split("東京 都庁 日本語 検索 文書 メール 添付 ファイル 会議 明日 "
                             "報告 中文 搜索 引擎 索引 文件 서울 검색 문서 메일"),
                       false);
    t[kThai] = MakeText(Split("ภาษา ไทย สวัสดี ครับ ค้นหา เอกสาร จดหมาย ไฟล์ ประชุม พรุ่งนี้"), false);
    return t;
  }();
  return texts[static_cast<size_t>(corpus)];
}

const char* CorpusName(int corpus) {
  static const char* names[] = {"latin", "cyrillic", "accented", "cjk", "thai"};
  return names[corpus];
}

// Loaded on the first call, then shared by the benchmarks and kept until the process ends. Each
// one fetches it before its loop, which keeps the loading out of the measured time.
const language::TISPELL& Ispell() {
  static const auto* ispell = [] {
    auto* loaded = new language::TISPELL();
    loaded->Load(std::string(VARUDARA_SOURCE_DIR) + "/data/ISPELL/");
    return loaded;
  }();
  return *ispell;
}

// Built once and never deleted, like Ispell(), so the pointer given to a UnicodeTermMaker stays
// valid for the whole run.
const language::SnowballStemmers& Stemmers() {
  static const auto* stemmers = new language::SnowballStemmers(
      {"english", "russian", "german", "french", "spanish", "greek"});
  return *stemmers;
}

// Today's path: cut the Windows-1251 text and make each word's term.
void BM_SingleByteCutAndTerm(benchmark::State& state) {
  const std::string& utf8 = CorpusText(static_cast<int>(state.range(0)));
  // Converted once, before the loop, so this benchmark leaves the conversion out;
  // BM_SingleByteFromUtf8 repeats it in each pass, and the difference between the two is its cost.
  const std::string text = platform::Utf8ToCp1251Lossy(utf8);
  const language::TISPELL& ispell = Ispell();
  // Declared outside the loop so that one string serves all words instead of a new one for each.
  std::string normalized;
  size_t words = 0;
  for (auto _ : state) {
    language::ForEachWord(text, [&](std::string_view word, size_t) {
      uint8_t lang = 0, stop = 0;
      uint32_t weight = 0;
      benchmark::DoNotOptimize(ispell.WordTerm(word, 0, &lang, &weight, &stop, &normalized));
      ++words;
    });
  }
  // A Cyrillic letter takes two bytes in UTF-8 and one in Windows-1251, so text.size() here would
  // show little more than half the rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
  // words adds up over all passes, and kIsRate divides the sum by the measured time.
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
  state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
}
// Only the corpora whose letters Windows-1251 can hold; the lossy conversion would change the
// others, and the rates would be for different text.
BENCHMARK(BM_SingleByteCutAndTerm)->Arg(kLatin)->Arg(kCyrillic)->Unit(benchmark::kMillisecond);

// The same from UTF-8 text, as a file's text reaches the indexer today: the
// conversion to Windows-1251 first.
void BM_SingleByteFromUtf8(benchmark::State& state) {
  const std::string& utf8 = CorpusText(static_cast<int>(state.range(0)));
  const language::TISPELL& ispell = Ispell();
  std::string normalized;
  size_t words = 0;
  for (auto _ : state) {
    // Inside the loop on purpose: the conversion and the allocation of its result are part of the
    // path being timed.
    const std::string text = platform::Utf8ToCp1251Lossy(utf8);
    language::ForEachWord(text, [&](std::string_view word, size_t) {
      uint8_t lang = 0, stop = 0;
      uint32_t weight = 0;
      benchmark::DoNotOptimize(ispell.WordTerm(word, 0, &lang, &weight, &stop, &normalized));
      ++words;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
  state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SingleByteFromUtf8)->Arg(kLatin)->Arg(kCyrillic)->Unit(benchmark::kMillisecond);

// Cuts without making terms, so the gap to BM_UnicodeCutAndTerm on the same corpus is the cost of
// the term maker.
void BM_UnicodeCut(benchmark::State& state) {
  const std::string& text = CorpusText(static_cast<int>(state.range(0)));
  size_t words = 0;
  for (auto _ : state) {
    language::CutWords(text, language::CutMode::kIndex, [&](const language::CutWord& word) {
      // Uses each word, so the compiler cannot drop the work of finding it.
      benchmark::DoNotOptimize(word.text.data());
      ++words;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
  state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
}
// DenseRange includes both ends: 0 to 4, one run for each corpus.
BENCHMARK(BM_UnicodeCut)->DenseRange(kLatin, kThai)->Unit(benchmark::kMillisecond);

// What indexing will do: cut, and make the plain and the exact term of each word.
void BM_UnicodeCutAndTerm(benchmark::State& state) {
  const std::string& text = CorpusText(static_cast<int>(state.range(0)));
  // Made before the loop, so its construction is not timed.
  const language::UnicodeTermMaker maker(Ispell(), &Stemmers());
  language::UnicodeTerm term;
  size_t words = 0;
  for (auto _ : state) {
    language::CutWords(text, language::CutMode::kIndex, [&](const language::CutWord& word) {
      maker.Make(word.text, 0, &term);
      benchmark::DoNotOptimize(term.term);
      ++words;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
  state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_UnicodeCutAndTerm)->DenseRange(kLatin, kThai)->Unit(benchmark::kMillisecond);

// The same with the per-thread cache of recent words that indexing puts in front.
void BM_UnicodeCutAndCachedTerm(benchmark::State& state) {
  const std::string& text = CorpusText(static_cast<int>(state.range(0)));
  const language::UnicodeTermMaker maker(Ispell(), &Stemmers());
  // Lives across passes: after the first pass the cache has already met every word of the text.
  // The rate is therefore that of a warm cache over a small vocabulary.
  language::UnicodeTermCache cache;
  language::UnicodeTerm scratch;
  size_t words = 0;
  for (auto _ : state) {
    language::CutWords(text, language::CutMode::kIndex, [&](const language::CutWord& word) {
      int32_t term = 0, exact = 0;
      cache.BodyTerms(maker, word.text, &scratch, &term, &exact);
      benchmark::DoNotOptimize(term + exact);
      ++words;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
  state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_UnicodeCutAndCachedTerm)->DenseRange(kLatin, kThai)->Unit(benchmark::kMillisecond);

// Today's path with the cache indexing uses for body words.
void BM_SingleByteFromUtf8Cached(benchmark::State& state) {
  const std::string& utf8 = CorpusText(static_cast<int>(state.range(0)));
  const language::TISPELL& ispell = Ispell();
  // Kept across passes, as in the Unicode benchmark above, so the two cached rates are measured
  // under the same conditions.
  language::TermCache cache;
  std::string scratch;
  size_t words = 0;
  for (auto _ : state) {
    // Converted in each pass as in BM_SingleByteFromUtf8, so that the cache is the only difference
    // between the two.
    const std::string text = platform::Utf8ToCp1251Lossy(utf8);
    language::ForEachWord(text, [&](std::string_view word, size_t) {
      benchmark::DoNotOptimize(cache.BodyTerm(ispell, word, &scratch));
      ++words;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
  state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SingleByteFromUtf8Cached)->Arg(kLatin)->Arg(kCyrillic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
