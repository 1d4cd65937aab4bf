// The connect form against the stand-in server as a person uses it: a refused login is told in
// one box with the server's reason, the form stays current for another try, and the status bar
// does not read as if all were well; after a connect the form shows the live connection, not an
// earlier run's.

#include "conformance.h"

#include "grpc_support.h"
#include "support.h"

#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include "held_password_store.h"
#include "console_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInLogin;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::standInFactory;
using KYR::ClientGUI::testing::waitFor;

QString statusText(QtClientMainWindow& window) {
    QStringList texts;
    for (auto* label : window.statusBar()->findChildren<QLabel*>())
        if (label->isVisibleTo(&window)) texts << label->text();
    return texts.join(QLatin1Char('|'));
}

// The form's fields for the stand-in's end point, the password left empty.
StandInLogin loginWithoutPassword(const KYR::ClientUtils::EndPointPtr& endPoint) {
    StandInLogin login;
    login.port = QString::number(endPoint->host->port);
    login.user = QString::fromStdString(endPoint->host->user);
    return login;
}

TEST(ConnectFormGrpcTest, AWrongPasswordIsToldInOneBoxAndTheFormTakesTheNextTry) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    StandInLogin login = loginWithoutPassword(endPoint);
    login.password = QStringLiteral("not-the-password");

    PrompterScope prompter;
    StandInMainWindow window;
    // Not connected, so this returns at once; the outcome is awaited below.
    EXPECT_FALSE(window.connect(standInFactory(endPoint), login, 0, QSize(1000, 700)));
    window->show();
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty() && StandInMainWindow::idle(); }));
    QTest::qWait(50);  // let the queued state changes and status lines arrive

    ASSERT_EQ(prompter->messages.size(), 1u) << "one box, not one per log line";
    const auto& box = prompter->messages.front();
    EXPECT_EQ(box.title, QStringLiteral("Connection problem."));
    EXPECT_TRUE(box.text.contains(QStringLiteral("login was refused"))) << box.text.toStdString();
    // What the server said is under the details, not in the words of the box.
    EXPECT_TRUE(box.detailedText.contains(QStringLiteral("Invalid login"))) << box.detailedText.toStdString();
    EXPECT_FALSE(box.text.contains(QStringLiteral("Invalid login")));
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::ConnectTab));
    EXPECT_TRUE(window->isConnectionStateDisabled());
    const QString status = statusText(*window.get());
    EXPECT_FALSE(status.contains(QStringLiteral("Ready."))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("refused"))) << status.toStdString();
    EXPECT_TRUE(window->btn_connect->isEnabled());
    EXPECT_TRUE(window->edt_HTTPPWD->isEnabled());

    // The refused password is gone: the next try, typed into the same form as it stands (not
    // added to the wrong one), connects.
    EXPECT_EQ(window->edt_HTTPPWD->text(), QString());
    QTest::keyClicks(window->edt_HTTPPWD, QString::fromStdString(endPoint->host->password));
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && StandInMainWindow::idle(); }));
    EXPECT_EQ(prompter->messages.size(), 1u);
    EXPECT_FALSE(statusText(*window.get()).contains(QStringLiteral("refused")));
}

TEST(ConnectFormGrpcTest, AfterConnectingTheFormShowsTheLiveConnectionNotAnEarlierRunsAndConnectsAgain) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto live = admin->getEndPoint();
    ASSERT_FALSE(live->host->certificatePath.empty());
    StandInLogin login;
    login.host = QString::fromStdString(live->host->host);
    login.port = QString::number(live->host->port);
    login.user = QString::fromStdString(live->host->user);
    login.password = QString::fromStdString(live->host->password);
    const QString certificate = QString::fromStdString(live->host->certificatePath);
    const QString earlierPort = QString::number(live->host->port == 1 ? 2 : 1);
    const QString earlierCertificate = QStringLiteral("/nonexistent/kyr-run.earlier/ca.pem");

    PrompterScope prompter;
    StandInMainWindow window;
    window.certificate = certificate;
    // The settings of an earlier run list its connection and the form starts with it; the
    // program then fills the form with this run's connection (as scripts/run does).
    window.beforeForm = [&](QtClientMainWindow& w) {
        KYR::ClientUtils::Host host = *live->host;
        host.port = std::uint16_t(earlierPort.toInt());
        host.certificatePath = earlierCertificate.toStdString();
        host.password.clear();
        KYR::ClientUtils::EndPoint earlier(std::string(), boost::make_shared<KYR::ClientUtils::Host>(host));
        Catalog::getInstance()->getEndPointModel()->AppendEndpoint(earlier, false, QString());
        w.comboBox_connectionName->setCurrentIndex(0);
        ASSERT_EQ(w.edt_port->text(), earlierPort);
        ASSERT_EQ(w.edt_Cert->text(), earlierCertificate);
    };
    // The program's own factory: the connection is made from what the form says.
    ASSERT_TRUE(window.connect([](const KYR::ClientUtils::EndPointPtr& asked) { return KYR::ClientUtils::GrpcNetwork::create(asked); },
                               login, 30000, QSize(1000, 700)))
        << (prompter->messages.empty() ? std::string() : prompter->messages.front().informativeText.toStdString());
    window->show();
    QTest::qWait(50);
    EXPECT_TRUE(prompter->messages.empty());
    EXPECT_EQ(window->edt_host->text(), login.host);
    EXPECT_EQ(window->edt_port->text(), login.port);
    EXPECT_EQ(window->edt_HTTPUSR->text(), login.user);
    EXPECT_TRUE(window->cbx_Cert->isChecked());
    EXPECT_EQ(window->edt_Cert->text(), certificate);

    // Connect again with the form as it stands (the password, not saved, typed again): the same
    // live server, no certificate problem.
    QTest::keyClicks(window->edt_HTTPPWD, login.password);
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle(); }, 30000));
    QTest::qWait(50);
    EXPECT_FALSE(window->isConnectionStateDisabled());
    EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.front().informativeText.toStdString();
    EXPECT_EQ(window->edt_port->text(), login.port);

    // The certificate field takes typing, not only Browse....
    window->tab_container->setCurrentIndex(QtClientMainWindow::ConnectTab);
    window->edt_Cert->setFocus();
    window->edt_Cert->selectAll();
    QTest::keyClicks(window->edt_Cert, QStringLiteral("/etc/kyr/ca.pem"));
    EXPECT_EQ(window->edt_Cert->text(), QStringLiteral("/etc/kyr/ca.pem"));
}

// A form without a password is told where the user looks, as a refused login is: one box, the
// status line, the empty field ready to fill. The connection's task, once the password is there,
// names the server it connects to.
TEST(ConnectFormGrpcTest, AnEmptyPasswordIsToldInABoxAndTheTaskNamesTheServer) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    StandInLogin login = loginWithoutPassword(endPoint);

    // Connections as the form makes them: named by the form's connection name, empty here.
    const auto asTheFormNamesIt = [endPoint](const KYR::ClientUtils::EndPointPtr& asked) {
        auto host = boost::make_shared<KYR::ClientUtils::Host>(*endPoint->host);
        host->user = asked->host->user;
        host->password = asked->host->password;
        return KYR::ClientUtils::GrpcNetwork::create(boost::make_shared<KYR::ClientUtils::EndPoint>(asked->name, host));
    };
    PrompterScope prompter;
    StandInMainWindow window;
    EXPECT_FALSE(window.connect(asTheFormNamesIt, login, 0, QSize(1000, 700)));
    window->show();
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty() && StandInMainWindow::idle(); }));
    QTest::qWait(50);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages.front().title, QStringLiteral("Connection problem."));
    EXPECT_EQ(prompter->messages.front().text, QStringLiteral("No password specified."));
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::ConnectTab));
    EXPECT_TRUE(statusText(*window.get()).contains(QStringLiteral("Not connected."))) << statusText(*window.get()).toStdString();
    EXPECT_EQ(window->focusWidget(), window->edt_HTTPPWD);
    EXPECT_TRUE(window->isConnectionStateDisabled());

    // With the password the form connects; its task's label names the server.
    QStringList labels;
    auto* manager = TaskManager::getInstance();
    const auto watch = QObject::connect(manager, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) labels << manager->data(manager->index(row, 1)).toString();
    });
    QTest::keyClicks(window->edt_HTTPPWD, QString::fromStdString(endPoint->host->password));
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && StandInMainWindow::idle(); }));
    QObject::disconnect(watch);
    ASSERT_TRUE(window->comboBox_connectionName->currentText().isEmpty());
    const QString expected = QStringLiteral("Connecting to %1@%2:%3 ...")
                                 .arg(login.user, QString::fromStdString(endPoint->host->host), login.port);
    EXPECT_TRUE(labels.contains(expected)) << labels.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(prompter->messages.size(), 1u);
}

// Connect with "Save Password" while the credential store does not answer: the connection is
// made, the window goes on painting while the store holds the password's save, and the password
// is stored once the store answers.
TEST(ConnectFormGrpcTest, ASilentCredentialStoreNeitherHoldsTheWindowNorTheConnection) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    StandInLogin login = loginWithoutPassword(endPoint);
    login.password = QString::fromStdString(endPoint->host->password);
    auto store = std::make_shared<KYR::ClientGUI::testing::HeldPasswordStore>(std::chrono::seconds(20));
    auto previous = PasswordStore::setInstance(store);

    PrompterScope prompter;
    StandInMainWindow window;
    // The GUI thread's turns, from a timer that fires whenever the thread serves its events.
    std::vector<std::chrono::steady_clock::time_point> turns;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] { turns.push_back(std::chrono::steady_clock::now()); });
    ticks.start();
    window.beforeForm = [](QtClientMainWindow& w) { w.cbx_saveHttpPwd->setChecked(true); };
    EXPECT_FALSE(window.connect(standInFactory(endPoint), login, 0, QSize(1000, 700)));
    window->show();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && store->asked > 0; }, 60000));
    QTest::qWait(300);  // the store holds on
    const auto heldFrom = [&] {
        std::lock_guard lock(store->mutex);
        return store->firstAsked;
    }();
    const auto heldTo = std::chrono::steady_clock::now();
    ticks.stop();
    // The longest the thread did not serve its events while the store held.
    std::chrono::milliseconds longest{0};
    for (size_t i = 1; i < turns.size(); ++i)
        if (turns[i] > heldFrom && turns[i - 1] < heldTo)
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(turns[i] - turns[i - 1]));
    EXPECT_LT(longest.count(), 200) << "the window waited on the credential store";
    EXPECT_FALSE(StandInMainWindow::idle()) << "the store's work is no task";
    EXPECT_TRUE(prompter->messages.empty());

    store->letGo();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 30000));
    window.close();
    PasswordStore::setInstance(previous);
    const QString key = QStringLiteral("%1@%2:%3").arg(login.user, QString::fromStdString(endPoint->host->host), login.port);
    std::lock_guard lock(store->mutex);
    ASSERT_TRUE(store->entries.count(key)) << key.toStdString();
    EXPECT_EQ(store->entries[key].toStdString(), endPoint->host->password);
}

// Neither a refused password nor the one that connects reaches the log, at every message kind,
// or the settings file, plainly or scrambled, also with "Save Password" checked.
TEST(ConnectFormGrpcTest, NoPasswordReachesTheLogOrTheSettingsFile) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    const std::string password = endPoint->host->password;
    const std::string refused = "refused-pw-\xc3\xa4\xc3\xb6";
    StandInLogin login = loginWithoutPassword(endPoint);
    login.password = QString::fromStdString(refused);
    auto store = std::make_shared<MemoryPasswordStore>();
    auto previous = PasswordStore::setInstance(store);
    ConsoleRecorder lines(31);

    PrompterScope prompter;
    StandInMainWindow window;
    window.beforeForm = [](QtClientMainWindow& w) { w.cbx_saveHttpPwd->setChecked(true); };
    EXPECT_FALSE(window.connect(standInFactory(endPoint), login, 0, QSize(1000, 700)));
    window->show();
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty() && StandInMainWindow::idle(); }));
    QTest::keyClicks(window->edt_HTTPPWD, QString::fromStdString(password));
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && StandInMainWindow::idle(); }));
    window->SaveApplicationSettings();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }));
    window.close();
    PasswordStore::setInstance(previous);
    QSettings().sync();

    EXPECT_TRUE(lines.has(lines.debug, "Connect")) << "debug messages were recorded";
    for (const std::string& secret : {password, refused}) {
        for (const auto& line : lines.lines(lines.all))
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        QFile file(QSettings().fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains(QByteArray::fromStdString(secret))) << text.toStdString();
        EXPECT_TRUE(text.contains("LatestEndPointsKyr3")) << "the connection was saved";
        EXPECT_FALSE(text.contains("host_pwd")) << text.toStdString();
    }
    EXPECT_FALSE(store->entries.empty()) << "the password went to the protected store";
}

// The first connect to a server that does not answer the login: the wait shows in the blocking
// "Task" window with Stop; Stop gives the window back at once, not connected and ready for another
// try; the answer that comes later connects nothing; the next try connects.
TEST(ConnectFormGrpcTest, AConnectToAStalledServerShowsItsWaitAndStopGivesTheFormBack) {
    auto admin = kyr_api3_conformance::freshAdminConnectionReleased({"--hold", "/KyrUserManagement/CurrentUserInfo"});
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    kyr_api3_conformance::holdCallsAgain();
    StandInLogin login = loginWithoutPassword(endPoint);
    login.password = QString::fromStdString(endPoint->host->password);

    PrompterScope prompter;
    StandInMainWindow window;
    EXPECT_FALSE(window.connect(standInFactory(endPoint), login, 0, QSize(1000, 700)));
    window->show();
    dia_BlockingProgress* progress = window->blockingProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(waitFor([&] { return progress->isVisible(); }, 3000)) << "the wait does not show";
    EXPECT_TRUE(progress->btn_stop->isVisible());
    EXPECT_FALSE(StandInMainWindow::idle());

    progress->btn_stop->click();
    EXPECT_TRUE(waitFor([&] { return !progress->isVisible() && window->isEnabled(); }, 1000))
        << "Stop did not give the window back at once";
    EXPECT_TRUE(window->isConnectionStateDisabled());
    EXPECT_TRUE(window->btn_connect->isEnabled());

    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up connect never ended";
    QTest::qWait(200);
    EXPECT_TRUE(window->isConnectionStateDisabled()) << "the late answer connected the window";
    EXPECT_FALSE(Catalog::getInstance()->isConnected());

    if (window->edt_HTTPPWD->text().isEmpty()) QTest::keyClicks(window->edt_HTTPPWD, login.password);
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && StandInMainWindow::idle(); }, 20000));
    EXPECT_TRUE(Catalog::getInstance()->isConnected());
}

// A credential store that does not answer shows its wait in the window the user looks at within
// 750 ms, with Stop (not only as a row of the Task Manager, which a user has not opened): the save
// of a connect with "Save Password", and the read of the saved passwords as the program starts.
// Stop takes the sign away at once; the window and the connection go on, and a stopped read fills
// no password.
struct StoreWait {
    const char* name;
    bool read;  // the passwords read at the start, else saved by a connect
};

class ConnectFormStoreWaitTest : public ::testing::TestWithParam<StoreWait> {};

TEST_P(ConnectFormStoreWaitTest, ASilentCredentialStoreShowsItsWaitInTheWindowWithStop) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    StandInLogin login = loginWithoutPassword(endPoint);
    login.password = QString::fromStdString(endPoint->host->password);
    const QString key = QStringLiteral("%1@%2:%3").arg(login.user, QString::fromStdString(endPoint->host->host), login.port);
    auto store = std::make_shared<KYR::ClientGUI::testing::HeldPasswordStore>(std::chrono::seconds(20));
    store->entries[key] = "saved-before";
    auto previous = PasswordStore::setInstance(store);

    PrompterScope prompter;
    StandInMainWindow connected;
    std::unique_ptr<QtClientMainWindow> started;
    QtClientMainWindow* window = nullptr;
    if (GetParam().read) {
        // An earlier run saved the connection, its password in the store.
        QSettings settings;
        settings.beginWriteArray(QStringLiteral("LatestEndPointsKyr3"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("name"), QString());
        settings.setValue(QStringLiteral("host_ip"), QString::fromStdString(endPoint->host->host));
        settings.setValue(QStringLiteral("host_port"), login.port.toInt());
        settings.setValue(QStringLiteral("host_user"), login.user);
        settings.endArray();
        settings.sync();
        started = std::make_unique<QtClientMainWindow>();
        window = started.get();
        Catalog::getInstance()->setMainWidget(window);
        window->LoadApplicationSettings();
        window->show();
    } else {
        connected.beforeForm = [](QtClientMainWindow& w) { w.cbx_saveHttpPwd->setChecked(true); };
        EXPECT_FALSE(connected.connect(standInFactory(endPoint), login, 0, QSize(1000, 700)));
        window = connected.get();
        window->show();
    }
    ASSERT_TRUE(waitFor([&] { return store->asked > 0; }, 60000));
    ASSERT_TRUE(waitFor([&] { return !serverWaitSigns(window).isEmpty(); }, 5000)) << "no sign in the window";
    const auto signAt = std::chrono::steady_clock::now();
    const auto askedAt = [&] {
        std::lock_guard lock(store->mutex);
        return store->firstAsked;
    }();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(signAt - askedAt).count(), 750);
    QWidget* sign = serverWaitSigns(window).front();
    auto* stop = sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isVisibleTo(window) && stop->isEnabled());
    stop->click();
    EXPECT_TRUE(serverWaitSigns(window).isEmpty()) << "Stop left the sign";
    EXPECT_TRUE(window->isEnabled());
    if (!GetParam().read) {
        EXPECT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled(); }, 30000));
    }

    store->letGo();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 30000));
    QTest::qWait(50);
    EXPECT_TRUE(serverWaitSigns(window).isEmpty());
    if (GetParam().read) {
        auto* endPoints = Catalog::getInstance()->getEndPointModel();
        ASSERT_EQ(endPoints->rowCount(), 1);
        EXPECT_EQ(endPoints->ItemFromIndex(endPoints->index(0, 0))->endPoint.host->password, "")
            << "the stopped read filled the password";
    }
    EXPECT_TRUE(prompter->messages.empty());
    connected.close();
    if (started) {
        Catalog::getInstance()->setMainWidget(nullptr);
        started.reset();
    }
    QSettings().remove(QStringLiteral("LatestEndPointsKyr3"));
    PasswordStore::setInstance(previous);
}

INSTANTIATE_TEST_SUITE_P(Store, ConnectFormStoreWaitTest,
                         ::testing::Values(StoreWait{"SavedByAConnect", false}, StoreWait{"ReadAtTheStart", true}),
                         [](const ::testing::TestParamInfo<StoreWait>& info) { return std::string(info.param.name); });

}  // namespace
