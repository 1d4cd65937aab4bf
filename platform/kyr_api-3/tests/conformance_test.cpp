/*
 * Runs one set of behaviour checks against every target in the instantiation at the end: the
 * in-process fake and the one that conformance.h declares. SetUp skips a case listed in the
 * target's gaps, or else opens a super-user connection to a fresh server, which is why the tests
 * may expect exact list sizes and reuse the same names. Further users log in to that same server
 * through connectAs, so one test can watch rights and locks from several sessions. Refusals are
 * checked by exception type, and often followed by a read that shows nothing was changed. A new
 * target has to meet both.
 */
#include "conformance.h"

#include "kyr_api-3/fake_network.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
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
    // The name of a running case has the target's name behind a slash, as in
    // "SrsRegistry/FakeNetwork". Cutting at the slash gives "SrsRegistry", the key used in the
    // gaps, so renaming a test means renaming its gap entry too. A skip or a failed assertion here
    // keeps the test body from running, so the bodies can use admin without checking it.
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name = name.substr(0, name.find('/'));
        if (auto gap = GetParam().gaps.find(name); gap != GetParam().gaps.end()) GTEST_SKIP() << gap->second;
        admin = GetParam().freshAdminConnection();
        ASSERT_TRUE(admin && admin->isConnected());
    }

    // Creates the account and logs in with it, with the password derived from the name. It works
    // once per name in a test, because a second CreateUser with that name is refused. The result
    // is a further connection; admin stays logged in and usable beside it.
    NetworkPtr connectAs(const std::string& name, bool superUser = false) {
        admin->CreateUser(name, name + "-pw", superUser);
        return admin->reconnect(name, name + "-pw");
    }

    // The class belongs to the user of the connection passed in, which decides who may change it
    // later. The default type is the same as that of geometry() below, so features made by the two
    // helpers fit together.
    FeatureClassDescPtr makeClass(const NetworkPtr& con, const std::string& name,
                                  GeometryTypes type = GeometryTypes::PointSet) {
        FeatureClassDetailedDesc def;
        def.name = name;
        def.setGeomtype(type);
        return con->CreateFeatureClass(def);
    }

    // Has two vertices, so a test that adds a simplex property without replacing the vertices
    // gives it two values.
    static ClientGeometry geometry(const std::string& name, GeometryTypes type = GeometryTypes::PointSet) {
        ClientGeometry g;
        g.name = name;
        g.geometryType = type;
        g.vertices = {{0, 0, 0}, {1, 1, 1}};
        return g;
    }

    // On a miss it records a failure and returns an empty owner instead of null, because the
    // callers dereference the result at once. The list is kept in a local variable since the loop
    // only refers to it; looping over the dereferenced temporary would leave the loop with a list
    // already released.
    OwnerPtr ownerNamed(const std::string& name) {
        const auto owners = admin->GetAllOwners();
        for (const auto& o : *owners) {
            if (o->getName() == name) return o;
        }
        ADD_FAILURE() << "no owner " << name;
        return OwnerPtr(new Owner);
    }

    // A set drops order and duplicates, so the comparisons hold for any listing order. Where the
    // number of entries matters, the tests check the size separately.
    static std::set<std::string> names(const auto& list) {
        std::set<std::string> result;
        for (const auto& item : *list) result.insert(item->getName());
        return result;
    }

    static Element element(const std::string& name) {
        Element e;
        e.name = name;
        return e;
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

    // A fork is a second session of the same user that is already logged in. Closing it must leave
    // the original open, and a call on the closed one must throw NoConnection, not open it again
    // silently.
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
    // User names are compared without case, so "ALICE" collides with the "alice" created above.
    EXPECT_THROW(admin->CreateUser("ALICE", "pw", false), ex::NameAlreadyExists);
    EXPECT_THROW(admin->CreateGroup(""), ex::KYRInvalidArgument);

    auto asAlice = admin->reconnect("alice", "pw");
    // GetOwners lists the names under which the current user may own things: the user and the
    // user's groups. GetAllOwners lists the others too, so bob appears only there.
    EXPECT_EQ(names(asAlice->GetOwners()), (std::set<std::string>{"alice", "geologists"}));
    EXPECT_EQ(names(asAlice->GetGroupsByCurrentUser()), std::set<std::string>{"geologists"});
    EXPECT_TRUE(names(asAlice->GetAllOwners()).contains("bob"));
    // administration needs a super user
    EXPECT_THROW(asAlice->CreateUser("carol", "pw", false), ex::KYRRuntimeException);
    EXPECT_THROW(asAlice->DropUser(*bob), ex::KYRRuntimeException);

    // A change needs the current password. After the first call that is "new", so the second call,
    // still giving "pw", is refused, and so is a login with the old password.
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

// Follows one class through the levels for a second user: invisible without a grant, listed but
// fixed with read access, renamable with write access, and invisible again after the revocation.
// The description that alice got is also used on bob's connection, so the server has to check the
// rights itself and cannot rely on who holds a description.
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
    // Without any right on the class, bob cannot give himself one.
    EXPECT_THROW(bob->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_WRITE), ex::KYRRuntimeException);
    alice->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_READ);
    EXPECT_EQ(names(bob->ListFeatureClasses()), std::set<std::string>{"wells"});
    EXPECT_THROW(bob->RenameFeatureClass(*cls, "w2"), ex::KYRRuntimeException);

    alice->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_WRITE);
    EXPECT_EQ(bob->RenameFeatureClass(*cls, "w2")->getName(), "w2");
    auto rights = alice->listAccessRightsOfFeatureClass(*cls);
    // Granting again to the same owner replaces the level. After read and then write there is one
    // entry, with write, not two.
    ASSERT_EQ(rights->size(), 1u);
    EXPECT_EQ((*rights)[0]->accessLevel, ACCESS_WRITE);
    EXPECT_THROW(alice->grantAccessRightOnFeatureClass(*cls, *bobOwner, 9), ex::KYRInvalidArgument);

    alice->revokeAccessRightFromFeatureClass(*cls, *bobOwner);
    EXPECT_TRUE(bob->ListFeatureClasses()->empty());
    // Only bob's right was taken away; the class itself is still there, as the super user's list
    // shows.
    EXPECT_EQ(admin->ListFeatureClasses()->size(), 1u);  // the super user sees everything

    auto levels = admin->ListAccessLevels();
    EXPECT_EQ(levels->size(), 3u);
}

// ---- feature classes --------------------------------------------------------------------------

TEST_P(ConformanceTest, ClassDescriptionsAreCopiesOfTheStoredClass) {
    auto cls = makeClass(admin, "wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto stored = admin->AppendObjectProperty(*cls, depth, "");
    PropertyAliasMap aliases;
    aliases[kOwnAliasKey] = PropertyAliasPtr(new PropertyAlias("Tiefe", AccessLevel{ACCESS_READ, "read"}, false));
    admin->CreateUpdateObjectPropertyAlias(*stored, aliases);

    // Change everything a caller can reach through the returned description.
    auto first = admin->GetFeatureClassDescription(*cls);
    ASSERT_TRUE(first->getOwner());
    first->owner->name = "intruder";
    first->objectProperties.at("depth")->name = "changed";
    first->objectProperties.at("depth")->type = KYR::DataType::Text;
    first->objectPropertyAliases.at("depth").at(kOwnAliasKey)->alias = "changed";
    first->simplexProperties.clear();
    auto simple = first->getSimpleDesc();
    simple->owner->name = "other";

    // Read afresh from the server. If the first description had shared records with the store, the
    // changes above would show here as the owner "intruder", a property named "changed" and the
    // type Text.
    auto second = admin->GetFeatureClassDescription(*cls);
    EXPECT_EQ(second->getOwner()->getName(), admin->getUserName());
    ASSERT_TRUE(second->getObjectProperties().contains("depth"));
    EXPECT_EQ(second->getObjectProperties().at("depth")->getName(), "depth");
    EXPECT_EQ(second->getObjectProperties().at("depth")->getType(), KYR::DataType::Double);
    const auto& alias = second->objectPropertyAliases.at("depth").at(kOwnAliasKey);
    EXPECT_EQ(alias->getAlias(), "Tiefe");
    EXPECT_EQ(alias->getAccessLevel().getId(), ACCESS_READ);
    EXPECT_FALSE(alias->isConstrainedColumnAlias());
    EXPECT_EQ(first->getOwner()->getName(), "intruder");  // the simple copy owns its owner record
}

// Takes one class through its whole life, and the steps build on each other: the property is
// created, given an alias, renamed and deleted before the class is protected, released, renamed,
// given to a group and dropped. The description from the creation serves throughout, although the
// class has a new name and owner by the end.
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
    aliases[kOwnAliasKey] = PropertyAliasPtr(new PropertyAlias{KYR::kInvalidId, "Tiefe", "de"});
    admin->CreateUpdateObjectPropertyAlias(*stored, aliases);

    // The alias belongs to the property, not to its name: after the change from "depth" to
    // "Depth_m" it must be found under the new name, and nothing may be left under the old one.
    admin->RenameProperty(*cls, stored, "Depth_m");
    auto detailed = admin->GetFeatureClassDescription(*cls);
    EXPECT_TRUE(detailed->getObjectProperties().contains("depth_m"));
    EXPECT_FALSE(detailed->getObjectProperties().contains("depth"));
    ASSERT_TRUE(detailed->objectPropertyAliases.contains("Depth_m"));
    EXPECT_EQ(detailed->objectPropertyAliases.at("Depth_m").at(kOwnAliasKey)->getAlias(), "Tiefe");

    admin->DeleteProperty(*simplex);
    EXPECT_TRUE(admin->GetSimplexPropertyList(*cls)->empty());
    // The cast makes the argument an ObjectPropertyDesc, so this call deletes an object property
    // where the one above deleted a simplex property. Deleting it a second time must throw and not
    // pass as already done.
    admin->DeleteProperty(static_cast<const ObjectPropertyDesc&>(*stored));
    EXPECT_TRUE(admin->GetFeatureClassDescription(*cls)->getObjectProperties().empty());
    EXPECT_THROW(admin->DeleteProperty(static_cast<const ObjectPropertyDesc&>(*stored)), ex::KYRRuntimeException);

    // Protection also stops the super user: neither a new name nor a new property is accepted
    // until it is lifted. After that the same rename call works.
    admin->ProtectFeatureClass(*cls);
    EXPECT_THROW(admin->RenameFeatureClass(*cls, "x"), ex::KYRRuntimeException);
    EXPECT_THROW(admin->AppendObjectProperty(*cls, depth, ""), ex::KYRRuntimeException);
    admin->DeprotectFeatureClass(*cls);
    EXPECT_EQ(admin->RenameFeatureClass(*cls, "surfaces")->getName(), "surfaces");

    admin->CreateGroup("geo");
    OwnerPtr geoOwner = ownerNamed("geo");
    // The empty last argument keeps the class's name. The full name is made of owner and name, so
    // "surfaces" now appears as "geo.surfaces".
    auto moved = admin->ChownFeatureClass(*cls, *geoOwner, "");
    EXPECT_EQ(moved->getFullName(), "geo.surfaces");

    // One class in the list also shows that the refused creations, with a taken name and with an
    // empty one, left nothing behind.
    EXPECT_EQ(admin->ListFeatureClassesDetailed()->size(), 1u);
    admin->DeleteFeatureClass(*cls);
    EXPECT_TRUE(admin->ListFeatureClasses()->empty());
}

// A class keeps the tags it was defined with; the default tag goes with every class that is no
// shapefile collection.
TEST_P(ConformanceTest, FeatureClassTagsAreStored) {
    using Tags = std::set<FeatureClassTag>;
    const struct {
        const char* name;
        Tags tags;
    } cases[] = {
        {"plain", {FeatureClassTag::Default}},
        {"textured", {FeatureClassTag::Default, FeatureClassTag::TexturedGeometry}},
        {"shapes", {FeatureClassTag::ShapefileCollection}},
        {"textured_shapes", {FeatureClassTag::TexturedGeometry, FeatureClassTag::ShapefileCollection}},
    };
    for (const auto& c : cases) {
        // The tags go in with the definition and are checked on three ways back: in the answer to
        // the creation, in a fresh description and in the list of classes.
        FeatureClassDetailedDesc def;
        def.name = c.name;
        def.tags = c.tags;
        const auto created = admin->CreateFeatureClass(def);
        EXPECT_EQ(created->getTags(), c.tags) << c.name;
        EXPECT_EQ(admin->GetFeatureClassDescription(*created)->getTags(), c.tags) << c.name;
    }
    // The order of the list is not fixed, so each listed class is matched to its case by name. The
    // list is held in a variable to keep it alive during the loop.
    const auto all = admin->ListFeatureClasses();
    for (const auto& listed : *all) {
        for (const auto& c : cases) {
            if (listed->getName() == c.name) {
                EXPECT_EQ(listed->getTags(), c.tags) << c.name;
            }
        }
    }
}

// ---- features, locks and commits ---------------------------------------------------------------

TEST_P(ConformanceTest, FeaturesLocksAndCommits) {
    // Three sessions work on one class: admin owns it, alice and bob may both write. Since bob has
    // all the rights he needs, what stops him in the middle part can only be alice's lock.
    auto alice = connectAs("alice");
    auto bob = connectAs("bob");
    auto cls = makeClass(admin, "points");
    OwnerPtr bobOwner = ownerNamed("bob");
    OwnerPtr aliceOwner = ownerNamed("alice");
    admin->grantAccessRightOnFeatureClass(*cls, *aliceOwner, ACCESS_WRITE);
    admin->grantAccessRightOnFeatureClass(*cls, *bobOwner, ACCESS_WRITE);

    // Both uploads go under this one key, so they form a single commit that lists two features.
    // The last argument of the uploads is false, so no lock stays on the new features.
    const Id commit = alice->BeginCommit("first import");
    auto f1 = alice->UploadNewFeature(geometry("p1"), *cls, commit, false);
    auto f2 = alice->UploadNewFeature(geometry("p2"), *cls, commit, false);
    EXPECT_THROW(alice->UploadNewFeature(geometry("tin", GeometryTypes::Tin), *cls, commit, false),
                 ex::KYRInvalidArgument);
    // A key that no BeginCommit returned is refused. The listing after it has only p1 and p2, so
    // neither this upload nor the one of the wrong geometry type stored anything.
    EXPECT_THROW(alice->UploadNewFeature(geometry("p3"), *cls, 999999, false), ex::CommitFailed);
    EXPECT_EQ(names(bob->ListAllFeatures(*cls)), (std::set<std::string>{"p1", "p2"}));
    EXPECT_EQ(admin->GetFeatureDescByGeomId(f1->getGeometryId())->getName(), "p1");
    EXPECT_EQ(admin->ResolveFeatureClassFromGeometryId(f2->getGeometryId())->getName(), "points");
    // Every described feature knows its class: uploaded, listed or looked up.
    const std::vector<std::pair<std::string, FeatureDescPtr>> described{
        {"uploaded", f1}, {"listed", (*bob->ListAllFeatures(*cls))[0]}, {"looked up", admin->GetFeatureDescByGeomId(f2->getGeometryId())}};
    for (const auto& [how, feature] : described) {
        const auto featureClass = feature->getFeatureClassDesc();
        ASSERT_TRUE(featureClass) << how;
        EXPECT_EQ(featureClass->getId(), cls->getId()) << how;
        EXPECT_EQ(featureClass->getFullName(), cls->getFullName()) << how;
        EXPECT_EQ(featureClass->getGeomtype(), GeometryTypes::PointSet) << how;
        EXPECT_EQ(featureClass->getSrsRef(), cls->getSrsRef()) << how;
    }
    EXPECT_THROW(admin->GetFeatureDescByGeomId(123456789), ex::GeometryIdUnknown);

    auto commits = admin->ListCommits();
    ASSERT_FALSE(commits->empty());
    EXPECT_EQ((*commits)[0]->getMessage(), "first import");
    EXPECT_EQ(admin->ShowCommit(commit)->size(), 2u);

    // locks
    auto lock = alice->LockGeometry({f1->getGeometryId()}, "editing");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->getUserName(), "alice");
    // Anyone who can see the feature can see who holds the lock. A feature without a lock gives a
    // null pointer, not an exception, as the next line shows for f2.
    EXPECT_EQ(bob->GetLockInfo(f1->getGeometryId())->getLockid(), lock->getLockid());
    EXPECT_FALSE(bob->GetLockInfo(f2->getGeometryId()));
    EXPECT_EQ(bob->GetFeatureDescByGeomId(f1->getGeometryId())->getLockState(), LOCK_LOCKED);
    // The free feature comes first in the list. A server that locked one feature after the other
    // would already hold f2 when it meets the locked f1, so the check after this one shows that
    // the whole request counts as one step.
    EXPECT_THROW(bob->LockGeometry({f2->getGeometryId(), f1->getGeometryId()}, "mine"), ex::GeometryIsLocked);
    EXPECT_FALSE(bob->GetLockInfo(f2->getGeometryId()));  // a refused lock locks nothing
    // While alice holds the lock, bob can neither update nor delete the feature, nor release the
    // lock with its key. Even the super user cannot drop the class, since that would delete the
    // locked feature with it.
    EXPECT_THROW(bob->UpdateFeature(geometry("p1b"), f1->getGeometryId(), *cls, KYR::kInvalidId, false),
                 ex::GeometryIsLocked);
    EXPECT_THROW(bob->DeleteFeature(*f1, false), ex::GeometryIsLocked);
    EXPECT_THROW(bob->UnlockByKey(lock->getLockid()), ex::KYRRuntimeException);
    EXPECT_THROW(admin->DeleteFeatureClass(*cls), ex::GeometryIsLocked);

    // the lock holder updates; without keeping the lock it is released
    auto updated = alice->UpdateFeature(geometry("p1-new"), f1->getGeometryId(), *cls, KYR::kInvalidId, false);
    // An update keeps the geometry id, so links, locks and later calls can go on using the id from
    // the first upload.
    EXPECT_EQ(updated->getGeometryId(), f1->getGeometryId());
    EXPECT_FALSE(alice->GetLockInfo(f1->getGeometryId()));
    EXPECT_THROW(alice->UnlockByKey(lock->getLockid()), ex::LockKeyDoesNotExist);
    // UpdateFeature needs a lock held by the caller, and the update above gave it up.
    // InstantUpdateFeature, which bob uses next, works on an unlocked feature without locking it
    // first.
    EXPECT_THROW(alice->UpdateFeature(geometry("again"), f1->getGeometryId(), *cls, KYR::kInvalidId, false),
                 ex::LockKeyDoesNotExist);
    EXPECT_NO_THROW(bob->InstantUpdateFeature(geometry("p2-new"), f2->getGeometryId(), *cls, KYR::kInvalidId, false));

    // the update without commit key made a commit of its own
    auto byFeature = admin->ListCommitsByFeature(*f1);
    // The upload and the update make two commits for f1. They are listed newest first, so the
    // commit made for the update without a key stands at index 0.
    ASSERT_EQ(byFeature->size(), 2u);
    EXPECT_EQ((*byFeature)[0]->getMessage(), "auto-created commit");

    // Write access to the class is not enough to edit a message; bob did not make this commit.
    // Alice did, and her change shows at the end of the list, where the oldest commit stands.
    EXPECT_THROW(bob->EditCommitMessage(commit, "not mine"), ex::KYRRuntimeException);
    alice->EditCommitMessage(commit, "first import, fixed");
    EXPECT_EQ(admin->ListCommits()->back()->getMessage(), "first import, fixed");

    auto lock2 = bob->LockGeometry({f2->getGeometryId()}, "");
    bob->UnlockByKey(lock2->getLockid());
    EXPECT_FALSE(bob->GetLockInfo(f2->getGeometryId()));

    alice->DeleteFeature(*f1, false);
    const auto left = admin->ListAllFeatures(*cls);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front()->getGeometryId(), f2->getGeometryId());
    // One feature is still in the class. Only a lock prevented the deletion before, so a class
    // that is not empty can be dropped.
    EXPECT_NO_THROW(admin->DeleteFeatureClass(*cls));  // no locks left
}

TEST_P(ConformanceTest, AnInstantUpdateGoesUnderTheUsersOwnLock) {
    auto cls = makeClass(admin, "points");
    // The last argument is true here, so the upload leaves the feature locked for its user.
    auto f = admin->UploadNewFeature(geometry("p1"), *cls, KYR::kInvalidId, true);
    ASSERT_TRUE(admin->GetLockInfo(f->getGeometryId()));
    // The user's own lock does not stand in the way of an instant update. The last argument
    // decides what becomes of it: true keeps the lock, and the false further down releases it
    // after the update.
    EXPECT_NO_THROW(admin->InstantUpdateFeature(geometry("p1"), f->getGeometryId(), *cls, KYR::kInvalidId, true));
    EXPECT_TRUE(admin->GetLockInfo(f->getGeometryId()));
    EXPECT_NO_THROW(admin->InstantUpdateFeature(geometry("p1"), f->getGeometryId(), *cls, KYR::kInvalidId, false));
    EXPECT_FALSE(admin->GetLockInfo(f->getGeometryId()));
}

TEST_P(ConformanceTest, AnUpdateCarriesTheNewName) {
    auto cls = makeClass(admin, "points");
    auto f = admin->UploadNewFeature(geometry("p1"), *cls, KYR::kInvalidId, false);
    EXPECT_EQ(admin->InstantUpdateFeature(geometry("p1-new"), f->getGeometryId(), *cls, KYR::kInvalidId, false)->getName(),
              "p1-new");
    // The old name must not stay in the list: an update renames the feature and does not add a
    // second one.
    EXPECT_EQ(names(admin->ListAllFeatures(*cls)), std::set<std::string>{"p1-new"});
}

TEST_P(ConformanceTest, ObjectPropertyValues) {
    auto cls = makeClass(admin, "wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto depthDesc = admin->AppendObjectProperty(*cls, depth, "");
    auto f = admin->UploadNewFeature(geometry("w1"), *cls, KYR::kInvalidId, false);

    // A feature uploaded without values still has a row with an entry for every column. The entry
    // is there but NULL, and reading it as a number throws IsNull instead of giving 0.
    auto values = admin->GetObjectPropertyValuesOfFeatureClass(*cls);
    ASSERT_EQ(values->size(), 1u);
    const auto& row = values->at(f->getId());
    ASSERT_TRUE(row.contains("DEPTH"));
    EXPECT_TRUE(row.at("depth")->isNullValue());
    EXPECT_THROW(row.at("depth")->getAs<double>(), ex::IsNull);

    ObjectPropertyValues change;
    // The outer key is the feature's id, not its geometry id, and the inner key is the column name
    // without regard to case: "Depth" reaches the column "depth".
    change[f->getId()]["Depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, 1234.5));
    admin->UpdateObjectPropertyValues(*cls, change);
    auto after = admin->GetObjectPropertyValuesOfFeatureClass(*cls);
    EXPECT_DOUBLE_EQ(after->at(f->getId()).at("depth")->getAs<double>(), 1234.5);
    // A value is read only as the type it is stored with. Reading the Double as text throws and
    // does not convert it.
    EXPECT_THROW(after->at(f->getId()).at("depth")->getAs<std::string>(), ex::BadCast);

    // a refused update changes nothing
    ObjectPropertyValues bad;
    // The first entry is valid and the second is not. The value read at the end of the test is
    // still 1234.5, not 1.0, so the valid half of the refused update was not written either. The
    // exception names the column at fault.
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
    // This entry has a name but neither a projection text nor a code, so it describes no reference
    // system and is refused.
    EXPECT_THROW(admin->InsertSRS(empty), ex::KYRInvalidArgument);

    auto all = admin->ListAllSRS();
    EXPECT_EQ(all->getByKey(stored->getId())->getName(), "UTM 32N");
    // A look-up by name gives a list and ignores case. The look-up by code type and code gives one
    // entry and ignores the case of the type.
    const auto named = all->getByName("utm 32n");
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(named->front()->getId(), stored->getId());
    EXPECT_EQ(all->getByCodeAndCodeType("epsg", "32632")->getId(), stored->getId());
    // A miss is an error that callers catch under either of its names.
    EXPECT_THROW(all->getByCodeAndCodeType("EPSG", "999999"), ex::KYRNotFound);
    // The right texts in the wrong order find nothing: the code type comes first and the code
    // second.
    EXPECT_THROW(all->getByCodeAndCodeType("32632", "EPSG"), ex::NotFound);
    // Unlike the look-up by code, a look-up by id answers a miss with null, so callers have to
    // check the result.
    EXPECT_FALSE(all->getByKey(-5));

    auto cls = makeClass(admin, "grid");
    admin->ChangeSRSForFeatureClass(stored->getRef(), *cls, false);
    EXPECT_EQ(admin->GetFeatureClassDescription(*cls)->getSrsRef().id, stored->getId());
    EXPECT_THROW(admin->ChangeSRSForFeatureClass(KYR::Geometry::KYRSRSRef(987654), *cls, false), ex::KYRNotFound);
    // The class set to this system above keeps it from being deleted. Further down the class moves
    // to UTM 33N, and the same call then succeeds.
    EXPECT_THROW(admin->DeleteSRS(*stored), ex::SRSStillInUseException);
    // Once the class has moved to another SRS, the first one can go.
    SRSItemDesc utm33 = utm;
    utm33.name = "UTM 33N";
    utm33.proj4 = "+proj=utm +zone=33 +datum=WGS84";
    utm33.codeValue = "32633";
    auto other = admin->InsertSRS(utm33);
    admin->ChangeSRSForFeatureClass(other->getRef(), *cls, false);
    admin->DeleteSRS(*stored);
    EXPECT_FALSE(admin->ListAllSRS()->getByKey(stored->getId()));
    EXPECT_TRUE(admin->ListAllSRS()->getByKey(other->getId()));
    EXPECT_THROW(admin->DeleteSRS(*stored), ex::KYRNotFound);
}

// A fresh server brings no reference systems of its own, so even a common code such as EPSG 4326
// is not found until someone inserts it.
TEST_P(ConformanceTest, SrsRegistryStartsEmptyAndAClassMayHaveNone) {
    EXPECT_TRUE(admin->ListAllSRS()->empty());
    SRSItemDesc utm;
    utm.name = "UTM 32N";
    utm.proj4 = "+proj=utm +zone=32 +datum=WGS84";
    utm.codeType = "EPSG";
    utm.codeValue = "32632";
    auto stored = admin->InsertSRS(utm);
    EXPECT_THROW(admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326"), ex::KYRNotFound);
    auto cls = makeClass(admin, "grid");
    admin->ChangeSRSForFeatureClass(stored->getRef(), *cls, false);
    // An empty reference takes the system away from the class. Nothing uses the stored entry after
    // that, so it can be deleted.
    admin->ChangeSRSForFeatureClass({}, *cls, false);
    admin->DeleteSRS(*stored);
    EXPECT_TRUE(admin->ListAllSRS()->empty());
}

TEST_P(ConformanceTest, ColourSchemes) {
    const std::vector<ColorRGB> colors{{1, 1, 0}, {0.5f, 0.25f, 0}};
    auto discrete = admin->CreateDiscreteColorScheme("lithology", colors);
    ASSERT_TRUE(boost::dynamic_pointer_cast<DiscreteColorScheme>(discrete));
    // The type number tells the kinds apart: 0 for a discrete scheme and 1 for a continuous one.
    EXPECT_EQ(discrete->getType(), 0);
    EXPECT_NE(discrete->getId(), KYR::kInvalidId);
    // Both kinds share one set of names, so a continuous scheme cannot take the name of a discrete
    // one.
    EXPECT_THROW(admin->CreateContinuousColorScheme("lithology", {{{0, 0, 0}, 0}}), ex::NameAlreadyExists);
    const std::vector<ContinuousColorSchemeValue> stops{{{0, 0, 1}, 0}, {{1, 0, 0}, 1}};
    auto continuous = admin->CreateContinuousColorScheme("heat", stops);
    EXPECT_EQ(continuous->getType(), 1);
    EXPECT_EQ(names(admin->ListColorSchemes()), (std::set<std::string>{"heat", "lithology"}));

    // An update replaces the whole list of colours, so two colours become one. The id stays and so
    // does the kind: updating this scheme as a continuous one is refused.
    auto updated = admin->UpdateDiscreteColorScheme(discrete->getId(), "lithology", {colors.front()});
    EXPECT_EQ(boost::dynamic_pointer_cast<DiscreteColorScheme>(updated)->colors, std::vector<ColorRGB>{colors.front()});
    EXPECT_THROW(admin->UpdateContinuousColorScheme(discrete->getId(), "lithology", stops), ex::KYRInvalidArgument);
    // Invalid input: colour components and stops lie in 0..1; a scheme holds at least one colour.
    EXPECT_THROW(admin->CreateDiscreteColorScheme("bad", {{2, 0, 0}}), ex::KYRInvalidArgument);
    EXPECT_THROW(admin->CreateDiscreteColorScheme("empty", {}), ex::KYRInvalidArgument);
    EXPECT_THROW(admin->CreateContinuousColorScheme("bad", {{{0, 0, 0}, 1.5}}), ex::KYRInvalidArgument);
    admin->DeleteColorScheme(continuous->getId());
    EXPECT_THROW(admin->DeleteColorScheme(continuous->getId()), ex::KYRNotFound);
}

TEST_P(ConformanceTest, ColourMapsOfBothKinds) {
    const std::vector<ColorMapToSegment> segments{{0, {0, 0, 1}, "top"}, {1000.5f, {1, 0, 0}, "base"}};
    // The match text holds two patterns separated by a semicolon. "depth*" is the one that later
    // selects the property DEPTH_m, since patterns ignore case even though map names do not.
    const Id depth = admin->CreateColorMap("depth", segments, {0.5f, 0.5f, 0.5f}, "depth*;z", ACCESS_READ, true);
    const std::vector<ColorMapDiscreteValue> values{{"sand", {1, 1, 0}, "Sand", 2}, {"clay", {0.5f, 0.25f, 0}, "Clay", 1}};
    const Id rocks = admin->CreateDiscreteColorMap("rocks", values, {}, "lith?", ACCESS_WRITE, false);
    EXPECT_NE(depth, rocks);
    // Map names are compared as exact bytes: another case is another name.
    EXPECT_NO_THROW(admin->CreateDiscreteColorMap("ROCKS", values, {}, "", ACCESS_READ, false));
    EXPECT_THROW(admin->CreateColorMap("depth", segments, {}, "", ACCESS_READ, false), ex::NameAlreadyExists);
    // A discrete map may hold each value only once, otherwise a look-up of "sand" would have two
    // answers.
    EXPECT_THROW(admin->CreateDiscreteColorMap("twice", {values[0], values[0]}, {}, "", ACCESS_READ, false),
                 ex::KYRInvalidArgument);

    auto list = admin->ListColorMaps();
    // The maps are depth, rocks and ROCKS. The two refused creations must not appear.
    ASSERT_EQ(list->size(), 3u);
    std::map<std::string, ColorMapDescPtr> byName;
    for (const auto& desc : *list) byName[desc->GetName()] = desc;
    EXPECT_EQ(byName.at("depth")->GetId(), depth);
    EXPECT_EQ(byName.at("depth")->GetType(), CONTINUOUS_COLORMAP);
    EXPECT_EQ(byName.at("rocks")->GetType(), DISCRETE_COLORMAP);
    SimplexPropertyDesc property;
    property.name = "DEPTH_m";
    EXPECT_TRUE(byName.at("depth")->Matches(property));
    EXPECT_FALSE(byName.at("rocks")->Matches(property));

    auto map = boost::dynamic_pointer_cast<ContinuousColorMap>(admin->GetColorMap(depth));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->getType(), CONTINUOUS_COLORMAP);
    // Compared exactly: 0, 1 and 1000.5 have exact binary forms, so storing them and reading them
    // back must not change anything.
    EXPECT_EQ(map->segments, segments);
    EXPECT_EQ(map->noDataColor, (ColorRGB{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(map->matchString, "depth*;z");
    EXPECT_EQ(map->accessLevelId, ACCESS_READ);
    EXPECT_TRUE(map->transparentForGrids);
    EXPECT_FALSE(map->isConstrained());
    map->segments.clear();  // a copy: the stored map keeps its segments
    EXPECT_EQ(boost::dynamic_pointer_cast<ContinuousColorMap>(admin->GetColorMap(depth))->segments, segments);

    // Replaces the whole record: name, values, match text and access level. The entry for sand is
    // not in the new list and is gone afterwards.
    admin->UpdateDiscreteColorMap(rocks, "rocks renamed", {values[1]}, {}, "lith*", ACCESS_READ, false);
    auto rocksBack = boost::dynamic_pointer_cast<DiscreteColorMap>(admin->GetColorMap(rocks));
    ASSERT_TRUE(rocksBack);
    EXPECT_EQ(rocksBack->getName(), "rocks renamed");
    EXPECT_EQ(rocksBack->values, std::vector<ColorMapDiscreteValue>{values[1]});
    // A stored map keeps its kind.
    EXPECT_THROW(admin->UpdateColorMap(rocks, "rocks renamed", segments, {}, "", ACCESS_READ, false),
                 ex::KYRInvalidArgument);
    EXPECT_THROW(admin->UpdateColorMap(424242, "x", segments, {}, "", ACCESS_READ, false), ex::KYRNotFound);

    admin->DeleteColorMap(depth);
    EXPECT_THROW(admin->GetColorMap(depth), ex::KYRNotFound);
    EXPECT_THROW(admin->DeleteColorMap(depth), ex::KYRNotFound);
    // The map rocks, under its new name, and ROCKS are left; the refused updates added nothing.
    EXPECT_EQ(admin->ListColorMaps()->size(), 2u);
}

TEST_P(ConformanceTest, ThemesOfBothKinds) {
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    theme->setRegEx("rock");
    theme->setNdvColor({0.1f, 0.2f, 0.3f, 0.4f});
    theme->setNdvLabel("no data");
    DCVQuantumPtr sand(new DCVQuantum);
    sand->setValue("sand");
    sand->color = {1, 1, 0, 1};
    sand->order = 1;
    theme->addValue(sand);
    // One call serves both purposes. A record without an id is created and receives its id; a
    // record with an id, as further down, replaces the stored theme. The list still has one entry
    // after the second call.
    admin->CreateUpdateDynamicColorScale(theme);
    const Id id = theme->getId();  // the new id is written into the record
    ASSERT_NE(id, KYR::kInvalidId);

    auto back = admin->GetDynamicColorScale(id);
    ASSERT_TRUE(boost::dynamic_pointer_cast<DynamicDiscreteScale>(back));
    EXPECT_EQ(back->getLabel(), "lithology");
    EXPECT_EQ(back->getNdvColor(), (ColorRGBA{0.1f, 0.2f, 0.3f, 0.4f}));
    ASSERT_EQ(back->getValueCount(), 1u);
    EXPECT_EQ(boost::dynamic_pointer_cast<DCVQuantum>(back->getColorValue("sand"))->order, 1);

    back->setLabel("renamed");
    // The entries are replaced as a whole, so saving an empty list leaves a theme with its label
    // and no entries.
    back->clearValues();
    admin->CreateUpdateDynamicColorScale(back);
    EXPECT_EQ(back->getId(), id);
    EXPECT_EQ(admin->GetDynamicColorScale(id)->getLabel(), "renamed");
    EXPECT_EQ(admin->GetDynamicColorScale(id)->getValueCount(), 0u);
    EXPECT_EQ(admin->ListDynamicColorScales()->size(), 1u);

    DynamicColorScalePtr other(new DynamicContinousScale);
    EXPECT_THROW(admin->CreateUpdateDynamicColorScale(other), ex::KYRInvalidArgument);  // no label
    other->setLabel("other kind");
    // Giving a continuous theme the id of a stored discrete one turns the call into an update,
    // which must not change the kind.
    other->id = id;
    EXPECT_THROW(admin->CreateUpdateDynamicColorScale(other), ex::KYRInvalidArgument);  // a stored theme keeps its kind

    admin->DropDynamicColorScale(id);
    EXPECT_THROW(admin->DropDynamicColorScale(id), ex::KYRNotFound);
    EXPECT_TRUE(admin->ListDynamicColorScales()->empty());
}

// ---- query filters and model management ---------------------------------------------------------

TEST_P(ConformanceTest, StoredQueryFilters) {
    NewQueryFilter filter;
    filter.name = "north";
    // The class filter is passed as JSON text and must come back exactly as it was given.
    filter.featureClassFilter = R"({"classes":["wells"]})";
    // The box is given as pairs of lower and upper bounds for x, y and z, here 0 to 10, 0 to 10
    // and -100 to 0. The area goes with its own reference system, which comes back encoded as
    // "1:4326".
    filter.area.reset(new AreaLimiter(Area(BoundingBox({0, 10, 0, 10, -100, 0}, KYR::Geometry::SRS::FromKYRSRSID(4326))),
                                      GeometryLoadMode::Partial, GeometryLoadThreshold::Intersected, 25.0, false));
    auto stored = admin->createQueryFilter(filter);
    auto summaries = admin->listQueryFilterSummaries();
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0]->getName(), "north");
    auto loaded = admin->getQueryFilter(stored->getId());
    EXPECT_EQ(loaded->featureClassFilter, filter.featureClassFilter);
    ASSERT_TRUE(loaded->area);
    ASSERT_TRUE(loaded->area->area.boundingBox);
    EXPECT_EQ(loaded->area->area.boundingBox->box, filter.area->area.boundingBox->box);
    EXPECT_EQ(loaded->area->area.boundingBox->srs->encode(), "1:4326");
    EXPECT_EQ(loaded->area->geometryLoadMode, GeometryLoadMode::Partial);
    EXPECT_EQ(loaded->area->geometryLoadThreshold, GeometryLoadThreshold::Intersected);
    EXPECT_EQ(loaded->area->safeAreaWidth, 25.0);

    auto bob = connectAs("bob");
    // Bob has no rights on the filter, so his call must fail and leave it in place; the deletion
    // by its owner on the next line depends on that.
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

    // The parent 0 stands for the top level. Links form the tree, and a child is attached to its
    // parent's link id, not to the element's id. The last argument is the rank among the children
    // of one parent.
    auto top = admin->CreateLinkAdjacency(0, model->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
    auto below = admin->CreateLinkAdjacency(top->getLinkId(), unit->getId(), LinkTargetType::Element, KYR::kInvalidId, 1);
    // The model already stands above this link, so hanging it below its own unit would make the
    // tree endless. Such a cycle is refused.
    EXPECT_THROW(admin->CreateLinkAdjacency(below->getLinkId(), model->getId(), LinkTargetType::Element,
                                            KYR::kInvalidId, 0),
                 ex::KYRInvalidArgument);
    EXPECT_THROW(admin->CreateLinkAdjacency(0, 987654, LinkTargetType::Element, KYR::kInvalidId, 0), ex::KYRNotFound);

    auto cls = makeClass(admin, "pts");
    auto f = admin->UploadNewFeature(geometry("p"), *cls, KYR::kInvalidId, false);
    // A feature is linked by its geometry id, while an element is linked by its own id.
    auto featureLink = admin->CreateLinkAdjacency(top->getLinkId(), f->getGeometryId(), LinkTargetType::Feature,
                                                  KYR::kInvalidId, 0);

    auto children = admin->GetChilds(top->getLinkId());
    ASSERT_EQ(children->size(), 2u);
    // The feature's link was made after that of the unit but has rank 0 against 1, so it comes
    // first. The kind of a child is told by its type, which is why each is cast.
    auto* first = dynamic_cast<LinkedFeatureDesc*>((*children)[0].get());
    auto* second = dynamic_cast<LinkedElement*>((*children)[1].get());
    ASSERT_TRUE(first && first->feature);
    ASSERT_TRUE(second && second->element);
    EXPECT_EQ(first->feature->getName(), "p");
    EXPECT_EQ(second->element->getName(), "Unit 1");

    // Rank 5 puts the feature behind the unit with rank 1, so the first child is now the element.
    admin->UpdateLinkAdjacencySiblingRank(featureLink->getLinkId(), 5);
    EXPECT_TRUE(dynamic_cast<LinkedElement*>((*admin->GetChilds(top->getLinkId()))[0].get()));

    // linked things cannot go
    try {
        // The exception carries the links that still hold the element, so a caller can show where
        // it is used. The ADD_FAILURE is reached only if no exception came.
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

    // The copy brings the id of the unit along, which tells the server what to rename. "model a"
    // collides with "Model A", because element names are compared without case.
    e = *unit;
    e.name = "model a";
    EXPECT_THROW(admin->RenameElement(e, false), ex::DuplicateName);
    e.name = "Unit One";
    EXPECT_EQ(admin->RenameElement(e, false)->getName(), "Unit One");

    // Removes the link and those below it, but not what they pointed to: the element and the
    // feature still exist. They can be dropped only now, because nothing links to them any more.
    admin->DropLinkAdjacency(top->getLinkId());  // with everything below it
    EXPECT_TRUE(admin->GetChilds(0)->empty());
    EXPECT_THROW(admin->GetChilds(below->getLinkId()), ex::KYRNotFound);
    admin->DropElement(unit->getId());
    admin->DeleteFeature(*f, false);
    EXPECT_EQ(names(admin->GetElements()), std::set<std::string>{"Model A"});
}

// ---- model properties, sorting, element owners ------------------------------------------------

TEST_P(ConformanceTest, ModelPropertiesInheritAlongLinksAndFollowRights) {
    auto top = admin->CreateElement(element("basin"), false);
    auto sub = admin->CreateElement(element("unit"), false);
    auto topLink = admin->CreateLinkAdjacency(0, top->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
    auto subLink = admin->CreateLinkAdjacency(topLink->getLinkId(), sub->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);

    DiVaPropertyDesc age;
    age.name = "age";
    auto ageDesc = admin->CreateDiVaPropertyDesc(age);
    EXPECT_EQ(ageDesc->getDiVaPropertyName(), "age");
    EXPECT_THROW(admin->CreateDiVaPropertyDesc(age), ex::NameAlreadyExists);

    // The property calls address a place in the tree, so only the link of the node is filled in. A
    // value belongs to that link, and the same element linked elsewhere is another node.
    LinkedElement topNode, subNode;
    topNode.link = *topLink;
    subNode.link = *subLink;
    admin->CreateDiVaPropertyValue(topNode, *ageDesc, TableAttributeVal(ageDesc, std::string("Jurassic")));
    auto own = admin->CreateDiVaPropertyValue(subNode, *ageDesc, TableAttributeVal(ageDesc, std::string("Lias")));
    EXPECT_EQ(own->getLinkedElementId(), subLink->getLinkId());
    // The description was made without setting a type; it takes texts, so the number is refused.
    EXPECT_THROW(admin->CreateDiVaPropertyValue(subNode, *ageDesc, TableAttributeVal(ageDesc, 3.5)), ex::BadCast);

    // own value first, then the inherited one
    auto values = admin->ListDiVaPropertyValues(subNode);
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0]->getAs<std::string>(), "Lias");
    EXPECT_EQ((*values)[1]->getAs<std::string>(), "Jurassic");
    // a new value on the same node replaces the old one
    admin->CreateDiVaPropertyValue(subNode, *ageDesc, TableAttributeVal(ageDesc, std::string("Dogger")));
    // There are two values of the property in all, one on each node. Had the second value for the
    // lower node been added and not replaced the first, there would be three.
    EXPECT_EQ(admin->ListDiVaPropertyValues(ageDesc->getId())->size(), 2u);

    auto bob = connectAs("bob");
    EXPECT_TRUE(bob->ListDiVaPropertyDesc()->empty());  // not granted yet
    admin->grantAccessRightOnDiVaProperty(*ageDesc, *ownerNamed("bob"), ACCESS_READ);
    EXPECT_EQ(names(bob->ListDiVaPropertyDesc()), std::set<std::string>{"age"});
    // Read access makes the property visible to bob, but renaming it needs more. Once he owns it,
    // further down, the same call succeeds.
    EXPECT_THROW(bob->RenameDiVaPropertyDesc(ageDesc->getId(), "era"), ex::PermissionDenied);
    EXPECT_EQ(admin->listAccessRightsOfDiVaProperty(*ageDesc)->size(), 1u);

    EXPECT_EQ(admin->RenameDiVaPropertyDesc(ageDesc->getId(), "era")->getName(), "era");
    EXPECT_EQ(admin->ChownDiVaPropertyDesc(ageDesc->getId(), ownerNamed("bob")->getId())->getOwnerId(),
              ownerNamed("bob")->getId());
    EXPECT_NO_THROW(bob->RenameDiVaPropertyDesc(ageDesc->getId(), "epoch"));  // the owner administers it
    admin->DeleteDiVaPropertyDesc(ageDesc->getId());
    EXPECT_TRUE(admin->ListDiVaPropertyValues(subNode)->empty());  // values go with their description
}

TEST_P(ConformanceTest, ElementOwnersAndRights) {
    auto alice = connectAs("alice");
    auto bob = connectAs("bob");
    auto mine = alice->CreateElement(element("fault"), false);
    // Element names are unique for each owner, not for the whole server: alice and bob can both
    // have a "fault".
    bob->CreateElement(element("fault"), false);

    EXPECT_THROW(bob->ChownElement(*mine, *ownerNamed("bob"), ""), ex::PermissionDenied);
    // Keeping the name would give bob two elements called "fault". With a new name in the last
    // argument the same transfer goes through, and the element keeps its id.
    EXPECT_THROW(alice->ChownElement(*mine, *ownerNamed("bob"), ""), ex::DuplicateName);  // bob has a "fault"
    auto moved = alice->ChownElement(*mine, *ownerNamed("bob"), "fault_1");
    EXPECT_EQ(moved->getOwnerId(), ownerNamed("bob")->getId());
    EXPECT_EQ(moved->getName(), "fault_1");
    EXPECT_EQ(moved->getId(), mine->getId());

    auto other = bob->CreateElement(element("horizon"), false);
    EXPECT_THROW(alice->grantAccessRightOnElement(*other, *ownerNamed("alice"), ACCESS_ADMIN), ex::PermissionDenied);
    // The admin level lets alice take the element over without owning it; before this grant she
    // could not even give herself a right.
    bob->grantAccessRightOnElement(*other, *ownerNamed("alice"), ACCESS_ADMIN);
    EXPECT_EQ(alice->ChownElement(*other, *ownerNamed("alice"), "")->getName(), "horizon");
    EXPECT_TRUE(names(alice->GetElements()).contains("horizon"));
    // Bob gave the element away and no longer decides on it, so he cannot take rights back from
    // the new owner.
    EXPECT_THROW(bob->revokeAccessRightFromElement(*other, *ownerNamed("alice")), ex::PermissionDenied);
}

TEST_P(ConformanceTest, SortingLinksByPropertyAndKeepingItAutomatic) {
    auto cls = makeClass(admin, "wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto depthDesc = admin->AppendObjectProperty(*cls, depth, "");
    auto root = admin->CreateElement(element("field"), false);
    auto rootLink = admin->CreateLinkAdjacency(0, root->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);

    ObjectPropertyValues values;
    std::map<std::string, KYR::Id> links;
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{{"w-mid", 50}, {"w-deep", 90}, {"w-flat", 10}}) {
        auto f = admin->UploadNewFeature(geometry(name), *cls, KYR::kInvalidId, false);
        // Values are stored under the feature's id, but the link on the next line is made with the
        // geometry id. The two must not be exchanged.
        values[f->getId()]["depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, value));
        links[name] = admin->CreateLinkAdjacency(rootLink->getLinkId(), f->getGeometryId(), LinkTargetType::Feature,
                                                 KYR::kInvalidId, 0)->getLinkId();
    }
    auto noValue = admin->UploadNewFeature(geometry("w-none"), *cls, KYR::kInvalidId, false);
    admin->CreateLinkAdjacency(rootLink->getLinkId(), noValue->getGeometryId(), LinkTargetType::Feature, KYR::kInvalidId, 0);
    admin->UpdateObjectPropertyValues(*cls, values);

    // Reads the names of the children in their current order. The list is kept in a variable so
    // that it lives through the loop.
    auto order = [&] {
        std::vector<std::string> result;
        const auto children = admin->GetChilds(rootLink->getLinkId());
        for (const auto& node : *children) {
            result.push_back(boost::dynamic_pointer_cast<LinkedFeatureDesc>(node)->feature->getName());
        }
        return result;
    };
    // The depths 90, 50 and 10 give deep, mid, flat. The feature without a value comes last here
    // and in the ascending order below, so the direction does not turn the place of NULL.
    admin->SortLinkAdjacenciesByObjectPropertyRecursively(rootLink->getLinkId(), "depth", SortOrder::Descending);
    EXPECT_EQ(order(), (std::vector<std::string>{"w-deep", "w-mid", "w-flat", "w-none"}));  // NULL stays last

    auto criteria = admin->AutoSortLinkAdjacenciesByObjectPropertyRecursively(rootLink->getLinkId(), "depth",
                                                                             SortOrder::Ascending);
    EXPECT_EQ(criteria->attributeName, "depth");
    EXPECT_EQ(order(), (std::vector<std::string>{"w-flat", "w-mid", "w-deep", "w-none"}));
    // a new link below an automatically sorted node lands in its place
    auto shallow = admin->UploadNewFeature(geometry("w-shallow"), *cls, KYR::kInvalidId, false);
    // The value is stored before the link is created, because the place is worked out when the
    // link is added.
    ObjectPropertyValues more;
    more[shallow->getId()]["depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, 30.0));
    admin->UpdateObjectPropertyValues(*cls, more);
    // The rank 99 given here does not count below an automatically sorted node: the depth 30 puts
    // the feature between 10 and 50.
    admin->CreateLinkAdjacency(rootLink->getLinkId(), shallow->getGeometryId(), LinkTargetType::Feature, KYR::kInvalidId, 99);
    EXPECT_EQ(order(), (std::vector<std::string>{"w-flat", "w-shallow", "w-mid", "w-deep", "w-none"}));

    // the criteria are kept as a model property value of the node, as JSON
    DiVaPropertyDescPtr stored;
    const auto descs = admin->ListDiVaPropertyDesc();
    for (const auto& d : *descs) {
        if (d->getName() == kAutoSortPropertyName) stored = d;
    }
    ASSERT_TRUE(stored);
    auto kept = admin->ListDiVaPropertyValues(stored->getId());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0]->getLinkedElementId(), rootLink->getLinkId());
    // The stored text must turn back into the same criteria that the call returned, so that the
    // server can sort by them when a later link arrives.
    EXPECT_EQ(AutoSortCriteriaFromJson((*kept)[0]->getAs<std::string>()), *criteria);

    // Removes the stored criteria with the automatic sorting. A second removal has nothing to
    // remove and throws.
    admin->RemoveAutoSortLinkAdjacencies(rootLink->getLinkId());
    EXPECT_TRUE(admin->ListDiVaPropertyValues(stored->getId())->empty());
    EXPECT_THROW(admin->RemoveAutoSortLinkAdjacencies(rootLink->getLinkId()), ex::KYRNotFound);
    EXPECT_THROW(admin->SortLinkAdjacenciesByDynamicColorScaleRecursively(rootLink->getLinkId(), 4242, SortOrder::Ascending),
                 ex::KYRNotFound);

    auto pairs = admin->ResolveGeometries(static_cast<long>(rootLink->getLinkId()), 0, -1);
    // All five features below the node are found. The first is still w-flat, so ending the
    // automatic sorting leaves the children in the order they had.
    EXPECT_EQ(pairs->size(), 5u);
    EXPECT_EQ(pairs->front().linkId, links["w-flat"]);
}

// ---- feature data ------------------------------------------------------------------------------

TEST_P(ConformanceTest, ObjectValuesTypedForAnUploadAreStoredWithItAndAnUpdateReplacesThem) {
    auto cls = makeClass(admin, "wells");
    for (const auto& [name, type] : {std::pair{"depth", KYR::DataType::Double}, {"label", KYR::DataType::Text},
                                     {"count", KYR::DataType::Int64}}) {
        TableAttributeDesc desc;
        desc.name = name;
        desc.type = type;
        admin->AppendObjectProperty(*cls, desc, "");
    }
    // Reads one value of the only feature in the class. A missing column and a NULL both give an
    // empty result. If there is not exactly one feature it returns a text such as "<2 features>",
    // which makes the casts to numbers throw instead of comparing some other feature's value.
    auto valueOf = [&](const std::string& name) -> boost::any {
        const auto data = admin->ListFeatureData(*cls);
        if (data->size() != 1) return std::string("<" + std::to_string(data->size()) + " features>");
        const auto& values = data->front()->values;
        const auto found = values.find(name);
        return found == values.end() || !found->second ? boost::any() : found->second->value;
    };

    // A text that is no value of its column refuses the upload before anything is stored.
    auto g = geometry("w1");
    // "deep" is no number for the column depth, while the label is fine. The whole upload is
    // refused, so no feature without its values is left behind.
    g.objectProperties = {{"DEPTH", "deep"}, {"label", "Bohrung Süd"}};
    EXPECT_THROW(admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false), ex::BadCast);
    EXPECT_TRUE(admin->ListAllFeatures(*cls)->empty());

    // Values go under the class's names (without case); a property the class lacks stays behind.
    g.objectProperties = {{"DEPTH", " 12.5 "}, {"label", "Bohrung Süd"}, {"colour", "red"}, {"count", ""}};
    auto f = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    EXPECT_DOUBLE_EQ(boost::any_cast<double>(valueOf("depth")), 12.5);
    EXPECT_EQ(boost::any_cast<std::string>(valueOf("label")), "Bohrung Süd");
    EXPECT_TRUE(valueOf("count").empty());

    // An update sets the values it carries and keeps the others.
    admin->LockGeometry({f->getGeometryId()}, "edit");
    auto changed = geometry("w1");
    changed.objectProperties = {{"count", "7"}, {"label", "Bohrung Nord"}};
    admin->UpdateFeature(changed, f->getGeometryId(), *cls, KYR::kInvalidId, false);
    EXPECT_DOUBLE_EQ(boost::any_cast<double>(valueOf("depth")), 12.5);
    EXPECT_EQ(boost::any_cast<std::string>(valueOf("label")), "Bohrung Nord");
    EXPECT_EQ(boost::any_cast<std::int64_t>(valueOf("count")), 7);
}

TEST_P(ConformanceTest, FeatureDataHistoryCsvAndChildren) {
    auto cls = makeClass(admin, "wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    auto depthDesc = admin->AppendObjectProperty(*cls, depth, "");
    TableAttributeDesc porosity;
    porosity.name = "phi";
    porosity.type = KYR::DataType::Double;
    admin->AppendSimplexProperty(*cls, porosity, "");
    auto g = geometry("w1");
    // One value for each of the two vertices, in the same order; the CSV below puts them in the
    // rows of their vertices.
    g.properties["phi"] = {0.25, 0.5};
    auto f = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);

    for (double value : {100.0, 200.0}) {
        ObjectPropertyValues change;
        change[f->getId()]["depth"] = TableAttributeValPtr(new TableAttributeVal(depthDesc, value));
        admin->UpdateObjectPropertyValues(*cls, change);
    }
    auto history = admin->ListObjectPropertyValueHistory(*depthDesc, f->getGeometryId());
    // The history runs from the oldest to the newest value. The time before the first value, when
    // the column was NULL, is not an entry.
    ASSERT_EQ(history->size(), 2u);
    EXPECT_DOUBLE_EQ((*history)[0]->value->getAs<double>(), 100.0);
    EXPECT_DOUBLE_EQ((*history)[1]->value->getAs<double>(), 200.0);

    auto data = admin->ListFeatureData(*cls);
    ASSERT_EQ(data->size(), 1u);
    EXPECT_EQ((*data)[0]->feature->getName(), "w1");
    EXPECT_DOUBLE_EQ((*data)[0]->values.at("DEPTH")->getAs<double>(), 200.0);
    EXPECT_DOUBLE_EQ(admin->GetObjectPropertyValues(*f)->at("depth")->getAs<double>(), 200.0);
    EXPECT_TRUE(admin->ListFeatureDataOfChildFeatures(*f)->empty());

    // The header names the coordinates and then the properties, and each vertex has a row. Whole
    // numbers are written without decimals, and no line end follows the last row.
    EXPECT_EQ(*admin->GetSimplexPropertiesAsCsv(*f, KYR::kInvalidId), "x,y,z,phi\n0,0,0,0.25\n1,1,1,0.5");
    EXPECT_THROW(admin->GetSimplexPropertiesAsCsv(*f, 987654), ex::KYRNotFound);

    auto lock = admin->LockGeometry({f->getGeometryId()}, "edit");
    // The lock id leads to the feature only as long as the lock lasts; after the unlocking the
    // same id is unknown.
    EXPECT_EQ(admin->GetFeatureDescByLockId(lock->getLockid())->getGeometryId(), f->getGeometryId());
    admin->UnlockByKey(lock->getLockid());
    EXPECT_THROW(admin->GetFeatureDescByLockId(lock->getLockid()), ex::LockKeyDoesNotExist);
}

TEST_P(ConformanceTest, SpatialFilterAndSelectionSnapshots) {
    auto cls = makeClass(admin, "points");
    auto at = [&](const std::string& name, std::vector<KYR::Geometry::Point3> vertices) {
        auto g = geometry(name);
        g.vertices = std::move(vertices);
        return admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    };
    // Against a box from 0 to 10, the first feature lies wholly inside, the second has one point
    // inside and one at 20, and the third lies outside. These three tell "contained" from
    // "intersected".
    auto in = at("in", {{1, 1, 0}, {2, 2, 0}});
    auto across = at("across", {{5, 5, 0}, {20, 20, 0}});
    auto out = at("out", {{50, 50, 0}});

    AreaLimiter box(Area(BoundingBox({0, 10, 0, 10, -100, 100}, nullptr)), GeometryLoadMode::Full,
                    GeometryLoadThreshold::Contained, std::nullopt, false);
    const GeometryIdList all{in->getGeometryId(), across->getGeometryId(), out->getGeometryId()};
    EXPECT_EQ(admin->applySpatialFilter(all, box), GeometryIdList{in->getGeometryId()});
    box.geometryLoadThreshold = GeometryLoadThreshold::Intersected;
    EXPECT_EQ(admin->applySpatialFilter(all, box), (GeometryIdList{in->getGeometryId(), across->getGeometryId()}));
    box.geometryLoadThreshold = GeometryLoadThreshold::Contained;
    // The margin of 10 widens the box to -10..20 in x and y. The far point of "across" at (20, 20)
    // then lies exactly on the border.
    box.safeAreaWidth = 10.0;  // the border counts as inside
    EXPECT_EQ(admin->applySpatialFilter(all, box), (GeometryIdList{in->getGeometryId(), across->getGeometryId()}));
    AreaLimiter triangle;
    // The slanted edge runs where x + y = 100. The points of "across" add up to 10 and 40 and lie
    // inside, while "out" at (50, 50) lies exactly on that edge and is not selected.
    triangle.area = Area(PolygonSelection(Polygon({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}, nullptr), std::nullopt));
    EXPECT_EQ(admin->applySpatialFilter(all, triangle), (GeometryIdList{in->getGeometryId(), across->getGeometryId()}));
    // A stored feature's outline selects as well.
    auto fence = at("fence", {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}});
    AreaLimiter byFeature;
    byFeature.area = Area(PolygonSelection(fence, std::nullopt));
    EXPECT_EQ(admin->applySpatialFilter(all, byFeature), GeometryIdList{in->getGeometryId()});
    AreaLimiter broken;
    // The lower bound of x is 10 and the upper is 0. Such a box is reported as an error, not taken
    // as an empty selection.
    broken.area = Area(BoundingBox({10, 0, 0, 10, 0, 0}, nullptr));
    EXPECT_THROW(admin->applySpatialFilter(all, broken), ex::BadBox);
    EXPECT_THROW(admin->applySpatialFilter(all, AreaLimiter()), ex::KYRInvalidArgument);  // no area at all

    auto self = *ownerNamed(admin->getUserName());
    auto selection = makeList<FeatureDesc>();
    selection->push_back(in);
    selection->push_back(out);
    AreaLimiterPtr area(new AreaLimiter);
    area->area = Area(BoundingBox({0, 10, 0, 10, -1, 1}, nullptr));
    // Copies the selected features that pass the area into a new class and returns the others as a
    // list, so that a caller can say what was left out. "in" is copied and "out", at 50, is
    // rejected.
    auto [selected, rejected] = admin->CreateFeatureSelectionSnapshot(selection, self, "picked", "Snapshot of Feature Selection", area);
    EXPECT_EQ(names(admin->ListAllFeatures(*selected)), std::set<std::string>{"in"});
    ASSERT_EQ(rejected->size(), 1u);
    EXPECT_EQ((*rejected)[0]->getName(), "out");
}

TEST_P(ConformanceTest, ClassSnapshotsCopyTheFeatures) {
    auto cls = makeClass(admin, "points");
    for (const char* name : {"in", "across", "out", "fence"}) admin->UploadNewFeature(geometry(name), *cls, KYR::kInvalidId, false);
    auto self = *ownerNamed(admin->getUserName());
    auto snap = admin->CreateFeatureClassSnapshot(*cls, self, "points_copy", "Snapshot of feature class points");
    EXPECT_EQ(snap->getTags(), cls->getTags());  // a copy keeps the tags of its original
    EXPECT_EQ(names(admin->ListAllFeatures(*snap)), (std::set<std::string>{"in", "across", "out", "fence"}));
    EXPECT_EQ(admin->ListAllFeatures(*cls)->size(), 4u);  // the original keeps its own
    EXPECT_THROW(admin->CreateFeatureClassSnapshot(*cls, self, "points_copy", ""), ex::NameAlreadyExists);

    auto bob = connectAs("bob");
    admin->grantAccessRightOnFeatureClass(*cls, *ownerNamed("bob"), ACCESS_READ);
    // Bob may read the class, but the owner named for the copy is the super user, under whose name
    // he cannot create anything.
    EXPECT_THROW(bob->CreateFeatureClassSnapshot(*cls, self, "stolen", ""), ex::OwnerNotAvailable);
}

// ---- files -------------------------------------------------------------------------------------

// The histogram of a stored simplex property: equal-width bins from the smallest to the largest
// value, in ascending order; no bins and unknown properties are refused.
TEST_P(ConformanceTest, HistogramsOfStoredProperties) {
    auto cls = makeClass(admin, "wells");
    TableAttributeDesc depth;
    depth.name = "depth";
    depth.type = KYR::DataType::Double;
    admin->AppendSimplexProperty(*cls, depth, "");
    auto g = geometry("w1");
    // Ten vertices at one place, since each value of the property needs a vertex and the positions
    // do not matter for a histogram.
    g.vertices.assign(10, {0, 0, 0});
    g.properties["depth"] = {1, 1, 5, 5, 5, 5, 5, 5, 9, 9};
    auto f = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    const long id = long(f->getGeometryId());

    const std::string json = admin->compute_histogram(id, "depth", R"({"numberOfBins":3})");
    // Collects the numbers behind each occurrence of a key without a JSON parser. The number
    // conversion stops at the first character that is no part of a number, so the text behind it
    // does no harm. It relies on the colon following the key directly.
    const auto numbers = [&](const char* key) {
        std::vector<double> out;
        const std::string tag = std::string("\"") + key + "\":";
        for (auto at = json.find(tag); at != std::string::npos; at = json.find(tag, at + 1))
            out.push_back(std::stod(json.substr(at + tag.size())));
        return out;
    };
    // The range from 1 to 9 in three bins gives a width of 8 / 3, with borders near 3.67 and 6.33.
    // The two 1s fall into the first bin, the six 5s into the second and the two 9s into the last,
    // which includes the largest value.
    EXPECT_EQ(numbers("count"), (std::vector<double>{2, 6, 2})) << json;
    ASSERT_EQ(numbers("min").size(), 3u) << json;
    EXPECT_DOUBLE_EQ(numbers("min").front(), 1);
    EXPECT_DOUBLE_EQ(numbers("max").back(), 9);
    EXPECT_NEAR(numbers("max")[0], 1 + 8.0 / 3, 1e-9);

    EXPECT_THROW(admin->compute_histogram(id, "depth", R"({"numberOfBins":0})"), ex::KYRRuntimeException);
    EXPECT_THROW(admin->compute_histogram(id, "no_such_property", R"({"numberOfBins":3})"), ex::KYRRuntimeException);
}

TEST_P(ConformanceTest, StreamedSavesTexturesAndHulls) {
    const auto dir = std::filesystem::temp_directory_path() / ("kyr_api3_saves_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto cls = makeClass(admin, "wells");
    // CSV carries the simplex properties: the feature has one.
    TableAttributeDesc porosity;
    porosity.name = "phi";
    porosity.type = KYR::DataType::Double;
    admin->AppendSimplexProperty(*cls, porosity, "");
    // The name holds a step up and a folder separator. The file made from it must still land in
    // the chosen folder, which the checks on the returned file name show.
    auto g = geometry("../evil/name");
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.properties["phi"] = {0.1, 0.2, 0.3};
    auto f = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);

    // The true asks for a lock along with the download. Its key comes back in the result, so the
    // caller can update or unlock the feature later.
    auto result = admin->SaveFeatureStreamed(dir.string(), *f, RequestFormats::CSV, {}, {}, true, 0, std::nullopt, {},
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fileName.find('/'), std::string::npos);  // the name never leaves the folder
    EXPECT_TRUE(std::filesystem::exists(dir / result->fileName));
    ASSERT_TRUE(admin->GetLockInfo(f->getGeometryId()));
    EXPECT_EQ(admin->GetLockInfo(f->getGeometryId())->getLockid(), result->lockKey);
    EXPECT_THROW(admin->SaveFeatureStreamed((dir / "none").string(), *f, RequestFormats::CSV, {}, {}, false, 0,
                                            std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                 ex::FileNotExists);
    auto all = admin->SaveFeaturesStreamed(dir.string(), *cls, {f->getGeometryId()}, RequestFormats::OBJ, {}, {},
                                           KYR::kInvalidId, std::nullopt, "all", std::nullopt, std::nullopt, "", {});
    // One feature is written under the name the writer gives it, inside the folder.
    EXPECT_EQ(all->fileName.find('/'), std::string::npos);
    EXPECT_EQ(std::filesystem::path(all->fileName).extension(), ".obj");
    EXPECT_TRUE(std::filesystem::exists(dir / all->fileName));

    const std::string texture = (dir / "texture.png").string();
    // Any bytes will do: the server stores and returns the texture without reading it as an image.
    std::ofstream(texture) << "not really an image";
    admin->uploadTextureForGeometry(f->getGeometryId(), texture, false);
    admin->downloadTextureForGeometry(f->getGeometryId(), (dir / "back.png").string());
    std::ifstream back(dir / "back.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "not really an image");
    // Into a folder: the stored name, sanitised, beside what is there and never replacing it.
    const auto into = dir / "into";
    std::filesystem::create_directories(into);
    const std::string named = (dir / "rock face.png").string();
    std::ofstream(named) << "a rock";
    // A second upload for the same geometry. The downloads that follow bring "a rock", so the
    // newer texture is the one handed out.
    admin->uploadTextureForGeometry(f->getGeometryId(), named, true);
    // Downloading twice into one folder must give two files with the same content: the second
    // takes a free name. The blank in "rock face.png" must be gone from both names.
    for (int i = 0; i < 2; ++i) admin->downloadTextureForGeometry(f->getGeometryId(), into.string());
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(into)) {
        written.insert(entry.path().filename().string());
        std::ifstream copy(entry.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "a rock");
    }
    EXPECT_EQ(written.size(), 2u);
    for (const auto& name : written) EXPECT_EQ(name.find(' '), std::string::npos) << name;

    std::filesystem::remove_all(dir);
}

TEST_P(ConformanceTest, ConcaveHullsOfUploadedFeatures) {
    auto cls = makeClass(admin, "wells");
    auto g = geometry("w1");
    // Three corners that do not lie on one line, because a hull needs an area; the two points of
    // the helper's default would have none.
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    auto f = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    // There is no hull before one is calculated, so the deletion throws. The same call after the
    // calculation succeeds, which shows that the hull was stored.
    EXPECT_THROW(admin->deleteLatestGeometryHull(f->getGeometryId()), ex::KYRNotFound);
    admin->calculateConcaveHull(f->getGeometryId());
    EXPECT_NO_THROW(admin->deleteLatestGeometryHull(f->getGeometryId()));
}

TEST_P(ConformanceTest, SectionCutsMapsAndScripts) {
    const auto dir = std::filesystem::temp_directory_path() / ("kyr_api3_cuts_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        const DiVaKey key;
        auto srs = boost::make_shared<KYR::Geometry::SRS>();
        const auto output = OutputImageParameters(dir.string()).outputImageType(KYR::ImageType::SVG).title("cut");
        auto info = admin->SaveSectionImage(
            SectionImageParameters(key, "multilinestring z ((0 0 0, 10 0 0))", "SFS", srs).depthRange(DepthRange{}),
            output);
        ASSERT_TRUE(info);
        // The section call returns a file name relative to the output folder. The shapefile call
        // below returns the full path, so only the first is joined to the folder.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / info->getSectionImageFileName()));
        EXPECT_EQ(std::filesystem::path(info->getSectionImageFileName()).extension(), ".svg");
        EXPECT_FALSE(info->getLegendJson().empty());
        const auto zip = admin->SaveMapAsShapefileZip(
            MapImageParameters(key, "multilinestring z ((0 0 0, 10 0 0))", "SFS", nullptr).distance(Distance(50)),
            OutputShapeParameters(dir.string()));
        EXPECT_TRUE(std::filesystem::is_regular_file(zip));
        EXPECT_EQ(std::filesystem::path(zip).parent_path(), dir);

        // a cut needs a geometry, an existing folder and a node that exists
        const BoreHoleImageParameters noGeometry(key, "", "SFS", nullptr);
        // Every borehole call here uses the same output, so the empty geometry is the only reason
        // for the refusal; with a point the call goes through.
        EXPECT_THROW(admin->SaveBoreholeImage(noGeometry, output), ex::KYRInvalidArgument);
        const BoreHoleImageParameters borehole(key, "multipoint z ((1 2 0))", "SFS", nullptr);
        EXPECT_NO_THROW(admin->SaveBoreholeImage(borehole, output));
        EXPECT_THROW(admin->SaveBoreholeAsShapefileZip(borehole, OutputShapeParameters((dir / "missing").string())),
                     ex::FileNotExists);
        const MapImageParameters unknownNode(DiVaKey{987654, 0, -1}, "multilinestring z ((0 0 0, 1 0 0))", "SFS", nullptr);
        EXPECT_THROW(admin->SaveMapImage(unknownNode, output), ex::LinkCantGetResolved);
    }

    // Blanks alone count as no script. A real script runs for the super user only, so bob is
    // refused with the very text that admin could run.
    EXPECT_THROW(admin->ExecuteScript("  "), ex::KYRInvalidArgument);
    EXPECT_NO_THROW(admin->ExecuteScript("select 1"));
    EXPECT_THROW(connectAs("bob")->ExecuteScript("select 1"), ex::PermissionDenied);
    std::filesystem::remove_all(dir);
}

TEST_P(ConformanceTest, EveryOperationNeedsAConnection) {
    // The fork is closed in place of admin, which stays connected for the rest of the test.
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
    // A closed connection can be opened again without giving the login a second time, and the call
    // that failed before then works.
    closed->connect();
    EXPECT_NO_THROW(closed->ListFeatureClasses());
}

// Each call of the lambda makes a new server, so no test finds anything stored by another. The
// local handle to the server ends with the lambda, and the returned connection has to work without
// it. The empty map means that this target runs every case.
Target fakeTarget() {
    return {"FakeNetwork", [] {
                auto server = FakeServer::create();
                NetworkPtr con = server->connection("admin", "admin");
                con->connect();
                return con;
            },
            {}};
}

// The target's name becomes the last part of each test's name, so it may hold only letters, digits
// and underscores and must differ from the others. SetUp cuts this part off again to look up the
// gaps.
INSTANTIATE_TEST_SUITE_P(Implementations, ConformanceTest,
                         ::testing::Values(fakeTarget(), kyr_api3_conformance::grpcTarget()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
