// The main window's feature class and SRS entries over the in-memory server, as a user goes through
// them: create a class in the creation dialog, export its definition, import it again after a
// rename repair, register an SRS, assign it to the class and see its deletion refused. Also the
// synchronous calls of the GUI thread against a slowed server.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "featureclass_steps.h"
#include "class_server_seed.h"
#include "class_table_support.h"
#include "support.h"

#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/serializer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::connectAndWaitForClasses;
using KYR::ClientGUI::testing::openWindowAsAlice;
using KYR::ClientGUI::testing::seedAliceWithClass;
using KYR::ClientGUI::testing::waitFor;
using namespace KYR::ClientGUI::testing::steps;

// Each test gets its own in-memory server and a window opened on it as alice. The task manager,
// the catalog and the connection factory are shared by the whole process, so TearDown has to leave
// them without a trace of this window. The tests drive the window's buttons and actions, let the
// prompter answer the dialogs, and then compare what the window shows with what the server holds.
class MainWindowFeatureClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        // The id of the seeded SRS. The tests give it to the creation dialog and compare it with
        // the SRS reference of the stored class.
        wgsId = seedAliceWithClass(*server);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(openWindowAsAlice(server, previous, window));
    }

    void TearDown() override {
        // Running tasks get time to end while the window and its connections still exist. The
        // result is not looked at, so a timeout does not stop the clean-up.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        // The window goes first, while the catalog still has its connections. The catalog outlives
        // it, so its main widget is then set to null, and the factory is put back last for
        // whichever test opens a connection next.
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }

    // Says only that no task is running now, not that the expected one has run. The waits below
    // therefore pair it with a visible result, such as a row or a stored class.
    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    // Column 1 holds the name with its owner, as in "alice.core_samples"; -1 means that no row has
    // it. Every row must have an item in that column, since it is read without a null check.
    // Callers ask again after each change rather than keep a row number.
    int rowOf(const std::string& fullName) {
        for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
            if (window->tbl_featureList->item(row, 1)->text().toStdString() == fullName) return row;
        return -1;
    }

    // Asks the server over a new admin connection of its own, so the answer does not depend on
    // what the window has loaded. The name is compared without the owner ("core_samples", not
    // "alice.core_samples"), the first match wins, and null means that no class has it.
    FeatureClassDescPtr storedClass(const std::string& name) {
        auto admin = server->connection("admin", "admin");
        admin->connect();
        const auto classes = admin->ListFeatureClasses();
        for (const auto& c : *classes)
            if (c->getName() == name) return c;
        return {};
    }

    FakeServerPtr server;
    KYR::Id wgsId = -1;
    // Handed to openWindowAsAlice in SetUp and installed again in TearDown, because the factory is
    // static and would otherwise stay in place for later tests.
    NetworkInterface::ConnectionFactory previous;
    // Holds the scripted answers, which are used up in order, and records the messages shown.
    // Answers must be queued before the click or call that opens the dialog.
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
};

// The steps build on each other: the class created first is the one exported, the one whose name
// blocks the import, and the one that later keeps the new SRS from being deleted. Results that a
// later step depends on are therefore mostly asserted rather than expected.
TEST_F(MainWindowFeatureClassTest, AUserCreatesExportsReimportsAndReprojectsAClass) {
    ASSERT_TRUE(window->action_AddFeatureClass->isEnabled());
    ASSERT_TRUE(window->btn_addFeatureClass->isEnabled());

    // Create "Core  Samples" in the creation dialog.
    prompter->dialogAnswers = {createClassAnswer(QStringLiteral("Core  Samples"), long(wgsId))};
    window->btn_addFeatureClass->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The typed name is normalised on its way to the server: "Core  Samples" becomes
    // "core_samples", in lower case and with the two spaces turned into one underscore.
    auto created = storedClass("core_samples");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->getSrsRef().id, wgsId);
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("alice.core_samples") >= 0; }));
    // The semantics column names the class's tags.
    EXPECT_EQ(window->tbl_featureList->item(rowOf("alice.core_samples"), 6)->text(), QStringLiteral("Default"));

    // Export its definition.
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/core.fcdxml");
    exportClassOfRow(*window, prompter, rowOf("alice.core_samples"), file);
    auto written = Serializer::FeatureClassDescsFromFile(file.toStdString());
    ASSERT_EQ(written->size(), 1u);
    EXPECT_EQ(written->front()->getName(), "core_samples");
    // A file that cannot be written is told in a box with the file's name.
    prompter->messages.clear();
    const QString nowhere = dir.path() + QStringLiteral("/no such folder/core.fcdxml");
    // The folder in this path does not exist, so the file cannot be opened. The messages were
    // cleared just before, so the count of one below covers this export alone.
    exportClassOfRow(*window, prompter, rowOf("alice.core_samples"), nowhere);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Export failed"));
    EXPECT_TRUE(prompter->messages[0].text.contains(nowhere)) << prompter->messages[0].text.toStdString();
    prompter->messages.clear();

    // Import it again: the name is taken, a double click renames it, then it is created.
    const auto repair = importRepairingFirst(*window, prompter, file, QStringLiteral("core_samples_copy"));
    EXPECT_TRUE(repair.wasGray);
    // idle() comes first, so the server is asked over a new connection only in passes where no
    // task is running.
    ASSERT_TRUE(waitFor([&] { return idle() && storedClass("core_samples_copy"); }));
    EXPECT_TRUE(waitFor([&] { return rowOf("alice.core_samples_copy") >= 0; }));

    // Register an SRS from the SRS page.
    auto* srsTable = window->findChild<SRSTableWidget*>(QStringLiteral("srsTableWidget"));
    ASSERT_TRUE(srsTable);
    prompter->dialogAnswers = {addUtm32Answer(QStringLiteral("+proj=utm +zone=32 +ellps=GRS80"))};
    window->grbbx_dbconfig->setChecked(true);  // the user opens the database panel
    window->pushButton_addSrs->click();
    // Two rows are the seeded SRS and the new one. On failure the output gives the dialogs shown,
    // the last message, the InsertSRS calls and the rows, which tells whether the dialog, the
    // server call or the table update was the step that did not happen.
    ASSERT_TRUE(waitFor([&] { return idle() && srsTable->table()->rowCount() == 2; }))
        << prompter->dialogs << " " << (prompter->messages.empty() ? std::string() : prompter->messages.back().text.toStdString())
        << " " << server->callCount("InsertSRS") << " " << srsTable->table()->rowCount();
    // The server chose the new id, so the SRS is looked up by name in the catalog's list; the id
    // is needed for the assignment and the deletion below.
    const auto named = Catalog::getInstance()->getSrsList()->getByName("ETRS89 / UTM 32N");
    ASSERT_EQ(named->size(), 1u);
    auto utm = named->front();

    // Assign it to the class with the transform dialog, from the table's context menu.
    const int row = rowOf("alice.core_samples");
    ASSERT_GE(row, 0);
    // Triggering the action passes no row, so the menu is prepared on the class's row first, as a
    // right click would do.
    prepareTableMenuAt(*window, row);
    ASSERT_TRUE(window->action_TransformSrsOfFeatureClass->isEnabled());
    // Runs in place of the user while the dialog is open. The cast is unchecked, so the next
    // dialog to open must be the transform dialog.
    prompter->dialogAnswers = {[&utm](QDialog& d) {
        auto& dialog = static_cast<DialogTransformSrsFeatureClass&>(d);
        EXPECT_EQ(dialog.label_currentSrsName->text(), QStringLiteral("EPSG:4326 (WGS 84)"));
        dialog.comboBox_newSrs->selectItem(*utm);
        return int(QDialog::Accepted);
    }};
    window->action_TransformSrsOfFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle() && storedClass("core_samples")->getSrsRef().id == utm->id; }));

    // Its deletion is refused, naming the class.
    deleteSrsEntry(*srsTable, prompter, long(utm->id));
    // The first message is the question whether to delete, the second the refusal. The row count
    // below shows that the refused entry stays in the table.
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].title, QStringLiteral("Can not delete SRS"));
    EXPECT_TRUE(prompter->messages[1].detailedText.contains(QStringLiteral("alice.core_samples")));
    EXPECT_EQ(srsTable->table()->rowCount(), 2);
}

// One refused class does not end the import: "first" fails and is listed in the report, while
// "second" is still created.
TEST_F(MainWindowFeatureClassTest, AnImportThatTheServerRefusesIsReportedAndNothingPassedOn) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/two.fcdxml");
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const char* name : {"first", "second"}) {
        FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
        d->name = name;
        d->owner.reset(new Owner(KYR::kInvalidId, Owner::USER, "alice"));
        list->push_back(d);
    }
    Serializer::FeatureClassDescsToFile(file.toStdString(), list);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Only the next call fails, so the fault hits "first", which stands at the head of the list,
    // and is used up when "second" is sent.
    server->failNextWith<KYR::exceptions::KYRRuntimeException>("CreateFeatureClass", "quota exceeded");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompter->fileAnswers = {file};
    prompter->dialogAnswers = {[](QDialog& d) {
        static_cast<SelectFeatureClassDetailedDescDialog&>(d).mainwidget()->selectAll(Qt::Checked);
        return int(QDialog::Accepted);
    }};
    window->importClassesFromFile();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    QTableWidget* failed = nullptr;
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([&] {
        // Looked up anew in each pass, because the table is there only once the import has
        // reported. It is assigned before idle() is tested, so the pointer is set when the wait
        // succeeds.
        failed = window->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
        return idle() && failed;
    }));
    ASSERT_EQ(failed->rowCount(), 1);
    EXPECT_EQ(failed->item(0, 0)->text(), QStringLiteral("alice.first"));
    EXPECT_EQ(failed->item(0, 2)->text(), QStringLiteral("quota exceeded"));
    EXPECT_FALSE(storedClass("first"));
    EXPECT_TRUE(storedClass("second"));
}

TEST_F(MainWindowFeatureClassTest, ACreationThatFailsOpensTheDialogAgainWithTheDefinition) {
    struct Case {
        const char* what;
        // Kept as a function so that the fault is armed just before its own case. Armed together
        // up front, both faults would be waiting while the first case runs.
        std::function<void()> inject;
    };
    const std::vector<Case> cases{
        {"connection lost", [&] { server->failNextWith<KYR::exceptions::NoConnection>("CreateFeatureClass", "server gone"); }},
        {"refused", [&] { server->failNextWith<KYR::exceptions::PermissionDenied>("CreateFeatureClass", "not allowed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives "cores_connection_lost" and "cores_refused". The names must differ, since both
        // cases run on one server and the first leaves its class stored.
        const QString name = QStringLiteral("cores_") + QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_'));
        c.inject();
        QString shownAgain;
        QString told;
        // The first answer types the definition and meets the fault. The second accepts the
        // reopened dialog without changing anything, so the class can be stored under this name
        // only if the dialog kept what was typed.
        prompter->dialogAnswers = {createClassAnswer(name, long(wgsId)), [&](QDialog& d) {
                                       shownAgain = static_cast<dia_addFeatureclass&>(d).GetClassName();
                                       // The shown dialog's event loop brings the logged error as a box.
                                       QCoreApplication::processEvents();
                                       if (!prompter->messages.empty()) told = prompter->messages.back().text;
                                       return int(QDialog::Accepted);
                                   }};
        // The prompter counts dialogs over the whole test, so each case compares with the count at
        // its start.
        const int dialogsBefore = prompter->dialogs;
        window->addFeatureClass();
        // The definition typed in is shown again with the reason, and the second try stores it.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(prompter->dialogs - dialogsBefore, 2);
        EXPECT_EQ(shownAgain, name);
        EXPECT_TRUE(told.startsWith(QStringLiteral("Problem while creating class: "))) << told.toStdString();
        EXPECT_TRUE(storedClass(name.toStdString()));
    }

    // Cancelled after a failure: nothing is stored and the dialog is not shown a third time.
    server->failNextWith<KYR::exceptions::NoConnection>("CreateFeatureClass", "server gone");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The third answer is a sentinel: a third dialog would use it up, so exactly one answer left
    // over proves that the cancel ended the attempts.
    prompter->dialogAnswers = {createClassAnswer(QStringLiteral("given_up"), long(wgsId)),
                               [](QDialog&) { return int(QDialog::Rejected); },
                               createClassAnswer(QStringLiteral("never"), long(wgsId))};
    window->addFeatureClass();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->dialogAnswers.size(), 1u);
    EXPECT_FALSE(storedClass("given_up"));
}

TEST_F(MainWindowFeatureClassTest, GuiThreadCallsOnASlowServerGiveTheirOutcomeWithoutReentry) {
    auto* srsTable = window->findChild<SRSTableWidget*>(QStringLiteral("srsTableWidget"));
    ASSERT_TRUE(srsTable);
    ASSERT_EQ(srsTable->table()->rowCount(), 1);
    using namespace std::chrono_literals;
    for (const char* operation : {"DeleteSRS", "ListAllSRS", "ListAllColumnsEx", "CreateFeatureClass"})
        server->setDelay(operation, 150ms);
    // A click that arrives while the call runs is served only after it.
    bool served = false;
    // A zero timer fires as soon as an event loop runs. If DeleteSRS let events through during its
    // 150 ms wait, served would already be true when it returns; the waitFor further down then
    // shows that the click was delayed, not lost.
    QTimer::singleShot(0, window.get(), [&served] { served = true; });
    prompter->answers = {QMessageBox::Yes};
    srsTable->selectRow(0);
    srsTable->DeleteSRS();
    EXPECT_FALSE(served);
    EXPECT_EQ(server->callCount("DeleteSRS"), 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(srsTable->table()->rowCount(), 0);
    EXPECT_TRUE(waitFor([&] { return served; }));

    // The import check runs per item in the GUI thread, once each.
    auto list = makeList<FeatureClassDetailedDesc>();
    for (const char* name : {"one", "two"}) {
        FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
        d->name = name;
        d->owner.reset(new Owner(KYR::kInvalidId, Owner::USER, "alice"));
        // The property refers to a source table and column, which gives the import check something
        // to ask the server: one ListAllColumnsEx call per class, so two for this list.
        ConstrainedObjectPropertyDescPtr p(new ConstrainedObjectPropertyDesc);
        p->name = "unit";
        p->sourceTable = "public.units";
        p->sourceColumns = {"id"};
        d->objectProperties["unit"] = p;
        list->push_back(d);
    }
    SelectFeatureClassDetailedDescWidget w;
    w.setFeatureClassDetailedDescs(list);
    // The count runs over the server's whole life, so only the difference belongs to this check.
    const int before = server->callCount("ListAllColumnsEx");
    w.validateForInsert();
    EXPECT_EQ(server->callCount("ListAllColumnsEx") - before, 2);
    EXPECT_FALSE(w.itemIsValidForInsert(w.featureClassList->item(0)));

    // The creation call of the main window.
    prompter->dialogAnswers = {[](QDialog& d) {
        auto& dialog = static_cast<dia_addFeatureclass&>(d);
        dialog.setClassName(QStringLiteral("slow"));
        dialog.cbx_srs->unset();
        dialog.cbx_srs->setGlobalSRSList();
        // Accepted rather than rejected, so it is the missing SRS and not a cancel that keeps
        // CreateFeatureClass from being called.
        return int(QDialog::Accepted);
    }};
    // Without an SRS the description is refused: nothing is created, the error is logged.
    window->addFeatureClass();
    EXPECT_EQ(server->callCount("CreateFeatureClass"), 1);  // the seed class only
    server->clearFaults();
}

}  // namespace
