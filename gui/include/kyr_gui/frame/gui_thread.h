#pragma once
// Models and widgets are created, changed and destroyed on the GUI thread only: a worker reads
// from the server and hands its result over by a queued call. The check below makes a change
// off that thread fail at once in the debug build (the test programs abort), instead of showing
// later as a freed item under a view.

#include <QtGlobal>

#include <functional>

class QObject;

namespace KYR::ClientGUI {

/// True on the application's thread, and when there is no application (a model used alone).
bool onGuiThread();

/// `onGuiThread`, or a call on the thread `object` lives on while that is not the GUI thread: a
/// model made and filled on a worker before it is handed over (no view shows it yet).
bool onGuiThreadOrBeforeHandOver(const QObject* object);

/// Runs `apply` on the GUI thread: at once when called there (or with no application), else
/// queued to it, in the order asked, without waiting for it. How a worker hands a model its
/// result.
void runOnGuiThread(std::function<void()> apply);

}  // namespace KYR::ClientGUI

/// Asserts, in the debug build, that the calling thread is the GUI thread; `what` names the
/// model or widget touched.
#define KYR_ASSERT_GUI_THREAD(what) Q_ASSERT_X(::KYR::ClientGUI::onGuiThread(), what, "touched off the GUI thread")

/// `KYR_ASSERT_GUI_THREAD` for a model that a worker may make and fill before it hands it over.
#define KYR_ASSERT_GUI_THREAD_OR_BEFORE_HAND_OVER(object, what) \
    Q_ASSERT_X(::KYR::ClientGUI::onGuiThreadOrBeforeHandOver(object), what, "touched off the GUI thread")
