/*
 * Writes a slice colouring as one JSON object, handing it piece by piece to a sink. Both names are
 * checked and escaped before the first piece goes out, so a bad name leaves the sink untouched,
 * while a failing sink stops the writing midway. The string version runs the same writer with a
 * sink that appends.
 */
#include "kyr_network/slice_coloring.hpp"

#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_helper/codec.hpp"

namespace kyr_network {

namespace {

kyr_helper::Result<std::string> json_string(std::string_view name, const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto bad = kyr_helper::codec::utf8_error(std::span(bytes, text.size())))
    return kyr_helper::fail_message(
        fmt::format("The {} of a slice colouring is not valid UTF-8 (at byte {})", name, bad->first));
  // The dump brings its own quotes and escapes. By default it throws on invalid UTF-8, which the
  // check above turns into an error result first.
  return nlohmann::json(text).dump();
}

} // namespace

kyr_helper::Status write_slice_property_coloring(const SlicePropertyColoring& record, const JsonSink& sink) {
  KYR_TRY(const std::string feature_name, json_string("feature name", record.feature_name));
  KYR_TRY(const std::string property_name, json_string("property name", record.property_name));
  KYR_TRY_VOID(sink(fmt::format("{{\"colormapId\":{},\"featureName\":", record.colormap_id)));
  KYR_TRY_VOID(sink(feature_name));
  KYR_TRY_VOID(sink(fmt::format(",\"featureId\":{},\"propertyName\":", record.feature_id)));
  KYR_TRY_VOID(sink(property_name));
  KYR_TRY_VOID(sink(",\"segments\":["));
  for (std::size_t i = 0; i < record.segments.size(); ++i) {
    if (i > 0) KYR_TRY_VOID(sink(","));
    // Segments are written as they stand, so each must already be JSON text; no segments give an
    // empty array.
    KYR_TRY_VOID(sink(record.segments[i]));
  }
  return sink("]}");
}

kyr_helper::Result<std::string> slice_property_coloring_json(const SlicePropertyColoring& record) {
  std::string out;
  KYR_TRY_VOID(write_slice_property_coloring(record, [&](std::string_view bytes) -> kyr_helper::Status {
    out.append(bytes);
    return {};
  }));
  return out;
}

} // namespace kyr_network
