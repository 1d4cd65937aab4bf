#pragma once
// Showing a window again after hiding it, as a window takes a new modality only when it is shown
// again. Under X11 a hidden top-level window is withdrawn by the window manager, which takes it
// out of its frame; a window mapped again before the window manager has finished that may be
// left unmapped by it, while Qt counts it as shown: a modal window would then block input out of
// sight. The window is therefore shown again once the window manager has withdrawn it.

class QWidget;

namespace KYR::ClientGUI {

/// How long `showAgainInFront` waits for the window manager to withdraw the hidden window before
/// it shows the window anyway.
inline constexpr int kWithdrawWaitMs = 1000;

/// Hides `window` and shows it again in front with the focus (`showInFront`): at once where no
/// window manager withdraws windows (a platform other than X11), else from the event loop once
/// the window's WM_STATE says it is withdrawn, or after `kWithdrawWaitMs`. A window deleted or
/// shown by other code meanwhile, or whose parent's window has been hidden, is left as it is.
void showAgainInFront(QWidget& window);

}  // namespace KYR::ClientGUI
