#pragma once
// The IFC reader: an IFC 4 text is read into the entity store, then delivered as TINs
// (triangulated face sets and closed shells) or multilines (curve sets, or alignments sampled
// into 3D polylines) as the requested feature type and the file's entities decide.

#include <optional>
#include <string_view>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/ifc/alignment.hpp"
#include "kyr_parsers/ifc/entities.hpp"

namespace kyr_parsers::ifc {

class IfcParser final : public FileParser {
public:
  IfcParser(IfcPeuckerParams settings, FeatureGeometryType requested)
      : settings_(settings), requested_(requested) {}

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  IfcPeuckerParams settings_;
  FeatureGeometryType requested_;
};

/// The TINs of the bodies of the file's products (face sets, breps and surface models of polygon
/// faces, mapped items of them), one part per product representation that holds them, each placed
/// by its product's placement chain and scaled to metres by the file's length unit. Bodies of
/// kinds not read and representations that no product places are told in one warning each. A
/// file of which none gives a triangle is refused (naming `file_name` and what it holds).
/// `part_products`, when given, receives the product of each part in turn.
Status tins_from_ifc(const IfcEntityStore& store, kyr_geometry::GeometrySink& sink, std::string_view file_name = {},
                     std::vector<Id>* part_products = nullptr);
/// The curve sets of the file, or else its alignments, one multiline part per representation or
/// alignment.
Status multilines_from_ifc(const IfcEntityStore& store, kyr_geometry::GeometrySink& sink,
                           const IfcPeuckerParams& params);

bool is_tessellation(const IfcShapeRepresentation& r);
bool is_surface_model(const IfcShapeRepresentation& r);
bool is_geometric_curve_set(const IfcShapeRepresentation& r);
/// The colour of a representation's first item through its styled item, if any.
std::optional<kyr_geometry::color::Color> representation_colour(const IfcShapeRepresentation& r,
                                                                const IfcEntityStore& store);

/// Zero or one header: what an upload of the file as `requested` would give.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested);

} // namespace kyr_parsers::ifc
