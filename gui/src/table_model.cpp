/*
 * Feeds Qt table views from records fetched from the server. Record columns come from the
 * attributes of the first record, and virtual columns such as selection, locks, hull and
 * constrained-property fields sit between them at chosen positions. The loading functions turn
 * listed features into row bundles, from which FeatureClassModel fills its virtual columns, and
 * the delegate sends combo box choices back into the key column. Edits stay in the records, with
 * the first old value saved for discarding, until an asynchronous task receives the shared record
 * list. Record column numbers skip virtual columns while model column numbers count them, so
 * callers must convert between the two.
 */
#include "kyr_gui/table_model.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/diva_model.h"
#include "kyr_gui/display.h"
#include "kyr_gui/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/utils.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;

namespace {

// Declared as not returning, so a branch that ends in this call needs no dummy value, as in the
// type tests of GetColor.
[[noreturn]] void fail(const std::string& message) { throw ex::KYRRuntimeException(message, 1); }

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a signed char holds for bytes above 127. Letters are changed byte by byte, so the length stays
// the same.
std::string upper(const std::string& text) {
    std::string out = text;
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Comparing the sizes first saves building two upper-case copies; it cannot give a wrong answer
// because upper keeps the length.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

// Compares two values by their text; both NULL compare equal.
bool sameValue(const boost::any& a, const boost::any& b) {
    // With one side NULL the two flags differ and the result is false; with both NULL they agree.
    // Past this line both sides hold a value, and comparing text means their stored C++ types need
    // not be the same.
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return TableAttributeVal(nullptr, a).ToString() == TableAttributeVal(nullptr, b).ToString();
}

// Whether a typed-in text can be converted to a column's data type: numbers must be whole
// numbers for the integer kinds and numbers for the floating kinds, date-times ISO 8601.
bool convertible(const QVariant& value, DataType type) {
    // Values that do not arrive as text, such as the bool of a check box or the doubles of
    // SetColor, skip the text checks and go straight to the conversion.
    if (value.userType() != QMetaType::QString) return true;
    const QString text = value.toString().trimmed();
    bool ok = true;
    switch (type) {
    case DataType::Serial:
    case DataType::Int32:
    // toLongLong clears ok for "1.5", "abc" or a number beyond 64 bits. The parsed number is
    // dropped here, since Record::setData converts the value in a separate step.
    case DataType::Int64: text.toLongLong(&ok); break;
    case DataType::Float:
    case DataType::Double: text.toDouble(&ok); break;
    case DataType::Date: ok = QDateTime::fromString(text, Qt::ISODateWithMs).isValid(); break;
    case DataType::Bool:
        // Letter case is ignored for the words, and the text was trimmed above, so " True " and
        // "0" pass while "yes" is refused.
        ok = text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ||
             text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1") ||
             text == QLatin1String("0");
        break;
    // The remaining types, text among them, accept whatever was typed.
    default: break;
    }
    return ok;
}

}  // namespace

// ---- rows -------------------------------------------------------------------------------------

Record::Record(const ClientUtils::RecordPtr& data, TableModel* model) : m_model(model) {
    // Copies the names in the order of the model's columns, so one index addresses m_columns,
    // m_modified and m_savedValues alike. The model must therefore have built its columns before
    // it creates records, as the TableModel constructor does.
    if (model)
        for (const auto& column : *model->getColumns()) m_columns.push_back(column->getDescription()->getName());
    if (data) m_data = *data;
    // Flags and saved values get one slot per column up front, so setData and DiscardChanges can
    // index them after checking the column against m_columns alone.
    m_modified.assign(m_columns.size(), false);
    m_savedValues.assign(m_columns.size(), boost::any());
}

// Throws for a bad column or a record without a model, whereas render answers a bad column with an
// empty value.
boost::shared_ptr<Column> Record::getColumn(int col) const {
    if (!m_model || col < 0 || col >= int(m_model->getColumns()->size())) fail("Parameter col out of range.");
    return m_model->getColumns()->at(std::size_t(col));
}

// Shared by record cells and constrained-property columns so that NULL looks the same in both.
// Roles without an entry return an invalid variant, which leaves the view at its defaults.
QVariant Record::RenderNULLValue(int role) {
    switch (role) {
    case Qt::DisplayRole: return QStringLiteral("(NULL)");
    case Qt::FontRole: {
        QFont font;
        font.setItalic(true);
        return font;
    }
    // The brush is taken from the application's palette at the time of the call, so the dimmed
    // text follows the current style.
    case Qt::ForegroundRole: return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    default: return QVariant();
    }
}

// Answers the font role alone. ConstrainedPropertyColumn::data relies on the invalid result for
// other roles to carry on with its normal rendering.
QVariant Record::RenderModifiedValue(int role) {
    if (role != Qt::FontRole) return QVariant();
    QFont font;
    font.setItalic(true);
    return font;
}

// Finds the descriptor, settles NULL cells, and then answers the role from the stored value. A
// column out of range or an unhandled role yields an invalid variant.
QVariant Record::render(int col, int role) const {
    if (col < 0 || col >= int(m_columns.size())) return QVariant();
    // The library's rows hold plain values; a constrained property's cell holds its key.
    TableAttributeValPtr value = getValue(col);
    TableAttributeDescPtr desc = value ? value->getDesc() : TableAttributeDescPtr();
    // A cell without a value, or whose value has no descriptor, still needs a type for its edit
    // value, so the column's descriptor steps in. The bounds test guards the at() call.
    if (!desc && m_model && std::size_t(col) < m_model->getColumns()->size())
        desc = m_model->getColumns()->at(std::size_t(col))->getDescription();
    const DataType type = desc ? desc->getType() : DataType::Unknown;
    if (!value || value->isNullValue()) {
        // QStyledItemDelegate picks its editor by the type of the edit value, so a NULL cell has
        // to offer a typed start value: an Int32 cell returns the int 0 and gets a spin box
        // instead of a plain text field.
        if (role == Qt::EditRole) {
            switch (type) {
            case DataType::Serial:
            case DataType::Int64: return QVariant(qlonglong(0));
            case DataType::Bool: return QVariant(false);
            case DataType::Int32: return QVariant(int(0));
            case DataType::Float: return QVariant(0.0f);
            case DataType::Double: return QVariant(0.0);
            // The start value is the present moment as ISO text with milliseconds, the same form
            // that convertible accepts when the editor hands the text back.
            case DataType::Date: return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            default: return QVariant();
            }
        }
        return RenderNULLValue(role);
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        try {
            // The library holds integer keys, 64-bit integers and date-times alike as 64-bit
            // integers, so the column's data type decides how a value is shown.
            switch (type) {
            case DataType::Double: return value->getAs<double>();
            case DataType::Float: return value->getAs<float>();
            case DataType::Int32: return value->getAs<std::int32_t>();
            case DataType::Serial:
            case DataType::Int64: return qlonglong(value->getAs<std::int64_t>());
            // The value is read for its check alone, so a cell whose content cannot be read as a
            // bool ends in the placeholder below. A proper bool shows no text, because the check
            // state role draws it as a box.
            case DataType::Bool: (void)value->getAs<bool>(); return QString();
            case DataType::Date:
                // The stored number counts milliseconds since the epoch and is shown in local
                // time: 0 reads 1970-01-01T00:00:00.000 on a machine set to UTC.
                return QDateTime::fromMSecsSinceEpoch(value->getAs<std::int64_t>()).toString(Qt::ISODateWithMs);
            default: return ToQString(value->ToString());
            }
        } catch (...) {
            return QObject::tr("<Can not render value>");
        }
    case Qt::CheckStateRole:
        // The pointer form of any_cast returns null for another type instead of throwing. The
        // invalid variant that follows tells the view to draw no box, so non-bool cells stay
        // without one.
        if (const bool* b = boost::any_cast<bool>(&value->getBoostAny())) return int(*b ? Qt::Checked : Qt::Unchecked);
        return QVariant();
    case Qt::FontRole: return isModified(col) ? RenderModifiedValue(role) : QVariant();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        // Theme lookups are switched per record by the flag that the TableModel constructor passes
        // on; FeatureClassModel turns it on for its rows.
        if (!m_highlightThemes) return QVariant();
        bool isDefault = true;
        bool matched = false;
        DynamicColorValuePtr colour;
        try {
            colour = Catalog::getInstance()->getThemeValue(value.get(), &isDefault, &matched);
        } catch (const std::exception&) {
            return QVariant();  // no themes loaded
        }
        // A default colour or a value that no theme entry matched leaves the cell in the view's
        // own colours, so tinted cells stand for real matches.
        if (isDefault || !matched || !colour) return QVariant();
        return role == Qt::BackgroundRole ? RenderBackgroundByTheme(colour) : RenderTextColorByTheme(colour);
    }
    default: return QVariant();
    }
}

QVariant Record::RenderBackgroundByTheme(const DynamicColorValuePtr& value) {
    if (!value) return QVariant();
    QColor colour = ColorRGBA2QColor(value->color);
    // The theme's own transparency is dropped, so a half-transparent theme colour still fills the
    // cell solidly and the text colour, chosen by lightness without regard to alpha, stays
    // readable on it.
    colour.setAlpha(255);
    return colour;
}

QVariant Record::RenderTextColorByTheme(const DynamicColorValuePtr& value) {
    if (!value) return QVariant();
    // Lightness here is the mean of the largest and smallest channel. Dark blue (0, 0, 128) gives
    // about 0.25 and gets white text; light grey (200, 200, 200) gives about 0.78 and gets black.
    return ColorRGBA2QColor(value->color).lightnessF() < 0.5 ? QColor(255, 255, 255, 255) : QColor(0, 0, 0, 255);
}

// Returns true when a new value was stored. A refused input returns false and leaves the cell, its
// saved value and its modified flag as they were.
bool Record::setData(int col, const QVariant& value) {
    if (col < 0 || col >= int(m_columns.size())) return false;
    const std::string& name = m_columns[std::size_t(col)];
    TableAttributeValPtr current = getValue(col);
    TableAttributeDescPtr desc = current ? current->getDesc() : TableAttributeDescPtr();
    if (!desc && m_model) desc = m_model->getColumns()->at(std::size_t(col))->getDescription();
    // Without a descriptor there is no target type to convert to, so the edit is refused.
    if (!desc) return false;
    const boost::any before = current ? current->getBoostAny() : boost::any();
    boost::any after;
    // Empty text stands for NULL and leaves after empty. An unticked box is not caught by this,
    // because a false variant turns into the text "false".
    if (!value.toString().isEmpty()) {
        if (!convertible(value, desc->getType())) return false;
        after = TableAttributeValAnyFromQVariant(value, desc->getType());
    } else if (before.empty()) {
        // Clearing a cell that is NULL already changes nothing, so it must not be flagged as
        // modified.
        return false;
    }
    // The old value is saved on the first edit only. If 5 is changed to 7 and then to 9, the slot
    // still holds 5, and DiscardChanges returns to that.
    if (!m_modified[std::size_t(col)]) m_savedValues[std::size_t(col)] = before;
    // A new value object replaces the old one instead of changing it in place, because the
    // constructor copied the map but not the values, which may still be shared with the source
    // record.
    m_data[name] = boost::make_shared<TableAttributeVal>(desc, after);
    m_modified[std::size_t(col)] = true;
    return true;
}

// Restores the value from before the first edit in each modified column and skips the others. A
// model may keep using the same Record object afterwards.
void Record::DiscardChanges() {
    for (std::size_t col = 0; col < m_modified.size(); ++col) {
        if (!m_modified[col]) continue;
        const std::string& name = m_columns[col];
        TableAttributeValPtr current = getValue(int(col));
        if (current) {
            // An empty saved value means the cell was NULL before, so it is put back as a value
            // object with empty content.
            m_data[name] = boost::make_shared<TableAttributeVal>(current->getDesc(), m_savedValues[col]);
        }
        m_modified[col] = false;
        // Clearing flag and slot together lets the next edit save its own starting value.
        m_savedValues[col] = boost::any();
    }
}

// ---- virtual columns ----------------------------------------------------------------------------

VirtualColumn::VirtualColumn(QString name_, bool hidden_) : name(std::move(name_)), hidden(hidden_) {}

// Throws on a bad row. Within TableModel::data this is caught and shown as a placeholder, but
// direct callers of the column must expect the exception.
void VirtualColumn::checkRow(int row) const {
    if (row < 0 || row >= int(rowData.size())) fail("row out of bounds");
}

Qt::ItemFlags VirtualColumn::getFlags(int row) const {
    checkRow(row);
    return rowFlags[std::size_t(row)];
}

// A role that was not set for the row gives an invalid variant, so the view falls back to its
// default for that role.
QVariant VirtualColumn::data(int role, int row) const {
    checkRow(row);
    const auto& map = rowData[std::size_t(row)];
    const auto it = map.find(role);
    return it == map.end() ? QVariant() : it->second;
}

bool VirtualColumn::isModified(int) const { return false; }

// Rows that are added start with the default data and flags, while existing rows keep theirs. This
// lets setCheckable run before a column is inserted: the defaults reach the rows once
// InsertVirtualColumn sets the count. A negative count is raised to 0, since it would wrap to a
// huge size otherwise.
void VirtualColumn::setRowCount(int rows) {
    rowData.resize(std::size_t(std::max(rows, 0)), defaultData);
    rowFlags.resize(std::size_t(std::max(rows, 0)), defaultFlags);
}

void VirtualColumn::onInserted() {}

// The qualified call compares with the stored value and not with what an override of data
// computes, and it also checks the row before the direct indexing below. An equal value returns
// false, which spares the caller a change signal.
bool VirtualColumn::setData(int role, int row, const QVariant& value) {
    if (VirtualColumn::data(role, row) == value) return false;
    rowData[std::size_t(row)][role] = value;
    return true;
}

void VirtualColumn::setFlags(Qt::ItemFlags flags, int row) {
    checkRow(row);
    rowFlags[std::size_t(row)] = flags;
}

// Row -1 addresses the defaults and the existing rows together; any other row changes just that
// one.
void VirtualColumn::setFlag(Qt::ItemFlags flags, bool on, int row) {
    if (row == -1) {
        defaultFlags = on ? defaultFlags | flags : defaultFlags & ~flags;
        // The recursion ends after one level, because the loop passes rows from 0 upwards.
        for (int r = 0; r < int(rowFlags.size()); ++r) setFlag(flags, on, r);
        return;
    }
    // Reads the stored flags past any override. The edit flag that
    // ConstrainedPropertyColumn::getFlags adds on reading would otherwise be written into the
    // store.
    const Qt::ItemFlags current = VirtualColumn::getFlags(row);
    setFlags(on ? current | flags : current & ~flags, row);
}

// The flag alone would not show a box, because views draw one when the check state role returns a
// valid value. Both the defaults and the present rows are therefore set, which also unticks rows
// that were ticked.
void VirtualColumn::setCheckable(bool on) {
    setFlag(Qt::ItemIsUserCheckable, on, -1);
    defaultData[Qt::CheckStateRole] = int(Qt::Unchecked);
    for (auto& map : rowData) map[Qt::CheckStateRole] = int(Qt::Unchecked);
}

// ---- table model ------------------------------------------------------------------------------

TableModel::TableModel(const ClientRecordListPtr& records, QObject* parent, bool highlightThemes)
    : QAbstractTableModel(parent) {
    // A null list is refused, but an empty one is allowed and gives a model without rows or record
    // columns.
    if (!records) fail("Can not construct TableModel with bad pointer!");
    m_columns = boost::make_shared<std::vector<ColumnPtr>>();
    m_records = boost::make_shared<std::vector<RecordPtr>>();
    if (!records->empty() && records->front()) {
        // The first record decides the columns for the whole table. An attribute that occurs in
        // later records alone gets no column.
        for (const auto& [name, value] : *records->front()) {
            TableAttributeKeyDescPtr key;
            if (value && value->getDesc()) {
                // A key descriptor is shared with the value it came from. A plain descriptor has
                // no primary key flag, so its contents are assigned to the base part of a new key
                // descriptor.
                key = boost::dynamic_pointer_cast<TableAttributeKeyDesc>(value->getDesc());
                if (!key) {
                    key = boost::make_shared<TableAttributeKeyDesc>();
                    static_cast<TableAttributeDesc&>(*key) = *value->getDesc();
                }
            } else {
                // Without a descriptor the attribute's name in the record is all that is known. It
                // must be kept as the column name, because Record looks its values up by it.
                key = boost::make_shared<TableAttributeKeyDesc>();
                key->isPrimaryKey = false;
                key->name = name;
            }
            m_columns->push_back(boost::make_shared<Column>(key));
            m_readOnlyColumns.push_back(false);
            // One primary key column is enough to make the model editable. For feature tables that
            // is the "id" column marked by buildTableRecords.
            if (key->isPrimaryKey) m_readOnly = false;
        }
    }
    // Must come after the loop over the columns, since the Record constructor reads the names and
    // their number from this model.
    for (const auto& record : *records) {
        auto row = boost::make_shared<Record>(record, this);
        row->setHighlightThemes(highlightThemes);
        m_records->push_back(row);
    }
}

// Returns a copy, so changing the result does not change the cell. A missing value is replaced by
// a NULL value with the column's descriptor, which means callers get a usable pointer or an
// exception.
TableAttributeValPtr TableModel::data(int realCol, int row) const {
    const auto record = getRecord(row);
    if (realCol < 0 || realCol >= record->size()) fail("realCol out of bounds");
    const auto value = record->getValue(realCol);
    if (!value) return boost::make_shared<TableAttributeVal>(m_columns->at(std::size_t(realCol))->getDescription(), boost::any());
    return boost::make_shared<TableAttributeVal>(*value);
}

// Walks the virtual columns from left to right and steps over those at or before the position
// reached so far, so it needs the map's ascending order. With virtual columns at 0, 1, 2 and 5,
// record column 0 lands at 3 and record column 2 at 6.
ModelColumn TableModel::GetModelColumnFromRecordColumn(RecordColumn recordColumn) const {
    int count = 0;
    for (const auto& [column, virtualColumn] : m_virtualColumns) {
        if (recordColumn + count >= column) ++count;
        else break;
    }
    return recordColumn + count;
}

// The inverse of GetModelColumnFromRecordColumn: it subtracts the number of virtual columns to the
// left. With virtual columns at 0, 1, 2 and 5, model column 6 has four of them before it and
// becomes record column 2.
RecordColumn TableModel::GetRecordColumnFromModelColumn(ModelColumn modelColumn) const {
    // A virtual column has no counterpart in the records. It gets its own exception type so that
    // callers can tell this case from a number out of range.
    if (isVirtualColumn(modelColumn))
        throw ex::ColumnNotExists("Model column " + std::to_string(modelColumn) +
                                      " is not a column of internal data model in RecordListPtr.",
                                  1);
    int count = 0;
    for (const auto& entry : m_virtualColumns)
        if (entry.first < modelColumn) ++count;
    const int rc = modelColumn - count;
    // Reached for a negative model column or one past the last column.
    if (rc < 0 || rc >= int(m_columns->size()))
        fail("Internal Error: modelColumn is not referring a valid internal column. The virtual columns are not set correct.");
    return rc;
}

// A null result means the column belongs to the records; callers use this as their test for the
// kind of column.
VirtualColumnPtr TableModel::GetVirtualColumn(ModelColumn column) const {
    const auto it = m_virtualColumns.find(column);
    return it == m_virtualColumns.end() ? VirtualColumnPtr() : it->second;
}

bool TableModel::isVirtualColumn(ModelColumn column) const { return m_virtualColumns.count(column) != 0; }

// Puts the column at the given model position, or at the right end for -1. Record columns to the
// right need no bookkeeping, because the conversion functions count the virtual columns on each
// call.
void TableModel::InsertVirtualColumn(const VirtualColumnPtr& newColumn, ModelColumn logicalPosition) {
    if (!newColumn) return;
    // Column numbers start at 0, so the count before the insertion is the first free position on
    // the right.
    if (logicalPosition == -1) logicalPosition = columnCount();
    emit layoutAboutToBeChanged();
    // The map holds one virtual column per position, so the present holder has to move before the
    // new entry is written.
    if (auto held = GetVirtualColumn(logicalPosition)) shiftVirtualColumnRight(held);
    newColumn->model = this;
    newColumn->m_column = logicalPosition;
    // Sizes the column before it becomes reachable through the map, so a view that asks for a cell
    // finds its row.
    newColumn->setRowCount(rowCount());
    m_virtualColumns[logicalPosition] = newColumn;
    // Comes last because an override may query the model: ConstrainedPropertyColumn looks up its
    // key column here, and that needs the model pointer and a map that already counts the new
    // column.
    newColumn->onInserted();
    emit layoutChanged();
}

void TableModel::InsertVirtualColumn(const QString& name, ModelColumn logicalPosition, bool hidden) {
    InsertVirtualColumn(boost::make_shared<VirtualColumn>(name, hidden), logicalPosition);
}

// Moves a gapless run of virtual columns one place to the right. With columns at 3, 4 and 6,
// shifting the one at 3 gives 4, 5 and 6, so the one behind the gap keeps its number.
bool TableModel::shiftVirtualColumnRight(const VirtualColumnPtr& column) {
    if (!column) return false;
    // The right neighbour moves first, which frees the slot this column is about to take.
    if (auto next = GetVirtualColumn(column->m_column + 1)) shiftVirtualColumnRight(next);
    const auto it = m_virtualColumns.find(column->m_column);
    // The map key and m_column must agree, since GetVirtualColumn searches by the key while
    // GetCOPColumn compares m_column.
    if (it == m_virtualColumns.end() || it->second != column)
        fail("Internal Error: this->virtualColumns key and vcol->m_column are not matching");
    m_virtualColumns.erase(it);
    // The old entry is gone by now, so key and member change together and the column is never
    // listed under two positions.
    ++column->m_column;
    m_virtualColumns[column->m_column] = column;
    return true;
}

// Takes a record column, so virtual columns are not counted. The setting takes effect through
// flags, which withholds the edit flag.
void TableModel::setReadOnlyForColumn(RecordColumn column, bool readOnly) {
    if (column < 0 || column >= int(m_readOnlyColumns.size())) fail("param column out of bounds");
    m_readOnlyColumns[std::size_t(column)] = readOnly;
}

bool TableModel::isReadOnlyColumn(RecordColumn column) const {
    if (column < 0 || column >= int(m_readOnlyColumns.size())) fail("param column out of bounds");
    return m_readOnlyColumns[std::size_t(column)];
}

// Changes the descriptor that the column holds, so the [PK] mark in the header follows. It does
// not touch m_readOnly.
void TableModel::ForceColumnPrimaryKeyInterpretation(RecordColumn recordColumn, bool isPrimaryKey) {
    if (recordColumn < 0 || recordColumn >= int(m_columns->size())) fail("recordColumn out of bounds");
    m_columns->at(std::size_t(recordColumn))->getDescription()->isPrimaryKey = isPrimaryKey;
}

// Returns a model column number. Record columns are searched first and without regard to letter
// case, so "ONAME" finds "oname"; virtual columns have to match exactly and lose to a record
// column of the same name. An unknown name throws ColumnNotFound, which carries the name.
ModelColumn TableModel::GetColumnNumber(const std::string& columnName) const {
    const std::string wanted = upper(columnName);
    for (std::size_t i = 0; i < m_columns->size(); ++i)
        if (upper(m_columns->at(i)->getDescription()->getName()) == wanted) return GetModelColumnFromRecordColumn(int(i));
    const QString name = ToQString(columnName);
    for (const auto& [column, virtualColumn] : m_virtualColumns)
        if (virtualColumn->name == name) return column;
    ex::ColumnNotFound error("Column not found.", 1);
    error.column = columnName;
    throw error;
}

// Stores the flag with the column, wherever it lives, and announces it by signal. A number outside
// the table throws in the conversion before the signal is sent.
void TableModel::setColumnHidden(ModelColumn column, bool sethidden) {
    if (auto virtualColumn = GetVirtualColumn(column)) virtualColumn->hidden = sethidden;
    else m_columns->at(std::size_t(GetRecordColumnFromModelColumn(column)))->setIsHidden(sethidden);
    emit ColumnHidden(column, sethidden);
}

QVariant TableModel::data(int row, RecordColumn realCol, int role, const QModelIndex& parent) const {
    // index expects a model column, so the record column is converted first; passing it
    // unconverted would hit a cell further left once virtual columns exist.
    return data(index(row, GetModelColumnFromRecordColumn(realCol), parent), role);
}

RecordPtr TableModel::getRecord(int row) const {
    if (row < 0 || row >= int(m_records->size())) fail("row out of bounds");
    return m_records->at(std::size_t(row));
}

bool TableModel::setData(int row, RecordColumn realCol, const QVariant& value, int role, const QModelIndex& parent) {
    return setData(index(row, GetModelColumnFromRecordColumn(realCol), parent), value, role);
}

// A valid parent asks for the children of a cell. The table is flat, so the answer has to be 0, or
// tree-aware views and proxies would descend into cells.
int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_records->size()); }

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns->size() + m_virtualColumns.size());
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    // Virtual columns answer with their own flags, so m_readOnly has no say here and the Select
    // box stays clickable in a read-only table.
    if (auto virtualColumn = GetVirtualColumn(index.column())) return virtualColumn->getFlags(index.row());
    const int rc = GetRecordColumnFromModelColumn(index.column());
    const DataType type = m_columns->at(std::size_t(rc))->getDescription()->getType();
    // A column of unknown type can be selected and copied from but not edited, as there is no type
    // to convert the input to.
    if (type == DataType::Unknown) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (type == DataType::Bool) flags |= Qt::ItemIsUserCheckable;
    // Both switches have to allow editing: the one for the whole model and the one for this
    // column.
    if (!m_readOnly && !m_readOnlyColumns[std::size_t(rc)]) flags |= Qt::ItemIsEditable;
    return flags;
}

// Virtual columns answer from their own data function, the others through Record::render. An index
// outside the table gives an invalid variant without an exception.
QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    try {
        if (auto virtualColumn = GetVirtualColumn(index.column())) return virtualColumn->data(role, index.row());
        return m_records->at(std::size_t(index.row()))->render(GetRecordColumnFromModelColumn(index.column()), role);
    } catch (const std::exception& e) {
        // Painting never fails: a cell that cannot be rendered says so.
        Console::SendDebug(std::string("TableModel::data(): ") + e.what());
        // The text is returned for the display role alone, because a string would make no sense to
        // a view that asked for a font, brush or check state.
        return role == Qt::DisplayRole ? QVariant(tr("<Can not render value>")) : QVariant();
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section < 0 || section >= columnCount()) return QVariant();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    if (auto virtualColumn = GetVirtualColumn(section)) return virtualColumn->name;
    const auto desc = m_columns->at(std::size_t(GetRecordColumnFromModelColumn(section)))->getDescription();
    // Builds two lines, the name above the type, so a key column reads "id" and below it "[PK] "
    // with the name of its type.
    return ToQString(desc->getName()) + QLatin1Char('\n') + (desc->isPrimaryKey ? QStringLiteral("[PK] ") : QString()) +
           PropertyType2Str(desc->getType());
}

// Returns whether something changed and sends the signals for it. Values are kept in the record or
// the virtual column until ApplyChanges runs.
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    // Check state changes pass, so rows can still be ticked in a read-only table. Other edits are
    // answered by a signal that a window can turn into a message.
    if (m_readOnly && role != Qt::CheckStateRole) {
        emit TryToEditButModelIsReadOnly();
        return false;
    }
    if (auto virtualColumn = GetVirtualColumn(index.column())) {
        const bool changed = virtualColumn->setData(role, index.row(), value);
        // The views are told, but UnconfirmedChanges is not sent: the change lies in the virtual
        // column and not in m_records, which is what the apply task receives.
        if (changed) emit dataChanged(index, index);
        return changed;
    }
    if (index.row() < 0 || index.row() >= rowCount() || index.column() >= columnCount()) return false;
    const int rc = GetRecordColumnFromModelColumn(index.column());
    bool changed = false;
    try {
        if (role == Qt::EditRole) {
            // Comparing with the displayed value keeps a cell unmodified when an editor is closed
            // without a change.
            if (data(index, Qt::DisplayRole) != value) changed = m_records->at(std::size_t(index.row()))->setData(rc, value);
        } else if (role == Qt::CheckStateRole) {
            // Anything other than fully checked, partly checked included, is stored as false.
            if (data(index, Qt::CheckStateRole) != value)
                changed = m_records->at(std::size_t(index.row()))->setData(rc, QVariant(value.toInt() == Qt::Checked));
        }
    } catch (const std::exception& e) {
        // A value the column's type cannot hold is refused, not thrown into the view.
        Console::SendError(std::string("The value can not be stored in this column. Message: ") + e.what());
        return false;
    }
    if (changed) {
        emit dataChanged(index, index);
        // Sent after dataChanged and only for record data, to signal that there is something to
        // apply or discard.
        emit UnconfirmedChanges();
    }
    return changed;
}

// The caller takes over the new task. ApplyChanges passes it on to the TaskManager, and
// FeatureClassModel supplies a task that also knows the features.
ApplyTableManipulationAsync* TableModel::ProduceNewApplyTask() {
    return new ApplyTableManipulationAsync(Catalog::getInstance()->getConnectionPool());
}

// Creates the task, connects it, gives it the records and starts it. Success and failure come back
// later through AsyncTaskSucceded and AsyncTaskFailed.
void TableModel::ApplyChanges() {
    emit AsyncTaskStarted();
    ApplyTableManipulationAsync* job = ProduceNewApplyTask();
    // With a blocking queued connection the emitting thread waits until the slot has run in the
    // model's thread. The signals must therefore come from another thread, since Qt deadlocks when
    // both are the same.
    connect(job, &AsyncConnection::Finished, this, &TableModel::AsyncTaskSucceded, Qt::BlockingQueuedConnection);
    connect(job, &AsyncConnection::Canceled, this, &TableModel::AsyncTaskFailed, Qt::BlockingQueuedConnection);
    // Being stopped and being cancelled both count as failure for the model.
    connect(job, &AsyncConnection::Stopped, this, &TableModel::AsyncTaskFailed, Qt::BlockingQueuedConnection);
    job->SetupSlots(Catalog::getInstance()->getAsyncTaskReceiver());
    // The list is shared with the task and not copied, so the task works on the same Record
    // objects the table shows. It has to be set before the start below, after which the task may
    // run at any time.
    job->m_records = m_records;
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Applying changes ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
}

void TableModel::DiscardChanges() {
    // Every record checks its own modified flags, so untouched rows cost little. Virtual columns
    // are left as they are.
    for (const auto& record : *m_records) record->DiscardChanges();
}

// ---- lock column ------------------------------------------------------------------------------

FeatureLockColumn::FeatureLockColumn() : VirtualColumn(QStringLiteral("Lock"), false) {}

// Keeps the lock lists as long as the base class's rows. setFeatureLock checks its row against the
// lists and then writes to the rows, so the two sizes must match.
void FeatureLockColumn::setRowCount(int rows) {
    m_featureLocks.resize(std::size_t(std::max(rows, 0)));
    VirtualColumn::setRowCount(rows);
}

// Keeps the lock list for getFeatureLock and derives text, tool tip and icon from it, so the cell
// and the stored locks change together.
void FeatureLockColumn::setFeatureLock(int row, const LockInfoListPtr& locks) {
    if (row < 0 || row >= int(m_featureLocks.size())) fail("row out of bounds");
    m_featureLocks[std::size_t(row)] = locks;
    if (!locks || locks->empty()) {
        setData(Qt::DisplayRole, row, tr("free"));
        setData(Qt::ToolTipRole, row, tr("This feature is free for editing."));
        // The invalid variant removes an icon left over from an earlier lock.
        setData(Qt::DecorationRole, row, QVariant());
    } else if (locks->front() && locks->front()->getLockState() == 1) {
        // The first lock record decides. State 1 stands for a lock on the whole feature, as
        // locksOf writes it; another state or a null first record falls through to partly locked.
        setData(Qt::DisplayRole, row, tr("locked"));
        setData(Qt::ToolTipRole, row, tr("This feature is locked complete."));
        setData(Qt::DecorationRole, row, QPixmap(QStringLiteral(":/images/resources/lock.png")));
    } else {
        setData(Qt::DisplayRole, row, tr("locked partly"));
        setData(Qt::ToolTipRole, row, tr("This feature is locked partly."));
        setData(Qt::DecorationRole, row, QPixmap(QStringLiteral(":/images/resources/lock_add.png")));
    }
}

// May return null, for a row whose locks were not set or were set to null, so callers have to test
// the result.
LockInfoListPtr FeatureLockColumn::getFeatureLock(int row) const {
    if (row < 0 || row >= int(m_featureLocks.size())) fail("out of bounds");
    return m_featureLocks[std::size_t(row)];
}

// ---- constrained-property columns ---------------------------------------------------------------

ConstrainedPropertyColumn::ConstrainedPropertyColumn(QString name_, ConstrainedObjectPropertyDescPtr property,
                                                     ConstrainedTableAttributeValListPtr values)
    : VirtualColumn(std::move(name_), false), constrainedValues(std::move(values)), propertyDesc(std::move(property)) {}

// Runs once the column is in the model's map. The key column is remembered by its record number,
// which stays valid when later virtual columns push the model positions to the right.
void ConstrainedPropertyColumn::onInserted() {
    if (!model || !propertyDesc) fail("invalid pointer");
    sourceRecordColumn = model->GetRecordColumnFromModelColumn(model->GetColumnNumber(propertyDesc->getName()));
}

// Searches the constraint table for the row whose first key equals the record's key cell. Null
// means the key is NULL, no table is set, or no row has that key; callers show all three as NULL.
// The search is linear and runs for each role that data is asked for.
ConstrainedTableAttributeValPtr ConstrainedPropertyColumn::GetConstrainedTableAttributeValue(int row) const {
    if (!model) fail("invalid pointer");
    // Reads the record's present value, so an edited key leads to the new constraint row without
    // any update of this column.
    const auto value = model->data(sourceRecordColumn, row);
    // The library delivers the key cell of a constrained property as a plain value.
    if (!value) fail("Unexpected TableAttributeVal type in constrained column");
    const boost::any key = value->getBoostAny();
    if (key.empty() || !constrainedValues) return {};
    for (const auto& entry : *constrainedValues)
        if (entry && !entry->keyValues.empty() && sameValue(entry->keyValues.front(), key)) return entry;
    return {};
}

// The column stores nothing of its own and reports the state of its key cell, so all field columns
// of one property are marked together.
bool ConstrainedPropertyColumn::isModified(int row) const {
    if (!model) return false;
    return model->getRecord(row)->isModified(sourceRecordColumn);
}

// The edit flag is added on reading and does not depend on the stored flags.
Qt::ItemFlags ConstrainedPropertyColumn::getFlags(int row) const { return VirtualColumn::getFlags(row) | Qt::ItemIsEditable; }

// Computes its answer from the constraint row on each call and ignores the data stored in the base
// class. NULL is settled first, so a modified cell that is NULL gets the NULL look.
QVariant ConstrainedPropertyColumn::data(int role, int row) const {
    const auto entry = GetConstrainedTableAttributeValue(row);
    const bool isNull = !entry || entry->values.empty() || entry->values.front().empty();
    if (isNull) return Record::RenderNULLValue(role);
    if (isModified(row)) {
        const QVariant modified = Record::RenderModifiedValue(role);
        // Only the font role gives a valid result here, so text and colours of a modified cell are
        // still taken from the code below.
        if (modified.isValid()) return modified;
    }
    TableAttributeDescPtr field;
    if (propertyDesc) {
        const auto columns = propertyDesc->GetSourceColumns();
        // The column's name doubles as the name of the field in the constraint table. If it is not
        // found, field stays null and the cell shows its text without colours.
        if (auto it = columns->find(ToStdString(name)); it != columns->end()) field = it->second;
    }
    const bool colour = field && field->getType() == DataType::Color;
    switch (role) {
    case Qt::DisplayRole:
        try {
            // Index 0 is this column's field, because the FeatureClassModel constructor cuts the
            // constraint rows down to one value per column.
            return ToQString(entry->ToString(0));
        } catch (const std::exception&) {
            return QStringLiteral("(NULL)");
        }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
        if (colour) {
            try {
                // A colour field paints the cell in the colour it stores, with contrasting text.
                // The cast throws if the value has another type, and the cell then stays
                // uncoloured.
                const QColor background = ColorRGBA2QColor(boost::any_cast<ColorRGBA>(entry->values.front()));
                return role == Qt::BackgroundRole ? background : ContrastTextColor(background);
            } catch (const boost::bad_any_cast&) {
                return QVariant();
            }
        }
        if (!field) return QVariant();
        // Any other field takes the current theme's colour for its value, as record cells do.
        try {
            // The theme lookup works on a value with its descriptor, so the bare content is
            // wrapped together with the field's descriptor for this call.
            const TableAttributeVal shown(field, entry->values.front());
            bool isDefault = true, matched = false;
            const auto themed = Catalog::getInstance()->getThemeValue(&shown, &isDefault, &matched);
            if (isDefault || !matched || !themed) return QVariant();
            return role == Qt::BackgroundRole ? Record::RenderBackgroundByTheme(themed) : Record::RenderTextColorByTheme(themed);
        } catch (const std::exception&) {
            return QVariant();  // no themes loaded
        }
    default: return QVariant();
    }
}

// Stores the key of the chosen row in the key cell, not the text of the field. Picking a row with
// key 7 writes 7, and every field column of the property then reads its value from that row.
void ConstrainedPropertyColumn::SetConstrainedValue(int row, const ConstrainedTableAttributeValPtr& entry) {
    if (!model) fail("invalid pointer");
    // Stays invalid for a null entry. Its text is empty, which Record::setData takes as NULL.
    QVariant value;
    if (entry && !entry->keyValues.empty()) {
        const auto keyDesc = model->getColumns()->at(std::size_t(sourceRecordColumn))->getDescription();
        value = QVariantFromTableAttributeVal(TableAttributeVal(keyDesc, entry->keyValues.front()));
    }
    // Goes through the model and not directly to the record, so the read-only check, the modified
    // flag and the change signals work as for a typed value.
    model->setData(model->index(row, model->GetModelColumnFromRecordColumn(sourceRecordColumn)), value, Qt::EditRole);
}

ConstrainedPropertyValueComboBoxD::ConstrainedPropertyValueComboBoxD(QWidget* parent) : QComboBox(parent) {
    // The static variable makes the registration happen once, at the first construction of such a
    // box.
    static const int registered =
        qRegisterMetaType<ConstrainedTableAttributeValPtr>("KYR::ClientUtils::ConstrainedTableAttributeValPtr");
    (void)registered;
    setEditable(true);
    // The box is editable so that typing can search the list. Without this policy, typed text
    // could become a new item that has no constraint row behind it.
    setInsertPolicy(QComboBox::NoInsert);
    if (completer()) completer()->setCompletionMode(QCompleter::PopupCompletion);
}

// Refills the box. Item 0 stands for NULL even without a list, and setCurrentValue depends on the
// real entries starting at 1.
void ConstrainedPropertyValueComboBoxD::setValues(const ConstrainedTableAttributeValListPtr& values) {
    clear();
    m_values = values;
    addItem(QIcon(), tr("<NULL>"), QVariant());
    if (!values) return;
    for (const auto& entry : *values) {
        // Null entries are skipped, so item numbers can differ from positions in the list. The
        // entry is therefore kept as item data and not looked up by number.
        if (!entry) continue;
        QString text;
        try {
            text = ToQString(entry->ToString(0));
        } catch (const std::exception&) {
            // The qualified call uses the base class's text, so an entry whose own text fails
            // still gets an item and can be chosen.
            text = ToQString(entry->TableAttributeVal::ToString());
        }
        addItem(text, QVariant::fromValue(entry));
    }
}

// Selects by key and not by pointer, so an equal entry from another list is found as well. A null
// entry, a NULL key or an unknown key selects the NULL item.
void ConstrainedPropertyValueComboBoxD::setCurrentValue(const ConstrainedTableAttributeValPtr& entry) {
    if (entry && !entry->keyValues.empty() && !entry->keyValues.front().empty()) {
        for (int i = 1; i < count(); ++i) {
            const auto candidate = itemData(i).value<ConstrainedTableAttributeValPtr>();
            if (candidate && !candidate->keyValues.empty() &&
                sameValue(candidate->keyValues.front(), entry->keyValues.front())) {
                setCurrentIndex(i);
                return;
            }
        }
    }
    setCurrentIndex(0);
}

// The NULL item carries an invalid variant and gives a null pointer, which SetConstrainedValue
// turns into a NULL key.
ConstrainedTableAttributeValPtr ConstrainedPropertyValueComboBoxD::currentEntry() const {
    const QVariant data = currentData();
    if (!data.isValid() || !data.canConvert<ConstrainedTableAttributeValPtr>()) return {};
    return data.value<ConstrainedTableAttributeValPtr>();
}

// ---- delegate ---------------------------------------------------------------------------------

namespace {
// A view may show the table through a sorting or filtering proxy, whose rows differ from those of
// the model. One proxy level is undone; other indexes are returned unchanged.
QModelIndex toSource(const QModelIndex& index, const QAbstractItemModel* model) {
    if (auto* proxy = qobject_cast<const QSortFilterProxyModel*>(model)) return proxy->mapToSource(index);
    return index;
}
}  // namespace

FeatureClassManipulatorDelegate::FeatureClassManipulatorDelegate(FeatureClassModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model) {}

// Constrained-property columns get a combo box with the constraint rows, the other columns Qt's
// standard editor. The widget the view passes in becomes the parent and thereby owns the box.
QWidget* FeatureClassManipulatorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                                       const QModelIndex& index) const {
    const QModelIndex source = toSource(index, index.model());
    if (source.isValid() && m_model)
        if (auto cop = m_model->GetCOPColumn(source)) {
            auto* box = new ConstrainedPropertyValueComboBoxD(parent);
            box->setValues(cop->constrainedValues);
            return box;
        }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void FeatureClassManipulatorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QModelIndex source = toSource(index, index.model());
    // The cast gives null for a standard editor, which then takes the default path below.
    auto* box = qobject_cast<ConstrainedPropertyValueComboBoxD*>(editor);
    if (source.isValid() && m_model && box)
        if (auto cop = m_model->GetCOPColumn(source)) {
            box->setCurrentValue(cop->GetConstrainedTableAttributeValue(source.row()));
            return;
        }
    QStyledItemDelegate::setEditorData(editor, index);
}

// The combo box choice is written to the source model through the column. Other editors go through
// the default code, which needs the index as the view gave it and lets the proxy do its own
// mapping.
void FeatureClassManipulatorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                   const QModelIndex& index) const {
    const QModelIndex source = toSource(index, model);
    auto* box = qobject_cast<ConstrainedPropertyValueComboBoxD*>(editor);
    if (source.isValid() && box && m_model)
        if (auto cop = m_model->GetCOPColumn(source)) {
            cop->SetConstrainedValue(source.row(), box->currentEntry());
            return;
        }
    QStyledItemDelegate::setModelData(editor, model, index);
}

// ---- loading ----------------------------------------------------------------------------------

TableModel::ClientRecordListPtr buildTableRecords(std::vector<FeatureTableRow>& rows) {
    // Gives each value a key descriptor and marks the attribute "id", in any letter case, as
    // primary key. The TableModel constructor needs that mark to make the table editable. The rows
    // are changed as well, and a missing value map becomes an empty one.
    auto records = boost::make_shared<std::vector<ClientUtils::RecordPtr>>();
    for (auto& row : rows) {
        if (!row.values) row.values = boost::make_shared<ClientUtils::Record>();
        for (auto& [name, value] : *row.values) {
            // A null value stays null; the table later builds its column from the attribute's
            // name.
            if (!value) continue;
            const auto desc = value->getDesc();
            auto key = boost::make_shared<TableAttributeKeyDesc>();
            // Copies the base part alone, so the flag set next lands in the new descriptor and not
            // in one that other values share.
            if (desc) static_cast<TableAttributeDesc&>(*key) = *desc;
            key->isPrimaryKey = desc && !desc->getName().empty() && sameNameIgnoringCase(desc->getName(), "id");
            // Replaces the value object and keeps its content, so the listing from which the row
            // was made is not altered.
            value = boost::make_shared<TableAttributeVal>(key, value->getBoostAny());
        }
        // Adds one record per row in the same order. FeatureClassModel depends on this, as it uses
        // one row number for both lists.
        records->push_back(boost::make_shared<ClientUtils::Record>(*row.values));
    }
    return records;
}

namespace {
// The locks that a feature description reports, as lock records of the lock column.
LockInfoListPtr locksOf(const FeatureDesc& feature) {
    // The list starts empty, and an empty list reads as "free" in the lock column.
    auto locks = makeList<LockInfo>();
    if (feature.lockState == LOCK_LOCKED || feature.lockState == LOCK_PARTLY) {
        auto lock = boost::make_shared<LockInfo>();
        // 1 stands for a full lock and 2 for a partial one, matching the test in
        // FeatureLockColumn::setFeatureLock.
        lock->lockState = feature.lockState == LOCK_LOCKED ? 1 : 2;
        lock->geometryIds.push_back(feature.geometryId);
        locks->push_back(lock);
    }
    return locks;
}

// Copies the value map but shares the feature description, so later changes to its hull state are
// seen by other holders of the same object.
FeatureTableRow rowOf(const FeatureDataPtr& data) {
    FeatureTableRow row;
    row.feature = data->feature;
    row.values = boost::make_shared<ClientUtils::Record>(data->values);
    row.locks = data->locks;
    // A listing without lock records: the feature's lock state stands for them.
    if (!row.locks && row.feature) row.locks = locksOf(*row.feature);
    row.hasHull = data->hasHull;
    return row;
}
}  // namespace

// Fetches the features of a class and prepares their rows. It returns plain data and creates no
// model, so the caller can build a FeatureClassModel from the result.
FeatureClassModelData loadFeatureTable(const NetworkPtr& connection, const FeatureClassDesc& featureClass,
                                       const FeatureClassDetailedDescPtr& detailedDesc) {
    Utils::checkPointer(connection);
    const auto listed = connection->ListFeatureData(featureClass);
    Utils::checkPointer(detailedDesc);
    FeatureClassModelData data;
    for (const auto& entry : *listed)
        if (entry) data.featureData.push_back(rowOf(entry));
    data.records = buildTableRecords(data.featureData);
    data.detailedDesc = detailedDesc;
    return data;
}

// Sorts the children of a feature into one table per sub-feature kind. Each described kind gets a
// table even when the parent has no such child.
ChildFeatureTables loadChildFeatureTables(const NetworkPtr& connection, const FeatureDescPtr& parent,
                                          const FeatureClassDetailedDescPtr& detailedDesc) {
    Utils::checkPointer(parent);
    Utils::checkPointer(connection);
    const auto children = connection->ListFeatureDataOfChildFeatures(*parent);
    Utils::checkPointer(detailedDesc);
    ChildFeatureTables tables;
    for (const auto& [kind, properties] : detailedDesc->getSubFeatureAttributesByKindMap()) {
        (void)properties;
        if (tables.count(kind)) continue;
        FeatureClassModelData data;
        data.detailedDesc = detailedDesc;
        data.parentFeature = parent;
        data.subFeatureKind = kind;
        tables.emplace(kind, std::move(data));
    }
    const bool shapefileCollection = detailedDesc->getTags().count(FeatureClassTag::ShapefileCollection) != 0;
    for (const auto& child : *children) {
        if (!child) continue;
        const auto it = child->values.find("m_subfeature_kind");
        std::string kind;
        if (it != child->values.end()) {
            // A child whose kind is present but NULL is dropped, even in a shapefile collection.
            // The fallback below is for children without the attribute at all.
            if (!it->second || it->second->isNullValue()) continue;
            kind = it->second->getAs<std::string>();
        } else if (shapefileCollection) {
            kind = "shp-subfeature";
        } else {
            continue;
        }
        // Creates an empty table for a kind not seen before; the missing class description is what
        // reveals it on the next line.
        auto& table = tables[kind];
        if (!table.detailedDesc) {
            // A kind the class does not describe (the shapefile parts): a table of its own.
            table.detailedDesc = detailedDesc;
            table.parentFeature = parent;
            table.subFeatureKind = kind;
        }
        table.featureData.push_back(rowOf(child));
    }
    // Has to wait until all children are distributed, since buildTableRecords makes the record
    // list from the rows present at that moment.
    for (auto& [kind, data] : tables) data.records = buildTableRecords(data.featureData);
    return tables;
}

// ---- feature class table ----------------------------------------------------------------------

FeatureClassModel::FeatureClassModel(const FeatureClassModelData& data, QObject* parent)
    : TableModel(data.records, parent, true), m_detailedDesc(data.detailedDesc), m_parentFeature(data.parentFeature),
      m_subFeatureKind(data.subFeatureKind) {
    // The base class has already built columns and records here, with theme colours switched on.
    if (!m_detailedDesc) fail("bad featureClass pointer");
    // Created before the early return below, because GetCOPColumn walks this list even for an
    // empty table.
    m_copColumns = boost::make_shared<std::vector<ConstrainedPropertyColumnPtr>>();
    // Without features no virtual column is added. GetSelectColumnNo and GetLocks then throw, as
    // their columns do not exist.
    if (data.featureData.empty()) return;
    const int rows = rowCount();
    m_selected.assign(std::size_t(rows), false);
    m_featureDescs.assign(std::size_t(rows), FeatureDescPtr());
    const auto geometryType = m_detailedDesc->getGeomtype();
    const auto tags = m_detailedDesc->getTags();

    m_selectColumn = boost::make_shared<VirtualColumn>(QStringLiteral("Select"), false);
    // Works before the insertion because it also sets the defaults, which the rows take over when
    // the column receives its row count.
    m_selectColumn->setCheckable(true);
    InsertVirtualColumn(m_selectColumn, 0);
    m_lockColumn = boost::make_shared<FeatureLockColumn>();
    InsertVirtualColumn(m_lockColumn, 1);
    auto hullColumn = boost::make_shared<VirtualColumn>(tr("Geometry Hull"), false);
    InsertVirtualColumn(hullColumn, 2);
    VirtualColumnPtr textureColumn, imageColumn;
    if (tags.count(FeatureClassTag::TexturedGeometry)) {
        textureColumn = boost::make_shared<VirtualColumn>(tr("Texture"), false);
        InsertVirtualColumn(textureColumn, 3);
    }
    if (geometryType == Geometry::GeometryTypes::Profile && !m_subFeatureKind.empty()) {
        // The image column appears in sub-feature tables of profile classes, and there only for a
        // kind that allows image data.
        for (const auto& kind : m_detailedDesc->getSubfeatureKinds())
            if (kind && kind->getName() == m_subFeatureKind && kind->allowsImageData()) {
                imageColumn = boost::make_shared<VirtualColumn>(tr("Image"), false);
                // Uses the same position as the texture column. If both exist, the image column
                // takes 3 and the texture column moves to 4.
                InsertVirtualColumn(imageColumn, 3);
                break;
            }
    }
    const bool projected = geometryType == Geometry::GeometryTypes::PointSet ||
                           geometryType == Geometry::GeometryTypes::MultiLine ||
                           geometryType == Geometry::GeometryTypes::Profile || geometryType == Geometry::GeometryTypes::Segy2D;
    // Guards the case that records and feature data differ in length; rows beyond the shorter one
    // keep their defaults.
    const int filled = std::min(rows, int(data.featureData.size()));
    for (int i = 0; i < filled; ++i) {
        const auto& entry = data.featureData[std::size_t(i)];
        m_featureDescs[std::size_t(i)] = entry.feature;
        m_lockColumn->setFeatureLock(i, entry.locks);
        // For these geometry types the listed hull flag is not consulted, and the feature's hull
        // state is left as it was.
        if (projected) {
            hullColumn->setData(Qt::DisplayRole, i, tr("projected"));
            hullColumn->setData(Qt::ToolTipRole, i, tr("This feature type always uses the projected 2d-geometry as hull."));
        } else if (entry.hasHull) {
            // Writes 1 for a hull and, in the other branch, 2 for none into the shared
            // description. GetHullStatus returns these numbers.
            if (entry.feature) entry.feature->setHullState(1);
            hullColumn->setData(Qt::DisplayRole, i, tr("yes"));
            hullColumn->setData(Qt::ToolTipRole, i, tr("This feature has a hull."));
        } else {
            if (entry.feature) entry.feature->setHullState(2);
            hullColumn->setData(Qt::DisplayRole, i, tr("no"));
            hullColumn->setData(Qt::ToolTipRole, i, tr("This feature has no hull."));
        }
        // The same state answers for textures and for images; which of the two a row reports
        // depends on the columns created above.
        const bool textured = entry.feature && entry.feature->getTextureState() == 1;
        if (textureColumn) {
            textureColumn->setData(Qt::DisplayRole, i, textured ? tr("yes") : tr("no"));
            textureColumn->setData(Qt::ToolTipRole, i, textured ? tr("This feature has a texture.") : tr("This feature has no texture."));
        }
        if (imageColumn) {
            imageColumn->setData(Qt::DisplayRole, i, textured ? tr("yes") : tr("no"));
            imageColumn->setData(Qt::ToolTipRole, i, textured ? tr("This feature has an image.") : tr("This feature has no image."));
        }
    }

    // One column per field of every constrained property's table, right of its key column. The
    // constraint tables are read here, in the GUI thread, on the main connection.
    for (const auto& [name, property] : GetObjectProperties()) {
        auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property);
        if (!cop) continue;
        // The constraint table is fetched once per property and reused for all its fields.
        const auto rowsOfTable = Catalog::getInstance()->getCPValueLoader().getConstrainedPropertyValues(*cop);
        // Looked up anew for each property, because the columns inserted for earlier properties
        // may have moved this key column.
        int position = GetColumnNumber(cop->getName()) + 1;
        const auto sources = cop->GetSourceColumns();
        for (const auto& [field, desc] : *sources) {
            const auto& order = cop->GetSourceColumnNames();
            // Finds the field's place in the table's column order, since the map of source columns
            // need not follow that order. A field that is not listed gives the length of the list
            // as k.
            const auto at = std::find_if(order.begin(), order.end(), [&](const std::string& n) { return sameNameIgnoringCase(n, field); });
            const std::size_t k = std::size_t(at - order.begin());
            auto reduced = makeList<ConstrainedTableAttributeVal>();
            for (const auto& row : *rowsOfTable) {
                if (!row) continue;
                // Works on a copy, so the rows handed out by the loader keep all their values.
                auto copy = boost::make_shared<ConstrainedTableAttributeVal>(*row);
                // Leaves the one value of this field and the keys untouched, so the column can
                // match by key and read index 0. With k = 2 and a row of two values the field
                // becomes NULL.
                copy->values = {k < row->values.size() ? row->values[k] : boost::any()};
                copy->sourceValues = {k < row->sourceValues.size() ? row->sourceValues[k] : TableAttributeValPtr()};
                reduced->push_back(copy);
            }
            auto column = boost::make_shared<ConstrainedPropertyColumn>(ToQString(desc ? desc->getName() : field), cop, reduced);
            InsertVirtualColumn(column, position);
            // Places the next field to the right of this one: with the key at 5, two fields end up
            // at 6 and 7.
            ++position;
            m_copColumns->push_back(column);
        }
    }
}

ObjectPropertyMap FeatureClassModel::GetObjectProperties() const {
    if (m_parentFeature) {
        // Kinds the class does not describe (the parts of a shapefile collection) have the
        // class's own attributes.
        const auto byKind = m_detailedDesc->getSubFeatureAttributesByKindMap();
        if (const auto it = byKind.find(m_subFeatureKind); it != byKind.end()) return it->second;
    }
    return m_detailedDesc->getObjectProperties();
}

// A constrained-property column answers with the property of its key column, other virtual columns
// with null. The record columns are looked up by name, and null is returned for one that is no
// property of the class.
ObjectPropertyDescPtr FeatureClassModel::GetPropertyDesc(ModelColumn column) const {
    if (auto virtualColumn = GetVirtualColumn(column)) {
        if (auto cop = boost::dynamic_pointer_cast<ConstrainedPropertyColumn>(virtualColumn)) return cop->propertyDesc;
        return {};
    }
    if (column < 0 || column >= columnCount()) return {};
    const auto name = m_columns->at(std::size_t(GetRecordColumnFromModelColumn(column)))->getDescription()->getName();
    const auto properties = GetObjectProperties();
    const auto it = properties.find(name);
    return it == properties.end() ? ObjectPropertyDescPtr() : it->second;
}

ConstrainedPropertyColumnPtr FeatureClassModel::GetCOPColumn(const QModelIndex& index) const {
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount()) return {};
    for (const auto& column : *m_copColumns)
        if (column->m_column == index.column()) return column;
    return {};
}

// Checks the row alone, because the functions that call it use the index to name a feature and
// pick their columns by name.
void FeatureClassModel::checkIndex(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) fail("Invalid index.");
}

// Reads the four style columns of the row. The alpha of the result holds the stored transparency
// and not opacity, so 0 means fully opaque; SetColor turns it round before comparing. A missing
// column or unusable value gives the grey fallback.
QColor FeatureClassModel::GetColor(const QModelIndex& index) const {
    checkIndex(index);
    try {
        float v[4];
        const char* names[] = {"color_red", "color_green", "color_blue", "style_transparency"};
        for (int i = 0; i < 4; ++i) {
            const auto value = data(GetRecordColumnFromModelColumn(GetColumnNumber(names[i])), index.row());
            const boost::any& any = value->getBoostAny();
            if (const float* f = boost::any_cast<float>(&any)) v[i] = *f;
            else if (const double* d = boost::any_cast<double>(&any)) v[i] = float(*d);
            else fail("internal error");
            // Written as a negated range test so that a NaN, for which both comparisons are false,
            // is refused too.
            if (!(v[i] >= 0.0f && v[i] <= 1.0f)) fail("internal error");
        }
        QColor color;
        // Scales 0 to 1 onto 0 to 255 with rounding, so 0.5 gives 127.5 and becomes 128.
        color.setRgb(int(std::round(v[0] * 255)), int(std::round(v[1] * 255)), int(std::round(v[2] * 255)),
                     int(std::round(v[3] * 255)));
        return color;
    } catch (const std::exception&) {
        return QColor(204, 204, 204, 0);
    }
}

// Expects a colour with normal alpha, where 255 is opaque, and stores the opposite as
// transparency.
void FeatureClassModel::SetColor(const QColor& color, const QModelIndex& index) {
    checkIndex(index);
    QColor current = GetColor(index);
    // Turns transparency into opacity: a stored 0.25 is read as 64 and becomes alpha 191, which
    // can then be compared with the given colour.
    current.setAlpha(255 - current.alpha());
    if (current == color) return;
    const char* names[] = {"color_red", "color_green", "color_blue", "style_transparency"};
    // In the order of the names above. An opaque colour has alphaF 1.0 and is stored as
    // transparency 0.0.
    const double values[] = {color.redF(), color.greenF(), color.blueF(), 1.0 - color.alphaF()};
    for (int i = 0; i < 4; ++i) {
        const int mc = GetColumnNumber(names[i]);
        // Writes to the record directly, so the change signals that TableModel::setData would send
        // have to be sent here.
        if (getRecord(index.row())->setData(GetRecordColumnFromModelColumn(mc), QVariant(values[i])))
            emit dataChanged(this->index(index.row(), mc), this->index(index.row(), mc));
    }
    // Sent once after the four channels, so listeners get one notice per colour change.
    emit UnconfirmedChanges();
}

QString FeatureClassModel::GetName(const QModelIndex& index) const {
    checkIndex(index);
    const auto value = data(GetRecordColumnFromModelColumn(GetColumnNumber("oname")), index.row());
    // A NULL name is returned as a null string, which Qt treats as equal to an empty one. SetName
    // therefore does nothing when an unnamed feature is given an empty name.
    if (value->isNullValue()) return QString();
    return ToQString(value->getAs<std::string>());
}

// Skips an unchanged name. An empty text replaces an existing name by NULL, following the rule in
// Record::setData.
void FeatureClassModel::SetName(const QString& name, const QModelIndex& index) {
    checkIndex(index);
    if (GetName(index) == name) return;
    const int mc = GetColumnNumber("oname");
    if (!getRecord(index.row())->setData(GetRecordColumnFromModelColumn(mc), name)) return;
    // The record was written directly, so both signals are sent from here, and only after the
    // value was stored.
    emit dataChanged(this->index(index.row(), mc), this->index(index.row(), mc));
    emit UnconfirmedChanges();
}

// Null for a row whose listing entry had no feature description.
FeatureDescPtr FeatureClassModel::GetDesc(const QModelIndex& index) const {
    checkIndex(index);
    return index.row() < int(m_featureDescs.size()) ? m_featureDescs[std::size_t(index.row())] : FeatureDescPtr();
}

LockInfoListPtr FeatureClassModel::GetLocks(const QModelIndex& index) const {
    checkIndex(index);
    // The lock column is missing when the model was built without features.
    if (!m_lockColumn) fail("out of bounds");
    return m_lockColumn->getFeatureLock(index.row());
}

FeatureClassDescPtr FeatureClassModel::GetFeatureClassDesc() const { return m_detailedDesc->getSimpleDesc(); }

// Returns -1 for an unknown id. The result is a row of this model, so a view with a proxy has to
// map it first.
int FeatureClassModel::GetRowFromFeatureId(long featureId) const {
    for (std::size_t i = 0; i < m_featureDescs.size(); ++i)
        if (m_featureDescs[i] && m_featureDescs[i]->getId() == featureId) return int(i);
    return -1;
}

// Returns 1 with a hull, 2 without one, or whatever state the description carried for projected
// types. An unknown geometry id gives 0.
int FeatureClassModel::GetHullStatus(long geometryId) const {
    for (const auto& feature : m_featureDescs)
        if (feature && feature->getGeometryId() == geometryId) return feature->getHullState();
    return 0;
}

// 0 means no texture as well as an unknown geometry id.
int FeatureClassModel::GetTextureStatus(long geometryId) const {
    for (const auto& feature : m_featureDescs)
        if (feature && feature->getGeometryId() == geometryId) return feature->getTextureState() == 1 ? 1 : 0;
    return 0;
}

// Reads the column's present position, so callers should not keep the number across insertions.
ModelColumn FeatureClassModel::GetSelectColumnNo() const {
    if (!m_selectColumn) fail("selectColumn is bad pointer");
    return m_selectColumn->m_column;
}

// The two attributes are refused in any letter case, even when the table as a whole can be edited.
bool FeatureClassModel::PropertyIsReadOnly(const std::string& name) {
    const std::string up = upper(name);
    return up == "ID" || up == "M_SHAPE";
}

// Goes through setData so that the tick mark and m_selected change together. All rows with an
// equal feature are ticked, and present ticks stay.
void FeatureClassModel::addToSelection(const FeatureDesc& feature) {
    for (std::size_t i = 0; i < m_featureDescs.size(); ++i)
        if (m_featureDescs[i] && *m_featureDescs[i] == feature)
            setData(index(int(i), GetSelectColumnNo()), int(Qt::Checked), Qt::CheckStateRole);
}

// Asks the index for its data, so an index of a proxy works as well. It must point at the Select
// column to give the tick of the row.
bool FeatureClassModel::isSelected(const QModelIndex& index) const {
    return index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Writes to this model, so the index must be one of its own and lie in the Select column.
void FeatureClassModel::setSelect(const QModelIndex& index, bool selected) {
    setData(index, int(selected ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
}

// The list owns copies of the descriptions and stays valid after the model is gone. Ticked rows
// without a description are left out.
boost::shared_ptr<boost::ptr_vector<FeatureDesc>> FeatureClassModel::getSelection() const {
    auto list = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    for (std::size_t i = 0; i < m_selected.size(); ++i)
        if (m_selected[i] && m_featureDescs[i]) list->push_back(new FeatureDesc(*m_featureDescs[i]));
    return list;
}

// Settles the protected attributes first and leaves the rest to the base class, which also covers
// the virtual columns.
Qt::ItemFlags FeatureClassModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount()) return Qt::NoItemFlags;
    if (!isVirtualColumn(index.column())) {
        const auto desc = m_columns->at(std::size_t(GetRecordColumnFromModelColumn(index.column())))->getDescription();
        if (PropertyIsReadOnly(desc->getName())) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    return TableModel::flags(index);
}

bool FeatureClassModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (index.isValid() && index.row() >= 0 && index.row() < rowCount() && m_selectColumn &&
        index.column() == m_selectColumn->m_column && role == Qt::CheckStateRole)
        m_selected[std::size_t(index.row())] = value.toBool();
    return TableModel::setData(index, value, role);
}

// Adds aliases to the headers of the base class. Columns without a property, such as Select or
// Lock, keep the plain header.
QVariant FeatureClassModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section < 0 || section >= columnCount()) return QVariant();
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (const auto property = GetPropertyDesc(section)) {
            // The aliases are keyed by number: the id of a source column for constrained fields,
            // and kOwnAliasKey for the property itself.
            const auto aliases = m_detailedDesc->getPropertyAlias(*property);
            auto cop = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property);
            auto column = boost::dynamic_pointer_cast<ConstrainedPropertyColumn>(GetVirtualColumn(section));
            if (cop && column) {
                QString header;
                const auto sources = cop->GetSourceColumns();
                // The column's name leads to its source column, and the id of that leads to the
                // alias. If either is missing, the header is the name with the [COP] mark.
                if (auto it = sources->find(ToStdString(column->name)); it != sources->end() && it->second)
                    if (auto alias = aliases.find(int(it->second->getId())); alias != aliases.end() && alias->second)
                        header = QStringLiteral("Alias: %1\n").arg(ToQString(alias->second->getAlias()));
                return header + QStringLiteral("%1\n[COP]").arg(column->name);
            }
            // Skipped for the key column of a constrained property, which falls through to the
            // plain header.
            if (!cop)
                if (auto alias = aliases.find(kOwnAliasKey); alias != aliases.end() && alias->second)
                    return QStringLiteral("Alias: %1\n").arg(ToQString(alias->second->getAlias())) +
                           TableModel::headerData(section, orientation, role).toString();
        }
    }
    return TableModel::headerData(section, orientation, role);
}

// Builds the task that ApplyChanges starts and wires its signals to the models that show the same
// features. The caller owns the returned task.
ApplyTableManipulationAsync* FeatureClassModel::ProduceNewApplyTask() {
    auto* job = new ApplyFeatureTableManipulator(Catalog::getInstance()->getConnectionPool());
    job->m_featureClass = m_detailedDesc->getSimpleDesc();
    // Adds one id per row, with a placeholder for a row without description, so that position i
    // still belongs to record i.
    for (const auto& feature : m_featureDescs) job->m_geometryIds.push_back(feature ? feature->getGeometryId() : kInvalidId);
    try {
        auto* features = Catalog::getInstance()->getFeatureModel();
        // The queued connection lets the reload run in the receiver's thread from its event loop,
        // so the task does not wait for it.
        QObject::connect(job, &ApplyFeatureTableManipulator::FeatureChanged, features, &FeatureDescModel::ReloadFeature,
                         Qt::QueuedConnection);
        QObject::connect(job, &ApplyFeatureTableManipulator::FeatureRenamed,
                         Catalog::getInstance()->getFeatureSelectionModel(), &FeatureSelectionModel::OnFeatureRenamed);
        // The model tree re-sorts nodes ordered by the feature's attributes and renames its copies.
        if (auto* diva = Catalog::getInstance()->getDiVaModel()) {
            QObject::connect(job, &ApplyFeatureTableManipulator::FeatureChanged, diva, &DiVaModel::FeatureAttributeUpdated,
                             Qt::QueuedConnection);
            QObject::connect(job, &ApplyFeatureTableManipulator::FeatureRenamed, diva,
                             [diva](long geometryId, std::string newName) { diva->RenameFetchedFeatures(geometryId, newName); });
        }
    } catch (const ex::KYRRuntimeException& e) {
        // Without a data tree there is nothing to refresh.
        Console::SendDebug(std::string("FeatureClassModel: no feature model to refresh. Message: ") + e.what());
    }
    return job;
}

}  // namespace KYR::ClientGUI
