// The boxes that tell of a failure say what failed in the window's words, with the technical
// text of the library or the transport under "Show Details".

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/main_window/main_window.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include "console_recorder.h"
#include "support.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
namespace ex = KYR::exceptions;
using KYR::Utils::Console;

TEST(FailureTextTest, ALoggedLineShowsItsWordsFirstAndItsTechnicalTextUnderTheDetails) {
    const QString transport = QStringLiteral(
        "ListAllTablesEx: Service was not ready: failed to connect to all addresses; last error: UNKNOWN: "
        "ipv4:127.0.0.1:43307: Handshake read failed");
    struct Case {
        QString line, text, details;
    } cases[] = {
        {QStringLiteral("ProVaModel not loaded. Message: GetAllKYRUsers: keepalive watchdog timeout"),
         QStringLiteral("The property descriptions could not be loaded."), QStringLiteral("GetAllKYRUsers: keepalive watchdog timeout")},
        {QStringLiteral("List of usable tables not loaded. Message: ") + transport, QStringLiteral("The data tables could not be loaded."),
         transport},
        {QStringLiteral("Unheard of list not loaded. Message: gone"), QStringLiteral("Unheard of list could not be loaded."),
         QStringLiteral("gone")},
        {transport, QStringLiteral("A request to KYR Storage failed."), transport},
        {QStringLiteral("CreateDiVaPropertyDesc: the model property rock exists already."),
         QStringLiteral("A request to KYR Storage failed."), QStringLiteral("CreateDiVaPropertyDesc: the model property rock exists already.")},
        {QStringLiteral("KYRERR-000001: ShowCommit: no such commit"), QStringLiteral("A request to KYR Storage failed."),
         QStringLiteral("KYRERR-000001: ShowCommit: no such commit")},
        {QStringLiteral("CommitLogModel::setGlobalCommits(): Problem while retrieving commit list. x"),
         QStringLiteral("A request to KYR Storage failed."),
         QStringLiteral("CommitLogModel::setGlobalCommits(): Problem while retrieving commit list. x")},
        {QStringLiteral("Connection lost. Detailed message: server gone"), QStringLiteral("Connection lost."),
         QStringLiteral("server gone")},
        {QStringLiteral("Can't read the details of commit 7. Message: ShowCommit: denied"),
         QStringLiteral("Can't read the details of commit 7."), QStringLiteral("ShowCommit: denied")},
        {QStringLiteral("Task id=12 label=Get commit details ... reported an error: GetCommit: denied"),
         QStringLiteral("\u201cGet commit details ...\u201d could not be completed."), QStringLiteral("GetCommit: denied")},
        {QStringLiteral("Callback from task 12 reported an error: callback broke"), QStringLiteral("A task could not be completed."),
         QStringLiteral("callback broke")},
        // The window's own words stay as they are.
        {QStringLiteral("Please change your password!"), QStringLiteral("Please change your password!"), QString()},
        {QStringLiteral("disk almost full: 2 MB left"), QStringLiteral("disk almost full: 2 MB left"), QString()},
        {QStringLiteral("Warning: the disk is almost full"), QStringLiteral("Warning: the disk is almost full"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const FailureText box = failureTextOfLogLine(c.line);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.details, c.details);
    }
}

/// A button whose click throws.
struct Thrower : QPushButton {
    using QPushButton::QPushButton;
    std::function<void()> raise;
    void mouseReleaseEvent(QMouseEvent*) override { raise(); }
};

// A click in a dialog that ends in an exception caught by the event dispatch: the log keeps its
// line, the box names the button and the dialog and the kind of refusal, the line under its details.
TEST(FailureTextTest, AFailedClickInADialogSaysWhatFailedAndShowsTheTechnicalTextUnderTheDetails) {
    PrompterScope prompter;
    QtClientMainWindow window;
    Catalog::getInstance()->setMainWidget(&window);
    {
        KYRDialog dialog(&window, KYRDialog::DefaultButtons, true);
        dialog.setWindowTitle(QStringLiteral("Manage property descriptions"));
        auto* add = new Thrower(QStringLiteral("&Add"), &dialog);
        dialog.show();
        struct Case {
            std::function<void()> raise;
            std::string logged;
            QString text;
        } cases[] = {
            {[] { throw ex::NameAlreadyExists("CreateDiVaPropertyDesc: the model property rock exists already.", 1); },
             "CreateDiVaPropertyDesc: the model property rock exists already.",
             QStringLiteral("\u201cAdd\u201d in \u201cManage property descriptions\u201d could not be completed (Name already exists).")},
            {[] { throw std::out_of_range("row 9"); }, "row 9",
             QStringLiteral("\u201cAdd\u201d in \u201cManage property descriptions\u201d could not be completed.")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.logged);
            ConsoleRecorder lines(31);
            add->raise = c.raise;
            const std::size_t shown = prompter->messages.size();
            QTest::mouseClick(add, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return prompter->messages.size() > shown; }));
            ASSERT_EQ(lines.errors.size(), 1u);
            EXPECT_EQ(lines.errors[0], c.logged);
            const auto& box = prompter->messages.back();
            EXPECT_EQ(box.text, c.text);
            EXPECT_EQ(box.detailedText, QString::fromStdString(c.logged));
        }
    }
    Catalog::getInstance()->setMainWidget(nullptr);
}

}  // namespace
