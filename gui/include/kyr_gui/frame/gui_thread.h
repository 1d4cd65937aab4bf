#pragma once
// Models and widgets are created, changed and destroyed on the GUI thread only: a worker reads
// from the server and hands its result over by a queued call. The check below makes a change
// off that thread fail at once in the debug build (the test programs abort), instead of showing
// later as a freed item under a view.

#include <QtGlobal>

#include <functional>

namespace KYR::ClientGUI {

/// True on the application's thread, and when there is no application (a model used alone).
bool onGuiThread();

/// Runs `apply` on the GUI thread: at once when called there (or with no application), else
/// queued to it, in the order asked, without waiting for it. How a worker hands a model its
/// result.
void runOnGuiThread(std::function<void()> apply);

}  // namespace KYR::ClientGUI

/// Asserts, in the debug build, that the calling thread is the GUI thread; `what` names the
/// model or widget touched.
#define KYR_ASSERT_GUI_THREAD(what) Q_ASSERT_X(::KYR::ClientGUI::onGuiThread(), what, "touched off the GUI thread")
