// Every entry of the main window walked once over the gRPC stand-in, one after the other in one
// window: each button of each tab and dock, each tab and page change, and each entry of the row
// menus of the window's lists and trees (class table, data tree rows of each kind, SRS table,
// model tree, element list), the commit list's rows, the colour editors' lists and the query
// panel. Each runs up to the dialog it opens, which is cancelled (or answered as the entry's
// answer says). No entry may call the server on the GUI thread, but for the pairs still listed.

#include "conformance.h"

#include "kyr_gui/colors/color_list_editor.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/queries/feature_query_widget.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "gui_thread_calls.h"
#include "support.h"
#include "user_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// The entries allowed to call the server on the GUI thread: (entry, call). None is left: every
/// entry walked leaves its calls to tasks. The list stays so that a pair can only come back
/// named, and a pair listed but no longer seen fails as well.
const std::set<std::pair<std::string, std::string>> kStillOnTheGuiThread = {};

/// What the walk puts on the stand-in before the window opens.
struct Seeded {
    FeatureClassDescPtr wells;
    FeatureClassDescPtr guarded;  // protected
    FeatureDescPtr locked;
    Id elementLink = KYR::kInvalidId;
    Id closedLink = KYR::kInvalidId;
    Id elementId = KYR::kInvalidId;
    long srsId = -1;
};

Id ownId(NetworkInterface& admin) {
    const auto owners = admin.GetOwners();
    for (const auto& o : *owners)
        if (o && !o->getIsGroup() && o->getName() == admin.getUserName()) return o->getId();
    return KYR::kInvalidId;
}

Seeded seed(NetworkInterface& admin) {
    Seeded s;
    const auto user = admin.CreateUser("census_user", "census-password", false);
    const auto group = admin.CreateGroup("census_team");
    admin.AddUserToGroup(*user, *group);
    s.wells = createClass(admin, "census_wells", G::GeometryTypes::PointSet);
    uploadPoints(admin, *s.wells, "w1", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    s.locked = uploadPoints(admin, *s.wells, "w2", {{500200, 5500200, 30}});
    admin.LockGeometry({s.locked->geometryId}, "census");
    s.guarded = createClass(admin, "census_guarded", G::GeometryTypes::MultiLine);
    admin.ProtectFeatureClass(*s.guarded);
    KYR::Geometry::SRSItemDesc srs;
    srs.name = "census srs";
    srs.codeType = "EPSG";
    srs.codeValue = "990900";
    srs.proj4 = "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs";
    if (const auto made = admin.InsertSRS(srs)) s.srsId = long(made->getId());
    Element e;
    e.name = "census_element";
    e.ownerId = ownId(admin);
    const auto element = admin.CreateElement(e, false);
    s.elementId = element->id;
    const auto link = admin.CreateLinkAdjacency(0, element->id, LinkTargetType::Element, e.ownerId, 0);
    admin.CreateLinkAdjacency(link->linkId, s.locked->geometryId, LinkTargetType::Feature, e.ownerId, 0);
    s.elementLink = link->linkId;
    // An element whose children the tree has not loaded.
    Element closed;
    closed.name = "census_closed";
    closed.ownerId = e.ownerId;
    Element inner;
    inner.name = "census_inner";
    inner.ownerId = e.ownerId;
    s.closedLink = admin.CreateLinkAdjacency(0, admin.CreateElement(closed, false)->id, LinkTargetType::Element, e.ownerId, 1)->linkId;
    admin.CreateLinkAdjacency(s.closedLink, admin.CreateElement(inner, false)->id, LinkTargetType::Element, e.ownerId, 0);
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("census_theme");
    theme->setRegEx("ROCK");
    admin.CreateUpdateDynamicColorScale(theme);
    admin.CreateDiscreteColorMap("census_map", {{"ROCK", KYR::Utils::ColorRGB(0, 0, 1), "rock"}}, KYR::Utils::ColorRGB(0, 0, 0),
                                 "ROCK", 0, false);
    admin.CreateDiscreteColorScheme("census_scheme", {KYR::Utils::ColorRGB(1, 0, 0), KYR::Utils::ColorRGB(0, 1, 0)});
    return s;
}

/// The entries of `menu` and its submenus that can be triggered, by their texts from the menu down.
void menuPaths(QMenu& menu, QStringList path, std::vector<QStringList>& paths) {
    for (QAction* entry : menu.actions()) {
        if (entry->isSeparator() || !entry->isEnabled() || !entry->isVisible()) continue;
        QStringList at = path;
        at << entry->text().remove(QLatin1Char('&'));
        if (entry->menu())
            menuPaths(*entry->menu(), at, paths);
        else
            paths.push_back(at);
    }
}

QAction* menuEntry(QMenu& menu, const QStringList& path) {
    for (QAction* a : menu.actions()) {
        if (path.isEmpty() || a->text().remove(QLatin1Char('&')) != path.front()) continue;
        if (path.size() == 1) return a->menu() ? nullptr : a;
        if (a->menu())
            if (QAction* found = menuEntry(*a->menu(), path.mid(1))) return found;
    }
    return nullptr;
}

/// How a person names a button: its text, else its tip, else its object's name.
std::string buttonName(const QAbstractButton& b) {
    QString name = b.text().remove(QLatin1Char('&'));
    if (name.isEmpty()) name = b.toolTip();
    if (name.isEmpty()) name = b.objectName();
    if (name.isEmpty()) name = QString::fromLatin1(b.metaObject()->className());
    return name.toStdString();
}

/// The walk: one stand-in, one window, the entries one after the other; records each entry's
/// server calls made on the GUI thread.
class Census {
public:
    explicit Census(StandInMainWindow& window, ScriptedPrompter& prompter) : m_window(window), m_prompter(prompter) {
        // A question nobody scripted is answered as a person who goes back does: changes are
        // discarded, the rest cancelled or declined.
        m_prompter.onMessage = [this](const MessageRequest& request) {
            if (!m_prompter.answers.empty()) return;
            // Closing a window that asks whether to close is confirmed.
            if (m_closing)
                for (const auto button : {QMessageBox::Discard, QMessageBox::Close, QMessageBox::Yes, QMessageBox::Ok})
                    if (request.buttons.testFlag(button)) {
                        m_prompter.answers.push_back(button);
                        return;
                    }
            for (const auto button : {QMessageBox::Discard, QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
                if (request.buttons.testFlag(button)) {
                    m_prompter.answers.push_back(button);
                    return;
                }
            m_prompter.answers.push_back(QMessageBox::Cancel);
        };
    }

    /// The answers an entry gets before it runs (questions, texts), by the entry's name; the
    /// questions of the others are cancelled.
    std::map<std::string, std::function<void(ScriptedPrompter&)>> answers;
    /// How the first dialog an entry runs is answered once walked, by the entry's name; the
    /// others are cancelled.
    std::map<std::string, std::function<int(QDialog&)>> dialogAnswers;

    /// Runs `entry` as the entry `name`: the GUI thread's calls until the window is idle again,
    /// and while what it opened is walked and closed, are the entry's.
    void walk(const std::string& name, const std::function<void()>& entry) {
        SCOPED_TRACE(name);
        m_prompter.answers.clear();
        m_prompter.textAnswers.clear();
        m_prompter.itemAnswers.clear();
        m_prompter.fileAnswers.clear();
        m_prompter.fileListAnswers.clear();
        m_prompter.dialogAnswers.clear();
        const auto dialogAnswer = dialogAnswers.find(name);
        for (int i = 0; i < 4; ++i)
            m_prompter.dialogAnswers.push_back(
                [this, answer = i == 0 && dialogAnswer != dialogAnswers.end() ? dialogAnswer->second : nullptr](QDialog& d) {
                    // Shown as its run shows it, so that what it offers can be clicked.
                    d.show();
                    QCoreApplication::processEvents();
                    walkInside(d);
                    const int result = answer ? answer(d) : int(QDialog::Rejected);
                    d.hide();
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
            QObject::connect(&popups, &QTimer::timeout, [] {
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

    /// Walks the entries of the menu `open` fills (or returns), each as "<where>: <entry path>",
    /// the menu opened anew for each as a person does.
    void walkMenu(const std::string& where, const std::function<QMenu*(QMenu& scratch)>& open) {
        std::vector<QStringList> paths;
        walk(where + ": the menu opens", [&] {
            QMenu scratch;
            QMenu* menu = open(scratch);
            ASSERT_NE(menu, nullptr);
            menuPaths(*menu, {}, paths);
        });
        // What changes the row for the entries after it (protection, name, removal) comes last.
        const auto rank = [](const QStringList& path) {
            int r = 0;
            for (const char* last : {"Protect", "Deprotect", "Rename", "Delete", "Remove"}) {
                ++r;
                if (path.back().startsWith(QLatin1String(last))) return r;
            }
            return 0;
        };
        std::stable_sort(paths.begin(), paths.end(), [&](const QStringList& a, const QStringList& b) { return rank(a) < rank(b); });
        for (const QStringList& path : paths)
            walk(where + ": " + path.join(QStringLiteral(" > ")).toStdString(), [&] {
                QMenu scratch;
                QMenu* menu = open(scratch);
                QAction* action = menu ? menuEntry(*menu, path) : nullptr;
                ASSERT_NE(action, nullptr) << "the entry is gone";
                ASSERT_TRUE(action->isEnabled()) << "the entry is disabled";
                action->trigger();
                if (action->isCheckable()) action->trigger();  // a toggle is set back
            });
    }

    /// Walks the buttons of `root` a person can click now (shown and enabled), but for `skip`.
    void walkButtons(const std::string& where, QWidget& root, const std::set<QAbstractButton*>& skip = {}) {
        std::vector<QPointer<QAbstractButton>> buttons;
        for (QAbstractButton* b : root.findChildren<QAbstractButton*>())
            if (b->isVisible() && b->isEnabled() && !b->isCheckable() && !skip.count(b) && b->window() == root.window() &&
                (qobject_cast<QPushButton*>(b) || qobject_cast<QToolButton*>(b)))
                buttons.emplace_back(b);
        for (const auto& b : buttons)
            walk(where + ": the button \"" + (b ? buttonName(*b) : std::string("?")) + "\"", [&] {
                ASSERT_TRUE(b && b->isVisible() && b->isEnabled()) << "the button is gone";
                b->click();
            });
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
            QAbstractItemModel* model = list->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                const QPersistentModelIndex index = model->index(row, 0);
                within(at + ": the row \"" + index.data().toString().toStdString() + "\"", [&] {
                    if (index.isValid()) list->setCurrentIndex(index);
                });
            }
        }
        for (ColorListEditor* editor : window.findChildren<ColorListEditor*>())
            for (QAction* action : editor->contextActions()) {
                const QString text = action->text().remove(QLatin1Char('&'));
                if (!action->isEnabled() || text.startsWith(QLatin1String("Delete"))) continue;
                within(at + ": the list's entry \"" + text.toStdString() + "\"", [&] { action->trigger(); });
            }
        if ((!qobject_cast<QDialog*>(&window) && window.windowModality() == Qt::NonModal) || m_depth > 0) return;
        // A row of each list and table, so that the buttons that act on a selection act.
        for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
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
        for (const auto& b : buttons) {
            if (!b || !b->isVisible() || !b->isEnabled()) continue;
            within(at + ": the button \"" + buttonName(*b) + "\"", [&] { b->click(); });
        }
        --m_depth;
    }

    int m_depth = 0;
    bool m_closing = false;
    StandInMainWindow& m_window;
    ScriptedPrompter& m_prompter;
    GuiThreadCalls* m_calls = nullptr;
    std::string m_entry;
};

QPoint centreOf(QAbstractItemView& view, const QModelIndex& index) {
    view.scrollTo(index);
    QCoreApplication::processEvents();
    return view.visualRect(index).center();
}

TEST(GuiThreadCallsCensusOverGrpcTest, NoEntryOfTheMainWindowCallsTheServerOnTheGuiThread) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const Seeded seeded = seed(*admin);
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    Census census(window, *prompter.prompter);
    QtClientMainWindow& w = *window.get();
    const auto yes = [](ScriptedPrompter& p) { p.answers = {QMessageBox::Yes, QMessageBox::Yes}; };
    const auto text = [](const char* typed) {
        return [typed](ScriptedPrompter& p) { p.textAnswers = {QString::fromLatin1(typed)}; };
    };
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString points = files.filePath(QStringLiteral("census_points.vs"));
    {
        QFile file(points);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("GOCAD VSet 1\nHEADER {\nname: census_points\n}\nVRTX 1 500000 5500000 0\nVRTX 2 500010 5500010 1\nEND\n");
    }
    const auto uploadFile = [points](ScriptedPrompter& p) { p.fileListAnswers = {{{points}, QString()}}; };
    census.answers = {
        {"the class row census_wells: Upload into: admin.census_wells", uploadFile},
        {"the data tree, the users' headline: Create New User", text("census_made_user")},
        {"the data tree, the groups' headline: Create New Group", text("census_made_team")},
        {"the data tree, the user census_user: Reset User Password", yes},
        {"the data tree, the user census_user: Delete User", yes},
        {"the data tree, the group census_team: Delete Group", yes},
        {"the data tree, the locked feature w2: Force unlock Feature", [](ScriptedPrompter& p) { p.answers = {QMessageBox::Ok}; }},
        {"the model tree, the element census_element: Rename...", text("census_renamed")},
        {"the element list, the element census_element: Create New Element ...", text("census_made_element")},
        {"the element list, the element census_element: Rename Element ...", text("census_element_renamed")},
        {"the SRS table: Delete selected SRS", yes},
    };
    // The pasted rows are created.
    census.dialogAnswers = {
        {"the element list, the element census_element: Create New Element from list ...",
         [](QDialog& d) {
             auto* rows = d.findChild<ClipboardInserterWidget*>();
             if (!rows) return int(QDialog::Rejected);
             // The names, in the first column, which the user says holds the element names.
             rows->setCellText(0, 0, QStringLiteral("census_bulk_a"));
             rows->setCellText(1, 0, QStringLiteral("census_bulk_b"));
             rows->ChangeInterpretation(0, 0);
             return int(QDialog::Accepted);
         }},
    };

    // The tabs, their pages, and the buttons of each.
    std::set<QAbstractButton*> onPages{w.btn_connect};
    for (QAbstractButton* b : w.tlbx_dbconfig->findChildren<QAbstractButton*>()) onPages.insert(b);
    for (int tab = 0; tab < w.tab_container->count(); ++tab) {
        const std::string name = "the tab \"" + w.tab_container->tabText(tab).remove(QLatin1Char('&')).toStdString() + "\"";
        census.walk(name, [&] { w.tab_container->setCurrentIndex(tab); });
        if (tab == QtClientMainWindow::ConnectTab) {
            census.walk("the box \"" + w.grbbx_dbconfig->title().toStdString() + "\" opens",
                        [&] { w.grbbx_dbconfig->setChecked(true); });
            for (int page = 0; page < w.tlbx_dbconfig->count(); ++page) {
                const std::string pageName = "the page \"" + w.tlbx_dbconfig->itemText(page).toStdString() + "\"";
                census.walk(pageName, [&] { w.tlbx_dbconfig->setCurrentIndex(page); });
                census.walkButtons(pageName, *w.tlbx_dbconfig->widget(page));
            }
            w.tlbx_dbconfig->setCurrentIndex(0);
        }
        if (tab == QtClientMainWindow::ModelsTab)
            for (int page = 0; page < w.selectorLists->tabs()->count(); ++page)
                census.walk("the list \"" + w.selectorLists->tabs()->tabText(page).toStdString() + "\"",
                            [&] { w.selectorLists->tabs()->setCurrentIndex(page); });
        w.tab_container->setCurrentIndex(tab);
        census.walkButtons(name, *w.tab_container->widget(tab), onPages);
    }

    // The docks and their buttons.
    for (QAction* show : {w.action_showSelection, w.action_showQuery})
        census.walk("the entry \"" + show->text().remove(QLatin1Char('&')).toStdString() + "\"", [&] { show->trigger(); });
    census.walkButtons("the selection", *w.dockWidget_selection->widget());
    census.walkButtons("the query panel", *w.dockWidgetQueryDialog->widget());
    census.walkButtons("the status bar", *w.statusBar());

    // The class table: a row of each kind, and a double click on a cell.
    w.ShowTab(QtClientMainWindow::FeatureSelectionTab);
    for (const char* cls : {"census_wells", "census_guarded"}) {
        const QString className = QString::fromLatin1(cls);
        census.walkMenu(std::string("the class row ") + cls, [&](QMenu&) -> QMenu* {
            const int row = classRow(w, className);
            if (row < 0) return nullptr;
            return w.prepareContextMenuAtTable(centreOf(*w.tbl_featureList, w.tbl_featureList->model()->index(row, 1)));
        });
        census.walk(std::string("the class row ") + cls + ": a double click", [&] {
            const int row = classRow(w, className);
            ASSERT_GE(row, 0);
            emit w.tbl_featureList->cellDoubleClicked(row, 1);
        });
    }
    census.walkMenu("the class table below its rows", [&](QMenu&) -> QMenu* {
        return w.prepareContextMenuAtTable(QPoint(10, w.tbl_featureList->viewport()->height() - 5));
    });

    // The data tree: a row of each kind.
    w.ShowTab(QtClientMainWindow::ConnectTab);
    w.grbbx_dbconfig->setChecked(true);
    w.tlbx_dbconfig->setCurrentIndex(2);
    QCoreApplication::processEvents();
    KYRDataTreeView* tree = w.treeView_kyrData;
    KYRDataTreeModel* treeModel = w.dataTreeModel();
    tree->fetchAndExpandToAllFeature();
    ASSERT_TRUE(waitFor([&] { return treeModel->allFeaturesHaveBeenFetched() && StandInMainWindow::idle(); }, 20000));
    std::unique_ptr<QMenu> treeMenu;
    const auto treeRow = [&](const std::function<DataTree::Item*()>& item, int column) {
        return [&, item, column](QMenu&) -> QMenu* {
            DataTree::Item* at = item();
            if (!at) return nullptr;
            QModelIndex shown = tree->proxy()->mapFromSource(treeModel->indexFromItem(at));
            shown = shown.sibling(shown.row(), column);
            for (QModelIndex p = shown.parent(); p.isValid(); p = p.parent()) tree->expand(p);
            treeMenu = tree->buildContextMenu(centreOf(*tree, shown));
            return treeMenu.get();
        };
    };
    const std::string own = admin->getUserName();
    const std::vector<std::pair<std::string, std::function<DataTree::Item*()>>> treeRows = {
        {"the users' headline", [&]() -> DataTree::Item* { return treeModel->rootNode()->usersHeadline; }},
        {"the groups' headline", [&]() -> DataTree::Item* { return treeModel->rootNode()->groupsHeadline; }},
        {"the user census_user", [&]() -> DataTree::Item* { return treeModel->ownerItemOf("census_user", false); }},
        {"the own user", [&]() -> DataTree::Item* { return treeModel->ownerItemOf(own, false); }},
        {"the group census_team", [&]() -> DataTree::Item* { return treeModel->ownerItemOf("census_team", true); }},
        {"the class census_wells", [&]() -> DataTree::Item* { return treeModel->classItemOf(*seeded.wells); }},
        {"the locked feature w2", [&]() -> DataTree::Item* { return treeModel->featureItemOf(seeded.locked->geometryId); }},
    };
    for (const auto& [name, item] : treeRows) census.walkMenu("the data tree, " + name, treeRow(item, 0));
    census.walkMenu("the data tree, the lock column of the class census_wells", treeRow(treeRows[5].second, 1));
    census.walkMenu("the data tree, the link column of the class census_wells", treeRow(treeRows[5].second, 2));

    // The SRS table: the entries on a row of its own.
    w.tlbx_dbconfig->setCurrentIndex(1);
    QCoreApplication::processEvents();
    SRSTableWidget& srs = *w.srsTableWidget;
    census.walk("the SRS table: a row is selected", [&] { srs.selectRow(srs.getRow(seeded.srsId)); });
    for (QAction* action : srs.contextActions()) {
        if (!action->isEnabled()) continue;
        census.walk("the SRS table: " + action->text().remove(QLatin1Char('&')).toStdString(), [&] {
            srs.selectRow(srs.getRow(seeded.srsId));
            action->trigger();
        });
    }

    // The model tree and the element list.
    w.ShowTab(QtClientMainWindow::ModelsTab);
    DiVaTreeView* modelTree = w.modelTreeView;
    DiVaModel* diva = Catalog::getInstance()->getDiVaModel();
    ASSERT_NE(diva, nullptr);
    census.walk("the model tree: an element is expanded", [&] {
        modelTree->expand(diva->ResolveVisible(seeded.elementLink));
    });
    ASSERT_TRUE(waitFor([&] { return diva->rowCount(diva->ResolveVisible(seeded.elementLink)) > 0 && StandInMainWindow::idle(); }));
    const auto modelRow = [&](bool feature) {
        return [&, feature](QMenu& scratch) -> QMenu* {
            QModelIndex at = diva->ResolveVisible(seeded.elementLink);
            if (feature) at = diva->index(0, 0, at);
            if (!at.isValid()) return nullptr;
            modelTree->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            modelTree->fillContextMenu(scratch, centreOf(*modelTree, at));
            return &scratch;
        };
    };
    census.walkMenu("the model tree, the element census_closed not loaded yet", [&](QMenu& scratch) -> QMenu* {
        const QModelIndex at = diva->ResolveVisible(seeded.closedLink);
        if (!at.isValid()) return nullptr;
        modelTree->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        modelTree->fillContextMenu(scratch, centreOf(*modelTree, at));
        return &scratch;
    });
    census.walkMenu("the model tree, the element census_element", modelRow(false));
    census.walkMenu("the model tree, its feature w2", modelRow(true));

    SelectorListWidget& elements = *w.selectorLists->elementList();
    w.selectorLists->tabs()->setCurrentWidget(&elements);
    census.walkMenu("the element list, the element census_element", [&](QMenu& scratch) -> QMenu* {
        SelectorModel* model = Catalog::getInstance()->getSelectorModel();
        const QModelIndex at = elements.proxy()->mapFromSource(model->IndexOfElement(seeded.elementId));
        if (!at.isValid()) return nullptr;
        elements.getView()->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        elements.fillContextMenu(scratch, centreOf(*elements.getView(), at));
        return &scratch;
    });

    // The commit list: each row made current, as a click makes it.
    w.ShowTab(QtClientMainWindow::CommitsTab);
    QTableView* commits = w.commitListWidget->tbl_commits;
    for (int row = 0; row < std::min(commits->model()->rowCount(), 3); ++row)
        census.walk("the commit list: the row " + std::to_string(row), [&] { commits->selectRow(row); });
    census.walk("the commit list: \"Edit Message\" on the row 0", [&] {
        commits->selectRow(0);
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }));
        w.commitListWidget->button_editCommitMessage->click();
    });

    // The connect button last: it opens the connection again.
    w.ShowTab(QtClientMainWindow::ConnectTab);
    census.walk("the tab \"Connect\": the button \"Connect\"", [&] {
        w.edt_HTTPPWD->setText(QStringLiteral("admin-password"));
        w.btn_connect->click();
    });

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

}  // namespace
