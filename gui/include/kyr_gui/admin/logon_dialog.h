#pragma once
// Obtains a connection with administrator rights: the current logon, an administrator logon the
// caller holds, or a new logon to the same end point under another user.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/network_interface.h"

#include <QWidget>

#include <functional>

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace KYR::ClientGUI {

class NewLogonWidget : public QWidget {
    Q_OBJECT
public:
    NewLogonWidget(QWidget* parent, bool asAdmin);
    void SetConnection(ClientUtils::NetworkPtr connection, ClientUtils::NetworkPtr adminConnection);
    /// Obtains the logon the form asks for and calls `then(true)` with `GetConnection()` set to it, or
    /// shows why it failed (when `showPopup`) and calls `then(false)`. A new logon runs as a task
    /// (a row with Stop) with the form disabled meanwhile; a stopped one calls nothing.
    void setConnectionFromUI(bool showPopup, std::function<void(bool passed)> then);
    /// Stops the logon that runs: the form is given back as it was, its answer reaches nobody.
    void stopLogon();
    bool isBusy() const { return m_calls.busy(); }
    /// Called with true when a logon starts and with false when it ended.
    void setBusyFollower(std::function<void(bool busy)> follower) { m_calls.setFollower(std::move(follower)); }
    /// The logon obtained last (the current logon before any).
    ClientUtils::NetworkPtr GetConnection() const { return m_connection; }
    /// Why the last logon failed: the library's message, as the Test button shows it.
    const QString& errorMessage() const { return m_errorMessage; }
    /// Why the last logon failed, as OK tells it: a failed new logon as its test's failure.
    const QString& errorDetails() const { return m_errorDetails; }

    QGridLayout* gridLayout_3 = nullptr;
    QRadioButton* rbtn_defaultConnection = nullptr;
    QRadioButton* rbtn_existAdminConnection = nullptr;
    QRadioButton* rbtn_newConnection = nullptr;
    QFrame* frame = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edt_user = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* edt_passwd = nullptr;
    QPushButton* btn_testConnection = nullptr;

public slots:
    /// The Test button: the logon, then a box that tells how it went.
    void TestConnection();
    bool verifiedAsAdmin() const { return m_verifiedAsAdmin; }

private:
    void setupUi();
    void retranslateUi();
    void updateVerified();
    void reportFailure(bool showPopup, const QString& message, bool tested);
    ClientUtils::NetworkPtr m_connection;
    ClientUtils::NetworkPtr m_adminConnection;
    QString m_errorMessage;
    QString m_errorDetails;
    bool m_verifiedAsAdmin;
    WidgetServerCalls m_calls{this};
};

class AdminLogonDialog : public KYRDialog {
    Q_OBJECT
public:
    AdminLogonDialog(QWidget* parent, ClientUtils::NetworkPtr current, ClientUtils::NetworkPtr admin);
    ClientUtils::NetworkPtr GetAdminConnection() const;
    bool adminConnectionVerified() const;
    NewLogonWidget* content() const { return m_content; }

public slots:
    /// OK: the logon as a task with the form and OK disabled; the dialog is accepted once it
    /// succeeded, and stays open with the reason shown when it failed.
    void accept() override;
    /// Cancel, Escape and closing the window: a logon that runs is stopped.
    void reject() override;
    void done(int result) override;

private:
    NewLogonWidget* m_content;
    ClientUtils::NetworkPtr m_chosen;
    ClientUtils::NetworkPtr m_admin;
};

}  // namespace KYR::ClientGUI
