#pragma once
// The application object of the desktop program: identity, settings, per-user data folder, log
// options, thread-pool size, GDAL set-up and the last catch of exceptions from event handlers.

#include <QApplication>
#include <QDir>
#include <QString>

#include "kyr_gui/frame/task.h"

#include <chrono>
#include <functional>

namespace KYR {

namespace ClientGUI {
class AsyncTaskReceiver;
}

class KYRDesktop : public QApplication {
    Q_OBJECT
public:
    KYRDesktop(int& argc, char** argv);
    ~KYRDesktop() override;

    bool LoadSettings();
    void SaveSettings();
    static KYRDesktop* GetInstance();
    QDir GetApplicationDir() const;
    QDir GetUserDir(const QString& subfolder, bool createSubDirIfNotExistent);
    void EnableFileLogging();
    /// 2 to 8, from "threads_to_use".
    int getMaxThreadCount();
    /// The thread count for a stored "threads_to_use" value on a machine with that many logical
    /// processors: below 2 means processors + 1; at most 8.
    static int threadCountFor(int stored, int idealThreadCount);
    void printVersionInfo();
    void setMainWindow(ClientGUI::AsyncTaskReceiver* window);
    void setupGdal();
    bool notify(QObject* receiver, QEvent* event) override;
    /// The end of the background work, after the event loop and before the windows and connections
    /// go: every task is interrupted, every server connection closed, so that the calls still
    /// waiting for the server end at once (what they report is dropped with their stopped tasks),
    /// then the pools drain, for at most `bound`: false when a task still ran then (what it uses
    /// must not be freed). `stillWaiting` runs each `reportMs` that the drain goes on.
    static bool EndBackgroundWork(int reportMs, const std::function<void()>& stillWaiting,
                                  std::chrono::milliseconds bound = ClientGUI::TaskManager::kDrainBound);
    const QString& appDataPath() const { return m_appDataPath; }

    /// The console level mask that the arguments ask for (7, or 31 with "--debug").
    static int logLevelFromArguments(int argc, char** argv, bool* terminal = nullptr);

signals:
    void ConnectionLost();

private:
    void SetLogLevel(int& argc, char** argv);

    int m_argc;
    char** m_argv;
    ClientGUI::AsyncTaskReceiver* m_mainWindow = nullptr;
    QString m_appDataPath;
};

/// Application identity shared with the launcher (one settings store).
inline constexpr const char* kOrganizationName = "Pemo softworks";
inline constexpr const char* kApplicationName = "KYR Desktop";
inline constexpr const char* kOrganizationDomain = "kyr-desktop.example";

}  // namespace KYR
