/*
 * Edits the list of subfeatures of a feature class in two modal dialogs, one for the table and one
 * for a single entry. The table itself is the data store: rows come in through setInitialData, the
 * buttons change them with the help of the entry dialog, and getData reads them back from the
 * cells. The name cell of a row also carries hidden data, the original name and a fixed flag,
 * which have to survive edits. Nothing leaves the dialogs until they are accepted; on cancel the
 * callers get an empty optional.
 */
#include "kyr_gui/feature_classes/subfeature_dialogs.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace KYR::ClientGUI {

using Geometry::GeometryTypes;

// ---- DefineSubfeatureWidget ----------------------------------------------------------------------

DefineSubfeatureWidget::DefineSubfeatureWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DefineSubfeatureWidget"));
    resize(350, 160);
    auto* form = new QFormLayout(this);
    form->setObjectName(QStringLiteral("formLayout"));
    // Adds one form row and gives label and field the same tooltip, so that it appears over either
    // of them.
    auto row = [this, form](const char* labelName, const QString& labelText, QWidget* field, const QString& tip) {
        auto* label = new QLabel(labelText, this);
        label->setObjectName(QString::fromLatin1(labelName));
        label->setToolTip(tip);
        field->setToolTip(tip);
        form->addRow(label, field);
    };
    lineEditName = new QLineEdit(this);
    lineEditName->setObjectName(QStringLiteral("lineEditName"));
    row("labelName", tr("Name"), lineEditName, tr("Name of the subfeature."));
    comboBoxType = new QComboBox(this);
    comboBoxType->setObjectName(QStringLiteral("comboBoxType"));
    row("labelType", tr("Type"), comboBoxType, tr("Type of the subfeature."));
    checkBoxAllowImageData = new QCheckBox(this);
    checkBoxAllowImageData->setObjectName(QStringLiteral("checkBoxAllowImageData"));
    row("labelAllowImageData", tr("Image"), checkBoxAllowImageData,
        tr("If this option is set, an image can be attached to the line. The line is used to place the image in "
           "space and isn't displayed by itself."));
    checkBoxRequired = new QCheckBox(this);
    checkBoxRequired->setObjectName(QStringLiteral("checkBoxRequired"));
    row("labelRequired", tr("Required"), checkBoxRequired, tr("Is this subfeature required to be set during an upload?"));
    auto* hint = new QHBoxLayout;
    hint->setObjectName(QStringLiteral("horizontalLayout"));
    hint->addStretch();
    labelHint = new QLabel(this);
    labelHint->setObjectName(QStringLiteral("labelHint"));
    labelHint->setStyleSheet(QStringLiteral("QLabel { color : #ef5350 }"));
    hint->addWidget(labelHint);
    form->addRow(hint);

    // The order matters: the handler below takes index 0 to be the line type. Both items are added
    // before the connect, so the change from no selection to index 0 doesn't run the handler.
    comboBoxType->addItem(GeometryType2Icon(GeometryTypes::MultiLine), GeometryType2Str(GeometryTypes::MultiLine));
    comboBoxType->addItem(GeometryType2Icon(GeometryTypes::PointSet), GeometryType2Str(GeometryTypes::PointSet));
    // Images are offered for the line type only. Every change of type also clears the check mark,
    // so a tick set for a line can't carry over to a point set, and going back to the line type
    // starts unticked.
    connect(comboBoxType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        checkBoxAllowImageData->setEnabled(index == 0);
        checkBoxAllowImageData->setChecked(false);
    });
    // textEdited fires for typing but not for setText, so prefilled data doesn't bring up a hint.
    // The result is ignored here, as the call is made for its effect on the hint label.
    connect(lineEditName, &QLineEdit::textEdited, this, [this] { inputValid(); });
}

DefineSubfeatureWidget::~DefineSubfeatureWidget() = default;

// Trims the name just as inputValid does, so the name handed out is exactly the one that was
// checked.
SubfeatureData DefineSubfeatureWidget::getData() const {
    return {lineEditName->text().trimmed(), comboBoxType->currentText(), checkBoxRequired->isChecked(),
            checkBoxAllowImageData->isChecked()};
}

// Serves both as live feedback while typing and as the check of the dialog. Although const, it
// updates the hint label: each failure sets its reason, and success clears it.
bool DefineSubfeatureWidget::inputValid() const {
    const QString name = lineEditName->text().trimmed();
    if (name.isEmpty()) {
        labelHint->setText(tr("Name mustn't be empty."));
        return false;
    }
    // The comparison is exact after trimming: with Fault reserved, a Fault surrounded by blanks is
    // refused, while fault in lower case is accepted.
    if (std::find(m_reserved.begin(), m_reserved.end(), name) != m_reserved.end()) {
        labelHint->setText(tr("Name is already in use."));
        return false;
    }
    labelHint->clear();
    return true;
}

void DefineSubfeatureWidget::setInitialData(const SubfeatureData& data) {
    lineEditName->setText(data.name);
    // The type has to be set before the image option, since a change of type clears that option.
    // For a line with an image the index stays 0 and the tick is set below. A text that matches no
    // item leaves the type unchanged.
    comboBoxType->setCurrentText(data.type);
    checkBoxRequired->setChecked(data.required);
    checkBoxAllowImageData->setChecked(data.allowImageData);
}

void DefineSubfeatureWidget::setReservedName(std::vector<QString> names) { m_reserved = std::move(names); }

namespace {
// Shared by both variants of getSubfeatureDefinition: a null initial means a new entry with an
// empty form. The reserved names are the ones the user may not choose, so when editing, the caller
// must leave out the entry's own name.
std::optional<SubfeatureData> runDefine(const SubfeatureData* initial, std::vector<QString> reserved, QWidget* parent,
                                        const QString& title) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new DefineSubfeatureWidget(&dialog);
    if (initial) widget->setInitialData(*initial);
    widget->setReservedName(std::move(reserved));
    dialog.SetContentWidget(widget);
    dialog.setWindowTitle(title);
    // The widget is a child of the dialog on the stack, so the captured pointer stays valid while
    // the dialog runs.
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    // The values are copied out before the dialog, and the widget with it, is destroyed at the end
    // of the function.
    return widget->getData();
}
}  // namespace

std::optional<SubfeatureData> DefineSubfeatureWidget::getSubfeatureDefinition(const SubfeatureData& initial,
                                                                              std::vector<QString> reserved,
                                                                              QWidget* parent) {
    return runDefine(&initial, std::move(reserved), parent, tr("Edit Subfeature"));
}

std::optional<SubfeatureData> DefineSubfeatureWidget::getSubfeatureDefinition(std::vector<QString> reserved,
                                                                              QWidget* parent) {
    return runDefine(nullptr, std::move(reserved), parent, tr("Define Subfeature"));
}

// ---- ManageSubfeaturesWidget ---------------------------------------------------------------------

ManageSubfeaturesWidget::ManageSubfeaturesWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ManageSubfeaturesWidget"));
    resize(400, 300);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    tableWidgetSubfeatures = new QTableWidget(this);
    tableWidgetSubfeatures->setObjectName(QStringLiteral("tableWidgetSubfeatures"));
    grid->addWidget(tableWidgetSubfeatures, 0, 0);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    // Creates an icon button, appends it to the row behind the stretch and returns it, so the
    // buttons sit at the right in the order of these calls.
    auto button = [this, buttons](const char* name, const char* icon, const QString& tip) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(QIcon(QString::fromLatin1(icon)));
        b->setToolTip(tip);
        buttons->addWidget(b);
        return b;
    };
    pushButtonAdd = button("pushButtonAdd", ":/images/resources/add.png", tr("Add a new subfeature."));
    pushButtonEdit = button("pushButtonEdit", ":/images/resources/pencil.png", tr("Edit the highlighted subfeature."));
    pushButtonRemove =
        button("pushButtonRemove", ":/images/resources/delete.png", tr("Remove the highlighted Subfeature."));
    grid->addLayout(buttons, 1, 0);

    tableWidgetSubfeatures->setColumnCount(4);
    tableWidgetSubfeatures->setHorizontalHeaderLabels({tr("Name"), tr("Type"), tr("Image"), tr("Required")});
    auto* header = tableWidgetSubfeatures->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < 4; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    tableWidgetSubfeatures->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidgetSubfeatures->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells can't be typed into, so changes by the user go through the entry dialog with its name
    // check. This also keeps the texts true and false in the flag columns intact.
    tableWidgetSubfeatures->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No row is current yet. From here on updateButtons decides on each change of the current row.
    pushButtonEdit->setEnabled(false);
    pushButtonRemove->setEnabled(false);
    connect(tableWidgetSubfeatures->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { updateButtons(); });
    connect(pushButtonAdd, &QPushButton::clicked, this, [this] { add(); });
    connect(pushButtonEdit, &QPushButton::clicked, this, [this] { edit(); });
    connect(pushButtonRemove, &QPushButton::clicked, this, [this] { remove(); });
}

ManageSubfeaturesWidget::~ManageSubfeaturesWidget() = default;

namespace {
// Writes the text form of a flag. getData and edit compare with exactly the word true, so these
// words must not be translated or changed on one side only.
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The flag sits in the name cell one role above the original name. A missing cell or a flag that
// was never set counts as not fixed.
bool rowIsFixed(const QTableWidget* table, int row) {
    auto* cell = table->item(row, 0);
    return cell && cell->data(Qt::UserRole + 1).toBool();
}
}  // namespace

// Creates missing cells and reuses existing ones. The reuse is essential: only the text is
// replaced, so the original name and the fixed flag in the name cell survive a rename.
void ManageSubfeaturesWidget::writeRow(int row, const SubfeatureData& data) {
    auto cell = [this, row](int column, const QString& text) {
        auto* item = tableWidgetSubfeatures->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            tableWidgetSubfeatures->setItem(row, column, item);
        }
        item->setText(text);
    };
    cell(0, data.name);
    cell(1, data.type);
    // The image column comes before the required column, while the structs list required first.
    // Readers of the table therefore take required from column 3 and the image option from column
    // 2.
    cell(2, flag(data.allowImageData));
    cell(3, flag(data.required));
}

void ManageSubfeaturesWidget::setInitialData(const std::vector<SubfeatureDataIn>& rows) {
    tableWidgetSubfeatures->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        const auto& in = rows[std::size_t(row)];
        writeRow(row, {in.name, in.type, in.required, in.allowImageData});
        // The name cell exists only once writeRow has run, so the hidden data has to be set after
        // it.
        auto* name = tableWidgetSubfeatures->item(row, 0);
        // Remembers the name as it came in. A row that arrives as Fault and is renamed to Fault2
        // is returned with Fault2 as its name and Fault as its original name, which lets the
        // caller recognise a rename.
        name->setData(Qt::UserRole, in.name);
        name->setData(Qt::UserRole + 1, in.fixed);
    }
}

// Returns the rows in table order. Removed rows are simply absent, so a caller finds them by
// looking for original names that no longer appear.
std::vector<SubfeatureDataOut> ManageSubfeaturesWidget::getData() const {
    std::vector<SubfeatureDataOut> out;
    for (int row = 0; row < tableWidgetSubfeatures->rowCount(); ++row) {
        auto text = [this, row](int column) {
            auto* item = tableWidgetSubfeatures->item(row, column);
            return item ? item->text() : QString();
        };
        auto* name = tableWidgetSubfeatures->item(row, 0);
        out.push_back({text(0), name ? name->data(Qt::UserRole).toString() : QString(), text(1),
                       text(3) == QLatin1String("true"), text(2) == QLatin1String("true")});
    }
    return out;
}

// Collects the names of all rows but one, fixed rows included. Pass -1 to leave none out, since no
// row has that number.
std::vector<QString> ManageSubfeaturesWidget::reservedNames(int exceptRow) const {
    std::vector<QString> names;
    for (int row = 0; row < tableWidgetSubfeatures->rowCount(); ++row) {
        if (row == exceptRow) continue;
        if (auto* item = tableWidgetSubfeatures->item(row, 0)) names.push_back(item->text());
    }
    return names;
}

// Edit and remove need a current row that isn't fixed. With no current row both are off.
void ManageSubfeaturesWidget::updateButtons() {
    const QModelIndex current = tableWidgetSubfeatures->selectionModel()->currentIndex();
    const bool editable = current.isValid() && !rowIsFixed(tableWidgetSubfeatures, current.row());
    pushButtonEdit->setEnabled(editable);
    pushButtonRemove->setEnabled(editable);
}

void ManageSubfeaturesWidget::add() {
    // A new entry competes with every existing name, so no row is left out.
    auto data = DefineSubfeatureWidget::getSubfeatureDefinition(reservedNames(-1), this);
    if (!data) return;
    const int row = tableWidgetSubfeatures->rowCount();
    tableWidgetSubfeatures->insertRow(row);
    writeRow(row, *data);
    auto* name = tableWidgetSubfeatures->item(row, 0);
    // A row added here has no original name, which sets it apart from rows that were handed in,
    // and it can be edited and removed freely.
    name->setData(Qt::UserRole, QString());
    name->setData(Qt::UserRole + 1, false);
}

void ManageSubfeaturesWidget::edit() {
    const QModelIndex current = tableWidgetSubfeatures->selectionModel()->currentIndex();
    // The same condition as for the button state, checked again so that a fixed row stays
    // untouched however this method is reached.
    if (!current.isValid() || rowIsFixed(tableWidgetSubfeatures, current.row())) return;
    const int row = current.row();
    // Needs no null check, because rows are filled through writeRow, which creates all four cells.
    auto text = [this, row](int column) { return tableWidgetSubfeatures->item(row, column)->text(); };
    const SubfeatureData initial{text(0), text(1), text(3) == QLatin1String("true"), text(2) == QLatin1String("true")};
    // The row's own name is left out of the reserved ones; otherwise changing only the type would
    // be refused as a duplicate name.
    auto data = DefineSubfeatureWidget::getSubfeatureDefinition(initial, reservedNames(row), this);
    if (data) writeRow(row, *data);
}

void ManageSubfeaturesWidget::remove() {
    const QModelIndex current = tableWidgetSubfeatures->selectionModel()->currentIndex();
    if (!current.isValid() || rowIsFixed(tableWidgetSubfeatures, current.row())) return;
    tableWidgetSubfeatures->removeRow(current.row());
}

// Works on a copy of the rows inside the table. The result is the complete new list, not a list of
// changes, and an empty optional means cancelled, unlike an empty list, which means that no
// subfeature is left.
std::optional<std::vector<SubfeatureDataOut>> ManageSubfeaturesWidget::getSubfeatureDefinitions(
    const std::vector<SubfeatureDataIn>& rows, QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new ManageSubfeaturesWidget(&dialog);
    widget->setInitialData(rows);
    dialog.SetContentWidget(widget);
    dialog.setWindowTitle(tr("Manage Subfeatures"));
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return widget->getData();
}

}  // namespace KYR::ClientGUI
