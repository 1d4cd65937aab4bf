#pragma once
// Gathering the reply stream of a server-streaming call into one list: every message is
// converted as it arrives, in arrival order; the stream's first failure ends the gathering and
// drops what was gathered; a message that lacks a part it must have aborts the operation.
// A stream is anything with `next()` -> Result<optional<Message>> (the handle's SessionStream).
// Included by .cpp files only: it brings in generated message headers.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "colormaps_api/convert.hpp"
#include "kyr3_api/element_records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_common.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_helper/error.hpp"
#include "feature_class/convert.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api {

template <typename Stream>
using StreamMessage =
    typename std::remove_cvref_t<decltype(*std::declval<Stream&>().next())>::value_type;

namespace detail {
template <typename T>
struct Gathered {
  using type = T;
  static constexpr bool fallible = false;
};
template <typename T>
struct Gathered<kyr_helper::Result<T>> {
  using type = T;
  static constexpr bool fallible = true;
};
template <typename Stream, typename Convert>
using GatheredOf = Gathered<std::invoke_result_t<Convert&, StreamMessage<Stream>&&>>;
} // namespace detail

/// The converted messages of `stream` in arrival order, or the stream's failure. `convert`
/// returns the record, or a Result of it whose failure ends the gathering.
template <typename Stream, typename Convert>
kyr_helper::Result<std::vector<typename detail::GatheredOf<Stream, Convert>::type>> collect_stream(Stream& stream,
                                                                                                 Convert convert) {
  std::vector<typename detail::GatheredOf<Stream, Convert>::type> out;
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) return out;
    if constexpr (detail::GatheredOf<Stream, Convert>::fallible) {
      KYR_TRY(auto item, convert(std::move(*message)));
      out.push_back(std::move(item));
    } else {
      out.push_back(convert(std::move(*message)));
    }
  }
}

/// Waits for the end of `stream`, dropping every message; its failure, if any.
template <typename Stream>
kyr_helper::Status drain_stream(Stream& stream) {
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) return {};
  }
}

/// An element: its id, and its label and owner from the body, which must be present.
inline DivaElementAbi diva_element_from_proto(::DivaElement&& element) {
  if (!element.has_body()) kyr_helper::panic("Field `body` is set.");
  auto* body = element.mutable_body();
  return DivaElementAbi{element.id(), std::move(*body->mutable_label()), body->owner_id()};
}

/// ListAllElements, ListModelsOfFeature: the elements.
template <typename Stream>
kyr_helper::Result<std::vector<DivaElementAbi>> collect_diva_elements(Stream& stream) {
  return collect_stream(stream, [](::DivaElement&& m) { return diva_element_from_proto(std::move(m)); });
}

/// ListDivaPropertyValues (of the model-management service and of its stable twin): the values,
/// each converted as it arrives; a value the conversion refuses ends the gathering with its
/// failure.
template <typename Stream>
kyr_helper::Result<std::vector<DivaPropertyValueAbi>> collect_diva_property_values(Stream& stream) {
  return collect_stream(stream, [](::DivaPropertyValue&& m) { return stable_api::diva_property_value_from_proto(std::move(m)); });
}

/// ListCommits, ListCommitsByFeature: the commits (a commit without its time aborts with
/// "Timestamp field is set").
template <typename Stream>
kyr_helper::Result<std::vector<CommitAbi>> collect_commits(Stream& stream) {
  return collect_stream(stream, [](::CommitDesc&& m) { return commit_desc_from_proto(m); });
}

/// GetFeatureClassDescriptions: each class with its feature count (a message without its
/// description aborts with "feature_class_description field is set").
template <typename Stream>
kyr_helper::Result<std::vector<SimpleFeatureClassDescriptionWithFeatureCountAbi>>
collect_feature_class_descriptions(Stream& stream) {
  return collect_stream(stream, [](::SimpleFeatureClassDescriptionWithFeatureCount&& m) {
    if (!m.has_feature_class_description()) kyr_helper::panic("feature_class_description field is set");
    return SimpleFeatureClassDescriptionWithFeatureCountAbi{
        feature_class::simple_feature_class_description_from_proto(std::move(*m.mutable_feature_class_description())),
        m.feature_count()};
  });
}

/// ListElements: each element with its parent count (a message without its element aborts with
/// "element field is set", an element without its body with "Field `body` is set.").
template <typename Stream>
kyr_helper::Result<std::vector<ElementWithParentCountAbi>> collect_linked_elements(Stream& stream) {
  return collect_stream(stream, [](::ElementWithParentCount&& m) {
    return stable_api::element_with_parent_count_from_proto(std::move(m));
  });
}

/// setup_feature_class_widget, get_feature_description_with_subgeometries: the features with
/// their attribute values (a message the conversion refuses ends the gathering).
template <typename Stream>
kyr_helper::Result<std::vector<FeatureWithSubgeometriesAbi>> collect_features_with_subgeometries(Stream& stream) {
  return collect_stream(stream, [](::FeatureWithAttributes&& m) {
    return feature_class::feature_with_subgeometries_from_proto(std::move(m));
  });
}

/// reset_full_model: every feature class with its aliases and feature count.
template <typename Stream>
kyr_helper::Result<std::vector<FeatureClassDataAbi>> collect_reset_full_model_classes(Stream& stream) {
  return collect_stream(stream, [](::FeatureClassData&& m) { return feature_class::feature_class_data_from_proto(std::move(m)); });
}

/// ListColorscales: each scale converted as it arrives (a scale without its no-data colour
/// aborts with "ndv_color field is set").
template <typename Stream>
kyr_helper::Result<std::vector<dynamic_color_scales::ColorScaleAbi>> collect_color_scales(Stream& stream) {
  return collect_stream(stream, [](::DynamicColorScale&& m) {
    return dynamic_color_scales::color_scale_from_proto(std::move(m));
  });
}

} // namespace kyr3_api
