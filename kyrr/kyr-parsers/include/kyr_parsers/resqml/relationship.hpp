#pragma once
// The package documents of an EPC file: the content-type list "[Content_Types].xml" and the
// relationship member of a part.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_parsers/resqml/uuid.hpp"

namespace kyr_parsers::resqml {

/// The parsed content type of a part: all none unless the media type is
/// "application/x-resqml+xml".
struct ContentType {
  std::optional<std::uint8_t> _resqml_major_version;
  std::optional<std::uint8_t> _resqml_minor_version;
  std::optional<std::string> object_type;
  friend bool operator==(const ContentType&, const ContentType&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, const ContentType& c);

/// Splits at ";": the media type, "version=" + major.minor, "type=" + object type (the labels are
/// skipped by length, not compared). Errors: "Unknown mime format", or the integer texts
/// "cannot parse integer from empty string", "invalid digit found in string", "number too large
/// to fit in target type".
std::expected<ContentType, std::string> parse_resqml_content_type(std::string_view text);

struct Override {
  std::string part_name;
  ContentType content_type;
  friend bool operator==(const Override&, const Override&) = default;
};
void debug_write(kyr_helper::DebugWriter& w, const Override& o);

struct Types {
  std::vector<Override> override_;
  friend bool operator==(const Types&, const Types&) = default;
};

namespace relationship_id {
struct PrefixedUuid {
  Uuid uuid;
  friend bool operator==(const PrefixedUuid&, const PrefixedUuid&) = default;
};
struct PlainUuid {
  Uuid uuid;
  friend bool operator==(const PlainUuid&, const PlainUuid&) = default;
};
struct Hdf5File {
  friend bool operator==(const Hdf5File&, const Hdf5File&) = default;
};
/// Any other Id (the package format lets a writer choose them freely, "rId1" for instance): the
/// relationship's target then tells which part it names.
struct Other {
  std::string text;
  friend bool operator==(const Other&, const Other&) = default;
};
} // namespace relationship_id
using RelationshipId = std::variant<relationship_id::PrefixedUuid, relationship_id::PlainUuid,
                                    relationship_id::Hdf5File, relationship_id::Other>;

/// "Hdf5File"; else "_" + 36 characters, or the first 36 characters, as a hyphenated UUID
/// (anything after them ignored). A failure is the UUID detail text; an Id too short to hold a
/// UUID is refused.
std::expected<RelationshipId, std::string> parse_relationship_id(std::string_view text);
/// The UUID that an Id names, none for "Hdf5File" and other Ids.
std::optional<Uuid> relationship_target_uuid(const RelationshipId& id);

struct Relationship {
  RelationshipId id;
  std::string target;
  std::string type;
  /// The UUID of the package part that `target` names, resolved against the folder of the part
  /// that holds the relationship; set by `from_epc` when the target is a part of the package.
  std::optional<Uuid> target_part;
  friend bool operator==(const Relationship&, const Relationship&) = default;
};
/// The object a relationship names: the part its target resolves to, else the UUID of its Id.
std::optional<Uuid> relationship_target_uuid(const Relationship& r);

/// The archive member that the target of a relationship held by the part `source` (an archive
/// member, no leading "/") names: a relative target is resolved against the folder of `source`,
/// "." and ".." segments are removed (".." never climbs above the package root), a fragment is
/// dropped. None for a target with a URI scheme (an external resource) or an empty one.
std::optional<std::string> resolve_part_target(std::string_view source, std::string_view target);

struct Relationships {
  std::vector<Relationship> relationship;
  friend bool operator==(const Relationships&, const Relationships&) = default;
};

} // namespace kyr_parsers::resqml
