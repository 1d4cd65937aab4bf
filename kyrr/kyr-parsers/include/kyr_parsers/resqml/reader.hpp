#pragma once
// The RESQML reader: one object of an EPC package, chosen by UUID, with the arrays of the HDF5
// file "<stem>.h5" beside the package, into one collection geometry of one part (a TIN part per
// triangle patch), with the properties related to the object. The header listing names every
// readable object of a package with its CRS and properties.

#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/hdf5_limits.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/resqml/uuid.hpp"

namespace kyr_parsers::resqml {

class ResqmlParser final : public FileParser {
public:
  Uuid uuid;
  /// Only Voxet changes what is read: an IJK grid is then read as a voxet.
  FeatureGeometryType geometry_type = FeatureGeometryType::Undefined;
  /// What the compressed datasets of the HDF5 companion file may give.
  Hdf5Limits hdf5_limits;

  ResqmlParser(Uuid id, FeatureGeometryType type) : uuid(id), geometry_type(type) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// One record per readable object of the package (package order); reads no HDF5 file.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType geometry_type);

} // namespace kyr_parsers::resqml
