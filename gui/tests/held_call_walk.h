#pragma once
// A walk over clicks whose server call the stand-in holds: each click, made as a user makes it,
// must leave the window repainting and taking input, show its wait with Stop within a moment,
// give the window back at once when the wait is closed, with what it showed before, drop the
// answer that comes later, and take the next click, which then completes.
//
// A row names the click and the stand-in method its call uses. The stand-in lets the calls of
// the window's start-up through and holds those made from the click on (until released).

#include "conformance.h"

#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "support.h"

#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QModelIndex>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace KYR::ClientGUI::testing {

/// Lets the stand-in's held calls go after a while, unless `release` let them go before: code that
/// waits on the GUI thread for a held answer fails its test instead of hanging it. Its end lets
/// them go and waits for its thread.
class HeldCallWatchdog {
public:
    explicit HeldCallWatchdog(std::chrono::milliseconds after = std::chrono::seconds(10))
        : m_thread([this, after] {
              const auto until = std::chrono::steady_clock::now() + after;
              while (!m_released && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              release();
          }) {}
    ~HeldCallWatchdog() {
        release();
        m_thread.join();
    }
    HeldCallWatchdog(const HeldCallWatchdog&) = delete;
    HeldCallWatchdog& operator=(const HeldCallWatchdog&) = delete;

    /// Lets the held calls go now (once: later calls do nothing).
    void release() {
        if (!m_released.exchange(true)) kyr_api3_conformance::releaseHeldCalls();
    }
    /// Whether the held calls were let go, by `release` or because the time ran out.
    bool released() const { return m_released; }

private:
    std::atomic<bool> m_released{false};
    std::thread m_thread;  // last: it uses the flag
};

/// The running task whose label starts with `label` (its label cell); invalid when there is none.
inline QModelIndex runningTaskRow(const QString& label) { return taskRow(label); }

/// The window of one walked click, connected as the stand-in's administrator.
struct HeldClickWindow {
    PrompterScope prompter;
    ClientUtils::NetworkPtr admin;
    StandInMainWindow window;
    QtClientMainWindow* operator->() const { return window.get(); }
};

/// Three commits in a new point class named `className`, each of a feature of its own: the
/// details of each differ.
inline void seedCommits(HeldClickWindow& w, const std::string& className) {
    const auto cls = createClass(*w.admin, className, Geometry::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    for (const char* name : {"first", "second", "third"}) ASSERT_TRUE(uploadPoints(*w.admin, *cls, name, {{1, 2, 3}}));
    ASSERT_GE(w.admin->ListCommits()->size(), 3u);
}

inline CommitsWidget& commits(HeldClickWindow& w) { return *w->commitListWidget; }

/// The lines of the commit details list, one text.
inline QString detailLines(HeldClickWindow& w) {
    QStringList lines;
    auto* list = commits(w).listView_CommitDetails;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines.join(QLatin1Char('\n'));
}

/// The commits tab with the newest commit's details shown.
inline void showCommits(HeldClickWindow& w) {
    w->ShowTab(QtClientMainWindow::CommitsTab);
    commits(w).tbl_commits->selectRow(0);
    ASSERT_TRUE(waitFor([&] { return !detailLines(w).isEmpty() && StandInMainWindow::idle(); }));
}

/// A main window over a fresh connection whose reads of access rights the stand-in holds, and a
/// new point class to read them of.
struct HeldRightsWindow {
    ClientUtils::NetworkPtr admin;
    ClientUtils::FeatureClassDescPtr cls;
    PrompterScope prompter;
    StandInMainWindow window;
};

/// Opens `w` on a class named `className`.
inline void openOverHeldRightsReads(HeldRightsWindow& w, const std::string& className) {
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrUserManagement/list_rights_on_element"});
    ASSERT_TRUE(w.admin->isConnected());
    w.cls = createClass(*w.admin, className, Geometry::GeometryTypes::PointSet);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
}

/// How the user closes the wait.
enum class CloseWait {
    RowStop,      ///< Stop on the task's row in the Task Manager
    CancelAll,    ///< the status bar's "cancel all" button
    WindowStop,   ///< the Stop button of the blocking "Task" window
    WindowEscape, ///< Escape in the blocking "Task" window
    WindowClose,  ///< the blocking "Task" window closed (as by its title bar)
};

/// One click of the walk.
struct HeldClick {
    const char* name;
    /// The stand-in method the click's call uses ("/Service/Method").
    const char* method;
    /// The start of the label of the click's task row.
    QString taskLabel;
    CloseWait close = CloseWait::RowStop;
    /// The wait shows in the blocking "Task" window over the main window, not on a row alone.
    bool blocking = false;
    /// Puts on the server what the click needs, before the window opens (may be empty).
    std::function<void(HeldClickWindow&)> seed;
    /// Brings the window where the click is made, once it is open (may be empty).
    std::function<void(HeldClickWindow&)> prepare;
    /// The click, made as the user makes it.
    std::function<void(HeldClickWindow&)> click;
    /// The entry or button that must stay disabled while the click's call is held (may be empty).
    std::function<QObject*(HeldClickWindow&)> control;
    /// What the window shows that a wait closed and its late answer must leave as it was.
    std::function<QString(HeldClickWindow&)> state;
    /// The click's effect, once its answer came.
    std::function<bool(HeldClickWindow&)> done;
    /// The method is one of the logon's own: the stand-in lets it go before the test logs in.
    bool holdsTheLogon = false;
};

inline void PrintTo(const HeldClick& c, std::ostream* out) { *out << c.name; }

/// How long a held click may take to show its wait with Stop.
inline constexpr int kWaitShowsWithinMs = 3000;
/// How long closing a wait may take to give the window back.
inline constexpr int kWaitClosesWithinMs = 1000;

namespace detail {

struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

inline bool enabled(QObject* control) { return control->property("enabled").toBool(); }

inline void closeWait(const HeldClick& c, HeldClickWindow& w, const QModelIndex& row) {
    dia_BlockingProgress* progress = w->blockingProgress();
    switch (c.close) {
    case CloseWait::RowStop: TaskManager::getInstance()->InterruptTask(row); break;
    case CloseWait::CancelAll: w->btn_abort->click(); break;
    case CloseWait::WindowStop: progress->btn_stop->click(); break;
    case CloseWait::WindowEscape: QTest::keyClick(progress, Qt::Key_Escape); break;
    case CloseWait::WindowClose: progress->close(); break;
    }
}

}  // namespace detail

/// Walks the click `c`: see the head of this file.
inline void walkHeldClick(const HeldClick& c) {
    HeldClickWindow w;
    w.admin = c.holdsTheLogon ? kyr_api3_conformance::freshAdminConnectionReleased({"--hold", c.method})
                              : kyr_api3_conformance::freshAdminConnection({"--hold", c.method});
    kyr_api3_conformance::releaseHeldCalls();  // the window's start-up calls answer
    ASSERT_TRUE(w.admin->isConnected());
    createClass(*w.admin, "walked_class", Geometry::GeometryTypes::PointSet);  // the window opens on a listed class
    if (c.seed) { ASSERT_NO_FATAL_FAILURE(c.seed(w)); }
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    if (c.prepare) { ASSERT_NO_FATAL_FAILURE(c.prepare(w)); }
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();

    // A control of the window's own that shows whether it repaints and takes keys.
    auto* probe = new QLineEdit(w.window.get());
    w->statusBar()->addPermanentWidget(probe);
    probe->show();
    detail::PaintCount paints;
    probe->installEventFilter(&paints);
    const QString before = c.state(w);

    // Should the click hold the GUI thread instead, a watchdog lets the answer go after a while.
    HeldCallWatchdog watchdog;
    const bool blocking = c.blocking;
    dia_BlockingProgress* progress = w->blockingProgress();

    // Posted, so that it reaches the window as a user's click does: through the event loop.
    bool clicked = false;
    QMetaObject::invokeMethod(w.window.get(), [&] {
        c.click(w);
        clicked = true;
    }, Qt::QueuedConnection);
    QModelIndex row;
    const bool waitShown = waitFor([&] {
        if (!clicked) return false;
        row = runningTaskRow(c.taskLabel);
        return row.isValid() && (!blocking || progress->isVisible());
    }, kWaitShowsWithinMs);
    // What the click asked before its call (a question) is the click's: a box or dialog after
    // this is the answer's.
    const int dialogs = w.prompter->dialogs;
    const std::size_t messages = w.prompter->messages.size();
    EXPECT_TRUE(clicked) << "the click did not return";
    EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
    ASSERT_TRUE(waitShown) << "no wait shown for the held call"
                           << (w.prompter->messages.empty()
                                   ? std::string()
                                   : "; the last box says: " + (w.prompter->messages.back().text + QLatin1Char(' ') +
                                                                w.prompter->messages.back().detailedText).toStdString());
    if (blocking) EXPECT_TRUE(progress->btn_stop->isVisible()) << "the blocking window has no Stop";
    else EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "the task's row has no Stop";

    // Meanwhile a timer fires, the window repaints and (unless a blocking window is over it)
    // takes keys.
    bool timerRan = false;
    QTimer::singleShot(20, [&] { timerRan = true; });
    const int painted = paints.paints;
    probe->update();
    if (!blocking) QTest::keyClicks(probe, QStringLiteral("typed"));
    EXPECT_TRUE(waitFor([&] { return timerRan && paints.paints > painted; }, 2000)) << "the window served no events";
    if (!blocking) { EXPECT_EQ(probe->text(), QStringLiteral("typed")) << "the window took no keys"; }
    QObject* control = c.control ? c.control(w) : nullptr;
    if (control) { EXPECT_FALSE(detail::enabled(control)) << "the control could be clicked again while its call was held"; }
    EXPECT_FALSE(watchdog.released()) << "the server answered before the wait was closed";

    // Closing the wait gives the window back at once, as it was.
    detail::closeWait(c, w, row);
    EXPECT_TRUE(waitFor([&] {
        return (!control || detail::enabled(control)) && w->isEnabled() && !progress->isVisible();
    }, kWaitClosesWithinMs)) << "closing the wait did not give the window back at once";
    EXPECT_FALSE(watchdog.released()) << "closing the wait waited for the server";
    EXPECT_EQ(c.state(w).toStdString(), before.toStdString()) << "closing the wait changed the window";
    probe->clear();
    QTest::keyClicks(probe, QStringLiteral("back"));
    EXPECT_EQ(probe->text(), QStringLiteral("back")) << "the window takes no keys after the wait was closed";

    // The answer that comes later changes nothing.
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the given-up call never ended";
    QTest::qWait(200);
    EXPECT_EQ(c.state(w).toStdString(), before.toStdString()) << "the late answer changed the window";
    EXPECT_EQ(w.prompter->dialogs, dialogs) << "the late answer opened a dialog";
    EXPECT_EQ(w.prompter->messages.size(), messages) << "the late answer showed a box";
    if (control) { EXPECT_TRUE(detail::enabled(control)); }

    // The next click is taken and completes.
    c.click(w);
    EXPECT_TRUE(waitFor([&] { return c.done(w); }, 20000))
        << "the next click did not complete; the window shows: " << c.state(w).toStdString();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

}  // namespace KYR::ClientGUI::testing
