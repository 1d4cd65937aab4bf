/*
 * Holds what the writers share: the warning about properties a format cannot store, the choice of
 * a geometry's kind, and two adapters between the whole-file and the step-by-step way of writing.
 * `MultiWriterWrapper` feeds single geometries to a file writer and gathers the names of the files
 * that appear. `StepWriter` goes the other way and runs record, begin, body and finish for one
 * source.
 */
#include "kyr_writers/writer.hpp"

#include <set>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

// Names at most five properties but counts them all: with seven, the text says 7, quotes the first
// five and ends in ", ...".
std::string properties_left_out_text(std::string_view format, std::string_view object,
                                     const std::vector<std::string>& properties) {
  std::string names;
  for (std::size_t i = 0; i < properties.size() && i < 5; ++i)
    names += fmt::format("{}{:?}", i == 0 ? "" : ", ", properties[i]);
  return fmt::format("{} holds no per-vertex or per-cell values: {} properties of {:?} left out ({}{})", format,
                     properties.size(), object, names, properties.size() > 5 ? ", ..." : "");
}

void warn_properties_left_out(std::string_view format, GeometrySource& source) {
  auto properties = source.properties();
  // A source that cannot list its properties gives no warning, and the error goes no further than
  // this.
  if (!properties || properties->empty()) return;
  std::vector<std::string> names;
  for (const auto& p : *properties) names.push_back(p.name);
  KYR_WARN("kyr_writers", "{}", properties_left_out_text(format, source.name(), names));
}

Result<GeometryKind> geometry_kind_of(const BufferedGeometry& g) {
  switch (g.tag()) {
  case GeometryTag::PointSet: return GeometryKind::PointSet;
  case GeometryTag::Tin: return GeometryKind::Tin;
  case GeometryTag::MultiLine: return GeometryKind::MultiLine;
  case GeometryTag::Tetrahedral: return GeometryKind::Tetrahedral;
  case GeometryTag::Voxet: return GeometryKind::Voxet;
  case GeometryTag::SGrid: return GeometryKind::SGrid;
  case GeometryTag::ElevationGrid: return GeometryKind::ElevationGrid;
  case GeometryTag::Segy2D: return GeometryKind::Segy2D;
  case GeometryTag::Segy3D: return GeometryKind::Segy3D;
  case GeometryTag::Profile: return GeometryKind::Profile;
  case GeometryTag::Collection: {
    // A collection takes the kind of its first part, looked up recursively when that part is a
    // collection too; later parts are not looked at.
    const auto& parts = std::get<kg::SubdividedGeometry>(g.record()).parts;
    if (parts.empty()) return kyr_helper::fail_message("A collection without parts has no geometry kind");
    return geometry_kind_of(parts.front());
  }
  }
  kyr_helper::panic("unknown geometry tag");
}

bool skip_properties_flag(const BufferedGeometry& g) {
  if (g.is_subdivided()) {
    const auto& parts = std::get<kg::SubdividedGeometry>(g.record()).parts;
    // Follows the first part as `geometry_kind_of` does. With no parts there are no properties to
    // write, so the answer is true.
    return parts.empty() ? true : skip_properties_flag(parts.front());
  }
  return g.common().properties.empty();
}

std::string MultiWriterWrapper::debug_text() const {
  return fmt::format("MultiWriterWrapper {{ writer: {}, files: {} }}", writer_ ? writer_->debug_text() : "null",
                     kyr_helper::debug_text(files_));
}

Status MultiWriterWrapper::write_geometry(OutputTarget& target, BufferedGeometry geometry) {
  if (!writer_) kyr_helper::panic("write after finish_output");
  const auto before = target.written_files();
  // The paths known before the write are kept so that only new ones are added to `files_`; a path
  // written once more is not listed twice.
  const std::set<fs::path> known(before.begin(), before.end());
  InMemorySource source(std::move(geometry));
  KYR_TRY_VOID(writer_->write_file(target, source));
  for (const auto& p : target.written_files())
    if (!known.contains(p)) files_.push_back(p.string());
  return {};
}

Result<std::vector<std::string>> MultiWriterWrapper::finish_output(OutputTarget&) {
  // Dropping the writer marks the output as finished: a later `write_geometry` panics.
  writer_.reset();
  return std::move(files_);
}

Status StepWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  // The method is const while the steps change the writer's state, so they run on a clone and this
  // object can serve further files.
  auto clone = this->clone();
  KYR_TRY(auto geometry, source.load());
  clone->record(geometry);
  // The name is read here, before the next step moves the geometry away.
  KYR_TRY_VOID(clone->begin(target, geometry.common().name));
  KYR_TRY_VOID(clone->body(target, std::move(geometry)));
  KYR_TRY(auto names, clone->finish(target));
  (void)names;
  return {};
}

} // namespace kyr_writers
