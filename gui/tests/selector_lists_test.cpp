// The selector lists panel over the fake server: its tabs before and after the set-up, the
// feature list's unassigned filter and the highlighting of the global selection.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"

#include "support.h"
#include "screenshot_support.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QDir>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
namespace GT = KYR::Geometry;

// Each test gets its own fake server, while Catalog is a process-wide singleton: SetUp points it
// at that server and TearDown takes the connections out again. The panels under test take their
// models from Catalog, so a panel is built only after SetUp has filled it.
class SelectorListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("bob", "pw");
        admin = server->connection("admin", "admin");
        admin->connect();
        const auto listed = admin->GetAllOwners();
        // Keyed by name for the helpers below, which use at(): a name the server does not list
        // throws there instead of adding a null owner.
        for (const auto& o : *listed) owners[o->getName()] = o;
        // admin's wells: w1 placed in the model tree, w2 not; bob's cores: c1 placed.
        wells = featureClass("wells", "admin");
        cores = featureClass("cores", "bob");
        w1 = feature(*wells, "w1");
        w2 = feature(*wells, "w2");
        c1 = feature(*cores, "c1");
        Element e;
        e.name = "model";
        e.ownerId = owners.at("admin")->getId();
        const auto model = admin->CreateElement(e, false);
        // Parent 0 hangs the element at the top of the tree. The features below it are linked to
        // the linkId returned here, not to the element's own id.
        const auto link = admin->CreateLinkAdjacency(0, model->id, LinkTargetType::Element, model->ownerId, 0);
        admin->CreateLinkAdjacency(link->linkId, w1->geometryId, LinkTargetType::Feature, model->ownerId, 0);
        admin->CreateLinkAdjacency(link->linkId, c1->geometryId, LinkTargetType::Feature, model->ownerId, 1);
        auto* catalog = Catalog::getInstance();
        // Connections and owner lists go in before the two resets, whose answers arrive later.
        // That is why takeServerAnswers follows each reset before the next step.
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        catalog->resetSelectorModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    void TearDown() override {
        // Tasks must have ended before the connections are dropped, since a running one may still
        // be using them, and the next test shares the same TaskManager and Catalog.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }
    // Needs the owners map filled. The point set type set here also becomes the type of each
    // feature uploaded into the class, because feature() copies it from the class.
    FeatureClassDescPtr featureClass(const std::string& name, const std::string& owner) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        cls.owner = owners.at(owner);
        cls.setGeomtype(GT::GeometryTypes::PointSet);
        return admin->CreateFeatureClass(cls);
    }
    // Uploads a geometry of a single vertex. The returned description carries the geometryId that
    // SetUp uses to link the feature into the tree.
    FeatureDescPtr feature(const FeatureClassDesc& cls, const std::string& name) {
        GT::ClientGeometry g;
        g.name = name;
        g.geometryType = cls.getGeomtype();
        g.vertices = {{1, 2, 3}};
        return admin->UploadNewFeature(g, cls, KYR::kInvalidId, false);
    }
    // Titles in tab order, so one comparison checks count, order and text together.
    static QStringList tabTexts(const QTabWidget& tabs) {
        QStringList texts;
        for (int i = 0; i < tabs.count(); ++i) texts << tabs.tabText(i);
        return texts;
    }
    /// The rows below a proxy index, as names, every level loaded first.
    static void loadAll(QAbstractItemModel& m, const QModelIndex& parent = QModelIndex()) {
        // The fetched rows arrive as server answers. They are taken before rowCount is read below,
        // otherwise the loop would find no children and the walk would end at this level.
        if (m.canFetchMore(parent)) {
            m.fetchMore(parent);
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        }
        // Depth first: a row without children ends its branch, as its loop has nothing to visit.
        for (int r = 0; r < m.rowCount(parent); ++r) loadAll(m, m.index(r, 0, parent));
    }
    /// The rows as shown, after the source has loaded every class (a fetch through the proxy
    /// would re-sort it under the walk).
    static QStringList shownNames(QAbstractItemModel& m) {
        loadAll(*Catalog::getInstance()->getFeatureModel());
        return walk(m);
    }
    // Every level adds two blanks to what the recursion returned: "bob" for an owner, "  cores"
    // for its class, "    c1" for a feature. The tests tell the levels apart by these blanks.
    static QStringList walk(QAbstractItemModel& m, const QModelIndex& parent = QModelIndex()) {
        QStringList names;
        for (int r = 0; r < m.rowCount(parent); ++r) {
            const QModelIndex i = m.index(r, 0, parent);
            names << i.data().toString();
            for (const auto& child : walk(m, i)) names << QStringLiteral("  ") + child;
        }
        return names;
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    // Filled once in SetUp from the complete owner list.
    std::map<std::string, OwnerPtr> owners;
    // The classes have different owners, wells being admin's and cores bob's, so that both owners
    // have a branch in the feature list.
    FeatureClassDescPtr wells, cores;
    FeatureDescPtr w1, w2, c1;
};

TEST_F(SelectorListsTest, TheTabsAreTheFormsUntilSetUpThenElementsAndFeatures) {
    SelectorListsWidget panel;
    EXPECT_EQ(tabTexts(*panel.tabs()), (QStringList{QStringLiteral("Levels ..."), QStringLiteral("Features")}));
    EXPECT_EQ(panel.tabs()->currentIndex(), 1);
    // A reset of the selector model before the set-up changes nothing.
    emit Catalog::getInstance()->SelectorModelReseted();
    // No element list exists before setupTabs, so the reset must cope with a null one.
    EXPECT_FALSE(panel.elementList());
    EXPECT_EQ(panel.tabs()->count(), 2);

    panel.setupTabs();
    EXPECT_EQ(tabTexts(*panel.tabs()), (QStringList{QStringLiteral("Elements"), QStringLiteral("Features")}));
    EXPECT_EQ(panel.tabs()->currentIndex(), 0);
    ASSERT_TRUE(panel.elementList() && panel.featureList());
    EXPECT_EQ(panel.elementList()->objectName(), QStringLiteral("elementTree"));
    EXPECT_EQ(panel.featureList()->objectName(), QStringLiteral("featureTree"));
    // isHidden is asked because the panel is never shown in this test, and a child of an unshown
    // window is not visible whatever its own state.
    EXPECT_FALSE(panel.featureList()->btn_highlightGlobalSelection->isHidden());
    EXPECT_EQ(panel.elementList()->getView()->model()->rowCount(), 2);  // admin and bob

    // A second set-up replaces both lists; the old ones go with the event loop.
    QPointer<SelectorListWidget> old = panel.elementList();
    panel.setupTabs();
    EXPECT_NE(panel.elementList(), old.data());
    // No event loop runs here, so the posted deletions have to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    // Still two tabs: the second set-up must not append to the first and give four.
    EXPECT_EQ(panel.tabs()->count(), 2);
    // A selector model reset reaches the element list.
    Catalog::getInstance()->resetSelectorModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(panel.elementList()->proxy()->sourceModel(), Catalog::getInstance()->getSelectorModel());

    SelectorListsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SelectorLists"));
    ASSERT_TRUE(dialog.mainwidget());
}

TEST_F(SelectorListsTest, TheUnassignedFilterKeepsOwnersAndClassesAndHidesPlacedFeatures) {
    SelectorListsWidget panel;
    panel.setupTabs();
    auto* list = panel.featureList();
    auto* view = list->getView();
    // The unfiltered rows are kept as the baseline for the comparison at the end of the test.
    const QStringList all = shownNames(*view->model());
    EXPECT_TRUE(all.contains(QStringLiteral("    w1")) && all.contains(QStringLiteral("    w2")) &&
                all.contains(QStringLiteral("    c1")))
        << all.join(QStringLiteral("|")).toStdString();
    // The server lists no placement flag with a class's features: the test sets it where the
    // feature model keeps it.
    for (const auto& placed : {w1, c1}) {
        // The item exists because shownNames has loaded every class by now.
        auto* item = Catalog::getInstance()->getFeatureModel()->FeatureToItem(*placed);
        ASSERT_TRUE(item);
        // A plain write to the item, with no model signal. The flags are therefore set before the
        // box is ticked, which makes the filter look at the rows again.
        item->feature->assigned = true;
    }
    list->cbx_filterUnassigned->setChecked(true);
    const QStringList unassigned = shownNames(*view->model());
    EXPECT_FALSE(unassigned.contains(QStringLiteral("    w1")));
    EXPECT_TRUE(unassigned.contains(QStringLiteral("    w2")));
    // bob's only feature is placed: bob and his class stay, without features.
    EXPECT_FALSE(unassigned.contains(QStringLiteral("    c1")));
    // Only owner rows start without blanks, so the anchored pattern cannot hit a class or a
    // feature.
    const int bob = int(unassigned.indexOf(QRegularExpression(QStringLiteral("^bob"))));
    ASSERT_GE(bob, 0) << unassigned.join(QStringLiteral("|")).toStdString();
    ASSERT_GT(unassigned.size(), bob + 1);
    // Two blanks but not four means a class row: "bob" is followed directly by "  cores".
    EXPECT_TRUE(unassigned[bob + 1].startsWith(QStringLiteral("  ")) && !unassigned[bob + 1].startsWith(QStringLiteral("    ")));
    list->cbx_filterUnassigned->setChecked(false);
    // Equal lists mean that the order has come back as well as the hidden rows.
    EXPECT_EQ(shownNames(*view->model()), all);
}

TEST_F(SelectorListsTest, AClassBoxFollowsTheBoxesOfItsFeaturesAndSetsThemAll) {
    SelectorListsWidget panel;
    panel.setupTabs();
    panel.tabs()->setCurrentWidget(panel.featureList());
    panel.resize(500, 500);
    // The boxes are clicked with positions from the view, which needs a visible, laid-out tree
    // with every row expanded.
    panel.show();
    auto* view = panel.featureList()->getView();
    auto* model = view->model();
    loadAll(*Catalog::getInstance()->getFeatureModel());
    view->expandAll();
    // Searches all levels from the first row and stops at one hit. The result is persistent so
    // that it follows its row if the proxy sorts again; no hit gives an invalid index.
    const auto find = [&](const QString& name) {
        const QModelIndexList hits = model->match(model->index(0, 0), Qt::DisplayRole, name, 1,
                                                  Qt::MatchExactly | Qt::MatchRecursive);
        return QPersistentModelIndex(hits.isEmpty() ? QModelIndex() : hits.front());
    };
    const QPersistentModelIndex cls = find("wells"), first = find("w1"), second = find("w2");
    ASSERT_TRUE(cls.isValid() && first.isValid() && second.isValid());
    auto* features = Catalog::getInstance()->getFeatureModel();
    // Items of the source model, read next to the proxy's rows so that the steps below check the
    // stored state as well as the shown one.
    auto* item = dynamic_cast<CheckableItem*>(features->indexToItem(features->FeatureClassToIndex(*wells)));
    auto* featureItem = dynamic_cast<CheckableItem*>(features->FeatureToItem(*w1));
    ASSERT_TRUE(item && featureItem);
    EXPECT_TRUE(item->isTristate());
    EXPECT_FALSE(featureItem->isTristate());

    const auto state = [](const QModelIndex& index) { return Qt::CheckState(index.data(Qt::CheckStateRole).toInt()); };
    // Counts the features in Catalog's selection model, which has to stay in step with the boxes.
    const auto selected = [] { return Catalog::getInstance()->getFeatureSelectionModel()->getFeatures()->size(); };
    // Each step starts from the state the previous one left, so their order matters. After the
    // third, w1 is off and w2 on; clicking the partly checked class then checks both, and only the
    // next click clears them.
    const struct {
        const char* label;
        const QPersistentModelIndex* clicked;
        Qt::CheckState cls, first, second;
        std::size_t selected;
    } steps[] = {
        {"one feature of two", &first, Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked, 1},
        {"both features", &second, Qt::Checked, Qt::Checked, Qt::Checked, 2},
        {"one taken back", &first, Qt::PartiallyChecked, Qt::Unchecked, Qt::Checked, 1},
        {"the partly checked class checks all", &cls, Qt::Checked, Qt::Checked, Qt::Checked, 2},
        {"the checked class unchecks all", &cls, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        KYR::ClientGUI::testing::clickCheckBox(*view, *step.clicked);
        EXPECT_EQ(state(cls), step.cls);
        EXPECT_EQ(state(first), step.first);
        EXPECT_EQ(state(second), step.second);
        EXPECT_EQ(selected(), step.selected);
        EXPECT_EQ(item->checkState(), int(step.cls));
        // A partly checked class counts as checked: isChecked is false only for Unchecked.
        EXPECT_EQ(item->isChecked(), step.cls != Qt::Unchecked);
    }
    // The other class was never touched.
    EXPECT_EQ(state(find("cores")), Qt::Unchecked);
}

TEST_F(SelectorListsTest, HighlightingTheGlobalSelectionExpandsAndSelectsTheCheckedFeatures) {
    SelectorListsWidget panel;
    panel.setupTabs();
    auto* list = panel.featureList();
    auto* view = list->getView();
    // Nothing checked: the selection is cleared and nothing expands.
    view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select);
    list->btn_highlightGlobalSelection->click();
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    for (int r = 0; r < view->model()->rowCount(); ++r) EXPECT_FALSE(view->isExpanded(view->model()->index(r, 0)));

    auto* features = Catalog::getInstance()->getFeatureModel();
    const QModelIndex w2Index = features->FeatureToIndex(*w2);
    ASSERT_TRUE(w2Index.isValid());
    // Checks the feature in the source model and not by a click in the view: the button has to
    // work from the global selection, wherever that was changed.
    features->setData(w2Index, Qt::Checked, Qt::CheckStateRole);
    list->btn_highlightGlobalSelection->click();
    const QModelIndexList selected = view->selectionModel()->selectedRows(0);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data().toString(), QStringLiteral("w2"));
    // The parents of the feature's row are its class and then its owner. Both must be open for the
    // row to be seen.
    EXPECT_TRUE(view->isExpanded(selected.front().parent()));
    EXPECT_TRUE(view->isExpanded(selected.front().parent().parent()));

    panel.resize(500, 400);
    // mkpath also succeeds when the directory exists, so repeated runs pass.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    panel.tabs()->setCurrentWidget(list);
    panel.show();
    // Lets the show and the layout take effect before the picture is taken and row positions are
    // read.
    QCoreApplication::processEvents();
    const QImage shot = panel.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/selector_lists.png")));
    // The highlighted feature is drawn in the selection's colour.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(shot, panel, *view, selected.front(), "w2"));
    const QRect w2Row = view->visualRect(selected.front());
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor inactive = view->palette().color(QPalette::Inactive, QPalette::Highlight);
    // Samples two pixels inside the right end of the row at half its height, away from the short
    // name, so that no letter changes the colour.
    const QColor at = KYR::ClientGUI::testing::colourAt(shot, panel, *view->viewport(), QPoint(w2Row.right() - 2, w2Row.center().y()));
    // Whether the window is active depends on the platform, so the highlight colour of either
    // palette group is accepted.
    EXPECT_TRUE(KYR::ClientGUI::testing::near(at, highlight) || KYR::ClientGUI::testing::near(at, inactive)) << at.name().toStdString();
}

}  // namespace
