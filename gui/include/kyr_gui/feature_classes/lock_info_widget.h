#pragma once
// One lock on a geometry: who holds it, since when, whether the geometry is partly or fully
// locked, and two ways to give it back: with the archive file that came with the lock ("Return
// Lock"), or as an administrator without it ("Force Unlock").

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QWidget>

#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;

namespace KYR::ClientGUI {

class LockInfoWidget : public QWidget {
    Q_OBJECT
public:
    LockInfoWidget(QWidget* parent, ClientUtils::NetworkPtr connection, ClientUtils::NetworkPtr adminConnection);
    ~LockInfoWidget() override;
    void setLockInfo(ClientUtils::LockInfoPtr info);
    ClientUtils::LockInfoPtr lockInfo() const { return m_lock; }

    QGroupBox* grb_lock = nullptr;
    QLabel* lbl_lock_user_label = nullptr;
    QLabel* lbl_lock_user_value = nullptr;
    QLabel* lbl_lock_checkout_label = nullptr;
    QLabel* lbl_lock_checkout_value = nullptr;
    QPushButton* btn_cancel_lock = nullptr;
    QPushButton* btn_force_unlock = nullptr;

signals:
    void LockStateChanged();

public slots:
    void UnlockThis();
    void ForceUnlockThis();

private slots:
    void Unlock(std::string lockid);
    void ForceUnlock(std::string lockid);
    void AsyncSucceded();

private:
    /// Gives the lock back over `connection` as a task, its sign and Stop in this widget's window
    /// and the buttons off meanwhile; once it was given back emits `LockStateChanged` and runs
    /// `given`. A refusal is logged, a stop drops the answer.
    void giveBack(const ClientUtils::NetworkPtr& connection, Id lockKey, std::function<void()> given = {});

    ClientUtils::LockInfoPtr m_lock;
    ClientUtils::NetworkPtr m_connection;
    ClientUtils::NetworkPtr m_adminConnection;
};

}  // namespace KYR::ClientGUI
