// Connecting: the connection job fills the catalog over the in-memory server; jobs take their
// own connections from the catalog's pool; the logon dialog makes administrator connections.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/main_window/main_window.h"

#include "support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <tuple>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;

// Builds the server that most tests here share: user alice in one group, one feature class "wells"
// under her first owner, and one table with an Int64 key. The expectations on sizes and names
// below rest on exactly this content, so an addition here changes them.
FakeServerPtr serverWithData() {
    auto server = FakeServer::create();
    server->addUser("alice", "secret");
    server->addGroup("geology", {"alice"});
    auto alice = server->connection("alice", "secret");
    // The connection has to be open before it can be asked for owners or create anything; the
    // class below takes its owner from what this login sees.
    alice->connect();
    FeatureClassDetailedDesc cls;
    cls.name = "wells";
    cls.owner = alice->GetOwners()->front();
    alice->CreateFeatureClass(cls);
    TableDescription table;
    table.schema = "public";
    table.tableName = "formations";
    table.fullTableName = "public.formations";
    // The catalog lists tables by key type too: with Int64 here the table is expected under Int64
    // and not under Text.
    table.keyType = KYR::DataType::Int64;
    server->addTable(table, {ColumnDescription("id", KYR::DataType::Int64)});
    return server;
}

// Connects through the connection job as the main window does, and waits for its outcome and
// for the task to leave the manager (its callback runs first).
bool connectCatalog(QtClientMainWindow& window, NetworkPtr connection) {
    // The flag is true for a first connect; the refresh test passes false for a job run again over
    // the same connection.
    auto* job = new InitConnection(connection, true, &window);
    job->SetupSlots(&window);
    bool done = false;
    TaskManager::getInstance()->RunAsyncConnection(job, QStringLiteral("Connecting ..."), true, true, false, 1,
                                                   [&](const boost::any&) { done = true; });
    // Waits for both conditions: the callback sets done while the task may still count as
    // blocking, and a test that went on then would find the manager busy.
    return waitFor([&] { return done && TaskManager::getInstance()->blockingTaskCount() == 0; });
}

TEST(ConnectionTest, TheConnectionJobFillsTheCatalogInItsOrder) {
    QtClientMainWindow window;
    auto* catalog = Catalog::getInstance();
    catalog->setMainWidget(&window);
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<QMetaObject::Connection> connections;
    // Makes one slot per signal. The inner lambda copies the pointer to the name, since the
    // parameter is gone once record returns, but shares the list and the mutex by reference.
    auto record = [&](const char* what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            order.push_back(what);
        };
    };
    // Direct connections run the slot in the emitting thread at the moment of the signal, so the
    // list holds the true order of emission even when signals come from different threads. That is
    // also why the slot locks.
    connections.push_back(QObject::connect(catalog, &Catalog::SRSListChanged, catalog, record("srs"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::OwnerListChanged, catalog, record("owners"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::CompleteOwnerListChanged, catalog, record("all owners"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::SelectorModelReseted, catalog, record("selector"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::GlobalCommitLogModelReseted, catalog, record("commits"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::FeatureModelReseted, catalog, record("features"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::DiVaModelReseted, catalog, record("diva"), Qt::DirectConnection));

    auto server = serverWithData();
    ASSERT_TRUE(connectCatalog(window, server->connection("alice", "secret")));

    // The whole list is compared, so a signal that is missing, sent twice or sent early fails
    // here: seven signals, each exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"srs", "owners", "all owners", "selector", "commits", "features", "diva"}));
    EXPECT_TRUE(catalog->isConnected());
    EXPECT_EQ(catalog->getCurrentUser()->getName(), "alice");
    ASSERT_EQ(catalog->getFeatureClasses()->size(), 1u);
    EXPECT_EQ(catalog->getFeatureClasses()->front()->getName(), "wells");
    EXPECT_EQ(*catalog->getListOfTables(), std::vector<std::string>{"public.formations"});
    EXPECT_EQ(*catalog->getListOfTablesForKeyType(KYR::DataType::Int64), std::vector<std::string>{"public.formations"});
    EXPECT_TRUE(catalog->getListOfTablesForKeyType(KYR::DataType::Text)->empty());
    EXPECT_EQ(catalog->getGroupsOfCurrentUser()->size(), 1u);
    // No access level with the id 99 was set up, so the label falls back to the id itself.
    EXPECT_EQ(catalog->getAccessLevelLabel(99), "ID=99");
    // The worker's calls ran on the one pooled fork that became the thread connection.
    EXPECT_NE(catalog->getThreadConnection(), catalog->getMainConnection());
    // One connect loads the reference systems once; a second load would make this 2.
    EXPECT_EQ(server->callCount("ListAllSRS"), 1);
    EXPECT_EQ(TaskManager::getInstance()->blockingTaskCount(), 0);
    // The catalog outlives the test while the slots refer to its local variables, so they are
    // taken off before dropConnections can change the catalog again.
    for (auto& c : connections) QObject::disconnect(c);
    catalog->dropConnections();
    EXPECT_FALSE(catalog->isConnected());
    catalog->dropConnections();  // twice is harmless
    // The window lives on this test's stack; the catalog must not keep a pointer to it past the
    // end of the test.
    catalog->setMainWidget(nullptr);
}

// A refresh (the connection job run again) replaces the catalog's models: each is reset, made
// and destroyed on the GUI thread, where views are attached to them, never on the job's thread.
TEST(ConnectionTest, ARefreshResetsAndReplacesTheModelsOnTheGuiThreadOnly) {
    QtClientMainWindow window;
    auto* catalog = Catalog::getInstance();
    catalog->setMainWidget(&window);
    auto server = serverWithData();
    auto connection = server->connection("alice", "secret");
    ASSERT_TRUE(connectCatalog(window, connection));
    ASSERT_TRUE(catalog->getDiVaModel() && catalog->getSelectorModel() && catalog->getGlobalCommitLogModel());

    // Two sets: seen proves that each watched event happened at all, offThread names those that
    // came on a wrong thread. Without seen, an event that never came would pass as correct.
    std::mutex mutex;
    std::set<std::string> offThread;
    std::set<std::string> seen;
    // The check has to run where the event happens, hence the direct connections below; a queued
    // one would move it to the GUI thread and find nothing wrong.
    auto onThread = [&](const char* what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            seen.insert(what);
            if (QThread::currentThread() != qApp->thread()) offThread.insert(what);
        };
    };
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(QObject::connect(catalog->getDiVaModel(), &QAbstractItemModel::modelAboutToBeReset, &window,
                                           onThread("model tree reset"), Qt::DirectConnection));
    // The model is fetched now, before the refresh, so this watches the old object. Its
    // destruction shows that the refresh replaced the model instead of refilling it; the same
    // holds for the commit log and the colour maps.
    connections.push_back(QObject::connect(catalog->getSelectorModel(), &QObject::destroyed, &window,
                                           onThread("selector list destroyed"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog->getGlobalCommitLogModel(), &QObject::destroyed, &window,
                                           onThread("commit log destroyed"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog->getColorMapModel(), &QObject::destroyed, &window,
                                           onThread("colour maps destroyed"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::SelectorModelReseted, catalog,
                                           onThread("selector list announced"), Qt::DirectConnection));
    connections.push_back(QObject::connect(catalog, &Catalog::DiVaModelReseted, catalog,
                                           onThread("model tree announced"), Qt::DirectConnection));

    auto* job = new InitConnection(connection, false, &window);
    job->SetupSlots(&window);
    bool done = false;
    TaskManager::getInstance()->RunAsyncConnection(job, QStringLiteral("Refreshing ..."), true, true, false, 1,
                                                   [&](const boost::any&) { done = true; });
    const bool all = waitFor([&] {
        // Objects given to deleteLater are not deleted by merely processing events in a nested
        // wait, so their deletion is delivered by hand. It must come before the lock: the
        // destroyed slots run inside this call and take the same mutex, which is not recursive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::lock_guard lock(mutex);
        // Six is the number of names watched above: one reset, three destructions and two
        // announcements. A watch added there needs this number raised.
        return done && TaskManager::getInstance()->blockingTaskCount() == 0 && seen.size() == 6;
    });
    ASSERT_TRUE(all) << ::testing::PrintToString(seen);
    // Taken off before dropConnections, so that what the clean-up does to the models is not
    // recorded as part of the refresh.
    for (auto& c : connections) QObject::disconnect(c);
    EXPECT_EQ(offThread, std::set<std::string>{});
    // The models now in the catalog are the new ones; their thread decides where their queued
    // slots and deferred deletion run.
    EXPECT_EQ(catalog->getDiVaModel()->thread(), qApp->thread());
    EXPECT_EQ(catalog->getSelectorModel()->thread(), qApp->thread());
    catalog->dropConnections();
    catalog->setMainWidget(nullptr);
}

TEST(ConnectionTest, ALoginThatIsNoUserFinishesWithoutLoadingTheUserModels) {
    QtClientMainWindow window;
    Catalog::getInstance()->setMainWidget(&window);
    auto server = FakeServer::create();
    // Added as a login and not with addUser, so the server accepts the password but knows no user
    // of that name.
    server->addLogin("guest", "guest");
    auto* job = new InitConnection(server->connection("guest", "guest"), true, &window);
    std::vector<std::tuple<bool, bool, bool>> userTypes;
    // With the window as context, a signal from the job's thread is queued to the window's thread,
    // so the vector needs no lock.
    QObject::connect(job, &InitConnection::SetupGUIByUserType, &window,
                     [&](bool admin, bool registered, bool first) { userTypes.emplace_back(admin, registered, first); });
    bool finished = false, stopped = false, done = false;
    // A blocking connection makes the job's thread wait until the slot has run on the window's
    // thread, so the flag is set before the job goes on. It works only because the test keeps
    // serving events meanwhile and the signal comes from another thread.
    QObject::connect(job, &AsyncConnection::Finished, &window, [&] { finished = true; }, Qt::BlockingQueuedConnection);
    QObject::connect(job, &AsyncConnection::Stopped, &window, [&] { stopped = true; }, Qt::BlockingQueuedConnection);
    TaskManager::getInstance()->RunAsyncConnection(job, QStringLiteral("Connecting"), false, true, false, 0,
                                                   [&](const boost::any&) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(stopped);
    // Neither administrator nor registered, and the first connect, as the job was made with true;
    // sent once only.
    EXPECT_EQ(userTypes, (std::vector<std::tuple<bool, bool, bool>>{{false, false, true}}));
    // The job ends as finished, not stopped, yet the feature classes were never asked for.
    EXPECT_EQ(server->callCount("ListFeatureClassesDetailed"), 0);
    Catalog::getInstance()->dropConnections();
    Catalog::getInstance()->setMainWidget(nullptr);
}

// A job that holds its pooled connection until released.
class HoldingJob : public AsyncConnection {
public:
    // Keeps references to both atomics, so the test's variables must live until the job has ended.
    HoldingJob(NetworkPoolPtr pool, std::atomic<int>& holding, std::atomic<bool>& release)
        : AsyncConnection(std::move(pool)), m_holding(holding), m_release(release) {}
    // Takes a connection, makes one call on it and only then counts itself as holding, so a count
    // of n means n connections in use at once. The job leaves its loop either by release, as
    // finished, or by an interruption, as canceled.
    void run() override {
        try {
            auto connection = tryConnect();
            connection->ListFeatureClasses();
            ++m_holding;
            while (!m_release) {
                // The only way out while release stays false: an interruption throws
                // TaskInterrupted here, which the catch below turns into ResultCanceled.
                interruption_point();
                QThread::msleep(1);
            }
            done(ResultFinished, "held");
        } catch (const KYR::exceptions::TaskInterrupted&) {
            done(ResultCanceled, "interrupted");
        }
    }
    // Lets the test see which connection the job was given; it is read in the Finished slot, while
    // the job still exists.
    NetworkPtr connection() const { return m_connection; }

private:
    std::atomic<int>& m_holding;
    std::atomic<bool>& m_release;
};

TEST(ConnectionTest, EachJobWorksOnItsOwnPooledForkAndReturnsIt) {
    auto server = serverWithData();
    auto main = server->connection("alice", "secret");
    main->connect();
    std::atomic<int> forks{0};
    // The pool calls this when it needs a new connection, so forks counts how often no idle one
    // could be used.
    NetworkPoolPtr pool(new NetworkPool([main, &forks] {
        ++forks;
        return main->fork();
    }));
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    // Filled from the jobs' own threads (Finished is connected directly), which end at once.
    std::mutex usedMutex;
    // The pointers serve only to tell connections apart and are not followed.
    std::set<NetworkInterface*> used;
    // Each guard is shared with its job and turns invalid when the job is gone, which lets the
    // test wait for the job's end without touching the job.
    std::vector<boost::shared_ptr<AsyncConnectionPtr>> guards;
    std::vector<AsyncConnection_ResultState> states;
    auto* manager = TaskManager::getInstance();
    for (int i = 0; i < 3; ++i) {
        auto* job = new HoldingJob(pool, holding, release);
        guards.emplace_back(new AsyncConnectionPtr(job));
        job->setLifetimeNotifer(guards.back());
        // Queued to the manager's thread, so states needs no mutex, unlike the set below. The job
        // pointer is ignored because the job may be gone when the slot runs.
        QObject::connect(job, &AsyncConnection::Done, manager,
                         [&](AsyncConnection*, AsyncConnection_ResultState state) { states.push_back(state); },
                         Qt::QueuedConnection);
        // Direct, because the slot reads the job's connection: a queued call could arrive after
        // the job was deleted.
        QObject::connect(job, &AsyncConnection::Finished, manager,
                         [&, job] {
                             std::lock_guard lock(usedMutex);
                             used.insert(job->connection().get());
                         },
                         Qt::DirectConnection);
        manager->RunAsyncConnection(job, QStringLiteral("hold"), false, true, true, 0, [](const boost::any&) {});
    }
    // All three must hold before any is released; otherwise an early job could return its
    // connection to a later one and fewer than three forks would do.
    ASSERT_TRUE(waitFor([&] { return holding == 3; }));
    EXPECT_EQ(forks.load(), 3);  // three at once: three forks
    release = true;
    ASSERT_TRUE(waitFor([&] { return states.size() == 3 && manager->runningTaskCount() == 0; }));
    // A finished task is not yet a destroyed job. Waiting for the guards first makes the idle
    // count below definite.
    for (auto& guard : guards) EXPECT_TRUE(waitFor([&] { return !guard->isValid(); }));
    {
        std::lock_guard lock(usedMutex);
        EXPECT_EQ(used.size(), 3u);
    }
    EXPECT_EQ(pool->idleCount(), 3u);  // every connection went back when its job ended
    EXPECT_EQ(states, (std::vector<AsyncConnection_ResultState>(3, ResultFinished)));

    // The next job reuses an idle connection instead of forking again.
    release = false;
    // Reset so that the wait below counts the new job alone; left at 3 it would never see 1.
    holding = 0;
    auto* again = new HoldingJob(pool, holding, release);
    // Atomic because the direct slot may set it from the job's thread while the test reads it.
    std::atomic<bool> canceled{false};
    QObject::connect(again, &AsyncConnection::Canceled, manager, [&] { canceled = true; }, Qt::DirectConnection);
    manager->RunAsyncConnection(again, QStringLiteral("again"), false, true, true, 0, [](const boost::any&) {});
    ASSERT_TRUE(waitFor([&] { return holding == 1; }));
    EXPECT_EQ(forks.load(), 3);
    // Release stays false, so the job can end only through its interruption point. The wait that
    // follows also keeps the local variables alive until the job no longer uses them.
    manager->InterruptAll();
    ASSERT_TRUE(waitFor([&] { return canceled && manager->runningTaskCount() == 0; }));
}

TEST(ConnectionTest, TheLogonDialogOpensAnAdministratorLogonToTheSameEndPoint) {
    PrompterScope prompter;
    auto server = serverWithData();
    auto alice = server->connection("alice", "secret");
    alice->connect();

    // The arguments are the parent, the current connection and an administrator connection already
    // at hand. With none at hand that choice is hidden, the default one is checked and the fields
    // for a new logon are disabled.
    AdminLogonDialog dialog(nullptr, alice, NetworkPtr());
    auto* content = dialog.content();
    EXPECT_TRUE(content->rbtn_existAdminConnection->isHidden());
    EXPECT_TRUE(content->rbtn_defaultConnection->isChecked());
    EXPECT_FALSE(content->frame->isEnabled());
    content->rbtn_newConnection->setChecked(true);
    EXPECT_TRUE(content->frame->isEnabled());

    content->edt_user->setText(QStringLiteral("admin"));
    content->edt_passwd->setText(QStringLiteral("wrong"));
    // Test tells the library's message as it stands.
    content->btn_testConnection->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Connection problem."));
    EXPECT_EQ(prompter->messages[0].informativeText, QStringLiteral("Login failed for user admin."));
    // Emptied so that the next check again counts from zero; otherwise the refusal on accepting
    // would be the second message.
    prompter->messages.clear();
    EXPECT_NE(KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog), QDialog::Accepted);  // stays open
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Connection problem."));
    // The refusal with the library's message after the test's failure; the password in no text.
    EXPECT_EQ(prompter->messages[0].informativeText,
              QStringLiteral("No Connection.\nDetailed Message: \nConnection test failed. Message: Login failed for user admin."));
    EXPECT_FALSE(prompter->messages[0].informativeText.contains(QStringLiteral("wrong")));
    EXPECT_FALSE(prompter->messages[0].detailedText.contains(QStringLiteral("wrong")));

    content->edt_passwd->setText(QStringLiteral("admin"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog), QDialog::Accepted);
    auto admin = dialog.GetAdminConnection();
    EXPECT_TRUE(admin->isSuperUserConnection());
    EXPECT_EQ(admin->getUserName(), "admin");
    // Only the user changes: the new logon goes to the end point alice is connected to.
    EXPECT_EQ(admin->getEndPointName(), alice->getEndPointName());
}

// With neither connection given there is nothing to log on to. Accepting is refused with a
// critical box, where a failed Test above gives only a warning.
TEST(ConnectionTest, TheLogonDialogWithoutAConnectionStaysOpenAndSaysSo) {
    PrompterScope prompter;
    AdminLogonDialog dialog(nullptr, NetworkPtr(), NetworkPtr());
    EXPECT_NE(KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog), QDialog::Accepted);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Connection problem."));
    EXPECT_EQ(prompter->messages[0].informativeText,
              QStringLiteral("No Connection.\nDetailed Message: \nBad connection pointer."));
}

TEST(ConnectionTest, AnOrdinaryLogonIsNoAdministratorConnection) {
    PrompterScope prompter;
    auto server = serverWithData();
    auto alice = server->connection("alice", "secret");
    alice->connect();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    {
        AdminLogonDialog dialog(nullptr, alice, NetworkPtr());
        // The default choice is accepted with an ordinary user, so an accepted dialog alone does
        // not mean administrator rights: adminConnectionVerified tells, and GetAdminConnection
        // throws instead of returning alice's connection.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.adminConnectionVerified());
        EXPECT_THROW(dialog.GetAdminConnection(), KYR::exceptions::NoAdminConnection);
    }
    {
        // An administrator connection passed in is preselected and handed back as the same object,
        // without another logon.
        AdminLogonDialog dialog(nullptr, alice, admin);
        EXPECT_TRUE(dialog.content()->rbtn_existAdminConnection->isChecked());
        dialog.accept();
        EXPECT_EQ(dialog.GetAdminConnection(), admin);
    }
}

}  // namespace
