/*
 * Implements the behaviour of colour maps and colour themes that needs no server: matching names
 * against wildcard patterns, copying themes, finding the colour of a value and reducing maps and
 * themes to plain colour schemes. A theme's values enter through addValue, which checks their kind
 * with accepts; lookups and scheme conversions rely on that check when they cast without testing.
 * Failed lookups return a no-data value built from the theme's own fields rather than null.
 */
#include "kyr_api-3/color_records.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <random>

namespace KYR::Utils {

ColorRGB ColorRGB::Random() {
    // One engine per thread, seeded on that thread's first call, so no lock is needed. Components
    // lie from 0 up to, but normally not including, 1.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_real_distribution<float> component(0.0f, 1.0f);
    const float r = component(engine);
    const float g = component(engine);
    const float b = component(engine);
    return {r, g, b};
}

namespace {

// std::toupper is undefined for negative arguments other than EOF, hence the cast. It works on
// single bytes, so letters coded in several UTF-8 bytes are not folded.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Glob match of one pattern against the whole name; iterative with one back-track point per "*".
bool globMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and first lets it stand for nothing.
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. "a*c" against "abbc": the star first covers nothing, then "b", then "bb", after
            // which 'c' matches. Going back to an earlier star is never needed, since the latest
            // one can absorb whatever the earlier would.
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up; the match fails if pattern text remains, as with "abc" against "ab".
    return p == pattern.size();
}

}  // namespace

// Patterns are separated by ';' and one match is enough. Empty pieces are skipped, so an empty
// match string matches no name, not even an empty one. Blanks are not trimmed and count as part of
// the pattern.
bool MatchesPattern(const std::string& matchString, const std::string& name) {
    std::string_view rest(matchString);
    while (true) {
        const auto cut = rest.find(';');
        const auto pattern = rest.substr(0, cut);
        if (!pattern.empty() && globMatch(pattern, name)) return true;
        if (cut == std::string_view::npos) return false;
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

std::vector<std::string> ConstrainedColorColumnDesc::columnNames() const {
    switch (form) {
        case Hex: return {hex};
        case RGB: return {red, green, blue};
        case RGBA: return {red, green, blue, alpha};
    }
    return {};
}

// A null property or description is simply passed over, because dynamic_cast of a null pointer
// yields null.
bool hasConstrainedColor(const ObjectPropertyMap& properties) {
    for (const auto& [name, property] : properties) {
        const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(property.get());
        if (constrained == nullptr) continue;
        for (const auto& [column, desc] : constrained->sourceColumnDescs) {
            if (dynamic_cast<const ConstrainedColorDescription*>(desc.get()) != nullptr) return true;
        }
    }
    return false;
}

// Compares the common fields; the values and segments of the derived maps are not looked at.
bool ColorMap::sameBase(const ColorMap& other) const {
    return id == other.id && name == other.name && matchString == other.matchString &&
           accessLevelId == other.accessLevelId && noDataColor == other.noDataColor &&
           transparentForGrids == other.transparentForGrids && constrainedDesc == other.constrainedDesc;
}

// Counts down from -2: the first call returns -2, the next -3. The atomic keeps ids distinct when
// several threads create values.
Id DynamicColorValue::GetNewId() {
    static std::atomic<Id> next{-2};
    return next.fetch_sub(1);
}

// Values and owner are cloned rather than shared, so editing the copy leaves the source alone. The
// cursor is not copied.
DynamicColorScale::DynamicColorScale(const DynamicColorScale& other)
    : id(other.id), label(other.label), regEx(other.regEx), accessLevelId(other.accessLevelId),
      ndvColor(other.ndvColor), ndvLabel(other.ndvLabel), ndv_color_dominates(other.ndv_color_dominates),
      constrainedDesc(other.constrainedDesc), owner(other.owner ? OwnerPtr(new Owner(*other.owner)) : OwnerPtr()) {
    m_values.reserve(other.m_values.size());
    for (const auto& value : other.m_values) m_values.push_back(value->clone());
}

DynamicColorScale& DynamicColorScale::operator=(const DynamicColorScale& other) {
    // Without this test, self-assignment would clear the very values it is about to clone.
    if (this != &other) {
        DynamicColorScale& self = *this;
        self.id = other.id;
        self.label = other.label;
        self.regEx = other.regEx;
        self.accessLevelId = other.accessLevelId;
        self.ndvColor = other.ndvColor;
        self.ndvLabel = other.ndvLabel;
        self.ndv_color_dominates = other.ndv_color_dominates;
        self.constrainedDesc = other.constrainedDesc;
        self.owner = other.owner ? OwnerPtr(new Owner(*other.owner)) : OwnerPtr();
        m_values.clear();
        for (const auto& value : other.m_values) m_values.push_back(value->clone());
        // The old position has no meaning in the new list, so nextValue starts again at the first
        // value.
        m_cursor = 0;
    }
    return *this;
}

DynamicColorValuePtr DynamicColorScale::nextValue() {
    if (m_cursor >= m_values.size()) throw exceptions::KYRInvalidArgument("No further value in the theme.", 1);
    return m_values[m_cursor++];
}

void DynamicColorScale::addValue(const DynamicColorValuePtr& value) {
    if (!value) throw exceptions::KYRInvalidArgument("invalid pointer", 1);
    // The static_casts to DCVInterval and DCVQuantum elsewhere here depend on this check; a value
    // that bypassed it would make them undefined behaviour.
    if (!accepts(*value)) throw exceptions::KYRInvalidArgument("The value does not belong to this kind of theme.", 1);
    m_values.push_back(value);
}

// Builds a new object at each call, so changing the result does not change the theme.
DynamicColorValuePtr DynamicColorScale::getNoDataValue() const {
    DynamicColorValuePtr value(new DynamicColorValue);
    value->color = ndvColor;
    value->label = ndvLabel;
    value->noData = true;
    return value;
}

bool DynamicContinousScale::accepts(const DynamicColorValue& value) const {
    return dynamic_cast<const DCVInterval*>(&value) != nullptr;
}

bool DynamicDiscreteScale::accepts(const DynamicColorValue& value) const {
    return dynamic_cast<const DCVQuantum*>(&value) != nullptr;
}

namespace {

// Accepts text that is a number from first to last character: "1e3" passes, while "", " 5", "+5"
// and "12 m" do not. from_chars ignores the locale, so the decimal sign is always a point. NaN is
// refused because it compares false with every bound.
std::optional<double> parseNumber(const std::string& text) {
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (ec != std::errc() || ptr != end || std::isnan(number)) return std::nullopt;
    return number;
}

}  // namespace

DynamicColorValuePtr DynamicContinousScale::getColorValue(const std::string& valueText) const {
    const auto number = parseNumber(valueText);
    if (!number) return getNoDataValue();
    // The interval with the smallest bound at or above the number, provided the number does not lie
    // below every bound.
    DynamicColorValuePtr best;
    double bestBound = 0, lowest = 0;
    bool any = false;
    for (const auto& value : values()) {
        const auto& interval = static_cast<const DCVInterval&>(*value);
        lowest = any ? std::min(lowest, interval.value) : interval.value;
        any = true;
        // The strict comparison keeps the first of several intervals with the same bound.
        if (interval.value >= *number && (!best || interval.value < bestBound)) {
            best = value;
            bestBound = interval.value;
        }
    }
    // With bounds 10, 20 and 30, the number 15 gets the interval of 20 and 10 gets its own. 35
    // lies above all bounds and finds none; 5 would find 10 but is below the lowest bound, so both
    // give no data. An empty theme also ends here.
    if (!best || *number < lowest) return getNoDataValue();
    return best;
}

DynamicColorValuePtr DynamicDiscreteScale::getColorValue(const std::string& valueText) const {
    for (const auto& value : values()) {
        // Compares text exactly, so "1" does not find "1.0" and case matters. The first equal
        // value wins.
        if (static_cast<const DCVQuantum&>(*value).value == valueText) return value;
    }
    return getNoDataValue();
}

namespace {

// Stops at the positions of `numbers` scaled to 0..1, in ascending order of number.
std::vector<ContinuousColorSchemeValue> scaledStops(std::vector<std::pair<double, ColorRGB>> entries) {
    // Stable, so colours at the same number keep their given order, which preserves a sharp step
    // between two colours.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ContinuousColorSchemeValue> stops;
    if (entries.empty()) return stops;
    const double low = entries.front().first;
    const double span = entries.back().first - low;
    for (const auto& [number, color] : entries) {
        // The numbers 100, 150 and 300 become 0, 0.25 and 1. When all numbers are equal, or the
        // span is not finite, every stop is 0, which avoids dividing by zero or by infinity.
        const double stop = span > 0 && std::isfinite(span) ? (number - low) / span : 0.0;
        stops.push_back({color, std::clamp(stop, 0.0, 1.0)});
    }
    return stops;
}

}  // namespace

std::vector<ContinuousColorSchemeValue> ColorSchemeValuesFromColorMap(const ContinuousColorMap& map) {
    std::vector<std::pair<double, ColorRGB>> entries;
    for (const auto& segment : map.segments) entries.emplace_back(segment.value, segment.color);
    return scaledStops(std::move(entries));
}

std::vector<ColorRGB> ColorSchemeValuesFromColorMap(const DiscreteColorMap& map) {
    // A copy, because sorting must not reorder the caller's map.
    auto values = map.values;
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    std::vector<ColorRGB> colors;
    for (const auto& value : values) colors.push_back(value.color);
    return colors;
}

std::vector<ContinuousColorSchemeValue> ColorSchemeValuesFromDynamicColorScale(const DynamicContinousScale& scale) {
    std::vector<std::pair<double, ColorRGB>> entries;
    for (const auto& value : scale.values()) {
        const auto& interval = static_cast<const DCVInterval&>(*value);
        // Scheme colours have no alpha, so transparency is dropped here.
        entries.emplace_back(interval.value, interval.color.toRGB());
    }
    return scaledStops(std::move(entries));
}

std::vector<ColorRGB> ColorSchemeValuesFromDynamicColorScale(const DynamicDiscreteScale& scale) {
    std::vector<std::pair<std::int32_t, ColorRGB>> entries;
    for (const auto& value : scale.values()) {
        const auto& quantum = static_cast<const DCVQuantum&>(*value);
        entries.emplace_back(quantum.order, quantum.color.toRGB());
    }
    // Sorts by the order field alone; values with equal order keep their sequence in the theme.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ColorRGB> colors;
    for (const auto& [order, color] : entries) colors.push_back(color);
    return colors;
}

}  // namespace KYR::ClientUtils
