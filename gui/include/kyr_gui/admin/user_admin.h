#pragma once
// Administration of users and groups: the three-list assignment editor, the dialog that assigns
// groups to users, and the dialogs that create a user or a group.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/admin/listable_items.h"

#include "kyr_api-3/network_interface.h"

#include "ui_assignment_widget.h"
#include "ui_create_group.h"
#include "ui_create_user.h"

#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <string>

class QListWidgetItem;

namespace KYR::ClientGUI {

/// Subjects (top), the candidates not assigned to the current subject (left) and those assigned
/// to it (right). While recording, moves, creations and drops are kept in six change lists.
/// The controls are the members of the form "widget_Assignment" (assignment_widget.ui).
class AssignmentWidget : public QWidget, public Ui::widget_Assignment {
    Q_OBJECT
public:
    explicit AssignmentWidget(QWidget* parent = nullptr);
    ~AssignmentWidget() override;

    void StartRecordMovement();
    bool isRecording() const { return m_recording; }

    virtual void SetTopList(const ListModel& items);
    virtual void SetLeftList(const ListModel& items);
    virtual void SetRightList(const ListModel& items);
    virtual void MoveRightFromLeftList(const ListModel& items);
    virtual void MoveLeftFromRightList(const ListModel& items);
    virtual void DropFromTopList(const ListModel& items);
    virtual void DropFromLeftList(const ListModel& items);
    virtual void CreateNewInTopList(IListableItem* item);
    virtual void CreateNewInLeftList(IListableItem* item);
    virtual boost::shared_ptr<IListableItem> getCurrentTopItem();
    virtual ListModel GetLeftList() const;
    virtual ListModel GetRightList() const;
    virtual ListModel GetLeftMoved() const;
    virtual ListModel GetRightMoved() const;
    virtual ListModel GetLeftCreated() const;
    virtual ListModel GetLeftDroped() const;
    virtual ListModel GetTopCreated() const;
    virtual ListModel GetTopDroped() const;
    ListModel GetTopList() const { return m_top; }

signals:
    void TopItemChanged(const KYR::ClientGUI::IListableItem* item);
    void DropedFromTop(KYR::ClientGUI::ListModel items);
    void DropedFromLeft(KYR::ClientGUI::ListModel items);
    void ViewChanged(bool changed = true);

public slots:
    virtual void TopItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    virtual void LeftItemSelectionChanged();
    virtual void RightItemSelectionChanged();
    virtual void MoveSelectionLeft2Right();
    virtual void MoveSelectionRight2Left();
    virtual void TopDropSelected();
    virtual void LeftDropSelected();
    virtual void TopCreateNew() = 0;
    virtual void LeftCreateNew() = 0;

protected:
    void AddTop(IListableItem* item);
    void AddLeft(IListableItem* item);
    void AddRight(IListableItem* item);
    IListableItem* RemoveItemFromTopList(const IListableItem* item);
    IListableItem* RemoveItemFromLeftList(const IListableItem* item);
    IListableItem* RemoveItemFromRightList(const IListableItem* item);
    void UpdateTopList();
    void UpdateLeftList();
    void UpdateRightList();
    ListModel GetSelected(const ListModel& list) const;
    void setupSlots();
    /// The item that was current before the last change of the current top entry.
    const IListableItem* previousTopItem() const { return m_previousTop; }

private:
    static IListableItem* removeMatching(ListModel& list, const IListableItem* item);
    static IListableItem* findByEntry(ListModel& list, const QListWidgetItem* entry);
    void requireRecording(const char* operation) const;

    IListableItem* m_previousTop = nullptr;
    ListModel m_top, m_left, m_right;
    bool m_recording = false;
    ListModel m_leftMoved, m_rightMoved, m_topCreated, m_topDropped, m_leftCreated, m_leftDropped;
};

/// Users and the groups of the listed user; moves are sent as one batch of revocations and
/// grants.
class UserAssignmentWidget : public AssignmentWidget {
    Q_OBJECT
public:
    /// The users and groups the widget lists at first.
    struct Lists {
        ClientUtils::UserListPtr users;
        ClientUtils::GroupListPtr groups;
    };
    /// Reads the lists from the server: on any thread, touching nothing of the GUI.
    static Lists readLists(ClientUtils::NetworkInterface& adminConnection);

    UserAssignmentWidget(QWidget* parent, ClientUtils::NetworkPtr adminConnection, ClientUtils::NetworkPtr mainConnection);
    /// Lists `lists`, read before: the constructor makes no server call.
    UserAssignmentWidget(QWidget* parent, ClientUtils::NetworkPtr adminConnection, ClientUtils::NetworkPtr mainConnection,
                         const Lists& lists);

    void SetUsers(const boost::ptr_vector<UserItem>& users);
    void SetGroups(const boost::ptr_vector<GroupItem>& groups);
    void SetDedicated(const boost::ptr_vector<GroupItem>& groups);
    /// Sends the recorded moves. Stops at the first refused call, reloads the lists and reports
    /// what was done and what failed; false then.
    bool CommitChanges();
    void DiscardChanges();
    /// Asks whether to save pending moves; true for every answer but No. False without moves.
    bool IfUncommitedChangesShowMessageBox();
    const IListableItem* GetCommitToUser() const { return m_commitToUser; }

    static QString ConcateListToMsgboxString(const ListModel& items);

public slots:
    void ListGroupsForUser(const KYR::ClientGUI::IListableItem* item);
    void ListGroupsForUser();
    void TopCreateNew() override;
    void LeftCreateNew() override;
    void TopDropSelected() override;
    void LeftDropSelected() override;

private:
    void RefreshUserList();
    void RefreshLeftGroupList();
    /// Settles pending moves before another action; the commit goes to `commitTo` when given,
    /// else to the selected user.
    void settlePendingMoves(const IListableItem* commitTo);
    /// Lists the groups of the user of that name again, or none.
    void relist(const std::string& userName);

    ClientUtils::NetworkPtr m_admin;
    ClientUtils::NetworkPtr m_main;
    const IListableItem* m_commitToUser = nullptr;
    /// A copy of the user whose moves the next commit sends (kept apart from the list, which a
    /// refresh may empty).
    std::unique_ptr<IListableItem> m_commitToCopy;
};

/// "Assign Groups to Users".
class UserAssignmentDialog : public KYRDialog {
    Q_OBJECT
public:
    UserAssignmentDialog(QWidget* parent, ClientUtils::NetworkPtr adminConnection, ClientUtils::NetworkPtr mainConnection);
    /// Shows `lists`, read before by `UserAssignmentWidget::readLists`.
    UserAssignmentDialog(QWidget* parent, ClientUtils::NetworkPtr adminConnection, ClientUtils::NetworkPtr mainConnection,
                         const UserAssignmentWidget::Lists& lists);
    UserAssignmentWidget* mainwidget() const { return m_widget; }
    QPushButton* applyButton() const { return m_apply; }

public slots:
    void accept() override;
    void reject() override;
    virtual void apply();

private:
    void setupContent(UserAssignmentWidget* widget);

    UserAssignmentWidget* m_widget = nullptr;
    QPushButton* m_apply = nullptr;
};

/// Name, password, access level and initial group of a new user; the controls are the members
/// of the form "widget_CreateUser" (create_user.ui).
class CreateUserWidget : public QWidget, public Ui::widget_CreateUser {
    Q_OBJECT
public:
    explicit CreateUserWidget(QWidget* parent = nullptr);
    std::string GetUsername() const;
    void setUsername(const QString& name);
    void setGroups(boost::shared_ptr<boost::ptr_vector<GroupItem>> groups);
    const GroupItem* getCurrentGroup() const;
    void trySetGroupEverybody();
    /// True, or throws `BadUserInput` naming what is wrong with the name or the password.
    bool testInput();
    /// True when the user was created; false on an empty name. Other failures are shown and
    /// thrown on.
    bool CreateUser(ClientUtils::NetworkPtr connection);
    /// The access level chosen for the new user (1 read, 2 write, 3 administer).
    int accessLevel() const;

private:
    boost::shared_ptr<boost::ptr_vector<GroupItem>> m_groups;
};

class CreateUserDialog : public KYRDialog {
    Q_OBJECT
public:
    CreateUserDialog(QWidget* parent, ClientUtils::NetworkPtr connection);
    std::string getUsername() const;
    void setUsername(const QString& name);
    CreateUserWidget* mainwidget() const { return m_widget; }

public slots:
    void accept() override;
    void reject() override;

private:
    CreateUserWidget* m_widget = nullptr;
    ClientUtils::NetworkPtr m_connection;
};

/// The name of a new group; the controls are the members of the form "widget_createGroup"
/// (create_group.ui).
class CreateGroupWidget : public QWidget, public Ui::widget_createGroup {
    Q_OBJECT
public:
    explicit CreateGroupWidget(QWidget* parent = nullptr);
    std::string getGroupname() const;
    void setGroupname(const QString& name);
    bool testInput();
    bool CreateGroup(ClientUtils::NetworkPtr connection);
};

class CreateGroupDialog : public KYRDialog {
    Q_OBJECT
public:
    CreateGroupDialog(QWidget* parent, ClientUtils::NetworkPtr connection);
    std::string getGroupName() const;
    void setGroupname(const QString& name);
    CreateGroupWidget* mainwidget() const { return m_widget; }

public slots:
    void accept() override;
    void reject() override;

private:
    CreateGroupWidget* m_widget = nullptr;
    ClientUtils::NetworkPtr m_connection;
};

}  // namespace KYR::ClientGUI
