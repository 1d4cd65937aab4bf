// Downloads of the GUI's download job over the server connection of kyr3_api against the stand-in
// server program: KML and 3D Tiles, which need the SRS of the coordinates, are written for a
// class in ETRS89 / UTM 32N, as it is stored and transformed to WGS 84.

#include "conformance.h"

#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "support.h"

#include <QTemporaryDir>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
namespace fs = std::filesystem;
namespace G = KYR::Geometry;

TEST(DownloadGrpcTest, KmlAndTilesOfAUtmClassAreWrittenAsStoredAndTransformed) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "utm_boreholes";
    def.setGeomtype(G::GeometryTypes::PointSet);
    def.setSrs(G::SRS::FromKYRSRSID(25832));
    const auto cls = admin->CreateFeatureClass(def);
    G::ClientGeometry g;
    g.name = "b1";
    g.vertices = {{500000, 5500000, 10}, {500100, 5500100, 20}};
    const auto feature = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    auto main = admin;
    NetworkPoolPtr pool(new NetworkPool([main] { return main->fork(); }));

    const struct {
        const char* name;
        int fileType;
        G::SRSPtr target;
    } cases[] = {
        {"KML", G::IFileSerialisable::KML, nullptr},
        {"KML in WGS 84", G::IFileSerialisable::KML, G::SRS::FromKYRSRSID(4326)},
        {"3D Tiles", G::IFileSerialisable::TILES3D, nullptr},
        {"3D Tiles in WGS 84", G::IFileSerialisable::TILES3D, G::SRS::FromKYRSRSID(4326)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto results = boost::make_shared<TaskInfoCollector>();
        auto* job = new RequestFeatures(pool);
        boost::shared_ptr<FeatureDownload> info(new FeatureDownload);
        info->fileType = c.fileType;
        info->targetSrs = c.target;
        info->feature.reset(new FeatureDesc(*feature));
        info->featureClass = *cls;
        job->setDownloadInformation(info);
        job->setSavePath(dir.path().toStdString());
        job->setResultCollector(results);
        results->Register(job->getTaskId(), "b1");
        TaskManager::getInstance()->RunAsyncConnection(job, QStringLiteral("Downloading"), false, false, true, 0, {});
        ASSERT_TRUE(waitFor([&] { return results->isDone(); }, 60000));
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        const auto infos = results->GetTaskInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_TRUE(infos[0].isSucceeded()) << infos[0].cause << ": " << infos[0].detail;
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path().toStdString())) files += entry.is_regular_file();
        EXPECT_GT(files, 0u);
    }
}

}  // namespace
