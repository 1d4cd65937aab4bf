// Golden encodings of the wire messages: each case builds a message with the generated classes
// and compares its serialised bytes with the bytes the server expects; the decoding cases feed
// hand-made bytes to the generated parsers. The cases cover field numbers with gaps, explicit
// presence of optional fields and oneof members, the two upload/download numberings and the
// same-named nested messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "kyr_background_task.pb.h"
#include "kyr_colors.pb.h"
#include "kyr_common.pb.h"
#include "kyr_data_table.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_geometry_hull.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_intersection.pb.h"
#include "kyr_property.pb.h"
#include "kyr_query_filter.pb.h"
#include "kyr_srs.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_users.pb.h"

namespace {

// The loop variable is unsigned char so that a byte from 0x80 up gives an index from 0 to 15 after
// the shift; a signed char could turn negative and read outside kDigits. The two bytes ac 02
// become "ac 02": lower case, one space between bytes, none at either end. Empty input gives an
// empty string, which is how the cases spell a message that writes nothing.
std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// Digits are paired in the order they come and every other character is skipped, so spacing is
// free: "1a 00" and "1a00" both give the bytes 0x1a and 0x00. Upper-case A to F count as other
// characters and are dropped, which would shift the pairing of all that follows, so test input has
// to stay in lower case.
std::string from_hex(const std::string& text) {
  std::string out;
  // Holds the high half of a byte until its low half arrives; -1 means no half is waiting. A last
  // digit without a partner is left here and adds no byte.
  int pending = -1;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) continue;
    if (pending < 0) {
      pending = digit;
    } else {
      out += static_cast<char>(pending * 16 + digit);
      pending = -1;
    }
  }
  return out;
}

// The check is an EXPECT because an ASSERT needs a function that returns void. After a failed
// parse the hex text is reported and the message is still returned, so the caller's own checks run
// on whatever the parser left in it.
template <typename M>
M parse(const std::string& hex) {
  M message;
  EXPECT_TRUE(message.ParseFromString(from_hex(hex))) << hex;
  return message;
}

// The eight bytes of a double 0.0. Cases put a one-byte key in front of it, for example "51 " for
// field 10 with a 64-bit value, to show that a zero with explicit presence is sent.
const std::string kZero8 = "00 00 00 00 00 00 00 00";
// The varint of -1 in a signed 32-bit or enum field. The value is widened to 64 bits before it is
// split into groups of seven, so nine bytes of ff carry 63 bits and a last 01 carries the
// sixty-fourth: ten bytes rather than five.
const std::string kMinusOne = "ff ff ff ff ff ff ff ff ff 01";

// One row of a case list. The expected hex is compared as text with the output of to_hex, so it
// must use the same spelling, lower case with single spaces; the encoder does not run until run()
// calls it.
struct Golden {
  const char* name;
  std::function<std::string()> encode;
  std::string hex;
};

// Shorthand: serialise a message that a lambda has filled.
template <typename M>
std::function<std::string()> build(std::function<void(M&)> fill) {
  // The filling function is captured by value because the returned closure outlives the parameter
  // of build. Each call starts from a new message, so no state passes from one case to another.
  return [fill] {
    M message;
    fill(message);
    return message.SerializeAsString();
  };
}

// A key is the field number times 8 plus the wire type. Field 2 as a varint gives 2 * 8 + 0 = 0x10
// and field 1 gives 0x08, so the first byte alone tells IdRequest from ObjectIdRequest. The id 0
// of IdRequest has no explicit presence and vanishes from the wire.
std::vector<Golden> envelope_cases() {
  return {
      {"IdRequest id 5 uses field 2", build<IdRequest>([](auto& m) { m.set_id(5); }), "10 05"},
      {"IdRequest id 0 is empty", build<IdRequest>([](auto& m) { m.set_id(0); }), ""},
      {"ObjectIdRequest id 5 uses field 1", build<ObjectIdRequest>([](auto& m) { m.set_id(5); }),
       "08 05"},
      {"colour scheme id 7 (ObjectIdRequest)",
       build<ObjectIdRequest>([](auto& m) { m.set_id(7); }), "08 07"},
      {"colour scale id 7 (IdRequest)", build<IdRequest>([](auto& m) { m.set_id(7); }), "10 07"},
      {"Int32IdRequest negative id sign-extended",
       build<Int32IdRequest>([](auto& m) { m.set_id(-1); }), "10 " + kMinusOne},
  };
}

// Key 999 with wire type 2 is 999 * 8 + 2 = 7994, which as a varint is ba 3e; the 00 after it is
// the length of the empty message. The zero and false cases still produce bytes because setting a
// oneof member records which one is chosen, whatever its value.
std::vector<Golden> feature_cases() {
  return {
      {"AttributeValue not_set is key 999 and length 0",
       build<AttributeValue>([](auto& m) { m.mutable_not_set(); }), "ba 3e 00"},
      {"AttributeValue int 0 is written",
       build<AttributeValue>([](auto& m) { m.set_int_value(0); }), "08 00"},
      {"AttributeValue bool false is written",
       build<AttributeValue>([](auto& m) { m.set_bool_value(false); }), "18 00"},
      {"AttributeValue float_value is a 64-bit double",
       build<AttributeValue>([](auto& m) { m.set_float_value(1.0); }),
       "11 00 00 00 00 00 00 f0 3f"},
      {"AttributeValue epoch time value is an empty Timestamp",
       build<AttributeValue>([](auto& m) { m.mutable_time_value(); }), "32 00"},
      {"FeatureAttribute with an empty value spends two bytes on it",
       build<FeatureAttribute>([](auto& m) {
         m.set_name("a");
         // Calling the mutable accessor is enough to make the submessage present, even when
         // nothing is set in it. It then costs its key 1a and a length of 00; without this call
         // the output would end after the name.
         m.mutable_value();
       }),
       "0a 01 61 1a 00"},
      {"GetBboxForFeaturesTransformedRequest without ids and SRS is empty",
       build<GetBboxForFeaturesTransformedRequest>([](auto&) {}), ""},
      {"GetBboxForFeaturesTransformedRequest ids packed",
       build<GetBboxForFeaturesTransformedRequest>([](auto& m) {
         // Packed numbers share one key and one byte length. 1 takes one byte and 300 takes two
         // (300 = 2 * 128 + 44, so ac 02), which makes the length 3 although there are two ids.
         m.add_ids(1);
         m.add_ids(300);
       }),
       "12 03 01 ac 02"},
      {"UpdateFeatureAttributeValueRequest with feature_name",
       build<UpdateFeatureAttributeValueRequest>([](auto& m) {
         m.set_id(1);
         m.set_feature_name("f");
       }),
       "10 01 22 01 66"},
  };
}

// Keys stay one byte long up to field 15. From 16 on they need two: subgeometry_count is field 17,
// and 17 * 8 = 136 is written as 88 01. Several rows wrap the same buffer message in different
// streams, where the member number, and so the first byte, differs.
std::vector<Golden> stream_cases() {
  return {
      {"LoadFeature2Request number 0.0 is written",
       build<LoadFeature2Request>([](auto& m) { m.set_number(0.0); }), "51 " + kZero8},
      {"LoadFeature2Request without number is empty", build<LoadFeature2Request>([](auto&) {}),
       ""},
      {"LoadFeature2Request choice with nothing chosen",
       build<LoadFeature2Request>([](auto& m) { m.mutable_choice(); }), "5a 00"},
      {"LoadFeature2Request choice none",
       build<LoadFeature2Request>([](auto& m) { m.mutable_choice()->mutable_none(); }),
       "5a 02 0a 00"},
      {"LoadFeature2Request id, packed property ids, choice first_id",
       build<LoadFeature2Request>([](auto& m) {
         // Three shapes in one message: a plain varint at field 2, a packed list of two at field
         // 4, and the choice submessage at field 11, whose own two bytes 10 04 are its field 2
         // with the value 4.
         m.set_feature_id(9);
         m.add_simplex_property_ids(1);
         m.add_simplex_property_ids(2);
         m.mutable_choice()->set_first_id(4);
       }),
       "10 09 22 02 01 02 5a 02 10 04"},
      {"StreamTextureUploadRequest finished",
       build<StreamTextureUploadRequest>([](auto& m) { m.mutable_finished(); }), "5a 00"},
      {"StreamTextureUpdateRequest header at 7",
       build<StreamTextureUpdateRequest>([](auto& m) { m.mutable_header()->set_geom_id(3); }),
       "3a 02 10 03"},
      {"StreamTextureUploadRequest end_file_stream with empty name",
       build<StreamTextureUploadRequest>([](auto& m) { m.mutable_end_file_stream(); }),
       "52 00"},
      {"download Header subgeometry_count 0 is written",
       build<LoadFeatureStream::Header>([](auto& m) { m.set_subgeometry_count(0); }),
       "88 01 00"},
      {"download Header belongs_to empty is written",
       build<LoadFeatureStream::Header>([](auto& m) { m.set_belongs_to(""); }), "5a 00"},
      {"download Footer msg empty is written",
       build<Footer>([](auto& m) { m.set_msg(""); }), "0a 00"},
      {"CreateHeader field numbers",
       build<CreateHeader>([](auto& m) {
         // The expected bytes run in field number order from 2 to 15, with no 1 and no 6. Compare
         // with the UpdateHeader case below when changing either: properties is 10 here and 8
         // there, srs is 8 here and 12 there, and id is 12 here and 13 there.
         m.set_name("n");
         m.mutable_origin();
         m.set_feature_type(FeatureClassType_Tin);
         m.add_feature_attribute_values();
         m.set_feature_class_id(7);
         m.mutable_srs();
         m.set_coordinatesystem(3);
         m.add_properties();
         m.mutable_grid_extras();
         m.set_id("\x01");
         // An empty string that is set explicitly still appears, as 6a 00, because this field
         // tracks presence. Dropping this call would remove both bytes.
         m.set_belongs_to("");
         // The value equals the field number by choice of the case: the key for field 14 is 14 * 8
         // = 0x70 and the value 14 is 0e.
         m.set_commit_id(14);
         m.set_temporal_z_axis(true);
       }),
       "12 01 6e 1a 00 20 01 2a 00 38 07 42 00 48 03 52 00 5a 00 62 01 01 6a 00 70 0e 78 01"},
      {"UpdateHeader field numbers",
       build<UpdateHeader>([](auto& m) {
         // Here properties and grid_extras take 8 and 9, and the two text fields fill 10 and 11,
         // which CreateHeader uses for properties and grid_extras. Swapping the two header types
         // would therefore still give well-formed bytes, but with other meanings.
         m.set_name("n");
         m.mutable_origin();
         m.set_feature_type(FeatureClassType_Tin);
         m.add_feature_attribute_values();
         m.add_properties();
         m.mutable_grid_extras();
         m.set_text_10("t");
         m.set_text_11("u");
         m.mutable_srs();
         m.set_id("\x01");
         m.set_belongs_to("");
         m.set_geometry_id(9);
         // Fields 16 and 17 are the first that need a two-byte key: 16 * 8 = 128 is 80 01 and 17 *
         // 8 = 136 is 88 01, each followed by 01 for true.
         m.set_flag_16(true);
         m.set_flag_17(true);
       }),
       "12 01 6e 1a 00 20 01 2a 00 42 00 4a 00 52 01 74 5a 01 75 62 00 6a 01 01 72 00 78 09 "
       "80 01 01 88 01 01"},
      {"HullHeader field numbers",
       build<HullHeader>([](auto& m) {
         // The same four pieces of data as in the larger headers sit at other numbers here:
         // geometry id 2, type 3, id 4 and belongs_to 5. The 18 03 shows that the tetrahedral type
         // has the value 3.
         m.set_geometry_id(2);
         m.set_feature_type(FeatureClassType_Tetrahedral);
         m.set_id("\x01");
         m.set_belongs_to("");
       }),
       "10 02 18 03 22 01 01 2a 00"},
      {"CreateFeatureStream footer is member 5",
       build<CreateFeatureStream>([](auto& m) { m.mutable_footer()->set_id("\x01"); }),
       "2a 03 0a 01 01"},
      {"CreateFeatureStream flags buffer is member 6",
       build<CreateFeatureStream>([](auto& m) { m.mutable_flags_buffer()->set_flag_kind(2); }),
       "32 02 18 02"},
      {"LoadFeatureStream flags buffer is member 7",
       build<LoadFeatureStream>([](auto& m) { m.mutable_flags_buffer()->set_flag_kind(2); }),
       "3a 02 18 02"},
      {"UpdateFeatureStream cell face buffer is member 9",
       build<UpdateFeatureStream>([](auto& m) { m.mutable_cell_face_buffer(); }), "4a 00"},
      {"LoadFeatureStream cell face buffer is member 10",
       build<LoadFeatureStream>([](auto& m) { m.mutable_cell_face_buffer(); }), "52 00"},
      {"UploadHullStream footer is member 4",
       build<UploadHullStream>([](auto& m) { m.mutable_footer()->set_id("\x01"); }),
       "22 03 0a 01 01"},
      {"StringBuffer numbers",
       build<StringBuffer>([](auto& m) {
         // The strings list starts at field 2, so the first key is 12; the count and the bytes of
         // the missing mask follow at 3 and 4.
         m.add_strings("x");
         m.set_missing_length(2);
         m.set_missing("\x02");
       }),
       "12 01 78 18 02 22 01 02"},
      {"BinaryEncodedPropertyBuffer numbers",
       build<BinaryEncodedPropertyBuffer>([](auto& m) {
         m.set_missing_length(1);
         // Built with an explicit length because a "\0" literal would be read as a C string and
         // give zero bytes. The wanted output is 12 01 00: one byte, whose value is zero.
         m.set_missing(std::string(1, '\0'));
         m.set_data_length(1);
         m.set_data("\x07");
         m.set_tpe(2);
       }),
       "08 01 12 01 00 18 01 22 01 07 28 02"},
      {"PropertyBuffer property 0 omits the number; id at 6; binary buffer at 12",
       build<PropertyBuffer>([](auto& m) {
         // The property number is left at 0 and has no presence of its own, so the message starts
         // with the id at field 6. A reader has to take a missing number as 0. The empty binary
         // buffer still shows, since 12 * 8 + 2 = 0x62 marks the chosen oneof member.
         m.set_id("\x01");
         m.mutable_binary_encoded_buffer();
       }),
       "32 01 01 62 00"},
      {"PropertyBuffer bool buffer at 4 and property number 1",
       build<PropertyBuffer>([](auto& m) {
         // With a number other than 0 the first field does appear, as 08 01. The buffer then takes
         // three bytes: its packed list at field 2, of length 1, holding a single true.
         m.set_property_number(1);
         m.mutable_bool_buffer()->add_bools(true);
       }),
       "08 01 22 03 12 01 01"},
      {"CellFace cell index is 64-bit",
       build<CellFace>([](auto& m) {
         m.set_face_orientation(1);
         // A value above 32 bits, so a narrower field type would lose it. Bit 33 lies in the fifth
         // group of seven at position 33 - 28 = 5, which gives four empty groups of 80 and then
         // 20.
         m.set_cell_index(std::uint64_t{1} << 33);
       }),
       "08 01 10 80 80 80 80 20"},
      {"PointBuffer keeps a point at the origin as an empty record",
       build<PointBuffer>([](auto& m) { m.add_points(); }), "0a 00"},
      {"Primitive indices packed",
       build<Primitive>([](auto& m) {
         // Zeros inside a packed list are kept, unlike a plain field set to 0. Leaving them out
         // would shift the later indices.
         m.add_indices(0);
         m.add_indices(1);
       }),
       "0a 02 00 01"},
      {"FullSplitNode shifted cells packed",
       build<FullSplitNode>([](auto& m) {
         // True goes first and last so that both the order and the length of the list can be seen:
         // eight flags take eight bytes, with the six false ones written as 00.
         for (int i = 0; i < 8; ++i) m.add_shifted_cells(i == 0 || i == 7);
       }),
       "1a 08 01 00 00 00 00 00 00 01"},
      {"GridExtras alignment at 7, split faces at 6",
       build<GridExtras>([](auto& m) {
         // The setters run in the order 6, 7 and the bytes follow field numbers. The split face
         // entry is a two-byte submessage with sided at its field 3; cell alignment has the value
         // 1, so it is not dropped as a default.
         m.add_split_faces_metadata()->set_sided(true);
         m.set_sgrid_prop_alignment(PropertyAlignment_CellAligned);
       }),
       "32 02 18 01 38 01"},
  };
}

// Most of these rows set a value to zero to pin down which fields track presence. In the upload
// header the target class id does not, so 0 gives no bytes, while commit_id does and gives 18 00.
// The commit key has none at 1 and second_id at 3, inside field 6.
std::vector<Golden> stable_feature_cases() {
  return {
      {"AcquireLockRequest with area and number 0.0",
       build<AcquireLockRequest>([](auto& m) {
         // The empty bbox leaves 12 00 and the zero number leaves 19 plus eight zero bytes. The
         // next case drops the number, so together they show that a number of 0.0 and a missing
         // number differ on the wire.
         m.set_id(1);
         m.mutable_bbox();
         m.set_number(0.0);
       }),
       "08 01 12 00 19 " + kZero8},
      {"AcquireLockRequest with area, no number",
       build<AcquireLockRequest>([](auto& m) {
         m.set_id(1);
         m.mutable_bbox();
       }),
       "08 01 12 00"},
      {"UpdateFeatureFromSfsHeader commit_id 0 is written",
       build<UpdateFeatureFromSfsHeader>([](auto& m) { m.set_commit_id(0); }), "08 00"},
      {"UploadNewFeatureFromSfsHeader target 0 is not written",
       build<UploadNewFeatureFromSfsHeader>([](auto& m) { m.set_target_feature_class_id(0); }),
       ""},
      {"UploadNewFeatureFromSfsHeader commit_id 0 is written",
       build<UploadNewFeatureFromSfsHeader>([](auto& m) { m.set_commit_id(0); }), "18 00"},
      {"DownloadFeatureAsSfsRequest without commit key carries none",
       build<DownloadFeatureAsSfsRequest>([](auto& m) { m.mutable_commit_key()->mutable_none(); }),
       "32 02 0a 00"},
      {"DownloadFeatureAsSfsRequest commit key as second_id",
       build<DownloadFeatureAsSfsRequest>([](auto& m) { m.mutable_commit_key()->set_second_id(4); }),
       "32 02 18 04"},
      {"empty Buffer", build<Buffer>([](auto&) {}), ""},
      {"Buffer chunk_id 0 is written", build<Buffer>([](auto& m) { m.set_chunk_id(0); }),
       "18 00"},
      {"UploadNewFeatureFromSfsRequest header member 1",
       build<UploadNewFeatureFromSfsRequest>([](auto& m) { m.mutable_header(); }), "0a 00"},
      {"ImageCoordinates at the origin inside AttachedImageMetadata",
       build<AttachedImageMetadata>([](auto& m) { m.mutable_begin_image_coords(); }), "0a 00"},
      {"CommitDesc user_id 0 is written", build<CommitDesc>([](auto& m) { m.set_user_id(0); }),
       "20 00"},
      {"ConstraintValueList bool key false is written",
       build<ConstraintValueList>([](auto& m) { m.set_bool_key(false); }), "18 00"},
  };
}

// Zero, empty and unset are kept apart here too: an identifier set to 0 gives 08 00, while an
// attribute submessage with no identifier chosen gives 12 00, a length of zero with nothing
// inside.
std::vector<Golden> feature_class_cases() {
  return {
      {"CreateFeatureClassSnapshotRequest source 0 is written",
       build<CreateFeatureClassSnapshotRequest>([](auto& m) { m.set_source_feature_class_id(0); }),
       "10 00"},
      {"AttributeNameAndId empty sub-feature kind is written",
       build<AttributeNameAndId>([](auto& m) { m.set_sub_feature_kind(""); }), "1a 00"},
      {"ChangeFeatureClassTagRequest without tags",
       build<ChangeFeatureClassTagRequest>([](auto& m) { m.set_feature_class_id(4); }), "10 04"},
      {"CreateFeatureClassRequest tags packed at 10; PointSet not written",
       build<CreateFeatureClassRequest>([](auto& m) {
         // The point set type has the value 0 in a field without presence, so it leaves no trace.
         // The two tags, 3 and 5, share one record at field 10.
         m.set_feature_type(FeatureClassType_PointSet);
         m.add_tags(FeatureClassTag_TexturedGeometry);
         m.add_tags(FeatureClassTag_ShpCollection);
       }),
       "52 02 03 05"},
      {"CreateFeatureClassRequest numbers 4, 5, 8 sign-extended",
       build<CreateFeatureClassRequest>([](auto& m) {
         // The -1 takes ten bytes after its key while 2 and 3 take one each. The keys 20, 28 and
         // 40 stand for the fields 4, 5 and 8.
         m.set_number_4(-1);
         m.set_number_5(2);
         m.set_number_8(3);
       }),
       "20 " + kMinusOne + " 28 02 40 03"},
      {"FeatureAttributeIdentifier id 0 is written",
       build<FeatureAttributeIdentifier>([](auto& m) { m.set_id(0); }), "08 00"},
      {"DeleteFeatureAttributeRequest identifier with nothing chosen",
       build<DeleteFeatureAttributeRequest>([](auto& m) { m.mutable_attribute(); }), "12 00"},
      {"NewConstrainedColumn info at 2, sign-extended",
       build<NewConstrainedColumn>([](auto& m) {
         m.set_column_name("c");
         // The cast puts a negative number into an enum field. Enums travel as signed 32-bit
         // varints, so it is widened to ten bytes in the same way as an integer.
         m.set_info(static_cast<AdditionalConstrainedInfo>(-1));
       }),
       "0a 01 63 10 " + kMinusOne},
      {"empty NewConstrainedData inside AddFeatureAttributeRequest",
       build<AddFeatureAttributeRequest>([](auto& m) {
         // Both levels use field 3, so 1a appears twice: the attribute with a length of 2, and
         // inside it the constrained data with a length of 0. The outer record exists because
         // reaching the inner one created it.
         m.mutable_attribute()->mutable_constrained_data();
       }),
       "1a 02 1a 00"},
      {"CreateUpdateAttributeAliasRequest property alias member 3",
       build<CreateUpdateAttributeAliasRequest>([](auto& m) {
         m.mutable_property_alias()->set_web_access_level(WebAccessLevel_Private);
       }),
       "1a 02 18 02"},
  };
}

// The float in DataTableValue is 32 bits wide: key 2d is field 5 with wire type 5, followed by
// four bytes. The float_value of AttributeValue carries eight bytes instead, so the two value
// messages can't be swapped.
std::vector<Golden> table_and_property_cases() {
  return {
      {"DataTableValue float 0.0 is written",
       build<DataTableValue>([](auto& m) { m.set_float_value(0.0f); }), "2d 00 00 00 00"},
      {"DataTableValue bool false is written",
       build<DataTableValue>([](auto& m) { m.set_bool_value(false); }), "08 00"},
      {"DataTableValue empty string is written",
       build<DataTableValue>([](auto& m) { m.set_string_value(""); }), "22 00"},
      {"DataTableColumnValue null cell",
       build<DataTableColumnValue>([](auto& m) { m.mutable_value(); }), "12 00"},
      {"UpdateTableValuesRequest without key",
       build<UpdateTableValuesRequest>([](auto& m) {
         // The lengths count from the inside out: the value is 10 01, its column wraps that as 12
         // 02 10 01, and the request wraps the column as 12 04 and so on. As no key is set, no
         // record for one appears.
         m.mutable_table()->set_table_name("t");
         m.add_values()->mutable_value()->set_int_value(1);
       }),
       "0a 03 0a 01 74 12 04 12 02 10 01"},
      {"DeleteRecordRequest key at 2",
       build<DeleteRecordRequest>([](auto& m) { m.mutable_key()->mutable_column(); }),
       "12 02 0a 00"},
      {"DataTableColumn column_type sign-extended",
       build<DataTableColumn>([](auto& m) { m.set_column_type(-1); }), "10 " + kMinusOne},
      {"GetPropertyValuesAtXyzRequest location at origin and packed ids",
       build<GetPropertyValuesAtXyzRequest>([](auto& m) {
         m.set_feature_id(2);
         // The location exists with all coordinates at zero, so it is sent as 1a 00. Without this
         // call a reader would find no location at all, which is not the same as the origin.
         m.mutable_location();
         m.add_property_ids(7);
       }),
       "10 02 1a 00 22 01 07"},
      {"SinglePropertyValue bool false is written",
       build<SinglePropertyValue>([](auto& m) { m.set_bool_value(false); }), "30 00"},
      {"DeleteTaskRequest with empty id is empty", build<DeleteTaskRequest>([](auto&) {}), ""},
  };
}

// An int value of 0, a not_set member and a missing value give three different results here: 10
// 00, ba 3e 00 and no bytes at all.
std::vector<Golden> diva_cases() {
  return {
      {"DivaPropertyValueInner int 0 is written",
       build<DivaPropertyValueInner>([](auto& m) { m.set_int_value(0); }), "10 00"},
      {"DivaPropertyValueInner not_set",
       build<DivaPropertyValueInner>([](auto& m) { m.mutable_not_set(); }), "ba 3e 00"},
      {"CreateDivaPropertyValueRequest value at 4",
       build<CreateDivaPropertyValueRequest>([](auto& m) {
         m.set_element_id(1);
         m.set_property_id(2);
         m.mutable_value()->set_int_value(3);
       }),
       "10 01 18 02 22 02 10 03"},
      {"CreateDivaPropertyValueRequest without value",
       build<CreateDivaPropertyValueRequest>([](auto& m) {
         // Same ids as the case above but the value is not touched, so the record at field 4 is
         // missing altogether rather than sent as 22 00.
         m.set_element_id(1);
         m.set_property_id(2);
       }),
       "10 01 18 02"},
      {"ListDivaPropertyValuesRequest element id 0 is written",
       build<ListDivaPropertyValuesRequest>([](auto& m) { m.set_element_id(0); }), "10 00"},
      {"FetchAllChildrenMatchingFilterForOgcApiRequest optional zeros and packed types",
       build<FetchAllChildrenMatchingFilterForOgcApiRequest>([](auto& m) {
         // The three zeros are written because limit, offset and max_depth track presence, which
         // lets a limit of 0 differ from no limit given. The element type has the value 0 as well,
         // and it survives because it is an entry of a packed list.
         m.set_limit(0);
         m.set_offset(0);
         m.set_max_depth(0);
         m.add_element_types(TargetType_Element);
         m.add_element_types(TargetType_Geometry);
       }),
       "10 00 18 00 38 00 42 02 00 01"},
      {"SetAutoSortingRequest colour scale id 0 is written",
       build<SetAutoSortingRequest>([](auto& m) { m.set_dynamic_color_scale_id(0); }), "28 00"},
      {"CreateLinkAdjacencyRequest fields 1 to 5",
       build<CreateLinkAdjacencyRequest>([](auto& m) {
         m.set_parent_id(1);
         m.set_ref_id(2);
         // Geometry has the value 1, hence 18 01. The other values follow their field numbers, so
         // two swapped fields would show up in the bytes.
         m.set_target_type(TargetType_Geometry);
         m.set_owner_id(4);
         m.set_sibling_rank(5);
       }),
       "08 01 10 02 18 01 20 04 28 05"},
  };
}

// The code 4326 is 33 * 128 + 102, so its varint is e6 21. The code 3000000000 takes five bytes
// because the field is unsigned; as a signed 32-bit number it would turn negative and take ten. In
// FilterFeaturesRequest, all_features has no presence, so false gives an empty message.
std::vector<Golden> user_and_filter_cases() {
  return {
      {"RemoveRightsOnElementRequest grantee with nothing chosen",
       build<RemoveRightsOnElementRequest>([](auto& m) { m.mutable_grantee(); }), "12 00"},
      {"Grantee id 0 is written", build<Grantee>([](auto& m) { m.set_first_id(0); }), "08 00"},
      {"GrantRightsOnElementRequest level 0 leaves out field 1 of the right",
       build<GrantRightsOnElementRequest>([](auto& m) {
         // The blacklist level has the value 0 and is dropped, which leaves the right with its
         // grantee alone: 12 02 10 03, wrapped as 12 04. A reader sees a missing level as the
         // blacklist level.
         m.mutable_right()->set_access_level(AccessLevel_Blacklist);
         m.mutable_right()->mutable_grantee()->set_second_id(3);
       }),
       "12 04 12 02 10 03"},
      {"CreateUserRequest admin level is 4",
       build<CreateUserRequest>([](auto& m) { m.set_right(AccessLevel_Admin); }), "20 04"},
      {"CurrentUserInfo empty web user is written",
       build<CurrentUserInfo>([](auto& m) { m.set_web_user(""); }), "1a 00"},
      {"ResetWebModelRequest empty text is written",
       build<ResetWebModelRequest>([](auto& m) { m.set_text(""); }), "12 00"},
      {"RequestSrs srs_id 0 is written",
       build<RequestSrs>([](auto& m) { m.set_srs_id(0); }), "08 00"},
      {"RequestSrs params with nothing chosen",
       build<RequestSrs>([](auto& m) { m.mutable_params(); }), "12 00"},
      {"RequestSrs axis mapping 0 is written",
       build<RequestSrs>([](auto& m) { m.set_axis_mapping(AxisMapping_TraditionalGis); }),
       "18 00"},
      {"SrsParams empty WKT", build<SrsParams>([](auto& m) { m.mutable_wkt(); }), "32 00"},
      {"SrsParams EPSG code 0", build<SrsParams>([](auto& m) { m.mutable_epsg(); }), "42 00"},
      {"SrsParams EPSG 4326",
       build<SrsParams>([](auto& m) { m.mutable_epsg()->set_code(4326); }), "42 03 08 e6 21"},
      {"Epsg above 2^31 is unsigned",
       build<Epsg>([](auto& m) { m.set_code(3000000000u); }), "08 80 bc c1 96 0b"},
      {"AreaLimiter safe area width 0.0 is written",
       build<AreaLimiter>([](auto& m) { m.set_safe_area_width(0.0); }), "31 " + kZero8},
      {"AreaLimiter load mode sign-extended",
       build<AreaLimiter>([](auto& m) { m.set_load_mode(-1); }), "20 " + kMinusOne},
      {"AreaLimiter polygon member and flag",
       build<AreaLimiter>([](auto& m) {
         // The outer 12 is the polygon member of the limiter and the inner 12 is the list inside
         // it; the list entry is empty, so the member is two bytes long. The flag follows at field
         // 7.
         m.mutable_polygon()->add_polygons();
         m.set_load_primitives_touching_selection(true);
       }),
       "12 02 12 00 38 01"},
      {"FilterFeaturesRequest for all features",
       build<FilterFeaturesRequest>([](auto& m) { m.set_all_features(true); }), "10 01"},
      {"FilterFeaturesRequest for an empty list",
       build<FilterFeaturesRequest>([](auto& m) { m.set_all_features(false); }), ""},
      {"NewQueryFilter owner at 2, empty attribute filter written",
       build<NewQueryFilter>([](auto& m) {
         m.set_owner_id(2);
         // Explicit presence again: the empty filter is sent as 1a 00, so it can be told from a
         // filter that was not given.
         m.set_attribute_filter("");
       }),
       "10 02 1a 00"},
      {"UpdateQueryFilterRequest content at 3",
       build<UpdateQueryFilterRequest>([](auto& m) {
         m.set_id(1);
         m.mutable_query_filter();
       }),
       "10 01 1a 00"},
      {"ChownQueryFilterRequest numbers 3 and 4",
       build<ChownQueryFilterRequest>([](auto& m) {
         // Field 3 is the owner and field 4 the filter, so the owner comes first on the wire. The
         // values differ so that a mix-up of the two would be caught.
         m.set_owner_id(1);
         m.set_id(2);
       }),
       "18 01 20 02"},
  };
}

// The last rows build the two nested Intersection messages, where 12 00 and 1a 00 stand for lines
// and points in opposite order. The decoding test further down reads the same bytes back.
std::vector<Golden> intersection_cases() {
  return {
      {"BoreholeRequest max length 0.0 is written",
       build<BoreholeRequest>([](auto& m) { m.set_max_bore_length(0.0); }), "29 " + kZero8},
      {"HorizontalSectionRequest value_5 0.0 left out, value_6 0.0 written",
       build<HorizontalSectionRequest>([](auto& m) {
         // Both are set to 0.0, yet only the second tracks presence. The output therefore starts
         // at key 31, which is 6 * 8 + 1, with nothing for field 5.
         m.set_value_5(0.0);
         m.set_value_6(0.0);
       }),
       "31 " + kZero8},
      {"CrossSectionRequest three feature ids packed",
       build<CrossSectionRequest>([](auto& m) {
         m.add_feature_ids(1);
         m.add_feature_ids(2);
         m.add_feature_ids(3);
       }),
       "42 03 01 02 03"},
      {"CrossSectionRequest section line without vertices",
       build<CrossSectionRequest>([](auto& m) { m.mutable_section_line(); }), "1a 00"},
      {"SingleBoreholeParams ray and max length 0.0",
       build<SingleBoreholeParams>([](auto& m) {
         m.mutable_ray()->mutable_origin();
         m.set_max_bore_length(0.0);
       }),
       "0a 02 0a 00 11 " + kZero8},
      {"ManyBoreholesRequest boreholes at 3",
       build<ManyBoreholesRequest>([](auto& m) {
         m.set_feature_id(1);
         // Lengths from the inside: z takes a key and eight bytes, so 9; the direction adds two,
         // giving 0b for the ray; the ray adds two more, giving 0d for the borehole. 2.5 ends in
         // 04 40 because doubles are sent low byte first.
         m.add_boreholes()->mutable_ray()->mutable_direction()->set_z(2.5);
       }),
       "10 01 1a 0d 0a 0b 12 09 19 00 00 00 00 00 00 04 40"},
      {"horizontal Intersection multi_line is 2",
       build<HorizontalSectionResponse::Intersection>([](auto& m) { m.mutable_multi_line(); }),
       "12 00"},
      {"cross Intersection multi_points is 2",
       build<CrossSectionResponse::Intersection>([](auto& m) { m.mutable_multi_points(); }),
       "12 00"},
      {"horizontal Intersection multi_point is 3",
       build<HorizontalSectionResponse::Intersection>([](auto& m) { m.mutable_multi_point(); }),
       "1a 00"},
      {"cross Intersection multi_lines is 3",
       build<CrossSectionResponse::Intersection>([](auto& m) { m.mutable_multi_lines(); }),
       "1a 00"},
      {"Borehole empty result", build<Borehole>([](auto& m) { m.mutable_no_result(); }),
       "0a 00"},
  };
}

// The create and update messages for colour scales number the same fields one apart, so bytes for
// one parse as the other with shifted meaning: 52 00 is a quantum entry on create and an interval
// entry on update. The NaN row is written because NaN does not equal the default 0.
std::vector<Golden> color_cases() {
  return {
      {"CreateColorscaleRequest dominates at 6, access level at 8",
       build<CreateColorscaleRequest>([](auto& m) {
         m.set_ndv_color_dominates(true);
         m.set_access_level(1);
       }),
       "30 01 40 01"},
      {"UpdateColorscaleRequest shifts them to 7 and 9",
       build<UpdateColorscaleRequest>([](auto& m) {
         m.set_ndv_color_dominates(true);
         m.set_access_level(1);
       }),
       "38 01 48 01"},
      {"CreateColorscaleRequest lists and constraint at 9, 10, 11",
       build<CreateColorscaleRequest>([](auto& m) {
         m.add_interval_dcv();
         m.add_quantum_dcv();
         m.mutable_constraint_infos();
       }),
       "4a 00 52 00 5a 00"},
      {"UpdateColorscaleRequest lists and constraint at 10, 11, 12",
       build<UpdateColorscaleRequest>([](auto& m) {
         // With the id at field 2, interval, quantum and constraint follow at 10, 11 and 12, where
         // the create case above has them at 9, 10 and 11.
         m.set_id(3);
         m.add_interval_dcv();
         m.add_quantum_dcv();
         m.mutable_constraint_infos();
       }),
       "10 03 52 00 5a 00 62 00"},
      {"DynamicColorValueQuantum order 5",
       build<DynamicColorValueQuantum>([](auto& m) { m.set_order(5); }), "28 05"},
      {"DynamicColorValueQuantum order -1 sign-extended",
       build<DynamicColorValueQuantum>([](auto& m) { m.set_order(-1); }), "28 " + kMinusOne},
      {"ColormapSegment black colour at value 0",
       build<ColormapSegment>([](auto& m) {
         // The value 0.0 has no presence and is left out; the black colour is an empty submessage
         // and stays as 1a 00. A segment that ends at 0 thus shows its colour alone.
         m.set_to_value(0.0);
         m.mutable_to_color();
       }),
       "1a 00"},
      {"ColorNoAlpha NaN is written",
       build<ColorNoAlpha>([](auto& m) { m.set_r(std::numeric_limits<float>::quiet_NaN()); }),
       "0d 00 00 c0 7f"},
      {"CreateColormapRequest public continuous map is empty",
       build<CreateColormapRequest>([](auto& m) {
         // Both enum values are 0 in fields without presence, so the whole message encodes to
         // nothing.
         m.set_web_access_level(WebAccessLevel_Public);
         m.set_map_type(MapType_Continuous);
       }),
       ""},
      {"CreateColormapRequest segments at 9, UpdateColormapRequest at 7",
       [] {
         // Written out by hand because build() handles one message and this row compares two. The
         // encodings are joined, so the first two bytes come from the create message and the last
         // two from the update message.
         CreateColormapRequest create;
         create.add_segments();
         UpdateColormapRequest update;
         update.add_segments();
         return create.SerializeAsString() + update.SerializeAsString();
       },
       "4a 00 3a 00"},
      {"ConstraintColormapInfos url 300 as a varint",
       build<ConstraintColormapInfos>([](auto& m) { m.set_constraint_url(300); }), "18 ac 02"},
      {"ConstraintColormapInfos empty hex column is written",
       build<ConstraintColormapInfos>([](auto& m) { m.set_hex(""); }), "32 00"},
      {"four-column Rgb with empty alpha column writes 1 to 3",
       build<ConstraintDynamicColorScaleInfos>([](auto& m) {
         // Each column name costs three bytes (key, length, one letter), so the member has length
         // 9. The alpha column is not set and adds nothing, which makes the bytes equal to those
         // of an Rgb with three columns.
         auto* rgb = m.mutable_rgb();
         rgb->set_color_r_column("r");
         rgb->set_color_g_column("g");
         rgb->set_color_b_column("b");
       }),
       "2a 09 0a 01 72 12 01 67 1a 01 62"},
      {"GetColorsFromIdxRequest property with nothing chosen",
       build<GetColorsFromIdxRequest>([](auto& m) { m.mutable_property(); }), "22 00"},
  };
}

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row of a list,
// each with its name. Comparing hex text rather than raw bytes keeps the failure output readable.
void run(const std::vector<Golden>& cases) {
  for (const Golden& c : cases) {
    EXPECT_EQ(to_hex(c.encode()), c.hex) << c.name;
  }
}

TEST(ProtoGolden, Envelopes) { run(envelope_cases()); }
TEST(ProtoGolden, FeatureMessages) { run(feature_cases()); }
TEST(ProtoGolden, GeometryAndTextureStreams) { run(stream_cases()); }
TEST(ProtoGolden, StableFeatureCommitsLocks) { run(stable_feature_cases()); }
TEST(ProtoGolden, FeatureClassMessages) { run(feature_class_cases()); }
TEST(ProtoGolden, DataTablesAndProperties) { run(table_and_property_cases()); }
TEST(ProtoGolden, ModelManagement) { run(diva_cases()); }
TEST(ProtoGolden, UsersSrsAreasAndQueryFilters) { run(user_and_filter_cases()); }
TEST(ProtoGolden, Intersections) { run(intersection_cases()); }
TEST(ProtoGolden, Colors) { run(color_cases()); }

// Decoding: the same bytes mean different geometry in the two same-named Intersection messages.
TEST(ProtoGoldenDecode, TheTwoIntersectionsNumberTheirMembersDifferently) {
  const auto horizontal2 = parse<HorizontalSectionResponse::Intersection>("12 00");
  const auto cross2 = parse<CrossSectionResponse::Intersection>("12 00");
  EXPECT_TRUE(horizontal2.has_multi_line());
  EXPECT_TRUE(cross2.has_multi_points());
  const auto horizontal3 = parse<HorizontalSectionResponse::Intersection>("1a 00");
  const auto cross3 = parse<CrossSectionResponse::Intersection>("1a 00");
  EXPECT_TRUE(horizontal3.has_multi_point());
  EXPECT_TRUE(cross3.has_multi_lines());
  // Keys 0a and 22 are the fields 1 and 4, which are members in neither message. The parser keeps
  // such input as unknown fields and succeeds, so the check is that no result is chosen, not that
  // parsing fails.
  for (const char* not_a_member : {"0a 00", "22 00"}) {
    EXPECT_EQ(parse<HorizontalSectionResponse::Intersection>(not_a_member).result_case(),
              HorizontalSectionResponse::Intersection::RESULT_NOT_SET);
    EXPECT_EQ(parse<CrossSectionResponse::Intersection>(not_a_member).result_case(),
              CrossSectionResponse::Intersection::RESULT_NOT_SET);
  }
}

TEST(ProtoGoldenDecode, NumbersThatAreNotOneofMembersAreSkipped) {
  // 32 is field 6, which CreateFeatureStream uses for its flags buffer. In LoadFeatureStream that
  // buffer is field 7, so an upload-style record selects nothing here.
  EXPECT_EQ(parse<LoadFeatureStream>("32 00").msg_case(), LoadFeatureStream::MSG_NOT_SET);
  // The keys are the fields 2, 3 and 7, which lie in gaps between the buffer members.
  EXPECT_EQ(parse<PropertyBuffer>("12 00 1a 00 3a 00").buffer_case(),
            PropertyBuffer::BUFFER_NOT_SET);
  EXPECT_EQ(parse<SGridSectionResponse>("12 00 1a 00").result_case(),
            SGridSectionResponse::RESULT_NOT_SET);
  EXPECT_TRUE(parse<SGridSectionResponse>("0a 00").has_no_result());
  EXPECT_EQ(parse<DownloadTextureForTinResponse>("0a 00 42 00").payload_case(),
            DownloadTextureForTinResponse::PAYLOAD_NOT_SET);
  // 18 05 is field 3 as a varint. AttributeValue has its bool there, but this message has no
  // member with that number, so the value stays unset.
  EXPECT_EQ(parse<DivaPropertyValueInner>("18 05").value_case(),
            DivaPropertyValueInner::VALUE_NOT_SET);
  EXPECT_TRUE(parse<DivaPropertyValueInner>("ba 3e 00").has_not_set());
  // A received Empty that carries fields decodes without error.
  Empty empty;
  // The bytes hold field 1 with the value 1 and field 2 with the text "a", neither known to Empty;
  // what matters is that the parser accepts them.
  EXPECT_TRUE(empty.ParseFromString(from_hex("08 01 12 01 61")));
}

// Most checks come in pairs: a key with a zero or empty value must read as present, and an empty
// message must read as absent. The values alone can't show this, as both would return the same
// default.
TEST(ProtoGoldenDecode, PresenceIsKept) {
  EXPECT_TRUE(parse<CurrentUserInfo>("1a 00").has_web_user());
  EXPECT_FALSE(parse<CurrentUserInfo>("").has_web_user());
  EXPECT_TRUE(parse<QueryFilter>("32 00").has_attribute_filter());
  EXPECT_FALSE(parse<QueryFilter>("").has_attribute_filter());
  EXPECT_TRUE(parse<LoadFeatureStream::Header>("88 01 00").has_subgeometry_count());
  EXPECT_FALSE(parse<LoadFeatureStream::Header>("").has_subgeometry_count());
  EXPECT_TRUE(parse<Borehole>("0a 00").has_no_result());
  EXPECT_EQ(parse<Borehole>("").borehole_case(), Borehole::BOREHOLE_NOT_SET);
  const auto chunk = parse<PropertySectionResponse>("1a 00");
  EXPECT_TRUE(chunk.has_chunk_data());
  // Two levels of presence: the reply does carry a chunk, but the chunk has no result chosen. Code
  // that looks just at the inner case could not tell this from a reply without a chunk.
  EXPECT_EQ(chunk.chunk_data().result_case(), IntersectionChunk::RESULT_NOT_SET);
  EXPECT_FALSE(parse<PropertySectionResponse>("").has_chunk_data());
  const auto segment = parse<Segment3>("12 00");
  // The record is field 2, so the destination is present with zero coordinates while the origin is
  // missing. Both would read as the same point if presence were not checked.
  EXPECT_FALSE(segment.has_origin());
  EXPECT_TRUE(segment.has_destination());
}

TEST(ProtoGoldenDecode, RepeatedNumbersPackedOrNotAndUnlistedEnumValuesKept) {
  // Both spellings hold the values 1 and 3 in field 9: 4a is one length-delimited record and 48 is
  // a varint repeated per entry. Parsers must accept either form for a repeated number.
  for (const char* hex : {"4a 02 01 03", "48 01 48 03"}) {
    const auto fc = parse<FeatureClassDescription>(hex);
    // An ASSERT, because reading entry 0 or 1 of a shorter list would be out of range.
    ASSERT_EQ(fc.tags_size(), 2) << hex;
    // The tag is compared as a number, so the check does not depend on an enumerator with that
    // value.
    EXPECT_EQ(static_cast<int>(fc.tags(0)), 1);
    EXPECT_EQ(fc.tags(1), FeatureClassTag_TexturedGeometry);
  }
  for (const char* hex : {"0a 02 00 02", "08 00 08 02"}) {
    const auto levels = parse<ListWebAccessLevelResponse>(hex);
    ASSERT_EQ(levels.lvl_list_size(), 2) << hex;
    EXPECT_EQ(levels.lvl_list(1), WebAccessLevel_Private);
  }
  EXPECT_EQ(static_cast<int>(parse<User>("18 03").right()), 3);
}

TEST(ProtoGoldenDecode, LaterOneofMembersWinAndSameMembersMerge) {
  // Both members are present and empty, at fields 1 and 4. Setting the second clears the first, so
  // the order of the records decides, not the field numbers.
  EXPECT_EQ(parse<ResponseData>("0a 00 22 00").data_case(), ResponseData::kElement);
  EXPECT_EQ(parse<DataTableValue>("08 01 10 05").int_value(), 5);
  EXPECT_EQ(parse<ConstraintColormapInfos>("2a 00 32 00").color_column_case(),
            ConstraintColormapInfos::kHex);
  // Two records for the same message member are merged field by field instead of the second
  // replacing the first. The first brings only r and the second only g, and both must be there
  // afterwards.
  const auto merged = parse<ConstraintColormapInfos>("2a 03 0a 01 72 2a 03 12 01 67");
  EXPECT_EQ(merged.rgb().color_r_column(), "r");
  EXPECT_EQ(merged.rgb().color_g_column(), "g");
  // A three-column Rgb read as the four-column one leaves the alpha column empty.
  const auto four = parse<ConstraintDynamicColorScaleInfos>("2a 03 0a 01 72");
  EXPECT_EQ(four.rgb().color_a_column(), "");
}

TEST(ProtoGoldenDecode, MalformedInputIsRefused) {
  FeatureDescription description;
  // ParseFromString is called directly because parse() would report the expected refusal as a
  // failure. Field 2 announces five bytes and one follows.
  EXPECT_FALSE(description.ParseFromString(from_hex("12 05 61")));  // length past the end
  // The record itself is well formed, with a length of 1 and one byte. It is refused because field
  // 2 is a string and ff can't occur in UTF-8.
  EXPECT_FALSE(description.ParseFromString(from_hex("12 01 ff")));  // not UTF-8
}

}  // namespace

namespace {

// A negative zero is not the default value: an encoded reply keeps it (tag and the eight bytes of
// -0.0), and it reads back with its sign; a positive zero is left off the wire.
TEST(ProtoGolden, NegativeZeroSurvivesAReply) {
  ::Point p;
  p.set_x(0.0);
  p.set_y(1.5);
  // The usual comparison takes -0.0 as equal to 0.0, so an encoder that tests the value with ==
  // would drop this field. What sets it apart is the sign bit, seen as the 80 in the last byte.
  p.set_z(-0.0);
  const std::string bytes = p.SerializeAsString();
  // The length is given because the literal contains zero bytes and would otherwise end at the
  // first one. 18 is two fields of one key and eight bytes; the keys 11 and 19 are y and z, and
  // there is no key 09 for x.
  EXPECT_EQ(to_hex(bytes), to_hex(std::string("\x11\x00\x00\x00\x00\x00\x00\xf8\x3f"
                                               "\x19\x00\x00\x00\x00\x00\x00\x00\x80",
                                               18)));
  ::Point back;
  // An ASSERT, since the sign checks below mean nothing on a message that failed to parse.
  ASSERT_TRUE(back.ParseFromString(bytes));
  // signbit is needed because comparing with -0.0 would also pass for a positive zero. The check
  // on x shows that a field missing from the wire reads as plain 0.0.
  EXPECT_TRUE(std::signbit(back.z()));
  EXPECT_FALSE(std::signbit(back.x()));
}

} // namespace
