/*
 * Turns a grid's model description (bounds, orientation, optional region flags and an elevation
 * mark) into the GridExtras message. Only the bounds can fail: the model's indices are signed and
 * the message's are not, so a negative one ends the build with an error instead of a message. The
 * rest is copied field by field.
 */
#include "kyr_network/sending_geometry/grids.hpp"

namespace kyr_network::sending_geometry::grids {

namespace {
kyr_helper::Status set_grid_point(::GridPoint* out, const kyr_geometry::GridPoint& p) {
  // All three indices are checked before the first set, so a refused point leaves out unchanged.
  // Zero is allowed; -1 would otherwise be cast to 2^64 - 1.
  if (p.x < 0 || p.y < 0 || p.z < 0) {
    return fail_upload(
        UploadBufferError{upload_buffer_error::NegativeGridBound{p.x, p.y, p.z}});
  }
  out->set_u(static_cast<std::uint64_t>(p.x));
  out->set_v(static_cast<std::uint64_t>(p.y));
  out->set_w(static_cast<std::uint64_t>(p.z));
  return {};
}

void set_vector(::Point* out, const kyr_geometry::Vec3& v) {
  out->set_x(v.u);
  out->set_y(v.v);
  out->set_z(v.w);
}
} // namespace

::RegionFlagsHeader region_flags_header_from_model(const kyr_geometry::RegionFlags& flags) {
  ::RegionFlagsHeader header;
  header.set_flag_esize(flags.flag_esize);
  for (const auto& region : flags.regions) {
    auto* r = header.add_regions();
    r->set_region_name(region.region_name);
    r->set_position(region.position);
  }
  return header;
}

kyr_helper::Result<::GridExtras> grid_extras(const kyr_geometry::GridBound& bounds,
                                             const kyr_geometry::GridOrientation& orientation,
                                             const std::optional<kyr_geometry::RegionFlags>& flags,
                                             bool has_elevation) {
  ::GridExtras extras;
  auto* b = extras.mutable_bounds();
  KYR_TRY_VOID(set_grid_point(b->mutable_lower(), bounds.lower));
  KYR_TRY_VOID(set_grid_point(b->mutable_upper(), bounds.upper));
  auto* o = extras.mutable_orientation();
  set_vector(o->mutable_du(), orientation.u_direction);
  set_vector(o->mutable_dv(), orientation.v_direction);
  set_vector(o->mutable_dw(), orientation.w_direction);
  // Calling the mutable accessor is enough to mark the submessage as present, so it must stay
  // behind the test: without flags the receiver then sees no header, not an empty one.
  if (flags) *extras.mutable_region_flags_header() = region_flags_header_from_model(*flags);
  extras.set_has_elevation(has_elevation);
  return extras;
}

} // namespace kyr_network::sending_geometry::grids
