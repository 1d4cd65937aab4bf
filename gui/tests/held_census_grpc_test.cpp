// Every entry of the main window, its tabs and its row menus walked with the stand-in holding
// every call the entry makes: the click returns; if it waits for the server, a row with Stop
// shows at once, the window keeps repainting and taking keys and the entry's own control is
// disabled; closing the wait (by each way in turn) gives the window back at once as it was
// before the click; the answer that comes later changes nothing; the next entry works. Entries
// that make no call pass through. What a dialog an entry opens offers is left to the dialog's
// own tests: the dialog is cancelled (or answered as the entry's answer says).

#include "conformance.h"

#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "main_window_entries.h"
#include "support.h"
#include "user_driver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;

/// How long after its click returned an entry's wait may take to show as a running task: longer,
/// and the entry counts as one that makes no call.
constexpr int kWaitStartsWithinMs = 150;

constexpr char kClickableAgain[] = "its control could be clicked again while its call was held";

/// The faults the walk still finds, as (entry, fault): mended elsewhere, or waiting for a rework
/// of the entry's design. A pair can only come back named, and a pair listed but no longer seen
/// fails as well.
const std::set<std::pair<std::string, std::string>> kStillFailing = {
};

/// What the window shows: the enabled state of its actions and buttons, the rows of its views
/// (the expanded ones of a tree) and the texts of its fields and labels, by line; and the other
/// windows open.
struct WindowState {
    QStringList main;
    QStringList windows;
};

void addRows(QStringList& lines, const QString& view, const QAbstractItemView& v, const QModelIndex& parent, int depth) {
    const QAbstractItemModel* model = v.model();
    const auto* tree = qobject_cast<const QTreeView*>(&v);
    const int rows = std::min(model->rowCount(parent), 500);
    const int columns = std::min(model->columnCount(parent), 12);
    for (int row = 0; row < rows; ++row) {
        QStringList cells;
        for (int column = 0; column < columns; ++column) cells << model->index(row, column, parent).data().toString();
        lines << QStringLiteral("%1 %2%3").arg(view, QString(depth, QLatin1Char('>')), cells.join(QLatin1Char('|')));
        const QModelIndex index = model->index(row, 0, parent);
        if (tree && depth < 8 && tree->isExpanded(index)) addRows(lines, view, v, index, depth + 1);
    }
}

/// Whether what `widget` shows is left out of the main window's state: a widget of another
/// window (the windows are told apart by title), or one that follows the tasks themselves: the
/// status bar (the probe and the task count), the task manager, the blocking "Task" window and
/// the log.
bool leftOut(QWidget* widget, QtClientMainWindow& w) {
    if (widget->window() != &w) return true;
    for (QWidget* up = widget; up; up = up->parentWidget())
        if (up == w.statusBar() || up == w.dockWidget_taskManager || up == w.blockingProgress() || up == w.logWidget)
            return true;
    return false;
}

QString nameOf(const QObject& o) {
    return o.objectName().isEmpty() ? QString::fromLatin1(o.metaObject()->className()) : o.objectName();
}

WindowState stateOf(QtClientMainWindow& w) {
    WindowState s;
    for (QAction* a : w.findChildren<QAction*>())
        if (auto* owner = qobject_cast<QWidget*>(a->parent());
            !a->isSeparator() && !a->text().isEmpty() && a != w.dockWidget_taskManager->toggleViewAction() &&
            (!owner || !leftOut(owner, w)))
            s.main << QStringLiteral("action %1 %2").arg(a->text().remove(QLatin1Char('&'))).arg(a->isEnabled());
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
        if (!leftOut(b, w) && !qobject_cast<QTabBar*>(b->parentWidget()))  // a tab bar's arrows follow its width
            s.main << QStringLiteral("button %1 %2").arg(QString::fromStdString(buttonName(*b))).arg(b->isEnabled());
    for (QAbstractItemView* v : w.findChildren<QAbstractItemView*>())
        if (v->model() && !qobject_cast<QHeaderView*>(v) && !leftOut(v, w)) addRows(s.main, nameOf(*v), *v, {}, 0);
    for (QLineEdit* e : w.findChildren<QLineEdit*>())
        if (!leftOut(e, w)) s.main << QStringLiteral("field %1 %2").arg(nameOf(*e), e->text());
    for (QLabel* l : w.findChildren<QLabel*>())
        if (!leftOut(l, w)) s.main << QStringLiteral("label %1 %2").arg(nameOf(*l), l->text());
    s.main << QStringLiteral("window %1 %2").arg(w.windowTitle()).arg(w.isEnabled());
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &w && top->isVisible() && !qobject_cast<QMenu*>(top) && !qobject_cast<dia_BlockingProgress*>(top) &&
            !top->inherits("QTipLabel") && !top->inherits("QComboBoxPrivateContainer"))
            s.windows << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(top->metaObject()->className()), top->windowTitle());
    s.windows.sort();
    return s;
}

/// The lines of `now` that differ from `before` (those gone with "-", those come with "+"), a few.
std::string differences(const QStringList& before, const QStringList& now) {
    std::string out;
    const auto listOnce = [&](const QStringList& from, const QStringList& other, const char* sign) {
        int shown = 0;
        for (const QString& line : from)
            if (from.count(line) > other.count(line) && shown++ < 6) out += std::string("\n  ") + sign + line.left(200).toStdString();
        if (shown > 6) out += "\n  (" + std::to_string(shown - 6) + " more)";
    };
    listOnce(before, now, "- ");
    listOnce(now, before, "+ ");
    if (out.empty()) out = "\n  (the same lines in another order)";
    return out;
}

/// Whether `line` tells of a control that is disabled.
bool disabledControl(const QString& line) {
    return (line.startsWith(QLatin1String("action ")) || line.startsWith(QLatin1String("button "))) &&
           line.endsWith(QLatin1String(" 0"));
}

/// The lines of `closed` that differ from `before` but for the click's own changes: those the
/// window showed already while the call was held (`during`), unless they leave a control disabled.
QStringList changedByTheWait(const QStringList& before, const QStringList& during, const QStringList& closed) {
    QStringList out;
    for (const QString& line : closed)
        if (closed.count(line) > before.count(line) && (disabledControl(line) || !during.contains(line))) out << line;
    for (const QString& line : before)
        if (before.count(line) > closed.count(line) && during.count(line) >= before.count(line)) out << line;
    return out;
}

bool enabled(QObject* control) { return control && control->property("enabled").toBool(); }

/// The walk with every call held: see the head of this file. A fault is recorded as (entry, what).
class HeldCensus : public EntryWalk {
public:
    HeldCensus(StandInMainWindow& window, ScriptedPrompter& prompter) : m_window(window), m_prompter(prompter) {
        answerAsOneWhoGoesBack(m_prompter, [] { return false; });
        // A control of the window's own that shows whether it repaints and takes keys.
        m_probe = new QLineEdit(window.get());
        m_probe->setObjectName(QStringLiteral("probe"));
        window->statusBar()->addPermanentWidget(m_probe);
        m_probe->show();
        m_probe->installEventFilter(&m_paints);
    }
    ~HeldCensus() override { release(); }

    void walk(const std::string& name, const std::function<void()>& entry, const EntryControl& control = {}) override {
        SCOPED_TRACE(name);
        if (qEnvironmentVariableIsSet("KYR_CENSUS_TRACE")) std::cerr << "walking " << name << std::endl;
        if (!StandInMainWindow::idle()) {
            fault(m_last, "a call it started after its click had returned was still running");
            release();
        }
        m_last = name;
        walked.push_back(name);
        if (!waitFor([] { return StandInMainWindow::idle(); }, 20000)) fault(name, "a task of the step before never ended");
        prepareAnswers(name);
        hold();
        const WindowState before = stateOf(*m_window.get());

        // Should the click hold the GUI thread instead, a watchdog lets the answers go after a while.
        HeldCallWatchdog watchdog(std::chrono::seconds(8));
        // A window whose own loop holds the click is cancelled; one the click opened without
        // holding it stays until the wait was walked.
        bool clicked = false;
        UserDriver user([&clicked](QWidget& front) {
            if (clicked || qobject_cast<dia_BlockingProgress*>(&front)) return;  // the wait, closed below
            if (auto* box = qobject_cast<QMessageBox*>(&front)) box->reject();
            else if (auto* dialog = qobject_cast<QDialog*>(&front)) dialog->reject();
            else front.close();
        });
        QTimer popups;
        QObject::connect(&popups, &QTimer::timeout, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        popups.start(50);
        QMetaObject::invokeMethod(m_window.get(), [&] {
            try {
                entry();
            } catch (const std::exception& e) {
                refused.emplace_back(name, e.what());
            }
            clicked = true;
        }, Qt::QueuedConnection);
        if (!waitFor([&] { return clicked; }, 20000)) {
            fault(name, "the click did not return");
            watchdog.release();
            waitFor([&] { return clicked; }, 20000);
        }
        if (watchdog.released()) fault(name, "the click waited for the server");
        // What the click asked before its call (a question) is the click's: a box or dialog
        // after this is the answer's.
        const int dialogs = m_prompter.dialogs;
        const std::size_t messages = m_prompter.messages.size();
        dia_BlockingProgress* progress = m_window->blockingProgress();
        const bool waits = waitFor([&] { return !StandInMainWindow::idle() || progress->isVisible(); }, kWaitStartsWithinMs);
        WindowState closed = before;
        if (waits && !watchdog.released()) {
            waited.push_back(name);
            closed = checkTheWait(name, before, control, watchdog);
        } else {
            passed.push_back(name);
        }
        watchdog.release();
        m_held = false;
        if (!waitFor([] { return StandInMainWindow::idle(); }, 20000)) fault(name, "the given-up call never ended");
        QTest::qWait(20);
        if (waits) {
            const WindowState late = stateOf(*m_window.get());
            if (late.main != closed.main)
                fault(name, "the late answer changed the window" + differences(closed.main, late.main));
            if (late.windows != closed.windows)
                fault(name, "the late answer opened or closed a window" + differences(closed.windows, late.windows));
            if (m_prompter.dialogs != dialogs) fault(name, "the late answer opened a dialog");
            if (m_prompter.messages.size() != messages)
                fault(name, "the late answer showed a box: " + m_prompter.messages.back().text.toStdString());
        }
        closeWhatIsLeft(before.windows);
        if (!m_window->isEnabled()) fault(name, "the window is left disabled");
    }

    void between(const std::function<void()>& step) override {
        release();
        step();
    }

    /// The faults found, as (entry, what), in their order.
    std::vector<std::pair<std::string, std::string>> faults;
    /// Every entry walked; those that waited for the server; those that made no call.
    std::vector<std::string> walked;
    std::vector<std::string> waited;
    std::vector<std::string> passed;
    std::vector<std::pair<std::string, std::string>> refused;

private:
    void fault(const std::string& entry, const std::string& what) { faults.emplace_back(entry, what); }

    void hold() {
        if (m_held) return;
        kyr_api3_conformance::holdCallsAgain();
        m_held = true;
    }
    void release() {
        if (!m_held) return;
        kyr_api3_conformance::releaseHeldCalls();
        m_held = false;
    }

    void prepareAnswers(const std::string& name) {
        clearAnswers(m_prompter);
        const auto dialogAnswer = dialogAnswers.find(name);
        if (dialogAnswer != dialogAnswers.end())
            m_prompter.dialogAnswers.push_back([answer = dialogAnswer->second](QDialog& d) {
                d.show();
                QCoreApplication::processEvents();
                const int result = answer(d);
                d.hide();
                return result;
            });
        if (const auto answer = answers.find(name); answer != answers.end()) answer->second(m_prompter);
    }

    /// The wait of an entry whose calls are held: its rows, the window meanwhile, its closing;
    /// what the window shows once it was closed.
    WindowState checkTheWait(const std::string& name, const WindowState& before, const EntryControl& control,
                      HeldCallWatchdog& watchdog) {
        auto* tasks = TaskManager::getInstance();
        dia_BlockingProgress* progress = m_window->blockingProgress();
        // A task without Stop on its row shows its wait in the blocking "Task" window, with Stop.
        QStringList withoutStop;
        for (int row = 0; row < tasks->runningTaskCount(); ++row)
            if (!tasks->data(tasks->index(row, 1), Qt::UserRole + 2).toBool())
                withoutStop << tasks->data(tasks->index(row, 1)).toString();
        if (!withoutStop.isEmpty()) waitFor([&] { return progress->isVisible(); }, kWaitShowsWithinMs);
        const bool blocking = progress->isVisible();
        if (blocking && !progress->btn_stop->isVisible()) fault(name, "the blocking window has no Stop");
        if (!blocking)
            for (const QString& task : withoutStop) fault(name, "the task \"" + task.toStdString() + "\" has no Stop");

        bool timerRan = false;
        QTimer::singleShot(20, [&] { timerRan = true; });
        const int painted = m_paints.paints;
        m_probe->clear();
        m_probe->update();
        if (!blocking) QTest::keyClicks(m_probe, QStringLiteral("typed"));
        if (!waitFor([&] { return timerRan && m_paints.paints > painted; }, 2000)) fault(name, "the window served no events");
        if (!blocking && m_probe->text() != QStringLiteral("typed")) fault(name, "the window took no keys");
        // The blocking window keeps the control out of reach; a window the click opened at once
        // waits for its own calls, and its entry brings it to the front again.
        const WindowState during = stateOf(*m_window.get());
        const bool opened = during.windows != before.windows;
        if (!blocking && !opened && control && enabled(control()))
            fault(name, "its control could be clicked again while its call was held");

        const CloseWait way = nextWay(blocking);
        closeWait(way);
        const bool back = waitFor([&] { return m_window->isEnabled() && !progress->isVisible(); }, kWaitClosesWithinMs);
        if (!back) fault(name, std::string("closing the wait (") + wayName(way) + ") did not give the window back at once");
        if (control && !waitFor([&] { return enabled(control()); }, kWaitClosesWithinMs))
            fault(name, std::string("its control stayed disabled once the wait was closed (") + wayName(way) + ")");
        if (watchdog.released()) fault(name, "closing the wait waited for the server");
        const WindowState closed = stateOf(*m_window.get());
        if (const QStringList changed = changedByTheWait(before.main, during.main, closed.main); !changed.isEmpty())
            fault(name, std::string("closing the wait (") + wayName(way) + ") left the window changed" +
                            differences(before.main, closed.main));
        if (closed.windows != before.windows && closed.windows != during.windows)
            fault(name, "closing the wait opened or closed a window" + differences(during.windows, closed.windows));
        m_probe->clear();
        QTest::keyClicks(m_probe, QStringLiteral("back"));
        if (m_probe->text() != QStringLiteral("back")) fault(name, "the window takes no keys after the wait was closed");
        return closed;
    }

    /// The ways to close a wait in turn: those of the blocking window where it shows (the main
    /// window's own "cancel all" is out of reach under it).
    CloseWait nextWay(bool blocking) {
        static const CloseWait onRows[] = {CloseWait::RowStop, CloseWait::CancelAll};
        static const CloseWait onWindow[] = {CloseWait::WindowStop, CloseWait::WindowEscape, CloseWait::WindowClose};
        return blocking ? onWindow[m_blockingWays++ % 3] : onRows[m_rowWays++ % 2];
    }

    static const char* wayName(CloseWait way) {
        switch (way) {
        case CloseWait::RowStop: return "Stop on its rows";
        case CloseWait::CancelAll: return "cancel all";
        case CloseWait::WindowStop: return "the Task window's Stop";
        case CloseWait::WindowEscape: return "Escape in the Task window";
        case CloseWait::WindowClose: return "the Task window closed";
        }
        return "";
    }

    void closeWait(CloseWait way) {
        dia_BlockingProgress* progress = m_window->blockingProgress();
        auto* tasks = TaskManager::getInstance();
        switch (way) {
        case CloseWait::RowStop:
            for (int row = tasks->runningTaskCount() - 1; row >= 0; --row) tasks->InterruptTask(tasks->index(row, 1));
            break;
        case CloseWait::CancelAll: m_window->btn_abort->click(); break;
        case CloseWait::WindowStop: progress->btn_stop->click(); break;
        case CloseWait::WindowEscape: QTest::keyClick(progress, Qt::Key_Escape); break;
        case CloseWait::WindowClose: progress->close(); break;
        }
    }

    /// Closes the windows the entry left open (those not in `before`), as a person who cancels.
    void closeWhatIsLeft(const QStringList& before) {
        for (int round = 0; round < 3; ++round) {
            std::vector<QPointer<QWidget>> left;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != m_window.get() && top->isVisible() && !qobject_cast<QMenu*>(top) &&
                    !qobject_cast<dia_BlockingProgress*>(top) &&
                    !before.contains(QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(top->metaObject()->className()),
                                                                      top->windowTitle())))
                    left.emplace_back(top);
            if (left.empty()) return;
            for (const QPointer<QWidget>& top : left) {
                if (!top) continue;
                if (auto* dialog = qobject_cast<QDialog*>(top.data())) dialog->reject();
                if (top && top->isVisible()) top->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            waitFor([] { return StandInMainWindow::idle(); }, 20000);
        }
    }

    StandInMainWindow& m_window;
    ScriptedPrompter& m_prompter;
    QLineEdit* m_probe = nullptr;
    detail::PaintCount m_paints;
    bool m_held = false;
    int m_rowWays = 0;
    int m_blockingWays = 0;
    std::string m_last;
};

/// A fresh stand-in that holds every call from a moment on, with the walk's entries seeded, and
/// the main window open on it.
class HeldCensusOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::freshAdminConnection({"--hold", "*"});
        ASSERT_TRUE(admin->isConnected());
        seeded = seedEntries(*admin);
        ASSERT_TRUE(openMainWindow(window, admin));
        ASSERT_TRUE(files.isValid());
        census = std::make_unique<HeldCensus>(window, *prompter.prompter);
        setEntryAnswers(*census, writeEntryPoints(files.path()));
    }

    void TearDown() override {
        kyr_api3_conformance::releaseHeldCalls();
        if (!census) return;
        // The report: the entries that waited, those that passed through, and the faults.
        std::string report = "Entries that waited (" + std::to_string(census->waited.size()) + "):\n";
        for (const auto& name : census->waited) report += "  " + name + "\n";
        report += "Entries that made no call (" + std::to_string(census->passed.size()) + "):\n";
        for (const auto& name : census->passed) report += "  " + name + "\n";
        report += "Refused as failed actions:\n";
        for (const auto& [entry, why] : census->refused) report += "  " + entry + ": " + why + "\n";
        report += "Faults (" + std::to_string(census->faults.size()) + "):\n";
        for (const auto& [entry, what] : census->faults) report += "  {R\"(" + entry + ")\", R\"(" + what + ")\"},\n";
        std::cout << report;
        for (const auto& pair : census->faults)
            EXPECT_TRUE(kStillFailing.count(pair)) << "the entry \"" << pair.first << "\": " << pair.second;
        for (const auto& pair : kStillFailing)
            if (std::find(census->walked.begin(), census->walked.end(), pair.first) != census->walked.end()) {
                EXPECT_TRUE(std::find(census->faults.begin(), census->faults.end(), pair) != census->faults.end())
                    << "the entry \"" << pair.first << "\" no longer fails (" << pair.second << "): take it off the list";
            }
        census.reset();
        kyr_api3_conformance::releaseHeldCalls();
    }

    QtClientMainWindow& w() { return *window.get(); }

    PrompterScope prompter;
    NetworkPtr admin;
    StandInMainWindow window;
    SeededEntries seeded;
    QTemporaryDir files;
    std::unique_ptr<HeldCensus> census;
};

TEST_F(HeldCensusOverGrpcTest, TheTabsTheirPagesAndButtons) { walkTabs(*census, w()); }

TEST_F(HeldCensusOverGrpcTest, TheDocksAndTheStatusBar) { walkDocks(*census, w()); }

TEST_F(HeldCensusOverGrpcTest, TheClassTable) { walkClassTable(*census, w()); }

TEST_F(HeldCensusOverGrpcTest, TheDataTree) { walkDataTree(*census, w(), seeded); }

TEST_F(HeldCensusOverGrpcTest, TheModelTreeAndTheElementList) { walkModels(*census, w(), seeded); }

TEST_F(HeldCensusOverGrpcTest, TheSrsTableTheCommitsAndConnect) {
    ASSERT_NO_FATAL_FAILURE(walkSrsTable(*census, w(), seeded));
    ASSERT_NO_FATAL_FAILURE(walkCommits(*census, w()));
    walkConnect(*census, w());
}

}  // namespace
