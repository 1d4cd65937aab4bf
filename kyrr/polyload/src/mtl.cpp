/*
 * Turns an MTL text into a list of materials and a map from name to list position. One loop takes
 * each line from the `LineReader`, splits it into words and lets the first word choose which field
 * of the material being built is set. Each `newmtl` stores the material before it and starts a
 * fresh one, so statements apply to the latest `newmtl`. A malformed value in a known statement
 * ends the whole read with an error.
 */
#include "kyr_helper/tracing.hpp"
#include "polyload/obj.hpp"
#include "polyload/text.hpp"

namespace polyload {
namespace {

constexpr std::string_view kTarget = "polyload";

/// 0 to 255, an optional leading "+", digits only.
std::optional<std::uint8_t> parse_u8(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  // At most three digits keep `v` within 999, so the sum cannot overflow; "+255" passes, while
  // "256" fails the range check below and "0255" fails here.
  if (w.empty() || w.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

} // namespace

LoadResult<MaterialLibrary> read_materials(ByteSource& source) {
  MaterialLibrary lib;
  Material current;
  // The index is taken before the push, so it is the new entry's position. With a repeated name
  // both materials stay in the list and the map points to the later one. The reset also discards
  // what a nameless material gathered.
  const auto close = [&] {
    if (!current.name.empty()) {
      lib.material_by_name[current.name] = lib.materials.size();
      lib.materials.push_back(std::move(current));
    }
    current = Material{};
  };
  LineReader lines(source);
  std::vector<std::string_view> words;
  static constexpr std::string_view kNameKeys[] = {"newmtl", "map_Ka", "map_Kd", "map_Ks", "map_Ns", "map_ns",
                                                   "map_NS", "map_d", "bump", "map_bump", "map_Bump"};
  Latin1Lines latin1;
  for (;;) {
    auto next = lines.next();
    std::optional<std::string_view> recovered;
    // A bad offset marks a line that is not UTF-8; a failure of the source has none and cannot be
    // recovered.
    if (!next && lines.bad_offset()) recovered = name_line_as_latin1(lines, kNameKeys, latin1);
    if (!next && !recovered) return std::unexpected(next.error());
    // `recovered` is tested first because `next` holds an error then and must not be dereferenced.
    if (!recovered && !*next) break;
    const std::string_view trimmed = trim(recovered ? *recovered : **next);
    words.clear();
    Words split(trimmed);
    while (auto w = split.next()) words.push_back(*w);
    if (words.empty()) continue;
    const std::string_view key = words.front();
    // Keeps blanks inside the value: "map_Kd my wood.png" gives "my wood.png", where `args` would
    // give two words.
    const std::string_view rest = trim(trimmed.substr(key.size()));
    const std::span<const std::string_view> args(words.data() + 1, words.size() - 1);
    // Missing components keep their earlier value and extra words are ignored: a first "Kd 0.5"
    // gives (0.5, 0, 0).
    const auto colour = [&](std::array<float, 3>& c) -> LoadResult<void> {
      for (std::size_t i = 0; i < 3 && i < args.size(); ++i) {
        auto v = parse_real<float>(args[i]);
        if (!v) return std::unexpected(ObjLoadError::MaterialParseError);
        c[i] = *v;
      }
      return {};
    };
    const auto scalar = [&](float& out) -> LoadResult<void> {
      if (args.empty()) return std::unexpected(ObjLoadError::MaterialParseError);
      auto v = parse_real<float>(args.front());
      if (!v) return std::unexpected(ObjLoadError::MaterialParseError);
      out = *v;
      return {};
    };
    const auto texture = [&](std::string& out) -> LoadResult<void> {
      if (rest.empty()) return std::unexpected(ObjLoadError::MaterialParseError);
      out = std::string(rest);
      return {};
    };
    // Starts as success, so branches that do not assign it pass the check after the chain.
    LoadResult<void> r;
    if (key == "#") {
      continue;
    } else if (key == "newmtl") {
      close();
      // A material without a name cannot be used: its statements are read and dropped.
      if (rest.empty())
        KYR_WARN(kTarget, "newmtl without a name at line {}: the material is left out", lines.first_line_number());
      current.name = std::string(rest);
    } else if (key == "Ka") {
      r = colour(current.ambient);
    } else if (key == "Kd") {
      r = colour(current.diffuse);
    } else if (key == "Ks") {
      r = colour(current.specular);
    } else if (key == "Ns") {
      r = scalar(current.shininess);
    } else if (key == "Ni") {
      r = scalar(current.optical_density);
    } else if (key == "d") {
      r = scalar(current.dissolve);
    } else if (key == "illum") {
      auto v = args.empty() ? std::nullopt : parse_u8(args.front());
      if (!v) return std::unexpected(ObjLoadError::MaterialParseError);
      current.illumination_model = *v;
    } else if (key == "map_Ka") {
      r = texture(current.ambient_texture);
    } else if (key == "map_Kd") {
      r = texture(current.diffuse_texture);
    } else if (key == "map_Ks") {
      r = texture(current.specular_texture);
    } else if (key == "map_Ns" || key == "map_ns" || key == "map_NS") {
      r = texture(current.shininess_texture);
    } else if (key == "map_d") {
      r = texture(current.dissolve_texture);
    } else if (key == "bump" || key == "map_bump" || key == "map_Bump") {
      r = texture(current.normal_texture);
    } else {
      // Within one material, a repeated unknown keyword keeps its last value.
      current.other_statements.insert_or_assign(std::string(key), std::string(rest));
    }
    if (!r) return std::unexpected(r.error());
  }
  // No `newmtl` follows the last material, so it is stored here.
  close();
  if (latin1.count != 0)
    KYR_WARN(kTarget, "{} lines of names or comments of the material library are not UTF-8 and were read as "
                      "Latin-1, the first line {}",
             latin1.count, latin1.first_line);
  return lib;
}

} // namespace polyload
