/*
 * Lists the geometries of a Gocad file in two steps: one pass over the lines finds the byte range
 * of each object, then a second opening of the file seeks to each range and reads text in growing
 * batches until the header part is complete. The records found there feed the property, unit,
 * region and colour helpers, whose results make up either one header per accepted object or one
 * region colour table. Records are views into their object's text, so that text must not change
 * while they are in use. An error in one object ends the whole call.
 */
#include "kyr_parsers/gocad/header.hpp"

#include <fmt/format.h>

#include "kyr_parsers/gocad/grid_helper.hpp"
#include "kyr_parsers/gocad/object_info.hpp"
#include "reading.hpp"

namespace kyr_parsers::gocad {

namespace {

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

/// One object's first line and header records (views into `text`).
struct ObjectHeader {
  GocadObjectKind kind = GocadObjectKind::TSurf;
  std::string text;
  std::vector<GocadRecord> records;
};

/// One batch of an object's header: unless the input has ended, `text` grows by a refill of `n`
/// MiB from `r`; then the header records of the whole text are parsed (views into `text`). The
/// batch is done when the header part ended or no more input can come.
struct HeaderBatch {
  HeaderRecords records;
  bool done = false;
};
Result<HeaderBatch> read_header_batch(std::string& text, detail::LimitedReader& r, std::size_t n, bool& at_end) {
  if (!at_end) {
    KYR_TRY(std::size_t got, detail::read_more_input(r, text, n));
    // No new bytes mean the end of the input only while the text is shorter than the `n` MiB asked
    // for; a text already that long is tried again with a larger `n`.
    at_end = got == 0 && text.size() < n * detail::kMiB;
  }
  // Parsing starts again from the first byte in each batch, because growing `text` can move its
  // storage and leave earlier views dangling.
  auto parsed = parse_header_records(text);
  if (const auto* f = std::get_if<ParseFailure>(&parsed)) return std::unexpected(parser_error_from_failure(text, *f));
  auto& records = std::get<HeaderRecords>(parsed);
  const bool done = records.ended || at_end;
  return HeaderBatch{std::move(records), done};
}

/// The header of the object in `range` of the open file.
Result<ObjectHeader> read_object_header(InputFile& file, const ObjectRange& range) {
  KYR_TRY_VOID(file.seek(range.start));
  detail::LimitedReader r(file, range.end - range.start);
  ObjectHeader h;
  KYR_TRY(FirstLine first, detail::read_first_line(r, h.text));
  h.kind = first.kind;
  bool at_end = false;
  bool newline_added = false;
  // Each batch that leaves the header unfinished refills one MiB more than the last.
  for (std::size_t n = 1;; ++n) {
    KYR_TRY(HeaderBatch batch, read_header_batch(h.text, r, n, at_end));
    if (!batch.done) continue;
    auto& records = batch.records;
    // With the input used up, a last line without a line feed is left in `rest`. The added line
    // feed lets the next parse take it as a full line; `newline_added` allows this once, so a rest
    // that stays cannot keep the loop running.
    if (!records.ended && !records.rest.empty() && !newline_added) {
      h.text.push_back('\n');
      newline_added = true;
      // Cancels the loop's `++n`; `at_end` is already set, so the next round only parses again.
      --n;
      continue;
    }
    h.records = std::move(records.records);
    return h;
  }
}

} // namespace

// Lines outside an object are passed over, and a GOCAD line inside an open object starts no new
// one. An object still open at the end of the file is an error.
Result<std::vector<ObjectRange>> split_gocad_objects(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto file, open_file(source, file_name));
  std::vector<ObjectRange> out;
  std::uint64_t offset = 0;
  std::uint64_t start = 0;
  bool inside = false;
  std::string line;
  for (;;) {
    line.clear();
    KYR_TRY(std::size_t n, file->read_line(line));
    if (n == 0) break;
    const bool has_lf = line.back() == '\n';
    const std::uint64_t length = line.size() - (has_lf ? 1 : 0);
    const std::string_view text(line.data(), length);
    if (!inside) {
      if (length > 4 && text.starts_with("GOCAD")) {
        start = offset;
        inside = true;
      }
    } else if (text == "END" || is_end_line(text)) {
      // The end is exclusive and counts a line feed after END even where the file has none. A
      // 13-byte first line followed by "END" gives start 0 and end 14 + 3 + 1 = 18, one more than
      // the 17 bytes of a file without the last line feed.
      out.push_back(ObjectRange{start, offset + length + 1});
      inside = false;
    }
    offset += length + 1;
  }
  if (inside) return fail("Gocad file ends with incomplete geometry.");
  return out;
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType filter) {
  KYR_TRY(std::vector<ObjectRange> ranges, split_gocad_objects(source, file_name));
  KYR_TRY(auto file, open_file(source, file_name));
  std::vector<GeometryFileHeader> out;
  for (const auto& range : ranges) {
    // The kind comes from the object's own first line, so the filter can be asked only after the
    // read. A broken header therefore fails the call even in an object the filter would drop.
    KYR_TRY(ObjectHeader object, read_object_header(*file, range));
    if (!filter_accepts(filter, object.kind)) continue;
    const bool mesh = is_mesh_kind(object.kind);
    GocadGeomInfo info = GocadGeomInfo::make(object.kind);
    MeshPropertyHeader mesh_properties;
    std::vector<GridPropertyHeader> grid_properties;
    std::vector<RegionEntry> regions;
    std::optional<HeaderMap> header_map;
    for (const auto& r : object.records) {
      if (mesh) KYR_TRY_VOID(parse_property_header_line(r, mesh_properties));
      else KYR_TRY_VOID(apply_property_header_line(r, grid_properties));
      KYR_TRY_VOID(info.apply_record(r, std::nullopt));
      if (const auto* e = std::get_if<record::PropertyEntry>(&r); e && e->name == "REGION" && e->words.size() >= 2) {
        // A REGION entry with an unreadable bit or name is left out here, whereas
        // read_region_colormaps fails on it.
        if (auto bit = parse_i64_text(e->words[1]); bit && lossy_text(e->words[0]) == e->words[0])
          regions.push_back(RegionEntry{std::string(e->words[0]), *bit});
      }
      KYR_TRY_VOID(take_header_map(r, header_map));
    }
    // Must follow the last record: NAME and AXIS_UNIT can come in either order, and both decide
    // the factors.
    KYR_TRY_VOID(info.resolve_units());
    GeometryFileHeader header;
    header.name = info.name;
    header.srs = info.header_srs();
    KYR_TRY(auto attributes, header_attributes(object.records));
    for (auto& [key, value] : attributes)
      header.attributes.emplace_back(kyr_geometry::object_attribute_key_parse(key),
                                     kyr_geometry::ObjectAttributeValue::string(std::move(value)));
    // A colour attribute wins over the HEADER block's colour keys.
    header.color = find_color_item(header.attributes);
    if (!header.color) {
      KYR_TRY(header.color, header_object_color(object.records, object.kind));
    }
    if (header_map && header_map->contains("name")) {
      KYR_TRY(auto table, region_colormap_from_header(*header_map, regions));
      header.region_colors.push_back(std::move(table));
    }
    if (mesh) {
      KYR_TRY_VOID(check_mesh_property_counts(mesh_properties));
      header.properties = header_mesh_info(mesh_properties);
    } else {
      auto alignment = kyr_geometry::PropertyAlignment::PointAligned;
      if (object.kind == GocadObjectKind::SGrid) {
        // apply_record sets the alignment for POINTS and CELLS only, so a PROP_ALIGNMENT line with
        // another word ends here too.
        if (!info.prop_alignment) return fail("SGrid header file should contain PROP_ALIGNMENT but it was not found.");
        alignment = *info.prop_alignment;
      }
      KYR_TRY(header.properties, header_grid_info(grid_properties, object.kind, alignment));
    }
    header.start = static_cast<std::int64_t>(range.start);
    header.end = static_cast<std::int64_t>(range.end);
    header.temporal_z_axis = info.temporal;
    header.feature_type = feature_type_of(object.kind);
    out.push_back(std::move(header));
  }
  return out;
}

Result<std::vector<RegionColorTable>> read_region_colormaps(const FileSource& source, std::string_view file_name,
                                                             FeatureGeometryType filter) {
  KYR_TRY(std::vector<ObjectRange> ranges, split_gocad_objects(source, file_name));
  KYR_TRY(auto file, open_file(source, file_name));
  std::vector<RegionColorTable> out;
  for (const auto& range : ranges) {
    KYR_TRY(ObjectHeader object, read_object_header(*file, range));
    if (!filter_accepts(filter, object.kind)) continue;
    std::vector<RegionEntry> regions;
    std::optional<HeaderMap> header_map;
    for (const auto& r : object.records) {
      KYR_TRY_VOID(parse_region_line(r, regions));
      KYR_TRY_VOID(take_header_map(r, header_map));
    }
    // An object without a HEADER block adds no table, so positions in the result need not match
    // those of the accepted objects.
    if (!header_map) continue;
    KYR_TRY(auto table, region_colormap_from_header(*header_map, regions));
    out.push_back(std::move(table));
  }
  return out;
}

} // namespace kyr_parsers::gocad
