#pragma once
// The Wavefront OBJ writer: one OBJ file with its MTL file (one material "mtl") per write.
// Point sets as "v" records, TINs with optional "vt" and "vn" records and "f" records, lines
// with "l" records joining segments that continue one another, s-grids and elevation grids as
// triangle meshes, the parts of profiles and collections after "s group_<n>" records with
// vertex numbers relative to the part's own vertices. Coordinates follow the up axis and
// handedness settings.

#include <cstdint>
#include <string>

#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::obj {

/// A model point (or normal) as written: Z/Right x y z; Z/Left x -y z; Y/Right x z -y; Y/Left x z y.
std::array<double, 3> obj_axes(const kyr_geometry::Point& p, UpAxis up, CoordinateOrientation orientation);
/// Whether those axes are a mirror of the model's (both left-handed forms); a rotation otherwise.
bool obj_axes_mirror(CoordinateOrientation orientation);

/// Writes the material file and the head of the OBJ file (the OBJ file is registered first);
/// the registered name of the material file.
Result<std::string> obj_write_header(OutputTarget& target, std::string_view base_name,
                                     const std::optional<std::string>& texture, const BufferedGeometry& geometry);

/// The same for a geometry known by its name and attributes.
Result<std::string> obj_write_header(OutputTarget& target, std::string_view base_name,
                                     const std::optional<std::string>& texture, std::string_view name,
                                     const kyr_geometry::AttributeList& attributes);

/// Appends the records of a geometry to the OBJ file of `base_name`.
Status obj_write_geometry(const BufferedGeometry& geometry, OutputTarget& target, std::string_view base_name,
                          UpAxis up, CoordinateOrientation orientation, bool absolute_indices, bool write_normals);

class ObjGeometryWriter final : public GeometryWriter {
public:
  explicit ObjGeometryWriter(ObjWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override { return kyr_helper::debug_text(settings_); }
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  const ObjWriter& settings() const { return settings_; }

private:
  ObjWriter settings_;
};

} // namespace kyr_writers::obj
