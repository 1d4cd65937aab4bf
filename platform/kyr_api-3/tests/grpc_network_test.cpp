// The server connection against the stand-in program over TLS: the paths the main window and the
// data tree take (feature classes with their properties, features, locks, commits, SRS, elements),
// the server's refusals as members of the exception family, and connections that cannot log in.

#include "conformance.h"

#include "kyr_api-3/call_group.h"
#include "kyr_api-3/call_watch.h"
#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_network.h"
#include "kyr_api-3/operations.h"

#include "kyr_testing/file_size_limit.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using namespace KYR::ClientUtils;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::GeometryTypes;
namespace ex = KYR::exceptions;

// Each test starts from a fresh admin connection. The tests count on finding no classes of others,
// for example when they compare a complete listing with the one class they made.
class GrpcNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on with a
        // connection that is not open.
        ASSERT_TRUE(admin->isConnected());
    }

    // Sets no SRS, so the server supplies WGS 84. Tests about other systems define their class
    // themselves.
    FeatureClassDescPtr makeClass(const std::string& name, GeometryTypes type = GeometryTypes::PointSet) {
        FeatureClassDetailedDesc def;
        def.name = name;
        def.setGeomtype(type);
        return admin->CreateFeatureClass(def);
    }

    // Leaves the geometry type at its default, which the point set classes accept. A test that
    // wants a mismatch has to set the type itself.
    static ClientGeometry points(const std::string& name, std::vector<KYR::Geometry::Point3> vertices = {{0, 0, 0}, {1, 2, 3}}) {
        ClientGeometry g;
        g.name = name;
        g.vertices = std::move(vertices);
        return g;
    }

    // Returns a set, so the comparisons do not depend on the order of the listing. It takes
    // whatever points to a container of pointers with getName().
    static std::set<std::string> names(const auto& list) {
        std::set<std::string> result;
        for (const auto& item : *list) result.insert(item->getName());
        return result;
    }

    // Simplex properties hold a value per vertex, unlike object properties, which hold one per
    // feature.
    void appendSimplexProperty(const FeatureClassDesc& cls, const std::string& name, KYR::DataType type) {
        TableAttributeDesc desc;
        desc.name = name;
        desc.type = type;
        admin->AppendSimplexProperty(cls, desc, "");
    }

    /// The one geometry the core's header parse wraps of the file; null, with a failure, unless
    /// it wraps exactly one.
    static boost::shared_ptr<KYR::Geometry::FileWrappingGeometry> readOne(const std::string& path, int fileType,
                                                                          GeometryTypes type) {
        // A reader of its own for each call, so the result cannot contain geometries from an
        // earlier file.
        TextFileReader reader;
        reader.ReadWrappers(boost::make_shared<FileBundle>(path), fileType, type, nullptr);
        const auto read = reader.ReleaseWrapper();
        EXPECT_EQ(read.size(), 1u);
        // EXPECT_EQ reports but does not return, so this keeps front() away from an empty list.
        // Callers assert the pointer before they use it.
        if (read.size() != 1u) return {};
        return boost::dynamic_pointer_cast<KYR::Geometry::FileWrappingGeometry>(read.front());
    }

    /// The text of the native files that saving the stored feature writes into a new directory `out`.
    template <typename Feature>
    std::string savedSfsText(const Feature& feature, const std::string& out) {
        // The folder has to exist beforehand: a download into a missing one is refused.
        std::filesystem::create_directories(out);
        const auto saved = admin->SaveFeatureStreamed(out, feature, RequestFormats::SFS, {}, {}, false, 0, std::nullopt,
                                                      {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        std::string text;
        // The texts of all written files are joined, so a caller can search for a vertex without
        // knowing which file holds it.
        for (const auto& file : saved->files) {
            std::ifstream in(out + "/" + file);
            text += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    NetworkPtr admin;
};

TEST_F(GrpcNetworkTest, IsTheGrpcAccessOfItsConnectionAndStatesTheServer) {
    EXPECT_EQ(admin->GetBackendType(), NetworkInterface::GRPC_BACKEND);
    // This connection is its own gRPC access, so the request must not throw.
    EXPECT_NO_THROW(admin->getGRPCAccess());
    const auto version = admin->GetStorageVersion();
    EXPECT_EQ(*version, (KYRVersion{3, 16, 0}));
    EXPECT_FALSE(admin->GetStorageRevision().empty());
    EXPECT_TRUE(admin->isSuperUserConnection());
    EXPECT_EQ(admin->getCurrentKYRUser()->getName(), "admin");
}

TEST_F(GrpcNetworkTest, LoginsThatFailAndServersThatAreNotThere) {
    // A copy, because the cases below change the host and the open admin connection must keep its
    // own.
    auto host = boost::make_shared<Host>(*admin->getEndPoint()->getHost());
    struct Case {
        std::string name;
        std::function<void(Host&)> change;
        // Tells the two families of failure apart: refused credentials give InvalidUserAccount,
        // while a server that cannot be reached or checked gives NoConnection.
        bool invalidLogin;
    };
    const std::vector<Case> cases{
        {"wrong password", [](Host& h) { h.password = "wrong"; }, true},
        {"unknown user", [](Host& h) { h.user = "nobody"; }, true},
        {"no server on the port", [](Host& h) { h.port = 1; }, false},
        {"certificate file missing", [](Host& h) { h.certificatePath = "/nonexistent/ca.pem"; }, false},
    };
    for (const auto& c : cases) {
        // Copied again for each case, so that one wrong setting at a time is tried and not the sum
        // of those before.
        auto changed = boost::make_shared<Host>(*host);
        c.change(*changed);
        NetworkPtr con = GrpcNetwork::create(boost::make_shared<EndPoint>("x", changed));
        try {
            con->connect();
            ADD_FAILURE() << c.name << ": connected";
        } catch (const ex::InvalidUserAccount&) {
            // Both handlers check the flag, so a failure of the wrong kind is noticed as well as a
            // connect that succeeds.
            EXPECT_TRUE(c.invalidLogin) << c.name;
        } catch (const ex::NoConnection&) {
            EXPECT_FALSE(c.invalidLogin) << c.name;
        }
        EXPECT_FALSE(con->isConnected()) << c.name;
        // After a failed connect an operation is refused as on a connection that was never opened.
        EXPECT_THROW(con->ListFeatureClasses(), ex::NoConnection) << c.name;
    }
}

TEST_F(GrpcNetworkTest, ConnectionFactoryOpensServerConnections) {
    // Returns the factory that was installed, which is kept so that it can be put back.
    const auto previous = NetworkInterface::setConnectionFactory({});
    GrpcNetwork::installAsConnectionFactory();
    NetworkPtr con = NetworkInterface::create(admin->getEndPoint());
    // Restored before the first assertion, because a failed ASSERT leaves the function at once and
    // would otherwise leave the factory changed for later tests.
    NetworkInterface::setConnectionFactory(previous);
    ASSERT_TRUE(con);
    // The factory only makes the connection; opening it stays with the caller.
    EXPECT_FALSE(con->isConnected());
    con->connect();
    EXPECT_EQ(con->getUserName(), "admin");
    EXPECT_NO_THROW(con->ListFeatureClasses());
}

TEST_F(GrpcNetworkTest, FeatureClassesWithPropertiesAreCreatedDescribedChangedAndDeleted) {
    auto cls = makeClass("wells");
    EXPECT_EQ(cls->getName(), "wells");
    EXPECT_EQ(cls->getGeomtype(), GeometryTypes::PointSet);
    EXPECT_EQ(cls->getSrsRef().id, 4326);  // a class defined without an SRS gets WGS 84
    // Class names are unique without regard to case, so "WELLS" collides with "wells".
    EXPECT_THROW(makeClass("WELLS"), ex::NameAlreadyExists);
    // An empty name is refused as an invalid argument, not as a name that is taken.
    EXPECT_THROW(makeClass(""), ex::KYRInvalidArgument);

    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    // The returned description carries the id the server gave the property, and the rename and
    // delete calls below work with that description.
    auto stored = admin->AppendObjectProperty(*cls, depth, "");
    EXPECT_GT(stored->getId(), 0);
    EXPECT_EQ(stored->getType(), KYR::DataType::Double);
    TableAttributeDesc porosity;
    porosity.name = "Porosity";
    porosity.type = KYR::DataType::Float;
    auto simplex = admin->AppendSimplexProperty(*cls, porosity, "");
    EXPECT_EQ(simplex->getType(), KYR::DataType::Float);

    auto detailed = admin->GetFeatureClassDescription(*cls);
    // Stored as "depth" and looked up as "DEPTH": property names ignore case. The simplex list
    // does the same with "Porosity".
    EXPECT_TRUE(detailed->getObjectProperties().contains("DEPTH"));
    EXPECT_TRUE(admin->GetSimplexPropertyList(*cls)->contains("porosity"));
    ASSERT_EQ(admin->ListFeatureClassesDetailed()->size(), 1u);

    // The same call renames object and simplex properties; the description passed decides which
    // one is meant.
    admin->RenameProperty(*cls, stored, "depth_m");
    admin->RenameProperty(*cls, simplex, "phi");
    detailed = admin->GetFeatureClassDescription(*cls);
    EXPECT_TRUE(detailed->getObjectProperties().contains("depth_m"));
    EXPECT_TRUE(detailed->getSimplexProperties().contains("phi"));
    // The cast names the object property type, so the overload for object properties is the one
    // called.
    admin->DeleteProperty(static_cast<const ObjectPropertyDesc&>(*stored));
    admin->DeleteProperty(*simplex);
    detailed = admin->GetFeatureClassDescription(*cls);
    EXPECT_TRUE(detailed->getObjectProperties().empty());
    EXPECT_TRUE(detailed->getSimplexProperties().empty());

    admin->ProtectFeatureClass(*cls);
    EXPECT_TRUE(admin->GetFeatureClassDescription(*cls)->getIsProtected());
    // Taken off again before the class is renamed and deleted below.
    admin->DeprotectFeatureClass(*cls);
    EXPECT_EQ(admin->RenameFeatureClass(*cls, "boreholes")->getName(), "boreholes");
    EXPECT_EQ(names(admin->ListFeatureClasses()), std::set<std::string>{"boreholes"});
    // cls is still the description from before the rename, and it still reaches the class.
    admin->DeleteFeatureClass(*cls);
    EXPECT_TRUE(admin->ListFeatureClasses()->empty());
    // A deleted class is reported as not found and not as an empty description.
    EXPECT_THROW(admin->GetFeatureClassDescription(*cls), ex::KYRNotFound);
}

// A dropped user takes his classes with him ("and all its data"); the classes of others stay.
TEST_F(GrpcNetworkTest, ADroppedUserTakesHisClassesWithHim) {
    // Looks up a user by name and gives null when there is none. Groups are skipped because the
    // same list holds users and groups.
    const auto ownerNamed = [&](const std::string& name) {
        // Kept in a variable so that the list lives through the loop: iterating over a
        // dereferenced temporary pointer would leave the loop with a destroyed list.
        const auto owners = admin->GetAllOwners();
        for (const auto& owner : *owners)
            if (owner && !owner->getIsGroup() && owner->getName() == name) return owner;
        return OwnerPtr();
    };
    // Uses full names, which begin with the owner ("admin.wells"), so a change of owner shows as
    // well as a deletion.
    const auto classNames = [&] {
        std::set<std::string> names;
        const auto listed = admin->ListFeatureClasses();
        for (const auto& cls : *listed) names.insert(cls->getFullName());
        return names;
    };
    const auto frank = admin->CreateUser("frank", "frank-pw-7", false);
    ASSERT_TRUE(frank);
    admin->CreateUser("gina", "gina-pw-7", false);
    ASSERT_TRUE(ownerNamed("frank") && ownerNamed("gina"));
    // The admin makes the class and then hands it over, so frank need not log in to own one.
    ASSERT_TRUE(admin->ChownFeatureClass(*makeClass("logs"), *ownerNamed("frank"), ""));
    ASSERT_TRUE(admin->ChownFeatureClass(*makeClass("cores"), *ownerNamed("gina"), ""));
    makeClass("wells");
    // The state before the drop, with one class for each of three owners. It ties the difference
    // seen afterwards to the drop alone.
    ASSERT_EQ(classNames(), (std::set<std::string>{"admin.wells", "frank.logs", "gina.cores"}));

    admin->DropUser(*frank);
    EXPECT_EQ(classNames(), (std::set<std::string>{"admin.wells", "gina.cores"}));
    EXPECT_FALSE(ownerNamed("frank"));
}

TEST_F(GrpcNetworkTest, FeaturesAreUploadedLockedUpdatedAndDeleted) {
    auto cls = makeClass("points");
    // A commit opened beforehand collects what is uploaded under its id. The second upload passes
    // kInvalidId and so does not go into this one.
    const Id commit = admin->BeginCommit("survey");
    auto f1 = admin->UploadNewFeature(points("p1"), *cls, commit, false);
    auto f2 = admin->UploadNewFeature(points("p2", {{5, 5, 5}}), *cls, KYR::kInvalidId, false);
    EXPECT_EQ(f1->getFeatureClassId(), cls->getId());
    EXPECT_EQ(names(admin->ListAllFeatures(*cls)), (std::set<std::string>{"p1", "p2"}));
    EXPECT_EQ(admin->GetFeatureDescByGeomId(f2->getGeometryId())->getName(), "p2");
    EXPECT_EQ(admin->ResolveFeatureClassFromGeometryId(f1->getGeometryId())->getName(), "points");
    // An id that belongs to no geometry has an exception type of its own.
    EXPECT_THROW(admin->GetFeatureDescByGeomId(987654), ex::GeometryIdUnknown);
    auto tin = points("tin");
    // The class holds point sets, so a geometry marked as a surface is refused although its
    // vertices would fit.
    tin.geometryType = GeometryTypes::Tin;
    EXPECT_THROW(admin->UploadNewFeature(tin, *cls, commit, false), ex::KYRInvalidArgument);

    bool found = false;
    const auto commits = admin->ListCommits();
    // Id and message have to match in the same entry; a commit with just one of the two does not
    // count.
    for (const auto& c : *commits) found = found || (c->getKey() == commit && c->getMessage() == "survey");
    EXPECT_TRUE(found);
    EXPECT_FALSE(admin->ListCommitsByFeature(*f1)->empty());

    // Locks: a second lock is refused and takes nothing; the lock names its feature.
    auto lock = admin->LockGeometry({f1->getGeometryId()}, "edit");
    // Asking by geometry id finds the lock by the same key that locking returned.
    EXPECT_EQ(admin->GetLockInfo(f1->getGeometryId())->getLockid(), lock->getLockid());
    EXPECT_EQ(admin->GetFeatureDescByGeomId(f1->getGeometryId())->getLockState(), LOCK_LOCKED);
    EXPECT_FALSE(admin->GetLockInfo(f2->getGeometryId()));
    // The free geometry comes first on purpose: if locks were taken one after the other, p2 would
    // be locked by the time p1 is refused. The next line checks that it is not.
    EXPECT_THROW(admin->LockGeometry({f2->getGeometryId(), f1->getGeometryId()}, "both"), ex::GeometryIsLocked);
    EXPECT_FALSE(admin->GetLockInfo(f2->getGeometryId()));
    EXPECT_EQ(admin->GetFeatureDescByLockId(lock->getLockid())->getGeometryId(), f1->getGeometryId());

    // The update goes under the lock and gives it back.
    auto updated = admin->UpdateFeature(points("p1", {{9, 9, 9}}), f1->getGeometryId(), *cls, KYR::kInvalidId, false);
    // An update keeps the geometry id, so links and descriptions that name it stay usable.
    EXPECT_EQ(updated->getGeometryId(), f1->getGeometryId());
    EXPECT_FALSE(admin->GetLockInfo(f1->getGeometryId()));
    // The key has left the process's table: the client refuses it itself, before the server's
    // "lock not found" (the same exception type) could.
    const std::string gone = "The lock " + std::to_string(lock->getLockid()) + " does not exist.";
    // The two uses of the key run through the same check, so both have to give the client's own
    // message.
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { admin->UnlockByKey(lock->getLockid()); },
             [&] { admin->GetFeatureDescByLockId(lock->getLockid()); }}) {
        try {
            use();
            ADD_FAILURE() << "the forgotten lock key was taken";
        } catch (const ex::LockKeyDoesNotExist& e) {
            EXPECT_EQ(std::string(e.what()), gone);
        }
    }
    // The first update gave the lock back, so another one without a new lock is refused.
    EXPECT_THROW(admin->UpdateFeature(points("p1"), f1->getGeometryId(), *cls, KYR::kInvalidId, false),
                 ex::LockKeyDoesNotExist);
    // The instant update asks for no lock beforehand and leaves none behind.
    EXPECT_NO_THROW(admin->InstantUpdateFeature(points("p2"), f2->getGeometryId(), *cls, KYR::kInvalidId, false));
    EXPECT_FALSE(admin->GetLockInfo(f2->getGeometryId()));

    // A lock can be given back by its key without an update.
    auto again = admin->LockGeometry({f2->getGeometryId()}, "");
    admin->UnlockByKey(again->getLockid());
    EXPECT_FALSE(admin->GetLockInfo(f2->getGeometryId()));

    admin->DeleteFeature(*f1, false);
    // Only the named feature goes; the other one of the class stays.
    EXPECT_EQ(names(admin->ListAllFeatures(*cls)), std::set<std::string>{"p2"});
}

TEST_F(GrpcNetworkTest, SrsAreRegisteredAndListed) {
    KYR::Geometry::SRSItemDesc utm;
    utm.name = "UTM 32N";
    utm.proj4 = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
    utm.codeType = "EPSG";
    utm.codeValue = "32632";
    auto stored = admin->InsertSRS(utm);
    EXPECT_EQ(stored->getName(), "UTM 32N");
    // Registering the same system a second time is refused and does not return the first entry.
    EXPECT_THROW(admin->InsertSRS(utm), ex::NameAlreadyExists);
    // Has a name but no PROJ text and no code, so nothing defines the system.
    KYR::Geometry::SRSItemDesc empty;
    empty.name = "nothing";
    EXPECT_THROW(admin->InsertSRS(empty), ex::KYRInvalidArgument);
    auto all = admin->ListAllSRS();
    // The lookup ignores case and returns a list, which has one entry here.
    const auto named = all->getByName("utm 32n");
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(named->front()->getId(), stored->getId());
}

TEST_F(GrpcNetworkTest, ElementsAreCreatedOncePerOwner) {
    Element fault;
    // No owner is set; the logged-in user becomes the owner, as checked below.
    fault.name = "fault";
    auto created = admin->CreateElement(fault, false);
    EXPECT_GT(created->getId(), 0);
    EXPECT_EQ(created->getOwnerId(), admin->getCurrentKYRUser()->getId());
    // Elements report a taken name as DuplicateName, whereas classes use NameAlreadyExists.
    // Callers that catch one do not cover the other.
    EXPECT_THROW(admin->CreateElement(fault, false), ex::DuplicateName);
    // Both listings are checked, because the refused second element must not appear in either of
    // them.
    EXPECT_EQ(names(admin->GetElements()), std::set<std::string>{"fault"});
    EXPECT_EQ(names(admin->GetAllElements()), std::set<std::string>{"fault"});
}

TEST_F(GrpcNetworkTest, PropertyValuesOfEveryColumnTypeComeBackAsStored) {
    auto cls = makeClass("wells");
    struct Column {
        std::string name;
        KYR::DataType type;
        // Held as boost::any, so that one list can carry a different C++ type for each column.
        boost::any value;
    };
    const std::vector<Column> columns{
        {"count", KYR::DataType::Int64, std::int64_t{42}},
        {"depth", KYR::DataType::Double, 1234.5},
        {"label", KYR::DataType::Text, std::string("Bohrung Süd")},
        {"active", KYR::DataType::Bool, true},
        {"tint", KYR::DataType::Color, KYR::Utils::ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f)},
        {"drilled", KYR::DataType::Date, std::int64_t{1700000000000}},
    };
    // Uploaded before the columns exist, so the row read back below gets its values from the
    // update and not from the upload.
    auto f = admin->UploadNewFeature(points("w1"), *cls, KYR::kInvalidId, false);
    ObjectPropertyValues change;
    for (const auto& column : columns) {
        TableAttributeDesc desc;
        desc.name = column.name;
        desc.type = column.type;
        auto stored = admin->AppendObjectProperty(*cls, desc, "");
        // The changes are keyed first by feature id and then by column name. Each value carries
        // the stored description, so its type goes with it.
        change[f->getId()][column.name] = TableAttributeValPtr(new TableAttributeVal(stored, column.value));
    }
    // All six values travel in one call.
    admin->UpdateObjectPropertyValues(*cls, change);
    const auto row = admin->GetObjectPropertyValues(*f);
    EXPECT_EQ(row->at("count")->getAs<std::int64_t>(), 42);
    EXPECT_DOUBLE_EQ(row->at("depth")->getAs<double>(), 1234.5);
    // The umlaut shows that text outside ASCII survives the way to the server and back.
    EXPECT_EQ(row->at("label")->getAs<std::string>(), "Bohrung Süd");
    EXPECT_TRUE(row->at("active")->getAs<bool>());
    // Colour channels are compared as floats with a tolerance for rounding, as they need not come
    // back bit for bit.
    const auto tint = row->at("tint")->getAs<KYR::Utils::ColorRGBA>();
    EXPECT_FLOAT_EQ(tint.g, 0.5f);
    EXPECT_FLOAT_EQ(tint.a, 1.0f);
    // A date is handed over and returned as a 64-bit integer.
    EXPECT_EQ(row->at("drilled")->getAs<std::int64_t>(), 1700000000000);
    // The same values through the query for the whole class, whose result is keyed by feature id.
    EXPECT_EQ(admin->GetObjectPropertyValuesOfFeatureClass(*cls)->at(f->getId()).size(), columns.size());
}

TEST_F(GrpcNetworkTest, ModelTreeLinksElementsAndFeaturesInRankOrder) {
    Element field;
    field.name = "field";
    auto root = admin->CreateElement(field, false);
    // Parent 0 stands for the top of the tree. The link gets an id of its own, and children hang
    // on that link id rather than on the element id.
    auto rootLink = admin->CreateLinkAdjacency(0, root->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
    EXPECT_EQ(rootLink->targetType, LinkTargetType::Element);
    auto cls = makeClass("wells");
    auto w1 = admin->UploadNewFeature(points("w1"), *cls, KYR::kInvalidId, false);
    auto w2 = admin->UploadNewFeature(points("w2"), *cls, KYR::kInvalidId, false);
    // w2 gets rank 1 and w1 rank 2, the reverse of the upload order, so a listing sorted by upload
    // would be noticed.
    auto l2 = admin->CreateLinkAdjacency(rootLink->getLinkId(), w2->getGeometryId(), LinkTargetType::Feature, KYR::kInvalidId, 1);
    auto l1 = admin->CreateLinkAdjacency(rootLink->getLinkId(), w1->getGeometryId(), LinkTargetType::Feature, KYR::kInvalidId, 2);

    // Asks the server again on each use, so it shows the stored order. A child that is no feature
    // appears as "?" instead of being passed over.
    auto order = [&] {
        std::vector<std::string> result;
        const auto children = admin->GetChilds(rootLink->getLinkId());
        for (const auto& node : *children) {
            auto feature = boost::dynamic_pointer_cast<LinkedFeatureDesc>(node);
            result.push_back(feature ? feature->feature->getName() : "?");
        }
        return result;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"w2", "w1"}));
    // Rank 0 puts w1 before w2, which still has rank 1; only the one link is changed.
    admin->UpdateLinkAdjacencySiblingRank(l1->getLinkId(), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"w1", "w2"}));
    const auto top = admin->GetChilds(0);
    ASSERT_EQ(top->size(), 1u);
    // The nodes of the tree share a base type; the cast tells elements from features and gives
    // null for the wrong kind.
    auto linked = boost::dynamic_pointer_cast<LinkedElement>(top->front());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->element->getName(), "field");

    admin->DropLinkAdjacency(l2->getLinkId());
    EXPECT_EQ(order(), std::vector<std::string>{"w1"});
    // The link went with the first call, so dropping it again is an error rather than a silent
    // success.
    EXPECT_THROW(admin->DropLinkAdjacency(l2->getLinkId()), ex::KYRRuntimeException);

    // A copy of the stored element with only the name changed, so its id still says which element
    // is meant.
    Element renamed = *root;
    renamed.name = "north field";
    EXPECT_EQ(admin->RenameElement(renamed, false)->getName(), "north field");
    EXPECT_EQ(names(admin->GetAllElements()), std::set<std::string>{"north field"});
}

TEST_F(GrpcNetworkTest, GeometriesReadFromAFileGoUpAndUpdateFromTheirFiles) {
    auto cls = makeClass("wells");
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array and not a pointer to a literal.
    char name[] = "/tmp/kyr-api3-upload-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    std::ofstream(dir + "/wells.sfs") << "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
    std::ofstream(dir + "/moved.sfs") << "multipoint z ((10 0 0), (20 0 0), (30 0 0))";

    // The core's header parse wraps the file's one point set; no line set is in it.
    TextFileReader reader;
    // The same bundle serves both reads; what comes out depends on the geometry type asked for.
    auto bundle = boost::make_shared<FileBundle>(dir + "/wells.sfs");
    reader.ReadWrappers(bundle, KYR::Geometry::IFileSerialisable::WKT, GeometryTypes::MultiLine, nullptr);
    // Asking for line sets in a file of points is no error, it just finds nothing.
    EXPECT_TRUE(reader.ReleaseWrapper().empty());
    reader.ReadWrappers(bundle, KYR::Geometry::IFileSerialisable::WKT, GeometryTypes::PointSet, nullptr);
    const auto read = reader.ReleaseWrapper();
    ASSERT_EQ(read.size(), 1u);
    auto wrapped = boost::dynamic_pointer_cast<KYR::Geometry::FileWrappingGeometry>(read.front());
    ASSERT_TRUE(wrapped);
    // The wrapped geometry remembers its file, from which the upload takes the coordinates.
    EXPECT_EQ(wrapped->filePath, dir + "/wells.sfs");
    // The name set here, not the file's name, becomes the name of the feature.
    wrapped->setName("well A");

    const Id commit = admin->BeginCommit("from a file");
    const auto created = admin->UploadNewFeature(*wrapped, *cls, commit, false);
    EXPECT_EQ(created->getName(), "well A");
    EXPECT_EQ(names(admin->ListAllFeatures(*cls)), std::set<std::string>{"well A"});
    bool filed = false;
    const auto commits = admin->ListCommitsByFeature(*created);
    // The loop finds the commit opened above among those of the feature, so the upload was filed
    // under it.
    for (const auto& c : *commits) filed = filed || c->getKey() == commit;
    EXPECT_TRUE(filed);

    // The lock an archive would carry; the changed file updates the feature under it.
    auto lock = admin->LockGeometry({created->getGeometryId()}, "edit");
    // The reader is used once more. The wrappers of the first read were handed out by
    // ReleaseWrapper, so front() below is the moved geometry.
    reader.ReadWrappers(boost::make_shared<FileBundle>(dir + "/moved.sfs"), KYR::Geometry::IFileSerialisable::WKT,
                        GeometryTypes::PointSet, nullptr);
    auto moved = reader.ReleaseWrapper().front();
    // Puts the key on the geometry, as if it had been read together with it.
    moved->setLockid(lock->getLockid());
    // The lock key alone is enough to find the feature to update.
    const auto feature = admin->GetFeatureDescByLockId(moved->getLockid());
    EXPECT_EQ(feature->getGeometryId(), created->getGeometryId());
    const auto updated = admin->UpdateFeature(*moved, feature->getGeometryId(), *cls, KYR::kInvalidId, false);
    EXPECT_EQ(updated->getGeometryId(), created->getGeometryId());
    // As with geometries built in memory, the update gives the lock back.
    EXPECT_FALSE(admin->GetLockInfo(created->getGeometryId()));
    std::filesystem::remove_all(dir);
}

TEST_F(GrpcNetworkTest, MatchedPropertiesOfAFileGoUpUnderTheClassNamesAndUnmatchedOnesStayBehind) {
    auto cls = makeClass("wells");
    // The class uses other names than the file: "Tiefe" will take the file's depth and "count" its
    // n, while nothing takes noise.
    appendSimplexProperty(*cls, "Tiefe", KYR::DataType::Double);
    appendSimplexProperty(*cls, "count", KYR::DataType::Int64);
    char name[] = "/tmp/kyr-api3-match-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    std::ofstream(dir + "/wells.sfsp") << "multipoint z ((1 2 3), (4 5 6))";
    // One name and one type per property, then the values vertex by vertex: 1.5, 7 and 0.125
    // belong to the first point, 2.5, 8 and 0.375 to the second.
    std::ofstream(dir + "/wells_property.sfsp") << "depth;n;noise\nfloat;int;float\n(1.5;7;0.125;2.5;8;0.375)\n";

    // The header parse describes the file's properties in the order the reader declares them.
    auto wrapped = readOne(dir + "/wells.sfsp", KYR::Geometry::IFileSerialisable::SFSP, GeometryTypes::PointSet);
    ASSERT_TRUE(wrapped);
    std::vector<std::string> described;
    // Only the names are compared, as a vector, because the order counts here.
    for (const auto& d : wrapped->propertyDescriptions) described.push_back(d.name);
    EXPECT_EQ(described, (std::vector<std::string>{"depth", "n", "noise"}));

    // A match list naming a property the class does not have is refused before anything is stored.
    wrapped->getSimplexPropertyMatchList()->insert({"depth", "porosity"});
    EXPECT_THROW(admin->UploadNewFeature(*wrapped, *cls, KYR::kInvalidId, false), ex::KYRInvalidArgument);
    // The refusal has to come before the geometry is stored, or a feature without its properties
    // would stay behind.
    EXPECT_TRUE(admin->ListAllFeatures(*cls)->empty());

    *wrapped->getSimplexPropertyMatchList() = {{"depth", "Tiefe"}, {"n", "count"}};
    const auto created = admin->UploadNewFeature(*wrapped, *cls, KYR::kInvalidId, false);
    // Reading the values back as CSV shows the class's names in the header and the file's values
    // below them.
    const auto csv = admin->GetSimplexPropertiesAsCsv(*created, KYR::kInvalidId);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->substr(0, csv->find('\n')), "x,y,z,Tiefe,count") << *csv;
    EXPECT_NE(csv->find("1.5"), std::string::npos) << *csv;
    // 0.125 occurs only in the noise property, so its absence shows that unmatched values were
    // left out.
    EXPECT_EQ(csv->find("0.125"), std::string::npos) << *csv;

    // An update from the file carries its own matching.
    admin->LockGeometry({created->getGeometryId()}, "");
    *wrapped->getSimplexPropertyMatchList() = {{"noise", "Tiefe"}};
    // Now noise goes into "Tiefe" and nothing into "count", which therefore disappears from the
    // header below: the update replaces the earlier values and does not merge with them.
    admin->UpdateFeature(*wrapped, created->getGeometryId(), *cls, KYR::kInvalidId, false);
    const auto updated = admin->GetSimplexPropertiesAsCsv(*created, KYR::kInvalidId);
    EXPECT_EQ(updated->substr(0, updated->find('\n')), "x,y,z,Tiefe") << *updated;
    // The value that had to be absent after the upload is now the one expected.
    EXPECT_NE(updated->find("0.125"), std::string::npos) << *updated;
    std::filesystem::remove_all(dir);
}

TEST_F(GrpcNetworkTest, ObjectValuesOfAGeometryReadFromAFileGoUpWithItAndWithItsUpdate) {
    auto cls = makeClass("wells");
    for (const auto& [name, type] : {std::pair{"depth", KYR::DataType::Double}, {"label", KYR::DataType::Text}}) {
        TableAttributeDesc desc;
        desc.name = name;
        desc.type = type;
        // The class needs the two object properties before a file can bring values for them.
        admin->AppendObjectProperty(*cls, desc, "");
    }
    char name[] = "/tmp/kyr-api3-values-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    std::ofstream(dir + "/wells.sfs") << "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
    // The file holds coordinates only; the object values are put on the wrapped geometry by hand
    // below.
    auto wrapped = readOne(dir + "/wells.sfs", KYR::Geometry::IFileSerialisable::WKT, GeometryTypes::PointSet);
    ASSERT_TRUE(wrapped);
    wrapped->setName("well A");
    // Values are texts here and are converted to the type of the property. "Depth" also finds the
    // property "depth".
    wrapped->objectProperties = {{"Depth", "1234.5"}, {"label", "Bohrung Süd"}};

    const auto created = admin->UploadNewFeature(*wrapped, *cls, KYR::kInvalidId, false);
    // Fetches the values from the server again on each call.
    auto values = [&] {
        const auto data = admin->ListFeatureData(*cls);
        EXPECT_EQ(data->size(), 1u);
        // An empty record instead of front() on an empty list, so a missing feature leads to a
        // failed check and not to undefined behaviour.
        return data->empty() ? Record() : data->front()->values;
    };
    auto stored = values();
    // Checked first, because at() would throw for a missing name.
    ASSERT_TRUE(stored.contains("depth") && stored.contains("label"));
    EXPECT_DOUBLE_EQ(stored.at("depth")->getAs<double>(), 1234.5);
    EXPECT_EQ(stored.at("label")->getAs<std::string>(), "Bohrung Süd");

    // The update from the file sets the value it carries; the other stays.
    admin->LockGeometry({created->getGeometryId()}, "edit");
    // Only depth is named this time, to see that label is left alone.
    wrapped->objectProperties = {{"depth", "99"}};
    admin->UpdateFeature(*wrapped, created->getGeometryId(), *cls, KYR::kInvalidId, false);
    stored = values();
    EXPECT_DOUBLE_EQ(stored.at("depth")->getAs<double>(), 99.0);
    EXPECT_EQ(stored.at("label")->getAs<std::string>(), "Bohrung Süd");

    // A text that is no number is refused and the stored value stays.
    admin->LockGeometry({created->getGeometryId()}, "edit");
    // The comma is the point: "1,5" must not be cut to 1. The update before gave its lock back, so
    // this attempt needed a new one to get as far as the conversion.
    wrapped->objectProperties = {{"depth", "1,5"}};
    EXPECT_THROW(admin->UpdateFeature(*wrapped, created->getGeometryId(), *cls, KYR::kInvalidId, false), ex::BadCast);
    EXPECT_DOUBLE_EQ(values().at("depth")->getAs<double>(), 99.0);
    std::filesystem::remove_all(dir);
}

// What the reader of an uploaded file left out comes back with the stored feature's description
// (an update's too) and goes to the console; the header listing's warnings go to the console; a
// file read in full gives none.
TEST_F(GrpcNetworkTest, AnUploadTellsWhatTheReaderOfItsFileLeftOut) {
    // Collects warnings and ignores the other kinds of output. The lock lets messages arrive on a
    // different thread from the one that counts them.
    class Warnings : public KYR::Utils::ILogger {
    public:
        void printError(const std::string&) override {}
        void printWarning(const std::string& m) override {
            std::lock_guard lock(mutex);
            lines.push_back(m);
        }
        void printStatus(const std::string&) override {}
        void printDebug(const std::string&) override {}
        void printNetworkPID(const long&, const std::string&) override {}
        // Counts the lines that contain the text instead of comparing whole lines, so whatever
        // else the console adds does not matter.
        int count(const std::string& part) {
            std::lock_guard lock(mutex);
            return int(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; }));
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    } console;
    // The console gets the address of a local object, so it has to be dropped again before the
    // test returns.
    KYR::Utils::Console::AddLogger(&console);
    auto cls = makeClass("cut surfaces", GeometryTypes::Tin);
    char name[] = "/tmp/kyr-api3-cut-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    std::ofstream(dir + "/bowtie.obj") << "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nv 5 5 0\nv 6 5 0\nv 5 6 0\nf 1 2 3 4\nf 5 6 7\n";
    std::ofstream(dir + "/clean.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string told = "bowtie.obj: 1 face with a ring that crosses itself, left out: line 8";

    auto bowtie = readOne(dir + "/bowtie.obj", KYR::Geometry::IFileSerialisable::OBJ, GeometryTypes::Tin);
    ASSERT_TRUE(bowtie);
    // One line so far, from reading the header; the upload adds the second one.
    EXPECT_EQ(console.count(told), 1) << "the header listing's warning";
    // The last argument asks for a lock on the new feature, which is why the update below can
    // follow without a call to LockGeometry.
    const auto stored = admin->UploadNewFeature(*bowtie, *cls, KYR::kInvalidId, true);
    // The stored feature carries the warning itself, so a caller can show it without listening to
    // the console.
    EXPECT_EQ(stored->readerWarnings, std::vector<std::string>{told});
    EXPECT_EQ(console.count(told), 2);
    const auto updated = admin->UpdateFeature(*bowtie, stored->getGeometryId(), *cls, KYR::kInvalidId, false);
    EXPECT_EQ(updated->readerWarnings, std::vector<std::string>{told});

    auto clean = readOne(dir + "/clean.obj", KYR::Geometry::IFileSerialisable::OBJ, GeometryTypes::Tin);
    ASSERT_TRUE(clean);
    // Compared with the file above, this shows that the list is empty when nothing was left out.
    EXPECT_TRUE(admin->UploadNewFeature(*clean, *cls, KYR::kInvalidId, false)->readerWarnings.empty());
    // Must come before console goes out of scope, or the next message would go to a destroyed
    // object.
    KYR::Utils::Console::DropLogger(&console);
    std::filesystem::remove_all(dir);
}

TEST_F(GrpcNetworkTest, AnObjFileIsReadWithTheChosenAxesAndGoesUpWithItsTexture) {
    auto cls = makeClass("surfaces", GeometryTypes::Tin);
    char name[] = "/tmp/kyr-api3-obj-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    // The second vertex has three different coordinates, none of them zero, so a swapped or
    // mirrored axis is visible in the result.
    std::ofstream(dir + "/cliff.obj") << "v 1 2 3\nv 4 6 9\nv 0 0 0\nf 1 2 3\n";
    auto wrapped = readOne(dir + "/cliff.obj", KYR::Geometry::IFileSerialisable::OBJ, GeometryTypes::Tin);
    ASSERT_TRUE(wrapped);
    // up axis, handedness -> how the file's vertex (4 6 9) is stored
    const struct {
        int up, handedness;
        const char* vertex;
    } cases[] = {
        {0, 0, "4 6 9"},   // Z up, right-handed: as written
        {0, 1, "4 -6 9"},  // Z up, left-handed: y mirrored
        {1, 0, "4 -9 6"},  // Y up, right-handed: the file's y is up
        {1, 1, "4 9 6"},   // Y up, left-handed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vertex);
        // The choice is kept on the wrapper, not in the file, so the same wrapper can go up four
        // times with different axes.
        wrapped->SetUpAxis(c.up);
        wrapped->SetHandedness(c.handedness);
        const auto f = admin->UploadNewFeature(*wrapped, *cls, KYR::kInvalidId, false);
        // Each case gets a folder of its own, from out00 to out11, so the text searched holds that
        // case's files alone.
        const std::string text = savedSfsText(*f, dir + "/out" + std::to_string(c.up) + std::to_string(c.handedness));
        EXPECT_NE(text.find(c.vertex), std::string::npos) << text;
    }

    // The texture chosen for the object goes up with it; a missing one is refused before anything is stored.
    const auto stored = admin->ListAllFeatures(*cls)->size();
    // The count taken just before is the measure: a texture that cannot be found must not leave a
    // feature without it.
    wrapped->SetUploadTexturePath(dir + "/missing.png");
    EXPECT_THROW(admin->UploadNewFeature(*wrapped, *cls, KYR::kInvalidId, false), ex::FileNotExists);
    EXPECT_EQ(admin->ListAllFeatures(*cls)->size(), stored);
    // Plain text under the name of an image: the bytes go up and come back as they are, without
    // being decoded.
    std::ofstream(dir + "/rock.png", std::ios::binary) << "not really an image";
    wrapped->SetUploadTexturePath(dir + "/rock.png");
    // One call brings both, so no separate texture upload is needed before the download.
    const auto textured = admin->UploadNewFeature(*wrapped, *cls, KYR::kInvalidId, false);
    admin->downloadTextureForGeometry(textured->getGeometryId(), dir + "/back.png");
    std::ifstream back(dir + "/back.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "not really an image");
    std::filesystem::remove_all(dir);
}

// An OBJ file lists one geometry for each model name: each goes up holding its own models (those
// sharing its name together), not the whole file once for every model it lists.
TEST_F(GrpcNetworkTest, AnObjFileOfSeveralModelsGoesUpOneFeatureForEachModelName) {
    auto cls = makeClass("models", GeometryTypes::Tin);
    char name[] = "/tmp/kyr-api3-obj-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    // Model a occurs twice with b in between. OBJ numbers vertices through the whole file, so the
    // face of b is "4 5 6" and that of the second a is "7 8 9".
    std::ofstream(dir + "/pit.obj") << "o a\nv 1 2 3\nv 4 5 7\nv 7 8 9\nf 1 2 3\n"
                                       "o b\nv 31 32 33\nv 34 35 37\nv 37 38 39\nf 4 5 6\n"
                                       "o a\nv 51 52 53\nv 54 55 57\nv 57 58 59\nf 7 8 9\n";
    TextFileReader reader;
    reader.ReadWrappers(boost::make_shared<FileBundle>(dir + "/pit.obj"), KYR::Geometry::IFileSerialisable::OBJ,
                        GeometryTypes::Tin, nullptr);
    const auto read = reader.ReleaseWrapper();
    // Three "o" lines but two names, hence two geometries.
    ASSERT_EQ(read.size(), 2u);
    // model name -> vertices its feature holds, and one it must not hold
    const std::map<std::string, std::pair<std::vector<std::string>, std::string>> expected = {
        {"a", {{"1 2 3", "51 52 53"}, "31 32 33"}},
        {"b", {{"31 32 33"}, "51 52 53"}},
    };
    for (const auto& geometry : read) {
        SCOPED_TRACE(geometry->name);
        // Asserted before expected.at(), which would throw for a name that is not in the table.
        ASSERT_TRUE(expected.contains(geometry->name));
        // Both geometries refer to the same file, so the upload has to pick out the models of the
        // one it is given.
        const auto f = admin->UploadNewFeature(*geometry, *cls, KYR::kInvalidId, false);
        const std::string text = savedSfsText(*f, dir + "/out_" + geometry->name);
        const auto& [held, absent] = expected.at(geometry->name);
        for (const auto& vertex : held) EXPECT_NE(text.find(vertex), std::string::npos) << vertex << " in " << text;
        // The presence checks alone would also pass if the whole file went up for each model; this
        // one rules that out.
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(GrpcNetworkTest, AliasesOfPropertiesAndSourceColumnsTravelWithTheClass) {
    auto cls = makeClass("wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto stored = admin->AppendObjectProperty(*cls, depth, "");
    TableAttributeDesc porosity;
    porosity.name = "porosity";
    porosity.type = KYR::DataType::Double;
    auto simplex = admin->AppendSimplexProperty(*cls, porosity, "");

    // The server's tables and their columns.
    const auto tables = admin->ListAllTablesEx();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].getFullTableName(), "geo.lithology");
    EXPECT_EQ(tables[0].keyColumn, "id");
    const auto columnsOfTable = admin->ListAllColumnsEx("geo.lithology");
    ASSERT_EQ(columnsOfTable.size(), 3u);
    EXPECT_EQ(columnsOfTable[0].getName(), "id");
    EXPECT_EQ(columnsOfTable[0].getType(), KYR::DataType::Int64);
    EXPECT_EQ(columnsOfTable[2].getType(), KYR::DataType::Text);
    // Table names are found without regard to case here too, and the columns keep the table's
    // order.
    EXPECT_EQ(*admin->ListAllColumns("GEO.LITHOLOGY"), (std::vector<std::string>{"id", "name", "colour"}));
    EXPECT_THROW(admin->ListAllColumnsEx("geo.nothing"), ex::KYRNotFound);
    // Column types by "<table>.<column>"; the protocol lists no views.
    EXPECT_EQ(admin->GetColumnDType("geo.lithology.name"), KYR::DataType::Text);
    EXPECT_EQ(admin->GetColumnDType("geo.lithology.id"), KYR::DataType::Int64);
    // The part after the last dot is the column: "geo.lithology.depth" asks for a column depth
    // that the table does not have. A name without a dot cannot be split and is an invalid
    // argument.
    EXPECT_THROW(admin->GetColumnDType("geo.lithology.depth"), ex::KYRNotFound);
    EXPECT_THROW(admin->GetColumnDType("lithology"), ex::KYRInvalidArgument);
    EXPECT_TRUE(admin->ListAllViewsRefersTable("geo.lithology")->empty());
    EXPECT_FALSE(admin->ViewRefersTable("geo.lithology", "geo.lithology_names"));

    // A constrained property over a table the server lists; its source columns get ids.
    ConstrainedObjectPropertyDesc lithology;
    lithology.name = "lithology";
    lithology.sourceTable = "geo.lithology";
    // "id" is not listed, as it is the key and not one of the columns shown.
    lithology.sourceColumns = {"name", "colour"};
    auto constrained = admin->AppendConstrainedObjectProperty(*cls, lithology, "");
    ASSERT_TRUE(constrained);
    EXPECT_TRUE(constrained->isConstrained());
    EXPECT_EQ(constrained->GetSourceTableName(), "geo.lithology");
    ASSERT_EQ(constrained->sourceColumnDescs.size(), 2u);
    // The descriptions are found by name in any case. The id of this column is the key for its
    // alias further down.
    const auto nameColumn = constrained->sourceColumnDescs.at("NAME");
    ASSERT_TRUE(nameColumn);
    EXPECT_THROW(admin->AppendConstrainedObjectProperty(*cls, lithology, ""), ex::NameAlreadyExists);
    ConstrainedObjectPropertyDesc unknownTable = lithology;
    // Given another name, so that the refusal is about the table and not about the name used
    // above.
    unknownTable.name = "facies";
    unknownTable.sourceTable = "geo.nothing";
    EXPECT_THROW(admin->AppendConstrainedObjectProperty(*cls, unknownTable, ""), ex::KYRNotFound);

    PropertyAliasMap own;
    // An alias has a text, an access level and a flag that tells a column's alias from the
    // property's own.
    own[kOwnAliasKey] = boost::make_shared<PropertyAlias>("Tiefe", AccessLevel{ACCESS_WRITE, "write"}, false);
    admin->CreateUpdateObjectPropertyAlias(*stored, own);
    PropertyAliasMap simplexAlias;
    simplexAlias[kOwnAliasKey] = boost::make_shared<PropertyAlias>("Porosität", AccessLevel{ACCESS_ADMIN, "admin"}, false);
    admin->CreateUpdateSimplexPropertyAlias(*simplex, simplexAlias);
    PropertyAliasMap columns;
    columns[kOwnAliasKey] = boost::make_shared<PropertyAlias>("Lithologie", AccessLevel{ACCESS_READ, "read"}, false);
    // Alias maps have int keys, so the column id is cast; the same cast is needed wherever the
    // alias is looked up.
    columns[static_cast<int>(nameColumn->id)] = boost::make_shared<PropertyAlias>("Gestein", AccessLevel{ACCESS_READ, "read"}, true);
    admin->CreateUpdateObjectPropertyAlias(*constrained, columns);
    // A key that names no source column is refused before anything is sent.
    PropertyAliasMap stray;
    // Neither kOwnAliasKey nor the id of a source column. A simplex property has no source
    // columns, so for it only the own key remains.
    stray[424242] = boost::make_shared<PropertyAlias>("x", AccessLevel{ACCESS_READ, "read"}, true);
    EXPECT_THROW(admin->CreateUpdateObjectPropertyAlias(*constrained, stray), ex::KYRInvalidArgument);
    EXPECT_THROW(admin->CreateUpdateSimplexPropertyAlias(*simplex, stray), ex::KYRInvalidArgument);

    // A class can be described on its own or as part of the listing; both ways have to give the
    // same aliases.
    for (const auto& described : {admin->GetFeatureClassDescription(*cls), admin->ListFeatureClassesDetailed()->front()}) {
        const auto& depthAliases = described->objectPropertyAliases.at("depth");
        ASSERT_EQ(depthAliases.size(), 1u);
        EXPECT_EQ(depthAliases.at(kOwnAliasKey)->getAlias(), "Tiefe");
        EXPECT_EQ(depthAliases.at(kOwnAliasKey)->getAccessLevel().getId(), ACCESS_WRITE);
        EXPECT_EQ(described->simplexPropertyAliases.at("porosity").at(kOwnAliasKey)->getAlias(), "Porosität");
        EXPECT_EQ(described->simplexPropertyAliases.at("porosity").at(kOwnAliasKey)->getAccessLevel().getId(), ACCESS_ADMIN);
        const auto& columnAliases = described->objectPropertyAliases.at("lithology");
        // Two entries: the property's own alias and that of the column "name". The column "colour"
        // was given none.
        ASSERT_EQ(columnAliases.size(), 2u);
        EXPECT_EQ(columnAliases.at(static_cast<int>(nameColumn->id))->getAlias(), "Gestein");
        EXPECT_TRUE(columnAliases.at(static_cast<int>(nameColumn->id))->isConstrainedColumnAlias());
        EXPECT_FALSE(columnAliases.at(kOwnAliasKey)->isConstrainedColumnAlias());
        // The cast shows that the description arrives as the constrained type, not as a plain one
        // with the extras lost.
        ASSERT_TRUE(boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(described->objectProperties.at("lithology")));
    }

    // Takes away one column's alias and leaves the property's own one, so one entry remains for
    // "lithology" below.
    admin->DropConstrainedColumnAlias(*constrained, static_cast<int>(nameColumn->id));
    admin->DropObjectPropertyAlias(*stored, kOwnAliasKey);
    auto after = admin->GetFeatureClassDescription(*cls);
    // A property without any alias has no entry at all in the description read from the server.
    EXPECT_FALSE(after->objectPropertyAliases.contains("depth"));
    EXPECT_EQ(after->objectPropertyAliases.at("lithology").size(), 1u);
    // The alias is gone already, so dropping it again is reported.
    EXPECT_THROW(admin->DropObjectPropertyAlias(*stored, kOwnAliasKey), ex::KYRNotFound);

    // The rows of the source table, and a row written back by its key.
    auto rows = admin->GetConstrainedPropertyValues(*constrained);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->at("name")->getAs<std::string>(), "sand");
    // The rows come as records whose column names ignore case, so "ID" finds "id".
    EXPECT_EQ(rows[1]->at("ID")->getAs<std::int64_t>(), 2);
    EXPECT_TRUE(rows[1]->at("id")->getDesc()->isPrimaryKey);
    Record change;
    // The record holds the key and the one changed column. The key chooses the row, and columns
    // that are not named are not part of the change.
    change["id"] = (*rows[1])["id"];
    // The new value takes the description of the value read, so it keeps the column and its type.
    change["colour"] = boost::make_shared<TableAttributeVal>((*rows[1])["colour"]->getDesc(), std::string("grey"));
    admin->UpdateTableValues(change);
    EXPECT_EQ(admin->GetConstrainedPropertyValues(*constrained)[1]->at("colour")->getAs<std::string>(), "grey");
    // The same changed column without the key: there is nothing to say which row is meant.
    Record keyless;
    keyless["colour"] = change["colour"];
    EXPECT_THROW(admin->UpdateTableValues(keyless), ex::KeyIsNull);
    // The table editor writes its rows through the GRPCAccess variant on this kind of connection.
    ASSERT_EQ(admin->GetBackendType(), NetworkInterface::GRPC_BACKEND);
    // A third text, so that the next check cannot be satisfied by the value written before.
    change["colour"] = boost::make_shared<TableAttributeVal>((*rows[1])["colour"]->getDesc(), std::string("ochre"));
    admin->getGRPCAccess()->UpdateTableValuesInternal(change);
    EXPECT_EQ(admin->GetConstrainedPropertyValues(*constrained)[1]->at("colour")->getAs<std::string>(), "ochre");
    try {
        admin->getGRPCAccess()->UpdateTableValuesInternal(keyless);
        ADD_FAILURE() << "a row without its key was written";
    } catch (const ex::KeyIsNull& e) {
        // The message names the operation that was called, which tells this refusal from the one
        // of UpdateTableValues.
        EXPECT_EQ(std::string(e.what()), "UpdateTableValuesInternal: the row names no key.");
    }

    // The constraint changes to one column, and goes.
    ConstrainedObjectPropertyDesc narrower = *constrained;
    narrower.sourceColumns = {"name"};
    // The copy still carries descriptions of both columns; emptied, the list of names is all that
    // says which columns remain.
    narrower.sourceColumnDescs.clear();
    admin->UpdateConstrainedPropertyDesc(narrower);
    // Read again from the server, since the update call's result is not used here. The cast gives
    // null if the constraint had been lost.
    auto updated = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(
        admin->GetFeatureClassDescription(*cls)->objectProperties.at("lithology"));
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->GetSourceColumnNames(), std::vector<std::string>{"name"});
    auto plain = admin->RemoveConstrainedInformation(*updated);
    EXPECT_FALSE(plain->isConstrained());
    // Here the null is what is wanted: the property is still there under its name, but as a plain
    // one.
    EXPECT_FALSE(boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(
        admin->GetFeatureClassDescription(*cls)->objectProperties.at("lithology")));
}

// KML and 3D Tiles place the coordinates on the globe: the download carries the class's SRS, or
// the one the user chose to transform into, and either way the KML shows the same place.
TEST_F(GrpcNetworkTest, KmlAndTilesDownloadsGetTheClassSrsOrTheChosenOne) {
    namespace fs = std::filesystem;
    // The process id in the name keeps runs apart; the folder is removed first in case an earlier
    // process with the same id left one.
    const fs::path dir = fs::temp_directory_path() / ("kyr_api3_grpc_srs_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    FeatureClassDetailedDesc def;
    def.name = "utm_wells";
    def.setGeomtype(GeometryTypes::PointSet);
    // Sets the SRS explicitly, as makeClass would leave the class at WGS 84.
    def.setSrs(KYR::Geometry::SRS::FromKYRSRSID(25832));
    const auto utm = admin->CreateFeatureClass(def);
    ASSERT_EQ(utm->getSrsRef().id, 25832);
    const auto wgs = makeClass("wgs_wells");
    // The same place twice: 9° E on the zone's central meridian, about 49.65° N (49.6525).
    const auto inUtm = admin->UploadNewFeature(points("u1", {{500000, 5500000, 10}, {500100, 5500100, 20}}), *utm,
                                               KYR::kInvalidId, false);
    const auto inWgs = admin->UploadNewFeature(points("g1", {{9.0, 49.6525, 10}, {9.001, 49.653, 20}}), *wgs,
                                               KYR::kInvalidId, false);
    // A null target means no transformation is asked for. Both classes are saved with and without
    // one, so a wrong assumption about either SRS would show.
    const struct {
        const char* name;
        FeatureDescPtr feature;
        RequestFormats format;
        KYR::Geometry::SRSPtr target;
    } cases[] = {
        {"KML of a UTM class", inUtm, RequestFormats::KML, nullptr},
        {"KML of a UTM class transformed to WGS 84", inUtm, RequestFormats::KML, KYR::Geometry::SRS::FromKYRSRSID(4326)},
        {"KML of a WGS 84 class", inWgs, RequestFormats::KML, nullptr},
        {"KML of a WGS 84 class transformed to UTM", inWgs, RequestFormats::KML, KYR::Geometry::SRS::FromKYRSRSID(25832)},
        {"3D Tiles of a UTM class", inUtm, RequestFormats::TILES3D, nullptr},
        {"3D Tiles of a WGS 84 class transformed to UTM", inWgs, RequestFormats::TILES3D,
         KYR::Geometry::SRS::FromKYRSRSID(25832)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbered folders from 0 on, so the file read back belongs to this case.
        const fs::path out = dir / std::to_string(n++);
        fs::create_directories(out);
        StreamedSaveResultPtr saved;
        // Assigned inside the assertion, so that a refused download ends the test with its message
        // and the result stays usable afterwards.
        ASSERT_NO_THROW(saved = admin->SaveFeatureStreamed(out.string(), *c.feature, c.format, c.target, {}, false, 0,
                                                           std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt,
                                                           std::nullopt));
        ASSERT_TRUE(saved);
        ASSERT_FALSE(saved->files.empty());
        // For 3D Tiles the check ends with the files being written; only the KML text is read for
        // its coordinates.
        if (c.format != RequestFormats::KML) continue;
        std::ifstream in(out / saved->fileName);
        const std::string kml((std::istreambuf_iterator<char>(in)), {});
        const auto at = kml.find("<coordinates>");
        ASSERT_NE(at, std::string::npos) << kml;
        double lon = 0, lat = 0;
        // "<coordinates>" is 13 characters long, so the reading starts right behind the tag. The
        // blank in the format skips line breaks, and KML puts longitude before latitude.
        ASSERT_EQ(std::sscanf(kml.c_str() + at + 13, " %lf,%lf", &lon, &lat), 2) << kml.substr(at, 80);
        // Both classes describe the same place, so one pair of expected values serves every KML
        // case, within a thousandth of a degree.
        EXPECT_NEAR(lon, 9.0, 0.001);
        EXPECT_NEAR(lat, 49.6525, 0.001);
    }
    fs::remove_all(dir);
}

TEST_F(GrpcNetworkTest, ChangingTheSrsWithTransformationMovesTheStoredCoordinates) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kyr_api3_grpc_change_srs_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const auto moved = makeClass("moved");
    const auto relabelled = makeClass("relabelled");
    // The starting point of both classes, on which the expected numbers below depend.
    ASSERT_EQ(moved->getSrsRef().id, 4326);
    // 9° E on the central meridian of UTM zone 32, 49.6525° N: (500000, 5499995.2) there.
    const auto before = admin->UploadNewFeature(points("m1", {{9.0, 49.6525, 10}}), *moved, KYR::kInvalidId, false);
    // The same coordinates as in the other class; the two differ only in how the SRS is changed.
    const auto kept = admin->UploadNewFeature(points("r1", {{9.0, 49.6525, 10}}), *relabelled, KYR::kInvalidId, false);
    const KYR::Geometry::KYRSRSRef utm(25832);
    // With true the stored points move into the new system; with false the class only gets another
    // label and the numbers stay.
    admin->ChangeSRSForFeatureClass(utm, *moved, true);
    admin->ChangeSRSForFeatureClass(utm, *relabelled, false);
    // A feature stored after the change is in the new SRS already.
    const auto after = admin->UploadNewFeature(points("m2", {{500100, 5500100, 20}}), *moved, KYR::kInvalidId, false);

    // The first point of the feature's SFS download.
    int n = 0;
    // Downloads the feature again on each call, so it sees the coordinates as the server gives
    // them out at that moment.
    const auto firstPoint = [&](const FeatureDescPtr& feature) {
        // The counter goes on over all calls, so a feature saved twice does not meet its earlier
        // file.
        const fs::path out = dir / std::to_string(n++);
        fs::create_directories(out);
        const auto saved = admin->SaveFeatureStreamed(out.string(), *feature, RequestFormats::SFS, {}, {}, false, 0,
                                                      std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt);
        std::ifstream in(out / saved->fileName);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // Jumps to the first digit or minus sign behind the first bracket, passing over the name
        // of the geometry type.
        const auto at = text.find_first_of("0123456789-", text.find('('));
        KYR::Geometry::Point3 p{};
        EXPECT_EQ(std::sscanf(text.c_str() + at, "%lf %lf %lf", &p.x, &p.y, &p.z), 3) << text;
        return p;
    };
    const struct {
        const char* name;
        FeatureDescPtr feature;
        // The tolerance fits the case: 0.1 for the transformed point, whose expected value is
        // rounded to one decimal, and much less for the points that must not have moved.
        double x, y, tolerance;
    } cases[] = {
        {"stored before a change with transformation", before, 500000, 5499995.2, 0.1},
        {"stored before a change of the label only", kept, 9.0, 49.6525, 1e-9},
        {"stored after the change", after, 500100, 5500100, 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = firstPoint(c.feature);
        EXPECT_NEAR(p.x, c.x, c.tolerance);
        EXPECT_NEAR(p.y, c.y, c.tolerance);
        // Compares the pointers: only the feature uploaded after the change had height 20. The
        // others keep 10, since the transformation leaves the height alone.
        EXPECT_NEAR(p.z, c.feature == after ? 20 : 10, 1e-9);
    }
    // A second change with transformation goes on from where the first one left the points.
    admin->ChangeSRSForFeatureClass(KYR::Geometry::KYRSRSRef(4326), *moved, true);
    // Back in degrees after two transformations, so the result is near the uploaded point but not
    // bit for bit equal.
    const auto back = firstPoint(before);
    EXPECT_NEAR(back.x, 9.0, 1e-6);
    EXPECT_NEAR(back.y, 49.6525, 1e-5);
    fs::remove_all(dir);
}

// The SRS a GDAL file states is read beside the geometry's (an EPSG code where it has one, its
// PROJ.4 text always), resolved against the registered SRS, and a geometry in another SRS than its
// class's is stored moved into the class's, as OGR transforms it.
TEST_F(GrpcNetworkTest, AFileStatesItsSrsAndItsCoordinatesAreStoredInTheClassSrs) {
    namespace fs = std::filesystem;
    using KYR::Geometry::SRS;
    using FT = KYR::Geometry::IFileSerialisable;
    const fs::path dir = fs::temp_directory_path() / ("kyr_api3_grpc_file_srs_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A projection around longitude 10.3, for which the reader finds no EPSG code; only its text
    // can describe it.
    const std::string custom = "+proj=tmerc +lat_0=0 +lon_0=10.3 +k=1 +x_0=100000 +y_0=0 +ellps=GRS80 +units=m +no_defs";
    // Makes a GDAL file holding one point: writes GeoJSON first and lets ogr2ogr convert it, which
    // therefore has to be installed.
    const auto write = [&](const std::string& file, double x, double y, const std::string& options) {
        const fs::path json = dir / (file + ".geojson");
        std::ofstream(json) << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"p"},)"
                            << R"("geometry":{"type":"Point","coordinates":[)" << x << "," << y << "]}}]}";
        // With -a_srs ogr2ogr only states the system and leaves the numbers alone, so x and y are
        // already in the SRS named.
        const std::string command = "ogr2ogr -q " + options + " '" + (dir / file).string() + "' '" + json.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return (dir / file).string();
    };
    // The same lambda makes a file with a well-known code and one whose system is defined by text
    // alone.
    const auto gpkg = write("wgs.gpkg", 9.5, 49.75, "-f GPKG -a_srs EPSG:4326");
    const auto shp = write("custom.shp", 101000, 5500000, "-f 'ESRI Shapefile' -a_srs '" + custom + "'");

    const auto geographic = readOne(gpkg, FT::GEOPACKAGE, GeometryTypes::PointSet);
    const auto ownProjection = readOne(shp, FT::SHAPEFILE, GeometryTypes::PointSet);
    ASSERT_TRUE(geographic && ownProjection);
    // A file with a known code gives the code and the text; the custom one gives 0 for the code
    // and leaves the text to speak for it.
    EXPECT_EQ(geographic->fileEpsgCode, 4326);
    EXPECT_NE(geographic->fileProj4.find("+proj=longlat"), std::string::npos) << geographic->fileProj4;
    EXPECT_EQ(ownProjection->fileEpsgCode, 0);
    EXPECT_NE(ownProjection->fileProj4.find("+lon_0=10.3"), std::string::npos) << ownProjection->fileProj4;
    // The geometry's own SRS is the user's choice: the reader leaves it empty.
    for (const auto& read : {geographic, ownProjection}) EXPECT_EQ(SRS::SafePtr(read->GetSRS())->getType(), SRS::None);

    // Compared is what the definitions mean, not how they are written. Zone 32 on WGS 84 is not
    // EPSG:25832, which has the same projection on another datum. An empty or unreadable text
    // equals nothing here.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } comparisons[] = {
        {"EPSG:4326", "+proj=longlat +datum=WGS84 +no_defs", true},
        {"EPSG:32632", "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", true},
        {"EPSG:25832", "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", false},
        {"EPSG:25832", "EPSG:4326", false},
        {"", "EPSG:4326", false},
        {"no SRS at all", "EPSG:4326", false},
    };
    for (const auto& c : comparisons) EXPECT_EQ(KYR::Geometry::SameSRSDefinition(c.a, c.b), c.same) << c.a << " / " << c.b;

    const auto list = admin->ListAllSRS();
    // Looked up by code, so the test does not depend on the ids under which the server registered
    // them.
    const auto wgs84 = SRS::FromKYRSRSID(list->getByCodeAndCodeType("EPSG", "4326")->getId());
    const auto utm = SRS::FromKYRSRSID(list->getByCodeAndCodeType("EPSG", "25832")->getId());
    // Builds a description of a file's SRS without a file, for the combinations that are awkward
    // to produce with ogr2ogr.
    const auto fileWith = [](int epsg, std::string proj4) {
        KYR::Geometry::FileWrappingGeometry file;
        file.fileEpsgCode = epsg;
        file.fileProj4 = std::move(proj4);
        return file;
    };
    // The encoded form shows which way was taken: a registered SRS encodes as itself, a definition
    // as "3:" with its text, and no SRS as "0".
    const struct {
        const char* name;
        KYR::Geometry::FileWrappingGeometry file;
        KYR::Geometry::SRSPtr classSrs;
        std::string encoded;
    } resolutions[] = {
        {"a registered EPSG code", *geographic, utm, wgs84->encode()},
        {"PROJ.4 text of the class's SRS", fileWith(0, "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs"), utm, utm->encode()},
        {"PROJ.4 text of another SRS", *ownProjection, utm, "3:" + ownProjection->fileProj4},
        {"an unregistered EPSG code", fileWith(31467, "EPSG:31467"), utm, "3:EPSG:31467"},
        {"no file SRS", fileWith(0, ""), utm, "0"},
    };
    // For example code 31467 is not registered, so the text decides and gives "3:EPSG:31467",
    // while the UTM text matches the class's own SRS and becomes that one.
    for (const auto& r : resolutions) EXPECT_EQ(KYR::Geometry::FileSRS(r.file, list.get(), r.classSrs)->encode(), r.encoded) << r.name;

    FeatureClassDetailedDesc definition;
    definition.name = "utm wells";
    definition.setGeomtype(GeometryTypes::PointSet);
    definition.setSrs(utm);
    const auto cls = admin->CreateFeatureClass(definition);
    ASSERT_TRUE(cls);
    // Tells the upload which system the file's coordinates are in; the class's SRS is the other
    // end of the transformation.
    geographic->setSrs(KYR::Geometry::FileSRS(*geographic, list.get(), utm));
    ownProjection->setSrs(KYR::Geometry::FileSRS(*ownProjection, list.get(), utm));

    // What OGR makes of the two points in the class's SRS (x east, y north).
    const auto expected = [](const std::string& from, double x, double y) {
        // An independent calculation with OGR, so the server's result is not compared with itself.
        OGRSpatialReference source, target;
        source.SetFromUserInput(from.c_str());
        target.importFromEPSG(25832);
        // Makes x the longitude and y the latitude. By default OGR follows the authority's order,
        // which for EPSG:4326 puts latitude first and would swap the two numbers.
        source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // OGR returns null when it finds no transformation, so the pointer is checked before it is
        // used; the unique_ptr frees it.
        std::unique_ptr<OGRCoordinateTransformation> transform(OGRCreateCoordinateTransformation(&source, &target));
        EXPECT_TRUE(transform);
        if (transform) {
            // Works in place on the two parameters, which are copies belonging to the lambda.
            EXPECT_TRUE(transform->Transform(1, &x, &y));
        }
        return std::pair{x, y};
    };
    int n = 0;
    const struct {
        const char* name;
        boost::shared_ptr<KYR::Geometry::FileWrappingGeometry> file;
        // The point expected in the class's SRS, calculated before the uploads begin.
        std::pair<double, double> point;
    } uploads[] = {
        {"registered SRS", geographic, expected("EPSG:4326", 9.5, 49.75)},
        {"PROJ.4 definition", ownProjection, expected(custom, 101000, 5500000)},
    };
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.name);
        const auto feature = admin->UploadNewFeature(*u.file, *cls, KYR::kInvalidId, false);
        const fs::path out = dir / std::to_string(n++);
        fs::create_directories(out);
        const auto saved = admin->SaveFeatureStreamed(out.string(), *feature, RequestFormats::SFS, {}, {}, false, 0,
                                                      std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(saved);
        std::ifstream in(out / saved->fileName);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto at = text.find_first_of("0123456789-", text.find('('));
        double x = 0, y = 0;
        // Reads the first two numbers behind the bracket; the height plays no part here.
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%lf %lf", &x, &y), 2) << text;
        // The class's SRS is in metres, so the two results have to agree to a millimetre.
        EXPECT_NEAR(x, u.point.first, 1e-3) << text;
        EXPECT_NEAR(y, u.point.second, 1e-3) << text;
    }
    fs::remove_all(dir);
}

TEST_F(GrpcNetworkTest, AFeatureArchiveCutShortByAFullDiskFailsAndKeepsTheOlderArchiveOfItsName) {
    namespace fs = std::filesystem;
    // Two folders: one takes an undisturbed save to learn the file sizes, the other the save that
    // runs into the limit.
    const fs::path scratch = fs::temp_directory_path() / ("kyr_api3_archive_whole_" + std::to_string(::getpid()));
    const fs::path dir = fs::temp_directory_path() / ("kyr_api3_archive_full_" + std::to_string(::getpid()));
    for (const auto& d : {scratch, dir}) {
        fs::remove_all(d);
        fs::create_directories(d);
    }
    auto cls = makeClass("archived");
    // The name "well" matters, because the archive is named after it and has to meet the older
    // one.
    auto f = admin->UploadNewFeature(points("well", {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}), *cls, KYR::kInvalidId, false);
    // The sizes of the whole save's two files: the data file, then the archive naming it.
    admin->SaveFeatureStreamed(scratch.string(), *f, RequestFormats::SFS, {}, false, {}, -1, std::nullopt, true);
    std::uintmax_t data = 0, archive = 0;
    // Sorts the two files by their extension: the size of the archive goes into one variable and
    // that of the data file into the other.
    for (const auto& entry : fs::directory_iterator(scratch))
        (entry.path().extension() == ".kyrarchive" ? archive : data) = entry.file_size();
    // If the archive were not the larger file, no limit could stop it alone, and the test would
    // say nothing about the archive.
    ASSERT_GT(archive, data) << "the limit must let the data file through and stop the archive";

    std::ofstream(dir / "well.kyrarchive", std::ios::binary) << "older archive";
    {
        // Halfway between the two sizes: with 100 and 300 bytes the limit would be 200, enough for
        // the data file and too little for the archive.
        const kyr_testing::FileSizeLimit full((data + archive) / 2);
        EXPECT_THROW(admin->SaveFeatureStreamed(dir.string(), *f, RequestFormats::SFS, {}, false, {}, -1, std::nullopt, true),
                     ex::FileOpenProblem);
    }
    std::ifstream older(dir / "well.kyrarchive", std::ios::binary);
    // The older archive must be whole, neither replaced nor emptied by the attempt.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older archive");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
    // A third name would be a temporary or half-written archive left behind.
    EXPECT_EQ(left.size(), 2u) << ::testing::PrintToString(left);  // the data file and the older archive
    fs::remove_all(scratch);
    fs::remove_all(dir);
}

TEST_F(GrpcNetworkTest, DownloadsWriteIntoTheFolderAndGeometriesResolveBelowANode) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kyr_api3_grpc_saves_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto cls = makeClass("wells");
    // The name tries to lead out of the folder, to see what the download makes of it as a file
    // name.
    auto f = admin->UploadNewFeature(points("../w1", {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}), *cls, KYR::kInvalidId, false);

    // The true among the arguments asks for a lock along with the download; its key comes back in
    // the result.
    auto saved = admin->SaveFeatureStreamed(dir.string(), *f, RequestFormats::SFS, {}, {}, true, 0, std::nullopt, {},
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved->files.empty());
    for (const auto& file : saved->files) {
        // An empty parent path means a bare file name, without a folder in front and without "..".
        EXPECT_EQ(fs::path(file).parent_path(), fs::path()) << file;  // inside the folder
        EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
    }
    ASSERT_TRUE(admin->GetLockInfo(f->getGeometryId()));
    // The key in the result is the one the server holds, so the caller can give the lock back with
    // it, as done next.
    EXPECT_EQ(admin->GetLockInfo(f->getGeometryId())->getLockid(), saved->lockKey);
    admin->UnlockByKey(saved->lockKey);
    // The folder has to exist; it is not created for the caller.
    EXPECT_THROW(admin->SaveFeatureStreamed((dir / "missing").string(), *f, RequestFormats::CSV, {}, false, {}, -1,
                                            std::nullopt, false),
                 ex::FileNotExists);

    // The CSV of simplex properties comes from the core's CSV writer, which refuses a feature
    // without properties.
    try {
        admin->GetSimplexPropertiesAsCsv(*f, KYR::kInvalidId);
        ADD_FAILURE() << "a CSV of no properties";
    } catch (const ex::KYRRuntimeException& e) {
        // rfind with position 0 tests for a beginning: the message starts with the operation, and
        // what the server adds behind it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("GetSimplexPropertiesAsCsv: ", 0), 0u) << e.what();
    }

    // A texture goes up and comes back to the path asked for; hulls come from PLine or shapefiles.
    const auto texture = dir / "texture.png";
    std::ofstream(texture, std::ios::binary) << "not really an image";
    admin->uploadTextureForGeometry(f->getGeometryId(), texture.string(), false);
    // Written to exactly the path given, not to a name the server chooses.
    admin->downloadTextureForGeometry(f->getGeometryId(), (dir / "back.png").string());
    std::ifstream back(dir / "back.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "not really an image");
    EXPECT_THROW(admin->uploadTextureForGeometry(f->getGeometryId(), (dir / "none.png").string(), false), ex::FileNotExists);
    // The file exists but is of no kind a hull is read from; the next call names a fitting kind
    // that is not there. The two mistakes give different exceptions.
    EXPECT_THROW(admin->uploadLatestHullForGeometry(f->getGeometryId(), texture.string()), ex::KYRInvalidArgument);
    EXPECT_THROW(admin->uploadLatestHullForGeometry(f->getGeometryId(), (dir / "none.pl").string()), ex::FileNotExists);

    Element field;
    field.name = "field";
    auto root = admin->CreateElement(field, false);
    auto rootLink = admin->CreateLinkAdjacency(0, root->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
    auto link = admin->CreateLinkAdjacency(rootLink->getLinkId(), f->getGeometryId(), LinkTargetType::Feature, KYR::kInvalidId, 0);
    // Starts at the link of the element and collects the features hanging below it.
    const auto pairs = admin->ResolveGeometries(static_cast<long>(rootLink->getLinkId()), 0, -1);
    ASSERT_EQ(pairs->size(), 1u);
    // Each pair names the feature's own link and not the one the search started from, so the place
    // in the tree can be told as well.
    EXPECT_EQ(pairs->front().linkId, link->getLinkId());
    EXPECT_EQ(pairs->front().geometryId, f->getGeometryId());
    fs::remove_all(dir);
}

TEST_F(GrpcNetworkTest, DownloadsFollowTheWriterOptionsAndNameTheArchiveOfSeveralFeatures) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kyr_api3_grpc_options_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto cls = makeClass("wells");
    auto f = admin->UploadNewFeature(points("w1", {{1, 2, 3}}), *cls, KYR::kInvalidId, false);
    // Saves with the given settings and returns the first vertex line of the file, or a text that
    // matches no expectation if there is none.
    auto save = [&](std::map<std::string, std::string> entries) {
        auto options = boost::make_shared<WriterOptions>();
        options->format = RequestFormats::OBJ;
        options->options = std::move(entries);
        // Emptied before each save, so that after a refused one the folder shows whether anything
        // was written.
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto saved = admin->SaveFeatureStreamed(dir.string(), *f, RequestFormats::OBJ, {}, {}, false, 0, std::nullopt,
                                                options, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        std::ifstream in(dir / saved->fileName);
        std::string line;
        while (std::getline(in, line)) {
            // The blank after the v keeps out normals and texture coordinates, whose lines begin
            // with "vn" and "vt".
            if (line.rfind("v ", 0) == 0) return line;
        }
        return std::string("no vertex in ") + saved->fileName;
    };
    // The OBJ writer's axes: up axis Z or Y, right- or left-handed (the panel's choices by index).
    const std::pair<std::map<std::string, std::string>, std::string> axes[] = {
        {{}, "v 1 3 -2 1.0"},
        {{{"up_axis", "0"}, {"handedness", "0"}}, "v 1 2 3 1.0"},
        {{{"up_axis", "0"}, {"handedness", "1"}}, "v 1 -2 3 1.0"},
        {{{"up_axis", "1"}, {"handedness", "1"}, {"write_normals", "true"}}, "v 1 3 2 1.0"},
    };
    // The stored vertex is (1, 2, 3). Without settings Y is up and the axes are right-handed, so
    // the height 3 becomes y and the old y turns into -2: "v 1 3 -2 1.0".
    for (const auto& [entries, vertex] : axes) EXPECT_EQ(save(entries), vertex) << testing::PrintToString(entries);
    // A setting the writer does not know, or cannot read, is refused before anything is written.
    const std::map<std::string, std::string> refused[] = {
        {{"colour", "red"}}, {{"write_normals", "maybe"}}, {{"up_axis", "2"}}, {{"up_axis", "Z"}}};
    // An unknown name, a text that is no truth value, an index beyond the two axes, and the axis
    // written by name instead of by index.
    for (const auto& entries : refused) {
        EXPECT_THROW(save(entries), ex::KYRInvalidArgument) << testing::PrintToString(entries);
        EXPECT_TRUE(fs::is_empty(dir));
    }

    // Several features go into one archive named by the name (else the class) and the suffix,
    // kept inside the folder.
    auto g = admin->UploadNewFeature(points("w2", {{4, 5, 6}}), *cls, KYR::kInvalidId, false);
    // With "../up" each dot and the slash become an underscore, which gives "___up" and then the
    // suffix. An empty name falls back on the class, "wells".
    const std::pair<std::string, std::string> archives[] = {{"field", "field_2026"}, {"", "wells_2026"}, {"../up", "___up_2026"}};
    for (const auto& [name, stem] : archives) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto all = admin->SaveFeaturesStreamed(dir.string(), *cls, {f->getGeometryId(), g->getGeometryId()},
                                               RequestFormats::GEOPACKAGE, {}, {}, KYR::kInvalidId, std::nullopt, name,
                                               std::nullopt, std::nullopt, "_2026", {});
        ASSERT_EQ(all->files.size(), 1u) << name;
        // The stem is compared, so the extension that goes with the format is left open.
        EXPECT_EQ(fs::path(all->fileName).stem().string(), stem) << name;
        EXPECT_TRUE(fs::is_regular_file(dir / all->fileName)) << name;
    }
    // With an id map filled in, the same kind of call is refused as an invalid argument instead of
    // being carried out without it.
    EXPECT_THROW(admin->SaveFeaturesStreamed(dir.string(), *cls, {f->getGeometryId(), g->getGeometryId()},
                                             RequestFormats::GEOPACKAGE, {}, {}, KYR::kInvalidId, std::nullopt, "x",
                                             std::nullopt, std::map<KYR::Id, KYR::Id>{{f->getGeometryId(), 1}}, "", {}),
                 ex::KYRInvalidArgument);
    fs::remove_all(dir);
}

TEST_F(GrpcNetworkTest, SimplexPropertyValuesGoUpWithTheGeometryAndComeBackAsCsv) {
    auto cls = makeClass("wells");
    // Three types, because the CSV writes integers and floating-point numbers differently.
    appendSimplexProperty(*cls, "depth", KYR::DataType::Double);
    appendSimplexProperty(*cls, "layer", KYR::DataType::Int64);
    appendSimplexProperty(*cls, "porosity", KYR::DataType::Float);
    auto g = points("w1", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    // porosity has two values for three vertices, which is allowed, and "LAYER" finds the property
    // "layer".
    g.properties = {{"depth", {12.5, -3, 1e-7}}, {"LAYER", {1, 2, 3}}, {"porosity", {0.25f, 0.5f}}};
    const KYR::Id commit = admin->BeginCommit("first wells");
    auto f = admin->UploadNewFeature(g, *cls, commit, false);
    // kInvalidId asks for the latest values. The second vertex, for instance, reads 1,1,1 for its
    // place, then layer 2, depth -3 and porosity 0.5. The small depth of the third is written out
    // without an exponent.
    const auto csv = admin->GetSimplexPropertiesAsCsv(*f, KYR::kInvalidId);
    ASSERT_TRUE(csv);
    // The last vertex has no porosity: its field stays empty.
    EXPECT_EQ(*csv, "x,y,z,layer,depth,porosity\n0,0,0,1,12.5,0.25\n1,1,1,2,-3,0.5\n2,2,2,3,0.0000001,");

    // An update replaces the values.
    auto lock = admin->LockGeometry({f->getGeometryId()}, "");
    // Only depth is sent now, with numbers that did not occur before.
    g.properties = {{"depth", {99, 98, 97}}};
    admin->UpdateFeature(g, f->getGeometryId(), *cls, KYR::kInvalidId, false);
    const auto updated = admin->GetSimplexPropertiesAsCsv(*f, KYR::kInvalidId);
    EXPECT_NE(updated->find("98"), std::string::npos) << *updated;
    // 12.5 was the first depth of the upload and must not show up among the latest values.
    EXPECT_EQ(updated->find("12.5"), std::string::npos) << *updated;
    // The values of the upload's commit stay readable.
    EXPECT_EQ(*admin->GetSimplexPropertiesAsCsv(*f, commit), *csv);

    // Values that the class cannot take are refused before anything is stored.
    const std::pair<const char*, std::map<std::string, std::vector<double>>> refused[] = {
        {"unknown property", {{"colour", {1, 2, 3}}}},
        {"more values than vertices", {{"depth", {1, 2, 3, 4}}}},
        {"fraction in an integer property", {{"layer", {1.5}}}},
        {"infinite value", {{"depth", {std::numeric_limits<double>::infinity()}}}},
    };
    // Each case breaks one rule. 1.5 is no integer, and four values do not fit three vertices,
    // whereas fewer values than vertices were accepted above.
    for (const auto& [what, values] : refused) {
        auto bad = points("bad", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
        bad.properties = values;
        EXPECT_THROW(admin->UploadNewFeature(bad, *cls, KYR::kInvalidId, false), ex::KYRInvalidArgument) << what;
    }
    // Only w1 is there, so none of the refused uploads left a feature without its values.
    EXPECT_EQ(admin->ListAllFeatures(*cls)->size(), 1u);
}

TEST_F(GrpcNetworkTest, OperationsNotOfferedAreListedWithTheirReasonAndNameThemselves) {
    // The names of all operations in the table, against which the refused ones are checked, so a
    // misspelt name in the refusal list is noticed.
    std::set<std::string> table;
    for (const auto& entry : kOperations) table.insert(std::string(entry.name));
    // Each refused operation needs a reason, and offers() has to agree with the list.
    for (const auto& [operation, reason] : GrpcNetwork::notOffered()) {
        EXPECT_TRUE(table.contains(operation)) << operation;
        EXPECT_FALSE(reason.empty()) << operation;
        EXPECT_FALSE(admin->offers(operation)) << operation;
    }
    // Two operations that work, so that an offers() answering false to everything would not pass.
    EXPECT_TRUE(admin->offers("ListFeatureClasses"));
    EXPECT_TRUE(admin->offers("SaveFeatureStreamed"));
    try {
        admin->ExecuteScript("select 1");
        ADD_FAILURE() << "scripts are not run on this connection";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()), "ExecuteScript is not available on this connection.");
    }
}

TEST_F(GrpcNetworkTest, OperationsWithoutAServerFacilityNameThemselves) {
    // The core lists tables only: a table is referred to by no view.
    const auto views = admin->ListAllViewsRefersTable("geo.lithology");
    ASSERT_TRUE(views);
    // The answer is an empty list and not a null pointer, so callers can go through it without a
    // check.
    EXPECT_TRUE(views->empty());
    try {
        admin->ExecuteScript("select 1");
        ADD_FAILURE() << "scripts are not run on this connection";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_EQ(std::string(e.what()), "ExecuteScript is not available on this connection.");
    }
    admin->disconnect();
    // Even a question whose answer is always empty needs an open connection; closed, it fails like
    // the others.
    EXPECT_THROW(admin->ListAllViewsRefersTable("geo.lithology"), ex::NoConnection);
    EXPECT_THROW(admin->ListColorSchemes(), ex::NoConnection);
}

TEST_F(GrpcNetworkTest, ColourMapsAndThemesFromTableRowsKeepTheirColumnsAndKinds) {
    // The stand-in's table geo.lithology has the columns id, name and colour (hex text).
    const ConstrainedColorValueDesc fromRows("geo.lithology", ConstrainedColorColumnDesc("colour"), "id", "name", "id");
    // The last column of the description gives the order of the rows. It is this column that makes
    // the map a discrete one, as the cast below shows.
    const Id map = admin->CreateConstrainedColorMap("lithology rows", fromRows, {0.1f, 0.2f, 0.3f}, "lith*", ACCESS_ADMIN,
                                                    true);
    auto back = admin->GetColorMap(map);
    ASSERT_TRUE(boost::dynamic_pointer_cast<DiscreteColorMap>(back));  // an order column makes it discrete
    ASSERT_TRUE(back->isConstrained());
    // The whole description has to come back, including which column plays which part.
    EXPECT_EQ(*back->constrainedDesc, fromRows);
    EXPECT_EQ(back->accessLevelId, ACCESS_ADMIN);
    EXPECT_EQ(back->noDataColor, (ColorRGB{0.1f, 0.2f, 0.3f}));

    // A map from rows stays one; the plain kinds cannot replace it.
    EXPECT_THROW(admin->UpdateDiscreteColorMap(map, "lithology rows", {}, {}, "", ACCESS_READ, false),
                 ex::KYRInvalidArgument);
    // The same table without the order column describes a continuous map, and a stored discrete
    // map cannot turn into one.
    const ConstrainedColorValueDesc continuous("geo.lithology", ConstrainedColorColumnDesc("colour"), "id", "name");
    EXPECT_THROW(admin->UpdateConstrainedColorMap(map, "lithology rows", continuous, {}, "", ACCESS_READ, false),
                 ex::KYRInvalidArgument);
    // Keeps the order column, so the kind stays the same and the change is accepted.
    const ConstrainedColorValueDesc renamed("geo.lithology", ConstrainedColorColumnDesc("colour"), "name", "name", "id");
    admin->UpdateConstrainedColorMap(map, "lithology by name", renamed, {}, "", ACCESS_READ, false);
    EXPECT_EQ(*admin->GetColorMap(map)->constrainedDesc, renamed);

    struct Refused {
        const char* what;
        ConstrainedColorValueDesc desc;
        // Each case expects another exception type, so the check is passed along as a function.
        // Lambdas without captures convert to such a pointer.
        bool (*expected)(const std::exception&);
    };
    const Refused refused[] = {
        {"unknown table", {"geo.nothing", ConstrainedColorColumnDesc("colour"), "id", "name"},
         [](const std::exception& e) { return dynamic_cast<const ex::KYRNotFound*>(&e) != nullptr; }},
        {"unknown column", {"geo.lithology", ConstrainedColorColumnDesc("hue"), "id", "name"},
         [](const std::exception& e) { return dynamic_cast<const ex::ColumnNotExists*>(&e) != nullptr; }},
        {"alpha column", {"geo.lithology", ConstrainedColorColumnDesc("colour", "colour", "colour", "colour"), "id", "name"},
         [](const std::exception& e) { return dynamic_cast<const ex::KYRInvalidArgument*>(&e) != nullptr; }},
    };
    for (const auto& r : refused) {
        try {
            // Each attempt has a name of its own, so a name already in use cannot be the cause of
            // a refusal.
            admin->CreateConstrainedColorMap(std::string("bad ") + r.what, r.desc, {}, "", ACCESS_READ, false);
            ADD_FAILURE() << r.what << " accepted";
        } catch (const std::exception& e) {
            EXPECT_TRUE(r.expected(e)) << r.what << ": " << e.what();
        }
    }
    EXPECT_EQ(admin->ListColorMaps()->size(), 1u);  // nothing of the refused maps was stored

    // A continuous theme from rows: its intervals and no-data settings come back; the listing
    // names the themes without their values.
    DynamicColorScalePtr depth(new DynamicContinousScale);
    depth->setLabel("depth");
    // A pattern with a semicolon in it, which must come back as one text.
    depth->setRegEx("z;depth*");
    depth->setNdvColor({0, 0, 0, 0.5f});
    depth->ndv_color_dominates = false;
    depth->accessLevelId = ACCESS_WRITE;
    // Added from high to low on purpose: value "0" is still 100 afterwards, so the order of adding
    // is kept and the bounds are not sorted.
    for (double bound : {100.0, -20.5}) {
        DCVIntervalPtr interval(new DCVInterval);
        interval->value = bound;
        interval->label = "to " + std::to_string(bound);
        interval->color = {1, 0.5f, 0, 0.25f};
        depth->addValue(interval);
    }
    depth->setConstrainedDesc(ConstrainedColorValueDesc("geo.lithology",
                                                        ConstrainedColorColumnDesc("colour", "colour", "colour", "id"),
                                                        "id", "name"));
    // Saving writes the new id back into the object, from which the next lines read it.
    admin->CreateUpdateDynamicColorScale(depth);
    ASSERT_NE(depth->getId(), KYR::kInvalidId);
    auto theme = admin->GetDynamicColorScale(depth->getId());
    // The kind has to survive the way through the server as well as the values.
    ASSERT_TRUE(boost::dynamic_pointer_cast<DynamicContinousScale>(theme));
    EXPECT_EQ(theme->getRegEx(), "z;depth*");
    EXPECT_EQ(theme->getNdvColor(), (ColorRGBA{0, 0, 0, 0.5f}));
    EXPECT_FALSE(theme->ndv_color_dominates);
    EXPECT_EQ(theme->accessLevelId, ACCESS_WRITE);
    ASSERT_EQ(theme->getValueCount(), 2u);
    // Values are found by their position written as text: "0" is the first interval.
    EXPECT_EQ(boost::dynamic_pointer_cast<DCVInterval>(theme->getColorValue("0"))->value, 100.0);
    EXPECT_EQ(theme->getColorValue("0")->color, (ColorRGBA{1, 0.5f, 0, 0.25f}));
    EXPECT_EQ(theme->constrainedDesc, depth->constrainedDesc);
    const auto listed = admin->ListDynamicColorScales();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front()->getLabel(), "depth");

    // Colours outside 0..1 never leave the client.
    DCVIntervalPtr tooBright(new DCVInterval);
    // Red is 2 and so above the highest value of 1. The other channels are in range.
    tooBright->color = {2, 0, 0, 1};
    theme->addValue(tooBright);
    EXPECT_THROW(admin->CreateUpdateDynamicColorScale(theme), ex::KYRInvalidArgument);
    // Read again from the server: the two stored intervals are still there, without the third.
    EXPECT_EQ(admin->GetDynamicColorScale(depth->getId())->getValueCount(), 2u);
}

// Calls on other threads while the connection closes and opens again, over and over: each call
// answers or fails as closed, none runs on a freed client, and once the connection is gone no
// client is left (a client read by a call as it was freed, or one never freed, is what the
// sanitizer build reports).
TEST(GrpcCallRunnerTest, CallsOnOtherThreadsWhileTheConnectionClosesNeverRunOnAFreedClient) {
    // The count covers the whole process, so it is taken first and later counts are compared with
    // it instead of with zero.
    const std::size_t before = exports::handlesInUse();
    auto admin = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(admin->isConnected());
    EXPECT_EQ(exports::handlesInUse(), before + 2) << "a connection holds its two clients";
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    // Four threads call on the same connection object and not on forks, since the shared client is
    // what is at stake.
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!done) {
                try {
                    // Counts only calls that returned something; a call that met a closed
                    // connection ends in the handler and the thread tries again.
                    if (admin->GetAllKYRUsers()) ++answered;
                } catch (const ex::KYRRuntimeException&) {
                    // closed meanwhile
                }
            }
        });
    }
    // Each round ends with connect(), so the connection is open after the last one and the callers
    // can still collect their answers.
    for (int round = 0; round < 40; ++round) {
        admin->disconnect();
        admin->connect();
    }
    while (answered < 20) std::this_thread::yield();
    // Set only after at least 20 calls were answered, so the test cannot pass with threads that
    // never got through.
    done = true;
    for (auto& caller : callers) caller.join();
    // After the join no call is running that could hold a client, so the last disconnect has to
    // bring the count back to where it began.
    admin->disconnect();
    EXPECT_EQ(exports::handlesInUse(), before);
}

// The same helper as in the fixture above, repeated for the tests that do not derive from it and
// cannot reach its protected member.
std::set<std::string> names(const auto& list) {
    std::set<std::string> result;
    for (const auto& item : *list) result.insert(item->getName());
    return result;
}

// The calling thread's watch hears of each server call by its name, and of none that only sets a
// flag of the client; the call runs there as without it. A call held by the server on another
// thread keeps its client handle while the connection is disconnected under it, and frees it once
// it has ended (a handle freed under the call, or never freed, is what the sanitizer build reports).
TEST(GrpcCallWatchTest, AWatchHearsEachServerCallAndAHeldCallKeepsItsClientUntilItEndsThoughTheConnectionGoes) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrUserManagement/ListGroups"});
    ASSERT_TRUE(admin->isConnected());
    // Taken with the connection open, so the two clients of the connection are part of this
    // number. The counts further down go below it.
    const std::size_t before = exports::handlesInUse();

    std::vector<std::string> operations;
    // The callback writes into a local vector, so it has to be removed before that goes away.
    exports::setCallWatchOfThisThread([&](std::string_view operation) { operations.emplace_back(operation); });
    const auto users = admin->GetAllKYRUsers();
    ASSERT_TRUE(users);
    EXPECT_TRUE(names(users).contains("admin"));
    ASSERT_FALSE(operations.empty());
    // The number of calls heard is kept rather than fixed, as one operation may need more than one
    // server call.
    const auto heard = operations.size();
    // The two upload flags are set on the gRPC connection type, which the interface pointer does
    // not show.
    auto* grpc = dynamic_cast<KYR::ClientUtils::GrpcNetwork*>(admin.get());
    ASSERT_TRUE(grpc);
    grpc->CancelUploads();
    // Undoes the cancel at once, so the connection is left as it was.
    grpc->AllowUploads();
    EXPECT_EQ(operations.size(), heard) << "a flag of the client was told as a server call: " << operations.back();
    exports::setCallWatchOfThisThread(nullptr);
    EXPECT_EQ(exports::callWatchOfThisThread(), nullptr);
    admin->GetAllKYRUsers();
    EXPECT_EQ(operations.size(), heard) << "a call was told to a watch that had ended";
    // No call is running now, so the watch and the calls made under it have kept no client.
    EXPECT_EQ(exports::handlesInUse(), before);

    std::atomic<bool> ended{false};
    // Runs on a thread of its own, because the call does not return while the server holds it.
    std::thread worker([&] {
        try {
            admin->GetAllKYRGroups();
        } catch (const std::exception&) {
            // closed under the call
        }
        ended = true;
    });
    // Gives the worker time to reach the server. If the call had been answered by then, the checks
    // below would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ended) << "the server answered a held call";
    // Must return although the other thread is still inside a call.
    admin->disconnect();
    EXPECT_FALSE(admin->isConnected());
    // One of the two clients is freed at once, and the other stays because the held call still
    // uses it.
    EXPECT_EQ(exports::handlesInUse(), before - 1) << "the held call's client is not kept";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended) << "the server answered a held call";
    // Lets the server answer, which ends the call and so allows the join.
    kyr_api3_conformance::releaseHeldCalls();
    worker.join();
    EXPECT_TRUE(ended);
    // With the call over its client goes too, and both clients of the connection are gone.
    EXPECT_EQ(exports::handlesInUse(), before - 2) << "the client was not freed when its last call ended";
}

// Stopped work whose upload had gone out whole (the stand-in reads it slowly, the stream's end
// sent long before the stop): the server may have stored it, so the failure is not replaced by
// the work's stop, and says so; a call of the stopped work started afterwards is the work's stop.
TEST(GrpcCallGroupTest, AStoppedUploadSentWholeIsToldAsMaybeStoredNotAsStopped) {
    // The delay applies to this one upload method, so the connection and the creation of the class
    // are not slowed down.
    auto admin = kyr_api3_conformance::freshAdminConnection({"--read-delay", "/KyrStableFeatureApi/UploadNewFeatureFromSfs=400"});
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc def;
    def.name = "slow";
    def.setGeomtype(GeometryTypes::PointSet);
    const auto cls = admin->CreateFeatureClass(def);
    ClientGeometry g;
    g.name = "sent whole";
    g.geometryType = GeometryTypes::PointSet;
    g.vertices = {{0, 0, 0}, {1, 2, 3}};
    // A type of its own outside the exception family: when it is caught, it can only have come
    // from the stop callback.
    struct Stopped {};
    // Shared between this thread, which cancels it, and the threads whose calls belong to it.
    auto group = std::make_shared<CallGroup>();
    // An exception cannot leave its thread, so it is kept here and looked at after the join.
    std::exception_ptr failure;
    std::thread work([&] {
        // As long as this object lives, the calls of this thread belong to the group. The callback
        // is what stopped work throws.
        const CallsOfGroup calls(group, [] { throw Stopped{}; });
        try {
            admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Long enough for this small upload to be sent whole, and short enough to stop it before the
    // delayed answer arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    group->cancel();
    work.join();
    ASSERT_TRUE(failure);
    try {
        // Thrown again so that the handlers can sort it by type. The specific type comes first, as
        // the last handler would take it as well.
        std::rethrow_exception(failure);
    } catch (const ex::MayHaveBeenCarriedOut& e) {
        EXPECT_NE(std::string(e.what()).find("was stopped after it was sent whole, before the server's answer came, so the "
                                             "server may have stored it"),
                  std::string::npos)
            << e.what();
    } catch (const Stopped&) {
        ADD_FAILURE() << "told as stopped work that stored nothing";
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // The group stays cancelled, so a call started in it later does not reach the point of being
    // uncertain and is plainly stopped.
    std::thread later([&] {
        const CallsOfGroup calls(group, [] { throw Stopped{}; });
        EXPECT_THROW(admin->GetAllKYRUsers(), Stopped);
    });
    later.join();
}

// Reading a file whose reader tells what it leaves out only while it reads the body (a GOCAD
// surface): the reading belongs to the thread's call group, so that stopped work ends it, told as
// the work's stop; unstopped, the warning is on the geometry read.
TEST(GrpcCallGroupTest, AStoppedWorkEndsTheReadingOfAFileForWhatItsReaderTells) {
    char name[] = "/tmp/kyr-api3-stop-read-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string path = std::string(name) + "/odd.ts";
    // "WOBBLE {" is the ninth line and no GOCAD keyword. The triangle behind it is still read, so
    // there is a surface to carry the warning.
    std::ofstream(path) << "GOCAD TSurf 1\nHEADER {\nname:odd\n}\nTFACE\nVRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\n"
                           "WOBBLE {\nTRGL 1 2 3\nEND\n";
    const auto bundle = boost::make_shared<FileBundle>(path);
    struct Stopped {};
    auto group = std::make_shared<CallGroup>();
    {
        // The block ends the tie to the group before the folder is removed.
        const CallsOfGroup calls(group, [] { throw Stopped{}; });
        TextFileReader reader;
        // The first reading takes place with the group still running and shows what an undisturbed
        // one gives.
        reader.ReadWrappers(bundle, KYR::Geometry::IFileSerialisable::GOCAD, GeometryTypes::Tin, nullptr);
        const auto read = reader.ReleaseWrapper();
        ASSERT_EQ(read.size(), 1u);
        // Only the wrapping type has the list of warnings. The raw pointer stays valid because
        // read keeps the geometry.
        const auto* wrapped = dynamic_cast<const KYR::Geometry::FileWrappingGeometry*>(read.front().get());
        ASSERT_NE(wrapped, nullptr);
        ASSERT_EQ(wrapped->readerWarnings.size(), 1u);
        EXPECT_NE(wrapped->readerWarnings.front().find("odd.ts, line 9: Ignored unparsable Line"), std::string::npos);

        // From here on work in this group counts as stopped, also work that has yet to begin.
        group->cancel();
        // A reader of its own, so that the empty result below cannot be confused with what the
        // first one held.
        TextFileReader stopped;
        EXPECT_THROW(stopped.ReadWrappers(bundle, KYR::Geometry::IFileSerialisable::GOCAD, GeometryTypes::Tin, nullptr),
                     Stopped);
        // A stopped reading leaves no half-read geometry behind.
        EXPECT_TRUE(stopped.ReleaseWrapper().empty());
    }
    std::filesystem::remove_all(name);
}

// The end of the program closes every connection: a call the server holds ends at once with an
// error instead of waiting for the answer, the connection is closed for later calls (also a fork
// made from it before), its clients are freed although a call ran on them, and a connection
// opened afterwards works as before.
TEST(GrpcCloseAllTest, ClosingEveryConnectionEndsAHeldCallAtOnceAndLeavesNewConnectionsAlone) {
    // As above, the answer to ListGroups is held back, which gives a call that would not end by
    // itself.
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrUserManagement/ListGroups"});
    ASSERT_TRUE(admin->isConnected());
    // Made before the closing, since the closing has to reach forks as well as the connection they
    // came from.
    const auto fork = admin->fork();
    ASSERT_TRUE(fork->isConnected());
    // Contains the clients of both connections, two each.
    const std::size_t before = exports::handlesInUse();

    std::atomic<bool> ended{false};
    // Written by the other thread and read only after the join, so it needs no lock.
    std::string failure;
    std::thread held([&] {
        try {
            admin->GetAllKYRGroups();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Set as the last step, so once it is seen the message has been stored.
        ended = true;
    });
    // Time for the call to reach the server, so that the closing meets a call under way and not
    // one about to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(ended) << "the server answered a held call";
    const auto closing = std::chrono::steady_clock::now();
    GrpcNetwork::closeAllConnections();
    // Looks up to 100 times, 10 milliseconds apart, so waits for about a second at most.
    for (int i = 0; i < 100 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - closing;
    // If closing did not end the call, the server is told to answer after all. The join then
    // returns and the test fails instead of hanging.
    if (!ended) kyr_api3_conformance::releaseHeldCalls();
    held.join();
    // The time was taken before the possible release, so an answer given only then does not count
    // as a quick end.
    EXPECT_LT(took, std::chrono::seconds(1)) << "the held call waited for the server";
    EXPECT_FALSE(failure.empty()) << "a call ended by closing counts as answered";
    // Two connections with two clients each make 4, including the client on which the held call
    // ran.
    EXPECT_EQ(exports::handlesInUse(), before - 4) << "a closed connection keeps its clients";
    for (const auto& connection : {admin, fork}) {
        EXPECT_FALSE(connection->isConnected());
        // Later calls are refused as on a connection closed in the usual way, for the fork as much
        // as for its origin.
        EXPECT_THROW(connection->GetAllKYRUsers(), ex::NoConnection);
    }
    kyr_api3_conformance::releaseHeldCalls();
    // Opened after the closing, to show that it ended the connections of that moment and does not
    // prevent new ones.
    const auto next = kyr_api3_conformance::freshAdminConnection({});
    ASSERT_TRUE(next->isConnected());
    EXPECT_TRUE(next->GetAllKYRUsers());
}

}  // namespace
