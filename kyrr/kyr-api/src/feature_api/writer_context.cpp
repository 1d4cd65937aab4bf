// The writer context of a download and the multi-geometry writer of a stored feature.

#include "feature_api/writer_context.hpp"

#include <fmt/format.h>

#include "kyr3_api/srs_api/proj4.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_writers/ifc_writer.hpp"

namespace kyr3_api::feature_api {

using kyr_helper::fail_message;

// The header wins over the request. A header whose SRS is neither a PROJ.4 text nor a definition
// falls through to the request, just as one without an SRS does.
kyr_helper::Result<std::string> resolve_srs_text(const std::optional<RequestSrsAbi>& requested,
                                                 const ::LoadFeatureStream::Header& header) {
  if (header.has_srs()) {
    const auto& srs = header.srs();
    if (srs.srs_case() == ::ResponseSrs::kProj4) return "proj4:" + srs.proj4();
    // Code type and code are joined without a blank, so "EPSG" and "4326" give "EPSG:4326". The
    // request's form below has a blank after the colon, so the two sources can yield different
    // texts for the same system.
    if (srs.srs_case() == ::ResponseSrs::kSrsDef) return srs.srs_def().code_type() + ":" + srs.srs_def().code_name();
  }
  if (requested) {
    if (const auto* p = std::get_if<RequestSrsParamAbi>(&requested->variant)) {
      // Indexed by the numeric value of `param_type`, so the names must stay in the order of that
      // enum's values: value 3 with definition "4326" gives "Epsg: 4326". There is no bounds
      // check, so a new enum value needs a name here as well.
      static constexpr std::string_view kNames[] = {"Esri", "Wkt", "Proj4", "Epsg"};
      return fmt::format("{}: {}", kNames[static_cast<std::size_t>(p->param_type)], p->definition);
    }
    // An SRS stored on the server cannot be named in a SEG-Y header by its id.
    return fail_message(fmt::format("Malconfigured SRS request: {}",
                                    kyr_helper::debug_text(std::optional<RequestSrsVariantAbi>(requested->variant))));
  }
  return fail_message("Impossible to determine SRS.");
}

namespace {

// Maps the wire's number, not a checked enum: 1 and 2 are the restricted levels, while 0 and
// unknown numbers such as 7 end up as Public.
kyr_writers::WebAccessLevel access_level(int wire) {
  switch (wire) {
  case 1: return kyr_writers::WebAccessLevel::Partner;
  case 2: return kyr_writers::WebAccessLevel::Private;
  default: return kyr_writers::WebAccessLevel::Public;
  }
}

/// A stored SRS as the writers' Srs; its PROJ.4 text only when the authority definition is not
/// preferred and the text is not empty.
kyr_geometry::Srs srs_from_stable_srs(const ::SrsDefinition& d) {
  kyr_geometry::Srs s;
  s.id = d.id();
  s.name = d.name();
  // When the condition fails, `proj4_param` stays unset and the SRS is described by its code type
  // and code, which are filled in either way.
  if (!d.prefer_authority_definition() && !d.proj_4_param().empty()) s.proj4_param = d.proj_4_param();
  s.code_type = d.code_type();
  s.code = d.code_name();
  return s;
}

/// A feature class's SRS record as the writers' Srs; an empty PROJ.4 text is none.
kyr_geometry::Srs srs_from_stable_srs(const SrsAbi& r) {
  kyr_geometry::Srs s;
  s.id = r.id;
  s.name = r.name;
  // `SrsAbi` carries no preference for the authority definition, so unlike in the overload above a
  // non-empty text is always taken.
  if (!r.proj4_param.empty()) s.proj4_param = r.proj4_param;
  s.code_type = r.code_type;
  s.code = r.code;
  return s;
}

} // namespace

kyr_helper::Result<std::optional<kyr_writers::WriterConstrainedData>>
constrained_attribute_entry(const ::FeatureAttributeValue& entry) {
  // This test comes before the description check, so a plain attribute without constraint values
  // is skipped and does not fail for a missing description.
  if (entry.constraint_values().empty()) return std::nullopt;
  if (!entry.has_description()) return fail_message("field 'description' is set.");
  kyr_writers::WriterConstrainedData row;
  row.column_values.reserve(static_cast<std::size_t>(entry.constraint_values().size()));
  for (const auto& v : entry.constraint_values()) {
    KYR_TRY(auto value, kyr_network::attribute_value_from_proto_ref(&v));
    row.column_values.push_back(std::move(value));
  }
  row.attribute_name = entry.description().name();
  // An absent value is handed on as a null pointer, which keeps it distinct from a value message
  // that is present but empty.
  KYR_TRY(row.key_value, kyr_network::attribute_value_from_proto_ref(entry.has_value() ? &entry.value() : nullptr));
  return row;
}

kyr_helper::Result<std::optional<kyr_writers::ProfileLineData>>
web_binary_profile_data(const ::LoadFeatureStream::Header& header, std::optional<std::string> position_line_kind_name) {
  if (!header.geom_is_profile()) return std::nullopt;
  kyr_writers::ProfileLineData data;
  for (const auto& a : header.simple_attribute_mapping())
    data.aliases[a.attribute_name()] =
        kyr_writers::WriterAttributeAlias{a.alias(), access_level(static_cast<int>(a.web_access_level()))};
  for (const auto& g : header.per_geometry_attribute_mappings()) {
    std::vector<kyr_writers::WriterConstrainedData> rows;
    for (const auto& entry : g.constrained_attribute_mapping()) {
      KYR_TRY(auto row, constrained_attribute_entry(entry));
      if (row) rows.push_back(std::move(*row));
    }
    // Skipping happens before the assignment, so a later entry without rows does not wipe the rows
    // an earlier entry stored under the same geometry id.
    if (rows.empty()) continue;
    data.constrained_data[g.geom_id()] = std::move(rows);
  }
  data.position_line_kind_name = std::move(position_line_kind_name);
  return data;
}

kyr_helper::Result<kyr_writers::WriterContext> download_writer_context(const ::LoadFeatureStream::Header& header,
                                                                       const DownloadParamsAbi& params) {
  kyr_writers::WriterContext context;
  context.srs = kyr_network::srs_definition_from_proto(header);
  // A missing SRS text does not end the download: the reason is kept in `srs_text_refusal` and the
  // context is still built. The steps below differ, as their errors are returned to the caller.
  if (auto text = resolve_srs_text(params.requested_srs, header)) context.srs_text = std::move(*text);
  else context.srs_text_refusal = text.error().display();
  KYR_TRY(context.feature_id, first_feature_id(params));
  if (params.custom_transformation) {
    KYR_TRY(context.transform, custom_transform_from_abi(*params.custom_transformation));
  }
  // The position line's kind is the writer options' own.
  KYR_TRY(context.profile_data, web_binary_profile_data(header, std::nullopt));
  context.skip_properties = params.skip_properties;
  return context;
}

kyr_helper::Result<std::unique_ptr<kyr_writers::IncrementalWriter>>
create_multigeometry_writer(const DownloadRequestAbi& request, std::int64_t feature_id, KyrClient& client) {
  return multi_geometry_writer_for_feature(client, feature_id, request);
}

kyr_helper::Result<std::unique_ptr<kyr_writers::IncrementalWriter>>
multi_geometry_writer_for_feature(KyrClient& client, std::int64_t feature_id, const DownloadRequestAbi& request) {
  const DownloadParamsAbi& params = request.params;
  KYR_TRY(const auto feature, stable_api::get_feature_description(client.stable, feature_id));
  kyr_geometry::Srs srs;
  // The feature class is fetched just when the request names no SRS; its id comes from the feature
  // description read above, so that call has to stay first.
  if (!params.requested_srs) {
    KYR_TRY(const auto feature_class, stable_api::get_feature_class_description(client.stable, feature.feature_class_id));
    srs = srs_from_stable_srs(feature_class.srs);
  } else if (const auto* id = std::get_if<SrsDbIdAbi>(&params.requested_srs->variant)) {
    KYR_TRY(const auto stored, stable_api::get_srs_by_id(client.stable, id->id));
    srs = srs_from_stable_srs(stored);
  } else {
    // `std::get` throws if the variant holds anything but a definition, so a further kind of SRS
    // request needs its own branch before this one.
    const auto& p = std::get<RequestSrsParamAbi>(params.requested_srs->variant);
    KYR_TRY(auto proj4, srs_api::convert_to_proj4_2(client, p.param_type, p.definition));
    // Only the PROJ.4 text is known on this path; id, name, code type and code keep their
    // defaults.
    srs.proj4_param = std::move(proj4);
  }
  kyr_writers::MultiGeometryTarget target;
  target.geometry_type = feature.feature_type;
  target.collector_name = feature.name;
  target.srs = std::move(srs);
  target.skip_properties = params.skip_properties;
  if (params.custom_transformation) {
    KYR_TRY(target.transform, custom_transform_from_abi(*params.custom_transformation));
  }
  // The braces build a list of one flag, not a list of that length: a set flag gives {true}.
  target.per_geometry_flags = std::vector<bool>{params.sgrid_segmentation_flag};
  return kyr_writers::writer_from_options(kyr_writers::writer_registry(), request.writer_options, std::move(target));
}

} // namespace kyr3_api::feature_api
