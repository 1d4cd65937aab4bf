// Choices that land after the window changed under them, over the stand-in: the simplex property
// choice of a feature whose class was loaded again while the dialog was open, and the model
// tree's stopped Apply whose reading of the tree again is stopped or fails.

#include "held_call_walk.h"

#include "console_recorder.h"

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/widget_apply.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_model.h"

#include <QDialog>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

// ---- the simplex property choice ------------------------------------------------------------------

/// Loads the features of the class into the data tree; false when they did not come.
bool loadFeatures(QObject* context, Id classId) {
    bool loaded = false;
    Catalog::getInstance()->getFeatureModel()->fetchFeaturesThen({classId}, context,
                                                                 [&](const ServerAnswer&) { loaded = true; });
    return waitFor([&] { return loaded && StandInMainWindow::idle(); }, 20000);
}

/// Reloads the class in the data tree as a refresh does; false when the reload did not end.
bool reloadClass(Id classId) {
    auto* model = Catalog::getInstance()->getFeatureModel();
    const FeatureClassDesc* featureClass = model->FeatureClassById(classId);
    if (!featureClass) return false;
    bool reloaded = false;
    model->ReloadFeatureClass(*featureClass, [&] { reloaded = true; });
    return waitFor([&] { return reloaded && StandInMainWindow::idle(); }, 20000);
}

// The class of a feature is loaded again while its simplex property dialog is open (the rows of
// the data tree are made anew): the choice goes to the row shown when the dialog closes, or, the
// feature gone meanwhile, is refused with a box that names it.
TEST(SimplexChoiceOverGrpcTest, TheChoiceLandsOnTheRowShownWhenTheDialogCloses) {
    for (const bool deletedMeanwhile : {false, true}) {
        SCOPED_TRACE(deletedMeanwhile ? "feature deleted meanwhile" : "class reloaded meanwhile");
        HeldClickWindow w;
        w.admin = kyr_api3_conformance::freshAdminConnection({});
        ASSERT_TRUE(w.admin->isConnected());
        const auto cls = createClass(*w.admin, "simplex_points", G::GeometryTypes::PointSet);
        ASSERT_TRUE(cls);
        const auto kept = uploadPoints(*w.admin, *cls, "kept", {{500000, 5600000, 0}});
        ASSERT_TRUE(kept);
        ASSERT_TRUE(openMainWindow(w.window, w.admin));
        ASSERT_TRUE(loadFeatures(w.window.get(), cls->getId()));
        auto* model = Catalog::getInstance()->getFeatureModel();
        const long geometryId = long(kept->geometryId);
        // Held here so that a new row cannot take the old one's address.
        const auto before = model->GetFeatureDescByGeometryId(geometryId);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->getSimplexSelection(), FeatureDescItem::SimplexSelection(std::vector<Id>{}));

        bool replaced = false;
        w.prompter->dialogAnswers.push_back([&](QDialog& dialog) {
            if (deletedMeanwhile) w.admin->DeleteFeature(*kept, true);
            EXPECT_TRUE(reloadClass(cls->getId()));
            replaced = model->GetFeatureDescByGeometryId(geometryId) != before;
            // None checked: the download takes no simplex property.
            auto* list = dialog.findChild<QListWidget*>();
            for (int i = 0; list && i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
            return int(QDialog::Accepted);
        });
        w->selectionWidget->editSimplexPropertySelection(geometryId);
        EXPECT_EQ(w.prompter->dialogs, 1);
        ASSERT_TRUE(replaced) << "the reload kept the rows: the test shows nothing";
        const auto shown = model->GetFeatureDescByGeometryId(geometryId);
        if (!deletedMeanwhile) {
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->getSimplexSelection(), FeatureDescItem::SimplexSelection(std::nullopt))
                << "the choice went to a row no longer shown";
            EXPECT_TRUE(w.prompter->messages.empty());
        } else {
            EXPECT_FALSE(shown);
            ASSERT_EQ(w.prompter->messages.size(), 1u);
            EXPECT_EQ(w.prompter->messages[0].title, QStringLiteral("Simplex Property Selection Error"));
            EXPECT_TRUE(w.prompter->messages[0].text.contains(QStringLiteral("\"kept\" is no longer shown")))
                << w.prompter->messages[0].text.toStdString();
        }
    }
}

// ---- the model tree's Apply stopped, its reading again stopped ------------------------------------

constexpr const char* kLinkMethod = "/KyrStableDivaApi/CreateLinkAdjacency";
constexpr const char* kTopMethod = "/KyrDiva/ListAllElementLinks";

DiVaModel* divaModel() { return Catalog::getInstance()->getDiVaModel(); }

/// How the reading of the tree after the stopped apply is stopped, and how the user reads it then.
struct ReadAgainCase {
    const char* name;
    CloseWait stop;            ///< RowStop or CancelAll
    bool retryFromTheBox;      ///< Retry in the box; else Close, then the window's Refresh
};

class StoppedApplyReadAgainTest : public ::testing::TestWithParam<ReadAgainCase> {};

// Two elements dropped onto the top element and applied while the stand-in holds the first link's
// creation; the apply is stopped (the held creation broken off, nothing stored), and the stand-in
// holds the reading of the tree that follows, which is stopped too. The tree shows the rows from before the apply:
// it stays disabled, nothing pending, and a box says that the tree could not be read again, why
// under Show Details. Retry in the box, or Refresh, reads it; the tree then shows what is stored
// and takes changes again.
TEST_P(StoppedApplyReadAgainTest, TheTreeStaysDisabledAndSaysSoUntilItIsReadAgain) {
    const ReadAgainCase& c = GetParam();
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", kLinkMethod, "--hold", kTopMethod});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "read_again_class", G::GeometryTypes::PointSet));
    const Id owner = ownId(*w.admin);
    const Id topLink =
        w.admin->CreateLinkAdjacency(0, makeElement(*w.admin, "apply_top", owner)->id, LinkTargetType::Element, owner, 0)->linkId;
    const Id first = makeElement(*w.admin, "apply_first", owner)->id;
    const Id second = makeElement(*w.admin, "apply_second", owner)->id;
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(shownChildren(topLink).isEmpty());
    {
        const QModelIndex top = divaModel()->ResolveVisible(topLink);
        auto* selector = Catalog::getInstance()->getSelectorModel();
        std::unique_ptr<QMimeData> data(selector->mimeData({selector->IndexOfElement(first), selector->IndexOfElement(second)}));
        ASSERT_TRUE(divaModel()->dropMimeData(data.get(), Qt::CopyAction, -1, 0, top));
    }
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    WidgetApply* bar = w->modelTreeView->applyWidget();
    ASSERT_FALSE(bar->isHidden());

    kyr_api3_conformance::holdCallsAgain();
    HeldCallWatchdog watchdog(std::chrono::seconds(20));
    bar->applyButton()->click();
    ASSERT_TRUE(waitFor([] {
        const QModelIndex job = runningTaskRow(QStringLiteral("Make changes permanent..."));
        return job.isValid() && TaskManager::getInstance()->IndexToTask(job)->progress().getPartsRemaining() >= 2;
    }, 5000)) << "the job did not come to its actions";
    QTest::qWait(500);  // the first action is at the stand-in
    w->blockingProgress()->btn_stop->click();
    // The held link's creation is broken off at the stand-in, the job ends, and the reading of the
    // tree that follows is held in its turn.
    QModelIndex read;
    ASSERT_TRUE(waitFor([&] { return (read = runningTaskRow(QStringLiteral("Loading the model tree"))).isValid(); }, 5000))
        << "the tree was not read again";
    ASSERT_FALSE(watchdog.released());

    bool disabledAtTheBox = false, barHiddenAtTheBox = false;
    w.prompter->onMessage = [&](const MessageRequest&) {
        disabledAtTheBox = !w->modelTreeView->isEnabled();
        barHiddenAtTheBox = bar->isHidden();
    };
    w.prompter->answers = {c.retryFromTheBox ? QMessageBox::Retry : QMessageBox::Close};
    if (c.stop == CloseWait::CancelAll) w->btn_abort->click();
    else TaskManager::getInstance()->InterruptTask(read);
    ASSERT_TRUE(waitFor([&] { return !w.prompter->messages.empty(); }, kWaitClosesWithinMs))
        << "the user was not told that the tree could not be read again";
    w.prompter->onMessage = nullptr;
    const MessageRequest box = w.prompter->messages.front();
    EXPECT_EQ(box.title, QStringLiteral("Model Management"));
    EXPECT_TRUE(box.text.contains(QStringLiteral("the model tree could not be read again"))) << box.text.toStdString();
    EXPECT_EQ(box.detailedText, QStringLiteral("Loading the model tree was stopped."));
    EXPECT_EQ(box.buttons, QMessageBox::Retry | QMessageBox::Close);
    EXPECT_TRUE(disabledAtTheBox) << "the tree showed the old rows as current";
    EXPECT_TRUE(barHiddenAtTheBox) << "what was sent is offered again";
    EXPECT_TRUE(divaModel()->pendingActions()->actions.empty());

    if (!c.retryFromTheBox) {
        QTest::qWait(300);
        EXPECT_FALSE(w->modelTreeView->isEnabled()) << "the tree was given back unread";
        watchdog.release();
        w->action_refresh->trigger();
    } else {
        EXPECT_TRUE(waitFor([] { return runningTaskRow(QStringLiteral("Loading the model tree")).isValid(); }, 5000))
            << "Retry did not read the tree again";
        EXPECT_FALSE(w->modelTreeView->isEnabled());
        watchdog.release();
    }
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && w->modelTreeView->isEnabled(); }, 20000))
        << "the tree read again was not given back";
    EXPECT_EQ(w.prompter->messages.size(), 1u);
    EXPECT_TRUE(storedChildren(*w.admin, topLink).isEmpty()) << "the stopped link was stored";
    EXPECT_TRUE(shownChildren(topLink).isEmpty()) << "the tree does not show what is stored";
    divaModel()->RenameElement(divaModel()->ResolveVisible(topLink), QStringLiteral("renamed_top"));
    EXPECT_EQ(divaModel()->pendingActions()->actions.size(), 1u) << "the tree takes no changes";
}

INSTANTIATE_TEST_SUITE_P(Held, StoppedApplyReadAgainTest,
                         ::testing::Values(ReadAgainCase{"RowStopThenRetry", CloseWait::RowStop, true},
                                           ReadAgainCase{"CancelAllThenRefresh", CloseWait::CancelAll, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
