#include "kyr_helper/names.hpp"

#include <charconv>
#include <cmath>

#include "kyr_helper/number_text.hpp"

namespace kyr_helper {

namespace {

template <std::size_t N>
std::string_view lookup(const std::array<std::string_view, N>& names, std::uint8_t tag) {
  return tag < N ? names[tag] : std::string_view{};
}

/// An optional "+" and one or more digits whose value fits an unsigned 64-bit integer.
bool is_counter(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && ptr == t.data() + t.size();
}

void write_name(DebugWriter& w, std::string_view name, unsigned tag) {
  if (name.empty()) w.raw(fmt::format("Unknown({})", tag));
  else w.raw(name);
}

} // namespace

std::string_view name_of(FileFormat v) {
  switch (v) {
#define KYR_FILE_FORMAT_NAME_(m)                                                                   \
  case FileFormat::m: return #m;
    KYR_FILE_FORMAT_NAME_(SFS) KYR_FILE_FORMAT_NAME_(SFSPLUS) KYR_FILE_FORMAT_NAME_(GOCAD)
    KYR_FILE_FORMAT_NAME_(X3DOMBIN) KYR_FILE_FORMAT_NAME_(ISATIS) KYR_FILE_FORMAT_NAME_(CSV)
    KYR_FILE_FORMAT_NAME_(I3S) KYR_FILE_FORMAT_NAME_(USD) KYR_FILE_FORMAT_NAME_(IFC)
    KYR_FILE_FORMAT_NAME_(SEGY) KYR_FILE_FORMAT_NAME_(SEGYPOINT) KYR_FILE_FORMAT_NAME_(SEGYLINE)
    KYR_FILE_FORMAT_NAME_(OBJ) KYR_FILE_FORMAT_NAME_(STL) KYR_FILE_FORMAT_NAME_(GPKG)
    KYR_FILE_FORMAT_NAME_(SHP) KYR_FILE_FORMAT_NAME_(KYRWEBPOP) KYR_FILE_FORMAT_NAME_(KYRWEBBIN)
    KYR_FILE_FORMAT_NAME_(SHPCOLLECTION) KYR_FILE_FORMAT_NAME_(GLTF) KYR_FILE_FORMAT_NAME_(KML)
    KYR_FILE_FORMAT_NAME_(SHPPOINTCLOUD) KYR_FILE_FORMAT_NAME_(RESQML)
    KYR_FILE_FORMAT_NAME_(GEOTIFF) KYR_FILE_FORMAT_NAME_(TILES3D) KYR_FILE_FORMAT_NAME_(NETCDF)
    KYR_FILE_FORMAT_NAME_(FDSN) KYR_FILE_FORMAT_NAME_(SAXQUAKE)
    KYR_FILE_FORMAT_NAME_(GPKGPOINTCLOUD) KYR_FILE_FORMAT_NAME_(GEOH5)
    KYR_FILE_FORMAT_NAME_(PICKED_SEGY_HORIZONS) KYR_FILE_FORMAT_NAME_(SURPAC)
    KYR_FILE_FORMAT_NAME_(COMPOSITE_PROFILE_PARSER) KYR_FILE_FORMAT_NAME_(VTK)
#undef KYR_FILE_FORMAT_NAME_
  }
  return {};
}

std::string_view name_of(FileGeometryType v) {
  static constexpr std::array<std::string_view, 11> names = {
      "Undefined", "PointSet", "MultiLine", "Tin", "Tetrahedral", "Voxet",
      "SGrid",     "Profile",  "ElevationGrid", "Segy2D", "Segy3D"};
  return lookup(names, static_cast<std::uint8_t>(v));
}

std::string_view name_of(FilePropertyType v) {
  static constexpr std::array<std::string_view, 10> names = {
      "Int64", "Float32", "Float64", "Bool", "String", "VecInt64", "VecFloat32", "VecFloat64",
      "VecBool", "Timestamp"};
  return lookup(names, static_cast<std::uint8_t>(v));
}

std::string_view name_of(WebPropertyType v) {
  static constexpr std::array<std::string_view, 10> names = {
      "Int64", "Float32", "Float64", "Bool", "String", "VecInt64", "VecFloat64", "VecFloat32",
      "VecBool", "Timestamp"};
  return lookup(names, static_cast<std::uint8_t>(v));
}

std::string_view name_of(GocadObjectType v) {
  static constexpr std::array<std::string_view, 7> names = {"TSolid", "TSurf", "Voxet", "SGrid",
                                                            "GSurf2D", "PLine", "VSet"};
  return lookup(names, static_cast<std::uint8_t>(v));
}

void debug_write(DebugWriter& w, FileFormat v) { write_name(w, name_of(v), unsigned(v)); }
void debug_write(DebugWriter& w, FileGeometryType v) { write_name(w, name_of(v), unsigned(v)); }
void debug_write(DebugWriter& w, FilePropertyType v) { write_name(w, name_of(v), unsigned(v)); }
void debug_write(DebugWriter& w, WebPropertyType v) { write_name(w, name_of(v), unsigned(v)); }
void debug_write(DebugWriter& w, GocadObjectType v) { write_name(w, name_of(v), unsigned(v)); }

std::string gocad_value_text(GocadPropertyValue value) {
  return std::visit(
      [](auto&& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if (!v) return std::string(kGocadNoData);
        if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          return fmt::format("{}", *v);
        } else if constexpr (std::is_same_v<T, std::optional<float>>) {
          return shortest_fixed_text(*v);
        } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
          return *v ? "1" : "0";
        } else {
          return std::move(*v);
        }
      },
      std::move(value));
}

Result<std::string> sfs_property_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return fail_message("Invalid filename (no extension)");
  const std::string_view extension = name.substr(dot);
  const std::string_view stem = name.substr(0, dot);
  const auto underscore = stem.rfind('_');
  if (underscore != std::string_view::npos && is_counter(stem.substr(underscore + 1))) {
    std::string out(stem.substr(0, underscore));
    out += "_property_";
    out += stem.substr(underscore + 1);
    out += extension;
    return out;
  }
  std::string out(stem);
  out += "_property";
  out += extension;
  return out;
}

Status point_json(std::ostream& out, double x, double y, double z) {
  out << R"({"x":)" << json_number(x) << R"(,"y":)" << json_number(y) << R"(,"z":)" << json_number(z) << '}';
  if (!out) return std::unexpected(ErrorReport::io(std::make_error_code(std::errc::io_error), {}).context("Failed to write a JSON point"));
  return {};
}

} // namespace kyr_helper
