#pragma once
// The desktop program's side of an index move at start-up: the transfer
// window TIndxCopyForm (about_box.h) shown while the configuration copies the
// index files into the index folder chosen in the options. The move may run on
// a worker (the program opens the index there); the window is always made and
// moved on the window's thread.

#include <QPointer>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/indx_conf.h"

class QString;

namespace ui {

class TIndxCopyForm;

class IndexTransferWindow : public foundation::IndexMoveProgress {
 public:
  // `program_dir`: the data home, whose "eng.txt" translates the window (the
  // built-in table is not installed yet while the engine is being built).
  explicit IndexTransferWindow(std::string program_dir);
  ~IndexTransferWindow() override;

  void Begin(int file_count) override;
  void Step(std::string_view file_name) override;
  void End(bool moved) override;

  // The window while a move runs, else null.
  [[nodiscard]] TIndxCopyForm* window() const { return window_; }
  // Observers for tests: the window's bar after each step, the outcome.
  std::function<void(int progress)> on_step;
  // Says that a move failed; tests replace it.
  std::function<void(const QString&)> warn;

 private:
  // Runs `call` on the window's thread and waits for it when called from
  // another thread; false on the window's thread (the caller goes on).
  static bool OnWindowThread(const std::function<void()>& call);
  std::string program_dir_;
  TIndxCopyForm* window_ = nullptr;  // owned while a move runs
};

}  // namespace ui
