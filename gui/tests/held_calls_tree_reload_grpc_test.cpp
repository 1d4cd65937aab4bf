// Reloads of the element list and of the model tree asked for on the GUI thread (the list's
// Refresh, the tree's Discard) and the tree's Preload while the stand-in holds the reading: the
// call returns, the reading is a task with Stop on its row, the model shown stays as it was
// meanwhile; Stop leaves it so and the late answer changes nothing; the next one puts what the
// server holds in.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_model.h"

#include "held_call_walk.h"
#include "support.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace {

using KYR::ClientGUI::testing::HeldCallWatchdog;
using KYR::ClientGUI::testing::taskRow;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;

struct Reload {
    const char* name;
    const char* method;  // the stand-in method of the reading it holds
    const char* label;      // the start of its task's label
    void (Catalog::*reload)();
    void (Catalog::*announced)();
    /// Whether the model shown holds the element made after the first load.
    std::function<bool()> showsTheNewElement;
};

struct ReloadCase {
    const Reload* reload;
    bool stop;
};

void PrintTo(const ReloadCase& c, std::ostream* out) { *out << c.reload->name << (c.stop ? "Stopped" : "Answered"); }

bool selectorShows(const std::string& name) {
    auto* model = Catalog::getInstance()->getSelectorModel();
    for (int o = 0; model && o < model->rowCount(); ++o) {
        const QModelIndex owner = model->index(o, 0);
        for (int r = 0; r < model->rowCount(owner); ++r)
            if (model->index(r, 0, owner).data().toString() == QString::fromStdString(name)) return true;
    }
    return false;
}

bool treeShows(const std::string& name) {
    auto* model = Catalog::getInstance()->getDiVaModel();
    for (int r = 0; model && r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString().startsWith(QString::fromStdString(name))) return true;
    return false;
}

const Reload kReloads[] = {
    {"ElementList", "/KyrStableDivaApi/ListElements", "Loading the element list", &Catalog::resetSelectorModel,
     &Catalog::SelectorModelReseted, [] { return selectorShows("later"); }},
    {"ModelTree", "/KyrDiva/ListAllElementLinks", "Loading the model tree", &Catalog::resetDiVaModelFromNetwork,
     &Catalog::DiVaModelReseted, [] { return treeShows("later"); }},
};

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

/// How long a reading that reached the stand-in may take to show its task row.
constexpr int kRowShowsWithinMs = 5000;

/// The children of a model-tree link below the top.
constexpr const char* kChildrenMethod = "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink";

class ModelReloadHeldTest : public ::testing::TestWithParam<ReloadCase> {
protected:
    /// The stand-in method the test holds.
    virtual const char* heldMethod() const { return GetParam().reload->method; }

    void SetUp() override {
        admin = kyr_api3_conformance::freshAdminConnection({"--hold", heldMethod()});
        kyr_api3_conformance::releaseHeldCalls();  // the first loads answer
        ASSERT_TRUE(admin->isConnected());
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        catalog->resetSelectorModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        catalog->resetDiVaModelFromNetwork();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_TRUE(catalog->getSelectorModel());
        ASSERT_TRUE(catalog->getDiVaModel());
        // Made after the first load: only a reload shows it.
        Element later;
        later.name = "later";
        later.ownerId = ownerId();
        const auto made = admin->CreateElement(later, false);
        laterLink = admin->CreateLinkAdjacency(0, made->id, LinkTargetType::Element, ownerId(), 0);
        Element deep;
        deep.name = "deep";
        deep.ownerId = ownerId();
        admin->CreateLinkAdjacency(laterLink->linkId, admin->CreateElement(deep, false)->id, LinkTargetType::Element,
                                   ownerId(), 0);
    }

    void TearDown() override {
        kyr_api3_conformance::releaseHeldCalls();
        waitFor(idle);
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }

    KYR::Id ownerId() const {
        const auto owners = admin->GetOwners();
        for (const auto& o : *owners)
            if (o && !o->getIsGroup() && o->getName() == admin->getUserName()) return o->getId();
        return KYR::kInvalidId;
    }

    NetworkPtr admin;
    LinkAdjacencyPtr laterLink;
};

TEST_P(ModelReloadHeldTest, AReloadOnTheGuiThreadIsATaskThatLeavesTheModelAsItWasUntilTheAnswer) {
    const Reload& reload = *GetParam().reload;
    const bool stop = GetParam().stop;
    auto* catalog = Catalog::getInstance();
    QSignalSpy announced(catalog, reload.announced);
    ASSERT_FALSE(reload.showsTheNewElement());
    kyr_api3_conformance::holdCallsAgain();
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    // Should the reload hold the GUI thread instead, the reading is let go after a while, and
    // the test fails below instead of hanging.
    HeldCallWatchdog watchdog;
    (catalog->*reload.reload)();
    EXPECT_FALSE(watchdog.released()) << "the reload waited for the server";
    QCoreApplication::processEvents();
    EXPECT_TRUE(served) << "the reload held the GUI thread";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QString::fromLatin1(reload.label))).isValid(); }, kRowShowsWithinMs))
        << "the reading is no task";
    EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row";
    EXPECT_FALSE(reload.showsTheNewElement());
    EXPECT_EQ(announced.count(), 0);
    if (stop) {
        TaskManager::getInstance()->InterruptTask(row);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(watchdog.released()) << "the reading answered before it was let go";
    watchdog.release();
    ASSERT_TRUE(waitFor([] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reload.showsTheNewElement(), !stop) << (stop ? "the late answer changed the model" : "the answer was not put in");
    EXPECT_EQ(announced.count(), stop ? 0 : 1);
    // The next reload puts what the server holds in.
    (catalog->*reload.reload)();
    ASSERT_TRUE(waitFor([] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(reload.showsTheNewElement());
}

std::vector<ReloadCase> cases() {
    std::vector<ReloadCase> all;
    for (const auto& reload : kReloads)
        for (bool stop : {true, false}) all.push_back({&reload, stop});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Held, ModelReloadHeldTest, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.reload->name) + (info.param.stop ? "Stopped" : "Answered");
});

class ModelTreePreloadHeldTest : public ModelReloadHeldTest {
protected:
    const char* heldMethod() const override { return kChildrenMethod; }
};

// "Preload" on a model-tree row while the server holds the reading of its children: the click
// returns, the reading is a task with Stop on its row and the tree takes no clicks meanwhile;
// Stop gives the tree back at once with the row unloaded, and the late answer loads nothing; the
// next preload loads the subtree and expands it.
TEST_F(ModelTreePreloadHeldTest, APreloadHeldIsATaskWithStopAndTheTreeDisabledMeanwhile) {
    auto* catalog = Catalog::getInstance();
    catalog->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* model = catalog->getDiVaModel();
    DiVaTreeView view;
    view.setModel(model);
    view.show();
    const auto later = [&] { return model->ResolveVisible(laterLink->linkId); };
    ASSERT_TRUE(waitFor([] { return idle(); }));
    ASSERT_TRUE(later().isValid());
    kyr_api3_conformance::holdCallsAgain();
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    HeldCallWatchdog watchdog;
    view.setContextItem(later());
    view.PreloadContextItem();
    EXPECT_FALSE(watchdog.released()) << "the preload waited for the server";
    QCoreApplication::processEvents();
    EXPECT_TRUE(served) << "the preload held the GUI thread";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Loading the model tree below later"))).isValid(); },
                        kRowShowsWithinMs))
        << "the preload is no task";
    EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row";
    EXPECT_FALSE(view.isEnabled()) << "the tree took clicks while its preload was held";
    TaskManager::getInstance()->InterruptTask(row);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.isEnabled()) << "Stop did not give the tree back";
    EXPECT_FALSE(watchdog.released()) << "the reading answered before it was let go";
    watchdog.release();
    ASSERT_TRUE(waitFor([] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->canFetchMore(later())) << "the late answer loaded the row";
    EXPECT_EQ(model->rowCount(later()), 0);
    view.setContextItem(later());
    view.PreloadContextItem();
    ASSERT_TRUE(waitFor([&] { return idle() && model->rowCount(later()) == 1; }));
    EXPECT_TRUE(view.isExpanded(later()));
    EXPECT_TRUE(model->index(0, 0, later()).data().toString().startsWith(QStringLiteral("deep")));
}

}  // namespace
