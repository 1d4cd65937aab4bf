// The data tree of the main window against the stand-in over TLS: expanding a class with the
// keyboard shows its features, "Load and show all Features" fills every class with its own
// features, the "Data" column is wide enough for the names it shows; a feature deleted in the
// feature browser goes from the tree, and one deleted in the tree from the class table; a user
// made in the tree has its password reset and is deleted there; users made or dropped in the user
// and group assignment are in the tree (and the catalog's owner lists) once it closed, and a
// dropped user's class leaves the tree and the class table.

#include "kyr_gui/admin/user_admin.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolBox>

#include <boost/make_shared.hpp>
#include <boost/ptr_container/ptr_vector.hpp>

#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

/// The index of the item showing `text` in the tree's model, searched through the whole tree.
QModelIndex itemNamed(QAbstractItemModel* model, const QString& text, const QModelIndex& parent = QModelIndex()) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex at = model->index(row, 0, parent);
        if (at.data().toString() == text) return at;
        if (const QModelIndex below = itemNamed(model, text, at); below.isValid()) return below;
    }
    return QModelIndex();
}

std::set<QString> childNames(QAbstractItemModel* model, const QModelIndex& parent) {
    std::set<QString> names;
    for (int row = 0; row < model->rowCount(parent); ++row) names.insert(model->index(row, 0, parent).data().toString());
    return names;
}

class DataTreeOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        for (const auto& [className, features] :
             {std::pair<std::string, std::vector<std::string>>{"boreholes", {"bh 1", "bh 2", "bh 3"}},
              std::pair<std::string, std::vector<std::string>>{"horizons", {"top of the chalk layer", "base"}}}) {
            FeatureClassDetailedDesc definition;
            definition.name = className;
            definition.setGeomtype(GT::PointSet);
            const auto cls = admin->CreateFeatureClass(definition);
            ASSERT_TRUE(cls);
            for (const auto& name : features) {
                KYR::Geometry::ClientGeometry point;
                point.name = name;
                point.vertices = {{1, 2, 3}};
                admin->UploadNewFeature(point, *cls, KYR::kInvalidId, false);
            }
        }
        addToServer();
        ASSERT_TRUE(window.connect([a = admin](const EndPointPtr&) { return a->fork(); },
                                   {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                                    QStringLiteral("admin-password")},
                                   30000, QSize(1200, 800)));
        window->show();
        window->tab_container->setCurrentIndex(QtClientMainWindow::ConnectTab);
        tree = window->treeView_kyrData;
        window->tlbx_dbconfig->setCurrentWidget(tree->parentWidget());
        ASSERT_TRUE(waitFor([&] { return tree->isVisible() && tree->isEnabled() && idle(); }));
    }

    /// What a fixture puts on the server before the window connects.
    virtual void addToServer() {}

    /// Selects the item showing `text` with a click and makes it the current one; its index.
    QModelIndex clickOn(const QString& text) {
        const QModelIndex at = itemNamed(tree->model(), text);
        if (!at.isValid()) return at;
        for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) tree->expand(up);
        tree->scrollTo(at);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(at).center());
        return at;
    }

    // The class table's row of the class named so, -1 without one.
    int classRow(const std::string& name) const {
        for (int r = 0; r < window->tbl_featureList->rowCount(); ++r)
            if (window->GetFeatureClassOfRow(r).getName() == name) return r;
        return -1;
    }

    // The feature browser of the class, opened from the class table's menu as a user opens it,
    // its features read; null where it did not open.
    SelectFeaturesDialog* browseClass(const std::string& name) {
        const int row = classRow(name);
        if (row < 0) return nullptr;
        auto* table = window->tbl_featureList;
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
        window->action_BrowseFeatureClass->trigger();
        SelectFeaturesDialog* browser = nullptr;
        waitFor([&] {
            browser = window->findChild<SelectFeaturesDialog*>();
            return browser && browser->isVisible() && idle();
        }, 30000);
        return browser && browser->isVisible() ? browser : nullptr;
    }

    NetworkPtr admin;
    PrompterScope prompter;
    StandInMainWindow window;
    KYRDataTreeView* tree = nullptr;
};

TEST_F(DataTreeOverGrpcTest, ExpandingAClassShowsItsFeatures) {
    const QModelIndex horizons = clickOn(QStringLiteral("horizons"));
    ASSERT_TRUE(horizons.isValid());
    ASSERT_EQ(tree->currentIndex(), horizons);
    QTest::keyClick(tree, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return idle() && tree->model()->rowCount(itemNamed(tree->model(), "horizons")) == 2; }));
    const QModelIndex expanded = itemNamed(tree->model(), QStringLiteral("horizons"));
    EXPECT_TRUE(tree->isExpanded(expanded));
    EXPECT_EQ(childNames(tree->model(), expanded), (std::set<QString>{"top of the chalk layer", "base"}));
    // The other class is still waiting for its own expansion.
    EXPECT_EQ(childNames(tree->model(), itemNamed(tree->model(), QStringLiteral("boreholes"))), (std::set<QString>{"..."}));

    // The "Data" column shows the longest name it holds, and is the widest column.
    const QModelIndex longest = itemNamed(tree->model(), QStringLiteral("top of the chalk layer"));
    ASSERT_TRUE(longest.isValid());
    const int needed = tree->visualRect(longest).left() + tree->fontMetrics().horizontalAdvance(longest.data().toString());
    EXPECT_GE(tree->columnWidth(0), needed);
    EXPECT_GT(tree->columnWidth(0), tree->columnWidth(1));
}

TEST_F(DataTreeOverGrpcTest, LoadAndShowAllFillsEveryClassWithItsOwnFeatures) {
    const QModelIndex horizons = clickOn(QStringLiteral("horizons"));
    ASSERT_TRUE(horizons.isValid());
    const auto menu = tree->buildContextMenu(tree->visualRect(horizons).center());
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->actions().contains(tree->action_loadAll));
    tree->action_loadAll->trigger();
    ASSERT_TRUE(waitFor([&] { return idle() && tree->isEnabled(); }, 30000));
    const auto model = tree->model();
    EXPECT_EQ(childNames(model, itemNamed(model, QStringLiteral("horizons"))),
              (std::set<QString>{"top of the chalk layer", "base"}));
    EXPECT_EQ(childNames(model, itemNamed(model, QStringLiteral("boreholes"))), (std::set<QString>{"bh 1", "bh 2", "bh 3"}));
    EXPECT_TRUE(tree->isExpanded(itemNamed(model, QStringLiteral("horizons"))));
}

// A feature deleted in the feature browser of a class whose features the data tree lists: the
// class's reload that follows takes it out of the tree too, without Refresh.
TEST_F(DataTreeOverGrpcTest, AFeatureDeletedInTheBrowserGoesFromTheTree) {
    const QModelIndex horizons = clickOn(QStringLiteral("horizons"));
    ASSERT_TRUE(horizons.isValid());
    QTest::keyClick(tree, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return idle() && tree->model()->rowCount(itemNamed(tree->model(), "horizons")) == 2; }));

    SelectFeaturesDialog* const browser = browseClass("horizons");
    ASSERT_TRUE(browser) << "the feature browser did not open";
    auto deleted = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    for (const auto& feature : browser->content()->model()->GetFeatureDescs())
        if (feature && feature->getName() == "base") deleted->push_back(new FeatureDesc(*feature));
    ASSERT_EQ(deleted->size(), 1u);
    prompter->answers = {QMessageBox::Yes};
    browser->content()->DeleteFeatures(deleted);
    ASSERT_TRUE(waitFor([&] { return idle() && browser->content()->model()->rowCount() == 1; }, 30000));
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle().endsWith(QStringLiteral("Error Report"))) w->close();
    browser->close();

    const auto shown = [&] {
        QStringList names;
        for (const auto& name : childNames(tree->model(), itemNamed(tree->model(), QStringLiteral("horizons"))))
            names << name;
        return names.join(QStringLiteral(", ")).toStdString();
    };
    waitFor([&] { return idle() && shown() == "top of the chalk layer"; });
    EXPECT_EQ(shown(), "top of the chalk layer");
}

// "Delete Feature" on a feature of the tree: the class table counts the class without it, and its
// feature browser lists it no more.
TEST_F(DataTreeOverGrpcTest, AFeatureDeletedInTheTreeGoesFromTheClassTableAndTheBrowser) {
    const QModelIndex horizons = clickOn(QStringLiteral("horizons"));
    ASSERT_TRUE(horizons.isValid());
    QTest::keyClick(tree, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return idle() && tree->model()->rowCount(itemNamed(tree->model(), "horizons")) == 2; }));
    const auto countShown = [&] {
        const int r = classRow("horizons");
        return r < 0 ? std::string() : window->tbl_featureList->item(r, 4)->text().toStdString();
    };
    ASSERT_EQ(countShown(), "2");

    const QModelIndex base = clickOn(QStringLiteral("base"));
    ASSERT_TRUE(base.isValid());
    const auto menu = tree->buildContextMenu(tree->visualRect(base).center());
    ASSERT_TRUE(menu && menu->actions().contains(tree->action_deleteFeature));
    prompter->answers = {QMessageBox::Yes};
    tree->action_deleteFeature->trigger();
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    ASSERT_FALSE(itemNamed(tree->model(), QStringLiteral("base")).isValid());

    waitFor([&] { return idle() && countShown() == "1"; });
    EXPECT_EQ(countShown(), "1");
    SelectFeaturesDialog* const browser = browseClass("horizons");
    ASSERT_TRUE(browser) << "the feature browser did not open";
    QStringList listed;
    for (const auto& feature : browser->content()->model()->GetFeatureDescs())
        if (feature) listed << QString::fromStdString(feature->getName());
    EXPECT_EQ(listed.join(QStringLiteral(", ")).toStdString(), "top of the chalk layer");
    browser->close();
}

// A user made in the tree is one the tree's other entries know at once: its password is reset
// (the new one shown), and it is deleted without an error; the catalog's owner lists, which the
// other windows list owners from, hold it meanwhile and not after.
TEST_F(DataTreeOverGrpcTest, AUserMadeInTheTreeHasItsPasswordResetAndIsDeletedThere) {
    const auto listedByCatalog = [] {
        bool listed = false;
        if (const auto owners = Catalog::getInstance()->getCompleteOwnerList())
            for (const auto& owner : *owners)
                if (owner && !owner->getIsGroup() && owner->getName() == "carol") listed = true;
        return listed;
    };
    const auto onServer = [&] {
        const auto owners = admin->GetAllOwners();
        for (const auto& owner : *owners)
            if (owner && !owner->getIsGroup() && owner->getName() == "carol") return true;
        return false;
    };
    const auto titles = [&] {
        QStringList shown;
        for (const auto& message : prompter->messages) shown << message.title;
        return shown.join(QStringLiteral(" | ")).toStdString();
    };
    const auto onItem = [&](const QString& name, QAction* action) {
        const QModelIndex at = clickOn(name);
        if (!at.isValid()) return false;
        const auto menu = tree->buildContextMenu(tree->visualRect(at).center());
        if (!menu || !menu->actions().contains(action) || !action->isEnabled()) return false;
        action->trigger();
        return KYR::ClientGUI::testing::settled();
    };

    prompter->textAnswers = {QStringLiteral("carol")};
    tree->action_createUser->trigger();
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    ASSERT_TRUE(itemNamed(tree->model(), QStringLiteral("carol")).isValid());
    ASSERT_TRUE(onServer());
    EXPECT_TRUE(listedByCatalog());

    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes, QMessageBox::Ok};
    ASSERT_TRUE(onItem(QStringLiteral("carol"), tree->action_resetPassword));
    EXPECT_EQ(titles(), "Reset User Password? | Password reset");

    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes};
    ASSERT_TRUE(onItem(QStringLiteral("carol"), tree->action_deleteUser));
    EXPECT_EQ(titles(), "Delete User?");
    EXPECT_FALSE(itemNamed(tree->model(), QStringLiteral("carol")).isValid());
    EXPECT_FALSE(onServer());
    EXPECT_FALSE(listedByCatalog());
}

// The user and group assignment over the window's button, with a group "surveyors" and a user
// "frank" who owns the class "logs" (given to him by the administrator).
class AssignmentOverGrpcTest : public DataTreeOverGrpcTest {
protected:
    void addToServer() override {
        ASSERT_TRUE(admin->CreateUser("frank", "frank-pw-7", false));
        admin->CreateGroup("surveyors");  // the group a new user joins
        FeatureClassDetailedDesc definition;
        definition.name = "logs";
        definition.setGeomtype(GT::PointSet);
        const auto logs = admin->CreateFeatureClass(definition);
        ASSERT_TRUE(logs);
        OwnerPtr frank;
        const auto owners = admin->GetAllOwners();
        for (const auto& owner : *owners)
            if (owner && !owner->getIsGroup() && owner->getName() == "frank") frank = owner;
        ASSERT_TRUE(frank);
        ASSERT_TRUE(admin->ChownFeatureClass(*logs, *frank, ""));
    }

    /// Opens the assignment with the window's button, lets `inDialog` act in it, and closes it;
    /// true once every call it started has ended.
    bool inAssignment(const std::function<void(UserAssignmentWidget&)>& inDialog) {
        bool shown = false;
        prompter->dialogAnswers.push_back([&](QDialog& dialog) {
            auto* assignment = dynamic_cast<UserAssignmentDialog*>(&dialog);
            if (!assignment) return int(QDialog::Rejected);
            shown = true;
            inDialog(*assignment->mainwidget());
            EXPECT_TRUE(KYR::ClientGUI::testing::settled());
            return int(QDialog::Accepted);
        });
        window->btn_manageGroupsAndUsers->click();
        return KYR::ClientGUI::testing::settled() && shown;
    }

    static bool catalogLists(const std::string& name) {
        bool listed = false;
        if (const auto owners = Catalog::getInstance()->getCompleteOwnerList())
            for (const auto& owner : *owners)
                if (owner && !owner->getIsGroup() && owner->getName() == name) listed = true;
        return listed;
    }

    QStringList classTableNames() const {
        QStringList names;
        for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
            if (const auto* item = window->tbl_featureList->item(row, 1)) names << item->text();
        names.sort();
        return names;
    }

    QString titles() {
        QStringList shown;
        for (const auto& message : prompter->messages) shown << message.title;
        return shown.join(QStringLiteral(" | "));
    }
};

// A user and a group made in the assignment are in the tree and the catalog once the dialog
// closed: the user's password is reset from the tree (a reset of a user the catalog lacks did
// nothing).
TEST_F(AssignmentOverGrpcTest, AUserMadeInTheAssignmentHasItsPasswordResetFromTheTree) {
    ASSERT_FALSE(itemNamed(tree->model(), QStringLiteral("erin")).isValid());
    ASSERT_TRUE(inAssignment([&](UserAssignmentWidget& widget) {
        prompter->dialogAnswers.push_back([](QDialog& d) {
            auto& create = static_cast<CreateUserDialog&>(d);
            create.setUsername(QStringLiteral("erin"));
            create.mainwidget()->edt_password->setText(QStringLiteral("Lantern-9-pw"));
            create.mainwidget()->edt_passwordRepeat->setText(QStringLiteral("Lantern-9-pw"));
            create.mainwidget()->cmbx_initialGroup->setCurrentText(QStringLiteral("surveyors"));
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(create);
        });
        widget.btn_addTop->click();
        ASSERT_TRUE(KYR::ClientGUI::testing::settled());
        prompter->dialogAnswers.push_back([](QDialog& d) {
            auto& create = static_cast<CreateGroupDialog&>(d);
            create.setGroupname(QStringLiteral("drillers"));
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(create);
        });
        widget.btn_addLeft->click();
    }));
    ASSERT_TRUE(prompter->messages.empty())
        << prompter->messages.front().text.toStdString() << " " << prompter->messages.front().informativeText.toStdString();
    EXPECT_TRUE(catalogLists("erin"));
    const QModelIndex erin = clickOn(QStringLiteral("erin"));
    ASSERT_TRUE(erin.isValid());
    EXPECT_EQ(erin.parent(), itemNamed(tree->model(), QStringLiteral("frank")).parent()) << "listed among the users";
    const QModelIndex drillers = itemNamed(tree->model(), QStringLiteral("drillers"));
    ASSERT_TRUE(drillers.isValid());
    EXPECT_EQ(drillers.parent(), itemNamed(tree->model(), QStringLiteral("surveyors")).parent()) << "listed among the groups";
    EXPECT_NE(drillers.parent(), erin.parent());

    prompter->answers = {QMessageBox::Yes, QMessageBox::Ok};
    const auto menu = tree->buildContextMenu(tree->visualRect(erin).center());
    ASSERT_TRUE(menu && menu->actions().contains(tree->action_resetPassword) && tree->action_resetPassword->isEnabled());
    tree->action_resetPassword->trigger();
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    EXPECT_EQ(titles(), QStringLiteral("Reset User Password? | Password reset"));
}

// A user dropped in the assignment leaves the tree, the catalog's owner lists and, with his
// class, the class table once the dialog closed; the other classes stay.
TEST_F(AssignmentOverGrpcTest, ADroppedUserAndHisClassGoFromTheTreeAndTheClassTable) {
    ASSERT_TRUE(itemNamed(tree->model(), QStringLiteral("frank")).isValid());
    ASSERT_TRUE(itemNamed(tree->model(), QStringLiteral("logs")).isValid());
    ASSERT_TRUE(classTableNames().contains(QStringLiteral("frank.logs"))) << classTableNames().join(' ').toStdString();
    const QStringList others = [&] {
        QStringList names = classTableNames();
        names.removeAll(QStringLiteral("frank.logs"));
        return names;
    }();

    prompter->answers = {QMessageBox::Yes};
    ASSERT_TRUE(inAssignment([&](UserAssignmentWidget& widget) {
        for (int row = 0; row < widget.lst_topList->count(); ++row)
            if (widget.lst_topList->item(row)->text() == QStringLiteral("frank")) widget.lst_topList->setCurrentRow(row);
        ASSERT_TRUE(KYR::ClientGUI::testing::settled());
        ASSERT_TRUE(widget.btn_removeTop->isEnabled());
        widget.btn_removeTop->click();
    }));
    EXPECT_EQ(titles(), QString()) << "only the drop question, which has no title";
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages.front().text, QStringLiteral("Really drop User(s)?"));

    EXPECT_FALSE(catalogLists("frank"));
    EXPECT_FALSE(itemNamed(tree->model(), QStringLiteral("frank")).isValid());
    EXPECT_FALSE(itemNamed(tree->model(), QStringLiteral("logs")).isValid());
    EXPECT_EQ(classTableNames().join(QStringLiteral(", ")).toStdString(), others.join(QStringLiteral(", ")).toStdString());
    EXPECT_TRUE(itemNamed(tree->model(), QStringLiteral("horizons")).isValid());
}

}  // namespace
