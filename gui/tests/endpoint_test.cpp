// The recent end points: bound and matching, the settings array with its protected passwords and
// legacy scrambled ones, the popup's rows and its Delete key.

#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/endpoint_view.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/exceptions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>

#include <boost/make_shared.hpp>

#include "console_recorder.h"
#include "held_password_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;

EndPoint endPoint(const std::string& host, int port, const std::string& user, const std::string& password = "") {
    auto h = boost::make_shared<Host>();
    h->host = host;
    h->port = std::uint16_t(port);
    h->user = user;
    h->password = password;
    return EndPoint("", h);
}

// A fresh settings array and password store for one test.
struct CleanStore {
    std::shared_ptr<MemoryPasswordStore> passwords = std::make_shared<MemoryPasswordStore>();
    std::shared_ptr<PasswordStore> previous;
    CleanStore() {
        QSettings().remove(QStringLiteral("LatestEndPointsKyr3"));
        previous = PasswordStore::setInstance(passwords);
    }
    ~CleanStore() {
        QSettings().remove(QStringLiteral("LatestEndPointsKyr3"));
        PasswordStore::setInstance(previous);
    }
};

// Serves the GUI thread's events until `done` holds, at most `ms`.
template <class Done>
bool serveUntil(Done done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The credential store's jobs run as tasks: their answers are in once they all ended.
void storeJobsDone() {
    ASSERT_TRUE(serveUntil([] { return TaskManager::getInstance()->allEnded(); }));
}

TEST(EndPointModelTest, HoldsFiftyAndDropsTheOldestFirst) {
    EndPointModel model;
    for (int i = 0; i < 50; ++i) {
        model.AppendEndpoint(endPoint("host" + std::to_string(i), 50051, "u"));
        model.setData(model.index(i, 1), QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(i == 7 ? -10 : i));
    }
    EXPECT_EQ(model.NewestEndpoint(), 49);
    model.AppendEndpoint(endPoint("host50", 50051, "u"));
    EXPECT_EQ(model.rowCount(), 50);
    EXPECT_EQ(model.FindEndpoint(endPoint("host7", 50051, "u")), -1);
    EXPECT_GE(model.FindEndpoint(endPoint("host6", 50051, "u")), 0);
    EXPECT_EQ(EndPointModel().NewestEndpoint(), 0);
}

TEST(EndPointModelTest, AKnownEndPointIsRefreshedNotAdded) {
    EndPointModel model;
    model.AppendEndpoint(endPoint("Server.Example", 7000, "ann", "pw"), true, QStringLiteral("main"));
    model.AppendEndpoint(endPoint("other", 7000, "ann"), true, QStringLiteral("other"));
    struct Case {
        EndPoint ep;
        bool same;
    };
    const Case cases[] = {
        {endPoint("server.example", 7000, "ann"), true},
        {endPoint("server.example", 7001, "ann"), false},
        {endPoint("server.example", 7000, "Ann"), false},  // users compare exactly
    };
    for (const auto& c : cases) EXPECT_EQ(model.FindEndpoint(c.ep) == 0, c.same);

    model.AppendEndpoint(endPoint("SERVER.example", 7000, "ann", "new"), false, QString());
    EXPECT_EQ(model.rowCount(), 2);
    const TimedEndPoint* entry = model.ItemFromIndex(model.index(0, 0));
    EXPECT_EQ(entry->name, QString());                  // an empty name clears the stored one
    EXPECT_EQ(entry->endPoint.host->password, "");      // not to be remembered
    EXPECT_EQ(entry->endPoint.host->host, "SERVER.example");
    EXPECT_EQ(model.NewestEndpoint(), 0);
    EXPECT_THROW(model.ItemFromRow(5), KYR::exceptions::KYRRuntimeException);

    // The caller's end point is a copy: clearing the entry's password leaves it alone.
    EndPoint mine = endPoint("third", 1, "x", "kept");
    model.AppendEndpoint(mine, false);
    EXPECT_EQ(mine.host->password, "kept");
}

TEST(EndPointModelTest, TheProxyShowsTheMostRecentFirst) {
    EndPointModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    model.setProxyModel(&proxy);
    for (const char* host : {"a", "b", "c"}) model.AppendEndpoint(endPoint(host, 1, "u"));
    model.setData(model.index(0, 1), QDateTime::currentDateTime().addDays(1));
    model.callSortOnProxy();
    EXPECT_EQ(model.ItemFromRow(0)->endPoint.host->host, "a");
    EXPECT_EQ(model.mapFromSourceRow(model.NewestEndpoint()), 0);
}

TEST(EndPointModelTest, PasswordsGoToTheProtectedStoreAndLegacyOnesMigrate) {
    CleanStore clean;
    const std::string host = "geo.example";
    const std::string password = "p\xe4\xdf-\x01word";  // non-ASCII bytes
    {
        QSettings settings;
        settings.beginWriteArray(QStringLiteral("LatestEndPointsKyr3"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("host_ip"), QString::fromStdString(host));
        settings.setValue(QStringLiteral("host_user"), QStringLiteral("ann"));
        settings.setValue(QStringLiteral("host_pwd"),
                          EndPointModel::xorEncrypt(QByteArray::fromStdString(password), host));
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("host_ip"), QStringLiteral("gone.example"));
        settings.setValue(QStringLiteral("host_port"), 9000);
        settings.setValue(QStringLiteral("host_user"), QStringLiteral("bob"));
        settings.setValue(QStringLiteral("host_pwd"), EndPointModel::xorEncrypt("old", "gone.example"));
        settings.endArray();
    }
    EndPointModel model;
    model.LoadFromSettings();
    ASSERT_EQ(model.rowCount(), 2);
    const Host& first = *model.ItemFromIndex(model.index(0, 0))->endPoint.host;
    EXPECT_EQ(first.password, password);
    EXPECT_EQ(first.port, 50051);  // missing port
    EXPECT_EQ(first.certificatePath, "");
    // Scrambled with another host, the bytes do not come back.
    EXPECT_NE(EndPointModel::xorEncrypt(EndPointModel::xorEncrypt("secret", "a.example"), "b.example"), "secret");

    model.DropEndpoint(model.index(1, 0));
    model.SaveToSettings();
    storeJobsDone();
    QSettings settings;
    EXPECT_EQ(settings.beginReadArray(QStringLiteral("LatestEndPointsKyr3")), 1);
    settings.setArrayIndex(0);
    EXPECT_FALSE(settings.contains(QStringLiteral("host_pwd")));
    settings.setArrayIndex(1);
    EXPECT_FALSE(settings.contains(QStringLiteral("host_pwd")));  // no stale element behind the size
    settings.endArray();
    EXPECT_EQ(clean.passwords->entries.size(), 1u);
    EXPECT_EQ(clean.passwords->entries.begin()->second.toStdString(), password);

    EndPointModel again;
    again.LoadFromSettings();
    storeJobsDone();
    ASSERT_EQ(again.rowCount(), 1);
    EXPECT_EQ(again.ItemFromIndex(again.index(0, 0))->endPoint.host->password, password);

    again.AppendEndpoint(endPoint(host, 50051, "ann"), false);  // forget it
    again.SaveToSettings();
    storeJobsDone();
    EXPECT_TRUE(clean.passwords->entries.empty());
}

// A hand-edited or damaged store: the array's size says far more elements than it holds, and an
// element's values are of the wrong kind. Only the elements the store holds are listed (not a
// blank entry for every index up to the size), the wrong kinds read as Qt converts them, and the
// next save writes the list as it stands.
TEST(EndPointModelTest, AStoredSizeBeyondTheElementsHeldListsOnlyTheElementsHeld) {
    CleanStore clean;
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("LatestEndPointsKyr3"));
        settings.setValue(QStringLiteral("1/host_ip"), QStringLiteral("geo.example"));
        settings.setValue(QStringLiteral("1/host_user"), QStringLiteral("ann"));
        settings.setValue(QStringLiteral("2/host_ip"), QStringLiteral("other.example"));
        settings.setValue(QStringLiteral("2/host_port"), QStringLiteral("8080"));
        settings.setValue(QStringLiteral("2/lastUsed"), QStringLiteral("not a time"));
        settings.setValue(QStringLiteral("2/name"), 17);
        settings.setValue(QStringLiteral("size"), 200000);
        settings.endGroup();
    }
    EndPointModel model;
    model.LoadFromSettings();
    storeJobsDone();
    ASSERT_EQ(model.rowCount(), 2);
    std::set<std::string> hosts;
    for (int row = 0; row < 2; ++row) hosts.insert(model.ItemFromIndex(model.index(row, 0))->endPoint.host->host);
    EXPECT_EQ(hosts, (std::set<std::string>{"geo.example", "other.example"}));

    model.SaveToSettings();
    storeJobsDone();
    QSettings settings;
    EXPECT_EQ(settings.beginReadArray(QStringLiteral("LatestEndPointsKyr3")), 2);
    settings.endArray();
}

// A stored port is a number from 1 to 65535 or missing (the default port); any other value would
// wrap into another port of 16 bits, so its entry is refused when the array is read, and the next
// save drops it and its password.
TEST(EndPointModelTest, AStoredPortThatIsNoPortIsRefusedNotWrapped) {
    struct Case {
        QVariant stored;  // invalid: no port stored
        int listedPort;   // 0: refused
    };
    const std::vector<Case> cases = {
        {QVariant(), 50051},       {QVariant(4711), 4711},          {QVariant(1), 1},
        {QVariant(65535), 65535},  {QVariant(65536), 0},            {QVariant(70000), 0},
        {QVariant(0), 0},          {QVariant(-1), 0},               {QVariant(qlonglong(999999999999)), 0},
        {QVariant(QStringLiteral("not a port")), 0}, {QVariant(QStringLiteral("443")), 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        CleanStore clean;
        QString refusedKey;
        {
            QSettings settings;
            settings.beginWriteArray(QStringLiteral("LatestEndPointsKyr3"));
            settings.setArrayIndex(0);
            settings.setValue(QStringLiteral("host_ip"), QStringLiteral("geo.example"));
            settings.setValue(QStringLiteral("host_user"), QStringLiteral("ann"));
            if (c.stored.isValid()) settings.setValue(QStringLiteral("host_port"), c.stored);
            settings.setArrayIndex(1);
            settings.setValue(QStringLiteral("host_ip"), QStringLiteral("kept.example"));
            settings.setValue(QStringLiteral("host_user"), QStringLiteral("bob"));
            settings.setValue(QStringLiteral("host_port"), 9000);
            settings.endArray();
            refusedKey = QStringLiteral("ann@geo.example:%1").arg(c.stored.toString());
            clean.passwords->entries[refusedKey] = "secret";
        }
        EndPointModel model;
        model.LoadFromSettings();
        storeJobsDone();
        std::map<std::string, int> ports;
        for (int row = 0; row < model.rowCount(); ++row) {
            const Host& host = *model.ItemFromIndex(model.index(row, 0))->endPoint.host;
            ports[host.host] = host.port;
        }
        std::map<std::string, int> expected = {{"kept.example", 9000}};
        if (c.listedPort) expected["geo.example"] = c.listedPort;
        EXPECT_EQ(ports, expected);

        model.SaveToSettings();
        storeJobsDone();
        QSettings settings;
        EXPECT_EQ(settings.beginReadArray(QStringLiteral("LatestEndPointsKyr3")), int(expected.size()));
        settings.endArray();
        if (!c.listedPort) { EXPECT_FALSE(clean.passwords->entries.count(refusedKey)); }
    }
}

// A store that notes whether the model was being reset when it was asked.
struct ResetWatchingStore : MemoryPasswordStore {
    std::atomic<bool> inReset = false;
    std::atomic<int> calledInReset = 0;
    std::optional<QByteArray> read(const QString& key) override {
        calledInReset += inReset;
        return MemoryPasswordStore::read(key);
    }
};

TEST(EndPointModelTest, TheStoreIsNotAskedInTheMiddleOfAResetAndTheCertificatesStay) {
    CleanStore clean;
    auto store = std::make_shared<ResetWatchingStore>();
    PasswordStore::setInstance(store);
    EndPointModel model;
    for (const char* host : {"a", "b", "c"}) {
        EndPoint ep = endPoint(host, 1, "u", std::string("pw-") + host);
        ep.host->certificatePath = std::string("/certs/") + host;
        model.AppendEndpoint(ep);
    }
    model.SaveToSettings();
    storeJobsDone();
    EXPECT_EQ(store->entries.size(), 3u);
    QSettings settings;
    ASSERT_EQ(settings.beginReadArray(QStringLiteral("LatestEndPointsKyr3")), 3);
    for (int i = 0; i < 3; ++i) {
        settings.setArrayIndex(i);
        EXPECT_EQ(settings.value(QStringLiteral("host_ssl_cert")).toString(),
                  QStringLiteral("/certs/") + settings.value(QStringLiteral("host_ip")).toString());
    }
    settings.endArray();

    EndPointModel again;
    QObject::connect(&again, &QAbstractItemModel::modelAboutToBeReset, [&] { store->inReset = true; });
    QObject::connect(&again, &QAbstractItemModel::modelReset, [&] { store->inReset = false; });
    again.LoadFromSettings();
    storeJobsDone();
    EXPECT_EQ(store->calledInReset, 0);
    ASSERT_EQ(again.rowCount(), 3);
    EXPECT_EQ(again.ItemFromIndex(again.index(0, 0))->endPoint.host->password,
              "pw-" + again.ItemFromIndex(again.index(0, 0))->endPoint.host->host);
}

// How long the GUI thread takes to serve a zero-timer after `act` returned, `act` included.
template <class Act>
qint64 msUntilAZeroTimerRuns(Act act) {
    QElapsedTimer clock;
    clock.start();
    act();
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    serveUntil([&] { return ran; });
    return clock.elapsed();
}

TEST(EndPointModelTest, TheWindowNeverWaitsOnTheCredentialStoreAndALateAnswerFindsItsEntry) {
    CleanStore clean;
    auto store = std::make_shared<KYR::ClientGUI::testing::HeldPasswordStore>(std::chrono::seconds(5));
    // Let go by itself after 1.5 s: a store asked on the GUI thread holds it that long per call.
    store->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    PasswordStore::setInstance(store);
    {
        EndPointModel model;
        for (const char* host : {"a", "b", "c"}) model.AppendEndpoint(endPoint(host, 1, "u", std::string("pw-") + host));
        EXPECT_LT(msUntilAZeroTimerRuns([&] { model.SaveToSettings(); }), 200);
        storeJobsDone();
    }
    ASSERT_EQ(store->entries.size(), 3u);

    // Held until let go now (at most 5 s: a store asked on the GUI thread fails the test rather
    // than hanging it): the list shows at once, without passwords, while the store holds.
    {
        std::lock_guard lock(store->mutex);
        store->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
    store->asked = 0;
    EndPointModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    model.setProxyModel(&proxy);
    EXPECT_LT(msUntilAZeroTimerRuns([&] { model.LoadFromSettings(); }), 200);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_TRUE(serveUntil([&] { return store->asked > 0; }));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(model.ItemFromIndex(model.index(row, 0))->endPoint.host->password, "");
    EXPECT_FALSE(TaskManager::getInstance()->allEnded());  // the read shows as a task

    // The list changes meanwhile: "a" goes, "d" comes, "b" is connected to with a new password.
    model.DropEndpoint(model.index(model.FindEndpoint(endPoint("a", 1, "u")), 0));
    model.AppendEndpoint(endPoint("d", 1, "u"));
    model.AppendEndpoint(endPoint("b", 1, "u", "new-b"));
    store->letGo();
    storeJobsDone();
    auto passwordOf = [&](const char* host) {
        const int row = model.FindEndpoint(endPoint(host, 1, "u"));
        return row < 0 ? std::string("(none)") : model.ItemFromIndex(model.index(row, 0))->endPoint.host->password;
    };
    EXPECT_EQ(passwordOf("a"), "(none)");
    EXPECT_EQ(passwordOf("b"), "new-b");
    EXPECT_EQ(passwordOf("c"), "pw-c");
    EXPECT_EQ(passwordOf("d"), "");
}

TEST(EndPointModelTest, AStoppedReadOfThePasswordsChangesNoEntry) {
    CleanStore clean;
    clean.passwords->entries[QStringLiteral("u@a:1")] = "pw-a";
    {
        EndPointModel model;
        model.AppendEndpoint(endPoint("a", 1, "u"));
        model.SaveToSettings();  // an empty password is removed
        storeJobsDone();
    }
    auto store = std::make_shared<KYR::ClientGUI::testing::HeldPasswordStore>(std::chrono::seconds(5));
    store->entries[QStringLiteral("u@a:1")] = "pw-a";
    PasswordStore::setInstance(store);
    EndPointModel model;
    model.LoadFromSettings();
    ASSERT_TRUE(serveUntil([&] { return store->asked > 0; }));
    TaskManager::getInstance()->InterruptAll();
    store->letGo();
    storeJobsDone();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.ItemFromIndex(model.index(0, 0))->endPoint.host->password, "");
}

TEST(EndPointModelTest, TheSaveAtTheProgramsEndIsWrittenOnceTheDrainHasBegun) {
    // The program saves its settings after the pools drained: a task started then would run on a
    // pool nobody waits for (the passwords lost, the task outliving the task list). The save is
    // written where it is asked, and no task is left behind.
    CleanStore clean;
    EndPointModel model;
    model.AppendEndpoint(endPoint("end.example", 50051, "ann", "at-the-end"));
    ASSERT_TRUE(TaskManager::getInstance()->InterruptAllAndDrain(100, nullptr, std::chrono::seconds(10)));
    model.SaveToSettings();
    EXPECT_TRUE(TaskManager::getInstance()->allEnded());
    ASSERT_EQ(clean.passwords->entries.size(), 1u);
    EXPECT_EQ(clean.passwords->entries.begin()->second.toStdString(), "at-the-end");
}

TEST(EndPointModelTest, ASaveAtTheProgramsEndBehindAHeldStoreCallNeitherWaitsForItNorIsLost) {
    // The drain before the end did not see a save end: its store call holds on. The last save is
    // not held behind it (the program is ending): it is queued, and the held task writes it after
    // its own once the store answers.
    CleanStore clean;
    auto store = std::make_shared<KYR::ClientGUI::testing::HeldPasswordStore>(std::chrono::seconds(5));
    PasswordStore::setInstance(store);
    EndPointModel model;
    model.AppendEndpoint(endPoint("first.example", 1, "ann", "pw-first"));
    model.SaveToSettings();
    ASSERT_TRUE(serveUntil([&] { return store->asked > 0; }));
    EXPECT_FALSE(TaskManager::getInstance()->InterruptAllAndDrain(50, nullptr, std::chrono::milliseconds(200)));
    model.AppendEndpoint(endPoint("last.example", 1, "ann", "pw-last"));
    QElapsedTimer clock;
    clock.start();
    model.SaveToSettings();
    EXPECT_LT(clock.elapsed(), 1000) << "the save at the end waited for the held store call";
    store->letGo();
    storeJobsDone();
    std::lock_guard lock(store->mutex);
    EXPECT_EQ(store->entries[QStringLiteral("ann@first.example:1")].toStdString(), "pw-first");
    EXPECT_EQ(store->entries[QStringLiteral("ann@last.example:1")].toStdString(), "pw-last");
}

/// A credential store that never answers, as one whose service has stopped: each call gives up
/// after `perCall` (D-Bus's own timeout), or at the deadline of the save at the program's end, as
/// the platform store's calls do.
struct SilentPasswordStore : MemoryPasswordStore {
    explicit SilentPasswordStore(std::chrono::milliseconds perCall) : perCall(perCall) {}
    std::chrono::milliseconds perCall;
    std::atomic<int> asked = 0;
    void silence() {
        ++asked;
        auto until = PasswordStore::Clock::now() + perCall;
        if (const auto deadline = PasswordStore::deadline()) until = std::min(until, *deadline);
        std::this_thread::sleep_until(until);
    }
    bool write(const QString&, const QByteArray&) override {
        silence();
        return false;
    }
    std::optional<QByteArray> read(const QString&) override {
        silence();
        return std::nullopt;
    }
    void remove(const QString&) override { silence(); }
};

TEST(EndPointModelTest, TheSaveAtTheProgramsEndOfNineConnectionsToASilentStoreEndsWithinOneBoundAndSaysWhatItLeft) {
    // Nine saved connections and a store that answers no call: the save at the end takes one bound
    // for all of them, not one for each, and the log names the connections it did not save.
    CleanStore clean;
    using namespace std::chrono_literals;
    auto store = std::make_shared<SilentPasswordStore>(1000ms);
    PasswordStore::setInstance(store);
    const auto bound = PasswordStore::setSaveAtTheEndBound(1500ms);
    EndPointModel model;
    for (int i = 1; i <= 9; ++i) model.AppendEndpoint(endPoint("host" + std::to_string(i) + ".example", 1, "ann", "pw"));
    ASSERT_TRUE(TaskManager::getInstance()->InterruptAllAndDrain(100, nullptr, std::chrono::seconds(10)));
    KYR::ClientGUI::testing::ConsoleRecorder console;
    QElapsedTimer clock;
    clock.start();
    model.SaveToSettings();
    const auto took = clock.elapsed();
    PasswordStore::setSaveAtTheEndBound(bound);
    EXPECT_LT(took, 1500 + 1000) << "the save at the end took a bound for each connection";
    EXPECT_LE(store->asked, 2) << "the store was asked after the save's bound had passed";
    // The log names each connection left unsaved, in one line.
    const auto warnings = console.lines(console.warnings);
    const auto line = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("were not saved: the credential store did not answer within the 1.5 s") != std::string::npos;
    });
    ASSERT_NE(line, warnings.end()) << ::testing::PrintToString(warnings);
    int named = 0;
    for (int i = 1; i <= 9; ++i) named += line->find("ann@host" + std::to_string(i) + ".example:1") != std::string::npos;
    EXPECT_EQ(named, 9 - store->asked) << *line;
    EXPECT_TRUE(TaskManager::getInstance()->allEnded());
}

TEST(EndPointViewTest, RowsShowNameAndAddressUnchangedAndTheSelectedOneTheHint) {
    EndPointModel model;
    model.AppendEndpoint(endPoint("geo.example", 7000, "ann"), true, QStringLiteral("100%2 <b>"));
    EXPECT_TRUE(model.data(model.index(0, 0), Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("Name: 100%2 <b>\nConnection: ann@geo.example:7000\nLast used: ")));
    CustomItemDelegate delegate(&model);
    QImage image(240, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 240, 60);
    option.state = QStyle::State_Selected;
    delegate.paint(&painter, option, model.index(0, 0));
    EXPECT_EQ(delegate.rowWidget()->textEdit_connection->toPlainText(),
              QStringLiteral("100%2 <b>\nann@geo.example:7000"));
    EXPECT_FALSE(delegate.rowWidget()->label_hint->isHidden());
    EXPECT_EQ(delegate.rowWidget()->width(), 240);
    option.state = QStyle::State_None;
    delegate.paint(&painter, option, model.index(0, 0));
    EXPECT_TRUE(delegate.rowWidget()->label_hint->isHidden());
    painter.end();
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x) drawn = image.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_TRUE(drawn);

    // Without a name the first line is a dash.
    EndPointModel unnamed;
    unnamed.AppendEndpoint(endPoint("h", 1, "u"));
    QImage small(100, 40, QImage::Format_ARGB32);
    QPainter p2(&small);
    option.rect = QRect(0, 0, 100, 40);
    delegate.paint(&p2, option, model.index(0, 0));
    CustomItemDelegate other(&unnamed);
    other.paint(&p2, option, unnamed.index(0, 0));
    EXPECT_TRUE(other.rowWidget()->textEdit_connection->toPlainText().startsWith(QStringLiteral("-\n")));
}

TEST(EndPointViewTest, DeleteInThePopupRemovesTheCurrentEntry) {
    EndPointModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    model.setProxyModel(&proxy);
    model.AppendEndpoint(endPoint("a", 1, "u"));
    model.AppendEndpoint(endPoint("b", 1, "u"));
    QListView view;
    view.setModel(&proxy);
    DelKeyEater eater(&model);
    view.installEventFilter(&eater);
    const int row = proxy.mapFromSource(model.index(model.FindEndpoint(endPoint("b", 1, "u")), 0)).row();
    view.setCurrentIndex(proxy.index(row, 0));
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &other);
    EXPECT_EQ(model.rowCount(), 2);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &del);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.FindEndpoint(endPoint("b", 1, "u")), -1);
}

}  // namespace
