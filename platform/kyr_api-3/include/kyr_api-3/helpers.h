#pragma once
// Small helpers the GUI takes from the library: data type names, access rights, rounding and
// random name parts, and the line check of geological profiles.

#include "kyr_api-3/records.h"

#include <cstdint>
#include <string>

namespace KYR::Utils {

/// The display name of a data type ("Boolean", "Integer", "Long", ...); `KYRRuntimeException`
/// "Unexpected property type." for `Unknown` and for codes outside the enumeration.
std::string PropertyType2Str(DataType type);

class Converter {
public:
    /// `value` rounded to an integral value, halves away from zero.
    static float roundf(float value);
    /// `length` characters drawn at random from the ASCII letters and digits.
    static std::string randomStrGen(int length);
};

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

/// What an owner may do with an object; the numbers are the access levels of assigned rights.
enum AccessRight : int { Deny = 0, Read = 1, ReadWrite = 2, Admin = 3 };

/// The right of `user` from the rights assigned on one object: the highest level assigned to the
/// user itself or to one of `groups` (owners matched by id and kind), `Deny` when none applies.
/// Levels outside 0 to 3 are not rights and are left out.
AccessRight determineAccessRight(const User& user, const GroupListPtr& groups,
                                 const AssignedAccessRightListPtr& rights);

}  // namespace KYR::ClientUtils

namespace KYR::Geometry {

/// How the lines of a geological profile that reach beyond the position line are treated.
class GeologicalProfileLineCheck {
public:
    enum Mode : std::int32_t {
        AcceptAll = 0,          ///< every line is kept; the profile is scaled to fit them
        CutoffWithMargin = 1,   ///< lines beyond the position line's extent plus `margin` are refused
    };
    GeologicalProfileLineCheck() = default;
    GeologicalProfileLineCheck(std::int32_t mode_, double margin_) : mode(mode_), margin(margin_) {}
    std::int32_t mode = AcceptAll;
    double margin = 0.0;

    std::int32_t getMode() const { return mode; }
    double getMargin() const { return margin; }
    friend bool operator==(const GeologicalProfileLineCheck&, const GeologicalProfileLineCheck&) = default;
};

}  // namespace KYR::Geometry
