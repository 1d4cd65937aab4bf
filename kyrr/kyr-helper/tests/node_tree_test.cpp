/*
 * Checks how a JSON list of items becomes a map from a node's name to the names of its children.
 * Items link to their parents by abbr, but the tree holds names. The first tests compare whole
 * trees; the last one goes through inputs that must fail and looks for a telling part of each
 * message.
 */
#include "kyr_helper/node_tree.hpp"

#include <gtest/gtest.h>

namespace kyr_helper {
namespace {

// F2 lists three parents, one of them a .scale entry, and lands under E alone, not under Model as
// well. F3 has just a .scale parent and F4 spells its class with a capital, so neither appears.
// Lonely has no children and gets no entry.
const char* kItems = R"([
  {"abbr": "root", "classType": "modelElementRoot", "name": "Model"},
  {"abbr": "e1", "classType": "modelElement", "name": "E", "parent": "root", "extra": [1, {"x": 2}]},
  {"abbr": "f1", "classType": "feature", "name": "F1", "parent": ["e1"]},
  {"abbr": "f2", "classType": "feature", "name": "F2", "parent": ["a.scale.b", "e1", "root"]},
  {"abbr": "f3", "classType": "feature", "name": "F3", "parent": "x.scale"},
  {"abbr": "f4", "classType": "Feature", "name": "F4", "parent": "e1"},
  {"abbr": "s.scale", "name": "S", "parent": "e1"},
  {"abbr": "lonely", "name": "Lonely"}
])";

TEST(NodeTree, BuildsChildrenOfRoots) {
  auto tree = node_tree_from_json(kItems);
  ASSERT_TRUE(tree) << tree.error().chain();
  const NodeTree expected = {{"Model", {"E"}}, {"E", {"F1", "F2"}}};
  EXPECT_EQ(*tree, expected);
  // Keys print in sorted order, so E comes before Model although Model is the root.
  EXPECT_EQ(debug_text(*tree), R"({"E": ["F1", "F2"], "Model": ["E"]})");
}

TEST(NodeTree, ObjectFormGivesTheSameTree) {
  const std::string object = std::string(R"({"other": 1, "diva": )") + kItems + "}";
  auto a = node_tree_from_json(kItems);
  auto b = node_tree_from_json(object);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(node_tree_from_json("")->empty());
  // White space after the array is accepted; other text there is a parse error, as ReadingErrors
  // shows.
  EXPECT_TRUE(node_tree_from_json("[]  \n")->empty());
}

TEST(NodeTree, LaterRootOfTheSameNameReplacesEarlier) {
  auto tree = node_tree_from_json(R"([
    {"abbr": "r1", "name": "R"}, {"abbr": "r2", "name": "R"},
    {"abbr": "a", "classType": "feature", "name": "A", "parent": "r1"},
    {"abbr": "b", "classType": "feature", "name": "B", "parent": "r2"}])");
  ASSERT_TRUE(tree);
  // The map is keyed by name, so r2's list takes the place of r1's and A is lost; the two lists
  // are not merged.
  EXPECT_EQ(*tree, (NodeTree{{"R", {"B"}}}));
}

TEST(NodeTree, ReadingErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"{", "parse error"},
      {"[] x", "parse error"},
      {R"([{"abbr": "a"}])", "expected struct PartialWebJson"}, // the object form's error is reported
      {R"({"diva": [{"abbr": "a"}]})", "missing field `name`"},
      {R"({"diva": [{"name": "a"}]})", "missing field `abbr`"},
      {R"({"diva": [{"abbr": "a", "name": "n", "abbr": "b"}]})", "duplicate field `abbr`"},
      {R"({"diva": [], "diva": []})", "duplicate field `diva`"},
      // A key given twice in the array form fails that form; the object form's error is reported.
      {R"([{"abbr": "a", "name": "n", "abbr": "b"}])", "invalid type: sequence, expected struct PartialWebJson"},
      {R"({"diva": [{"abbr": "a", "name": "n", "parent": 5}]})", "expected A string or sequence of strings"},
      {R"({"diva": [{"abbr": "a", "name": "n", "parent": ["x", 1]}]})", "expected A string or sequence of strings"},
      {R"({"diva": [{"abbr": 1, "name": "n"}]})", "expected a string"},
      {R"({"diva": [3]})", "expected struct FeatureJsonItem"},
      {R"({"nodiva": []})", "missing field `diva`"},
      {"42", "expected struct PartialWebJson"},
  };
  for (const auto& [text, part] : cases) {
    auto r = node_tree_from_json(text);
    ASSERT_FALSE(r) << text;
    // Looking for a part leaves the rest of the message free to change.
    EXPECT_NE(r.error().display().find(part), std::string::npos) << text << " -> " << r.error().display();
  }
}

} // namespace
} // namespace kyr_helper
