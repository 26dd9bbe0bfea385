// The results grid and the preview pane without the engine: the grid is told
// there are N results and is answered, row by row, the way the search threads
// answer it (rows built in memory), so the figures are the grid's own: time
// from setting up N results to the first paint with the visible rows, time of
// a jump to the end, and the heap the grid and its view hold after scrolling
// through 200 pages. The preview: time from a document's arrival to its first visible
// text, and to the end of the rendering, for a 100 MB text and for a text with
// a million highlighted words.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/preview_pane.h"
#include "ui/results_grid.h"

namespace {

// Bytes of the heap in use.
long HeapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

search::TResultRow MakeRow(int32_t row) {
  search::TResultRow r;
  r.kind = 1;
  r.icon = 100;
  r.columns = {1, 6, 5, 3, 4};
  const std::string n = std::to_string(row);
  for (const std::string& text :
       {"Quarterly budget report " + n, std::string("01-02-2024 10:00:00"), std::string("12 KB"),
        std::string("/home/user/documents/reports/2024/"), "report" + n + ".txt"}) {
    search::TCellRecStr c;
    c.text = text;
    r.cells.push_back(c);
  }
  r.cells[0].spans.push_back({11, 6, 1});
  search::TCellRecStr citation;
  citation.text = "the figures of the quarterly budget show that the budget of row " + n +
                  " is within the plan agreed in the spring, with a small reserve";
  citation.spans = {{30, 6, 1}, {52, 6, 1}, {0, 0, 0}};
  r.cells.push_back(citation);
  r.view.record.kind = 1;
  return r;
}

// The search threads' part: rows from the top row to top + visible.
void Answer(ui::TMyGrid* grid) {
  const int32_t top = grid->TopRow();
  const int32_t to = std::min(grid->RowCount(), top + grid->VisibleRowCount());
  grid->LockDraw();
  for (int32_t r = top; r <= to; ++r)
    if (!grid->HasRow(r)) grid->AddRow(r, MakeRow(r));
  grid->UnlockDrawAndRepaint();
}

void BM_GridFirstPaint(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  long held_kb = 0;
  double end_ms = 0;
  size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* grid = new ui::TMyGrid;
    int fetches = 0;
    grid->on_load_rows = [&] {
      ++fetches;
      Answer(grid);
    };
    auto* view = new ui::TMyGridView(grid);
    view->resize(1000, 700);
    view->show();
    QCoreApplication::processEvents();
    const long before_kb = HeapKb();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    grid->SetupColumns(1, 1, n, {});
    grid->UnlockDrawAndRepaint();
    // First paint with the visible rows read.
    while (grid->RowAt(2) == nullptr) {
      view->viewport()->repaint();
      QCoreApplication::processEvents();
    }
    view->viewport()->repaint();
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    QElapsedTimer e;
    e.start();
    view->scrollToBottom();
    while (grid->RowAt(n) == nullptr) {
      view->viewport()->repaint();
      QCoreApplication::processEvents();
    }
    end_ms = static_cast<double>(e.nsecsElapsed()) / 1e6;
    // 200 pages down from the top.
    view->scrollToTop();
    for (int page = 0; page < 200; ++page) {
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() +
                                          view->verticalScrollBar()->pageStep());
      view->viewport()->repaint();
      QCoreApplication::processEvents();
    }
    loaded = grid->loaded_rows();
    held_kb = HeapKb() - before_kb;
    delete view;
    delete grid;
    state.ResumeTiming();
  }
  state.counters["jump_to_end_ms"] = end_ms;
  state.counters["rows_held"] = static_cast<double>(loaded);
  state.counters["heap_kb"] = static_cast<double>(held_kb);
}
BENCHMARK(BM_GridFirstPaint)
    ->Arg(10)
    ->Arg(10000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_PreviewFirstText(benchmark::State& state) {
  const bool many_words = state.range(0) == 1;
  std::string text;
  search::TDocView view;
  view.record.kind = 1;
  view.record.name = "/tmp/big.txt";
  if (many_words) {
    // A million highlighted words in 12 MB.
    text.reserve(12'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
      view.spans.push_back({static_cast<int32_t>(text.size() + 1), 6, static_cast<uint8_t>(1 + i % 5)});
      text += "budget and ";
      if (i % 8 == 7) text += "\n";
    }
  } else {
    const std::string line = "a line of an enormous log file with nothing to highlight in it\n";
    text.reserve(100 * 1024 * 1024);
    while (text.size() + line.size() < 100 * 1024 * 1024) text += line;
  }
  view.text = std::move(text);
  // As the search thread hands it over: the view itself, not a copy.
  const auto shared = std::make_shared<const search::TDocView>(std::move(view));
  double total_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ui::TPreviewPane pane(nullptr);
    pane.resize(800, 600);
    pane.show();
    bool done = false;
    pane.on_rendered = [&] { done = true; };
    QCoreApplication::processEvents();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    pane.ShowFullDoc(shared, 1, 0, {}, 5);
    while (pane.batches_applied() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    // The window keeps serving events while the rest arrives.
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    total_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    pane.StopThread();
    state.ResumeTiming();
  }
  state.counters["whole_render_ms"] = total_ms;
  state.counters["chars"] = static_cast<double>(shared->text.size());
}
BENCHMARK(BM_PreviewFirstText)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
