// The netCDF grid reader over odd but well-formed files: the fuzz bytes choose a file that
// netCDF-C then writes (classic or netCDF-4; dimension names, orders and lengths up to 2^31 along
// one axis; coordinate and data variables of any type, written whole, in part or not at all;
// titles, missing values, EPSG codes and "coordinates" attributes; the CF attributes that decode
// the values, scale_factor, add_offset, _FillValue, missing_value lists, valid_range, valid_min,
// valid_max and _Unsigned, and those that find the axes and the variables that serve others,
// axis, positive, standard_name and bounds), and the reader and the header read it.

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.hpp"
#include "kyr_parsers/netcdf/reader.hpp"

namespace {

using kyr_parsers::fuzz::Choices;

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = kyr_parsers::fuzz::process_folder("netcdf");
  return dir;
}

/// A value of a variable: now and then the default fill value, else a small number.
double number(Choices& c) {
  const std::uint8_t b = c.byte();
  if (b == 255) return 9.96921e36; // the default fill value
  return static_cast<double>(static_cast<std::int8_t>(b)) * (c.byte() % 2 ? 0.5 : 10.0);
}

/// Writes a numeric attribute of `n` values the bytes choose, in `type`; netCDF-C refuses some
/// (a _FillValue not of the variable's type), which leaves the file as it was.
void put_numbers(int nc, int var, const char* name, nc_type type, std::size_t n, Choices& c) {
  std::vector<double> v(n);
  for (auto& x : v) x = number(c);
  nc_put_att_double(nc, var, name, type, n, v.data());
}

/// The CF attributes that decode a data variable's values, each where a bit of one byte asks
/// for it: packing, fill and missing values (one or a list), valid ranges and "_Unsigned".
void write_decoding(int nc, int var, nc_type t, Choices& c) {
  if (t == NC_CHAR || t == NC_STRING) return;
  const std::uint8_t bits = c.byte();
  const nc_type packing[] = {NC_FLOAT, NC_DOUBLE, NC_SHORT, NC_INT};
  const auto any_type = [&] { return packing[c.pick(4)]; };
  if (bits & 1) put_numbers(nc, var, "scale_factor", any_type(), 1, c);
  if (bits & 2) put_numbers(nc, var, "add_offset", any_type(), 1, c);
  if (bits & 4) put_numbers(nc, var, "_FillValue", c.pick(4) == 0 ? any_type() : t, 1, c);
  if (bits & 8) put_numbers(nc, var, "missing_value", c.flag() ? t : any_type(), 1 + c.pick(12), c);
  if (bits & 16) put_numbers(nc, var, "valid_range", c.flag() ? t : any_type(), c.pick(4), c);
  if (bits & 32) put_numbers(nc, var, "valid_min", t, 1, c);
  if (bits & 64) put_numbers(nc, var, "valid_max", t, 1, c);
  if (bits & 128) {
    const char* texts[] = {"true", "True", "false", "TRUE"};
    const char* text = texts[c.pick(4)];
    nc_put_att_text(nc, var, "_Unsigned", std::string_view(text).size(), text);
  }
}

/// The CF attributes that tell what a coordinate variable is an axis of, each where a bit of
/// one byte asks for it; "bounds" may name a data variable, which then serves the coordinate.
void write_axis_attributes(int nc, int var, Choices& c) {
  const std::uint8_t bits = c.byte();
  const auto text = [&](const char* name, std::initializer_list<const char*> choices) {
    const char* chosen = *(choices.begin() + c.pick(choices.size()));
    nc_put_att_text(nc, var, name, std::string_view(chosen).size(), chosen);
  };
  if (bits & 1) text("axis", {"X", "Y", "Z", "T", "x", "Q"});
  if (bits & 2) text("positive", {"up", "down", "DOWN", "sideways"});
  if (bits & 4)
    text("standard_name", {"depth", "height", "projection_x_coordinate", "projection_y_coordinate", "time",
                           "latitude", "longitude"});
  if (bits & 8) text("bounds", {"v0", "v1", "x", "nowhere"});
  if (bits & 16) text("units", {"m", "degrees_east", "days since 2000-01-01", "1"});
}

void write_values(int nc, int var, nc_type type, const std::vector<std::size_t>& lengths, Choices& c, bool whole) {
  std::vector<std::size_t> start(lengths.size(), 0), count(lengths.size(), 1);
  std::size_t n = 1;
  for (std::size_t d = 0; d < lengths.size(); ++d) {
    // A small block at the origin, or the whole variable when it is small.
    count[d] = whole ? lengths[d] : std::min<std::size_t>(lengths[d], 1 + c.pick(3));
    n *= count[d];
  }
  if (n == 0 || n > 4096) return;
  if (type == NC_CHAR) {
    std::vector<char> v(n, 'a');
    nc_put_vara_text(nc, var, start.data(), count.data(), v.data());
    return;
  }
  if (type == NC_STRING) return;
  std::vector<double> v(n);
  for (auto& x : v) x = number(c);
  nc_put_vara_double(nc, var, start.data(), count.data(), v.data());
}

bool write_file(const std::string& path, Choices& c) {
  const bool nc4 = c.flag();
  int nc = 0;
  if (nc_create(path.c_str(), (nc4 ? NC_NETCDF4 : NC_CLASSIC_MODEL) | NC_CLOBBER, &nc) != NC_NOERR) return false;
  if (!nc4) nc_set_fill(nc, NC_NOFILL, nullptr);
  const char* names[] = {"x", "y", "z", "t", "lat", "lon"};
  // Three dimensions, x, y and z in some order, one of them perhaps renamed.
  int dims[3] = {};
  std::size_t lengths[3] = {};
  const std::size_t big_axis = c.pick(4); // 3: none
  for (int k = 0; k < 3; ++k) {
    std::size_t n = c.pick(5);
    if (nc4 && static_cast<std::size_t>(k) == big_axis) n = std::size_t{1} << (10 + c.pick(22));
    lengths[k] = n;
    const char* name = c.pick(8) == 0 ? names[3 + c.pick(3)] : names[k];
    if (nc_def_dim(nc, name, n, &dims[k]) != NC_NOERR) return nc_close(nc), false;
  }
  const nc_type types[] = {NC_DOUBLE, NC_FLOAT, NC_SHORT, NC_INT, NC_INT64, NC_UBYTE, NC_CHAR, NC_STRING, NC_BYTE};
  auto type = [&] {
    const nc_type t = types[c.pick(9)];
    return !nc4 && (t == NC_INT64 || t == NC_UBYTE || t == NC_STRING) ? NC_DOUBLE : t;
  };
  struct Var {
    int id;
    nc_type type;
    std::vector<std::size_t> lengths;
  };
  std::vector<Var> vars;
  // Coordinates over their own dimension (or, now and then, over two).
  for (int k = 0; k < 3; ++k) {
    if (c.pick(10) == 0) continue;
    const nc_type t = c.pick(4) == 0 ? type() : NC_DOUBLE;
    int v = 0;
    int over[2] = {dims[k], dims[(k + 1) % 3]};
    const int rank = c.pick(10) == 0 ? 2 : 1;
    if (nc_def_var(nc, names[k], t, rank, over, &v) != NC_NOERR) continue;
    // Large variables are chunked, so that HDF5 does not write fill values over all of them.
    const std::size_t total = lengths[k] * (rank == 2 ? lengths[(k + 1) % 3] : 1);
    if (nc4 && total > 1024) {
      std::size_t chunk[2] = {std::clamp<std::size_t>(lengths[k], 1, 1024), 1};
      nc_def_var_chunking(nc, v, NC_CHUNKED, chunk);
    }
    std::vector<std::size_t> l{lengths[k]};
    if (rank == 2) l.push_back(lengths[(k + 1) % 3]);
    if (k == 0 && c.flag()) {
      const int code = static_cast<int>(c.pick(4)) == 0 ? -1 : 25832;
      if (c.flag()) nc_put_att_int(nc, v, "epsg", NC_INT, 1, &code);
      else nc_put_att_text(nc, v, "epsg", 5, "25832");
    }
    if (c.pick(4) == 0) nc_put_att_text(nc, v, "units", 13, "degrees_north");
    write_axis_attributes(nc, v, c);
    vars.push_back({v, t, l});
  }
  // Data variables over the three dimensions in an order the bytes choose.
  const std::size_t data_count = c.pick(4);
  for (std::size_t n = 0; n < data_count; ++n) {
    const int orders[6][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}};
    const int* o = orders[c.pick(8) % 6];
    int over[3] = {dims[o[0]], dims[o[1]], dims[o[2]]};
    const nc_type t = c.pick(3) == 0 ? type() : NC_DOUBLE;
    const std::string name = "v" + std::to_string(n);
    int v = 0;
    if (nc_def_var(nc, name.c_str(), t, 3, over, &v) != NC_NOERR) continue;
    const bool big = lengths[0] * lengths[1] * lengths[2] > 4096;
    if (nc4 && (big || c.flag())) {
      std::size_t chunk[3] = {std::min<std::size_t>(std::max<std::size_t>(lengths[o[0]], 1), 64),
                              std::min<std::size_t>(std::max<std::size_t>(lengths[o[1]], 1), 64),
                              std::min<std::size_t>(std::max<std::size_t>(lengths[o[2]], 1), 64)};
      nc_def_var_chunking(nc, v, NC_CHUNKED, chunk);
    }
    if (c.flag()) {
      const double m = number(c);
      if (c.flag()) nc_put_att_double(nc, v, "missing_value", t == NC_FLOAT ? NC_FLOAT : NC_DOUBLE, 1, &m);
      else {
        // The float fill value does not fit an int attribute: use netCDF's int fill instead.
        const int i = std::abs(m) < 2e9 ? static_cast<int>(m) : NC_FILL_INT;
        nc_put_att_int(nc, v, "missing_value", NC_INT, 1, &i);
      }
    }
    if (c.pick(6) == 0) {
      const std::string_view coordinates = c.flag() ? "x y" : "lat lon";
      nc_put_att_text(nc, v, "coordinates", coordinates.size(), coordinates.data());
    }
    write_decoding(nc, v, t, c);
    if (c.pick(8) == 0) {
      const std::string_view served = c.flag() ? "volume: v0" : "v1";
      nc_put_att_text(nc, v, c.flag() ? "cell_measures" : "ancillary_variables", served.size(), served.data());
    }
    vars.push_back({v, t, {lengths[o[0]], lengths[o[1]], lengths[o[2]]}});
  }
  switch (c.pick(4)) {
  case 0: break;
  case 1:
    if (nc4) {
      const char* title = "grid";
      nc_put_att_string(nc, NC_GLOBAL, "title", 1, &title);
      break;
    }
    [[fallthrough]];
  default: nc_put_att_text(nc, NC_GLOBAL, "title", 4, "grid"); break;
  }
  if (c.flag()) {
    const double version = number(c);
    nc_put_att_double(nc, NC_GLOBAL, "version", NC_DOUBLE, 1, &version);
  }
  if (nc_enddef(nc) != NC_NOERR) return nc_close(nc), false;
  for (const auto& v : vars) {
    const std::size_t written = c.pick(3); // 0: none, 1: a block, 2: whole (when small)
    if (written == 0 && nc4) continue;
    write_values(nc, v.id, v.type, v.lengths, c, written == 2 || !nc4);
  }
  return nc_close(nc) == NC_NOERR;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Choices c(data, size);
  const std::string path = (folder() / "f.nc").string();
  std::filesystem::remove(path);
  if (!write_file(path, c)) return 0;
  const kyr_parsers::FileSource source{kyr_parsers::InputDirectory{folder()}};
  (void)kyr_parsers::netcdf::parse_header(source, "f.nc");
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::netcdf::NetCdfParser(), source, "f.nc");
  std::filesystem::remove(path); // only the file of an input that stops the run stays behind
  return 0;
}
