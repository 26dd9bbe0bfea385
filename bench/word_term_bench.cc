// Throughput of the per-word normalisation that every indexed word goes through.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "language/ispell.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"

namespace {

std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251Lossy(utf8); }

// A mix close to ordinary mail and documents: mostly English and Russian words
// with inflections, a share of stop words, numbers and capitalised words.
std::vector<std::string> WordMix() {
  const std::vector<std::string> base = {
      "the",
      "and",
      "of",
      "connection",
      "connected",
      "Running",
      "generalizations",
      "search",
      "index",
      "documents",
      "happily",
      "relational",
      "2024",
      "15",
      "mp3",
      "Report",
      "QUARTERLY",
      "invoices",
      "meeting",
      "tomorrow",
      "with",
      "attachments",
      "было",
  };
  const char* russian[] = {"и",        "в",        "на",      "поиск",  "документы", "красного",
                           "большому", "Москва",   "РУССКИЙ", "отчёт",  "совещание", "завтра",
                           "письмо",   "вложения", "который", "работы", "программы", "файлов"};
  std::vector<std::string> words = base;
  for (const char* w : russian) words.push_back(Cp1251(w));
  // The fixed seed gives the same sequence of words in every run, so results can be compared.
  std::mt19937 rng(1983);
  std::vector<std::string> mix;
  // The count must stay a power of two: both benchmarks wrap their index with a mask, which
  // reaches every word only then.
  for (int i = 0; i < 4096; ++i) mix.push_back(words[rng() % words.size()]);
  return mix;
}

// Loaded once, on the first call, and never deleted. Both benchmarks call it before their loop, so
// loading is not timed.
const language::TISPELL& LoadedIspell() {
  static language::TISPELL* ispell = [] {
    auto* loaded = new language::TISPELL();
    loaded->Load(platform::ResourceFolder() + std::string(language::kLanguageFolderName));
    return loaded;
  }();
  return *ispell;
}

void BM_WordTerm(benchmark::State& state) {
  const language::TISPELL& ispell = LoadedIspell();
  const std::vector<std::string> words = WordMix();
  const int kind = static_cast<int>(state.range(0));
  std::string normalized;
  uint8_t lang = 0, stop = 0;
  uint32_t weight = 0;
  size_t i = 0;
  for (auto _ : state) {
    // With 4096 words the mask is 4095: index 4095 takes the last word and 4096 wraps to the
    // first, without the cost of a division in the timed loop.
    const std::string& w = words[i++ & (words.size() - 1)];
    benchmark::DoNotOptimize(ispell.WordTerm(w, kind, &lang, &weight, &stop, &normalized));
  }
  state.SetItemsProcessed(state.iterations());
  // Shows in the results whether a stop word list was loaded, since rates with and without one are
  // not comparable.
  state.SetLabel(ispell.stop_count() > 0 ? "default stop words" : "no stop words");
}
BENCHMARK(BM_WordTerm)->Arg(0)->Arg(4);

void BM_IsStopWord(benchmark::State& state) {
  const language::TISPELL& ispell = LoadedIspell();
  const std::vector<std::string> words = WordMix();
  size_t i = 0;
  // 4095 is tied to the 4096 words WordMix makes; with fewer words the index would run past the
  // end.
  for (auto _ : state) benchmark::DoNotOptimize(ispell.IsStopWord(words[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsStopWord);

}  // namespace

BENCHMARK_MAIN();
