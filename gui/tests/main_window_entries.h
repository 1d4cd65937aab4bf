#pragma once
// The entries of one main window over the gRPC stand-in, found and clicked as a person does:
// each button of each tab and dock, each tab and page change, and each entry of the row menus of
// the window's lists and trees (class table, data tree rows of each kind, SRS table, model tree,
// element list), the commit list's rows and the connect button. A walk says what walking one
// entry means (the calls it makes on the GUI thread, or what it does while its calls are held);
// the areas below hand it the entries one after the other, in one window.

#include "conformance.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/model_tree/selector_model.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

/// What the walk puts on the stand-in before the window opens.
struct SeededEntries {
    ClientUtils::FeatureClassDescPtr wells;
    ClientUtils::FeatureClassDescPtr guarded;  // protected
    ClientUtils::FeatureDescPtr locked;
    Id elementLink = KYR::kInvalidId;
    Id closedLink = KYR::kInvalidId;
    Id elementId = KYR::kInvalidId;
    long srsId = -1;
    std::string ownUser;
};

inline Id ownOwnerId(ClientUtils::NetworkInterface& admin) {
    const auto owners = admin.GetOwners();
    for (const auto& o : *owners)
        if (o && !o->getIsGroup() && o->getName() == admin.getUserName()) return o->getId();
    return KYR::kInvalidId;
}

/// A user and a group, a class with features (one locked) and a protected one, an SRS, elements
/// (one whose children the tree has not loaded), a theme, a colour map and a colour scheme.
inline SeededEntries seedEntries(ClientUtils::NetworkInterface& admin) {
    using namespace ClientUtils;
    namespace G = Geometry;
    SeededEntries s;
    s.ownUser = admin.getUserName();
    const auto user = admin.CreateUser("census_user", "census-password", false);
    const auto group = admin.CreateGroup("census_team");
    admin.AddUserToGroup(*user, *group);
    s.wells = createClass(admin, "census_wells", G::GeometryTypes::PointSet);
    uploadPoints(admin, *s.wells, "w1", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    s.locked = uploadPoints(admin, *s.wells, "w2", {{500200, 5500200, 30}});
    admin.LockGeometry({s.locked->geometryId}, "census");
    s.guarded = createClass(admin, "census_guarded", G::GeometryTypes::MultiLine);
    admin.ProtectFeatureClass(*s.guarded);
    G::SRSItemDesc srs;
    srs.name = "census srs";
    srs.codeType = "EPSG";
    srs.codeValue = "990900";
    srs.proj4 = "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs";
    if (const auto made = admin.InsertSRS(srs)) s.srsId = long(made->getId());
    Element e;
    e.name = "census_element";
    e.ownerId = ownOwnerId(admin);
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
inline void menuPaths(QMenu& menu, QStringList path, std::vector<QStringList>& paths) {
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

/// The entry of `menu` at `path` (its texts from the menu down); null when there is none.
inline QAction* menuEntry(QMenu& menu, const QStringList& path) {
    for (QAction* a : menu.actions()) {
        if (path.isEmpty() || a->text().remove(QLatin1Char('&')) != path.front()) continue;
        if (path.size() == 1) return a->menu() ? nullptr : a;
        if (a->menu())
            if (QAction* found = menuEntry(*a->menu(), path.mid(1))) return found;
    }
    return nullptr;
}

/// How a person names a button: its text, else its tip, else its object's name.
inline std::string buttonName(const QAbstractButton& b) {
    QString name = b.text().remove(QLatin1Char('&'));
    if (name.isEmpty()) name = b.toolTip();
    if (name.isEmpty()) name = b.objectName();
    if (name.isEmpty()) name = QString::fromLatin1(b.metaObject()->className());
    return name.toStdString();
}

inline QPoint centreOf(QAbstractItemView& view, const QModelIndex& index) {
    view.scrollTo(index);
    QCoreApplication::processEvents();
    return view.visualRect(index).center();
}

/// Fills (or returns) the menu an entry is chosen from, opened anew; null when its row is gone.
using MenuOpener = std::function<QMenu*(QMenu& scratch)>;
/// The control a person clicks for an entry, found anew (a menu's entry in the menu opened
/// again); null when it is gone.
using EntryControl = std::function<QObject*()>;

/// A walk over the entries: what walking one entry means is the subclass's.
class EntryWalk {
public:
    virtual ~EntryWalk() = default;

    /// Runs `entry` as the entry `name`; `control` finds the entry's own control.
    virtual void walk(const std::string& name, const std::function<void()>& entry, const EntryControl& control = {}) = 0;
    /// Brings the window where the next entries are: no entry of its own.
    virtual void between(const std::function<void()>& step) { step(); }

    /// Walks the entries of the menu `open` fills (or returns), each as "<where>: <entry path>",
    /// the menu opened anew for each as a person does; `from` is the view it is opened on (an
    /// entry is out of reach while that is disabled).
    void walkMenu(const std::string& where, const MenuOpener& open, QWidget* from) {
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
        for (const QStringList& path : paths) {
            auto reopened = std::make_shared<std::unique_ptr<QMenu>>();
            const EntryControl control = [open, path, reopened, from = QPointer<QWidget>(from)]() -> QObject* {
                if (!from || !from->isEnabled()) return from.data();
                *reopened = std::make_unique<QMenu>();
                QMenu* menu = open(**reopened);
                return menu ? menuEntry(*menu, path) : nullptr;
            };
            walk(where + ": " + path.join(QStringLiteral(" > ")).toStdString(), [&] {
                QMenu scratch;
                QMenu* menu = open(scratch);
                QAction* action = menu ? menuEntry(*menu, path) : nullptr;
                ASSERT_NE(action, nullptr) << "the entry is gone";
                ASSERT_TRUE(action->isEnabled()) << "the entry is disabled";
                action->trigger();
                if (action->isCheckable()) action->trigger();  // a toggle is set back
            }, control);
        }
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
            }, [b]() -> QObject* { return b.data(); });
    }

    /// The answers an entry gets before it runs (questions, texts), by the entry's name; the
    /// questions of the others are cancelled.
    std::map<std::string, std::function<void(ScriptedPrompter&)>> answers;
    /// How the first dialog an entry runs is answered once walked, by the entry's name; the
    /// others are cancelled.
    std::map<std::string, std::function<int(QDialog&)>> dialogAnswers;
};

/// Has a person who goes back answer the questions nobody scripted: changes are discarded, the
/// rest cancelled or declined; while `closing` says a window is being closed, closing it is
/// confirmed.
inline void answerAsOneWhoGoesBack(ScriptedPrompter& prompter, std::function<bool()> closing) {
    prompter.onMessage = [&prompter, closing = std::move(closing)](const MessageRequest& request) {
        if (!prompter.answers.empty()) return;
        if (closing && closing())
            for (const auto button : {QMessageBox::Discard, QMessageBox::Close, QMessageBox::Yes, QMessageBox::Ok})
                if (request.buttons.testFlag(button)) {
                    prompter.answers.push_back(button);
                    return;
                }
        for (const auto button : {QMessageBox::Discard, QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
            if (request.buttons.testFlag(button)) {
                prompter.answers.push_back(button);
                return;
            }
        prompter.answers.push_back(QMessageBox::Cancel);
    };
}

/// Clears what the prompter was told to answer.
inline void clearAnswers(ScriptedPrompter& p) {
    p.answers.clear();
    p.textAnswers.clear();
    p.itemAnswers.clear();
    p.fileAnswers.clear();
    p.fileListAnswers.clear();
    p.dialogAnswers.clear();
}

/// The answers of the entries that go on to the server only when answered: the names typed,
/// the questions confirmed, `points` (a GOCAD point set) chosen for an upload, and the rows
/// pasted into the list of new elements.
inline void setEntryAnswers(EntryWalk& walk, const QString& points) {
    const auto yes = [](ScriptedPrompter& p) { p.answers = {QMessageBox::Yes, QMessageBox::Yes}; };
    const auto text = [](const char* typed) {
        return [typed](ScriptedPrompter& p) { p.textAnswers = {QString::fromLatin1(typed)}; };
    };
    const auto uploadFile = [points](ScriptedPrompter& p) { p.fileListAnswers = {{{points}, QString()}}; };
    walk.answers = {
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
        {"the element list, the element census_element: Remove Element", yes},
        {"the SRS table: Delete selected SRS", yes},
    };
    walk.dialogAnswers = {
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
}

/// The GOCAD point set an upload entry chooses, written into `dir`.
inline QString writeEntryPoints(const QString& dir) {
    const QString points = dir + QStringLiteral("/census_points.vs");
    QFile file(points);
    if (file.open(QIODevice::WriteOnly))
        file.write("GOCAD VSet 1\nHEADER {\nname: census_points\n}\nVRTX 1 500000 5500000 0\nVRTX 2 500010 5500010 1\nEND\n");
    return points;
}

/// The tabs, their pages, and the buttons of each.
inline void walkTabs(EntryWalk& walk, QtClientMainWindow& w) {
    std::set<QAbstractButton*> onPages{w.btn_connect};
    for (QAbstractButton* b : w.tlbx_dbconfig->findChildren<QAbstractButton*>()) onPages.insert(b);
    for (int tab = 0; tab < w.tab_container->count(); ++tab) {
        const std::string name = "the tab \"" + w.tab_container->tabText(tab).remove(QLatin1Char('&')).toStdString() + "\"";
        walk.walk(name, [&] { w.tab_container->setCurrentIndex(tab); });
        if (tab == QtClientMainWindow::ConnectTab) {
            walk.walk("the box \"" + w.grbbx_dbconfig->title().toStdString() + "\" opens",
                      [&] { w.grbbx_dbconfig->setChecked(true); });
            for (int page = 0; page < w.tlbx_dbconfig->count(); ++page) {
                const std::string pageName = "the page \"" + w.tlbx_dbconfig->itemText(page).toStdString() + "\"";
                walk.walk(pageName, [&] { w.tlbx_dbconfig->setCurrentIndex(page); });
                walk.walkButtons(pageName, *w.tlbx_dbconfig->widget(page));
            }
            walk.between([&] { w.tlbx_dbconfig->setCurrentIndex(0); });
        }
        if (tab == QtClientMainWindow::ModelsTab)
            for (int page = 0; page < w.selectorLists->tabs()->count(); ++page)
                walk.walk("the list \"" + w.selectorLists->tabs()->tabText(page).toStdString() + "\"",
                          [&] { w.selectorLists->tabs()->setCurrentIndex(page); });
        walk.between([&] { w.tab_container->setCurrentIndex(tab); });
        walk.walkButtons(name, *w.tab_container->widget(tab), onPages);
    }
}

/// The docks and their buttons, and the status bar's.
inline void walkDocks(EntryWalk& walk, QtClientMainWindow& w) {
    for (QAction* show : {w.action_showSelection, w.action_showQuery})
        walk.walk("the entry \"" + show->text().remove(QLatin1Char('&')).toStdString() + "\"", [&] { show->trigger(); },
                  [show]() -> QObject* { return show; });
    walk.walkButtons("the selection", *w.dockWidget_selection->widget());
    walk.walkButtons("the query panel", *w.dockWidgetQueryDialog->widget());
    walk.walkButtons("the status bar", *w.statusBar());
}

/// The class table: a row of each kind, a double click on a cell, and the menu below the rows.
inline void walkClassTable(EntryWalk& walk, QtClientMainWindow& w) {
    walk.between([&] { w.ShowTab(QtClientMainWindow::FeatureSelectionTab); });
    for (const char* cls : {"census_wells", "census_guarded"}) {
        const QString className = QString::fromLatin1(cls);
        walk.walkMenu(std::string("the class row ") + cls, [&w, className](QMenu&) -> QMenu* {
            const int row = classRow(w, className);
            if (row < 0) return nullptr;
            return w.prepareContextMenuAtTable(centreOf(*w.tbl_featureList, w.tbl_featureList->model()->index(row, 1)));
        }, w.tbl_featureList);
        walk.walk(std::string("the class row ") + cls + ": a double click", [&] {
            const int row = classRow(w, className);
            ASSERT_GE(row, 0);
            emit w.tbl_featureList->cellDoubleClicked(row, 1);
        });
    }
    walk.walkMenu("the class table below its rows", [&w](QMenu&) -> QMenu* {
        return w.prepareContextMenuAtTable(QPoint(10, w.tbl_featureList->viewport()->height() - 5));
    }, w.tbl_featureList);
}

/// The data tree: a row of each kind, and the lock and link columns of a class.
inline void walkDataTree(EntryWalk& walk, QtClientMainWindow& w, const SeededEntries& seeded) {
    KYRDataTreeView* tree = w.treeView_kyrData;
    KYRDataTreeModel* treeModel = w.dataTreeModel();
    walk.between([&] {
        w.ShowTab(QtClientMainWindow::ConnectTab);
        w.grbbx_dbconfig->setChecked(true);
        w.tlbx_dbconfig->setCurrentIndex(2);
        QCoreApplication::processEvents();
        tree->fetchAndExpandToAllFeature();
    });
    ASSERT_TRUE(waitFor([&] { return treeModel->allFeaturesHaveBeenFetched() && StandInMainWindow::idle(); }, 20000));
    auto treeMenu = std::make_shared<std::unique_ptr<QMenu>>();
    const auto treeRow = [&, treeMenu](const std::function<DataTree::Item*()>& item, int column) {
        return [=](QMenu&) -> QMenu* {
            DataTree::Item* at = item();
            if (!at) return nullptr;
            QModelIndex shown = tree->proxy()->mapFromSource(treeModel->indexFromItem(at));
            shown = shown.sibling(shown.row(), column);
            for (QModelIndex p = shown.parent(); p.isValid(); p = p.parent()) tree->expand(p);
            *treeMenu = tree->buildContextMenu(centreOf(*tree, shown));
            return treeMenu->get();
        };
    };
    const std::string own = seeded.ownUser;
    const std::vector<std::pair<std::string, std::function<DataTree::Item*()>>> treeRows = {
        {"the users' headline", [=]() -> DataTree::Item* { return treeModel->rootNode()->usersHeadline; }},
        {"the groups' headline", [=]() -> DataTree::Item* { return treeModel->rootNode()->groupsHeadline; }},
        {"the user census_user", [=]() -> DataTree::Item* { return treeModel->ownerItemOf("census_user", false); }},
        {"the own user", [=]() -> DataTree::Item* { return treeModel->ownerItemOf(own, false); }},
        {"the group census_team", [=]() -> DataTree::Item* { return treeModel->ownerItemOf("census_team", true); }},
        {"the class census_wells", [=, cls = seeded.wells]() -> DataTree::Item* { return treeModel->classItemOf(*cls); }},
        {"the locked feature w2",
         [=, id = seeded.locked->geometryId]() -> DataTree::Item* { return treeModel->findFeature(id); }},
    };
    for (const auto& [name, item] : treeRows) walk.walkMenu("the data tree, " + name, treeRow(item, 0), tree);
    walk.walkMenu("the data tree, the lock column of the class census_wells", treeRow(treeRows[5].second, 1), tree);
    walk.walkMenu("the data tree, the link column of the class census_wells", treeRow(treeRows[5].second, 2), tree);
}

/// The SRS table: the entries on a row of its own.
inline void walkSrsTable(EntryWalk& walk, QtClientMainWindow& w, const SeededEntries& seeded) {
    walk.between([&] {
        w.ShowTab(QtClientMainWindow::ConnectTab);
        w.grbbx_dbconfig->setChecked(true);
        w.tlbx_dbconfig->setCurrentIndex(1);
        QCoreApplication::processEvents();
    });
    SRSTableWidget& srs = *w.srsTableWidget;
    walk.walk("the SRS table: a row is selected", [&] { srs.selectRow(srs.getRow(seeded.srsId)); });
    for (QAction* action : srs.contextActions()) {
        if (!action->isEnabled()) continue;
        walk.walk("the SRS table: " + action->text().remove(QLatin1Char('&')).toStdString(), [&] {
            srs.selectRow(srs.getRow(seeded.srsId));
            action->trigger();
        }, [action]() -> QObject* { return action; });
    }
}

/// The model tree (an element loaded, one not loaded yet, a feature) and the element list.
inline void walkModels(EntryWalk& walk, QtClientMainWindow& w, const SeededEntries& seeded) {
    walk.between([&] { w.ShowTab(QtClientMainWindow::ModelsTab); });
    DiVaTreeView* modelTree = w.modelTreeView;
    DiVaModel* diva = Catalog::getInstance()->getDiVaModel();
    ASSERT_NE(diva, nullptr);
    walk.walk("the model tree: an element is expanded", [&] {
        modelTree->expand(diva->ResolveVisible(seeded.elementLink));
    });
    // Expanded again, as a person does whose first expansion was stopped.
    walk.between([&] {
        modelTree->collapse(diva->ResolveVisible(seeded.elementLink));
        modelTree->expand(diva->ResolveVisible(seeded.elementLink));
    });
    ASSERT_TRUE(waitFor([&] { return diva->rowCount(diva->ResolveVisible(seeded.elementLink)) > 0 && StandInMainWindow::idle(); }));
    const auto modelRow = [=](Id link, bool feature) {
        return [=](QMenu& scratch) -> QMenu* {
            QModelIndex at = diva->ResolveVisible(link);
            if (feature) at = diva->index(0, 0, at);
            if (!at.isValid()) return nullptr;
            modelTree->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            modelTree->fillContextMenu(scratch, centreOf(*modelTree, at));
            return &scratch;
        };
    };
    walk.walkMenu("the model tree, the element census_closed not loaded yet", modelRow(seeded.closedLink, false), modelTree);
    walk.walkMenu("the model tree, the element census_element", modelRow(seeded.elementLink, false), modelTree);
    walk.walkMenu("the model tree, its feature w2", modelRow(seeded.elementLink, true), modelTree);

    SelectorListWidget* elements = w.selectorLists->elementList();
    walk.between([&] { w.selectorLists->tabs()->setCurrentWidget(elements); });
    walk.walkMenu("the element list, the element census_element", [=, id = seeded.elementId](QMenu& scratch) -> QMenu* {
        SelectorModel* model = Catalog::getInstance()->getSelectorModel();
        const QModelIndex at = elements->proxy()->mapFromSource(model->IndexOfElement(id));
        if (!at.isValid()) return nullptr;
        elements->getView()->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        elements->fillContextMenu(scratch, centreOf(*elements->getView(), at));
        return &scratch;
    }, elements->getView());
}

/// The commit list: each row made current, as a click makes it, and "Edit Message" on the first.
inline void walkCommits(EntryWalk& walk, QtClientMainWindow& w) {
    walk.between([&] { w.ShowTab(QtClientMainWindow::CommitsTab); });
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }));
    QTableView* commits = w.commitListWidget->tbl_commits;
    for (int row = 0; row < std::min(commits->model()->rowCount(), 3); ++row)
        walk.walk("the commit list: the row " + std::to_string(row), [&] { commits->selectRow(row); });
    walk.between([&] { commits->selectRow(0); });
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }));
    QAbstractButton* edit = w.commitListWidget->button_editCommitMessage;
    walk.walk("the commit list: \"Edit Message\" on the row 0", [&] { edit->click(); },
              [edit]() -> QObject* { return edit; });
}

/// The connect button: it opens the connection again.
inline void walkConnect(EntryWalk& walk, QtClientMainWindow& w) {
    walk.between([&] {
        w.ShowTab(QtClientMainWindow::ConnectTab);
        w.edt_HTTPPWD->setText(QStringLiteral("admin-password"));
    });
    walk.walk("the tab \"Connect\": the button \"Connect\"", [&] { w.btn_connect->click(); },
              [&w]() -> QObject* { return w.btn_connect; });
}

}  // namespace KYR::ClientGUI::testing
