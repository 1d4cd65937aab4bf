// The colour editors and the colour entries of the main window while the stand-in holds the read
// of a record: choosing a row of an editor returns at once and the record is read as a task with
// Stop, the form and the entries for the row disabled meanwhile; Stop points the list at the
// record shown before, as it was, the late answer changes nothing and the next choice shows the
// record. An editor open while a refresh replaced the catalog's colour models goes on with its
// own, and the theme lists and the row menu's colour entries are disabled while their read runs.

#include "conformance.h"

#include "kyr_gui/colors/color_definition_editor.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// Lets the held calls go after ten seconds, should the code under test wait for them on the GUI
/// thread; `release` lets them go at once.
struct Watchdog {
    std::atomic<bool> released{false};
    std::thread thread{[this] {
        for (int i = 0; i < 100 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release();
    }};
    void release() {
        if (!released.exchange(true)) kyr_api3_conformance::releaseHeldCalls();
    }
    ~Watchdog() {
        release();
        thread.join();
    }
};

/// The list editor of either kind in its dialog, over a model of its own.
struct Editor {
    std::unique_ptr<ColorListDialog> dialog;
    ColorListEditor* editor = nullptr;
    QListView* list = nullptr;
    QPushButton* remove = nullptr;
    ColorRecordList* model = nullptr;
    std::shared_ptr<ColorMapModel> maps;
    std::shared_ptr<ThemesModel> themes;

    QLineEdit* shownName() const { return editor->definition()->lineEdit_interpretationLabel; }
    QModelIndex rowNamed(const QString& name) const {
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->model()->index(row, 0).data().toString() == name) return list->model()->index(row, 0);
        return {};
    }
    QString current() const { return list->currentIndex().data().toString(); }
    /// The row menu's entry for the chosen row ("Export ...").
    QAction* exportEntry() const {
        for (QAction* action : editor->contextActions())
            if (action->text().startsWith(QStringLiteral("Export"))) return action;
        return nullptr;
    }
    /// What the editor shows: the chosen row, the record in the form and whether it can be edited.
    QString state() const {
        return QStringLiteral("%1|%2|%3|%4").arg(current(), shownName()->text()).arg(editor->definition()->isEnabled()).arg(remove->isEnabled());
    }
};

Editor openEditor(bool themes, const NetworkPtr& admin) {
    Editor e;
    if (themes) {
        e.themes = std::make_shared<ThemesModel>();
        e.themes->refreshFromNetwork(admin);
        auto* dialog = new EditColorScalesDialog(nullptr);
        dialog->getMainWidget()->setColorScalesModel(e.themes);
        e.dialog.reset(dialog);
        e.editor = dialog->getMainWidget();
        e.list = dialog->getMainWidget()->listView_colorScales;
        e.remove = dialog->getMainWidget()->pushButton_deleteCS;
        e.model = e.themes.get();
    } else {
        e.maps = std::make_shared<ColorMapModel>();
        e.maps->refreshFromNetwork(admin);
        auto* dialog = new EditColorMapsDialog(nullptr);
        dialog->getMainWidget()->setColorMapModel(e.maps);
        e.dialog.reset(dialog);
        e.editor = dialog->getMainWidget();
        e.list = dialog->getMainWidget()->listView_colorMaps;
        e.remove = dialog->getMainWidget()->pushButton_deleteCM;
        e.model = e.maps.get();
    }
    e.dialog->show();
    return e;
}

/// What happens while the record of the chosen row is held.
enum class Meanwhile {
    StopOnRow,     ///< Stop on the task's row
    Answer,        ///< nothing: the answer comes
    ListedAgain,   ///< the editor's model lists the records anew (its rows are replaced)
    EditorClosed,  ///< the editor is closed
};

struct RowCase {
    const char* name;
    bool themes;
    Meanwhile meanwhile;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class ColorEditorRowOverGrpcTest : public ::testing::TestWithParam<RowCase> {};

// A row chosen in a colour editor while the stand-in holds its record: see the head of the file.
// Rows listed anew meanwhile take the record by its id, and a closed editor stops the read.
TEST_P(ColorEditorRowOverGrpcTest, TheRecordOfAChosenRowIsReadAsATaskThatCanBeStopped) {
    const RowCase c = GetParam();
    const char* method = c.themes ? "/KyrDynamicColorScales/GetColorscale" : "/KyrColormaps/GetColormap";
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", method});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    for (const char* name : {"a-first", "b-second"}) {
        if (c.themes) {
            DynamicColorScalePtr theme(new DynamicDiscreteScale);
            theme->setLabel(name);
            theme->setRegEx(std::string(name) + "*");
            admin->CreateUpdateDynamicColorScale(theme);
        } else {
            ASSERT_TRUE(admin->CreateColorMap(name, {}, {}, std::string(name) + "*", ACCESS_READ, false));
        }
    }
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    catalog->setAccessLevels(admin->ListAccessLevels());
    PrompterScope prompter;
    {
        Editor e = openEditor(c.themes, admin);
        const QString noun = c.themes ? QStringLiteral("theme") : QStringLiteral("color map");
        // The first record is read and shown; the second one's read is held.
        e.list->setCurrentIndex(e.rowNamed("a-first"));
        ASSERT_TRUE(waitFor([&] { return e.shownName()->text() == "a-first" && StandInMainWindow::idle(); }, 20000));
        const QString before = e.state();
        kyr_api3_conformance::holdCallsAgain();
        Watchdog watchdog;
        bool timerRan = false;
        QTimer::singleShot(100, [&] { timerRan = !watchdog.released; });
        e.list->setCurrentIndex(e.rowNamed("b-second"));
        EXPECT_FALSE(watchdog.released.load()) << "the choice waited for the server";
        const QString label = QStringLiteral("Reading the %1 b-second").arg(noun);
        QModelIndex row;
        EXPECT_TRUE(waitFor([&] { return (row = taskRow(label)).isValid() && timerRan; }, 5000))
            << "the held read is no task, or the editor served no events";
        EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
        EXPECT_FALSE(e.editor->definition()->isEnabled()) << "the form could be edited while its record was read";
        EXPECT_FALSE(e.remove->isEnabled()) << "the row could be removed while its record was read";
        ASSERT_TRUE(e.exportEntry());
        EXPECT_FALSE(e.exportEntry()->isEnabled()) << "the row's entries could be chosen while its record was read";
        EXPECT_EQ(e.shownName()->text(), "a-first") << "the form dropped the record shown before";

        switch (c.meanwhile) {
        case Meanwhile::StopOnRow:
            TaskManager::getInstance()->InterruptTask(row);
            EXPECT_TRUE(waitFor([&] { return e.state() == before; }, 1000))
                << "Stop did not give the editor back as it was; it shows " << e.state().toStdString();
            EXPECT_FALSE(watchdog.released.load()) << "Stop waited for the server";
            watchdog.release();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped read never ended";
            QTest::qWait(100);
            EXPECT_EQ(e.state().toStdString(), before.toStdString()) << "the late answer changed the editor";
            // The row chosen again: its record comes now.
            e.list->setCurrentIndex(e.rowNamed("b-second"));
            break;
        case Meanwhile::Answer: watchdog.release(); break;
        case Meanwhile::ListedAgain:
            // The rows the read was started from go; the answer finds the row again by its id.
            if (c.themes) e.themes->setColorMapList(admin->ListDynamicColorScales());
            else e.maps->setColorMapList(admin->ListColorMaps());
            watchdog.release();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
            QTest::qWait(100);
            EXPECT_FALSE(e.editor->definition()->isEnabled()) << "the answer showed a record no row is chosen for";
            // Kept for its row: chosen now, it is shown without a read.
            e.list->setCurrentIndex(e.rowNamed("b-second"));
            EXPECT_EQ(e.shownName()->text(), "b-second");
            break;
        case Meanwhile::EditorClosed: {
            Task* task = TaskManager::getInstance()->IndexToTask(row);
            e.dialog.reset();
            EXPECT_TRUE(task && task->isInterrupted()) << "the read went on after its editor closed";
            watchdog.release();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
            QTest::qWait(100);
            break;
        }
        }
        if (e.dialog) {
            EXPECT_TRUE(waitFor([&] { return e.shownName()->text() == "b-second" && e.editor->definition()->isEnabled(); }, 20000))
                << "the record did not come; the editor shows " << e.state().toStdString();
            EXPECT_EQ(e.current(), "b-second");
            EXPECT_TRUE(e.remove->isEnabled());
            EXPECT_TRUE(e.exportEntry()->isEnabled());
            EXPECT_EQ(e.editor->definition()->lineEdit_matchList->text(), "b-second*");
        }
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    }
    catalog->dropConnections();
}

INSTANTIATE_TEST_SUITE_P(Held, ColorEditorRowOverGrpcTest,
                         ::testing::Values(RowCase{"MapStoppedOnItsRow", false, Meanwhile::StopOnRow},
                                           RowCase{"MapAnswered", false, Meanwhile::Answer},
                                           RowCase{"MapRowsListedAgainMeanwhile", false, Meanwhile::ListedAgain},
                                           RowCase{"MapEditorClosedMeanwhile", false, Meanwhile::EditorClosed},
                                           RowCase{"ThemeStoppedOnItsRow", true, Meanwhile::StopOnRow},
                                           RowCase{"ThemeAnswered", true, Meanwhile::Answer},
                                           RowCase{"ThemeRowsListedAgainMeanwhile", true, Meanwhile::ListedAgain}),
                         [](const auto& info) { return std::string(info.param.name); });

// The colour-map and theme editors open while a refresh of the window replaces the catalog's
// colour models, with a read of each held across the refresh: each editor goes on with the model
// it shows (the answer lands there, the next row is read and shown, closing asks the model for
// unapplied work), and the replaced models go once the editors closed.
TEST(ColorEditorsOverARefreshOverGrpcTest, AnOpenEditorGoesOnWithItsModelWhenARefreshReplacesTheCatalogs) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrColormaps/GetColormap", "--hold",
                                                             "/KyrDynamicColorScales/GetColorscale"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "refreshed_under_editors", G::GeometryTypes::PointSet);  // the window opens on a listed class
    for (const char* name : {"a-first", "b-second"}) {
        ASSERT_TRUE(admin->CreateColorMap(name, {}, {}, std::string(name) + "*", ACCESS_READ, false));
        DynamicColorScalePtr theme(new DynamicDiscreteScale);
        theme->setLabel(name);
        theme->setRegEx(std::string(name) + "*");
        admin->CreateUpdateDynamicColorScale(theme);
    }
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* catalog = Catalog::getInstance();
    auto maps = std::make_unique<EditColorMapsDialog>(window.get());
    maps->getMainWidget()->setColorMapModel(catalog->sharedColorMapModel());
    auto themes = std::make_unique<EditColorScalesDialog>(window.get());
    maps->show();
    themes->show();
    const QPointer<QObject> mapModel(catalog->getColorMapModel());
    const QPointer<QObject> themeModel(catalog->getThemesModel().get());
    QListView* mapList = maps->getMainWidget()->listView_colorMaps;
    QListView* themeList = themes->getMainWidget()->listView_colorScales;
    const auto rowNamed = [](QListView* list, const QString& name) {
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->model()->index(row, 0).data().toString() == name) return list->model()->index(row, 0);
        return QModelIndex();
    };
    const auto shown = [](ColorListEditor* editor) { return editor->definition()->lineEdit_interpretationLabel->text(); };

    kyr_api3_conformance::holdCallsAgain();
    {
        Watchdog watchdog;
        mapList->setCurrentIndex(rowNamed(mapList, "a-first"));
        themeList->setCurrentIndex(rowNamed(themeList, "a-first"));
        EXPECT_FALSE(watchdog.released.load()) << "a choice waited for the server";
        EXPECT_TRUE(waitFor([] { return taskRow("Reading the color map a-first").isValid() && taskRow("Reading the theme a-first").isValid(); }, 5000));
        window->refresh();
        EXPECT_TRUE(waitFor([&] {
            return catalog->getColorMapModel() != mapModel.data() && catalog->getThemesModel().get() != themeModel.data();
        }, 20000)) << "the refresh kept the colour models";
        QTest::qWait(100);  // the catalog's shares of the replaced models go at the next turn
        EXPECT_TRUE(mapModel && themeModel) << "a model went while its editor showed it";
        watchdog.release();
        EXPECT_TRUE(waitFor([&] {
            return StandInMainWindow::idle() && shown(maps->getMainWidget()) == "a-first" && shown(themes->getMainWidget()) == "a-first";
        }, 20000)) << "the held records did not land in the editors";
    }
    // The next rows are read over the editors' own models and shown.
    kyr_api3_conformance::releaseHeldCalls();
    mapList->setCurrentIndex(rowNamed(mapList, "b-second"));
    themeList->setCurrentIndex(rowNamed(themeList, "b-second"));
    EXPECT_TRUE(waitFor([&] {
        return StandInMainWindow::idle() && shown(maps->getMainWidget()) == "b-second" && shown(themes->getMainWidget()) == "b-second";
    }, 20000));
    // Closing asks the models for unapplied work: there is none, and they close.
    maps->reject();
    themes->reject();
    EXPECT_FALSE(maps->isVisible());
    EXPECT_FALSE(themes->isVisible());
    maps.reset();
    themes.reset();
    QTest::qWait(50);
    EXPECT_FALSE(mapModel) << "the replaced colour-map model outlived its editor";
    EXPECT_FALSE(themeModel) << "the replaced themes model outlived its editor";
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

struct ThemeReadCase {
    const char* name;
    Meanwhile meanwhile;  // StopOnRow, Answer, ListedAgain, or EditorClosed: the context goes
};

void PrintTo(const ThemeReadCase& c, std::ostream* out) { *out << c.name; }

class ThemeReadThenOverGrpcTest : public ::testing::TestWithParam<ThemeReadCase> {};

// The task form of reading a full theme while the stand-in holds it: the call returns at once,
// the read is a task with Stop; Stop hands over no theme at once, an answer the full theme (also
// when the list was read anew meanwhile), and a context gone meanwhile gets nothing.
TEST_P(ThemeReadThenOverGrpcTest, AThemeReadAsATaskIsHandedOverOnceItCame) {
    const ThemeReadCase c = GetParam();
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrDynamicColorScales/GetColorscale"});
    ASSERT_TRUE(admin->isConnected());
    DynamicColorScalePtr stored(new DynamicDiscreteScale);
    stored->setLabel("lithology");
    stored->setRegEx("ROCK");
    DCVQuantumPtr sand(new DCVQuantum);
    sand->setValue("sand");
    sand->color = {1, 0, 0, 1};
    stored->addValue(sand);
    admin->CreateUpdateDynamicColorScale(stored);
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    const int position = 1;
    ASSERT_EQ(themes->getThemeByPosition(position)->getLabel(), "lithology");
    auto context = std::make_unique<QObject>();
    int calls = 0;
    DynamicColorScalePtr handed;
    ServerAnswer ended;
    Watchdog watchdog;
    themes->readThemeThen(position, context.get(), [&](DynamicColorScalePtr theme, const ServerAnswer& answer) {
        ++calls;
        handed = theme;
        ended = answer;
    });
    EXPECT_FALSE(watchdog.released.load()) << "the read waited for the server";
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = taskRow("Loading the theme lithology")).isValid(); }, 5000)) << "the held read is no task";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    EXPECT_EQ(calls, 0);
    switch (c.meanwhile) {
    case Meanwhile::StopOnRow:
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return calls == 1; }, 1000)) << "Stop waited for the server";
        EXPECT_TRUE(ended.stopped);
        EXPECT_FALSE(handed);
        break;
    case Meanwhile::ListedAgain: themes->setColorMapList(admin->ListDynamicColorScales()); [[fallthrough]];
    case Meanwhile::Answer:
        watchdog.release();
        EXPECT_TRUE(waitFor([&] { return calls == 1; }, 20000)) << "the answer was not handed over";
        EXPECT_TRUE(ended.ok()) << ended.message();
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->getLabel(), "lithology");
        EXPECT_EQ(handed->getValueCount(), 1u) << "the theme handed over is not the full one";
        EXPECT_EQ(themes->getThemeFetchedByPosition(position), handed) << "the model did not keep the theme read";
        break;
    case Meanwhile::EditorClosed: context.reset(); break;
    }
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the read never ended";
    QTest::qWait(100);
    EXPECT_EQ(calls, c.meanwhile == Meanwhile::EditorClosed ? 0 : 1) << "the late answer was handed over";
}

INSTANTIATE_TEST_SUITE_P(Held, ThemeReadThenOverGrpcTest,
                         ::testing::Values(ThemeReadCase{"Answered", Meanwhile::Answer},
                                           ThemeReadCase{"StoppedOnItsRow", Meanwhile::StopOnRow},
                                           ThemeReadCase{"AnsweredAfterTheListWasReadAnew", Meanwhile::ListedAgain},
                                           ThemeReadCase{"ContextGoneMeanwhile", Meanwhile::EditorClosed}),
                         [](const auto& info) { return std::string(info.param.name); });

// The themes listed anew while a theme is current (as after an apply or a stored edit): the theme
// stays current (the theme list, refilled, chooses no other), and its full record is read again at
// once, as a task with Stop and the theme lists greyed meanwhile; once it came the views are told
// to paint again and find it read, without a read of their own.
TEST(CurrentThemeListedAgainOverGrpcTest, TheCurrentThemeStaysAndIsReadAgainAsATaskWhenTheThemesAreListedAnew) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrDynamicColorScales/GetColorscale"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    DynamicColorScalePtr stored(new DynamicDiscreteScale);
    stored->setLabel("lithology");
    stored->setRegEx("ROCK");
    DCVQuantumPtr sand(new DCVQuantum);
    sand->setValue("sand");
    sand->color = {1, 0, 0, 1};
    stored->addValue(sand);
    admin->CreateUpdateDynamicColorScale(stored);
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    DynamicColorScaleSelector selector;
    selector.setThemesModel(themes);
    themes->setCurrentTheme(1);
    ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == 1 && StandInMainWindow::idle(); }, 20000));
    QSignalSpy changed(themes.get(), &ThemesModel::CurrentThemeChanged);
    const auto read = [&] { return !themes->canFetchMore(themes->getIndex(themes->getThemeByPosition(1))); };

    kyr_api3_conformance::holdCallsAgain();
    Watchdog watchdog;
    themes->setColorMapList(admin->ListDynamicColorScales());
    EXPECT_FALSE(watchdog.released.load()) << "listing the themes anew waited for the server";
    QModelIndex row;
    EXPECT_TRUE(waitFor([&] { return (row = taskRow("Loading the theme lithology")).isValid(); }, 5000))
        << "the current theme was not read again as a task";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    EXPECT_FALSE(selector.comboBox()->isEnabled()) << "another theme could be chosen while the current one was read";
    EXPECT_EQ(changed.count(), 0) << "the refilled theme list chose another theme";
    EXPECT_EQ(themes->getCurrentTheme(), 1);
    watchdog.release();
    EXPECT_TRUE(waitFor([&] { return changed.count() == 1 && selector.comboBox()->isEnabled(); }, 20000))
        << "the views were not told to paint again";
    EXPECT_TRUE(read()) << "the theme the views paint by is not read";
    EXPECT_EQ(themes->getCurrentTheme(), 1);
    EXPECT_EQ(themes->getThemeFetchedByPosition(1)->getValueCount(), 1u);
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

// ---- the main window's colour entries, walked with their call held ----

void seedPlottedClass(HeldClickWindow& w) {
    const auto cls = createClass(*w.admin, "plotted_logs", G::GeometryTypes::PointSet);
    TableAttributeDesc porosity;
    porosity.name = "porosity";
    porosity.type = KYR::DataType::Double;
    w.admin->AppendSimplexProperty(*cls, porosity, "");
    ASSERT_TRUE(w.admin->CreateColorMap("a-poro", {}, {}, "poro*", ACCESS_READ, false));
}

/// The "plotted as" entry of the row menu over the class, the menu built anew.
QAction* plottedEntry(HeldClickWindow& w) {
    auto* table = w->tbl_featureList;
    const QPoint at = table->visualRect(table->model()->index(classRow(*w.window.get(), "plotted_logs"), 1)).center();
    w->prepareContextMenuAtTable(at);
    for (QAction* action : w->colorMapMenu()->actions())
        if (action->text().startsWith(QStringLiteral("porosity: plotted as a-poro"))) return action;
    return nullptr;
}

SingleColorMapDisplay* mapDisplay(HeldClickWindow& w) { return w->findChild<SingleColorMapDisplay*>(); }

/// The feature of the themed class, read back by `storedBlue`.
FeatureDescPtr& themedWell() {
    static FeatureDescPtr well;
    return well;
}

void seedThemedClass(HeldClickWindow& w) {
    const auto cls = createClass(*w.admin, "themed_wells", G::GeometryTypes::PointSet);
    TableAttributeDesc rock;
    rock.name = "rock";
    rock.type = KYR::DataType::Text;
    w.admin->AppendObjectProperty(*cls, rock, "");
    for (const char* name : {"color_red", "color_green", "color_blue", "style_transparency"}) {
        TableAttributeDesc colour;
        colour.name = name;
        colour.type = KYR::DataType::Double;
        w.admin->AppendObjectProperty(*cls, colour, "");
    }
    themedWell() = uploadPoints(*w.admin, *cls, "w1", {{500000, 5500000, 10}});
    ASSERT_TRUE(themedWell());
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    theme->setRegEx("ROCK");
    theme->setNdvColor({0, 0, 1, 1});
    w.admin->CreateUpdateDynamicColorScale(theme);
}

/// "Color with theme" of the row menu over the class, the menu built anew.
QAction* themeColoringEntry(HeldClickWindow& w) {
    auto* table = w->tbl_featureList;
    w->prepareContextMenuAtTable(table->visualRect(table->model()->index(classRow(*w.window.get(), "themed_wells"), 1)).center());
    return w->action_ApplyThemeAsColor;
}

/// The blue the feature of the themed class has on the server; -1 for none.
double storedBlue(HeldClickWindow& w) {
    const auto stored = w.admin->GetObjectPropertyValues(*themedWell());
    if (!stored || !stored->count("color_blue")) return -1;
    const auto value = stored->at("color_blue");
    return value && !value->isNullValue() ? value->getAs<double>() : -1.0;
}

int lithologyPosition(HeldClickWindow& w) { return w->widget_themes->comboBox()->findText("lithology"); }

const HeldClick kColorEntries[] = {
    {"PlottedAsEntry", "/KyrColormaps/GetColormap", QStringLiteral("Reading the color map a-poro"), CloseWait::RowStop, false,
     seedPlottedClass, nullptr,
     [](HeldClickWindow& w) {
         QAction* entry = plottedEntry(w);
         ASSERT_TRUE(entry);
         entry->trigger();
     },
     // The entry of the menu built anew while the map is read.
     [](HeldClickWindow& w) -> QObject* { return plottedEntry(w); },
     [](HeldClickWindow& w) { return QStringLiteral("editor %1").arg(mapDisplay(w) != nullptr); },
     [](HeldClickWindow& w) { return mapDisplay(w) && mapDisplay(w)->isVisible(); }},
    {"ColorWithThemeEntry", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass",
     QStringLiteral("Reading the features of"), CloseWait::RowStop, false, seedThemedClass,
     [](HeldClickWindow& w) {
         auto* themes = Catalog::getInstance()->getThemesModel().get();
         themes->setCurrentTheme(lithologyPosition(w));
         ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == lithologyPosition(w); }, 20000));
     },
     [](HeldClickWindow& w) { themeColoringEntry(w)->trigger(); },
     // The entry of the menu opened anew over the class while its features are read.
     [](HeldClickWindow& w) -> QObject* { return themeColoringEntry(w); },
     [](HeldClickWindow& w) { return QStringLiteral("blue %1").arg(storedBlue(w)); },
     // The no-data colour of the theme: "w1" has no rock.
     [](HeldClickWindow& w) { return StandInMainWindow::idle() && storedBlue(w) == 1.0; }},
    {"ThemeListChoice", "/KyrDynamicColorScales/GetColorscale", QStringLiteral("Loading the theme lithology"),
     CloseWait::CancelAll, false, seedThemedClass, nullptr,
     [](HeldClickWindow& w) { w->widget_themes->comboBox()->setCurrentIndex(lithologyPosition(w)); },
     [](HeldClickWindow& w) -> QObject* {
         // Both theme lists are greyed while the chosen theme is read.
         EXPECT_FALSE(w->widget_themesTabModels->comboBox()->isEnabled()) << "the other theme list took a choice meanwhile";
         return w->widget_themes->comboBox();
     },
     [](HeldClickWindow& w) {
         return QStringLiteral("%1 %2 %3")
             .arg(w->widget_themes->comboBox()->currentIndex())
             .arg(w->widget_themesTabModels->comboBox()->currentIndex())
             .arg(Catalog::getInstance()->getThemesModel()->getCurrentTheme());
     },
     [](HeldClickWindow& w) {
         return Catalog::getInstance()->getThemesModel()->getCurrentTheme() == lithologyPosition(w) &&
                w->widget_themes->comboBox()->isEnabled() && w->widget_themesTabModels->comboBox()->isEnabled();
     }},
};

class ColorEntriesHeldOverGrpcTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(ColorEntriesHeldOverGrpcTest, TheEntryIsDisabledWhileItsReadRunsAndStopGivesTheWindowBack) {
    walkHeldClick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, ColorEntriesHeldOverGrpcTest, ::testing::ValuesIn(kColorEntries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
