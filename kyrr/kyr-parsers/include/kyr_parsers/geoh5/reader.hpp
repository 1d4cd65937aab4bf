#pragma once
// geoh5 files (HDF5): objects under /GEOSCIENCE/Groups/<group>/Objects/<object>, each with a
// "Name", a compound "Vertices" (x, y, z), optional "Cells" (two or three vertex indices per row)
// and a group "Data" of data items ("ID", "Name", "Association", dataset "Data"). One object per
// read, selected by its path; the header lists the objects of a requested type; the colour maps
// of the data items feed the colour-map import.
//
// Every HDF5 call is made under the lock shared with netCDF-C. External links, external storage
// and virtual datasets are refused; Blosc-compressed datasets are read through a filter over
// libblosc. Datasets are read in bounded blocks, after their extents were checked against the
// object's vertex and cell counts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/hdf5_limits.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::geoh5 {

/// One object of a geoh5 file, named by the path of its group ("/GEOSCIENCE/Groups/<group>/
/// Objects/<object>", by link names, as the header lists it), into a collection with one point
/// set, multi-line or TIN part.
class GeoH5Parser final : public FileParser {
public:
  std::string object_path;
  /// What the compressed datasets of the file may give.
  Hdf5Limits hdf5_limits;
  explicit GeoH5Parser(std::string path) : object_path(std::move(path)) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// One record per object whose type matches `requested` (Undefined: every point set, line and
/// TIN; MultiLine and Profile match each other); its `subfeature_id` selects it for reading.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested);

/// A colour map found in a geoh5 file.
struct ImportedColormap {
  std::string name; ///< "<object name>_<data name>_colormap"
  std::vector<kyr_geometry::color::ColormapQuantum> quanta;
  kyr_geometry::color::ColorNoAlpha nodata_color;
  bool nodata_is_transparent = false;
  friend bool operator==(const ImportedColormap&, const ImportedColormap&) = default;
};

/// The colour maps of every data item ("Type" group with a "Color map" dataset and a "Transparent
/// no data" attribute), object by object; an object whose maps cannot all be read gives none.
/// The file is `file_name` inside `folder` (a name reaching outside it is refused). A colour
/// map dataset without entries makes its object's maps unreadable.
Result<std::vector<ImportedColormap>> read_geoh5_colormaps(const std::filesystem::path& folder,
                                                           std::string_view file_name, const Hdf5Limits& limits = {});

} // namespace kyr_parsers::geoh5
