#include "kyr_gui/tables/table_model.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task.h"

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

#include "table_values.h"

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;
using namespace table_values;

// ---- table model ------------------------------------------------------------------------------

TableModel::TableModel(const ClientRecordListPtr& records, QObject* parent, bool highlightThemes)
    : QAbstractTableModel(parent) {
    if (!records) fail("Can not construct TableModel with bad pointer!");
    m_columns = boost::make_shared<std::vector<ColumnPtr>>();
    m_records = boost::make_shared<std::vector<RecordPtr>>();
    if (!records->empty() && records->front()) {
        for (const auto& [name, value] : *records->front()) {
            TableAttributeKeyDescPtr key;
            if (value && value->getDesc()) {
                key = boost::dynamic_pointer_cast<TableAttributeKeyDesc>(value->getDesc());
                if (!key) {
                    key = boost::make_shared<TableAttributeKeyDesc>();
                    static_cast<TableAttributeDesc&>(*key) = *value->getDesc();
                }
            } else {
                key = boost::make_shared<TableAttributeKeyDesc>();
                key->isPrimaryKey = false;
                key->name = name;
            }
            m_columns->push_back(boost::make_shared<Column>(key));
            m_readOnlyColumns.push_back(false);
            if (key->isPrimaryKey) m_readOnly = false;
        }
    }
    for (const auto& record : *records) {
        auto row = boost::make_shared<Record>(record, this);
        row->setHighlightThemes(highlightThemes);
        m_records->push_back(row);
    }
}

TableAttributeValPtr TableModel::data(int realCol, int row) const {
    const auto record = getRecord(row);
    if (realCol < 0 || realCol >= record->size()) fail("realCol out of bounds");
    const auto value = record->getValue(realCol);
    if (!value) return boost::make_shared<TableAttributeVal>(m_columns->at(std::size_t(realCol))->getDescription(), boost::any());
    return boost::make_shared<TableAttributeVal>(*value);
}

ModelColumn TableModel::GetModelColumnFromRecordColumn(RecordColumn recordColumn) const {
    int count = 0;
    for (const auto& [column, virtualColumn] : m_virtualColumns) {
        if (recordColumn + count >= column) ++count;
        else break;
    }
    return recordColumn + count;
}

RecordColumn TableModel::GetRecordColumnFromModelColumn(ModelColumn modelColumn) const {
    if (isVirtualColumn(modelColumn))
        throw ex::ColumnNotExists("Model column " + std::to_string(modelColumn) +
                                      " is not a column of internal data model in RecordListPtr.",
                                  1);
    int count = 0;
    for (const auto& entry : m_virtualColumns)
        if (entry.first < modelColumn) ++count;
    const int rc = modelColumn - count;
    if (rc < 0 || rc >= int(m_columns->size()))
        fail("Internal Error: modelColumn is not referring a valid internal column. The virtual columns are not set correct.");
    return rc;
}

VirtualColumnPtr TableModel::GetVirtualColumn(ModelColumn column) const {
    const auto it = m_virtualColumns.find(column);
    return it == m_virtualColumns.end() ? VirtualColumnPtr() : it->second;
}

bool TableModel::isVirtualColumn(ModelColumn column) const { return m_virtualColumns.count(column) != 0; }

void TableModel::InsertVirtualColumn(const VirtualColumnPtr& newColumn, ModelColumn logicalPosition) {
    if (!newColumn) return;
    if (logicalPosition == -1) logicalPosition = columnCount();
    emit layoutAboutToBeChanged();
    if (auto held = GetVirtualColumn(logicalPosition)) shiftVirtualColumnRight(held);
    newColumn->model = this;
    newColumn->m_column = logicalPosition;
    newColumn->setRowCount(rowCount());
    m_virtualColumns[logicalPosition] = newColumn;
    newColumn->onInserted();
    emit layoutChanged();
}

void TableModel::InsertVirtualColumn(const QString& name, ModelColumn logicalPosition, bool hidden) {
    InsertVirtualColumn(boost::make_shared<VirtualColumn>(name, hidden), logicalPosition);
}

bool TableModel::shiftVirtualColumnRight(const VirtualColumnPtr& column) {
    if (!column) return false;
    if (auto next = GetVirtualColumn(column->m_column + 1)) shiftVirtualColumnRight(next);
    const auto it = m_virtualColumns.find(column->m_column);
    if (it == m_virtualColumns.end() || it->second != column)
        fail("Internal Error: this->virtualColumns key and vcol->m_column are not matching");
    m_virtualColumns.erase(it);
    ++column->m_column;
    m_virtualColumns[column->m_column] = column;
    return true;
}

void TableModel::setReadOnlyForColumn(RecordColumn column, bool readOnly) {
    if (column < 0 || column >= int(m_readOnlyColumns.size())) fail("param column out of bounds");
    m_readOnlyColumns[std::size_t(column)] = readOnly;
}

bool TableModel::isReadOnlyColumn(RecordColumn column) const {
    if (column < 0 || column >= int(m_readOnlyColumns.size())) fail("param column out of bounds");
    return m_readOnlyColumns[std::size_t(column)];
}

void TableModel::ForceColumnPrimaryKeyInterpretation(RecordColumn recordColumn, bool isPrimaryKey) {
    if (recordColumn < 0 || recordColumn >= int(m_columns->size())) fail("recordColumn out of bounds");
    m_columns->at(std::size_t(recordColumn))->getDescription()->isPrimaryKey = isPrimaryKey;
}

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

void TableModel::setColumnHidden(ModelColumn column, bool sethidden) {
    if (auto virtualColumn = GetVirtualColumn(column)) virtualColumn->hidden = sethidden;
    else m_columns->at(std::size_t(GetRecordColumnFromModelColumn(column)))->setIsHidden(sethidden);
    emit ColumnHidden(column, sethidden);
}

QVariant TableModel::data(int row, RecordColumn realCol, int role, const QModelIndex& parent) const {
    return data(index(row, GetModelColumnFromRecordColumn(realCol), parent), role);
}

RecordPtr TableModel::getRecord(int row) const {
    if (row < 0 || row >= int(m_records->size())) fail("row out of bounds");
    return m_records->at(std::size_t(row));
}

bool TableModel::setData(int row, RecordColumn realCol, const QVariant& value, int role, const QModelIndex& parent) {
    return setData(index(row, GetModelColumnFromRecordColumn(realCol), parent), value, role);
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_records->size()); }

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns->size() + m_virtualColumns.size());
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.column() < 0 || index.column() >= columnCount() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    if (auto virtualColumn = GetVirtualColumn(index.column())) return virtualColumn->getFlags(index.row());
    const int rc = GetRecordColumnFromModelColumn(index.column());
    const DataType type = m_columns->at(std::size_t(rc))->getDescription()->getType();
    if (type == DataType::Unknown) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (type == DataType::Bool) flags |= Qt::ItemIsUserCheckable;
    if (!m_readOnly && !m_readOnlyColumns[std::size_t(rc)]) flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    try {
        if (auto virtualColumn = GetVirtualColumn(index.column())) return virtualColumn->data(role, index.row());
        return m_records->at(std::size_t(index.row()))->render(GetRecordColumnFromModelColumn(index.column()), role);
    } catch (const std::exception& e) {
        // Painting never fails: a cell that cannot be rendered says so.
        Console::SendDebug(std::string("TableModel::data(): ") + e.what());
        return role == Qt::DisplayRole ? QVariant(tr("<Can not render value>")) : QVariant();
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section < 0 || section >= columnCount()) return QVariant();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    if (auto virtualColumn = GetVirtualColumn(section)) return virtualColumn->name;
    const auto desc = m_columns->at(std::size_t(GetRecordColumnFromModelColumn(section)))->getDescription();
    return ToQString(desc->getName()) + QLatin1Char('\n') + (desc->isPrimaryKey ? QStringLiteral("[PK] ") : QString()) +
           PropertyType2Str(desc->getType());
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    if (m_readOnly && role != Qt::CheckStateRole) {
        emit TryToEditButModelIsReadOnly();
        return false;
    }
    if (auto virtualColumn = GetVirtualColumn(index.column())) {
        const bool changed = virtualColumn->setData(role, index.row(), value);
        if (changed) emit dataChanged(index, index);
        return changed;
    }
    if (index.row() < 0 || index.row() >= rowCount() || index.column() >= columnCount()) return false;
    const int rc = GetRecordColumnFromModelColumn(index.column());
    bool changed = false;
    try {
        if (role == Qt::EditRole) {
            if (data(index, Qt::DisplayRole) != value) changed = m_records->at(std::size_t(index.row()))->setData(rc, value);
        } else if (role == Qt::CheckStateRole) {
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
        emit UnconfirmedChanges();
    }
    return changed;
}

ApplyTableManipulationAsync* TableModel::ProduceNewApplyTask() {
    return new ApplyTableManipulationAsync(Catalog::getInstance()->getConnectionPool());
}

void TableModel::ApplyChanges() {
    emit AsyncTaskStarted();
    ApplyTableManipulationAsync* job = ProduceNewApplyTask();
    connect(job, &AsyncConnection::Finished, this, &TableModel::AsyncTaskSucceded, Qt::BlockingQueuedConnection);
    connect(job, &AsyncConnection::Canceled, this, &TableModel::AsyncTaskFailed, Qt::BlockingQueuedConnection);
    connect(job, &AsyncConnection::Stopped, this, &TableModel::AsyncTaskFailed, Qt::BlockingQueuedConnection);
    job->SetupSlots(Catalog::getInstance()->getAsyncTaskReceiver());
    job->m_records = m_records;
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Applying changes ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
}

void TableModel::DiscardChanges() {
    for (const auto& record : *m_records) record->DiscardChanges();
}

}  // namespace KYR::ClientGUI
