#pragma once
// How long the user has been away from keyboard and mouse, for the indexer's
// idle wait: the X11 screen-saver extension under X11, else the desktop's idle
// monitor over D-Bus (GNOME's Mutter, then the freedesktop screen saver).
// Where none answers, idle time is unknown and indexing does not pause.

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "changes/timers.h"

namespace ui {

class DesktopIdleSource : public QObject, public changes::IdleSource {
  Q_OBJECT

 public:
  // Create on the window's thread; the queries run on any thread.
  explicit DesktopIdleSource(QObject* parent = nullptr);
  ~DesktopIdleSource() override;

  [[nodiscard]] std::optional<uint32_t> IdleMilliseconds() const override;
  [[nodiscard]] bool ProgramWindowActive() const override { return active_.load(); }
  // Which way idle time is measured: "x11", "mutter", "screensaver" or "none".
  [[nodiscard]] const char* method() const;

 private:
  enum class Method { kNone, kX11, kMutter, kScreenSaver };
  [[nodiscard]] std::optional<uint32_t> Query(Method m) const;

  Method method_ = Method::kNone;
  std::atomic<bool> active_{false};
  mutable std::mutex x11_mutex_;
  void* display_ = nullptr;  // Display*, used only under x11_mutex_
};

}  // namespace ui
