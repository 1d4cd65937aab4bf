/*
 * Lets the user choose a new SRS for a feature class and whether its features are to be
 * transformed. The dialog only collects the choice and changes no data itself. A caller constructs
 * it, hands over the feature class with setupFromFeatureClass, runs it and then reads the two
 * getters. The constructor fills the SRS list, which the setup needs in order to select and name
 * the current SRS.
 */
#include "kyr_gui/feature_classes/srs_dialogs.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Geometry::SRS;
using Utils::Console;

// ---- DialogTransformSrsFeatureClass --------------------------------------------------------------

namespace {
// Looks texts up under the class name as context. The source text is the key and is also what
// comes back when no translation is found.
QString trTransform(const char* text) { return QCoreApplication::translate("DialogTransformSrsFeatureClass", text); }

// The whole text is a single translation key, so a change to any character of it detaches existing
// translations. The numbered steps describe work done by the user of this dialog; keep them in
// line with that work.
const char* const kTransformHelp =
    "<html><body>"
    "<p style=\"font-size:large\"><b>Change the SRS of a Feature Class</b></p>"
    "<p>You have the option whether to transform the existing features or just change the SRS information.</p>"
    "<p><i>Note: Both behave the same for an empty feature class.</i></p>"
    "<p><b>Changing the SRS of a Feautre Class without transformation</b></p>"
    "<p>When the option &quot;Transform existing features&quot; isn't enabled, this will just change the SRS "
    "information of the feature class. This is helpful when you uploaded geometries and later noticed that the SRS "
    "information was set incorrectly.</p>"
    "<p><b>Changing the SRS of a Feautre Class with transformation</b></p>"
    "<p>When the option &quot;Transform existing features&quot; is enabled, all features will be transformed from "
    "the old SRS to the newly chosen one. This invokes the following procedure:</p>"
    "<p>1) Rename the current Feature Class with suffix &quot;_not_transformed&quot;. This Feature Class is kept as "
    "a backup and can be safely deleted afterwards, if the backup is not desired.</p>"
    "<p>2) Create a copy of the current Feature Class with the current name, all attributes and properties but the "
    "new SRS.</p>"
    "<p>3) Create a copy of each Feature with the same property values but transformed to the new SRS.</p>"
    "<p>4) Update relevant DiVa links to link to the new transformed Features.</p>"
    "<p><i>Note: This will start a new history for the transformed Feature Class and its Features.</i></p>"
    "</body></html>";
}  // namespace

DialogTransformSrsFeatureClass::DialogTransformSrsFeatureClass(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogTransformSrsFeatureClass"));
    resize(569, 339);
    setSizeGripEnabled(true);
    setWindowTitle(trTransform("Change SRS of Feature Class"));
    auto* grid = new QGridLayout(this);
    textEdit = new QTextEdit(this);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setReadOnly(true);
    textEdit->setAutoFormatting(QTextEdit::AutoNone);
    textEdit->setHtml(trTransform(kTransformHelp));
    // The text, the info box and the separator span all three columns, while the input rows put
    // their label in column 0 and their field in column 2. Unused grid rows take up no height of
    // their own.
    grid->addWidget(textEdit, 0, 0, 1, 3);
    groupBox = new QGroupBox(trTransform("Feature Class Info"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* info = new QFormLayout(groupBox);
    auto* nameLabel = new QLabel(trTransform("Name:"), groupBox);
    nameLabel->setObjectName(QStringLiteral("label_featureClass"));
    label_featureClassName = new QLabel(groupBox);
    label_featureClassName->setObjectName(QStringLiteral("label_featureClassName"));
    auto* srsLabel = new QLabel(trTransform("SRS:"), groupBox);
    srsLabel->setObjectName(QStringLiteral("label_currentSrs"));
    label_currentSrsName = new QLabel(groupBox);
    label_currentSrsName->setObjectName(QStringLiteral("label_currentSrsName"));
    info->addRow(nameLabel, label_featureClassName);
    info->addRow(srsLabel, label_currentSrsName);
    grid->addWidget(groupBox, 2, 0, 1, 3);
    auto* newLabel = new QLabel(trTransform("New SRS:"), this);
    newLabel->setObjectName(QStringLiteral("label_newSrs"));
    grid->addWidget(newLabel, 3, 0);
    comboBox_newSrs = new SRSCombobox(this);
    comboBox_newSrs->setObjectName(QStringLiteral("comboBox_newSrs"));
    grid->addWidget(comboBox_newSrs, 3, 2);
    checkBox_transform = new QCheckBox(trTransform("Transform existing features"), this);
    checkBox_transform->setObjectName(QStringLiteral("checkBox_transform"));
    // Transforming is the default, so a user who only picks an SRS and confirms asks for the full
    // procedure.
    checkBox_transform->setChecked(true);
    grid->addWidget(checkBox_transform, 4, 2);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 7, 0, 1, 3);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(buttonBox, 8, 2);
    // OK closes the dialog without a check of the selection, so comparing old and new SRS is left
    // to the caller.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Filled here already, because setupFromFeatureClass selects an entry by its id.
    comboBox_newSrs->setGlobalSRSList();
    // Matches the setup, which accepts only a feature class whose SRS is set.
    comboBox_newSrs->getSRSTableWidget()->showSetNoneButton(false);
}

void DialogTransformSrsFeatureClass::setupFromFeatureClass(const ClientUtils::FeatureClassDesc& featureClass) {
    // Keeps the SRS alive for as long as the plain pointer from the cast below is in use.
    const Geometry::SRSPtr held = featureClass.getSrs();
    const auto* srs = dynamic_cast<const Geometry::KYRSRSRef*>(held.get());
    // A missing SRS, one of another type and a reference that isn't set all end here, before any
    // widget has been changed.
    if (!srs || !srs->isSet()) throw ex::KYRRuntimeException("Unexpected nullptr for feature class SRS.", 1);
    // Must come before the next line: the label for the current SRS takes its text from the entry
    // just selected. It also makes the current SRS the starting choice for the new one.
    comboBox_newSrs->selectItem(long(srs->getID()));
    label_currentSrsName->setText(comboBox_newSrs->currentText());
    label_featureClassName->setText(ToQString(featureClass.getFullName()));
    setWindowTitle(QStringLiteral("Change SRS of %1").arg(ToQString(featureClass.getFullName())));
}

// If the user leaves the combo box alone, this is the entry chosen by setupFromFeatureClass, so an
// accepted dialog doesn't imply a different SRS.
Geometry::SRSItemDescPtr DialogTransformSrsFeatureClass::getSelectedSrs() { return comboBox_newSrs->getSelectedItem(); }

// Tells the caller which of the two procedures in the help text was chosen: true to transform the
// features, false to change just the SRS information.
bool DialogTransformSrsFeatureClass::getTransformExistingFeatures() const { return checkBox_transform->isChecked(); }

}  // namespace KYR::ClientGUI
