/*
 * Decides what a window close does, remembering between attempts whether quitting was requested
 * and confirmed.
 */
#include "ui/close_protocol.h"

namespace ui {

CloseAction CloseProtocol::OnClose(const Engine& e, bool tray_available,
                                   const std::function<bool()>& ask) {
  if (!quit_requested_) {
    if (tray_available) return CloseAction::kHide;
    quit_requested_ = true;
  }
  if (e.modal_open) {
    quit_requested_ = false;
    return CloseAction::kRefuse;
  }
  if (!quit_confirmed_) {
    if (!ask || !ask()) {
      quit_requested_ = false;
      return CloseAction::kRefuse;
    }
    // Kept, so the close repeated once the engine has finished does not ask again.
    quit_confirmed_ = true;
  }
  // Tested first, so changes arriving after the quit do not start another.
  if (e.quit_done) return CloseAction::kClose;
  if (e.quit_under_way) return CloseAction::kWaitForEngine;
  if (e.indexer_busy || e.unsaved_changes) return CloseAction::kQuitEngine;
  if (e.saving) return CloseAction::kWaitForEngine;
  return CloseAction::kClose;
}

}  // namespace ui
