// The feature browser's frame over the in-memory server: deleting features with the report (a
// feature linked in the model tree, a cancelled run), and removing locks by force as an
// administrator, as an ordinary logon and with an unlock the server refuses.

#include "kyr_gui/catalog.h"
#include "kyr_gui/feature_browser.h"
#include "kyr_gui/logon_dialog.h"
#include "kyr_gui/task.h"
#include "kyr_gui/task_report.h"

#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;

class FeatureBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        FeatureClassDetailedDesc def;
        def.name = "wells";
        def.owner = alice->GetOwners()->front();
        def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        cls = alice->CreateFeatureClass(def);
        features = boost::make_shared<std::vector<FeatureDescPtr>>();
        for (const char* name : {"w1", "w2", "w3"}) {
            KYR::Geometry::ClientGeometry g;
            g.name = name;
            g.geometryType = cls->getGeomtype();
            g.vertices = {{1, 2, 3}};
            features->push_back(alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false));
        }
        Catalog::getInstance()->setThreadConnection(alice);
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        Catalog::getInstance()->setConnection(alice);
    }
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Delete Feature Error Report")) delete w;
        Catalog::getInstance()->dropConnections();
        NetworkInterface::setConnectionFactory(previous);
    }
    QString reportText() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == QStringLiteral("Delete Feature Error Report"))
                return ReportDialogText(d);
        return {};
    }
    std::set<std::string> remaining() {
        std::set<std::string> names;
        const auto listed = alice->ListAllFeatures(*cls);
        for (const auto& f : *listed) names.insert(f->getName());
        return names;
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureClassDescPtr cls;
    FeatureDescListPtr features;
    NetworkInterface::ConnectionFactory previous;
    PrompterScope prompter;
};

TEST_F(FeatureBrowserTest, DeletingReportsWhatStaysAndACancelledRun) {
    SelectFeaturesDialog dialog(nullptr, alice, nullptr, *cls, NetworkPtr());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Browse feature class: alice.wells"));
    auto* browser = dialog.content();

    // No deletes nothing
    prompter->answers = {QMessageBox::No};
    browser->DeleteFeatures(features);
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    EXPECT_EQ(remaining().size(), 3u);
    EXPECT_TRUE(prompter->messages[0].text.startsWith(QStringLiteral("All the 3 selected objects will be removed.")));

    // the second is linked in the model tree: the others go, the report names it
    auto admin = server->connection("admin", "admin");
    admin->connect();
    admin->CreateLinkAdjacency(0, (*features)[1]->geometryId, LinkTargetType::Feature, alice->GetOwners()->front()->getId(), 0);
    prompter->answers = {QMessageBox::Yes};
    browser->DeleteFeatures(features);
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && !reportText().isEmpty(); }));
    EXPECT_EQ(remaining(), (std::set<std::string>{"w2"}));
    EXPECT_TRUE(reportText().contains(QStringLiteral("Feature linked in DiVa")));
    EXPECT_TRUE(reportText().contains(QStringLiteral("w2")));
}

TEST_F(FeatureBrowserTest, ACancelledDeletionReportsTheRestAsInterrupted) {
    SelectFeaturesDialog dialog(nullptr, alice, nullptr, *cls, NetworkPtr());
    server->block("DeleteFeature");
    prompter->answers = {QMessageBox::Yes};
    dialog.content()->DeleteFeatures(features);
    ASSERT_TRUE(server->waitUntilBlocked("DeleteFeature", 1, std::chrono::seconds(10)));
    TaskManager::getInstance()->InterruptAll();
    server->release("DeleteFeature");
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && !reportText().isEmpty(); }));
    EXPECT_EQ(remaining(), (std::set<std::string>{"w2", "w3"}));
    const QString text = reportText();
    EXPECT_EQ(text.count(QStringLiteral("Task Interrupted")), 2) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown Error")));
}

TEST_F(FeatureBrowserTest, ForcedLockRemoval) {
    SelectFeaturesDialog dialog(nullptr, alice, nullptr, *cls, NetworkPtr());
    auto* browser = dialog.content();
    alice->LockGeometry({(*features)[0]->geometryId}, "edit");
    alice->LockGeometry({(*features)[2]->geometryId}, "edit");
    auto asAdmin = [](const QString& user, const QString& password) {
        return [user, password](QDialog& d) {
            auto& logon = dynamic_cast<AdminLogonDialog&>(d);
            logon.content()->rbtn_newConnection->setChecked(true);
            logon.content()->edt_user->setText(user);
            logon.content()->edt_passwd->setText(password);
            logon.accept();
            return logon.result();
        };
    };
    // an ordinary logon touches no lock
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back(asAdmin(QStringLiteral("alice"), QStringLiteral("secret")));
    browser->ForceRemoveAllLocks(features);
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("You are trying to unlock a feature without a key."));
    EXPECT_TRUE(alice->GetLockInfo((*features)[0]->geometryId));

    // one unlock refused: the box names that feature instead of saying "Unlock done."
    prompter->messages.clear();
    server->failNextWith<ex::KYRRuntimeException>("UnlockByKey", "busy");
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back(asAdmin(QStringLiteral("admin"), QStringLiteral("admin")));
    browser->ForceRemoveAllLocks(features);
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_NE(prompter->messages.back().text, QStringLiteral("Unlock done."));
    EXPECT_TRUE(prompter->messages.back().informativeText.contains(QStringLiteral("w1")));
    EXPECT_FALSE(alice->GetLockInfo((*features)[2]->geometryId));

    // again: everything given back
    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back(asAdmin(QStringLiteral("admin"), QStringLiteral("admin")));
    browser->ForceRemoveAllLocks(features);
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Unlock done."));
    EXPECT_FALSE(alice->GetLockInfo((*features)[0]->geometryId));
}

}  // namespace
