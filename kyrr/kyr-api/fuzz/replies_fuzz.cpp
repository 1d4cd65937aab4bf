// The decoders of the feature class service's replies: a reply message from outside bytes, its
// conversion into the exported record, and that record through the record codec and back.
//
// Input: one byte chooses the reply message, the rest is its protobuf encoding. A missing
// mandatory sub-message is a contract violation of the server (a panic that the export frame
// turns into an error), so it ends the input quietly here too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../src/feature_class/convert.hpp"
#include "fuzz_start.hpp"
#include <google/protobuf/stubs/logging.h>

#include "kyr_helper/codec.hpp"

namespace {

using namespace kyr3_api;
using namespace kyr3_api::feature_class;
namespace codec = kyr_helper::codec;

// The record survives its own encoding: decoding the bytes gives a record that encodes alike.
template <typename T>
void through_codec(const T& value) {
  const auto bytes = codec::encode_to_vector(value);
  auto back = codec::decode<T>(bytes);
  if (!back || codec::encode_to_vector(*back) != bytes) std::abort();
}

template <typename Message, typename Convert>
void reply(const std::uint8_t* data, std::size_t size, Convert convert) {
  Message m;
  if (!m.ParseFromArray(data, static_cast<int>(size))) return;
  auto record = convert(std::move(m));
  if constexpr (requires { record.has_value(); record.error(); }) {
    if (record) through_codec(*record);
  } else {
    through_codec(record);
  }
}

} // namespace

// Malformed input is expected here: protobuf's log of it would only drown the fuzzer's output.
void kyr_fuzz::set_up() { google::protobuf::SetLogHandler(nullptr); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  try {
    switch (data[0] % 14) {
    case 0: reply<::User>(body, n, [](auto&& m) { return user_from_proto(std::move(m)); }); break;
    case 1: reply<::SrsDefinition>(body, n, [](auto&& m) { return srs_from_proto(std::move(m)); }); break;
    case 2: reply<::ConstraintData>(body, n, [](auto&& m) { return constraint_data_from_proto(std::move(m)); }); break;
    case 3:
      reply<::FeatureAttributeDescription>(body, n, [](auto&& m) { return feature_attribute_from_proto(std::move(m)); });
      break;
    case 4:
      reply<::FeaturePropertyDescription>(body, n, [](auto&& m) { return feature_property_from_proto(std::move(m)); });
      break;
    case 5:
      reply<::SubFeatureDefinition>(body, n, [](auto&& m) { return sub_feature_definition_from_proto(std::move(m)); });
      break;
    case 6:
      reply<::FeatureClassDescription>(body, n,
                                       [](auto&& m) { return feature_class_description_from_proto(std::move(m)); });
      break;
    case 7:
      reply<::SimpleFeatureClassDescription>(
          body, n, [](auto&& m) { return simple_feature_class_description_from_proto(std::move(m)); });
      break;
    case 8: reply<::TableDescription>(body, n, [](auto&& m) { return table_description_from_proto(std::move(m)); }); break;
    case 9: reply<::ListAliasesResponse>(body, n, [](auto&& m) { return attribute_aliases_from_proto(std::move(m)); }); break;
    case 10: reply<::FeatureClassData>(body, n, [](auto&& m) { return feature_class_data_from_proto(std::move(m)); }); break;
    case 11: reply<::FeatureDescription>(body, n, [](auto&& m) { return feature_description_from_proto(std::move(m)); }); break;
    case 12:
      reply<::FeatureAttributeValue>(body, n, [](auto&& m) { return feature_attribute_value_from_proto(std::move(m)); });
      break;
    case 13:
      reply<::FeatureWithAttributes>(body, n,
                                     [](auto&& m) { return feature_with_subgeometries_from_proto(std::move(m)); });
      break;
    }
  } catch (const kyr_helper::Panic&) {
  }
  return 0;
}
