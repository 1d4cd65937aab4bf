// Waits a user starts inside a dialog, each with the stand-in holding its call: the dialog that
// started it shows the wait's sign with Stop within kQuickServerAnswerMs; Stop (or the dialog's
// own way out) ends it at once with the dialog usable or closed, nothing is stored, and the answer
// that comes later changes nothing and shows no box. The next try completes.

#include "conformance.h"

#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/colors/histogram.h"
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "console_recorder.h"
#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"
#include "class_table_support.h"
#include "upload_steps.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// The Stop of the visible sign in `window` whose text starts with `label`; null when none.
QPushButton* signStop(const QWidget* window, const QString& label) {
    // Hidden signs are passed over because a dialog may keep a sign object while no wait is on.
    // The label is matched by its beginning, so text that follows it, such as a name, does not
    // matter. The first match decides, and the result is still null if that sign has no button of
    // the expected name.
    for (QWidget* sign : serverWaitSigns(window)) {
        const auto* text = sign->findChild<QLabel*>();
        if (sign->isVisible() && text && text->text().startsWith(label))
            return sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
    }
    return nullptr;
}

// A static query, so the captureless lambdas given to waitFor can ask it without a window at hand.
bool idle() { return StandInMainWindow::idle(); }

/// How the wait is ended.
enum class End { Stop, Escape, Close };

// One parameter of the tests below: the ending to perform and the name it has in the test's
// output.
struct HeldEnd {
    const char* name;
    End end;
};
// GoogleTest finds this overload through the namespace of HeldEnd and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const HeldEnd& c, std::ostream* out) { *out << c.name; }
// The returned text becomes the suffix of the test's name, so each name must be unique within its
// suite and made of letters, digits or underscores.
std::string endName(const ::testing::TestParamInfo<HeldEnd>& info) { return info.param.name; }

TEST(HeldDialogWaitsOverGrpcTest, TheClassEditorsRenameShowsItsWaitInTheEditorAndStopKeepsTheName) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrFeatureClassApi/rename_feature_class"});
    // The hold is lifted for the set-up and put back by holdCallsAgain just before the part under
    // test. Anything that needs the held method to answer must stand between the two.
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_rename", G::GeometryTypes::PointSet);
    // Declared before the window, so it is destroyed after it: a box raised while the window opens
    // or goes away still reaches the prompter.
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    kyr_api3_conformance::holdCallsAgain();
    EditFeatureClassDialog dialog(window.get());
    dialog.setFeatureClass(*cls);
    dialog.show();
    // Work started by opening the editor must be over first, otherwise its sign or its late answer
    // could be taken for the rename's.
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    auto* label = dialog.getContent()->editableLabel_featureClassName;
    // Asks the server anew on each call. It uses another method than the held one, so it answers
    // even while the rename is stuck, and it shows what is stored, not what the editor displays.
    const auto storedName = [&] { return admin->GetFeatureClassDescription(*cls)->getName(); };

    // Created before the click, so that a click that blocked on the held call would show:
    // released() would then be true by the time the click returned.
    HeldCallWatchdog watchdog;
    label->editTrigger();
    label->lineEdit->setText(QStringLiteral("Held Name"));
    label->toolButton_confirm->click();
    EXPECT_FALSE(watchdog.released()) << "the rename waited for the server";
    QPushButton* stop = nullptr;
    // The condition also assigns the button, so after a successful wait stop points at the button
    // found by the last poll. After a timeout it is null.
    EXPECT_TRUE(waitFor([&] { return (stop = signStop(&dialog, QStringLiteral("Renaming the feature class"))) != nullptr; },
                        kQuickServerAnswerMs))
        << "the editor shows no wait with Stop";
    // The checks above only record a failure and go on. The mouse click below needs a real widget,
    // so the test ends here without one.
    ASSERT_TRUE(stop);
    EXPECT_FALSE(label->isEnabled()) << "the name could be changed again while its rename was held";
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return label->isEnabled(); }, kWaitClosesWithinMs)) << "Stop did not give the editor back";
    EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
    // The label must drop the typed "Held Name" and show the stored name again, since the rename
    // was given up.
    EXPECT_EQ(label->text(), QStringLiteral("held_rename"));
    EXPECT_TRUE(serverWaitSigns(&dialog).isEmpty());

    // From here the held call can answer. Waiting for idle and then a little longer gives an
    // answer queued for the event loop time to reach the editor before the state is compared.
    watchdog.release();
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(storedName(), "held_rename") << "the stopped rename was stored";
    EXPECT_EQ(label->text(), QStringLiteral("held_rename")) << "the late answer changed the editor";
    // The streamed part is evaluated only when the expectation fails, that is when messages is not
    // empty, so front() is never called on an empty list.
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();

    // The next rename completes.
    label->editTrigger();
    // The same text as in the stopped try. The calls are not held again, so this one goes through,
    // and "Held Name" is expected back as "held_name" both from the server and in the editor.
    label->lineEdit->setText(QStringLiteral("Held Name"));
    label->toolButton_confirm->click();
    EXPECT_TRUE(waitFor([&] { return idle() && storedName() == "held_name"; }, 20000));
    EXPECT_EQ(label->text(), QStringLiteral("held_name"));
}

class HeldSchemeStoreOverGrpcTest : public ::testing::TestWithParam<HeldEnd> {};

// OK in "Define Continuous Color Scheme" while the server holds the store.
TEST_P(HeldSchemeStoreOverGrpcTest, TheStoreShowsItsWaitInTheEditorAndEndsAtOnceWithNothingStored) {
    const End end = GetParam().end;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrColorSchemeApi/CreateColorScheme"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_schemes", G::GeometryTypes::PointSet);  // the window opens on a listed class
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    kyr_api3_conformance::holdCallsAgain();
    // Counts exact matches in a freshly fetched list instead of just looking for one. If the
    // stopped store and the later OK both got through, the result would be 2 and the final check
    // for 1 would fail.
    const auto countOf = [&](const std::string& name) {
        int n = 0;
        const auto schemes = admin->ListColorSchemes();
        for (const auto& scheme : *schemes) n += scheme->getName() == name;
        return n;
    };
    ManageColorSchemesWidget manager;
    // Lives outside the callback but is captured by it, so the same watchdog covers the opening of
    // the editor as well as the steps inside it.
    HeldCallWatchdog watchdog;
    bool walked = false;
    // Has to be queued before the button is clicked, because the prompter hands the opened dialog
    // to this callback during the click. The return value stands for the dialog's result.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        dialog.show();
        // The cast is unchecked: it relies on the manager opening its editor as a KYRDialog.
        auto* ok = static_cast<KYRDialog&>(dialog).ButtonBox->button(QDialogButtonBox::Ok);
        dialog.findChild<DefineContinuousColorSchemeWidget*>()->lineEditName->setText("held ramp");
        ok->click();
        EXPECT_FALSE(watchdog.released()) << "OK waited for the server";
        QPushButton* stop = nullptr;
        EXPECT_TRUE(waitFor([&] { return (stop = signStop(&dialog, QStringLiteral("Adding the color scheme"))) != nullptr; },
                            kQuickServerAnswerMs))
            << "the editor shows no wait with Stop";
        EXPECT_FALSE(ok->isEnabled()) << "OK could be clicked again while the store was held";
        // Without the button the remaining steps make no sense. Leaving here keeps walked false,
        // so the test also fails after the click.
        if (!stop) return int(QDialog::Rejected);
        EXPECT_TRUE(stop->isEnabled());
        // Stop is clicked on the sign itself, while Escape goes to the dialog, which must spend it
        // on the running wait instead of closing.
        if (end == End::Stop) QTest::mouseClick(stop, Qt::LeftButton);
        else QTest::keyClick(&dialog, Qt::Key_Escape);
        // The editor stays, usable, with what was entered.
        EXPECT_TRUE(waitFor([&] { return ok->isEnabled(); }, kWaitClosesWithinMs)) << "the wait did not end at once";
        EXPECT_TRUE(dialog.isVisible()) << "ending the wait closed the editor";
        EXPECT_TRUE(serverWaitSigns(&dialog).isEmpty());
        EXPECT_FALSE(watchdog.released()) << "ending the wait waited for the server";
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return idle(); }, 20000));
        // Extra time for events that the late answer may have posted, so that the three checks
        // below would notice its effects.
        QTest::qWait(200);
        EXPECT_EQ(countOf("held ramp"), 0) << "the stopped store was stored";
        EXPECT_TRUE(dialog.isVisible()) << "the late answer closed the editor";
        EXPECT_TRUE(prompter->messages.empty()) << "the late answer showed a box";
        // The next OK stores it and closes the editor.
        ok->click();
        // The store runs while the event loop turns, so the click returns before the result is
        // known. Only an accepted result shows that the editor closed because of success.
        EXPECT_TRUE(waitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000));
        walked = true;
        return dialog.result();
    });
    manager.pushButtonAddContinuous->click();
    // Guards against a pass in which no dialog was opened or the callback left early, since its
    // expectations would then not have run.
    EXPECT_TRUE(walked);
    EXPECT_EQ(countOf("held ramp"), 1);
    EXPECT_TRUE(manager.shownNames(true).contains("held ramp"));
}

// Close is not among the values: the test treats anything other than Stop as Escape.
INSTANTIATE_TEST_SUITE_P(Held, HeldSchemeStoreOverGrpcTest,
                         ::testing::Values(HeldEnd{"Stop", End::Stop}, HeldEnd{"Escape", End::Escape}), endName);

// Copy in "Manage Color Schemes": the editor opens over the manager (the manager placed away from
// the screen's corner), with the copied scheme. Escape while its store is held ends the wait with
// the editor usable, a second Escape closes it, and nothing is stored.
TEST(HeldDialogWaitsOverGrpcTest, TheCopyEditorOpensOverTheManagerAndEscapeEndsItsHeldStore) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrColorSchemeApi/CreateColorScheme"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_copy", G::GeometryTypes::PointSet);
    // Uses the very method that is held in this test, so it must come before holdCallsAgain. It
    // goes straight through the connection and gives the manager one scheme to copy.
    admin->CreateContinuousColorScheme("Heat", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}});
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    kyr_api3_conformance::holdCallsAgain();
    const auto count = [&] { return admin->ListColorSchemes()->size(); };
    // A baseline taken from the server, so schemes that exist besides "Heat" do not disturb the
    // comparison at the end.
    const std::size_t before = count();

    ManageColorSchemesDialog manager(window.get());
    manager.show();
    const QRect free = manager.screen()->availableGeometry();
    manager.resize(free.width() / 3, free.height() / 3);
    // Puts the manager near the bottom right corner with a gap of 8. On a free area of 1920 by
    // 1080 at the origin, a frameless 640 by 360 manager goes to x = 1919 - 640 - 8 = 1271 and y =
    // 1079 - 360 - 8 = 711. An editor opened at the top left corner of the screen would then miss
    // its centre.
    manager.move(free.right() - manager.frameGeometry().width() - 8, free.bottom() - manager.frameGeometry().height() - 8);
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    auto* w = manager.getMainWidget();
    // Also guarantees that row 0 exists for the selection on the next line, which Copy works on.
    ASSERT_EQ(w->shownNames(true), QStringList{QStringLiteral("Heat")});
    w->listViewContinuous->setCurrentIndex(w->listViewContinuous->model()->index(0, 0));

    HeldCallWatchdog watchdog;
    bool walked = false;
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        dialog.show();
        // Lets pending show and move events run before the position of the editor is read.
        QCoreApplication::processEvents();
        // The conditional keeps a missing parent from being dereferenced and turns it into a plain
        // mismatch with the manager.
        EXPECT_EQ(dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr, &manager)
            << "the editor does not belong to the manager";
        const QPoint centre = manager.frameGeometry().center();
        EXPECT_TRUE(dialog.frameGeometry().contains(centre))
            << "the editor at (" << dialog.x() << ", " << dialog.y() << ") is not over the manager at (" << manager.x()
            << ", " << manager.y() << ")";
        auto* editor = dialog.findChild<DefineContinuousColorSchemeWidget*>();
        EXPECT_EQ(editor->lineEditName->text(), QStringLiteral("Heat"));
        editor->lineEditName->setText(QStringLiteral("Heat copy"));
        auto* ok = static_cast<KYRDialog&>(dialog).ButtonBox->button(QDialogButtonBox::Ok);
        ok->click();
        EXPECT_TRUE(waitFor([&] { return signStop(&dialog, QStringLiteral("Adding the color scheme")) != nullptr; },
                            kQuickServerAnswerMs))
            << "the editor shows no wait with Stop";
        EXPECT_FALSE(ok->isEnabled());
        // First of two Escapes with different effects: this one may end only the wait. The second
        // is sent after OK is enabled again, when no wait is left to take it.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return ok->isEnabled(); }, kWaitClosesWithinMs)) << "Escape did not end the wait";
        EXPECT_TRUE(dialog.isVisible()) << "ending the wait closed the editor";
        EXPECT_TRUE(serverWaitSigns(&dialog).isEmpty());
        // The typed name must survive the stopped store, so that the user could simply press OK
        // again.
        EXPECT_EQ(editor->lineEditName->text(), QStringLiteral("Heat copy"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return !dialog.isVisible(); }, kWaitClosesWithinMs)) << "the second Escape did not close it";
        EXPECT_FALSE(watchdog.released()) << "Escape waited for the server";
        walked = true;
        return dialog.result();
    });
    w->pushButtonCopyContinuous->click();
    EXPECT_TRUE(walked);
    // Released after the editor has closed, so the late answer meets a manager without its editor.
    // Neither the stored count nor the shown list may change.
    watchdog.release();
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(count(), before) << "the stopped copy was stored";
    EXPECT_EQ(w->shownNames(true), QStringList{QStringLiteral("Heat")});
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

class HeldHistogramOverGrpcTest : public ::testing::TestWithParam<HeldEnd> {};

// Refresh in the histogram while the server holds the computation; a failure of the dropped
// request is no box (nor an error of the log that the box logger would show).
TEST_P(HeldHistogramOverGrpcTest, TheComputationShowsItsWaitInTheDialogAndEndsWithoutALateBox) {
    const End end = GetParam().end;
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrPropertyApi/compute_histogram"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_histogram", G::GeometryTypes::PointSet);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    kyr_api3_conformance::holdCallsAgain();
    // Set up before the histogram exists, so that errors logged during the request and during the
    // dialog's destruction are both recorded.
    ConsoleRecorder log;
    {
        // The block ends the dialog's life before the last checks. The watchdog is declared after
        // the dialog and therefore goes first.
        Histogram dialog(window.get(), "*");
        dialog.show();
        HeldCallWatchdog watchdog;
        dialog.pushButton->click();
        QPushButton* stop = nullptr;
        EXPECT_TRUE(waitFor([&] { return (stop = signStop(&dialog, QStringLiteral("Computing the histogram"))) != nullptr; },
                            kQuickServerAnswerMs))
            << "the histogram shows no wait with Stop";
        // Shows that the click really started a request. Without this, the later wait for 0 could
        // be met by a dialog that never asked the server.
        EXPECT_EQ(dialog.runningRequests(), 1);
        if (end == End::Stop) {
            if (stop) QTest::mouseClick(stop, Qt::LeftButton);
            // Checked without a wait: the sign and the busy bar must be gone by the time the click
            // returns, while the request itself may take longer to end.
            EXPECT_TRUE(serverWaitSigns(&dialog).isEmpty());
            EXPECT_FALSE(dialog.progressBar->isVisible()) << "the busy bar stayed after Stop";
            EXPECT_TRUE(dialog.isVisible());
            // Stop broke the call off: the request ends without the server's answer.
            EXPECT_TRUE(waitFor([&] { return dialog.runningRequests() == 0; }, 5000)) << "Stop did not end the request";
            EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        } else {
            // Closing hides the dialog but leaves the local object alive, so its request count can
            // still be read below.
            dialog.close();
        }
        watchdog.release();
        // Already met in the Stop case. After Close, this keeps the dialog alive until its request
        // has ended.
        EXPECT_TRUE(waitFor([&] { return dialog.runningRequests() == 0; }, 20000));
    }
    QTest::qWait(300);
    EXPECT_FALSE(log.has(log.errors, "Histogram computation failed")) << "the dropped request's failure was shown";
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, HeldHistogramOverGrpcTest,
                         ::testing::Values(HeldEnd{"Stop", End::Stop}, HeldEnd{"Close", End::Close}), endName);

// The class editor closed each way while its rename is held: it goes at once, the rename is
// stopped with it (nothing stored), and the late answer shows nothing.
TEST(HeldDialogWaitsOverGrpcTest, TheClassEditorClosedEachWayWhileItsRenameIsHeldGoesAndStoresNothing) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrFeatureClassApi/rename_feature_class"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "held_closed", G::GeometryTypes::PointSet);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    kyr_api3_conformance::holdCallsAgain();
    enum class Way { CloseButton, Escape, TitleBar };
    for (const Way way : {Way::CloseButton, Way::Escape, Way::TitleBar}) {
        // Adds the way's number to failure messages: 0 for the Close button, 1 for Escape, 2 for
        // the title bar.
        SCOPED_TRACE(int(way));
        // A new one for each round, because the previous round released its own and released()
        // must start out false.
        HeldCallWatchdog watchdog;
        {
            // The editor is destroyed at the end of this block, before the release, so the late
            // answer arrives when its dialog no longer exists.
            EditFeatureClassDialog dialog(window.get());
            dialog.setFeatureClass(*cls);
            dialog.show();
            auto* label = dialog.getContent()->editableLabel_featureClassName;
            label->editTrigger();
            label->lineEdit->setText(QStringLiteral("Closed Name"));
            label->toolButton_confirm->click();
            // The rename must be under way before the editor is closed, otherwise the round would
            // only test closing an idle editor.
            ASSERT_TRUE(waitFor([&] { return !serverWaitSigns(&dialog).isEmpty(); }, kQuickServerAnswerMs));
            switch (way) {
            case Way::CloseButton: dialog.ButtonBox->button(QDialogButtonBox::Close)->click(); break;
            case Way::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
            case Way::TitleBar: dialog.close(); break;
            }
            EXPECT_TRUE(waitFor([&] { return !dialog.isVisible(); }, kWaitClosesWithinMs)) << "the editor did not close";
        }
        EXPECT_FALSE(watchdog.released()) << "closing the editor waited for the server";
        watchdog.release();
        ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
        QTest::qWait(100);
        // Checked in each round, which also makes sure that the next one starts from the same
        // stored name, as all three use one class.
        EXPECT_EQ(admin->GetFeatureClassDescription(*cls)->getName(), "held_closed");
        EXPECT_TRUE(prompter->messages.empty());
        // The release above let the calls through, so without this the next round's rename would
        // complete instead of being held.
        kyr_api3_conformance::holdCallsAgain();
    }
}

// A batch stopped while one of its calls is held: the held class and the one after it are
// reported as "not reached: stopped", nothing as an unknown error, and no owner changed.
TEST(HeldDialogWaitsOverGrpcTest, AStoppedOwnerChangeReportsTheClassesItDidNotReachAsStopped) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrFeatureClassApi/chown_feature_class"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    const auto first = createClass(*admin, "stopped_first", G::GeometryTypes::PointSet);
    const auto second = createClass(*admin, "stopped_second", G::GeometryTypes::PointSet);
    const auto group = admin->CreateGroup("stopped_geo");
    // The pointers are dereferenced from the next line on, so a failed creation has to end the
    // test here.
    ASSERT_TRUE(first && second && group);
    const std::string ownerBefore = first->getOwner()->getName();
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    kyr_api3_conformance::holdCallsAgain();

    HeldCallWatchdog watchdog;
    // The call returns while the batch is still running. The order matters for the report: the
    // first class is held at the server and the second has not been reached when Stop is pressed.
    window->chownFeatureClasses({*first, *second}, *group);
    dia_BlockingProgress* progress = window->blockingProgress();
    ASSERT_TRUE(waitFor([&] { return progress->isVisible(); }, kWaitShowsWithinMs)) << "the batch shows no wait";
    QTest::qWait(300);  // the first call reaches the server and is held there
    progress->btn_stop->click();
    ASSERT_TRUE(waitFor([] { return idle(); }, kWaitShowsWithinMs)) << "Stop did not end the batch";
    EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
    QDialog* report = shownDialog(QStringLiteral("Chown Feature Class Error Report"));
    ASSERT_NE(report, nullptr) << "the stopped batch was not reported";
    const QString text = ReportDialogText(report);
    EXPECT_EQ(text.count(QStringLiteral("not reached: stopped")), 2) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown Error"))) << text.toStdString();
    report->close();
    // Deletion is left to the event loop, which runs in the waits below, so the report must not be
    // used after this point.
    report->deleteLater();
    watchdog.release();
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    QTest::qWait(200);
    // Fetches each class again, because the objects from the set-up still carry the owner they
    // were created with and could not show a change.
    for (const auto& cls : {first, second})
        EXPECT_EQ(admin->GetFeatureClassDescription(*cls)->getOwner()->getName(), ownerBefore) << cls->getName();
}

class HeldReadingOverGrpcTest : public ::testing::TestWithParam<HeldEnd> {};

// "Upload into …" while the stand-in holds the log-on of the connection the reading opens (the
// pool has no idle one): the wizard shows the reading's sign with Stop within kQuickServerAnswerMs;
// Stop ends the reading and the empty wizard goes; the main window closed by its title bar
// meanwhile closes at once, the reading stopped with it.
TEST_P(HeldReadingOverGrpcTest, TheWizardShowsItsReadingWithStopAndTheWindowsCloseEndsIt) {
    const End end = GetParam().end;
    // The held call is part of a log-on, which this connection has to get through itself before
    // the test can begin.
    auto admin = kyr_api3_conformance::freshAdminConnectionReleased({"--hold", "/KyrUserManagement/CurrentUserInfo"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "held_reading", G::GeometryTypes::PointSet);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("north.sfs"));
    {
        // The inner block closes the file and so flushes it before the wizard reads it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("multipoint z ((500000 5500000 1), (500001 5500000 2))");
    }
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    window->show();
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("held_reading")));
    // Tasks still running could be using pool connections and give them back later, which would
    // leave an idle one for the reading.
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    // The connections the pool keeps are taken: the reading opens one of its own.
    std::vector<NetworkPtr> taken;
    auto pool = Catalog::getInstance()->getConnectionPool();
    while (pool->idleCount() > 0) taken.push_back(pool->acquire());
    kyr_api3_conformance::holdCallsAgain();

    HeldCallWatchdog watchdog;
    // Must be set before the upload button is pressed, because the request for files is answered
    // from this list during the press.
    prompter->fileListAnswers = {{QStringList{file}, QString()}};
    // A fatal failure inside the helper returns only from the helper. The macro ends this test as
    // well.
    ASSERT_NO_FATAL_FAILURE(pressUploadButton(*window.get()));
    // Becomes null by itself when the wizard is deleted, which may happen while the event loop
    // runs in a wait. The conditions below therefore test the pointer before using it.
    QPointer<UploadWizard2> wizard = window->findChild<UploadWizard2*>();
    ASSERT_TRUE(wizard);
    QPushButton* stop = nullptr;
    EXPECT_TRUE(waitFor([&] { return wizard && (stop = signStop(wizard, QStringLiteral("Reading selected files"))) != nullptr; },
                        kQuickServerAnswerMs))
        << "the wizard shows no wait with Stop";
    EXPECT_FALSE(watchdog.released()) << "the upload waited for the server";
    if (end == End::Stop) {
        ASSERT_TRUE(stop);
        QTest::mouseClick(stop, Qt::LeftButton);
        // Both outcomes count as gone: the wizard object deleted, or still there but hidden.
        EXPECT_TRUE(waitFor([&] { return !wizard || !wizard->isVisible(); }, kWaitClosesWithinMs))
            << "the stopped reading left the empty wizard open";
        EXPECT_TRUE(waitFor([] { return idle(); }, kWaitClosesWithinMs)) << "Stop did not end the reading";
        EXPECT_TRUE(window->isVisible());
    } else {
        // As the title bar closes it: through the window system, which a modal window may block.
        // The reading still running, the window asks whether to cancel it: Yes to All.
        prompter->answers = {QMessageBox::YesToAll};
        window->windowHandle()->close();
        EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }, kWaitClosesWithinMs))
            << "the main window's close did nothing while the wizard read";
        EXPECT_TRUE(waitFor([] { return idle(); }, kWaitClosesWithinMs)) << "the close did not stop the reading";
    }
    EXPECT_FALSE(watchdog.released()) << "ending the reading waited for the server";
    watchdog.release();
    // The connections are given up only after the reading has ended, so it could not pick up one
    // of them instead of opening its own.
    taken.clear();
    EXPECT_TRUE(waitFor([] { return idle(); }, 20000));
    QTest::qWait(200);
    // After Stop the condition is false for any message, so a single box fails the test. After
    // Close only the question about running tasks is accepted, and a late box about the reading
    // would fail.
    for (const auto& m : prompter->messages)
        EXPECT_TRUE(end == End::Close && m.title == QStringLiteral("Warning about running tasks")) << m.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Held, HeldReadingOverGrpcTest,
                         ::testing::Values(HeldEnd{"Stop", End::Stop}, HeldEnd{"Close", End::Close}), endName);

}  // namespace
