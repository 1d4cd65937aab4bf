#pragma once
// The composite profile reader: one geological profile from a position-line file and one file per
// sub-feature, each read into memory by the reader of its own format. The point sets and
// multilines of the sub-feature files are placed along the position line, from profile or from
// map coordinates, and go to the destination as the parts of one collection, followed by the
// position line itself.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/profile_parser/geometry.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::profile_parser {

/// What the reader keeps of its options.
struct ProfileReaderSettings {
  ProfileGatingOption gating = gating::ScaleWithMargin{0.05};
  std::string position_line_kind = "Position Line";
  std::string model_name;
  double exaggeration = 1.0;
  std::uint64_t position_line_idx = 0;
};

/// The settings with their defaults and the given model name.
ProfileReaderSettings profile_reader_settings_new(std::string model_name);

/// One sub-feature file and the reader of its format.
struct SubfeatureReader {
  std::string subfeature_kind;
  std::string file_name;
  std::unique_ptr<FileParser> reader;
  CoordinateSpace coordinate_space = CoordinateSpace::Paper2d;
};

/// The position line as the part import uses it.
struct PreparedPositionLine {
  AxisFrame frame;
  std::vector<PositionLineSegment> table;
  std::vector<std::size_t> windows;
  double length = 0;
};

/// Composite profile settings may name composite profiles in turn, at most this deep.
inline constexpr std::size_t kMaxProfileNesting = 8;

/// Adds one sub-feature part to the open collection of `sink`: a point set or a multiline placed
/// along the position line with its attributes (SubfeatureKind set to `kind`) and its properties
/// holding the values of the elements pushed. An empty part is skipped; any other kind fails with
/// "Got a unsupported geometry kind for profile subfeatures".
Status import_profile_part(kyr_geometry::BufferedGeometry part, const std::string& kind, CoordinateSpace space,
                           const ProfileReaderSettings& settings, const PreparedPositionLine& line,
                           kyr_geometry::GeometrySink& sink);

class CompositeProfileParser final : public FileParser {
public:
  CompositeProfileParser(ProfileReaderSettings settings, std::unique_ptr<FileParser> position_line_reader);

  /// Appends a sub-feature file; the files are read in the order they were added.
  void add_subfeature_reader(std::string kind, std::unique_ptr<FileParser> reader, std::string file_name,
                             CoordinateSpace space);

  /// The reader made from the options: "No model name set" without a model name, "No parser setup
  /// for the position line kind `{}` found" without a setting of the position-line kind; each
  /// file's reader comes from the reader registry.
  static Result<std::unique_ptr<FileParser>> from_options(const ReaderOptions& options);

  const ProfileReaderSettings& settings() const { return settings_; }
  const std::vector<SubfeatureReader>& subfeature_readers() const { return subfeatures_; }
  const FileParser& position_line_reader() const { return *position_line_reader_; }

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  ProfileReaderSettings settings_;
  std::unique_ptr<FileParser> position_line_reader_;
  std::vector<SubfeatureReader> subfeatures_;
};

} // namespace kyr_parsers::profile_parser
