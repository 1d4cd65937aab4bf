// Administration of users and groups over the in-memory server, the prompter answering: listable
// items, the three-list assignment editor, the group assignment dialog with its batches of
// revocations and grants, drops, and the create-user and create-group dialogs.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/admin/user_admin.h"

#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;

/// The elements of a listed result (kept alive beyond a loop over it).
template <typename T>
std::vector<boost::shared_ptr<T>> list(const ListPtr<T>& listed) {
    // A null list counts as empty, so callers can loop over a server answer without a check. The
    // vector is a copy, but its shared pointers refer to the same elements as the list that was
    // passed in.
    return listed ? *listed : std::vector<boost::shared_ptr<T>>{};
}

// The texts() overloads turn a list into its visible strings in list order, so one EXPECT_EQ
// checks content, order and length together.
QStringList texts(const ListModel& items) {
    QStringList out;
    for (const auto& item : items) out << item.ToString();
    return out;
}

// Reads the rows as the widget holds them, enabled or not, so a test sees what the list box
// contains rather than what the model behind it was given.
QStringList texts(const QListWidget* widget) {
    QStringList out;
    for (int row = 0; row < widget->count(); ++row) out << widget->item(row)->text();
    return out;
}

// Needs nothing of T but ToString(). Where a plain overload fits equally well, the language
// prefers it to this template.
template <typename T>
QStringList texts(const boost::ptr_vector<T>& items) {
    QStringList out;
    for (const auto& item : items) out << item.ToString();
    return out;
}

// Leaves exactly the named rows selected; a name that is not in the list is skipped without a
// failure. Selecting does not move the current row, which is why tests that need a user both
// current and selected call makeCurrent() as well.
void select(QListWidget* widget, const QStringList& names) {
    widget->clearSelection();
    for (int row = 0; row < widget->count(); ++row)
        if (names.contains(widget->item(row)->text())) widget->item(row)->setSelected(true);
}

// Moves the current row, which is what makes the assignment dialog list another user's groups. An
// unknown name leaves the current row where it was, and naming the row that is already current
// triggers no change signal. With duplicate names the last one wins.
void makeCurrent(QListWidget* widget, const QString& name) {
    for (int row = 0; row < widget->count(); ++row)
        if (widget->item(row)->text() == name) widget->setCurrentRow(row);
}

// The image is handed to the caller before the directory is made, so the pixel checks can still
// run when saving fails. ASSERT_TRUE returns from this helper alone; the calling test goes on
// after it.
void saveScreenshot(QWidget& widget, const QString& name, QImage* shot = nullptr) {
    widget.adjustSize();
    const QImage image = widget.grab().toImage();
    if (shot) *shot = image;
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}

// ---- listable items ----------------------------------------------------------------------------

TEST(ListableItemsTest, ItemsCompareByKindAndExactName) {
    // The ids are picked to show that they do not count: a user and a group share id 1 and the
    // name anna yet differ in kind, while the two Staff groups have ids 2 and 9 and still compare
    // equal.
    const UserItem anna(User(1, "anna"));
    const GroupItem annaGroup(Group(1, "anna"));
    const GroupItem staff(Group(2, "Staff")), staffLower(Group(3, "staff")), staffAgain(Group(9, "Staff"));
    struct Case {
        const IListableItem* a;
        const IListableItem* b;
        bool equal;
    } cases[] = {
        {&anna, &annaGroup, false}, {&annaGroup, &anna, false}, {&staff, &staffLower, false},
        {&staff, &staffAgain, true}, {&anna, nullptr, false},
    };
    // Both directions between user and group are in the table, since each class has to reject the
    // other kind on its own. Comparing with null gives false.
    for (const auto& c : cases) EXPECT_EQ(c.a->compare(c.b), c.equal) << c.a->ToString().toStdString();

    // A clone is equal and of the same kind; a null widget shows nothing.
    std::unique_ptr<IListableItem> copy(staff.clone());
    EXPECT_TRUE(copy->compare(&staff));
    EXPECT_TRUE(dynamic_cast<GroupItem*>(copy.get()));
    copy->AddItemToWidget(nullptr);
    EXPECT_EQ(copy->getWidgetItem(), nullptr);
}

TEST(ListableItemsTest, GroupsSortByNameWithTheCatalogsCaseRuleAndUsersKeepTheirOrder) {
    auto* catalog = Catalog::getInstance();
    // The catalog is a singleton, so the sort rule outlives this test. It is remembered here and
    // put back after the last group check; the checks in between are EXPECTs, which do not leave
    // the test early.
    const bool before = catalog->getSortCaseSensitive();
    std::vector<GroupPtr> groups{boost::make_shared<Group>(1, "alpha"), boost::make_shared<Group>(2, "Zeta"),
                                 boost::make_shared<Group>(3, "staff"), boost::make_shared<Group>(4, "Staff")};
    catalog->SetSortCaseSensitive(true);
    // Case-sensitive order is by character code: S (83), Z (90), a (97), s (115). That puts both
    // capitalised names before alpha.
    EXPECT_EQ(texts(MakeGroupItems(groups)), (QStringList{"Staff", "Zeta", "alpha", "staff"}));
    catalog->SetSortCaseSensitive(false);
    const QStringList insensitive = texts(MakeGroupItems(groups));
    // Without case, Staff and staff are equal and may come out either way round, so the four
    // results are checked in three pieces: first alpha, last Zeta, and the middle two as a set.
    // Taking mid(3) to the end also shows that nothing follows Zeta.
    EXPECT_EQ(insensitive.mid(0, 1), QStringList{"alpha"});
    EXPECT_EQ(insensitive.mid(3), QStringList{"Zeta"});
    EXPECT_EQ(QSet<QString>(insensitive.begin() + 1, insensitive.begin() + 3), (QSet<QString>{"Staff", "staff"}));
    catalog->SetSortCaseSensitive(before);

    EXPECT_TRUE(MakeGroupItems({}).empty());
    std::vector<UserPtr> users{boost::make_shared<User>(5, "zoe"), boost::make_shared<User>(6, "adam")};
    // Adam would come first if users were sorted; the order given is the order kept.
    EXPECT_EQ(texts(MakeUserItems(users)), (QStringList{"zoe", "adam"}));
}

// ---- the assignment editor -----------------------------------------------------------------------

class PlainAssignment : public AssignmentWidget {
public:
    using AssignmentWidget::AssignmentWidget;
    using AssignmentWidget::GetSelected;
    // The create hooks are empty, so these tests drive the list editor without a dialog or a
    // server behind it.
    void TopCreateNew() override {}
    void LeftCreateNew() override {}
};

// Items compare by kind and exact name, so a list made here serves both as content and as a
// pattern for moves and drops. The id of -1 plays no part in the matching.
ListModel groupsNamed(const QStringList& names) {
    ListModel model;
    for (const auto& name : names) model.push_back(new GroupItem(Group(-1, name.toStdString())));
    return model;
}

TEST(AssignmentWidgetTest, MovesAreRecordedAndAMoveBackCancelsTheEarlierOne) {
    PlainAssignment w;
    // All six change lists are tried through member pointers, because each getter has to refuse on
    // its own until StartRecordMovement() has been called. An empty list instead of the exception
    // would look like "nothing changed".
    for (auto getter : {&AssignmentWidget::GetLeftMoved, &AssignmentWidget::GetRightMoved,
                        &AssignmentWidget::GetLeftCreated, &AssignmentWidget::GetLeftDroped,
                        &AssignmentWidget::GetTopCreated, &AssignmentWidget::GetTopDroped}) {
        try {
            (w.*getter)();
            ADD_FAILURE() << "a change list was read before recording";
        } catch (const ex::KYRRuntimeException& e) {
            EXPECT_STREQ(e.what(), "Movement was not recorded.");
        }
    }
    ListModel users;
    users.push_back(new UserItem(User(1, "anna")));
    w.SetTopList(users);
    w.SetLeftList(groupsNamed({"geo", "staff", "viewers"}));
    // Without a current user the group lists are off.
    w.lst_topList->setCurrentRow(0);
    EXPECT_TRUE(w.lst_rightList->isEnabled());
    // Clearing the current item has to switch off more than the two lists: the button that drops
    // users goes off too.
    w.lst_topList->setCurrentItem(nullptr);
    EXPECT_FALSE(w.btn_removeTop->isEnabled());
    EXPECT_FALSE(w.lst_leftList->isEnabled());
    EXPECT_FALSE(w.lst_rightList->isEnabled());

    // The spy is attached before recording starts because the start itself emits ViewChanged once,
    // with false for "nothing pending". takeFirst() then empties the spy, so the later count of 2
    // covers just the two moves.
    QSignalSpy changed(&w, &AssignmentWidget::ViewChanged);
    w.StartRecordMovement();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_FALSE(changed.takeFirst().at(0).toBool());

    // Names that are not in the source list are ignored: of staff and nobody, only staff moves and
    // is recorded.
    w.MoveRightFromLeftList(groupsNamed({"staff", "nobody"}));
    EXPECT_EQ(texts(w.GetRightList()), QStringList{"staff"});
    EXPECT_EQ(texts(w.GetRightMoved()), QStringList{"staff"});
    // Moving staff back removes the earlier record instead of adding an opposite one, so both
    // change lists end up empty. The entry also returns to its place between geo and viewers, not
    // to the end of the list.
    w.MoveLeftFromRightList(groupsNamed({"staff"}));
    EXPECT_TRUE(w.GetRightMoved().empty());
    EXPECT_TRUE(w.GetLeftMoved().empty());
    EXPECT_EQ(texts(w.lst_leftList), (QStringList{"geo", "staff", "viewers"}));
    ASSERT_EQ(changed.size(), 2);
    // The second move also reports true although no net change is left. The signal says that a
    // move took place; whether anything has to be sent is decided from the change lists.
    EXPECT_TRUE(changed.at(0).at(0).toBool());
    EXPECT_TRUE(changed.at(1).at(0).toBool());

    // A pattern that matches nothing still tells the owner.
    w.MoveRightFromLeftList(groupsNamed({"nobody"}));
    EXPECT_EQ(changed.size(), 3);

    // Creations and drops are recorded; a drop does not cancel a creation.
    w.CreateNewInLeftList(new GroupItem(Group(-1, "fresh")));
    // The drop finds the new entry by name, through a separate item object. Afterwards fresh
    // stands in both the created and the dropped list.
    w.DropFromLeftList(groupsNamed({"fresh"}));
    EXPECT_EQ(texts(w.GetLeftCreated()), QStringList{"fresh"});
    EXPECT_EQ(texts(w.GetLeftDroped()), QStringList{"fresh"});
    // A null item is refused with an exception before the list changes, so the top list still
    // holds its single user.
    EXPECT_THROW(w.CreateNewInTopList(nullptr), boost::bad_pointer);
    EXPECT_EQ(w.GetTopList().size(), 1u);

    // Starting again begins a new record: what was created and dropped before is forgotten.
    w.StartRecordMovement();
    EXPECT_TRUE(w.GetLeftCreated().empty());
    EXPECT_TRUE(w.GetLeftDroped().empty());
}

TEST(AssignmentWidgetTest, ButtonsFollowTheSelections) {
    PlainAssignment w;
    ListModel users;
    users.push_back(new UserItem(User(1, "anna")));
    w.SetTopList(users);
    w.SetLeftList(groupsNamed({"geo", "staff"}));
    // A group selected without a selected user may be dropped but not moved.
    w.lst_leftList->setEnabled(true);
    select(w.lst_leftList, {"geo"});
    EXPECT_TRUE(w.btn_removeLeft->isEnabled());
    EXPECT_FALSE(w.btn_leftToRight->isEnabled());
    // TopItemChanged is overloaded, so the variant carrying the item pointer has to be picked
    // explicitly for the spy.
    QSignalSpy current(&w, qOverload<const IListableItem*>(&AssignmentWidget::TopItemChanged));
    makeCurrent(w.lst_topList, "anna");
    select(w.lst_topList, {"anna"});
    // This is an ASSERT because last() on an empty spy is undefined; with no signal the test has
    // to stop here.
    ASSERT_GE(current.size(), 1);
    EXPECT_NE(current.last().at(0).value<const IListableItem*>(), nullptr);
    EXPECT_TRUE(w.btn_removeTop->isEnabled());
    select(w.lst_leftList, {"geo"});
    EXPECT_TRUE(w.btn_leftToRight->isEnabled());
    // QAbstractButton::click() does nothing on a disabled button, so the enabled check just before
    // tells a button that is off apart from a move that fails.
    w.btn_leftToRight->click();
    EXPECT_EQ(texts(w.lst_rightList), QStringList{"geo"});
    // Refilling the left list down to nothing turns the move off.
    w.SetLeftList(ListModel());
    // The selected entry disappeared with the refill, so the button has to be worked out again
    // from the new content and not just on a user's click.
    EXPECT_FALSE(w.btn_leftToRight->isEnabled());
    // Dropping without recording leaves no record and removes the entry.
    select(w.lst_topList, {"anna"});
    w.btn_removeTop->click();
    EXPECT_EQ(w.lst_topList->count(), 0);
    EXPECT_FALSE(w.btn_removeTop->isEnabled());
}

// ---- the assignment dialog over the in-memory server ---------------------------------------------

class UserAssignmentTest : public ::testing::Test {
protected:
    // Anna starts in geo and staff, while viewers and writers have no members. The admin logon
    // exists on a new server without being added. The main connection belongs to bert, so dropping
    // bert exercises the case of a user who is still connected. Some tests call this again for
    // each case to get a new server; the prompter is not reset by it, so they clear its messages
    // themselves.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("anna", "a-secret");
        server->addUser("bert", "b-secret");
        server->addUser("carl", "c-secret");
        server->addGroup("geo", {"anna"});
        server->addGroup("staff", {"anna"});
        server->addGroup("viewers");
        server->addGroup("writers");
        admin = server->connection("admin", "admin");
        admin->connect();
        main = server->connection("bert", "b-secret");
        main->connect();
    }

    // Asks the server instead of the dialog, so a test sees what was really stored. The names are
    // sorted to make the result independent of the server's order. A missing user gives a marker
    // text, which keeps it distinct from an existing user without groups, who gives an empty list.
    QStringList groupsOf(const std::string& name) {
        for (const auto& user : list(admin->GetAllKYRUsers())) {
            if (user->name != name) continue;
            QStringList out;
            for (const auto& g : list(admin->GetGroupsByUser(*user))) out << QString::fromStdString(g->name);
            out.sort();
            return out;
        }
        return {QStringLiteral("<no such user>")};
    }

    bool userExists(const std::string& name) {
        for (const auto& user : list(admin->GetAllKYRUsers()))
            if (user->name == name) return true;
        return false;
    }

    // The dialog has no parent, so the returned pointer is its only owner and it ends with the
    // test's scope. The first connection is the administrator's, the second the main connection,
    // which the dialog may have to close when its user is dropped.
    std::unique_ptr<UserAssignmentDialog> open() {
        auto dialog = std::make_unique<UserAssignmentDialog>(nullptr, admin, main);
        dialog->resize(760, 520);
        return dialog;
    }

    std::shared_ptr<FakeServer> server;
    NetworkPtr admin, main;
    // Declared last and therefore destroyed first, so the prompter covers each test body
    // completely, including dialogs that are local to it.
    PrompterScope prompter;
};

TEST_F(UserAssignmentTest, MovesAreAppliedAsRevocationsAndGrants) {
    auto dialog = open();
    auto* w = dialog->mainwidget();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Assign Groups to Users"));
    EXPECT_EQ(texts(w->lst_topList), (QStringList{"admin", "anna", "bert", "carl"}));
    EXPECT_EQ(texts(w->lst_leftList), (QStringList{"geo", "staff", "viewers", "writers"}));
    EXPECT_FALSE(dialog->applyButton()->isEnabled());

    makeCurrent(w->lst_topList, "anna");
    // Picking a user starts server calls for the groups. Their answers have to be taken before the
    // lists are read, otherwise the checks could see the state before the answer.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The right list holds the groups the user is in and the left one the rest, so the four groups
    // split into geo and staff against viewers and writers.
    EXPECT_EQ(texts(w->lst_rightList), (QStringList{"geo", "staff"}));
    EXPECT_EQ(texts(w->lst_leftList), (QStringList{"viewers", "writers"}));
    EXPECT_FALSE(dialog->applyButton()->isEnabled());

    select(w->lst_rightList, {"geo"});
    w->btn_rightToLeft->click();
    select(w->lst_leftList, {"writers"});
    w->btn_leftToRight->click();
    EXPECT_TRUE(dialog->applyButton()->isEnabled());
    dialog->applyButton()->click();
    // Anna had geo and staff; less geo and plus writers leaves staff and writers.
    EXPECT_EQ(groupsOf("anna"), (QStringList{"staff", "writers"}));
    EXPECT_FALSE(dialog->applyButton()->isEnabled());
    EXPECT_TRUE(prompter->messages.empty());

    // A group moved there and back sends nothing.
    const int grants = server->callCount("AddUserToGroup");
    select(w->lst_leftList, {"viewers"});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w->btn_leftToRight->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    select(w->lst_rightList, {"viewers"});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w->btn_rightToLeft->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Apply is enabled because every move reports a change, even one that undoes another. Pressing
    // it still sends nothing: the grant count stays as it was, and the single revocation is the
    // one of geo from the first apply.
    EXPECT_TRUE(dialog->applyButton()->isEnabled());
    dialog->applyButton()->click();
    EXPECT_EQ(server->callCount("AddUserToGroup"), grants);
    EXPECT_EQ(server->callCount("DropUserFromGroup"), 1);
    QImage shot;
    saveScreenshot(*dialog, QStringLiteral("user_assignment_dialog"), &shot);
    // Both lists show every group they hold.
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, *dialog, *w->lst_rightList), w->lst_rightList->count());
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, *dialog, *w->lst_leftList), w->lst_leftList->count());
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(shot, *dialog, *w->lst_rightList, w->lst_rightList->model()->index(0, 0), "staff"));
}

TEST_F(UserAssignmentTest, GroupsThatFailToLoadForAUserShowNoneOfTheUserListedBefore) {
    auto dialog = open();
    auto* w = dialog->mainwidget();
    // Listing a user takes both the user's groups and all groups. Either call may fail, and the
    // result has to be the same: two empty lists, not half of the picture.
    for (const char* operation : {"GetGroupsByUser", "GetAllKYRGroups"}) {
        SCOPED_TRACE(operation);
        makeCurrent(w->lst_topList, "anna");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_EQ(texts(w->lst_rightList), (QStringList{"geo", "staff"}));
        // The failure is armed only after anna's groups have arrived, so it hits the load for
        // bert. Armed earlier, it would be used up by anna's.
        server->failNextWith<ex::NoConnection>(operation, "server gone");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Messages pile up in the prompter over both rounds; clearing them makes the count of 1
        // below refer to this failure alone.
        prompter->messages.clear();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        makeCurrent(w->lst_topList, "bert");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The refusal in the dialog's words, the transport's text under the details.
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("The groups of user bert could not be read."));
        EXPECT_TRUE(prompter->messages[0].detailedText.contains(QStringLiteral("server gone")));
        // Anna's groups are not shown as Bert's, and nothing is left to move.
        EXPECT_TRUE(texts(w->lst_rightList).isEmpty());
        EXPECT_TRUE(texts(w->lst_leftList).isEmpty());
        EXPECT_FALSE(dialog->applyButton()->isEnabled());
        // A failed load must not leave the editor locked, or no other user could be picked
        // afterwards.
        EXPECT_TRUE(w->isEnabled());
        // Listed again once the server answers.
        makeCurrent(w->lst_topList, "carl");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(texts(w->lst_leftList), (QStringList{"geo", "staff", "viewers", "writers"}));
    }
}

TEST_F(UserAssignmentTest, PendingMovesAreSettledByTheQuestionBeforeAnotherUserIsListed) {
    struct Case {
        QMessageBox::StandardButton answer;
        QStringList annaAfter;
    } cases[] = {{QMessageBox::Yes, {"geo", "staff", "viewers"}}, {QMessageBox::No, {"geo", "staff"}}};
    for (const auto& c : cases) {
        // The Yes round changes anna's groups on the server, so each round starts from a new one.
        // The dialog is opened afterwards because it has to work on the new connections.
        SetUp();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        auto dialog = open();
        auto* w = dialog->mainwidget();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        makeCurrent(w->lst_topList, "anna");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        select(w->lst_leftList, {"viewers"});
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        w->btn_leftToRight->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        prompter->messages.clear();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The answer is queued before the pick, since changing the current user is what raises the
        // question.
        prompter->answers = {c.answer};
        makeCurrent(w->lst_topList, "carl");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("There are uncommitted changes."));
        EXPECT_EQ(prompter->messages[0].informativeText, QStringLiteral("Save changes?"));
        // The pending move belongs to anna although carl is already the current row when the
        // question is answered. Yes has to store viewers for her, No has to drop the move, and
        // carl gets nothing in either case.
        EXPECT_EQ(groupsOf("anna"), c.annaAfter);
        EXPECT_EQ(groupsOf("carl"), QStringList{});
        // The new user is listed with nothing pending.
        EXPECT_TRUE(texts(w->lst_rightList).isEmpty());
        EXPECT_EQ(texts(w->lst_leftList), (QStringList{"geo", "staff", "viewers", "writers"}));
        EXPECT_FALSE(dialog->applyButton()->isEnabled());
    }
}

TEST_F(UserAssignmentTest, OkCommitsCancelSendsNothingAndNoUserNothingAtAll) {
    {
        auto dialog = open();
        auto* w = dialog->mainwidget();
        makeCurrent(w->lst_topList, "carl");
        select(w->lst_topList, {"carl"});
        select(w->lst_leftList, {"geo"});
        w->btn_leftToRight->click();
        // Cancel discards the pending move without asking; the uncommitted-changes question
        // belongs to switching users.
        dialog->reject();
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_TRUE(prompter->messages.empty());
        EXPECT_EQ(groupsOf("carl"), QStringList{});
    }
    {
        auto dialog = open();
        auto* w = dialog->mainwidget();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        makeCurrent(w->lst_topList, "carl");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        select(w->lst_topList, {"carl"});
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        select(w->lst_leftList, {"geo"});
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        w->btn_leftToRight->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        dialog->accept();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(groupsOf("carl"), QStringList{"geo"});
    }
    {
        // The block before has already made a grant on this server, so the calls are compared
        // before and after instead of with zero.
        const int calls = server->callCount("AddUserToGroup") + server->callCount("DropUserFromGroup");
        auto dialog = open();
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(server->callCount("AddUserToGroup") + server->callCount("DropUserFromGroup"), calls);
    }
    // A commit with no user to apply it to is refused before any call.
    auto dialog = open();
    auto* w = dialog->mainwidget();
    // Recording is switched on so that the missing user is the only thing wrong with this commit;
    // the change lists refuse to be read without it.
    w->StartRecordMovement();
    try {
        w->CommitChanges();
        ADD_FAILURE() << "a commit without a user went through";
    } catch (const ex::CommitFailed& e) {
        EXPECT_STREQ(e.what(), "Commit failed. Invalid user pointer.");
    }
}

TEST_F(UserAssignmentTest, ARefusedCallStopsTheBatchReloadsTheListsAndReportsWhatWasDone) {
    // anna: revoke geo and staff, grant viewers and writers; the failure hits each step in turn.
    struct Case {
        const char* operation;
        int okBefore;  // calls of that operation that pass before the refused one
        // Revocations go before grants, in list order. One passed revocation takes geo and leaves
        // staff; a refused first grant comes after both revocations and leaves nothing; one passed
        // grant leaves viewers. Steps already done are not undone.
        QStringList annaAfter;
        QString title;
    } cases[] = {
        {"DropUserFromGroup", 0, {"geo", "staff"}, "Revoke failed"},
        {"DropUserFromGroup", 1, {"staff"}, "Revoke failed"},
        {"AddUserToGroup", 0, {}, "Grant failed"},
        {"AddUserToGroup", 1, {"viewers"}, "Grant failed"},
    };
    for (const auto& c : cases) {
        SetUp();
        auto dialog = open();
        auto* w = dialog->mainwidget();
        makeCurrent(w->lst_topList, "anna");
        select(w->lst_topList, {"anna"});
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        select(w->lst_rightList, {"geo", "staff"});
        w->btn_rightToLeft->click();
        select(w->lst_leftList, {"viewers", "writers"});
        w->btn_leftToRight->click();
        // An empty action lets its call pass but uses up one place in the queue. With okBefore at
        // 1 the first call goes through and the refusal queued next hits the second.
        for (int i = 0; i < c.okBefore; ++i) server->failNext(c.operation, [] {});
        server->failNextWith<ex::KYRRuntimeException>(c.operation, "refused by the server");
        prompter->messages.clear();
        dialog->accept();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // The dialog stays open on what the server holds now.
        EXPECT_NE(dialog->result(), QDialog::Accepted) << c.operation << c.okBefore;
        EXPECT_EQ(groupsOf("anna"), c.annaAfter) << c.operation << c.okBefore;
        // The expected names are in alphabetical order, so the shown ones are sorted before
        // comparing; the order in the list box is not the point here.
        QStringList shown = texts(w->lst_rightList);
        shown.sort();
        EXPECT_EQ(shown, c.annaAfter) << c.operation << c.okBefore;
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].title, c.title);
        EXPECT_TRUE(prompter->messages[0].detailedText.contains(QStringLiteral("refused by the server")));
        EXPECT_FALSE(dialog->applyButton()->isEnabled());
        // Nothing stays pending: a second Ok closes without a call.
        prompter->messages.clear();
        // After the failure the lists were read again and the record restarted. If the refused
        // moves were still recorded, this Ok would send them a second time.
        dialog->accept();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(prompter->messages.empty());
    }
}

TEST_F(UserAssignmentTest, DropsAskFirstAndStopAtARefusal) {
    auto dialog = open();
    auto* w = dialog->mainwidget();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // No: nothing is dropped.
    makeCurrent(w->lst_topList, "carl");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    select(w->lst_topList, {"carl"});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompter->answers = {QMessageBox::No};
    w->btn_removeTop->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Really drop User(s)?"));
    EXPECT_EQ(prompter->messages[0].informativeText,
              QStringLiteral("Are you sure to drop the selected user(s) [carl] and all its data?"));
    EXPECT_TRUE(userExists("carl"));

    // The user of the main connection: the connection is closed before the drop.
    makeCurrent(w->lst_topList, "bert");
    select(w->lst_topList, {"bert"});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompter->answers = {QMessageBox::Yes};
    // Without this check, the closed connection asserted after the drop could just as well have
    // been closed from the start.
    ASSERT_TRUE(main->isConnected());
    w->btn_removeTop->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(main->isConnected());
    EXPECT_FALSE(userExists("bert"));
    EXPECT_EQ(texts(w->lst_topList), (QStringList{"admin", "anna", "carl"}));

    // A refused drop is reported; the list shows what the server holds.
    makeCurrent(w->lst_topList, "carl");
    select(w->lst_topList, {"carl"});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    server->failNextWith<ex::KYRRuntimeException>("DropUser", "still owns classes");
    prompter->messages.clear();
    // Two boxes appear, the question and then the failure report, so two answers are queued in
    // that order.
    prompter->answers = {QMessageBox::Yes, QMessageBox::Ok};
    w->btn_removeTop->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].title, QStringLiteral("Dropping user failed"));
    EXPECT_EQ(prompter->messages[1].text,
              QStringLiteral("Dropping user carl failed. See log to get detailed information!"));
    EXPECT_TRUE(userExists("carl"));
    EXPECT_EQ(texts(w->lst_topList), (QStringList{"admin", "anna", "carl"}));

    // Groups: several at once, the second refused.
    makeCurrent(w->lst_topList, "anna");
    select(w->lst_topList, {"anna"});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    select(w->lst_leftList, {"viewers", "writers"});
    // The first group drop passes and the second is refused, so viewers is gone and writers stays.
    // The report has to name what was already dropped, because that cannot be taken back.
    server->failNext("DropGroup", [] {});
    server->failNextWith<ex::KYRRuntimeException>("DropGroup", "in use");
    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes, QMessageBox::Ok};
    w->btn_removeLeft->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Really drop Group(s)?"));
    EXPECT_EQ(prompter->messages[0].informativeText,
              QStringLiteral("Are you sure to drop the selected group(s) [viewers, writers]?"));
    EXPECT_EQ(prompter->messages[1].title, QStringLiteral("Dropping group failed"));
    EXPECT_TRUE(prompter->messages[1].detailedText.contains(QStringLiteral("Dropped: viewers")));
    EXPECT_EQ(texts(w->lst_leftList), QStringList{"writers"});
    // The reload after the refusal keeps anna listed, with her own groups still on the right.
    EXPECT_EQ(texts(w->lst_rightList), (QStringList{"geo", "staff"}));
}

// ---- create user, create group ---------------------------------------------------------------

TEST_F(UserAssignmentTest, ANewUserNeedsAUsableNameAndPassword) {
    // Each refused row breaks one rule. Blanks around a name are cut before the check, so three
    // spaces count as empty. The name is tested before the password: any password contains the
    // empty string, yet the empty name gets its own message. The search for the name in the
    // password ignores case, as Dora shows. A tab is not a space to this check, so the last row is
    // accepted.
    struct Case {
        QString name, password, repeat;
        QString refusal;  // empty: accepted
    } cases[] = {
        {"", "pw-1", "pw-1", "Username is empty."},
        {"   ", "pw-1", "pw-1", "Username is empty."},
        {"new user", "pw-1", "pw-1", "Username has spaces."},
        {"dora", "", "", "Password is empty."},
        {"dora", "pw-1", "pw-2", "Passwords do not match."},
        {"dora", "Dora", "Dora", "Password must not contain the username."},
        {"dora", "dora2024", "dora2024", "Password must not contain the username."},
        {"new\tuser", "pw-1", "pw-1", ""},
    };
    for (const auto& c : cases) {
        CreateUserDialog dialog(nullptr, admin);
        auto* w = dialog.mainwidget();
        w->edt_userName->setText(c.name);
        w->edt_password->setText(c.password);
        w->edt_passwordRepeat->setText(c.repeat);
        prompter->messages.clear();
        dialog.accept();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name.toStdString();
            EXPECT_TRUE(userExists(c.name.toStdString()));
            continue;
        }
        ASSERT_EQ(prompter->messages.size(), 1u) << c.name.toStdString();
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Bad input."));
        EXPECT_EQ(prompter->messages[0].informativeText, c.refusal) << c.name.toStdString();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // Only the accepted row reached the server; the refusals are decided in the dialog.
    EXPECT_EQ(server->callCount("CreateUser"), 1);
}

TEST_F(UserAssignmentTest, ANewUserJoinsEverybodyOrTheChosenGroup) {
    // Without an EVERYBODY group the chooser shows the groups by name and the first is current.
    {
        CreateUserDialog dialog(nullptr, admin);
        auto* w = dialog.mainwidget();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create a new KYR user"));
        // isHidden() tells whether the widget itself was hidden, so it works although the dialog
        // is not on screen. isVisible() would be false for every child here.
        EXPECT_FALSE(w->cmbx_initialGroup->isHidden());
        EXPECT_EQ(w->cmbx_initialGroup->currentText(), QStringLiteral("geo"));
        EXPECT_EQ(w->cmbx_accessLevel->currentText(), QStringLiteral("Read"));
        // The blanks around the name are cut before the call, so the server knows the user as
        // dora.
        w->edt_userName->setText(QStringLiteral("  dora  "));
        w->edt_password->setText(QStringLiteral("s3cret!"));
        w->edt_passwordRepeat->setText(QStringLiteral("s3cret!"));
        w->cmbx_initialGroup->setCurrentText(QStringLiteral("viewers"));
        EXPECT_EQ(KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog), QDialog::Accepted);
        EXPECT_EQ(groupsOf("dora"), QStringList{"viewers"});
        // The password does not stay in the form.
        EXPECT_TRUE(w->edt_password->text().isEmpty());
        EXPECT_TRUE(w->edt_passwordRepeat->text().isEmpty());
        // A logon with the typed password shows that it reached the server unchanged.
        auto dora = server->connection("dora", "s3cret!");
        EXPECT_NO_THROW(dora->connect());
        QImage shot;
        saveScreenshot(dialog, QStringLiteral("create_user_dialog"), &shot);
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *w->cmbx_initialGroup, "viewers"));
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *w->edt_password, ""));
    }
    // The mixed spelling shows that the group is recognised regardless of case. With it present
    // there is nothing to choose, so both the chooser and its label are hidden and the new user
    // joins it.
    server->addGroup("EveryBody");
    CreateUserDialog dialog(nullptr, admin);
    auto* w = dialog.mainwidget();
    EXPECT_TRUE(w->cmbx_initialGroup->isHidden());
    EXPECT_TRUE(w->lbl_initialGroup->isHidden());
    w->edt_userName->setText(QStringLiteral("emil"));
    w->edt_password->setText(QStringLiteral("s3cret-e2"));
    w->edt_passwordRepeat->setText(QStringLiteral("s3cret-e2"));
    dialog.accept();
    EXPECT_EQ(groupsOf("emil"), QStringList{"EveryBody"});
}

TEST_F(UserAssignmentTest, ACreationThatFailsSaysWhatExists) {
    // No group to join: nothing is sent, one box says why in words (no error passes on to show
    // more boxes), and the dialog stays open.
    {
        // A separate server is used because the fixture's has four groups, and the chooser would
        // always find one.
        auto empty = FakeServer::create();
        auto root = empty->connection("admin", "admin");
        root->connect();
        CreateUserDialog dialog(nullptr, root);
        dialog.setUsername(QStringLiteral("dora"));
        dialog.mainwidget()->edt_password->setText(QStringLiteral("pw-x"));
        dialog.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("pw-x"));
        EXPECT_NO_THROW(dialog.accept());
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Input error"));
        EXPECT_EQ(prompter->messages[0].text,
                  QStringLiteral("There is no group the new user could join. Create a group first."));
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // A user can be created through either of two operations, so both counts have to be zero
        // to show that nothing was sent.
        EXPECT_EQ(empty->callCount("CreateUser"), 0);
        EXPECT_EQ(empty->callCount("CreateUserWithAccessLevel"), 0);
    }
    // The group call refused after the user was made: the report says so.
    prompter->messages.clear();
    CreateUserDialog dialog(nullptr, admin);
    dialog.setUsername(QStringLiteral("dora"));
    dialog.mainwidget()->edt_password->setText(QStringLiteral("pw-x"));
    dialog.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("pw-x"));
    // Creating a user takes two steps, the user and then the group membership. Refusing the second
    // leaves dora on the server without the group; the creation is not rolled back, so the message
    // has to say that she exists.
    server->failNextWith<ex::KYRRuntimeException>("AddUserToGroup", "refused");
    dialog.accept();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_TRUE(prompter->messages[0].text.startsWith(QStringLiteral("User dora was created, but adding it")));
    EXPECT_TRUE(prompter->messages[0].detailedText.contains(QStringLiteral("refused")));
    EXPECT_TRUE(dialog.mainwidget()->isEnabled());
    EXPECT_TRUE(userExists("dora"));
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(UserAssignmentTest, GroupsAreCreatedFromTheAssignmentDialog) {
    auto dialog = open();
    auto* w = dialog->mainwidget();
    makeCurrent(w->lst_topList, "anna");
    select(w->lst_topList, {"anna"});
    struct Case {
        QString name, refusal;
    } cases[] = {{"", "Empty groupname."}, {"my group", "Groupname has spaces."}, {" surveyors ", ""}};
    for (const auto& c : cases) {
        prompter->messages.clear();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Set only inside the handler, so the check after the click fails both for a wrong title
        // and for a dialog that was not opened at all.
        bool titled = false;
        // The handler stands in for the person at the dialog, and its return value is the dialog's
        // result. The cast is unchecked, so the handler has to match the dialog its button opens.
        // A refused name leaves the dialog unaccepted, and the handler simply returns that result.
        prompter->dialogAnswers = {[&](QDialog& d) {
            auto& create = static_cast<CreateGroupDialog&>(d);
            titled = create.windowTitle() == QStringLiteral("Create a new KYR Group");
            create.setGroupname(c.name);
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(create);
        }};
        w->btn_addLeft->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_TRUE(titled);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(prompter->messages.empty());
            // Anna's geo and staff are on the right, so the left list held viewers and writers.
            // The new group appears trimmed and in its sorted place.
            EXPECT_EQ(texts(w->lst_leftList), (QStringList{"surveyors", "viewers", "writers"}));
        } else {
            ASSERT_EQ(prompter->messages.size(), 1u);
            EXPECT_EQ(prompter->messages[0].informativeText, c.refusal);
        }
    }
    // Three attempts but one call: the empty name and the one with a space were stopped before the
    // server.
    EXPECT_EQ(server->callCount("CreateGroup"), 1);
    // A user made from the same dialog appears in the user list.
    prompter->dialogAnswers = {[](QDialog& d) {
        auto& create = static_cast<CreateUserDialog&>(d);
        create.setUsername(QStringLiteral("fritz"));
        create.mainwidget()->edt_password->setText(QStringLiteral("pw-f-77"));
        create.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("pw-f-77"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(create);
    }};
    w->btn_addTop->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(texts(w->lst_topList).contains(QStringLiteral("fritz")));
}

}  // namespace
