/*
 * Builds the main window of the desktop client and keeps its display in step with the connection,
 * the console log and the running tasks. The constructor makes the widgets first, then attaches
 * the log model, the GUI logger and the task manager, and shares its models through the Catalog
 * singleton. Console messages come back to the window as queued signals, while task signals drive
 * the progress displays and the Abort button. Settings are read and written by two mirrored
 * methods that have to use the same keys. Closing asks first while tasks run, and the destructor
 * takes the loggers out of the console again.
 */
#include "kyr_gui/main_window.h"

#include "kyr_gui/about_dialog.h"
#include "kyr_gui/async_connection.h"
#include "kyr_gui/catalog.h"
#include "kyr_gui/display.h"
#include "kyr_gui/endpoint_model.h"
#include "kyr_gui/log_model.h"
#include "kyr_gui/loggers.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/task.h"
#include "kyr_gui/task_view.h"

#include "kyr_api-3/console.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

namespace KYR::ClientGUI {

using Utils::Console;

// The order counts: setupUi() creates the widgets that the later setup methods and the status bar
// lines use. SetConnectedState(false) moves to the Logs tab, so the first tab is selected only
// after it; the other way round the window would open on the log.
QtClientMainWindow::QtClientMainWindow(QWidget* parent) : QMainWindow(parent) {
    Catalog::getInstance();
    setupUi();
    setupLogWidget();
    setupGUILogger();
    setupTaskManager();
    tabWidget->setTabIcon(4, QIcon());
    connect(tabWidget, &QTabWidget::currentChanged, this, &QtClientMainWindow::TabChanged);
    progressBar->setRange(0, 100);
    progressBar->hide();
    progressBar->setValue(0);
    auto* manager = TaskManager::getInstance();
    connect(manager, &TaskManager::ProgressChanged, this, &QtClientMainWindow::SetProgressPercent);
    connect(manager, &TaskManager::BlockingTaskStarted, this, &QtClientMainWindow::ShowBlockingProgress);
    connect(manager, &TaskManager::BlockingTaskFinished, this, &QtClientMainWindow::HideBlockingProgress);
    m_blockingProgress = new dia_BlockingProgress(this);
    statusBar()->addWidget(statusLabel, 3);
    statusBar()->addWidget(progressBar, 2);
    statusBar()->addWidget(btn_abort, 0);
    statusBar()->addWidget(btn_about, 0);
    SetConnectedState(false);
    tabWidget->setCurrentIndex(0);
    // The model is made without a parent and handed to Catalog, where LoadApplicationSettings()
    // and SaveApplicationSettings() look it up again.
    auto* endPoints = new EndPointModel();
    Catalog::getInstance()->setEndPointModel(endPoints);
    connect(btn_abort, &QPushButton::clicked, this, &QtClientMainWindow::cancelCurrentRequests);
    connect(btn_about, &QPushButton::clicked, this, &QtClientMainWindow::showAboutWindow);
}

// The loggers leave the console first, so that later messages no longer go to objects made for
// this window. The task receiver is cleared only while it is still this window, because another
// object may have registered itself since. Deleting m_blockingProgress by hand does not clash with
// Qt's child cleanup: a QObject deleted early takes itself off its parent's list.
QtClientMainWindow::~QtClientMainWindow() {
    auto* catalog = Catalog::getInstance();
    if (auto* model = catalog->getLoggerModel()) Console::DropLogger(model);
    if (auto* gui = catalog->getGuiLogger()) Console::DropLogger(gui);
    if (catalog->getAsyncTaskReceiver() == this) catalog->setAsyncTaskReceiver(nullptr);
    delete m_blockingProgress;
}

void QtClientMainWindow::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("clientMainWindow"));
    resize(1100, 760);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // The position in this list is the tab number used as a bare literal elsewhere:
    // SetConnectedState() disables 1 to 3 and jumps to 4, and the icon code works on 4. Adding or
    // moving a tab means changing those places and the loop bound too.
    const char* tabs[] = {"KYR User Data", "Feature Classes", "Models", "Commits", "Logs"};
    for (int i = 0; i < 5; ++i) {
        auto* page = new QWidget(tabWidget);
        page->setObjectName(QStringLiteral("tab_%1").arg(i));
        tabWidget->addTab(page, QCoreApplication::translate("clientMainWindow", tabs[i]));
    }
    auto* logLayout = new QVBoxLayout(tabWidget->widget(4));
    logWidget = new LogWidget(tabWidget->widget(4));
    logWidget->setObjectName(QStringLiteral("logWidget"));
    logLayout->addWidget(logWidget);
    setCentralWidget(tabWidget);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    btn_abort = new QPushButton(QCoreApplication::translate("clientMainWindow", "Abort"), this);
    btn_abort->setObjectName(QStringLiteral("btn_abort"));
    btn_abort->setEnabled(false);
    btn_about = new QPushButton(QIcon(QStringLiteral(":/images/resources/logo_icon.png")), QString(), this);
    btn_about->setObjectName(QStringLiteral("btn_about"));
    dockWidget_taskManager = new QDockWidget(QCoreApplication::translate("clientMainWindow", "Task Manager"), this);
    // saveState() and restoreState() recognise a dock widget by its object name, so renaming it
    // makes a stored layout lose this dock.
    dockWidget_taskManager->setObjectName(QStringLiteral("dockWidget_taskManager"));
    tableView_taskTable = new QTableView(dockWidget_taskManager);
    tableView_taskTable->setObjectName(QStringLiteral("tableView_taskTable"));
    dockWidget_taskManager->setWidget(tableView_taskTable);
    addDockWidget(Qt::BottomDockWidgetArea, dockWidget_taskManager);
}

// Without a console the method leaves early: no logger model reaches Catalog and logWidget stays
// without one, which is why the destructor checks the model for null.
void QtClientMainWindow::setupLogWidget() {
    auto* console = Console::getInstance();
    if (!console) return;
    auto* model = new LoggerModel();
    model->setConsoleInstance(console);
    Console::AddLogger(model);
    Catalog::getInstance()->setLoggerModel(model);
    logWidget->SetModel(model);
}

// The connections are queued so that the slots run later from the event loop of the window's
// thread, even when a message is logged from a pool thread; the slots touch widgets, which only
// the GUI thread may do.
void QtClientMainWindow::setupGUILogger() {
    auto* gui = new GUILogger();
    gui->setConsoleInstance(Console::getInstance());
    Console::AddLogger(gui);
    Catalog::getInstance()->setGuiLogger(gui);
    connect(gui, &GUILogger::PrintStatusReceived, this, &QtClientMainWindow::printStatus_gui, Qt::QueuedConnection);
    connect(gui, &GUILogger::PrintWarningReceived, this, &QtClientMainWindow::printWarning_gui, Qt::QueuedConnection);
    connect(gui, &GUILogger::PrintErrorReceived, this, &QtClientMainWindow::printError_gui, Qt::QueuedConnection);
    m_messageBoxLogger = new MessageBoxLogger(this, Utils::LOG_ERROR, false);
    m_messageBoxLogger->setMute(true);
}

void QtClientMainWindow::setupTaskManager() {
    dockWidget_taskManager->hide();
    auto* manager = TaskManager::getInstance();
    tableView_taskTable->setModel(manager);
    // The view does not take ownership of a delegate, so each one gets the table as parent and
    // goes with it.
    tableView_taskTable->setItemDelegateForColumn(3, new TaskManagerDelegate(tableView_taskTable));
    tableView_taskTable->setItemDelegateForColumn(4, new TaskManagerDelegate(tableView_taskTable));
    connect(manager, &TaskManager::NumberOfRunningTasksChanged, this, &QtClientMainWindow::numberOfTasksChanged);
}

void QtClientMainWindow::SetConnectedStateDisabled() { SetConnectedState(false); }

void QtClientMainWindow::SetConnectedState(bool is_connected) {
    m_connected = is_connected;
    if (!is_connected) {
        // Leaving for the Logs tab comes before the disabling: disabling the current tab would
        // make Qt pick another one by itself. With true the tabs are left as they are and only the
        // title is refreshed.
        tabWidget->setCurrentIndex(4);
        for (int i = 1; i <= 3; ++i) tabWidget->setTabEnabled(i, false);
    }
    updateWindowTitle();
}

// Shows the endpoint's name only when both the window's own flag and Catalog report a connection;
// either one missing gives, for version 1.2.3, "KYR Desktop 1.2.3 - not connected".
void QtClientMainWindow::updateWindowTitle() {
    const QString version = QStringLiteral("%1.%2.%3").arg(versionMajor()).arg(versionMinor()).arg(versionPatch());
    auto* catalog = Catalog::getInstance();
    if (!m_connected || !catalog->isConnected()) {
        setWindowTitle(QStringLiteral("KYR Desktop %1 - not connected").arg(version));
        return;
    }
    auto connection = catalog->getMainConnection();
    // The two-argument arg() fills both places in one pass, so a "%1" inside the endpoint's name
    // is not taken for a placeholder.
    setWindowTitle(QStringLiteral("KYR Desktop %1 - %2").arg(version, ToQString(connection->getEndPointName())));
}

void QtClientMainWindow::AsyncConnectionSucceded(AsyncConnection*, const std::string& message) {
    Console::SendDebug("Active threads: " + std::to_string(QThreadPool::globalInstance()->activeThreadCount()));
    if (!message.empty()) Console::SendStatus(message);
}

void QtClientMainWindow::AsyncConnectionFailed(AsyncConnection*, const std::string& message) {
    Console::SendDebug("Active threads: " + std::to_string(QThreadPool::globalInstance()->activeThreadCount()));
    if (!message.empty()) Console::SendWarning(message);
    // "Ready." is sent only when the global pool has no active thread at this moment; other work
    // still running there keeps it back.
    if (QThreadPool::globalInstance()->activeThreadCount() == 0) Console::SendStatus("Ready.");
}

void QtClientMainWindow::UpdateSelection(long, bool, QObject*) {}

// The bar is visible for 1 to 99 only, so 0 and 100 both hide it. The range is set each time
// because ShowBlockingProgress() may have left it at 0 to 0.
void QtClientMainWindow::SetProgressPercent(int percent) {
    progressBar->setRange(0, 100);
    progressBar->setVisible(percent >= 1 && percent <= 99);
    progressBar->setValue(percent);
}

// Locks the whole window while a blocking task runs. A range of 0 to 0 turns the bar into a busy
// indicator without a percentage. Disabling the window also disables its children, so
// m_blockingProgress has to be enabled again after that call.
void QtClientMainWindow::ShowBlockingProgress(QString label) {
    Console::SendStatus(ToStdString(label));
    setEnabled(false);
    progressBar->show();
    progressBar->setEnabled(false);
    progressBar->setRange(0, 0);
    m_blockingProgress->setEnabled(true);
    m_blockingProgress->setHint(label);
    m_blockingProgress->show();
}

void QtClientMainWindow::HideBlockingProgress() {
    setEnabled(true);
    progressBar->hide();
    // The bar was disabled by a call of its own, and enabling the parent does not lift that, hence
    // the separate call.
    progressBar->setEnabled(true);
    progressBar->setRange(0, 100);
    m_blockingProgress->hide();
}

// At most 50 characters are shown, followed by "..." when more were cut: a message of 60 becomes
// 53 characters on the label. The tooltip keeps the full text.
void QtClientMainWindow::printStatus_gui(QString message) {
    statusLabel->setText(message.size() > 50 ? message.left(50) + QStringLiteral("...") : message);
    statusLabel->setToolTip(message);
}

// The text itself is not used here; the icon on the Logs tab only points to the log and is removed
// by TabChanged() when that tab is entered.
void QtClientMainWindow::printWarning_gui(QString) {
    tabWidget->setTabIcon(4, QIcon(QStringLiteral(":/images/resources/small_warning.png")));
}

void QtClientMainWindow::printError_gui(QString) {
    tabWidget->setTabIcon(4, QIcon(QStringLiteral(":/images/resources/small_error.png")));
}

// Abort is enabled exactly while at least one task runs, so cancelCurrentRequests() is not offered
// with nothing to interrupt.
void QtClientMainWindow::numberOfTasksChanged(int taskCount) {
    if (taskCount < 1) {
        dockWidget_taskManager->setWindowTitle(tr("Task Manager"));
        btn_abort->setEnabled(false);
    } else {
        dockWidget_taskManager->setWindowTitle(tr("Task Manager (%1 running)").arg(taskCount));
        btn_abort->setEnabled(true);
    }
}

void QtClientMainWindow::cancelCurrentRequests() { TaskManager::getInstance()->InterruptAll(); }

void QtClientMainWindow::showAboutWindow() {
    auto* about = new AppLauncher::dia_AboutKYR(this);
    about->toggleShowBuildInfo(true);
    about->exec();
    delete about;
}

void QtClientMainWindow::TabChanged(int index) {
    if (index == 4) tabWidget->setTabIcon(4, QIcon());
}

// With no task running the window closes without a question. Otherwise No is the preset answer,
// and No keeps the window open by ignoring the event. After Yes the tasks get up to kCloseWaitMs
// to end; when that time runs out a warning is logged and the window closes all the same.
void QtClientMainWindow::closeEvent(QCloseEvent* event) {
    auto* manager = TaskManager::getInstance();
    if (manager->runningTaskCount() > 0) {
        const auto answer = askUser(QMessageBox::Question, this, tr("Tasks running"),
                                    tr("There are tasks running. Do you really want to quit? Running tasks will be "
                                       "interrupted."),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        if (!manager->InterruptAllAndWait(kCloseWaitMs))
            Console::SendWarning("Some tasks did not end in time; closing anyway.");
    }
    event->accept();
}

// Copies the stored settings into Catalog. The second argument of each value() call is what a
// first start gets, such as the home directory for the paths. Each beginGroup() needs its
// endGroup(), or the next group would be nested in it and its keys would not be found.
void QtClientMainWindow::LoadApplicationSettings() {
    auto* catalog = Catalog::getInstance();
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    catalog->SetSortCaseSensitive(settings.value(QStringLiteral("config_sortCaseSensitive"), false).toBool());
    catalog->setSuppressWritingObjectArchives(
        settings.value(QStringLiteral("config_suppressWritingObjectArchives"), true).toBool());
    catalog->setSuppressWritingSessionArchives(
        settings.value(QStringLiteral("config_suppressWritingSessionArchives"), false).toBool());
    catalog->setLastUsedSaveToPath(settings.value(QStringLiteral("config_lastUsedSaveToPath"), QDir::homePath()).toString());
    catalog->setLastUsedUploadFromFilePath(
        settings.value(QStringLiteral("config_lastUsedUploadFromFilePath"), QDir::homePath()).toString());
    catalog->setLastUsedFcdxmlPath(settings.value(QStringLiteral("config_lastUsedFcdxmlPath"), QDir::homePath()).toString());
    catalog->setLastUsedCertPath(settings.value(QStringLiteral("config_lastUsedCertPath"), QDir::homePath()).toString());
    catalog->setLastUsedColorMapPath(
        settings.value(QStringLiteral("config_lastUsedColorMapPath"), QDir::homePath()).toString());
    catalog->setReplaceStoredTemplateFiles(
        settings.value(QStringLiteral("config_replaceStoredTemplateFiles"), true).toBool());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("widgetStates"));
    // With nothing stored yet both calls get an empty array, fail, and leave the layout from
    // setupUi() in place. They need the dock to exist already, so this method belongs after the
    // constructor.
    restoreGeometry(settings.value(QStringLiteral("clientMainWindowGeometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("clientMainWindowState")).toByteArray());
    settings.endGroup();
    if (auto* endPoints = catalog->getEndPointModel()) endPoints->LoadFromSettings();
    Console::SendStatus("Application settings loaded.");
}

// Mirror of LoadApplicationSettings(): a key or group spelled differently here would be written
// but not read back, and the default would return at the next start.
void QtClientMainWindow::SaveApplicationSettings() {
    auto* catalog = Catalog::getInstance();
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    settings.setValue(QStringLiteral("config_sortCaseSensitive"), catalog->getSortCaseSensitive());
    settings.setValue(QStringLiteral("config_suppressWritingObjectArchives"), catalog->getSuppressWritingObjectArchives());
    settings.setValue(QStringLiteral("config_suppressWritingSessionArchives"), catalog->getSuppressWritingSessionArchives());
    settings.setValue(QStringLiteral("config_lastUsedSaveToPath"), catalog->getLastUsedSaveToPath());
    settings.setValue(QStringLiteral("config_lastUsedUploadFromFilePath"), catalog->getLastUsedUploadFromFilePath());
    settings.setValue(QStringLiteral("config_lastUsedFcdxmlPath"), catalog->getLastUsedFcdxmlPath());
    settings.setValue(QStringLiteral("config_lastUsedCertPath"), catalog->getLastUsedCertPath());
    settings.setValue(QStringLiteral("config_lastUsedColorMapPath"), catalog->getLastUsedColorMapPath());
    settings.setValue(QStringLiteral("config_replaceStoredTemplateFiles"), catalog->getReplaceStoredTemplateFiles());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("widgetStates"));
    settings.setValue(QStringLiteral("clientMainWindowGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("clientMainWindowState"), saveState());
    settings.endGroup();
    if (auto* endPoints = catalog->getEndPointModel()) endPoints->SaveToSettings();
    WriteVersionSettings(settings, versionMajor(), versionMinor(), versionPatch());
    Console::SendStatus("Application settings saved.");
}

}  // namespace KYR::ClientGUI
