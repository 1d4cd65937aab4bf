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

void write_name(DebugWriter& w, std::string_view name, unsigned tag) {
  if (name.empty()) w.raw(fmt::format("Unknown({})", tag));
  else w.raw(name);
}

} // namespace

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

Status point_json(std::ostream& out, double x, double y, double z) {
  out << R"({"x":)" << json_number(x) << R"(,"y":)" << json_number(y) << R"(,"z":)" << json_number(z) << '}';
  if (!out) return std::unexpected(ErrorReport::io(std::make_error_code(std::errc::io_error), {}).context("Failed to write a JSON point"));
  return {};
}

} // namespace kyr_helper
