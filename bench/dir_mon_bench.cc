// The folder monitor on a generated tree of 1 000 and 20 000 folders: the time
// from Start to every folder watched, with the monitor's own estimate of its
// tables per watch; and what a lost queue costs: the kernel's queue is made to
// overflow while 100 folders are made, and the time is taken from the release
// of the monitor's thread to the rescan it reports, the whole tree having been
// watched again (made folders included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "changes/dir_mon.h"

namespace {

class Tree {
 public:
  explicit Tree(int folders) {
    char pattern[] = "/tmp/varudara-dirmon-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = std::string(pattern) + "/";
    const int per = folders / 100 > 0 ? folders / 100 : 1;
    for (int i = 0; i < folders; ++i) {
      std::filesystem::create_directories(root_ + "t" + std::to_string(i / per) + "/s" +
                                          std::to_string(i % per));
    }
    for (int i = 0; i < 100; ++i) {
      FILE* f = std::fopen((root_ + "f" + std::to_string(i)).c_str(), "w");
      if (f != nullptr) std::fclose(f);
    }
  }
  ~Tree() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void WaitReady(const changes::TDirMon& monitor) {
  while (!monitor.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_WatchTree(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  changes::MonitorStatus status;
  for (auto _ : state) {
    changes::TDirMon monitor(nullptr, nullptr);
    if (!monitor.SetFolder(tree.root()) || !monitor.Start()) std::abort();
    WaitReady(monitor);
    state.PauseTiming();
    status = monitor.Status();
    monitor.Stop();
    state.ResumeTiming();
  }
  state.counters["watches"] = static_cast<double>(status.watched_folders);
  state.counters["table_bytes_per_watch"] =
      static_cast<double>(status.memory_bytes) / static_cast<double>(status.watched_folders);
}
BENCHMARK(BM_WatchTree)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OverflowRecovery(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  std::mutex mutex;
  std::condition_variable cv;
  bool block = false;
  bool rescanned = false;
  changes::TDirMon monitor(nullptr, nullptr);
  if (!monitor.SetFolder(tree.root())) std::abort();
  monitor.set_callback([&](changes::TDirMon&, int change, std::string_view, std::string_view name) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return !block; });
    if (change == changes::kMonitorRescan && name.empty()) rescanned = true;
    cv.notify_all();
  });
  if (!monitor.Start()) std::abort();
  WaitReady(monitor);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard<std::mutex> guard(mutex);
      block = true;
      rescanned = false;
    }
    // Held in its call-back while far more changes happen than the kernel queues.
    (void)::utimensat(AT_FDCWD, (tree.root() + "f0").c_str(), nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 20000; ++i) {
      (void)::utimensat(AT_FDCWD, (tree.root() + "f" + std::to_string(i % 100)).c_str(), nullptr,
                        0);
    }
    for (int i = 0; i < 100; ++i) {
      std::filesystem::create_directories(tree.root() + "made" + std::to_string(round) + "/m" +
                                          std::to_string(i));
    }
    ++round;
    state.ResumeTiming();
    {
      std::unique_lock<std::mutex> lock(mutex);
      block = false;
      cv.notify_all();
      cv.wait(lock, [&] { return rescanned; });
    }
  }
  const changes::MonitorStatus status = monitor.Status();
  state.counters["watches"] = static_cast<double>(status.watched_folders);
  state.counters["overflows"] = static_cast<double>(status.overflows);
  monitor.Stop();
}
BENCHMARK(BM_OverflowRecovery)
    ->Arg(1000)
    ->Arg(20000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
