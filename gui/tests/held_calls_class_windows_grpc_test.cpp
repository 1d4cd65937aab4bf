// The class windows' calls a click starts, over the stand-in holding the call: the click
// returns, the call is a task with Stop on its row and the entry is off meanwhile; Stop gives the
// window back as it was at once and the late answer changes nothing; the next click works; an
// answer that comes has its effect.

#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/queries/query_rules.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/upload/upload_target.h"
#include "kyr_gui/tables/table_manipulator.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

using KYR::ClientGUI::testing::taskRow;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::HeldCallWatchdog;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using namespace std::chrono_literals;

using KYR::ClientGUI::testing::stoppable;

struct HeldCase {
    const char* name;
    bool stop;  // Stop pressed on the task's row while held; else the answer is let go
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class ClassCallsHeldTest : public ::testing::TestWithParam<HeldCase> {
protected:
    /// A fresh stand-in that holds the calls of `methods` from `hold` on, holding the SRS
    /// "WGS 84" (EPSG 4326) and the class "seed"; the main window connected to it as the
    /// administrator.
    void start(std::vector<const char*> methods) {
        std::vector<std::string> arguments;
        for (const char* m : methods) arguments.insert(arguments.end(), {"--hold", m});
        admin = kyr_api3_conformance::freshAdminConnection(arguments);
        kyr_api3_conformance::releaseHeldCalls();  // nothing is held before `hold`
        ASSERT_TRUE(admin->isConnected());
        const auto wgs = admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
        ASSERT_TRUE(wgs);
        wgsId = wgs->getId();
        ASSERT_TRUE(KYR::ClientGUI::testing::createClass(*admin, "seed", KYR::Geometry::GeometryTypes::PointSet));
        ASSERT_TRUE(KYR::ClientGUI::testing::openMainWindow(window, admin));
    }

    void TearDown() override {
        release();
        waitFor([] { return idle(); });
        watchdog.reset();
        window.close();
    }

    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    /// Holds the stand-in's held methods until `release`, or for five seconds (from a thread of
    /// its own): a click that waits for the answer on the GUI thread fails its test instead of
    /// hanging it.
    void hold() {
        // The watchdog of an earlier hold ends first: it lets go of what it held, not this one.
        watchdog.reset();
        kyr_api3_conformance::holdCallsAgain();
        watchdog = std::make_unique<HeldCallWatchdog>(5s);
    }
    void release() {
        if (watchdog) watchdog->release();
    }
    /// Whether the held calls were let go (nothing is held before `hold`).
    bool released() const { return !watchdog || watchdog->released(); }

    std::size_t classesNamed(const std::string& name) const {
        std::size_t found = 0;
        const auto classes = admin->ListFeatureClasses();
        for (const auto& c : *classes) found += c->getName() == name;
        return found;
    }

    PrompterScope prompter;
    NetworkPtr admin;
    StandInMainWindow window;
    KYR::Id wgsId = -1;
    QObject timers;
    std::unique_ptr<HeldCallWatchdog> watchdog;  // last: ended first
};

// The creation's OK stores the class as a task: Stop gives the entry back without showing the
// dialog again; the answer adds the class.
TEST_P(ClassCallsHeldTest, StoringANewClassIsATaskThatCanBeStopped) {
    ASSERT_NO_FATAL_FAILURE(start({"/KyrFeatureClassApi/create_feature_class"}));
    const bool stop = GetParam().stop;
    auto* button = window->btn_addFeatureClass;
    const QString label = QStringLiteral("Creating the feature class slow_cores");
    bool clickReturned = false;
    bool rowShown = false;
    prompter->dialogAnswers = {[&](QDialog& d) {
        auto& dialog = static_cast<dia_addFeatureclass&>(d);
        dialog.setClassName(QStringLiteral("slow_cores"));
        dialog.cbx_srs->selectItem(long(wgsId));
        hold();
        // Checked once the click returned, from the event loop.
        QTimer::singleShot(0, &timers, [&] {
            clickReturned = true;
            QModelIndex row;
            rowShown = waitFor([&] { return (row = taskRow(label)).isValid(); }, 2000);
            EXPECT_TRUE(rowShown) << "the store is no task";
            if (!rowShown) return;
            EXPECT_TRUE(stoppable(row));
            EXPECT_FALSE(button->isEnabled());
            if (stop) {
                TaskManager::getInstance()->InterruptTask(row);
                EXPECT_TRUE(waitFor([&] { return button->isEnabled(); }, 2000)) << "Stop waited for the server";
                EXPECT_FALSE(released());
            }
            release();
        });
        return int(QDialog::Accepted);
    }};
    button->click();
    EXPECT_FALSE(clickReturned && released() && !rowShown);
    EXPECT_TRUE(waitFor([&] { return clickReturned && released() && idle() && button->isEnabled(); }));
    QTest::qWait(100);
    EXPECT_TRUE(rowShown);
    // A stopped store was broken off at the server; the dialog was not shown again.
    EXPECT_EQ(prompter->dialogs, 1);
    EXPECT_EQ(classesNamed("slow_cores"), stop ? 0u : 1u);
    EXPECT_EQ(admin->ListFeatureClasses()->size(), stop ? 1u : 2u);
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

// The feature browser's "Show logs (commit history)" reads the feature's commits before its
// dialog opens.
TEST_P(ClassCallsHeldTest, TheCommitsReadForAFeaturesLogAreATaskThatCanBeStopped) {
    ASSERT_NO_FATAL_FAILURE(start({"/KyrStableCommitsApi/ListCommitsByFeature"}));
    const bool stop = GetParam().stop;
    auto user = Catalog::getInstance()->getMainConnection();
    const auto cls = user->ListFeatureClasses()->front();
    KYR::Geometry::ClientGeometry g;
    g.name = "logged";
    g.geometryType = cls->getGeomtype();
    g.vertices = {{1, 2, 3}};
    const auto feature = user->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    SelectFeaturesDialog browser(nullptr, user, nullptr, loadFeatureTable(user, *cls, user->GetFeatureClassDescription(*cls)),
                                 true, NetworkPtr());
    auto* content = browser.content();
    QAction* entry = content->featureClassWidget->actShowCommits;
    const QString label = QStringLiteral("Reading the commits of the feature logged");
    int rows = -1;
    prompter->dialogAnswers = {[&](QDialog& d) {
        rows = static_cast<CommitsDialog&>(d).mainwidget()->commitModel()->rowCount();
        return int(QDialog::Rejected);
    }};
    hold();
    content->ShowCommits(feature);
    EXPECT_FALSE(released()) << "the click waited for the server";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid(); }, 2000)) << "the read is no task";
    EXPECT_TRUE(stoppable(row));
    EXPECT_FALSE(entry->isEnabled()) << "the entry could be clicked again meanwhile";
    if (stop) {
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return entry->isEnabled(); }, 2000)) << "Stop waited for the server";
        EXPECT_FALSE(released());
    }
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(prompter->dialogs, stop ? 0 : 1) << "the late answer opened the dialog, or the answer did not";
    if (stop) content->ShowCommits(feature);  // the next click gets its answer now
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->dialogs, 1);
    EXPECT_GE(rows, 1);
}

// The query panel's stored filters: saving one and loading one are tasks with their buttons off.
TEST_P(ClassCallsHeldTest, SavingAndLoadingAStoredQueryFilterAreTasksThatCanBeStopped) {
    ASSERT_NO_FATAL_FAILURE(start({"/KyrQueryFilterApi/create_query_filter", "/KyrQueryFilterApi/load_query_filter"}));
    const bool stop = GetParam().stop;
    FeatureQueryWidget panel;
    panel.powerUp();
    panel.show();
    const auto rule = RuleText{{"name", AttributeType::Text}, TextOp::Contains, "w"};
    struct Step {
        const char* name;
        QPushButton* button;
        QString label;
        std::function<void()> click;
        std::function<bool()> done;  // the answer had its effect
    };
    auto user = Catalog::getInstance()->getMainConnection();
    const auto stored = [&] { return user->listQueryFilterSummaries()->size(); };
    const Step steps[] = {
        {"createQueryFilter", panel.pushButtonSave, QStringLiteral("Saving the query filter held"),
         [&] {
             panel.attributeQueryWidget()->setRules({rule});
             prompter->dialogAnswers = {[](QDialog& dialog) {
                 auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
                 chooser.getContent()->lineEdit_name->setText(QStringLiteral("held"));
                 return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
             }};
             panel.pushButtonSave->click();
         },
         [&] { return stored() == 1; }},
        {"getQueryFilter", panel.pushButtonLoad, QStringLiteral("Loading the query filter held"),
         [&] {
             panel.attributeQueryWidget()->clearRules();
             prompter->itemAnswers = {QString::fromStdString(user->getUserName()) + QStringLiteral(".held")};
             panel.pushButtonLoad->click();
         },
         [&] { return panel.attributeQueryWidget()->rules().size() == 1; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        hold();
        step.click();
        QModelIndex row;
        ASSERT_TRUE(waitFor([&] { return (row = taskRow(step.label)).isValid(); }, 2000))
            << "no task" << (prompter->messages.empty() ? std::string() : ": " + prompter->messages.back().text.toStdString())
            << (prompter->items.empty() ? std::string() : " offered: " + prompter->items.back().items.join(",").toStdString());
        EXPECT_FALSE(released()) << "the click waited for the server";
        EXPECT_TRUE(stoppable(row));
        EXPECT_FALSE(step.button->isEnabled()) << "the button could be clicked again meanwhile";
        if (stop) {
            TaskManager::getInstance()->InterruptTask(row);
            EXPECT_TRUE(waitFor([&] { return step.button->isEnabled(); }, 2000)) << "Stop waited for the server";
            EXPECT_FALSE(released());
        }
        release();
        EXPECT_TRUE(waitFor([] { return idle(); }));
        QTest::qWait(100);
        EXPECT_TRUE(step.button->isEnabled());
        // A stopped save was broken off at the server; a stopped load's late answer is dropped.
        EXPECT_EQ(step.done(), !stop) << "the stopped call had its effect, or the answer had none";
        if (stop) {
            step.click();  // the next click has its effect now
            EXPECT_TRUE(waitFor([&] { return step.done() && idle(); }));
        }
    }
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

// The upload's matching page creates the class properties the file brings as one task: Stop
// gives the create buttons back and tells of no change; the answer adds them and tells so.
TEST_P(ClassCallsHeldTest, CreatingTheClassPropertiesOfAnUploadIsATaskThatCanBeStopped) {
    ASSERT_NO_FATAL_FAILURE(start({"/KyrFeatureClassApi/add_feature_property"}));
    const bool stop = GetParam().stop;
    auto user = Catalog::getInstance()->getMainConnection();
    const auto cls = user->ListFeatureClasses()->front();
    SimlpexPropertyMatchingWidget widget;
    auto g = boost::make_shared<KYR::Geometry::FileWrappingGeometry>();
    g->name = "carrier";
    g->geometryType = cls->getGeomtype();
    g->vertices = {{1, 2, 3}};
    g->propertyDescriptions = {{"depth", KYR::DataType::Double, KYR::Geometry::PropertyAlignments::Vertex}};
    int changed = 0;
    QObject::connect(&widget, &SimlpexPropertyMatchingWidget::DBPropertiesChanged, [&] { ++changed; });
    widget.setAll(g.get(), boost::make_shared<UploadTargetInformation>(*cls));
    widget.show();
    const auto storedDepth = [&] { return user->GetFeatureClassDescription(*cls)->getSimplexProperties().contains("depth"); };
    prompter->answers = {QMessageBox::YesToAll};
    hold();
    widget.btn_autoCreate->click();
    EXPECT_FALSE(released()) << "the click waited for the server";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Adding the property depth to the class"))).isValid(); }, 2000))
        << "the creation is no task";
    EXPECT_TRUE(stoppable(row));
    EXPECT_FALSE(widget.btnCreate->isEnabled()) << "a create button could be clicked again meanwhile";
    EXPECT_FALSE(widget.btn_autoCreate->isEnabled());
    EXPECT_EQ(changed, 0);
    if (stop) {
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return widget.btnCreate->isEnabled(); }, 2000)) << "Stop waited for the server";
        EXPECT_FALSE(released());
    }
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    EXPECT_TRUE(widget.btnCreate->isEnabled());
    EXPECT_EQ(changed, stop ? 0 : 1) << "the late answer told of a change, or the answer did not";
    EXPECT_EQ(storedDepth(), !stop);  // a stopped creation was broken off at the server
    EXPECT_EQ(prompter->messages.size(), 1u) << prompter->messages.back().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, ClassCallsHeldTest,
                         ::testing::Values(HeldCase{"StopPressed", true}, HeldCase{"AnswerBeforeStop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
