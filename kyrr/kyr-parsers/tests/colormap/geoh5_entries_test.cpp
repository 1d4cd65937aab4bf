// Colour-map entries from geoh5 compound records (through the HDF5 library's conversion) and
// from GOCAD regions.

#include <gtest/gtest.h>

#include <hdf5.h>

#include <cmath>

#include "kyr_parsers/colormap/geoh5_entries.hpp"
#include "support/sfs_fixtures.hpp"

namespace kyr_parsers::colormap {
namespace {

TEST(Geoh5EntriesTest, QuantaFromRecords) {
  // Fields run value, red, green, blue, alpha: the first record's 255, 128, 0 must come out as 1,
  // 128/255, 0. The quantum's colour has no alpha, so the last number of a record leaves no trace
  // in it.
  const Geoh5ColormapEntry records[] = {{10.5, 255, 128, 0, 0}, {2, 0, 0, 0, 255}, {-1, 1, 2, 3, 4},
                                        {1e21, 0, 0, 0, 0},    {1e-7, 0, 0, 0, 0}, {-0.0, 0, 0, 0, 0}};
  auto q = geoh5_colormap_quanta(records);
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[0].value, "0");
  EXPECT_EQ(q[0].label, "10.5");
  EXPECT_EQ(q[0].ordering, 0);
  EXPECT_EQ(q[0].color, (kyr_geometry::color::ColorNoAlpha{1.0f, 128.0f / 255.0f, 0.0f}));
  EXPECT_EQ(q[1].label, "2");
  // The quantum's value is the record's position as text, while the number stored in the record
  // becomes the label.
  EXPECT_EQ(q[2].value, "2");
  EXPECT_EQ(q[2].label, "-1");
  // Labels are plain decimals without an exponent, however large or small the number: 1e21 gives a
  // 1 and 21 zeros, 1e-7 gives 0.0000001.
  EXPECT_EQ(q[3].label, "1" + std::string(21, '0'));
  EXPECT_EQ(q[4].label, "0.0000001");
  // Negative zero keeps its sign.
  EXPECT_EQ(q[5].label, "-0");
  EXPECT_TRUE(geoh5_colormap_quanta({}).empty());
  // A region has no number to show, so its name serves as both value and label.
  auto r = region_quantum("Layer_2", 5, {1, 0, 0});
  EXPECT_EQ(r.value, "Layer_2");
  EXPECT_EQ(r.label, "Layer_2");
  EXPECT_EQ(r.ordering, 5);
}

TEST(Geoh5EntriesTest, StoredCompoundsConvertByMemberName) {
  // Stored: Alpha first, Value as a big-endian 32-bit float, the colours in reverse order.
  struct Stored {
    std::uint8_t alpha;
    float value;
    std::uint8_t blue, green, red;
  };
  testing::TempDir dir;
  const std::string path = (dir.path() / "c.geoh5").string();
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  // HDF5 reports failure as a negative id or status, hence the checks against 0.
  ASSERT_GE(file, 0);
  const hid_t mem = H5Tcreate(H5T_COMPOUND, sizeof(Stored));
  H5Tinsert(mem, "Alpha", HOFFSET(Stored, alpha), H5T_NATIVE_UINT8);
  H5Tinsert(mem, "Value", HOFFSET(Stored, value), H5T_NATIVE_FLOAT);
  H5Tinsert(mem, "Blue", HOFFSET(Stored, blue), H5T_NATIVE_UINT8);
  H5Tinsert(mem, "Green", HOFFSET(Stored, green), H5T_NATIVE_UINT8);
  H5Tinsert(mem, "Red", HOFFSET(Stored, red), H5T_NATIVE_UINT8);
  // Packed layout, 1 + 4 + 3 = 8 bytes, with the float at offset 1. The memory type takes its
  // offsets from HOFFSET instead, since the compiler may pad the struct.
  const hid_t disk = H5Tcreate(H5T_COMPOUND, 8);
  H5Tinsert(disk, "Alpha", 0, H5T_STD_U8LE);
  H5Tinsert(disk, "Value", 1, H5T_IEEE_F32BE);
  H5Tinsert(disk, "Blue", 5, H5T_STD_U8LE);
  H5Tinsert(disk, "Green", 6, H5T_STD_U8LE);
  H5Tinsert(disk, "Red", 7, H5T_STD_U8LE);
  const Stored rows[] = {{7, 10.5f, 0, 128, 255}, {0, 0.1f, 3, 2, 1}};
  const hsize_t dims[1] = {2};
  const hid_t space = H5Screate_simple(1, dims, nullptr);
  const hid_t set = H5Dcreate2(file, "Color map", disk, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(set, 0);
  ASSERT_GE(H5Dwrite(set, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows), 0);

  const hid_t entry = static_cast<hid_t>(geoh5_colormap_entry_type());
  ASSERT_GE(entry, 0);
  Geoh5ColormapEntry read[2];
  // HDF5 pairs compound members by name, not position, and converts byte order and float width on
  // the way.
  ASSERT_GE(H5Dread(set, entry, H5S_ALL, H5S_ALL, H5P_DEFAULT, read), 0);
  auto q = geoh5_colormap_quanta(read);
  EXPECT_EQ(q[0].label, "10.5");
  EXPECT_EQ(q[0].color, (kyr_geometry::color::ColorNoAlpha{1.0f, 128.0f / 255.0f, 0.0f}));
  // 0.1f is not exactly 0.1; widened to double it shows the digits of the nearest float, whereas
  // 10.5 is exact in both widths.
  EXPECT_EQ(q[1].label, "0.10000000149011612");
  EXPECT_EQ(q[1].color, (kyr_geometry::color::ColorNoAlpha{1.0f / 255, 2.0f / 255, 3.0f / 255}));
  // The caller owns the returned type id and has to close it.
  H5Tclose(entry);
  H5Dclose(set);
  H5Sclose(space);
  H5Tclose(disk);
  H5Tclose(mem);
  H5Fclose(file);
}

} // namespace
} // namespace kyr_parsers::colormap
