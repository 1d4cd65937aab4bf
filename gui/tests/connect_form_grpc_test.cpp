// The connect form against the stand-in server as a person uses it: a refused login is told in
// one box with the server's reason, the form stays current for another try, and the status bar
// does not read as if all were well.

#include "conformance.h"

#include "grpc_support.h"
#include "support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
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

TEST(ConnectFormGrpcTest, AWrongPasswordIsToldInOneBoxAndTheFormTakesTheNextTry) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto endPoint = admin->getEndPoint();
    StandInLogin login;
    login.port = QString::number(endPoint->host->port);
    login.user = QString::fromStdString(endPoint->host->user);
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
    EXPECT_TRUE(box.informativeText.contains(QStringLiteral("Invalid login"))) << box.informativeText.toStdString();
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::ConnectTab));
    EXPECT_TRUE(window->isConnectionStateDisabled());
    const QString status = statusText(*window.get());
    EXPECT_FALSE(status.contains(QStringLiteral("Ready."))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("refused"))) << status.toStdString();
    EXPECT_TRUE(window->btn_connect->isEnabled());
    EXPECT_TRUE(window->edt_HTTPPWD->isEnabled());

    // The next try with the right password, typed into the same form, connects.
    window->edt_HTTPPWD->clear();
    QTest::keyClicks(window->edt_HTTPPWD, QString::fromStdString(endPoint->host->password));
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && StandInMainWindow::idle(); }));
    EXPECT_EQ(prompter->messages.size(), 1u);
    EXPECT_FALSE(statusText(*window.get()).contains(QStringLiteral("refused")));
}

}  // namespace
