// The model-management tree over the server connection of kyr3_api against the stand-in server:
// a tree built by drops, reordered and renamed, applied, and read back by a new connection.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/model_tree/prova_view.h"
#include "kyr_gui/frame/task.h"

#include "conformance.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLineEdit>
#include <QTableView>
#include <QMimeData>
#include <QStyleOptionViewItem>
#include <QSignalSpy>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;

// A tree reduced to names and nesting. Ids are left out so that the server's tree, the model's
// tree and a literal one can be compared with ==; the children are compared in order, so a wrong
// sibling order makes two trees differ.
struct Node {
    std::string name;
    std::vector<Node> children;
    friend bool operator==(const Node&, const Node&) = default;
};

// Reads the tree straight from a connection, past the GUI model. It descends by link id and not by
// element id, because children hang below a link; parent 0 is the top level. Nodes that are not
// elements are skipped, so a feature in the tree would not show up in a comparison.
std::vector<Node> serverTree(NetworkInterface& c, KYR::Id parent = 0) {
    std::vector<Node> nodes;
    // The list is held in a variable because the loop runs over what the pointer refers to; a
    // temporary pointer in the loop header could release the list before the first step.
    const auto listed = c.GetChilds(parent);
    for (const auto& n : *listed)
        if (auto* e = dynamic_cast<LinkedElement*>(n.get())) nodes.push_back({e->element->name, serverTree(c, n->link.linkId)});
    return nodes;
}

// Reads the same shape from the GUI model, depth first, and loads each node on the way. Calling it
// therefore changes the model: afterwards the subtree below the parent is fetched.
std::vector<Node> modelTree(DiVaModel& model, const QModelIndex& parent = QModelIndex()) {
    std::vector<Node> nodes;
    if (model.canFetchMore(parent)) {
        // The children come from the event loop.
        model.fetchMore(parent);
        EXPECT_TRUE(waitFor([&] { return !model.canFetchMore(parent); }));
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        nodes.push_back({model.indexToItem(i)->getName().toStdString(), modelTree(model, i)});
    }
    return nodes;
}

TEST(DiVaTreeOverGrpcTest, ATreeBuiltAndAppliedIsWhatANewConnectionSees) {
    auto connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(connection->isConnected());
    PrompterScope prompter;
    // Creates an element owned by the current user. It exists on the server without a place in the
    // tree until a link to it is created.
    auto element = [&](const std::string& name) {
        Element e;
        e.name = name;
        e.ownerId = connection->getCurrentKYRUser()->getId();
        return connection->CreateElement(e, false);
    };
    const auto model = element("model");
    const auto upper = element("upper");
    const auto lower = element("lower");
    // Just "model" gets a link here. "upper" and "lower" stay unlinked, so they can reach the tree
    // below solely through the drops and the apply.
    connection->CreateLinkAdjacency(0, model->id, LinkTargetType::Element, model->ownerId, 0);

    auto* catalog = Catalog::getInstance();
    // The connections and owner lists are set before the two resets, which load the data tree and
    // the model tree from the server through the catalog.
    catalog->setConnection(connection);
    catalog->setThreadConnection(connection->fork());
    catalog->setAccessibleOwnerList(connection->GetOwners());
    catalog->setCompleteOwnerList(connection->GetAllOwners());
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    catalog->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* tree = catalog->getDiVaModel();
    ASSERT_EQ(tree->rowCount(), 1);
    const QModelIndex top = tree->index(0, 0);

    // "lower" then "upper" dropped below "model", then "upper" moved to the front.
    std::vector<boost::shared_ptr<FetchableElementItem>> items;
    // "lower" comes first on purpose: the later move then has an order to change.
    for (const auto& e : {lower, upper}) {
        auto record = boost::make_shared<AssignableElement>();
        // Assigning through the base class copies the fields of Element and leaves what
        // AssignableElement adds as it was constructed.
        static_cast<Element&>(*record) = *e;
        items.push_back(boost::make_shared<FetchableElementItem>(nullptr, 0, record));
    }
    // Wraps items as the payload of a drag. The list holds plain pointers, so the dragged items
    // must live until the drop has read them.
    auto drag = [&](std::vector<Dragable*> list) {
        return std::unique_ptr<QMimeData>(
            catalog->getDragNDropControler()->Encode(boost::make_shared<DragableList>(std::move(list))));
    };
    auto dropped = drag({items[0].get(), items[1].get()});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Row -1 with a valid parent is how Qt reports a drop on the item itself rather than between
    // two rows; the dropped elements are then appended.
    ASSERT_TRUE(tree->dropMimeData(dropped.get(), Qt::CopyAction, -1, 0, top));
    // "model" was not fetched: the dropped rows are added once its children came.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return !tree->canFetchMore(top); }));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(tree->rowCount(top), 2);
    // Row 1 is "upper" after the first drop. Moved to row 0 it turns the order "lower", "upper"
    // into "upper", "lower".
    auto move = drag({tree->indexToItem(tree->index(1, 0, top))->treeItem()});
    ASSERT_TRUE(tree->dropMimeData(move.get(), Qt::MoveAction, 0, 0, top));
    // The letters outside ASCII must survive the way from QString to the server and back.
    tree->RenameElement(top, QStringLiteral("model ÄÖ"));

    QSignalSpy allow(tree, &DiVaModel::AllowModification);
    tree->Apply();
    // An apply signals twice, once when it locks the tree and once when it gives it back. Waiting
    // for the first signal alone would read the server before the changes are stored.
    ASSERT_TRUE(waitFor([&] { return allow.count() >= 2; }, 20000));
    EXPECT_TRUE(tree->pendingActions()->actions.empty());

    const std::vector<Node> expected{{"model ÄÖ", {{"upper", {}}, {"lower", {}}}}};
    // The fork asks the server itself, so the comparison shows what was stored and not merely what
    // the model displays.
    auto again = connection->fork();
    EXPECT_EQ(serverTree(*again), expected);
    // The test keeps using the pointer taken earlier, so it relies on the reset refilling the same
    // model object instead of making a new one.
    catalog->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(modelTree(*tree), expected);

    // Tasks still running could use the connections, so they are waited for before the connections
    // are dropped. The catalog outlives the test, hence the owner list is cleared too.
    waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    catalog->dropConnections();
    catalog->setAccessibleOwnerList(nullptr);
}

TEST(CommitLogOverGrpcTest, AnEditedMessageIsReadBackByANewConnection) {
    auto connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(connection->isConnected());
    const auto first = connection->BeginCommit("first");
    const auto second = connection->BeginCommit("second");
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(connection);
    CommitLogModel model;
    model.LoadCommitsFromNetwork();
    // At least two: the log may hold commits besides the ones begun here, which is also why the
    // row is searched by its key below instead of by position.
    ASSERT_GE(model.rowCount(), 2);
    EXPECT_EQ(model.getActiveCommitKey(), second);
    QModelIndex row;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.ItemFromIndex(model.index(r, 0))->getKey() == first) row = model.index(r, 2);
    ASSERT_TRUE(row.isValid());
    model.EditCommitMessage(row, QStringLiteral("first, described\nin two lines"));
    // The cell shows the first line of the message, while the stored text checked below keeps both
    // lines.
    EXPECT_EQ(model.data(row).toString(), QStringLiteral("first, described"));

    auto again = connection->fork();
    std::string stored;
    const auto commits = again->ListCommits();
    for (const auto& c : *commits)
        if (c->getKey() == first) stored = c->getMessage();
    EXPECT_EQ(stored, "first, described\nin two lines");
    catalog->dropConnections();
}

TEST(DiVaTreeOverGrpcTest, AnAutomaticSortSetOnTheServerIsLoadedWithTheTree) {
    // The tree reads automatic sorts from the values of the property "M_AUTO_SORTING".
    auto connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(connection->isConnected());
    Element e;
    e.name = "sorted";
    e.ownerId = connection->getCurrentKYRUser()->getId();
    const auto sorted = connection->CreateElement(e, false);
    // The same record is used again with another name, so "plain" has the same owner as "sorted".
    e.name = "plain";
    const auto plain = connection->CreateElement(e, false);
    // The ranks 0 and 1 given to the two links decide the rows by which the items are picked
    // further down.
    const auto sortedLink = connection->CreateLinkAdjacency(0, sorted->id, LinkTargetType::Element, sorted->ownerId, 0);
    connection->CreateLinkAdjacency(0, plain->id, LinkTargetType::Element, plain->ownerId, 1);
    // The sort is set past the model, directly on the connection and for the link, so the tree can
    // learn of it just by loading.
    connection->AutoSortLinkAdjacenciesByObjectPropertyRecursively(sortedLink->linkId, "depth", SortOrder::Descending);

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(connection);
    catalog->setAccessibleOwnerList(connection->GetOwners());
    catalog->setCompleteOwnerList(connection->GetAllOwners());
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    catalog->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* tree = catalog->getDiVaModel();
    ASSERT_EQ(tree->rowCount(), 2);
    auto* first = dynamic_cast<FetchableLinkedElementItem*>(tree->indexToItem(tree->index(0, 0)));
    auto* second = dynamic_cast<FetchableLinkedElementItem*>(tree->indexToItem(tree->index(1, 0)));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->autoSortEnabled);
    EXPECT_FALSE(second->autoSortEnabled);
    // Sorts are looked up by link id, the place in the tree, and the result is null when the node
    // has no sort; that is asserted before it is read.
    const auto* criteria = tree->GetAutoSort(sortedLink->linkId);
    ASSERT_TRUE(criteria);
    EXPECT_EQ(criteria->attributeName, "depth");
    EXPECT_EQ(criteria->sortOrder, SortOrder::Descending);
    // Removing it on the server: the next reload shows a plain node.
    connection->RemoveAutoSortLinkAdjacencies(sortedLink->linkId);
    catalog->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The item is looked up again because the reload may have replaced the one that "first" points
    // to.
    EXPECT_FALSE(dynamic_cast<FetchableLinkedElementItem*>(tree->indexToItem(tree->index(0, 0)))->autoSortEnabled);
    catalog->dropConnections();
    catalog->setAccessibleOwnerList(nullptr);
}

TEST(ProVaOverGrpcTest, AValueSetOnAParentNodeIsInheritedAndAnOwnValueIsReadBackByANewConnection) {
    auto connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(connection->isConnected());
    const auto user = connection->getCurrentKYRUser();
    auto element = [&](const std::string& name) {
        Element e;
        e.name = name;
        e.ownerId = user->getId();
        return connection->CreateElement(e, false);
    };
    DiVaPropertyDesc request;
    request.name = "thickness";
    request.type = KYR::DataType::Double;
    request.ownerId = user->getId();
    const auto thickness = connection->CreateDiVaPropertyDesc(request);
    const auto parent = element("basin");
    const auto child = element("unit");
    // A LinkedElement pairs an element with one of its places in the tree. Property values are
    // attached to that place, so both parts are filled in before values are created or listed.
    LinkedElement parentNode, childNode;
    parentNode.element = parent;
    parentNode.link = *connection->CreateLinkAdjacency(0, parent->id, LinkTargetType::Element, parent->ownerId, 0);
    childNode.element = child;
    // The child's link hangs below the parent's link id. This nesting is what lets the child
    // inherit the parent's value.
    childNode.link =
        *connection->CreateLinkAdjacency(parentNode.link.linkId, child->id, LinkTargetType::Element, child->ownerId, 0);
    connection->CreateDiVaPropertyValue(parentNode, *thickness, TableAttributeVal(thickness, 12.5));

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(connection);
    catalog->resetProVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* model = catalog->getProVaModel();
    ASSERT_TRUE(model);
    model->loadValuesOfElement(childNode);
    // For the child the property is expected in two rows, the inherited value and an empty row for
    // an own one. The loop sorts the rows it finds into these two variables; -1 means that a kind
    // was not found and is caught by the assertions before it is used as a row.
    int inherited = -1, empty = -1;
    for (int r = 0; r < model->rowCount(); ++r) {
        const auto item = model->getItem(model->index(r, 0));
        if (model->getNameOfRow(model->index(r, 0)) != "thickness") continue;
        (item->inherited ? inherited : empty) = r;
    }
    ASSERT_GE(inherited, 0);
    ASSERT_GE(empty, 0);
    EXPECT_DOUBLE_EQ(model->data(model->index(inherited, 2)).toDouble(), 12.5);
    EXPECT_EQ(model->data(model->index(inherited, 0), Qt::ToolTipRole).toString().split(QLatin1Char('\n')).front(),
              QStringLiteral("Value of parent item: basin"));
    // An own value on the child: the parent keeps its value.
    EXPECT_TRUE(model->setData(model->index(empty, 2), 3.0));
    auto fresh = connection->fork();
    // Listing the child's values returns the inherited one too, so the link id of each value tells
    // whose it is. The map would show 3.0 under "basin" if the edit had changed the parent's value
    // instead.
    std::map<std::string, double> byNode;
    const auto listed = fresh->ListDiVaPropertyValues(childNode);
    for (const auto& v : *listed)
        if (v->getDescId() == thickness->id) byNode[v->getLinkedElementId() == childNode.link.linkId ? "unit" : "basin"] =
            boost::any_cast<double>(v->value);
    EXPECT_EQ(byNode, (std::map<std::string, double>{{"basin", 12.5}, {"unit", 3.0}}));
    catalog->dropConnections();
}

// A description constrained to the stand-in's table "geo.lithology", made as the descriptions
// dialog makes it, and a value chosen from the table's rows in the value box: a new connection
// reads the key back with the chosen row's column values.
TEST(ProVaOverGrpcTest, AConstrainedValueIsChosenFromTheTableAndReadBackWithItsRowsColumns) {
    auto connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(connection->isConnected());
    const auto user = connection->getCurrentKYRUser();
    OwnerPtr owner;
    const auto owners = connection->GetOwners();
    // The owner list can hold groups as well as users, so the entry is matched by id and by not
    // being a group.
    for (const auto& o : *owners)
        if (o->getId() == user->getId() && !o->getIsGroup()) owner = o;
    ASSERT_TRUE(owner);
    Element e;
    e.name = "outcrop";
    e.ownerId = user->getId();
    LinkedElement node;
    node.element = connection->CreateElement(e, false);
    node.link = *connection->CreateLinkAdjacency(0, node.element->id, LinkTargetType::Element, e.ownerId, 0);

    auto* catalog = Catalog::getInstance();
    catalog->setConnection(connection);
    catalog->resetProVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* model = catalog->getProVaModel();
    ASSERT_TRUE(model);
    // The model is switched to descriptions before its rows are reset, so that the row counts
    // before and after the addition count descriptions and not values.
    model->setMode(ProVaModel::DescriptionsMode);
    model->resetDescriptionRows();
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    int index = 0;
    // One source column per name, at the positions 0 and 1. The map keys them by name, which is
    // why "colour" comes before "name" when the columns are read back.
    for (const char* name : {"name", "colour"}) {
        (*columns)[name] = boost::make_shared<TableAttributeDesc>(name, "geo.lithology", KYR::DataType::Text, 1, false, "",
                                                                  index, index);
        ++index;
    }
    auto property = boost::make_shared<ConstrainedObjectPropertyDesc>("lithology", "geo.lithology", KYR::DataType::Text, 1,
                                                                      true, columns, ForeignKey::TABLE, "", "", -1, -1);
    const int before = model->rowCount();
    ASSERT_TRUE(model->addPropertyDescription(property, owner));
    // One description adds two rows, one for each of its source columns.
    EXPECT_EQ(model->rowCount(), before + 2);
    DiVaPropertyDescPtr stored;
    const auto descs = connection->ListDiVaPropertyDesc();
    for (const auto& d : *descs)
        if (d->getName() == "lithology") stored = d;
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->isConstrainedDesc());
    EXPECT_EQ(stored->GetSourceTableName(), "geo.lithology");
    // The description was requested as Text but is stored as Int64: its value is the key of a row
    // in the table, and the texts are looked up through that key.
    EXPECT_EQ(stored->getType(), KYR::DataType::Int64);

    model->loadValuesOfElement(node);
    ManageProVaView view;
    // The proxy and the delegate belong to the view, their parent, which deletes them at the end
    // of the test.
    auto* proxy = new ProVaViewFilterProxyModel(&view, true, false);
    proxy->setSourceModel(model);
    view.setModel(proxy);
    auto* delegate = new ProVaItemDelegate(&view);
    QModelIndex colour;
    // The delegate works on the view's model, so the wanted cell is kept as a proxy index; the
    // name of the row can be asked just from the source model, hence the mapping.
    for (int r = 0; r < proxy->rowCount(); ++r)
        if (model->getNameOfRow(proxy->mapToSource(proxy->index(r, 0))) == "colour") colour = proxy->index(r, 2);
    ASSERT_TRUE(colour.isValid());
    // The editor is a child of the viewport but owned here. Being declared after the view it is
    // destroyed first and takes itself off its parent, so it is not deleted twice.
    std::unique_ptr<QWidget> widget(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), colour));
    auto* box = qobject_cast<QComboBox*>(widget.get());
    ASSERT_TRUE(box);
    // The rows of the table arrive as a server answer, so the box is counted after the answer was
    // taken.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(1), QStringLiteral("brown"));
    box->setCurrentIndex(1);
    delegate->setModelData(box, proxy, colour);

    auto fresh = connection->fork();
    const auto listed = fresh->ListDiVaPropertyValues(node);
    ASSERT_EQ(listed->size(), 1u);
    // The stored value is the row's key, 2, and not the position 1 that was chosen in the box.
    EXPECT_EQ(boost::any_cast<std::int64_t>(listed->front()->value), 2);
    ASSERT_EQ(listed->front()->sourceValues.size(), 2u);
    // The source values come in the description's column order.
    ASSERT_EQ(stored->GetSourceColumnNames(), (std::vector<std::string>{"colour", "name"}));
    EXPECT_EQ(boost::any_cast<std::string>(listed->front()->sourceValueAt(1)), "clay");
    // The catalog is switched to the new connection before the reload, so the texts shown
    // afterwards are read back and do not come from the model that made the change.
    catalog->setConnection(fresh);
    model->reloadFromNetwork();
    model->loadValuesOfElement(node);
    std::map<std::string, QString> shown;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->getPropertyDescOfRow(model->index(r, 0))->getName() == "lithology")
            shown[model->getNameOfRow(model->index(r, 0))] = model->data(model->index(r, 2)).toString();
    EXPECT_EQ(shown, (std::map<std::string, QString>{{"colour", QStringLiteral("brown")}, {"name", QStringLiteral("clay")}}));
    catalog->dropConnections();
}

}  // namespace

namespace {

// The descriptions dialog over the stand-in: "Add new property" with "Constrained Table" ticked
// stores one description of the typed name, bound to the chosen table, and the list stays sorted
// by name.
TEST(ProVaOverGrpcTest, AConstrainedDescriptionAddedInTheDialogIsOneDescriptionOfItsNameOverTheTable) {
    auto connection = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(connection->isConnected());
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(connection);
    // The list of tables is set before the dialog is built, since the dialog offers its tables
    // from the catalog.
    catalog->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(connection->ListAllTablesEx())));
    catalog->setAccessibleOwnerList(connection->GetOwners());
    catalog->setCompleteOwnerList(connection->GetAllOwners());
    // The access levels belong to the catalog, which is shared with other tests, so the old list
    // is kept and put back at the end.
    const auto previousLevels = catalog->getAccessLevels();
    catalog->setAccessLevels(makeList<AccessLevel>());
    catalog->resetProVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const auto before = connection->ListDiVaPropertyDesc()->size();
    PrompterScope prompter;
    {
        // The dialog lives in a block of its own so that it is destroyed before the connections
        // are dropped.
        ManagePropertyDescriptionsDialog dialog(nullptr);
        auto* w = dialog.mainwidget();
        // The answer is queued now and runs when the add dialog would open, filling in the dialog
        // in place of a user. Returning 0 rejects it, so a dialog of another kind leads to no new
        // description and fails the checks below.
        prompter->dialogAnswers.push_back([](QDialog& d) {
            auto* add = d.findChild<AddPropertyWidget*>();
            if (!add) return 0;
            add->edt_name->setText(QStringLiteral("rock"));
            // Setting the text from code does not emit this signal, so it is emitted by hand as if
            // the user had left the field.
            emit add->edt_name->editingFinished();
            add->groupBox_constrained->setChecked(true);
            // Every column of the first table is shown once they are read.
            EXPECT_TRUE(KYR::ClientGUI::testing::waitFor([add] { return add->constrainedTableColumns->rowCount() > 0; }));
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            return int(QDialog::Accepted);
        });
        w->CreateNewPropDesc();
        ASSERT_EQ(prompter->dialogs, 1);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        const auto descs = connection->fork()->ListDiVaPropertyDesc();
        std::vector<std::string> added;
        DiVaPropertyDescPtr rock;
        for (const auto& d : *descs) {
            added.push_back(d->getName());
            if (d->getName() == "rock") rock = d;
        }
        // The table has three columns, yet the number of descriptions grows by one: the columns
        // belong to a single description. On failure the names found are printed.
        EXPECT_EQ(descs->size(), before + 1) << ::testing::PrintToString(added);
        ASSERT_TRUE(rock) << ::testing::PrintToString(added);
        EXPECT_TRUE(rock->isConstrainedDesc());
        EXPECT_EQ(rock->GetSourceTableName(), "geo.lithology");
        // The list, headed "Name" and sorted by it, shows the new description among the others.
        auto* view = w->findChild<QTableView*>();
        ASSERT_TRUE(view);
        QStringList shown;
        for (int r = 0; r < view->model()->rowCount(); ++r) shown << view->model()->index(r, 0).data().toString();
        // One row per column of the table, each showing the name of the description made from
        // its column.
        for (const char* column : {"colour", "id", "name"})
            EXPECT_TRUE(shown.contains(QString::fromLatin1(column))) << column << ": " << shown.join(',').toStdString();
        // Names joined from the description and a column, such as "rock.name", must not appear in
        // the list.
        EXPECT_TRUE(shown.filter(QStringLiteral("rock.")).isEmpty()) << shown.join(',').toStdString();
        // The order is checked against a copy sorted with the case-blind comparison, so the test
        // holds whatever other descriptions the server lists.
        QStringList sorted = shown;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        EXPECT_EQ(shown, sorted);
    }
    catalog->dropConnections();
    catalog->setAccessibleOwnerList(nullptr);
    catalog->setAccessLevels(previousLevels);
}

}  // namespace
