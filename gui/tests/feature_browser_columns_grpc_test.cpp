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
#include <QSlider>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <mutex>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }


bool hasColumn(const FeatureClassModel& table, const char* name) {
    try {
        (void)table.GetColumnNumber(name);
        return true;
    } catch (const KYR::exceptions::ColumnNotFound&) {
        return false;
    }
}

TEST(FeatureBrowserColumnsOverGrpcTest, WhatTheClassCannotHoldIsDisabledAndSaysNothing) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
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

    ConsoleRecorder logged;
    auto* view = browser->featureClassWidget->tableView;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
    auto* panel = browser->propertiesPanel();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_FALSE(panel->edt_oname->isEnabled());
    EXPECT_FALSE(panel->grpbx_color->isEnabled());
    EXPECT_FALSE(panel->slider_alpha->isEnabled());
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
    EXPECT_FALSE(browser->filterDialog()->pushButton_name->isVisibleTo(browser->filterDialog()));
    dialog->close();
}

}  // namespace
