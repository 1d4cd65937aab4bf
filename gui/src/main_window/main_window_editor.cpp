// The main window's entry that opens the feature class editor for the class of the context row.

#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/console.h"

#include <QAction>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;

void QtClientMainWindow::setupEditorEntries() {
    QObject::connect(action_EditFeatureclass, &QAction::triggered, this, &QtClientMainWindow::editContextedFeatureClass);
}

void QtClientMainWindow::editContextedFeatureClass() {
    if (m_contextRow < 0 || !m_featureClasses) return;
    const FeatureClassDesc cls = GetFeatureClassOfRow(m_contextRow);
    if (cls.getIsProtected()) {
        Console::SendError("Not allowed! " + cls.getFullName() + " is protected");
        return;
    }
    auto* dialog = new EditFeatureClassDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFeatureClass(cls);
    // Whether the editor changed the class, read as it closes (it deletes itself on close).
    auto changed = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, this, [dialog, changed] {
        if (auto* editor = dialog->getContent()) *changed = editor->changedOnServer();
    });
    execDialog(*dialog);
    // The classes are read again only when the editor changed the class on the server: an editor
    // whose calls were all stopped or refused changed nothing (and a refresh logs in anew).
    if (*changed) refresh();
}

}  // namespace KYR::ClientGUI
