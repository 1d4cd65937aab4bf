// The property value model over the fake server, its filter, delegate and editors, and the
// descriptions and values dialog: both modes, inherited rows, the editors' inputs, removal with
// its question, and the refused access rights of group-owned descriptions.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/prova_view.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/exceptions.h"

#include "support.h"
#include "screenshot_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;

// Fixture that gives each test its own fake server, connection, descriptions and three-level node
// chain, with the model starting in descriptions mode. The Catalog is reached through
// getInstance() and outlives the fixture, so whatever SetUp or a test puts into it has to be
// replaced or taken back, or the next test meets objects of a server that is gone.
class ProVaTest : public ::testing::Test {
protected:
    // The order matters: the owners map is filled before the first desc() or node(), which look
    // names up with owners.at(), and the descriptions and values exist on the server before the
    // catalog builds the model from the network.
    void SetUp() override {
        server = FakeServer::create();
        server->addGroup("SURVEY", {"admin"});
        admin = server->connection("admin", "admin");
        admin->connect();
        const auto listed = admin->GetOwners();
        for (const auto& o : *listed) owners[o->getName()] = o;
        depth = desc("depth", KYR::DataType::Double, "admin");
        flag = desc("flag", KYR::DataType::Bool, "admin");
        count = desc("count", KYR::DataType::Int32, "admin");
        note = desc("note", KYR::DataType::Text, "admin");
        shared = desc("shared", KYR::DataType::Text, "SURVEY");
        // The server thus holds six descriptions while the model is expected to list five; this
        // one is created so that its absence from the rows can be tested.
        desc(kAutoSortPropertyName, KYR::DataType::Text, "admin");
        // top > mid > leaf; "depth" set on top and on mid, "note" only on top.
        top = node("top", 0);
        // The parent is given by its link id, not its element id, since a node's place in the tree
        // is its link.
        mid = node("mid", top.link.linkId);
        leaf = node("leaf", mid.link.linkId);
        // The two depths differ, 100.0 on top and 50.0 on mid, so that a test can tell from the
        // number which node a row got its value from.
        admin->CreateDiVaPropertyValue(top, *depth, TableAttributeVal(depth, 100.0));
        admin->CreateDiVaPropertyValue(mid, *depth, TableAttributeVal(depth, 50.0));
        admin->CreateDiVaPropertyValue(top, *note, TableAttributeVal(note, std::string("from top")));

        // Both connections and both owner lists are set before the model is reset, because the
        // reset reads from the network through the catalog. The thread connection is a fork of the
        // first one, so background work does not share the admin object.
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetProVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        model = catalog->getProVaModel();
        ASSERT_TRUE(model);
        // Going to descriptions mode takes these two calls together here and in the later tests.
        // The other direction needs one call, as loadValuesOfElement switches the model to values
        // mode by itself.
        model->setMode(ProVaModel::DescriptionsMode);
        model->resetDescriptionRows();
    }
    // Waits for the running tasks first, since a task may still be using the connections that are
    // dropped next.
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }
    // Creates a description on the server and returns the server's copy, which carries the id
    // later comparisons need. The owner object and the owner id are both taken from the same entry
    // so that they agree; an owner name missing from the map throws std::out_of_range.
    DiVaPropertyDescPtr desc(const std::string& name, KYR::DataType type, const std::string& owner) {
        DiVaPropertyDesc d;
        d.name = name;
        d.type = type;
        d.owner = owners.at(owner);
        d.ownerId = d.owner->getId();
        return admin->CreateDiVaPropertyDesc(d);
    }
    // Creates an element and then links it below parentLink, where 0 makes a top node. The element
    // has to come first because the link refers to its id, and the link takes over the element's
    // owner. The result holds both parts, as values are attached to the link and not to the
    // element alone.
    LinkedElement node(const std::string& name, Id parentLink) {
        Element e;
        e.name = name;
        e.ownerId = owners.at("admin")->getId();
        LinkedElement linked;
        auto made = admin->CreateElement(e, false);
        linked.element = made;
        linked.link = *admin->CreateLinkAdjacency(parentLink, made->id, LinkTargetType::Element, made->ownerId, 0);
        return linked;
    }
    // Finds the first source row that matches all three criteria, or -1. Name alone is not enough
    // in values mode: with mid loaded, ("depth", false, true) is the own 50.0 and ("depth", true,
    // true) is top's 100.0. Descriptions have no value and are found with (name, false, false).
    int rowOf(const std::string& name, bool inherited, bool withValue) {
        for (int r = 0; r < model->rowCount(); ++r) {
            auto item = model->getItem(model->index(r, 0));
            if (model->getNameOfRow(model->index(r, 0)) == name && item->inherited == inherited &&
                bool(item->value) == withValue)
                return r;
        }
        return -1;
    }
    /// The values stored on a node (own only), by description name.
    std::map<std::string, boost::any> ownValues(const LinkedElement& n) {
        // Asks the server directly instead of the model, so a test sees what was really stored
        // even when the rows claim something else.
        std::map<std::string, boost::any> out;
        const auto values = admin->ListDiVaPropertyValues(n);
        const auto descs = admin->ListDiVaPropertyDesc();
        // The listing is narrowed to values whose link is this node's own, and each value is
        // joined to its description by id. The key is the description's name, so a constrained
        // value is found under "rock" and not under one of its columns. A value without a listed
        // description is left out.
        for (const auto& v : *values)
            if (v->getLinkedElementId() == n.link.linkId)
                for (const auto& d : *descs)
                    if (d->id == v->descId) out[d->name] = v->value;
        return out;
    }

    FakeServerPtr server;
    // Shared with the catalog, which uses it for the model. Tests also call it directly to prepare
    // or check server data without going through the model.
    boost::shared_ptr<FakeNetwork> admin;
    // Owners by name, as listed for admin. Tests use it to turn a readable name into the id that
    // the server stores.
    std::map<std::string, OwnerPtr> owners;
    DiVaPropertyDescPtr depth, flag, count, note, shared;
    LinkedElement top, mid, leaf;
    // Borrowed from the catalog during SetUp; the fixture does not delete it.
    ProVaModel* model = nullptr;
};

// The row count and the set of names are both needed: a set alone would hide a description listed
// twice, and a count alone would not notice a wrong one. Column 0 is the name, column 1 the type,
// and column 2 the owner or, in values mode, the value.
TEST_F(ProVaTest, DescriptionsModeListsEveryDescriptionButTheSortingCriteria) {
    ASSERT_EQ(model->rowCount(), 5);
    std::set<std::string> names;
    for (int r = 0; r < model->rowCount(); ++r) names.insert(model->getNameOfRow(model->index(r, 0)));
    EXPECT_EQ(names, (std::set<std::string>{"depth", "flag", "count", "note", "shared"}));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Owner"));
    const int r = rowOf("shared", false, false);
    EXPECT_EQ(model->data(model->index(r, 1)).toString(), QStringLiteral("Text"));
    EXPECT_EQ(model->data(model->index(r, 2)).toString(), QStringLiteral("SURVEY"));
    EXPECT_TRUE(model->flags(model->index(r, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(r, 1)) & Qt::ItemIsEditable);
    // Values mode never lists it either.
    model->loadValuesOfElement(top);
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_NE(model->getNameOfRow(model->index(row, 0)), kAutoSortPropertyName);
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Value"));
}

TEST_F(ProVaTest, RenameOwnerChangeAndDeletionReachTheServerOnlyWhenTheyChangeSomething) {
    // QSignalSpy can record a signal argument only if its type is known to Qt's meta type system,
    // and PropertyRenamed carries the new name as a std::string. The registration therefore
    // precedes the spies.
    qRegisterMetaType<std::string>("std::string");
    QSignalSpy renamed(model, &ProVaModel::PropertyRenamed);
    QSignalSpy deleted(model, &ProVaModel::PropertyDeleted);
    const int r = rowOf("depth", false, false);
    // Call counts add up over the life of the server, so the checks compare with a count taken
    // just before.
    const int before = server->callCount("RenameDiVaPropertyDesc");
    // The same name and an empty name send nothing.
    for (const QString& same : {QStringLiteral("depth"), QString()}) model->setData(model->index(r, 0), same);
    EXPECT_EQ(server->callCount("RenameDiVaPropertyDesc"), before);
    EXPECT_TRUE(model->setData(model->index(r, 0), QStringLiteral("depth_m")));
    EXPECT_EQ(server->callCount("RenameDiVaPropertyDesc"), before + 1);
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed.at(0).at(2).value<std::string>(), "depth_m");
    // Owner: the current owner again sends nothing, another one is stored.
    int adminAt = -1, groupAt = -1;
    // The owner cell is edited with a position in getOwners(), not with an owner id, so the
    // positions of both owners are looked up by name.
    for (int i = 0; i < int(model->getOwners()->size()); ++i) {
        if ((*model->getOwners())[size_t(i)]->getName() == "admin") adminAt = i;
        if ((*model->getOwners())[size_t(i)]->getName() == "SURVEY") groupAt = i;
    }
    ASSERT_GE(groupAt, 0);
    const int chowns = server->callCount("ChownDiVaPropertyDesc");
    model->setData(model->index(r, 2), adminAt);
    EXPECT_EQ(server->callCount("ChownDiVaPropertyDesc"), chowns);
    model->setData(model->index(r, 2), groupAt);
    EXPECT_EQ(server->callCount("ChownDiVaPropertyDesc"), chowns + 1);
    // The stored description is looked up by id, because its name has just changed from "depth" to
    // "depth_m".
    const auto stored = admin->ListDiVaPropertyDesc();
    for (const auto& d : *stored)
        if (d->id == depth->id) {
            EXPECT_EQ(d->name, "depth_m");
            EXPECT_EQ(d->ownerId, owners.at("SURVEY")->getId());
        }
    EXPECT_EQ(model->data(model->index(r, 2)).toString(), QStringLiteral("SURVEY"));
    // A refused rename leaves the name as it was.
    server->failNextWith<ex::NameAlreadyExists>("RenameDiVaPropertyDesc", "exists");
    // The exception passes out of setData to the caller, and the row must still show "depth_m", so
    // the model may take over a new name only after the server has accepted it.
    EXPECT_THROW(model->setData(model->index(r, 0), QStringLiteral("flag2")), ex::NameAlreadyExists);
    EXPECT_EQ(model->getNameOfRow(model->index(r, 0)), "depth_m");
    // Deleting removes the description with its values.
    model->removeRows(r, 1);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(model->rowCount(), 4);
    // Only depth_m is checked on top, which still holds its note; mid held nothing but a depth and
    // so must be empty now.
    EXPECT_TRUE(ownValues(top).count("depth_m") == 0 && ownValues(mid).empty());
}

// The parent's values are checked on the server after each kind of edit, because an edit on an
// inherited row could easily be sent with the link of the node that owns the value.
TEST_F(ProVaTest, ValuesModeShowsOwnAndInheritedRowsAndNeverTouchesTheParentsValues) {
    model->loadValuesOfElement(mid);
    // mid: its own depth and top's inherited one, no empty depth row; note only inherited, so
    // an empty own row beside it; flag, count and shared only empty rows.
    EXPECT_GE(rowOf("depth", false, true), 0);
    const int inheritedDepth = rowOf("depth", true, true);
    ASSERT_GE(inheritedDepth, 0);
    EXPECT_EQ(rowOf("depth", false, false), -1);
    const int inheritedNote = rowOf("note", true, true);
    const int emptyNote = rowOf("note", false, false);
    ASSERT_GE(inheritedNote, 0);
    ASSERT_GE(emptyNote, 0);
    // Two depth rows, two note rows and one empty row each for flag, count and shared make 7.
    EXPECT_EQ(model->rowCount(), 7);
    // 100.0 proves that the inherited row carries top's value; 50.0 would be mid's own.
    EXPECT_EQ(model->data(model->index(inheritedDepth, 2)).toDouble(), 100.0);
    EXPECT_EQ(model->data(model->index(inheritedNote, 0), Qt::ToolTipRole).toString(),
              QStringLiteral("Value of parent item: top\nOwner: admin "));
    EXPECT_EQ(model->data(model->index(inheritedNote, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    // An empty cell shows nothing but edits from the type's starting value.
    struct Start {
        const char* name;
        QVariant edit;
    };
    for (const auto& s : {Start{"flag", true}, Start{"count", 0}, Start{"note", QStringLiteral(" ")}}) {
        const int r = rowOf(s.name, false, false);
        // The display role stays invalid so that the cell looks empty, while the edit role
        // supplies a value of the right type for the editor: true, 0 or a single blank.
        EXPECT_FALSE(model->data(model->index(r, 2)).isValid()) << s.name;
        EXPECT_EQ(model->data(model->index(r, 2), Qt::EditRole), s.edit) << s.name;
    }
    // Clearing an inherited row deletes nothing on the server.
    const int deletes = server->callCount("DeleteDiVaPropertyValue");
    // Both ways of clearing are tried, an invalid QVariant and the removal of the row. Neither may
    // reach the server, and the row has to stay where it is, as the same row number is edited
    // again below.
    model->setData(model->index(inheritedNote, 2), QVariant());
    model->removeRows(inheritedNote, 1);
    EXPECT_EQ(server->callCount("DeleteDiVaPropertyValue"), deletes);
    EXPECT_EQ(ownValues(top).count("note"), 1u);
    // Overwriting an inherited row makes an own value; the parent keeps its own.
    QSignalSpy updated(model, &ProVaModel::PropertyValueUpdated);
    model->setData(model->index(inheritedNote, 2), QStringLiteral("mine"));
    EXPECT_EQ(boost::any_cast<std::string>(ownValues(mid).at("note")), "mine");
    EXPECT_EQ(boost::any_cast<std::string>(ownValues(top).at("note")), "from top");
    ASSERT_EQ(updated.count(), 1);
    // The signal names mid's link, the node that received the value, and not the link of top, from
    // which the row was inherited.
    EXPECT_EQ(updated.at(0).at(0).value<long>(), long(mid.link.linkId));
    // Clearing the own depth deletes it and signals it; top's stays.
    QSignalSpy cleared(model, &ProVaModel::PropertyValueDeleted);
    // The row is looked up at this point, since row numbers taken before the note was overwritten
    // need not hold any more.
    model->setData(model->index(rowOf("depth", false, true), 2), QVariant());
    EXPECT_EQ(ownValues(mid).count("depth"), 0u);
    EXPECT_EQ(ownValues(top).count("depth"), 1u);
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(ProVaTest, TheFilterShowsOwnValuesUnlessTheCheckBoxesSayOtherwise) {
    ProVaViewFilterProxyModel proxy(nullptr, false, false);
    proxy.setSourceModel(model);
    EXPECT_EQ(proxy.rowCount(), model->rowCount());  // descriptions mode: everything
    model->loadValuesOfElement(leaf);  // leaf holds nothing itself
    // The filter keeps its earlier decisions until it is invalidated, so each change of mode or
    // flag is followed by this call before rows are counted.
    proxy.invalidate();
    EXPECT_GT(model->rowCount(), 0);
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setShowInheritedValues(true);
    proxy.invalidate();
    EXPECT_EQ(proxy.rowCount(), 3);  // depth of mid and of top, note of top
    proxy.setShowEmptyValues(true);
    proxy.invalidate();
    // With both flags on nothing is left to hide: to the three inherited rows come leaf's empty
    // own rows, one for each of the five descriptions.
    EXPECT_EQ(proxy.rowCount(), model->rowCount());
}

// ---- delegate and editors -----------------------------------------------------------------------------

class ProVaEditorTest : public ProVaTest {
protected:
    // The base SetUp has to run first because it provides the model. Leaf is loaded since it has
    // no values of its own, so every own value an editor test finds there was written by that
    // test.
    void SetUp() override {
        ProVaTest::SetUp();
        model->loadValuesOfElement(leaf);
        // With these flags leaf's empty own rows are visible and the inherited ones hidden. Hence
        // cell("flag") finds a row although nothing is stored, and cell("depth") finds leaf's own
        // empty row and not the 50.0 or 100.0 from above. The view is the Qt parent and deletes
        // the proxy.
        proxy = new ProVaViewFilterProxyModel(&view, true, false);
        proxy->setSourceModel(model);
        view.setModel(proxy);
        delegate = new ProVaItemDelegate(&view);
        view.setItemDelegate(delegate);
    }
    // Looks a row up by its displayed name and returns the proxy index of column 2, not a source
    // index. The result is invalid if the filter hides the row. An index does not outlive a change
    // of the rows, so callers fetch a new one for each use.
    QModelIndex cell(const std::string& name) {
        for (int r = 0; r < proxy->rowCount(); ++r)
            if (proxy->index(r, 0).data().toString().toStdString() == name) return proxy->index(r, 2);
        return {};
    }
    /// Opens the editor of the cell, lets `edit` work on it, and writes it back.
    template <typename Editor>
    void edit(const std::string& name, const std::function<void(Editor&)>& work) {
        // Runs the steps a view goes through for an edit: create the editor, fill it from the
        // index, let the input happen, write it back. A failed ASSERT leaves just this helper, so
        // the calling test goes on with its own checks.
        const QModelIndex index = cell(name);
        ASSERT_TRUE(index.isValid()) << name;
        // The editor belongs to the unique_ptr and is deleted on return. The cast below checks
        // that the delegate chose the editor class that fits the description's type.
        std::unique_ptr<QWidget> widget(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), index));
        auto* editor = qobject_cast<Editor*>(widget.get());
        ASSERT_TRUE(editor) << name;
        delegate->setEditorData(editor, index);
        work(*editor);
        delegate->setModelData(editor, proxy, index);
    }

    // Qt parent of the proxy and the delegate below, whose plain pointers must therefore not be
    // deleted by the fixture.
    ManageProVaView view;
    ProVaViewFilterProxyModel* proxy = nullptr;
    ProVaItemDelegate* delegate = nullptr;
};

TEST_F(ProVaEditorTest, EditorInputsAreStoredClearedOrRefusedAsTheyRead) {
    struct Case {
        const char* text;
        std::optional<bool> stored;  // nothing: the value is cleared
    };
    // The cases run on the same row one after another: "no" fills an empty cell, the next three
    // replace an existing value, and the empty text comes last so that there is a stored false to
    // clear.
    for (const auto& c : {Case{"no", false}, Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"", std::nullopt}}) {
        // The text is typed key by key, so it passes the editor's validator as a user's input
        // would.
        edit<ProVaLineEdit>("flag", [&](ProVaLineEdit& e) {
            e.clear();
            QTest::keyClicks(&e, QString::fromLatin1(c.text));
        });
        const auto values = ownValues(leaf);
        if (c.stored) {
            ASSERT_EQ(values.count("flag"), 1u) << c.text;
            EXPECT_EQ(boost::any_cast<bool>(values.at("flag")), *c.stored) << c.text;
        } else {
            EXPECT_EQ(values.count("flag"), 0u) << "emptied";
        }
    }
    // The validator refuses a capital T followed by lower-case letters.
    edit<ProVaLineEdit>("flag", [](ProVaLineEdit& e) {
        QString text = QStringLiteral("True");
        int pos = 0;
        // The check rules out Acceptable and leaves open whether the validator answers Invalid or
        // Intermediate. Text and position are local variables because validate takes both by
        // non-const reference.
        EXPECT_NE(e.validator()->validate(text, pos), QValidator::Acceptable);
        // setText does not consult the validator, so this shows how the delegate reads "TRUE": it
        // is stored as true.
        e.setText(QStringLiteral("TRUE"));
    });
    EXPECT_TRUE(boost::any_cast<bool>(ownValues(leaf).at("flag")));

    // An integer box emptied by the keyboard clears the value; a number typed after it is stored.
    edit<ProVaIntSpinBox>("count", [](ProVaIntSpinBox& box) {
        // One above the smallest 32-bit integer, so -2147483648 lies outside the box's range.
        EXPECT_EQ(box.minimum(), -2147483647);
        // The spin box's text lives in a child line edit. Selecting it all makes the typed digits
        // replace the shown 0; otherwise they would be added to it.
        box.findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(&box, QStringLiteral("42"));
    });
    EXPECT_EQ(boost::any_cast<int>(ownValues(leaf).at("count")), 42);
    edit<ProVaIntSpinBox>("count", [](ProVaIntSpinBox& box) {
        box.findChild<QLineEdit*>()->selectAll();
        QTest::keyClick(&box, Qt::Key_Delete);
        // An emptied spin box still has a number as its value, so isEmpty() is what separates
        // "cleared" from "0" when the editor is written back.
        EXPECT_TRUE(box.isEmpty());
    });
    EXPECT_EQ(ownValues(leaf).count("count"), 0u);
    edit<ProVaIntSpinBox>("count", [](ProVaIntSpinBox& box) {
        box.findChild<QLineEdit*>()->selectAll();
        QTest::keyClick(&box, Qt::Key_Delete);
        QTest::keyClicks(&box, QStringLiteral("7"));
        // The empty state must end as soon as a digit is typed, or the 7 would be taken as a
        // clearing.
        EXPECT_FALSE(box.isEmpty());
    });
    EXPECT_EQ(boost::any_cast<int>(ownValues(leaf).at("count")), 7);

    // An editor opened on an empty cell and left alone stores the starting value.
    edit<ProVaLineEdit>("note", [](ProVaLineEdit&) {});
    EXPECT_EQ(boost::any_cast<std::string>(ownValues(leaf).at("note")), " ");
    // Left untouched, the box writes 0.0, the starting value of leaf's own empty row. Any other
    // number would mean the editor was opened on an inherited depth.
    edit<ProVaDoubleSpinBox>("depth", [](ProVaDoubleSpinBox& box) { EXPECT_EQ(box.decimals(), 15); });
    EXPECT_EQ(boost::any_cast<double>(ownValues(leaf).at("depth")), 0.0);
}

// In descriptions mode column 2 is edited with a combo box of owners, and column 0 with a line
// edit for the name. The second half returns to values mode for the integer case.
TEST_F(ProVaEditorTest, TheOwnerBoxStartsAtTheRowsOwnerAndALongValueIsEditedAsAnInteger) {
    model->setMode(ProVaModel::DescriptionsMode);
    model->resetDescriptionRows();
    view.setModel(proxy);
    const QModelIndex shared = cell("shared");
    std::unique_ptr<QWidget> widget(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), shared));
    auto* box = qobject_cast<QComboBox*>(widget.get());
    ASSERT_TRUE(box);
    delegate->setEditorData(box, shared);
    EXPECT_EQ(box->currentText(), QStringLiteral("SURVEY"));
    // An owner the list does not hold: the first entry.
    model->getItem(proxy->mapToSource(shared))->description->owner = boost::make_shared<Owner>(999, Owner::USER, "gone");
    // The owner with id 999 was put straight into the model's item, so filling the same box a
    // second time has to find no match and fall back to index 0.
    delegate->setEditorData(box, shared);
    EXPECT_EQ(box->currentIndex(), 0);
    // The name editor accepts an empty text and leaves the name as it was.
    std::unique_ptr<QWidget> name(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), proxy->index(shared.row(), 0)));
    auto* line = qobject_cast<QLineEdit*>(name.get());
    ASSERT_TRUE(line);
    line->clear();
    // Writing back an empty name goes through the model's setData, which changes nothing for it.
    delegate->setModelData(line, proxy, proxy->index(shared.row(), 0));
    EXPECT_EQ(proxy->index(shared.row(), 0).data().toString(), QStringLiteral("shared"));

    // A plain value of type long (how the server keeps every integer property): the integer
    // editor, and the value typed is stored.
    auto longDesc = desc("size", KYR::DataType::Int64, "admin");
    // The new description was created on the server behind the model's back; without the reload
    // there is no "size" row to edit.
    model->reloadFromNetwork();
    model->loadValuesOfElement(leaf);
    edit<ProVaIntSpinBox>("size", [](ProVaIntSpinBox& e) {
        e.selectAll();
        QTest::keyClicks(&e, QStringLiteral("-17"));
    });
    ASSERT_EQ(ownValues(leaf).count("size"), 1u);
    // any_cast needs the exact type and throws otherwise: an Int64 description yields
    // std::int64_t, while "count", an Int32 one, was read as int above.
    EXPECT_EQ(boost::any_cast<std::int64_t>(ownValues(leaf).at("size")), -17);
}

// ---- constrained descriptions ---------------------------------------------------------------------

// A description constrained to the rows of "ref.rocks": a node's value is a row's key, and the
// description has a row per source column showing that column's value of the chosen row.
class ProVaConstrainedTest : public ProVaEditorTest {
protected:
    // The steps build on each other: the table exists before the description that refers to it as
    // "ref.rocks", the description before the value on top, and the model is reloaded last so that
    // it knows the new description.
    void SetUp() override {
        ProVaEditorTest::SetUp();
        TableDescription rocks;
        rocks.schema = "ref";
        rocks.tableName = "rocks";
        rocks.keyType = KYR::DataType::Int64;
        rocks.keyColumn = "id";
        // Key 1 is sand with code "sd" and hardness 2.5, key 2 is clay with code "cl" and hardness
        // 1.0. The tests below check these keys on the server and the matching texts in the rows.
        server->addTable(rocks,
                         {{"id", KYR::DataType::Int64}, {"code", KYR::DataType::Text}, {"label", KYR::DataType::Text},
                          {"hardness", KYR::DataType::Double}},
                         {{{"id", std::int64_t(1)}, {"code", std::string("sd")}, {"label", std::string("sand")}, {"hardness", 2.5}},
                          {{"id", std::int64_t(2)}, {"code", std::string("cl")}, {"label", std::string("clay")}, {"hardness", 1.0}}});
        TableConstrainedAttributeDesc source;
        source.sourceTable = "ref.rocks";
        // The key column "id" is not among the source columns, so the description has three rows
        // although the table has four columns.
        source.sourceColumns = {"code", "label", "hardness"};
        rock = admin->CreateDiVaPropertyDesc(
            DiVaPropertyDesc(TableAttributeDesc("rock", "", KYR::DataType::Text, 1, false, "", -1, KYR::kInvalidId), source,
                             owners.at("admin")));
        // "clay" on top: mid inherits it.
        admin->CreateDiVaPropertyValue(top, *rock, TableAttributeVal(rock, std::int64_t(2)));
        model->reloadFromNetwork();
    }
    /// The rows of "rock" (by source column name) with their value column.
    std::map<std::string, QVariant> rockRows(bool inherited) {
        // Rows are picked by the description they share, "rock", and stored under the column name
        // they display. An empty row is present with an invalid QVariant, so a missing row and a
        // row without a value can be told apart.
        std::map<std::string, QVariant> out;
        for (int r = 0; r < model->rowCount(); ++r) {
            const auto item = model->getItem(model->index(r, 0));
            if (model->getPropertyDescOfRow(model->index(r, 0))->getName() == "rock" && item->inherited == inherited)
                out[model->getNameOfRow(model->index(r, 0))] = model->data(model->index(r, 2));
        }
        return out;
    }
    // Gives the key stored on the node itself, or nothing if there is none; a value inherited from
    // above does not count.
    std::optional<std::int64_t> ownKey(const LinkedElement& n) {
        const auto values = ownValues(n);
        if (!values.count("rock")) return std::nullopt;
        return boost::any_cast<std::int64_t>(values.at("rock"));
    }
    // The server's copy of the description, needed to create values directly on nodes.
    DiVaPropertyDescPtr rock;
};

TEST_F(ProVaConstrainedTest, DescriptionsModeHasARowPerSourceColumnAndTreatsThemAsOneDescription) {
    model->setMode(ProVaModel::DescriptionsMode);
    model->resetDescriptionRows();
    std::vector<int> rows;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->getPropertyDescOfRow(model->index(r, 0))->getName() == "rock") rows.push_back(r);
    // Fatal on failure because rows[0] to rows[2] are used below.
    ASSERT_EQ(rows.size(), 3u);
    QStringList names;
    for (int r : rows) {
        names << model->data(model->index(r, 0)).toString();
        EXPECT_TRUE(model->isConstrainedRow(r));
        EXPECT_EQ(model->data(model->index(r, 2)).toString(), QStringLiteral("admin"));
    }
    // Each row shows the name of its own description, the one made from its column.
    EXPECT_EQ(names, (QStringList{"code", "hardness", "label"}));
    // rows[1] is "hardness": its type is that of the source column, not the Text with which the
    // description itself was made.
    EXPECT_EQ(model->data(model->index(rows[1], 1)).toString(), QStringLiteral("Double"));
    // Name and type of a source column are not edited.
    view.setModel(proxy);
    for (int column : {0, 1}) {
        // The delegate works on the proxy's indexes, so the source index is mapped first. A null
        // editor means that the view opens none for the cell.
        const QModelIndex at = proxy->mapFromSource(model->index(rows[0], column));
        EXPECT_EQ(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), at), nullptr) << column;
    }
    // A new owner on one row is the description's owner: every row shows it.
    int survey = -1;
    for (int i = 0; i < int(model->getOwners()->size()); ++i)
        if ((*model->getOwners())[size_t(i)]->getName() == "SURVEY") survey = i;
    // The edit is made on the "label" row alone, yet the owner belongs to the description, so the
    // other two rows have to follow.
    ASSERT_TRUE(model->setData(model->index(rows[2], 2), survey));
    for (int r : rows) EXPECT_EQ(model->data(model->index(r, 2)).toString(), QStringLiteral("SURVEY"));
    const auto descs = admin->ListDiVaPropertyDesc();
    for (const auto& d : *descs) {
        if (d->getName() == "rock") {
            EXPECT_EQ(d->getOwnerId(), owners.at("SURVEY")->getId());
        }
    }
}

// Selecting any one of the three rows stands for the whole description, so the question has to
// list everything that goes with it.
TEST_F(ProVaConstrainedTest, RemovingTheDescriptionNamesItsColumnsAndRemovesAllItsRows) {
    PrompterScope prompter;
    ManagePropertyDescriptionsDialog dialog(nullptr);
    auto* w = dialog.mainwidget();
    // Five plain descriptions and the three rows of "rock" make 8.
    ASSERT_EQ(w->proxy()->rowCount(), 8);
    for (int r = 0; r < w->proxy()->rowCount(); ++r)
        if (w->proxy()->index(r, 0).data().toString() == QStringLiteral("label")) w->tableView->selectRow(r);
    // QMessageBox::Open is the answer of the button that carries out the removal; No would keep
    // the description.
    prompter->answers = {QMessageBox::Open};
    w->RemoveItem();
    ASSERT_EQ(prompter->messages.size(), 1u);
    // The question lists the columns in the description's own order, code, label, hardness, and
    // not in the sorted order of the rows.
    EXPECT_TRUE(prompter->messages.back().text.endsWith(
        QStringLiteral("\nAre you sure to remove property rock and the columns: code, label, hardness?\n")))
        << prompter->messages.back().text.toStdString();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w->proxy()->rowCount(), 5);
    const auto descs = admin->ListDiVaPropertyDesc();
    for (const auto& d : *descs) EXPECT_NE(d->getName(), "rock");
}

// Follows one key through the model: top's 2 is shown as clay, inherited by mid, replaced there by
// 1 through the combo box, then changed and cleared by text. Top's key is checked again along the
// way.
TEST_F(ProVaConstrainedTest, ValuesShowTheChosenRowsColumnsAndAreChosenFromTheTablesRows) {
    model->loadValuesOfElement(top);
    EXPECT_EQ(rockRows(false), (std::map<std::string, QVariant>{
                                   {"code", QStringLiteral("cl")}, {"hardness", 1.0}, {"label", QStringLiteral("clay")}}));
    // mid inherits clay and has empty rows of its own.
    model->loadValuesOfElement(mid);
    EXPECT_EQ(rockRows(true).at("label"), QVariant(QStringLiteral("clay")));
    const auto own = rockRows(false);
    // The three own rows must exist even while empty, as they are the cells in which mid's value
    // gets chosen.
    ASSERT_EQ(own.size(), 3u);
    for (const auto& [name, value] : own) EXPECT_FALSE(value.isValid()) << name;

    // The value box offers the table's rows by the row's own column and stores the chosen key.
    proxy->setShowEmptyValues(true);
    proxy->invalidate();
    QModelIndex label;
    for (int r = 0; r < proxy->rowCount(); ++r) {
        const QModelIndex s = proxy->mapToSource(proxy->index(r, 0));
        // Mid has an inherited and an own "label" row with the same name, so isOwnRow is needed to
        // pick the one to edit.
        if (model->getNameOfRow(s) == "label" && model->isOwnRow(s)) label = proxy->index(r, 2);
    }
    ASSERT_TRUE(label.isValid());
    std::unique_ptr<QWidget> widget(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), label));
    auto* box = qobject_cast<QComboBox*>(widget.get());
    ASSERT_TRUE(box);
    // The entries are looked at only after the server's answers have been taken, since the box
    // offers rows that come from the server's table.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("sand"));
    // Each entry shows the column's text and carries the table key as its data: "clay" at position
    // 1 holds "2".
    EXPECT_EQ(box->itemData(1).toString(), QStringLiteral("2"));
    box->setCurrentIndex(0);
    delegate->setModelData(box, proxy, label);
    EXPECT_EQ(ownKey(mid), std::optional<std::int64_t>(1));
    EXPECT_EQ(ownKey(top), std::optional<std::int64_t>(2));  // the parent keeps its value
    // The choice was made in the "label" row, but what is stored is the key, so the "code" row
    // changes along with it from empty to "sd".
    EXPECT_EQ(rockRows(false).at("code"), QVariant(QStringLiteral("sd")));
    box->hide();  // the editor made above, not part of the table
    view.resize(460, 300);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    view.show();
    const QImage constrainedShot = view.grab().toImage();
    EXPECT_TRUE(constrainedShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/property_values_constrained.png")));
    // The own "code" row shows the key chosen above by its code.
    QModelIndex shownCode;
    for (int r = 0; r < proxy->rowCount(); ++r) {
        const QModelIndex s = proxy->mapToSource(proxy->index(r, 0));
        if (model->getNameOfRow(s) == "code" && model->isOwnRow(s)) shownCode = proxy->index(r, 2);
    }
    ASSERT_TRUE(shownCode.isValid());
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(constrainedShot, view, view, shownCode, "sd"));
    EXPECT_GT(KYR::ClientGUI::testing::rowsShown(constrainedShot, view, view), 2);
    // The box of a row with a value starts at that value.
    for (int r = 0; r < proxy->rowCount(); ++r) {
        const QModelIndex s = proxy->mapToSource(proxy->index(r, 0));
        // From here on the variable label holds the index of the own "code" row.
        if (model->getNameOfRow(s) == "code" && model->isOwnRow(s)) label = proxy->index(r, 2);
    }
    std::unique_ptr<QWidget> again(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), label));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(qobject_cast<QComboBox*>(again.get())->currentText(), QStringLiteral("sd"));

    // Keys typed as text: a sign is taken, blanks and empty texts are refused.
    auto ownRow = [&](const std::string& name) {
        // Searches afresh on every call, because a setData may have changed the rows in between.
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->getNameOfRow(model->index(r, 0)) == name && model->isOwnRow(model->index(r, 0))) return r;
        return -1;
    };
    // Text written to a constrained cell is read as the table key, whatever the column: "+2" in
    // the "hardness" row selects key 2, not a hardness of 2.
    EXPECT_TRUE(model->setData(model->index(ownRow("hardness"), 2), QStringLiteral("+2")));
    EXPECT_EQ(ownKey(mid), std::optional<std::int64_t>(2));
    // The conversion throws before anything is sent, so the key 2 stored just above survives both
    // refused texts.
    EXPECT_THROW(model->setData(model->index(ownRow("hardness"), 2), QStringLiteral("1 2")), boost::bad_lexical_cast);
    EXPECT_THROW(model->setData(model->index(ownRow("hardness"), 2), QStringLiteral("")), boost::bad_lexical_cast);
    EXPECT_EQ(ownKey(mid), std::optional<std::int64_t>(2));
    // Clearing one row clears the value of all three.
    EXPECT_TRUE(model->setData(model->index(ownRow("code"), 2), QVariant()));
    EXPECT_EQ(ownKey(mid), std::nullopt);
    for (const auto& [name, value] : rockRows(false)) EXPECT_FALSE(value.isValid()) << name;
    EXPECT_EQ(ownKey(top), std::optional<std::int64_t>(2));
}

// A value is replaced by deleting the node's own value and then storing the new one. When the
// store fails after the delete, the rows show no own value, as the server holds none, and the
// next edit stores the value (it had tried to delete the gone value again and failed).
TEST_F(ProVaConstrainedTest, AReplacementThatFailsAfterTheDeleteShowsTheOwnValueAsGone) {
    // One way for the store to fail. The flag chooses between a plain and a constrained value, and
    // the function arms the fake server so that the next create call throws.
    struct Case {
        const char* label;
        bool constrained;
        std::function<void()> fail;
    };
    // Each kind of value meets two exception types, so that the rows are corrected for any refusal
    // and not just for a lost connection.
    const Case cases[] = {
        {"plain, connection lost", false,
         [this] { server->failNextWith<ex::NoConnection>("CreateDiVaPropertyValue", "server gone"); }},
        {"plain, refused", false,
         [this] { server->failNextWith<ex::KYRRuntimeException>("CreateDiVaPropertyValue", "refused"); }},
        {"constrained, connection lost", true,
         [this] { server->failNextWith<ex::NoConnection>("CreateDiVaPropertyValue", "server gone"); }},
        {"constrained, refused", true,
         [this] { server->failNextWith<ex::KYRRuntimeException>("CreateDiVaPropertyValue", "refused"); }},
    };
    auto ownRow = [&](const std::string& name) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->getNameOfRow(model->index(r, 0)) == name && model->isOwnRow(model->index(r, 0))) return r;
        return -1;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // mid holds its own depth and its own rock (sand) at the start of each case.
        admin->CreateDiVaPropertyValue(mid, *depth, TableAttributeVal(depth, 50.0));
        admin->CreateDiVaPropertyValue(mid, *rock, TableAttributeVal(rock, std::int64_t(1)));
        // The values were created directly on the server, so the model has to load mid again to
        // see them.
        model->loadValuesOfElement(mid);
        // The row is searched by the name it shows, the stored value by its description's name;
        // for the constrained case these are "hardness" and "rock".
        const std::string row = c.constrained ? "hardness" : "depth";
        const std::string stored = c.constrained ? "rock" : "depth";
        const QVariant input = c.constrained ? QVariant(QStringLiteral("2")) : QVariant(75.0);
        // A new spy for each case starts counting at zero, so the expected single signal belongs
        // to this case alone.
        QSignalSpy deleted(model, &ProVaModel::PropertyValueDeleted);
        c.fail();
        EXPECT_ANY_THROW(model->setData(model->index(ownRow(row), 2), input));
        // The armed failure hits the create call alone; the delete before it went through, so the
        // server holds no own value at this point.
        EXPECT_EQ(ownValues(mid).count(stored), 0u);
        if (c.constrained) {
            for (const auto& [name, value] : rockRows(false)) EXPECT_FALSE(value.isValid()) << name;
        } else {
            EXPECT_EQ(rowOf("depth", false, true), -1);
            // The row with the value has to turn into an empty own row, even though top's
            // inherited depth is still shown beside it.
            EXPECT_GE(rowOf("depth", false, false), 0);
        }
        // The deletion is signalled although setData throws, because listeners would otherwise go
        // on showing a value that the server has dropped.
        EXPECT_EQ(deleted.count(), 1);
        // The server answers again: the edit stores the value.
        EXPECT_NO_THROW(model->setData(model->index(ownRow(row), 2), input));
        if (c.constrained) EXPECT_EQ(ownKey(mid), std::optional<std::int64_t>(2));
        else if (ownValues(mid).count("depth")) EXPECT_EQ(boost::any_cast<double>(ownValues(mid).at("depth")), 75.0);
        else ADD_FAILURE() << "no depth stored";
        EXPECT_EQ(ownKey(top), std::optional<std::int64_t>(2));
    }
}

TEST_F(ProVaConstrainedTest, TheDescriptionsDialogCreatesAConstrainedDescriptionOverTheChosenTable) {
    PrompterScope prompter;
    auto* catalog = Catalog::getInstance();
    // The dialog for new descriptions takes its tables from the catalog, so the list is put there
    // before the dialog is opened.
    catalog->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(admin->ListAllTablesEx())));
    // The access levels live in the catalog beyond this test, so the old ones are kept here and
    // put back at the end.
    const auto previousLevels = catalog->getAccessLevels();
    catalog->setAccessLevels(makeList<AccessLevel>());
    ManagePropertyDescriptionsDialog dialog(nullptr);
    auto* w = dialog.mainwidget();
    // The callback plays the user: it gets the dialog, fills it and returns the dialog's result.
    // Returning 0, the value of QDialog::Rejected, cancels, so a missing widget shows up below as
    // a description that was not stored.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* add = d.findChild<AddPropertyWidget*>();
        if (!add) return 0;
        add->groupBox_constrained->setChecked(true);  // every column of the first table
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        add->edt_name->setText(QStringLiteral("lithology"));
        // setText does not emit editingFinished, so the signal is sent by hand to let the dialog
        // take over the name.
        emit add->edt_name->editingFinished();
        return int(QDialog::Accepted);
    });
    w->CreateNewPropDesc();
    EXPECT_EQ(prompter->dialogs, 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    DiVaPropertyDescPtr stored;
    const auto descs = admin->ListDiVaPropertyDesc();
    for (const auto& d : *descs)
        if (d->getName() == "lithology") stored = d;
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isConstrainedDesc());
    EXPECT_EQ(stored->GetSourceTableName(), "ref.rocks");
    // All four columns are chosen, including the key "id", unlike the fixture's "rock" with three.
    EXPECT_EQ(stored->GetSourceColumnNames().size(), 4u);
    // The description's type follows the table's key, which is what gets stored on a node.
    EXPECT_EQ(stored->getType(), KYR::DataType::Int64);
    // Its rows are those of the stored description: one per column, with the server's column ids.
    EXPECT_EQ(w->proxy()->rowCount(), 8 + 4);
    // Comparing ids shows that the new rows were built from the stored description: the column ids
    // are given by the server, so rows kept from the dialog's local copy could not match.
    std::set<KYR::Id> ids;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->getPropertyDescOfRow(model->index(r, 0))->getName() == "lithology")
            ids.insert(model->getItem(model->index(r, 0))->description->getId());
    std::set<KYR::Id> expected;
    const auto sourceColumns = stored->GetSourceColumns();
    for (const auto& [name, column] : *sourceColumns) expected.insert(column->getId());
    EXPECT_EQ(ids, expected);
    catalog->setAccessLevels(previousLevels);
}

// ---- dialog -------------------------------------------------------------------------------------------

TEST_F(ProVaTest, TheValuesDialogFollowsItsElementAndItsButtonsFollowTheSelection) {
    // The dialog gets a copy of the element. Passing one puts it into values mode, whereas the
    // tests without an element get the descriptions.
    ManagePropertyDescriptionsDialog dialog(nullptr, boost::make_shared<LinkedElement>(top));
    auto* w = dialog.mainwidget();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Manage property values"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w->actualPropertyValue->text(), QStringLiteral("Assigned property values for element top, owned by user admin"));
    EXPECT_TRUE(w->btn_addProp->isHidden());
    EXPECT_EQ(w->btn_removeProp->text(), QStringLiteral("Remove selected value"));
    EXPECT_EQ(w->checkbox_showAll->text(), QStringLiteral("Show empty values "));
    // A top node has nothing to inherit.
    EXPECT_FALSE(w->checkBox_showInherited->isEnabled());
    // Empty and inherited values are hidden at first, so only the two stored on top appear.
    ASSERT_EQ(w->proxy()->rowCount(), 2);  // depth and note of top
    EXPECT_TRUE(w->btn_removeProp->isEnabled());

    w->setLinkedElement(boost::make_shared<LinkedElement>(leaf));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(w->checkBox_showInherited->isEnabled());
    EXPECT_EQ(w->proxy()->rowCount(), 0);
    EXPECT_FALSE(w->btn_removeProp->isEnabled());
    w->checkBox_showInherited->setChecked(true);
    ASSERT_GT(w->proxy()->rowCount(), 0);
    // Inherited rows cannot be removed here.
    EXPECT_FALSE(w->btn_removeProp->isEnabled());
    const int deletes = server->callCount("DeleteDiVaPropertyValue");
    // RemoveItem is called directly, past the disabled button, to show that the method itself also
    // refuses to delete an inherited value.
    w->RemoveItem();
    EXPECT_EQ(server->callCount("DeleteDiVaPropertyValue"), deletes);

    // "Remove selected value" clears an own value.
    w->setLinkedElement(boost::make_shared<LinkedElement>(mid));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The check box keeps its state when the element changes. It is unticked so that mid's own
    // depth is the one row left, and the removal has just that to act on.
    w->checkBox_showInherited->setChecked(false);
    ASSERT_EQ(w->proxy()->rowCount(), 1);
    EXPECT_TRUE(w->btn_removeProp->isEnabled());
    w->RemoveItem();
    EXPECT_TRUE(ownValues(mid).empty());

    // An element whose owner the model does not know.
    auto stranger = boost::make_shared<LinkedElement>(leaf);
    // The copy gets an owner id that no listed owner has; the fixture's leaf stays as it was. The
    // owner's name is part of the dialog's line, and setLinkedElement throws when it cannot be
    // found.
    stranger->link.ownerId = 4711;
    EXPECT_THROW(w->setLinkedElement(stranger), ex::KYRRuntimeException);
}

// The values dialog moved to a node whose values do not load shows an empty table: its line
// names that node and says so, instead of naming the node shown before over the empty table.
TEST_F(ProVaTest, TheValuesDialogNamesTheNodeWhoseValuesFailedToLoad) {
    PrompterScope prompter;
    ManagePropertyDescriptionsDialog dialog(nullptr, boost::make_shared<LinkedElement>(top));
    auto* w = dialog.mainwidget();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(w->proxy()->rowCount(), 2);
    ASSERT_TRUE(w->btn_removeProp->isEnabled());
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"connection lost", [this] { server->failNextWith<ex::NoConnection>("ListDiVaPropertyValues", "server gone"); }},
        {"refused", [this] { server->failNextWith<ex::KYRRuntimeException>("ListDiVaPropertyValues", "refused"); }},
    };
    for (const auto& [label, fail] : failures) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Armed after the outstanding answers have been taken, so that the failure is met by the
        // listing for mid and not used up by an earlier request.
        fail();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        prompter->messages.clear();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The call itself does not throw for a failed listing; the effects are checked after the
        // answers have been taken.
        w->setLinkedElement(boost::make_shared<LinkedElement>(mid));
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(w->proxy()->rowCount(), 0);
        EXPECT_EQ(w->actualPropertyValue->text().toStdString(), "The property values of element mid could not be loaded.");
        EXPECT_FALSE(w->btn_removeProp->isEnabled());
        // Told in the dialog's words, the server's text under the details.
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].text, w->actualPropertyValue->text());
        EXPECT_FALSE(prompter->messages[0].detailedText.isEmpty());
        // Loaded again, the node's values and its line are back.
        w->setLinkedElement(boost::make_shared<LinkedElement>(mid));
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(w->actualPropertyValue->text().toStdString(), "Assigned property values for element mid, owned by user admin");
        EXPECT_EQ(w->proxy()->rowCount(), 1);
        // Goes back to top so that the next case again starts from a filled table with an enabled
        // button, which the failure then has to change.
        w->setLinkedElement(boost::make_shared<LinkedElement>(top));
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(w->btn_removeProp->isEnabled());
    }
    // A dialog made for such a node names it without rows.
    server->failNextWith<ex::NoConnection>("ListDiVaPropertyValues", "server gone");
    // The failure is armed before the constructor runs, since the dialog starts loading while it
    // is being made.
    ManagePropertyDescriptionsDialog failed(nullptr, boost::make_shared<LinkedElement>(mid));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(failed.mainwidget()->proxy()->rowCount(), 0);
    EXPECT_EQ(failed.mainwidget()->actualPropertyValue->text().toStdString(),
              "The property values of element mid could not be loaded.");
}

TEST_F(ProVaTest, TheDescriptionsDialogAsksBeforeRemovingAndRefusesRightsOnGroupDescriptions) {
    PrompterScope prompter;
    ManagePropertyDescriptionsDialog dialog(nullptr);
    auto* w = dialog.mainwidget();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Manage property descriptions"));
    EXPECT_TRUE(w->checkBox_showInherited->isHidden());
    ASSERT_EQ(w->proxy()->rowCount(), 5);
    // Selects the row with the given name, as RemoveItem and the rights command act on the
    // selected row. FAIL leaves only the lambda, so the test goes on after an unknown name.
    auto select = [&](const std::string& name) {
        for (int r = 0; r < w->proxy()->rowCount(); ++r)
            if (w->proxy()->index(r, 0).data().toString().toStdString() == name) {
                w->tableView->selectRow(r);
                return;
            }
        FAIL() << name;
    };
    // The first button (the default) keeps the description; only the second removes it.
    select("note");
    prompter->answers = {QMessageBox::No};
    w->RemoveItem();
    ASSERT_EQ(prompter->messages.size(), 1u);
    const auto& asked = prompter->messages.back();
    EXPECT_EQ(asked.title, QStringLiteral("Delete property description"));
    EXPECT_EQ(asked.text, QStringLiteral("\nDeleting of a property description causes \nremoving of corresponding "
                                         "property values\nAre you sure to remove property note?\n"));
    // With No as the default button, pressing Return by mistake keeps the description and its
    // values.
    EXPECT_EQ(asked.defaultButton, QMessageBox::No);
    EXPECT_EQ(asked.actionButtonText, QStringLiteral("Yes, remove property including its property values"));
    EXPECT_EQ(w->proxy()->rowCount(), 5);
    // The same selection is still in place after the refusal, so the second attempt asks about
    // "note" again.
    prompter->answers = {QMessageBox::Open};
    w->RemoveItem();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w->proxy()->rowCount(), 4);
    EXPECT_EQ(ownValues(top).count("note"), 0u);

    // Access rights of a group's description are refused.
    select("shared");
    w->ManageAccessRightsOfDiVaProperty();
    // Two removal questions and this refusal make three messages, and no dialog has been opened so
    // far.
    ASSERT_EQ(prompter->messages.size(), 3u);
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Not Allowed"));
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Manage Access Rights is currently not allowed for public items."));
    EXPECT_EQ(prompter->dialogs, 0);
    // A user's description opens the rights dialog.
    select("flag");
    w->ManageAccessRightsOfDiVaProperty();
    EXPECT_EQ(prompter->dialogs, 1);
}

TEST_F(ProVaTest, ANewDescriptionBelongsToTheFirstAccessibleOwner) {
    PrompterScope prompter;
    Catalog::getInstance()->setListOfTables(TableDescriptionListPtr(new TableDescriptionList));
    // Kept so that the catalog can be given back its access levels after the dialog has worked
    // with an empty list.
    const auto previousLevels = Catalog::getInstance()->getAccessLevels();
    Catalog::getInstance()->setAccessLevels(makeList<AccessLevel>());
    ManagePropertyDescriptionsDialog dialog(nullptr);
    auto* w = dialog.mainwidget();
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* add = dynamic_cast<dia_addProperty*>(&d);
        // Any other dialog is cancelled with 0, and the search for "porosity" below then fails.
        if (!add) return 0;
        auto* name = d.findChild<QLineEdit*>(QStringLiteral("edt_name"));
        if (!name) return 0;
        name->setText(QStringLiteral("porosity"));
        emit name->editingFinished();
        return int(QDialog::Accepted);
    });
    w->CreateNewPropDesc();
    EXPECT_EQ(prompter->dialogs, 1);
    bool found = false;
    const auto stored = admin->ListDiVaPropertyDesc();
    for (const auto& d : *stored)
        if (d->name == "porosity") {
            found = true;
            // The test chooses no owner in the dialog, so the stored one is the dialog's
            // preselection, the front of the accessible list.
            EXPECT_EQ(d->ownerId, Catalog::getInstance()->getAccessibleOwnerList()->front()->getId());
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The new description joins the five listed ones without the dialog being opened again.
    EXPECT_EQ(w->proxy()->rowCount(), 6);
    Catalog::getInstance()->setAccessLevels(previousLevels);
}

TEST_F(ProVaTest, ThePropertyValuesOfATreeNodeOpenFromTheTreeAndFollowClicks) {
    PrompterScope prompter;
    auto* catalog = Catalog::getInstance();
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    catalog->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    DiVaTreeView view;
    view.setModel(catalog->getDiVaModel());
    view.resize(400, 300);
    auto* diva = catalog->getDiVaModel();
    const QModelIndex topIndex = diva->index(0, 0);
    // Loads top's children; without it there is no child index for the click on mid further down.
    diva->fetchMore(topIndex);
    // Stands in for the context menu, whose commands act on the item set here.
    view.setContextItem(topIndex);
    view.ManageDiVaProVas();
    // The dialog is a child of the view, which lets the test find it and count how many are open.
    auto dialogs = view.findChildren<ManagePropertyDescriptionsDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    auto* dialog = dialogs.front();
    EXPECT_TRUE(dialog->isVisible());
    // It must not be modal, or the tree could not be clicked while the dialog is open.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The comma belongs to the searched text so that an element whose name merely begins with
    // "top" would not match.
    EXPECT_NE(dialog->mainwidget()->actualPropertyValue->text().indexOf(QStringLiteral("element top,")), -1);
    // A click on another element switches the open dialog to it.
    view.changeLinkedElement(diva->index(0, 0, topIndex));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_NE(dialog->mainwidget()->actualPropertyValue->text().indexOf(QStringLiteral("element mid,")), -1);
    view.setContextItem(topIndex);
    view.ManageDiVaProVas();
    // A second call with the dialog still open reuses it and moves it back to top, so there is
    // still one child dialog.
    EXPECT_EQ(view.findChildren<ManagePropertyDescriptionsDialog*>().size(), 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_NE(dialog->mainwidget()->actualPropertyValue->text().indexOf(QStringLiteral("element top,")), -1);
    dialog->mainwidget()->checkbox_showAll->setChecked(true);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage valuesShot = dialog->grab().toImage();
    EXPECT_TRUE(valuesShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/property_values.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsTextContaining(valuesShot, *dialog, *dialog->mainwidget()->actualPropertyValue, "element top,"));
    dialog->close();
}

}  // namespace

// Unlike the editor tests above, which call the delegate themselves, this one lets the view open
// the editor and commits with the Return key, so the path from the view to the server is covered
// without any change to the text.
TEST_F(ProVaEditorTest, ABooleanEditorAcceptedUnchangedStoresTheValueItShows) {
    view.resize(600, 300);
    view.show();
    // The editor is found through the keyboard focus below, which needs a window that is really
    // shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const bool held : {true, false}) {
        // In the second round the true from the first is still stored. It is cleared through the
        // model so that leaf has no own flag when the next value is created.
        if (ownValues(leaf).count("flag")) model->setData(proxy->mapToSource(cell("flag")), QVariant(), Qt::EditRole);
        admin->CreateDiVaPropertyValue(leaf, *flag, TableAttributeVal(flag, held));
        // The value was made directly on the server, so leaf is loaded again, and the cell's index
        // is fetched only afterwards.
        model->loadValuesOfElement(leaf);
        const QModelIndex index = cell("flag");
        ASSERT_TRUE(index.isValid());
        ASSERT_EQ(index.data(Qt::DisplayRole).toBool(), held);
        view.setCurrentIndex(index);
        view.edit(index);
        auto* editor = qobject_cast<ProVaLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(editor) << held;
        EXPECT_EQ(editor->text(), held ? QStringLiteral("true") : QStringLiteral("false"));
        QTest::keyClick(editor, Qt::Key_Return);
        const auto values = ownValues(leaf);
        // The key has to exist before its value is compared: a false that is wrongly taken for
        // empty would be cleared and show up here as a missing value.
        ASSERT_EQ(values.count("flag"), 1u) << held;
        EXPECT_EQ(boost::any_cast<bool>(values.at("flag")), held);
    }
}
