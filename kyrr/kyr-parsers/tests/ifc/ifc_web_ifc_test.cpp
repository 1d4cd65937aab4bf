// The IFC reader's bodies against web-ifc's, product by product, on files laid out as BIM tools
// write them (walls, slabs, columns and proxies in nested and turned placements, lengths in other
// units, mapped items with scaled targets, PnIndex, poly loops of many corners, surface models)
// and on every IFC file of the corpus (KYR_CORPUS_DIR).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ifc/web_ifc_bodies.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::ifc {
namespace {

using web_ifc_bodies::expect_same_bodies;
using web_ifc_bodies::our_bodies;

/// An IFC 4 file built instance by instance, its lengths written in a unit of `unit` metres.
class IfcText {
public:
  /// `unit`: the IfcSIUnit or IfcConversionBasedUnit lines of the length unit, which take #5.
  explicit IfcText(double unit = 1, std::string unit_lines = "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n")
      : unit_(unit), unit_lines_(std::move(unit_lines)) {}

  int add(const std::string& entity) {
    body_ += fmt::format("#{}={};\n", next_, entity);
    return next_++;
  }
  /// A length in the file's unit, from metres.
  std::string len(double metres) const { return fmt::format("{:.17g}", metres / unit_); }
  int point(double x, double y, double z) {
    return add(fmt::format("IFCCARTESIANPOINT(({},{},{}))", len(x), len(y), len(z)));
  }
  int direction(double x, double y, double z) { return add(fmt::format("IFCDIRECTION(({:.17g},{:.17g},{:.17g}))", x, y, z)); }
  /// A local placement at `at` (metres) relative to `within` (0: none), its x axis turned by
  /// `turn` radians about its z axis, which is `z`.
  int placement(int within, std::array<double, 3> at, double turn = 0, std::array<double, 3> z = {0, 0, 1}) {
    const int o = point(at[0], at[1], at[2]);
    std::string axes = "$,$";
    if (turn != 0 || z != std::array<double, 3>{0, 0, 1}) {
      // x square to z: turned about z from the first of (1,0,0), (0,1,0) not along it.
      std::array<double, 3> x0 = std::abs(z[0]) > 0.9 ? std::array<double, 3>{0, 1, 0} : std::array<double, 3>{1, 0, 0};
      const double d = x0[0] * z[0] + x0[1] * z[1] + x0[2] * z[2];
      std::array<double, 3> x{x0[0] - d * z[0], x0[1] - d * z[1], x0[2] - d * z[2]};
      const std::array<double, 3> y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
      const double c = std::cos(turn), s = std::sin(turn);
      const std::array<double, 3> xt{c * x[0] + s * y[0], c * x[1] + s * y[1], c * x[2] + s * y[2]};
      axes = fmt::format("#{},#{}", direction(z[0], z[1], z[2]), direction(xt[0], xt[1], xt[2]));
    }
    const int a = add(fmt::format("IFCAXIS2PLACEMENT3D(#{},{})", o, axes));
    return add(fmt::format("IFCLOCALPLACEMENT({},#{})", within == 0 ? "$" : fmt::format("#{}", within), a));
  }
  /// A product of `entity` with the shape of the representations `reps`.
  int product(const std::string& entity, int placement, const std::vector<int>& reps) {
    std::string list;
    for (int r : reps) list += fmt::format("{}#{}", list.empty() ? "" : ",", r);
    const int shape = add(fmt::format("IFCPRODUCTDEFINITIONSHAPE($,$,({}))", list));
    return add(fmt::format("{}('{}',$,'{}',$,$,{},#{},$,$)", entity, next_, entity,
                           placement == 0 ? "$" : fmt::format("#{}", placement), shape));
  }
  int representation(const std::string& type, const std::vector<int>& items) {
    std::string list;
    for (int i : items) list += fmt::format("{}#{}", list.empty() ? "" : ",", i);
    return add(fmt::format("IFCSHAPEREPRESENTATION(#8,'Body','{}',({}))", type, list));
  }
  int point_list(const std::vector<std::array<double, 3>>& points) {
    std::string list;
    for (const auto& p : points) list += fmt::format("{}({},{},{})", list.empty() ? "" : ",", len(p[0]), len(p[1]), len(p[2]));
    return add(fmt::format("IFCCARTESIANPOINTLIST3D(({}))", list));
  }
  /// A closed shell of poly loops, one per face, each a list of corners (metres).
  int faceted_brep(const std::vector<std::vector<std::array<double, 3>>>& faces) {
    std::string list;
    for (const auto& face : faces) list += fmt::format("{}#{}", list.empty() ? "" : ",", face_of(face));
    return add(fmt::format("IFCFACETEDBREP(#{})", add(fmt::format("IFCCLOSEDSHELL(({}))", list))));
  }
  int face_of(const std::vector<std::array<double, 3>>& corners) {
    std::string refs;
    for (const auto& c : corners) refs += fmt::format("{}#{}", refs.empty() ? "" : ",", point(c[0], c[1], c[2]));
    const int loop = add(fmt::format("IFCPOLYLOOP(({}))", refs));
    return add(fmt::format("IFCFACE((#{}))", add(fmt::format("IFCFACEOUTERBOUND(#{},.T.)", loop))));
  }
  /// The spatial structure: a site at `site_at` turned by `site_turn`, a building in it, a storey
  /// 3 m up in the building; the storey's placement.
  int spatial(std::array<double, 3> site_at, double site_turn) {
    const int site_place = placement(0, site_at, site_turn);
    add(fmt::format("IFCSITE('s',$,'Site',$,$,#{},$,$,.ELEMENT.,$,$,$,$,$)", site_place));
    const int building_place = placement(site_place, {0, 0, 0});
    add(fmt::format("IFCBUILDING('b',$,'Building',$,$,#{},$,$,.ELEMENT.,$,$,$)", building_place));
    const int storey_place = placement(building_place, {0, 0, 3});
    add(fmt::format("IFCBUILDINGSTOREY('st',$,'Storey',$,$,#{},$,$,.ELEMENT.,$)", storey_place));
    return storey_place;
  }

  std::string text() const {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n"
           "FILE_NAME('bim.ifc','2024-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
           "#1=IFCPROJECT('p',$,'Model',$,$,'Model',$,(#8),#7);\n" +
           unit_lines_ +
           "#6=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n#7=IFCUNITASSIGNMENT((#5,#6));\n"
           "#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#9,$);\n"
           "#2=IFCCARTESIANPOINT((0.,0.,0.));\n#9=IFCAXIS2PLACEMENT3D(#2,$,$);\n" +
           body_ + "ENDSEC;\nEND-ISO-10303-21;\n";
  }

private:
  double unit_;
  std::string unit_lines_;
  std::string body_;
  int next_ = 100;
};

using Corners = std::vector<std::array<double, 3>>;

/// The faces of a prism over the polygon `base` (counter-clockwise, z = 0) of height `h`.
std::vector<Corners> prism(const Corners& base, double h) {
  std::vector<Corners> faces;
  Corners bottom(base.rbegin(), base.rend()), top;
  for (const auto& p : base) top.push_back({p[0], p[1], h});
  faces.push_back(bottom);
  faces.push_back(top);
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto& a = base[i];
    const auto& b = base[(i + 1) % base.size()];
    faces.push_back({a, b, {b[0], b[1], h}, {a[0], a[1], h}});
  }
  return faces;
}
Corners box_base(double x, double y) { return {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}}; }
Corners regular(std::size_t n, double r) {
  Corners out;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    out.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return out;
}
Corners star(std::size_t points, double outer, double inner) {
  Corners out;
  for (std::size_t i = 0; i < 2 * points; ++i) {
    const double a = std::numbers::pi * static_cast<double>(i) / static_cast<double>(points);
    const double r = i % 2 == 0 ? outer : inner;
    out.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  return out;
}

/// A triangulated face set of the prism's faces (fans), the points listed once per face corner.
int tessellated_prism(IfcText& f, const Corners& base, double h) {
  Corners points;
  std::string triangles;
  for (const auto& face : prism(base, h)) {
    const std::size_t first = points.size() + 1;
    points.insert(points.end(), face.begin(), face.end());
    for (std::size_t k = 1; k + 1 < face.size(); ++k)
      triangles += fmt::format("{}({},{},{})", triangles.empty() ? "" : ",", first, first + k, first + k + 1);
  }
  const int list = f.point_list(points);
  return f.add(fmt::format("IFCTRIANGULATEDFACESET(#{},$,.T.,({}),$)", list, triangles));
}

/// Walls, a slab, a column, a proxy and a member in a site turned a quarter about z, the walls
/// turned again within the storey, as the spatial structure of a BIM model places them; an
/// extruded wall, a type's shape, the opening of a door in the first wall and the room, which the
/// reader leaves out and says so.
std::string placed_model(double unit, std::string unit_lines) {
  IfcText f(unit, std::move(unit_lines));
  const int storey = f.spatial({100, 50, 10}, std::numbers::pi / 2);
  const int wall_place = f.placement(storey, {2, 1, 0}, std::numbers::pi / 6);
  const int wall = f.product("IFCWALL", wall_place,
                             {f.representation("Tessellation", {tessellated_prism(f, box_base(4, 0.2), 3)})});
  // The door's opening, placed within the wall, and the room's volume.
  const int opening = f.product("IFCOPENINGELEMENT", f.placement(wall_place, {1, -0.1, 0}),
                                {f.representation("Tessellation", {tessellated_prism(f, box_base(1, 0.4), 2.1)})});
  f.add(fmt::format("IFCRELVOIDSELEMENT('v',$,$,$,#{},#{})", wall, opening));
  f.product("IFCSPACE", f.placement(storey, {0, 0, 0}),
            {f.representation("Brep", {f.faceted_brep(prism(box_base(5, 4), 3))})});
  f.product("IFCSLAB", f.placement(storey, {0, 0, -0.2}),
            {f.representation("Brep", {f.faceted_brep(prism(box_base(5, 4), 0.2))})});
  // A column lying along the storey's y axis: its z axis turned down to -y.
  f.product("IFCCOLUMN", f.placement(storey, {1, 3, 0.5}, 0.3, {0, -1, 0}),
            {f.representation("Brep", {f.faceted_brep(prism(regular(6, 0.2), 2.5))})});
  f.product("IFCBUILDINGELEMENTPROXY", f.placement(storey, {-3, -1, 0}),
            {f.representation("Tessellation", {tessellated_prism(f, box_base(1, 1), 1)})});
  // A product placed in the file's own coordinates, off the origin.
  f.product("IFCMEMBER", f.placement(0, {7, -2, 1}, -0.4),
            {f.representation("Tessellation", {tessellated_prism(f, box_base(0.3, 0.3), 2)})});
  const int profile = f.add("IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,0.2)");
  const int solid = f.add(fmt::format("IFCEXTRUDEDAREASOLID(#{},#9,#{},{})", profile, f.direction(0, 0, 1), f.len(3)));
  f.product("IFCWALL", f.placement(storey, {0, 5, 0}), {f.representation("SweptSolid", {solid})});
  const int type_shape = f.representation("Tessellation", {tessellated_prism(f, box_base(9, 9), 9)});
  f.add(fmt::format("IFCWALLTYPE('t',$,'Type',$,$,$,(#{}),$,$,.STANDARD.)",
                    f.add(fmt::format("IFCREPRESENTATIONMAP(#9,#{})", type_shape))));
  return f.text();
}

/// Columns of one type placed as mapped items: the type's shape mapped from an origin off its
/// own, to targets turned, moved and scaled (one uniformly, one on each axis). One target gives
/// its Axis1 only, its other axes following from it as IFC's base axes do; `spelled` gives them
/// all, as web-ifc needs them (it takes an unset Axis2 as the y axis, whatever Axis1 is).
std::string mapped_model(bool spelled = false) {
  IfcText f;
  const int storey = f.spatial({20, 0, 0}, 0.5);
  const int shape = f.representation("Tessellation", {tessellated_prism(f, box_base(0.4, 0.4), 3)});
  const int origin = f.add(fmt::format("IFCAXIS2PLACEMENT3D(#{},$,$)", f.point(0.2, 0.2, 0)));
  const int map = f.add(fmt::format("IFCREPRESENTATIONMAP(#{},#{})", origin, shape));
  f.add(fmt::format("IFCCOLUMNTYPE('t',$,'Type',$,$,$,(#{}),$,$,.COLUMN.)", map));
  const auto mapped = [&](const std::string& target) {
    return f.representation("MappedRepresentation",
                            {f.add(fmt::format("IFCMAPPEDITEM(#{},#{})", map, f.add(target)))});
  };
  f.product("IFCCOLUMN", f.placement(storey, {1, 0, 0}),
            {mapped(fmt::format("IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#{},$)", f.point(0, 0, 0)))});
  f.product("IFCCOLUMN", f.placement(storey, {5, 0, 0}, 0.2),
            {mapped([&] {
              // The same instances either way, so that both files number their products alike.
              const int x = f.direction(0, 1, 0), y = f.direction(-1, 0, 0), z = f.direction(0, 0, 1);
              const int at = f.point(1, 2, 0);
              return spelled ? fmt::format("IFCCARTESIANTRANSFORMATIONOPERATOR3D(#{},#{},#{},2.,#{})", x, y, at, z)
                             : fmt::format("IFCCARTESIANTRANSFORMATIONOPERATOR3D(#{},$,#{},2.,$)", x, at);
            }())});
  f.product("IFCCOLUMN", f.placement(storey, {9, 0, 0}),
            {mapped(fmt::format("IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,#{},1.,$,2.,3.)", f.point(0, 1, 0)))});
  return f.text();
}

/// Faceted breps of loops of 5 to 40 corners, convex and not, and surface models of faces.
std::string loops_model() {
  IfcText f;
  const int storey = f.spatial({0, 0, 0}, 0.25);
  f.product("IFCMEMBER", f.placement(storey, {0, 0, 0}),
            {f.representation("Brep", {f.faceted_brep(prism(regular(40, 1), 2))})});
  f.product("IFCPLATE", f.placement(storey, {5, 0, 0}),
            {f.representation("Brep", {f.faceted_brep(prism(star(5, 1, 0.4), 0.1))})});
  f.product("IFCFOOTING", f.placement(storey, {0, 5, 0}),
            {f.representation("Brep", {f.faceted_brep(prism(star(12, 2, 1.5), 0.5))})});
  // A face based surface model of one connected face set, a shell based one of an open shell.
  const int heptagon = f.face_of(regular(7, 1));
  const int face_set = f.add(fmt::format("IFCCONNECTEDFACESET((#{}))", heptagon));
  f.product("IFCCOVERING", f.placement(storey, {5, 5, 1}),
            {f.representation("SurfaceModel", {f.add(fmt::format("IFCFACEBASEDSURFACEMODEL((#{}))", face_set))})});
  const int roof_face = f.face_of({{0, 0, 0}, {4, 0, 0}, {4, 3, 1}, {2, 4, 1.5}, {0, 3, 1}});
  const int shell = f.add(fmt::format("IFCOPENSHELL((#{}))", roof_face));
  f.product("IFCROOF", f.placement(storey, {10, 0, 3}),
            {f.representation("SurfaceModel", {f.add(fmt::format("IFCSHELLBASEDSURFACEMODEL((#{}))", shell))})});
  return f.text();
}

/// Face sets that name their points through PnIndex (`pn` true), or the same faces with the
/// indices spelled out (`pn` false), which web-ifc reads as the file defines them.
std::string pn_index_model(bool pn) {
  IfcText f;
  const int storey = f.spatial({3, 4, 0}, 1.0);
  // Six points of which the faces use four, listed in another order than the faces take them.
  const int list = f.point_list({{9, 9, 9}, {1, 1, 0}, {0, 0, 0}, {8, 8, 8}, {1, 0, 0}, {0, 1, 1}});
  // Through the PnIndex (3,5,2,6) the corners 1..4 are the points 3, 5, 2, 6.
  const int triangles = f.add(pn ? fmt::format("IFCTRIANGULATEDFACESET(#{},$,.F.,((1,2,3),(1,3,4)),(3,5,2,6))", list)
                                 : fmt::format("IFCTRIANGULATEDFACESET(#{},$,.F.,((3,5,2),(3,2,6)),$)", list));
  f.product("IFCSLAB", f.placement(storey, {1, 1, 0}), {f.representation("Tessellation", {triangles})});
  const int face = f.add(pn ? "IFCINDEXEDPOLYGONALFACE((1,2,3,4))" : "IFCINDEXEDPOLYGONALFACE((3,5,2,6))");
  const int polygons = f.add(pn ? fmt::format("IFCPOLYGONALFACESET(#{},.F.,(#{}),(3,5,2,6))", list, face)
                                : fmt::format("IFCPOLYGONALFACESET(#{},.F.,(#{}),$)", list, face));
  f.product("IFCPLATE", f.placement(storey, {4, 1, 0}), {f.representation("Tessellation", {polygons})});
  return f.text();
}

std::filesystem::path write(const kyr_testing::TempDir& dir, const std::string& name, const std::string& text) {
  const auto path = dir.path() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(IfcWebIfc, BodiesOfBimModelsAsWebIfcBuildsThem) {
  const kyr_testing::TempDir dir;
  const std::string metre = "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";
  const std::string milli = "#5=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
  const std::string foot = "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#3);\n"
                           "#10=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                           "#5=IFCCONVERSIONBASEDUNIT(#10,.LENGTHUNIT.,'FOOT',#4);\n";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"placed.ifc", placed_model(1, metre)},
           {"placed_mm.ifc", placed_model(0.001, milli)},
           {"placed_ft.ifc", placed_model(0.3048, foot)},
           {"loops.ifc", loops_model()}}) {
    const auto file = write(dir, name, text);
    expect_same_bodies(file, file);
    const auto our = our_bodies(file);
    ASSERT_FALSE(our.refusal) << name << ": " << *our.refusal;
  }
  expect_same_bodies(write(dir, "mapped.ifc", mapped_model()), write(dir, "mapped_spelled.ifc", mapped_model(true)));
  expect_same_bodies(write(dir, "mapped_all_axes.ifc", mapped_model(true)), write(dir, "mapped_all_axes.ifc", mapped_model(true)));
  // PnIndex: judged by the faces that the file defines, which web-ifc reads in their spelled-out form.
  expect_same_bodies(write(dir, "pn.ifc", pn_index_model(true)), write(dir, "pn_spelled.ifc", pn_index_model(false)));
}

TEST(IfcWebIfc, WhatTheReaderLeavesOutItSays) {
  const kyr_testing::TempDir dir;
  const auto file = write(dir, "placed.ifc", placed_model(1, "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"));
  const auto our = our_bodies(file);
  ASSERT_FALSE(our.refusal) << *our.refusal;
  EXPECT_EQ(our.bodies.size(), 5u) << "walls, slab, column, proxy and member; not the extruded wall, the opening or the room";
  ASSERT_EQ(our.warnings.size(), 4u) << fmt::format("{}", fmt::join(our.warnings, "\n"));
  EXPECT_NE(our.warnings[0].find("placed.ifc: IFC bodies of kinds that the reader does not take are left out: "
                                 "IFCEXTRUDEDAREASOLID in IFCWALL #"),
            std::string::npos)
      << our.warnings[0];
  EXPECT_EQ(our.warnings[1],
            "placed.ifc: 1 IFC shape representations that no product places (type shapes among them) are left out");
  // The door's opening left out and the wall it voids named (web-ifc cuts the opening out of it).
  EXPECT_TRUE(std::regex_match(our.warnings[2], std::regex("placed\\.ifc: the bodies of 1 IFCOPENINGELEMENT are left "
                                                           "out, as BIM tools leave out those of openings and spaces: "
                                                           "#[0-9]+; the elements they void are read whole, without "
                                                           "them cut out: IFCWALL #[0-9]+")))
      << our.warnings[2];
  EXPECT_TRUE(std::regex_match(our.warnings[3], std::regex("placed\\.ifc: the bodies of 1 IFCSPACE are left out, as "
                                                           "BIM tools leave out those of openings and spaces: #[0-9]+")))
      << our.warnings[3];
}

TEST(IfcWebIfc, CorpusFilesAsWebIfcBuildsThem) {
  const char* corpus = std::getenv("KYR_CORPUS_DIR");
  if (corpus == nullptr || !std::filesystem::is_directory(std::filesystem::path(corpus) / "ifc"))
    GTEST_SKIP() << "KYR_CORPUS_DIR names no corpus with an ifc folder";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(corpus) / "ifc")) {
    if (entry.path().extension() != ".ifc") continue;
    expect_same_bodies(entry.path(), entry.path());
    ++files;
  }
  EXPECT_GT(files, 0u);
}

} // namespace
} // namespace kyr_parsers::ifc
