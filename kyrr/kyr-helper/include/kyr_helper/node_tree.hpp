#pragma once
// The feature tree of the IFC writer's options: model elements and features with their parents,
// read from JSON and reduced to a map from an element's name to its direct children's names.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// One entry of the JSON text.
struct FeatureJsonItem {
  std::string abbr;                // identifier that other items' parents refer to
  std::string class_type;          // "feature", "modelElement", "modelElementRoot" or empty
  std::string name;                // the name written into the result
  std::vector<std::string> parent; // identifiers of parent items
};
KYR_DEBUG_RECORD(FeatureJsonItem, "FeatureJsonItem", abbr, class_type, name, parent)

/// Element name -> names of its direct children in input order (sorted by name for a stable
/// order).
using NodeTree = std::map<std::string, std::vector<std::string>>;

/// Reads a JSON array of items, or an object whose key "diva" holds that array, and builds the
/// tree. Empty text gives an empty tree. Malformed JSON, a missing "abbr" or "name", a duplicate
/// key, a wrong value type or a missing "diva" fail.
Result<NodeTree> node_tree_from_json(std::string_view text);

/// Builds the tree from items in input order (items it cannot use are skipped).
NodeTree build_node_tree(const std::vector<FeatureJsonItem>& items);

} // namespace kyr_helper
