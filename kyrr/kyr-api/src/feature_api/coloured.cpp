// A feature download coloured by a colour map: the stream thread receives while the calling
// thread writes the parts as they arrive, in the web viewer's forms chosen by the kind of the
// first part (s-grid slices, hull and iso-faces; voxet and SEG-Y cube slice images, voxets with
// iso-faces; one coloured POP geometry for everything else), or as glTF or 3D Tiles.

#include <utility>

#include <fmt/format.h>

#include "feature_api/pipeline.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/kyr_web/sgrid_slices.hpp"
#include "kyr_writers/kyr_web/voxet_slices.hpp"

namespace kyr3_api::feature_api {

namespace kg = kyr_geometry;
namespace rg = kyr_network::receiving_geometry;
namespace wo = kyr_writers::writer_options;
using kyr_helper::fail_message;

namespace {

constexpr float kDefaultFreeRamRatio = 0.75f;

float free_ram_ratio(const std::optional<kyr_writers::UvwSlicesConfig>& config) {
  return config ? config->maximial_free_ram_ratio : kDefaultFreeRamRatio;
}

/// The whole download as one geometry of its parts' kind.
Result<kg::BufferedGeometry> merged(rg::DownloadSource& parts) {
  KYR_TRY(auto whole, parts.load());
  return kg::into_single_geometry(std::move(whole));
}

} // namespace

float coloured_slice_ratio(const kyr_writers::WriterOptionsAbi& options) {
  if (const auto* o = options.as<wo::KyrWebPop>()) return free_ram_ratio(o->uvw_slice_config);
  if (const auto* o = options.as<wo::Gltf>()) return free_ram_ratio(o->uvw_slice_config);
  if (const auto* o = options.as<wo::Tiles3D>()) return free_ram_ratio(o->uvw_slice_config);
  return kDefaultFreeRamRatio;
}

Result<std::vector<std::string>> write_collection_with_colormap(rg::DownloadSource& parts,
                                                                const ::LoadFeatureStream::Header& header,
                                                                const kg::Colormap& colormap,
                                                                const std::string& property,
                                                                kyr_writers::OutputTarget& target,
                                                                const DownloadRequestAbi& request) {
  KYR_SPAN(span, kInternTarget, "write_collection_with_colormap");
  // The first part's header decides the road; a feature without parts has nothing to write.
  const auto first = parts.first_part_tag();
  if (!first) {
    // A stream that broke off before its first part reports its own failure.
    if (auto whole = parts.load(); !whole) return std::unexpected(std::move(whole).error());
    return kyr_helper::fail(kg::GeometryError{kg::geometry_error::EmptyCollection{}});
  }
  const auto& options = request.writer_options;
  if (options.as<wo::KyrWebPop>() != nullptr) {
    if (*first == kg::GeometryTag::Voxet || *first == kg::GeometryTag::Segy3D) {
      KYR_TRY(const auto feature_id, first_feature_id(request.params));
      KYR_TRY(auto grid, merged(parts));
      KYR_TRY_VOID(kyr_writers::kyr_web::write_voxet_slice_set(target, std::move(grid), colormap, property, feature_id));
    } else if (*first == kg::GeometryTag::SGrid) {
      KYR_TRY(const auto feature_id, first_feature_id(request.params));
      KYR_TRY_VOID(kyr_writers::kyr_web::sgrid_slice_writer_write(target, parts, colormap, property, feature_id,
                                                                   coloured_slice_ratio(options)));
    } else {
      KYR_TRY(auto geometry, merged(parts));
      KYR_TRY(auto document, kyr_writers::kyr_web::write_popgeo_colored(target, std::move(geometry),
                                                                        kyr_writers::X3domOptions{}, colormap,
                                                                        property, std::nullopt));
      (void)document;
    }
  } else if (const auto* o = options.as<wo::Gltf>()) {
    // Always y up on this road: `z_axis_is_up` is not read.
    KYR_TRY(auto geometry, merged(parts));
    KYR_TRY_VOID(kyr_writers::gltf::write_gltf_collection(target, std::move(geometry), colormap, property,
                                                          free_ram_ratio(o->uvw_slice_config), o->write_normals));
  } else if (const auto* o = options.as<wo::Tiles3D>()) {
    auto srs = kyr_network::srs_definition_from_proto(header);
    if (!srs) return fail_message("No proj4 string available.");
    auto state = kyr_writers::gltf::tiles3d_writer_new(std::move(*srs), o->tiling_threshold, o->max_lod, o->base_uri,
                                                         free_ram_ratio(o->uvw_slice_config), o->write_normals);
    KYR_TRY(auto geometry, merged(parts));
    KYR_TRY(auto listed, kyr_writers::gltf::write_tiles3d_collection(std::move(state), target, std::move(geometry),
                                                                     colormap, property));
    (void)listed;
  } else {
    return fail_message("Writer is not yet supported with color map");
  }
  return written_file_names(target.written_files());
}

} // namespace kyr3_api::feature_api
