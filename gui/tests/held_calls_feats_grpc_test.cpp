// Choices that list the features of classes the data tree has not loaded yet, while the stand-in
// holds the listing: the choice returns and the window goes on serving events, the listing is a
// task with Stop on its row and the chooser is disabled meanwhile; Stop gives the chooser back at
// once with what it showed before, the answer that comes later changes nothing, and the next
// choice lists the features.

#include "conformance.h"

#include "kyr_gui/feature_classes/feature_selector.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/upload/matching_statistics_widget.h"
#include "kyr_gui/upload/upload_target.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QRadioButton>
#include <QPushButton>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

constexpr char kListing[] = "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass";

/// One chooser of the walk: it is made once the window is open, and its choice lists the features
/// of the line class "held_lines", which holds the one feature "ridge".
struct Chooser {
    const char* name;
    /// Makes the chooser and brings it where the choice is made.
    std::function<std::shared_ptr<QWidget>()> make;
    /// The choice, made as the user makes it.
    std::function<void(QWidget&)> choose;
    /// The control that must stay disabled while the listing is held.
    std::function<QWidget*(QWidget&)> control;
    /// What the chooser shows that a stopped listing and its late answer must leave as it was.
    std::function<QString(QWidget&)> state;
    /// The choice's effect: the feature is listed to be chosen.
    std::function<bool(QWidget&)> done;
};

QString comboState(const QComboBox& box) {
    return QStringLiteral("%1 of %2 [%3]").arg(box.currentText()).arg(box.count()).arg(box.isEnabled());
}

/// The prompter of the running test: a chooser whose effect is a dialog counts its dialogs.
ScriptedPrompter* g_prompter = nullptr;

/// The line class of the walk, as the catalog's tree holds it.
FeatureClassDesc heldLines() {
    const auto classes = Catalog::getInstance()->getFeatureClasses();
    for (const auto& cls : *classes)
        if (cls && cls->getName() == "held_lines") return *cls;
    ADD_FAILURE() << "held_lines is not in the tree";
    return {};
}

const Chooser kChoosers[] = {
    {"FeatureChooser",
     [] {
         auto selector = std::make_shared<FeatureSelectorCombobox>();
         selector->show();
         // The owner is chosen without a call: the choice of the class lists its features.
         for (int owner = 0; owner < selector->comboBox_owner->count(); ++owner) {
             selector->comboBox_owner->setCurrentIndex(owner);
             if (selector->comboBox_featureClass->findText("held_lines") >= 0) break;
         }
         EXPECT_GE(selector->comboBox_featureClass->findText("held_lines"), 0);
         return selector;
     },
     [](QWidget& w) {
         auto& s = static_cast<FeatureSelectorCombobox&>(w);
         s.comboBox_featureClass->setCurrentIndex(s.comboBox_featureClass->findText("held_lines"));
     },
     [](QWidget& w) -> QWidget* { return static_cast<FeatureSelectorCombobox&>(w).comboBox_featureClass; },
     [](QWidget& w) {
         auto& s = static_cast<FeatureSelectorCombobox&>(w);
         return comboState(*s.comboBox_featureClass) + QLatin1Char('|') + comboState(*s.comboBox_feature);
     },
     [](QWidget& w) {
         auto& s = static_cast<FeatureSelectorCombobox&>(w);
         return s.comboBox_feature->isEnabled() && s.comboBox_feature->findText("ridge") >= 0;
     }},
    {"SpatialQueryLineFeature",
     [] {
         auto query = std::make_shared<SpatialQueryWidget>();
         query->powerUp();
         query->checkBoxActive->setChecked(true);
         query->radioButtonPolygonSelection->setChecked(true);
         query->radioButtonPolygonFromFile->setChecked(true);
         query->show();
         return query;
     },
     [](QWidget& w) { static_cast<SpatialQueryWidget&>(w).radioButtonPolygonFromFeature->click(); },
     [](QWidget& w) -> QWidget* { return static_cast<SpatialQueryWidget&>(w).comboBoxPolygonFromFeature; },
     [](QWidget& w) {
         auto& q = static_cast<SpatialQueryWidget&>(w);
         return comboState(*q.comboBoxPolygonFromFeature) +
                QStringLiteral("|file %1").arg(q.radioButtonPolygonFromFile->isChecked());
     },
     [](QWidget& w) {
         auto& q = static_cast<SpatialQueryWidget&>(w);
         return q.comboBoxPolygonFromFeature->isEnabled() &&
                q.comboBoxPolygonFromFeature->findText("held_lines.ridge", Qt::MatchEndsWith) >= 0;
     }},
    {"UploadLockButton",
     [] {
         auto panel = std::make_shared<MatchingStatisticsWidget>();
         auto object = boost::make_shared<G::ClientGeometry>();
         object->name = "ridge";
         object->geometryType = G::GeometryTypes::MultiLine;
         auto selection = boost::make_shared<UploadGeometryList>();
         selection->emplace_back(boost::make_shared<UploadTargetInformation>(heldLines()), object);
         panel->setSelectedGeometries(selection, nullptr);
         panel->show();
         // Showing the target loaded the class: a reload of the tree leaves it unloaded again.
         Catalog::getInstance()->resetFeatureModel();
         EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
         EXPECT_TRUE(waitFor([] {
             auto* tree = Catalog::getInstance()->getFeatureModel();
             return StandInMainWindow::idle() && tree->canFetchMore(tree->FeatureClassToIndex(heldLines()));
         }, 20000));
         return panel;
     },
     [](QWidget& w) { static_cast<MatchingStatisticsWidget&>(w).pushButton_lockFeature->click(); },
     [](QWidget& w) -> QWidget* { return static_cast<MatchingStatisticsWidget&>(w).pushButton_lockFeature; },
     [](QWidget& w) {
         return QStringLiteral("lock %1, dialogs %2")
             .arg(static_cast<MatchingStatisticsWidget&>(w).pushButton_lockFeature->isEnabled())
             .arg(g_prompter->dialogs);
     },
     [](QWidget&) { return g_prompter->dialogs > 0; }},
};

class FeatureListingHeldOverGrpcTest : public ::testing::TestWithParam<Chooser> {};

TEST_P(FeatureListingHeldOverGrpcTest, AChoiceWhoseListingTheServerHoldsIsATaskWithStopAndItsChooserDisabledMeanwhile) {
    const Chooser& chooser = GetParam();
    PrompterScope prompter;
    g_prompter = prompter.prompter.get();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", kListing});
    kyr_api3_conformance::releaseHeldCalls();  // the window's start-up calls answer
    ASSERT_TRUE(admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedRidgeLines(*admin));
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    const auto widget = chooser.make();
    kyr_api3_conformance::holdCallsAgain();
    const QString before = chooser.state(*widget);

    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    bool served = false;
    QTimer::singleShot(kQuickServerAnswerMs + 200, [&] { served = !watchdog.released(); });
    ASSERT_NO_FATAL_FAILURE(chooser.choose(*widget));
    EXPECT_FALSE(watchdog.released()) << "the choice waited for the server";
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = taskRow("Loading the features of")).isValid(); }, 5000))
        << "the held listing is no task";
    EXPECT_TRUE(waitFor([&] { return served; }, 5000)) << "the window served no events while the listing was held";
    if (row.isValid()) { EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row"; }
    EXPECT_FALSE(chooser.control(*widget)->isEnabled()) << "the chooser could be used while its listing was held";
    EXPECT_FALSE(chooser.done(*widget));

    if (row.isValid()) TaskManager::getInstance()->InterruptTask(row);
    EXPECT_TRUE(waitFor([&] { return chooser.control(*widget)->isEnabled(); }, 1000)) << "Stop did not give the chooser back";
    EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
    EXPECT_EQ(chooser.state(*widget).toStdString(), before.toStdString()) << "Stop left the chooser changed";
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up listing never ended";
    QTest::qWait(200);
    EXPECT_EQ(chooser.state(*widget).toStdString(), before.toStdString()) << "the late answer changed the chooser";
    EXPECT_TRUE(prompter->messages.empty()) << "a box was shown";

    // The next choice is answered at once now and lists the feature.
    ASSERT_NO_FATAL_FAILURE(chooser.choose(*widget));
    EXPECT_TRUE(waitFor([&] { return chooser.done(*widget) && StandInMainWindow::idle(); }, 20000))
        << "the next choice did not list the feature; the chooser shows " << chooser.state(*widget).toStdString();
    EXPECT_TRUE(prompter->messages.empty()) << "a box was shown";
}

// The theme chosen in the window's theme list is read as a task: Stop shows the theme before
// again, its late answer changes nothing, and the next choice becomes the current theme.
TEST(ThemeChoiceHeldOverGrpcTest, AThemeWhoseReadTheServerHoldsIsChosenOnlyOnceItCame) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrDynamicColorScales/GetColorscale"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    theme->setRegEx("ROCK");
    admin->CreateUpdateDynamicColorScale(theme);
    createClass(*admin, "themed", G::GeometryTypes::PointSet);  // the window opens on a listed class
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    auto* themes = Catalog::getInstance()->getThemesModel().get();
    QComboBox* list = window->widget_themes->comboBox();
    ASSERT_EQ(themes->getCurrentTheme(), ThemesModel::DefaultThemePosition);
    const int lithology = list->findText("lithology");
    ASSERT_GT(lithology, 0);
    kyr_api3_conformance::holdCallsAgain();
    const auto shown = [&] { return QStringLiteral("%1 %2").arg(list->currentIndex()).arg(themes->getCurrentTheme()); };
    const QString before = shown();

    HeldCallWatchdog watchdog(std::chrono::seconds(15));
    bool served = false;
    QTimer::singleShot(kQuickServerAnswerMs + 200, [&] { served = !watchdog.released(); });
    list->setCurrentIndex(lithology);
    EXPECT_FALSE(watchdog.released()) << "the choice waited for the server";
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = taskRow("Loading the theme lithology")).isValid(); }, 5000))
        << "the held read is no task";
    EXPECT_TRUE(waitFor([&] { return served; }, 5000)) << "the window served no events while the read was held";
    if (row.isValid()) { EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row"; }
    EXPECT_EQ(themes->getCurrentTheme(), ThemesModel::DefaultThemePosition) << "the theme was current before it was read";

    if (row.isValid()) TaskManager::getInstance()->InterruptTask(row);
    EXPECT_TRUE(waitFor([&] { return shown() == before; }, 1000)) << "Stop did not show the theme before; shows " << shown().toStdString();
    EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up read never ended";
    QTest::qWait(200);
    EXPECT_EQ(shown().toStdString(), before.toStdString()) << "the late answer changed the theme";

    list->setCurrentIndex(lithology);
    EXPECT_TRUE(waitFor([&] { return themes->getCurrentTheme() == lithology && StandInMainWindow::idle(); }, 20000));
    EXPECT_EQ(themes->getThemeFetchedByPosition(lithology)->getLabel(), "lithology");
    EXPECT_TRUE(prompter->messages.empty()) << "a box was shown";
}

INSTANTIATE_TEST_SUITE_P(Held, FeatureListingHeldOverGrpcTest, ::testing::ValuesIn(kChoosers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
