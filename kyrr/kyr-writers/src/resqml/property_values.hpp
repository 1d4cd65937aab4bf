#pragma once
// Property values of one representation into the package's HDF5 file: one group per property
// (named by the property's UUID) holding "values_patch0" of the property's final shape. Rows (one
// value per property) arrive in element order, one by one or in blocks of container slots, and are
// written in runs of many rows per call.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "epc.hpp"
#include "hdf5.hpp"
#include "kyr_geometry/streamed_geometry.hpp"

namespace kyr_writers::resqml {

/// Fails with "Vectorised properties are not supported by the RESQML Writer." when a property
/// has a type other than Int64, Bool, Float32, Float64 and String.
Status check_property_types(std::span<const kyr_geometry::PropertyDefinition> properties);

class PropertyValueWriter {
public:
  /// Shapes slowest axis first: one count each for point sets, TINs and lines, three for grids.
  PropertyValueWriter(std::vector<kyr_geometry::PropertyDefinition> properties, std::vector<hsize_t> point_shape,
                      std::vector<hsize_t> cell_shape, hid_t resqml_group, const EpcEnvironment& env,
                      std::string geometry_name);

  /// Writes one row (one value per property, in property order). A row past the end of a
  /// property's dataset is an error.
  Status write_row(std::span<kyr_geometry::PropertyValueItem> row);
  /// The most rows write_block takes now: those up to the end of the current run and of the
  /// shortest dataset (0 once a dataset is full).
  std::uint64_t block_room() const;
  /// Writes a block of rows: per property, in property order, slots of its container, all of one
  /// count (at most block_room()), with the values and missing values write_row gives them.
  Status write_block(std::span<const kyr_geometry::PropertySlots> block);
  /// Writes what is buffered and hands out the descriptors with their string tables.
  Result<std::vector<PropertyDescriptor>> finish();
  std::uint64_t rows_written() const { return rows_written_; }

private:
  struct Column {
    kyr_geometry::PropertyDefinition definition;
    std::optional<Dataset> dataset;
    PropertyDescriptor descriptor;
    std::vector<double> f64;
    std::vector<float> f32;
    std::vector<std::int64_t> i64;
    std::vector<std::string> table;
    std::unordered_map<std::string, std::int64_t> keys; // text -> its index in `table`
    // Integer properties: a missing value is written as -1 until a stored value is -1 too; then
    // finish() declares a null value that no stored value has and rewrites the missing ones.
    std::vector<std::uint64_t> missing_rows; // bit per row written as missing
    bool marker_stored = false;              // a stored value equals -1
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
  };
  Status create(Column& c);
  Status append_item(Column& c, const kyr_geometry::PropertyValueItem& v);
  Status append_slots(Column& c, const kyr_geometry::PropertySlots& slots);
  Status flush();
  void note_integers(Column& c, std::uint64_t first_row, std::size_t first, std::size_t count);
  void note_missing(Column& c, std::uint64_t row);
  static bool is_missing(const Column& c, std::uint64_t row);
  Status settle_null_value(Column& c);

  std::vector<Column> columns_;
  std::vector<hsize_t> point_shape_;
  std::vector<hsize_t> cell_shape_;
  hid_t group_;
  const EpcEnvironment& env_;
  std::string geometry_name_;
  std::uint64_t rows_written_ = 0;
  std::uint64_t rows_flushed_ = 0;
};

/// Writes one row of values into the properties' datasets (`PropertyValueWriter::write_row`).
inline Status write_property_row(PropertyValueWriter& writer, std::span<kyr_geometry::PropertyValueItem> row) {
  return writer.write_row(row);
}

/// Reads every row of the properties of `g` into a writer; the element counts by alignment are
/// checked when the rows end (a property shorter than its elements is an error). `alignment`,
/// when given, holds for every property (an s-grid's properties share one).
Result<std::vector<PropertyDescriptor>> write_property_values(kyr_geometry::StreamedGeometry& g, std::vector<hsize_t> point_shape,
                                                              std::vector<hsize_t> cell_shape, hid_t resqml_group,
                                                              const EpcEnvironment& env,
                                                              std::optional<kyr_geometry::PropertyAlignment> alignment = {});

} // namespace kyr_writers::resqml
