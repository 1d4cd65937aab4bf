/*
 * Reads picks on an integer grid from text lines and turns them into one triangulated surface, and
 * separately builds a header with an optional coordinate system. For the geometry, each line is
 * split and converted by the strict number parsers, the picks are collected in a map keyed by (i,
 * j), and neighbouring keys then decide which triangles go to the sink. The whole map has to be
 * there before triangulation starts, because a cell needs all four of its corners. The header path
 * does not read the picks; it only opens the main file and looks for a side file with a WKT
 * definition.
 */
#include "kyr_parsers/picked_segy_horizons/reader.hpp"

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "../located.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/ascii.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/projections.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::picked_segy_horizons {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::picked_segy_horizons";
constexpr std::string_view kMissingToken = "Expect another segment";
constexpr std::string_view kBadFloat = "invalid float literal";
constexpr std::string_view kBadDigit = "invalid digit found in string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// A decimal float: optional sign, then inf, infinity or nan in any case, or digits with an
/// optional point (digits on at least one side) and an optional exponent. Values beyond the
/// range become infinities, values below it zero.
Result<double> parse_float(std::string_view token) {
  // The scan below checks the grammar by hand and `from_chars` computes the value afterwards. The
  // sign is taken off first because `from_chars` does not accept a leading "+", and it is put back
  // by multiplying at the end.
  std::string_view body = token;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (kyr_helper::ascii_iequals(body, "inf") || kyr_helper::ascii_iequals(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (kyr_helper::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t k = 0;
  const std::size_t int_begin = k;
  while (k < body.size() && is_digit(body[k])) ++k;
  const std::size_t int_digits = k - int_begin;
  std::size_t frac_digits = 0;
  if (k < body.size() && body[k] == '.') {
    ++k;
    const std::size_t f = k;
    while (k < body.size() && is_digit(body[k])) ++k;
    frac_digits = k - f;
  }
  // Digits on one side of the point are enough, so "5." and ".5" pass, while "." and an empty
  // token fail here.
  if (int_digits + frac_digits == 0) return kyr_helper::fail_message(std::string(kBadFloat));
  std::int64_t exponent = 0;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    bool exp_negative = false;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) {
      exp_negative = body[k] == '-';
      ++k;
    }
    const std::size_t e = k;
    while (k < body.size() && is_digit(body[k])) {
      // The cap keeps a very long exponent from overflowing the integer; a value that large is
      // only used to choose between infinity and zero.
      exponent = std::min<std::int64_t>(exponent * 10 + (body[k] - '0'), 1'000'000'000);
      ++k;
    }
    // An exponent mark without digits, as in "1e" or "1e+", is an error.
    if (k == e) return kyr_helper::fail_message(std::string(kBadFloat));
    if (exp_negative) exponent = -exponent;
  }
  // Anything left after the number, as in "1.5m", rejects the whole token.
  if (k != body.size()) return kyr_helper::fail_message(std::string(kBadFloat));
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The decimal magnitude tells overflow from underflow: where the first non-zero digit sits
    // relative to the point, moved by the exponent.
    std::int64_t lead = 0;
    bool found = false;
    // `place` is the power of ten for a leading digit written as 0.d. For "0.001e400" it starts at
    // 1, drops to -2 at the digit 1, and -2 + 400 > 0 gives infinity. For "12e-400" it is 2, and 2
    // - 400 gives zero.
    std::int64_t place = static_cast<std::int64_t>(int_digits);
    for (char c : body.substr(0, int_digits + (frac_digits ? frac_digits + 1 : 0))) {
      if (c == '.') continue;
      if (c != '0') {
        lead = place;
        found = true;
        break;
      }
      --place;
    }
    // A mantissa of zeros only leaves `found` false and gives zero whatever the exponent.
    value = found && lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return kyr_helper::fail_message(std::string(kBadFloat));
  }
  return sign * value;
}

/// A signed 64-bit decimal integer: optional "+" or "-", then digits only. Read left to right,
/// so the first fault met names the failure.
Result<std::int64_t> parse_integer(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  // A lone sign is empty by now and fails like a non-digit.
  if (token.empty()) return kyr_helper::fail_message(std::string(kBadDigit));
  std::int64_t value = 0;
  for (char c : token) {
    if (!is_digit(c)) return kyr_helper::fail_message(std::string(kBadDigit));
    const int d = c - '0';
    // Negative numbers are built by subtracting each digit, so the smallest 64-bit value can be
    // read although its positive counterpart does not fit. Because overflow is tested digit by
    // digit, a token that overflows before its first bad character reports the overflow.
    if (__builtin_mul_overflow(value, std::int64_t{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, std::int64_t{d}, &value)
                  : __builtin_add_overflow(value, std::int64_t{d}, &value)))
      return kyr_helper::fail_message(negative ? "number too small to fit in target type"
                                               : "number too large to fit in target type");
  }
  return value;
}

/// Splits a line at runs of Unicode white space, one token at a time.
class Tokens {
public:
  explicit Tokens(std::string_view line) : rest_(line) {}
  std::optional<std::string_view> next() {
    while (std::size_t n = unicode_space_at(rest_)) rest_.remove_prefix(n);
    if (rest_.empty()) return std::nullopt;
    std::size_t k = 0;
    while (k < rest_.size() && unicode_space_at(rest_.substr(k)) == 0) ++k;
    const std::string_view token = rest_.substr(0, k);
    rest_.remove_prefix(k);
    return token;
  }

private:
  std::string_view rest_;
};

using Key = std::pair<std::int64_t, std::int64_t>;

/// The grid steps of the four cells around a pick, in order; cell k spans steps k and k+1.
constexpr std::array<Key, 4> kDirections = {Key{-1, 0}, Key{0, 1}, Key{1, 0}, Key{0, -1}};

// Picks may carry any 64-bit index, and signed overflow is undefined in C++. Going through
// unsigned arithmetic makes a step past the end wrap round instead.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
Key step(Key k, Key d) { return {wrapping_add(k.first, d.first), wrapping_add(k.second, d.second)}; }

/// Every line of the file (named `file_name`) into the map of picks by (i, j); a later pick
/// replaces an earlier one. A line that does not read is named with the file and its number.
Result<std::map<Key, PickedHorizonPoint>> read_picks(InputFile& file, std::string_view file_name) {
  std::map<Key, PickedHorizonPoint> picks;
  std::string line;
  const auto at_line = [&](kyr_helper::ErrorReport e, std::uint64_t number) {
    return std::unexpected(detail::located(std::move(e), {std::string(file_name), number, std::nullopt}));
  };
  for (std::uint64_t number = 1;; ++number) {
    line.clear();
    // A count of zero means the end of the file; an empty line still counts its line break, so
    // `line.back()` below has a character to look at.
    KYR_TRY(const std::size_t n, file.read_line(line));
    if (n == 0) break;
    // A "\r" is removed only together with a following "\n".
    if (line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // The check comes before parsing so that bad bytes are reported as such and not as a faulty
    // number.
    if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())))
      return at_line(kyr_helper::ErrorReport::message("stream did not contain valid UTF-8"), number);
    auto parsed = parse_picked_horizon_line(line);
    if (!parsed) return at_line(std::move(parsed).error(), number);
    // Comment lines hold the other alternative of the variant and are passed over; they still
    // advance the line number.
    if (const auto* p = std::get_if<PickedHorizonPoint>(&*parsed)) picks.insert_or_assign(Key{p->i, p->j}, *p);
  }
  return picks;
}

/// Pushes the triangles of every complete cell, seen from each of its corners.
Status triangulate(const std::map<Key, PickedHorizonPoint>& picks, kyr_geometry::GeometrySink& sink) {
  std::map<Key, std::uint64_t> vertices;
  // Pushes a point the first time its key is used and returns the remembered index afterwards, so
  // triangles share vertices. `picks.at` needs the key to exist, which the `contains` tests below
  // ensure.
  const auto vertex = [&](Key k) -> Result<std::uint64_t> {
    if (auto it = vertices.find(k); it != vertices.end()) return it->second;
    const PickedHorizonPoint& p = picks.at(k);
    KYR_TRY(const std::uint64_t index, sink.push_point({p.x, p.y, p.z}));
    vertices.emplace(k, index);
    return index;
  };
  for (const auto& [a, pick] : picks) {
    for (std::size_t k = 0; k < kDirections.size(); ++k) {
      const Key d1 = kDirections[k], d2 = kDirections[(k + 1) % kDirections.size()];
      const Key b = step(a, d1), c = step(a, d2), d = step(step(a, d1), d2);
      // Testing all corners before asking for any vertex keeps picks that belong to no complete
      // cell out of the sink.
      if (!picks.contains(b) || !picks.contains(c) || !picks.contains(d)) continue;
      KYR_TRY(const std::uint64_t va, vertex(a));
      KYR_TRY(const std::uint64_t vb, vertex(b));
      KYR_TRY(const std::uint64_t vc, vertex(c));
      KYR_TRY(const std::uint64_t vd, vertex(d));
      // The cell is split along the diagonal b-c. Both triangles have the same winding, which
      // reordering the indices would break.
      const std::uint64_t first[3] = {va, vb, vc};
      const std::uint64_t second[3] = {vb, vd, vc};
      KYR_TRY_VOID(sink.push_primitive(first));
      KYR_TRY_VOID(sink.push_primitive(second));
    }
  }
  return {};
}

/// The PROJ.4 text and EPSG code of a WKT definition; none when GDAL does not read it, and a
/// refusal of one that PROJ would fail on.
Result<std::optional<LayerSrs>> srs_from_wkt(const std::string& wkt) {
  struct Release {
    void operator()(void* h) const { OSRRelease(static_cast<OGRSpatialReferenceH>(h)); }
  };
  const kyr_helper::GdalErrorScope gdal_errors(kTarget);
  std::unique_ptr<void, Release> srs(OSRNewSpatialReference(nullptr));
  if (!srs) return std::nullopt;
  auto* h = static_cast<OGRSpatialReferenceH>(srs.get());
  // The import call moves the pointer it is given forward through the text, so it gets a local
  // copy.
  const char* text = wkt.c_str();
  if (OSRImportFromWkt(h, const_cast<char**>(&text)) != OGRERR_NONE) return std::nullopt;
  KYR_TRY_VOID(kyr_helper::check_srs_codes(h));
  (void)OSRAutoIdentifyEPSG(h);
  LayerSrs out;
  char* proj4 = nullptr;
  if (OSRExportToProj4(h, &proj4) == OGRERR_NONE && proj4 != nullptr) out.proj4 = std::string(proj4);
  // GDAL allocates the PROJ.4 text and the caller must free it, also when the export failed;
  // freeing null does nothing.
  CPLFree(proj4);
  if (const char* code = OSRGetAuthorityCode(h, nullptr)) {
    // A code that is not a plain integer or does not fit 32 bits leaves `epsg` unset without
    // failing the definition.
    if (auto n = parse_integer(code); n && *n >= std::numeric_limits<std::int32_t>::min() &&
                                      *n <= std::numeric_limits<std::int32_t>::max())
      out.epsg = static_cast<std::int32_t>(*n);
  }
  return out;
}

} // namespace

// The columns are x, y, z, i, j, while the result puts the indices first: "1.5 2 -300 10 20" gives
// i = 10, j = 20, x = 1.5, y = 2, z = -300. Text after the fifth column is ignored. A "#" marks a
// comment only as the very first character, and a blank line fails for want of a token.
Result<std::variant<CommentLine, PickedHorizonPoint>> parse_picked_horizon_line(std::string_view line) {
  if (!line.empty() && line.front() == '#') return CommentLine{};
  Tokens tokens(line);
  std::array<double, 3> xyz{};
  for (double& v : xyz) {
    const auto token = tokens.next();
    if (!token) return kyr_helper::fail_message(std::string(kMissingToken));
    KYR_TRY(v, parse_float(*token));
  }
  std::array<std::int64_t, 2> ij{};
  for (std::int64_t& v : ij) {
    const auto token = tokens.next();
    if (!token) return kyr_helper::fail_message(std::string(kMissingToken));
    KYR_TRY(v, parse_integer(*token));
  }
  return PickedHorizonPoint{ij[0], ij[1], xyz[0], xyz[1], xyz[2]};
}

Status PickedSEGYHorizonsParser::parse(FileSource source, std::string_view file_name,
                                            kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  std::map<Key, PickedHorizonPoint> picks;
  {
    KYR_TRY(auto file, open_file(source, file_name));
    KYR_TRY(picks, read_picks(*file, file_name));
  }
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), kyr_geometry::Point{}, {}, {}, true), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
  // Points and triangles belong to the part opened just above, so this has to run between
  // `begin_part` and `end_part`. Without a complete cell the part stays empty.
  KYR_TRY_VOID(triangulate(picks, sink));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  // Opened only to make a file that cannot be opened an error; its lines are not checked here.
  KYR_TRY_VOID(open_file(source, file_name));
  GeometryFileHeader header;
  header.name = std::string(file_name);
  header.temporal_z_axis = true;
  header.feature_type = FeatureGeometryType::Tin;
  const std::string side_name = std::string(file_name) + ".crsmeta.xml";
  // The side file is optional: if it does not open, the header goes out without a coordinate
  // system. Once it is open, a read failure is returned to the caller.
  if (auto side = open_file(source, side_name)) {
    std::string text;
    std::array<char, 8192> block{};
    for (;;) {
      KYR_TRY(const std::size_t n, (*side)->read(block));
      if (n == 0) break;
      text.append(block.data(), n);
    }
    // The side file is checked as a whole: it is named alone.
    if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      return std::unexpected(detail::located(kyr_helper::ErrorReport::message("stream did not contain valid UTF-8"),
                                             {side_name, std::nullopt, std::nullopt}));
    constexpr std::string_view kOpen = "<WKT>", kClose = "</WKT>";
    // This is a plain text search, not XML parsing: only the first exact `<WKT>` counts, and a
    // missing closing tag leaves the coordinate system unset.
    if (const auto begin = text.find(kOpen); begin != std::string::npos) {
      const std::size_t from = begin + kOpen.size();
      if (const auto end = text.find(kClose, from); end != std::string::npos) {
        auto srs = srs_from_wkt(text.substr(from, end - from));
        if (!srs)
          return std::unexpected(detail::located(std::move(srs).error(), {side_name, std::nullopt, std::nullopt}));
        // The inner optional may be empty when GDAL could not read the text, which is not treated
        // as an error.
        header.srs = std::move(*srs);
      }
    }
  }
  std::vector<GeometryFileHeader> out;
  out.push_back(std::move(header));
  return out;
}

} // namespace kyr_parsers::picked_segy_horizons
