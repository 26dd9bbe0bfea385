// Searches over a generated index: a few thousand small documents indexed once
// by the engine, then queries of different shapes through a read-only
// connection, citations, and the highlighter on a chunk of text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench_home.h"
#include "engine/indx.h"
#include "foundation/indx_conf.h"
#include "foundation/indx_log.h"
#include "platform/files.h"
#include "search/result_docs.h"
#include "search/search_exec.h"

namespace {

// Measures searches end to end against a real index. Whichever benchmark first calls TheCorpus()
// builds the documents and the index, and the others then share that one set of connections.
// RunQuery is the common loop behind the query shapes and times whole searches, while BM_Citations
// searches once beforehand and times only the reading of fragments. QuietUi lets the engine run
// unattended by confirming each question and dropping status messages.
class QuietUi : public engine::TIndxUi {
 public:
  bool Confirm(std::string_view) override { return true; }
  void StatusChanged(const engine::TINDX&) override {}
  void StatusText(std::string_view) override {}
};

constexpr int kDocuments = 3000;

// Owns the generated folder and what is opened on it. The index is given the address of log, and
// connections the raw index pointer, so each member is declared after the one it points to.
struct Corpus {
  std::string root;
  foundation::TIndxLog log{"/nonexistent/"};
  std::unique_ptr<search::TReadOnlyIndex> index;
  std::unique_ptr<search::TSearchConnections> connections;

  Corpus() {
    const std::string home = bench::MakeBenchHome("varudara-query-bench", kDocuments, &root);
    {
      // The block ends the engine's life before the index is opened for reading below. The ui
      // comes first because the engine is given its address, so it must outlive the engine.
      QuietUi ui;
      engine::TIndxOptions options;
      options.program_dir = home;
      options.use_timers = false;
      options.ui = &ui;
      engine::TINDX engine(std::move(options));
      (void)engine.New_Indx_Run(false, engine.index_name(), false, engine::kWorkRebuild);
      while (engine.New_Indx_Busy(0)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine.WaitForThreads();
    }
    index = std::make_unique<search::TReadOnlyIndex>(home + "INDX/", &log);
    connections = std::make_unique<search::TSearchConnections>(index.get());
  }
  // Connections go before the index they point to, and both before the files under them are
  // deleted. The error_code form keeps a failed deletion from throwing out of the destructor.
  ~Corpus() {
    connections.reset();
    index.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// Built on the first call and destroyed at exit, which removes the folder. Call it before the
// timed loop, or the indexing of all documents lands in the figures.
Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

// Repeats one query. The first round passes an empty id, and after a round with a result the id of
// its connection goes into the next one. The rows counter stays 0 when no round returns
// kSearchResult.
void RunQuery(benchmark::State& state, const std::string& query) {
  Corpus& corpus = TheCorpus();
  search::TSearchCriterias criterias{};
  criterias[0] = {query, 0};
  std::string id;
  search::TSearchCallbacks callbacks;
  search::TIndx_Search* c = nullptr;
  // The search hands out its connection only through this callback, so c is filled during the call
  // below and is tested for null there.
  callbacks.on_connection = [&](search::TIndx_Search* got) { c = got; };
  int64_t rows = 0;
  for (auto _ : state) {
    const int code = corpus.connections->New_Search_Start_With_Empty(
        id, "", {}, -1, search::kSortByWeight, criterias, 1, {}, callbacks);
    if (code == search::kSearchResult && c != nullptr) {
      id = c->id();
      rows = c->result().count();
    }
    benchmark::DoNotOptimize(code);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RareWord(benchmark::State& state) { RunQuery(state, "rare"); }
void BM_CommonWord(benchmark::State& state) { RunQuery(state, "common"); }
void BM_AndRareCommon(benchmark::State& state) { RunQuery(state, "rare common"); }
void BM_OrAndNot(benchmark::State& state) { RunQuery(state, "(w1 | w2 | w3) common -rare"); }
BENCHMARK(BM_RareWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommonWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AndRareCommon)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrAndNot)->Unit(benchmark::kMicrosecond);

// Phrases are checked in the stored text of every candidate: "rare common"
// stands in every tenth document, "common rare" in none although both words
// are there (each candidate's text is read and rejected).
void BM_PhraseFound(benchmark::State& state) { RunQuery(state, "\"rare common\""); }
void BM_PhraseRejected(benchmark::State& state) { RunQuery(state, "\"common rare\""); }
// Prefixes expand over the word list: w12* stands for 111 words, w1* for 1111.
void BM_PrefixNarrow(benchmark::State& state) { RunQuery(state, "w12*"); }
// With numbers of up to four digits, 1 + 10 + 100 + 1000 words begin with w1.
void BM_PrefixWide(benchmark::State& state) { RunQuery(state, "w1*"); }
// A misspelt word: no result, suggestions from the word list.
void BM_Suggestion(benchmark::State& state) { RunQuery(state, "comon"); }
BENCHMARK(BM_PhraseFound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhraseRejected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefixNarrow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefixWide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Suggestion)->Unit(benchmark::kMicrosecond);

// The connection caught in c stays in use for the whole loop, so the cost of the search itself is
// not in the time.
void BM_Citations(benchmark::State& state) {
  Corpus& corpus = TheCorpus();
  search::TSearchCriterias criterias{};
  criterias[0] = {"rare common", 0};
  search::TIndx_Search* c = nullptr;
  search::TSearchCallbacks callbacks;
  callbacks.on_connection = [&](search::TIndx_Search* got) { c = got; };
  if (corpus.connections->New_Search_Start_With_Empty("", "", {}, -1, 1, criterias, 1, {},
                                                      callbacks) != search::kSearchResult) {
    state.SkipWithError("no result");
    return;
  }
  uint32_t row = 0;
  search::TDocView view;
  for (auto _ : state) {
    benchmark::DoNotOptimize(search::New_Search_READDOCFRAGMENT_Bool(c, row, &view));
    // Walks the rows in turn and wraps round: with 300 rows, row 299 is followed by row 0. The
    // count must not be zero here, which is why the benchmark leaves early without a result.
    row = (row + 1) % c->result().count();
  }
}
BENCHMARK(BM_Citations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
