/*
 * Pins the exact text that the helpers give for enum tags, property values, points and property
 * file names. The tests share no state, so they can run in any order. Most are tables of an input
 * and its expected text, and a new case is one more row.
 */
#include "kyr_helper/names.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kyr_helper {
namespace {

TEST(Names, TablesByTag) {
  EXPECT_EQ(debug_text(FileGeometryType::Undefined), "Undefined");
  EXPECT_EQ(name_of(FileGeometryType::Segy2D), "Segy2D");
  EXPECT_EQ(name_of(FileGeometryType::Segy3D), "Segy3D");
  // The casts pin the numbers themselves, not just the members. The same number may mean different
  // things: 6 is VecFloat32 for a file property and VecFloat64 for a web one, so the two tables
  // must not be merged.
  EXPECT_EQ(name_of(static_cast<FileGeometryType>(8)), "ElevationGrid");
  EXPECT_EQ(name_of(static_cast<FilePropertyType>(6)), "VecFloat32");
  EXPECT_EQ(name_of(static_cast<WebPropertyType>(6)), "VecFloat64");
  EXPECT_EQ(name_of(static_cast<WebPropertyType>(7)), "VecFloat32");
  EXPECT_EQ(name_of(GocadObjectType::GSurf2D), "GSurf2D");
  EXPECT_EQ(name_of(static_cast<GocadObjectType>(6)), "VSet");
  // A number outside the table gives an empty name, while debug_text still shows the number.
  EXPECT_EQ(name_of(static_cast<FileGeometryType>(11)), "");
  EXPECT_EQ(debug_text(static_cast<GocadObjectType>(9)), "Unknown(9)");
  // File formats are named by member, whatever their numbers; the gaps name nothing.
  EXPECT_EQ(name_of(FileFormat::SFSPLUS), "SFSPLUS");
  EXPECT_EQ(name_of(static_cast<FileFormat>(35)), "PICKED_SEGY_HORIZONS");
  EXPECT_EQ(debug_text(FileFormat::VTK), "VTK");
  for (unsigned gap : {2u, 3u, 8u, 9u, 24u, 39u}) EXPECT_EQ(name_of(static_cast<FileFormat>(gap)), "") << gap;
}

TEST(GocadValueText, Table) {
  const std::pair<GocadPropertyValue, const char*> cases[] = {
      {std::optional<std::int64_t>(-42), "-42"},
      {std::optional<std::int64_t>(), "-99999"},
      {std::optional<float>(2.0f), "2"},
      {std::optional<float>(0.1f), "0.1"},
      {std::optional<float>(1e-7f), "0.0000001"},
      {std::optional<float>(1e20f), "100000000000000000000"},
      {std::optional<float>(-2.5f), "-2.5"},
      {std::optional<float>(), "-99999"},
      {std::optional<bool>(true), "1"},
      {std::optional<bool>(false), "0"},
      {std::optional<bool>(), "-99999"},
      {std::optional<std::string>("a \"b\""), "a \"b\""},
      {std::optional<std::string>(""), ""},
      {std::optional<std::string>(), "-99999"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(gocad_value_text(v), text);
}

TEST(PointJson, Forms) {
  std::ostringstream a;
  ASSERT_TRUE(point_json(a, 1, -0.5, 2.25));
  EXPECT_EQ(a.str(), R"({"x":1.0,"y":-0.5,"z":2.25})");
  EXPECT_EQ(a.str().size(), 27u);
  std::ostringstream b;
  ASSERT_TRUE(point_json(b, std::nan(""), 0, 0));
  EXPECT_EQ(b.str(), R"({"x":null,"y":0.0,"z":0.0})");
  std::ostringstream broken;
  // With badbit set before the call each insertion fails, and point_json has to say so in its
  // result.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(point_json(broken, 1, 2, 3));
}

TEST(SfsNamesTest, PropertyFileNames) {
  // A trailing underscore and number moves behind the added _property: model_3 becomes
  // model_property_3. x_1a does not end in a pure number and keeps its order. The number in the
  // last row is 2^64, one more than 64 unsigned bits can hold, so it is treated as plain text.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"model.sfs", "model_property.sfs"},     {"model_3.sfs", "model_property_3.sfs"},
      {"my_model.sfs", "my_model_property.sfs"}, {"a_1.b.sfs", "a_1.b_property.sfs"},
      {"x_.sfs", "x__property.sfs"},           {"data.v_1", "data_property.v_1"},
      {"well_+7.SFSP", "well_property_+7.SFSP"}, {"x_1a.SFS", "x_1a_property.SFS"},
      {"dir/well_7.SFSP", "dir/well_property_7.SFSP"},
      {"w_18446744073709551616.SFS", "w_18446744073709551616_property.SFS"}};
  for (const auto& [main, prop] : names) EXPECT_EQ(*sfs_property_file_name(main), prop) << main;
  EXPECT_EQ(sfs_property_file_name("noext").error().display(), "Invalid filename (no extension)");
}

} // namespace
} // namespace kyr_helper
