// IFC at the size of real buildings. A generated IFC4 building of about 110 MB (1/60 of it in a
// smoke run), laid out as BIM tools export one: many storeys, each with walls whose bodies are
// faceted breps of their own points, a slab as a polygonal face set, windows and furniture as
// mapped items of a few shared shapes; every product with its own placement chain (product,
// storey, building, site) and a property set. The upload's two steps, each in a process of its
// own (kyr_bench_upload_file): the header listing, and the reading into the upload sink sent to a
// stand-in running here; and for comparison the reading into memory. The peer, in a process of
// its own as well: web-ifc (node, bench/ifc_web_ifc.js) opening the file and building every
// product's geometry. Each reports its wall time and peak resident memory; the counters give the
// ratios ours / web-ifc's (time and peak: below 1 is ahead) and our peak as a multiple of the file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_smoke.hpp"
#include "process_figures.hpp"
#include "upload_child.hpp"
#include "kyr_storage_server/server.hpp"

namespace {

namespace fs = std::filesystem;

/// Writes the building into `path` a few MiB at a time, so that the text is never held whole.
class IfcText {
public:
  explicit IfcText(const fs::path& path) : out_(path, std::ios::binary) {}
  ~IfcText() { flush(); }

  /// One instance, numbered next: returns its number.
  template <typename... Args>
  std::uint64_t add(fmt::format_string<Args...> body, Args&&... args) {
    const std::uint64_t id = ++last_;
    fmt::format_to(std::back_inserter(buf_), "#{}=", id);
    fmt::format_to(std::back_inserter(buf_), body, std::forward<Args>(args)...);
    buf_ += ";\n";
    if (buf_.size() > (8u << 20)) flush();
    return id;
  }
  void raw(std::string_view text) { buf_ += text; }
  /// A GlobalId: 22 characters of IFC's base-64 alphabet, from the next serial number.
  std::string guid() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
    std::string g = "0KyrBench0000000000000";
    for (std::uint64_t n = ++guids_, i = 21; n != 0 && i > 8; --i, n /= 64) g[i] = kAlphabet[n % 64];
    return g;
  }
  bool good() const { return out_.good(); }
  void flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

private:
  std::ofstream out_;
  std::string buf_;
  std::uint64_t last_ = 0;
  std::uint64_t guids_ = 0;
};

/// A face set of `boxes` boxes, (x, y, z, dx, dy, dz) each, as one shared representation map.
std::uint64_t box_map(IfcText& t, std::uint64_t context, std::uint64_t origin,
                      const std::vector<std::array<double, 6>>& boxes) {
  std::string points, faces;
  std::size_t base = 1;
  for (const auto& b : boxes) {
    for (int k = 0; k < 8; ++k)
      fmt::format_to(std::back_inserter(points), "{}({:.4f},{:.4f},{:.4f})", points.empty() ? "" : ",",
                     b[0] + (k & 1 ? b[3] : 0), b[1] + (k & 2 ? b[4] : 0), b[2] + (k & 4 ? b[5] : 0));
    static constexpr int kTriangles[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& tri : kTriangles)
      fmt::format_to(std::back_inserter(faces), "{}({},{},{})", faces.empty() ? "" : ",", base + tri[0], base + tri[1],
                     base + tri[2]);
    base += 8;
  }
  const auto list = t.add("IFCCARTESIANPOINTLIST3D(({}),$)", points);
  const auto set = t.add("IFCTRIANGULATEDFACESET(#{},$,.T.,({}),$)", list, faces);
  const auto shape = t.add("IFCSHAPEREPRESENTATION(#{},'Body','Tessellation',(#{}))", context, set);
  return t.add("IFCREPRESENTATIONMAP(#{},#{})", origin, shape);
}

/// The property set of a product, related to it.
void property_set(IfcText& t, std::uint64_t history, std::uint64_t product, std::string_view pset, std::string_view tag,
                  bool external) {
  const auto a = t.add("IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('{}'),$)", tag);
  const auto b = t.add("IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.{}.),$)", external ? "T" : "F");
  const auto c = t.add("IFCPROPERTYSINGLEVALUE('FireRating',$,IFCLABEL('F{}'),$)", 30 * (1 + product % 3));
  const auto d = t.add("IFCPROPERTYSINGLEVALUE('AcousticRating',$,IFCLABEL('R{}'),$)", 40 + product % 17);
  const auto s = t.add("IFCPROPERTYSET('{}',#{},'{}',$,(#{},#{},#{},#{}))", t.guid(), history, pset, a, b, c, d);
  t.add("IFCRELDEFINESBYPROPERTIES('{}',#{},$,$,(#{}),#{})", t.guid(), history, product, s);
}

struct Building {
  std::size_t storeys = 0;
  std::size_t products = 0;
};

/// The building, `storeys` storeys of 3.5 m: per storey a 24 x 24 grid of walls, 300 windows,
/// 400 items of furniture and one slab.
Building write_building(const fs::path& path, std::size_t storeys) {
  IfcText t(path);
  t.raw("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView_V1.2]'),'2;1');\n"
        "FILE_NAME('building.ifc','2027-01-01T00:00:00',('bench'),('kyr'),'kyr_bench_ifc_building',"
        "'kyr_bench_ifc_building','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n");
  const auto person = t.add("IFCPERSON($,'Bench',$,$,$,$,$,$)");
  const auto org = t.add("IFCORGANIZATION($,'Bench',$,$,$)");
  const auto po = t.add("IFCPERSONANDORGANIZATION(#{},#{},$)", person, org);
  const auto app = t.add("IFCAPPLICATION(#{},'1.0','kyr_bench_ifc_building','bench')", org);
  const auto history = t.add("IFCOWNERHISTORY(#{},#{},$,.ADDED.,$,$,$,1798000000)", po, app);
  const auto metre = t.add("IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)");
  const auto radian = t.add("IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.)");
  const auto units = t.add("IFCUNITASSIGNMENT((#{},#{}))", metre, radian);
  const auto zero = t.add("IFCCARTESIANPOINT((0.,0.,0.))");
  const auto up = t.add("IFCDIRECTION((0.,0.,1.))");
  const auto east = t.add("IFCDIRECTION((1.,0.,0.))");
  const auto north = t.add("IFCDIRECTION((0.,1.,0.))");
  const auto world = t.add("IFCAXIS2PLACEMENT3D(#{},#{},#{})", zero, up, east);
  const auto model = t.add("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#{},$)", world);
  const auto body = t.add("IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#{},$,.MODEL_VIEW.,$)", model);
  const auto project = t.add("IFCPROJECT('{}',#{},'Bench building',$,$,$,$,(#{}),#{})", t.guid(), history, model, units);
  const auto site_place = t.add("IFCLOCALPLACEMENT($,#{})", world);
  const auto site = t.add("IFCSITE('{}',#{},'Site',$,$,#{},$,$,.ELEMENT.,$,$,$,$,$)", t.guid(), history, site_place);
  const auto building_place = t.add("IFCLOCALPLACEMENT(#{},#{})", site_place, world);
  const auto building =
      t.add("IFCBUILDING('{}',#{},'Building',$,$,#{},$,$,.ELEMENT.,$,$,$)", t.guid(), history, building_place);
  t.add("IFCRELAGGREGATES('{}',#{},$,$,#{},(#{}))", t.guid(), history, project, site);
  t.add("IFCRELAGGREGATES('{}',#{},$,$,#{},(#{}))", t.guid(), history, site, building);

  const auto identity = t.add("IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#{},1.,$)", zero);
  const auto window = box_map(t, body, world, {{0, 0, 0, 1.2, 0.08, 1.4}, {0.05, 0.02, 0.05, 1.1, 0.04, 1.3}});
  const std::array<std::uint64_t, 4> furniture = {
      box_map(t, body, world, {{0, 0, 0.45, 0.45, 0.45, 0.05}, {0, 0, 0, 0.04, 0.04, 0.45}, {0.41, 0, 0, 0.04, 0.04, 0.45},
                               {0, 0.41, 0, 0.04, 0.04, 0.45}, {0.41, 0.41, 0, 0.04, 0.04, 0.9}}), // chair
      box_map(t, body, world, {{0, 0, 0.72, 1.6, 0.8, 0.04}, {0, 0, 0, 0.06, 0.06, 0.72}, {1.54, 0, 0, 0.06, 0.06, 0.72},
                               {0, 0.74, 0, 0.06, 0.06, 0.72}, {1.54, 0.74, 0, 0.06, 0.06, 0.72}}), // table
      box_map(t, body, world, {{0, 0, 0, 0.8, 0.4, 2.0}}),                                           // cabinet
      box_map(t, body, world, {{0, 0, 0, 2.0, 0.9, 0.4}, {0, 0.7, 0.4, 2.0, 0.2, 0.5}}),              // sofa
  };
  static constexpr const char* kFurniture[] = {"Chair", "Table", "Cabinet", "Sofa"};

  Building result{storeys, 0};
  std::vector<std::uint64_t> storey_ids;
  constexpr int kGrid = 24;      // walls per side of a storey's grid
  constexpr double kBay = 6.0;   // the grid's spacing
  for (std::size_t s = 0; s < storeys; ++s) {
    const double elevation = 3.5 * static_cast<double>(s);
    const auto level = t.add("IFCCARTESIANPOINT((0.,0.,{:.2f}))", elevation);
    const auto level_axes = t.add("IFCAXIS2PLACEMENT3D(#{},$,$)", level);
    const auto storey_place = t.add("IFCLOCALPLACEMENT(#{},#{})", building_place, level_axes);
    const auto storey = t.add("IFCBUILDINGSTOREY('{}',#{},'Level {}',$,$,#{},$,$,.ELEMENT.,{:.2f})", t.guid(), history, s,
                              storey_place, elevation);
    storey_ids.push_back(storey);
    std::vector<std::uint64_t> contained;

    // Walls: a brep of its own points per wall, placed along x or turned to run along y.
    for (int w = 0; w < 2 * kGrid * kGrid; ++w) {
      const bool along_y = w % 2 == 1;
      const int cell = w / 2;
      const double x = kBay * (cell % kGrid), y = kBay * (cell / kGrid);
      const double length = kBay - 0.2 + 0.001 * (w % 7);
      std::array<std::uint64_t, 8> p{};
      for (int k = 0; k < 8; ++k)
        p[static_cast<std::size_t>(k)] =
            t.add("IFCCARTESIANPOINT(({:.4f},{:.4f},{:.4f}))", k & 1 ? length : 0.0, k & 2 ? 0.2 : 0.0, k & 4 ? 3.0 : 0.0);
      static constexpr int kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
      std::string faces;
      for (const auto& q : kQuads) {
        const auto loop = t.add("IFCPOLYLOOP((#{},#{},#{},#{}))", p[q[0]], p[q[1]], p[q[2]], p[q[3]]);
        const auto bound = t.add("IFCFACEOUTERBOUND(#{},.T.)", loop);
        fmt::format_to(std::back_inserter(faces), "{}#{}", faces.empty() ? "" : ",", t.add("IFCFACE((#{}))", bound));
      }
      const auto shell = t.add("IFCCLOSEDSHELL(({}))", faces);
      const auto brep = t.add("IFCFACETEDBREP(#{})", shell);
      const auto shape = t.add("IFCSHAPEREPRESENTATION(#{},'Body','Brep',(#{}))", body, brep);
      const auto product_shape = t.add("IFCPRODUCTDEFINITIONSHAPE($,$,(#{}))", shape);
      const auto at = t.add("IFCCARTESIANPOINT(({:.3f},{:.3f},0.))", x, y);
      const auto axes = t.add("IFCAXIS2PLACEMENT3D(#{},#{},#{})", at, up, along_y ? north : east);
      const auto place = t.add("IFCLOCALPLACEMENT(#{},#{})", storey_place, axes);
      const auto wall = t.add("IFCWALL('{}',#{},'Wall {}-{}',$,$,#{},#{},$,.STANDARD.)", t.guid(), history, s, w, place,
                              product_shape);
      property_set(t, history, wall, "Pset_WallCommon", fmt::format("W-{}-{}", s, w), cell % kGrid == 0);
      contained.push_back(wall);
    }

    // Windows and furniture: mapped items of the shared shapes, each placed on its own.
    for (int k = 0; k < 700; ++k) {
      const bool is_window = k < 300;
      const double x = is_window ? kBay * (k % kGrid) + 2.0 : 1.0 + std::fmod(k * 1.37, kBay * (kGrid - 1));
      const double y = is_window ? kBay * ((k / kGrid) % kGrid) + 0.06 : 1.0 + std::fmod(k * 2.71, kBay * (kGrid - 1));
      const std::uint64_t map = is_window ? window : furniture[static_cast<std::size_t>(k % 4)];
      const auto item = t.add("IFCMAPPEDITEM(#{},#{})", map, identity);
      const auto shape = t.add("IFCSHAPEREPRESENTATION(#{},'Body','MappedRepresentation',(#{}))", body, item);
      const auto product_shape = t.add("IFCPRODUCTDEFINITIONSHAPE($,$,(#{}))", shape);
      const auto at = t.add("IFCCARTESIANPOINT(({:.3f},{:.3f},{:.3f}))", x, y, is_window ? 0.9 : 0.0);
      const auto dir = t.add("IFCDIRECTION(({:.6f},{:.6f},0.))", std::cos(k * 0.1), std::sin(k * 0.1));
      const auto axes = t.add("IFCAXIS2PLACEMENT3D(#{},#{},#{})", at, up, is_window ? east : dir);
      const auto place = t.add("IFCLOCALPLACEMENT(#{},#{})", storey_place, axes);
      const auto product =
          is_window ? t.add("IFCWINDOW('{}',#{},'Window {}-{}',$,$,#{},#{},$,1.4,1.2,.WINDOW.,.SINGLE_PANEL.,$)", t.guid(),
                            history, s, k, place, product_shape)
                    : t.add("IFCFURNITURE('{}',#{},'{} {}-{}',$,$,#{},#{},$,.NOTDEFINED.)", t.guid(), history,
                            kFurniture[k % 4], s, k, place, product_shape);
      property_set(t, history, product, is_window ? "Pset_WindowCommon" : "Pset_FurnitureTypeCommon",
                   fmt::format("{}-{}-{}", is_window ? "F" : "M", s, k), is_window);
      contained.push_back(product);
    }

    // The slab: a polygonal face set over the storey, top and bottom of 30 x 30 quads, and its sides.
    {
      constexpr int kN = 30;
      const double extent = kBay * kGrid;
      std::string points, faces;
      for (int layer = 0; layer < 2; ++layer)
        for (int j = 0; j <= kN; ++j)
          for (int i = 0; i <= kN; ++i)
            fmt::format_to(std::back_inserter(points), "{}({:.3f},{:.3f},{:.3f})", points.empty() ? "" : ",",
                           extent * i / kN, extent * j / kN, layer ? 0.0 : -0.3);
      std::string list;
      const auto index = [](int layer, int i, int j) { return 1 + layer * (kN + 1) * (kN + 1) + j * (kN + 1) + i; };
      for (int layer = 0; layer < 2; ++layer)
        for (int j = 0; j < kN; ++j)
          for (int i = 0; i < kN; ++i) {
            const int a = index(layer, i, j), b = index(layer, i + 1, j), c = index(layer, i + 1, j + 1), d = index(layer, i, j + 1);
            const auto face = layer ? t.add("IFCINDEXEDPOLYGONALFACE(({},{},{},{}))", a, b, c, d)
                                    : t.add("IFCINDEXEDPOLYGONALFACE(({},{},{},{}))", a, d, c, b);
            fmt::format_to(std::back_inserter(faces), "{}#{}", faces.empty() ? "" : ",", face);
          }
      for (int i = 0; i < kN; ++i) {
        const std::array<std::array<int, 4>, 4> sides = {{
            {index(0, i, 0), index(0, i + 1, 0), index(1, i + 1, 0), index(1, i, 0)},
            {index(0, i + 1, kN), index(0, i, kN), index(1, i, kN), index(1, i + 1, kN)},
            {index(0, 0, i + 1), index(0, 0, i), index(1, 0, i), index(1, 0, i + 1)},
            {index(0, kN, i), index(0, kN, i + 1), index(1, kN, i + 1), index(1, kN, i)},
        }};
        for (const auto& q : sides)
          fmt::format_to(std::back_inserter(faces), ",#{}", t.add("IFCINDEXEDPOLYGONALFACE(({},{},{},{}))", q[0], q[1], q[2], q[3]));
      }
      const auto coordinates = t.add("IFCCARTESIANPOINTLIST3D(({}),$)", points);
      const auto set = t.add("IFCPOLYGONALFACESET(#{},.T.,({}),$)", coordinates, faces);
      const auto shape = t.add("IFCSHAPEREPRESENTATION(#{},'Body','Tessellation',(#{}))", body, set);
      const auto product_shape = t.add("IFCPRODUCTDEFINITIONSHAPE($,$,(#{}))", shape);
      const auto place = t.add("IFCLOCALPLACEMENT(#{},#{})", storey_place, world);
      const auto slab = t.add("IFCSLAB('{}',#{},'Slab {}',$,$,#{},#{},$,.FLOOR.)", t.guid(), history, s, place, product_shape);
      property_set(t, history, slab, "Pset_SlabCommon", fmt::format("S-{}", s), false);
      contained.push_back(slab);
    }

    std::string members;
    for (const auto id : contained) fmt::format_to(std::back_inserter(members), "{}#{}", members.empty() ? "" : ",", id);
    t.add("IFCRELCONTAINEDINSPATIALSTRUCTURE('{}',#{},$,$,({}),#{})", t.guid(), history, members, storey);
    result.products += contained.size();
  }
  std::string levels;
  for (const auto id : storey_ids) fmt::format_to(std::back_inserter(levels), "{}#{}", levels.empty() ? "" : ",", id);
  t.add("IFCRELAGGREGATES('{}',#{},$,$,#{},({}))", t.guid(), history, building, levels);
  t.raw("ENDSEC;\nEND-ISO-10303-21;\n");
  t.flush();
  if (!t.good()) throw std::runtime_error("cannot write the benchmark's IFC file");
  return result;
}

/// The generated building, made once per process in a folder of its own.
struct BuildingFile {
  fs::path dir, file;
  Building building;
  BuildingFile() {
    dir = fs::temp_directory_path() / fmt::format("kyr_bench_ifc_building_{}", ::getpid());
    fs::create_directories(dir);
    file = dir / "building.ifc";
    building = write_building(file, kyr_bench::sized(60, 60));
  }
  ~BuildingFile() { fs::remove_all(dir); }
};

const BuildingFile& building_file() {
  static const BuildingFile f;
  return f;
}

/// What web-ifc's run printed.
struct WebIfcRun {
  double open_s = 0, geometry_s = 0, base_bytes = 0, peak_bytes = 0;
  std::size_t products = 0, triangles = 0;
};

/// Runs bench/ifc_web_ifc.js with node on `file`; nullopt (with the reason in `why`) when it failed.
std::optional<WebIfcRun> run_web_ifc(const fs::path& file, std::string& why) {
  const auto text = kyr_bench::program_output(
      {"node", "--max-old-space-size=8192", std::string(KYR_BENCH_SOURCE_DIR) + "/ifc_web_ifc.js", file.string()});
  if (!text) {
    why = "web-ifc's run failed (see its message above; node and web-ifc are installed by scripts/install-deps)";
    return std::nullopt;
  }
  WebIfcRun r;
  unsigned long long base_kb = 0, peak_kb = 0;
  if (std::sscanf(text->c_str(), "%lf %lf %llu %llu %zu %zu", &r.open_s, &r.geometry_s, &base_kb, &peak_kb, &r.products,
                  &r.triangles) != 6) {
    why = "web-ifc's run printed no figures";
    return std::nullopt;
  }
  r.base_bytes = static_cast<double>(base_kb) * 1024.0;
  r.peak_bytes = static_cast<double>(peak_kb) * 1024.0;
  return r;
}

/// The median of each figure over the rounds.
struct Medians {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double get() const { return kyr_bench::median_of(v); }
};

// One round: our header listing, our upload (to a fresh stand-in here), our reading into memory,
// and web-ifc's opening with every product's geometry, each in a process of its own. The time
// of a round is the upload's (listing and reading); the counters are medians over the rounds.
// Our peaks are each process's own peak resident memory; web-ifc's is its peak above what the
// node process held once web-ifc was loaded, so that node's own start is not counted against it.
void BM_IfcBuilding(benchmark::State& state) {
  const BuildingFile& f = building_file();
  const double file_bytes = static_cast<double>(fs::file_size(f.file));
  Medians header_s, header_peak, upload_s, upload_peak, read_s, read_peak, web_open_s, web_geometry_s, web_peak;
  std::size_t web_products = 0, web_triangles = 0;
  for (auto _ : state) {
    auto header = kyr_bench::run_child({"--header", f.dir.string(), f.file.filename().string()});
    if (!header) return state.SkipWithError("our header listing failed");
    kyr_storage_server::ServerOptions options;
    options.record_calls = 0;
    auto server = kyr_storage_server::StorageServer::start(options);
    if (!server) return state.SkipWithError("the stand-in did not start");
    auto upload = kyr_bench::upload_in_child(server->address(), f.file);
    server.reset();
    if (!upload) return state.SkipWithError("our upload failed");
    auto read = kyr_bench::run_child({"--read", f.dir.string(), f.file.filename().string()});
    if (!read) return state.SkipWithError("our reading into memory failed");
    std::string why;
    auto web = run_web_ifc(f.file, why);
    if (!web) return state.SkipWithError(why.c_str());
    state.SetIterationTime(header->seconds + upload->seconds);
    header_s.add(header->seconds), header_peak.add(header->peak_bytes);
    upload_s.add(upload->seconds), upload_peak.add(upload->peak_bytes);
    read_s.add(read->seconds), read_peak.add(read->peak_bytes);
    web_open_s.add(web->open_s), web_geometry_s.add(web->geometry_s), web_peak.add(web->peak_bytes - web->base_bytes);
    web_products = web->products, web_triangles = web->triangles;
  }
  constexpr double MB = 1048576.0;
  const double ours_s = header_s.get() + upload_s.get();
  const double ours_peak = std::max(header_peak.get(), upload_peak.get());
  const double web_s = web_open_s.get() + web_geometry_s.get();
  state.counters["file_MB"] = file_bytes / MB;
  state.counters["products"] = static_cast<double>(f.building.products);
  state.counters["header_s"] = header_s.get();
  state.counters["header_peak_MB"] = header_peak.get() / MB;
  state.counters["upload_s"] = upload_s.get();
  state.counters["upload_peak_MB"] = upload_peak.get() / MB;
  state.counters["memory_read_s"] = read_s.get();
  state.counters["memory_read_peak_MB"] = read_peak.get() / MB;
  state.counters["web_ifc_open_s"] = web_open_s.get();
  state.counters["web_ifc_geometry_s"] = web_geometry_s.get();
  state.counters["web_ifc_peak_MB"] = web_peak.get() / MB;
  state.counters["web_ifc_products"] = static_cast<double>(web_products);
  state.counters["web_ifc_triangles"] = static_cast<double>(web_triangles);
  // Ours (listing + upload) over web-ifc's (opening + geometry): time and peak memory.
  state.counters["time_ratio"] = web_s > 0 ? ours_s / web_s : 0;
  state.counters["peak_ratio"] = web_peak.get() > 0 ? ours_peak / web_peak.get() : 0;
  state.counters["peak_per_file"] = ours_peak / file_bytes;
  state.counters["memory_read_peak_per_file"] = read_peak.get() / file_bytes;
  state.counters["load_avg"] = kyr_bench::load_average();
}

} // namespace

BENCHMARK(BM_IfcBuilding)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kyr_bench::smoke() ? 1 : 3);
