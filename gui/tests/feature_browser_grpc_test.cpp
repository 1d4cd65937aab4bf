// The feature browser over the server connection of kyr3_api against the stand-in server program:
// a feature goes and a locked one is refused and reported, an administrator logon then removes
// the lock; a surface's hull is computed and deleted, and its texture goes up and comes back into
// the folder chosen.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/grpc_network.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace fs = std::filesystem;

// Drives the browser through real server calls and checks each action twice: in the dialog's table
// or report, and by asking the server again. The fixture puts a fresh administrator connection
// into the Catalog and makes later connections go to the same end point; TearDown takes both back.
// A test creates its class and features, opens the browser with browse(), queues the prompter's
// answers, triggers the action, waits until no task runs and then takes the report. The browser is
// handed its own list of feature copies, owned by a ptr_vector, so the callers' descriptors stay
// theirs.
KYR::ClientGUI::FeatureDescListPtr guiList(const std::vector<FeatureDescPtr>& features) {
    auto list = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    for (const auto& f : features) list->push_back(new FeatureDesc(*f));
    return list;
}

class FeatureBrowserOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        standIn = admin->getEndPoint();
        // The factory is static state shared by the whole process. The call hands back the one it
        // replaces, which is kept so that TearDown can put it back for the tests that follow.
        previous = NetworkInterface::setConnectionFactory(KYR::ClientGUI::testing::standInFactory(standIn));
        Catalog::getInstance()->setConnection(admin);
        Catalog::getInstance()->setThreadConnection(admin);
        // The process id keeps test processes that run side by side apart. Removing first clears
        // what an earlier process with the same id left; a missing folder is no error.
        dir = fs::temp_directory_path() / ("kyr_browser_grpc_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // The order matters: running tasks may still use the connection and the folder, so they are
    // waited for first. Reports are top-level widgets found by title, so one left open would turn
    // up in the next test's lookup.
    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle().endsWith(QStringLiteral("Error Report"))) delete w;
        Catalog::getInstance()->dropConnections();
        NetworkInterface::setConnectionFactory(previous);
        fs::remove_all(dir);
    }
    // The owner is picked by comparing names with the connection's user; with no match the
    // definition goes to the server without one.
    FeatureClassDescPtr makeClass(const std::string& name, KYR::Geometry::GeometryTypes type,
                                  std::set<FeatureClassTag> tags = {}) {
        FeatureClassDetailedDesc def;
        def.name = name;
        const auto owners = admin->GetOwners();
        for (const auto& o : *owners)
            if (o && o->getName() == admin->getUserName()) def.owner = o;
        def.setGeomtype(type);
        def.tags.insert(tags.begin(), tags.end());
        return admin->CreateFeatureClass(def);
    }
    std::unique_ptr<SelectFeaturesDialog> browse(const FeatureClassDescPtr& cls) {
        const auto data = loadFeatureTable(admin, *cls, admin->GetFeatureClassDescription(*cls));
        return std::make_unique<SelectFeaturesDialog>(nullptr, admin, nullptr, data, true, NetworkPtr());
    }
    // Deletes the dialog it reads, so that a later lookup of the same title finds only a newer
    // report. An empty string means that no such report was opened, which the tests take as
    // success.
    QString takeReport(const QString& title) {
        QString report;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->windowTitle() == title) {
                report = ReportDialogText(d);
                delete d;
            }
        return report;
    }
    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    PrompterScope prompter;
    NetworkPtr admin;
    EndPointPtr standIn;
    NetworkInterface::ConnectionFactory previous;
    fs::path dir;
};

TEST_F(FeatureBrowserOverGrpcTest, DeletingAndRemovingALockAsAdministrator) {
    const auto cls = makeClass("browser_points", KYR::Geometry::GeometryTypes::PointSet);
    std::vector<FeatureDescPtr> features;
    for (const char* name : {"p1", "p2"}) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = cls->getGeomtype();
        g.vertices = {{1, 2, 3}};
        features.push_back(admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false));
    }
    // Only p2 is locked, so one batch holds a feature that goes and one that the server refuses:
    // the table shrinks from 2 rows to 1.
    admin->LockGeometry({features[1]->getGeometryId()}, "edit");
    auto dialog = browse(cls);
    auto* browser = dialog->content();
    ASSERT_EQ(browser->model()->rowCount(), 2);
    prompter->answers = {QMessageBox::Yes};
    browser->DeleteFeatures(guiList(features));
    ASSERT_TRUE(waitFor([&] { return idle() && browser->model()->rowCount() == 1; }));
    // Delivers events still queued once the table has its new row count, before the report is
    // looked for.
    QCoreApplication::processEvents();
    auto listed = admin->ListAllFeatures(*cls);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front()->getName(), "p2");
    EXPECT_TRUE(takeReport(QStringLiteral("Delete Feature Error Report")).contains(QStringLiteral("p2")));

    // the administrator logon removes the lock
    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes};
    const std::string user = standIn->host->user, password = standIn->host->password;
    // The prompter runs this when the logon dialog would open, within ForceRemoveAllLocks(), so
    // capturing the local credentials by reference holds. The cast to a reference throws if
    // another dialog opens instead.
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto& logon = dynamic_cast<AdminLogonDialog&>(d);
        logon.content()->rbtn_newConnection->setChecked(true);
        logon.content()->edt_user->setText(QString::fromStdString(user));
        logon.content()->edt_passwd->setText(QString::fromStdString(password));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(logon);
    });
    browser->ForceRemoveAllLocks(guiList({listed->front()}));
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Unlock done."));
    // The lock is asked for on the test's own connection, so the check rests on the server's state
    // and not on the text of the box.
    EXPECT_FALSE(admin->GetLockInfo(features[1]->getGeometryId()));
}

TEST_F(FeatureBrowserOverGrpcTest, AHullIsComputedAndDeletedAndATextureTravelsBothWays) {
    const auto cls = makeClass("browser_surfaces", KYR::Geometry::GeometryTypes::Tin, {FeatureClassTag::TexturedGeometry});
    // One triangle, its ring closed by repeating the first point. The temporary stream is
    // destroyed at the end of the statement, which writes the file out before the reader opens it.
    std::ofstream(dir / "surface.sfs") << "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))";
    TextFileReader reader;
    reader.ReadWrappers(boost::make_shared<FileBundle>((dir / "surface.sfs").string()), KYR::Geometry::IFileSerialisable::WKT,
                        KYR::Geometry::GeometryTypes::Tin, nullptr);
    const auto read = reader.ReleaseWrapper();
    ASSERT_EQ(read.size(), 1u);
    read.front()->setName("surface");
    const auto feature = admin->UploadNewFeature(*read.front(), *cls, KYR::kInvalidId, false);
    ASSERT_TRUE(feature);

    auto dialog = browse(cls);
    auto* browser = dialog->content();
    // In this test status 2 stands for a feature without a hull and 1 for one with it: 2 after the
    // upload, 1 after computing, 2 again after deleting.
    const long id = long(feature->getGeometryId());
    ASSERT_EQ(browser->model()->GetHullStatus(id), 2);
    browser->ComputeHull(guiList({feature}));
    // the table is reloaded and shows the hull
    waitFor([&] { return idle() && browser->model()->GetHullStatus(id) == 1; });
    // The wait before this is not asserted, so that after a timeout the report's text is printed
    // first and the status check then ends the test.
    const QString computed = takeReport(QStringLiteral("Compute Hull Error Report"));
    EXPECT_TRUE(computed.isEmpty()) << computed.toStdString();
    ASSERT_EQ(browser->model()->GetHullStatus(id), 1);
    browser->DeleteHull(guiList({feature}));
    waitFor([&] { return idle() && browser->model()->GetHullStatus(id) == 2; });
    const QString deleted = takeReport(QStringLiteral("Delete Hull Error Report"));
    EXPECT_TRUE(deleted.isEmpty()) << deleted.toStdString();
    ASSERT_EQ(browser->model()->GetHullStatus(id), 2);

    // the texture goes up and comes back into the folder chosen under its stored name
    EXPECT_EQ(browser->model()->GetTextureStatus(id), 0);
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    // The blank in the name is there for the download check below. The bytes are no picture, so
    // the round trip shows that they travel unchanged.
    std::ofstream(dir / "in" / "rock face.png", std::ios::binary) << "not really an image";
    prompter->fileAnswers.push_back(QString::fromStdString((dir / "in" / "rock face.png").string()));
    browser->UploadTexture(feature);
    ASSERT_TRUE(waitFor(idle));
    const QString uploaded = takeReport(QStringLiteral("Upload Texture Error Report"));
    EXPECT_TRUE(uploaded.isEmpty()) << uploaded.toStdString();
    // the feature's listing tells from now on that it has a texture
    const auto listed = admin->ListFeatureData(*cls);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front()->feature->getTextureState(), 1);
    // The same texture is fetched twice into one folder, so that the second run meets a file of
    // the same name.
    for (int i = 0; i < 2; ++i) {
        prompter->fileAnswers.push_back(QString::fromStdString((dir / "out").string()));
        browser->DownloadTexture(feature);
        ASSERT_TRUE(waitFor(idle));
        const QString downloaded = takeReport(QStringLiteral("Download Texture Error Report"));
        EXPECT_TRUE(downloaded.isEmpty()) << downloaded.toStdString();
    }
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(dir / "out")) written.push_back(entry.path());
    // two files, neither replaced by the other, each one name inside the folder
    ASSERT_EQ(written.size(), 2u);
    for (const auto& file : written) {
        EXPECT_EQ(file.parent_path(), dir / "out");
        EXPECT_EQ(file.filename().string().find(' '), std::string::npos) << file;
        std::ifstream back(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "not really an image");
    }
}

}  // namespace
