#pragma once
// Records of the model-tree exports that no other family uses: sorting criteria and orders,
// parent labels, the OGC children search's result, the box below a node and
// the geometry ids below it. The shared tree records (elements, node links, linked elements,
// property descriptions and values) live in stable_api/records.hpp.
//
// Every record travels as its fields in declared order (kyr_helper/codec.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr3_api/element_records.hpp"
#include "kyr3_api/named_codec.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

/// What children are ordered by: 0 an object property's name, 1 a dynamic colour scale's id.
using SortCriteriaAbi = std::variant<std::string, std::int64_t>;
static_assert(std::is_same_v<std::variant_alternative_t<0, SortCriteriaAbi>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<1, SortCriteriaAbi>, std::int64_t>);
/// Reads the criteria argument: the u32 kind (0 or 1), then a text or an i64.
kyr_helper::codec::Decoded<SortCriteriaAbi> decode_sort_criteria(kyr_helper::codec::Reader& r);

/// 0 Ascending, 1 Descending (also the wire numbers).
enum class SortOrderAbi : std::uint8_t { Ascending, Descending };

/// The label of a feature's parent at the asked rank.
struct DiVaLabelAbi {
  std::int64_t feature_id = 0;
  std::string diva_label;
  friend bool operator==(const DiVaLabelAbi&, const DiVaLabelAbi&) = default;
};

// The filter of the OGC children search, OgcFilterArguments, is in table_records.hpp.

/// 0 a feature, 1 an element.
using DivaContentAbi = std::variant<FeatureDescriptionAbi, DivaElementAbi>;
static_assert(std::is_same_v<std::variant_alternative_t<0, DivaContentAbi>, FeatureDescriptionAbi>);
static_assert(std::is_same_v<std::variant_alternative_t<1, DivaContentAbi>, DivaElementAbi>);

struct OgcChildAbi {
  DivaContentAbi content;
  NodeLinkAbi node_link;
  std::int32_t depth = 0;
  friend bool operator==(const OgcChildAbi&, const OgcChildAbi&) = default;
};

/// The server's counts, passed on unchanged, and the children in arrival order.
struct OgcChildrenResultAbi {
  std::uint64_t matched_features = 0;
  std::uint64_t returned_features = 0;
  std::vector<OgcChildAbi> content;
  friend bool operator==(const OgcChildrenResultAbi&, const OgcChildrenResultAbi&) = default;
};

/// The box below a node; `srs_id` -1 when the server gave its SRS by a definition.
struct DivaBboxAbi {
  BoundingBox bbox;
  std::int32_t srs_id = 0;
  friend bool operator==(const DivaBboxAbi&, const DivaBboxAbi&) = default;
};

struct LinkAndGeometryIdAbi {
  std::int64_t link_id = 0;
  std::int64_t geometry_id = 0;
  friend bool operator==(const LinkAndGeometryIdAbi&, const LinkAndGeometryIdAbi&) = default;
};

} // namespace kyr3_api

KYR3_NAMED_VARIANT_DECODER(kyr3_api::SortCriteriaAbi, kyr3_api::decode_sort_criteria);
KYR_CODEC_ENUM(kyr3_api::SortOrderAbi, 2);
KYR_CODEC_RECORD(kyr3_api::DiVaLabelAbi, feature_id, diva_label);
KYR_CODEC_RECORD(kyr3_api::OgcChildAbi, content, node_link, depth);
KYR_CODEC_RECORD(kyr3_api::OgcChildrenResultAbi, matched_features, returned_features, content);
KYR_CODEC_RECORD(kyr3_api::DivaBboxAbi, bbox, srs_id);
KYR_CODEC_RECORD(kyr3_api::LinkAndGeometryIdAbi, link_id, geometry_id);
