/*
 * Provides the forms for defining an object property: a plain one with name, datatype and alias,
 * one bound to the columns of a database table, and a container that swaps these and a colour form
 * behind radio buttons. A dialog calls inputValid as its input check and, once accepted,
 * getObjectPropertyFromInputs turns the widgets' state into an ObjectPropertyDefinition. The
 * table-bound form keeps name, table and selected columns in an AddProperty_DataModel, while
 * aliases and access levels stay in the cells of its rows. Its columns come through
 * readColumnsThen, whose callback fills the rows, so they may appear after the constructor has
 * returned.
 */
#include "kyr_gui/feature_classes/object_property_widgets.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/constrained_color.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using namespace ConstrainedColumnTable;

namespace {

// The validators that call this are const, whereas the message box needs a mutable parent; the
// cast serves that purpose alone.
void badInput(const QWidget* parent, const QString& text) {
    askUser(QMessageBox::Warning, const_cast<QWidget*>(parent), QObject::tr("Bad Input"), text, QMessageBox::Ok);
}

}  // namespace

// ---- AddObjectPropertyWidget -------------------------------------------------------------------

AddObjectPropertyWidget::AddObjectPropertyWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AddObjectPropertyWidget"));
    setWindowTitle(tr("Form"));
    resize(400, 320);
    setMinimumSize(400, 320);
    formLayout = new QFormLayout(this);
    formLayout->setObjectName(QStringLiteral("formLayout"));
    label_name = new QLabel(tr("Name"), this);
    label_name->setObjectName(QStringLiteral("label_name"));
    label_name->setMinimumWidth(84);
    lineEdit_name = new QLineEdit(this);
    lineEdit_name->setObjectName(QStringLiteral("lineEdit_name"));
    lineEdit_name->setBaseSize(40, 0);
    formLayout->addRow(label_name, lineEdit_name);
    label_dtype = new QLabel(tr("Datatype"), this);
    label_dtype->setObjectName(QStringLiteral("label_dtype"));
    comboBox_dataType = new QComboBox(this);
    comboBox_dataType->setObjectName(QStringLiteral("comboBox_dataType"));
    comboBox_dataType->setEditable(false);
    formLayout->addRow(label_dtype, comboBox_dataType);
    // The group box and its editor are kept in members because inputValid and
    // getObjectPropertyFromInputs ask the box whether an alias is wanted before they touch the
    // editor.
    const AliasGroup alias = addAliasGroup(formLayout, this);
    groupBox_alias = alias.box;
    gridLayout_3 = alias.grid;
    widget_alias = alias.editor;

    widget_alias->setVisible(false);
    // The enum value travels as item data, and getObjectPropertyFromInputs casts it back to
    // DataType. Entries can therefore be reordered or their texts changed without altering the
    // type that is stored.
    for (DataType type : {DataType::Bool, DataType::Int64, DataType::Double, DataType::Text, DataType::Date})
        comboBox_dataType->addItem(QIcon(), PropertyType2Str(type), int(type));
}

std::optional<ObjectPropertyDefinition> AddObjectPropertyWidget::getObjectProperty(QWidget* /*parent*/) {
    return std::nullopt;
}

// Checks nothing itself: an empty name would go straight into the descriptor, so inputValid has to
// succeed first.
ObjectPropertyDefinition AddObjectPropertyWidget::getObjectPropertyFromInputs() const {
    ObjectPropertyDefinition definition;
    const std::string name = ToStdString(lineEdit_name->text());
    const auto type = DataType(comboBox_dataType->currentData().toInt());
    definition.property.reset(new ObjectPropertyDesc(name, "", type, 1, false, "", -1, -1));
    // The plain form has one alias, stored under kOwnAliasKey, whereas the constrained form uses
    // row numbers as keys. With the group unchecked the map stays empty.
    if (groupBox_alias->isChecked()) definition.aliases[kOwnAliasKey] = widget_alias->getAlias();
    return definition;
}

// Stops at the first problem and shows a message for it, so a user with several mistakes sees them
// one after another. The dialog needs no message of its own.
bool AddObjectPropertyWidget::inputValid() const {
    const QString name = lineEdit_name->text();
    if (name.isEmpty()) {
        badInput(this, tr("Please set a name"));
        return false;
    }
    // The pattern matches whitespace at any place, so " width" and "my width" are both refused;
    // nothing is trimmed on the user's behalf.
    if (name.contains(QRegularExpression(QStringLiteral("\\s")))) {
        badInput(this, tr("Name musn't contain whitespace"));
        return false;
    }
    if (groupBox_alias->isChecked()) {
        // The editor reports a bad alias by throwing. The text of the exception is dropped in
        // favour of one fixed message.
        try {
            widget_alias->validate();
        } catch (const ex::KYRRuntimeException&) {
            badInput(this, tr("Please set an alias name"));
            return false;
        }
    }
    return true;
}

// ---- AddObjectPropertyConstrainedWidget --------------------------------------------------------

AddObjectPropertyConstrainedWidget::AddObjectPropertyConstrainedWidget(QWidget* parent,
                                                                       const ObjectPropertyDescPtr& property,
                                                                       const PropertyAliasMap& aliases)
    : QWidget(parent) {
    // For an existing property the tables are requested by that property's type, for a new one
    // without restriction. The positions in this list are the table indexes used by the model and
    // the combo box alike.
    auto* catalog = Catalog::getInstance();
    NameListPtr tables = property ? catalog->getListOfTablesForKeyType(property->getType()) : catalog->getListOfTables();
    m_model = std::make_shared<AddProperty_DataModel>(tables, ObjectProperty);
    setupUi();
    setupCopHintTooltip();
    // This form has no unconstrained mode, so the flag is set once, ahead of the first column
    // read.
    m_model->setConstrained(true);
    // An existing property keeps its name. The disabled edit also tells inputValid not to copy the
    // text into the model again.
    if (property) {
        edt_name->setText(ToQString(property->getName()));
        edt_name->setEnabled(false);
        m_model->setName(property->getName());
    }
    // The cast yields null both for no property and for one that is not constrained. Either way
    // the form starts with the model's current table and its full set of columns.
    if (auto constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property))
        SetupViewFromCop(constrained, aliases);
    else
        UpdateView(m_model->getTableIndex());
    // The box is filled before its signals are connected further down. Connected earlier, filling
    // it would call UpdateView and start another read beside the one begun above.
    referenced_tablename->setValueList(m_model->getTables());
    referenced_tablename->setSelectedIndex(m_model->getTableIndex());

    connect(edt_name, &QLineEdit::editingFinished, this,
            [this] { m_model->setName(ToStdString(edt_name->text())); });
    connect(btnAddRow, &QPushButton::clicked, this, &AddObjectPropertyConstrainedWidget::addRowRequested);
    // Rows and selection have to be emptied together. If the selection stayed,
    // getUnselectedColumnNames would go on leaving out the removed columns and Add Row could not
    // bring them back.
    connect(btnRemoveAll, &QPushButton::clicked, this, [this] {
        constrainedTableColumns->setRowCount(0);
        m_model->setSelectedColumns({});
    });
    connect(referenced_tablename, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddObjectPropertyConstrainedWidget::UpdateView);
    // A read stopped or refused leaves the table without columns: choosing it again reads them.
    connect(referenced_tablename, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // Unlike currentIndexChanged, activated also fires when the current entry is picked again.
        // For a new entry both fire, the change first; by then the read has switched the list off,
        // so columnsShownFor returns true and no second read starts.
        if (!columnsShownFor(*m_model, referenced_tablename, index)) UpdateView(index);
    });
}

AddObjectPropertyConstrainedWidget::~AddObjectPropertyConstrainedWidget() = default;

// Creates widgets and layouts without consulting the model; values and signal connections follow
// in the constructor.
void AddObjectPropertyConstrainedWidget::setupUi() {
    setObjectName(QStringLiteral("AddObjectPropertyConstrainedWidget"));
    setWindowTitle(tr("Form"));
    resize(400, 320);
    setMinimumSize(400, 320);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label_name = new QLabel(tr("Name"), this);
    label_name->setObjectName(QStringLiteral("label_name"));
    gridLayout->addWidget(label_name, 0, 0);
    edt_name = new QLineEdit(this);
    edt_name->setObjectName(QStringLiteral("edt_name"));
    edt_name->setBaseSize(40, 0);
    gridLayout->addWidget(edt_name, 0, 1);
    label_cpTableName = new QLabel(tr("Constrained Table"), this);
    label_cpTableName->setObjectName(QStringLiteral("label_cpTableName"));
    gridLayout->addWidget(label_cpTableName, 1, 0);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    referenced_tablename = new ReferencedValueComboBox(this);
    referenced_tablename->setObjectName(QStringLiteral("referenced_tablename"));
    // Being editable, the box can hold a typed name that belongs to no table, which is why
    // UpdateView checks the index it is given.
    referenced_tablename->setEditable(true);
    referenced_tablename->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLayout->addWidget(referenced_tablename);
    label_hintCOP = new HintLabel(this);
    label_hintCOP->setObjectName(QStringLiteral("label_hintCOP"));
    label_hintCOP->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    horizontalLayout->addWidget(label_hintCOP);
    gridLayout->addLayout(horizontalLayout, 1, 1);
    // The header labels must stay in the order of NameCell, AliasCell, AccessCell and DeleteCell,
    // by which the cells are filled and read. The last header is blank because that column holds
    // the delete buttons.
    constrainedTableColumns = new QTableWidget(0, 4, this);
    constrainedTableColumns->setObjectName(QStringLiteral("constrainedTableColumns"));
    constrainedTableColumns->setHorizontalHeaderLabels({tr("Column"), tr("Alias"), tr("Access"), QString()});
    constrainedTableColumns->horizontalHeader()->setVisible(true);
    constrainedTableColumns->verticalHeader()->setVisible(false);
    gridLayout->addWidget(constrainedTableColumns, 2, 0, 1, 2);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    btnAddRow = new QPushButton(tr("+ Add Row"), this);
    btnAddRow->setObjectName(QStringLiteral("btnAddRow"));
    horizontalLayout_2->addWidget(btnAddRow);
    btnRemoveAll = new QPushButton(tr("Remove all rows"), this);
    btnRemoveAll->setObjectName(QStringLiteral("btnRemoveAll"));
    horizontalLayout_2->addWidget(btnRemoveAll);
    gridLayout->addLayout(horizontalLayout_2, 3, 0, 1, 2);
}

void AddObjectPropertyConstrainedWidget::setupCopHintTooltip() {
    // The whole markup is a single translation key: a change to any character of it detaches
    // existing translations until they are updated.
    label_hintCOP->setToolTip(tr(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; "
        "font-style:normal;\">\n"
        "<p><span style=\" font-weight:600;\">For a table or view to be usable with constrained properties it must "
        "<br />fulfill the following conditions.</span></p>\n"
        "<ul><li>The KYR database user must:<ul><li>Have access to the table's or view's schema.</li>"
        "<li>Be granted the SELECT privilege on the table or view.</li></ul></li>\n"
        "<li>A table must have a single column PRIMARY KEY with type integer or text.<br /></li>\n"
        "<li>A view must have a column with name <span style=\" font-weight:600;\">id</span> with type integer or "
        "text in <br />place of the primary key. This column must behave as having a UNIQUE <br />constrained, "
        "otherwise the results might be unexpected.</li></ul>\n"
        "<p>Tables or views failing to meet these conditions will not be displayed.<br />Please contact your "
        "database administrator for support with setting <br />permissions.</p>\n"
        "<p><span style=\" font-weight:600;\">For a column to be usable as a mapped column for constrained "
        "properties <br />it must fulfill the following conditions.</span></p>\n"
        "<ul><li>The type is: boolean, integer, floating point, text or timestamp.</li></ul></body></html>"));
}

// Reacts to a newly chosen table by reading its columns. With three tables the indexes 0 to 2
// pass, while a typed name lands on 3 and is ignored; a null table list counts as zero tables, so
// nothing is read.
void AddObjectPropertyConstrainedWidget::UpdateView(int index) {
    const auto tables = m_model->getTables();
    // A name typed into the editable box is appended after the offered tables: no table of ours.
    if (index < 0 || index >= (tables ? int(tables->size()) : 0)) return;
    // The edited property's table chosen again before its columns showed: they show as the first read shows them.
    if (m_unshown && index == m_unshown->tableIndex) return readOwnColumns();
    // Either outcome leaves the box and the rows on the same table. If the read fails, m_unshown
    // is kept, so going back to the property's own table still brings up its stored aliases.
    readColumnsThen(this, *m_model, index, columnControls(), [this](bool taken) {
        if (taken) {
            m_unshown.reset();  // another table's columns replace what the property held
            showAllColumns(constrainedTableColumns, *m_model);
            return;
        }
        // The table shown goes back to the one whose columns are shown.
        const QSignalBlocker quiet(referenced_tablename);
        // Without the blocker this call would emit currentIndexChanged and start yet another read
        // from inside the callback of the failed one.
        referenced_tablename->setSelectedIndex(m_model->getTableIndex());
    });
}

// Lists what is switched off while a read runs; readColumnsThen adds the OK button itself. The
// name edit is left out, so typing a name can go on meanwhile.
std::vector<QWidget*> AddObjectPropertyConstrainedWidget::columnControls() const {
    return {referenced_tablename, constrainedTableColumns, btnAddRow, btnRemoveAll};
}

// Prepares the form for an existing constrained property. It throws when the property has no
// source columns or its table is not among those offered, and as the constructor calls it, no form
// is created then.
void AddObjectPropertyConstrainedWidget::SetupViewFromCop(const ConstrainedObjectPropertyDescPtr& property,
                                                          const PropertyAliasMap& aliases) {
    constrainedTableColumns->horizontalHeader()->setSectionResizeMode(DeleteCell, QHeaderView::ResizeToContents);
    constrainedTableColumns->horizontalHeader()->resizeSection(DeleteCell, 16);
    constrainedTableColumns->setRowCount(0);
    const auto sources = property->GetSourceColumns();
    if (!sources || sources->empty()) throw ex::KYRRuntimeException("Constrained info has no columns", 1);
    // The table is taken from the first source column alone, so the columns of one property are
    // expected to share a table. A null column gives an empty name to look up.
    const auto& first = sources->begin()->second;
    const std::string table = first ? first->getTableName() : std::string();
    const int tableIndex = indexOfName(m_model->getTables(), table);
    if (tableIndex < 0) throw ex::KYRRuntimeException("Constrained info table not found in model", 1);
    // The rows show once the table's columns are read.
    m_unshown = UnshownProperty{property, aliases, tableIndex};
    // This must follow the assignment above, because readOwnColumns dereferences m_unshown without
    // testing it.
    readOwnColumns();
}

void AddObjectPropertyConstrainedWidget::readOwnColumns() {
    // A copy is taken because the callback resets m_unshown before it shows the columns, and it
    // still needs the property and its aliases then.
    const UnshownProperty own = *m_unshown;
    // The index is set before the read and not after it: the constructor selects the box entry
    // from it, and after a failed read of another table UpdateView returns the box to it.
    m_model->setTableIndex(own.tableIndex);
    // Starts from an empty selection, since appendRow adds the position of each column as its row
    // is built.
    m_model->setSelectedColumns({});
    readColumnsThen(this, *m_model, own.tableIndex, columnControls(), [this, own](bool taken) {
        // After a failed read m_unshown remains set, so choosing the same table again leads
        // through UpdateView back here.
        if (!taken) return;
        m_unshown.reset();
        showOwnColumns(own);
    });
}

// Compares the names stored in the property with the columns just read before it builds a row. One
// missing column is enough to leave the table empty, so the user never sees a partial set of rows.
void AddObjectPropertyConstrainedWidget::showOwnColumns(const UnshownProperty& own) {
    const auto columns = m_model->getColumns();
    for (const auto& name : own.property->GetSourceColumnNames()) {
        if (indexOfName(columns, name) >= 0) continue;
        askUser(QMessageBox::Warning, this, tr("Edit Constrained Property"),
                tr("The table %1 has no column %2 any more.").arg(ToQString(m_model->getTableName()), ToQString(name)),
                QMessageBox::Ok, QMessageBox::NoButton, QString(),
                QStringLiteral("Missing columns from Constrained info in model"));
        return;
    }
    constrainedTableColumns->setRowCount(0);
    const auto sources = own.property->GetSourceColumns();
    for (const auto& [name, column] : *sources) {
        // Aliases arrive keyed by column id but leave getObjectPropertyFromInputs keyed by row. A
        // column with id 42 in the first row is looked up as 42 here and returned under 0.
        const auto alias = column ? own.aliases.find(int(column->getId())) : own.aliases.end();
        // If the column pointer is null, the name from the map stands in for it. Without a stored
        // alias a null pointer is passed on, and appendRow then leaves the alias blank and the
        // level unset.
        appendRow(constrainedTableColumns, *m_model, column ? column->getName() : name,
                  alias == own.aliases.end() ? PropertyAliasPtr() : alias->second);
    }
}

// Offers what the model counts as unselected. That matches the rows because appendRow, removeRowOf
// and the Remove all button change the selection along with them.
void AddObjectPropertyConstrainedWidget::addRowRequested() {
    const auto names = boost::make_shared<NameList>(m_model->getUnselectedColumnNames());
    if (names->empty()) {
        askUser(QMessageBox::Information, this, tr("Add Row"), tr("No more table columns to add"), QMessageBox::Ok);
        return;
    }
    if (const auto chosen = pickColumn(this, names))
        appendRow(constrainedTableColumns, *m_model, chosen->first, chosen->second);
}

// Takes the descriptor from the model and the aliases from the cells. It should run after
// inputValid, which puts the latest name into the model and brings up rows without a usable access
// level.
ObjectPropertyDefinition AddObjectPropertyConstrainedWidget::getObjectPropertyFromInputs() const {
    ObjectPropertyDefinition definition;
    auto constrained = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(m_model->getTableAttributeDesc());
    for (int row = 0; row < constrainedTableColumns->rowCount(); ++row) {
        const auto* item = constrainedTableColumns->item(row, AliasCell);
        const QString text = item ? item->text().trimmed() : QString();
        // A row without alias text is skipped, yet the numbering goes on: the rows "a", blank and
        // "c" give the keys 0 and 2. The key thus remains the position of the row.
        if (text.isEmpty()) continue;
        const auto* level = qobject_cast<AccessLevelCombobox*>(constrainedTableColumns->cellWidget(row, AccessCell));
        Utils::checkPointer(level);
        // Only the id of the chosen level is carried over; the second member of AccessLevel is
        // left empty.
        definition.aliases[row] =
            PropertyAliasPtr(new PropertyAlias(ToStdString(text), AccessLevel{level->getCurrent()->id, {}}, true));
    }
    definition.property = constrained;
    return definition;
}

// Although const, this writes the name into the model, which is possible because the model is held
// through a pointer.
bool AddObjectPropertyConstrainedWidget::inputValid() const {
    try {
        // The name is taken when its editing finishes; take it also when Ok comes first.
        if (edt_name->isEnabled()) m_model->setName(ToStdString(edt_name->text()));
        const std::string problems = m_model->collectInputErrors();
        // Thrown so that the model's complaints and those of the access level boxes end in the
        // same catch and message. This relies on BadUserInput being a KYRRuntimeException.
        if (!problems.empty()) throw ex::BadUserInput(problems, 1);
        for (int row = 0; row < constrainedTableColumns->rowCount(); ++row) {
            const auto* item = constrainedTableColumns->item(row, AliasCell);
            // The level of a row without alias is not tested, since getObjectPropertyFromInputs
            // passes over such rows as well.
            if (!item || item->text().trimmed().isEmpty()) continue;
            const auto* level = qobject_cast<AccessLevelCombobox*>(constrainedTableColumns->cellWidget(row, AccessCell));
            // Called just for its exception, which is raised here while the dialog is still open
            // and the user can correct the row.
            if (level) level->getCurrent();
        }
    } catch (const ex::KYRRuntimeException& e) {
        badInput(this, ToQString(e.message));
        return false;
    }
    return true;
}

std::optional<ObjectPropertyDefinition> AddObjectPropertyConstrainedWidget::getObjectProperty(
    QWidget* parent, const ObjectPropertyDescPtr& property, const PropertyAliasMap& aliases) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    // The dialog has to be the parent from the start: the constructor already reads columns, and
    // okButtonOf finds the OK button through the form's window.
    auto* content = new AddObjectPropertyConstrainedWidget(&dialog, property, aliases);
    dialog.SetContentWidget(content);
    dialog.setInputCheck([content] { return content->inputValid(); });
    dialog.setWindowTitle(tr("Add Constrained Property"));
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    // The form belongs to the dialog, a local object, so the result is collected before the
    // function returns and both are destroyed.
    return content->getObjectPropertyFromInputs();
}

// ---- AddObjectPropertyCombinedWidget -----------------------------------------------------------

AddObjectPropertyCombinedWidget::AddObjectPropertyCombinedWidget(ConstrainedColorTabState state, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("AddObjectPropertyCombinedWidget"));
    setWindowTitle(tr("Form"));
    resize(460, 480);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    groupBoxPropertyChoice = new QGroupBox(tr("Object Property Type"), this);
    groupBoxPropertyChoice->setObjectName(QStringLiteral("groupBoxPropertyChoice"));
    groupBoxPropertyChoice->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_2 = new QHBoxLayout(groupBoxPropertyChoice);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    radioButtonDefault = new QRadioButton(tr("Default"), groupBoxPropertyChoice);
    radioButtonDefault->setObjectName(QStringLiteral("radioButtonDefault"));
    horizontalLayout_2->addWidget(radioButtonDefault);
    radioButtonConstrainedTable = new QRadioButton(tr("Constrained Table"), groupBoxPropertyChoice);
    radioButtonConstrainedTable->setObjectName(QStringLiteral("radioButtonConstrainedTable"));
    horizontalLayout_2->addWidget(radioButtonConstrainedTable);
    radioButtonConstrainedColor = new QRadioButton(tr("Constrained Color"), groupBoxPropertyChoice);
    radioButtonConstrainedColor->setObjectName(QStringLiteral("radioButtonConstrainedColor"));
    horizontalLayout_2->addWidget(radioButtonConstrainedColor);
    verticalLayout->addWidget(groupBoxPropertyChoice);
    placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    placeholder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout->addWidget(placeholder);
    // m_content points to whichever widget occupies the exchangeable place in the layout. At first
    // this is the empty placeholder, later the form of the checked button.
    m_content = placeholder;

    // Switching between buttons emits toggled twice, for the one going off and the one going on,
    // and the test lets the second act. The form is built anew each time, so entries made in the
    // previous one are lost.
    connect(radioButtonDefault, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) replacePlaceholder(new AddObjectPropertyWidget(this));
    });
    connect(radioButtonConstrainedTable, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) replacePlaceholder(new AddObjectPropertyConstrainedWidget(this));
    });
    if (state == Enabled) {
        connect(radioButtonConstrainedColor, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) replacePlaceholder(new AddConstrainedColorWidget(this));
        });
    }
    // Must come after the connections, because this very call emits toggled and thereby creates
    // the first form.
    radioButtonDefault->setChecked(true);
    // Enabled shows a usable button, Disabled shows a greyed one whose tooltip tells why, and
    // Hidden shows none at all.
    radioButtonConstrainedColor->setEnabled(state == Enabled);
    radioButtonConstrainedColor->setVisible(state != Hidden);
    if (state == Disabled) radioButtonConstrainedColor->setToolTip(tr("Feature Class already has a constrained color"));
}

// Puts the new form into the layout place of the old one and takes over m_content. The caller
// hands in a form already parented to this widget.
void AddObjectPropertyCombinedWidget::replacePlaceholder(QWidget* widget) {
    // replaceWidget hands the old layout item to the caller, who has to delete it. That item is
    // merely the layout's wrapper; the old widget still exists and is disposed of below.
    if (QLayoutItem* replaced = verticalLayout->replaceWidget(m_content, widget, Qt::FindChildrenRecursively)) {
        delete replaced;
    }
    // Deletion waits for the event loop, so signal handlers of the old form that are still running
    // can finish. Its destroyed signal also gives the OK button back if a column read was under
    // way.
    m_content->deleteLater();
    m_content = widget;
}

// The checked button and the type of m_content have to agree. A mismatch falls through to the
// exception at the end instead of returning an empty definition.
ObjectPropertyDefinition AddObjectPropertyCombinedWidget::getObjectPropertyFromInputs() const {
    if (radioButtonDefault->isChecked()) {
        if (auto* plain = qobject_cast<AddObjectPropertyWidget*>(m_content)) return plain->getObjectPropertyFromInputs();
    } else if (radioButtonConstrainedTable->isChecked()) {
        if (auto* constrained = qobject_cast<AddObjectPropertyConstrainedWidget*>(m_content))
            return constrained->getObjectPropertyFromInputs();
    } else if (radioButtonConstrainedColor->isChecked()) {
        if (auto* color = qobject_cast<AddConstrainedColorWidget*>(m_content)) {
            // The colour form contributes just the property; the alias map stays empty.
            ObjectPropertyDefinition definition;
            definition.property = color->getConstrainedColor();
            return definition;
        }
    }
    throw ex::KYRRuntimeException("Invalid UI State", 1);
}

// Follows the same dispatch as getObjectPropertyFromInputs. False means that the user has to
// correct something, whereas the exception means that button and form do not match.
bool AddObjectPropertyCombinedWidget::inputValid() const {
    if (radioButtonDefault->isChecked()) {
        if (auto* plain = qobject_cast<AddObjectPropertyWidget*>(m_content)) return plain->inputValid();
    } else if (radioButtonConstrainedTable->isChecked()) {
        if (auto* constrained = qobject_cast<AddObjectPropertyConstrainedWidget*>(m_content))
            return constrained->inputValid();
    } else if (radioButtonConstrainedColor->isChecked()) {
        if (auto* color = qobject_cast<AddConstrainedColorWidget*>(m_content)) return color->inputValid();
    }
    throw ex::KYRRuntimeException("Invalid UI State", 1);
}

std::optional<ObjectPropertyDefinition> AddObjectPropertyCombinedWidget::getObjectProperty(ConstrainedColorTabState state,
                                                                                           QWidget* parent) {
    // An empty result stands for a cancelled dialog. After acceptance the inputs have passed the
    // check of whichever form was showing.
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* content = new AddObjectPropertyCombinedWidget(state, &dialog);
    dialog.SetContentWidget(content);
    dialog.setInputCheck([content] { return content->inputValid(); });
    dialog.setWindowTitle(tr("Add Object Property"));
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return content->getObjectPropertyFromInputs();
}

}  // namespace KYR::ClientGUI
