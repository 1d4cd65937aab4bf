#pragma once
// The geometry hull operations over the server's KyrGeometryHullApi: whether a stored geometry
// has a hull, its latest hull as GeoJSON, removing it, letting the server calculate a concave
// hull, and uploading the one geometry of a file as a hull. Nothing about hulls is computed here.

#include <cstdint>
#include <string>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::geometry_hull_api {

using kyr_helper::Result;
using kyr_helper::Status;

inline constexpr std::string_view kTarget = "kyr3_api::geometry_hull_api";
inline constexpr std::string_view kOneGeometry = "Only one geometry should be uploaded as geometry hull";
inline constexpr std::string_view kNoResponse = "Did not receive an response while uploading the geometry hull";
inline constexpr std::string_view kGridDataRefused =
    "A geometry hull carries no region flags, cell faces, split nodes or elevations";

/// The server's record of a hull: note the order, the version before the geometry.
struct GeometryHullAbi {
  std::int64_t id = 0;
  std::int64_t version_id = 0;
  std::int64_t geometry_id = 0;
  friend bool operator==(const GeometryHullAbi&, const GeometryHullAbi&) = default;
};

Result<bool> has_geometry_hull2(KyrClient& client, std::int64_t geometry_id);
/// Every chunk of the stream joined in arrival order; a failing item drops what arrived.
Result<std::string> get_latest_geojson_hull_geometry2(KyrClient& client, std::int64_t geometry_id);
Status remove_latest_geometry_hull2(KyrClient& client, std::int64_t geometry_id);
Result<GeometryHullAbi> calculate_concave_hull2(KyrClient& client, std::int64_t geometry_id, std::int32_t initial_k,
                                                std::int32_t initial_stepsize, bool option_flag);

/// Whether the format's reader can supply a hull.
bool reads_hulls(FileFormat format);

/// The one geometry of a file's reading that becomes a hull (a collection counts its parts):
/// "Only one geometry should be uploaded as geometry hull" for none or several, and a refusal
/// for a geometry that needs what the hull stream cannot carry.
Result<kyr_geometry::BufferedGeometry> single_hull_geometry(std::vector<kyr_geometry::BufferedGeometry> geometries);

/// Reads the file (`main_file_name` joined onto `file_path`) with its format's reader and
/// uploads its one geometry as the hull of the geometry's latest version. The whole file is
/// read and checked before anything is sent.
Result<GeometryHullAbi> upload_latest_geometry_hull2(KyrClient& client, UploadHullGeometryRequestAbi request);

} // namespace kyr3_api::geometry_hull_api

KYR_CODEC_RECORD(kyr3_api::geometry_hull_api::GeometryHullAbi, id, version_id, geometry_id);
