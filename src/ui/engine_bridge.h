#pragma once
// The engine's calls into the window (engine::TIndxUi). They arrive on the
// indexer, timer and monitor threads and reach the widgets only as queued
// signals on the window's thread; a question blocks the asking thread until
// the user answered on the window's thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <string_view>

#include "engine/indx.h"

namespace ui {

class EngineBridge : public QObject, public engine::TIndxUi {
  Q_OBJECT

 public:
  explicit EngineBridge(QObject* parent = nullptr) : QObject(parent) {}

  bool Confirm(std::string_view question) override;
  // The program is ending: questions from other threads are answered No at
  // once, since the window's thread may be waiting for those threads.
  void SetEnding() { ending_.store(true); }
  void StatusChanged(const engine::TINDX& engine) override;
  void StatusText(std::string_view text) override;
  void RealtimePassFinished(int32_t indexed, int32_t deleted, double seconds) override;
  void RunFinished(int32_t work_mode, bool interrupted, int32_t items) override;
  void Notice(std::string_view text) override;
  // Notices come as signals once the window follows the engine; those of
  // the engine's start (before any window) are kept and returned here.
  [[nodiscard]] QStringList StartNotices();

 signals:
  void statusChanged();
  void statusText(const QString& text);
  void runFinished(int work_mode, bool interrupted, int items);
  void notice(const QString& text);

 private:
  bool Ask(const QString& question);
  std::atomic<bool> ending_{false};
  std::mutex notice_mutex_;
  bool notices_followed_ = false;
  QStringList early_notices_;
};

// Text of the engine (Windows-1251) for a widget.
[[nodiscard]] QString FromInternal(std::string_view text);
// A file or folder name (the system's bytes) for a widget: bytes that are not
// UTF-8 are shown as U+FFFD. Display cells of the search are UTF-8 already
// and go the same way.
[[nodiscard]] QString FromName(std::string_view bytes);
// A name the user typed or picked, as the system spells it.
[[nodiscard]] std::string NameBytes(const QString& text);
// A widget's text in the engine's encoding; false when a character has no
// place in it.
[[nodiscard]] bool ToInternal(const QString& text, std::string* out);

}  // namespace ui
