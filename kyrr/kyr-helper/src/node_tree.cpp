#include "kyr_helper/node_tree.hpp"

#include <set>

#include <nlohmann/json.hpp>

namespace kyr_helper {

namespace {

using nlohmann::json;

// Validates the syntax and notes the first object key given twice (the text is read on: only a
// syntax error stops the check).
class DuplicateKeyCheck final : public nlohmann::json_sax<json> {
public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second && duplicate.empty()) duplicate = "duplicate field `" + k + "`";
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

  std::string error;     ///< the syntax error
  std::string duplicate; ///< the first duplicate key

private:
  std::vector<std::set<std::string>> keys_;
};

std::string kind_of(const json& j) {
  switch (j.type()) {
  case json::value_t::null: return "unit value";
  case json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
  case json::value_t::string: return fmt::format("string {}", j.dump());
  case json::value_t::array: return "sequence";
  case json::value_t::object: return "map";
  default: return fmt::format("number {}", j.dump());
  }
}

std::unexpected<ErrorReport> invalid_type(const json& j, std::string_view expected) {
  return fail_message(fmt::format("invalid type: {}, expected {}", kind_of(j), expected));
}

Result<FeatureJsonItem> read_item(const json& j) {
  if (!j.is_object()) return invalid_type(j, "struct FeatureJsonItem");
  FeatureJsonItem item;
  bool has_abbr = false, has_name = false;
  for (const auto& [key, value] : j.items()) {
    if (key == "abbr" || key == "name" || key == "classType") {
      if (!value.is_string()) return invalid_type(value, "a string");
      if (key == "abbr") {
        item.abbr = value.get<std::string>();
        has_abbr = true;
      } else if (key == "name") {
        item.name = value.get<std::string>();
        has_name = true;
      } else {
        item.class_type = value.get<std::string>();
      }
    } else if (key == "parent") {
      if (value.is_string()) {
        item.parent.push_back(value.get<std::string>());
      } else if (value.is_array()) {
        for (const auto& p : value) {
          if (!p.is_string()) return invalid_type(p, "A string or sequence of strings");
          item.parent.push_back(p.get<std::string>());
        }
      } else {
        return invalid_type(value, "A string or sequence of strings");
      }
    }
  }
  if (!has_abbr) return fail_message("missing field `abbr`");
  if (!has_name) return fail_message("missing field `name`");
  return item;
}

Result<std::vector<FeatureJsonItem>> read_items(const json& j) {
  std::vector<FeatureJsonItem> items;
  for (const auto& e : j) {
    KYR_TRY(auto item, read_item(e));
    items.push_back(std::move(item));
  }
  return items;
}

} // namespace

NodeTree build_node_tree(const std::vector<FeatureJsonItem>& items) {
  std::map<std::string, std::vector<const FeatureJsonItem*>> children; // parent abbr -> children
  std::vector<const FeatureJsonItem*> roots;
  for (const auto& item : items) {
    if (item.abbr.find(".scale") != std::string::npos) continue;
    const auto& t = item.class_type;
    if (!(t.empty() || t == "feature" || t == "modelElement" || t == "modelElementRoot")) continue;
    for (const auto& p : item.parent) {
      if (p.find(".scale") != std::string::npos) continue;
      children[p].push_back(&item);
      break;
    }
    if (t != "feature") roots.push_back(&item);
  }
  NodeTree tree;
  for (const auto* root : roots) {
    const auto it = children.find(root->abbr);
    if (it == children.end() || it->second.empty()) continue;
    std::vector<std::string> names;
    names.reserve(it->second.size());
    for (const auto* c : it->second) names.push_back(c->name);
    tree[root->name] = std::move(names);
  }
  return tree;
}

Result<NodeTree> node_tree_from_json(std::string_view text) {
  if (text.empty()) return NodeTree{};
  DuplicateKeyCheck check;
  if (!json::sax_parse(text, &check)) return fail_message(check.error);
  const json doc = json::parse(text);

  // The array form; when it does not fit, the object form is read and its error is the one
  // reported (a key given twice in the array form is that form's failure, not the text's).
  if (doc.is_array() && check.duplicate.empty())
    if (auto items = read_items(doc)) return build_node_tree(*items);

  if (!doc.is_object()) return invalid_type(doc, "struct PartialWebJson");
  if (!check.duplicate.empty()) return fail_message(check.duplicate);
  const auto diva = doc.find("diva");
  if (diva == doc.end()) return fail_message("missing field `diva`");
  if (!diva->is_array()) return invalid_type(*diva, "a sequence");
  KYR_TRY(auto items, read_items(*diva));
  return build_node_tree(items);
}

} // namespace kyr_helper
