/*
 * Streams property values from a geometry into HDF5 datasets and returns the descriptors from
 * which the property XML parts are built. write_property_values drives it: for each alignment it
 * opens a row stream, feeds a PropertyValueWriter with blocks or single rows, then calls finish().
 * The writer appends values to per-column buffers, and flush() moves them to the datasets as runs.
 * Two shared counters tie the columns together: rows_written_ counts rows accepted, rows_flushed_
 * counts rows already in HDF5, and the difference is what the buffers hold. Integer columns also
 * record their range and missing rows, so that finish() can still replace the null value when real
 * data has used it.
 */
#include "property_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "kyr_helper/overload.hpp"
#include "kyr_writers/property_rows.hpp"

namespace kyr_writers::resqml {

namespace kg = kyr_geometry;
using kg::PropertyValueType;

namespace {

/// Rows buffered before a run is written.
constexpr std::uint64_t kRunRows = 1 << 16;

// Counts elements the same way as Dataset::elements(), so block_room() can work out a column's
// capacity before its dataset exists. An empty shape gives 1, and any zero dimension gives 0.
std::uint64_t product(const std::vector<hsize_t>& dims) {
  std::uint64_t n = 1;
  for (hsize_t d : dims) n *= d;
  return n;
}

} // namespace

// Accepts only the scalar types that create() and append_item() can store. write_property_values
// calls it before any group or dataset is made, so an unsupported type fails without leaving a
// partial property behind.
Status check_property_types(std::span<const kg::PropertyDefinition> properties) {
  for (const auto& p : properties) {
    switch (p.type) {
    case PropertyValueType::Int64:
    case PropertyValueType::Bool:
    case PropertyValueType::Float32:
    case PropertyValueType::Float64:
    case PropertyValueType::String: break;
    default: return kyr_helper::fail_message("Vectorised properties are not supported by the RESQML Writer.");
    }
  }
  return {};
}

// Only takes over the definitions. Each column gets its group and dataset on its first row, so a
// column that never receives a row leaves nothing in the file and no descriptor.
PropertyValueWriter::PropertyValueWriter(std::vector<kg::PropertyDefinition> properties, std::vector<hsize_t> point_shape,
                                         std::vector<hsize_t> cell_shape, hid_t resqml_group, const EpcEnvironment& env,
                                         std::string geometry_name)
    : point_shape_(std::move(point_shape)), cell_shape_(std::move(cell_shape)), group_(resqml_group), env_(env),
      geometry_name_(std::move(geometry_name)) {
  for (auto& p : properties) {
    Column c;
    c.definition = std::move(p);
    columns_.push_back(std::move(c));
  }
}

// Makes the column's group and dataset and fills its descriptor. The UUID names the group and also
// identifies the property, and the path is spelled out from "/RESQML", so group_ has to be that
// group for the path to resolve.
Status PropertyValueWriter::create(Column& c) {
  const Uuid uuid = env_.new_uuid();
  KYR_TRY(H5Handle group, create_group(group_, uuid.text()));
  hid_t type = H5T_NATIVE_INT64;
  PropertyDescriptor d;
  d.name = c.definition.name;
  d.path_in_hdf_file = fmt::format("/RESQML/{}/values_patch0", uuid.text());
  d.uuid = uuid;
  d.alignment = c.definition.alignment;
  switch (c.definition.type) {
  case PropertyValueType::Float64:
    type = H5T_NATIVE_DOUBLE;
    d.kind = PropertyObjectKind::Continuous;
    break;
  case PropertyValueType::Float32:
    type = H5T_NATIVE_FLOAT;
    d.kind = PropertyObjectKind::Continuous;
    break;
  case PropertyValueType::String:
    d.kind = PropertyObjectKind::Categorical;
    // Zero is the key of the "NULL" entry that opens the string table below, so a missing text and
    // the declared null value agree.
    d.null_value = 0;
    break;
  default:
    // Integers and booleans share this branch and are both stored as 64-bit integers. Booleans
    // only take 0 and 1, so -1 cannot clash with them; for integers it is provisional, and
    // settle_null_value() may replace it.
    d.kind = PropertyObjectKind::Discrete;
    d.null_value = -1;
    break;
  }
  const auto& shape = c.definition.alignment == kg::PropertyAlignment::PointAligned ? point_shape_ : cell_shape_;
  // The group handle closes on return, while the dataset keeps its own handle, which stays open
  // until finish() resets it.
  KYR_TRY(Dataset ds, create_dataset(group.get(), "values_patch0", type, shape));
  c.dataset.emplace(std::move(ds));
  c.descriptor = std::move(d);
  if (c.definition.type == PropertyValueType::String) {
    c.table = {"NULL"};
    c.keys = {{"NULL", 0}};
  }
  return {};
}

// Appends one value to the buffer of its type, with a marker where there is none: -1 for integers
// and booleans, NaN for floating point, key 0 for texts. A marker is needed because flush() writes
// a contiguous run, so a skipped value would shift all later rows.
Status PropertyValueWriter::append_item(Column& c, const kg::PropertyValueItem& v) {
  return std::visit(
      kyr_helper::Overload{
          [&](const std::optional<std::int64_t>& x) -> Status {
            c.i64.push_back(x ? *x : -1);
            if (x) note_integers(c, rows_written_, c.i64.size() - 1, 1);
            else note_missing(c, rows_written_);
            return {};
          },
          [&](const std::optional<bool>& x) -> Status {
            c.i64.push_back(x ? (*x ? 1 : 0) : -1);
            return {};
          },
          [&](const std::optional<double>& x) -> Status {
            c.f64.push_back(x ? *x : std::numeric_limits<double>::quiet_NaN());
            return {};
          },
          [&](const std::optional<float>& x) -> Status {
            c.f32.push_back(x ? *x : std::numeric_limits<float>::quiet_NaN());
            return {};
          },
          [&](const std::optional<std::string>& x) -> Status {
            std::int64_t key = 0;
            if (x) {
              // The next key is the table's current length, so a text's key equals its position in
              // the table. The texts "A", "B", "A" get keys 1, 2, 1 and leave the table as "NULL",
              // "A", "B".
              auto [it, added] = c.keys.try_emplace(*x, static_cast<std::int64_t>(c.table.size()));
              key = it->second;
              if (added) c.table.push_back(*x);
            }
            c.i64.push_back(key);
            return {};
          },
          [](const auto&) -> Status {
            return kyr_helper::fail_message("Vectorised properties are not supported by the RESQML Writer.");
          }},
      v);
}

// Adds one value to every column, then counts the row. If a column fails partway, the earlier
// columns already hold one value more than the later ones, so the caller must stop at the first
// error, as write_property_values does.
Status PropertyValueWriter::write_row(std::span<kg::PropertyValueItem> row) {
  if (row.size() != columns_.size()) kyr_helper::panic("a property row of another width than its properties");
  for (std::size_t i = 0; i < row.size(); ++i) {
    Column& c = columns_[i];
    if (!c.dataset) KYR_TRY_VOID(create(c));
    // Checked here because write_run() panics on a run past the dataset's end; this turns surplus
    // input into an ordinary error that names the property.
    if (rows_written_ >= c.dataset->elements())
      return kyr_helper::fail_message(fmt::format("Property '{}' of '{}' has more than its {} values", c.definition.name,
                                                  geometry_name_, c.dataset->elements()));
    KYR_TRY_VOID(append_item(c, row[i]));
  }
  ++rows_written_;
  if (rows_written_ - rows_flushed_ >= kRunRows) KYR_TRY_VOID(flush());
  return {};
}

// The largest block write_block() accepts now: limited by the space left in the current run and by
// the column with the fewest elements left. With 60000 rows pending and 10000 elements left in the
// shortest column, it is 5536. It is 0 once any column is full.
std::uint64_t PropertyValueWriter::block_room() const {
  // Cannot wrap around: both write functions flush as soon as kRunRows rows are pending, so fewer
  // than that are pending between calls.
  std::uint64_t room = kRunRows - (rows_written_ - rows_flushed_);
  const std::uint64_t points = product(point_shape_), cells = product(cell_shape_);
  for (const Column& c : columns_) {
    const std::uint64_t elements = c.definition.alignment == kg::PropertyAlignment::PointAligned ? points : cells;
    room = std::min(room, elements > rows_written_ ? elements - rows_written_ : 0);
  }
  return room;
}

namespace {

/// Appends slots [first, first + count) of `values`, each slot without a value as `missing`: the
/// values are copied as one range, then the set null bits of the range are overwritten.
template <typename E>
void append_nullable(std::vector<E>& out, const kg::NullableValues<E>& values, std::size_t first, std::size_t count,
                     E missing) {
  // Null positions count slots of the container, not of the buffer. With base 10 and first 100, a
  // null at slot 103 overwrites out[13].
  const std::size_t base = out.size();
  const E* from = values.values().data() + first;
  out.insert(out.end(), from, from + count);
  if (values.nulls().size() < first + count) kyr_helper::panic("null bits fewer than the values they mark");
  values.nulls().each_set(first, first + count, [&](std::size_t k) { out[base + k - first] = missing; });
}

} // namespace

Status PropertyValueWriter::append_slots(Column& c, const kg::PropertySlots& slots) {
  return slots.values->visit([&]<typename T>(const kg::PropertyContainer<T>& container) -> Status {
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, float>) {
      if (const auto* nullable = dynamic_cast<const kg::NullableValues<T>*>(&container)) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
          const std::size_t base = c.i64.size();
          append_nullable<T>(c.i64, *nullable, slots.first, slots.count, -1);
          // Missing rows have to be marked before note_integers() runs, because it tells a real -1
          // from a marker by looking at these bits.
          nullable->nulls().each_set(slots.first, slots.first + slots.count,
                                     [&](std::size_t k) { note_missing(c, rows_written_ + (k - slots.first)); });
          note_integers(c, rows_written_, base, slots.count);
        } else if constexpr (std::is_same_v<T, double>)
          append_nullable<T>(c.f64, *nullable, slots.first, slots.count, std::numeric_limits<double>::quiet_NaN());
        else append_nullable<T>(c.f32, *nullable, slots.first, slots.count, std::numeric_limits<float>::quiet_NaN());
        return {};
      }
    }
    // Booleans, texts (with their string table) and other containers: value by value.
    for (std::size_t k = slots.first; k < slots.first + slots.count; ++k)
      KYR_TRY_VOID(append_item(c, kg::property_value_item(*slots.values, k)));
    return {};
  });
}

// Appends the same number of slots to every column. Asking for more than block_room() is a
// caller's mistake and panics, whereas a surplus single row is reported as an error by
// write_row().
Status PropertyValueWriter::write_block(std::span<const kg::PropertySlots> block) {
  if (block.size() != columns_.size()) kyr_helper::panic("a property block of another width than its properties");
  const std::uint64_t n = block.empty() ? 0 : block.front().count;
  if (n == 0) return {};
  if (n > block_room()) kyr_helper::panic("a property block past the end of its run or of a dataset");
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i].count != n) kyr_helper::panic("a property block of columns of different lengths");
    Column& c = columns_[i];
    if (!c.dataset) KYR_TRY_VOID(create(c));
    KYR_TRY_VOID(append_slots(c, block[i]));
  }
  // Advanced only after all columns are filled, since append_slots() uses it as the row number of
  // the block's first slot.
  rows_written_ += n;
  if (rows_written_ - rows_flushed_ >= kRunRows) KYR_TRY_VOID(flush());
  return {};
}

// Writes the pending rows of every column as one run starting at rows_flushed_. With nothing
// pending it does nothing, so finish() can call it unconditionally.
Status PropertyValueWriter::flush() {
  const std::uint64_t n = rows_written_ - rows_flushed_;
  for (Column& c : columns_) {
    if (!c.dataset || n == 0) continue;
    // A column's type never changes, so only one of its three buffers fills, and the one that is
    // not empty holds the n pending values.
    const void* data = !c.f64.empty() ? static_cast<const void*>(c.f64.data())
                       : !c.f32.empty() ? static_cast<const void*>(c.f32.data())
                                        : static_cast<const void*>(c.i64.data());
    KYR_TRY_VOID(write_run(*c.dataset, rows_flushed_, n, data));
    c.f64.clear();
    c.f32.clear();
    c.i64.clear();
  }
  rows_flushed_ = rows_written_;
  return {};
}

// One bit per row, grown only as far as needed: row 130 sets bit 2 of word 2, so the vector needs
// three words.
void PropertyValueWriter::note_missing(Column& c, std::uint64_t row) {
  if (c.missing_rows.size() <= row / 64) c.missing_rows.resize(row / 64 + 1, 0);
  c.missing_rows[row / 64] |= std::uint64_t{1} << (row % 64);
}

// Rows past the end of the bitmap count as present, because it reaches no further than the word of
// the last missing row.
bool PropertyValueWriter::is_missing(const Column& c, std::uint64_t row) {
  return row / 64 < c.missing_rows.size() && (c.missing_rows[row / 64] >> (row % 64) & 1) != 0;
}

void PropertyValueWriter::note_integers(Column& c, std::uint64_t first_row, std::size_t first, std::size_t count) {
  // Buffered values [first, first + count) of rows from first_row on, their missing rows already
  // marked. The range takes the -1 of missing rows too: a null value below it is still unused.
  const std::int64_t* v = c.i64.data() + first;
  std::int64_t lo = c.lowest, hi = c.highest;
  bool minus_one = false;
  for (std::size_t k = 0; k < count; ++k) {
    lo = std::min(lo, v[k]);
    hi = std::max(hi, v[k]);
    minus_one |= v[k] == -1;
  }
  c.lowest = lo;
  c.highest = hi;
  // Runs only if the range held a -1 and no real one was found before, so most blocks need just
  // the single pass above.
  for (std::size_t k = 0; minus_one && k < count && !c.marker_stored; ++k)
    c.marker_stored = v[k] == -1 && !is_missing(c, first_row + k);
}

// Settles which value marks missing integers once all rows are known. If no real -1 was stored,
// the provisional one stands and nothing is rewritten.
Status PropertyValueWriter::settle_null_value(Column& c) {
  if (!c.marker_stored) return {};
  // A stored -1 would read back as missing: declare a value below (or above) every stored one.
  const bool any_missing =
      std::any_of(c.missing_rows.begin(), c.missing_rows.end(), [](std::uint64_t w) { return w != 0; });
  std::int64_t null_value = 0;
  // With stored values -1 and 5 the null value becomes -2. Only if the smallest 64-bit integer is
  // itself stored does the search move above the highest value; both tests also keep the
  // arithmetic from overflowing.
  if (c.lowest > std::numeric_limits<std::int64_t>::min()) null_value = c.lowest - 1;
  else if (c.highest < std::numeric_limits<std::int64_t>::max()) null_value = c.highest + 1;
  else if (!any_missing) {
    c.descriptor.null_value.reset(); // nothing is missing: no null value is declared
    return {};
  } else
    return kyr_helper::fail_message(fmt::format(
        "Property '{}' of '{}' holds the smallest and the largest 64-bit integer and missing values: no value is "
        "left to mark them as missing",
        c.definition.name, geometry_name_));
  c.descriptor.null_value = null_value;
  if (!any_missing) return {};
  // Rows written as missing get the new value, run by run.
  std::vector<std::int64_t> run;
  // The bitmap covers whole words and may stop short of the last row or run past it. With 100 rows
  // and row 70 missing, its two words cover 128 rows, so 100 is the limit.
  const std::uint64_t rows = std::min<std::uint64_t>(rows_written_, c.missing_rows.size() * 64);
  for (std::uint64_t first = 0; first < rows; first += kRunRows) {
    const std::uint64_t n = std::min<std::uint64_t>(kRunRows, rows - first);
    // Each run starts on a word boundary because kRunRows is a multiple of 64. Any other run
    // length would make this test look at the wrong rows and skip some that need the new value.
    const auto words = c.missing_rows.begin() + static_cast<std::ptrdiff_t>(first / 64);
    if (std::all_of(words, words + static_cast<std::ptrdiff_t>((n + 63) / 64), [](std::uint64_t w) { return w == 0; }))
      continue;
    run.resize(n);
    KYR_TRY_VOID(read_run(*c.dataset, first, n, run.data()));
    for (std::uint64_t k = 0; k < n; ++k)
      if (is_missing(c, first + k)) run[k] = null_value;
    KYR_TRY_VOID(write_run(*c.dataset, first, n, run.data()));
  }
  return {};
}

// Flushes first, because settle_null_value() reads rows back from the dataset and would miss any
// still buffered. Descriptors and string tables are moved out and the datasets closed, so this is
// the writer's last call.
Result<std::vector<PropertyDescriptor>> PropertyValueWriter::finish() {
  KYR_TRY_VOID(flush());
  std::vector<PropertyDescriptor> out;
  for (Column& c : columns_) {
    if (!c.dataset) continue;
    if (c.definition.type == PropertyValueType::Int64) KYR_TRY_VOID(settle_null_value(c));
    if (c.definition.type == PropertyValueType::String) c.descriptor.string_table = std::move(c.table);
    out.push_back(std::move(c.descriptor));
    c.dataset.reset();
  }
  return out;
}

// Writes all properties of a geometry and returns their descriptors in header order. An alignment
// override applies to every property and decides both the shape used and the alignment stated in
// the descriptor.
Result<std::vector<PropertyDescriptor>> write_property_values(kg::StreamedGeometry& g, std::vector<hsize_t> point_shape,
                                                              std::vector<hsize_t> cell_shape, hid_t resqml_group,
                                                              const EpcEnvironment& env,
                                                              std::optional<kg::PropertyAlignment> alignment_override) {
  const auto& h = g.header();
  auto alignment_of = [&](std::size_t i) { return alignment_override.value_or(h.properties[i].alignment); };
  if (h.properties.empty()) return std::vector<PropertyDescriptor>{};
  KYR_TRY_VOID(check_property_types(h.properties));
  // Values per node and values per cell are rows of different lengths: each alignment is read
  // as rows of its own.
  std::vector<std::pair<std::size_t, PropertyDescriptor>> written;
  for (const auto alignment : {kg::PropertyAlignment::PointAligned, kg::PropertyAlignment::CellAligned}) {
    std::vector<std::size_t> indices;
    std::vector<kg::PropertyDefinition> definitions;
    for (std::size_t i = 0; i < h.properties.size(); ++i) {
      if (alignment_of(i) != alignment) continue;
      indices.push_back(i);
      definitions.push_back(h.properties[i]);
      // The writer picks the dataset's shape from the definition, so an override has to be copied
      // into it.
      definitions.back().alignment = alignment;
    }
    if (indices.empty()) continue;
    const bool point = alignment == kg::PropertyAlignment::PointAligned;
    const std::uint64_t expected = product(point ? point_shape : cell_shape);
    KYR_TRY(auto rows, property_row_stream(g, indices, MissingPropertyStream::Fail));
    PropertyValueWriter writer(std::move(definitions), point_shape, cell_shape, resqml_group, env, h.name);
    // Values held in memory go in blocks; rows one by one where a stream does not give slots,
    // and at the end, where a row past a dataset's end or a stream ending early is reported.
    for (;;) {
      if (auto block = rows.next_block(writer.block_room())) {
        KYR_TRY_VOID(writer.write_block(*block));
        continue;
      }
      auto row = rows.next();
      if (!row) break;
      if (!*row) return std::unexpected(std::move(*row).error());
      KYR_TRY_VOID(write_property_row(writer, **row));
    }
    // Every property must reach the last of its elements.
    if (writer.rows_written() < expected) {
      // The ended column is a position within this pass's rows; rows.columns() translates it into
      // an index into the header's properties.
      const std::size_t column = rows.ended_column().value_or(0);
      return short_property_error(h.properties[rows.columns()[column]].name, writer.rows_written(), h.name, expected,
                                  point ? "nodes" : "cells");
    }
    KYR_TRY(auto descriptors, writer.finish());
    // A written row creates the datasets of all columns, so finish() returns either one descriptor
    // per index, in the same order, or none when there were no rows.
    for (std::size_t k = 0; k < descriptors.size(); ++k) written.emplace_back(indices[k], std::move(descriptors[k]));
  }
  // Point-aligned properties were written first. A header of cell A, point B, cell C arrives here
  // as B, A, C, and sorting by header index restores A, B, C.
  std::stable_sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PropertyDescriptor> out;
  for (auto& [index, d] : written) out.push_back(std::move(d));
  return out;
}

} // namespace kyr_writers::resqml
