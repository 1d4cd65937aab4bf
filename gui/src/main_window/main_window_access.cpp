// The main window's administration entries: the access rights of the class of the context row, and
// the assignment of users to groups (administrators only).

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/admin/user_admin.h"

#include "kyr_api-3/helpers.h"

#include <QAction>
#include <QPushButton>

#include <memory>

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
    // The users and groups are read as a task (Stop on its row) with the button disabled
    // meanwhile; the dialog opens with them once they come, and not at all when it was stopped.
    btn_manageGroupsAndUsers->setEnabled(false);
    auto admin = m_adminConnection;
    auto main = Catalog::getInstance()->getMainConnection();
    auto lists = std::make_shared<UserAssignmentWidget::Lists>();
    callServerThen(
        this, tr("Reading the users and groups"), [admin, lists] { *lists = UserAssignmentWidget::readLists(*admin); },
        [this, admin, main, lists](const ServerAnswer& answer) {
            // The button follows the rights of the connection of now: a refresh meanwhile may
            // have left no administrator.
            btn_manageGroupsAndUsers->setEnabled(m_adminConnection && m_adminConnection->isConnected());
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Warning, this, tr("Assign Groups to Users"), tr("The users and groups could not be read."),
                        QMessageBox::Ok, QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
                return;
            }
            UserAssignmentDialog dialog(this, admin, main, *lists);
            execDialog(dialog);
            readOwnersAfterAssignment(admin, main);
        });
}

void QtClientMainWindow::readOwnersAfterAssignment(const NetworkPtr& admin, const NetworkPtr& main) {
    // The dialog may have made or dropped users and groups: the owner lists are read again, off
    // the GUI thread, and the catalog, the data tree and the class table take them. A failed
    // read leaves them as they were (logged; Refresh reads them).
    if (!admin || !main) return;
    struct Read {
        OwnerListPtr accessible, complete;
    };
    auto read = std::make_shared<Read>();
    const bool caseSensitive = Catalog::getInstance()->getSortCaseSensitive();
    callServerThen(
        this, tr("Reading the users and groups"),
        [admin, main, read, caseSensitive] {
            KYRDataTreeModel::readOwnerLists(read->accessible, read->complete, *admin, main, caseSensitive);
        },
        [this, read](const ServerAnswer& answer) {
            if (!answer.ok() || !read->accessible || !read->complete) return;
            if (m_dataTreeModel) {
                m_dataTreeModel->takeOwnerLists(read->accessible, read->complete);
            } else {
                Catalog::getInstance()->setAccessibleOwnerList(read->accessible);
                Catalog::getInstance()->setCompleteOwnerList(read->complete);
            }
        });
}

void QtClientMainWindow::ManageAccessRightsContextedFeatureClass() {
    if (m_contextRow < 0 || !m_featureClasses) return;
    const FeatureClassDesc cls = GetFeatureClassOfRow(m_contextRow);
    if (cls.isPublic()) {
        askUser(QMessageBox::Warning, this, tr("Not Allowed"), tr("Manage Access Rights is currently not allowed for public items."),
                QMessageBox::Ok);
        return;
    }
    // The rights are read as a task (Stop on its row) with the entry disabled meanwhile; the
    // dialog opens with them once they come, and not at all when the task was stopped.
    QAction* entry = action_ManageAccessRightsSelectedFeatureClass;
    if (!m_accessRightsReads.insert(cls.getId()).second) return;
    entry->setEnabled(false);
    auto connection = Catalog::getInstance()->getMainConnection();
    auto loaded = std::make_shared<ManageAccessRightsWidget::Loaded>();
    callServerThen(
        this, tr("Reading the access rights of %1").arg(ToQString(cls.getFullName())),
        [connection, cls, loaded] { *loaded = ManageAccessRightsWidget::readFeatureClass(*connection, cls); },
        [this, entry, cls, loaded](const ServerAnswer& answer) {
            m_accessRightsReads.erase(cls.getId());
            entry->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Warning, this, tr("Manage Access Rights"),
                        tr("The access rights of %1 could not be read.").arg(ToQString(cls.getFullName())), QMessageBox::Ok,
                        QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
                return;
            }
            ManageAccessRightsDialog dialog(this);
            dialog.setupFromFeatureClass(cls, *loaded);
            // Rights are granted and revoked by the class's administrators; the others see them.
            const int right = accessRightOf(cls);
            if (right >= 0 && right < Admin)
                dialog.mainwidget()->setManageable(
                    false, right >= ReadWrite
                               ? tr("Only the owner and users with the Admin right manage the access rights of %1.")
                                     .arg(ToQString(cls.getFullName()))
                               : tr("You may only read %1.").arg(ToQString(cls.getFullName())));
            execDialog(dialog);
        });
}

}  // namespace KYR::ClientGUI
