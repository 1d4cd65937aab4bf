// The feature table widget in a test host that records its menus and signals: the name column
// first and sorted, default columns, child tables, reloading (also when it fails), the header and
// row menus, the value history dialog; the table dialog "Edit Table Values" and the filter dialogs.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/feature_filter_proxy.h"
#include "kyr_gui/tables/filter_dialogs.h"
#include "kyr_gui/tables/table_manipulator.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/tables/versioned_property_model.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/fake_network.h"

#include "console_recorder.h"
#include "screenshot_support.h"
#include "support.h"
#include "table_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::ClientGUI::testing::makeTableData;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::TableColumn;
using KYR::ClientGUI::testing::waitFor;

// Flattens a menu into strings that a test can compare in one go: a separator becomes "--" and a
// disabled entry is put in brackets, so a disabled "Delete" reads "(Delete)". Submenus are not
// entered; only the entry that opens them is listed.
QStringList texts(const QMenu& menu) {
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator()) out << QStringLiteral("--");
        else out << (a->isEnabled() ? a->text() : QStringLiteral("(") + a->text() + QStringLiteral(")"));
    }
    return out;
}

// The widget with its menus answered in place of a user: each menu's entries are recorded and
// the entry named in `choose` (if any) is triggered.
class HostWidget : public FeatureClassManipulatorWidget {
public:
    using FeatureClassManipulatorWidget::FeatureClassManipulatorWidget;
    // Holds the entries of the latest menu and is not reset when no menu opens. A test that
    // expects no menu has to clear it first.
    QStringList lastMenu;
    // Compared with the whole text of an entry, including trailing blanks and dots. While it is
    // empty nothing is triggered, and the menu is just recorded. It keeps its value between menus,
    // so it has to be cleared or replaced before the next one.
    QString choose;
    /// Runs while the menu is open, before the entry is chosen.
    std::function<void()> whileOpen;
    // Rows of the history dialogs, one string per row with the cells joined by "|". They add up
    // over several dialogs, while the counter below tells how many dialogs were opened.
    QStringList historyRows;
    int histories = 0;
    bool historyHidden2 = false;
    bool saveHistoryShot = false;
    // Stays at -1 until a picture was saved and measured, which tells "not measured" from "no row
    // shown".
    int historyRowsShown = -1;  ///< the rows the saved picture shows

protected:
    // Stands in for the user, in a fixed order: the entries are recorded, then the hook runs, then
    // the choice is looked up. Because the choice is read last, the hook can still set it from the
    // menu just recorded. The result is the triggered action, or null when nothing matches, which
    // stands for a menu closed without a choice.
    QAction* runMenu(QMenu& menu, const QPoint&) override {
        lastMenu = texts(menu);
        if (whileOpen) whileOpen();
        for (QAction* a : menu.actions())
            if (!choose.isEmpty() && a->text() == choose) {
                a->trigger();  // the menu announces it as triggered
                return a;
            }
        return nullptr;
    }
    // Reads the dialog in place of running it, so no event loop starts and the call returns at
    // once. The rows are taken from the model behind the view, which gives them as the view would
    // show them. The dialog must contain the history widget, since the result of the search is
    // used without a check.
    void runHistoryDialog(KYRDialog& dialog) override {
        ++histories;
        auto* widget = dialog.findChild<VersionedObjectPropertyWidget*>();
        auto* model = widget->tableView->model();
        historyHidden2 = widget->tableView->isColumnHidden(2);
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c) cells << model->index(r, c).data().toString();
            historyRows << cells.join(QLatin1Char('|'));
        }
        if (saveHistoryShot) {
            dialog.resize(640, 300);
            // QImage::save() does not create directories, so the folder has to exist before the
            // picture is written.
            QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
            const QImage shot = dialog.grab().toImage();
            shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/value_history_dialog.png"));
            // Every version of the value is a row of the picture.
            historyRowsShown = KYR::ClientGUI::testing::rowsShown(shot, dialog, *widget->tableView);
        }
    }
};

// The order here is shared knowledge: row() fills its values in the same order, and tests insert
// or erase by position. Counted from 0, "oname" is at 1 and "depth" at 7. A column added in
// between means changing those places too.
const std::vector<TableColumn> kColumns{{"id", DataType::Int64},         {"oname", DataType::Text},
                                        {"color_red", DataType::Float},  {"color_green", DataType::Float},
                                        {"color_blue", DataType::Float}, {"style_transparency", DataType::Float},
                                        {"m_shape", DataType::Int64},    {"depth", DataType::Double},
                                        {"m_subfeature_kind", DataType::Text}};

// Builds a new description on each call, so a test can rename it, protect it or drop properties
// without touching the one another table uses.
FeatureClassDetailedDescPtr surfaceClass() {
    auto fc = boost::make_shared<FeatureClassDetailedDesc>();
    fc->id = 7;
    fc->name = "horizons";
    fc->setGeomtype(KYR::Geometry::GeometryTypes::Tin);
    for (const auto& c : kColumns) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = c.name;
        p->type = c.type;
        // The id follows from the number of properties already stored: the first gets 50, "oname"
        // 51 and "depth" 57. The size is read before the new entry goes in by the statement below.
        p->id = 50 + Id(fc->objectProperties.size());
        fc->objectProperties[c.name] = p;
    }
    return fc;
}

// One row of nine values in the order of kColumns. The id also fills "m_shape", and an empty kind
// becomes a null value instead of an empty text. For example, row(1, "gamma", 30) gives 1,
// "gamma", 1, 0, 0, 0, 1, 30 and null.
std::vector<QVariant> row(qlonglong id, const QString& name, double depth, const QString& kind = QString()) {
    return {id, name, 1.0f, 0.0f, 0.0f, 0.0f, id, depth, kind.isEmpty() ? QVariant() : QVariant(kind)};
}

// Gives each test a fake server of its own with a connected admin, and registers the connections
// in the process-wide catalog. Because the catalog and the task manager outlive a test, TearDown()
// has to wait for running tasks and take the connections out again. The helpers read the table
// through its proxy, so their row numbers are those the user sees after sorting and filtering.
class FeatureTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        // The connection is opened before it is forked for the catalog's thread connection, which
        // is kept apart from the main one.
        admin->connect();
        Catalog::getInstance()->setConnection(admin);
        Catalog::getInstance()->setThreadConnection(admin->fork());
    }
    void TearDown() override {
        // No task of a test outlives it.
        EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        Catalog::getInstance()->setThreadConnection(nullptr);
        Catalog::getInstance()->dropConnections();
    }
    // Three rows that are deliberately not in name order: gamma, alpha, beta. The lists after them
    // go by the same positions, so alpha is the locked feature and gamma the one with a hull.
    // Sorted by name, the shown rows are alpha 0, beta 1 and gamma 2.
    FeatureClassModelData table(FeatureClassDetailedDescPtr fc = surfaceClass()) {
        return makeTableData(fc, kColumns,
                             {row(1, "gamma", 30), row(2, "alpha", 10), row(3, "beta", 20)},
                             {LOCK_NONE, LOCK_LOCKED, LOCK_NONE}, {true, false, false});
    }
    QStringList visibleHeaders(HostWidget& w) {
        QStringList out;
        // Walks the header from left to right. Each visual position is turned into a logical
        // index, because hiding and header data go by logical index and moving a column changes
        // only the visual one. Just the first line of each header text is kept.
        auto* header = w.tableView->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!w.tableView->isColumnHidden(logical))
                out << w.getProxy()->headerData(logical, Qt::Horizontal).toString().section(QLatin1Char('\n'), 0, 0);
        }
        return out;
    }
    // Reads the names through the proxy, so the list shows sorting and filtering at once. The
    // column number can be taken from the source model, as the proxy is used here with the same
    // column numbers.
    QStringList names(HostWidget& w) {
        QStringList out;
        const int name = w.getFeatureClassModel()->GetColumnNumber("oname");
        for (int r = 0; r < w.getProxy()->rowCount(); ++r) out << w.getProxy()->index(r, name).data().toString();
        return out;
    }
    // Takes shown rows, not model rows. Each row is added to the selection, and then the first
    // becomes the current one; NoUpdate keeps that last step from changing the selection. The list
    // must not be empty, since its first element is read.
    void selectRows(HostWidget& w, std::initializer_list<int> rows) {
        w.tableView->clearSelection();
        for (int r : rows)
            w.tableView->selectionModel()->select(w.getProxy()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        w.tableView->selectionModel()->setCurrentIndex(w.getProxy()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
    }
    // The middle of the name cell, in the coordinates of the table's viewport. The row has to be
    // scrolled into view, because visualRect() gives an empty rectangle for an index that is not
    // visible.
    QPoint cellPoint(HostWidget& w, int r) {
        return w.tableView->visualRect(w.getProxy()->index(r, w.getFeatureClassModel()->GetColumnNumber("oname"))).center();
    }

    std::shared_ptr<FakeServer> server;
    boost::shared_ptr<FakeNetwork> admin;
};

// The input order is gamma, alpha, beta, so the sorted result comes from the widget itself. The
// same widget then goes through its column defaults and filters, each step building on the state
// the last one left.
TEST_F(FeatureTableTest, NameColumnFirstSortedAndDefaultColumnsHidden) {
    HostWidget w;
    w.resize(900, 300);
    w.setFeatureClassData(table());
    EXPECT_EQ(names(w), (QStringList{"alpha", "beta", "gamma"}));
    // "Select" stays in front, and the name column comes next, before the other columns. Of the
    // nine stored columns only "oname", "depth" and "id" are shown by default; the colours, the
    // transparency, the shape and the kind are hidden.
    EXPECT_EQ(visibleHeaders(w), (QStringList{"Select", "oname", "Lock", "Geometry Hull", "depth", "id"}));
    EXPECT_FALSE(w.btn_clipboardInserter->isVisible());
    w.setDefaultColumnsHidden(false);
    EXPECT_EQ(visibleHeaders(w), (QStringList{"Select", "oname", "Lock", "Geometry Hull", "color_blue", "color_green",
                                              "color_red", "depth", "id", "m_shape", "m_subfeature_kind", "style_transparency"}));
    w.setDefaultColumnsHidden(true);
    w.show();
    const QImage shot = KYR::ClientGUI::testing::screenshot(w, QStringLiteral("feature_table.png"));
    // The picture shows the header labels and the rows as the table draws them.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, w, *w.tableView->horizontalHeader()));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, w, *w.tableView->viewport()));

    // The filter state's user columns leave out the fixed ones.
    EXPECT_EQ(w.getFilterState()->attributeFilter.columns(), (QStringList{"<none>", "depth", "m_shape"}));
    // All three names end in "a", so this pattern must keep every row. It shows that the star is a
    // wildcard, and leaves the lock filter below to take a row away.
    w.getFilterState()->nameFilter.setPattern(QStringLiteral("*a"));
    w.reapplyFilter();
    EXPECT_EQ(names(w), (QStringList{"alpha", "beta", "gamma"}));
    // Entry 1 of the lock list is the state that only alpha has, so switching it off leaves beta
    // and gamma. The state is changed directly here, and reapplyFilter() makes the table follow.
    w.getFilterState()->lockList[1].isEnabled = false;  // "locked"
    w.reapplyFilter();
    EXPECT_EQ(names(w), (QStringList{"beta", "gamma"}));

    // A model of another kind is refused.
    TableModel plain(boost::make_shared<std::vector<KYR::ClientUtils::RecordPtr>>(), nullptr, false);
    // The widget works with a feature class model, so a plain table model has to end in an
    // exception and not be taken over.
    EXPECT_THROW(w.setModel(&plain, nullptr), KYR::exceptions::KYRRuntimeException);
}

// Two kinds of one class get a table each: "a" with rows x and y, "b" with row z. The different
// rows make it visible in the names which table is shown.
TEST_F(FeatureTableTest, ChildTablesPerSubfeatureKindIgnoreTheNameFilter) {
    auto fc = surfaceClass();
    auto parent = boost::make_shared<FeatureDesc>();
    parent->geometryId = 9;
    ChildFeatureTables tables;
    for (const char* kind : {"a", "b"}) {
        // The kind is a character pointer, so one side is made a std::string. Comparing two
        // pointers would compare addresses and not the text.
        auto rows = kind == std::string("a") ? std::vector<std::vector<QVariant>>{row(1, "x", 1, "a"), row(2, "y", 2, "a")}
                                             : std::vector<std::vector<QVariant>>{row(3, "z", 3, "b")};
        auto data = makeTableData(fc, kColumns, rows);
        data.parentFeature = parent;
        data.subFeatureKind = kind;
        tables[kind] = data;
    }
    // The class must also know the kinds its tables are keyed by, so it gets one entry for each of
    // "a" and "b", with the properties of the class itself.
    fc->subfeatureKinds.clear();
    for (const char* kind : {"a", "b"}) {
        auto k = boost::make_shared<SubfeatureKind>();
        k->name = kind;
        k->objectProperties = fc->objectProperties;
        fc->subfeatureKinds.push_back(k);
    }
    HostWidget w;
    w.setChildFeatureTables(tables, "a");
    EXPECT_EQ(names(w), (QStringList{"x", "y"}));
    EXPECT_EQ(w.getSubFeatureKind(), "a");
    // This pattern matches neither x nor y. A child table that applied it would come out empty,
    // yet both rows have to stay.
    w.getFilterState()->nameFilter.setPattern(QStringLiteral("nothing"));
    w.getFilterState()->hullList[0].isEnabled = true;
    w.reapplyFilter();
    EXPECT_EQ(names(w), (QStringList{"x", "y"}));
    // The kind is switched while the name pattern is still set, so the second table has to ignore
    // it as well.
    w.setSubFeatureKind("b");
    EXPECT_EQ(names(w), (QStringList{"z"}));
    EXPECT_TRUE(w.hasChildTables());
    // The kind column is read-only.
    auto* model = w.getFeatureClassModel();
    EXPECT_FALSE(model->flags(model->index(0, model->GetColumnNumber("m_subfeature_kind"))) & Qt::ItemIsEditable);
}

// The failing reload comes first, so the old rows are still there to be kept. The reload after it
// succeeds, and proves that the failure did not block later ones.
TEST_F(FeatureTableTest, ReloadShowsTheServersRowsAndAFailedReloadKeepsTheOldTable) {
    auto definition = surfaceClass();
    definition->owner = admin->GetOwners()->front();
    const auto stored = admin->CreateFeatureClass(*definition);
    // The shown description is built locally but takes over id, name and owner of the stored
    // class, so that the reload asks for the class the server really has. The three local rows
    // were never uploaded.
    auto fc = surfaceClass();
    fc->id = stored->id;
    fc->name = stored->name;
    fc->owner = stored->owner;
    HostWidget w;
    w.setFeatureClassData(table(fc));
    QSignalSpy refreshed(&w, &FeatureClassManipulatorWidget::refreshed);

    // Only the next listing is made to fail; the second reload below goes through without a reset.
    server->failNextWith<KYR::exceptions::KYRRuntimeException>("ListFeatureData", "listing refused");
    auto* before = w.getFeatureClassModel();
    w.refreshFeatureClassData();
    // Nothing is announced when a reload fails, so the test waits for the tasks to end. The events
    // are then processed once more, so that a late signal would still be counted before the zero
    // is checked.
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(w.getFeatureClassModel(), before);
    EXPECT_EQ(names(w), (QStringList{"alpha", "beta", "gamma"}));

    w.refreshFeatureClassData();
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
    // Success replaces the model object as well as the rows. The old pointer may no longer be
    // valid by now, so it is compared and not used.
    EXPECT_NE(w.getFeatureClassModel(), before);
    EXPECT_EQ(w.getFeatureClassModel()->rowCount(), 0);  // the stored class has no features yet
}

// A reload that "cancel all" stops before a pool thread takes it up loaded nothing: the table
// stays as it was, and no error is reported.
TEST_F(FeatureTableTest, AReloadCancelledBeforeItRunsKeepsTheTableWithoutAnError) {
    HostWidget w;
    w.setFeatureClassData(table());
    QSignalSpy refreshed(&w, &FeatureClassManipulatorWidget::refreshed);
    auto* before = w.getFeatureClassModel();
    ConsoleRecorder lines;
    {
        // The order in this block is what the test is about. The pool is held first, so the reload
        // can only queue; it is interrupted while it waits; then the pool is released so the task
        // can come to its end. Without the hold, a thread could start the reload before the
        // interrupt and the server would be asked.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        w.refreshFeatureClassData();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(w.getFeatureClassModel(), before);
    EXPECT_EQ(names(w), (QStringList{"alpha", "beta", "gamma"}));
    EXPECT_TRUE(lines.lines(lines.errors).empty()) << lines.lines(lines.errors).front();
    // The unchanged table alone could also mean a reload that ran and was dropped. The call count
    // shows that the server was never asked.
    EXPECT_EQ(server->callCount("ListFeatureData"), 0);
}

// Both menus lead to the same editor, and it is cancelled both times. Even so, each visit must end
// in one "modified" signal and one reload, which is why the two counters go up together.
TEST_F(FeatureTableTest, TheClassEditorOpensFromTheRowAndHeaderMenusAndTheTableReloadsAfterwards) {
    auto definition = surfaceClass();
    definition->owner = admin->GetOwners()->front();
    const auto stored = admin->CreateFeatureClass(*definition);
    auto fc = surfaceClass();
    fc->id = stored->id;
    fc->name = stored->name;
    fc->owner = stored->owner;
    HostWidget w;
    w.resize(900, 300);
    w.setFeatureClassData(table(fc));
    w.show();
    QSignalSpy modified(&w, &FeatureClassManipulatorWidget::currentClassModfied);
    QSignalSpy refreshed(&w, &FeatureClassManipulatorWidget::refreshed);
    PrompterScope prompts;
    QStringList titles;
    // Notes the title and answers as Cancel would. It is queued twice below, once for each time
    // the editor opens.
    const auto cancel = [&](QDialog& dialog) {
        titles << dialog.windowTitle();
        return int(QDialog::Rejected);
    };
    prompts->dialogAnswers = {cancel, cancel};

    // Every column offers it, the virtual ones too.
    auto* header = w.tableView->horizontalHeader();
    const int select = w.getFeatureClassModel()->GetSelectColumnNo();
    w.choose = QStringLiteral("Change column(s) ... ");
    // The menu is found by position, so the point is taken three pixels inside the left edge of
    // the section. At the edge itself it could fall to the neighbour.
    w.customHeaderMenuRequested(QPoint(header->sectionViewportPosition(select) + 3, header->height() / 2));
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 1; }));
    EXPECT_EQ(modified.count(), 1);
    w.setFeatureClassData(table(fc));  // rows again, for the row menu
    // The first reload left the table empty, as the stored class has no features. The rows put
    // back above give the row menu something to open on.
    selectRows(w, {0});
    w.choose = QStringLiteral("Edit Feature Class ... ");
    // The slot is called by its name through Qt's meta-object system. Widget and caller are in the
    // same thread, so it runs directly, and the menu has been answered when the call returns.
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
    // Cancelled or not, the class may have changed: the table is reloaded from the server.
    ASSERT_TRUE(waitFor([&] { return refreshed.count() == 2; }));
    EXPECT_EQ(modified.count(), 2);
    EXPECT_EQ(w.getFeatureClassModel()->rowCount(), 0);  // the stored class has no features

    const QString title = QStringLiteral("Edit feature class %1").arg(QString::fromStdString(stored->getFullName()));
    EXPECT_EQ(titles, (QStringList{title, title}));
}

// A theme with the single value "sand" is stored, listed and made current before the table is
// built. The editor is then opened three times: cancelled, accepted with "clay" added, and
// accepted with "silt" added but stopped before the store. The number of values on the server
// tells the cases apart: 1, then 2, then still 2.
TEST_F(FeatureTableTest, TheThemeEntryEditsTheThemeCurrentWhenTheTableWasBuiltAndStoresIt) {
    DynamicColorScalePtr lithology(new DynamicDiscreteScale);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    lithology->setLabel("lithology");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    lithology->setRegEx("rock");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    lithology->setNdvColor({0, 0, 1, 1});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    DCVQuantumPtr sand(new DCVQuantum);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    sand->setValue("sand");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    sand->setLabel("sand");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    sand->color = {1, 0, 0, 1};
    lithology->addValue(sand);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The theme has to be on the server before the themes are fetched, because the model learns of
    // it from that listing.
    admin->CreateUpdateDynamicColorScale(lithology);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* catalog = Catalog::getInstance();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The catalog is shared by the whole process, so its old themes model is kept here and put
    // back at the end of the test.
    const auto previous = catalog->getThemesModel();
    catalog->setThemesModel(themes);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    catalog->setAccessLevels(admin->ListAccessLevels());  // the theme editor offers them
    // Position 1 is the stored theme, since the default one takes position 0. The id lets the test
    // ask the server directly, whatever the model holds.
    const KYR::Id id = themes->getThemeByPosition(1)->id;

    // The default theme: no theme entry.
    {
        // This widget is built while the default theme is current. Its menu must end with the
        // class editor, where a theme entry would otherwise follow.
        HostWidget none;
        none.resize(900, 300);
        none.setFeatureClassData(table());
        none.show();
        selectRows(none, {0});
        QMetaObject::invokeMethod(&none, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(none, 0)));
        EXPECT_EQ(none.lastMenu.back(), QStringLiteral("Edit Feature Class ... "));
    }
    // The current theme is set before the next widget exists, because a table takes the theme that
    // is current when it is built.
    themes->setCurrentTheme(1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    HostWidget w;
    w.resize(900, 300);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w.setFeatureClassData(table());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w.show();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    QSignalSpy edited(&w, &FeatureClassManipulatorWidget::currentThemeEdited);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    PrompterScope prompts;
    // The answers are used up in order, one for each opened dialog. The first cancels; the second
    // adds a value and accepts.
    prompts->dialogAnswers = {[](QDialog&) { return int(QDialog::Rejected); },
                              [](QDialog& dialog) {
                                  auto* content = dialog.findChild<EditColorScalesWidget*>();
                                  // Without the expected editor inside the dialog the answer is 0,
                                  // the value of Rejected. Nothing is stored then, and the wait
                                  // for the "edited" signal further down fails.
                                  if (!content) return 0;
                                  content->definition()->addDiscreteValue(QStringLiteral("clay"));
                                  return int(QDialog::Accepted);
                              }};
    selectRows(w, {0});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w.choose = QStringLiteral("Edit Theme lithology ... ");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w.lastMenu.back(), QStringLiteral("Edit Theme lithology ... "));
    // Cancelled: nothing stored.
    EXPECT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(admin->GetDynamicColorScale(id)->getValueCount(), 1u);
    // Accepted: stored in a task, then announced.
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
    ASSERT_TRUE(waitFor([&] { return edited.count() == 1; }));
    // The server now holds "sand" and "clay". It is asked for the theme again, so the count does
    // not come from the object the editor worked on.
    EXPECT_EQ(admin->GetDynamicColorScale(id)->getValueCount(), 2u);
    EXPECT_TRUE(prompts->messages.empty());
    // Accepted, but "cancel all" stops the store before a pool thread takes it up: nothing is
    // stored, reloaded or announced, and a box tells that the edit is lost.
    prompts->dialogAnswers.push_back([](QDialog& dialog) {
        auto* content = dialog.findChild<EditColorScalesWidget*>();
        if (!content) return 0;
        content->definition()->addDiscreteValue(QStringLiteral("silt"));
        return int(QDialog::Accepted);
    });
    // The theme listed again after the store is read before the pool is held: the editor shows
    // it at once, and only the store waits for a pool thread.
    themes->getThemeFetchedByPosition(1);
    // Both counts are taken just before the cancelled attempt, so the comparison below sees only
    // the calls made from here on.
    const int stores = server->callCount("CreateUpdateDynamicColorScale");
    const int listings = server->callCount("ListDynamicColorScales");
    {
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        // The editor is answered inside this call, so when it returns the edit is accepted and its
        // store is queued behind the held pool. Only then is there something for InterruptAll() to
        // stop.
        QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("CreateUpdateDynamicColorScale"), stores);
    EXPECT_EQ(server->callCount("ListDynamicColorScales"), listings);
    // The one signal counted here is that of the accepted edit before; the cancelled store must
    // not add a second.
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(admin->GetDynamicColorScale(id)->getValueCount(), 2u);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].title, QStringLiteral("Theme not stored"));
    EXPECT_EQ(prompts->messages[0].text,
              QStringLiteral("Storing the edit of theme \"lithology\" was cancelled before it started: the theme is "
                             "unchanged on the server and the edit is lost."));
    catalog->setThemesModel(previous);
}

// The first menu is only read, with no choice set. The same point is then used again to hide
// "depth", and the submenu of hidden columns brings it back. The last part opens the menu on a
// table whose only row is filtered out.
TEST_F(FeatureTableTest, HeaderMenuHidesAndShowsColumnsAlsoOnAnEmptyTable) {
    HostWidget w;
    w.resize(900, 300);
    w.setFeatureClassData(table());
    w.show();
    auto* header = w.tableView->horizontalHeader();
    auto* model = w.getFeatureClassModel();
    const int depth = model->GetColumnNumber("depth");
    const QPoint at(header->sectionViewportPosition(depth) + 3, header->height() / 2);
    w.customHeaderMenuRequested(at);
    ASSERT_GE(w.lastMenu.size(), 2);
    // Only the start of the entry is compared, because more of the header text follows the
    // column's name.
    EXPECT_TRUE(w.lastMenu[0].startsWith(QStringLiteral("Hide column \"depth")));
    EXPECT_TRUE(w.lastMenu[1].startsWith(QStringLiteral("Show object property value history for \"depth")));
    EXPECT_EQ(w.lastMenu.value(2), QStringLiteral("Change column(s) ... "));
    // The recorded text is used as the choice, so it matches the entry exactly without the test
    // having to know the rest of it.
    w.choose = w.lastMenu[0];
    w.customHeaderMenuRequested(at);
    EXPECT_TRUE(w.tableView->isColumnHidden(depth));
    EXPECT_EQ(w.getHiddenColumns(), std::vector<int>{depth});

    // A virtual column offers no value history.
    w.choose.clear();
    w.customHeaderMenuRequested(QPoint(header->sectionViewportPosition(model->GetSelectColumnNo()) + 3, 5));
    EXPECT_EQ(w.lastMenu.size(), 3);  // hide, the submenu of hidden columns, the class editor
    // Unchecking the entry in "Hidden columns" shows the column again.
    std::unique_ptr<QMenu> menu(w.buildHeaderMenu(QPoint(header->sectionViewportPosition(model->GetSelectColumnNo()) + 3, 5)));
    ASSERT_TRUE(menu);
    // The submenu is reached by its position: entry 0 hides the clicked column and entry 1 holds
    // the hidden ones. Changing that order in the menu breaks the test here.
    QMenu* hidden = menu->actions().at(1)->menu();
    ASSERT_TRUE(hidden);
    QAction* entry = hidden->actions().at(0);
    // setChecked() changes the tick but does not trigger the action. No menu is run here either,
    // so the signal that a click would cause is sent by hand on the next line.
    entry->setChecked(false);
    emit menu->triggered(entry);
    EXPECT_FALSE(w.tableView->isColumnHidden(depth));
    EXPECT_TRUE(w.getHiddenColumns().empty());

    // Malformed action data.
    EXPECT_THROW(TableManipulatorWidget::DecodeActionData(QStringLiteral("1")), KYR::exceptions::KYRRuntimeException);
    EXPECT_THROW(TableManipulatorWidget::DecodeActionData(QStringLiteral("x:2")), KYR::exceptions::KYRRuntimeException);
    // The text is the action number, a colon and the data. So "1" fails for want of a colon, and
    // "x:2" because its first part is not a number.
    EXPECT_EQ(TableManipulatorWidget::EncodeActionData(4, QStringLiteral("12")), QStringLiteral("4:12"));

    // An empty table still gives the clicked column's menu.
    HostWidget empty;
    auto none = table();
    none.featureData.clear();
    none.records = boost::make_shared<std::vector<KYR::ClientUtils::RecordPtr>>();
    auto data = makeTableData(surfaceClass(), kColumns, {row(1, "only", 1)});
    empty.resize(600, 200);
    empty.setFeatureClassData(data);
    empty.getFilterState()->nameFilter.setPattern(QStringLiteral("nothing matches"));
    // The model still has its one row; only the proxy shows none. The menu therefore has to find
    // its column from the header and not from a shown row.
    empty.reapplyFilter();
    ASSERT_EQ(empty.getProxy()->rowCount(), 0);
    empty.show();
    auto* emptyHeader = empty.tableView->horizontalHeader();
    const int emptyDepth = empty.getFeatureClassModel()->GetColumnNumber("depth");
    empty.customHeaderMenuRequested(QPoint(emptyHeader->sectionViewportPosition(emptyDepth) + 3, 5));
    ASSERT_FALSE(empty.lastMenu.isEmpty());
    EXPECT_TRUE(empty.lastMenu[0].startsWith(QStringLiteral("Hide column \"depth")));
}

// The table is loaded again with other columns while its header menu is open: the entry chosen
// acts on the column it names, found again by its name, or on none (with a log line) when that
// column has gone. Hidden columns stay hidden in the table loaded again.
TEST_F(FeatureTableTest, HeaderMenuEntriesFindTheirColumnAgainByNameInATableLoadedAgain) {
    // The reload happens between recording the menu and choosing an entry, so the chosen action
    // carries what it knew of the old table. Two layouts are tried: one with a column added before
    // "depth", and one with "depth" gone. A last part covers two columns with the same name, where
    // the name alone is not enough.
    auto withAge = kColumns;
    withAge.insert(withAge.begin() + 7, TableColumn{"age", DataType::Double});  // before depth
    auto withoutDepth = kColumns;
    // Position 7 is "depth" in kColumns, the same place where the other layout inserts "age".
    withoutDepth.erase(withoutDepth.begin() + 7);
    // Builds a class that fits the given columns. The ids are counted up again from 50, so with
    // "age" in front "depth" gets 58 instead of 57. Neither its number nor its id stays the same;
    // only the name does.
    const auto classOf = [](const std::vector<TableColumn>& columns) {
        auto fc = surfaceClass();
        fc->objectProperties.clear();
        for (const auto& c : columns) {
            auto p = boost::make_shared<ObjectPropertyDesc>();
            p->name = c.name;
            p->type = c.type;
            p->id = 50 + Id(fc->objectProperties.size());
            fc->objectProperties[c.name] = p;
        }
        return fc;
    };
    // Picks each value by the column's name and not by its position, so the same code fills both
    // layouts. The two features are called f1 and f2.
    const auto dataOf = [&](const std::vector<TableColumn>& columns) {
        std::vector<std::vector<QVariant>> rows;
        for (qlonglong id : {1, 2}) {
            std::vector<QVariant> values;
            for (const auto& c : columns)
                values.push_back(c.name == "id" || c.name == "m_shape" ? QVariant(id)
                                 : c.name == "oname"                   ? QVariant(QStringLiteral("f%1").arg(id))
                                 : c.name == "m_subfeature_kind"       ? QVariant()
                                                                       : QVariant(1.0));
            rows.push_back(values);
        }
        return makeTableData(classOf(columns), columns, rows);
    };
    struct Case {
        const char* what;
        std::vector<TableColumn> reloaded;
        // Whether "depth" still exists in the reloaded table and so must be hidden there. If not,
        // nothing may be hidden and a warning is expected.
        bool depthHidden;
    };
    const Case cases[] = {{"a column more before it", withAge, true}, {"the column gone", withoutDepth, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRecorder lines;
        HostWidget w;
        w.resize(900, 300);
        w.setFeatureClassData(table());
        w.show();
        auto* header = w.tableView->horizontalHeader();
        const int depth = w.getFeatureClassModel()->GetColumnNumber("depth");
        // Runs after the entries are recorded and before the choice is looked up. It can therefore
        // pick the first entry by its recorded text and swap the table while the menu is still
        // open.
        w.whileOpen = [&] {
            w.choose = w.lastMenu.value(0);  // "Hide column "depth ...""
            w.setFeatureClassData(dataOf(c.reloaded));
        };
        w.customHeaderMenuRequested(QPoint(header->sectionViewportPosition(depth) + 3, header->height() / 2));
        ASSERT_FALSE(w.lastMenu.isEmpty());
        ASSERT_TRUE(w.lastMenu[0].startsWith(QStringLiteral("Hide column \"depth"))) << w.lastMenu[0].toStdString();
        w.whileOpen = nullptr;
        // The reload replaced the model, so it is fetched again; a pointer taken before the menu
        // opened would belong to the old table.
        auto* model = w.getFeatureClassModel();
        QStringList hidden;
        for (int column : w.getHiddenColumns()) hidden << model->headerData(column, Qt::Horizontal).toString().section('\n', 0, 0);
        if (c.depthHidden) {
            // The number is looked up in the new table. The one stored before the menu opened is
            // too low by now, because "age" sits in front.
            const int now = model->GetColumnNumber("depth");
            EXPECT_TRUE(w.tableView->isColumnHidden(now));
            EXPECT_FALSE(w.tableView->isColumnHidden(model->GetColumnNumber("age"))) << "another column was hidden";
            EXPECT_EQ(hidden, QStringList{QStringLiteral("depth")});
            // Loaded again once more, the column stays hidden and listed.
            w.setFeatureClassData(dataOf(c.reloaded));
            EXPECT_TRUE(w.tableView->isColumnHidden(w.getFeatureClassModel()->GetColumnNumber("depth")));
            EXPECT_EQ(w.getHiddenColumns(), std::vector<int>{w.getFeatureClassModel()->GetColumnNumber("depth")});
        } else {
            EXPECT_TRUE(hidden.isEmpty());
            // The old number of "depth" is used on purpose: it now belongs to another column,
            // which an action working by number would hide.
            EXPECT_FALSE(w.tableView->isColumnHidden(depth)) << "another column was hidden";
            EXPECT_TRUE(lines.has(lines.warnings, "the table has no column \"depth\" since it was loaded again"));
        }
    }

    // Two virtual columns of one name: the entry hides the one it was opened on.
    HostWidget w;
    w.resize(900, 300);
    w.setFeatureClassData(table());
    w.show();
    auto* model = w.getFeatureClassModel();
    const int end = model->columnCount();
    // Both columns get the same header text, one at the end and one right after it. Their menu
    // entries read alike, so only the clicked position can tell which one is meant.
    model->InsertVirtualColumn(QStringLiteral("twin"), end);
    model->InsertVirtualColumn(QStringLiteral("twin"), end + 1);
    w.choose = QStringLiteral("Hide column \"twin\"");
    auto* header = w.tableView->horizontalHeader();
    // The menu is opened on the second twin. An action that stopped at the first column of that
    // name would hide the wrong one.
    w.customHeaderMenuRequested(QPoint(header->sectionViewportPosition(end + 1) + 3, header->height() / 2));
    EXPECT_FALSE(w.tableView->isColumnHidden(end));
    EXPECT_TRUE(w.tableView->isColumnHidden(end + 1));
    EXPECT_EQ(w.getHiddenColumns(), std::vector<int>{end + 1});
}

// A class without a name column still shows its table; sorting by and moving the name column
// fail on their own, each with its debug line.
TEST_F(FeatureTableTest, AClassWithoutANameColumnLogsWhatCouldNotBeDone) {
    std::vector<TableColumn> columns;
    for (const auto& c : kColumns)
        if (c.name != "oname") columns.push_back(c);
    auto fc = surfaceClass();
    // The name has to go from three places that must agree: the column list, the class's
    // properties and the row's values. In the row it is the value at position 1.
    fc->objectProperties.erase("oname");
    std::vector<QVariant> values = row(1, "ignored", 5);
    values.erase(values.begin() + 1);
    std::vector<std::string> lines;
    HostWidget w;
    {
        ConsoleRecorder debug(31);
        w.setFeatureClassData(makeTableData(fc, columns, {values}));
        // The recorder lives only in this block, so the lines hold what was logged while the table
        // was set. They are copied out before it goes out of scope.
        lines = debug.lines(debug.debug);
    }
    EXPECT_EQ(w.getProxy()->rowCount(), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Can't sort by column ONAME."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Can't move ONAME as first column."), lines.end());
}

// One widget goes through one locked feature, one with a hull, one without either, and then two at
// once. The choice is cleared or replaced before each menu, or the last action would be triggered
// again. A second widget with a protected class then shows the same menus with editing disabled.
TEST_F(FeatureTableTest, RowMenuForOneAndForSeveralFeatures) {
    HostWidget w;
    w.resize(900, 300);
    w.setFeatureClassData(table());
    w.show();
    QSignalSpy deleted(&w, &FeatureClassManipulatorWidget::DeleteTriggered);
    QSignalSpy unlock(&w, &FeatureClassManipulatorWidget::UnlockTriggered);
    // Sorted rows: alpha (locked, no hull), beta, gamma (hull).
    selectRows(w, {0});
    w.choose = QStringLiteral("Return lock");
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
    EXPECT_EQ(w.lastMenu, (QStringList{"(For current (feature 1))", "Show logs (commit history) ...",
                                       "Show object property value history ...", "Return lock", "Delete",
                                       "Force remove all locks [admin only]", "Upload Hull", "Calculate Hull",
                                       "(Delete Hull)", "--", "Add all to global selection", "Remove all from global selection",
                                       "--", "Edit Feature Class ... "}));
    ASSERT_EQ(unlock.count(), 1);
    // Features are named by their place in the input, counted from 0: gamma is "feature 0", alpha
    // "feature 1" and beta "feature 2". Shown row 0 is alpha, so the signal must carry "feature
    // 1". An action that mistook the shown row for the model row would send "feature 0".
    EXPECT_EQ(unlock.at(0).at(0).value<KYR::ClientUtils::FeatureDescPtr>()->getName(), "feature 1");

    // The hull actions follow the feature's own hull state, whatever the table's order.
    selectRows(w, {2});
    w.choose.clear();
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 2)));
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("(Upload Hull)"))) << w.lastMenu.join(',').toStdString();
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("(Calculate Hull)")));
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("Delete Hull")));

    // An unlocked feature: no lock actions.
    selectRows(w, {1});
    w.choose.clear();
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 1)));
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("(Return lock)")));
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("(Force remove all locks [admin only])")));

    // Several features: the actions for the highlighted features, as one list.
    selectRows(w, {0, 2});
    w.choose = QStringLiteral("Delete highlighted Features");
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
    EXPECT_EQ(w.lastMenu.at(0), QStringLiteral("(For highlighted features (2 items))"));
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("Force remove all locks from highlighted Features [admin only]")));
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("(Get Simplex Property Values as CSV ... )")));  // no simplex properties
    EXPECT_TRUE(w.lastMenu.contains(QStringLiteral("Change Attribute Values for highlighted Features...")));
    ASSERT_EQ(deleted.count(), 1);
    const auto list = deleted.at(0).at(0).value<KYR::ClientGUI::FeatureDescListPtr>();
    // Shown rows 0 and 2 are alpha and gamma, so the list holds "feature 1" and then "feature 0".
    // That is the order of the shown table and not of the input.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].getName(), "feature 1");
    EXPECT_EQ((*list)[1].getName(), "feature 0");

    // "Add all to global selection" also selects rows the filter hides.
    w.getFilterState()->nameFilter.setPattern(QStringLiteral("alpha"));
    w.reapplyFilter();
    selectRows(w, {0});
    w.choose = QStringLiteral("Add all to global selection");
    QMetaObject::invokeMethod(&w, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(w, 0)));
    // Only alpha is shown under this filter, yet the selection must hold the three features of the
    // model.
    EXPECT_EQ(w.getFeatureClassModel()->getSelection()->size(), 3u);

    // A read-only (protected) class disables the editing actions; no menu off the rows.
    auto fc = surfaceClass();
    // The flag is set before the table is built from the class.
    fc->isProtected = true;
    HostWidget ro;
    ro.resize(900, 300);
    ro.setFeatureClassData(table(fc));
    ro.show();
    selectRows(ro, {0});
    QMetaObject::invokeMethod(&ro, "showContextMenuOnTable", Q_ARG(QPoint, cellPoint(ro, 0)));
    EXPECT_TRUE(ro.lastMenu.contains(QStringLiteral("(Delete)")));
    EXPECT_TRUE(ro.lastMenu.contains(QStringLiteral("(Return lock)")));
    EXPECT_EQ(ro.lastMenu.back(), QStringLiteral("(Edit Feature Class ... )"));
    auto* roHeader = ro.tableView->horizontalHeader();
    ro.customHeaderMenuRequested(
        QPoint(roHeader->sectionViewportPosition(ro.getFeatureClassModel()->GetColumnNumber("depth")) + 3, roHeader->height() / 2));
    EXPECT_EQ(ro.lastMenu.back(), QStringLiteral("(Change column(s) ... )"));
    // The last menu stays recorded, so it is cleared first. The point lies near the bottom of a
    // widget 300 pixels high with three rows, below the last of them; an empty list then proves
    // that no menu was opened.
    ro.lastMenu.clear();
    QMetaObject::invokeMethod(&ro, "showContextMenuOnTable", Q_ARG(QPoint, QPoint(5, 290)));
    EXPECT_TRUE(ro.lastMenu.isEmpty());
}

// The history is asked for four times: with two stored versions, with a server error, with a
// request cancelled in the queue, and on a column without a property. Only the first may open a
// dialog and only the second may show a message, so both counters stay at 1 to the end.
TEST_F(FeatureTableTest, ValueHistoryOfAColumnAndItsFailure) {
    // A stored class with one feature whose depth was updated twice.
    auto definition = surfaceClass();
    definition->owner = admin->GetOwners()->front();
    const auto stored = admin->CreateFeatureClass(*definition);
    const auto detailed = admin->GetFeatureClassDescription(*stored);
    KYR::Geometry::ClientGeometry geometry;
    geometry.name = "top";
    geometry.geometryType = KYR::Geometry::GeometryTypes::Tin;
    geometry.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Id commit = admin->BeginCommit("first");
    const auto feature = admin->UploadNewFeature(geometry, *stored, commit, false);
    const auto depthDesc = detailed->getObjectProperties().at("depth");
    // Two separate updates make two versions of the value; one map could carry just one depth for
    // this feature.
    for (double depth : {100.0, 200.0}) {
        ObjectPropertyValues values;
        values[feature->getId()]["depth"] = boost::make_shared<TableAttributeVal>(depthDesc, boost::any(depth));
        admin->UpdateObjectPropertyValues(*stored, values);
    }
    auto data = makeTableData(detailed, kColumns, {row(feature->getId(), "top", 200)});
    // The row was made up locally, so its feature is replaced by the uploaded one. That way the
    // request names a feature for which the server has a history.
    data.featureData[0].feature = feature;
    HostWidget w;
    w.setFeatureClassData(data);
    w.saveHistoryShot = true;
    // The request runs as a task and the dialog comes later, hence the wait on the dialog counter.
    // The picture flag has to be set before this call.
    w.showColumnValueHistory(w.getFeatureClassModel()->GetColumnNumber("depth"));
    ASSERT_TRUE(waitFor([&] { return w.histories == 1; }));
    // One row per stored version, naming the feature and the property; the property column is hidden.
    ASSERT_EQ(w.historyRows.size(), 2);
    // The model having two rows does not mean both are visible. This count comes from the saved
    // picture, so a dialog too small for its rows fails here.
    EXPECT_EQ(w.historyRowsShown, 2);
    QStringList values;
    for (const QString& r : w.historyRows) {
        EXPECT_TRUE(r.split(QLatin1Char('|')).contains(QStringLiteral("top"))) << r.toStdString();
        EXPECT_TRUE(r.split(QLatin1Char('|')).contains(QStringLiteral("depth"))) << r.toStdString();
        // The value is the last cell of a row, whatever number of columns comes before it. The
        // values are sorted afterwards, as the order of the versions is not checked here.
        values << r.section(QLatin1Char('|'), -1);
    }
    values.sort();
    EXPECT_EQ(values, (QStringList{"100", "200"}));
    EXPECT_TRUE(w.historyHidden2);
    (void)commit;

    PrompterScope prompter;
    server->failNextWith<KYR::exceptions::KYRRuntimeException>("ListObjectPropertyValueHistory", "history refused");
    w.showColumnValueHistory(w.getFeatureClassModel()->GetColumnNumber("depth"));
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }));
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Error during request of object property value history"));
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("history refused"));
    // The failure must show its message instead of a dialog, so the count is still that of the
    // first request.
    EXPECT_EQ(w.histories, 1);
    // A request that "cancel all" stops before a pool thread takes it up asked nothing: no dialog
    // (an empty one would say the column has no history), no message.
    const int asked = server->callCount("ListObjectPropertyValueHistory");
    {
        // Same order as for a cancelled reload: hold the pool, queue the request, interrupt it,
        // release the pool. Interrupting after the release could come too late.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        w.showColumnValueHistory(w.getFeatureClassModel()->GetColumnNumber("depth"));
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("ListObjectPropertyValueHistory"), asked);
    EXPECT_EQ(w.histories, 1);
    EXPECT_EQ(prompter->messages.size(), 1u);
    // A virtual column has no property: nothing is asked.
    const int calls = server->callCount("ListObjectPropertyValueHistory");
    // Column 0 is the "Select" column, which the table adds itself. The call has to end before a
    // request is made, so the call count must not move.
    w.showColumnValueHistory(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("ListObjectPropertyValueHistory"), calls);
}

// OK of "Edit Table Values" writes the edits and closes once they are written: a write that fails
// (this server writes no attribute table) keeps the dialog open with the edit and its apply bar.
TEST_F(FeatureTableTest, EditTableValuesDialogStaysOpenWithTheEditsWhenTheirWriteFails) {
    // Only the records are taken from the test data, because this dialog edits a plain table
    // without a feature class. Column 1 is the label that gets edited.
    auto records = makeTableData(surfaceClass(), {{"id", DataType::Int64}, {"label", DataType::Text}},
                                 {{qlonglong(1), QStringLiteral("a")}, {qlonglong(2), QStringLiteral("b")}})
                       .records;
    TableManipulatorDialog dialog(nullptr, records);
    dialog.show();
    auto* widget = dialog.getMainWidget();
    auto* model = widget->getModel();
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("changed")));
    // Accepting starts the write and does not close the dialog right away. The checks have to wait
    // until the task has ended and its result has been delivered through the event loop.
    dialog.accept();
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible()) << "the failed write closed the dialog";
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("changed"));
    EXPECT_FALSE(widget->applyWidget->isHidden());
    // The view has to be usable again after the failure, so the user can correct the edit or try
    // once more.
    EXPECT_TRUE(widget->tableView->isEnabled());
    // Cancel still discards what was kept.
    dialog.reject();
    // Rejecting puts the stored text back into the records, even though a write of the edit was
    // tried before. The result 0 is that of a rejected dialog.
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("a"));
    EXPECT_EQ(dialog.result(), 0);
}

// The edit is made before the dialog is shown, so the picture can be checked for the new text.
// Cancelling afterwards must bring back "a" in the same model.
TEST_F(FeatureTableTest, EditTableValuesDialogDiscardsOnCancel) {
    auto records = makeTableData(surfaceClass(), {{"id", DataType::Int64}, {"label", DataType::Text}},
                                 {{qlonglong(1), QStringLiteral("a")}, {qlonglong(2), QStringLiteral("b")}})
                       .records;
    TableManipulatorDialog dialog(nullptr, records);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Table Values"));
    auto* widget = dialog.getMainWidget();
    auto* model = widget->getModel();
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->setData(model->index(0, 1), QStringLiteral("changed")));
    // The dialog is not on screen yet, so isVisible() would be false for the apply bar in either
    // case. isHidden() tells whether the bar itself was hidden, which is what the edit changes.
    EXPECT_FALSE(widget->applyWidget->isHidden());
    dialog.resize(500, 300);
    dialog.show();
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/edit_table_values.png")));
    // The edited cell shows the new text, the other the stored one, and the apply bar is drawn.
    auto* shown = widget->tableView->model();
    for (const QString& text : {QStringLiteral("changed"), QStringLiteral("b")}) {
        // The text is searched in the model of the view and not in the source model, so the index
        // fits the drawn cell even if the view orders its rows differently. The search runs down
        // column 1 from row 0 and stops at the first hit.
        const auto cells = shown->match(shown->index(0, 1), Qt::DisplayRole, text, 1, Qt::MatchExactly);
        ASSERT_EQ(cells.size(), 1) << text.toStdString();
        EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(shot, dialog, *widget->tableView, cells.front(), text));
    }
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *widget->applyWidget));
    dialog.reject();
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("a"));
    EXPECT_EQ(dialog.result(), 0);
    // A widget without a model has no columns to search, and the lookup must throw rather than
    // return a number.
    EXPECT_THROW(TableManipulatorWidget().GetColumnNumber("x"), KYR::exceptions::KYRRuntimeException);
}

// ---- filter dialogs ---------------------------------------------------------------------------

FeatureFilterState filterState() {
    // The tests go by the positions in these lists: lock entry 1 is "locked", hull entry 0 is
    // "yes" and column 2 is "rock". With every entry enabled, no pattern and no column chosen, the
    // state starts out inactive.
    return FeatureFilterState(QString(), {{"free", true}, {"locked", true}, {"locked partly", true}},
                              {{"yes", true}, {"no", true}, {"projected", true}}, {"<none>", "depth", "rock"});
}

// Each button is pressed with a scripted user behind the editor it opens, first cancelling and
// then accepting. The four filters stay set after their step, so the later part can clear one, see
// the rest still active, and then clear them together.
TEST(FeatureFilterDialogTest, EditorsSetTheCriteriaAndClearButtonsFollow) {
    PrompterScope prompter;
    auto state = filterState();
    FeatureFilterDialog dialog(nullptr);
    QSignalSpy changed(&dialog, &FeatureFilterDialog::filterChanged);
    // Without a state every button does nothing.
    dialog.pushButton_name->click();
    dialog.pushButton_clearAll->click();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(prompter->dialogs, 0);

    // The dialog gets a pointer and edits this object directly, which is why the test can read the
    // results from its own variable.
    dialog.setState(&state);
    for (auto* b : {dialog.pushButton_clearAll, dialog.pushbutton_clearFilterName, dialog.pushButton_clearFilterLockStatus,
                    dialog.pushButton_clearFilterHull, dialog.pushButton_clearFilterUserColumn})
        EXPECT_FALSE(b->isEnabled());

    // One filter to go through: the button that opens its editor, what the user does in it, and
    // the "clear" button that has to follow.
    struct Step {
        const char* what;
        QPushButton* button;
        std::function<int(QDialog&)> answer;
        QPushButton* clear;
    };
    const Step steps[] = {
        {"name", dialog.pushButton_name,
         [](QDialog& d) {
             // The cast relies on the button opening exactly this kind of editor; the title is
             // checked right after it.
             auto& text = static_cast<FilterTextDialog&>(d);
             EXPECT_EQ(text.windowTitle(), QStringLiteral("Name Filter"));
             text.setText(QStringLiteral("W*"));
             text.setCaseSensitivity(Qt::CaseInsensitive);
             return int(QDialog::Accepted);
         },
         dialog.pushbutton_clearFilterName},
        {"lock", dialog.pushButton_lockStatus,
         [](QDialog& d) {
             auto& list = static_cast<FilterListDialog&>(d);
             EXPECT_EQ(list.windowTitle(), QStringLiteral("Lock Status Filter"));
             EXPECT_EQ(list.listWidget_filterItems->count(), 3);
             list.listWidget_filterItems->item(1)->setCheckState(Qt::Unchecked);
             return int(QDialog::Accepted);
         },
         dialog.pushButton_clearFilterLockStatus},
        {"hull", dialog.pushButton_hull,
         [](QDialog& d) {
             auto& list = static_cast<FilterListDialog&>(d);
             EXPECT_EQ(list.windowTitle(), QStringLiteral("Hull Status Filter"));
             list.pushButton_selectNone->click();
             return int(QDialog::Accepted);
         },
         dialog.pushButton_clearFilterHull},
        {"column", dialog.pushButton_userColumn,
         [](QDialog& d) {
             auto& column = static_cast<FilterUserColumnDialog&>(d);
             EXPECT_FALSE(column.lineEdit->isEnabled());
             column.comboBox->setCurrentIndex(2);
             EXPECT_TRUE(column.lineEdit->isEnabled());
             column.lineEdit->setText(QStringLiteral("sand?"));
             column.setCaseSensitivity(Qt::CaseSensitive);
             return int(QDialog::Accepted);
         },
         dialog.pushButton_clearFilterUserColumn},
    };
    // The number of signals expected so far. A cancelled editor must leave it alone and an
    // accepted one adds exactly one, so it ends at 4.
    int emitted = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // One answer is added right before each click, so each editor meets the one meant for it.
        prompter->dialogAnswers.push_back([](QDialog&) { return int(QDialog::Rejected); });
        step.button->click();
        EXPECT_EQ(changed.count(), emitted);  // cancelled: nothing
        EXPECT_FALSE(step.clear->isEnabled());
        prompter->dialogAnswers.push_back(step.answer);
        step.button->click();
        EXPECT_EQ(changed.count(), ++emitted);
        EXPECT_TRUE(step.clear->isEnabled());
        EXPECT_TRUE(dialog.pushButton_clearAll->isEnabled());
    }
    EXPECT_EQ(state.nameFilter.pattern(), QStringLiteral("W*"));
    // "W*" matches "well" only because the editor was set to ignore case. The column filter below
    // is case-sensitive, so there "sands" fits "sand?" and "SANDS" does not.
    EXPECT_TRUE(state.nameFilter.matches(QStringLiteral("well")));
    EXPECT_FALSE(state.lockList[1].isEnabled);
    EXPECT_EQ(state.attributeFilter.activeColumnIndex(), 2);
    EXPECT_TRUE(state.attributeFilter.matches(QStringLiteral("sands")));
    EXPECT_FALSE(state.attributeFilter.matches(QStringLiteral("SANDS")));

    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    dialog.show();
    const QImage filterShot = dialog.grab().toImage();
    EXPECT_TRUE(filterShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/feature_filter_dialog.png")));
    // The enabled "clear" buttons are drawn as the filters are set.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(filterShot, dialog, *dialog.pushButton_clearAll));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(filterShot, dialog, *dialog.pushButton_clearFilterUserColumn));

    // Clearing the name leaves the lock, hull and column filters set, so the button that clears
    // everything has to stay enabled.
    dialog.pushbutton_clearFilterName->click();
    EXPECT_FALSE(dialog.pushbutton_clearFilterName->isEnabled());
    EXPECT_TRUE(dialog.pushButton_clearAll->isEnabled());
    dialog.pushButton_clearAll->click();
    EXPECT_FALSE(state.isActive());
    for (auto* b : {dialog.pushButton_clearAll, dialog.pushButton_clearFilterLockStatus, dialog.pushButton_clearFilterHull,
                    dialog.pushButton_clearFilterUserColumn})
        EXPECT_FALSE(b->isEnabled());
    // The button is disabled by now and a click on it would do nothing. The slot is therefore
    // called by name, and the signal is counted from this point.
    const int before = changed.count();
    QMetaObject::invokeMethod(&dialog, "clearAll");  // on an inactive state still announced
    EXPECT_EQ(changed.count(), before + 1);

    dialog.hideNameFilter();
    EXPECT_TRUE(dialog.pushButton_name->isHidden());
    EXPECT_TRUE(dialog.pushbutton_clearFilterName->isHidden());
}

// Each scripted answer first replaces the state, as a reload would, and then edits and accepts.
// The edit must end up in the state that is current when the editor closes. The signal count shows
// which edits were taken over: lock, hull and the last column choice, 3 in all.
TEST(FeatureFilterDialogTest, AnEditorOpenWhileTheTableIsLoadedAgainEditsTheStateShownWhenItCloses) {
    // The table's refresh replaces (and frees) the filter state while an editor's own loop runs:
    // the accepted edit goes into the new state; a column filter chosen among other columns is
    // dropped; a state taken away leaves nothing to edit.
    PrompterScope prompter;
    FeatureFilterDialog dialog(nullptr);
    QSignalSpy changed(&dialog, &FeatureFilterDialog::filterChanged);
    auto state = std::make_unique<FeatureFilterState>(filterState());
    dialog.setState(state.get());
    // The order matters: the new state is built from the old lists, the dialog is pointed at it,
    // and only then does the assignment free the old one. Freed first, the dialog would be left
    // with a dangling pointer.
    const auto reloadedWith = [&](QStringList columns) {
        auto fresh = std::make_unique<FeatureFilterState>(QString(), state->lockList, state->hullList, columns);
        dialog.setState(fresh.get());
        state = std::move(fresh);
    };
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        reloadedWith({"<none>", "depth", "rock"});
        static_cast<FilterListDialog&>(d).listWidget_filterItems->item(1)->setCheckState(Qt::Unchecked);
        return int(QDialog::Accepted);
    });
    dialog.pushButton_lockStatus->click();
    // The pointer now leads to the state put in while the editor was open, so this reads the new
    // object and not the one the editor started with.
    EXPECT_FALSE(state->lockList[1].isEnabled);
    EXPECT_EQ(changed.count(), 1);

    prompter->dialogAnswers.push_back([&](QDialog& d) {
        reloadedWith({"<none>", "depth", "rock"});
        static_cast<FilterListDialog&>(d).pushButton_selectNone->click();
        return int(QDialog::Accepted);
    });
    dialog.pushButton_hull->click();
    EXPECT_FALSE(state->hullList[0].isEnabled);
    EXPECT_EQ(changed.count(), 2);

    // Index 2 refers to the list the editor was opened with, where it is "rock". The column may
    // have another position in the new state, or none.
    const auto chooseRock = [&](QDialog& d) {
        auto& column = static_cast<FilterUserColumnDialog&>(d);
        column.comboBox->setCurrentIndex(2);
        column.lineEdit->setText(QStringLiteral("sand?"));
        return int(QDialog::Accepted);
    };
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        // The new state has "rock" at position 1 and nothing at position 2, so the chosen index no
        // longer fits. The choice is dropped and no signal is sent, which leaves the count at 2.
        reloadedWith({"<none>", "rock"});
        return chooseRock(d);
    });
    dialog.pushButton_userColumn->click();
    EXPECT_FALSE(state->attributeFilter.isActive());
    EXPECT_EQ(changed.count(), 2);
    // Three columns are put back before the next editor opens, so that its index 2 is "rock"
    // again. This time the reload brings the same columns, and the choice is kept.
    reloadedWith({"<none>", "depth", "rock"});
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        reloadedWith({"<none>", "depth", "rock"});
        return chooseRock(d);
    });
    dialog.pushButton_userColumn->click();
    EXPECT_EQ(state->attributeFilter.activeColumnIndex(), 2);
    EXPECT_EQ(changed.count(), 3);

    for (QPushButton* button : {dialog.pushButton_name, dialog.pushButton_lockStatus, dialog.pushButton_userColumn}) {
        prompter->dialogAnswers.push_back([&](QDialog&) {
            // The dialog lets go of the state before it is freed. When the editor is accepted
            // there is nothing to write to, so no signal may follow.
            dialog.setState(nullptr);
            state.reset();
            return int(QDialog::Accepted);
        });
        button->click();
        // The next button needs a state again, or it would do nothing and its scripted answer
        // would be left over.
        state = std::make_unique<FeatureFilterState>(filterState());
        dialog.setState(state.get());
    }
    EXPECT_EQ(changed.count(), 3);
}

// Goes through the four editor buttons, each with a new dialog that is deleted while its editor is
// open. The state belongs to the test and outlives them, so it can show at the end that no
// accepted edit reached it.
TEST(FeatureFilterDialogTest, AFilterDialogDeletedWithItsWindowWhileAnEditorIsOpenIsNotTouchedAfterwards) {
    // The browser's window is closed (and deleted, its filter dialog and the open editor with it)
    // while the editor's own loop runs: nothing of them is used when the loop returns.
    PrompterScope prompter;
    FeatureFilterState state = filterState();
    for (const char* button : {"pushButton_name", "pushButton_lockStatus", "pushButton_hull", "pushButton_userColumn"}) {
        SCOPED_TRACE(button);
        // Created with new because the scripted answer deletes it. An object on the stack would be
        // destroyed a second time at the end of the loop body.
        auto* dialog = new FeatureFilterDialog(nullptr);
        dialog->setState(&state);
        int changes = 0;
        QObject::connect(dialog, &FeatureFilterDialog::filterChanged, [&] { ++changes; });
        prompter->dialogAnswers.push_back([&](QDialog&) {
            delete dialog;
            return int(QDialog::Accepted);
        });
        // The whole case runs inside this click: the editor opens, the answer deletes the dialog,
        // and the handler returns without it. The pointer must not be used after this statement.
        dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        EXPECT_EQ(changes, 0);
    }
    EXPECT_FALSE(state.isActive());
}

// The three editors are used alone, without the filter dialog, to pin down what the tests above
// rely on: how ticks change, when the text field is enabled, and what the case box stands for.
TEST(FeatureFilterDialogTest, ListAndColumnEditors) {
    FilterListDialog list(nullptr);
    list.setData({{"a", true}, {"b", false}});
    // A second call adds to the list and does not replace it, so two entries and one entry make
    // three.
    list.setData({{"c", true}});
    ASSERT_EQ(list.listWidget_filterItems->count(), 3);
    EXPECT_FALSE(list.listWidget_filterItems->item(0)->flags() & Qt::ItemIsUserCheckable);
    // The items cannot be ticked by Qt itself; the dialog changes them on a click. A half-ticked
    // item becomes ticked, so "b" ends as true, and a ticked one becomes unticked, so "a" ends as
    // false.
    list.listWidget_filterItems->item(1)->setCheckState(Qt::PartiallyChecked);
    emit list.listWidget_filterItems->itemClicked(list.listWidget_filterItems->item(1));
    emit list.listWidget_filterItems->itemClicked(list.listWidget_filterItems->item(0));
    EXPECT_EQ(list.getData(), (FilterList{{"a", false}, {"b", true}, {"c", true}}));
    list.pushButton_selectAll->click();
    EXPECT_EQ(list.getData(), (FilterList{{"a", true}, {"b", true}, {"c", true}}));

    FilterUserColumnDialog column(nullptr);
    column.setData({"<none>", "depth"}, QStringLiteral("1*"), 1);
    EXPECT_EQ(column.pattern(), QStringLiteral("1*"));
    EXPECT_TRUE(column.lineEdit->isEnabled());
    column.comboBox->setCurrentIndex(0);
    EXPECT_EQ(column.pattern(), QString());
    EXPECT_FALSE(column.lineEdit->isEnabled());
    EXPECT_EQ(column.activeColumnIndex(), 0);

    FilterTextDialog text(nullptr);
    // The box stands for "case-sensitive", so setting that value ticks it, and the value is read
    // back the same.
    text.setCaseSensitivity(Qt::CaseSensitive);
    EXPECT_TRUE(text.checkBox->isChecked());
    EXPECT_EQ(text.caseSensitivity(), Qt::CaseSensitive);
}

}  // namespace
