// "Upload into" a class with an OBJ file, framed by a window manager: the wizard that takes the
// main window's input once its objects are in is on the screen (its X window viewable) whenever
// it blocks the main window, never a modal window that blocks input while unmapped.

#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "class_table_support.h"
#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

/// Whether the X window `window` is viewable (mapped, and its parents too), asked of the X server.
bool viewable(WId window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool shown = false;
    if (!xcb_connection_has_error(connection)) {
        auto* reply = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, xcb_window_t(window)),
                                                      nullptr);
        shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return shown;
}

// Run by the framed test (kyr_gui_grpc_framed). Several uploads, each wizard closed again: the
// window manager's handling of the wizard's windows varies from one to the next.
TEST(UploadWizardMappedOverGrpcTest, FramedTheWizardThatBlocksTheWindowIsOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    ASSERT_TRUE(createClass(*admin, "mapped_faults", GT::Tin));
    QTemporaryDir dir;
    const QString obj = dir.filePath(QStringLiteral("patch.obj"));
    std::ofstream(obj.toStdString()) << "o patch\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("mapped_faults")));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("upload " + std::to_string(round + 1));
        prompter->fileListAnswers = {{QStringList{obj}, QString()}};
        ASSERT_NO_FATAL_FAILURE(pressUploadButton(*window.get()));
        QPointer<UploadWizard2> wizard;
        ASSERT_TRUE(waitFor([&] {
            wizard = nullptr;
            for (auto* made : window->findChildren<UploadWizard2*>())
                if (made->isVisible()) wizard = made;
            return wizard && wizard->getModel() && wizard->getModel()->rowCount() == 1 &&
                   wizard->windowModality() == Qt::WindowModal;
        }, 30000)) << "the wizard did not take the window's input";
        // Blocking the main window, it is on the screen within a moment and stays there.
        EXPECT_TRUE(waitFor([&] { return wizard && wizard->isVisible() && viewable(wizard->winId()); }, 5000))
            << "the wizard blocks the main window unmapped";
        QTest::qWait(300);
        EXPECT_TRUE(wizard && viewable(wizard->winId())) << "the wizard went off the screen while blocking the window";
        EXPECT_EQ(QApplication::activeModalWidget(), wizard.data());
        prompter->answers = {QMessageBox::Yes};
        if (wizard) wizard->close();
        ASSERT_TRUE(waitFor([&] { return (!wizard || !wizard->isVisible()) && StandInMainWindow::idle(); }, 10000));
    }
}

}  // namespace
