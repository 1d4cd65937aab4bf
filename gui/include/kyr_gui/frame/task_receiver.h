#pragma once
// The window that the jobs and the lower areas of the GUI report to. The main window implements
// it, so the frame and the areas below the main window reach it through these hooks alone and
// never include it.

#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

namespace KYR::ClientGUI {

class AsyncConnection;
class MessageBoxLogger;

class AsyncTaskReceiver : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

    /// The logger that shows logged messages as boxes over the window (null when there is none).
    virtual MessageBoxLogger* getMessageBoxLogger() const = 0;

public slots:
    // The outcome of a job (queued or blocking from the job's thread).
    virtual void SetConnectedStateDisabled() = 0;
    virtual void AsyncConnectionSucceded(KYR::ClientGUI::AsyncConnection* job,
                                         const std::string& message = std::string()) = 0;
    virtual void AsyncConnectionFailed(KYR::ClientGUI::AsyncConnection* job,
                                       const std::string& message = std::string()) = 0;
    // The connection job's findings.
    virtual void NotifyUserDeprecatedClient() = 0;
    virtual void NotifyUserDeprecatedStorage() = 0;
    virtual void SetupGUIByUserType(bool adminuser, bool registeredKYRUser, bool firstTimeConnect) = 0;
    virtual void ConnectFailed(QString reason, bool loginRefused) = 0;
    /// A feature was checked or unchecked in the catalog's selection.
    virtual void UpdateSelection(long geometryId, bool checked, QObject* sender) = 0;
    /// Gives back the locks of the features of `files` (all locks when empty).
    virtual void ReturnLocks(QStringList files = QStringList()) = 0;
    /// The style file of a Surpac file (empty when none).
    virtual QString askUserForSurpaceStyleFile(QString surpacFile) = 0;
};

}  // namespace KYR::ClientGUI
