/*
 * Builds the forms in which a user binds a colour to columns of a database table, and turns the
 * choices into column, colour map, scale or property descriptions. Choosing a table drops the old
 * column list, reads the new one as a server task, and on success stores it and refills the combo
 * boxes. Rows for real columns carry an index into that stored list, so list and boxes have to be
 * refilled together. The getters trust the current selection, so inputValid() is meant to pass
 * before they are called; the dialog helper near the end wires that order up for maps and scales.
 */
#include "kyr_gui/colors/constrained_color.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpacerItem>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <functional>
#include <memory>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// Shows the warning and returns false whatever the user clicks, so validators can write `return
// badInput(...)` or `condition || badInput(...)`. The const_cast is there because inputValid() is
// const and hands over a const `this`, while the message box wants a mutable parent.
bool badInput(const QWidget* parent, const QString& text) {
    askUser(QMessageBox::Warning, const_cast<QWidget*>(parent), QStringLiteral("Bad Input"), text);
    return false;
}

QComboBox* combo(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QLabel* label(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Decides by column type whether a column may feed a colour component under the given schema. With
// SchemaRGBInt an Int64 column is offered while a Double one is not; with SchemaRGBFloat it is the
// other way round. An unknown schema, or none, offers nothing.
bool offers(int schema, DataType type) {
    switch (schema) {
    case SchemaHex: return type == DataType::Text;
    case SchemaRGBInt:
    case SchemaRGBAInt: return type == DataType::Int32 || type == DataType::Int64;
    case SchemaRGBFloat:
    case SchemaRGBAFloat: return type == DataType::Float || type == DataType::Double;
    default: return false;
    }
}

// Row 0 is a prompt, not a table, which is why callers treat an index of 0 or below as no choice.
// If the catalog yields no list, the prompt is the sole row.
void fillTables(QComboBox* box) {
    box->addItem(QStringLiteral("---Choose a Table---"));
    if (auto tables = Catalog::getInstance()->getListOfTables())
        for (const auto& name : *tables) box->addItem(ToQString(name));
}

// Puts `replacement` where the placeholder stood and releases the placeholder.
void replacePlaceholder(QGridLayout* grid, QWidget* placeholder, QWidget* replacement) {
    // replaceWidget() hands back the layout item that held the placeholder, and the caller owns
    // it, hence the delete. The replacement takes over the same cell and span, so the grid
    // coordinates are stated once, where the placeholder was added.
    delete grid->replaceWidget(placeholder, replacement);
    placeholder->hide();
    placeholder->deleteLater();
}

// A free function has no tr(), so the translation context is named explicitly. The server's
// message is passed separately from the translated sentence and decoded from the local 8-bit
// encoding.
void showColumnsFailure(QWidget* owner, const std::string& table, const std::string& message) {
    askUser(QMessageBox::Critical, owner, QCoreApplication::translate("ConstrainedColor", "Reading the columns failed"),
            QCoreApplication::translate("ConstrainedColor", "The columns of the table %1 could not be read.").arg(ToQString(table)),
            QMessageBox::Ok, QMessageBox::NoButton, QString(), QString::fromLocal8Bit(message.c_str()));
}

/// Reads the columns of the table chosen in `tables` as a task with Stop, the table list disabled
/// until the answer, and hands them to `apply` in the GUI thread; a refusal is shown over `owner`
/// and nothing applied, as nothing is when the read is stopped.
void readColumnsThen(QWidget* owner, QComboBox* tables, std::function<void(std::vector<ColumnDescription>)> apply) {
    // Copied now because the task and its answer run later, when the combo box may no longer be
    // there to ask.
    const std::string table = ToStdString(tables->currentText());
    ClientUtils::NetworkPtr connection;
    try {
        // The connection is obtained before the table box is disabled, so a failure here is
        // reported and returns with the box still usable.
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        showColumnsFailure(owner, table, e.what());
        return;
    }
    // Shared by the two lambdas below: the task writes the vector, the answer takes it. Shared
    // ownership keeps it alive until the last of them is gone, long after this function has
    // returned.
    auto columns = std::make_shared<std::vector<ColumnDescription>>();
    // With the box disabled the user cannot pick another table while a read is running, so two
    // answers cannot compete to fill the same form.
    tables->setEnabled(false);
    // A QPointer turns null when the combo box is destroyed, which lets the answer skip
    // re-enabling a box that no longer exists.
    QPointer<QComboBox> box(tables);
    callServerThen(
        owner, QCoreApplication::translate("ConstrainedColor", "Reading the columns of %1 ...").arg(ToQString(table)),
        [connection, table, columns] { *columns = connection->ListAllColumnsEx(table); },
        [owner, box, table, columns, apply = std::move(apply)](const ServerAnswer& answer) {
            // Comes before the checks for stop and error so that the box is usable again in each
            // outcome; after an early return it would stay disabled.
            if (box) box->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                showColumnsFailure(owner, table, answer.message());
                return;
            }
            // Moving is fine because the task has finished writing and nothing reads the shared
            // vector afterwards.
            apply(std::move(*columns));
        });
}

}  // namespace

// ---- colour column picker ---------------------------------------------------------------------

ConstrainedColorHelperWidget::ConstrainedColorHelperWidget(const ConstrainedColorHelperWidgetSettings& settings,
                                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ConstrainedColorHelperWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 300);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* labelSchema = label(this, "labelSchema", tr("Schema"));
    labelSchema->setMinimumWidth(84);
    comboBoxSchema = combo(this, "comboBoxSchema");
    comboBoxSchema->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    labelR = label(this, "labelR", tr("Red"));
    comboBoxR = combo(this, "comboBoxR");
    labelG = label(this, "labelG", tr("Green"));
    comboBoxG = combo(this, "comboBoxG");
    labelB = label(this, "labelB", tr("Blue"));
    comboBoxB = combo(this, "comboBoxB");
    labelA = label(this, "labelA", tr("Alpha"));
    comboBoxA = combo(this, "comboBoxA");
    labelHex = label(this, "labelHex", tr("Hex"));
    comboBoxHex = combo(this, "comboBoxHex");
    // Position in this array is the grid row: schema on row 0, red to alpha on rows 1 to 4, hex on
    // row 5. The loop bound below has to match the number of entries.
    const std::pair<QLabel*, QComboBox*> rows[] = {{labelSchema, comboBoxSchema}, {labelR, comboBoxR},
                                                   {labelG, comboBoxG},           {labelB, comboBoxB},
                                                   {labelA, comboBoxA},           {labelHex, comboBoxHex}};
    for (int row = 0; row < 6; ++row) {
        grid->addWidget(rows[row].first, row, 0);
        grid->addWidget(rows[row].second, row, 1);
    }

    // Each row stores its enumerator as item data, which schema() reads. inputValid() however
    // compares the row index itself with the enumerators, so rows must be added in an order where
    // index and enumerator value agree.
    comboBoxSchema->addItem(QStringLiteral("---Choose a Schema---"), int(SchemaNone));
    comboBoxSchema->addItem(QStringLiteral("Hex #RRGGBB"), int(SchemaHex));
    comboBoxSchema->addItem(QStringLiteral("RGB int [0..255]"), int(SchemaRGBInt));
    comboBoxSchema->addItem(QStringLiteral("RGB float [0..1]"), int(SchemaRGBFloat));
    // The alpha schemas come last, so leaving them out does not shift the indices of the rows
    // before them.
    if (settings.allowAlpha) {
        comboBoxSchema->addItem(QStringLiteral("RGBA int [0..255]"), int(SchemaRGBAInt));
        comboBoxSchema->addItem(QStringLiteral("RGBA float [0..1]"), int(SchemaRGBAFloat));
    }
    // Run once by hand to hide the component rows for the initial prompt. The signal is connected
    // afterwards, so adding the items above does not trigger it.
    selectSchema();
    connect(comboBoxSchema, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int) { selectSchema(); });
}

int ConstrainedColorHelperWidget::schema() const { return comboBoxSchema->currentData().toInt(); }

// Hides every component row first and then shows those the schema needs, so no row from the
// previous schema lingers. The column boxes are refilled at the end because the accepted column
// types change with the schema.
void ConstrainedColorHelperWidget::selectSchema() {
    const int current = schema();
    for (QWidget* w : std::initializer_list<QWidget*>{labelR, comboBoxR, labelG, comboBoxG, labelB, comboBoxB, labelA,
                                                      comboBoxA, labelHex, comboBoxHex})
        w->hide();
    const auto show = [](QLabel* l, QComboBox* b) {
        l->show();
        b->show();
    };
    if (current == SchemaHex) show(labelHex, comboBoxHex);
    if (current == SchemaRGBAInt || current == SchemaRGBAFloat) show(labelA, comboBoxA);
    // The range test relies on the four RGB and RGBA enumerators lying next to each other, with
    // SchemaRGBInt lowest and SchemaRGBAFloat highest. An RGBA schema passes this test and the one
    // above, giving four rows; an RGB schema passes just this one, giving three.
    if (current >= SchemaRGBInt && current <= SchemaRGBAFloat) {
        show(labelR, comboBoxR);
        show(labelG, comboBoxG);
        show(labelB, comboBoxB);
    }
    fillColumnsForCurrSchema();
}

// Rebuilds the column boxes from m_columns and the current schema. Any earlier column choice is
// lost, since the boxes are cleared even when the schema change would have kept the column
// eligible.
void ConstrainedColorHelperWidget::fillColumnsForCurrSchema() {
    const int current = schema();
    for (auto* box : {comboBoxR, comboBoxG, comboBoxB, comboBoxA, comboBoxHex}) box->clear();
    // Without columns or a schema the boxes stay wholly empty, without even a prompt. Their
    // current index is then -1, which inputValid() rejects just as it does the prompt at 0.
    if (m_columns.empty() || current == SchemaNone) return;
    // Collects the boxes that take part in this schema, so the loop below can add each eligible
    // column to all of them and leave the others empty.
    std::vector<QComboBox*> shown;
    if (current == SchemaHex) {
        comboBoxHex->addItem(QStringLiteral("---Choose Column for Hex---"));
        shown = {comboBoxHex};
    } else {
        if (current == SchemaRGBAInt || current == SchemaRGBAFloat) {
            comboBoxA->addItem(QStringLiteral("---Choose Column for Alpha---"));
            shown.push_back(comboBoxA);
        }
        comboBoxR->addItem(QStringLiteral("---Choose Column for Red---"));
        comboBoxG->addItem(QStringLiteral("---Choose Column for Green---"));
        comboBoxB->addItem(QStringLiteral("---Choose Column for Blue---"));
        shown.insert(shown.end(), {comboBoxR, comboBoxG, comboBoxB});
    }
    // The stored data is the position in m_columns, not the row, because filtering makes the two
    // differ. For columns Int32, Int32, Text under SchemaHex, the Text column sits at row 1 but
    // carries 2.
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (offers(current, m_columns[i].getType()))
            for (auto* box : shown) box->addItem(ToQString(m_columns[i].getName()), int(i));
}

// Replaces the list and refills at once, since indices held by the old rows would point into the
// wrong list. The chosen schema is kept; an empty vector empties the boxes.
void ConstrainedColorHelperWidget::setTableColumns(std::vector<ColumnDescription> columns) {
    m_columns = std::move(columns);
    fillColumnsForCurrSchema();
}

// Stops at the first missing choice and shows one message for it. An index of 0 is the prompt and
// -1 an empty box, so a real choice is an index above 0.
bool ConstrainedColorHelperWidget::inputValid() const {
    const int index = comboBoxSchema->currentIndex();
    if (index == SchemaHex)
        return comboBoxHex->currentIndex() > 0 || badInput(this, tr("Please select the Hex column"));
    // For RGBA this checks alpha and then goes on to the red, green and blue checks shared with
    // RGB. The else branch catches the case where no schema has been picked.
    if (index == SchemaRGBAInt || index == SchemaRGBAFloat) {
        if (comboBoxA->currentIndex() < 1) return badInput(this, tr("Please select the Alpha column"));
    } else if (index != SchemaRGBInt && index != SchemaRGBFloat) {
        return badInput(this, tr("Please select the color schema and columns"));
    }
    if (comboBoxR->currentIndex() <= 0) return badInput(this, tr("Please select the Red column"));
    if (comboBoxG->currentIndex() <= 0) return badInput(this, tr("Please select the Green column"));
    if (comboBoxB->currentIndex() <= 0) return badInput(this, tr("Please select the Blue column"));
    return true;
}

// Maps a row back to its column through the stored index. The result refers into m_columns, or to
// the static empty description, so it must not be kept beyond the next setTableColumns().
const ColumnDescription& ConstrainedColorHelperWidget::chosen(const QComboBox* box) const {
    // Static so that a reference to it stays valid after the return.
    static const ColumnDescription none;
    const QVariant data = box->currentData();
    // The prompt row carries no data, and neither does an empty box. This check is needed because
    // toInt() on an invalid QVariant gives 0, which would pick the first column.
    if (!data.isValid()) return none;
    const int i = data.toInt();
    return i >= 0 && size_t(i) < m_columns.size() ? m_columns[size_t(i)] : none;
}

// Gives the column names alone, in a shape that depends on the schema: one for hex, three for RGB,
// four for RGBA. Throws when no schema is chosen, so call it after inputValid() has passed.
ConstrainedColorColumnDesc ConstrainedColorHelperWidget::getConstrainedColorInfoFromInput() const {
    switch (schema()) {
    case SchemaHex: return ConstrainedColorColumnDesc(chosen(comboBoxHex).getName());
    case SchemaRGBInt:
    case SchemaRGBFloat:
        return ConstrainedColorColumnDesc(chosen(comboBoxR).getName(), chosen(comboBoxG).getName(),
                                          chosen(comboBoxB).getName());
    case SchemaRGBAInt:
    case SchemaRGBAFloat: {
        const std::string alpha = chosen(comboBoxA).getName();
        // An empty alpha name falls back to the three-column form, so the description does not
        // carry a blank alpha column.
        if (alpha.empty())
            return ConstrainedColorColumnDesc(chosen(comboBoxR).getName(), chosen(comboBoxG).getName(),
                                              chosen(comboBoxB).getName());
        return ConstrainedColorColumnDesc(chosen(comboBoxR).getName(), chosen(comboBoxG).getName(),
                                          chosen(comboBoxB).getName(), alpha);
    }
    default: throw ex::KYRRuntimeException("Invalid input", 1);
    }
}

// Gives full column descriptions, each tagged with its colour role. Alpha, when present, comes
// first, then red, green and blue. Unlike getConstrainedColorInfoFromInput() it does not throw
// without a schema but returns an empty vector.
std::vector<ConstrainedColumnDescription> ConstrainedColorHelperWidget::getConstrainedColumnDescriptionsFromInput() const {
    std::vector<ConstrainedColumnDescription> result;
    const int current = schema();
    if (current == SchemaHex) {
        result.emplace_back(chosen(comboBoxHex), CONSTRAINED_HEX);
        return result;
    }
    if (current == SchemaRGBAInt || current == SchemaRGBAFloat) result.emplace_back(chosen(comboBoxA), CONSTRAINED_ALPHA);
    if (current >= SchemaRGBInt && current <= SchemaRGBAFloat) {
        result.emplace_back(chosen(comboBoxR), CONSTRAINED_RED);
        result.emplace_back(chosen(comboBoxG), CONSTRAINED_GREEN);
        result.emplace_back(chosen(comboBoxB), CONSTRAINED_BLUE);
    }
    return result;
}

// ---- constrained colour property --------------------------------------------------------------

AddConstrainedColorWidget::AddConstrainedColorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AddConstrainedColorWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 320);
    setMinimumSize(400, 320);
    auto* grid = new QGridLayout(this);
    auto* labelTable = label(this, "labelTable", tr("Table"));
    labelTable->setMinimumWidth(84);
    comboBoxTable = combo(this, "comboBoxTable");
    comboBoxTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("cocHelper"));
    grid->addWidget(labelTable, 0, 0);
    grid->addWidget(comboBoxTable, 0, 1);
    grid->addWidget(placeholder, 1, 0, 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0, 1, 2);

    // This form allows alpha, so the helper lists all five schemas.
    m_helper = new ConstrainedColorHelperWidget(ConstrainedColorHelperWidgetSettings{true}, this);
    replacePlaceholder(grid, placeholder, m_helper);
    // Filled before the signal is connected, so adding the prompt row does not run selectTable().
    fillTables(comboBoxTable);
    connect(comboBoxTable, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddConstrainedColorWidget::selectTable);
}

void AddConstrainedColorWidget::selectTable(int index) {
    // The columns of the table chosen before go first: a listing that fails must not leave them
    // offered for the new table.
    m_columns.clear();
    m_helper->setTableColumns(m_columns);
    // The prompt row or an empty selection has no columns to read; the form has already been
    // emptied at this point.
    if (index <= 0) return;
    readColumnsThen(this, comboBoxTable, [this](std::vector<ColumnDescription> columns) {
        // Runs if the read succeeds. The helper takes its vector by value, so it works on its own
        // copy and m_columns here stays intact.
        m_columns = std::move(columns);
        m_helper->setTableColumns(m_columns);
    });
}

// The table is checked before the helper, because without one the column boxes are empty and the
// helper's message would send the user to the wrong field.
bool AddConstrainedColorWidget::inputValid() const {
    if (comboBoxTable->currentIndex() > 0) return m_helper->inputValid();
    return badInput(this, tr("Please select a table"));
}

// Describes a colour property whose value comes from the chosen table. The colour description is
// stored in the source map and also linked to a key on the same table, so both must name that
// table.
ConstrainedObjectPropertyDescPtr AddConstrainedColorWidget::getConstrainedColor() const {
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    const std::string table = ToStdString(comboBoxTable->currentText());
    TableAttributeDescPtr colour(
        new ConstrainedColorDescription("m_coc_c", table, m_helper->getConstrainedColumnDescriptionsFromInput(), -1, -1));
    (*columns)["m_coc_c"] = colour;
    TableAttributeKeyDescPtr key(new TableAttributeKeyDesc("dummy_source_id", table, DataType::Serial, 1, true, {}));
    const TableConstrainedAttributeDesc source(columns, ForeignKey::TABLE);
    const ObjectPropertyDesc property("m_coc", {}, DataType::Color, 1, false, {}, -1, -1);
    ConstrainedObjectPropertyDescPtr result(new ConstrainedObjectPropertyDesc(property, source));
    // The map holds exactly one entry, put there above, so begin() is that colour description.
    // Were the map left empty, this dereference would be invalid.
    result->AddForeignKeyColumn(columns->begin()->second, key);
    return result;
}

// ---- constrained colour map or theme ----------------------------------------------------------

ConstrainedColorMapOrScaleWidget::ConstrainedColorMapOrScaleWidget(ConstrainedColorMapOrScaleWidgetSettings settings,
                                                                   QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    setObjectName(QStringLiteral("ConstrainedColorMapOrScaleWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(400, 300);
    auto* grid = new QGridLayout(this);
    auto* labelName = label(this, "labelName", tr("Name"));
    labelName->setMinimumWidth(84);
    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    comboBoxTable = combo(this, "comboBoxTable");
    auto* placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("cocHelper"));
    comboBoxValue = combo(this, "comboBoxValue");
    comboBoxLabel = combo(this, "comboBoxLabel");
    comboBoxOrder = combo(this, "comboBoxOrder");
    labelOrder = label(this, "labelOrder", tr("Order"));
    grid->addWidget(labelName, 0, 0);
    grid->addWidget(lineEdit, 0, 1);
    grid->addWidget(label(this, "labelTable", tr("Table")), 1, 0);
    grid->addWidget(comboBoxTable, 1, 1);
    grid->addWidget(placeholder, 2, 0, 1, 2);
    grid->addWidget(label(this, "labelValue", tr("Value")), 3, 0);
    grid->addWidget(comboBoxValue, 3, 1);
    grid->addWidget(label(this, "labelLabel", tr("Label")), 5, 0);
    grid->addWidget(comboBoxLabel, 5, 1);
    grid->addWidget(labelOrder, 6, 0);
    grid->addWidget(comboBoxOrder, 6, 1);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 7, 0, 1, 2);

    // Here the caller decides on alpha: without it the helper's schema list ends at RGB float.
    m_helper = new ConstrainedColorHelperWidget(ConstrainedColorHelperWidgetSettings{m_settings.allowAlpha}, this);
    replacePlaceholder(grid, placeholder, m_helper);
    // An order column is used for discrete maps alone, so the row is hidden for continuous ones.
    // fillColumns(), inputValid() and description() test the same type and have to stay in step
    // with this.
    const bool discrete = m_settings.type == DISCRETE_COLORMAP;
    labelOrder->setVisible(discrete);
    comboBoxOrder->setVisible(discrete);
    fillTables(comboBoxTable);
    connect(comboBoxTable, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ConstrainedColorMapOrScaleWidget::selectTable);
}

void ConstrainedColorMapOrScaleWidget::selectTable(int index) {
    // As in the property form: nothing of the table chosen before stays offered.
    m_columns.clear();
    m_helper->setTableColumns(m_columns);
    // Run while m_columns is empty, this clears the value, label and order boxes, which the helper
    // does not know about.
    fillColumns();
    if (index <= 0) return;
    readColumnsThen(this, comboBoxTable, [this](std::vector<ColumnDescription> columns) {
        // Stored first, because fillColumns() reads m_columns. The helper receives a copy, and
        // rows in its boxes index that copy.
        m_columns = std::move(columns);
        m_helper->setTableColumns(m_columns);
        fillColumns();
    });
}

// Refills the three boxes this form owns; the colour boxes belong to the helper. As there, an
// empty column list leaves the boxes without a prompt, and each row stores the column's position
// in m_columns.
void ConstrainedColorMapOrScaleWidget::fillColumns() {
    for (auto* box : {comboBoxValue, comboBoxLabel, comboBoxOrder}) box->clear();
    if (m_columns.empty()) return;
    const bool discrete = m_settings.type == DISCRETE_COLORMAP;
    comboBoxValue->addItem(QStringLiteral("---Choose Column for Value---"));
    comboBoxLabel->addItem(QStringLiteral("---Choose Column for Label---"));
    if (discrete) comboBoxOrder->addItem(QStringLiteral("---Choose Column for Order---"));
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const DataType type = m_columns[i].getType();
        const bool integer = type == DataType::Int32 || type == DataType::Int64;
        const bool numeric = integer || type == DataType::Float || type == DataType::Double;
        const QString name = ToQString(m_columns[i].getName());
        // A continuous map needs numbers, whereas a discrete one also accepts Bool and Text as
        // values. A Text column is thus offered for both Value and Label in a discrete map, but
        // for Label alone in a continuous one.
        if (numeric || (discrete && (type == DataType::Bool || type == DataType::Text)))
            comboBoxValue->addItem(name, int(i));
        if (type == DataType::Text) comboBoxLabel->addItem(name, int(i));
        // Ordering takes integer columns only, so Float and Double are left out although they
        // qualify as values.
        if (discrete && integer) comboBoxOrder->addItem(name, int(i));
    }
}

// Checks fields roughly from top to bottom and stops at the first failure, so the user sees one
// message at a time.
bool ConstrainedColorMapOrScaleWidget::inputValid() const {
    if (lineEdit->text().isEmpty()) return badInput(this, tr("Please enter a name"));
    if (comboBoxTable->currentIndex() < 1) return badInput(this, tr("Please select a table"));
    // The helper has already shown its own message, so this returns without a second one.
    if (!m_helper->inputValid()) return false;
    if (comboBoxValue->currentIndex() <= 0) return badInput(this, tr("Please select the Value column"));
    if (comboBoxLabel->currentIndex() <= 0) return badInput(this, tr("Please select the Label column"));
    // The order box is hidden and empty for a continuous map; testing it there would make the form
    // impossible to accept.
    if (m_settings.type == DISCRETE_COLORMAP && comboBoxOrder->currentIndex() <= 0)
        return badInput(this, tr("Please select the Order column"));
    return true;
}

// Same lookup as the helper's chosen(), but against this form's own list and returning the name by
// value. The prompt, an empty box or an index out of range gives an empty string.
std::string ConstrainedColorMapOrScaleWidget::columnOf(const QComboBox* box) const {
    const QVariant data = box->currentData();
    if (!data.isValid()) return {};
    const int i = data.toInt();
    return i >= 0 && size_t(i) < m_columns.size() ? m_columns[size_t(i)].getName() : std::string();
}

// Shared by the map and scale getters. A discrete type adds the order column as a fifth argument.
// The helper throws if no schema is chosen, and that exception passes through to the caller.
ConstrainedColorValueDesc ConstrainedColorMapOrScaleWidget::description() const {
    const std::string table = ToStdString(comboBoxTable->currentText());
    const auto colour = m_helper->getConstrainedColorInfoFromInput();
    if (m_settings.type == DISCRETE_COLORMAP)
        return ConstrainedColorValueDesc(table, colour, columnOf(comboBoxValue), columnOf(comboBoxLabel),
                                         columnOf(comboBoxOrder));
    return ConstrainedColorValueDesc(table, colour, columnOf(comboBoxValue), columnOf(comboBoxLabel));
}

ColorMapPtr ConstrainedColorMapOrScaleWidget::getConstrainedColorMapFromInput() const {
    const std::string name = ToStdString(lineEdit->text());
    ColorMapPtr map;
    if (m_settings.type == DISCRETE_COLORMAP)
        map.reset(new DiscreteColorMap(name));
    else
        map.reset(new ContinuousColorMap(name));
    map->setConstrainedDesc(description());
    return map;
}

// Parallels the colour map getter, except that the entered name is set as the label afterwards
// instead of going to the constructor.
DynamicColorScalePtr ConstrainedColorMapOrScaleWidget::getConstrainedDynamicColorScaleFromInput() const {
    DynamicColorScalePtr scale;
    if (m_settings.type == DISCRETE_COLORMAP)
        scale.reset(new DynamicDiscreteScale());
    else
        scale.reset(new DynamicContinousScale());
    scale->setConstrainedDesc(description());
    scale->setLabel(ToStdString(lineEdit->text()));
    return scale;
}

namespace {
// Runs the form in a modal dialog and lets `read` turn the accepted form into a result. On cancel
// it returns a default-constructed Result, which for the pointer types used below is null, so
// callers must test for that.
template <typename Result, typename Read>
Result runConstrainedDialog(ColorMapType type, bool allowAlpha, const QString& title, QWidget* parent, Read read) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new ConstrainedColorMapOrScaleWidget(ConstrainedColorMapOrScaleWidgetSettings{type, allowAlpha});
    dialog.SetContentWidget(widget);
    // Ties acceptance to the form's own validation, which is what allows `read` to call getters
    // that assume complete input.
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    dialog.setWindowTitle(title);
    if (execDialog(dialog) != QDialog::Accepted) return Result();
    // The result is built while the dialog is still in scope, so the widget and its selections are
    // there to be read.
    return read(*widget);
}
}  // namespace

// Colour maps are offered without alpha, so the schema choices are hex, RGB int and RGB float.
// Returns null when the user cancels.
ColorMapPtr ConstrainedColorMapOrScaleWidget::getConstrainedColorMap(ColorMapType type, QWidget* parent) {
    return runConstrainedDialog<ColorMapPtr>(type, false, tr("Add Constrained Colormap"), parent,
                                             [](const ConstrainedColorMapOrScaleWidget& w) {
                                                 return w.getConstrainedColorMapFromInput();
                                             });
}

// Themes do allow alpha, which adds the two RGBA schemas to the list. Cancelling gives null here
// too.
DynamicColorScalePtr ConstrainedColorMapOrScaleWidget::getConstrainedDynamicColorScale(ColorMapType type,
                                                                                       QWidget* parent) {
    return runConstrainedDialog<DynamicColorScalePtr>(type, true, tr("Add Constrained Theme"), parent,
                                                      [](const ConstrainedColorMapOrScaleWidget& w) {
                                                          return w.getConstrainedDynamicColorScaleFromInput();
                                                      });
}

}  // namespace KYR::ClientGUI
