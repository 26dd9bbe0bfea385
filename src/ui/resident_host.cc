/*
 * Connects the main window to the resident engine: the window's calls are passed on to the one
 * ResidentEngine owned here, and the engine's state is copied into small plain structs. Most calls
 * first ask ok(), and do nothing or answer with defaults when the engine did not start. The state
 * calls read the engine afresh each time and keep nothing between calls. The autostart function at
 * the end uses no engine, only files.
 */
#include "ui/resident_host.h"

#include "engine/index_files.h"
#include "foundation/indx_conf.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/xdg.h"
#include "service/plug_channel.h"

namespace ui {

ResidentHost::ResidentHost(service::ResidentOptions options)
    : resident_(std::make_unique<service::ResidentEngine>(std::move(options))) {}

ResidentHost::~ResidentHost() = default;

std::string ResidentHost::index_name() const {
  return resident_->ok() ? const_cast<service::ResidentEngine&>(*resident_).engine().index_name()
                         : std::string("1");
}

void ResidentHost::Run(int work_mode) {
  if (!resident_->ok()) return;
  engine::TINDX& e = resident_->engine();
  (void)e.New_Indx_Run(true, e.index_name(), false, work_mode);
}

bool ResidentHost::TryAgain(const std::string& path) {
  return resident_->ok() && resident_->engine().TryAgain(path);
}

void ResidentHost::Stop() {
  if (!resident_->ok()) return;
  (void)resident_->engine().New_Indx_Run_Stop(false);
}

void ResidentHost::ApplySettings() {
  if (resident_->ok()) resident_->engine().New_Indx_Run_UpPars();
}

TIndxStatusState ResidentHost::StatusState() const {
  TIndxStatusState s;
  auto& r = const_cast<service::ResidentEngine&>(*resident_);
  if (!r.ok()) return s;
  engine::TINDX& e = r.engine();
  const int mode = e.current_thread_mode();
  // With thread mode 0 the engine is not asked at all and busy stays false.
  s.busy = mode != 0 && e.New_Indx_Busy(0);
  s.thread_mode = mode;
  s.work_mode = e.work_mode();
  s.saving_state = e.files()->saving_state();
  const engine::TINDXStat stat = e.stat();
  s.kilobytes = stat.kilobytes;
  s.items = stat.items;
  // Times are counted in days, so the difference is multiplied by the seconds of a day: 0.25
  // becomes 21600. Without a start time the field keeps its default.
  if (stat.start_time > 0) s.elapsed_seconds = (platform::NowLocalDateTime() - stat.start_time) * 86400.0;
  s.stopped_by_user = e.conf()->timers_stopped();
  return s;
}

CloseProtocol::Engine ResidentHost::CloseState() const {
  CloseProtocol::Engine c;
  auto& r = const_cast<service::ResidentEngine&>(*resident_);
  if (!r.ok()) return c;
  engine::TINDX& e = r.engine();
  c.indexer_busy = e.New_Indx_Busy(engine::kThreadSaveLast);
  // True only while a pass runs and that pass is the saving one.
  c.saving = e.New_Indx_Busy(0) && e.current_thread_mode() == engine::kThreadSaveLast;
  // Outside real-time mode HasUnsavedChanges is not asked and the field is false.
  c.unsaved_changes = e.realtime() && e.HasUnsavedChanges();
  return c;
}

// Without a working engine `done` runs at once, inside this call, so the caller must be ready for
// that. An empty `done` is accepted there.
void ResidentHost::Quit(std::function<void()> done) {
  if (!resident_->ok()) {
    if (done) done();
    return;
  }
  resident_->Quit(std::move(done));
}

void ResidentHost::QuitAndWait() {
  if (resident_->ok()) resident_->QuitAndWait();
}

search::TSearchIndex* ResidentHost::search_index() {
  return resident_->ok() ? resident_->search_index() : nullptr;
}

WindowPlacement ResidentHost::LoadPlacement() const {
  WindowPlacement p;
  auto& r = const_cast<service::ResidentEngine&>(*resident_);
  const foundation::TINDXCONF::WindowSettings& w = r.engine().conf()->window();
  p.x = w.win_x;
  p.y = w.win_y;
  p.width = w.win_width;
  p.height = w.win_height;
  p.pv_right = w.pv_right;
  p.pv_metric = w.pv_metric;
  p.present = w.all_present;
  return p;
}

void ResidentHost::SavePlacement(const WindowPlacement& p) {
  resident_->engine().conf()->SaveWindowSettings(p.x, p.y, p.pv_metric, p.pv_right, p.height,
                                                  p.width);
}

bool ResidentHost::HandleMessage(const std::string& name, int64_t sender) {
  service::PlugChannel* channel = resident_->plug_channel();
  return channel != nullptr && channel->HandleMessage(name, sender);
}

void ResidentHost::Log(const std::string& line) { resident_->engine().Log(line); }

// The marker is written last: if the entry cannot be written, no marker is left and the next call
// tries again. A non-empty entry that is already there is kept and only the marker is added; an
// empty one counts as missing. `data_home` is joined as it is, so it must end in a slash.
bool RegisterAutoStart(const std::string& executable, const std::string& data_home) {
  if (executable.empty()) return false;
  // Once per data home: an entry the user removed, or turned off in the
  // desktop's settings (Hidden=true), stays as the user left it.
  const std::string marker = data_home + "autostart_registered";
  if (platform::FileExists(marker)) return true;
  const std::string folder = platform::XdgConfigHome() + "autostart/";
  const std::string file = folder + "varudara.desktop";
  std::string existing;
  const bool present = platform::ReadFile(file, &existing, 1024 * 1024) && !existing.empty();
  if (!present &&
      (!platform::MakeDirs(folder) ||
       !platform::WriteFileAtomic(file, foundation::TINDXCONF::AutoStartEntry(executable))))
    return false;
  return platform::WriteFileAtomic(marker, "the autostart entry was written once\n");
}

}  // namespace ui
