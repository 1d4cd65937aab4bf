#pragma once
// Attribute tables: the item model over the library's records with GUI-only virtual columns, the
// lock and constrained-property columns of feature tables with their editor, the feature class
// table model, and the loaders that fill a feature table from the server.

#include "kyr_gui/edit_jobs.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <QVariant>

#include <boost/ptr_container/ptr_vector.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

using RecordColumn = int;
using ModelColumn = int;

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

/// A GUI-only column of a table model with per-row data and flags.
class VirtualColumn : public QObject {
    Q_OBJECT
public:
    VirtualColumn(QString name, bool hidden);

    virtual Qt::ItemFlags getFlags(int row) const;
    virtual QVariant data(int role, int row) const;
    virtual bool isModified(int row) const;
    virtual void setRowCount(int rows);
    virtual void onInserted();

    bool setData(int role, int row, const QVariant& value);
    void setFlags(Qt::ItemFlags flags, int row);
    void setFlag(Qt::ItemFlags flags, bool on, int row = -1);
    void setCheckable(bool on);

    QString name;
    class TableModel* model = nullptr;
    bool hidden = false;
    Qt::ItemFlags defaultFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    std::map<int, QVariant> defaultData;
    ModelColumn m_column = -1;

protected:
    void checkRow(int row) const;
    std::vector<std::map<int, QVariant>> rowData;
    std::vector<Qt::ItemFlags> rowFlags;
};
using VirtualColumnPtr = boost::shared_ptr<VirtualColumn>;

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

// ---- lock and constrained-property columns ----------------------------------------------------

/// "Lock": free, locked or locked partly, with tooltip and lock icon.
class FeatureLockColumn : public VirtualColumn {
    Q_OBJECT
public:
    FeatureLockColumn();
    void setFeatureLock(int row, const ClientUtils::LockInfoListPtr& locks);
    ClientUtils::LockInfoListPtr getFeatureLock(int row) const;
    void setRowCount(int rows) override;

private:
    std::vector<ClientUtils::LockInfoListPtr> m_featureLocks;
};

/// One field of a constraint table, shown for the row that a record's key refers to.
class ConstrainedPropertyColumn : public VirtualColumn {
    Q_OBJECT
public:
    ConstrainedPropertyColumn(QString name, ClientUtils::ConstrainedObjectPropertyDescPtr property,
                              ClientUtils::ConstrainedTableAttributeValListPtr values);
    Qt::ItemFlags getFlags(int row) const override;
    QVariant data(int role, int row) const override;
    bool isModified(int row) const override;
    void onInserted() override;

    /// The constraint-table row the record of `row` refers to, or null.
    ClientUtils::ConstrainedTableAttributeValPtr GetConstrainedTableAttributeValue(int row) const;
    /// Writes the key of `entry` (NULL for none) into the record's key cell as an edit.
    void SetConstrainedValue(int row, const ClientUtils::ConstrainedTableAttributeValPtr& entry);

    ClientUtils::ConstrainedTableAttributeValListPtr constrainedValues;
    ClientUtils::ConstrainedObjectPropertyDescPtr propertyDesc;
    RecordColumn sourceRecordColumn = -1;
};
using ConstrainedPropertyColumnPtr = boost::shared_ptr<ConstrainedPropertyColumn>;

/// The drop-down list of a constrained-property cell; item 0 is the NULL choice.
class ConstrainedPropertyValueComboBoxD : public QComboBox {
    Q_OBJECT
public:
    explicit ConstrainedPropertyValueComboBoxD(QWidget* parent = nullptr);
    void setValues(const ClientUtils::ConstrainedTableAttributeValListPtr& values);
    void setCurrentValue(const ClientUtils::ConstrainedTableAttributeValPtr& entry);
    ClientUtils::ConstrainedTableAttributeValPtr currentEntry() const;

private:
    ClientUtils::ConstrainedTableAttributeValListPtr m_values;
};

class FeatureClassModel;

/// Creates the drop-down list for constrained-property cells of a feature table.
class FeatureClassManipulatorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FeatureClassManipulatorDelegate(FeatureClassModel* model, QObject* parent);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    FeatureClassModel* m_model;
};

// ---- feature tables ---------------------------------------------------------------------------

/// One feature of a feature table with its attribute values, locks and hull flag.
struct FeatureTableRow {
    ClientUtils::FeatureDescPtr feature;
    ClientUtils::LockInfoListPtr locks;
    boost::shared_ptr<ClientUtils::Record> values;
    bool hasHull = false;
};

/// What a feature class table model is built from.
struct FeatureClassModelData {
    TableModel::ClientRecordListPtr records;
    ClientUtils::FeatureClassDetailedDescPtr detailedDesc;
    std::vector<FeatureTableRow> featureData;
    ClientUtils::FeatureDescPtr parentFeature;
    std::string subFeatureKind;
};
using ChildFeatureTables = std::map<std::string, FeatureClassModelData>;

/// One record per row, with every attribute named "id" (any case) marked as primary key; the
/// rows' value maps are rewritten with the marked descriptions.
TableModel::ClientRecordListPtr buildTableRecords(std::vector<FeatureTableRow>& rows);
/// The table of a class's features. `detailedDesc` is the class's description, taken by the
/// caller in the GUI thread (the data tree's cache lives there).
FeatureClassModelData loadFeatureTable(const ClientUtils::NetworkPtr& connection,
                                       const ClientUtils::FeatureClassDesc& featureClass,
                                       const ClientUtils::FeatureClassDetailedDescPtr& detailedDesc);
/// The child tables of a parent feature, one per subfeature kind; `detailedDesc` describes the
/// parent's class.
ChildFeatureTables loadChildFeatureTables(const ClientUtils::NetworkPtr& connection,
                                          const ClientUtils::FeatureDescPtr& parent,
                                          const ClientUtils::FeatureClassDetailedDescPtr& detailedDesc);

/// The attribute table of a feature class (or of one subfeature kind below a parent feature):
/// select, lock, hull, texture and image columns, and a column per constraint-table field.
class FeatureClassModel : public TableModel {
public:
    FeatureClassModel(const FeatureClassModelData& data, QObject* parent);

    ConstrainedPropertyColumnPtr GetCOPColumn(const QModelIndex& index) const;
    QColor GetColor(const QModelIndex& index) const;
    void SetColor(const QColor& color, const QModelIndex& index);
    QString GetName(const QModelIndex& index) const;
    void SetName(const QString& name, const QModelIndex& index);
    ClientUtils::FeatureDescPtr GetDesc(const QModelIndex& index) const;
    ClientUtils::LockInfoListPtr GetLocks(const QModelIndex& index) const;
    ClientUtils::FeatureClassDescPtr GetFeatureClassDesc() const;
    ClientUtils::FeatureClassDetailedDescPtr GetFeatureClassDetailedDesc() const { return m_detailedDesc; }
    const std::vector<ClientUtils::FeatureDescPtr>& GetFeatureDescs() const { return m_featureDescs; }
    ClientUtils::ObjectPropertyMap GetObjectProperties() const;
    ClientUtils::ObjectPropertyDescPtr GetPropertyDesc(ModelColumn column) const;
    int GetRowFromFeatureId(long featureId) const;
    /// The hull state the table gave the feature: 1 it has a hull, 2 it has none, 0 its type
    /// always uses its projected geometry (or the feature is not in the table).
    int GetHullStatus(long geometryId) const;
    /// 1 the feature has a texture, 0 not (or not known).
    int GetTextureStatus(long geometryId) const;
    ModelColumn GetSelectColumnNo() const;
    static bool PropertyIsReadOnly(const std::string& name);
    void addToSelection(const ClientUtils::FeatureDesc& feature);
    bool isSelected(const QModelIndex& index) const;
    void setSelect(const QModelIndex& index, bool selected);
    boost::shared_ptr<boost::ptr_vector<ClientUtils::FeatureDesc>> getSelection() const;
    ClientUtils::FeatureDescPtr getParentFeature() const { return m_parentFeature; }
    const std::string& getSubFeatureKind() const { return m_subFeatureKind; }

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    ApplyTableManipulationAsync* ProduceNewApplyTask() override;

private:
    void checkIndex(const QModelIndex& index) const;

    std::vector<bool> m_selected;
    std::vector<ClientUtils::FeatureDescPtr> m_featureDescs;
    ClientUtils::FeatureClassDetailedDescPtr m_detailedDesc;
    ClientUtils::FeatureDescPtr m_parentFeature;
    std::string m_subFeatureKind;
    VirtualColumnPtr m_selectColumn;
    boost::shared_ptr<FeatureLockColumn> m_lockColumn;
    boost::shared_ptr<std::vector<ConstrainedPropertyColumnPtr>> m_copColumns;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientUtils::ConstrainedTableAttributeValPtr)
