#pragma once
// The attribute table of a feature class (or of one subfeature kind below a parent feature), and
// the loaders that fill one from the server.

#include "kyr_gui/tables/constrained_property_column.h"
#include "kyr_gui/tables/feature_lock_column.h"
#include "kyr_gui/tables/table_model.h"

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QColor>

#include <boost/ptr_container/ptr_vector.hpp>

#include <map>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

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
    /// The rows of the constraint table of each constrained property of the table, by property
    /// name, read with the features (a property missing here is read when the model is made).
    std::map<std::string, ClientUtils::ConstrainedTableAttributeValListPtr> constrainedValues;
};
using ChildFeatureTables = std::map<std::string, FeatureClassModelData>;

/// The object properties of the table `data` stands for: those of its subfeature kind below a
/// parent feature (a kind the class does not describe has the class's own), else the class's.
ClientUtils::ObjectPropertyMap tablePropertiesOf(const ClientUtils::FeatureClassDetailedDescPtr& detailedDesc,
                                                 bool childTable, const std::string& subFeatureKind);
/// Reads the constraint table rows of every constrained property of `data`'s table over
/// `connection` (any thread) into `data.constrainedValues`.
void readConstrainedValues(const ClientUtils::NetworkPtr& connection, FeatureClassModelData& data);

/// One record per row, with every attribute named "id" (any case) marked as primary key; the
/// rows' value maps are rewritten with the marked descriptions.
TableModel::ClientRecordListPtr buildTableRecords(std::vector<FeatureTableRow>& rows);
/// The table of a class's features as the commit `viewedCommit` held them (`kInvalidId`: the
/// latest state). `detailedDesc` is the class's description, taken by the caller in the GUI
/// thread (the data tree's cache lives there).
FeatureClassModelData loadFeatureTable(const ClientUtils::NetworkPtr& connection,
                                       const ClientUtils::FeatureClassDesc& featureClass,
                                       const ClientUtils::FeatureClassDetailedDescPtr& detailedDesc, Id viewedCommit = kInvalidId);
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
