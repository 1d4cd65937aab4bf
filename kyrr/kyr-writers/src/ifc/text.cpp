// The IFC writer's texts and numbers: STEP string escaping, quoting, the projection-zone split,
// points, GlobalIds and the output chunks.

#include <sys/random.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_writers/ifc/ifc_writer.hpp"

namespace kyr_writers::ifc {

namespace {

// Threshold in bytes (65536) at which maybe_flush writes. The constructor reserves 4096 more, so
// text that runs a little past the threshold still fits without a new allocation.
constexpr std::size_t kChunk = std::size_t{1} << 16;

/// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// Decodes the text into code points; a byte that does not start a valid UTF-8 sequence stands
/// for the code point of its value.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // The lead byte gives the length, its payload bits and the smallest code point that needs that
    // length. Continuation bytes and 0xF8 upwards leave `len` at 0 and count as invalid.
    if (b < 0x80) len = 1, c = b;
    else if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07, min = 0x10000;
    // The length test comes first, so that the loop below never reads past the end of a sequence
    // that is cut short.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
    // minimum 0x80, and so becomes the two code points C0 and 80.
    if (ok && len > 1 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(b);
      // Steps over one byte, not `len`, so the bytes behind a bad lead byte are tried as starts of
      // their own. UTF-8 C3 A9 and a lone Latin-1 E9 at the end of the text both give U+00E9.
      ++i;
    } else {
      out.push_back(c);
      i += len;
    }
  }
  return out;
}

// Cuts ASCII white space at both ends. The result is a view into the argument and must not outlive
// it; text of white space alone gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(first, last - first + 1);
}

class SystemEnvironment final : public IfcEnvironment {
public:
  std::string global_id() override {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
      // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
      // goes on from `got` until all 16 are there. Any other error panics, as an id from a
      // half-filled array could repeat.
      const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        kyr_helper::panic("the system's random source failed");
      }
      got += static_cast<std::size_t>(n);
    }
    return uuid_v4_text(bytes);
  }
  kyr_helper::DateTime now() override {
    // Rounding down, not towards zero, keeps the nanoseconds from going negative: 0.25 s before
    // the epoch becomes second -1 plus 750,000,000 ns.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return kyr_helper::DateTime{secs.count(), static_cast<std::uint32_t>(nanos.count())};
  }
};

} // namespace

// Built on the first call and shared by every caller; the class holds no state of its own.
std::shared_ptr<IfcEnvironment> system_ifc_environment() {
  static const std::shared_ptr<IfcEnvironment> env = std::make_shared<SystemEnvironment>();
  return env;
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
  // Sets the version (4) and variant bits over the random ones: 0xFF in byte 6 becomes 0x4F, 0xFF
  // in byte 8 becomes 0xBF. The other 122 bits stay as given.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

IfcOutput::IfcOutput(OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + 4096); }

Status IfcOutput::maybe_flush() { return buf_.size() >= kChunk ? flush() : Status{}; }

Status IfcOutput::flush() {
  if (buf_.empty()) return {};
  auto s = file_.write(std::string_view(buf_));
  // The buffer is emptied even when the write failed, so the same text is not sent twice; the
  // returned status is the one sign of the loss.
  buf_.clear();
  return s;
}

std::string ifc_escape_text(std::string_view text) {
  std::vector<char32_t> cps = code_points(text);
  while (!cps.empty() && is_white_space(cps.back())) cps.pop_back();
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char32_t c : cps) {
    if (c == U'\'') out.append("''");
    else if (c == U'\\') out.append("\\\\");
    else if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
    else if (c <= 0xFE) fmt::format_to(std::back_inserter(out), "\\X\\{:02X}", static_cast<std::uint32_t>(c));
    else if (c <= 0xFFFE) fmt::format_to(std::back_inserter(out), "\\X2\\{:04X}\\X0\\", static_cast<std::uint32_t>(c));
    else fmt::format_to(std::back_inserter(out), "\\X4\\{:08X}\\X0\\", static_cast<std::uint32_t>(c));
  }
  return out;
}

// Adds the quotes and nothing else; escaping is the separate step of ifc_escape_text.
std::string ifc_quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

// Needs exactly one lower-case "zone" in the name: "WGS 84 / UTM zone 32N" gives 'WGS 84 / UTM'
// and '32N'. No name, no "zone" or a second one gives "$" twice, the STEP mark for an unset value.
std::pair<std::string, std::string> split_projection_zone(std::optional<std::string_view> name) {
  if (!name) return {"$", "$"};
  constexpr std::string_view kZone = "zone";
  const auto first = name->find(kZone);
  if (first == std::string_view::npos || name->find(kZone, first + kZone.size()) != std::string_view::npos)
    return {"$", "$"};
  return {ifc_quote_text(trim(name->substr(0, first))), ifc_quote_text(trim(name->substr(first + kZone.size())))};
}

// Takes the next number and leaves the entity open: the caller must append its text and ";\n"
// before another entity begins, because both go into the same buffer.
IfcRef begin_entity(IfcTracker& tracker, std::string& out) {
  const IfcRef ref = tracker.next_start;
  fmt::format_to(std::back_inserter(out), "#{}=", ref.value);
  ++tracker.next_start.value;
  return ref;
}

// With a tracker the point is an entity of its own, whose prefix and suffix must hold the rest of
// it up to ";\n". With a null tracker it is a piece of an entity already open, takes no number and
// returns an empty ref.
Result<std::optional<IfcRef>> write_ifc_point(IfcTracker* tracker, IfcOutput& out, std::string_view prefix,
                                              const kyr_geometry::Point& p, std::string_view suffix) {
  std::optional<IfcRef> ref;
  std::string& s = out.text();
  if (tracker != nullptr) ref = begin_entity(*tracker, s);
  s.append(prefix);
  s.append(kyr_helper::ifc_real_text(p.x));
  s.push_back(',');
  s.append(kyr_helper::ifc_real_text(p.y));
  s.push_back(',');
  s.append(kyr_helper::ifc_real_text(p.z));
  s.append(suffix);
  KYR_TRY_VOID(out.maybe_flush());
  return ref;
}

} // namespace kyr_writers::ifc
