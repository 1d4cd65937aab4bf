// The CSV write: the header names exactly the columns written, then one row per vertex or cell
// centre; values come zipped from the property streams, and a property whose values end before
// the rows do is an error naming it.

#include "kyr_writers/csv/csv_writer.hpp"

#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/property_rows.hpp"
#include "kyr_writers/grid_axes.hpp"

namespace kyr_writers::csv {

namespace kg = kyr_geometry;
using kg::PropertyValueType;

namespace {


constexpr const char* kTarget = "kyr_writers::csv";
// Once the text holds this many bytes (65536) it goes to the file, which bounds the memory of a
// long table. The size is looked at after whole rows, so a chunk always ends at the end of a row.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// The kinds that csv_write_value can put into one cell. The two must agree: a kind let through
// here without a branch there would fail only at its first row, after the file has been opened.
bool has_value_text(PropertyValueType t) {
  switch (t) {
    case PropertyValueType::Int64:
    case PropertyValueType::Float64:
    case PropertyValueType::Float32:
    case PropertyValueType::Bool:
    case PropertyValueType::String: return true;
    default: return false;
  }
}

/// The value columns of `g`, in property order: every property when `all_properties` (grids),
/// else the point-aligned ones (point sets and meshes). A kind without a value text is refused;
/// the first column's stream must be there, a later one taken already gets no column.
Result<PropertyRows> csv_value_columns(kg::StreamedGeometry& g, bool all_properties) {
  const auto& properties = g.header().properties;
  // Indices into the header's properties, in ascending order; the columns keep these indices, so a
  // name is looked up with them later.
  std::vector<std::size_t> chosen;
  std::vector<std::string> left_out;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    if (!all_properties && properties[i].alignment != kg::PropertyAlignment::PointAligned) {
      left_out.push_back(fmt::format("{:?}", properties[i].name));
      continue;
    }
    // This test comes after the alignment filter, so a vector-valued per-cell property of a mesh
    // is merely left out with the others, while in a grid, where nothing is filtered, it refuses
    // the whole write.
    if (!has_value_text(properties[i].type))
      return kyr_helper::fail_message("Vectorised properties are not supported for CSV writer.");
    chosen.push_back(i);
  }
  // The rows of a point set or mesh are its vertices: a per-cell value has no row, and the log
  // says which were left out.
  if (!left_out.empty())
    KYR_WARN(kTarget, "CSV rows are the vertices of {:?}: {} per-cell properties left out ({})", g.header().name,
             left_out.size(), fmt::join(left_out, ", "));
  return PropertyRows::take(g, chosen, MissingPropertyStream::DropAfterFirst);
}

// The kinds whose row positions are computed from origin and directions instead of being read from
// a vertex stream.
bool is_regular_grid(GeometryTag t) {
  return t == GeometryTag::Voxet || t == GeometryTag::ElevationGrid || t == GeometryTag::Segy3D;
}

} // namespace

// Quotes the text whatever it holds and doubles each inner quote, so a"b becomes "a""b". Commas
// and line breaks need no escape inside the quotes.
void append_csv_text(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_csv_header_name(std::string& out, std::string_view name) {
  // A name is quoted only if it would break the header line: a,b becomes "a,b" while depth stays
  // bare. String values, by contrast, are quoted in every row.
  if (name.find_first_of(",\"\r\n") != std::string_view::npos)
    append_csv_text(out, name);
  else
    out += name;
}

// Appends one cell without its comma. An unset number or bool leaves the cell empty, so the
// columns stay in step; an unset string gives a bare pair of quotes, the same as a text of no
// characters.
Status csv_write_value(std::string& out, const kg::PropertyValueItem& item) {
  // The visitor returns nothing, so a refusal is carried out of it by this flag.
  bool refused = false;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          append_csv_text(out, v ? std::string_view(*v) : std::string_view());
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          if (v) fmt::format_to(std::back_inserter(out), "{}", *v);
        } else if constexpr (std::is_same_v<T, std::optional<double>> || std::is_same_v<T, std::optional<float>>) {
          if (v) out += kyr_helper::shortest_fixed_text(*v);
        } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
          if (v) out += *v ? '1' : '0';
        } else {
          refused = true;
        }
      },
      item);
  if (refused) return kyr_helper::fail_message("Vectorised properties are not supported for CSV writer.");
  return {};
}

// The line break comes before the row, because the header is written without one; the table
// therefore ends without a trailing break. On a refused value part of the row is already in the
// text, so the caller has to give up the write.
Status csv_write_row(std::string& out, const CsvRow& row) {
  out += '\n';
  out += kyr_helper::shortest_fixed_text(row.x);
  out += ',';
  out += kyr_helper::shortest_fixed_text(row.y);
  out += ',';
  out += kyr_helper::shortest_fixed_text(row.z);
  for (const auto& v : row.values) {
    out += ',';
    KYR_TRY_VOID(csv_write_value(out, v));
  }
  return {};
}

Status csv_write_rows(OutputTarget& target, kg::StreamedGeometry& g) {
  const auto& h = g.header();
  if (h.properties.empty()) return writer_fail(writer_error::UnknownError{"No Properties found"});
  const bool grid = is_regular_grid(h.tag);
  if (!grid && h.tag != GeometryTag::PointSet && h.tag != GeometryTag::Tin && h.tag != GeometryTag::MultiLine &&
      h.tag != GeometryTag::Segy2D && h.tag != GeometryTag::Tetrahedral)
    return kyr_helper::fail_message(fmt::format("'{}' cannot be written as CSV rows in this form", h.name));

  // The value streams are taken and the kinds checked before the file is opened, so a refused
  // property leaves no file begun.
  KYR_TRY(auto rows, csv_value_columns(g, grid));

  KYR_TRY(auto file, target.open_file(h.name, "csv"));
  std::string text = "x,y,z";
  // The header is built from the columns that were really taken, not from those chosen, since a
  // stream that is gone drops its column. Each row then has as many values as the header has
  // names.
  for (const std::size_t c : rows.columns()) {
    text += ',';
    append_csv_header_name(text, h.properties[c].name);
  }
  // The text is cleared even when the write fails; the callers stop at the returned failure and do
  // not use it again.
  auto flush = [&]() -> Status {
    if (text.empty()) return {};
    auto s = file.write(std::string_view(text));
    text.clear();
    return s;
  };
  // Fetches the values of one row, one for each column. The row number and the expected count
  // serve the error text only: a grid knows its count beforehand, a vertex stream does not.
  auto next_values = [&](std::uint64_t row, std::optional<std::uint64_t> expected,
                         std::string_view what) -> Result<std::span<kg::PropertyValueItem>> {
    if (rows.empty()) return std::span<kg::PropertyValueItem>();
    // No result means that a column ended before the rows did; a result holding an error is a
    // failed read and is passed on as it is.
    auto r = rows.next();
    if (!r) {
      // The ended column is a position among the written columns, so it goes through columns() to
      // reach the property: with columns 0 and 2, position 1 names property 2.
      const auto& name = h.properties[rows.columns()[rows.ended_column().value_or(0)]].name;
      return short_property_error(name, row, h.name, expected, what);
    }
    if (!*r) return std::unexpected(std::move(*r).error());
    return **r;
  };

  if (grid) {
    const auto& o = h.orientation;
    const kg::Point u = direction_xyz(o.u_direction);
    const kg::Point v = direction_xyz(o.v_direction);
    const kg::Point w = direction_xyz(o.w_direction);
    const auto n = kg::grid_bounds_extent(h.bounds);
    const auto cells = kg::grid_bounds_count(h.bounds);
    if (!cells) return kyr_helper::fail_message(fmt::format("The grid '{}' has too many cells", h.name));
    // The centre of the first cell, the place of its value: the origin is the place of index 0,
    // and the grid's indices begin at its lower bound, not at 0.
    const double lu = static_cast<double>(h.bounds.lower.x), lv = static_cast<double>(h.bounds.lower.y),
                 lw = static_cast<double>(h.bounds.lower.z);
    // With origin.x 100, u.x 10, a lower bound of 3 along u, and v and w without an x part, the
    // first x is 100 + 3 * 10 = 130.
    const kg::Point c0{h.origin.x + lu * u.x + lv * v.x + lw * w.x, h.origin.y + lu * u.y + lv * v.y + lw * w.y,
                       h.origin.z + lu * u.z + lv * v.z + lw * w.z};
    std::uint64_t row = 0;
    // The index along u runs fastest and the one along w slowest, and the value streams are read
    // in step with it. For extents 2, 3, 4 the cell i=1, j=2, k=0 is row 5. Another loop order
    // would put values beside the wrong centres.
    for (std::uint64_t k = 0; k < n[2]; ++k)
      for (std::uint64_t j = 0; j < n[1]; ++j)
        for (std::uint64_t i = 0; i < n[0]; ++i, ++row) {
          // Each centre is computed afresh from the first one; adding up steps would let rounding
          // errors grow along the grid.
          const double di = static_cast<double>(i), dj = static_cast<double>(j), dk = static_cast<double>(k);
          KYR_TRY(auto values, next_values(row, *cells, "cells"));
          KYR_TRY_VOID(csv_write_row(text, CsvRow{c0.x + di * u.x + dj * v.x + dk * w.x,
                                                  c0.y + di * u.y + dj * v.y + dk * w.y,
                                                  c0.z + di * u.z + dj * v.z + dk * w.z, values}));
          if (text.size() >= kChunk) KYR_TRY_VOID(flush());
        }
    return flush();
  }

  auto points = g.take_points();
  if (!points) return kyr_helper::fail_message(fmt::format("The vertices of '{}' were taken already", h.name));
  std::uint64_t row = 0;
  for (;; ++row) {
    // The vertex is asked for before its values: when the vertices end, the loop stops without
    // touching the properties, so one with exactly as many values as vertices is not reported as
    // short.
    auto p = (*points)->next();
    if (!p) break;
    if (!*p) return std::unexpected(std::move(*p).error());
    KYR_TRY(auto values, next_values(row, std::nullopt, "vertices"));
    KYR_TRY_VOID(csv_write_row(text, CsvRow{(*p)->x, (*p)->y, (*p)->z, values}));
    if (text.size() >= kChunk) KYR_TRY_VOID(flush());
  }
  // The elements give no rows, but they are read to their end, and a failure among them fails
  // the write.
  if (h.tag != GeometryTag::PointSet) {
    if (auto elements = g.take_elements()) {
      for (;;) {
        auto e = (*elements)->next();
        if (!e) break;
        if (!*e) return std::unexpected(std::move(*e).error());
      }
    }
  }
  // Sends what is left below a full chunk; for a small table this is the only write.
  return flush();
}

namespace {

// Brings a loaded geometry into a form csv_write_rows accepts. An SGrid becomes a tetrahedral
// solid first, so its rows are the vertices of that solid and only its point-aligned properties
// become columns.
Status write_buffered(OutputTarget& target, BufferedGeometry g) {
  if (g.tag() == GeometryTag::SGrid) {
    KYR_TRY(auto solid, kg::convert_to_solid(std::move(*g.get_if<kg::SGrid>()), true, false));
    g = BufferedGeometry::tetrahedral(std::move(solid));
  }
  if (g.is_subdivided())
    return kyr_helper::fail_message(
        fmt::format("'{}' holds nested parts, which cannot be merged into one CSV table", g.common().name));
  auto streamed = kg::stream_buffered_geometry(std::move(g));
  return csv_write_rows(target, *streamed);
}

} // namespace

// Profiles, collections and SGrids are loaded whole, because they must be merged or converted
// first. Every other kind is written from its stream as it arrives.
Status CsvGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::optional<kyr_helper::tracing::Span> span;
  if (kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, kTarget)) span.emplace(kTarget, "write_file");
  const GeometryTag tag = source.tag();
  if (tag == GeometryTag::Profile || tag == GeometryTag::Collection || tag == GeometryTag::SGrid) {
    KYR_TRY(auto whole, source.load());
    KYR_TRY(auto single, kg::into_single_geometry(std::move(whole)));
    return write_buffered(target, std::move(single));
  }
  KYR_TRY(auto first, source.next_streamed());
  if (!first) return kyr_helper::fail_message(fmt::format("The source of '{}' delivered no geometry", source.name()));
  KYR_TRY_VOID(csv_write_rows(target, **first));
  // Lets go of the written geometry before the source is asked for more.
  first.reset();
  // A download is checked for its end.
  for (;;) {
    // A failure after the last row shows only when the source is asked again, so it is read until
    // it reports its end, and an error on the way fails the write.
    KYR_TRY(auto more, source.next_streamed());
    if (!more) return {};
  }
}

} // namespace kyr_writers::csv
