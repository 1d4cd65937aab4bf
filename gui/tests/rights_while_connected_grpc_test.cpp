// Users, groups and rights as a user takes them, against the stand-in over TLS: an administrator
// makes a user and a group and grants rights on a class to one or the other; the user's own
// connection, open all along, does what its right allows and is refused the rest, and nothing
// refused is changed on the server. A right taken away, a group dropped and a user dropped while
// the user is connected take effect at the user's next call and leave the user's class table and
// data tree; a password change needs the password the user logged on with. No password reaches
// the log.

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/admin/user_admin.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"

#include "conformance.h"
#include "console_recorder.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;
using GT = KYR::Geometry::GeometryTypes;

constexpr const char* kUserPassword = "Ute-pw-7f3a";

template <typename T>
std::vector<boost::shared_ptr<T>> list(const ListPtr<T>& listed) {
    return listed ? *listed : std::vector<boost::shared_ptr<T>>{};
}

bool lists(NetworkInterface& con, Id classId) {
    for (const auto& c : list(con.ListFeatureClasses()))
        if (c->getId() == classId) return true;
    return false;
}

KYR::Geometry::ClientGeometry point(const std::string& name) {
    KYR::Geometry::ClientGeometry g;
    g.name = name;
    g.vertices = {{1, 2, 3}};
    return g;
}

/// The settings keys whose values hold `secret`, in clear or as UTF-8 bytes.
QStringList settingsHolding(const std::string& secret) {
    QSettings settings;
    settings.sync();
    QStringList keys;
    const QByteArray bytes = QByteArray::fromStdString(secret);
    for (const QString& key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        if (value.toString().contains(QString::fromStdString(secret)) || value.toByteArray().contains(bytes)) keys << key;
        for (const QString& item : value.toStringList())
            if (item.contains(QString::fromStdString(secret))) keys << key;
    }
    return keys;
}

class RightsWhileConnectedTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        FeatureClassDetailedDesc definition;
        definition.name = "wells";
        definition.setGeomtype(GT::PointSet);
        wells = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(wells);
        well = admin->UploadNewFeature(point("w1"), *wells, KYR::kInvalidId, false);
        ASSERT_TRUE(well);
        ute = admin->CreateUser("ute", kUserPassword, false);
        ASSERT_TRUE(ute);
        field = admin->CreateGroup("field");
        ASSERT_TRUE(field);
        admin->AddUserToGroup(*ute, *field);
        asUte = admin->reconnect("ute", kUserPassword);
        ASSERT_TRUE(asUte && asUte->isConnected());
        ASSERT_FALSE(asUte->isSuperUserConnection());
    }

    /// The class's name and feature names as the administrator reads them from the server.
    std::string stored() {
        std::string out = admin->GetFeatureClassDescription(*wells)->name + ":";
        for (const auto& f : list(admin->ListAllFeatures(*wells))) out += " " + f->getName();
        return out;
    }

    /// The rights the server holds on the class, as "name=level" in its order.
    std::vector<std::string> rightsOnClass() {
        std::vector<std::string> out;
        for (const auto& r : list(admin->listAccessRightsOfFeatureClass(*wells)))
            out.push_back((r->owner ? r->owner->name : std::string("?")) + "=" + std::to_string(r->accessLevel));
        return out;
    }

    NetworkPtr admin, asUte;
    FeatureClassDescPtr wells;
    FeatureDescPtr well;
    UserPtr ute;
    GroupPtr field;
};

// Each action of the user on the class, by the level it needs: 1 read, 2 write.
struct Action {
    const char* name;
    int needs;
    std::function<void(NetworkInterface&, const FeatureClassDesc&, const FeatureDesc&)> run;
};

const std::vector<Action>& actions() {
    static const std::vector<Action> all{
        {"describe the class", ACCESS_READ,
         [](NetworkInterface& n, const FeatureClassDesc& c, const FeatureDesc&) { n.GetFeatureClassDescription(c); }},
        {"list its features", ACCESS_READ,
         [](NetworkInterface& n, const FeatureClassDesc& c, const FeatureDesc&) {
             if (list(n.ListAllFeatures(c)).empty()) throw std::runtime_error("listed no feature");
         }},
        {"upload a feature", ACCESS_WRITE,
         [](NetworkInterface& n, const FeatureClassDesc& c, const FeatureDesc&) {
             n.UploadNewFeature(point("by ute"), c, KYR::kInvalidId, false);
         }},
        {"rename the class", ACCESS_WRITE,
         [](NetworkInterface& n, const FeatureClassDesc& c, const FeatureDesc&) { n.RenameFeatureClass(c, "wells"); }},
    };
    return all;
}

TEST_F(RightsWhileConnectedTest, TheOpenConnectionDoesWhatItsRightAllowsAndIsToldTheRest) {
    struct Grant {
        const char* name;
        bool toGroup;
        int level;  // ACCESS_NONE: no right at all
    };
    const std::vector<Grant> grants{
        {"no right", false, ACCESS_NONE},
        {"read to the user", false, ACCESS_READ},
        {"read to the group", true, ACCESS_READ},
        {"write to the user", false, ACCESS_WRITE},
        {"write to the group", true, ACCESS_WRITE},
    };
    for (const Grant& grant : grants) {
        SCOPED_TRACE(grant.name);
        const Owner& grantee = grant.toGroup ? static_cast<const Owner&>(*field) : static_cast<const Owner&>(*ute);
        if (grant.level != ACCESS_NONE) admin->grantAccessRightOnFeatureClass(*wells, grantee, grant.level);
        EXPECT_EQ(lists(*asUte, wells->getId()), grant.level != ACCESS_NONE);
        for (const Action& action : actions()) {
            SCOPED_TRACE(action.name);
            const std::string before = stored();
            if (grant.level >= action.needs) {
                EXPECT_NO_THROW(action.run(*asUte, *wells, *well));
            } else {
                EXPECT_THROW(action.run(*asUte, *wells, *well), ex::PermissionDenied);
                EXPECT_EQ(stored(), before) << "a refused action changed the class";
            }
        }
        // The user can never hand itself or its group more.
        EXPECT_THROW(asUte->grantAccessRightOnFeatureClass(*wells, *ute, ACCESS_WRITE), ex::PermissionDenied);
        EXPECT_THROW(asUte->CreateUser("mallory", "m", true), ex::PermissionDenied);
        EXPECT_THROW(asUte->AddUserToGroup(*ute, *field), ex::PermissionDenied);
        // Taken away while the connection is open: the next call is refused.
        if (grant.level != ACCESS_NONE) {
            admin->revokeAccessRightFromFeatureClass(*wells, grantee);
            EXPECT_TRUE(rightsOnClass().empty());
            EXPECT_FALSE(lists(*asUte, wells->getId()));
            EXPECT_THROW(asUte->GetFeatureClassDescription(*wells), ex::PermissionDenied);
            EXPECT_THROW(asUte->ListAllFeatures(*wells), ex::PermissionDenied);
        }
    }
}

TEST_F(RightsWhileConnectedTest, ADroppedGroupTakesItsRightsWithItAndANewOneOfItsNameHasNone) {
    admin->grantAccessRightOnFeatureClass(*wells, *field, ACCESS_WRITE);
    ASSERT_TRUE(lists(*asUte, wells->getId()));
    admin->DropGroup(*field);
    EXPECT_TRUE(rightsOnClass().empty());
    EXPECT_FALSE(lists(*asUte, wells->getId()));
    EXPECT_THROW(asUte->GetFeatureClassDescription(*wells), ex::PermissionDenied);
    EXPECT_TRUE(list(admin->GetGroupsByUser(*ute)).empty());
    const auto again = admin->CreateGroup("field");
    ASSERT_TRUE(again);
    EXPECT_NE(again->getId(), field->getId());
    admin->AddUserToGroup(*ute, *again);
    EXPECT_TRUE(rightsOnClass().empty());
    EXPECT_FALSE(lists(*asUte, wells->getId()));
}

TEST_F(RightsWhileConnectedTest, ADroppedUsersOpenConnectionIsRefusedAndItsRightsAreGone) {
    admin->grantAccessRightOnFeatureClass(*wells, *ute, ACCESS_WRITE);
    ASSERT_NO_THROW(asUte->GetFeatureClassDescription(*wells));
    admin->DropUser(*ute);
    EXPECT_TRUE(rightsOnClass().empty());
    EXPECT_ANY_THROW(asUte->GetFeatureClassDescription(*wells));
    EXPECT_ANY_THROW(asUte->UploadNewFeature(point("ghost"), *wells, KYR::kInvalidId, false));
    EXPECT_ANY_THROW(asUte->ListFeatureClasses());
    // The connection no longer claims to be the user it logged in as.
    EXPECT_ANY_THROW(asUte->getCurrentKYRUser());
    EXPECT_EQ(stored(), "wells: w1");
    EXPECT_ANY_THROW(admin->reconnect("ute", kUserPassword));
    // A new user of the same name is someone else: none of the old rights, the old password fails.
    const auto newcomer = admin->CreateUser("ute", "another-pw", false);
    ASSERT_TRUE(newcomer);
    EXPECT_NE(newcomer->getId(), ute->getId());
    EXPECT_ANY_THROW(admin->reconnect("ute", kUserPassword));
    const auto asNewcomer = admin->reconnect("ute", "another-pw");
    EXPECT_FALSE(lists(*asNewcomer, wells->getId()));
}

TEST_F(RightsWhileConnectedTest, APasswordChangeNeedsThePasswordTheUserLoggedOnWith) {
    ConsoleRecorder console(ConsoleRecorder::withDebug());
    EXPECT_THROW(asUte->ChangeUserPassword("not-the-password", "New-pw-91c2"), ex::InvalidUserAccount);
    EXPECT_NO_THROW(admin->reconnect("ute", kUserPassword)) << "a refused change kept the password";
    EXPECT_ANY_THROW(admin->reconnect("ute", "New-pw-91c2"));

    asUte->ChangeUserPassword(kUserPassword, "New-pw-91c2");
    EXPECT_ANY_THROW(admin->reconnect("ute", kUserPassword));
    EXPECT_NO_THROW(admin->reconnect("ute", "New-pw-91c2"));
    // The open connection goes on with the new password.
    EXPECT_NO_THROW(asUte->GetGroupsByCurrentUser());
    // A user cannot set another's password.
    EXPECT_THROW(asUte->ChangeUserPasswordAsAdmin(*admin->getCurrentKYRUser(), "taken"), ex::PermissionDenied);
    const auto adminHost = admin->getEndPoint()->host;
    EXPECT_NO_THROW(admin->reconnect(adminHost->user, adminHost->password));

    for (const auto& line : console.lines(console.all)) {
        EXPECT_EQ(line.find(kUserPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("New-pw-91c2"), std::string::npos) << line;
        EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
    }
}

// The password form of the user's window: a wrong current password is refused and told, and the
// password stays; the right one changes it. No password reaches a message or the log.
TEST_F(RightsWhileConnectedTest, ThePasswordFormRefusesAWrongCurrentPasswordAndTellsIt) {
    ConsoleRecorder console(ConsoleRecorder::withDebug());
    PrompterScope prompter;
    StandInMainWindow window;
    // The password is kept for the recent connection: in the password store, never in the settings.
    window.beforeForm = [](QtClientMainWindow& w) { w.cbx_saveHttpPwd->setChecked(true); };
    ASSERT_TRUE(window.connect(asUte));
    window->show();
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle(); }));
    // The user opens the database panel on its password page.
    window->showChangePassword();
    ASSERT_TRUE(window->btn_setPassword->isEnabled());
    struct Case {
        const char* name;
        QString current;
        QString title;  // the text of the one box that follows
        bool changed;
    };
    const std::vector<Case> cases{
        {"wrong current password", QStringLiteral("not-the-password"), QStringLiteral("Set password failed!"), false},
        {"empty current password", QString(), QStringLiteral("Set password failed!"), false},
        {"the password logged on with", QString::fromLatin1(kUserPassword), QStringLiteral("Password updated successfully."),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter->messages.clear();
        window->edt_HTTPPWD->setText(c.current);
        window->edt_newpassword1->setText(QStringLiteral("New-pw-91c2"));
        window->edt_newpassword2->setText(QStringLiteral("New-pw-91c2"));
        window->btn_setPassword->click();
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && !prompter->messages.empty(); }));
        ASSERT_EQ(prompter->messages.size(), 1u);
        const auto& told = prompter->messages.front();
        EXPECT_EQ(told.text, c.title) << told.informativeText.toStdString();
        for (const QString& t : {told.text, told.informativeText, told.detailedText}) {
            EXPECT_FALSE(t.contains(QStringLiteral("New-pw-91c2"))) << t.toStdString();
            EXPECT_FALSE(t.contains(QString::fromLatin1(kUserPassword))) << t.toStdString();
        }
        EXPECT_EQ(window->edt_newpassword1->text().isEmpty(), c.changed);
        if (c.changed) {
            EXPECT_ANY_THROW(admin->reconnect("ute", kUserPassword));
            EXPECT_NO_THROW(admin->reconnect("ute", "New-pw-91c2"));
        } else {
            EXPECT_NO_THROW(admin->reconnect("ute", kUserPassword));
            EXPECT_ANY_THROW(admin->reconnect("ute", "New-pw-91c2"));
        }
    }
    for (const auto& line : console.lines(console.all)) {
        EXPECT_EQ(line.find(kUserPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("New-pw-91c2"), std::string::npos) << line;
        EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
    }
    // Nor the settings the window wrote when it connected (which name the user).
    EXPECT_FALSE(settingsHolding("ute").isEmpty());
    EXPECT_EQ(settingsHolding(kUserPassword), QStringList{});
    EXPECT_EQ(settingsHolding("New-pw-91c2"), QStringList{});
}

/// The names of the classes the window's class table lists.
QStringList classNamesShown(StandInMainWindow& window) {
    QStringList names;
    for (int r = 0; r < window->tbl_featureList->rowCount(); ++r)
        names << QString::fromStdString(window->GetFeatureClassOfRow(r).getName());
    return names;
}

// The user's main window, connected while it holds a right: a right taken away leaves the class
// table and the data tree at the next refresh, and a refused call on the class still shown is
// told, not shown as done.
TEST_F(RightsWhileConnectedTest, TheUsersWindowStopsShowingAClassItCanNoLongerRead) {
    admin->grantAccessRightOnFeatureClass(*wells, *ute, ACCESS_READ);
    ConsoleRecorder console(ConsoleRecorder::withDebug());
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect(asUte));
    window->show();
    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    auto classNames = [&] { return classNamesShown(window); };
    ASSERT_TRUE(waitFor([&] { return classNames().contains(QStringLiteral("wells")) && StandInMainWindow::idle(); }))
        << classNames().join(' ').toStdString();

    // The class's features loaded in the data tree.
    // A refresh makes a new model: it is taken anew each time.
    auto model = [&] { return window->dataTreeModel(); };
    ASSERT_TRUE(model());
    std::function<QModelIndex(const QModelIndex&)> classBelow = [&](const QModelIndex& parent) {
        for (int r = 0; r < model()->rowCount(parent); ++r) {
            const QModelIndex at = model()->index(r, 0, parent);
            if (at.data().toString() == QStringLiteral("wells")) return at;
            if (const QModelIndex below = classBelow(at); below.isValid()) return below;
        }
        return QModelIndex();
    };
    auto classIndex = [&] { return classBelow(QModelIndex()); };
    auto treeFeatures = [&] {
        QStringList names;
        const QModelIndex cls = classIndex();
        for (int r = 0; r < model()->rowCount(cls); ++r) names << model()->index(r, 0, cls).data().toString();
        return names;
    };
    auto dump = [&] {
        std::string out;
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& p, int depth) {
            for (int r = 0; r < model()->rowCount(p); ++r) {
                const QModelIndex at = model()->index(r, 0, p);
                out += std::string(depth * 2, ' ') + at.data().toString().toStdString() + "\n";
                walk(at, depth + 1);
            }
        };
        walk(QModelIndex(), 0);
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return classIndex().isValid() && StandInMainWindow::idle(); })) << dump();
    model()->fetchAllFeatureClasses();
    ASSERT_TRUE(waitFor([&] { return treeFeatures() == QStringList{"w1"} && StandInMainWindow::idle(); }))
        << treeFeatures().join(' ').toStdString();

    admin->revokeAccessRightFromFeatureClass(*wells, *ute);
    // A reload of the loaded class (as after a change elsewhere) is refused: the log tells it and
    // the tree no longer shows the features the user can no longer read.
    model()->refetchLoadedFeatureClass(*wells);
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle(); }));
    EXPECT_TRUE(console.has(console.errors, "An error occurred while loading Features from class"));
    EXPECT_FALSE(treeFeatures().contains(QStringLiteral("w1"))) << treeFeatures().join(' ').toStdString();

    window->btn_refreshFeatureList->click();
    EXPECT_TRUE(waitFor([&] { return !classNames().contains(QStringLiteral("wells")) && StandInMainWindow::idle(); }))
        << classNames().join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return !classIndex().isValid() && StandInMainWindow::idle(); }));

    for (const auto& line : console.lines(console.all)) EXPECT_EQ(line.find(kUserPassword), std::string::npos) << line;
}

// The user's window while the administrator drops the user: the refresh that follows reads the
// user anew, fails as a connection problem and leaves the window not connected.
TEST_F(RightsWhileConnectedTest, AUserDroppedWhileItsWindowIsOpenIsToldAtItsRefresh) {
    admin->grantAccessRightOnFeatureClass(*wells, *ute, ACCESS_READ);
    ConsoleRecorder console;
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect(asUte));
    window->show();
    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    auto classNames = [&] { return classNamesShown(window); };
    ASSERT_TRUE(waitFor([&] { return classNames().contains(QStringLiteral("wells")) && StandInMainWindow::idle(); }));
    prompter->messages.clear();

    admin->DropUser(*ute);
    window->btn_refreshFeatureList->click();
    // The refresh cannot read the user any more: it ends as a connection problem, told in the
    // log, and the window falls back to not connected, its data tabs closed.
    ASSERT_TRUE(waitFor([&] {
        return StandInMainWindow::idle() && !window->tab_container->isTabEnabled(QtClientMainWindow::FeatureSelectionTab);
    })) << "the window goes on as the dropped user";
    EXPECT_TRUE(console.has(console.errors, "Can not connect. Reason: "));
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::LogTab));
    for (const auto& line : console.lines(console.all)) EXPECT_EQ(line.find(kUserPassword), std::string::npos) << line;
}

QStringList shownIn(QListWidget* widget) {
    QStringList names;
    for (int row = 0; row < widget->count(); ++row) names << widget->item(row)->text();
    names.sort();
    return names;
}

void selectIn(QListWidget* widget, const QString& name) {
    widget->clearSelection();
    for (int row = 0; row < widget->count(); ++row)
        if (widget->item(row)->text() == name) {
            widget->setCurrentRow(row);
            widget->item(row)->setSelected(true);
        }
}

// The assignment dialog of an administrator while another administrator drops a group it shows:
// the grant of that group is refused and told, and the lists show what the server holds after it.
TEST_F(RightsWhileConnectedTest, AGroupDroppedElsewhereIsRefusedInTheAssignmentAndLeavesItsLists) {
    const auto crew = admin->CreateGroup("crew");
    ASSERT_TRUE(crew);
    PrompterScope prompter;
    UserAssignmentDialog dialog(nullptr, admin, admin);
    auto* w = dialog.mainwidget();
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    selectIn(w->lst_topList, QStringLiteral("ute"));
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    ASSERT_EQ(shownIn(w->lst_rightList), QStringList{"field"});
    ASSERT_TRUE(shownIn(w->lst_leftList).contains(QStringLiteral("crew")));

    admin->reconnect(admin->getEndPoint()->host->user, admin->getEndPoint()->host->password)->DropGroup(*crew);
    selectIn(w->lst_leftList, QStringLiteral("crew"));
    w->btn_leftToRight->click();
    ASSERT_EQ(shownIn(w->lst_rightList), (QStringList{"crew", "field"}));
    prompter->messages.clear();
    dialog.accept();
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Grant failed"));
    QStringList stored;
    for (const auto& g : list(admin->GetGroupsByUser(*ute))) stored << QString::fromStdString(g->name);
    EXPECT_EQ(stored, QStringList{"field"});
    EXPECT_EQ(shownIn(w->lst_rightList), QStringList{"field"});
    EXPECT_FALSE(shownIn(w->lst_leftList).contains(QStringLiteral("crew")));
}

// The rights manager opened by a user who may write the class but does not own it: the grant is
// refused, the report tells it, and the table shows the rights the server holds, not the refused one.
TEST_F(RightsWhileConnectedTest, ARefusedGrantInTheRightsManagerLeavesTheServersRows) {
    admin->grantAccessRightOnFeatureClass(*wells, *ute, ACCESS_WRITE);
    Catalog::getInstance()->setConnection(asUte);
    PrompterScope prompter;
    {
        ManageAccessRightsDialog rights;
        rights.setupFromFeatureClass(*wells);
        auto* manager = rights.mainwidget();
        ASSERT_TRUE(KYR::ClientGUI::testing::settled());
        auto shown = [&] {
            std::vector<std::string> out;
            for (int r = 0; r < manager->rightsModel()->rowCount(); ++r)
                out.push_back(manager->rightsModel()->item(r, 0)->text().toStdString() + "=" +
                              manager->rightsModel()->item(r, 1)->text().toStdString());
            return out;
        };
        ASSERT_EQ(shown(), (std::vector<std::string>{"ute=Read/Write"}));
        prompter->dialogAnswers = {[](QDialog& d) {
            auto* w = static_cast<DefineAccessRightWidget*>(static_cast<KYRDialog&>(d).getContent());
            auto* model = w->listViewUserGroup->model();
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->index(row, 0).data().toString() == QStringLiteral("field"))
                    w->listViewUserGroup->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select);
            w->comboBoxAccessRight->setCurrentIndex(w->comboBoxAccessRight->findData(int(ACCESS_WRITE)));
            return int(QDialog::Accepted);
        }};
        manager->pushButtonAdd->click();
        ASSERT_TRUE(KYR::ClientGUI::testing::settled());
        EXPECT_EQ(rightsOnClass(), (std::vector<std::string>{"ute=" + std::to_string(ACCESS_WRITE)}));
        EXPECT_EQ(shown(), (std::vector<std::string>{"ute=Read/Write"}));
        // The report names the refused grant.
        QTableWidget* failed = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* t = top->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")); t && top->isVisible()) failed = t;
        if (auto* t = manager->window()->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"))) failed = t;
        ASSERT_TRUE(failed);
        ASSERT_GE(failed->rowCount(), 1);
        EXPECT_TRUE(failed->item(0, 0)->text().startsWith(QStringLiteral("field"))) << failed->item(0, 0)->text().toStdString();
    }
    Catalog::getInstance()->dropConnections();
}

}  // namespace
