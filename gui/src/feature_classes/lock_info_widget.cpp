#include "kyr_gui/feature_classes/lock_info_widget.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {
QLabel* valueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setWordWrap(true);
    return label;
}
}  // namespace

LockInfoWidget::LockInfoWidget(QWidget* parent, NetworkPtr connection, NetworkPtr adminConnection)
    : QWidget(parent), m_connection(std::move(connection)), m_adminConnection(std::move(adminConnection)) {
    setObjectName(QStringLiteral("widget_lock_info"));
    setWindowTitle(QStringLiteral("Form"));
    resize(333, 121);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grb_lock = new QGroupBox(this);
    grb_lock->setObjectName(QStringLiteral("grb_lock"));
    grid->addWidget(grb_lock, 0, 0);
    auto* inner = new QGridLayout(grb_lock);
    inner->setObjectName(QStringLiteral("gridLayout_3"));
    lbl_lock_user_label = new QLabel(tr("Locked by:"), grb_lock);
    lbl_lock_user_label->setObjectName(QStringLiteral("lbl_lock_user_label"));
    lbl_lock_user_value = valueLabel(grb_lock, "lbl_lock_user_value");
    lbl_lock_checkout_label = new QLabel(tr("Checkout:"), grb_lock);
    lbl_lock_checkout_label->setObjectName(QStringLiteral("lbl_lock_checkout_label"));
    lbl_lock_checkout_value = valueLabel(grb_lock, "lbl_lock_checkout_value");
    inner->addWidget(lbl_lock_user_label, 0, 1);
    inner->addWidget(lbl_lock_user_value, 0, 3);
    inner->addWidget(lbl_lock_checkout_label, 2, 1);
    inner->addWidget(lbl_lock_checkout_value, 2, 3);
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    btn_cancel_lock = new QPushButton(QIcon(QStringLiteral(":/images/resources/lock_open.png")), tr("Return Lock"), grb_lock);
    btn_cancel_lock->setObjectName(QStringLiteral("btn_cancel_lock"));
    btn_cancel_lock->setToolTip(tr("<html><head/><body><p>Unlock geometry.</p><p>Use this if you whant to unlock the geometry "
                                   "you locked. Browse to the archive to give back the locking key.</p></body></html>"));
    btn_force_unlock =
        new QPushButton(QIcon(QStringLiteral(":/images/resources/lock_open_admin.png")), tr("Force Unlock"), grb_lock);
    btn_force_unlock->setObjectName(QStringLiteral("btn_force_unlock"));
    btn_force_unlock->setToolTip(tr("Unlock a geometry without a key. (Only admin can do that.)\nBe carefull with this "
                                    "opperation! An other user is may still editing the object."));
    row->addWidget(btn_cancel_lock);
    row->addWidget(btn_force_unlock);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    inner->addLayout(row, 3, 1, 1, 4);
    connect(btn_cancel_lock, &QPushButton::clicked, this, &LockInfoWidget::UnlockThis);
    connect(btn_force_unlock, &QPushButton::clicked, this, &LockInfoWidget::ForceUnlockThis);
}

LockInfoWidget::~LockInfoWidget() {
    m_adminConnection.reset();
    m_connection.reset();
    m_lock.reset();
}

void LockInfoWidget::setLockInfo(LockInfoPtr info) {
    if (!info) {
        Console::SendDebug("Invalid lockinfo pointer.");
        return;
    }
    m_lock = info;
    grb_lock->setTitle(tr("This Geometry is ") + (info->getLockState() == 2 ? tr("partly locked") : tr("fully locked")));
    lbl_lock_user_value->setText(ToQString(info->getUserName()));
    lbl_lock_checkout_value->setText(
        info->lockedAtMs ? QDateTime::fromMSecsSinceEpoch(info->lockedAtMs, Qt::UTC).toString(Qt::ISODate) : QString());
}

void LockInfoWidget::giveBack(const NetworkPtr& connection, Id lockKey, std::function<void()> given) {
    if (!connection) {
        Console::SendError("An error occurred during unlocking process. No connection.");
        return;
    }
    // The call waits for the server off the GUI thread; the buttons take no second click meanwhile.
    btn_cancel_lock->setEnabled(false);
    btn_force_unlock->setEnabled(false);
    callServerThen(
        this, tr("Giving back the lock"), [connection, lockKey] { connection->UnlockByKey(lockKey); },
        [this, given = std::move(given)](const ServerAnswer& answer) {
            btn_cancel_lock->setEnabled(true);
            btn_force_unlock->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                Console::SendError("An error occurred during unlocking process. " + answer.message());
                return;
            }
            emit LockStateChanged();
            if (given) given();
        });
}

void LockInfoWidget::Unlock(std::string lockid) {
    try {
        giveBack(m_connection, Id(std::stoll(lockid)));
    } catch (const std::logic_error&) {
        Console::SendError("An error occurred during unlocking process. Invalid lock key: " + lockid);
    }
}

void LockInfoWidget::ForceUnlock(std::string lockid) { Unlock(std::move(lockid)); }

void LockInfoWidget::AsyncSucceded() { emit LockStateChanged(); }

void LockInfoWidget::UnlockThis() {
    if (!m_lock) {
        Console::SendWarning("LockInfoWidget::UnlockThis(): Can not unlock. Widget was not initialized correct.");
        return;
    }
    if (askUser(QMessageBox::Information, this, QString(), tr("Unlock a geometry without editing."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                tr("You need to browse to the archive file you've got on editing request, in order to give back the "
                   "editing key.\n\n Continue and browse archive file?")) != QMessageBox::Yes)
        return;
    const QString path = chooseFile(FileRequest::OpenFile, this, tr("Select the archive from file you want to unlock ..."),
                                    QString(), tr("KYR file archive (*.xml);;"));
    if (path.isEmpty()) return;
    const auto archive = ObjectArchive::FromFile(ToStdString(path), 0);
    QString failure;
    try {
        if (!archive || archive->lockKey != m_lock->getLockid())
            throw ex::KYRRuntimeException("The selected archive file does not match this lock.", 1);
        giveBack(m_connection, m_lock->getLockid(), [] {
            askUser(QMessageBox::Information, nullptr, QString(), tr("Unlock done."), QMessageBox::Ok, QMessageBox::NoButton,
                    tr("Geometry can be edited by other users. You don't need your archive file anymore."));
        });
        return;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = tr("unknown reason");
    }
    askUser(QMessageBox::Critical, this, QString(), tr("Error while unlocking."), QMessageBox::Ok, QMessageBox::NoButton,
            failure);
}

void LockInfoWidget::ForceUnlockThis() {
    if (!m_lock) {
        Console::SendWarning("LockInfoWidget::ForceUnlockThis(): Can not unlock. Widget was not initialized correct.");
        return;
    }
    // The lock the user confirms: the widget may be shown another while its boxes are open.
    const auto lockId = m_lock->getLockid();
    if (askUser(QMessageBox::Information, this, QString(), tr("Unlock a geometry without editing (and without a key)."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                tr("You need to login as admin, in order to give back the editing key.\n\n Continue and login as admin?")) !=
        QMessageBox::Yes)
        return;
    AdminLogonDialog dialog(this, m_connection, m_adminConnection);
    if (execDialog(dialog) != QDialog::Accepted) return;
    NetworkPtr admin;
    try {
        admin = dialog.GetAdminConnection();
    } catch (const ex::NoAdminConnection&) {
        askUser(QMessageBox::Critical, this, QString(), tr("You are trying to unlock a feature without a key."),
                QMessageBox::Ok, QMessageBox::NoButton,
                tr("Only admin can do this! The logon you specified seems not to be an admin account."));
        return;
    }
    giveBack(admin, lockId, [] {
        askUser(QMessageBox::Information, nullptr, QString(), tr("Unlock done."), QMessageBox::Ok, QMessageBox::NoButton,
                tr("The Geometry can be edited by other users now."));
    });
}

}  // namespace KYR::ClientGUI
