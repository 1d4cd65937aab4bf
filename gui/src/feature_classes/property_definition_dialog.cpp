/*
 * Implements the form and dialogs for adding or editing a property, together with the helpers that
 * the tables of constrained columns share. Switching on the constrained group or choosing a table
 * leads to readColumnsThen, which fetches the columns, applies them to the model and then lets a
 * callback build the rows. Rows and the column positions selected in the model belong together:
 * appendRow and removeRowOf change both, and code that clears one has to clear the other.
 * dia_addProperty runs testInput before it closes, after which getProperty and getAlias deliver
 * the result. dia_defineCOP is the small picker behind pickColumn.
 */
#include "kyr_gui/feature_classes/property_definition_dialog.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

using namespace ConstrainedColumnTable;

// ---- AddPropertyWidget -------------------------------------------------------------------------

AddPropertyWidget::AddPropertyWidget(QWidget* parent, NameListPtr tables, const PropertyType& kind)
    : QWidget(parent), m_kind(kind) {
    // The table list is moved into the model, so from here on it is reached through
    // m_model->getTables().
    m_model = std::make_unique<AddProperty_DataModel>(std::move(tables), kind);
    setupForm();
    widget_alias->hide();
    widget_cp->hide();
    // A DiVaProperty has no alias of its own here; constrainedToggled makes the same exception, so
    // the group does not reappear when the constrained part is switched off.
    groupBox_alias->setVisible(kind != DiVaProperty);
    setupCOPHintTooltip();

    // Connected before the list is filled: the first addItem moves the index from -1 to 0, and
    // that signal is what gives the model its initial datatype.
    connect(cbx_datatype, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_model->dataTypeIndex = index; });
    if (const auto types = m_model->getDataTypes()) {
        for (const auto& type : *types) cbx_datatype->addItem(ToQString(type));
    }
    connect(edt_name, &QLineEdit::editingFinished, this, &AddPropertyWidget::setPropertyName);
    // Slots run in the order of their connection, so the constrained part becomes visible before
    // setConstrained, connected below, starts the read that fills it.
    connect(groupBox_constrained, &QGroupBox::toggled, this, &AddPropertyWidget::constrainedToggled);
    connect(btnAddRow, &QPushButton::clicked, this, &AddPropertyWidget::addRowRequested);
    connect(btnRemoveAll, &QPushButton::clicked, this, &AddPropertyWidget::removeAllRows);
    if (kind == ObjectProperty || kind == DiVaProperty) {
        connect(groupBox_constrained, &QGroupBox::toggled, this, &AddPropertyWidget::setConstrained);
        connect(referenced_tablename, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &AddPropertyWidget::UpdateView);
        connect(referenced_tablename, qOverload<int>(&QComboBox::activated), this, &AddPropertyWidget::readTableAgain);
    } else {
        // Simplex properties are never constrained here.
        groupBox_constrained->hide();
    }
}

AddPropertyWidget::AddPropertyWidget(QWidget* parent, const TableConstrainedAttributeDescPtr& description)
    : QWidget(parent) {
    // Tested before the model is built from the description. The exception leaves the constructor,
    // so a caller gets no form at all.
    if (!description) throw ex::KYRRuntimeException("cpDesc bad pointer", 1);
    m_model = std::make_unique<AddProperty_DataModel>(description);
    m_kind = m_model->getKind();
    setupForm();
    widget_alias->hide();
    widget_cp->hide();
    setupCOPHintTooltip();
    edt_name->setText(ToQString(m_model->getName()));
    // The toggled signal is connected neither to constrainedToggled nor to setConstrained in this
    // constructor, so checking the group starts no read. It does steer getAlias and testInput into
    // their constrained branches.
    groupBox_constrained->setChecked(true);
    groupBox_constrained->setEnabled(false);
    referenced_tablename->setEnabled(false);
    // The table is fixed here, so a read that was stopped or refused is made again from this button.
    btnReadColumns = new QPushButton(tr("Read the columns again"), this);
    btnReadColumns->setObjectName(QStringLiteral("btnReadColumns"));
    btnReadColumns->setToolTip(tr("The columns of the table %1 were not read; the property cannot be stored without them.")
                                   .arg(ToQString(m_model->getTableName())));
    btnReadColumns->hide();
    formLayout->addRow(btnReadColumns);
    connect(btnReadColumns, &QPushButton::clicked, this, &AddPropertyWidget::readOwnColumns);
    // Comes last because the callback shows or hides btnReadColumns, which therefore has to exist
    // by now.
    readOwnColumns();
}

// Defaulted here, where the model's type is complete, as the unique_ptr needs it to delete the
// model.
AddPropertyWidget::~AddPropertyWidget() = default;

// Shared by both constructors and called before either of them touches a widget, since setupUi is
// what creates them.
void AddPropertyWidget::setupForm() {
    setupUi(this);
    // The alias editor shows while its group is checked.
    connect(groupBox_alias, &QGroupBox::toggled, widget_alias, &QWidget::setVisible);
}

void AddPropertyWidget::setupCOPHintTooltip() {
    label_hintCOP->setToolTip(tr(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p><span style=\" font-weight:600;\">Tables being used in constrained properties should be granted with "
        "the following permissions.</span><br />(If a table is not listed here, please be sure this table is "
        "available with the following permissions to your current logged on account. Your database administrator "
        "might help you.)</p>\n"
        "<h2>Running a Postgres Backend</h2>\n"
        "<p><span style=\" font-weight:600;\">Value Identity column(s)</span></p>\n"
        "<ul><li>Table Identity column(s) must be PRIMARY KEY or UNIQUE CONSTRAINT.</li>\n"
        "<li>The user that creates the constraint property must have the REFERENCES privilege on the identity "
        "column(s).</li></ul>\n"
        "<p><span style=\" font-weight:600;\">Access of the Value</span></p>\n"
        "<ul><li>All Users that should have access to the constraint property value must have the SELECT privilege "
        "on the value column.</li></ul>\n"
        "<p>The REFERENCES and/or SELECT privilege need to be granted to a role, for instance to \"kyr3\" to allow "
        "all KYR-users to access the constraint property value(s) on your table.</p></body></html>"));
}

// A constrained property is described by its table rows, so the datatype and the single alias make
// way for them. A checked alias group keeps its state while hidden, but getAlias looks at the
// constrained group first and ignores it.
void AddPropertyWidget::constrainedToggled(bool on) {
    widget_cp->setVisible(on);
    label_dtype->setVisible(!on);
    cbx_datatype->setVisible(!on);
    if (m_kind != DiVaProperty) groupBox_alias->setVisible(!on);
}

// Built from the model alone, so testInput should run first: it copies a name whose editing has
// not finished yet.
TableAttributeDescPtr AddPropertyWidget::getProperty() { return m_model->getTableAttributeDesc(); }

// Switching off changes just the model's flag and leaves rows and columns as they are. Switching
// on again refills the list, and a successful read then starts the rows afresh.
void AddPropertyWidget::setConstrained(bool state) {
    m_model->setConstrained(state);
    if (!state) return;
    {
        // Filled quietly: the columns are read once, below.
        const QSignalBlocker quiet(referenced_tablename);
        referenced_tablename->setValueList(m_model->getTables());
        referenced_tablename->setSelectedIndex(m_model->getTableIndex());
    }
    UpdateView(m_model->getTableIndex());
}

// Reads the columns of the table at this index and shows each as a row.
void AddPropertyWidget::UpdateView(int index) {
    // A name typed into the editable box is appended after the offered tables: no table of ours.
    const auto tables = m_model->getTables();
    // A null list counts as zero tables. With five tables offered, 0 to 4 are read, while a typed
    // name gets index 5 and is ignored.
    const int offered = tables ? int(tables->size()) : 0;
    if (index < 0 || index >= offered) return;
    readColumnsThen(this, *m_model, index, columnControls(), [this](bool taken) {
        if (taken) {
            showAllColumns(constrainedTableColumns, *m_model);
            return;
        }
        // The table shown goes back to the one whose columns are shown.
        const QSignalBlocker quiet(referenced_tablename);
        // The blocker keeps this correction from emitting currentIndexChanged, which would call
        // UpdateView again for a table whose columns are already there.
        referenced_tablename->setSelectedIndex(m_model->getTableIndex());
    });
}

// Serves the activated signal, which also arrives when the current table is picked again. That
// gives the user a way to repeat a failed read; a typed name gets past the first test but is
// stopped in UpdateView.
void AddPropertyWidget::readTableAgain(int index) {
    if (columnsShownFor(*m_model, referenced_tablename, index)) return;
    UpdateView(index);
}

// The constrained group is included so that it cannot be switched off while its columns are on the
// way. btnReadColumns exists in the edit form alone, and readColumnsThen skips null entries.
std::vector<QWidget*> AddPropertyWidget::columnControls() const {
    return {referenced_tablename, constrainedTableColumns, btnAddRow, btnRemoveAll, groupBox_constrained, btnReadColumns};
}

// Fills the model but builds no rows, unlike UpdateView. The button for another try shows after a
// failed read and disappears after a successful one.
void AddPropertyWidget::readOwnColumns() {
    readColumnsThen(this, *m_model, m_model->getTableIndex(), columnControls(),
                    [this](bool taken) { btnReadColumns->setVisible(!taken); });
}

void AddPropertyWidget::setPropertyName() { m_model->setName(ToStdString(edt_name->text())); }

void AddPropertyWidget::setNameEditDisabled(bool disable) { edt_name->setEnabled(!disable); }

// Works out the remaining columns from the rows on screen, whereas the object property form asks
// the model for its unselected ones.
void AddPropertyWidget::addRowRequested() {
    // The columns read with the table's choice; those shown in rows are not offered again.
    const auto listed = m_model->getColumns();
    // A copy of the model's list, because the loop erases from it; a null list becomes an empty
    // one.
    auto remaining = boost::make_shared<NameList>(listed ? *listed : NameList());
    for (int row = 0; row < constrainedTableColumns->rowCount(); ++row) {
        const auto* item = constrainedTableColumns->item(row, NameCell);
        if (!item) continue;
        const std::string shown = ToStdString(item->text());
        // With the columns id, name and code and a row showing name, id and code remain. Comparing
        // by text works because appendRow makes the name cell read-only.
        remaining->erase(std::remove(remaining->begin(), remaining->end(), shown), remaining->end());
    }
    if (const auto chosen = pickColumn(this, remaining))
        appendRow(constrainedTableColumns, *m_model, chosen->first, chosen->second);
}

void AddPropertyWidget::removeAllRows() {
    constrainedTableColumns->setRowCount(0);
    // If this were left out, the model would still count the columns of the deleted rows as
    // selected.
    m_model->setSelectedColumns({});
}

// The keys depend on the kind of property: row numbers for a constrained one, kOwnAliasKey for a
// single alias. An empty map means that no alias was defined.
PropertyAliasMap AddPropertyWidget::getAlias() const {
    PropertyAliasMap aliases;
    if (groupBox_constrained->isChecked()) {
        for (int row = 0; row < constrainedTableColumns->rowCount(); ++row) {
            const auto* item = constrainedTableColumns->item(row, AliasCell);
            const auto* level = qobject_cast<AccessLevelCombobox*>(constrainedTableColumns->cellWidget(row, AccessCell));
            Utils::checkPointer(level);
            // Rows with blank alias text are kept here, unlike in the object property form: the
            // rows "a" and blank give the keys 0 and 1, the second with an empty alias.
            aliases[row] = PropertyAliasPtr(
                new PropertyAlias(item ? ToStdString(item->text()) : std::string(), *level->getCurrent(), true));
        }
        return aliases;
    }
    if (groupBox_alias->isChecked()) {
        auto alias = widget_alias->getAlias();
        Utils::checkPointer(alias);
        aliases[kOwnAliasKey] = alias;
    }
    return aliases;
}

// Never returns false: it returns true or throws BadUserInput with the text to show, so callers
// have to catch.
bool AddPropertyWidget::testInput() {
    // The name is taken when its editing finishes; take it also when Ok comes first.
    if (edt_name->isEnabled() && groupBox_constrained->isEnabled()) setPropertyName();
    const std::string errors = m_model->collectInputErrors();
    if (!errors.empty()) throw ex::BadUserInput(errors, 1);
    if (groupBox_constrained->isChecked()) {
        for (int row = 0; row < constrainedTableColumns->rowCount(); ++row) {
            const auto* level = qobject_cast<AccessLevelCombobox*>(constrainedTableColumns->cellWidget(row, AccessCell));
            if (!level) continue;
            try {
                // Called for its exception only, which getAlias would otherwise meet after the
                // dialog has closed.
                level->getCurrent();
            } catch (const ex::KYRRuntimeException& e) {
                // Rethrown as BadUserInput because that is the type dia_addProperty::accept
                // catches; a different one would escape from the slot.
                throw ex::BadUserInput(e.message, 1);
            }
        }
    }
    return true;
}

void AddPropertyWidget::setAliasHidden(bool hidden) {
    // Unchecked as well as hidden, since getAlias looks at the check mark and not at visibility.
    // Showing the group again does not restore the mark.
    if (hidden) groupBox_alias->setChecked(false);
    groupBox_alias->setVisible(!hidden);
}

// ---- dia_addProperty ---------------------------------------------------------------------------

dia_addProperty::dia_addProperty(QWidget* parent, PropertyType kind, NameListPtr tables)
    : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Add Property"));
    SetContentWidget(new AddPropertyWidget(this, std::move(tables), kind));
}

dia_addProperty::dia_addProperty(QWidget* parent, const TableConstrainedAttributeDescPtr& description)
    : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Edit Property"));
    // A null description makes the form's constructor throw, so this dialog is then not created
    // either.
    SetContentWidget(new AddPropertyWidget(this, description));
}

// Null when the dialog's content is not an AddPropertyWidget. The accessors below answer that with
// empty results, while setRenamingEnabled throws.
AddPropertyWidget* dia_addProperty::form() const { return qobject_cast<AddPropertyWidget*>(getContent()); }

// Bad input is shown and the method returns without closing, so the user can correct the entries
// and press OK again.
void dia_addProperty::accept() {
    if (auto* content = form()) {
        try {
            content->testInput();
        } catch (const ex::BadUserInput& e) {
            askUser(QMessageBox::Critical, this, windowTitle(), tr("Bad input."), QMessageBox::Ok, QMessageBox::NoButton,
                    ToQString(e.message));
            return;
        }
    }
    // QDialog::Accepted has the value 1, so callers see an ordinary acceptance.
    done(1);
}

void dia_addProperty::reject() { KYRDialog::reject(); }

// Can still be called once the dialog has closed, because the form lives as long as the dialog
// object.
TableAttributeDescPtr dia_addProperty::getProperty() {
    auto* content = form();
    return content ? content->getProperty() : TableAttributeDescPtr();
}

PropertyAliasMap dia_addProperty::getAlias() {
    auto* content = form();
    return content ? content->getAlias() : PropertyAliasMap();
}

void dia_addProperty::setRenamingEnabled(bool renameEnabled) {
    auto* content = form();
    if (!content) throw ex::KYRRuntimeException("invalid pointer", 1);
    content->setNameEditDisabled(!renameEnabled);
}

// ---- dia_defineCOP -----------------------------------------------------------------------------

dia_defineCOP::dia_defineCOP(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dialog_defineCOP"));
    setWindowTitle(tr("Dialog"));
    resize(420, 235);
    gridLayoutWidget = new QWidget(this);
    gridLayoutWidget->setObjectName(QStringLiteral("gridLayoutWidget"));
    // The container has a fixed place and is not managed by a layout of the dialog, so its
    // contents do not grow when the window is resized.
    gridLayoutWidget->setGeometry(0, 10, 411, 211);
    gridLayout_3 = new QGridLayout(gridLayoutWidget);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setContentsMargins(0, 0, 0, 0);
    label_constrainedColumn = new QLabel(tr("Constrained Column"), gridLayoutWidget);
    label_constrainedColumn->setObjectName(QStringLiteral("label_constrainedColumn"));
    label_constrainedColumn->setMinimumHeight(22);
    gridLayout_3->addWidget(label_constrainedColumn, 0, 0);
    referenced_columnname = new ReferencedValueComboBox(gridLayoutWidget);
    referenced_columnname->setObjectName(QStringLiteral("referenced_columnname"));
    referenced_columnname->setEditable(true);
    referenced_columnname->setMinimumHeight(22);
    gridLayout_3->addWidget(referenced_columnname, 0, 1);
    groupBox_alias = new QGroupBox(tr("Define Alias / Limit Access"), gridLayoutWidget);
    groupBox_alias->setObjectName(QStringLiteral("groupBox_alias"));
    groupBox_alias->setCheckable(true);
    // Unchecked at the start: unless the user opens this group, pickColumn returns the column
    // without an alias.
    groupBox_alias->setChecked(false);
    gridLayout_2 = new QGridLayout(groupBox_alias);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    widget_alias_2 = new EditPropertyAliasWidget(groupBox_alias);
    widget_alias_2->setObjectName(QStringLiteral("widget_alias_2"));
    gridLayout_2->addWidget(widget_alias_2, 0, 0);
    gridLayout_3->addWidget(groupBox_alias, 1, 0, 1, 2);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, gridLayoutWidget);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    gridLayout_3->addWidget(buttonBox, 2, 0, 1, 2);
    // Bound to the checking accept of this class, whereas Cancel goes directly to QDialog::reject.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &dia_defineCOP::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// A choice that is not acceptable is reported by an exception, so QDialog::accept is not reached
// and pickColumn does not get an accepted result.
void dia_defineCOP::accept() {
    const int index = referenced_columnname->currentIndex();
    if (index < 0)
        throw ex::KYRRuntimeException("The constrained column can not be empty. Please specify a column.", 1);
    // The editable box appends a typed name after the offered ones; only an offered name is a column.
    const QStringList offered = referenced_columnname->valueList();
    // Index and text are both compared because they can differ in an editable box: with "name"
    // selected at index 1 and the text cut to "nam", the index is valid but the text names no
    // column.
    if (index >= offered.size() || referenced_columnname->currentText() != offered[index]) {
        throw ex::KYRRuntimeException(
            "The column " + ToStdString(referenced_columnname->currentText()) +
                " is not a column of the table. Please choose one of the listed columns.",
            1);
    }
    QDialog::accept();
}

}  // namespace KYR::ClientGUI

namespace KYR::ClientGUI::ConstrainedColumnTable {

using namespace KYR::ClientUtils;

namespace {
// Finds the row by the identity of its button, not by a number stored at creation. Once the first
// row is gone, the button made for row 2 sits in row 1, and a remembered number would hit the
// wrong column.
void removeRowOf(QTableWidget* table, AddProperty_DataModel& model, const QObject* button) {
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->cellWidget(row, DeleteCell) != button) continue;
        const auto* item = table->item(row, NameCell);
        // The name has to be copied before removeRow, which deletes the item holding it.
        const std::string column = item ? ToStdString(item->text()) : std::string();
        table->removeRow(row);
        table->setCurrentCell(0, 0);
        auto selection = model.getSelectedColumns();
        const auto positions = model.getColumnPositions({column});
        // A name unknown to the model has no position, in which case the row still goes but the
        // selection stays as it was.
        if (!positions.empty()) {
            const auto found = std::find(selection.begin(), selection.end(), positions.begin()->second);
            if (found != selection.end()) selection.erase(found);
        }
        model.setSelectedColumns(std::move(selection));
        return;
    }
}
}  // namespace

// Adds one row and selects its column in the model. It does not look for duplicates: the same
// column appended twice gives two rows and two equal positions, so callers offer columns not shown
// yet.
void appendRow(QTableWidget* table, AddProperty_DataModel& model, const std::string& column, const PropertyAliasPtr& alias) {
    const int row = table->rowCount();
    table->insertRow(row);
    auto* name = new QTableWidgetItem(ToQString(column));
    // Read-only because the text serves as a key: removeRowOf and addRowRequested identify the
    // column by it.
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, NameCell, name);
    table->setItem(row, AliasCell, new QTableWidgetItem(alias ? ToQString(alias->alias) : QString()));
    auto* level = new AccessLevelCombobox(table);
    // Without an alias the box starts at kNoLevel, so nothing is preset for the user.
    level->selectLevel(alias ? long(alias->accessLevel.id) : long(AccessLevelCombobox::kNoLevel));
    table->setCellWidget(row, AccessCell, level);
    auto* remove = new QPushButton(table);
    remove->setIcon(QIcon(QStringLiteral(":/images/resources/bullet_delete.png")));
    remove->setIconSize(QSize(16, 16));
    table->setCellWidget(row, DeleteCell, remove);
    // The model belongs to the form that owns the table, so it outlives the button.
    QObject::connect(remove, &QPushButton::clicked, remove,
                     [table, model = &model, remove] { removeRowOf(table, *model, remove); });
    auto selection = model.getSelectedColumns();
    // The selection holds column positions and not names. A column the model does not know yields
    // none, so its row appears without being selected.
    for (const auto& [name_, position] : model.getColumnPositions({column})) selection.push_back(position);
    model.setSelectedColumns(std::move(selection));
}

// Replaces all rows by the model's current columns, so it has to run after applyColumns, as it
// does in the callbacks of readColumnsThen.
void showAllColumns(QTableWidget* table, AddProperty_DataModel& model) {
    table->horizontalHeader()->setSectionResizeMode(DeleteCell, QHeaderView::ResizeToContents);
    table->horizontalHeader()->resizeSection(DeleteCell, 16);
    table->setRowCount(0);
    // Cleared along with the rows, since appendRow adds to the existing selection and old
    // positions would otherwise remain in it.
    model.setSelectedColumns({});
    const auto columns = model.getColumns();
    if (!columns) return;
    // Each column starts with an alias equal to its own name and access level id 0: the column
    // "code" gets the alias "code", which the user can then edit.
    for (const auto& column : *columns)
        appendRow(table, model, column, PropertyAliasPtr(new PropertyAlias(column, AccessLevel{0, {}}, true)));
}

// True means that nothing needs to be read now. If the model holds the columns of table 2, index 2
// gives true and index 3 gives false, provided the list is enabled.
bool columnsShownFor(const AddProperty_DataModel& model, const QWidget* tables, int tableIndex) {
    // The list is off while a read runs; the columns shown are those read last.
    return !tables->isEnabled() || model.getColumnsTableIndex() == tableIndex;
}

namespace {
// Goes through the form's window, so it finds the button only if the form already sits inside a
// KYRDialog. Otherwise the result is null and the caller does without it.
QPushButton* okButtonOf(QWidget* form) {
    auto* dialog = qobject_cast<KYRDialog*>(form->window());
    return dialog && dialog->ButtonBox ? dialog->ButtonBox->button(QDialogButtonBox::Ok) : nullptr;
}
}  // namespace

// Runs one column read for a form: switches the controls off, fetches the columns, restores the
// controls, updates the model on success and finally calls then with the outcome. Callers do their
// follow-up work in then, not after this call.
void readColumnsThen(QWidget* form, AddProperty_DataModel& model, int tableIndex, std::vector<QWidget*> controls,
                     std::function<void(bool taken)> then) {
    // What the read needs is taken from the model beforehand. The reading function below uses just
    // this request and the shared listing, and touches neither the model nor a widget.
    const ColumnRead read = model.columnRead(tableIndex);
    QPushButton* ok = okButtonOf(form);
    // OK is switched off too, so the dialog cannot be accepted through it before the columns are
    // there.
    if (ok) controls.push_back(ok);
    // Each control gets back the state it had: some are disabled for good.
    std::vector<std::pair<QPointer<QWidget>, bool>> disabled;
    for (QWidget* control : controls) {
        if (!control) continue;
        // The state is noted before switching off. A control nested in another of the list has to
        // come before its container: a child of a disabled parent reports itself disabled and
        // would be given back that way. QPointer covers controls deleted in the meantime.
        disabled.emplace_back(control, control->isEnabled());
        control->setEnabled(false);
    }
    // A form that goes while its read runs (another form chosen in the dialog) gives OK back.
    auto formGone = std::make_shared<QMetaObject::Connection>();
    // The handle is shared because the connection is made after this point and the callback has to
    // end it.
    if (ok) {
        const bool wasEnabled = disabled.back().second;  // the OK button is the last control
        *formGone = QObject::connect(form, &QObject::destroyed, ok, [ok, wasEnabled] { ok->setEnabled(wasEnabled); });
    }
    // Shared by the function that fills it and the callback that applies it, so it lives until the
    // later of them is done with it.
    auto listing = std::make_shared<ColumnListing>();
    const QString table = ToQString(read.table);
    callServerThen(
        form, QCoreApplication::translate("ConstrainedColumnTable", "Reading the columns of %1").arg(table),
        [read, listing] { *listing = AddProperty_DataModel::readColumns(read); },
        [form, model = &model, table, listing, disabled, formGone, then = std::move(then)](const ServerAnswer& answer) {
            // Disconnected first: the callback restores OK itself, and if the connection stayed,
            // closing the form much later would force the button back to an outdated state.
            QObject::disconnect(*formGone);
            for (const auto& [control, enabled] : disabled)
                if (control) control->setEnabled(enabled);
            // There are three outcomes: success applies the columns, an error shows a message, and
            // a stopped read does neither. The model is updated before then runs, because
            // showAllColumns takes the columns from it.
            if (answer.ok()) model->applyColumns(*listing);
            else if (answer.error)
                askUser(QMessageBox::Warning, form,
                        QCoreApplication::translate("ConstrainedColumnTable", "Reading the columns failed"),
                        QCoreApplication::translate("ConstrainedColumnTable", "The columns of the table %1 could not be read.")
                            .arg(table),
                        QMessageBox::Ok, QMessageBox::NoButton, QString(), ToQString(answer.message()));
            // Called for failures as well, with false, so that the caller can move its table box
            // back or show its retry button.
            then(answer.ok());
        });
}

// Lets the user choose one of the names and, if wanted, an alias for it. The result is empty when
// the dialog is cancelled or the choice is not among the names.
std::optional<std::pair<std::string, PropertyAliasPtr>> pickColumn(QWidget* parent, const NameListPtr& names) {
    auto picker = std::make_unique<dia_defineCOP>(parent);
    // The box has to list the names in their given order, because its index is used below to pick
    // from the same list.
    picker->referenced_columnname->setValueList(names);
    if (execDialog(*picker) != QDialog::Accepted) return std::nullopt;
    const int chosen = picker->referenced_columnname->currentIndex();
    // A typed entry lies past the offered names: no row is built from it.
    if (!names || chosen < 0 || chosen >= int(names->size())) return std::nullopt;
    // Stays null while the alias group is unchecked; appendRow takes that as a blank alias without
    // a level.
    PropertyAliasPtr alias;
    if (picker->groupBox_alias->isChecked()) {
        alias = picker->widget_alias_2->getAlias();
        alias->constrainedColumn = true;
    }
    return std::make_pair((*names)[std::size_t(chosen)], alias);
}

}  // namespace KYR::ClientGUI::ConstrainedColumnTable
