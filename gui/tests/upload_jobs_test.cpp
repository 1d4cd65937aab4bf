// The upload list operations and the upload jobs over the in-memory server: files read through a
// replaceable reader, object and session archives, locks, and the outcomes of one upload.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/upload/upload_jobs.h"
#include "kyr_gui/upload/upload_target.h"

#include "support.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include "kyr_testing/ifc_empty_property.hpp"

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::ClientGeometryPtr;
using KYR::Geometry::GeometryTypes;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {

// ---- the upload list operations ---------------------------------------------------------------

FeatureClassDesc cls(KYR::Id id, const std::string& name, KYR::Id srs = KYR::kInvalidId) {
    // Checks how uploads are prepared and sent, without a real server. The first tests call the
    // functions that summarise a list of targets and geometries. The tests of the opening job
    // write files and archives to a temporary folder and look at the rows the job emits and the
    // warnings it collects; most of them install LineReader, which is global, through ReaderScope.
    // The sending tests script failures on the in-memory server and compare the collected outcome
    // with the order of the signals. Jobs run in the test's own thread, so their signals have
    // arrived by the time run() returns or throws.
    FeatureClassDesc c;
    c.id = id;
    c.name = name;
    if (srs != KYR::kInvalidId) c.setSrsRef(KYR::Geometry::KYRSRSRef(srs));
    return c;
}

// Names and properties are taken as given, without folding case, since the property test relies on
// different spellings of one name reaching the list.
ClientGeometryPtr geometry(const std::string& name, std::map<std::string, std::string> properties = {},
                           std::string srs = {}) {
    auto g = boost::make_shared<ClientGeometry>();
    g->name = name;
    for (auto& [k, v] : properties) g->objectProperties[k] = v;
    // An empty definition leaves the geometry's SRS as constructed; distinctObjectSRS later
    // reports such an object with type 0.
    if (!srs.empty()) {
        g->srs.kind = KYR::Geometry::SRS::Proj4;
        g->srs.definition = srs;
    }
    return g;
}

// An empty optional makes a row without a target class. The geometries are all alike, because the
// functions tested with this list look at the targets.
UploadGeometryListPtr listOf(std::vector<std::optional<FeatureClassDesc>> targets) {
    auto list = boost::make_shared<UploadGeometryList>();
    for (auto& t : targets) list->emplace_back(boost::make_shared<UploadTargetInformation>(t), geometry("g"));
    return list;
}

TEST(UploadTargetTest, CommonAndDistinctTargetClasses) {
    const auto a = cls(1, "a"), b = cls(2, "b");
    struct Case {
        const char* what;
        std::vector<std::optional<FeatureClassDesc>> targets;
        std::optional<KYR::Id> common;
        std::vector<KYR::Id> distinct;
        bool missing;
    };
    // For {a, b, a} there is no common class and the distinct ones are {1, 2}, in order of first
    // appearance, the second a adding nothing. For {a, none} the distinct list is still {1}, but
    // the row without a target is enough to rule out a common class and to set missing.
    const Case cases[] = {
        {"empty list", {}, std::nullopt, {}, false},
        {"all the same class", {a, a, a}, 1, {1}, false},
        {"two classes", {a, b, a}, std::nullopt, {1, 2}, false},
        {"first without a target", {std::nullopt, a, a}, std::nullopt, {1}, true},
        {"one without a target among one class", {a, std::nullopt}, std::nullopt, {1}, true},
    };
    for (const auto& c : cases) {
        const auto list = listOf(c.targets);
        const auto common = commonTargetClass(list);
        EXPECT_EQ(common.has_value(), c.common.has_value()) << c.what;
        // EXPECT_EQ lets the test go on after a mismatch, so both optionals are tested again
        // before they are dereferenced.
        if (common && c.common) {
            EXPECT_EQ(common->id, *c.common) << c.what;
        }
        // Starts as the opposite of the expected value, so the check fails unless
        // distinctTargetClasses writes the flag in both directions, for the empty list too.
        bool missing = !c.missing;
        const auto distinct = distinctTargetClasses(list, &missing);
        std::vector<KYR::Id> ids;
        for (const auto& d : distinct) ids.push_back(d.id);
        EXPECT_EQ(ids, c.distinct) << c.what;
        EXPECT_EQ(missing, c.missing) << c.what;
    }
    // A null list is an error and throws, whereas an empty list is a valid input with an empty
    // answer.
    EXPECT_THROW(commonTargetClass(UploadGeometryListPtr()), ex::KYRRuntimeException);
    EXPECT_THROW(objectPropertyOccurrences(UploadGeometryListPtr()), ex::KYRRuntimeException);
}

TEST(UploadTargetTest, CommonTargetSrsResolvesRegisteredOnes) {
    auto srsList = boost::make_shared<KYR::Geometry::SRSItemDescList>();
    auto utm = boost::make_shared<KYR::Geometry::SRSItemDesc>();
    utm->id = 7;
    utm->name = "UTM 32N";
    utm->proj4 = "+proj=utm +zone=32";
    srsList->push_back(utm);
    // The catalog is one shared instance, and commonTargetSRS looks registered ids up in it. It
    // must therefore hold SRS 7 before the calls below; id 8 is left out of the list.
    Catalog::getInstance()->setSrsList(srsList);

    // No classes at all gives no answer, which differs from classes that agree on having no SRS:
    // those give an SRS of type 0, as the last check shows.
    EXPECT_FALSE(commonTargetSRS({}));
    const auto single = commonTargetSRS({cls(1, "a", 7)});
    ASSERT_TRUE(single);
    // The catalog's record: still the registered SRS, so that it equals a reference to it (no
    // transformation between them) and shows by its catalog entry, not as a custom definition.
    const auto* record = dynamic_cast<const KYR::Geometry::SRSItemDesc*>(single->get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getProj4(), "+proj=utm +zone=32");
    EXPECT_EQ((*single)->getType(), KYR::Geometry::SRS::Reference);
    EXPECT_TRUE(**single == *KYR::Geometry::SRS::FromKYRSRSID(7));
    EXPECT_EQ(RenderSRSDescription(single->get(), srsList.get()), RenderSRSItem(*utm));
    // Two classes of one registered SRS share it; another SRS makes it absent.
    EXPECT_TRUE(commonTargetSRS({cls(1, "a", 7), cls(2, "b", 7)}));
    EXPECT_FALSE(commonTargetSRS({cls(1, "a", 7), cls(2, "b", 8)}));
    // A class without an SRS counts as different from one that has an SRS; it does not simply go
    // along with the other.
    EXPECT_FALSE(commonTargetSRS({cls(1, "a", 7), cls(2, "b")}));
    // Without SRS both: the empty SRS is common.
    const auto none = commonTargetSRS({cls(1, "a"), cls(2, "b")});
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->getType(), 0);
}

TEST(UploadTargetTest, ObjectSrsAndPropertyOccurrences) {
    auto list = boost::make_shared<UploadGeometryList>();
    auto add = [&](ClientGeometryPtr g) { list->emplace_back(boost::make_shared<UploadTargetInformation>(), g); };
    add(geometry("a", {{"Depth", "1"}, {"age", "2"}}, "+proj=longlat"));
    add(geometry("b", {}, "+proj=longlat"));
    add(geometry("c", {{"DEPTH", "3"}}, "+proj=utm"));
    add(geometry("d", {{"Age", "4"}, {"zone", "x"}}));

    // Four objects give three entries in order of first appearance: a and b share the first
    // definition, c has the second, and d, which has none, still counts as an entry of its own.
    const auto srs = distinctObjectSRS(list);
    ASSERT_EQ(srs.size(), 3u);
    EXPECT_EQ(srs[0]->getDescription(), "+proj=longlat");
    EXPECT_EQ(srs[1]->getDescription(), "+proj=utm");
    EXPECT_EQ(srs[2]->getType(), 0);

    const auto occurrences = objectPropertyOccurrences(list);
    // Copied into a vector so that the comparison covers the order as well. Names are matched
    // without regard to case and keep their first spelling: "Depth" of object 0 and "DEPTH" of
    // object 2 become "Depth" with {0, 2}. The order ignores case too, as "age" comes before
    // "Depth".
    std::vector<std::pair<std::string, GeometryIndexList>> seen(occurrences.begin(), occurrences.end());
    const std::vector<std::pair<std::string, GeometryIndexList>> expected = {
        {"age", {0, 3}}, {"Depth", {0, 2}}, {"zone", {3}}};
    EXPECT_EQ(seen, expected);
}

TEST(UploadTargetTest, UpdateTargetsTheFeaturesClass) {
    FeatureDesc feature;
    feature.geometryId = 12;
    feature.featureClassId = 3;
    feature.name = "top";
    // Building the target from a feature is what makes it an update. The class id comes from the
    // feature's featureClassId, so no class has to be chosen separately, and no lock is implied by
    // it.
    const UploadTargetInformation update(feature);
    EXPECT_TRUE(update.isUpdate());
    EXPECT_TRUE(update.isTargetClassSpecified());
    EXPECT_EQ(update.targetClass->id, 3);
    EXPECT_FALSE(update.lockInfoSpecified());
    EXPECT_FALSE(update.uploadStarted);
    EXPECT_FALSE(UploadTargetInformation().isTargetClassSpecified());
}

// ---- the jobs ---------------------------------------------------------------------------------

// Reads the test's own geometry files: one geometry per line, "<type>;<name>", and counts reads.
struct LineReader : GeometryFileReader {
    // Guards the two records below, so that they stay consistent if read() is called from several
    // threads.
    std::mutex mutex;
    std::map<std::string, int> reads;  // path -> number of reads of one type (PointSet)
    std::vector<int> fileTypes;
    std::function<void()> onRead;
    std::vector<ClientGeometryPtr> read(const std::string& path, int fileType, GeometryTypes type) override {
        {
            std::lock_guard lock(mutex);
            // The job may ask for one file once per geometry type. Counting a single type makes
            // the number mean how often the file was gone through, so a file picked both directly
            // and by an archive must still show 1.
            if (type == GeometryTypes::PointSet) ++reads[path];
            fileTypes.push_back(fileType);
        }
        // Called after the lock is released, so that a hook can do anything it needs, such as
        // interrupting the job, without holding up or blocking on this reader.
        if (onRead) onRead();
        std::ifstream in(path);
        // The opening job turns this exception into a warning and goes on with the next file,
        // which the test with missing.sfs relies on.
        if (!in) throw ex::FileNotExists("Cannot open " + path, 1);
        std::vector<ClientGeometryPtr> out;
        std::string line;
        while (std::getline(in, line)) {
            const auto sep = line.find(';');
            if (sep == std::string::npos) continue;
            // A line counts just for the type being asked: "1;well_a" yields a geometry for
            // PointSet and nothing for the others. The part before the semicolon must be a number,
            // since std::stoi throws on other text.
            if (std::stoi(line.substr(0, sep)) != int(type)) continue;
            auto g = boost::make_shared<KYR::Geometry::FileWrappingGeometry>();
            g->name = line.substr(sep + 1);
            g->geometryType = type;
            g->filePath = path;
            g->fileFormat = fileType;
            out.push_back(g);
        }
        return out;
    }
};

struct ReaderScope {
    std::shared_ptr<LineReader> reader = std::make_shared<LineReader>();
    // The reader is installed for the whole process, so the scope has to outlive the job's run.
    // The destructor takes it out again, and a test without this scope then reads through the
    // core's own reader.
    ReaderScope() { GeometryFileReader::install(reader); }
    ~ReaderScope() { GeometryFileReader::install(nullptr); }
};

struct Server {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> alice;
    NetworkPoolPtr pool;
    FeatureClassDescPtr wells;
    Server() {
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        // A local copy of the pointer is captured instead of this, so the pool's factory keeps the
        // connection alive by itself and does not depend on the Server object.
        auto main = alice;
        pool.reset(new NetworkPool([main] { return main->fork(); }));
        FeatureClassDetailedDesc d;
        d.name = "wells";
        d.owner = alice->GetOwners()->front();
        wells = alice->CreateFeatureClass(d);
    }
    // Stores a feature directly, without a job, to set up what a test finds on the server. It
    // still counts as a call of UploadNewFeature in the server's callCount.
    FeatureDescPtr upload(const std::string& name) {
        ClientGeometry g;
        g.name = name;
        return alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    }
};

struct Files {
    QTemporaryDir dir;
    std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before the path is handed to a job.
        std::ofstream(path(name)) << text;
        return path(name);
    }
};

// The class name is fixed to the one that Server creates for alice. No geometry id is filled in,
// so a job can tie the archive to a stored feature through the lock key; the default key means no
// lock.
ObjectArchivePtr archive(const std::string& name, const std::vector<std::string>& files, KYR::Id lock = KYR::kInvalidId) {
    auto a = boost::make_shared<ObjectArchive>();
    a->featureName = name;
    a->featureClassName = "alice.wells";
    a->files = files;
    a->lockKey = lock;
    return a;
}

// Runs the opening job in this thread and returns what it handed on (null when it emitted nothing).
UploadGeometryListPtr open(OpenGeometryFiles& job) {
    UploadGeometryListPtr opened;
    // The connection lasts as long as the caller's job, while the variable it writes to ends with
    // this function. A job is therefore passed through here once.
    QObject::connect(&job, &OpenGeometryFiles::GeometriesOpened, [&](UploadGeometryListPtr list) { opened = list; });
    job.run();
    return opened;
}

// Returns the first match. The raw pointer is valid while the list is, and without a match target
// keeps its earlier value, so callers that reuse one variable check the returned pointer first.
const ClientGeometry* named(const UploadGeometryListPtr& list, const std::string& name, UploadTargetInformationPtr* target = nullptr) {
    for (const auto& [t, g] : *list)
        if (g && g->getName() == name) {
            if (target) *target = t;
            return g.get();
        }
    return nullptr;
}

bool anyContains(const std::list<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TEST(OpenGeometryFilesTest, SessionArchiveAttachesArchivesLocksAndPlaceholders) {
    ReaderScope reader;
    Server s;
    Files files;
    const auto wellA = s.upload("well_a");
    // The lock has to be live on the server: its key goes into the archive below, and it leads the
    // job back to the stored feature.
    const auto lock = s.alice->LockGeometry({wellA->geometryId}, "edit");
    const auto sfs = files.write("wells.sfs", "1;well_a\n1;well_b\n2;fault\n");
    auto session = boost::make_shared<SessionArchive>();
    session->objects = {archive("well_a", {"wells.sfs"}, lock->lockKey), archive("ghost", {})};
    SaveSessionArchive(*session, files.path("sessionarchive.xml"));

    OpenGeometryFiles job(s.pool);
    // wells.sfs is reachable twice, as a picked file and through the archive of well_a, which is
    // what the read count below is about.
    job.m_files = QStringList{QString::fromStdString(files.path("sessionarchive.xml")), QString::fromStdString(sfs)};
    const auto opened = open(job);
    ASSERT_TRUE(opened);
    // The archive names the picked file: it is read once, and the archive file is no geometry file.
    EXPECT_EQ(reader.reader->reads[sfs], 1);
    EXPECT_EQ(reader.reader->reads.size(), 1u);
    // Three geometries come from the file, well_a, well_b and fault, and the fourth row is the
    // placeholder for the archive named ghost.
    ASSERT_EQ(opened->size(), 4u);

    UploadTargetInformationPtr target;
    const auto* a = named(opened, "well_a", &target);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->getArchive());
    EXPECT_EQ(a->getLockid(), lock->lockKey);
    ASSERT_TRUE(target->isUpdate());
    EXPECT_EQ(target->featureToUpdate->geometryId, wellA->geometryId);
    ASSERT_TRUE(target->targetClass);
    EXPECT_EQ(target->targetClass->id, s.wells->id);
    ASSERT_TRUE(target->lockInfoSpecified());
    EXPECT_EQ(target->lockInfo->lockKey, lock->lockKey);

    const auto* b = named(opened, "well_b", &target);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->getArchive());
    EXPECT_FALSE(target->isUpdate());

    // The archive without a matching geometry becomes a placeholder that carries it.
    const auto* ghost = named(opened, "ghost");
    ASSERT_TRUE(ghost);
    EXPECT_TRUE(dynamic_cast<const KYR::Geometry::NullGeometry*>(ghost));
    EXPECT_EQ(ghost->getArchive()->featureName, "ghost");
    EXPECT_TRUE(anyContains(job.m_logCollector.getWarningMessages(), "For an archive file no geometry matches by name ("));
}

TEST(OpenGeometryFilesTest, ArchivePullsInItsFileOnlyFromBesideIt) {
    ReaderScope reader;
    Server s;
    Files files;
    QDir(files.dir.path()).mkdir("inner");
    // Two geometries of one name make the match ambiguous. Attaching the archive to either would
    // be a guess, so the job is expected to leave both without one.
    files.write("lines.sfs", "2;fault\n2;fault\n");
    files.write("inner/other.sfs", "2;other\n");
    SaveObjectArchive(*archive("fault", {"lines.sfs"}, 999999), files.path("fault.xml"));
    // A name with folders counts by its last part: "../other.sfs" is not beside this archive. A
    // name that is a step out of the folder ("..", "inner/..") names nothing beside it either.
    SaveObjectArchive(*archive("other", {"../other.sfs"}), files.path("inner/../other_archive.xml"));
    SaveObjectArchive(*archive("up", {".."}), files.path("inner/up.xml"));
    SaveObjectArchive(*archive("also up", {"inner/.."}), files.path("inner/also_up.xml"));

    OpenGeometryFiles job(s.pool);
    job.m_files = QStringList{QString::fromStdString(files.path("fault.xml")), QString::fromStdString(files.path("other_archive.xml")),
                              QString::fromStdString(files.path("inner/up.xml")), QString::fromStdString(files.path("inner/also_up.xml"))};
    const auto opened = open(job);
    ASSERT_TRUE(opened);
    EXPECT_EQ(reader.reader->reads[files.path("lines.sfs")], 1);
    // The archive of "other" lies in the top folder, since "inner/.." leads back there. The last
    // part of "../other.sfs" is other.sfs, and the top folder has no such file; the one in inner
    // must not be picked up instead.
    EXPECT_EQ(reader.reader->reads.count(files.path("inner/other.sfs")), 0u);
    // The run rewrites m_files: the four readable archives are taken out and the one file found
    // beside its archive is put in.
    EXPECT_EQ(job.m_files, QStringList{QString::fromStdString(files.path("lines.sfs"))});

    // Two geometries named "fault": the archive is only warned about; "other", "up" and "also up"
    // have no geometry.
    ASSERT_EQ(opened->size(), 5u);
    for (const auto& [target, g] : *opened) {
        if (g->getName() == "fault") {
            EXPECT_FALSE(g->getArchive());
        }
    }
    const auto warnings = job.m_logCollector.getWarningMessages();
    EXPECT_TRUE(anyContains(warnings, "For an archive file the match by name is ambiguous (name: fault"));
    // One warning each for other.sfs and for the two names ending in "..". The file named by
    // fault.xml was found and gives none.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("is not beside it") != std::string::npos; }),
              3);
}

TEST(OpenGeometryFilesTest, StaleLockIsDroppedAndTheGeometryGoesUpAsNew) {
    ReaderScope reader;
    Server s;
    Files files;
    // The server does hold a well_a, so the test shows that an equal name is not enough for an
    // update when the lock key is unknown.
    s.upload("well_a");
    const auto sfs = files.write("wells.sfs", "1;well_a\n");
    SaveObjectArchive(*archive("well_a", {"wells.sfs"}, 424242), files.path("well_a.xml"));

    OpenGeometryFiles job(s.pool);
    // With the update ruled out, the class chosen for the job is what gives the row its target.
    job.m_targetFeatureClass = *s.wells;
    job.m_files = QStringList{QString::fromStdString(files.path("well_a.xml"))};
    const auto opened = open(job);
    ASSERT_TRUE(opened);
    UploadTargetInformationPtr target;
    const auto* a = named(opened, "well_a", &target);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->isLocked());
    // The stale key is cleared from the geometry, not just ignored; had it stayed, the sending
    // step could go on using it.
    EXPECT_EQ(a->getLockid(), -1);
    EXPECT_FALSE(target->isUpdate());
    ASSERT_TRUE(target->targetClass);
    EXPECT_EQ(target->targetClass->id, s.wells->id);
    EXPECT_TRUE(anyContains(job.m_logCollector.getWarningMessages(),
                            "The lockid 424242 was found in an archive attached to geometry well_a. This lockid is invalid."));
}

TEST(OpenGeometryFilesTest, FileTypesAndFailuresPerFile) {
    ReaderScope reader;
    Server s;
    Files files;
    const auto shp = files.write("pieces.shp", "1;piece\n");
    // Well-formed XML that is not an archive, so the failure comes from its content and not from
    // the parser.
    files.write("broken.xml", "<not an archive/>");

    // A class tagged as shapefile collection reads shapefiles as collections.
    OpenGeometryFiles job(s.pool);
    FeatureClassDesc collection = *s.wells;
    collection.tags = {FeatureClassTag::ShapefileCollection};
    job.m_targetFeatureClass = collection;
    job.addGeometryTypeToLoadList(GeometryTypes::PointSet);
    // Added twice on purpose. The job must keep one entry, or the file would be read twice for the
    // same type and its piece would appear as two rows.
    job.addGeometryTypeToLoadList(GeometryTypes::PointSet);
    job.m_files = QStringList{QString::fromStdString(shp), QString::fromStdString(files.path("broken.xml")),
                              QString::fromStdString(files.path("missing.sfs"))};
    const auto opened = open(job);
    ASSERT_TRUE(opened);
    EXPECT_EQ(job.m_geometryTypesToLoad.size(), 1u);
    // Three files were picked and one could be read: a file that fails costs its own rows but does
    // not end the run.
    ASSERT_EQ(opened->size(), 1u);
    EXPECT_EQ(opened->front().first->targetClass->id, s.wells->id);
    EXPECT_EQ(reader.reader->fileTypes.front(), KYR::Geometry::IFileSerialisable::SHAPEFILE_COLLECTION);
    // The broken archive stays in the list and is reported; the missing file is skipped.
    EXPECT_TRUE(anyContains(job.m_logCollector.getErrorMessages(), "Error during load file (" + files.path("broken.xml")));
    EXPECT_TRUE(anyContains(job.m_logCollector.getWarningMessages(),
                            "Problem catched reading file " + files.path("missing.sfs") + ". File skipped. Message: "));
}

// Without a target class a file is read for every geometry type through the core's reader: each
// object it holds is one row, of its own type, and what its reader tells is told once, though the
// VTK and IFC listings tell it for every type asked.
TEST(OpenGeometryFilesTest, WithoutATargetClassEachObjectIsOneRowAndItsReadersWarningsAreToldOnce) {
    Server s;
    Files files;
    struct Case {
        const char* file;
        const char* text;
        std::vector<GeometryTypes> rows;
        const char* told;
    };
    const Case cases[] = {
        {"bowtie.vtk",
         "# vtk DataFile Version 3.0\nbow tie\nASCII\nDATASET POLYDATA\nPOINTS 7 double\n"
         "0 0 0 2 2 0 2 0 0 0 3 0 5 5 0 6 5 0 5 6 0\nPOLYGONS 2 9\n4 0 1 2 3\n3 4 5 6\n",
         {GeometryTypes::Tin}, "bowtie.vtk: 1 face with a ring that crosses itself, left out: cell 0"},
        {"bowtie.obj",
         "o pit\nv 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nv 5 5 0\nv 6 5 0\nv 5 6 0\nf 1 2 3 4\nf 5 6 7\n"
         "o wall\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 8 9 10\n",
         {GeometryTypes::Tin, GeometryTypes::Tin}, "bowtie.obj: 1 face with a ring that crosses itself, left out: line 9"},
        {"empty.ifc",
         kyr_testing::kIfcWithAnEmptyProperty,
         {GeometryTypes::Tin}, "'Empty'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpenGeometryFiles job(s.pool);
        job.m_files = QStringList{QString::fromStdString(files.write(c.file, c.text))};
        const auto opened = open(job);
        ASSERT_TRUE(opened);
        std::vector<GeometryTypes> rows;
        // Collects addresses, so that one geometry listed twice under its type cannot pass for two
        // objects.
        std::set<const ClientGeometry*> distinct;
        for (const auto& [target, g] : *opened) {
            rows.push_back(g->geometryType);
            distinct.insert(g.get());
            EXPECT_FALSE(target->targetClass);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(distinct.size(), rows.size());
        const auto warnings = job.m_logCollector.getWarningMessages();
        // Exactly one match is needed: none would mean the reader's warning was lost, several that
        // it was repeated for the types asked.
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [&](const std::string& w) { return w.find(c.told) != std::string::npos; }),
                  1)
            << (warnings.empty() ? std::string() : warnings.front());
    }
}

TEST(OpenGeometryFilesTest, InterruptedRunEmitsNothingAndReleasesTheLog) {
    ReaderScope reader;
    Server s;
    Files files;
    const auto sfs = files.write("wells.sfs", "1;well_a\n");
    auto* job = new OpenGeometryFiles(s.pool);
    // The runner is how the test interrupts the job, so it stays in scope until the job has been
    // used for the last time. The test does not delete the job itself.
    auto runner = std::make_unique<AsyncConnectionRunner>(*TaskManager::getInstance(), job);
    // The interrupt arrives in the middle of a read, when the run has begun but no list has been
    // handed on, and the job has to notice it before it emits.
    reader.reader->onRead = [&] { runner->setInterrupt(true); };
    job->m_files = QStringList{QString::fromStdString(sfs)};
    bool emitted = false;
    QObject::connect(job, &OpenGeometryFiles::GeometriesOpened, [&](UploadGeometryListPtr) { emitted = true; });
    EXPECT_THROW(job->run(), ex::TaskInterrupted);
    EXPECT_FALSE(emitted);
    const auto before = job->m_logCollector.getWarningMessages().size();
    // During a run the job's collector receives what is sent to the Console. If the exception had
    // left it attached, this line would be added to it and the count would grow.
    Console::SendWarning("after the run");
    EXPECT_EQ(job->m_logCollector.getWarningMessages().size(), before);
}

// ---- one upload -------------------------------------------------------------------------------

struct SendOutcome {
    std::vector<std::string> order;
    TaskInfo info;
    std::string finalName;
};

// Runs one upload of a geometry named well_a as a new feature of the class wells. The caller's
// prepare runs after these defaults are set and may override them, but it should change the
// geometry in place: finalName is read from the object made here.
SendOutcome send(Server& s, const std::function<void(SendClientGeometry&)>& prepare, bool interrupt = false) {
    auto collector = boost::make_shared<TaskInfoCollector>();
    auto* job = new SendClientGeometry(s.pool);
    auto runner = std::make_unique<AsyncConnectionRunner>(*TaskManager::getInstance(), job);
    auto g = boost::make_shared<ClientGeometry>();
    g->name = "well_a";
    job->m_geometry = g;
    job->m_targetFeatureClass = s.wells;
    job->m_name = "well_a";
    job->m_resultCollector = collector;
    collector->Register(job->getTaskId(), "well_a");
    prepare(*job);
    SendOutcome outcome;
    QObject::connect(job, &AsyncConnection::Finished, [&](AsyncConnection*, const std::string&) { outcome.order.push_back("Finished"); });
    QObject::connect(job, &AsyncConnection::Stopped, [&](AsyncConnection*, const std::string&) { outcome.order.push_back("Stopped"); });
    QObject::connect(job, &AsyncConnection::Canceled, [&](AsyncConnection*, const std::string&) { outcome.order.push_back("Canceled"); });
    QObject::connect(job, &AsyncConnection::Done, [&](AsyncConnection*, AsyncConnection_ResultState) { outcome.order.push_back("Done"); });
    if (interrupt) {
        // The flag is already set when run() starts, so the run ends in TaskInterrupted. The
        // exception leaves run() after the outcome has been recorded and the signals sent, which
        // is why both can still be read below.
        runner->setInterrupt(true);
        EXPECT_THROW(job->run(), ex::TaskInterrupted);
    } else {
        job->run();
    }
    outcome.info = collector->GetTaskInfos().front();
    // Taken from the geometry because the job renames it when it accepts the server's proposal;
    // m_name alone would not show that.
    outcome.finalName = g->getName();
    return outcome;
}

TEST(SendClientGeometryTest, OutcomesOfOneUpload) {
    auto clash = [](FakeServerPtr server, int times) {
        server->failNext("UploadNewFeature", [] {
            ex::NameAlreadyExists e("A feature named well_a exists already.", 1);
            // The refusal carries the proposed name as its argument, and the job takes its new
            // name from there instead of making one up.
            e.arguments = {"well_a_1"};
            throw e;
        }, times);
    };
    struct Case {
        const char* what;
        // Scripts the server before the job runs. One case throws a plain int, which no handler
        // for the library's exceptions catches, so the job must also deal with unknown types and
        // report "Unknown Error".
        std::function<void(FakeServerPtr)> fault;
        int status;
        std::string cause, detail, name;
        std::vector<std::string> order;
    };
    // Shared by the failing cases. Done comes last after a failure just as after a success, so
    // code that waits for the end of a job can rely on it alone.
    const std::vector<std::string> stopped{"Stopped", "Done"};
    // The job accepts a proposed name once. With one clash, well_a is refused and well_a_1 is
    // stored; with two, well_a_1 is refused as well, the upload fails and the geometry keeps the
    // name well_a_1.
    const Case cases[] = {
        {"stored", [](FakeServerPtr) {}, TaskInfo::Succeeded, "", "", "well_a", {"Finished", "Done"}},
        {"insert failed", [](FakeServerPtr f) { f->failNextWith<ex::InsertFailed>("UploadNewFeature", "no insert"); },
         TaskInfo::Failed, "Insert failed", "no insert", "well_a", stopped},
        {"connection lost", [](FakeServerPtr f) { f->failNextWith<ex::NoConnection>("UploadNewFeature", "gone"); },
         TaskInfo::Failed, "Connection Lost", "gone", "well_a", stopped},
        {"no permission", [](FakeServerPtr f) { f->failNextWith<ex::PermissionDenied>("UploadNewFeature", "not yours"); },
         TaskInfo::Failed, "Permission denied", "not yours", "well_a", stopped},
        {"locked by another", [](FakeServerPtr f) { f->failNextWith<ex::GeometryIsLocked>("UploadNewFeature", "held"); },
         TaskInfo::Failed, "Already locked", "held", "well_a", stopped},
        {"class gone", [](FakeServerPtr f) { f->failNextWith<ex::KYRNotFound>("UploadNewFeature", "no class"); },
         TaskInfo::Failed, "Not found on the server", "no class", "well_a", stopped},
        {"bad data", [](FakeServerPtr f) { f->failNextWith<ex::KYRInvalidArgument>("UploadNewFeature", "no points"); },
         TaskInfo::Failed, "Invalid data", "no points", "well_a", stopped},
        {"file unreadable", [](FakeServerPtr f) { f->failNextWith<ex::FileNotExists>("UploadNewFeature", "no file"); },
         TaskInfo::Failed, "File problem", "no file", "well_a", stopped},
        {"another refusal", [](FakeServerPtr f) { f->failNextWith<ex::KYRRuntimeException>("UploadNewFeature", "odd"); },
         TaskInfo::Failed, "Other", "odd", "well_a", stopped},
        {"unknown", [](FakeServerPtr f) { f->failNext("UploadNewFeature", [] { throw 42; }); }, TaskInfo::Failed, "Other",
         "Unknown Error", "well_a", stopped},
        {"renamed once", [&](FakeServerPtr f) { clash(f, 1); }, TaskInfo::Succeeded, "", "", "well_a_1", {"Finished", "Done"}},
        {"renamed then clashing again", [&](FakeServerPtr f) { clash(f, 2); }, TaskInfo::Failed, "Name already exists",
         "A feature named well_a exists already.", "well_a_1", stopped},
    };
    for (const auto& c : cases) {
        // A new server for each case, since a well_a stored by one case would make the next upload
        // clash by name.
        Server s;
        c.fault(s.server);
        const auto outcome = send(s, [](SendClientGeometry&) {});
        EXPECT_EQ(outcome.info.status, c.status) << c.what;
        EXPECT_EQ(outcome.info.cause, c.cause) << c.what;
        EXPECT_EQ(outcome.info.detail, c.detail) << c.what;
        EXPECT_EQ(outcome.finalName, c.name) << c.what;
        EXPECT_EQ(outcome.order, c.order) << c.what;
    }
}

TEST(SendClientGeometryTest, NameClashOnTheServerGetsTheProposedName) {
    Server s;
    // Here the clash is a real one, from a stored feature, where the table above scripts the
    // refusal. It checks that the in-memory server and the job agree on how a name is proposed.
    s.upload("well_a");
    const auto outcome = send(s, [](SendClientGeometry&) {});
    EXPECT_EQ(outcome.info.status, TaskInfo::Succeeded);
    EXPECT_EQ(outcome.finalName, "well_a_1");
    EXPECT_EQ(s.alice->ListAllFeatures(*s.wells)->size(), 2u);
}

// An upload stopped once the server had all of it (the library says the server may have stored
// it) is not told as stopped with nothing stored: its cause says the server may hold it, with the
// library's text, and its class is read again.
TEST(SendClientGeometryTest, AnUploadStoppedAfterItWasSentWholeSaysTheServerMayHoldIt) {
    Server s;
    // The job is set up by hand because the scripted failure below needs the runner in order to
    // interrupt during the call, and send() keeps its runner to itself.
    auto collector = boost::make_shared<TaskInfoCollector>();
    auto* job = new SendClientGeometry(s.pool);
    auto runner = std::make_unique<AsyncConnectionRunner>(*TaskManager::getInstance(), job);
    auto g = boost::make_shared<ClientGeometry>();
    g->name = "well_a";
    job->m_geometry = g;
    job->m_targetFeatureClass = s.wells;
    job->m_name = "well_a";
    job->m_resultCollector = collector;
    collector->Register(job->getTaskId(), "well_a");
    const std::string text = "UploadNewFeature: the upload of feature 'well_a' was stopped after it was sent whole, before the "
                             "server's answer came, so the server may have stored it: Cancelled";
    // The stop comes while the upload runs, as the user's Stop does.
    s.server->failNext("UploadNewFeature", [&] {
        // Both things must happen: the interrupt marks the stop as wanted by the user, and the
        // exception tells how far the upload had got. The interrupt alone would give the plain
        // "Task Interrupted".
        runner->setInterrupt(true);
        throw ex::MayHaveBeenCarriedOut(text, 1);
    });
    std::vector<std::string> order;
    QObject::connect(job, &AsyncConnection::Canceled, [&](AsyncConnection*, const std::string&) { order.push_back("Canceled"); });
    QObject::connect(job, &AsyncConnection::Done, [&](AsyncConnection*, AsyncConnection_ResultState) { order.push_back("Done"); });
    // Returns normally, unlike an interrupted run in send(), which throws TaskInterrupted. The end
    // is still reported as Canceled, not as Stopped.
    job->run();
    const auto info = collector->GetTaskInfos().front();
    EXPECT_EQ(info.status, TaskInfo::Failed);
    EXPECT_EQ(info.cause, kStoppedMayBeStored);
    EXPECT_EQ(info.detail, text);
    EXPECT_EQ(order, (std::vector<std::string>{"Canceled", "Done"}));
}

TEST(SendClientGeometryTest, UpdateGoesUnderTheLockAndInterruptionIsReported) {
    Server s;
    const auto stored = s.upload("well_a");
    const auto lock = s.alice->LockGeometry({stored->geometryId}, "edit");
    const auto updated = send(s, [&](SendClientGeometry& job) {
        job.m_update = true;
        // The lock key travels on the geometry, and m_update sends the job to UpdateFeature.
        // Without that flag the same geometry would go up as a new feature and run into the name
        // clash.
        job.m_geometry->setLockid(lock->lockKey);
        job.m_geometry->vertices = {{1, 2, 3}};
    });
    EXPECT_EQ(updated.info.status, TaskInfo::Succeeded);
    EXPECT_EQ(s.server->callCount("UpdateFeature"), 1);
    // Still 1 after the update, so the job did not fall back to storing a second feature.
    EXPECT_EQ(s.server->callCount("UploadNewFeature"), 1);  // the set-up's upload only
    EXPECT_TRUE(s.alice->GetLockInfo(stored->geometryId));  // kept for further edits

    const auto interrupted = send(s, [](SendClientGeometry&) {}, true);
    EXPECT_EQ(interrupted.info.cause, "Task Interrupted");
    EXPECT_EQ(interrupted.info.status, TaskInfo::Failed);
    EXPECT_EQ(interrupted.order, (std::vector<std::string>{"Canceled", "Done"}));
}

}  // namespace
