#pragma once
// The shared models that the catalog owns, in the least form the frame needs: each loads its
// list from the server and shows it as a flat list. The main window, the model management, the
// attribute tables and the colour editors extend them.

#include "kyr_api-3/network_interface.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QMetaType>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace KYR::ClientGUI {

class FeatureDescModel;

/// The global selection of checked features.
class FeatureSelectionModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FeatureSelectionModel(FeatureDescModel* source) : m_source(source) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void reset();
    void clear();
    ClientUtils::FeatureDescListPtr getFeatures() const { return m_features; }
    void emitAboutChanged(long geometryId, bool checked, QObject* sender);

signals:
    void FeatureCheckStateChanged(long geometryId, bool checked, QObject* sender);

private:
    FeatureDescModel* m_source;
    ClientUtils::FeatureDescListPtr m_features = ClientUtils::makeList<ClientUtils::FeatureDesc>();
};

/// Feature classes of the connection with their detailed descriptions.
class FeatureDescModel : public QAbstractListModel {
    Q_OBJECT
public:
    FeatureDescModel();
    ~FeatureDescModel() override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// Reloads the classes over the catalog's main connection.
    void ResetFullModel();
    FeatureSelectionModel* GetSelectionModel() const { return m_selection.get(); }
    ClientUtils::FeatureClassDescListPtr GetFeatureClasses() const;
    ClientUtils::FeatureClassDetailedDescListPtr GetDetailedFeatureClasses() const { return m_classes; }
    ClientUtils::FeatureClassDetailedDescPtr GetDetailedDesc(const ClientUtils::FeatureClassDesc& featureClass) const;
    QModelIndex FeatureClassToIndex(const ClientUtils::FeatureClassDesc& featureClass) const;
    ClientUtils::AssignableFeatureDescListPtr GetFeatures(const QModelIndex& index) const;
    ClientUtils::FeatureDescListPtr GetCheckedFeatures() const { return ClientUtils::makeList<ClientUtils::FeatureDesc>(); }

private:
    ClientUtils::FeatureClassDetailedDescListPtr m_classes;
    std::unique_ptr<FeatureSelectionModel> m_selection;
};

/// Model-management tree (top level only here).
class DiVaModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DiVaModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void ResetFullModel();

public slots:
    void SetCheckedByGeometryId(long geometryId, bool checked, QObject* sender);
    void DivaProperyValueUpdated(long nodeId, long propertyId);
    void PropertyChanged(const std::string& oldName, const std::string& newName);
    void UpdateFetchedElementPtrs(ClientUtils::ElementPtr element);
    void ElementRenamedAutoSort(ClientUtils::ElementPtr element);

signals:
    void ElementRenamed(ClientUtils::ElementPtr element);

public:
    int propertyValueUpdates = 0;  // how often a property value change reached the tree

private:
    ClientUtils::LinkedNodeListPtr m_nodes = ClientUtils::makeList<ClientUtils::LinkedNode>();
};

class SelectorModel : public QAbstractListModel {
    Q_OBJECT
public:
    SelectorModel(ClientUtils::OwnerListPtr completeOwners, ClientUtils::OwnerListPtr accessibleOwners,
                  ClientUtils::AssignableElementListPtr elements, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void ElementRenamed(ClientUtils::ElementPtr element);

public slots:
    void UpdateFetchedElementPtrs(ClientUtils::ElementPtr element);

private:
    ClientUtils::OwnerListPtr m_completeOwners, m_accessibleOwners;
    ClientUtils::AssignableElementListPtr m_elements;
};

/// Property descriptions of the model management.
class ProVaModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ProVaModel(int kind = 0, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void reload();

signals:
    void PropertyRenamed(long id, std::string oldName, std::string newName);
    void PropertyDeleted(long id, std::string name);
    void PropertyValueUpdated(long nodeId, long propertyId);
    void PropertyValueDeleted(long nodeId, long propertyId);

private:
    ClientUtils::DiVaPropertyDescListPtr m_descs = ClientUtils::makeList<ClientUtils::DiVaPropertyDesc>();
};

class CommitLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CommitLogModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void LoadCommitsFromNetwork();
    ClientUtils::CommitDescPtr getActiveCommit() const { return m_active; }
    void setActiveCommit(int row);
    long getActiveCommitKey() const;
    bool isActiveCommitLatest() const;

signals:
    void activeCommitChanged();

private:
    ClientUtils::CommitListPtr m_commits = ClientUtils::makeList<ClientUtils::CommitDesc>();
    ClientUtils::CommitDescPtr m_active;
};

/// Themes; position 0 is the default entry without a colour scale.
class ThemesModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int DefaultThemePosition = 0;
    explicit ThemesModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void refreshFromNetwork(ClientUtils::NetworkPtr connection);
    int getCurrentTheme() const { return m_current; }
    void setCurrentTheme(int position) { m_current = position; }
    bool isDefaultTheme(int position) const { return position == DefaultThemePosition; }
    ClientUtils::DynamicColorScalePtr getThemeByPosition(int position) const;

private:
    ClientUtils::DynamicColorScaleListPtr m_themes = ClientUtils::makeList<ClientUtils::DynamicColorScale>();
    int m_current = DefaultThemePosition;
};

class ColorMapModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ColorMapModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void refreshFromNetwork(ClientUtils::NetworkPtr connection);

private:
    ClientUtils::ColorMapDescListPtr m_maps = ClientUtils::makeList<ClientUtils::ColorMapDesc>();
};

/// A table of attribute values: named columns, rows of values, and edits kept as pending changes
/// until they are saved (the attribute tables extend it with loading and saving).
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    using Cell = std::pair<int, int>;  // row, column

    void setTable(const QStringList& columns, std::vector<std::vector<QVariant>> rows);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    /// The pending value of a cell where there is one, else the stored one.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    /// Keeps the value as a pending change of the cell.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// The column of an attribute, the name compared without case; throws `ColumnNotFound`.
    int GetColumnNumber(const std::string& name) const;
    const std::map<Cell, QVariant>& pendingChanges() const { return m_pending; }

private:
    QStringList m_columns;
    std::vector<std::vector<QVariant>> m_rows;
    std::map<Cell, QVariant> m_pending;
};

/// The features of one feature class as a table.
class FeatureClassModel : public TableModel {
    Q_OBJECT
public:
    explicit FeatureClassModel(ClientUtils::FeatureClassDetailedDescPtr featureClass, QObject* parent = nullptr)
        : TableModel(parent), m_featureClass(std::move(featureClass)) {}
    ClientUtils::FeatureClassDetailedDescPtr GetFeatureClassDetailedDesc() const { return m_featureClass; }
    /// The row's colour from its colour and transparency columns.
    QColor GetColor(const QModelIndex& row) const;
    /// Records a changed colour of the row in its colour and transparency columns.
    void SetColor(const QColor& color, const QModelIndex& row);

private:
    ClientUtils::FeatureClassDetailedDescPtr m_featureClass;
};

struct UploadInformation {
    bool updateFeatures = true;
};
using UploadInformationPtr = boost::shared_ptr<UploadInformation>;

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientUtils::FeatureClassDesc)
Q_DECLARE_METATYPE(KYR::ClientUtils::ElementPtr)
