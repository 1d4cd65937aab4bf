#pragma once
// The colouring rules the stand-in keeps: colour maps (KyrColormaps), dynamic colour scales
// (KyrDynamicColorScales) and colour schemes (KyrColorSchemeApi), each stored as the message the
// service answers a fetch with, by id (ids from 1, never reused; listings in id order).
//
// Rules of the stand-in (a real server may differ):
//  - a map keeps its kind on update (the update request carries none); a scheme takes the kind
//    of the list an update fills (quanta: discrete, segments: continuous, neither: unchanged);
//  - a map, scale or scheme is held by the user who made it: it is changed or deleted by that
//    user or an admin (one made with no user known, or seeded, by an admin only);
//  - GetColorsFromIdx colours a stored geometry's property (geometry_store.hpp) with a stored,
//    unconstrained map: 3 bytes per value (red, green, blue, each round(255 x component) clamped
//    to 0..255). Continuous maps interpolate linearly between the segments sorted by `to_value`
//    and take the end colour outside them; discrete maps take the colour of the first quantum
//    whose value text equals the value's text (integers in decimal, floats in their shortest
//    round-trip text, booleans "true"/"false"). Missing values, NaN and unmatched texts get the
//    no-data colour. The bytes go out in chunks of `colour_chunk_size` bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_colors.pb.h"

namespace kyr_storage_server {

class ColourStore {
public:
  // Colour maps, stored as the fetch reply (description with id, kind and change time).
  std::int64_t put_map(::GetColormapResponse map);
  void replace_map(std::int64_t id, ::GetColormapResponse map);
  std::optional<::GetColormapResponse> map(std::int64_t id) const;
  bool erase_map(std::int64_t id);
  std::vector<::GetColormapResponse> maps() const;

  // Dynamic colour scales, stored as the fetch reply.
  std::int64_t put_scale(::GetColorscaleResponse scale);
  void replace_scale(std::int64_t id, ::GetColorscaleResponse scale);
  std::optional<::GetColorscaleResponse> scale(std::int64_t id) const;
  bool erase_scale(std::int64_t id);
  std::vector<::GetColorscaleResponse> scales() const;

  // Colour schemes.
  std::int64_t put_scheme(::ColorSchemeDesc scheme);
  void replace_scheme(std::int64_t id, ::ColorSchemeDesc scheme);
  std::optional<::ColorSchemeDesc> scheme(std::int64_t id) const;
  bool erase_scheme(std::int64_t id);
  std::vector<::ColorSchemeDesc> schemes() const;

  /// The kinds of colouring rules, as their holders are kept.
  enum class Kind { Map, Scale, Scheme };
  /// Notes the user who made a rule; `creator` answers it (none: made with no user known).
  void set_creator(Kind kind, std::int64_t id, std::string user);
  std::optional<std::string> creator(Kind kind, std::int64_t id) const;

  /// The colours of `feature_id` are sent as exactly these chunks, whatever map is asked for.
  void script_colors(std::int64_t feature_id, std::vector<std::string> chunks);
  std::optional<std::vector<std::string>> scripted_colors(std::int64_t feature_id) const;
  void set_colour_chunk_size(std::size_t bytes);
  std::size_t colour_chunk_size() const;

private:
  mutable std::mutex mutex_;
  std::int64_t next_map_id_ = 1, next_scale_id_ = 1, next_scheme_id_ = 1;
  std::map<std::int64_t, ::GetColormapResponse> maps_;
  std::map<std::int64_t, ::GetColorscaleResponse> scales_;
  std::map<std::int64_t, ::ColorSchemeDesc> schemes_;
  std::map<std::int64_t, std::vector<std::string>> colour_scripts_;
  std::map<std::pair<Kind, std::int64_t>, std::string> creators_;
  std::size_t colour_chunk_size_ = 4096;
};

} // namespace kyr_storage_server
