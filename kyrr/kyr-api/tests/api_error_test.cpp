// The error record: its encoding and every conversion of a failure into it.
#include "kyr3_api/api_error.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyr_geometry/errors.hpp"
#include "kyr_network/network_error.hpp"
#include "kyr_helper/tracing.hpp"
#include "server_error.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
using kyr_helper::codec::decode;
using kyr_helper::codec::encode_to_vector;
using kyr_api_testing::Bytes;
using kyr_api_testing::u64le;
using kyr_api_testing::f64le;
using kyr_api_testing::cat;


ApiError from_details(std::string details, std::string message = "server says") {
  return api_error_from_status(
      kyr_network::GrpcStatus{kyr_network::StatusCode::Unknown, std::move(message), std::move(details), {}});
}

TEST(ApiErrorEncoding, SafeAreaPointMissingLayout) {
  ApiError e = from_details(R"({"SafeAreaPointMissing":{"points":[[1,2,3],{"x":4,"y":5,"z":6},[7,8,9.5]]}})",
                            "m");
  ASSERT_EQ(e.kind, ErrorKind::SafeAreaPointMissing);
  ASSERT_TRUE(e.details);
  ErrorDetails expected;
  expected.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5}};
  EXPECT_EQ(*e.details, expected);

  Bytes floats;
  for (double d : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.5}) floats = cat({floats, f64le(d)});
  Bytes want = cat({u64le(1), Bytes{'m'}, Bytes{38, 0, 0, 0}, Bytes{0}, // message, kind, no back trace
                    Bytes{1}, u64le(0), Bytes{0, 0, 0, 0},            // details: no links, 4 absent
                    u64le(3), floats, Bytes{0}});                     // points, no triangle
  Bytes got;
  encode_api_error(e, got);
  EXPECT_EQ(got, want);
}

TEST(ApiErrorEncoding, KindNumbers) {
  EXPECT_EQ(encode_to_vector(ErrorKind::GeometryNotInsideQueryBoundingBox), (Bytes{36, 0, 0, 0}));
  EXPECT_EQ(encode_to_vector(ErrorKind::EmptyCollection), (Bytes{51, 0, 0, 0}));
  EXPECT_FALSE(decode<ErrorKind>(Bytes{35, 0, 0, 0}));
  EXPECT_FALSE(decode<ErrorKind>(Bytes{52, 0, 0, 0}));
  EXPECT_EQ(error_kind_name(ErrorKind::SafeAreaPointAdded), "SafeAreaPointAdded");

  ApiError e{"msg", ErrorKind::DegeneratedTriangle, std::string("trace"), ErrorDetails{}};
  e.details->triangle = std::array<std::uint64_t, 3>{1, 2, 3};
  auto back = decode<ApiError>(encode_to_vector(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
}

// The kind names: every kind up to the last has its name, the unused number and one past the
// last have none and are written as their numbers.
TEST(ApiErrorEncoding, KindNamesUpToTheLastAndOnePast) {
  EXPECT_EQ(error_kind_name(ErrorKind::Internal), "Internal");
  EXPECT_EQ(error_kind_name(ErrorKind::EmptyCollection), "EmptyCollection");
  EXPECT_EQ(static_cast<std::uint32_t>(ErrorKind::EmptyCollection) + 1, kErrorKindCount);
  for (std::uint32_t k = 0; k < kErrorKindCount; ++k)
    EXPECT_EQ(error_kind_name(static_cast<ErrorKind>(k)).empty(), k == 35) << k;
  for (std::uint32_t k : {35u, kErrorKindCount, kErrorKindCount + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(error_kind_name(static_cast<ErrorKind>(k)), "") << k;
    EXPECT_EQ(kyr_helper::debug_text(static_cast<ErrorKind>(k)), std::to_string(k));
  }
  EXPECT_EQ(kyr_helper::debug_text(ErrorKind::EmptyCollection), "EmptyCollection");
}

// A node link is six fields, by name or in order: an array of one field more or less is no link.
TEST(ApiErrorFromStatus, NodeLinkArraysOfExactlySixFields) {
  const auto links = [](std::string link) {
    return from_details(R"({"LinkHasChildLinks":{"child_links":[)" + link + "]}}");
  };
  const ApiError six = links(R"([1,2,"Unknown",3,4,5])");
  ASSERT_TRUE(six.details);
  EXPECT_EQ(six.details->node_links, (std::vector<NodeLinkAbi>{{1, 2, TargetTypeAbi::Unknown, 3, 4, 5}}));
  for (const std::string bad : {R"([1,2,"Unknown",3,4,5,6])", R"([1,2,"Unknown",3,4])", R"([])"}) {
    const ApiError e = links(bad);
    EXPECT_EQ(e.kind, ErrorKind::LinkHasChildLinks) << bad;
    EXPECT_FALSE(e.details) << bad;
  }
  // Named fields may come with others, which are skipped.
  const ApiError named =
      links(R"({"id":1,"ref_id":2,"target_type":"Element","parent_id":3,"owner_id":4,"sibling_rank":5,"x":0})");
  ASSERT_TRUE(named.details);
  EXPECT_EQ(named.details->node_links, (std::vector<NodeLinkAbi>{{1, 2, TargetTypeAbi::Element, 3, 4, 5}}));
}

// The back trace is filled only once the report handler is installed, for every kind of cause.
TEST(ApiErrorFromReport, BackTraceOnlyWithTheReportHandler) {
  const auto reports = [] {
    std::vector<kyr_helper::ErrorReport> out;
    out.push_back(kyr_helper::ErrorReport::message("plain failure").context("while testing"));
    out.push_back(kyr_helper::ErrorReport::from(
        kyr_network::GrpcStatus{kyr_network::StatusCode::Unknown, "server says", "\"UserNotFound\"", {}}));
    return out;
  };
  if (!installed_report_handler()) { // a fresh process (each test runs alone under ctest)
    for (const auto& r : reports()) EXPECT_FALSE(api_error_from_report(r).error_back_trace) << r.display();
  }
  install_report_handler(ReportTheme::Plain);
  ASSERT_EQ(installed_report_handler(), ReportTheme::Plain);
  for (const auto& r : reports()) {
    const ApiError e = api_error_from_report(r);
    ASSERT_TRUE(e.error_back_trace) << r.display();
    EXPECT_EQ(*e.error_back_trace, r.full());
  }
}

struct StatusCase {
  const char* name;
  std::string details;
  ErrorKind kind;
  bool has_details;
};

TEST(ApiErrorFromStatus, KindsByName) {
  const std::vector<StatusCase> cases = {
      {"no details", "", ErrorKind::Internal, false},
      {"unit as string with line feed", "\"UserNotFound\"\n", ErrorKind::UserNotFound, false},
      {"string followed by comma", "\"UserNotFound\",", ErrorKind::Internal, false},
      {"unit as object with null", R"( {"InvalidLogin": null} )", ErrorKind::InvalidLogin, false},
      {"unit with empty object", R"({"InvalidLogin": {}})", ErrorKind::Internal, false},
      {"CommitNotFound", "\"CommitNotFound\"", ErrorKind::Internal, false},
      {"AdminNotFound", "\"AdminNotFound\"", ErrorKind::Internal, false},
      {"ProbablyDbStorageMismatch", "\"ProbablyDbStorageMismatch\"", ErrorKind::PropertyMismatch, false},
      {"PropertyTypeMismatched", "\"PropertyTypeMismatched\"", ErrorKind::PropertyMismatch, false},
      {"SafeAreaPrimitiveAdded", "\"SafeAreaPrimitiveAdded\"", ErrorKind::SafeAreaPrimitiveAdded, false},
      {"NormalizedZeroNormal", "\"NormalizedZeroNormal\"", ErrorKind::NormalizedZeroNormal, false},
      {"unknown name", "\"NoSuchKind\"", ErrorKind::Internal, false},
      {"data kind written bare", "\"AreaAlreadyLocked\"", ErrorKind::Internal, false},
      {"two members", R"({"UserNotFound":null,"AccessDenied":null})", ErrorKind::Internal, false},
      {"same member twice", R"({"UserNotFound":null,"UserNotFound":null})", ErrorKind::Internal, false},
      {"field given twice", R"({"EmptyCollection":{"feature_id":1,"feature_id":2}})", ErrorKind::Internal,
       false},
      {"not JSON", "{", ErrorKind::Internal, false},
      {"locked with extra member", R"({"AreaAlreadyLocked":{"feature_name":"f","x":1}})",
       ErrorKind::AreaAlreadyLocked, true},
      {"locked as array", R"({"GeometryFullyLocked":["f"]})", ErrorKind::GeometryFullyLocked, true},
      {"locked empty object", R"({"CannotLockGeometryFully":{}})", ErrorKind::Internal, false},
      {"id -1", R"({"GeometryNotInsideQueryBoundingBox":{"id":-1}})",
       ErrorKind::GeometryNotInsideQueryBoundingBox, true},
      {"id 5.0", R"({"GeometryNotContainedInSelectedArea":{"id":5.0}})", ErrorKind::Internal, false},
      {"empty collection", R"({"EmptyCollection":{"feature_id":7}})", ErrorKind::EmptyCollection, true},
      {"point added", R"({"SafeAreaPointAdded":{"point":{"x":1,"y":2,"z":3}}})",
       ErrorKind::SafeAreaPointAdded, true},
      {"no points missing", R"({"SafeAreaPointMissing":{"points":[]}})",
       ErrorKind::SafeAreaPointMissing, true},
      {"part missing", R"({"SafeAreaPartMissing":{"bbox":{"o":[0,0,0],"u":[1,0,0],"v":[0,1,0],"w":[0,0,1]}}})",
       ErrorKind::SafeAreaPartMissing, true},
      {"triangle with two points",
       R"({"DegeneratedTriangle":{"broken":{"vertices":[0,1,2]},"vertices":[[0,0,0],[1,0,0]]}})",
       ErrorKind::Internal, false},
      {"triangle with four indices",
       R"({"DegeneratedTriangle":{"broken":{"vertices":[0,1,2,3]},"vertices":[[0,0,0],[1,0,0],[2,0,0]]}})",
       ErrorKind::Internal, false},
      {"child links not an array", R"({"LinkHasChildLinks":{"child_links":5}})",
       ErrorKind::LinkHasChildLinks, false},
  };
  for (const auto& c : cases) {
    ApiError e = from_details(c.details);
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(e.details.has_value(), c.has_details) << c.name;
    EXPECT_EQ(e.message, "server says") << c.name;
    EXPECT_FALSE(e.error_back_trace) << c.name;
  }
}

TEST(ApiErrorFromStatus, DetailsCarryTheServerData) {
  ApiError locked = from_details(R"({"AreaAlreadyLocked":{"feature_name":"Fault A"}})");
  ASSERT_TRUE(locked.details);
  EXPECT_EQ(locked.details->feature_name, "Fault A");
  EXPECT_TRUE(locked.details->node_links.empty());

  ApiError tri = from_details(
      R"({"DegeneratedTriangle":{"broken":{"vertices":[4,5,6]},"vertices":[[0,0,0],[1,0,0],[2,0,0]]}})");
  ASSERT_EQ(tri.kind, ErrorKind::DegeneratedTriangle);
  EXPECT_EQ(tri.details->triangle, (std::array<std::uint64_t, 3>{4, 5, 6}));
  EXPECT_EQ(tri.details->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));

  ApiError links = from_details(
      R"({"FeatureReferencedInDiva":{"node_links":[)"
      R"({"id":1,"ref_id":2,"target_type":"Geometry","parent_id":3,"owner_id":4,"sibling_rank":5},)"
      R"([6,7,{"Element":null},8,9,10]]}})");
  ASSERT_EQ(links.kind, ErrorKind::FeatureReferencedInDiva);
  ASSERT_TRUE(links.details);
  EXPECT_EQ(links.details->node_links,
            (std::vector<NodeLinkAbi>{{1, 2, TargetTypeAbi::Geometry, 3, 4, 5},
                                      {6, 7, TargetTypeAbi::Element, 8, 9, 10}}));

  ApiError bad_links = from_details(R"({"ElementReferencedInDiva":{"node_links":[{"id":1}]}})");
  EXPECT_EQ(bad_links.kind, ErrorKind::ElementReferencedInDiva);
  EXPECT_FALSE(bad_links.details);

  // The owner is a 32-bit number: one outside that range is refused, never cut to 32 bits.
  const auto owned = [](std::string owner) {
    return from_details(R"({"FeatureReferencedInDiva":{"node_links":[)"
                        R"({"id":1,"ref_id":2,"target_type":"Geometry","parent_id":3,"owner_id":)" +
                        owner + R"(,"sibling_rank":5}]}})");
  };
  for (const std::string owner : {"-2147483648", "2147483647"}) {
    ApiError ok = owned(owner);
    ASSERT_TRUE(ok.details) << owner;
    ASSERT_EQ(ok.details->node_links.size(), 1u) << owner;
    EXPECT_EQ(std::to_string(ok.details->node_links[0].owner_id), owner);
  }
  for (const std::string owner : {"2147483648", "-2147483649", "4294967297", "9223372036854775807"}) {
    ApiError refused = owned(owner);
    EXPECT_EQ(refused.kind, ErrorKind::FeatureReferencedInDiva) << owner;
    EXPECT_FALSE(refused.details) << owner;
  }
}

TEST(ApiErrorFromStatus, NestingDepthLimit) {
  auto nested = [](int depth) {
    // The outer object counts as one level.
    std::string inner;
    for (int i = 1; i < depth; ++i) inner += '[';
    for (int i = 1; i < depth; ++i) inner += ']';
    return R"({"AreaAlreadyLocked":{"feature_name":"f","skip":)" + (inner.empty() ? "0" : inner) + "}}";
  };
  // The member value adds one level of its own: 125 brackets + 2 objects = 127 levels.
  EXPECT_EQ(from_details(nested(126)).kind, ErrorKind::AreaAlreadyLocked);
  EXPECT_EQ(from_details(nested(127)).kind, ErrorKind::Internal);
  EXPECT_EQ(from_details(std::string(100000, '[')).kind, ErrorKind::Internal);
}

TEST(ApiErrorFromStatus, TransportFailureAndEvents) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("error"));
  kyr_helper::tracing::add_sink(sink);

  using kyr_network::GrpcStatus;
  using kyr_network::StatusCode;
  ApiError refused = api_error_from_status(
      GrpcStatus{StatusCode::Unavailable, "failed to connect: Connection refused", "", {}});
  EXPECT_EQ(refused.kind, ErrorKind::TransportError);
  EXPECT_EQ(refused.message, "failed to connect: Connection refused");
  EXPECT_FALSE(refused.details);
  ApiError bare = api_error_from_status(GrpcStatus{StatusCode::Unavailable, "", "", {}});
  EXPECT_EQ(bare.message, "transport error");
  // The server's own UNAVAILABLE with details is a server error; the code is not consulted.
  ApiError server = api_error_from_status(GrpcStatus{StatusCode::Unavailable, "busy", "\"AreaLocked\"", {}});
  EXPECT_EQ(server.kind, ErrorKind::AreaLocked);

  from_details("\"UserNotFound\"");
  auto events = sink->events();
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_EQ(events.size(), 4u);
  for (const auto& ev : events) EXPECT_EQ(ev.target, kErrorTarget);
  EXPECT_TRUE(events[0].message.starts_with("transport error"));
  EXPECT_TRUE(events[3].message.starts_with("Network error"));
  EXPECT_NE(events[3].message.find("UserNotFound"), std::string::npos);
}

TEST(ApiErrorFromReport, GeometryAndOtherReports) {
  namespace ge = kyr_geometry::geometry_error;
  using kyr_geometry::GeometryError;

  auto zero = kyr_helper::ErrorReport::from(GeometryError(ge::NormalizedZeroNormal{}));
  ApiError z = api_error_from_report(zero);
  EXPECT_EQ(z.kind, ErrorKind::NormalizedZeroNormal);
  EXPECT_EQ(z.message, error_message(GeometryError(ge::NormalizedZeroNormal{})));
  EXPECT_FALSE(z.details);

  ge::DegeneratedTriangle tri{kyr_geometry::Triangle{{0, 1, 2}},
                              {kyr_geometry::Point{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
  ApiError t = api_error_from_report(kyr_helper::ErrorReport::from(GeometryError(tri)));
  EXPECT_EQ(t.kind, ErrorKind::DegeneratedTriangle);
  ASSERT_TRUE(t.details);
  EXPECT_EQ(t.details->triangle, (std::array<std::uint64_t, 3>{0, 1, 2}));
  EXPECT_EQ(t.details->points.size(), 3u);
  EXPECT_TRUE(t.details->node_links.empty());
  EXPECT_FALSE(t.details->id);

  // 51 comes only from the server.
  ApiError empty = api_error_from_report(kyr_helper::ErrorReport::from(GeometryError(ge::EmptyCollection{})));
  EXPECT_EQ(empty.kind, ErrorKind::Internal);
  EXPECT_EQ(empty.message, "The collection is empty.");

  auto plain = kyr_helper::ErrorReport::message("inner").context("outer");
  ApiError p = api_error_from_report(plain);
  EXPECT_EQ(p.kind, ErrorKind::Internal);
  EXPECT_EQ(p.message, "outer");

  auto status = kyr_helper::ErrorReport::from(
      kyr_network::GrpcStatus{kyr_network::StatusCode::NotFound, "no user", "\"UserNotFound\"", {}});
  ApiError s = api_error_from_report(status);
  EXPECT_EQ(s.kind, ErrorKind::UserNotFound);
  EXPECT_EQ(s.message, "no user");

  // A network error raised as such keeps its kind and data.
  namespace ne = kyr_network::network_error;
  ApiError n = api_error_from_report(
      kyr_helper::ErrorReport::from(kyr_network::NetworkError(ne::AreaAlreadyLocked{"Fault A"})));
  EXPECT_EQ(n.kind, ErrorKind::AreaAlreadyLocked);
  ASSERT_TRUE(n.details);
  EXPECT_EQ(n.details->feature_name, "Fault A");
  ApiError commit = api_error_from_report(
      kyr_helper::ErrorReport::from(kyr_network::NetworkError(ne::CommitNotFound{})));
  EXPECT_EQ(commit.kind, ErrorKind::Internal);
}

TEST(ApiErrorFromPanic, Messages) {
  EXPECT_EQ(api_error_from_panic("Valid timestamp").message, "Panic: 'Valid timestamp'");
  EXPECT_EQ(api_error_from_panic("").message, "Panic: ''");
  EXPECT_EQ(api_error_from_panic("x").kind, ErrorKind::Internal);
  ApiError d = api_error_from_decode(kyr_helper::codec::DecodeError::ended_early(4));
  EXPECT_EQ(d.kind, ErrorKind::Internal);
  EXPECT_NE(d.message.find("4 more bytes"), std::string::npos);
}

TEST(NodeLinkJson, FailuresSayWhatWasExpected) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"ref_id":2,"target_type":"Element","parent_id":3,"owner_id":4,"sibling_rank":5})", "missing field `id`"},
      {R"({"id":1,"ref_id":2,"target_type":"Element","parent_id":3,"owner_id":4})", "missing field `sibling_rank`"},
      {R"([1,2,"Element",3,4])", "invalid length 5, expected struct NodeLinkAbi with 6 elements"},
      {R"([1,2,"Element",3,4,5,6])", "invalid length 7, expected struct NodeLinkAbi with 6 elements"},
      {R"([1,2,"Mesh",3,4,5])", "unknown variant `Mesh`, expected one of `Element`, `Geometry`, `Unknown`"},
      {R"([1,2,{"Mesh":null},3,4,5])", "unknown variant `Mesh`, expected one of `Element`, `Geometry`, `Unknown`"},
      {R"([1,2,3,3,4,5])", "invalid type: integer `3`, expected string or map"},
      {R"([1,2,[],3,4,5])", "invalid type: sequence, expected string or map"},
      {R"([1,"2","Element",3,4,5])", "invalid type: string \"2\", expected i64"},
      {R"([1,2,"Element",3,2147483648,5])", "invalid value: integer `2147483648`, expected i32"},
      {R"("link")", "invalid type: string \"link\", expected struct NodeLinkAbi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = node_link_json_deserialize(c.json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), c.message);
  }
  // Other keys are ignored; a unit variant may come as an object.
  auto read = node_link_json_deserialize(
      R"({"extra":true,"id":1,"ref_id":2,"target_type":{"Unknown":null},"parent_id":3,"owner_id":4,"sibling_rank":5})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (NodeLinkAbi{1, 2, TargetTypeAbi::Unknown, 3, 4, 5}));
}

} // namespace
