#pragma once
// Administration of users and groups: the three-list assignment editor, the dialog that assigns
// groups to users, and the dialogs that create a user or a group.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/admin/listable_items.h"

#include "kyr_api-3/network_interface.h"

#include "ui_assignment_widget.h"
#include "ui_create_group.h"
#include "ui_create_user.h"

#include <QPointer>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <optional>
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

    /// How a batch of group changes ended.
    enum class Outcome { Committed, Refused, Stopped };
    /// Sends the recorded moves as a task, the widget disabled meanwhile; `then` gets how it
    /// ended. A refused call stops the batch: the box tells what was done and what failed, and
    /// the user's groups are read again. Stopped, the moves stay recorded. Throws `CommitFailed`
    /// before any call when there is no user to commit for.
    void CommitChanges(std::function<void(Outcome)> then);
    void CommitChanges();
    void DiscardChanges();
    /// Asks whether to save pending moves; true for every answer but No. False without moves.
    bool IfUncommitedChangesShowMessageBox();
    const IListableItem* GetCommitToUser() const { return m_commitToUser; }

    /// True while a call of the widget's runs (its controls are disabled meanwhile).
    bool isBusy() const { return m_serverCalls.busy(); }
    /// Called with true when a call starts and with false when the last one ended.
    void setBusyFollower(std::function<void(bool busy)> follower) { m_serverCalls.setFollower(std::move(follower)); }
    /// Stops the running calls: their answers change nothing.
    void stopCalls();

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
    /// Runs `call` as a stoppable task labelled `label` with the widget disabled until `then`.
    void runCall(const QString& label, std::function<void()> call, std::function<void(const ServerAnswer&)> then);
    /// The task forms of the two refreshes; `then` runs once the list is shown, `stopped` when
    /// the read was stopped.
    void refreshUsersThen(std::function<void()> then);
    void refreshGroupsThen(std::function<void()> then, std::function<void()> stopped = {});
    /// Settles pending moves before another action, then runs `next` unless the commit was
    /// stopped; the commit goes to `commitTo` when given, else to the selected user.
    void settlePendingMoves(const IListableItem* commitTo, std::function<void(Outcome)> next);
    /// Reads and shows the groups of `user`, or all groups when it is none.
    void listGroupsOf(const IListableItem* user);
    /// Shows the user whose groups are listed as the current one again (after a stopped listing).
    void showListedUserAgain();
    /// Lists the groups of the user of that name again, or none.
    void relist(const std::string& userName);
    /// The drop question for `selected`; true for Yes.
    bool confirmDrop(const ListModel& selected, const QString& question, const QString& informative);

    ClientUtils::NetworkPtr m_admin;
    ClientUtils::NetworkPtr m_main;
    const IListableItem* m_commitToUser = nullptr;
    /// A copy of the user whose moves the next commit sends (kept apart from the list, which a
    /// refresh may empty).
    std::unique_ptr<IListableItem> m_commitToCopy;
    /// The user whose groups the group lists show; empty for none.
    std::string m_listedUser;
    WidgetServerCalls m_serverCalls{this};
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

    void followBusy(bool busy);

    UserAssignmentWidget* m_widget = nullptr;
    QPushButton* m_apply = nullptr;
    /// Moves are recorded that Apply would send.
    bool m_changed = false;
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
    /// What a creation sends, taken from the form; nothing on an empty name (told in a box).
    /// Throws, after a box, when no group to join is chosen.
    struct NewUser {
        std::string name, password;
        int accessLevel = 0;
        ClientUtils::Group group;
    };
    std::optional<NewUser> newUserFromInput(const ClientUtils::NetworkPtr& connection);
    /// Creates `user` and adds it to its group (on any thread, touching nothing of the GUI);
    /// `created` tells whether the user was made when the group call failed.
    static void createUser(ClientUtils::NetworkInterface& connection, const NewUser& user, bool& created);
    /// The access level chosen for the new user (1 read, 2 write, 3 administer).
    int accessLevel() const;

private:
    boost::shared_ptr<boost::ptr_vector<GroupItem>> m_groups;
};

class CreateUserDialog : public KYRDialog {
    Q_OBJECT
public:
    CreateUserDialog(QWidget* parent, ClientUtils::NetworkPtr connection);
    /// Offers `groups`, read before: the constructor makes no server call.
    CreateUserDialog(QWidget* parent, ClientUtils::NetworkPtr connection, const ClientUtils::GroupListPtr& groups);
    std::string getUsername() const;
    void setUsername(const QString& name);
    CreateUserWidget* mainwidget() const { return m_widget; }

public slots:
    /// Creates the user as a task, the form and Ok disabled meanwhile; closes once it is made,
    /// else tells the refusal and stays open.
    void accept() override;
    /// Also stops a running creation.
    void reject() override;

private:
    CreateUserWidget* m_widget = nullptr;
    ClientUtils::NetworkPtr m_connection;
    QPointer<QObject> m_call;  ///< the context of the running creation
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
};

class CreateGroupDialog : public KYRDialog {
    Q_OBJECT
public:
    CreateGroupDialog(QWidget* parent, ClientUtils::NetworkPtr connection);
    std::string getGroupName() const;
    void setGroupname(const QString& name);
    CreateGroupWidget* mainwidget() const { return m_widget; }

public slots:
    /// As the user's dialog: the group is created as a task.
    void accept() override;
    void reject() override;

private:
    CreateGroupWidget* m_widget = nullptr;
    ClientUtils::NetworkPtr m_connection;
    QPointer<QObject> m_call;  ///< the context of the running creation
};

}  // namespace KYR::ClientGUI
