/*
 * Shows the rows of a FeatureClassModel that pass the name, lock, hull and attribute filters
 * together. The filter state is owned elsewhere and held by pointer, so it must outlive its use
 * here. Neither setting nor changing it filters the rows again; filterStateChanged has to be
 * called afterwards.
 */
#include "kyr_gui/tables/feature_filter_proxy.h"

#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/exceptions.h"

namespace KYR::ClientGUI {

// A null pointer or a model of another class is ignored and the present source stays in place.
void FeatureSortFilterProxyModel::setSourceModel(QAbstractItemModel* model) {
    auto* table = dynamic_cast<FeatureClassModel*>(model);
    if (!table) return;
    m_sourceTable = table;
    QSortFilterProxyModel::setSourceModel(table);
}

void FeatureSortFilterProxyModel::setFilterState(FeatureFilterState* state, bool useNameFilter) {
    m_filterState = state;
    m_useNameFilter = useNameFilter;
}

void FeatureSortFilterProxyModel::filterStateChanged() { invalidateFilter(); }

bool FeatureSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!m_sourceTable) return true;
    if (!m_filterState || !m_filterState->isActive()) return true;
    // Reads the display text of the cell, so the lock and hull lists are matched against shown
    // words such as "locked partly".
    const auto value = [&](const std::string& column) {
        return m_sourceTable->data(m_sourceTable->index(sourceRow, m_sourceTable->GetColumnNumber(column), sourceParent))
            .toString();
    };
    const FeatureFilterState& state = *m_filterState;
    // A class without a name column has nothing to filter by name.
    bool named = true;
    try {
        (void)m_sourceTable->GetColumnNumber("oname");
    } catch (const exceptions::ColumnNotFound&) {
        named = false;
    }
    const bool namePasses = !m_useNameFilter || !named || state.nameFilter.matches(value("oname"));
    const QString lock = value("Lock");
    const QString hull = value("Geometry Hull");
    bool attributePasses = true;
    // The column is looked up only for an active filter, because an unknown name would raise
    // ColumnNotFound out of this method.
    if (state.attributeFilter.isActive())
        attributePasses = state.attributeFilter.matches(value(state.attributeFilter.activeColumnName().toStdString()));
    return namePasses && FilterListContains(state.lockList, lock) && FilterListContains(state.hullList, hull) &&
           attributePasses;
}

}  // namespace KYR::ClientGUI
