// Color schemes, color maps and dynamic color scales (themes).

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- colour schemes, colour maps and themes -----------------------------------------------------

namespace {

using kyr_geometry::color::ColorNoAlpha;
namespace cm = kyr3_api::colormaps_api;
namespace cs = kyr3_api::color_scheme_api;

// The server keeps colours as they come; components outside 0..1 are refused before they leave.
void requireUnitColor(const char* operation, float r, float g, float b, float a = 1.0f) {
    // Alpha is tested along with the other three. Callers without an alpha leave it at the default
    // 1.0, which passes, so their outcome depends on r, g and b alone.
    for (float v : {r, g, b, a}) {
        // Written as a negated range test so that NaN is refused too: both comparisons are false
        // for NaN, and the negation turns that into a throw. The form v < 0 || v > 1 would let NaN
        // through. The bounds 0 and 1 themselves are accepted.
        if (!(v >= 0.0f && v <= 1.0f)) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": colour components lie in 0..1.", 1);
        }
    }
}
void requireUnitColor(const char* operation, const ColorRGB& c) { requireUnitColor(operation, c.r, c.g, c.b); }

ColorNoAlpha toWire(const ColorRGB& c) { return ColorNoAlpha{c.r, c.g, c.b}; }
ColorRGB fromWire(const ColorNoAlpha& c) { return ColorRGB(c.r, c.g, c.b); }
// Brace initialisation goes by position, and the wire colour takes alpha first while the ColorRGBA
// constructor takes it last. Opaque red, ColorRGBA(1, 0, 0, 1), is written as {1, 1, 0, 0}. With
// the members in another order the code would still compile but swap channels.
kyr_geometry::color::Color toWire(const ColorRGBA& c) { return kyr_geometry::color::Color{c.a, c.r, c.g, c.b}; }
ColorRGBA fromWire(const kyr_geometry::color::Color& c) { return ColorRGBA(c.r, c.g, c.b, c.a); }

// Wraps the bare id in an AccessLevel because webLevelToWire works on that type. The way back in
// toColorMap and toTheme is webLevelFromWire(...).id, so callers see plain ids in both directions.
kyr3_api::WebAccessLevelAbi mapLevelToWire(std::int32_t accessLevelId) {
    AccessLevel level;
    level.id = accessLevelId;
    return webLevelToWire(level);
}

// Names of colour maps and schemes are compared byte for byte: another case is another name.
template <typename List>
void requireUniqueName(const char* operation, const List& stored, const std::string& name, Id except, const char* what) {
    // An empty name is refused before the list is searched, so creating and updating share this
    // rule.
    if (name.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a " + what + " needs a name.", 1);
    for (const auto& item : stored) {
        // The entry being updated is skipped through its id, otherwise saving it under its
        // unchanged name would clash with itself. With 7 stored as Heat, updating 7 as Heat
        // passes, updating 9 to Heat throws, and heat passes for either. A create passes
        // kInvalidId as the exception.
        if (item.id != except && item.name == name) {
            throw ex::NameAlreadyExists(std::string(operation) + ": the " + what + " " + name + " exists already.", 1);
        }
    }
}

// Builds the client object that fits the alternative held by scheme_type: quanta become a discrete
// scheme, segments a continuous one. The variant decides, no separate type field is read.
ColorSchemePtr toScheme(const cs::ColorSchemeAbi& abi) {
    if (const auto* quanta = std::get_if<std::vector<kyr3_api::ColorSchemeQuantum>>(&abi.scheme_type)) {
        auto sorted = *quanta;
        // The discrete scheme keeps no ordering numbers, so the position in colors has to carry
        // them. Quanta with orderings 2, 0, 1 end up as the colours of 0, 1, 2. The sort works on
        // a copy because abi is const, and being stable it leaves equal orderings in the order
        // they arrived.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.ordering < b.ordering; });
        auto scheme = boost::make_shared<DiscreteColorScheme>();
        scheme->id = abi.id;
        scheme->name = abi.name;
        for (const auto& q : sorted) scheme->colors.push_back(fromWire(q.color));
        return scheme;
    }
    auto scheme = boost::make_shared<ContinuousColorScheme>();
    scheme->id = abi.id;
    scheme->name = abi.name;
    // Segments are taken over in the order they arrive, without the sorting done for quanta.
    // std::get throws std::bad_variant_access if the variant holds something other than segments
    // here.
    for (const auto& s : std::get<std::vector<kyr3_api::ColorSchemeSegment>>(abi.scheme_type)) {
        scheme->values.push_back(ContinuousColorSchemeValue{fromWire(s.to_color), s.to_value});
    }
    return scheme;
}

// Checks and converts the stops of a continuous scheme. It runs as an argument of
// storeColorScheme, so bad input throws before the first server call. The stops go out in the
// caller's order.
kyr3_api::ColorSchemeEntriesAbi schemeEntries(const char* operation, const std::vector<ContinuousColorSchemeValue>& values) {
    if (values.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a colour scheme needs colours.", 1);
    std::vector<kyr3_api::ColorSchemeSegment> segments;
    for (const auto& v : values) {
        requireUnitColor(operation, v.color);
        // The negated form refuses a NaN stop as well, as in requireUnitColor. Stops of exactly 0
        // and 1 are valid.
        if (!(v.stop >= 0 && v.stop <= 1)) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": scheme stops lie in 0..1.", 1);
        }
        segments.push_back(kyr3_api::ColorSchemeSegment{v.stop, toWire(v.color)});
    }
    return segments;
}

kyr3_api::ColorSchemeEntriesAbi schemeEntries(const char* operation, const std::vector<ColorRGB>& colors) {
    if (colors.empty()) throw ex::KYRInvalidArgument(std::string(operation) + ": a colour scheme needs colours.", 1);
    std::vector<kyr3_api::ColorSchemeQuantum> quanta;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        requireUnitColor(operation, colors[i]);
        // The index becomes the ordering, so the caller's sequence survives the round trip: three
        // colours go out as 0, 1, 2 and toScheme sorts by these numbers when reading them back.
        // Repeated colours are allowed, since the index tells them apart.
        quanta.push_back(kyr3_api::ColorSchemeQuantum{toWire(colors[i]), static_cast<std::int64_t>(i)});
    }
    return quanta;
}

// Colour columns of a colour map: one hex column or three for red, green and blue. Colour maps
// know no alpha column; themes use the overload below.
ConstrainedColorColumnDesc fromWire(const kyr3_api::ColorColumn& columns) {
    if (const auto* hex = std::get_if<kyr3_api::ColorHexColumn>(&columns)) return ConstrainedColorColumnDesc(hex->column);
    const auto& rgb = std::get<kyr3_api::ColorRgbColumns>(columns);
    return ConstrainedColorColumnDesc(rgb.color_r_column, rgb.color_g_column, rgb.color_b_column);
}

ConstrainedColorColumnDesc fromWire(const kyr3_api::ConstraintColorColumns& columns) {
    if (const auto* hex = std::get_if<kyr3_api::ColorHexColumn>(&columns)) return ConstrainedColorColumnDesc(hex->column);
    const auto& rgba = std::get<kyr3_api::ColorRgbaColumns>(columns);
    // The wire type for themes has an alpha field in any case, so an empty column name stands for
    // no alpha. It must lead to the three-column constructor, because the form of the description
    // later decides how the columns are treated.
    if (rgba.color_a_column.empty()) {
        return ConstrainedColorColumnDesc(rgba.color_r_column, rgba.color_g_column, rgba.color_b_column);
    }
    return ConstrainedColorColumnDesc(rgba.color_r_column, rgba.color_g_column, rgba.color_b_column, rgba.color_a_column);
}

// Turns a wire colour map into a discrete or continuous client map. The kind is settled first from
// the entries and map_type together, then the fields common to both kinds are filled in once
// through the base pointer.
ColorMapPtr toColorMap(const cm::ColormapAbi& abi) {
    ColorMapPtr map;
    // Quanta make the map discrete if the descriptor says so or if there is at least one quantum.
    // A map marked Continuous that carries two quanta is therefore read as discrete with two
    // values, while one with an empty quantum list falls through to the continuous branch and gets
    // no segments.
    if (const auto* quanta = std::get_if<std::vector<cm::ColormapQuantumAbi>>(&abi.entries);
        quanta != nullptr && (abi.desc.map_type == kyr3_api::MapTypeAbi::Discrete || !quanta->empty())) {
        auto discrete = boost::make_shared<DiscreteColorMap>(abi.desc.name);
        for (const auto& q : *quanta) {
            discrete->values.push_back(
                ColorMapDiscreteValue{q.value, fromWire(q.color), q.label, static_cast<std::int32_t>(q.ordering)});
        }
        map = discrete;
    } else if (abi.desc.map_type == kyr3_api::MapTypeAbi::Discrete) {
        // Reached when the descriptor says Discrete but the entries are not quanta. The result is
        // a discrete map without values, not a continuous one.
        map = boost::make_shared<DiscreteColorMap>(abi.desc.name);
    } else {
        auto continuous = boost::make_shared<ContinuousColorMap>(abi.desc.name);
        if (const auto* segments = std::get_if<std::vector<cm::ColormapSegmentAbi>>(&abi.entries)) {
            for (const auto& s : *segments) {
                // The wire holds the value as double and the client segment as float, so a value
                // with more digits than a float can hold is rounded here. mapSegments widens it
                // again on the way out, which loses nothing further.
                continuous->segments.push_back(
                    ColorMapToSegment{static_cast<float>(s.to_value), fromWire(s.to_color), s.label});
            }
        }
        map = continuous;
    }
    map->id = abi.desc.id;
    map->matchString = abi.desc.regex;
    map->accessLevelId = webLevelFromWire(abi.desc.web_access_level).id;
    map->noDataColor = fromWire(abi.desc.nodata_color);
    map->transparentForGrids = abi.desc.nodata_is_transparent;
    // Present for maps whose colours come from a table. Schema and table name are joined into one
    // full name, the form in which constrainedMapEntries passes the table to findTable when the
    // map is stored again.
    if (abi.constraint_info) {
        const auto& info = *abi.constraint_info;
        map->setConstrainedDesc(ConstrainedColorValueDesc(fullTableName(info.constraint_schema_name, info.constraint_table_name),
                                                          fromWire(info.color_column), info.value_column,
                                                          info.label_column, info.order_column));
    }
    return map;
}

// Checks the colours and keeps the segments in the given order. Unlike schemeEntries it accepts an
// empty list and returns an empty one.
std::vector<kyr3_api::NewColormapSegment> mapSegments(const char* operation, const std::vector<ColorMapToSegment>& segments) {
    std::vector<kyr3_api::NewColormapSegment> out;
    for (const auto& s : segments) {
        requireUnitColor(operation, s.color);
        out.push_back(kyr3_api::NewColormapSegment{s.label, static_cast<double>(s.value), toWire(s.color)});
    }
    return out;
}

std::vector<kyr3_api::NewColormapQuantum> mapQuanta(const char* operation, const std::vector<ColorMapDiscreteValue>& values) {
    std::set<std::string> seen;
    std::vector<kyr3_api::NewColormapQuantum> out;
    for (const auto& v : values) {
        requireUnitColor(operation, v.color);
        // The value is the key of a discrete map, so it may occur once. insert reports false in
        // second when the string is in the set already. Labels and order numbers may repeat, and
        // values differing in case count as different.
        if (!seen.insert(v.value).second) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the value " + v.value + " is listed twice.", 1);
        }
        out.push_back(kyr3_api::NewColormapQuantum{v.label, v.value, toWire(v.color), v.order});
    }
    return out;
}

}  // namespace

ColorSchemeListPtr GrpcNetwork::ListColorSchemes() {
    auto list = boost::make_shared<std::vector<ColorSchemePtr>>();
    for (const auto& scheme :
         exportCall<std::vector<cs::ColorSchemeAbi>>("ListColorSchemes", zelo_list_color_scheme, state_->full)) {
        list->push_back(toScheme(scheme));
    }
    return list;
}

namespace {

// Common path for creating and updating both kinds of scheme. kInvalidId means create; another id
// names the stored scheme to change. The result is built from the server's reply, not from the
// arguments, so it carries the stored id.
ColorSchemePtr storeColorScheme(const exports::SharedClient<KyrClient>& full, const char* operation, Id id, const std::string& name,
                                const kyr3_api::ColorSchemeEntriesAbi& entries) {
    const auto stored = exportCall<std::vector<cs::ColorSchemeAbi>>(operation, zelo_list_color_scheme, full);
    // For a create, id is kInvalidId and the name is compared with the stored schemes; for an
    // update the scheme's own entry is left out of the comparison.
    requireUniqueName(operation, stored, name, id, "colour scheme");
    if (id == kInvalidId) {
        return toScheme(exportCall<cs::ColorSchemeAbi>(operation, zelo_create_color_scheme, full, name, entries));
    }
    // A stored scheme keeps its kind.
    const auto current = exportCall<cs::ColorSchemeAbi>(operation, zelo_get_color_scheme, full, std::int64_t{id});
    // The kind is read off the variant alternative, the same test for the stored scheme and the
    // new entries, so the two answers can be compared directly.
    const auto discrete = [](const kyr3_api::ColorSchemeEntriesAbi& e) {
        return std::holds_alternative<std::vector<kyr3_api::ColorSchemeQuantum>>(e);
    };
    // Stops the update before anything is written. Sending colours for a stored continuous scheme
    // throws, and the message gives the scheme's stored name, which may differ from the new name
    // passed in.
    if (discrete(current.scheme_type) != discrete(entries)) {
        throw ex::KYRInvalidArgument(std::string(operation) + ": the colour scheme " + current.name + " is of the other kind.", 1);
    }
    return toScheme(exportCall<cs::ColorSchemeAbi>(operation, zelo_update_color_scheme, full, std::int64_t{id}, name, entries));
}

}  // namespace

ColorSchemePtr GrpcNetwork::CreateContinuousColorScheme(const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    constexpr const char* op = "CreateContinuousColorScheme";
    // The entries are built before storeColorScheme is entered, so an empty list or a colour out
    // of range is reported ahead of a name that is taken.
    return storeColorScheme(state_->full, op, kInvalidId, name, schemeEntries(op, values));
}

ColorSchemePtr GrpcNetwork::CreateDiscreteColorScheme(const std::string& name, const std::vector<ColorRGB>& colors) {
    constexpr const char* op = "CreateDiscreteColorScheme";
    return storeColorScheme(state_->full, op, kInvalidId, name, schemeEntries(op, colors));
}

ColorSchemePtr GrpcNetwork::UpdateContinuousColorScheme(Id id, const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    constexpr const char* op = "UpdateContinuousColorScheme";
    // This check is needed because storeColorScheme reads kInvalidId as a request to create.
    // Without it, an update with an unset id would add a new scheme.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour scheme is not stored.", 1);
    return storeColorScheme(state_->full, op, id, name, schemeEntries(op, values));
}

ColorSchemePtr GrpcNetwork::UpdateDiscreteColorScheme(Id id, const std::string& name, const std::vector<ColorRGB>& colors) {
    constexpr const char* op = "UpdateDiscreteColorScheme";
    // Same guard as in UpdateContinuousColorScheme: an unset id must not turn the update into a
    // create.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour scheme is not stored.", 1);
    return storeColorScheme(state_->full, op, id, name, schemeEntries(op, colors));
}

void GrpcNetwork::DeleteColorScheme(Id id) {
    exportCall<void>("DeleteColorScheme", zelo_delete_color_scheme, state_->full, std::int64_t{id});
}

// Returns descriptors without segments, values or table information; GetColorMap fetches those for
// a single id.
ColorMapDescListPtr GrpcNetwork::ListColorMaps() {
    auto list = boost::make_shared<std::vector<ColorMapDescPtr>>();
    for (const auto& desc : exportCall<std::vector<cm::ColormapDescAbi>>("ListColorMaps", zelo_list_colormaps2, state_->full)) {
        auto out = boost::make_shared<ColorMapDesc>();
        out->id = desc.id;
        out->name = desc.name;
        out->matchString = desc.regex;
        // Goes by map_type alone, and whatever is not Discrete counts as continuous. toColorMap
        // also looks at the entries, which are not available in this listing.
        out->type = desc.map_type == kyr3_api::MapTypeAbi::Discrete ? DISCRETE_COLORMAP : CONTINUOUS_COLORMAP;
        list->push_back(out);
    }
    return list;
}

ColorMapPtr GrpcNetwork::GetColorMap(Id id) {
    return toColorMap(exportCall<cm::ColormapAbi>("GetColorMap", zelo_get_colormap2, state_->full, std::int64_t{id}));
}

namespace {

// Stores a new map (kInvalidId) or replaces a stored one of the same kind; the map's id.
Id storeColorMap(const exports::SharedClient<KyrClient>& full, const char* operation, Id id, const std::string& name,
                 const cm::NewColormapEntries& entries, const ColorRGB& noDataColor, const std::string& matchString,
                 std::int32_t accessLevelId, bool transparentForGrids) {
    // The colour is checked before the first request, so a bad component costs no server call. The
    // caller has checked the entries already.
    requireUnitColor(operation, noDataColor);
    const auto stored = exportCall<std::vector<cm::ColormapDescAbi>>(operation, zelo_list_colormaps2, full);
    // Carries just the two members that requireUniqueName reads, id and name.
    struct Named {
        Id id;
        std::string name;
    };
    std::vector<Named> names;
    for (const auto& desc : stored) names.push_back({desc.id, desc.name});
    requireUniqueName(operation, names, name, id, "colour map");
    const auto level = mapLevelToWire(accessLevelId);
    const ColorNoAlpha noData = toWire(noDataColor);
    // A create ends here with the id the server gave the new map. The steps below need a stored
    // map to compare with.
    if (id == kInvalidId) {
        return exportCall<cm::ColormapDescAbi>(operation, zelo_insert_colormap2, full, name, noData, matchString,
                                               level, transparentForGrids, entries)
            .id;
    }
    // A stored map keeps its kind: continuous or discrete, from a table or not.
    const auto current = exportCall<cm::ColormapAbi>(operation, zelo_get_colormap2, full, std::int64_t{id});
    // Entries take one of three forms: segments, quanta or table information. Segments are the
    // default Continuous, quanta mean Discrete, and table information brings its own scale_type.
    const bool constrained = std::holds_alternative<kyr3_api::CompleteConstraintColormapInfo>(entries);
    auto kind = kyr3_api::MapTypeAbi::Continuous;
    if (constrained) kind = std::get<kyr3_api::CompleteConstraintColormapInfo>(entries).scale_type;
    else if (std::holds_alternative<std::vector<kyr3_api::NewColormapQuantum>>(entries)) kind = kyr3_api::MapTypeAbi::Discrete;
    // Both properties must match. A plain discrete map cannot be replaced by a table-based one
    // with an order column: the kinds agree, Discrete and Discrete, but one has constraint
    // information and the other has not, so the call throws before the update is sent.
    if (current.desc.map_type != kind || current.constraint_info.has_value() != constrained) {
        throw ex::KYRInvalidArgument(std::string(operation) + ": the colour map " + current.desc.name + " is of another kind.", 1);
    }
    exportCall<cm::ColormapDescAbi>(operation, zelo_update_colormap2, full, std::int64_t{id}, name, noData,
                                    matchString, level, transparentForGrids, entries);
    return id;
}

// The entries of a map whose colours come from the rows of a server table; the table and its
// columns must exist.
kyr3_api::CompleteConstraintColormapInfo constrainedMapEntries(GrpcNetwork& con, const exports::SharedClient<KyrStableClient>& stable,
                                                               const char* operation,
                                                               const ConstrainedColorValueDesc& desc) {
    // The table is looked up first because its separate name, schema and database id are what the
    // server gets, not the full name in desc. The connection is passed in besides the stable
    // client because the column listing is a method of GrpcNetwork.
    const auto table = findTable(stable, desc.tableName, operation);
    // Gathers the names that must exist: the colour columns, the value column and the label
    // column. The order column joins them only when one is set, so a map without it is not refused
    // for a missing column.
    std::vector<std::string> columns = desc.colorColumns.columnNames();
    columns.push_back(desc.valueColumn);
    columns.push_back(desc.labelColumn);
    if (desc.hasOrderColumn()) columns.push_back(desc.orderColumn);
    const auto known = con.ListAllColumnsEx(desc.tableName);
    for (const auto& column : columns) {
        // Columns are matched with sameName, not with the plain comparison used for map names. The
        // first name without a match is reported, in the order colour, value, label, order.
        if (std::none_of(known.begin(), known.end(), [&](const ColumnDescription& c) { return sameName(c.name, column); })) {
            throw ex::ColumnNotExists(std::string(operation) + ": column " + column + " not found in " + desc.tableName + ".", 1);
        }
    }
    kyr3_api::ConstraintColormapInfo info;
    info.constraint_table_name = table.table_name;
    info.constraint_schema_name = table.schema_name;
    info.constraint_url = table.database_id;
    info.value_column = desc.valueColumn;
    info.label_column = desc.labelColumn;
    info.order_column = desc.orderColumn;
    switch (desc.colorColumns.getForm()) {
        case ConstrainedColorColumnDesc::Hex: info.color_column = kyr3_api::ColorHexColumn{desc.colorColumns.hex}; break;
        case ConstrainedColorColumnDesc::RGB:
            info.color_column =
                kyr3_api::ColorRgbColumns{desc.colorColumns.red, desc.colorColumns.green, desc.colorColumns.blue};
            break;
        case ConstrainedColorColumnDesc::RGBA:
            // The wire type for map colours has a hex and an RGB form, so an alpha column could
            // not be passed on and is refused rather than dropped. The columns were looked up
            // before, so a missing column is reported ahead of this error.
            throw ex::KYRInvalidArgument(std::string(operation) + ": colour maps take no alpha column.", 1);
    }
    // The order column alone decides the kind: with one the map is discrete, without one
    // continuous. As storeColorMap refuses a change of kind, adding an order column to a stored
    // continuous map, or taking it away from a discrete one, makes the update throw.
    return kyr3_api::CompleteConstraintColormapInfo{
        info, desc.hasOrderColumn() ? kyr3_api::MapTypeAbi::Discrete : kyr3_api::MapTypeAbi::Continuous};
}

}  // namespace

Id GrpcNetwork::CreateColorMap(const std::string& name, const std::vector<ColorMapToSegment>& segments,
                               const ColorRGB& noDataColor, const std::string& matchString, std::int32_t accessLevelId,
                               bool transparentForGrids) {
    constexpr const char* op = "CreateColorMap";
    // Checks run in a fixed sequence: segment colours first, then the no-data colour, then the
    // name against the stored maps.
    return storeColorMap(state_->full, op, kInvalidId, name, mapSegments(op, segments), noDataColor, matchString, accessLevelId,
                         transparentForGrids);
}

Id GrpcNetwork::CreateDiscreteColorMap(const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                       const ColorRGB& noDataColor, const std::string& matchString,
                                       std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "CreateDiscreteColorMap";
    return storeColorMap(state_->full, op, kInvalidId, name, mapQuanta(op, values), noDataColor, matchString, accessLevelId,
                         transparentForGrids);
}

Id GrpcNetwork::CreateConstrainedColorMap(const std::string& name, const ConstrainedColorValueDesc& desc,
                                          const ColorRGB& noDataColor, const std::string& matchString,
                                          std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "CreateConstrainedColorMap";
    // Table and columns are looked up while the arguments are built, so a missing column is
    // reported before the no-data colour or the map name is examined.
    return storeColorMap(state_->full, op, kInvalidId, name, constrainedMapEntries(*this, state_->stable, op, desc), noDataColor, matchString, accessLevelId,
                         transparentForGrids);
}

void GrpcNetwork::UpdateColorMap(Id id, const std::string& name, const std::vector<ColorMapToSegment>& segments,
                                 const ColorRGB& noDataColor, const std::string& matchString,
                                 std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "UpdateColorMap";
    // storeColorMap would take kInvalidId as a create and add a second map, so an unset id is
    // refused here. The same guard stands in the other two update methods.
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour map is not stored.", 1);
    storeColorMap(state_->full, op, id, name, mapSegments(op, segments), noDataColor, matchString, accessLevelId, transparentForGrids);
}

void GrpcNetwork::UpdateDiscreteColorMap(Id id, const std::string& name, const std::vector<ColorMapDiscreteValue>& values,
                                         const ColorRGB& noDataColor, const std::string& matchString,
                                         std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "UpdateDiscreteColorMap";
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour map is not stored.", 1);
    // The id returned by storeColorMap is dropped, since for an update it equals the one passed
    // in.
    storeColorMap(state_->full, op, id, name, mapQuanta(op, values), noDataColor, matchString, accessLevelId, transparentForGrids);
}

void GrpcNetwork::UpdateConstrainedColorMap(Id id, const std::string& name, const ConstrainedColorValueDesc& desc,
                                            const ColorRGB& noDataColor, const std::string& matchString,
                                            std::int32_t accessLevelId, bool transparentForGrids) {
    constexpr const char* op = "UpdateConstrainedColorMap";
    if (id == kInvalidId) throw ex::KYRInvalidArgument(std::string(op) + ": the colour map is not stored.", 1);
    storeColorMap(state_->full, op, id, name, constrainedMapEntries(*this, state_->stable, op, desc), noDataColor, matchString, accessLevelId,
                  transparentForGrids);
}

void GrpcNetwork::DeleteColorMap(Id id) {
    exportCall<void>("DeleteColorMap", zelo_drop_colormap2, state_->full, std::int64_t{id});
}

namespace {

// A template because the listing and the single fetch return different wire types that share these
// members. It fills in the common part; values and table information are added by
// GetDynamicColorScale.
template <typename Abi>
DynamicColorScalePtr toTheme(const Abi& abi) {
    DynamicColorScalePtr theme;
    // The class chosen here fixes what getType reports, and the callers rely on that to pick the
    // matching list of values. Anything but Discrete becomes a continuous scale.
    if (abi.scale_type == ds::DynamicColorScaleTypeAbi::Discrete) theme.reset(new DynamicDiscreteScale);
    else theme.reset(new DynamicContinousScale);
    theme->id = abi.id;
    theme->label = abi.label;
    theme->regEx = abi.regex;
    theme->ndvColor = fromWire(abi.ndv_color);
    theme->ndvLabel = abi.ndv_label;
    theme->ndv_color_dominates = abi.ndv_color_dominates;
    theme->accessLevelId = webLevelFromWire(abi.access_level).id;
    return theme;
}

}  // namespace

DynamicColorScaleListPtr GrpcNetwork::ListDynamicColorScales() {
    // The listing names the themes without their values; GetDynamicColorScale gives a whole one.
    auto list = boost::make_shared<std::vector<DynamicColorScalePtr>>();
    for (const auto& scale : exportCall<std::vector<ds::ColorScaleAbi>>("ListDynamicColorScales",
                                                                        zelo_list_dynamic_colorscales2, state_->full)) {
        list->push_back(toTheme(scale));
    }
    return list;
}

DynamicColorScalePtr GrpcNetwork::GetDynamicColorScale(Id id) {
    const auto abi = exportCall<ds::ColorScaleWithValuesAbi>("GetDynamicColorScale", zelo_get_dynamic_colorscale2,
                                                             state_->full, std::int64_t{id});
    auto theme = toTheme(abi);
    // Values are read from the list that fits the theme's kind, intervals for continuous and
    // quanta for discrete. Both lists are optional on the wire, and a theme whose list is absent
    // is returned without values from it.
    if (theme->getType() == DYNAMIC_CONTINUOUS && abi.interval_dcv) {
        for (const auto& v : *abi.interval_dcv) {
            DCVIntervalPtr value(new DCVInterval);
            value->id = v.id;
            value->label = v.label;
            value->color = fromWire(v.color);
            value->value = v.to_value;
            theme->addValue(value);
        }
    }
    if (theme->getType() == DYNAMIC_DISCRETE && abi.quantum_dcv) {
        for (const auto& v : *abi.quantum_dcv) {
            DCVQuantumPtr value(new DCVQuantum);
            value->id = v.id;
            value->label = v.label;
            value->color = fromWire(v.color);
            value->value = v.value;
            value->order = v.order;
            theme->addValue(value);
        }
    }
    if (abi.constraint_info) {
        const auto& info = *abi.constraint_info;
        // The schema is optional for themes, unlike for colour maps, and an absent one is handed
        // to fullTableName as an empty string. The colour columns go through the overload that
        // knows alpha.
        theme->setConstrainedDesc(ConstrainedColorValueDesc(
            fullTableName(info.constraint_schema_name.value_or(""), info.constraint_table_name),
            fromWire(info.color_column), info.value_column, info.label_column, info.order_column));
    }
    return theme;
}

// Inserts the theme if its id is kInvalidId and updates the stored one otherwise. Input checks and
// the table lookup come before either request, so a failure there leaves the stored themes as they
// were.
void GrpcNetwork::CreateUpdateDynamicColorScale(const DynamicColorScalePtr& scale) {
    constexpr const char* op = "CreateUpdateDynamicColorScale";
    // Must come first, as the next line already reads through the pointer.
    Utils::checkPointer(scale);
    if (scale->label.empty()) throw ex::KYRInvalidArgument(std::string(op) + ": a theme needs a label.", 1);
    requireUnitColor(op, scale->ndvColor.r, scale->ndvColor.g, scale->ndvColor.b, scale->ndvColor.a);
    const auto kind = scale->getType() == DYNAMIC_DISCRETE ? ds::DynamicColorScaleTypeAbi::Discrete
                                                           : ds::DynamicColorScaleTypeAbi::Continuous;
    std::optional<std::vector<kyr3_api::NewDynamicColorValueInterval>> intervals;
    std::optional<std::vector<kyr3_api::NewDynamicColorValueQuantum>> quanta;
    // Exactly one of the two lists is set, according to the kind. A theme without values sends an
    // empty list of its kind, while the list of the other kind stays unset.
    if (kind == ds::DynamicColorScaleTypeAbi::Continuous) intervals.emplace();
    else quanta.emplace();
    for (const auto& value : scale->values()) {
        // The no-data entry is not sent as a value: its colour and label travel as ndvColor and
        // ndvLabel of the theme. Because the skip comes before the colour check, the colour held
        // by that entry is not examined.
        if (value->isNoDataValue()) continue;
        const auto& c = value->color;
        requireUnitColor(op, c.r, c.g, c.b, c.a);
        if (const auto* interval = dynamic_cast<const DCVInterval*>(value.get())) {
            intervals->push_back(kyr3_api::NewDynamicColorValueInterval{interval->label, toWire(c), interval->value});
        } else if (const auto* quantum = dynamic_cast<const DCVQuantum*>(value.get())) {
            quanta->push_back(kyr3_api::NewDynamicColorValueQuantum{quantum->label, toWire(c), quantum->value, quantum->order});
        }
    }
    std::optional<kyr3_api::ConstraintDynamicColorScaleInfo> constraint;
    if (scale->constrainedDesc) {
        const auto& desc = *scale->constrainedDesc;
        const auto table = findTable(state_->stable, desc.tableName, op);
        kyr3_api::ConstraintDynamicColorScaleInfo info;
        info.constraint_table_name = table.table_name;
        // An empty schema is left unset instead of being sent as an empty string;
        // GetDynamicColorScale turns the unset field back into an empty one.
        if (!table.schema_name.empty()) info.constraint_schema_name = table.schema_name;
        info.constraint_url = table.database_id;
        info.value_column = desc.valueColumn;
        info.label_column = desc.labelColumn;
        info.order_column = desc.orderColumn;
        const auto& cc = desc.colorColumns;
        // RGB and RGBA share one wire form. For RGB, fromWire expects an empty alpha name and then
        // restores the three-column description. This differs from colour maps, where an alpha
        // column is refused.
        if (cc.getForm() == ConstrainedColorColumnDesc::Hex) info.color_column = kyr3_api::ColorHexColumn{cc.hex};
        else info.color_column = kyr3_api::ColorRgbaColumns{cc.red, cc.green, cc.blue, cc.alpha};
        constraint = std::move(info);
    }
    const auto level = mapLevelToWire(scale->accessLevelId);
    if (scale->id == kInvalidId) {
        const auto stored = exportCall<ds::ColorScaleAbi>(op, zelo_insert_dynamic_colorscale2, state_->full, scale->label,
                                                          toWire(scale->ndvColor), kind, scale->regEx,
                                                          scale->ndv_color_dominates, scale->ndvLabel, level, intervals,
                                                          quanta, constraint);
        // The new id is written into the caller's object, so passing the same object again updates
        // the stored theme instead of inserting another one.
        scale->id = stored.id;
        return;
    }
    // A stored theme keeps its kind.
    const auto current = exportCall<ds::ColorScaleWithValuesAbi>(op, zelo_get_dynamic_colorscale2, state_->full,
                                                                 std::int64_t{scale->id});
    // The stored kind is compared before the update goes out. A continuous theme cannot be saved
    // under the id of a discrete one; it has to be stored as a new theme with its id unset.
    if (current.scale_type != kind) {
        throw ex::KYRInvalidArgument(std::string(op) + ": the theme " + current.label + " is of the other kind.", 1);
    }
    // The whole theme is sent, including all its values and the table information, not just what
    // changed. The caller's object is left untouched, as its id is known already.
    exportCall<ds::ColorScaleAbi>(op, zelo_update_dynamic_colorscale2, state_->full, std::int64_t{scale->id}, scale->label,
                                  toWire(scale->ndvColor), kind, scale->regEx, scale->ndv_color_dominates, scale->ndvLabel,
                                  level, intervals, quanta, constraint);
}

void GrpcNetwork::DropDynamicColorScale(Id id) {
    exportCall<void>("DropDynamicColorScale", zelo_drop_dynamic_colorscale2, state_->full, std::int64_t{id});
}

}  // namespace KYR::ClientUtils
