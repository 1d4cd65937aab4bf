// The script dialog over the in-memory server, whose scripts only a super user may run: under the
// current logon, under a new logon (wrong and right password), and script templates from files.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/admin/script_dialog.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;

// Each test gets its own server with the ordinary user alice, and the shared Catalog points at her
// connection. The tests also log on as admin, an account they use without adding it.
class ScriptDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "a-pw");
        alice = server->connection("alice", "a-pw");
        alice->connect();
        // The Catalog is a single shared instance, so it has to be given this test's connection
        // here and be released from it in TearDown.
        Catalog::getInstance()->setConnection(alice);
    }
    void TearDown() override {
        // Tasks run in the background and may still be at work when a test body ends, so they are
        // given time to finish before the connections are dropped.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
    }

    // Counts the scripts that reached the server's request list. A script refused for lack of
    // rights isn't in that list, so 0 means that nothing was run.
    int scriptsRun() {
        int n = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (const auto& r : server->requests()) n += r.operation == "ExecuteScript";
        return n;
    }

    /// Runs the script and waits until the console has its outcome.
    bool run(dia_execSQLScript& dialog) {
        // The old text has to be read before the click, since the wait recognises the outcome by
        // the console's text having changed. An outcome that left the text as it was would make
        // run() return false.
        const QString before = dialog.txtedt_console->toPlainText();
        dialog.btn_run->click();
        return waitFor([&] {
            return dialog.txtedt_console->toPlainText() != before &&
                   TaskManager::getInstance()->runningTaskCount() == 0;
        });
    }

    // Declared before the connection, so it is destroyed after it.
    std::shared_ptr<FakeServer> server;
    NetworkPtr alice;
    PrompterScope prompter;
};

TEST_F(ScriptDialogTest, TheCurrentLogonRunsTheScriptAsItIs) {
    dia_execSQLScript dialog(nullptr, alice);
    EXPECT_EQ(dialog.rbtn_defaultConnection->text(), QStringLiteral("current logon (alice@fake)"));
    // No user name has been typed yet, so the part before the @ is empty.
    EXPECT_EQ(dialog.rbtn_newConnection->text(), QStringLiteral("new logon (@fake)"));
    // The fields for another logon stay disabled while the current logon is selected.
    EXPECT_FALSE(dialog.frame->isEnabled());
    dialog.txtedt_script->setPlainText(QStringLiteral("select 1;"));
    ASSERT_TRUE(run(dialog));
    // alice is no super user: the server refuses, the console says why.
    EXPECT_FALSE(dialog.succeeded);
    EXPECT_EQ(scriptsRun(), 0);
    EXPECT_FALSE(dialog.txtedt_console->toPlainText().isEmpty());
    dialog.resize(441, 666);
    const QImage shot = KYR::ClientGUI::testing::screenshot(dialog, QStringLiteral("script_dialog.png"));
    // The output pane with the script's result is in the picture.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *dialog.txtedt_console));
}

TEST_F(ScriptDialogTest, ANewLogonRunsTheScriptUnderThatLogon) {
    dia_execSQLScript dialog(nullptr, alice);
    dialog.txtedt_script->setPlainText(QStringLiteral("insert into srs values (1);"));
    dialog.rbtn_newConnection->setChecked(true);
    EXPECT_TRUE(dialog.frame->isEnabled());

    // A wrong password: nothing is sent.
    dialog.edt_user->setText(QStringLiteral("admin"));
    dialog.edt_passwd->setText(QStringLiteral("wrong"));
    // This clicks directly instead of calling run(), because the failed logon is followed through
    // takeServerAnswers().
    dialog.btn_run->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(dialog.txtedt_console->toPlainText().endsWith(QStringLiteral("Can not run Script!")));
    EXPECT_EQ(scriptsRun(), 0);
    EXPECT_FALSE(dialog.succeeded);

    // The right one: the script runs as admin, the password is cleared, the SRS list reloads.
    const int reloads = server->callCount("ListAllSRS");
    dialog.edt_passwd->setText(QStringLiteral("admin"));
    ASSERT_TRUE(run(dialog));
    // run() watches the console and the number of tasks but not this flag, so the flag gets a wait
    // of its own.
    ASSERT_TRUE(waitFor([&] { return dialog.succeeded; }));
    EXPECT_EQ(scriptsRun(), 1);
    // The script is expected as the latest request at this point, with its text unchanged.
    EXPECT_EQ(server->requests().back().text, "insert into srs values (1);");
    EXPECT_TRUE(dialog.edt_passwd->text().isEmpty());
    EXPECT_TRUE(dialog.txtedt_console->toPlainText().endsWith(QStringLiteral("Script ran successful.")));
    EXPECT_TRUE(waitFor([&] { return server->callCount("ListAllSRS") > reloads; }));
    EXPECT_EQ(dialog.currentConnection()->getUserName(), "admin");
}

TEST_F(ScriptDialogTest, TheLogonTestReportsAndKeepsTheWorkingConnection) {
    dia_execSQLScript dialog(nullptr, alice);
    dialog.rbtn_newConnection->setChecked(true);
    dialog.edt_user->setText(QStringLiteral("admin"));
    dialog.edt_passwd->setText(QStringLiteral("nope"));
    dialog.btn_testConnection->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // A fatal check, because the next line reads the first message and would go out of range if
    // there were none.
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Connection problem."));
    // The failed logon must not replace the working connection, so the dialog still runs as alice.
    EXPECT_EQ(dialog.currentConnection()->getUserName(), "alice");
    dialog.edt_passwd->setText(QStringLiteral("admin"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    dialog.btn_testConnection->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].text, QStringLiteral("Connection okay!"));
    // Only after a successful test does the dialog switch to the new logon.
    EXPECT_EQ(dialog.currentConnection()->getUserName(), "admin");
}

TEST_F(ScriptDialogTest, TheSrsTablesScriptEntryOpensTheDialog) {
    // Registers the dialog as the runner that the table's RunScript() uses further down.
    dia_execSQLScript::installAsScriptRunner();
    SRSTableWidget table;
    bool opened = false;
    // Takes the place of a user: it notes whether the dialog is of the expected type and returns
    // Accepted as its result. It captures a local by reference, so it must be used up within this
    // test.
    prompter->dialogAnswers = {[&](QDialog& d) {
        opened = dynamic_cast<dia_execSQLScript*>(&d) != nullptr;
        return int(QDialog::Accepted);
    }};
    table.RunScript();
    EXPECT_TRUE(opened);
    // The runner is static and would outlive this test, so it is cleared again.
    SRSTableWidget::setScriptDialogRunner({});
}

TEST_F(ScriptDialogTest, TemplatesAreLoadedWithTheirReplacements) {
    QTemporaryDir dir;
    // The pairs are applied in order, each to the result of the one before: "x" becomes "y" and
    // then "z". Inserted text isn't searched again for the same pair, so "AA" with A to AB gives
    // "ABAB" and doesn't grow on. An empty search text changes nothing.
    struct Case {
        QByteArray content;
        std::vector<std::pair<QString, QString>> pairs;
        QString script;
    } cases[] = {
        {"AA", {{"A", "AB"}}, "ABAB"},
        {"x", {{"x", "y"}, {"y", "z"}}, "z"},
        {"keep", {{"", "nothing"}}, "keep"},
    };
    dia_execSQLScript dialog(nullptr, alice);
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("template.sql"));
        QFile file(path);
        // The cases share one path, so Truncate is needed to remove the previous case's content.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        // Closing writes out what is still buffered, which must happen before SetScript reads the
        // file.
        file.close();
        dialog.SetScript(path, c.pairs);
        EXPECT_EQ(dialog.txtedt_script->toPlainText(), c.script);
    }
    try {
        dialog.SetScript(dir.filePath(QStringLiteral("missing.sql")), {});
        ADD_FAILURE() << "a missing template was loaded";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "std::exception: Can not open file!");
    }
    // "keep" comes from the last case: the failed load must leave the script that was there
    // before.
    EXPECT_EQ(dialog.txtedt_script->toPlainText(), QStringLiteral("keep"));
}

}  // namespace
