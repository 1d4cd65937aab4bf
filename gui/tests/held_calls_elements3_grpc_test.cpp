// The element list's, the model tree's and the section designer's clicks while the stand-in holds
// the call each makes: a table of clicks walked by `walkHeldClick` (held_call_walk.h); the server
// calls the clicks make on the GUI thread (none); answers that come after a refresh replaced the
// element list; a check, a removal and a drop of an element whose children come late.

#include "held_call_walk.h"

#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/sections/section_designer.h"

#include "kyr_api-3/call_watch.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

/// Lets the held calls go after a while, so that a click that waits for the answer fails its
/// test instead of hanging it.
class Watchdog {
public:
    Watchdog() {
        m_thread = std::thread([this] {
            for (int i = 0; i < 150 && !m_released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release();
        });
    }
    ~Watchdog() {
        release();
        m_thread.join();
    }
    void release() {
        if (!m_released.exchange(true)) kyr_api3_conformance::releaseHeldCalls();
    }
    bool released() const { return m_released; }

private:
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

/// The group the changes of owner move elements to; it owns an element, so it has a row.
constexpr char kGroup[] = "WALKED_GROUP";

void seedGroup(NetworkInterface& admin) {
    const auto group = admin.CreateGroup(kGroup);
    ASSERT_TRUE(group);
    makeElement(admin, "walked_group_own", group->getId());
}

/// Elements `<prefix>1` and `<prefix>2` of the logged-in user.
void seedOwnElements(NetworkInterface& admin, const std::string& prefix) {
    for (const char* n : {"1", "2"}) ASSERT_TRUE(makeElement(admin, prefix + n, ownId(admin)));
}

/// What the seeding put in the model tree, for the clicks made later.
struct SeededTree {
    Id elementLink = KYR::kInvalidId;
};
SeededTree g_tree;

/// An element at the top of the model tree holding one feature of a class with an object
/// property of its own (something to sort by).
void seedTreeElement(NetworkInterface& admin, const std::string& name) {
    const auto srs = admin.ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
    ASSERT_TRUE(srs);
    FeatureClassDetailedDesc definition;
    definition.name = name + "_wells";
    definition.owner = admin.GetOwners()->front();
    definition.setGeomtype(G::GeometryTypes::PointSet);
    definition.setSrsRef(G::KYRSRSRef(srs->getId()));
    auto depth = boost::make_shared<ObjectPropertyDesc>();
    depth->name = "depth";
    depth->type = KYR::DataType::Double;
    definition.objectProperties["depth"] = depth;
    const auto cls = admin.CreateFeatureClass(definition);
    ASSERT_TRUE(cls);
    const auto feature = uploadPoints(admin, *cls, name + "_w1", {{1, 2, 3}});
    const Id owner = ownId(admin);
    const auto element = makeElement(admin, name, owner);
    const auto link = admin.CreateLinkAdjacency(0, element->id, LinkTargetType::Element, owner, 0);
    admin.CreateLinkAdjacency(link->linkId, feature->geometryId, LinkTargetType::Feature, owner, 0);
    g_tree = {link->linkId};
}

// ---- the element list ---------------------------------------------------------------------------

SelectorListWidget* elementList(QtClientMainWindow& w) { return w.selectorLists->elementList(); }
SelectorModel* selectorModel() { return Catalog::getInstance()->getSelectorModel(); }

/// Brings the element list to the front, its owners expanded.
void showElementList(QtClientMainWindow& w) {
    w.ShowTab(QtClientMainWindow::ModelsTab);
    auto* list = elementList(w);
    ASSERT_TRUE(list);
    auto* tabs = w.selectorLists->tabs();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i) == list || tabs->widget(i)->isAncestorOf(list)) tabs->setCurrentIndex(i);
    list->getView()->expandAll();
}

/// The list's row (of its view) named `name`: an owner, or an element under any owner.
QModelIndex shownRow(SelectorListWidget& list, const QString& name) {
    list.getView()->expandAll();
    auto* proxy = list.proxy();
    for (int o = 0; o < proxy->rowCount(); ++o) {
        const QModelIndex owner = proxy->index(o, 0);
        if (owner.data().toString() == name) return owner;
        for (int r = 0; r < proxy->rowCount(owner); ++r)
            if (proxy->index(r, 0, owner).data().toString() == name) return proxy->index(r, 0, owner);
    }
    return QModelIndex();
}

/// Each owner of the element list with its elements: "owner: a,b; ..." (both sorted).
QString listText() {
    auto* model = selectorModel();
    if (!model) return QStringLiteral("no list");
    std::map<QString, QStringList> owners;
    for (int o = 0; o < model->rowCount(); ++o) {
        const QModelIndex owner = model->index(o, 0);
        QStringList& names = owners[owner.data().toString()];
        for (int r = 0; r < model->rowCount(owner); ++r) names << model->index(r, 0, owner).data().toString();
        names.sort();
    }
    QString text;
    for (const auto& [owner, names] : owners) text += owner + QStringLiteral(": ") + names.join(',') + QStringLiteral("; ");
    return text;
}

bool listed(const QString& owner, const QString& element) {
    const QString pattern = QStringLiteral("(^|; )%1: ([^;]*,)?%2(,|;)")
                                .arg(QRegularExpression::escape(owner), QRegularExpression::escape(element));
    return listText().contains(QRegularExpression(pattern));
}

/// Opens the list's context menu on `row` into `menu` and answers its entry starting with `text`.
QAction* menuEntry(SelectorListWidget& list, QMenu& menu, const QModelIndex& row, const QString& text) {
    list.fillContextMenu(menu, list.getView()->visualRect(row).center());
    for (QAction* action : menu.actions())
        if (action->text().startsWith(text)) return action;
    return nullptr;
}

OwnerPtr ownerNamed(const std::string& name) {
    for (const auto& o : *Catalog::getInstance()->getCompleteOwnerList())
        if (o && o->getName() == name) return o;
    return {};
}

/// The change of owner of `elements` to the group, as the user makes it: the elements selected,
/// "Chown Element..." and the group accepted in the owner dialog.
void chown(SelectorListWidget& list, const QStringList& elements) {
    list.getView()->selectionModel()->clearSelection();
    QModelIndex row;
    for (const QString& element : elements) {
        row = shownRow(list, element);
        ASSERT_TRUE(row.isValid()) << element.toStdString();
        list.getView()->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QMenu menu;
    QAction* entry = menuEntry(list, menu, row, QStringLiteral("Chown Element"));
    ASSERT_TRUE(entry && entry->isEnabled());
    entry->trigger();
    const auto dialogs = list.findChildren<SelectNewOwnerDialog*>();
    ASSERT_FALSE(dialogs.isEmpty());
    const OwnerPtr group = ownerNamed(kGroup);
    ASSERT_TRUE(group);
    emit dialogs.back()->newOwnerAccepted(*group);
    dialogs.back()->close();
}

/// "Create New Element from list ..." on the user's row with `names` pasted, one a line.
void createFromList(HeldClickWindow& w, const QStringList& names) {
    auto& list = *elementList(*w.window.get());
    QGuiApplication::clipboard()->setText(names.join('\n') + '\n');
    w.prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* dialog = dynamic_cast<ClipboardInserterDialog*>(&d);
        if (!dialog) return 0;
        dialog->getMainWidget()->getTableWidget()->PasteFromClipboard(ClipboardEditorTableWidget::Replace, false);
        dialog->getMainWidget()->ChangeInterpretation(0, 0);
        return int(QDialog::Accepted);
    });
    QMenu menu;
    QAction* entry = menuEntry(list, menu, shownRow(list, QString::fromStdString(w.admin->getUserName())),
                               QStringLiteral("Create New Element from list"));
    ASSERT_TRUE(entry && entry->isEnabled());
    entry->trigger();
}

/// How often a click of the walk was made: the first one is held, the second completes.
int nextClick(HeldClickWindow& w, const char* name) {
    const int made = w->property(name).toInt() + 1;
    w->setProperty(name, made);
    return made;
}

// ---- the model tree -----------------------------------------------------------------------------

DiVaModel* divaModel() { return Catalog::getInstance()->getDiVaModel(); }
QModelIndex treeElement() { return divaModel()->ResolveVisible(g_tree.elementLink); }

/// The seeded element's check state and its rows loaded.
QString treeElementState(HeldClickWindow&) {
    const QModelIndex element = treeElement();
    if (!element.isValid()) return QStringLiteral("no element");
    QString text = QStringLiteral("check %1, rows").arg(element.data(Qt::CheckStateRole).toInt());
    for (int r = 0; r < divaModel()->rowCount(element); ++r)
        text += QStringLiteral(" %1 (check %2)")
                    .arg(divaModel()->index(r, 0, element).data().toString())
                    .arg(divaModel()->index(r, 0, element).data(Qt::CheckStateRole).toInt());
    return text;
}

/// The data page of the section designer, for the seeded node, over the window.
QPointer<GetSliceParameterDataWidget> g_sectionData;

void openSectionData(HeldClickWindow& w) {
    g_sectionData = new GetSliceParameterDataWidget(w.window.get());
    g_sectionData->setWindowFlags(Qt::Window);
    g_sectionData->setDiVaKey(divaModel()->getDiVaKey(treeElement()));
    g_sectionData->show();
}

/// The colouring chosen and the simplex properties offered.
QString sectionDataState(HeldClickWindow&) {
    QStringList offered;
    for (int i = 0; i < g_sectionData->comboBox_coloredProperty->count(); ++i)
        offered << g_sectionData->comboBox_coloredProperty->itemText(i);
    return QStringLiteral("native %1, simplex %2, offered %3")
        .arg(g_sectionData->radioButton_nativeColor->isChecked())
        .arg(g_sectionData->radioButton_simplexColor->isChecked())
        .arg(offered.join(','));
}

std::vector<HeldClick> elementClicks() {
    std::vector<HeldClick> rows;
    {
        HeldClick c{"ChownElement", "/KyrDiva/ChownElement", QStringLiteral("ChownElements")};
        c.seed = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(seedGroup(*w.admin));
            ASSERT_NO_FATAL_FAILURE(seedOwnElements(*w.admin, "walked_move"));
        };
        c.prepare = [](HeldClickWindow& w) { showElementList(*w.window.get()); };
        c.click = [](HeldClickWindow& w) {
            chown(*elementList(*w.window.get()), {QStringLiteral("walked_move%1").arg(nextClick(w, "chowns"))});
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return elementList(*w.window.get())->getView(); };
        c.state = [](HeldClickWindow&) { return listText(); };
        c.done = [](HeldClickWindow&) { return listed(kGroup, QStringLiteral("walked_move2")); };
        rows.push_back(c);
    }
    {
        HeldClick c{"CreateElementsFromList", "/KyrStableDivaApi/CreateElement", QStringLiteral("Creating 2 elements")};
        c.prepare = [](HeldClickWindow& w) { showElementList(*w.window.get()); };
        c.click = [](HeldClickWindow& w) {
            const QString prefix = QStringLiteral("walked_bulk%1_").arg(nextClick(w, "bulks"));
            createFromList(w, {prefix + 'a', prefix + 'b'});
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return elementList(*w.window.get())->getView(); };
        c.state = [](HeldClickWindow&) { return listText(); };
        c.done = [](HeldClickWindow& w) {
            const QString me = QString::fromStdString(w.admin->getUserName());
            return listed(me, QStringLiteral("walked_bulk2_a")) && listed(me, QStringLiteral("walked_bulk2_b"));
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"ManageAccessRightsOfElement", "/KyrUserManagement/list_rights_on_element",
                    QStringLiteral("Reading the access rights of walked_rights1")};
        c.seed = [](HeldClickWindow& w) { ASSERT_NO_FATAL_FAILURE(seedOwnElements(*w.admin, "walked_rights")); };
        c.prepare = [](HeldClickWindow& w) { showElementList(*w.window.get()); };
        c.click = [](HeldClickWindow& w) {
            auto& list = *elementList(*w.window.get());
            QMenu menu;
            QAction* entry = menuEntry(list, menu, shownRow(list, QStringLiteral("walked_rights1")),
                                       QStringLiteral("Manage Access Rights of"));
            ASSERT_TRUE(entry && entry->isEnabled());
            entry->trigger();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return elementList(*w.window.get())->getView(); };
        c.state = [](HeldClickWindow& w) { return QString::number(w.prompter->dialogs); };
        c.done = [](HeldClickWindow& w) { return w.prompter->dialogs == 1; };
        rows.push_back(c);
    }
    {
        // Checking an element whose children are not loaded: they are read first.
        HeldClick c{"CheckElementWithUnloadedChildren", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink",
                    QStringLiteral("Loading the model tree below walked_checked")};
        c.seed = [](HeldClickWindow& w) { ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "walked_checked")); };
        c.prepare = [](HeldClickWindow&) {
            ASSERT_TRUE(treeElement().isValid());
            ASSERT_TRUE(divaModel()->canFetchMore(treeElement()));
        };
        c.click = [](HeldClickWindow&) { ASSERT_TRUE(divaModel()->setData(treeElement(), Qt::Checked, Qt::CheckStateRole)); };
        c.state = treeElementState;
        c.done = [](HeldClickWindow& w) {
            return treeElementState(w) == QStringLiteral("check 2, rows walked_checked_w1 (check 2)");
        };
        rows.push_back(c);
    }
    {
        // The sort dialog offers the properties of the classes below: the subtree is loaded first.
        HeldClick c{"SortByObjectPropertyLoadsTheSubtree", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink",
                    QStringLiteral("Loading the model tree below walked_sorted")};
        c.seed = [](HeldClickWindow& w) { ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "walked_sorted")); };
        c.prepare = [](HeldClickWindow& w) {
            w->ShowTab(QtClientMainWindow::ModelsTab);
            ASSERT_TRUE(treeElement().isValid());
        };
        c.click = [](HeldClickWindow& w) {
            w.prompter->dialogAnswers.push_back([&w](QDialog& d) {
                // The dialog offers the class's own property.
                auto* key = d.findChild<QComboBox*>(QStringLiteral("comboBox_key"));
                if (key && key->findText(QStringLiteral("depth")) >= 0) w->setProperty("depthOffered", true);
                return int(QDialog::Rejected);
            });
            w->modelTreeView->setContextItem(treeElement());
            w->modelTreeView->sortByAttributeRecursivelyContextItem(false);
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return w->modelTreeView; };
        c.state = [](HeldClickWindow& w) {
            return QStringLiteral("dialogs %1, ").arg(w.prompter->dialogs) + treeElementState(w);
        };
        c.done = [](HeldClickWindow& w) { return w.prompter->dialogs == 1 && w->property("depthOffered").toBool(); };
        rows.push_back(c);
    }
    {
        // Simplex colouring in the section designer: the properties of the node's features are
        // read first.
        HeldClick c{"SectionSimplexProperties", "/KyrDiva/GetGeometryIdsFromDiva",
                    QStringLiteral("Resolving simplex properties")};
        c.seed = [](HeldClickWindow& w) { ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "walked_section")); };
        c.prepare = openSectionData;
        c.click = [](HeldClickWindow&) { g_sectionData->radioButton_simplexColor->setChecked(true); };
        c.control = [](HeldClickWindow&) -> QObject* { return g_sectionData->radioButton_simplexColor; };
        c.state = sectionDataState;
        // The node's feature has no simplex properties: the designer says so.
        c.done = [](HeldClickWindow& w) {
            return std::any_of(w.prompter->messages.begin(), w.prompter->messages.end(),
                               [](const auto& m) { return m.title == QStringLiteral("No Simplex Property Values"); });
        };
        rows.push_back(c);
    }
    return rows;
}

class ElementsHeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(ElementsHeldClickTest, TheWindowStaysFreeWhileTheServerHoldsTheClicksCallAndClosingTheWaitGivesItBack) {
    walkHeldClick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, ElementsHeldClickTest, ::testing::ValuesIn(elementClicks()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- no server call on the GUI thread -----------------------------------------------------------

/// Records the server calls made on the GUI thread while it lives.
class GuiThreadCalls {
public:
    GuiThreadCalls() {
        exports::setCallWatchOfThisThread([this](std::string_view operation) { names.emplace_back(operation); });
    }
    ~GuiThreadCalls() { exports::setCallWatchOfThisThread(nullptr); }
    GuiThreadCalls(const GuiThreadCalls&) = delete;
    GuiThreadCalls& operator=(const GuiThreadCalls&) = delete;
    std::string joined() const {
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    }
    std::vector<std::string> names;
};

// Each of the element list's and the model tree's entries that this file walks, and "Create
// Section of ...", leave the server to tasks: from the click to the end of what it started, no
// server call is made on the GUI thread.
TEST(ElementEntriesOverGrpcTest, NoEntryCallsTheServerOnTheGuiThread) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(w.admin->isConnected());
    createClass(*w.admin, "entries_class", G::GeometryTypes::PointSet);
    ASSERT_NO_FATAL_FAILURE(seedGroup(*w.admin));
    ASSERT_NO_FATAL_FAILURE(seedOwnElements(*w.admin, "entries_element"));
    ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "entries_tree"));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    showElementList(*w.window.get());
    auto& list = *elementList(*w.window.get());
    auto* view = w->modelTreeView;
    struct Entry {
        const char* name;
        /// The dialogs it opens (run by the test's prompter, answered by cancelling).
        int dialogs;
        std::function<void()> click;
    };
    const std::vector<Entry> entries = {
        {"change of owner", 0, [&] { chown(list, {QStringLiteral("entries_element1")}); }},
        {"create from list", 1, [&] { createFromList(w, {QStringLiteral("entries_bulk")}); }},
        {"manage access rights", 1,
         [&] {
             QMenu menu;
             menuEntry(list, menu, shownRow(list, QStringLiteral("entries_element2")), QStringLiteral("Manage Access Rights of"))
                 ->trigger();
         }},
        {"sort by object property", 1,
         [&] {
             view->setContextItem(treeElement());
             view->sortByAttributeRecursivelyContextItem(false);
         }},
        {"sort by theme", 0,  // no theme matches the class
         [&] {
             view->setContextItem(treeElement());
             view->sortByThemeRecursivelyContextItem(false);
         }},
        {"create a section", 1,
         [&] {
             view->setContextItem(treeElement());
             view->getSectionForContextItem();
         }},
        {"check the element", 0, [&] { divaModel()->setData(treeElement(), Qt::Checked, Qt::CheckStateRole); }},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const int dialogs = w.prompter->dialogs;
        {
            GuiThreadCalls calls;
            e.click();
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
            QTest::qWait(100);
            EXPECT_EQ(calls.joined(), "") << "the whole click";
        }
        EXPECT_EQ(w.prompter->dialogs - dialogs, e.dialogs);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(widget); d && d->isVisible()) d->reject();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    // Each did what it was asked.
    EXPECT_TRUE(listed(kGroup, QStringLiteral("entries_element1")));
    EXPECT_TRUE(listed(QString::fromStdString(w.admin->getUserName()), QStringLiteral("entries_bulk")));
    EXPECT_EQ(treeElementState(w), QStringLiteral("check 2, rows entries_tree_w1 (check 2)"));
}

// ---- answers after a refresh --------------------------------------------------------------------

/// A refresh of the window run while a call is held: true once the models it replaces are in.
bool refreshDuringTheHeldCall(QtClientMainWindow& window) {
    QSignalSpy tree(Catalog::getInstance(), &Catalog::DiVaModelReseted);
    QSignalSpy elements(Catalog::getInstance(), &Catalog::SelectorModelReseted);
    window.refresh();
    // The held call's task still runs: the refresh has ended once its own task is gone.
    return waitFor([&] { return !tree.isEmpty() && !elements.isEmpty() && TaskManager::getInstance()->runningTaskCount() == 1; },
                   20000);
}

/// A change of the element list whose call the stand-in holds while a refresh replaces the list.
struct ListChange {
    const char* name;
    const char* held;
    QString taskLabel;
    std::function<void(HeldClickWindow&)> click;
    /// What the list must show once the answer came.
    std::function<bool(HeldClickWindow&)> done;
};

void PrintTo(const ListChange& c, std::ostream* out) { *out << c.name; }

class ElementListRefreshedMeanwhileTest : public ::testing::TestWithParam<ListChange> {};

// The click returns with the list disabled; the refresh destroys the list (widget and model) the
// click started on; the answer changes the rows of the model the refresh made, found by the
// elements' ids (under AddressSanitizer: touching no item of the model destroyed), and the new
// list takes clicks.
TEST_P(ElementListRefreshedMeanwhileTest, TheAnswerChangesTheRowsOfTheNewListAndTouchesNoDroppedItem) {
    const ListChange& c = GetParam();
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", c.held});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    createClass(*w.admin, "refreshed_class", G::GeometryTypes::PointSet);
    ASSERT_NO_FATAL_FAILURE(seedGroup(*w.admin));
    ASSERT_NO_FATAL_FAILURE(seedOwnElements(*w.admin, "refreshed"));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    showElementList(*w.window.get());
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    QPointer<SelectorModel> first(selectorModel());
    // The list the click was made in; a refresh makes it anew.
    const auto view = [&] { return elementList(*w.window.get())->getView(); };
    {
        Watchdog watchdog;
        ASSERT_NO_FATAL_FAILURE(c.click(w));
        EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
        EXPECT_TRUE(waitFor([&] { return taskRow(c.taskLabel).isValid(); }, 5000));
        EXPECT_FALSE(view()->isEnabled());
        ASSERT_TRUE(refreshDuringTheHeldCall(*w.window.get())) << "the refresh did not end while the call was held";
        EXPECT_FALSE(watchdog.released()) << "the refresh waited for the held call";
        EXPECT_FALSE(first) << "the refresh kept the list's model";
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    QTest::qWait(100);
    EXPECT_TRUE(c.done(w)) << listText().toStdString();
    EXPECT_TRUE(view()->isEnabled());
    for (const auto& m : w.prompter->messages) EXPECT_NE(m.icon, QMessageBox::Critical) << m.text.toStdString();
}

std::vector<ListChange> listChanges() {
    return {
        {"ChownElement", "/KyrDiva/ChownElement", QStringLiteral("ChownElements"),
         [](HeldClickWindow& w) { chown(*elementList(*w.window.get()), {QStringLiteral("refreshed1")}); },
         [](HeldClickWindow& w) {
             return listed(kGroup, QStringLiteral("refreshed1")) &&
                    !listed(QString::fromStdString(w.admin->getUserName()), QStringLiteral("refreshed1"));
         }},
        {"CreateElementsFromList", "/KyrStableDivaApi/CreateElement", QStringLiteral("Creating 1 elements"),
         [](HeldClickWindow& w) { createFromList(w, {QStringLiteral("refreshed_new")}); },
         [](HeldClickWindow& w) {
             const QString text = listText();
             return listed(QString::fromStdString(w.admin->getUserName()), QStringLiteral("refreshed_new")) &&
                    text.count(QStringLiteral("refreshed_new")) == 1;
         }},
    };
}

INSTANTIATE_TEST_SUITE_P(Held, ElementListRefreshedMeanwhileTest, ::testing::ValuesIn(listChanges()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a check whose children come late -----------------------------------------------------------

// An element checked while the stand-in holds the read of its children: the click returns, and
// once the children come they are checked (the element with them), in the model tree and in the
// data tree.
TEST(ModelTreeCheckOverGrpcTest, AnElementCheckedBeforeItsChildrenCameChecksThemWhenTheyCome) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "late_checked"));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(treeElement().isValid());
    kyr_api3_conformance::holdCallsAgain();
    {
        Watchdog watchdog;
        ASSERT_TRUE(divaModel()->setData(treeElement(), Qt::Checked, Qt::CheckStateRole));
        EXPECT_FALSE(watchdog.released()) << "the check waited for the server";
        EXPECT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Loading the model tree below late_checked")).isValid(); }, 5000));
        EXPECT_EQ(treeElementState(w), QStringLiteral("check 0, rows"));
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    EXPECT_TRUE(waitFor([&] { return treeElementState(w) == QStringLiteral("check 2, rows late_checked_w1 (check 2)"); }, 5000))
        << treeElementState(w).toStdString();
    const auto* feature = dynamic_cast<LinkedFeatureDescItem*>(divaModel()->indexToItem(divaModel()->index(0, 0, treeElement())));
    ASSERT_TRUE(feature && feature->feature);
    EXPECT_TRUE(waitFor([&] {
        return Catalog::getInstance()->getFeatureModel()->IsCheckedByGeometryId(long(feature->feature->getGeometryId()));
    }, 10000)) << "the data tree did not follow";
}


// ---- a removal whose children come late ---------------------------------------------------------

// An element removed from the model tree while the stand-in holds the read of its children: once
// they come they are marked with it (after the warning about them), ahead of it, so that Apply
// drops the whole subtree on the server, which drops no link that still has children.
TEST(ModelTreeRemovalOverGrpcTest, AnElementRemovedBeforeItsChildrenCameTakesThemAlongWhenTheyCome) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "late_removed"));
    const Id owner = ownId(*w.admin);
    const auto below = w.admin->CreateLinkAdjacency(g_tree.elementLink, makeElement(*w.admin, "late_below", owner)->id,
                                                    LinkTargetType::Element, owner, 1);
    w.admin->CreateLinkAdjacency(below->linkId, makeElement(*w.admin, "late_leaf", owner)->id, LinkTargetType::Element,
                                 owner, 0);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(treeElement().isValid());
    QSignalSpy refused(divaModel(), &DiVaModel::ApplyFailures);
    kyr_api3_conformance::holdCallsAgain();
    {
        Watchdog watchdog;
        w->modelTreeView->setContextItem(treeElement());
        w->modelTreeView->dropContextItem();
        EXPECT_FALSE(watchdog.released()) << "the removal waited for the server";
        EXPECT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Loading the model tree below late_removed")).isValid(); }, 5000));
        watchdog.release();
        // The element below is read in its turn, and the leaf under it.
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle() && divaModel()->pendingActions()->actions.size() == 4; }, 20000))
            << divaModel()->pendingActions()->actions.size();
    }
    const auto warned = std::count_if(w.prompter->messages.begin(), w.prompter->messages.end(), [](const auto& m) {
        return m.text.startsWith(QStringLiteral("Dropping element with childs."));
    });
    EXPECT_EQ(warned, 1);
    divaModel()->Apply();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle() && divaModel()->pendingActions()->actions.empty(); }, 20000));
    EXPECT_EQ(refused.count(), 0) << (refused.isEmpty() ? std::string() : refused.front().front().toStringList().join(';').toStdString());
    const auto top = w.admin->GetChilds(0);
    EXPECT_TRUE(std::none_of(top->begin(), top->end(), [](const auto& n) { return n && n->link.linkId == g_tree.elementLink; }))
        << "the element's link is still on the server";
}

// ---- a drop onto an element whose children are still being read ---------------------------------

// An element of the element list dropped onto a model-tree element while the stand-in holds the
// read of its children: the drop is taken at once without waiting for the server, its row waits
// for the children, and once they came it is added after them with one pending action.
TEST(ModelTreeDropOverGrpcTest, ADropOntoAnElementWhoseChildrenAreStillReadIsAddedAfterThemOnceTheyCame) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "late_target"));
    ASSERT_NO_FATAL_FAILURE(seedOwnElements(*w.admin, "late_dropped"));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(treeElement().isValid());
    Id droppedId = KYR::kInvalidId;
    const auto stored = w.admin->GetElements();
    for (const auto& e : *stored)
        if (e && e->getName() == "late_dropped1") droppedId = e->getId();
    const auto drop = [&] {
        const QModelIndex dragged = selectorModel()->IndexOfElement(droppedId);
        EXPECT_TRUE(dragged.isValid());
        std::unique_ptr<QMimeData> data(selectorModel()->mimeData({dragged}));
        return divaModel()->dropMimeData(data.get(), Qt::CopyAction, -1, 0, treeElement());
    };
    kyr_api3_conformance::holdCallsAgain();
    {
        Watchdog watchdog;
        EXPECT_TRUE(drop()) << "a drop onto an element whose children are still read";
        EXPECT_FALSE(watchdog.released()) << "the drop waited for the server";
        EXPECT_TRUE(divaModel()->pendingActions()->actions.empty()) << "the drop was added before the children came";
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    EXPECT_TRUE(waitFor([] { return divaModel()->rowCount(treeElement()) == 2; }, 5000)) << divaModel()->rowCount(treeElement());
    EXPECT_EQ(divaModel()->pendingActions()->actions.size(), 1u);
    // The server's child first, the dropped element after it.
    EXPECT_TRUE(divaModel()->index(1, 0, treeElement()).data().toString().startsWith(QStringLiteral("late_dropped1 ")))
        << divaModel()->index(1, 0, treeElement()).data().toString().toStdString();
}

// ---- a change of owner stopped halfway -----------------------------------------------------------

// Two elements given to the group while the stand-in holds the first move: Stop gives the list
// back at once with no row moved, the held move is broken off at the server, and the task moves
// no further element.
TEST(ElementListChownOverGrpcTest, AChangeOfOwnerStoppedWhileItRunsMovesNoFurtherElement) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrDiva/ChownElement"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    createClass(*w.admin, "halfway_class", G::GeometryTypes::PointSet);
    ASSERT_NO_FATAL_FAILURE(seedGroup(*w.admin));
    ASSERT_NO_FATAL_FAILURE(seedOwnElements(*w.admin, "halfway"));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    showElementList(*w.window.get());
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    const QString before = listText();
    kyr_api3_conformance::holdCallsAgain();
    auto& list = *elementList(*w.window.get());
    {
        Watchdog watchdog;
        ASSERT_NO_FATAL_FAILURE(chown(list, {QStringLiteral("halfway1"), QStringLiteral("halfway2")}));
        QModelIndex row;
        ASSERT_TRUE(waitFor([&] { return (row = taskRow(QStringLiteral("ChownElements"))).isValid(); }, 5000));
        TaskManager::getInstance()->InterruptTask(row);
        EXPECT_TRUE(waitFor([&] { return list.getView()->isEnabled(); }, 1000)) << "Stop did not give the list back";
        EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        EXPECT_EQ(listText().toStdString(), before.toStdString());
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    QTest::qWait(200);
    EXPECT_EQ(listText().toStdString(), before.toStdString()) << "the late answer moved a row";
    std::map<std::string, Id> ownerOf;
    const auto stored = w.admin->GetAllElements();
    for (const auto& e : *stored)
        if (e) ownerOf[e->getName()] = e->getOwnerId();
    // One move was on its way to the server when Stop came and was broken off; the other never left.
    const Id group = ownerOf.at("walked_group_own");
    EXPECT_NE(ownerOf.at("halfway1"), group);
    EXPECT_NE(ownerOf.at("halfway2"), group);
}

// ---- a sorted subtree whose reload comes late ----------------------------------------------------

// After a sort the sorted node is read again; while the stand-in holds that read the node shows
// no rows, and once they come the nodes that were expanded below it are expanded again (and read
// in their turn).
TEST(ModelTreeReloadOverGrpcTest, ASortedNodeWhoseReloadComesLateIsExpandedAsBefore) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_NO_FATAL_FAILURE(seedTreeElement(*w.admin, "late_sorted"));
    const Id owner = ownId(*w.admin);
    const auto below = w.admin->CreateLinkAdjacency(g_tree.elementLink, makeElement(*w.admin, "late_inner", owner)->id,
                                                    LinkTargetType::Element, owner, 1);
    w.admin->CreateLinkAdjacency(below->linkId, makeElement(*w.admin, "late_innermost", owner)->id, LinkTargetType::Element,
                                 owner, 0);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    w->ShowTab(QtClientMainWindow::ModelsTab);
    auto* view = w->modelTreeView;
    const Id innerLink = below->linkId;
    const auto inner = [&] { return divaModel()->ResolveVisible(innerLink); };
    view->expand(treeElement());
    ASSERT_TRUE(waitFor([&] { return inner().isValid() && StandInMainWindow::idle(); }, 20000));
    view->expand(inner());
    ASSERT_TRUE(waitFor([&] { return divaModel()->rowCount(inner()) == 1 && StandInMainWindow::idle(); }, 20000));
    ASSERT_TRUE(view->isExpanded(inner()));
    // The sort by the class's property; its dialog answered, the reads from then on are held.
    w.prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* key = d.findChild<QComboBox*>(QStringLiteral("comboBox_key"));
        if (!key || key->findText(QStringLiteral("depth")) < 0) return int(QDialog::Rejected);
        key->setCurrentIndex(key->findText(QStringLiteral("depth")));
        kyr_api3_conformance::holdCallsAgain();
        return int(QDialog::Accepted);
    });
    {
        Watchdog watchdog;
        view->setContextItem(treeElement());
        view->sortByAttributeRecursivelyContextItem(false);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_EQ(w.prompter->dialogs, 1);
        EXPECT_TRUE(waitFor([&] { return taskRow(QStringLiteral("Loading the model tree below late_sorted")).isValid(); }, 10000))
            << "the sorted node was not read again";
        EXPECT_FALSE(watchdog.released()) << "the reload waited for the server";
        EXPECT_FALSE(inner().isValid());
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    EXPECT_TRUE(waitFor([&] { return inner().isValid() && divaModel()->rowCount(inner()) == 1; }, 10000));
    EXPECT_TRUE(view->isExpanded(treeElement()));
    EXPECT_TRUE(inner().isValid() && view->isExpanded(inner())) << "the node below was expanded before the sort";
}

}  // namespace
