// The boxes that tell of a failure say what failed in the window's words, with the technical
// text of the library or the transport under "Show Details".

#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/queries/query_rule_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include "class_table_support.h"
#include "console_recorder.h"
#include "support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
namespace ex = KYR::exceptions;
using KYR::Utils::Console;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::connectAndWaitForClasses;

TEST(FailureTextTest, ALoggedLineShowsItsWordsFirstAndItsTechnicalTextUnderTheDetails) {
    // The text holds several colons and even "last error:", so it shows that a line is split at
    // its known marker and not at a colon further on. It serves twice below: behind "Message: "
    // and as a whole line.
    const QString transport = QStringLiteral(
        "ListAllTablesEx: Service was not ready: failed to connect to all addresses; last error: UNKNOWN: "
        "ipv4:127.0.0.1:43307: Handshake read failed");
    // The text is what the box shows and details is what goes under the button, empty where the
    // line is already in plain words. A known subject gets its own sentence, while an unknown one
    // is reused: "Unheard of list not loaded." becomes "Unheard of list could not be loaded." A
    // line that opens with a call's name or an error code gives the general sentence and moves
    // whole into the details.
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
        // As a task logs it: "Task " before the task's identifier.
        {QStringLiteral("Task Task id=3 label=Reading selected files reported an error: Open: keepalive watchdog timeout"),
         QStringLiteral("\u201cReading selected files\u201d could not be completed."),
         QStringLiteral("Open: keepalive watchdog timeout")},
        {QStringLiteral("Callback from task 12 reported an error: callback broke"), QStringLiteral("A task could not be completed."),
         QStringLiteral("callback broke")},
        // The window's own words stay as they are.
        {QStringLiteral("Please change your password!"), QStringLiteral("Please change your password!"), QString()},
        {QStringLiteral("disk almost full: 2 MB left"), QStringLiteral("disk almost full: 2 MB left"), QString()},
        {QStringLiteral("Warning: the disk is almost full"), QStringLiteral("Warning: the disk is almost full"), QString()},
    };
    for (const auto& c : cases) {
        // The cases share the same two checks, so the trace tells which line a failure belongs to.
        SCOPED_TRACE(c.line.toStdString());
        // A colon alone does not make a line technical: "CreateDiVaPropertyDesc: ..." goes to the
        // details, but "Warning: the disk is almost full" and "disk almost full: 2 MB left" stay
        // in the text.
        const FailureText box = failureTextOfLogLine(c.line);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.details, c.details);
    }
}

// A report lists the server's reason without the call that carried it; words stay as they are.
TEST(FailureTextTest, AReasonInWordsLosesTheCallNameItOpensWith) {
    // Prefixes are removed from the front and no further. "KYRERR-000001: ShowCommit: no such
    // commit" loses both its code and its call name, while "CreateFeatureClass: no write access:
    // user reader may only read" keeps its second colon, which belongs to the sentence.
    const struct {
        QString reason, words;
    } cases[] = {
        {QStringLiteral("CreateFeatureClass: no write access: user reader may only read"),
         QStringLiteral("no write access: user reader may only read")},
        {QStringLiteral("KYRERR-000001: ShowCommit: no such commit"), QStringLiteral("no such commit")},
        {QStringLiteral("CommitLogModel::setGlobalCommits(): no list"), QStringLiteral("no list")},
        {QStringLiteral("Warning: the disk is almost full"), QStringLiteral("Warning: the disk is almost full")},
        {QStringLiteral("disk almost full: 2 MB left"), QStringLiteral("disk almost full: 2 MB left")},
        // Nothing but a call's name: it is all there is to show.
        {QStringLiteral("CreateFeatureClass: "), QStringLiteral("CreateFeatureClass: ")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // The result must not become empty for a reason that has text: a bare "CreateFeatureClass:
        // " comes back unchanged, and just the empty reason gives an empty result.
        EXPECT_EQ(reasonInWords(c.reason), c.words);
    }
}

/// A button whose click throws.
struct Thrower : QPushButton {
    using QPushButton::QPushButton;
    // It has to be set before the click, since calling an empty std::function throws
    // std::bad_function_call in place of the intended exception.
    std::function<void()> raise;
    // The handler of QPushButton is replaced and not called, so no clicked signal is emitted and
    // the exception leaves straight from the event handler into the dispatch.
    void mouseReleaseEvent(QMouseEvent*) override { raise(); }
};

// A click in a dialog that ends in an exception caught by the event dispatch: the log keeps its
// line, the box names the button and the dialog and the kind of refusal, the line under its details.
TEST(FailureTextTest, AFailedClickInADialogSaysWhatFailedAndShowsTheTechnicalTextUnderTheDetails) {
    PrompterScope prompter;
    QtClientMainWindow window;
    // The catalog is shared by the whole process and keeps the pointer, so it is reset at the end
    // of the test while the window still exists.
    Catalog::getInstance()->setMainWidget(&window);
    {
        KYRDialog dialog(&window, KYRDialog::DefaultButtons, true);
        dialog.setWindowTitle(QStringLiteral("Manage property descriptions"));
        // The ampersand marks the keyboard shortcut and must not show up in the message, which
        // names the button as "Add".
        auto* add = new Thrower(QStringLiteral("&Add"), &dialog);
        dialog.show();
        // The library's own exception type adds its kind in parentheses, "(Name already exists)".
        // A standard exception such as std::out_of_range has no such kind, so its sentence ends
        // without one.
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
            // A new recorder for each round means that its list holds the lines of this click
            // alone.
            ConsoleRecorder lines(31);
            add->raise = c.raise;
            // The box may appear some time after the click returns, so the test waits until the
            // number of messages has grown past this value.
            const std::size_t shown = prompter->messages.size();
            QTest::mouseClick(add, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return prompter->messages.size() > shown; }));
            // Exactly one line is expected: the failure must be neither lost nor logged a second
            // time on its way to the box.
            ASSERT_EQ(lines.errors.size(), 1u);
            EXPECT_EQ(lines.errors[0], c.logged);
            const auto& box = prompter->messages.back();
            EXPECT_EQ(box.text, c.text);
            // The details repeat the logged line word for word, so what the user sees can be
            // matched with the log.
            EXPECT_EQ(box.detailedText, QString::fromStdString(c.logged));
        }
    }
    Catalog::getInstance()->setMainWidget(nullptr);
}

// A dialog's refusal: the box keeps its own text with a reason of plain words; a technical reason
// of the server leaves the words of what failed (and the kind of refusal) and goes under the details.
TEST(FailureTextTest, ARefusalBoxOfADialogSaysWhatFailedAndShowsTheServersTextUnderTheDetails) {
    auto server = FakeServer::create();
    server->addUser("alice", "secret");
    auto alice = server->connection("alice", "secret");
    alice->connect();
    FeatureClassDetailedDesc wells;
    wells.name = "wells";
    wells.owner = alice->GetOwners()->front();
    // The class is created over a direct connection, before the window logs in, so it is there
    // when the window loads its classes and its description can be handed to the editor.
    const auto cls = alice->CreateFeatureClass(wells);
    NewQueryFilter deep;
    deep.name = "deep";
    // The filter must really exist under alice, because the load cases pick it as "alice.deep" and
    // should fail just through the armed error.
    deep.attributeFilter = R"([{"attribute":"depth","operator":">","type":"RuleFloat","value":30.0}])";
    alice->createQueryFilter(deep);
    // Connections opened by the window now lead to the same fake server that is prepared here. The
    // previous factory is kept and put back at the end, since this setting is shared by the
    // process.
    const auto previous = NetworkInterface::setConnectionFactory(
        [server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(server, endPoint)); });
    PrompterScope prompter;
    {
        QtClientMainWindow window;
        Catalog::getInstance()->setMainWidget(&window);
        // The editor and the query panel work on the connection made here, so the rest makes no
        // sense without it and the test stops if it fails.
        ASSERT_TRUE(connectAndWaitForClasses(window, QStringLiteral("alice"), QStringLiteral("secret")));
        EditFeatureClassDialog editor(&window);
        editor.setFeatureClass(*cls);
        editor.show();
        FeatureQueryWidget panel;
        panel.powerUp();
        // The requests run as tasks, so their boxes can appear after the click returns. Waiting
        // until no task is running ensures that the message list is complete before it is checked.
        const auto idle = [] {
            return waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        };
        // Drives the label as a user would: open it, type, confirm. Reverting comes after the
        // wait, so the refusal is handled first and the next case starts again with a closed label
        // and the former name.
        const std::function<void(const QString&)> rename = [&](const QString& name) {
            auto* label = editor.getContent()->editableLabel_featureClassName;
            label->editTrigger();
            label->lineEdit->setText(name);
            label->toolButton_confirm->click();
            idle();
            label->revertAndClose();
        };
        const std::function<void(const QString&)> load = [&](const QString&) {
            // Assigned anew on each call, which replaces an answer left over when the list itself
            // failed and no choice was offered.
            prompter->itemAnswers = {QStringLiteral("alice.deep")};
            panel.pushButtonLoad->click();
            idle();
        };
        // Gives the panel the rule depth < 30 so that there is a query to save, then answers the
        // name dialog and waits for the request.
        const std::function<void(const QString&)> save = [&](const QString& name) {
            panel.attributeQueryWidget()->setRules({RuleFloat{{"depth", AttributeType::Float}, NumberOp::Less, 30}});
            // The dialog opens later, during the click, so the name is captured by value. The cast
            // to a reference throws std::bad_cast if some other dialog appears, so a wrong dialog
            // does not go unnoticed.
            prompter->dialogAnswers = {[name](QDialog& dialog) {
                auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
                chooser.getContent()->lineEdit_name->setText(name);
                return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
            }};
            panel.pushButtonSave->click();
            idle();
        };
        // The next call of that name fails with the text (`denies`: refused as not allowed).
        const auto fails = [&server](std::string call, std::string text) -> std::function<void()> {
            // Building the case only stores this function; the server is armed when the loop calls
            // it. Call and text are therefore copied, while the server is a local that outlives
            // the cases.
            return [&server, call, text] { server->failNextWith<ex::KYRRuntimeException>(call, text); };
        };
        const auto denies = [&server](std::string call, std::string text) -> std::function<void()> {
            return [&server, call, text] { server->failNextWith<ex::PermissionDenied>(call, text); };
        };
        // The cases differ in where the reason goes. A technical one moves to the details and
        // leaves just the sentence on what failed. Plain words join that sentence: "Failed to load
        // filter: the filter is being edited". PermissionDenied adds "Permission denied." on its
        // own lines, but the same words inside the text of a general exception do not, because the
        // kind comes from the exception type.
        struct Case {
            const char* box;
            std::function<void(const QString&)> act;
            QString input;
            std::function<void()> fail;  // empty: the input itself is refused
            QString text, details;
        } cases[] = {
            {"Renaming failed", rename, QStringLiteral("x"),
             denies("RenameFeatureClass", "RenameFeatureClass: alice may not rename wells"),
             QStringLiteral("Rename of feature class failed.\n\nPermission denied."),
             QStringLiteral("RenameFeatureClass: alice may not rename wells")},
            {"Renaming failed", rename, QStringLiteral("x"),
             fails("RenameFeatureClass", "KYRERR-000003: rename refused"),
             QStringLiteral("Rename of feature class failed."), QStringLiteral("KYRERR-000003: rename refused")},
            {"Renaming failed", rename, QString(), nullptr,
             QStringLiteral("Rename of feature class failed.\n\nPlease enter a class name!"), QString()},
            {"Load Query Filter", load, QString(),
             fails("getQueryFilter", "GetQueryFilter: permission denied for alice"),
             QStringLiteral("Failed to load filter."), QStringLiteral("GetQueryFilter: permission denied for alice")},
            {"Load Query Filter", load, QString(),
             fails("getQueryFilter", "the filter is being edited"),
             QStringLiteral("Failed to load filter: the filter is being edited"), QString()},
            {"Load Query Filter", load, QString(),
             fails("listQueryFilterSummaries", "ListQueryFilters: deadline exceeded"),
             QStringLiteral("Failed to load filter list."), QStringLiteral("ListQueryFilters: deadline exceeded")},
            {"Save Query Filter", save, QStringLiteral("shallow"),
             fails("createQueryFilter", "CreateQueryFilter: unique_violation"),
             QStringLiteral("Failed to save filter."), QStringLiteral("CreateQueryFilter: unique_violation")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.box) + " / " + c.text.toStdString());
            // Armed directly before the action, so that the error meets the request of this case.
            // The case with the empty class name arms nothing, as the input is refused with a
            // request to enter a name.
            if (c.fail) c.fail();
            // Emptied for each case, so that a size of one means exactly one box for this action.
            prompter->messages.clear();
            c.act(c.input);
            // This has to be an ASSERT, because the next line reads element 0 and would run past
            // the end of an empty list.
            ASSERT_EQ(prompter->messages.size(), 1u);
            const auto& box = prompter->messages[0];
            EXPECT_EQ(box.title, QString::fromUtf8(c.box));
            EXPECT_EQ(box.text, c.text);
            EXPECT_EQ(box.detailedText, c.details);
        }
        // Tasks still running could use the window, the editor or the panel, so they are left to
        // finish before the block ends and destroys them.
        idle();
    }
    // The catalog outlives this test, so its connections to the fake server are dropped here and
    // do not carry over into the next one.
    Catalog::getInstance()->dropConnections();
    Catalog::getInstance()->setMainWidget(nullptr);
    NetworkInterface::setConnectionFactory(previous);
}

}  // namespace
