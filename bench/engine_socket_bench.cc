// A search answered by the resident engine: the engine of `varudara-cli watch`
// over an index, a query run in its process the way a request on the engine
// socket runs it (the command's output captured in memory), and the whole
// round trip through the socket from a caller in this process. Then a reply
// of a million result lines (100 MB, as `search --limit 0` on a million
// documents prints) through the socket, in pieces and built whole: time and
// the process's peak memory while it passes (both ends are in this process).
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
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "foundation/coding.h"
#include "foundation/indx_conf.h"
#include "platform/files.h"
#include "platform/unix_socket.h"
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

// The peak resident memory of this process, in KB, after the peak is reset
// (VmHWM; the kernel resets it when 5 is written to clear_refs).
void ResetPeakMemory() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

long PeakMemoryKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

// A command that prints a million lines like those of a search with
// --limit 0, as the search does: through a stdio stream, row by row.
int MillionRows(const std::vector<std::string>&, service::CommandOutput* output) {
  service::OutputFile out(output, service::OutputStream::kOut);
  if (out.get() == nullptr) return 1;
  const std::string name(60, 'n');
  for (int row = 1; row <= 1000000; ++row)
    std::fprintf(out.get(), "%d\t%d\t%d\t/home/user/documents/%s.txt\t%s\n", row, row, 1000,
                 name.c_str(), "title");
  return 0;
}

// The exchange of the first version, as a caller of an earlier release has it.
std::optional<service::CommandReply> CallWhole(const std::string& path,
                                               const std::vector<std::string>& argv) {
  std::string request;
  if (!service::EncodeRequest(argv, &request, 1)) return std::nullopt;
  platform::UnixConnection c;
  const platform::SocketDeadline deadline = platform::DeadlineAfter(60000);
  if (platform::ConnectUnix(path, deadline, &c) != platform::ConnectStatus::kConnected ||
      c.SendAll(request, deadline) != platform::SocketIo::kOk)
    return std::nullopt;
  c.ShutdownWrite();
  std::string bytes;
  if (c.RecvExact(16, &bytes, deadline) != platform::SocketIo::kOk) return std::nullopt;
  service::CommandReply reply;
  reply.exit_code = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + 12));
  for (std::string* field : {&reply.out, &reply.err}) {
    if (c.RecvExact(4, &bytes, deadline) != platform::SocketIo::kOk ||
        c.RecvExact(foundation::DecodeFixed32(bytes.data()), field, deadline) !=
            platform::SocketIo::kOk)
      return std::nullopt;
  }
  return reply;
}

void BM_MillionRowsThroughSocket(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  char folder[] = "/tmp/varudara-socket-rows-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("XDG_RUNTIME_DIR", folder, 1);
  const std::string path = service::EngineSocketPath(std::string(folder) + "/index/");
  service::EngineSocketServer server;
  if (!server.Start(path, MillionRows, nullptr)) {
    state.SkipWithError("the socket cannot be served");
    return;
  }
  size_t bytes = 0;
  long peak_growth = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    const long before = PeakMemoryKb();
    std::optional<service::CommandReply> reply;
    if (whole) {
      // A caller of the first version: the reply is built whole, then sent.
      reply = CallWhole(path, {"search", "--limit", "0", "x"});
      bytes = reply ? reply->out.size() : 0;
    } else {
      service::CallOptions options;
      bytes = 0;
      options.on_output = [&](service::OutputStream, std::string_view piece) {
        bytes += piece.size();
      };
      reply = service::CallEngine(path, {"search", "--limit", "0", "x"}, options);
    }
    peak_growth = std::max(peak_growth, PeakMemoryKb() - before);
    if (!reply || reply->exit_code != 0) {
      state.SkipWithError("no reply");
      break;
    }
  }
  server.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_growth_MB"] = static_cast<double>(peak_growth) / 1024.0;
}
// 0: in pieces (the second version); 1: built whole (the first version).
BENCHMARK(BM_MillionRowsThroughSocket)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
