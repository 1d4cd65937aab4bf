/*
 * Turns the first usable outline in a GOCAD PLine or a shapefile into a Polygon carrying the
 * file's SRS. ReadPolygonFile checks that the file exists, lets the format choose a reader, and
 * then applies the same corner rules to whichever list comes back. The readers return an empty
 * list when they find no outline, which the final corner count turns into an error.
 */
#include "kyr_api-3/polygon_files.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/shapefile_parser.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

namespace {

// The VRTX and PVRTX corners of the first ILINE of a GOCAD PLine.
std::vector<Geometry::Point3> readPLine(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw ex::FileOpenProblem("The polygon file " + path.string() + " cannot be read.", 1);
    std::vector<Geometry::Point3> corners;
    std::string line;
    bool inLine = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        // Blank lines yield no keyword and are skipped.
        if (!(words >> keyword)) continue;
        if (keyword == "ILINE") {
            if (inLine) break;  // the first line only
            inLine = true;
        } else if (keyword == "END") {
            break;
        } else if (inLine && (keyword == "VRTX" || keyword == "PVRTX")) {
            // Vertices before the first ILINE are ignored. The id is read just to step over it;
            // corners keep their file order, and one unreadable coordinate rejects the whole file
            // instead of leaving a gap in the outline.
            std::string id;
            Geometry::Point3 p;
            if (!(words >> id >> p.x >> p.y >> p.z))
                throw ex::KYRInvalidArgument("The polygon file " + path.string() + " has an unreadable vertex: " + line, 1);
            corners.push_back(p);
        }
    }
    return corners;
}

std::vector<Geometry::Point3> readShapefile(const fs::path& path) {
    Parsers::ShapeFileParser parser(path.string());
    for (const auto& record : parser.readRecords()) {
        // The first part with points wins, so later parts of that record and later records don't
        // reach the polygon.
        for (const auto& part : record.parts)
            if (!part.empty()) return part;
    }
    return {};
}

}  // namespace

Polygon ReadPolygonFile(const GeometryFile& file) {
    const fs::path path = fs::path(file.filePath) / file.mainFileName;
    if (!fs::is_regular_file(path)) throw ex::FileNotExists("The polygon file " + path.string() + " does not exist.", 1);
    std::vector<Geometry::Point3> corners;
    switch (file.format) {
    case RequestFormats::GOCAD: corners = readPLine(path); break;
    case RequestFormats::SHAPEFILE: corners = readShapefile(path); break;
    default:
        throw ex::KYRInvalidArgument("A selection polygon is read from a GOCAD PLine or a shapefile, not from " +
                                         path.string() + ".",
                                     1);
    }
    // A closed outline repeats its first corner; the polygon needs it once.
    if (corners.size() > 1 && corners.front() == corners.back()) corners.pop_back();
    // Counted after the closing corner is dropped: A, B, C, A leaves three corners and passes,
    // while A, B, A leaves two and is refused.
    if (corners.size() < 3)
        throw ex::KYRInvalidArgument("The polygon file " + path.string() + " holds no line of three or more corners.", 1);
    return Polygon(std::move(corners), file.srs);
}

}  // namespace KYR::ClientUtils
