// The upload and colour jobs end to end over the server connection of kyr3_api against the
// stand-in server program: an SFS file opened and uploaded under a new commit, then locked, and the
// changed file uploaded as an update from the archive that names it; colour-map and theme changes
// of which the server refuses one.

#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_jobs.h"

#include "conformance.h"
#include "console_recorder.h"
#include "support.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThread>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

using KYR::ClientGUI::testing::ConsoleRecorder;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::Geometry::GeometryTypes;

namespace {

UploadGeometryListPtr open(NetworkPoolPtr pool, QStringList files) {
    OpenGeometryFiles job(pool);
    job.m_files = files;
    job.addGeometryTypeToLoadList(GeometryTypes::PointSet);
    UploadGeometryListPtr opened;
    // The lambda writes to a local by reference, which holds because run() emits the signal before
    // this function returns. If the job emits nothing the result stays null, so callers test the
    // pointer before they look at the size.
    QObject::connect(&job, &OpenGeometryFiles::GeometriesOpened, [&](UploadGeometryListPtr list) { opened = list; });
    job.run();
    return opened;
}

// The item's targetClass is dereferenced without a check, so the caller must have set it. Whether
// the job creates or updates is taken from the item: isUpdate() is true for one opened through an
// archive with a live lock.
TaskInfo send(NetworkPoolPtr pool, const UploadGeometryPair& item, KYR::Id commit) {
    auto collector = boost::make_shared<TaskInfoCollector>();
    SendClientGeometry job(pool);
    job.m_geometry = item.second;
    job.m_targetFeatureClass = boost::make_shared<FeatureClassDesc>(*item.first->targetClass);
    job.m_name = item.second->getName();
    job.m_update = item.first->isUpdate();
    job.m_commitKey = commit;
    job.m_resultCollector = collector;
    // The result is found by task id, so the job is registered before it runs. The collector is
    // new for this call, hence front() below is this upload's entry.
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
    // A plain SFS file says nothing of a feature class and open() gives its job none, so the
    // target is filled in here, before send() dereferences it.
    opened->front().first->targetClass = *wells;
    const KYR::Id commit = admin->BeginCommit("wells from a file");
    const auto created = send(pool, opened->front(), commit);
    ASSERT_EQ(created.status, TaskInfo::Succeeded) << created.cause << ": " << created.detail;
    const auto features = admin->ListAllFeatures(*wells);
    ASSERT_EQ(features->size(), 1u);
    const auto feature = features->front();
    // A commit listed for the feature shows that the key from BeginCommit travelled with the
    // upload.
    EXPECT_FALSE(admin->ListCommitsByFeature(*feature)->empty());

    // The new feature is left unlocked; the lock taken to edit it goes into an archive beside the
    // changed file.
    EXPECT_FALSE(admin->GetLockInfo(feature->getGeometryId()));
    const auto lock = admin->LockGeometry({feature->getGeometryId()}, "editing wells");
    ASSERT_TRUE(lock);
    // The changed file keeps its name (a download names the file after the feature), in a folder
    // of its own beside its archive.
    ASSERT_TRUE(QDir(dir.path()).mkdir("changed"));
    std::ofstream(dir.filePath("changed/wells.sfs").toStdString()) << "multipoint z ((10 0 0), (20 0 0), (30 0 0))";
    ObjectArchive archive;
    archive.geometryId = feature->getGeometryId();
    archive.featureName = feature->getName();
    archive.featureClassName = wells->getFullName();
    // The live key is what turns the next opening into an update. With a key the server does not
    // know, the geometry would go up as a new feature.
    archive.lockKey = lock->getLockid();
    archive.files = {"wells.sfs"};
    SaveObjectArchive(archive, dir.filePath("changed/wells.xml").toStdString());

    // Just the archive is picked; the changed wells.sfs is found through the archive's file list,
    // in the archive's own folder. The list still has one item, because the archive attaches to
    // the geometry of the same name.
    opened = open(pool, {dir.filePath("changed/wells.xml")});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 1u);
    ASSERT_TRUE(opened->front().first->isUpdate());
    EXPECT_EQ(opened->front().first->featureToUpdate->getGeometryId(), feature->getGeometryId());
    EXPECT_EQ(opened->front().first->targetClass->getId(), wells->getId());
    // No commit is begun for the update, so kInvalidId is passed in place of a commit key.
    const auto updated = send(pool, opened->front(), KYR::kInvalidId);
    ASSERT_EQ(updated.status, TaskInfo::Succeeded) << updated.cause << ": " << updated.detail;
    // The update went under the archive's lock, which the upload keeps for further edits.
    const auto after = admin->GetLockInfo(feature->getGeometryId());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->getLockid(), lock->getLockid());
}

TEST(UploadOverGrpcTest, ACancelledUploadStopsItsStreamAndStoresNothing) {
    // A server that reads the upload slowly: 100 messages of points take it seconds.
    auto admin = kyr_api3_conformance::freshAdminConnection({"--read-delay", "/KyrFeatureApi/create_feature2=30"});
    ASSERT_TRUE(admin->isConnected());
    NetworkPoolPtr pool(new NetworkPool([admin] { return admin->fork(); }));
    FeatureClassDetailedDesc definition;
    definition.name = "wells";
    definition.setGeomtype(GeometryTypes::PointSet);
    const auto wells = admin->CreateFeatureClass(definition);
    QTemporaryDir dir;
    const std::string sfs = dir.filePath("many.sfs").toStdString();
    {
        // The inner scope closes the stream before the file is opened for reading; otherwise the
        // buffered tail of the text could be missing.
        std::ofstream out(sfs);
        out << "multipoint z (";
        // Writes 409600 points, which at 4096 points a message makes the 100 messages. The first
        // point goes without a comma: i = 0 gives "(0 0 1)" and i = 7 gives ", (7 2 1)".
        for (int i = 0; i < 100 * 4096; ++i) out << (i ? ", (" : "(") << i << " " << i % 5 << " 1)";
        out << ")";
    }
    auto opened = open(pool, {QString::fromStdString(sfs)});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), 1u);
    const KYR::Id commit = admin->BeginCommit("cancelled upload");

    ConsoleRecorder lines;
    auto collector = boost::make_shared<TaskInfoCollector>();
    // After the job is handed to the manager the test does not touch it again. The outcome is read
    // from the collector, which the test keeps alive through its own shared pointer.
    auto* job = new SendClientGeometry(pool);
    job->m_geometry = opened->front().second;
    job->m_targetFeatureClass = wells;
    job->m_name = "many";
    job->m_commitKey = commit;
    job->m_resultCollector = collector;
    collector->Register(job->getTaskId(), job->m_name);
    auto* manager = TaskManager::getInstance();
    // Atomic because the end callback may set it from another thread than the one polling it in
    // waitFor.
    std::atomic<bool> ended{false};
    manager->RunAsyncConnection(job, QStringLiteral("Uploading many"), false, false, true, 0,
                                [&](const boost::any&) { ended = true; });
    // The status line proves that sending has begun. An interrupt before it would test a job that
    // never opened its stream.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return lines.has(lines.status, "Sending file many..."); }));
    QThread::msleep(500);  // well into the stream, far from its end
    manager->InterruptAll();
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return ended.load(); }, 60000));

    const auto info = collector->GetTaskInfos().front();
    EXPECT_EQ(info.status, TaskInfo::Failed);
    EXPECT_EQ(info.cause, "Task Interrupted");
    // Together with the empty feature list this shows that the stream was cut before the server
    // had the whole upload, so "Task Interrupted" is the full truth about it.
    EXPECT_FALSE(lines.has(lines.warnings, "cancelled too late"));
    EXPECT_TRUE(admin->ListAllFeatures(*wells)->empty());
    EXPECT_TRUE(admin->GetLocks()->empty());

    // The pooled connection takes uploads again afterwards.
    std::ofstream(dir.filePath("few.sfs").toStdString()) << "multipoint z ((1 0 0), (2 0 0))";
    opened = open(pool, {dir.filePath("few.sfs")});
    ASSERT_TRUE(opened);
    opened->front().first->targetClass = *wells;
    // The same pool and the same commit are used again, so this also shows that the cancelled
    // upload did not use up the commit.
    const auto sent = send(pool, opened->front(), commit);
    EXPECT_EQ(sent.status, TaskInfo::Succeeded) << sent.cause << ": " << sent.detail;
    EXPECT_EQ(admin->ListAllFeatures(*wells)->size(), 1u);
}


// Runs a job in this thread; its outcome signals in order.
std::vector<std::string> runJob(AsyncConnection& job) {
    std::vector<std::string> seen;
    // The message is glued to the signal's name, so an expected "Finished" or "Stopped" also
    // checks that the message is empty. Done carries the number of its result state: here "Done0"
    // goes with Finished and "Done2" with Stopped.
    QObject::connect(&job, &AsyncConnection::Finished, [&](AsyncConnection*, const std::string& m) { seen.push_back("Finished" + m); });
    QObject::connect(&job, &AsyncConnection::Stopped, [&](AsyncConnection*, const std::string& m) { seen.push_back("Stopped" + m); });
    QObject::connect(&job, &AsyncConnection::Done, [&](AsyncConnection*, AsyncConnection_ResultState s) {
        seen.push_back("Done" + std::to_string(int(s)));
    });
    job.run();
    return seen;
}

TEST(ColourJobsOverGrpcTest, MapChangesGoOnPastARefusedMapAndThemesReportUpdates) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    NetworkPoolPtr pool(new NetworkPool([admin] { return admin->fork(); }));
    const KYR::Id old = admin->CreateColorMap("old", {{0, {0, 0, 0}, "low"}}, {}, "", ACCESS_READ, false);

    auto depth = boost::make_shared<ContinuousColorMap>("depth");
    depth->segments = {{0, {0, 0, 1}, "top"}, {100, {1, 0, 0}, "base"}};
    auto facies = boost::make_shared<DiscreteColorMap>("facies");
    facies->values = {{"sand", {1, 1, 0}, "Sand", 1}};
    auto clash = boost::make_shared<ContinuousColorMap>("old");  // the server has a map of that name
    // Two objects named "old" play different parts: clash has no id set and goes up as a creation,
    // while deleted carries the stored map's id and names what to drop.
    auto deleted = boost::make_shared<ContinuousColorMap>("old");
    deleted->id = old;
    ConsoleRecorder lines;
    ApplyColorMapChangesAsync maps(pool);
    // The refused map stands between two good ones, so finding facies on the server proves that
    // the job went on after the refusal.
    maps.m_changedMaps = boost::make_shared<std::vector<ColorMapPtr>>(std::vector<ColorMapPtr>{depth, clash, facies});
    // The refusal also depends on changes going before deletions: were the stored "old" dropped
    // first, its name would be free and clash would be accepted.
    maps.m_deletedMaps = boost::make_shared<std::vector<ColorMapPtr>>(std::vector<ColorMapPtr>{deleted});
    EXPECT_EQ(runJob(maps), (std::vector<std::string>{"Stopped", "Done2"}));
    ASSERT_EQ(lines.warnings.size(), 1u);
    EXPECT_EQ(lines.warnings[0],
              "Create/Update failed for colormap: old. Message: CreateColorMap: the colour map old exists already.");
    EXPECT_TRUE(lines.errors.empty());
    std::map<std::string, ColorMapDescPtr> stored;
    const auto listed = admin->ListColorMaps();
    for (const auto& desc : *listed) stored[desc->GetName()] = desc;
    // One map was there, depth and facies were added, clash was refused and "old" was deleted: 1 +
    // 2 - 1 = 2.
    ASSERT_EQ(stored.size(), 2u);  // the refused map did not stop the others, nor the deletion
    auto faciesBack = boost::dynamic_pointer_cast<DiscreteColorMap>(admin->GetColorMap(stored.at("facies")->GetId()));
    ASSERT_TRUE(faciesBack);
    EXPECT_EQ(faciesBack->values, facies->values);
    EXPECT_EQ(boost::dynamic_pointer_cast<ContinuousColorMap>(admin->GetColorMap(stored.at("depth")->GetId()))->segments,
              depth->segments);

    // A stored map changed and sent again is updated in place.
    faciesBack->name = "facies 2";
    // faciesBack was read from the server and so carries its id, which makes this an update
    // although its name has changed. The facies object built above would not do in its place.
    ApplyColorMapChangesAsync update(pool);
    update.m_changedMaps = boost::make_shared<std::vector<ColorMapPtr>>(std::vector<ColorMapPtr>{faciesBack});
    EXPECT_EQ(runJob(update), (std::vector<std::string>{"Finished", "Done0"}));
    EXPECT_EQ(admin->GetColorMap(faciesBack->id)->getName(), "facies 2");

    // Themes: a new one is stored, a stored one updated and reported, a deleted one dropped.
    auto stay = boost::make_shared<DynamicDiscreteScale>();
    stay->label = "stay";
    // Stored through admin directly, so that the server knows the theme before the job runs. The
    // label is changed locally afterwards, and the job has to bring that change over.
    admin->CreateUpdateDynamicColorScale(stay);
    auto doomed = boost::make_shared<DynamicDiscreteScale>();
    doomed->label = "doomed";
    admin->CreateUpdateDynamicColorScale(doomed);
    auto fresh = boost::make_shared<DynamicContinousScale>();
    fresh->label = "fresh";
    stay->label = "stay renamed";
    ApplyColorScaleChangesAsync scales(pool);
    std::vector<long> updated, dropped;
    QObject::connect(&scales, &ApplyColorScaleChangesAsync::DynamicColorScaleUpdated, [&](long id) { updated.push_back(id); });
    QObject::connect(&scales, &ApplyColorScaleChangesAsync::DynamicColorScaleDeleted, [&](long id) { dropped.push_back(id); });
    scales.m_changedScales = boost::make_shared<std::vector<DynamicColorScalePtr>>(std::vector<DynamicColorScalePtr>{fresh, stay});
    scales.m_deletedScales = boost::make_shared<std::vector<DynamicColorScalePtr>>(std::vector<DynamicColorScalePtr>{doomed});
    EXPECT_EQ(runJob(scales), (std::vector<std::string>{"Finished", "Done0"}));
    // The new theme was in the same list of changes but is not reported here; the signal is for
    // themes that were already stored.
    EXPECT_EQ(updated, std::vector<long>{long(stay->id)});
    EXPECT_EQ(dropped, std::vector<long>{long(doomed->id)});
    EXPECT_EQ(admin->GetDynamicColorScale(stay->id)->getLabel(), "stay renamed");
    std::set<std::string> labels;
    // The list is held in a variable because a range-for over the dereferenced temporary pointer
    // could let the list go before the loop reads it.
    const auto themes = admin->ListDynamicColorScales();
    for (const auto& theme : *themes) labels.insert(theme->getLabel());
    EXPECT_EQ(labels, (std::set<std::string>{"fresh", "stay renamed"}));
}

}  // namespace
