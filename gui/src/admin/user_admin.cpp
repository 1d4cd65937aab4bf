#include "kyr_gui/admin/user_admin.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <boost/make_shared.hpp>

#include <iterator>
#include <locale>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// ---- AssignmentWidget ------------------------------------------------------------------------

AssignmentWidget::AssignmentWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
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

void AssignmentWidget::requireRecording(const char* operation) const {
    if (!m_recording) {
        ex::KYRRuntimeException error("Movement was not recorded.", 1);
        error.appendDetails(std::string("AssignmentWidget::") + operation);
        throw error;
    }
}

void AssignmentWidget::SetTopList(const ListModel& items) {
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

IListableItem* AssignmentWidget::removeMatching(ListModel& list, const IListableItem* item) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->compare(item)) return list.release(it).release();
    }
    return nullptr;
}

IListableItem* AssignmentWidget::findByEntry(ListModel& list, const QListWidgetItem* entry) {
    if (!entry) return nullptr;
    for (auto& item : list)
        if (item.getWidgetItem() == entry) return &item;
    return nullptr;
}

IListableItem* AssignmentWidget::RemoveItemFromTopList(const IListableItem* item) {
    if (m_previousTop && m_previousTop->compare(item)) m_previousTop = nullptr;
    IListableItem* taken = removeMatching(m_top, item);
    UpdateTopList();
    return taken;
}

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

void AssignmentWidget::UpdateTopList() {
    lst_topList->clear();
    for (auto& item : m_top) item.AddItemToWidget(lst_topList);
}

void AssignmentWidget::UpdateLeftList() {
    lst_leftList->clear();
    for (auto& item : m_left) item.AddItemToWidget(lst_leftList);
    if (lst_leftList->count() == 0) btn_leftToRight->setEnabled(false);
}

void AssignmentWidget::UpdateRightList() {
    lst_rightList->clear();
    for (auto& item : m_right) item.AddItemToWidget(lst_rightList);
    if (lst_rightList->count() == 0) btn_rightToLeft->setEnabled(false);
}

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

void AssignmentWidget::MoveRightFromLeftList(const ListModel& items) {
    for (const auto& pattern : items) {
        IListableItem* taken = RemoveItemFromLeftList(&pattern);
        if (!taken) continue;
        AddRight(taken);
        if (m_recording) {
            if (IListableItem* undone = removeMatching(m_leftMoved, taken)) delete undone;
            else m_rightMoved.push_back(taken->clone());
        }
    }
    emit ViewChanged(true);
}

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

void AssignmentWidget::CreateNewInTopList(IListableItem* item) {
    AddTop(item);
    if (m_recording) m_topCreated.push_back(item->clone());
}

void AssignmentWidget::CreateNewInLeftList(IListableItem* item) {
    AddLeft(item);
    if (m_recording) m_leftCreated.push_back(item->clone());
}

boost::shared_ptr<IListableItem> AssignmentWidget::getCurrentTopItem() {
    ListModel selected = GetSelected(m_top);
    if (selected.empty()) return {};
    return boost::shared_ptr<IListableItem>(selected.release(selected.begin()).release());
}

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

void AssignmentWidget::TopItemChanged(QListWidgetItem* current, QListWidgetItem* previous) {
    IListableItem* now = findByEntry(m_top, current);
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
    btn_leftToRight->setEnabled(n > 0 && t > 0);
    btn_removeLeft->setEnabled(n > 0);
}

void AssignmentWidget::RightItemSelectionChanged() {
    btn_rightToLeft->setEnabled(!lst_rightList->selectedItems().isEmpty());
}

void AssignmentWidget::MoveSelectionLeft2Right() { MoveRightFromLeftList(GetSelected(m_left)); }
void AssignmentWidget::MoveSelectionRight2Left() { MoveLeftFromRightList(GetSelected(m_right)); }

void AssignmentWidget::LeftDropSelected() {
    ListModel selected = GetSelected(m_left);
    DropFromLeftList(selected);
    emit DropedFromLeft(selected);
}

void AssignmentWidget::TopDropSelected() {
    ListModel selected = GetSelected(m_top);
    DropFromTopList(selected);
    emit DropedFromTop(selected);
}

// ---- UserAssignmentWidget --------------------------------------------------------------------

namespace {

template <typename T>
ListModel toModel(const boost::ptr_vector<T>& items) {
    ListModel model;
    for (const auto& item : items) model.push_back(item.clone());
    return model;
}

std::string itemName(const IListableItem& item) { return ToStdString(item.ToString()); }

}  // namespace

UserAssignmentWidget::UserAssignmentWidget(QWidget* parent, NetworkPtr adminConnection, NetworkPtr mainConnection)
    : AssignmentWidget(parent), m_admin(std::move(adminConnection)), m_main(std::move(mainConnection)) {
    RefreshUserList();
    RefreshLeftGroupList();
    connect(lst_topList, SIGNAL(selectionCleared()), this, SLOT(ListGroupsForUser()));
}

UserAssignmentWidget::Lists UserAssignmentWidget::readLists(NetworkInterface& adminConnection) {
    return {adminConnection.GetAllKYRUsers(), adminConnection.GetAllKYRGroups()};
}

UserAssignmentWidget::UserAssignmentWidget(QWidget* parent, NetworkPtr adminConnection, NetworkPtr mainConnection,
                                           const Lists& lists)
    : AssignmentWidget(parent), m_admin(std::move(adminConnection)), m_main(std::move(mainConnection)) {
    SetUsers(MakeUserItems(lists.users ? *lists.users : std::vector<UserPtr>{}));
    SetGroups(MakeGroupItems(lists.groups ? *lists.groups : std::vector<GroupPtr>{}));
    connect(lst_topList, SIGNAL(selectionCleared()), this, SLOT(ListGroupsForUser()));
}

void UserAssignmentWidget::SetUsers(const boost::ptr_vector<UserItem>& users) { SetTopList(toModel(users)); }
void UserAssignmentWidget::SetGroups(const boost::ptr_vector<GroupItem>& groups) { SetLeftList(toModel(groups)); }

void UserAssignmentWidget::SetDedicated(const boost::ptr_vector<GroupItem>& groups) {
    SetRightList(ListModel());
    for (const auto& group : groups) {
        IListableItem* taken = RemoveItemFromLeftList(&group);
        if (taken) AddRight(taken);
    }
}

void UserAssignmentWidget::RefreshUserList() {
    auto users = m_admin->GetAllKYRUsers();
    SetUsers(MakeUserItems(users ? *users : std::vector<UserPtr>{}));
}

void UserAssignmentWidget::RefreshLeftGroupList() {
    auto groups = m_admin->GetAllKYRGroups();
    SetGroups(MakeGroupItems(groups ? *groups : std::vector<GroupPtr>{}));
}

QString UserAssignmentWidget::ConcateListToMsgboxString(const ListModel& items) {
    QStringList texts;
    for (const auto& item : items) texts << item.ToString();
    return texts.join(QStringLiteral(", "));
}

bool UserAssignmentWidget::IfUncommitedChangesShowMessageBox() {
    if (!isRecording()) return false;
    if (GetLeftMoved().empty() && GetRightMoved().empty()) return false;
    return askUser(QMessageBox::Warning, this, QString(), tr("There are uncommitted changes."),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, tr("Save changes?")) != QMessageBox::No;
}

void UserAssignmentWidget::DiscardChanges() {
    StartRecordMovement();
    m_commitToUser = nullptr;
    m_commitToCopy.reset();
}

void UserAssignmentWidget::settlePendingMoves(const IListableItem* commitTo) {
    if (IfUncommitedChangesShowMessageBox()) {
        if (commitTo) {
            m_commitToCopy.reset(commitTo->clone());
            m_commitToUser = m_commitToCopy.get();
        }
        CommitChanges();
    } else {
        DiscardChanges();
    }
}

void UserAssignmentWidget::relist(const std::string& userName) {
    for (const auto& item : GetTopList()) {
        if (itemName(item) != userName) continue;
        for (int row = 0; row < lst_topList->count(); ++row) {
            if (ToStdString(lst_topList->item(row)->text()) == userName) {
                QSignalBlocker block(lst_topList);
                lst_topList->setCurrentRow(row);
            }
        }
        const auto copy = std::unique_ptr<IListableItem>(item.clone());
        ListGroupsForUser(copy.get());
        return;
    }
    ListGroupsForUser(static_cast<const IListableItem*>(nullptr));
}

bool UserAssignmentWidget::CommitChanges() {
    if (!isRecording()) {
        DiscardChanges();
        return true;
    }
    const ListModel revoke = GetLeftMoved();
    const ListModel grant = GetRightMoved();
    std::unique_ptr<IListableItem> selectedUser;
    const IListableItem* target = m_commitToUser;
    if (!target) {
        auto current = getCurrentTopItem();
        if (current) {
            selectedUser.reset(current->clone());
            target = selectedUser.get();
        }
    }
    const auto* user = dynamic_cast<const UserItem*>(target);
    if (!user) throw ex::CommitFailed("Commit failed. Invalid user pointer.", 1);
    const User who = user->user;

    // Each call's outcome, so that a refused one is reported with what was done before it.
    std::vector<std::pair<QString, QString>> done;  // (action, outcome)
    auto fail = [&](const QString& title, const QString& text, const std::exception& e) {
        askUser(QMessageBox::Critical, this, title, text, QMessageBox::Ok, QMessageBox::NoButton, QString(),
                [&] {
                    QStringList lines;
                    for (const auto& [action, outcome] : done) lines << action + QStringLiteral(": ") + outcome;
                    lines << tr("Failed: %1").arg(ToQString(e.what()));
                    return lines.join(QStringLiteral("\n"));
                }());
        Utils::Console::SendError(std::string("Committing the groups of user ") + who.name + " failed: " + e.what());
        DiscardChanges();
        // The server holds what was sent before the failure: show its state, not the moves.
        relist(who.name);
        return false;
    };
    for (const auto& entry : revoke) {
        const auto* group = dynamic_cast<const GroupItem*>(&entry);
        if (!group) {
            Utils::Console::SendDebug("UserAssignmentWidget::CommitChanges(): Invalid Group item found in revokeList.");
            continue;
        }
        try {
            m_admin->DropUserFromGroup(who, group->group);
        } catch (const std::exception& e) {
            return fail(tr("Revoke failed"),
                        tr("Dropping user %1 from group %2 failed. See log to get detailed information!")
                            .arg(ToQString(who.name), group->ToString()),
                        e);
        }
        done.emplace_back(tr("User %1 dropped from group %2").arg(ToQString(who.name), group->ToString()), tr("done"));
        Utils::Console::SendStatus(ToStdString(done.back().first));
    }
    for (const auto& entry : grant) {
        const auto* group = dynamic_cast<const GroupItem*>(&entry);
        if (!group) {
            Utils::Console::SendDebug("UserAssignmentWidget::CommitChanges(): Invalid Group item found in grantList.");
            continue;
        }
        try {
            m_admin->AddUserToGroup(who, group->group);
        } catch (const std::exception& e) {
            return fail(tr("Grant failed"),
                        tr("Adding user %1 to group %2 failed. See log to get detailed information!")
                            .arg(ToQString(who.name), group->ToString()),
                        e);
        }
        done.emplace_back(tr("User %1 addeded to group %2").arg(ToQString(who.name), group->ToString()), tr("done"));
        Utils::Console::SendStatus(ToStdString(done.back().first));
    }
    emit ViewChanged(false);
    DiscardChanges();
    return true;
}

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
    settlePendingMoves(current);
    SetRightList(ListModel());
    RefreshLeftGroupList();
    btn_addLeft->setEnabled(true);
    btn_removeLeft->setEnabled(false);
    lst_rightList->setEnabled(false);
}

void UserAssignmentWidget::ListGroupsForUser(const IListableItem* item) {
    std::unique_ptr<IListableItem> previous;
    if (previousTopItem()) previous.reset(previousTopItem()->clone());
    std::unique_ptr<IListableItem> listed;
    if (item) listed.reset(item->clone());
    settlePendingMoves(previous.get());
    const auto* user = dynamic_cast<const UserItem*>(listed.get());
    if (!user) {
        SetRightList(ListModel());
        RefreshLeftGroupList();
        btn_addLeft->setEnabled(true);
        btn_removeLeft->setEnabled(false);
        lst_rightList->setEnabled(false);
        return;
    }
    GroupListPtr own, all;
    try {
        own = m_admin->GetGroupsByUser(user->user);
        all = m_admin->GetAllKYRGroups();
    } catch (...) {
        // The lists hold the groups of the user listed before: none is shown as this user's.
        SetLeftList(ListModel());
        SetRightList(ListModel());
        throw;
    }
    SetGroups(MakeGroupItems(all ? *all : std::vector<GroupPtr>{}));
    SetDedicated(MakeGroupItems(own ? *own : std::vector<GroupPtr>{}));
    StartRecordMovement();
}

void UserAssignmentWidget::TopCreateNew() {
    auto current = getCurrentTopItem();
    settlePendingMoves(nullptr);
    CreateUserDialog dialog(this, m_admin);
    if (execDialog(dialog) == QDialog::Accepted) RefreshUserList();
}

void UserAssignmentWidget::LeftCreateNew() {
    settlePendingMoves(nullptr);
    CreateGroupDialog dialog(this, m_admin);
    if (execDialog(dialog) != QDialog::Accepted) return;
    if (auto current = getCurrentTopItem()) {
        ListGroupsForUser(current.get());
    } else {
        RefreshLeftGroupList();
    }
}

void UserAssignmentWidget::TopDropSelected() {
    settlePendingMoves(nullptr);
    ListModel selected = GetSelected(GetTopList());
    if (selected.empty()) return;
    if (askUser(QMessageBox::Warning, this, QString(), tr("Really drop User(s)?"), QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No,
                tr("Are you sure to drop the selected user(s) [%1] and all its data?")
                    .arg(ConcateListToMsgboxString(selected))) != QMessageBox::Yes) {
        return;
    }
    QStringList dropped;
    for (const auto& entry : selected) {
        const auto* user = dynamic_cast<const UserItem*>(&entry);
        if (!user) throw ex::KYRRuntimeException("Try to cast IListableItem to UserItem, but casting failed.", 1);
        try {
            // Dropping the user of the main connection ends that connection first.
            if (m_main && user->user.name == m_main->getUserName()) m_main->disconnect();
            m_admin->DropUser(user->user);
        } catch (const std::exception& e) {
            askUser(QMessageBox::Critical, this, tr("Dropping user failed"),
                    tr("Dropping user %1 failed. See log to get detailed information!").arg(user->ToString()),
                    QMessageBox::Ok, QMessageBox::NoButton, QString(),
                    (dropped.isEmpty() ? QString() : tr("Dropped: %1\n").arg(dropped.join(QStringLiteral(", ")))) +
                        tr("Failed: %1").arg(ToQString(e.what())));
            Utils::Console::SendError("Dropping user " + user->user.name + " failed: " + e.what());
            // The list shows what the server holds now.
            RefreshUserList();
            RefreshLeftGroupList();
            return;
        }
        dropped << user->ToString();
        Utils::Console::SendStatus("User " + user->user.name + " dropped");
    }
    AssignmentWidget::TopDropSelected();
}

void UserAssignmentWidget::LeftDropSelected() {
    settlePendingMoves(nullptr);
    ListModel selected = GetSelected(GetLeftList());
    if (selected.empty()) return;
    if (askUser(QMessageBox::Warning, this, QString(), tr("Really drop Group(s)?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                tr("Are you sure to drop the selected group(s) [%1]?").arg(ConcateListToMsgboxString(selected))) !=
        QMessageBox::Yes) {
        return;
    }
    QStringList dropped;
    for (const auto& entry : selected) {
        const auto* group = dynamic_cast<const GroupItem*>(&entry);
        if (!group) throw ex::KYRRuntimeException("Try to cast IListableItem to GroupItem, but casting failed.", 1);
        try {
            m_admin->DropGroup(group->group);
        } catch (const std::exception& e) {
            askUser(QMessageBox::Critical, this, tr("Dropping group failed"),
                    tr("Dropping group %1 failed. See log to get detailed information!").arg(group->ToString()),
                    QMessageBox::Ok, QMessageBox::NoButton, QString(),
                    (dropped.isEmpty() ? QString() : tr("Dropped: %1\n").arg(dropped.join(QStringLiteral(", ")))) +
                        tr("Failed: %1").arg(ToQString(e.what())));
            Utils::Console::SendError("Dropping group " + group->group.name + " failed: " + e.what());
            if (auto current = getCurrentTopItem()) relist(itemName(*current));
            else RefreshLeftGroupList();
            return;
        }
        dropped << group->ToString();
        Utils::Console::SendStatus("Group " + group->group.name + " dropped");
    }
    AssignmentWidget::LeftDropSelected();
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

void UserAssignmentDialog::setupContent(UserAssignmentWidget* widget) {
    setWindowTitle(tr("Assign Groups to Users"));
    m_widget = widget;
    SetContentWidget(m_widget);
    m_apply = AddApplyButton(this, SLOT(apply()));
    m_apply->setEnabled(false);
    connect(m_widget, SIGNAL(TopItemChanged(const IListableItem*)), m_widget,
            SLOT(ListGroupsForUser(const IListableItem*)));
    connect(m_widget, &AssignmentWidget::ViewChanged, m_apply, &QPushButton::setEnabled);
}

void UserAssignmentDialog::accept() {
    if (m_widget->GetCommitToUser() || m_widget->getCurrentTopItem()) {
        // A refused commit keeps the dialog open on the reloaded lists.
        if (!m_widget->CommitChanges()) return;
    }
    QDialog::accept();
}

void UserAssignmentDialog::reject() {
    m_widget->DiscardChanges();
    QDialog::reject();
}

void UserAssignmentDialog::apply() { m_widget->CommitChanges(); }

// ---- CreateUserWidget, CreateUserDialog ------------------------------------------------------

namespace {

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
int CreateUserWidget::accessLevel() const { return cmbx_accessLevel->currentData().toInt(); }

void CreateUserWidget::setGroups(boost::shared_ptr<boost::ptr_vector<GroupItem>> groups) {
    m_groups = std::move(groups);
    cmbx_initialGroup->clear();
    if (!m_groups) return;
    for (const auto& group : *m_groups) cmbx_initialGroup->addItem(group.ToString());
}

const GroupItem* CreateUserWidget::getCurrentGroup() const {
    if (!m_groups) throw ex::KYRRuntimeException("Model groups is not set.", 1);
    const int row = cmbx_initialGroup->currentIndex();
    if (row < 0 || row >= int(m_groups->size()))
        throw ex::KYRRuntimeException("Selected group is invalid due to its model.", 1);
    return &(*m_groups)[std::size_t(row)];
}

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

bool CreateUserWidget::testInput() {
    const std::string name = GetUsername();
    if (name.empty()) throw ex::BadUserInput("Username is empty.", 1);
    if (name.find(' ') != std::string::npos) throw ex::BadUserInput("Username has spaces.", 1);
    // A new account never gets an empty password, nor one derived from its name.
    const QString password = edt_password->text();
    if (password.isEmpty()) throw ex::BadUserInput("Password is empty.", 1);
    if (password != edt_passwordRepeat->text()) throw ex::BadUserInput("Passwords do not match.", 1);
    if (password.compare(ToQString(name), Qt::CaseInsensitive) == 0 ||
        password.contains(ToQString(name), Qt::CaseInsensitive)) {
        throw ex::BadUserInput("Password must not contain the username.", 1);
    }
    return true;
}

bool CreateUserWidget::CreateUser(NetworkPtr connection) {
    std::string name;
    bool created = false;
    try {
        if (!connection) throw ex::KYRRuntimeException("Bad connection pointer.", 1);
        name = GetUsername();
        // Without a group to join this throws before anything is sent.
        const GroupItem* group = getCurrentGroup();
        if (name.empty()) {
            askUser(QMessageBox::Critical, this, tr("Input error"), tr("Type in a username!"));
            return false;
        }
        const std::string password = ToStdString(edt_password->text());
        auto user = connection->CreateUserWithAccessLevel(name, password, accessLevel());
        created = true;
        // The password is not kept once the server has it.
        edt_password->clear();
        edt_passwordRepeat->clear();
        connection->AddUserToGroup(user ? *user : User(kInvalidId, name), group->group);
        Utils::Console::SendStatus("User " + name + " created and assingned to group " + group->group.name);
        return true;
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string("Creating user ") + name + " failed: " + e.what());
        if (created) {
            askUser(QMessageBox::Critical, this, tr("Creating failed"),
                    tr("User %1 was created, but adding it to its initial group failed. See log to get detailed "
                       "information!")
                        .arg(ToQString(name)));
        } else {
            askUser(QMessageBox::Critical, this, tr("Creating failed"),
                    tr("Creating user failed. See log to get detailed information!"));
        }
        throw;
    }
}

CreateUserDialog::CreateUserDialog(QWidget* parent, NetworkPtr connection)
    : KYRDialog(parent, DefaultButtons, true), m_connection(std::move(connection)) {
    setWindowTitle(tr("Create a new KYR user"));
    m_widget = new CreateUserWidget(this);
    SetContentWidget(m_widget);
    auto groups = m_connection ? m_connection->GetAllKYRGroups() : GroupListPtr();
    m_widget->setGroups(boost::make_shared<boost::ptr_vector<GroupItem>>(
        MakeGroupItems(groups ? *groups : std::vector<GroupPtr>{})));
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
    if (!inputAccepted(this, m_widget)) return;
    if (m_widget->CreateUser(m_connection)) QDialog::accept();
}

void CreateUserDialog::reject() { QDialog::reject(); }

// ---- CreateGroupWidget, CreateGroupDialog ----------------------------------------------------

CreateGroupWidget::CreateGroupWidget(QWidget* parent) : QWidget(parent) { setupUi(this); }

std::string CreateGroupWidget::getGroupname() const { return trimmed(edt_groupName->text()); }
void CreateGroupWidget::setGroupname(const QString& name) { edt_groupName->setText(name); }

bool CreateGroupWidget::testInput() {
    const std::string name = getGroupname();
    if (name.empty()) throw ex::BadUserInput("Empty groupname.", 1);
    if (name.find(' ') != std::string::npos) throw ex::BadUserInput("Groupname has spaces.", 1);
    return true;
}

bool CreateGroupWidget::CreateGroup(NetworkPtr connection) {
    try {
        if (!connection) throw ex::KYRRuntimeException("Bad connection pointer.", 1);
        const std::string name = getGroupname();
        if (name.empty()) {
            askUser(QMessageBox::Critical, this, tr("Input error"), tr("Type in a groupname!"));
            return false;
        }
        connection->CreateGroup(name);
        Utils::Console::SendStatus("Group " + name + " created.");
        return true;
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string("Creating group failed: ") + e.what());
        askUser(QMessageBox::Critical, this, tr("Creating failed"),
                tr("Creating group failed. See log to get detailed information!"));
        throw;
    }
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

void CreateGroupDialog::accept() {
    if (!inputAccepted(this, m_widget)) return;
    if (m_widget->CreateGroup(m_connection)) QDialog::accept();
}

void CreateGroupDialog::reject() { QDialog::reject(); }

}  // namespace KYR::ClientGUI
