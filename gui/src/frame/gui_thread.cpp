#include "kyr_gui/frame/gui_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace KYR::ClientGUI {

bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool onGuiThreadOrBeforeHandOver(const QObject* object) {
    if (onGuiThread()) return true;
    // Made and filled on a worker before it is moved to the GUI thread, where views may show it.
    return object && object->thread() == QThread::currentThread();
}

void runOnGuiThread(std::function<void()> apply) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return apply();
    QMetaObject::invokeMethod(app, std::move(apply), Qt::QueuedConnection);
}

}  // namespace KYR::ClientGUI
