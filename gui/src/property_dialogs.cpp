/*
 * Builds the input form for a new feature or object property and wraps it in a dialog that returns
 * the entered values. Both static entry points put the form in a KYRDialog, refuse an empty name
 * and read the fields only after acceptance; a cancelled dialog yields nullopt. Choices are kept
 * as enum values in the item data of the combo boxes, so the accessors do not depend on captions
 * or row order. allowedAlignment yields the code that setAllowedAlignment expects.
 */
#include "kyr_gui/property_dialogs.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/display.h"
#include "kyr_gui/kyr_dialog.h"
#include "kyr_gui/prompter.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::GeometryTypes;
using Geometry::PropertyAlignments;

// Without withAlignment the alignment box is hidden but still exists and is filled, so
// setAllowedAlignment and alignment work in either mode.
AddFeaturePropertyWidget::AddFeaturePropertyWidget(QWidget* parent, bool withAlignment) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_addFeatureProperty"));
    auto* form = new QFormLayout(this);
    lineEdit_name = new QLineEdit(this);
    lineEdit_name->setObjectName(QStringLiteral("lineEdit_name"));
    form->addRow(tr("Name"), lineEdit_name);
    comboBox_type = new QComboBox(this);
    comboBox_type->setObjectName(QStringLiteral("comboBox_type"));
    // The types a simplex property column can hold, in the order users know them.
    for (DataType t : {DataType::Bool, DataType::Int64, DataType::Float, DataType::Double, DataType::Text,
                       DataType::FloatVector, DataType::Date}) {
        comboBox_type->addItem(PropertyType2Str(t), int(t));
    }
    // Selected by value, so the default stays Double if the list above is reordered.
    comboBox_type->setCurrentIndex(comboBox_type->findData(int(DataType::Double)));
    form->addRow(tr("Type"), comboBox_type);
    comboBox_alignment = new QComboBox(this);
    comboBox_alignment->setObjectName(QStringLiteral("comboBox_alignment"));
    if (withAlignment) form->addRow(tr("Alignment"), comboBox_alignment);
    else comboBox_alignment->hide();
    setAllowedAlignment(0, 0);
    groupBox_alias = new QGroupBox(tr("Alias"), this);
    groupBox_alias->setObjectName(QStringLiteral("groupBox_alias"));
    // Qt disables the children of an unchecked checkable group box, so an alias can be typed only
    // once the box is ticked.
    groupBox_alias->setCheckable(true);
    groupBox_alias->setChecked(false);
    auto* aliasForm = new QFormLayout(groupBox_alias);
    lineEdit_alias = new QLineEdit(groupBox_alias);
    lineEdit_alias->setObjectName(QStringLiteral("lineEdit_alias"));
    aliasForm->addRow(tr("Alias"), lineEdit_alias);
    form->addRow(groupBox_alias);
}

QString AddFeaturePropertyWidget::name() const { return lineEdit_name->text().trimmed(); }
DataType AddFeaturePropertyWidget::dataType() const { return DataType(comboBox_type->currentData().toInt()); }
PropertyAlignments AddFeaturePropertyWidget::alignment() const {
    return PropertyAlignments(comboBox_alignment->currentData().toInt());
}

// Null means no alias: the box is unticked or the field is empty. Text left in the field of an
// unticked box is ignored.
PropertyAliasPtr AddFeaturePropertyWidget::alias() const {
    if (!groupBox_alias->isChecked() || lineEdit_alias->text().isEmpty()) return {};
    return PropertyAliasPtr(new PropertyAlias(ToStdString(lineEdit_alias->text()), AccessLevel{1, "read"}, false));
}

// Codes for allowed: 0 offers Vertex, 1 Cell, 2 both. With allowed 2 and preselected 1, Cell is
// found at index 1 and selected; with allowed 0 it is not found (-1), and Vertex stays current.
void AddFeaturePropertyWidget::setAllowedAlignment(AllowedPropertyAlignment allowed, int preselected) {
    comboBox_alignment->clear();
    if (allowed == 0 || allowed == 2) comboBox_alignment->addItem(tr("Vertex"), int(PropertyAlignments::Vertex));
    if (allowed == 1 || allowed == 2) comboBox_alignment->addItem(tr("Cell"), int(PropertyAlignments::Cell));
    if (preselected == 1) {
        const int cell = comboBox_alignment->findData(int(PropertyAlignments::Cell));
        if (cell >= 0) comboBox_alignment->setCurrentIndex(cell);
    }
}

std::optional<std::pair<SimplexPropertyDescPtr, PropertyAliasPtr>> AddFeaturePropertyWidget::getSimplexProperty(
    AllowedPropertyAlignment allowed, int preselected, QWidget* parent) {
    KYRDialog dialog(parent);
    dialog.setWindowTitle(tr("Add Property"));
    auto* widget = new AddFeaturePropertyWidget(&dialog);
    widget->setAllowedAlignment(allowed, preselected);
    dialog.SetContentWidget(widget);
    // Names are trimmed before this test, so one made only of blanks counts as empty.
    dialog.setInputCheck([widget] { return !widget->name().isEmpty(); });
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    SimplexPropertyDescPtr property(new SimplexPropertyDesc);
    property->name = ToStdString(widget->name());
    property->type = widget->dataType();
    property->alignment = widget->alignment();
    return std::make_pair(property, widget->alias());
}

// An SGrid takes its alignment from the first entry of properties: Vertex gives 0, otherwise 1.
// With no entry, or a null first one, both are still open (2).
AllowedPropertyAlignment AddFeaturePropertyWidget::allowedAlignment(GeometryTypes type,
                                                                    const SimplexPropertyMap& properties) {
    if (type == GeometryTypes::Tetrahedral) return 2;
    if (type == GeometryTypes::SGrid) {
        if (properties.empty() || !properties.begin()->second) return 2;
        return properties.begin()->second->getAlignment() == PropertyAlignments::Vertex ? 0 : 1;
    }
    return 0;
}

bool AddFeaturePropertyWidget::isSimplexKind(GeometryTypes type) { return type == GeometryTypes::SGrid; }

std::optional<ObjectPropertyDefinition> AddObjectPropertyCombinedWidget::getObjectProperty(
    ConstrainedColorTabState /*state*/, QWidget* parent) {
    KYRDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Add Object Property"));
    auto* widget = new AddFeaturePropertyWidget(&dialog, false);
    dialog.SetContentWidget(widget);
    dialog.setInputCheck([widget] { return !widget->name().isEmpty(); });
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    ObjectPropertyDefinition definition;
    definition.property.reset(
        new ObjectPropertyDesc(ToStdString(widget->name()), "", widget->dataType(), 1, false, "", -1, kInvalidId));
    // The key is added only for a real alias, so aliases gets no null entry under it.
    if (auto alias = widget->alias()) definition.aliases[kOwnAliasKey] = alias;
    return definition;
}

}  // namespace KYR::ClientGUI
