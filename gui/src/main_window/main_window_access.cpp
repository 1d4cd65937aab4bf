// The main window's administration entries: the access rights of the class of the context row, and
// the assignment of users to groups (administrators only).

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/admin/user_admin.h"

#include <QAction>
#include <QPushButton>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

void QtClientMainWindow::setupAccessRightsEntries() {
    QObject::connect(action_ManageAccessRightsSelectedFeatureClass, &QAction::triggered, this,
                     &QtClientMainWindow::ManageAccessRightsContextedFeatureClass);
    QObject::connect(btn_manageGroupsAndUsers, &QPushButton::clicked, this, &QtClientMainWindow::showGrantRevokeDialog);
}

void QtClientMainWindow::showGrantRevokeDialog() {
    if (!m_adminConnection || !m_adminConnection->isConnected()) {
        askUser(QMessageBox::Information, this, QString(), tr("Insufficient privileges!"), QMessageBox::Ok,
                QMessageBox::NoButton, tr("You need admin privileges to do that."));
        return;
    }
    UserAssignmentDialog dialog(this, m_adminConnection, Catalog::getInstance()->getMainConnection());
    execDialog(dialog);
}

void QtClientMainWindow::ManageAccessRightsContextedFeatureClass() {
    if (m_contextRow < 0 || !m_featureClasses) return;
    const FeatureClassDesc cls = GetFeatureClassOfRow(m_contextRow);
    if (cls.isPublic()) {
        askUser(QMessageBox::Warning, this, tr("Not Allowed"), tr("Manage Access Rights is currently not allowed for public items."),
                QMessageBox::Ok);
        return;
    }
    ManageAccessRightsDialog dialog(this);
    dialog.setupFromFeatureClass(cls);
    execDialog(dialog);
}

}  // namespace KYR::ClientGUI
