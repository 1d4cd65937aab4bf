// Loads that run in the background while another commit is ticked active: the data tree's class
// and the class's feature table show the state of the commit active when their result arrives,
// not that of the commit active when they started. The in-memory server holds the load in one of
// its calls while the commit changes.

#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"

#include "kyr_api-3/fake_network.h"

#include "class_table_support.h"
#include "console_recorder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;
using Names = std::set<std::string>;

class ActiveCommitLoadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        auto alice = server->connection("alice", "secret");
        alice->connect();
        OwnerPtr owner;
        const auto owners = alice->GetOwners();
        for (const auto& o : *owners)
            if (!o->getIsGroup()) owner = o;
        FeatureClassDetailedDesc def;
        def.name = "wells";
        def.owner = owner;
        def.setGeomtype(G::GeometryTypes::PointSet);
        const auto cls = alice->CreateFeatureClass(def);
        // Three commits, each adding one well.
        for (int i = 1; i <= 3; ++i) {
            const KYR::Id commit = alice->BeginCommit("well " + std::to_string(i));
            commits.push_back(commit);
            G::ClientGeometry g;
            g.name = "w" + std::to_string(i);
            g.geometryType = G::GeometryTypes::PointSet;
            g.vertices = {{double(i), 0, 0}};
            alice->UploadNewFeature(g, *cls, commit, false);
        }
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        window = std::make_unique<QtClientMainWindow>();
        window->resize(1200, 800);
        Catalog::getInstance()->setMainWidget(window.get());
        ASSERT_TRUE(connectAndWaitForClasses(*window, QStringLiteral("alice"), QStringLiteral("secret")));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        server->clearFaults();
        waitFor([] { return idle(); });
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }

    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    /// Ticks the commit of well `n` (1..3) active, as the Commits tab does.
    void activate(int n) {
        Catalog::getInstance()->getGlobalCommitLogModel()->setActiveCommit(commits[std::size_t(n - 1)]);
        QCoreApplication::processEvents();
    }

    DataTree::FeatureClassItem* treeClass() {
        for (auto* owner : window->dataTreeModel()->rootNode()->ownerItems())
            for (auto* cls : owner->featureClassItems())
                if (cls->classDesc.getName() == "wells") return cls;
        return nullptr;
    }

    /// The wells the data tree lists, once the class is loaded and no load of it runs.
    std::optional<Names> treeNames() {
        auto* cls = treeClass();
        if (!cls || !cls->isFetched() || cls->fetching) return std::nullopt;
        Names names;
        for (int i = 0; i < cls->childCount(); ++i)
            if (auto* f = dynamic_cast<DataTree::FeatureItem*>(cls->child(i)); f && f->feature) names.insert(f->feature->getName());
        return names;
    }

    /// The wells of the feature browser shown last; null while none is shown.
    std::optional<Names> browsedNames() {
        SelectFeaturesDialog* shown = nullptr;
        for (auto* dialog : window->findChildren<SelectFeaturesDialog*>())
            if (dialog->isVisible()) shown = dialog;
        if (!shown) return std::nullopt;
        Names names;
        auto* model = shown->content()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (const auto desc = model->GetDesc(model->index(r, 0))) names.insert(desc->getName());
        return names;
    }

    void openBrowser() {
        auto* table = window->tbl_featureList;
        const int row = classRow(*window, QStringLiteral("wells"));
        ASSERT_GE(row, 0);
        table->setFocus(Qt::TabFocusReason);
        table->setCurrentCell(row, 1);
        QTest::keyClick(table, Qt::Key_Return);
    }

    FakeServerPtr server;
    std::vector<KYR::Id> commits;
    NetworkInterface::ConnectionFactory previous;
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
};

// A load that started at one commit and is held in `blocked` until another commit is ticked
// shows the state of the other. Held in the listing, the load has not asked for the commit's
// features yet; held in the commit's listing, it has asked for those of the commit it started at.
struct Case {
    const char* name;
    int startAt;
    const char* blocked;
    int tickedMeanwhile;
    Names expected;
};

TEST_F(ActiveCommitLoadsTest, TheDataTreeShowsTheCommitActiveWhenItsLoadArrives) {
    const Case cases[] = {
        {"older to latest, held in the commit's listing", 2, "ShowCommit", 3, {"w1", "w2", "w3"}},
        {"latest to older, held in the class listing", 3, "ListAllFeatures", 2, {"w1", "w2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activate(c.startAt);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        auto* cls = treeClass();
        ASSERT_NE(cls, nullptr);
        server->block(c.blocked);
        window->dataTreeModel()->fetchAll(cls, false, [] {});
        ASSERT_TRUE(server->waitUntilBlocked(c.blocked, 1, std::chrono::seconds(10)));
        activate(c.tickedMeanwhile);
        server->release(c.blocked);
        std::optional<Names> shown;
        EXPECT_TRUE(waitFor([&] {
            shown = treeNames();
            return idle() && shown == c.expected;
        })) << (shown ? shown->size() : 0);
    }
}

TEST_F(ActiveCommitLoadsTest, TheFeatureBrowserOpensAtTheCommitActiveWhenItsTableArrives) {
    const Case cases[] = {
        {"older to latest, held in the commit's listing", 2, "ShowCommit", 3, {"w1", "w2", "w3"}},
        {"latest to older, held in the table listing", 3, "ListFeatureData", 2, {"w1", "w2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activate(c.startAt);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        server->block(c.blocked);
        openBrowser();
        ASSERT_TRUE(server->waitUntilBlocked(c.blocked, 1, std::chrono::seconds(10)));
        activate(c.tickedMeanwhile);
        server->release(c.blocked);
        std::optional<Names> shown;
        EXPECT_TRUE(waitFor([&] {
            shown = browsedNames();
            return idle() && shown.has_value();
        }));
        EXPECT_EQ(shown, c.expected);
        // One browser opens, not one per load.
        int visible = 0;
        for (auto* dialog : window->findChildren<SelectFeaturesDialog*>())
            if (dialog->isVisible()) ++visible;
        EXPECT_EQ(visible, 1);
        for (auto* dialog : window->findChildren<SelectFeaturesDialog*>()) dialog->close();
        waitFor([&] { return !browsedNames().has_value(); });
    }
}

}  // namespace
