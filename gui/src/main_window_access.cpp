// The main window's entry that manages the access rights of the class of the context row.

#include "kyr_gui/access_rights.h"
#include "kyr_gui/main_window.h"
#include "kyr_gui/prompter.h"

#include <QAction>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

void QtClientMainWindow::setupAccessRightsEntries() {
    // std::remove only moves the kept entries to the front; erase then cuts off the tail, so the
    // action really leaves the list.
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), action_ManageAccessRightsSelectedFeatureClass),
                    m_pending.end());
    action_ManageAccessRightsSelectedFeatureClass->setToolTip(tr("Manage the Access Rights of this Feature Class "));
    QObject::connect(action_ManageAccessRightsSelectedFeatureClass, &QAction::triggered, this,
                     &QtClientMainWindow::ManageAccessRightsContextedFeatureClass);
}

void QtClientMainWindow::ManageAccessRightsContextedFeatureClass() {
    // A negative row means that the menu was opened over no class, and without a class list no row
    // can be resolved.
    if (m_contextRow < 0 || !m_featureClasses) return;
    const FeatureClassDesc cls = GetFeatureClassOfRow(m_contextRow);
    // Public classes are refused before the dialog is built, so it is never filled with one.
    if (cls.isPublic()) {
        askUser(QMessageBox::Warning, this, tr("Not Allowed"), tr("Manage Access Rights is currently not allowed for public items."),
                QMessageBox::Ok);
        return;
    }
    ManageAccessRightsDialog dialog(this);
    // Filled before it is shown, since execDialog returns only when the dialog has closed.
    dialog.setupFromFeatureClass(cls);
    execDialog(dialog);
}

}  // namespace KYR::ClientGUI
