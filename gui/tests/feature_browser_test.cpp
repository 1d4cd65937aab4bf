// The feature browser over the in-memory server: the table with the properties panel following
// the selection, the theme label, the filter button, the global selection, child mode, deleting
// features with the report (a feature linked in the model tree, a cancelled run), removing locks
// by force, value history restore per data type, and hull, texture and image transfer by status.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/tables/filter_dialogs.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/feature_classes/object_properties.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/frame/widget_apply.h"
#include "kyr_gui/tables/versioned_property_model.h"

#include "screenshot_support.h"
#include "support.h"
#include "table_support.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using GuiList = KYR::ClientGUI::FeatureDescListPtr;

// Runs the browser against an in-memory server, whose request log, injected failures, delays and
// blocked calls let a test decide what happens while a task runs. SetUp creates class "wells" with
// w1, w2 and w3 and installs alice's connection in the Catalog, a singleton that TearDown must
// empty again. Tests open a browser on a freshly loaded table, queue answers in the prompter
// before the action that asks, and wait for idle() before checking. This helper copies each
// descriptor into a list that owns the copies.
GuiList guiList(const std::vector<FeatureDescPtr>& features) {
    auto list = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    for (const auto& f : features) list->push_back(new FeatureDesc(*f));
    return list;
}

ObjectPropertyDescPtr property(const std::string& name, DataType type) {
    auto p = boost::make_shared<ObjectPropertyDesc>();
    p->name = name;
    p->type = type;
    return p;
}

class FeatureBrowserTest : public ::testing::Test {
protected:
    // The order is needed: makeClass() and upload() call the server as alice, so she connects
    // first, and the features need the class. The three features share one vertex and differ only
    // in their names.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        cls = makeClass("wells", KYR::Geometry::GeometryTypes::PointSet, {});
        features = boost::make_shared<std::vector<FeatureDescPtr>>();
        for (const char* name : {"w1", "w2", "w3"}) features->push_back(upload(cls, name, {{1, 2, 3}}));
        Catalog::getInstance()->setThreadConnection(alice);
        // The lambda holds its own shared pointer to the server, so connections opened by the code
        // under test, such as the administrator logon, reach the same data as alice for as long as
        // the factory is installed.
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        Catalog::getInstance()->setConnection(alice);
        dir = fs::temp_directory_path() / ("kyr_browser_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Tasks finish and their queued events are delivered before anything is taken away, since both
    // may still reach the connection or open a report. Only then are leftover reports deleted, the
    // Catalog emptied, the former factory put back and the folder removed.
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        QCoreApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle().endsWith(QStringLiteral("Error Report"))) delete w;
        Catalog::getInstance()->setThemesModel(nullptr);
        Catalog::getInstance()->dropConnections();
        NetworkInterface::setConnectionFactory(previous);
        fs::remove_all(dir);
    }
    // Every class made here gets the same ten properties, whatever its geometry type. They cover
    // the data types the tests restore (depth, rock, drilled, tint), the colour columns hidden by
    // default, and three names beginning with "d" for the theme test.
    FeatureClassDescPtr makeClass(const std::string& name, KYR::Geometry::GeometryTypes type, std::set<FeatureClassTag> tags) {
        FeatureClassDetailedDesc def;
        def.name = name;
        def.owner = alice->GetOwners()->front();
        def.setGeomtype(type);
        def.tags.insert(tags.begin(), tags.end());
        // The first entry spells out std::pair so that the element type of the braced list can be
        // deduced; the other entries are then converted to it.
        for (auto [n, t] : {std::pair{"oname", DataType::Text}, {"depth", DataType::Double}, {"rock", DataType::Text},
                            {"drilled", DataType::Date}, {"dry", DataType::Bool}, {"color_red", DataType::Double},
                            {"color_green", DataType::Double}, {"color_blue", DataType::Double},
                            {"style_transparency", DataType::Double}, {"tint", DataType::Color}})
            def.objectProperties[n] = property(n, t);
        return alice->CreateFeatureClass(def);
    }
    // Also stores the name as the value of "oname", the property the panel edits. The class must
    // therefore have that property, or setValue() throws; a class defined without it has to upload
    // through the connection directly.
    FeatureDescPtr upload(const FeatureClassDescPtr& c, const std::string& name, std::vector<KYR::Geometry::Point3> vertices) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = c->getGeomtype();
        g.vertices = std::move(vertices);
        auto f = alice->UploadNewFeature(g, *c, KYR::kInvalidId, false);
        setValue(c, f, "oname", boost::any(name));
        return f;
    }
    // Each call is a write of its own, so two calls for the same cell leave an older value behind
    // in the history. The lookup by at() throws for a property the class lacks.
    void setValue(const FeatureClassDescPtr& c, const FeatureDescPtr& f, const std::string& name, boost::any value) {
        const auto desc = alice->GetFeatureClassDescription(*c)->getObjectProperties().at(name);
        ObjectPropertyValues values;
        values[f->getGeometryId()][name] = boost::make_shared<TableAttributeVal>(desc, std::move(value));
        alice->UpdateObjectPropertyValues(*c, values);
    }
    // The table is loaded here, on the calling thread, and holds the server's state of this
    // moment. What a test changes on the server afterwards shows only once the browser reloads.
    std::unique_ptr<SelectFeaturesDialog> browse(const FeatureClassDescPtr& c) {
        const auto data = loadFeatureTable(alice, *c, alice->GetFeatureClassDescription(*c));
        return std::make_unique<SelectFeaturesDialog>(nullptr, alice, nullptr, data, true, NetworkPtr());
    }
    // Highlights table rows (model rows of the browser's table) and makes the first current.
    static void select(SelectFeaturesWidget* b, std::vector<int> rows) {
        auto* view = b->featureClassWidget->tableView;
        auto* proxy = b->featureClassWidget->getProxy();
        // Rows are given as model rows, while the view shows the proxy's order, so each index is
        // mapped before it is used. The old highlight is cleared first because the loop only adds
        // rows.
        view->selectionModel()->clearSelection();
        for (int row : rows) {
            const QModelIndex index = proxy->mapFromSource(b->model()->index(row, 0));
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        if (!rows.empty())
            view->selectionModel()->setCurrentIndex(proxy->mapFromSource(b->model()->index(rows.front(), 0)),
                                                    QItemSelectionModel::NoUpdate);
        // Calls the handler directly, so the panel is up to date when select() returns. Both
        // arguments are empty, so the browser has to read the rows from the selection model.
        b->selectionChanged(QItemSelection(), QItemSelection());
    }
    // Compares the name in the feature's descriptor, not the "oname" cell, so a row is still found
    // after its cell was edited. Returns -1 when there is none. The result holds only until the
    // table is reloaded.
    static int rowOf(SelectFeaturesWidget* b, const std::string& name) {
        for (int row = 0; row < b->model()->rowCount(); ++row)
            if (b->model()->GetDesc(b->model()->index(row, 0))->getName() == name) return row;
        return -1;
    }
    // Leaves the report open, so it can be asked repeatedly inside a waitFor() condition. Empty
    // means there is no report of that title; TearDown removes those that remain.
    QString reportText(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == title) return ReportDialogText(d);
        return {};
    }
    // The names the server still holds for "wells", asked for anew on every call. As a set they
    // compare without regard to the order of the listing.
    std::set<std::string> remaining() {
        std::set<std::string> names;
        const auto listed = alice->ListAllFeatures(*cls);
        for (const auto& f : *listed) names.insert(f->getName());
        return names;
    }
    // Picks the log entries of one operation and keeps their order, so back() is the latest call.
    // The log also holds the calls the test made itself, which is why callers compare with a count
    // taken beforehand.
    std::vector<FakeServer::Request> requestsOf(const std::string& operation) {
        std::vector<FakeServer::Request> out;
        for (const auto& r : server->requests())
            if (r.operation == operation) out.push_back(r);
        return out;
    }
    // Static, so that it can be handed to waitFor() as it is. It tells that no task is running,
    // not that the events a task queued have been delivered; many tests call processEvents() after
    // it.
    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }
    // Sets both owner lists before the feature model is reset. Tests that use the Catalog's
    // feature selection call this first.
    void loadFeatureModel() {
        auto* catalog = Catalog::getInstance();
        catalog->setAccessibleOwnerList(alice->GetOwners());
        catalog->setCompleteOwnerList(alice->GetAllOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureClassDescPtr cls;
    KYR::ClientUtils::FeatureDescListPtr features;
    NetworkInterface::ConnectionFactory previous;
    // Answers message boxes, dialogs and file choosers in place of a user, and records what was
    // asked. Answers must be queued before the action that asks for them.
    PrompterScope prompter;
    fs::path dir;
};

TEST_F(FeatureBrowserTest, ThePanelFollowsTheSelectionAndEditsStayInTheTable) {
    // The unprotected class comes first. Both cases share one class on the server, so the
    // protected case lifts the protection again before it leaves the loop.
    struct Case {
        bool isProtected;
        bool inserterVisible;
        bool panelEnabledForOneRow;
    } cases[] = {{false, true, true}, {true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isProtected);
        auto admin = server->connection("admin", "admin");
        admin->connect();
        if (c.isProtected) admin->ProtectFeatureClass(*cls);
        auto dialog = browse(cls);
        auto* b = dialog->content();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Browse feature class: alice.wells"));
        EXPECT_TRUE(b->cmb_kind_to_show->isHidden());
        ASSERT_TRUE(b->propertiesPanel());
        EXPECT_EQ(b->rightWidgetArea->widget(), b->propertiesPanel());
        EXPECT_EQ(b->model()->rowCount(), 3);
        EXPECT_EQ(!b->btn_clipboardInserter->isHidden(), c.inserterVisible);
        // With no row highlighted there is nothing to edit, so the panel is disabled whether or
        // not the class is protected.
        EXPECT_FALSE(b->rightWidgetArea->isEnabled());

        // One row fills the panel, and only protection keeps it disabled: w2 of the protected
        // class is shown but cannot be edited. Two rows empty and disable it. Going back to one
        // row shows that the empty state does not stick.
        select(b, {rowOf(b, "w2")});
        EXPECT_EQ(b->rightWidgetArea->isEnabled(), c.panelEnabledForOneRow);
        EXPECT_EQ(b->propertiesPanel()->GetObjectName(), QStringLiteral("w2"));
        select(b, {rowOf(b, "w1"), rowOf(b, "w3")});
        EXPECT_FALSE(b->rightWidgetArea->isEnabled());
        EXPECT_TRUE(b->propertiesPanel()->GetObjectName().isEmpty());
        select(b, {rowOf(b, "w3")});
        EXPECT_EQ(b->propertiesPanel()->GetObjectName(), QStringLiteral("w3"));
        // The class editor is offered from the row menu unless the class is protected.
        dialog->show();
        auto* view = b->featureClassWidget->tableView;
        // The menu is built for a point in the view, so w3's model row is mapped through the proxy
        // and the centre of its cell is used. The dialog was shown before this, so that the view
        // has been laid out.
        const QModelIndex shown = b->featureClassWidget->getProxy()->mapFromSource(b->model()->index(rowOf(b, "w3"), 0));
        // The menu is handed over to the caller, and the unique_ptr deletes it. The edit action is
        // a member of the table widget and is reached there, so its state can be checked apart
        // from the menu.
        std::unique_ptr<QMenu> menu(b->featureClassWidget->buildRowMenu(view->visualRect(shown).center()));
        ASSERT_TRUE(menu);
        EXPECT_TRUE(menu->actions().contains(b->featureClassWidget->actEditClass));
        EXPECT_EQ(b->featureClassWidget->actEditClass->isEnabled(), !c.isProtected);
        if (c.isProtected) {
            admin->DeprotectFeatureClass(*cls);
            continue;
        }
        // A name typed into the panel is a table edit; Cancel discards it.
        b->propertiesPanel()->edt_oname->setText(QStringLiteral("renamed"));
        // The panel's content is passed to the table by this call and not by the change of text
        // alone. Until it runs, the typed name is in the line edit only.
        b->SetObjectPropertiesFromWidget();
        const QModelIndex current = b->featureClassWidget->getCurrentIndex();
        EXPECT_EQ(b->model()->GetName(current), QStringLiteral("renamed"));
        EXPECT_GE(KYR::ClientGUI::testing::modifiedCells(*b->model()), 1u);
        // The default-column switch shows and hides the geometry column.
        const int geometry = b->model()->GetColumnNumber("color_red");
        // Both states are set explicitly, so the check does not depend on how the box stood when
        // the browser opened. The column looked at is "color_red", one of those the box hides.
        b->checkBox_hideColumns->setChecked(false);
        EXPECT_FALSE(b->featureClassWidget->tableView->isColumnHidden(geometry));
        b->checkBox_hideColumns->setChecked(true);
        EXPECT_TRUE(b->featureClassWidget->tableView->isColumnHidden(geometry));

        b->resize(1000, 420);
        dialog->show();
        const QImage shot = KYR::ClientGUI::testing::screenshot(*dialog, QStringLiteral("feature_browser.png"));
        // The feature table with the edited name is in the picture as the table draws it.
        EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, *dialog, *b->featureClassWidget->tableView->viewport()));
        // Cancel takes the edits out of the model itself: the same row reads "w3" again and no
        // cell counts as modified. The browser object still exists after the dialog closes, so its
        // model can be asked.
        dialog->reject();
        EXPECT_EQ(KYR::ClientGUI::testing::modifiedCells(*b->model()), 0u);
        EXPECT_EQ(b->model()->GetName(current), QStringLiteral("w3"));
    }
}

// An edit whose write the server refuses stays in the table with its apply bar, whether it was
// applied from the bar or by the browser's OK (which then keeps the browser open); applied
// again, it is stored, and OK then closes the browser.
TEST_F(FeatureBrowserTest, AnEditWhoseWriteIsRefusedStaysToBeAppliedAgain) {
    // The name the server holds for the feature of `geometryId`.
    const auto storedNameOf = [&](Id geometryId) {
        // Builds a separate model from a fresh load, so the answer comes from the server and not
        // from the edited table on the screen. The row is found by geometry id, since the name is
        // what the test changes. No match gives an empty string.
        FeatureClassModel stored(loadFeatureTable(alice, *cls, alice->GetFeatureClassDescription(*cls)), nullptr);
        for (int r = 0; r < stored.rowCount(); ++r)
            if (stored.GetDesc(stored.index(r, 0))->getGeometryId() == geometryId) return stored.GetName(stored.index(r, 0));
        return QString();
    };
    struct Case {
        const char* seam;
        bool byOk;
    } cases[] = {{"the apply bar", false}, {"OK", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seam);
        auto dialog = browse(cls);
        dialog->show();
        auto* b = dialog->content();
        auto* bar = qobject_cast<WidgetApply*>(b->featureClassWidget->applyWidget);
        ASSERT_TRUE(bar);
        // The second case still finds "w2" here, although the first has stored "w2 by the apply
        // bar": the edit changes the property value, while rowOf() looks at the descriptor's name.
        const int row = rowOf(b, "w2");
        ASSERT_GE(row, 0);
        const Id geometryId = b->model()->GetDesc(b->model()->index(row, 0))->getGeometryId();
        select(b, {row});
        const QString typed = QStringLiteral("w2 by ") + QString::fromLatin1(c.seam);
        b->propertiesPanel()->edt_oname->setText(typed);
        b->SetObjectPropertiesFromWidget();
        ASSERT_FALSE(bar->isHidden());
        // The lambda returns nothing, as ASSERT_TRUE requires, and a failed assertion ends only
        // the lambda. The calls are therefore wrapped in ASSERT_NO_FATAL_FAILURE, which stops the
        // test as well.
        const auto apply = [&] {
            if (c.byOk) dialog->accept();
            else bar->applyButton()->click();
            ASSERT_TRUE(waitFor([] { return idle(); }));
            QCoreApplication::processEvents();
        };

        // Only the next write is refused. The first apply() fails and must leave name, modified
        // cell and apply bar in place; the second sends the same edit unchanged and gets through.
        server->failNextWith<ex::KYRRuntimeException>("UpdateObjectPropertyValues", "refused");
        ASSERT_NO_FATAL_FAILURE(apply());
        EXPECT_TRUE(dialog->isVisible()) << "the refused write closed the browser";
        EXPECT_EQ(b->model()->GetName(b->model()->index(row, 0)), typed);
        EXPECT_GE(KYR::ClientGUI::testing::modifiedCells(*b->model()), 1u);
        EXPECT_FALSE(bar->isHidden()) << "nothing is offered to apply the kept edit again";

        ASSERT_NO_FATAL_FAILURE(apply());
        // Applied from the bar, the browser stays open and the bar disappears. Applied by OK, the
        // dialog closes with result 1, but not before the write has succeeded.
        EXPECT_EQ(dialog->isVisible(), !c.byOk);
        if (c.byOk) EXPECT_EQ(dialog->result(), 1);
        else EXPECT_TRUE(bar->isHidden());
        EXPECT_EQ(KYR::ClientGUI::testing::modifiedCells(*b->model()), 0u);
        EXPECT_EQ(storedNameOf(geometryId), typed);
    }

    // While OK's write still waits for a pool thread: Cancel (Escape, the window's close button)
    // resets no row under the write, and the browser closes once the edit is written; "cancel all"
    // stops the write before it sent anything, and the browser stays open with the edit.
    struct Waiting {
        // With "Cancel" the queued write goes on and "w1 by Cancel" is stored. With "cancel all"
        // the write never starts, so the server must still hold the name read into `before`.
        const char* seam;
        bool cancelAll;
    } waiting[] = {{"Cancel", false}, {"cancel all", true}};
    for (const auto& w : waiting) {
        SCOPED_TRACE(w.seam);
        auto dialog = browse(cls);
        dialog->show();
        auto* b = dialog->content();
        auto* bar = qobject_cast<WidgetApply*>(b->featureClassWidget->applyWidget);
        ASSERT_TRUE(bar);
        const int row = rowOf(b, "w1");
        ASSERT_GE(row, 0);
        const Id geometryId = b->model()->GetDesc(b->model()->index(row, 0))->getGeometryId();
        const QString before = storedNameOf(geometryId);
        const QString typed = QStringLiteral("w1 by ") + QString::fromLatin1(w.seam);
        select(b, {row});
        b->propertiesPanel()->edt_oname->setText(typed);
        b->SetObjectPropertiesFromWidget();
        {
            // The pool is cut down to one thread, which is held, so the write that accept() starts
            // can only queue. Everything in this block happens before the write runs; leaving the
            // block frees the thread.
            KYR::ClientGUI::testing::OnePoolThread pool(true);
            dialog->accept();
            if (w.cancelAll) TaskManager::getInstance()->InterruptAll();
            else dialog->reject();
            // Neither call may take effect at once: the dialog stays visible and the row keeps the
            // typed name, because the queued write still has to read it.
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(b->model()->GetName(b->model()->index(row, 0)), typed);
        }
        ASSERT_TRUE(waitFor([] { return idle(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog->isVisible(), w.cancelAll);
        if (w.cancelAll) {
            EXPECT_EQ(storedNameOf(geometryId), before);
            EXPECT_EQ(b->model()->GetName(b->model()->index(row, 0)), typed);
            EXPECT_FALSE(bar->isHidden());
            // No write is under way any more, so this time Cancel closes the browser.
            dialog->reject();
            EXPECT_FALSE(dialog->isVisible()) << "the stopped write left the browser that cannot be closed";
        } else {
            // The dialog ends with result 1 although reject() was called last: the OK given first
            // decides once its write is done.
            EXPECT_EQ(dialog->result(), 1);
            EXPECT_EQ(storedNameOf(geometryId), typed) << "the write took the reset row";
        }
    }
}

TEST_F(FeatureBrowserTest, TheClassEditorOpensFromTheTableWhichReloadsAfterwards) {
    auto dialog = browse(cls);
    auto* b = dialog->content();
    // The spies are connected before the action is triggered, so that signals sent during the
    // trigger are counted.
    QSignalSpy modified(b->featureClassWidget, &FeatureClassManipulatorWidget::currentClassModfied);
    QSignalSpy refreshed(b->featureClassWidget, &FeatureClassManipulatorWidget::refreshed);
    QString title;
    // The return value stands for the dialog's result; 0 closes the editor without accepting it.
    // The signal is expected once and the table is reloaded all the same, so neither depends on
    // OK.
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        EXPECT_TRUE(dynamic_cast<EditFeatureClassDialog*>(&d));
        title = d.windowTitle();
        return 0;
    });
    // The prompter answers the dialog within this call, so the title is already filled in when the
    // next line reads it. Only the reload runs as a task and has to be waited for.
    b->featureClassWidget->actEditClass->trigger();
    EXPECT_TRUE(title.contains(QStringLiteral("wells"))) << title.toStdString();
    EXPECT_EQ(modified.count(), 1);
    ASSERT_TRUE(waitFor([&] { return idle() && refreshed.count() == 1; }));
}

TEST_F(FeatureBrowserTest, TheThemeLabelNamesTheMatchedProperties) {
    // Stores a colour scale on the server, where the themes model reads it from. Both scales have
    // to exist before the loop loads the first model.
    const auto theme = [&](const std::string& label, const std::string& regEx) {
        auto scale = boost::make_shared<DynamicDiscreteScale>();
        scale->setLabel(label);
        scale->setRegEx(regEx);
        scale->setNdvColor(ColorRGBA(0, 0, 0, 1));
        alice->CreateUpdateDynamicColorScale(scale);
    };
    theme("none", "nothing*");
    theme("two", "d*");
    // Of the ten properties exactly three begin with "d", so the pattern "d*" gives depth, drilled
    // and dry, in name order. No name fits "nothing*", which gives the text for no match. The
    // default theme shows no label at all.
    struct Case {
        const char* theme;  // null: the default theme
        bool shown;
        QString matches;
    } cases[] = {{nullptr, false, {}},
                 {"none", true, QStringLiteral("&lt;none&gt; (no match)")},
                 {"two", true, QStringLiteral("\"depth\", \"drilled\", \"dry\"")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme ? c.theme : "default");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        auto themes = std::make_shared<ThemesModel>();
        themes->refreshFromNetwork(alice);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The search starts at position 1, because position 0 is the default theme, which stays
        // current when the case names none.
        if (c.theme)
            for (int row = 1; row < themes->rowCount(); ++row)
                if (themes->getThemeByPosition(row)->getLabel() == c.theme) themes->setCurrentThemePosition(row);
        // The model is installed before the browser is opened, as the label is checked right after
        // browse() and no theme is changed while it is open.
        Catalog::getInstance()->setThemesModel(themes);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        auto dialog = browse(cls);
        auto* label = dialog->content()->label_theme;
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(!label->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_TRUE(label->text().startsWith(QStringLiteral("<b>Theme</b>: <h2>%1</h2><br>").arg(c.theme)));
            EXPECT_TRUE(label->text().endsWith(QStringLiteral("<b>Match on</b>: ") + c.matches)) << label->text().toStdString();
        }
    }
}

TEST_F(FeatureBrowserTest, AnActiveFilterColoursTheButtonUntilTheTableIsRefreshed) {
    auto dialog = browse(cls);
    auto* b = dialog->content();
    auto* state = b->featureClassWidget->getFilterState();
    ASSERT_TRUE(state);
    // The pattern is written into the shared filter state and the dialog's signal is sent by hand,
    // as if the user had typed it. The proxy then passes one of the three rows, while the model
    // keeps them all.
    state->nameFilter.setPattern(QStringLiteral("w2"));
    emit b->filterDialog()->filterChanged();
    EXPECT_EQ(b->featureClassWidget->getProxy()->rowCount(), 1);
    EXPECT_EQ(b->btn_filter->styleSheet(), QStringLiteral("background-color: #9fe2bf"));
    // Runs the handler for a refreshed table directly, so the button's reset is checked without a
    // reload.
    b->ReceiveRefreshedTableManipulator();
    EXPECT_TRUE(b->btn_filter->styleSheet().isEmpty());

    // A reload makes a new table with a new filter state, which the filter dialog takes over.
    b->refresh();
    // The old state is only compared by address here and not read, since the reload may have
    // destroyed it together with its table.
    ASSERT_TRUE(waitFor([&] { return idle() && b->featureClassWidget->getFilterState() != state; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(b->featureClassWidget->getProxy()->rowCount(), 3);
    EXPECT_TRUE(b->btn_filter->styleSheet().isEmpty());
}

TEST_F(FeatureBrowserTest, TheGlobalSelectionIsShownAndAppliedForThisClassOnly) {
    // A second class with a checked feature of its own shows whether applying the browser's
    // selection disturbs what was chosen elsewhere.
    auto other = makeClass("other", KYR::Geometry::GeometryTypes::PointSet, {});
    const auto elsewhere = upload(other, "o1", {{0, 0, 0}});
    loadFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The global selection starts as w1 and o1, one feature from each class, and is set before the
    // browser opens, so that the table has a state to take over.
    selection->SetCheckedByGeometryId(long((*features)[0]->getGeometryId()), true, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    selection->SetCheckedByGeometryId(long(elsewhere->getGeometryId()), true, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    auto dialog = browse(cls);
    auto* b = dialog->content();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* m = b->model();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const int select = m->GetSelectColumnNo();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(m->isSelected(m->index(rowOf(b, "w1"), select)));
    EXPECT_FALSE(m->isSelected(m->index(rowOf(b, "w2"), select)));
    // Traced: w1 is taken out, w2 and w3 are put in, and o1 belongs to a class this table does not
    // show. After applySelection() the global set is w2, w3 and o1.
    m->setSelect(m->index(rowOf(b, "w1"), select), false);
    m->setSelect(m->index(rowOf(b, "w2"), select), true);
    m->setSelect(m->index(rowOf(b, "w3"), select), true);
    b->applySelection();
    std::set<std::string> global;
    for (const auto& f : *selection->getFeatures()) global.insert(f->getName());
    EXPECT_EQ(global, (std::set<std::string>{"w2", "w3", "o1"}));
}

TEST_F(FeatureBrowserTest, ChildModeListsTheKindsAndSwitchesBetweenThem) {
    const auto detailed = alice->GetFeatureClassDescription(*cls);
    // Makes a table in memory with the given number of rows, without asking the server. The parent
    // feature gives the dialog its title, and the kind is what the selector lists.
    const auto table = [&](const std::string& kind, int rows) {
        std::vector<std::vector<QVariant>> values;
        for (int r = 0; r < rows; ++r) values.push_back({QStringLiteral("%1 %2").arg(ToQString(kind)).arg(r)});
        auto data = KYR::ClientGUI::testing::makeTableData(detailed, {{"oname", DataType::Text}}, values);
        data.parentFeature = (*features)[0];
        data.subFeatureKind = kind;
        return data;
    };
    loadFeatureModel();
    struct Case {
        // A single kind needs no selector. The three kinds are given out of order and have 2, 1
        // and 3 rows, so both the sorting and the table shown can be told from the results.
        std::vector<std::pair<std::string, int>> kinds;
        bool selectorShown;
    } cases[] = {{{{"horizon", 2}}, false}, {{{"horizon", 2}, {"fault", 1}, {"well", 3}}, true}};
    for (const auto& c : cases) {
        ChildFeatureTables tables;
        for (const auto& [kind, rows] : c.kinds) tables[kind] = table(kind, rows);
        SelectFeaturesDialog dialog(nullptr, alice, nullptr, tables, true, NetworkPtr());
        auto* b = dialog.content();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Browse child features of: w1"));
        EXPECT_TRUE(b->isChildMode());
        EXPECT_FALSE(b->propertiesPanel());
        EXPECT_TRUE(b->rightWidgetArea->isHidden());
        EXPECT_EQ(!b->cmb_kind_to_show->isHidden(), c.selectorShown);
        // The first kind in key order is shown first.
        EXPECT_EQ(b->featureClassWidget->getSubFeatureKind(), tables.begin()->first);
        if (!c.selectorShown) continue;
        ASSERT_EQ(b->cmb_kind_to_show->count(), 3);
        EXPECT_EQ(b->cmb_kind_to_show->itemText(0), QStringLiteral("fault"));
        EXPECT_EQ(b->cmb_kind_to_show->itemText(2), QStringLiteral("well"));
        // Entries follow key order: fault, horizon, well. Index 2 is therefore "well", whose 3
        // rows tell it from the others.
        b->cmb_kind_to_show->setCurrentIndex(2);
        EXPECT_EQ(b->featureClassWidget->getSubFeatureKind(), "well");
        EXPECT_EQ(b->model()->rowCount(), 3);
        // A child table leaves the global selection alone.
        b->model()->setSelect(b->model()->index(0, b->model()->GetSelectColumnNo()), true);
        // Nothing was checked globally before, so the selection has to be still empty although a
        // child row is selected and applied.
        b->applySelection();
        EXPECT_TRUE(Catalog::getInstance()->getFeatureSelectionModel()->empty());

        b->resize(800, 300);
        dialog.show();
        const QImage shot = dialog.grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/feature_browser_child_mode.png")));
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *b->cmb_kind_to_show, "well"));
    }
}

TEST_F(FeatureBrowserTest, ChildFeaturesOpenASecondBrowser) {
    auto shapes = makeClass("shapes", KYR::Geometry::GeometryTypes::PointSet, {FeatureClassTag::ShapefileCollection});
    const auto parent = upload(shapes, "parent", {{0, 0, 0}});
    // The parts are ordinary features of the same class until the server is told their parent, so
    // the second browser has to list them by that relation.
    for (const char* name : {"part a", "part b"})
        server->setParentFeature(upload(shapes, name, {{1, 1, 1}})->getGeometryId(), parent->getGeometryId());
    auto dialog = browse(shapes);
    auto* b = dialog->content();
    b->ShowChildFeatures(parent);
    SelectFeaturesDialog* child = nullptr;
    // The children are loaded by a task, so the second browser appears some time after the call.
    // It is found as a child object of the first, and null means that it is not there yet.
    ASSERT_TRUE(waitFor([&] {
        const auto found = b->findChildren<SelectFeaturesDialog*>();
        child = found.isEmpty() ? nullptr : found.front();
        return child != nullptr;
    }));
    EXPECT_EQ(child->windowTitle(), QStringLiteral("Browse child features of: parent"));
    EXPECT_TRUE(child->isModal());
    EXPECT_TRUE(child->content()->isChildMode());
    EXPECT_EQ(child->content()->model()->rowCount(), 2);
    EXPECT_EQ(child->content()->featureClassWidget->getSubFeatureKind(), "shp-subfeature");
    // The second browser is modal to the application's other windows, so it is closed before the
    // first is destroyed.
    child->close();
}

TEST_F(FeatureBrowserTest, OldValuesAreRestoredIntoTheTableByDataType) {
    const auto w1 = (*features)[0];
    // Dates are kept as milliseconds since the epoch. The odd 89 ms show whether they survive the
    // way through the history, and the newer value lies 1000 ms later, so the two cannot be
    // confused.
    const qint64 before = QDateTime::fromString(QStringLiteral("2020-03-04T05:06:07.089Z"), Qt::ISODateWithMs).toMSecsSinceEpoch();
    struct Case {
        const char* property;
        boost::any old, now;
        QVariant expected;  // the table's display of the restored cell
    } cases[] = {
        {"depth", boost::any(12.5), boost::any(99.0), QVariant(12.5)},
        {"rock", boost::any(std::string("sand")), boost::any(std::string("clay")), QVariant(QStringLiteral("sand"))},
        {"drilled", boost::any(std::int64_t(before)), boost::any(std::int64_t(before + 1000)),
         QVariant(QDateTime::fromMSecsSinceEpoch(before).toString(Qt::ISODateWithMs))},
    };
    // The old value is written first and the new one over it, so the table loads with the new
    // value and the old one exists only in the history.
    for (const auto& c : cases) {
        setValue(cls, w1, c.property, c.old);
        setValue(cls, w1, c.property, c.now);
    }
    auto dialog = browse(cls);
    auto* b = dialog->content();
    const int row = rowOf(b, "w1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // The callback stands for a user who looks for the old value and restores it. It captures
        // the case by reference, which holds because the loop waits until the callback has been
        // taken before it goes on.
        prompter->dialogAnswers.push_back([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Object Property Value History"));
            auto* widget = d.findChild<VersionedObjectPropertyWidget*>();
            auto* proxy = qobject_cast<QSortFilterProxyModel*>(widget->tableView->model());
            auto* history = dynamic_cast<VersionedObjectPropertyModel*>(proxy->sourceModel());
            const auto column = b->model()->GetColumnNumber(c.property);
            // Rows are read through the proxy and mapped to the history model, since the signal
            // expects an index of the proxy.
            for (int r = 0; r < proxy->rowCount(); ++r) {
                const auto version = history->valueAt(proxy->mapToSource(proxy->index(r, 0)));
                if (!version || !version->value || version->value->isNullValue()) continue;
                if (version->value->ToString() != TableAttributeVal(nullptr, c.old).ToString()) continue;
                // Equal text is not enough, because the history lists the values of all the
                // feature's properties. The property id has to match too, or a value could be
                // restored into the wrong column.
                if (b->model()->GetPropertyDesc(column)->getId() != version->objectPropertyId) continue;
                emit widget->restoreValueAtRequested(proxy->index(r, 0));
            }
            return 0;
        });
        b->ShowObjectPropertyValueHistory(w1, "");
        // An empty queue means that the dialog was opened and answered. Being idle alone would not
        // show that, as it holds as well when nothing was started.
        ASSERT_TRUE(waitFor([&] { return idle() && prompter->dialogAnswers.empty(); }));
        QCoreApplication::processEvents();
        const QModelIndex cell = b->model()->index(row, b->model()->GetColumnNumber(c.property));
        EXPECT_EQ(cell.data(), c.expected);
    }
    // Only the cells restored are edits, and nothing reached the server.
    EXPECT_EQ(KYR::ClientGUI::testing::modifiedCells(*b->model()), 3u);

    // An old colour value becomes the row's colour, not a value of its own column.
    setValue(cls, w1, "tint", boost::any(ColorRGBA(1, 0, 0, 1)));
    // Red is overwritten by blue, so the colour loaded is blue, and red can come only from the
    // history.
    setValue(cls, w1, "tint", boost::any(ColorRGBA(0, 0, 1, 1)));
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto* widget = d.findChild<VersionedObjectPropertyWidget*>();
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(widget->tableView->model());
        auto* history = dynamic_cast<VersionedObjectPropertyModel*>(proxy->sourceModel());
        for (int r = 0; r < proxy->rowCount(); ++r) {
            const auto version = history->valueAt(proxy->mapToSource(proxy->index(r, 0)));
            if (!version || !version->value || version->value->isNullValue()) continue;
            // The pointer form of any_cast gives null for values of another type, which skips the
            // other properties. A red part of 1 then picks the old colour (1, 0, 0) and not the
            // new one (0, 0, 1).
            if (const auto* c = boost::any_cast<ColorRGBA>(&version->value->getBoostAny()); c && c->r == 1)
                emit widget->restoreValueAtRequested(proxy->index(r, 0));
        }
        return 0;
    });
    b->ShowObjectPropertyValueHistory(w1, "");
    ASSERT_TRUE(waitFor([&] { return idle() && prompter->dialogAnswers.empty(); }));
    QCoreApplication::processEvents();
    const QColor colour = b->model()->GetColor(b->model()->index(row, 0));
    EXPECT_EQ(colour.red(), 255);
    EXPECT_EQ(colour.blue(), 0);
    // Table columns and record columns are numbered separately, so the number is translated before
    // the record is asked. The colour went to the row, hence "tint" itself must not count as
    // modified.
    const int tint = b->model()->GetRecordColumnFromModelColumn(b->model()->GetColumnNumber("tint"));
    EXPECT_FALSE(b->model()->getRecord(row)->isModified(tint));

    // A failing request shows the error box.
    server->failNextWith<ex::KYRRuntimeException>("ListObjectPropertyValueHistory", "history gone");
    // No dialog answer is queued here: the request fails, and the error box has to come in place
    // of the history.
    b->ShowObjectPropertyValueHistory(w1, "");
    ASSERT_TRUE(waitFor([&] { return idle() && !prompter->messages.empty(); }));
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Error during request of object property value history"));
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("history gone"));
}

// A history request that "cancel all" stops before a pool thread takes it up asked nothing: no
// dialog opens (an empty one would say the feature has no history).
TEST_F(FeatureBrowserTest, AValueHistoryCancelledBeforeItRunsShowsNoDialog) {
    auto dialog = browse(cls);
    // The counter is compared with its value from here on, so the check does not depend on dialogs
    // opened earlier.
    const int dialogs = prompter->dialogs;
    {
        // The only pool thread is held, so the request is queued but cannot start. It is
        // interrupted in that state, and only then is the thread released to take it up.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        dialog->content()->ShowObjectPropertyValueHistory((*features)[0], "");
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor(idle));
    }
    QCoreApplication::processEvents();
    // The call count of zero proves that the request was stopped before it reached the server, not
    // that its answer was dropped.
    EXPECT_EQ(server->callCount("ListObjectPropertyValueHistory"), 0);
    EXPECT_EQ(prompter->dialogs, dialogs);
    EXPECT_TRUE(prompter->messages.empty());
}

// A history request stopped in the "Task" window while its call waits: the answer that comes
// afterwards opens no dialog and shows no box; the window is given back at once.
TEST_F(FeatureBrowserTest, AValueHistoryStoppedWhileItsCallWaitsShowsNothingWhenTheAnswerComes) {
    auto dialog = browse(cls);
    const int dialogs = prompter->dialogs;
    server->block("ListObjectPropertyValueHistory");
    dialog->content()->ShowObjectPropertyValueHistory((*features)[0], "");
    // Goes on only once the call has arrived at the server and waits there, at most 10 seconds.
    // Stopping earlier would test the other case, a task that has not begun.
    ASSERT_TRUE(server->waitUntilBlocked("ListObjectPropertyValueHistory", 1, std::chrono::seconds(10)));
    EXPECT_EQ(TaskManager::getInstance()->blockingTaskCount(), 1);
    TaskManager::getInstance()->StopBlockingTasks();
    // The count drops to zero while the call is still held by the server, so the window does not
    // wait for the answer.
    EXPECT_EQ(TaskManager::getInstance()->blockingTaskCount(), 0);
    server->release("ListObjectPropertyValueHistory");
    ASSERT_TRUE(waitFor(idle));
    // Gives a late dialog or box 50 ms to appear. Being idle does not rule one out, since it could
    // still be queued as an event.
    QTest::qWait(50);
    EXPECT_EQ(prompter->dialogs, dialogs) << "the stopped request opened its history";
    // The text behind the check is read only when the check fails, which means that there is a
    // first message to read.
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

TEST_F(FeatureBrowserTest, TheCommitsOfAFeatureChangeTheGlobalActiveCommitOnlyWhenAnotherIsChosen) {
    const auto w1 = (*features)[0];
    KYR::Geometry::ClientGeometry g;
    g.name = "w1";
    g.geometryType = cls->getGeomtype();
    g.vertices = {{4, 5, 6}};
    // Updating w1 makes the second of its two commits; the upload made the first. Both exist
    // before the commit model is reset, so that the model knows them.
    alice->InstantUpdateFeature(g, w1->geometryId, *cls, KYR::kInvalidId, false);
    auto* catalog = Catalog::getInstance();
    catalog->resetGlobalCommitLogModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* global = catalog->getGlobalCommitLogModel();
    ASSERT_TRUE(global);
    const Id newest = global->getActiveCommitKey();
    const auto commits = alice->ListCommitsByFeature(*w1);
    ASSERT_EQ(commits->size(), 2u);
    // With two commits, the one that is not active is the older. The -1 holds the place until the
    // loop finds it.
    Id older = -1;
    for (const auto& c : *commits)
        if (c->getKey() != newest) older = c->getKey();
    auto dialog = browse(cls);
    QSignalSpy changed(global, &CommitLogModel::activeCommitChanged);
    // The order of the cases counts: the first must leave the newest commit active, since the
    // second expects to find it when its dialog opens. The spy runs through both, so `emitted` is
    // a total: 0 after the first, 1 after the second.
    struct Case {
        bool choose;  // choose the older commit before OK
        Id expected;
        int emitted;
    } cases[] = {{false, newest, 0}, {true, older, 1}};
    for (const auto& c : cases) {
        prompter->dialogAnswers.push_back([&](QDialog& d) {
            auto* model = static_cast<CommitsDialog&>(d).mainwidget()->commitModel();
            EXPECT_EQ(model->rowCount(), 2);
            EXPECT_EQ(model->getActiveCommitKey(), newest);
            // Ticking a commit changes the dialog's model alone. The global model follows only
            // because the callback returns 1, which stands for OK.
            if (c.choose)
                for (int r = 0; r < model->rowCount(); ++r)
                    if (model->ItemFromIndex(model->index(r, 0))->getKey() == older)
                        model->setData(model->index(r, 0), Qt::Checked, Qt::CheckStateRole);
            return 1;
        });
        // Nothing is waited for: the dialog is opened and answered within the call, and the global
        // commit is checked right after it.
        dialog->content()->ShowCommits(w1);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(global->getActiveCommitKey(), c.expected);
        EXPECT_EQ(changed.count(), c.emitted);
    }
}

TEST_F(FeatureBrowserTest, HullOperationsActOnlyOnFeaturesOfTheMatchingStatus) {
    auto tins = makeClass("tins", KYR::Geometry::GeometryTypes::Tin, {});
    const std::vector<KYR::Geometry::Point3> triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const auto with = upload(tins, "with", triangle);
    const auto without = upload(tins, "without", triangle);
    // Only "with" gets a hull. Each operation is then given both features and has to leave out the
    // one whose status does not fit: computing and uploading skip "with", deleting skips
    // "without".
    alice->calculateConcaveHull(with->getGeometryId());
    const auto both = std::vector<FeatureDescPtr>{with, without};

    struct Case {
        const char* name;
        std::function<void(SelectFeaturesWidget*)> run;
        const char* operation;
        Id called;  // the one feature called for
    } cases[] = {
        {"compute", [&](SelectFeaturesWidget* b) { b->ComputeHull(guiList(both)); }, "calculateConcaveHull",
         without->getGeometryId()},
        {"upload",
         [&](SelectFeaturesWidget* b) {
             // The stream is a temporary, so the file is closed before the upload reads it. The
             // answer is queued inside the case, because only the upload asks for a file.
             const auto file = dir / "hull.pl";
             std::ofstream(file) << "GOCAD PLine 1\n";
             prompter->fileAnswers.push_back(QString::fromStdString(file.string()));
             b->UploadHull(guiList(both));
         },
         "uploadLatestHullForGeometry", without->getGeometryId()},
        {"delete", [&](SelectFeaturesWidget* b) { b->DeleteHull(guiList(both)); }, "deleteLatestGeometryHull",
         with->getGeometryId()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = browse(tins);
        // Counted per case, because the test calls the same operations itself: computing starts at
        // 1 from the preparation, and deleting starts at 2, as the two cases before it each took
        // their hull away again.
        const auto before = requestsOf(c.operation).size();
        c.run(dialog->content());
        ASSERT_TRUE(waitFor(idle));
        QCoreApplication::processEvents();
        const auto calls = requestsOf(c.operation);
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().geometryIds, (std::vector<Id>{c.called}));
        // Nothing failed: no report.
        for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->windowTitle().endsWith(QStringLiteral("Error Report")));
        if (std::string(c.name) == "delete") break;
        // The upload and compute leave the server as it was before for the next case.
        alice->deleteLatestGeometryHull(without->getGeometryId());
    }
    // The upload left the folder of the chosen file, not the file itself, as the starting point
    // for the next choice.
    EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), QString::fromStdString(dir.string()));

    // A refused computation is reported for its feature; a cancelled file choice starts nothing.
    auto dialog = browse(tins);
    // After the delete case neither feature has a hull, so the batch covers both. Only the first
    // call is refused, and the report has to name that failure.
    server->failNextWith<ex::KYRRuntimeException>("calculateConcaveHull", "too few points");
    dialog->content()->ComputeHull(guiList(both));
    ASSERT_TRUE(waitFor([&] { return idle() && !reportText(QStringLiteral("Compute Hull Error Report")).isEmpty(); }));
    EXPECT_TRUE(reportText(QStringLiteral("Compute Hull Error Report")).contains(QStringLiteral("too few points")));
    const auto uploads = requestsOf("uploadLatestHullForGeometry").size();
    // No file answer is queued, which the prompter treats as a cancelled choice. The browser must
    // then be idle at once and the number of uploads unchanged.
    dialog->content()->UploadHull(guiList(both));
    EXPECT_TRUE(idle());
    EXPECT_EQ(requestsOf("uploadLatestHullForGeometry").size(), uploads);
}

// A hull or texture batch that "cancel all" stops before a pool thread takes it up did nothing:
// its report names each feature it was for as interrupted.
TEST_F(FeatureBrowserTest, HullAndTextureBatchesCancelledBeforeTheyRunReportTheirFeatures) {
    auto tins = makeClass("tins", KYR::Geometry::GeometryTypes::Tin, {FeatureClassTag::TexturedGeometry});
    const std::vector<KYR::Geometry::Point3> triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const auto a = upload(tins, "tin a", triangle);
    const auto b = upload(tins, "tin b", triangle);
    const auto picture = dir / "rock.png";
    std::ofstream(picture) << "png bytes";
    struct Case {
        const char* operation;
        QString title;
        std::function<void(SelectFeaturesWidget*)> run;
        // The number of features the batch was started for, and so the number of "Task
        // Interrupted" entries its report must have: 2 for the hull, 1 for each texture transfer.
        int features;
    } cases[] = {
        {"calculateConcaveHull", QStringLiteral("Compute Hull Error Report"),
         [&](SelectFeaturesWidget* w) { w->ComputeHull(guiList({a, b})); }, 2},
        {"uploadTextureForGeometry", QStringLiteral("Upload Texture Error Report"),
         [&](SelectFeaturesWidget* w) {
             prompter->fileAnswers.push_back(QString::fromStdString(picture.string()));
             w->UploadTexture(a);
         },
         1},
        {"downloadTextureForGeometry", QStringLiteral("Download Texture Error Report"),
         [&](SelectFeaturesWidget* w) {
             prompter->fileAnswers.push_back(QString::fromStdString(dir.string()));
             w->DownloadTexture(a);
         },
         1},
    };
    // One browser serves all the cases. The reports have different titles, so one that is still
    // open from an earlier case is not taken for the next.
    auto dialog = browse(tins);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        {
            // Holds the only pool thread, so that the batch is interrupted while it is queued. The
            // wait for the report stays inside the block, after the thread has been released.
            KYR::ClientGUI::testing::OnePoolThread pool(true);
            c.run(dialog->content());
            TaskManager::getInstance()->InterruptAll();
            pool.release();
            ASSERT_TRUE(waitFor([&] { return idle() && !reportText(c.title).isEmpty(); }));
        }
        // Zero calls show that the batch was stopped before its first request. Both hull and
        // texture batches include "tin a", so its name is looked for in each report.
        EXPECT_EQ(server->callCount(c.operation), 0);
        const QString text = reportText(c.title);
        EXPECT_EQ(text.count(QStringLiteral("Task Interrupted")), c.features) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("tin a")));
    }
}

TEST_F(FeatureBrowserTest, TexturesAndImagesMoveThroughTheFoldersChosen) {
    auto textured = makeClass("textured", KYR::Geometry::GeometryTypes::Tin, {FeatureClassTag::TexturedGeometry});
    const auto f = upload(textured, "surface", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto dialog = browse(textured);
    auto* b = dialog->content();

    // Upload: the picture's folder is remembered.
    const auto picture = dir / "in" / "rock.png";
    // The picture lies in a folder of its own, so the remembered path can be told from the test's
    // folder and from the download folders.
    fs::create_directories(picture.parent_path());
    std::ofstream(picture) << "png bytes";
    prompter->fileAnswers.push_back(QString::fromStdString(picture.string()));
    b->UploadTexture(f);
    ASSERT_TRUE(waitFor(idle));
    EXPECT_EQ(prompter->files.back().caption, QStringLiteral("Select Texture file for Upload"));
    EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), QString::fromStdString(picture.parent_path().string()));
    ASSERT_EQ(requestsOf("uploadTextureForGeometry").size(), 1u);
    // The request says whether a texture is new or replaces one. The first upload finds none in
    // the table and sends "new".
    EXPECT_EQ(requestsOf("uploadTextureForGeometry")[0].text, "new");
    // Once the reloaded table knows the texture, a further upload replaces it.
    ASSERT_TRUE(waitFor([&] { return idle() && b->model()->GetTextureStatus(long(f->getGeometryId())) == 1; }));
    // The wait before this is for the reloaded table, not merely for the end of the upload: the
    // browser would otherwise still take the feature for one without a texture.
    prompter->fileAnswers.push_back(QString::fromStdString(picture.string()));
    b->UploadTexture(f);
    ASSERT_TRUE(waitFor(idle));
    ASSERT_EQ(requestsOf("uploadTextureForGeometry").size(), 2u);
    EXPECT_EQ(requestsOf("uploadTextureForGeometry")[1].text, "replace");

    // Download: a stored name that climbs out of the folder is written as one sanitised
    // component inside it, and a second download does not replace the first.
    server->setTexture(f->getGeometryId(), "../../escape me.png", "stored bytes");
    // Two levels below the test's folder, so that a name with "../../" would lead to a place
    // inside it, which the checks below can look at and TearDown removes.
    const auto out = dir / "out" / "deeper";
    fs::create_directories(out);
    for (int i = 0; i < 2; ++i) {
        prompter->fileAnswers.push_back(QString::fromStdString(out.string()));
        b->DownloadTexture(f);
        ASSERT_TRUE(waitFor(idle));
    }
    // Slashes and the blank become underscores, while the dots stay: "../../escape me.png" turns
    // into ".._.._escape_me.png". The second download finds that name taken and puts "_1" before
    // the extension.
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(out)) written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{".._.._escape_me.png", ".._.._escape_me_1.png"}));
    EXPECT_FALSE(fs::exists(dir / "escape me.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "escape me.png"));
    EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), QString::fromStdString(out.string()));

    // The image download remembers its folder as the save-to path; a failure shows one box.
    const auto images = dir / "images";
    // The download is made to fail, yet its folder is remembered: the path is stored when it is
    // chosen and does not depend on success.
    fs::create_directories(images);
    prompter->fileAnswers.push_back(QString::fromStdString(images.string()));
    server->failNextWith<ex::KYRRuntimeException>("downloadTextureForGeometry", "no image");
    b->DownloadImage(f);
    ASSERT_TRUE(waitFor([&] { return idle() && !prompter->messages.empty(); }));
    EXPECT_EQ(Catalog::getInstance()->getLastUsedSaveToPath(), QString::fromStdString(images.string()));
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Error during download of the image"));

    // Without the image metadata property the image upload asks for nothing.
    const auto asked = prompter->files.size();
    // The class "textured" has no property "m_subfeature_image_metadata", so no file chooser
    // opens. The number of choosers asked for stays the same, and no task starts.
    b->UploadImage(f);
    EXPECT_EQ(prompter->files.size(), asked);
    EXPECT_TRUE(idle());
}

TEST_F(FeatureBrowserTest, AnImageGoesUpWithItsMetadataUnlessTheMetadataIsCancelled) {
    FeatureClassDetailedDesc def;
    def.name = "sections";
    def.owner = alice->GetOwners()->front();
    def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    // The property's name is what makes the browser offer the image upload; the metadata is stored
    // as its text value.
    def.objectProperties["m_subfeature_image_metadata"] = property("m_subfeature_image_metadata", DataType::Text);
    const auto sections = alice->CreateFeatureClass(def);
    KYR::Geometry::ClientGeometry g;
    g.name = "s1";
    g.geometryType = sections->getGeomtype();
    g.vertices = {{0, 0, 0}};
    // Uploaded through the connection and not with upload(), which would look for "oname", a
    // property this class does not have.
    const auto f = alice->UploadNewFeature(g, *sections, KYR::kInvalidId, false);
    const auto picture = dir / "pictures" / "section.png";
    fs::create_directories(picture.parent_path());
    // A real picture of 8 by 4 pixels, unlike the plain text used as a texture elsewhere. save()
    // picks the format from the file's extension.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    auto dialog = browse(sections);
    auto* b = dialog->content();
    // A path that no step of the test would choose, so it shows whether the cancelled upload
    // touched the remembered folder.
    Catalog::getInstance()->setLastUsedUploadFromFilePath(QStringLiteral("/nowhere"));

    // The metadata dialog cancelled: nothing goes up, the folder is not remembered.
    prompter->fileAnswers.push_back(QString::fromStdString(picture.string()));
    // The file is chosen, but the metadata dialog returns 0. The file choice alone must neither
    // send anything nor change the remembered folder.
    prompter->dialogAnswers.push_back([](QDialog&) { return 0; });
    b->UploadImage(f);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(requestsOf("uploadTextureForGeometry").empty());
    EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), QStringLiteral("/nowhere"));

    prompter->fileAnswers.push_back(QString::fromStdString(picture.string()));
    // Returns 1 with the dialog's own values left as they are, so the stored text comes from what
    // the dialog fills in.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Define Image Metadata"));
        return 1;
    });
    b->UploadImage(f);
    ASSERT_TRUE(waitFor(idle));
    EXPECT_EQ(prompter->files.back().caption, QStringLiteral("Select Image file for Upload"));
    ASSERT_EQ(requestsOf("uploadTextureForGeometry").size(), 1u);
    // Read back from the server. The text is only searched for one key, so the test does not fix
    // the whole format of the metadata.
    const auto values = alice->GetObjectPropertyValues(*f);
    const auto stored = values->find("m_subfeature_image_metadata");
    ASSERT_NE(stored, values->end());
    EXPECT_NE(stored->second->getAs<std::string>().find("depth_extension"), std::string::npos);
    EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), QString::fromStdString(picture.parent_path().string()));
}

TEST_F(FeatureBrowserTest, DeletingReportsWhatStaysAndACancelledRun) {
    auto dialog = browse(cls);
    auto* browser = dialog->content();

    // No deletes nothing
    prompter->answers = {QMessageBox::No};
    // With No as the answer nothing may be started, so the task count is checked right after the
    // call, without waiting.
    browser->DeleteFeatures(guiList(*features));
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    EXPECT_EQ(remaining().size(), 3u);
    EXPECT_TRUE(prompter->messages[0].text.startsWith(QStringLiteral("All the 3 selected objects will be removed.")));

    // the second is linked in the model tree: the others go, the report names it
    auto admin = server->connection("admin", "admin");
    admin->connect();
    // The link is made by an administrator on the server while the browser is open, so the browser
    // cannot see it in its table and learns of it from the server's refusal.
    admin->CreateLinkAdjacency(0, (*features)[1]->geometryId, LinkTargetType::Feature, alice->GetOwners()->front()->getId(), 0);
    prompter->answers = {QMessageBox::Yes};
    browser->DeleteFeatures(guiList(*features));
    const QString title = QStringLiteral("Delete Feature Error Report");
    // Deletion goes on past the refused feature: w1 and w3 go although w2, between them, stays.
    // The wait is for the report, which comes at the end.
    ASSERT_TRUE(waitFor([&] { return idle() && !reportText(title).isEmpty(); }));
    EXPECT_EQ(remaining(), (std::set<std::string>{"w2"}));
    EXPECT_TRUE(reportText(title).contains(QStringLiteral("Feature linked in DiVa")));
    EXPECT_TRUE(reportText(title).contains(QStringLiteral("w2")));
    // the table is reloaded with what stays
    ASSERT_TRUE(waitFor([&] { return idle() && browser->model()->rowCount() == 1; }));
}

TEST_F(FeatureBrowserTest, ACancelledDeletionReportsTheRestAsInterrupted) {
    auto dialog = browse(cls);
    // The first deletion is held inside the server. This fixes the moment of the interruption:
    // after w1's call was sent and before w2's.
    server->block("DeleteFeature");
    prompter->answers = {QMessageBox::Yes};
    dialog->content()->DeleteFeatures(guiList(*features));
    ASSERT_TRUE(server->waitUntilBlocked("DeleteFeature", 1, std::chrono::seconds(10)));
    // A call already sent is not taken back: w1 is deleted as soon as the server goes on. The task
    // then stops before w2 and w3, which gives two interrupted entries, and w1 has none.
    TaskManager::getInstance()->InterruptAll();
    server->release("DeleteFeature");
    const QString title = QStringLiteral("Delete Feature Error Report");
    ASSERT_TRUE(waitFor([&] { return idle() && !reportText(title).isEmpty(); }));
    EXPECT_EQ(remaining(), (std::set<std::string>{"w2", "w3"}));
    const QString text = reportText(title);
    EXPECT_EQ(text.count(QStringLiteral("Task Interrupted")), 2) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown Error")));
}

// A deletion that "cancel all" stops before a pool thread takes it up deleted nothing: the report
// names every feature as interrupted.
TEST_F(FeatureBrowserTest, ADeletionCancelledBeforeItRunsReportsEveryFeatureAsInterrupted) {
    auto dialog = browse(cls);
    prompter->answers = {QMessageBox::Yes};
    const QString title = QStringLiteral("Delete Feature Error Report");
    {
        // The task is interrupted while it waits for the held pool thread. All three features must
        // then appear in the report, since w1's call was not sent either.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        dialog->content()->DeleteFeatures(guiList(*features));
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle() && !reportText(title).isEmpty(); }));
    }
    EXPECT_EQ(server->callCount("DeleteFeature"), 0);
    EXPECT_EQ(remaining(), (std::set<std::string>{"w1", "w2", "w3"}));
    EXPECT_EQ(reportText(title).count(QStringLiteral("Task Interrupted")), 3) << reportText(title).toStdString();
}

// Three rounds over the same list, with w1 and w3 locked and w2 free. An ordinary user changes
// nothing, an administrator with one refused call frees w3 only, and a second administrator round
// frees w1.
TEST_F(FeatureBrowserTest, ForcedLockRemoval) {
    auto dialog = browse(cls);
    auto* browser = dialog->content();
    alice->LockGeometry({(*features)[0]->geometryId}, "edit");
    alice->LockGeometry({(*features)[2]->geometryId}, "edit");
    // Builds the callback that fills in the logon dialog. The inner lambda holds copies of user
    // and password, because it runs later, when the function's arguments no longer exist.
    auto asAdmin = [](const QString& user, const QString& password) {
        return [user, password](QDialog& d) {
            auto& logon = dynamic_cast<AdminLogonDialog&>(d);
            logon.content()->rbtn_newConnection->setChecked(true);
            logon.content()->edt_user->setText(user);
            logon.content()->edt_passwd->setText(password);
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(logon);
        };
    };
    // an ordinary logon touches no lock
    prompter->answers = {QMessageBox::Yes};
    // Valid credentials without administrator rights: the logon itself can succeed, so what is
    // tested is that the locks stay and the box says why.
    prompter->dialogAnswers.push_back(asAdmin(QStringLiteral("alice"), QStringLiteral("secret")));
    browser->ForceRemoveAllLocks(guiList(*features));
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("You are trying to unlock a feature without a key."));
    EXPECT_TRUE(alice->GetLockInfo((*features)[0]->geometryId));

    // one unlock refused: the box names that feature instead of saying "Unlock done."
    prompter->messages.clear();
    // Only the first unlock fails, and that is w1's. The loop over the locks has to go on to w3,
    // and the box has to name w1.
    server->failNextWith<ex::KYRRuntimeException>("UnlockByKey", "busy");
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back(asAdmin(QStringLiteral("admin"), QStringLiteral("admin")));
    browser->ForceRemoveAllLocks(guiList(*features));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_NE(prompter->messages.back().text, QStringLiteral("Unlock done."));
    EXPECT_TRUE(prompter->messages.back().informativeText.contains(QStringLiteral("w1")));
    EXPECT_FALSE(alice->GetLockInfo((*features)[2]->geometryId));

    // again: everything given back
    prompter->messages.clear();
    // Answers and messages are set up anew for each round, so that back() cannot return the text
    // of the round before.
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back(asAdmin(QStringLiteral("admin"), QStringLiteral("admin")));
    browser->ForceRemoveAllLocks(guiList(*features));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Unlock done."));
    EXPECT_FALSE(alice->GetLockInfo((*features)[0]->geometryId));
}

TEST_F(FeatureBrowserTest, AStoppedAsynchronousProcessIsReportedOnceAndTheTableReloaded) {
    auto dialog = browse(cls);
    auto* b = dialog->content();
    QSignalSpy refreshed(b->featureClassWidget, &FeatureClassManipulatorWidget::refreshed);
    // A process that finished normally shows no box but still reloads the table. The two stopped
    // ones show one box between them and reload twice, which makes the 3 refreshes counted at the
    // end.
    b->AsyncTaskDone(nullptr, ResultFinished);
    EXPECT_TRUE(prompter->messages.empty());
    b->AsyncTaskDone(nullptr, ResultStopped);
    b->AsyncTaskDone(nullptr, ResultStopped);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("An error occurred in an asynchronous process."));
    EXPECT_EQ(prompter->messages[0].informativeText, QStringLiteral("See log for detailed information!"));
    ASSERT_TRUE(waitFor([&] { return idle() && refreshed.count() == 3; }));
}

TEST_F(FeatureBrowserTest, TheGuiThreadCallsOnASlowServerFinishBeforeAnythingElseRuns) {
    auto dialog = browse(cls);
    auto* browser = dialog->content();
    alice->LockGeometry({(*features)[0]->geometryId}, "edit");
    alice->LockGeometry({(*features)[1]->geometryId}, "edit");
    // Two locks at 150 ms each keep the removal busy for at least 300 ms, long past the 10 ms
    // after which the timer below is due.
    server->setDelay("UnlockByKey", std::chrono::milliseconds(150));
    server->setDelay("ListCommitsByFeature", std::chrono::milliseconds(150));
    // A request queued meanwhile runs only after the removal: the GUI thread serves no events
    // while it waits for the server.
    int unlocksSeen = -1;
    // Records how many unlocks the server had seen when the timer was served; -1 means it has not
    // run. The browser is the timer's context, so the callback is dropped if the browser goes
    // first.
    QTimer::singleShot(10, browser, [&] {
        unlocksSeen = server->callCount("UnlockByKey");
        browser->ShowCommits((*features)[2]);
    });
    const int before = server->callCount("UnlockByKey");
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto& logon = dynamic_cast<AdminLogonDialog&>(d);
        logon.content()->rbtn_newConnection->setChecked(true);
        logon.content()->edt_user->setText(QStringLiteral("admin"));
        logon.content()->edt_passwd->setText(QStringLiteral("admin"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(logon);
    });
    // The timer is long due when this returns, yet the value must still be -1: no events were
    // served in between.
    browser->ForceRemoveAllLocks(guiList(*features));
    EXPECT_EQ(unlocksSeen, -1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Two calls for three features: w3 has no lock, so no unlock is sent for it.
    EXPECT_EQ(server->callCount("UnlockByKey"), before + 2);
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Unlock done."));
    // Now the event loop runs and the timer is served. Two dialogs are expected in all, the logon
    // and the commits; the recorded count shows that both unlocks came before the second one.
    ASSERT_TRUE(waitFor([&] { return unlocksSeen >= 0 && prompter->dialogs >= 2; }));
    EXPECT_EQ(unlocksSeen, before + 2);
    EXPECT_FALSE(alice->GetLockInfo((*features)[1]->geometryId));
    // Takes the delays away again, so that the calls made while the fixture is taken down are not
    // slowed.
    server->clearFaults();
}

}  // namespace
