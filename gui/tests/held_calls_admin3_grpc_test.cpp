// The administration dialogs' own buttons while the stand-in holds the answer of the call each
// makes: "Assign Groups to Users" (listing a user, Apply, Ok, drops, creations), the create-user
// and create-group dialogs, and the access rights manager (Add, Remove, a changed cell). A table
// of clicks walked by `walkHeldClick` (held_call_walk.h), and the dialogs closed while their call
// is held.

#include "held_call_walk.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/admin/script_dialog.h"
#include "kyr_gui/admin/user_admin.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>

#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;

// Joins the item texts in row order without sorting, so every comparison with a literal such as
// "walked_spare,walked_viewers" also checks the order the list shows. An empty list gives an empty
// string.
QString texts(const QListWidget* list) {
    QStringList out;
    for (int row = 0; row < list->count(); ++row) out << list->item(row)->text();
    return out.join(QLatin1Char(','));
}

// Changing the current row is what makes the dialog list a user, so this stands for the click on
// that user. If no item has the name, nothing changes, and the caller's wait for the effect then
// fails.
void makeCurrent(QListWidget* list, const QString& name) {
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text() == name) list->setCurrentRow(row);
}

// Marks items without going through the current row. The old selection is cleared first, so the
// move or drop button pressed next acts on the named item alone.
void select(QListWidget* list, const QString& name) {
    list->clearSelection();
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text() == name) list->item(row)->setSelected(true);
}

QPushButton* okButton(KYRDialog& dialog) { return dialog.ButtonBox->button(QDialogButtonBox::Ok); }

// ---- "Assign Groups to Users" ---------------------------------------------------------------------

/// Anna belongs to "walked_geo"; Carl to no group; two more groups belong to nobody.
void seedUsers(HeldClickWindow& w) {
    const auto anna = w.admin->CreateUser("walked_anna", "anna-pw-71", false);
    // A failed ASSERT leaves only this function, which therefore returns void. A caller that goes
    // on afterwards has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(anna);
    // Carl stays without a group so that his right list is empty, which is what the DropAUser row
    // waits for before its click.
    ASSERT_TRUE(w.admin->CreateUser("walked_carl", "carl-pw-72", false));
    const auto geo = w.admin->CreateGroup("walked_geo");
    ASSERT_TRUE(geo);
    // Neither this group nor the next gets a member, so both stand in Anna's left list:
    // "walked_viewers" is the one moved to her, "walked_spare" the one dropped.
    ASSERT_TRUE(w.admin->CreateGroup("walked_viewers"));
    ASSERT_TRUE(w.admin->CreateGroup("walked_spare"));
    w.admin->AddUserToGroup(*anna, *geo);
}

// Looks the dialog up among the window's children on each call, so openAssignment must have run
// before this or anything built on it is used.
UserAssignmentDialog& assignment(HeldClickWindow& w) { return *w->findChild<UserAssignmentDialog*>(); }
UserAssignmentWidget& lists(HeldClickWindow& w) { return *assignment(w).mainwidget(); }

/// The dialog opened over the window, as the window's button opens it.
void openAssignment(HeldClickWindow& w) {
    // The window as parent is what lets assignment() find the dialog, and it also owns it, so
    // nothing here deletes it.
    auto* dialog = new UserAssignmentDialog(w.window.get(), w.admin, Catalog::getInstance()->getMainConnection());
    dialog->show();
    // The dialog has to be on screen before the walk goes on: one row clicks at a position
    // computed from the user list's viewport height.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
}

void openAssignmentOnAnna(HeldClickWindow& w) {
    ASSERT_NO_FATAL_FAILURE(openAssignment(w));
    makeCurrent(lists(w).lst_topList, QStringLiteral("walked_anna"));
    // Waits for Anna's group and for the end of the read, so that the read started by choosing her
    // is over before the click under test makes its own call.
    ASSERT_TRUE(waitFor([&] { return texts(lists(w).lst_rightList) == QStringLiteral("walked_geo") && !lists(w).isBusy(); }));
}

/// Anna listed, with "walked_viewers" moved to her groups and not applied yet.
void openAssignmentWithAMove(HeldClickWindow& w) {
    ASSERT_NO_FATAL_FAILURE(openAssignmentOnAnna(w));
    select(lists(w).lst_leftList, QStringLiteral("walked_viewers"));
    // The button moves what is selected on the left, so the selection has to come first. The move
    // makes Apply available; the server hears of it only with Apply or Ok.
    lists(w).btn_leftToRight->click();
    ASSERT_TRUE(assignment(w).applyButton()->isEnabled());
}

// Puts everything the dialog shows into one string, so that two moments can be compared with a
// single equality and a failure prints both in full. With Anna listed it contains "left
// walked_spare,walked_viewers | right walked_geo".
QString assignmentState(HeldClickWindow& w) {
    auto& d = assignment(w);
    auto& l = lists(w);
    // The list may have no current item; the snapshot then shows "-" in its place.
    const auto* current = l.lst_topList->currentItem();
    // The first arg call fills %1 to %4 together. Each later one fills the lowest marker still
    // left, so the order of those calls decides what lands in %5, %6 and %7. Booleans appear as 1
    // or 0.
    return QStringLiteral("current %1 | users %2 | left %3 | right %4 | apply %5 | shown %6 | dialogs %7")
        .arg(current ? current->text() : QStringLiteral("-"), texts(l.lst_topList), texts(l.lst_leftList),
             texts(l.lst_rightList))
        .arg(d.applyButton()->isEnabled())
        .arg(d.isVisible())
        .arg(w.prompter->dialogs);
}

// Both parts are needed: an effect counts as finished only when the widget has given up its busy
// state and the window reports idle too.
bool idleAssignment(HeldClickWindow& w) { return !lists(w).isBusy() && StandInMainWindow::idle(); }

// Fills in what the rows on this dialog share. The caller still has to set prepare, click, control
// and done, and may replace the state, as the row that clears the selection does.
HeldClick assignmentClick(const char* name, const char* method, const QString& label, CloseWait close = CloseWait::RowStop) {
    HeldClick c{name, method, label, close};
    c.seed = seedUsers;
    c.state = assignmentState;
    return c;
}

// ---- the create dialogs -------------------------------------------------------------------------

template <typename Dialog>
Dialog& createDialog(HeldClickWindow& w) {
    // The dialog's type is the only search key, so the window should hold one dialog of that type.
    // The rows also call this after the dialog was accepted, to read its result, so the dialog has
    // to outlive its closing.
    return *w->findChild<Dialog*>();
}

// The typed name is left out of the snapshot. The result reads 0 until the dialog is accepted and
// 1 afterwards, so it tells an accepted dialog from one merely hidden.
QString createState(KYRDialog& dialog) {
    return QStringLiteral("shown %1 | result %2 | form %3 | ok %4")
        .arg(dialog.isVisible())
        .arg(dialog.result())
        .arg(dialog.getContent()->isEnabled())
        .arg(okButton(dialog)->isEnabled());
}

/// A name not taken before: a stopped creation may still be done at the server.
QString nextName(HeldClickWindow& w, const char* stem) {
    // The count lives in a dynamic property of the window named after the stem. A property not yet
    // set reads as 0, so the stem "walked_user" gives walked_user_1, then walked_user_2, and each
    // window counts from 1 again. This is why the expected task labels stop at the underscore.
    const int made = w->property(stem).toInt() + 1;
    w->setProperty(stem, made);
    return QStringLiteral("%1_%2").arg(QLatin1String(stem)).arg(made);
}

// ---- the access rights manager --------------------------------------------------------------------

FeatureClassDescPtr walkedClass(NetworkInterface& connection) {
    // Reads the classes from the server on each call, so it must not run while that listing is
    // held. Empty entries are skipped.
    const auto classes = connection.ListFeatureClasses();
    for (const auto& cls : *classes)
        if (cls && cls->getName() == "walked_class") return cls;
    // An empty pointer means the class is not there; both callers assert on it before
    // dereferencing.
    return {};
}

/// A reader of the walked class, with Read on it.
void seedReader(HeldClickWindow& w) {
    const auto reader = w.admin->CreateUser("walked_reader", "reader-pw-73", false);
    ASSERT_TRUE(reader);
    const auto cls = walkedClass(*w.admin);
    ASSERT_TRUE(cls);
    // The right has to exist before the dialog reads the table. The revoke row confirms it by
    // requiring a shown right before it clicks.
    w.admin->grantAccessRightOnFeatureClass(*cls, *reader, ACCESS_READ);
}

// The user must exist to be offered in the chooser, but has no right yet, so readerRight starts
// out empty and the grant's effect cannot be there before the click.
void seedUnrightedReader(HeldClickWindow& w) { ASSERT_TRUE(w.admin->CreateUser("walked_reader", "reader-pw-73", false)); }

ManageAccessRightsWidget& rights(HeldClickWindow& w) { return *w->findChild<ManageAccessRightsDialog*>()->mainwidget(); }

void openRights(HeldClickWindow& w) {
    // Looks the class up through the window's main connection, so the main window has to be
    // connected before this runs.
    const auto cls = walkedClass(*Catalog::getInstance()->getMainConnection());
    ASSERT_TRUE(cls);
    auto* dialog = new ManageAccessRightsDialog(w.window.get());
    // The class is set before the dialog is shown, and the last wait lets the reading of its
    // rights finish, so the table is filled when the click under test comes.
    dialog->setupFromFeatureClass(*cls);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_TRUE(waitFor([&] { return !rights(w).isBusy(); }));
}

// Writes each row as name=right, joined in table order, so a changed right, a new row and a
// reordering all show up as a difference. An empty table gives an empty string.
QString rightsState(HeldClickWindow& w) {
    auto* model = rights(w).rightsModel();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString() + QLatin1Char('=') + model->index(row, 1).data().toString();
    // The chooser of Add is the click's own dialog: the walk counts the dialogs after it.
    return rows.join(QLatin1Char(','));
}

/// The right of the reader as the table shows it; empty when it shows none.
QString readerRight(HeldClickWindow& w) {
    // Searches by the name in column 0, so the reader's row may stand anywhere; column 1 holds the
    // right as text, which the rows compare with AccessRightToString.
    auto* model = rights(w).rightsModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString() == QStringLiteral("walked_reader")) return model->index(row, 1).data().toString();
    return QString();
}

// The table is built while the tests are registered, before any of them runs. The functions in it
// must therefore take everything from the window they are handed and touch no window or connection
// here. In each row, done may hold only once the answer has had its effect.
std::vector<HeldClick> adminDialogClicks() {
    std::vector<HeldClick> rows;
    {
        auto c = assignmentClick("ListAUsersGroups", "/KyrUserManagement/ListGroupsByUser",
                                 QStringLiteral("Reading the groups of user walked_anna"));
        c.prepare = openAssignment;
        c.click = [](HeldClickWindow& w) { makeCurrent(lists(w).lst_topList, QStringLiteral("walked_anna")); };
        c.control = [](HeldClickWindow& w) -> QObject* { return lists(w).lst_topList; };
        c.done = [](HeldClickWindow& w) {
            // Anna's one group has to be on the right and the other two on the left, so a
            // half-filled dialog does not pass.
            return idleAssignment(w) && texts(lists(w).lst_rightList) == QStringLiteral("walked_geo") &&
                   texts(lists(w).lst_leftList) == QStringLiteral("walked_spare,walked_viewers");
        };
        rows.push_back(c);
    }
    {
        // A click into the user list's empty space lists no user: all groups are read again.
        auto c = assignmentClick("ClearTheUserSelection", "/KyrUserManagement/ListGroups", QStringLiteral("Reading the groups"));
        // Starts with Anna listed, so that an empty right list afterwards can only come from the
        // click.
        c.prepare = openAssignmentOnAnna;
        c.click = [](HeldClickWindow& w) {
            auto* list = lists(w).lst_topList;
            // The point lies 5 pixels in from the left and 5 above the bottom edge: in a viewport
            // 200 high it is (5, 195). It must fall below the last user, so the list has to stay
            // taller than its rows.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 5));
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return lists(w).lst_topList; };
        c.state = [](HeldClickWindow& w) {
            // The selection count is added because Qt keeps the current item apart from the
            // selection: a click into empty space can clear the selection while the current item
            // stays.
            return assignmentState(w) + QStringLiteral(" | selected %1").arg(lists(w).lst_topList->selectedItems().size());
        };
        c.done = [](HeldClickWindow& w) {
            // With no user listed, Anna's "walked_geo" goes back to the left, which then shows all
            // three seeded groups.
            return idleAssignment(w) && lists(w).lst_rightList->count() == 0 && lists(w).lst_topList->selectedItems().isEmpty() &&
                   texts(lists(w).lst_leftList) == QStringLiteral("walked_geo,walked_spare,walked_viewers");
        };
        rows.push_back(c);
    }
    {
        auto c = assignmentClick("Apply", "/KyrUserManagement/AddUserToGroup",
                                 QStringLiteral("Saving the groups of user walked_anna"), CloseWait::CancelAll);
        // The pending move is required: without a change Apply is disabled, and click() on a
        // disabled button does nothing, so no call would be made.
        c.prepare = openAssignmentWithAMove;
        c.click = [](HeldClickWindow& w) { assignment(w).applyButton()->click(); };
        c.control = [](HeldClickWindow& w) -> QObject* { return assignment(w).applyButton(); };
        c.done = [](HeldClickWindow& w) {
            // Apply being off again shows that nothing is pending any more. The right list is
            // searched for the name only, so its order beside "walked_geo" does not matter.
            return idleAssignment(w) && !assignment(w).applyButton()->isEnabled() &&
                   texts(lists(w).lst_rightList).contains(QStringLiteral("walked_viewers"));
        };
        rows.push_back(c);
    }
    {
        auto c = assignmentClick("Ok", "/KyrUserManagement/AddUserToGroup", QStringLiteral("Saving the groups of user walked_anna"));
        c.prepare = openAssignmentWithAMove;
        c.click = [](HeldClickWindow& w) { okButton(assignment(w))->click(); };
        c.control = [](HeldClickWindow& w) -> QObject* { return okButton(assignment(w)); };
        c.done = [](HeldClickWindow& w) {
            // Being hidden would also fit a cancelled dialog, so the result has to be Accepted as
            // well.
            return idleAssignment(w) && !assignment(w).isVisible() && assignment(w).result() == QDialog::Accepted;
        };
        rows.push_back(c);
    }
    {
        auto c = assignmentClick("DropAUser", "/KyrUserManagement/DropUser", QStringLiteral("Dropping user(s) walked_carl"));
        c.prepare = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(openAssignment(w));
            makeCurrent(lists(w).lst_topList, QStringLiteral("walked_carl"));
            ASSERT_TRUE(waitFor([&] { return idleAssignment(w) && lists(w).lst_rightList->count() == 0; }));
        };
        c.click = [](HeldClickWindow& w) {
            // The confirmation is asked during the click, so its answer has to be queued first.
            // Every click adds its own Yes, which lets the row be clicked more than once.
            w.prompter->answers.push_back(QMessageBox::Yes);
            lists(w).btn_removeTop->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return lists(w).btn_removeTop; };
        // The stopped drop may have been done at the server: the next one then lists what it holds.
        c.done = [](HeldClickWindow& w) {
            return idleAssignment(w) && !texts(lists(w).lst_topList).contains(QStringLiteral("walked_carl"));
        };
        rows.push_back(c);
    }
    {
        auto c = assignmentClick("DropAGroup", "/KyrUserManagement/DropGroup", QStringLiteral("Dropping group(s) walked_spare"),
                                 CloseWait::CancelAll);
        c.prepare = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(openAssignmentOnAnna(w));
            // "walked_spare" is on the left because Anna is not in it. Dropping it takes that list
            // from "walked_spare,walked_viewers" to "walked_viewers".
            select(lists(w).lst_leftList, QStringLiteral("walked_spare"));
        };
        c.click = [](HeldClickWindow& w) {
            w.prompter->answers.push_back(QMessageBox::Yes);
            lists(w).btn_removeLeft->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return lists(w).btn_removeLeft; };
        c.done = [](HeldClickWindow& w) {
            return idleAssignment(w) && texts(lists(w).lst_leftList) == QStringLiteral("walked_viewers");
        };
        rows.push_back(c);
    }
    {
        // A new user: the groups it may join are read before its dialog opens.
        auto c = assignmentClick("NewUserReadsTheGroups", "/KyrUserManagement/ListGroups", QStringLiteral("Reading the groups"));
        c.prepare = openAssignment;
        c.click = [](HeldClickWindow& w) {
            // The click's answer; a stopped click's stays unused.
            w.prompter->dialogAnswers = {[&w](QDialog& d) {
                // The cast is unchecked: this answer fits only if the dialog the click opens is a
                // CreateUserDialog.
                auto& create = static_cast<CreateUserDialog&>(d);
                // The groups came with the dialog: all of the server's are offered.
                w->setProperty("offeredGroups", create.mainwidget()->cmbx_initialGroup->count());
                // Rejecting the dialog keeps the row to the reading of the groups; no user is
                // created.
                return int(QDialog::Rejected);
            }};
            // The answer above is assigned and not appended, so one left over from a stopped click
            // is replaced instead of piling up.
            lists(w).btn_addTop->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return lists(w).btn_addTop; };
        c.done = [](HeldClickWindow& w) {
            // Exactly one dialog means that the stopped click opened none. The seed creates three
            // groups, so at least three must be offered; the server may have others.
            return idleAssignment(w) && w.prompter->dialogs == 1 && w->property("offeredGroups").toInt() >= 3;
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"CreateAUser", "/KyrUserManagement/CreateUser", QStringLiteral("Creating user walked_user_")};
        c.seed = seedUsers;
        c.prepare = [](HeldClickWindow& w) {
            // The groups are read right here, which works because this row holds only CreateUser.
            // The same read is the held call in the row before.
            auto* dialog = new CreateUserDialog(w.window.get(), w.admin, w.admin->GetAllKYRGroups());
            dialog->show();
        };
        c.click = [](HeldClickWindow& w) {
            auto& dialog = createDialog<CreateUserDialog>(w);
            // Each click takes a new name, so a creation that went through despite Stop cannot
            // make the next one fail as a duplicate.
            dialog.setUsername(nextName(w, "walked_user"));
            dialog.mainwidget()->edt_password->setText(QStringLiteral("pw-walked-74"));
            dialog.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("pw-walked-74"));
            okButton(dialog)->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return okButton(createDialog<CreateUserDialog>(w)); };
        c.state = [](HeldClickWindow& w) { return createState(createDialog<CreateUserDialog>(w)); };
        c.done = [](HeldClickWindow& w) { return createDialog<CreateUserDialog>(w).result() == QDialog::Accepted; };
        rows.push_back(c);
    }
    {
        HeldClick c{"CreateAGroup", "/KyrUserManagement/CreateGroup", QStringLiteral("Creating group walked_group_"),
                    CloseWait::CancelAll};
        // The row has no seed, since creating a group needs no user or group to exist beforehand.
        c.prepare = [](HeldClickWindow& w) { (new CreateGroupDialog(w.window.get(), w.admin))->show(); };
        c.click = [](HeldClickWindow& w) {
            auto& dialog = createDialog<CreateGroupDialog>(w);
            dialog.setGroupname(nextName(w, "walked_group"));
            okButton(dialog)->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return okButton(createDialog<CreateGroupDialog>(w)); };
        c.state = [](HeldClickWindow& w) { return createState(createDialog<CreateGroupDialog>(w)); };
        c.done = [](HeldClickWindow& w) { return createDialog<CreateGroupDialog>(w).result() == QDialog::Accepted; };
        rows.push_back(c);
    }
    {
        HeldClick c{"GrantARight", "/KyrUserManagement/grant_rights_on_element", QStringLiteral("Granting access rights on")};
        c.seed = seedUnrightedReader;
        c.prepare = openRights;
        c.click = [](HeldClickWindow& w) {
            // The chooser opens before the held call is made, so a click uses up its answer even
            // if it is stopped later. Each click therefore appends one.
            w.prompter->dialogAnswers.push_back([](QDialog& d) {
                auto* chooser = static_cast<DefineAccessRightWidget*>(static_cast<KYRDialog&>(d).getContent());
                // The reader is found by name, as the list may offer other users and groups in an
                // order not fixed here.
                auto* model = chooser->listViewUserGroup->model();
                for (int row = 0; row < model->rowCount(); ++row)
                    if (model->index(row, 0).data().toString() == QStringLiteral("walked_reader"))
                        chooser->listViewUserGroup->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select);
                // Looks the entry up by its stored value, not its text. findData gives -1 for a
                // missing value, which would leave the box without a choice.
                chooser->comboBoxAccessRight->setCurrentIndex(chooser->comboBoxAccessRight->findData(int(ACCESS_WRITE)));
                return int(QDialog::Accepted);
            });
            rights(w).pushButtonAdd->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return rights(w).pushButtonAdd; };
        c.state = rightsState;
        c.done = [](HeldClickWindow& w) { return !rights(w).isBusy() && readerRight(w) == AccessRightToString(ACCESS_WRITE); };
        rows.push_back(c);
    }
    {
        HeldClick c{"RevokeARight", "/KyrUserManagement/remove_rights_on_element", QStringLiteral("Revoking access rights on"),
                    CloseWait::CancelAll};
        c.seed = seedReader;
        c.prepare = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(openRights(w));
            ASSERT_FALSE(readerRight(w).isEmpty());
            // Selects by position, so the reader has to be in the table's first row; the check
            // before it makes sure that the table shows the reader's right.
            rights(w).tableViewAccessRights->selectRow(0);
        };
        c.click = [](HeldClickWindow& w) { rights(w).pushButtonRemove->click(); };
        c.control = [](HeldClickWindow& w) -> QObject* { return rights(w).pushButtonRemove; };
        c.state = rightsState;
        c.done = [](HeldClickWindow& w) { return !rights(w).isBusy() && readerRight(w).isEmpty(); };
        rows.push_back(c);
    }
    {
        // Changing a right makes a removal call, and that is the one held here. The row counts as
        // done only when the table shows the admin right, so the whole change has to be over.
        HeldClick c{"ChangeARightInItsCell", "/KyrUserManagement/remove_rights_on_element",
                    QStringLiteral("Changing the access right of walked_reader")};
        c.seed = seedReader;
        c.prepare = openRights;
        // The cell's editor ends with another right, as a choice in its box ends it.
        c.click = [](HeldClickWindow& w) {
            auto* table = rights(w).tableViewAccessRights;
            auto* delegate = static_cast<AccessRightsDelegate*>(table->itemDelegateForColumn(1));
            // Emitting the delegate's signal skips opening an editor and choosing in its box. It
            // names the cell in row 0, column 1, so the reader has to be in the first row.
            emit delegate->accessRightChanged(table->model()->index(0, 1), ACCESS_ADMIN);
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return rights(w).tableViewAccessRights; };
        c.state = rightsState;
        c.done = [](HeldClickWindow& w) { return !rights(w).isBusy() && readerRight(w) == AccessRightToString(ACCESS_ADMIN); };
        rows.push_back(c);
    }
    return rows;
}

class AdminDialogHeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(AdminDialogHeldClickTest, TheDialogStaysFreeWhileTheServerHoldsTheButtonsCallAndStopGivesItBack) {
    walkHeldClick(GetParam());
}

// The row's name becomes the end of the test's name, so it must be unique in the table and consist
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Held, AdminDialogHeldClickTest, ::testing::ValuesIn(adminDialogClicks()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a dialog closed while its call is held ---------------------------------------------------------

/// A dialog closed (by Escape) while the stand-in holds its button's call: the dialog goes at once,
/// its controls are given back, and the answer that comes later changes nothing in it.
struct HeldClose {
    const char* name;
    const char* method;
    QString taskLabel;
    // Runs on the admin connection before the main window opens, so the window starts with the
    // seeded data.
    std::function<void(HeldClickWindow&)> seed;
    /// Opens the dialog and brings it where the click is made.
    std::function<void(HeldClickWindow&)> prepare;
    // A function and not a pointer, because the dialog comes into being only when prepare has run.
    std::function<QDialog&(HeldClickWindow&)> dialog;
    std::function<void(HeldClickWindow&)> click;
    /// The controls the click disables.
    std::function<QWidget*(HeldClickWindow&)> control;
    /// What the dialog shows (without its visibility).
    std::function<QString(HeldClickWindow&)> state;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter;
// without it a failure would show the bytes of the struct.
void PrintTo(const HeldClose& c, std::ostream* out) { *out << c.name; }

std::vector<HeldClose> heldCloses() {
    std::vector<HeldClose> rows;
    rows.push_back({"AssignmentApply", "/KyrUserManagement/AddUserToGroup", QStringLiteral("Saving the groups of user walked_anna"),
                    seedUsers, openAssignmentWithAMove, [](HeldClickWindow& w) -> QDialog& { return assignment(w); },
                    [](HeldClickWindow& w) { assignment(w).applyButton()->click(); },
                    [](HeldClickWindow& w) -> QWidget* { return &lists(w); }, assignmentState});
    // The state here is only the dialog's result, so a late answer that accepted the closed dialog
    // would turn 0 into 1.
    rows.push_back({"CreateUser", "/KyrUserManagement/CreateUser", QStringLiteral("Creating user walked_user_"), seedUsers,
                    [](HeldClickWindow& w) { (new CreateUserDialog(w.window.get(), w.admin, w.admin->GetAllKYRGroups()))->show(); },
                    [](HeldClickWindow& w) -> QDialog& { return createDialog<CreateUserDialog>(w); },
                    [](HeldClickWindow& w) {
                        auto& dialog = createDialog<CreateUserDialog>(w);
                        dialog.setUsername(nextName(w, "walked_user"));
                        dialog.mainwidget()->edt_password->setText(QStringLiteral("pw-walked-75"));
                        dialog.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("pw-walked-75"));
                        okButton(dialog)->click();
                    },
                    [](HeldClickWindow& w) -> QWidget* { return createDialog<CreateUserDialog>(w).mainwidget(); },
                    [](HeldClickWindow& w) { return QString::number(createDialog<CreateUserDialog>(w).result()); }});
    rows.push_back({"AccessRightsAdd", "/KyrUserManagement/grant_rights_on_element", QStringLiteral("Granting access rights on"),
                    seedUnrightedReader, openRights,
                    [](HeldClickWindow& w) -> QDialog& { return *w->findChild<ManageAccessRightsDialog*>(); },
                    [](HeldClickWindow& w) {
                        w.prompter->dialogAnswers = {[](QDialog& d) {
                            auto* chooser = static_cast<DefineAccessRightWidget*>(static_cast<KYRDialog&>(d).getContent());
                            // Who receives the right does not matter here, as the call is stopped
                            // before its answer; selecting everyone just makes sure that there is
                            // something to grant.
                            chooser->listViewUserGroup->selectAll();
                            return int(QDialog::Accepted);
                        }};
                        rights(w).pushButtonAdd->click();
                    },
                    [](HeldClickWindow& w) -> QWidget* { return &rights(w); }, rightsState});
    return rows;
}

class AdminDialogClosedWhileHeldTest : public ::testing::TestWithParam<HeldClose> {};

TEST_P(AdminDialogClosedWhileHeldTest, ClosingTheDialogStopsItsCallAndTheLateAnswerChangesNothing) {
    const HeldClose& c = GetParam();
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", c.method});
    // The connection starts out set to hold the method. It is let go until the dialog stands
    // ready, so that seeding and opening cannot get stuck on it.
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "walked_class", KYR::Geometry::GeometryTypes::PointSet));
    ASSERT_NO_FATAL_FAILURE(c.seed(w));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_NO_FATAL_FAILURE(c.prepare(w));
    // The reads started by opening the window and the dialog have to end before the hold begins,
    // or they would mix with the one call under test.
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    // The destructor also runs when an ASSERT leaves the test early. Being declared after the
    // window, it lets the held call go before the window is destroyed.
    struct Release {
        ~Release() { kyr_api3_conformance::releaseHeldCalls(); }
    } release;

    QDialog& dialog = c.dialog(w);
    c.click(w);
    ASSERT_TRUE(waitFor([&] { return runningTaskRow(c.taskLabel).isValid(); }, kWaitShowsWithinMs)) << "no task for the held call";
    EXPECT_FALSE(c.control(w)->isEnabled()) << "the dialog's controls stayed enabled while its call was held";
    // Counts the boxes shown so far, so that only one raised by the late answer makes the last
    // check fail.
    const std::size_t boxes = w.prompter->messages.size();

    // QDialog turns Escape into a rejection. The checks that follow do not wait, so the dialog has
    // to close and give its controls back while the server still holds the answer.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible()) << "Escape did not close the dialog";
    EXPECT_TRUE(c.control(w)->isEnabled()) << "the closed dialog kept its controls disabled";
    EXPECT_NE(dialog.result(), int(QDialog::Accepted));
    // Taken after the close and before the release, so the parts that closing itself changes, such
    // as the visible flag, are already in it and any later difference comes from the answer.
    const QString closed = c.state(w);

    kyr_api3_conformance::releaseHeldCalls();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped call never ended";
    // Once the task is gone, updates may still be queued in the event loop; this gives them time
    // to run before the dialog is compared.
    QTest::qWait(200);
    EXPECT_EQ(c.state(w).toStdString(), closed.toStdString()) << "the late answer changed the closed dialog";
    EXPECT_FALSE(dialog.isVisible()) << "the late answer showed the dialog again";
    EXPECT_NE(dialog.result(), int(QDialog::Accepted)) << "the late answer accepted the closed dialog";
    EXPECT_EQ(w.prompter->messages.size(), boxes) << "the late answer showed a box";
}

INSTANTIATE_TEST_SUITE_P(Held, AdminDialogClosedWhileHeldTest, ::testing::ValuesIn(heldCloses()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "Execute Script" ----------------------------------------------------------------------------

/// A logon under another user opens a connection of its own, which the stand-in cannot hold apart
/// from the test's: the in-memory server holds the logon instead.
class ScriptLogonHeldTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "a-pw");
        alice = server->connection("alice", "a-pw");
        alice->connect();
        // The catalog is a singleton that outlives the test, which is why TearDown has to drop the
        // connection again.
        Catalog::getInstance()->setConnection(alice);
    }
    void TearDown() override {
        // The faults go first, then the running tasks get time to end while their connection still
        // exists, and only then are the connections dropped.
        server->clearFaults();
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
    }
    // Covers what a completed logon would change: the user of the current connection and, after a
    // run, the password field. Before the click it contains "logon alice | password admin".
    QString state(dia_execSQLScript& d) {
        return QStringLiteral("console %1 | logon %2 | password %3")
            .arg(d.txtedt_console->toPlainText(), QString::fromStdString(d.currentConnection()->getUserName()),
                 d.edt_passwd->text());
    }

    std::shared_ptr<FakeServer> server;
    NetworkPtr alice;
    PrompterScope prompter;
};

TEST_P(ScriptLogonHeldTest, TheLogonTestRunsAsATaskThatStopGivesTheDialogBackFrom) {
    const bool run = std::string(GetParam()) == "run";
    dia_execSQLScript dialog(nullptr, alice);
    dialog.show();
    dialog.rbtn_newConnection->setChecked(true);
    dialog.edt_user->setText(QStringLiteral("admin"));
    dialog.edt_passwd->setText(QStringLiteral("admin"));
    dialog.txtedt_script->setPlainText(QStringLiteral("select 1;"));
    QPushButton* button = run ? dialog.btn_run : dialog.btn_testConnection;
    // Taken after the fields are filled, so Stop has to keep the typed password as well as the old
    // logon.
    const QString before = state(dialog);

    server->block("reconnect");
    // Should the click wait for the logon instead, a watchdog lets it go after a while.
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        // 50 rounds of 100 ms give the click about five seconds. The flag is read in every round,
        // so the thread ends soon after the test sets it.
        for (int i = 0; i < 50 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // exchange returns the old value, so whichever of the watchdog and the test sets the flag
        // first does the release, and the other one leaves it.
        if (!released.exchange(true)) server->release("reconnect");
    });
    // A std::thread destroyed while joinable ends the program, so it has to be joined on every way
    // out, a failed ASSERT included. Setting the flag first keeps the join short and stops the
    // watchdog from releasing.
    struct Join {
        std::thread& thread;
        std::atomic<bool>& released;
        ~Join() {
            released = true;
            thread.join();
        }
    } join{watchdog, released};
    button->click();
    EXPECT_FALSE(released.load()) << "the click waited for the logon";
    // The click returned: the logon waits on a task with Stop, the buttons are off meanwhile.
    ASSERT_TRUE(server->waitUntilBlocked("reconnect", 1, std::chrono::seconds(10)));
    // Declared outside the lambda because the wait assigns it and both the check for Stop and the
    // interruption use it afterwards.
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] { return (row = runningTaskRow(QStringLiteral("Testing the logon of admin"))).isValid(); }, 3000));
    EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "the task's row has no Stop";
    EXPECT_FALSE(dialog.btn_run->isEnabled());
    EXPECT_FALSE(dialog.btn_testConnection->isEnabled());
    EXPECT_FALSE(dialog.edt_passwd->isEnabled());

    // Stop gives the dialog back as it was; the late answer changes nothing.
    TaskManager::getInstance()->InterruptTask(row);
    // The logon is still blocked here, so the buttons can come back within the second only if Stop
    // does not wait for the server.
    EXPECT_TRUE(waitFor([&] { return dialog.btn_run->isEnabled() && dialog.btn_testConnection->isEnabled(); }, 1000));
    EXPECT_EQ(state(dialog).toStdString(), before.toStdString());
    // Checks that the watchdog had not fired and claims the release in the same step, so the next
    // line is the one that lets the logon go.
    EXPECT_FALSE(released.exchange(true)) << "the logon was let go before Stop";
    server->release("reconnect");
    EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QTest::qWait(100);
    EXPECT_EQ(state(dialog).toStdString(), before.toStdString()) << "the late answer changed the dialog";
    EXPECT_TRUE(prompter->messages.empty());
    // A stopped logon must not go on to the script, so in the "run" case too no script has reached
    // the server by now.
    EXPECT_EQ(server->callCount("ExecuteScript"), 0);

    // The next click completes under the new logon.
    button->click();
    // A run ends with the script done and the password field cleared; the plain test ends with a
    // single box. Either way the dialog then works under the new logon, as the last check
    // requires.
    if (run) {
        EXPECT_TRUE(waitFor([&] { return dialog.succeeded; })) << state(dialog).toStdString();
        EXPECT_TRUE(dialog.edt_passwd->text().isEmpty());
    } else {
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Connection okay!"));
    }
    EXPECT_EQ(dialog.currentConnection()->getUserName(), "admin");
}

INSTANTIATE_TEST_SUITE_P(Held, ScriptLogonHeldTest, ::testing::Values("test", "run"),
                         [](const auto& info) { return std::string(info.param) == "run" ? "Run" : "TestConnection"; });

}  // namespace
