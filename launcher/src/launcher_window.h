#pragma once
// The launcher window: start options kept in the shared settings store, and the start button.

#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>

class QAction;
class QCommandLinkButton;
class QLabel;
class QMenu;

namespace KYR::AppLauncher {

/// The program's file name beside the launcher.
QString desktopProgramName();

class KYRDesktopProcess : public QProcess {
    Q_OBJECT
public:
    KYRDesktopProcess();
    const QProcessEnvironment& environment() const { return m_environment; }

public slots:
    virtual void ShowSplash(QProcess::ProcessState state);
    virtual void ShowSplash() {}
    virtual void HideSplash() {}

private:
    QProcessEnvironment m_environment;
};

class AppLauncherWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppLauncherWindow(QObject* application);
    void LoadSettings();
    void SaveSettings();
    void setThreadsToUse(int threads);
    int threadsToUse() const { return m_threadsToUse; }
    /// Starts a program from the launcher's folder with the options; waits until it ends.
    static void startProgram(KYRDesktopProcess& process, const QString& program, bool debug);
    static void startDesktopProgram(KYRDesktopProcess& process, bool debug);

    QAction* action_About = nullptr;
    QAction* actionDebug_mode = nullptr;
    QAction* actionWriteObjectArchives = nullptr;
    QAction* actionWriteSessionArchives = nullptr;
    QAction* actionThreadsToUse = nullptr;
    QAction* actionSortCaseSensitive = nullptr;
    QCommandLinkButton* btn_startApp = nullptr;
    QLabel* lbl_banner = nullptr;

public slots:
    void StartApp();
    void ShowAbout();
    void SetupThreadsToUse();

private:
    void setupUi();
    void retranslateUi();
    int m_threadsToUse = 4;
};

}  // namespace KYR::AppLauncher
