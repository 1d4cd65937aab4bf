/*
 * Checks how netCDF attributes and three-dimensional variables are translated into the library's
 * own values and descriptors. Each test writes a small netCDF-4 file, closes it and opens it again
 * read-only, so the functions under test see what is really stored. What cannot be translated,
 * such as arrays or character variables, is left out of the result without an error, while an
 * unknown variable id is an error. The fixture owns the temporary directory and the handle used
 * for reading.
 */
#include "kyr_geometry/netcdf_attributes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include <netcdf.h>
#include <unistd.h>

namespace kyr_geometry {
namespace {

using Val = ObjectAttributeValue;

// ASSERT_EQ returns from the enclosing function on failure, so this works only where the return
// type is void.
#define NC_OK(x) ASSERT_EQ((x), NC_NOERR) << nc_strerror(x)

class NetcdfFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("kyr_nc_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "f.nc").string();
  }
  void TearDown() override {
    // The id stays -1 when a test ends before opening its file for reading. An open file is closed
    // before its directory is removed.
    if (ncid_ >= 0) nc_close(ncid_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string path_;
  int ncid_ = -1;
};

TEST_F(NetcdfFile, GlobalAndVariableAttributes) {
  int id = 0;
  NC_OK(nc_create(path_.c_str(), NC_NETCDF4 | NC_CLOBBER, &id));
  const signed char b = -5;
  const unsigned short us = 65535;
  const int i = 42;
  const unsigned long long big = std::numeric_limits<unsigned long long>::max();
  const float f = 1.5f;
  const double d = -2.25;
  const int arr[2] = {1, 2};
  NC_OK(nc_put_att_schar(id, NC_GLOBAL, "b", NC_BYTE, 1, &b));
  NC_OK(nc_put_att_ushort(id, NC_GLOBAL, "us", NC_USHORT, 1, &us));
  NC_OK(nc_put_att_int(id, NC_GLOBAL, "i", NC_INT, 1, &i));
  // The value does not fit a signed 64-bit integer and is read back with the same bits, so the
  // maximum becomes -1.
  NC_OK(nc_put_att_ulonglong(id, NC_GLOBAL, "big", NC_UINT64, 1, &big));
  NC_OK(nc_put_att_float(id, NC_GLOBAL, "f", NC_FLOAT, 1, &f));
  NC_OK(nc_put_att_double(id, NC_GLOBAL, "d", NC_DOUBLE, 1, &d));
  // An attribute with more than one number has no single value, so it must be missing from the
  // expected list.
  NC_OK(nc_put_att_int(id, NC_GLOBAL, "array", NC_INT, 2, arr));
  // The length is in bytes: ë takes two in UTF-8 and the final NUL is counted, which makes 6. The
  // NUL must be gone after reading.
  NC_OK(nc_put_att_text(id, NC_GLOBAL, "title", 6, "Tëst\0"));
  const char* s = "str";
  NC_OK(nc_put_att_string(id, NC_GLOBAL, "m_gid", 1, &s));
  int dim = 0, var = 0;
  NC_OK(nc_def_dim(id, "x", 2, &dim));
  NC_OK(nc_def_var(id, "v", NC_DOUBLE, 1, &dim, &var));
  NC_OK(nc_put_att_text(id, var, "units", 1, "m"));
  NC_OK(nc_close(id));

  NC_OK(nc_open(path_.c_str(), NC_NOWRITE, &ncid_));
  auto attrs = netcdf_attribute_pairs(ncid_, kNetcdfGlobal);
  ASSERT_TRUE(attrs) << attrs.error().display();
  // The order is that of writing. Integer types of any width become integers, and both float types
  // become float64.
  const std::vector<std::pair<std::string, Val>> expected = {
      {"b", Val::integer(-5)},     {"us", Val::integer(65535)},  {"i", Val::integer(42)},
      {"big", Val::integer(-1)},   {"f", Val::float64(1.5)},     {"d", Val::float64(-2.25)},
      {"title", Val::string("Tëst")}, {"m_gid", Val::string("str")},
  };
  EXPECT_EQ(*attrs, expected);
  auto vattrs = netcdf_attribute_pairs(ncid_, 0);
  ASSERT_TRUE(vattrs);
  EXPECT_EQ(*vattrs, (std::vector<std::pair<std::string, Val>>{{"units", Val::string("m")}}));
  EXPECT_FALSE(netcdf_attribute_pairs(ncid_, 99));
}

TEST_F(NetcdfFile, ThreeDimensionalVariables) {
  int id = 0;
  NC_OK(nc_create(path_.c_str(), NC_NETCDF4 | NC_CLOBBER, &id));
  int dims[4];
  NC_OK(nc_def_dim(id, "a", 2, &dims[0]));
  NC_OK(nc_def_dim(id, "b", 2, &dims[1]));
  NC_OK(nc_def_dim(id, "c", 2, &dims[2]));
  NC_OK(nc_def_dim(id, "d", 2, &dims[3]));
  // These types exist only inside this file and get their ids when defined, so a type code can be
  // looked up only together with the file id.
  nc_type vlen_int = 0, vlen_float = 0, vlen_double = 0, vlen_char = 0;
  NC_OK(nc_def_vlen(id, "vi", NC_INT, &vlen_int));
  NC_OK(nc_def_vlen(id, "vf", NC_FLOAT, &vlen_float));
  NC_OK(nc_def_vlen(id, "vd", NC_DOUBLE, &vlen_double));
  NC_OK(nc_def_vlen(id, "vc", NC_CHAR, &vlen_char));
  int v = 0;
  NC_OK(nc_def_var(id, "depth", NC_DOUBLE, 3, dims, &v));
  NC_OK(nc_def_var(id, "flat", NC_DOUBLE, 2, dims, &v));
  NC_OK(nc_def_var(id, "four", NC_FLOAT, 4, dims, &v));
  NC_OK(nc_def_var(id, "chars", NC_CHAR, 3, dims, &v));
  NC_OK(nc_def_var(id, "count", NC_UBYTE, 3, dims, &v));
  NC_OK(nc_def_var(id, "temp", NC_FLOAT, 3, dims, &v));
  NC_OK(nc_def_var(id, "label", NC_STRING, 3, dims, &v));
  NC_OK(nc_def_var(id, "ints", vlen_int, 3, dims, &v));
  NC_OK(nc_def_var(id, "floats", vlen_float, 3, dims, &v));
  NC_OK(nc_def_var(id, "doubles", vlen_double, 3, dims, &v));
  NC_OK(nc_def_var(id, "texts", vlen_char, 3, dims, &v));
  NC_OK(nc_close(id));

  NC_OK(nc_open(path_.c_str(), NC_NOWRITE, &ncid_));
  auto ds = netcdf_3d_variable_descriptors(ncid_);
  ASSERT_TRUE(ds) << ds.error().display();
  const auto P = PropertyAlignment::PointAligned;
  // Kept are the variables with exactly three dimensions and a supported type. That drops flat
  // with two, four with four, and chars and texts because of their characters. Variable-length
  // types have codes of their own, so ints gives 5 while the plain integers of count give 0.
  const std::vector<NetcdfPropertyDescriptor> expected = {
      {"depth", P, 2}, {"count", P, 0}, {"temp", P, 1}, {"label", P, 4}, {"ints", P, 5}, {"floats", P, 6},
      {"doubles", P, 7},
  };
  EXPECT_EQ(*ds, expected);
  // An unsupported type gives an empty optional, which is how a variable can be skipped without
  // failing the whole listing.
  EXPECT_EQ(netcdf_variable_type_code(ncid_, NC_CHAR), std::nullopt);
  EXPECT_EQ(netcdf_variable_type_code(ncid_, NC_INT64), 0);
  EXPECT_FALSE(netcdf_3d_variable_descriptor(ncid_, 99));
}

} // namespace
} // namespace kyr_geometry
