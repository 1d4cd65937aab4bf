// The stable exports against the in-process stand-in over TLS, one scenario per service: what
// each export sends, what it hands back, the server's refusals as error kinds, arguments that
// fail to decode (nothing is sent), values that cannot be sent, and streams that fail part way.

#include <cctype>
#include <map>
#include <tuple>

#include "exports_fixture.hpp"
#include "kyr_data_table.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_srs.pb.h"
#include "kyr_stable_feature.pb.h"

namespace {

using namespace kyr3_api;
using namespace kyr_stable_testing;

// One tag byte with nothing after it, so the same buffer serves whatever type the optional holds:
// a box, a width, an id or a text. It is not the same as an empty buffer, which lacks even the tag
// and is answered with an Internal error.
const Bytes kNone{0}; // an absent optional argument

// Counts on two commits: the one created by name here and the one the upload makes by itself.
// make_class adds none, so a change that makes class creation commit as well would break the size
// and index checks below.
TEST_F(StableFixture, CommitsAreCreatedListedAndTracedToTheFeaturesTheyTouch) {
  // ARG names its argument twice, so enc runs twice here: the pointer comes from one temporary and
  // the size from another. Both live until the export returns, and the pair fits because encoding
  // the same value gives the same bytes. An argument with side effects, or one that encodes
  // differently the second time, must be put in a variable first.
  const auto first = STABLE_CALL(create_commit, client_, ARG(enc(std::string("survey 2024")))).value<CommitAbi>();
  EXPECT_EQ(first.commit_message, "survey 2024");
  // "%Y-%m-%dT%H:%M:%S": the stand-in's times have no fraction.
  const std::string form = "0000-00-00T00:00:00";
  // Fatal on purpose: the loop below indexes created_at by the positions of the form, so a shorter
  // text would be read past its end.
  ASSERT_EQ(first.created_at.size(), form.size()) << first.created_at;
  // A '0' in the form marks a place where a digit must stand; any other character marks a place
  // where none may. Index 3 is '0', so a digit is required, while index 4 is '-', so a digit there
  // fails. The cast keeps isdigit within its allowed range, since a negative char is undefined for
  // it.
  for (std::size_t i = 0; i < form.size(); ++i)
    EXPECT_EQ(form[i] == '0', std::isdigit(static_cast<unsigned char>(first.created_at[i])) != 0) << first.created_at;
  EXPECT_EQ(first.user_id, std::optional<std::int32_t>(1));

  const auto cls = make_class("wells");
  const auto feature = upload(cls, "w1", {"multipoint z ((1 2 3))"});
  const auto all = STABLE_CALL(list_commits, client_).value<std::vector<CommitAbi>>();
  // Must stop the test on a mismatch, because value() returns an empty list after a failed call
  // and the lines below index into it.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], first);
  const auto touching = STABLE_CALL(list_commits_by_feature, client_, ARG(enc(feature.id))).value<std::vector<CommitAbi>>();
  ASSERT_EQ(touching.size(), 1u);
  EXPECT_EQ(touching[0], all[1]);
  // An id that matches no feature is an empty list here, not an error, unlike
  // get_feature_description, which answers GeometryNotFound for a missing feature.
  EXPECT_TRUE(STABLE_CALL(list_commits_by_feature, client_, ARG(enc(std::int64_t{999}))).value<std::vector<CommitAbi>>().empty());

  // A seven-byte id does not decode: nothing reaches the server.
  const Bytes seven(7, 0);
  const auto bad = STABLE_CALL(list_commits_by_feature, client_, ARG(seven));
  // kind() returns 999 for a success, a number outside the named kinds, so comparing with a real
  // kind also proves that the call failed.
  EXPECT_EQ(bad.kind(), ErrorKind::Internal);
  // The two are the queries for feature.id and for 999 above. A request sent for the seven-byte id
  // would make it three.
  EXPECT_EQ(calls("/KyrStableCommitsApi/ListCommitsByFeature").size(), 2u);
}

// A stable client checks nothing on connecting: a wrong password gives a handle, and every call
// on it fails with the server's refusal of the login; nothing else is done for it.
TEST_F(StableFixture, AWrongPasswordFailsEveryCallAsARefusedLogin) {
  // Starts as null so that the check after connecting can tell an untouched pointer from a message
  // written by the export.
  char* error = nullptr;
  KyrStableClient* wrong = kyr3_api::connection::ffi_stable_connect(
      "127.0.0.1", server_.port(), kyr_api_testing::kUser, "not the password", kyr_api_testing::ca_files().pem.c_str(),
      &error);
  ASSERT_NE(wrong, nullptr) << (error ? error : "");
  EXPECT_EQ(error, nullptr);
  // Two rounds, to show that the refusal is repeated and that the first failure does not change
  // how the handle behaves afterwards.
  for (int call = 0; call < 2; ++call) {
    const auto refused = STABLE_CALL(create_commit, wrong, ARG(enc(std::string("never"))));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), "Invalid login");
  }
  EXPECT_TRUE(store().commits().empty());
  // TearDown frees just the fixture's own two handles, so a handle opened inside a test has to be
  // freed by that test.
  kyr3_api::connection::ffi_free_stable_client(wrong);
}

// Adds one user for each of the rights 1, 2 and 3 and reads them back through the lookup by name
// and both lists. Right 2 comes back as Write, and 3, which has no counterpart in the enum, as
// Unknown instead of failing the call.
TEST_F(StableFixture, UsersAreFoundByNameAndOwnersListedByRight) {
  store().add_owner(2, "reader", 1);
  store().add_owner(3, "writer", 2);
  store().add_owner(4, "odd", 3);
  EXPECT_EQ(STABLE_CALL(get_user_by_name, client_, ARG(enc(std::string("writer")))).value<UserAbi>(),
            (UserAbi{3, "writer", AccessLevelAbi::Write}));
  EXPECT_EQ(STABLE_CALL(get_user_by_name, client_, ARG(enc(std::string("odd")))).value<UserAbi>().access_level,
            AccessLevelAbi::Unknown);
  EXPECT_EQ(STABLE_CALL(get_user_by_name, client_, ARG(enc(std::string("nobody")))).kind(), ErrorKind::UserNotFound);

  // The owners are the users: the connected admin (given at start) is one of them.
  std::map<std::string, AccessLevelAbi> owners;
  // Keyed by name so that the comparison does not depend on the order in which the server lists
  // the users.
  for (const auto& o : STABLE_CALL(list_owners, client_).value<std::vector<UserAbi>>()) owners[o.name] = o.access_level;
  // "reader" with right 1 and "odd" with right 3 are left out: this list holds the users who may
  // write, here the admin and the writer.
  EXPECT_EQ(owners, (std::map<std::string, AccessLevelAbi>{{kyr_api_testing::kUser, AccessLevelAbi::Admin},
                                                           {"writer", AccessLevelAbi::Write}}));
  // Four are the three users added above plus the connected admin; no right is filtered out in
  // this list.
  EXPECT_EQ(STABLE_CALL(list_all_owners, client_).value<std::vector<UserAbi>>().size(), 4u);
}

// Goes through one feature's locks in a fixed order: a lock on the whole feature, the clashes with
// it, its release, then locks on areas. The release has to come before the area part, since a full
// lock makes any area request fail with GeometryFullyLocked.
TEST_F(StableFixture, LocksClashReleaseAndNameTheirFeature) {
  const auto cls = make_class("faults");
  const auto f = upload(cls, "fault 1", {"multipoint z ((1 2 3))"});
  const Bytes id = enc(f.id);

  // With neither a box nor a width the lock covers the whole feature and is reported as State2;
  // the lock taken with a box further down is reported as State1.
  const auto whole = STABLE_CALL(acquire_lock, client_, ARG(id), ARG(kNone), ARG(kNone)).value<LockInfoAbi>();
  EXPECT_FALSE(whole.lock.empty());
  EXPECT_EQ(whole.owner, kyr_api_testing::kUser);
  EXPECT_EQ(whole.lock_state, FeatureLockStateAbi::State2);
  // last_request returns a copy of the first message of the latest call to this path, so it must
  // be read before the next acquire_lock replaces what counts as the latest.
  const auto sent = last_request<::AcquireLockRequest>("/KyrStableLockApi/AcquireLock");
  EXPECT_FALSE(sent.has_bbox());
  EXPECT_FALSE(sent.has_number());

  // A corner followed by three edge vectors, here the cube from 0 to 1 on each axis. The boxes
  // further down keep these edges and move just the corner.
  const kyr3_api::BoundingBox unit{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Bytes area = enc(std::optional<kyr3_api::BoundingBox>(unit));
  const Bytes zero_width = enc(std::optional<double>(0.0));
  // The same held lock gives two different refusals: asking for the whole feature again is
  // CannotLockGeometryFully, while asking for an area of it is GeometryFullyLocked. Callers can
  // tell the two cases apart by kind.
  EXPECT_EQ(STABLE_CALL(acquire_lock, client_, ARG(id), ARG(kNone), ARG(kNone)).kind(),
            ErrorKind::CannotLockGeometryFully);
  EXPECT_EQ(STABLE_CALL(acquire_lock, client_, ARG(id), ARG(area), ARG(zero_width)).kind(),
            ErrorKind::GeometryFullyLocked);
  const auto with_area = last_request<::AcquireLockRequest>("/KyrStableLockApi/AcquireLock");
  ASSERT_TRUE(with_area.has_bbox());
  // Of the three edges, the second alone has a y of 1, so this catches edges that are swapped on
  // their way into the message.
  EXPECT_EQ(with_area.bbox().v().y(), 1.0);
  EXPECT_TRUE(with_area.has_number()); // a width of 0.0 is still sent

  const auto infos = STABLE_CALL(get_lock_infos, client_, ARG(id)).value<std::vector<LockInfoAbi>>();
  // One entry, although three locks were asked for: the two refused requests left nothing behind.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], whole);
  EXPECT_EQ(STABLE_CALL(get_feature_description_for_lock, client_, ARG(enc(whole.lock))).value<FeatureDescriptionAbi>().id,
            f.id);

  EXPECT_TRUE(STABLE_CALL(release_lock, client_, ARG(enc(whole.lock))).ok());
  // The key is spent after the first release. Releasing it again, or asking which feature it
  // belongs to, is LockNotFound and not a silent success.
  EXPECT_EQ(STABLE_CALL(release_lock, client_, ARG(enc(whole.lock))).kind(), ErrorKind::LockNotFound);
  EXPECT_EQ(STABLE_CALL(get_feature_description_for_lock, client_, ARG(enc(whole.lock))).kind(), ErrorKind::LockNotFound);

  // Area locks: an overlapping one clashes, a disjoint one does not.
  const auto a = STABLE_CALL(acquire_lock, client_, ARG(id), ARG(area), ARG(kNone)).value<LockInfoAbi>();
  EXPECT_EQ(a.lock_state, FeatureLockStateAbi::State1);
  // Shifted by 0.5, this cube runs from 0.5 to 1.5 and shares the stretch from 0.5 to 1 with the
  // held one on each axis. The next box runs from 5 to 6 and shares nothing.
  const Bytes overlapping = enc(std::optional<kyr3_api::BoundingBox>(kyr3_api::BoundingBox{{0.5, 0.5, 0.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  const Bytes apart = enc(std::optional<kyr3_api::BoundingBox>(kyr3_api::BoundingBox{{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_EQ(STABLE_CALL(acquire_lock, client_, ARG(id), ARG(overlapping), ARG(kNone)).kind(), ErrorKind::AreaAlreadyLocked);
  const auto b = STABLE_CALL(acquire_lock, client_, ARG(id), ARG(apart), ARG(kNone)).value<LockInfoAbi>();
  // The two granted area locks stand side by side in the order they were taken; the refused
  // overlapping one is not among them.
  EXPECT_EQ(STABLE_CALL(get_lock_infos, client_, ARG(id)).value<std::vector<LockInfoAbi>>(), (std::vector<LockInfoAbi>{a, b}));

  // An empty optional argument (no tag byte) does not decode.
  EXPECT_EQ(STABLE_CALL(acquire_lock, client_, ARG(id), ARG(Bytes{}), ARG(kNone)).kind(), ErrorKind::Internal);
}

// Runs a table of definitions through create_srs. For EPSG the text must be a whole unsigned
// 32-bit number, checked on the client, so a bad one costs no request. The other formats are
// passed on as text without such a check.
TEST_F(StableFixture, SrsIsCreatedFromEachDefinitionFormOrRefusedBeforeSending) {
  struct Case {
    SrsParamTypeAbi format;
    std::string definition;
    bool sent;
  };
  // A leading plus and leading zeros are accepted, and both such texts give 4326. 4294967295 is
  // the largest 32-bit value and passes, while 4294967296 is one too many. A trailing space, a
  // minus, a lone plus and an empty text are refused. Under Proj4 an empty text is still sent, and
  // under Wkt "4326" stays a text and is not read as a code.
  const std::vector<Case> cases{
      {SrsParamTypeAbi::Epsg, "+4326", true},      {SrsParamTypeAbi::Epsg, "004326", true},
      {SrsParamTypeAbi::Epsg, "4294967295", true}, {SrsParamTypeAbi::Epsg, "4326 ", false},
      {SrsParamTypeAbi::Epsg, "-4326", false},     {SrsParamTypeAbi::Epsg, "", false},
      {SrsParamTypeAbi::Epsg, "4294967296", false}, {SrsParamTypeAbi::Epsg, "+", false},
      {SrsParamTypeAbi::Proj4, "", true},          {SrsParamTypeAbi::Wkt, "4326", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    // The recorder keeps the calls of the earlier rows, so each row compares with its own starting
    // count instead of with 0 or 1.
    const std::size_t before = calls("/KyrStableSrsApi/CreateSrs").size();
    const auto o = STABLE_CALL(create_srs, client_, ARG(enc(std::string("local"))), ARG(enc(c.format)),
                               ARG(enc(c.definition)), ARG(enc(std::string("EPSG"))), ARG(enc(std::string("x"))));
    EXPECT_EQ(calls("/KyrStableSrsApi/CreateSrs").size(), before + (c.sent ? 1 : 0));
    if (!c.sent) {
      EXPECT_EQ(o.kind(), ErrorKind::Internal);
      // All the refused texts share one message, whether empty, malformed or too large, so a
      // caller cannot tell from it what was wrong.
      EXPECT_EQ(o.message(), "Passed EPSG code, but no code number");
      continue;
    }
    const auto srs = o.value<SrsAbi>();
    EXPECT_EQ(srs.name, "local");
    const auto r = last_request<::CreateSrsRequest>("/KyrStableSrsApi/CreateSrs");
    if (c.format == SrsParamTypeAbi::Epsg) {
      ASSERT_TRUE(r.params().has_epsg());
      EXPECT_EQ(r.params().epsg().code(), c.definition == "4294967295" ? 4294967295u : 4326u);
    } else if (c.format == SrsParamTypeAbi::Proj4) {
      EXPECT_TRUE(r.params().has_proj4());
    } else {
      EXPECT_EQ(r.params().wkt().format(), "4326");
    }
    // Reads the new record back by the id the server gave it, which shows that the answer to the
    // creation is the stored record and not an echo of the arguments.
    EXPECT_EQ(STABLE_CALL(get_srs_by_id, client_, ARG(enc(srs.id))).value<SrsAbi>(), srs);
  }
  // A format index of 4 does not decode.
  const auto bad = STABLE_CALL(create_srs, client_, ARG(enc(std::string("a"))), ARG(enc(std::uint32_t{4})),
                               ARG(enc(std::string("1"))), ARG(enc(std::string())), ARG(enc(std::string())));
  // The format travels as a 32-bit index. Four formats exist, so 0 to 3 are valid and 4 is the
  // first value past the end; the message states that range. Adding a format changes the bound in
  // this text.
  EXPECT_EQ(bad.kind(), ErrorKind::Internal);
  EXPECT_NE(bad.message().find("0 <= i < 4"), std::string::npos) << bad.message();

  EXPECT_EQ(STABLE_CALL(get_srs_by_id, client_, ARG(enc(std::int32_t{4326}))).value<SrsAbi>().name, "WGS 84");
  EXPECT_EQ(STABLE_CALL(get_srs_by_id, client_, ARG(enc(std::int32_t{7}))).kind(), ErrorKind::SrsNotFound);
  const Bytes three(3, 0);
  EXPECT_EQ(STABLE_CALL(get_srs_by_id, client_, ARG(three)).kind(), ErrorKind::Internal);
  // Two systems exist from the start, 4326 among them, and five rows of the table are marked as
  // sent. All five were created under the name "local", so equal names neither clash nor replace
  // one another. A new row that is sent raises the 5.
  EXPECT_EQ(STABLE_CALL(list_srs, client_).value<std::vector<SrsAbi>>().size(), 2u + 5u);
}

// Two uploads go into the first class and none into the second, so the list has to show 2 and 0. A
// class without features is still listed, and the classes come in the order they were made.
TEST_F(StableFixture, FeatureClassesAreListedWithTheirFeatureCounts) {
  const auto first = make_class("horizons");
  const auto second = make_class("faults");
  upload(first, "h1", {"multipoint z ((1 2 3))"});
  upload(first, "h2", {"multipoint z ((4 5 6))"});
  const auto list =
      STABLE_CALL(list_feature_classes, client_).value<std::vector<SimpleFeatureClassDescriptionWithFeatureCountAbi>>();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].feature_class_description.id, first);
  EXPECT_EQ(list[0].feature_count, 2);
  EXPECT_EQ(list[1].feature_class_description.name, "faults");
  EXPECT_EQ(list[1].feature_count, 0);
  EXPECT_EQ(STABLE_CALL(get_feature_class_description, client_, ARG(enc(second))).value<FeatureClassDescriptionAbi>().name,
            "faults");
  EXPECT_EQ(STABLE_CALL(get_feature_class_description, client_, ARG(enc(std::int64_t{99}))).kind(),
            ErrorKind::FeatureClassNotFound);
}

// Builds a small tree and then queries and prunes it: a root element linked at the top, and below
// that link one element and one feature. Elements and links are separate records; an element gets
// its place in the tree through a link to it, and links hang from links.
TEST_F(StableFixture, ModelTreeElementsLinksChildrenAndPropertyValues) {
  const auto root = STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"model", 7}))).value<DivaElementAbi>();
  EXPECT_EQ(root.label, "model");
  EXPECT_EQ(root.owner_id, 7);
  // The same label with the same owner is refused, so the second element below needs a label of
  // its own.
  EXPECT_EQ(STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"model", 7}))).kind(),
            ErrorKind::ElementNameNotUnique);
  const auto unit = STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{"unit", 8}))).value<DivaElementAbi>();
  const auto cls = make_class("surfaces");
  const auto feature = upload(cls, "top", {"multipoint z ((1 2 3))"});

  // Hands back the whole outcome and not the decoded link, so that the same helper serves the
  // calls that must succeed and the one that must be refused.
  auto link = [&](std::int64_t parent, std::int64_t ref, TargetTypeAbi type, std::int64_t rank) {
    return STABLE_CALL(create_link_adjacency, client_, ARG(enc(parent)), ARG(enc(ref)), ARG(enc(type)),
                       ARG(enc(std::int32_t{7})), ARG(enc(rank)));
  };
  // Parent 0 means no parent link, which puts the root element at the top of the tree.
  const auto top = link(0, root.id, TargetTypeAbi::Element, 0).value<NodeLinkAbi>();
  EXPECT_EQ(top.ref_id, root.id);
  // The parent is top.id, the id of the link, and not root.id, the id of the element it points to.
  // Mixing the two would hang the child from another link or from none.
  const auto below = link(top.id, unit.id, TargetTypeAbi::Element, 1).value<NodeLinkAbi>();
  const auto placed = link(top.id, feature.id, TargetTypeAbi::Geometry, 2).value<NodeLinkAbi>();
  EXPECT_EQ(placed.target_type, TargetTypeAbi::Geometry);

  // Unknown cannot be sent: the operation aborts before any request.
  const std::size_t before = calls("/KyrStableDivaApi/CreateLinkAdjacency").size();
  const auto unknown = link(top.id, unit.id, TargetTypeAbi::Unknown, 3);
  EXPECT_EQ(unknown.kind(), ErrorKind::Internal);
  EXPECT_NE(unknown.message().find("Sending a Unknown value is not supported"), std::string::npos) << unknown.message();
  EXPECT_EQ(calls("/KyrStableDivaApi/CreateLinkAdjacency").size(), before);

  const auto children =
      STABLE_CALL(get_all_child_element_infos_for_node_link, client_, ARG(enc(top.id))).value<ChildElementInfosAbi>();
  // Children are split by what their link points to: the unit arrives with its link `below`, and
  // the feature with the class it belongs to. The root itself is not among them.
  ASSERT_EQ(children.element_children.size(), 1u);
  EXPECT_EQ(children.element_children[0].element, unit);
  EXPECT_EQ(children.element_children[0].node_link, below);
  ASSERT_EQ(children.feature_children.size(), 1u);
  EXPECT_EQ(children.feature_children[0].feature_description.id, feature.id);
  EXPECT_TRUE(children.feature_children[0].feature_description.feature_is_linked);
  EXPECT_EQ(children.feature_children[0].simple_feature_class_description.id, cls);

  const auto all = STABLE_CALL(list_elements, client_, ARG(kNone)).value<std::vector<ElementWithParentCountAbi>>();
  // The count is of links that point to the element. The root has 1 although its link has no
  // parent, so a link at the top counts like any other.
  EXPECT_EQ(all, (std::vector<ElementWithParentCountAbi>{{root, 1}, {unit, 1}}));
  EXPECT_FALSE(last_request<::ListElementsRequest>("/KyrStableDivaApi/ListElements").has_owner_id());
  const auto of_8 = STABLE_CALL(list_elements, client_, ARG(enc(std::optional<std::int32_t>(8))))
                        .value<std::vector<ElementWithParentCountAbi>>();
  EXPECT_EQ(of_8, (std::vector<ElementWithParentCountAbi>{{unit, 1}}));
  const auto of_0 = STABLE_CALL(list_elements, client_, ARG(enc(std::optional<std::int32_t>(0))))
                        .value<std::vector<ElementWithParentCountAbi>>();
  // Owner 0 is a real filter that matches nobody here, whereas an absent owner lists all elements.
  // Treating 0 as absent would return both elements.
  EXPECT_TRUE(of_0.empty());
  EXPECT_TRUE(last_request<::ListElementsRequest>("/KyrStableDivaApi/ListElements").has_owner_id()); // 0 is sent

  // Property values of the unit below the top link: one with a value, one without (NotSet).
  ::DivaPropertyValue v;
  // The values are put straight into the store. The message names the link `below`, which is the
  // one the recursive query further down starts from.
  v.mutable_element_link()->mutable_element()->set_id(unit.id);
  v.mutable_element_link()->mutable_element()->mutable_body()->set_label("unit");
  v.mutable_element_link()->mutable_node_link()->set_id(below.id);
  v.mutable_property()->set_name("age");
  v.mutable_property()->set_dtype(1);
  v.mutable_value()->set_int_value(42);
  store().add_diva_property_value(v);
  // Reuses the message for the second entry: with the value cleared, it must be read as NotSet,
  // and type 9, which the enum does not know, must be read as UNKNOWN. Neither makes the whole
  // list fail.
  v.clear_value();
  v.mutable_property()->set_dtype(9);
  store().add_diva_property_value(v);
  const auto values =
      STABLE_CALL(list_diva_property_values_recursive, client_, ARG(enc(below.id))).value<std::vector<DivaPropertyValueAbi>>();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].element_link.element.label, "unit");
  EXPECT_EQ(values[0].property.dtype, DivaPropertyTypeAbi::INT);
  EXPECT_EQ(values[0].value, DivaAttributeValueAbi(std::int64_t{42}));
  EXPECT_EQ(values[1].property.dtype, DivaPropertyTypeAbi::UNKNOWN);
  EXPECT_EQ(values[1].value, DivaAttributeValueAbi(DivaValueNotSet{}));

  // The top link still has the unit and the feature under it, so it cannot go. `below` has no
  // children and can be deleted, once; the second attempt no longer finds it.
  EXPECT_EQ(STABLE_CALL(delete_link_adjacency, client_, ARG(enc(top.id))).kind(), ErrorKind::LinkHasChildLinks);
  EXPECT_TRUE(STABLE_CALL(delete_link_adjacency, client_, ARG(enc(below.id))).ok());
  EXPECT_EQ(STABLE_CALL(delete_link_adjacency, client_, ARG(enc(below.id))).kind(), ErrorKind::NodeLinkNotFound);
}

// Takes one table through its life: two rows inserted, read, one updated, the other deleted, and
// read again. The later expectations build on the rows left by the earlier calls, so the order of
// the steps matters.
TEST_F(StableFixture, DataTableRecordsAreInsertedReadUpdatedAndDeleted) {
  auto column = [](const std::string& name, int type) {
    ::DataTableColumn c;
    c.set_column_name(name);
    c.set_column_type(type);
    return c;
  };
  // The column types are plain numbers on this side: 0, 3 and 1 here must match Int, String and
  // Float64 in the columns used for reading below. The key of the table is reported as "id", the
  // first column.
  store().add_table("public", "wells", 9, {column("id", 0), column("name", 3), column("depth", 1)});
  const auto tables = STABLE_CALL(list_all_tables, client_).value<std::vector<TableDescriptionAbi>>();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], (TableDescriptionAbi{"wells", "public", 9, "id", AttributeDataTypeAbi::Int}));

  const DataTableDescriptionAbi wells{"wells", "public"};
  const DataTableColumnAbi id{"id", DbPropertyDataTypeAbi::Int}, name{"name", DbPropertyDataTypeAbi::String},
      depth{"depth", DbPropertyDataTypeAbi::Float64};
  using Cells = std::vector<DataTableColumnValueAbi>;
  EXPECT_TRUE(STABLE_CALL(insert_record, client_, ARG(enc(wells)),
                          ARG(enc(Cells{{id, std::int64_t{1}}, {name, std::string("a")}, {depth, 10.5}})))
                  .ok());
  // An empty text and a zero stay distinct from null.
  EXPECT_TRUE(STABLE_CALL(insert_record, client_, ARG(enc(wells)),
                          ARG(enc(Cells{{id, std::int64_t{0}}, {name, std::string()}, {depth, DataTableNull{}}})))
                  .ok());
  const auto inserted = last_request<::InsertRecordRequest>("/KyrStableDataTableApi/InsertRecord");
  // Presence is checked rather than content, because 0 and an empty text equal the defaults of
  // their fields and would look the same if they had not been sent. A null is a value message that
  // is present with no choice set in it.
  EXPECT_TRUE(inserted.values(0).value().has_int_value());
  EXPECT_TRUE(inserted.values(1).value().has_string_value());
  EXPECT_TRUE(inserted.values(2).has_value());
  EXPECT_EQ(inserted.values(2).value().value_case(), ::DataTableValue::VALUE_NOT_SET);

  const Bytes columns = enc(std::vector<DataTableColumnAbi>{id, name, depth});
  auto read = STABLE_CALL(get_table_values, client_, ARG(enc(wells)), ARG(columns)).value<DataTableAbi>();
  EXPECT_EQ(read.primary_key_column, id);
  EXPECT_EQ(read.columns, (std::vector<DataTableColumnAbi>{id, name, depth}));
  // The cells come as one flat list, row after row, in the order of the requested columns. With
  // three columns, row r and column c is at r * 3 + c, so the name of the second row is at 1 * 3 +
  // 1 = 4, the empty text.
  EXPECT_EQ(read.values, (std::vector<DataTableValueAbi>{std::int64_t{1}, std::string("a"), 10.5, std::int64_t{0},
                                                        std::string(), DataTableNull{}}));
  EXPECT_EQ(read.row_count, 2u);

  // The key picks the row with id 0, and only the cells given are changed: the read below still
  // shows the null depth of that row.
  EXPECT_TRUE(STABLE_CALL(update_table_values, client_, ARG(enc(wells)), ARG(enc(Cells{{name, std::string("b")}})),
                          ARG(enc(DataTableColumnValueAbi{id, std::int64_t{0}})))
                  .ok());
  EXPECT_TRUE(STABLE_CALL(delete_record, client_, ARG(enc(wells)), ARG(enc(DataTableColumnValueAbi{id, std::int64_t{1}}))).ok());
  read = STABLE_CALL(get_table_values, client_, ARG(enc(wells)), ARG(columns)).value<DataTableAbi>();
  EXPECT_EQ(read.values, (std::vector<DataTableValueAbi>{std::int64_t{0}, std::string("b"), DataTableNull{}}));
  EXPECT_EQ(read.row_count, 1u);

  EXPECT_EQ(STABLE_CALL(delete_record, client_, ARG(enc(wells)), ARG(enc(DataTableColumnValueAbi{{"x", DbPropertyDataTypeAbi::Int}, std::int64_t{1}})))
                .kind(),
            ErrorKind::ColumnNotFound);
  // A column of type Unknown cannot be sent; a missing key buffer does not decode. Nothing is sent.
  const std::size_t reads = calls("/KyrStableDataTableApi/GetTableValues").size();
  // A type of Unknown decodes without trouble but has no counterpart to send, so the call is
  // stopped while the request is being built, and the count of reads stays the same.
  const auto unknown = STABLE_CALL(get_table_values, client_, ARG(enc(wells)),
                                   ARG(enc(std::vector<DataTableColumnAbi>{{"id", DbPropertyDataTypeAbi::Unknown}})));
  EXPECT_NE(unknown.message().find("Sending a Unknown value is not supported"), std::string::npos) << unknown.message();
  EXPECT_EQ(calls("/KyrStableDataTableApi/GetTableValues").size(), reads);
  const std::size_t deletes = calls("/KyrStableDataTableApi/DeleteRecord").size();
  std::uint8_t* out = nullptr;
  const Bytes table = enc(wells);
  // Calls the export directly because ARG cannot pair a null pointer with a length of 12. The null
  // has to be noticed before any of the claimed bytes are read, and the answer is an error record
  // like any other decoding failure.
  const std::size_t missing_length = stable_api::ffi_delete_record(client_, ARG(table), nullptr, 12, &out);
  const auto missing = take(missing_length, out);
  EXPECT_EQ(missing.kind(), ErrorKind::Internal);
  EXPECT_EQ(calls("/KyrStableDataTableApi/DeleteRecord").size(), deletes);
}

// Reads the values before and after an update. A new feature already lists both attributes of its
// class, in the order they were declared and without values, so index 0 is the depth throughout.
TEST_F(StableFixture, FeatureAttributeValuesAreWrittenAndReadBack) {
  const auto cls = make_class("wells", {{"depth", AttributeDataTypeAbi::Float, std::nullopt, std::nullopt},
                                        {"name", AttributeDataTypeAbi::String, std::nullopt, std::nullopt}});
  const auto f = upload(cls, "w7", {"multipoint z ((1 2 3))"});
  const auto before = STABLE_CALL(get_feature_attribute_values, client_, ARG(enc(f.id)), ARG(kNone))
                          .value<FeatureAttributeValuesAbi>();
  ASSERT_EQ(before.feature_attribute_values.size(), 2u);
  EXPECT_EQ(before.feature_name, "w7");
  EXPECT_EQ(before.feature_attribute_values[0].value, ObjectAttributeValue{}); // no value yet: NotSet
  // The ids are given out by the server, so the one to write to is taken from the first read and
  // not assumed.
  const std::int64_t depth_id = before.feature_attribute_values[0].description.id;

  const std::vector<FeatureAttributeInAbi> values{{depth_id, ObjectAttributeValue{2.5}}};
  EXPECT_TRUE(STABLE_CALL(update_feature_attribute_values, client_, ARG(enc(f.id)), ARG(enc(values)),
                          ARG(enc(std::optional<std::string>(""))))
                  .ok());
  const auto sent = last_request<::UpdateFeatureAttributeValuesRequest>("/KyrStableFeatureApi/UpdateFeatureAttributeValues");
  // An empty text inside the optional still has to arrive as present; this would fail if the
  // export left out empty texts. The attribute is addressed by its id alone, which is why its name
  // goes out empty.
  EXPECT_TRUE(sent.has_text()); // present and empty
  EXPECT_TRUE(sent.feature_attribute_values(0).name().empty());
  const auto after = STABLE_CALL(get_feature_attribute_values, client_, ARG(enc(f.id)), ARG(enc(std::optional<std::int64_t>(0))))
                         .value<FeatureAttributeValuesAbi>();
  EXPECT_EQ(after.feature_attribute_values[0].value, ObjectAttributeValue{2.5});
  // The id given was 0, so presence must follow the tag of the optional and not whether the number
  // is zero.
  EXPECT_TRUE(last_request<::GetFeatureAttributeValuesRequest>("/KyrStableFeatureApi/GetFeatureAttributeValues").has_optional_id());

  const std::vector<FeatureAttributeInAbi> wrong{{999, ObjectAttributeValue{}}};
  EXPECT_EQ(STABLE_CALL(update_feature_attribute_values, client_, ARG(enc(f.id)), ARG(enc(wrong)), ARG(kNone)).kind(),
            ErrorKind::AttributeNotFound);
  EXPECT_EQ(STABLE_CALL(get_feature_attribute_values, client_, ARG(enc(f.id)), ARG(Bytes{})).kind(), ErrorKind::Internal);

  // The constrained value map: ids packed, the second option as rank 1; a third option does not decode.
  EXPECT_TRUE(STABLE_CALL(get_constrained_value_map, client_, ARG(enc(std::vector<std::int64_t>{5, 6})),
                          ARG(enc(ConstrainedValueMapMode::Mode1)))
                  .value<std::vector<ConstrainedValueEntry>>()
                  .empty());
  // The method path and the request type have unlike names, but they belong together: last_request
  // needs this exact pair to find the call and copy its message.
  const auto asked = last_request<::GetParentLabelsByRankOfFeaturesRequest>("/KyrStableFeatureApi/GetValuesForAttribute");
  EXPECT_EQ(asked.feature_ids_size(), 2);
  EXPECT_EQ(asked.rank(), 1);
  // Two modes exist, indexed 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(STABLE_CALL(get_constrained_value_map, client_, ARG(enc(std::vector<std::int64_t>{})), ARG(enc(std::uint32_t{2})))
                .kind(),
            ErrorKind::Internal);
}

// Two features with the same geometry are told apart by id and name. The second is locked, freed
// and deleted, so the list must shrink from two to the first one alone.
TEST_F(StableFixture, FeatureDescriptionsAreListedReadAndDeleted) {
  const auto cls = make_class("faults");
  const auto a = upload(cls, "a", {"multipoint z ((1 2 3))"});
  const auto b = upload(cls, "b", {"multipoint z ((1 2 3))"});
  EXPECT_EQ(STABLE_CALL(list_features_of_class2, client_, ARG(enc(cls))).value<std::vector<FeatureDescriptionAbi>>(),
            (std::vector<FeatureDescriptionAbi>{a, b}));
  EXPECT_EQ(STABLE_CALL(get_feature_description, client_, ARG(enc(b.id))).value<FeatureDescriptionAbi>(), b);

  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(enc(b.id)), ARG(kNone), ARG(kNone)).value<LockInfoAbi>();
  // The lock blocks deletion even for the client that holds it, so it has to be released first.
  EXPECT_EQ(STABLE_CALL(delete_feature, client_, ARG(enc(b.id))).kind(), ErrorKind::AreaLocked);
  EXPECT_TRUE(STABLE_CALL(release_lock, client_, ARG(enc(lock.lock))).ok());
  const auto deleted = STABLE_CALL(delete_feature, client_, ARG(enc(b.id)));
  EXPECT_TRUE(deleted.ok());
  EXPECT_EQ(deleted.length, 4u); // the result without a value: the tag alone
  // A missing feature is reported as GeometryNotFound; there is no separate kind for features in
  // this answer.
  EXPECT_EQ(STABLE_CALL(get_feature_description, client_, ARG(enc(b.id))).kind(), ErrorKind::GeometryNotFound);
  EXPECT_EQ(STABLE_CALL(list_features_of_class2, client_, ARG(enc(cls))).value<std::vector<FeatureDescriptionAbi>>().size(),
            1u);
}

// The (type, id, size) of every chunk an upload sent, after its header.
std::vector<std::tuple<int, std::int64_t, std::size_t>> sent_chunks(const kyr_storage_server::RecordedCall& call) {
  std::vector<std::tuple<int, std::int64_t, std::size_t>> out;
  // Starts at 1 because message 0 is the header and carries no chunk.
  for (std::size_t i = 1; i < call.messages.size(); ++i) {
    // message<T> gives null when the recorded message is of another type, and the chunk is then
    // read as one of an update. The helper therefore fits calls of these two upload methods and no
    // others.
    const auto* m = call.message<::UploadNewFeatureFromSfsRequest>(i);
    if (!m) {
      const auto* u = call.message<::UpdateFeatureFromSfsRequest>(i);
      out.emplace_back(u->buffer().chunk_type(), u->buffer().chunk_id(), u->buffer().buffer().size());
      continue;
    }
    out.emplace_back(m->buffer().chunk_type(), m->buffer().chunk_id(), m->buffer().buffer().size());
  }
  return out;
}

ByteList pattern(std::size_t n, std::uint8_t seed) {
  ByteList b(n);
  // The sum is cut to one byte: with seed 3, index 0 gives 3, index 1 gives 10, and index 37 gives
  // 262, stored as 6. Without the last term the bytes would repeat every 256, because 7 * 256 is a
  // multiple of 256. The division adds 1 or 2 over that distance, so data shifted by 256 bytes no
  // longer looks the same.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// First sends single parts around the chunk limit and compares the recorded chunks and the
// downloaded bytes, then sends one feature with several parts to show how a chunk is matched to
// its buffer.
TEST_F(StableFixture, SfsUploadSendsMillionByteChunksAndTheDownloadReassemblesThem) {
  const auto cls = make_class("volumes");
  using Chunks = std::vector<std::tuple<int, std::int64_t, std::size_t>>;
  struct Case {
    std::size_t size;
    Chunks chunks;
  };
  // A chunk holds at most 1,000,000 bytes. Exactly that many make one chunk with no empty one
  // after it, and one byte more makes a second chunk of size 1. The id is 0 in all of them because
  // it is the index of the part, not of the chunk, so the pieces of a part are joined by their
  // order in the stream.
  const std::vector<Case> cases{
      {1, {{0, 0, 1}}},
      {1'000'000, {{0, 0, 1'000'000}}},
      {1'000'001, {{0, 0, 1'000'000}, {0, 0, 1}}},
      {2'500'000, {{0, 0, 1'000'000}, {0, 0, 1'000'000}, {0, 0, 500'000}}},
      // Beyond the replay bound of 5,000,000 bytes: still sent, once.
      {6'000'001, {{0, 0, 1'000'000}, {0, 0, 1'000'000}, {0, 0, 1'000'000}, {0, 0, 1'000'000}, {0, 0, 1'000'000},
                   {0, 0, 1'000'000}, {0, 0, 1}}},
  };
  // With 300,000 the download of 1,000,001 bytes needs at least four pieces where the upload had
  // two, so the client cannot rely on its own chunk size when it puts a part together.
  store().set_download_chunk_bytes(300'000); // the server cuts differently from the client
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    UploadFeatureFromSfs u;
    u.target_feature_class_id = static_cast<std::uint64_t>(cls);
    u.feature_name = "v" + std::to_string(c.size);
    u.geometry = {pattern(c.size, 3)};
    const std::size_t uploads = calls("/KyrStableFeatureApi/UploadNewFeatureFromSfs").size();
    const auto f = STABLE_CALL(upload_new_feature_from_sfs, client_, ARG(enc(u))).value<FeatureDescriptionAbi>();
    // Exactly one more call, for the largest size too: a second attempt at the upload would show
    // up here.
    ASSERT_EQ(calls("/KyrStableFeatureApi/UploadNewFeatureFromSfs").size(), uploads + 1);
    const auto recorded = calls("/KyrStableFeatureApi/UploadNewFeatureFromSfs").back();
    EXPECT_EQ(sent_chunks(recorded), c.chunks);

    DownloadSfsRequest d;
    d.feature_id = static_cast<std::uint64_t>(f.id);
    const auto got = STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d))).value<DownloadSfsResultAbi>();
    ASSERT_EQ(got.geometry.size(), 1u);
    EXPECT_TRUE(got.geometry[0] == u.geometry[0]);
    // There is one entry per part even when no image was uploaded, so the list can be indexed like
    // the geometry.
    EXPECT_EQ(got.attached_image_data, (std::vector<std::optional<ByteList>>{std::nullopt}));
    EXPECT_FALSE(got.lock);
    const auto asked = last_request<::DownloadFeatureAsSfsRequest>("/KyrStableFeatureApi/DownloadFeatureAsSfs");
    EXPECT_TRUE(asked.commit_key().has_none()); // no commit key: the empty choice
  }

  // Two parts with sub-features, properties and an image for the second part only; an empty
  // geometry buffer sends nothing but keeps its index.
  UploadFeatureFromSfs u;
  u.target_feature_class_id = static_cast<std::uint64_t>(cls);
  u.feature_name = "parts";
  u.geometry = {ByteList{}, pattern(20, 1)};
  u.property_values = {pattern(10, 2)};
  u.attached_image_data = {std::nullopt, pattern(5, 9)};
  kyr3_api::AttachedImageMetadata meta{kyr3_api::ImageCoordinates{1, 2}, std::nullopt, 3.5, "photo.png"};
  u.subfeature_information = {{{}, "left", std::nullopt}, {{}, "right", meta}};
  const auto f = STABLE_CALL(upload_new_feature_from_sfs, client_, ARG(enc(u))).value<FeatureDescriptionAbi>();
  // The first number tells the kind of buffer: 0 geometry, 1 property values, 2 image. The second
  // is the index within that kind's own list. Geometry 0 is empty and image 0 is absent, so
  // neither has a chunk, and the ones after them keep index 1 instead of moving up.
  EXPECT_EQ(sent_chunks(calls("/KyrStableFeatureApi/UploadNewFeatureFromSfs").back()),
            (Chunks{{0, 1, 20}, {1, 0, 10}, {2, 1, 5}}));
  DownloadSfsRequest d;
  d.feature_id = static_cast<std::uint64_t>(f.id);
  const auto got = STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d))).value<DownloadSfsResultAbi>();
  // The empty first part has to come back as an empty buffer. If it were dropped, the second part
  // would slide to index 0 and no longer match its sub-feature and image.
  EXPECT_EQ(got.geometry, u.geometry);
  EXPECT_EQ(got.property_values, u.property_values);
  EXPECT_EQ(got.attached_image_data, (std::vector<std::optional<ByteList>>{std::nullopt, u.attached_image_data[1]}));
  ASSERT_EQ(got.subfeature_information.size(), 2u);
  EXPECT_EQ(got.subfeature_information[0].subfeature_kind, "left");
  EXPECT_EQ(got.subfeature_information[1].subfeature_kind, "right");
  EXPECT_EQ(got.subfeature_information[1].image_metadata, std::optional<kyr3_api::AttachedImageMetadata>(meta));
}

// Updates one feature twice through the same lock, then reads an older version and the newest one.
// Each successful write adds a commit, and these commits are what the version checks rely on.
TEST_F(StableFixture, SfsUpdateThroughALockKeepsOrGivesItUpAndVersionsFollowCommits) {
  const auto cls = make_class("surfaces");
  const auto f = upload(cls, "s", {"multipoint z ((1 2 3))"});
  const Bytes id = enc(f.id);
  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(id), ARG(kNone), ARG(kNone)).value<LockInfoAbi>();

  UpdateFeatureFromSfs u;
  // The update names no feature: the lock key alone tells the server which one is meant, so a lock
  // must be held before updating.
  u.lock = lock.lock;
  u.keep_lock = true;
  u.geometry = {pattern(1'000'001, 5)};
  EXPECT_TRUE(STABLE_CALL(update_feature_from_sfs, client_, ARG(enc(u))).ok());
  EXPECT_EQ(store().locks().size(), 1u);
  const auto header = calls("/KyrStableFeatureApi/UpdateFeatureFromSfs").back().message<::UpdateFeatureFromSfsRequest>(0);
  ASSERT_NE(header, nullptr);
  EXPECT_FALSE(header->header().has_commit_id());
  EXPECT_TRUE(header->header().keep_lock());

  u.keep_lock = false;
  u.geometry = {pattern(10, 6)};
  EXPECT_TRUE(STABLE_CALL(update_feature_from_sfs, client_, ARG(enc(u))).ok());
  EXPECT_TRUE(store().locks().empty());
  // The previous update gave the lock up, so the very same request now fails, and it adds no
  // commit to the three counted below.
  EXPECT_EQ(STABLE_CALL(update_feature_from_sfs, client_, ARG(enc(u))).kind(), ErrorKind::LockNotFound);

  const auto commits = STABLE_CALL(list_commits_by_feature, client_, ARG(id)).value<std::vector<CommitAbi>>();
  // The upload and the two successful updates. Taking the lock and giving it up do not count as
  // commits.
  ASSERT_EQ(commits.size(), 3u);
  DownloadSfsRequest d;
  d.feature_id = static_cast<std::uint64_t>(f.id);
  // Index 1 is the first update, so the download must return its 1,000,001 bytes and not the 10
  // bytes of the newest version.
  d.commit_key = static_cast<std::uint64_t>(commits[1].id);
  EXPECT_EQ(STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d))).value<DownloadSfsResultAbi>().geometry,
            (std::vector<ByteList>{pattern(1'000'001, 5)}));
  EXPECT_EQ(last_request<::DownloadFeatureAsSfsRequest>("/KyrStableFeatureApi/DownloadFeatureAsSfs").commit_key().second_id(),
            commits[1].id);

  // A download with the lock hands the lock back; a second one clashes with it.
  d.commit_key.reset();
  d.with_lock = true;
  const auto locked = STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d))).value<DownloadSfsResultAbi>();
  ASSERT_TRUE(locked.lock);
  EXPECT_EQ(locked.geometry, (std::vector<ByteList>{pattern(10, 6)}));
  EXPECT_EQ(store().locks().front().key, *locked.lock);
  // The clash is with the client's own lock from the call before; holding it does not entitle the
  // same client to take it again.
  EXPECT_EQ(STABLE_CALL(download_feature_as_sfs, client_, ARG(enc(d))).kind(), ErrorKind::CannotLockGeometryFully);
}

// Every collector ends on the stream's first failure and hands back no partial list.
TEST_F(StableFixture, CollectorsEndOnTheFirstFailureWithoutAPartialList) {
  // Beside the caller (user 1), whom the user table must keep.
  store().add_owner(2, "a", 2);
  // The lists need several entries each, so that a stream can break after some of them have been
  // read. Three users, three classes and three commits are added for that; the reference systems
  // rely on those present from the start.
  store().add_owner(3, "b", 2);
  store().add_owner(4, "c", 2);
  make_class("one");
  make_class("two");
  make_class("three");
  for (int i = 0; i < 3; ++i) STABLE_CALL(create_commit, client_, ARG(enc(std::string("c"))));

  kyr_storage_server::CallScript script;
  // The error kind comes from the quoted name in the refusal and the message from its text. The
  // kind is the same for all four services, so it is not derived from the service that was called.
  script.refusal = kyr_storage_server::Refusal{5, "gone", "\"UserNotFound\"", 2};
  const std::vector<std::pair<std::string, std::function<Outcome()>>> cases{
      {"/KyrStableUserApi/ListAllOwners", [&] { return STABLE_CALL(list_all_owners, client_); }},
      {"/KyrStableSrsApi/ListSrs", [&] { return STABLE_CALL(list_srs, client_); }},
      {"/KyrStableCommitsApi/ListCommits", [&] { return STABLE_CALL(list_commits, client_); }},
      {"/KyrStableFeatureClassApi/GetFeatureClassDescriptions", [&] { return STABLE_CALL(list_feature_classes, client_); }},
  };
  for (const auto& [path, call] : cases) {
    SCOPED_TRACE(path);
    // The call must work before the script is set, which ties the failure that follows to the
    // script and not to the export or its data.
    ASSERT_TRUE(call().ok());
    server_.state().set_script(path, script);
    const auto failed = call();
    EXPECT_EQ(failed.kind(), ErrorKind::UserNotFound);
    EXPECT_EQ(failed.message(), "gone");
    server_.state().clear_scripts();
  }
}

// Checks what happens around an export rather than inside it: its two pointers being null, and the
// trace of one call.
TEST_F(StableFixture, FrameRefusesANullHandleAndRecordsOneSpanPerCall) {
  std::uint8_t* out = nullptr;
  const std::size_t null_length = stable_api::ffi_list_srs(nullptr, &out);
  const auto null_client = take(null_length, out);
  EXPECT_EQ(null_client.kind(), ErrorKind::Internal);
  EXPECT_EQ(null_client.message(), "This pointer is null");
  // Without a place to put the buffer there is no way to hand over even an error record, so the
  // answer is just a length of 0.
  EXPECT_EQ(stable_api::ffi_list_srs(client_, nullptr), 0u);

  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // Filter and sinks are shared by the whole process. The filter lets through this module alone,
  // and both are put back after the call so that later tests are not traced.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("kyr3_api::stable_api=info"));
  kyr_helper::tracing::add_sink(sink);
  EXPECT_TRUE(STABLE_CALL(list_srs, client_).ok());
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  const auto spans = sink->spans();
  // The sink was attached after the calls with null pointers and removed right after list_srs, so
  // the single span belongs to that call. It bears the name of the export without the ffi_ prefix.
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "list_srs");
}

} // namespace
