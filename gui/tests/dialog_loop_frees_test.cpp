// What a menu's, a box's or a dialog's own event loop may free under the code that opened it: a
// list loaded again meanwhile (a refresh's answer lands while the loop runs) replaces or resets the
// model whose rows the caller still holds. The entries and edits find their rows again when the
// loop returns, and are dropped with a log line when the rows have gone.

#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/tables/bulk_edit.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/table_manipulator.h"
#include "kyr_gui/tables/table_model.h"

#include "kyr_api-3/console.h"

#include "console_recorder.h"
#include "support.h"
#include "table_support.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;

/// A fake server with two users' owners and elements, the catalog connected to it.
class ServerFixture : public ::testing::Test {
protected:
    // Each step builds on the one before: the owner lists come from the admin connection, and the
    // feature model is reset once the catalog has its connections. The final wait leaves no task
    // running, because the tests read a running task count of 0 as "the entry started nothing".
    // Derived fixtures call this first, since `element()` needs both `admin` and `owners`.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("bob", "pw");
        admin = server->connection("admin", "admin");
        admin->connect();
        // The list is held in a local through the loop. In a range-for over
        // `*admin->GetAllOwners()` the returned pointer could be destroyed before the first pass,
        // and a list that it alone owned with it.
        const auto all = admin->GetAllOwners();
        for (const auto& o : *all) owners[o->getName()] = o;
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    // Tasks are waited for before the connections they may be using are dropped. googletest
    // destroys the fixture only after this, so the models, views and menus of a derived fixture
    // still exist here.
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }
    // Creates an element owned by "admin" directly on the server. `owners.at` throws when that
    // owner was not listed, so this is usable only after `ServerFixture::SetUp`.
    ElementPtr element(const std::string& name) {
        Element e;
        e.name = name;
        e.ownerId = owners.at("admin")->getId();
        return admin->CreateElement(e, false);
    }
    // Asks the server anew on each call, so a test compares what is stored and not what a client
    // model shows. An unknown id gives an empty string, so an element that was removed also fails
    // a comparison with "Base".
    std::string elementName(KYR::Id id) {
        const auto all = admin->GetAllElements();
        for (const auto& e : *all)
            if (e->getId() == id) return e->getName();
        return {};
    }
    // The text must match exactly, mnemonic ampersands included: "&Rename Element ..." is found,
    // "Rename Element ..." is not. Submenus are not searched, and the result is null when nothing
    // matches.
    static QAction* entry(QMenu& menu, const QString& text) {
        for (auto* action : menu.actions())
            if (action->text() == text) return action;
        return nullptr;
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    std::map<std::string, OwnerPtr> owners;
};

// ---- the element list ---------------------------------------------------------------------------

class ElementListLoop : public ServerFixture {
protected:
    // "Base" is created before the model is built, because the model takes its elements from the
    // server at that moment. The list is sized and shown so that its rows have a place on screen,
    // from which the menu's position is computed.
    void SetUp() override {
        ServerFixture::SetUp();
        base = element("Base");
        model = build();
        list.setSourceModel(model.get());
        list.resize(300, 300);
        list.show();
    }
    // Each call reads the lists from the server and makes a separate model, so indexes and items
    // taken from an earlier one mean nothing in the next. The caller owns the result.
    std::unique_ptr<SelectorModel> build() {
        return std::make_unique<SelectorModel>(admin->GetAllOwners(), admin->GetOwners(), admin->GetElements());
    }
    /// The menu opened on the element's row of the list shown.
    void openMenuOnBase() {
        // A row under a collapsed parent has no visible rectangle, so everything is expanded
        // before its position is asked for.
        list.getView()->expandAll();
        // The view shows the proxy's rows, so the model's index is mapped before the view is asked
        // about it. A failed assertion below leaves only this helper, not the test, and `menu`
        // then keeps its earlier value.
        const QModelIndex row = list.proxy()->mapFromSource(model->IndexOfElement(base->getId()));
        ASSERT_TRUE(row.isValid());
        menu = std::make_unique<QMenu>();
        list.fillContextMenu(*menu, list.getView()->visualRect(row).center());
    }
    /// The list loaded again, as the catalog's hand-over does: the new model shown, the old freed.
    void loadAgain() {
        auto fresh = build();
        // The new model is shown before the old one is freed by the assignment below, so the list
        // does not point to a freed model in between. After that assignment, whatever an open menu
        // remembered of the old rows dangles.
        list.setSourceModel(fresh.get());
        model = std::move(fresh);
    }

    ElementPtr base;
    std::unique_ptr<SelectorModel> model;
    // Declared after `model` and therefore destroyed before it, so the widget does not outlive the
    // model it shows.
    SelectorListWidget list;
    std::unique_ptr<QMenu> menu;
};

// No menu loop is run here: filling the menu, loading the list again and then triggering the
// action gives the same order of events as a reload during the menu's loop.
TEST_F(ElementListLoop, AnEntryChosenAfterTheListWasLoadedAgainWhileItsMenuWasOpenIsDropped) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    for (const char* text : {"&Rename Element ...", "&Remove Element", "Manage Access Rights of Element...",
                             "Create &New Element ...", "Create New Element from list ..."}) {
        SCOPED_TRACE(text);
        openMenuOnBase();
        QAction* action = entry(*menu, QString::fromLatin1(text));
        ASSERT_TRUE(action);
        // Opening the menu may have started tasks. They finish first, so that the count of 0
        // checked after the trigger speaks for the entry alone.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        loadAgain();
        action->trigger();
        // The entry has to be dropped before it asks anything: no text box, no message and no
        // dialog may have appeared, and no task may have been started.
        EXPECT_TRUE(prompter->texts.empty());
        EXPECT_TRUE(prompter->messages.empty());
        EXPECT_EQ(prompter->dialogs, 0);
        EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    }
    // One warning for each of the five texts. This also shows that the triggers reached their
    // handlers, which the checks for silence above could not tell from actions that did nothing.
    EXPECT_EQ(lines.count(lines.warnings, "dropped: the element list was reloaded meanwhile."), 5);
    EXPECT_EQ(elementName(base->getId()), "Base");
    EXPECT_TRUE(model->IndexOfElement(base->getId()).isValid());

    // Not loaded again: the entry works on the list it was opened on.
    openMenuOnBase();
    // The answer is queued before the trigger, because the box opens and takes its answer inside
    // `trigger()`.
    prompter->textAnswers.push_back(QStringLiteral("Renamed"));
    entry(*menu, QStringLiteral("&Rename Element ..."))->trigger();
    ASSERT_EQ(prompter->texts.size(), 1u);
    // The box was offered the element's present name, so the entry found the right row in the list
    // loaded last.
    EXPECT_EQ(prompter->texts[0].text, QStringLiteral("Base"));
    EXPECT_TRUE(waitFor([&] { return elementName(base->getId()) == "Renamed"; }));
}

TEST_F(ElementListLoop, ARenameWhoseListWasLoadedAgainWhileItsBoxWasOpenIsDropped) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    openMenuOnBase();
    // Here the list is still the same when the entry starts, and is replaced only while the name
    // box is open. The entry has therefore already found its element, and must find it again once
    // the box returns "Renamed".
    prompter->onText = [&](const TextRequest&) { loadAgain(); };
    prompter->textAnswers.push_back(QStringLiteral("Renamed"));
    entry(*menu, QStringLiteral("&Rename Element ..."))->trigger();
    ASSERT_EQ(prompter->texts.size(), 1u);
    // A rename sent by mistake would get the time to reach the server here. Without the wait, the
    // name could be read before the change and the check would pass for the wrong reason.
    waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    EXPECT_EQ(elementName(base->getId()), "Base");
    EXPECT_TRUE(lines.has(lines.warnings, "Renaming an element dropped: the element list was reloaded meanwhile."));
}

// ---- the model tree -----------------------------------------------------------------------------

class ModelTreeLoop : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        const auto geology = element("geology");
        const auto layers = element("layers");
        const auto zone = element("zone");
        const Id owner = owners.at("admin")->getId();
        const auto top = admin->CreateLinkAdjacency(0, geology->id, LinkTargetType::Element, owner, 0);
        // "zone" is linked with 0 and "layers" with 1 as the last argument, so the children start
        // out of alphabetical order. Only then does sorting them by name change anything a test
        // can see.
        admin->CreateLinkAdjacency(top->linkId, zone->id, LinkTargetType::Element, owner, 0);
        admin->CreateLinkAdjacency(top->linkId, layers->id, LinkTargetType::Element, owner, 1);
        auto* catalog = Catalog::getInstance();
        catalog->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        model = catalog->getDiVaModel();
        ASSERT_TRUE(model);
        ASSERT_EQ(model->rowCount(), 1);
        view.resize(400, 300);
        view.refresh();
        view.show();
        // The menu is opened at a position taken from the view, so the window has to be on screen
        // before a test starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    /// The menu opened on the top node, its children loaded.
    void openMenuOnGeology() {
        // The children have to be loaded before the menu opens, as the second half of the menu
        // test sorts them. The index is asked for again when the menu is filled, since a
        // `QModelIndex` is not meant to be kept while rows are being inserted.
        const QModelIndex geology = model->index(0, 0);
        view.expand(geology);
        ASSERT_TRUE(waitFor([&] { return model->rowCount(geology) == 2; }));
        menu = std::make_unique<QMenu>();
        view.fillContextMenu(*menu, view.visualRect(model->index(0, 0)).center());
    }
    /// The tree loaded again, as a refresh's answer puts it in: every item is replaced.
    void loadAgain() { model->ApplyTop(DiVaModel::ReadTop(*admin)); }
    // After a reload the top node's children may not be loaded yet, so they are fetched on demand
    // and waited for. If they do not arrive the list is shorter than two, and the caller's
    // comparison fails instead of this helper.
    std::vector<QString> childNames() {
        const QModelIndex g = model->index(0, 0);
        if (model->canFetchMore(g)) model->fetchMore(g);
        waitFor([&] { return model->rowCount(g) == 2; });
        std::vector<QString> names;
        for (int r = 0; r < model->rowCount(g); ++r) names.push_back(model->indexToItem(model->index(r, 0, g))->getName());
        return names;
    }

    DiVaModel* model = nullptr;
    DiVaTreeView view;
    std::unique_ptr<QMenu> menu;
};

TEST_F(ModelTreeLoop, AnEntryChosenAfterTheTreeWasLoadedAgainWhileItsMenuWasOpenIsDropped) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    const std::vector<const char*> texts{"Rename...", "Remove", "Sort Child Nodes By Name",
                                         "Sort By Object Property Recursively...", "Remove Auto Sort Setting",
                                         "Preload \"geology\"", "Collapse \"geology\""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        openMenuOnGeology();
        QAction* action = entry(*menu, QString::fromLatin1(text));
        if (!action) {
            // Offered only on an automatically sorted node: the entry is run as the menu would.
            ASSERT_EQ(std::string(text), "Remove Auto Sort Setting");
            action = menu->addAction(QString::fromLatin1(text));
            QObject::connect(action, &QAction::triggered, &view, &DiVaTreeView::removeAutoSortContextItem);
        }
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        loadAgain();
        action->trigger();
        EXPECT_TRUE(prompter->texts.empty());
        EXPECT_EQ(prompter->dialogs, 0);
        EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
        // An entry that acted on the tree could leave its change in the model's pending actions
        // without starting a task, so the task count alone would not reveal it.
        EXPECT_TRUE(model->pendingActions()->actions.empty());
        // The entry must not leave the view disabled when it gives up early.
        EXPECT_TRUE(view.isEnabled());
    }
    EXPECT_EQ(lines.count(lines.warnings, "dropped: the model tree was loaded again meanwhile."), int(texts.size()));
    // The children are still in their linked order, so neither of the sorting entries nor "Remove"
    // had an effect on the tree that was loaded again.
    EXPECT_EQ(childNames(), (std::vector<QString>{"zone", "layers"}));

    // Not loaded again: the entry works on the row it was opened on.
    openMenuOnGeology();
    entry(*menu, QStringLiteral("Sort Child Nodes By Name"))->trigger();
    EXPECT_EQ(childNames(), (std::vector<QString>{"layers", "zone"}));
}

TEST_F(ModelTreeLoop, ARenameWhoseTreeWasLoadedAgainWhileItsBoxWasOpenIsDropped) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    openMenuOnGeology();
    // The tree is replaced from inside the name box, so the item the entry started with is gone
    // when "geology 2" is returned. The single text request checked below proves that the box was
    // reached, unlike in the menu test, where the entry is dropped before it.
    prompter->onText = [&](const TextRequest&) { loadAgain(); };
    prompter->textAnswers.push_back(QStringLiteral("geology 2"));
    entry(*menu, QStringLiteral("Rename..."))->trigger();
    ASSERT_EQ(prompter->texts.size(), 1u);
    EXPECT_TRUE(model->pendingActions()->actions.empty());
    EXPECT_EQ(model->indexToItem(model->index(0, 0))->getName(), QStringLiteral("geology"));
    EXPECT_TRUE(lines.has(lines.warnings, "Renaming an element dropped: the model tree was loaded again meanwhile."));
}

// ---- the data tree ------------------------------------------------------------------------------

class DataTreeLoop : public ServerFixture {
protected:
    // The class and its one feature are created on the server before `model.setup`, which is given
    // the classes as listed at that moment.
    void SetUp() override {
        ServerFixture::SetUp();
        FeatureClassDetailedDesc cls;
        cls.name = "wells";
        cls.owner = owners.at("admin");
        cls.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        wells = admin->CreateFeatureClass(cls);
        KYR::Geometry::ClientGeometry g;
        g.name = "w1";
        g.geometryType = wells->getGeomtype();
        g.vertices = {{1, 2, 3}};
        w1 = admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
        model.setConnection(admin);
        model.setup(admin->ListFeatureClasses(), admin->GetAllOwners());
        view.setKYRDataTreeModel(&model);
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    /// The menu opened on the feature's row, its class loaded.
    std::unique_ptr<QMenu> openMenuOnW1() {
        // Returns null when the feature has no row; googletest's ASSERT macros cannot be used in a
        // function that returns a value, so the tests check the menu themselves. The class is
        // fetched only when it is not loaded yet, with the blocking call, so that the feature can
        // be looked up right after it.
        auto* cls = model.classItemOf(*wells);
        if (cls && !cls->isFetched()) model.fetchAllBlocking(cls, false);
        auto* feature = model.findFeature(w1->geometryId);
        if (!feature) return nullptr;
        const QModelIndex shown = view.proxy()->mapFromSource(model.indexFromItem(feature));
        // The row is scrolled into view first, so that the centre of its rectangle is a point of
        // the view on which the menu can open.
        view.scrollTo(shown);
        return view.buildContextMenu(view.visualRect(shown).center());
    }
    /// The class's features listed again (as after the active commit moved): its rows are made anew.
    void loadAgain() {
        // The last check matters to the tests: the feature is listed again under the same id, so
        // an entry is dropped because its row was replaced, not because the feature no longer
        // exists.
        model.refetchLoadedFeatureClasses();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        ASSERT_TRUE(model.findFeature(w1->geometryId));
    }

    FeatureClassDescPtr wells;
    FeatureDescPtr w1;
    KYRDataTreeModel model;
    // Declared after `model`, so the view is destroyed while the model it shows still exists.
    KYRDataTreeView view;
};

TEST_F(DataTreeLoop, AFeatureEntryWhoseRowWentWhileItsMenuOrBoxWasOpenIsDropped) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    // These actions are members of the view, not of the menu, so they can be triggered whatever
    // becomes of the menu that was built for the row.
    const std::vector<QAction*> entries{view.action_forceUnlock, view.action_forceUnlink, view.action_deleteFeature};
    for (QAction* action : entries) {
        SCOPED_TRACE(action->text().toStdString());
        auto menu = openMenuOnW1();
        ASSERT_TRUE(menu);
        loadAgain();
        // `QAction::trigger()` does nothing on a disabled action. Enabling it makes sure that the
        // handler runs and has to notice by itself that its row has gone.
        action->setEnabled(true);
        action->trigger();
        EXPECT_TRUE(prompter->messages.empty());
        EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    }
    EXPECT_EQ(lines.count(lines.warnings, "dropped: the data tree was loaded again meanwhile."), int(entries.size()));

    // The rows listed again while the confirmation is open: nothing is asked of the server.
    prompter->onMessage = [&](const MessageRequest&) { loadAgain(); };
    for (const auto& [action, confirm] : {std::pair{view.action_forceUnlock, QMessageBox::Ok},
                                          std::pair{view.action_forceUnlink, QMessageBox::Yes}}) {
        SCOPED_TRACE(action->text().toStdString());
        prompter->messages.clear();
        // Each action is paired with the button that confirms its own question. The question is
        // thus answered with consent, and only the reload during it can stop the action.
        prompter->answers = {confirm};
        auto menu = openMenuOnW1();
        ASSERT_TRUE(menu);
        action->setEnabled(true);
        action->trigger();
        EXPECT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    }
    // The recorder has counted since the start of the test: three entries dropped before any
    // question, plus two dropped after their confirmation, make five.
    EXPECT_EQ(lines.count(lines.warnings, "dropped: the data tree was loaded again meanwhile."), int(entries.size()) + 2);
}

// ---- the class table -----------------------------------------------------------------------------

class ClassTableLoop : public ::testing::Test {
protected:
    // This fixture connects through the window's own login fields, so it does not build on
    // `ServerFixture`. The two classes exist before the click on connect, which is why the wait
    // expects exactly two rows.
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        for (const char* name : {"horizons", "wells"}) makeClass(name);
        // The factory is replaced before the click, so that the window's connection goes to this
        // test's server. The lambda holds its own shared pointer to the server, and the former
        // factory is kept so that `TearDown` can put it back for later tests.
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        window = std::make_unique<QtClientMainWindow>();
        window->resize(1200, 800);
        Catalog::getInstance()->setMainWidget(window.get());
        window->edt_host->setText(QStringLiteral("localhost"));
        window->edt_port->setText(QStringLiteral("50051"));
        window->cbx_Cert->setChecked(false);
        window->edt_HTTPUSR->setText(QStringLiteral("admin"));
        window->edt_HTTPPWD->setText(QStringLiteral("admin"));
        window->btn_connect->click();
        ASSERT_TRUE(waitFor([&] { return idle() && window->isEnabled() && window->tbl_featureList->rowCount() == 2; }));
        window->show();
    }
    void TearDown() override {
        waitFor([&] { return idle(); });
        // The window goes first, while the connections it works with still exist. The connection
        // factory is restored last, when nothing of this test can open a connection any more.
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }
    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }
    // The class belongs to the owner "admin", so the table lists "wells" as "admin.wells".
    // Creating it changes the server only; the window shows it after `loadAgain`.
    FeatureClassDescPtr makeClass(const std::string& name) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        const auto listed = admin->GetOwners();
        for (const auto& o : *listed)
            if (o->getName() == "admin") cls.owner = o;
        cls.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        return admin->CreateFeatureClass(cls);
    }
    // Column 1 holds the full name, with the owner before the dot. The result is -1 when no row
    // has that name.
    int rowOf(const std::string& fullName) {
        for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
            if (window->tbl_featureList->item(row, 1)->text().toStdString() == fullName) return row;
        return -1;
    }
    // The class must be listed: `rowOf` gives -1 otherwise, and the position would come from the
    // empty rectangle of an invalid index.
    void openMenuOn(const std::string& fullName) {
        auto* table = window->tbl_featureList;
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf(fullName), 1)).center());
    }
    /// The classes listed again, as a refresh's answer does, with what the server holds now.
    void loadAgain(int rows) {
        // The catalog's model is brought up to date first, and the table is filled from it only
        // when no task runs any more. `rows` is the count expected afterwards, which proves that
        // the change made on the server has arrived in the table.
        Catalog::getInstance()->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        window->setupUiAfterConnectionIntialized();
        ASSERT_EQ(window->tbl_featureList->rowCount(), rows);
    }
    // Reads the server's state, not the table's. An unknown class also gives false, so a false
    // result does not prove that the class exists.
    bool isProtected(const std::string& name) {
        const auto all = admin->ListFeatureClasses();
        for (const auto& c : *all)
            if (c->getName() == name) return c->getIsProtected();
        return false;
    }

    // As the first member it is already in place while `SetUp` connects, and it is destroyed after
    // the window.
    PrompterScope prompter;
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    NetworkInterface::ConnectionFactory previous;
    std::unique_ptr<QtClientMainWindow> window;
};

TEST_F(ClassTableLoop, AnEntryChosenAfterTheTableWasFilledAgainWhileItsMenuWasOpenActsOnItsOwnClass) {
    // A class that sorts first comes while the menu on "wells" is open: the entry protects
    // "wells", not the class now shown in that row.
    openMenuOn("admin.wells");
    // "wells" was in row 1, below "horizons". With "aquifers" sorted first the rows become
    // aquifers 0, horizons 1, wells 2, so an entry that remembered only the row number would
    // protect "horizons".
    makeClass("aquifers");
    loadAgain(3);
    window->action_ProtectFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(isProtected("wells"));
    EXPECT_FALSE(isProtected("horizons"));
    EXPECT_FALSE(isProtected("aquifers"));

    // The class itself gone meanwhile: the entry acts on none.
    openMenuOn("admin.horizons");
    const auto all = admin->ListFeatureClasses();
    for (const auto& c : *all)
        if (c->getName() == "horizons") admin->DeleteFeatureClass(*c);
    loadAgain(2);
    // No row belongs to the menu's class any more. The old row number still exists in the table,
    // now showing "wells", so keeping it would let the entry act on a neighbour.
    EXPECT_EQ(window->contextRow(), -1);
    window->action_ProtectFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Only "aquifers" is checked, since "wells" has been protected since the first half and could
    // not show a second, mistaken protection.
    EXPECT_FALSE(isProtected("aquifers"));
}

TEST_F(ClassTableLoop, AliasesForSeveralPropertiesGoToTheirOwnRowsWhenAnEarlierOneIsStoredMeanwhile) {
    // The first alias is stored while the second dialog is open, which moves that property's row:
    // the third dialog still edits the third property chosen.
    FeatureClassDescPtr wells;
    const auto all = admin->ListFeatureClasses();
    for (const auto& c : *all)
        if (c->getName() == "wells") wells = c;
    ASSERT_TRUE(wells);
    for (const char* name : {"pa", "pb", "pc"})
        admin->AppendObjectProperty(*wells, TableAttributeDesc(name, "", KYR::DataType::Double, 1, false, "", -1, -1), "");
    // The properties were added on the server only. The classes are listed again so that the
    // client knows them; there are still two.
    loadAgain(2);
    EditFeatureClassDialog dialog(window.get());
    dialog.setFeatureClass(*wells);
    dialog.show();
    auto* editor = dialog.getContent();
    auto* view = editor->listView_featureProperties;
    view->setSelectionMode(QAbstractItemView::MultiSelection);
    view->clearSelection();
    // The rows are chosen by property name, because the list may hold other properties and its
    // order is not assumed. The count of three below guards against one that is missing.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        if (QStringList{"pa", "pb", "pc"}.contains(index.data(Qt::EditRole).toString()))
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 3);
    QStringList titles;
    // One answer is queued per dialog, in the order in which the dialogs open. `text` is copied
    // into each lambda, as the loop's variable is gone by the time the dialogs run, while `titles`
    // is shared by reference.
    for (const char* text : {"first", "second", "third"})
        prompter->dialogAnswers.push_back([&, text = QString::fromLatin1(text)](QDialog& d) {
            titles << d.windowTitle();
            // The second waits, as its loop does, for the first one's answer.
            if (text == QLatin1String("second")) waitFor([&] { return idle(); });
            d.findChild<QLineEdit*>()->setText(text);
            return int(QDialog::Accepted);
        });
    editor->EditObjPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(titles.size(), 3);
    const auto stored = admin->GetFeatureClassDescription(*wells)->objectPropertyAliases;
    std::map<std::string, std::string> aliases;
    // Only aliases stored under the key -1 are compared. The key is tested first because `at`
    // throws when it is absent.
    for (const auto& [property, byColumn] : stored)
        if (byColumn.count(-1)) aliases[property] = byColumn.at(-1)->getAlias();
    EXPECT_EQ(aliases, (std::map<std::string, std::string>{{"pa", "first"}, {"pb", "second"}, {"pc", "third"}}));
    // The title names the property being edited, which shows that each dialog opened for its own
    // one: for i = 1, 'a' + 1 is 'b', so the second title must end in "(Property: pb)".
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(titles[i].endsWith(QStringLiteral("(Property: p%1)").arg(QChar('a' + i)))) << titles[i].toStdString();
}

// ---- bulk edit of a table -----------------------------------------------------------------------

FeatureClassModelData tableData() {
    // Three rows such as {"f0", 7, 0}, with `alpha` 7 in all of them, so that a cell that was
    // written stands out. The values of a row must follow the order of the column list handed over
    // at the end.
    auto fc = boost::make_shared<FeatureClassDetailedDesc>();
    for (const auto& [name, type] : {std::pair{"oname", KYR::DataType::Text}, std::pair{"alpha", KYR::DataType::Int32},
                                     std::pair{"ID", KYR::DataType::Int64}}) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = type;
        fc->objectProperties[name] = p;
    }
    std::vector<std::vector<QVariant>> rows;
    for (int r = 0; r < 3; ++r) rows.push_back({QStringLiteral("f%1").arg(r), 7, r});
    return KYR::ClientGUI::testing::makeTableData(
        fc, {{"oname", KYR::DataType::Text}, {"alpha", KYR::DataType::Int32}, {"ID", KYR::DataType::Int64}}, rows);
}

TEST_F(ServerFixture, ABulkEditWhoseTableWasLoadedAgainWhileItsDialogWasOpenWritesNothing) {
    // The table's refresh replaces its model and deletes the old one while the dialog is open.
    PrompterScope prompter;
    ConsoleRecorder lines;
    // Held by a plain pointer because the dialog's answer below deletes it, in place of the
    // refresh that would.
    auto* model = new FeatureClassModel(tableData(), nullptr);
    const auto setAlpha = [](QDialog& dialog) {
        dialog.findChild<QCheckBox*>(QStringLiteral("alpha"))->setChecked(true);
        dialog.findChild<QSpinBox*>()->setValue(42);
    };
    // The dialog is filled in and accepted although the model is gone. The caller thus gets values
    // to write and indexes whose model no longer exists, and may not touch either of them before
    // it has noticed.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        setAlpha(dialog);
        delete model;
        return int(QDialog::Accepted);
    });
    ChangeAttributesOfMultipleFeatures(model, {model->index(0, 0), model->index(2, 0)});
    EXPECT_TRUE(lines.has(lines.warnings, "Changing the attribute values dropped: the table was loaded again meanwhile."));

    // The same model, kept: the values go into the rows chosen.
    FeatureClassModel kept(tableData(), nullptr);
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        setAlpha(dialog);
        return int(QDialog::Accepted);
    });
    // Rows 0 and 2 are passed, so `alpha` must read 42, 7, 42 afterwards: the row between them
    // shows that the edit is not applied to a whole range.
    ChangeAttributesOfMultipleFeatures(&kept, {kept.index(0, 0), kept.index(2, 0)});
    const int alpha = kept.GetColumnNumber("alpha");
    EXPECT_EQ(kept.index(0, alpha).data().toInt(), 42);
    EXPECT_EQ(kept.index(1, alpha).data().toInt(), 7);
    EXPECT_EQ(kept.index(2, alpha).data().toInt(), 42);
}

TEST(TableCellsLoop, AnEditOfTheCellsWhoseTableWasLoadedAgainWhileItsDialogWasOpenIsDropped) {
    PrompterScope prompter;
    ConsoleRecorder lines;
    const auto records = [](std::vector<KYR::ClientGUI::testing::TableColumn> columns, std::vector<std::vector<QVariant>> rows) {
        return KYR::ClientGUI::testing::makeTableData(boost::make_shared<FeatureClassDetailedDesc>(), columns, rows).records;
    };
    TableManipulatorWidget widget;
    TableModel shown(records({{"id", KYR::DataType::Int64}, {"label", KYR::DataType::Text}},
                             {{qlonglong(1), QStringLiteral("a")}, {qlonglong(2), QStringLiteral("b")}}),
                     nullptr, false);
    // Loaded again with its columns in another order.
    TableModel reloaded(records({{"label", KYR::DataType::Text}, {"id", KYR::DataType::Int64}},
                                {{QStringLiteral("a"), qlonglong(1)}, {QStringLiteral("b"), qlonglong(2)}}),
                        nullptr, false);
    widget.setModel(&shown, nullptr);
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        // Cell (0, 1) is the label of row 0 in the table shown, but the id of row 0 in the one
        // loaded next. Written by position after the reload, "first" would land in the wrong
        // column.
        static_cast<ClipboardInserterDialog&>(d).getMainWidget()->setCellText(0, 1, QStringLiteral("first"));
        // The first model is replaced but not freed, so the test can still read it afterwards and
        // see that its label remained "a".
        widget.setModel(&reloaded, nullptr);
        return int(QDialog::Accepted);
    });
    widget.ModifyByClipboardInserter();
    // Every cell of the new table is checked, as the edit must reach neither the same position nor
    // the column that now holds the labels.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) EXPECT_NE(reloaded.index(row, column).data().toString(), "first");
    EXPECT_EQ(shown.index(0, 1).data().toString(), QStringLiteral("a"));
    EXPECT_TRUE(lines.has(lines.warnings, "the table was loaded again meanwhile."));
}

}  // namespace
