#pragma once
// The exchanged form of a file format inside exported records: the member's position in the
// declared order as a u32 index (34 positions), not the member's own number, which has gaps.

#include <cstddef>
#include <cstdint>

#include "kyr3_api/records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

/// Number of exchanged file-format positions.
inline constexpr std::uint32_t kFileFormatCount = 34;

void file_format_encode(kyr_helper::codec::Writer& w, FileFormat f);
kyr_helper::codec::Decoded<FileFormat> file_format_decode(kyr_helper::codec::Reader& r);

/// A file-format argument taken alone from its own buffer: the first 4 bytes are the index,
/// further bytes are ignored. A null pointer is an empty buffer.
kyr_helper::codec::Decoded<FileFormat> decode_file_format_argument(const void* data,
                                                                   std::size_t size);

} // namespace kyr3_api

#define KYR3_FF_(m) kyr3_api::FileFormat::m
KYR_CODEC_ENUM_TABLE(kyr3_api::FileFormat, KYR3_FF_(SFS), KYR3_FF_(SFSPLUS), KYR3_FF_(GOCAD),
                     KYR3_FF_(X3DOMBIN), KYR3_FF_(ISATIS), KYR3_FF_(CSV), KYR3_FF_(I3S),
                     KYR3_FF_(USD), KYR3_FF_(IFC), KYR3_FF_(SEGY), KYR3_FF_(SEGYPOINT),
                     KYR3_FF_(SEGYLINE), KYR3_FF_(OBJ), KYR3_FF_(STL), KYR3_FF_(GPKG),
                     KYR3_FF_(SHP), KYR3_FF_(KYRWEBPOP), KYR3_FF_(KYRWEBBIN),
                     KYR3_FF_(SHPCOLLECTION), KYR3_FF_(GLTF), KYR3_FF_(KML),
                     KYR3_FF_(SHPPOINTCLOUD), KYR3_FF_(RESQML), KYR3_FF_(GEOTIFF),
                     KYR3_FF_(TILES3D), KYR3_FF_(NETCDF), KYR3_FF_(FDSN), KYR3_FF_(SAXQUAKE),
                     KYR3_FF_(GPKGPOINTCLOUD), KYR3_FF_(GEOH5), KYR3_FF_(PICKED_SEGY_HORIZONS),
                     KYR3_FF_(SURPAC), KYR3_FF_(COMPOSITE_PROFILE_PARSER), KYR3_FF_(VTK));
#undef KYR3_FF_

static_assert(kyr_helper::codec::EnumInfo<kyr3_api::FileFormat>::table.size() ==
              kyr3_api::kFileFormatCount);
