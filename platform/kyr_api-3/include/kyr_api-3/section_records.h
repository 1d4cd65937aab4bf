#pragma once
// Requests of borehole, vertical section and map images (or zipped shapefiles) cut through the
// stored model below a model-management node, the output they are written to, and the result.
// Setters are named after what they set and return the record itself, so requests are built in
// one expression.

#include "kyr_api-3/records.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace KYR {

/// Image formats of section output.
enum class ImageType : int { SVG = 0, PDF = 1, PNG = 2 };

/// "SVG", "PDF" or "PNG"; `KYRInvalidArgument` for any other value.
std::string ImageType2String(ImageType type);

}  // namespace KYR

namespace KYR::ClientUtils {

/// A point on the surface.
class SurfacePoint {
public:
    SurfacePoint() = default;
    SurfacePoint(double x_, double y_) : x(x_), y(y_) {}
    double x = 0, y = 0;
    double getX() const { return x; }
    double getY() const { return y; }
    friend bool operator==(const SurfacePoint&, const SurfacePoint&) = default;
};

/// A line on the surface between two points.
class SurfaceLine {
public:
    SurfaceLine() = default;
    SurfaceLine(SurfacePoint first_, SurfacePoint second_) : first(first_), second(second_) {}
    SurfacePoint first, second;
    const SurfacePoint& getFirst() const { return first; }
    const SurfacePoint& getSecond() const { return second; }
    friend bool operator==(const SurfaceLine&, const SurfaceLine&) = default;
};

/// The z range shown in a section; either end may be open.
class DepthRange {
public:
    std::optional<double> zmin, zmax;
    bool hasZmin() const { return zmin.has_value(); }
    bool hasZmax() const { return zmax.has_value(); }
    /// The lower end, 0 when open.
    double getZmin() const { return zmin.value_or(0.0); }
    /// The upper end, 0 when open.
    double getZmax() const { return zmax.value_or(0.0); }
    friend bool operator==(const DepthRange&, const DepthRange&) = default;
};

/// A length, or none.
class Distance {
public:
    Distance() = default;
    explicit Distance(double value_) : value(value_) {}
    std::optional<double> value;
    bool isSet() const { return value.has_value(); }
    /// The length, 0 when there is none.
    double getValue() const { return value.value_or(0.0); }
    friend bool operator==(const Distance&, const Distance&) = default;
};

/// An angle in degrees from the vertical.
class Dip {
public:
    Dip() = default;
    explicit Dip(double degrees) : value(degrees) {}
    double value = 0;
    double getValue() const { return value; }
    friend bool operator==(const Dip&, const Dip&) = default;
};

/// An angle in degrees clockwise from north.
class Azimuth {
public:
    Azimuth() = default;
    explicit Azimuth(double degrees) : value(degrees) {}
    double value = 0;
    double getValue() const { return value; }
    friend bool operator==(const Azimuth&, const Azimuth&) = default;
};

/// To which side of its line a map extends.
struct MapImageDirection {
    enum Direction : int { Left = 1, Right = -1 };
};

/// A fixed scale 1 : N of an image, or none (the server fits the image).
class ScaleParameter1D {
public:
    ScaleParameter1D() = default;
    explicit ScaleParameter1D(std::int32_t denominator) : scale(denominator) {}
    std::optional<std::int32_t> scale;
    bool isSet() const { return scale.has_value(); }
    /// N of 1 : N, 0 without a fixed scale.
    std::int32_t getValue() const { return scale.value_or(0); }
    friend bool operator==(const ScaleParameter1D&, const ScaleParameter1D&) = default;
};

/// The horizontal scale 1 : xScale (0: none) and the vertical exaggeration of a section.
class ScaleParameter2D {
public:
    std::int32_t xScale = 0;
    double verticalExaggeration = 1;
    std::int32_t getXScale() const { return xScale; }
    double getVerticalExaggeration() const { return verticalExaggeration; }
    friend bool operator==(const ScaleParameter2D&, const ScaleParameter2D&) = default;
};

/// Colours the cut by a simplex property through a colour map; empty: the features' own colours.
class PropertySelection {
public:
    std::string simplexPropertyName;
    Id colorMapId = kInvalidId;
    bool isEmpty() const { return simplexPropertyName.empty(); }
    const std::string& getSimplexPropertyName() const { return simplexPropertyName; }
    Id getColorMapId() const { return colorMapId; }
    friend bool operator==(const PropertySelection&, const PropertySelection&) = default;
};

/// What every image request names: the model-management node whose features are cut.
class ImageParameters {
public:
    ImageParameters() = default;
    explicit ImageParameters(DiVaKey key) : m_key(key) {}
    virtual ~ImageParameters() = default;
    const DiVaKey& getMomakey() const { return m_key; }

protected:
    DiVaKey m_key;
};

/// An image request along a geometry: its text, the type of that text and its SRS (null: the SRS
/// of the data).
class IntersectionGeometryParameters : public ImageParameters {
public:
    IntersectionGeometryParameters() = default;
    IntersectionGeometryParameters(DiVaKey key, std::string geometry, std::string geometryFileType,
                                   Geometry::SRSPtr srs)
        : ImageParameters(key), m_geometry(std::move(geometry)), m_geometryFileType(std::move(geometryFileType)),
          m_srs(std::move(srs)) {}

    IntersectionGeometryParameters& intersectionGeometry(std::string geometry) {
        m_geometry = std::move(geometry);
        return *this;
    }
    const std::string& getIntersectionGeometry() const { return m_geometry; }
    const std::string& getGeometryFileType() const { return m_geometryFileType; }
    Geometry::SRSPtr getGeometrySrs() const { return m_srs; }
    /// The simplex property that colours the cut, empty for the features' own colours.
    const std::string& getPropertySelection() const { return m_propertySelection.simplexPropertyName; }
    const PropertySelection& getPropertySelectionDesc() const { return m_propertySelection; }

protected:
    std::string m_geometry;
    std::string m_geometryFileType;
    Geometry::SRSPtr m_srs;
    PropertySelection m_propertySelection;
};

/// A borehole down from a point: vertical, or inclined by dip and azimuth.
class BoreHoleImageParameters : public IntersectionGeometryParameters {
public:
    using IntersectionGeometryParameters::IntersectionGeometryParameters;
    BoreHoleImageParameters& scaleParameter(ScaleParameter1D scale) {
        m_scale = scale;
        return *this;
    }
    BoreHoleImageParameters& propertySelection(PropertySelection selection) {
        m_propertySelection = std::move(selection);
        return *this;
    }
    BoreHoleImageParameters& dip(Dip value) {
        m_dip = value;
        return *this;
    }
    BoreHoleImageParameters& azimuth(Azimuth value) {
        m_azimuth = value;
        return *this;
    }
    /// True: the borehole starts at the point's z; false: at the given start depth.
    BoreHoleImageParameters& projectZ(bool value) {
        m_projectZ = value;
        return *this;
    }
    BoreHoleImageParameters& maxBoreDepth(Distance depth) {
        m_maxBoreDepth = depth;
        return *this;
    }
    const ScaleParameter1D& getScaleParameter() const { return m_scale; }
    const Dip& getDip() const { return m_dip; }
    const Azimuth& getAzimuth() const { return m_azimuth; }
    bool getProjectZ() const { return m_projectZ; }
    const Distance& getMaxBoreDepth() const { return m_maxBoreDepth; }

private:
    ScaleParameter1D m_scale;
    Dip m_dip;
    Azimuth m_azimuth;
    bool m_projectZ = true;
    Distance m_maxBoreDepth;
};

/// A vertical section along a line.
class SectionImageParameters : public IntersectionGeometryParameters {
public:
    using IntersectionGeometryParameters::IntersectionGeometryParameters;
    SectionImageParameters& propertySelection(PropertySelection selection) {
        m_propertySelection = std::move(selection);
        return *this;
    }
    SectionImageParameters& scaleParameter(ScaleParameter2D scale) {
        m_scale = scale;
        return *this;
    }
    SectionImageParameters& depthRange(DepthRange range) {
        m_depthRange = range;
        return *this;
    }
    /// Points within this distance of the line are projected onto the section.
    SectionImageParameters& pointProjectionDistance(Distance distance) {
        m_pointProjectionDistance = distance;
        return *this;
    }
    const ScaleParameter2D& getScaleParameter() const { return m_scale; }
    const DepthRange& getDepthRange() const { return m_depthRange; }
    const Distance& getPointProjectionDistance() const { return m_pointProjectionDistance; }

private:
    ScaleParameter2D m_scale;
    DepthRange m_depthRange;
    Distance m_pointProjectionDistance;
};

/// A horizontal map at a depth, spanned by a line and a width to one side of it.
class MapImageParameters : public IntersectionGeometryParameters {
public:
    using IntersectionGeometryParameters::IntersectionGeometryParameters;
    MapImageParameters& propertySelection(PropertySelection selection) {
        m_propertySelection = std::move(selection);
        return *this;
    }
    MapImageParameters& scaleParameter(ScaleParameter1D scale) {
        m_scale = scale;
        return *this;
    }
    MapImageParameters& depth(double value) {
        m_depth = value;
        return *this;
    }
    MapImageParameters& direction(MapImageDirection::Direction value) {
        m_direction = value;
        return *this;
    }
    /// The width of the map beside its line.
    MapImageParameters& distance(Distance width) {
        m_boxWidth = width;
        return *this;
    }
    const ScaleParameter1D& getScaleParameter() const { return m_scale; }
    double getDepth() const { return m_depth; }
    MapImageDirection::Direction getDirection() const { return m_direction; }
    const Distance& getBoxWidth() const { return m_boxWidth; }

private:
    ScaleParameter1D m_scale;
    double m_depth = 0;
    MapImageDirection::Direction m_direction = MapImageDirection::Left;
    Distance m_boxWidth;
};

/// Image output: the folder the files go to, the layout templates and the image format.
class OutputImageParameters {
public:
    OutputImageParameters() = default;
    explicit OutputImageParameters(std::string outputPath) : m_outputPath(std::move(outputPath)) {}
    OutputImageParameters& templateFile(std::string path) {
        m_templateFile = std::move(path);
        return *this;
    }
    OutputImageParameters& legendTemplateFile(std::string path) {
        m_legendTemplateFile = std::move(path);
        return *this;
    }
    /// JSON text of further output settings; overrides the templates.
    OutputImageParameters& additionalParameters(std::string json) {
        m_additionalParameters = std::move(json);
        return *this;
    }
    OutputImageParameters& outputImageType(ImageType type) {
        m_imageType = type;
        return *this;
    }
    OutputImageParameters& overviewMap(std::string text) {
        m_overviewMap = std::move(text);
        return *this;
    }
    OutputImageParameters& title(std::string text) {
        m_title = std::move(text);
        return *this;
    }
    const std::string& getOutputPath() const { return m_outputPath; }
    const std::string& getTemplateFile() const { return m_templateFile; }
    const std::string& getLegendTemplateFile() const { return m_legendTemplateFile; }
    const std::string& getAdditionalParameters() const { return m_additionalParameters; }
    ImageType getOutputImageType() const { return m_imageType; }
    const std::string& getOverviewMap() const { return m_overviewMap; }
    const std::string& getTitle() const { return m_title; }

private:
    std::string m_outputPath;
    std::string m_templateFile;
    std::string m_legendTemplateFile;
    std::string m_additionalParameters;
    ImageType m_imageType = ImageType::PNG;
    std::string m_overviewMap;
    std::string m_title;
};

/// Shapefile output: the folder the zip file goes to and how the cut is written.
class OutputShapeParameters {
public:
    OutputShapeParameters() = default;
    explicit OutputShapeParameters(std::string outputPath) : m_outputPath(std::move(outputPath)) {}
    double verticalExaggeration = 1;
    /// True: coordinates along the profile; false: world coordinates.
    bool inProfileCoordinates = false;

    OutputShapeParameters& title(std::string text) {
        m_title = std::move(text);
        return *this;
    }
    OutputShapeParameters& jsonConfig(std::string json) {
        m_jsonConfig = std::move(json);
        return *this;
    }
    const std::string& getOutputPath() const { return m_outputPath; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getJsonConfig() const { return m_jsonConfig; }
    double getVerticalExaggeration() const { return verticalExaggeration; }
    bool getInProfileCoordinates() const { return inProfileCoordinates; }

private:
    std::string m_outputPath;
    std::string m_title;
    std::string m_jsonConfig;
};

/// What an image cut wrote: file names relative to the output folder (the legend image may be
/// absent: empty) and the legend as JSON text.
class IntersectionInfo {
public:
    std::string sectionImageFileName;
    std::string legendImageFileName;
    std::string legendJson;
    const std::string& getSectionImageFileName() const { return sectionImageFileName; }
    const std::string& getLegendImageFileName() const { return legendImageFileName; }
    const std::string& getLegendJson() const { return legendJson; }
};

using BoreHoleImageParametersPtr = boost::shared_ptr<BoreHoleImageParameters>;
using SectionImageParametersPtr = boost::shared_ptr<SectionImageParameters>;
using MapImageParametersPtr = boost::shared_ptr<MapImageParameters>;
using OutputImageParametersPtr = boost::shared_ptr<OutputImageParameters>;
using OutputShapeParametersPtr = boost::shared_ptr<OutputShapeParameters>;
using IntersectionInfoPtr = boost::shared_ptr<IntersectionInfo>;

}  // namespace KYR::ClientUtils
