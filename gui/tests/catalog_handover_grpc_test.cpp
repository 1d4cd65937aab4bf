// A refresh over the stand-in while the GUI thread reads the catalog's lists: the connection job
// reads them on its thread and hands each over on the GUI thread (where they are read), and the
// lists after the refresh are the ones it read.

#include "conformance.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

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

}  // namespace
