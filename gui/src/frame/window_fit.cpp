#include "kyr_gui/frame/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace KYR::ClientGUI {

void FitWindowToScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize wanted = window->size().expandedTo(window->minimumSizeHint());
    // The frame (known once the window is shown) takes its part of the screen too.
    const QSize frame = (window->frameGeometry().size() - window->size()).expandedTo(QSize(0, 0));
    window->resize(wanted.boundedTo(screen->availableGeometry().size() - frame));
}

}  // namespace KYR::ClientGUI
