// Query parsing and document set costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "language/ispell.h"
#include "search/criteria.h"
#include "search/find_docs.h"
#include "search/query_parser.h"

namespace {

// Times the parts of a search that need no index on disk: turning query text into a tree, and
// working on document sets in memory. The parsing benchmarks prepare their text once and give each
// iteration a fresh word list, so none starts with words left by the one before. The set
// benchmarks drive TFINDDOCS directly.
void BM_ParseTypicalQuery(benchmark::State& state) {
  const language::TISPELL ispell;
  search::TSearchCriterias criterias;
  criterias[0] = {"annual report (draft | final) -old", 0};
  criterias[1] = {"John Smith", 5};
  criterias[2] = {"2", 2};
  const std::string text = search::CriteriaToQuery(criterias, 3).text;
  for (auto _ : state) {
    search::TQueryWordList words;
    auto tree = search::QParser(text, ispell, &words);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ParseTypicalQuery);

void BM_ParseLongQuery(benchmark::State& state) {
  const language::TISPELL ispell;
  std::string text;
  // Every ninth word is followed by a bar: "w0 | w1 w2 ... w8 w9 | w10". Words repeat after w4999,
  // which the 100000-byte text reaches and the 1000-byte one does not.
  for (int i = 0; text.size() < static_cast<size_t>(state.range(0)); ++i)
    text += "w" + std::to_string(i % 5000) + (i % 9 ? " " : " | ");
  // The loop leaves a separator at the end, perhaps a bar, so a last word gives it a right-hand
  // side.
  text += "end";
  for (auto _ : state) {
    search::TQueryWordList words;
    auto tree = search::QParser(text, ispell, &words);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLongQuery)->Arg(1000)->Arg(100000);

// A set sized "as large as may come" that never receives an entry: the lookup
// of a word missing from the index.
void BM_InitUnboundedSet(benchmark::State& state) {
  for (auto _ : state) {
    search::TFINDDOCS set;
    benchmark::DoNotOptimize(set.InitSet(0, 0, true));
  }
}
BENCHMARK(BM_InitUnboundedSet);

void BM_IntersectRareAndFrequent(benchmark::State& state) {
  search::TFINDDOCS rare;
  search::TFINDDOCS frequent;
  const int n = static_cast<int>(state.range(0));
  (void)rare.InitSet(n / 100, search::TFINDDOCS::kNoPool, true);
  (void)frequent.InitSet(n, search::TFINDDOCS::kNoPool, true);
  // Ids are appended in ascending order. With n = 1 000 000 the rare set gets 100, 200 and so on,
  // 10 000 ids that are all in the frequent set too.
  for (int i = 1; i <= n; ++i) {
    (void)frequent.AppendEntry(i, 1, true);
    if (i % 100 == 0) (void)rare.AppendEntry(i, 1, true);
  }
  std::vector<search::TFINDDOCS*> sets = {&rare, &frequent};
  for (auto _ : state) {
    auto result = search::IntersectSets(sets);
    benchmark::DoNotOptimize(result.set);
  }
}
BENCHMARK(BM_IntersectRareAndFrequent)->Arg(1'000'000);

}  // namespace

BENCHMARK_MAIN();
