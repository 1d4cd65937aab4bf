#pragma once
// Colours, colour maps, dynamic colour scales (themes), colour schemes and the descriptions of
// colours that are looked up in the rows of a server table.
//
#include "kyr_api-3/records.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KYR::Utils {

/// A colour of three components in 0..1.
struct ColorRGB {
    float r = 0, g = 0, b = 0;
    ColorRGB() = default;
    ColorRGB(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    /// A colour of uniformly random components (thread-safe).
    static ColorRGB Random();
    static ColorRGB Black() { return {0, 0, 0}; }
    friend bool operator==(const ColorRGB&, const ColorRGB&) = default;
};

/// A colour of four components in 0..1, alpha last (1 opaque).
struct ColorRGBA {
    float r = 0, g = 0, b = 0, a = 1;
    ColorRGBA() = default;
    ColorRGBA(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
    ColorRGBA(const ColorRGB& rgb, float a_ = 1) : r(rgb.r), g(rgb.g), b(rgb.b), a(a_) {}  // NOLINT: widening
    ColorRGB toRGB() const { return {r, g, b}; }
    friend bool operator==(const ColorRGBA&, const ColorRGBA&) = default;
};

/// True when `name` is selected by `matchString`: patterns separated by ";", each matched against
/// the whole name without regard to ASCII case, "?" standing for one character and "*" for any run.
bool MatchesPattern(const std::string& matchString, const std::string& name);

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

using Utils::ColorRGB;
using Utils::ColorRGBA;

/// Kinds of colour maps.
enum ColorMapType : int { CONTINUOUS_COLORMAP = 0, DISCRETE_COLORMAP = 1 };
/// Kinds of dynamic colour scales.
enum DynamicCSType : int { DYNAMIC_CONTINUOUS = 0, DYNAMIC_DISCRETE = 1 };
/// File formats of colour maps and scales: an XCMAP colour map (".xcmap"), a stratigraphic
/// classification (".xml", discrete only) and a colour palette table (".cpt", continuous only).
enum ColorMapOutputFormat : int { COLORMAP_FILE_XCMAP = 0, COLORMAP_FILE_STRATMAP = 1, COLORMAP_FILE_CPT = 2 };

// ---- colours looked up in a table ----------------------------------------------------------

/// What a column of a constraint table holds for a colour.
enum ConstrainedInterpretation : int {
    CONSTRAINED_NONE = 0,
    CONSTRAINED_RED = 1,
    CONSTRAINED_GREEN = 2,
    CONSTRAINED_BLUE = 3,
    CONSTRAINED_ALPHA = 4,
    CONSTRAINED_HEX = 5,
};

/// A column of a constraint table and what it holds.
class ConstrainedColumnDescription {
public:
    ConstrainedColumnDescription() = default;
    ConstrainedColumnDescription(const ColumnDescription& column_, ConstrainedInterpretation interpretation_)
        : column(column_), interpretation(interpretation_) {}
    ColumnDescription column;
    ConstrainedInterpretation interpretation = CONSTRAINED_NONE;

    const ColumnDescription& getColumn() const { return column; }
    ConstrainedInterpretation getInterpretation() const { return interpretation; }
    friend bool operator==(const ConstrainedColumnDescription&, const ConstrainedColumnDescription&) = default;
};

/// The columns that hold a colour: one hex text column, or red, green, blue and an optional alpha.
class ConstrainedColorColumnDesc {
public:
    enum Form : int { Hex = 0, RGB = 1, RGBA = 2 };
    ConstrainedColorColumnDesc() = default;
    explicit ConstrainedColorColumnDesc(std::string hex_) : form(Hex), hex(std::move(hex_)) {}
    ConstrainedColorColumnDesc(std::string red_, std::string green_, std::string blue_)
        : form(RGB), red(std::move(red_)), green(std::move(green_)), blue(std::move(blue_)) {}
    ConstrainedColorColumnDesc(std::string red_, std::string green_, std::string blue_, std::string alpha_)
        : form(RGBA), red(std::move(red_)), green(std::move(green_)), blue(std::move(blue_)), alpha(std::move(alpha_)) {}
    Form form = Hex;
    std::string hex, red, green, blue, alpha;

    Form getForm() const { return form; }
    /// The column names in the form's order (hex; or red, green, blue[, alpha]).
    std::vector<std::string> columnNames() const;
    friend bool operator==(const ConstrainedColorColumnDesc&, const ConstrainedColorColumnDesc&) = default;
};

/// Where a constrained colour map or scale takes its entries from: per row of a table, the property
/// value it colours, its label, (discrete only) its order, and its colour.
class ConstrainedColorValueDesc {
public:
    ConstrainedColorValueDesc() = default;
    ConstrainedColorValueDesc(std::string table, ConstrainedColorColumnDesc colors, std::string value, std::string label)
        : tableName(std::move(table)), colorColumns(std::move(colors)), valueColumn(std::move(value)),
          labelColumn(std::move(label)) {}
    ConstrainedColorValueDesc(std::string table, ConstrainedColorColumnDesc colors, std::string value, std::string label,
                              std::string order)
        : tableName(std::move(table)), colorColumns(std::move(colors)), valueColumn(std::move(value)),
          labelColumn(std::move(label)), orderColumn(std::move(order)) {}
    std::string tableName;
    ConstrainedColorColumnDesc colorColumns;
    std::string valueColumn;
    std::string labelColumn;
    std::string orderColumn;  ///< empty for a continuous map or scale

    bool hasOrderColumn() const { return !orderColumn.empty(); }
    friend bool operator==(const ConstrainedColorValueDesc&, const ConstrainedColorValueDesc&) = default;
};
using ConstrainedColorValueDescPtr = boost::shared_ptr<ConstrainedColorValueDesc>;

/// The source column of a constrained colour property: the columns of a table that hold the colour.
class ConstrainedColorDescription : public TableAttributeDesc {
public:
    ConstrainedColorDescription() { type = DataType::Color; }
    ConstrainedColorDescription(std::string name_, std::string tableName_, std::vector<ConstrainedColumnDescription> columns_,
                                int colIndex_, Id id_)
        : TableAttributeDesc(std::move(name_), std::move(tableName_), DataType::Color, 1, false, std::string(), colIndex_,
                             id_),
          columns(std::move(columns_)) {}
    std::vector<ConstrainedColumnDescription> columns;
    TableAttributeDescPtr clone() const override {
        return TableAttributeDescPtr(new ConstrainedColorDescription(*this));
    }
};
using ConstrainedColorDescriptionPtr = boost::shared_ptr<ConstrainedColorDescription>;

/// True when one of the properties takes its colour from a table.
bool hasConstrainedColor(const ObjectPropertyMap& properties);

// ---- colour maps ---------------------------------------------------------------------------

/// One stop of a continuous colour map.
struct ColorMapToSegment {
    float value = 0;
    ColorRGB color;
    std::string label;
    friend bool operator==(const ColorMapToSegment&, const ColorMapToSegment&) = default;
};

/// One value of a discrete colour map.
struct ColorMapDiscreteValue {
    std::string value;
    ColorRGB color;
    std::string label;
    std::int32_t order = 0;
    friend bool operator==(const ColorMapDiscreteValue&, const ColorMapDiscreteValue&) = default;
};

class ColorMap;
using ColorMapPtr = boost::shared_ptr<ColorMap>;
using ColorMapListPtr = boost::shared_ptr<std::vector<ColorMapPtr>>;

/// A colour map for the simplex properties whose names its match string selects. Its id is -1
/// until the server stores it.
class ColorMap {
public:
    virtual ~ColorMap() = default;
    Id id = kInvalidId;
    std::string name;
    std::string matchString;
    std::int32_t accessLevelId = ACCESS_READ;
    ColorRGB noDataColor;
    bool transparentForGrids = false;
    /// Set for a map whose entries come from a table.
    std::optional<ConstrainedColorValueDesc> constrainedDesc;

    Id getId() const { return id; }
    const std::string& getName() const { return name; }
    virtual ColorMapType getType() const = 0;
    bool isConstrained() const { return constrainedDesc.has_value(); }
    void setConstrainedDesc(const ConstrainedColorValueDesc& desc) { constrainedDesc = desc; }
    bool Matches(const std::string& propertyName) const { return Utils::MatchesPattern(matchString, propertyName); }
    /// An independent copy of the same kind.
    virtual ColorMapPtr clone() const = 0;

protected:
    ColorMap() = default;
    explicit ColorMap(std::string name_) : name(std::move(name_)) {}
    ColorMap(const ColorMap&) = default;
    ColorMap& operator=(const ColorMap&) = default;
    bool sameBase(const ColorMap& other) const;
};

class ContinuousColorMap : public ColorMap {
public:
    explicit ContinuousColorMap(std::string name_ = std::string()) : ColorMap(std::move(name_)) {}
    std::vector<ColorMapToSegment> segments;
    ColorMapType getType() const override { return CONTINUOUS_COLORMAP; }
    ColorMapPtr clone() const override { return ColorMapPtr(new ContinuousColorMap(*this)); }
    friend bool operator==(const ContinuousColorMap& a, const ContinuousColorMap& b) {
        return a.sameBase(b) && a.segments == b.segments;
    }
};
using ContinuousColorMapPtr = boost::shared_ptr<ContinuousColorMap>;

class DiscreteColorMap : public ColorMap {
public:
    explicit DiscreteColorMap(std::string name_ = std::string()) : ColorMap(std::move(name_)) {}
    std::vector<ColorMapDiscreteValue> values;
    ColorMapType getType() const override { return DISCRETE_COLORMAP; }
    ColorMapPtr clone() const override { return ColorMapPtr(new DiscreteColorMap(*this)); }
    friend bool operator==(const DiscreteColorMap& a, const DiscreteColorMap& b) {
        return a.sameBase(b) && a.values == b.values;
    }
};
using DiscreteColorMapPtr = boost::shared_ptr<DiscreteColorMap>;

/// What the list of colour maps tells about one map.
class ColorMapDesc {
public:
    Id id = kInvalidId;
    std::string name;
    std::string matchString;
    ColorMapType type = CONTINUOUS_COLORMAP;

    Id GetId() const { return id; }
    const std::string& GetName() const { return name; }
    const std::string& GetMatchString() const { return matchString; }
    ColorMapType GetType() const { return type; }
    /// True when the match string selects the property's name.
    bool Matches(const TableAttributeDesc& property) const { return Utils::MatchesPattern(matchString, property.name); }
    friend bool operator==(const ColorMapDesc&, const ColorMapDesc&) = default;
};
using ColorMapDescPtr = boost::shared_ptr<ColorMapDesc>;
using ColorMapDescListPtr = boost::shared_ptr<std::vector<ColorMapDescPtr>>;

// ---- dynamic colour scales (themes) --------------------------------------------------------

class DynamicColorValue;
using DynamicColorValuePtr = boost::shared_ptr<DynamicColorValue>;

/// One value of a theme: a colour and its label.
class DynamicColorValue {
public:
    virtual ~DynamicColorValue() = default;
    Id id = kInvalidId;
    ColorRGBA color;
    std::string label;

    const std::string& getLabel() const { return label; }
    void setLabel(const std::string& text) { label = text; }
    /// True for the value that a theme gives where it has no value of its own.
    bool isNoDataValue() const { return noData; }
    /// A fresh value id, unique in this process (negative, so that it never equals a stored id).
    static Id GetNewId();
    virtual DynamicColorValuePtr clone() const { return DynamicColorValuePtr(new DynamicColorValue(*this)); }

protected:
    friend class DynamicColorScale;
    bool noData = false;
};

/// A value of a continuous theme: the colour of the values up to `value`.
class DCVInterval : public DynamicColorValue {
public:
    double value = 0;
    DynamicColorValuePtr clone() const override { return DynamicColorValuePtr(new DCVInterval(*this)); }
};
using DCVIntervalPtr = boost::shared_ptr<DCVInterval>;

/// A value of a discrete theme: the colour of one property value, at a place in the legend.
class DCVQuantum : public DynamicColorValue {
public:
    std::string value;
    std::int32_t order = 0;
    const std::string& getValue() const { return value; }
    void setValue(const std::string& text) { value = text; }
    DynamicColorValuePtr clone() const override { return DynamicColorValuePtr(new DCVQuantum(*this)); }
};
using DCVQuantumPtr = boost::shared_ptr<DCVQuantum>;
using DCVQuantumListPtr = boost::shared_ptr<std::vector<DCVQuantumPtr>>;

/// A colour scale of the model-management colours (the model tree's colour-scale root and the
/// scales below it), known to the desktop by its id and name.
struct ColorScale {
    using ColorScaleId = std::int32_t;
    ColorScaleId id = -1;
    std::string name;
    const std::string& getName() const { return name; }
};
using ColorScalePtr = boost::shared_ptr<ColorScale>;

class DynamicColorScale;
using DynamicColorScalePtr = boost::shared_ptr<DynamicColorScale>;
using DynamicColorScaleListPtr = boost::shared_ptr<std::vector<DynamicColorScalePtr>>;

/// A theme: colours features by the value of the first object property its match string selects.
/// Its id is -1 until the server stores it.
class DynamicColorScale {
public:
    virtual ~DynamicColorScale() = default;
    Id id = kInvalidId;
    std::string label;
    std::string regEx;  ///< the match string
    std::int32_t accessLevelId = ACCESS_READ;
    ColorRGBA ndvColor;
    std::string ndvLabel;
    bool ndv_color_dominates = true;
    std::optional<ConstrainedColorValueDesc> constrainedDesc;
    OwnerPtr owner;

    Id getId() const { return id; }
    const std::string& getLabel() const { return label; }
    void setLabel(const std::string& text) { label = text; }
    const std::string& getRegEx() const { return regEx; }
    void setRegEx(const std::string& text) { regEx = text; }
    const ColorRGBA& getNdvColor() const { return ndvColor; }
    void setNdvColor(const ColorRGBA& color) { ndvColor = color; }
    const std::string& getNdvLabel() const { return ndvLabel; }
    void setNdvLabel(const std::string& text) { ndvLabel = text; }
    bool isConstrained() const { return constrainedDesc.has_value(); }
    void setConstrainedDesc(const ConstrainedColorValueDesc& desc) { constrainedDesc = desc; }
    virtual DynamicCSType getType() const = 0;

    // The values in order, with a cursor for walking them.
    std::size_t getValueCount() const { return m_values.size(); }
    void clearValues() { m_values.clear(); m_cursor = 0; }
    void resetValueIterator() { m_cursor = 0; }
    bool hasNextValue() const { return m_cursor < m_values.size(); }
    /// The value at the cursor, then the cursor moves on; `KYRInvalidArgument` past the end.
    DynamicColorValuePtr nextValue();
    /// Appends a value; `KYRInvalidArgument` for a null value or one of the other kind of theme.
    void addValue(const DynamicColorValuePtr& value);
    const std::vector<DynamicColorValuePtr>& values() const { return m_values; }

    /// Whether the match string selects the property.
    bool Match(const TableAttributeDesc& property) const { return MatchByName(property.name); }
    /// Whether the match string selects a property of that name.
    bool MatchByName(const std::string& propertyName) const { return Utils::MatchesPattern(regEx, propertyName); }
    /// The first property (in the map's order) that the match string selects, or null.
    template <typename Map>
    typename Map::mapped_type GetMatched(const Map& properties) const {
        for (const auto& [name, property] : properties) {
            if (Utils::MatchesPattern(regEx, name)) return property;
        }
        return {};
    }
    /// Every property that the match string selects.
    template <typename Map>
    Map GetMatchedAll(const Map& properties) const {
        Map matched;
        for (const auto& [name, property] : properties) {
            if (Utils::MatchesPattern(regEx, name)) matched.emplace(name, property);
        }
        return matched;
    }

    /// The value that colours a property value given as text, or the no-data value when the theme
    /// has none for it.
    virtual DynamicColorValuePtr getColorValue(const std::string& valueText) const = 0;
    /// The value for a missing property value: the no-data colour and label.
    DynamicColorValuePtr getNoDataValue() const;
    /// An independent copy of the same kind, values copied.
    virtual DynamicColorScalePtr clone() const = 0;

protected:
    DynamicColorScale() = default;
    DynamicColorScale(const DynamicColorScale& other);
    DynamicColorScale& operator=(const DynamicColorScale& other);
    virtual bool accepts(const DynamicColorValue& value) const = 0;

private:
    std::vector<DynamicColorValuePtr> m_values;
    std::size_t m_cursor = 0;
};

/// A theme of intervals: each `DCVInterval` colours the values up to its bound. Values below the
/// smallest bound or above the largest are no data.
class DynamicContinousScale : public DynamicColorScale {
public:
    DynamicContinousScale() = default;
    DynamicCSType getType() const override { return DYNAMIC_CONTINUOUS; }
    DynamicColorValuePtr getColorValue(const std::string& valueText) const override;
    DynamicColorScalePtr clone() const override { return DynamicColorScalePtr(new DynamicContinousScale(*this)); }

protected:
    bool accepts(const DynamicColorValue& value) const override;
};

/// A theme of quanta: each `DCVQuantum` colours one property value (compared as text).
class DynamicDiscreteScale : public DynamicColorScale {
public:
    DynamicDiscreteScale() = default;
    DynamicCSType getType() const override { return DYNAMIC_DISCRETE; }
    DynamicColorValuePtr getColorValue(const std::string& valueText) const override;
    DynamicColorScalePtr clone() const override { return DynamicColorScalePtr(new DynamicDiscreteScale(*this)); }

protected:
    bool accepts(const DynamicColorValue& value) const override;
};

// ---- colour schemes ------------------------------------------------------------------------

/// One stop of a continuous scheme: a colour at a position in 0..1.
struct ContinuousColorSchemeValue {
    ColorRGB color;
    double stop = 0;
    friend bool operator==(const ContinuousColorSchemeValue&, const ContinuousColorSchemeValue&) = default;
};

class ColorScheme;
using ColorSchemePtr = boost::shared_ptr<ColorScheme>;
using ColorSchemeListPtr = boost::shared_ptr<std::vector<ColorSchemePtr>>;

/// A named template of colours for maps and themes; its id is -1 until the server stores it.
class ColorScheme {
public:
    enum Kind : int { Discrete = 0, Continuous = 1 };
    virtual ~ColorScheme() = default;
    Id id = kInvalidId;
    std::string name;
    Id getId() const { return id; }
    const std::string& getName() const { return name; }
    /// 1 for a continuous scheme, 0 for a discrete one.
    virtual int getType() const = 0;
    virtual ColorSchemePtr clone() const = 0;

protected:
    ColorScheme() = default;
    ColorScheme(const ColorScheme&) = default;
    ColorScheme& operator=(const ColorScheme&) = default;
};

class ContinuousColorScheme : public ColorScheme {
public:
    std::vector<ContinuousColorSchemeValue> values;
    int getType() const override { return Continuous; }
    ColorSchemePtr clone() const override { return ColorSchemePtr(new ContinuousColorScheme(*this)); }
};
using ContinuousColorSchemePtr = boost::shared_ptr<ContinuousColorScheme>;

class DiscreteColorScheme : public ColorScheme {
public:
    std::vector<ColorRGB> colors;
    int getType() const override { return Discrete; }
    ColorSchemePtr clone() const override { return ColorSchemePtr(new DiscreteColorScheme(*this)); }
};
using DiscreteColorSchemePtr = boost::shared_ptr<DiscreteColorScheme>;

/// The scheme that corresponds to a map or theme: stops at the entries' values scaled to 0..1 in
/// ascending order of value (all at 0 when the values do not span a range), or the colours in
/// legend order.
std::vector<ContinuousColorSchemeValue> ColorSchemeValuesFromColorMap(const ContinuousColorMap& map);
std::vector<ColorRGB> ColorSchemeValuesFromColorMap(const DiscreteColorMap& map);
std::vector<ContinuousColorSchemeValue> ColorSchemeValuesFromDynamicColorScale(const DynamicContinousScale& scale);
std::vector<ColorRGB> ColorSchemeValuesFromDynamicColorScale(const DynamicDiscreteScale& scale);

}  // namespace KYR::ClientUtils
