// What a large download leaves behind once it has ended: nothing it held. What the download and
// its writer allocated is freed, the buffer messages kept for reuse between transfers are freed,
// and the heap's free pages go back to the system, so that the program returns to its size
// before the download.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "feature_api/download_fixture.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_network/message_pool.hpp"
#include "kyr_testing/heap.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/tiling.hpp"

namespace {

namespace wo = kyr_writers::writer_options;

using kyr_testing::heap_in_use;

// The resident memory of this process in bytes.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A (side x side) vertex grid of two triangles per cell in UTM coordinates, as the stand-in
// streams it: 4096 points or triangles a message.
std::vector<::LoadFeatureStream> grid_tin(std::size_t side) {
  std::vector<::LoadFeatureStream> out;
  ::LoadFeatureStream h;
  auto* header = h.mutable_header();
  header->set_name("grid");
  header->set_feature_type(::FeatureClassType_Tin);
  header->set_id(kyr_feature_testing::stream::id16("grid"));
  header->mutable_srs()->set_proj4("+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs");
  out.push_back(std::move(h));
  constexpr std::size_t kPerMessage = 4096;
  const std::size_t points = side * side;
  for (std::size_t at = 0; at < points; at += kPerMessage) {
    ::LoadFeatureStream m;
    auto* b = m.mutable_point_buffer();
    b->set_id(kyr_feature_testing::stream::id16("grid"));
    for (std::size_t i = at; i < std::min(points, at + kPerMessage); ++i) {
      auto* p = b->add_points();
      p->set_x(500000.0 + 2.0 * static_cast<double>(i % side));
      p->set_y(5700000.0 + 2.0 * static_cast<double>(i / side));
      p->set_z(static_cast<double>((i * 7919) % 100) * 0.1);
    }
    out.push_back(std::move(m));
  }
  std::vector<std::array<std::uint64_t, 3>> triangles;
  for (std::size_t v = 0; v + 1 < side; ++v)
    for (std::size_t u = 0; u + 1 < side; ++u) {
      const std::uint64_t a = v * side + u, b = a + 1, c = a + side, d = c + 1;
      triangles.push_back({a, b, d});
      triangles.push_back({a, d, c});
    }
  for (std::size_t at = 0; at < triangles.size(); at += kPerMessage) {
    ::LoadFeatureStream m;
    auto* b = m.mutable_primitive_buffer();
    b->set_id(kyr_feature_testing::stream::id16("grid"));
    for (std::size_t i = at; i < std::min(triangles.size(), at + kPerMessage); ++i) {
      auto* p = b->add_primitives();
      for (auto k : triangles[i]) p->add_indices(k);
    }
    out.push_back(std::move(m));
  }
  kyr_feature_testing::stream::add_footer(out, "grid");
  return out;
}

class DownloadMemory : public kyr_feature_testing::DownloadFixture {
protected:
  /// One download of a grid TIN of `side` by `side` vertices saved into a fresh directory; it
  /// must give files.
  void save_grid_once(const kyr3_api::DownloadRequestAbi& r, std::size_t side) {
    script(41, grid_tin(side));
    kyr_testing::TempDir dir;
    const auto saved = save(dir.path().string(), r);
    ASSERT_TRUE(saved.ok()) << saved.message();
    ASSERT_FALSE(saved.value<kyr3_api::SaveResultAbi>().file_names.empty());
  }
};

// A TIN saved as SFS.
TEST_F(DownloadMemory, ATinSavedLeavesNothingBehind) {
  constexpr std::size_t kSide = 400; // 160,000 vertices, 318,402 triangles: about 11 MB of mesh
  // The heap's noise from call to call: mostly within 3 MB, now and then twice that on a busy
  // machine; what the download allocates is about twice the mesh, 22 MB.
  constexpr std::size_t kHeapNoise = std::size_t{8} << 20;
  auto r = request(41, wo::Sfs{});
  // A first download makes what every later one shares (writer tables, the projection's context,
  // worker threads); the scripted stream of the second is made before the measures start.
  save_grid_once(r, kSide);
  script(41, grid_tin(kSide));
  const std::size_t used_before = heap_in_use();
  const std::size_t resident_before = resident_bytes();
  {
    kyr_testing::TempDir dir;
    const auto saved = save(dir.path().string(), r);
    ASSERT_TRUE(saved.ok()) << saved.message();
  }
  // The stand-in's threads may still be finishing the call when the reply has arrived: what they
  // free is waited for a moment.
  std::size_t used_after = heap_in_use();
  for (int i = 0; i < 50 && used_after >= used_before + kHeapNoise; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    used_after = heap_in_use();
  }
  const std::size_t resident_after = resident_bytes();

  // The buffers kept for reuse between transfers are gone with the last transfer.
  EXPECT_EQ(kyr_network::MessagePool<::PointBuffer>::instance().kept(), 0u);
  EXPECT_EQ(kyr_network::MessagePool<::PrimitiveBuffer>::instance().kept(), 0u);
  // What the download allocated (about twice the 11 MB mesh) is freed, up to the heap's noise from
  // call to call (a worker thread's arena may keep a 2 MB block one run and not the next).
  EXPECT_LT(used_after, used_before + kHeapNoise) << used_before << " -> " << used_after;
  // The heap's free pages went back to the system. (The sanitizer's allocator keeps freed memory
  // in its quarantine on purpose: there the resident size says nothing.)
  if (!kyr_testing::kSanitizerHeap) {
    EXPECT_LT(resident_after, resident_before + (std::size_t{8} << 20)) << resident_before << " -> " << resident_after;
  }
}

// A TIN saved by the writers that cut it into tiles on their worker threads: each thread keeps
// the lists of its tile cutting from one tile to the next (up to about 9 MB a thread, some
// hundred kB for this grid), and they go with the last transfer too.
TEST_F(DownloadMemory, ATiledTinSavedLeavesNoTileListsOnItsThreads) {
  constexpr std::size_t kSide = 400;
  struct Case {
    const char* name;
    kyr_writers::WriterOptionsAbi writer;
  };
  const Case cases[] = {{"glTF", wo::Gltf{}}, {"3D Tiles", wo::Tiles3D{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(41, c.writer);
    // A first download makes the worker threads and what every later one shares.
    save_grid_once(r, kSide);
    script(41, grid_tin(kSide));
    const std::size_t used_before = heap_in_use();
    constexpr std::size_t kHeapNoise = std::size_t{6} << 20;
    // What the download allocated is freed, up to the heap's noise of a few MB from call to call
    // (the threads' lists would hold more than 8 MB on a machine of many cores). The noise is
    // mostly within 3 MB but now and then, on a busy machine, twice that for a call or two in a
    // row: past the bound, up to two more saves are made, and the smallest of the heaps after
    // them counts. Lists kept on the threads would stay through all of them.
    std::size_t used_after = std::numeric_limits<std::size_t>::max();
    for (int attempt = 0; attempt < 3 && used_after >= used_before + kHeapNoise; ++attempt) {
      {
        kyr_testing::TempDir dir;
        const auto saved = save(dir.path().string(), r);
        ASSERT_TRUE(saved.ok()) << saved.message();
      }
      EXPECT_EQ(kyr_writers::tile_scratch_bytes(), 0u);
      EXPECT_EQ(kyr_network::MessagePool<::PointBuffer>::instance().kept(), 0u);
      EXPECT_EQ(kyr_network::MessagePool<::PrimitiveBuffer>::instance().kept(), 0u);
      std::size_t used = heap_in_use();
      for (int i = 0; i < 50 && used >= used_before + kHeapNoise; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        used = heap_in_use();
      }
      used_after = std::min(used_after, used);
    }
    EXPECT_LT(used_after, used_before + kHeapNoise) << used_before << " -> " << used_after;
  }
}

} // namespace
