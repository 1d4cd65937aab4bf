// The main window's connection: the connect form and the endpoint it describes, connecting and
// refreshing in a task, the form and tabs after a connect, the user's password, the window title,
// and the notices about accounts and versions.

#include "kyr_gui/main_window/main_window.h"
#include "main_window_text.h"

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/model_tree/selector_lists.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolBox>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using Utils::Console;

using main_window_text::text;

namespace {

/// What a failure line of the refresh ("<list> not loaded. Message: <why>") could not reload, in
/// the words of the window; a line of another form names itself.
QString reloadedDataName(const std::string& line) { return loadedListWords(line.substr(0, line.find(" not loaded."))); }

}  // namespace

std::pair<QLineEdit*, const char*> QtClientMainWindow::missingConnectField() const {
    const std::pair<QLineEdit*, const char*> required[] = {{edt_host, "No server specified."},
                                                           {edt_port, "No port specified."},
                                                           {edt_HTTPUSR, "No user specified."},
                                                           {edt_HTTPPWD, "No password specified."}};
    for (const auto& field : required)
        if (field.first->text().isEmpty()) return field;
    if (cbx_Cert->isChecked() && edt_Cert->text().isEmpty()) return {edt_Cert, "No SSL cert specified."};
    return {nullptr, nullptr};
}

EndPointPtr QtClientMainWindow::getEndpoint() const {
    if (const auto [edit, message] = missingConnectField(); edit) throw ex::KYRRuntimeException(message, 1);
    HostPtr host(new Host);
    host->host = edt_host->text().toLocal8Bit().toStdString();
    bool ok = false;
    const int port = edt_port->text().toInt(&ok);
    host->port = ok && port >= 0 && port <= 65535 ? std::uint16_t(port) : 0;
    host->user = edt_HTTPUSR->text().toLocal8Bit().toStdString();
    host->password = edt_HTTPPWD->text().toLocal8Bit().toStdString();
    if (cbx_Cert->isChecked()) host->certificatePath = edt_Cert->text().toLocal8Bit().toStdString();
    return EndPointPtr(new EndPoint(comboBox_connectionName->currentText().toLocal8Bit().toStdString(), host));
}

NetworkPtr QtClientMainWindow::GetNetworkAccess(bool newConnection) {
    if (!newConnection) return Catalog::getInstance()->getMainConnection();
    try {
        auto endPoint = getEndpoint();
        auto connection = NetworkInterface::create(endPoint);
        m_passwordEqualsUser = endPoint->host->user == endPoint->host->password;
        return connection;
    } catch (const std::exception& e) {
        throw ex::NoConnection(std::string("Couldn't connect to Database: ") + e.what(), 1);
    } catch (...) {
        throw ex::NoConnection("Couldn't connect to Database: Unknown reason.", 1);
    }
}

void QtClientMainWindow::connect() {
    if (const auto [edit, message] = missingConnectField(); edit) {
        // Told where the user looks, as a refused login is, with the empty field ready to fill.
        Console::SendError(message);
        m_connectFailedStatus = tr("Not connected.");
        printStatus_gui(m_connectFailedStatus);
        tab_container->setCurrentIndex(ConnectTab);
        askUser(QMessageBox::Warning, this, tr("Connection problem."), text(message));
        edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_firstTimeConnect = true;
    m_connectFailedStatus.clear();
    auto* catalog = Catalog::getInstance();
    if (catalog->isConnected()) {
        auto current = catalog->getMainConnection()->getEndPoint();
        auto wanted = getEndpoint();
        if (!current || !wanted) throw ex::KYRRuntimeException("invalid pointer", 1);
        const bool same = current->host && wanted->host && current->host->host == wanted->host->host &&
                          current->host->port == wanted->host->port && current->host->user == wanted->host->user;
        if (!same && m_adminConnection && m_adminConnection->isConnected()) m_adminConnection->disconnect();
    }
    GetNetworkAccess_Async();
}

void QtClientMainWindow::ConnectFailed(QString reason, bool loginRefused) {
    m_connectFailedStatus = loginRefused ? tr("Not connected: the login was refused.") : tr("Not connected.");
    printStatus_gui(m_connectFailedStatus);
    tab_container->setCurrentIndex(ConnectTab);
    askUser(QMessageBox::Warning, this, tr("Connection problem."),
            loginRefused ? tr("The login was refused. Please check the user name and the password and try again.")
                         : tr("Could not connect. Please check the connection settings and try again."),
            QMessageBox::Ok, QMessageBox::NoButton, QString(), reason);
    // The form is ready for the next try: the Connect tab current, the password to retype. A
    // refused password is cleared, so that typing it again does not add to the wrong one (a
    // selection would be lost to the click that brings the focus back).
    tab_container->setCurrentIndex(ConnectTab);
    if (loginRefused) edt_HTTPPWD->clear();
    QLineEdit* field = loginRefused ? edt_HTTPPWD : edt_host;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void QtClientMainWindow::GetNetworkAccess_Async() {
    // A connect reads the form here and logs in inside the job; a refresh goes on with the
    // connection the job made before. Neither calls the server on the GUI thread.
    InitConnection* job = nullptr;
    EndPointPtr endPoint;
    std::string user, server;
    if (m_firstTimeConnect) {
        endPoint = getEndpoint();
        m_passwordEqualsUser = endPoint->host->user == endPoint->host->password;
        user = endPoint->host->user;
        server = endPoint->name;
        job = new InitConnection(endPoint, this);
    } else {
        const NetworkPtr connection = Catalog::getInstance()->getThreadConnection();
        endPoint = connection->getEndPoint();
        user = connection->getUserName();
        server = connection->getEndPointName();
        job = new InitConnection(connection, false, this);
    }
    m_loadFailures = boost::make_shared<std::vector<std::string>>();
    job->setFailureList(m_loadFailures);
    job->SetupSlots(this);
    QObject::connect(job, &AsyncConnection::Finished, this, &QtClientMainWindow::setupFromConnection,
                     Qt::BlockingQueuedConnection);
    // A connection made from the form or the environment has no end point name: the server's
    // address names it then.
    if (server.empty() && endPoint && endPoint->host)
        server = endPoint->host->host + ":" + std::to_string(endPoint->host->port);
    const QString label = tr("Connecting to %1@%2 ...").arg(ToQString(user), ToQString(server));
    TaskManager::getInstance()->RunAsyncConnection(job, label, true, false, false, 0, [](const boost::any&) {});
}

void QtClientMainWindow::setupFromConnection() {
    auto* catalog = Catalog::getInstance();
    NetworkPtr main;
    try {
        main = catalog->getMainConnection();
    } catch (const ex::KYRRuntimeException&) {
    }
    const bool savePassword = cbx_saveHttpPwd->isChecked();
    if (main && main->isConnected()) {
        m_connected = true;
        grbbx_dbconfig->setEnabled(true);
        grbbx_dbconfig->setToolTip(text("Show/Hide database property panel."));
        updateWindowTitle();
        // After a connect the form shows the live connection, and the list of recent connections
        // selects it. Adding it re-sorts that list, which moves the row the combo box was on; the
        // combo box must not fill the form from the row that moved (an earlier run's port and
        // certificate). A refresh keeps the form as it is: it shows the connection the user made.
        if (m_firstTimeConnect) {
            const QSignalBlocker block(comboBox_connectionName);
            if (auto ep = main->getEndPoint()) {
                if (auto* endPoints = catalog->getEndPointModel()) {
                    endPoints->AppendEndpoint(*ep, savePassword, comboBox_connectionName->currentText());
                    const int row = endPoints->FindEndpoint(*ep);
                    const int shown = row < 0 ? -1 : endPoints->mapFromSourceRow(row);
                    if (shown >= 0 && shown < comboBox_connectionName->count()) comboBox_connectionName->setCurrentIndex(shown);
                }
                showEndpointInForm(*ep);
            }
        }
        const bool admin = main->isSuperUserConnection();
        // A later login that is no administrator's must not keep the earlier one's rights.
        if (admin) m_adminConnection = main;
        else m_adminConnection.reset();
        grbbx_dbconfig->setChecked(admin);
        // The earlier model stays a child of the window: a fetch of it may still run on a pool
        // thread, and its items must outlive that.
        m_dataTreeModel = new KYRDataTreeModel(this);
        auto owners = admin ? catalog->getCompleteOwnerList() : catalog->getAccessibleOwnerList();
        auto classes = catalog->getFeatureClasses();
        m_dataTreeModel->setConnection(main);
        treeView_kyrData->setKYRDataTreeModel(m_dataTreeModel);
        treeView_kyrData->setEnabled(true);
        m_dataTreeModel->setup(classes, owners ? owners : makeList<Owner>());
        try {
            selectorLists->setupTabs();
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendWarning(std::string("The selector lists could not be set up. Message: ") + e.what());
        }
        // The commits tab selects the active commit of this connection's commit log whenever it moves.
        if (auto* commits = catalog->getGlobalCommitLogModel())
            QObject::connect(commits, &CommitLogModel::activeCommitChanged, commitListWidget,
                             &CommitsWidget::updateSelectionToActiveCommit, Qt::UniqueConnection);
        if (m_firstTimeConnect && m_passwordEqualsUser) {
            if (Console::IsLoggingDebugMessages()) {
                Console::SendDebug("RISK! Password and Username are equal. Please change password!");
            } else {
                Console::SendWarning(ToStdString(text("Please change your password!")));
                askUser(QMessageBox::Warning, this, QString(), text("Please change your password!"), QMessageBox::Ok,
                        QMessageBox::NoButton,
                        text("The login you are using seems to be a default account (Password and Role Name are equal). "
                             "Please change the password in order to prevent access from unauthorized."));
                showChangePassword();
            }
        } else if (tab_container->isTabEnabled(FeatureSelectionTab)) {
            tab_container->setCurrentIndex(FeatureSelectionTab);
        }
        // A refresh that could not reload everything says so; the data shown may be stale.
        if (!m_firstTimeConnect && m_loadFailures && !m_loadFailures->empty()) {
            QStringList lines, missing;
            for (const auto& line : *m_loadFailures) {
                lines << ToQString(line);
                const QString what = reloadedDataName(line);
                if (!missing.contains(what)) missing << what;
            }
            askUser(QMessageBox::Warning, this, tr("Refresh incomplete"),
                    tr("Some data could not be reloaded from KYR Storage; what is shown may be out of date."),
                    QMessageBox::Ok, QMessageBox::NoButton, tr("Not reloaded: %1.").arg(missing.join(QStringLiteral(", "))),
                    lines.join(QStringLiteral("\n")));
        }
        // The settings are written when the user connects; a refresh leaves what another running
        // copy may have written since.
        if (m_firstTimeConnect) SaveApplicationSettings();
    } else {
        SetConnectedState(false);
        m_adminConnection.reset();
    }
    if (!savePassword) edt_HTTPPWD->clear();
}

void QtClientMainWindow::refresh() {
    m_firstTimeConnect = false;
    try {
        GetNetworkAccess_Async();
    } catch (const std::exception& e) {
        // A refresh that cannot start is reported to the user, not only to the log.
        Console::SendError(std::string("Refresh failed. Message: ") + e.what());
        askUser(QMessageBox::Warning, this, tr("Refresh failed"), tr("The data could not be reloaded."), QMessageBox::Ok,
                QMessageBox::NoButton, QString(), ToQString(e.what()));
    }
    if (auto* catalog = Catalog::getInstance(); catalog->isConnected()) {
        try {
            catalog->getFeatureSelectionModel()->clear();
        } catch (const ex::KYRRuntimeException&) {
        }
    }
}

void QtClientMainWindow::SetConnectedStateDisabled() { SetConnectedState(false); }

void QtClientMainWindow::SetConnectedState(bool is_connected) {
    m_connected = is_connected;
    if (is_connected) {
        grbbx_dbconfig->setEnabled(true);
        grbbx_dbconfig->setToolTip(text("Show/Hide database property panel."));
    } else {
        tab_container->setCurrentIndex(LogTab);
        for (int i = FeatureSelectionTab; i <= CommitsTab; ++i) tab_container->setTabEnabled(i, false);
        grbbx_dbconfig->setEnabled(false);
        grbbx_dbconfig->setToolTip(text("Not connected. Please connect first!"));
    }
    updateWindowTitle();
}

void QtClientMainWindow::SetupGUIByUserType(bool adminuser, bool registeredKYRUser, bool firstTimeConnect) {
    for (int i = FeatureSelectionTab; i <= CommitsTab; ++i) tab_container->setTabEnabled(i, registeredKYRUser);
    btn_manageGroupsAndUsers->setEnabled(adminuser);
    if (!adminuser && !registeredKYRUser) {
        Console::SendWarning("Current login is not a valid KYR user account.");
        if (firstTimeConnect)
            askUser(QMessageBox::Warning, this, QString(), text("Current login is not a valid KYR user account."),
                    QMessageBox::Ok, QMessageBox::NoButton,
                    text("It is not recommended to use KYR Desktop with the current login account, because it is not "
                         "registered as a KYR user. Please create a user and logon again! (Maybe ask your administrator "
                         "for help.)"));
    }
}

void QtClientMainWindow::NotifyUserDeprecatedClient() {
    askUser(QMessageBox::Warning, this, QString(),
            text("Version mismatch! The client version is marked not to work with the KYR Storage version you are "
                 "currently connect to. (May ask your administrator for help.)"),
            QMessageBox::Ok, QMessageBox::NoButton, text("Update your client in order to use this system properly."));
    Console::SendWarning("Version mismatch! Client is deprecated!");
}

void QtClientMainWindow::NotifyUserDeprecatedStorage() {
    askUser(QMessageBox::Warning, this, QString(),
            text("Version mismatch! The client version is marked not to work with the KYR Storage version your are "
                 "currently connect to. (May ask your administrator for help.)"),
            QMessageBox::Ok, QMessageBox::NoButton,
            text("It is recommended to update KYR Storage you are connecting to. Alternatively you may downgrade your "
                 "KYR Desktop, but this not recommended."));
    Console::SendWarning("Version mismatch! KYR Storage is deprecated!");
}

void QtClientMainWindow::updateWindowTitle() {
    const QString version = QStringLiteral("%1.%2.%3").arg(versionMajor()).arg(versionMinor()).arg(versionPatch());
    if (!m_connected) {
        setWindowTitle(text("KYR Desktop %1 - not connected").arg(version));
        return;
    }
    // The title names the live connection, never what the form or the stored settings say now.
    EndPointPtr live;
    try {
        if (auto main = Catalog::getInstance()->getMainConnection()) live = main->getEndPoint();
    } catch (const ex::KYRRuntimeException&) {
    }
    if (!live || !live->host) {
        setWindowTitle(text("KYR Desktop %1 - not connected").arg(version));
        return;
    }
    const QString name = ToQString(live->name);
    if (!name.isEmpty()) {
        setWindowTitle(text("KYR Desktop %1 - %2").arg(version, name));
        return;
    }
    setWindowTitle(text("KYR Desktop %1 - %2@%3:%4")
                       .arg(version, ToQString(live->host->user), ToQString(live->host->host), QString::number(live->host->port)));
}

void QtClientMainWindow::setDBUserPassword() {
    if (edt_newpassword1->text() != edt_newpassword2->text()) {
        askUser(QMessageBox::Critical, this, QString(), text("The passwords are different."));
        return;
    }
    if (edt_newpassword1->text().isEmpty()) {
        askUser(QMessageBox::Critical, this, QString(), text("Can not change password. \n\nThe given password is empty!"));
        return;
    }
    // Changed as a task (Stop on its row) with the button disabled until the answer.
    auto connection = GetNetworkAccess(false);
    const std::string current = edt_HTTPPWD->text().toLocal8Bit().toStdString();
    const std::string wanted = edt_newpassword1->text().toLocal8Bit().toStdString();
    btn_setPassword->setEnabled(false);
    callServerThen(
        this, tr("Changing your password"), [connection, current, wanted] { connection->ChangeUserPassword(current, wanted); },
        [this](const ServerAnswer& answer) {
            btn_setPassword->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Critical, this, QString(), text("Set password failed!"), QMessageBox::Ok,
                        QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
                return;
            }
            edt_newpassword1->clear();
            edt_newpassword2->clear();
            askUser(QMessageBox::Information, this, QString(), text("Password updated successfully."), QMessageBox::Ok,
                    QMessageBox::NoButton, text("Please logon with your new password!"));
            SetConnectedState(false);
            tab_container->setCurrentIndex(ConnectTab);
            edt_HTTPPWD->clear();
        });
}

void QtClientMainWindow::showChangePassword() {
    grbbx_dbconfig->setChecked(true);
    tlbx_dbconfig->setCurrentIndex(0);
    tab_container->setCurrentIndex(ConnectTab);
}

void QtClientMainWindow::setupEndpointByEndPointModelRow(int endPointModelRow) {
    auto* endPoints = Catalog::getInstance()->getEndPointModel();
    if (!endPoints) throw ex::KYRRuntimeException("invalid pointer", 1);
    auto* item = endPoints->ItemFromRow(endPointModelRow);
    if (!item || !item->endPoint.host) throw ex::KYRRuntimeException("invalid pointer", 1);
    // A saved connection fills the password too.
    showEndpointInForm(item->endPoint);
    const Host& host = *item->endPoint.host;
    edt_HTTPPWD->setText(QString::fromLocal8Bit(host.password.c_str()));
    cbx_saveHttpPwd->setChecked(!host.password.empty());
}

void QtClientMainWindow::showEndpointInForm(const EndPoint& endPoint) {
    if (!endPoint.host) return;
    const Host& host = *endPoint.host;
    edt_host->setText(QString::fromLocal8Bit(host.host.c_str()));
    edt_port->setText(QString::number(host.port));
    edt_HTTPUSR->setText(QString::fromLocal8Bit(host.user.c_str()));
    cbx_Cert->setChecked(!host.certificatePath.empty());
    edt_Cert->setText(QString::fromLocal8Bit(host.certificatePath.c_str()));
}

void QtClientMainWindow::browseCert() {
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, text("Select Certificate File"), catalog->getLastUsedCertPath(),
                                    text("Certificate (DER encoded) (*.crt *.cer *.der);;Any file (*)"));
    if (file.isEmpty()) return;
    catalog->setLastUsedCertPath(QFileInfo(file).absolutePath());
    edt_Cert->setText(file);
}

void QtClientMainWindow::setShowSSLVerification(bool showSSLIcon, bool sslIsVerified) {
    label_sslActive->setVisible(showSSLIcon);
    const QPixmap pixmap(sslIsVerified ? QStringLiteral(":/images/resources/shield.png")
                                       : QStringLiteral(":/images/resources/database_error.png"));
    label_sslActive->setPixmap(pixmap.isNull() ? pixmap : pixmap.scaled(label_sslActive->size(), Qt::KeepAspectRatio));
    label_sslActive->setToolTip(sslIsVerified ? text("The current connection is ssl encrypted.")
                                              : text("The current connection is not ssl encrypted."));
}

}  // namespace KYR::ClientGUI
