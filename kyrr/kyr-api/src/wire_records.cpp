#include "kyr3_api/wire_records.hpp"

#include <limits>

#include "feature_class/convert.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_common.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_intersection.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api {

kyr_helper::Result<std::uint32_t> parse_epsg_code(std::string_view text) {
  if (text.empty()) return kyr_helper::fail_message("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kyr_helper::fail_message("invalid digit found in string");
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return kyr_helper::fail_message("invalid digit found in string");
    if (!too_large) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) too_large = true;
    }
  }
  if (too_large) return kyr_helper::fail_message("number too large to fit in target type");
  return static_cast<std::uint32_t>(value);
}

namespace {

SrsParams text_params(SrsParamTypeAbi type, std::string definition) {
  SrsParams p;
  switch (type) {
  case SrsParamTypeAbi::Esri: p.mutable_esri()->set_format(std::move(definition)); break;
  case SrsParamTypeAbi::Wkt: p.mutable_wkt()->set_format(std::move(definition)); break;
  case SrsParamTypeAbi::Proj4: p.mutable_proj4()->set_format(std::move(definition)); break;
  case SrsParamTypeAbi::Epsg: break;
  }
  return p;
}

SrsParams epsg_params(std::uint32_t code) {
  SrsParams p;
  p.mutable_epsg()->set_code(code);
  return p;
}

} // namespace

kyr_helper::Result<SrsParams> srs_code_from_proto(SrsParamTypeAbi type, std::string_view definition) {
  return srs_code_to_proto(type, definition);
}

kyr_helper::Result<SrsParams> srs_code_to_proto(SrsParamTypeAbi type, std::string_view definition) {
  if (type != SrsParamTypeAbi::Epsg) return text_params(type, std::string(definition));
  auto code = parse_epsg_code(definition);
  if (!code) return kyr_helper::fail_message("Passed EPSG code, but no code number");
  return epsg_params(*code);
}

kyr_helper::Result<SrsParams> srs_param_to_proto(RequestSrsParamAbi param) {
  if (param.param_type != SrsParamTypeAbi::Epsg)
    return text_params(param.param_type, std::move(param.definition));
  KYR_TRY(auto code, parse_epsg_code(param.definition));
  return epsg_params(code);
}

kyr_helper::Result<RequestSrs> request_srs_to_proto(RequestSrsAbi srs) {
  RequestSrs out;
  if (auto* id = std::get_if<SrsDbIdAbi>(&srs.variant)) {
    out.set_srs_id(id->id);
  } else {
    KYR_TRY(auto params, srs_param_to_proto(std::get<RequestSrsParamAbi>(std::move(srs.variant))));
    *out.mutable_params() = std::move(params);
  }
  if (srs.axis_mapping)
    out.set_axis_mapping(static_cast<AxisMapping>(*srs.axis_mapping == AxisMappingAbi::AuthorityCompliant ? 1 : 0));
  return out;
}

RequestSrsParamAbi srs_params_from_proto(const SrsParams& params) {
  switch (params.format_case()) {
  case SrsParams::kEsri: return {SrsParamTypeAbi::Esri, params.esri().format()};
  case SrsParams::kWkt: return {SrsParamTypeAbi::Wkt, params.wkt().format()};
  case SrsParams::kProj4: return {SrsParamTypeAbi::Proj4, params.proj4().format()};
  case SrsParams::kEpsg: return {SrsParamTypeAbi::Epsg, std::to_string(params.epsg().code())};
  case SrsParams::FORMAT_NOT_SET: break;
  }
  kyr_helper::panic("We should not have a None here.");
}

std::optional<RequestSrsAbi> request_srs_from_proto(const RequestSrs* srs) {
  if (!srs) return std::nullopt;
  RequestSrsAbi out;
  switch (srs->param_case()) {
  case RequestSrs::kSrsId: out.variant = SrsDbIdAbi{srs->srs_id()}; break;
  case RequestSrs::kParams: out.variant = srs_params_from_proto(srs->params()); break;
  case RequestSrs::PARAM_NOT_SET: kyr_helper::panic("This field is always set");
  }
  if (srs->has_axis_mapping())
    out.axis_mapping = static_cast<int>(srs->axis_mapping()) == 1 ? AxisMappingAbi::AuthorityCompliant
                                                                  : AxisMappingAbi::TraditionalGis;
  return out;
}

std::vector<AttributeAliasAbi>
attribute_aliases_list_from_proto(const google::protobuf::RepeatedPtrField<AliasComplete>& list) {
  std::vector<AttributeAliasAbi> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const auto& a : list)
    out.push_back(AttributeAliasAbi{a.id(), a.alias(),
                                    web_access_level_from_proto(static_cast<std::int32_t>(a.web_access_level())),
                                    a.is_constrained()});
  return out;
}

CommitAbi commit_desc_from_proto(const CommitDesc& commit) {
  CommitAbi out;
  out.id = commit.id();
  out.commit_message = commit.commit_message();
  std::optional<ProtoTimestamp> created;
  if (commit.has_created_at())
    created = ProtoTimestamp{commit.created_at().seconds(), commit.created_at().nanos()};
  out.created_at = timestamp_to_string(created);
  if (commit.has_user_id()) out.user_id = commit.user_id();
  return out;
}

kyr_helper::Result<ConstraintFieldValueAbi>
constraint_field_value_from_proto(const ConstraintFieldValue& value) {
  ConstraintFieldValueAbi out;
  out.field_id = value.field_id();
  if (!value.has_value()) {
    KYR_WARN("kyr3_api::constrained_attributes_api", "value field is not set");
    return out;
  }
  KYR_TRY(auto v, kyr_network::attribute_value_from_proto(value.value()));
  out.value = std::move(v);
  return out;
}

namespace {
Point point_of(const Point3& p) { return Point{p.x(), p.y(), p.z()}; }
} // namespace

BoreholeResultAbi borehole_result_from_proto(const Borehole* result) {
  if (!result) kyr_helper::panic("Field `result` is Some.");
  switch (result->borehole_case()) {
  case Borehole::kNoResult: return BoreholeEmpty{};
  case Borehole::kMultiPoint: {
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(result->multi_point().value_size()));
    for (const auto& p : result->multi_point().value()) points.push_back(point_of(p));
    return points;
  }
  case Borehole::kSegments: {
    std::vector<Segment3> segments;
    segments.reserve(static_cast<std::size_t>(result->segments().value_size()));
    for (const auto& s : result->segments().value()) {
      if (!s.has_origin()) kyr_helper::panic("Field `origin` is Some");
      if (!s.has_destination()) kyr_helper::panic("Field `destination` is Some");
      segments.push_back(Segment3{point_of(s.origin()), point_of(s.destination())});
    }
    return segments;
  }
  case Borehole::BOREHOLE_NOT_SET: break;
  }
  kyr_helper::panic("Field `result` is Some.");
}

kyr_helper::Result<AreaLimiterAbi> area_limiter_from_proto(const AreaLimiter& limiter) {
  AreaLimiterAbi out;
  switch (limiter.selection_case()) {
  case AreaLimiter::kBox: {
    KYR_TRY(auto box, kyr_network::bounding_box_from_proto(limiter.box()));
    out.selection = box;
    break;
  }
  case AreaLimiter::kPolygon: {
    const auto& p = limiter.polygon();
    PolygonAbi polygon;
    polygon.source = GeometryDbIdAbi{kInvalidId};
    if (p.has_limitation()) {
      polygon.z_min = p.limitation().z_min();
      polygon.z_max = p.limitation().z_max();
    }
    polygon.rings.reserve(static_cast<std::size_t>(p.polygons_size()));
    for (const auto& ring : p.polygons()) {
      std::vector<Point> points;
      points.reserve(static_cast<std::size_t>(ring.points_size()));
      for (const auto& q : ring.points()) points.push_back(Point{q.x(), q.y(), 0.0});
      polygon.rings.push_back(std::move(points));
    }
    out.selection = std::move(polygon);
    break;
  }
  case AreaLimiter::SELECTION_NOT_SET: kyr_helper::panic("Field `selection` should be set.");
  }
  if (limiter.has_selection_srs()) out.requested_selection_srs = request_srs_from_proto(&limiter.selection_srs());
  out.load_mode = limiter.load_mode() == 1 ? LoadModeAbi::Mode0 : LoadModeAbi::Mode1;
  out.load_threshold =
      limiter.load_threshold() == 1 ? LoadThresholdAbi::Threshold0 : LoadThresholdAbi::Threshold1;
  if (limiter.has_safe_area_width()) out.safe_area_width = limiter.safe_area_width();
  out.load_primitives_touching_selection = limiter.load_primitives_touching_selection();
  return out;
}

kyr_helper::Result<LoadFeature2Request> download_params_to_load_request(const DownloadParamsAbi& params) {
  KYR_TRY(auto feature_id, first_feature_id(params));
  LoadFeature2Request request;
  request.set_feature_id(feature_id);
  request.set_with_lock(params.lock);
  request.set_skip_properties(params.skip_properties);
  if (params.requested_srs) {
    KYR_TRY(auto srs, request_srs_to_proto(*params.requested_srs));
    *request.mutable_srs() = std::move(srs);
  }
  if (params.simplex_property_ids)
    request.mutable_simplex_property_ids()->Add(params.simplex_property_ids->begin(),
                                                params.simplex_property_ids->end());
  auto* choice = request.mutable_choice();
  std::visit(
      [choice](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, version_selector::None>) choice->mutable_none();
        else if constexpr (std::is_same_v<V, version_selector::First>) choice->set_first_id(v.value);
        else choice->set_second_id(v.value);
      },
      params.version_selector);
  if (const auto& t = params.custom_transformation) {
    auto* extent = request.mutable_extent();
    auto set_point = [](::Point* p, const Point& v) {
      p->set_x(v.x);
      p->set_y(v.y);
      p->set_z(v.z);
    };
    set_point(extent->mutable_first_point(), t->translate);
    set_point(extent->mutable_second_point(), t->scale);
    extent->set_first_count(static_cast<std::int32_t>(t->x_axis_swap));
    extent->set_second_count(static_cast<std::int32_t>(t->y_axis_swap));
    extent->set_third_count(static_cast<std::int32_t>(t->z_axis_swap));
  }
  return request;
}

kyr_helper::Result<ConstrainedValueEntry> constrained_value_entry_from_proto(const ConstraintValueList& item) {
  ConstrainedKey key;
  switch (item.key_case()) {
  case ConstraintValueList::kIntKey: key.emplace<0>(item.int_key()); break;
  case ConstraintValueList::kFloatKey: key.emplace<1>(item.float_key()); break;
  case ConstraintValueList::kStringKey: key.emplace<2>(item.string_key()); break;
  case ConstraintValueList::kBoolKey: key.emplace<3>(item.bool_key()); break;
  case ConstraintValueList::KEY_NOT_SET:
    KYR_WARN("kyr3_api::constrained_attributes_api", "key field is not set");
    key.emplace<4>();
    break;
  }
  std::vector<ConstraintFieldValueAbi> values;
  values.reserve(static_cast<std::size_t>(item.fields_size()));
  for (const auto& f : item.fields()) {
    KYR_TRY(auto v, constraint_field_value_from_proto(f));
    values.push_back(std::move(v));
  }
  return ConstrainedValueEntry{std::move(key), std::move(values)};
}

namespace {

template <typename List>
std::vector<Point> points_of(const List& points) {
  std::vector<Point> out;
  out.reserve(static_cast<std::size_t>(points.size()));
  for (const auto& p : points) out.push_back(point_of(p));
  return out;
}

/// A list of lists of point lists (line strings or polygons).
template <typename Outer>
std::vector<std::vector<std::vector<Point>>> nested_points_of(const Outer& outer) {
  std::vector<std::vector<std::vector<Point>>> out;
  out.reserve(static_cast<std::size_t>(outer.value_size()));
  for (const auto& multi : outer.value()) {
    std::vector<std::vector<Point>> parts;
    parts.reserve(static_cast<std::size_t>(multi.value_size()));
    for (const auto& part : multi.value()) parts.push_back(points_of(part.value()));
    out.push_back(std::move(parts));
  }
  return out;
}

} // namespace

std::vector<FeatureAttributeAbi> feature_attributes_from_proto(
    const google::protobuf::RepeatedPtrField<FeatureAttributeDescription>& list) {
  std::vector<FeatureAttributeAbi> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const auto& a : list) out.push_back(feature_class::feature_attribute_from_proto(FeatureAttributeDescription(a)));
  return out;
}

FeatureCrossSectionAbi cross_section_item_from_proto(const CrossSectionResponse& item) {
  FeatureCrossSectionAbi out;
  out.feature_id = item.feature_id();
  if (!item.has_intersection()) return out;
  const auto& section = item.intersection();
  switch (section.result_case()) {
  case CrossSectionResponse::Intersection::kMultiPoints: {
    CrossSectionMultiPoints points;
    points.value.reserve(static_cast<std::size_t>(section.multi_points().value_size()));
    for (const auto& multi : section.multi_points().value()) points.value.push_back(points_of(multi.value()));
    out.result = std::move(points);
    break;
  }
  case CrossSectionResponse::Intersection::kMultiLines:
    out.result = CrossSectionMultiLineStrings{nested_points_of(section.multi_lines())};
    break;
  case CrossSectionResponse::Intersection::kMultiPolygons:
    out.result = CrossSectionMultiPolygons{nested_points_of(section.multi_polygons())};
    break;
  case CrossSectionResponse::Intersection::RESULT_NOT_SET: break;
  }
  return out;
}

} // namespace kyr3_api
