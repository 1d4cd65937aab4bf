#pragma once
// Conversions between the stable services' records and their messages, and the gathering of an
// SFS download's reply stream into parts. From the wire: a missing part that a record must have
// aborts the operation (a panic naming the field); unknown enumeration numbers become the
// record's unknown variant with a warning. To the wire: an unknown variant aborts with "Sending a
// Unknown value is not supported" before anything is sent. Included by .cpp files and tests
// only: it brings in generated message headers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr_data_table.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_helper/error.hpp"
#include "kyr_stable_feature.pb.h"

namespace kyr3_api::stable_api {

/// The wire box: all four vectors present, each x, y, z from the box's components.
::BoundingBox bounding_box_to_proto(const BoundingBox& box);

// ---- data tables ---------------------------------------------------------------------------
/// A cell by meaning: String 4, Int 2, Float64 3, Float32 5, Bool 1; null sets no case.
::DataTableValue data_table_value_to_proto(const DataTableValueAbi& value);
DataTableValueAbi data_table_value_from_proto(const ::DataTableValue& value);
/// The columns that a table read asks for, in the caller's order.
google::protobuf::RepeatedPtrField<::DataTableColumn> table_values_to_proto(const std::vector<DataTableColumnAbi>& columns);
/// The cells of a record to insert or to set, in the caller's order; column and value always
/// present.
google::protobuf::RepeatedPtrField<::DataTableColumnValue>
record_values_to_proto(const std::vector<DataTableColumnValueAbi>& values);
/// The key of the record to delete or to update; column and value always present.
::DataTableColumnValue record_key_to_proto(const DataTableColumnValueAbi& key);
/// A table read's reply. The table and its key column are mandatory ("table field is set",
/// "primary_key_column field is set").
DataTableAbi table_values_from_proto(::DataTable&& table);

// ---- model tree ----------------------------------------------------------------------------
NodeLinkAbi node_link_from_proto(const ::NodeLink& link);
/// Element, its body and the node link are mandatory, checked in this order.
LinkedElementAbi linked_element_from_proto(::LinkedElement&& linked);
/// Class description, feature description and node link are mandatory, in this order.
LinkedFeatureInfoAbi linked_feature_info_from_proto(::LinkedFeatureInfo&& linked);
ChildElementInfosAbi child_element_infos_from_proto(::GetAllChildElementInfosForNodeLinkResponse&& reply);
/// The element and its body are mandatory.
ElementWithParentCountAbi element_with_parent_count_from_proto(::ElementWithParentCount&& item);
DivaPropertyTypeAbi diva_property_type_from_proto(std::int32_t wire);
/// An unset value is NotSet with a warning.
DivaAttributeValueAbi diva_attribute_value_from_proto(const ::DivaPropertyValueInner& value);
/// Element link, element, body, node link and property are mandatory, in this order; a missing
/// value is NotSet with the warning "value field is not set".
kyr_helper::Result<DivaPropertyValueAbi> diva_property_value_from_proto(::DivaPropertyValue&& item);

// ---- feature values and SFS ----------------------------------------------------------------
/// The attribute's description is mandatory ("description field is set").
kyr_helper::Result<FeatureAttributeValuesAbi>
feature_attribute_values_from_proto(::GetFeatureAttributeValuesResponse&& reply);
/// An attribute value as sent: empty name, the id, the value (NotSet as the empty marker).
kyr_helper::Result<::FeatureAttribute> feature_attribute_to_proto(const FeatureAttributeInAbi& attribute);
::AttachedImageMetadata attached_image_metadata_to_proto(const AttachedImageMetadata& metadata);
AttachedImageMetadata attached_image_metadata_from_proto(const ::AttachedImageMetadata& metadata);
kyr_helper::Result<::AttributeMap> sub_feature_to_proto(const SubFeatureInInformation& sub);

/// Sorts the messages of an SFS download into parts, one message at a time, in arrival order.
class SfsDownloadCollector {
public:
  explicit SfsDownloadCollector(std::uint64_t max_bytes = kMaxSfsDownloadBytes) : max_bytes_(max_bytes) {}
  /// Takes one reply message. Fails when its chunk id exceeds the part bound, its bytes would
  /// take the gathered total beyond `max_bytes`, or one of its attribute values does not convert.
  kyr_helper::Status add(::DownloadFeatureAsSfsResponse&& message);
  /// The result after the stream's normal end.
  DownloadSfsResultAbi finish() &&;
  /// The lock that the stream granted so far, if any.
  const std::optional<std::string>& lock() const { return lock_; }

private:
  std::vector<ByteList> geometry_;
  std::vector<ByteList> properties_;
  std::vector<ByteList> images_;
  std::optional<std::string> lock_;
  std::vector<FeatureAttributeValueAbi> attribute_values_;
  std::vector<SubFeatureOutInformationAbi> sub_features_;
  std::uint64_t max_bytes_;
  std::uint64_t gathered_ = 0;
};

/// Drains a DownloadFeatureAsSfs stream (`next()` gives a message, none at the end, or an error;
/// `abandon()` cancels it) into the parts of the download. A message the collector refuses
/// abandons the stream. A download that fails after the server granted its lock gives the lock
/// back through `release` (a callable taking the key and answering a Status), so the feature is
/// not left locked without anyone holding the key; a failed release is added to the error.
template <typename Stream, typename Release>
kyr_helper::Result<DownloadSfsResultAbi> collect_sfs_download(Stream& stream, Release&& release) {
  SfsDownloadCollector collector;
  auto fail = [&](kyr_helper::ErrorReport error) -> kyr_helper::Result<DownloadSfsResultAbi> {
    if (collector.lock()) {
      if (auto released = release(*collector.lock()); !released)
        error.context("The lock " + *collector.lock() + " granted for the download could not be released");
    }
    return std::unexpected(std::move(error));
  };
  for (;;) {
    auto message = stream.next();
    if (!message) return fail(std::move(message).error());
    if (!*message) break;
    if (auto s = collector.add(std::move(**message)); !s) {
      stream.abandon();
      return fail(std::move(s).error());
    }
  }
  return std::move(collector).finish();
}

} // namespace kyr3_api::stable_api
