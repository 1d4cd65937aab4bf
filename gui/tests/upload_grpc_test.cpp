// The upload jobs end to end over the server connection of kyr3_api against the stand-in server
// program: an SFS file opened and uploaded under a new commit, then locked, and the changed file
// uploaded as an update from the archive that names it.

#include "kyr_gui/upload_jobs.h"

#include "conformance.h"

#include "kyr_api-3/archives.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <fstream>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::Geometry::GeometryTypes;

namespace {

UploadGeometryListPtr open(NetworkPoolPtr pool, QStringList files) {
    OpenGeometryFiles job(pool);
    job.m_files = files;
    job.addGeometryTypeToLoadList(GeometryTypes::PointSet);
    UploadGeometryListPtr opened;
    QObject::connect(&job, &OpenGeometryFiles::GeometriesOpened, [&](UploadGeometryListPtr list) { opened = list; });
    job.run();
    return opened;
}

TaskInfo send(NetworkPoolPtr pool, const UploadGeometryPair& item, KYR::Id commit) {
    auto collector = boost::make_shared<TaskInfoCollector>();
    SendClientGeometry job(pool);
    job.m_geometry = item.second;
    job.m_targetFeatureClass = boost::make_shared<FeatureClassDesc>(*item.first->targetClass);
    job.m_name = item.second->getName();
    job.m_update = item.first->isUpdate();
    job.m_commitKey = commit;
    job.m_resultCollector = collector;
    collector->Register(job.getTaskId(), job.m_name);
    job.run();
    return collector->GetTaskInfos().front();
}

TEST(UploadOverGrpcTest, FileIsUploadedAndUpdatedFromItsArchive) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    NetworkPoolPtr pool(new NetworkPool([admin] { return admin->fork(); }));
    FeatureClassDetailedDesc definition;
    definition.name = "wells";
    definition.setGeomtype(GeometryTypes::PointSet);
    const auto wells = admin->CreateFeatureClass(definition);

    QTemporaryDir dir;
    const std::string sfs = dir.filePath("wells.sfs").toStdString();
    std::ofstream(sfs) << "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
    auto opened = open(pool, {QString::fromStdString(sfs)});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 1u);
    opened->front().first->targetClass = *wells;
    const KYR::Id commit = admin->BeginCommit("wells from a file");
    const auto created = send(pool, opened->front(), commit);
    ASSERT_EQ(created.status, TaskInfo::Succeeded) << created.cause << ": " << created.detail;
    const auto features = admin->ListAllFeatures(*wells);
    ASSERT_EQ(features->size(), 1u);
    const auto feature = features->front();
    EXPECT_FALSE(admin->ListCommitsByFeature(*feature)->empty());

    // The upload kept its lock; an archive beside the changed file carries it.
    const auto lock = admin->GetLockInfo(feature->getGeometryId());
    ASSERT_TRUE(lock);
    // The changed file keeps its name (a download names the file after the feature), in a folder
    // of its own beside its archive.
    ASSERT_TRUE(QDir(dir.path()).mkdir("changed"));
    std::ofstream(dir.filePath("changed/wells.sfs").toStdString()) << "multipoint z ((10 0 0), (20 0 0), (30 0 0))";
    ObjectArchive archive;
    archive.geometryId = feature->getGeometryId();
    archive.featureName = feature->getName();
    archive.featureClassName = wells->getFullName();
    archive.lockKey = lock->getLockid();
    archive.files = {"wells.sfs"};
    SaveObjectArchive(archive, dir.filePath("changed/wells.xml").toStdString());

    opened = open(pool, {dir.filePath("changed/wells.xml")});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 1u);
    ASSERT_TRUE(opened->front().first->isUpdate());
    EXPECT_EQ(opened->front().first->featureToUpdate->getGeometryId(), feature->getGeometryId());
    EXPECT_EQ(opened->front().first->targetClass->getId(), wells->getId());
    const auto updated = send(pool, opened->front(), KYR::kInvalidId);
    ASSERT_EQ(updated.status, TaskInfo::Succeeded) << updated.cause << ": " << updated.detail;
    // The update went under the archive's lock, which the upload keeps for further edits.
    const auto after = admin->GetLockInfo(feature->getGeometryId());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->getLockid(), lock->getLockid());
}

}  // namespace
