/*
 * Converts property types to their display names and back, makes random alphanumeric strings and
 * works out which access right a user ends up with. The way back from name to type searches
 * through the names of PropertyType2Str, so those are written down once.
 */
#include "kyr_api-3/helpers.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace KYR::Utils {

std::string PropertyType2Str(DataType type) {
    // There is no default case, so a compiler can warn when a new type lacks a name. Unknown and
    // values outside the enumeration end in the exception.
    switch (type) {
    case DataType::Serial: return "Serial";
    case DataType::Bool: return "Boolean";
    case DataType::Int32: return "Integer";
    case DataType::Int64: return "Long";
    case DataType::Float: return "Float";
    case DataType::FloatVector: return "Float Vector";
    case DataType::Double: return "Double";
    case DataType::Text: return "Text";
    case DataType::Color: return "Color";
    case DataType::Date: return "Date";
    case DataType::Binary: return "Binary";
    case DataType::Unknown: break;
    }
    throw exceptions::KYRRuntimeException("Unexpected property type.", 1);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
float Converter::roundf(float value) { return std::round(value); }

std::string Converter::randomStrGen(int length) {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // One engine per thread, seeded on first use, so no lock is needed.
    thread_local std::mt19937 engine{std::random_device{}()};
    // The array has 62 characters plus the terminating zero, so sizeof is 63 and the last valid
    // index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string text;
    for (int i = 0; i < length; ++i) text += kAlphabet[pick(engine)];
    return text;
}

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

std::string TableAttributeDesc::DTypeToDMString(DataType type) { return Utils::PropertyType2Str(type); }

DataType TableAttributeDesc::DMStringToDType(const std::string& name) {
    const std::string wanted = Utils::toUpper(name);
    // Codes from 1 up to Unknown must all have a name, because PropertyType2Str throws on a gap.
    // Case is ignored: "integer" finds Int32.
    for (int code = 1; code < static_cast<int>(DataType::Unknown); ++code) {
        const auto type = static_cast<DataType>(code);
        if (Utils::toUpper(Utils::PropertyType2Str(type)) == wanted) return type;
    }
    return DataType::Unknown;
}

// The highest applicable right wins, so a Deny for the user does not cancel an Admin held through
// a group.
AccessRight determineAccessRight(const User& user, const GroupListPtr& groups,
                                 const AssignedAccessRightListPtr& rights) {
    if (!rights) return Deny;
    auto applies = [&](const Owner& owner) {
        if (owner.getType() == Owner::USER) return owner.getId() == user.getId();
        return groups && std::any_of(groups->begin(), groups->end(),
                                     [&](const GroupPtr& g) { return g && g->getId() == owner.getId(); });
    };
    int best = Deny;
    for (const auto& right : *rights) {
        // Levels outside the range are skipped, which keeps the final cast within AccessRight.
        if (!right || !right->owner || right->accessLevel < Deny || right->accessLevel > Admin) continue;
        if (applies(*right->owner)) best = std::max(best, right->accessLevel);
    }
    return static_cast<AccessRight>(best);
}

}  // namespace KYR::ClientUtils
