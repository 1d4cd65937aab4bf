#pragma once
// Where the openings of point sets and grids get the stream header of a geometry from. The
// header's contents (name, attributes, SRS, property headers, ...) are the senders' business:
// they hand the opening a `HeaderMaker` that knows the geometry. The opening sets the header's
// `id` to the new geometry id and its `belongs_to` to the parent id (cleared without one), so
// that every header leaves with the ids of its geometry whatever the maker wrote.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/error.hpp"
#include "kyr_network/sending_geometry/property.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

/// What an opening knows when it asks for the header.
struct HeaderContext {
  GeometryId geometry_id{};
  std::optional<GeometryId> parent_id;
  std::span<const PropertyDescription> properties;
  /// The header number and the grid description of a grid; absent for other geometries.
  std::optional<std::int32_t> header_number;
  const ::GridExtras* grid_extras = nullptr;
};

/// Builds the header message of one geometry for a stream. Sends nothing.
template <UploadStreamKind S>
class HeaderMaker {
public:
  virtual ~HeaderMaker() = default;
  virtual kyr_helper::Result<typename S::Header> make_header(const HeaderContext& context) = 0;
};

/// Builds the header with the maker and stamps the geometry's ids into it.
template <UploadStreamKind S>
kyr_helper::Result<typename S::Header> make_stamped_header(HeaderMaker<S>& maker,
                                                            const HeaderContext& context) {
  KYR_TRY(typename S::Header header, maker.make_header(context));
  set_id(header.mutable_id(), context.geometry_id);
  if (context.parent_id) set_id(header.mutable_belongs_to(), *context.parent_id);
  else header.clear_belongs_to();
  return header;
}

/// The encoded header of a geometry for the next geometries whose headers differ from it only in
/// their ids: its bytes and the place of its 16 id bytes, so that each next header is a copy of
/// the bytes with its own id written in (the same bytes as a header built for it).
class HeaderTemplate {
public:
  /// The template of `header`, whose id field holds `id`; none when the id's bytes are not found
  /// exactly once.
  template <typename Header>
  static std::optional<HeaderTemplate> of(const Header& header, const GeometryId& id) {
    static_assert(Header::kIdFieldNumber < 16, "the id's tag takes one byte");
    HeaderTemplate t;
    header.SerializeToString(&t.bytes_);
    std::string field(1, static_cast<char>(Header::kIdFieldNumber << 3 | 2));
    field += static_cast<char>(id.size());
    field.append(reinterpret_cast<const char*>(id.data()), id.size());
    const std::size_t at = t.bytes_.find(field);
    if (at == std::string::npos || t.bytes_.find(field, at + 1) != std::string::npos) return std::nullopt;
    t.id_at_ = at + 2;
    return t;
  }
  /// The encoded header of the geometry `id`.
  void encode(std::string& out, const GeometryId& id) const {
    out.assign(bytes_);
    std::memcpy(out.data() + id_at_, id.data(), id.size());
  }

private:
  std::string bytes_;
  std::size_t id_at_ = 0;
};

/// Sends a geometry's header in its encoded form (see encoded_envelope); a closed channel fails
/// with "Channel should be open".
template <UploadStreamKind S>
kyr_helper::Status send_encoded_header(StreamSender<S>& sender, const HeaderTemplate& header, const GeometryId& id) {
  using Envelope = typename S::Envelope;
  return send_envelope(sender,
                       encoded_envelope<Envelope>(Envelope::kHeaderFieldNumber,
                                                  [&](std::string& out) { header.encode(out, id); }),
                       kChannelShouldBeOpen);
}

/// Sends a geometry's header; a closed channel fails with "Channel should be open".
template <UploadStreamKind S>
kyr_helper::Status send_header(StreamSender<S>& sender, typename S::Header&& header) {
  return send_message<S>(sender, std::move(header), kChannelShouldBeOpen);
}

} // namespace kyr_network::sending_geometry
