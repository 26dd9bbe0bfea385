// A search answered by the resident engine: the engine of `varudara-cli watch`
// over an index, a query run in its process the way a request on the engine
// socket runs it (the command's output captured in memory), and the whole
// round trip through the socket from a caller in this process.
//
// VARUDARA_BENCH_HOME: a data home whose index is searched (for instance the
// one compare-peers.sh builds in WORKDIR/varudara); without it a generated
// corpus of small documents is indexed first. VARUDARA_BENCH_QUERY: the
// query (default "file"; on the generated corpus "common").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "foundation/indx_conf.h"
#include "platform/files.h"
#include "service/commands.h"
#include "service/engine_socket.h"
#include "service/resident_engine.h"

namespace {

constexpr int kDocuments = 3000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A data home with a corpus of generated documents listed in its conf.txt;
// the engine indexes it when it starts.
std::string MakeGeneratedHome(std::string* root) {
  return bench::MakeBenchHome("varudara-socket-bench", kDocuments, root);
}

struct Instance {
  std::string root;  // generated corpus, removed at the end
  std::string query;
  std::unique_ptr<service::ResidentEngine> engine;

  Instance() {
    std::string home = Env("VARUDARA_BENCH_HOME");
    query = Env("VARUDARA_BENCH_QUERY");
    if (home.empty()) {
      home = MakeGeneratedHome(&root);
      if (query.empty()) query = "common";
    } else if (home.back() != '/') {
      home += '/';
    }
    if (query.empty()) query = "file";
    service::ResidentOptions options;
    options.home = home;
    engine = std::make_unique<service::ResidentEngine>(std::move(options));
    if (!engine->ok()) {
      std::fprintf(stderr, "engine_socket_bench: %s\n", engine->problem().c_str());
      std::exit(1);
    }
    if (!root.empty())
      (void)engine->engine().New_Indx_Run(false, engine->engine().index_name(), false,
                                          engine::kWorkRebuild);
    // Let the start-up run (or the rebuild) finish before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (engine->engine().New_Indx_Busy(0))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Instance() {
    engine->QuitAndWait();
    engine.reset();
    if (!root.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    }
  }
  std::vector<std::string> Argv() const { return {"search", "--limit", "20", query}; }
};

Instance& Shared() {
  static Instance instance;
  return instance;
}

// The query as the engine runs a request: the search and the 20 printed rows
// written to memory.
void BM_SearchInEngine(benchmark::State& state) {
  Instance& instance = Shared();
  const std::vector<std::string> argv = instance.Argv();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto reply = service::RunReadOnlyCommand(instance.engine->search_index(), argv, {});
    if (!reply || reply->exit_code != 0) {
      state.SkipWithError("the search found nothing");
      return;
    }
    bytes = reply->out.size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SearchInEngine)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same request sent over the engine socket: connect, send, the engine's
// worker thread runs it, the reply is read back.
void BM_SearchThroughSocket(benchmark::State& state) {
  Instance& instance = Shared();
  const std::vector<std::string> argv = instance.Argv();
  const std::string path = instance.engine->socket_path();
  if (path.empty()) {
    state.SkipWithError("the engine does not serve its socket");
    return;
  }
  for (auto _ : state) {
    std::string why;
    const auto reply = service::CallEngine(path, argv, 60000, &why);
    if (!reply || reply->exit_code != 0) {
      state.SkipWithError(("no reply: " + why).c_str());
      return;
    }
    benchmark::DoNotOptimize(reply->out.data());
  }
}
BENCHMARK(BM_SearchThroughSocket)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
