// The feature browser's deletion and forced lock removal over the server connection of kyr3_api
// against the stand-in server program: a feature goes, a locked one is refused and reported, and
// an administrator logon then removes the lock.

#include "kyr_gui/catalog.h"
#include "kyr_gui/feature_browser.h"
#include "kyr_gui/logon_dialog.h"
#include "kyr_gui/task.h"
#include "kyr_gui/task_report.h"

#include "conformance.h"
#include "support.h"

#include "kyr_api-3/grpc_network.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;

TEST(FeatureBrowserOverGrpcTest, DeletingAndRemovingALockAsAdministrator) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto standIn = admin->getEndPoint();
    auto previous = NetworkInterface::setConnectionFactory([standIn](const EndPointPtr& asked) {
        auto host = boost::make_shared<Host>(*standIn->host);
        host->user = asked->host->user;
        host->password = asked->host->password;
        return GrpcNetwork::create(boost::make_shared<EndPoint>(standIn->name, host));
    });
    FeatureClassDetailedDesc def;
    def.name = "browser_points";
    const auto owners = admin->GetOwners();
    for (const auto& o : *owners)
        if (o && o->getName() == admin->getUserName()) def.owner = o;
    def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
    const auto cls = admin->CreateFeatureClass(def);
    auto features = boost::make_shared<std::vector<FeatureDescPtr>>();
    for (const char* name : {"p1", "p2"}) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = cls->getGeomtype();
        g.vertices = {{1, 2, 3}};
        features->push_back(admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false));
    }
    admin->LockGeometry({(*features)[1]->getGeometryId()}, "edit");
    Catalog::getInstance()->setConnection(admin);
    Catalog::getInstance()->setThreadConnection(admin);
    {
        SelectFeaturesDialog dialog(nullptr, admin, nullptr, *cls, NetworkPtr());
        prompter->answers = {QMessageBox::Yes};
        dialog.content()->DeleteFeatures(features);
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        QCoreApplication::processEvents();
        auto listed = admin->ListAllFeatures(*cls);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front()->getName(), "p2");
        QString report;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == QStringLiteral("Delete Feature Error Report")) {
                report = ReportDialogText(d);
                delete d;
            }
        EXPECT_TRUE(report.contains(QStringLiteral("p2")));

        // the administrator logon removes the lock
        prompter->messages.clear();
        prompter->answers = {QMessageBox::Yes};
        const std::string user = standIn->host->user, password = standIn->host->password;
        prompter->dialogAnswers.push_back([&](QDialog& d) {
            auto& logon = dynamic_cast<AdminLogonDialog&>(d);
            logon.content()->rbtn_newConnection->setChecked(true);
            logon.content()->edt_user->setText(QString::fromStdString(user));
            logon.content()->edt_passwd->setText(QString::fromStdString(password));
            logon.accept();
            return logon.result();
        });
        dialog.content()->ForceRemoveAllLocks(listed);
        ASSERT_FALSE(prompter->messages.empty());
        EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Unlock done."));
        EXPECT_FALSE(admin->GetLockInfo((*features)[1]->getGeometryId()));
    }
    Catalog::getInstance()->dropConnections();
    NetworkInterface::setConnectionFactory(previous);
}

}  // namespace
