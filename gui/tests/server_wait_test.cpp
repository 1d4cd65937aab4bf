// The answer of a call run by callServerThen: handed over once; not to a context that is gone, nor
// under a connection made since it was started; a
// wait stopped is told as stopped at once, whatever its work brings later; and a wait that lasts
// shows its sign with Stop in the window it was started from, which Stop ends at once. And the
// status bar's progress, which a stopped task no longer holds at a part of the way.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"

#include "support.h"

#include "kyr_api-3/fake_network.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::waitFor;

/// Holds a call until it is opened (or destroyed: then it lets the call go).
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

/// Waits, serving no events, until a call's work has ended and its answer waits to be taken.
bool answerWaits(int msecs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (serverAnswersWaiting() == 0) {
        if (timer.elapsed() > msecs) return false;
        QThread::msleep(1);
    }
    return true;
}

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

Task* taskLabelled(const QString& label) {
    auto* tasks = TaskManager::getInstance();
    for (int row = 0; row < tasks->rowCount(); ++row) {
        Task* task = tasks->IndexToTask(tasks->index(row, 0));
        if (task && task->getLabel() == label) return task;
    }
    return nullptr;
}

TEST(CallServerThenTest, AStoppedWaitIsToldStoppedAtOnceAndOnceThoughItsWorkEndsLater) {
    QObject context;
    Gate gate;
    int ran = 0;
    ServerAnswer got;
    const QString label = QStringLiteral("A held call");
    callServerThen(&context, label, [&] { gate.pass(); }, [&](const ServerAnswer& answer) {
        ++ran;
        got = answer;
    });
    Task* task = nullptr;
    ASSERT_TRUE(waitFor([&] { return (task = taskLabelled(label)) != nullptr; }, 5000));
    TaskManager::getInstance()->InterruptTask(TaskManager::getInstance()->TaskToIndex(task));
    EXPECT_TRUE(waitFor([&] { return ran > 0; }, 500)) << "Stop waited for the work";
    EXPECT_TRUE(got.stopped);
    // The work ends well after Stop: what it brings is dropped, and the answer is not handed over again.
    gate.open();
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ran, 1) << "the answer was handed over twice";
    EXPECT_TRUE(got.stopped) << "a stopped wait was handed over as answered";
    EXPECT_FALSE(got.error);
}

// The answer is taken from the event loop, never inside the call: what the caller does after the
// call comes first, however quick the server, and a failure is handed over the same way.
TEST(CallServerThenTest, AQuickAnswerIsTakenFromTheEventLoopNeverInsideTheCall) {
    QObject context;
    std::vector<ServerAnswer> got;
    const QString label = QStringLiteral("A quick call");
    callServerThen(&context, label, [] {}, [&](const ServerAnswer& answer) { got.push_back(answer); });
    EXPECT_TRUE(got.empty()) << "the answer was taken inside the call";
    ASSERT_TRUE(answerWaits());
    EXPECT_TRUE(got.empty()) << "the answer was taken before the event loop ran";
    ASSERT_TRUE(KYR::ClientGUI::testing::takeServerAnswers(5000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got.front().ok());

    got.clear();
    callServerThen(&context, label, [] { throw std::runtime_error("refused"); },
                   [&](const ServerAnswer& answer) { got.push_back(answer); });
    EXPECT_TRUE(got.empty()) << "the failure was taken inside the call";
    ASSERT_TRUE(answerWaits());
    ASSERT_TRUE(KYR::ClientGUI::testing::takeServerAnswers(5000));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front().message(), "refused");
}

// An answer is applied only under the connection its call was started under: once the user has
// connected anew (another connection object) it is told as stopped, with its failure dropped as
// well; a refresh keeps the connection, a call started before any connection is not judged, and
// with no connection left (the end of the program) the answer is told as it came.
TEST(CallServerThenTest, AnAnswerIsAppliedOnlyUnderTheConnectionItWasStartedUnder) {
    using KYR::ClientUtils::NetworkPtr;
    auto server = KYR::ClientUtils::FakeServer::create();
    server->addUser("alice", "secret");
    const NetworkPtr first = server->connection("alice", "secret");
    const NetworkPtr second = server->connection("alice", "secret");
    struct Case {
        const char* name;
        NetworkPtr atStart, atAnswer;
        bool fails;
        bool applied;
    };
    const Case cases[] = {
        {"the same connection (a refresh)", first, first, false, true},
        {"the same connection, failed", first, first, true, true},
        {"connected anew", first, second, false, false},
        {"connected anew, failed", first, second, true, false},
        {"no connection left (the program's end)", first, nullptr, true, true},
        {"no connection at the start", nullptr, second, false, true},
    };
    auto* catalog = Catalog::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog->dropConnections();
        if (c.atStart) catalog->setConnection(c.atStart, nullptr, nullptr);
        QObject context;
        Gate gate;
        std::vector<ServerAnswer> got;
        callServerThen(&context, QStringLiteral("A call across a connect"),
                       [&gate, fails = c.fails] {
                           gate.pass();
                           if (fails) throw std::runtime_error("refused");
                       },
                       [&](const ServerAnswer& answer) { got.push_back(answer); });
        catalog->dropConnections();
        if (c.atAnswer) catalog->setConnection(c.atAnswer, nullptr, nullptr);
        gate.open();
        ASSERT_TRUE(waitFor([&] { return !got.empty(); }, 5000));
        ASSERT_TRUE(waitFor(idle, 5000));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.front().stopped, !c.applied);
        EXPECT_EQ(bool(got.front().error), c.applied && c.fails);
    }
    catalog->dropConnections();
}

// Stop clicked after the work has ended but before its answer was taken: the stop wins, the
// answer is told as stopped, once, and what the work brought is dropped.
TEST(CallServerThenTest, AStopAfterTheWorkEndedButBeforeItsAnswerWasTakenWins) {
    QObject context;
    Gate gate;
    std::vector<ServerAnswer> got;
    const QString label = QStringLiteral("A call that ends just before its stop");
    callServerThen(&context, label, [&] { gate.pass(); }, [&](const ServerAnswer& answer) { got.push_back(answer); });
    ASSERT_TRUE(got.empty());
    Task* task = taskLabelled(label);
    ASSERT_TRUE(task);
    gate.open();
    // The work ends on its pool thread; no event is served meanwhile, so its answer is not taken.
    QElapsedTimer waited;
    waited.start();
    while (task->getState() != Task::Completed && waited.elapsed() < 5000) QThread::msleep(1);
    ASSERT_EQ(task->getState(), Task::Completed);
    ASSERT_TRUE(got.empty());
    TaskManager::getInstance()->InterruptTask(TaskManager::getInstance()->TaskToIndex(task));
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(got.size(), 1u) << "the answer was handed over twice, or not at all";
    EXPECT_TRUE(got.front().stopped) << "a call stopped before its answer was taken was handed over as answered";
    EXPECT_FALSE(got.front().error);
}

TEST(CallServerThenTest, AContextGoneTakesNoAnswerAndItsCallIsStopped) {
    auto* context = new QObject;
    Gate gate;
    int ran = 0;
    const QString label = QStringLiteral("A call of a closed window");
    callServerThen(context, label, [&] { gate.pass(); }, [&](const ServerAnswer&) { ++ran; });
    Task* task = nullptr;
    ASSERT_TRUE(waitFor([&] { return (task = taskLabelled(label)) != nullptr; }, 5000));
    delete context;
    EXPECT_TRUE(task->isInterrupted()) << "the call of a context gone goes on";
    gate.open();
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ran, 0);
}

TEST(CallServerThenTest, ALastingWaitShowsItsSignWithStopInItsWindowAndStopEndsIt) {
    QDialog window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.resize(400, 200);
    window.show();
    WidgetServerCalls calls(&window);
    Gate gate;
    int ran = 0;
    ServerAnswer got;
    const QString label = QStringLiteral("Reading what the window shows");
    calls.run(label, [&] { gate.pass(); }, [&](const ServerAnswer& answer) {
        ++ran;
        got = answer;
    });
    // The sign comes in time; the window's controls wait, the sign's Stop does not.
    QWidget* sign = nullptr;
    EXPECT_TRUE(waitFor([&] { return !serverWaitSigns(&window).isEmpty() && (sign = serverWaitSigns(&window).front()); },
                        kQuickServerAnswerMs))
        << "no sign in the window within " << kQuickServerAnswerMs << " ms";
    ASSERT_TRUE(sign);
    EXPECT_TRUE(sign->isVisible());
    EXPECT_TRUE(window.rect().contains(sign->geometry())) << "the sign is outside its window";
    auto* text = sign->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), label);
    auto* stop = sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isVisible() && stop->isEnabled()) << "the sign's Stop cannot be clicked";
    EXPECT_FALSE(field->isEnabled()) << "the window's control could be used while its call ran";
    EXPECT_TRUE(window.isEnabled()) << "the window itself was disabled: its Escape and close do nothing";
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return ran > 0; }, 500)) << "Stop waited for the work";
    EXPECT_TRUE(got.stopped);
    EXPECT_TRUE(serverWaitSigns(&window).isEmpty()) << "the sign stayed after its wait ended";
    EXPECT_TRUE(field->isEnabled());
    gate.open();
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ran, 1);

    // A quick answer shows no sign.
    calls.run(label, [] {}, [&](const ServerAnswer&) { ++ran; });
    EXPECT_TRUE(waitFor([&] { return ran == 2; }, 5000));
    QTest::qWait(kServerWaitSignDelayMs + 100);
    EXPECT_TRUE(serverWaitSigns(&window).isEmpty());
}

// A blocking call: it counts as a blocking task while it runs (the main window's "Task" window
// shows it), it shows no sign of its own, the "Task" window's Stop ends it at once, and its
// failure is told under the call's label with the call's text under the details.
TEST(CallServerThenTest, ABlockingCallIsStoppedByTheTaskWindowAndShowsNoSignOfItsOwn) {
    auto* tasks = TaskManager::getInstance();
    QDialog window;
    window.resize(400, 200);
    window.show();
    Gate gate;
    int ran = 0;
    ServerAnswer got;
    const QString label = QStringLiteral("A blocking call");
    callServerThen(&window, label, [&] { gate.pass(); }, [&](const ServerAnswer& answer) {
        ++ran;
        got = answer;
    }, ServerCallOptions{.blocking = true});
    Task* task = taskLabelled(label);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isBlocking());
    EXPECT_EQ(tasks->blockingTaskCount(), 1);
    QTest::qWait(kQuickServerAnswerMs);
    EXPECT_TRUE(serverWaitSigns(&window).isEmpty()) << "a blocking call showed a second sign beside its \"Task\" window";
    tasks->StopBlockingTasks();
    EXPECT_TRUE(waitFor([&] { return ran > 0; }, 500)) << "the \"Task\" window's Stop waited for the work";
    EXPECT_TRUE(got.stopped);
    EXPECT_EQ(tasks->blockingTaskCount(), 0);
    gate.open();
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ran, 1);

    callServerThen(&window, label, [] { throw std::runtime_error("SetThing: connection reset"); },
                   [&](const ServerAnswer& answer) {
                       got = answer;
                       tellCallFailure(label, answer);
                   }, ServerCallOptions{.blocking = true});
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    ASSERT_EQ(got.message(), "SetThing: connection reset");
    const FailureText box = takeNotedFailure(QStringLiteral("A blocking call failed: SetThing: connection reset"));
    EXPECT_EQ(box.text, QString::fromUtf8("\u201cA blocking call\u201d could not be completed."));
    EXPECT_EQ(box.details, QStringLiteral("SetThing: connection reset"));
}

// A call whose answer waits for its work's end: stopped, it is told only once the work ended, as
// stopped, and what the work did up to then is there to report.
TEST(CallServerThenTest, AStoppedCallWhoseAnswerWaitsForTheWorkIsToldWhenTheWorkEnded) {
    QObject context;
    Gate gate;
    int ran = 0;
    ServerAnswer got;
    auto step = std::make_shared<std::atomic<int>>(0);
    const QString label = QStringLiteral("A batch that reports after its stop");
    callServerThen(&context, label, [&gate, step] {
        *step = 1;
        gate.pass();
        *step = 2;
    }, [&](const ServerAnswer& answer) {
        ++ran;
        got = answer;
    }, ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
    ASSERT_TRUE(waitFor([&] { return *step == 1; }, 5000));
    TaskManager::getInstance()->StopBlockingTasks();
    QTest::qWait(100);
    EXPECT_EQ(ran, 0) << "the answer came before the work ended";
    gate.open();
    ASSERT_TRUE(waitFor([&] { return ran > 0; }, 5000));
    EXPECT_TRUE(got.stopped);
    EXPECT_EQ(*step, 2) << "the answer came before the work ended";
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ran, 1);
}

// The status bar's progress of the work under way: a task stopped while its call still waits for
// the server counts as ended, so a stopped batch leaves no bar at a part of the way.
TEST(StoppedTaskProgressTest, AStoppedTaskWhoseCallStillWaitsCountsAsEnded) {
    auto* tasks = TaskManager::getInstance();
    ASSERT_TRUE(idle());
    std::vector<int> shown;
    const auto connection = QObject::connect(tasks, &TaskManager::ProgressChanged, [&](int percent) { shown.push_back(percent); });
    Gate first, second;
    bool firstDone = false;
    tasks->RunAsynchron(QStringLiteral("The first part"), [&] { first.pass(); }, [&](const boost::any&) { firstDone = true; },
                        false, true, true, 0);
    const auto held = tasks->RunAsynchron(QStringLiteral("The held part"), [&] { second.pass(); }, [](const boost::any&) {},
                                          false, true, true, 0);
    first.open();
    ASSERT_TRUE(waitFor([&] { return firstDone && tasks->runningTaskCount() == 1; }, 5000));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 50) << "half the work is done";
    tasks->InterruptTask(tasks->TaskToIndex(tasks->GetTaskById(held.first)));
    EXPECT_TRUE(waitFor([&] { return !shown.empty() && shown.back() == 100; }, 500))
        << "the bar stays at " << shown.back() << " % after the rest was stopped";
    EXPECT_EQ(tasks->runningTaskCount(), 1) << "the stopped call still waits";
    second.open();
    ASSERT_TRUE(waitFor([] { return idle(); }, 5000));
    EXPECT_EQ(shown.back(), 100);
    QObject::disconnect(connection);
}

}  // namespace
