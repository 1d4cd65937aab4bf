#pragma once
// What every object of the EPC package shares: the archive (a ZIP of XML parts, kept in memory and
// reopened for every group of parts), the XML blocks every object writes (citation, references
// to the HDF proxy and to the local CRS), the object parts shared by all representations (local
// CRS, HDF proxy, property objects, horizon feature and interpretation) and their relationships.

#include <zip.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "ogrim_unpadded/xml_document.hpp"

namespace kyr_writers::resqml {

using ogrim_unpadded::XmlDocument;

inline constexpr std::string_view kResqmlNs = "http://www.energistics.org/energyml/data/resqmlv2";
inline constexpr std::string_view kEmlNs = "http://www.energistics.org/energyml/data/commonv2";
inline constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";

/// An object document: declaration, pretty form with two spaces, no standalone attribute.
XmlDocument new_object_document();

/// The root element of an object part: xmlns:resqml2, xmlns:xsi, schemaVersion, uuid, xsi:type.
void open_object_root(XmlDocument& doc, std::string_view element, const Uuid& uuid, std::string_view xsi_type);

/// An element holding a typed XML Schema value: xmlns:xsd, xsi:type = "xsd:" + type, the text.
void xsd_leaf(XmlDocument& doc, std::string_view element, std::string_view type, std::string_view value);
/// An element with only xsi:type and a text.
void typed_leaf(XmlDocument& doc, std::string_view element, std::string_view xsi_type, std::string_view value);

void xml_write_citation(XmlDocument& doc, std::string_view title, const CitationValues& citation);
void xml_write_hdf_proxy_reference(XmlDocument& doc, const Uuid& proxy);
void xml_write_local_crs_reference(XmlDocument& doc, const std::optional<std::string>& epsg_code, const Uuid& crs);
/// resqml2:Coordinate1..3 of a point or vector.
void xml_write_point3d_coordinates(XmlDocument& doc, const kyr_geometry::Vec3& p);
/// One lattice axis: its direction (the vector over its length) and its spacing and count; fails
/// with "Vector {} is not valid." for a vector of no length.
Status xml_write_lattice_offset(XmlDocument& doc, const kyr_geometry::Vec3& axis, std::uint64_t count);
/// resqml2:Points of a map grid: z values from `path` over the lattice from `origin` along v
/// (slowest), then u.
Status xml_write_lattice_z_value_points(XmlDocument& doc, const kyr_geometry::GridBound& bounds,
                                        const kyr_geometry::GridOrientation& orientation, const kyr_geometry::Vec3& origin,
                                        std::string_view path, const Uuid& proxy);

/// The package's archive, in memory. Parts are added between a reopen and a finish.
class EpcArchive {
public:
  /// The bytes of an archive without entries.
  static std::vector<std::uint8_t> empty_archive();
  /// Opens the archive in `bytes` for appending.
  static Result<EpcArchive> reopen(std::vector<std::uint8_t> bytes, const EpcEnvironment& env);
  EpcArchive(EpcArchive&&) noexcept;
  EpcArchive& operator=(EpcArchive&&) = delete;
  ~EpcArchive();

  /// A new DEFLATE entry stamped with the current UTC time.
  Status add_part(std::string name, std::string bytes);
  bool has_part(const std::string& name) const;
  /// Writes the central directory; the archive's bytes.
  Result<std::vector<std::uint8_t>> finish() &&;
  const EpcEnvironment& env() const { return *env_; }

private:
  EpcArchive() = default;
  zip_source_t* source_ = nullptr;
  zip_t* zip_ = nullptr;
  std::deque<std::string> parts_; // alive until the archive is finished
  const EpcEnvironment* env_ = nullptr;
};

/// Writes a relationships part: "_rels/" + type name [+ "_" + uuid] + suffix. The root part
/// "_rels/.rels" is written once per package.
Status epc_write_relationships(EpcArchive& archive, ObjType type, std::string_view suffix, const std::optional<Uuid>& uuid,
                               std::optional<std::string_view> hdf5_file, const std::vector<RelationshipTarget>& targets);

struct PartRef {
  std::string part_name;
  Uuid uuid;
};

Result<PartRef> epc_write_local_crs(EpcArchive& archive, const CitationValues& citation,
                                    const std::optional<std::string>& epsg_code, bool temporal_z_axis);
Result<PartRef> epc_write_external_part_reference(EpcArchive& archive, const CitationValues& citation);

// ---- property objects ------------------------------------------------------------------------

enum class PropertyObjectKind : std::uint8_t { Continuous, Discrete, Categorical };

/// One property whose values are in the HDF5 file.
struct PropertyDescriptor {
  std::string name;
  std::string path_in_hdf_file;
  PropertyObjectKind kind = PropertyObjectKind::Continuous;
  /// The categorical property's texts; a text's key is its position.
  std::vector<std::string> string_table;
  /// The declared missing value (integer kinds).
  std::optional<std::int64_t> null_value;
  Uuid uuid;
  /// Whether the values belong to the nodes or to the cells (or triangles) of the representation.
  kyr_geometry::PropertyAlignment alignment = kyr_geometry::PropertyAlignment::PointAligned;
};

/// What a representation hands to each of its property parts.
struct RepresentationContext {
  CitationValues citation;
  std::string representation_part_name;
  std::string hdf_proxy_part_name;
  Uuid representation_uuid;
  Uuid hdf_proxy_uuid;
};

/// The property part (and for a categorical one its string table lookup) with relationships.
/// Returns the property's entry, then the lookup's.
Result<std::vector<ObjEntry>> epc_write_property(PropertyDescriptor descriptor, EpcArchive& archive,
                                                 const RepresentationContext& context,
                                                 std::string_view representation_title, ObjType representation_type,
                                                 std::string_view indexable_element);

// ---- horizon feature and interpretation ---------------------------------------------------------

Result<PartRef> epc_write_genetic_boundary_feature(EpcArchive& archive, const CitationValues& citation);
Result<PartRef> epc_write_horizon_interpretation(EpcArchive& archive, const CitationValues& citation,
                                                 const Uuid& feature);

struct HorizonObjects {
  PartRef interpretation;
  PartRef feature;
};
Status epc_write_horizon_relationships(const HorizonObjects& objects, EpcArchive& archive, ObjType representation_type,
                                       const Uuid& representation);

} // namespace kyr_writers::resqml
