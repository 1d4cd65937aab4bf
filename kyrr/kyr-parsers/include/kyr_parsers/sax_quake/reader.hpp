#pragma once
// SAXQUAKE earthquake catalogues: flat JSON objects, one per event (in an array, one per line, or
// any other arrangement), read as one point set with a point per event at (koordx, koordy,
// -tiefe_in_m) and eleven of its fields as properties.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::sax_quake {

/// One event; every key is required.
struct SaxonQuake {
  std::int64_t erg_id = 0;
  std::string ergtime_utc;
  std::string ergtime_mez;
  double koordx = 0;
  double koordy = 0;
  double tiefe_in_m = 0;
  std::string name;
  std::string ursache;
  std::string meldetyp;
  std::optional<double> rechts4;
  std::optional<double> hoch4;
  std::optional<double> utm_east;
  std::optional<double> utm_north;
  std::optional<double> mag_ml;
  std::optional<double> fehler_mag;
  std::optional<double> fehler_hw;
  std::optional<double> fehler_rw;
  std::optional<double> fehler_tiefe_in_m;
  friend bool operator==(const SaxonQuake&, const SaxonQuake&) = default;
};

/// Decodes the text of one JSON object; after its closing brace only JSON white space may follow.
/// Errors end in " at line L column C" (the place in `text` where decoding stopped): "missing
/// field `koordy`", "duplicate field `name`", "invalid type: string \"12\", expected i64", ...
/// The values of unknown keys are skipped; they may nest at most 128 deep.
Result<SaxonQuake> parse_saxon_quake(std::string_view text);

/// Cuts a catalogue into the texts of its flat objects: each from a "{" to the first "}" after
/// it, or, without one, to the next "{" or the end; braces inside strings do not count. Text
/// between objects is ignored.
std::vector<std::string_view> cut_records(std::string_view text);

class SaxQuakeParser final : public FileParser {
protected:
  /// "This earthquake datafile is empty." when no object decodes; objects that do not decode are
  /// skipped before the first event and fatal after it.
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// The fixed header (the file is only opened): a point set in WGS 84 (EPSG 4326).
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::sax_quake
