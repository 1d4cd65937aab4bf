#include "conformance.h"

#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace KYR::ClientUtils;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::GeometryTypes;
using KYR::Geometry::SRSItemDesc;
namespace ex = KYR::exceptions;
using kyr_api3_conformance::Target;

class ConformanceTest : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        admin = GetParam().freshAdminConnection();
        ASSERT_TRUE(admin && admin->isConnected());
    }

    NetworkPtr connectAs(const std::string& name, bool superUser = false) {
        admin->CreateUser(name, name + "-pw", superUser);
        return admin->reconnect(name, name + "-pw");
    }

    FeatureClassDescPtr makeClass(const NetworkPtr& con, const std::string& name,
                                  GeometryTypes type = GeometryTypes::PointSet) {
        FeatureClassDetailedDesc def;
        def.name = name;
        def.geomtype = type;
        return con->CreateFeatureClass(def);
    }

    static ClientGeometry geometry(const std::string& name, GeometryTypes type = GeometryTypes::PointSet) {
        ClientGeometry g;
        g.name = name;
        g.geometryType = type;
        g.vertices = {{0, 0, 0}, {1, 1, 1}};
        return g;
    }

    OwnerPtr ownerNamed(const std::string& name) {
        const auto owners = admin->GetAllOwners();
        for (const auto& o : *owners) {
            if (o->getName() == name) return o;
        }
        ADD_FAILURE() << "no owner " << name;
        return OwnerPtr(new Owner);
    }

    static std::set<std::string> names(const auto& list) {
        std::set<std::string> result;
        for (const auto& item : *list) result.insert(item->getName());
        return result;
    }

    NetworkPtr admin;
};

// ---- connection and users ---------------------------------------------------------------------

TEST_P(ConformanceTest, ConnectionIdentityForkAndReconnect) {
    EXPECT_TRUE(admin->isSuperUserConnection());
    ASSERT_TRUE(admin->getCurrentKYRUser());
    EXPECT_EQ(admin->getCurrentKYRUser()->getName(), admin->getUserName());
    EXPECT_TRUE(admin->getEndPoint());
    EXPECT_EQ(admin->getEndPoint()->getName(), admin->getEndPointName());
    ASSERT_TRUE(admin->GetStorageVersion());

    NetworkPtr forked = admin->fork();
    ASSERT_TRUE(forked);
    EXPECT_NE(forked.get(), admin.get());
    EXPECT_TRUE(forked->isConnected());  // usable without connect
    EXPECT_EQ(forked->getUserName(), admin->getUserName());
    forked->disconnect();
    EXPECT_FALSE(forked->isConnected());
    EXPECT_TRUE(admin->isConnected());  // independent
    EXPECT_THROW(forked->ListFeatureClasses(), ex::NoConnection);

    NetworkPtr alice = connectAs("alice");
    EXPECT_EQ(alice->getUserName(), "alice");
    EXPECT_FALSE(alice->isSuperUserConnection());
    EXPECT_EQ(alice->getEndPointName(), admin->getEndPointName());
    EXPECT_THROW(admin->reconnect("alice", "wrong"), ex::InvalidUserAccount);
}

TEST_P(ConformanceTest, UsersGroupsAndOwners) {
    auto alice = admin->CreateUser("alice", "pw", false);
    auto bob = admin->CreateUser("bob", "pw", false);
    auto geo = admin->CreateGroup("geologists");
    admin->AddUserToGroup(*alice, *geo);

    EXPECT_TRUE(names(admin->GetAllKYRUsers()).contains("alice"));
    EXPECT_EQ(names(admin->GetAllKYRGroups()), std::set<std::string>{"geologists"});
    EXPECT_EQ(names(admin->GetGroupsByUser(*alice)), std::set<std::string>{"geologists"});
    EXPECT_TRUE(admin->GetGroupsByUser(*bob)->empty());
    EXPECT_THROW(admin->CreateUser("ALICE", "pw", false), ex::NameAlreadyExists);
    EXPECT_THROW(admin->CreateGroup(""), ex::KYRInvalidArgument);

    auto asAlice = admin->reconnect("alice", "pw");
    EXPECT_EQ(names(asAlice->GetOwners()), (std::set<std::string>{"alice", "geologists"}));
    EXPECT_EQ(names(asAlice->GetGroupsByCurrentUser()), std::set<std::string>{"geologists"});
    EXPECT_TRUE(names(asAlice->GetAllOwners()).contains("bob"));
    // administration needs a super user
    EXPECT_THROW(asAlice->CreateUser("carol", "pw", false), ex::KYRRuntimeException);
    EXPECT_THROW(asAlice->DropUser(*bob), ex::KYRRuntimeException);

    asAlice->ChangeUserPassword("pw", "new");
    EXPECT_THROW(asAlice->ChangeUserPassword("pw", "newer"), ex::InvalidUserAccount);
    EXPECT_THROW(admin->reconnect("alice", "pw"), ex::InvalidUserAccount);
    EXPECT_NO_THROW(admin->reconnect("alice", "new"));

    admin->DropUserFromGroup(*alice, *geo);
    EXPECT_TRUE(admin->GetGroupsByUser(*alice)->empty());
    admin->DropGroup(*geo);
    admin->DropUser(*bob);
    EXPECT_FALSE(names(admin->GetAllKYRUsers()).contains("bob"));
    EXPECT_THROW(admin->reconnect("bob", "pw"), ex::InvalidUserAccount);
}

TEST_P(ConformanceTest, RightsOnFeatureClasses) {
    auto alice = connectAs("alice");
    auto bob = connectAs("bob");
    auto cls = makeClass(alice, "wells");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->getOwner()->getName(), "alice");
    EXPECT_EQ(cls->getFullName(), "alice.wells");

    // bob sees nothing until granted
    EXPECT_TRUE(bob->ListFeatureClasses()->empty());
    EXPECT_THROW(bob->GetFeatureClassDescription(*cls), ex::KYRRuntimeException);

    OwnerPtr bobOwner = ownerNamed("bob");
    EXPECT_THROW(bob->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_WRITE), ex::KYRRuntimeException);
    alice->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_READ);
    EXPECT_EQ(names(bob->ListFeatureClasses()), std::set<std::string>{"wells"});
    EXPECT_THROW(bob->RenameFeatureClass(*cls, "w2"), ex::KYRRuntimeException);

    alice->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_WRITE);
    EXPECT_EQ(bob->RenameFeatureClass(*cls, "w2")->getName(), "w2");
    auto rights = alice->listAccessRightsOfFeatureClass(*cls);
    ASSERT_EQ(rights->size(), 1u);
    EXPECT_EQ((*rights)[0]->accessLevel, ACCESS_WRITE);
    EXPECT_THROW(alice->grantAccessRightOnFeatureClass(*cls, *bobOwner, 9), ex::KYRInvalidArgument);

    alice->revokeAccessRightFromFeatureClass(*cls, *bobOwner);
    EXPECT_TRUE(bob->ListFeatureClasses()->empty());
    EXPECT_EQ(admin->ListFeatureClasses()->size(), 1u);  // the super user sees everything

    auto levels = admin->ListAccessLevels();
    EXPECT_EQ(levels->size(), 3u);
}

// ---- feature classes --------------------------------------------------------------------------

TEST_P(ConformanceTest, FeatureClassLifecycleAndProperties) {
    auto cls = makeClass(admin, "horizons", GeometryTypes::Tin);
    EXPECT_THROW(makeClass(admin, "HORIZONS"), ex::NameAlreadyExists);
    EXPECT_THROW(makeClass(admin, ""), ex::KYRInvalidArgument);

    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto stored = admin->AppendObjectProperty(*cls, depth, "");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->getId(), KYR::kInvalidId);
    EXPECT_EQ(stored->getType(), KYR::DataType::Double);
    EXPECT_THROW(admin->AppendObjectProperty(*cls, depth, ""), ex::NameAlreadyExists);
    EXPECT_THROW(admin->AppendObjectProperty(*cls, depth, "no such kind"), ex::KYRRuntimeException);

    TableAttributeDesc porosity;
    porosity.name = "Porosity";
    porosity.type = KYR::DataType::Float;
    auto simplex = admin->AppendSimplexProperty(*cls, porosity, "");
    auto list = admin->GetSimplexPropertyList(*cls);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->contains("POROSITY"));  // names compare without case

    PropertyAliasMap aliases;
    aliases[1] = PropertyAliasPtr(new PropertyAlias{KYR::kInvalidId, "Tiefe", "de"});
    admin->CreateUpdateObjectPropertyAlias(*stored, aliases);

    admin->RenameProperty(*cls, stored, "Depth_m");
    auto detailed = admin->GetFeatureClassDescription(*cls);
    EXPECT_TRUE(detailed->getObjectProperties().contains("depth_m"));
    EXPECT_FALSE(detailed->getObjectProperties().contains("depth"));
    ASSERT_TRUE(detailed->objectPropertyAliases.contains("Depth_m"));
    EXPECT_EQ(detailed->objectPropertyAliases.at("Depth_m").at(1)->getAlias(), "Tiefe");

    admin->DeleteProperty(*simplex);
    EXPECT_TRUE(admin->GetSimplexPropertyList(*cls)->empty());
    admin->DeleteProperty(static_cast<const ObjectPropertyDesc&>(*stored));
    EXPECT_TRUE(admin->GetFeatureClassDescription(*cls)->getObjectProperties().empty());
    EXPECT_THROW(admin->DeleteProperty(static_cast<const ObjectPropertyDesc&>(*stored)), ex::KYRRuntimeException);

    admin->ProtectFeatureClass(*cls);
    EXPECT_THROW(admin->RenameFeatureClass(*cls, "x"), ex::KYRRuntimeException);
    EXPECT_THROW(admin->AppendObjectProperty(*cls, depth, ""), ex::KYRRuntimeException);
    admin->DeprotectFeatureClass(*cls);
    EXPECT_EQ(admin->RenameFeatureClass(*cls, "surfaces")->getName(), "surfaces");

    admin->CreateGroup("geo");
    OwnerPtr geoOwner = ownerNamed("geo");
    auto moved = admin->ChownFeatureClass(*cls, *geoOwner, "");
    EXPECT_EQ(moved->getFullName(), "geo.surfaces");

    EXPECT_EQ(admin->ListFeatureClassesDetailed()->size(), 1u);
    admin->DeleteFeatureClass(*cls);
    EXPECT_TRUE(admin->ListFeatureClasses()->empty());
}

// ---- features, locks and commits ---------------------------------------------------------------

TEST_P(ConformanceTest, FeaturesLocksAndCommits) {
    auto alice = connectAs("alice");
    auto bob = connectAs("bob");
    auto cls = makeClass(admin, "points");
    OwnerPtr bobOwner = ownerNamed("bob");
    OwnerPtr aliceOwner = ownerNamed("alice");
    admin->grantAccessRightOnFeatureClass(*cls, *aliceOwner, ACCESS_WRITE);
    admin->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_WRITE);

    const Id commit = alice->BeginCommit("first import");
    auto f1 = alice->UploadNewFeature(geometry("p1"), *cls, commit, false);
    auto f2 = alice->UploadNewFeature(geometry("p2"), *cls, commit, false);
    EXPECT_THROW(alice->UploadNewFeature(geometry("tin", GeometryTypes::Tin), *cls, commit, false),
                 ex::KYRInvalidArgument);
    EXPECT_THROW(alice->UploadNewFeature(geometry("p3"), *cls, 999999, false), ex::CommitFailed);
    EXPECT_EQ(names(bob->ListAllFeatures(*cls)), (std::set<std::string>{"p1", "p2"}));
    EXPECT_EQ(admin->GetFeatureDescByGeomId(f1->getGeometryId())->getName(), "p1");
    EXPECT_EQ(admin->ResolveFeatureClassFromGeometryId(f2->getGeometryId())->getName(), "points");
    EXPECT_THROW(admin->GetFeatureDescByGeomId(123456789), ex::GeometryIdUnknown);

    auto commits = admin->ListCommits();
    ASSERT_FALSE(commits->empty());
    EXPECT_EQ((*commits)[0]->getMessage(), "first import");
    EXPECT_EQ(admin->ShowCommit(commit)->size(), 2u);

    // locks
    auto lock = alice->LockGeometry({f1->getGeometryId()}, "editing");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->getUserName(), "alice");
    EXPECT_EQ(bob->GetLockInfo(f1->getGeometryId())->getLockid(), lock->getLockid());
    EXPECT_FALSE(bob->GetLockInfo(f2->getGeometryId()));
    EXPECT_EQ(bob->GetFeatureDescByGeomId(f1->getGeometryId())->getLockState(), LOCK_LOCKED);
    EXPECT_THROW(bob->LockGeometry({f2->getGeometryId(), f1->getGeometryId()}, "mine"), ex::GeometryIsLocked);
    EXPECT_FALSE(bob->GetLockInfo(f2->getGeometryId()));  // a refused lock locks nothing
    EXPECT_THROW(bob->UpdateFeature(geometry("p1b"), f1->getGeometryId(), *cls, KYR::kInvalidId, false),
                 ex::GeometryIsLocked);
    EXPECT_THROW(bob->DeleteFeature(*f1, false), ex::GeometryIsLocked);
    EXPECT_THROW(bob->UnlockByKey(lock->getLockid()), ex::KYRRuntimeException);
    EXPECT_THROW(admin->DeleteFeatureClass(*cls), ex::GeometryIsLocked);

    // the lock holder updates; without keeping the lock it is released
    auto updated = alice->UpdateFeature(geometry("p1-new"), f1->getGeometryId(), *cls, KYR::kInvalidId, false);
    EXPECT_EQ(updated->getName(), "p1-new");
    EXPECT_FALSE(alice->GetLockInfo(f1->getGeometryId()));
    EXPECT_THROW(alice->UnlockByKey(lock->getLockid()), ex::LockKeyDoesNotExist);
    EXPECT_THROW(alice->UpdateFeature(geometry("again"), f1->getGeometryId(), *cls, KYR::kInvalidId, false),
                 ex::LockKeyDoesNotExist);
    EXPECT_NO_THROW(bob->InstantUpdateFeature(geometry("p2-new"), f2->getGeometryId(), *cls, KYR::kInvalidId, false));

    // the update without commit key made a commit of its own
    auto byFeature = admin->ListCommitsByFeature(*f1);
    ASSERT_EQ(byFeature->size(), 2u);
    EXPECT_EQ((*byFeature)[0]->getMessage(), "auto-created commit");

    EXPECT_THROW(bob->EditCommitMessage(commit, "not mine"), ex::KYRRuntimeException);
    alice->EditCommitMessage(commit, "first import, fixed");
    EXPECT_EQ(admin->ListCommits()->back()->getMessage(), "first import, fixed");

    auto lock2 = bob->LockGeometry({f2->getGeometryId()}, "");
    bob->UnlockByKey(lock2->getLockid());
    EXPECT_FALSE(bob->GetLockInfo(f2->getGeometryId()));

    alice->DeleteFeature(*f1, false);
    EXPECT_EQ(names(admin->ListAllFeatures(*cls)), std::set<std::string>{"p2-new"});
}

TEST_P(ConformanceTest, ObjectPropertyValues) {
    auto cls = makeClass(admin, "wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto depthDesc = admin->AppendObjectProperty(*cls, depth, "");
    auto f = admin->UploadNewFeature(geometry("w1"), *cls, KYR::kInvalidId, false);

    auto values = admin->GetObjectPropertyValuesOfFeatureClass(*cls);
    ASSERT_EQ(values->size(), 1u);
    const auto& row = values->at(f->getId());
    ASSERT_TRUE(row.contains("DEPTH"));
    EXPECT_TRUE(row.at("depth")->isNullValue());
    EXPECT_THROW(row.at("depth")->getAs<double>(), ex::IsNull);

    ObjectPropertyValues change;
    change[f->getId()]["Depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, 1234.5));
    admin->UpdateObjectPropertyValues(*cls, change);
    auto after = admin->GetObjectPropertyValuesOfFeatureClass(*cls);
    EXPECT_DOUBLE_EQ(after->at(f->getId()).at("depth")->getAs<double>(), 1234.5);
    EXPECT_THROW(after->at(f->getId()).at("depth")->getAs<std::string>(), ex::BadCast);

    // a refused update changes nothing
    ObjectPropertyValues bad;
    bad[f->getId()]["depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, 1.0));
    bad[f->getId()]["missing"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, 2.0));
    try {
        admin->UpdateObjectPropertyValues(*cls, bad);
        ADD_FAILURE() << "unknown column accepted";
    } catch (const ex::ColumnNotFound& error) {
        EXPECT_EQ(error.column, "missing");
    }
    ObjectPropertyValues wrongType;
    wrongType[f->getId()]["depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, std::string("deep")));
    EXPECT_THROW(admin->UpdateObjectPropertyValues(*cls, wrongType), ex::BadCast);
    EXPECT_DOUBLE_EQ(admin->GetObjectPropertyValuesOfFeatureClass(*cls)->at(f->getId()).at("depth")->getAs<double>(),
                     1234.5);
}

// ---- SRS and colours ---------------------------------------------------------------------------

TEST_P(ConformanceTest, SrsRegistry) {
    SRSItemDesc utm;
    utm.name = "UTM 32N";
    utm.proj4 = "+proj=utm +zone=32 +datum=WGS84";
    utm.codeType = "EPSG";
    utm.codeValue = "32632";
    auto stored = admin->InsertSRS(utm);
    ASSERT_TRUE(stored);
    EXPECT_THROW(admin->InsertSRS(utm), ex::NameAlreadyExists);
    SRSItemDesc empty;
    empty.name = "nothing";
    EXPECT_THROW(admin->InsertSRS(empty), ex::KYRInvalidArgument);

    auto all = admin->ListAllSRS();
    EXPECT_EQ(all->getByKey(stored->getId())->getName(), "UTM 32N");
    EXPECT_EQ(all->getByName("utm 32n")->getId(), stored->getId());
    EXPECT_EQ(all->getByCodeAndCodeType("32632", "epsg")->getId(), stored->getId());
    EXPECT_FALSE(all->getByKey(-5));

    auto cls = makeClass(admin, "grid");
    admin->ChangeSRSForFeatureClass(stored->getRef(), *cls, false);
    EXPECT_EQ(admin->GetFeatureClassDescription(*cls)->getSrs().id, stored->getId());
    EXPECT_THROW(admin->ChangeSRSForFeatureClass({987654}, *cls, false), ex::KYRNotFound);
    EXPECT_THROW(admin->DeleteSRS(*stored), ex::SRSStillInUseException);
    admin->ChangeSRSForFeatureClass({}, *cls, false);
    admin->DeleteSRS(*stored);
    EXPECT_TRUE(admin->ListAllSRS()->empty());
    EXPECT_THROW(admin->DeleteSRS(*stored), ex::KYRNotFound);
}

TEST_P(ConformanceTest, ColourSchemesMapsAndThemes) {
    ColorScheme scheme;
    scheme.name = "lithology";
    scheme.values = {{1, "sand", {255, 255, 0, 255}}, {2, "clay", {128, 64, 0, 255}}};
    auto discrete = admin->CreateDiscreteColorScheme(scheme);
    EXPECT_EQ(discrete->type, ColorScheme::Discrete);
    EXPECT_THROW(admin->CreateContinuousColorScheme(scheme), ex::NameAlreadyExists);
    scheme.name = "heat";
    auto continuous = admin->CreateContinuousColorScheme(scheme);
    EXPECT_EQ(names(admin->ListColorSchemes()), (std::set<std::string>{"heat", "lithology"}));

    discrete->values.pop_back();
    EXPECT_EQ(admin->UpdateDiscreteColorScheme(*discrete)->values.size(), 1u);
    EXPECT_THROW(admin->UpdateContinuousColorScheme(*discrete), ex::KYRInvalidArgument);
    admin->DeleteColorScheme(*continuous);
    EXPECT_THROW(admin->DeleteColorScheme(*continuous), ex::KYRNotFound);

    ColorMap map;
    map.name = "depth";
    map.type = ColorMap::Continuous;
    map.entries = {{0, "", {0, 0, 255, 255}}, {1000, "", {255, 0, 0, 255}}};
    auto storedMap = admin->CreateColorMap(map);
    EXPECT_EQ(*admin->GetColorMap(storedMap->getId()), *storedMap);

    DynamicColorScale theme;
    theme.label = "depth theme";
    theme.propertyName = "depth";
    theme.colorMapId = storedMap->getId();
    auto storedTheme = admin->CreateUpdateDynamicColorScale(theme);
    EXPECT_NE(storedTheme->getId(), KYR::kInvalidId);
    storedTheme->label = "renamed";
    admin->CreateUpdateDynamicColorScale(*storedTheme);
    EXPECT_EQ(admin->GetDynamicColorScale(storedTheme->getId())->getLabel(), "renamed");
    EXPECT_EQ(admin->ListDynamicColorScales()->size(), 1u);
    theme.colorMapId = 424242;
    EXPECT_THROW(admin->CreateUpdateDynamicColorScale(theme), ex::KYRInvalidArgument);

    EXPECT_THROW(admin->DeleteColorMap(storedMap->getId()), ex::KYRRuntimeException);  // still used
    admin->DropDynamicColorScale(storedTheme->getId());
    admin->DeleteColorMap(storedMap->getId());
    EXPECT_TRUE(admin->ListColorMaps()->empty());
}

// ---- query filters and model management ---------------------------------------------------------

TEST_P(ConformanceTest, StoredQueryFilters) {
    NewQueryFilter filter;
    filter.name = "north";
    filter.featureClassFilter = R"({"classes":["wells"]})";
    filter.area.reset(new AreaLimiter);
    filter.area->box = {0, 0, -100, 10, 10, 0};
    auto stored = admin->createQueryFilter(filter);
    auto summaries = admin->listQueryFilterSummaries();
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0]->getName(), "north");
    auto loaded = admin->getQueryFilter(stored->getId());
    EXPECT_EQ(loaded->featureClassFilter, filter.featureClassFilter);
    ASSERT_TRUE(loaded->area);
    EXPECT_EQ(loaded->area->box, filter.area->box);

    auto bob = connectAs("bob");
    EXPECT_THROW(bob->deleteQueryFilter(stored->getId()), ex::KYRRuntimeException);
    admin->deleteQueryFilter(stored->getId());
    EXPECT_THROW(admin->getQueryFilter(stored->getId()), ex::KYRNotFound);
}

TEST_P(ConformanceTest, ModelElementsAndLinks) {
    Element e;
    e.name = "Model A";
    auto model = admin->CreateElement(e, false);
    EXPECT_THROW(admin->CreateElement(e, false), ex::DuplicateName);
    e.name = "Unit 1";
    auto unit = admin->CreateElement(e, false);

    auto top = admin->CreateLinkAdjacency(0, model->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
    auto below = admin->CreateLinkAdjacency(top->getLinkId(), unit->getId(), LinkTargetType::Element, KYR::kInvalidId, 1);
    EXPECT_THROW(admin->CreateLinkAdjacency(below->getLinkId(), model->getId(), LinkTargetType::Element,
                                            KYR::kInvalidId, 0),
                 ex::KYRInvalidArgument);
    EXPECT_THROW(admin->CreateLinkAdjacency(0, 987654, LinkTargetType::Element, KYR::kInvalidId, 0), ex::KYRNotFound);

    auto cls = makeClass(admin, "pts");
    auto f = admin->UploadNewFeature(geometry("p"), *cls, KYR::kInvalidId, false);
    auto featureLink = admin->CreateLinkAdjacency(top->getLinkId(), f->getGeometryId(), LinkTargetType::Feature,
                                                  KYR::kInvalidId, 0);

    auto children = admin->GetChilds(top->getLinkId());
    ASSERT_EQ(children->size(), 2u);
    auto* first = dynamic_cast<LinkedFeatureDesc*>((*children)[0].get());
    auto* second = dynamic_cast<LinkedElement*>((*children)[1].get());
    ASSERT_TRUE(first && first->feature);
    ASSERT_TRUE(second && second->element);
    EXPECT_EQ(first->feature->getName(), "p");
    EXPECT_EQ(second->element->getName(), "Unit 1");

    admin->UpdateLinkAdjacencySiblingRank(featureLink->getLinkId(), 5);
    EXPECT_TRUE(dynamic_cast<LinkedElement*>((*admin->GetChilds(top->getLinkId()))[0].get()));

    // linked things cannot go
    try {
        admin->DropElement(unit->getId());
        ADD_FAILURE() << "linked element dropped";
    } catch (const ex::NodeStillLinkedTo& error) {
        ASSERT_TRUE(error.links);
        ASSERT_EQ(error.links->size(), 1u);
        EXPECT_EQ((*error.links)[0]->getLinkId(), below->getLinkId());
    }
    EXPECT_THROW(admin->DeleteFeature(*f, false), ex::NodeStillLinkedTo);
    EXPECT_THROW(admin->DeleteFeatureClass(*cls), ex::NodeStillLinkedTo);

    auto elements = admin->GetAllElements();
    EXPECT_TRUE(std::all_of(elements->begin(), elements->end(), [](const auto& el) { return el->assigned; }));

    e = *unit;
    e.name = "model a";
    EXPECT_THROW(admin->RenameElement(e, false), ex::DuplicateName);
    e.name = "Unit One";
    EXPECT_EQ(admin->RenameElement(e, false)->getName(), "Unit One");

    admin->DropLinkAdjacency(top->getLinkId());  // with everything below it
    EXPECT_TRUE(admin->GetChilds(0)->empty());
    EXPECT_THROW(admin->GetChilds(below->getLinkId()), ex::KYRNotFound);
    admin->DropElement(unit->getId());
    admin->DeleteFeature(*f, false);
    EXPECT_EQ(names(admin->GetElements()), std::set<std::string>{"Model A"});
}

TEST_P(ConformanceTest, EveryOperationNeedsAConnection) {
    NetworkPtr closed = admin->fork();
    closed->disconnect();
    const std::vector<std::function<void()>> calls = {
        [&] { closed->ListFeatureClasses(); },
        [&] { closed->ListAllSRS(); },
        [&] { closed->GetOwners(); },
        [&] { closed->ListColorSchemes(); },
        [&] { closed->BeginCommit("x"); },
        [&] { closed->GetChilds(0); },
        [&] { closed->listQueryFilterSummaries(); },
    };
    for (const auto& call : calls) EXPECT_THROW(call(), ex::NoConnection);
    closed->connect();
    EXPECT_NO_THROW(closed->ListFeatureClasses());
}

Target fakeTarget() {
    return {"FakeNetwork", [] {
                auto server = FakeServer::create();
                NetworkPtr con = server->connection("admin", "admin");
                con->connect();
                return con;
            }};
}

INSTANTIATE_TEST_SUITE_P(Implementations, ConformanceTest, ::testing::Values(fakeTarget()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
