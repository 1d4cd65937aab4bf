#include "kyr_gui/feature_classes/property_dialogs.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/feature_classes/property_widgets.h"

#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::GeometryTypes;
using Geometry::PropertyAlignments;

AddFeaturePropertyWidget::AddFeaturePropertyWidget(AllowedPropertyAlignment allowed, PropertyAlignments preferred,
                                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("widget_addFeatureProperty"));
    setWindowTitle(tr("Form"));
    resize(351, 234);
    formLayout = new QFormLayout(this);
    formLayout->setObjectName(QStringLiteral("formLayout"));
    label_name = new QLabel(tr("Name"), this);
    label_name->setObjectName(QStringLiteral("label_name"));
    label_name->setMinimumHeight(22);
    lineEdit_name = new QLineEdit(this);
    lineEdit_name->setObjectName(QStringLiteral("lineEdit_name"));
    lineEdit_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lineEdit_name->setBaseSize(40, 0);
    formLayout->addRow(label_name, lineEdit_name);
    label_dataType = new QLabel(tr("Datatype"), this);
    label_dataType->setObjectName(QStringLiteral("label_dataType"));
    label_dataType->setMinimumHeight(22);
    comboBox_dataType = new QComboBox(this);
    comboBox_dataType->setObjectName(QStringLiteral("comboBox_dataType"));
    comboBox_dataType->setEditable(false);
    comboBox_dataType->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    formLayout->addRow(label_dataType, comboBox_dataType);
    label_alignment = new QLabel(tr("Alignment"), this);
    label_alignment->setObjectName(QStringLiteral("label_alignment"));
    comboBox_alignment = new QComboBox(this);
    comboBox_alignment->setObjectName(QStringLiteral("comboBox_alignment"));
    formLayout->addRow(label_alignment, comboBox_alignment);
    groupBox_alias = new QGroupBox(tr("Define Alias / Limit Access"), this);
    groupBox_alias->setObjectName(QStringLiteral("groupBox_alias"));
    groupBox_alias->setFlat(true);
    groupBox_alias->setCheckable(true);
    groupBox_alias->setChecked(false);
    gridLayout_3 = new QGridLayout(groupBox_alias);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    widget_alias = new EditPropertyAliasWidget(groupBox_alias);
    widget_alias->setObjectName(QStringLiteral("widget_alias"));
    gridLayout_3->addWidget(widget_alias, 0, 0);
    formLayout->addRow(groupBox_alias);
    widget_alias->hide();

    if (allowed == 0 || allowed == 2)
        comboBox_alignment->addItem(PropertyAlignment2Str(PropertyAlignments::Vertex), int(PropertyAlignments::Vertex));
    if (allowed == 1 || allowed == 2) {
        comboBox_alignment->addItem(PropertyAlignment2Str(PropertyAlignments::Cell), int(PropertyAlignments::Cell));
        if (preferred == PropertyAlignments::Cell) comboBox_alignment->setCurrentIndex(comboBox_alignment->count() - 1);
    }
    // The types a simplex property column can hold, in the order users know them.
    for (DataType t : {DataType::Bool, DataType::Int64, DataType::Float, DataType::Double, DataType::Text,
                       DataType::FloatVector, DataType::Date}) {
        comboBox_dataType->addItem(PropertyType2Str(t), int(t));
    }
    connect(groupBox_alias, &QGroupBox::toggled, widget_alias, &QWidget::setVisible);
}

SimplexPropertyDescPtr AddFeaturePropertyWidget::getSimplexPropertyDesc() const {
    SimplexPropertyDescPtr property(new SimplexPropertyDesc);
    static_cast<TableAttributeDesc&>(*property) =
        TableAttributeDesc(ToStdString(lineEdit_name->text()), "",
                           DataType(comboBox_dataType->currentData(Qt::UserRole).toInt()), 1, false, "", -1, -1);
    property->alignment = PropertyAlignments(comboBox_alignment->currentData(Qt::UserRole).toInt());
    return property;
}

PropertyAliasPtr AddFeaturePropertyWidget::getAlias() const {
    return groupBox_alias->isChecked() ? widget_alias->getAlias() : PropertyAliasPtr();
}

bool AddFeaturePropertyWidget::inputValid() {
    if (lineEdit_name->text().isEmpty()) {
        askUser(QMessageBox::Critical, this, tr("Add Property"), tr("Please provide a value for Name."));
        return false;
    }
    if (!groupBox_alias->isChecked()) return true;
    try {
        widget_alias->validate();
    } catch (const KYR::exceptions::KYRRuntimeException&) {
        askUser(QMessageBox::Critical, this, tr("Add Property"), tr("Please provide a value for Alias Label."));
        return false;
    }
    return true;
}

std::optional<std::pair<SimplexPropertyDescPtr, PropertyAliasPtr>> AddFeaturePropertyWidget::getSimplexProperty(
    AllowedPropertyAlignment allowed, PropertyAlignments preferred, QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new AddFeaturePropertyWidget(allowed, preferred, &dialog);
    dialog.SetContentWidget(widget);
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    dialog.setWindowTitle(tr("Add Property"));
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return std::make_pair(widget->getSimplexPropertyDesc(), widget->getAlias());
}

AllowedPropertyAlignment AddFeaturePropertyWidget::admittedAlignments(GeometryTypes type,
                                                                      const SimplexPropertyMap& properties) {
    if (type == GeometryTypes::Tetrahedral) return 2;
    if (type == GeometryTypes::SGrid) {
        if (properties.empty() || !properties.begin()->second) return 2;
        return properties.begin()->second->getAlignment() == PropertyAlignments::Vertex ? 0 : 1;
    }
    return 0;
}

bool AddFeaturePropertyWidget::prefersCellAlignment(GeometryTypes type) { return type == GeometryTypes::SGrid; }

}  // namespace KYR::ClientGUI
