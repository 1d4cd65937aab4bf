// Over the stand-in with a call held: "Connect" pressed again logs in inside the connection job
// (the blocking "Task" window with Stop over a window that still serves events; Stop keeps the
// connection the window had); a refresh puts its new themes model in place on the GUI thread
// only; the theme previews of the upload wizard show "Reading ..." while their themes are read
// as tasks, Stop leaves a panel with its theme's name only, and the next preview is filled.

#include "conformance.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/theme_preview.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;

/// The address of the catalog's connection, the window's title and which tabs it offers.
QString connectionState(HeldClickWindow& w) {
    QString tabs;
    for (int i = 0; i < w->tab_container->count(); ++i) tabs += w->tab_container->isTabEnabled(i) ? '1' : '0';
    const auto main = Catalog::getInstance()->getMainConnection();
    return QStringLiteral("%1 %2 %3 %4")
        .arg(quintptr(main.get()))
        .arg(main && main->isConnected())
        .arg(w->windowTitle(), tabs);
}

HeldClick connectAgain() {
    HeldClick c;
    c.name = "ConnectPressedAgain";
    // The factory below reads the colour schemes before it hands its connection over: the held
    // call stands for the work of making a connection (the stand-in's factory logs in).
    c.method = "/KyrColorSchemeApi/ListColorScheme";
    c.taskLabel = QStringLiteral("Connecting to admin@");
    c.close = CloseWait::WindowStop;
    c.blocking = true;
    c.prepare = [](HeldClickWindow& w) {
        w->ShowTab(QtClientMainWindow::ConnectTab);
        NetworkInterface::setConnectionFactory([admin = w.admin](const EndPointPtr&) {
            auto connection = admin->fork();
            connection->ListColorSchemes();
            return connection;
        });
        w->setProperty("connectedBefore", quintptr(Catalog::getInstance()->getMainConnection().get()));
    };
    c.click = [](HeldClickWindow& w) {
        w->edt_HTTPPWD->setText(QStringLiteral("admin-password"));
        w->btn_connect->click();
    };
    c.state = connectionState;
    c.done = [](HeldClickWindow& w) {
        const auto main = Catalog::getInstance()->getMainConnection();
        return StandInMainWindow::idle() && main && main->isConnected() &&
               quintptr(main.get()) != w->property("connectedBefore").value<quintptr>() &&
               w->tab_container->isTabEnabled(QtClientMainWindow::FeatureSelectionTab);
    };
    return c;
}

class ConnectAgainOverGrpcTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(ConnectAgainOverGrpcTest, TheLoginRunsInTheConnectionJob) { walkHeldClick(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Held, ConnectAgainOverGrpcTest, ::testing::Values(connectAgain()),
                         [](const auto& info) { return std::string(info.param.name); });

// A refresh whose job has listed the themes while the GUI thread serves no events leaves the
// catalog's themes model as it was: the new one is made and put in place by the GUI thread, once
// it serves events again; a window holding the previous one goes on with it.
TEST(ThemesHandOverOverGrpcTest, ARefreshPutsItsThemesModelInPlaceOnTheGuiThread) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrColorSchemeApi/ListColorScheme"});
    kyr_api3_conformance::releaseHeldCalls();  // the window's start-up calls answer
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "themes_hand_over", KYR::Geometry::GeometryTypes::PointSet);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const std::shared_ptr<ThemesModel> before = Catalog::getInstance()->getThemesModel();
    ASSERT_TRUE(before);

    // The refresh's job lists the themes, then waits for the held colour schemes.
    kyr_api3_conformance::holdCallsAgain();
    HeldCallWatchdog watchdog;
    window->refresh();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool replacedOffTheGuiThread = false;
    while (!replacedOffTheGuiThread && std::chrono::steady_clock::now() < until) {
        replacedOffTheGuiThread = Catalog::getInstance()->getThemesModel() != before;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(replacedOffTheGuiThread) << "the job replaced the catalog's themes model from its own thread";

    // Served events, the GUI thread puts the new model in place; the held one is untouched.
    EXPECT_TRUE(waitFor([&] { return Catalog::getInstance()->getThemesModel() != before; }, 5000))
        << "the refresh did not put a new themes model in place";
    const auto after = Catalog::getInstance()->getThemesModel();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->thread(), window->thread());
    EXPECT_GE(after->themeCount(), 1) << "the new model lists no theme";
    EXPECT_GE(before->themeCount(), 1) << "the previous model was emptied under its holder";
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

DynamicColorScalePtr lithology() {
    auto scale = boost::make_shared<DynamicDiscreteScale>();
    scale->setLabel("lithology");
    scale->setRegEx("rock");
    auto sand = boost::make_shared<DCVQuantum>();
    sand->setValue("sand");
    sand->setLabel("Sand");
    sand->color = ColorRGBA(1, 0, 0, 1);
    scale->addValue(sand);
    return scale;
}

enum class PreviewEnding { Answer, StopOnRow, PreviewCleared };

struct PreviewCase {
    const char* name;
    PreviewEnding ending;
};

void PrintTo(const PreviewCase& c, std::ostream* out) { *out << c.name; }

class ThemePreviewsOverGrpcTest : public ::testing::TestWithParam<PreviewCase> {};

// The previews of an object are made at once while the stand-in holds the read of a theme: the
// built-in theme's panel is filled, the stored theme's says "Reading ..." with its name, its
// read is a task with Stop. An answer fills the panel; Stop leaves it with the name only, and
// the late answer changes nothing; previews cleared meanwhile get nothing. The next preview of
// the object is filled.
TEST_P(ThemePreviewsOverGrpcTest, ThePreviewsFillAsTheirThemesAreRead) {
    const PreviewCase c = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrDynamicColorScales/GetColorscale"});
    ASSERT_TRUE(admin->isConnected());
    admin->CreateUpdateDynamicColorScale(lithology());
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    ASSERT_EQ(themes->themeCount(), 2);

    QWidget host;
    auto* layout = new ThemePreviewLayout(&host);
    ObjectPropertyMap properties{
        {"rock", ObjectPropertyDescPtr(new ObjectPropertyDesc("rock", "wells", KYR::DataType::Text, 1, false, {}, -1, -1))}};
    KYR::Geometry::ClientGeometry object;
    object.name = "w1";
    object.objectProperties = {{"rock", "sand"}};
    const auto label = [&](int panel, const char* name) {
        return layout->panels().at(size_t(panel))->findChild<QLabel*>(name)->text();
    };
    const auto panelText = [&](int panel) {
        return label(panel, "label_themeName") + '|' + label(panel, "label_matchHint") + '|' +
               label(panel, "label_dynamicColorLabel");
    };

    HeldCallWatchdog watchdog;
    layout->update(*themes, properties, object);
    EXPECT_FALSE(watchdog.released()) << "the preview waited for the server";
    ASSERT_EQ(layout->panels().size(), 2u);
    EXPECT_EQ(label(0, "label_themeName"), "[Native]");
    EXPECT_EQ(label(0, "label_matchHint"), "No Matching") << "the built-in theme's panel was not filled at once";
    EXPECT_EQ(panelText(1), "lithology|Reading ...|");
    EXPECT_FALSE(layout->panels()[1]->findChild<QToolButton*>("toolButton_editTheme")->isEnabled())
        << "a theme not read yet can be edited";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow("Loading the theme lithology")).isValid(); }, 5000))
        << "the held read is no task";
    EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "no Stop on its row";

    switch (c.ending) {
    case PreviewEnding::Answer:
        watchdog.release();
        EXPECT_TRUE(waitFor([&] { return panelText(1) == "lithology|Matching|Sand"; }, 20000))
            << "the answer did not fill the panel: " << panelText(1).toStdString();
        EXPECT_TRUE(layout->panels()[1]->findChild<QToolButton*>("toolButton_editTheme")->isEnabled());
        break;
    case PreviewEnding::StopOnRow:
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return panelText(1) == "lithology||"; }, 1000))
            << "Stop did not leave the panel with the name only: " << panelText(1).toStdString();
        break;
    case PreviewEnding::PreviewCleared: layout->clear(); break;
    }
    const QString shown = c.ending == PreviewEnding::PreviewCleared ? QString() : panelText(1);
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the read never ended";
    QTest::qWait(100);
    if (c.ending != PreviewEnding::PreviewCleared) { EXPECT_EQ(panelText(1).toStdString(), shown.toStdString()) << "the late answer changed the panel"; }

    // The next preview of the object is filled.
    layout->clear();
    layout->update(*themes, properties, object);
    ASSERT_EQ(layout->panels().size(), 2u);
    EXPECT_TRUE(waitFor([&] { return panelText(1) == "lithology|Matching|Sand"; }, 20000))
        << "the next preview was not filled: " << panelText(1).toStdString();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Held, ThemePreviewsOverGrpcTest,
                         ::testing::Values(PreviewCase{"Answered", PreviewEnding::Answer},
                                           PreviewCase{"StoppedOnItsRow", PreviewEnding::StopOnRow},
                                           PreviewCase{"ClearedMeanwhile", PreviewEnding::PreviewCleared}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
