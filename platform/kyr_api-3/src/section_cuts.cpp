/*
 * Turns section, map and borehole parameters into cuts through a model's features and writes them
 * as images or zipped shapefiles. The parameters become a CutRequest, the connection resolves the
 * geometries below the requested node and cuts them, and the features collected in a SectionCut go
 * to the renderer or to the shapefile writer. Further helpers carry property values from mesh
 * vertices onto cut points and turn values into colours. A renderer must be installed before an
 * image is asked for; it is shared by the whole process behind a mutex, while shapefiles need
 * none.
 */
#include "kyr_api-3/section_cuts.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include "kyr_helper/shapefile_parts.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>
#include <unistd.h>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

// ---- geometry texts and profile coordinates -----------------------------------------------------

std::array<double, 2> ProfileCoordinates(const CutLine& path, const CutPoint& point) {
    // A path of fewer than two points has no direction to measure along, so the distance is 0 and
    // the height alone is kept.
    if (path.size() < 2) return {0, point[2]};
    double best = std::numeric_limits<double>::infinity();
    // `start` is the length of the segments already passed, `along` the distance at the best foot
    // point so far. For the path (0,0), (10,0), (10,10) and the point (12,4,-5), the first segment
    // ends at distance 4.47 and the second at 2 with t = 0.4, so the result is {10 + 4, -5}.
    double along = 0, start = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const double dx = path[i][0] - path[i - 1][0], dy = path[i][1] - path[i - 1][1];
        const double length = std::hypot(dx, dy);
        double t = 0;
        // The clamp keeps the foot point on the segment, so a point beyond an end is measured to
        // that end. A segment of repeated points keeps t = 0, which avoids a division by zero.
        if (length > 0) t = std::clamp(((point[0] - path[i - 1][0]) * dx + (point[1] - path[i - 1][1]) * dy) / (length * length), 0.0, 1.0);
        const double d = std::hypot(point[0] - (path[i - 1][0] + t * dx), point[1] - (path[i - 1][1] + t * dy));
        // The comparison is strict, so where two segments are equally near, as at a shared corner,
        // the earlier one decides the distance.
        if (d < best) {
            best = d;
            along = start + t * length;
        }
        start += length;
    }
    return {along, point[2]};
}

namespace {

std::string lowered(std::string text) {
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes above 127 may be in a plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Quotes at most 80 characters, so that a line of thousands of points does not fill the message.
// It never returns, so the parser can call it in place of a throw.
[[noreturn]] void badGeometry(const std::string& text) {
    throw ex::KYRInvalidArgument("The intersection geometry \"" + text.substr(0, 80) + "\" is no point or line.", 1);
}

}  // namespace

// Reads a WKT point or line into one flat list of points. "LINESTRING Z (0 0 5, 10 0)" gives
// (0,0,5) and (10,0,0): each item may have its own count of values, and a missing height becomes
// 0.
CutLine ParseCutGeometry(const std::string& text) {
    const std::string lower = lowered(text);
    // The first opening and the last closing parenthesis bound the coordinates, so the inner
    // parentheses of a multi geometry stay in the body. Whatever stands before the first one must
    // be the bare kind, so any prefix leads to a refusal.
    const auto open = lower.find('(');
    const auto close = lower.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) badGeometry(text);
    std::string head = lower.substr(0, open);
    // With the blanks gone, "LINESTRING Z" and "LINESTRINGZ" are the same kind.
    head.erase(std::remove_if(head.begin(), head.end(), [](unsigned char c) { return std::isspace(c); }), head.end());
    static const char* const kinds[] = {"multipointz", "multipoint", "pointz", "point", "multilinestringz",
                                        "multilinestring", "linestringz", "linestring"};
    if (std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return head == k; }) == std::end(kinds)) {
        badGeometry(text);
    }
    CutLine points;
    std::string body = lower.substr(open, close - open + 1);
    for (char& c : body) {
        // Blanking the parentheses joins the parts of a multi geometry: MULTILINESTRING ((0 0, 1
        // 0), (1 0, 2 0)) gives four points in a row, with no mark where a part ended.
        if (c == '(' || c == ')') c = ' ';
    }
    std::stringstream items(body);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::vector<double> values;
        const char* p = item.data();
        const char* end = item.data() + item.size();
        while (p < end) {
            while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (p == end) break;
            double v = 0;
            const auto [next, error] = std::from_chars(p, end, v);
            // std::from_chars ignores the locale, so the decimal sign is the point everywhere. It
            // also accepts "inf" and "nan", which the finite check turns away.
            if (error != std::errc() || !std::isfinite(v)) badGeometry(text);
            values.push_back(v);
            p = next;
        }
        // A blank item, as after a trailing comma, adds no point. A body with nothing but blanks
        // therefore gets here without an error and is refused after the loop.
        if (values.empty()) continue;
        if (values.size() < 2 || values.size() > 3) badGeometry(text);
        points.push_back({values[0], values[1], values.size() == 3 ? values[2] : 0.0});
    }
    if (points.empty()) badGeometry(text);
    return points;
}

namespace {

void requireGeometry(const IntersectionGeometryParameters& cut) {
    if (cut.getIntersectionGeometry().empty()) throw ex::KYRInvalidArgument("No intersection geometry.", 1);
}

// Changes the request in place and returns the same object, which the callers copy out as their
// result. The colour map id is read only when a property is named; otherwise it is kInvalidId, the
// value that ResolveColorMap takes for no choice.
CutRequest& withProperty(CutRequest& r, const IntersectionGeometryParameters& cut) {
    r.property = cut.getPropertySelectionDesc().simplexPropertyName;
    r.colorMapId = r.property.empty() ? kInvalidId : cut.getPropertySelectionDesc().getColorMapId();
    return r;
}

}  // namespace

// The request leaves here without its node, as the two other overloads' requests do; LayoutOf and
// CutBelowNode set it from the model key.
CutRequest MakeCutRequest(const SectionImageParameters& cut) {
    requireGeometry(cut);
    CutRequest r;
    r.kind = CutKind::Section;
    r.path = ParseCutGeometry(cut.getIntersectionGeometry());
    if (r.path.size() < 2) throw ex::KYRInvalidArgument("A section needs a line of at least two points.", 1);
    r.srs = cut.getGeometrySrs();
    r.depthRange = cut.getDepthRange();
    r.pointProjectionDistance = cut.getPointProjectionDistance();
    return withProperty(r, cut);
}

CutRequest MakeCutRequest(const MapImageParameters& cut) {
    requireGeometry(cut);
    CutRequest r;
    r.kind = CutKind::Map;
    r.path = ParseCutGeometry(cut.getIntersectionGeometry());
    if (r.path.size() < 2) throw ex::KYRInvalidArgument("A map needs a line of two points.", 1);
    // Just the first line segment places the map, so further points are dropped without an error.
    r.path.resize(2);
    // The length is measured in plan. Two points one above the other are refused too, because they
    // give the map no horizontal direction.
    if (std::hypot(r.path[1][0] - r.path[0][0], r.path[1][1] - r.path[0][1]) == 0) {
        throw ex::KYRInvalidArgument("The line of a map has no length.", 1);
    }
    // Written as a negated comparison so that a width that is not a number is refused together
    // with 0 and negative ones.
    if (!(cut.getBoxWidth().getValue() > 0)) throw ex::KYRInvalidArgument("A map needs a width above 0.", 1);
    r.srs = cut.getGeometrySrs();
    r.depth = cut.getDepth();
    r.width = cut.getBoxWidth().getValue();
    r.direction = cut.getDirection();
    return withProperty(r, cut);
}

CutRequest MakeCutRequest(const BoreHoleImageParameters& cut) {
    requireGeometry(cut);
    CutRequest r;
    r.kind = CutKind::Borehole;
    r.path = ParseCutGeometry(cut.getIntersectionGeometry());
    // The check counts points and not kinds, so a multipoint or a line text with a single point
    // passes as well.
    if (r.path.size() != 1) throw ex::KYRInvalidArgument("A borehole starts at one point.", 1);
    r.srs = cut.getGeometrySrs();
    // Without a start depth the borehole comes down from above the model onto the point; where
    // the model's extent is known it starts on the model's top, so that a maximum bore depth
    // counts from there.
    if (cut.getProjectZ()) {
        r.path[0][2] = 1.0e7;
        r.fromModelTop = true;
    }
    // The dip is the angle below the horizontal (90: straight down), the azimuth clockwise from north.
    constexpr double kDegree = 3.14159265358979323846 / 180;
    const double dip = cut.getDip().getValue() * kDegree, azimuth = cut.getAzimuth().getValue() * kDegree;
    // Dip and azimuth both 0 mean straight down, although the formula below would give a level ray
    // to the north. An azimuth of 360 with dip 0 takes the formula and yields that northward ray.
    if (cut.getDip().getValue() == 0 && cut.getAzimuth().getValue() == 0) {
        r.rayDirection = {0, 0, -1};
    } else {
        // The direction has length 1, with x to the east, y to the north and z upwards. Dip 30 and
        // azimuth 90 give about (0.87, 0, -0.5): eastwards, falling by half the bored length.
        r.rayDirection = {std::sin(azimuth) * std::cos(dip), std::cos(azimuth) * std::cos(dip), -std::sin(dip)};
    }
    r.maxLength = cut.getMaxBoreDepth();
    return withProperty(r, cut);
}

namespace {

// Throws for a missing entry and for a null one alike. One absent channel thus ends the whole
// colour step in CutBelowNode, and the feature keeps its previous colour instead of a partly read
// one.
float storedColor(const Record& values, const char* name) {
    const auto found = values.find(name);
    if (found == values.end() || !found->second) throw ex::KYRNotFound(std::string("No value ") + name, 1);
    return found->second->getAs<float>();
}

}  // namespace

// Resolves the geometries below the key, has the connection cut them in one call, then fills in
// link id, name and colour for each returned feature. The last part makes further lookups per
// feature, so its cost grows with the number of features hit.
std::vector<FeatureCut> CutBelowNode(NetworkInterface& connection, const DiVaKey& key, const CutRequest& cutRequest) {
    // The caller's request is const, so a copy takes the node from the key; this overrides any
    // node set before.
    CutRequest request = cutRequest;
    request.node = key.subtreeRootElement;
    const auto pairs = connection.ResolveGeometries(static_cast<long>(key.subtreeRootElement),
                                                    static_cast<long>(key.csRootElement),
                                                    static_cast<long>(key.csRootScale));
    std::vector<Id> ids;
    if (pairs) {
        for (const auto& pair : *pairs) {
            // A geometry can be linked at several places below the node. Keeping each id once, in
            // order of first appearance, asks for each geometry a single time.
            if (std::find(ids.begin(), ids.end(), pair.geometryId) == ids.end()) ids.push_back(pair.geometryId);
        }
    }
    // Without ids the connection is not asked to cut at all, and the result is an empty list.
    std::vector<FeatureCut> cuts = ids.empty() ? std::vector<FeatureCut>{} : connection.CutFeatures(request, ids);
    for (auto& c : cuts) {
        if (pairs) {
            // The first pair with this geometry wins. If geometry 3 is linked as 7 and later as 9,
            // the feature carries link 7.
            for (const auto& pair : *pairs) {
                if (pair.geometryId == c.geometryId) {
                    c.linkId = pair.linkId;
                    break;
                }
            }
        }
        // Lookups are guarded per feature: the two kinds of exception caught below cost only this
        // feature its description, while other errors from these lookups end the whole cut.
        try {
            if (const auto feature = connection.GetFeatureDescByGeomId(c.geometryId)) {
                // The description's name fills in only where the cut brought none, but a stored,
                // non-empty "oname" further down replaces either of them.
                if (c.name.empty()) c.name = feature->getName();
                if (const auto values = connection.GetObjectPropertyValues(*feature)) {
                    const auto found = values->find("oname");
                    if (found != values->end() && found->second) {
                        const auto name = found->second->getAs<std::string>();
                        if (!name.empty()) c.name = name;
                    }
                    try {
                        const Utils::ColorRGBA color(storedColor(*values, "color_red"), storedColor(*values, "color_green"),
                                                     storedColor(*values, "color_blue"), 1);
                        // Channels must lie within 0 to 1. A value such as 128 fails the test, and
                        // so does one that is not a number, since its comparisons are false; the
                        // colour is then left as it was.
                        if (color.r >= 0 && color.g >= 0 && color.b >= 0 && color.r <= 1 && color.g <= 1 && color.b <= 1) {
                            c.color = color;
                        }
                    } catch (const std::exception&) {
                        // no colour stored: the default grey
                    }
                }
            }
        } catch (const ex::KYRNotFound&) {
            // a feature without description keeps its geometry id as its name
        } catch (const ex::GeometryIdUnknown&) {
        }
        // Runs after the lookups, whether they succeeded or not, so that each feature leaves with
        // a name.
        if (c.name.empty()) c.name = "Geometry " + std::to_string(c.geometryId);
    }
    return cuts;
}

// Joins the request with the drawing scale, leaving title, colour map and features to be filled in
// by the caller. A section has its horizontal scale and its vertical exaggeration from the same
// scale parameter.
SectionCut LayoutOf(const SectionImageParameters& cut) {
    SectionCut out;
    out.request = MakeCutRequest(cut);
    out.request.node = cut.getMomakey().subtreeRootElement;
    out.scale = cut.getScaleParameter().getXScale();
    out.verticalExaggeration = cut.getScaleParameter().getVerticalExaggeration();
    return out;
}

// A map has a single scale, as a borehole does, so the vertical exaggeration keeps the initial
// value of SectionCut.
SectionCut LayoutOf(const MapImageParameters& cut) {
    SectionCut out;
    out.request = MakeCutRequest(cut);
    out.request.node = cut.getMomakey().subtreeRootElement;
    out.scale = cut.getScaleParameter().getValue();
    return out;
}

SectionCut LayoutOf(const BoreHoleImageParameters& cut) {
    SectionCut out;
    out.request = MakeCutRequest(cut);
    out.request.node = cut.getMomakey().subtreeRootElement;
    out.scale = cut.getScaleParameter().getValue();
    return out;
}

namespace {

void requireFolder(const std::string& path) {
    if (path.empty()) throw ex::KYRInvalidArgument("No output path.", 1);
    std::error_code error;
    // The overload with an error code does not throw, so a folder that cannot be looked at is
    // reported in the same way as one that does not exist.
    if (!fs::is_directory(path, error)) throw ex::FileNotExists("The folder " + path + " does not exist.", 1);
}

// Stops the export instead of writing the features' own colours in silence where the user asked
// for property colours.
void refuseProperty(const std::string& property) {
    if (!property.empty()) {
        throw ex::KYRInvalidArgument("A shapefile carries no colours of the simplex property \"" + property +
                                         "\"; choose the features' own colours or an image output.",
                                     1);
    }
}

// The order puts the cheap failures first: renderer, folder, parameters and colour map are checked
// before the features are cut. The colour map must also be in the SectionCut before DrawCut hands
// it on.
template <typename Cut>
IntersectionInfoPtr saveImage(NetworkInterface& connection, const Cut& cut, const OutputImageParameters& output,
                              const char* operation) {
    if (!SectionRenderer::installed()) {
        throw ex::KYRRuntimeException(std::string(operation) + " is not available on this connection.", 1);
    }
    requireFolder(output.getOutputPath());
    SectionCut c = LayoutOf(cut);
    c.title = output.getTitle();
    ResolveColorMap(connection, c);
    c.features = CutBelowNode(connection, cut.getMomakey(), c.request);
    return DrawCut(c, output, operation);
}

// Needs no renderer. Folder and property are checked before the cut for the same reason as in
// saveImage, and WriteCutShapefileZip checks them again because it can be called on its own.
template <typename Cut>
std::string saveShapes(NetworkInterface& connection, const Cut& cut, const OutputShapeParameters& output) {
    requireFolder(output.getOutputPath());
    refuseProperty(cut.getPropertySelection());
    SectionCut c = LayoutOf(cut);
    c.title = output.getTitle();
    // Replaces the exaggeration that LayoutOf took from the scale parameter, so that the cut
    // agrees with the output settings the shapefile writer reads.
    c.verticalExaggeration = output.getVerticalExaggeration();
    c.features = CutBelowNode(connection, cut.getMomakey(), c.request);
    return WriteCutShapefileZip(c, output);
}

}  // namespace

IntersectionInfoPtr DrawCut(const SectionCut& cut, const OutputImageParameters& output, const char* operation) {
    // The shared pointer is held for the whole call, so the renderer stays alive even if another
    // thread installs a different one meanwhile. Callers with a finished SectionCut can start
    // here, hence the repeated checks.
    const auto renderer = SectionRenderer::installed();
    if (!renderer) throw ex::KYRRuntimeException(std::string(operation) + " is not available on this connection.", 1);
    requireFolder(output.getOutputPath());
    return renderer->renderImage(cut, output);
}

// The overloads differ in the parameter type, which selects the matching LayoutOf, and in the
// operation name, which appears in the message when no renderer is installed.
IntersectionInfoPtr SaveCutImage(NetworkInterface& connection, const SectionImageParameters& cut,
                                 const OutputImageParameters& output) {
    return saveImage(connection, cut, output, "SaveSectionImage");
}
IntersectionInfoPtr SaveCutImage(NetworkInterface& connection, const MapImageParameters& cut,
                                 const OutputImageParameters& output) {
    return saveImage(connection, cut, output, "SaveMapImage");
}
IntersectionInfoPtr SaveCutImage(NetworkInterface& connection, const BoreHoleImageParameters& cut,
                                 const OutputImageParameters& output) {
    return saveImage(connection, cut, output, "SaveBoreholeImage");
}
std::string SaveCutShapefileZip(NetworkInterface& connection, const SectionImageParameters& cut,
                                const OutputShapeParameters& output) {
    return saveShapes(connection, cut, output);
}
std::string SaveCutShapefileZip(NetworkInterface& connection, const MapImageParameters& cut,
                                const OutputShapeParameters& output) {
    return saveShapes(connection, cut, output);
}
std::string SaveCutShapefileZip(NetworkInterface& connection, const BoreHoleImageParameters& cut,
                                const OutputShapeParameters& output) {
    return saveShapes(connection, cut, output);
}

// ---- property values ----------------------------------------------------------------------------

Utils::ColorRGBA ColorOfValue(const ColorMap& map, double value) {
    // The fallback for every value without a colour: not a number, a continuous map without usable
    // entries, a discrete map without a match, or a map of another type.
    const Utils::ColorRGBA noData(map.noDataColor);
    if (std::isnan(value)) return noData;
    if (const auto* continuous = dynamic_cast<const ContinuousColorMap*>(&map)) {
        std::vector<ColorMapToSegment> entries = continuous->segments;
        // Entries without a number go before the sort, because comparisons with NaN break the
        // ordering that sorting relies on. The work is done on a copy, so the map itself stays as
        // it is.
        std::erase_if(entries, [](const ColorMapToSegment& e) { return std::isnan(e.value); });
        if (entries.empty()) return noData;
        // A stable sort keeps entries of equal value in the map's order, which makes hard colour
        // steps possible. With red and then blue at 5, the value 5 itself is red and anything just
        // above starts from blue.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
        // Values beyond either end take the end colour, so the loop below sees only values
        // strictly between the first and the last entry.
        if (value <= entries.front().value) return Utils::ColorRGBA(entries.front().color);
        if (value >= entries.back().value) return Utils::ColorRGBA(entries.back().color);
        for (std::size_t i = 1; i < entries.size(); ++i) {
            // Stops at the first entry not below the value and mixes it with the one before.
            // Between entries at 0 and 10, the value 2.5 gives f = 0.25: three quarters of the
            // lower colour and one quarter of the upper, with alpha 1.
            if (value > entries[i].value) continue;
            const auto& lo = entries[i - 1];
            const auto& hi = entries[i];
            const double span = static_cast<double>(hi.value) - lo.value;
            const float f = span > 0 ? static_cast<float>((value - lo.value) / span) : 1.0f;
            const float g = 1.0f - f;
            return {lo.color.r * g + hi.color.r * f, lo.color.g * g + hi.color.g * f, lo.color.b * g + hi.color.b * f, 1};
        }
        return Utils::ColorRGBA(entries.back().color);
    }
    if (const auto* discrete = dynamic_cast<const DiscreteColorMap*>(&map)) {
        // Entries are texts compared as numbers, so " 3.0 " matches 3 while "3 m" matches nothing,
        // as the whole trimmed text must be a number. The match is exact, without tolerance, and
        // the first matching entry wins.
        for (const auto& entry : discrete->values) {
            double number = 0;
            const char* begin = entry.value.data();
            const char* end = begin + entry.value.size();
            while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
            while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
            const auto [next, error] = std::from_chars(begin, end, number);
            if (error == std::errc() && next == end && number == value) return Utils::ColorRGBA(entry.color);
        }
    }
    return noData;
}

namespace {

// Splits one CSV line, with commas inside quotes kept and a doubled quote read as one. The line
// a,"b,""c""",d gives the three fields a, b,"c" and d. An empty line still gives one empty field.
std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Truth values become 1 and 0 in any letter case. Otherwise the whole field must be a number: "3
// m", " 3" and an empty field all give NaN, which stands for no value from here on.
double csvNumber(const std::string& field) {
    const std::string text = lowered(field);
    if (text == "true") return 1;
    if (text == "false") return 0;
    double v = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || next != text.data() + text.size() || text.empty()) return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// The tolerance grows with the largest coordinate, to allow for the rounding of large map
// coordinates: 1e-6 at the origin, about 0.5 where a coordinate is 500000.
double tolerance(const CutPoint& p) {
    return 1e-6 * (1 + std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}));
}

using V3 = std::array<double, 3>;
V3 minus(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// The cross product stands at right angles to both vectors, and its length is twice the area of
// the triangle they span. CarryVertexValues relies on both.
V3 crossed(const V3& a, const V3& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double dotted(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Reads the vertices with their values of one property. The first three columns are taken as x, y
// and z whatever their headings say; the property is found by its exact heading. No lines, or no
// such column, gives an empty list and not an error.
std::vector<std::pair<CutPoint, double>> VertexValuesFromCsv(const std::string& csv, const std::string& property) {
    std::vector<std::pair<CutPoint, double>> out;
    std::stringstream lines(csv);
    std::string line;
    if (!std::getline(lines, line)) return out;
    // std::getline leaves the carriage return of Windows line ends in place. It would stick to the
    // last heading, and a property in that column would not be found.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto header = csvFields(line);
    const auto column = std::find(header.begin(), header.end(), property);
    // The property must stand behind the three coordinate columns, so a heading equal to a
    // coordinate's name cannot return the coordinates as values.
    if (header.size() < 4 || column == header.end() || column - header.begin() < 3) return out;
    const auto index = static_cast<std::size_t>(column - header.begin());
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto fields = csvFields(line);
        if (fields.size() < 3) continue;
        const CutPoint p{csvNumber(fields[0]), csvNumber(fields[1]), csvNumber(fields[2])};
        if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
        // A row too short for the property keeps its vertex with NaN, whereas rows without three
        // readable coordinates are left out. A known vertex without a value thus differs from an
        // unknown one.
        out.emplace_back(p, index < fields.size() ? csvNumber(fields[index]) : std::numeric_limits<double>::quiet_NaN());
    }
    return out;
}

// Gives each point of the cut a property value: interpolated in the triangle it lies on, otherwise
// taken from a vertex at the same place, otherwise NaN. The values land in arrays shaped like the
// geometry.
void CarryVertexValues(FeatureCut& cut, const std::vector<std::pair<CutPoint, double>>& vertices,
                       const std::vector<std::array<CutPoint, 3>>& triangles) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // The vertices by x, so that a point's neighbours within the tolerance are found by search.
    std::vector<std::pair<CutPoint, double>> byX = vertices;
    // Points compare by x first, then y and z, so this order also suits the binary search by x
    // alone below.
    std::sort(byX.begin(), byX.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto vertexValue = [&](const CutPoint& p) {
        const double tol = tolerance(p);
        auto it = std::lower_bound(byX.begin(), byX.end(), p[0] - tol, [](const auto& a, double x) { return a.first[0] < x; });
        // Starting at the tolerance means that no vertex further away counts. The distance is the
        // largest difference along one axis, and an exact hit ends the search early.
        double best = tol, value = kNaN;
        for (; it != byX.end() && it->first[0] <= p[0] + tol; ++it) {
            const auto& q = it->first;
            const double d = std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
            if (d <= best) {
                best = d;
                value = it->second;
                if (d == 0) break;
            }
        }
        return value;
    };
    // A triangle prepared once for many points: its corner values, its normal at full length with
    // the squared length, and its bounding box.
    struct Valued {
        std::array<CutPoint, 3> corners;
        std::array<double, 3> values;
        V3 normal;
        double norm2;
        CutPoint low, high;
    };
    std::vector<Valued> valued;
    valued.reserve(triangles.size());
    for (const auto& t : triangles) {
        Valued v{t, {vertexValue(t[0]), vertexValue(t[1]), vertexValue(t[2])}, crossed(minus(t[1], t[0]), minus(t[2], t[0])), 0, {}, {}};
        v.norm2 = dotted(v.normal, v.normal);
        // Triangles without area are left out, since their squared normal is the divisor further
        // down. The negated test also drops those with coordinates that are not numbers.
        if (!(v.norm2 > 0)) continue;
        for (int k = 0; k < 3; ++k) {
            v.low[k] = std::min({t[0][k], t[1][k], t[2][k]});
            v.high[k] = std::max({t[0][k], t[1][k], t[2][k]});
        }
        valued.push_back(v);
    }
    auto interpolated = [&](const CutPoint& p) {
        const double tol = tolerance(p);
        for (const auto& t : valued) {
            bool outside = false;
            // The bounding box, widened by the tolerance, rules out most triangles by plain
            // comparisons before the dearer plane and weight steps.
            for (int k = 0; k < 3; ++k) outside = outside || p[k] < t.low[k] - tol || p[k] > t.high[k] + tol;
            if (outside) continue;
            const auto& [a, b, c] = t.corners;
            // The dot product with the normal divided by the normal's length is the distance from
            // the triangle's plane. Without this test, a point above or below would pass by its
            // projection.
            if (std::abs(dotted(minus(p, a), t.normal)) / std::sqrt(t.norm2) > tol) continue;
            // The weights are each corner's share of the area. For a(0,0,0), b(10,0,0), c(0,10,0)
            // and p(2,3,0) they are 0.5, 0.2 and 0.3, so corner values 10, 20 and 30 give 5 + 4 +
            // 9 = 18. A corner without a value makes the result NaN.
            const double la = dotted(t.normal, crossed(minus(c, b), minus(p, b))) / t.norm2;
            const double lb = dotted(t.normal, crossed(minus(a, c), minus(p, c))) / t.norm2;
            const double lc = 1 - la - lb;
            // A little slack below 0 keeps a point on a shared edge from falling between two
            // triangles by rounding. If both accept it, the first in the list decides.
            constexpr double kEdge = -1e-6;
            if (la < kEdge || lb < kEdge || lc < kEdge) continue;
            return la * t.values[0] + lb * t.values[1] + lc * t.values[2];
        }
        return vertexValue(p);
    };
    // Old values are dropped and the new ones follow the geometry index by index: pointValues[i]
    // belongs to points[i], lineValues[r][i] to point i of line r. Each point adds an entry, NaN
    // included, or the indices would shift.
    cut.pointValues.clear();
    for (const auto& p : cut.points) cut.pointValues.push_back(valued.empty() ? vertexValue(p) : interpolated(p));
    auto ofRings = [&](const std::vector<CutLine>& rings) {
        std::vector<std::vector<double>> values;
        for (const auto& ring : rings) {
            auto& row = values.emplace_back();
            for (const auto& p : ring) row.push_back(interpolated(p));
        }
        return values;
    };
    cut.lineValues = ofRings(cut.lines);
    cut.polygonValues = ofRings(cut.polygons);
}

// Does nothing without a property. With one, a colour map is required, so a missing choice or an
// unknown id ends the call here instead of reaching the renderer.
void ResolveColorMap(NetworkInterface& connection, SectionCut& cut) {
    if (cut.request.property.empty()) return;
    if (cut.request.colorMapId == kInvalidId) {
        throw ex::KYRInvalidArgument("No colour map chosen for the simplex property \"" + cut.request.property + "\".", 1);
    }
    cut.colorMap = connection.GetColorMap(cut.request.colorMapId);
    if (!cut.colorMap) {
        throw ex::KYRNotFound("The colour map " + std::to_string(cut.request.colorMapId) + " does not exist.", 1);
    }
}

// ---- output names -------------------------------------------------------------------------------

namespace {

// Makes one path component from a free title: separators and other special characters become
// underscores, byte by byte. "../a:b. " turns into "_a_b", and a title with nothing left gives the
// fallback.
std::string sanitisedComponent(const std::string& wanted, const std::string& fallback) {
    std::string name;
    for (unsigned char c : wanted) {
        const bool plain = std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')';
        name += plain ? static_cast<char>(c) : '_';
    }
    // Leading dots and blanks go, so the name can neither be hidden nor mean the parent folder.
    const auto first = name.find_first_not_of(" .");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    // The limit leaves room for a number and the extension within the usual 255 bytes of a file
    // name.
    if (name.size() > 120) name.resize(120);
    return name.empty() ? fallback : name;
}

// The first try is the plain name, later ones carry their number: "map.zip", then "map (2).zip".
std::string candidate(const std::string& stem, int n, const std::string& extension) {
    return n == 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
}

}  // namespace

// Only looks for a name and creates nothing, so the name is free just at the moment of the check.
// MoveToFreeName is the way to claim a name and place the file in one step.
std::string FreeOutputName(const std::string& directory, const std::string& wanted, const std::string& fallback,
                           const std::string& extension) {
    const std::string stem = sanitisedComponent(wanted, fallback);
    for (int n = 1; n < 100000; ++n) {
        std::error_code error;
        const std::string name = candidate(stem, n, extension);
        if (!fs::exists(fs::path(directory) / name, error)) return name;
    }
    throw ex::KYRRuntimeException("No free file name for \"" + stem + extension + "\" in " + directory + ".", 1);
}

// Takes over the source file: it is removed, as far as possible, on success and on failure alike.
// The return value is the chosen name without the folder. Source and folder must be on the same
// file system, since a hard link cannot cross between two.
std::string MoveToFreeName(const std::string& source, const std::string& directory, const std::string& wanted,
                           const std::string& fallback, const std::string& extension) {
    const std::string stem = sanitisedComponent(wanted, fallback);
    for (int n = 1; n < 100000; ++n) {
        const std::string name = candidate(stem, n, extension);
        const fs::path target = fs::path(directory) / name;
        // A hard link fails when the target exists, so a file that appeared meanwhile survives.
        if (::link(source.c_str(), target.c_str()) == 0) {
            std::error_code ignored;
            // The link has given the file a second name, so removing the first one leaves the
            // contents in place under the target.
            fs::remove(source, ignored);
            return name;
        }
        // A taken name leads on to the next number. Any other error would come back for each
        // further name as well, so it ends the search.
        if (errno != EEXIST) {
            // The error number is saved first, because removing the source may overwrite errno
            // before the message is built.
            const int error = errno;
            std::error_code ignored;
            fs::remove(source, ignored);
            throw ex::FileOpenProblem("Cannot write " + target.string() + ": " + std::strerror(error), 1);
        }
    }
    std::error_code ignored;
    fs::remove(source, ignored);
    throw ex::KYRRuntimeException("No free file name for \"" + stem + extension + "\" in " + directory + ".", 1);
}

// ---- shapefiles ---------------------------------------------------------------------------------

namespace {

void registerDrivers() {
    // GDAL's driver list is global to the process; the flag registers the drivers once, even when
    // several exports start at the same time.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

std::string randomSuffix() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    // The generator is shared by all threads and changes with each draw, so the lock covers the
    // draw.
    std::lock_guard lock(mutex);
    return std::to_string(random() % 1000000000ULL);
}

// Gives "#rrggbb" without alpha; (1, 0.5, 0) becomes "#ff8000", as 127.5 rounds up to 128. The
// clamp keeps each channel at two digits, so the text with its end mark fits the eight characters.
std::string hexColor(const Utils::ColorRGBA& c) {
    auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return text;
}

// Closes the dataset when an exception leaves writeShapefiles. The regular path takes the handle
// out first, because it has to examine the errors of the close.
struct Layers {
    GDALDatasetH dataset = nullptr;
    ~Layers() {
        if (dataset) GDALClose(dataset);
    }
};

OGRLayerH createLayer(GDALDatasetH dataset, const std::string& name, OGRwkbGeometryType type, OGRSpatialReferenceH srs) {
    OGRLayerH layer = GDALDatasetCreateLayer(dataset, name.c_str(), srs, type, nullptr);
    if (!layer) throw ex::KYRRuntimeException("Cannot create the shapefile layer " + name + ": " + CPLGetLastErrorMsg(), 1);
    auto field = [&](const char* fieldName, OGRFieldType fieldType, int width) {
        OGRFieldDefnH defn = OGR_Fld_Create(fieldName, fieldType);
        if (width > 0) OGR_Fld_SetWidth(defn, width);
        const OGRErr error = OGR_L_CreateField(layer, defn, TRUE);
        // The layer copies the definition, so it is destroyed here before the result is judged,
        // and the throw leaks nothing.
        OGR_Fld_Destroy(defn);
        if (error != OGRERR_NONE) throw ex::KYRRuntimeException(std::string("Cannot create the field ") + fieldName, 1);
    };
    // addFeature writes these fields by index 0 to 3, so their order must stay the same in both
    // places. 254 is the longest text a dBASE field holds, and 7 fits "#rrggbb".
    field("geom_id", OFTInteger64, 0);
    field("link_id", OFTInteger64, 0);
    field("name", OFTString, 254);
    field("color", OFTString, 7);
    return layer;
}

void addFeature(OGRLayerH layer, const FeatureCut& cut, OGRGeometryH geometry) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger64(feature, 0, cut.geometryId);
    OGR_F_SetFieldInteger64(feature, 1, cut.linkId);
    OGR_F_SetFieldString(feature, 2, cut.name.c_str());
    OGR_F_SetFieldString(feature, 3, hexColor(cut.color).c_str());
    // The feature takes ownership of the geometry here and frees it when it is destroyed, so the
    // callers must not use or free it after the call.
    OGR_F_SetGeometryDirectly(feature, geometry);
    const OGRErr error = OGR_L_CreateFeature(layer, feature);
    OGR_F_Destroy(feature);
    if (error != OGRERR_NONE) throw ex::KYRRuntimeException("Cannot write a shapefile feature: " + std::string(CPLGetLastErrorMsg()), 1);
}

void zipFolder(const fs::path& folder, const fs::path& zip) {
    void* handle = CPLCreateZip(zip.c_str(), nullptr);
    if (!handle) throw ex::FileOpenProblem("Cannot create " + zip.string(), 1);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    // A directory is listed in no particular order; sorting gives the archive the same order of
    // entries each time.
    std::sort(files.begin(), files.end());
    bool ok = true;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Entries carry the bare file name, so the archive is flat and the parts of a shapefile
        // lie side by side, as readers expect.
        if (CPLCreateFileInZip(handle, file.filename().c_str(), nullptr) != CE_None ||
            CPLWriteFileInZip(handle, bytes.data(), static_cast<int>(bytes.size())) != CE_None ||
            CPLCloseFileInZip(handle) != CE_None) {
            ok = false;
            break;
        }
    }
    // The archive is closed after a failed entry as well, since the handle must be released. The
    // close itself writes the list of contents, so its result counts too.
    if (CPLCloseZip(handle) != CE_None) ok = false;
    if (!ok) throw ex::FileOpenProblem("Cannot write " + zip.string() + ": " + CPLGetLastErrorMsg(), 1);
}

/// Where a cut point goes in the shapefiles: as it is, or in profile coordinates (along the
/// section, height exaggerated; a borehole's depth alone).
using PlacePoint = std::function<CutPoint(const CutPoint&)>;

/// The cut's SRS as OGR takes it, owned by the caller; null in profile coordinates, without an
/// SRS, or for one OGR cannot read.
OGRSpatialReferenceH cutSpatialReference(const SectionCut& cut, bool profile) {
    if (profile || !cut.request.srs || cut.request.srs->getKind() == Geometry::SRS::None) return nullptr;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    // Fixes the order as x before y, east before north. Without it, GDAL follows the definition of
    // the SRS, which for many EPSG codes puts the latitude first.
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    const auto& s = *cut.request.srs;
    // Starts as a failure, so a kind that imports nothing ends in the branch that frees the object
    // and returns null. The shapefiles are then written without an SRS instead of the export
    // failing.
    OGRErr imported = OGRERR_FAILURE;
    switch (s.getKind()) {
        case Geometry::SRS::Reference: imported = OSRImportFromEPSG(srs, static_cast<int>(s.id)); break;
        case Geometry::SRS::Wkt:
        case Geometry::SRS::EsriWkt: imported = OSRSetFromUserInput(srs, s.definition.c_str()); break;
        case Geometry::SRS::Proj4: imported = OSRImportFromProj4(srs, s.definition.c_str()); break;
        case Geometry::SRS::None: break;
    }
    if (imported != OGRERR_NONE) {
        OSRDestroySpatialReference(srs);
        srs = nullptr;
    }
    return srs;
}

// Each feature becomes one record with all its points in a multi geometry, so its attributes
// appear once. Features without points are passed over, hence a layer may hold fewer records than
// the cut has features.
void writePointLayer(GDALDatasetH dataset, const std::string& name, const SectionCut& cut, OGRSpatialReferenceH srs,
                     const PlacePoint& place) {
    OGRLayerH layer = createLayer(dataset, name, wkbMultiPoint25D, srs);
    for (const auto& f : cut.features) {
        if (f.points.empty()) continue;
        OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiPoint25D);
        for (const auto& p : f.points) {
            const auto q = place(p);
            OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint25D);
            OGR_G_SetPoint(point, 0, q[0], q[1], q[2]);
            // The multi geometry takes over the point and addFeature takes over the multi
            // geometry, so nothing is freed in this function.
            OGR_G_AddGeometryDirectly(multi, point);
        }
        addFeature(layer, f, multi);
    }
}

// Works like the point layer, with each cut line as one part of the feature's multi line. Each
// vertex goes through `place` separately, so in profile coordinates a line is shifted point by
// point and keeps its vertex count.
void writeLineLayer(GDALDatasetH dataset, const std::string& name, const SectionCut& cut, OGRSpatialReferenceH srs,
                    const PlacePoint& place) {
    OGRLayerH layer = createLayer(dataset, name, wkbMultiLineString25D, srs);
    for (const auto& f : cut.features) {
        if (f.lines.empty()) continue;
        OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiLineString25D);
        for (const auto& l : f.lines) {
            OGRGeometryH line = OGR_G_CreateGeometry(wkbLineString25D);
            for (const auto& p : l) {
                const auto q = place(p);
                OGR_G_AddPoint(line, q[0], q[1], q[2]);
            }
            OGR_G_AddGeometryDirectly(multi, line);
        }
        addFeature(layer, f, multi);
    }
}

/// Rings of fewer than three points are left out.
void writePolygonLayer(GDALDatasetH dataset, const std::string& name, const SectionCut& cut, OGRSpatialReferenceH srs,
                       const PlacePoint& place) {
    OGRLayerH layer = createLayer(dataset, name, wkbMultiPolygon25D, srs);
    for (const auto& f : cut.features) {
        if (f.polygons.empty()) continue;
        OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiPolygon25D);
        for (const auto& r : f.polygons) {
            if (r.size() < 3) continue;
            OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon25D);
            OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
            for (const auto& p : r) {
                const auto q = place(p);
                OGR_G_AddPoint(ring, q[0], q[1], q[2]);
            }
            // Adds the first point at the end where a ring is still open, as polygons require
            // closed rings; a ring already closed stays as it is.
            OGR_G_CloseRings(ring);
            // Each ring becomes a polygon of its own within the multi polygon; none is entered as
            // a hole of another.
            OGR_G_AddGeometryDirectly(polygon, ring);
            OGR_G_AddGeometryDirectly(multi, polygon);
        }
        addFeature(layer, f, multi);
    }
}

/// The shapefiles of the cut in `work`, one layer per kind of geometry the features hold. Takes
/// `srs` and destroys it.
void writeShapefiles(const fs::path& work, const std::string& stem, const SectionCut& cut, OGRSpatialReferenceH srs,
                     const PlacePoint& place) {
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    if (!driver) {
        if (srs) OSRDestroySpatialReference(srs);
        throw ex::KYRRuntimeException("The shapefile driver is missing.", 1);
    }
    Layers out;
    // The shapefile driver treats a folder as the dataset and each layer as a group of files in
    // it, which is why the work folder is passed and not a file name.
    out.dataset = GDALCreate(driver, work.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!out.dataset) {
        if (srs) OSRDestroySpatialReference(srs);
        throw ex::FileOpenProblem("Cannot create shapefiles in " + work.string() + ": " + CPLGetLastErrorMsg(), 1);
    }
    // Takes a pointer to one of the geometry members and tells whether any feature has something
    // in it. Kinds that do not occur get no layer and so no empty files.
    const auto has = [&](auto member) {
        return std::any_of(cut.features.begin(), cut.features.end(), [&](const FeatureCut& f) { return !(f.*member).empty(); });
    };
    try {
        if (has(&FeatureCut::points)) writePointLayer(out.dataset, stem + "_points", cut, srs, place);
        if (has(&FeatureCut::lines)) writeLineLayer(out.dataset, stem + "_lines", cut, srs, place);
        if (has(&FeatureCut::polygons)) writePolygonLayer(out.dataset, stem + "_polygons", cut, srs, place);
    } catch (...) {
        // The SRS is a plain handle without a destructor, so it is released by hand before the
        // exception goes on; the dataset is closed by Layers.
        if (srs) OSRDestroySpatialReference(srs);
        throw;
    }
    if (srs) OSRDestroySpatialReference(srs);
    // The close writes the headers and what is still buffered. The shapefile library does not
    // check those writes, so they are judged by what the files then hold.
    CPLErrorReset();
    // The exchange leaves null behind, so the destructor of Layers does not close the dataset a
    // second time. The error state was cleared just before, so a failure found afterwards comes
    // from this close.
    GDALClose(std::exchange(out.dataset, nullptr));
    if (CPLGetLastErrorType() >= CE_Failure)
        throw ex::FileOpenProblem("Cannot write the shapefiles " + stem + " in " + work.parent_path().string() + ": " +
                                      CPLGetLastErrorMsg(),
                                  1);
    if (const auto whole = kyr_helper::check_shapefile_parts(work); !whole) throw ex::FileOpenProblem(whole.error().display(), 1);
}

}  // namespace

// Writes the shapefiles into a hidden work folder, packs them there and moves the finished archive
// to its final name, so an unfinished archive never appears under that name. Returns the full
// path, which carries a number if the title was already taken.
std::string WriteCutShapefileZip(const SectionCut& cut, const OutputShapeParameters& output) {
    const fs::path folder(output.getOutputPath());
    if (output.getOutputPath().empty()) throw ex::KYRInvalidArgument("No output path.", 1);
    refuseProperty(cut.request.property);
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw ex::FileNotExists("The folder " + folder.string() + " does not exist.", 1);
    registerDrivers();
    const std::string fallback = cut.request.kind == CutKind::Borehole ? "borehole"
                                 : cut.request.kind == CutKind::Map    ? "map"
                                                                       : "section";
    const std::string stem = sanitisedComponent(output.getTitle(), fallback);
    // The work folder lies inside the output folder, so the later rename and hard link stay on one
    // file system. The random suffix keeps exports running at the same time apart.
    const fs::path work = folder / (".kyr_shape_" + randomSuffix());
    fs::create_directory(work);
    // Removes the work folder on every way out, exceptions included. Errors are ignored because a
    // destructor must not throw; by the time of success the archive has been moved out.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{work};

    // A map is horizontal and has no profile, so the option has no effect on it.
    const bool profile = output.getInProfileCoordinates() && cut.request.kind != CutKind::Map;
    // An exaggeration of 0, below 0 or not a number counts as 1, so heights are neither flattened
    // nor turned over.
    const double exaggeration = output.getVerticalExaggeration() > 0 ? output.getVerticalExaggeration() : 1.0;
    // In a profile, x is the distance along the section and y the height. With exaggeration 2, a
    // point 14 along at height -5 goes to (14, -10, 0); a borehole point keeps x = 0. Outside a
    // profile the point is unchanged and the exaggeration unused.
    const PlacePoint place = [&](const CutPoint& p) -> CutPoint {
        if (!profile) return p;
        if (cut.request.kind == CutKind::Borehole) return {0, p[2] * exaggeration, 0};
        const auto xy = ProfileCoordinates(cut.request.path, p);
        return {xy[0], xy[1] * exaggeration, 0};
    };
    writeShapefiles(work, stem, cut, cutSpatialReference(cut, profile), place);
    const fs::path zip = work / "out.zip";
    // The parts move into a folder of their own before packing, so that zipFolder, which packs all
    // it finds, does not meet the archive it is writing. The new folder itself is passed over as
    // it is no regular file.
    const fs::path shapes = work / "shapes";
    fs::create_directory(shapes);
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.is_regular_file() && entry.path() != zip) fs::rename(entry.path(), shapes / entry.path().filename());
    }
    zipFolder(shapes, zip);
    const fs::path temporary = folder / (".kyr_zip_" + randomSuffix());
    // The archive has to leave the work folder before the cleanup deletes it. It waits under a
    // hidden name in the output folder until MoveToFreeName links it to a free one.
    fs::rename(zip, temporary);
    return (folder / MoveToFreeName(temporary.string(), folder.string(), output.getTitle(), fallback, ".zip")).string();
}

// ---- renderer -----------------------------------------------------------------------------------

namespace {
// Guards the pointer below, not the renderer: calls to the renderer run outside the lock and may
// overlap.
std::mutex g_rendererMutex;
std::shared_ptr<SectionRenderer> g_renderer;
}  // namespace

// Swaps the renderers and returns the previous one, so the caller can put it back later; null
// uninstalls. The old renderer leaves with the return value, so its destructor does not run under
// the lock.
std::shared_ptr<SectionRenderer> SectionRenderer::install(std::shared_ptr<SectionRenderer> renderer) {
    std::lock_guard lock(g_rendererMutex);
    std::swap(g_renderer, renderer);
    return renderer;
}

// Returns a shared copy, so the renderer outlives a later install for as long as the caller holds
// it. The result is null when none is installed.
std::shared_ptr<SectionRenderer> SectionRenderer::installed() {
    std::lock_guard lock(g_rendererMutex);
    return g_renderer;
}

}  // namespace KYR::ClientUtils
