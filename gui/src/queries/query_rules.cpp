/*
 * Holds the rules themselves and the cache of attributes and values they are built from. A Rule
 * wraps a variant with one alternative per attribute type, and showing, editing, testing and
 * saving it are done by visiting that variant. Rules are written to JSON and read back with strict
 * checks that throw on malformed input. The cache collects the usable attributes of the feature
 * classes in setup(); values are then obtained in three separate steps, request, read and store,
 * so that the slow read can run on another thread without touching the cache.
 */
#include "kyr_gui/queries/query_rules.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include <nlohmann/json.hpp>

#include <QHash>

#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <typeinfo>

namespace KYR::ClientGUI {

using ClientUtils::TableAttributeDesc;
using ClientUtils::TableAttributeVal;
using nlohmann::json;

namespace {

// Indexed by the number of the NumberOp, so the order must follow the enum. The same texts appear
// in the operator box and in saved rules; changing one makes rules saved with the old text
// unreadable.
constexpr std::array<const char*, 6> kNumberOpTexts = {"=", "!=", ">", ">=", "<", "<="};

// Joins several lambdas into one visitor, from which std::visit picks the overload for the
// alternative held. Leaving out an alternative is a compile error, so a new kind of rule shows up
// wherever this is used with explicit types.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide that lets the type be worked out from the lambdas in braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Integer columns hold 32-bit (Int32) or 64-bit (Serial, Int64) values; both compare in 64 bits.
std::int64_t readInteger(const TableAttributeVal& value) {
    // The type actually held is asked for, since the attribute type Integer does not tell the two
    // widths apart. Whatever is not 32-bit is read as 64-bit.
    if (value.getBoostAny().type() == typeid(std::int32_t)) return value.getAs<std::int32_t>();
    return value.getAs<std::int64_t>();
}

// Float columns hold 4-byte values, Double columns 8-byte ones.
double readFloat(const TableAttributeVal& value) {
    // Widening a float to double is exact, so the read itself does not alter a stored value.
    if (value.getBoostAny().type() == typeid(float)) return value.getAs<float>();
    return value.getAs<double>();
}

// With doubles, a NaN column value satisfies NotEqual and none of the others. An operator outside
// the enum matches nothing.
template <class T>
bool compare(NumberOp op, T value, T rule) {
    switch (op) {
    case NumberOp::Equal: return value == rule;
    case NumberOp::NotEqual: return value != rule;
    case NumberOp::Greater: return value > rule;
    case NumberOp::GreaterEqual: return value >= rule;
    case NumberOp::Less: return value < rule;
    case NumberOp::LessEqual: return value <= rule;
    }
    return false;
}

// Returns a reference into the parsed document, so the document must outlive its use. A missing
// key throws with the name of the field.
const json& member(const json::object_t& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error(std::string("field ") + key + " not found");
    return found->second;
}

// The key serves only the error message; the value has been looked up already. The reference leads
// into that value.
const std::string& stringMember(const json& value, const char* key) {
    if (!value.is_string()) throw std::runtime_error(std::string("field ") + key + " is not a string");
    return value.get_ref<const json::string_t&>();
}

}  // namespace

QString attributeTypeLabel(AttributeType type) {
    switch (type) {
    case AttributeType::Bool: return QStringLiteral("bool");
    case AttributeType::Integer: return QStringLiteral("integer");
    case AttributeType::Float: return QStringLiteral("float");
    case AttributeType::Text: return QStringLiteral("text");
    }
    return QString();
}

// Name and type together identify an attribute: "size" as integer and "size" as text are two keys.
// Shifting the type's hash mixes it into other bits of the name's hash.
std::size_t AttributeHash::operator()(const Attribute& attribute) const {
    return qHash(attribute.name) ^ (std::hash<int>()(static_cast<int>(attribute.type)) << 1);
}

// Folds the column types into the four kinds a rule can test. A type that gives nullopt is left
// out by setup() and can never match a rule.
std::optional<AttributeType> attributeTypeOfDataType(DataType type) {
    switch (type) {
    case DataType::Serial:
    case DataType::Int32:
    case DataType::Int64: return AttributeType::Integer;
    case DataType::Bool: return AttributeType::Bool;
    case DataType::Float:
    case DataType::Double: return AttributeType::Float;
    case DataType::Text: return AttributeType::Text;
    default: return std::nullopt;
    }
}

// Throws for a number outside the table, while textOpText() and Rule::operatorText() return an
// empty string for one.
std::string numberOpText(NumberOp op) {
    const auto index = static_cast<std::int32_t>(op);
    if (index < 0 || index >= static_cast<std::int32_t>(kNumberOpTexts.size()))
        throw std::runtime_error("Unexpected variant for NumberOp");
    return kNumberOpTexts[static_cast<std::size_t>(index)];
}

// Inverse of numberOpText(): "<=" is found at position 5 and becomes the NumberOp with that
// number. The comparison is exact, so added spaces make it throw.
NumberOp numberOpFromText(const std::string& text) {
    for (std::size_t i = 0; i < kNumberOpTexts.size(); ++i)
        if (text == kNumberOpTexts[i]) return static_cast<NumberOp>(i);
    throw std::runtime_error("Unexpected variant for NumberOp");
}

QString textOpText(int op) {
    switch (op) {
    case 0: return QStringLiteral("Equals");
    case 1: return QStringLiteral("Contains");
    default: return QString();
    }
}

// ---- Rule --------------------------------------------------------------------------------

Rule Rule::forAttribute(const Attribute& attribute) {
    switch (attribute.type) {
    case AttributeType::Bool: return RuleBoolean{attribute, BooleanOp::Equal, false};
    case AttributeType::Integer: return RuleInteger{attribute, NumberOp::Equal, 0};
    case AttributeType::Float: return RuleFloat{attribute, NumberOp::Equal, 0.0};
    case AttributeType::Text: return RuleText{attribute, TextOp::Equals, QString()};
    }
    return RuleBoolean{attribute, BooleanOp::Equal, false};
}

// All alternatives have a member named attribute, so one generic lambda serves them. The return
// type is spelled out because a lambda would otherwise return a copy.
Attribute& Rule::attribute() {
    return std::visit([](auto& rule) -> Attribute& { return rule.attribute; }, m_rule);
}

const Attribute& Rule::attribute() const {
    return std::visit([](const auto& rule) -> const Attribute& { return rule.attribute; }, m_rule);
}

int Rule::operatorNumber() const {
    return std::visit([](const auto& rule) { return static_cast<int>(rule.op); }, m_rule);
}

QString Rule::operatorText() const {
    const int op = operatorNumber();
    switch (kind()) {
    case AttributeType::Bool: return op == 0 ? QStringLiteral("=") : QString();
    case AttributeType::Integer:
    case AttributeType::Float:
        // The range is checked before indexing, since setOperator() can have stored any number.
        return op >= 0 && op < static_cast<int>(kNumberOpTexts.size()) ? QString::fromLatin1(kNumberOpTexts[op])
                                                                        : QString();
    case AttributeType::Text: return textOpText(op);
    }
    return QString();
}

// The number is cast without a check. If -1 arrives from a box with no selection, operatorText()
// is empty, numeric and text rules match nothing, and rulesToJson() throws for the rule.
void Rule::setOperator(int op) {
    std::visit([op](auto& rule) { rule.op = static_cast<decltype(rule.op)>(op); }, m_rule);
}

// QVariant does the conversion, so a text that is no number becomes 0 in a numeric rule. The kind
// of rule stays the same whatever type is passed in.
void Rule::setValue(const QVariant& value) {
    std::visit(Overloaded{[&](RuleBoolean& rule) { rule.value = value.toBool(); },
                          [&](RuleInteger& rule) { rule.value = value.toLongLong(); },
                          [&](RuleFloat& rule) { rule.value = value.toDouble(); },
                          [&](RuleText& rule) { rule.value = value.toString(); }},
               m_rule);
}

QVariant Rule::value() const {
    return std::visit(Overloaded{[](const RuleBoolean& rule) { return QVariant(rule.value); },
                                 [](const RuleInteger& rule) { return QVariant(qlonglong(rule.value)); },
                                 [](const RuleFloat& rule) { return QVariant(rule.value); },
                                 [](const RuleText& rule) { return QVariant(rule.value); }},
                      m_rule);
}

// Both the kind and the name must agree. A rule on the integer attribute "size" accepts an Int32
// or Serial column of that name, but not a Text column.
bool Rule::matches(const TableAttributeDesc& column) const {
    const auto type = attributeTypeOfDataType(column.getType());
    if (!type || *type != kind()) return false;
    return ToStdString(attribute().name) == column.getName();
}

bool Rule::evaluate(const TableAttributeVal* value) const {
    // The order matters: pointer and description are checked before they are used, and the match
    // guarantees that the getAs() calls below ask for the column's own kind. A null value fails
    // every rule, also a "!=" one.
    if (!value || !value->getDesc() || !matches(*value->getDesc()) || value->isNullValue()) return false;
    return std::visit(
        Overloaded{[&](const RuleBoolean& rule) { return value->getAs<bool>() == rule.value; },
                   [&](const RuleInteger& rule) { return compare<std::int64_t>(rule.op, readInteger(*value), rule.value); },
                   [&](const RuleFloat& rule) { return compare<double>(rule.op, readFloat(*value), rule.value); },
                   [&](const RuleText& rule) {
                       const QString text = ToQString(value->getAs<std::string>());
                       switch (rule.op) {
                       case TextOp::Equals: return text == rule.value;
                       // An empty rule text is contained in any string, so such a rule accepts
                       // every non-null value of its column.
                       case TextOp::Contains: return text.contains(rule.value, Qt::CaseSensitive);
                       }
                       return false;
                   }},
        m_rule);
}

// ---- JSON --------------------------------------------------------------------------------

std::string rulesToJson(const std::vector<Rule>& rules) {
    json array = json::array();
    for (const Rule& rule : rules) {
        json object = json::object();
        object["attribute"] = rule.attribute().name.toStdString();
        std::visit(Overloaded{[&](const RuleBoolean& r) {
                                  if (r.op != BooleanOp::Equal) throw std::runtime_error("Unexpected variant for BooleanOp");
                                  // The name of the alternative also stands for the attribute's
                                  // type, which is not saved on its own; rulesFromJson() derives
                                  // it from this text. The four names must therefore be the same
                                  // in both functions.
                                  object["type"] = "RuleBoolean";
                                  object["operator"] = "=";
                                  object["value"] = r.value;
                              },
                              [&](const RuleInteger& r) {
                                  object["type"] = "RuleInteger";
                                  object["operator"] = numberOpText(r.op);
                                  object["value"] = r.value;
                              },
                              [&](const RuleFloat& r) {
                                  object["type"] = "RuleFloat";
                                  object["operator"] = numberOpText(r.op);
                                  object["value"] = r.value;
                              },
                              [&](const RuleText& r) {
                                  object["type"] = "RuleText";
                                  switch (r.op) {
                                  case TextOp::Equals: object["operator"] = "Equals"; break;
                                  case TextOp::Contains: object["operator"] = "Contains"; break;
                                  default: throw std::runtime_error("Unexpected variant for TextOp");
                                  }
                                  object["value"] = r.value.toStdString();
                              }},
                   rule.variant());
        array.push_back(std::move(object));
    }
    return array.dump();
}

// One bad rule makes the whole call throw, so the caller gets either the complete list or none of
// it. Fields other than the four read here are ignored.
std::vector<Rule> rulesFromJson(const std::string& text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which is turned
    // into this function's own error below.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) throw std::runtime_error("invalid json input");
    if (!document.is_array()) throw std::runtime_error("rule list is not an array");
    std::vector<Rule> rules;
    rules.reserve(document.size());
    for (const json& element : document) {
        if (!element.is_object()) throw std::runtime_error("rule is not an object");
        const auto& object = element.get_ref<const json::object_t&>();
        // All four fields are required, whatever the kind; the checks on the value's type follow
        // once the kind is known.
        const json& type = member(object, "type");
        const json& attributeName = member(object, "attribute");
        const json& op = member(object, "operator");
        const json& value = member(object, "value");
        const std::string& kind = stringMember(type, "type");
        const QString name = QString::fromStdString(stringMember(attributeName, "attribute"));
        const std::string& opText = stringMember(op, "operator");
        if (kind == "RuleBoolean") {
            if (!value.is_boolean()) throw std::runtime_error("value of a RuleBoolean is not a boolean");
            if (opText != "=") throw std::runtime_error("Unexpected variant for BooleanOp");
            rules.emplace_back(RuleBoolean{{name, AttributeType::Bool}, BooleanOp::Equal, value.get<bool>()});
        } else if (kind == "RuleInteger") {
            std::int64_t number = 0;
            // The unsigned test has to come first, because is_number_integer() is true for
            // unsigned numbers too. The parser keeps 5 as unsigned and -5 as signed; 5.0 is a
            // float and is refused here.
            if (value.is_number_unsigned())
                number = static_cast<std::int64_t>(value.get<std::uint64_t>());
            else if (value.is_number_integer())
                number = value.get<std::int64_t>();
            else
                throw std::runtime_error("value of a RuleInteger is not an integer");
            // Everything that can throw is done before the rule is built: g++ 12 destroys the parts of
            // an aggregate twice when one of its initialisers throws.
            const NumberOp numberOp = numberOpFromText(opText);
            rules.emplace_back(RuleInteger{{name, AttributeType::Integer}, numberOp, number});
        } else if (kind == "RuleFloat") {
            double number = 0.0;
            // A whole number is accepted as well, so a value written as 5 reads back as 5.0.
            if (value.is_number_unsigned())
                number = static_cast<double>(value.get<std::uint64_t>());
            else if (value.is_number_integer())
                number = static_cast<double>(value.get<std::int64_t>());
            else if (value.is_number_float())
                number = value.get<double>();
            else
                throw std::runtime_error("value of a RuleFloat is not a number");
            const NumberOp numberOp = numberOpFromText(opText);
            rules.emplace_back(RuleFloat{{name, AttributeType::Float}, numberOp, number});
        } else if (kind == "RuleText") {
            if (!value.is_string()) throw std::runtime_error("value of a RuleText is not a string");
            // Left without a value at first: the branches below either set it or throw, so it is
            // never read unset.
            TextOp textOp;
            if (opText == "Equals")
                textOp = TextOp::Equals;
            else if (opText == "Contains")
                textOp = TextOp::Contains;
            else
                throw std::runtime_error("Unexpected variant for TextOp");
            QString textValue = QString::fromStdString(value.get_ref<const json::string_t&>());
            rules.emplace_back(RuleText{{name, AttributeType::Text}, textOp, std::move(textValue)});
        } else {
            throw std::runtime_error("Unexpected variant for type");
        }
    }
    return rules;
}

// ---- ValueModelCache ---------------------------------------------------------------------

namespace {
// Compared with the exact property name; setup() skips these properties, so no rule can be offered
// for them.
bool excludedProperty(const std::string& name) {
    return name == "color_red" || name == "color_green" || name == "color_blue" || name == "style_transparency";
}
}  // namespace

// Replaces the whole content, also when the list is null, which leaves an empty cache. Fetched
// values are lost, and the new generation makes a fetch still under way discard its result.
void ValueModelCache::setup(const FeatureClassList& featureClasses) {
    clear();
    // The set sorts the attributes and merges equal ones. If two classes both have an integer
    // "size", it is offered once, while m_properties records both classes as sources for its
    // values.
    std::set<Attribute> attributes;
    if (featureClasses) {
        for (const auto& featureClass : *featureClasses) {
            if (!featureClass) continue;
            for (const auto& [key, property] : featureClass->getObjectProperties()) {
                if (!property || excludedProperty(property->getName())) continue;
                const auto type = attributeTypeOfDataType(property->getType());
                if (!type) continue;
                const Attribute attribute{ToQString(property->getName()), *type};
                attributes.insert(attribute);
                m_properties[attribute].push_back({property, featureClass->getFullName()});
            }
            // Stored under the full name that the sources above carry, which is how request()
            // finds the class again.
            m_featureClasses[featureClass->getFullName()] = featureClass->getSimpleDesc();
        }
    }
    m_attributes.assign(attributes.begin(), attributes.end());
}

// Null means the values have not been fetched; an empty list means they were fetched and none were
// found. The pointer leads into the cache, so it should not be kept across storeValues() or
// clear().
const std::vector<QVariant>* ValueModelCache::values(const Attribute& attribute) const {
    const auto found = m_values.find(attribute);
    return found == m_values.end() ? nullptr : &found->second;
}

std::vector<ClientUtils::ObjectPropertyDescPtr> ValueModelCache::properties(const Attribute& attribute) const {
    std::vector<ClientUtils::ObjectPropertyDescPtr> list;
    const auto found = m_properties.find(attribute);
    if (found != m_properties.end())
        for (const auto& source : found->second) list.push_back(source.property);
    return list;
}

// Runs all three steps on the calling thread and returns after the server has answered.
void ValueModelCache::fetchValues(const Attribute& attribute) {
    auto connection = Catalog::getInstance()->getThreadConnection();
    fetchValues(attribute, *connection);
}

void ValueModelCache::fetchValues(const Attribute& attribute, ClientUtils::NetworkInterface& connection) {
    storeValues(attribute, readValues(request(attribute), connection));
}

// Copies out all that the read needs, so that the worker is independent of the cache, which may be
// cleared meanwhile. An unknown attribute gives a request without sources, and reading that yields
// an empty list.
ValueModelCache::ValueRequest ValueModelCache::request(const Attribute& attribute) const {
    ValueRequest request{attribute, {}};
    const auto found = m_properties.find(attribute);
    if (found == m_properties.end()) return request;
    for (const auto& [property, className] : found->second) {
        const auto featureClass = m_featureClasses.find(className);
        // Both come from the same descriptions; a property of no known class has no values.
        if (featureClass == m_featureClasses.end() || !featureClass->second) continue;
        request.sources.emplace_back(property, featureClass->second);
    }
    return request;
}

// Uses nothing but its arguments and makes one server call per source class. The sets remove
// duplicates and sort across the classes: integers 7 and 3 from one class and 7 from another give
// 3, 7. Of the four sets, just the one for the attribute's type is filled.
std::vector<QVariant> ValueModelCache::readValues(const ValueRequest& request, ClientUtils::NetworkInterface& connection) {
    const Attribute& attribute = request.attribute;
    std::set<bool> bools;
    std::set<std::int64_t> integers;
    std::set<double> floats;
    std::set<QString> texts;
    for (const auto& [property, featureClass] : request.sources) {
        const auto result = connection.GetObjectPropertyValuesOfFeatureClass(*featureClass);
        // A class without an answer is skipped; the values of the others are still returned.
        if (!result) continue;
        for (const auto& [featureId, record] : *result) {
            for (const auto& [name, value] : record) {
                if (!value || !value->getDesc() || value->isNullValue()) continue;
                const auto& desc = *value->getDesc();
                // The answer holds the other properties of the class too, so each value is checked
                // against the wanted name.
                if (desc.getName() != property->getName()) continue;
                switch (attribute.type) {
                case AttributeType::Bool: bools.insert(value->getAs<bool>()); break;
                case AttributeType::Integer: integers.insert(readInteger(*value)); break;
                case AttributeType::Float: {
                    const double number = readFloat(*value);
                    // NaN compares false with every number, which breaks the ordering std::set
                    // depends on: it would count as equal to whatever it is compared with.
                    if (!std::isnan(number)) floats.insert(number);
                    break;
                }
                case AttributeType::Text: texts.insert(ToQString(value->getAs<std::string>())); break;
                }
            }
        }
    }
    std::vector<QVariant> list;
    switch (attribute.type) {
    case AttributeType::Bool:
        for (bool v : bools) list.emplace_back(v);
        break;
    case AttributeType::Integer:
        for (auto v : integers) list.emplace_back(qlonglong(v));
        break;
    case AttributeType::Float:
        for (double v : floats) list.emplace_back(v);
        break;
    case AttributeType::Text:
        for (const auto& v : texts) list.emplace_back(v);
        break;
    }
    return list;
}

// Replaces the list stored before rather than adding to it. Storing an empty list also counts as
// fetched, so values() no longer returns null.
void ValueModelCache::storeValues(const Attribute& attribute, std::vector<QVariant> values) {
    m_values[attribute] = std::move(values);
}

void ValueModelCache::clear() {
    // Counts up on every clear, and so on every setup(). FeatureAttributeQueryWidget::loadValues()
    // compares it to tell whether its result still belongs to the current classes.
    ++m_generation;
    m_attributes.clear();
    m_values.clear();
    m_properties.clear();
    m_featureClasses.clear();
}

}  // namespace KYR::ClientGUI
