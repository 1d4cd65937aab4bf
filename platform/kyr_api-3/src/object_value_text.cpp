// Typed object property values from the texts the upload wizard stores on a geometry.

#include "kyr_api-3/object_value_text.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/geometry_records.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace KYR::ClientUtils {

namespace {

// The result is a view into the caller's buffer, so it must not outlive that text. Text made of
// blanks alone gives an empty view; for " 42 " first is 1, the last non-blank sits at 2, and the
// length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole text as a number, or nothing (the C locale's forms only).
template <class T>
bool parseAll(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    // from_chars skips no leading blanks and takes no leading plus sign, which is why callers trim
    // first. Requiring stop == end refuses "12abc", where parsing ends after the 2, and a number
    // out of range for T comes back as an error rather than a wrapped value.
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && stop == end;
}

// Truth values in the spellings files and people write: true/false, yes/no, 1/0 and the first
// letters of the words, in any case.
std::optional<bool> truthOf(std::string_view value) {
    // The longest accepted spelling is "false" with five characters, so longer text is refused
    // before it is copied.
    if (value.size() > 5) return std::nullopt;
    std::string lower(value);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const char* word : {"true", "t", "yes", "y", "1"})
        if (lower == word) return true;
    for (const char* word : {"false", "f", "no", "n", "0"})
        if (lower == word) return false;
    return std::nullopt;
}

}  // namespace

// The type held in the result depends on the column type: std::string, bool, int, std::int64_t,
// float, double or ColorRGBA. A later any_cast must name exactly that type. Text that can't be
// read as the wanted type, and types without a case, end in BadCast.
boost::any objectValueFromText(const std::string& text, DataType type, const std::string& name) {
    auto bad = [&](const char* kind) {
        return exceptions::BadCast("The value \"" + text + "\" of " + name + " is no " + kind + ".", 1);
    };
    // Text columns leave before trimming, so their blanks and even an empty string are kept as a
    // value. For the other types blank text means no value and gives an empty any.
    if (type == DataType::Text) return text;
    const std::string_view value = trimmed(text);
    if (value.empty()) return {};
    switch (type) {
    case DataType::Bool:
        // The condition tests whether a spelling was recognised, not the truth value itself, so
        // "no" passes it and returns false.
        if (const auto truth = truthOf(value)) return *truth;
        throw bad("truth value");
    case DataType::Int32: {
        int v = 0;
        if (!parseAll(value, v)) throw bad("32-bit integer");
        return v;
    }
    case DataType::Serial:
    case DataType::Int64:
    // Dates are taken as plain integers here; a calendar form such as 2020-01-31 stops at the
    // first dash and is refused.
    case DataType::Date: {
        std::int64_t v = 0;
        if (!parseAll(value, v)) throw bad("integer");
        return v;
    }
    case DataType::Float: {
        float v = 0;
        if (!parseAll(value, v)) throw bad("number");
        return v;
    }
    case DataType::Double: {
        double v = 0;
        if (!parseAll(value, v)) throw bad("number");
        return v;
    }
    case DataType::Color: {
        // "r,g,b" or "r,g,b,a", each 0..1: the form a file's colour attribute is shown in.
        float parts[4] = {0, 0, 0, 1};
        std::size_t count = 0;
        for (std::string_view rest = value;;) {
            const auto comma = rest.find(',');
            // The count test comes first so that a fifth component is refused before parts[4]
            // could be touched. Without a comma, substr takes the rest as the last component. A
            // trailing comma, as in "1,0,0,", leaves an empty fourth component, which parseAll
            // refuses.
            if (count == 4 || !parseAll(trimmed(rest.substr(0, comma)), parts[count])) throw bad("colour");
            ++count;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // With three components count ends at 3 and parts[3] keeps its preset 1 as alpha.
        if (count < 3) throw bad("colour");
        return Utils::ColorRGBA(parts[0], parts[1], parts[2], parts[3]);
    }
    default: break;
    }
    throw exceptions::BadCast("The value of " + name + " can not be given as text.", 1);
}

// Softens a failed conversion to a warning when the text still equals what the file itself
// supplied. An empty optional then means "leave this property out", whereas an optional holding an
// empty any means the text was blank.
std::optional<boost::any> fileValueForColumn(const Geometry::ClientGeometry& geometry, const std::string& property,
                                             const std::string& text, DataType type, const std::string& column,
                                             std::vector<std::string>* leftOut) {
    try {
        return objectValueFromText(text, type, column);
    } catch (const exceptions::BadCast& error) {
        const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry);
        if (!file) throw;
        const auto own = file->fileAttributeTexts.find(property);
        // Text that differs from the file's own attribute, or belongs to no file attribute, did
        // not come unchanged from the file, so the caller gets the original BadCast.
        if (own == file->fileAttributeTexts.end() || own->second != text) throw;
        const std::string told = geometry.name + ": the file's attribute " + property + " is not stored in the class property " +
                                 column + ": " + error.what();
        Utils::Console::SendWarning(told);
        if (leftOut) leftOut->push_back(told);
        return std::nullopt;
    }
}

}  // namespace KYR::ClientUtils
