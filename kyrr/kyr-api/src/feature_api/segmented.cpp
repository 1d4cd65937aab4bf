// A grid downloaded as surfaces: the colour map fetched from the server, the grid cut into the
// iso faces of its classes (by region flags or by property classes), and the meshes written in
// the requested format (one glTF file, one 3D Tiles set, one IFC archive, or one write per mesh).

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "colormaps_api/convert.hpp"
#include "client_calls.hpp"
#include "connection/requests.hpp"
#include "feature_api/pipeline.hpp"
#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_algorithms/grid_access.hpp"
#include "kyr_algorithms/iso_faces.hpp"
#include "kyr_algorithms/segmentable.hpp"
#include "kyr_colors.grpc.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace kyr3_api::feature_api {

namespace kg = kyr_geometry;
using kyr_helper::fail_message;

namespace {

std::uint8_t color_byte(float channel) {
  const double x = 255.0 * static_cast<double>(channel);
  // Written as a negated comparison so that NaN, which fails every comparison, also ends as 0
  // together with zero and negative channels. The cast below then only sees values above 0 and at
  // most 255, since converting an out-of-range double to a byte is undefined.
  if (!(x > 0.0)) return 0;
  return static_cast<std::uint8_t>(std::min(x, 255.0));
}

/// All meshes into one binary glTF file of section planes, y up.
Status write_segmented_gltf(kyr_writers::OutputTarget& target, const std::string& name,
                            std::vector<kg::TriangleMesh> meshes) {
  // One transform serves all meshes: with unit scales it only exchanges y and z, so (1, 2, 3)
  // becomes (1, 3, 2).
  const auto swap = swap_yz_transform();
  std::vector<kyr_writers::TileGeometry> line_tiles, surface_tiles;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tile_counts;
  for (auto& mesh : meshes) {
    KYR_TRY_VOID(kg::transformator_transform_points(*swap, mesh.points));
    // The colour must be picked, and the point count read, before the mesh is moved into the tiler
    // below. The whole mesh gets this one colour, repeated for each of its points.
    const kg::Color c = kyr_writers::pick_preferred_color(mesh.common.attributes, kyr_writers::PreferredColor::Feature);
    std::vector<kyr_writers::Color4> colors(mesh.points.size(),
                                            {color_byte(c.r), color_byte(c.g), color_byte(c.b), color_byte(c.a)});
    // The tile vectors are declared outside the loop, so the tiles of successive meshes gather
    // there and end up in the same file.
    KYR_TRY_VOID(kyr_writers::tile_sgrid_surfaces(std::move(mesh), std::nullopt, std::move(colors), line_tiles,
                                                  surface_tiles, tile_counts, kg::Point{0, 0, 0}, 6, 12, false));
  }
  kyr_writers::gltf::SectionCounts counts;
  // A single section covers the surface tiles of all meshes. The count and the JSON below both
  // read the tiles, so they have to come before the tiles are moved into the binary writer.
  counts[0].push_back(surface_tiles.size());
  KYR_TRY(auto file, kyr_writers::open_fresh_file(target, fmt::format("{}_sgrid_volume_planes", name), "glb"));
  KYR_TRY(auto json, kyr_writers::gltf::build_sgrid_gltf_json(surface_tiles, counts, true));
  KYR_TRY(auto written, kyr_writers::gltf::write_glb(file, std::move(json), std::move(surface_tiles), nullptr));
  (void)written;
  return {};
}

/// All meshes into one tile set with fixed settings; nothing for no mesh.
Status write_segmented_tiles3d(kyr_writers::OutputTarget& target, const std::string& name, kg::Srs srs,
                               std::vector<kg::TriangleMesh> meshes) {
  if (meshes.empty()) return {};
  kyr_writers::Tiles3DWriter state;
  state.original_srs = std::move(srs);
  state.uvw_slice_config.maximial_free_ram_ratio = 0.75f;
  kyr_writers::gltf::Tiles3DIncrementalWriter writer(std::move(state));
  KYR_TRY_VOID(writer.begin_output(target, name));
  // One writer takes all the meshes between its begin and finish calls, which is what makes them a
  // single tile set. Each mesh is moved out, so the vector holds only emptied meshes afterwards.
  for (auto& mesh : meshes) KYR_TRY_VOID(writer.write_geometry(target, kg::BufferedGeometry::tin(std::move(mesh))));
  KYR_TRY(auto files, writer.finish_output(target));
  (void)files;
  return {};
}

} // namespace

// A failed call or a reply that cannot be converted comes back as the error; nothing is cached, so
// asking twice for one id makes two requests.
Result<kg::Colormap> fetch_colormap(KyrClient& client, std::int64_t colormap_id) {
  ::IdRequest request;
  request.set_id(colormap_id);
  auto& stub = client_calls::stub<::KyrColormaps::Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &::KyrColormaps::Stub::PrepareAsyncGetColormap, request));
  return colormaps_api::colour_model_map_from_proto(reply);
}

// Picks the grid out of the geometry, fetches the colour map through the given callback and cuts
// the grid into one of two kinds of iso faces. A bare grid is refused: it has to arrive as a
// collection with at least one part.
Result<std::vector<kg::TriangleMesh>> segment_grid(kg::BufferedGeometry geometry, const ColormapFetch& fetch,
                                                   std::int64_t colormap_id, bool region_flags) {
  KYR_SPAN(span, kInternTarget, "segment_grid");
  KYR_DEBUG(kInternTarget, "Download a SGRID as BREP based on a colormap colormap_id={}", colormap_id);
  if (geometry.tag() != kg::GeometryTag::Collection) return fail_message("Expected a subdivided geometry");
  auto& parts = geometry.get_if<kg::SubdividedGeometry>()->parts;
  if (parts.empty()) return fail_message("Expected a sgrid");
  // Only the last part is looked at and segmented; earlier parts have no effect on the result.
  const kg::BufferedGeometry& last = parts.back();
  // Stays null for an unsuitable tag, and for a SEG-Y part that does not hold a regular grid, so
  // the one check after the branches covers these cases.
  std::unique_ptr<kyr_algorithms::SegmentableGrid> grid;
  if (last.tag() == kg::GeometryTag::Segy3D) {
    // A SEG-Y cube is a regular grid of samples: segmented like a voxet.
    if (const auto* r = last.get_if<kg::RegularGrid>()) grid = std::make_unique<kyr_algorithms::VoxetGrid>(*r);
  } else if (last.tag() == kg::GeometryTag::Voxet || last.tag() == kg::GeometryTag::SGrid) {
    grid = kyr_algorithms::segmentable_grid(last);
  }
  if (!grid) return fail_message("Expected a sgrid");

  // Fetched only once a usable grid is found, so a geometry of the wrong kind costs no request.
  KYR_TRY(auto colormap, fetch(colormap_id));
  if (region_flags) return kyr_algorithms::convert_to_region_isofaces(*grid, std::move(colormap));
  KYR_TRY(auto meshes, kyr_algorithms::convert_to_property_isofaces(*grid, std::move(colormap), 0.5f));
  // Two levels of failure: the macro above has already returned real errors, while an empty
  // optional here means that the grid cannot be segmented by property.
  if (!meshes) return fail_message("Unsupported segmentation for fuzzy grid");
  return std::move(*meshes);
}

// Segments first, then tests the writer options in turn: glTF, 3D Tiles and IFC each gather the
// meshes into one output, and whatever matches none of them falls through to the loop at the end.
Status write_segmented_grid(KyrClient& client, const ::LoadFeatureStream::Header& header, kg::BufferedGeometry geometry,
                            kyr_writers::OutputTarget& target, const DownloadRequestAbi& request,
                            const ColormapFetch& fetch) {
  const DownloadParamsAbi& params = request.params;
  // Copied now because the geometry is moved into the segmentation two lines below.
  const std::string name = geometry.common().name;
  // The caller must pass at least one colour map id and the first must be set; further ids are not
  // used here.
  const std::int64_t colormap_id = *params.colormap_ids.front();
  KYR_TRY(auto meshes, segment_grid(std::move(geometry), fetch, colormap_id, params.sgrid_segmentation_flag));

  namespace wo = kyr_writers::writer_options;
  const auto& options = request.writer_options;
  if (options.as<wo::Gltf>() != nullptr) return write_segmented_gltf(target, name, std::move(meshes));
  if (options.as<wo::Tiles3D>() != nullptr) {
    // Only this branch needs the reference system from the stream header, so a header without one
    // fails a 3D Tiles download but not a glTF one.
    auto srs = kyr_network::srs_definition_from_proto(header);
    if (!srs) return fail_message("SRS must be present for 3D Tiles writer.");
    return write_segmented_tiles3d(target, name, std::move(*srs), std::move(meshes));
  }
  if (options.as<wo::Ifc>() != nullptr) {
    KYR_TRY(auto writer, create_multigeometry_writer(request, params.feature_ids.front(), client));
    // Asked before any output is begun, so a writer that refuses surfaces fails without having
    // started its archive.
    KYR_TRY_VOID(writer->check_geometry(kg::GeometryKind::Tin, false));
    KYR_TRY_VOID(writer->begin_output(target, name));
    for (auto& mesh : meshes) KYR_TRY_VOID(writer->write_geometry(target, kg::BufferedGeometry::tin(std::move(mesh))));
    KYR_TRY(auto files, writer->finish_output(target));
    (void)files;
    return {};
  }
  // Every other format: one write per mesh, with the writer the options name.
  KYR_TRY(auto context, download_writer_context(header, params));
  KYR_TRY(auto writer, kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(), copy_writer_options(options), context));
  // The same writer is reused, with a separate source and write for each mesh. The first failing
  // write ends the loop, and an empty list succeeds without writing.
  for (auto& mesh : meshes) {
    kg::InMemorySource source(kg::BufferedGeometry::tin(std::move(mesh)));
    KYR_TRY_VOID(writer->write_file(target, source));
  }
  return {};
}

} // namespace kyr3_api::feature_api
