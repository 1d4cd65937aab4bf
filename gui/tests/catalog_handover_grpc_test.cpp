// A refresh over the stand-in while the GUI thread reads the catalog's lists: the connection job
// reads them on its thread and hands each over on the GUI thread (where they are read), and the
// lists after the refresh are the ones it read. A connect hands its connections over so too.

#include "conformance.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "support.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

bool lists(const OwnerListPtr& owners, const std::string& name) {
    if (!owners) return false;
    for (const auto& owner : *owners)
        if (owner && owner->getName() == name) return true;
    return false;
}

TEST(CatalogHandOverOverGrpcTest, ARefreshHandsItsListsOverOnTheGuiThreadWhileTheGuiReadsThem) {
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "handed_over", G::GeometryTypes::PointSet);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* catalog = Catalog::getInstance();
    ASSERT_TRUE(admin->CreateGroup("refreshed_group"));
    ASSERT_FALSE(lists(catalog->getCompleteOwnerList(), "refreshed_group"));

    // Where each list was put in: the signal of its hand-over is sent where it is written.
    std::set<QThread*> writers;
    int handOvers = 0;
    const auto note = [&] {
        writers.insert(QThread::currentThread());
        ++handOvers;
    };
    const std::vector<QMetaObject::Connection> connections{
        QObject::connect(catalog, &Catalog::SRSListChanged, note),
        QObject::connect(catalog, &Catalog::OwnerListChanged, note),
        QObject::connect(catalog, &Catalog::CompleteOwnerListChanged, note),
    };
    window->refresh();
    // The GUI thread reads the lists all along the refresh, as the views do.
    std::size_t reads = 0;
    const bool refreshed = waitFor([&] {
        for (const auto& list : {catalog->getAccessibleOwnerList(), catalog->getCompleteOwnerList()})
            if (list) reads += list->size();
        if (auto groups = catalog->getGroupsOfCurrentUser()) reads += groups->size();
        if (auto levels = catalog->getAccessLevels()) reads += levels->size();
        if (auto tables = catalog->getListOfTablesEx()) reads += tables->size();
        reads += catalog->getCurrentUser() ? 1 : 0;
        return handOvers >= 3 && StandInMainWindow::idle();
    }, 20000);
    for (const auto& c : connections) QObject::disconnect(c);
    ASSERT_TRUE(refreshed) << handOvers << " lists handed over";
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(writers, std::set<QThread*>{QThread::currentThread()}) << "a list was written off the GUI thread";
    EXPECT_TRUE(lists(catalog->getCompleteOwnerList(), "refreshed_group")) << "the refresh's list was not put in";
    EXPECT_TRUE(catalog->getCurrentUser());
    EXPECT_TRUE(prompter->messages.empty());
}

// Connecting (and connecting again) while the GUI thread reads the connections all along: the
// catalog takes the job's connections on the GUI thread (setting them elsewhere fails the
// debug build's thread check), in one step (a window never sees the new main connection beside
// the earlier thread connection), and the job loads over the connection it made, though the GUI
// thread may not have taken it over yet.
TEST(CatalogHandOverOverGrpcTest, AConnectHandsItsConnectionsOverOnTheGuiThreadWhileTheGuiReadsThem) {
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "connected_anew", G::GeometryTypes::PointSet);
    auto* catalog = Catalog::getInstance();
    catalog->dropConnections();

    std::mutex madeMutex;
    std::vector<NetworkPtr> made;
    const auto madeLast = [&] {
        std::lock_guard lock(madeMutex);
        return made.empty() ? NetworkPtr() : made.back();
    };
    // What the GUI thread saw, each time the connections changed: main, thread connection, pool.
    struct Seen {
        NetworkPtr main, thread;
        NetworkPoolPtr pool;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    const auto read = [&] {
        Seen now;
        try {
            now.main = catalog->getMainConnection();
        } catch (const std::exception&) {
        }
        try {
            now.thread = catalog->getThreadConnection();
        } catch (const std::exception&) {
        }
        try {
            now.pool = catalog->getConnectionPool();
        } catch (const std::exception&) {
        }
        (void)catalog->isConnected();
        if (seen.empty() || !(seen.back() == now)) seen.push_back(std::move(now));
    };
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, read);
    reader.start(0);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect(
        [&](const EndPointPtr&) {
            auto connection = admin->fork();
            std::lock_guard lock(madeMutex);
            made.push_back(connection);
            return connection;
        },
        {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"), QStringLiteral("admin-password")},
        30000, QSize(1000, 700)));
    read();
    const Seen first = seen.back();
    ASSERT_TRUE(first.main && first.thread && first.pool);
    EXPECT_EQ(first.main, madeLast());
    EXPECT_NE(first.thread, first.main) << "the thread connection is a fork of the main one";
    EXPECT_TRUE(catalog->getConnectedBackendVersion());

    // Again: the earlier thread connection is closed first, so that a load over it fails.
    first.thread->disconnect();
    window->edt_HTTPPWD->setText(QStringLiteral("admin-password"));
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && catalog->getMainConnection() != first.main; }, 30000));
    reader.stop();
    read();
    const Seen second = seen.back();
    EXPECT_EQ(second.main, madeLast());
    EXPECT_NE(second.thread, first.thread);
    EXPECT_NE(second.pool, first.pool);
    EXPECT_TRUE(second.thread && second.thread->isConnected());
    for (const auto& state : seen) {
        if (state.main == first.main) EXPECT_EQ(state.thread, first.thread) << "the main connection beside another thread connection";
        if (state.main == second.main) EXPECT_EQ(state.thread, second.thread) << "the main connection beside another thread connection";
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().informativeText.toStdString();
    EXPECT_TRUE(catalog->getCurrentUser());
    EXPECT_TRUE(waitFor([&] { return window->tbl_featureList->rowCount() > 0; }));
}

}  // namespace
