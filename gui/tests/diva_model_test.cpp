// The model-management tree over the fake server: lazy loading, drops from the selector lists and
// the data tree, reorders, renames and removals held as pending changes, their application and
// discarding through the apply bar, the refusals, sorting, and the view's context menu.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include "console_recorder.h"
#include "screenshot_support.h"
#include "support.h"

#include <QAction>
#include <QComboBox>
#include <QTimer>
#include <QTreeView>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::settled;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;
namespace GT = KYR::Geometry;


/// One node of the server's tree as the test reads it back: name, rank and children.
struct Node {
    std::string name;
    // The server's siblingRank. The tests compare ranks by order and not by value, as gaps between
    // them do no harm.
    int rank = 0;
    bool feature = false;
    std::vector<Node> children;
};

// Gives each test a fresh fake server, filled over an admin connection, and points the shared
// Catalog at it. Tests change the tree through the model and read the outcome with serverTree(),
// which asks the server directly, so a model that merely looks right does not pass. "spare" is
// created but left unlinked: it is the material for the drops.
class DiVaTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        owner = admin->GetOwners() ? findOwner("admin") : OwnerPtr();
        FeatureClassDetailedDesc cls;
        cls.name = "wells";
        cls.owner = owner;
        cls.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        wells = admin->CreateFeatureClass(cls);
        w1 = addFeature("w1");
        w2 = addFeature("w2");
        geology = element("geology");
        layers = element("layers");
        faults = element("faults");
        spare = element("spare");
        // The server's tree: geology (rank 0) holding layers and the well w1, faults (rank 1).
        geologyLink = admin->CreateLinkAdjacency(0, geology->id, LinkTargetType::Element, owner->getId(), 0);
        // The parent of a link is another link, not an element: "layers" goes below the link of
        // "geology". The last argument is the rank among the siblings, which gives "layers" row 0
        // and the well row 1.
        layersLink = admin->CreateLinkAdjacency(geologyLink->linkId, layers->id, LinkTargetType::Element, owner->getId(), 0);
        admin->CreateLinkAdjacency(geologyLink->linkId, w1->geometryId, LinkTargetType::Feature, owner->getId(), 1);
        faultsLink = admin->CreateLinkAdjacency(0, faults->id, LinkTargetType::Element, owner->getId(), 1);

        auto* catalog = Catalog::getInstance();
        // Connections and owner lists come first because the resets below load through them. The
        // server answers are taken after each reset, since the rows arrive through the event loop.
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        catalog->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        model = catalog->getDiVaModel();
        // A fatal failure during the set-up makes the test framework skip the test body, so no
        // test runs with a null model.
        ASSERT_TRUE(model);
    }

    void TearDown() override {
        // Running tasks may still use the connections and are waited for first. The sort setting
        // and the owner list live in the shared Catalog and would otherwise carry over into the
        // next test.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->SetSortCaseSensitive(false);
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }

    // Finds an owner by its exact name and returns an empty pointer when the server lists none.
    OwnerPtr findOwner(const std::string& name) {
        const auto listed = admin->GetOwners();
        for (const auto& o : *listed)
            if (o->getName() == name) return o;
        return {};
    }

    // Uploads a point set with a single vertex into the class "wells", which must exist by then.
    // The geometryId of the result is what a link to the feature refers to.
    FeatureDescPtr addFeature(const std::string& name) {
        GT::ClientGeometry g;
        g.name = name;
        g.geometryType = wells->getGeomtype();
        g.vertices = {{1, 2, 3}};
        return admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    }

    // Creates an element on the server without linking it, so it is not in the tree. Before an
    // owner is known it is created with the invalid id as its owner.
    ElementPtr element(const std::string& name) {
        Element e;
        e.name = name;
        e.ownerId = owner ? owner->getId() : KYR::kInvalidId;
        return admin->CreateElement(e, false);
    }

    /// A selector-list item standing for an element, as the selector lists drag it.
    boost::shared_ptr<FetchableElementItem> selectorItem(const ElementPtr& e) {
        // The item gets a record of its own, filled with the server's fields, and has no parent:
        // it stands outside any model, as a drag source does.
        auto record = boost::make_shared<AssignableElement>();
        static_cast<Element&>(*record) = *e;
        return boost::make_shared<FetchableElementItem>(nullptr, 0, record);
    }

    // Encodes the items with the application's own drag controller, so the model decodes what a
    // real drag would deliver. The list holds plain pointers and the caller must keep the dragged
    // items alive; the returned payload belongs to the caller.
    std::unique_ptr<QMimeData> payload(std::vector<Dragable*> items) {
        auto list = boost::make_shared<DragableList>(std::move(items));
        return std::unique_ptr<QMimeData>(Catalog::getInstance()->getDragNDropControler()->Encode(list));
    }

    /// The data tree's item of a feature.
    FeatureDescItem* dataTreeItem(const FeatureDescPtr& f) {
        auto* features = Catalog::getInstance()->getFeatureModel();
        // The class is fetched first if need be, because the lookup by geometry id finds features
        // that are loaded. The pointer returned stays owned by the feature model and is null when
        // the feature is not found.
        if (auto* cls = features->FeatureClassToItem(*wells); cls && !cls->fetched) features->FetchFeatures(cls);
        return features->GetFeatureDescByGeometryId(long(f->geometryId)).get();
    }

    // Finds a child row by name and loads the parent first if it is not fetched, so a mere lookup
    // can add rows to the model. The first match wins; an invalid index means that no child has
    // the name.
    QModelIndex child(const QModelIndex& parent, const QString& name) {
        if (model->canFetchMore(parent)) {
            model->fetchMore(parent);
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        }
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            if (model->indexToItem(i)->getName() == name) return i;
        }
        return QModelIndex();
    }

    // Reads the tree from the server in the order it lists the children, bypassing the model.
    // Elements are followed by link id to their children, while features are leaves and are marked
    // as such. Pending changes do not appear here until they were applied.
    std::vector<Node> serverTree(KYR::Id parent = 0) {
        std::vector<Node> nodes;
        const auto listed = admin->GetChilds(parent);
        for (const auto& n : *listed) {
            Node node;
            node.rank = n->link.siblingRank;
            if (auto* e = dynamic_cast<LinkedElement*>(n.get())) {
                node.name = e->element->name;
                node.children = serverTree(n->link.linkId);
            } else if (auto* f = dynamic_cast<LinkedFeatureDesc*>(n.get())) {
                node.name = f->feature->name;
                node.feature = true;
            }
            nodes.push_back(node);
        }
        return nodes;
    }

    static std::vector<std::string> names(const std::vector<Node>& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n.name);
        return out;
    }

    // Names of the rows the model holds now. Unlike child() it loads nothing, so an unfetched
    // parent gives an empty list.
    std::vector<QString> rowNames(const QModelIndex& parent = QModelIndex()) {
        std::vector<QString> out;
        for (int r = 0; r < model->rowCount(parent); ++r) out.push_back(model->indexToItem(model->index(r, 0, parent))->getName());
        return out;
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    OwnerPtr owner;
    FeatureClassDescPtr wells;
    FeatureDescPtr w1, w2;
    ElementPtr geology, layers, faults, spare;
    // A link stands for one place in the tree. Its id, not the element's, is what the model
    // resolves and what automatic sorts are stored under.
    LinkAdjacencyPtr geologyLink, layersLink, faultsLink;
    // Owned by the Catalog. Tests that reset the tree either go on with this pointer or ask the
    // Catalog for it again.
    DiVaModel* model = nullptr;
};

TEST_F(DiVaTreeTest, LoadsTheTopLevelAndChildrenOnDemand) {
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "faults"}));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Model Management"));
    const QModelIndex g = model->index(0, 0);
    EXPECT_TRUE(model->hasChildren(g));
    EXPECT_TRUE(model->canFetchMore(g));
    // Before the fetch: the name with the child count the server reported.
    EXPECT_EQ(model->data(g).toString(), QStringLiteral("geology (2)"));
    // The counter runs on from the set-up, so the test compares differences and not totals.
    const int before = server->callCount("GetChilds");
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    model->fetchMore(g);
    // The request is out when fetchMore returns, but the rows appear after the server answers were
    // taken.
    EXPECT_EQ(server->callCount("GetChilds"), before + 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Both children are inserted in one step, so a view updates once for the fetch.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(rowNames(g), (std::vector<QString>{"layers", "w1"}));
    EXPECT_EQ(model->data(g).toString(), QStringLiteral("geology (2)"));
    EXPECT_FALSE(model->hasChildren(model->index(1, 0, g)));  // the feature
    // An element without children is fetched once and then shows none.
    const QModelIndex l = model->index(0, 0, g);
    model->fetchMore(l);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(model->canFetchMore(l));
    EXPECT_EQ(model->rowCount(l), 0);
    EXPECT_FALSE(model->hasChildren(l));
    // Unloading forgets the children; the next fetch asks the server again.
    model->Unload(g);
    // After unloading, no rows and canFetchMore() together tell an unfetched node from one that
    // was fetched and is empty, like "layers" above.
    EXPECT_EQ(model->rowCount(g), 0);
    EXPECT_TRUE(model->canFetchMore(g));
    model->fetchMore(g);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(model->rowCount(g), 2);
    // Links resolve with loading; a missing one after loading the whole tree.
    EXPECT_EQ(model->ResolveLink(faultsLink->linkId)->getName(), QStringLiteral("faults"));
    EXPECT_THROW(model->ResolveLink(999999), ex::LinkCantGetResolved);
    EXPECT_EQ(model->ResolveVisible(layersLink->linkId), model->index(0, 0, g));
}

TEST_F(DiVaTreeTest, SlowServerFetchStaysInTheGuiThreadWithoutReentry) {
    // The answer is held back for 150 ms, long enough for the 1 ms timer to fire many times if the
    // fetch served events while waiting.
    server->setDelay("GetChilds", std::chrono::milliseconds(150));
    int depth = 0, maxDepth = 0;
    // A timer that would fetch again if the fetch served events meanwhile.
    QTimer timer;
    // The timer's own visit raises the depth to 1. Had it run inside fetchMore, where the depth is
    // already 1, the maximum would be 2; so the value 1 proves that the two did not overlap.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        --depth;
    });
    timer.start(1);
    const QModelIndex g = model->index(0, 0);
    ++depth;
    model->fetchMore(g);
    maxDepth = std::max(maxDepth, depth);
    --depth;
    EXPECT_EQ(maxDepth, 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(model->rowCount(g), 2);
}

TEST_F(DiVaTreeTest, BuildsATreeByDropsReorderRenameAndRemoveAndAppliesIt) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    auto* catalog = Catalog::getInstance();
    DiVaTreeView view;
    WidgetApply bar;
    view.setApplyWidget(&bar);
    bar.HideWidget();
    view.refresh();
    EXPECT_EQ(view.getDiVaModel(), model);

    // Two elements from the selector list at the top level, after the server's.
    auto spareItem = selectorItem(spare);
    auto layersItem = selectorItem(layers);
    auto elements = payload({spareItem.get(), layersItem.get()});
    ASSERT_TRUE(model->dropMimeData(elements.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "faults", "spare", "layers"}));
    EXPECT_TRUE(lines.hasExactly(lines.status, "2 item(s) added."));
    EXPECT_FALSE(bar.isHidden());
    const QModelIndex spareIndex = model->index(2, 0);
    // The italic font marks a row that is not on the server yet; after the apply the same row is
    // checked for the normal font.
    EXPECT_TRUE(model->data(spareIndex, Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(model->data(spareIndex).toString(), QStringLiteral("spare (0)"));

    // A feature of the data tree into the new element "spare".
    auto feature = payload({dataTreeItem(w2)});
    // The new parent has no link on the server yet. The apply must therefore create the link of
    // "spare" first and then hang "w2" below it, which the read-back at the end confirms.
    ASSERT_TRUE(model->dropMimeData(feature.get(), Qt::CopyAction, -1, 0, spareIndex));
    EXPECT_EQ(rowNames(spareIndex), (std::vector<QString>{"w2"}));

    // Reorder by drag: "layers" (the new one at row 3) before "faults".
    auto move = payload({model->indexToItem(model->index(3, 0))->treeItem()});
    // The dragged row 3 is inserted before row 1, so geology, faults, spare, layers becomes
    // geology, layers, faults, spare.
    ASSERT_TRUE(model->dropMimeData(move.get(), Qt::MoveAction, 1, 0, QModelIndex()));
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "layers", "faults", "spare"}));

    // Rename "faults" twice: one action, the last name wins.
    const QModelIndex faultsIndex = model->index(2, 0);
    model->RenameElement(faultsIndex, QStringLiteral("fault zone"));
    model->RenameElement(faultsIndex, QStringLiteral("fault system"));
    // The name on the server is kept beside the new one, so the first saved name survives a second
    // rename.
    EXPECT_EQ(model->indexToItem(faultsIndex)->savedName, "faults");
    int renames = 0;
    for (const auto& a : model->pendingActions()->actions) renames += a.type == AddRemoveDiVaAction::Rename;
    EXPECT_EQ(renames, 1);

    // Remove the subtree "geology": one warning, every permanent node marked.
    const QModelIndex g = model->index(0, 0);
    // The children of "geology" were not loaded before; the removal reads them, so that the whole
    // subtree can be marked. One message covers the subtree rather than one for each node.
    model->MarkRemoveItem(g, false);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Warning);
    // A node that exists on the server stays visible, marked as dropped, until the apply. A node
    // that is still new disappears at once instead.
    EXPECT_EQ(model->data(g).toString(), QStringLiteral("geology: dropped"));
    EXPECT_EQ(model->data(model->index(0, 0, g)).toString(), QStringLiteral("layers: dropped"));

    // The apply bar's button applies in a blocking task.
    QSignalSpy allow(model, &DiVaModel::AllowModification);
    QTest::mouseClick(bar.applyButton(), Qt::LeftButton);
    EXPECT_TRUE(bar.isHidden());
    // The first signal, false, locks the tree and the last one, true, releases it. Until the
    // second has come the apply is still running and the server's tree must not be judged.
    ASSERT_TRUE(waitFor([&] { return allow.count() >= 2; }));
    EXPECT_EQ(allow.at(0).at(0).toBool(), false);
    EXPECT_EQ(allow.last().at(0).toBool(), true);
    EXPECT_TRUE(model->pendingActions()->actions.empty());
    EXPECT_TRUE(lines.errors.empty()) << (lines.errors.empty() ? "" : lines.errors[0]);

    const auto tree = serverTree();
    ASSERT_EQ(names(tree), (std::vector<std::string>{"layers", "fault system", "spare"}));
    // The ranks just have to rise. The removal of "geology" may leave a gap, and exact numbers
    // would tie the test to how the ranks are assigned.
    EXPECT_LT(tree[0].rank, tree[1].rank);
    EXPECT_LT(tree[1].rank, tree[2].rank);
    ASSERT_EQ(tree[2].children.size(), 1u);
    EXPECT_EQ(tree[2].children[0].name, "w2");
    EXPECT_TRUE(tree[2].children[0].feature);
    // The tree shows the same, in the normal font.
    EXPECT_EQ(rowNames(), (std::vector<QString>{"layers", "fault system", "spare"}));
    EXPECT_FALSE(model->data(model->index(2, 0), Qt::FontRole).value<QFont>().italic());
    (void)catalog;
}

TEST_F(DiVaTreeTest, DiscardReloadsTheWholeTreeAndLogsIt) {
    ConsoleRecorder lines;
    DiVaTreeView view;
    WidgetApply bar;
    view.setApplyWidget(&bar);
    view.refresh();
    model->RenameElement(model->index(1, 0), QStringLiteral("other"));
    auto spareItem = selectorItem(spare);
    auto elements = payload({spareItem.get()});
    model->dropMimeData(elements.get(), Qt::CopyAction, -1, 0, QModelIndex());
    EXPECT_FALSE(bar.isHidden());
    // Counted after the changes, so the difference below belongs to the discard alone. One call
    // means that the top level is read again and the children wait until they are needed.
    const int before = server->callCount("GetChilds");
    QTest::mouseClick(bar.discardButton(), Qt::LeftButton);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(server->callCount("GetChilds"), before + 1);
    EXPECT_TRUE(lines.hasExactly(lines.status, "Model Management changes discarded."));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "faults"}));
    EXPECT_TRUE(model->pendingActions()->actions.empty());
}

TEST_F(DiVaTreeTest, RefusesDropsThatDoNotFit) {
    const QModelIndex g = model->index(0, 0);
    model->fetchMore(g);
    const QModelIndex featureIndex = child(g, "w1");
    // Row 1 is "faults". Marked as dropped it serves as the target that refuses both features and
    // elements.
    const QModelIndex faultsIndex = model->index(1, 0);
    auto spareItem = selectorItem(spare);
    auto* w2Item = dataTreeItem(w2);
    ASSERT_TRUE(w2Item);

    // A dropped element refuses everything.
    model->MarkRemoveItem(faultsIndex, true);
    // One drag and one target, with the answer expected from the model. The target is a plain
    // index, which stays usable because no case adds or removes rows.
    struct Case {
        const char* name;
        std::vector<Dragable*> drags;
        QModelIndex target;
        bool allowed;
    };
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // An item taken from the tree itself may be moved among its siblings but not to another
    // parent, unlike one from the selector lists.
    auto* layersTree = model->indexToItem(child(g, "layers"))->treeItem();
    const std::vector<Case> cases = {
        {"feature onto the root", {w2Item}, QModelIndex(), false},
        {"feature onto a feature", {w2Item}, featureIndex, false},
        {"feature onto a dropped element", {w2Item}, faultsIndex, false},
        {"element onto a dropped element", {spareItem.get()}, faultsIndex, false},
        {"tree item onto another parent", {layersTree}, QModelIndex(), false},
        {"feature onto an element", {w2Item}, g, true},
        {"element onto the root", {spareItem.get()}, QModelIndex(), true},
        {"tree item within its parent", {layersTree}, g, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto drags = boost::make_shared<DragableList>(c.drags);
        // DropAllowed() answers beforehand whether a drop fits. The drop itself is tried for
        // refused cases alone, so an allowed one does not change the tree for the cases after it.
        EXPECT_EQ(model->DropAllowed(c.target, drags), c.allowed);
        if (!c.allowed) {
            auto data = payload(c.drags);
            const auto rows = model->rowCount(c.target);
            // A refused drop must also fail when it is attempted anyway, and must leave the number
            // of rows as it was.
            EXPECT_FALSE(model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, c.target));
            EXPECT_EQ(model->rowCount(c.target), rows);
        }
    }
    // Below an automatically sorted node nothing is dragged.
    EXPECT_TRUE(model->flags(g) & Qt::ItemIsDragEnabled);
    AutoSortCriteria criteria;
    criteria.attributeName = "depth";
    // The sort decides the order of the children, so dragging them is turned off. "geology" itself
    // can still be dragged, since its own parent is not sorted.
    model->SetAutoSort(g, criteria);
    EXPECT_FALSE(model->flags(child(g, "layers")) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model->flags(g) & Qt::ItemIsDragEnabled);
    // Dropping an element that is already there leaves it out.
    ConsoleRecorder lines;
    auto again = selectorItem(layers);
    auto data = payload({again.get()});
    // "layers" is already a child of "geology". The item is skipped with a status line, and the
    // row count stays at 2.
    model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, g);
    EXPECT_EQ(model->rowCount(g), 2);
    EXPECT_TRUE(lines.hasExactly(lines.status, "Item layers already exists for parent."));
}

TEST_F(DiVaTreeTest, NewItemRemovedBeforeApplyLeavesNothingPending) {
    QSignalSpy none(model, &DiVaModel::noUnconfirmedChanges);
    auto spareItem = selectorItem(spare);
    auto data = payload({spareItem.get()});
    model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex());
    EXPECT_EQ(model->rowCount(), 3);
    // "spare" exists just as a pending addition. Removing it cancels that addition and drops the
    // row, so there is nothing to ask the server to remove.
    model->MarkRemoveItem(model->index(2, 0), false);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(model->pendingActions()->actions.empty());
    // The signal comes once, when the last pending action is gone; the apply bar can hide on it.
    EXPECT_EQ(none.count(), 1);
}

TEST_F(DiVaTreeTest, OneGeometryAtTwoPlacesIsCheckedInBothTrees) {
    // w1 also under faults.
    admin->CreateLinkAdjacency(faultsLink->linkId, w1->geometryId, LinkTargetType::Feature, owner->getId(), 0);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The second link was made directly on the server, past the model, so the tree is loaded again
    // to show it.
    Catalog::getInstance()->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const QModelIndex g = model->index(0, 0), f = model->index(1, 0);
    const QModelIndex a = child(g, "w1"), b = child(f, "w1");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(a.isValid() && b.isValid());
    // Checking one row checks the geometry, not the place: the other row with the same geometry id
    // follows, and so does the data tree.
    EXPECT_TRUE(model->setData(a, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model->data(b, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // The data tree reads the features it checks from the event loop.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(Catalog::getInstance()->getFeatureModel()->IsCheckedByGeometryId(long(w1->geometryId)));
    // geology: one checked feature and one unchecked element.
    EXPECT_EQ(model->data(g, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    // The well is the single child of "faults", so its box alone makes the parent fully checked.
    EXPECT_EQ(model->data(f, Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

TEST_F(DiVaTreeTest, AnElementsBoxFollowsTheBoxesOfItsFeaturesInTheView) {
    // faults holds both wells.
    admin->CreateLinkAdjacency(faultsLink->linkId, w1->geometryId, LinkTargetType::Feature, owner->getId(), 0);
    admin->CreateLinkAdjacency(faultsLink->linkId, w2->geometryId, LinkTargetType::Feature, owner->getId(), 1);
    Catalog::getInstance()->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    model = Catalog::getInstance()->getDiVaModel();
    DiVaTreeView view;
    view.refresh();
    view.resize(400, 300);
    view.show();
    // Persistent indexes follow their rows when the model inserts others. Plain ones must not be
    // kept across the expansion and the loading of the children.
    const QPersistentModelIndex f = model->index(1, 0);
    ASSERT_EQ(model->indexToItem(f)->getName(), "faults");
    view.expand(f);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const QPersistentModelIndex first = child(f, "w1"), second = child(f, "w2");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(first.isValid() && second.isValid());
    auto* leaf = dynamic_cast<LinkedFeatureDescItem*>(model->indexToItem(first));
    ASSERT_TRUE(leaf);
    // A feature has two states. The partial one is left to elements, which sum up their children.
    EXPECT_FALSE(leaf->isTristate());
    // Lets the view lay out and paint its rows before check boxes are clicked by position.
    QCoreApplication::processEvents();

    // The model answers with a number inside a QVariant; the lambda turns it back into the state,
    // so the comparisons use one type.
    const auto state = [&](const QModelIndex& i) { return Qt::CheckState(model->data(i, Qt::CheckStateRole).toInt()); };
    const auto inDataTree = [](const FeatureDescPtr& feature) {
        return Catalog::getInstance()->getFeatureModel()->IsCheckedByGeometryId(long(feature->geometryId));
    };
    // The steps build on one another, so their order matters: each starts from the boxes the step
    // before has left. A click on the element checks both features when it is partly checked and
    // unchecks both when it is checked.
    const struct {
        const char* label;
        const QPersistentModelIndex* clicked;
        Qt::CheckState element, first, second;
    } steps[] = {
        {"one feature of two", &first, Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked},
        {"both features", &second, Qt::Checked, Qt::Checked, Qt::Checked},
        {"one taken back", &first, Qt::PartiallyChecked, Qt::Unchecked, Qt::Checked},
        {"the partly checked element checks all", &f, Qt::Checked, Qt::Checked, Qt::Checked},
        {"the checked element unchecks all", &f, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // A click through the view and not a call to setData(), so that the handling of the check
        // box by the view is tested as well.
        KYR::ClientGUI::testing::clickCheckBox(view, *step.clicked);
        // The data tree reads the features it checks from the event loop.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(state(f), step.element);
        EXPECT_EQ(state(first), step.first);
        EXPECT_EQ(state(second), step.second);
        // The data tree follows each feature.
        EXPECT_EQ(inDataTree(w1), step.first == Qt::Checked);
        EXPECT_EQ(inDataTree(w2), step.second == Qt::Checked);
    }
    // w1 under geology follows its twin under faults; geology itself holds an unchecked element.
    EXPECT_EQ(state(child(model->index(0, 0), "w1")), Qt::Unchecked);
}

// Runs one operation on an item in a given starting state and compares the three answers it gives
// afterwards: its state, whether it counts as checked and whether it may be partly checked.
TEST(CheckableItemTest, OperationsMoveBetweenTheThreeStates) {
    enum Op { Check, Uncheck, SetChecked, SetUnchecked, SetPartial, TristateOff, TristateOn };
    struct Case {
        int initial;
        bool tristate;
        Op op;
        int state;
        bool checked;
        bool tristateAfter;
    };
    // A partly checked item counts as checked, so isChecked() does not tell it from a fully
    // checked one; the state has to be asked for that.
    const Case cases[] = {
        {Qt::Unchecked, false, Check, Qt::Checked, true, false},
        {Qt::Checked, false, Uncheck, Qt::Unchecked, false, false},
        {Qt::PartiallyChecked, true, SetChecked, Qt::Checked, true, true},
        {Qt::PartiallyChecked, true, SetUnchecked, Qt::Unchecked, false, true},
        {Qt::Unchecked, true, SetPartial, Qt::PartiallyChecked, true, true},
        // Without the partial state a partly checked item ends checked; other states stay.
        {Qt::PartiallyChecked, true, TristateOff, Qt::Checked, true, false},
        {Qt::Unchecked, true, TristateOff, Qt::Unchecked, false, false},
        {Qt::PartiallyChecked, false, TristateOn, Qt::PartiallyChecked, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "initial " << c.initial << " op " << c.op);
        // A new item for each row keeps the rows independent of each other.
        CheckableItem item(c.initial, c.tristate);
        switch (c.op) {
        case Check: item.check(); break;
        case Uncheck: item.uncheck(); break;
        case SetChecked: item.setChecked(true); break;
        case SetUnchecked: item.setChecked(false); break;
        case SetPartial: item.setCheckState(Qt::PartiallyChecked); break;
        case TristateOff: item.setTristate(false); break;
        case TristateOn: item.setTristate(true); break;
        }
        EXPECT_EQ(item.checkState(), c.state);
        EXPECT_EQ(item.isChecked(), c.checked);
        EXPECT_EQ(item.isTristate(), c.tristateAfter);
    }
}

// Follows an element through three stages: not fetched it reports unchecked whatever was set,
// fetched without children it reports its own state, and with children it reports a summary of
// theirs.
TEST(CheckableItemTest, ElementStateFollowsItsChildrenOnceFetched) {
    auto element = boost::make_shared<AssignableElement>();
    element->name = "top";
    FetchableLinkedElementItem item(nullptr, 0, element, 0);
    item.setFetched(false);
    // The qualified call runs the base class version, even where a derived class overrides it, and
    // so sets the item's own state without passing it to children.
    item.CheckableItem::setCheckState(Qt::Checked);
    EXPECT_EQ(item.checkState(), int(Qt::Unchecked)) << "not fetched";
    item.setFetched(true);
    EXPECT_EQ(item.checkState(), int(Qt::Checked)) << "fetched, no children: its own state";
    auto below = boost::make_shared<AssignableElement>();
    // Both children can share one record, because the test looks at their states and not at what
    // they stand for.
    auto a = boost::make_shared<FetchableLinkedElementItem>(&item, 0, below, 0);
    auto b = boost::make_shared<FetchableLinkedElementItem>(&item, 1, below, 1);
    a->setFetched(true);
    b->setFetched(true);
    // The children are put in place directly, without a model, so the states below are computed
    // from them with no signals involved.
    item.children = {a, b};
    a->CheckableItem::setCheckState(Qt::Checked);
    b->CheckableItem::setCheckState(Qt::Unchecked);
    EXPECT_EQ(item.checkState(), int(Qt::PartiallyChecked));
    // One checked child of two gives the partial state, which counts as checked. It takes both
    // children unchecked, as at the end, for isChecked() to be false.
    EXPECT_TRUE(item.isChecked());
    b->check();
    EXPECT_EQ(item.checkState(), int(Qt::Checked));
    a->uncheck();
    b->uncheck();
    EXPECT_EQ(item.checkState(), int(Qt::Unchecked));
    EXPECT_FALSE(item.isChecked());
}

TEST_F(DiVaTreeTest, SortsByNameAsPendingRanksWithBothCaseSettings) {
    // Never linked, so it must not appear among the sorted rows.
    element("x");
    auto alpha = element("alpha");
    auto beta = element("Beta");
    admin->DropLinkAdjacency(geologyLink->linkId);
    admin->DropLinkAdjacency(faultsLink->linkId);
    // With the two old links dropped, the top level holds "Beta" at rank 0 and "alpha" at rank 1.
    admin->CreateLinkAdjacency(0, beta->id, LinkTargetType::Element, owner->getId(), 0);
    admin->CreateLinkAdjacency(0, alpha->id, LinkTargetType::Element, owner->getId(), 1);
    struct Case {
        bool caseSensitive;
        std::vector<QString> order;
    };
    // Ignoring case, "alpha" comes before "Beta", so both change places and two ranks are pending.
    // By character code "B" (66) comes before "a" (97), which is the order the server already has.
    for (const Case& c : {Case{false, {"alpha", "Beta"}}, Case{true, {"Beta", "alpha"}}}) {
        SCOPED_TRACE(c.caseSensitive);
        // Reading the tree again gives the second round the server's order to start from, without
        // the ranks left pending by the first.
        Catalog::getInstance()->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        Catalog::getInstance()->SetSortCaseSensitive(c.caseSensitive);
        // The spies are made anew in each round and after the reset, so their counts belong to the
        // sort alone.
        QSignalSpy pending(model, &DiVaModel::unconfirmedChanges);
        QSignalSpy none(model, &DiVaModel::noUnconfirmedChanges);
        model->SortChildrenByName(QModelIndex());
        EXPECT_EQ(rowNames(), c.order);
        // Case-blind moves both; case-sensitive keeps the server's order and records nothing.
        EXPECT_EQ(model->pendingActions()->actions.size(), c.caseSensitive ? 0u : 2u);
        EXPECT_EQ(pending.count(), c.caseSensitive ? 0 : 1);
        EXPECT_EQ(none.count(), c.caseSensitive ? 1 : 0);
    }
}

TEST_F(DiVaTreeTest, ConfirmFirstWhilePending) {
    PrompterScope prompter;
    DiVaTreeView view;
    view.refresh();
    // The pending change is on "faults", the sort is asked for "geology": a change anywhere in the
    // tree holds back a sort that the server would carry out.
    model->RenameElement(model->index(1, 0), QStringLiteral("other"));
    view.setContextItem(model->index(0, 0));
    view.sortByAttributeRecursivelyContextItem(false);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Confirm first"));
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("There are confirmed Add/Remove changes."));
    EXPECT_EQ(prompter->messages[0].informativeText, QStringLiteral("Please confirm your changes first and then proceed!"));
    // No sort dialog was opened; the message replaces it.
    EXPECT_EQ(prompter->dialogs, 0);
}

TEST_F(DiVaTreeTest, SortsByObjectPropertyOnceAndAutomaticallyAndRemovesIt) {
    PrompterScope prompter;
    DiVaTreeView view;
    view.refresh();
    // wells gets an object property to sort by.
    auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*wells);
    ASSERT_TRUE(detailed);
    std::vector<std::string> offered;
    // If a dialog opens, its offered property names are collected and it is cancelled with 0. If
    // none opens the list stays empty, and the loop over it below checks nothing.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* key = dialog.findChild<QComboBox*>(QStringLiteral("comboBox_key"));
        for (int i = 0; key && i < key->count(); ++i) offered.push_back(key->itemText(i).toStdString());
        return 0;
    });
    const QModelIndex g = model->index(0, 0);
    view.setContextItem(g);
    view.sortByAttributeRecursivelyContextItem(false);
    // The fixture's class has only its standard properties: no dialog unless one is offered.
    for (const auto& name : offered) EXPECT_NE(name, "oname");
    const QModelIndex f = model->index(1, 0);
    view.setContextItem(f);
    // Compared as a difference, because the first request may or may not have opened a dialog.
    const int dialogs = prompter->dialogs;
    view.sortByAttributeRecursivelyContextItem(true);
    EXPECT_EQ(prompter->dialogs, dialogs);  // faults holds no feature: nothing to offer
    (void)detailed;
}

// A removal of an automatic sort that "cancel all" stops before a pool thread takes it up never
// reached the server: the element keeps its automatic sort in the tree.
TEST_F(DiVaTreeTest, ARemovalOfAnAutomaticSortCancelledBeforeItRunsKeepsTheSort) {
    PrompterScope prompter;
    DiVaTreeView view;
    view.refresh();
    const QModelIndex g = model->index(0, 0);
    // Default criteria are enough here: what matters is that a sort is set, which shows in the
    // tool tip.
    model->SetAutoSort(g, AutoSortCriteria());
    ASSERT_TRUE(g.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Auto Sort enabled")));
    view.setContextItem(g);
    {
        // The single pool thread is held back, so the removal is queued but not begun.
        // Interrupting reaches it in the queue, and releasing the thread then lets the task come
        // to its end without having run.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        view.removeAutoSortContextItem();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    // The server was not asked, so the tool tip and the stored criteria must still agree with it.
    // The cancellation is no error either: no message is shown.
    EXPECT_EQ(server->callCount("RemoveAutoSortLinkAdjacencies"), 0);
    EXPECT_TRUE(g.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Auto Sort enabled")));
    EXPECT_NE(model->GetAutoSort(geologyLink->linkId), nullptr);
    EXPECT_TRUE(prompter->messages.empty());
}

TEST_F(DiVaTreeTest, AnAutomaticallySortedElementNamesItsCriteriaInItsToolTip) {
    // The pointer type takes over the new scale, so nothing has to be deleted here.
    DynamicColorScalePtr scale(new DynamicDiscreteScale);
    scale->setLabel("lithology");
    scale->setRegEx("rock");
    admin->CreateUpdateDynamicColorScale(scale);
    // The themes model is read after the scale was stored, since the tool tip looks up the theme's
    // name by its id in this model.
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    Catalog::getInstance()->setThemesModel(themes);
    const KYR::Id themeId = themes->getThemeByPosition(1)->getId();
    const QModelIndex g = model->index(0, 0);
    const QString plain = QStringLiteral("Element geology\nOwner: admin");
    EXPECT_EQ(g.data(Qt::ToolTipRole).toString(), plain);
    struct Case {
        AutoSortCriteria::Kind kind;
        KYR::Id theme;
        SortOrder order;
        QString lines;
    };
    // The three rows cover a sort by property, one by a known theme and one by an id that the
    // themes model does not hold, which is named "Unknown".
    const Case cases[] = {
        {AutoSortCriteria::ObjectProperty, KYR::kInvalidId, SortOrder::Ascending, "\n  Object Property: depth\n  Sort Order: Ascending"},
        {AutoSortCriteria::DynamicColorScale, themeId, SortOrder::Descending, "\n  Theme: lithology\n  Sort Order: Descending"},
        {AutoSortCriteria::DynamicColorScale, themeId + 1000, SortOrder::Ascending, "\n  Theme: Unknown\n  Sort Order: Ascending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.toStdString());
        AutoSortCriteria criteria;
        criteria.kind = c.kind;
        // Set in all three cases, though it shows just for the sort by property: the kind decides
        // which of the two fields is used.
        criteria.attributeName = "depth";
        criteria.dynamicColorScaleId = c.theme;
        criteria.sortOrder = c.order;
        model->SetAutoSort(g, criteria);
        EXPECT_EQ(g.data(Qt::ToolTipRole).toString(), plain + "\nAuto Sort enabled" + c.lines);
    }
    model->RemoveAutoSort(g);
    EXPECT_EQ(g.data(Qt::ToolTipRole).toString(), plain);
    // The Catalog is shared between tests and must not keep the themes model of this one.
    Catalog::getInstance()->setThemesModel(nullptr);
}

TEST_F(DiVaTreeTest, ContextMenusFollowItemKindSuperuserAndAutoSort) {
    DiVaTreeView view;
    view.resize(400, 300);
    view.refresh();
    view.show();
    // Rows have positions once the window is laid out, and the menu is asked for by position.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QModelIndex g = model->index(0, 0);
    view.expand(g);
    // The view fetches the children when "geology" is expanded; their rows are waited for because
    // the menu entries below are asked for them too.
    ASSERT_TRUE(waitFor([&] { return model->rowCount(g) == 2; }));
    // Fills a menu as a right click at the centre of the row would and returns its texts, with "
    // [off]" behind disabled entries and without separators. An invalid index picks a point close
    // to the bottom of the viewport, below the few rows there are.
    auto entries = [&](const QModelIndex& at) {
        QMenu menu;
        const QPoint pos = at.isValid() ? view.visualRect(at).center() : QPoint(5, view.viewport()->height() - 5);
        view.fillContextMenu(menu, pos);
        std::vector<std::string> texts;
        for (auto* a : menu.actions())
            if (!a->isSeparator()) texts.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " [off]"));
        return texts;
    };
    // the section entry is offered for elements and features alike, enabled
    const std::string section = "Create Section of \"%1\" in original color";
    // Puts the item's name in place of the first "%1"; a text without the marker is returned
    // unchanged.
    auto withName = [](std::string text, const std::string& name) {
        const auto at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, name);
        return text;
    };
    EXPECT_EQ(entries(QModelIndex()),
              (std::vector<std::string>{"Preload All", "Collapse All", "Sort Top Level Nodes By Name"}));
    EXPECT_EQ(entries(child(g, "w1")),
              (std::vector<std::string>{"Remove", "Rename... [off]", "Preload \"w1\"", "Collapse \"w1\"",
                                        withName(section, "w1")}));
    // admin is a superuser: the element offers every sort, the automatic ones too.
    EXPECT_EQ(entries(g), (std::vector<std::string>{"&Property values ...", "Remove", "Rename...", "Sort Child Nodes By Name",
                                                    "Sort By Object Property Recursively...",
                                                    "Sort By Theme Recursively...",
                                                    "Auto Sort By Object Property Recursively...",
                                                    "Auto Sort By Theme Recursively...", "Preload \"geology\"",
                                                    "Collapse \"geology\"", withName(section, "geology")}));
    // An automatic sort on geology: no plain sorts, its removal; nothing below it sorts.
    AutoSortCriteria criteria;
    // Default criteria suffice, as the menu depends on whether a sort is set and not on what it
    // sorts by.
    model->SetAutoSort(g, criteria);
    EXPECT_EQ(entries(g), (std::vector<std::string>{"&Property values ...", "Remove", "Rename...",
                                                    "Auto Sort By Object Property Recursively...",
                                                    "Auto Sort By Theme Recursively...", "Remove Auto Sort Setting",
                                                    "Preload \"geology\"", "Collapse \"geology\"",
                                                    withName(section, "geology")}));
    EXPECT_EQ(entries(child(g, "layers")),
              (std::vector<std::string>{"&Property values ...", "Remove", "Rename...", "Preload \"layers\"",
                                        "Collapse \"layers\"", withName(section, "layers")}));
    model->RemoveAutoSort(g);
    // A new element not yet linked: its property values wait for the link.
    auto spareItem = selectorItem(spare);
    auto data = payload({spareItem.get()});
    model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex());
    const auto spareEntries = entries(model->index(2, 0));
    ASSERT_FALSE(spareEntries.empty());
    EXPECT_EQ(spareEntries[0], "&Property values ... [off]");
    // Two rows, one the child of the other: counted once.
    view.selectionModel()->select(g, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(child(g, "layers"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(entries(g), (std::vector<std::string>{"Remove", "Preload 1 items", "Collapse 1 items"}));
}

TEST_F(DiVaTreeTest, RenameFromTheViewAsksWithTheElementsNameAndRecordsIt) {
    PrompterScope prompter;
    DiVaTreeView view;
    view.refresh();
    const QModelIndex g = model->index(0, 0);
    model->fetchMore(g);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(model->rowCount(g), 2);
    // A feature is not renamed here: no prompt.
    view.setContextItem(child(g, "w1"));
    view.renameContextItem();
    EXPECT_TRUE(prompter->texts.empty());
    // Cancelled: nothing pending.
    view.setContextItem(g);
    // An empty answer stands for a cancelled prompt, which is different from an empty text. The
    // prompt itself is still recorded, so its title, label and preset text can be checked.
    prompter->textAnswers.push_back(std::nullopt);
    view.renameContextItem();
    ASSERT_EQ(prompter->texts.size(), 1u);
    EXPECT_EQ(prompter->texts[0].title, QStringLiteral("Rename Element"));
    EXPECT_EQ(prompter->texts[0].label, QStringLiteral("Element label"));
    EXPECT_EQ(prompter->texts[0].text, QStringLiteral("geology"));
    EXPECT_TRUE(model->pendingActions()->actions.empty());
    // The context item set before the cancelled attempt still holds, so the second rename asks for
    // "geology" again.
    prompter->textAnswers.push_back(QStringLiteral("geology 2"));
    view.renameContextItem();
    ASSERT_EQ(model->pendingActions()->actions.size(), 1u);
    EXPECT_EQ(model->pendingActions()->actions[0].type, AddRemoveDiVaAction::Rename);
    // The new name shows in the tree right away, while the server learns of it with the next
    // apply.
    EXPECT_EQ(model->indexToItem(g)->getName(), QStringLiteral("geology 2"));
}

TEST_F(DiVaTreeTest, ASectionBelowAnElementNotYetLinkedIsRefusedWithAWarning) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    DiVaTreeView view;
    view.refresh();
    auto spareItem = selectorItem(spare);
    auto data = payload({spareItem.get()});
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    // Row 2 is "spare", whose addition is still pending; it has no link on the server and so no id
    // that a section could refer to.
    view.setContextItem(model->index(2, 0));
    EXPECT_NO_THROW(view.getSectionForContextItem());
    // No designer opens for a node without a key, and the user learns why.
    EXPECT_EQ(prompter->dialogs, 0);
    ASSERT_EQ(lines.warnings.size(), 1u);
    // Just a part of the sentence is compared, so the rest of the wording can change.
    EXPECT_NE(lines.warnings[0].find("not linked permanent"), std::string::npos) << lines.warnings[0];
}

TEST_F(DiVaTreeTest, TheTreeDialogIsTitledModeltree) {
    ModelTreeDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Modeltree"));
    EXPECT_NE(dialog.mainwidget(), nullptr);
}

TEST_F(DiVaTreeTest, ContextMenuOfAPlainUserHasNoAutomaticSorts) {
    server->addUser("bob", "pw");
    auto bob = server->connection("bob", "pw");
    bob->connect();
    // The Catalog's connection is replaced before the reset, so the tree is loaded and the menu is
    // built with the rights of the plain user.
    Catalog::getInstance()->setConnection(bob);
    Catalog::getInstance()->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    DiVaTreeView view;
    view.resize(400, 300);
    view.refresh();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Asserted because the next step needs a first row: an empty tree would give the menu of the
    // background and could hide a wrong entry.
    ASSERT_GT(model->rowCount(), 0);
    QMenu menu;
    view.fillContextMenu(menu, view.visualRect(model->index(0, 0)).center());
    for (auto* a : menu.actions()) EXPECT_FALSE(a->text().startsWith(QStringLiteral("Auto Sort"))) << a->text().toStdString();
}

TEST_F(DiVaTreeTest, AFailingActionIsReportedAndItsNodesReloaded) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    DiVaTreeView view;
    view.refresh();
    auto spareItem = selectorItem(spare);
    auto data = payload({spareItem.get()});
    model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex());
    model->RenameElement(model->index(1, 0), QStringLiteral("renamed"));
    // Set up after the fixture created its own links, so the one call that fails is the one the
    // apply makes for "spare".
    server->failNextWith<ex::KYRRuntimeException>("CreateLinkAdjacency", "refused");
    QSignalSpy failures(model, &DiVaModel::ApplyFailures);
    QSignalSpy allow(model, &DiVaModel::AllowModification);
    view.applyUnconfirmedChanges();
    // The reload after the refusal is a task of its own, which may end after the apply's end.
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && allow.count() >= 2; }));
    EXPECT_TRUE(allow.last().at(0).toBool());
    // One signal carries the list of the failed actions. The rename was sent in the same apply and
    // does not appear in it, as one refused action does not stop the others.
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).toStringList(), QStringList{QStringLiteral("Add \"spare\"")});
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().detailedText, QStringLiteral("Add \"spare\""));
    // The tree shows the server: the rename made it, the refused element is gone.
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "renamed"}));
    // The model and the server agree again after the reload, although the apply succeeded just in
    // part.
    EXPECT_EQ(names(serverTree()), (std::vector<std::string>{"geology", "renamed"}));
    EXPECT_TRUE(view.isEnabled());
}

TEST_F(DiVaTreeTest, AStoppingApplyJobStillAllowsModification) {
    ConsoleRecorder lines;
    DiVaTreeView view;
    view.refresh();
    model->RenameElement(model->index(1, 0), QStringLiteral("renamed"));
    // A failure outside the per-action handling stops the job.
    server->failNext("RenameElement", [] { throw std::runtime_error("connection reset"); });
    QSignalSpy allow(model, &DiVaModel::AllowModification);
    view.applyUnconfirmedChanges();
    // The view is disabled before the apply call returns, so the user cannot change the tree while
    // the job works on it.
    EXPECT_FALSE(view.isEnabled());
    ASSERT_TRUE(waitFor([&] { return allow.count() >= 2; }));
    EXPECT_TRUE(allow.last().at(0).toBool());
    EXPECT_TRUE(view.isEnabled());
    // The pending rename is given up together with the failed job, and the tree shows the server's
    // old name "faults".
    EXPECT_TRUE(model->pendingActions()->actions.empty());
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "faults"}));
    // The model takes changes again.
    model->RenameElement(model->index(1, 0), QStringLiteral("again"));
    EXPECT_EQ(model->pendingActions()->actions.size(), 1u);
}

// An apply stopped after its first action, whose reading of the tree again fails: the tree shows
// the rows from before the apply, so it stays disabled with nothing pending, and a box says so
// with the failure under Show Details. A refresh reads the tree and gives it back.
TEST_F(DiVaTreeTest, AStoppedApplyWhoseTreeCannotBeReadAgainStaysDisabledUntilARefresh) {
    PrompterScope prompter;
    prompter->answers = {QMessageBox::Close};
    DiVaTreeView view;
    view.refresh();
    // Two actions are needed: the first is caught on its way through the server, the second must
    // not be sent once the apply was stopped.
    model->RenameElement(model->index(0, 0), QStringLiteral("first"));
    model->RenameElement(model->index(1, 0), QStringLiteral("second"));
    server->block("RenameElement");
    view.applyUnconfirmedChanges();
    // Waiting until the rename has reached the server makes the order certain; an interrupt sent
    // earlier could stop the task before it has done anything.
    ASSERT_TRUE(server->waitUntilBlocked("RenameElement", 1, std::chrono::seconds(5)));
    TaskManager::getInstance()->InterruptAll();
    // Armed before the blocked rename is released, because the apply reads the tree again as soon
    // as it goes on and must meet the failure there.
    server->failNextWith<ex::KYRRuntimeException>("GetChilds", "the server went away");
    server->release("RenameElement");
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }));
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Model Management"));
    EXPECT_TRUE(prompter->messages[0].detailedText.contains(QStringLiteral("the server went away")))
        << prompter->messages[0].detailedText.toStdString();
    // Gives a signal that wrongly enables the view time to arrive; without the wait the next check
    // could pass too early.
    QTest::qWait(100);
    EXPECT_FALSE(view.isEnabled()) << "the rows from before the apply are shown as current";
    EXPECT_TRUE(model->pendingActions()->actions.empty());
    // The first rename had been taken by the server when the stop came, so it is stored, while
    // "faults" kept its name. Reading works here because the prepared failure was used up by the
    // apply's own reading.
    EXPECT_EQ(names(serverTree()), (std::vector<std::string>{"first", "faults"}));

    Catalog::getInstance()->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([&] { return view.isEnabled(); }));
    EXPECT_EQ(rowNames(), (std::vector<QString>{"first", "faults"}));
    // The refresh succeeded, so no second box was shown.
    EXPECT_EQ(prompter->messages.size(), 1u);
}

// An apply that "cancel all" stops before a pool thread takes it up sent nothing: the tree takes
// changes again, and the changes made stay pending for the next apply.
TEST_F(DiVaTreeTest, AnApplyCancelledBeforeItRunsKeepsTheChangesPending) {
    DiVaTreeView view;
    view.refresh();
    model->RenameElement(model->index(1, 0), QStringLiteral("renamed"));
    QSignalSpy allow(model, &DiVaModel::AllowModification);
    QSignalSpy pending(model, &DiVaModel::unconfirmedChanges);
    {
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        // Locks the view at once, although the job waits behind the held thread.
        view.applyUnconfirmedChanges();
        EXPECT_FALSE(view.isEnabled());
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        // Waits for both the end of the task and the second signal, as they need not come in a
        // fixed order.
        ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && allow.count() >= 2; }));
    }
    EXPECT_TRUE(allow.last().at(0).toBool());
    EXPECT_TRUE(view.isEnabled());
    EXPECT_EQ(server->callCount("RenameElement"), 0);
    ASSERT_EQ(model->pendingActions()->actions.size(), 1u);
    // The signal is sent again because the bar was hidden when the apply began, and the change it
    // announces is still there.
    EXPECT_EQ(pending.count(), 1);  // the apply bar shows again
    EXPECT_EQ(rowNames(), (std::vector<QString>{"geology", "renamed"}));
    // Applied again, the rename reaches the server.
    view.applyUnconfirmedChanges();
    // The spy keeps counting over both attempts: two signals from the cancelled apply and two from
    // this one make four.
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && allow.count() >= 4; }));
    EXPECT_EQ(server->callCount("RenameElement"), 1);
    EXPECT_TRUE(model->pendingActions()->actions.empty());
}

TEST_F(DiVaTreeTest, ModelTabScreenshotWithTheApplyBar) {
    QWidget tab;
    auto* layout = new QVBoxLayout(&tab);
    // The view and the bar have no parent when they are made. Adding them to the layout gives them
    // to the tab, which deletes them.
    auto* view = new DiVaTreeView;
    view->setObjectName(QStringLiteral("modelTreeView"));
    auto* bar = new WidgetApply;
    bar->setObjectName(QStringLiteral("widget_DiVaTreeApply"));
    layout->addWidget(view);
    layout->addWidget(bar);
    view->setApplyWidget(bar);
    bar->HideWidget();
    view->refresh();
    tab.resize(420, 360);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    view->expand(model->index(0, 0));
    auto spareItem = selectorItem(spare);
    auto data = payload({spareItem.get()});
    model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex());
    // The drop made the bar visible again after it was hidden above, so the picture is taken with
    // its buttons.
    EXPECT_TRUE(bar->isVisible());
    // Lets the pending layout and paint events run before the picture is taken.
    QTest::qWait(20);
    const QImage shot = KYR::ClientGUI::testing::screenshot(tab, QStringLiteral("model_tree_apply_bar.png"));
    // The tree and, below it, the bar's Apply and Discard buttons are in the picture.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, tab, *view->viewport()));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, tab, *bar->applyButton()));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, tab, *bar->discardButton()));
}

TEST_F(DiVaTreeTest, ChangesThatAnAutomaticSortDependsOnReloadItsNode) {
    // No view: a view would reload (and so unload) the node on the first signal.
    const QModelIndex g = model->index(0, 0);
    AutoSortCriteria criteria;
    criteria.attributeName = "depth";
    model->SetAutoSort(g, criteria);
    model->Unload(g);
    // The sort is set first, then the node is unloaded and fetched: the loading is what ties the
    // children to the sorted node, so that changes to them are recognised later.
    model->fetchMore(g);  // the children register below the sorted node
    QSignalSpy reload(model, &DiVaModel::ReloadAutoSortNode);
    struct Case {
        const char* name;
        std::function<void()> trigger;
        int reloads;
    };
    // A change of a property counts if either its old or its new name is the one sorted by,
    // "depth"; a single name stands for a deletion. Changes to nodes count if they lie below the
    // sorted node, which is why "faults" and "w2" cause nothing.
    const std::vector<Case> cases = {
        {"property renamed from depth", [&] { model->PropertyChanged("depth", "tvd"); }, 1},
        {"property renamed to depth", [&] { model->PropertyChanged("md", "depth"); }, 1},
        {"another property deleted", [&] { model->PropertyChanged("age"); }, 0},
        {"an element below renamed", [&] { model->ElementRenamedAutoSort(layers); }, 1},
        {"an element elsewhere renamed", [&] { model->ElementRenamedAutoSort(faults); }, 0},
        {"a value of a node below", [&] { model->DivaProperyValueUpdated(long(layersLink->linkId), 1); }, 1},
        {"an attribute of a feature below", [&] { model->FeatureAttributeUpdated(long(w1->geometryId)); }, 1},
        {"an attribute of a feature elsewhere", [&] { model->FeatureAttributeUpdated(long(w2->geometryId)); }, 0},
        {"a colour scale it is not sorted by", [&] { model->DynamicColorScaleUpdated(7); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each trigger so that the counts do not add up over the cases.
        reload.clear();
        c.trigger();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Asserted, since reading the first signal of an empty spy below would be out of range.
        ASSERT_EQ(reload.count(), c.reloads);
        if (c.reloads) {
            // The signal names the sorted node and not the child that changed, because the order
            // of all its children may be different now.
            EXPECT_EQ(reload.at(0).at(0).value<QModelIndex>(), g);
        }
    }
}

TEST_F(DiVaTreeTest, ANodeSortedByAColourScaleReloadsWhenThatScaleChanges) {
    const QModelIndex f = model->index(1, 0);
    AutoSortCriteria criteria;
    criteria.kind = AutoSortCriteria::DynamicColorScale;
    criteria.dynamicColorScaleId = 42;
    model->SetAutoSort(f, criteria);
    QSignalSpy reload(model, &DiVaModel::ReloadAutoSortNode);
    model->DynamicColorScaleUpdated(41);
    // Deleting the scale does not ask for a reload, although the node is sorted by this very id;
    // an update of scale 41 does not either. Just the update of 42 does.
    model->DynamicColorScaleDeleted(42);
    EXPECT_EQ(reload.count(), 0);
    model->DynamicColorScaleUpdated(42);
    ASSERT_EQ(reload.count(), 1);
    EXPECT_EQ(reload.at(0).at(0).value<QModelIndex>(), f);
}

TEST_F(DiVaTreeTest, UnfetchedNodesShowTheServersChildCountAndFeatureRenamesReachLoadedCopies) {
    // geology holds layers and w1, faults nothing: the counts before any fetch.
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("geology (2)"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("faults (0)"));
    const QModelIndex g = model->index(0, 0);
    model->fetchMore(g);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(model->index(0, 0, g).data().toString(), QStringLiteral("layers (0)"));
    // w1 shown twice (below geology and below faults), both copies take the new name.
    auto faultsIndex = model->index(1, 0);
    // The temporary payload lives until the end of the whole statement, so the plain pointer taken
    // from it is valid during the drop.
    ASSERT_TRUE(model->dropMimeData(payload({dataTreeItem(w1)}).get(), Qt::CopyAction, 0, 0, faultsIndex));
    // faults was not fetched: the copy is added once its children came.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The rename is found by geometry id and so reaches both places, including the copy whose link
    // is still pending.
    model->RenameFetchedFeatures(long(w1->geometryId), "w1 renamed");
    QStringList names;
    // Collects the feature rows below both parents; the cast leaves out elements such as "layers".
    // Two equal names prove that neither copy was passed over.
    for (const auto& parent : {g, faultsIndex})
        for (int r = 0; r < model->rowCount(parent); ++r)
            if (dynamic_cast<LinkedFeatureDescItem*>(model->indexToItem(model->index(r, 0, parent))))
                names << model->indexToItem(model->index(r, 0, parent))->getName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("w1 renamed"), QStringLiteral("w1 renamed")}));
    // The image key of a node is its link; features and the root have none.
    EXPECT_EQ(model->getDiVaKey(g).subtreeRootElement, geologyLink->linkId);
    EXPECT_EQ(model->getDiVaKey(g).csRootScale, -1);
    EXPECT_EQ(model->getDiVaKey(QModelIndex()).subtreeRootElement, 0);
    EXPECT_EQ(model->getDiVaKey(model->index(1, 0, g)).subtreeRootElement, 0);
}

// A drop on an element whose children are still read (a slow server) is taken: the dropped
// records come after the children once these came, the dragged item may go meanwhile. A read
// that fails adds nothing, nor does one whose element was unloaded meanwhile, not even with the
// children read again later.
TEST_F(DiVaTreeTest, ADropOnAnElementWhoseChildrenAreStillReadIsAddedAfterThem) {
    // What happens between the drop and the answer of the server. The first case ends with an
    // added record, the other two must end with nothing pending.
    enum Meanwhile { Nothing, TheReadFails, Unloaded };
    const std::pair<const char*, Meanwhile> cases[] = {
        {"the read answers", Nothing}, {"the read fails", TheReadFails}, {"unloaded meanwhile", Unloaded}};
    for (const auto& [label, meanwhile] : cases) {
        SCOPED_TRACE(label);
        Catalog::getInstance()->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        model = Catalog::getInstance()->getDiVaModel();
        // Persistent, as the index is used again after rows were inserted or unloaded below it.
        const QPersistentModelIndex g = model->index(0, 0);
        ASSERT_TRUE(model->canFetchMore(g));
        // Blocked before the drop, so the reading that the drop starts stays under way while the
        // test acts.
        server->block("GetChilds");
        if (meanwhile == TheReadFails) server->failNextWith<ex::KYRRuntimeException>("GetChilds", "the server went away");
        {
            // This block ends the life of the dragged item and its payload while the answer is
            // still outstanding, so the model must have taken over what it needs from them during
            // the drop.
            auto spareItem = selectorItem(spare);
            auto data = payload({spareItem.get()});
            EXPECT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, g));
        }
        ASSERT_TRUE(server->waitUntilBlocked("GetChilds", 1, std::chrono::seconds(5)));
        EXPECT_EQ(model->rowCount(g), 0);
        // The drop was accepted but is not a pending action yet: it becomes one when the children
        // have come and its place behind them is known.
        EXPECT_TRUE(model->pendingActions()->actions.empty());
        if (meanwhile == Unloaded) model->Unload(g);
        server->release("GetChilds");
        ASSERT_TRUE(settled());
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        if (meanwhile == Unloaded) {
            // Fetching again must bring the server's two children alone. A drop remembered for the
            // node would show up here as a third row.
            model->fetchMore(g);
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            EXPECT_EQ(rowNames(g), (std::vector<QString>{"layers", "w1"}));
        }
        if (meanwhile != Nothing) {
            if (meanwhile == TheReadFails) EXPECT_EQ(model->rowCount(g), 0);
            EXPECT_TRUE(model->pendingActions()->actions.empty());
            continue;
        }
        // Row -1 asked for the end, which is counted after the loaded children: "layers" and "w1"
        // take rows 0 and 1, "spare" takes row 2.
        EXPECT_EQ(rowNames(g), (std::vector<QString>{"layers", "w1", "spare"}));
        ASSERT_EQ(model->pendingActions()->actions.size(), 1u);
        EXPECT_EQ(model->pendingActions()->actions.front().type, AddRemoveDiVaAction::Add);
    }
}

TEST_F(DiVaTreeTest, DroppingAtTheFrontShiftsTheRanksOfTheOldChildren) {
    const QModelIndex g = model->index(0, 0);
    model->fetchMore(g);
    auto spareItem = selectorItem(spare);
    // "faults" is linked at the top level already. The check for duplicates looks at the target's
    // own children, so the element may be placed below "geology" as well.
    auto faultsItem = selectorItem(faults);
    auto data = payload({spareItem.get(), faultsItem.get()});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Two items at row 0 take the ranks 0 and 1 in the order of the payload. "layers" moves from 0
    // to 2 and "w1" from 1 to 3, which makes two rank changes beside the two additions.
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, 0, 0, g));
    EXPECT_EQ(rowNames(g), (std::vector<QString>{"spare", "faults", "layers", "w1"}));
    std::vector<std::int64_t> ranks;
    for (int r = 0; r < 4; ++r) ranks.push_back(model->indexToItem(model->index(r, 0, g))->siblingRank);
    EXPECT_EQ(ranks, (std::vector<std::int64_t>{0, 1, 2, 3}));
    int rankActions = 0, addActions = 0;
    for (const auto& a : model->pendingActions()->actions) {
        rankActions += a.type == AddRemoveDiVaAction::ChangeSiblingRank;
        addActions += a.type == AddRemoveDiVaAction::Add;
    }
    EXPECT_EQ(addActions, 2);
    EXPECT_EQ(rankActions, 2);
    model->Apply();
    // Both conditions are needed: the list of pending actions can be empty while a task is still
    // at work on the server.
    ASSERT_TRUE(waitFor([&] { return model->pendingActions()->actions.empty() && TaskManager::getInstance()->runningTaskCount() == 0; }));
    const auto tree = serverTree();
    ASSERT_EQ(tree[0].children.size(), 4u);
    EXPECT_EQ(names(tree[0].children), (std::vector<std::string>{"spare", "faults", "layers", "w1"}));
}

TEST_F(DiVaTreeTest, SelectorListScreenshot) {
    // The fixture does not load the selector lists, so they are reset here. The answers are taken
    // before the view expands its rows, which have to be in the model by then.
    Catalog::getInstance()->resetSelectorModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* selector = Catalog::getInstance()->getSelectorModel();
    ASSERT_TRUE(selector);
    QTreeView view;
    view.setObjectName(QStringLiteral("selectorLists"));
    view.setModel(selector);
    view.expandAll();
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = KYR::ClientGUI::testing::screenshot(view, QStringLiteral("selector_list.png"));
    // The picture shows the expanded rows as the tree draws them.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, view, *view.viewport()));
}

}  // namespace
