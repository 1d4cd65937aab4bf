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
    window->resize(wanted.boundedTo(screen->availableGeometry().size()));
}

}  // namespace KYR::ClientGUI
