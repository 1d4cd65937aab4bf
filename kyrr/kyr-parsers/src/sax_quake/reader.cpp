/*
 * Turns a file of earthquake records in JSON into one point set, where each event becomes a point
 * with a fixed row of property values. The whole text is held in memory, cut into pieces and
 * decoded piece by piece, while the sink sees the geometry and part opened before the first point
 * and closed after the last. One column table drives both the parse and the header, so the two
 * agree on names, types and order. Failures after the file is opened leave through a single exit
 * that adds the file name and, inside a record, its place.
 */
#include "kyr_parsers/sax_quake/reader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "../event_support.hpp"
#include "../input_support.hpp"
#include "../located.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/event_times.hpp"

namespace kyr_parsers::sax_quake {

using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::sax_quake";

struct Column {
  std::string_view name;
  PropertyValueType type;
};
// The position in this table is the index `parse` passes to `values.push`: MAG_ML stands fourth
// and is pushed as 3. Moving or inserting a row means renumbering those calls, and the type must
// match the push's template argument.
constexpr Column kColumns[] = {
    {"ERG_ID", PropertyValueType::Int64},        {"ERGTIME_UTC", PropertyValueType::Timestamp},
    {"ERGTIME_MEZ", PropertyValueType::Timestamp}, {"MAG_ML", PropertyValueType::Float64},
    {"FEHLER_MAG", PropertyValueType::Float64},  {"FEHLER_HW", PropertyValueType::Float64},
    {"FEHLER_RW", PropertyValueType::Float64},   {"FEHLER_TIEFE_IN_M", PropertyValueType::Float64},
    {"NAME", PropertyValueType::String},         {"URSACHE", PropertyValueType::String},
    {"MELDETYP", PropertyValueType::String},
};

// An empty text becomes a missing value. Otherwise the string is moved out, so the record's field
// must not be read afterwards.
std::optional<std::string> text_or_missing(std::string& s) {
  if (s.empty()) return std::nullopt;
  return std::move(s);
}

} // namespace

Status SaxQuakeParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // The input layer's texts name the file: they stay.
  KYR_TRY(auto in, open_file(source, file_name));
  // The record being read (from 1) and the line of the file it begins on; 0 before the first.
  std::size_t record_no = 0, record_line = 0;
  // Being a lambda, it lets each early return end up at the one check below that adds the
  // location.
  auto read = [&]() -> Status {
    kyr_geometry::PropertyList props;
    for (const auto& c : kColumns)
      props.emplace_back(std::string(c.name), kyr_geometry::PropertyAlignment::PointAligned, PropertyValues::empty(c.type));
    detail::ValueBatches values(props);
    kyr_geometry::SubdividedGeometry whole{
        kyr_geometry::geometry_common_new(std::string(file_name), {}, std::move(props), {}, false), {}};
    KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
    KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));

    KYR_TRY(auto text, detail::read_whole(*in));
    std::size_t events = 0;
    const char* counted_to = text.data();
    record_line = 1;
    for (std::string_view record : cut_records(text)) {
      record_line += static_cast<std::size_t>(std::count(counted_to, record.data(), '\n'));
      counted_to = record.data();
      // Skipped wrappers are numbered too, so the first event behind one wrapper piece is record
      // 2.
      ++record_no;
      auto q = parse_saxon_quake(record);
      if (!q) {
        // Before the first event a record that does not read is taken for a wrapper and skipped.
        if (events == 0) continue;
        return std::unexpected(std::move(q).error());
      }
      // The depth is positive downwards and z points up: 5000 becomes -5000.
      KYR_TRY(auto ignored, sink.push_point({q->koordx, q->koordy, -q->tiefe_in_m}));
      (void)ignored;
      using V = PropertyValueType;
      values.push<V::Int64>(0, q->erg_id);
      values.push<V::Timestamp>(1, parse_rfc3339(q->ergtime_utc));
      values.push<V::Timestamp>(2, parse_rfc3339(q->ergtime_mez));
      values.push<V::Float64>(3, q->mag_ml);
      values.push<V::Float64>(4, q->fehler_mag);
      values.push<V::Float64>(5, q->fehler_hw);
      values.push<V::Float64>(6, q->fehler_rw);
      values.push<V::Float64>(7, q->fehler_tiefe_in_m);
      values.push<V::String>(8, text_or_missing(q->name));
      values.push<V::String>(9, text_or_missing(q->ursache));
      values.push<V::String>(10, text_or_missing(q->meldetyp));
      KYR_TRY_VOID(values.flush(sink, ++events));
    }
    // What fails from here on belongs to no single record, so the error names the file alone.
    record_no = 0;
    // Also reached when not one record could be read, since each was then skipped as a wrapper.
    if (events == 0) return kyr_helper::fail_message("This earthquake datafile is empty.");
    KYR_TRY_VOID(values.flush(sink, events, 0));
    KYR_TRY_VOID(sink.end_part());
    return sink.end_geometry();
  };
  if (auto r = read(); !r) {
    // A record's own text places its failure on the record's lines: the record is named with
    // the line of the file it begins on.
    const std::string place =
        record_no == 0 ? std::string() : fmt::format("record {}, which begins on line {}", record_no, record_line);
    const auto line = record_no == 0 ? std::nullopt : std::optional<std::uint64_t>(record_line);
    return std::unexpected(detail::located(std::move(r).error(), {std::string(file_name), line, std::nullopt}, place));
  }
  return {};
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  {
    // Opened only to fail early on a file that cannot be opened. The content is not looked at, so
    // a malformed record first shows in `parse`.
    KYR_TRY(auto probe, open_file(source, file_name));
    (void)probe;
  }
  GeometryFileHeader h;
  h.name = std::string(file_name);
  h.feature_type = FeatureGeometryType::PointSet;
  h.temporal_z_axis = std::nullopt; // either z-axis kind
  for (const auto& c : kColumns) h.properties.push_back({std::string(c.name), 0, detail::parser_type(c.type)});
  h.srs = detail::wgs84_srs();
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace kyr_parsers::sax_quake
