// The data tree's row-menu entries while the stand-in holds the call each makes: the click
// returns and the window goes on serving events, the call is a task with Stop on its row and the
// entry is disabled meanwhile; Stop gives the entry back at once with the tree as it was, the
// answer that comes later changes nothing, and the next click works; an answer let go changes the
// tree as the entry asks.

#include "conformance.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/model_tree/selector_model.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QToolBox>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// What the test puts on the stand-in before the window opens: two of each, the first for the
/// held click, the second for the click after it.
struct Seeded {
    FeatureClassDescPtr wells;
    std::vector<FeatureDescPtr> locked;
};

class TreeEntryFixture;

/// One entry of the row menu: the method its call makes, the start of its task's label, the row
/// it is opened on, how it is clicked, the control it disables and whether its effect shows.
/// `which` is 0 for the held click and 1 for the click after it.
struct TreeEntry {
    const char* name;
    const char* held;
    bool preload;  // the classes' features are loaded before the held click
    std::function<QString(int which)> label;
    std::function<void(TreeEntryFixture&, int which)> click;
    std::function<bool(TreeEntryFixture&)> controlEnabled;
    std::function<bool(TreeEntryFixture&, int which)> done;
};

struct TreeEntryCase {
    const TreeEntry* entry;
    bool stop;  // Stop pressed on the task's row while held; else the answer is let go
};

void PrintTo(const TreeEntryCase& c, std::ostream* out) { *out << c.entry->name << (c.stop ? "Stopped" : "Answered"); }

class TreeEntryFixture {
public:
    std::string user(int which) const { return "held_user" + std::to_string(which); }
    std::string group(int which) const { return "held_team" + std::to_string(which); }

    /// Puts the owners, classes and locked features on the stand-in; what the held method makes
    /// is left out (the stand-in holds the seeding's calls too).
    void seed(NetworkInterface& admin, const std::string& held) {
        for (int which = 0; which < 2; ++which) {
            if (held != "/KyrUserManagement/CreateUser") admin.CreateUser(user(which), "held-password", false);
            if (held != "/KyrUserManagement/CreateGroup") admin.CreateGroup(group(which));
        }
        seeded.wells = createClass(admin, "held_wells", G::GeometryTypes::PointSet);
        for (int which = 0; which < 2; ++which) {
            auto feature = uploadPoints(admin, *seeded.wells, "f" + std::to_string(which), {{1, 2, 3}});
            admin.LockGeometry({feature->geometryId}, "held");
            seeded.locked.push_back(feature);
        }
    }

    KYRDataTreeView* view() const { return window->treeView_kyrData; }
    KYRDataTreeModel* model() const { return window->dataTreeModel(); }

    /// Shows the data tree as the administration page does.
    void showTree() {
        window->tab_container->setCurrentIndex(QtClientMainWindow::ConnectTab);
        window->grbbx_dbconfig->setChecked(true);
        window->tlbx_dbconfig->setCurrentIndex(2);
        QCoreApplication::processEvents();
    }

    /// Builds the row menu on the row of `item`, as a right click there does.
    void openMenuOn(DataTree::Item* item) {
        ASSERT_NE(item, nullptr);
        const QModelIndex shown = view()->proxy()->mapFromSource(model()->indexFromItem(item));
        for (QModelIndex p = shown.parent(); p.isValid(); p = p.parent()) view()->expand(p);
        view()->scrollTo(shown);
        QCoreApplication::processEvents();
        ASSERT_TRUE(view()->buildContextMenu(view()->visualRect(shown).center()));
    }

    DataTree::FeatureItem* lockedFeature(int which) const {
        return model()->findFeature(seeded.locked.at(size_t(which))->geometryId);
    }

    /// Loads the features of every class, as "Load and show all" does.
    bool loadAll() {
        view()->fetchAndExpandToAllFeature();
        return waitFor([&] { return model()->allFeaturesHaveBeenFetched() && StandInMainWindow::idle(); }, 20000);
    }

    Seeded seeded;
    PrompterScope prompter;
    StandInMainWindow window;
};

const TreeEntry kEntries[] = {
    {"DeleteUser", "/KyrUserManagement/DropUser", false,
     [](int) { return QStringLiteral("Deleting Owner ..."); },
     [](TreeEntryFixture& f, int which) {
         f.openMenuOn(f.model()->ownerItemOf(f.user(which), false));
         f.prompter->answers.push_back(QMessageBox::Yes);
         f.view()->action_deleteUser->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->action_deleteUser->isEnabled(); },
     [](TreeEntryFixture& f, int which) { return !f.model()->ownerItemOf(f.user(which), false); }},
    {"DeleteGroup", "/KyrUserManagement/DropGroup", false,
     [](int) { return QStringLiteral("Deleting Owner ..."); },
     [](TreeEntryFixture& f, int which) {
         f.openMenuOn(f.model()->ownerItemOf(f.group(which), true));
         f.prompter->answers.push_back(QMessageBox::Yes);
         f.view()->action_deleteGroup->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->action_deleteGroup->isEnabled(); },
     [](TreeEntryFixture& f, int which) { return !f.model()->ownerItemOf(f.group(which), true); }},
    {"ResetPassword", "/KyrUserManagement/ChangeUserPasswordAsAdmin", false,
     [](int) { return QStringLiteral("Reset User Password ..."); },
     [](TreeEntryFixture& f, int which) {
         f.openMenuOn(f.model()->ownerItemOf(f.user(which), false));
         f.prompter->answers.push_back(QMessageBox::Yes);
         f.view()->action_resetPassword->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->action_resetPassword->isEnabled(); },
     [](TreeEntryFixture& f, int which) {
         const QString user = QString::fromStdString(f.user(which));
         const auto& m = f.prompter->messages;
         return std::any_of(m.begin(), m.end(),
                            [&](const auto& box) { return box.title == "Password reset" && box.text.contains(user); });
     }},
    {"CreateUser", "/KyrUserManagement/CreateUser", false,
     [](int) { return QStringLiteral("Creating Owner ..."); },
     [](TreeEntryFixture& f, int which) {
         f.openMenuOn(f.model()->rootNode()->usersHeadline);
         f.prompter->textAnswers.push_back(QStringLiteral("held_new%1").arg(which));
         f.view()->action_createUser->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->action_createUser->isEnabled(); },
     [](TreeEntryFixture& f, int which) {
         return f.model()->ownerItemOf("held_new" + std::to_string(which), false) != nullptr;
     }},
    {"CreateGroup", "/KyrUserManagement/CreateGroup", false,
     [](int) { return QStringLiteral("Creating Owner ..."); },
     [](TreeEntryFixture& f, int which) {
         f.openMenuOn(f.model()->rootNode()->groupsHeadline);
         f.prompter->textAnswers.push_back(QStringLiteral("held_crew%1").arg(which));
         f.view()->action_createGroup->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->action_createGroup->isEnabled(); },
     [](TreeEntryFixture& f, int which) {
         return f.model()->ownerItemOf("held_crew" + std::to_string(which), true) != nullptr;
     }},
    {"ForceUnlock", "/KyrStableLockApi/ReleaseLock", true,
     [](int) { return QStringLiteral("Removing lock from Feature ..."); },
     [](TreeEntryFixture& f, int which) {
         f.openMenuOn(f.lockedFeature(which));
         f.prompter->answers.push_back(QMessageBox::Ok);
         f.view()->action_forceUnlock->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->action_forceUnlock->isEnabled(); },
     [](TreeEntryFixture& f, int which) { return f.lockedFeature(which) && !f.lockedFeature(which)->isLocked(); }},
    {"LoadAll", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass", false,
     [](int) { return QStringLiteral("Fetching all Feature Classes ..."); },
     [](TreeEntryFixture& f, int) {
         f.openMenuOn(f.model()->rootNode()->usersHeadline);
         f.view()->action_loadAll->trigger();
     },
     [](TreeEntryFixture& f) { return f.view()->isEnabled(); },
     [](TreeEntryFixture& f, int) { return f.model()->allFeaturesHaveBeenFetched(); }},
};

class DataTreeEntryOverGrpcTest : public ::testing::TestWithParam<TreeEntryCase> {};

TEST_P(DataTreeEntryOverGrpcTest, AnEntryWhoseCallTheServerHoldsIsATaskWithStopAndItsEntryDisabledMeanwhile) {
    const TreeEntry& entry = *GetParam().entry;
    const bool stop = GetParam().stop;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", entry.held});
    ASSERT_TRUE(admin->isConnected());
    TreeEntryFixture f;
    ASSERT_NO_FATAL_FAILURE(f.seed(*admin, entry.held));
    ASSERT_TRUE(openMainWindow(f.window, admin));
    f.showTree();
    if (entry.preload) { ASSERT_TRUE(f.loadAll()); }
    ASSERT_FALSE(entry.done(f, 0));

    // Should the click hold the GUI thread instead, a watchdog lets the answer go after a while.
    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    bool served = false;
    QTimer::singleShot(kQuickServerAnswerMs + 200, [&] { served = !watchdog.released(); });
    ASSERT_NO_FATAL_FAILURE(entry.click(f, 0));
    EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = taskRow(entry.label(0))).isValid(); }, 5000)) << "the held call is no task";
    EXPECT_TRUE(waitFor([&] { return served; }, 5000)) << "the window served no events while the call was held";
    if (row.isValid()) { EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row"; }
    EXPECT_FALSE(entry.controlEnabled(f)) << "the entry could be clicked again while its call was held";
    EXPECT_FALSE(entry.done(f, 0)) << "the tree changed before the server answered";

    if (stop) {
        if (row.isValid()) TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return entry.controlEnabled(f); }, 3000)) << "Stop did not give the entry back";
        EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        EXPECT_FALSE(entry.done(f, 0));
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up call never ended";
        QTest::qWait(200);
        EXPECT_FALSE(entry.done(f, 0)) << "the late answer changed the tree";
    } else {
        watchdog.release();
        EXPECT_TRUE(waitFor([&] { return entry.done(f, 0) && StandInMainWindow::idle(); }, 20000));
        EXPECT_TRUE(entry.controlEnabled(f));
    }
    // The next click is taken and answered at once now.
    ASSERT_NO_FATAL_FAILURE(entry.click(f, 1));
    EXPECT_TRUE(waitFor([&] { return entry.done(f, 1) && StandInMainWindow::idle(); }, 20000));
    for (const auto& m : f.prompter->messages)
        EXPECT_NE(m.icon, QMessageBox::Critical) << "a failure was shown: " << m.text.toStdString();
}

std::vector<TreeEntryCase> cases() {
    std::vector<TreeEntryCase> all;
    for (const auto& entry : kEntries)
        for (bool stop : {true, false}) all.push_back({&entry, stop});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Held, DataTreeEntryOverGrpcTest, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.entry->name) + (info.param.stop ? "Stopped" : "Answered");
});

/// A refresh of the window run while a call is held: true once the models it replaces are in.
bool refreshDuringTheHeldCall(QtClientMainWindow& window) {
    QSignalSpy tree(Catalog::getInstance(), &Catalog::DiVaModelReseted);
    QSignalSpy elements(Catalog::getInstance(), &Catalog::SelectorModelReseted);
    window.refresh();
    // The held call's task still runs: the refresh has ended once its own task is gone.
    return waitFor([&] { return !tree.isEmpty() && !elements.isEmpty() && TaskManager::getInstance()->runningTaskCount() == 1; },
                   20000);
}

// An expand of the model tree whose children the stand-in holds while a refresh replaces the
// tree's items: the expand returns, the refresh runs meanwhile, and the late answer, which
// belongs to the items the refresh dropped, is dropped without touching them; the next expands
// work.
TEST(ModelTreeHeldOverGrpcTest, AnExpandHeldWhileARefreshReplacesTheTreeTouchesNoDroppedItem) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink"});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_tree_class", G::GeometryTypes::PointSet);  // the window opens on a listed class
    const Id owner = ownId(*admin);
    const auto makeElement = [&](const std::string& name) {
        Element e;
        e.name = name;
        e.ownerId = owner;
        return admin->CreateElement(e, false);
    };
    const auto geology = admin->CreateLinkAdjacency(0, makeElement("held_geology")->id, LinkTargetType::Element, owner, 0);
    admin->CreateLinkAdjacency(geology->linkId, makeElement("held_layers")->id, LinkTargetType::Element, owner, 0);
    const auto faults = admin->CreateLinkAdjacency(0, makeElement("held_faults")->id, LinkTargetType::Element, owner, 1);
    admin->CreateLinkAdjacency(faults->linkId, makeElement("held_throws")->id, LinkTargetType::Element, owner, 0);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* model = Catalog::getInstance()->getDiVaModel();
    ASSERT_NE(model, nullptr);
    DiVaTreeView view;
    view.setModel(model);
    view.show();
    const auto row = [&](Id linkId) { return model->ResolveVisible(linkId); };
    ASSERT_TRUE(row(geology->linkId).isValid());
    {
        HeldCallWatchdog watchdog(std::chrono::seconds(15));
        view.expand(row(geology->linkId));
        EXPECT_FALSE(watchdog.released()) << "the expand waited for the server";
        EXPECT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Loading the model tree below held_geology")).isValid(); }, 5000));
        EXPECT_EQ(model->rowCount(row(geology->linkId)), 0);
        ASSERT_TRUE(refreshDuringTheHeldCall(*window.get())) << "the refresh did not end while the expand was held";
        EXPECT_FALSE(watchdog.released()) << "the refresh waited for the held expand";
        EXPECT_EQ(Catalog::getInstance()->getDiVaModel(), model);
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    QTest::qWait(100);
    // The answer belonged to the items the refresh dropped: the refreshed element is still to load.
    ASSERT_TRUE(row(geology->linkId).isValid());
    EXPECT_EQ(model->rowCount(row(geology->linkId)), 0);
    EXPECT_TRUE(model->canFetchMore(row(geology->linkId)));
    for (const Id link : {geology->linkId, faults->linkId}) {
        view.expand(row(link));
        EXPECT_TRUE(waitFor([&] { return model->rowCount(row(link)) == 1 && StandInMainWindow::idle(); }, 20000));
    }
    EXPECT_TRUE(model->index(0, 0, row(geology->linkId)).data().toString().startsWith(QStringLiteral("held_layers")));
}

// The removal of an element from the element list while the stand-in holds it and a refresh
// replaces the list's model: the click returns with its entry disabled, the refresh destroys the
// model it started on, and the answer removes the row from the model the refresh made, by the
// element's id; the entry is enabled again.
TEST(ElementListHeldOverGrpcTest, ARemovalHeldWhileARefreshReplacesTheListRemovesTheRowOfTheNewList) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrDiva/DeleteElement"});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_list_class", G::GeometryTypes::PointSet);
    Element e;
    e.name = "held_spare";
    e.ownerId = ownId(*admin);
    const auto spare = admin->CreateElement(e, false);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    QPointer<SelectorModel> first(Catalog::getInstance()->getSelectorModel());
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->IndexOfElement(spare->id).isValid());
    SelectorListWidget list;
    list.setSourceModel(first);
    list.show();
    const QModelIndex shown = list.proxy()->mapFromSource(first->IndexOfElement(spare->id));
    list.getView()->selectionModel()->select(shown, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto removeEnabled = [&] {
        QMenu menu;
        list.fillContextMenu(menu, list.getView()->visualRect(list.proxy()->mapFromSource(
                                       Catalog::getInstance()->getSelectorModel()->IndexOfElement(spare->id))).center());
        for (QAction* action : menu.actions())
            if (action->text().startsWith(QStringLiteral("&Remove"))) return action->isEnabled();
        return false;
    };
    {
        HeldCallWatchdog watchdog(std::chrono::seconds(15));
        prompter->answers.push_back(QMessageBox::Yes);
        list.RemoveContextElement();
        EXPECT_FALSE(watchdog.released()) << "the removal waited for the server";
        EXPECT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Deleting the element held_spare")).isValid(); }, 5000));
        EXPECT_FALSE(removeEnabled());
        ASSERT_TRUE(refreshDuringTheHeldCall(*window.get())) << "the refresh did not end while the removal was held";
        EXPECT_FALSE(watchdog.released()) << "the refresh waited for the held removal";
        EXPECT_FALSE(first) << "the refresh kept the list's model";
        ASSERT_TRUE(Catalog::getInstance()->getSelectorModel()->IndexOfElement(spare->id).isValid());
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    QTest::qWait(100);
    EXPECT_FALSE(Catalog::getInstance()->getSelectorModel()->IndexOfElement(spare->id).isValid());
    const auto stored = admin->GetElements();
    EXPECT_TRUE(std::none_of(stored->begin(), stored->end(), [&](const auto& x) { return x && x->getId() == spare->id; }));
    for (const auto& m : prompter->messages) EXPECT_NE(m.icon, QMessageBox::Critical) << m.text.toStdString();
}

class ElementCreationHeldOverGrpcTest : public ::testing::TestWithParam<bool> {};

// "Create New Element" on the element list while the stand-in holds the creation: the click
// returns, the creation is a task with Stop on its row and the entry is disabled meanwhile; Stop
// gives the entry back at once and the late answer adds no row; an answer let go adds the row;
// the next click creates its element.
TEST_P(ElementCreationHeldOverGrpcTest, ACreationHeldIsATaskWithStopAndItsEntryDisabledMeanwhile) {
    const bool stop = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/CreateElement"});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_create_class", G::GeometryTypes::PointSet);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    SelectorListWidget list;
    list.setSourceModel(Catalog::getInstance()->getSelectorModel());
    list.show();
    const auto model = [] { return Catalog::getInstance()->getSelectorModel(); };
    const auto listed = [&](const std::string& name) {
        for (int o = 0; o < model()->rowCount(); ++o) {
            const QModelIndex owner = model()->index(o, 0);
            for (int r = 0; r < model()->rowCount(owner); ++r)
                if (model()->index(r, 0, owner).data().toString() == QString::fromStdString(name)) return true;
        }
        return false;
    };
    const auto ownerRow = [&] {
        for (int o = 0; o < model()->rowCount(); ++o)
            if (model()->index(o, 0).data().toString() == QString::fromStdString(admin->getUserName()))
                return list.proxy()->mapFromSource(model()->index(o, 0));
        return QModelIndex();
    };
    ASSERT_TRUE(ownerRow().isValid());
    const auto menuEntry = [&](QMenu& menu) -> QAction* {
        list.fillContextMenu(menu, list.getView()->visualRect(ownerRow()).center());
        for (QAction* action : menu.actions())
            if (action->text().startsWith(QStringLiteral("Create &New"))) return action;
        return nullptr;
    };
    const auto create = [&](const char* name) {
        QMenu menu;
        QAction* entry = menuEntry(menu);
        ASSERT_NE(entry, nullptr);
        prompter->textAnswers.push_back(QString::fromLatin1(name));
        entry->trigger();
    };
    const auto entryEnabled = [&] {
        QMenu menu;
        QAction* entry = menuEntry(menu);
        return entry && entry->isEnabled();
    };
    {
        HeldCallWatchdog watchdog(std::chrono::seconds(15));
        ASSERT_NO_FATAL_FAILURE(create("held_new"));
        EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
        QModelIndex row;
        EXPECT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Creating the element held_new"))).isValid(); }, 5000));
        if (row.isValid()) { EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row"; }
        EXPECT_FALSE(entryEnabled()) << "the entry could be clicked again while its call was held";
        if (stop && row.isValid()) {
            TaskManager::getInstance()->InterruptTask(row);
            EXPECT_TRUE(waitFor([&] { return entryEnabled(); }, 3000)) << "Stop did not give the entry back";
            EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        }
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    QTest::qWait(100);
    EXPECT_EQ(listed("held_new"), !stop) << (stop ? "the late answer added a row" : "the answer added no row");
    EXPECT_TRUE(entryEnabled());
    ASSERT_NO_FATAL_FAILURE(create("held_next"));
    EXPECT_TRUE(waitFor([&] { return listed("held_next") && StandInMainWindow::idle(); }, 20000));
    for (const auto& m : prompter->messages) EXPECT_NE(m.icon, QMessageBox::Critical) << m.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, ElementCreationHeldOverGrpcTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Stopped" : "Answered"); });

}  // namespace
