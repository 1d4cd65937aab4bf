// The files a web viewer serves for one stored feature: the feature loaded with the properties
// that the caller's colour maps select, written once per writer option, then once more per
// applicable colour map in the web formats (grid slices and iso-faces, SEG-Y line planes, coloured
// POP geometries) or as a coloured 3D Tiles set. The outputs share one target, so names stay
// unique across the call, and are committed together.

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "connection/requests.hpp"
#include "feature_api/layer.hpp"
#include "feature_api/pipeline.hpp"
#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_network/texture/texture.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/kyr_web/segy_plane_writer.hpp"
#include "kyr_writers/kyr_web/sgrid_slices.hpp"
#include "kyr_writers/kyr_web/voxet_slices.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;
using kyr_helper::fail_message;

namespace {

struct PropertyName {
  std::int64_t id = 0;
  std::string name;
};

/// Whether every part of an s-grid feature lacks the node flags that mark its border and region
/// faces, so that it has no hull to draw.
bool sgrid_without_surface(const kg::BufferedGeometry& geometry) {
  if (const auto* g = geometry.get_if<kg::SGrid>()) return !g->node_flags.has_value();
  if (const auto* whole = geometry.get_if<kg::SubdividedGeometry>()) {
    for (const auto& part : whole->parts) {
      const auto* g = part.get_if<kg::SGrid>();
      if (g == nullptr || g->node_flags.has_value()) return false;
    }
    return !whole->parts.empty();
  }
  return false;
}

/// The colour pass of one writer option: per colour map its first matching property, written
/// in the option's web form.
Status colour_pass(kyr_writers::FileWriter& target, const kyr_writers::WriterOptionsAbi& option,
                   const ::LoadFeatureStream::Header& header, int feature_type, std::int64_t feature_id,
                   const std::vector<PropertyName>& properties, const std::vector<kg::Colormap>& maps,
                   const kg::BufferedGeometry& geometry) {
  for (const auto& map : maps) {
    const PropertyName* matched = nullptr;
    for (const auto& p : properties)
      if (kg::color::name_matches_pattern(map.regex(), p.name)) {
        matched = &p;
        break;
      }
    if (matched == nullptr) continue;
    if (option.as<wo::Usd>() != nullptr || option.as<wo::Obj>() != nullptr) continue;
    const auto* pop = option.as<wo::KyrWebPop>();
    const bool web = pop != nullptr || option.as<wo::KyrWebBin>() != nullptr;
    if (const auto* tiles = option.as<wo::Tiles3D>()) {
      // One complete tile set per colour map, written apart: in the shared target a second tile
      // set's description would be appended to the first one's.
      auto srs = kyr_network::srs_definition_from_proto(header);
      if (!srs) return fail_message("No proj4 string available.");
      auto state = kyr_writers::gltf::tiles3d_writer_new(std::move(*srs), tiles->tiling_threshold, tiles->max_lod,
                                                           tiles->base_uri, coloured_slice_ratio(option),
                                                           tiles->write_normals);
      kyr_writers::FileWriter own = target.fork();
      KYR_TRY(auto listed, kyr_writers::gltf::write_tiles3d_collection(std::move(state), own, geometry, map,
                                                                       matched->name));
      (void)listed;
      KYR_TRY_VOID(target.join(std::move(own)));
      continue;
    }
    if (!web) return fail_message(fmt::format("Unsupported writer by the web cache: {}", kyr_helper::debug_text(option)));
    switch (feature_type) {
    case 0: break;
    case 4:
    case 10:
      KYR_TRY_VOID(kyr_writers::kyr_web::write_voxet_slice_set(target, geometry, map, matched->name, feature_id));
      break;
    case 6: {
      const float ratio = pop != nullptr ? coloured_slice_ratio(option) : 0.75f;
      KYR_TRY(auto single, kg::into_single_geometry(geometry));
      KYR_TRY_VOID(kyr_writers::kyr_web::write_sgrid_slices_web(target, std::move(single), map, matched->name,
                                                                 feature_id, ratio));
      break;
    }
    case 9: {
      // The planes of each pass are written apart (a second pass of one colour map gets names of
      // its own instead of appending to the first one's files) and committed with the rest.
      kyr_writers::FileWriter planes = target.fork();
      KYR_TRY_VOID(kyr_writers::kyr_web::write_segy_2d_planes_json(planes, fmt::format("inline_{}", map.id()), false,
                                                                    geometry, map, matched->name));
      KYR_TRY_VOID(target.join(std::move(planes)));
      break;
    }
    default: {
      KYR_TRY(auto single, kg::into_single_geometry(geometry));
      KYR_TRY(auto document, kyr_writers::kyr_web::write_popgeo_colored(target, std::move(single),
                                                                        kyr_writers::X3domOptions{}, map,
                                                                        matched->name, std::nullopt));
      (void)document;
      break;
    }
    }
  }
  return {};
}

} // namespace

Status write_feature_for_webcache(KyrClient& client, std::string target_directory, RequestSrsAbi requested_srs,
                                  std::int64_t feature_id, std::vector<std::int64_t> colormap_ids,
                                  std::vector<kyr_writers::WriterOptionsAbi> writer_options) {
  const fs::path directory(target_directory);
  // 1. The feature's class: its properties and its type.
  ::ObjectIdRequest id_request;
  id_request.set_id(feature_id);
  ::KyrFeatureClassApi::Stub classes(client.channel.channel());
  KYR_TRY(const auto description,
          connection::unary(client.channel, classes, &::KyrFeatureClassApi::Stub::PrepareAsyncget_fc_description_of_feature,
                            id_request));
  std::vector<PropertyName> properties;
  for (const auto& p : description.feature_property_descriptions()) properties.push_back({p.id(), p.name()});
  const int feature_type = description.type() >= 0 && description.type() <= 10 ? static_cast<int>(description.type()) : 0;

  // 2. The texture, beside the outputs and removed with them when the call fails.
  kyr_writers::FileWriter files(directory);
  KYR_TRY(auto texture, kyr_network::texture::download_texture(client.channel.channel(), feature_id, directory,
                                                               request_layer(client)));
  if (texture) KYR_TRY_VOID(files.add_external_path(*texture));
  // 3. The colour maps, in the order given.
  std::vector<kg::Colormap> maps;
  maps.reserve(colormap_ids.size());
  for (const std::int64_t id : colormap_ids) {
    KYR_TRY(auto map, fetch_colormap(client, id));
    maps.push_back(std::move(map));
  }
  // 4. Only the properties a colour map selects (and the texture coordinates), except for point
  // sets, which bring all of theirs.
  std::vector<std::int64_t> property_ids;
  if (feature_type == 0) {
    for (const auto& p : properties) property_ids.push_back(p.id);
  } else {
    for (const auto& p : properties)
      for (const auto& m : maps)
        if (kg::color::name_matches_pattern(m.regex(), p.name)) {
          property_ids.push_back(p.id);
          break;
        }
    if (texture)
      for (const auto& p : properties)
        if (p.name == "tex_u" || p.name == "tex_v") property_ids.push_back(p.id);
  }
  // 5, 6. The feature, whole.
  DownloadParamsAbi params;
  params.feature_ids = {feature_id};
  params.requested_srs = std::move(requested_srs);
  params.skip_properties = property_ids.empty();
  params.simplex_property_ids = property_ids;
  params.colormap_ids = {std::nullopt};
  KYR_TRY(auto load, download_params_to_load_request(params));
  load.clear_choice();
  KYR_TRY(auto download, start_feature_download(client, std::move(load)));
  const ::LoadFeatureStream::Header header = download.header;
  kyr_network::receiving_geometry::DownloadSource source(std::move(download));
  KYR_TRY(auto geometry, source.load());

  // 7, 8. Every writer option, then its colour pass, into one target.
  KYR_TRY(auto context, download_writer_context(header, params));
  if (texture) context.texture = texture->string();
  // An s-grid without border or region flags has no hull: its cache holds the slices of the
  // colour pass, and the web writers' plain hull, which they refuse to write empty, is left out.
  const bool no_hull = feature_type == 6 && sgrid_without_surface(geometry);
  for (const auto& option : writer_options) {
    KYR_TRY(auto writer, kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(), copy_writer_options(option), context));
    if (no_hull && (option.as<wo::KyrWebPop>() != nullptr || option.as<wo::KyrWebBin>() != nullptr)) {
      KYR_WARN("kyr3_api::feature_api", "The s-grid {:?} of feature {} has no border or region flags, so no hull: its web "
                                        "cache holds its slices only",
               geometry.common().name, feature_id);
    } else {
      kg::InMemorySource copy(geometry);
      KYR_TRY_VOID(writer->write_file(files, copy));
    }
    KYR_TRY_VOID(colour_pass(files, option, header, feature_type, feature_id, properties, maps, geometry));
  }
  return files.finish();
}

} // namespace kyr3_api::feature_api
