#pragma once
// The record of a colour scheme at the exported interface: its id, name and entries. The
// exported entries put Discrete at index 0; the wire's scheme_type says 1 for discrete and 0 (or
// any other number) for continuous, translated by the one table of enums.hpp.

#include <cstdint>
#include <string>

#include "kyr3_api/request_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api::color_scheme_api {

struct ColorSchemeAbi {
  std::int64_t id = 0;
  std::string name;
  ColorSchemeEntriesAbi scheme_type;
  friend bool operator==(const ColorSchemeAbi&, const ColorSchemeAbi&) = default;
};

} // namespace kyr3_api::color_scheme_api

KYR_CODEC_RECORD(kyr3_api::color_scheme_api::ColorSchemeAbi, id, name, scheme_type);
