// The main window's status: the log tab and its mark, the status bar's text and progress bar, the
// blocking progress dialog, the task manager and selection docks, and the about dialog.

#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/frame/about_dialog.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"

#include "kyr_api-3/console.h"

#include <QApplication>
#include <QDockWidget>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>
#include <QToolButton>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

// Shows the user what the program is doing and keeps blocking windows in sight. Console messages
// go through loggers to the log tab, the status text and the mark on the log tab's icon, while
// task counts drive the task dock's title and the abort button. The progress bar doubles as a
// switch for that dock through the event filter. Blocking progress disables the whole window, so
// each show needs a matching hide, and activation changes bring a modal window back to the front.
void QtClientMainWindow::setupLogWidget() {
    auto* console = Console::getInstance();
    if (!console) return;
    auto* model = new LoggerModel();
    model->setConsoleInstance(console);
    Console::AddLogger(model);
    Catalog::getInstance()->setLoggerModel(model);
    logWidget->SetModel(model);
}

void QtClientMainWindow::setupGUILogger() {
    auto* gui = new GUILogger();
    gui->setConsoleInstance(Console::getInstance());
    Console::AddLogger(gui);
    Catalog::getInstance()->setGuiLogger(gui);
    // Queued connections run the slots later in the window's own thread, so a message sent from a
    // worker thread does not touch widgets there. Direct connections would, which Qt does not
    // allow.
    QObject::connect(gui, &GUILogger::PrintStatusReceived, this, &QtClientMainWindow::printStatus_gui, Qt::QueuedConnection);
    QObject::connect(gui, &GUILogger::PrintWarningReceived, this, &QtClientMainWindow::printWarning_gui, Qt::QueuedConnection);
    QObject::connect(gui, &GUILogger::PrintErrorReceived, this, &QtClientMainWindow::printError_gui, Qt::QueuedConnection);
    m_messageBoxLogger = new MessageBoxLogger(this, Utils::LOG_ERROR, false);
    m_messageBoxLogger->setMute(true);
}

void QtClientMainWindow::setupTaskManager() {
    // Sends the bar's events through eventFilter(), which makes it clickable.
    progressBar->installEventFilter(this);
    dockWidget_taskManager->hide();
    auto* manager = TaskManager::getInstance();
    tableView_taskTable->setModel(manager);
    // The view does not take ownership of a delegate; the table passed as parent deletes it.
    tableView_taskTable->setItemDelegateForColumn(3, new TaskManagerDelegate(tableView_taskTable));
    tableView_taskTable->setItemDelegateForColumn(4, new TaskManagerDelegate(tableView_taskTable));
    QObject::connect(manager, &TaskManager::NumberOfRunningTasksChanged, this, &QtClientMainWindow::numberOfTasksChanged);
}

void QtClientMainWindow::AsyncConnectionSucceded(AsyncConnection* job, const std::string& message) {
    const int n = QThreadPool::globalInstance()->activeThreadCount();
    Console::SendDebug("Active threads: " + std::to_string(n));
    if (!message.empty()) Console::SendStatus(message);
    // A download that took locks reloads the feature model when the whole download has ended
    // (see Download); counting active pool threads here cannot tell that, since the reporting
    // job and the archive collector occupy pool threads themselves.
    (void)job;
}

void QtClientMainWindow::AsyncConnectionFailed(AsyncConnection*, const std::string& message) {
    const int n = QThreadPool::globalInstance()->activeThreadCount();
    Console::SendDebug("Active threads: " + std::to_string(n));
    if (!message.empty()) Console::SendWarning(message);
    // Sent only when no pool thread is active. printStatus_gui() compares with this exact text, so
    // both must change together.
    if (n == 0) Console::SendStatus("Ready.");
}

void QtClientMainWindow::SetProgressPercent(int percent) {
    progressBar->setRange(0, 100);
    // Shown for 1 to 99 only: 0 and 100 hide the bar. Setting the range first ends a busy display
    // left by setProgressBarBusy().
    progressBar->setVisible(percent >= 1 && percent <= 99);
    progressBar->setValue(percent);
}

void QtClientMainWindow::setProgressBarBusy(bool busy) {
    // A range of 0 to 0 makes Qt draw a moving busy bar without a percentage.
    progressBar->setRange(0, busy ? 0 : 100);
    progressBar->setVisible(busy);
}

void QtClientMainWindow::ShowBlockingProgress(QString label) {
    Console::SendStatus(ToStdString(label));
    setEnabled(false);
    progressBar->show();
    // An explicitly disabled child stays disabled when its parent is enabled again, so
    // HideBlockingProgress() has to enable the bar itself.
    progressBar->setEnabled(false);
    progressBar->setRange(0, 0);
    // Comes after the window's setEnabled(false), because disabling a widget also disables its
    // children.
    m_blockingProgress->setEnabled(true);
    m_blockingProgress->setHint(label);
    m_blockingProgress->show();
}

// Calls are not counted: after two shows, the first hide already unblocks the window.
void QtClientMainWindow::HideBlockingProgress() {
    setEnabled(true);
    progressBar->hide();
    progressBar->setEnabled(true);
    progressBar->setRange(0, 100);
    m_blockingProgress->hide();
    // The window manager gives the front to the window under the progress, the main window; a
    // window-modal window over it (the upload wizard) would then block it out of sight.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) showInFront(*modal);
}

void QtClientMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Goes on only when this window has just become the active one, not when it loses activation.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == this || !modal->isVisible()) return;
    // An application-modal window blocks every window; a window-modal one the windows it opened over.
    const QWidget* over = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
    // A window-modal dialog opened over another window, or without a parent, does not block this
    // one and is left where it is.
    if (modal->windowModality() != Qt::ApplicationModal && over != this) return;
    // After the activation: the window system is done with this window's then.
    QTimer::singleShot(0, modal, [front = QPointer<QWidget>(modal)] {
        if (front && front->isVisible() && QApplication::activeModalWidget() == front) showInFront(*front);
    });
}

void QtClientMainWindow::ShowTab(int tab) {
    // A disabled feature selection tab falls back to the connect tab; other tabs are not checked.
    if (tab == FeatureSelectionTab && !tab_container->isTabEnabled(FeatureSelectionTab)) tab = ConnectTab;
    tab_container->setCurrentIndex(tab);
}

void QtClientMainWindow::printStatus_gui(QString message) {
    // The task manager's idle "Ready." after a failed connect would read as if all were well.
    if (!m_connected && !m_connectFailedStatus.isEmpty() && message == QLatin1String("Ready."))
        message = m_connectFailedStatus;
    // 50 characters still fit whole; a text of 51 is cut to its first 50 plus dots. The tooltip
    // keeps the full text.
    statusLabel->setText(message.size() > 50 ? message.left(50) + QStringLiteral("...") : message);
    statusLabel->setToolTip(message);
}

// The latest call decides the icon, and any state other than Warning or Error removes it.
void QtClientMainWindow::setLogTabState(TabState state) {
    m_logTabState = state;
    switch (state) {
    case Warning: tab_container->setTabIcon(LogTab, QIcon(QStringLiteral(":/images/resources/small_warning.png"))); break;
    case Error: tab_container->setTabIcon(LogTab, QIcon(QStringLiteral(":/images/resources/small_error.png"))); break;
    default: tab_container->setTabIcon(LogTab, QIcon(QString()));
    }
}

// The text is ignored here; only the mark on the log tab changes.
void QtClientMainWindow::printWarning_gui(QString) { setLogTabState(Warning); }

void QtClientMainWindow::printError_gui(QString) { setLogTabState(Error); }

void QtClientMainWindow::numberOfTasksChanged(int taskCount) {
    if (taskCount < 1) {
        dockWidget_taskManager->setWindowTitle(tr("Task Manager"));
        btn_abort->setEnabled(false);
    } else {
        dockWidget_taskManager->setWindowTitle(tr("Task Manager (%1 running)").arg(taskCount));
        btn_abort->setEnabled(true);
    }
}

void QtClientMainWindow::showSelectionWidget() { dockWidget_selection->show(); }
void QtClientMainWindow::showTaskManager() { toogleShowTaskManager(true); }
// With forceShow the dock is shown even if already visible; without it, a visible dock is hidden.
void QtClientMainWindow::toogleShowTaskManager(bool forceShow) {
    if (!forceShow && dockWidget_taskManager->isVisible()) {
        dockWidget_taskManager->hide();
        return;
    }
    dockWidget_taskManager->show();
    auto* header = tableView_taskTable->horizontalHeader();
    header->hide();
    header->setSectionResizeMode(QHeaderView::Interactive);
    tableView_taskTable->hideColumn(0);
    const int w = header->width();
    // Shares of the header's width for columns 1 to 4, as column 0 is hidden. They add up to 1: a
    // width of 1000 gives about 530, 170, 200 and 100. They are applied again at each showing,
    // which replaces widths set by hand.
    const float widths[] = {0.53f, 0.17f, 0.2f, 0.1f};
    for (int i = 0; i < 4; ++i) header->resizeSection(i + 1, int(widths[i] * float(w)));
}

bool QtClientMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == progressBar) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            QFont font = progressBar->font();
            // Underlined while the mouse is over the bar, like a link, and plain again on leave.
            font.setUnderline(event->type() == QEvent::Enter);
            progressBar->setFont(font);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            toogleShowTaskManager(false);
        }
    }
    // The tabs' minimum changes with what they show (the database panel opened or closed).
    if (m_tabsArea && watched == m_tabsArea->widget() && event->type() == QEvent::LayoutRequest) {
        // The base class answers first and its result is returned unchanged, so the refit does not
        // swallow the layout request.
        const bool handled = QMainWindow::eventFilter(watched, event);
        fitTabsBesideDocks();
        return handled;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Goes to the shared task manager and names no task, so it is not limited to one request.
void QtClientMainWindow::cancelCurrentRequests() { TaskManager::getInstance()->InterruptAll(); }

void QtClientMainWindow::showAboutWindow() {
    AppLauncher::dia_AboutKYR about(this);
    about.toggleShowBuildInfo(true);
    execDialog(about);
}

void QtClientMainWindow::TabChanged(int index) {
    // Opening the log tab counts as having seen its messages; changing to another tab keeps the
    // mark.
    if (index == LogTab) setLogTabState(Normal);
}

}  // namespace KYR::ClientGUI
