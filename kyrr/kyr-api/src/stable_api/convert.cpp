#include "stable_api/convert.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "collectors.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"

namespace kyr3_api::stable_api {

namespace {
constexpr std::string_view kTypesTarget = "kyr3_api::stable_api::types";
constexpr std::string_view kDivaTypesTarget = "kyr3_api::diva_api::types";

void expect(bool present, const char* text) {
  if (!present) kyr_helper::panic(text);
}
} // namespace

::BoundingBox bounding_box_to_proto(const BoundingBox& box) {
  ::BoundingBox out;
  auto* o = out.mutable_o();
  o->set_x(box.o.x);
  o->set_y(box.o.y);
  o->set_z(box.o.z);
  auto put = [](::Point* p, const kyr_geometry::Vec3& v) {
    p->set_x(v.u);
    p->set_y(v.v);
    p->set_z(v.w);
  };
  put(out.mutable_u(), box.u);
  put(out.mutable_v(), box.v);
  put(out.mutable_w(), box.w);
  return out;
}

// ---- data tables ---------------------------------------------------------------------------

::DataTableValue data_table_value_to_proto(const DataTableValueAbi& value) {
  ::DataTableValue out;
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) out.set_string_value(v);
        else if constexpr (std::is_same_v<V, std::int64_t>) out.set_int_value(v);
        else if constexpr (std::is_same_v<V, double>) out.set_double_value(v);
        else if constexpr (std::is_same_v<V, float>) out.set_float_value(v);
        else if constexpr (std::is_same_v<V, bool>) out.set_bool_value(v);
      },
      value);
  return out;
}

DataTableValueAbi data_table_value_from_proto(const ::DataTableValue& value) {
  switch (value.value_case()) {
  case ::DataTableValue::kBoolValue: return value.bool_value();
  case ::DataTableValue::kIntValue: return value.int_value();
  case ::DataTableValue::kDoubleValue: return value.double_value();
  case ::DataTableValue::kStringValue: return value.string_value();
  case ::DataTableValue::kFloatValue: return value.float_value();
  default: return DataTableNull{};
  }
}

namespace {
::DataTableColumn column_to_proto(const DataTableColumnAbi& column) {
  ::DataTableColumn out;
  out.set_column_type(db_property_data_type_to_proto(column.column_type));
  out.set_column_name(column.column_name);
  return out;
}

DataTableColumnAbi column_from_proto(::DataTableColumn&& c) {
  DataTableColumnAbi out;
  out.column_name = std::move(*c.mutable_column_name());
  out.column_type = db_property_data_type_from_proto(c.column_type());
  return out;
}
} // namespace

google::protobuf::RepeatedPtrField<::DataTableColumn> table_values_to_proto(const std::vector<DataTableColumnAbi>& columns) {
  google::protobuf::RepeatedPtrField<::DataTableColumn> out;
  out.Reserve(static_cast<int>(columns.size()));
  for (const auto& c : columns) *out.Add() = column_to_proto(c);
  return out;
}

::DataTableColumnValue record_key_to_proto(const DataTableColumnValueAbi& key) {
  ::DataTableColumnValue out;
  *out.mutable_column() = column_to_proto(key.column);
  *out.mutable_value() = data_table_value_to_proto(key.value);
  return out;
}

google::protobuf::RepeatedPtrField<::DataTableColumnValue>
record_values_to_proto(const std::vector<DataTableColumnValueAbi>& values) {
  google::protobuf::RepeatedPtrField<::DataTableColumnValue> out;
  out.Reserve(static_cast<int>(values.size()));
  // A cell of a record is converted as a key is.
  for (const auto& v : values) *out.Add() = record_key_to_proto(v);
  return out;
}

DataTableAbi table_values_from_proto(::DataTable&& table) {
  expect(table.has_table(), "table field is set");
  expect(table.has_primary_key_column(), "primary_key_column field is set");
  DataTableAbi out;
  out.table.table_name = std::move(*table.mutable_table()->mutable_table_name());
  out.table.schema_name = std::move(*table.mutable_table()->mutable_schema_name());
  out.primary_key_column = column_from_proto(std::move(*table.mutable_primary_key_column()));
  out.columns.reserve(static_cast<std::size_t>(table.columns_size()));
  for (auto& c : *table.mutable_columns()) out.columns.push_back(column_from_proto(std::move(c)));
  out.values.reserve(static_cast<std::size_t>(table.values_size()));
  for (const auto& v : table.values()) out.values.push_back(data_table_value_from_proto(v));
  out.row_count = static_cast<std::uint64_t>(table.row_count());
  return out;
}

// ---- model tree ----------------------------------------------------------------------------

NodeLinkAbi node_link_from_proto(const ::NodeLink& link) {
  return NodeLinkAbi{link.id(),       link.ref_id(),   target_type_from_proto(link.target_type()),
                     link.parent_id(), link.owner_id(), link.sibling_rank()};
}

LinkedElementAbi linked_element_from_proto(::LinkedElement&& linked) {
  expect(linked.has_element(), "element field is set");
  LinkedElementAbi out;
  out.element = diva_element_from_proto(std::move(*linked.mutable_element()));
  expect(linked.has_node_link(), "node_link field is set");
  out.node_link = node_link_from_proto(linked.node_link());
  out.child_count = linked.child_count();
  return out;
}

LinkedFeatureInfoAbi linked_feature_info_from_proto(::LinkedFeatureInfo&& linked) {
  expect(linked.has_feature_class_description(), "simple_feature_class_description field is set");
  LinkedFeatureInfoAbi out;
  out.simple_feature_class_description = feature_class::simple_feature_class_description_from_proto(
      std::move(*linked.mutable_feature_class_description()));
  expect(linked.has_feature_description(), "feature_description field is set");
  out.feature_description =
      feature_class::feature_description_from_proto(std::move(*linked.mutable_feature_description()));
  expect(linked.has_node_link(), "node_link field is set");
  out.node_link = node_link_from_proto(linked.node_link());
  return out;
}

ChildElementInfosAbi child_element_infos_from_proto(::GetAllChildElementInfosForNodeLinkResponse&& reply) {
  ChildElementInfosAbi out;
  out.element_children.reserve(static_cast<std::size_t>(reply.element_children_size()));
  for (auto& e : *reply.mutable_element_children()) out.element_children.push_back(linked_element_from_proto(std::move(e)));
  out.feature_children.reserve(static_cast<std::size_t>(reply.feature_children_size()));
  for (auto& f : *reply.mutable_feature_children())
    out.feature_children.push_back(linked_feature_info_from_proto(std::move(f)));
  return out;
}

ElementWithParentCountAbi element_with_parent_count_from_proto(::ElementWithParentCount&& item) {
  expect(item.has_element(), "element field is set");
  return ElementWithParentCountAbi{diva_element_from_proto(std::move(*item.mutable_element())), item.parent_count()};
}

DivaPropertyTypeAbi diva_property_type_from_proto(std::int32_t wire) {
  if (wire >= 0 && wire <= 4) return static_cast<DivaPropertyTypeAbi>(wire);
  KYR_WARN(kDivaTypesTarget, "Unknown enum variant for DivaPropertyTypeAbi value={}", wire);
  return DivaPropertyTypeAbi::UNKNOWN;
}

DivaAttributeValueAbi diva_attribute_value_from_proto(const ::DivaPropertyValueInner& value) {
  switch (value.value_case()) {
  case ::DivaPropertyValueInner::kIntValue: return value.int_value();
  case ::DivaPropertyValueInner::kDoubleValue: return value.double_value();
  case ::DivaPropertyValueInner::kBoolValue: return value.bool_value();
  case ::DivaPropertyValueInner::kStringValue: return value.string_value();
  case ::DivaPropertyValueInner::kNotSet: return DivaValueNotSet{};
  default:
    KYR_WARN(kDivaTypesTarget, "Unknown variant for `DivaPropertyValueInner`");
    return DivaValueNotSet{};
  }
}

kyr_helper::Result<DivaPropertyValueAbi> diva_property_value_from_proto(::DivaPropertyValue&& item) {
  expect(item.has_element_link(), "element_link field is set");
  auto& link = *item.mutable_element_link();
  expect(link.has_element(), "element field is set");
  expect(link.element().has_body(), "Field `body` is set.");
  expect(link.has_node_link(), "node_link field is set");
  expect(item.has_property(), "property field is set");
  DivaPropertyValueAbi out;
  out.element_link = linked_element_from_proto(std::move(link));
  auto& p = *item.mutable_property();
  out.property.id = p.id();
  out.property.name = std::move(*p.mutable_name());
  out.property.dtype = diva_property_type_from_proto(p.dtype());
  out.property.owner_id = p.owner_id();
  if (p.has_constrained_data())
    out.property.constrained_data = feature_class::constraint_data_from_proto(std::move(*p.mutable_constrained_data()));
  if (item.has_value()) {
    out.value = diva_attribute_value_from_proto(item.value());
  } else {
    KYR_WARN(kDivaTypesTarget, "value field is not set");
    out.value = DivaValueNotSet{};
  }
  out.constrained_values.reserve(static_cast<std::size_t>(item.constrained_values_size()));
  for (auto& v : *item.mutable_constrained_values()) {
    KYR_TRY(auto value, kyr_network::attribute_value_from_proto(std::move(v)));
    out.constrained_values.push_back(std::move(value));
  }
  return out;
}

// ---- feature values and SFS ----------------------------------------------------------------

namespace {
kyr_helper::Result<std::vector<FeatureAttributeValueAbi>>
attribute_values_from_proto(google::protobuf::RepeatedPtrField<::FeatureAttributeValue>& list) {
  std::vector<FeatureAttributeValueAbi> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (auto& v : list) {
    KYR_TRY(auto value, feature_class::feature_attribute_value_from_proto(std::move(v)));
    out.push_back(std::move(value));
  }
  return out;
}
} // namespace

kyr_helper::Result<FeatureAttributeValuesAbi>
feature_attribute_values_from_proto(::GetFeatureAttributeValuesResponse&& reply) {
  FeatureAttributeValuesAbi out;
  KYR_TRY(out.feature_attribute_values, attribute_values_from_proto(*reply.mutable_feature_attribute_values()));
  out.feature_name = std::move(*reply.mutable_feature_name());
  return out;
}

kyr_helper::Result<::FeatureAttribute> feature_attribute_to_proto(const FeatureAttributeInAbi& attribute) {
  ::FeatureAttribute out;
  out.set_id(attribute.attribute_id);
  KYR_TRY(auto value, kyr_network::attribute_value_to_proto(attribute.value));
  *out.mutable_value() = std::move(value);
  return out;
}

::AttachedImageMetadata attached_image_metadata_to_proto(const AttachedImageMetadata& metadata) {
  ::AttachedImageMetadata out;
  if (metadata.begin_image_coords) {
    out.mutable_begin_image_coords()->set_x(static_cast<std::uint32_t>(metadata.begin_image_coords->x));
    out.mutable_begin_image_coords()->set_y(static_cast<std::uint32_t>(metadata.begin_image_coords->y));
  }
  if (metadata.end_image_coords) {
    out.mutable_end_image_coords()->set_x(static_cast<std::uint32_t>(metadata.end_image_coords->x));
    out.mutable_end_image_coords()->set_y(static_cast<std::uint32_t>(metadata.end_image_coords->y));
  }
  out.set_depth_extension(metadata.depth_extension);
  out.set_original_filename(metadata.original_filename);
  return out;
}

AttachedImageMetadata attached_image_metadata_from_proto(const ::AttachedImageMetadata& m) {
  AttachedImageMetadata out;
  if (m.has_begin_image_coords())
    out.begin_image_coords = ImageCoordinates{static_cast<std::int32_t>(m.begin_image_coords().x()),
                                              static_cast<std::int32_t>(m.begin_image_coords().y())};
  if (m.has_end_image_coords())
    out.end_image_coords = ImageCoordinates{static_cast<std::int32_t>(m.end_image_coords().x()),
                                            static_cast<std::int32_t>(m.end_image_coords().y())};
  out.depth_extension = m.depth_extension();
  out.original_filename = m.original_filename();
  return out;
}

kyr_helper::Result<::AttributeMap> sub_feature_to_proto(const SubFeatureInInformation& sub) {
  ::AttributeMap out;
  out.set_subfeature_kind(sub.subfeature_kind);
  for (const auto& a : sub.attribute_values) {
    KYR_TRY(auto wire, feature_attribute_to_proto(a));
    *out.add_feature_attribute_values() = std::move(wire);
  }
  if (sub.image_metadata) *out.mutable_image_metadata() = attached_image_metadata_to_proto(*sub.image_metadata);
  return out;
}

kyr_helper::Status SfsDownloadCollector::add(::DownloadFeatureAsSfsResponse&& message) {
  if (message.has_lock()) lock_ = message.lock();
  if (!message.has_buffer()) return {};
  auto& chunk = *message.mutable_buffer();
  const std::int64_t id = chunk.has_chunk_id() ? chunk.chunk_id() : 0;
  if (id < 0 || static_cast<std::uint64_t>(id) > kMaxSfsPartIndex)
    return kyr_helper::fail_message(
        fmt::format("The server sent the chunk id {}, beyond the highest part index {}", id, kMaxSfsPartIndex));
  const std::string& bytes = chunk.buffer();
  if (bytes.size() > max_bytes_ - gathered_)
    return kyr_helper::fail_message(fmt::format(
        "The server sent more than {} bytes, the most an SFS download may hold", max_bytes_));
  gathered_ += bytes.size();
  const auto index = static_cast<std::size_t>(id);
  std::vector<ByteList>* target = &geometry_;
  if (chunk.chunk_type() == 1) target = &properties_;
  else if (chunk.chunk_type() == 2) target = &images_;
  if (target == &geometry_ && index >= geometry_.size()) {
    // The first chunk of a new part: its attribute values and sub-feature kind count.
    KYR_TRY(auto values, attribute_values_from_proto(*message.mutable_feature_attribute_values()));
    if (!message.has_subfeature_kind()) {
      if (!values.empty()) attribute_values_ = std::move(values);
    } else {
      SubFeatureOutInformationAbi sub;
      sub.attribute_values = std::move(values);
      sub.subfeature_kind = message.subfeature_kind();
      if (message.has_image_metadata()) sub.image_metadata = attached_image_metadata_from_proto(message.image_metadata());
      sub_features_.push_back(std::move(sub));
    }
  }
  if (index >= target->size()) target->resize(index + 1);
  auto& buffer = (*target)[index];
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  return {};
}

DownloadSfsResultAbi SfsDownloadCollector::finish() && {
  DownloadSfsResultAbi out;
  const std::size_t keep = std::max<std::size_t>(1, sub_features_.size());
  if (geometry_.size() > keep) {
    std::size_t dropped_bytes = 0;
    for (std::size_t i = keep; i < geometry_.size(); ++i) dropped_bytes += geometry_[i].size();
    KYR_WARN(kTypesTarget,
             "The download holds {} parts but only {} sub-feature records; parts {} to {} ({} bytes) are left out",
             geometry_.size(), sub_features_.size(), keep, geometry_.size() - 1, dropped_bytes);
    geometry_.resize(keep);
  }
  out.attached_image_data.resize(geometry_.size());
  for (std::size_t i = 0; i < images_.size() && i < geometry_.size(); ++i)
    if (!images_[i].empty()) out.attached_image_data[i] = std::move(images_[i]);
  out.geometry = std::move(geometry_);
  out.property_values = std::move(properties_);
  out.lock = std::move(lock_);
  out.attribute_values = std::move(attribute_values_);
  out.subfeature_information = std::move(sub_features_);
  return out;
}

} // namespace kyr3_api::stable_api
