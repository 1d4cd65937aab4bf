/*
 * Writes a colormap as one of three text formats: an xcmap, a classification in XML, or a colour
 * palette (cpt). write_xml_colormap_file picks the writer by kind, runs it on a directory target,
 * finishes the target and returns the name of the first file. Each writer builds its whole text in
 * memory and hands it over in a single write. The classification writer takes only discrete maps
 * and the palette writer only continuous ones, while the xcmap writer does not check.
 */
#include "kyr_writers/colormap_files.hpp"

#include <charconv>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_helper/xml_text.hpp"

namespace kyr_writers {

using kyr_geometry::color::ColorNoAlpha;
using kyr_geometry::color::ColormapQuantum;
using kyr_helper::XmlEscape;
using kyr_helper::xml_escape;

namespace {

constexpr std::string_view kTarget = "kyr_writers::colormap_files";

// Parses the whole text as a number or gives nothing; trailing characters and out-of-range values
// such as "1e999" count as failures. Infinity and NaN words are accepted.
std::optional<double> float_literal(std::string_view text) {
  std::string_view t = text;
  // std::from_chars takes no leading plus, so one is removed here; a second sign is refused so
  // that "+-1" does not pass as -1.
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-') || t.starts_with('+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  // Only the forms a decimal literal or the special words take (from_chars would take "nan(x)").
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E' ||
          std::string_view("infatyINFATY").find(c) != std::string_view::npos))
      return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string number_text(double v) { return kyr_helper::shortest_fixed_text(v); }
std::string component_text(float c) { return kyr_helper::shortest_fixed_text(c); }

// Converts with color_byte_truncated, whereas color_hex_text uses color_byte_rounded, so the two
// formats do not share one byte conversion.
std::string cpt_colour(const ColorNoAlpha& c) {
  return fmt::format("{} {} {}", kyr_helper::color_byte_truncated(c.r), kyr_helper::color_byte_truncated(c.g),
                     kyr_helper::color_byte_truncated(c.b));
}

std::string color_hex_text(const ColorNoAlpha& c) {
  return kyr_helper::hex_rgb_text(kyr_helper::color_byte_rounded(c.r), kyr_helper::color_byte_rounded(c.g),
                                  kyr_helper::color_byte_rounded(c.b));
}

} // namespace

// Falls back to the entry's ordering when its value is not a number: "2.5" gives 2.5, while "Clay"
// with ordering 3 gives 3. The palette writer relies on this both for segment bounds and for
// recognising its end entries.
double colormap_entry_number(const ColormapQuantum& entry) {
  if (auto v = float_literal(entry.value)) return *v;
  return static_cast<double>(entry.ordering);
}

namespace {
// The index is the entry's ordering, not its value, and colour components are written as decimals
// without conversion to bytes.
void write_xcmap_color(std::string& out, const ColormapQuantum& e) {
  out += fmt::format("   <Color index=\"{}\" rgb=\"{} {} {}\"/>\n", e.ordering, component_text(e.color.r),
                     component_text(e.color.g), component_text(e.color.b));
}

void write_stratmap_element(std::string& out, const ColormapQuantum& e) {
  out += "   <element>\n";
  // An empty value is written as the code NULL; other values are escaped, since they may hold XML
  // markup characters.
  out += fmt::format("    <code>{}</code>\n", e.value.empty() ? std::string("NULL") : xml_escape(e.value, XmlEscape::Text));
  out += fmt::format("    <color>{}</color>\n", color_hex_text(e.color));
  out += fmt::format("    <name>{}</name>\n", xml_escape(e.label, XmlEscape::Text));
  out += "   </element>\n";
}
} // namespace

Status write_xcmap(OutputTarget& target, const ColormapFileContent& map, const std::optional<std::string>& file_name) {
  KYR_SPAN(span, kTarget, "write_map_to_file");
  // Without a given file name this format uses the map's own name, while the other two use a fixed
  // one.
  KYR_TRY(OutputFile file, target.open_file(file_name ? *file_name : map.name, "xcmap"));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";
  out += fmt::format("<Colormaps xmlns=\"{}\">\n", kXcmapNamespace);
  out += " <ColormapEntity>\n";
  out += fmt::format("  <Name>{}</Name>\n", xml_escape(map.name, XmlEscape::Text));
  out += "  <Kind>linear</Kind>\n";
  out += "  <Colors>\n";
  for (const auto& e : map.entries) write_xcmap_color(out, e);
  out += "  </Colors>\n";
  out += " </ColormapEntity>\n";
  out += "</Colormaps>\n";
  return file.write(out);
}

Status write_stratmap(OutputTarget& target, const ColormapFileContent& map,
                      const std::optional<std::string>& file_name) {
  KYR_SPAN(span, kTarget, "write_map_to_file");
  // Refusing before open_file means an unsupported map opens no output; write_cpt keeps the same
  // order.
  if (!map.discrete)
    return kyr_helper::fail_message("Continuous colormap found in the 'stratcolmap' writer: This is unsupported.");
  KYR_TRY(OutputFile file, target.open_file(file_name ? *file_name : std::string("stratmap"), "xml"));
  std::string out = "<!DOCTYPE classification>\n<classifications>\n <classification>\n";
  out += fmt::format("  <name>{}</name>\n", xml_escape(map.name, XmlEscape::Text));
  out += "  <parent>none</parent>\n";
  out += "  <elements>\n";
  for (const auto& e : map.entries) write_stratmap_element(out, e);
  out += "  </elements>\n";
  out += " </classification>\n";
  out += "</classifications>\n";
  return file.write(out);
}

namespace {
// One segment line from entry a to entry b; none for a jump at one value, which has no width to paint.
void write_cpt_segment(std::string& out, const ColormapQuantum& a, const ColormapQuantum& b) {
  const double na = colormap_entry_number(a);
  const double nb = colormap_entry_number(b);
  if (na == nb && a.color != b.color) return;
  out += fmt::format("{} {} {} {}\n", number_text(na), cpt_colour(a.color), number_text(nb), cpt_colour(b.color));
}
} // namespace

Status write_cpt(OutputTarget& target, const ColormapFileContent& map, const std::optional<std::string>& file_name) {
  KYR_SPAN(span, kTarget, "write_map_to_file");
  if (map.discrete) return kyr_helper::fail_message("Discrete colormap in colour palette (cpt) writer: This is unsupported.");
  KYR_TRY(OutputFile file, target.open_file(file_name ? *file_name : std::string("colour_palette"), "cpt"));
  std::string out = fmt::format("# Colour Palette: {}\n# Written by KYR.\n# COLOR_MODEL = RGB\n", map.name);
  const auto& e = map.entries;
  const std::size_t n = e.size();
  // The first entry is a background colour, not a data point, when its label is "BACK_" plus the
  // number of the second entry; the last is matched likewise against its neighbour with "FRONT_".
  // The text must equal number_text's form exactly, so "BACK_0" matches 0 but "BACK_0.0" does not.
  // The test on n comes first because front, back and the neighbours need entries to exist.
  const bool back = n >= 2 && e.front().label == "BACK_" + number_text(colormap_entry_number(e[1]));
  const bool front = n >= 2 && e.back().label == "FRONT_" + number_text(colormap_entry_number(e[n - 2]));
  const std::size_t first = back ? 1 : 0;
  const std::size_t end = front ? n - 1 : n;
  // Entries labelled BACK_0, 0, 10 and FRONT_10 give first = 1 and end = 3, hence one segment from
  // 0 to 10. Comparing i + 1 with end, rather than i with end - 1, keeps an empty map from
  // wrapping below zero.
  for (std::size_t i = first; i + 1 < end; ++i) write_cpt_segment(out, e[i], e[i + 1]);
  // The background and foreground colours follow the segments on lines of their own, without a
  // value.
  if (back) out += fmt::format("B {}\n", cpt_colour(e.front().color));
  if (front) out += fmt::format("F {}\n", cpt_colour(e.back().color));
  return file.write(out);
}

Result<std::string> write_xml_colormap_file(const ColormapFileContent& map, const std::filesystem::path& directory,
                                            const std::optional<std::string>& file_name, ColormapFileKind kind) {
  FileWriter target(directory);
  switch (kind) {
  // A failing writer returns from here at once, so finish is reached only after a successful
  // write.
  case ColormapFileKind::Xcmap: KYR_TRY_VOID(write_xcmap(target, map, file_name)); break;
  case ColormapFileKind::Stratmap: KYR_TRY_VOID(write_stratmap(target, map, file_name)); break;
  case ColormapFileKind::Cpt: KYR_TRY_VOID(write_cpt(target, map, file_name)); break;
  }
  const auto files = target.written_files();
  KYR_TRY_VOID(target.finish());
  // Checked before front() is used, which needs a non-empty list; the result is the bare file name
  // without the directory.
  if (files.empty() || files.front().filename().empty()) return kyr_helper::fail_message("No files written");
  const auto name = writer_path_to_str(files.front().filename());
  if (!name) return kyr_helper::fail_message("Invalid file name for colormap");
  return *name;
}

} // namespace kyr_writers
