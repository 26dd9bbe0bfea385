#pragma once
// What closing the main window means: hide it to the tray, stay, or quit once
// the user confirmed and the engine has stopped and saved. The window answers
// the questions through CloseProtocol::Engine and carries out the action.

#include <functional>
#include <string_view>

namespace ui {

inline constexpr std::string_view kQuitQuestion =
    "ROZORE Varudara should always run in background to perform actual search of your data. If "
    "you quit, you will not be able to find items that you received or viewed while the program "
    "was not running.\r\n\r\nAre you sure you want to quit ROZORE Varudara?";

enum class CloseAction {
  kHide,          // refuse the close, hide the window to the tray
  kRefuse,        // refuse the close and stay as is
  kQuitEngine,    // refuse, stop the indexer and save the last changes; close again when done
  kWaitForEngine, // refuse; the engine's completion closes the window again
  kClose,         // store the placement and close: the program ends
};

class CloseProtocol {
 public:
  struct Engine {
    bool modal_open = false;      // the options dialog or the about box is visible
    bool indexer_busy = false;    // an indexer thread works on anything but a save
    bool saving = false;          // a save of the last changes is running
    bool unsaved_changes = false; // real-time changes not yet on disk
    bool quit_under_way = false;  // the engine's quit has been started and is not done
    bool quit_done = false;       // the engine's quit has finished
  };

  // Tray Exit, toolbar command 5: ask before quitting.
  void RequestQuit() { quit_requested_ = true; }
  // "Rozore External Exit": quit without the question.
  void RequestQuitConfirmed() { quit_requested_ = quit_confirmed_ = true; }
  // The window was shown again from the tray or another start.
  void CancelQuitRequest() { quit_requested_ = false; }

  // `tray_available`: without a tray a hidden window has no way back, so a
  // plain close becomes a quit request. `ask` puts the quit question (true: Yes).
  CloseAction OnClose(const Engine& engine, bool tray_available, const std::function<bool()>& ask);

  [[nodiscard]] bool quit_requested() const { return quit_requested_; }
  [[nodiscard]] bool quit_confirmed() const { return quit_confirmed_; }

 private:
  bool quit_requested_ = false;
  bool quit_confirmed_ = false;
};

}  // namespace ui
