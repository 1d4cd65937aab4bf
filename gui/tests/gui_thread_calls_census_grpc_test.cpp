// Every entry of the main window walked once over the gRPC stand-in, one after the other in one
// window: each button of each tab and dock, each tab and page change, and each entry of the row
// menus of the window's lists and trees (class table, data tree rows of each kind, SRS table,
// model tree, element list), the commit list's rows, the colour editors' lists and the query
// panel. Each runs up to the dialog it opens, which is cancelled (or answered as the entry's
// answer says), and in each window an entry opens the menus its views and controls pop up on a
// right click. No entry may call the server on the GUI thread, but for the pairs still listed.

#include "kyr_gui/colors/color_list_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "gui_thread_calls.h"
#include "main_window_entries.h"
#include "support.h"
#include "user_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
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

/// The entries allowed to call the server on the GUI thread: (entry, call). None is left: every
/// entry walked leaves its calls to tasks. The list stays so that a pair can only come back
/// named, and a pair listed but no longer seen fails as well.
const std::set<std::pair<std::string, std::string>> kStillOnTheGuiThread = {};

/// The walk: one stand-in, one window, the entries one after the other; records each entry's
/// server calls made on the GUI thread.
class Census : public EntryWalk {
public:
    explicit Census(StandInMainWindow& window, ScriptedPrompter& prompter) : m_window(window), m_prompter(prompter) {
        answerAsOneWhoGoesBack(m_prompter, [this] { return m_closing; });
    }

    /// Runs `entry` as the entry `name`: the GUI thread's calls until the window is idle again,
    /// and while what it opened is walked and closed, are the entry's.
    void walk(const std::string& name, const std::function<void()>& entry, const EntryControl& = {}) override {
        SCOPED_TRACE(name);
        clearAnswers(m_prompter);
        const auto dialogAnswer = dialogAnswers.find(name);
        for (int i = 0; i < 4; ++i)
            m_prompter.dialogAnswers.push_back(
                [this, answer = i == 0 && dialogAnswer != dialogAnswers.end() ? dialogAnswer->second : nullptr](QDialog& d) {
                    // Shown as its run shows it, so that what it offers can be clicked. The
                    // window it belongs to may be closed (and the dialog deleted with it) while
                    // events are served: then there is nothing left to walk or answer.
                    QPointer<QDialog> alive(&d);
                    d.show();
                    QCoreApplication::processEvents();
                    if (!alive) return int(QDialog::Rejected);
                    walkInside(d);
                    if (!alive) return int(QDialog::Rejected);
                    const int result = answer ? answer(d) : int(QDialog::Rejected);
                    if (alive) d.hide();
                    return result;
                });
        if (const auto answer = answers.find(name); answer != answers.end()) answer->second(m_prompter);
        std::set<QWidget*> before;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) before.insert(top);

        GuiThreadCalls calls;
        m_calls = &calls;
        m_entry = name;
        walked.push_back(name);
        // KYR_CENSUS_TRACE names each entry as it starts, so that one that hangs is found.
        if (qEnvironmentVariableIsSet("KYR_CENSUS_TRACE")) std::cerr << "walking " << name << std::endl;
        {
            UserDriver user([this](QWidget& front) {
                if (front.property("censusWalking").toBool()) return;  // cancelled once walked
                if (!StandInMainWindow::idle()) return;                  // what it reads is in first
                walkInside(front);
                cancelFront(front);
            });
            // A menu a button pops up is closed as a person who changed their mind does.
            QTimer popups;
            QObject::connect(&popups, &QTimer::timeout, [this] {
                if (m_choosing) return;  // a row menu whose entry is being chosen
                if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            });
            popups.start(50);
            clickAsTheProgramDoes(name, entry);
            waitFor([] { return StandInMainWindow::idle(); }, 20000);
            walkAndCloseWhatIsLeft(before);
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle() && !QApplication::activeModalWidget(); }, 20000))
                << "the entry left a task running or a window open: " << leftOver();
            QTest::qWait(20);
        }
        note(name, calls.take());
        m_calls = nullptr;
        EXPECT_TRUE(m_window->isEnabled()) << "the window is left disabled";
    }

    /// Walks, as the entry `name`, the right-click menus of the controls of `window` but `skip`
    /// (those whose menus are walked by name).
    void walkOtherMenus(const std::string& name, QWidget& window, const std::set<QWidget*>& skip) {
        walk(name, [&] { walkMenusOf(window, name, skip); });
    }

    /// Every entry walked, in order, and the calls each made on the GUI thread.
    std::vector<std::string> walked;
    std::vector<std::pair<std::string, std::string>> found;

    /// What the program's event handling told the user of an entry's refusal, by entry.
    std::vector<std::pair<std::string, std::string>> refused;

private:
    /// Walks and closes the windows an entry left open (a window of its own, a dialog opened
    /// without a loop of its own): those shown now and not in `before`.
    void walkAndCloseWhatIsLeft(const std::set<QWidget*>& before) {
        std::vector<QPointer<QWidget>> left;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (!before.count(top) && top->isVisible() && !qobject_cast<QMenu*>(top) && !qobject_cast<dia_BlockingProgress*>(top))
                left.emplace_back(top);
        for (const QPointer<QWidget>& top : left) {
            if (!top || !top->isVisible()) continue;
            walkInside(*top);
            if (top) cancelFront(*top);
            if (top && top->isVisible()) top->close();
            // A window that deletes itself on close goes now, with the windows it owns, before
            // the next is walked (as the window's own loop would delete it).
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    /// What is still running or open, for a failure's message.
    static std::string leftOver() {
        std::string text;
        auto* tasks = TaskManager::getInstance();
        for (int row = 0; row < tasks->runningTaskCount(); ++row)
            text += "task \"" + tasks->data(tasks->index(row, 1)).toString().toStdString() + "\"; ";
        if (QWidget* front = QApplication::activeModalWidget())
            text += std::string("window ") + front->metaObject()->className() + " \"" + front->windowTitle().toStdString() + "\"";
        return text;
    }

    /// Closes the modal window in front as a user who cancels does: a box by its escape button,
    /// any other window by Escape's reject (or its close); the wait over the main window is left
    /// to the program. A question whether to close it is confirmed.
    void cancelFront(QWidget& front) {
        if (qobject_cast<dia_BlockingProgress*>(&front)) return;
        m_closing = true;
        const auto closed = qScopeGuard([this] { m_closing = false; });
        if (auto* box = qobject_cast<QMessageBox*>(&front)) {
            if (QAbstractButton* escape = box->escapeButton()) escape->click();
            else box->reject();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(&front)) dialog->reject();
        else front.close();
    }

    /// Runs a click: what it throws the program's event handling logs as the action's failure.
    void clickAsTheProgramDoes(const std::string& name, const std::function<void()>& click) {
        try {
            click();
        } catch (const std::exception& e) {
            refused.emplace_back(name, e.what());
        }
    }

    void note(const std::string& entry, const std::vector<std::string>& calls) {
        for (const auto& call : calls) {
            const std::pair<std::string, std::string> pair{entry, call};
            if (std::find(found.begin(), found.end(), pair) == found.end()) found.push_back(pair);
        }
    }

    /// Inside an entry: the calls so far are the entry's, those `part` makes are `name`'s.
    void within(const std::string& name, const std::function<void()>& part) {
        if (!m_calls) return part();
        note(m_entry, m_calls->take());
        walked.push_back(name);
        clickAsTheProgramDoes(name, part);
        waitFor([] { return StandInMainWindow::idle(); }, 20000);
        note(name, m_calls->take());
    }

    /// Walks what a window the entry opened offers: the rows of its colour lists, each made
    /// current as a click makes it, and the entries of each list's menu; the buttons of a dialog
    /// but those that close it. Questions are cancelled, dialogs opened from it rejected.
    void walkInside(QWidget& window) {
        if (window.property("censusWalked").toBool() || qobject_cast<QMessageBox*>(&window)) return;
        window.setProperty("censusWalked", true);
        window.setProperty("censusWalking", true);
        QPointer<QWidget> walking(&window);
        const auto walked = qScopeGuard([walking] {
            if (walking) walking->setProperty("censusWalking", false);
        });
        const std::string at = m_entry + " > " + window.windowTitle().toStdString();
        const bool colours = QString::fromLatin1(window.metaObject()->className()).contains(QLatin1String("Color"));
        for (QListView* list : window.findChildren<QListView*>()) {
            // A combo box's list is a window of its own.
            if (list->window() != &window || !list->model()) continue;
            if (!colours && !QString::fromLatin1(list->parentWidget()->metaObject()->className()).contains(QLatin1String("Color")))
                continue;
            if (!walking) return;
            QAbstractItemModel* model = list->model();
            for (int row = 0; walking && row < model->rowCount(); ++row) {
                const QPersistentModelIndex index = model->index(row, 0);
                within(at + ": the row \"" + index.data().toString().toStdString() + "\"", [&] {
                    if (index.isValid()) list->setCurrentIndex(index);
                });
            }
        }
        if (!walking) return;
        for (ColorListEditor* editor : window.findChildren<ColorListEditor*>())
            for (QAction* action : editor->contextActions()) {
                if (!walking) return;
                const QString text = action->text().remove(QLatin1Char('&'));
                if (!action->isEnabled() || text.startsWith(QLatin1String("Delete"))) continue;
                within(at + ": the list's entry \"" + text.toStdString() + "\"", [&] { action->trigger(); });
            }
        if (!walking || (!qobject_cast<QDialog*>(&window) && window.windowModality() == Qt::NonModal) || m_depth > 0) return;
        // A row of each list and table, so that the buttons that act on a selection act.
        for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
            if (!walking) return;
            if (view->window() != &window || !view->isVisible() || !view->model() || view->model()->rowCount() == 0 ||
                qobject_cast<QListView*>(view))
                continue;
            const QString viewName = view->objectName().isEmpty() ? QString::fromLatin1(view->metaObject()->className())
                                                                   : view->objectName();
            within(at + ": the first row of " + viewName.toStdString(), [&] {
                view->setCurrentIndex(view->model()->index(0, 0));
                if (view->selectionModel())
                    view->selectionModel()->select(view->model()->index(0, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            });
        }
        if (!walking) return;
        std::vector<QPointer<QAbstractButton>> buttons;
        for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
            const QString text = b->text().remove(QLatin1Char('&')).toLower();
            if (!b->isVisible() || !b->isEnabled() || b->isCheckable() || b->window() != &window ||
                qobject_cast<QDialogButtonBox*>(b->parentWidget()) || !(qobject_cast<QPushButton*>(b) || qobject_cast<QToolButton*>(b)))
                continue;
            if (text == "ok" || text == "cancel" || text.startsWith(QLatin1String("close")) || text == "apply" ||
                text == "discard" || text == "done")
                continue;
            buttons.emplace_back(b);
        }
        ++m_depth;
        walkMenusOf(window, at);
        if (!walking) return;
        for (const auto& b : buttons) {
            if (!b || !b->isVisible() || !b->isEnabled()) continue;
            within(at + ": the button \"" + buttonName(*b) + "\"", [&] { b->click(); });
        }
        --m_depth;
    }

    /// Walks the menus the views and other controls of `window` pop up on a right click (each
    /// view's on its first row, a header's on its first shown section), each entry chosen as keys
    /// choose it, as "<at>: the menu of <control>: <entry path>"; but for the controls of `skip`.
    void walkMenusOf(QWidget& window, const std::string& at, const std::set<QWidget*>& skip = {}) {
        QPointer<QWidget> walking(&window);
        std::vector<QPointer<QWidget>> menuOwners;
        for (QWidget* w : window.findChildren<QWidget*>())
            if (w->contextMenuPolicy() == Qt::CustomContextMenu && w->window() == &window && w->isVisible() && w->isEnabled() &&
                !skip.count(w) && !qobject_cast<ColorListEditor*>(w->parentWidget()))
                menuOwners.emplace_back(w);
        for (const QPointer<QWidget>& owner : menuOwners) {
            if (!walking) return;
            if (!owner || !owner->isVisible()) continue;
            const QString ownerName = owner->objectName().isEmpty() ? QString::fromLatin1(owner->metaObject()->className())
                                                                    : owner->objectName();
            const std::string where = at + ": the menu of " + ownerName.toStdString();
            std::vector<QStringList> paths;
            within(where + " opens", [&] { popUp(owner, nullptr, &paths); });
            for (const QStringList& path : paths) {
                if (!walking || !owner) return;
                if (path.back().startsWith(QLatin1String("Delete"))) continue;  // what the rows need comes first
                within(where + ": " + path.join(QStringLiteral(" > ")).toStdString(), [&] { popUp(owner, &path, nullptr); });
            }
        }
    }

    /// Right-clicks `owner` as a person does (a view on its first row, a header on its first
    /// shown section, any other control in its middle) and, in the menu it pops up with a loop of its
    /// own, chooses the entry at `path` with the keys (submenus opened on the way), or lists the
    /// entries that can be chosen into `paths` and closes the menu.
    void popUp(const QPointer<QWidget>& owner, const QStringList* path, std::vector<QStringList>* paths) {
        if (!owner) return;
        QWidget* target = owner;
        QPoint at = owner->rect().center();
        if (auto* header = qobject_cast<QHeaderView*>(owner.data())) {
            int section = header->logicalIndex(0);
            for (int visual = 0; visual < header->count(); ++visual)
                if (const int logical = header->logicalIndex(visual); !header->isSectionHidden(logical) && header->sectionSize(logical) > 0) {
                    section = logical;
                    break;
                }
            const int middle = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
            at = header->orientation() == Qt::Horizontal ? QPoint(middle, header->height() / 2) : QPoint(header->width() / 2, middle);
            target = header->viewport();  // a scroll area takes a mouse's right click on its viewport
        } else if (auto* view = qobject_cast<QAbstractItemView*>(owner.data())) {
            if (view->model() && view->model()->rowCount() > 0) at = view->visualRect(view->model()->index(0, 0)).center();
            target = view->viewport();
        } else if (auto* area = qobject_cast<QAbstractScrollArea*>(owner.data())) {
            target = area->viewport();
            at = target->rect().center();
        }
        int depth = 0;
        bool done = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || done) return;
            if (paths) {
                menuPaths(*menu, {}, *paths);
                done = true;
                menu->close();
                return;
            }
            QAction* entry = nullptr;
            for (QAction* a : menu->actions())
                if (depth < path->size() && a->text().remove(QLatin1Char('&')) == path->at(depth)) entry = a;
            if (!entry || !entry->isEnabled()) {
                done = true;
                menu->close();
                return;
            }
            menu->setActiveAction(entry);
            if (entry->menu() && depth + 1 < path->size()) {
                ++depth;
                QTest::keyClick(menu, Qt::Key_Right);  // the submenu becomes the popup in front
                return;
            }
            done = true;
            QTest::keyClick(menu, Qt::Key_Return);
        });
        m_choosing = true;
        const auto chosen = qScopeGuard([this] { m_choosing = false; });
        poll.start(5);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QCoreApplication::sendEvent(target, &click);
        // A menu shown without a loop of its own is closed by now, or closed here.
        waitFor([&] { return done || !QApplication::activePopupWidget(); }, 2000);
        if (QWidget* popup = QApplication::activePopupWidget(); popup && !done) popup->close();
    }

    int m_depth = 0;
    bool m_closing = false;
    bool m_choosing = false;
    StandInMainWindow& m_window;
    ScriptedPrompter& m_prompter;
    GuiThreadCalls* m_calls = nullptr;
    std::string m_entry;
};

TEST(GuiThreadCallsCensusOverGrpcTest, NoEntryOfTheMainWindowCallsTheServerOnTheGuiThread) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const SeededEntries seeded = seedEntries(*admin);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    Census census(window, *prompter.prompter);
    QtClientMainWindow& w = *window.get();
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    setEntryAnswers(census, writeEntryPoints(files.path()));

    ASSERT_NO_FATAL_FAILURE(walkTabs(census, w));
    ASSERT_NO_FATAL_FAILURE(walkDocks(census, w));
    ASSERT_NO_FATAL_FAILURE(walkClassTable(census, w));
    ASSERT_NO_FATAL_FAILURE(walkDataTree(census, w, seeded));
    ASSERT_NO_FATAL_FAILURE(walkSrsTable(census, w, seeded));
    ASSERT_NO_FATAL_FAILURE(walkModels(census, w, seeded));
    ASSERT_NO_FATAL_FAILURE(walkCommits(census, w));
    // The right-click menus of the window's other controls, on the tabs that show them: a menu
    // added later is walked without a name of its own.
    for (const int tab : {int(QtClientMainWindow::FeatureSelectionTab), int(QtClientMainWindow::ConnectTab),
                          int(QtClientMainWindow::ModelsTab), int(QtClientMainWindow::CommitsTab)}) {
        w.ShowTab(tab);
        if (tab == QtClientMainWindow::ConnectTab) {
            w.grbbx_dbconfig->setChecked(true);
            w.tlbx_dbconfig->setCurrentIndex(2);
        }
        QCoreApplication::processEvents();
        std::set<QWidget*> byName{w.tbl_featureList, w.treeView_kyrData, w.modelTreeView, w.srsTableWidget};
        for (QAbstractItemView* list : w.selectorLists->findChildren<QAbstractItemView*>()) byName.insert(list);
        census.walkOtherMenus("the tab \"" + w.tab_container->tabText(tab).remove(QLatin1Char('&')).toStdString() +
                                  "\": the other right-click menus",
                              w, byName);
    }
    // The connect button last: it opens the connection again.
    ASSERT_NO_FATAL_FAILURE(walkConnect(census, w));

    // The answers reached what the entries do.
    const auto stored = admin->GetElements();
    EXPECT_TRUE(std::any_of(stored->begin(), stored->end(), [](const auto& e) { return e && e->getName() == "census_bulk_a"; }))
        << "the pasted rows were not created";
    EXPECT_TRUE(std::any_of(stored->begin(), stored->end(), [](const auto& e) { return e && e->getName() == "census_made_element"; }));
    const auto users = admin->GetAllKYRUsers();
    EXPECT_TRUE(std::any_of(users->begin(), users->end(), [](const auto& u) { return u && u->getName() == "census_made_user"; }))
        << "the user typed in was not created";

    // The report: every entry walked, and the calls still made on the GUI thread.
    std::string walked;
    for (const auto& name : census.walked) walked += "  " + name + "\n";
    std::string pairs;
    for (const auto& [entry, call] : census.found) pairs += "  {R\"(" + entry + ")\", \"" + call + "\"},\n";
    std::string refused;
    for (const auto& [entry, why] : census.refused) refused += "  " + entry + ": " + why + "\n";
    std::cout << "Entries walked (" << census.walked.size() << "):\n" << walked << "Refused as failed actions:\n" << refused
              << "GUI-thread calls (" << census.found.size() << "):\n" << pairs;
    for (const auto& pair : census.found)
        EXPECT_TRUE(kStillOnTheGuiThread.count(pair)) << "the entry \"" << pair.first << "\" calls " << pair.second
                                                      << " on the GUI thread";
    for (const auto& pair : kStillOnTheGuiThread)
        EXPECT_TRUE(std::find(census.found.begin(), census.found.end(), pair) != census.found.end())
            << "the entry \"" << pair.first << "\" no longer calls " << pair.second
            << " on the GUI thread: take the pair off the list";
}

// The walk fails closed: a server call on the GUI thread planted where no list names it (the
// entry of a row menu of a table in a dialog an entry opens, a button of that dialog, and the
// entry of a submenu of a new list's menu on a tab of the main window) is found and named, as a
// new call site added without care would be.
TEST(GuiThreadCallsCensusOverGrpcTest, ACallPlantedInAMenuOrButtonThatNoListNamesIsFound) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    createClass(*admin, "census_planted", KYR::Geometry::GeometryTypes::PointSet);  // the window opens on a listed class
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    Census census(window, *prompter.prompter);
    const auto callOnTheGuiThread = [] { Catalog::getInstance()->getMainConnection()->ListFeatureClasses(); };
    census.walk("the planted entry", [&] {
        QDialog dialog(window.get());
        dialog.setWindowTitle(QStringLiteral("Planted"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* table = new QTableWidget(2, 1, &dialog);
        table->setObjectName(QStringLiteral("plantedTable"));
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a row")));
        table->setItem(1, 0, new QTableWidgetItem(QStringLiteral("another row")));
        table->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(table, &QWidget::customContextMenuRequested, table, [&, table](const QPoint& at) {
            QMenu menu;
            QAction* read = menu.addAction(QStringLiteral("Read the classes"));
            menu.addAction(QStringLiteral("Do nothing"));
            if (menu.exec(table->viewport()->mapToGlobal(at)) == read) callOnTheGuiThread();
        });
        layout->addWidget(table);
        auto* button = new QPushButton(QStringLiteral("Read them now"), &dialog);
        QObject::connect(button, &QPushButton::clicked, callOnTheGuiThread);
        layout->addWidget(button);
        execDialog(dialog);
    });
    // A list with a menu of its own added to a tab of the main window.
    QtClientMainWindow& w = *window.get();
    std::set<QWidget*> others;
    for (QWidget* widget : w.findChildren<QWidget*>())
        if (widget->contextMenuPolicy() == Qt::CustomContextMenu) others.insert(widget);
    auto* planted = new QListWidget(w.tab_container->widget(QtClientMainWindow::FeatureSelectionTab));
    planted->setObjectName(QStringLiteral("plantedList"));
    planted->addItem(QStringLiteral("a row"));
    planted->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(planted, &QWidget::customContextMenuRequested, planted, [&, planted](const QPoint& at) {
        QMenu menu;
        QMenu* more = menu.addMenu(QStringLiteral("More"));
        QAction* read = more->addAction(QStringLiteral("Read the classes"));
        if (menu.exec(planted->viewport()->mapToGlobal(at)) == read) callOnTheGuiThread();
    });
    w.ShowTab(QtClientMainWindow::FeatureSelectionTab);
    planted->show();
    census.walkOtherMenus("the planted list", w, others);

    const auto found = [&](const std::string& entry) {
        return std::find(census.found.begin(), census.found.end(), std::pair<std::string, std::string>{entry, "ListFeatureClasses"}) !=
               census.found.end();
    };
    EXPECT_TRUE(found("the planted entry > Planted: the menu of plantedTable: Read the classes"));
    EXPECT_TRUE(found("the planted entry > Planted: the button \"Read them now\""));
    EXPECT_TRUE(found("the planted list: the menu of plantedList: More > Read the classes"));
    EXPECT_EQ(census.found.size(), 3u) << "a call was told to the wrong entry";
}

}  // namespace
