/*
 * Lets the user set the same attribute values on several table rows at once. A dialog offers a
 * colour row and one input per plain attribute, each behind a check box, and only ticked rows are
 * written. One helper builds the input for a data type and its twin reads it back, so the two must
 * agree on the widget for each type. The values go into the model cell by cell once the dialog is
 * accepted, and model, dialog and rows are each checked before they are used.
 */
#include "kyr_gui/tables/bulk_edit.h"

#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QScopeGuard>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;

// Throws for a type without a case here. The caller builds its inputs before the dialog opens, so
// a single attribute of such a type ends the whole edit with nothing shown or changed.
QWidget* inputByAttributeType(const DataType type, QDialog* parent) {
    switch (type) {
    case DataType::Bool: return new QCheckBox(parent);
    case DataType::Int32:
    case DataType::Int64: {
        auto* spin = new QSpinBox(parent);
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        return spin;
    }
    case DataType::Float:
    case DataType::Double: {
        auto* spin = new QDoubleSpinBox(parent);
        spin->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        spin->setDecimals(2);
        return spin;
    }
    case DataType::Text: return new QLineEdit(parent);
    default: break;
    }
    throw ex::KYRRuntimeException("unexpected attribute type", 1);
}

// The casts are unchecked: the input must come from inputByAttributeType for the same type. A type
// given another widget there needs its case changed here too.
QVariant inputValueByAttributeType(const DataType type, QWidget* input) {
    switch (type) {
    case DataType::Bool: return static_cast<QCheckBox*>(input)->isChecked();
    case DataType::Int32:
    case DataType::Int64: return static_cast<QSpinBox*>(input)->value();
    case DataType::Float:
    case DataType::Double: return static_cast<QDoubleSpinBox*>(input)->value();
    case DataType::Text: return static_cast<QLineEdit*>(input)->text();
    default: break;
    }
    throw ex::KYRRuntimeException("unexpected attribute type", 1);
}

void ChangeAttributesOfMultipleFeatures(FeatureClassModel* model, QModelIndexList rows) {
    // The plain attributes: neither the name, the colour columns, the id, nor constrained ones.
    ClientUtils::ObjectPropertyMap editable = model->GetFeatureClassDetailedDesc()->getObjectProperties();
    // The colour row of the dialog covers the colour and transparency columns together. Erasing a
    // name the class lacks does nothing.
    for (const char* fixed : {"oname", "color_red", "color_green", "color_blue", "style_transparency", "id"})
        editable.erase(fixed);
    std::erase_if(editable, [](const auto& entry) { return !entry.second || entry.second->isConstrained(); });

    // Opened over the window in front; held through a guarded pointer, since that window may go
    // while the dialog runs (and take it along). A half-built dialog goes with the exception
    // that stopped it.
    const QPointer<QDialog> dialog = new QDialog(frontWindow());
    // Runs on every way out, including an exception while the inputs are built. The guard keeps
    // its own copy of the pointer, which is null if a parent has already deleted the dialog.
    const auto release = qScopeGuard([dialog] {
        if (dialog) dialog->deleteLater();
    });
    dialog->setObjectName(QStringLiteral("dialog_changeAttributesOfMultipleFeatures"));
    dialog->setMinimumSize(400, 150);
    dialog->setSizeGripEnabled(true);
    dialog->setWindowTitle(QStringLiteral("Change Attribute Values of multiple Features"));

    auto* scroll = new QScrollArea(dialog.data());
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    grid->setSizeConstraint(QLayout::SetMinAndMaxSize);

    auto* colorCheck = new QCheckBox(QStringLiteral("color"), content);
    colorCheck->setObjectName(QStringLiteral("color"));
    auto* colorButton = new ColorButton(content);
    colorButton->setEnabled(false);
    colorButton->setShowTransparency(true);
    colorButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    grid->addWidget(colorCheck, 0, 0);
    grid->addWidget(colorButton, 0, 1);
    // An input is enabled only while its box is ticked, the same state that later decides whether
    // its value is written.
    QObject::connect(colorCheck, &QCheckBox::toggled, colorButton, &QWidget::setEnabled);

    struct Row {
        std::string name;
        DataType type;
        QCheckBox* check;
        QWidget* input;
    };
    std::vector<Row> inputs;
    // Grid row 0 holds the colour, so attributes start at 1: two of them take rows 1 and 2.
    int at = 1;
    for (const auto& [name, property] : editable) {
        auto* check = new QCheckBox(ToQString(property->getName()), content);
        check->setObjectName(ToQString(property->getName()));
        QWidget* input = inputByAttributeType(property->getType(), dialog.data());
        input->setParent(content);
        input->setEnabled(false);
        grid->addWidget(check, at, 0);
        grid->addWidget(input, at, 1);
        QObject::connect(check, &QCheckBox::toggled, input, &QWidget::setEnabled);
        inputs.push_back({property->getName(), property->getType(), check, input});
        ++at;
    }
    // The content is handed over with its layout already set, as QScrollArea expects; the scroll
    // area owns it from here.
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(dialog.data());
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog.data());
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.data(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);

    // The table may be loaded again while the dialog is open (its model replaced and deleted, or
    // its rows reset): the values go only into the rows of this model that are still there.
    const QPointer<FeatureClassModel> target(model);
    // Persistent indexes follow their rows while the dialog is open. If a row above row 5 is
    // removed, its index reads 4; if row 5 itself goes, the index turns invalid.
    const std::vector<QPersistentModelIndex> kept(rows.begin(), rows.end());
    // The check boxes and inputs read below are children of the dialog, so they exist only as long
    // as it does.
    if (execDialog(*dialog) != QDialog::Accepted || !dialog) return;
    if (!target) {
        Utils::Console::SendWarning("Changing the attribute values dropped: the table was loaded again meanwhile.");
        return;
    }
    for (const QPersistentModelIndex& row : kept) {
        if (!row.isValid()) {
            Utils::Console::SendWarning("Changing the attribute values of a row dropped: the row went meanwhile.");
            continue;
        }
        if (colorCheck->isChecked()) model->SetColor(colorButton->getColor(), row);
        for (const auto& input : inputs) {
            if (!input.check->isChecked()) continue;
            // Row and column are looked up anew for each cell, so nothing relies on positions
            // noted before the dialog opened.
            const QModelIndex cell = model->index(row.row(), model->GetColumnNumber(input.name));
            model->setData(cell, inputValueByAttributeType(input.type, input.input), Qt::EditRole);
        }
    }
}

}  // namespace KYR::ClientGUI
