// Reading a large mbox folder through the local mail store service: messages
// per second, megabytes per second, and the process's peak resident memory,
// which must not grow with the folder (it is read through a fixed window).
//
//   VARUDARA_BENCH_MBOX_MB   size of the generated folder (default 1024)
//   VARUDARA_BENCH_DIR       where to put it (default $TMPDIR or /tmp); kept
//                            between runs and made again when the size differs
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "collection/mail_store.h"

namespace {

namespace fs = std::filesystem;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string BenchHome() {
  const char* dir = std::getenv("VARUDARA_BENCH_DIR");
  const char* tmp = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : tmp && *tmp ? tmp : "/tmp") + "/varudara-mbox-bench/";
}

// Messages of 2 KB to 200 KB, and once a message of 100 MB (a base64
// attachment), until the folder has `bytes` bytes.
void MakeMbox(const std::string& path, uint64_t bytes) {
  if (fs::exists(path) && fs::file_size(path) >= bytes && fs::file_size(path) < bytes + (128u << 20))
    return;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(7);
  const std::string line(76, 'Q');
  uint64_t written = 0;
  for (int n = 0; written < bytes; ++n) {
    std::string m = "From - Tue Dec 15 08:47:28 2026\nFrom: Sender " + std::to_string(n) +
                    " <s" + std::to_string(n) + "@example.org>\nTo: a@example.org\nSubject: Message " +
                    std::to_string(n) + "\nDate: Tue, 15 Dec 2026 08:47:28 +0000\nMessage-ID: <" +
                    std::to_string(n) + "@example.org>\nX-Mozilla-Status: 0001\n\n";
    const uint64_t body = n == 10 ? (100u << 20) : 2048 + rng() % (200 * 1024);
    out << m;
    for (uint64_t b = 0; b < body; b += line.size() + 1) out << line << '\n';
    out << '\n';
    written += m.size() + body + 1;
  }
}

void BM_MboxStream(benchmark::State& state) {
  const std::string home = BenchHome();
  const uint64_t bytes = EnvNumber("VARUDARA_BENCH_MBOX_MB", 1024) << 20;
  const std::string mbox = home + ".thunderbird/p/Mail/Local Folders/Inbox";
  {
    std::ofstream(home + ".thunderbird/profiles.ini") << "[Profile0]\nPath=p\nIsRelative=1\n";
  }
  MakeMbox(mbox, bytes);
  const uint64_t size = fs::file_size(mbox);
  int64_t messages = 0;
  for (auto _ : state) {
    collection::TLocalMailStore store(nullptr, home);
    if (!store.LogOn()) {
      state.SkipWithError("no store");
      return;
    }
    collection::MailStoreMessage m;
    messages = 0;
    while (store.NextMessage(&m)) ++messages;
    benchmark::DoNotOptimize(m);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["folder_MB"] = static_cast<double>(size >> 20);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_MboxStream)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the store monitor reads of the same folder when it starts and again
// whenever the file changes: the names of its messages.
void BM_MboxMonitorNames(benchmark::State& state) {
  const std::string home = BenchHome();
  const uint64_t bytes = EnvNumber("VARUDARA_BENCH_MBOX_MB", 1024) << 20;
  const std::string mbox = home + ".thunderbird/p/Mail/Local Folders/Inbox";
  MakeMbox(mbox, bytes);
  const uint64_t size = fs::file_size(mbox);
  std::vector<std::string> names;
  for (auto _ : state) {
    if (!collection::TLocalMailStore::MboxUniqueNames(mbox, &names)) {
      state.SkipWithError("unreadable");
      return;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["messages"] = static_cast<double>(names.size());
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_MboxMonitorNames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
