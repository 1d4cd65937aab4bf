// Features created and updated from files on disk or in memory. Every local check (z-axis
// code, path, memory format, SRS, reader set-up) runs before the commit is settled, so a request
// that cannot be read leaves no commit behind; what happens after the commit (a file that does
// not parse, a failed stream) leaves the commit on the server.

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connection/requests.hpp"
#include "client_calls.hpp"
#include "feature_class/convert.hpp"
#include "feature_api/layer.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/channel.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_network/sending_geometry/upload_stream.hpp"
#include "kyr_network/texture/texture.hpp"
#include "kyr_network/transfer_memory.hpp"
#include "kyr_parsers/registry.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api::feature_api {

namespace fs = std::filesystem;
namespace sg = kyr_network::sending_geometry;

namespace {

using kyr_helper::fail_message;

// ---- attribute mapping ---------------------------------------------------------------------

constexpr int kProfileType = 7;
constexpr int kSegy2DType = 9;
constexpr int kSegy3DType = 10;
constexpr int kShpCollectionTag = 5;

Result<::FeatureClassDescription> class_description(KyrClient& client, const AttributeMappingTarget& target) {
  ::ObjectIdRequest r;
  r.set_id(static_cast<std::int64_t>(target.id));
  if (target.kind == AttributeMappingTarget::Kind::Feature) {
    return client_calls::call(client, &::KyrFeatureClassApi::Stub::PrepareAsyncget_fc_description_of_feature, r);
  }
  return client_calls::call(client.stable, &::KyrStableFeatureClassApi::Stub::PrepareAsyncGetFeatureClassDescription, r);
}

kyr_geometry::AttributeMapping mapping_of_class(const ::FeatureClassDescription& d) {
  kyr_geometry::AttributeMapping m;
  const int type = d.type() >= 11 ? 0 : static_cast<int>(d.type());
  bool shp_collection = false;
  for (int t : d.tags()) shp_collection = shp_collection || t == kShpCollectionTag;
  if (shp_collection || type == kProfileType) {
    const bool debug = kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Debug, kInternTarget);
    std::vector<std::string> shown; // the mapping's debug form, in insertion order
    const auto insert = [&](kyr_geometry::ObjectAttributeKey key, std::optional<std::string> kind, std::int64_t id) {
      if (debug) shown.push_back(fmt::format("({}, {}) -> {}", kyr_helper::debug_text(key), kyr_helper::debug_text(kind), id));
      m.insert(std::move(key), std::move(kind), id);
    };
    KYR_DEBUG(kInternTarget, "Fcd feature_class_description={}", d.ShortDebugString());
    if (debug) {
      std::vector<std::string> attributes;
      for (const auto& a : d.feature_attribute_descriptions()) attributes.push_back(a.ShortDebugString());
      KYR_DEBUG(kInternTarget, "Attributes attributes=[{}]", fmt::join(attributes, ", "));
    }
    if (type == kProfileType) {
      for (const auto& a : d.feature_attribute_descriptions()) {
        auto key = kyr_geometry::object_attribute_key_parse(a.name());
        if (key == kyr_geometry::object_attribute_key_parse("m_subfeature_kind")) {
          for (const auto& s : d.subfeatures()) insert(key, s.name(), a.id());
        }
        insert(std::move(key), std::nullopt, a.id());
      }
    }
    for (const auto& group : d.sub_feature_attribute_descriptions())
      for (const auto& a : group.feature_attribute_descriptions())
        insert(kyr_geometry::object_attribute_key_parse(a.name()), group.sub_feature_kind(), a.id());
    KYR_DEBUG(kInternTarget, "Get mapping mapping={{{}}}", fmt::join(shown, ", "));
    return m;
  }
  if (type == kSegy2DType || type == kSegy3DType) {
    for (const auto& a : d.feature_attribute_descriptions())
      m.insert(kyr_geometry::object_attribute_key_parse(a.name()), std::nullopt, a.id());
  }
  return m;
}

/// The class mapping and the names of the class's sub-feature definitions, inside the span of
/// `get_attribute_mapping_for_class`; a failed fetch is recorded as an error event.
struct ClassMapping {
  kyr_geometry::AttributeMapping mapping;
  std::vector<std::string> subfeatures;
};
Result<ClassMapping> class_mapping(KyrClient& client, const AttributeMappingTarget& target) {
  KYR_SPAN(span, kInternTarget, "get_attribute_mapping_for_class");
  span.set_attribute("id", attribute_mapping_target_text(target));
  auto description = class_description(client, target);
  if (!description) {
    KYR_ERROR(kInternTarget, "error={}", description.error().display());
    return std::unexpected(std::move(description).error());
  }
  ClassMapping out{mapping_of_class(*description), {}};
  for (const auto& s : description->subfeatures()) out.subfeatures.push_back(s.name());
  return out;
}

// ---- local checks --------------------------------------------------------------------------

/// Whether the text is UTF-8 by the codec's strict rule.
bool utf8_text(std::string_view s) {
  return !kyr_helper::codec::utf8_error(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

/// The input directory and the file name of an upload's path.
struct InputPath {
  kyr_parsers::FileSource source;
  std::string file_name;
};

Result<InputPath> split_input_path(const std::string& directory, const std::string& file_name) {
  const fs::path path = fs::path(directory) / file_name;
  if (!path.has_parent_path() || path.relative_path().empty()) return fail_message("Path without parent passed");
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail_message("Path without filename passed");
  const std::string text = name.native();
  if (!utf8_text(text)) return fail_message("None UTF8 path passed");
  KYR_TRACE(kInternTarget, "file: {}", text);
  return InputPath{kyr_parsers::InputDirectory{path.parent_path()}, text};
}

Result<kyr_parsers::ZAxisType> upload_z_axis(std::uint32_t code) {
  if (code != 1 && code != 2) return fail_message("Could not identify z-axis type.");
  return code == 1 ? kyr_parsers::ZAxisType::Elevation : kyr_parsers::ZAxisType::Depth;
}

Result<std::vector<::FeatureAttribute>> header_attribute_values(const std::vector<FeatureAttributeInAbi>& values) {
  std::vector<::FeatureAttribute> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    KYR_TRY(auto a, stable_api::feature_attribute_to_proto(v));
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::optional<std::int64_t>> property_ids(const std::vector<std::optional<std::uint64_t>>& ids) {
  std::vector<std::optional<std::int64_t>> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id ? std::optional<std::int64_t>(static_cast<std::int64_t>(*id)) : std::nullopt);
  return out;
}

/// The memory files as the reader's file cache: the main file and, for SFSPLUS, its property
/// file. Anything but SFSPLUS and ISATIS is refused.
Result<InputPath> memory_input(FileFormat format, std::vector<std::string>& files) {
  std::string main = "Mainfile";
  KYR_TRACE(kInternTarget, "uploading memory file");
  if (format == FileFormat::ISATIS) main += ".hd";
  else if (format == FileFormat::SFSPLUS) main += ".SFSP";
  else return fail_message("So far only SFSPLUS and ISATIS formats are allowed for memory-files upload");
  kyr_parsers::ParserFileCache cache;
  const auto bytes = [](std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  if (!files.empty()) cache.emplace(main, bytes(files[0]));
  if (format == FileFormat::SFSPLUS && files.size() >= 2) {
    KYR_TRY(auto property_name, kyr_helper::sfs_property_file_name(main));
    cache.emplace(std::move(property_name), bytes(files[1]));
  }
  return InputPath{std::move(cache), main};
}

/// Runs the reader into the sink of stream S and waits for the upload calls it started. The
/// call-handle channel holds one handle: a taker empties it while the reader runs, so that a
/// reader opening a second stream never waits for the reader's own end. The first failure among
/// the calls, in the order they were opened, is the outcome, else the first call's reply.
template <sg::UploadStreamKind S>
Result<typename sg::UploadTraits<S>::Reply> parse_into_upload(KyrClient& client, const kyr_parsers::FileParser& parser,
                                                              const InputPath& input,
                                                              typename sg::UploadTraits<S>::Params params,
                                                              const std::vector<std::optional<std::uint64_t>>& properties) {
  const kyr_network::TransferScope transfer; // declared first: ends after everything below is freed
  using CallHandle = typename sg::GeometrySender<S>::CallHandle;
  auto [tx, rx] = kyr_helper::channel<CallHandle>(1);
  sg::CallTaker<CallHandle> taker(std::move(rx)); // made before the sender: see CallTaker
  std::optional<sg::GeometrySender<S>> sender;
  sender.emplace(client.channel.channel(), sg::PropertyIdPool(property_ids(properties)), std::move(tx),
                 std::move(params), connection::layered_options(client.channel));
  const std::stop_token cancel = client.uploads->token();
  if (cancel.stop_requested()) return fail_message("Upload canceled");
  sender->cancel_on(cancel);
  Status read;
  {
    sg::UploadGeometrySink<S> sink(*sender);
    read = parser.parse_file(input.source, input.file_name, sink);
  }
  sender.reset(); // the last sending handle: the channel ends and the taker with it
  std::vector<CallHandle> calls = taker.take();
  if (calls.empty()) {
    if (!read) return std::unexpected(std::move(read).error());
    return fail_message("Upload canceled");
  }
  // A cancel while the replies are awaited still cancels the calls; a reply already received stands.
  std::stop_callback cancel_reply(cancel, [&calls] {
    for (auto& call : calls) call.cancel();
  });
  return std::move(*sg::finish_calls(calls, read));
}

Result<kyr_parsers::ZAxisType> checked_z_axis(std::uint32_t code) { return upload_z_axis(code); }

/// Everything of a creation that is checked or made before the commit.
struct PreparedCreate {
  std::unique_ptr<kyr_parsers::FileParser> parser;
  InputPath input;
  sg::CreateParams params;
};

Result<PreparedCreate> prepare_create(const UploadRequestAbi& request, Result<InputPath> input) {
  KYR_TRY_VOID(check_name(request.feature_name, "feature name"));
  KYR_TRY(const auto z_axis, checked_z_axis(request.z_axis_type));
  KYR_TRY(auto in, std::move(input));
  PreparedCreate p;
  p.input = std::move(in);
  KYR_TRY(p.params.srs, request_srs_to_proto(request.upload_srs));
  KYR_TRY(p.params.attribute_values, header_attribute_values(request.attribute_values));
  p.params.name = request.feature_name;
  p.params.feature_class_id = static_cast<std::int64_t>(request.target_feature_class_id);
  p.params.coordinate_system = static_cast<std::int32_t>(request.z_axis_type);
  KYR_TRY(p.parser, parse_file_boxed(request.file_format, request.parsing_options, z_axis));
  return p;
}

Result<FeatureDescriptionAbi> run_create(KyrClient& client, const UploadRequestAbi& request, PreparedCreate p,
                                         std::optional<kyr_geometry::AttributeMapping> mapping) {
  KYR_TRY(p.params.commit_id, get_or_create_commit(client, request.commit_id));
  p.params.attribute_mapping = std::move(mapping);
  KYR_TRY(auto reply, parse_into_upload<sg::CreateStream>(client, *p.parser, p.input, std::move(p.params),
                                                          request.property_ids));
  if (!reply.has_box()) kyr_helper::panic("bbox field is set");
  FeatureDescriptionAbi description = feature_class::feature_description_from_proto(std::move(reply));
  if (request.texture_file) {
    KYR_SPAN(span, kTarget, "stream_texture_for_tin2");
    auto sent = kyr_network::texture::upload_texture(client.channel.channel(), *request.texture_file, description.id,
                                                     kyr_network::texture::TextureCall::Upload, request_layer(client));
    if (!sent) {
      // The feature exists: the caller must learn which one did not get its texture.
      auto error = std::move(sent).error();
      error.context(fmt::format("The feature {} was created, but its texture could not be uploaded", description.id));
      return std::unexpected(std::move(error));
    }
  }
  return description;
}

/// Everything of an update that is checked or made before the commit.
struct PreparedUpdate {
  std::unique_ptr<kyr_parsers::FileParser> parser;
  InputPath input;
  sg::UpdateParams params;
  std::int64_t feature_id = 0;
};

/// An update from a file looks up the locked feature (for its attribute mapping and texture);
/// an update from memory files (`from_file` false) does neither and names the feature by the
/// lock alone, which reaches the server in the stream header.
Result<PreparedUpdate> prepare_update(KyrClient& client, const UpdateRequestAbi& request, Result<InputPath> input,
                                      bool from_file) {
  KYR_TRY(auto in, std::move(input));
  PreparedUpdate p;
  p.input = std::move(in);
  if (from_file) {
    KYR_TRY(auto locked, stable_api::get_feature_description_for_lock(client.stable, request.lock));
    // A texture goes to the feature the lock was taken for, never to another one.
    if (request.texture_file && static_cast<std::int64_t>(request.feature_id) != locked.id)
      return fail_message(fmt::format("The lock is held on the feature {}, not on the feature {} of the texture",
                                      locked.id, request.feature_id));
    p.feature_id = locked.id;
    KYR_TRY(auto mapping, get_attribute_mapping(client, {AttributeMappingTarget::Kind::Feature,
                                                         static_cast<std::uint64_t>(locked.id)},
                                                request.attribute_mapping));
    p.params.attribute_mapping = std::move(mapping);
  }
  if (request.update_srs) {
    KYR_TRY(auto srs, request_srs_to_proto(*request.update_srs));
    p.params.srs = std::move(srs);
  }
  KYR_TRY(p.params.attribute_values, header_attribute_values(request.attribute_values));
  p.params.text = request.lock;
  p.params.geometry_id = static_cast<std::uint64_t>(p.feature_id);
  p.params.flag = request.keep_lock;
  KYR_TRY(p.parser, parse_file_boxed(request.file_format, request.parsing_options, std::nullopt));
  return p;
}

Status run_update(KyrClient& client, const UpdateRequestAbi& request, PreparedUpdate p) {
  KYR_TRY(const std::int64_t commit, get_or_create_commit(client, request.commit_id));
  (void)commit; // the update header carries the lock; the server files the update under it
  KYR_DEBUG(kInternTarget, "update_feature");
  KYR_TRY(auto reply, parse_into_upload<sg::UpdateStream>(client, *p.parser, p.input, std::move(p.params),
                                                          request.property_ids));
  (void)reply;
  if (request.texture_file) {
    KYR_SPAN(span, kTarget, "stream_texture_update_for_tin2");
    KYR_TRY_VOID(kyr_network::texture::upload_texture(client.channel.channel(), *request.texture_file, p.feature_id,
                                                      kyr_network::texture::TextureCall::Update, request_layer(client)));
  }
  return {};
}

} // namespace

Result<std::int64_t> get_or_create_commit(KyrClient& client, std::int64_t commit_id) {
  if (commit_id != kInvalidId) return commit_id;
  KYR_SPAN(span, stable_api::kTarget, "create_commit");
  KYR_TRY(auto commit, stable_api::create_commit(client.stable, std::string(kAutoCommitMessage)));
  return commit.id;
}

Result<kyr_geometry::AttributeMapping> get_attribute_mapping_for_class(KyrClient& client,
                                                                       AttributeMappingTarget target) {
  KYR_TRY(auto of_class, class_mapping(client, target));
  return std::move(of_class.mapping);
}

Result<kyr_geometry::AttributeMapping> get_attribute_mapping(
    KyrClient& client, AttributeMappingTarget target, const std::optional<std::vector<AttributeMapAbi>>& user_mapping) {
  KYR_SPAN(span, kInternTarget, "get_attribute_mapping");
  span.set_attribute("id", attribute_mapping_target_text(target));
  auto of_class = class_mapping(client, target);
  if (!of_class) {
    KYR_ERROR(kInternTarget, "error={}", of_class.error().display());
    return std::unexpected(std::move(of_class).error());
  }
  if (!user_mapping) return std::move(of_class->mapping);
  kyr_geometry::AttributeMapping out;
  for (const auto& e : *user_mapping)
    out.insert(kyr_geometry::object_attribute_key_parse(e.name), e.subfeature_kind, static_cast<std::int64_t>(e.id));
  // The sub-feature kind entries always come from the class.
  const auto kind_key = kyr_geometry::object_attribute_key_parse("m_subfeature_kind");
  if (auto id = of_class->mapping.find(kind_key, std::nullopt)) out.insert(kind_key, std::nullopt, *id);
  for (const auto& name : of_class->subfeatures)
    if (auto id = of_class->mapping.find(kind_key, name)) out.insert(kind_key, name, *id);
  return out;
}

Result<FeatureDescriptionAbi> create_feature2(KyrClient& client, UploadRequestAbi request) {
  KYR_SPAN(span, kInnerTarget, "create_feature");
  KYR_TRY(auto prepared, prepare_create(request, split_input_path(request.file_path, request.main_file_name)));
  KYR_TRY(auto mapping, get_attribute_mapping(client, {AttributeMappingTarget::Kind::Class, request.target_feature_class_id},
                                              request.attribute_mapping));
  return run_create(client, request, std::move(prepared), std::move(mapping));
}

Status update_feature2(KyrClient& client, UpdateRequestAbi request) {
  KYR_TRY(auto prepared, prepare_update(client, request, split_input_path(request.file_path, request.main_file_name), true));
  return run_update(client, request, std::move(prepared));
}

Result<FeatureDescriptionAbi> create_feature_from_memory2(KyrClient& client, UploadRequestAbi request,
                                                          std::vector<std::string> memory_files) {
  // No attribute mapping and no texture for memory files.
  request.texture_file.reset();
  KYR_TRY(auto prepared, prepare_create(request, memory_input(request.file_format, memory_files)));
  return run_create(client, request, std::move(prepared), std::nullopt);
}

Status update_feature_from_memory2(KyrClient& client, UpdateRequestAbi request, std::vector<std::string> memory_files) {
  request.texture_file.reset();
  KYR_TRY(auto prepared, prepare_update(client, request, memory_input(request.file_format, memory_files), false));
  return run_update(client, request, std::move(prepared));
}

} // namespace kyr3_api::feature_api
