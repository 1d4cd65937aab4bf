// The feature table's proxy: which rows a filter state hides, when it hides nothing, and that it
// keeps to feature tables as its source.

#include "kyr_gui/tables/feature_filter_proxy.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/frame/shared_models.h"

#include "table_support.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace KYR::ClientGUI;

// Every entry starts enabled, so a list built here admits exactly the values it names. A test
// narrows it later by clearing isEnabled on one entry by index.
FilterList onList(std::initializer_list<const char*> values) {
    FilterList list;
    for (const char* v : values) list.push_back({QString::fromUtf8(v), true});
    return list;
}

// Collects names in proxy row order. No test sorts, so the expected lists follow the source's row
// order.
QStringList visibleNames(const QSortFilterProxyModel& proxy) {
    // The cast is unchecked, so the proxy's source must be a FeatureClassModel. The column number
    // comes from the source but is used on the proxy, which works only while the proxy leaves
    // columns unshifted.
    const int name = static_cast<const FeatureClassModel*>(proxy.sourceModel())->GetColumnNumber("oname");
    QStringList names;
    for (int row = 0; row < proxy.rowCount(); ++row) names << proxy.index(row, name).data().toString();
    return names;
}

// A surface class's table: the lock and hull columns come from the rows' locks and hull flags.
FeatureClassModelData surfaceTable(const std::vector<std::vector<QVariant>>& rows, const std::vector<int>& locks,
                                   const std::vector<bool>& hulls) {
    auto fc = boost::make_shared<KYR::ClientUtils::FeatureClassDetailedDesc>();
    fc->setGeomtype(KYR::Geometry::GeometryTypes::Tin);
    // Each row gives its values in the order oname, rock; locks and hulls are matched to rows by
    // position, so all three need one entry per row.
    return KYR::ClientGUI::testing::makeTableData(fc, {{"oname", KYR::DataType::Text}, {"rock", KYR::DataType::Text}}, rows,
                                                  locks, hulls);
}

class FeatureProxyTest : public ::testing::Test {
protected:
    // Row 3, fault_2, gets the odd hull value. No filter state is attached here; each test does
    // that itself.
    void SetUp() override {
        // The hull column holds a value ("unknown") that the state's list does not know.
        table.GetVirtualColumn(2)->setData(Qt::DisplayRole, 3, QStringLiteral("unknown"));
        proxy.setSourceModel(&table);
    }

    FeatureClassModel table{surfaceTable({{QStringLiteral("well_1"), QStringLiteral("sand")},
                                          {QStringLiteral("well_2"), QStringLiteral("clay")},
                                          {QStringLiteral("fault_1"), QStringLiteral("sandstone")},
                                          {QStringLiteral("fault_2"), QStringLiteral("salt")}},
                                         {KYR::ClientUtils::LOCK_NONE, KYR::ClientUtils::LOCK_LOCKED,
                                          KYR::ClientUtils::LOCK_NONE, KYR::ClientUtils::LOCK_PARTLY},
                                         {true, false, false, false}),
                            nullptr};
    FeatureFilterState state{QString(), onList({"free", "locked", "locked partly"}), onList({"yes", "no"}),
                             {QStringLiteral("<none>"), QStringLiteral("oname"), QStringLiteral("Lock"),
                              QStringLiteral("Geometry Hull"), QStringLiteral("rock")}};
    // Declared after the table and the state, so it is destroyed before both and never outlives
    // what it points to.
    FeatureSortFilterProxyModel proxy;
};

TEST_F(FeatureProxyTest, RowsPassOnlyWhatTheStateAdmits) {
    struct Case {
        const char* what;
        // Applied to a freshly reset state, so each case describes only its own difference from
        // the inactive state.
        std::function<void(FeatureFilterState&)> change;
        bool useNameFilter;
        QStringList visible;
    };
    const QStringList all{QStringLiteral("well_1"), QStringLiteral("well_2"), QStringLiteral("fault_1"), QStringLiteral("fault_2")};
    const Case cases[] = {
        // An inactive state hides nothing, not even a row whose hull value the list lacks.
        {"inactive state", [](FeatureFilterState&) {}, true, all},
        {"name pattern", [](FeatureFilterState& s) { s.nameFilter.setPattern(QStringLiteral("well*")); }, true,
         {QStringLiteral("well_1"), QStringLiteral("well_2")}},
        // The pattern is not applied, yet it makes the state active: the unknown hull value now hides its row.
        {"name pattern unused", [](FeatureFilterState& s) { s.nameFilter.setPattern(QStringLiteral("well*")); }, false,
         {QStringLiteral("well_1"), QStringLiteral("well_2"), QStringLiteral("fault_1")}},
        {"lock switched off", [](FeatureFilterState& s) { s.lockList[1].isEnabled = false; }, false,
         {QStringLiteral("well_1"), QStringLiteral("fault_1")}},
        {"hull switched off", [](FeatureFilterState& s) { s.hullList[1].isEnabled = false; }, true,
         {QStringLiteral("well_1")}},
        {"attribute pattern", [](FeatureFilterState& s) { s.attributeFilter.set(QStringLiteral("sand*"), 4); }, true,
         {QStringLiteral("well_1"), QStringLiteral("fault_1")}},
        {"attribute without a column", [](FeatureFilterState& s) { s.attributeFilter.set(QStringLiteral("sand*"), 0); }, true,
         all},
        {"everything together",
         [](FeatureFilterState& s) {
             // The name pattern leaves well_1 and fault_1; of their rock values, sand and
             // sandstone, only the latter ends in "stone", which leaves fault_1.
             s.nameFilter.setPattern(QStringLiteral("*_1"));
             // This entry is already enabled, so it hides nothing; the two patterns alone narrow
             // the result.
             s.lockList[0].isEnabled = true;
             s.attributeFilter.set(QStringLiteral("*stone"), 4);
         },
         true, {QStringLiteral("fault_1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is shared by all cases. Without the reset, the disabled "no" hull entry would
        // carry over and hide well_2 and fault_1 in the case that expects all rows.
        state.reset();
        c.change(state);
        proxy.setFilterState(&state, c.useNameFilter);
        proxy.filterStateChanged();
        // Compares order as well as content.
        EXPECT_EQ(visibleNames(proxy), c.visible);
    }
}

TEST_F(FeatureProxyTest, ChangesShowOnlyAfterTheCallerSaysSo) {
    proxy.setFilterState(&state, true);
    proxy.filterStateChanged();
    // Establishes the unfiltered count, so that the same 4 further down means a stale result and
    // not a filter without effect.
    ASSERT_EQ(proxy.rowCount(), 4);
    state.lockList[0].isEnabled = false;
    proxy.setFilterState(&state, true);
    // Handing over the same state again does not refilter; the count stays at 4 until
    // filterStateChanged.
    EXPECT_EQ(proxy.rowCount(), 4);
    proxy.filterStateChanged();
    // Disabling "free" hides well_1 and fault_1, and the now active state also hides fault_2 for
    // its unknown hull value.
    EXPECT_EQ(visibleNames(proxy), (QStringList{QStringLiteral("well_2")}));
    // Without a state every row passes again.
    proxy.setFilterState(nullptr, true);
    proxy.filterStateChanged();
    EXPECT_EQ(proxy.rowCount(), 4);
}

TEST_F(FeatureProxyTest, OnlyAFeatureTableBecomesTheSource) {
    QStandardItemModel other(2, 1);
    proxy.setSourceModel(&other);
    // A refused model leaves the previous source in place instead of clearing it; the same holds
    // for null below.
    EXPECT_EQ(proxy.sourceModel(), &table);
    proxy.setSourceModel(nullptr);
    EXPECT_EQ(proxy.sourceModel(), &table);
    // One locked row, chosen so that switching off "locked" empties the view.
    FeatureClassModel second(surfaceTable({{QStringLiteral("x"), QStringLiteral("")}}, {KYR::ClientUtils::LOCK_LOCKED}, {false}),
                             nullptr);
    proxy.setSourceModel(&second);
    state.lockList[1].isEnabled = false;
    proxy.setFilterState(&state, true);
    proxy.filterStateChanged();
    // Zero rows also proves the source was switched: the first table would still show well_1 and
    // fault_1 under this state.
    EXPECT_EQ(proxy.rowCount(), 0);
}

}  // namespace
