/*
 * Checks the decoding and encoding of reply messages against wire bytes written out by hand. Most
 * cases build a byte string, decode it and compare the debug text of the result, so a wrong field
 * shows up by name. Broken input is checked through the error's description and its path of
 * message and field names. In the hand-written bytes a key is the field number times 8 plus the
 * wire type, so 0x12 is field 2 with a length in front.
 */
#include "kyr_network/reply_messages.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kyr_network::reply {
namespace {

// Takes ints so that values above 127, such as 0xff, can be listed without a narrowing error. Zero
// bytes are kept, as each value is pushed singly.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A failure becomes text as well, so a case that unexpectedly fails shows its error in the
// comparison.
template <typename T>
std::string decoded(const std::string& wire) {
  auto r = decode_reply<T>(wire);
  if (!r) return "error: " + r.error().display();
  return kyr_helper::debug_text(*r);
}

TEST(ReplyMessages, DecodesFieldsAndSkipsUnknownOnes) {
  // TextureMetadata inside FeatureDescription carries an unknown field 3 (varint).
  const std::string texture = bytes({0x08, 0x05, 0x18, 0x07, 0x12, 0x01, 'a'});
  // In order: id 42, name "f", type 2 (printed as MultiLine), then 0x4a for field 9 with the
  // length of the nested message. That length fits one byte because it is below 128.
  std::string wire = bytes({0x08, 0x2a, 0x12, 0x01, 'f', 0x18, 0x02, 0x4a,
                            static_cast<int>(texture.size())}) + texture;
  EXPECT_EQ(decoded<FeatureDescription>(wire),
            "FeatureDescription { id: 42, name: \"f\", r#type: MultiLine, r#box: None, "
            "feature_class_id: 0, lock_state: 0, feature_is_linked: false, "
            "additional_metadata: None, texture_metadata: Some(TextureMetadata { "
            "stored_file_size: 5, original_file_name: \"a\" }) }");
  // Unknown fields of every wire type, including a group, are skipped.
  const std::string unknown = bytes({0x78, 0x01,                         // 15 varint
                                     0x79, 1, 2, 3, 4, 5, 6, 7, 8,        // 15 fixed64
                                     0x7a, 0x02, 'x', 'y',                // 15 bytes
                                     0x7d, 1, 2, 3, 4,                    // 15 fixed32
                                     0x7b, 0x08, 0x01, 0x7c,              // 15 group { 1: 1 }
                                     0x08, 0x09});                        // id 9
  // The 0x08 0x01 inside the group must not be taken for the message's own id. The id of 9 after
  // the group shows that skipping stopped at the right byte.
  EXPECT_EQ(decoded<AdditionalMetadata>(unknown),
            "AdditionalMetadata { feature_id: 9, is_up_to_date: false, vertex_count: 0 }");
}

TEST(ReplyMessages, ScalarRules) {
  struct Case {
    std::string wire;
    std::string expected;
  };
  // In the last case nine bytes of 0xff carry 63 one-bits, 7 in each, and the final 0x01 supplies
  // the 64th, which together make -1.
  const Case cases[] = {
      // A bool is any non-zero varint.
      {bytes({0x10, 0x02}), "AdditionalMetadata { feature_id: 0, is_up_to_date: true, vertex_count: 0 }"},
      // A later occurrence of a non-repeated field replaces the earlier one.
      {bytes({0x08, 0x01, 0x08, 0x02}), "AdditionalMetadata { feature_id: 2, is_up_to_date: false, vertex_count: 0 }"},
      // A 64-bit varint holds negative numbers in ten bytes.
      {bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "AdditionalMetadata { feature_id: -1, is_up_to_date: false, vertex_count: 0 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded<AdditionalMetadata>(c.wire), c.expected);

  // Field 1 is given twice, and the 7 wins over the 1. The fields that are absent print their
  // defaults.
  EXPECT_EQ(decoded<CommitDesc>(bytes({0x08, 0x01, 0x08, 0x07, 0x20, 0x03})),
            "CommitDesc { id: 7, commit_message: \"\", created_at: None, user_id: 3 }");
  // Enum values print by name, numbers outside the enumeration as they are.
  EXPECT_EQ(decoded<User>(bytes({0x08, 0x01, 0x18, 0x03})), "User { id: 1, name: \"\", right: 3 }");
  EXPECT_EQ(decoded<User>(bytes({0x18, 0x04})), "User { id: 0, name: \"\", right: Admin }");
  EXPECT_EQ(decoded<NodeLink>(bytes({0x18, 0x01})),
            "NodeLink { id: 0, ref_id: 0, target_type: Geometry, parent_id: 0, owner_id: 0, "
            "sibling_rank: 0 }");
  // Fixed-width floats.
  Point p{1.5, -2.0, 0.25};
  // The values are exact in binary, so the text can be compared without rounding.
  EXPECT_EQ(decoded<Point>(encode_reply(p)), "Point { x: 1.5, y: -2.0, z: 0.25 }");
  ColorNoAlpha c{0.5f, 0.25f, 1.0f};
  EXPECT_EQ(decoded<ColorNoAlpha>(encode_reply(c)), "ColorNoAlpha { r: 0.5, g: 0.25, b: 1.0 }");
}

TEST(ReplyMessages, RepeatedNestedMessageMerges) {
  // BoundingBox.o given twice: x from the first, y from the second.
  const std::string wire = bytes({0x0a, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f,  // o { x: 1 }
                                  0x0a, 0x09, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x40});    // o { y: 2 }
  // A message field given twice is combined, unlike a scalar, where the later one replaces the
  // earlier. 0xf0 0x3f at the end of the first eight bytes is 1.0 in little-endian order.
  EXPECT_EQ(decoded<BoundingBox>(wire),
            "BoundingBox { o: Some(Point { x: 1.0, y: 2.0, z: 0.0 }), u: None, v: None, w: None }");
}

// Gives the decode error, or nothing both when decoding succeeds and when the error is of another
// kind. The caller's check for a value catches both.
template <typename T>
std::optional<DecodeError> failure(const std::string& wire) {
  auto r = decode_reply<T>(wire);
  if (r) return std::nullopt;
  const auto* e = r.error().template get<DecodeError>();
  return e ? std::optional<DecodeError>(*e) : std::nullopt;
}

TEST(ReplyMessages, FailuresNameTheFieldPath) {
  struct Case {
    std::optional<DecodeError> (*decode)(const std::string&);
    std::string wire;
    std::string description;
    // The path runs from the innermost field outwards.
    std::vector<std::pair<std::string, std::string>> stack;
  };
  // 0xc3 starts a two-byte character and needs a continuation byte from 0x80 to 0xbf next; 0x28 is
  // not one.
  const std::string bad_text = bytes({0x12, 0x02, 0xc3, 0x28}); // field 2, invalid UTF-8
  const auto fd = &failure<FeatureDescription>;
  // Where the key itself is bad, or the field is the unknown 15, the path is empty, as no known
  // field is being read. In the key case the fifth byte, 0x10, is shifted by 28 bits and gives
  // 4294967296, one more than 32 bits hold. For "delimited length exceeded" the nested message
  // claims 1 byte, but its varint 0x96 0x01 runs past that.
  const Case cases[] = {
      {&failure<NodeLink>, bytes({0x1a, 0x00}),
       "invalid wire type: LengthDelimited (expected Varint)", {{"NodeLink", "target_type"}}},
      {&failure<CommitDesc>, bytes({0x08, 0x01, 0x22, 0x00}),
       "invalid wire type: LengthDelimited (expected Varint)", {{"CommitDesc", "user_id"}}},
      {fd, bytes({0x4a, 0x04}) + bad_text, "invalid string value: data is not UTF-8 encoded",
       {{"TextureMetadata", "original_file_name"}, {"FeatureDescription", "texture_metadata"}}},
      {fd, bytes({0x22, 0x05, 0x0a}), "buffer underflow", {{"FeatureDescription", "r#box"}}},
      {fd, bytes({0x42, 0x01, 0x08, 0x96, 0x01}), "delimited length exceeded",
       {{"FeatureDescription", "additional_metadata"}}},
      {fd, bytes({0x18, 0x01, 0x1a, 0x00}), "invalid wire type: LengthDelimited (expected Varint)",
       {{"FeatureDescription", "r#type"}}},
      {fd, bytes({0x0a, 0x00}), "invalid wire type: LengthDelimited (expected Varint)",
       {{"FeatureDescription", "id"}}},
      {&failure<Point>, bytes({0x09, 0, 0}), "buffer underflow", {{"Point", "x"}}},
      {fd, bytes({0x00}), "invalid tag value: 0", {}},
      {fd, bytes({0x0e}), "invalid wire type value: 6", {}},
      {fd, bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "invalid key value: 4294967296", {}},
      {fd, bytes({0x08}), "invalid varint", {{"FeatureDescription", "id"}}},
      {fd, bytes({0x7c}), "unexpected end group tag", {}},
      {fd, bytes({0x7a, 0x05, 0x01}), "buffer underflow", {}},
  };
  for (const auto& c : cases) {
    auto e = c.decode(c.wire);
    // Stops the test here, since the lines below dereference the error; the description says which
    // case it was.
    ASSERT_TRUE(e.has_value()) << c.description;
    EXPECT_EQ(e->description, c.description);
    EXPECT_EQ(e->stack, c.stack) << c.description;
  }
  auto r = decode_reply<FeatureDescription>(bytes({0x4a, 0x04}) + bad_text);
  // The display form puts the path in front of the description, innermost field first, each entry
  // followed by a colon.
  EXPECT_EQ(r.error().display(),
            "failed to decode Protobuf message: TextureMetadata.original_file_name: "
            "FeatureDescription.texture_metadata: invalid string value: data is not UTF-8 encoded");
}

TEST(ReplyMessages, DeepGroupsStopAtTheRecursionLimit) {
  std::string wire;
  // Each 0x7b opens another group of field 15 inside the last, and none is closed. The error must
  // come from the depth, before the end of the input is reached.
  for (int k = 0; k < 150; ++k) wire += bytes({0x7b});
  auto r = decode_reply<User>(wire);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<DecodeError>()->description, "recursion limit reached");
}

TEST(ReplyMessages, SrsParamsEncoding) {
  SrsParams wkt{Wkt{""}};
  // A chosen format is written even when its content is empty: key 0x32 for field 6 and length 0.
  // This keeps it distinct from no format at all, which encodes to nothing.
  EXPECT_EQ(encode_reply(wkt), bytes({0x32, 0x00}));
  SrsParams epsg0{Epsg{0}};
  EXPECT_EQ(encode_reply(epsg0), bytes({0x42, 0x00}));
  SrsParams epsg{Epsg{4326}};
  // 4326 is split into 7-bit groups, lowest first: 0x66 with the continuation bit gives 0xe6, and
  // the remaining 33 is 0x21. With the inner key that makes 3 bytes, and with the outer key and
  // length 5.
  EXPECT_EQ(encode_reply(epsg), bytes({0x42, 0x03, 0x08, 0xe6, 0x21}));
  EXPECT_EQ(encoded_len(epsg), 5u);
  EXPECT_EQ(kyr_helper::debug_text(epsg), "SrsParams { format: Some(Epsg(Epsg { code: 4326 })) }");
  SrsParams esri{EsriWkt{"GEOGCS"}};
  EXPECT_EQ(kyr_helper::debug_text(esri),
            "SrsParams { format: Some(Esri(EsriWkt { format: \"GEOGCS\" })) }");
  EXPECT_EQ(kyr_helper::debug_text(SrsParams{}), "SrsParams { format: None }");
  EXPECT_EQ(encode_reply(SrsParams{}), "");
  auto back = decode_reply<SrsParams>(encode_reply(SrsParams{Proj4{"+proj=longlat"}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(kyr_helper::debug_text(*back),
            "SrsParams { format: Some(Proj4(Proj4 { format: \"+proj=longlat\" })) }");
}

TEST(ReplyMessages, EncodingRoundTripsAndSizes) {
  TableDescription table{"wells", "public", -3, "id", AttributeDataType{3}};
  const std::string wire = encode_reply(table);
  // encoded_len computes the size without looking at the encoded string, so the two have to be
  // kept in agreement.
  EXPECT_EQ(wire.size(), encoded_len(table));
  EXPECT_EQ(encoded_len(TableDescription{}), 0u); // defaults are not written
  // -3 as a 32-bit varint is written sign-extended in ten bytes.
  EXPECT_EQ(encoded_len(TableDescription{{}, {}, -3, {}, {}}), 11u);
  EXPECT_EQ(decoded<TableDescription>(wire),
            "TableDescription { table_name: \"wells\", schema_name: \"public\", database_id: -3, "
            "key_column_name: \"id\", key_datatype: Text }");

  FeatureClassDescription fc;
  fc.id = 11;
  fc.name = "Faults";
  fc.type = FeatureType{6};
  fc.owner = User{4, "ann", Right{2}};
  // The empty tag in the middle must survive: elements of a repeated field are written even when
  // empty, unlike a single string field.
  fc.tags = {"a", "", "c"};
  fc.feature_property_descriptions.push_back({1, "poro", PropertyDataType{4}, 1, PropertyKind{1}});
  fc.sub_feature_attribute_descriptions.push_back(
      {"top", {FeatureAttributeDescription{2, "name", AttributeDataType{5}, ConstraintData{}}}});
  auto back = decode_reply<FeatureClassDescription>(encode_reply(fc));
  ASSERT_TRUE(back) << back.error().display();
  // Comparing the texts covers the nested messages and lists in one go.
  EXPECT_EQ(kyr_helper::debug_text(*back), kyr_helper::debug_text(fc));
  // Equal texts would not reveal a value printed wrongly on both sides, so two pieces of the text
  // are checked directly: type 6 and the list with its empty tag.
  EXPECT_NE(kyr_helper::debug_text(fc).find("r#type: SGrid"), std::string::npos);
  EXPECT_NE(kyr_helper::debug_text(fc).find("tags: [\"a\", \"\", \"c\"]"), std::string::npos);
}

} // namespace
} // namespace kyr_network::reply
