#pragma once
// The size a window opens at: what its form gives, grown to what its content needs at least and
// bounded by the free area of its screen, so that no window opens larger than the screen.

class QWidget;

namespace KYR::ClientGUI {

/// Resizes `window` (a top-level widget) as above; its content must scroll or shrink where the
/// screen is smaller than the content's minimum.
void FitWindowToScreen(QWidget* window);

}  // namespace KYR::ClientGUI
