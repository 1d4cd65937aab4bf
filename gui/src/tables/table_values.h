#pragma once
// The value helpers of the attribute-table classes: failures, name comparisons without regard to
// case, value comparison by text, and whether a typed-in text fits a column's data type.

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/records.h"

#include <QDateTime>
#include <QVariant>

#include <boost/any.hpp>

#include <cctype>
#include <string>

namespace KYR::ClientGUI::table_values {

[[noreturn]] inline void fail(const std::string& message) { throw KYR::exceptions::KYRRuntimeException(message, 1); }

inline std::string upper(const std::string& text) {
    std::string out = text;
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

inline bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

// Compares two values by their text; both NULL compare equal.
inline bool sameValue(const boost::any& a, const boost::any& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty();
    return ClientUtils::TableAttributeVal(nullptr, a).ToString() == ClientUtils::TableAttributeVal(nullptr, b).ToString();
}

// Whether a typed-in text can be converted to a column's data type: numbers must be whole
// numbers for the integer kinds and numbers for the floating kinds, date-times ISO 8601.
inline bool convertible(const QVariant& value, KYR::DataType type) {
    if (value.userType() != QMetaType::QString) return true;
    const QString text = value.toString().trimmed();
    bool ok = true;
    switch (type) {
    case KYR::DataType::Serial:
    case KYR::DataType::Int32:
    case KYR::DataType::Int64: text.toLongLong(&ok); break;
    case KYR::DataType::Float:
    case KYR::DataType::Double: text.toDouble(&ok); break;
    case KYR::DataType::Date: ok = QDateTime::fromString(text, Qt::ISODateWithMs).isValid(); break;
    case KYR::DataType::Bool:
        ok = text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ||
             text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1") ||
             text == QLatin1String("0");
        break;
    default: break;
    }
    return ok;
}


}  // namespace KYR::ClientGUI::table_values
