// The colour windows' server calls while the stand-in holds their answer: the click (or OK)
// returns and the window goes on serving events, the call is a task with Stop on its row and its
// controls are disabled meanwhile; Stop (or closing the wait) gives them back at once with what
// was shown before, the answer that comes later changes nothing, and the next try works.

#include "conformance.h"

#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/colors/constrained_color.h"
#include "kyr_gui/colors/histogram.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// How a held call is given up, if it is.
enum class Ending { Answer, StopOnRow, Escape };

struct SchemeCase {
    const char* name;
    bool edit;  // edits the scheme "held_base" (continuous), else adds a discrete one
    Ending ending;
};

void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.name; }

class SchemeStoreOverGrpcTest : public ::testing::TestWithParam<SchemeCase> {};

// OK in the scheme editor while the stand-in holds the store: OK returns, the store is a task
// with Stop and the editor's buttons are disabled; Stop on the row or Escape gives the editor back
// open with what was entered, also once the answer comes, and OK again stores it; an answer that
// comes closes the editor and the list shows the scheme by its id.
TEST_P(SchemeStoreOverGrpcTest, OkInTheEditorStoresAsATaskThatCanBeStoppedAndLeavesTheEditorAsItWas) {
    const SchemeCase c = GetParam();
    const char* method = c.edit ? "/KyrColorSchemeApi/UpdateColorScheme" : "/KyrColorSchemeApi/CreateColorScheme";
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", method});
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "schemes_shown_with", G::GeometryTypes::PointSet);  // the window opens on a listed class
    if (c.edit) { ASSERT_TRUE(admin->CreateContinuousColorScheme("held_base", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}})); }
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    Catalog::getInstance()->FetchColorSchemes();
    const std::size_t cachedBefore = Catalog::getInstance()->getColorSchemes().size();
    HeldCallWatchdog watchdog;
    const QString entered = QStringLiteral("held_new");
    // A new scheme's stopped store reaches the server all the same: its name is taken by then.
    const QString retried = c.edit ? entered : QStringLiteral("held_again");
    const QString stored = c.ending == Ending::Answer ? entered : retried;
    const QString label = c.edit ? QStringLiteral("Changing the color scheme held_base")
                                 : QStringLiteral("Adding the color scheme held_new");
    ManageColorSchemesWidget* manager = nullptr;
    const auto shown = [&] { return manager->shownNames(c.edit); };
    const QStringList listedBefore = c.edit ? QStringList{"held_base"} : QStringList{};

    prompter->dialogAnswers.push_back([&](QDialog& editor) {
        auto& dialog = static_cast<KYRDialog&>(editor);
        dialog.show();
        QPushButton* ok = dialog.ButtonBox->button(QDialogButtonBox::Ok);
        const auto name = [&] { return dialog.findChild<QLineEdit*>(QStringLiteral("lineEditName")); };
        name()->setText(entered);
        if (!c.edit) {
            prompter->colorAnswers.push_back(QColor(10, 20, 30));
            dialog.findChild<DefineDiscreteColorSchemeWidget*>()->addValue();
        }
        bool timerRan = false;
        QTimer::singleShot(100, [&] { timerRan = !watchdog.released(); });
        ok->click();
        EXPECT_FALSE(watchdog.released()) << "OK waited for the server";
        QModelIndex row;
        EXPECT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid() && timerRan; }, 5000))
            << "the held store is no task, or the window served no events";
        EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
        EXPECT_FALSE(ok->isEnabled()) << "OK could be pressed again meanwhile";
        EXPECT_FALSE(dialog.ButtonBox->button(QDialogButtonBox::Cancel)->isEnabled());
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(shown(), listedBefore);
        if (c.ending == Ending::Answer) {
            watchdog.release();
            EXPECT_TRUE(waitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000)) << "the answer did not close the editor";
            return dialog.result();
        }
        if (c.ending == Ending::StopOnRow) TaskManager::getInstance()->InterruptTask(row);
        else QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return ok->isEnabled(); }, 1000)) << "the stop waited for the server";
        EXPECT_FALSE(watchdog.released());
        // The editor is as it was: open, with what was entered.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_EQ(name()->text(), entered);
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped call never ended";
        QTest::qWait(100);
        EXPECT_TRUE(dialog.isVisible()) << "the late answer closed the editor";
        EXPECT_EQ(shown(), listedBefore) << "the late answer changed the list";
        EXPECT_EQ(Catalog::getInstance()->getColorSchemes().size(), cachedBefore);
        // OK again: the store answers now and closes the editor.
        name()->setText(retried);
        ok->click();
        EXPECT_TRUE(waitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000));
        return dialog.result();
    });
    prompter->dialogAnswers.push_front([&](QDialog& d) {
        manager = static_cast<ManageColorSchemesDialog&>(d).getMainWidget();
        EXPECT_EQ(shown(), listedBefore);
        if (c.edit) {
            manager->listViewContinuous->setCurrentIndex(manager->listViewContinuous->model()->index(0, 0));
            manager->pushButtonEditContinuous->click();
        } else {
            manager->pushButtonAddDiscrete->click();
        }
        EXPECT_EQ(shown(), QStringList{stored});
        return int(QDialog::Rejected);
    });
    window->action_ManageColorSchemes->trigger();
    EXPECT_EQ(prompter->dialogs, 2);
    EXPECT_TRUE(prompter->dialogAnswers.empty());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString() << ": "
                                            << prompter->messages.front().informativeText.toStdString();
    // The catalog holds the stored scheme once, by its id.
    int cached = 0;
    for (const auto& scheme : Catalog::getInstance()->getColorSchemes()) cached += ToQString(scheme->getName()) == stored;
    EXPECT_EQ(cached, 1);
    EXPECT_EQ(Catalog::getInstance()->getColorSchemes().size(), cachedBefore + (c.edit ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Held, SchemeStoreOverGrpcTest,
                         ::testing::Values(SchemeCase{"AddAnswered", false, Ending::Answer},
                                           SchemeCase{"AddStoppedOnItsRow", false, Ending::StopOnRow},
                                           SchemeCase{"AddStoppedByEscape", false, Ending::Escape},
                                           SchemeCase{"EditAnswered", true, Ending::Answer},
                                           SchemeCase{"EditStoppedOnItsRow", true, Ending::StopOnRow},
                                           SchemeCase{"EditStoppedByEscape", true, Ending::Escape}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeldCase {
    const char* name;
    Ending ending;  // Escape: the window closes while the call is held
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class HistogramFeaturesOverGrpcTest : public ::testing::TestWithParam<HeldCase> {};

// The histogram opened while the stand-in holds the features of its class: the window opens at
// once with the feature list and Refresh disabled, the read is a task with Stop; Stop gives the
// controls back with nothing listed, also once the answer comes, and choosing the class again
// lists them; an answer lists them; closing the window stops the read.
TEST_P(HistogramFeaturesOverGrpcTest, TheFeaturesOfTheChosenClassAreReadAsATaskThatCanBeStopped) {
    const Ending ending = GetParam().ending;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "histogram_held", G::GeometryTypes::PointSet);
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    admin->AppendSimplexProperty(*cls, depth, "");
    ASSERT_TRUE(uploadPoints(*admin, *cls, "w1", {{0, 0, 0}, {1, 0, 0}}));
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    catalog->setAccessibleOwnerList(admin->GetOwners());
    catalog->setCompleteOwnerList(admin->GetAllOwners());
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }));
    {
        HeldCallWatchdog watchdog;
        bool timerRan = false;
        QTimer::singleShot(100, [&] { timerRan = !watchdog.released(); });
        auto histogram = std::make_unique<Histogram>(nullptr, "depth");
        EXPECT_FALSE(watchdog.released()) << "the window waited for the server as it opened";
        histogram->show();
        const QString label = QStringLiteral("Reading the features of histogram_held");
        QModelIndex row;
        EXPECT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid() && timerRan; }, 5000))
            << "the held read is no task, or the window served no events";
        EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
        EXPECT_FALSE(histogram->comboBox_feature->isEnabled());
        EXPECT_FALSE(histogram->pushButton->isEnabled()) << "Refresh could be clicked without a feature";
        const auto listed = [&] { return histogram->comboBox_feature->count(); };
        if (ending == Ending::Answer) {
            watchdog.release();
            EXPECT_TRUE(waitFor([&] { return listed() == 1 && histogram->pushButton->isEnabled(); }, 20000));
        } else if (ending == Ending::Escape) {
            Task* task = TaskManager::getInstance()->IndexToTask(row);
            histogram.reset();
            EXPECT_TRUE(task && task->isInterrupted()) << "the read went on after its window closed";
            watchdog.release();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
        } else {
            TaskManager::getInstance()->InterruptTask(row);
            EXPECT_TRUE(waitFor([&] { return histogram->pushButton->isEnabled(); }, 1000)) << "Stop waited for the server";
            EXPECT_TRUE(histogram->comboBox_feature->isEnabled());
            EXPECT_FALSE(watchdog.released());
            watchdog.release();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped read never ended";
            QTest::qWait(100);
            EXPECT_EQ(listed(), 0) << "the late answer listed the features";
            // The class chosen again: its features come now.
            histogram->comboBox_featureClass->setCurrentIndex(-1);
            histogram->comboBox_featureClass->setCurrentIndex(0);
            EXPECT_TRUE(waitFor([&] { return listed() == 1; }, 20000));
        }
        if (histogram) { EXPECT_EQ(histogram->comboBox_feature->currentText(), "w1"); }
    }
    catalog->dropConnections();
}

INSTANTIATE_TEST_SUITE_P(Held, HistogramFeaturesOverGrpcTest,
                         ::testing::Values(HeldCase{"Answered", Ending::Answer}, HeldCase{"StoppedOnItsRow", Ending::StopOnRow},
                                           HeldCase{"WindowClosed", Ending::Escape}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ColumnsCase {
    const char* name;
    bool mapForm;  // the form of a constrained colour map, else that of a constrained colour property
    Ending ending;
};

void PrintTo(const ColumnsCase& c, std::ostream* out) { *out << c.name; }

class ConstrainedColumnsOverGrpcTest : public ::testing::TestWithParam<ColumnsCase> {};

// A table chosen in a constrained colour form while the stand-in holds its columns: the choice
// returns, the read is a task with Stop and the table list is disabled; Stop gives the list back
// with no columns offered, also once the answer comes, and the table chosen again offers its
// columns; an answer offers them.
TEST_P(ConstrainedColumnsOverGrpcTest, TheColumnsOfAChosenTableAreReadAsATaskThatCanBeStopped) {
    const ColumnsCase c = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrConstrainedAttributesService/list_columns_for_table"});
    ASSERT_TRUE(admin->isConnected());
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    catalog->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(admin->ListAllTablesEx())));
    PrompterScope prompter;
    {
        std::unique_ptr<QWidget> form;
        if (c.mapForm) form = std::make_unique<ConstrainedColorMapOrScaleWidget>(ConstrainedColorMapOrScaleWidgetSettings{DISCRETE_COLORMAP, true});
        else form = std::make_unique<AddConstrainedColorWidget>();
        form->show();
        auto* tables = form->findChild<QComboBox*>("comboBoxTable");
        auto* hex = form->findChild<QComboBox*>("comboBoxHex");
        form->findChild<QComboBox*>("comboBoxSchema")->setCurrentIndex(SchemaHex);
        const int lithology = tables->findText("geo.lithology");
        ASSERT_GT(lithology, 0);
        HeldCallWatchdog watchdog;
        bool timerRan = false;
        QTimer::singleShot(100, [&] { timerRan = !watchdog.released(); });
        tables->setCurrentIndex(lithology);
        EXPECT_FALSE(watchdog.released()) << "the choice waited for the server";
        const QString label = QStringLiteral("Reading the columns of geo.lithology");
        QModelIndex row;
        EXPECT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid() && timerRan; }, 5000))
            << "the held read is no task, or the window served no events";
        EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
        EXPECT_FALSE(tables->isEnabled()) << "another table could be chosen meanwhile";
        EXPECT_EQ(hex->count(), 0);
        if (c.ending == Ending::StopOnRow) {
            TaskManager::getInstance()->InterruptTask(row);
            EXPECT_TRUE(waitFor([&] { return tables->isEnabled(); }, 1000)) << "Stop waited for the server";
            EXPECT_FALSE(watchdog.released());
            watchdog.release();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped read never ended";
            QTest::qWait(100);
            EXPECT_EQ(hex->count(), 0) << "the late answer offered the columns";
            // The table chosen again: its columns come now.
            tables->setCurrentIndex(0);
            tables->setCurrentIndex(lithology);
        } else {
            watchdog.release();
        }
        EXPECT_TRUE(waitFor([&] { return hex->count() > 1 && tables->isEnabled(); }, 20000)) << "no columns offered";
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    }
    catalog->dropConnections();
}

INSTANTIATE_TEST_SUITE_P(Held, ConstrainedColumnsOverGrpcTest,
                         ::testing::Values(ColumnsCase{"PropertyFormAnswered", false, Ending::Answer},
                                           ColumnsCase{"PropertyFormStopped", false, Ending::StopOnRow},
                                           ColumnsCase{"MapFormAnswered", true, Ending::Answer},
                                           ColumnsCase{"MapFormStopped", true, Ending::StopOnRow}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MapCase {
    const char* name;
    Ending ending;
    bool refreshWhileHeld;  // a refresh of the window, which replaces the colour-map model, runs during the read
};

void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }

class PlottedColorMapOverGrpcTest : public ::testing::TestWithParam<MapCase> {};

// "%1: plotted as %2 ..." of the row menu while the stand-in holds the map: the entry returns,
// the read is a task with Stop; Stop opens nothing, also once the answer comes, and the entry
// chosen again opens the map; an answer opens the editor of the map, also after a refresh that
// replaced the colour-map model meanwhile, and the editor and the new model stay usable.
TEST_P(PlottedColorMapOverGrpcTest, TheMapOfAPlottedEntryIsReadAsATaskThatCanBeStopped) {
    const MapCase c = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrColormaps/GetColormap"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "plotted_logs", G::GeometryTypes::PointSet);
    TableAttributeDesc porosity;
    porosity.name = "porosity";
    porosity.type = KYR::DataType::Double;
    admin->AppendSimplexProperty(*cls, porosity, "");
    ASSERT_TRUE(admin->CreateColorMap("a-poro", {}, {}, "poro*", KYR::ClientUtils::ACCESS_READ, false));
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* table = window->tbl_featureList;
    const QPoint at = table->visualRect(table->model()->index(classRow(*window.get(), "plotted_logs"), 1)).center();
    const auto entry = [&]() -> QAction* {
        window->prepareContextMenuAtTable(at);
        for (QAction* action : window->colorMapMenu()->actions())
            if (action->text().startsWith(QStringLiteral("porosity: plotted as a-poro"))) return action;
        return nullptr;
    };
    const auto display = [&] { return window->findChild<SingleColorMapDisplay*>(); };
    QAction* plotted = entry();
    ASSERT_TRUE(plotted);
    const QPointer<QObject> modelBefore(Catalog::getInstance()->getColorMapModel());
    HeldCallWatchdog watchdog;
    bool timerRan = false;
    QTimer::singleShot(100, [&] { timerRan = !watchdog.released(); });
    plotted->trigger();
    EXPECT_FALSE(watchdog.released()) << "the entry waited for the server";
    const QString label = QStringLiteral("Reading the color map a-poro");
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid() && timerRan; }, 5000))
        << "the held read is no task, or the window served no events";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    EXPECT_FALSE(display());
    if (c.refreshWhileHeld) {
        window->refresh();
        EXPECT_TRUE(waitFor([&] { return !modelBefore && taskRow(label).isValid(); }, 20000))
            << "the refresh kept the colour-map model";
    }
    if (c.ending == Ending::StopOnRow) {
        TaskManager::getInstance()->InterruptTask(row);
        QTest::qWait(50);
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped read never ended";
        QTest::qWait(100);
        EXPECT_FALSE(display()) << "the late answer opened the editor";
        plotted = entry();
        ASSERT_TRUE(plotted);
        plotted->trigger();
    } else {
        watchdog.release();
    }
    ASSERT_TRUE(waitFor([&] { return display() && display()->isVisible(); }, 20000)) << "the editor did not open";
    EXPECT_EQ(display()->windowTitle(), QStringLiteral("Edit Color Map a-poro"));
    EXPECT_EQ(display()->getMainWidget()->lineEdit_matchList->text(), QStringLiteral("poro*"));
    // The editor and the colour-map model in use are whole: a change is stored and listed.
    display()->getMainWidget()->lineEdit_matchList->setText(QStringLiteral("poro*;perm*"));
    display()->getMainWidget()->lineEdit_lowerBound->setText(QStringLiteral("0"));
    display()->getMainWidget()->lineEdit_upperBound->setText(QStringLiteral("1"));
    display()->getMainWidget()->spinBox_segments->setValue(2);
    display()->accept();
    auto* model = Catalog::getInstance()->getColorMapModel();
    ASSERT_TRUE(model);
    EXPECT_TRUE(waitFor([&] {
        return StandInMainWindow::idle() && model->getListedMap(0) && model->getListedMap(0)->GetMatchString() == "poro*;perm*";
    }, 20000)) << "the stored change is not listed";
    EXPECT_EQ(model->getMapById(model->getMapId(0))->matchString, "poro*;perm*");
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().title.toStdString() << ": "
                                            << prompter->messages.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, PlottedColorMapOverGrpcTest,
                         ::testing::Values(MapCase{"Answered", Ending::Answer, false},
                                           MapCase{"StoppedOnItsRow", Ending::StopOnRow, false},
                                           MapCase{"AnsweredAfterARefreshReplacedTheModel", Ending::Answer, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ThemeColouringOverGrpcTest : public ::testing::TestWithParam<HeldCase> {};

// "Color with theme" of the row menu while the stand-in holds the features of the class: the entry
// returns, the read is a task with Stop; Stop writes no colour, also once the answer comes, and
// the entry chosen again writes them; an answer writes the theme's colour of each feature.
TEST_P(ThemeColouringOverGrpcTest, TheFeaturesToColourAreReadAsATaskThatCanBeStopped) {
    const Ending ending = GetParam().ending;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "themed_wells", G::GeometryTypes::PointSet);
    TableAttributeDesc rock;
    rock.name = "rock";
    rock.type = KYR::DataType::Text;
    admin->AppendObjectProperty(*cls, rock, "");
    for (const char* name : {"color_red", "color_green", "color_blue", "style_transparency"}) {
        TableAttributeDesc colour;
        colour.name = name;
        colour.type = KYR::DataType::Double;
        admin->AppendObjectProperty(*cls, colour, "");
    }
    const auto well = uploadPoints(*admin, *cls, "w1", {{500000, 5500000, 10}});
    ASSERT_TRUE(well);
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    theme->setRegEx("ROCK");
    theme->setNdvColor({0, 0, 1, 1});
    admin->CreateUpdateDynamicColorScale(theme);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* themes = Catalog::getInstance()->getThemesModel().get();
    ASSERT_TRUE(themes);
    themes->setCurrentTheme(1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_FALSE(themes->isDefaultTheme(themes->getCurrentTheme()));
    auto* table = window->tbl_featureList;
    const QPoint at = table->visualRect(table->model()->index(classRow(*window.get(), "themed_wells"), 1)).center();
    const auto blue = [&] {
        const auto stored = admin->GetObjectPropertyValues(*well);
        if (!stored || !stored->count("color_blue")) return -1.0;
        const auto value = stored->at("color_blue");
        return value && !value->isNullValue() ? value->getAs<double>() : -1.0;
    };
    const auto readRow = [] {
        auto* manager = TaskManager::getInstance();
        for (int row = 0; row < manager->runningTaskCount(); ++row) {
            const QModelIndex index = manager->index(row, 1);
            const QString label = manager->data(index).toString();
            if (label.startsWith("Reading the features of") && label.contains("themed_wells")) return index;
        }
        return QModelIndex();
    };
    HeldCallWatchdog watchdog;
    bool timerRan = false;
    QTimer::singleShot(100, [&] { timerRan = !watchdog.released(); });
    ASSERT_TRUE(window->prepareContextMenuAtTable(at));
    window->action_ApplyThemeAsColor->trigger();
    EXPECT_FALSE(watchdog.released()) << "the entry waited for the server";
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = readRow()).isValid() && timerRan; }, 5000))
        << "the held read is no task, or the window served no events";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    if (ending == Ending::StopOnRow) {
        TaskManager::getInstance()->InterruptTask(row);
        QTest::qWait(50);
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped read never ended";
        QTest::qWait(100);
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
        EXPECT_EQ(blue(), -1.0) << "the late answer coloured the features";
        ASSERT_TRUE(window->prepareContextMenuAtTable(at));
        window->action_ApplyThemeAsColor->trigger();
    } else {
        watchdog.release();
    }
    // The no-data colour of the theme: "w1" has no rock.
    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle() && blue() == 1.0; }, 20000)) << "no colour written";
}

INSTANTIATE_TEST_SUITE_P(Held, ThemeColouringOverGrpcTest,
                         ::testing::Values(HeldCase{"Answered", Ending::Answer}, HeldCase{"StoppedOnItsRow", Ending::StopOnRow}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
