/*
 * Moves a small index between temporary folders by loading a TINDXCONF whose conf.txt names a new
 * place, and watches the IndexTransferWindow that is handed in as the receiver of the progress.
 * The tests cover a move on the window's own thread, one on a worker and one that fails. They hook
 * on_step and warn before the load, because the window exists only while the move runs.
 */
#include "ui/index_transfer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/indx_conf.h"
#include "test_util.h"
#include "ui/about_box.h"

namespace ui {
namespace {

using foundation::TINDXCONF;

// A data home whose conf.txt moves the index into "moved/" at the next load.
struct MoveFixture {
  // Eight kinds with two numbers each would make 16 files, but n stops the loops at 13, the last
  // being "1_i". With the ISPELL file the move has 14 steps.
  MoveFixture() {
    home = dir.path() + "home/";
    old_dir = dir.path() + "old/";
    new_dir = dir.path() + "moved/";
    std::filesystem::create_directories(new_dir);
    int n = 0;
    for (const char* kind : {"_w", "_c", "_d", "_b", "_sd", "_sdd", "_i", "_u"}) {
      for (int index = 1; index <= 2 && n < 13; ++index, ++n)
        dir.Write("old/" + std::to_string(index) + kind, "index data");
    }
    dir.Write("old/ISPELL/ispell.txt", "en\n");
    dir.Write("home/conf.txt", "[global]\nindx_dir=" + old_dir + "\nnew_indx_dir=" + new_dir + "\n");
  }
  // Loading the configuration is what performs the move. The result is true only if the load
  // succeeds and the index folder is the new one afterwards.
  bool Load(IndexTransferWindow* window) {
    TINDXCONF::Options o;
    o.program_dir = home;
    o.move_progress = window;
    TINDXCONF conf(TINDXCONF::Kind::kLight, o);
    return conf.LoadFromFile(true, false, false) && conf.indx_dir() == new_dir;
  }
  testutil::TempDir dir;
  std::string home, old_dir, new_dir;
};

TEST(IndexTransfer, TheWindowShowsWhileTheIndexFilesAreCopied) {
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "with eng.txt" : "without eng.txt");
    MoveFixture f;
    if (english)
      f.dir.Write("home/eng.txt", "[IndxCopyForm]\nIndxCopyForm.caption=Index transfer\n");
    IndexTransferWindow window(f.home);
    std::vector<int> bar;
    QString title;
    bool visible = true;
    // Title and visibility have to be taken during the steps, since window() is null once the load
    // returns. A single step without a visible window turns visible false for good.
    window.on_step = [&](int progress) {
      bar.push_back(progress);
      visible = visible && window.window() != nullptr && window.window()->isVisible();
      title = window.window()->windowTitle();
    };
    ASSERT_TRUE(f.Load(&window));
    EXPECT_TRUE(visible);
    EXPECT_EQ(title, english ? QStringLiteral("Index transfer") : QString::fromUtf8("Перенос индекса"));
    // Thirteen index files and one language file: the bar is full after the
    // eleventh index file and stays so.
    ASSERT_EQ(bar.size(), 14u);
    // Each step adds 10 up to a limit of 110, which step 11 reaches; steps 12 to 14 leave it
    // there.
    EXPECT_EQ(bar[0], 10);
    EXPECT_EQ(bar[10], 110);
    EXPECT_EQ(bar[13], 110);
    EXPECT_EQ(window.window(), nullptr);  // gone when the move ended
    EXPECT_TRUE(std::filesystem::exists(f.new_dir + "1_w"));
    EXPECT_FALSE(std::filesystem::exists(f.old_dir + "1_w"));
  }
}

// The program opens the index (and moves it) on a worker: the window is made
// and moved on the window's thread, which keeps handling its events.
TEST(IndexTransfer, AMoveOnAWorkerDrivesTheWindowOnTheWindowsThread) {
  MoveFixture f;
  IndexTransferWindow window(f.home);
  std::vector<int> bar;
  bool on_window_thread = true;
  window.on_step = [&](int progress) {
    bar.push_back(progress);
    on_window_thread = on_window_thread && QThread::currentThread() == qApp->thread();
  };
  std::atomic<bool> done{false};
  bool loaded = false;
  std::thread mover([&] {
    loaded = f.Load(&window);
    done = true;
  });
  // This thread has to keep handling events while the worker moves the files, as the steps are
  // expected to run here. None are handled after the loop, so all 14 steps and the removal of the
  // window must be through by then. The time limit ends the loop, but join still waits for the
  // worker.
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  mover.join();
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(on_window_thread);
  EXPECT_EQ(bar.size(), 14u);
  EXPECT_EQ(window.window(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(f.new_dir + "1_w"));
}

TEST(IndexTransfer, AFailedMoveIsReportedAndLeavesTheIndexWhereItWas) {
  MoveFixture f;
  // A plain file under that name keeps a folder from being created there, whatever rights the test
  // runs with.
  f.dir.Write("moved/TEMP", "a file where the TEMP folder has to go");
  IndexTransferWindow window(f.home);
  QStringList warnings;
  window.warn = [&](const QString& text) { warnings << text; };
  EXPECT_FALSE(f.Load(&window));
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings[0].contains("stays where it was"));
  EXPECT_EQ(window.window(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(f.old_dir + "1_w"));
}

}  // namespace
}  // namespace ui
