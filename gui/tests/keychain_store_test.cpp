// The platform credential store against a real Secret Service: run by keychain/run-private-keyring,
// which starts gnome-keyring on a private session bus (skipped elsewhere, so that no test reaches
// the user's own keyring). Passwords round-trip as the bytes they are, and no call serves an event
// of the GUI thread while it waits.

#include "kyr_gui/frame/endpoint_model.h"

#include "kyr_gui/frame/task.h"

#include "pending_gui_events.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;

// The process's store is the platform's while the test runs.
struct PlatformStore {
    std::shared_ptr<PasswordStore> previous = PasswordStore::setInstance(nullptr);
    PasswordStore& store = PasswordStore::instance();
    ~PlatformStore() { PasswordStore::setInstance(previous); }
};

// The end point model asks the store in tasks: their answers are in once they all ended.
void storeJobsDone() {
    QDeadlineTimer deadline(60000);
    while (!KYR::ClientGUI::TaskManager::getInstance()->allEnded() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(KYR::ClientGUI::TaskManager::getInstance()->allEnded());
}

bool privateSecretService() { return qgetenv("KYR_TEST_SECRET_SERVICE") == "private"; }

TEST(KeychainPasswordStoreTest, PasswordsRoundTripAsBytesAndNoCallServesAnEvent) {
    if (!privateSecretService()) GTEST_SKIP() << "needs the private Secret Service of run-private-keyring";
    PlatformStore platform;
    PasswordStore& store = platform.store;
    const QString key = QStringLiteral("ann@geo.example:7000");
    const QByteArray password("p\0\xe4\xdf\xff-word", 10);

    PendingGuiEvents pending;
    EXPECT_EQ(store.read(key), std::nullopt);
    ASSERT_TRUE(store.write(key, password));
    EXPECT_EQ(store.read(key), password);
    ASSERT_TRUE(store.write(key, "second"));  // replaces it
    EXPECT_EQ(store.read(key), QByteArray("second"));
    EXPECT_EQ(store.read(QStringLiteral("bob@geo.example:7000")), std::nullopt);
    store.remove(key);
    EXPECT_EQ(store.read(key), std::nullopt);
    store.remove(key);  // removing what is not there is harmless
    EXPECT_TRUE(pending.noneRan());
    pending.serve();
    EXPECT_TRUE(pending.allRan());
}

TEST(KeychainPasswordStoreTest, TheEndPointsKeepTheirPasswordsInTheKeychain) {
    if (!privateSecretService()) GTEST_SKIP() << "needs the private Secret Service of run-private-keyring";
    PlatformStore platform;
    QSettings().remove(QStringLiteral("LatestEndPointsKyr3"));
    const std::string password = "p\xe4\xdf-\x01word";
    auto host = boost::make_shared<Host>();
    host->host = "geo.example";
    host->port = 7000;
    host->user = "ann";
    host->password = password;
    {
        EndPointModel model;
        model.AppendEndpoint(EndPoint("", host));
        model.SaveToSettings();
        storeJobsDone();
    }
    EXPECT_EQ(platform.store.read(QStringLiteral("ann@geo.example:7000")), QByteArray::fromStdString(password));
    EndPointModel again;
    again.LoadFromSettings();
    storeJobsDone();
    ASSERT_EQ(again.rowCount(), 1);
    EXPECT_EQ(again.ItemFromIndex(again.index(0, 0))->endPoint.host->password, password);
    again.DropEndpoint(again.index(0, 0));
    again.SaveToSettings();
    storeJobsDone();
    EXPECT_EQ(platform.store.read(QStringLiteral("ann@geo.example:7000")), std::nullopt);
    QSettings().remove(QStringLiteral("LatestEndPointsKyr3"));
}

}  // namespace
