/*
 * Turns the parsed header records of one Gocad object into its name, z direction, unit factors,
 * SRS, mesh property declarations, colours and regions. Records are applied one at a time and in
 * file order, and the state they leave in the info object decides whether a later record conflicts
 * with an earlier one. Unit factors are worked out afterwards, since they need both the axis units
 * and the coordinate system's name. That name is turned into an EPSG code through PROJ, with the
 * answers kept in a process-wide cache guarded by a mutex. The remaining functions work on the
 * records or on an owned copy of the HEADER block.
 */
#include "kyr_parsers/gocad/object_info.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <fmt/format.h>
#include <ogr_srs_api.h>
#include <proj.h>

#include <memory>
#include <mutex>

#include "kyr_helper/ascii.hpp"
#include "kyr_helper/gdal_setup.hpp"

#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::gocad {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::gocad";
constexpr std::string_view kElevationWithTime =
    "Feature ZPositive is \"Elevation\". This is incompatible with feature classes with temporal z-axis";

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

// Text counts as valid when the lossy conversion leaves it unchanged.
bool utf8(std::string_view s) { return lossy_text(s) == s; }

// The result points into `records` and is null when there is no HEADER block; later HEADER blocks
// are not looked at.
const record::PropertyMap* first_header_block(const std::vector<GocadRecord>& records) {
  for (const auto& r : records) {
    if (const auto* m = std::get_if<record::PropertyMap>(&r); m && m->name == "HEADER") return m;
  }
  return nullptr;
}

// Called once z is known to point upwards. It refuses that for a time axis already seen and for a
// feature class that requires one; `requirement` without a value, or false, adds no condition.
kyr_helper::Status elevation_check(const GocadGeomInfo& info, std::optional<bool> requirement) {
  if (info.temporal)
    return fail("Feature z-axis unit is \"ms\" or \"s\" therefore ZPOSITIVE should be \"Depth\", but is not.");
  if (requirement == true)
    return fail("Temporal z-axis is required for this feature class, therefore ZPOSITIVE should be \"Depth\", "
                "but is not.");
  return {};
}

} // namespace

// `requirement` says whether the feature class needs a temporal z-axis (true), forbids it (false)
// or does not care (no value). Records may come in any order, so the AXIS_UNIT and ZPOSITIVE
// branches each check against what the other has left in `temporal` and `z_factor`. Records with
// other keys are passed over without an error.
kyr_helper::Status GocadGeomInfo::apply_record(const GocadRecord& r, std::optional<bool> requirement) {
  if (const auto* m = std::get_if<record::PropertyMap>(&r)) {
    if (m->name != "HEADER") return {};
    auto it = m->entries.find("name");
    if (it == m->entries.end()) return fail("no name in header found");
    if (!utf8(it->second)) return fail(fmt::format("name is no valid UTF-8 sequence: {}", byte_list(it->second)));
    // The first name that is not empty stays, but the name of a later HEADER block must still be
    // present and valid.
    if (name.empty()) name = std::string(it->second);
    return {};
  }
  const auto* e = std::get_if<record::PropertyEntry>(&r);
  if (e == nullptr) return {};
  const auto& w = e->words;
  const std::string_view key = e->name;
  if (key == "REGION") {
    if (w.size() >= 2 && utf8(w[0])) {
      if (auto bit = parse_i64_text(w[1])) regions.emplace_back(std::string(w[0]), *bit);
    }
    return {};
  }
  if (key == "NAME") {
    // The coordinate system's name, which may hold blanks ("ED50 / UTM zone 31N").
    std::string text;
    // The record is already split into words, so the name is put together again with one blank
    // between them, whatever spacing the file had.
    for (auto word : w) {
      if (!text.empty()) text += ' ';
      text += lossy_text(word);
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    // The first usable name wins. "Default" names no particular system and is treated as if the
    // line were absent.
    if (!crs_name && !text.empty() && text != "Default") crs_name = std::move(text);
    return {};
  }
  if (key == "AXIS_UNIT") {
    if (w.size() < 3) return fail("The geometry contains fewer than 3 axis units.");
    // The first AXIS_UNIT line fixes the stored units, while the checks below run for each such
    // line.
    if (!axis_units) {
      std::array<std::string, 3> units;
      for (int i = 0; i < 3; ++i) {
        std::string u = lossy_text(w[i]);
        if (u.size() >= 2 && u.front() == '"' && u.back() == '"') u = u.substr(1, u.size() - 2);
        units[i] = std::move(u);
      }
      axis_units = std::move(units);
    }
    if (!utf8(w[2])) return fail(fmt::format("invalid utf-8 sequence in axis unit: {}", byte_list(w[2])));
    const std::string_view unit = w[2];
    if (unit == "s" || unit == "ms") {
      // A positive factor comes from an earlier ZPOSITIVE Elevation, which cannot go with a time
      // axis.
      if (z_factor && *z_factor > 0) return fail(std::string(kElevationWithTime));
      temporal = true;
      // Seconds get a factor of 1000 with z pointing down: with no ZPOSITIVE so far the result is
      // -1000.0, and after Depth it is -1.0 * 1000.0, the same value. For "ms" the factor is left
      // alone.
      if (unit == "s") z_factor = z_factor ? *z_factor * 1000.0 : -1000.0;
    }
    if ((requirement == true && !temporal) || (requirement == false && temporal))
      return fail(fmt::format("Feature z-axis unit ({}) is incompatible with feature class.", unit));
    return {};
  }
  if (key == "ZPOSITIVE") {
    if (w.empty() || w[0].empty()) return {};
    const char c = w[0][0];
    // Only the first letter counts: "Elevation" and "e" mean upwards, and a word starting with
    // anything else is taken as depth.
    if (c == 'E' || c == 'e') {
      // After a unit of "s" the factor is already set, so Elevation is refused here. After "ms" it
      // is still unset, and elevation_check refuses it through `temporal`.
      if (z_factor) return fail(std::string(kElevationWithTime));
      z_factor = 1.0;
      return elevation_check(*this, requirement);
    }
    // Depth sets -1.0 only where nothing is set yet, so the -1000.0 of an earlier "s" unit is
    // kept.
    if (!z_factor) {
      z_factor = -1.0;
    } else if (*z_factor >= 0) {
      return elevation_check(*this, requirement);
    }
    if (*z_factor < 0) KYR_INFO(kTarget, "ZPOSITIVE Depth mode not supported yet, inverting Z-Axis instead.");
    return {};
  }
  if (key == "PROP_ALIGNMENT") {
    if (kind == GocadObjectKind::SGrid && !w.empty()) {
      if (w[0] == "POINTS") prop_alignment = kyr_geometry::PropertyAlignment::PointAligned;
      else if (w[0] == "CELLS") prop_alignment = kyr_geometry::PropertyAlignment::CellAligned;
    }
    return {};
  }
  if (w.empty()) return {};
  // A value that cannot be read clears the field instead of failing. The last line with a key
  // therefore decides, and a cleared field makes has_regions false.
  const auto set_int = [&](std::optional<std::int64_t>& field) { field = parse_i64_text(w[0]); };
  const auto set_file = [&](std::optional<std::string>& field) {
    if (utf8(w[0])) field = std::string(w[0]);
    else field.reset();
  };
  // In a Voxet the plain FLAGS_ keys describe the region flags. In an SGrid the plain keys fill
  // separate fields, and the region flags have keys starting with REGION_; both kinds end up in
  // the same `flags_*` and `region_flags_file` fields.
  if (kind == GocadObjectKind::Voxet) {
    if (key == "FLAGS_ARRAY_LENGTH") set_int(flags_array_length);
    else if (key == "FLAGS_BIT_LENGTH") set_int(flags_bit_length);
    else if (key == "FLAGS_ESIZE") set_int(flags_esize);
    else if (key == "FLAGS_OFFSET") set_int(flags_offset);
    else if (key == "FLAGS_FILE") set_file(region_flags_file);
  } else if (kind == GocadObjectKind::SGrid) {
    if (key == "FLAGS_OFFSET") set_int(sgrid_flags_offset);
    else if (key == "FLAGS_FILE") set_file(sgrid_flags_file);
    else if (key == "REGION_FLAGS_ARRAY_LENGTH") set_int(flags_array_length);
    else if (key == "REGION_FLAGS_BIT_LENGTH") set_int(flags_bit_length);
    else if (key == "REGION_FLAGS_ESIZE") set_int(flags_esize);
    else if (key == "REGION_FLAGS_OFFSET") set_int(flags_offset);
    else if (key == "REGION_FLAGS_FILE") set_file(region_flags_file);
  }
  return {};
}

// Applies the records in file order and resolves the units last. Unlike parse_header, which calls
// apply_record itself, it fails when no record gave a name.
kyr_helper::Result<GocadGeomInfo> GocadGeomInfo::from_records(const std::vector<GocadRecord>& records,
                                                             std::optional<bool> requirement, GocadObjectKind kind) {
  GocadGeomInfo info = make(kind);
  for (const auto& r : records) KYR_TRY_VOID(info.apply_record(r, requirement));
  if (info.name.empty()) return fail("No Header found");
  KYR_TRY_VOID(info.resolve_units());
  return info;
}

namespace {

struct ReleaseSrs {
  // OSRRelease drops one reference and frees the object when none is left; unique_ptr does not
  // call this for a null handle.
  void operator()(void* h) const { OSRRelease(static_cast<OGRSpatialReferenceH>(h)); }
};
using OwnedSrs = std::unique_ptr<void, ReleaseSrs>;

/// The EPSG code of the CRS that PROJ's database names `name` exactly ("ED50 / UTM zone 31N"),
/// or of "EPSG:n". Only the database is asked: a name is never taken as a file or an address.
std::optional<int> epsg_code_named(const std::string& name) {
  // "EPSG:25831" gives 25831 without a lookup, in any letter case. A code that is not a number,
  // not positive or beyond 32 bits gives nothing, and no search by name follows.
  if (name.size() > 5 && kyr_helper::ascii_lower(name.substr(0, 5)) == "epsg:") {
    const auto n = parse_i64_text(name.substr(5));
    if (n && *n > 0 && *n <= std::numeric_limits<std::int32_t>::max()) return static_cast<int>(*n);
    return std::nullopt;
  }
  // A file of many objects names one coordinate system many times: each name is looked up once.
  static std::mutex lock;
  // Failed lookups are stored as well, as an empty code, so an unknown name is not searched for
  // again with each object.
  static std::map<std::string, std::optional<int>> looked_up;
  {
    const std::lock_guard hold(lock);
    if (const auto it = looked_up.find(name); it != looked_up.end()) return it->second;
  }
  // The context is local to this call because a PROJ context must not be used by two threads at
  // once. The mutex is not held during the search: two threads may look up the same name, and the
  // later emplace then changes nothing.
  PJ_CONTEXT* ctx = proj_context_create();
  if (ctx == nullptr) return std::nullopt;
  // The search paths GDAL was given (the PROJ data the library unpacked), where it was given some.
  if (char** paths = OSRGetPROJSearchPaths()) {
    int count = 0;
    while (paths[count] != nullptr) ++count;
    if (count > 0) proj_context_set_search_paths(ctx, count, paths);
    CSLDestroy(paths);
  }
  const PJ_TYPE types[] = {PJ_TYPE_PROJECTED_CRS, PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS,
                           PJ_TYPE_COMPOUND_CRS};
  std::optional<int> code;
  // The two numbers after the type count turn approximate matching off and limit the result to one
  // entry.
  if (PJ_OBJ_LIST* list = proj_create_from_name(ctx, "EPSG", name.c_str(), types, 4, 0, 1, nullptr)) {
    if (proj_list_get_count(list) > 0) {
      if (PJ* crs = proj_list_get(ctx, list, 0)) {
        // The code string belongs to `crs`, so it has to be parsed before proj_destroy.
        if (const char* c = proj_get_id_code(crs, 0)) {
          const auto n = parse_i64_text(c);
          if (n && *n > 0 && *n <= std::numeric_limits<std::int32_t>::max()) code = static_cast<int>(*n);
        }
        proj_destroy(crs);
      }
    }
    proj_list_destroy(list);
  }
  proj_context_destroy(ctx);
  const std::lock_guard hold(lock);
  // Keeps the cache small by emptying it as a whole; a dropped name only costs another lookup.
  if (looked_up.size() >= 64) looked_up.clear();
  looked_up.emplace(name, code);
  return code;
}

/// The SRS the coordinate system's name gives, by its EPSG code.
OwnedSrs srs_named(const std::string& name) {
  // Null stands for each kind of failure: no code for the name, no memory for the object, or a
  // code that GDAL cannot import.
  const auto code = epsg_code_named(name);
  if (!code) return nullptr;
  const kyr_helper::GdalErrorScope gdal_errors(kTarget);
  OwnedSrs srs(OSRNewSpatialReference(nullptr));
  if (!srs) return nullptr;
  if (OSRImportFromEPSG(static_cast<OGRSpatialReferenceH>(srs.get()), *code) != OGRERR_NONE) return nullptr;
  return srs;
}

/// Metres per unit of a GOCAD axis unit; none for a unit that gives no length ("unitless",
/// "none", empty) and for one the reader does not know.
std::optional<double> metres_per_unit(std::string_view u, bool& known) {
  // `known` separates the two cases without a value: a unit that is accepted but gives no length,
  // and one that resolve_units must reject.
  const std::string unit = kyr_helper::ascii_lower(u);
  known = true;
  if (unit == "m" || unit == "meter" || unit == "meters" || unit == "metre" || unit == "metres") return 1.0;
  if (unit == "ft" || unit == "feet" || unit == "foot") return 0.3048;
  // The US survey foot is 1200/3937 m, about 0.3048006 m, and so differs slightly from the 0.3048
  // m of the international foot.
  if (unit == "ftus" || unit == "usft" || unit == "us-ft" || unit == "us_ft" || unit == "survey_ft")
    return 1200.0 / 3937.0;
  if (unit == "km") return 1000.0;
  if (unit == "cm") return 0.01;
  if (unit == "mm") return 0.001;
  known = unit.empty() || unit == "unitless" || unit == "none" || unit == "s" || unit == "ms";
  return std::nullopt;
}

} // namespace

// Sets the factors that bring coordinates from the axis units to the unit of the SRS, or to metres
// where no projected SRS is found. Feet in a metre-based SRS give 0.3048, and feet in an SRS that
// itself uses the international foot give 0.3048 / 0.3048 = 1. Both factors are reset first, so a
// second call does not multiply them twice.
kyr_helper::Status GocadGeomInfo::resolve_units() {
  xy_unit_factor = 1.0;
  z_unit_factor = 1.0;
  if (!axis_units) return {};
  double srs_metres = 1.0;
  std::string srs_unit = "metre";
  if (crs_name) {
    if (const OwnedSrs srs = srs_named(*crs_name)) {
      char* unit_name = nullptr;
      const double m = OSRGetLinearUnits(static_cast<OGRSpatialReferenceH>(srs.get()), &unit_name);
      // Only a projected SRS has coordinates in a linear unit; for a geographic one the metre
      // default stays.
      if (OSRIsProjected(static_cast<OGRSpatialReferenceH>(srs.get())) && m > 0) {
        srs_metres = m;
        // The name is owned by the SRS object, which is released at the end of this block, so it
        // is copied.
        if (unit_name != nullptr) srs_unit = unit_name;
      }
    }
  }
  std::array<double, 3> factors{1.0, 1.0, 1.0};
  for (int i = 0; i < 3; ++i) {
    // A time axis has no length unit, and its scaling is already in `z_factor`.
    if (i == 2 && temporal) continue;
    bool known = false;
    const auto m = metres_per_unit((*axis_units)[i], known);
    if (!known)
      return fail(fmt::format("The axis unit \"{}\" (AXIS_UNIT) is no length unit the reader knows (m, ft, ftUS, km, "
                              "cm, mm)",
                              (*axis_units)[i]));
    // A unit without a length, such as "unitless", keeps the factor 1.0: its numbers are taken to
    // be in the SRS unit already.
    if (m) factors[i] = *m / srs_metres;
  }
  // Factors are compared, not spellings, so "m" and "metres" agree. The exact comparison works
  // because equal units go through the same division.
  if (factors[0] != factors[1])
    return fail(fmt::format("The axis units \"{}\" and \"{}\" (AXIS_UNIT) of x and y differ: the reader takes one "
                            "unit for both",
                            (*axis_units)[0], (*axis_units)[1]));
  xy_unit_factor = factors[0];
  z_unit_factor = factors[2];
  if (xy_unit_factor != 1.0 || z_unit_factor != 1.0)
    KYR_WARN(kTarget,
             "The coordinates of {} are given in \"{}\" \"{}\" \"{}\" (AXIS_UNIT) and are stored in the {} of its "
             "SRS{}: x and y multiplied by {}, z by {}",
             name, (*axis_units)[0], (*axis_units)[1], (*axis_units)[2], srs_unit,
             crs_name ? fmt::format(" {}", *crs_name) : std::string(" (metres where none is named)"), xy_unit_factor,
             z_unit_factor);
  return {};
}

// An unknown coordinate system is no error: it is logged and the header goes out without an SRS. A
// known one may still lack the PROJ string or the EPSG code, as each is filled in only if GDAL
// supplies it.
std::optional<LayerSrs> GocadGeomInfo::header_srs() const {
  if (!crs_name) return std::nullopt;
  const OwnedSrs srs = srs_named(*crs_name);
  if (!srs) {
    KYR_WARN(kTarget, "The coordinate system \"{}\" of {} is none that PROJ knows: the file offers no SRS", *crs_name,
             name);
    return std::nullopt;
  }
  auto* h = static_cast<OGRSpatialReferenceH>(srs.get());
  const kyr_helper::GdalErrorScope gdal_errors(kTarget);
  LayerSrs out;
  char* proj4 = nullptr;
  if (OSRExportToProj4(h, &proj4) == OGRERR_NONE && proj4 != nullptr) out.proj4 = std::string(proj4);
  // GDAL allocates the string, so it is released with CPLFree, which accepts null; the text was
  // copied above.
  CPLFree(proj4);
  const char* authority = OSRGetAuthorityName(h, nullptr);
  // With a null key GDAL answers for the SRS as a whole, not for one of its parts. A code from
  // another authority is not an EPSG code and is dropped.
  if (const char* code = OSRGetAuthorityCode(h, nullptr); code && authority && std::string_view(authority) == "EPSG") {
    if (auto n = parse_i64_text(code); n && *n > 0 && *n <= std::numeric_limits<std::int32_t>::max())
      out.epsg = static_cast<std::int32_t>(*n);
  }
  return out;
}

// Region flags can be read only with their full layout and file name, so one absent value counts
// as having no regions.
bool GocadGeomInfo::has_regions() const {
  return !regions.empty() && flags_array_length && flags_bit_length && flags_esize && flags_offset &&
         region_flags_file;
}

// ---- Mesh property declarations -----------------------------------------------------------

namespace {

/// One declaration line into `h`. `names`: how many of `h.names` are the object's; the strings
/// after them are kept for their room only, and the line's names are written into them first.
kyr_helper::Status property_header_line(const GocadRecord& r, MeshPropertyHeader& h, std::size_t& names) {
  const auto* e = std::get_if<record::PropertyEntry>(&r);
  if (e == nullptr) return {};
  if (e->name == "PROPERTIES") {
    for (auto w : e->words) {
      if (!utf8(w)) return fail("non-utf8 property-name found");
      // Assigning to an old string can reuse its memory. With three names left from an earlier
      // object and `names` at 0, "PROPERTIES a b" overwrites the first two and leaves `names` at
      // 2; the third is cut off later by the caller.
      if (names < h.names.size()) h.names[names].assign(w);
      else h.names.emplace_back(w);
      ++names;
    }
  } else if (e->name == "ESIZES") {
    for (auto w : e->words) {
      if (!utf8(w)) return fail("non-utf8 property-esizes found");
      std::string_view digits = w;
      // std::from_chars takes no plus sign, so one is removed first. A lone "+" is then empty and
      // is rejected below.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      unsigned v = 0;
      const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The whole word must be a number from 0 to 255, as it is stored in one byte: "3" passes,
      // while "3x", "-1" and "256" fail.
      if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() || v > 255)
        return fail("value after ESIZE is no unsigned integer");
      h.element_sizes.push_back(static_cast<std::uint8_t>(v));
    }
  } else if (e->name == "NO_DATA_VALUES") {
    for (auto w : e->words) {
      auto v = leading_number(w);
      if (!v) return fail("Failed to parse nodata value");
      h.no_data_values.push_back(*v);
    }
  } else if (e->name == "PROP_STORAGE_TYPES") {
    // A new line replaces the storage types, whereas names, sizes and no-data values of repeated
    // lines are appended.
    h.integer_storage.clear();
    for (auto w : e->words) h.integer_storage.push_back(w == "Short" || w == "Long");
  }
  return {};
}

} // namespace

// Treats the strings already in `h.names` as real names, so a header can be built up line by line.
// Call check_mesh_property_counts after the last line.
kyr_helper::Status parse_property_header_line(const GocadRecord& r, MeshPropertyHeader& h) {
  std::size_t names = h.names.size();
  return property_header_line(r, h, names);
}

// Fills in absent lists and then requires one entry per property in each, so that later code can
// use one index for all of them. A list that is present but too short is an error and is not
// filled up.
kyr_helper::Status check_mesh_property_counts(MeshPropertyHeader& h) {
  // GOCAD writers leave out ESIZES and NO_DATA_VALUES when every property has the defaults.
  if (h.element_sizes.empty()) h.element_sizes.assign(h.names.size(), 1);
  if (h.no_data_values.empty()) h.no_data_values.assign(h.names.size(), std::numeric_limits<double>::quiet_NaN());
  if (h.names.size() != h.element_sizes.size() || h.names.size() != h.no_data_values.size())
    return fail("PROPERTIES, ESIZES and NO_DATA_VALUES must have same data-count!");
  if (h.integer_storage.empty()) h.integer_storage.assign(h.names.size(), false);
  else if (h.integer_storage.size() != h.names.size())
    return fail("PROPERTIES, ESIZES and NO_DATA_VALUES must have same data-count!");
  return {};
}

// Reuses the vectors of `h` from object to object. The names are not cleared but overwritten from
// the front, while the other lists start empty.
kyr_helper::Status parse_mesh_property_header(const std::vector<GocadRecord>& records, MeshPropertyHeader& h) {
  h.element_sizes.clear();
  h.integer_storage.clear();
  h.no_data_values.clear();
  h.components.clear();
  std::size_t names = 0;
  kyr_helper::Status read;
  for (const auto& r : records) {
    read = property_header_line(r, h, names);
    // Stops at the first error, or as soon as names, sizes and no-data values have been found.
    if (!read || (names > 0 && !h.element_sizes.empty() && !h.no_data_values.empty())) break;
  }
  // Runs before the error is passed on, so names of an earlier object do not remain in `h` even
  // after a failure.
  h.names.resize(names);
  KYR_TRY_VOID(std::move(read));
  return check_mesh_property_counts(h);
}

kyr_helper::Result<MeshPropertyHeader> parse_mesh_property_header(const std::vector<GocadRecord>& records) {
  MeshPropertyHeader h;
  KYR_TRY_VOID(parse_mesh_property_header(records, h));
  return h;
}

std::vector<HeaderPropertyDescriptor> header_mesh_info(const MeshPropertyHeader& h) {
  std::vector<HeaderPropertyDescriptor> out;
  // One property per component, named as the reading names them: a vector property "v" of
  // ESIZES 3 is "v", "v_1" and "v_2".
  const std::size_t count = std::min({h.names.size(), h.integer_storage.size(), h.element_sizes.size()});
  // The smallest length bounds the loop, so an `h` that has not been through the count check is
  // not read past its end. A size of 0 yields no descriptor.
  for (std::size_t i = 0; i < count; ++i) {
    const ParserPropertyType type = h.integer_storage[i] ? ParserPropertyType::Int64 : ParserPropertyType::Float64;
    for (std::size_t c = 0; c < h.element_sizes[i]; ++c)
      out.push_back(HeaderPropertyDescriptor{c == 0 ? h.names[i] : fmt::format("{}_{}", h.names[i], c), 0, type});
  }
  return out;
}

// The tag alone is not enough: an attribute with the Color tag whose value holds another type is
// passed over, and the search goes on.
std::optional<kyr_geometry::color::Color> find_color_item(const kyr_geometry::AttributeList& attributes) {
  for (const auto& [key, value] : attributes) {
    if (key.tag() != kyr_geometry::ObjectAttributeKey::Tag::Color) continue;
    if (const auto* c = std::get_if<kyr_geometry::color::Color>(&value.value)) return *c;
  }
  return std::nullopt;
}

// A plain "color" entry comes first, then the key of the drawing style that fits the kind. No
// block or no key gives an empty result, but a colour that parse_color rejects is an error.
kyr_helper::Result<std::optional<kyr_geometry::color::Color>> header_object_color(
    const std::vector<GocadRecord>& records, GocadObjectKind kind) {
  const auto* m = first_header_block(records);
  if (m == nullptr) return std::optional<kyr_geometry::color::Color>{};
  std::string_view key = "color";
  if (m->entries.find(key) == m->entries.end()) {
    switch (kind) {
    case GocadObjectKind::PLine: key = "*line*color"; break;
    case GocadObjectKind::VSet: key = "*atoms*color"; break;
    case GocadObjectKind::TSolid:
    case GocadObjectKind::TSurf:
    case GocadObjectKind::GSurf2D: key = "*solid*color"; break;
    default: return std::optional<kyr_geometry::color::Color>{};
    }
  }
  auto it = m->entries.find(key);
  if (it == m->entries.end()) return std::optional<kyr_geometry::color::Color>{};
  KYR_TRY(auto c, parse_color(it->second));
  return std::optional<kyr_geometry::color::Color>(c);
}

// ---- Regions -----------------------------------------------------------------------------

kyr_helper::Status parse_region_line(const GocadRecord& r, std::vector<RegionEntry>& regions) {
  const auto* e = std::get_if<record::PropertyEntry>(&r);
  if (e == nullptr || e->name != "REGION") return {};
  if (e->words.size() < 2) return fail("Invalid Region entry");
  if (!utf8(e->words[0])) return fail(fmt::format("invalid utf-8 sequence in region name: {}", byte_list(e->words[0])));
  if (!utf8(e->words[1])) return fail(fmt::format("invalid utf-8 sequence in region bit: {}", byte_list(e->words[1])));
  auto bit = parse_i64_text(e->words[1]);
  if (!bit) return fail(fmt::format("invalid digit found in region bit: {}", e->words[1]));
  regions.push_back(RegionEntry{std::string(e->words[0]), *bit});
  return {};
}

// Copies the first HEADER block into strings of its own, so the map no longer depends on the text
// the records point into. `slot` is filled only once all entries are valid and stays empty on an
// error.
kyr_helper::Status take_header_map(const GocadRecord& r, std::optional<HeaderMap>& slot) {
  if (slot) return {};
  const auto* m = std::get_if<record::PropertyMap>(&r);
  if (m == nullptr || m->name != "HEADER") return {};
  HeaderMap map;
  for (const auto& [k, v] : m->entries) {
    if (!utf8(k) || !utf8(v))
      return fail(fmt::format("invalid utf-8 sequence in header entry: {}", byte_list(utf8(k) ? v : k)));
    map.insert_or_assign(std::string(k), std::string(v));
  }
  slot = std::move(map);
  return {};
}

namespace {
/// The colour of "#" and exactly six hexadecimal digits, each byte divided by 255; nothing for
/// any other text.
std::optional<kyr_geometry::color::ColorNoAlpha> hex_colour_no_alpha(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    const char c = text[1 + i];
    if (c >= '0' && c <= '9') v[i] = c - '0';
    else if (c >= 'a' && c <= 'f') v[i] = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v[i] = c - 'A' + 10;
    else return std::nullopt;
  }
  // "#FF8000" has the digit pairs 255, 128 and 0 and gives 1.0, about 0.502 and 0.0.
  return kyr_geometry::color::ColorNoAlpha{static_cast<float>((v[0] * 16 + v[1]) / 255.0),
                                           static_cast<float>((v[2] * 16 + v[3]) / 255.0),
                                           static_cast<float>((v[4] * 16 + v[5]) / 255.0)};
}
constexpr kyr_geometry::color::ColorNoAlpha kGrey{0.8f, 0.8f, 0.8f};

/// The region name and colour of a "*regions*<name>*solid*color" entry whose value is a readable
/// colour; nothing for any other entry.
std::optional<std::pair<std::string_view, kyr_geometry::color::ColorNoAlpha>>
region_color_entry(std::string_view key, std::string_view value) {
  constexpr std::string_view prefix = "*regions*";
  constexpr std::string_view suffix = "*solid*color";
  // The length must exceed 9 + 12 = 21, so the name has at least one character and prefix and
  // suffix cannot overlap: "*regions*A*solid*color" has 22 characters and gives "A".
  if (key.size() <= prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix))
    return std::nullopt;
  auto c = hex_colour_no_alpha(value);
  if (!c) return std::nullopt;
  return std::pair{key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()), *c};
}
} // namespace

// Builds one table entry per region, in grey where the header has no readable colour for it.
// Colours of names that are not in `regions` are left out. An unreadable region colour is no
// error, but a header without a name is.
kyr_helper::Result<RegionColorTable> region_colormap_from_header(const HeaderMap& header,
                                                                 const std::vector<RegionEntry>& regions) {
  auto name = header.find("name");
  if (name == header.end()) return fail("Geometry name not found.");
  std::vector<std::pair<std::string_view, kyr_geometry::color::ColorNoAlpha>> colors;
  // The collected names are views into the keys of `header`, which outlives them here.
  for (const auto& [k, v] : header) {
    if (auto entry = region_color_entry(k, v)) colors.push_back(*entry);
  }
  RegionColorTable table;
  table.name = "m_regions_" + name->second;
  table.missing_color = kGrey;
  table.missing_transparent = true;
  for (const auto& r : regions) {
    kyr_geometry::color::ColorNoAlpha c = kGrey;
    for (const auto& [n, region_color] : colors) {
      if (n == r.name) {
        c = region_color;
        break;
      }
    }
    table.entries.push_back(kyr_geometry::color::ColormapQuantum{r.name, c, r.bit, r.name});
  }
  // The stable sort keeps regions of equal ordering in the sequence of `regions`.
  std::stable_sort(table.entries.begin(), table.entries.end(),
                   [](const auto& a, const auto& b) { return a.ordering < b.ordering; });
  return table;
}

// Returns owned copies of the first HEADER block's entries, or an empty list without such a block.
kyr_helper::Result<std::vector<std::pair<std::string, std::string>>> header_attributes(
    const std::vector<GocadRecord>& records) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* m = first_header_block(records);
  if (m == nullptr) return out;
  for (const auto& [k, v] : m->entries) {
    // The name and the object colour have fields of their own in the file header, so they are not
    // repeated as attributes. Region colour keys are not in this list and stay.
    if (k == "name" || k == "color" || k == "*line*color" || k == "*solid*color" || k == "*atoms*color") continue;
    if (!utf8(k) || !utf8(v))
      return fail(fmt::format("invalid utf-8 sequence in header entry: {}", byte_list(utf8(k) ? v : k)));
    out.emplace_back(std::string(k), std::string(v));
  }
  return out;
}

FeatureGeometryType feature_type_of(GocadObjectKind k) {
  // Without a default label, compilers can warn when a new kind is not handled here. A value
  // outside the enumeration falls through to Undefined.
  switch (k) {
  case GocadObjectKind::TSolid: return FeatureGeometryType::Tetrahedral;
  case GocadObjectKind::TSurf: return FeatureGeometryType::Tin;
  case GocadObjectKind::Voxet: return FeatureGeometryType::Voxet;
  case GocadObjectKind::SGrid: return FeatureGeometryType::SGrid;
  case GocadObjectKind::GSurf2D: return FeatureGeometryType::ElevationGrid;
  case GocadObjectKind::PLine: return FeatureGeometryType::MultiLine;
  case GocadObjectKind::VSet: return FeatureGeometryType::PointSet;
  }
  return FeatureGeometryType::Undefined;
}

// Undefined as a filter accepts each kind. A PLine passes for two filters, MultiLine by its own
// type and Profile by the extra rule below.
bool filter_accepts(FeatureGeometryType filter, GocadObjectKind k) {
  if (filter == FeatureGeometryType::Undefined || filter == feature_type_of(k)) return true;
  return k == GocadObjectKind::PLine && filter == FeatureGeometryType::Profile;
}

} // namespace kyr_parsers::gocad
