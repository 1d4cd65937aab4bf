/*
 * Pins the two text forms of GeometryError, its tag numbers and its passage through an error
 * report. A table pairs error values with the message from error_message and the debug text from
 * kyr_helper::debug_text, both compared character for character, so a changed word or space fails
 * here. DegeneratedTriangle is left out of the table and has a test of its own, because its
 * message spans two lines and embeds debug text. The last test follows an error from geometry_fail
 * through a Result back to its concrete type.
 */
#include "kyr_geometry/errors.hpp"

#include <gtest/gtest.h>

namespace kyr_geometry {
namespace {

using namespace geometry_error;

TEST(GeometryError, MessagesAndDebugForms) {
  struct Case {
    GeometryError error;
    std::string message;
    std::string debug;
  };
  // Rows stand in tag order, with NamedPropertyNotFound given twice: an empty name still prints
  // its quotes. Errors without fields print as the bare type name in debug form; those with fields
  // print `Name { field: value }`, strings quoted and whole doubles with a trailing ".0".
  const Case cases[] = {
      {PropertyTypeMismatch{}, "Mismatch between property type and values", "PropertyTypeMismatch"},
      {StreamExhausted{}, "Try to pull an already exhausted stream again", "StreamExhausted"},
      {NotEnoughPointsForConcaveHull{}, "Cannot calculate the concave hull for less than 3 vertices",
       "NotEnoughPointsForConcaveHull"},
      {PropertyNotFound{}, "Desired property was not found", "PropertyNotFound"},
      {NamedPropertyNotFound{""}, "Property by the name of \"\" not found.",
       "NamedPropertyNotFound { name: \"\" }"},
      {NamedPropertyNotFound{"Poro"}, "Property by the name of \"Poro\" not found.",
       "NamedPropertyNotFound { name: \"Poro\" }"},
      {BrokenConcaveHull{}, "Was not able to calculate the geometry hull of this object.", "BrokenConcaveHull"},
      {NoPartsForCollection{"a", -1},
       "At least one tile is required to create the collection from parts for geometry \"a (-1)\".",
       "NoPartsForCollection { feature_name: \"a\", feature_id: -1 }"},
      {EmptyCollection{}, "The collection is empty.", "EmptyCollection"},
      {InvalidRegionFlags{}, "Voxet Region Flags data is corrupt.", "InvalidRegionFlags"},
      {InvalidGridOrientation{{Vec3{1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 0, 1}}},
       "Parallel vectors are not valid to describe a Grid.",
       "InvalidGridOrientation { axis: [Vec3 { u: 1.0, v: 0.0, w: 0.0 }, Vec3 { u: 1.0, v: 0.0, w: 0.0 }, "
       "Vec3 { u: 0.0, v: 0.0, w: 1.0 }] }"},
      {InvalidSGrid{"x"}, "Invalid SGrid: x", "InvalidSGrid { msg: \"x\" }"},
      {InvalidSGridPropertyOutputType{},
       "It is currently not possible to create this output for point-based properties.",
       "InvalidSGridPropertyOutputType"},
      {InvalidElevationGrid{"Cannot convert voxet to TIN: No elevation data present."},
       "Voxet is not a valid elevation grid (Cannot convert voxet to TIN: No elevation data present.)",
       "InvalidElevationGrid { msg: \"Cannot convert voxet to TIN: No elevation data present.\" }"},
      {InvalidHex{"#zz"}, "Invalid hex code: #zz", "InvalidHex { hex: \"#zz\" }"},
      {InvalidGeologicalProfile{0, "x"}, "Invalid geological profile line 0: x",
       "InvalidGeologicalProfile { line_idx: 0, msg: \"x\" }"},
      {NormalizedZeroNormal{},
       "Tried to normalize a zero normal. This might indicate that a geometry contains alternating normals",
       "NormalizedZeroNormal"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the rows after it.
  for (const auto& c : cases) {
    EXPECT_EQ(error_message(c.error), c.message);
    EXPECT_EQ(kyr_helper::debug_text(c.error), c.debug);
  }
}

// Tags count from 0 in the order of the alternatives. Counting the table's distinct types gives
// the same numbers: InvalidGridOrientation is the tenth, so 9, and DegeneratedTriangle follows
// NormalizedZeroNormal (15) as 16. Inserting an alternative before the end shifts the later tags
// and fails here.
TEST(GeometryError, TagsFollowDeclarationOrder) {
  EXPECT_EQ(GeometryError(PropertyTypeMismatch{}).tag(), 0u);
  EXPECT_EQ(GeometryError(InvalidGridOrientation{}).tag(), 9u);
  EXPECT_EQ(GeometryError(DegeneratedTriangle{}).tag(), 16u);
}

TEST(GeometryError, DegeneratedTriangleLayout) {
  // Three points on the x axis at 0, 1 and 2 span no area, so the triangle is a real example of
  // the error.
  const GeometryError e = DegeneratedTriangle{Triangle{{0, 1, 2}}, {Point{0, 0, 0}, Point{1, 0, 0}, Point{2, 0, 0}}};
  const std::string msg = error_message(e);
  EXPECT_EQ(msg,
            "Encountered a degenerated triangle: Triangle { vertices: [0, 1, 2] }\n\t [Point { x: 0.0, y: 0.0, "
            "z: 0.0 }, Point { x: 1.0, y: 0.0, z: 0.0 }, Point { x: 2.0, y: 0.0, z: 0.0 }]");
  // The comparison above covers the whole text; these counts state the layout by itself, one line
  // break and one tab between the triangle and its points.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1);
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\t'), 1);
  // The debug form stays on one line and names the fields, `broken` for the index triangle and
  // `vertices` for its three positions.
  EXPECT_EQ(kyr_helper::debug_text(e),
            "DegeneratedTriangle { broken: Triangle { vertices: [0, 1, 2] }, vertices: [Point { x: 0.0, y: 0.0, "
            "z: 0.0 }, Point { x: 1.0, y: 0.0, z: 0.0 }, Point { x: 2.0, y: 0.0, z: 0.0 }] }");
}

TEST(GeometryError, TravelsInReports) {
  // The lambda's declared return type makes the value from geometry_fail convert to a Result of an
  // unrelated type, as it does in a function that returns early with an error.
  auto fails = []() -> kyr_helper::Result<int> { return geometry_fail(EmptyCollection{}); };
  auto r = fails();
  ASSERT_FALSE(r);
  // Must stop the test on failure, since the next line dereferences what get returns.
  ASSERT_TRUE(r.error().holds<GeometryError>());
  EXPECT_TRUE(r.error().get<GeometryError>()->is<EmptyCollection>());
  EXPECT_EQ(r.error().display(), "The collection is empty.");
}

} // namespace
} // namespace kyr_geometry
