// Lets the feature-class table open the class editor: the table stands below the feature
// classes' area and takes the opener registered here when the library loads.

#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/tables/table_manipulator.h"

namespace KYR::ClientGUI {

namespace {

void openClassEditor(QWidget* parent, const ClientUtils::FeatureClassDesc& featureClass) {
    EditFeatureClassDialog dialog(parent);
    dialog.setFeatureClass(featureClass);
    execDialog(dialog);
}

[[maybe_unused]] const bool kRegistered =
    (FeatureClassManipulatorWidget::setClassEditorOpener(&openClassEditor), true);

}  // namespace

}  // namespace KYR::ClientGUI
