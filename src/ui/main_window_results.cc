// The main window's results area: the grid, the preview pane and what wires
// them to the search threads.
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "search/search_exec.h"
#include "search/search_thread.h"
#include "ui/engine_bridge.h"
#include "ui/item_actions.h"
#include "ui/main_window.h"
#include "ui/resident_host.h"
#include "ui/results_area.h"

namespace ui {

// The order of construction matters here. MakeItemActions captures the raw pointer of
// action_pool_, so the pool has to exist first, and it is also handed system_launcher_. The
// results area then takes raw pointers to the model and to the object held by actions_, so both
// must be in place before it is built.
void TForm1::BuildResultsArea(QVBoxLayout* layout) {
  action_pool_ = std::make_unique<QThreadPool>();
  action_pool_->setMaxThreadCount(2);
  model_ = new TMyGrid(this);
  system_launcher_ = std::make_unique<SystemLauncher>();
  actions_ = std::make_unique<ItemActions>(MakeItemActions(system_launcher_.get()));
  results_area_ = new TResultsArea(model_, actions_.get(), this);
  results_area_->setObjectName(QStringLiteral("Panel13"));
  layout->addWidget(results_area_, 1);
  TPreviewPane* pane = results_area_->pane();
  pane->log = [this](const std::string& line) {
    if (host_ != nullptr) host_->Log(line);
  };
  results_area_->on_pane_closed = [this] { ShowPreviewPane(false); };
  // The grid reports a row number, which is looked up again when the action comes. A row the model
  // doesn't know gives null and the action is dropped.
  results_area_->view()->on_action = [this](int action, int32_t row) {
    const TMyGrid::Row* r = model_->RowAt(row);
    if (r == nullptr) return;
    (void)actions_->Start(action, ActionItemOfRow(*r));
  };
  // Without a host the default placement is used. The pane's side and size are changed only when a
  // placement is present, and a size of 0 or less keeps the pane's own.
  const WindowPlacement p = host_ != nullptr ? host_->LoadPlacement() : WindowPlacement{};
  if (p.present && p.pv_right) results_area_->MovePane(true);
  if (p.present && p.pv_metric > 0) results_area_->set_pane_metric(p.pv_metric);
}

// Builds the actions from what the host can offer. Only a ResidentHost that reports ok() has a
// configuration to read; otherwise the archive test stays empty and the stored mail null, and both
// are passed on that way.
ItemActions TForm1::MakeItemActions(Launcher* launcher) const {
  search::ArchiveExtensionTest is_archive;
  std::shared_ptr<const collection::StoredMail> stored_mail;
  if (auto* resident = dynamic_cast<ResidentHost*>(host_); resident != nullptr && resident->ok()) {
    const foundation::TINDXCONF& conf = *resident->resident().engine().conf();
    is_archive = search::ArchiveExtensions(conf);
    std::shared_ptr<collection::ConverterClient> converter;
    // With no converter program configured, the stored mail is still created, but with a null
    // converter.
    if (!conf.converter_program().empty()) {
      collection::ConverterSettings settings;
      settings.program = conf.converter_program();
      converter = std::make_shared<collection::ConverterClient>(conf.log(), settings);
    }
    stored_mail = std::make_shared<collection::StoredMail>(conf.log(), platform::HomeFolder(),
                                                           std::move(converter));
  }
  ItemActions actions(launcher, platform::WithTrailingSlash(platform::RuntimeFolder()),
                      std::move(is_archive));
  actions.set_stored_mail(std::move(stored_mail));
  // The task runner holds the pool by raw pointer, so the pool must outlive every ItemActions made
  // here, including those assigned later by set_launcher.
  actions.set_pool(
      [pool = action_pool_.get()](std::function<void()> task) { pool->start(std::move(task)); });
  return actions;
}

// Assigns into the existing ItemActions instead of allocating a new one, because the results area
// keeps the pointer it was given. A null launcher brings back the system launcher.
void TForm1::set_launcher(Launcher* launcher) {
  *actions_ = MakeItemActions(launcher != nullptr ? launcher : system_launcher_.get());
}

// Connects the model, the timer and the threads. threads_ and connections_ are used without a
// check while wiring, so they must be set before this is called.
void TForm1::WireResults() {
  // Timer 9: the preview of the selected row, 200 ms after the last move.
  auto* timer9 = new QTimer(this);
  timer9->setSingleShot(true);
  timer9->setInterval(200);
  connect(timer9, &QTimer::timeout, this, [this, timer9] {
    if (!threads_) return;
    // A thread still reading rows would turn the preview away: try again.
    if (threads_->running() > 0) {
      timer9->start();
      return;
    }
    threads_->PreviewTimerFired();
  });
  // Starting a QTimer that is already running restarts its 200 ms, so moving quickly over ten rows
  // leads to one timeout, after the last move.
  threads_->arm_preview_timer = [timer9] { timer9->start(); };
  connections_->set_icon_index([icons = model_->file_icons()](const std::string& name) {
    return icons->IndexOf(FromName(name));
  });
  model_->on_load_rows = [this] { FetchMoreRows(); };
  // The sort is only noted in pending_ and left to RunWhenIdle, like an open request below.
  model_->on_sort = [this](int key, bool descending) {
    pending_.sort = true;
    pending_.sort_key = key;
    pending_.sort_descending = descending;
    RunWhenIdle();
    return true;
  };
  model_->on_show_item = [this](int kind, int32_t row, int32_t anchor) {
    // The anchor of the last preview is kept so that ShowPreviewPane can ask for the same place
    // when the pane is shown again.
    if (kind == 1) preview_anchor_ = anchor;
    if (kind == 2) {
      // An open request is not lost to a thread still reading rows.
      pending_.open_row = row;
      RunWhenIdle();
      return;
    }
    threads_->ShowResultDocument(kind, row, false, anchor);
  };
  model_->on_show_full_doc = [this](std::shared_ptr<const search::TDocView> view, int kind,
                                    int32_t extra, const search::CellRecStrArr& cells,
                                    int32_t count) {
    results_area_->pane()->ShowFullDoc(std::move(view), kind, extra, cells, count);
  };
}

// Switches the pane and the button that brings it back: one is visible while the other is hidden.
// The threads are told as well, so that live previews follow the pane's state.
void TForm1::ShowPreviewPane(bool show) {
  TPreviewPane* pane = results_area_->pane();
  if (threads_) threads_->set_live_preview(show);
  show_preview_->setVisible(!show);
  if (!show) {
    pane->hide();
    return;
  }
  pane->show();
  // CurrentRow() counts from 1 here while ShowResultDocument gets a row from 0: row 3 is requested
  // as 2, and 0 requests nothing.
  if (threads_ && model_->CurrentRow() > 0)
    threads_->ShowResultDocument(1, model_->CurrentRow() - 1, false, preview_anchor_);
}

}  // namespace ui
