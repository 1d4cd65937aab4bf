#pragma once
// The header parameters of the three upload streams, the metadata and property entries that a
// header is built from, and the three header constructors. The stream traits tie each stream to
// its parameters, its call and what it can carry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_common.pb.h"
#include "kyr_feature.grpc.pb.h"
#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_geometry_hull.grpc.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_helper/error.hpp"
#include "kyr_network/sending_geometry/header.hpp"
#include "kyr_network/sending_geometry/property.hpp"
#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

/// Header parameters of the create stream, copied into every collection and part.
struct CreateParams {
  std::string name;
  std::vector<::FeatureAttribute> attribute_values; // the caller's own, already in wire form
  ::RequestSrs srs;
  std::int64_t feature_class_id = 0;
  std::int64_t commit_id = 0;
  std::optional<kyr_geometry::AttributeMapping> attribute_mapping;
  std::int32_t coordinate_system = 0;
};

/// Header parameters of the update stream.
struct UpdateParams {
  std::string text; // goes into field 10 of the update header
  std::vector<::FeatureAttribute> attribute_values;
  std::optional<::RequestSrs> srs;
  std::uint64_t geometry_id = 0;
  std::optional<kyr_geometry::AttributeMapping> attribute_mapping;
  bool flag = false; // goes into field 16
};

/// The hull stream keeps only the stored geometry whose latest version receives the hull.
struct HullParams {
  std::uint64_t geometry_id = 0;
};

/// Name, attributes, origin and time flag of a collection or part.
struct UploadMetadata {
  std::string name;
  kyr_geometry::AttributeList attributes;
  kyr_geometry::Point origin;
  bool temporal_z_axis = false;
};

/// One property of a geometry as the upload declares it: its description and the feature
/// property id drawn for it (none: the property gets no header and its values are not sent).
struct PropertyIdEntry {
  PropertyDescription description;
  std::optional<std::int64_t> feature_property_id;
};

/// The description a part sender's property list is made from (uploaded when it has an id).
std::vector<PropertyDescription> property_descriptions(std::span<const PropertyIdEntry> entries);

/// The wire property type of a value type.
::PropertyDataType wire_property_type(kyr_geometry::PropertyValueType type);

/// The property headers: one per entry with a feature property id, in entry order; the position
/// of a header is the property number its buffers carry.
std::vector<::PropertyHeader> make_property_headers(std::span<const PropertyIdEntry> entries);

/// The feature attribute values of a header: the metadata's attributes as the mapping admits
/// them (id -1 without a mapping), then the parameters' own values. A text that is not UTF-8
/// cannot be sent and fails.
kyr_helper::Result<std::vector<::FeatureAttribute>> make_attribute_values(
    const kyr_geometry::AttributeList& attributes,
    const std::optional<kyr_geometry::AttributeMapping>& mapping,
    std::span<const ::FeatureAttribute> own_values);

/// What a header constructor is given besides the stream's parameters.
struct HeaderInput {
  const UploadMetadata* metadata = nullptr; // absent for no metadata
  std::int32_t feature_type = 0;
  std::span<const PropertyIdEntry> properties;
  const ::GridExtras* grid_extras = nullptr;
  GeometryId id{};
  std::optional<GeometryId> belongs_to;
};

kyr_helper::Result<::CreateHeader> make_header(const CreateParams& params, const HeaderInput& in);
kyr_helper::Result<::UpdateHeader> make_update_header(const UpdateParams& params,
                                                      const HeaderInput& in);
::HullHeader make_hull_header(const HullParams& params, const HeaderInput& in);

/// What each stream is: its parameters, its reply, its call, and what it carries beside points,
/// primitives, headers and footers.
template <UploadStreamKind S>
struct UploadTraits;

template <>
struct UploadTraits<CreateStream> {
  using Params = CreateParams;
  using Reply = ::FeatureDescription;
  using Stub = ::KyrFeatureApi::Stub;
  static constexpr auto kPrepare = &Stub::PrepareAsynccreate_feature2;
  static constexpr bool kDrawsPropertyIds = true;
  static constexpr bool kCarriesGridData = true; // flags, heights, split nodes, cell faces
  static kyr_helper::Result<::CreateHeader> header(const Params& p, const HeaderInput& in) {
    return make_header(p, in);
  }
  static std::string operation(const Params& p) { return "the upload of feature '" + p.name + "'"; }
};

template <>
struct UploadTraits<UpdateStream> {
  using Params = UpdateParams;
  using Reply = ::Void;
  using Stub = ::KyrFeatureApi::Stub;
  static constexpr auto kPrepare = &Stub::PrepareAsyncupdate_feature2;
  static constexpr bool kDrawsPropertyIds = true;
  static constexpr bool kCarriesGridData = true;
  static kyr_helper::Result<::UpdateHeader> header(const Params& p, const HeaderInput& in) {
    return make_update_header(p, in);
  }
  static std::string operation(const Params& p) {
    return "the upload of feature " + std::to_string(p.geometry_id);
  }
};

template <>
struct UploadTraits<HullStream> {
  using Params = HullParams;
  using Reply = ::GeometryHull;
  using Stub = ::KyrGeometryHullApi::Stub;
  static constexpr auto kPrepare = &Stub::PrepareAsyncupload_hull_for_latest_geometry;
  static constexpr bool kDrawsPropertyIds = false;
  static constexpr bool kCarriesGridData = false;
  static kyr_helper::Result<::HullHeader> header(const Params& p, const HeaderInput& in) {
    return make_hull_header(p, in);
  }
  static std::string operation(const Params& p) {
    return "the upload of the hull of feature " + std::to_string(p.geometry_id);
  }
};

/// The header maker of one geometry: the stream's parameters, the metadata, the geometry type
/// and the property entries; the opening supplies ids and grid extras.
template <UploadStreamKind S>
class PartHeaderMaker final : public HeaderMaker<S> {
public:
  PartHeaderMaker(const typename UploadTraits<S>::Params& params,
                  const std::optional<UploadMetadata>& metadata, std::int32_t feature_type,
                  std::span<const PropertyIdEntry> properties)
      : params_(params), metadata_(metadata), feature_type_(feature_type),
        properties_(properties) {}

  kyr_helper::Result<typename S::Header> make_header(const HeaderContext& context) override {
    HeaderInput in{.metadata = metadata_ ? &*metadata_ : nullptr,
                   .feature_type = feature_type_,
                   .properties = properties_,
                   .grid_extras = extras_override_ ? extras_override_ : context.grid_extras,
                   .id = context.geometry_id,
                   .belongs_to = context.parent_id};
    return UploadTraits<S>::header(params_, in);
  }

  /// Grid extras that replace the opening's own (the s-grid's description).
  void set_grid_extras(const ::GridExtras* extras) { extras_override_ = extras; }

private:
  const typename UploadTraits<S>::Params& params_;
  const std::optional<UploadMetadata>& metadata_;
  std::int32_t feature_type_;
  std::span<const PropertyIdEntry> properties_;
  const ::GridExtras* extras_override_ = nullptr;
};

} // namespace kyr_network::sending_geometry
