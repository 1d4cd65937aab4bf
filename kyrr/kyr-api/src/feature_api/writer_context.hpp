#pragma once
// What a download's writer is told besides its options: the SRS, SEG-Y SRS text, feature id,
// custom transform and profile data of the downloaded header, and the multi-geometry writer of
// a stored feature.

#include <memory>
#include <optional>
#include <string>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

/// The SRS text that SEG-Y headers name: the header's SRS ("proj4:<definition>" or
/// "<code type>:<code>"), else the request's by definition ("Epsg: 4326"). Fails with
/// "Impossible to determine SRS." without either and with "Malconfigured SRS request: {}" for
/// a request by id alone.
kyr_helper::Result<std::string> resolve_srs_text(const std::optional<RequestSrsAbi>& requested,
                                                 const ::LoadFeatureStream::Header& header);

/// The record of one constrained attribute-value entry: its constraint values, the name of its
/// description and its value; none when it has no constraint values. An entry without
/// description fails with "field 'description' is set.".
kyr_helper::Result<std::optional<kyr_writers::WriterConstrainedData>>
constrained_attribute_entry(const ::FeatureAttributeValue& entry);

/// The web viewer's profile data of a downloaded header: none when the geometry is no profile;
/// else the aliases by attribute name (an unknown access level is Public; a later entry of a
/// name wins), the constrained rows per geometry id (entries without rows are left out; a later
/// entry of an id wins) and the position line's kind.
kyr_helper::Result<std::optional<kyr_writers::ProfileLineData>>
web_binary_profile_data(const ::LoadFeatureStream::Header& header, std::optional<std::string> position_line_kind_name);

/// The context of a download's writer: SRS and SEG-Y SRS text of the header (the request's SRS
/// text when the header has none), the first feature id, the custom transform and the profile
/// data.
kyr_helper::Result<kyr_writers::WriterContext> download_writer_context(const ::LoadFeatureStream::Header& header,
                                                                       const DownloadParamsAbi& params);

/// The multi-geometry writer for a stored feature: its description, the SRS of the request (by
/// id, by definition through the server's PROJ.4 text, or the feature class's), then
/// `writer_from_options` with the feature's type and name.
kyr_helper::Result<std::unique_ptr<kyr_writers::IncrementalWriter>>
multi_geometry_writer_for_feature(KyrClient& client, std::int64_t feature_id, const DownloadRequestAbi& request);
/// `multi_geometry_writer_for_feature` as the writing of a segmented grid calls it.
kyr_helper::Result<std::unique_ptr<kyr_writers::IncrementalWriter>>
create_multigeometry_writer(const DownloadRequestAbi& request, std::int64_t feature_id, KyrClient& client);

} // namespace kyr3_api::feature_api
