// A class row's check clicked while the stand-in does not answer the class's feature listing:
// the window goes on handling events while the server holds the call (a timer posted before the
// click runs meanwhile), and the click takes effect once the answer comes.

#include "conformance.h"

#include "kyr_gui/download/selection_widget.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QCheckBox>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

TEST(ClassCheckOverGrpcTest, AClickOnAClassCheckWhileTheServerHoldsTheListingLeavesTheWindowFreeAndTicksOnceAnswered) {
    auto admin = kyr_api3_conformance::freshAdminConnection(
        {"--hold", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "hw1", {{500000, 5500000, 10}, {500100, 5500100, 20}});

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const int row = classRow(*window.get(), QStringLiteral("held_wells"));
    ASSERT_GE(row, 0);
    auto* box = qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(row, 0));
    ASSERT_TRUE(box);
    ASSERT_FALSE(box->isChecked());
    auto* selection = window->selectionWidget->selectionTable->model();
    ASSERT_EQ(selection->rowCount(), 0);

    // A timer posted before the click runs while the server still holds the listing, and lets
    // it go. Should the click wait for the answer instead, a watchdog lets the listing go after
    // a while, and the timer comes too late.
    HeldCallWatchdog watchdog(std::chrono::seconds(20));
    bool ranWhileHeld = false;
    bool loading = false;
    int selectedMeanwhile = -1;
    QTimer::singleShot(0, [&] {
        ranWhileHeld = !watchdog.released();
        loading = !StandInMainWindow::idle();
        selectedMeanwhile = selection->rowCount();
        watchdog.release();
    });
    box->click();
    EXPECT_TRUE(waitFor([&] { return watchdog.released(); }, 30000));
    EXPECT_TRUE(ranWhileHeld) << "the window waited for the server";
    EXPECT_TRUE(loading) << "no task loads the features";
    EXPECT_EQ(selectedMeanwhile, 0);

    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle() && selection->rowCount() == 1; }, 30000))
        << selection->rowCount() << " features selected";
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

}  // namespace
