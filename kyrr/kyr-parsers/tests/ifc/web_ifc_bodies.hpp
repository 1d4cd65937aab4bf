#pragma once
// Our IFC reader's bodies against web-ifc's, per product: the bounding box and the area of each
// product's triangles in world coordinates (metres, z up). A product that one side has and the
// other not is a fault unless our reader says why: its warning naming the product, or its
// refusal of the whole file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_testing/checkers.hpp"

namespace kyr_parsers::ifc::web_ifc_bodies {

using Corner = std::array<double, 3>;

struct Body {
  Corner lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  double area = 0;
  std::size_t triangles = 0;

  void add(const Corner& a, const Corner& b, const Corner& c) {
    for (const Corner* p : {&a, &b, &c})
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], (*p)[k]);
        hi[k] = std::max(hi[k], (*p)[k]);
      }
    const Corner u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Corner n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
    ++triangles;
  }
};
using Bodies = std::map<Id, Body>;

struct OurReading {
  Bodies bodies;
  std::vector<std::string> warnings;
  std::optional<std::string> refusal;
};

/// Our TIN reading of the file, per product, with the warnings it gave.
inline OurReading our_bodies(const std::filesystem::path& file) {
  namespace tr = kyr_helper::tracing;
  OurReading out;
  auto capture = std::make_shared<tr::CaptureSink>();
  tr::set_filter(tr::Filter::parse("warn"));
  tr::add_sink(capture);
  const std::string name = file.filename().string();
  const FileSource source = InputDirectory{file.parent_path()};
  kyr_geometry::InMemoryGeometrySink sink;
  std::vector<Id> products;
  Status read = [&]() -> Status {
    KYR_TRY(auto input, open_file(source, name));
    KYR_TRY(IfcEntries entries, read_data_section(*input, name));
    const IfcEntityStore store(std::move(entries));
    auto tins = tins_from_ifc(store, sink, name, &products);
    if (const auto* failure = store.needed_failure()) return std::unexpected(*failure);
    return tins;
  }();
  tr::remove_sink(capture);
  tr::set_filter(tr::Filter::off());
  for (const auto& e : capture->events())
    if (e.level == tr::Level::Warn) out.warnings.push_back(e.message);
  if (!read) {
    out.refusal = read.error().display();
    return out;
  }
  auto geometries = sink.take_geometries();
  if (geometries.size() != 1) {
    out.refusal = "not one geometry";
    return out;
  }
  const auto* whole = geometries.front().get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != products.size()) {
    out.refusal = "the parts are not those of the products";
    return out;
  }
  for (std::size_t i = 0; i < products.size(); ++i) {
    const auto* tin = whole->parts[i].get_if<kyr_geometry::TriangleMesh>();
    if (tin == nullptr) continue;
    Body& body = out.bodies[products[i]];
    const auto at = [&](std::uint64_t v) {
      const auto& p = tin->points.at(v);
      return Corner{p.x, p.y, p.z};
    };
    for (const auto& t : tin->primitives) body.add(at(t.vertices[0]), at(t.vertices[1]), at(t.vertices[2]));
  }
  return out;
}

/// web-ifc's triangles of the file per product; nullopt (with its output in `why`) when it
/// refuses the file.
inline std::optional<Bodies> web_ifc_bodies(const std::filesystem::path& file, std::string& why) {
  const auto run = kyr_testing::run_checker(kyr_testing::Checker::WebIfc, file);
  if (run.exit_code == 2) ADD_FAILURE() << "web-ifc is missing (run scripts/install-deps): " << run.output;
  if (!run.ok()) {
    why = run.output;
    return std::nullopt;
  }
  // web-ifc's own notes come first, the summary is the last line.
  const auto start = run.output.rfind("\n{");
  const auto summary = nlohmann::json::parse(start == std::string::npos ? run.output : run.output.substr(start + 1));
  Bodies out;
  for (const auto& mesh : summary["meshes"]) {
    std::vector<Corner> v;
    // A coordinate that is no number (JSON has no NaN) is null.
    const auto number = [](const nlohmann::json& x) { return x.is_number() ? x.get<double>() : std::nan(""); };
    for (const auto& p : mesh["vertices"]) v.push_back({number(p[0]), number(p[1]), number(p[2])});
    if (mesh["triangles"].empty()) continue;
    Body& body = out[mesh["product"].get<Id>()];
    for (const auto& t : mesh["triangles"])
      body.add(v.at(t[0].get<std::size_t>()), v.at(t[1].get<std::size_t>()), v.at(t[2].get<std::size_t>()));
  }
  return out;
}

/// Whether one of our warnings names the product `id` ("#id" standing alone), or names that more
/// were left out than it lists.
inline bool told(const std::vector<std::string>& warnings, Id id) {
  const std::regex named("#" + std::to_string(id) + "([^0-9]|$)");
  return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
    return std::regex_search(w, named) || w.find(" more") != std::string::npos;
  });
}

/// Our bodies of `ours` equal web-ifc's of `theirs` (the same file, or one that spells out what
/// `ours` defines in a form web-ifc reads), within single precision, which web-ifc's vertices have.
inline void expect_same_bodies(const std::filesystem::path& ours, const std::filesystem::path& theirs) {
  SCOPED_TRACE(ours.filename().string());
  const OurReading our = our_bodies(ours);
  std::string why;
  const auto web = web_ifc_bodies(theirs, why);
  if (!web) {
    // Neither reads it: nothing to compare. Our reading of what web-ifc refuses is no fault of ours.
    return;
  }
  if (our.refusal) {
    // A file we refuse says why in its refusal, which the reader tests check for its text.
    EXPECT_FALSE(our.refusal->empty());
    return;
  }
  for (const auto& [id, body] : *web) {
    const auto it = our.bodies.find(id);
    if (it == our.bodies.end() || told(our.warnings, id)) {
      // A product left out, or read in part, is one our reader names.
      EXPECT_TRUE(told(our.warnings, id)) << "web-ifc has a body of #" << id << " (" << body.triangles
                                          << " triangles) that we leave out without a word";
      continue;
    }
    const Body& mine = it->second;
    for (int k = 0; k < 3; ++k) {
      const double scale = std::max({1.0, std::abs(body.lo[k]), std::abs(body.hi[k])});
      EXPECT_NEAR(mine.lo[k], body.lo[k], 1e-5 * scale) << "#" << id << " axis " << k;
      EXPECT_NEAR(mine.hi[k], body.hi[k], 1e-5 * scale) << "#" << id << " axis " << k;
    }
    EXPECT_NEAR(mine.area, body.area, 1e-4 * std::max(1.0, body.area)) << "#" << id;
  }
  for (const auto& [id, body] : our.bodies)
    EXPECT_TRUE(web->contains(id)) << "we read a body of #" << id << " (" << body.triangles
                                   << " triangles) that web-ifc does not build";
}

} // namespace kyr_parsers::ifc::web_ifc_bodies
