/*
 * Prints writer options as debug text and turns the options of a format into the settings its
 * writer runs with. Printing looks up the name of the held alternative by its index and then
 * visits the value to add its fields. The conversion functions combine the options with what comes
 * from outside them, such as the SRS, textures or profile data, and those for KML and 3D Tiles
 * fail when no SRS is given.
 */
#include "kyr_writers/options.hpp"

#include <array>

namespace kyr_writers {

namespace wo = writer_options;
using kyr_helper::DebugWriter;

void debug_write(DebugWriter& w, UpAxis a) { w.raw(a == UpAxis::Y ? "Y" : "Z"); }

void debug_write(DebugWriter& w, CoordinateSpace s) {
  w.raw(s == CoordinateSpace::Paper2d ? "Paper2d" : "RealWorld3d");
}

namespace {

// Entry i names alternative i of the variant in WriterOptionsAbi, so both must keep the same
// order. Adding an alternative in the middle shifts every later name, and the compiler does not
// notice a swapped pair. With too few entries, the last ones would be empty strings.
constexpr std::array<std::string_view, WriterOptionsAbi::kVariantCount> kNames = {
    "Gocad",     "Sfs",      "SfsPlus",   "Stl",           "Usd",        "Isatis",
    "Csv",       "GeoJson",  "KyrWebPop", "KyrWebBin",     "VtkAscii",   "VtkBin",
    "Gltf",      "Tiles3D",  "Kml",       "Segy",          "Obj",        "GeoTiff",
    "GpkgCloud", "ShpCloud", "ShpCollection", "Gpkg",      "Shp",        "I3S",
    "Resqml",    "Ifc",      "DXF",       "CompositeProfileWriter", "Netcdf"};

// Visitor with one overload per alternative that has fields, and a template for the empty ones. An
// alternative with fields but no overload does not compile, because the template accepts empty
// types only. A field added to an option struct, however, stays out of the text until its overload
// lists it.
struct Printer {
  DebugWriter& w;
  // Looked up before the visit, since the type of the visited value does not carry its printed
  // name.
  std::string_view name;

  void operator()(const wo::Gocad& v) {
    w.record(name)
        .field("gocad_write_feature_attributes", v.gocad_write_feature_attributes)
        .field("gocad_write_geometries_as_separate_file", v.gocad_write_geometries_as_separate_file)
        .finish();
  }
  void operator()(const wo::KyrWebPop& v) {
    w.record(name).field("uvw_slice_config", v.uvw_slice_config).finish();
  }
  void operator()(const wo::KyrWebBin& v) {
    w.record(name).field("position_line_kind_name", v.position_line_kind_name).finish();
  }
  void operator()(const wo::VtkAscii& v) {
    w.record(name).field("write_sgrid_as_vtk_hexahdron", v.write_sgrid_as_vtk_hexahdron).finish();
  }
  void operator()(const wo::VtkBin& v) {
    w.record(name).field("write_sgrid_as_vtk_hexahdron", v.write_sgrid_as_vtk_hexahdron).finish();
  }
  void operator()(const wo::Gltf& v) {
    w.record(name)
        .field("z_axis_is_up", v.z_axis_is_up)
        .field("write_normals", v.write_normals)
        .field("uvw_slice_config", v.uvw_slice_config)
        .finish();
  }
  void operator()(const wo::Tiles3D& v) {
    w.record(name)
        .field("write_normals", v.write_normals)
        .field("use_preexisting_archive", v.use_preexisting_archive)
        .field("tiling_threshold", v.tiling_threshold)
        .field("max_lod", v.max_lod)
        .field("base_uri", v.base_uri)
        .field("uvw_slice_config", v.uvw_slice_config)
        .finish();
  }
  void operator()(const wo::Kml& v) {
    w.record(name)
        .field("alt_global_projection", v.alt_global_projection)
        .field("geoid_correction", v.geoid_correction)
        .field("radius_a", v.radius_a)
        .field("radius_b", v.radius_b)
        .finish();
  }
  void operator()(const wo::Segy& v) {
    w.record(name).field("write_original_text_header", v.write_original_text_header).finish();
  }
  void operator()(const wo::Obj& v) {
    w.record(name)
        .field("up_axis", v.up_axis)
        .field("write_normals", v.write_normals)
        .field("coordinate_orientation", v.coordinate_orientation)
        .finish();
  }
  void operator()(const wo::Gpkg& v) {
    w.record(name).field("use_preexisting_archive", v.use_preexisting_archive).finish();
  }
  void operator()(const wo::Shp& v) {
    w.record(name).field("use_preexisting_archive", v.use_preexisting_archive).finish();
  }
  void operator()(const wo::Ifc& v) {
    w.record(name)
        .field("use_preexisting_archive", v.use_preexisting_archive)
        .field("features_json", v.features_json)
        .finish();
  }
  void operator()(const wo::CompositeProfileWriter& v) {
    w.record(name)
        .field("position_line_writer", v.position_line_writer)
        .field("position_line_kind_name", v.position_line_kind_name)
        .field("subfeature_writers", v.subfeature_writers)
        .finish();
  }
  // Alternatives without fields print their name.
  template <typename T>
    requires std::is_empty_v<T>
  void operator()(const T&) {
    // Written without a record, as there are no fields to list: an option such as Stl, if it is
    // empty, prints just its name.
    w.raw(name);
  }
};

} // namespace

// The bounds-checked at() matters for a variant left without a value by an exception: its index is
// variant_npos, and at() throws std::out_of_range instead of reading past the table.
std::string_view writer_options_name(const WriterOptionsAbi& options) {
  return kNames.at(options.value.index());
}

// Name and overload both come from the alternative currently held, the name by index and the
// overload by type, so they agree as long as kNames is in order.
void debug_write(DebugWriter& w, const WriterOptionsAbi& o) {
  std::visit(Printer{w, writer_options_name(o)}, o.value);
}

void debug_write(DebugWriter& w, const ProfileSubfeatureWriterOption& o) {
  w.record("ProfileSubfeatureWriterOption")
      .field("kind", o.kind)
      .field("writer_options", o.writer_options)
      .field("coordinate_space", o.coordinate_space)
      .finish();
}

// Only MainFile carries a value, the file name, and is printed as a tuple around it. Any other
// mode prints as SeparateFilePerGeometry, so a further alternative would need a branch here.
void debug_write(DebugWriter& w, const OutputFileMode& m) {
  if (const auto* f = std::get_if<OutputFileMode::MainFile>(&m.value))
    w.tuple("MainFile").value(f->name).finish();
  else
    w.raw("SeparateFilePerGeometry");
}

// Same pattern as the file mode: whatever is not a Texture prints as None.
void debug_write(DebugWriter& w, const X3domOptions& o) {
  if (const auto* t = std::get_if<X3domOptions::Texture>(&o.value))
    w.tuple("Texture").value(t->texture).finish();
  else
    w.raw("None");
}

std::string_view web_access_level_name(WebAccessLevel level) {
  switch (level) {
  case WebAccessLevel::Public: return "Public";
  case WebAccessLevel::Partner: return "Partner";
  case WebAccessLevel::Private: return "Private";
  }
  return "Public";
}

void debug_write(DebugWriter& w, WebAccessLevel level) { w.raw(web_access_level_name(level)); }

void debug_write(DebugWriter& w, Axis a) { w.raw(a == Axis::X ? "X" : a == Axis::Y ? "Y" : "Z"); }

// The SRS is required, and its absence is reported here, before a writer exists. The values are
// passed by position, so their order must follow KmlWriter; two of the same type swapped would
// still compile.
Result<KmlWriter> kml_writer_from(const wo::Kml& o, std::optional<Srs> srs) {
  if (!srs) return kyr_helper::fail_message("KML writer requires a SRS but none was supplied.");
  return KmlWriter{std::move(*srs), o.alt_global_projection, o.geoid_correction, o.radius_a, o.radius_b};
}

Result<Tiles3DWriter> tiles3d_writer_from(const wo::Tiles3D& o, std::optional<Srs> srs,
                                          std::optional<std::string> textures) {
  if (!srs) return kyr_helper::fail_message("SRS must be present for 3D Tiles writer.");
  Tiles3DWriter r;
  r.textures = std::move(textures);
  // Dereferencing is valid only because of the check at the top; the SRS is moved, so srs must not
  // be read afterwards.
  r.original_srs = std::move(*srs);
  r.tiling_threshold = o.tiling_threshold;
  r.max_lod = o.max_lod;
  r.base_uri = o.base_uri;
  // An unset slice configuration becomes 0.75 here and in gltf_writer_from. The two defaults are
  // written separately, so a change to one does not reach the other.
  r.uvw_slice_config = o.uvw_slice_config.value_or(UvwSlicesConfig{0.75f});
  r.write_normals = o.write_normals;
  return r;
}

GocadWriter gocad_writer_from(const wo::Gocad& o) {
  GocadWriter r;
  r.write_attributes = o.gocad_write_feature_attributes;
  r.write_geometries_to_separate_files = o.gocad_write_geometries_as_separate_file;
  return r;
}

// The texture is taken as given. The OBJ registration passes a bare file name, since that text
// goes straight into the material file.
ObjWriter obj_writer_from(const wo::Obj& o, std::optional<std::string> texture) {
  return ObjWriter{o.up_axis, o.coordinate_orientation, std::move(texture), o.write_normals};
}

GltfWriter gltf_writer_from(const wo::Gltf& o, std::optional<std::string> textures) {
  GltfWriter r;
  // The option is a flag while the writer wants an axis: true gives Z, false gives Y.
  r.up_axis = o.z_axis_is_up ? UpAxis::Z : UpAxis::Y;
  r.textures = std::move(textures);
  r.write_normals = o.write_normals;
  r.uvw_slice_config = o.uvw_slice_config.value_or(UvwSlicesConfig{0.75f});
  return r;
}

// The kind name of the position line comes from the options and replaces whatever the profile data
// held. Without profile data there is nothing to attach it to, and the option has no effect.
KyrWebBinaryWriter kyr_web_binary_writer_from(const wo::KyrWebBin& o, X3domOptions x3dom_options,
                                              std::optional<ProfileLineData> profile_data) {
  if (profile_data) profile_data->position_line_kind_name = o.position_line_kind_name;
  return KyrWebBinaryWriter{std::move(x3dom_options), std::move(profile_data)};
}

} // namespace kyr_writers
