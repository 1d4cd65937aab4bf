#pragma once
// The object properties of the selected upload geometries beside the target class's object
// properties: which of them match by name, the values the user types for several geometries at
// once, and how many class properties found a partner.

#include "kyr_gui/upload/upload_target.h"

#include "kyr_api-3/records.h"

#include <QStandardItemModel>
#include <QStringList>

#include <map>

namespace KYR::ClientGUI {

class ObjectPropertyMatchModel : public QStandardItemModel {
    Q_OBJECT
public:
    enum Colums : int { FeatureClassPropertyColumn = 0, ObjectPropertyColumn = 1, ValueColumn = 2 };
    enum CustomRowDataRole : int { RowTypeRole = Qt::UserRole, GeometryIndexListRole = Qt::UserRole + 1, FeatureClassPropertyRole = Qt::UserRole + 2 };
    enum RowType : int { FCProperty = 0, UnmatchedProperty = 1, MatchedProperty = 2, PartialProperties = 3 };
    static const QString MIXED_VALUESIDENTIFER;
    /// A column's header title and position.
    struct Column {
        QString title;
        int index;
    };
    const std::map<Colums, Column> columns;

    explicit ObjectPropertyMatchModel(QObject* parent = nullptr);

    /// Rebuilds every row for the pairs; `KYRRuntimeException` "invalid pointer" for null. The
    /// values of a single feature to update are read from the server as a task: the rows show the
    /// values read last meanwhile (none at first), and are rebuilt and matched when it answers.
    void setUploadGeometries(const UploadGeometryListPtr& list);
    /// Merges class rows and object property rows of equal names (without case) and reports the counts.
    void doMatchByName();
    void refresh();
    bool mergeRows(int featureClassRow, int objectRow);
    void renameObjectProperty(int row, const QString& newName);
    QVariant getUserData(const QModelIndex& index, int role) const;
    bool isValueColumn(const QModelIndex& index) const { return index.column() == ValueColumn; }
    QString getPropertyName(const QModelIndex& index) const;
    ClientUtils::TableAttributeValPtr getFCValue(const QModelIndex& index) const;
    int getFeaturePropertyRow(const QString& name) const;
    /// Names the server keeps for itself (id, colour, transparency, shape): shown, never edited.
    static bool IsEditableProperty(const QString& name);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void ObjectValuesChanged(QObject* sender);
    void MergeStatisiticsChanged(int matched, int total, QStringList unmatchedList, QStringList unsetList);

private:
    QVariant getUserData(int row, int role) const;
    int rowType(int row) const;
    GeometryIndexList indexList(int row) const;
    GeometryIndexList getCompleteIndexList() const;
    QString geometryIndexListToString(const GeometryIndexList& list) const;
    QString renderObjectPropertyValues(const GeometryIndexList& list, const QString& name, bool* allEqual) const;
    bool setObjectPropertyValue(const GeometryIndexList& list, const QString& name, const QString& value);
    static std::map<Colums, Column> createColumns();
    void buildRows(const UploadGeometryListPtr& list);
    void readFeatureValues(const ClientUtils::FeatureDesc& feature);

    /// The values of the feature to update, by its id, once read.
    ClientUtils::Id m_valuesFeatureId = kInvalidId;
    boost::shared_ptr<ClientUtils::Record> m_valuesOfFeature;
    /// The feature whose values are being read, if any.
    ClientUtils::Id m_readingValuesOf = kInvalidId;
    /// The rows are rebuilt with the values just read.
    bool m_takingValues = false;

    UploadGeometryListPtr m_uploadGeometries;
    boost::shared_ptr<ClientUtils::Record> m_featureClassValues;
};

}  // namespace KYR::ClientGUI
