// The element list of the selector lists over the fake server: its rows, creating, removing a
// linked element (with the report of its links), a failed rename, and a change of owner whose
// names clash with the new owner's.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include "console_recorder.h"
#include "support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeView>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;


// The tests build their own SelectorModel through build(), so Catalog supplies the connections,
// the owner lists and the feature model here, but not the model under test. Server changes made
// through the helpers show up only in a model built after them.
class SelectorModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("bob", "pw");
        // A group with admin as member gives a second kind of owner, to which admin can hand
        // elements.
        server->addGroup("SURVEY", {"admin"});
        admin = server->connection("admin", "admin");
        admin->connect();
        const auto all = admin->GetAllOwners();
        for (const auto& o : *all) owners[o->getName()] = o;
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        catalog->setThreadConnection(admin->fork());
        catalog->setCompleteOwnerList(admin->GetAllOwners());
        catalog->setAccessibleOwnerList(admin->GetOwners());
        catalog->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The order of creation matters: several tests take admin's row 0 as "Base" and row 1 as
        // "other".
        base = element("Base", "admin");
        element("other", "admin");
        // The same name under another owner is allowed, and it provides the clash when admin's
        // "Base" later moves to this group.
        element("Base", "SURVEY");
    }
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setAccessibleOwnerList(nullptr);
    }
    // Creates the element on the server only; a test calls build() afterwards to have it listed.
    ElementPtr element(const std::string& name, const std::string& owner) {
        Element e;
        e.name = name;
        e.ownerId = owners.at(owner)->getId();
        return admin->CreateElement(e, false);
    }
    // Fetches owners and elements as they are at the moment of the call, so the order of build()
    // and server changes decides what the model holds.
    std::unique_ptr<SelectorModel> build() {
        return std::make_unique<SelectorModel>(admin->GetAllOwners(), admin->GetOwners(), admin->GetElements());
    }
    // Compares the shown names of the top rows. An unknown name gives an invalid index, which a Qt
    // model takes as its root.
    QModelIndex ownerRow(SelectorModel& m, const std::string& name) {
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.data(m.index(r, 0)).toString().toStdString() == name) return m.index(r, 0);
        return QModelIndex();
    }
    // Names in row order, so comparisons also check the order. The owner must exist: with an
    // invalid index the loop would run over the owner rows instead.
    std::vector<std::string> elementsOf(SelectorModel& m, const std::string& owner) {
        std::vector<std::string> names;
        const QModelIndex o = ownerRow(m, owner);
        for (int r = 0; r < m.rowCount(o); ++r) names.push_back(m.data(m.index(r, 0, o)).toString().toStdString());
        return names;
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> admin;
    std::map<std::string, OwnerPtr> owners;
    // The "Base" of admin, not the group's. Tests link, remove and move it by its id.
    ElementPtr base;
};

TEST_F(SelectorModelTest, OwnersWithTheirElements) {
    auto m = build();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Element hierarchy"));
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base", "other"}));
    EXPECT_EQ(elementsOf(*m, "SURVEY"), (std::vector<std::string>{"Base"}));
    const QModelIndex a = ownerRow(*m, "admin");
    const QModelIndex e = m->index(0, 0, a);
    // Owner rows only group the elements: they cannot be selected, while an element can be
    // dragged.
    EXPECT_FALSE(m->flags(a) & Qt::ItemIsSelectable);
    EXPECT_TRUE(m->flags(e) & Qt::ItemIsDragEnabled);
    // Elements are leaves here, so asking for a row below one gives an invalid index.
    EXPECT_FALSE(m->hasChildren(e));
    EXPECT_FALSE(m->index(0, 0, e).isValid());
    // There is a single column, so column 1 does not exist even for row 0.
    EXPECT_FALSE(m->hasIndex(0, 1));
    EXPECT_EQ(m->data(a, Qt::UserRole).toBool(), false);
    EXPECT_EQ(m->parent(e), a);
    // An element of an owner that is not listed fails the construction.
    auto lonely = boost::make_shared<AssignableElement>();
    lonely->id = 77;
    // No owner has this id. The constructor has to throw and name both ids, the owner's first,
    // instead of leaving the element out.
    lonely->ownerId = 9999;
    auto list = makeList<AssignableElement>();
    list->push_back(lonely);
    try {
        SelectorModel broken(admin->GetAllOwners(), admin->GetOwners(), list);
        FAIL() << "no failure";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "Missing Owner 9999 for Element 77");
    }
}

TEST_F(SelectorModelTest, CreatesAndRemovesAndReportsTheLinksOfALinkedElement) {
    auto m = build();
    const QModelIndex a = ownerRow(*m, "admin");
    auto fresh = boost::make_shared<Element>();
    fresh->name = "new one";
    fresh->ownerId = owners.at("admin")->getId();
    m->CreateElement(a, fresh);
    // The new row goes to the end and is not sorted in: by name, "new one" would come before
    // "other". Sorting is left to the list's proxy.
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base", "other", "new one"}));
    // A duplicate name is refused and adds no row.
    EXPECT_THROW(m->CreateElement(a, fresh), ex::DuplicateName);
    EXPECT_EQ(m->rowCount(a), 3);

    // "Base" is linked at the top of the tree: the removal is refused with the links named.
    admin->CreateLinkAdjacency(0, base->id, LinkTargetType::Element, owners.at("admin")->getId(), 0);
    // Loads the model tree again so that it holds the link just made on the server, which the
    // report must name.
    Catalog::getInstance()->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Recording starts after the reload, so that the lines of the reload do not mix with those of
    // the removal.
    ConsoleRecorder lines;
    // The lines of the removal, without the task manager's "Ready." once its last task ended.
    const auto said = [&] {
        std::vector<std::string> out;
        for (const auto& line : lines.all)
            if (line != "S Ready.") out.push_back(line);
        return out;
    };
    // Turns the callback into a return value: it waits until the answer has been stored in
    // outcome. Without an answer in time the expectation fails, and an empty answer keeps value_or
    // from throwing.
    const auto remove = [&](Id id) {
        std::optional<ServerAnswer> outcome;
        m->RemoveElement(id, m.get(), [&](const ServerAnswer& answer) { outcome = answer; });
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        return outcome.value_or(ServerAnswer{});
    };
    const ServerAnswer refused = remove(base->id);
    ASSERT_TRUE(refused.error);
    // The error travels as an exception pointer, so it is rethrown to check its type.
    EXPECT_THROW(std::rethrow_exception(refused.error), ex::NodeStillLinkedTo);
    EXPECT_EQ(m->rowCount(a), 3);
    // The attempt is announced first, then the refusal, then where the element is linked. The one
    // link made above gives the one W line.
    const std::vector<std::string> expected{
        "S Dropping element Base ...",
        "E Dropping failed. Element is referenced in the Model Management Tree by the following users.",
        "W Linked in Root node (top level element) by admin (privat)"};
    // Outstanding answers are taken before the log is read, so that late lines are included in the
    // comparison.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(said(), expected);

    // The first of three rows goes; the others move up.
    lines.all.clear();
    // Row 1 is "other", the middle one of "Base", "other" and "new one". It has no link, so the
    // server lets it go.
    auto* otherItem = dynamic_cast<FetchableElementItem*>(m->indexToItem(m->index(1, 0, a)));
    EXPECT_TRUE(remove(otherItem->getElementId()).ok());
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base", "new one"}));
    // An item stores its own row number. "new one" was row 2 and must be renumbered to 1, or the
    // item would no longer agree with its place in the model.
    EXPECT_EQ(m->indexToItem(m->index(1, 0, a))->row, 1);
    ASSERT_FALSE(said().empty());
    EXPECT_EQ(said().back(), "S done.");
}

TEST_F(SelectorModelTest, AFailedRenameRestoresTheName) {
    PrompterScope prompter;
    auto m = build();
    const QModelIndex row = m->index(0, 0, ownerRow(*m, "admin"));
    // Only the next RenameElement call fails, so the same rename can succeed further down.
    server->failNextWith<ex::KYRRuntimeException>("RenameElement", "name taken");
    QSignalSpy renamed(m.get(), &SelectorModel::ElementRenamed);
    m->RenameElement(row, QStringLiteral("Top"));
    // The message marks the end of the failed rename; only after it is the restored name worth
    // checking.
    ASSERT_TRUE(waitFor([&] { return !prompter->messages.empty(); }));
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Renaming Element failed. Message: name taken"));
    EXPECT_EQ(m->data(row).toString(), QStringLiteral("Base"));
    // ElementRenamed stands for a rename the server has accepted, so a failed one must not emit
    // it.
    EXPECT_EQ(renamed.count(), 0);
    m->RenameElement(row, QStringLiteral("Top"));
    ASSERT_TRUE(waitFor([&] { return renamed.count() == 1; }));
    // The index taken at the start still fits, as a rename leaves the row where it is.
    EXPECT_EQ(m->data(row).toString(), QStringLiteral("Top"));
}

TEST_F(SelectorModelTest, ChangeOfOwnerTakesTheNextFreeNameOnAClash) {
    auto m = build();
    const QModelIndex a = ownerRow(*m, "admin");
    std::vector<FetchableElementItem*> items;
    // Takes all of admin's elements, "Base" and "other", so that one call covers a clashing and a
    // free name.
    for (int r = 0; r < m->rowCount(a); ++r) items.push_back(dynamic_cast<FetchableElementItem*>(m->indexToItem(m->index(r, 0, a))));
    // The group owns "Base" already: the moved one becomes "Base_".
    m->ChownElements(items, *owners.at("SURVEY"));
    // Three rows are the group's own "Base" plus the two that moved.
    ASSERT_TRUE(waitFor([&] { return m->rowCount(ownerRow(*m, "SURVEY")) == 3; }));
    std::vector<std::string> moved = elementsOf(*m, "SURVEY");
    EXPECT_EQ(moved, (std::vector<std::string>{"Base", "Base_", "other"}));
    EXPECT_EQ(m->rowCount(ownerRow(*m, "admin")), 0);
    // Asks the server as well, since the new name must be stored there and not only shown. A set
    // is used because the order of the answer does not matter here.
    std::set<std::string> onServer;
    const auto elements = admin->GetAllElements();
    for (const auto& e : *elements)
        if (e->getOwnerId() == owners.at("SURVEY")->getId()) onServer.insert(e->getName());
    EXPECT_EQ(onServer, (std::set<std::string>{"Base", "Base_", "other"}));
    // Elements already with the owner start no task.
    const int calls = server->callCount("ChownElement");
    std::vector<FetchableElementItem*> again;
    const QModelIndex s = ownerRow(*m, "SURVEY");
    // The items are collected again from the group's rows, where the elements are now.
    for (int r = 0; r < m->rowCount(s); ++r) again.push_back(dynamic_cast<FetchableElementItem*>(m->indexToItem(m->index(r, 0, s))));
    m->ChownElements(again, *owners.at("SURVEY"));
    EXPECT_EQ(server->callCount("ChownElement"), calls);
}

// A rename or a change of owner that "cancel all" stops before a pool thread takes it up changed
// nothing on the server: no element is announced as renamed (which reloads the nodes sorted by
// its name), the rows stay, and the log says so; the owner change reports each element as
// interrupted.
TEST_F(SelectorModelTest, ARenameOrAnOwnerChangeCancelledBeforeItRunsChangesNothingAndSaysSo) {
    PrompterScope prompter;
    auto m = build();
    const QModelIndex a = ownerRow(*m, "admin");
    QSignalSpy renamed(m.get(), &SelectorModel::ElementRenamed);
    QSignalSpy failures(m.get(), &SelectorModel::ChownFailures);
    // The order is the point: the one pool thread is held, the task is queued behind it,
    // everything is interrupted, and only then is the thread released. Released earlier, the task
    // could run before the interruption reaches it.
    const auto cancelled = [&](const std::function<void()>& start) {
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        start();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        // In a lambda a failed ASSERT leaves only the lambda, not the test.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        // Delivers what the ended task has posted to this thread, so that model, signals and log
        // are final when the checks read them.
        QCoreApplication::processEvents();
    };
    ConsoleRecorder log;
    cancelled([&] { m->RenameElement(m->index(0, 0, a), QStringLiteral("Top")); });
    // Zero calls show that the task ended before it reached the server, not that a rename was made
    // and undone.
    EXPECT_EQ(server->callCount("RenameElement"), 0);
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base", "other"}));
    EXPECT_TRUE(log.hasExactly(log.status, "Renaming element Base to Top cancelled; the name is unchanged."));

    std::vector<FetchableElementItem*> items;
    for (int r = 0; r < m->rowCount(a); ++r) items.push_back(dynamic_cast<FetchableElementItem*>(m->indexToItem(m->index(r, 0, a))));
    cancelled([&] { m->ChownElements(items, *owners.at("SURVEY")); });
    EXPECT_EQ(server->callCount("ChownElement"), 0);
    // A change of owner can rename too, as "Base" would become "Base_" in this group, so the
    // rename signal is checked here as well.
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base", "other"}));
    EXPECT_EQ(elementsOf(*m, "SURVEY"), (std::vector<std::string>{"Base"}));
    // Both elements are reported in one signal. Its first argument is the list, with one "name:
    // reason" entry per element.
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.front().front().toStringList(), (QStringList{"Base: Task Interrupted", "other: Task Interrupted"}));
    EXPECT_TRUE(log.hasExactly(log.status, "Changing the owner of elements cancelled; no owner changed: Base, other"));
    // The user asked for the cancellation, so it goes to the log and opens no message box.
    EXPECT_TRUE(prompter->messages.empty());
    // Both run afterwards.
    m->RenameElement(m->index(0, 0, a), QStringLiteral("Top"));
    // The cancelled rename left nothing behind that blocks the row: the same call now goes
    // through.
    ASSERT_TRUE(waitFor([&] { return renamed.count() == 1; }));
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Top", "other"}));
}

TEST_F(SelectorModelTest, TheListSortsUsersFirstFiltersAssignedAndReportsRefusedRemovals) {
    PrompterScope prompter;
    server->addGroup("ALPHA", {"admin"});
    const auto all = admin->GetAllOwners();
    // The group was added after SetUp filled the map, and element() looks its owner up there.
    for (const auto& o : *all) owners[o->getName()] = o;
    element("zeta", "ALPHA");
    admin->CreateLinkAdjacency(0, base->id, LinkTargetType::Element, owners.at("admin")->getId(), 0);
    Catalog::getInstance()->resetDiVaModelFromNetwork();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Built after the new element and the link exist, so that both are in the data it fetches.
    auto m = build();
    SelectorListWidget list;
    list.setSourceModel(m.get());
    auto* proxy = list.proxy();
    std::vector<std::string> top;
    for (int r = 0; r < proxy->rowCount(); ++r) top.push_back(proxy->index(r, 0).data().toString().toStdString());
    // Users before groups, each kind by name.
    ASSERT_GE(top.size(), 3u);
    EXPECT_EQ(top[0], "admin");
    const auto alpha = std::find(top.begin(), top.end(), "ALPHA");
    const auto survey = std::find(top.begin(), top.end(), "SURVEY");
    ASSERT_TRUE(alpha != top.end() && survey != top.end());
    // Both iterators point into the same vector, so the smaller one is the earlier row.
    EXPECT_LT(alpha, survey);

    // Looked up anew on every use: the filter and the removals change the proxy's rows, and a
    // plain index kept across that may no longer be valid.
    auto adminRow = [&] {
        for (int r = 0; r < proxy->rowCount(); ++r)
            if (proxy->index(r, 0).data().toString() == QStringLiteral("admin")) return proxy->index(r, 0);
        return QModelIndex();
    };
    EXPECT_EQ(proxy->rowCount(adminRow()), 2);
    list.cbx_filterUnassigned->setChecked(true);
    EXPECT_EQ(proxy->rowCount(adminRow()), 1);  // the linked "Base" is assigned
    // Switched off again so that both elements are shown and can be selected below.
    list.cbx_filterUnassigned->setChecked(false);

    // Both elements of admin selected: each is confirmed on its own; "Yes to All" confirms the
    // rest; the linked one is refused with its own message, the other goes.
    auto* selection = list.getView()->selectionModel();
    const auto selectAll = [&] {
        for (int r = 0; r < proxy->rowCount(adminRow()); ++r)
            selection->select(proxy->index(r, 0, adminRow()), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    selectAll();
    // One scripted answer for two elements: "Yes to All" must spare the second question.
    prompter->answers = {QMessageBox::YesToAll};
    list.RemoveContextElement();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base"}));
    // Two messages in all: one confirmation for both elements and one error for the linked "Base".
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("confirm"));
    EXPECT_TRUE(prompter->messages[0].text.startsWith(QStringLiteral("Do you really want to delete Element ")));
    EXPECT_EQ(prompter->messages[0].buttons, QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
    // "No" is the default, so pressing Enter by habit deletes nothing.
    EXPECT_EQ(prompter->messages[0].defaultButton, QMessageBox::No);
    EXPECT_EQ(prompter->messages[1].title, QStringLiteral("Error"));
    EXPECT_EQ(prompter->messages[1].text,
              QStringLiteral("Dropping failed. Element is referenced in the Model Management Tree by the following users "
                             "(see Log)."));
    // The refused element does not stay selected either.
    EXPECT_TRUE(selection->selectedRows().isEmpty());

    // One element: Yes and No only; No removes nothing.
    element("third", "admin");
    // "third" was created on the server behind the first model's back, so a new model is built and
    // put into the same list.
    auto rebuilt = build();
    list.setSourceModel(rebuilt.get());
    list.getView()->expandAll();
    const auto rowNamed = [&](const char* name) {
        for (int r = 0; r < proxy->rowCount(adminRow()); ++r)
            if (proxy->index(r, 0, adminRow()).data().toString() == QLatin1String(name)) return proxy->index(r, 0, adminRow());
        return QModelIndex();
    };
    prompter->messages.clear();
    prompter->answers = {QMessageBox::No};
    selection = list.getView()->selectionModel();
    selection->select(rowNamed("third"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list.RemoveContextElement();
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Do you really want to delete Element third?"));
    // With a single element there is no rest to confirm, so "Yes to All" is not offered.
    EXPECT_EQ(prompter->messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(elementsOf(*rebuilt, "admin"), (std::vector<std::string>{"Base", "third"}));

    // The menu on an element.
    QMenu menu;
    list.resize(300, 300);
    // The menu is asked for by position, and the rectangle of a row is only usable once the list
    // has a size, is shown and is expanded.
    list.show();
    list.getView()->expandAll();
    // With nothing selected, the entries cannot come from a selected row.
    list.getView()->clearSelection();
    const QModelIndex baseRow = proxy->index(0, 0, adminRow());
    list.fillContextMenu(menu, list.getView()->visualRect(baseRow).center());
    QStringList texts;
    // Marks disabled entries, so that one comparison covers text, order and enabled state.
    for (auto* a : menu.actions()) texts << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
    EXPECT_EQ(texts, (QStringList{"Create &New Element ...", "Create New Element from list ...", "&Rename Element ...",
                                  "&Remove Element", "Chown Element...", "Manage Access Rights of Element...",
                                  "Refresh"}));
}

TEST_F(SelectorModelTest, TheListsChangeOfOwnerFindsItsElementsAgainAndIsDroppedForAReplacedModel) {
    PrompterScope prompter;
    auto m = build();
    SelectorListWidget list;
    list.setSourceModel(m.get());
    auto* proxy = list.proxy();
    // The view works on proxy rows, so the model's index for the element is mapped before it is
    // selected.
    auto selectElement = [&](SelectorModel& model, const ElementPtr& e) {
        list.getView()->selectionModel()->select(proxy->mapFromSource(model.IndexOfElement(e->getId())),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    // The dialog is a child of the list and is found by its type. An earlier dialog may still
    // exist after it was closed, hence the last one is taken; without any the result is null.
    auto openDialog = [&]() -> SelectNewOwnerDialog* {
        list.ChownContextElement();
        auto dialogs = list.findChildren<SelectNewOwnerDialog*>();
        return dialogs.isEmpty() ? nullptr : dialogs.back();
    };
    const Id bob = owners.at("bob")->getId();
    // Reads the owner from the server on each call, as the model could show a change that never
    // arrived there. An element that is gone gives kInvalidId.
    auto ownerOnServer = [&](const ElementPtr& e) {
        const auto all = admin->GetAllElements();
        for (const auto& x : *all)
            if (x->getId() == e->getId()) return x->getOwnerId();
        return KYR::kInvalidId;
    };
    // The model is replaced while the dialog is open: nothing changes.
    selectElement(*m, base);
    auto* first = openDialog();
    ASSERT_TRUE(first);
    // Being non-modal, the dialog lets the list go on working, which is how the model can change
    // beneath it.
    EXPECT_FALSE(first->isModal());
    auto replacement = build();
    // The replacement holds "Base" too, so the element could be found in it. The change must be
    // dropped because the model is another one, not because the element is missing.
    list.setSourceModel(replacement.get());
    // Emits the dialog's signal directly, in place of a user choosing bob and accepting.
    emit first->newOwnerAccepted(*owners.at("bob"));
    // Gives a task started by mistake time to reach the server; otherwise the next check would
    // pass too early.
    waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    EXPECT_NE(ownerOnServer(base), bob);
    first->close();
    // With the same model the element moves.
    selectElement(*replacement, base);
    auto* second = openDialog();
    ASSERT_TRUE(second);
    emit second->newOwnerAccepted(*owners.at("bob"));
    EXPECT_TRUE(waitFor([&] { return ownerOnServer(base) == bob; }));
    second->close();

    // A group's element: rights are refused.
    QModelIndex surveyElement;
    const QModelIndex survey = ownerRow(*replacement, "SURVEY");
    ASSERT_TRUE(survey.isValid());
    list.getView()->expandAll();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Row 0 of the group is its own "Base", which is neither the element moved above nor the one
    // selected last.
    surveyElement = proxy->mapFromSource(replacement->index(0, 0, survey));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    QMenu menu;
    list.resize(300, 300);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    list.show();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Filling the menu at this point is what directs the list to the group's element; the call
    // that follows takes no argument.
    list.fillContextMenu(menu, list.getView()->visualRect(surveyElement).center());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    list.ManageAccessRightsContextElement();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Not Allowed"));
    // The refusal comes as a message, and the dialog for the rights is never opened.
    EXPECT_EQ(prompter->dialogs, 0);
}

TEST_F(SelectorModelTest, ElementsFromAPastedListAreCreatedAndTheRefusedRowsReportedOnce) {
    PrompterScope prompter;
    auto m = build();
    SelectorListWidget list;
    list.setSourceModel(m.get());
    list.resize(300, 300);
    list.show();
    const QModelIndex adminRow = list.proxy()->mapFromSource(ownerRow(*m, "admin"));
    QMenu menu;
    list.fillContextMenu(menu, list.getView()->visualRect(adminRow).center());
    // Stays null if the menu has no such entry, which the assertion below catches before the
    // action is used.
    QAction* bulk = nullptr;
    for (auto* a : menu.actions())
        if (a->text() == QStringLiteral("Create New Element from list ...")) bulk = a;
    ASSERT_TRUE(bulk && bulk->isEnabled());
    // "Base" exists for admin already; the empty row has no name.
    QGuiApplication::clipboard()->setText(QStringLiteral("alpha\nBase\n \nbeta\n"));
    // Plays the user while the dialog is open: pastes the rows, replacing the table's content, and
    // accepts. Any other dialog is answered with 0, which is Rejected.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* dialog = dynamic_cast<ClipboardInserterDialog*>(&d);
        if (!dialog) return 0;
        dialog->getMainWidget()->getTableWidget()->PasteFromClipboard(ClipboardEditorTableWidget::Replace, false);
        dialog->getMainWidget()->ChangeInterpretation(0, 0);
        return int(QDialog::Accepted);
    });
    bulk->trigger();
    EXPECT_EQ(prompter->dialogs, 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The accepted rows follow the existing ones in the order they were pasted, and a refused row
    // does not stop those after it: "beta" comes after both refusals.
    EXPECT_EQ(elementsOf(*m, "admin"), (std::vector<std::string>{"Base", "other", "alpha", "beta"}));
    // One message covers all refused rows, so a long list with many errors does not open a box for
    // each.
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("2 of 4 elements were not created."));
    // A row without a name is reported by its number, counted from one: the blank is the third
    // pasted line. A row with a name is reported by that name.
    EXPECT_EQ(prompter->messages[0].detailedText, QStringLiteral("Base: exists already\nRow 3: the name is empty"));
}

}  // namespace
