#pragma once
// What the main window asks of the resident engine. The program hands the
// window a host over service::ResidentEngine (resident_host.h); the window's
// tests hand it one over a small engine of their own.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/close_protocol.h"
#include "ui/status_line.h"

namespace search {
class TSearchIndex;
class TSmartFolders;
}

namespace ui {

struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool pv_right = false;
  int pv_metric = 0;
  bool present = false;
};

class EngineHost {
 public:
  virtual ~EngineHost() = default;
  [[nodiscard]] virtual std::string index_name() const = 0;
  // Work mode 2 rebuild, 3 update; asks when a run is already going.
  virtual void Run(int work_mode) = 0;
  // Stops a run (keeping what it collected), or pauses automatic indexing.
  virtual void Stop() = 0;
  // The settings changed on disk: the engine applies them.
  virtual void ApplySettings() = 0;
  [[nodiscard]] virtual TIndxStatusState StatusState() const = 0;
  // The engine's part of the close protocol (the quit flags are the window's).
  [[nodiscard]] virtual CloseProtocol::Engine CloseState() const = 0;
  // Stop, save the last changes; `done` may run on any thread.
  virtual void Quit(std::function<void()> done) = 0;
  virtual void QuitAndWait() = 0;
  // The index as this process searches it; null when there is none.
  virtual search::TSearchIndex* search_index() = 0;
  // The saved searches; null when the host keeps none.
  virtual search::TSmartFolders* smart_folders() { return nullptr; }
  [[nodiscard]] virtual WindowPlacement LoadPlacement() const = 0;
  virtual void SavePlacement(const WindowPlacement& placement) = 0;
  // A broadcast message the window does not handle itself (the mail
  // plug-in's), with its sender's process id; true when the engine took it.
  virtual bool HandleMessage(const std::string& /*name*/, int64_t /*sender*/) { return false; }
  // A line for the diagnostic log (written only while logging is on).
  virtual void Log(const std::string& /*line*/) {}
  // Reads a file left out of the index, or indexed by name only, again at the
  // next reading; false when the engine did not list it.
  virtual bool TryAgain(const std::string& /*path*/) { return false; }
};

}  // namespace ui
