#pragma once
// Conversions between exported records and the messages of the wire protocol that several
// service families share: SRS requests, alias lists, commits, constrained field values and
// borehole results. The messages are only declared here; their definitions stay in the .cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/description_records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_helper/error.hpp"

class RequestSrs;
class SrsParams;
class AliasComplete;
class CommitDesc;
class ConstraintFieldValue;
class Borehole;
class AreaLimiter;
class LoadFeature2Request;
class ConstraintValueList;
class FeatureAttributeDescription;
class CrossSectionResponse;
namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
} // namespace google::protobuf

namespace kyr3_api {

/// The decimal text of an unsigned 32-bit number (one leading "+" allowed, leading zeros too).
/// Fails with "cannot parse integer from empty string", "invalid digit found in string" or
/// "number too large to fit in target type".
kyr_helper::Result<std::uint32_t> parse_epsg_code(std::string_view text);

/// The wire SRS parameters of a definition; a bad EPSG text fails with
/// "Passed EPSG code, but no code number".
kyr_helper::Result<SrsParams> srs_code_to_proto(SrsParamTypeAbi type, std::string_view definition);
/// `srs_code_to_proto` as the creation of a stored SRS calls it.
kyr_helper::Result<SrsParams> srs_code_from_proto(SrsParamTypeAbi type, std::string_view definition);
/// The same for a request's SRS parameter; a bad EPSG text fails with the parse error's text.
kyr_helper::Result<SrsParams> srs_param_to_proto(RequestSrsParamAbi param);
kyr_helper::Result<RequestSrs> request_srs_to_proto(RequestSrsAbi srs);
/// Absent stays absent; a message without an id or definition panics ("This field is always
/// set"); an axis mapping of 1 is AuthorityCompliant, any other number TraditionalGis.
std::optional<RequestSrsAbi> request_srs_from_proto(const RequestSrs* srs);
/// Panics with "We should not have a None here." without a definition.
RequestSrsParamAbi srs_params_from_proto(const SrsParams& params);

/// Alias entries in order; a web access level outside 0 to 2 panics with "Bad value".
std::vector<AttributeAliasAbi>
attribute_aliases_list_from_proto(const google::protobuf::RepeatedPtrField<AliasComplete>& list);

/// The commit with its creation time as text (absent time panics: "Timestamp field is set").
CommitAbi commit_desc_from_proto(const CommitDesc& commit);

/// A field value; an absent value is NotSet with the warning "value field is not set".
kyr_helper::Result<ConstraintFieldValueAbi>
constraint_field_value_from_proto(const ConstraintFieldValue& value);

/// A borehole reply's result: absent panics with "Field `result` is Some.", a segment without an
/// end point with "Field `origin` is Some" or "Field `destination` is Some".
BoreholeResultAbi borehole_result_from_proto(const Borehole* result);

/// A stored area limiter. A missing selection panics with "Field `selection` should be set."; a
/// box needs its four points. A polygon becomes a Polygon from source DbId -1 with its rings at
/// z = 0 and both height limits when the message has a limitation. The load mode and threshold
/// are always present: wire 1 is index 0, every other number index 1.
kyr_helper::Result<AreaLimiterAbi> area_limiter_from_proto(const AreaLimiter& limiter);

/// The geometry download request of the parameters' first feature: lock and skip-properties
/// flags, the requested SRS, the property ids, the version choice and the custom
/// transformation. The area limiter is left unset (it is resolved separately). Fails with
/// "Expected at least one id when downloading feature." or the SRS conversion's error.
kyr_helper::Result<LoadFeature2Request> download_params_to_load_request(const DownloadParamsAbi& params);

/// One allowed value of a constrained attribute with its field values; a missing key is NotSet
/// with the warning "key field is not set".
kyr_helper::Result<ConstrainedValueEntry> constrained_value_entry_from_proto(const ConstraintValueList& item);

/// Attribute descriptions in order; constrained data without its table panics with "table field
/// is set".
std::vector<FeatureAttributeAbi> feature_attributes_from_proto(
    const google::protobuf::RepeatedPtrField<FeatureAttributeDescription>& list);

/// One item of the cross-section reply stream; without an intersection or a result it is
/// NoIntersection. The feature id is kept in every case.
FeatureCrossSectionAbi cross_section_item_from_proto(const CrossSectionResponse& item);

} // namespace kyr3_api
