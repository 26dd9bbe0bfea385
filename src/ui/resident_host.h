#pragma once
// The main window's engine: the resident engine (live mode, real-time passes,
// the engine socket), the same one `varudara-cli watch` runs.

#include <memory>
#include <string>

#include "service/resident_engine.h"
#include "ui/engine_host.h"

namespace ui {

class ResidentHost : public EngineHost {
 public:
  explicit ResidentHost(service::ResidentOptions options);
  ~ResidentHost() override;

  [[nodiscard]] bool ok() const { return resident_->ok(); }
  [[nodiscard]] std::string problem() const { return resident_->problem(); }
  service::ResidentEngine& resident() { return *resident_; }

  // EngineHost
  [[nodiscard]] std::string index_name() const override;
  void Run(int work_mode) override;
  void Stop() override;
  void ApplySettings() override;
  [[nodiscard]] TIndxStatusState StatusState() const override;
  [[nodiscard]] CloseProtocol::Engine CloseState() const override;
  void Quit(std::function<void()> done) override;
  void QuitAndWait() override;
  search::TSearchIndex* search_index() override;
  search::TSmartFolders* smart_folders() override { return resident_->smart_folders(); }
  [[nodiscard]] WindowPlacement LoadPlacement() const override;
  void SavePlacement(const WindowPlacement& placement) override;
  bool HandleMessage(const std::string& name, int64_t sender) override;
  bool TryAgain(const std::string& path) override;
  void Log(const std::string& line) override;

 private:
  std::unique_ptr<service::ResidentEngine> resident_;
};

// The session autostart entry that starts the program hidden: written at the
// first start of a data home (a mark in the data home remembers it), never
// again, so that its removal or Hidden=true lasts. False when it could not be
// written.
bool RegisterAutoStart(const std::string& executable, const std::string& data_home);

}  // namespace ui
