#pragma once
// Obtains a connection with administrator rights: the current logon, an administrator logon the
// caller holds, or a new logon to the same end point under another user.

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/network_interface.h"

#include <QWidget>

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
    ClientUtils::NetworkPtr GetConnection();
    const QString& errorMessage() const { return m_errorMessage; }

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
    bool TestConnection(bool showPopup = true);
    bool verifiedAsAdmin() const { return m_verifiedAsAdmin; }

protected:
    bool setConnectionFromUI(bool showPopup);

private:
    void setupUi();
    void retranslateUi();
    void updateVerified();
    ClientUtils::NetworkPtr m_connection;
    ClientUtils::NetworkPtr m_adminConnection;
    QString m_errorMessage;
    bool m_verifiedAsAdmin;
};

class AdminLogonDialog : public KYRDialog {
    Q_OBJECT
public:
    AdminLogonDialog(QWidget* parent, ClientUtils::NetworkPtr current, ClientUtils::NetworkPtr admin);
    ClientUtils::NetworkPtr GetAdminConnection() const;
    bool adminConnectionVerified() const;
    NewLogonWidget* content() const { return m_content; }

public slots:
    void accept() override;
    void reject() override;

private:
    NewLogonWidget* m_content;
    ClientUtils::NetworkPtr m_chosen;
    ClientUtils::NetworkPtr m_admin;
};

}  // namespace KYR::ClientGUI
