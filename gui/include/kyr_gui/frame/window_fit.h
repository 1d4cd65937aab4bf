#pragma once
// Windows within their screen: a window, with the frame its window manager puts around it, takes
// no more than the free area of its screen and lies wholly inside it.

class QApplication;
class QRect;
class QWidget;

namespace KYR::ClientGUI {

/// Resizes `window` (a top-level widget) to its size grown to what its content needs at least and
/// bounded by the free area of its screen less its frame, and, once shown, moves it so that its
/// frame lies inside that area. Its content must scroll or shrink where the screen is smaller than
/// the content's minimum. A maximised, full-screen or minimised window is left alone.
void FitWindowToScreen(QWidget* window);

/// The area `window` (a top-level widget) takes on its screen with its frame, as the window system
/// tells the frame now. QWidget::frameGeometry() keeps the frame the widget saw at its last move or
/// resize, which is no frame at all when a window manager frames the window only afterwards.
QRect FramedGeometry(const QWidget& window);

/// Places `window` (a top-level widget not yet shown) centred over the window of its parent, inside
/// the free area of the parent's screen, as a position of its own. Qt centres a dialog over its
/// parent only as a position the window manager may choose to ignore, and a window manager that
/// places new windows itself then opens the dialog at the screen's corner. Nothing happens
/// without a visible parent.
void PlaceOverParent(QWidget* window);

/// Fits every main window and dialog of `app` as above whenever it is shown or resized, and
/// when its frame changes (a window manager frames a window only after it was shown). A move by
/// the user that keeps the frame is left alone. Installing it again does nothing.
void KeepWindowsOnScreen(QApplication& app);

}  // namespace KYR::ClientGUI
