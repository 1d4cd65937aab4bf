// Console lines reach the log panel from any thread; message boxes and batch reports reach the
// user through the prompter; dragged objects resolve only while they exist.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/dragndrop.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "console_recorder.h"
#include "kyr_testing/file_size_limit.hpp"
#include "support.h"

#include <boost/make_shared.hpp>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;

// Four threads send 25 lines each, and the model must turn them into 100 rows without touching its
// rows from a worker thread.
TEST(LogTest, LinesFromWorkerThreadsArriveAsRowsInTheGuiThread) {
    const int level = Console::GetLogLevel();
    // Serves as a scope guard: a shared_ptr built with a deleter calls it even for a null pointer,
    // so the log level is put back on every way out of the test, a failed ASSERT included.
    const std::shared_ptr<void> restore(nullptr, [level](void*) { Console::SetLogLevel(level); });
    Console::SetLogLevel(31);
    LoggerModel model;
    Console::AddLogger(&model);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) Console::SendWarning("worker " + std::to_string(t));
        });
    // Connecting after the workers have started loses no signal as long as rows are inserted
    // through the GUI thread's event loop, which does not turn before waitFor below. A model that
    // inserted straight from a worker could fall short of 100 here.
    int inserts = 0;
    bool insertedInGui = true;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        ++inserts;
        // The lambda is connected without a context object and so runs in the thread that emits
        // the signal. That makes currentThread the thread that inserted the row.
        insertedInGui = insertedInGui && QThread::currentThread() == model.thread();
    });
    for (auto& w : workers) w.join();
    // The lines have all been sent once the workers are joined, but the rows appear while the
    // event loop turns, so their number has to be waited for.
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 100; }));
    // The console was given the address of a local model, so it must let go of it before the model
    // is destroyed.
    Console::DropLogger(&model);
    // One insert signal per line: 100 rows arriving in fewer, larger batches would fail here.
    EXPECT_EQ(inserts, 100);
    EXPECT_TRUE(insertedInGui);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::UserRole + 1).toInt(), KYR::Utils::LOG_WARNING);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 128, 0));
}

// The filter belongs to the panel and the rows to the model. Hiding a level must therefore change
// what the list shows but not what SaveToFile writes.
TEST(LogTest, TheFilterHidesLevelsAndTheSavedFileKeepsEveryRow) {
    LoggerModel model;
    model.printStatus("ready");
    model.printNetworkPID(42, "SELECT 1");
    model.printError("broken");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());  // status has no colour
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("(42): SELECT 1"));
    // The three lines take rows 0 to 2, so row 3 is the first one past the end and must give an
    // invalid index.
    EXPECT_FALSE(model.index(3, 0).isValid());
    LogWidget panel;
    panel.SetModel(&model);
    EXPECT_EQ(panel.listView->model()->rowCount(), 2);  // SQL starts hidden
    // Of the three rows SQL is hidden already; hiding errors leaves the status line.
    panel.toggleErrorMessages(false);
    EXPECT_EQ(panel.listView->model()->rowCount(), 1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    // Saved while two of the three levels are hidden in the panel, yet three lines are expected
    // below.
    model.SaveToFile(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // Compared from the closing bracket on, because what the line carries before it is not fixed
    // by this test.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(">[DEBUG SQL] (42): SELECT 1")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(">[ERROR] broken")));

    // A file that cannot be written is said to be so, not left unsaid.
    ConsoleRecorder said;
    // The folder "missing" was never created, so the file cannot be opened there.
    model.SaveToFile(dir.filePath(QStringLiteral("missing/session.log")));
    EXPECT_TRUE(said.has(said.warnings, "The log could not be saved to " + dir.filePath(QStringLiteral("missing/session.log")).toStdString()));
}

// A save that runs out of room must leave the older file readable and whole, which rules out
// writing over it in place.
TEST(LogTest, ALogSavedOntoAFullDiskKeepsTheOlderFileOfThatName) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.log"));
    {
        QFile older(path);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("older log\n");
    }
    LoggerModel model;
    // 100 rows of 100 characters make at least 10,000 bytes, well past the 4096 allowed below, so
    // the save has to break off midway.
    for (int i = 0; i < 100; ++i) model.printStatus(QString(100, QLatin1Char('x')).toStdString());
    ConsoleRecorder said;
    {
        // The limit lasts for this block. Writing the older file before it and reading the result
        // after it are not affected.
        const kyr_testing::FileSizeLimit full(4096);
        model.SaveToFile(path);
    }
    // The text is matched up to "of", which leaves the total size open, since that depends on what
    // the model puts in front of each line.
    EXPECT_TRUE(said.has(said.warnings, "The log could not be saved to " + path.toStdString() + ": only 4096 of "))
        << (said.warnings.empty() ? std::string() : said.warnings.back());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "older log\n");
    // Hidden entries are listed too, so a half-written temporary file left beside the log would be
    // noticed whatever its name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("session.log")});
}

// The message boxes start muted and are switched on by dialogs built with true as their third
// argument. Two nested dialogs show that the boxes count their holders instead of keeping a plain
// on/off flag.
TEST(MessageBoxTest, DialogsWithTheFlagUnmuteTheBoxesUntilTheLastOneGoes) {
    PrompterScope prompter;
    QtClientMainWindow window;
    Catalog::getInstance()->setMainWidget(&window);
    auto* boxes = window.getMessageBoxLogger();
    EXPECT_TRUE(boxes->isMuted());
    Console::SendError("hidden while muted");
    // Lets a box that was wrongly queued come up, so that the empty list below means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter->messages.empty());
    {
        KYRDialog outer(&window, KYRDialog::DefaultButtons, true);
        {
            KYRDialog inner(&window, KYRDialog::DefaultButtons, true);
            EXPECT_FALSE(boxes->isMuted());
        }
        // The inner dialog has gone while the outer one is still open. With a plain flag the boxes
        // would be muted again at this point.
        EXPECT_FALSE(boxes->isMuted());
        // A warning logged on a worker thread pops up in the GUI thread.
        std::thread([] { Console::SendWarning("disk almost full"); }).join();
        // The worker has ended, but its message still has to pass through the GUI thread's event
        // loop. ASSERT is needed because the next lines read the first element.
        ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }));
        EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("disk almost full"));
    }
    EXPECT_TRUE(boxes->isMuted());
    // The catalog must not keep pointing at the window, which is destroyed at the end of this test
    // while the catalog lives on for later ones.
    Catalog::getInstance()->setMainWidget(nullptr);
}

// Several errors gathered by one collector end in one box, with the number in its text and the
// single messages in its details.
TEST(MessageBoxTest, ACollectorForwardsOneSummaryPerLevel) {
    PrompterScope prompter;
    QtClientMainWindow window;
    Catalog::getInstance()->setMainWidget(&window);
    {
        LogCollector collector;
        collector.attachToConsole();
        // A second registration would deliver each line twice and give four messages instead of
        // the two expected below.
        collector.attachToConsole();  // one registration
        Console::SendError("file a.ts unreadable");
        Console::SendError("file b.ts unreadable");
        EXPECT_EQ(collector.getErrorMessages().size(), 2u);
        // The first text is the one for errors, and %1% takes the number of messages, here 2. The
        // other levels have empty texts and gathered nothing.
        collector.forwardMessagesToMessageboxLogger("During loading and processing files %1% errors have been detected.",
                                                    "", "", "");
        ASSERT_TRUE(waitFor([&] {
            // The list is read under the prompter's mutex, which is released between two tries so
            // that a new message can be added.
            std::lock_guard l(prompter->mutex);
            for (const auto& m : prompter->messages)
                if (m.icon == QMessageBox::Critical && m.text.startsWith(QStringLiteral("During"))) return true;
            return false;
        }));
    }
    std::lock_guard l(prompter->mutex);
    const auto& box = prompter->messages.back();
    EXPECT_EQ(box.text, QStringLiteral("During loading and processing files 2 errors have been detected."));
    // Each message becomes an item starting with "- ", with a blank line between two of them, in
    // the order they were logged.
    EXPECT_EQ(box.detailedText, QStringLiteral("- file a.ts unreadable\n\n- file b.ts unreadable"));
    Catalog::getInstance()->setMainWidget(nullptr);
}

// A collector mutes the single messages while it gathers them and shows its summary, but leaves
// the boxes as it found them: muted after a dialog that showed them has gone, on while one is open.
TEST(MessageBoxTest, ACollectorLeavesTheBoxesAsItFoundThem) {
    PrompterScope prompter;
    QtClientMainWindow window;
    Catalog::getInstance()->setMainWidget(&window);
    auto* boxes = window.getMessageBoxLogger();
    { KYRDialog gone(&window, KYRDialog::DefaultButtons, true); }
    // A dialog has come and gone before the first collector runs, so the boxes have been on once
    // and are muted again.
    ASSERT_TRUE(boxes->isMuted());
    // As a job gathers: on a thread of its own, its signals queued to the boxes.
    const auto gather = [&](const char* warning) {
        std::thread([warning] {
            LogCollector collector;
            collector.attachToConsole();
            Console::SendWarning(warning);
            collector.forwardMessagesToMessageboxLogger("During loading and processing files %1% errors have been detected.",
                                                        "During loading and processing files %1% warnings have been detected.",
                                                        std::string(), std::string());
        }).join();
        // The thread is joined, so its signals to the boxes are queued by now, and a single pass
        // of the event loop delivers them.
        QCoreApplication::processEvents();
    };
    gather("file a.ts skipped");
    // One message means that the summary came through while the warning it sums up got no box of
    // its own.
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("During loading and processing files 1 warnings have been detected."));
    EXPECT_TRUE(boxes->isMuted());
    // If the collector had left the boxes on after its summary, this unrelated warning would pop
    // up as a second message.
    Console::SendWarning("a later warning of another job");
    QCoreApplication::processEvents();
    EXPECT_EQ(prompter->messages.size(), 1u) << prompter->messages.back().text.toStdString();
    {
        KYRDialog open(&window, KYRDialog::DefaultButtons, true);
        gather("file b.ts skipped");
        // The open dialog has the boxes on, yet the gathered warning again adds just its summary,
        // bringing the list from one message to two.
        ASSERT_EQ(prompter->messages.size(), 2u);
        EXPECT_EQ(prompter->messages[1].detailedText, QStringLiteral("- file b.ts skipped"));
        EXPECT_FALSE(boxes->isMuted());
        // The counterpart of the check after the first collector: the boxes must be on again once
        // the collector is done, or this warning would be lost to the user.
        Console::SendWarning("shown while the dialog is open");
        ASSERT_TRUE(waitFor([&] { return prompter->messages.size() == 3; }));
        EXPECT_EQ(prompter->messages[2].text, QStringLiteral("shown while the dialog is open"));
    }
    // A collector that ends without its summary leaves the boxes as they were, too.
    std::thread([] {
        // Attached and destroyed with nothing gathered and nothing forwarded, so the destructor
        // alone has to undo the muting.
        LogCollector collector;
        collector.attachToConsole();
    }).join();
    QCoreApplication::processEvents();
    {
        // A mute left behind by that collector would outweigh this dialog and show up here.
        KYRDialog open(&window, KYRDialog::DefaultButtons, true);
        EXPECT_FALSE(boxes->isMuted());
    }
    Catalog::getInstance()->setMainWidget(nullptr);
}

// The file reading's warnings ("File skipped") reach the user as one warning box with the main
// window as its parent: while a dialog has the boxes on, and as well before any dialog has (the
// window shows single warnings as no box then; the summary of an upload that read nothing once
// showed no box, the wizard closing without a word).
TEST(MessageBoxTest, TheSummaryOfSkippedFilesIsAWarningBoxOfTheMainWindow) {
    // The summary must appear in both states. Without a dialog the boxes are muted, so it has to
    // get through although a single warning would not.
    for (const bool dialogOpen : {true, false}) {
        SCOPED_TRACE(dialogOpen ? "a dialog with the boxes on is open" : "no dialog has been open");
        PrompterScope prompter;
        QtClientMainWindow window;
        Catalog::getInstance()->setMainWidget(&window);
        {
            // The optional lets both cases share one block. It is declared before the collector
            // and so is destroyed after it, which keeps the dialog open for the collector's whole
            // life.
            std::optional<KYRDialog> dialog;
            if (dialogOpen) dialog.emplace(&window, KYRDialog::DefaultButtons, true);
            LogCollector collector;
            collector.attachToConsole();
            Console::SendWarning("Problem catched reading file a.unknown. File skipped.");
            collector.forwardMessagesToMessageboxLogger("During loading and processing files %1% errors have been detected.",
                                                        "During loading and processing files %1% warnings have been detected.",
                                                        std::string(), std::string());
            EXPECT_TRUE(waitFor([&] {
                std::lock_guard l(prompter->mutex);
                for (const auto& m : prompter->messages)
                    if (m.text.startsWith(QStringLiteral("During"))) return true;
                return false;
            }));
        }
        {
            std::lock_guard l(prompter->mutex);
            // Points into the prompter's list, so it is used while the lock is held; a message
            // added meanwhile could move the elements.
            const MessageRequest* box = nullptr;
            for (const auto& m : prompter->messages)
                if (m.text.startsWith(QStringLiteral("During"))) box = &m;
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon, QMessageBox::Warning);
            EXPECT_EQ(box->text, QStringLiteral("During loading and processing files 1 warnings have been detected."));
            EXPECT_EQ(box->detailedText, QStringLiteral("- Problem catched reading file a.unknown. File skipped."));
            // The parent is the main window even when a dialog is open, so the box does not depend
            // on a dialog that may close before it.
            EXPECT_EQ(box->parent, &window);
        }
        // Single warnings keep to the window's level: no box for them without a dialog.
        if (!dialogOpen) {
            // Without a dialog the summary must stay the single box, so the collector may not have
            // left the boxes on.
            Console::SendWarning("a later warning");
            QCoreApplication::processEvents();
            std::lock_guard l(prompter->mutex);
            EXPECT_EQ(prompter->messages.size(), 1u) << prompter->messages.back().text.toStdString();
        }
        Catalog::getInstance()->setMainWidget(nullptr);
    }
}

// Walks a collector of three items to its end: its callback has to run once, when the last open
// item gets its outcome, whichever thread the outcomes come from.
TEST(ReportTest, OutcomesCompleteWithoutABlockedThreadAndTheFirstOutcomeWins) {
    auto collector = boost::make_shared<TaskInfoCollector>();
    std::vector<TaskInfo> reported;
    int calls = 0;
    // The items are registered before onDone is set. With nothing registered the callback would
    // fire at once, as the empty collector at the end shows.
    for (int key = 0; key < 3; ++key) collector->Register(key, "feature " + std::to_string(key));
    collector->onDone([&](std::vector<TaskInfo> entries) {
        ++calls;
        reported = std::move(entries);
    });
    collector->SetSucceeded(0);
    // Key 0 has its outcome already. If this one replaced it, two items would count as failed
    // below instead of one.
    collector->SetFailed(0, "Insert failed");  // too late: stays a success
    std::thread([collector] { collector->SetFailed(1, "Connection Lost", "server gone"); }).join();
    // Keys 0 and 1 have outcomes but key 2 is still open, so nothing may be reported yet.
    EXPECT_EQ(calls, 0);
    collector->SetSucceeded(2);
    // Checked without turning the event loop: the callback runs inside the SetSucceeded call that
    // completes the batch.
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(reported.size(), 3u);
    int failed = 0;
    for (const auto& entry : reported) {
        // Looked up by name, so the test does not depend on the order in which the entries are
        // reported.
        if (entry.item == "feature 0") {
            EXPECT_TRUE(entry.isSucceeded());
        }
        if (!entry.isSucceeded()) ++failed;
    }
    EXPECT_EQ(failed, 1);
    // Nothing registered means nothing to wait for, so the callback runs within onDone and
    // WaitUntilDone does not block.
    TaskInfoCollector empty;
    bool immediate = false;
    empty.onDone([&](std::vector<TaskInfo>) { immediate = true; });
    EXPECT_TRUE(immediate);
    empty.WaitUntilDone();  // returns at once
}

TEST(ReportTest, ABatchOnOnePoolThreadReportsItsFailureInTheGuiThread) {
    // One pool thread for six jobs and the collection: nothing may wait on a pool thread.
    auto* pool = QThreadPool::globalInstance();
    // The pool is shared by the whole process, so its size is kept here and put back at the end.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QThread* gui = QThread::currentThread();
    // The first round has one failure among the six items and must bring up a dialog. The second
    // has none and must report without one.
    for (bool failing : {true, false}) {
        auto collector = boost::make_shared<TaskInfoCollector>();
        for (int key = 0; key < 6; ++key) collector->Register(key, "feature " + std::to_string(key));
        bool reported = false;
        QDialog* shown = nullptr;
        QThread* shownIn = nullptr;
        // Set up before the jobs start. The callback runs in either case and gets a null dialog
        // when there is no failure, which lets the test tell "nothing to show" from "not done
        // yet".
        ShowReportWhenDone(collector, ReportTexts(), nullptr, [&](QDialog* dialog) {
            reported = true;
            shown = dialog;
            shownIn = QThread::currentThread();
        });
        for (int key = 0; key < 6; ++key)
            TaskManager::getInstance()->RunAsynchron(
                QStringLiteral("feature %1").arg(key),
                [collector, key, failing] {
                    // Key 4 is the single failure of the first round, so one failed row and five
                    // successes are expected in its dialog.
                    if (failing && key == 4)
                        collector->SetFailed(key, "Insert failed", "duplicate name");
                    else
                        collector->SetSucceeded(key);
                },
                [](const boost::any&) {}, false, false, false, 0);
        // Waiting for the tasks as well as for the report keeps the rounds apart, and keeps the
        // locals that the callback holds by reference alive until it has run.
        ASSERT_TRUE(waitFor([&] { return reported && TaskManager::getInstance()->runningTaskCount() == 0; }));
        EXPECT_EQ(shownIn, gui);
        if (!failing) {
            EXPECT_EQ(shown, nullptr);
            continue;
        }
        ASSERT_NE(shown, nullptr);
        auto* table = shown->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("feature 4"));
        // Column 0 names the item and column 2 holds the detail; the cause stands between them.
        EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("duplicate name"));
        EXPECT_EQ(shown->findChild<QListWidget*>()->count(), 5);
        shown->close();
    }
    pool->setMaxThreadCount(threads);
}

TEST(ReportTest, TheDialogListsFailuresSortedAndCopiesTheReport) {
    // Without a failure there is nothing to tell, so no dialog is made and null comes back.
    EXPECT_EQ(ShowReportDialog({TaskInfo::succeeded("a")}, ReportTexts(), nullptr), nullptr);
    Catalog::getInstance()->SetSortCaseSensitive(false);
    // The failures are handed over with beta first, so finding Alpha in row 0 shows that the
    // dialog sorts them.
    std::vector<TaskInfo> entries = {TaskInfo::failed("beta", "Other", "Unknown Error"), TaskInfo::succeeded("ok"),
                                     TaskInfo::failed("Alpha", "Insert failed")};
    QDialog* dialog = ShowReportDialog(entries, ReportTexts(), nullptr);
    ASSERT_NE(dialog, nullptr);
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("Unknown Error"));
    // The copied text has three columns in every failure line. Alpha was given no detail, so its
    // line ends with a tab and an empty last field.
    EXPECT_EQ(ReportDialogText(dialog),
              QStringLiteral("Error Report\n\nThe following items failed\n\nItem\tCause\tDetail\n\n"
                             "Alpha\tInsert failed\t\nbeta\tOther\tUnknown Error\n\n"
                             "The following items succeeded\n\nItem\n\nok\n"));
    dialog->close();
}

// Items done with warnings are done: they come under a heading of their own, never under the
// failures' one, and a report of such items alone shows no failure section.
TEST(ReportTest, ItemsDoneWithWarningsHaveAHeadingOfTheirOwn) {
    Catalog::getInstance()->SetSortCaseSensitive(false);
    // Made as pending and then marked incomplete, which gives the third outcome beside success and
    // failure.
    TaskInfo partly = TaskInfo::pending("b.obj");
    partly.setIncomplete("Stored with warnings", "1 face left out");
    // The headings are given in the order title, succeeded, failed, incomplete. The report prints
    // them in another order: failures first, then warnings, then successes.
    const ReportTexts texts{QStringLiteral("Upload Error Report"), QStringLiteral("Uploaded"), QStringLiteral("Failed to upload"),
                            QStringLiteral("Stored with warnings")};
    // The two cases differ in the failed item alone. The second shows that a report with warnings
    // but no failures still opens, and that its copied text leaves the failure section out
    // entirely.
    const struct Case {
        std::vector<TaskInfo> entries;
        int failedRows;
        QString text;
    } cases[] = {
        {{TaskInfo::failed("a.ts", "File problem", "no TFACE"), partly, TaskInfo::succeeded("c.vtk")},
         1,
         "Upload Error Report\n\nFailed to upload\n\nItem\tCause\tDetail\n\na.ts\tFile problem\tno TFACE\n\n"
         "Stored with warnings\n\nItem\tCause\tDetail\n\nb.obj\tStored with warnings\t1 face left out\n\n"
         "Uploaded\n\nItem\n\nc.vtk\n"},
        {{partly, TaskInfo::succeeded("c.vtk")},
         0,
         "Upload Error Report\n\nStored with warnings\n\nItem\tCause\tDetail\n\nb.obj\tStored with warnings\t1 face left out\n\n"
         "Uploaded\n\nItem\n\nc.vtk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failedRows);
        QDialog* dialog = ShowReportDialog(c.entries, texts, nullptr);
        ASSERT_NE(dialog, nullptr);
        // Both tables exist in every report. A section without rows is hidden, not left out, so
        // findChild must find it even with no failures.
        auto* failed = dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
        auto* incomplete = dialog->findChild<QTableWidget*>(QStringLiteral("reportIncompleteTable"));
        ASSERT_TRUE(failed && incomplete);
        EXPECT_EQ(failed->rowCount(), c.failedRows);
        // isVisible is true for a child once its dialog is on screen too, so this relies on
        // ShowReportDialog having shown it already.
        EXPECT_EQ(failed->isVisible(), c.failedRows > 0);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("reportFailedHeading"))->isVisible(), c.failedRows > 0);
        ASSERT_EQ(incomplete->rowCount(), 1);
        EXPECT_TRUE(incomplete->isVisible());
        EXPECT_EQ(incomplete->item(0, 0)->text(), QStringLiteral("b.obj"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("reportIncompleteHeading"))->text(),
                  QStringLiteral("Stored with warnings"));
        // The copied text must follow what the dialog shows: failed rows under their own heading,
        // and no such heading when there are none.
        EXPECT_EQ(ReportDialogText(dialog), c.text);
        dialog->close();
    }
}

// Checks the comparison used for sorting directly, with pairs where text order, letter case and
// number order lead to different answers.
TEST(ReportTest, ItemsSortByTheChosenCaseSensitivityAndNumbersAsNumbers) {
    struct Case {
        QVariant a, b;
        Qt::CaseSensitivity sensitivity;
        bool less;
    };
    // "B" comes before "a" when case counts, since capitals have the lower codes. "a" and "A"
    // without case are equal, so neither is less, as sorting needs. 9 is less than 10 as a number
    // though not as text, and less than 9.5, which cutting to whole numbers would miss. A number
    // against the text "10" gives false, as comparing "9" with "10" as text does.
    const Case cases[] = {
        {QStringLiteral("b"), QStringLiteral("A"), Qt::CaseInsensitive, false},
        {QStringLiteral("b"), QStringLiteral("A"), Qt::CaseSensitive, false},
        {QStringLiteral("B"), QStringLiteral("a"), Qt::CaseSensitive, true},
        {QStringLiteral("a"), QStringLiteral("A"), Qt::CaseInsensitive, false},
        {QStringLiteral("A"), QStringLiteral("a"), Qt::CaseInsensitive, false},
        {QVariant(9), QVariant(10), Qt::CaseSensitive, true},
        {QVariant(9), QVariant(9.5), Qt::CaseSensitive, true},
        {QVariant(9), QStringLiteral("10"), Qt::CaseSensitive, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lessThanWithCase(c.a, c.b, c.sensitivity), c.less) << c.a.toString().toStdString() << " < "
                                                                      << c.b.toString().toStdString();
}

// The smallest object that can be dragged; the test needs its identity and nothing else.
struct Item : Dragable {
    int dragKind() const override { return 1; }
};

// Dragged data carries keys, not addresses. Decoding looks the objects up again, so one that has
// been destroyed since is left out instead of coming back as a dangling pointer.
TEST(DragTest, KeysRoundTripAndObjectsLeaveTheRegistryWhenDestroyed) {
    DragNDropControler registry;
    Item a, b;
    auto gone = std::make_unique<Item>();
    // One object is listed twice, so that order and repeats are seen to survive the round trip.
    DragablePListPtr list(new DragableList{&a, gone.get(), &b, &a});
    // Encode hands over a new object that belongs to the caller, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(registry.Encode(list));
    auto decoded = registry.Decode(data.get());
    EXPECT_EQ(*decoded, (DragableList{&a, gone.get(), &b, &a}));
    // Destroyed between two decodings of the same data, as when an object is deleted while a drag
    // is still under way.
    gone.reset();
    EXPECT_EQ(*registry.Decode(data.get()), (DragableList{&a, &b, &a}));  // never a stale pointer
    QMimeData foreign;
    foreign.setText(QStringLiteral("plain words"));
    // Data from elsewhere, or with no content at all, gives an empty list and not null, so a drop
    // target can go through the result without a check.
    EXPECT_TRUE(registry.Decode(&foreign)->empty());
    QMimeData none;
    EXPECT_TRUE(registry.Decode(&none)->empty());
    // Encoding no list and asking for an unknown key are errors and throw, whereas Decode passes
    // over a key whose object has gone.
    EXPECT_THROW(registry.Encode(DragablePListPtr()), KYR::exceptions::KYRRuntimeException);
    EXPECT_THROW(registry.getByKey(QStringLiteral("{nothing}")), KYR::exceptions::UnknownDragableKey);
}

}  // namespace
