// The property operations: the lookup of property ids by name through the stable services, the
// histogram call, the values-at-a-point stream, and the JSON texts of their results.

#include "kyr3_api/property_api/operations.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "connection/requests.hpp"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_property.grpc.pb.h"
#include "kyr_stable_feature.grpc.pb.h"

namespace kyr3_api::property_api {

namespace {

using FeatureStub = ::KyrStableFeatureApi::Stub;
using ClassStub = ::KyrStableFeatureClassApi::Stub;
using PropertyStub = ::KyrPropertyApi::Stub;

::ObjectIdRequest id_request(std::int64_t id) {
  ::ObjectIdRequest r;
  r.set_id(id);
  return r;
}

// The JSON value of one streamed property value.
std::string value_json(const ::SinglePropertyValue& m) {
  // Whole numbers are written as bare digits, floating-point ones go through json_number, and
  // strings are quoted and escaped, so each returned text can be put into a JSON object as it
  // stands.
  switch (m.value_case()) {
  case ::SinglePropertyValue::kIntValue: return std::to_string(m.int_value());
  case ::SinglePropertyValue::kTimestampValue: return std::to_string(m.timestamp_value());
  case ::SinglePropertyValue::kFloat64Value: return kyr_helper::json_number(m.float64_value());
  // The widening to double is exact, so the float's own value is handed on: 0.1f arrives as
  // 0.10000000149011612, not as 0.1.
  case ::SinglePropertyValue::kFloat32Value: return kyr_helper::json_number(static_cast<double>(m.float32_value()));
  case ::SinglePropertyValue::kBoolValue: return m.bool_value() ? "true" : "false";
  case ::SinglePropertyValue::kStringValue: return json_string(m.string_value());
  case ::SinglePropertyValue::kVecFloat64Value:
  case ::SinglePropertyValue::kVecFloat32Value:
  case ::SinglePropertyValue::kVecIntValue:
  case ::SinglePropertyValue::kVecBoolValue:
    // The four vector cases share this panic because the function returns a plain string and has
    // no error Result to hand back.
    kyr_helper::panic(fmt::format("internal error: entered unreachable code: {}", kVecRefused));
  // A message without a value still produces text, so its property appears in the object as null
  // instead of being left out.
  case ::SinglePropertyValue::VALUE_NOT_SET: break;
  }
  return "null";
}

} // namespace

// Quotes the text and escapes quotes, backslashes and control characters; bytes from 0x80 up are
// copied unchanged, so UTF-8 sequences stay whole.
std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The two additional bytes are the surrounding quotes; escapes make the string grow past this.
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test against 0x20
    // below, so the comparison uses the unsigned value.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
  return out;
}

// With no bins and a zero count the text is {"intervals":[],"no_data_count":0}; bins keep the
// order of the vector.
std::string histogram_json(const std::vector<HistogramBinValue>& bins, std::uint64_t no_data_count) {
  std::string out = R"({"intervals":[)";
  for (std::size_t i = 0; i < bins.size(); ++i) {
    if (i) out += ',';
    out += R"({"min":)" + kyr_helper::json_number(bins[i].min) + R"(,"max":)" + kyr_helper::json_number(bins[i].max) +
           R"(,"count":)" + std::to_string(bins[i].count) + '}';
  }
  out += R"(],"no_data_count":)" + std::to_string(no_data_count) + '}';
  return out;
}

// Takes two calls, since the feature only leads to its class and the class lists the properties.
// Ids come back in the class's order; no match is an empty vector, not an error, so the callers
// choose their own failure text.
Result<std::vector<std::int64_t>> property_ids_by_name(KyrClient& client, std::int64_t feature_id,
                                                       const std::function<bool(std::string_view)>& wanted) {
  FeatureStub features(client.channel.channel());
  KYR_TRY(auto feature, connection::unary(client.channel, features, &FeatureStub::PrepareAsyncGetFeatureDescription,
                                          id_request(feature_id)));
  ClassStub classes(client.channel.channel());
  KYR_TRY(auto fc, connection::unary(client.channel, classes, &ClassStub::PrepareAsyncGetFeatureClassDescription,
                                     id_request(feature.feature_class_id())));
  std::vector<std::int64_t> ids;
  for (const auto& p : fc.feature_property_descriptions())
    if (wanted(p.name())) ids.push_back(p.id());
  return ids;
}

Result<std::string> compute_histogram2(KyrClient& client, std::int64_t feature_id, std::string property_name,
                                       std::string bins_text) {
  // The bin count is read before the first call, so an unreadable one fails without contacting the
  // server.
  KYR_TRY(const std::int64_t bins, read_number_of_bins(bins_text));
  KYR_TRY(auto ids, property_ids_by_name(client, feature_id,
                                         [&](std::string_view name) { return name == property_name; }));
  if (ids.empty()) return kyr_helper::fail_message(std::string(kNoPropertiesFound));
  ::ComputeHistogramRequest request;
  request.set_feature_id(feature_id);
  // If several properties of the class carry the name, the first one listed is used.
  request.set_property_id(ids.front());
  request.set_bin_count(bins);
  auto& stub = client_calls::stub<PropertyStub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &PropertyStub::PrepareAsynccompute_histogram, request));
  // The counts are unsigned on the server's side: the bits are read as such.
  std::vector<HistogramBinValue> out;
  out.reserve(static_cast<std::size_t>(reply.bin_size()));
  for (const auto& b : reply.bin())
    out.push_back({b.min(), b.max(), static_cast<std::uint64_t>(b.number_of_values())});
  // A signed -1 in the reply becomes 18446744073709551615 here, the same bits read as unsigned.
  return histogram_json(out, static_cast<std::uint64_t>(reply.no_data_count()));
}

Result<std::string> get_property_values_at_xyz2(KyrClient& client, std::int64_t feature_id, double x, double y,
                                                double z, std::string property_names) {
  KYR_TRY(auto names, read_property_names(property_names));
  // A property is taken if its name equals one of those asked for. Names the class does not have
  // are dropped silently, and the operation fails only when none matches.
  KYR_TRY(auto ids, property_ids_by_name(client, feature_id, [&](std::string_view name) {
            for (const auto& n : names)
              if (n == name) return true;
            return false;
          }));
  if (ids.empty()) return kyr_helper::fail_message(std::string(kNoPropertiesGiven));
  ::GetPropertyValuesAtXyzRequest request;
  request.set_feature_id(feature_id);
  auto* at = request.mutable_location();
  at->set_x(x);
  at->set_y(y);
  at->set_z(z);
  for (const auto id : ids) request.add_property_ids(id);
  auto stream = client_calls::open_stream(client, &PropertyStub::get_property_values_at_xyz, request);
  // Byte order of the names; a later value of a name replaces the earlier one.
  std::map<std::string, std::string> values;
  // An empty message marks the end of the stream; a failure returns at once and discards the
  // values gathered so far.
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) break;
    values.insert_or_assign(message->property_name(), value_json(*message));
  }
  std::string out = "{";
  for (const auto& [name, value] : values) {
    // A length of one means only the opening brace has been written, so no comma is due; an empty
    // stream yields {}.
    if (out.size() > 1) out += ',';
    // The name is raw text and needs escaping, while the value is already JSON from value_json and
    // would be quoted twice if escaped again.
    out += json_string(name);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

} // namespace kyr3_api::property_api
