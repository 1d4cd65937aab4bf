// The colour, table, model-management, script and slice image jobs over the in-memory server,
// each run in the test's thread: what reaches the server, the signals and the outcome.

#include "kyr_gui/frame/edit_jobs.h"

#include "console_recorder.h"
#include "support.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <fstream>

using KYR::ClientGUI::testing::ConsoleRecorder;

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using RowPtr = KYR::ClientGUI::RecordPtr;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {


// Bundles an in-memory server, an admin connection and the pool the jobs draw from. Without a
// factory the pool forks the admin connection, so what a job writes can be checked through `admin`
// and through the server's call counts. With a factory the test supplies the connection itself,
// for instance one that answers a call in its own way.
struct Server {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> admin;
    NetworkPoolPtr pool;
    explicit Server(std::function<NetworkPtr(FakeServerPtr)> factory = {}) {
        admin = server->connection("admin", "admin");
        admin->connect();
        // The pool's lambdas capture these local copies by value and not `this`, so the factory
        // holds its own pointers and does not depend on the Server object's address or on the
        // order its members are destroyed in.
        auto main = admin;
        auto srv = server;
        if (factory) pool.reset(new NetworkPool([factory, srv] { return factory(srv); }));
        else pool.reset(new NetworkPool([main] { return main->fork(); }));
    }
};

// Runs a job in this thread and records its outcome signals.
std::vector<std::string> runJob(AsyncConnection& job) {
    // The slots are connected before run() because the job is run synchronously here: a signal
    // sent during the run would otherwise be lost. Functor slots without a context object are
    // called directly, so `seen` holds the order of emission and is complete when run() returns.
    std::vector<std::string> seen;
    QObject::connect(&job, &AsyncConnection::Finished, [&](AsyncConnection*, const std::string& m) {
        // The message is appended without a separator, so comparing with kFinished or kStopped
        // also checks that the message is empty: a stop with the message "x" would be recorded as
        // "Stoppedx" and fail the comparison.
        seen.push_back("Finished" + m);
    });
    QObject::connect(&job, &AsyncConnection::Stopped, [&](AsyncConnection*, const std::string& m) {
        seen.push_back("Stopped" + m);
    });
    QObject::connect(&job, &AsyncConnection::Canceled, [&](AsyncConnection*, const std::string&) { seen.push_back("Canceled"); });
    QObject::connect(&job, &AsyncConnection::Done, [&](AsyncConnection*, AsyncConnection_ResultState s) {
        // The state is recorded as its enum number: in these tests 0 comes with Finished, 1 with
        // Canceled and 2 with Stopped. Renumbering the enum breaks the expected strings.
        seen.push_back("Done" + std::to_string(int(s)));
    });
    job.run();
    return seen;
}

const std::vector<std::string> kFinished{"Finished", "Done0"};
const std::vector<std::string> kStopped{"Stopped", "Done2"};

// The id decides how the job treats the map. With the default kInvalidId it counts as not stored,
// so a changed map is created and a deleted one needs no server call; with a stored id the
// deletion reaches the server.
ColorMapPtr continuous(const std::string& name, KYR::Id id = KYR::kInvalidId) {
    auto map = boost::make_shared<ContinuousColorMap>(name);
    map->id = id;
    map->segments = {{0, {0, 0, 0}, "low"}, {1, {1, 1, 1}, "high"}};
    return map;
}

TEST(ColorJobsTest, RefusedMapDoesNotHoldBackTheOthers) {
    Server s;
    // Stored before the failure is armed below; the other way round this set-up call would use up
    // the refusal meant for the job's "depth".
    const KYR::Id stored = s.admin->CreateColorMap("old", {{0, {0, 0, 0}, "low"}}, {}, "", ACCESS_READ, false);
    auto discrete = boost::make_shared<DiscreteColorMap>("facies");
    discrete->values = {{"sand", {1, 1, 0}, "Sand"}};
    s.server->failNextWith<ex::PermissionDenied>("CreateColorMap", "refused");
    ConsoleRecorder lines;
    ApplyColorMapChangesAsync job(s.pool);
    job.m_changedMaps = boost::make_shared<std::vector<ColorMapPtr>>(std::vector<ColorMapPtr>{continuous("depth"), discrete});
    // One map to delete is stored and one is not. A single DeleteColorMap call is expected, as the
    // map with kInvalidId has nothing on the server to remove.
    job.m_deletedMaps = boost::make_shared<std::vector<ColorMapPtr>>(std::vector<ColorMapPtr>{continuous("old", stored), continuous("never stored")});
    // One refusal is enough for the outcome Stopped, though the rest goes through. Traced: "old"
    // is stored, "depth" is refused, "facies" is created and "old" is deleted, which leaves one
    // map on the server.
    EXPECT_EQ(runJob(job), kStopped);
    EXPECT_EQ(s.server->callCount("CreateDiscreteColorMap"), 1);
    EXPECT_EQ(s.server->callCount("DeleteColorMap"), 1);
    const auto maps = s.admin->ListColorMaps();
    ASSERT_EQ(maps->size(), 1u);
    EXPECT_EQ(maps->front()->name, "facies");
    ASSERT_EQ(lines.warnings.size(), 1u);
    EXPECT_EQ(lines.warnings[0], "Create/Update failed for colormap: depth. Message: refused");
    EXPECT_TRUE(lines.errors.empty());

    // Updates go to the update calls; all through ends finished.
    ApplyColorMapChangesAsync update(s.pool);
    // Read back from the server so that the map carries its stored id; that id is what sends the
    // job to UpdateDiscreteColorMap instead of a second create.
    auto facies = s.admin->GetColorMap(maps->front()->id);
    facies->name = "facies2";
    update.m_changedMaps = boost::make_shared<std::vector<ColorMapPtr>>(std::vector<ColorMapPtr>{facies});
    EXPECT_EQ(runJob(update), kFinished);
    EXPECT_EQ(s.server->callCount("UpdateDiscreteColorMap"), 1);
    EXPECT_EQ(s.admin->ListColorMaps()->front()->name, "facies2");
}

TEST(ColorJobsTest, ScalesReportUpdatesAndDeletions) {
    Server s;
    auto existing = boost::make_shared<DynamicContinousScale>();
    // `existing` and `doomed` are stored during set-up and have their ids before the job runs,
    // while `fresh` has none. This difference is what the expectations on the signals rest on.
    existing->label = "existing";
    existing->regEx = "age";
    s.admin->CreateUpdateDynamicColorScale(existing);
    auto doomed = boost::make_shared<DynamicContinousScale>();
    doomed->label = "doomed";
    doomed->regEx = "x";
    s.admin->CreateUpdateDynamicColorScale(doomed);
    auto fresh = boost::make_shared<DynamicContinousScale>();
    fresh->label = "fresh";
    fresh->regEx = "depth";

    ApplyColorScaleChangesAsync job(s.pool);
    std::vector<long> updated, deleted;
    QObject::connect(&job, &ApplyColorScaleChangesAsync::DynamicColorScaleUpdated, [&](long id) { updated.push_back(id); });
    QObject::connect(&job, &ApplyColorScaleChangesAsync::DynamicColorScaleDeleted, [&](long id) { deleted.push_back(id); });
    job.m_changedScales = boost::make_shared<std::vector<DynamicColorScalePtr>>(std::vector<DynamicColorScalePtr>{fresh, existing});
    job.m_deletedScales = boost::make_shared<std::vector<DynamicColorScalePtr>>(std::vector<DynamicColorScalePtr>{doomed});
    EXPECT_EQ(runJob(job), kFinished);
    // Only the scale that was stored before is reported as updated. The new one is created without
    // that signal and is recognised by the id the job's call leaves in the shared object.
    EXPECT_EQ(updated, std::vector<long>{long(existing->id)});
    EXPECT_EQ(deleted, std::vector<long>{long(doomed->id)});
    EXPECT_NE(fresh->id, KYR::kInvalidId);
}

TEST(ColorJobsTest, InterruptionIsCanceled) {
    Server s;
    auto* job = new ApplyColorMapChangesAsync(s.pool);
    AsyncConnectionRunner runner(*TaskManager::getInstance(), job);
    // The interrupt is set before the run, so the job finds it at its first check and ends as
    // Canceled with state 1. No map lists are set, as the job is not meant to get as far as using
    // them.
    runner.setInterrupt(true);
    EXPECT_EQ(runJob(*job), (std::vector<std::string>{"Canceled", "Done1"}));
}

// ---- tables -----------------------------------------------------------------------------------

struct Table {
    Server s;
    // The column descriptions are shared by the rows that row() builds, and a test that replaces a
    // cell passes the same description again.
    TableAttributeDescPtr id, oname, depth;
    Table() {
        TableDescription table;
        table.schema = "public";
        table.tableName = "wells";
        table.fullTableName = "public.wells";
        table.keyColumn = "id";
        table.keyType = KYR::DataType::Int64;
        // The rows are seeded with depth equal to the key (1.0, 2.0, 3.0), so an unwritten row is
        // recognised by its old value.
        s.server->addTable(table,
                           {ColumnDescription("id", KYR::DataType::Int64), ColumnDescription("oname", KYR::DataType::Text),
                            ColumnDescription("depth", KYR::DataType::Double)},
                           {{{"id", KYR::Id(1)}, {"oname", std::string("a")}, {"depth", 1.0}},
                            {{"id", KYR::Id(2)}, {"oname", std::string("b")}, {"depth", 2.0}},
                            {{"id", KYR::Id(3)}, {"oname", std::string("c")}, {"depth", 3.0}}});
        auto column = [](const std::string& name, KYR::DataType type, bool key) {
            auto d = boost::make_shared<TableAttributeDesc>();
            d->name = name;
            d->tableName = "public.wells";
            d->type = type;
            d->isPrimaryKey = key;
            return d;
        };
        id = column("id", KYR::DataType::Int64, true);
        oname = column("oname", KYR::DataType::Text, false);
        depth = column("depth", KYR::DataType::Double, false);
    }
    // Builds a row as the table view holds it. The order of `columns` sets the cell indexes: id 0,
    // oname 1, depth 2; without the name, depth moves to index 1. The tests that set cell 2 rely
    // on the name being there.
    RowPtr row(KYR::Id key, const std::string& name, double value, bool withName = true) {
        KYR::ClientUtils::Record data;
        data["id"] = boost::make_shared<TableAttributeVal>(id, boost::any(key));
        if (withName) data["oname"] = boost::make_shared<TableAttributeVal>(oname, boost::any(name));
        data["depth"] = boost::make_shared<TableAttributeVal>(depth, boost::any(value));
        std::vector<std::string> columns{"id"};
        if (withName) columns.push_back("oname");
        columns.push_back("depth");
        return boost::make_shared<KYR::ClientGUI::Record>(columns, data);
    }
    // Reads the server's rows directly, past connection and job, so it shows what was really
    // stored. It gives -1 for an unknown key, a value that no seeded or edited depth has.
    double stored(KYR::Id key) {
        for (const auto& r : s.server->tableRows("public.wells"))
            if (r.at("id")->getAs<KYR::Id>() == key) return r.at("depth")->getAs<double>();
        return -1;
    }
};

// A stored class with three features, and its rows as the feature table holds them: one row
// per feature, its cells the feature's attribute values.
struct FeatureTable {
    Server s;
    FeatureClassDescPtr cls;
    // Runs parallel to `rows`: entry i is the feature of row i. The job gets both lists and
    // matches them by index, so they have to be filled together.
    std::vector<KYR::Id> geometryIds;
    std::vector<RowPtr> rows;
    FeatureTable() {
        FeatureClassDetailedDesc definition;
        definition.name = "wells";
        definition.owner = s.admin->GetOwners()->front();
        for (auto [name, type] : {std::pair{"oname", KYR::DataType::Text}, {"depth", KYR::DataType::Double},
                                  {"note", KYR::DataType::Text}}) {
            auto p = boost::make_shared<ObjectPropertyDesc>();
            p->name = name;
            p->type = type;
            definition.objectProperties[name] = p;
        }
        cls = s.admin->CreateFeatureClass(definition);
        // The three features go up under one commit id, which has to be opened before the uploads
        // that name it.
        const KYR::Id commit = s.admin->BeginCommit("wells");
        KYR::Geometry::ClientGeometry geometry;
        geometry.vertices = {{0, 0, 0}, {1, 1, 1}};
        for (const char* name : {"w1", "w2", "w3"}) {
            geometry.name = name;
            geometryIds.push_back(s.admin->UploadNewFeature(geometry, *cls, commit, false)->getGeometryId());
        }
        // Attribute values need the property descriptions of the stored class, so these are
        // fetched after CreateFeatureClass and not taken from the local definition.
        const auto detailed = s.admin->GetFeatureClassDescription(*cls);
        ObjectPropertyValues values;
        for (std::size_t i = 0; i < 3; ++i)
            for (auto [name, value] : {std::pair<const char*, boost::any>{"depth", 1.0 + double(i)}, {"note", std::string("n")}})
                values[geometryIds[i]][name] = boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at(name), value);
        s.admin->UpdateObjectPropertyValues(*cls, values);
        // The ids from the upload have served to set the values and are dropped. They are
        // collected again with the rows from one listing, so that id i and row i belong to the
        // same feature. The tests further expect row i to have depth i + 1, which holds as long as
        // the listing keeps the order of upload.
        geometryIds.clear();
        const auto listed = s.admin->ListFeatureData(*cls);
        for (const auto& data : *listed) {
            std::vector<std::string> columns;
            // The column order follows the iteration of the value map and is not fixed here, which
            // is why edit() looks a column up by name instead of using a number.
            for (const auto& [name, cell] : data->values) columns.push_back(name);
            rows.push_back(boost::make_shared<KYR::ClientGUI::Record>(columns, data->values));
            geometryIds.push_back(data->feature->getGeometryId());
        }
    }
    // Puts a new value object into the cell, with the old one's description, and does so through
    // setValue, which marks the row as modified. The column has to exist in the row, and the value
    // needs the exact type read back later: std::string("dry") and not a char pointer, or the
    // any_cast in the checks throws.
    void edit(std::size_t row, const std::string& column, boost::any value) {
        const int c = rows[row]->columnOf(column);
        rows[row]->setValue(c, boost::make_shared<TableAttributeVal>(rows[row]->getValue(c)->desc, std::move(value)));
    }
    // Lists the features anew through the admin connection, so it sees the server's state and not
    // the edited row. A feature that is not listed gives an empty any, on which the tests'
    // any_cast throws and so fails the test.
    boost::any stored(std::size_t row, const std::string& column) {
        const auto listed = s.admin->ListFeatureData(*cls);
        for (const auto& data : *listed)
            if (data->feature->getGeometryId() == geometryIds[row]) return data->values.at(column)->getBoostAny();
        return {};
    }
    // Prepares a job over the current rows and ids. The pointer stays valid until the next call or
    // the end of the fixture, and `events` has to outlive the run. The vector of rows is copied
    // but the rows themselves are shared, so a test sees the marks the job clears in `t.rows`.
    ApplyFeatureTableManipulator* job(std::vector<std::string>* events) {
        m_job = std::make_unique<ApplyFeatureTableManipulator>(s.pool);
        m_job->m_featureClass = cls;
        m_job->m_geometryIds = geometryIds;
        m_job->m_records = boost::make_shared<std::vector<RowPtr>>(rows);
        QObject::connect(m_job.get(), &ApplyFeatureTableManipulator::FeatureChanged,
                         [events](long id) { events->push_back("changed " + std::to_string(id)); });
        QObject::connect(m_job.get(), &ApplyFeatureTableManipulator::FeatureRenamed,
                         [events](long id, std::string name) { events->push_back("renamed " + std::to_string(id) + " " + name); });
        return m_job.get();
    }
    std::unique_ptr<ApplyFeatureTableManipulator> m_job;
};

// Feature rows are written as attribute values of their features, never as server table rows,
// and only the edited cells travel: a value changed elsewhere meanwhile stays.
TEST(FeatureTableJobTest, EditedCellsAreWrittenAsTheFeaturesAttributeValues) {
    FeatureTable t;
    // Rows 0 and 2 are edited and row 1 is not: two write calls are expected, and row 1 has to
    // keep its 2.0.
    t.edit(0, "depth", 10.0);
    t.edit(2, "note", std::string("dry"));
    {
        // Changes the first feature's note on the server after the rows were read. Row 0 still
        // holds the old "n", so a job that wrote whole rows would put it back over "elsewhere".
        const auto detailed = t.s.admin->GetFeatureClassDescription(*t.cls);
        ObjectPropertyValues other;
        other[t.geometryIds[0]]["note"] =
            boost::make_shared<TableAttributeVal>(detailed->getObjectProperties().at("note"), boost::any(std::string("elsewhere")));
        t.s.admin->UpdateObjectPropertyValues(*t.cls, other);
    }
    // The set-up and the change just made have used this call already, so the job's share is
    // counted as a difference.
    const int before = t.s.server->callCount("UpdateObjectPropertyValues");
    std::vector<std::string> events;
    EXPECT_EQ(runJob(*t.job(&events)), kFinished);
    EXPECT_EQ(t.s.server->callCount("UpdateObjectPropertyValues") - before, 2);
    EXPECT_EQ(t.s.server->callCount("UpdateTableValues") + t.s.server->callCount("UpdateTableValuesInternal"), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"changed " + std::to_string(t.geometryIds[0]),
                                                "changed " + std::to_string(t.geometryIds[2])}));
    EXPECT_EQ(boost::any_cast<double>(t.stored(0, "depth")), 10.0);
    EXPECT_EQ(boost::any_cast<std::string>(t.stored(0, "note")), "elsewhere");
    EXPECT_EQ(boost::any_cast<std::string>(t.stored(2, "note")), "dry");
    EXPECT_EQ(boost::any_cast<double>(t.stored(1, "depth")), 2.0);
    for (const auto& row : t.rows) EXPECT_FALSE(row->isModified());
}

// The second feature's write is refused: the first is written and loses its marks, the second and
// third keep theirs and the third is not written; the report names the feature that stopped it.
TEST(FeatureTableJobTest, ARefusedSecondRowStopsAndKeepsWhatIsOutstanding) {
    FeatureTable t;
    // The new depths are 100, 101 and 102; with the seeded 1, 2 and 3 they tell for each row
    // whether it was written.
    for (std::size_t i = 0; i < 3; ++i) t.edit(i, "depth", 100.0 + double(i));
    int calls = 0;
    // The hook stands for three calls but throws at the second one alone. A third call would
    // therefore succeed and store 102, so finding 3.0 there proves that the job stopped and was
    // not merely refused again.
    t.s.server->failNext("UpdateObjectPropertyValues", [&calls] {
        if (++calls == 2) throw ex::PermissionDenied("row refused", 1);
    }, 3);
    ConsoleRecorder lines;
    std::vector<std::string> events;
    EXPECT_EQ(runJob(*t.job(&events)), kStopped);
    EXPECT_EQ(events, std::vector<std::string>{"changed " + std::to_string(t.geometryIds[0])});
    EXPECT_FALSE(t.rows[0]->isModified());
    EXPECT_TRUE(t.rows[1]->isModified());
    EXPECT_TRUE(t.rows[2]->isModified());
    EXPECT_EQ(boost::any_cast<double>(t.stored(0, "depth")), 100.0);
    EXPECT_EQ(boost::any_cast<double>(t.stored(1, "depth")), 2.0);
    EXPECT_EQ(boost::any_cast<double>(t.stored(2, "depth")), 3.0);
    ASSERT_EQ(lines.errors.size(), 1u);
    // The report counts rows from 1: the refused row at index 1 is "row 2", and the id after it is
    // the feature's.
    EXPECT_EQ(lines.errors[0], "Error while applying table manipulation. Message: row refused (row 2, geometry id = " +
                                   std::to_string(t.geometryIds[1]) + ")");
}

// An edited name is written like any cell and reported after the feature's change; a row
// without a known feature is refused when it is reached.
TEST(FeatureTableJobTest, ANameChangeIsReportedAndAnUnknownFeatureIsRefused) {
    {
        FeatureTable t;
        t.edit(0, "depth", 10.0);
        t.edit(1, "oname", std::string("renamed"));
        std::vector<std::string> events;
        EXPECT_EQ(runJob(*t.job(&events)), kFinished);
        const std::string first = std::to_string(t.geometryIds[0]), second = std::to_string(t.geometryIds[1]);
        // The rename comes after both changes and for the second feature alone. It carries the new
        // name, so a listener needs no further request for it.
        EXPECT_EQ(events, (std::vector<std::string>{"changed " + first, "changed " + second, "renamed " + second + " renamed"}));
        EXPECT_FALSE(t.rows[1]->isModified());
        EXPECT_EQ(boost::any_cast<std::string>(t.stored(1, "oname")), "renamed");
        EXPECT_EQ(boost::any_cast<double>(t.stored(0, "depth")), 10.0);
    }
    {
        FeatureTable t;
        t.edit(0, "depth", 10.0);
        t.edit(1, "depth", 20.0);
        std::vector<std::string> events;
        auto* job = t.job(&events);
        // Three rows but one id: row 0 can be written, while the edited row 1 has no feature. The
        // list is not checked beforehand, so the first row is stored and loses its mark before the
        // job stops. The message then has a row number but no geometry id.
        job->m_geometryIds.resize(1);
        ConsoleRecorder lines;
        EXPECT_EQ(runJob(*job), kStopped);
        EXPECT_FALSE(t.rows[0]->isModified());
        EXPECT_TRUE(t.rows[1]->isModified());
        ASSERT_EQ(lines.errors.size(), 1u);
        EXPECT_EQ(lines.errors[0], "Error while applying table manipulation. Message: No feature is known for the row. (row 2)");
    }
}

TEST(TableJobsTest, FirstRefusedRowStopsAndKeepsWhatIsOutstanding) {
    Table t;
    auto rows = std::vector<RowPtr>{t.row(1, "a", 1), t.row(2, "b", 2), t.row(3, "c", 3)};
    // Cell 2 is the depth, as row() orders the columns. The rows are built with the stored values,
    // and it is setValue that marks them as modified.
    for (int i = 0; i < 3; ++i) rows[std::size_t(i)]->setValue(2, boost::make_shared<TableAttributeVal>(t.depth, boost::any(100.0 + i)));
    // The in-memory server is no gRPC back end: rows go through UpdateTableValues.
    ConsoleRecorder lines;
    int calls = 0;
    t.s.server->failNext("UpdateTableValues", [&calls] {
        if (++calls == 2) throw ex::PermissionDenied("row refused", 1);
    }, 3);
    ApplyTableManipulationAsync job(t.s.pool);
    job.m_records = boost::make_shared<std::vector<RowPtr>>(rows);
    EXPECT_EQ(runJob(job), kStopped);
    EXPECT_FALSE(rows[0]->isModified());
    EXPECT_TRUE(rows[1]->isModified());
    EXPECT_TRUE(rows[2]->isModified());
    EXPECT_EQ(t.stored(1), 100.0);
    EXPECT_EQ(t.stored(3), 3.0);
    ASSERT_EQ(lines.errors.size(), 1u);
    // The first 2 is the row's position counted from 1, the second its key; they agree because the
    // rows are passed in the order of their keys.
    EXPECT_EQ(lines.errors[0], "Error while applying table manipulation. Message: row refused (row 2, id = 2)");
}

// ---- model management -------------------------------------------------------------------------

struct FakeItem : DiVaItem {
    // The defaults describe an item with no target, no owner and no link. Each test item sets just
    // the fields its action needs, and what stays unset (a null link, a null element) is part of
    // the case.
    int kind = ElementItem;
    KYR::Id parentLink = 0, target = KYR::kInvalidId, owner = KYR::kInvalidId;
    std::int64_t rank = 0;
    LinkAdjacencyPtr link;
    bool fetchable = false;
    ElementPtr element;
    bool textCleared = false;
    int getItemType() const override { return kind; }
    KYR::Id getParentLinkId() const override { return parentLink; }
    KYR::Id getTargetId() const override { return target; }
    KYR::Id getOwnerId() const override { return owner; }
    std::int64_t getSiblingRank() const override { return rank; }
    LinkAdjacencyPtr getLink() const override { return link; }
    // Takes over the link's rank along with the link, so applying a result updates both. A null
    // link clears the link but leaves the rank as it was.
    void setLink(const LinkAdjacencyPtr& l) override {
        link = l;
        rank = l ? l->siblingRank : rank;
    }
    bool isFetchableLinkedElement() const override { return fetchable; }
    ElementPtr getElement() const override { return element; }
    void clearPendingText() override { textCleared = true; }
};

TEST(DiVaJobTest, ActionsAreAppliedInOrderAndOnlyTheSuccessfulOnesReturn) {
    Server s;
    Element e;
    e.name = "model";
    const auto model = s.admin->CreateElement(e, false);
    Element e2;
    e2.name = "unit";
    const auto unit = s.admin->CreateElement(e2, false);
    // A link with rank 1, which serves both rank cases below: one item asks for 9, the other for
    // the rank it has.
    const auto top = s.admin->CreateLinkAdjacency(0, unit->id, LinkTargetType::Element, KYR::kInvalidId, 1);

    // The actions hold raw pointers to these locals, and so does the list of executed actions, so
    // the items have to live until ApplyExecutedActions is done.
    FakeItem add, unlinked, ranked, same, featureRename, plainRename;
    add.target = model->id;
    add.rank = 5;
    ranked.link = top;
    ranked.rank = 9;
    // A copy, so that a new rank in the link of `ranked` cannot show up here. The wanted rank
    // equals the present one: the action counts as successful but costs no server call.
    same.link = boost::make_shared<LinkAdjacency>(*top);
    same.rank = top->siblingRank;
    featureRename.kind = DiVaItem::FeatureItem;
    auto actions = boost::make_shared<AddRemoveDiVaActionList>();
    using A = AddRemoveDiVaAction;
    for (auto [type, item] : std::vector<std::pair<A::ActionType, FakeItem*>>{
             {A::Add, &add}, {A::Remove, &unlinked}, {A::ChangeSiblingRank, &ranked}, {A::ChangeSiblingRank, &same},
             {A::Rename, &featureRename}, {A::Rename, &plainRename}}) {
        A action;
        action.type = type;
        action.item = item;
        actions->actions.push_back(action);
    }
    ConsoleRecorder lines;
    ApplyDiVaAddRemoveActionsAsync job(s.pool);
    job.m_actions = actions;
    AddRemoveDiVaActionListPtr executed;
    QObject::connect(&job, &ApplyDiVaAddRemoveActionsAsync::Executed, [&](AddRemoveDiVaActionListPtr list) { executed = list; });
    EXPECT_EQ(runJob(job), kFinished);
    ASSERT_TRUE(executed);
    std::vector<FakeItem*> items;
    for (const auto& a : executed->actions) items.push_back(static_cast<FakeItem*>(a.item));
    // The removal of the unlinked item and the rename of the item without an element are left out.
    // The feature's rename is returned although it is answered with a warning, so being in this
    // list does not mean that the server was changed.
    EXPECT_EQ(items, (std::vector<FakeItem*>{&add, &ranked, &same, &featureRename}));
    EXPECT_EQ(s.server->callCount("CreateLinkAdjacency"), 2);  // the set-up's and the add
    EXPECT_EQ(s.server->callCount("UpdateLinkAdjacencySiblingRank"), 1);
    // An item without a link is turned down before the server is asked, so no drop is counted.
    EXPECT_EQ(s.server->callCount("DropLinkAdjacency"), 0);
    ASSERT_EQ(lines.warnings.size(), 2u);
    EXPECT_EQ(lines.warnings[0],
              "An error occurred during applying one action. Message: Target is null pointer. (DiVaItem is not linked permanent.)");
    EXPECT_EQ(lines.warnings[1], "ApplyDiVaAddRemoveActionsAsync: Renaming Feature is not implemented.");

    // Nothing of the items changed on the pool thread; the model applies the results.
    EXPECT_FALSE(add.link);
    // The server has rank 9 by now while the item still shows 1: the job hands its results back in
    // the list and leaves the items to ApplyExecutedActions, called by the thread that owns them.
    EXPECT_EQ(ranked.link->siblingRank, 1);
    ApplyExecutedActions(*executed);
    ASSERT_TRUE(add.link);
    EXPECT_EQ(add.link->targetId, model->id);
    EXPECT_EQ(add.rank, 5);
    EXPECT_EQ(ranked.link->siblingRank, 9);
}

TEST(ScriptJobTest, RefusedScriptReportsTheServersMessage) {
    Server s;
    // The failure holds for the next call alone, which is why the second job below can finish on
    // the same server.
    s.server->failNextWith<ex::KYRRuntimeException>("ExecuteScript", "syntax error at line 1");
    ConsoleRecorder lines;
    RunScriptAsync job(s.pool);
    job.m_script = "SELEC 1;";
    QStringList failures;
    QObject::connect(&job, &RunScriptAsync::ScriptFailed, [&](QString m) { failures << m; });
    EXPECT_EQ(runJob(job), kStopped);
    // The server's text arrives as it is, without a prefix. It goes out through ScriptFailed and
    // not to the console, so the error lines stay empty.
    EXPECT_EQ(failures, QStringList{"syntax error at line 1"});
    EXPECT_TRUE(lines.errors.empty());

    RunScriptAsync ok(s.pool);
    ok.m_script = "SELECT 1;";
    EXPECT_EQ(runJob(ok), kFinished);
}

// ---- slice images -----------------------------------------------------------------------------

// A server whose section cut has no legend and names an image outside the output folder.
class OddSections : public FakeNetwork {
public:
    using FakeNetwork::FakeNetwork;
    IntersectionInfoPtr SaveSectionImage(const SectionImageParameters&, const OutputImageParameters& output) override {
        auto info = boost::make_shared<IntersectionInfo>();
        // Taken literally, the path leads to a cut.png beside the output folder, while the image
        // is written inside it. The job has to reduce the name to its last part for the legend,
        // which gives cut.json in the output folder.
        info->sectionImageFileName = "../escaped/../cut.png";
        std::ofstream(output.getOutputPath() + "/cut.png") << "png";
        return info;
    }
};

// Replaces the process-wide URL opener with one that records local paths and reports success, so
// no viewer starts during a test. The recorder captures `this`, so the object has to stay in place
// while openings can still arrive.
struct Opened {
    std::vector<QString> paths;
    Opened() {
        setUrlOpener([this](const QUrl& url) {
            paths.push_back(url.toLocalFile());
            return true;
        });
    }
    // Takes the recorder out again; left in place, a later opening would write into a destroyed
    // object.
    ~Opened() { setUrlOpener({}); }
};

TEST(SliceImageJobTest, ImageAndShapeOutputsAreWrittenAndOpenedInTheGuiThread) {
    Server s;
    QTemporaryDir images, shapes;
    Opened opened;
    RequestSliceImage job(s.pool);
    job.m_outputImageParams = boost::make_shared<OutputImageParameters>(images.path().toStdString());
    job.m_outputShapeParams = boost::make_shared<OutputShapeParameters>(shapes.path().toStdString());
    const DiVaKey key;
    // Map and section parameters are both set to show the precedence: the section is cut and no
    // map image is requested.
    job.m_mapParams = boost::make_shared<MapImageParameters>(key, "POLYGON((0 0,1 0,1 1,0 0))", "WKT", KYR::Geometry::SRSPtr());
    job.m_sectionParams = boost::make_shared<SectionImageParameters>(key, "LINESTRING(0 0,1 1)", "WKT", KYR::Geometry::SRSPtr());
    job.m_openResults = true;
    EXPECT_EQ(runJob(job), kFinished);
    // The section (before the map) was cut; nothing is opened before the GUI thread's turn.
    EXPECT_EQ(s.server->callCount("SaveSectionImage"), 1);
    EXPECT_EQ(s.server->callCount("SaveMapImage"), 0);
    EXPECT_TRUE(opened.paths.empty());
    // The openings are queued for the GUI thread, which is this one, and are carried out when its
    // events are processed. Before this line the list has to be empty.
    QCoreApplication::processEvents();
    // Of the four paths the legend's JSON comes first, then the legend's image; the shape folder
    // is opened last, as a folder and not file by file.
    ASSERT_EQ(opened.paths.size(), 4u);
    EXPECT_TRUE(opened.paths[0].endsWith(".json"));
    EXPECT_TRUE(opened.paths[1].endsWith("_legend.png"));
    EXPECT_TRUE(opened.paths[3] == shapes.path());
    std::ifstream json(opened.paths[0].toStdString());
    std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"kind\":\"section\",\"entries\":[]}");

    // Folder parts of the image name are dropped and the ending is exchanged: "../../etc/cut.png"
    // becomes "cut.json" under "/out", so a name from the server cannot lead out of the output
    // folder.
    EXPECT_EQ(LegendJsonPath("/out", "../../etc/cut.png"), "/out/cut.json");
}

TEST(SliceImageJobTest, EmptyLegendIsWrittenNotOpenedAndForeignFilesStayClosed) {
    Server s([](FakeServerPtr server) {
        // The plain connection is made just to obtain a valid end point for the special one, which
        // works on the same server and is connected before the pool gets it.
        auto n = boost::make_shared<OddSections>(server, server->connection("admin", "admin")->getEndPoint());
        n->connect();
        return NetworkPtr(n);
    });
    QTemporaryDir images;
    Opened opened;
    RequestSliceImage job(s.pool);
    job.m_outputImageParams = boost::make_shared<OutputImageParameters>(images.path().toStdString());
    job.m_sectionParams = boost::make_shared<SectionImageParameters>(DiVaKey(), "LINESTRING(0 0,1 1)", "WKT", KYR::Geometry::SRSPtr());
    job.m_openResults = true;
    EXPECT_EQ(runJob(job), kFinished);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(images.path() + "/cut.json"));
    // Neither file is opened: the legend is empty, and the image's name leads outside the output
    // folder.
    EXPECT_TRUE(opened.paths.empty());

    // A file of the legend's name that is there already is kept; the legend goes to the log.
    ConsoleRecorder kept;
    { std::ofstream(images.path().toStdString() + "/cut.json") << "mine"; }
    RequestSliceImage again(s.pool);
    // With the same parameters the second run arrives at the same cut.json, which by now holds
    // "mine". The collision costs a warning and not the job: it still finishes.
    again.m_outputImageParams = job.m_outputImageParams;
    again.m_sectionParams = job.m_sectionParams;
    EXPECT_EQ(runJob(again), kFinished);
    std::ifstream json(images.path().toStdString() + "/cut.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>()), "mine");
    EXPECT_TRUE(kept.has(kept.warnings, "Error writing JSON file. Message: " + images.path().toStdString() +
                                            "/cut.json exists already and is kept"));
    EXPECT_TRUE(kept.has(kept.all, "   JSON file content: "));

    ConsoleRecorder lines;
    // With neither image nor shape parameters there is nowhere to write to, and the job stops with
    // an error before asking for an image.
    RequestSliceImage missing(s.pool);
    EXPECT_EQ(runJob(missing), kStopped);
    ASSERT_EQ(lines.errors.size(), 1u);
    EXPECT_EQ(lines.errors[0], "Error while generating image. Message: required member outputImageParams and "
                               "outputShapeParams not set (one of both is required)");
}

TEST(ResolveGeometriesJobTest, PairsOfTheSubtreeArrive) {
    Server s;
    DiVaKey key;
    key.csRootElement = 4;
    key.csRootScale = 9;
    ResolveGeometriesAsync job(s.pool);
    job.m_key = key;
    std::vector<long> args;
    QObject::connect(&job, &ResolveGeometriesAsync::GeometriesResolved,
                     [&](ResolveGeometriesAsync::PairListPtr pairs, long item, long scale) {
                         // 99 stands for a null list, so that it can be told from the expected
                         // empty one with size 0. The other two values are the key's root element
                         // 4 and root scale 9, handed back so that a receiver can match the answer
                         // to its request.
                         args = {long(pairs ? pairs->size() : 99), item, scale};
                     });
    EXPECT_EQ(runJob(job), kFinished);
    EXPECT_EQ(args, (std::vector<long>{0, 4, 9}));

    ConsoleRecorder lines;
    ResolveGeometriesAsync bad(s.pool);
    // The server is fresh and has no element with this id, so resolving the subtree fails.
    bad.m_key.subtreeRootElement = 12345;
    EXPECT_EQ(runJob(bad), kStopped);
    ASSERT_EQ(lines.errors.size(), 1u);
    // rfind with position 0 tests for the prefix alone; the server's own wording after it is left
    // open.
    EXPECT_EQ(lines.errors[0].rfind("Error while resolving geometries. Message: ", 0), 0u);
}

}  // namespace
