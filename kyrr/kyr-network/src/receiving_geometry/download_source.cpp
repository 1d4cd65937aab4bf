/*
 * Turns one download into a geometry source that can be read whole, part by part or as streamed
 * parts, and that answers questions about properties and type beforehand. Parts come from one
 * channel through take_part, which first hands out a part that an early question already received.
 * started_ and finished_ record how far reading got, and load refuses once either is set. Reading
 * to the end runs finish, so a download that fails late is reported as an error, not as a shorter
 * geometry.
 */
#include "kyr_network/receiving_geometry/download_source.hpp"

#include "kyr_network/geometry_download.hpp"

#include "kyr_geometry/errors.hpp"
#include "kyr_network/receiving_geometry/assembly.hpp"
#include "kyr_network/receiving_geometry/streamed_receiver.hpp"

namespace kyr_network::receiving_geometry {

DownloadSource::DownloadSource(Download download)
    : header_(std::move(download.header)), completion_(std::move(download.completion)),
      collection_(std::move(download.receiver.collection)), parts_(download.receiver.subgeometries->take()) {
  // Read from header_, as download.header has been moved from by now. A type that is neither
  // single nor a profile is tagged as a collection.
  if (auto single = single_kind_of(header_.feature_type())) {
    tag_ = *single;
  } else {
    tag_ = header_.feature_type() == ::FeatureClassType_Profile ? kyr_geometry::GeometryTag::Profile
                                                                : kyr_geometry::GeometryTag::Collection;
  }
}

namespace {

/// The descriptors of a received geometry's properties, in the order the geometry lists them.
std::vector<kyr_geometry::PropertyDescriptor> received_geometry_properties(const GeometryReceiver& geometry) {
  std::vector<kyr_geometry::PropertyDescriptor> list;
  for (const auto& p : geometry.common().properties)
    list.push_back({p.name,
                    p.cell_aligned ? kyr_geometry::PropertyAlignment::CellAligned
                                   : kyr_geometry::PropertyAlignment::PointAligned,
                    p.value_type});
  return list;
}

} // namespace

void DownloadSource::note_properties(const GeometryReceiver& part) {
  // The first part received decides the list; later parts never replace it.
  if (properties_) return;
  properties_ = received_geometry_properties(part);
}

std::optional<GeometryReceiver> DownloadSource::take_part() {
  if (pending_) {
    std::optional<GeometryReceiver> part = std::move(pending_);
    // Moving out of an optional leaves it engaged, so without the reset the next call would hand
    // out an emptied part.
    pending_.reset();
    return part;
  }
  if (!parts_) return std::nullopt;
  auto part = parts_->receive();
  if (part) note_properties(*part);
  return part;
}

kyr_helper::Result<std::vector<kyr_geometry::PropertyDescriptor>> DownloadSource::properties() {
  // Receives the first part early and keeps it in pending_, so it is not lost to the reader.
  // started_ stays false, which lets load still run after this question.
  if (!properties_ && !pending_ && !started_ && !finished_ && parts_) {
    pending_ = parts_->receive();
    if (pending_) note_properties(*pending_);
  }
  if (properties_) return *properties_;
  return std::vector<kyr_geometry::PropertyDescriptor>{};
}

std::optional<kyr_geometry::GeometryTag> DownloadSource::first_part_tag() {
  if (!pending_ && !started_ && !finished_ && parts_) {
    pending_ = parts_->receive();
    if (pending_) note_properties(*pending_);
  }
  // The tag is known only while the part waits in pending_; once it is taken, the answer is empty.
  if (pending_) return pending_->kind();
  return std::nullopt;
}

kyr_helper::Status DownloadSource::finish() {
  if (finished_) return {};
  // Set before the wait, so a failed completion is reported by one call and later calls return
  // success.
  finished_ = true;
  pending_.reset();
  parts_.reset();
  KYR_TRY(auto footer, completion_.wait());
  (void)footer;
  return {};
}

kyr_helper::Result<std::optional<kyr_geometry::BufferedGeometry>> DownloadSource::next_part() {
  using Out = std::optional<kyr_geometry::BufferedGeometry>;
  // A single geometry has no parts to list here; load and next_streamed are the ways to read it.
  if (finished_ || single_kind_of(header_.feature_type())) return Out{};
  if (!parts_) {
    return kyr_helper::fail(kyr_geometry::GeometryError{kyr_geometry::geometry_error::EmptyCollection{}});
  }
  started_ = true;
  auto part = take_part();
  if (!part) {
    // The end is announced only after the completion succeeded.
    KYR_TRY_VOID(finish());
    return Out{};
  }
  KYR_TRY(auto g, buffer_geometry(std::move(*part)));
  return Out(std::move(g));
}

kyr_helper::Result<std::optional<std::unique_ptr<kyr_geometry::StreamedGeometry>>> DownloadSource::next_streamed() {
  using Out = std::optional<std::unique_ptr<kyr_geometry::StreamedGeometry>>;
  if (finished_) return Out{};
  // A single geometry passes too and comes out as the only streamed part.
  if (!parts_ && !pending_) return kyr_helper::fail_message("The geometry was already taken from its source");
  started_ = true;
  auto part = take_part();
  if (!part) {
    KYR_TRY_VOID(finish());
    return Out{};
  }
  return Out(stream_receiver(std::move(*part)));
}

kyr_helper::Result<kyr_geometry::BufferedGeometry> DownloadSource::load() {
  if (started_ || finished_ || !parts_) {
    return kyr_helper::fail_message("The geometry was already taken from its source");
  }
  started_ = true;
  if (single_kind_of(header_.feature_type())) {
    auto part = take_part();
    if (!part) return kyr_helper::fail(kyr_geometry::GeometryError{kyr_geometry::geometry_error::EmptyCollection{}});
    KYR_TRY(auto g, buffer_geometry(std::move(*part)));
    KYR_TRY_VOID(finish());
    return g;
  }
  // collection_ is moved out here, which is fine once only; the started_ check above keeps a
  // second load from getting this far.
  kyr_geometry::SubdividedGeometry whole{std::move(collection_), {}};
  while (auto part = take_part()) {
    KYR_TRY(auto g, buffer_geometry(std::move(*part)));
    whole.parts.push_back(std::move(g));
  }
  KYR_TRY_VOID(finish());
  return tag_ == kyr_geometry::GeometryTag::Profile ? kyr_geometry::BufferedGeometry::profile(std::move(whole))
                                                    : kyr_geometry::BufferedGeometry::collection(std::move(whole));
}

} // namespace kyr_network::receiving_geometry

namespace kyr_network::receiving_geometry {

std::unique_ptr<kyr_geometry::GeometrySource> make_download_source(Download download) {
  return std::make_unique<DownloadSource>(std::move(download));
}

} // namespace kyr_network::receiving_geometry
