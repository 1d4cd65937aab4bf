/*
 * Lets an administrator assign users to groups, and create or drop both, through dialogs that talk
 * to the server. A generic widget holds three owned lists and records moves between left and
 * right; the user widget built on it reads those moves as group grants and revokes. Before another
 * user is listed or something is created or dropped, pending moves are settled: saved, or
 * forgotten if the user declines. Server calls work on copies and shared results, and their
 * answers change the widgets afterwards, depending on whether the call was stopped, failed or
 * succeeded. The create dialogs check the input first, then run one creation at a time and stay
 * open when it fails.
 */
#include "kyr_gui/admin/user_admin.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <boost/make_shared.hpp>

#include <iterator>
#include <locale>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// ---- AssignmentWidget ------------------------------------------------------------------------

AssignmentWidget::AssignmentWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // The right list and the remove buttons stay off until a top entry is current; TopItemChanged
    // and the selection slots switch them on.
    lst_rightList->setEnabled(false);
    btn_removeTop->setEnabled(false);
    btn_removeLeft->setEnabled(false);
    setupSlots();
    btn_leftToRight->setEnabled(false);
    btn_rightToLeft->setEnabled(false);
}

AssignmentWidget::~AssignmentWidget() {
    // The widgets go first: clearing them must not reach items that are already gone.
    lst_topList->blockSignals(true);
    lst_leftList->blockSignals(true);
    lst_rightList->blockSignals(true);
}

// Connections written with SIGNAL and SLOT are matched by signature text at run time, so renaming
// a slot or changing its parameters breaks them without an error from the compiler.
void AssignmentWidget::setupSlots() {
    qRegisterMetaType<const IListableItem*>("const IListableItem *");
    qRegisterMetaType<ListModel>("ListModel");
    connect(lst_topList, SIGNAL(currentItemChanged(QListWidgetItem*, QListWidgetItem*)), this,
            SLOT(TopItemChanged(QListWidgetItem*, QListWidgetItem*)));
    connect(lst_leftList, SIGNAL(itemSelectionChanged()), this, SLOT(LeftItemSelectionChanged()));
    connect(lst_rightList, SIGNAL(itemSelectionChanged()), this, SLOT(RightItemSelectionChanged()));
    connect(btn_leftToRight, SIGNAL(clicked()), this, SLOT(MoveSelectionLeft2Right()));
    connect(btn_rightToLeft, SIGNAL(clicked()), this, SLOT(MoveSelectionRight2Left()));
    connect(btn_addTop, SIGNAL(clicked()), this, SLOT(TopCreateNew()));
    connect(btn_removeTop, SIGNAL(clicked()), this, SLOT(TopDropSelected()));
    connect(btn_addLeft, SIGNAL(clicked()), this, SLOT(LeftCreateNew()));
    connect(btn_removeLeft, SIGNAL(clicked()), this, SLOT(LeftDropSelected()));
    // A top selection changes whether left entries may move.
    connect(lst_topList, &QListWidget::itemSelectionChanged, this, [this] { LeftItemSelectionChanged(); });
}

// Makes the lists as they stand now the baseline: moves are recorded as differences from this
// moment. The lists themselves are not touched, and ViewChanged(false) tells listeners that
// nothing is pending.
void AssignmentWidget::StartRecordMovement() {
    m_leftMoved.clear();
    m_rightMoved.clear();
    m_topCreated.clear();
    m_topDropped.clear();
    m_leftCreated.clear();
    m_leftDropped.clear();
    m_recording = true;
    emit ViewChanged(false);
}

// Guards the record getters, so that a caller can't mistake "nothing was recorded" for "recorded,
// and nothing moved". The operation name goes into the error's details.
void AssignmentWidget::requireRecording(const char* operation) const {
    if (!m_recording) {
        ex::KYRRuntimeException error("Movement was not recorded.", 1);
        error.appendDetails(std::string("AssignmentWidget::") + operation);
        throw error;
    }
}

void AssignmentWidget::SetTopList(const ListModel& items) {
    // Points into m_top, whose items are about to be replaced, so it has to be cleared before the
    // swap.
    m_previousTop = nullptr;
    ListModel copy(items);
    // The old entries go with the widget's refill; the old items after it.
    m_top.swap(copy);
    UpdateTopList();
}

void AssignmentWidget::SetLeftList(const ListModel& items) {
    ListModel copy(items);
    m_left.swap(copy);
    UpdateLeftList();
}

void AssignmentWidget::SetRightList(const ListModel& items) {
    ListModel copy(items);
    m_right.swap(copy);
    UpdateRightList();
}

// Takes the first item that compares equal out of the list and hands its ownership to the caller,
// who must store or delete it. Gives null when nothing matches. Later duplicates stay in the list.
IListableItem* AssignmentWidget::removeMatching(ListModel& list, const IListableItem* item) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->compare(item)) return list.release(it).release();
    }
    return nullptr;
}

// Finds the item behind a widget entry by the entry's address, not its text, so two entries with
// the same text are told apart. A null entry, as the list reports when nothing is current, gives
// null.
IListableItem* AssignmentWidget::findByEntry(ListModel& list, const QListWidgetItem* entry) {
    if (!entry) return nullptr;
    for (auto& item : list)
        if (item.getWidgetItem() == entry) return &item;
    return nullptr;
}

IListableItem* AssignmentWidget::RemoveItemFromTopList(const IListableItem* item) {
    // The caller may delete the item returned below, so the remembered previous item is forgotten
    // first if it matches; otherwise it could dangle.
    if (m_previousTop && m_previousTop->compare(item)) m_previousTop = nullptr;
    IListableItem* taken = removeMatching(m_top, item);
    UpdateTopList();
    return taken;
}

// The caller owns the returned item, or gets null. The refill deletes all entries of the left list
// and with them its selection, so a selection needed later has to be read before this call.
IListableItem* AssignmentWidget::RemoveItemFromLeftList(const IListableItem* item) {
    IListableItem* taken = removeMatching(m_left, item);
    UpdateLeftList();
    return taken;
}

IListableItem* AssignmentWidget::RemoveItemFromRightList(const IListableItem* item) {
    IListableItem* taken = removeMatching(m_right, item);
    UpdateRightList();
    return taken;
}

// The list owns the item from here on.
void AssignmentWidget::AddTop(IListableItem* item) {
    m_top.push_back(item);  // refuses a null item
    item->AddItemToWidget(lst_topList);
}

void AssignmentWidget::AddLeft(IListableItem* item) {
    m_left.push_back(item);
    item->AddItemToWidget(lst_leftList);
}

void AssignmentWidget::AddRight(IListableItem* item) {
    m_right.push_back(item);
    item->AddItemToWidget(lst_rightList);
}

// Rebuilds all entries from the model. QListWidget::clear deletes the old entries, so pointers to
// them and the selection are lost.
void AssignmentWidget::UpdateTopList() {
    lst_topList->clear();
    for (auto& item : m_top) item.AddItemToWidget(lst_topList);
}

void AssignmentWidget::UpdateLeftList() {
    lst_leftList->clear();
    for (auto& item : m_left) item.AddItemToWidget(lst_leftList);
    // An empty list has nothing left to move, so the button goes off here without relying on a
    // selection signal.
    if (lst_leftList->count() == 0) btn_leftToRight->setEnabled(false);
}

void AssignmentWidget::UpdateRightList() {
    lst_rightList->clear();
    for (auto& item : m_right) item.AddItemToWidget(lst_rightList);
    if (lst_rightList->count() == 0) btn_rightToLeft->setEnabled(false);
}

// Returns clones of the selected items in list order. They are independent of the list, so callers
// can remove the originals and rebuild the widgets while walking through the result.
ListModel AssignmentWidget::GetSelected(const ListModel& list) const {
    ListModel selected;
    for (const auto& item : list) {
        QListWidgetItem* entry = item.getWidgetItem();
        if (!entry) continue;
        // Only entries that a widget shows now are read.
        bool shown = false;
        for (QListWidget* widget : {static_cast<QListWidget*>(lst_topList), lst_leftList, lst_rightList}) {
            if (widget->row(entry) >= 0 && widget->item(widget->row(entry)) == entry) shown = true;
        }
        if (shown && entry->isSelected()) selected.push_back(item.clone());
    }
    return selected;
}

// Moves each item that matches a pattern to the right list and skips patterns without a match. The
// patterns must not be the left list's own items, since that list changes during the loop;
// GetSelected supplies clones.
void AssignmentWidget::MoveRightFromLeftList(const ListModel& items) {
    for (const auto& pattern : items) {
        IListableItem* taken = RemoveItemFromLeftList(&pattern);
        if (!taken) continue;
        AddRight(taken);
        if (m_recording) {
            // Opposite moves cancel out. If group A goes right, m_rightMoved holds A; when it goes
            // back, MoveLeftFromRightList finds it there and deletes that record, so both records
            // are empty and nothing is sent for A. The reverse order is handled here.
            if (IListableItem* undone = removeMatching(m_leftMoved, taken)) delete undone;
            else m_rightMoved.push_back(taken->clone());
        }
    }
    // Sent even when the move cancelled an earlier one. Listeners may then see a change although
    // both records are empty; CommitChanges handles that case without a server call.
    emit ViewChanged(true);
}

// Mirror image of MoveRightFromLeftList: a move back to the left first looks for an earlier move
// to the right to cancel, and is recorded only if there is none.
void AssignmentWidget::MoveLeftFromRightList(const ListModel& items) {
    for (const auto& pattern : items) {
        IListableItem* taken = RemoveItemFromRightList(&pattern);
        if (!taken) continue;
        AddLeft(taken);
        if (m_recording) {
            if (IListableItem* undone = removeMatching(m_rightMoved, taken)) delete undone;
            else m_leftMoved.push_back(taken->clone());
        }
    }
    emit ViewChanged(true);
}

// Removes the matching items from the list. While recording, ownership passes to m_topDropped;
// otherwise the item is deleted, as nobody else holds it.
void AssignmentWidget::DropFromTopList(const ListModel& items) {
    for (const auto& pattern : items) {
        IListableItem* taken = RemoveItemFromTopList(&pattern);
        if (!taken) continue;
        if (m_recording) m_topDropped.push_back(taken);
        else delete taken;
    }
}

void AssignmentWidget::DropFromLeftList(const ListModel& items) {
    for (const auto& pattern : items) {
        IListableItem* taken = RemoveItemFromLeftList(&pattern);
        if (!taken) continue;
        if (m_recording) m_leftDropped.push_back(taken);
        else delete taken;
    }
}

// Takes ownership of the item. The record gets a clone, because the list and the record each
// delete what they hold.
void AssignmentWidget::CreateNewInTopList(IListableItem* item) {
    AddTop(item);
    if (m_recording) m_topCreated.push_back(item->clone());
}

void AssignmentWidget::CreateNewInLeftList(IListableItem* item) {
    AddLeft(item);
    if (m_recording) m_leftCreated.push_back(item->clone());
}

// Gives a copy of the first selected top item, or an empty pointer. It goes by selection, not by
// the list's current entry, so after clearSelection it is empty even if an entry is still current.
boost::shared_ptr<IListableItem> AssignmentWidget::getCurrentTopItem() {
    ListModel selected = GetSelected(m_top);
    if (selected.empty()) return {};
    return boost::shared_ptr<IListableItem>(selected.release(selected.begin()).release());
}

// Returned by value: the copy clones its items, so it stays valid while the widget's own lists are
// refilled, and changes to it don't reach the widget.
ListModel AssignmentWidget::GetLeftList() const { return m_left; }
ListModel AssignmentWidget::GetRightList() const { return m_right; }
ListModel AssignmentWidget::GetLeftMoved() const {
    requireRecording("GetLeftMoved");
    return m_leftMoved;
}
ListModel AssignmentWidget::GetRightMoved() const {
    requireRecording("GetRightMoved");
    return m_rightMoved;
}
ListModel AssignmentWidget::GetLeftCreated() const {
    requireRecording("GetLeftCreated");
    return m_leftCreated;
}
ListModel AssignmentWidget::GetLeftDroped() const {
    requireRecording("GetLeftDroped");
    return m_leftDropped;
}
ListModel AssignmentWidget::GetTopCreated() const {
    requireRecording("GetTopCreated");
    return m_topCreated;
}
ListModel AssignmentWidget::GetTopDroped() const {
    requireRecording("GetTopDroped");
    return m_topDropped;
}

// Translates the list's entries into items of m_top and enables the parts that need a chosen top
// item. Either entry may be null.
void AssignmentWidget::TopItemChanged(QListWidgetItem* current, QListWidgetItem* previous) {
    IListableItem* now = findByEntry(m_top, current);
    // Has to be set before the signal below, because ListGroupsForUser reads it to learn whose
    // moves are still pending.
    m_previousTop = findByEntry(m_top, previous);
    const bool found = now != nullptr;
    btn_removeTop->setEnabled(found);
    lst_leftList->setEnabled(found);
    lst_rightList->setEnabled(found);
    emit TopItemChanged(static_cast<const IListableItem*>(now));
}

void AssignmentWidget::LeftItemSelectionChanged() {
    const int n = lst_leftList->selectedItems().size();
    const int t = lst_topList->selectedItems().size();
    // Moving right needs a top item to assign to as well as something selected on the left;
    // removing needs only the left selection.
    btn_leftToRight->setEnabled(n > 0 && t > 0);
    btn_removeLeft->setEnabled(n > 0);
}

void AssignmentWidget::RightItemSelectionChanged() {
    btn_rightToLeft->setEnabled(!lst_rightList->selectedItems().isEmpty());
}

// The selection is cloned before the first move, since each removal rebuilds the left list and
// drops its selection.
void AssignmentWidget::MoveSelectionLeft2Right() { MoveRightFromLeftList(GetSelected(m_left)); }
void AssignmentWidget::MoveSelectionRight2Left() { MoveLeftFromRightList(GetSelected(m_right)); }

void AssignmentWidget::LeftDropSelected() {
    ListModel selected = GetSelected(m_left);
    DropFromLeftList(selected);
    // The clones outlive the removal, so listeners can still read what was dropped.
    emit DropedFromLeft(selected);
}

void AssignmentWidget::TopDropSelected() {
    ListModel selected = GetSelected(m_top);
    DropFromTopList(selected);
    emit DropedFromTop(selected);
}

// ---- UserAssignmentWidget --------------------------------------------------------------------

namespace {

// Builds a list of the base item type from clones, so the source may be a temporary.
template <typename T>
ListModel toModel(const boost::ptr_vector<T>& items) {
    ListModel model;
    for (const auto& item : items) model.push_back(item.clone());
    return model;
}

std::string itemName(const IListableItem& item) { return ToStdString(item.ToString()); }

// Treats a null list like an empty one, so callers need no check of their own.
std::vector<GroupPtr> groupsOf(const GroupListPtr& list) { return list ? *list : std::vector<GroupPtr>{}; }

/// The details of a refused batch: what was done before the refusal, then the refusal.
QString batchDetails(const QStringList& done, const QString& donePrefix, const std::string& error) {
    QString details;
    if (!done.isEmpty()) details = donePrefix.arg(done.join(QStringLiteral(", ")));
    return details + QObject::tr("Failed: %1").arg(ToQString(error));
}

}  // namespace

// Reads users and groups directly in the constructor, so it blocks until the server has answered,
// and an exception from a read leaves the constructor. The variant that takes Lists avoids both by
// receiving data read beforehand.
UserAssignmentWidget::UserAssignmentWidget(QWidget* parent, NetworkPtr adminConnection, NetworkPtr mainConnection)
    : AssignmentWidget(parent), m_admin(std::move(adminConnection)), m_main(std::move(mainConnection)) {
    RefreshUserList();
    RefreshLeftGroupList();
    connect(lst_topList, SIGNAL(selectionCleared()), this, SLOT(ListGroupsForUser()));
}

// Needs only a connection and no widget, so the lists can be read before the widget exists and
// then be handed to the constructor that takes them.
UserAssignmentWidget::Lists UserAssignmentWidget::readLists(NetworkInterface& adminConnection) {
    return {adminConnection.GetAllKYRUsers(), adminConnection.GetAllKYRGroups()};
}

UserAssignmentWidget::UserAssignmentWidget(QWidget* parent, NetworkPtr adminConnection, NetworkPtr mainConnection,
                                           const Lists& lists)
    : AssignmentWidget(parent), m_admin(std::move(adminConnection)), m_main(std::move(mainConnection)) {
    SetUsers(MakeUserItems(lists.users ? *lists.users : std::vector<UserPtr>{}));
    SetGroups(MakeGroupItems(groupsOf(lists.groups)));
    connect(lst_topList, SIGNAL(selectionCleared()), this, SLOT(ListGroupsForUser()));
}

void UserAssignmentWidget::SetUsers(const boost::ptr_vector<UserItem>& users) { SetTopList(toModel(users)); }
void UserAssignmentWidget::SetGroups(const boost::ptr_vector<GroupItem>& groups) { SetLeftList(toModel(groups)); }

// Moves the user's own groups from left to right. The left list must already hold all groups, so
// SetGroups comes first: with A, B and C on the left and B as the user's own, the left keeps A and
// C and the right gets B. A group not found on the left is skipped.
void UserAssignmentWidget::SetDedicated(const boost::ptr_vector<GroupItem>& groups) {
    SetRightList(ListModel());
    for (const auto& group : groups) {
        IListableItem* taken = RemoveItemFromLeftList(&group);
        // Uses AddRight rather than MoveRightFromLeftList, so that showing the server's state is
        // neither recorded as a move nor announced as a change.
        if (taken) AddRight(taken);
    }
}

void UserAssignmentWidget::RefreshUserList() {
    auto users = m_admin->GetAllKYRUsers();
    SetUsers(MakeUserItems(users ? *users : std::vector<UserPtr>{}));
}

void UserAssignmentWidget::RefreshLeftGroupList() { SetGroups(MakeGroupItems(groupsOf(m_admin->GetAllKYRGroups()))); }

// The calls of the widget's buttons and lists run as tasks: the widget is disabled until the
// answer is applied, and the answer finds its rows again by name.

void UserAssignmentWidget::runCall(const QString& label, std::function<void()> call,
                                   std::function<void(const ServerAnswer&)> then) {
    m_serverCalls.run(label, std::move(call), std::move(then));
}

void UserAssignmentWidget::stopCalls() { m_serverCalls.stop(); }

// Reads the users as a task and refills the top list. The follow-up runs only on success; a
// stopped or failed read leaves the old list in place.
void UserAssignmentWidget::refreshUsersThen(std::function<void()> then) {
    // The call captures the connection and a shared result instead of the widget, so it does not
    // depend on the widget while it runs. The answer below picks up the result.
    auto admin = m_admin;
    auto users = std::make_shared<UserListPtr>();
    runCall(tr("Reading the users"), [admin, users] { *users = admin->GetAllKYRUsers(); },
            [this, users, then = std::move(then)](const ServerAnswer& answer) {
                if (answer.stopped) return;
                if (answer.error) {
                    showRefusal(QMessageBox::Warning, this, tr("Assign Groups to Users"),
                                {tr("The users could not be read."), ToQString(answer.message())});
                    return;
                }
                SetUsers(MakeUserItems(*users ? **users : std::vector<UserPtr>{}));
                // The refill has dropped the selection, so no user counts as listed until
                // listGroupsOf has read one again.
                m_listedUser.clear();
                if (then) then();
            });
}

// Takes two follow-ups: one for success, one for a stopped read, where the caller may have to
// restore the old view. A failed read is shown to the user and runs neither. Both may be empty.
void UserAssignmentWidget::refreshGroupsThen(std::function<void()> then, std::function<void()> stopped) {
    auto admin = m_admin;
    auto groups = std::make_shared<GroupListPtr>();
    runCall(tr("Reading the groups"), [admin, groups] { *groups = admin->GetAllKYRGroups(); },
            [this, groups, then = std::move(then), stopped = std::move(stopped)](const ServerAnswer& answer) {
                if (answer.stopped) {
                    if (stopped) stopped();
                    return;
                }
                if (answer.error) {
                    showRefusal(QMessageBox::Warning, this, tr("Assign Groups to Users"),
                                {tr("The groups could not be read."), ToQString(answer.message())});
                    return;
                }
                SetGroups(MakeGroupItems(groupsOf(*groups)));
                if (then) then();
            });
}

QString UserAssignmentWidget::ConcateListToMsgboxString(const ListModel& items) {
    QStringList texts;
    for (const auto& item : items) texts << item.ToString();
    return texts.join(QStringLiteral(", "));
}

// True means the pending moves should be saved. Not recording, or moves that have cancelled out,
// count as nothing to save and bring up no question. Each answer but No counts as a wish to save.
bool UserAssignmentWidget::IfUncommitedChangesShowMessageBox() {
    if (!isRecording()) return false;
    if (GetLeftMoved().empty() && GetRightMoved().empty()) return false;
    return askUser(QMessageBox::Warning, this, QString(), tr("There are uncommitted changes."),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, tr("Save changes?")) != QMessageBox::No;
}

// Forgets the recorded moves and the commit target, but moves nothing back in the lists; callers
// that need the server's state list it again. Recording is on afterwards, even if it was off
// before.
void UserAssignmentWidget::DiscardChanges() {
    StartRecordMovement();
    m_commitToUser = nullptr;
    m_commitToCopy.reset();
}

// Gate before actions that change what is listed. It runs next with Committed when nothing was
// pending or the user chose not to save, so Committed means that nothing is left to settle, not
// that something was sent. Next may run before this call returns, or later from the answer of a
// commit.
void UserAssignmentWidget::settlePendingMoves(const IListableItem* commitTo, std::function<void(Outcome)> next) {
    if (!IfUncommitedChangesShowMessageBox()) {
        DiscardChanges();
        next(Outcome::Committed);
        return;
    }
    if (commitTo) {
        // By now the selection may already be on another user. If groups were moved for user A and
        // the administrator then clicks B, the moves still belong to A, so A is kept as an own
        // copy until the commit has finished. With null, CommitChanges falls back to the target
        // already set or to the selected user.
        m_commitToCopy.reset(commitTo->clone());
        m_commitToUser = m_commitToCopy.get();
    }
    CommitChanges(std::move(next));
}

// Selects the user with this name and reads the groups from the server again. Rows are found by
// name, because refills replace entries and items. If the name is no longer listed, the view
// without a user is shown.
void UserAssignmentWidget::relist(const std::string& userName) {
    for (const auto& item : GetTopList()) {
        if (itemName(item) != userName) continue;
        for (int row = 0; row < lst_topList->count(); ++row) {
            if (ToStdString(lst_topList->item(row)->text()) == userName) {
                // Without the block, the new current row would go through TopItemChanged and could
                // start a second listing of the same user.
                QSignalBlocker block(lst_topList);
                lst_topList->setCurrentRow(row);
            }
        }
        const auto copy = std::unique_ptr<IListableItem>(item.clone());
        listGroupsOf(copy.get());
        return;
    }
    listGroupsOf(nullptr);
}

// Puts the selection back on the user whose groups the lists still show, after a stopped call has
// left them unchanged. Otherwise the selected name and the groups next to it would belong to
// different users.
void UserAssignmentWidget::showListedUserAgain() {
    QSignalBlocker block(lst_topList);
    // Stays -1 when no user was listed or the name is gone; then the selection is cleared instead.
    int row = -1;
    for (int i = 0; i < lst_topList->count() && !m_listedUser.empty(); ++i)
        if (ToStdString(lst_topList->item(i)->text()) == m_listedUser) row = i;
    if (row >= 0) {
        lst_topList->setCurrentRow(row);
    } else {
        lst_topList->setCurrentItem(nullptr);
        lst_topList->clearSelection();
    }
    const bool listed = row >= 0;
    // With signals blocked TopItemChanged does not run, so its enabling is repeated here by hand.
    btn_removeTop->setEnabled(listed);
    lst_leftList->setEnabled(listed);
    lst_rightList->setEnabled(listed);
    LeftItemSelectionChanged();
}

void UserAssignmentWidget::CommitChanges() { CommitChanges([](Outcome) {}); }

// Sends the recorded moves: those to the left are revokes, those to the right are grants. The
// follow-up learns whether they were saved, refused or stopped, and runs at once when there is
// nothing to send. Without a valid target user it throws CommitFailed, even if no moves are
// recorded, so callers check for a user first.
void UserAssignmentWidget::CommitChanges(std::function<void(Outcome)> then) {
    if (!isRecording()) {
        // Nothing can be pending without a record; this also turns recording on.
        DiscardChanges();
        then(Outcome::Committed);
        return;
    }
    const ListModel revoke = GetLeftMoved();
    const ListModel grant = GetRightMoved();
    std::unique_ptr<IListableItem> selectedUser;
    // A target set by settlePendingMoves goes before the selection, which may have moved on to the
    // next user.
    const IListableItem* target = m_commitToUser;
    if (!target) {
        auto current = getCurrentTopItem();
        if (current) {
            selectedUser.reset(current->clone());
            target = selectedUser.get();
        }
    }
    const auto* user = dynamic_cast<const UserItem*>(target);
    // The cast of a null target gives null too, so this covers both a missing user and an item of
    // another kind.
    if (!user) throw ex::CommitFailed("Commit failed. Invalid user pointer.", 1);

    // Shared by the call and its answer, and holding plain copies, so neither depends on items in
    // the lists. The two counters show how far the call came.
    struct Batch {
        User who;
        std::vector<Group> revoke, grant;
        std::size_t revoked = 0, granted = 0;  // written by the call
    };
    auto batch = std::make_shared<Batch>();
    batch->who = user->user;
    auto groupsIn = [](const ListModel& list, const char* skipped) {
        std::vector<Group> groups;
        for (const auto& entry : list) {
            if (const auto* group = dynamic_cast<const GroupItem*>(&entry)) groups.push_back(group->group);
            else Utils::Console::SendDebug(skipped);
        }
        return groups;
    };
    batch->revoke = groupsIn(revoke, "UserAssignmentWidget::CommitChanges(): Invalid Group item found in revokeList.");
    batch->grant = groupsIn(grant, "UserAssignmentWidget::CommitChanges(): Invalid Group item found in grantList.");
    // Reached when the moves cancelled each other out or no entry was a group: there is nothing to
    // send, but the change state is still reset.
    if (batch->revoke.empty() && batch->grant.empty()) {
        emit ViewChanged(false);
        DiscardChanges();
        then(Outcome::Committed);
        return;
    }
    auto admin = m_admin;
    runCall(
        tr("Saving the groups of user %1").arg(ToQString(batch->who.name)),
        [admin, batch] {
            // Revokes go before grants, and a counter rises only after its request has succeeded.
            // An exception ends the batch, so the counter is then the index of the request that
            // failed.
            for (const auto& group : batch->revoke) {
                admin->DropUserFromGroup(batch->who, group);
                ++batch->revoked;
            }
            for (const auto& group : batch->grant) {
                admin->AddUserToGroup(batch->who, group);
                ++batch->granted;
            }
        },
        [this, batch, then = std::move(then)](const ServerAnswer& answer) {
            // Stopped, the moves stay recorded for another try.
            if (answer.stopped) return then(Outcome::Stopped);
            const QString who = ToQString(batch->who.name);
            QStringList done;
            for (std::size_t i = 0; i < batch->revoked; ++i)
                done << tr("User %1 dropped from group %2").arg(who, ToQString(batch->revoke[i].name));
            for (std::size_t i = 0; i < batch->granted; ++i)
                done << tr("User %1 addeded to group %2").arg(who, ToQString(batch->grant[i].name));
            for (const auto& line : done) Utils::Console::SendStatus(ToStdString(line));
            if (answer.error) {
                // Finds the failed request from the counters. With revokes A and B and grant C, a
                // failure at B leaves revoked at 1, below 2, so revoke[1] is B. A failure at C
                // leaves revoked at 2 and granted at 0, so grant[0] is C.
                const bool revoking = batch->revoked < batch->revoke.size();
                const QString group = ToQString(revoking ? batch->revoke[batch->revoked].name : batch->grant[batch->granted].name);
                const QString title = revoking ? tr("Revoke failed") : tr("Grant failed");
                const QString text =
                    revoking ? tr("Dropping user %1 from group %2 failed. See log to get detailed information!").arg(who, group)
                             : tr("Adding user %1 to group %2 failed. See log to get detailed information!").arg(who, group);
                QStringList lines = done;
                lines << tr("Failed: %1").arg(ToQString(answer.message()));
                showRefusal(QMessageBox::Critical, this, title, {text, lines.join(QStringLiteral("\n"))});
                Utils::Console::SendError("Committing the groups of user " + batch->who.name + " failed: " + answer.message());
                // Must come before the listing below: part of the moves may already be on the
                // server, and keeping the record would send them again with the next commit.
                DiscardChanges();
                // The server holds what was sent before the failure: show its state, not the moves.
                relist(batch->who.name);
                return then(Outcome::Refused);
            }
            emit ViewChanged(false);
            DiscardChanges();
            then(Outcome::Committed);
        });
}

// Runs when the top list reports a cleared selection. Its current entry is matched by text to an
// item, and pending moves are saved for that user before the lists go back to showing no user.
void UserAssignmentWidget::ListGroupsForUser() {
    // A cleared selection: pending moves belong to the user still current in the list.
    const IListableItem* current = nullptr;
    std::unique_ptr<IListableItem> currentCopy;
    if (auto* entry = lst_topList->currentItem()) {
        for (const auto& item : GetTopList()) {
            if (item.ToString() == entry->text()) {
                currentCopy.reset(item.clone());
                current = currentCopy.get();
            }
        }
    }
    // After a refusal nothing more is done here, since CommitChanges has already started to list
    // the user concerned again.
    settlePendingMoves(current, [this](Outcome outcome) {
        if (outcome == Outcome::Stopped) return showListedUserAgain();
        if (outcome == Outcome::Committed) listGroupsOf(nullptr);
    });
}

// Lists the groups of the newly chosen user once the moves of the one before are settled. A null
// item leads to the view without a user.
void UserAssignmentWidget::ListGroupsForUser(const IListableItem* item) {
    std::unique_ptr<IListableItem> previous;
    if (previousTopItem()) previous.reset(previousTopItem()->clone());
    // The answer can arrive after a refill has destroyed the original item, so a clone is kept. It
    // is a shared pointer because std::function needs a callable that can be copied.
    std::shared_ptr<IListableItem> listed(item ? item->clone() : nullptr);
    settlePendingMoves(previous.get(), [this, listed](Outcome outcome) {
        if (outcome == Outcome::Stopped) return showListedUserAgain();
        // A refused commit shows the user it was for again.
        if (outcome == Outcome::Committed) listGroupsOf(listed.get());
    });
}

// Reads from the server and fills both group lists. It does not ask about pending moves, so they
// must be settled or discarded before.
void UserAssignmentWidget::listGroupsOf(const IListableItem* item) {
    const auto* user = dynamic_cast<const UserItem*>(item);
    // Null or an item that is not a user: all groups go to the left, the right list is emptied and
    // switched off, but new groups can still be created.
    if (!user) {
        refreshGroupsThen(
            [this] {
                m_listedUser.clear();
                SetRightList(ListModel());
                btn_addLeft->setEnabled(true);
                btn_removeLeft->setEnabled(false);
                lst_rightList->setEnabled(false);
            },
            [this] { showListedUserAgain(); });
        return;
    }
    // Both reads belong to one call and are applied together, so the lists never show a new set of
    // all groups beside the memberships of another user.
    struct Read {
        GroupListPtr own, all;
    };
    auto read = std::make_shared<Read>();
    auto admin = m_admin;
    const User who = user->user;
    runCall(
        tr("Reading the groups of user %1").arg(ToQString(who.name)),
        [admin, read, who] {
            read->own = admin->GetGroupsByUser(who);
            read->all = admin->GetAllKYRGroups();
        },
        [this, read, who](const ServerAnswer& answer) {
            if (answer.stopped) return showListedUserAgain();
            // Set on failure as well, because the emptied lists then stand for this user and no
            // longer for the one before.
            m_listedUser = who.name;
            if (answer.error) {
                // None of the groups of the user listed before is shown as this user's.
                SetLeftList(ListModel());
                SetRightList(ListModel());
                emit ViewChanged(false);
                showRefusal(QMessageBox::Warning, this, tr("Assign Groups to Users"),
                            {tr("The groups of user %1 could not be read.").arg(ToQString(who.name)),
                             ToQString(answer.message())});
                return;
            }
            // The order matters: all groups first, then the user's own are taken out of them, and
            // only then does recording start, so that later moves are differences from what the
            // server holds.
            SetGroups(MakeGroupItems(groupsOf(read->all)));
            SetDedicated(MakeGroupItems(groupsOf(read->own)));
            StartRecordMovement();
        });
}

// Null as target means that pending moves are saved for the target already set, or else for the
// selected user. The dialog opens only once they are settled and the groups have been read.
void UserAssignmentWidget::TopCreateNew() {
    settlePendingMoves(nullptr, [this](Outcome outcome) {
        if (outcome != Outcome::Committed) return;
        // The groups a new user may join are read first; the dialog opens with them.
        auto admin = m_admin;
        auto groups = std::make_shared<GroupListPtr>();
        runCall(tr("Reading the groups"), [admin, groups] { *groups = admin->GetAllKYRGroups(); },
                [this, groups](const ServerAnswer& answer) {
                    if (answer.stopped) return;
                    if (answer.error) {
                        showRefusal(QMessageBox::Warning, this, tr("Create a new KYR user"),
                                    {tr("The groups could not be read."), ToQString(answer.message())});
                        return;
                    }
                    CreateUserDialog dialog(this, m_admin, *groups);
                    // The top list is read again from the server, so the new user appears with the
                    // data stored there.
                    if (execDialog(dialog) == QDialog::Accepted) refreshUsersThen({});
                });
    });
}

void UserAssignmentWidget::LeftCreateNew() {
    settlePendingMoves(nullptr, [this](Outcome outcome) {
        if (outcome != Outcome::Committed) return;
        CreateGroupDialog dialog(this, m_admin);
        if (execDialog(dialog) != QDialog::Accepted) return;
        // With a user selected, both lists are read again, so the new group appears on the left
        // beside the unchanged memberships. Without one, only the left list needs the read.
        if (auto current = getCurrentTopItem()) listGroupsOf(current.get());
        else refreshGroupsThen({});
    });
}

// No is the default button, so pressing Enter by accident drops nothing. The informative text must
// contain %1, which takes the names.
bool UserAssignmentWidget::confirmDrop(const ListModel& selected, const QString& question, const QString& informative) {
    return askUser(QMessageBox::Warning, this, QString(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                   informative.arg(ConcateListToMsgboxString(selected))) == QMessageBox::Yes;
}

// Settles pending moves, asks, drops the users one after the other on the server, and removes them
// from the list only after all have succeeded.
void UserAssignmentWidget::TopDropSelected() {
    settlePendingMoves(nullptr, [this](Outcome outcome) {
        if (outcome != Outcome::Committed) return;
        // Read only now, because settling may have run a server call first; the clones then carry
        // the names and items through to the answer.
        auto selected = std::make_shared<ListModel>(GetSelected(GetTopList()));
        if (selected->empty()) return;
        if (!confirmDrop(*selected, tr("Really drop User(s)?"),
                         tr("Are you sure to drop the selected user(s) [%1] and all its data?")))
            return;
        // The call gets plain copies, so it does not depend on list items. A failed cast throws
        // here, before anything has been sent.
        auto users = std::make_shared<std::vector<User>>();
        for (const auto& entry : *selected) {
            const auto* user = dynamic_cast<const UserItem*>(&entry);
            if (!user) throw ex::KYRRuntimeException("Try to cast IListableItem to UserItem, but casting failed.", 1);
            users->push_back(user->user);
        }
        // Counts the completed drops. If the second of three users fails, it stays at 1: entry 0
        // is reported as dropped, entry 1 is the failed one, and entry 2 was not tried.
        auto dropped = std::make_shared<std::size_t>(0);
        auto admin = m_admin;
        auto main = m_main;
        runCall(
            tr("Dropping user(s) %1").arg(ConcateListToMsgboxString(*selected)),
            [admin, main, users, dropped] {
                for (const auto& user : *users) {
                    // Dropping the user of the main connection ends that connection first.
                    if (main && user.name == main->getUserName()) main->disconnect();
                    admin->DropUser(user);
                    ++*dropped;
                }
            },
            [this, selected, users, dropped](const ServerAnswer& answer) {
                if (answer.stopped) return;
                QStringList done;
                for (std::size_t i = 0; i < *dropped; ++i) {
                    done << ToQString((*users)[i].name);
                    Utils::Console::SendStatus("User " + (*users)[i].name + " dropped");
                }
                if (answer.error) {
                    const User& failed = (*users)[*dropped];
                    showRefusal(QMessageBox::Critical, this, tr("Dropping user failed"),
                                {tr("Dropping user %1 failed. See log to get detailed information!").arg(ToQString(failed.name)),
                                 batchDetails(done, tr("Dropped: %1\n"), answer.message())});
                    Utils::Console::SendError("Dropping user " + failed.name + " failed: " + answer.message());
                    // The lists show what the server holds now.
                    refreshUsersThen([this] { listGroupsOf(nullptr); });
                    return;
                }
                // Removes exactly the confirmed users by comparison, whatever is selected by now.
                DropFromTopList(*selected);
                emit DropedFromTop(*selected);
            });
    });
}

// Works like TopDropSelected, on the left list. While a user is listed, the left holds only groups
// that user is not a member of, so a group must be moved off the right list before it can be
// dropped here.
void UserAssignmentWidget::LeftDropSelected() {
    settlePendingMoves(nullptr, [this](Outcome outcome) {
        if (outcome != Outcome::Committed) return;
        auto selected = std::make_shared<ListModel>(GetSelected(GetLeftList()));
        if (selected->empty()) return;
        if (!confirmDrop(*selected, tr("Really drop Group(s)?"), tr("Are you sure to drop the selected group(s) [%1]?")))
            return;
        auto groups = std::make_shared<std::vector<Group>>();
        for (const auto& entry : *selected) {
            const auto* group = dynamic_cast<const GroupItem*>(&entry);
            if (!group) throw ex::KYRRuntimeException("Try to cast IListableItem to GroupItem, but casting failed.", 1);
            groups->push_back(group->group);
        }
        auto dropped = std::make_shared<std::size_t>(0);
        auto admin = m_admin;
        runCall(
            tr("Dropping group(s) %1").arg(ConcateListToMsgboxString(*selected)),
            [admin, groups, dropped] {
                for (const auto& group : *groups) {
                    admin->DropGroup(group);
                    ++*dropped;
                }
            },
            [this, selected, groups, dropped](const ServerAnswer& answer) {
                if (answer.stopped) return;
                QStringList done;
                for (std::size_t i = 0; i < *dropped; ++i) {
                    done << ToQString((*groups)[i].name);
                    Utils::Console::SendStatus("Group " + (*groups)[i].name + " dropped");
                }
                if (answer.error) {
                    // Drops run in order and stop at the first failure, so the count of completed
                    // ones is the index of the group that failed.
                    const Group& failed = (*groups)[*dropped];
                    showRefusal(QMessageBox::Critical, this, tr("Dropping group failed"),
                                {tr("Dropping group %1 failed. See log to get detailed information!").arg(ToQString(failed.name)),
                                 batchDetails(done, tr("Dropped: %1\n"), answer.message())});
                    Utils::Console::SendError("Dropping group " + failed.name + " failed: " + answer.message());
                    // Some groups may already be gone on the server, so the lists are read again,
                    // for the selected user if there is one.
                    if (auto current = getCurrentTopItem()) relist(itemName(*current));
                    else listGroupsOf(nullptr);
                    return;
                }
                DropFromLeftList(*selected);
                emit DropedFromLeft(*selected);
            });
    });
}

// ---- UserAssignmentDialog --------------------------------------------------------------------

UserAssignmentDialog::UserAssignmentDialog(QWidget* parent, NetworkPtr adminConnection, NetworkPtr mainConnection)
    : KYRDialog(parent, DefaultButtons, true) {
    setupContent(new UserAssignmentWidget(this, std::move(adminConnection), std::move(mainConnection)));
}

UserAssignmentDialog::UserAssignmentDialog(QWidget* parent, NetworkPtr adminConnection, NetworkPtr mainConnection,
                                           const UserAssignmentWidget::Lists& lists)
    : KYRDialog(parent, DefaultButtons, true) {
    setupContent(new UserAssignmentWidget(this, std::move(adminConnection), std::move(mainConnection), lists));
}

// Connects widget and dialog. A change of the top item starts the listing of that user's groups
// only through the connection made here; the widget does not make it itself.
void UserAssignmentDialog::setupContent(UserAssignmentWidget* widget) {
    setWindowTitle(tr("Assign Groups to Users"));
    m_widget = widget;
    SetContentWidget(m_widget);
    m_apply = AddApplyButton(this, SLOT(apply()));
    m_apply->setEnabled(false);
    connect(m_widget, SIGNAL(TopItemChanged(const IListableItem*)), m_widget,
            SLOT(ListGroupsForUser(const IListableItem*)));
    connect(m_widget, &AssignmentWidget::ViewChanged, m_apply, [this](bool changed) {
        // The state is kept even while a call is running, so that followBusy can give the Apply
        // button its right state when the call ends.
        m_changed = changed;
        m_apply->setEnabled(changed && !m_widget->isBusy());
    });
    m_widget->setBusyFollower([this](bool busy) { followBusy(busy); });
}

void UserAssignmentDialog::followBusy(bool busy) {
    // Cancel stays: closing the dialog stops its call.
    if (auto* ok = ButtonBox->button(QDialogButtonBox::Ok)) ok->setEnabled(!busy);
    m_apply->setEnabled(!busy && m_changed);
}

// Saves, then closes. While a call runs, nothing happens, so the dialog can't close in the middle
// of a commit.
void UserAssignmentDialog::accept() {
    if (m_widget->isBusy()) return;
    // With no target and no selected user there is nobody to save for, and CommitChanges would
    // throw, so the dialog just closes.
    if (!m_widget->GetCommitToUser() && !m_widget->getCurrentTopItem()) return QDialog::accept();
    // A refused or stopped commit keeps the dialog open.
    m_widget->CommitChanges([this](UserAssignmentWidget::Outcome outcome) {
        if (outcome == UserAssignmentWidget::Outcome::Committed) QDialog::accept();
    });
}

void UserAssignmentDialog::reject() {
    // A stopped commit keeps its moves recorded, so the discard comes after the stop.
    m_widget->stopCalls();
    m_widget->DiscardChanges();
    QDialog::reject();
}

void UserAssignmentDialog::apply() {
    if (!m_widget->isBusy()) m_widget->CommitChanges();
}

// ---- CreateUserWidget, CreateUserDialog ------------------------------------------------------

namespace {

// Cuts white space at both ends, as the global locale defines it; b and e mark the half-open range
// that is kept. Two blanks, "ab" and one blank give b = 2 and e = 4, so substr(2, 2) is "ab". For
// blanks only, b meets e and the result is empty.
std::string trimmed(const QString& text) {
    const std::string s = ToStdString(text);
    const std::locale locale;
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(s[b], locale)) ++b;
    while (e > b && std::isspace(s[e - 1], locale)) --e;
    return s.substr(b, e - b);
}

}  // namespace

CreateUserWidget::CreateUserWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // The rows of the access level chooser, in the form's order, carry their levels.
    const int levels[] = {ACCESS_READ, ACCESS_WRITE, ACCESS_ADMIN};
    for (int row = 0; row < int(std::size(levels)); ++row) cmbx_accessLevel->setItemData(row, levels[row]);
}

std::string CreateUserWidget::GetUsername() const { return trimmed(edt_userName->text()); }
void CreateUserWidget::setUsername(const QString& name) { edt_userName->setText(name); }
// Gives 0 when no row is chosen, since an empty QVariant converts to 0.
int CreateUserWidget::accessLevel() const { return cmbx_accessLevel->currentData().toInt(); }

// Fills the chooser in the order of the model, one row per group. getCurrentGroup relies on that:
// the row is the index into m_groups. A null model leaves the chooser empty.
void CreateUserWidget::setGroups(boost::shared_ptr<boost::ptr_vector<GroupItem>> groups) {
    m_groups = std::move(groups);
    cmbx_initialGroup->clear();
    if (!m_groups) return;
    for (const auto& group : *m_groups) cmbx_initialGroup->addItem(group.ToString());
}

// The pointer leads into m_groups and is valid only until setGroups replaces the model, so copy
// what has to last. Throws without a model or when no row matches it.
const GroupItem* CreateUserWidget::getCurrentGroup() const {
    if (!m_groups) throw ex::KYRRuntimeException("Model groups is not set.", 1);
    const int row = cmbx_initialGroup->currentIndex();
    if (row < 0 || row >= int(m_groups->size()))
        throw ex::KYRRuntimeException("Selected group is invalid due to its model.", 1);
    return &(*m_groups)[std::size_t(row)];
}

// If there is a group named "everybody", in upper or lower case, it is preselected and the chooser
// hidden. The hidden chooser keeps its row, so getCurrentGroup still works. Without such a group
// the choice is shown. Call it after setGroups.
void CreateUserWidget::trySetGroupEverybody() {
    if (m_groups) {
        for (std::size_t i = 0; i < m_groups->size(); ++i) {
            if ((*m_groups)[i].ToString().toUpper() == QStringLiteral("EVERYBODY")) {
                cmbx_initialGroup->setCurrentIndex(int(i));
                cmbx_initialGroup->hide();
                lbl_initialGroup->hide();
                return;
            }
        }
    }
    cmbx_initialGroup->show();
    lbl_initialGroup->show();
}

// Returns true or throws BadUserInput with the reason. The name is trimmed before the check, so
// blanks around it are accepted and only those inside are refused; the password is compared as
// typed, with its blanks.
bool CreateUserWidget::testInput() {
    const std::string name = GetUsername();
    if (name.empty()) throw ex::BadUserInput("Username is empty.", 1);
    if (name.find(' ') != std::string::npos) throw ex::BadUserInput("Username has spaces.", 1);
    // A new account never gets an empty password, nor one derived from its name.
    const QString password = edt_password->text();
    if (password.isEmpty()) throw ex::BadUserInput("Password is empty.", 1);
    if (password != edt_passwordRepeat->text()) throw ex::BadUserInput("Passwords do not match.", 1);
    // Upper and lower case make no difference: for the name "bob", the password "xBOBx" is refused
    // too.
    if (password.compare(ToQString(name), Qt::CaseInsensitive) == 0 ||
        password.contains(ToQString(name), Qt::CaseInsensitive)) {
        throw ex::BadUserInput("Password must not contain the username.", 1);
    }
    return true;
}

// Collects what the server call needs as copies, so the form is not read during the call. An empty
// result means the user has already been told why; other errors are logged, shown and thrown on.
std::optional<CreateUserWidget::NewUser> CreateUserWidget::newUserFromInput(const NetworkPtr& connection) {
    NewUser user;
    try {
        if (!connection) throw ex::KYRRuntimeException("Bad connection pointer.", 1);
        user.name = GetUsername();
        // Without a group to join nothing is sent, and that is told once, in words.
        if (!m_groups || m_groups->empty() || cmbx_initialGroup->currentIndex() < 0) {
            askUser(QMessageBox::Critical, this, tr("Input error"),
                    tr("There is no group the new user could join. Create a group first."));
            return std::nullopt;
        }
        const GroupItem* group = getCurrentGroup();
        if (user.name.empty()) {
            askUser(QMessageBox::Critical, this, tr("Input error"), tr("Type in a username!"));
            return std::nullopt;
        }
        user.password = ToStdString(edt_password->text());
        user.accessLevel = accessLevel();
        user.group = group->group;
        return user;
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string("Creating user ") + user.name + " failed: " + e.what());
        askUser(QMessageBox::Critical, this, tr("Creating failed"),
                tr("Creating user failed. See log to get detailed information!"));
        throw;
    }
}

// Two requests that are not undone together: the account is made first, then added to its group.
// The flag is set in between, so after an exception the caller can tell whether the account
// exists.
void CreateUserWidget::createUser(NetworkInterface& connection, const NewUser& user, bool& created) {
    auto made = connection.CreateUserWithAccessLevel(user.name, user.password, user.accessLevel);
    created = true;
    // If the server returns no user object, one with the name and kInvalidId stands in for it.
    connection.AddUserToGroup(made ? *made : User(kInvalidId, user.name), user.group);
}

namespace {

/// The form and Ok of a create dialog, off while its creation runs.
void setCreating(KYRDialog& dialog, bool creating) {
    if (dialog.getContent()) dialog.getContent()->setEnabled(!creating);
    if (auto* ok = dialog.ButtonBox->button(QDialogButtonBox::Ok)) ok->setEnabled(!creating);
}

/// Runs a create dialog's call as a stoppable task; `context` (a child of the dialog) is its
/// context until the answer came, and deleting it stops the call.
void runCreation(KYRDialog& dialog, QPointer<QObject>& context, const QString& label, std::function<void()> call,
                 std::function<void(const ServerAnswer&)> then) {
    setCreating(dialog, true);
    context = new QObject(&dialog);
    QObject* own = context;
    callServerThen(own, label, std::move(call), [&dialog, &context, own, then = std::move(then)](const ServerAnswer& answer) {
        // Cleared first, so the dialog counts as idle again. The object itself goes with
        // deleteLater, because this function still runs in its context. The follow-up comes last,
        // as it may close the dialog.
        context.clear();
        own->deleteLater();
        setCreating(dialog, false);
        then(answer);
    });
}

void stopCreation(KYRDialog& dialog, QPointer<QObject>& context) {
    // Deleting a null pointer does nothing, so this also works when no call is running. The
    // QPointer turns null by itself when its object is deleted.
    delete context.data();
    setCreating(dialog, false);
}

}  // namespace

// Reads the groups itself and blocks until they have arrived; a null connection gives a dialog
// without groups. The connection is copied, not moved, because the same argument list also reads
// through it.
CreateUserDialog::CreateUserDialog(QWidget* parent, NetworkPtr connection)
    : CreateUserDialog(parent, connection, connection ? connection->GetAllKYRGroups() : GroupListPtr()) {}

CreateUserDialog::CreateUserDialog(QWidget* parent, NetworkPtr connection, const GroupListPtr& groups)
    : KYRDialog(parent, DefaultButtons, true), m_connection(std::move(connection)) {
    setWindowTitle(tr("Create a new KYR user"));
    m_widget = new CreateUserWidget(this);
    SetContentWidget(m_widget);
    m_widget->setGroups(boost::make_shared<boost::ptr_vector<GroupItem>>(
        MakeGroupItems(groups ? *groups : std::vector<GroupPtr>{})));
    // Needs the groups set just before, since it looks for its name among them.
    m_widget->trySetGroupEverybody();
}

std::string CreateUserDialog::getUsername() const { return m_widget->GetUsername(); }
void CreateUserDialog::setUsername(const QString& name) {
    if (m_widget) m_widget->setUsername(name);
}

namespace {
/// The input check of both create dialogs: "Bad input." with the reason, the dialog stays open.
template <typename W>
bool inputAccepted(QWidget* parent, W* widget) {
    try {
        return widget->testInput();
    } catch (const ex::BadUserInput& e) {
        askUser(QMessageBox::Critical, parent, QString(), QObject::tr("Bad input."), QMessageBox::Ok,
                QMessageBox::NoButton, ToQString(e.message));
        return false;
    }
}
}  // namespace

void CreateUserDialog::accept() {
    if (m_call || !inputAccepted(this, m_widget)) return;
    const auto user = m_widget->newUserFromInput(m_connection);
    // The user has already seen the reason, so the dialog just stays open for a correction.
    if (!user) return;
    auto connection = m_connection;
    // Shared between call and answer, because the value is needed after the call has ended, even
    // when it ended with an exception.
    auto created = std::make_shared<bool>(false);
    runCreation(
        *this, m_call, tr("Creating user %1").arg(ToQString(user->name)),
        [connection, user = *user, created] { CreateUserWidget::createUser(*connection, user, *created); },
        [this, name = user->name, group = user->group.name, created](const ServerAnswer& answer) {
            if (answer.stopped) return;
            // The password is not kept once the server has it.
            if (*created) {
                m_widget->edt_password->clear();
                m_widget->edt_passwordRepeat->clear();
            }
            if (answer.error) {
                Utils::Console::SendError("Creating user " + name + " failed: " + answer.message());
                const QString text =
                    *created ? tr("User %1 was created, but adding it to its initial group failed. See log to get "
                                  "detailed information!")
                                   .arg(ToQString(name))
                             : tr("Creating user failed. See log to get detailed information!");
                showRefusal(QMessageBox::Critical, this, tr("Creating failed"), {text, ToQString(answer.message())});
                return;
            }
            Utils::Console::SendStatus("User " + name + " created and assingned to group " + group);
            QDialog::accept();
        });
}

void CreateUserDialog::reject() {
    // Stops a running creation before the dialog closes, so that no answer is handled for a closed
    // dialog.
    stopCreation(*this, m_call);
    QDialog::reject();
}

// ---- CreateGroupWidget, CreateGroupDialog ----------------------------------------------------

CreateGroupWidget::CreateGroupWidget(QWidget* parent) : QWidget(parent) { setupUi(this); }

std::string CreateGroupWidget::getGroupname() const { return trimmed(edt_groupName->text()); }
void CreateGroupWidget::setGroupname(const QString& name) { edt_groupName->setText(name); }

// Same contract as the user form: true, or BadUserInput with the reason. Blanks around the name
// have been trimmed away, so only those inside are refused.
bool CreateGroupWidget::testInput() {
    const std::string name = getGroupname();
    if (name.empty()) throw ex::BadUserInput("Empty groupname.", 1);
    if (name.find(' ') != std::string::npos) throw ex::BadUserInput("Groupname has spaces.", 1);
    return true;
}

CreateGroupDialog::CreateGroupDialog(QWidget* parent, NetworkPtr connection)
    : KYRDialog(parent, DefaultButtons, true), m_connection(std::move(connection)) {
    setWindowTitle(tr("Create a new KYR Group"));
    m_widget = new CreateGroupWidget(this);
    SetContentWidget(m_widget);
}

std::string CreateGroupDialog::getGroupName() const { return m_widget->getGroupname(); }
void CreateGroupDialog::setGroupname(const QString& name) {
    if (m_widget) m_widget->setGroupname(name);
}

// Checks the input, then creates the group as a task. The dialog closes only on success; after a
// failure the name stays in the form for another try.
void CreateGroupDialog::accept() {
    if (m_call || !inputAccepted(this, m_widget)) return;
    const std::string name = m_widget->getGroupname();
    if (!m_connection) {
        Utils::Console::SendError("Creating group failed: Bad connection pointer.");
        askUser(QMessageBox::Critical, this, tr("Creating failed"),
                tr("Creating group failed. See log to get detailed information!"));
        // Logged and shown first, since the exception leaves this method and no answer follows
        // that could report it.
        throw ex::KYRRuntimeException("Bad connection pointer.", 1);
    }
    if (name.empty()) {
        askUser(QMessageBox::Critical, this, tr("Input error"), tr("Type in a groupname!"));
        return;
    }
    auto connection = m_connection;
    // The call holds its own copies of the connection and the name, so later edits in the form
    // don't affect it.
    runCreation(
        *this, m_call, tr("Creating group %1").arg(ToQString(name)), [connection, name] { connection->CreateGroup(name); },
        [this, name](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (answer.error) {
                Utils::Console::SendError("Creating group failed: " + answer.message());
                showRefusal(QMessageBox::Critical, this, tr("Creating failed"),
                            {tr("Creating group failed. See log to get detailed information!"), ToQString(answer.message())});
                return;
            }
            Utils::Console::SendStatus("Group " + name + " created.");
            QDialog::accept();
        });
}

void CreateGroupDialog::reject() {
    stopCreation(*this, m_call);
    QDialog::reject();
}

}  // namespace KYR::ClientGUI
