// The access rights manager over the in-memory server, the prompter answering: the rights of a
// class listed, granted to chosen users and groups, changed in a cell and revoked, with failures
// reported per owner; the "Define Access Right" dialog and the cell editor.

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <map>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;

// Keeps the order of the owners, so a comparison with a QStringList checks the order as well as
// the names.
QStringList namesOf(const std::vector<OwnerPtr>& owners) {
    QStringList out;
    for (const auto& o : owners) out << QString::fromStdString(o->name);
    return out;
}

TEST(DefineAccessRightTest, OwnersAreChosenWithOneOfThreeRights) {
    PrompterScope prompter;
    // An ascending sort would put adam first; finding zoe at row 0 below shows that the list does
    // not apply one.
    std::vector<OwnerPtr> offered{boost::make_shared<User>(5, "zoe"), boost::make_shared<Group>(6, "geo"),
                                  boost::make_shared<User>(7, "adam")};
    DefineAccessRightWidget w(offered);
    ASSERT_EQ(w.comboBoxAccessRight->count(), 3);
    EXPECT_EQ(w.comboBoxAccessRight->itemText(0), QStringLiteral("Read"));
    EXPECT_EQ(w.comboBoxAccessRight->itemText(2), QStringLiteral("Admin"));
    EXPECT_EQ(w.comboBoxAccessRight->findText(QStringLiteral("Deny")), -1);
    EXPECT_EQ(w.listViewUserGroup->model()->index(0, 0).data().toString(), QStringLiteral("zoe"));

    // Nothing chosen: a warning, and the dialog stays.
    EXPECT_FALSE(w.inputValid());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Invalid Input"));

    auto* selection = w.listViewUserGroup->selectionModel();
    // Row 2 (adam) is selected before row 1 (geo), and the Select flag adds to the selection
    // instead of replacing it. The assignees are expected in that order, adam then geo, and not in
    // row order.
    selection->select(w.listViewUserGroup->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(w.listViewUserGroup->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The index in the box is not the right's code: index 1 is the second entry, and the code read
    // back below is 2.
    w.comboBoxAccessRight->setCurrentIndex(1);
    EXPECT_TRUE(w.inputValid());
    const auto data = w.getAccessRightDataFromInput();
    EXPECT_EQ(namesOf(data.assignees), (QStringList{"adam", "geo"}));
    EXPECT_EQ(data.accessRight, 2);

    // Cancelled: nothing.
    prompter->dialogAnswers = {[](QDialog&) { return int(QDialog::Rejected); }};
    EXPECT_FALSE(DefineAccessRightWidget::getAccessRightData(offered, nullptr));
}

// The delegate only signals the right that was picked. Writing the cell is left to the receiver,
// which can ask the server first and leave the cell alone when it refuses.
TEST(AccessRightsDelegateTest, AChangedRightIsReportedNotWritten) {
    QStandardItemModel model(1, 2);
    model.setItem(0, 1, new QStandardItem(QStringLiteral("Deny")));
    model.item(0, 1)->setData(0, kAccessRightRole);
    AccessRightsDelegate delegate;
    QSignalSpy changed(&delegate, &AccessRightsDelegate::accessRightChanged);
    QWidget parent;
    // Only column 1, the right, can be edited; the owner in column 0 gets no editor.
    EXPECT_EQ(delegate.createEditor(&parent, {}, model.index(0, 0)), nullptr);
    auto* editor = qobject_cast<QComboBox*>(delegate.createEditor(&parent, {}, model.index(0, 1)));
    ASSERT_TRUE(editor);
    delegate.setEditorData(editor, model.index(0, 1));
    EXPECT_EQ(editor->currentText(), QStringLiteral("Read"));  // no entry for "Deny"
    // The cell holds code 0 and the editor stands on "Read", code 1, so this counts as a change:
    // one signal, with the new code as its second argument, while the cell still says "Deny".
    delegate.setModelData(editor, &model, model.index(0, 1));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][1].toInt(), 1);
    EXPECT_EQ(model.item(0, 1)->text(), QStringLiteral("Deny"));

    model.item(0, 1)->setText(QStringLiteral("Admin"));
    model.item(0, 1)->setData(3, kAccessRightRole);
    delegate.setEditorData(editor, model.index(0, 1));
    // The editor was just loaded from the cell, so both say Admin (3). Committing an unchanged
    // value emits nothing, and the count stays at 1.
    delegate.setModelData(editor, &model, model.index(0, 1));
    EXPECT_EQ(changed.size(), 1);
}

// Gives each test its own server, where alice owns the class "wells", bob belongs to the group
// "geo", and the admin user is connected through the catalog. Tests compare two views of the same
// rights: rightsOnWells asks the server, shown reads the widget's table.
class AccessRightsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "a-pw");
        server->addUser("bob", "b-pw");
        server->addUser("carol", "c-pw");
        server->addGroup("geo", {"bob"});
        // This group shares its name with the admin user who connects below, so a name alone does
        // not identify an owner; see ownerNamed.
        server->addGroup("admin");
        auto alice = server->connection("alice", "a-pw");
        alice->connect();
        FeatureClassDetailedDesc definition;
        definition.name = "wells";
        definition.owner = alice->GetOwners()->front();
        wells = alice->CreateFeatureClass(definition);
        admin = server->connection("admin", "admin");
        admin->connect();
        // The widgets are handed no connection by the tests; the one to use is set in the catalog,
        // which is shared by the whole process. It therefore has to be set before a widget is set
        // up, and TearDown drops it so that no test inherits it.
        Catalog::getInstance()->setConnection(admin);
    }
    void TearDown() override { Catalog::getInstance()->dropConnections(); }

    // Maps owner name to right code, read through the admin connection and independent of what the
    // widget shows. Two owners of the same name would fall into one entry, the later one winning.
    std::map<std::string, int> rightsOnWells() {
        std::map<std::string, int> out;
        const auto rights = admin->listAccessRightsOfFeatureClass(*wells);
        for (const auto& r : *rights) out[r->owner->name] = r->accessLevel;
        return out;
    }

    std::map<std::string, QString> shown(ManageAccessRightsWidget& w) {
        std::map<std::string, QString> out;
        auto* model = w.rightsModel();
        for (int row = 0; row < model->rowCount(); ++row)
            out[model->item(row, 0)->text().toStdString()] = model->item(row, 1)->text();
        return out;
    }

    // The type tells the user "admin" from the group "admin". An unknown name gives a null
    // pointer, which the tests dereference unchecked, so ask only for owners that SetUp has
    // provided.
    OwnerPtr ownerNamed(const std::string& name, Owner::OwnerType type = Owner::USER) {
        const auto all = admin->GetAllOwners();
        for (const auto& o : *all)
            if (o->name == name && o->type == type) return o;
        return {};
    }

    /// Answers the "Define Access Right" dialog with the named owners and a right.
    void choose(QStringList names, int right) {
        // Only queues the answer, so it must be called before the click that opens the dialog. The
        // lambda runs after choose has returned and therefore holds copies of its arguments. The
        // casts are unchecked: the next dialog to open has to be a KYRDialog with a
        // DefineAccessRightWidget inside. A name that is not offered is passed over silently.
        prompter->dialogAnswers.push_back([names, right](QDialog& d) {
            auto* w = static_cast<DefineAccessRightWidget*>(static_cast<KYRDialog&>(d).getContent());
            auto* model = w->listViewUserGroup->model();
            for (int row = 0; row < model->rowCount(); ++row)
                if (names.contains(model->index(row, 0).data().toString()))
                    w->listViewUserGroup->selectionModel()->select(model->index(row, 0),
                                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // Looks the entry up by its code and not by its position, so 2 selects "Read/Write".
            w->comboBoxAccessRight->setCurrentIndex(w->comboBoxAccessRight->findData(right));
            return int(QDialog::Accepted);
        });
    }

    std::shared_ptr<FakeServer> server;
    NetworkPtr admin;
    FeatureClassDescPtr wells;
    PrompterScope prompter;
};

TEST_F(AccessRightsManagerTest, RightsAreListedGrantedChangedAndRevoked) {
    // Granted before the dialog is set up, so that its first listing already holds a row.
    admin->grantAccessRightOnFeatureClass(*wells, *ownerNamed("carol"), 1);
    ManageAccessRightsDialog dialog;
    dialog.setupFromFeatureClass(*wells);
    auto& w = *dialog.mainwidget();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Manage Access Rights alice.wells"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(shown(w), (std::map<std::string, QString>{{"carol", "Read"}}));
    // Neither "admin" the user, nor the connected user, nor the class's owner is offered; the
    // group called admin is.
    EXPECT_EQ(namesOf(w.getAddAccessRightAssignees()), (QStringList{"bob", "carol", "geo", "admin"}));

    // Add: bob and geo get Read/Write; carol, who has a right, gets Admin in place of Read.
    choose({"bob", "geo"}, 2);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w.pushButtonAdd->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    choose({"carol"}, 3);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w.pushButtonAdd->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Three entries and not four: carol's new right replaced her old one. Maps compare by key, so
    // the order of the rows does not matter here.
    EXPECT_EQ(rightsOnWells(), (std::map<std::string, int>{{"bob", 2}, {"geo", 2}, {"carol", 3}}));
    EXPECT_EQ(shown(w), (std::map<std::string, QString>{{"bob", "Read/Write"}, {"geo", "Read/Write"}, {"carol", "Admin"}}));
    // The failure table exists only after a grant was refused; the next test finds it under this
    // name.
    EXPECT_FALSE(w.findChild<QTableWidget*>(QStringLiteral("reportFailedTable")));

    // A cell change goes to the server first, then into the cell.
    int bobRow = -1;
    // Finds bob by name because the test assumes no row order. The row stays valid until the
    // removal below, as a cell change adds or removes no rows.
    for (int row = 0; row < w.rightsModel()->rowCount(); ++row)
        if (w.rightsModel()->item(row, 0)->text() == QStringLiteral("bob")) bobRow = row;
    ASSERT_GE(bobRow, 0);
    auto* delegate = qobject_cast<AccessRightsDelegate*>(w.tableViewAccessRights->itemDelegateForColumn(1));
    ASSERT_TRUE(delegate);
    // Emitting the signal by hand stands in for a user committing the cell editor. Code 1 must
    // then appear on the server and as "Read" in the cell.
    emit delegate->accessRightChanged(w.rightsModel()->index(bobRow, 1), 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rightsOnWells()["bob"], 1);
    EXPECT_EQ(w.rightsModel()->item(bobRow, 1)->text(), QStringLiteral("Read"));

    // Remove the selected rows.
    w.tableViewAccessRights->selectRow(bobRow);
    w.pushButtonRemove->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(rightsOnWells().contains("bob"));
    EXPECT_FALSE(shown(w).contains("bob"));
    dialog.resize(760, 440);
    const QImage shot = KYR::ClientGUI::testing::screenshot(dialog, QStringLiteral("access_rights_dialog.png"));
    // The rights table and the buttons below it are drawn in the picture, at their places.
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *w.tableViewAccessRights));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *w.pushButtonAdd));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *w.pushButtonRemove));
}

TEST_F(AccessRightsManagerTest, ARefusedGrantIsReportedAndTheOthersStillGo) {
    ManageAccessRightsDialog dialog;
    dialog.setupFromFeatureClass(*wells);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto& w = *dialog.mainwidget();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The failures queue up, one used per grant. The first does nothing, so bob's grant passes;
    // the second, PermissionDenied, meets carol's; none is left for geo. This relies on the grants
    // going out in the order bob, carol, geo.
    server->failNext("grantAccessRightOnFeatureClass", [] {});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    server->failNextWith<ex::PermissionDenied>("grantAccessRightOnFeatureClass", "no grants today");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    choose({"bob", "carol", "geo"}, 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w.pushButtonAdd->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rightsOnWells(), (std::map<std::string, int>{{"bob", 1}, {"geo", 1}}));
    EXPECT_EQ(shown(w), (std::map<std::string, QString>{{"bob", "Read"}, {"geo", "Read"}}));
    // One row per refused grant: what was attempted, the kind of failure, and the message that
    // came with the exception.
    auto* failed = w.findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->rowCount(), 1);
    EXPECT_EQ(failed->item(0, 0)->text(), QStringLiteral("carol => Read"));
    // The kind of refusal stands as its cause, not a dash.
    EXPECT_EQ(failed->item(0, 1)->text(), QStringLiteral("Permission denied"));
    EXPECT_EQ(failed->item(0, 2)->text(), QStringLiteral("no grants today"));
}

TEST_F(AccessRightsManagerTest, ARefusedCellChangeGrantsThePreviousRightBack) {
    admin->grantAccessRightOnFeatureClass(*wells, *ownerNamed("bob"), 2);
    ManageAccessRightsDialog dialog;
    dialog.setupFromFeatureClass(*wells);
    auto& w = *dialog.mainwidget();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* delegate = qobject_cast<AccessRightsDelegate*>(w.tableViewAccessRights->itemDelegateForColumn(1));
    // A change revokes the old right, grants the new one and, if that is refused, grants the old
    // one again. With bob at 2 and 3 requested, one refusal hits only the new grant and the server
    // ends at 2 again; two refusals hit both grants and bob is left with none. That case must stay
    // last, since the others start from bob's right of 2.
    struct Case {
        int refusals;  // grants refused after the revoke: the new one, then the previous one
        bool foreign;  // refused with something that is no standard exception
        std::map<std::string, int> after;
        QString says;
    } cases[] = {
        {1, true, {{"bob", 2}}, "was restored"},
        {1, false, {{"bob", 2}}, "was restored"},
        {2, false, {}, "could not be restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says.toStdString() + (c.foreign ? " (foreign)" : ""));
        // Messages pile up across the rounds; without this the check for exactly one message would
        // fail in the second.
        prompter->messages.clear();
        // An int is not caught by a handler for std::exception, so this round shows that such a
        // throw is handled too and reported as "Unknown Error".
        if (c.foreign) server->failNext("grantAccessRightOnFeatureClass", [] { throw 42; }, c.refusals);
        else server->failNextWith<ex::PermissionDenied>("grantAccessRightOnFeatureClass", "refused", c.refusals);
        emit delegate->accessRightChanged(w.rightsModel()->index(0, 1), 3);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_EQ(rightsOnWells(), c.after);
        // The cell is written only after the server has accepted the change, so a refusal leaves
        // its text as it was.
        EXPECT_EQ(w.rightsModel()->item(0, 1)->text(), QStringLiteral("Read/Write"));
        ASSERT_EQ(prompter->messages.size(), 1u);
        EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Failure"));
        EXPECT_TRUE(prompter->messages[0].text.startsWith(c.foreign ? QStringLiteral("Failed to grant access right: Unknown Error")
                                                                    : QStringLiteral("Failed to grant access right: refused")));
        EXPECT_TRUE(prompter->messages[0].text.contains(c.says)) << prompter->messages[0].text.toStdString();
    }
}

TEST_F(AccessRightsManagerTest, AnOwnerOutsideTheKnownOnesShowsAsUnknown) {
    // A user that is not a super user knows only its own groups.
    auto bob = server->connection("bob", "b-pw");
    bob->connect();
    admin->grantAccessRightOnFeatureClass(*wells, *ownerNamed("bob"), 3);
    // The type is needed here: by default ownerNamed would return the user "admin" and not the
    // group.
    admin->grantAccessRightOnFeatureClass(*wells, *ownerNamed("admin", Owner::GROUP), 1);
    // From here the widget works as bob, while the grants above went through the admin connection
    // held by the fixture.
    Catalog::getInstance()->setConnection(bob);
    ManageAccessRightsWidget w;
    w.setupFromFeatureClass(*wells);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The group "admin" is not among the owners bob knows, so its row keeps the right but gets a
    // placeholder name; bob's own row is resolved as usual.
    EXPECT_EQ(shown(w), (std::map<std::string, QString>{{"bob", "Admin"}, {"Unknown Group", "Read"}}));
    // The unknown group is missing from the offer as well, and so are bob, who is connected, and
    // alice, who owns the class.
    EXPECT_EQ(namesOf(w.getAddAccessRightAssignees()), (QStringList{"carol", "geo"}));
}

}  // namespace
