/*
 * Describes a colour-map row to HDF5 and turns rows held in memory into colour-map quanta. The
 * compound type follows the layout of the row struct, so rows read with it can go straight to the
 * conversion, which walks them with a cursor and keeps their order. A separate helper builds a
 * single quantum from a region's name, index and colour.
 */
#include "kyr_parsers/colormap/geoh5_entries.hpp"

#include <hdf5.h>

#include <optional>
#include <type_traits>

#include "kyr_helper/number_text.hpp"

namespace kyr_parsers::colormap {

// The type handle is returned as std::int64_t, so another handle width must stop the build.
static_assert(std::is_same_v<hid_t, std::int64_t>, "hid_t is a 64-bit handle from HDF5 1.10 on");

// Returns a handle the caller owns and must release with H5Tclose, or a negative value on failure.
// HDF5 matches compound members by name, so these strings must equal the names in the stored
// table.
std::int64_t geoh5_colormap_entry_type() {
  const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(Geoh5ColormapEntry));
  if (t < 0) return t;
  const bool ok = H5Tinsert(t, "Value", HOFFSET(Geoh5ColormapEntry, value), H5T_NATIVE_DOUBLE) >= 0 &&
                  H5Tinsert(t, "Red", HOFFSET(Geoh5ColormapEntry, red), H5T_NATIVE_UINT8) >= 0 &&
                  H5Tinsert(t, "Green", HOFFSET(Geoh5ColormapEntry, green), H5T_NATIVE_UINT8) >= 0 &&
                  H5Tinsert(t, "Blue", HOFFSET(Geoh5ColormapEntry, blue), H5T_NATIVE_UINT8) >= 0 &&
                  H5Tinsert(t, "Alpha", HOFFSET(Geoh5ColormapEntry, alpha), H5T_NATIVE_UINT8) >= 0;
  if (!ok) {
    // The type already exists when an insert fails, so it is closed here to keep its handle from
    // leaking.
    H5Tclose(t);
    return -1;
  }
  return t;
}

namespace {

/// The rows of a colour-map table not yet made into entries.
struct RowCursor {
  std::span<const Geoh5ColormapEntry> rows;
  std::size_t next = 0; ///< the position of the next row, also its running index
};

/// The entry of the cursor's next row, the cursor moved past it; none when no row is left.
std::optional<kyr_geometry::color::ColormapQuantum> next_colormap_quantum(RowCursor& cursor) {
  if (cursor.next >= cursor.rows.size()) return std::nullopt;
  const std::size_t i = cursor.next++;
  const auto& r = cursor.rows[i];
  std::optional<kyr_geometry::color::ColormapQuantum> q(std::in_place);
  // The row position serves as value and ordering, while the row's own number becomes the label:
  // the third row gets value "2" and ordering 2.
  q->value = std::to_string(i);
  q->label = kyr_helper::shortest_fixed_text(r.value);
  q->ordering = static_cast<std::int64_t>(i);
  // The quantum's colour has no alpha, so the row's alpha is dropped.
  q->color = {static_cast<float>(r.red) / 255.0f, static_cast<float>(r.green) / 255.0f,
              static_cast<float>(r.blue) / 255.0f};
  return q;
}

} // namespace

std::vector<kyr_geometry::color::ColormapQuantum> geoh5_colormap_quanta(std::span<const Geoh5ColormapEntry> records) {
  std::vector<kyr_geometry::color::ColormapQuantum> out;
  out.reserve(records.size());
  RowCursor cursor{records};
  while (auto q = next_colormap_quantum(cursor)) out.push_back(std::move(*q));
  return out;
}

kyr_geometry::color::ColormapQuantum region_quantum(std::string name, std::int64_t index,
                                                    kyr_geometry::color::ColorNoAlpha color) {
  kyr_geometry::color::ColormapQuantum q;
  // The label must be copied before the name is moved from on the next line.
  q.label = name;
  q.value = std::move(name);
  q.ordering = index;
  q.color = color;
  return q;
}

} // namespace kyr_parsers::colormap
