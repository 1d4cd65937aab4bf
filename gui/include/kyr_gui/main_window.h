#pragma once
// The main window's frame: tabs with the log panel, status line with progress, the task
// manager's blocking dialog, the loggers, settings and the result slots of background jobs.
// The connection form, data tree and menus are built on it.

#include <QMainWindow>

#include <string>

class QLabel;
class QProgressBar;
class QTabWidget;
class QTableView;
class QDockWidget;
class QPushButton;

namespace KYR::ClientGUI {

class AsyncConnection;
class LogWidget;
class MessageBoxLogger;
class dia_BlockingProgress;

class QtClientMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit QtClientMainWindow(QWidget* parent = nullptr);
    ~QtClientMainWindow() override;

    MessageBoxLogger* getMessageBoxLogger() const { return m_messageBoxLogger; }
    bool isConnectionStateDisabled() const { return !m_connected; }
    void LoadApplicationSettings();
    void SaveApplicationSettings();
    void updateWindowTitle();
    /// How long closing waits for interrupted tasks.
    static constexpr int kCloseWaitMs = 10000;

    QTabWidget* tabWidget = nullptr;
    LogWidget* logWidget = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* btn_abort = nullptr;
    QPushButton* btn_about = nullptr;
    QDockWidget* dockWidget_taskManager = nullptr;
    QTableView* tableView_taskTable = nullptr;
    dia_BlockingProgress* blockingProgress() const { return m_blockingProgress; }

public slots:
    void SetConnectedStateDisabled();
    void SetConnectedState(bool is_connected);
    void AsyncConnectionSucceded(KYR::ClientGUI::AsyncConnection* job, const std::string& message = std::string());
    void AsyncConnectionFailed(KYR::ClientGUI::AsyncConnection* job, const std::string& message = std::string());
    void UpdateSelection(long geometryId, bool checked, QObject* sender);
    void SetProgressPercent(int percent);
    void ShowBlockingProgress(QString label);
    void HideBlockingProgress();
    void printStatus_gui(QString message);
    void printWarning_gui(QString message);
    void printError_gui(QString message);
    void numberOfTasksChanged(int taskCount);
    void cancelCurrentRequests();
    void showAboutWindow();
    void TabChanged(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void setupLogWidget();
    void setupGUILogger();
    void setupTaskManager();

    bool m_connected = false;
    MessageBoxLogger* m_messageBoxLogger = nullptr;
    dia_BlockingProgress* m_blockingProgress = nullptr;
};

}  // namespace KYR::ClientGUI
