/*
 * Lets the codec carry the writer options in both directions: a box travels as the bare value it
 * holds, and the enums and option records are registered with the fields that make up their
 * payload. The order of names in a registration is the order in the encoding, so reordering,
 * adding or dropping one changes the exchanged format for both sides.
 */
#pragma once
// The exchanged encoding of the writer options (the exported interface's record codec): the
// variant index as u32, then the payload fields in order. Nested options travel in place; the
// codec's nesting cap bounds how deep they may go.

#include "kyr_helper/codec.hpp"
#include "kyr_writers/options.hpp"

template <typename T>
struct kyr_helper::codec::Codec<kyr_writers::DeepBox<T>> {
  static void encode(Writer& w, const kyr_writers::DeepBox<T>& v) {
    // No presence flag is written, so an empty box has no encoding; stopping here also keeps the
    // next line from dereferencing null.
    if (!v.get()) kyr_helper::panic("encoding an empty box");
    Codec<T>::encode(w, *v);
  }
  static DecodeStatus decode(Reader& r, kyr_writers::DeepBox<T>& out) {
    // Decoding goes into a local first, so a failure returns the inner status and leaves `out` as
    // it was. T has to be default-constructible for this.
    T value{};
    if (auto s = Codec<T>::decode(r, value); !s) return s;
    out = kyr_writers::DeepBox<T>(std::move(value));
    return {};
  }
};

KYR_CODEC_ENUM(kyr_writers::UpAxis, 2);
KYR_CODEC_ENUM(kyr_writers::CoordinateSpace, 2);
KYR_CODEC_ENUM(kyr_geometry::CoordinateOrientation, 2);
KYR_CODEC_RECORD(kyr_writers::UvwSlicesConfig, maximial_free_ram_ratio);
KYR_CODEC_RECORD(kyr_writers::ProjHeightCorrection, proj_from, proj_to);
KYR_CODEC_RECORD(kyr_writers::ProfileSubfeatureWriterOption, kind, writer_options, coordinate_space);
KYR_CODEC_RECORD(kyr_writers::writer_options::Gocad, gocad_write_feature_attributes,
                 gocad_write_geometries_as_separate_file);
KYR_CODEC_RECORD(kyr_writers::writer_options::KyrWebPop, uvw_slice_config);
KYR_CODEC_RECORD(kyr_writers::writer_options::KyrWebBin, position_line_kind_name);
// Same payload as VtkBin: only the variant index tells the two apart.
KYR_CODEC_RECORD(kyr_writers::writer_options::VtkAscii, write_sgrid_as_vtk_hexahdron);
KYR_CODEC_RECORD(kyr_writers::writer_options::VtkBin, write_sgrid_as_vtk_hexahdron);
KYR_CODEC_RECORD(kyr_writers::writer_options::Gltf, z_axis_is_up, write_normals, uvw_slice_config);
KYR_CODEC_RECORD(kyr_writers::writer_options::Tiles3D, write_normals, use_preexisting_archive,
                 tiling_threshold, max_lod, base_uri, uvw_slice_config);
KYR_CODEC_RECORD(kyr_writers::writer_options::Kml, alt_global_projection, geoid_correction,
                 radius_a, radius_b);
KYR_CODEC_RECORD(kyr_writers::writer_options::Segy, write_original_text_header);
KYR_CODEC_RECORD(kyr_writers::writer_options::Obj, up_axis, write_normals, coordinate_orientation);
KYR_CODEC_RECORD(kyr_writers::writer_options::Gpkg, use_preexisting_archive);
KYR_CODEC_RECORD(kyr_writers::writer_options::Shp, use_preexisting_archive);
KYR_CODEC_RECORD(kyr_writers::writer_options::Ifc, use_preexisting_archive, features_json);
KYR_CODEC_RECORD(kyr_writers::writer_options::CompositeProfileWriter, position_line_writer,
                 position_line_kind_name, subfeature_writers);
// Stays below the registrations above, since a Codec specialisation must be declared before code
// that would instantiate it.
KYR_CODEC_RECORD(kyr_writers::WriterOptionsAbi, value);
