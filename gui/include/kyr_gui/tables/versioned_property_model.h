#pragma once
// The value history of object properties: a read-only table of the stored versions (which
// feature, which property, which user, when, what value) and the table view that shows it.

#include "kyr_api-3/records.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;
class QTableView;

namespace KYR::ClientGUI {

class VersionedObjectPropertyModel : public QAbstractTableModel {
public:
    explicit VersionedObjectPropertyModel(QObject* parent = nullptr);

    /// Replaces the rows and the display names of users, object properties and features (by id).
    void setValues(std::vector<ClientUtils::VersionedObjectPropertyValue> values, QHash<Id, QString> userNames,
                   QHash<Id, QString> propertyNames, QHash<Id, QString> featureNames);
    /// A copy of the row's record, or nothing for an index outside the model.
    std::optional<ClientUtils::VersionedObjectPropertyValue> valueAt(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString valueText(const ClientUtils::VersionedObjectPropertyValue& version) const;

    std::vector<ClientUtils::VersionedObjectPropertyValue> m_values;
    QHash<Id, QString> m_userNames;
    QHash<Id, QString> m_propertyNames;
    QHash<Id, QString> m_featureNames;
};

/// The history table; its context menu offers "Restore Value" for the clicked row.
class VersionedObjectPropertyWidget : public QWidget {
    Q_OBJECT
public:
    VersionedObjectPropertyWidget();

    QGridLayout* layout = nullptr;
    QTableView* tableView = nullptr;

    /// Shows the model (usually a sorting proxy over the history) and fits the first column.
    void setModel(QAbstractItemModel* model);
    void hideColumn(int column);

signals:
    void restoreValueAtRequested(const QModelIndex& index);

private:
    void showContextMenu(const QPoint& position);
};

}  // namespace KYR::ClientGUI
