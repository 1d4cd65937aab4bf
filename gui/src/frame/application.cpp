/*
 * Sets up the application object and holds the services shared by the whole program: settings, the
 * data directory, logging, thread limits and the end of background work. The constructor runs in a
 * fixed order, as each step uses the one before: names, settings, log level, then the log file.
 * The data path read from the settings is the root under which GetUserDir creates folders.
 * Exceptions that escape an event handler are caught in notify, which logs them and signals a lost
 * connection to the main window.
 */
#include "kyr_gui/frame/application.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/frame/window_fit.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_network.h"
#include "kyr_api-3/network_interface.h"

#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "kyr_revision.h"

namespace KYR {

namespace ex = KYR::exceptions;
using Utils::Console;

namespace {
// 1 << 20 is 1048576 bytes, that is 1 MiB.
constexpr int kLargeBlockBytes = 1 << 20;
}  // namespace

KYRDesktop::KYRDesktop(int& argc, char** argv) : QApplication(argc, argv), m_argc(argc), m_argv(argv) {
#if defined(__GLIBC__)
    // Blocks from this size up are mapped on their own and go back to the system when freed. The
    // C library otherwise raises this threshold to the size of each large block freed, so that
    // the buffers of the next large transfer come from the (per-thread) heaps instead, where
    // hundreds of MB stay held after the transfer has ended.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
    // QSettings without arguments finds its storage through these names, so they have to be set
    // before LoadSettings.
    setOrganizationName(QString::fromLatin1(kOrganizationName));
    setApplicationName(QString::fromLatin1(kApplicationName));
    setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    LoadSettings();
    // Must precede the next line, which asks whether debug messages are on. The log file in turn
    // needs the data path loaded above.
    SetLogLevel(argc, argv);
    if (Console::IsLoggingDebugMessages()) EnableFileLogging();
    ClientGUI::KeepWindowsOnScreen(*this);
}

KYRDesktop::~KYRDesktop() = default;

bool KYRDesktop::LoadSettings() {
    QSettings settings;
    if (settings.status() != QSettings::NoError) return false;
    settings.beginGroup(QStringLiteral("settings"));
    const QVariant value = settings.value(QStringLiteral("config_appDataPath"),
                                          QStandardPaths::standardLocations(QStandardPaths::AppDataLocation));
    // A stored path is a plain string, but the default from Qt is a list. Only a list with exactly
    // one entry is used; with several candidates the path stays empty, and GetUserDir then falls
    // back to a folder in the home directory.
    if (value.type() == QVariant::StringList) {
        const QStringList paths = value.toStringList();
        m_appDataPath = paths.size() == 1 ? paths.front() : QString();
    } else {
        m_appDataPath = value.toString();
    }
    settings.endGroup();
    return true;
}

void KYRDesktop::SaveSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    settings.setValue(QStringLiteral("config_appDataPath"), m_appDataPath);
    settings.endGroup();
}

// Null if there is no application object yet or if it is of another class.
KYRDesktop* KYRDesktop::GetInstance() { return qobject_cast<KYRDesktop*>(QCoreApplication::instance()); }

QDir KYRDesktop::GetApplicationDir() const { return QDir(QCoreApplication::applicationDirPath()); }

QDir KYRDesktop::GetUserDir(const QString& subfolder, bool createSubDirIfNotExistent) {
    if (m_appDataPath.isEmpty()) {
        // The fallback is kept in the member, so later calls use the same path and SaveSettings
        // stores it.
        m_appDataPath = QDir::homePath() + QStringLiteral("/kyr-desktop");
        Console::SendDebug(ClientGUI::ToStdString(
            QStringLiteral("DataLocation directory can not be determined by Qt. The current data location for KYR "
                           "Desktop file is %1")
                .arg(m_appDataPath)));
    }
    QDir root;
    // mkpath creates missing parents as well and succeeds if the directory is already there.
    if (!root.mkpath(m_appDataPath))
        throw ex::KYRRuntimeException(
            ClientGUI::ToStdString(QStringLiteral("The app data location %1 could not be created. This basically  means "
                                                  "the current OS user does not have writing permission in this path.")
                                       .arg(m_appDataPath)),
            1);
    QDir dir(m_appDataPath);
    if (!dir.exists(subfolder)) {
        if (!createSubDirIfNotExistent)
            throw ex::KYRRuntimeException(
                "Subfolder does not exists. Call GetUserDir() with createSubDirIfNotExistent=true or create subfolder "
                "manually.",
                1);
        if (!dir.mkdir(subfolder)) throw ex::KYRRuntimeException("Creating sudir in user folder failed.", 1);
    }
    dir.cd(subfolder);
    Console::SendDebug(ClientGUI::ToStdString(QStringLiteral("App dir is %1").arg(dir.absolutePath())));
    return dir;
}

// An exception derived from std::exception ends as a warning, so the program starts without a log
// file instead of failing in its constructor.
void KYRDesktop::EnableFileLogging() {
    try {
        const QDir logs = GetUserDir(QStringLiteral("logs"), true);
        const std::string path = ClientGUI::ToStdString(logs.absolutePath()) + "/" + Utils::FileLogger::GetUsefullLogFileName();
        if (!Console::SetLogFilePath(path)) throw ex::FileOpenProblem("Can not open " + path, 1);
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("Can not create log file. Logging disabled. Reason: ") + e.what());
    }
}

// Errors, warnings and status messages are always on, and the debug argument only adds bits. Pass
// null for terminal if that answer isn't needed; otherwise it is reset first, so it is defined
// even without the argument.
int KYRDesktop::logLevelFromArguments(int argc, char** argv, bool* terminal) {
    int mask = Utils::LOG_ERROR | Utils::LOG_WARNING | Utils::LOG_STATUS;
    if (terminal) *terminal = false;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "--debug") == 0) mask |= Utils::LOG_DEBUG | Utils::LOG_SQL_DEBUG;
        if (std::strcmp(argv[i], "--terminal_log") == 0 && terminal) *terminal = true;
    }
    return mask;
}

void KYRDesktop::SetLogLevel(int& argc, char** argv) {
    bool terminal = false;
    const int mask = logLevelFromArguments(argc, argv, &terminal);
    if (terminal) Console::SetWriteToTerminal(true);
    Console::SetLogLevel(mask);
}

int KYRDesktop::getMaxThreadCount() {
    QSettings settings;
    if (settings.status() != QSettings::NoError) {
        Console::SendWarning("KYRDesktop::getMaxThreadCount() failed. No app data loaded.");
        return 2;
    }
    // The default of -1, like any value below 2, asks for the automatic count.
    return threadCountFor(settings.value(QStringLiteral("settings/threads_to_use"), -1).toInt(),
                          QThread::idealThreadCount());
}

// The result lies between 2 and 8. Nothing stored and 4 cores give 4 + 1 = 5, 16 cores give 17 and
// are cut to 8, and an unknown count of 0 is raised to 1 and gives 2. A stored 12 is cut to 8 too.
int KYRDesktop::threadCountFor(int stored, int idealThreadCount) {
    if (stored < 2) stored = std::max(idealThreadCount, 1) + 1;
    return std::min(stored, 8);
}

void KYRDesktop::printVersionInfo() {
    const int n = getMaxThreadCount();
    const int cores = QThread::idealThreadCount();
    // More than a printout: this call puts the thread limit into effect for the global pool.
    QThreadPool::globalInstance()->setMaxThreadCount(n);
    Console::SendStatus("This application uses " + std::to_string(n) + " threads on " + std::to_string(cores) +
                        " cores.");
    Console::SendStatus("KYR Desktop " + std::to_string(ClientGUI::versionMajor()) + "." +
                        std::to_string(ClientGUI::versionMinor()) + "." + std::to_string(ClientGUI::versionPatch()) +
                        " (rev " + KYR_SHORT_REVISION + ", bitness 64)");
    Console::SendDebug("App data path: " + ClientGUI::ToStdString(m_appDataPath));
}

void KYRDesktop::setMainWindow(ClientGUI::AsyncTaskReceiver* window) {
    if (!window) return;
    m_mainWindow = window;
    // Queued, so the window reacts from the event loop, after notify has finished handling the
    // exception that caused the signal.
    connect(this, &KYRDesktop::ConnectionLost, window, &ClientGUI::AsyncTaskReceiver::SetConnectedStateDisabled,
            Qt::QueuedConnection);
}

// No exception gets out: any failure becomes a warning and the program goes on.
void KYRDesktop::setupGdal() {
    try {
        ClientUtils::NetworkInterface::SetupGdal("", "", "");
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("Failed to setup GDAL: ") + e.what());
    } catch (...) {
        Console::SendWarning("Failed to setup GDAL: Unknown error.");
    }
}

// Returns true once the pool is idle and false if threads are still busy when the time is up.
// stillWaiting may be empty; it is called between waits, for instance to keep a message on screen.
bool KYRDesktop::EndBackgroundWork(int reportMs, const std::function<void()>& stillWaiting,
                                   std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto* manager = ClientGUI::TaskManager::existingInstance();
    // Interrupted first: the calls ended below then end stopped tasks, whose answers are dropped.
    if (manager) manager->InterruptAll();
    // A call held by a server that does not answer would keep its pool thread (and the drain)
    // until the call bound: closing the connections ends it now.
    ClientUtils::GrpcNetwork::closeAllConnections();
    if (manager && !manager->InterruptAllAndDrain(reportMs, stillWaiting, bound)) return false;
    for (;;) {
        // The deadline was fixed at the start, so time spent draining is taken off here. With
        // reports every 500 ms and 1200 ms left, the waits are 500, 500 and 200 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Has to come before the wait, because waitForDone takes a negative time as no limit. A
        // last look at the pool decides the result.
        if (left.count() <= 0) return QThreadPool::globalInstance()->activeThreadCount() == 0;
        if (QThreadPool::globalInstance()->waitForDone(int(std::min<std::chrono::milliseconds::rep>(reportMs, left.count()))))
            return true;
        if (stillWaiting) stillWaiting();
    }
}

namespace {
/// Logs the failure of the handler of an event `receiver` got; a box that shows the line says
/// what the user acted on, the line under its details.
void logFailedAction(QObject* receiver, const std::exception* e, const std::string& line) {
    // Noted before the line is logged, so the user's text is already there when something reacts
    // to the logged line.
    ClientGUI::noteFailure(line, ClientGUI::failedActionText(receiver, e, line));
    Console::SendError(line);
}
}  // namespace

// Qt doesn't support exceptions passing through its event loop, so they stop here and the program
// keeps running.
bool KYRDesktop::notify(QObject* receiver, QEvent* event) {
    try {
        // The first matching handler below wins, so the most specific type stands first; it is the
        // only one that emits ConnectionLost.
        return QApplication::notify(receiver, event);
    } catch (const ex::NoConnection& e) {
        logFailedAction(receiver, &e, "Connection lost. Detailed message: " + e.message);
        emit ConnectionLost();
    } catch (const ex::KYRRuntimeException& e) {
        logFailedAction(receiver, &e, e.message);
    } catch (const std::exception& e) {
        logFailedAction(receiver, &e, e.what());
    } catch (...) {
        logFailedAction(receiver, nullptr, "Unknown Error!");
    }
    // Reached only after an exception: the event is reported as not handled.
    return false;
}

}  // namespace KYR
