// Model-tree records and conversions without a server: the bytes of the result records, the
// argument readers, the requests built from arguments, and replies that lack a part they must
// have or break the OGC stream's order.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "diva_api/convert.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr_common.pb.h"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
using namespace kyr3_api::diva_api;
using kyr_api_testing::Bytes;
using kyr_api_testing::le;
using kyr_api_testing::text;
using kyr_api_testing::cat;
using kyr_api_testing::enc;

Bytes wire(const google::protobuf::MessageLite& m) {
  const std::string s = m.SerializeAsString();
  return Bytes(s.begin(), s.end());
}
// Decodes one T from the start of the buffer and turns a codec failure into an ErrorReport, whose
// display text the tests search. Bytes left over after the value are not looked at here.
template <typename T>
kyr_helper::Result<T> dec(const Bytes& b) {
  kyr_helper::codec::Reader r(b.data(), b.size());
  T v{};
  if (auto s = kyr_helper::codec::decode_into(r, v); !s) return std::unexpected(kyr_helper::ErrorReport::from(s.error()));
  return v;
}
// Gives the panic's text, or "(no panic)" when f returns normally, so one text comparison covers
// both a wrong message and a panic that did not come. Other exceptions pass through to gtest.
template <typename F>
std::string panic_text(F&& f) {
  try {
    f();
  } catch (const kyr_helper::Panic& p) {
    return p.what();
  }
  return "(no panic)";
}

TEST(DivaRecords, ResultRecordsEncodeFieldByField) {
  const NodeLinkAbi link{1, 2, TargetTypeAbi::Geometry, 3, -1, 4};
  // The fields follow each other without padding: 8 + 8 + 4 + 8 + 4 + 8 = 40 bytes. The -1 is a
  // four-byte two's complement number, hence 0xffffffff.
  EXPECT_EQ(enc(link), cat({le(1, 8), le(2, 8), le(1, 4), le(3, 8), le(0xffffffff, 4), le(4, 8)}));
  EXPECT_EQ(enc(link).size(), 40u);
  // 8 bytes of id, 8 of text count and 4 for the last number make 20; the three letters of "abc"
  // come on top.
  EXPECT_EQ(enc(DivaElementAbi{7, "abc", 2}).size(), 20u + 3);
  EXPECT_EQ(enc(OgcChildrenResultAbi{120, 10, {}}), cat({le(120, 8), le(10, 8), le(0, 8)}));
  // The leading four-byte 1 is the index of the element alternative; the element's own fields
  // start after it.
  EXPECT_EQ(enc(OgcChildAbi{DivaElementAbi{5, "m", 1}, link, 2}),
            cat({le(1, 4), le(5, 8), text("m"), le(1, 4), enc(link), le(2, 4)}));
  // Four points of three doubles take 96 bytes, and the SRS id fills the last four.
  const Bytes box = enc(DivaBboxAbi{kyr_geometry::BoundingBox{{1, 2, 3}, {4, 0, 0}, {0, 5, 0}, {0, 0, 6}}, -1});
  EXPECT_EQ(box.size(), 100u);
  EXPECT_EQ(Bytes(box.end() - 4, box.end()), (Bytes{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(enc(LinkAndGeometryIdAbi{7, 70}), cat({le(7, 8), le(70, 8)}));
  EXPECT_EQ(enc(DiVaLabelAbi{3, "top"}), cat({le(3, 8), text("top")}));
  // An absent optional is a single zero byte with nothing after it.
  EXPECT_EQ(enc(DivaPropertyDescAbi{1, "p", DivaPropertyTypeAbi::TEXT, 2, std::nullopt}),
            cat({le(1, 8), text("p"), le(3, 4), le(2, 4), Bytes{0}}));
}

TEST(DivaRecords, ArgumentReadersRefuseWhatTheyCannotRead) {
  // Property values.
  EXPECT_FALSE(dec<DivaAttributeValueAbi>(Bytes{2, 0, 0, 0, 2}));
  EXPECT_FALSE(dec<DivaAttributeValueAbi>(Bytes{5, 0, 0, 0}));
  // Index 4 has no payload, so its four index bytes are the whole value.
  EXPECT_EQ(dec<DivaAttributeValueAbi>(Bytes{4, 0, 0, 0}).value(), DivaAttributeValueAbi(DivaValueNotSet{}));
  EXPECT_EQ(dec<DivaAttributeValueAbi>(cat({le(3, 4), text("x")})).value(), DivaAttributeValueAbi(std::string("x")));

  // Sorting criteria: index 2, a short id, and a text whose count is far beyond the buffer.
  struct Case {
    Bytes bytes;
    std::string expected;
  };
  // Where a number is expected, it is the refused index or the count of missing bytes: an id of 8
  // bytes with 5 present lacks 3, and an empty buffer lacks the 4 bytes of the index.
  const std::vector<Case> cases{
      {le(2, 4), "2"},
      {cat({le(1, 4), Bytes(5, 0)}), "3"},
      {cat({le(0, 4), le(std::numeric_limits<std::uint64_t>::max(), 8), Bytes{'a'}}), ""},
      {Bytes{}, "4"},
  };
  for (const auto& c : cases) {
    const auto r = dec<SortCriteriaAbi>(c.bytes);
    ASSERT_FALSE(r) << testing::PrintToString(c.bytes);
    EXPECT_NE(r.error().display().find(c.expected), std::string::npos) << r.error().display();
  }
  EXPECT_EQ(dec<SortCriteriaAbi>(cat({le(1, 4), le(9, 8)})).value(), SortCriteriaAbi(std::int64_t{9}));
  EXPECT_FALSE(dec<SortOrderAbi>(le(2, 4)));

  // The OGC filter: the smallest encoding, and a list count near 2^64 over a few bytes.
  const Bytes smallest = cat({le(5, 8), Bytes{0, 0, 0}, le(0, 8), Bytes{0}});
  // 8 bytes of link id, three single zero bytes, 8 bytes of list count and one more zero byte.
  EXPECT_EQ(smallest.size(), 20u);
  EXPECT_EQ(dec<OgcFilterArguments>(smallest).value().node_link_id, 5);
  // The count is 2^64 - 2 but only four bytes follow. It has to be refused before storage is
  // reserved for it, since such a reservation would throw instead of returning an error.
  const Bytes huge = cat({le(5, 8), Bytes{0, 0, 0}, le(std::numeric_limits<std::uint64_t>::max() - 1, 8), le(1, 4)});
  EXPECT_FALSE(dec<OgcFilterArguments>(huge));
  // A count of 3 asks for 24 bytes and 16 are there, so the error has to mention the missing 8.
  const Bytes three_ids_two_values = cat({le(3, 8), le(1, 8), le(2, 8)});
  const auto ids = dec<std::vector<std::int64_t>>(three_ids_two_values);
  ASSERT_FALSE(ids);
  EXPECT_NE(ids.error().display().find("8"), std::string::npos) << ids.error().display();
}

TEST(DivaRequests, ValuesAndSortingRequestsHaveTheirFixedBytes) {
  struct Case {
    DivaAttributeValueAbi value;
    Bytes field4;
  };
  // 0x22 is field 4 with a length, and the next byte is that length. False, zero and the empty
  // string are still written, because the chosen alternative has presence of its own. For the
  // value that is not set, BA 3E is the varint 58 + 62 * 128 = 7994, which is field 999 with wire
  // type 2, followed by length 0. The -1 takes a ten-byte varint, so with its tag the length is
  // 11, or 0x0B.
  const std::vector<Case> cases{
      {DivaValueNotSet{}, {0x22, 0x03, 0xBA, 0x3E, 0x00}},
      {false, {0x22, 0x02, 0x08, 0x00}},
      {std::int64_t{0}, {0x22, 0x02, 0x10, 0x00}},
      {std::string(), {0x22, 0x02, 0x2A, 0x00}},
      {0.0, cat({{0x22, 0x09, 0x21}, Bytes(8, 0)})},
      {std::int64_t{-1}, cat({{0x22, 0x0B, 0x10}, Bytes(9, 0xff), {0x01}})},
  };
  for (const auto& c : cases) {
    ::CreateDivaPropertyValueRequest r;
    r.set_element_id(7);
    r.set_property_id(3);
    *r.mutable_value() = diva_attribute_value_to_proto(c.value);
    EXPECT_EQ(wire(r), cat({{0x10, 0x07, 0x18, 0x03}, c.field4})) << c.value.index();
  }

  // Id 0 and ascending order are defaults and leave no bytes; the empty text in field 4 is still
  // sent, which tells the server which kind of criterion was chosen.
  EXPECT_EQ(wire(sort_request(0, std::string(), SortOrderAbi::Ascending)), (Bytes{0x22, 0x00}));
  // Field 1 is 5, field 3 is 1 for descending, and field 5 carries the id 0 although it is zero.
  EXPECT_EQ(wire(sort_request(5, std::int64_t{0}, SortOrderAbi::Descending)), (Bytes{0x08, 0x05, 0x18, 0x01, 0x28, 0x00}));

  EXPECT_EQ(panic_text([] { (void)diva_property_type_to_proto(DivaPropertyTypeAbi::UNKNOWN); }),
            "Sending a UNKNOWN value is not supported");
  EXPECT_EQ(diva_property_type_to_proto(DivaPropertyTypeAbi::CONSTRAINED), 4);
}

TEST(DivaRequests, OgcFilterRequestConvertsTheSrsBeforeTheTargetKinds) {
  OgcFilterArguments f;
  // A limit of 0 differs from no limit: it goes out as 0x10 0x00.
  f.limit = 0;
  f.element_types = {TargetTypeAbi::Geometry, TargetTypeAbi::Element};
  auto r = ogc_filter_to_proto(f);
  ASSERT_TRUE(r);
  // The kinds are packed into field 8 in the given order: length 2, then 1 for Geometry and 0 for
  // Element.
  EXPECT_EQ(wire(*r), (Bytes{0x10, 0x00, 0x42, 0x02, 0x01, 0x00}));

  f.element_types = {TargetTypeAbi::Unknown};
  EXPECT_EQ(panic_text([&] { (void)ogc_filter_to_proto(f); }), "Sending a Unknown value is not supported");
  // A box whose SRS does not convert is reported first.
  f.bbox = std::pair{kyr_geometry::BoundingBox{}, RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "abc"}, std::nullopt}};
  // The Unknown kind is still in the list, so an ordinary error instead of a panic proves that the
  // SRS is converted first.
  EXPECT_FALSE(ogc_filter_to_proto(f));
  // A box in SRS id 0 with an empty origin point.
  f.element_types.clear();
  f.bbox = std::pair{kyr_geometry::BoundingBox{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, RequestSrsAbi{SrsDbIdAbi{0}, std::nullopt}};
  r = ogc_filter_to_proto(f);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->bbox().has_o());
  // The id is 0, so only the case tells a chosen id from an SRS that was never set.
  EXPECT_EQ(r->srs().param_case(), ::RequestSrs::kSrsId);
  EXPECT_EQ(r->srs().srs_id(), 0);
}

// ---- replies -------------------------------------------------------------------------------

::NodeLink proto_link(std::int64_t id) {
  ::NodeLink l;
  l.set_id(id);
  return l;
}
::OgcFeatureFilterResponse header(std::int64_t matched, std::int64_t returned) {
  ::OgcFeatureFilterResponse m;
  // Touching the header makes it present, so header(0, 0) still counts as a header while a default
  // message does not.
  m.mutable_header()->set_matched_features(matched);
  m.mutable_header()->set_returned_features(returned);
  return m;
}
::OgcFeatureFilterResponse element_item(std::int64_t link) {
  ::OgcFeatureFilterResponse m;
  // The element id is ten times the link id, which keeps the two from being mistaken for each
  // other.
  m.mutable_response_data()->mutable_element()->set_id(link * 10);
  m.mutable_response_data()->mutable_element()->mutable_body()->set_label("e");
  *m.mutable_response_data()->mutable_node_link() = proto_link(link);
  m.mutable_response_data()->set_depth(1);
  return m;
}

// A scripted reply stream.
struct Script {
  std::deque<::OgcFeatureFilterResponse> items;
  kyr_helper::Result<std::optional<::OgcFeatureFilterResponse>> next() {
    // An empty optional inside a successful result marks the end of the stream; this script never
    // reports a transport error.
    if (items.empty()) return std::optional<::OgcFeatureFilterResponse>();
    auto m = std::move(items.front());
    items.pop_front();
    return std::optional(std::move(m));
  }
};

TEST(DivaReplies, OgcStreamNeedsOneHeaderFirstAndDataAfterIt) {
  Script ok{{header(120, 10), element_item(1), element_item(2), element_item(1)}};
  const auto r = collect_ogc_children(ok);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->matched_features, 120u);
  // The header's count is passed on as it came: it says 10 though three items follow.
  EXPECT_EQ(r->returned_features, 10u);
  ASSERT_EQ(r->content.size(), 3u);
  // Link 1 arrives twice and both items stay, in stream order.
  EXPECT_EQ(r->content[2].node_link.id, 1);

  Script only_header{{header(0, 0)}};
  // Two counts and an empty list are 24 bytes, and four more make 28.
  EXPECT_EQ(enc(*collect_ogc_children(only_header)).size() + 4, 28u);

  struct Case {
    std::deque<::OgcFeatureFilterResponse> items;
    std::string error;
  };
  const std::vector<Case> cases{
      {{}, "Expected a header first"},
      {{element_item(1)}, "Expected a header first"},
      {{::OgcFeatureFilterResponse{}}, "Expected a header first"},
      {{header(2, 2), element_item(1), element_item(2), header(2, 2)}, "Expected response data"},
      {{header(1, 1), ::OgcFeatureFilterResponse{}}, "Expected response data"},
  };
  for (const auto& c : cases) {
    // Reading empties the script, so each case works on its own copy of the items.
    Script s{c.items};
    const auto failed = collect_ogc_children(s);
    ASSERT_FALSE(failed) << c.error;
    EXPECT_EQ(failed.error().display(), c.error);
  }
}

TEST(DivaReplies, MissingPartsAbortWithTheirFixedTexts) {
  ::ResponseData no_data;
  *no_data.mutable_node_link() = proto_link(1);
  ::ResponseData no_body;
  // Setting only the id makes the element present but leaves its body absent.
  no_body.mutable_element()->set_id(1);
  *no_body.mutable_node_link() = proto_link(1);
  ::ResponseData no_link = element_item(1).response_data();
  no_link.clear_node_link();
  ::ResponseData feature_without_box;
  feature_without_box.mutable_feature()->set_id(3);
  *feature_without_box.mutable_node_link() = proto_link(1);

  ::GetBboxFromDivaResponse no_srs;
  // The box is present here and the SRS is not; together with the wholly empty reply this shows
  // that a missing SRS is reported ahead of a missing box.
  no_srs.mutable_bbox();
  ::GetBboxFromDivaResponse no_box;
  no_box.mutable_srs()->set_srs_id(25832);

  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { (void)ogc_child_from_proto(::ResponseData(no_data)); }, "data field is set"},
      {[&] { (void)ogc_child_from_proto(::ResponseData(no_body)); }, "Field `body` is set."},
      {[&] { (void)ogc_child_from_proto(::ResponseData(no_link)); }, "node_link field is set"},
      {[&] { (void)ogc_child_from_proto(::ResponseData(feature_without_box)); }, "bbox field is set"},
      {[&] { (void)diva_bbox_from_proto(::GetBboxFromDivaResponse{}); }, "Field `srs` is Some."},
      {[&] { (void)diva_bbox_from_proto(no_srs); }, "Field `srs` is Some."},
      {[&] { (void)diva_bbox_from_proto(no_box); }, "Field `bbox` is Some."},
  };
  for (const auto& [f, expected] : cases) EXPECT_EQ(panic_text(f), expected);
}

TEST(DivaReplies, BoxSrsIdAndUnknownNumbers) {
  ::GetBboxFromDivaResponse reply;
  // Setting x creates each of the four points, so the box is complete and only the SRS varies
  // below.
  for (auto* p : {reply.mutable_bbox()->mutable_o(), reply.mutable_bbox()->mutable_u(), reply.mutable_bbox()->mutable_v(),
                  reply.mutable_bbox()->mutable_w()})
    p->set_x(1);
  reply.mutable_srs()->set_srs_id(25832);
  EXPECT_EQ(diva_bbox_from_proto(reply).srs_id, 25832);
  // Choosing parameters replaces the id, and a reply without an id gives -1.
  reply.mutable_srs()->mutable_params();
  EXPECT_EQ(diva_bbox_from_proto(reply).srs_id, -1);

  // Numbers outside the known values must become Unknown when received, whereas sending Unknown
  // panics.
  for (const int n : {5, 7, -1}) {
    ::DivaPropertyDesc d;
    d.set_dtype(n);
    EXPECT_EQ(diva_property_desc_from_proto(std::move(d)).dtype, DivaPropertyTypeAbi::UNKNOWN) << n;
    ::ResponseData item = element_item(1).response_data();
    // The cast puts a number into the enum field that has no name there, as a reply from a server
    // with more kinds could.
    item.mutable_node_link()->set_target_type(static_cast<::TargetType>(n));
    EXPECT_EQ(ogc_child_from_proto(std::move(item)).node_link.target_type, TargetTypeAbi::Unknown) << n;
  }
}

} // namespace
