#pragma once
// Wavefront OBJ files: one TIN part per model of the file (objects, groups and material runs),
// turned to the requested axes and shifted, with the texture coordinates as the vertex
// properties "tex_u" and "tex_v"; and the header of each model with its material's colour and
// texture files. Material libraries are opened through the OBJ file's own source.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kyr_geometry/grids.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"
#include "polyload/records.hpp"

namespace kyr_parsers::obj {

struct ObjReadOptions {
  /// When given, only models of exactly this name are read.
  std::optional<std::string> model_name;
  /// Added to every vertex after the axis turn.
  kyr_geometry::Point shift{};
  /// The file's vertical axis is z; else y.
  bool z_up = true;
  /// The file's coordinates are left-handed.
  bool left_handed = false;
};

/// The reader's options from the fields of a request's parsing options that it uses: the model
/// name unchanged; the shift, or (0, 0, 0) when absent; the file's vertical axis z when the up
/// axis is absent or Z, y when it is Y; left-handed only for a LeftHanded orientation. (`Axis` is
/// the options' up-axis enumeration, with the cases Y and Z.)
template <typename Axis>
ObjReadOptions obj_read_options(std::optional<std::string> model_name, std::optional<kyr_geometry::Point> shift,
                                std::optional<Axis> up_axis,
                                std::optional<kyr_geometry::CoordinateOrientation> orientation) {
  static_assert(std::is_enum_v<Axis>);
  ObjReadOptions o;
  o.model_name = std::move(model_name);
  o.shift = shift.value_or(kyr_geometry::Point{});
  o.z_up = !up_axis || *up_axis != Axis::Y;
  o.left_handed = orientation == kyr_geometry::CoordinateOrientation::LeftHanded;
  return o;
}

/// The geometry point of a file vertex: (x, y, z), (x, -y, z), (x, -z, y) or (x, z, y) for
/// z-up right-handed, z-up left-handed, y-up right-handed and y-up left-handed, plus the shift.
kyr_geometry::Point transform_vertex(const ObjReadOptions& o, double x, double y, double z);

/// The material library named by an "mtllib" statement, opened through `source` (a backslash
/// counts as a path separator; a name that leaves the input directory gives OpenFileFailed).
/// Files held in a parser file cache are read through `load_cached_material_file`.
polyload::LoadResult<polyload::MaterialLibrary> load_material_file(const FileSource& source,
                                                                   std::string_view library_name);
/// The material library named by an "mtllib" statement from the parser file cache that served the
/// OBJ file, looked up by the name as written; a name the cache lacks gives OpenFileFailed.
polyload::LoadResult<polyload::MaterialLibrary> load_cached_material_file(const ParserFileCache& file_cache,
                                                                          std::string_view library_name);

/// A geometry "Tin-Metadata" (opaque green) with one TIN part per selected model. Every part
/// holds one "tex_u" and one "tex_v" value per vertex when some model has texture coordinates;
/// a vertex without one gets missing values.
class ObjParser final : public FileParser {
public:
  explicit ObjParser(ObjReadOptions options = {}) : options_(std::move(options)) {}
  const ObjReadOptions& options() const { return options_; }

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  ObjReadOptions options_;
};

/// One TIN header per model, in file order; empty for a requested type other than Undefined
/// and Tin (after the file is opened). A model with a material gets its colour (alpha from the
/// dissolve; diffuse when Tin is requested, else ambient) and the texture files that exist inside
/// the input directory. A material library that fails while none delivers fails the header.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested);

} // namespace kyr_parsers::obj
