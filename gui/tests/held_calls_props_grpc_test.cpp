// The property definition forms over the stand-in holding the read of a table's columns: the
// choice of a table (or the form's opening) returns at once, the read is a task with Stop on its
// row, the table choice, the row buttons and OK are off meanwhile; Stop gives the form back at
// once as it was, the late answer changes nothing, the next choice shows the table's columns;
// closing the dialog stops the read. Also the values of a feature to update in the upload's
// property table, and the themes listed again after an edited theme is stored, held alike.

#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/theme_preview.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "property_forms_support.h"
#include "support.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::DataType;
using namespace std::chrono_literals;

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

struct FormCase {
    const char* name;
    /// Opens the form; its columns are read as it opens (or as it turns constrained).
    std::function<OpenForm(NameListPtr)> open;
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

/// The stand-in method of a read of a table's columns.
constexpr const char* kColumnsMethod = "/KyrConstrainedAttributesService/list_columns_for_table";

/// The catalog connected to a fresh stand-in that holds `method` when asked (`hold`), with the
/// access levels 0 "public", 1 "read" and 3 "admin".
class StandInCatalog : public ::testing::Test {
protected:
    void connect(std::vector<std::string> arguments) {
        admin = kyr_api3_conformance::freshAdminConnection(std::move(arguments));
        kyr_api3_conformance::releaseHeldCalls();  // nothing is held before `hold`
        ASSERT_TRUE(admin->isConnected());
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        previousLevels = catalog->getAccessLevels();
        auto levels = makeList<AccessLevel>();
        for (auto [id, label] : std::vector<std::pair<int, std::string>>{{0, "public"}, {1, "read"}, {3, "admin"}})
            levels->push_back(boost::make_shared<AccessLevel>(AccessLevel{id, label}));
        catalog->setAccessLevels(levels);
        // A row found is this test's call, not one an earlier test left running.
        ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    }
    void TearDown() override {
        release();
        waitFor([] { return idle(); });
        watchdog.reset();
        auto* catalog = Catalog::getInstance();
        catalog->setAccessLevels(previousLevels);
        catalog->setListOfTables(nullptr);
        catalog->dropConnections();
    }

    /// Holds the stand-in's held methods until `release`, or for five seconds: a form that
    /// waits for the answer on the GUI thread fails its test instead of hanging it.
    void hold() {
        watchdog.reset();
        kyr_api3_conformance::holdCallsAgain();
        watchdog = std::make_unique<HeldCallWatchdog>(5s);
    }
    void release() {
        if (watchdog) watchdog->release();
    }
    /// Whether the held calls were let go (nothing is held before `hold`).
    bool released() const { return !watchdog || watchdog->released(); }

    NetworkPtr admin;
    AccessLevelListPtr previousLevels;
    std::unique_ptr<HeldCallWatchdog> watchdog;
};

class HeldColumnReads : public StandInCatalog {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(connect({"--hold", kColumnsMethod, "--table", "ref.units:id,label,factor", "--table",
                                         "ref.rocks:id,rock"}));
        // The catalog's offer of the constrained form: the two tables, in this order.
        const auto listed = admin->ListAllTablesEx();
        auto offered = TableDescriptionListPtr(new TableDescriptionList);
        const auto names = tables();
        for (const auto& name : *names)
            for (const auto& table : listed)
                if (table.fullTableName == name) offered->push_back(table);
        ASSERT_EQ(offered->size(), 2u);
        Catalog::getInstance()->setListOfTables(offered);
    }

    static NameListPtr tables() { return boost::make_shared<NameList>(NameList{"ref.units", "ref.rocks"}); }
    /// What the form shows with each table chosen.
    static QString showing(const QString& table) {
        return table + (table == "ref.units" ? QStringLiteral(":id,label,factor") : QStringLiteral(":id,rock"));
    }

    /// What the form shows: the chosen table and the rows.
    static QString shown(const OpenForm& f) { QStringList names;
        for (int row = 0; row < f.rows->rowCount(); ++row) names << f.rows->item(row, 0)->text();
        return f.tables->currentText() + QLatin1Char(':') + names.join(','); }
    /// The form's controls of a column read are all on, or all off.
    static bool controls(const OpenForm& f, bool on) {
        return f.tables->isEnabled() == on && f.addRow->isEnabled() == on && f.ok()->isEnabled() == on;
    }

    PrompterScope prompter;
};

class HeldColumnReadTest : public HeldColumnReads, public ::testing::WithParamInterface<FormCase> {};

// Another table chosen while the server holds its columns: see the head of this file.
TEST_P(HeldColumnReadTest, ChoosingATableReadsItsColumnsAsATaskThatCanBeStopped) {
    OpenForm f = GetParam().open(tables());
    f.dialog->show();
    ASSERT_TRUE(waitFor([] { return idle(); }));
    const QString first = f.tables->itemText(0), other = f.tables->itemText(1);
    const QString before = shown(f);
    ASSERT_EQ(before.toStdString(), showing(first).toStdString());
    hold();
    bool timerRan = false;
    QTimer::singleShot(100, [&] { timerRan = !released(); });
    f.tables->setCurrentIndex(1);
    EXPECT_FALSE(released()) << "the choice waited for the server";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Reading the columns of ") + other)).isValid() && timerRan; },
                        3000))
        << "the held read is no task, or the window served no events";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    EXPECT_TRUE(controls(f, false)) << "the table choice, Add Row or OK could be used meanwhile";

    TaskManager::getInstance()->InterruptTask(row);
    EXPECT_TRUE(waitFor([&] { return controls(f, true); }, 1000)) << "Stop waited for the server";
    EXPECT_FALSE(released());
    EXPECT_EQ(shown(f).toStdString(), before.toStdString()) << "Stop changed the form";
    EXPECT_EQ(f.model->getTableName(), first.toStdString());

    release();
    EXPECT_TRUE(waitFor([] { return idle(); })) << "the stopped read never ended";
    QTest::qWait(100);
    EXPECT_EQ(shown(f).toStdString(), before.toStdString()) << "the late answer changed the form";
    EXPECT_TRUE(controls(f, true));
    EXPECT_TRUE(prompter->messages.empty());

    // The next choice shows the table's columns.
    f.tables->setCurrentIndex(0);
    f.tables->setCurrentIndex(1);
    EXPECT_TRUE(waitFor([&] { return shown(f) == showing(other); }, 5000)) << shown(f).toStdString();
    EXPECT_EQ(f.model->getTableName(), other.toStdString());
    EXPECT_TRUE(controls(f, true));
}

// The columns of the first table held as the form opens: it opens at once with its controls off;
// closing the dialog stops the read, whose late answer then reaches nothing.
TEST_P(HeldColumnReadTest, TheFirstReadOfAnOpeningFormIsStoppedByClosingTheDialog) {
    hold();
    OpenForm f = GetParam().open(tables());
    f.dialog->show();
    EXPECT_FALSE(released()) << "the form waited for the server as it opened";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Reading the columns of ") + f.tables->itemText(0))).isValid(); }, 3000));
    EXPECT_TRUE(stoppable(row));
    EXPECT_TRUE(controls(f, false));
    EXPECT_EQ(f.rows->rowCount(), 0);
    Task* task = TaskManager::getInstance()->IndexToTask(row);
    f.dialog.reset();
    EXPECT_TRUE(task && task->isInterrupted()) << "the read went on after its dialog closed";
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    EXPECT_TRUE(prompter->messages.empty());
}

// The constrained form left for another in the chooser while its read is held: the dialog's OK
// comes back with the other form.
TEST_F(HeldColumnReads, LeavingTheConstrainedFormInTheChooserGivesOkBack) {
    KYRDialog dialog(nullptr, KYRDialog::DefaultButtons, false);
    auto* chooser = new AddObjectPropertyCombinedWidget(Enabled, &dialog);
    dialog.SetContentWidget(chooser);
    dialog.show();
    QPushButton* ok = dialog.ButtonBox->button(QDialogButtonBox::Ok);
    hold();
    chooser->radioButtonConstrainedTable->setChecked(true);
    EXPECT_FALSE(released()) << "the choice waited for the server";
    EXPECT_FALSE(ok->isEnabled()) << "OK could be pressed while the columns were read";
    chooser->radioButtonDefault->setChecked(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the left form goes, as in the event loop
    EXPECT_TRUE(waitFor([&] { return ok->isEnabled(); }, 1000)) << "OK stayed off with the plain form";
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_NE(qobject_cast<AddObjectPropertyWidget*>(chooser->content()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Held, HeldColumnReadTest,
                         ::testing::Values(FormCase{"DefinitionDialog", openDefinitionDialog},
                                           FormCase{"ConstrainedObjectProperty", openConstrainedDialog}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the values of a feature to update in the upload's object property table -------------------

struct ValuesCase {
    const char* name;
    bool stop;  // Stop on the read's row; else the answer is let go
};

void PrintTo(const ValuesCase& c, std::ostream* out) { *out << c.name; }

class HeldFeatureValuesTest : public StandInCatalog, public ::testing::WithParamInterface<ValuesCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect({"--hold", "/KyrStableFeatureApi/GetFeatureAttributeValues"})); }
    PrompterScope prompter;
};

// The table of a single geometry that updates a stored feature, while the server holds the
// feature's values: the table is built at once without the class rows, the read is a task with
// Stop; Stop leaves the table as it is, also once the answer comes; an answer rebuilds the table
// with the values and matches it; building the table again reads and shows them.
TEST_P(HeldFeatureValuesTest, TheValuesOfTheFeatureToUpdateAreReadAsATask) {
    const bool stop = GetParam().stop;
    FeatureClassDetailedDesc d;
    d.name = "wells";
    d.owner = admin->GetOwners()->front();
    d.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    const auto wells = admin->CreateFeatureClass(d);
    TableAttributeDesc depth;
    depth.name = "Depth";
    depth.type = DataType::Text;
    admin->AppendObjectProperty(*wells, depth, "");
    KYR::Geometry::ClientGeometry stored;
    stored.name = "w1";
    stored.vertices = {{1, 2, 3}};
    const auto w1 = admin->UploadNewFeature(stored, *wells, KYR::kInvalidId, false);
    auto info = boost::make_shared<UploadTargetInformation>(*w1);
    info->targetClass = *wells;
    auto g = boost::make_shared<KYR::Geometry::ClientGeometry>();
    g->name = "w1 new";
    g->vertices = {{1, 2, 3}};
    g->objectProperties["depth"] = "80";
    const auto list = boost::make_shared<UploadGeometryList>(UploadGeometryList{{info, g}});

    ObjectPropertyMatchModel model;
    int matched = -1;
    QObject::connect(&model, &ObjectPropertyMatchModel::MergeStatisiticsChanged,
                     [&](int m, int, QStringList, QStringList) { matched = m; });
    const auto rows = [&] {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.item(row, 0)->text() + QLatin1Char('|') + model.item(row, 1)->text();
        return shown.join(',').toStdString();
    };
    // Should the table wait for the answer on the GUI thread, the hold ends after five seconds.
    hold();
    const auto start = std::chrono::steady_clock::now();
    model.setUploadGeometries(list);
    model.doMatchByName();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the table waited for the server";
    const std::string before = rows();
    EXPECT_EQ(before, "|depth") << "a class row without its value";
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("Reading the values of the feature w1"))).isValid(); }, 3000))
        << "the held read is no task";
    EXPECT_TRUE(stoppable(row)) << "no Stop on its row";
    matched = -1;
    if (stop) {
        TaskManager::getInstance()->InterruptTask(row);
        QTest::qWait(50);
    }
    EXPECT_FALSE(released()) << "the read answered before it was let go";
    release();
    EXPECT_TRUE(waitFor([] { return idle(); }));
    QTest::qWait(100);
    if (stop) {
        EXPECT_EQ(rows(), before) << "the late answer changed the table";
        EXPECT_EQ(matched, -1);
        // Built again, the table reads the values and shows them.
        model.setUploadGeometries(list);
        model.doMatchByName();
    } else {
        EXPECT_EQ(matched, 1) << "the answer did not match the rebuilt table";
    }
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rows(), "Depth|depth");
    EXPECT_TRUE(prompter->messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Held, HeldFeatureValuesTest,
                         ::testing::Values(ValuesCase{"Answered", false}, ValuesCase{"Stopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the themes listed again after an edited theme is stored -------------------------------------

// The theme preview's edit stores the theme, then the server holds the list of themes: the GUI
// thread goes on serving events meanwhile, and the list shows the edited theme once it comes.
class HeldThemeListTest : public StandInCatalog {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect({"--hold", "/KyrDynamicColorScales/ListColorscales"})); }
};

TEST_F(HeldThemeListTest, TheThemesAreListedAgainOffTheGuiThreadAfterAnEditIsStored) {
    auto stored = boost::make_shared<DynamicDiscreteScale>();
    stored->setLabel("rocks");
    stored->setRegEx("rock");
    admin->CreateUpdateDynamicColorScale(stored);
    auto* catalog = Catalog::getInstance();
    catalog->setAccessLevels(admin->ListAccessLevels());
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    catalog->setThemesModel(themes);
    PrompterScope prompter;
    QWidget parent;
    auto* panel = new ThemePreviewWidget(&parent, themes->getThemeFetchedByPosition(1));
    QSignalSpy edited(panel, &ThemePreviewWidget::themeEdited);
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        dialog.findChild<EditColorScalesWidget*>()->definition()->lineEdit_matchList->setText("lith*");
        return 1;
    });
    hold();
    panel->findChild<QToolButton*>("toolButton_editTheme")->click();
    // Only the listing is held: the store's task stays running while the themes are listed again.
    EXPECT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Storing the edited color scale")).isValid(); }, 3000))
        << "the themes were not listed again";
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ticks += !released(); });
    tick.start(10);
    EXPECT_TRUE(waitFor([&] { return ticks >= 5; }, 2000)) << "the GUI thread waited for the list";
    EXPECT_FALSE(released());
    EXPECT_EQ(edited.count(), 0);
    EXPECT_TRUE(taskRow(QStringLiteral("Storing the edited color scale")).isValid()) << "the themes were not listed again";
    release();
    EXPECT_TRUE(waitFor([&] { return edited.count() == 1; }, 5000));
    EXPECT_EQ(themes->getThemeById(stored->id)->getRegEx(), "lith*");
    EXPECT_TRUE(waitFor([] { return idle(); }));
    catalog->setThemesModel(nullptr);
}

}  // namespace
