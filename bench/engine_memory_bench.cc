// Throughput of the in-memory index: adding word occurrences the way a body
// scan does, and the document table lookups insertion and search make.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/indx_memory.h"
#include "engine/search_docs_memory.h"
#include "language/text_crc32.h"
#include "platform/files.h"

namespace {

// Term codes with a Zipf-like spread: a few words are very frequent.
std::vector<int32_t> MakeTerms(size_t n, int distinct) {
  std::mt19937 rng(7);
  std::vector<int32_t> terms(n);
  for (auto& t : terms) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The exponent is uniform, so low ranks are drawn far more often. With distinct 5000, u = 0.5
    // gives 70.7, cut to 70, hence rank 69: about half of the draws fall on the first 70 ranks.
    const int rank = static_cast<int>(std::pow(distinct, u)) - 1;
    t = static_cast<int32_t>(language::TextCrc32("w" + std::to_string(rank)));
  }
  return terms;
}

// Documents of 500 words; runs until the memory is full, as a run between two
// dictionary flushes does.
void BM_AddWordsUntilFull(benchmark::State& state) {
  const auto terms = MakeTerms(1 << 20, static_cast<int>(state.range(0)));
  engine::TINDXMEMORY mem;
  int64_t added = 0;
  for (auto _ : state) {
    // The same object is sized again in each iteration, inside the timing, so the cost of SetSize
    // is part of the measured rate.
    if (!mem.SetSize(1000, engine::kMaxWords, false, 1500000, true, false, false)) {
      state.SkipWithError("SetSize");
      return;
    }
    size_t i = 0;
    int32_t doc = 1;
    // There is no document limit: the loop ends only when AddWord returns false. i runs on across
    // documents and wraps after the 1048576 prepared terms.
    for (;; ++doc) {
      bool full = false;
      for (int w = 0; w < 500; ++w, ++i) {
        // Fifteen neighbouring words share a position: words 0 to 14 get 1, and word 499 gets 499
        // / 15 + 1 = 34.
        const auto position = static_cast<uint16_t>(w / 15 + 1);
        if (!mem.AddWord(0, terms[i % terms.size()], position, doc)) {
          full = true;
          break;
        }
        ++added;
      }
      if (full) break;
    }
    benchmark::DoNotOptimize(mem.postings_total());
  }
  state.SetItemsProcessed(added);
}
BENCHMARK(BM_AddWordsUntilFull)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_SortWords(benchmark::State& state) {
  const auto terms = MakeTerms(1 << 18, 40000);
  engine::TINDXMEMORY mem;
  for (auto _ : state) {
    // Each sort needs freshly added words, so the refill runs with the clock stopped and only
    // SortWLists is timed.
    state.PauseTiming();
    (void)mem.SetSize(1000, engine::kMaxWords, false, 0, true, false, false);
    for (size_t i = 0; i < terms.size(); ++i) {
      (void)mem.AddWord(0, terms[i], 1, static_cast<int32_t>(i / 500 + 1));
    }
    state.ResumeTiming();
    mem.SortWLists();
  }
}
BENCHMARK(BM_SortWords)->Unit(benchmark::kMillisecond);

void BM_DocTableLookups(benchmark::State& state) {
  const std::string folder = "/tmp/varudara-bench-doctable-" + std::to_string(::getpid()) + "/";
  (void)platform::MakeDirs(folder);
  const int32_t n = static_cast<int32_t>(state.range(0));
  {
    // The inner scope destroys the table that wrote the two files before a second one is set up on
    // them for the lookups.
    engine::TSearchDocsMemory table;
    (void)table.Init(folder + "1_sd", folder + "1_sdd", false, 2);
    for (int32_t id = 1; id <= n; ++id) {
      (void)table.AddRecord(id, 1, -1, "/home/user/file" + std::to_string(id), id, 1);
    }
    bool changed = false;
    (void)table.CreateDocFile(false, false, &changed);
  }
  engine::TSearchDocsMemory table;
  (void)table.Init(folder + "1_sd", folder + "1_sdd", false, 3);
  std::mt19937 rng(3);
  std::vector<int32_t> keys(4096), ids(4096);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Ids run from 1 to 2 * n but records were added only for 1 to n, so about half of the lookups
    // ask for a missing document.
    const auto id = static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * n) + 1);
    ids[i] = id;
    keys[i] = static_cast<int32_t>(language::TextCrc32("/home/user/file" + std::to_string(id)));
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.FindById(ids[i & 4095]));
    benchmark::DoNotOptimize(table.FindByKey(keys[i & 4095]));
    ++i;
  }
  // Each pass makes two lookups, one by id and one by key.
  state.SetItemsProcessed(static_cast<int64_t>(i) * 2);
  (void)platform::RemoveFile(folder + "1_sd");
  (void)platform::RemoveFile(folder + "1_sdd");
  (void)platform::RemoveDir(folder);
}
BENCHMARK(BM_DocTableLookups)->Arg(100000)->Arg(1000000);

}  // namespace
BENCHMARK_MAIN();
