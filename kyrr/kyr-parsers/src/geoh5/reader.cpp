#include "kyr_parsers/geoh5/reader.hpp"

#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "../located.hpp"
#include "../hdf5/aligned_reads.hpp"
#include "../hdf5/hdf5_support.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/colormap/geoh5_entries.hpp"

namespace kyr_parsers::geoh5 {

namespace {

using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
using FeatureType = FeatureGeometryType;

/// Elements read from a dataset at a time.
constexpr hsize_t kBlock = hsize_t{1} << 16;

/// A data item that becomes a property.
struct Descriptor {
  std::string link; ///< the item's link name under "Data", by which its values are read
  std::string id;
  std::string name;
  bool cell_aligned = false;
  ParserPropertyType data_type = ParserPropertyType::Float64;
  H5Kind kind = H5Kind::Unsupported;
};

std::optional<ParserPropertyType> property_kind_of(H5Kind k, std::string& why) {
  if (is_integer(k)) return ParserPropertyType::Int64;
  switch (k) {
  case H5Kind::F32: return ParserPropertyType::Float32;
  case H5Kind::F64: return ParserPropertyType::Float64;
  case H5Kind::Bool: return ParserPropertyType::Bool;
  case H5Kind::StringUnicode:
  case H5Kind::StringAscii: return ParserPropertyType::String;
  case H5Kind::H5Color: why = "Color properties are unsupported."; return std::nullopt;
  default: why = "Unknown unsupported property type in GeoH5"; return std::nullopt;
  }
}

Result<std::optional<Descriptor>> read_property_descriptor(hid_t data_group, const std::string& link) {
  KYR_TRY(const Hid entry, open_group(data_group, link.c_str()));
  Descriptor d;
  d.link = link;
  KYR_TRY(d.id, read_string_attribute(entry.get(), "ID"));
  KYR_TRY(d.name, read_string_attribute(entry.get(), "Name"));
  KYR_TRY(const std::string association, read_string_attribute(entry.get(), "Association"));
  if (association == "Object") {
    KYR_INFO(kHelperTarget, "Object property is an attribute: {}", d.name);
    return std::optional<Descriptor>();
  }
  d.cell_aligned = association != "Vertex";
  auto data = open_dataset(entry.get(), "Data");
  if (!data) {
    KYR_WARN(kHelperTarget, "Property data not found {}: {}", d.name, data.error().display());
    return std::optional<Descriptor>();
  }
  Hid type;
  {
    const Lock lock;
    type = Hid(H5Dget_type(data->get()));
    if (!type) return hdf5_failure();
  }
  d.kind = attribute_type_of(type.get());
  std::string why;
  const auto t = property_kind_of(d.kind, why);
  if (!t) {
    KYR_WARN(kHelperTarget, "Unsupported property {}: {}", d.name, why);
    return std::optional<Descriptor>();
  }
  d.data_type = *t;
  return std::optional<Descriptor>(std::move(d));
}

/// An object's group "Data" and the link names of its member groups, its data items.
struct DataGroups {
  Hid data;
  std::vector<std::string> links;
};

/// The data items of an object; an object without a group "Data" fails.
Result<DataGroups> data_groups_of(hid_t object) {
  DataGroups g;
  KYR_TRY(g.data, open_group(object, "Data"));
  KYR_TRY(g.links, member_groups(g.data.get()));
  return g;
}

/// Every accepted data item of an object, Bool ones included.
Result<std::vector<Descriptor>> property_descriptors(hid_t object) {
  KYR_TRY(const DataGroups items, data_groups_of(object));
  std::vector<Descriptor> out;
  for (const auto& link : items.links) {
    KYR_TRY(auto d, read_property_descriptor(items.data.get(), link));
    if (d) out.push_back(std::move(*d));
  }
  return out;
}

/// The object's own scalar attributes, then its "Object" data items.
Result<kyr_geometry::AttributeList> read_object_attributes(hid_t object) {
  kyr_geometry::AttributeList out;
  KYR_TRY(const auto names, attribute_names(object));
  KYR_TRY(const DataGroups data, data_groups_of(object));
  kyr_geometry::AttributeList items;
  for (const auto& link : data.links) {
    KYR_TRY(const Hid entry, open_group(data.data.get(), link.c_str()));
    KYR_TRY(const std::string association, read_string_attribute(entry.get(), "Association"));
    if (association != "Object") continue;
    auto dataset = open_dataset(entry.get(), "Data");
    if (!dataset) continue;
    Hid type;
    {
      const Lock lock;
      type = Hid(H5Dget_type(dataset->get()));
    }
    if (!type) continue;
    const H5Kind kind = attribute_type_of(type.get());
    KYR_TRY(const std::string name, read_string_attribute(entry.get(), "Name"));
    // Its first value is read: the chunk that holds it inflates whole.
    if (kind != H5Kind::Unsupported) KYR_TRY_VOID(check_reading(dataset->get(), 1, fmt::format("Data of {}", name)));
    KYR_TRY(auto value, read_attribute_value(kind, dataset->get(), false));
    items.emplace_back(kyr_geometry::object_attribute_key_parse(name), value ? std::move(*value) : ObjectAttributeValue{});
  }
  // A grid's "Origin" (a point) places it: no attribute of its own.
  const bool placed_by_origin = !exists(object, "Vertices");
  for (const auto& n : names) {
    if (placed_by_origin && n == "Origin") continue;
    KYR_TRY(auto pair, read_scalar_attribute(object, n.c_str()));
    if (pair) out.push_back(std::move(*pair));
  }
  for (auto& i : items) out.push_back(std::move(i));
  return out;
}

/// Whether an object has the attribute `name`.
bool has_attribute(hid_t object, const char* name) {
  const Lock lock;
  return H5Aexists(object, name) > 0;
}

/// The text that tells why an object without vertices is not read, where it is a grid other
/// than a 2D grid: geoh5 places block models and other grids by their "Origin" (with
/// "Rotation"), without vertices. None for other objects.
std::optional<std::string> grid_object_text(hid_t object) {
  if (exists(object, "Vertices") || !has_attribute(object, "Origin") || has_attribute(object, "U Count"))
    return std::nullopt;
  std::string kind = exists(object, "U cell delimiters") || exists(object, "Z cell delimiters") ? "block model" : "grid";
  if (exists(object, "Type")) {
    if (auto type = open_group(object, "Type"); type && has_attribute(type->get(), "Name"))
      if (auto name = read_string_attribute(type->get(), "Name"); name && !name->empty()) kind = fmt::format("{} ({})", kind, *name);
  }
  std::string name = "?";
  if (auto n = read_string_attribute(object, "Name")) name = *n;
  return fmt::format("The object \"{}\" is a {}, placed by its Origin without vertices, and is left out: the geoh5 "
                     "reader takes objects of vertices (points, curves and surfaces) and horizontal 2D grids",
                     name, kind);
}

/// A horizontal geoh5 2D grid as geoh5py places it: "U Count" by "V Count" cells of "U Size" by
/// "V Size" from the corner "Origin", turned counterclockwise by "Rotation" degrees about it; its
/// cell data lie at the cells' centres, u fastest.
struct Grid2d {
  kyr_geometry::Point origin;
  std::int64_t nu = 0, nv = 0;
  double du = 0, dv = 0, rotation = 0;
};

/// The number of a scalar numeric attribute.
Result<double> number_attribute(hid_t object, const char* name) {
  const Lock lock;
  Hid a(H5Aopen(object, name, H5P_DEFAULT));
  if (!a) return hdf5_failure();
  Hid space(H5Aget_space(a.get()));
  if (!space) return hdf5_failure();
  Hid type(H5Aget_type(a.get()));
  if (!type) return hdf5_failure();
  const H5T_class_t kind = H5Tget_class(type.get());
  if (H5Sget_simple_extent_npoints(space.get()) != 1 || (kind != H5T_INTEGER && kind != H5T_FLOAT))
    return kyr_helper::fail_message(fmt::format("The attribute \"{}\" holds no single number", name));
  double v = 0;
  if (H5Aread(a.get(), H5T_NATIVE_DOUBLE, &v) < 0) return hdf5_failure();
  return v;
}

Hid vertex_type();

/// The 2D grid an object is (it has "U Count" and no vertices), or none.
Result<std::optional<Grid2d>> grid2d_of(hid_t object) {
  if (exists(object, "Vertices") || !has_attribute(object, "Origin") || !has_attribute(object, "U Count"))
    return std::optional<Grid2d>();
  Grid2d g;
  {
    const Hid point = vertex_type();
    const Lock lock;
    Hid a(H5Aopen(object, "Origin", H5P_DEFAULT));
    if (!a) return hdf5_failure();
    Hid space(H5Aget_space(a.get()));
    if (!space || H5Sget_simple_extent_npoints(space.get()) != 1)
      return kyr_helper::fail_message("The attribute \"Origin\" holds no single point");
    if (H5Aread(a.get(), point.get(), &g.origin) < 0) return hdf5_failure();
  }
  KYR_TRY(const double nu, number_attribute(object, "U Count"));
  KYR_TRY(const double nv, number_attribute(object, "V Count"));
  KYR_TRY(g.du, number_attribute(object, "U Size"));
  KYR_TRY(g.dv, number_attribute(object, "V Size"));
  if (has_attribute(object, "Rotation")) {
    KYR_TRY(g.rotation, number_attribute(object, "Rotation"));
  }
  double dip = 0;
  if (has_attribute(object, "Dip")) {
    KYR_TRY(dip, number_attribute(object, "Dip"));
  }
  bool vertical = false;
  if (has_attribute(object, "Vertical")) {
    KYR_TRY(const double v, number_attribute(object, "Vertical"));
    vertical = v != 0;
  }
  const auto whole = [](double v) { return std::isfinite(v) && v >= 1 && v <= 1e9 && v == std::floor(v); };
  if (!whole(nu) || !whole(nv))
    return kyr_helper::fail_message(fmt::format("The 2D grid's cell counts (U Count {}, V Count {}) are no counts of cells", nu, nv));
  g.nu = static_cast<std::int64_t>(nu);
  g.nv = static_cast<std::int64_t>(nv);
  for (const double v : {g.origin.x, g.origin.y, g.origin.z, g.du, g.dv, g.rotation})
    if (!std::isfinite(v)) return kyr_helper::fail_message("The 2D grid is placed by a number that is not finite");
  if (g.du == 0 || g.dv == 0) return kyr_helper::fail_message("The 2D grid has a cell size of 0");
  if (dip != 0 || vertical)
    return kyr_helper::fail_message(fmt::format(
        "The 2D grid dips ({} degrees{}): only horizontal 2D grids are read", dip, vertical ? ", vertical" : ""));
  return std::optional<Grid2d>(g);
}

FeatureType geometry_type_of_object(hid_t object) {
  auto vertices = open_dataset(object, "Vertices");
  if (!vertices) {
    if (!exists(object, "Vertices") && has_attribute(object, "Origin") && has_attribute(object, "U Count"))
      return FeatureType::ElevationGrid;
    if (auto grid = grid_object_text(object)) {
      KYR_WARN(kTarget, "{}", *grid);
      return FeatureType::Undefined;
    }
    KYR_WARN(kHelperTarget, "Vertices not found in object: \"{}\".", [&] {
      const Lock lock;
      char name[1024] = {};
      H5Iget_name(object, name, sizeof name);
      return std::string(name);
    }());
    return FeatureType::Undefined;
  }
  if (!exists(object, "Cells")) return FeatureType::PointSet;
  auto cells = open_dataset(object, "Cells");
  if (!cells) return FeatureType::PointSet;
  auto shape = dataset_shape(cells->get());
  std::vector<hsize_t> dims = shape ? *shape : std::vector<hsize_t>{};
  if (dims.size() == 2 && dims[1] == 2) return FeatureType::MultiLine;
  if (dims.size() == 2 && dims[1] == 3) return FeatureType::Tin;
  KYR_WARN(kHelperTarget, "Unsupported geometry type (Cell shape = [{}])", fmt::join(dims, ", "));
  return FeatureType::Undefined;
}

/// Reads `count` rows from `start` of a dataset of `cols` columns (0: one-dimensional).
Status read_rows(hid_t dataset, hid_t mem, hsize_t start, hsize_t count, hsize_t cols, void* out) {
  const Lock lock;
  Hid space(H5Dget_space(dataset));
  if (!space) return hdf5_failure();
  const int rank = cols == 0 ? 1 : 2;
  const hsize_t offset[2] = {start, 0};
  const hsize_t extent[2] = {count, cols};
  if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, offset, nullptr, extent, nullptr) < 0) return hdf5_failure();
  Hid memory(H5Screate_simple(rank, extent, nullptr));
  if (!memory) return hdf5_failure();
  if (H5Dread(dataset, mem, memory.get(), space.get(), H5P_DEFAULT, out) < 0) return hdf5_failure();
  return {};
}

/// Most bytes read ahead of the blocks pushed: a dataset whose chunks are larger is read a block
/// at a time.
constexpr std::uint64_t kAheadBytes = std::uint64_t{256} << 20;

/// The rows of a dataset (`cols` values each; 0: one-dimensional), asked for block by block in
/// order and read ahead in stretches of whole chunks, so that each chunk is read and inflated once
/// (HDF5 reads a whole chunk for a part of one that its cache does not hold).
template <typename T>
class RowReader {
public:
  RowReader(hid_t dataset, hid_t memory, hsize_t total, hsize_t cols)
      : dataset_(dataset), memory_(memory), total_(total), width_(cols == 0 ? 1 : cols), cols_(cols) {}

  /// The rows [at, at + count): at is where the last rows asked for ended.
  Result<std::span<const T>> rows(hsize_t at, hsize_t count) {
    if (stretch_ == 0) {
      KYR_TRY(const auto chunk, chunk_rows(dataset_));
      const bool small = !chunk || *chunk <= kAheadBytes / (width_ * sizeof(T));
      stretch_ = small ? aligned_rows(chunk, kBlock) : kBlock;
    }
    if (at + count > end_) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>((at - first_) * width_));
      first_ = at;
    }
    while (at + count > end_) {
      const hsize_t n = std::min(stretch_, total_ - end_);
      if (n == 0) kyr_helper::panic("rows asked for past the end of a dataset");
      const std::size_t held = buffer_.size();
      buffer_.resize(held + static_cast<std::size_t>(n * width_));
      KYR_TRY_VOID(read_rows(dataset_, memory_, end_, n, cols_, buffer_.data() + held));
      end_ += n;
    }
    return std::span<const T>(buffer_.data() + (at - first_) * width_, static_cast<std::size_t>(count * width_));
  }

private:
  hid_t dataset_, memory_;
  hsize_t total_, width_, cols_;
  hsize_t stretch_ = 0;
  hsize_t first_ = 0, end_ = 0; ///< the rows held
  std::vector<T> buffer_;
};

Result<hsize_t> rows_of(hid_t dataset, std::size_t rank) {
  KYR_TRY(const auto shape, dataset_shape(dataset));
  if (shape.size() != rank) return kyr_helper::fail_message(fmt::format("ndim mismatch: expected {}, got {}", rank, shape.size()));
  return shape[0];
}

PropertyValueType container_of(ParserPropertyType t) { return container_type_of(t); }

/// The no-data markers of geoh5, as geoh5py writes and compares them: its float marker
/// 1.175494351e-38 (in 32-bit data the smallest normal float, which it rounds to) and the smallest
/// 32-bit integer in integer data.
constexpr double kFloatNoData = 1.175494351e-38;
constexpr std::int64_t kIntegerNoData = std::numeric_limits<std::int32_t>::min();

bool is_no_data(float x) { return x == static_cast<float>(kFloatNoData); }
bool is_no_data(double x) { return x == kFloatNoData; }

/// The values of the rows [at, at + count) of an integer item, each as a signed 64-bit integer:
/// unsigned 64-bit values keep their bits.
Status read_integer_property(H5Kind kind, RowReader<std::uint64_t>& unsigned_rows, RowReader<std::int64_t>& signed_rows,
                             hsize_t at, hsize_t count, kyr_geometry::PropertyContainer<std::int64_t>& out) {
  if (!is_integer(kind))
    return kyr_helper::fail_message(fmt::format("Expected an integer property, got: \"{}\"", kind_name(kind)));
  if (kind == H5Kind::Usize) {
    KYR_TRY(const auto v, unsigned_rows.rows(at, count));
    for (auto x : v) out.push(static_cast<std::int64_t>(x)); // the bits, as stored
  } else {
    KYR_TRY(const auto v, signed_rows.rows(at, count));
    for (auto x : v) out.push(x == kIntegerNoData ? std::nullopt : std::optional<std::int64_t>(x));
  }
  return {};
}

/// Pushes the values of one item in blocks.
Status read_property_data(hid_t dataset, const Descriptor& d, std::size_t property, hsize_t n,
                          kyr_geometry::GeometrySink& sink) {
  const PropertyValueType type = container_of(d.data_type);
  RowReader<std::uint64_t> unsigned_rows(dataset, H5T_NATIVE_UINT64, n, 0);
  RowReader<std::int64_t> signed_rows(dataset, H5T_NATIVE_INT64, n, 0);
  RowReader<float> float_rows(dataset, H5T_NATIVE_FLOAT, n, 0);
  RowReader<double> double_rows(dataset, H5T_NATIVE_DOUBLE, n, 0);
  for (hsize_t at = 0; at < n; at += kBlock) {
    const hsize_t count = std::min(kBlock, n - at);
    PropertyValues values = PropertyValues::empty(type);
    values.reserve(count);
    if (type == PropertyValueType::Int64) {
      KYR_TRY_VOID(read_integer_property(d.kind, unsigned_rows, signed_rows, at, count,
                                         values.as<PropertyValueType::Int64>()));
    } else if (type == PropertyValueType::Float32) {
      KYR_TRY(const auto v, float_rows.rows(at, count));
      auto& c = values.as<PropertyValueType::Float32>();
      for (auto x : v) c.push(is_no_data(x) ? std::nullopt : std::optional<float>(x));
    } else if (type == PropertyValueType::Float64) {
      KYR_TRY(const auto v, double_rows.rows(at, count));
      auto& c = values.as<PropertyValueType::Float64>();
      for (auto x : v) c.push(is_no_data(x) ? std::nullopt : std::optional<double>(x));
    } else {
      std::vector<char*> v(count, nullptr);
      Status read;
      {
        const Lock lock;
        Hid t(H5Tcopy(H5T_C_S1));
        H5Tset_size(t.get(), H5T_VARIABLE);
        H5Tset_cset(t.get(), d.kind == H5Kind::StringUnicode ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
        read = read_rows(dataset, t.get(), at, count, 0, v.data());
      }
      auto& c = values.as<PropertyValueType::String>();
      for (char* p : v) c.push(p != nullptr ? std::string(p) : std::string());
      {
        const Lock lock;
        for (char* p : v) H5free_memory(p);
      }
      KYR_TRY_VOID(read);
    }
    KYR_TRY_VOID(sink.push_values(property, values));
  }
  return {};
}

/// The vertex rows read straight into the sink's points.
Hid vertex_type() {
  using kyr_geometry::Point;
  static_assert(std::is_standard_layout_v<Point>);
  const Lock lock;
  Hid t(H5Tcreate(H5T_COMPOUND, sizeof(Point)));
  H5Tinsert(t.get(), "x", HOFFSET(Point, x), H5T_NATIVE_DOUBLE);
  H5Tinsert(t.get(), "y", HOFFSET(Point, y), H5T_NATIVE_DOUBLE);
  H5Tinsert(t.get(), "z", HOFFSET(Point, z), H5T_NATIVE_DOUBLE);
  return t;
}

bool type_matches(FeatureType t, FeatureType requested) {
  if (requested == FeatureType::MultiLine && t == FeatureType::Profile) return true;
  if (requested == FeatureType::Profile && t == FeatureType::MultiLine) return true;
  return t != FeatureType::Undefined && (t == requested || requested == FeatureType::Undefined);
}

} // namespace

namespace {

/// The descriptors of an object's properties that the reader can hold (the others are skipped
/// with a warning), and the matching empty property list.
struct ObjectProperties {
  std::vector<Descriptor> descriptors;
  kyr_geometry::PropertyList properties;
};

/// `on_nodes`: every property lies on the points (a 2D grid's cell data, at its nodes).
Result<ObjectProperties> read_object_properties(hid_t object, bool on_nodes = false) {
  KYR_TRY(auto all, property_descriptors(object));
  ObjectProperties out;
  for (auto& d : all) {
    const bool supported = d.data_type == ParserPropertyType::Int64 || d.data_type == ParserPropertyType::Float32 ||
                           d.data_type == ParserPropertyType::Float64 || d.data_type == ParserPropertyType::String;
    if (!supported) {
      KYR_WARN(kTarget, "The GeoH5 parser does not support \"{}\" properties yet.", kyr_helper::name_of(d.data_type));
      continue;
    }
    out.properties.emplace_back(d.name,
                                d.cell_aligned && !on_nodes ? kyr_geometry::PropertyAlignment::CellAligned
                                                            : kyr_geometry::PropertyAlignment::PointAligned,
                                PropertyValues::empty(container_type_of(d.data_type)));
    out.descriptors.push_back(std::move(d));
  }
  return out;
}

/// An object whose kind, vertex and cell counts and property value counts were checked.
struct CheckedObject {
  FeatureType kind = FeatureType::Undefined;
  Hid vertices;
  hsize_t n = 0;  ///< vertices
  Hid cells;
  hsize_t m = 0;  ///< cells
  hsize_t per_cell = 0;
  std::vector<Hid> datasets;  ///< one per descriptor
};

/// Everything is checked before the sink hears of the object: its kind, its vertex and cell
/// counts and one value per vertex or cell in every property.
Result<CheckedObject> check_object(hid_t object, const std::string& name, const std::vector<Descriptor>& descriptors) {
  // Vertices that are there but may not be read are reported as such.
  if (exists(object, "Vertices")) {
    KYR_TRY_VOID(open_dataset(object, "Vertices"));
  }
  CheckedObject checked;
  if (auto grid = grid_object_text(object)) return kyr_helper::fail_message(std::move(*grid));
  checked.kind = geometry_type_of_object(object);
  if (checked.kind == FeatureType::Undefined)
    return kyr_helper::fail_message(fmt::format("Could not determine geometry type for \"{}\".", name));
  KYR_TRY(checked.vertices, open_dataset(object, "Vertices"));
  KYR_TRY(checked.n, rows_of(checked.vertices.get(), 1));
  KYR_TRY_VOID(check_stored(checked.vertices.get(), checked.n, "Vertices"));
  checked.per_cell = checked.kind == FeatureType::MultiLine ? 2 : 3;
  if (checked.kind != FeatureType::PointSet) {
    KYR_TRY(checked.cells, open_dataset(object, "Cells"));
    KYR_TRY(checked.m, rows_of(checked.cells.get(), 2));
    // The shape's second extent is 2 or 3 (the geometry type says so).
    if (checked.m > std::numeric_limits<hsize_t>::max() / checked.per_cell)
      return kyr_helper::fail_message("The dataset Cells is too large");
    KYR_TRY_VOID(check_stored(checked.cells.get(), checked.m * checked.per_cell, "Cells"));
  }
  KYR_TRY(const Hid data, open_group(object, "Data"));
  for (const auto& d : descriptors) {
    KYR_TRY(const Hid entry, open_group(data.get(), d.link.c_str()));
    KYR_TRY(Hid dataset, open_dataset(entry.get(), "Data"));
    KYR_TRY(const hsize_t values, rows_of(dataset.get(), 1));
    KYR_TRY_VOID(check_stored(dataset.get(), values, fmt::format("Data of {}", d.name)));
    const hsize_t want = d.cell_aligned ? checked.m : checked.n;
    if (values != want)
      return kyr_helper::fail_message(fmt::format("The property {} has {} values, but the object has {} {}", d.name, values,
                                                  want, d.cell_aligned ? "cells" : "vertices"));
    checked.datasets.push_back(std::move(dataset));
  }
  return checked;
}

/// Pushes the vertices block by block, each block as one run. `sink_index` gets the sink's index
/// of each when cells follow and the sink numbers its points its own way (they then go one by one);
/// a sink that numbers them in order needs no table.
Status push_vertices(const CheckedObject& o, kyr_geometry::GeometrySink& sink, std::vector<std::uint64_t>& sink_index) {
  const Hid vtype = vertex_type();
  const bool keep_index = o.kind != FeatureType::PointSet && !sink.numbers_points_in_order();
  sink.expect_points(o.n);
  RowReader<kyr_geometry::Point> vertices(o.vertices.get(), vtype.get(), o.n, 0);
  for (hsize_t at = 0; at < o.n; at += kBlock) {
    const hsize_t count = std::min(kBlock, o.n - at);
    KYR_TRY(const auto block, vertices.rows(at, count));
    if (!keep_index) {
      KYR_TRY_VOID(sink.push_points(block));
      continue;
    }
    for (const kyr_geometry::Point& v : block) {
      KYR_TRY(const std::uint64_t i, sink.push_point(v));
      sink_index.push_back(i);
    }
  }
  return {};
}

/// Pushes the cells block by block as primitives of the sink's vertices, each block as one run; a
/// cell naming a vertex the object lacks fails once the cells before it are pushed. An empty
/// `sink_index` means the sink's indices are the file's.
Status push_cells(const CheckedObject& o, const std::vector<std::uint64_t>& sink_index, kyr_geometry::GeometrySink& sink) {
  sink.expect_primitives(o.m);
  std::vector<std::uint64_t> rows;
  RowReader<std::uint64_t> cells(o.cells.get(), H5T_NATIVE_UINT64, o.m, o.per_cell);
  for (hsize_t at = 0; at < o.m; at += kBlock) {
    const hsize_t count = std::min(kBlock, o.m - at);
    KYR_TRY(const auto read, cells.rows(at, count));
    rows.assign(read.begin(), read.end());
    std::size_t bad = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i] >= o.n) {
        bad = i;
        break;
      }
    if (!sink_index.empty())
      for (std::size_t i = 0; i < bad; ++i) rows[i] = sink_index[rows[i]];
    const std::size_t whole = bad / o.per_cell * o.per_cell;
    KYR_TRY_VOID(sink.push_primitives(std::span<const std::uint64_t>(rows.data(), whole), o.per_cell));
    if (bad != rows.size())
      return kyr_helper::fail_message(fmt::format("Malformed primitives: cell {} refers to vertex {}, the object has {} vertices",
                                                  at + bad / o.per_cell, rows[bad], o.n));
  }
  return {};
}

/// A failure of reading `file_name` with the file and, once it is known, the object at fault
/// appended to its text: " (<file>, object /GEOSCIENCE/...)" or " (<file>)".
kyr_helper::ErrorReport in_geoh5_file(kyr_helper::ErrorReport e, std::string_view file_name, std::string_view object) {
  return kyr_parsers::detail::located(std::move(e), {std::string(file_name), std::nullopt, std::nullopt},
                                      object.empty() ? std::string() : fmt::format("object {}", object));
}

/// Reads a 2D grid as an elevation grid of a node at each cell's centre, at the grid's height,
/// each cell's data at its node.
Status read_grid2d(hid_t object, const Grid2d& g, std::string name, kyr_geometry::AttributeList attributes,
                   kyr_geometry::GeometrySink& sink) {
  KYR_TRY(ObjectProperties supported, read_object_properties(object, true));
  const hsize_t n = static_cast<hsize_t>(g.nu) * static_cast<hsize_t>(g.nv);
  std::vector<Hid> datasets;
  KYR_TRY(const Hid data, open_group(object, "Data"));
  for (const auto& d : supported.descriptors) {
    KYR_TRY(const Hid entry, open_group(data.get(), d.link.c_str()));
    KYR_TRY(Hid dataset, open_dataset(entry.get(), "Data"));
    KYR_TRY(const hsize_t values, rows_of(dataset.get(), 1));
    KYR_TRY_VOID(check_stored(dataset.get(), values, fmt::format("Data of {}", d.name)));
    if (values != n)
      return kyr_helper::fail_message(fmt::format("The property {} has {} values, but the 2D grid has {} cells ({} by {})",
                                                  d.name, values, n, g.nu, g.nv));
    datasets.push_back(std::move(dataset));
  }
  constexpr double pi = 3.14159265358979323846;
  const double a = g.rotation * pi / 180, c = std::cos(a), s = std::sin(a);
  const kyr_geometry::Vec3 u{g.du * c, g.du * s, 0}, v{-g.dv * s, g.dv * c, 0};
  const kyr_geometry::Point first{g.origin.x + 0.5 * (u.u + v.u), g.origin.y + 0.5 * (u.v + v.v), g.origin.z};
  KYR_TRY(const auto orientation, kyr_geometry::grid_orientation_from_axes(u, v, {0, 0, 1}));
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::move(name), first, std::move(supported.properties), std::move(attributes), false),
      {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  kyr_geometry::GridBound bounds;
  bounds.upper = {g.nu, g.nv, 1};
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, kyr_geometry::NullableValues<double>{}};
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::ElevationGrid, {}, std::nullopt, std::move(layout), std::nullopt));
  for (hsize_t k = 0; k < n; ++k) KYR_TRY_VOID(sink.push_elevation(g.origin.z));
  for (std::size_t k = 0; k < supported.descriptors.size(); ++k)
    KYR_TRY_VOID(read_property_data(datasets[k].get(), supported.descriptors[k], k, n, sink));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

}  // namespace

Status GeoH5Parser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // The input layer's texts name the file (or say that the source cannot be read from): they stay.
  KYR_TRY(const std::filesystem::path path, file_path(source, file_name));
  std::string_view at; // the object, once the file is open
  auto read = [&]() -> Status {
    KYR_TRY(const Hid file, open_file(path));
    const InflationBudget budget(file.get(), hdf5_limits);
    at = object_path;
    KYR_TRY(const Hid object, open_group(file.get(), object_path.c_str()));
    KYR_TRY(std::string name, read_string_attribute(object.get(), "Name"));
    KYR_TRY(auto attributes, read_object_attributes(object.get()));
    KYR_TRY(const auto grid, grid2d_of(object.get()));
    if (grid) return read_grid2d(object.get(), *grid, std::move(name), std::move(attributes), sink);
    KYR_TRY(ObjectProperties supported, read_object_properties(object.get()));
    const std::vector<Descriptor>& descriptors = supported.descriptors;
    KYR_TRY(const CheckedObject checked, check_object(object.get(), name, descriptors));

    kyr_geometry::SubdividedGeometry whole{
        kyr_geometry::geometry_common_new(std::move(name), kyr_geometry::Point{}, std::move(supported.properties), std::move(attributes), false),
        {}};
    KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
    const auto tag = checked.kind == FeatureType::PointSet  ? kyr_geometry::GeometryTag::PointSet
                     : checked.kind == FeatureType::MultiLine ? kyr_geometry::GeometryTag::MultiLine
                                                              : kyr_geometry::GeometryTag::Tin;
    KYR_TRY_VOID(sink.begin_part(tag, {}, std::nullopt, std::monostate{}, std::nullopt));
    std::vector<std::uint64_t> sink_index;
    KYR_TRY_VOID(push_vertices(checked, sink, sink_index));
    if (checked.kind != FeatureType::PointSet) KYR_TRY_VOID(push_cells(checked, sink_index, sink));
    for (std::size_t k = 0; k < descriptors.size(); ++k)
      KYR_TRY_VOID(read_property_data(checked.datasets[k].get(), descriptors[k], k,
                                      descriptors[k].cell_aligned ? checked.m : checked.n, sink));
    KYR_TRY_VOID(sink.end_part());
    return sink.end_geometry();
  };
  if (auto r = read(); !r) return std::unexpected(in_geoh5_file(std::move(r).error(), file_name, at));
  return {};
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested) {
  KYR_SPAN(span, kTarget, "parse_header");
  // The input layer's texts name the file (or say that the source cannot be read from): they stay.
  KYR_TRY(const std::filesystem::path path, file_path(source, file_name));
  std::string at; // the group or object being listed
  auto read = [&]() -> Result<std::vector<GeometryFileHeader>> {
    KYR_TRY(const Hid file, open_file(path));
    const InflationBudget budget(file.get());
    KYR_TRY(const Hid root, open_group(file.get(), "GEOSCIENCE"));
    KYR_TRY(const Hid groups, open_group(root.get(), "Groups"));
    KYR_TRY(const auto group_links, member_groups(groups.get()));
    std::vector<GeometryFileHeader> out;
    for (const auto& glink : group_links) {
      at = fmt::format("/GEOSCIENCE/Groups/{}", glink);
      KYR_TRY(const Hid group, open_group(groups.get(), glink.c_str()));
      KYR_TRY(const std::string gid, read_string_attribute(group.get(), "ID"));
      (void)gid;
      KYR_TRY(const Hid objects, open_group(group.get(), "Objects"));
      KYR_TRY(const auto object_links, member_groups(objects.get()));
      for (const auto& olink : object_links) {
        at = fmt::format("/GEOSCIENCE/Groups/{}/Objects/{}", glink, olink);
        KYR_TRY(const Hid object, open_group(objects.get(), olink.c_str()));
        const FeatureType t = geometry_type_of_object(object.get());
        if (!type_matches(t, requested)) {
          // A grid's warning above says what it is.
          if (t == FeatureType::Undefined && grid_object_text(object.get())) continue;
          KYR_WARN(kTarget, "Incorrect geometry type (expected: {}, got: {})", kyr_helper::name_of(requested),
                   kyr_helper::name_of(t));
          continue;
        }
        GeometryFileHeader h;
        h.temporal_z_axis = std::nullopt; // a geoh5 file does not say whether z is elevation or depth
        KYR_TRY(h.name, read_string_attribute(object.get(), "Name"));
        KYR_TRY(const std::string oid, read_string_attribute(object.get(), "ID"));
        (void)oid;
        KYR_TRY(h.attributes, read_object_attributes(object.get()));
        KYR_TRY(const auto descriptors, property_descriptors(object.get()));
        // A 2D grid's cell data lie at its nodes, as it is read.
        const bool on_nodes = t == FeatureType::ElevationGrid;
        for (const auto& d : descriptors)
          h.properties.push_back(
              HeaderPropertyDescriptor{d.name, static_cast<std::uint8_t>(d.cell_aligned && !on_nodes ? 1 : 0), d.data_type});
        h.feature_type = t;
        // The path of the links walked here, so that what is listed can be read.
        h.subfeature_id = fmt::format("/GEOSCIENCE/Groups/{}/Objects/{}", glink, olink);
        out.push_back(std::move(h));
      }
    }
    return out;
  };
  auto listed = read();
  if (!listed) return std::unexpected(in_geoh5_file(std::move(listed).error(), file_name, at));
  return listed;
}

namespace {

Result<ImportedColormap> read_colormap(hid_t object, hid_t entry, hid_t type_group) {
  ImportedColormap map;
  KYR_TRY(auto transparent, read_scalar_attribute(type_group, "Transparent no data"));
  if (transparent) {
    const auto& v = transparent->second.value;
    if (const auto* b = std::get_if<bool>(&v)) map.nodata_is_transparent = *b;
    else if (const auto* i = std::get_if<std::int64_t>(&v)) map.nodata_is_transparent = *i == 1;
  }
  KYR_TRY(const Hid table, open_dataset(type_group, "Color map"));
  KYR_TRY(const hsize_t rows, rows_of(table.get(), 1));
  // A colour map without entries is unreadable, as one whose entries the file does not store.
  if (rows == 0) return kyr_helper::fail_message("The dataset Color map holds no entries");
  std::vector<colormap::Geoh5ColormapEntry> records;
  {
    if (rows > (hsize_t{1} << 24)) return kyr_helper::fail_message("Colour map too large");
    KYR_TRY_VOID(check_stored(table.get(), rows, "Color map"));
    records.resize(rows);
    const Lock lock;
    Hid mem(colormap::geoh5_colormap_entry_type());
    if (!mem) return hdf5_failure();
    if (H5Dread(table.get(), mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, records.data()) < 0) return hdf5_failure();
  }
  map.quanta = colormap::geoh5_colormap_quanta(records);
  KYR_TRY(const std::string object_name, read_string_attribute(object, "Name"));
  KYR_TRY(const std::string entry_name, read_string_attribute(entry, "Name"));
  map.name = fmt::format("{}_{}_colormap", object_name, entry_name);
  return map;
}

/// The colour maps of one object; an error drops them all.
Result<std::vector<ImportedColormap>> object_colormaps(hid_t object) {
  std::vector<ImportedColormap> maps;
  const auto data = data_groups_of(object);
  if (!data) return maps;
  for (const auto& link : data->links) {
    auto entry = open_group(data->data.get(), link.c_str());
    if (!entry || !exists(entry->get(), "Type")) continue;
    auto type_group = open_group(entry->get(), "Type");
    if (!type_group || !exists(type_group->get(), "Color map")) continue;
    KYR_TRY(auto map, read_colormap(object, entry->get(), type_group->get()));
    maps.push_back(std::move(map));
  }
  return maps;
}

} // namespace

Result<std::vector<ImportedColormap>> read_geoh5_colormaps(const std::filesystem::path& folder, std::string_view file_name,
                                                           const Hdf5Limits& limits) {
  KYR_TRY(const std::filesystem::path path, file_path(InputDirectory{folder}, file_name));
  auto opened = open_file(path);
  if (!opened) return std::unexpected(in_geoh5_file(kyr_helper::ErrorReport::message("Invalid path"), file_name, {}));
  const Hid file = std::move(*opened);
  const InflationBudget budget(file.get(), limits);
  KYR_TRY(const Hid root, open_group(file.get(), "GEOSCIENCE"));
  KYR_TRY(const Hid groups, open_group(root.get(), "Groups"));
  KYR_TRY(const auto group_links, member_groups(groups.get()));
  std::vector<ImportedColormap> out;
  for (const auto& glink : group_links) {
    KYR_TRY(const Hid group, open_group(groups.get(), glink.c_str()));
    KYR_TRY(const Hid objects, open_group(group.get(), "Objects"));
    KYR_TRY(const auto object_links, member_groups(objects.get()));
    for (const auto& olink : object_links) {
      auto object = open_group(objects.get(), olink.c_str());
      if (!object) continue;
      auto maps = object_colormaps(object->get());
      if (!maps) {
        KYR_WARN(kTarget, "The colour maps of object {} are left out: {}", olink, maps.error().display());
        continue;
      }
      for (auto& m : *maps) out.push_back(std::move(m));
    }
  }
  return out;
}

} // namespace kyr_parsers::geoh5
