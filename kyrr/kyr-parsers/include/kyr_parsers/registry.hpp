#pragma once
// The readers of this build, one record per file format. A format's folder (src/<format>/)
// defines `register_format(ReaderRegistry&)`, which adds its records, and the list in
// src/formats.cpp names the folder once; the dispatch only asks the registry.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/format_registry.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/ifc/alignment.hpp"
#include "kyr_parsers/input.hpp"
#include "kyr_parsers/profile_parser/options.hpp"
#include "kyr_parsers/segy/front_end.hpp"

namespace kyr_parsers {

using kyr_helper::FileFormat;

struct ProfileParserSetting;

/// What the readers take from the parsing options of an upload; each reader uses the fields it
/// needs.
struct ReaderOptions {
  /// Properties to be read as another value type.
  std::vector<CrossParseRequest> crossparse_requests;
  /// Byte range of the one object to read from a file that holds several (GOCAD); the end is
  /// the last byte read.
  std::optional<std::uint64_t> read_offset_start;
  std::optional<std::uint64_t> read_offset_end;
  /// Whether the target feature class has a temporal z-axis; absent when unknown.
  std::optional<bool> temporal_z_axis;
  /// The SEG-Y readers' settings.
  segy::ExtendedSegySettings segy_settings;
  /// Mesh readers (OBJ): only models of exactly this name are read; the composite profile
  /// reader: the profile's name; files of named features (shapefiles, GeoPackages): the feature
  /// to read and the name of the geometry; a merged point shapefile: the point set's name.
  std::optional<std::string> model_name;
  /// The field that names a file's features (shapefiles, GeoPackages).
  std::optional<std::string> model_name_attribute;
  /// The object to read from a file of many objects (geoh5: the path of its group).
  std::optional<std::string> subfeature_id;
  /// Mesh readers (OBJ): added to every vertex after the axis turn; absent is (0, 0, 0).
  std::optional<kyr_geometry::Point> shift;
  /// Mesh readers (OBJ): the file's vertical axis is z (an up axis absent or Z), else y.
  bool z_up = true;
  /// Mesh readers (OBJ): the file's coordinates are left-handed.
  bool left_handed = false;
  /// The composite profile reader's options: one setting per input file (the profile's name is
  /// `model_name`), which setting and which part of its file is the position line, how parts are
  /// fitted to the line and the vertical exaggeration.
  std::vector<ProfileParserSetting> geological_profile_subparser_settings;
  std::optional<std::string> geological_profile_position_line_subfeature_kind;
  std::optional<std::uint64_t> geological_profile_position_line_idx;
  std::optional<profile_parser::ProfileGatingOption> geological_profile_gating;
  std::optional<double> geological_profile_exaggeration;
  /// The IFC reader's arc sampling and line simplification settings; absent: an unset step
  /// constant and all deviations 0.
  std::optional<ifc::IfcPeuckerParams> ifc_settings;
  /// The geometry type of the target feature class (Undefined when unknown or any).
  FeatureGeometryType requested_feature_type = FeatureGeometryType::Undefined;
};

/// One input file of a composite profile: its sub-feature kind, its name in the file source, its
/// format and that reader's own options, and how its coordinates relate to the profile.
struct ProfileParserSetting {
  std::string subfeature_kind;
  std::string file_name;
  FileFormat parser = FileFormat::SFS;
  ReaderOptions parser_settings;
  profile_parser::CoordinateSpace coordinate_space = profile_parser::CoordinateSpace::Paper2d;
};

/// Makes a format's reader object from the options.
using ReaderFactory = std::function<Result<std::unique_ptr<FileParser>>(const ReaderOptions&)>;

/// What a header reading is told: the geometry kind the target feature class expects (none:
/// any), and the header options of the GDAL-based readers, passed on in order.
struct HeaderRequest {
  std::optional<FeatureGeometryType> expected;
  std::optional<std::string> first_option;
  std::optional<std::string> second_option;
  std::optional<std::string> third_option;
};

/// Reads the headers of a file: one per geometry that an upload of the file would create, in
/// the reader's order.
using HeaderReader = std::function<Result<std::vector<GeometryFileHeader>>(
    const FileSource& source, std::string_view file_name, const HeaderRequest& request)>;

/// A reader format: its FileFormat, its name, the extensions of its main files (without ".")
/// and the factory of its reader object.
struct ReaderFormat {
  FileFormat format = FileFormat::SFS;
  std::string_view name;
  std::vector<std::string_view> extensions;
  ReaderFactory make;
  /// The format's header reading; empty while the format offers none.
  HeaderReader read_header = {};
};

using ReaderRegistry = kyr_helper::FormatRegistry<ReaderFormat>;

/// An empty reader registry ("reader" in its errors).
ReaderRegistry make_reader_registry();

/// Adds the formats of every reader folder of this build.
void register_reader_formats(ReaderRegistry& registry);

/// The readers of this build (made once, on first use).
const ReaderRegistry& reader_registry();

/// The reader object of `format`, made from `options`; FormatNotAvailable when this build has
/// no reader of the format.
Result<std::unique_ptr<FileParser>> make_file_parser(FileFormat format, const ReaderOptions& options);

/// The headers of a file of `format`, read by the format's header reading; FormatNotAvailable
/// (direction "header reader") when this build offers none for the format.
Result<std::vector<GeometryFileHeader>> read_file_headers(FileFormat format, const FileSource& source,
                                                          std::string_view file_name,
                                                          const HeaderRequest& request);

} // namespace kyr_parsers
