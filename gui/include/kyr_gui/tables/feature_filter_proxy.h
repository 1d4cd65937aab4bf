#pragma once
// The sort-filter proxy between a feature table (`FeatureClassModel`) and its view: it hides the
// rows that a `FeatureFilterState` does not admit and keeps the base class's order.

#include <QSortFilterProxyModel>

namespace KYR::ClientGUI {

class FeatureClassModel;
struct FeatureFilterState;

class FeatureSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FeatureSortFilterProxyModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
    /// Takes only a `FeatureClassModel`; any other model, and null, leaves the source as it was.
    void setSourceModel(QAbstractItemModel* model) override;
    /// The state stays owned by the caller, who keeps it alive as long as the proxy. Does not
    /// filter again by itself.
    void setFilterState(FeatureFilterState* state, bool useNameFilter);
    /// Filters again after the caller changed the state's content.
    void filterStateChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    FeatureClassModel* m_sourceTable = nullptr;
    FeatureFilterState* m_filterState = nullptr;
    bool m_useNameFilter = true;
};

}  // namespace KYR::ClientGUI
