/*
 * Builds the XML parts of a RESQML 2.0 package and stores them in a ZIP held in memory.
 * EpcArchive::reopen takes the bytes of an existing archive, the epc_write functions turn a
 * citation, UUIDs and references into parts and hand them to add_part, and finish writes the ZIP
 * and returns its bytes. The objects point at one another by UUID and part name, so those that are
 * referred to are usually written first and their PartRef passed on. Relationship parts and the
 * content type list repeat these links at package level and must agree with the XML. New UUIDs and
 * the current time come from the archive's EpcEnvironment.
 */
#include "epc.hpp"

#include <fmt/format.h>
#include <ogr_srs_api.h>
#include <sys/random.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_writers::resqml {

namespace {

constexpr const char* kTarget = "kyr_writers::resqml";
constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kExternalResource = "http://schemas.energistics.org/package/2012/relationships/externalResource";
constexpr std::string_view kExternalPartProxyToMl =
    "http://schemas.energistics.org/package/2012/relationships/externalPartProxyToMl";

// Fills the 16 bytes from the kernel, then overwrites six bits so that the value is a version 4
// UUID. It has no error return: a failing random source ends in a panic, because a repeated or
// half-filled UUID would break the links between parts.
Uuid random_uuid() {
  Uuid u;
  std::size_t got = 0;
  while (got < u.bytes.size()) {
    // One call may deliver fewer bytes than asked for, so each round continues at offset got and
    // asks for the remainder.
    const ssize_t n = getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes; got is unchanged and the same
      // request is made again.
      if (errno == EINTR) continue;
      kyr_helper::panic("the system's random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant. With
  // 0xFF in both, they become 0x4F and 0xBF.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

// Formats the library's text into a string of its own, so the zip_error_t may be finished right
// after this call but not before. The default argument for where is evaluated at the call, so the
// report names the failing step and not this helper.
std::unexpected<ErrorReport> zip_fail(std::string_view what, zip_error_t* error,
                                      std::source_location where = std::source_location::current()) {
  return kyr_helper::fail_message(fmt::format("EPC archive: {}: {}", what, zip_error_strerror(error)), where);
}

/// The DOS date and time of a UTC moment; 1980-01-01 00:00:00 outside 1980-2107.
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::int64_t seconds) {
  // Rounds down to whole days, also before 1970, where plain division would round towards zero.
  // For -1 second this gives day -1 and rest 86399, so rest stays within 0 to 86399.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  const kyr_helper::CivilDate d = kyr_helper::civil_from_days(days);
  // The year field counts from 1980 in seven bits, so 2107 is the last year it can hold. Month and
  // day count from 1, so the fallback sets both to 1, which packs to 33; a date of 0 would name no
  // valid day.
  if (d.year < 1980 || d.year > 2107) return {static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1), 0};
  // Year, month and day take 7, 4 and 5 bits. 2024-05-17 gives 44 << 9 | 5 << 5 | 17, which is
  // 22705.
  const auto date = static_cast<std::uint16_t>(((d.year - 1980) << 9) | (d.month << 5) | d.day);
  const auto hour = static_cast<std::uint32_t>(rest / 3600);
  const auto minute = static_cast<std::uint32_t>(rest % 3600 / 60);
  const auto second = static_cast<std::uint32_t>(rest % 60);
  // Seconds have only five bits and are stored in steps of two. 13:45:31 packs to 13 << 11 | 45 <<
  // 5 | 15, which is 28079 and reads back as 13:45:30.
  const auto time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return {date, time};
}

// What a local CRS part needs to know about its EPSG code. The initial values are also the answer
// for a missing, unreadable, unknown or unprojected code, so a failed lookup still leads to a
// complete part.
struct CrsLookup {
  std::string title = "Unnamed local CRS";
  std::string projected_type = "eml:ProjectedUnknownCrs";
  std::string unit = "m";
};

/// The first whole UTF-8 character of a text.
std::string first_character(std::string_view s) {
  if (s.empty()) return {};
  const auto c = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xC3 shifted right by five is 6, so two bytes. A byte that
  // cannot start a character counts as one byte, and the min below keeps a cut-off sequence within
  // the text.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::string(s.substr(0, std::min(n, s.size())));
}

// Resolves the code through GDAL and returns either a fully filled result or the untouched
// defaults, never a mixture, since out is assigned only after the last check. Each return after
// srs is created must release it first.
CrsLookup lookup_crs(const std::optional<std::string>& epsg_code) {
  CrsLookup out;
  if (!epsg_code || epsg_code->empty()) return out;
  auto code = kyr_helper::parse_u32(*epsg_code);
  if (!code) return out;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (srs == nullptr) return out;
  if (OSRImportFromEPSG(srs, static_cast<int>(*code)) != OGRERR_NONE) {
    OSRRelease(srs);
    return out;
  }
  const char* name = OSRGetName(srs);
  // The name belongs to srs, so it is copied here while srs still exists. The copy is used in the
  // warning and as the title after the release.
  const std::string crs_name = name != nullptr ? name : "Unnamed local CRS";
  if (OSRIsProjected(srs) != 1) {
    KYR_WARN(kTarget, "CRS {} (EPSG:{}) is not projected", crs_name, *epsg_code);
    OSRRelease(srs);
    return out;
  }
  char* unit_name = nullptr;
  // Returns the size of one unit in metres and points unit_name at text owned by srs. That text
  // must not be freed here and must be read before OSRRelease.
  const double metres = OSRGetLinearUnits(srs, &unit_name);
  std::string unit = "m";
  if (unit_name != nullptr) {
    if (*unit_name == '\0') {
      OSRRelease(srs);
      kyr_helper::panic("a projected CRS with an empty linear unit name");
    }
    // The unit's symbol as RESQML's LengthUom names it, known by its size in metres; a unit of
    // another size keeps the first character of its name.
    const auto is = [&](double size) { return std::abs(metres - size) <= 1e-12 * size; };
    unit = is(1.0)             ? "m"
           : is(0.3048)        ? "ft"
           : is(1200.0 / 3937) ? "ftUS"
           : is(1000.0)        ? "km"
                               : first_character(unit_name);
  }
  OSRRelease(srs);
  out.title = crs_name;
  out.projected_type = "eml:ProjectedCrsEpsgCode";
  out.unit = unit;
  return out;
}

/// The title of a CRS reference: GDAL's name of the EPSG code, projected or not.
std::string crs_reference_title(const std::optional<std::string>& epsg_code) {
  std::string title = "Unnamed local CRS";
  if (!epsg_code || epsg_code->empty()) return title;
  auto code = kyr_helper::parse_u32(*epsg_code);
  if (!code) return title;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (srs == nullptr) return title;
  if (OSRImportFromEPSG(srs, static_cast<int>(*code)) == OGRERR_NONE) {
    // The assignment copies the name into title before srs is released. If GDAL knows no name, the
    // default title stays.
    if (const char* name = OSRGetName(srs); name != nullptr) title = name;
  }
  OSRRelease(srs);
  return title;
}

// Writes the children shared by the references to other objects, into an element the caller has
// opened and will close. The eml prefix must already be declared on that element or on one around
// it, as nothing here declares it. The content type and UUID must be those of the target part.
void data_object_reference_content(XmlDocument& doc, std::string_view content_type, std::string_view title,
                                   const Uuid& uuid) {
  xsd_leaf(doc, "eml:ContentType", "string", content_type);
  typed_leaf(doc, "eml:Title", "eml:DescriptionString", title);
  typed_leaf(doc, "eml:UUID", "eml:UuidString", uuid.text());
}

/// An element holding an HDF5 dataset reference: xmlns:eml, xsi:type "eml:Hdf5Dataset".
void hdf5_dataset(XmlDocument& doc, std::string_view element, std::string_view path, const Uuid& proxy) {
  doc.open_element(element);
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:Hdf5Dataset");
  doc.close_start_tag();
  xsd_leaf(doc, "eml:PathInHdfFile", "string", path);
  xml_write_hdf_proxy_reference(doc, proxy);
  doc.close_element(element);
}

} // namespace

// ---- identifiers, names, citation ----------------------------------------------------------------

std::string Uuid::text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The hyphens go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits. That
    // is 32 digits and 4 hyphens, the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 0x0F];
  }
  return s;
}

// Returns the environment that draws on the kernel's random source and the system clock. It is
// built on the first call and shared afterwards. Both sources are callables, so another
// EpcEnvironment can supply fixed UUIDs and a fixed time for repeatable output.
std::shared_ptr<const EpcEnvironment> EpcEnvironment::system() {
  static const auto env = std::make_shared<const EpcEnvironment>(EpcEnvironment{
      random_uuid,
      [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
      },
  });
  return env;
}

// These names go into part names, content types and xsi:type values, so changing one changes all
// three. The switch has no default case; a value outside the enumerators reaches the panic below
// it.
std::string_view obj_type_name(ObjType type) {
  switch (type) {
  case ObjType::PolylineSetRepresentation: return "obj_PolylineSetRepresentation";
  case ObjType::PointSetRepresentation: return "obj_PointSetRepresentation";
  case ObjType::TriangulatedSetRepresentation: return "obj_TriangulatedSetRepresentation";
  case ObjType::Grid2dRepresentation: return "obj_Grid2dRepresentation";
  case ObjType::IjkGridRepresentation: return "obj_IjkGridRepresentation";
  case ObjType::SubRepresentation: return "obj_SubRepresentation";
  case ObjType::LocalDepth3dCrs: return "obj_LocalDepth3dCrs";
  case ObjType::EpcExternalPartReference: return "obj_EpcExternalPartReference";
  case ObjType::CategoricalProperty: return "obj_CategoricalProperty";
  case ObjType::ContinuousProperty: return "obj_ContinuousProperty";
  case ObjType::DiscreteProperty: return "obj_DiscreteProperty";
  case ObjType::StringTableLookup: return "obj_StringTableLookup";
  case ObjType::GeneticBoundaryFeature: return "obj_GeneticBoundaryFeature";
  case ObjType::HorizonInterpretation: return "obj_HorizonInterpretation";
  // Not an object type but the name of the package's root relationships part. With no UUID and an
  // empty suffix, epc_write_relationships turns it into _rels/.rels.
  case ObjType::DotRels: return ".rels";
  }
  kyr_helper::panic("unknown object type");
}

std::string obj_type_content_type(ObjType type) {
  // The proxy for the HDF5 file belongs to the Energistics common schema and not to RESQML, so its
  // content type has a different prefix.
  if (type == ObjType::EpcExternalPartReference)
    return fmt::format("application/x-eml+xml;version=2.0;type={}", obj_type_name(type));
  return fmt::format("application/x-resqml+xml;version=2.0;type={}", obj_type_name(type));
}

// Gives the name without a leading slash, as the archive entry and the relationship targets use
// it; content_types_document adds the slash. Writers and references both build names here, so a
// UUID and a type are enough to find a part.
std::string object_part_name(ObjType type, const Uuid& uuid) {
  return fmt::format("{}_{}.xml", obj_type_name(type), uuid.text());
}

std::string rfc3339_utc_seconds(std::int64_t seconds) {
  // The same rounding down as in dos_date_time: -1 second gives 1969-12-31T23:59:59Z and not a
  // negative time of day.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  const kyr_helper::CivilDate d = kyr_helper::civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", d.year, d.month, d.day, rest / 3600, rest % 3600 / 60,
                     rest % 60);
}

// Only a missing user name is replaced; an empty one is kept as it is. The time is read once here,
// so parts written with the same CitationValues carry the same creation time, whereas add_part
// reads the clock again for the entry's date.
CitationValues resqml_citation_values(const std::optional<std::string>& user_name, const EpcEnvironment& env) {
  return CitationValues{user_name.value_or("KYR User"), rfc3339_utc_seconds(env.now_unix_seconds()),
                        "Pemo softworks:KYR RESQML Writer:3.16.2"};
}

// ---- XML blocks ------------------------------------------------------------------------------------

XmlDocument new_object_document() {
  return XmlDocument(ogrim_unpadded::XmlVersion::V1_0, ogrim_unpadded::Standalone::None,
                     ogrim_unpadded::XmlFormat::pretty_inline("  "));
}

// Leaves the root element open for the caller to fill and to close with the same element name. It
// declares resqml2 and xsi but not eml, so descendants that use eml, in a name or in an xsi:type
// value, need a declaration nearer to them.
void open_object_root(XmlDocument& doc, std::string_view element, const Uuid& uuid, std::string_view xsi_type) {
  doc.open_element(element);
  doc.attribute("xmlns:resqml2", kResqmlNs);
  doc.attribute("xmlns:xsi", kXsiNs);
  doc.attribute("schemaVersion", "2.0");
  doc.attribute("uuid", uuid.text());
  doc.attribute("xsi:type", xsi_type);
  doc.close_start_tag();
}

// Declares the xsd prefix on the leaf itself, because the object roots do not declare it and the
// xsi:type value refers to it. The xsi prefix must come from the root.
void xsd_leaf(XmlDocument& doc, std::string_view element, std::string_view type, std::string_view value) {
  doc.open_element(element);
  doc.attribute("xmlns:xsd", kXsdNs);
  doc.attribute("xsi:type", fmt::format("xsd:{}", type));
  doc.close_start_tag();
  doc.text(value);
  doc.close_element(element);
}

// Declares no namespace, unlike xsd_leaf, so the prefixes of both element and xsi_type must
// already be in scope.
void typed_leaf(XmlDocument& doc, std::string_view element, std::string_view xsi_type, std::string_view value) {
  doc.open_element(element);
  doc.attribute("xsi:type", xsi_type);
  doc.close_start_tag();
  doc.text(value);
  doc.close_element(element);
}

void xml_write_citation(XmlDocument& doc, std::string_view title, const CitationValues& citation) {
  doc.open_element("eml:Citation");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:Citation");
  doc.close_start_tag();
  typed_leaf(doc, "eml:Title", "eml:DescriptionString", title);
  typed_leaf(doc, "eml:Originator", "eml:NameString", citation.originator);
  xsd_leaf(doc, "eml:Creation", "dateTime", citation.creation);
  typed_leaf(doc, "eml:Format", "eml:DescriptionString", citation.format);
  doc.close_element("eml:Citation");
}

// Must be called inside an element that declares the eml prefix, as hdf5_dataset does. The title
// matches the one epc_write_external_part_reference gives the proxy part; change both together.
void xml_write_hdf_proxy_reference(XmlDocument& doc, const Uuid& proxy) {
  doc.open_element("eml:HdfProxy");
  doc.attribute("xsi:type", "eml:DataObjectReference");
  doc.close_start_tag();
  data_object_reference_content(doc, "application/x-eml+xml;version=2.0;type=obj_EpcExternalPartReference", "Hdf Proxy",
                                proxy);
  doc.close_element("eml:HdfProxy");
}

void xml_write_local_crs_reference(XmlDocument& doc, const std::optional<std::string>& epsg_code, const Uuid& crs) {
  const std::string title = crs_reference_title(epsg_code);
  doc.open_element("resqml2:LocalCrs");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:DataObjectReference");
  doc.close_start_tag();
  data_object_reference_content(doc, "application/x-resqml+xml;version=2.0;type=obj_LocalDepth3dCrs", title, crs);
  doc.close_element("resqml2:LocalCrs");
}

// Writes three leaves into an open Point3d element. Lattice origins and lattice directions both go
// through here and so get the same number format.
void xml_write_point3d_coordinates(XmlDocument& doc, const kyr_geometry::Vec3& p) {
  xsd_leaf(doc, "resqml2:Coordinate1", "double", kyr_helper::shortest_fixed_text(p.u));
  xsd_leaf(doc, "resqml2:Coordinate2", "double", kyr_helper::shortest_fixed_text(p.v));
  xsd_leaf(doc, "resqml2:Coordinate3", "double", kyr_helper::shortest_fixed_text(p.w));
}

// Splits an axis step into a unit direction and a constant spacing. An axis of (0, 25, 0) becomes
// the direction (0, 1, 0) with a spacing value of 25. The count is the number of steps along the
// axis, not of nodes.
Status xml_write_lattice_offset(XmlDocument& doc, const kyr_geometry::Vec3& axis, std::uint64_t count) {
  constexpr double kEpsilon = 0x1p-52;
  // A vector this short has no usable direction, and a zero length would make the divisions below
  // yield NaN. The check comes before the first write, so a refused axis adds nothing of its own
  // to doc.
  if (std::abs(axis.u) < kEpsilon && std::abs(axis.v) < kEpsilon && std::abs(axis.w) < kEpsilon)
    return kyr_helper::fail_message(fmt::format("Vector {} is not valid.", kyr_helper::debug_text(axis)));
  const double length = std::sqrt(axis.u * axis.u + axis.v * axis.v + axis.w * axis.w);
  const kyr_geometry::Vec3 direction{axis.u / length, axis.v / length, axis.w / length};
  doc.open_element("resqml2:Offset");
  doc.attribute("xsi:type", "resqml2:Point3dOffset");
  doc.close_start_tag();
  doc.open_element("resqml2:Offset");
  doc.attribute("xsi:type", "resqml2:Point3d");
  doc.close_start_tag();
  xml_write_point3d_coordinates(doc, direction);
  doc.close_element("resqml2:Offset");
  doc.open_element("resqml2:Spacing");
  doc.attribute("xsi:type", "resqml2:DoubleConstantArray");
  doc.close_start_tag();
  xsd_leaf(doc, "resqml2:Value", "double", kyr_helper::shortest_fixed_text(length));
  xsd_leaf(doc, "resqml2:Count", "positiveInteger", std::to_string(count));
  doc.close_element("resqml2:Spacing");
  doc.close_element("resqml2:Offset");
  return {};
}

// Describes a map grid by an origin and two regular offsets, and leaves only the Z values in HDF5.
// The node positions in the plane are therefore never stored one by one.
Status xml_write_lattice_z_value_points(XmlDocument& doc, const kyr_geometry::GridBound& bounds,
                                        const kyr_geometry::GridOrientation& orientation, const kyr_geometry::Vec3& origin,
                                        std::string_view path, const Uuid& proxy) {
  const auto n = kyr_geometry::grid_bounds_extent(bounds);
  // A lattice needs a node on each axis; a count of 0 - 1 would wrap around.
  if (n[0] == 0 || n[1] == 0)
    return kyr_helper::fail_message(
        fmt::format("A map grid needs at least one node along u and v; this one has {} x {}.", n[0], n[1]));
  doc.open_element("resqml2:Points");
  doc.attribute("xsi:type", "resqml2:Point3dZValueArray");
  doc.close_start_tag();
  doc.open_element("resqml2:SupportingGeometry");
  doc.attribute("xsi:type", "resqml2:Point3dLatticeArray");
  doc.close_start_tag();
  doc.open_element("resqml2:Origin");
  doc.attribute("xsi:type", "resqml2:Point3d");
  doc.close_start_tag();
  xml_write_point3d_coordinates(doc, origin);
  doc.close_element("resqml2:Origin");
  // RESQML lists lattice offsets from the slowest axis to the fastest, so v before u means that u
  // runs fastest in the Z values; swapping the two lines would transpose the grid. Five nodes
  // along v give a count of 4. A failure here returns with elements still open, so doc must then
  // be thrown away.
  KYR_TRY_VOID(xml_write_lattice_offset(doc, orientation.v_direction, n[1] - 1));
  KYR_TRY_VOID(xml_write_lattice_offset(doc, orientation.u_direction, n[0] - 1));
  doc.close_element("resqml2:SupportingGeometry");
  doc.open_element("resqml2:ZValues");
  doc.attribute("xsi:type", "resqml2:DoubleHdf5Array");
  doc.close_start_tag();
  hdf5_dataset(doc, "resqml2:Values", path, proxy);
  doc.close_element("resqml2:ZValues");
  doc.close_element("resqml2:Points");
  return {};
}

// ---- package-level documents -------------------------------------------------------------------------

std::string content_types_document(std::span<const ObjEntry> entries) {
  XmlDocument doc(ogrim_unpadded::XmlVersion::V1_0, ogrim_unpadded::Standalone::Yes,
                  ogrim_unpadded::XmlFormat::pretty_inline("  "));
  doc.open_element("Types");
  doc.attribute("xmlns", kContentTypesNs);
  doc.close_start_tag();
  doc.open_element("Default");
  doc.attribute("Extension", "rels");
  doc.attribute("ContentType", "application/vnd.openxmlformats-package.relationships+xml");
  doc.close_empty_element();
  for (const ObjEntry& e : entries) {
    doc.open_element("Override");
    // Part names are absolute in this list, hence the slash in front of the archive name.
    doc.attribute("PartName", "/" + object_part_name(e.type, e.uuid));
    doc.attribute("ContentType", obj_type_content_type(e.type));
    doc.close_empty_element();
  }
  doc.close_element("Types");
  return std::move(doc).take();
}

// Assembles the XML as text rather than through XmlDocument. Without a file and without targets
// the result is still a well-formed Relationships element with no children.
std::string relationships_document(std::optional<std::string_view> hdf5_file, std::span<const RelationshipTarget> targets) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  out += "\n<Relationships xmlns=\"";
  out += kRelationshipsNs;
  out += "\">";
  // The HDF5 file lies outside the package, so its target is marked External. An empty name is
  // treated like a missing one, as a relationship without a target would lead nowhere.
  if (hdf5_file && !hdf5_file->empty()) {
    out += "\n    <Relationship Id=\"Hdf5File\" Type=\"";
    out += kExternalResource;
    out += "\" Target=\"";
    ogrim_unpadded::xml_escape(out, *hdf5_file, true);
    out += "\" TargetMode=\"External\"/>";
  }
  for (const RelationshipTarget& t : targets) {
    // An XML ID may not begin with a digit and a UUID often does, hence the underscore. Ids must
    // be unique within a part, so targets should not contain the same UUID twice.
    out += "\n    <Relationship Id=\"_";
    out += t.uuid.text();
    out += "\" Type=\"";
    out += kExternalPartProxyToMl;
    out += "\" Target=\"";
    // Targets are text from the caller inside a quoted attribute and must be escaped. The UUID
    // above consists of hex digits and hyphens and needs no escaping.
    ogrim_unpadded::xml_escape(out, t.target, true);
    out += "\"/>";
  }
  out += "\n</Relationships>";
  return out;
}

std::string local_crs_document(const CitationValues& citation, const std::optional<std::string>& epsg_code,
                               bool temporal_z_axis, const Uuid& uuid) {
  const CrsLookup crs = lookup_crs(epsg_code);
  XmlDocument doc = new_object_document();
  const std::string_view root = temporal_z_axis ? "resqml2:LocalTime3dCrs" : "resqml2:LocalDepth3dCrs";
  open_object_root(doc, root, uuid, "resqml2:obj_LocalDepth3dCrs");
  xml_write_citation(doc, crs.title, citation);
  // Zero offsets, together with the zero rotation below, make local coordinates equal to projected
  // ones, so positions can be written without a transformation.
  xsd_leaf(doc, "resqml2:XOffset", "double", "0.000");
  xsd_leaf(doc, "resqml2:YOffset", "double", "0.000");
  xsd_leaf(doc, "resqml2:ZOffset", "double", "0.000");
  // Writes a leaf whose xsi:type value uses the eml prefix. The root does not declare that prefix,
  // so each such leaf declares it itself.
  auto eml_leaf = [&](std::string_view element, std::initializer_list<std::pair<std::string_view, std::string_view>> extra,
                      std::string_view type, std::string_view value) {
    doc.open_element(element);
    doc.attribute("xmlns:eml", kEmlNs);
    for (const auto& [k, v] : extra) doc.attribute(k, v);
    doc.attribute("xsi:type", type);
    doc.close_start_tag();
    doc.text(value);
    doc.close_element(element);
  };
  eml_leaf("resqml2:ArealRotation", {{"uom", "rad"}}, "eml:PlaneAngleMeasure", "0.000000");
  eml_leaf("resqml2:ProjectedAxisOrder", {}, "eml:AxisOrder2d", "easting northing");
  eml_leaf("resqml2:ProjectedUom", {}, "eml:LengthUom", crs.unit);
  // Depths are in the unit of the positions, which is the projected CRS's.
  eml_leaf("resqml2:VerticalUom", {}, "eml:LengthUom", crs.unit);
  // Z grows upwards, so points below the datum have negative values. Turning this to true would
  // flip existing data unless the sign of the values changed as well.
  xsd_leaf(doc, "resqml2:ZIncreasingDownward", "boolean", "false");
  doc.open_element("resqml2:ProjectedCrs");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", crs.projected_type);
  doc.close_start_tag();
  if (epsg_code)
    xsd_leaf(doc, "eml:EpsgCode", "positiveInteger", *epsg_code);
  else
    typed_leaf(doc, "eml:Unknown", "eml:DescriptionString", "Unknown");
  doc.close_element("resqml2:ProjectedCrs");
  doc.open_element("resqml2:VerticalCrs");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:VerticalUnknownCrs");
  doc.close_start_tag();
  typed_leaf(doc, "eml:Unknown", "eml:DescriptionString", "Unknown");
  doc.close_element("resqml2:VerticalCrs");
  if (temporal_z_axis) eml_leaf("resqml2:TimeUom", {}, "eml:TimeUom", "s");
  doc.close_element(root);
  return std::move(doc).take();
}

// ---- the archive -----------------------------------------------------------------------------------

std::vector<std::uint8_t> EpcArchive::empty_archive() {
  // The end of central directory record alone.
  std::vector<std::uint8_t> bytes(22, 0);
  bytes[0] = 'P';
  bytes[1] = 'K';
  bytes[2] = 5;
  bytes[3] = 6;
  return bytes;
}

// Opens archive bytes for changes, all in memory. The result keeps a reference to the library's
// source object, which finish reads after the archive itself has been closed.
Result<EpcArchive> EpcArchive::reopen(std::vector<std::uint8_t> bytes, const EpcEnvironment& env) {
  EpcArchive a;
  // Only the address is kept, so the environment must outlive the archive; add_part reads the
  // clock through it.
  a.env_ = &env;
  // The source owns its bytes (malloc'd, freed by the library): appending may clone and
  // release the buffer it was given.
  void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (data == nullptr) throw std::bad_alloc();
  std::memcpy(data, bytes.data(), bytes.size());
  zip_error_t error;
  zip_error_init(&error);
  // The 1 hands data over to the source, which frees it with free(). If the creation fails,
  // ownership has not passed, so the branch below frees the buffer itself.
  a.source_ = zip_source_buffer_create(data, bytes.size(), 1, &error);
  if (a.source_ == nullptr) {
    std::free(data);
    // The message must be built before zip_error_fini, which releases what the error holds.
    auto failure = zip_fail("cannot open the archive", &error);
    zip_error_fini(&error);
    return failure;
  }
  // Takes a second reference. The opened archive uses up one and drops it on closing or
  // discarding; the other keeps the written bytes readable in finish and is released by the
  // destructor.
  zip_source_keep(a.source_);
  a.zip_ = zip_open_from_source(a.source_, 0, &error);
  if (a.zip_ == nullptr) {
    auto failure = zip_fail("cannot open the archive", &error);
    zip_error_fini(&error);
    return failure;
  }
  zip_error_fini(&error);
  return a;
}

// Clears the source's pointers so that its destructor releases nothing that now belongs to this
// object. The parts move along, because the open archive still points into their bytes.
EpcArchive::EpcArchive(EpcArchive&& o) noexcept
    : source_(o.source_), zip_(o.zip_), parts_(std::move(o.parts_)), env_(o.env_) {
  o.source_ = nullptr;
  o.zip_ = nullptr;
}

EpcArchive::~EpcArchive() {
  // Drops an archive that was never finished, without writing it. After a successful finish zip_
  // is null and only the source reference remains to be released.
  if (zip_ != nullptr) zip_discard(zip_);
  if (source_ != nullptr) zip_source_free(source_);
}

// Also finds parts added since reopen, before anything has been written. Names are compared
// exactly, including case.
bool EpcArchive::has_part(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

// Registers a part under a new name; a name already in the archive is an error and does not
// replace the old entry. Nothing is compressed yet: the library reads the bytes when finish closes
// the archive.
Status EpcArchive::add_part(std::string name, std::string bytes) {
  // The 0 passed to zip_source_buffer leaves ownership here, so these bytes must stay alive and in
  // place until zip_close. parts_ must therefore keep its elements at fixed addresses as it grows.
  parts_.push_back(std::move(bytes));
  const std::string& data = parts_.back();
  zip_source_t* s = zip_source_buffer(zip_, data.data(), data.size(), 0);
  if (s == nullptr) return zip_fail(fmt::format("cannot add the part {}", name), zip_get_error(zip_));
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over s only when the add succeeds. After a failure s is still ours to
    // free; after a success freeing it would release it twice.
    zip_source_free(s);
    return zip_fail(fmt::format("cannot add the part {}", name), zip_get_error(zip_));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  const auto [date, time] = dos_date_time(env_->now_unix_seconds());
  // The library expects the time before the date, the reverse of the order dos_date_time returns.
  // Compression level 0 means the library's default level, not uncompressed storage.
  if (zip_set_file_compression(zip_, i, ZIP_CM_DEFLATE, 0) < 0 || zip_file_set_dostime(zip_, i, time, date, 0) < 0)
    return zip_fail(fmt::format("cannot set up the part {}", name), zip_get_error(zip_));
  return {};
}

// Uses up the archive, which the && makes visible at the call; no part may be added afterwards.
// Compression and reading of the parts happen in zip_close, so a problem with their data shows up
// here and not in add_part.
Result<std::vector<std::uint8_t>> EpcArchive::finish() && {
  if (zip_close(zip_) < 0) return zip_fail("cannot finish the archive", zip_get_error(zip_));
  // A successful close has freed the archive, so the destructor must not discard it again. When
  // the close fails, zip_ stays set and the destructor discards it.
  zip_ = nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source_, &st) < 0 || zip_source_open(source_) < 0)
    return zip_fail("cannot read the finished archive", zip_source_error(source_));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.size));
  const zip_int64_t n = out.empty() ? 0 : zip_source_read(source_, out.data(), out.size());
  zip_source_close(source_);
  // A short read counts as a failure too, so a truncated archive is never returned as a result.
  if (n < 0 || static_cast<std::uint64_t>(n) != out.size())
    return zip_fail("cannot read the finished archive", zip_source_error(source_));
  // An archive whose last entry went away is removed by the library; keep it a valid archive.
  if (out.empty()) return empty_archive();
  return out;
}

// ---- object parts ------------------------------------------------------------------------------------

Status epc_write_relationships(EpcArchive& archive, ObjType type, std::string_view suffix, const std::optional<Uuid>& uuid,
                               std::optional<std::string_view> hdf5_file, const std::vector<RelationshipTarget>& targets) {
  // With a UUID and the suffix .xml.rels the name is that of the object part inside _rels with
  // .rels added, which is how a package reader finds it. The suffix must therefore fit the
  // object's own part name.
  const std::string name = uuid ? fmt::format("_rels/{}_{}{}", obj_type_name(type), uuid->text(), suffix)
                                : fmt::format("_rels/{}{}", obj_type_name(type), suffix);
  // One root relationships part per package, however many representations it holds.
  if (type == ObjType::DotRels && archive.has_part(name)) return {};
  return archive.add_part(name, relationships_document(hdf5_file, targets));
}

// Returns the part name and UUID that representations need for their LocalCrs reference. It adds
// neither a relationships part nor a content type entry; those are left to the caller.
Result<PartRef> epc_write_local_crs(EpcArchive& archive, const CitationValues& citation,
                                    const std::optional<std::string>& epsg_code, bool temporal_z_axis) {
  const Uuid uuid = archive.env().new_uuid();
  std::string name = object_part_name(ObjType::LocalDepth3dCrs, uuid);
  KYR_TRY_VOID(archive.add_part(name, local_crs_document(citation, epsg_code, temporal_z_axis, uuid)));
  return PartRef{std::move(name), uuid};
}

Result<PartRef> epc_write_external_part_reference(EpcArchive& archive, const CitationValues& citation) {
  const Uuid uuid = archive.env().new_uuid();
  std::string name = object_part_name(ObjType::EpcExternalPartReference, uuid);
  XmlDocument doc = new_object_document();
  // Does not use open_object_root, because this object lives in the eml namespace and that helper
  // declares resqml2. With eml declared on the root, the leaves below need no declaration of their
  // own.
  doc.open_element("eml:EpcExternalPartReference");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xmlns:xsi", kXsiNs);
  doc.attribute("schemaVersion", "2.0");
  doc.attribute("uuid", uuid.text());
  doc.attribute("xsi:type", "eml:obj_EpcExternalPartReference");
  doc.close_start_tag();
  xml_write_citation(doc, "Hdf Proxy", citation);
  xsd_leaf(doc, "eml:MimeType", "string", "application/x-hdf5");
  doc.close_element("eml:EpcExternalPartReference");
  KYR_TRY_VOID(archive.add_part(name, std::move(doc).take()));
  return PartRef{std::move(name), uuid};
}

// Writes a property part and its relationships, and for a categorical property a string table as
// well. The values themselves must already have their place in the HDF5 file, since only the path
// is stored. The returned entries, two for a categorical property and otherwise one, are meant for
// content_types_document.
Result<std::vector<ObjEntry>> epc_write_property(PropertyDescriptor descriptor, EpcArchive& archive,
                                                 const RepresentationContext& context,
                                                 std::string_view representation_title, ObjType representation_type,
                                                 std::string_view indexable_element) {
  // The texts that depend on the property kind, gathered in one place so that the root name, part
  // name, content type and array type cannot drift apart.
  struct KindTexts {
    std::string_view root;
    ObjType type;
    std::string_view values_type;
    std::string_view null_type;
  };
  const KindTexts k = descriptor.kind == PropertyObjectKind::Continuous
                          ? KindTexts{"resqml2:ContinuousProperty", ObjType::ContinuousProperty, "resqml2:DoubleHdf5Array", "double"}
                      : descriptor.kind == PropertyObjectKind::Discrete
                          ? KindTexts{"resqml2:DiscreteProperty", ObjType::DiscreteProperty, "resqml2:IntegerHdf5Array", "integer"}
                          : KindTexts{"resqml2:CategoricalProperty", ObjType::CategoricalProperty, "resqml2:IntegerHdf5Array",
                                      "integer"};
  std::vector<RelationshipTarget> relationships;
  std::vector<ObjEntry> entries{{k.type, descriptor.uuid}};

  XmlDocument doc = new_object_document();
  open_object_root(doc, k.root, descriptor.uuid, fmt::format("resqml2:{}", obj_type_name(k.type)));
  xml_write_citation(doc, descriptor.name, context.citation);
  xsd_leaf(doc, "resqml2:Count", "positiveInteger", "1");
  typed_leaf(doc, "resqml2:IndexableElement", "resqml2:IndexableElements", indexable_element);
  doc.open_element("resqml2:SupportingRepresentation");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:DataObjectReference");
  doc.close_start_tag();
  // Title, type and UUID must be those of the representation the values belong to; they are copied
  // into the reference without a check.
  data_object_reference_content(doc, obj_type_content_type(representation_type), representation_title,
                                context.representation_uuid);
  doc.close_element("resqml2:SupportingRepresentation");
  doc.open_element("resqml2:PropertyKind");
  doc.attribute("xsi:type", "resqml2:StandardPropertyKind");
  doc.close_start_tag();
  typed_leaf(doc, "resqml2:Kind", "resqml2:ResqmlPropertyKind", "dimensionless");
  doc.close_element("resqml2:PropertyKind");
  doc.open_element("resqml2:PatchOfValues");
  doc.attribute("xsi:type", "resqml2:PatchOfValues");
  doc.close_start_tag();
  doc.open_element("resqml2:Values");
  doc.attribute("xsi:type", k.values_type);
  doc.close_start_tag();
  // Only integer arrays get a null value, the number that marks a missing entry in the dataset.
  // Without one in the descriptor the element is left out.
  if (descriptor.kind != PropertyObjectKind::Continuous && descriptor.null_value)
    xsd_leaf(doc, "resqml2:NullValue", k.null_type, std::to_string(*descriptor.null_value));
  hdf5_dataset(doc, "resqml2:Values", descriptor.path_in_hdf_file, context.hdf_proxy_uuid);
  doc.close_element("resqml2:Values");
  doc.close_element("resqml2:PatchOfValues");
  if (descriptor.kind == PropertyObjectKind::Continuous) typed_leaf(doc, "resqml2:UOM", "resqml2:ResqmlUom", "Euc");
  // The table is a separate document, built and stored while the property's own document is still
  // open, because the Lookup reference below needs its UUID. If a later step fails, the table's
  // parts are already in the archive.
  if (descriptor.kind == PropertyObjectKind::Categorical) {
    const Uuid lookup = archive.env().new_uuid();
    const std::string lookup_name = object_part_name(ObjType::StringTableLookup, lookup);
    XmlDocument table = new_object_document();
    open_object_root(table, "resqml2:StringTableLookup", lookup, "resqml2:obj_StringTableLookup");
    xml_write_citation(table, descriptor.name, context.citation);
    for (std::size_t i = 0; i < descriptor.string_table.size(); ++i) {
      table.open_element("resqml2:Value");
      table.attribute("xsi:type", "resqml2:StringLookup");
      table.close_start_tag();
      // Keys are positions in string_table, counted from 0, so the integers in the dataset must be
      // the same indexes. With the table {"sand", "shale"} a stored 1 means shale.
      xsd_leaf(table, "resqml2:Key", "integer", std::to_string(i));
      xsd_leaf(table, "resqml2:Value", "string", descriptor.string_table[i]);
      table.close_element("resqml2:Value");
    }
    table.close_element("resqml2:StringTableLookup");
    KYR_TRY_VOID(archive.add_part(lookup_name, std::move(table).take()));
    KYR_TRY_VOID(epc_write_relationships(archive, ObjType::StringTableLookup, ".xml.rels", lookup, std::nullopt,
                                         {RelationshipTarget{lookup_name, lookup}}));
    relationships.push_back({lookup_name, lookup});
    entries.push_back({ObjType::StringTableLookup, lookup});
    doc.open_element("resqml2:Lookup");
    doc.attribute("xmlns:eml", kEmlNs);
    doc.attribute("xsi:type", "eml:DataObjectReference");
    doc.close_start_tag();
    data_object_reference_content(doc, "application/x-resqml+xml;version=2.0;type=obj_StringTableLookup", descriptor.name,
                                  lookup);
    doc.close_element("resqml2:Lookup");
  }
  doc.close_element(k.root);
  KYR_TRY_VOID(archive.add_part(object_part_name(k.type, descriptor.uuid), std::move(doc).take()));
  // Part names and UUIDs are taken from the context as given, so they must match the parts in the
  // archive. A string table, if there is one, is already first in the list.
  relationships.push_back({context.hdf_proxy_part_name, context.hdf_proxy_uuid});
  relationships.push_back({context.representation_part_name, context.representation_uuid});
  KYR_TRY_VOID(epc_write_relationships(archive, k.type, ".xml.rels", descriptor.uuid, std::nullopt, relationships));
  return entries;
}

Result<PartRef> epc_write_genetic_boundary_feature(EpcArchive& archive, const CitationValues& citation) {
  const Uuid uuid = archive.env().new_uuid();
  std::string name = object_part_name(ObjType::GeneticBoundaryFeature, uuid);
  XmlDocument doc = new_object_document();
  open_object_root(doc, "resqml2:GeneticBoundaryFeature", uuid, "resqml2:obj_GeneticBoundaryFeature");
  // The title is fixed, so several horizons in one package differ only by UUID. The interpretation
  // repeats this title in its reference to the feature; change both together.
  xml_write_citation(doc, "Horizon1", citation);
  typed_leaf(doc, "resqml2:GeneticBoundaryKind", "resqml2:GeneticBoundaryKind", "horizon");
  doc.close_element("resqml2:GeneticBoundaryFeature");
  KYR_TRY_VOID(archive.add_part(name, std::move(doc).take()));
  return PartRef{std::move(name), uuid};
}

// Takes the UUID of the feature, so the feature has to be written first. The link back, from
// feature to interpretation, exists only in the relationships.
Result<PartRef> epc_write_horizon_interpretation(EpcArchive& archive, const CitationValues& citation,
                                                 const Uuid& feature) {
  const Uuid uuid = archive.env().new_uuid();
  std::string name = object_part_name(ObjType::HorizonInterpretation, uuid);
  XmlDocument doc = new_object_document();
  open_object_root(doc, "resqml2:HorizonInterpretation", uuid, "resqml2:obj_HorizonInterpretation");
  xml_write_citation(doc, "Horizon1 Interp1", citation);
  typed_leaf(doc, "resqml2:Domain", "resqml2:Domain", "depth");
  doc.open_element("resqml2:InterpretedFeature");
  doc.attribute("xmlns:eml", kEmlNs);
  doc.attribute("xsi:type", "eml:DataObjectReference");
  doc.close_start_tag();
  data_object_reference_content(doc, "application/x-resqml+xml;version=2.0;type=obj_GeneticBoundaryFeature", "Horizon1",
                                feature);
  doc.close_element("resqml2:InterpretedFeature");
  doc.close_element("resqml2:HorizonInterpretation");
  KYR_TRY_VOID(archive.add_part(name, std::move(doc).take()));
  return PartRef{std::move(name), uuid};
}

// Links the chain in both directions: the feature points to its interpretation, and the
// interpretation to the feature and the representation. Call it after both horizon parts exist and
// the representation's UUID is known, since its part name is derived from type and UUID.
Status epc_write_horizon_relationships(const HorizonObjects& objects, EpcArchive& archive, ObjType representation_type,
                                       const Uuid& representation) {
  KYR_TRY_VOID(epc_write_relationships(archive, ObjType::GeneticBoundaryFeature, ".xml.rels", objects.feature.uuid,
                                       std::nullopt, {{objects.interpretation.part_name, objects.interpretation.uuid}}));
  return epc_write_relationships(
      archive, ObjType::HorizonInterpretation, ".xml.rels", objects.interpretation.uuid, std::nullopt,
      {{objects.feature.part_name, objects.feature.uuid},
       {object_part_name(representation_type, representation), representation}});
}

} // namespace kyr_writers::resqml
