// The administration dialogs over the server connection of kyr3_api against the stand-in server
// program: an administrator creates a group and a user with a password and assigns the user to
// the group; the new user then logs on with that password and belongs to the group. A right on a
// feature class is granted to the user in the rights manager: the user sees the class; after the
// revoke it is refused.

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/admin/user_admin.h"

#include "conformance.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;

/// The elements of a listed result (kept alive beyond a loop over it).
template <typename T>
std::vector<boost::shared_ptr<T>> list(const ListPtr<T>& listed) {
    return listed ? *listed : std::vector<boost::shared_ptr<T>>{};
}

void makeCurrent(QListWidget* widget, const QString& name) {
    for (int row = 0; row < widget->count(); ++row)
        if (widget->item(row)->text() == name) widget->setCurrentRow(row);
}

/// Serves events until the calls the clicks started have ended and their answers are taken.
void settle() { EXPECT_TRUE(KYR::ClientGUI::testing::settled()); }

void select(QListWidget* widget, const QString& name) {
    widget->clearSelection();
    for (int row = 0; row < widget->count(); ++row)
        if (widget->item(row)->text() == name) widget->item(row)->setSelected(true);
}

TEST(UserAdministrationOverGrpcTest, AnAdminCreatesAUserAndAGroupAndTheUserLogsOnInIt) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    ASSERT_TRUE(admin->isSuperUserConnection());
    PrompterScope prompter;
    UserAssignmentDialog dialog(nullptr, admin, admin);
    auto* w = dialog.mainwidget();
    settle();

    prompter->dialogAnswers = {[](QDialog& d) {
        auto& create = static_cast<CreateGroupDialog&>(d);
        create.setGroupname(QStringLiteral("surveyors"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(create);
    }};
    w->btn_addLeft->click();
    settle();
    prompter->dialogAnswers = {[](QDialog& d) {
        auto& create = static_cast<CreateUserDialog&>(d);
        create.setUsername(QStringLiteral("dora"));
        create.mainwidget()->edt_password->setText(QStringLiteral("s3cret-pw"));
        create.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("s3cret-pw"));
        create.mainwidget()->cmbx_initialGroup->setCurrentText(QStringLiteral("surveyors"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(create);
    }};
    w->btn_addTop->click();
    settle();
    ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString() << " "
                                            << prompter->messages.front().informativeText.toStdString();

    UserPtr dora;
    for (const auto& user : list(admin->GetAllKYRUsers()))
        if (user->name == "dora") dora = user;
    ASSERT_TRUE(dora);
    EXPECT_FALSE(dora->isSuperUser);
    auto groupNames = [&] {
        QStringList names;
        for (const auto& g : list(admin->GetGroupsByUser(*dora))) names << QString::fromStdString(g->name);
        return names;
    };
    EXPECT_EQ(groupNames(), QStringList{"surveyors"});

    // Revoked in the assignment dialog, then granted again.
    makeCurrent(w->lst_topList, QStringLiteral("dora"));
    select(w->lst_topList, QStringLiteral("dora"));
    settle();
    select(w->lst_rightList, QStringLiteral("surveyors"));
    w->btn_rightToLeft->click();
    dialog.apply();
    settle();
    EXPECT_TRUE(groupNames().isEmpty());
    select(w->lst_leftList, QStringLiteral("surveyors"));
    w->btn_leftToRight->click();
    dialog.accept();
    settle();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(groupNames(), QStringList{"surveyors"});

    // The user logs on with the password given, not with any other.
    auto asDora = admin->reconnect("dora", "s3cret-pw");
    ASSERT_TRUE(asDora->isConnected());
    EXPECT_FALSE(asDora->isSuperUserConnection());
    QStringList own;
    for (const auto& g : list(asDora->GetGroupsByCurrentUser())) own << QString::fromStdString(g->name);
    EXPECT_EQ(own, QStringList{"surveyors"});
    EXPECT_ANY_THROW(admin->reconnect("dora", ""));

    // The admin grants Read on a class to the new user in the rights manager, then revokes it.
    FeatureClassDetailedDesc definition;
    definition.name = "boreholes";
    const auto boreholes = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(boreholes);
    auto sees = [&](const NetworkPtr& con) {
        bool found = false;
        for (const auto& c : list(con->ListFeatureClasses())) found = found || c->getId() == boreholes->getId();
        return found;
    };
    EXPECT_FALSE(sees(asDora));  // not granted yet
    Catalog::getInstance()->setConnection(admin);
    ManageAccessRightsDialog rights;
    rights.setupFromFeatureClass(*boreholes);
    auto* manager = rights.mainwidget();
    settle();
    prompter->dialogAnswers = {[](QDialog& d) {
        auto* w = static_cast<DefineAccessRightWidget*>(static_cast<KYRDialog&>(d).getContent());
        auto* model = w->listViewUserGroup->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == QStringLiteral("dora"))
                w->listViewUserGroup->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select);
        w->comboBoxAccessRight->setCurrentIndex(w->comboBoxAccessRight->findData(int(ACCESS_READ)));
        return int(QDialog::Accepted);
    }};
    manager->pushButtonAdd->click();
    settle();
    auto rightsOf = [&](const std::string& name) {
        const auto listed = admin->listAccessRightsOfFeatureClass(*boreholes);
        for (const auto& r : *listed)
            if (r->owner && r->owner->name == name) return r->accessLevel;
        return int(ACCESS_NONE);
    };
    EXPECT_EQ(rightsOf("dora"), ACCESS_READ);
    ASSERT_EQ(manager->rightsModel()->rowCount(), 1);
    EXPECT_EQ(manager->rightsModel()->item(0, 1)->text(), QStringLiteral("Read"));
    // Tried as a new user would: a fresh logon sees the class and may read it, but not change it.
    auto doraAgain = admin->reconnect("dora", "s3cret-pw");
    EXPECT_TRUE(sees(doraAgain));
    EXPECT_TRUE(sees(asDora));
    EXPECT_EQ(doraAgain->GetFeatureClassDescription(*boreholes)->name, "boreholes");
    EXPECT_THROW(doraAgain->RenameFeatureClass(*boreholes, "mine"), KYR::exceptions::PermissionDenied);

    manager->tableViewAccessRights->selectRow(0);
    manager->pushButtonRemove->click();
    settle();
    EXPECT_EQ(rightsOf("dora"), ACCESS_NONE);
    EXPECT_EQ(manager->rightsModel()->rowCount(), 0);
    // After the revoke the class is refused to the user, on the open and on a new logon.
    EXPECT_FALSE(sees(asDora));
    EXPECT_THROW(asDora->GetFeatureClassDescription(*boreholes), KYR::exceptions::PermissionDenied);
    EXPECT_FALSE(sees(admin->reconnect("dora", "s3cret-pw")));
    EXPECT_TRUE(sees(admin));  // the admin sees every class
    Catalog::getInstance()->dropConnections();
}

}  // namespace
