// Colour-map files read into colour-map or colour-scale entries and written from them, without
// a server. The readers' maps become FileColormap records first: the readers keep the text an
// entry stands for in `value` and its second text in `label`; a file map names them the other way
// round (its `value` is the number or code, its `label` the name), which is how the writer reads
// them back.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "kyr3_api/colormaps_api/operations.hpp"
#include "kyr3_api/dynamic_color_scales/operations.hpp"
#include "kyr3_api/import_conversions.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "kyr_writers/colormap_files.hpp"

namespace kyr3_api::colormaps_api {

namespace {

using kyr_helper::fail_message;

/// A reader's entry (its text, its second text) as a file map's entry (label, value).
FileColormapEntry entry_of(std::string reader_text, std::optional<std::string> reader_second_text,
                           std::int64_t ordering, ColorNoAlpha color) {
  return FileColormapEntry{std::move(reader_text), std::move(reader_second_text), ordering, color};
}

// Each reader's maps keep their own order and the order of their entries; nothing is sorted here.
// `discrete` is set by the file format, not found in the data, and marks each map of the file
// alike.
std::vector<FileColormap> from_readers(std::vector<kyr_parsers::xml_colormap::ImportedColormap> maps, bool discrete) {
  std::vector<FileColormap> out;
  out.reserve(maps.size());
  for (auto& m : maps) {
    FileColormap f{std::move(m.name), {}, discrete};
    // A quantum read with value "Sand" and label "3" becomes the entry with label "Sand" and value
    // "3". A quantum without a label gives an entry without a value, which entry_number later
    // answers with the ordering.
    for (auto& q : m.quanta) f.entries.push_back(entry_of(std::move(q.value), std::move(q.label), q.ordering, q.color));
    out.push_back(std::move(f));
  }
  return out;
}

// Used for the GEOH5 and GOCAD readers, whose maps arrive as plain quanta. The result is marked
// discrete, and the entries go through the same swap of value and label as in from_readers.
FileColormap from_quanta(std::string name, std::vector<kyr_geometry::color::ColormapQuantum> quanta) {
  FileColormap f{std::move(name), {}, true};
  for (auto& q : quanta) f.entries.push_back(entry_of(std::move(q.value), std::move(q.label), q.ordering, q.color));
  return f;
}

namespace xc = kyr_parsers::xml_colormap;

/// The colour maps of a colour palette table (folder joined with the file name).
Result<std::vector<FileColormap>> read_cpt_colormaps(const std::filesystem::path& folder, const std::string& file_name) {
  KYR_TRY(auto maps, xc::cpt::parse_map(folder, file_name));
  // The flag only fills `is_discrete`. parse_xml_colormaps2 does not look at it: there the
  // caller's map type decides how the entries are read, so a palette table can still be asked for
  // as discrete quanta.
  return from_readers(std::move(maps), false);
}

/// The colour maps of a stratigraphic classification XML file.
Result<std::vector<FileColormap>> read_stratmap_colormaps(const std::filesystem::path& folder,
                                                          const std::string& file_name) {
  KYR_TRY(auto maps, xc::stratmap::parse_map(folder, file_name));
  return from_readers(std::move(maps), true);
}

/// The colour maps of an XCMAP file.
Result<std::vector<FileColormap>> read_xcmap_colormaps(const std::filesystem::path& folder,
                                                       const std::string& file_name) {
  KYR_TRY(auto maps, xc::xcmap::parse_map(folder, file_name));
  return from_readers(std::move(maps), false);
}

/// The region colours of the GOCAD file's objects of one kind (voxets or s-grids), one discrete
/// map per object.
Result<std::vector<FileColormap>> read_gocad_region_colormaps(const std::filesystem::path& folder,
                                                              const std::string& file_name,
                                                              kyr_parsers::FeatureGeometryType kind) {
  // `kind` picks which objects of the file are read, so a file that holds both voxets and s-grids
  // gives only the ones matching its extension.
  KYR_TRY(auto tables, kyr_parsers::gocad::read_region_colormaps(kyr_parsers::InputDirectory{folder}, file_name, kind));
  std::vector<FileColormap> out;
  for (auto& t : tables) out.push_back(from_quanta(std::move(t.name), std::move(t.entries)));
  return out;
}

// MapFiles admits all the formats read_maps knows; ScaleFiles stops after the first three: cpt,
// xml and xcmap.
enum class Accepts { MapFiles, ScaleFiles };

// The extension alone selects the reader; the content is not probed. The comparison is
// case-sensitive, so "map.cpt" is read while "map.CPT" ends in the message about the extensions.
Result<std::vector<FileColormap>> read_maps(const std::string& folder, const std::string& file_name, Accepts accepts) {
  const auto ext = file_extension(file_name);
  if (!ext) return fail_message(std::string(kNoExtension));
  const std::filesystem::path dir(folder);
  if (*ext == "cpt") return read_cpt_colormaps(dir, file_name);
  if (*ext == "xml") return read_stratmap_colormaps(dir, file_name);
  if (*ext == "xcmap") return read_xcmap_colormaps(dir, file_name);
  // This has to stand after the three formats that both callers share and before the ones only
  // colour maps may come from. Further up it would refuse cpt, xml or xcmap files for scales;
  // further down it would let geoh5, vo and sg through.
  if (accepts == Accepts::ScaleFiles) return fail_message(std::string(kScaleExtensions));
  if (*ext == "geoh5") {
    KYR_TRY(auto maps, kyr_parsers::geoh5::read_geoh5_colormaps(dir, file_name));
    std::vector<FileColormap> out;
    for (auto& m : maps) out.push_back(from_quanta(std::move(m.name), std::move(m.quanta)));
    return out;
  }
  if (*ext == "vo" || *ext == "sg") {
    const auto kind = *ext == "vo" ? kyr_parsers::FeatureGeometryType::Voxet : kyr_parsers::FeatureGeometryType::SGrid;
    return read_gocad_region_colormaps(dir, file_name, kind);
  }
  return fail_message(std::string(kMapExtensions));
}

/// The number of a continuous entry: its value text, which must read as a number, or its
/// ordering when it has no value.
Result<double> entry_number(const FileColormap& map, std::size_t index) {
  // `index` must be below the number of entries, as there is no check; the loop in
  // parse_xml_colormaps2 keeps to that.
  const FileColormapEntry& e = map.entries[index];
  // Only a missing value falls back to the ordering: no value and ordering 3 gives 3.0. A value
  // that is present but not numeric, such as "Sand", is an error and does not fall back.
  if (!e.value) return static_cast<double>(e.ordering);
  if (auto v = value_number(*e.value)) return *v;
  return fail_message(fmt::format("Entry {} (label \"{}\") of colour map \"{}\" has the value \"{}\", which is not a number",
                                  index, e.label, map.name, *e.value));
}

kyr_writers::ColormapFileKind writer_kind(ColormapFileKindAbi kind) {
  switch (kind) {
  case ColormapFileKindAbi::Xcmap: return kyr_writers::ColormapFileKind::Xcmap;
  case ColormapFileKindAbi::StratigraphicXml: return kyr_writers::ColormapFileKind::Stratmap;
  // Leaves the switch for the return below, which also answers a number outside the enumeration.
  // Without a default label, compilers that warn about unhandled enumerators point here when a
  // kind is added.
  case ColormapFileKindAbi::ColorPaletteTable: break;
  }
  return kyr_writers::ColormapFileKind::Cpt;
}

/// Stable sort by value, then the position as ordering and the value as text.
template <typename T, typename Make>
std::vector<FileColormapEntry> numbered_by_value(std::vector<T> list, Make make) {
  // Equal values keep the order they were given in. Values 5, 1, 5 come out as 1, 5, 5 with
  // orderings 0, 1, 2, the first 5 of the input getting 1.
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.to_value < b.to_value; });
  std::vector<FileColormapEntry> out;
  out.reserve(list.size());
  // `make` receives the element itself, not a copy, and is called once for each, so the callers'
  // lambdas may move the label out of it.
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(make(list[i], static_cast<std::int64_t>(i)));
  return out;
}

} // namespace

std::optional<std::string> file_extension(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  // Only the part after the last slash counts, so a dot in a folder name is not taken for an
  // extension: "maps.v2/soil" has none.
  const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  // A dot at the start of the name marks a hidden file, not an extension: ".cpt" gives nothing,
  // while "a.b.cpt" gives "cpt".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name that ends in a dot, such as "map.", gives an empty text rather than nullopt. read_maps
  // then reports an extension it does not take instead of a missing one.
  return std::string(last.substr(dot + 1));
}

// Both writers, for segments and for scale intervals, turn their numbers into entry text through
// this one function, so the same number is written the same way from either.
std::string value_text(double v) { return kyr_helper::shortest_fixed_text(v); }

// No result means that the text is not a number as a whole; entry_number turns that into a message
// that names the entry and its map.
std::optional<double> value_number(std::string_view text) { return parse_whole_f64(text); }

FileColormap file_colormap_new(std::string name, std::vector<FileColormapEntry> entries, bool is_discrete) {
  // Entries with equal orderings stay in the order given. Entries from numbered_by_value are in
  // order already and pass unchanged; discrete ones carry the caller's orderings and get their
  // place in the file here.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FileColormapEntry& a, const FileColormapEntry& b) { return a.ordering < b.ordering; });
  return FileColormap{std::move(name), std::move(entries), is_discrete};
}

Result<std::string> write_file_colormap(const FileColormap& map, const std::string& folder,
                                        const std::optional<std::string>& file_name, ColormapFileKindAbi kind) {
  kyr_writers::ColormapFileContent content;
  content.name = map.name;
  content.discrete = map.is_discrete;
  // The writer's quantum has the number or code in `value` and the name in `label`, as the file
  // entry does, so nothing is swapped on this way out. An entry without a value is written like
  // one whose value is an empty text.
  for (const auto& e : map.entries)
    content.entries.push_back(kyr_geometry::color::ColormapQuantum{e.value.value_or(std::string()), e.color, e.ordering, e.label});
  return kyr_writers::write_xml_colormap_file(content, std::filesystem::path(folder), file_name, writer_kind(kind));
}

// Gives the maps as read, with their names, the discrete flag and missing values intact;
// parse_xml_colormaps2 drops or replaces these.
Result<std::vector<FileColormap>> read_colormap_file_maps(const std::string& folder, const std::string& file_name) {
  return read_maps(folder, file_name, Accepts::MapFiles);
}

// Returns one element for each map of the file, in file order. The map names are not part of the
// result, and one entry that cannot be converted fails the whole call.
Result<std::vector<NewColormapEntries>> parse_xml_colormaps2(std::string folder, std::string file_name,
                                                             MapTypeAbi map_type) {
  KYR_TRY(auto maps, read_maps(folder, file_name, Accepts::MapFiles));
  std::vector<NewColormapEntries> out;
  out.reserve(maps.size());
  for (auto& map : maps) {
    if (map_type == MapTypeAbi::Discrete) {
      // Discrete entries need no number: any text is taken as the value, a missing one becomes an
      // empty text, and the ordering is kept.
      std::vector<NewColormapQuantum> quanta;
      for (auto& e : map.entries)
        quanta.push_back({std::move(e.label), std::move(e.value).value_or(std::string()), e.color, e.ordering});
      out.emplace_back(std::in_place_index<1>, std::move(quanta));
    } else {
      std::vector<NewColormapSegment> segments;
      for (std::size_t i = 0; i < map.entries.size(); ++i) {
        // Must come before the label is moved out on the next line, because the error text quotes
        // it. A value "10.5" gives 10.5; once the number is found, the entry's ordering is
        // dropped.
        KYR_TRY(const double v, entry_number(map, i));
        segments.push_back({std::move(map.entries[i].label), v, map.entries[i].color});
      }
      out.emplace_back(std::in_place_index<0>, std::move(segments));
    }
  }
  return out;
}

Result<std::string> write_xml_colormap2(std::string name, NewColormapEntries entries, std::string folder,
                                        std::optional<std::string> file_name, ColormapFileKindAbi kind) {
  std::vector<FileColormapEntry> file_entries;
  bool discrete = false;
  if (auto* segments = std::get_if<std::vector<NewColormapSegment>>(&entries)) {
    // Segments have no ordering of their own, so their rank by value becomes it: segments ending
    // at 20 and 10 are written with 10 first.
    file_entries = numbered_by_value(std::move(*segments), [](NewColormapSegment& s, std::int64_t i) {
      return FileColormapEntry{std::move(s.label), value_text(s.to_value), i, s.to_color};
    });
  } else if (auto* quanta = std::get_if<std::vector<NewColormapQuantum>>(&entries)) {
    discrete = true;
    for (auto& q : *quanta) file_entries.push_back({std::move(q.label), std::move(q.value), q.ordering, q.color});
  } else {
    // Constraint entries have no file form and are refused before the writer is called, so no file
    // is touched.
    return fail_message(std::string(kNoConstraintFiles));
  }
  return write_file_colormap(file_colormap_new(std::move(name), std::move(file_entries), discrete), folder, file_name,
                             kind);
}

} // namespace kyr3_api::colormaps_api

namespace kyr3_api::dynamic_color_scales {

namespace cm = kyr3_api::colormaps_api;

Result<std::vector<NewDynamicColorValues>> parse_xml_colormaps_as_scales2(std::string folder, std::string file_name,
                                                                          DynamicColorScaleTypeAbi scale_type) {
  // read_maps, Accepts and numbered_by_value live in the unnamed namespace of colormaps_api. They
  // can be used here only because both namespaces share this source file.
  KYR_TRY(auto maps, cm::read_maps(folder, file_name, cm::Accepts::ScaleFiles));
  // The requested scale type decides, not the format: a discrete scale takes the entries with
  // their texts, any other type with their values.
  if (scale_type == DynamicColorScaleTypeAbi::Discrete) return imported_colours_with_texts(std::move(maps));
  return imported_colours_with_values(std::move(maps));
}

// Only the list that belongs to `scale_type` is written; entries in the other one are ignored
// without an error.
Result<std::string> write_xml_colorscale2(std::string name, DynamicColorScaleTypeAbi scale_type,
                                          std::vector<NewDynamicColorValueInterval> intervals,
                                          std::vector<NewDynamicColorValueQuantum> quanta, std::string folder,
                                          std::optional<std::string> file_name, ColormapFileKindAbi kind) {
  // File entries hold no alpha, so it is dropped: a half-transparent colour 10, 20, 30 is written
  // as plain 10, 20, 30 and reads back without its transparency.
  const auto opaque_less = [](const Color& c) { return ColorNoAlpha{c.r, c.g, c.b}; };
  std::vector<cm::FileColormapEntry> entries;
  const bool discrete = scale_type == DynamicColorScaleTypeAbi::Discrete;
  if (discrete) {
    for (auto& q : quanta)
      entries.push_back({std::move(q.label), std::move(q.value), static_cast<std::int64_t>(q.order), opaque_less(q.color)});
  } else {
    entries = cm::numbered_by_value(std::move(intervals), [&](NewDynamicColorValueInterval& e, std::int64_t i) {
      return cm::FileColormapEntry{std::move(e.label), cm::value_text(e.to_value), i, opaque_less(e.color)};
    });
  }
  return cm::write_file_colormap(cm::file_colormap_new(std::move(name), std::move(entries), discrete), folder,
                                 file_name, kind);
}

} // namespace kyr3_api::dynamic_color_scales
