/*
 * Classifies netCDF coordinate variables and checks that their values are evenly spaced.
 * Classification reads a variable's text attributes, treats an absent one as empty text, and tries
 * the clues in a fixed order, so a strong clue such as geographic units outranks the variable's
 * name. The regularity check works apart from that: it reads the values themselves and uses the
 * axis and variable names it is given only in its refusal. Nothing is kept between calls.
 */
#include "axes.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kyr_parsers::netcdf {

namespace {

/// The text of a char attribute, or of a single string one; nothing otherwise.
std::optional<std::string> text_attribute(int nc, int var, const char* name) {
  // An absent attribute, one of another type and a failed read all give nullopt, so callers cannot
  // tell them apart; an empty char attribute gives an empty string instead.
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(nc, var, name, &type, &len) != NC_NOERR) return std::nullopt;
  if (type == NC_CHAR) {
    std::string text(len, '\0');
    if (len > 0 && nc_get_att_text(nc, var, name, text.data()) != NC_NOERR) return std::nullopt;
    // Some writers count a closing NUL.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  if (type == NC_STRING && len == 1) {
    char* text = nullptr;
    if (nc_get_att_string(nc, var, name, &text) != NC_NOERR) return std::nullopt;
    std::string out = text != nullptr ? text : "";
    // The library allocated this string, so it is released here, after the copy into `out`.
    nc_free_string(1, &text);
    return out;
  }
  return std::nullopt;
}

// Lowercases and trims spaces, so that " Up " compares equal to "up". The cast to unsigned char is
// needed because std::tolower is undefined for negative char values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Surrounding blanks say nothing.
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), s) != texts.end();
}

/// The geographic axis that CF units or a standard name make of a coordinate, if any.
std::optional<AxisKind> geographic(std::string_view units, std::string_view standard_name) {
  // Units are matched exactly, case included, since the accepted spellings differ by case;
  // standard names arrive already lowercased. Either clue is enough.
  if (one_of(units, {"degrees_north", "degree_north", "degree_N", "degrees_N", "degreeN", "degreesN"}) ||
      one_of(standard_name, {"latitude", "grid_latitude"}))
    return AxisKind::Latitude;
  if (one_of(units, {"degrees_east", "degree_east", "degree_E", "degrees_E", "degreeE", "degreesE"}) ||
      one_of(standard_name, {"longitude", "grid_longitude"}))
    return AxisKind::Longitude;
  return std::nullopt;
}

bool vertical_standard_name(std::string_view s) {
  return one_of(s, {"depth", "height", "altitude", "height_above_mean_sea_level", "height_above_reference_ellipsoid",
                    "height_above_geopotential_datum", "depth_below_geoid", "depth_below_sea_floor"});
}

} // namespace

std::string_view axis_kind_name(AxisKind kind) {
  switch (kind) {
  case AxisKind::X: return "x";
  case AxisKind::Y: return "y";
  case AxisKind::Z: return "z";
  case AxisKind::Time: return "time";
  case AxisKind::Longitude: return "longitude";
  case AxisKind::Latitude: return "latitude";
  default: return "unknown";
  }
}

CoordinateAxis axis_of_coordinate(int nc, int var, std::string_view name) {
  CoordinateAxis out;
  // Kept as written, not lowercased: geographic() needs the case, and callers receive this text.
  out.units = text_attribute(nc, var, "units").value_or("");
  const std::string standard_name = lower(text_attribute(nc, var, "standard_name").value_or(""));
  const std::string axis = lower(text_attribute(nc, var, "axis").value_or(""));
  const std::optional<std::string> positive = text_attribute(nc, var, "positive");
  // Comes before the "axis" attribute, so a variable in degrees_north with axis "Y" becomes
  // Latitude, not Y.
  if (const auto g = geographic(out.units, standard_name)) {
    out.kind = *g;
    return out;
  }
  // The first match wins. Time is tested before "positive", whose mere presence makes a Z axis
  // whatever its value, and the bare name counts only when no attribute has decided.
  if (axis == "x") out.kind = AxisKind::X;
  else if (axis == "y") out.kind = AxisKind::Y;
  else if (axis == "z") out.kind = AxisKind::Z;
  else if (axis == "t" || standard_name == "time" || out.units.find(" since ") != std::string::npos) out.kind = AxisKind::Time;
  else if (positive || vertical_standard_name(standard_name)) out.kind = AxisKind::Z;
  else if (standard_name == "projection_x_coordinate") out.kind = AxisKind::X;
  else if (standard_name == "projection_y_coordinate") out.kind = AxisKind::Y;
  else if (const std::string n = lower(name); n == "x" || n == "y" || n == "z")
    out.kind = n == "x" ? AxisKind::X : n == "y" ? AxisKind::Y : AxisKind::Z;
  // Applies however Z was reached, by name too. An explicit "up" on a depth leaves `down` false.
  if (out.kind == AxisKind::Z) {
    // "positive" decides; a depth without one counts downwards, as its standard name says.
    out.down = positive ? lower(*positive) == "down" : standard_name.starts_with("depth");
  }
  return out;
}

// Axes of fewer than three values have no second step to compare and pass once their type and
// values can be read.
kyr_helper::Status check_regular_axis(int nc, int var, std::string_view axis, std::string_view name, std::size_t n) {
  nc_type type = NC_NAT;
  if (const int st = nc_inq_vartype(nc, var, &type); st != NC_NOERR) return kyr_helper::fail_message(nc_strerror(st));
  // The rounding of one stored value: integers are exact.
  const double eps = type == NC_FLOAT ? FLT_EPSILON : type == NC_DOUBLE ? DBL_EPSILON : 0.0;
  constexpr std::size_t kSlab = std::size_t{1} << 16;
  std::vector<double> values;
  double v0 = 0, v1 = 0, previous = 0;
  for (std::size_t first = 0; first < n; first += kSlab) {
    std::size_t count = std::min(kSlab, n - first);
    values.resize(count);
    if (const int st = nc_get_vara_double(nc, var, &first, &count, values.data()); st != NC_NOERR)
      return kyr_helper::fail_message(nc_strerror(st));
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = first + k;
      const double v = values[k];
      if (i == 0) v0 = v;
      if (i == 1) v1 = v;
      if (i >= 2) {
        // Comparing with the first step, not the preceding one, keeps small changes from adding up
        // unnoticed. For float values 0, 0.1, 0.2, 0.3, the last bound is about 4 * 1.19e-7 * 0.6
        // = 2.9e-7.
        const double step = v - previous, first_step = v1 - v0;
        // Each step carries the rounding of its two ends; a margin of four times that.
        const double bound = 4 * eps * (std::abs(v) + std::abs(previous) + std::abs(v1) + std::abs(v0));
        // Written as a negated <= so that a NaN, for which every comparison is false, is refused.
        if (!(std::abs(step - first_step) <= bound))
          return kyr_helper::fail_message(fmt::format(
              "The {} axis (variable {}) is not regular: its step {}, from {} to {}, is {} where its first step is {}; "
              "the reader takes axes of equal steps only",
              axis, name, i, previous, v, step, first_step));
      }
      // Outlives the slab: value 65536, the first of the second slab, is compared with value 65535
      // of the first.
      previous = v;
    }
  }
  return {};
}

} // namespace kyr_parsers::netcdf
