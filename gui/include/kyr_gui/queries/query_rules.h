#pragma once
// Attribute rules of a query filter: one condition on one attribute, the JSON text under which a
// list of them is stored in a query filter, and the cache of the attributes (and their existing
// values) that rules can be made for over a set of feature classes.

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QString>
#include <QVariant>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace KYR::ClientGUI {

/// The four kinds of rules; the number is the kind's position in `Rule`.
enum class AttributeType : std::int32_t { Bool = 0, Integer = 1, Float = 2, Text = 3 };
/// "bool", "integer", "float", "text".
QString attributeTypeLabel(AttributeType type);

/// An attribute that rules can be made for: a property name as the server reports it and the kind.
struct Attribute {
    QString name;
    AttributeType type = AttributeType::Bool;
    friend bool operator==(const Attribute&, const Attribute&) = default;
    /// By name (UTF-16 code units, case-sensitive), then by type.
    friend bool operator<(const Attribute& a, const Attribute& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.type < b.type;
    }
};

struct AttributeHash {
    std::size_t operator()(const Attribute& attribute) const;
};

enum class BooleanOp : std::int32_t { Equal = 0 };
enum class NumberOp : std::int32_t { Equal = 0, NotEqual = 1, Greater = 2, GreaterEqual = 3, Less = 4, LessEqual = 5 };
enum class TextOp : std::int32_t { Equals = 0, Contains = 1 };

struct RuleBoolean {
    Attribute attribute;
    BooleanOp op = BooleanOp::Equal;
    bool value = false;
};
struct RuleInteger {
    Attribute attribute;
    NumberOp op = NumberOp::Equal;
    std::int64_t value = 0;
};
struct RuleFloat {
    Attribute attribute;
    NumberOp op = NumberOp::Equal;
    double value = 0.0;
};
struct RuleText {
    Attribute attribute;
    TextOp op = TextOp::Equals;
    QString value;
};

/// One condition of the attribute part of a query filter.
class Rule {
public:
    using Variant = std::variant<RuleBoolean, RuleInteger, RuleFloat, RuleText>;

    Rule() = default;
    Rule(RuleBoolean rule) : m_rule(std::move(rule)) {}
    Rule(RuleInteger rule) : m_rule(std::move(rule)) {}
    Rule(RuleFloat rule) : m_rule(std::move(rule)) {}
    Rule(RuleText rule) : m_rule(std::move(rule)) {}
    /// An empty rule of the attribute's kind, with operator 0 and a zero value.
    static Rule forAttribute(const Attribute& attribute);

    /// The position of the held kind, equal to its `AttributeType`.
    AttributeType kind() const { return static_cast<AttributeType>(m_rule.index()); }
    Attribute& attribute();
    const Attribute& attribute() const;
    /// The operator's display text; empty for a number outside the kind's operators.
    QString operatorText() const;
    int operatorNumber() const;
    /// Stores the number as the held kind's operator (the editors offer only valid ones).
    void setOperator(int op);
    /// Converts by kind: bool, 64-bit integer, double or text.
    void setValue(const QVariant& value);
    QVariant value() const;
    /// The column can carry this rule: its data type fits the kind and its name is the attribute's
    /// name, byte for byte.
    bool matches(const ClientUtils::TableAttributeDesc& column) const;
    /// The value satisfies the rule; false for a null value or one of another column.
    bool evaluate(const ClientUtils::TableAttributeVal* value) const;

    const Variant& variant() const { return m_rule; }

private:
    Variant m_rule;
};
static_assert(std::variant_size_v<Rule::Variant> == 4);

/// The compact JSON array under which a rule list is stored; `std::runtime_error` for an operator
/// the kind does not have.
std::string rulesToJson(const std::vector<Rule>& rules);
/// The rules of such a text; `std::runtime_error` for anything else.
std::vector<Rule> rulesFromJson(const std::string& text);

/// "=", "!=", ">", ">=", "<", "<="; `std::runtime_error` "Unexpected variant for NumberOp" otherwise.
std::string numberOpText(NumberOp op);
NumberOp numberOpFromText(const std::string& text);
/// "Equals", "Contains", or empty.
QString textOpText(int op);

/// The kind under which a column of this data type code is offered for rules; none for codes that
/// rules cannot test.
std::optional<AttributeType> attributeTypeOfDataType(DataType type);

/// The attributes that rules can be made for over the chosen feature classes, and the existing
/// values of those attributes as fetched on request. Lives in the GUI thread. A fetch that runs in
/// a task reads from a `ValueRequest` taken here and hands its values back to `storeValues` on the
/// GUI thread: the task can be stopped and the classes set up anew while its worker still reads,
/// so the worker touches no member of the cache.
class ValueModelCache {
public:
    using FeatureClassList = boost::shared_ptr<std::vector<boost::shared_ptr<ClientUtils::FeatureClassDetailedDesc>>>;

    /// What the values of one attribute are read from: each property description behind it with
    /// the class it is read in, copied out of the cache.
    struct ValueRequest {
        Attribute attribute;
        std::vector<std::pair<ClientUtils::ObjectPropertyDescPtr, ClientUtils::FeatureClassDescPtr>> sources;
    };

    /// Rebuilds the attributes and the property descriptions behind them from the classes, and
    /// forgets every fetched value.
    void setup(const FeatureClassList& featureClasses);
    const std::vector<Attribute>& attributes() const { return m_attributes; }
    bool hasValues(const Attribute& attribute) const { return m_values.count(attribute) > 0; }
    /// The fetched values, ascending and unique; null when they were not fetched.
    const std::vector<QVariant>* values(const Attribute& attribute) const;
    /// The property descriptions behind an attribute, one per class that has it, in class order.
    std::vector<ClientUtils::ObjectPropertyDescPtr> properties(const Attribute& attribute) const;
    /// Fetches every non-null value of the attribute over the classes that have it (one request per
    /// class), on the worker thread's connection of the catalog.
    void fetchValues(const Attribute& attribute);
    /// The same on the given connection. On failure the attribute's values stay as they were.
    void fetchValues(const Attribute& attribute, ClientUtils::NetworkInterface& connection);
    /// The sources of the attribute's values over the classes set up now.
    ValueRequest request(const Attribute& attribute) const;
    /// Every non-null value of the request's attribute, ascending and unique; any thread.
    static std::vector<QVariant> readValues(const ValueRequest& request, ClientUtils::NetworkInterface& connection);
    /// Stores values read for the attribute, replacing earlier ones.
    void storeValues(const Attribute& attribute, std::vector<QVariant> values);
    /// Counts the set-ups and clears: values read for an earlier count belong to other classes.
    std::uint64_t generation() const { return m_generation; }
    void clear();

private:
    std::vector<Attribute> m_attributes;
    std::unordered_map<Attribute, std::vector<QVariant>, AttributeHash> m_values;
    // The property descriptions behind each attribute with the class each came from.
    struct Source {
        ClientUtils::ObjectPropertyDescPtr property;
        std::string featureClass;  ///< full name
    };
    std::unordered_map<Attribute, std::vector<Source>, AttributeHash> m_properties;
    std::unordered_map<std::string, ClientUtils::FeatureClassDescPtr> m_featureClasses;
    std::uint64_t m_generation = 0;
};

}  // namespace KYR::ClientGUI
