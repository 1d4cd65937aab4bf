// The tiled branch of a download: the geometry cut into square tiles, each written by its own
// writer into its own fork of the target, the forks joined back in tile order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "feature_api/pipeline.hpp"
#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace kyr3_api::feature_api {

namespace kg = kyr_geometry;

namespace {

/// An empty target of the same kind and directory, for a part written on its own.
std::unique_ptr<kyr_writers::OutputTarget> fork_target(const kyr_writers::OutputTarget& target) {
  if (const auto* f = dynamic_cast<const kyr_writers::FileWriter*>(&target))
    return std::make_unique<kyr_writers::FileWriter>(f->fork());
  if (const auto* m = dynamic_cast<const kyr_writers::MemoryWriter*>(&target))
    return std::make_unique<kyr_writers::MemoryWriter>(m->fork());
  kyr_helper::panic("a download writes into a directory or into memory");
}

/// Takes a forked target's files back.
Status join_target(kyr_writers::OutputTarget& target, std::unique_ptr<kyr_writers::OutputTarget> part) {
  if (auto* f = dynamic_cast<kyr_writers::FileWriter*>(&target))
    return f->join(std::move(dynamic_cast<kyr_writers::FileWriter&>(*part)));
  if (auto* m = dynamic_cast<kyr_writers::MemoryWriter*>(&target))
    return m->join(std::move(dynamic_cast<kyr_writers::MemoryWriter&>(*part)));
  kyr_helper::panic("a download writes into a directory or into memory");
}

} // namespace

/// One prepared tile: its own target, its geometry and its writer.
struct TileWriterJob {
  std::unique_ptr<kyr_writers::OutputTarget> target;
  kg::BufferedGeometry geometry;
  std::unique_ptr<kyr_writers::GeometryWriter> writer;
};

namespace {
/// One tile as a job of its own, numbered on from `counter`: a writer made from a copy of the
/// options, the tile's geometry named "<name>_tile_<n>" and a fork of the target. An empty tile
/// gives no job.
Result<std::shared_ptr<TileWriterJob>> make_tile_writer_job(kyr_writers::TileGeometry tile, std::uint64_t& counter,
                                                            const std::string& name,
                                                            const kyr_writers::WriterOptionsAbi& options,
                                                            const kyr_writers::WriterContext& context,
                                                            const kyr_writers::OutputTarget& target) {
  ++counter;
  KYR_TRY(auto writer, kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(), copy_writer_options(options), context));
  if (tile.vertices.empty()) return std::shared_ptr<TileWriterJob>{};
  kg::BufferedGeometry g = kyr_writers::tile_to_geometry(std::move(tile));
  kyr_writers::geometry_set_name(g, fmt::format("{}_tile_{}", name, counter));
  return std::make_shared<TileWriterJob>(TileWriterJob{fork_target(target), std::move(g), std::move(writer)});
}
} // namespace

Status write_tiled_download(kg::BufferedGeometry geometry, const TilingParametersAbi& tiling,
                            const kyr_writers::WriterOptionsAbi& options, const kyr_writers::WriterContext& context,
                            kyr_writers::OutputTarget& target) {
  KYR_TRY(auto single, kg::into_single_geometry(std::move(geometry)));
  const std::string name = single.common().name;
  using Job = std::shared_ptr<TileWriterJob>;
  using Written = std::unique_ptr<kyr_writers::OutputTarget>;
  kyr_writers::TilingConfig<Job, Written> config;
  config.scheme = kyr_writers::SquareTileParams{tiling.values[0], tiling.values[1], tiling.values[2], tiling.values[3]};
  // Tiles carry the values of their own vertices.
  config.property_selection = kyr_writers::TilePropertySelection::All;
  std::uint64_t counter = 0;
  config.tile_consumer = [&](kyr_writers::TileGeometry tile) -> Result<Job> {
    return make_tile_writer_job(std::move(tile), counter, name, options, context, target);
  };
  config.job_runner = [](Job job) -> kyr_writers::TileJob<Written> {
    return [job]() -> Result<Written> {
      if (!job) return Written{};
      KYR_TRY(auto written, nested_write(std::move(job->target), std::move(job->geometry), std::move(job->writer)));
      return written ? std::move(*written) : Written{};
    };
  };
  KYR_TRY(auto tiles, kyr_writers::write_tiled(std::move(config), std::move(single)));
  for (auto& t : tiles)
    if (t) KYR_TRY_VOID(join_target(target, std::move(t)));
  return {};
}

Result<std::optional<std::unique_ptr<kyr_writers::OutputTarget>>> nested_write(
    std::optional<std::unique_ptr<kyr_writers::OutputTarget>> target, kyr_geometry::BufferedGeometry geometry,
    std::unique_ptr<kyr_writers::GeometryWriter> writer) {
  if (!target) return target;
  kyr_geometry::InMemorySource source(std::move(geometry));
  const Status written = writer->write_file(**target, source);
  writer.reset();
  if (!written) return std::unexpected(written.error());
  return target;
}

} // namespace kyr3_api::feature_api
