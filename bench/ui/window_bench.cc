// The desktop window over an index of 10 000 documents: from the start of the
// engine to the window's first paint, and from Enter in the search field to
// the delivered rows of a common word. The index is built once in
// $VARUDARA_BENCH_WORK (default: a folder under /tmp) with the command-line
// tool; later runs reuse it.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "ui/main_window.h"
#include "ui/resident_host.h"
#include "ui/results_grid.h"

namespace {

// Times the window and the engine together in one process. main runs PrepareIndex first, which
// sets g_home, and MakeHost reads it, so no benchmark may start earlier. Each benchmark opens a
// ResidentHost, puts a TForm1 over it and pumps Qt events itself until the awaited sign comes: a
// paint event seen by FirstPaint, or the window's on_search_shown callback.
constexpr int kDocuments = 10000;
std::string g_home;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Documents of 40-200 words from a vocabulary of 5000; "budget" is in about
// one document in five.
bool PrepareIndex(const std::string& work) {
  // Set ahead of the early return, since the benchmarks need it for a reused index as well.
  g_home = work + "/home/";
  // The ready file is written last, so a preparation that broke off leaves none and the next run
  // starts from scratch.
  if (Exists(work + "/ready")) return true;
  const std::string docs = work + "/docs";
  // Deletes everything under work, so VARUDARA_BENCH_WORK must name a folder given over to this
  // benchmark.
  if (std::system(("rm -rf '" + work + "' && mkdir -p '" + docs + "'").c_str()) != 0) return false;
  std::mt19937 rng(1983);
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    // Gives 3 to 9 letters.
    const int len = 3 + static_cast<int>(rng() % 7);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  for (int d = 0; d < kDocuments; ++d) {
    const std::string sub = docs + "/" + std::to_string(d / 500);
    // The first document of each 500 makes the folder: document 500 makes "1", and 10 000
    // documents fill folders 0 to 19.
    if (d % 500 == 0 && ::mkdir(sub.c_str(), 0755) != 0) return false;
    std::ofstream out(sub + "/doc" + std::to_string(d) + ".txt");
    const int n = 40 + static_cast<int>(rng() % 160);
    for (int k = 0; k < n; ++k) out << words[rng() % words.size()] << (k % 12 == 11 ? "\n" : " ");
    if (rng() % 5 == 0) out << "budget\n";
  }
  // The build has to define this macro as a string literal with the path of the command-line tool.
  const std::string cli = VARUDARA_CLI_PATH;
  const std::string add = "'" + cli + "' --home '" + g_home + "' folders add '" + docs + "' >/dev/null";
  const std::string rebuild = "'" + cli + "' --home '" + g_home + "' rebuild >/dev/null";
  if (std::system(add.c_str()) != 0 || std::system(rebuild.c_str()) != 0) return false;
  std::ofstream(work + "/ready") << "1\n";
  return true;
}

// Notes that a paint event is on its way to the watched object and lets it through. The flag rises
// before the window handles the event, but the waiting loop sees it only once processEvents has
// returned.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(o, e);
  }
  bool painted = false;
};

// Opens a new host on the prepared index. Callers check ok() before they build a window on it.
std::unique_ptr<ui::ResidentHost> MakeHost() {
  service::ResidentOptions o;
  o.home = g_home;
  o.serve_socket = false;
  return std::make_unique<ui::ResidentHost>(std::move(o));
}

void BM_StartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    auto host = MakeHost();
    if (!host->ok()) {
      state.SkipWithError("the index cannot be opened");
      return;
    }
    const double engine_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    ui::TForm1::Options wo;
    wo.program_dir = g_home;
    wo.create_tray_icon = false;
    auto window = std::make_unique<ui::TForm1>(host.get(), wo);
    FirstPaint paint;
    window->installEventFilter(&paint);
    window->show();
    while (!paint.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double total_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    state.SetIterationTime(total_ms / 1000.0);
    // Each iteration overwrites these two counters, so they show the split of the last start only,
    // while the reported time covers all of them.
    state.counters["engine_ms"] = engine_ms;
    state.counters["window_ms"] = total_ms - engine_ms;
    state.PauseTiming();
    // The window was given a raw pointer to the host, so it has to go first. Timing is paused to
    // keep the teardown out.
    window.reset();
    host.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EnterToRows(benchmark::State& state) {
  auto host = MakeHost();
  if (!host->ok()) {
    state.SkipWithError("the index cannot be opened");
    return;
  }
  ui::TForm1::Options wo;
  wo.program_dir = g_home;
  wo.create_tray_icon = false;
  ui::TForm1 window(host.get(), wo);
  window.show();
  int shown = 0;
  // One search is shown without a key press. It is waited for below, or it would pass for the
  // answer to the first Enter.
  window.on_search_shown = [&] { ++shown; };
  while (shown < 1) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The field is looked up by its Qt object name, so renaming it in the window breaks this
  // benchmark.
  auto* edit = window.findChild<QLineEdit*>("Edit2");
  edit->setText(state.range(0) == 0 ? "budget" : "budget -zzzz");
  int32_t found = 0;
  for (auto _ : state) {
    // Read before the key press, because any later rise of the count is taken as the answer.
    const int before = shown;
    QElapsedTimer t;
    t.start();
    QTest::keyClick(edit, Qt::Key_Return);
    while (shown == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    found = window.results()->found();
  }
  state.counters["found"] = found;
  state.counters["rows"] = window.results()->rowCount();
}
BENCHMARK(BM_EnterToRows)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the QApplication, which picks its platform plugin on construction. A value
  // already in the environment is kept, so the run can also use a real display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const char* work = std::getenv("VARUDARA_BENCH_WORK");
  if (!PrepareIndex(work != nullptr ? work : "/tmp/varudara-window-bench")) {
    std::fprintf(stderr, "window_bench: the index of %d documents could not be made\n", kDocuments);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
