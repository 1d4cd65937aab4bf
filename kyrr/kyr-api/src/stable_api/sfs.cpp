// The SFS transfer of the stable feature service: the download gathered into parts, and the
// two uploads, which send a header and then every buffer in chunks of at most 1,000,000 bytes.
// The chunks are cut one at a time while the call sends, so an upload holds at most one chunk
// beside the caller's buffers, however large the feature.

#include <algorithm>
#include <utility>

#include "connection/requests.hpp"
#include "client_calls.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/area_selection.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_stable_feature.grpc.pb.h"
#include "client_calls.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api::stable_api {

namespace {

using client_calls::discard;
using FeatureStub = ::KyrStableFeatureApi::Stub;

kyr_helper::Result<std::optional<::RequestSrs>> request_srs(const std::optional<RequestSrsAbi>& srs) {
  if (!srs) return std::optional<::RequestSrs>();
  KYR_TRY(auto wire, request_srs_to_proto(*srs));
  return std::optional<::RequestSrs>(std::move(wire));
}

// The header fields both uploads share: SRS, properties, attribute values and sub-features.
template <typename Header>
kyr_helper::Status fill_common(Header& h, const std::vector<std::uint64_t>& properties,
                               const std::vector<FeatureAttributeInAbi>& attributes,
                               const std::vector<SubFeatureInInformation>& sub_features) {
  for (std::uint64_t p : properties) h.add_properties(static_cast<std::int64_t>(p));
  for (const auto& a : attributes) {
    KYR_TRY(auto wire, feature_attribute_to_proto(a));
    *h.add_attribute_values() = std::move(wire);
  }
  for (const auto& s : sub_features) {
    KYR_TRY(auto wire, sub_feature_to_proto(s));
    *h.add_subfeature_information() = std::move(wire);
  }
  return {};
}

// Sends the header, then every chunk `chunks` yields, as the request stream of a client-streaming
// call; the reply of the call.
template <typename Req, typename Header, typename Rep>
kyr_helper::Result<Rep> send_sfs(KyrStableClient& client,
                                 std::unique_ptr<grpc::ClientAsyncWriter<Req>> (FeatureStub::*prepare)(
                                     grpc::ClientContext*, Rep*, grpc::CompletionQueue*),
                                 Header header, SfsChunkSequence chunks) {
  auto& stub = client_calls::stub<FeatureStub>(client);
  bool header_sent = false;
  auto next = [&]() -> std::optional<Req> {
    Req message;
    if (!header_sent) {
      header_sent = true;
      *message.mutable_header() = header;
      return message;
    }
    auto chunk = next_sfs_chunk(chunks);
    if (!chunk) return std::nullopt;
    auto* buffer = message.mutable_buffer();
    buffer->set_buffer(std::string(chunk->bytes.begin(), chunk->bytes.end()));
    buffer->set_chunk_type(chunk->chunk_type);
    buffer->set_chunk_id(chunk->chunk_id);
    return message;
  };
  return connection::client_stream(client.channel, stub, prepare, next);
}

// The messages of a new feature's upload as the request stream of its call: the header made from
// the record and the SRS the operation converted, then every chunk of its buffers. The reply.
kyr_helper::Result<::FeatureDescription> send_new_feature_sfs_messages(KyrStableClient& client,
                                                                       const UploadFeatureFromSfs& upload,
                                                                       std::optional<::RequestSrs> srs) {
  ::UploadNewFeatureFromSfsHeader h;
  if (srs) *h.mutable_upload_srs() = std::move(*srs);
  h.set_target_feature_class_id(static_cast<std::int64_t>(upload.target_feature_class_id));
  h.set_feature_name(upload.feature_name);
  if (upload.commit_id) h.set_commit_id(static_cast<std::int64_t>(*upload.commit_id));
  KYR_TRY_VOID(fill_common(h, upload.properties, upload.attribute_values, upload.subfeature_information));
  return send_sfs<::UploadNewFeatureFromSfsRequest>(
      client, &FeatureStub::PrepareAsyncUploadNewFeatureFromSfs, std::move(h),
      sfs_chunk_sequence(upload.geometry, upload.property_values, upload.attached_image_data));
}

// The messages of a locked feature's update, as above with the update's header.
kyr_helper::Result<::Empty> send_update_feature_sfs_messages(KyrStableClient& client, const UpdateFeatureFromSfs& update,
                                                             std::optional<::RequestSrs> srs) {
  ::UpdateFeatureFromSfsHeader h;
  if (srs) *h.mutable_update_srs() = std::move(*srs);
  if (update.commit_id) h.set_commit_id(static_cast<std::int64_t>(*update.commit_id));
  h.set_lock(update.lock);
  h.set_keep_lock(update.keep_lock);
  KYR_TRY_VOID(fill_common(h, update.properties, update.attribute_values, update.subfeature_information));
  return send_sfs<::UpdateFeatureFromSfsRequest>(
      client, &FeatureStub::PrepareAsyncUpdateFeatureFromSfs, std::move(h),
      sfs_chunk_sequence(update.geometry, update.property_values, update.attached_image_data));
}

} // namespace

// ---- chunks of an upload -------------------------------------------------------------------

const ByteList* SfsChunkSequence::buffer(std::size_t list, std::size_t index) const {
  switch (list) {
  case 0: return index < geometry_->size() ? &(*geometry_)[index] : nullptr;
  case 1: return index < properties_->size() ? &(*properties_)[index] : nullptr;
  default: {
    if (index >= images_->size()) return nullptr;
    const auto& image = (*images_)[index];
    static const ByteList kNone;
    return image ? &*image : &kNone;
  }
  }
}

std::optional<SfsChunk> SfsChunkSequence::next() {
  while (list_ < 3) {
    const ByteList* current = buffer(list_, index_);
    if (!current) {
      ++list_;
      index_ = 0;
      offset_ = 0;
      continue;
    }
    if (offset_ >= current->size()) {
      ++index_;
      offset_ = 0;
      continue;
    }
    const std::size_t n = std::min(kSfsChunkBytes, current->size() - offset_);
    SfsChunk out;
    out.chunk_type = static_cast<std::int32_t>(list_);
    out.chunk_id = static_cast<std::int64_t>(index_);
    out.bytes.assign(current->begin() + static_cast<std::ptrdiff_t>(offset_),
                     current->begin() + static_cast<std::ptrdiff_t>(offset_ + n));
    offset_ += n;
    return out;
  }
  return std::nullopt;
}

// ---- download ------------------------------------------------------------------------------

Result<DownloadSfsResultAbi> download_feature_as_sfs(KyrStableClient& client, DownloadSfsRequest request) {
  ::DownloadFeatureAsSfsRequest r;
  if (request.commit_key) r.mutable_commit_key()->set_second_id(static_cast<std::int64_t>(*request.commit_key));
  else r.mutable_commit_key()->mutable_none();
  if (request.area_limiter) {
    KYR_TRY(auto limiter, download_polygon_from_feature(client, *request.area_limiter));
    *r.mutable_area_limiter() = std::move(limiter);
  }
  KYR_TRY(auto srs, request_srs(request.requested_srs));
  if (srs) *r.mutable_requested_srs() = std::move(*srs);
  r.set_feature_id(static_cast<std::int64_t>(request.feature_id));
  for (std::uint64_t id : request.simplex_property_ids) r.add_simplex_property_ids(static_cast<std::int64_t>(id));
  r.set_with_lock(request.with_lock);
  r.set_skip_properties(request.skip_properties);

  auto stream = client_calls::open_stream(client, &FeatureStub::DownloadFeatureAsSfs, r);
  return collect_sfs_download(stream, [&](const std::string& key) { return release_lock(client, key); });
}

// ---- uploads -------------------------------------------------------------------------------

Result<FeatureDescriptionAbi> upload_new_feature_from_sfs(KyrStableClient& client, UploadFeatureFromSfs upload) {
  KYR_TRY_VOID(check_name(upload.feature_name, "feature name"));
  KYR_TRY(auto srs, request_srs(upload.upload_srs));
  KYR_TRY(auto reply, send_new_feature_sfs_messages(client, upload, std::move(srs)));
  return feature_class::feature_description_from_proto(std::move(reply));
}

Status update_feature_from_sfs(KyrStableClient& client, UpdateFeatureFromSfs update) {
  KYR_TRY(auto srs, request_srs(update.update_srs));
  return discard(send_update_feature_sfs_messages(client, update, std::move(srs)));
}

} // namespace kyr3_api::stable_api
