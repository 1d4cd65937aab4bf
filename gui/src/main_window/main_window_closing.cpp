// Closing the main window. The open upload wizards close first and their locks are given back,
// then the user is asked about running tasks, which are interrupted. A close that has to wait
// for tasks does not wait inside the close event: it turns the close down, blocks the window's
// input, and closes the window from its own event loop once the tasks have ended or the bound
// has passed. The jobs hand their results over to this thread meanwhile, as at any other time.
// Calls a stalled server holds are ended after a moment, so that quitting does not wait for it.

#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_network.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace KYR::ClientGUI {

using Utils::Console;

namespace {
/// How often a closing window looks whether the tasks it waits for have ended.
constexpr int kClosePollMs = 20;
/// How long interrupted tasks may take to end by themselves before the calls still out are ended.
constexpr int kCloseGraceMs = 750;
}  // namespace

void QtClientMainWindow::closeEvent(QCloseEvent* event) {
    // The continuation's own close, once the wait is over.
    if (m_closing == Closing::Finishing) {
        event->accept();
        return;
    }
    event->ignore();
    // A second close while the first waits or asks neither asks again nor waits a second time.
    if (m_closing != Closing::No) return;
    std::vector<Task::TaskId> releases;
    if (!closeUploadWizards(releases)) return;
    if (!releases.empty()) {
        // The locks are given back before any task is interrupted: an interrupt that reached the
        // release before it started would skip it and leave the locks on the server.
        m_closing = Closing::GivingBackLocks;
        blockInputWhileClosing();
        auto* manager = TaskManager::getInstance();
        afterClosingWait(m_closeWaitMs, [manager, releases] { return manager->tasksEnded(releases); },
                         [this](bool ended) {
                             if (!ended) Console::SendWarning("Giving back the upload wizard's locks did not end in time.");
                             takeCloseStep(cancelRunningTasks());
                         });
        return;
    }
    switch (cancelRunningTasks()) {
    case CloseStep::Close:
        m_closing = Closing::No;
        event->accept();
        break;
    case CloseStep::Stay: endClosingState(); break;
    case CloseStep::Wait: break;
    }
}

bool QtClientMainWindow::closeOverBlockingTask() {
    if (!m_blockingProgress || !m_blockingProgress->isVisible() || QApplication::activeModalWidget() != m_blockingProgress)
        return false;
    // Stop, as the "Task" window's own Stop: the tasks are let go and the window takes input again.
    TaskManager::getInstance()->StopBlockingTasks();
    // Then the close, from the event loop as the window manager's close comes, unless a modal
    // window is still over this one (its close would run under that window's own loop).
    QTimer::singleShot(0, this, [this] {
        if (!QApplication::activeModalWidget()) close();
    });
    return true;
}

bool QtClientMainWindow::closeUploadWizards(std::vector<Task::TaskId>& releases) {
    for (auto* wizard : findChildren<UploadWizard2*>()) {
        if (!wizard->isVisible()) continue;
        if (!wizard->close()) return false;
        if (wizard->lockReleaseTaskId() != 0) releases.push_back(wizard->lockReleaseTaskId());
    }
    return true;
}

QtClientMainWindow::CloseStep QtClientMainWindow::cancelRunningTasks() {
    // Downloads that ended before the question have nothing to say about a cancel.
    std::erase_if(m_downloadBatches, [](const auto& batch) { return batch->hasEnded(); });
    auto* manager = TaskManager::getInstance();
    if (manager->runningTaskCount() == 0) return CloseStep::Close;
    toogleShowTaskManager(true);
    m_closing = Closing::Asking;
    // While the question is open no answer comes over it and no blocking task starts.
    manager->holdForQuitQuestion(true);
    const auto answer = askUser(QMessageBox::Warning, this, tr("Warning about running tasks"),
                                tr("The current instance has running background Tasks. Closing will cause to cancel "
                                   "all running Tasks. \n\n Are you sure to quit KYR Desktop and cancel all Tasks?"),
                                QMessageBox::YesToAll | QMessageBox::No);
    if (answer != QMessageBox::YesToAll) {
        manager->holdForQuitQuestion(false);
        return CloseStep::Stay;
    }
    // Downloads cancelled now leave nothing behind, also of their features that have finished;
    // one that ended while the question was open keeps its files. The log says which.
    for (const auto& batch : m_downloadBatches) batch->cancel();
    m_downloadBatches.clear();
    // Every task is stopped, those that waited for the answer too, and what a continuation
    // starts from now on starts stopped.
    manager->quitting();
    m_closing = Closing::CancellingTasks;
    blockInputWhileClosing();
    // An interrupted task ends at its next interruption point, but one whose call a stalled server
    // holds would keep the close until the call bound: after a moment the calls still out are
    // ended, as the end of the program ends them, and their tasks end as stopped ones.
    const auto allEnded = [manager] { return manager->allEnded(); };
    afterClosingWait(std::min(kCloseGraceMs, m_closeWaitMs), allEnded, [this, allEnded](bool ended) {
        if (!ended) ClientUtils::GrpcNetwork::closeAllConnections();
        afterClosingWait(m_closeWaitMs, allEnded, [this](bool ended) {
            if (!ended) Console::SendWarning("Some tasks did not end in time; closing anyway.");
            finishClose();
        });
    });
    return CloseStep::Wait;
}

void QtClientMainWindow::takeCloseStep(CloseStep step) {
    switch (step) {
    case CloseStep::Close: finishClose(); break;
    case CloseStep::Stay: endClosingState(); break;
    case CloseStep::Wait: break;
    }
}

void QtClientMainWindow::blockInputWhileClosing() {
    statusBar()->showMessage(tr("Closing ..."));
    if (!m_blockedWhileClosing.empty()) return;
    std::vector<QWidget*> parts{centralWidget()};
    for (auto* dock : findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly)) parts.push_back(dock);
    for (auto* part : parts) {
        if (!part || !part->isEnabled()) continue;
        part->setEnabled(false);
        m_blockedWhileClosing.emplace_back(part);
    }
}

void QtClientMainWindow::endClosingState() {
    m_closing = Closing::No;
    TaskManager::getInstance()->endQuitting();
    for (const auto& part : m_blockedWhileClosing)
        if (part) part->setEnabled(true);
    m_blockedWhileClosing.clear();
    statusBar()->clearMessage();
}

void QtClientMainWindow::afterClosingWait(int msecs, std::function<bool()> ended, std::function<void(bool)> then) {
    auto* poll = new QTimer(this);
    poll->setInterval(kClosePollMs);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, this, [poll, clock, msecs, ended = std::move(ended), then = std::move(then)] {
        const bool done = ended();
        if (!done && clock->elapsed() < msecs) return;
        poll->stop();
        poll->deleteLater();
        // `then` may ask (a box's own loop) or close the window: it runs from a copy.
        const auto next = then;
        next(done);
    });
    poll->start();
}

void QtClientMainWindow::finishClose() {
    const QPointer<QtClientMainWindow> self(this);
    m_closing = Closing::Finishing;
    close();
    // A window that is shown again closes as a new one.
    if (self) endClosingState();
}

}  // namespace KYR::ClientGUI
