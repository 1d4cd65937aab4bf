// The section and borehole exports through a loopback proxy that breaks the connection: the
// break falling in the middle of a reply stream, the server away before the call, the server
// frozen. Each must end as a failure with a text (never a success with a part of the result,
// nor a hang past the dead-peer bound), and the same handle gives the whole result once the
// server is reachable again.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "intersection_api/section_fixture.hpp"
#include "kyr_network/call.hpp"
#include "connection/broken_support.hpp"
#include "support/connection_support.hpp"

namespace {

using namespace kyr_section_testing;
// The records' names that the wire protocol's global messages share, taken from kyr3_api.
using kyr3_api::Point2;
using kyr3_api::Ray3;
using kyr3_api::Rectangle2;
using kyr_storage_server::StoredGeometry;
using kyr_storage_server::StoredValue;
using Clock = std::chrono::steady_clock;

using kyr_api_testing::broken::kLimit;
using kyr_api_testing::broken::RunningClock;

class BrokenSections : public SectionFixture {
protected:
  static constexpr std::int64_t kTin = 11, kPoints = 12, kVoxet = 13, kSgrid = 15;

  void SetUp() override {
    connect(proxy_.port());
    if (HasFatalFailure()) return;

    StoredGeometry tin;
    tin.kind = StoredGeometry::Kind::Tin;
    const double z[9] = {0, 1, 3, -1, 2, 4, -2, 0, 5};
    for (int i = 0; i < 9; ++i) tin.points.push_back({5.0 * (i % 3), 5.0 * (i / 3), z[i]});
    for (std::uint64_t y = 0; y < 2; ++y)
      for (std::uint64_t x = 0; x < 2; ++x) {
        const std::uint64_t a = y * 3 + x;
        tin.triangles.push_back({a, a + 1, a + 4});
        tin.triangles.push_back({a, a + 4, a + 3});
      }
    tin.properties[1] = {"porosity", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, std::nullopt}};
    put(kTin, tin);

    StoredGeometry points;
    points.kind = StoredGeometry::Kind::PointSet;
    points.points = {{1, 2, 0}, {3, 3, 5}, {5, 5, -1}, {7, 1, 2}, {2, 8, 1}, {6, 6.5, 0}};
    points.properties[1] = {"porosity", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}};
    put(kPoints, points);

    StoredGeometry voxet;
    voxet.kind = StoredGeometry::Kind::Voxet;
    voxet.origin = {0, 0, -10};
    voxet.cell_size = {2.5, 2, 5};
    voxet.cells = {4, 3, 2};
    std::vector<std::optional<StoredValue>> poro;
    for (int i = 0; i < 24; ++i) poro.emplace_back(StoredValue{0.01 * i * i});
    voxet.properties[1] = {"porosity", poro};
    put(kVoxet, voxet);

    StoredGeometry sgrid;
    sgrid.kind = StoredGeometry::Kind::SGrid;
    sgrid.origin = {0, 0, -20};
    sgrid.cell_size = {4, 5, 10};
    sgrid.cells = {3, 2, 2};
    std::vector<std::optional<StoredValue>> facies;
    for (std::int64_t i = 0; i < 12; ++i) facies.emplace_back(StoredValue{(i * 7) % 5 - 1});
    sgrid.properties[1] = {"facies", facies};
    put(kSgrid, sgrid);
  }
  void TearDown() override {
    restore();
    StableFixture::TearDown();
  }

  void put(std::int64_t id, const StoredGeometry& g) { server_.server().geometries().put(id, g); }

  void restore() { kyr_api_testing::broken::restore(proxy_, server_.server().state()); }

  // Waits for the server to start call number `after` or later of `path`.
  void wait_for_call(const std::string& path, std::size_t after) {
    const bool seen = server_.recorder().wait_until(
        [&](const std::vector<kyr_storage_server::RecordedCall>& calls) {
          for (const auto& c : calls)
            if (c.path == path && c.number >= after) return true;
          return false;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(seen) << "the server never saw " << path;
  }
  std::size_t next_call_number() {
    const auto calls = server_.recorder().calls();
    return calls.empty() ? 0 : calls.back().number + 1;
  }

  kyr_api_testing::broken::BoundSet bound_; // before the handles are made in SetUp
  kyr_api_testing::FaultProxy proxy_{server_.port()};
};

TEST_F(BrokenSections, ABrokenSectionFailsWithinTheBoundAndTheHandleGivesItWholeAfterwards) {
  const std::vector<Point2> line{{-1, 2}, {6, 7}, {9, -1}};
  const std::vector<Point2> through{{-1, 1}, {11, 5}, {11, 6}};
  const std::vector<SingleBoreholeParamsAbi> rays{{12.0, Ray3{{-5, 3, -2}, {1, 0, 0}}},
                                                  {std::nullopt, Ray3{{1, 1, 5}, {0.5, 0.4, -1}}}};
  const std::vector<SingleBoreholeParamsAbi> sgrid_rays{{std::nullopt, Ray3{{2, 2, 5}, {0.3, 0.4, -1}}},
                                                        {std::nullopt, Ray3{{1, 6, 5}, {0.2, -0.1, -1}}}};
  struct Kind {
    const char* name;
    const char* method; // of KyrIntersectionApi
    bool streaming;
    bool frozen_too; // also run against a frozen server (each such run lasts the bound)
    std::function<Outcome()> call;
  };
  const Kind kinds[] = {
      {"cross section", "cross_section", true, true, [&] { return cross_section({kTin, kPoints, kTin}, line); }},
      {"property cross section", "property_cross_section", true, true,
       [&] {
         return property_cross_section({kVoxet, kTin, kPoints}, "porosity", through,
                                       PropertyCrossSectionParametersAbi{-8.0, std::nullopt, std::nullopt, std::nullopt});
       }},
      {"horizontal section", "horizontal_section", true, false,
       [&] { return horizontal_section({kTin, kTin}, Rectangle2{{{0, 5}, {10, 5}}, 6}, 1.5); }},
      {"property horizontal section", "property_horizontal_section", true, false,
       [&] { return horizontal_property_section({kVoxet, kTin}, "porosity", Rectangle2{{{1, 3}, {9, 3}}, 4}, -7); }},
      {"s-grid surface section", "propertySgridSurfaceSection", true, false,
       [&] { return sgrid_surface(kSgrid, -12, "facies"); }},
      {"s-grid section", "sgrid_section", true, false,
       [&] { return sgrid_section(kSgrid, {{-2, 1}, {14, 9}}, "facies", 42); }},
      {"boreholes", "many_boreholes", true, false, [&] { return boreholes(kVoxet, rays); }},
      {"s-grid boreholes", "many_sgrid_boreholes", true, false,
       [&] { return sgrid_boreholes(kSgrid, sgrid_rays, "facies", -3); }},
      {"borehole", "borehole", false, true, [&] { return borehole(kTin, Ray3{{4, 6, 10}, {0.1, -0.05, -1}}); }},
      {"property borehole", "property_borehole", false, false,
       [&] { return property_borehole(kVoxet, "porosity", Ray3{{1, 1, 5}, {0.5, 0.4, -1}}); }},
  };
  enum class Break {
    MidStream,       // the server stops after sending its first reply and goes away
    FrozenMidStream, // the server stops after sending its first reply and freezes
    Away,            // the request is lost and the server is away
    Frozen,          // the server is frozen before the call
  };
  const char* const break_names[] = {"broken off after the server sent its first reply",
                                     "frozen after the server sent its first reply",
                                     "server away", "frozen"};
  for (const Kind& k : kinds) {
    const std::string path = fmt::format("/KyrIntersectionApi/{}", k.method);
    const Outcome whole = k.call();
    ASSERT_TRUE(whole.ok()) << k.name << ": " << whole.message();
    for (const Break how : {Break::MidStream, Break::FrozenMidStream, Break::Away, Break::Frozen}) {
      const bool mid = how == Break::MidStream || how == Break::FrozenMidStream;
      const bool frozen = how == Break::Frozen || how == Break::FrozenMidStream;
      if ((mid && !k.streaming) || (frozen && !k.frozen_too)) continue;
      SCOPED_TRACE(fmt::format("{}, {}", k.name, break_names[static_cast<int>(how)]));
      const std::size_t first = next_call_number();
      if (mid) {
        kyr_storage_server::CallScript pause;
        pause.pause_after = 1;
        server_.server().state().set_script(path, pause);
      } else if (how == Break::Away) {
        proxy_.cut_every_send();
        proxy_.cut_new_connections(1 << 20);
      } else {
        proxy_.freeze();
      }
      // From the moment the server went silent.
      std::optional<RunningClock> silent;
      if (how == Break::Frozen) silent.emplace();
      auto call = std::async(std::launch::async, k.call);
      if (mid) {
        wait_for_call(path, first);
        if (how == Break::FrozenMidStream) {
          silent.emplace();
          proxy_.freeze();
        } else {
          proxy_.go_away();
        }
      }
      const Outcome out = call.get();
      const auto elapsed = silent ? silent->stop() : Clock::duration::zero();
      restore();
      EXPECT_FALSE(out.ok()) << "a broken call was reported as a success";
      EXPECT_FALSE(out.message().empty());
      if (frozen) {
        EXPECT_LT(elapsed, kLimit);
      }
      // Once the server answers again, the same handle gives the whole result.
      const Outcome again = k.call();
      ASSERT_TRUE(again.ok()) << again.message();
      EXPECT_EQ(again.bytes, whole.bytes);
    }
  }
}

} // namespace
