#pragma once
// Building blocks shared by most RESQML documents: the citation, the reference to another data
// object, the property kind, one entry of a string lookup table, and the three interpretation
// documents.

#include <cstdint>
#include <optional>
#include <string>

#include "kyr_parsers/resqml/uuid.hpp"

namespace kyr_parsers::resqml {

struct Citation {
  std::string title;
  std::string originator;
  std::string creation; ///< kept as written, not parsed
  friend bool operator==(const Citation&, const Citation&) = default;
};

struct DataObjectReference {
  std::string content_type;
  std::string title;
  Uuid uuid;
  std::optional<std::string> version_string;
  friend bool operator==(const DataObjectReference&, const DataObjectReference&) = default;
};

struct PropertyKind {
  std::optional<std::string> kind;
  std::optional<DataObjectReference> local_property_kind;
  friend bool operator==(const PropertyKind&, const PropertyKind&) = default;
};

struct StringLookup {
  std::int64_t key = 0;
  std::string value;
  friend bool operator==(const StringLookup&, const StringLookup&) = default;
};

/// The three interpretation documents share one shape; each is its own type.
template <int Tag>
struct InterpretationRecord {
  Uuid uuid;
  std::string domain;
  DataObjectReference interpreted_feature;
  friend bool operator==(const InterpretationRecord&, const InterpretationRecord&) = default;
};
using HorizonInterpretation = InterpretationRecord<0>;
using FaultInterpretation = InterpretationRecord<1>;
using EarthModelInterpretation = InterpretationRecord<2>;

} // namespace kyr_parsers::resqml
