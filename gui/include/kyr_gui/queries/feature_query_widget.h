#pragma once
// The feature query panel of the main window: the feature-class filter, the attribute rules and
// the spatial filter in a tool box, combined by "Filter Features" into a new global selection;
// and the query filters stored on the server (save, load, manage).

#include "kyr_gui/tables/filters.h"
#include "kyr_gui/queries/query_rules.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/records.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QGroupBox;
class QPushButton;
class QToolBox;

namespace KYR::ClientGUI {

class FeatureAttributeQueryWidget;
class FeatureClassFilterWidget;
class SpatialQueryWidget;

class FeatureQueryWidget : public QWidget {
    Q_OBJECT
public:
    using FeatureClassList = ClientUtils::FeatureClassDetailedDescListPtr;
    using IdList = std::shared_ptr<std::vector<ClientUtils::Id>>;

    explicit FeatureQueryWidget(QWidget* parent = nullptr);
    ~FeatureQueryWidget() override;

    /// Takes the catalog's feature classes and a fresh feature-class filter state that keeps the
    /// choices of the previous one for the values that still exist; powered up again, it keeps
    /// the attribute rules and the spatial input too.
    void powerUp();
    /// Null before the first `powerUp`.
    const FeatureClassFilterState* getFeatureClassFilterState() const { return m_state.get(); }
    /// The spatial filter's area while it is active.
    std::optional<ClientUtils::AreaLimiter> getAreaLimiter() const;
    /// True when the spatial filter is off or its input is usable (else it has told the user).
    bool validateAreaLimiterInput();
    void focusFeatureClassFilter();
    void focusSpatialFilterAndActivate();

    FeatureClassFilterWidget* featureClassFilterWidget() const { return m_featureClassFilter; }
    FeatureAttributeQueryWidget* attributeQueryWidget() const { return m_attributeQuery; }
    SpatialQueryWidget* spatialQueryWidget() const { return m_spatialQuery; }
    QToolBox* toolBox() const { return m_toolBox; }

    QPushButton* pushButtonFilter;
    QPushButton* pushButtonSave;
    QPushButton* pushButtonLoad;
    QPushButton* pushButtonManage;

signals:
    /// Every change of the feature-class filter.
    void filterChanged();

private:
    void apply();
    void applyFeatureClassFilter();
    void applyFeatureAttributeFilter(const FeatureClassList& classes);
    /// Selects every feature of the classes, their features loaded first where needed.
    void selectFeaturesOf(const FeatureClassList& classes);
    void applySpatialFilter(const IdList& ids);
    void applyFilters(const IdList& ids);
    FeatureClassList filteredFeatureClasses() const;
    bool isAnyFilterActive() const;
    bool isFeatureClassFilterActive() const;
    void updateFeatureClassFilterActive();
    void updateAttributeFilterActive();
    void updateSpatialFilterActive();

    void saveFilter();
    void loadFilter();
    void manageFilters();
    /// Lists the stored filters in a blocking task, then hands them to `done` (errors shown under
    /// `title`).
    void listStoredFilters(const QString& label, const QString& title,
                           std::function<void(const ClientUtils::QueryFilterSummaryListPtr&)> done);
    void loadStoredFilter(const ClientUtils::QueryFilterSummary& summary);
    /// Puts a stored filter read before into the panel.
    void applyStoredFilter(const ClientUtils::QueryFilterPtr& filter);

    QToolBox* m_toolBox;
    QGroupBox* m_manageGroup;
    FeatureClassFilterWidget* m_featureClassFilter;
    FeatureAttributeQueryWidget* m_attributeQuery;
    SpatialQueryWidget* m_spatialQuery;
    std::unique_ptr<FeatureClassFilterState> m_state;
    FeatureClassList m_featureClasses;
};

/// "owner.name" of a stored filter; the owner part is "<Owner not found>" when no accessible owner
/// has the filter's owner id.
QString QueryFilterDisplayText(const ClientUtils::QueryFilterSummary& summary, const ClientUtils::OwnerListPtr& owners);

}  // namespace KYR::ClientGUI
