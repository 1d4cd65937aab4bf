// The model tree of the main window as a user works it against the stand-in server: elements
// renamed, removed, moved and dropped in, applied while another connection changes the same
// links, or by a user without the right to change them. After each apply the tree shows exactly
// what a fresh listing of the server shows, and a refused change is told to the user.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <QMimeData>
#include <QSignalSpy>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::Id;

/// A node of the tree: the element's name and, for a tree row, the pending state it shows.
struct Node {
    std::string name;
    std::vector<Node> children;
    friend bool operator==(const Node&, const Node&) = default;
};

std::string describe(const std::vector<Node>& nodes) {
    std::string text = "[";
    for (const auto& n : nodes) text += n.name + (n.children.empty() ? "" : " " + describe(n.children)) + ";";
    return text + "]";
}

/// What the server holds, in the order it gives (by rank).
std::vector<Node> serverTree(NetworkInterface& c, Id parent = 0) {
    std::vector<Node> nodes;
    auto listed = *c.GetChilds(parent);
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a->link.siblingRank < b->link.siblingRank;
    });
    for (const auto& n : listed)
        if (auto* e = dynamic_cast<LinkedElement*>(n.get())) nodes.push_back({e->element->name, serverTree(c, n->link.linkId)});
    return nodes;
}

DiVaModel* divaModel() { return Catalog::getInstance()->getDiVaModel(); }

/// What the tree shows, every node loaded first; a row that is not plainly a stored link says so.
std::vector<Node> shownTree(const QModelIndex& parent = QModelIndex()) {
    auto* model = divaModel();
    std::vector<Node> nodes;
    if (model->canFetchMore(parent)) {
        model->fetchMore(parent);
        EXPECT_TRUE(waitFor([&] { return !model->canFetchMore(parent) && settled(); }, 20000));
    }
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        auto* item = model->indexToItem(i);
        if (!item) continue;
        std::string name = item->getName().toStdString();
        if (!item->isLinked()) name += " (not stored)";
        if (item->dropped) name += " (dropped)";
        if (!item->savedName.empty()) name += " (renamed)";
        if (item->getItemType() == DiVaItem::ElementItem) nodes.push_back({name, shownTree(i)});
    }
    return nodes;
}

QModelIndex rowNamed(const QString& name, const QModelIndex& parent) {
    auto* model = divaModel();
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        if (auto* item = model->indexToItem(i); item && item->getName() == name) return i;
    }
    return {};
}

/// The top element "model" with "alpha", "beta" and "gamma" below it (ranks 0, 1, 2), and the
/// element "delta" of the element list, linked nowhere.
struct Seeded {
    Id owner = KYR::kInvalidId;
    Id modelLink = KYR::kInvalidId;
    std::map<std::string, Id> links;     // by element name
    std::map<std::string, Id> elements;  // by element name
};

Seeded seed(NetworkInterface& admin) {
    Seeded s;
    s.owner = ownId(admin);
    createClass(admin, "action_points", KYR::Geometry::GeometryTypes::PointSet);
    const auto model = makeElement(admin, "model", s.owner);
    s.elements["model"] = model->id;
    s.modelLink = admin.CreateLinkAdjacency(0, model->id, LinkTargetType::Element, s.owner, 0)->linkId;
    int rank = 0;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        const auto e = makeElement(admin, name, s.owner);
        s.elements[name] = e->id;
        s.links[name] = admin.CreateLinkAdjacency(s.modelLink, e->id, LinkTargetType::Element, s.owner, rank++)->linkId;
    }
    s.elements["delta"] = makeElement(admin, "delta", s.owner)->id;
    return s;
}

/// A drag of the element `id` of `admin`'s server, as the element list gives it.
std::unique_ptr<QMimeData> elementDrag(NetworkInterface& admin, Id id,
                                       std::vector<boost::shared_ptr<FetchableElementItem>>& keep) {
    auto record = boost::make_shared<AssignableElement>();
    const auto stored = admin.GetElements();
    for (const auto& e : *stored)
        if (e && e->getId() == id) static_cast<Element&>(*record) = static_cast<const Element&>(*e);
    keep.push_back(boost::make_shared<FetchableElementItem>(nullptr, 0, record));
    return std::unique_ptr<QMimeData>(Catalog::getInstance()->getDragNDropControler()->Encode(
        boost::make_shared<DragableList>(std::vector<Dragable*>{keep.back().get()})));
}

bool applyAndSettle() {
    divaModel()->Apply();
    return waitFor([] { return settled() && divaModel()->pendingActions()->actions.empty() && divaModel()->rowCount() > 0; },
                   20000);
}

bool toldNotPermanent(const ScriptedPrompter& prompter) {
    return std::any_of(prompter.messages.begin(), prompter.messages.end(), [](const auto& m) {
        return m.text.startsWith(QStringLiteral("Some changes could not be made permanent."));
    });
}

// ---- changes of links that another connection changed meanwhile ---------------------------------

struct ElsewhereCase {
    const char* name;
    /// What the user does in the tree (below "model", which is loaded).
    std::function<void(NetworkInterface& admin, const Seeded&, std::vector<boost::shared_ptr<FetchableElementItem>>&)> act;
    /// What another connection does before the user applies.
    std::function<void(NetworkInterface& other, const Seeded&)> elsewhere;
};

void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class ChangedElsewhereTest : public ::testing::TestWithParam<ElsewhereCase> {};

// Every case also renames "model", which the server keeps: a refused change leaves the others
// stored, and the tree shows the server's tree, with no row the server did not keep and no row
// it dropped.
TEST_P(ChangedElsewhereTest, TheTreeAfterApplyIsTheServersTreeAndTheRefusalIsTold) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const Seeded s = seed(*admin);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const QModelIndex top = divaModel()->ResolveVisible(s.modelLink);
    ASSERT_TRUE(top.isValid());
    ASSERT_EQ(shownTree(top).size(), 3u);

    std::vector<boost::shared_ptr<FetchableElementItem>> keep;
    GetParam().act(*admin, s, keep);
    divaModel()->RenameElement(divaModel()->ResolveVisible(s.modelLink), QStringLiteral("model_v2"));
    auto other = admin->fork();
    GetParam().elsewhere(*other, s);

    QSignalSpy refused(divaModel(), &DiVaModel::ApplyFailures);
    ASSERT_TRUE(applyAndSettle());
    EXPECT_EQ(refused.count(), 1);
    EXPECT_TRUE(toldNotPermanent(*prompter.prompter));

    const auto stored = serverTree(*admin->fork());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().name, "model_v2");
    const auto shown = shownTree();
    EXPECT_EQ(shown, stored) << "shown " << describe(shown) << "\nstored " << describe(stored);
}

const ElsewhereCase kElsewhere[] = {
    {"RenameOfAnElementDeletedElsewhere",
     [](NetworkInterface&, const Seeded&, auto&) {
         const QModelIndex top = divaModel()->index(0, 0);
         divaModel()->RenameElement(rowNamed(QStringLiteral("alpha"), top), QStringLiteral("alpha_v2"));
     },
     [](NetworkInterface& other, const Seeded& s) {
         other.DropLinkAdjacency(s.links.at("alpha"));
         other.DropElement(s.elements.at("alpha"));
     }},
    {"RemovalOfALinkDroppedElsewhere",
     [](NetworkInterface&, const Seeded&, auto&) {
         divaModel()->MarkRemoveItem(rowNamed(QStringLiteral("beta"), divaModel()->index(0, 0)), true);
     },
     [](NetworkInterface& other, const Seeded& s) { other.DropLinkAdjacency(s.links.at("beta")); }},
    {"MoveOfALinkDroppedElsewhere",
     [](NetworkInterface&, const Seeded&, auto&) {
         const QModelIndex top = divaModel()->index(0, 0);
         auto* gamma = divaModel()->indexToItem(rowNamed(QStringLiteral("gamma"), top));
         std::unique_ptr<QMimeData> move(Catalog::getInstance()->getDragNDropControler()->Encode(
             boost::make_shared<DragableList>(std::vector<Dragable*>{gamma->treeItem()})));
         ASSERT_TRUE(divaModel()->dropMimeData(move.get(), Qt::MoveAction, 0, 0, top));
     },
     [](NetworkInterface& other, const Seeded& s) { other.DropLinkAdjacency(s.links.at("gamma")); }},
    {"DropBelowAnElementUnlinkedElsewhere",
     [](NetworkInterface& admin, const Seeded& s, auto& keep) {
         const QModelIndex beta = rowNamed(QStringLiteral("beta"), divaModel()->index(0, 0));
         ASSERT_TRUE(beta.isValid());
         if (divaModel()->canFetchMore(beta)) {
             divaModel()->fetchMore(beta);
             ASSERT_TRUE(waitFor([&] { return !divaModel()->canFetchMore(beta) && settled(); }));
         }
         auto drag = elementDrag(admin, s.elements.at("delta"), keep);
         ASSERT_TRUE(divaModel()->dropMimeData(drag.get(), Qt::CopyAction, -1, 0, beta));
         ASSERT_EQ(divaModel()->rowCount(beta), 1);
     },
     [](NetworkInterface& other, const Seeded& s) { other.DropLinkAdjacency(s.links.at("beta")); }},
};

INSTANTIATE_TEST_SUITE_P(ModelTreeActionsOverGrpc, ChangedElsewhereTest, ::testing::ValuesIn(kElsewhere),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- changes by a user who may only read the elements -----------------------------------------

// A rename, a removal and a move by a user with read access alone: the server refuses all three,
// the user is told, and the tree shows the stored names, rows and order again (no row left
// marked dropped, no name the server did not take).
TEST(ModelTreeReaderOverGrpcTest, ChangesTheServerRefusesForLackOfRightsLeaveTheTreeAsStored) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const Seeded s = seed(*admin);
    const auto reader = admin->CreateUser("tree_reader", "reader-pw-51", false);
    ASSERT_TRUE(reader);
    for (const char* name : {"model", "alpha", "beta", "gamma"}) {
        Element e;
        e.id = s.elements.at(name);
        e.name = name;
        e.ownerId = s.owner;
        admin->grantAccessRightOnElement(e, *reader, ACCESS_READ);
    }
    PrompterScope prompter;
    StandInMainWindow window;
    const auto endPoint = admin->getEndPoint();
    ASSERT_TRUE(window.connect(standInFactory(endPoint),
                               {QStringLiteral("127.0.0.1"), QString::number(endPoint->host->port),
                                QStringLiteral("tree_reader"), QStringLiteral("reader-pw-51")},
                               30000, QSize(1200, 800)));
    ASSERT_TRUE(settled(20000));
    const auto asReader = Catalog::getInstance()->getMainConnection()->fork();
    const auto before = serverTree(*asReader);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before.front().children.size(), 3u) << describe(before);
    const QModelIndex top = divaModel()->ResolveVisible(s.modelLink);
    ASSERT_TRUE(top.isValid());
    ASSERT_EQ(shownTree(), before);

    divaModel()->RenameElement(rowNamed(QStringLiteral("alpha"), top), QStringLiteral("alpha_v2"));
    divaModel()->MarkRemoveItem(rowNamed(QStringLiteral("beta"), top), true);
    auto* gamma = divaModel()->indexToItem(rowNamed(QStringLiteral("gamma"), top));
    std::unique_ptr<QMimeData> move(Catalog::getInstance()->getDragNDropControler()->Encode(
        boost::make_shared<DragableList>(std::vector<Dragable*>{gamma->treeItem()})));
    ASSERT_TRUE(divaModel()->dropMimeData(move.get(), Qt::MoveAction, 0, 0, top));
    // The move gives the siblings new ranks too.
    const auto pending = divaModel()->pendingActions()->actions.size();
    ASSERT_GE(pending, 3u);

    QSignalSpy refused(divaModel(), &DiVaModel::ApplyFailures);
    ASSERT_TRUE(applyAndSettle());
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.front().front().toStringList().size(), int(pending)) << refused.front().front().toStringList().join(';').toStdString();
    EXPECT_TRUE(toldNotPermanent(*prompter.prompter));

    EXPECT_EQ(serverTree(*asReader), before) << "the server took a change it should have refused";
    const auto shown = shownTree();
    EXPECT_EQ(shown, before) << "shown " << describe(shown) << "\nstored " << describe(before);
}

}  // namespace
