// Server calls that a click, an expand or a menu entry starts do not hold the window while the
// server holds its answer: the call runs as a task, a timer posted before it runs meanwhile,
// repeated clicks make one call, the late answer lands (or is dropped when the tree was reloaded,
// closed or the task stopped meanwhile), and a caller that needs an answer at once serves no events
// inside the call.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_widgets.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include "console_recorder.h"
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeView>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using KYR::ClientGUI::testing::taskRow;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;
using GT = KYR::Geometry::GeometryTypes;
using namespace std::chrono_literals;

/// Lets a held call go after a while, so that a click that waits for the answer fails its test
/// instead of hanging it.
struct Watchdog {
    FakeServerPtr server;
    std::string operation;
    std::atomic<bool> done{false};
    std::jthread thread;
    Watchdog(FakeServerPtr s, std::string op, std::chrono::milliseconds after = 3s)
        : server(std::move(s)), operation(std::move(op)) {
        thread = std::jthread([this, after] {
            for (auto waited = 0ms; waited < after && !done; waited += 10ms) std::this_thread::sleep_for(10ms);
            if (!done) server->release(operation);
        });
    }
    ~Watchdog() { done = true; }
};

/// Whether the running task of that label shows Stop on its row.
bool stoppableRow(const QString& label) {
    const QModelIndex row = taskRow(label);
    return row.isValid() && TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool();
}

class ServerCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        server->addGroup("geology", {"alice"});
        auto alice = server->connection("alice", "secret");
        alice->connect();
        const auto owners = alice->GetOwners();
        for (const auto& o : *owners) (o->getIsGroup() ? geology : aliceOwner) = o;
        wells = makeClass(*alice, "wells", aliceOwner, GT::PointSet);
        faults = makeClass(*alice, "faults", geology, GT::MultiLine);
        for (const char* name : {"w1", "w2", "w3"}) {
            auto feature = addFeature(*alice, wells, name);
            if (!w1) w1 = feature;
        }
        f1 = addFeature(*alice, faults, "f1");
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        window = std::make_unique<QtClientMainWindow>();
        window->resize(1200, 800);
        Catalog::getInstance()->setMainWidget(window.get());
    }

    void TearDown() override {
        server->clearFaults();
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }

    static FeatureClassDescPtr makeClass(NetworkInterface& c, const std::string& name, const OwnerPtr& owner, GT type) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        cls.owner = owner;
        cls.setGeomtype(type);
        return c.CreateFeatureClass(cls);
    }

    static FeatureDescPtr addFeature(NetworkInterface& c, const FeatureClassDescPtr& cls, const std::string& name) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = cls->getGeomtype();
        g.vertices = {{1, 2, 3}};
        return c.UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    }

    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    void connectAs(const QString& user, const QString& password) {
        window->edt_host->setText(QStringLiteral("localhost"));
        window->edt_port->setText(QStringLiteral("50051"));
        window->cbx_Cert->setChecked(false);
        window->edt_HTTPUSR->setText(user);
        window->edt_HTTPPWD->setText(password);
        window->btn_connect->click();
        ASSERT_TRUE(waitFor([&] {
            return !window->isConnectionStateDisabled() && idle() && window->isEnabled() &&
                   window->tbl_featureList->rowCount() > 0;
        }));
    }

    int rowOf(const std::string& fullName) {
        for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
            if (window->tbl_featureList->item(row, 1)->text().toStdString() == fullName) return row;
        return -1;
    }

    DataTree::FeatureClassItem* classItem(const std::string& name) {
        for (auto* owner : window->dataTreeModel()->rootNode()->ownerItems())
            for (auto* cls : owner->featureClassItems())
                if (cls->classDesc.getName() == name) return cls;
        return nullptr;
    }

    /// A data tree of its own, over one class of the main connection, beside the window's.
    static std::unique_ptr<KYRDataTreeModel> treeOfOneClass(const FeatureClassDesc& featureClass) {
        auto tree = std::make_unique<KYRDataTreeModel>();
        tree->setConnection(Catalog::getInstance()->getMainConnection());
        auto classes = makeList<FeatureClassDesc>();
        classes->push_back(boost::make_shared<FeatureClassDesc>(featureClass));
        tree->setup(classes, Catalog::getInstance()->getCompleteOwnerList());
        return tree;
    }
    /// The class row of such a tree.
    static DataTree::FeatureClassItem* onlyClass(KYRDataTreeModel& tree) {
        for (auto* owner : tree.rootNode()->ownerItems())
            for (auto* cls : owner->featureClassItems()) return cls;
        return nullptr;
    }

    FeatureDescModel* model() { return Catalog::getInstance()->getFeatureModel(); }
    /// Whether the feature tree shows a class of that name.
    bool modelHolds(const std::string& className) {
        const auto classes = model()->GetFeatureClasses();
        for (const auto& c : *classes)
            if (c->getName() == className) return model()->FeatureClassToIndex(*c).isValid();
        return false;
    }
    void addClass(const std::string& name) {
        auto alice = server->connection("alice", "secret");
        alice->connect();
        makeClass(*alice, name, aliceOwner, GT::PointSet);
    }
    QModelIndex wellsIndex() { return model()->FeatureClassToIndex(*wells); }

    bool isProtected(const FeatureClassDesc& cls) {
        auto admin = server->connection("admin", "admin");
        admin->connect();
        return admin->GetFeatureClassDescription(cls)->getSimpleDesc()->getIsProtected();
    }

    FakeServerPtr server;
    OwnerPtr aliceOwner, geology;
    FeatureClassDescPtr wells, faults;
    FeatureDescPtr w1, f1;
    NetworkInterface::ConnectionFactory previous;
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
};

// Expanding a class of the feature tree (through a sorting proxy and a view, as the dialogs show
// it) returns while the listing is held; expanding again makes no second call; the answer inserts
// the rows under the class.
TEST_F(ServerCallsTest, ExpandingAFeatureTreeClassDoesNotHoldTheWindow) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    FeatureDescCustomSortProxyModel proxy;
    proxy.setSourceModel(model());
    QTreeView view;
    view.setModel(&proxy);
    view.show();
    const QModelIndex shown = proxy.mapFromSource(wellsIndex());
    ASSERT_TRUE(shown.isValid());
    const int calls = server->callCount("ListAllFeatures");
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    server->block("ListAllFeatures");
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    {
        Watchdog watchdog(server, "ListAllFeatures");
        proxy.fetchMore(shown);  // what the view asks of its model when the class is expanded
        EXPECT_FALSE(served);    // nothing ran inside the expand
        ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
        QCoreApplication::processEvents();
        EXPECT_TRUE(served);
        EXPECT_TRUE(model()->isFetchPending(wells->getId()));
        EXPECT_FALSE(model()->FeatureClassToItem(*wells)->fetched);
        view.expand(shown);
        proxy.fetchMore(shown);
        model()->fetchMore(wellsIndex());
        server->release("ListAllFeatures");
    }
    ASSERT_TRUE(waitFor([&] { return !model()->isFetchPending(wells->getId()) && idle(); }));
    EXPECT_EQ(server->callCount("ListAllFeatures"), calls + 1);
    EXPECT_EQ(model()->rowCount(wellsIndex()), 3);
    EXPECT_EQ(proxy.rowCount(shown), 3);
    EXPECT_FALSE(inserted.isEmpty());
    EXPECT_FALSE(model()->canFetchMore(wellsIndex()));
}

// A reload of the whole tree or a closed model drops a held expand's answer; a failing listing is
// logged as an error and leaves the class to be expanded again.
TEST_F(ServerCallsTest, AnExpandOutlivedByAReloadOrFailingChangesNothing) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    server->block("ListAllFeatures");
    model()->fetchMore(wellsIndex());
    ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
    model()->ResetFullModel();
    server->release("ListAllFeatures");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model()->FeatureClassToItem(*wells)->fetched);
    EXPECT_TRUE(model()->canFetchMore(wellsIndex()));

    {
        // A model closed while its answer is held.
        auto closing = std::make_unique<FeatureDescModel>();
        closing->ResetFullModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        server->block("ListAllFeatures");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        closing->fetchMore(closing->FeatureClassToIndex(*wells));
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
        closing.reset();
        server->release("ListAllFeatures");
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        QCoreApplication::processEvents();
    }

    ConsoleRecorder console;
    server->failNextWith<ex::KYRRuntimeException>("ListAllFeatures", "listing broken");
    model()->fetchMore(wellsIndex());
    ASSERT_TRUE(waitFor([&] { return !model()->isFetchPending(wells->getId()) && idle(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(console.has(console.errors, "listing broken"));
    EXPECT_TRUE(model()->canFetchMore(wellsIndex()));
    model()->fetchMore(wellsIndex());
    ASSERT_TRUE(waitFor([&] { return !model()->isFetchPending(wells->getId()) && idle(); }));
    EXPECT_EQ(model()->rowCount(wellsIndex()), 3);
}

// A caller that needs the features at once gets them by a plain call: no event is served inside
// it (a timer posted before runs only after it), and the rows are there on the return.
TEST_F(ServerCallsTest, ACallerThatNeedsTheFeaturesAtOnceServesNoEventsInsideTheCall) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    server->block("ListAllFeatures");
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    {
        Watchdog watchdog(server, "ListAllFeatures", 300ms);
        auto features = model()->GetFeatures(wellsIndex());
        EXPECT_FALSE(served);
        ASSERT_TRUE(features);
        EXPECT_EQ(features->size(), 3u);
    }
    EXPECT_EQ(model()->rowCount(wellsIndex()), 3);
    QCoreApplication::processEvents();
    EXPECT_TRUE(served);
}

// A class reload (after an upload or a deletion) runs as a task: the call returns while the
// listing is held, a second reload meanwhile follows it instead of running beside it, and the rows
// show what the server holds once it answers. A full reload meanwhile drops the answer.
TEST_F(ServerCallsTest, AClassReloadDoesNotHoldTheWindow) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    model()->GetFeatures(wellsIndex());
    // A sorting proxy follows the rows only through what the model announces.
    FeatureDescCustomSortProxyModel proxy;
    proxy.setSourceModel(model());
    ASSERT_EQ(proxy.rowCount(proxy.mapFromSource(wellsIndex())), 3);
    QSignalSpy modified(Catalog::getInstance(), &Catalog::FeaturesModified);
    const int calls = server->callCount("ListAllFeatures");
    server->block("ListAllFeatures");
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    {
        Watchdog watchdog(server, "ListAllFeatures");
        model()->ReloadFeatureClass(*wells);
        EXPECT_FALSE(served);
        ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
        QCoreApplication::processEvents();
        EXPECT_TRUE(served);
        EXPECT_TRUE(model()->isReloadPending(wells->getId()));
        Catalog::getInstance()->ReloadFeatureClass(*wells);  // through the catalog, as uploads ask
        QCoreApplication::processEvents();
        EXPECT_FALSE(server->waitUntilBlocked("ListAllFeatures", 2, 50ms));
        auto alice = server->connection("alice", "secret");
        alice->connect();
        addFeature(*alice, wells, "w4");
        server->release("ListAllFeatures");
    }
    ASSERT_TRUE(waitFor([&] { return !model()->isReloadPending(wells->getId()) && idle(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("ListAllFeatures"), calls + 2);
    EXPECT_EQ(model()->rowCount(wellsIndex()), 4);
    EXPECT_EQ(proxy.rowCount(proxy.mapFromSource(wellsIndex())), 4);
    EXPECT_EQ(modified.count(), 1);

    server->block("ListAllFeatures");
    model()->ReloadFeatureClass(*wells);
    ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
    model()->ResetFullModel();
    server->release("ListAllFeatures");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model()->isReloadPending(wells->getId()));
    EXPECT_FALSE(model()->FeatureClassToItem(*wells)->fetched);
}

// Protecting and deprotecting from the class row's menu return while the server holds the call;
// a second click meanwhile makes no second call; the table shows the change once it is made, and
// a refusal goes to the log.
TEST_F(ServerCallsTest, ProtectingAClassDoesNotHoldTheWindow) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    const auto openMenu = [&] {
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("geology.faults"), 1)).center());
    };
    struct Case {
        const char* operation;
        QAction* action;
        bool protectedAfter;
    };
    for (const Case c : {Case{"ProtectFeatureClass", window->action_ProtectFeatureClass, true},
                         Case{"DeprotectFeatureClass", window->action_DeprotectFeatureClass, false}}) {
        SCOPED_TRACE(c.operation);
        const int calls = server->callCount(c.operation);
        server->block(c.operation);
        bool served = false;
        QTimer::singleShot(0, [&] { served = true; });
        {
            Watchdog watchdog(server, c.operation);
            openMenu();
            c.action->trigger();
            ASSERT_TRUE(server->waitUntilBlocked(c.operation, 1, 5s));
            QCoreApplication::processEvents();
            EXPECT_TRUE(served);
            openMenu();
            c.action->trigger();
            server->release(c.operation);
        }
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(server->callCount(c.operation), calls + 1);
        EXPECT_EQ(isProtected(*faults), c.protectedAfter);
    }
    ConsoleRecorder console;
    server->failNextWith<ex::PermissionDenied>("ProtectFeatureClass", "protection refused");
    openMenu();
    window->action_ProtectFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(console.has(console.errors, "protection refused"));
    EXPECT_FALSE(isProtected(*faults));
    openMenu();
    window->action_ProtectFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(isProtected(*faults));
}

// "Upload into" from a class row asks for its files at once: the class's features are not
// listed first, so a listing the server holds neither holds the click nor shows a wait.
TEST_F(ServerCallsTest, UploadingIntoAClassAsksForItsFilesWithoutWaitingForItsFeatures) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    auto* table = window->tbl_featureList;
    const auto openMenu = [&] {
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.wells"), 1)).center());
    };
    const size_t prompts = prompter->files.size();
    const int listings = server->callCount("ListAllFeatures");
    server->block("ListAllFeatures");
    {
        Watchdog watchdog(server, "ListAllFeatures");
        openMenu();
        window->action_UploadToFeatureClass->trigger();
        ASSERT_EQ(prompter->files.size(), prompts + 1);
        EXPECT_EQ(server->callCount("ListAllFeatures"), listings);
        server->release("ListAllFeatures");
    }
    EXPECT_TRUE(prompter->files.back().caption.contains(QStringLiteral("alice.wells")));
    EXPECT_TRUE(model()->GetCheckedClasses()->empty());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
}

// The blocking fetch lists in the calling thread: the rows are in on the return, no timer or task
// callback ran meanwhile (no events served), and a failed listing keeps the placeholder.
TEST_F(ServerCallsTest, DataTreeBlockingFetchesListInTheCallingThreadWithoutServingEvents) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* tree = window->dataTreeModel();
    auto* wellsItem = classItem("wells");
    ASSERT_NE(wellsItem, nullptr);
    bool timerRan = false;
    // Bound to the test's own object: the timer that must not run inside the call is dropped
    // with it instead of firing into a later test.
    QObject timers;
    QTimer::singleShot(0, &timers, [&] { timerRan = true; });
    tree->fetchAllBlocking(wellsItem, false);
    EXPECT_FALSE(timerRan);
    EXPECT_TRUE(wellsItem->isFetched());
    EXPECT_FALSE(wellsItem->fetching);
    EXPECT_EQ(wellsItem->childCount(), 3);

    auto own = treeOfOneClass(*Catalog::getInstance()->getFeatureClasses()->front());
    auto* ownItem = onlyClass(*own);
    ASSERT_NE(ownItem, nullptr);
    ConsoleRecorder console;
    server->failNextWith<ex::KYRRuntimeException>("ListAllFeatures", "listing broken");
    own->fetchAllBlocking(ownItem, false);
    EXPECT_TRUE(console.has(console.errors, "listing broken"));
    EXPECT_FALSE(ownItem->isFetched());
    EXPECT_EQ(ownItem->childCount(), 1);  // the placeholder
    own->fetchAllBlocking(ownItem, true);
    EXPECT_TRUE(ownItem->isFetched());
    EXPECT_GT(ownItem->childCount(), 0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
}

// Expanding a class of the data tree lists its features as a task that touches no item: a model
// closed while the answer is held is not written into, and a failed listing keeps the class's
// placeholder so that it can be expanded again.
TEST_F(ServerCallsTest, DataTreeExpandsSurviveAClosedModelAndFailures) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* tree = window->dataTreeModel();
    auto* item = classItem("wells");
    ASSERT_NE(item, nullptr);
    const int calls = server->callCount("ListAllFeatures");
    server->block("ListAllFeatures");
    {
        Watchdog watchdog(server, "ListAllFeatures");
        tree->fetchMore(tree->indexFromItem(item));
        tree->fetchMore(tree->indexFromItem(item));
        ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
        server->release("ListAllFeatures");
    }
    ASSERT_TRUE(waitFor([&] { return item->isFetched() && !item->fetching && idle(); }));
    EXPECT_EQ(server->callCount("ListAllFeatures"), calls + 1);
    EXPECT_EQ(item->childCount(), 3);

    ConsoleRecorder console;
    auto* faultsItem = classItem("faults");
    server->failNextWith<ex::KYRRuntimeException>("ListAllFeatures", "listing broken");
    tree->fetchMore(tree->indexFromItem(faultsItem));
    ASSERT_TRUE(waitFor([&] { return !faultsItem->fetching && idle(); }));
    EXPECT_TRUE(console.has(console.errors, "listing broken"));
    EXPECT_EQ(faultsItem->childCount(), 1);  // the placeholder
    EXPECT_TRUE(tree->canFetchMore(tree->indexFromItem(faultsItem)));
    tree->fetchMore(tree->indexFromItem(faultsItem));
    ASSERT_TRUE(waitFor([&] { return faultsItem->isFetched() && !faultsItem->fetching && idle(); }));
    EXPECT_EQ(faultsItem->childCount(), 1);
    EXPECT_EQ(faultsItem->child(0)->text(), QStringLiteral("f1"));

    // A model of its own, closed while its answer is held.
    auto closing = treeOfOneClass(*wells);
    auto* own = onlyClass(*closing);
    ASSERT_NE(own, nullptr);
    server->block("ListAllFeatures");
    closing->fetchMore(closing->indexFromItem(own));
    ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
    closing.reset();
    server->release("ListAllFeatures");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
}

// "Load and show all" lists every class on the pool over copies: the rows come in the GUI thread,
// and a model closed while the listings are held is not written into.
TEST_F(ServerCallsTest, DataTreeLoadAllSurvivesAClosedModel) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* tree = window->dataTreeModel();
    bool all = false;
    QObject::connect(tree, &KYRDataTreeModel::allFeatureClassesFetched, tree, [&] { all = true; });
    tree->fetchAllFeatureClasses();
    ASSERT_TRUE(waitFor([&] { return all && idle(); }));
    auto* wellsItem = classItem("wells");
    ASSERT_NE(wellsItem, nullptr);
    EXPECT_TRUE(wellsItem->isFetched());
    EXPECT_EQ(wellsItem->childCount(), 3);

    auto closing = treeOfOneClass(*wells);
    server->block("ListAllFeatures");
    {
        Watchdog watchdog(server, "ListAllFeatures");
        closing->fetchAllFeatureClasses();
        ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, 5s));
        closing.reset();
        server->release("ListAllFeatures");
    }
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
}

// A refresh reads the feature classes in its task: while the server holds the listing the window
// is served and keeps the tree it had; once the answer comes the tree shows what the server holds.
// A listing that fails is logged and leaves the tree as it was, still usable.
TEST_F(ServerCallsTest, ARefreshReadsTheFeatureClassesOffTheGuiThread) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    QSignalSpy resets(Catalog::getInstance(), &Catalog::FeatureModelReseted);
    addClass("horizons");
    const char* listing = "ListFeatureClassesDetailed";
    const int calls = server->callCount(listing);
    server->block(listing);
    {
        // The refresh asks for much before the classes: the watchdog gives it time to get there.
        Watchdog watchdog(server, listing, 10s);
        window->refresh();
        // Held in the task: the GUI thread goes on, and a timer posted now runs in time.
        ASSERT_TRUE(waitFor([&] { return server->waitUntilBlocked(listing, 1, 0ms); }));
        bool served = false;
        QTimer::singleShot(20, [&] { served = true; });
        EXPECT_TRUE(waitFor([&] { return served; }, 1000));
        EXPECT_TRUE(wellsIndex().isValid());  // the tree it had
        EXPECT_FALSE(modelHolds("horizons"));
        EXPECT_EQ(resets.count(), 0);
        server->release(listing);
    }
    ASSERT_TRUE(waitFor([&] { return resets.count() == 1 && idle(); }));
    EXPECT_EQ(server->callCount(listing), calls + 1);
    EXPECT_TRUE(modelHolds("horizons"));
    EXPECT_EQ(model()->GetFeatures(wellsIndex())->size(), 3u);

    ConsoleRecorder console;
    server->failNextWith<ex::KYRRuntimeException>(listing, "classes broken");
    window->refresh();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(console.has(console.warnings, "classes broken"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_TRUE(modelHolds("horizons"));
    EXPECT_TRUE(modelHolds("wells"));
    EXPECT_EQ(model()->GetFeatures(wellsIndex())->size(), 3u);
}

// A reload asked for in the GUI thread (classes made or imported, the active commit moved, a
// locking download ended) reads as a task: the call returns while the server holds the listing,
// the tree shows what it showed meanwhile and its row has Stop; the answer puts the new tree in.
// Stopped from its row, the tree stays as it was and the late answer is dropped; a failing
// listing is logged and leaves the tree; the next reload works.
TEST_F(ServerCallsTest, AReloadInTheGuiThreadIsATaskThatCanBeStopped) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    auto* catalog = Catalog::getInstance();
    QSignalSpy resets(catalog, &Catalog::FeatureModelReseted);
    const char* listing = "ListFeatureClassesDetailed";
    const QString label = QStringLiteral("Loading the feature classes");
    addClass("horizons");
    server->block(listing);
    bool served = false;
    {
        Watchdog watchdog(server, listing);
        QTimer::singleShot(0, [&] { served = true; });
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(server->waitUntilBlocked(listing, 1, 5s));
        QCoreApplication::processEvents();
        EXPECT_TRUE(served);
        EXPECT_TRUE(stoppableRow(label));
        EXPECT_FALSE(modelHolds("horizons"));
        EXPECT_EQ(model()->GetFeatures(wellsIndex())->size(), 3u);
        server->release(listing);
    }
    ASSERT_TRUE(waitFor([&] { return resets.count() == 1 && idle(); }));
    EXPECT_TRUE(modelHolds("horizons"));

    addClass("seams");
    server->block(listing);
    {
        Watchdog watchdog(server, listing);
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(server->waitUntilBlocked(listing, 1, 5s));
        ASSERT_TRUE(taskRow(label).isValid());
        TaskManager::getInstance()->InterruptTask(taskRow(label));
        QCoreApplication::processEvents();
        EXPECT_FALSE(modelHolds("seams"));
        EXPECT_EQ(resets.count(), 1);
        server->release(listing);
    }
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(modelHolds("seams"));  // the late answer was dropped
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model()->GetFeatures(wellsIndex())->size(), 3u);

    ConsoleRecorder console;
    server->failNextWith<ex::KYRRuntimeException>(listing, "classes broken");
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(console.has(console.warnings, "classes broken"));
    EXPECT_TRUE(modelHolds("horizons"));
    EXPECT_EQ(model()->GetFeatures(wellsIndex())->size(), 3u);
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(modelHolds("seams"));
    EXPECT_EQ(resets.count(), 2);
}

// A model closed while its reload waits for the server is not written into; a tree read before
// another one that was put in already is dropped.
TEST_F(ServerCallsTest, AReloadOutlivedByItsModelOrALaterReloadChangesNothing) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    const char* listing = "ListFeatureClassesDetailed";
    auto closing = std::make_unique<FeatureDescModel>();
    closing->ResetFullModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(closing->FeatureClassToIndex(*wells).isValid());
    FeatureDescModel* raw = closing.get();
    server->block(listing);
    {
        Watchdog watchdog(server, listing);
        raw->ResetFullModel();
        ASSERT_TRUE(server->waitUntilBlocked(listing, 1, 5s));
        closing.reset();
        server->release(listing);
    }
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();

    const auto read = [] {
        return FeatureDescModel::readTree(FeatureDescModel::requestTree(Catalog::getInstance()->getMainConnection()));
    };
    const auto earlier = read();
    addClass("horizons");
    const auto later = read();
    EXPECT_TRUE(model()->applyTree(later));
    EXPECT_FALSE(model()->applyTree(earlier));
    EXPECT_TRUE(modelHolds("horizons"));
    EXPECT_EQ(model()->GetFeatures(wellsIndex())->size(), 3u);
}

}  // namespace
