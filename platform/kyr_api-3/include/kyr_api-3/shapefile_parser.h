#pragma once
// Shapefiles as the section tools read them: what a file holds, its text attributes and SRS, and
// its lines as simple-feature text, with checks of the lines.

#include "kyr_api-3/geometry_records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KYR::Parsers {

/// What a shapefile holds: its shape type (as the file's header numbers it, for example 3 lines,
/// 13 lines with z) and its number of geometries.
struct ShapeFileInfo {
    std::int32_t shapeType = 0;
    std::int32_t numberOfGeometries = 0;
};

/// One record of a shapefile: its geometry as parts of vertices (no parts for an empty geometry)
/// and its attribute values as text (a null value is absent).
struct ShapeRecord {
    std::string geometryType;  ///< for example "LINESTRING", "MULTILINESTRING", "POINT"
    std::vector<std::vector<Geometry::Point3>> parts;
    std::map<std::string, std::string> attributes;
};

/// Reads one shapefile. The path may name its ".shp", ".shx" or ".dbf" file (any letter case);
/// the others are taken from beside it. Opening fails with `FileNotExists` when there is no such
/// shapefile and with `FileOpenProblem` when it cannot be read.
class ShapeFileParser {
public:
    explicit ShapeFileParser(const std::string& path);
    ~ShapeFileParser();
    ShapeFileParser(const ShapeFileParser&) = delete;
    ShapeFileParser& operator=(const ShapeFileParser&) = delete;

    ShapeFileInfo getFileInfo() const;
    /// The names of the text attributes, in the file's order.
    std::vector<std::string> listStringPropertyNames() const;
    /// Whether the shapefile has an SRS definition (its ".prj" file), and that definition as the
    /// file gives it (ESRI WKT, surrounding white space removed).
    bool hasSrsDefinition() const;
    std::string getSrsDefinition() const;
    /// Every record, in the file's order.
    std::vector<ShapeRecord> readRecords() const;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

}  // namespace KYR::Parsers

namespace KYR::Geometry {

/// One check of a line's vertices: a text for each finding (empty when the line passes).
class LinestringErrorCheck {
public:
    virtual ~LinestringErrorCheck() = default;
    virtual std::vector<std::string> check(const std::vector<Point3>& line) const = 0;
};

/// Two consecutive vertices at the same map position (x and y): a segment without length.
class LinestringErrorCheckHasIdenticalVertices : public LinestringErrorCheck {
public:
    std::vector<std::string> check(const std::vector<Point3>& line) const override;
};

/// A segment that turns back on the one before (a turn of more than 90 degrees in the map), so
/// that a section along the line would fold onto itself.
class LinestringErrorCheckHasBackroutingSegments : public LinestringErrorCheck {
public:
    std::vector<std::string> check(const std::vector<Point3>& line) const override;
};

/// A set of line checks.
class LinestringErrorChecks {
public:
    /// With `reportAll`, every finding of every check is reported; otherwise only the first
    /// finding of each check on a line.
    explicit LinestringErrorChecks(bool reportAll);
    LinestringErrorChecks(LinestringErrorChecks&&) noexcept;
    LinestringErrorChecks& operator=(LinestringErrorChecks&&) noexcept;
    ~LinestringErrorChecks();
    /// Adds a check and takes ownership of it (null is ignored).
    void addCheck(LinestringErrorCheck* check);
    /// The findings of all checks on `line`, check by check.
    std::vector<std::string> check(const std::vector<Point3>& line) const;

private:
    bool m_reportAll;
    std::vector<std::unique_ptr<LinestringErrorCheck>> m_checks;
};

/// The lines of a shapefile as simple-feature text, one "multilinestring z ((x y z, ...), ...)"
/// per record in file order (2D vertices get z 0), appended to `geometries`.
/// - With a `titleAttribute`, the record's value of that attribute is appended to `titles` for
///   each line (empty for a null value); without one no titles are made.
/// - Records that hold no line (points, polygons, empty geometries) are left out with an issue.
/// - Each line is checked with `checks`; findings become issues ("Line <n>[ (<title>)]: ...",
///   n counting records from 1), and the line is kept.
/// - `text` receives the shapefile's SRS definition (empty when it has none).
/// `KYRInvalidArgument` when `titleAttribute` names no attribute of the file.
void getAsSfsLinestrings(std::vector<std::string>& geometries, std::vector<std::string>& titles, std::string& text,
                         std::vector<std::string>& issues, const Parsers::ShapeFileParser& parser,
                         const std::string& titleAttribute, const LinestringErrorChecks& checks);

}  // namespace KYR::Geometry
