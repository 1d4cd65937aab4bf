// Feature download jobs over the in-memory server, each step made to fail or be cancelled by a
// writer of the test's own: files in the folder are never replaced, features of the same name get
// distinct names, the report says what went where, and a locking download that does not complete
// gives its lock back (or, when even that fails, leaves the archive that holds it).

#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "console_recorder.h"
#include "kyr_testing/file_size_limit.hpp"
#include "support.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <QTemporaryDir>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

using KYR::ClientGUI::testing::ConsoleRecorder;
using kyr_testing::FileSizeLimit;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using GT = KYR::Geometry::GeometryTypes;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

/// Every entry below `dir`, relative to it (hidden staging folders included).
std::set<std::string> entriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(entry.path(), dir).generic_string());
    return names;
}


/// Writes what the test tells it to: by default "<stem>.txt" and "<stem>.aux", each holding the
/// feature's first vertex, and lists them.
struct StepWriter : FeatureFileWriter {
    std::function<std::vector<std::string>(const fs::path& dir, const std::string& stem)> step;
    std::vector<std::string> write(const std::string& directory, const std::string& stem, RequestFormats,
                                   const std::vector<KYR::Geometry::ClientGeometry>& geometries, const WriterOptionsPtr&) override {
        if (step) return step(directory, stem);
        const auto& v = geometries.front().vertices.front();
        const std::string text = stem + " at " + std::to_string(v.x);
        writeFile(fs::path(directory) / (stem + ".txt"), text);
        writeFile(fs::path(directory) / (stem + ".aux"), text);
        return {stem + ".txt", stem + ".aux"};
    }
};

class DownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        const auto owner = alice->GetOwners()->front();
        wells = makeClass("wells", owner);
        cores = makeClass("cores", owner);
        w1 = addFeature(wells, "w1", 1);
        w2 = addFeature(wells, "w2", 2);
        coreW1 = addFeature(cores, "w1", 3);
        auto main = alice;
        pool.reset(new NetworkPool([main] { return main->fork(); }));
        previous = FeatureFileWriter::install(writer);
        ASSERT_TRUE(dir.isValid());
        out = fs::path(dir.path().toStdString());
    }
    void TearDown() override {
        EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
        FeatureFileWriter::install(previous);
    }

    FeatureClassDescPtr makeClass(const std::string& name, const OwnerPtr& owner) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        cls.owner = owner;
        cls.setGeomtype(GT::PointSet);
        return alice->CreateFeatureClass(cls);
    }
    FeatureDescPtr addFeature(const FeatureClassDescPtr& cls, const std::string& name, double x) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = GT::PointSet;
        g.vertices = {{x, 0, 0}};
        return alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    }

    struct Download {
        TaskInfoCollectorPtr results = boost::make_shared<TaskInfoCollector>();
    };

    /// One job per feature into the folder, as the window's download entry starts them; waits
    /// until every job and the session archive's collector ended.
    Download download(const std::vector<std::pair<FeatureDescPtr, FeatureClassDescPtr>>& features, bool lock,
                      bool objectArchives, bool sessionArchive = false,
                      const std::optional<fs::path>& sessionFolder = std::nullopt) {
        Download d;
        auto* manager = TaskManager::getInstance();
        ObjectArchiveCollector* collector = nullptr;
        boost::shared_ptr<AsyncConnectionPtr> guard;
        if (sessionArchive) {
            collector = new ObjectArchiveCollector();
            guard.reset(new AsyncConnectionPtr(collector));
            collector->setLifetimeNotifer(guard);
            collector->setOutputPath((sessionFolder ? *sessionFolder : out).string());
        }
        for (const auto& [feature, cls] : features) {
            auto* job = new RequestFeatures(pool);
            boost::shared_ptr<FeatureDownload> info(new FeatureDownload);
            info->fileType = KYR::Geometry::IFileSerialisable::WKT;
            info->lock = lock;
            info->writeObjectArchives = objectArchives;
            info->feature.reset(new FeatureDesc(*feature));
            info->featureClass = *cls;
            job->setDownloadInformation(info);
            job->setSavePath(out.string());
            job->setResultCollector(d.results);
            if (batch) job->setBatch(batch);
            d.results->Register(job->getTaskId(), feature->getName());
            if (collector) {
                job->setCollector(guard);
                collector->appendTaskToReceive(job->getTaskId());
            }
            const int taskId = job->getTaskId();
            manager->RunAsyncConnection(job, QStringLiteral("Downloading"), false, false, true, 0, [guard, taskId](const boost::any&) {
                if (guard && guard->isValid())
                    if (auto* c = dynamic_cast<ObjectArchiveCollector*>(guard->get())) c->collectArchive(taskId, nullptr);
            });
        }
        if (collector) manager->RunAsyncConnection(collector, QStringLiteral("Collecting"), false, false, false, 0, {});
        EXPECT_TRUE(waitFor([&] { return manager->runningTaskCount() == 0 && d.results->isDone(); }));
        return d;
    }

    bool locked(const FeatureDescPtr& feature) { return bool(alice->GetLockInfo(feature->geometryId)); }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureClassDescPtr wells, cores;
    FeatureDescPtr w1, w2, coreW1;
    NetworkPoolPtr pool;
    std::shared_ptr<StepWriter> writer = std::make_shared<StepWriter>();
    DownloadBatchPtr batch;  // the batch the next downloads belong to, when set
    std::shared_ptr<FeatureFileWriter> previous;
    QTemporaryDir dir;
    fs::path out;
};

TEST_F(DownloadJobTest, FilesInTheFolderAndSameNamesInOneBatchAreNeverReplaced) {
    writeFile(out / "w1.txt", "mine");
    writeFile(out / "w1.xml", "my notes");
    ConsoleRecorder warnings;
    const auto d = download({{w1, wells}, {coreW1, cores}, {w2, wells}}, false, true);
    for (const auto& info : d.results->GetTaskInfos()) EXPECT_TRUE(info.isSucceeded()) << info.item << ": " << info.detail;

    // The user's files are untouched; each "w1" got a number of its own, the same for its files.
    EXPECT_EQ(readFile(out / "w1.txt"), "mine");
    EXPECT_EQ(readFile(out / "w1.xml"), "my notes");
    EXPECT_EQ(entriesOf(out), (std::set<std::string>{"w1.txt", "w1.xml", "w1_01.txt", "w1_01.aux", "w1_01.xml", "w1_02.txt",
                                                      "w1_02.aux", "w1_02.xml", "w2.txt", "w2.aux", "w2.xml"}));
    std::set<std::string> contents{readFile(out / "w1_01.txt"), readFile(out / "w1_02.txt")};
    EXPECT_EQ(contents, (std::set<std::string>{"w1 at 1.000000", "w1 at 3.000000"}));
    EXPECT_EQ(readFile(out / "w1_01.txt"), readFile(out / "w1_01.aux"));
    EXPECT_EQ(warnings.count(warnings.warnings, "File exists in folder. File renamed to: "), 4);

    // Each archive lists its own files, and the report says what was written where.
    for (const char* name : {"w1_01", "w1_02"}) {
        SCOPED_TRACE(name);
        const auto archive = LoadObjectArchive((out / (std::string(name) + ".xml")).string());
        ASSERT_EQ(archive->files.size(), 2u);
        EXPECT_EQ(readFile(out / archive->files[0]), archive->geometryId == w1->geometryId ? "w1 at 1.000000" : "w1 at 3.000000");
    }
    std::set<std::string> details;
    for (const auto& info : d.results->GetTaskInfos()) details.insert(info.item + ": " + info.detail);
    EXPECT_TRUE(details.count("w2: w2.txt, w2.aux, w2.xml in " + out.string())) << *details.begin();
}

TEST_F(DownloadJobTest, CombinedDownloadsOfOneClassNeverReplaceAFileAndSayWhatTheyWrote) {
    writeFile(out / "wells.txt", "mine");
    ConsoleRecorder warnings;
    DownloadInformation information;
    information.fileType = KYR::Geometry::IFileSerialisable::WKT;
    const FeatureClassDownloadGroup group{*wells, {w1->geometryId, w2->geometryId}};
    auto connection = pool->acquire();
    EXPECT_EQ(DownloadCombined(*connection, out.string(), group, information).files,
              (std::vector<std::string>{"wells_01.txt", "wells_01.aux"}));
    EXPECT_EQ(DownloadCombined(*connection, out.string(), group, information).files,
              (std::vector<std::string>{"wells_02.txt", "wells_02.aux"}));
    EXPECT_EQ(readFile(out / "wells.txt"), "mine");
    EXPECT_EQ(readFile(out / "wells_01.txt"), "wells at 1.000000");
    EXPECT_EQ(entriesOf(out), (std::set<std::string>{"wells.txt", "wells_01.txt", "wells_01.aux", "wells_02.txt", "wells_02.aux"}));
    EXPECT_EQ(warnings.count(warnings.warnings, "File exists in folder. File renamed to: "), 4);

    // A failing write leaves nothing behind, not even its staging folder.
    writer->step = [](const fs::path& dir, const std::string& stem) -> std::vector<std::string> {
        writeFile(dir / (stem + ".txt"), "half");
        throw ex::KYRRuntimeException("disk full", 1);
    };
    EXPECT_THROW(DownloadCombined(*connection, out.string(), group, information), ex::KYRRuntimeException);
    EXPECT_EQ(entriesOf(out).size(), 5u);
}

// What the writer of the in-memory connection tells it left out comes with the combined
// download's files, and is logged; a writer that tells nothing leaves the list empty.
TEST_F(DownloadJobTest, ACombinedDownloadCarriesWhatItsWriterTold) {
    DownloadInformation information;
    information.fileType = KYR::Geometry::IFileSerialisable::WKT;
    const FeatureClassDownloadGroup group{*wells, {w1->geometryId, w2->geometryId}};
    auto connection = pool->acquire();
    EXPECT_TRUE(DownloadCombined(*connection, out.string(), group, information).warnings.empty());

    writer->step = [](const fs::path& dir, const std::string& stem) -> std::vector<std::string> {
        writeFile(dir / (stem + ".txt"), "points");
        FeatureFileWriter::tell({"2 properties of \"wells\" left out"});
        return {stem + ".txt"};
    };
    ConsoleRecorder console;
    const auto written = DownloadCombined(*connection, out.string(), group, information);
    EXPECT_EQ(written.files, std::vector<std::string>{"wells_01.txt"});
    EXPECT_EQ(written.warnings, std::vector<std::string>{"2 properties of \"wells\" left out"});
    EXPECT_TRUE(console.hasExactly(console.warnings, "2 properties of \"wells\" left out"));
}

TEST_F(DownloadJobTest, ARenamedObjNamesItsRenamedMaterialsAndTheirTextures) {
    // The writer's set: an OBJ naming its MTL, the MTL naming a texture.
    writer->step = [](const fs::path& dir, const std::string& stem) -> std::vector<std::string> {
        writeFile(dir / (stem + ".obj"), "# model\nmtllib " + stem + ".mtl\nv 0 0 0\nusemtl skin\n");
        writeFile(dir / (stem + ".mtl"),
                  "newmtl skin\nKd 1 1 1\nmap_Kd " + stem + ".png\r\nmap_bump -bm 0.5 " + stem + ".png\nmap_Ks other.png\n");
        writeFile(dir / (stem + ".png"), "texture");
        return {stem + ".obj", stem + ".mtl", stem + ".png"};
    };
    writeFile(out / "w2.mtl", "my material");
    const auto d = download({{w2, wells}}, false, false);
    ASSERT_TRUE(d.results->GetTaskInfos().front().isSucceeded()) << d.results->GetTaskInfos().front().detail;
    EXPECT_EQ(readFile(out / "w2.mtl"), "my material");
    EXPECT_EQ(readFile(out / "w2_01.obj"), "# model\nmtllib w2_01.mtl\nv 0 0 0\nusemtl skin\n");
    EXPECT_EQ(readFile(out / "w2_01.mtl"),
              "newmtl skin\nKd 1 1 1\nmap_Kd w2_01.png\r\nmap_bump -bm 0.5 w2_01.png\nmap_Ks other.png\n");
    EXPECT_EQ(readFile(out / "w2_01.png"), "texture");
    EXPECT_EQ(entriesOf(out), (std::set<std::string>{"w2.mtl", "w2_01.obj", "w2_01.mtl", "w2_01.png"}));
}

// The rewrite of a renamed OBJ and MTL leaves a file and a link that already carry the name its
// temporary file had (".kyr-relink-" and the new name) as they are, and still relinks both.
TEST_F(DownloadJobTest, TheRewriteOfARenamedSetLeavesFilesAndLinksOfATemporaryNameAlone) {
    writer->step = [](const fs::path& dir, const std::string& stem) -> std::vector<std::string> {
        writeFile(dir / (stem + ".obj"), "mtllib " + stem + ".mtl\n");
        writeFile(dir / (stem + ".mtl"), "newmtl skin\nmap_Kd " + stem + ".png\n");
        writeFile(dir / (stem + ".png"), "texture");
        return {stem + ".obj", stem + ".mtl", stem + ".png"};
    };
    QTemporaryDir elsewhere;
    const fs::path victim = fs::path(elsewhere.path().toStdString()) / "victim.txt";
    writeFile(victim, "not yours");
    writeFile(out / "w2.obj", "my model");
    writeFile(out / ".kyr-relink-w2_01.obj", "keep");
    fs::create_symlink(victim, out / ".kyr-relink-w2_01.mtl");
    const auto d = download({{w2, wells}}, false, false);
    ASSERT_TRUE(d.results->GetTaskInfos().front().isSucceeded()) << d.results->GetTaskInfos().front().detail;
    EXPECT_EQ(readFile(out / "w2_01.obj"), "mtllib w2_01.mtl\n");
    EXPECT_EQ(readFile(out / "w2_01.mtl"), "newmtl skin\nmap_Kd w2_01.png\n");
    EXPECT_FALSE(fs::is_symlink(out / "w2_01.mtl"));
    EXPECT_EQ(readFile(out / ".kyr-relink-w2_01.obj"), "keep");
    EXPECT_TRUE(fs::is_symlink(out / ".kyr-relink-w2_01.mtl"));
    EXPECT_EQ(readFile(victim), "not yours");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"w2.obj", "w2_01.obj", "w2_01.mtl", "w2_01.png", ".kyr-relink-w2_01.obj",
                                            ".kyr-relink-w2_01.mtl"}));
}

// The disk fills after the writer's files are staged, while the job writes a file of its own
// into the folder: the job fails saying so, and neither a cut file under a final name nor a
// temporary stays; the user's file of the same name is untouched.
TEST_F(DownloadJobTest, AFullDiskWhileTheJobWritesItsOwnFilesFailsAndLeavesOnlyTheUsersFiles) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> staged;  // name, text (the stem is "w2")
        bool objectArchives;
    };
    const Case cases[] = {
        // The renamed OBJ is rewritten to name "w2_01.mtl": 17 bytes over a limit of 16.
        {"an OBJ naming its renamed material", {{"w2.obj", "mtllib w2.mtl\n"}, {"w2.mtl", "newmtl a\n"}}, false},
        {"the object archive", {{"w2.obj", "v 0 0 0\n"}, {"w2.mtl", "newmtl a\n"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directory(out);
        writeFile(out / "w2.mtl", "my material");  // makes the download's set take "w2_01"
        FileSizeLimit limit;
        writer->step = [&](const fs::path& d, const std::string&) {
            std::vector<std::string> names;
            for (const auto& [name, text] : c.staged) {
                writeFile(d / name, text);
                names.push_back(name);
            }
            limit.arm(16);
            return names;
        };
        const auto d = download({{w2, wells}}, false, c.objectArchives);
        const auto infos = d.results->GetTaskInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_FALSE(infos[0].isSucceeded()) << infos[0].detail;
        EXPECT_NE(infos[0].detail.find("Cannot write"), std::string::npos) << infos[0].detail;
        EXPECT_EQ(entriesOf(out), std::set<std::string>{"w2.mtl"});
        EXPECT_EQ(readFile(out / "w2.mtl"), "my material");
        writer->step = nullptr;
    }
}

TEST_F(DownloadJobTest, TheSessionArchiveOfASecondDownloadTakesTheNextFreeName) {
    ConsoleRecorder warnings;
    download({{w2, wells}}, false, false, true);
    download({{w2, wells}}, false, false, true);
    EXPECT_TRUE(fs::exists(out / "sessionarchive.xml"));
    EXPECT_TRUE(fs::exists(out / "sessionarchive_01.xml"));
    EXPECT_EQ(warnings.count(warnings.warnings, "Session archive file exists in folder. File renamed to: " + (out / "sessionarchive_01.xml").string()), 1);
    const auto session = LoadSessionArchive((out / "sessionarchive_01.xml").string());
    ASSERT_EQ(session->objects.size(), 1u);
    EXPECT_EQ(session->objects[0]->files, (std::vector<std::string>{"w2_01.txt", "w2_01.aux"}));
}

TEST_F(DownloadJobTest, ASessionArchiveThatCannotBeWrittenIsReportedAndLeavesNothing) {
    // Without object archives the session archive is the one record of the lock keys: its
    // folder is a file here, so it cannot be written; the failure is told, and no staging
    // folder or temporary file is left in either place.
    writeFile(out / "blocker", "not a folder");
    ConsoleRecorder logged;
    download({{w2, wells}}, true, false, true, out / "blocker");
    EXPECT_EQ(readFile(out / "blocker"), "not a folder");
    EXPECT_EQ(entriesOf(out), (std::set<std::string>{"blocker", "w2.txt", "w2.aux"}));
    std::lock_guard lock(logged.mutex);
    const std::string told = "The session archive " + (out / "blocker").string() +
                             "/sessionarchive.xml could not be written: ";
    std::string errors;
    int reports = 0;
    for (const auto& e : logged.errors) {
        errors += e + "\n";
        if (e.find(told) != std::string::npos) {
            ++reports;
            EXPECT_NE(e.find("The lock keys of the downloaded features are not recorded in it."), std::string::npos) << e;
        }
    }
    EXPECT_EQ(reports, 1) << errors;
}

// A locking download that is stopped at any step after the server locked the feature gives the
// lock back and leaves no file; one stopped before takes no lock at all.
TEST_F(DownloadJobTest, EveryWayALockingDownloadStopsGivesTheLockBack) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string cause;
        bool lockNote;  // the detail says the lock went back
        bool wholeDownload = false;  // the cancel is of the whole download, not of this feature alone
    };
    const auto files = [](std::vector<std::string> names) {
        return [names](const fs::path& d, const std::string&) {
            for (const auto& n : names)
                if (n.find("..") == std::string::npos && n != "missing.txt") writeFile(d / n, "x");
            return names;
        };
    };
    const Case cases[] = {
        {"refused before the save", [&] { server->failNextWith<ex::PermissionDenied>("GetObjectPropertyValues", "no"); }, "Permission denied", false},
        {"refused by the server", [&] { server->failNextWith<ex::GeometryIsLocked>("SaveFeatureStreamed", "taken"); }, "Already locked", false},
        {"cancelled during the save",
         [&] {
             writer->step = [](const fs::path& d, const std::string& stem) {
                 TaskManager::getInstance()->InterruptAll();
                 writeFile(d / (stem + ".txt"), "x");
                 return std::vector<std::string>{stem + ".txt"};
             };
         },
         "Task Interrupted", true},
        {"the whole download cancelled during the save",
         [&] {
             batch = std::make_shared<DownloadBatch>(out.string(), 1);
             writer->step = [this](const fs::path& d, const std::string& stem) {
                 batch->cancel();
                 TaskManager::getInstance()->InterruptAll();
                 writeFile(d / (stem + ".txt"), "x");
                 return std::vector<std::string>{stem + ".txt"};
             };
         },
         "Task Interrupted", true, true},
        {"a file that cannot be moved", [&] { writer->step = files({"w1.txt", "missing.txt"}); }, "File problem", true},
        {"a file outside the folder", [&] { writer->step = files({"w1.txt", "../w1.txt"}); }, "Other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer->step = nullptr;
        c.arrange();
        ConsoleRecorder logged;
        const auto d = download({{w1, wells}}, true, true);
        const auto infos = d.results->GetTaskInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_FALSE(infos[0].isSucceeded());
        EXPECT_EQ(infos[0].cause, c.cause);
        if (c.cause == "Task Interrupted") {
            // The report and the log say who cancelled it and what was kept.
            const std::string kept = c.wholeDownload ? "no file of w1 was kept; the whole download was cancelled."
                                                     : "no file of w1 was kept; the features finished before keep their files in " + out.string() + ".";
            EXPECT_EQ(infos[0].detail.rfind("Cancelled by the user: " + kept, 0), 0u) << infos[0].detail;
            EXPECT_TRUE(logged.has(logged.warnings, "The download of w1 was cancelled by the user: " + kept));
        }
        EXPECT_EQ(infos[0].detail.find("The lock taken for the download was returned.") != std::string::npos, c.lockNote)
            << infos[0].detail;
        EXPECT_FALSE(locked(w1));
        EXPECT_TRUE(entriesOf(out).empty()) << *entriesOf(out).begin();
        server->clearFaults();
        batch.reset();
    }
    // A download that completes keeps its lock, and its archive holds the key.
    writer->step = nullptr;
    download({{w1, wells}}, true, true);
    const auto held = alice->GetLockInfo(w1->geometryId);
    ASSERT_TRUE(held);
    EXPECT_EQ(LoadObjectArchive((out / "w1.xml").string())->lockKey, held->lockKey);
}

TEST_F(DownloadJobTest, ALockThatCannotBeReturnedIsLeftInAnArchiveThatReturnsIt) {
    writer->step = [](const fs::path& d, const std::string& stem) {
        writeFile(d / (stem + ".txt"), "x");
        return std::vector<std::string>{stem + ".txt", "missing.txt"};
    };
    server->failNextWith<ex::NoConnection>("UnlockByKey", "server gone");
    ConsoleRecorder warnings;
    const auto d = download({{w1, wells}}, true, false);
    const auto infos = d.results->GetTaskInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].detail.find("The lock could not be returned (server gone); the archive " + (out / "w1.xml").string() +
                                   " holds it."),
              std::string::npos)
        << infos[0].detail;
    EXPECT_EQ(warnings.count(warnings.warnings, "The lock of w1 could not be returned"), 1);
    const auto held = alice->GetLockInfo(w1->geometryId);
    ASSERT_TRUE(held);
    EXPECT_EQ(entriesOf(out), std::set<std::string>{"w1.xml"});
    const auto archive = LoadObjectArchive((out / "w1.xml").string());
    EXPECT_EQ(archive->lockKey, held->lockKey);
    EXPECT_TRUE(archive->files.empty());

    // Returning the locks of that archive frees the feature.
    UnlockReportPtr report(new UnlockReport);
    TaskManager::getInstance()->RunAsyncConnection(
        new UnlockByArchivesAsync(pool, QStringList{QString::fromStdString((out / "w1.xml").string())}, report),
        QStringLiteral("Unlocking"), false, false, false, 0, {});
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_EQ(report->returned, 1);
    EXPECT_FALSE(locked(w1));
}

// The archive records the file type and the feature's object property values, and reads back
// whatever characters the names hold.
TEST_F(DownloadJobTest, TheObjectArchiveHoldsTheFileTypeAndThePropertyValues) {
    FeatureClassDetailedDesc definition;
    definition.name = "logs";
    definition.owner = alice->GetOwners()->front();
    definition.setGeomtype(GT::PointSet);
    for (auto [name, type] : {std::pair{"oname", KYR::DataType::Text}, {"depth", KYR::DataType::Double}}) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = name;
        p->type = type;
        definition.objectProperties[name] = p;
    }
    const auto logs = alice->CreateFeatureClass(definition);
    const std::string odd = std::string("bell\x07tab\tline\nend");
    const auto feature = addFeature(logs, odd, 5);
    const auto detailed = alice->GetFeatureClassDescription(*logs);
    ObjectPropertyValues values;
    values[feature->geometryId]["depth"] =
        boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("depth"), boost::any(12.5));
    values[feature->geometryId]["oname"] =
        boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("oname"), boost::any(odd));
    alice->UpdateObjectPropertyValues(*logs, values);

    download({{feature, logs}}, false, true, true);
    const auto archive = LoadObjectArchive((out / (KYR::Utils::SanitizeFileName(odd) + ".xml")).string());
    EXPECT_EQ(archive->featureName, odd);
    EXPECT_EQ(archive->fileType, int(KYR::Geometry::IFileSerialisable::WKT));
    std::map<std::string, std::string> properties(archive->properties.begin(), archive->properties.end());
    EXPECT_EQ(properties["depth"], TableAttributeVal(detailed->getObjectProperties().at("depth"), boost::any(12.5)).ToString());
    EXPECT_EQ(properties["oname"], odd);
    const auto session = LoadSessionArchive((out / "sessionarchive.xml").string());
    ASSERT_EQ(session->objects.size(), 1u);
    EXPECT_EQ(session->objects[0]->featureName, odd);
    EXPECT_EQ(session->objects[0]->properties, archive->properties);
}

}  // namespace

namespace {

// The count seam is set and cleared on the test's thread while downloads call it on theirs: each
// call finds the function whole (set or cleared), never one half replaced.
TEST(DownloadBatchHook, IsSetAndClearedWhileAnotherThreadCallsIt)
{
    std::atomic<std::size_t> calls{0};
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop.load()) DownloadBatch::countTakenHook(1);
    });
    for (int i = 0; i < 2000; ++i) {
        // A capture too large for std::function's own room: each assignment allocates and frees.
        const std::array<std::size_t, 16> big{};
        DownloadBatch::countTakenHook = [&calls, big](std::size_t done) { calls += done + big[0]; };
        DownloadBatch::countTakenHook = nullptr;
    }
    DownloadBatch::countTakenHook = [&calls](std::size_t done) { calls += done; };
    while (calls.load() == 0) std::this_thread::yield();
    stop = true;
    caller.join();
    DownloadBatch::countTakenHook = nullptr;
    EXPECT_GT(calls.load(), 0u);
}

} // namespace
