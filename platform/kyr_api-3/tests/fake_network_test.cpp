/*
 * Checks a fake server, its connections and some client helpers through the calls a client makes.
 * In the tests built on a fixture, faults, blocks, delays, logins and tables are set on the server
 * object and observed through a connection or its forks, which share the server's state. A second
 * fixture adds a source table, a view and a feature class for the constrained properties. The
 * helper tests need no server, but two of them replace the process-wide GDAL setup handler. The
 * last of these also changes the PROJ search paths and must put them back for the tests that
 * follow.
 */
#include "kyr_api-3/constrained_property_loader.h"
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/utils.h"

#include <kyr_testing/file_size_limit.hpp>
#include <kyr_testing/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cpl_string.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using namespace std::chrono_literals;

// Each test gets its own server and an open admin connection, so faults and rows set in one test
// do not reach the next.
struct FakeNetworkFixture : ::testing::Test {
    void SetUp() override {
        // Making a connection and opening it are separate steps, which lets a test make connect()
        // itself fail.
        server = FakeServer::create();
        con = server->connection("admin", "admin");
        con->connect();
    }
    // Kept beside the connection because faults, call counts and stored rows are handled on the
    // server.
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> con;
};

TEST_F(FakeNetworkFixture, InjectedFailuresThrowTheChosenKindThenStop) {
    // The last argument is the number of calls that fail: with 2, the first two throw and the
    // third gets the real answer.
    server->failNextWith<ex::NoConnection>("ListFeatureClasses", "server gone", 2);
    for (int i = 0; i < 2; ++i) {
        // Caught by hand, since the message has to arrive unchanged as well as the type.
        try {
            con->ListFeatureClasses();
            ADD_FAILURE() << "no failure";
        } catch (const ex::NoConnection& error) {
            EXPECT_STREQ(error.what(), "server gone");
        }
    }
    EXPECT_NO_THROW(con->ListFeatureClasses());
    // Calls that failed are counted too: two that threw and one that answered make 3.
    EXPECT_EQ(server->callCount("ListFeatureClasses"), 3);

    // failures queue up in order and reach forks too
    server->failNextWith<ex::GeometryIsLocked>("DeleteFeatureClass", "locked");
    // failNext takes a callable that throws, so a failure can also be of a type outside the KYR
    // exceptions.
    server->failNext("DeleteFeatureClass", [] { throw std::runtime_error("plain"); });
    auto fork = con->fork();
    // Describes no stored class, so the real answer is KYRNotFound, which differs from both queued
    // failures.
    FeatureClassDesc nothing;
    EXPECT_THROW(fork->DeleteFeatureClass(nothing), ex::GeometryIsLocked);
    EXPECT_THROW(fork->DeleteFeatureClass(nothing), std::runtime_error);
    EXPECT_THROW(fork->DeleteFeatureClass(nothing), ex::KYRNotFound);  // the real answer again

    server->failNextWith<ex::KYRRuntimeException>("connect", "refused");
    auto other = server->connection("admin", "admin");
    EXPECT_THROW(other->connect(), ex::KYRRuntimeException);
    // A refused connect must leave the connection closed.
    EXPECT_FALSE(other->isConnected());
    server->clearFaults();
}

TEST_F(FakeNetworkFixture, BlockedCallsWaitUntilReleased) {
    server->block("ListAllSRS");
    // The fork is made on this thread and owned by the lambda, so the worker has a connection of
    // its own.
    auto worker = std::async(std::launch::async, [fork = con->fork()] { return fork->ListAllSRS(); });
    // Without this wait the next check could pass merely because the worker had not started yet.
    ASSERT_TRUE(server->waitUntilBlocked("ListAllSRS", 1, 5s));
    EXPECT_EQ(worker.wait_for(50ms), std::future_status::timeout);
    EXPECT_NO_THROW(con->ListColorSchemes());  // other operations go on
    // Has to come before get(), which waits for the worker, which in turn waits for the release.
    server->release("ListAllSRS");
    EXPECT_TRUE(worker.get());
}

TEST_F(FakeNetworkFixture, DelayedCallsTakeAtLeastTheDelay) {
    server->setDelay("GetOwners", 80ms);
    // Taken before the call from a clock that does not jump. Only the lower bound is checked,
    // since a busy machine may take longer.
    const auto start = std::chrono::steady_clock::now();
    con->GetOwners();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
    server->clearFaults();
}

TEST_F(FakeNetworkFixture, LoginsThatAreNoKyrUsers) {
    // Such a login can connect but has no KYR user behind it: the user is null, the owner list is
    // empty and creating a class is refused.
    server->addLogin("guest", "guest");
    auto guest = server->connection("guest", "guest");
    guest->connect();
    EXPECT_FALSE(guest->getCurrentKYRUser());
    EXPECT_FALSE(guest->isSuperUserConnection());
    EXPECT_TRUE(guest->GetOwners()->empty());
    FeatureClassDetailedDesc def;
    // Named, so that an empty name is not what gets refused.
    def.name = "x";
    EXPECT_THROW(guest->CreateFeatureClass(def), ex::InvalidUserAccount);
}

TEST_F(FakeNetworkFixture, ConcurrentConnectionsShareOneState) {
    FeatureClassDetailedDesc def;
    def.name = "points";
    auto cls = con->CreateFeatureClass(def);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread runs. What is captured
        // by reference outlives the threads, as they are joined below.
        threads.emplace_back([&, t, fork = con->fork()] {
            for (int i = 0; i < 25; ++i) {
                KYR::Geometry::ClientGeometry g;
                // Names run from p0_0 to p3_24, so no two uploads share one.
                g.name = "p" + std::to_string(t) + "_" + std::to_string(i);
                fork->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(con->ListAllFeatures(*cls)->size(), 100u);
    // No commit is passed, so each upload files its own: 4 threads with 25 uploads make 100.
    EXPECT_EQ(con->ListCommits()->size(), 100u);
}

// A connection that offers nothing beyond the connection itself.
class BareConnection : public NetworkInterface {
public:
    // The overrides cover the connection itself only; an operation such as ExecuteScript falls
    // through to the base class.
    void connect() override {}
    void disconnect() override {}
    bool isConnected() const override { return true; }
    NetworkPtr fork() override { return NetworkPtr(new BareConnection); }
    // The credentials are ignored; the result is simply another bare connection.
    NetworkPtr reconnect(const std::string&, const std::string&) override { return fork(); }
    bool isSuperUserConnection() override { return false; }
    UserPtr getCurrentKYRUser() override { return {}; }
    std::string getUserName() const override { return {}; }
    std::string getEndPointName() const override { return {}; }
    EndPointPtr getEndPoint() const override { return {}; }
    BackendType GetBackendType() override { return UNKNOWN_BACKEND; }
    KYRVersionPtr GetStorageVersion() override { return {}; }
};

TEST_F(FakeNetworkFixture, OperationsItDoesNotOfferSaySo) {
    BareConnection bare;
    try {
        // The base class's answer names the operation that was called, so the message is compared
        // in full.
        bare.ExecuteScript("select 1");
        ADD_FAILURE() << "no failure";
    } catch (const ex::KYRRuntimeException& error) {
        EXPECT_STREQ(error.what(), "ExecuteScript is not available on this connection.");
    }
    EXPECT_THROW(bare.ListAllTablesEx(), ex::KYRRuntimeException);
    // The fake is no gRPC connection, and says so with an exception rather than a null pointer.
    EXPECT_THROW(con->getGRPCAccess(), ex::BadCast);
}

TEST_F(FakeNetworkFixture, FeatureDescriptionsCarryTheBoxOfTheirGeometry) {
    FeatureClassDetailedDesc def;
    def.name = "wells";
    auto cls = con->CreateFeatureClass(def);
    KYR::Geometry::ClientGeometry g;
    g.name = "w1";
    g.vertices = {{3, -1, 7}, {-2, 4, 0}, {1, 1, -5}};
    const auto stored = con->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    // The box lists minimum and maximum per axis: x from -2 to 3, y from -1 to 4, z from -5 to 7.
    // No single vertex holds all the minima or maxima.
    EXPECT_EQ(stored->getBoundingBox(), (KYR::Geometry::KYRbox{-2, 3, -1, 4, -5, 7}));
    // Read again through the listing, so the box is shown to belong to the stored feature and not
    // just to the upload's answer.
    const auto listed = con->ListAllFeatures(*cls);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]->getBoundingBox(), stored->getBoundingBox());
}

// A full disk while the connection writes a file: the write fails with the path, and no file cut
// short stays behind.
TEST_F(FakeNetworkFixture, AFileCutShortByAFullDiskFailsAndIsNotLeft) {
    namespace fs = std::filesystem;
    FeatureClassDetailedDesc def;
    def.name = "wells";
    auto cls = con->CreateFeatureClass(def);
    KYR::Geometry::ClientGeometry g;
    g.name = "w1";
    g.vertices = {{3, -1, 7}, {-2, 4, 0}};
    const auto feature = con->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    kyr_testing::TempDir dir;
    const fs::path texture = dir.path() / "skin.png";
    // 31 bytes, well above the limit of 16 set below.
    std::ofstream(texture) << "a texture longer than the limit";
    con->uploadTextureForGeometry(feature->getGeometryId(), texture.string(), false);
    // With the source gone, the download below can only be served from what the server stored.
    fs::remove(texture);
    const std::string folder = (dir.path() / "out").string();
    fs::create_directory(folder);

    struct Case {
        const char* name;
        std::function<void()> write;
    };
    // Three ways of writing a file, all held to the same rule.
    const Case cases[] = {
        {"a feature's file",
         [&] { con->SaveFeatureStreamed(folder, *feature, RequestFormats::SFS, nullptr, false, nullptr, -1, std::nullopt, false); }},
        {"several features' file",
         [&] {
             con->SaveFeaturesStreamed(folder, *cls, {feature->getGeometryId()}, RequestFormats::SFS, nullptr, nullptr, -1,
                                       std::nullopt, "", std::nullopt, std::nullopt, "", nullptr);
         }},
        {"a texture", [&] { con->downloadTextureForGeometry(feature->getGeometryId(), (fs::path(folder) / "t.png").string()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so a file left by one is not blamed on the next. This happens
        // before the limit starts.
        fs::remove_all(folder);
        fs::create_directory(folder);
        // Lives until the end of the loop pass, so the folder is rebuilt without a limit next
        // time.
        kyr_testing::FileSizeLimit full(16);
        try {
            c.write();
            ADD_FAILURE() << "the write was reported as done";
        } catch (const ex::FileOpenProblem& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot write " + folder), std::string::npos) << e.what();
        }
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
        // Compared as a set, so a failure prints the names of the files left behind.
        EXPECT_EQ(left, std::set<std::string>{});
    }
}

// A whole file written through its temporary file: a replaced file keeps its permissions and a
// new one is readable by all (not private as the temporary file is made); a full disk leaves the
// old file and no temporary file.
TEST(FakeNetworkHelpersTest, WriteWholeFileKeepsPermissionsAndReplacesOnlyWhenWhole) {
    namespace fs = std::filesystem;
    kyr_testing::TempDir dir;
    const fs::path fresh = dir.path() / "fresh.csv";
    KYR::Utils::WriteWholeFile(fresh.string(), "a,b\n");
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
    const fs::path kept = dir.path() / "kept.csv";
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before its permissions change.
    std::ofstream(kept) << "old";
    // Differs from the 0644 of a new file, so keeping the old mode can be told from getting the
    // default one.
    fs::permissions(kept, fs::perms(0640));
    KYR::Utils::WriteWholeFile(kept.string(), "new text");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0640));
    {
        // The text has 21 bytes and the limit is 4, so the write breaks off partway.
        kyr_testing::FileSizeLimit full(4);
        EXPECT_THROW(KYR::Utils::WriteWholeFile(kept.string(), "longer than the limit"), ex::FileOpenProblem);
    }
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new text");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    // The exact set also rules out a temporary file under whatever name.
    EXPECT_EQ(names, (std::set<std::string>{"fresh.csv", "kept.csv"}));
    // A missing folder is not created; it is reported like a full disk.
    EXPECT_THROW(KYR::Utils::WriteWholeFile((dir.path() / "missing" / "x.csv").string(), "x"), ex::FileOpenProblem);
}

TEST(FakeNetworkHelpersTest, CheckPointerAndNextFreeName) {
    boost::shared_ptr<int> none;
    // With true as the last argument a null pointer gives false; without it the same pointer
    // throws.
    EXPECT_FALSE(KYR::Utils::checkPointer(none, "", true));
    try {
        KYR::Utils::checkPointer(none);
        ADD_FAILURE();
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "invalid pointer");
    }
    EXPECT_THROW(KYR::Utils::checkPointer(none, "custom"), ex::KYRRuntimeException);
    EXPECT_TRUE(KYR::Utils::checkPointer(boost::shared_ptr<int>(new int(1))));

    std::set<std::string, KYR::Utils::UpperCaseCompare> taken{"copy", "COPY_1"};
    // The set ignores case: "copy" is taken, and so is "copy_1" through "COPY_1", which leaves
    // "copy_2".
    EXPECT_EQ(nextFreeName("copy", "", taken), "copy_2");
    // A free name gets no number, only its extension.
    EXPECT_EQ(nextFreeName("other", ".csv", taken), "other.csv");
}

TEST(FakeNetworkHelpersTest, GdalSetupRunsOncePerProcessAndReportsFailures) {
    int calls = 0;
    // The handler refers to the local counter, so it must be removed before the test returns.
    NetworkInterface::setGdalSetupHandler([&](const std::string&, const std::string&, const std::string&) {
        if (++calls == 1) throw std::runtime_error("no data");
    });
    // The handler's std::runtime_error arrives as a KYR exception, and the failed run does not
    // count as done.
    EXPECT_THROW(NetworkInterface::SetupGdal("", "", ""), ex::KYRRuntimeException);
    NetworkInterface::SetupGdal("", "", "");
    NetworkInterface::SetupGdal("", "", "");
    // The first call failed, the second succeeded and the third was skipped, hence 2.
    EXPECT_EQ(calls, 2);
    NetworkInterface::setGdalSetupHandler({});
}

TEST(FakeNetworkHelpersTest, TheDefaultGdalSetupPutsTheLibrarysProjDataOnTheSearchPath) {
    // The process id keeps test runs that go on at the same time apart.
    const auto data = std::filesystem::temp_directory_path() / ("kyr-gdal-setup-" + std::to_string(::getpid()));
    char** before = OSRGetPROJSearchPaths();
    // Set before the setup runs, so the data lands in this folder and not in the real user's.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    // An empty handler selects the default setup, which is what is looked at here.
    NetworkInterface::setGdalSetupHandler({});
    NetworkInterface::SetupGdal("", "", "");
    ::unsetenv("XDG_DATA_HOME");
    char** paths = OSRGetPROJSearchPaths();
    ASSERT_NE(paths, nullptr);
    ASSERT_NE(paths[0], nullptr);
    // Copied, because the next line frees the strings of the list.
    const std::filesystem::path first(paths[0]);
    CSLDestroy(paths);
    // The tests after this one search where they did before.
    OSRSetPROJSearchPaths(before);
    // Freed only now, since restoring the search paths still reads the list.
    CSLDestroy(before);
    // In the user's data folder, where the next run finds it.
    EXPECT_EQ(first, data / "kyr" / "proj-data");
    EXPECT_TRUE(std::filesystem::exists(first / "kyr-version.txt")) << first;
    EXPECT_TRUE(std::filesystem::exists(first / "proj.db")) << first;
    // With an error code the removal does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
}

}  // namespace

namespace {

// Adds a table "ref.colours" with two rows, a view on it and a class "layers" with one property
// that has no constraint yet.
struct ServerTablesTest : FakeNetworkFixture {
    void SetUp() override {
        // Runs first, because the lines below use the server and the connection it makes.
        FakeNetworkFixture::SetUp();
        TableDescription colours;
        colours.schema = "ref";
        colours.tableName = "colours";
        colours.keyType = KYR::DataType::Int64;
        colours.keyColumn = "id";
        // The tests rely on this order: "red" is column 2, and row 1 is "clay" with key 2 and red
        // 90.
        server->addTable(colours,
                         {{"id", KYR::DataType::Int64}, {"name", KYR::DataType::Text}, {"red", KYR::DataType::Int32}},
                         {{{"id", std::int64_t(1)}, {"name", std::string("sand")}, {"red", 250}},
                          {{"id", std::int64_t(2)}, {"name", std::string("clay")}, {"red", 90}}});
        server->addView("ref.colour_names", "ref.colours");
        FeatureClassDetailedDesc def;
        def.name = "layers";
        cls = con->CreateFeatureClass(def);
        // Int64 like the table's key, since a constrained value is the key of a row.
        TableAttributeDesc rock("rock", "", KYR::DataType::Int64, 1, false, "", -1, KYR::kInvalidId);
        plain = con->AppendObjectProperty(*cls, rock, "");
    }
    FeatureClassDescPtr cls;
    ObjectPropertyDescPtr plain;
};

TEST_F(ServerTablesTest, TablesColumnsAndViews) {
    const auto tables = con->ListAllTablesEx();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].getFullTableName(), "ref.colours");
    EXPECT_EQ(tables[0].getKeyType(), KYR::DataType::Int64);
    // The view is listed after the table and is told apart by its flag.
    EXPECT_EQ(tables[1].getFullTableName(), "ref.colour_names");
    EXPECT_TRUE(tables[1].isView);
    // Table names are found whatever their case.
    EXPECT_EQ(*con->ListAllColumns("REF.COLOURS"), (std::vector<std::string>{"id", "name", "red"}));
    EXPECT_EQ(con->ListAllColumnsEx("ref.colours")[2], ColumnDescription("red", KYR::DataType::Int32));
    // An empty name gives an empty list, whereas an unknown table throws.
    EXPECT_TRUE(con->ListAllColumns("")->empty());
    EXPECT_EQ(*con->ListAllViewsRefersTable("ref.colours"), std::vector<std::string>{"ref.colour_names"});
    EXPECT_THROW(con->ListAllColumns("ref.nothing"), ex::SourceTableNotAvailable);

    // a row is written back by its key; columns that are not there and missing keys are refused
    auto row = con->GetConstrainedPropertyValues(*con->SetConstrainedInformation(*plain, "ref.colours", std::vector<std::string>{"name"}))[1];
    (*row)["name"]->value = std::string("silt");
    con->UpdateTableValues(*row);
    EXPECT_EQ(server->tableRows("ref.colours")[1].at("name")->getAs<std::string>(), "silt");
    // The other row stays as it was, so the key did choose the row.
    EXPECT_EQ(server->tableRows("ref.colours")[0].at("name")->getAs<std::string>(), "sand");
    Record noKey{{"name", (*row)["name"]}};
    EXPECT_THROW(con->UpdateTableValues(noKey), ex::KeyIsNull);
    (*row)["id"]->value = std::int64_t(77);
    // No row has the key 77. The write is refused and no row is added.
    EXPECT_THROW(con->UpdateTableValuesInternal(*row), ex::KYRNotFound);
}

TEST_F(ServerTablesTest, ConstrainedPropertiesKeepColumnIdsAndAliases) {
    EXPECT_THROW(con->SetConstrainedInformation(*plain, "ref.nothing", std::vector<std::string>{"name"}),
                 ex::SourceTableNotAvailable);
    try {
        // One good and one unknown column: the exception carries the unknown one.
        con->SetConstrainedInformation(*plain, "ref.colours", std::vector<std::string>{"name", "blue"});
        ADD_FAILURE() << "unknown column accepted";
    } catch (const ex::SourceColumnNotAvailable& error) {
        EXPECT_EQ(error.column, "blue");
    }
    auto cop = con->SetConstrainedInformation(*plain, "ref.colours", std::vector<std::string>{"name", "red"});
    ASSERT_TRUE(cop->isConstrained());
    EXPECT_EQ(cop->GetSourceTableName(), "ref.colours");
    // Column names are looked up without regard to case. The ids matter because aliases are stored
    // under them.
    const KYR::Id nameId = cop->GetSourceColumns()->at("NAME")->getId();
    const KYR::Id redId = cop->GetSourceColumns()->at("red")->getId();
    EXPECT_NE(nameId, redId);
    EXPECT_EQ(con->GetConstrainedPropertyValues(*cop).size(), 2u);

    PropertyAliasMap aliases;
    // One map holds both kinds of alias: the property's own under kOwnAliasKey, the others under
    // the id of their column.
    aliases[kOwnAliasKey].reset(new PropertyAlias{KYR::kInvalidId, "Gestein", "de"});
    aliases[static_cast<int>(nameId)].reset(new PropertyAlias{KYR::kInvalidId, "Name", "de"});
    aliases[static_cast<int>(redId)].reset(new PropertyAlias{KYR::kInvalidId, "Rot", "de"});
    con->CreateUpdateObjectPropertyAlias(*cop, aliases);

    // keeping a column keeps its id; dropping one drops its alias
    auto narrowed = con->SetConstrainedInformation(*cop, "ref.colours", std::vector<std::string>{"name"});
    EXPECT_EQ(narrowed->GetSourceColumns()->at("name")->getId(), nameId);
    auto stored = con->GetFeatureClassDescription(*cls)->objectPropertyAliases.at("rock");
    // Left are the property's own alias and the one of "name".
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored.contains(static_cast<int>(redId)));

    con->DropConstrainedColumnAlias(nameId);
    EXPECT_THROW(con->DropConstrainedColumnAlias(nameId), ex::KYRNotFound);
    // The property's own alias is no column alias and cannot be dropped through this call.
    EXPECT_THROW(con->DropConstrainedColumnAlias(*narrowed, kOwnAliasKey), ex::KYRInvalidArgument);
    con->DropObjectPropertyAlias(*narrowed);
    // The property keeps its entry here, with an empty map.
    EXPECT_TRUE(con->GetFeatureClassDescription(*cls)->objectPropertyAliases.at("rock").empty());

    auto back = con->RemoveConstrainedInformation(*narrowed);
    EXPECT_FALSE(back->isConstrained());
    EXPECT_EQ(back->getId(), plain->getId());
    // narrowed still describes the constraint, but the stored property no longer has one.
    EXPECT_THROW(con->RemoveConstrainedInformation(*narrowed), ex::KYRInvalidArgument);

    ConstrainedPropertyLoader loader;
    // The loader has no connection of its own and fails until it is given one.
    EXPECT_THROW(loader.getConstrainedPropertyValues(*narrowed), ex::KYRRuntimeException);
    loader.setConnection(con);
    const auto allowed = loader.getConstrainedPropertyValues(*narrowed);
    ASSERT_EQ(allowed->size(), 2u);
    // Shown is the text of the first source column, while the value itself is the row's key, 2.
    EXPECT_EQ((*allowed)[1]->ToString(0), "clay");
    EXPECT_EQ((*allowed)[1]->getAs<std::int64_t>(), 2);
    EXPECT_EQ((*allowed)[1]->getKeyValues().size(), 1u);

    ConstrainedObjectPropertyDesc appended;
    appended.name = "colour";
    appended.sourceTable = "ref.colours";
    appended.sourceColumns = {"red"};
    auto added = con->AppendConstrainedObjectProperty(*cls, appended, "");
    EXPECT_EQ(added->getType(), KYR::DataType::Int64);  // the key type of the source table
    EXPECT_THROW(con->AppendConstrainedObjectProperty(*cls, appended, ""), ex::NameAlreadyExists);
}

// A constrained model property keeps its table and columns; a node's value is a row's key and is
// listed with the values of the property's columns in that row.
TEST_F(ServerTablesTest, ConstrainedModelPropertiesListTheirRowsColumns) {
    TableConstrainedAttributeDesc source;
    source.sourceTable = "ref.colours";
    // Written in capitals on purpose: the stored description takes the table's spelling but keeps
    // the order asked for.
    source.sourceColumns = {"red", "NAME"};
    // Asks for Text, yet the table's key type replaces it below.
    TableAttributeDesc attribute("hue", "", KYR::DataType::Text, 1, false, "", -1, KYR::kInvalidId);
    DiVaPropertyDesc request(attribute, source, OwnerPtr());
    const auto hue = con->CreateDiVaPropertyDesc(request);
    ASSERT_TRUE(hue->isConstrainedDesc());
    EXPECT_EQ(hue->getType(), KYR::DataType::Int64);  // the key type of the table
    EXPECT_EQ(hue->GetSourceColumnNames(), (std::vector<std::string>{"red", "name"}));
    EXPECT_EQ(hue->GetSourceColumns()->at("name")->getColIndex(), 1);
    EXPECT_EQ(hue->GetSourceColumns()->at("red")->getType(), KYR::DataType::Int32);
    const auto listed = con->ListDiVaPropertyDesc();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(*listed->front() == *hue);

    Element e;
    e.name = "layer";
    e.ownerId = con->getCurrentKYRUser()->getId();
    LinkedElement node;
    node.element = con->CreateElement(e, false);
    node.link = *con->CreateLinkAdjacency(0, node.element->id, LinkTargetType::Element, e.ownerId, 0);
    con->CreateDiVaPropertyValue(node, *hue, TableAttributeVal(hue, std::int64_t(2)));
    auto values = con->ListDiVaPropertyValues(node);
    ASSERT_EQ(values->size(), 1u);
    ASSERT_EQ(values->front()->sourceValues.size(), 2u);
    // Values follow the order of the requested columns: for key 2, index 0 is red with 90 and
    // index 1 is name with "clay".
    EXPECT_EQ(boost::any_cast<int>(values->front()->sourceValueAt(0)), 90);
    EXPECT_EQ(boost::any_cast<std::string>(values->front()->sourceValueAt(1)), "clay");
    // A key no row has lists no column values.
    con->CreateDiVaPropertyValue(node, *hue, TableAttributeVal(hue, std::int64_t(9)));
    EXPECT_TRUE(con->ListDiVaPropertyValues(node)->front()->sourceValues.empty());

    // Unknown tables and columns are refused.
    request.name = "other";
    request.sourceColumns = {"blue"};
    EXPECT_THROW(con->CreateDiVaPropertyDesc(request), ex::ColumnNotFound);
    // The column is unknown as well, so this shows that the table is checked first.
    request.sourceTable = "ref.nothing";
    EXPECT_THROW(con->CreateDiVaPropertyDesc(request), ex::SourceTableNotAvailable);
    // A plain description made from a constrained one is not constrained.
    EXPECT_FALSE(DiVaPropertyDesc(*hue, OwnerPtr()).isConstrained());
    // Cloning keeps the constrained type, unlike the plain copy above.
    EXPECT_TRUE(boost::dynamic_pointer_cast<DiVaPropertyDesc>(hue->clone())->isConstrainedDesc());
}

}  // namespace
