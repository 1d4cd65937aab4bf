// The frame around every dialog and job: the application object's settings, folders and last
// catch of events, the dialog shell, the task view's painting and the catalog's colour schemes.

#include "kyr_gui/frame/application.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"

#include "console_recorder.h"
#include "support.h"

#include "kyr_api-3/console.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using KYR::KYRDesktop;
using KYR::Utils::Console;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;


// Drives the application object, the dialog shell, the task view and the catalog as a user or the
// event loop would, and checks the visible outcome. The application, the task manager, the catalog
// and the stored settings are shared by the whole process, so tests that store a setting remove it
// again before they end. Work that finishes later, on a worker thread or through queued calls, is
// awaited by polling a condition. Drawing is checked by comparing images with what the widget
// style paints for the same cell.
TEST(ApplicationTest, ThreadCountFollowsTheStoredChoiceWithinTwoToEight) {
    struct Case {
        int stored, ideal, expected;
    };
    // A stored value below 2 counts as no choice and gives the ideal count plus one, held between
    // 2 and 8: 4 gives 5, 8 gives 9 and is cut to 8, and 0 gives 1 and is raised to 2. A stored
    // value from 2 on is used whatever the ideal count is, with 20 cut to 8.
    const Case cases[] = {
        {-1, 4, 5}, {-1, 8, 8}, {-1, 32, 8}, {0, 4, 5}, {1, 4, 5}, {2, 32, 2},
        {3, 4, 3},  {8, 2, 8},  {20, 4, 8},  {-1, 0, 2}, {-1, -1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KYRDesktop::threadCountFor(c.stored, c.ideal), c.expected) << c.stored << " on " << c.ideal;
    // The stored value is picked up by the running application object without loading the settings
    // again.
    QSettings().setValue(QStringLiteral("settings/threads_to_use"), 3);
    EXPECT_EQ(KYRDesktop::GetInstance()->getMaxThreadCount(), 3);
    QSettings().remove(QStringLiteral("settings/threads_to_use"));
}

TEST(ApplicationTest, TheUserFolderFallsBackToTheHomeAndMakesSubfoldersOnlyWhenAsked) {
    auto* app = KYRDesktop::GetInstance();
    ASSERT_NE(app, nullptr);
    // The recorder has to exist before the settings are loaded and the folder is looked up, since
    // the line about the undetermined location is expected as the first debug line.
    ConsoleRecorder lines(31);
    // The test home has several data locations, so no single one is taken.
    ASSERT_TRUE(app->LoadSettings());
    // Loading alone leaves the path empty; the fallback to the home folder is chosen only when
    // GetUserDir first needs a root.
    EXPECT_EQ(app->appDataPath(), QString());
    const QString root = QDir::homePath() + QStringLiteral("/kyr-desktop");
    // Another test of this program may have made the subfolder under the shared test home.
    QDir(root + QStringLiteral("/storedtemplates")).removeRecursively();
    try {
        app->GetUserDir(QStringLiteral("storedtemplates"), false);
        ADD_FAILURE() << "a missing subfolder was accepted";
    } catch (const ex::KYRRuntimeException& e) {
        // Searching backwards from position 0 and finding 0 means "begins with", so the rest of
        // the message may vary.
        EXPECT_EQ(std::string(e.what()).rfind("Subfolder does not exists.", 0), 0u);
    }
    // The refused call must leave no folder behind, yet it has already settled the root path, as
    // the next check shows.
    EXPECT_FALSE(QDir(root + QStringLiteral("/storedtemplates")).exists());
    EXPECT_EQ(app->appDataPath(), root);
    ASSERT_FALSE(lines.debug.empty());
    EXPECT_EQ(lines.debug.front(), "DataLocation directory can not be determined by Qt. The current data location "
                                   "for KYR Desktop file is " + root.toStdString());
    // With true the missing folder is made, and the call with false, which failed before, then
    // finds the same path.
    const QDir made = app->GetUserDir(QStringLiteral("storedtemplates"), true);
    EXPECT_EQ(made.absolutePath(), root + QStringLiteral("/storedtemplates"));
    EXPECT_EQ(app->GetUserDir(QStringLiteral("storedtemplates"), false).absolutePath(), made.absolutePath());

    app->SaveSettings();  // the next start finds the path
    ASSERT_TRUE(app->LoadSettings());
    EXPECT_EQ(app->appDataPath(), root);
    // Without the key and with the settings loaded again, the shared application object no longer
    // holds this test's path when later tests run.
    QSettings().remove(QStringLiteral("settings/config_appDataPath"));
    app->LoadSettings();
}

// The log options are whole, case-sensitive words anywhere on the command line; anything else,
// also what merely begins with an option's name, leaves the mask at 7 and the terminal off.
TEST(ApplicationTest, OnlyTheWholeOptionNamesSetTheLogLevelAndTheTerminal) {
    struct Case {
        std::vector<const char*> arguments;  // after the program path
        int mask;
        bool terminal;
    };
    // The long case packs the near misses into one command line: other case, a single dash, an
    // added value and blanks around the name. "--debug " with its blank would count if the
    // arguments were joined and split again, so they have to be compared one by one.
    const Case cases[] = {
        {{}, 7, false},
        {{"--debug"}, 31, false},
        {{"--terminal_log"}, 7, true},
        {{"--debug", "--terminal_log"}, 31, true},
        {{"--terminal_log", "x y", "--debug"}, 31, true},
        {{"--DEBUG", "-debug", "--debug=1", "--debug ", " --debug", "--terminal_log=1", "-terminal_log"}, 7, false},
        {{"Wert mit \"Anf\xc3\xbchrung\"", "'--debug'", "\"--debug\""}, 7, false},
    };
    for (const auto& c : cases) {
        // The list is laid out as main receives it: the program path first, here with a blank in
        // it, and a closing null pointer that is added after the count is taken and so is not
        // counted.
        std::vector<char*> argv{const_cast<char*>("/opt/KYR Desktop/KYRDesktop")};
        for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
        const int argc = int(argv.size());
        argv.push_back(nullptr);
        // Starting from the opposite of the expected value shows that the function writes the flag
        // in both cases and does not merely leave it alone.
        bool terminal = !c.terminal;
        EXPECT_EQ(KYRDesktop::logLevelFromArguments(argc, argv.data(), &terminal), c.mask) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(terminal, c.terminal) << ::testing::PrintToString(c.arguments);
    }
}

// The data root as stored is read back unchanged at the next start, whatever letters it holds.
TEST(ApplicationTest, TheStoredDataRootIsReadBackUnchanged) {
    auto* app = KYRDesktop::GetInstance();
    ASSERT_NE(app, nullptr);
    // Quotes, comma, semicolon, "#", "=" and backslash can have a meaning of their own in a
    // settings file, and the umlauts test the encoding; none of them may change on the way.
    const QString odd = QDir::homePath() + QString::fromUtf8("/Daten, \"alt\" 'neu' ; #1 = äöü\\x");
    QSettings().setValue(QStringLiteral("settings/config_appDataPath"), odd);
    ASSERT_TRUE(app->LoadSettings());
    EXPECT_EQ(app->appDataPath(), odd);
    app->SaveSettings();
    // Read anew from the file, as the next start does.
    QSettings().sync();
    {
        QSettings fresh(QSettings().fileName(), QSettings::IniFormat);
        EXPECT_EQ(fresh.value(QStringLiteral("settings/config_appDataPath")).toString(), odd);
    }
    ASSERT_TRUE(app->LoadSettings());
    EXPECT_EQ(app->appDataPath(), odd);
    // This call really creates the folders under the odd root, which is why the whole tree is
    // removed afterwards.
    EXPECT_EQ(app->GetUserDir(QStringLiteral("logs"), true).absolutePath(), odd + QStringLiteral("/logs"));
    QDir(odd).removeRecursively();

    QSettings().remove(QStringLiteral("settings/config_appDataPath"));
    app->LoadSettings();
}

// Throws what it was given from its event handler.
struct Thrower : QObject {
    std::function<void()> raise;
    // Only the user event raises, so other events that reach the object are handled normally;
    // raise must be set before a user event is sent.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) raise();
        return QObject::event(e);
    }
};

TEST(ApplicationTest, EventHandlerFailuresAreLoggedAndALostConnectionDisconnectsTheWindow) {
    auto* app = KYRDesktop::GetInstance();
    QtClientMainWindow window;
    // The window starts out connected, because the disconnected state is what the lost connection
    // has to bring about.
    window.SetConnectedState(true);
    app->setMainWindow(&window);
    app->setMainWindow(nullptr);  // ignored
    QSignalSpy lost(app, &KYRDesktop::ConnectionLost);
    struct Case {
        std::function<void()> raise;
        std::string logged;
        bool lost;
    };
    // The four cases stand for the kinds of throw: a lost connection gets a prefix and the signal,
    // another exception of the program and a standard one are logged by their message, and a
    // thrown number has no message and gets a general text.
    const Case cases[] = {
        {[] { throw ex::NoConnection("server gone", 1); }, "Connection lost. Detailed message: server gone", true},
        {[] { throw ex::BadUserInput("bad depth", 1); }, "bad depth", false},
        {[] { throw std::out_of_range("row 9"); }, "row 9", false},
        {[] { throw 42; }, "Unknown Error!", false},
    };
    for (const auto& c : cases) {
        // A recorder for each case lets the check for exactly one error line count this case
        // alone.
        ConsoleRecorder lines(31);
        Thrower thrower;
        thrower.raise = c.raise;
        QEvent event(QEvent::User);
        // The exception must not leave sendEvent; the event is reported as not handled instead.
        EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
        ASSERT_EQ(lines.errors.size(), 1u);
        EXPECT_EQ(lines.errors[0], c.logged);
        // The signal has already been counted when sendEvent returns, unlike the window's change,
        // which needs the event loop.
        EXPECT_EQ(lost.count(), c.lost ? 1 : 0);
        lost.clear();
        if (c.lost) {
            EXPECT_FALSE(window.isConnectionStateDisabled());  // queued: after control returns
            ASSERT_TRUE(waitFor([&] { return window.isConnectionStateDisabled(); }));
            // The window is connected again so that a later case would start from the same state.
            window.SetConnectedState(true);
        }
    }
}

TEST(DialogShellTest, ButtonDesignsChooseTheStandardButtons) {
    using B = QDialogButtonBox;
    struct Case {
        int design;
        QDialogButtonBox::StandardButtons buttons;
    };
    // A number outside the known designs, here 9, falls back to Ok and Cancel, the same pair as
    // design 1.
    const Case cases[] = {
        {0, B::NoButton}, {1, B::Ok | B::Cancel}, {2, B::Close}, {3, B::Yes | B::No}, {4, B::Apply}, {9, B::Ok | B::Cancel},
    };
    for (const auto& c : cases) {
        KYRDialog dialog(nullptr, KYRDialog::ButtonDesign(c.design));
        EXPECT_EQ(dialog.ButtonBox->standardButtons(), c.buttons) << c.design;
    }
    KYRDialog dialog(nullptr);
    // DefaultButtons passed to the setter means "no change": the Close button chosen just before
    // stays.
    dialog.setButtonDesign(KYRDialog::CloseButton);
    dialog.setButtonDesign(KYRDialog::DefaultButtons);
    EXPECT_EQ(dialog.ButtonBox->standardButtons(), B::Close);
}

TEST(DialogShellTest, TheInputCheckGuardsOkButNotCancel) {
    KYRDialog dialog(nullptr);
    int checks = 0;
    bool pass = false;
    dialog.setInputCheck([&] {
        ++checks;
        return pass;
    });
    dialog.show();
    // The check returns false here, so Ok runs it once and the dialog stays open.
    dialog.ButtonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(checks, 1);
    // Cancel closes without asking the check, so the count is still 1 afterwards.
    dialog.ButtonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(checks, 1);
    dialog.show();
    // The check reads this variable by reference, so the new value counts for the dialog that
    // already exists.
    pass = true;
    dialog.ButtonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DialogShellTest, ReturnClosesOnlyWhenAllowedAndEscapeAlwaysRejects) {
    for (bool avoid : {false, true}) {
        KYRDialog dialog(nullptr);
        auto* content = new QLineEdit(&dialog);
        dialog.SetContentWidget(content);
        dialog.setAvoidCloseOnEnter(avoid);
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            // The dialog is shown again for each key, because the key before it has closed it when
            // closing is allowed.
            dialog.show();
            content->setFocus();
            QTest::keyClick(content, key);
            EXPECT_EQ(dialog.isVisible(), avoid) << "avoid " << avoid << " key " << key;
        }
        dialog.show();
        // Escape goes to the content widget too and must reject the dialog in both settings, even
        // where Return is held back.
        QTest::keyClick(content, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST(DialogShellTest, InfoLineResizingAndTheBoxLoggerCount) {
    KYRDialog dialog(nullptr);
    // The dialog is never shown here, so isVisible would be false in either case; isHidden tells
    // whether the line itself was hidden.
    EXPECT_TRUE(dialog.textEdit_infoline->isHidden());
    dialog.setInfoLineText(QStringLiteral("<b>Choose</b> a class"));
    EXPECT_FALSE(dialog.textEdit_infoline->isHidden());
    // The plain text without the tags shows that the line was read as rich text.
    EXPECT_EQ(dialog.textEdit_infoline->toPlainText(), QStringLiteral("Choose a class"));
    EXPECT_EQ(dialog.textEdit_infoline->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_TRUE(dialog.allowResizing());
    dialog.setAllowResizing(false);
    EXPECT_FALSE(dialog.allowResizing());
    EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);

    // The count is shared by all dialogs of the process, so it is compared with its value before
    // and not with zero.
    const int before = KYRDialog::messageBoxLoggerCount();
    {
        KYRDialog flagged(nullptr, KYRDialog::DefaultButtons, true);
        EXPECT_EQ(KYRDialog::messageBoxLoggerCount(), before + 1);
        // Switching the flag off lowers the count at once, so the destructor that follows must not
        // lower it a second time.
        flagged.setMessageBoxLogger(false);
        EXPECT_EQ(KYRDialog::messageBoxLoggerCount(), before);
    }
    EXPECT_EQ(KYRDialog::messageBoxLoggerCount(), before);  // its destruction counted nothing
}

// Paints one cell with the delegate, and the expected control with the style, for comparison.
QImage paintCell(const std::function<void(QPainter&, const QStyleOptionViewItem&)>& paint) {
    // Size and background are fixed, so two images made here are equal only when the same pixels
    // were painted.
    QImage image(160, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = image.rect();
    option.state = QStyle::State_Enabled;
    paint(painter, option);
    return image;
}

// Paints the expected bar through the style itself, which keeps the comparison valid under
// whichever style is active. An empty text also switches the text off, as the busy bar needs.
QImage styleBar(int minimum, int maximum, int progress, const QString& text) {
    return paintCell([&](QPainter& p, const QStyleOptionViewItem& option) {
        QStyleOptionProgressBar bar;
        bar.rect = option.rect;
        bar.minimum = minimum;
        bar.maximum = maximum;
        bar.progress = progress;
        bar.text = text;
        bar.textVisible = !text.isEmpty();
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, &p);
    });
}

TEST(TaskViewTest, ProgressAndStopCellsAreDrawnByState) {
    // The model copies the task table's layout: column 3 holds the progress and column 4 the stop
    // button. A progress of -1 means not yet started, the first user role marks a busy task, and
    // the second one a task that can be stopped.
    QStandardItemModel model(3, 5);
    auto set = [&](int row, int column, const QVariant& value, int role) {
        model.setData(model.index(row, column), value, role);
    };
    set(0, 3, -1, Qt::DisplayRole);
    set(1, 3, 37, Qt::DisplayRole);
    set(2, 3, 37, Qt::DisplayRole);
    set(2, 3, true, Qt::UserRole + 1);
    set(0, 4, true, Qt::UserRole + 2);
    set(1, 4, false, Qt::UserRole + 2);
    TaskManagerDelegate delegate;
    auto byDelegate = [&](int row, int column) {
        return paintCell([&](QPainter& p, const QStyleOptionViewItem& o) { delegate.paint(&p, o, model.index(row, column)); });
    };

    EXPECT_EQ(byDelegate(1, 3), styleBar(0, 100, 37, QStringLiteral("37%")));
    // A bar one percent lower must look different; otherwise the equality above would prove
    // little.
    EXPECT_NE(byDelegate(1, 3), styleBar(0, 100, 36, QStringLiteral("36%")));
    // This row also holds 37, but the busy mark wins: the bar has no range and no text.
    EXPECT_EQ(byDelegate(2, 3), styleBar(-1, -1, 0, QString()));
    const QImage scheduled = paintCell([](QPainter& p, const QStyleOptionViewItem& o) {
        QStyleOptionViewItem cell = o;
        cell.text = QStringLiteral("Scheduled");
        cell.features |= QStyleOptionViewItem::HasDisplay;
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &cell, &p);
    });
    EXPECT_EQ(byDelegate(0, 3), scheduled);
    EXPECT_NE(byDelegate(0, 3), styleBar(0, 100, 0, QStringLiteral("0%")));
    const QImage cancel = paintCell([](QPainter& p, const QStyleOptionViewItem& o) {
        QStyleOptionButton button;
        button.rect = o.rect;
        button.text = QStringLiteral("Cancel");
        button.state = QStyle::State_Enabled;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, &p);
    });
    EXPECT_EQ(byDelegate(0, 4), cancel);
    // Without the stop mark the cell is left to the standard delegate and shows no button.
    QStyledItemDelegate plain;
    EXPECT_EQ(byDelegate(1, 4),
              paintCell([&](QPainter& p, const QStyleOptionViewItem& o) { plain.paint(&p, o, model.index(1, 4)); }));
}

TEST(TaskViewTest, OnlyAReleaseStrictlyInsideTheCancelButtonInterruptsTheTask) {
    auto* manager = TaskManager::getInstance();
    // Holds the task in its loop until the clicks are done. It is atomic because the test writes
    // it while the worker thread reads it.
    std::atomic<bool> release{false};
    auto task = std::make_unique<Task>(*manager);
    // RunTask takes over the task, so the plain pointer is taken first; the run method needs it to
    // reach its own interruption point.
    Task* raw = task.get();
    task->setLabel(QStringLiteral("cancellable"));
    task->setStoppable(true);
    task->setAsyncRunMethod([&, raw] {
        while (!release) QThread::msleep(1);
        raw->interruptionPoint();
    });
    bool called = false;
    task->attachCallback([&](const boost::any&) { called = true; });
    manager->RunTask(std::move(task));
    // The task must be running before the clicks, so that the state compared afterwards is known.
    ASSERT_TRUE(waitFor([&] { return manager->data(manager->index(0, 2)).toString() == QStringLiteral("In Progress .."); }));

    TaskManagerDelegate delegate;
    QStyleOptionViewItem option;
    // The cell covers x from 10 to 90 and y from 20 to 44. Points exactly on 10, 20 or 90 do not
    // count as inside, while (50, 30) does.
    option.rect = QRect(10, 20, 80, 24);
    auto releaseAt = [&](QPoint at, QAbstractItemModel* model, const QModelIndex& index) {
        QMouseEvent event(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        return delegate.editorEvent(&event, model, option, index);
    };
    EXPECT_FALSE(releaseAt({10, 30}, manager, manager->index(0, 4)));  // on the left edge
    EXPECT_FALSE(releaseAt({50, 20}, manager, manager->index(0, 4)));  // on the top edge
    EXPECT_FALSE(releaseAt({90, 30}, manager, manager->index(0, 4)));  // right edge: left + width
    // This model carries the same stop mark at the same place, so the refusal can only come from
    // its not being the task manager.
    QStandardItemModel other(1, 5);
    other.setData(other.index(0, 4), true, Qt::UserRole + 2);
    EXPECT_FALSE(releaseAt({50, 30}, &other, other.index(0, 4)));  // not the task manager
    EXPECT_EQ(manager->data(manager->index(0, 2)).toString(), QStringLiteral("In Progress .."));
    EXPECT_TRUE(releaseAt({50, 30}, manager, manager->index(0, 4)));
    // The click only asks for the interruption; the worker is still in its loop and has not
    // reached its interruption point.
    EXPECT_EQ(manager->data(manager->index(0, 2)).toString(), QStringLiteral("Waiting for interruption ..."));
    release = true;
    // The callback comes for an interrupted task too. The test has to wait for it, because the
    // task uses local variables by reference that would be gone after the return.
    ASSERT_TRUE(waitFor([&] { return called; }));
}

TEST(TaskViewTest, TheBlockingDialogIsABusyBarWithoutCloseButton) {
    dia_BlockingProgress dialog;
    dialog.setHint(QStringLiteral("Connecting ..."));
    EXPECT_EQ(dialog.lbl_progress->text(), QStringLiteral("Connecting ..."));
    // A progress bar whose minimum and maximum are both 0 shows a moving busy indicator instead of
    // a percentage.
    EXPECT_EQ(dialog.pbar_busyBar->maximum(), 0);
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
    // A window manager may close it all the same: that, Escape and Stop stop its tasks.
    EXPECT_EQ(dialog.btn_stop->text(), QStringLiteral("Stop"));
}

TEST(CatalogColourSchemeTest, TheCacheFollowsTheServer) {
    using namespace KYR::ClientUtils;
    auto server = FakeServer::create();
    server->addUser("alice", "secret");
    auto connection = server->connection("alice", "secret");
    connection->connect();
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(connection);
    catalog->FetchColorSchemes();
    // The server may deliver schemes of its own, so sizes and positions are counted from here; the
    // first new scheme then stands at this index.
    const size_t initial = catalog->getColorSchemes().size();
    auto red = catalog->CreateDiscreteColorScheme("reds", {ColorRGB(1, 0, 0), ColorRGB(0.5f, 0, 0)});
    auto ramp = catalog->CreateContinuousColorScheme("ramp", {{ColorRGB(0, 0, 0), 0}, {ColorRGB(1, 1, 1), 1}});
    ASSERT_EQ(catalog->getColorSchemes().size(), initial + 2);
    EXPECT_EQ(catalog->getColorSchemes()[initial]->getName(), "reds");

    // An update replaces the cached scheme in its place, so the same index now gives the new name.
    auto renamed = catalog->UpdateDiscreteColorScheme(red->getId(), "crimson", {ColorRGB(0.8f, 0, 0)});
    EXPECT_EQ(catalog->getColorSchemes()[initial]->getName(), "crimson");
    // Deleting "crimson" moves "ramp" up into its position, so the cache keeps no gap.
    catalog->DeleteColorScheme(red->getId());
    ASSERT_EQ(catalog->getColorSchemes().size(), initial + 1);
    EXPECT_EQ(catalog->getColorSchemes()[initial]->getName(), "ramp");

    // Changed on the server by someone else: an update of an uncached scheme leaves the cache.
    auto foreign = connection->CreateDiscreteColorScheme("foreign", {ColorRGB(0, 0, 1)});
    auto updated = catalog->UpdateDiscreteColorScheme(foreign->getId(), "foreign2", {ColorRGB(0, 1, 0)});
    EXPECT_EQ(updated->getName(), "foreign2");
    EXPECT_EQ(catalog->getColorSchemes().size(), initial + 1);
    // Only a new fetch brings the foreign scheme in: "ramp" and "foreign2" make two more than at
    // the start.
    catalog->FetchColorSchemes();
    EXPECT_EQ(catalog->getColorSchemes().size(), initial + 2);
    // Without a connection a fetch throws instead of quietly keeping the old list.
    catalog->dropConnections();
    EXPECT_THROW(catalog->FetchColorSchemes(), ex::KYRRuntimeException);
}

}  // namespace

namespace {

// The typed dialog hands back its content widget as its own type, placed inside the dialog.
TEST(KYRDialogTemplateTest, TypedContentIsTheWidgetShown) {
    KYRDialogTemplate<QLineEdit> dialog(nullptr);
    // The widget is created without a parent; SetContentWidget has to place it in the dialog,
    // which then deletes it as its child.
    auto* edit = new QLineEdit;
    dialog.SetContentWidget(edit);
    EXPECT_EQ(dialog.getContent(), edit);
    EXPECT_TRUE(dialog.isAncestorOf(edit));
}

}  // namespace
