// Header and line parsing: the format tables, the reader dispatch through the reader registry
// and the conversion of the readers' headers into the exported records.

#include "kyr3_api/parser_api/operations.hpp"

#include <utility>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/discarding_sink.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr3_api/connection/authenticated_channel.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/call_register.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr3_api::parser_api {

namespace {

using kyr_parsers::FeatureGeometryType;
using kyr_parsers::GeometryFileHeader;
using kyr_parsers::HeaderRequest;
using kyr_parsers::InputDirectory;
using kyr_parsers::ParserPropertyType;

// The counterpart of `expected_kind` for the ten kinds both enums share; a kind added to one
// function belongs in the other as well.
FeatureTypeAbi feature_type_from_reader(FeatureGeometryType t) {
  switch (t) {
  case FeatureGeometryType::PointSet: return FeatureTypeAbi::PointSet;
  case FeatureGeometryType::Tin: return FeatureTypeAbi::Tin;
  case FeatureGeometryType::MultiLine: return FeatureTypeAbi::MultiLine;
  case FeatureGeometryType::Tetrahedral: return FeatureTypeAbi::Tetrahedral;
  case FeatureGeometryType::Voxet: return FeatureTypeAbi::Voxet;
  case FeatureGeometryType::SGrid: return FeatureTypeAbi::SGrid;
  case FeatureGeometryType::Profile: return FeatureTypeAbi::Profile;
  case FeatureGeometryType::ElevationGrid: return FeatureTypeAbi::ElevationGrid;
  case FeatureGeometryType::Segy2D: return FeatureTypeAbi::Segy2D;
  case FeatureGeometryType::Segy3D: return FeatureTypeAbi::Segy3D;
  case FeatureGeometryType::Undefined: break;
  }
  // A header reader always names the kind of what it found.
  kyr_helper::panic("internal error: entered unreachable code");
}

// The proposed property of a column the reader found: its type and the byte width of a value.
std::pair<PropertyDataTypeAbi, std::uint64_t> proposed_type(ParserPropertyType t) {
  // Int64, Float32, Float64 and Bool carry a width of 8, 4, 8 and 1. All other types, timestamps
  // among them, give 0.
  switch (t) {
  case ParserPropertyType::Int64: return {PropertyDataTypeAbi::Int, 8};
  case ParserPropertyType::Float32: return {PropertyDataTypeAbi::Float32, 4};
  case ParserPropertyType::Float64: return {PropertyDataTypeAbi::Float64, 8};
  case ParserPropertyType::Bool: return {PropertyDataTypeAbi::Bool, 1};
  case ParserPropertyType::String: return {PropertyDataTypeAbi::String, 0};
  case ParserPropertyType::VecInt64: return {PropertyDataTypeAbi::VecInt, 0};
  case ParserPropertyType::VecFloat32: return {PropertyDataTypeAbi::VecFloat32, 0};
  case ParserPropertyType::VecFloat64: return {PropertyDataTypeAbi::VecFloat64, 0};
  case ParserPropertyType::VecBool: return {PropertyDataTypeAbi::VecBool, 0};
  case ParserPropertyType::Timestamp: return {PropertyDataTypeAbi::Timestamp, 0};
  }
  kyr_helper::panic("internal error: entered unreachable code");
}

// One attribute of a header as exported: its name and value as text, its kind code converted
// ("Unknown parser attribute kind." for a kind the exported records do not have).
Result<ParsedAttributeAbi> attribute_entry_from_parser(kyr_geometry::AttributePair attribute,
                                                       kyr_geometry::ObjectAttributeValue::Tag kind) {
  // The kind is converted first, so an attribute the exported records cannot express fails before
  // its text is made.
  KYR_TRY(const std::uint8_t exported, attribute_kind_from_parser(static_cast<std::uint8_t>(kind)));
  auto [name, value] = kyr_geometry::attribute_pair_to_text(std::move(attribute));
  return ParsedAttributeAbi{std::move(name), std::move(value), static_cast<AttributeDataTypeAbi>(exported)};
}

// All or nothing: the first header that cannot be converted fails the whole list. Otherwise the
// records keep the order of the headers.
Result<std::vector<ParsedHeaderAbi>> convert_all(std::vector<GeometryFileHeader> headers) {
  std::vector<ParsedHeaderAbi> out;
  out.reserve(headers.size());
  for (auto& h : headers) {
    KYR_TRY(auto record, parsed_header_to_abi(std::move(h)));
    out.push_back(std::move(record));
  }
  return out;
}

// Formats whose header reading stops at the objects' headers while their readers tell what they
// leave out of the body lines and records.
bool warns_in_body_only(FileFormat format) {
  switch (format) {
  case FileFormat::GOCAD:
  case FileFormat::SFS:
  case FileFormat::SFSPLUS:
  case FileFormat::FDSN: return true;
  // A format missing from this list gets no second reading, so its listing carries just what the
  // header reading told.
  default: return false;
  }
}

/// Keeps nothing and ends the reading once the work of the calling thread is stopped (looked at
/// every few thousand calls: a look takes a lock).
class StoppableDiscardingSink final : public kyr_geometry::DiscardingGeometrySink {
public:
  using Base = kyr_geometry::DiscardingGeometrySink;
  // Lets `tell_body_warnings` tell a stopped reading from one that failed for another reason,
  // since it throws away the parser's own result.
  bool stopped() const { return stopped_; }

  R begin_geometry(kyr_geometry::BufferedGeometry empty) override {
    // The start of a geometry or part looks at once, whatever the call count; points, primitives
    // and values below take the counted path.
    KYR_TRY_VOID(go_on(true));
    return Base::begin_geometry(std::move(empty));
  }
  R begin_part(kyr_geometry::GeometryTag kind, kyr_geometry::AttributeList attributes,
               std::optional<kyr_geometry::PropertyList> properties, kyr_geometry::PartLayout layout,
               std::optional<std::string> name) override {
    KYR_TRY_VOID(go_on(true));
    return Base::begin_part(kind, std::move(attributes), std::move(properties), std::move(layout), std::move(name));
  }
  Result<std::uint64_t> push_point(const kyr_geometry::Point& p) override {
    KYR_TRY_VOID(go_on(false));
    return Base::push_point(p);
  }
  Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> vertices) override {
    KYR_TRY_VOID(go_on(false));
    return Base::push_primitive(vertices);
  }
  R push_values(std::size_t property, kyr_geometry::PropertyValues& values) override {
    KYR_TRY_VOID(go_on(false));
    return Base::push_values(property, values);
  }

private:
  // After a look the counter is 0, so the next counted look happens on the 4096th push. The start
  // of a geometry or part in between resets it.
  static constexpr std::uint32_t kCallsBetweenLooks = 4096;
  R go_on(bool look_now) {
    // Once stopped, the sink does not look again and refuses every further call, so a reader that
    // goes on after one failure cannot resume its work.
    if (!stopped_ && (look_now || ++calls_ >= kCallsBetweenLooks)) {
      calls_ = 0;
      stopped_ = kyr_network::thread_calls_closed();
    }
    if (stopped_) return kyr_helper::fail_message(std::string(connection::kStoppedWork));
    return {};
  }
  std::uint32_t calls_ = 0;
  bool stopped_ = false;
};

/// Runs the whole reading of each listed geometry into a sink that keeps nothing, for what the
/// reader tells on the way: the listing then carries the warnings the upload of the file would
/// give. A GOCAD object is read in its byte range, as the upload reads it; the other formats'
/// files at once. A reading that fails (or a reader that cannot be made) is left to the upload to
/// report; a stopped one fails the listing.
kyr_helper::Status tell_body_warnings(FileFormat format, const InputDirectory& directory,
                                      std::string_view file_name, const std::vector<GeometryFileHeader>& headers) {
  // Without headers there is nothing whose body could be read, so the file is not opened a second
  // time.
  if (headers.empty()) return {};
  // Each reading gets a fresh sink and parser; the call count and the stopped state do not carry
  // over from one object to the next.
  const auto read = [&](const kyr_parsers::ReaderOptions& options) -> kyr_helper::Status {
    StoppableDiscardingSink sink;
    auto parser = kyr_parsers::make_file_parser(format, options);
    // A reader that cannot be made counts as success here, because this pass exists for its
    // warnings and must not fail a listing whose headers were read.
    if (!parser) return {};
    (void)(*parser)->parse_file(directory, file_name, sink);
    // Asks the sink and not the parser, whose result was discarded above. This is the one failure
    // that leaves the lambda.
    if (sink.stopped()) return kyr_helper::fail_message(std::string(connection::kStoppedWork));
    return {};
  };
  // Other formats are read once for the whole file however many headers were listed; a reading for
  // each header would repeat the same warnings.
  if (format != FileFormat::GOCAD) return read({});
  for (const auto& h : headers) {
    kyr_parsers::ReaderOptions options;
    // The range is passed on only if it is not empty. Start 120 and end 480 set both offsets,
    // while 0 and 0 or a negative start leave them unset. The test also makes the casts to
    // unsigned sound.
    if (h.start >= 0 && h.end > h.start) {
      options.read_offset_start = static_cast<std::uint64_t>(h.start);
      options.read_offset_end = static_cast<std::uint64_t>(h.end);
    }
    KYR_TRY_VOID(read(options));
  }
  return {};
}

// The common path of both header operations: read the headers, read the bodies where the format
// calls for it, then convert. Whatever the caller put into `request.expected` is overwritten from
// `type`.
Result<std::vector<ParsedHeaderAbi>> read_headers(FileFormat format, FeatureTypeAbi type, std::string directory,
                                                  std::string_view file_name, HeaderRequest request) {
  request.expected = expected_kind(type);
  const InputDirectory source{std::move(directory)};
  KYR_TRY(auto headers, kyr_parsers::read_file_headers(format, source, file_name, request));
  // Has to run before the conversion, which moves the headers away, as the byte ranges are still
  // needed here. A stopped work returns at this point and no header is handed out.
  if (warns_in_body_only(format)) KYR_TRY_VOID(tell_body_warnings(format, source, file_name, headers));
  return convert_all(std::move(headers));
}

} // namespace

void encode_parsed_header(kyr_helper::codec::Writer& w, const ParsedHeaderAbi& header) {
  kyr_helper::codec::encode(w, header);
}

Result<ParsedHeaderAbi> parsed_header_to_abi(GeometryFileHeader header) {
  ParsedHeaderAbi out;
  out.attributes.reserve(header.attributes.size());
  for (std::size_t i = 0; i < header.attributes.size(); ++i) {
    // The list of kinds may be shorter than the attributes. With 3 attributes and 2 kinds, the
    // third takes its kind from the alternative its value holds, which relies on `Tag` being
    // numbered in the order of those alternatives. The tag is taken before the attribute is moved
    // below.
    const auto tag = i < header.attribute_kinds.size()
                         ? header.attribute_kinds[i]
                         : static_cast<kyr_geometry::ObjectAttributeValue::Tag>(header.attributes[i].second.value.index());
    KYR_TRY(auto attribute, attribute_entry_from_parser(std::move(header.attributes[i]), tag));
    out.attributes.push_back(std::move(attribute));
  }
  out.properties.reserve(header.properties.size());
  for (auto& p : header.properties) {
    const auto [dtype, dimension] = proposed_type(p.value_type);
    // An alignment of 0 makes a vertex property and any other value a primitive one. The byte
    // width from `proposed_type` goes into the dimension, so a Float32 column is proposed with 4.
    out.properties.push_back(NewFeaturePropertyAbi{
        std::move(p.name), dtype, dimension,
        p.alignment == 0 ? FeaturePropertyKindAbi::Vertex : FeaturePropertyKindAbi::Primitive, std::nullopt});
  }
  out.feature_type = feature_type_from_reader(header.feature_type);
  out.name = std::move(header.name);
  out.color = header.color;
  // Three states from an optional flag: absent gives Unknown, true Temporal and false Spatial.
  // Testing the flag alone would turn "not told" into Spatial.
  out.z_axis_domain = !header.temporal_z_axis   ? ZAxisDomainAbi::Unknown
                      : *header.temporal_z_axis ? ZAxisDomainAbi::Temporal
                                                : ZAxisDomainAbi::Spatial;
  out.textures = std::move(header.textures);
  out.start_offset = static_cast<std::uint64_t>(header.start);
  out.end_offset = static_cast<std::uint64_t>(header.end);
  // Without a reference system in the header, `out.srs` stays empty instead of holding a record
  // with blank members.
  if (header.srs) out.srs = ParsedSrsAbi{std::move(header.srs->proj4), header.srs->epsg};
  out.subfeature_id = std::move(header.subfeature_id);
  return out;
}

// The table that decides which header operation takes a format. A new format is unsupported until
// it is listed here.
HeaderRoute header_route(FileFormat format) {
  switch (format) {
  case FileFormat::SFS:
  case FileFormat::SFSPLUS:
  case FileFormat::GOCAD:
  case FileFormat::X3DOMBIN:
  case FileFormat::OBJ:
  case FileFormat::STL:
  case FileFormat::ISATIS:
  case FileFormat::IFC:
  case FileFormat::SURPAC:
  case FileFormat::RESQML:
  case FileFormat::NETCDF:
  case FileFormat::GEOH5:
  case FileFormat::FDSN:
  case FileFormat::SAXQUAKE:
  case FileFormat::PICKED_SEGY_HORIZONS:
  case FileFormat::VTK: return HeaderRoute::Reader;
  // These formats are accepted by both `parse_feature_header2`, which passes no options, and
  // `parse_gdal_header_with_options2`.
  case FileFormat::GPKG:
  case FileFormat::SHP:
  case FileFormat::SHPCOLLECTION:
  case FileFormat::SHPPOINTCLOUD: return HeaderRoute::GdalReader;
  case FileFormat::SEGY:
  case FileFormat::SEGYPOINT:
  case FileFormat::SEGYLINE: return HeaderRoute::Segy;
  default: return HeaderRoute::Unsupported;
  }
}

// Kept apart from `header_route`, as a format may list headers without being readable as a line:
// OBJ and SHPCOLLECTION have a header route but are missing here.
bool reads_lines(FileFormat format) {
  switch (format) {
  case FileFormat::SFS:
  case FileFormat::SFSPLUS:
  case FileFormat::GOCAD:
  case FileFormat::X3DOMBIN:
  case FileFormat::ISATIS:
  case FileFormat::IFC:
  case FileFormat::GPKG:
  case FileFormat::SHP:
  case FileFormat::SHPPOINTCLOUD:
  case FileFormat::VTK: return true;
  default: return false;
  }
}

// An empty result means that no particular kind is expected. Unknown and SubdividedGeometry give
// it because the readers' enum has no matching kind in this mapping.
std::optional<FeatureGeometryType> expected_kind(FeatureTypeAbi type) {
  switch (type) {
  case FeatureTypeAbi::PointSet: return FeatureGeometryType::PointSet;
  case FeatureTypeAbi::Tin: return FeatureGeometryType::Tin;
  case FeatureTypeAbi::MultiLine: return FeatureGeometryType::MultiLine;
  case FeatureTypeAbi::Tetrahedral: return FeatureGeometryType::Tetrahedral;
  case FeatureTypeAbi::Voxet: return FeatureGeometryType::Voxet;
  case FeatureTypeAbi::SGrid: return FeatureGeometryType::SGrid;
  case FeatureTypeAbi::Profile: return FeatureGeometryType::Profile;
  case FeatureTypeAbi::ElevationGrid: return FeatureGeometryType::ElevationGrid;
  case FeatureTypeAbi::Segy2D: return FeatureGeometryType::Segy2D;
  case FeatureTypeAbi::Segy3D: return FeatureGeometryType::Segy3D;
  case FeatureTypeAbi::SubdividedGeometry:
  case FeatureTypeAbi::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

// The two refused routes have different messages, so a caller with a SEG-Y file is not told that
// its format has no header parser at all.
Result<std::vector<ParsedHeaderAbi>> parse_feature_header2(FileFormat format, FeatureTypeAbi type,
                                                           std::string directory, std::string file_name) {
  switch (header_route(format)) {
  case HeaderRoute::Segy: return kyr_helper::fail_message(std::string(kSegyElsewhere));
  case HeaderRoute::Unsupported: return kyr_helper::fail_message(std::string(kNoHeaderParser));
  case HeaderRoute::Reader:
  case HeaderRoute::GdalReader: break;
  }
  // The request starts out empty; `read_headers` fills in the expected kind, and the three options
  // stay unset.
  return read_headers(format, type, std::move(directory), file_name, HeaderRequest{});
}

Result<std::vector<ParsedHeaderAbi>> parse_gdal_header_with_options2(
    FileFormat format, FeatureTypeAbi type, std::string directory, std::string file_name,
    std::optional<std::string> first_option, std::optional<std::string> second_option,
    std::optional<std::string> third_option) {
  // Refuses every format outside the GDAL route, even those that have another header reader, since
  // the options would mean nothing to them.
  if (header_route(format) != HeaderRoute::GdalReader) return kyr_helper::fail_message(std::string(kGdalOnly));
  HeaderRequest request;
  request.first_option = std::move(first_option);
  request.second_option = std::move(second_option);
  request.third_option = std::move(third_option);
  return read_headers(format, type, std::move(directory), file_name, std::move(request));
}

namespace {
Result<SegyHeaderSummary> segy_summary(std::string directory, std::string_view file_name,
                                       const kyr3_api::SegySettings& settings) {
  auto summaries = kyr_parsers::segy::parse_header(std::move(directory), file_name, settings);
  if (!summaries)
    return kyr_helper::fail_message(
        fmt::format("Failed to parse geometry header: {}", summaries.error().display()));
  // Guards the `front` below, which must not be called on an empty list. Two or more summaries
  // panic as well instead of being cut down to the first.
  if (summaries->size() != 1) kyr_helper::panic("The SEG-Y header reader yields exactly one summary");
  return std::move(summaries->front());
}
} // namespace

// Default-constructed settings take the place of the converted ones; from there on both SEG-Y
// operations run the same code.
Result<SegyHeaderSummary> parse_segy_header_with_default_settings(std::string directory, std::string file_name) {
  return segy_summary(std::move(directory), file_name, kyr3_api::SegySettings{});
}

Result<SegyHeaderSummary> parse_segy_header_with_options(SegySettingsAbi settings, std::string directory,
                                                         std::string file_name) {
  // Settings that cannot be converted fail here, before the file is opened.
  KYR_TRY(auto converted, segy_settings_from_abi(settings));
  return segy_summary(std::move(directory), file_name, converted);
}

// Reads one file completely into memory and returns the points of its first geometry, provided
// that is a line. The checks run from cheap to costly: the kind of source, the format, then the
// reader itself.
Result<ParsedLineAbi> parse_feature2(ParseRequestAbi request) {
  // `file` points into `request`, which is held by value and therefore lives until the function
  // returns.
  const auto* file = std::get_if<FileParamsAbi>(&request.object.source);
  if (!file)
    return kyr_helper::fail_message("Parsing a file requires file parameters to be passed. Found DB id.");
  if (!reads_lines(file->file_format)) return kyr_helper::fail_message(std::string(kNoLineParser));

  kyr_parsers::ReaderOptions options;
  // Settings sent along with any other format are ignored without an error; an IFC file without
  // settings keeps the reader's defaults.
  if (file->file_format == FileFormat::IFC && request.ifc_settings) {
    const auto& s = *request.ifc_settings;
    // The members are filled by position: the step constant, the two `h_` deviations, then the two
    // `v_` ones, relative before absolute. All go in as plain values, so a changed order could
    // compile unnoticed.
    options.ifc_settings = kyr_parsers::ifc::IfcPeuckerParams{s.ifc_step_constant, s.h_relative_deviation,
                                                              s.h_absolute_deviation, s.v_relative_deviation,
                                                              s.v_absolute_deviation};
  }
  KYR_TRY(auto parser, kyr_parsers::make_file_parser(file->file_format, options));
  kyr_geometry::InMemoryGeometrySink sink;
  // A failed reading returns here, so geometries collected before the failure are not used.
  KYR_TRY_VOID(parser->parse_file(InputDirectory{file->file_path}, file->file_name, sink));

  return first_line_of(sink.take_geometries());
}

// Picks the first geometry that has content and accepts it only as a line. An empty collection,
// then a collection of lines A and B, then line C gives A.
Result<ParsedLineAbi> first_line_of(std::vector<kyr_geometry::BufferedGeometry> geometries) {
  const kyr_geometry::BufferedGeometry* first = nullptr;
  for (const auto& g : geometries) {
    if (g.tag() == kyr_geometry::GeometryTag::Collection) {
      const auto& parts = g.get_if<kyr_geometry::SubdividedGeometry>()->parts;
      // An empty collection is passed over and the search goes on; if nothing else follows, the
      // "Empty geometry" failure below is returned.
      if (parts.empty()) continue;
      // Goes down one level only: a first part that is itself a collection is not opened and ends
      // as an unsupported geometry.
      first = &parts.front();
    } else {
      first = &g;
    }
    // The first candidate decides, whatever its kind. A surface followed by a line fails as
    // unsupported; the line behind it is not looked for.
    break;
  }
  if (!first) return kyr_helper::fail_message("Empty geometry selected for line");
  const auto* line = first->tag() == kyr_geometry::GeometryTag::MultiLine ? first->get_if<kyr_geometry::LineMesh>()
                                                                          : nullptr;
  if (!line) return kyr_helper::fail_message("Unsupported geometry selected as line");
  // Copies the vertices and nothing else: how the mesh joins them, its attributes and its
  // properties are not part of the result.
  return ParsedLineAbi{line->points};
}

} // namespace kyr3_api::parser_api
