// Insertion throughput of the engine: documents of generated text go through
// PROC_INSERT_DOC (words, views, records) and the final save, in a temporary
// index. The whole-program figures come from bench/index_run.sh.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/indx.h"

namespace {

// Reports that no stop is wanted and gives no idle wait, so insertion and the save get no request
// to break off.
class NoStop : public engine::TStopCheck {
 public:
  double IdleWait() override { return 0; }
  bool Terminated() const override { return false; }
};

// The fixed seed gives the same bodies in every run. A body ends with the first word that brings
// it to bytes or more, so it can run over by up to 11 characters.
std::vector<std::string> MakeBodies(int count, size_t bytes) {
  std::mt19937 rng(1983);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 50000; ++i) {
    std::string w;
    const int length = 3 + static_cast<int>(rng() % 9);
    for (int k = 0; k < length; ++k) w += static_cast<char>('a' + rng() % 26);
    vocabulary.push_back(w);
  }
  std::vector<std::string> bodies;
  for (int d = 0; d < count; ++d) {
    std::string body;
    while (body.size() < bytes) {
      // Skewed towards the first words: frequent and rare terms.
      const double u = std::generate_canonical<double, 32>(rng);
      // Cubing u crowds the picks to the front: u = 0.5 gives 0.125 * 50000 = 6250, so half of
      // them come from the first eighth of the vocabulary.
      body += vocabulary[static_cast<size_t>(u * u * u * vocabulary.size())];
      // Breaks lines near multiples of 80: a size of 83 leaves 3 and gets a newline, 100 leaves 20
      // and gets a space.
      body += body.size() % 80 < 8 ? '\n' : ' ';
    }
    bodies.push_back(std::move(body));
  }
  return bodies;
}

void BM_InsertDocuments(benchmark::State& state) {
  const auto bodies = MakeBodies(200, static_cast<size_t>(state.range(0)));
  char pattern[] = "/tmp/varudara_bench_XXXXXX";
  const std::string dir = std::string(mkdtemp(pattern)) + "/";
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir + "INDX");
    engine::TIndxOptions options;
    options.program_dir = dir;
    options.use_timers = false;
    // Built with the clock stopped but destroyed at the end of the iteration with it running, so
    // teardown counts in the time.
    engine::TINDX e(std::move(options));
    if (!e.New_Indx_Start(engine::kWorkRebuild)) {
      state.SkipWithError("the index cannot be started");
      break;
    }
    NoStop stop;
    state.ResumeTiming();
    int n = 0;
    for (const std::string& body : bodies) {
      collection::TSpiderFile item;
      item.Group = 1;
      item.FormatId = 1;
      item.FileName = dir + "doc" + std::to_string(n++) + ".txt";
      item.Body = body;
      item.BodyRead = 1;
      item.Size = static_cast<int32_t>(body.size());
      item.Date = 45000;
      (void)e.PROC_INSERT_DOC(&stop, &item, -1);
      bytes += static_cast<int64_t>(body.size());
    }
    e.TO_FILE_FROM_MEM(&stop, false, false);
  }
  // bytes already sums over all iterations, while bodies.size() covers one and has to be
  // multiplied.
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bodies.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InsertDocuments)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
