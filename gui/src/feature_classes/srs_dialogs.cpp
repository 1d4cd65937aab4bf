#include "kyr_gui/feature_classes/srs_dialogs.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_widgets.h"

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

namespace {
QString trAdd(const char* text) { return QCoreApplication::translate("widget_AddSRS", text); }

const char* const kSampleToolTip =
    "<html><head/><body><p><b>Sample Input:</b></p><table>"
    "<tr><td>Label</td><td>WGS 84</td></tr>"
    "<tr><td>Code Type</td><td>EPSG</td></tr>"
    "<tr><td>Code Value</td><td>4326</td></tr>"
    "<tr><td>Description</td><td>GEOGCS[&quot;WGS 84&quot;,<br/>"
    "&nbsp;DATUM[&quot;WGS_1984&quot;,<br/>"
    "&nbsp;&nbsp;SPHEROID[&quot;WGS 84&quot;,6378137,298.257223563,AUTHORITY[&quot;EPSG&quot;,&quot;7030&quot;]],<br/>"
    "&nbsp;&nbsp;AUTHORITY[&quot;EPSG&quot;,&quot;6326&quot;]],<br/>"
    "&nbsp;PRIMEM[&quot;Greenwich&quot;,0,AUTHORITY[&quot;EPSG&quot;,&quot;8901&quot;]],<br/>"
    "&nbsp;UNIT[&quot;degree&quot;,0.0174532925199433,AUTHORITY[&quot;EPSG&quot;,&quot;9122&quot;]],<br/>"
    "&nbsp;AUTHORITY[&quot;EPSG&quot;,&quot;4326&quot;]]</td></tr>"
    "<tr><td>Description Format</td><td>WKT</td></tr></table></body></html>";
}  // namespace

// ---- AddSRSWidget --------------------------------------------------------------------------------

AddSRSWidget::AddSRSWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_AddSRS"));
    resize(325, 334);
    auto* form = new QFormLayout(this);
    auto* hintRow = new QHBoxLayout;
    auto* hint = new HintLabel(this);
    hint->setObjectName(QStringLiteral("label_2"));
    hint->setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
    hint->setToolTip(trAdd(kSampleToolTip));
    hintRow->addWidget(hint);
    hintRow->addStretch();
    form->addRow(hintRow);
    auto line = [this, form](const char* labelName, const char* labelText, const char* editName) {
        auto* label = new QLabel(trAdd(labelText), this);
        label->setObjectName(QString::fromLatin1(labelName));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(editName));
        form->addRow(label, edit);
        return edit;
    };
    lineEdit_label = line("label_label", "Label", "lineEdit_label");
    lineEdit_codeType = line("label_codeType", "Code Type", "lineEdit_codeType");
    lineEdit_Value = line("label_codeValue", "Code Value", "lineEdit_Value");
    auto* descriptionLabel = new QLabel(trAdd("Description"), this);
    descriptionLabel->setObjectName(QStringLiteral("label_description"));
    auto* link = new QLabel(trAdd("(get descriptions on <a href=\"https://epsg.io\">epsg.io</a>)"), this);
    link->setObjectName(QStringLiteral("label"));
    link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    link->setOpenExternalLinks(true);
    form->addRow(descriptionLabel, link);
    plainTextEdit_description = new QPlainTextEdit(this);
    plainTextEdit_description->setObjectName(QStringLiteral("plainTextEdit_description"));
    form->addRow(plainTextEdit_description);
    auto* formatLabel = new QLabel(trAdd("Description Format"), this);
    formatLabel->setObjectName(QStringLiteral("label_descriptionFormat"));
    form->addRow(formatLabel);
    comboBox_descriptionFormat = new QComboBox(this);
    comboBox_descriptionFormat->setObjectName(QStringLiteral("comboBox_descriptionFormat"));
    comboBox_descriptionFormat->addItem(trAdd("Proj4"), int(SRS::Proj4));
    comboBox_descriptionFormat->addItem(trAdd("WKT"), int(SRS::Wkt));
    comboBox_descriptionFormat->addItem(trAdd("ESRI WKT"), int(SRS::EsriWkt));
    form->addRow(QString(), comboBox_descriptionFormat);
}

std::string AddSRSWidget::getLabel() const { return ToStdString(lineEdit_label->text()); }
std::string AddSRSWidget::getCodeType() const { return ToStdString(lineEdit_codeType->text()); }
std::string AddSRSWidget::getCodeValue() const { return ToStdString(lineEdit_Value->text()); }
void AddSRSWidget::setLabel(const std::string& text) { lineEdit_label->setText(ToQString(text)); }
void AddSRSWidget::setCodeType(const std::string& text) { lineEdit_codeType->setText(ToQString(text)); }
void AddSRSWidget::setCodeValue(const std::string& text) { lineEdit_Value->setText(ToQString(text)); }

Geometry::SRSPtr AddSRSWidget::getSRS() const {
    auto refuse = [](const char* message) { throw ex::KYRRuntimeException(message, 1); };
    if (lineEdit_label->text().isEmpty()) refuse("Label is empty.");
    if (lineEdit_codeType->text().isEmpty()) refuse("Code Type is is empty.");
    if (lineEdit_Value->text().isEmpty()) refuse("Code Value is empty.");
    const QString description = plainTextEdit_description->toPlainText();
    if (description.isEmpty()) refuse("Description is empty.");
    const std::string text = ToStdString(description);
    switch (comboBox_descriptionFormat->currentData().toInt()) {
    case SRS::Wkt: return SRS::FromWKT(text);
    case SRS::Proj4: return SRS::FromPROJ4(text);
    case SRS::EsriWkt: return SRS::FromESRIWKT(text);
    default: refuse("Description Format is invalid.");
    }
    return {};
}

void AddSRSWidget::setSRS(Geometry::SRSPtr srs) {
    if (!srs) return;
    plainTextEdit_description->setPlainText(ToQString(srs->getDescription()));
    const int at = comboBox_descriptionFormat->findData(srs->getType());
    if (at < 0) {
        Console::SendWarning("Unknown SRS Descrption type set when setup Widget.");
        return;
    }
    comboBox_descriptionFormat->setCurrentIndex(at);
}

// ---- AddSRSDialog --------------------------------------------------------------------------------

AddSRSDialog::AddSRSDialog(QWidget* parent) : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Add SRS to KYR Storage"));
    m_widget = new AddSRSWidget(this);
    SetContentWidget(m_widget);
}

void AddSRSDialog::accept() {
    try {
        (void)m_widget->getSRS();
    } catch (const std::exception& e) {
        askUser(QMessageBox::Critical, this, tr("Bad Input"), ToQString(e.what()));
        return;
    }
    QDialog::done(QDialog::Accepted);
}

void AddSRSDialog::reject() { QDialog::done(QDialog::Rejected); }

// ---- DialogTransformSrsFeatureClass --------------------------------------------------------------

namespace {
QString trTransform(const char* text) { return QCoreApplication::translate("DialogTransformSrsFeatureClass", text); }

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
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    comboBox_newSrs->setGlobalSRSList();
    comboBox_newSrs->getSRSTableWidget()->showSetNoneButton(false);
}

void DialogTransformSrsFeatureClass::setupFromFeatureClass(const ClientUtils::FeatureClassDesc& featureClass) {
    const Geometry::SRSPtr held = featureClass.getSrs();
    const auto* srs = dynamic_cast<const Geometry::KYRSRSRef*>(held.get());
    if (!srs || !srs->isSet()) throw ex::KYRRuntimeException("Unexpected nullptr for feature class SRS.", 1);
    comboBox_newSrs->selectItem(long(srs->getID()));
    label_currentSrsName->setText(comboBox_newSrs->currentText());
    label_featureClassName->setText(ToQString(featureClass.getFullName()));
    setWindowTitle(QStringLiteral("Change SRS of %1").arg(ToQString(featureClass.getFullName())));
}

Geometry::SRSItemDescPtr DialogTransformSrsFeatureClass::getSelectedSrs() { return comboBox_newSrs->getSelectedItem(); }

bool DialogTransformSrsFeatureClass::getTransformExistingFeatures() const { return checkBox_transform->isChecked(); }

}  // namespace KYR::ClientGUI
