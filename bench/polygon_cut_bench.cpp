// The cut of one concave face into triangles, on combs of 10^3 to 10^5 corners (every tooth a
// reflex pair, the form that makes ear clipping quadratic) and on star-shaped rings of random
// radii. Each run reports the triangles made; growth with the corners should stay near n log n.
// Beside it, earcut (python3-mapbox-earcut, run by bench/polygon_cut_earcut.py on the same ring
// written to a file) in the same run: its best time of a few cuts, loading left out, the ratio of
// its time to ours, and how far each side's triangles are from covering the ring's area.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometryhelper/polygon_triangles.hpp"

#include "bench_smoke.hpp"

namespace {

using kyr_geometry::Point;

/// A comb of about `corners` corners, counter-clockwise: teeth of 1 by 3 on a back of height 1.
std::vector<Point> comb(std::size_t corners) {
  const std::size_t teeth = (corners - 4) / 4;
  const double width = 2.0 * static_cast<double>(teeth) + 1;
  std::vector<Point> c{{0, 0, 0}, {width, 0, 0}, {width, 1, 0}};
  for (std::size_t k = teeth; k-- > 0;) {
    const double x = 2.0 * static_cast<double>(k) + 1;
    c.insert(c.end(), {{x + 1, 1, 0}, {x + 1, 4, 0}, {x, 4, 0}, {x, 1, 0}});
  }
  c.push_back({0, 1, 0});
  return c;
}

std::vector<Point> star(std::size_t corners) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> radius(1, 100);
  std::vector<Point> c(corners);
  for (std::size_t j = 0; j < corners; ++j) {
    const double a = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(corners);
    const double r = radius(random);
    c[j] = {r * std::cos(a), r * std::sin(a), 0};
  }
  return c;
}

/// Twice the signed area of the triangle (a, b, c) on the xy plane.
double twice_area(const Point& a, const Point& b, const Point& c) {
  return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

/// The area of the ring on the xy plane.
double ring_area(const std::vector<Point>& ring) {
  double twice = 0;
  for (std::size_t j = 0; j < ring.size(); ++j) {
    const Point& a = ring[j];
    const Point& b = ring[(j + 1) % ring.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice) / 2;
}

/// What earcut made of one ring.
struct Earcut {
  double seconds = 0;
  double triangles = 0;
  double area = 0;    // of its triangles, each counted positive
  double flipped = 0; // triangles turning against the ring
};

/// Earcut's cut of `ring`, best of a few runs (one in a smoke run); none when the peer could not
/// run. Kept per ring: the benchmark function is called more than once for one size.
std::optional<Earcut> earcut(const std::string& key, const std::vector<Point>& ring) {
  static std::map<std::string, std::optional<Earcut>> done;
  if (const auto it = done.find(key); it != done.end()) return it->second;
  const auto path = std::filesystem::temp_directory_path() / fmt::format("kyr-bench-polygon-cut-{}.f64", ::getpid());
  {
    std::vector<double> xy;
    xy.reserve(2 * ring.size());
    for (const Point& p : ring) xy.insert(xy.end(), {p.x, p.y});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(xy.data()), static_cast<std::streamsize>(xy.size() * sizeof(double)));
  }
  const auto script = std::filesystem::path(KYR_BENCH_SOURCE_DIR) / "polygon_cut_earcut.py";
  // Debian's own Python, which has numpy and earcut; a "python3" on PATH may be another.
  const std::string command =
      fmt::format("/usr/bin/python3 '{}' '{}' {}", script.string(), path.string(), kyr_bench::smoke() ? 1 : 3);
  std::optional<Earcut> out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    Earcut e;
    double ring_area_seen = 0;
    if (std::fscanf(p, "%lf %lf %lf %lf %lf", &e.seconds, &e.triangles, &e.area, &ring_area_seen, &e.flipped) == 5)
      out = e;
    ::pclose(p);
  }
  std::filesystem::remove(path);
  if (!out) std::fprintf(stderr, "earcut could not cut %s (is python3-mapbox-earcut installed?)\n", key.c_str());
  return done[key] = out;
}

/// How far `area` is from the ring's, relative to it.
double area_error(double area, double ring) { return std::abs(area - ring) / ring; }

void BM_Cut(benchmark::State& state, std::vector<Point> (*make)(std::size_t), const char* shape) {
  const auto face = make(std::max<std::size_t>(8, kyr_bench::sized(static_cast<std::size_t>(state.range(0)), 10)));
  std::vector<kyr_geometryhelper::PolygonTriangle> triangles;
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto cut = kyr_geometryhelper::cut_polygon(face);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(cut.triangles.data());
    triangles = std::move(cut.triangles);
  }
  double area = 0;
  for (const auto& t : triangles) area += std::abs(twice_area(face[t[0]], face[t[1]], face[t[2]])) / 2;
  const double ring = ring_area(face);
  state.counters["corners"] = static_cast<double>(face.size());
  state.counters["triangles"] = static_cast<double>(triangles.size());
  state.counters["ours_ms"] = best * 1e3;
  state.counters["area_error"] = area_error(area, ring);
  const auto peer = earcut(fmt::format("{} of {} corners", shape, face.size()), face);
  if (!peer) {
    state.SetLabel("earcut not run");
    return;
  }
  state.counters["earcut_ms"] = peer->seconds * 1e3;
  state.counters["earcut_per_ours"] = peer->seconds / best;
  state.counters["earcut_triangles"] = peer->triangles;
  state.counters["earcut_area_error"] = area_error(peer->area, ring);
  state.counters["earcut_flipped"] = peer->flipped;
  // Both cut the same ring: an exact cut covers its area and no triangle turns back.
  if (area_error(peer->area, ring) > 1e-9 || peer->flipped > 0)
    std::fprintf(stderr, "earcut does not cover the %s of %zu corners exactly: area %.17g of %.17g, %g triangles turned\n",
                 shape, face.size(), peer->area, ring, peer->flipped);
  if (area_error(area, ring) > 1e-9)
    std::fprintf(stderr, "our cut does not cover the %s of %zu corners exactly: area %.17g of %.17g\n", shape,
                 face.size(), area, ring);
}

// Small faces are the common case: 8 to 256 corners beside the large ones.
BENCHMARK_CAPTURE(BM_Cut, comb, comb, "comb")
    ->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cut, star, star, "star")
    ->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
