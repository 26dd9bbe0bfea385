// The window's thread while a very large picture is previewed and the
// selection moves on: a picture of about 100 MB (uncompressed BMP, 5800 x
// 5800) is previewed, and 20 ms later, while its thumbnail is still being
// decoded, the next item is. A 1 ms timer on the window's thread measures the
// longest time the thread did not get to it (goal: under 50 ms); the two
// preview calls are timed as well.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/encoding.h"
#include "ui/item_actions.h"
#include "ui/preview_pane.h"

namespace {

std::string g_picture;

search::TDocView Item(int kind, const std::string& name, const std::string& text = {}) {
  search::TDocView v;
  v.record.kind = static_cast<uint8_t>(kind);
  v.record.name = name;
  v.text = text;
  return v;
}

void BM_PreviewHugePictureThenMoveOn(benchmark::State& state) {
  ui::ItemActions actions(nullptr, {}, {});
  ui::TPreviewPane pane(&actions);
  pane.resize(700, 500);
  pane.show();
  QTest::qWait(50);
  search::CellRecStrArr cells;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a line of the next document with a word in it\n";
  double worst_gap_ms = 0;
  double worst_call_ms = 0;
  for (auto _ : state) {
    QElapsedTimer since_tick;
    since_tick.start();
    double gap = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      gap = std::max(gap, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
      since_tick.restart();
    });
    tick.start();
    int rendered = 0;
    pane.on_rendered = [&] { ++rendered; };
    QElapsedTimer call;
    call.start();
    pane.ShowFullDoc(Item(5, g_picture), 1, 0, cells, 5);
    double calls = static_cast<double>(call.nsecsElapsed()) / 1e6;
    QTest::qWait(20);
    call.restart();
    pane.ShowFullDoc(Item(1, "/tmp/next.txt", text), 1, 0, cells, 5);
    calls = std::max(calls, static_cast<double>(call.nsecsElapsed()) / 1e6);
    QElapsedTimer t;
    t.start();
    while (rendered < 1 && t.elapsed() < 20000) QTest::qWait(1);
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    // The old worker ends on its own; let it before the next round.
    while (pane.retired_threads() > 0 && t.elapsed() < 60000) {
      QTest::qWait(5);
      pane.ShowFullDocWin(false);
    }
    tick.stop();
    worst_gap_ms = std::max(worst_gap_ms, gap);
    worst_call_ms = std::max(worst_call_ms, calls);
  }
  state.counters["longest_busy_ms"] = worst_gap_ms;
  state.counters["longest_call_ms"] = worst_call_ms;
}
BENCHMARK(BM_PreviewHugePictureThenMoveOn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* work = std::getenv("VARUDARA_BENCH_WORK");
  const std::string dir = work != nullptr ? work : "/tmp/varudara-preview-bench";
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
  const std::string path = dir + "/huge.bmp";
  if (!QFileInfo::exists(QString::fromStdString(path))) {
    QImage image(5800, 5800, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
      uchar* line = image.scanLine(y);
      for (int x = 0; x < image.width() * 3; ++x) line[x] = static_cast<uchar>((x ^ y) & 0xff);
    }
    if (!image.save(QString::fromStdString(path), "BMP")) return 1;
  }
  if (!platform::Utf8ToCp1251(path, &g_picture)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
