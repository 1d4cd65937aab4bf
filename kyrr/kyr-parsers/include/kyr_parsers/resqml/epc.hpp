#pragma once
// The EPC package: a ZIP archive of XML parts read into a catalogue of the RESQML objects it
// holds, by UUID, each with the relationships of its part. Nothing here opens the HDF5 file.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/input.hpp"
#include "kyr_parsers/resqml/document.hpp"
#include "kyr_parsers/resqml/objects.hpp"
#include "kyr_parsers/resqml/relationship.hpp"

namespace kyr_parsers::resqml {

/// The supported object types, in the order of `ResqmlObject`'s alternatives.
enum class ObjectKind : std::uint8_t {
  IjkGridRepresentation,
  EpcExternalPartReference,
  HorizonInterpretation,
  GeneticBoundaryFeature,
  SubRepresentation,
  EarthModelInterpretation,
  OrganizationFeature,
  LocalTime3dCrs,
  ContinuousProperty,
  LocalDepth3dCrs,
  TectonicBoundaryFeature,
  FaultInterpretation,
  CategoricalProperty,
  PropertyKind,
  StringTableLookup,
  GridConnectionSetRepresentation,
  DiscreteProperty,
  TriangulatedSetRepresentation,
  PolylineSetRepresentation,
  PointSetRepresentation,
  Grid2dRepresentation,
};
inline constexpr std::size_t kObjectKindCount = 21;

/// The object type of a content type ("obj_" + name) for each kind.
std::string_view object_type_name(ObjectKind kind);
/// The kind of an object type, compared exactly; none for unsupported types.
std::optional<ObjectKind> object_kind_from_type(std::string_view object_type);

/// An object whose part is read in full but of which only the UUID is kept (the map key).
template <ObjectKind K>
struct Marker {
  friend bool operator==(const Marker&, const Marker&) = default;
};

/// One object of the package; the large IJK grid record is held out of line.
using ResqmlObject = std::variant<
    std::shared_ptr<const IjkGridRepresentation>, Marker<ObjectKind::EpcExternalPartReference>,
    Marker<ObjectKind::HorizonInterpretation>, Marker<ObjectKind::GeneticBoundaryFeature>,
    SubRepresentation, Marker<ObjectKind::EarthModelInterpretation>,
    Marker<ObjectKind::OrganizationFeature>, LocalTime3dCRS, ContinuousProperty, LocalDepth3dCRS,
    Marker<ObjectKind::TectonicBoundaryFeature>, Marker<ObjectKind::FaultInterpretation>,
    CategorialProperty, Marker<ObjectKind::PropertyKind>, StringLookupTable,
    Marker<ObjectKind::GridConnectionSetRepresentation>, DiscreteProperty,
    TriangulatedSetRepresentation, PolylineSetRepresentation, PointSetRepresentation,
    Grid2dRepresentation>;
static_assert(std::variant_size_v<ResqmlObject> == kObjectKindCount);

inline ObjectKind object_kind(const ResqmlObject& o) { return static_cast<ObjectKind>(o.index()); }

struct EpcEntry {
  ResqmlObject object;
  std::vector<Relationship> relationships; ///< as read, in document order
  std::string part_name;                   ///< the archive member the object came from
};

/// The catalogue: objects by UUID, in UUID order (stable from run to run).
using EpcPackage = std::map<Uuid, EpcEntry>;

/// Bounds against hostile archives: decompressed bytes per part.
struct EpcLimits {
  std::uint64_t max_part_bytes = std::uint64_t{256} << 20;
};

/// A listed part that is not in the package: its record cannot be read, or no reader serves its
/// object type (wellbores, for instance). Asking for its UUID gives `error`, which names the part.
struct UnreadablePart {
  Uuid uuid;
  std::string part_name;
  kyr_helper::ErrorReport error;
};

/// Reads the whole package named `name` of the input: the content types, then every listed part
/// (each must be present) whose type is one of the 21, with its relationships part: for a member
/// `a/b.xml` the part "a/_rels/b.xml.rels", else "_rels/a/b.xml.rels". Parts of other media types
/// are skipped; RESQML parts of other types are skipped with the warning "Unknown RESQML TYPE"; a
/// part without relationships part is read without relationships, with a warning that names it.
/// Each relationship's target is resolved against its part's folder (`Relationship::target_part`).
/// Two parts with one UUID refuse the package. Document errors keep their text and name the
/// member as the input location.
///
/// Without `unreadable` every error ends the read. With it, a part whose record or relationships
/// cannot be read is set aside there (with the UUID of its root element) with a warning that says
/// why, and the other parts read, and so is a RESQML part of a type without reader; archive and
/// content-type errors still end the read.
kyr_helper::Result<EpcPackage> from_epc(const FileSource& input, std::string_view name,
                                        const EpcLimits& limits = {},
                                        std::vector<UnreadablePart>* unreadable = nullptr);

/// The first citation and every patch of a triangulated set: "Exactly one citation." without a
/// citation, "At least on triangle_patch." without a patch.
kyr_helper::Result<TriangulatedSetRepresentation> triangulated_from_precursor(
    TriangulatedPrecursor precursor);

/// When `crs` names a local depth or time CRS of the package, the header's SRS becomes the
/// EPSG-code form with that CRS's code (or none) and its time-axis flag tells a time CRS;
/// otherwise the header is left as it is.
void apply_local_crs_to_header(const EpcPackage& package, const Uuid& crs, GeometryFileHeader& header);

} // namespace kyr_parsers::resqml
