#include "kyr_writers/sfs/sfs_geometry_writer.hpp"

#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"

namespace kyr_writers::sfs {

std::string SfsGeometryWriter::debug_text() const { return plus_ ? "SfsPlusWriter" : "SfsWriter"; }

Status SfsGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::optional<kyr_helper::tracing::Span> span;
  if (!plus_ && kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, "kyr_writers::sfs"))
    span.emplace("kyr_writers::sfs", "write_file");
  // SFS+ keeps the properties in a file beside; plain SFS has no place for them.
  if (!plus_) warn_properties_left_out("SFS", source);
  KYR_TRY(auto geometry, source.load());
  KYR_TRY(auto single, kyr_geometry::into_single_geometry(std::move(geometry)));
  return write_sfs_with_properties(plus_, target, std::move(single));
}

} // namespace kyr_writers::sfs
