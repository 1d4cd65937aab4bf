#pragma once
// The item model of attribute tables over the library's records, with GUI-only virtual columns
// between the record columns.

#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/tables/virtual_column.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/records.h"

#include <QAbstractTableModel>
#include <QVariant>

#include <map>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

/// One record column of a table model: the attribute's key description and whether it is hidden.
class Column {
public:
    explicit Column(ClientUtils::TableAttributeKeyDescPtr description) : m_description(std::move(description)) {}
    ClientUtils::TableAttributeKeyDescPtr getDescription() const { return m_description; }
    bool isHidden() const { return m_hidden; }
    void setIsHidden(bool hidden) { m_hidden = hidden; }

private:
    ClientUtils::TableAttributeKeyDescPtr m_description;
    bool m_hidden = false;
};
using ColumnPtr = boost::shared_ptr<Column>;
using ColumnListPtr = boost::shared_ptr<std::vector<ColumnPtr>>;

/// The item model of attribute tables: one row per record, one column per record value, and
/// virtual columns between them. Edits stay in memory with change marks until `ApplyChanges`
/// writes them in one background job or `DiscardChanges` restores the previous values.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using ClientRecordListPtr = boost::shared_ptr<std::vector<ClientUtils::RecordPtr>>;
    /// "Can not construct TableModel with bad pointer!" for a null list.
    TableModel(const ClientRecordListPtr& records, QObject* parent, bool highlightThemes);

    ColumnListPtr getColumns() const { return m_columns; }
    /// A copy of a cell's value; "row out of bounds", "realCol out of bounds".
    ClientUtils::TableAttributeValPtr data(int realCol, int row) const;
    virtual RecordColumn GetRecordColumnFromModelColumn(ModelColumn modelColumn) const;
    virtual ModelColumn GetModelColumnFromRecordColumn(RecordColumn recordColumn) const;
    VirtualColumnPtr GetVirtualColumn(ModelColumn column) const;
    bool isVirtualColumn(ModelColumn column) const;
    void InsertVirtualColumn(const VirtualColumnPtr& newColumn, ModelColumn logicalPosition = -1);
    void InsertVirtualColumn(const QString& name, ModelColumn logicalPosition = -1, bool hidden = false);
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnlyForColumn(RecordColumn column, bool readOnly);
    bool isReadOnlyColumn(RecordColumn column) const;
    void ForceColumnPrimaryKeyInterpretation(RecordColumn recordColumn, bool isPrimaryKey);
    /// Record columns by name without regard to case, then virtual columns by exact name;
    /// `ColumnNotFound` "Column not found.".
    ModelColumn GetColumnNumber(const std::string& columnName) const;
    void setColumnHidden(ModelColumn column, bool sethidden);
    QVariant data(int row, RecordColumn realCol, int role, const QModelIndex& parent = QModelIndex()) const;
    RecordPtr getRecord(int row) const;
    bool setData(int row, RecordColumn realCol, const QVariant& value, int role = Qt::EditRole,
                 const QModelIndex& parent = QModelIndex());
    RecordListPtr getRecords() const { return m_records; }

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

public slots:
    void ApplyChanges();
    void DiscardChanges();

signals:
    void UnconfirmedChanges();
    void TryToEditButModelIsReadOnly();
    void ColumnHidden(int modelColumn, bool sethidden);
    void AsyncTaskStarted();
    void AsyncTaskSucceded(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());
    void AsyncTaskFailed(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());

protected:
    bool shiftVirtualColumnRight(const VirtualColumnPtr& column);
    /// The write-back job of this table (a feature table makes its own kind).
    virtual ApplyTableManipulationAsync* ProduceNewApplyTask();

    RecordListPtr m_records;
    ColumnListPtr m_columns;
    std::map<ModelColumn, VirtualColumnPtr> m_virtualColumns;
    bool m_readOnly = true;
    std::vector<bool> m_readOnlyColumns;
};

}  // namespace KYR::ClientGUI
