// Raising the window for another start of the program: the desktop hands
// the second start a token that allows it to take the focus
// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11); the second
// start passes it on with its message, and the running window uses it.
#ifndef VARUDARA_UI_WINDOW_ACTIVATION_H_
#define VARUDARA_UI_WINDOW_ACTIVATION_H_

#include <string>

class QWidget;

namespace ui {

// The token this process was started with (Wayland's first), or "" when
// there is none or it is not one that can be passed on.
[[nodiscard]] std::string ActivationTokenFromEnvironment();

// Makes the next activation of `window` use `token`: on Wayland the token is
// given to Qt's activation request through XDG_ACTIVATION_TOKEN; on X11 it
// becomes the window's startup id (and ends the launch feedback). Returns
// false when the platform takes no token (or the token is not valid).
bool UseActivationToken(QWidget* window, const std::string& token);

}  // namespace ui

#endif  // VARUDARA_UI_WINDOW_ACTIVATION_H_
