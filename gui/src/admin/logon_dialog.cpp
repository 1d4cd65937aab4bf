#include "kyr_gui/admin/logon_dialog.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using ClientUtils::NetworkPtr;

namespace {
QString formText(const char* text) { return QCoreApplication::translate("widget_newLogon", text); }
bool connected(const NetworkPtr& c) { return c && c->isConnected(); }
}  // namespace

NewLogonWidget::NewLogonWidget(QWidget* parent, bool asAdmin) : QWidget(parent), m_verifiedAsAdmin(asAdmin) {
    setupUi();
    (asAdmin ? rbtn_existAdminConnection : rbtn_defaultConnection)->setChecked(true);
}

void NewLogonWidget::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_newLogon"));
    resize(365, 246);
    gridLayout_3 = new QGridLayout(this);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    rbtn_defaultConnection = new QRadioButton(this);
    rbtn_defaultConnection->setObjectName(QStringLiteral("rbtn_defaultConnection"));
    rbtn_defaultConnection->setChecked(true);
    gridLayout_3->addWidget(rbtn_defaultConnection, 0, 0, 1, 1);
    rbtn_existAdminConnection = new QRadioButton(this);
    rbtn_existAdminConnection->setObjectName(QStringLiteral("rbtn_existAdminConnection"));
    gridLayout_3->addWidget(rbtn_existAdminConnection, 1, 0, 1, 1);
    rbtn_newConnection = new QRadioButton(this);
    rbtn_newConnection->setObjectName(QStringLiteral("rbtn_newConnection"));
    gridLayout_3->addWidget(rbtn_newConnection, 2, 0, 1, 1);
    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setEnabled(false);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    gridLayout = new QGridLayout(frame);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label = new QLabel(frame);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 0, 0, 1, 1);
    edt_user = new QLineEdit(frame);
    edt_user->setObjectName(QStringLiteral("edt_user"));
    QSizePolicy userPolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    userPolicy.setHorizontalStretch(1);
    edt_user->setSizePolicy(userPolicy);
    gridLayout->addWidget(edt_user, 0, 1, 1, 2);
    label_2 = new QLabel(frame);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label_2, 1, 0, 1, 1);
    edt_passwd = new QLineEdit(frame);
    edt_passwd->setObjectName(QStringLiteral("edt_passwd"));
    edt_passwd->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(edt_passwd, 1, 1, 1, 2);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0, 1, 2);
    btn_testConnection = new QPushButton(frame);
    btn_testConnection->setObjectName(QStringLiteral("btn_testConnection"));
    btn_testConnection->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    gridLayout->addWidget(btn_testConnection, 2, 2, 1, 1);
    gridLayout_3->addWidget(frame, 4, 0, 1, 1);
    retranslateUi();
    connect(rbtn_newConnection, &QRadioButton::toggled, frame, &QFrame::setEnabled);
    connect(btn_testConnection, &QPushButton::clicked, this, [this] { TestConnection(); });
    QMetaObject::connectSlotsByName(this);
}

void NewLogonWidget::retranslateUi() {
    setWindowTitle(formText("Form"));
    rbtn_defaultConnection->setText(formText("current logon"));
    rbtn_existAdminConnection->setText(formText("current admin logon"));
    rbtn_newConnection->setText(formText("new logon"));
    label->setText(formText("user"));
    label_2->setText(formText("password"));
    btn_testConnection->setText(formText("&Test"));
}

void NewLogonWidget::SetConnection(NetworkPtr connection, NetworkPtr adminConnection) {
    m_connection = connection;
    m_adminConnection = adminConnection;
    m_verifiedAsAdmin = connected(adminConnection);
    if (!connection) return;
    const QString user = ToQString(connection->getUserName());
    const QString endPoint = ToQString(connection->getEndPointName());
    rbtn_defaultConnection->setText(tr("current logon (%1@%2)").arg(user, endPoint));
    rbtn_newConnection->setText(tr("new logon (@%1)").arg(endPoint));
    if (m_verifiedAsAdmin) {
        rbtn_existAdminConnection->setText(tr("current admin logon (%1@%2)")
                                               .arg(ToQString(adminConnection->getUserName()),
                                                    ToQString(adminConnection->getEndPointName())));
        rbtn_defaultConnection->setEnabled(true);
        rbtn_defaultConnection->show();
        rbtn_defaultConnection->setChecked(false);
        rbtn_existAdminConnection->setEnabled(true);
        rbtn_existAdminConnection->show();
        rbtn_existAdminConnection->setChecked(true);
    } else {
        rbtn_existAdminConnection->setEnabled(false);
        rbtn_existAdminConnection->hide();
        rbtn_existAdminConnection->setChecked(false);
    }
}

void NewLogonWidget::updateVerified() {
    if (rbtn_existAdminConnection->isChecked())
        m_verifiedAsAdmin = connected(m_adminConnection);
    else
        m_verifiedAsAdmin = m_connection && m_connection->isSuperUserConnection();
}

void NewLogonWidget::reportFailure(bool showPopup, const QString& message, bool tested) {
    m_errorMessage = message;
    // OK tells a failed new logon as its test's failure, a missing connection as it is.
    m_errorDetails = tested ? QStringLiteral("Connection test failed. Message: ") + message : message;
    if (showPopup)
        askUser(QMessageBox::Warning, this, QString(), tr("Connection problem."), QMessageBox::Ok, QMessageBox::NoButton,
                m_errorMessage);
}

void NewLogonWidget::setConnectionFromUI(bool showPopup, std::function<void(bool)> then) {
    if (isBusy()) return;
    m_errorMessage.clear();
    m_errorDetails.clear();
    if (!m_connection) {
        reportFailure(showPopup, QStringLiteral("Bad connection pointer."), false);
        return then(false);
    }
    if (!rbtn_newConnection->isChecked()) {
        updateVerified();
        return then(true);
    }
    const QString user = edt_user->text();
    auto base = m_connection;
    auto fresh = std::make_shared<NetworkPtr>();
    // The password goes into this one call and is kept nowhere else.
    m_calls.run(
        tr("Testing the logon of %1").arg(user),
        [base, name = ToStdString(user), password = ToStdString(edt_passwd->text()), fresh] {
            *fresh = base->reconnect(name, password);
            if (!*fresh) throw ex::NoConnection("The server gave no connection.", 1);
        },
        [this, showPopup, fresh, then = std::move(then)](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (answer.error) {
                reportFailure(showPopup, ToQString(thrownText(answer.error, "Unkwon exception caught.")), true);
                return then(false);
            }
            m_connection = *fresh;
            updateVerified();
            then(true);
        });
}

void NewLogonWidget::stopLogon() { m_calls.stop(); }

void NewLogonWidget::TestConnection() {
    setConnectionFromUI(true, [this](bool passed) {
        if (!passed) return;
        if (rbtn_newConnection->isChecked()) askUser(QMessageBox::Information, this, QString(), tr("Connection okay!"));
        if (!m_verifiedAsAdmin)
            askUser(QMessageBox::Warning, this, QString(), tr("Connection problem."), QMessageBox::Ok,
                    QMessageBox::NoButton, tr("Connection seems not to have admin privilegs!"));
    });
}

AdminLogonDialog::AdminLogonDialog(QWidget* parent, NetworkPtr current, NetworkPtr admin)
    : KYRDialog(parent, DefaultButtons, true), m_chosen(current), m_admin(admin) {
    setWindowTitle(tr("Logon as Admin"));
    setAvoidCloseOnEnter(false);
    const bool haveAdmin = connected(admin);
    m_content = new NewLogonWidget(this, haveAdmin);
    m_content->SetConnection(current, haveAdmin ? admin : NetworkPtr());
    SetContentWidget(m_content);
    // While a logon runs, OK waits for it; Cancel stays to stop it.
    m_content->setBusyFollower([this](bool busy) {
        if (QPushButton* ok = ButtonBox->button(QDialogButtonBox::Ok)) ok->setEnabled(!busy);
    });
}

void AdminLogonDialog::accept() {
    m_content->setConnectionFromUI(false, [this](bool passed) {
        if (passed) {
            m_chosen = m_content->GetConnection();
            return done(QDialog::Accepted);
        }
        askUser(QMessageBox::Critical, this, windowTitle(), tr("Connection problem."), QMessageBox::Ok,
                QMessageBox::NoButton,
                QStringLiteral("No Connection.\n") + QStringLiteral("Detailed Message: \n") + m_content->errorDetails());
    });
}

void AdminLogonDialog::reject() { done(QDialog::Rejected); }

void AdminLogonDialog::done(int result) {
    m_content->stopLogon();
    KYRDialog::done(result);
}

NetworkPtr AdminLogonDialog::GetAdminConnection() const {
    if (result() != QDialog::Accepted || !m_content->verifiedAsAdmin())
        throw ex::NoAdminConnection("There is no admin connection established.", 1);
    // The administrator logon the caller holds only when it was chosen: a new logon is the new one.
    return m_content->rbtn_existAdminConnection->isChecked() ? m_admin : m_chosen;
}

bool AdminLogonDialog::adminConnectionVerified() const { return m_content->verifiedAsAdmin(); }

}  // namespace KYR::ClientGUI
