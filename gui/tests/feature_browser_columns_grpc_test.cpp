// The feature browser of a class whose table has no name or colour columns, opened from the main
// window's table menu against the stand-in over TLS: typing a name and moving a colour slider
// change nothing and raise no message, and the filter offers no name filter.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/tables/filter_dialogs.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/object_properties.h"
#include "kyr_gui/tables/table_manipulator.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include "conformance.h"
#include "console_recorder.h"
#include "grpc_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTableView>
#include <QTableWidget>
#include <QDialogButtonBox>
#include <QTest>

#include <map>
#include <mutex>
#include <set>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

// True when no task is running. It says nothing about whether a window has opened yet, so waits
// for a dialog also test that it is visible.
bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }


// GetColumnNumber() reports a missing column by throwing. Only that exception becomes false;
// others pass through and fail the test.
bool hasColumn(const FeatureClassModel& table, const char* name) {
    try {
        (void)table.GetColumnNumber(name);
        return true;
    } catch (const KYR::exceptions::ColumnNotFound&) {
        return false;
    }
}

/// Opens the feature browser of `className` from the class table's menu of a connected window.
SelectFeaturesDialog* browseClass(StandInMainWindow& window, const std::string& className) {
    auto* table = window->tbl_featureList;
    // Stays at -1 until a class matches. The loop condition tests it too, so the search ends at
    // the first match.
    int row = -1;
    for (int r = 0; r < table->rowCount() && row < 0; ++r)
        if (window->GetFeatureClassOfRow(r).getName() == className) row = r;
    // A class that is not in the table gives null, which the caller has to check.
    if (row < 0) return nullptr;
    // The menu is prepared for a position, not a row, so the centre of a cell in the wanted row is
    // passed. This must come before the trigger, since the action applies to the class the menu
    // was prepared for.
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
    window->action_BrowseFeatureClass->trigger();
    SelectFeaturesDialog* dialog = nullptr;
    // The dialog opens and loads while events are processed, so it is looked up again on each
    // pass. After a timeout the result of the last lookup is returned, which may be null.
    waitFor([&] {
        dialog = window->findChild<SelectFeaturesDialog*>();
        return dialog && dialog->isVisible() && idle();
    }, 30000);
    return dialog;
}

// A class made with the default columns, whose uploads set no name or id values: every row
// shows its feature's name and id, and the panel's "Object name" field takes what is typed and
// stores it.
TEST(FeatureBrowserColumnsOverGrpcTest, RowsShowTheirFeaturesNameAndIdAndTheNameFieldTakesTyping) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "named_wells";
    definition.setGeomtype(GT::PointSet);
    // The default properties give the class its "oname" column. The other test leaves them out to
    // get a table without it.
    definition.objectProperties = GetDefaultFeatureProperties();
    const auto wells = admin->CreateFeatureClass(definition);
    // Keeps the descriptors by name, because the row and the stored values are looked up by
    // feature later.
    std::map<std::string, FeatureDescPtr> uploaded;
    for (const char* name : {"alpha", "beta"}) {
        KYR::Geometry::ClientGeometry point;
        // The name is set on the geometry only. No property value is uploaded, so a name in the
        // browser must come from the feature itself.
        point.name = name;
        point.vertices = {{1, 2, 3}};
        uploaded[name] = admin->UploadNewFeature(point, *wells, KYR::kInvalidId, false);
    }

    PrompterScope prompter;
    StandInMainWindow window;
    // The function ignores the end point it is given and returns a fork of the admin connection,
    // so the window and the test work on the same server.
    ASSERT_TRUE(window.connect([admin](const EndPointPtr&) { return admin->fork(); },
                               {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                QStringLiteral("admin-password")},
                               30000, QSize(1200, 800)));
    window->show();
    auto* dialog = browseClass(window, "named_wells");
    ASSERT_TRUE(dialog);
    auto* browser = dialog->content();
    auto* model = browser->model();
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rowCount(), 2);
    // The columns are looked up by name, not assumed at a position. A missing one throws and ends
    // the test here.
    const int nameColumn = model->GetColumnNumber("oname");
    const int idColumn = model->GetColumnNumber("id");
    // Sets drop duplicates, so two entries at the end prove that the two rows show different names
    // and different ids.
    std::set<QString> names, ids;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString name = model->index(r, nameColumn).data().toString();
        const QString id = model->index(r, idColumn).data().toString();
        // "(NULL)" is what a cell without a value displays, and it would appear here if the
        // upload's missing values were shown as they are.
        EXPECT_NE(name, QStringLiteral("(NULL)"));
        EXPECT_NE(id, QStringLiteral("(NULL)"));
        names.insert(name);
        ids.insert(id);
        // The descriptor belongs to the same row, so this catches values that are right but stand
        // beside the wrong feature.
        const auto desc = model->GetDesc(model->index(r, 0));
        ASSERT_TRUE(desc);
        EXPECT_EQ(name, QString::fromStdString(desc->name));
        EXPECT_EQ(id, QString::number(desc->id));
    }
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("beta")}));
    EXPECT_EQ(ids.size(), 2u);

    // A click on the row of "beta", then the name typed into the panel's field.
    auto* view = browser->featureClassWidget->tableView;
    // The row is found by feature id, because the order in which the two features are listed is
    // not assumed.
    const int beta = model->GetRowFromFeatureId(long(uploaded["beta"]->id));
    ASSERT_GE(beta, 0);
    // The view shows a proxy of the model, so the source index must be mapped first. An unmapped
    // index belongs to another model and has no place in the view.
    const QModelIndex shown = browser->featureClassWidget->getProxy()->mapFromSource(model->index(beta, nameColumn));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(shown).center());
    // The click loads the feature's properties in the background. Typing must wait until that is
    // finished and the right side is enabled.
    ASSERT_TRUE(waitFor([&] { return idle() && browser->rightWidgetArea->isEnabled(); }));
    auto* panel = browser->propertiesPanel();
    EXPECT_EQ(panel->edt_oname->text(), QStringLiteral("beta"));
    ASSERT_TRUE(panel->edt_oname->isEnabled());
    // Selects the old name so that typing replaces it; otherwise the new letters would be added to
    // "beta".
    panel->edt_oname->selectAll();
    QTest::keyClicks(panel->edt_oname, QStringLiteral("gamma"));
    EXPECT_EQ(panel->edt_oname->text(), QStringLiteral("gamma"));
    // The table follows the typing at once, before OK is pressed.
    EXPECT_EQ(model->index(beta, nameColumn).data().toString(), QStringLiteral("gamma"));

    // OK stores the typed name on the server.
    auto* ok = dialog->ButtonBox;
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ok->button(QDialogButtonBox::Ok));
    ok->button(QDialogButtonBox::Ok)->click();
    // Storing runs as a task, so the values may be read back only when the task manager is idle
    // again.
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Reads the value through the admin connection and not from the window's model, which shows
    // that it reached the server.
    const auto stored = admin->GetObjectPropertyValues(*uploaded["beta"]);
    ASSERT_TRUE(stored);
    // This and the next two assertions guard the value access below: the key exists, the pointer
    // is set and the value is not null.
    ASSERT_TRUE(stored->count("oname"));
    ASSERT_TRUE(stored->at("oname"));
    ASSERT_FALSE(stored->at("oname")->isNullValue());
    EXPECT_EQ(stored->at("oname")->getAs<std::string>(), "gamma");
    {
        // Holds the mutex while the messages are read. The streamed text is evaluated only when
        // the check fails, so front() is not called on an empty list.
        std::lock_guard lock(prompter->mutex);
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    }
}

TEST(FeatureBrowserColumnsOverGrpcTest, WhatTheClassCannotHoldIsDisabledAndSaysNothing) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    // No object properties are set here, and that is the whole difference from the class in the
    // test above.
    definition.name = "wells";
    definition.setGeomtype(GT::PointSet);
    const auto wells = admin->CreateFeatureClass(definition);
    KYR::Geometry::ClientGeometry point;
    point.name = "w1";
    point.vertices = {{1, 2, 3}};
    admin->UploadNewFeature(point, *wells, KYR::kInvalidId, false);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect([admin](const EndPointPtr&) { return admin->fork(); },
                               {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                QStringLiteral("admin-password")},
                               30000, QSize(1200, 800)));
    window->show();
    auto* table = window->tbl_featureList;
    int row = -1;
    for (int r = 0; r < table->rowCount() && row < 0; ++r)
        if (window->GetFeatureClassOfRow(r).getName() == "wells") row = r;
    ASSERT_GE(row, 0);
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
    window->action_BrowseFeatureClass->trigger();
    SelectFeaturesDialog* dialog = nullptr;
    // Opens the browser by the same steps as browseClass(), but a timeout fails the test at this
    // point.
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<SelectFeaturesDialog*>();
        return dialog && dialog->isVisible() && idle();
    }, 30000));
    auto* browser = dialog->content();
    auto* model = browser->model();
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rowCount(), 1);
    // The stand-in stores no name or colour values for this class: its table has no such columns.
    ASSERT_FALSE(hasColumn(*model, "oname"));
    ASSERT_FALSE(hasColumn(*model, "color_red"));

    // Created after the browser has opened, so it records only what the click and the key strokes
    // cause. The prompter has been listening since before the connection.
    ConsoleRecorder logged;
    auto* view = browser->featureClassWidget->tableView;
    // The index comes from the view's own model, so unlike in the test above no mapping is needed.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
    auto* panel = browser->propertiesPanel();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_FALSE(panel->edt_oname->isEnabled());
    EXPECT_FALSE(panel->grpbx_color->isEnabled());
    EXPECT_FALSE(panel->slider_alpha->isEnabled());
    // The keys are sent to the disabled widgets on purpose: they must neither change the text nor
    // cause a log entry or a message.
    QTest::keyClicks(panel->edt_oname, QStringLiteral("new name"));
    QTest::keyClick(panel->slider_red, Qt::Key_PageUp);
    EXPECT_EQ(panel->edt_oname->text(), QString());
    {
        std::lock_guard lock(logged.mutex);
        EXPECT_TRUE(logged.errors.empty()) << logged.errors.front();
        EXPECT_TRUE(logged.warnings.empty()) << logged.warnings.front();
    }
    {
        std::lock_guard lock(prompter->mutex);
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
    }
    // The filter has no name filter to offer.
    ASSERT_TRUE(browser->filterDialog());
    // The filter dialog need not be on screen. isVisibleTo() tells whether the button would show
    // if it were, while isVisible() is false for any child of a hidden dialog.
    EXPECT_FALSE(browser->filterDialog()->pushButton_name->isVisibleTo(browser->filterDialog()));
    dialog->close();
}

}  // namespace
