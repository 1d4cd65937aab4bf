#pragma once
// The IFC writer: TINs and multilines as IFC4 products in an ISO 10303-21 (STEP) text file, one
// geometry per write, or many geometries into one file through the incremental operations
// (start, grow per geometry, finish). Every entity is formatted straight into the file; between
// geometries only the tracker (numbering, the next object's name, colour and attributes) is held.
//
// GlobalIds and the file's time stamp come from an `IfcEnvironment`, so that tests can fix them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/node_tree.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_writers/ifc_writer.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::ifc {

using kyr_geometry::Color;

/// Where GlobalIds and the current time come from.
class IfcEnvironment {
public:
  virtual ~IfcEnvironment() = default;
  /// A fresh GlobalId: a random version-4 UUID in its 36-character lower-case hyphenated form.
  virtual std::string global_id() = 0;
  /// The current time (UTC).
  virtual kyr_helper::DateTime now() = 0;
};
/// UUIDs from the system's random source and the system clock.
std::shared_ptr<IfcEnvironment> system_ifc_environment();
/// A version-4 UUID text from 16 random bytes (version and variant bits are set here).
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

/// The entity lines of one IFC file on their way to the output file, sent in chunks.
class IfcOutput {
public:
  explicit IfcOutput(OutputFile file);
  std::string& text() { return buf_; }
  Status maybe_flush();
  Status flush();
  const std::string& name() const { return file_.name(); }

private:
  OutputFile file_;
  std::string buf_;
};

// ---- Texts and numbers ----

/// The text between the apostrophes of a STEP string: trailing white space removed, "'" and "\"
/// doubled, printable ASCII as it is, other characters as \X\hh, \X2\hhhh\X0\ or
/// \X4\hhhhhhhh\X0\. Bytes that are not UTF-8 are taken as the characters U+0080 to U+00FF.
std::string ifc_escape_text(std::string_view text);
/// "'" + text + "'", without escaping.
std::string ifc_quote_text(std::string_view text);
/// A CRS name split at its one "zone": both parts trimmed and quoted; "$" and "$" otherwise.
std::pair<std::string, std::string> split_projection_zone(std::optional<std::string_view> name);
/// Appends "#n=" for a numbered entity and advances the tracker; returns n.
IfcRef begin_entity(IfcTracker& tracker, std::string& out);
/// With a tracker: "#n=" first (the entity number is returned); then prefix, x,y,z as IFC reals
/// and the suffix.
Result<std::optional<IfcRef>> write_ifc_point(IfcTracker* tracker, IfcOutput& out, std::string_view prefix,
                                              const kyr_geometry::Point& p, std::string_view suffix);

// ---- File structure ----

/// The header section and the fixed entities (#1 to #24, or #26 with a projected CRS); returns
/// the tracker of the open file.
Result<IfcTracker> write_ifc_document(const IfcWriter& writer, IfcEnvironment& env, IfcOutput& out,
                                      std::string_view file_name, std::string_view description_name,
                                      const Color& color, kyr_geometry::AttributeList attributes);

// ---- Geometry entities ----

/// "#c=IFCCOLOURRGB($,r,g,b);"
Result<IfcRef> write_ifc_colour(IfcTracker& tracker, IfcOutput& out, float r, float g, float b);
/// The TIN's face set, style, placement, building and proxy, then the proxy's property set.
Status write_ifc_tin(IfcTracker& tracker, IfcEnvironment& env, const kyr_geometry::TriangleMesh& tin,
                     std::string_view name, IfcOutput& out);
/// The multiline's curve set of composite curves, style, placement and proxy, then the proxy's
/// property set.
Status write_ifc_multiline(IfcTracker& tracker, IfcEnvironment& env, const kyr_geometry::LineMesh& lines,
                           std::string_view name, IfcOutput& out);

// ---- Property sets ----

/// The value as an IFC typed value ("$", IFCINTEGER(3), IFCREAL(12.5), IFCTEXT('a'), ...).
/// Colours have no text (empty).
std::string ifc_value_text(const kyr_geometry::ObjectAttributeValue& value);
/// The key's text, escaped.
std::string ifc_key_text(const kyr_geometry::ObjectAttributeKey& key);
/// The tracker's attributes (colours left out) as single values, a property set and its relation
/// to the related objects; nothing when no value remains.
Status write_ifc_property_set(IfcTracker& tracker, IfcEnvironment& env, std::string_view object_name,
                              IfcOutput& out, std::span<const IfcRef> related);
/// The "fullpath" value: the ancestors of the collector (or of the object) from the top, the
/// colour-map name, the object name attribute and the object name, joined with "/". Every name
/// is visited once, so a cyclic tree ends.
std::string ifc_fullpath(std::string_view object_name, const std::optional<std::string>& colormap_name,
                         const std::optional<std::string>& oname, const std::optional<std::string>& collector_name,
                         const kyr_helper::NodeTree& diva_map);

// ---- Writers ----

/// One IFC file built across calls: set the kind, start, grow once per geometry, finish.
class IfcArchive final : public IncrementalWriter {
public:
  explicit IfcArchive(IfcWriter writer, std::shared_ptr<IfcEnvironment> env = system_ifc_environment())
      : writer_(std::move(writer)), env_(std::move(env)) {}
  std::string debug_text() const override;

  void set_geometry_kind(kyr_geometry::GeometryKind kind) { writer_.geometry_kind = kind; }
  Status ifc_archive_start(OutputTarget& target, std::string_view archive_name);
  Status ifc_archive_grow(OutputTarget& target, kyr_geometry::BufferedGeometry geometry);
  Result<std::vector<std::string>> ifc_archive_finish(OutputTarget& target);

  Status check_geometry(kyr_geometry::GeometryKind kind, bool) override {
    set_geometry_kind(kind);
    return {};
  }
  Status begin_output(OutputTarget& target, std::string_view stem) override {
    return ifc_archive_start(target, stem);
  }
  Status write_geometry(OutputTarget& target, kyr_geometry::BufferedGeometry geometry) override {
    return ifc_archive_grow(target, std::move(geometry));
  }
  Result<std::vector<std::string>> finish_output(OutputTarget& target) override { return ifc_archive_finish(target); }

  const IfcWriter& writer() const { return writer_; }

private:
  IfcWriter writer_;
  std::shared_ptr<IfcEnvironment> env_;
};

/// The IFC writer of the writer selection: one geometry, one file named after it.
class IfcGeometryWriter final : public GeometryWriter {
public:
  explicit IfcGeometryWriter(IfcWriter writer, std::shared_ptr<IfcEnvironment> env = system_ifc_environment())
      : writer_(std::move(writer)), env_(std::move(env)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  IfcWriter writer_;
  std::shared_ptr<IfcEnvironment> env_;
};

} // namespace kyr_writers::ifc
