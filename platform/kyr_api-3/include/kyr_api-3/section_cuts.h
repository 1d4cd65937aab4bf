#pragma once
// Sections, maps and boreholes drawn on the client. A connection cuts the features below a node
// (`NetworkInterface::CutFeatures`: the in-memory connection hands canned cuts, the server
// connection calls the core's intersection exports); the cut is drawn by the renderer that the
// GUI installs, so that this library itself draws nothing, and written as a zipped shapefile here.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/section_records.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace KYR::ClientUtils {

class NetworkInterface;

using CutPoint = std::array<double, 3>;
using CutLine = std::vector<CutPoint>;

/// What is cut: a borehole down from a point, a vertical section along a line, a horizontal map.
enum class CutKind : int { Borehole = 0, Section = 1, Map = 2 };

/// The request of one cut, in the coordinates of the request's SRS.
struct CutRequest {
    CutKind kind = CutKind::Section;
    /// The model-management node below which features are cut (its link id).
    Id node = 0;
    /// The section line, the map's line, or the borehole's start point (one point).
    CutLine path;
    Geometry::SRSPtr srs;
    // sections
    DepthRange depthRange;
    Distance pointProjectionDistance;
    // maps: the map lies on `direction`'s side of its line, `width` wide, at `depth`
    double depth = 0;
    double width = 0;
    MapImageDirection::Direction direction = MapImageDirection::Left;
    // boreholes: a ray from the start point
    CutPoint rayDirection{0, 0, -1};
    Distance maxLength;
    /// The borehole has no start depth of its own: it starts on the top of the node's model.
    bool fromModelTop = false;
    /// The simplex property whose values the cut carries at its vertices (empty: none) and the
    /// colour map chosen for it.
    std::string property;
    Id colorMapId = kInvalidId;
};

/// The cut of one feature, in world coordinates.
struct FeatureCut {
    Id geometryId = kInvalidId;
    Id linkId = kInvalidId;
    std::string name;
    Utils::ColorRGBA color{0.8f, 0.8f, 0.8f, 1};
    std::vector<CutPoint> points;
    std::vector<CutLine> lines;
    /// Closed rings (the last point need not repeat the first).
    std::vector<CutLine> polygons;
    /// The values of the request's property at the vertices, parallel to `points`, `lines` and
    /// `polygons` (NaN where the feature has no value); all empty when the cut carries none.
    std::vector<double> pointValues;
    std::vector<std::vector<double>> lineValues;
    std::vector<std::vector<double>> polygonValues;
    bool empty() const { return points.empty() && lines.empty() && polygons.empty(); }
    bool hasValues() const { return !pointValues.empty() || !lineValues.empty() || !polygonValues.empty(); }
    friend bool operator==(const FeatureCut&, const FeatureCut&) = default;
};

/// A whole cut: the request, the features' cuts in the node's order, and how it is laid out.
struct SectionCut {
    CutRequest request;
    std::string title;
    /// 1 : scale, 0 when the image is fitted.
    std::int32_t scale = 0;
    double verticalExaggeration = 1;
    std::vector<FeatureCut> features;
    /// The colour map of a cut coloured by its property; null: the features' own colours.
    ColorMapPtr colorMap;
};

/// The position of a point along a path (the distance from its start, summed over the segments
/// before the nearest one) and its height: the coordinates of a vertical section.
std::array<double, 2> ProfileCoordinates(const CutLine& path, const CutPoint& point);

/// The points of a "multipoint z ((x y z))" or "multilinestring z ((x y z, ...))" text (also
/// without "z" and as "point"/"linestring"); `KYRInvalidArgument` for any other text.
CutLine ParseCutGeometry(const std::string& text);

/// The request of each kind, checked: a section needs a line of two or more points, a map a line
/// and a positive width, a borehole one point.
CutRequest MakeCutRequest(const SectionImageParameters& cut);
CutRequest MakeCutRequest(const MapImageParameters& cut);
CutRequest MakeCutRequest(const BoreHoleImageParameters& cut);

/// The colour of a property value: a continuous map interpolates linearly between its entries
/// (by value) and keeps the end colours beyond them; a discrete map gives the colour of the entry
/// whose value names the number; NaN and values without an entry get the no-data colour.
Utils::ColorRGBA ColorOfValue(const ColorMap& map, double value);

/// The vertices of a feature with the values of one property, from the CSV text of its simplex
/// properties (a header "x,y,z,<names>", then a row per vertex; empty fields and texts are NaN).
/// Empty when the text has no column of that name.
std::vector<std::pair<CutPoint, double>> VertexValuesFromCsv(const std::string& csv, const std::string& property);

/// Gives the cut its property values: a point takes the value of the vertex at its place, a
/// vertex of a line or polygon the value interpolated linearly in the triangle (of the feature,
/// given by its corners) that holds it; NaN where neither is found.
void CarryVertexValues(FeatureCut& cut, const std::vector<std::pair<CutPoint, double>>& vertices,
                       const std::vector<std::array<CutPoint, 3>>& triangles);

/// Gives a cut coloured by a property its colour map (the one `request.colorMapId` names).
void ResolveColorMap(NetworkInterface& connection, SectionCut& cut);

/// Resolves the node of `key` into its geometries, cuts them on `connection` and gives each cut
/// the feature's name and its own colour ("color_red", "color_green", "color_blue").
std::vector<FeatureCut> CutBelowNode(NetworkInterface& connection, const DiVaKey& key, const CutRequest& request);

/// A cut without features, laid out as its record asks (request, scale, exaggeration).
SectionCut LayoutOf(const SectionImageParameters& cut);
SectionCut LayoutOf(const MapImageParameters& cut);
SectionCut LayoutOf(const BoreHoleImageParameters& cut);

/// Draws a cut with the installed renderer (`operation` is not available without one) into the
/// output folder, which must exist.
IntersectionInfoPtr DrawCut(const SectionCut& cut, const OutputImageParameters& output, const char* operation);

/// The six section operations of a connection that cuts on the client: the node's features are
/// cut through `connection.CutFeatures`, drawn or written as zipped shapefiles. An image coloured
/// by a simplex property is cut with the property's values and drawn with its colour map; a
/// shapefile carries no colours of a property and is refused then.
IntersectionInfoPtr SaveCutImage(NetworkInterface& connection, const SectionImageParameters& cut,
                                 const OutputImageParameters& output);
IntersectionInfoPtr SaveCutImage(NetworkInterface& connection, const MapImageParameters& cut,
                                 const OutputImageParameters& output);
IntersectionInfoPtr SaveCutImage(NetworkInterface& connection, const BoreHoleImageParameters& cut,
                                 const OutputImageParameters& output);
std::string SaveCutShapefileZip(NetworkInterface& connection, const SectionImageParameters& cut,
                                const OutputShapeParameters& output);
std::string SaveCutShapefileZip(NetworkInterface& connection, const MapImageParameters& cut,
                                const OutputShapeParameters& output);
std::string SaveCutShapefileZip(NetworkInterface& connection, const BoreHoleImageParameters& cut,
                                const OutputShapeParameters& output);

/// A file name for `wanted` (one component: characters outside letters, digits, " -_.()" become
/// "_"; empty or dot names become `fallback`) with `extension` that names no existing file in
/// `directory`: "name.ext", then "name (2).ext" and so on.
std::string FreeOutputName(const std::string& directory, const std::string& wanted, const std::string& fallback,
                           const std::string& extension);

/// Writes `source` (a complete temporary file in `directory`) under a free name built like
/// `FreeOutputName`, never replacing a file that appeared meanwhile; returns the name taken.
std::string MoveToFreeName(const std::string& source, const std::string& directory, const std::string& wanted,
                           const std::string& fallback, const std::string& extension);

/// Writes the cut as shapefiles (one per geometry kind: "<stem>_points", "<stem>_lines",
/// "<stem>_polygons", with the fields "geom_id", "link_id", "name" and "color") zipped into one
/// file in the output folder, in world coordinates or, with `inProfileCoordinates`, as distance
/// along the line and height times the vertical exaggeration; returns the zip file's path.
std::string WriteCutShapefileZip(const SectionCut& cut, const OutputShapeParameters& output);

/// Draws a cut as an image. The GUI installs one per process.
class SectionRenderer {
public:
    virtual ~SectionRenderer() = default;
    /// Writes the image and its legend into the output folder; the result names the files and
    /// carries the legend as JSON.
    virtual IntersectionInfoPtr renderImage(const SectionCut& cut, const OutputImageParameters& output) = 0;

    /// Installs the process-wide renderer (null removes it) and returns the previous one.
    static std::shared_ptr<SectionRenderer> install(std::shared_ptr<SectionRenderer> renderer);
    /// The installed renderer, or null.
    static std::shared_ptr<SectionRenderer> installed();
};

}  // namespace KYR::ClientUtils
