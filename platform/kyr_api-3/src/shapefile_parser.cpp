/*
 * Opens a shapefile through GDAL and turns its line records into "multilinestring z" text, with
 * titles and a list of findings. The parser's constructor checks the header and the SRS text
 * itself before GDAL opens the file, then keeps the dataset and its first layer for the later
 * calls. Reading records moves the cursor of that shared layer even though the method is const, so
 * one parser serves one reader at a time. getAsSfsLinestrings joins the two halves: it takes the
 * records, runs the configured checks on each part and appends the results to the caller's lists.
 */
#include "kyr_api-3/shapefile_parser.h"

#include "kyr_api-3/exceptions.h"

#include <kyr_helper/gdal_setup.hpp>

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;
namespace ex = KYR::exceptions;

namespace KYR::Parsers {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// The file beside `stem` with extension `ext` in lower or upper case, or empty.
fs::path sibling(const fs::path& stem, const std::string& ext) {
    std::string upper = ext;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The lower-case name wins if both exist. A mixed form such as ".Shp" is found only where the
    // file system ignores case.
    for (const auto& e : {ext, upper}) {
        fs::path candidate = stem;
        // Appends to the name instead of replacing an extension: the stem "roads.v2" must become
        // "roads.v2.shp", not "roads.shp".
        candidate += e;
        std::error_code error;
        // With the error_code overload, a path that cannot be examined counts as absent instead of
        // throwing.
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

// A ".prj" file is a line of WKT; anything larger is no SRS definition.
constexpr std::uintmax_t kMaxPrjSize = 1 << 20;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, since substr would throw when given npos as its start.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void registerDrivers() {
    // GDAL's driver list is process-wide, so it is filled once; parsers constructed at the same
    // time wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

}  // namespace

// State behind the parser. The dataset is owned and closed here, while the layer belongs to the
// dataset and must not be used after it or released separately.
struct ShapeFileParser::Data {
    fs::path shp;
    GDALDatasetH dataset = nullptr;
    OGRLayerH layer = nullptr;
    std::int32_t shapeType = 0;
    std::optional<std::string> srsDefinition;

    ~Data() {
        if (dataset) GDALClose(dataset);
    }
};

ShapeFileParser::ShapeFileParser(const std::string& path) : m_data(new Data) {
    const fs::path given(path);
    const std::string ext = lower(given.extension().string());
    // Any of the three names may be given, in any case; whichever it is, the .shp beside it is the
    // one opened.
    if (ext != ".shp" && ext != ".shx" && ext != ".dbf") {
        throw ex::FileOpenProblem("Not a shapefile: " + path, 1);
    }
    fs::path stem = given;
    stem.replace_extension();
    m_data->shp = sibling(stem, ".shp");
    if (m_data->shp.empty()) throw ex::FileNotExists("Shapefile does not exist: " + path, 1);

    // The header names the shape type: file code 9994 (big-endian) first, the type at byte 32.
    std::array<unsigned char, 100> header{};
    {
        std::ifstream in(m_data->shp, std::ios::binary);
        // A read of fewer than 100 bytes sets the fail state, so the header bytes used below are
        // all from the file.
        if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
            throw ex::FileOpenProblem("Shapefile is too short to hold a header: " + m_data->shp.string(), 1);
        }
    }
    // 0x270a is 39 * 256 + 10 = 9994.
    if (header[0] != 0 || header[1] != 0 || header[2] != 0x27 || header[3] != 0x0a) {
        throw ex::FileOpenProblem("Not a shapefile (wrong file code): " + m_data->shp.string(), 1);
    }
    // The type is little-endian, unlike the file code. Building it from bytes works on any host,
    // and the unsigned operands keep the shift by 24 out of the sign bit. Bytes 13, 0, 0, 0 give
    // 13.
    m_data->shapeType = static_cast<std::int32_t>(std::uint32_t(header[32]) | std::uint32_t(header[33]) << 8 |
                                                  std::uint32_t(header[34]) << 16 | std::uint32_t(header[35]) << 24);

    // A missing .prj is allowed and leaves the definition unset; one that exists but cannot be
    // read is an error.
    if (const fs::path prj = sibling(stem, ".prj"); !prj.empty()) {
        std::error_code error;
        const auto size = fs::file_size(prj, error);
        // Tested before the buffer is allocated, so an oversized file costs no memory.
        if (error || size > kMaxPrjSize) throw ex::FileOpenProblem("Cannot read the SRS definition " + prj.string(), 1);
        std::ifstream in(prj, std::ios::binary);
        std::string text(static_cast<std::size_t>(size), '\0');
        if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
            throw ex::FileOpenProblem("Cannot read the SRS definition " + prj.string(), 1);
        }
        text = trimmed(text);
        // A blank file counts as no definition, so a stored definition is never empty.
        if (!text.empty()) m_data->srsDefinition = text;
    }

    // Must come before GDALOpenEx, which can only use registered drivers.
    registerDrivers();
    kyr_helper::GdalErrorScope errors("kyr_api3::shapefile");
    // The null-terminated list limits opening to this driver, so GDAL does not try other formats
    // on the file.
    static const char* const kDrivers[] = {"ESRI Shapefile", nullptr};
    m_data->dataset = GDALOpenEx(m_data->shp.string().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, kDrivers, nullptr,
                                 nullptr);
    if (!m_data->dataset || GDALDatasetGetLayerCount(m_data->dataset) < 1) {
        throw ex::FileOpenProblem("Cannot read the shapefile " + m_data->shp.string() +
                                      (errors.last_error().empty() ? std::string() : ": " + errors.last_error()),
                                  1);
    }
    m_data->layer = GDALDatasetGetLayer(m_data->dataset, 0);
}

ShapeFileParser::~ShapeFileParser() = default;

ShapeFileInfo ShapeFileParser::getFileInfo() const {
    // TRUE asks for an exact count even if the layer has to be scanned for it.
    const GIntBig count = OGR_L_GetFeatureCount(m_data->layer, TRUE);
    ShapeFileInfo info;
    info.shapeType = m_data->shapeType;
    info.numberOfGeometries =
        static_cast<std::int32_t>(std::clamp<GIntBig>(count, 0, std::numeric_limits<std::int32_t>::max()));
    return info;
}

std::vector<std::string> ShapeFileParser::listStringPropertyNames() const {
    std::vector<std::string> names;
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(m_data->layer);
    for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
        OGRFieldDefnH field = OGR_FD_GetFieldDefn(definition, i);
        // The names returned here are also the attribute keys in readRecords, which lets
        // getAsSfsLinestrings check a title attribute against them.
        if (OGR_Fld_GetType(field) == OFTString) names.emplace_back(OGR_Fld_GetNameRef(field));
    }
    return names;
}

bool ShapeFileParser::hasSrsDefinition() const { return m_data->srsDefinition.has_value(); }

std::string ShapeFileParser::getSrsDefinition() const { return m_data->srsDefinition.value_or(std::string()); }

namespace {

std::vector<Geometry::Point3> vertices(OGRGeometryH line) {
    std::vector<Geometry::Point3> points;
    const int count = OGR_G_GetPointCount(line);
    // A negative count would turn into a huge size_t, hence the lower bound of 0.
    points.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        Geometry::Point3 p;
        OGR_G_GetPoint(line, i, &p.x, &p.y, &p.z);
        points.push_back(p);
    }
    return points;
}

}  // namespace

std::vector<ShapeRecord> ShapeFileParser::readRecords() const {
    kyr_helper::GdalErrorScope errors("kyr_api3::shapefile");
    std::vector<ShapeRecord> records;
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(m_data->layer);
    const int fields = OGR_FD_GetFieldCount(definition);
    // Without the rewind, a second call would continue where the last one stopped and return no
    // records.
    OGR_L_ResetReading(m_data->layer);
    for (OGRFeatureH feature; (feature = OGR_L_GetNextFeature(m_data->layer)) != nullptr;) {
        ShapeRecord record;
        if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature)) {
            record.geometryType = OGR_G_GetGeometryName(geometry);
            // Flattening removes the Z and M variants, so one comparison covers 2D and 3D lines.
            const auto flat = wkbFlatten(OGR_G_GetGeometryType(geometry));
            // An empty line or another geometry type keeps its name but gets no parts, which
            // getAsSfsLinestrings reports as left out.
            if (flat == wkbLineString && !OGR_G_IsEmpty(geometry)) {
                record.parts.push_back(vertices(geometry));
            } else if (flat == wkbMultiLineString) {
                for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i) {
                    OGRGeometryH part = OGR_G_GetGeometryRef(geometry, i);
                    if (part && !OGR_G_IsEmpty(part)) record.parts.push_back(vertices(part));
                }
            }
        }
        for (int i = 0; i < fields; ++i) {
            // Unset and null fields get no entry, so a missing key means the record has no value.
            if (OGR_F_IsFieldSetAndNotNull(feature, i)) {
                record.attributes.emplace(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, i)),
                                          OGR_F_GetFieldAsString(feature, i));
            }
        }
        // The geometry is borrowed from the feature, so this may only happen after vertices and
        // attributes have been copied.
        OGR_F_Destroy(feature);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace KYR::Parsers

namespace KYR::Geometry {

namespace {

std::string number(double value) {
    std::array<char, 32> buffer{};
    // to_chars writes the shortest text that reads back as the same double, with a point as
    // separator in every locale; 0.1 stays "0.1".
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

// One part with the points (0, 0, 0) and (1, 2, NaN) gives "multilinestring z ((0 0 0, 1 2 0))".
std::string sfsText(const std::vector<std::vector<Point3>>& parts) {
    std::string text = "multilinestring z (";
    for (std::size_t p = 0; p < parts.size(); ++p) {
        text += p ? ", (" : "(";
        for (std::size_t i = 0; i < parts[p].size(); ++i) {
            const Point3& v = parts[p][i];
            if (i) text += ", ";
            text += number(v.x) + " " + number(v.y) + " " + number(std::isnan(v.z) ? 0.0 : v.z);
        }
        text += ")";
    }
    return text + ")";
}

}  // namespace

std::vector<std::string> LinestringErrorCheckHasIdenticalVertices::check(const std::vector<Point3>& line) const {
    std::vector<std::string> findings;
    for (std::size_t i = 1; i < line.size(); ++i) {
        // Compares exactly and ignores z, so vertices that differ only in height are reported.
        // Only neighbours are compared; a closed line is no finding.
        if (line[i].x == line[i - 1].x && line[i].y == line[i - 1].y) {
            // Vertices are numbered from 1 in the message: i = 1 reports "vertices 1 and 2".
            findings.push_back("vertices " + std::to_string(i) + " and " + std::to_string(i + 1) +
                               " are at the same position");
        }
    }
    return findings;
}

std::vector<std::string> LinestringErrorCheckHasBackroutingSegments::check(const std::vector<Point3>& line) const {
    std::vector<std::string> findings;
    // Segments without length have no direction: each segment is compared with the last one that has.
    bool havePrevious = false;
    double px = 0, py = 0;
    std::size_t previous = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double dx = line[i].x - line[i - 1].x;
        const double dy = line[i].y - line[i - 1].y;
        // Skipping leaves the previous direction in place. For x values 0, 10, 10, 4 on one level,
        // segment 3 is compared with segment 1.
        if (dx == 0 && dy == 0) continue;
        // A negative dot product means a turn of more than 90 degrees. From (10, 0) to (-6, 1) it
        // is -60 and is reported; a right angle gives 0 and is not.
        if (havePrevious && dx * px + dy * py < 0) {
            findings.push_back("segment " + std::to_string(i) + " turns back on segment " + std::to_string(previous));
        }
        havePrevious = true;
        px = dx;
        py = dy;
        previous = i;
    }
    return findings;
}

LinestringErrorChecks::LinestringErrorChecks(bool reportAll) : m_reportAll(reportAll) {}

LinestringErrorChecks::LinestringErrorChecks(LinestringErrorChecks&&) noexcept = default;
LinestringErrorChecks& LinestringErrorChecks::operator=(LinestringErrorChecks&&) noexcept = default;
LinestringErrorChecks::~LinestringErrorChecks() = default;

void LinestringErrorChecks::addCheck(LinestringErrorCheck* check) {
    // Null is dropped here because check calls through each entry untested.
    if (check) m_checks.emplace_back(check);
}

std::vector<std::string> LinestringErrorChecks::check(const std::vector<Point3>& line) const {
    std::vector<std::string> findings;
    for (const auto& c : m_checks) {
        auto found = c->check(line);
        // The limit applies per check, not per line: two checks can still give two findings.
        if (!m_reportAll && found.size() > 1) found.resize(1);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    return findings;
}

void getAsSfsLinestrings(std::vector<std::string>& geometries, std::vector<std::string>& titles, std::string& text,
                         std::vector<std::string>& issues, const Parsers::ShapeFileParser& parser,
                         const std::string& titleAttribute, const LinestringErrorChecks& checks) {
    if (!titleAttribute.empty()) {
        const auto names = parser.listStringPropertyNames();
        // Checked before anything is written, so an unknown attribute leaves the caller's lists
        // and text unchanged.
        if (std::find(names.begin(), names.end(), titleAttribute) == names.end()) {
            throw exceptions::KYRInvalidArgument("The shapefile has no text attribute \"" + titleAttribute + "\".", 1);
        }
    }
    text = parser.getSrsDefinition();
    const auto records = parser.readRecords();
    for (std::size_t n = 0; n < records.size(); ++n) {
        const auto& record = records[n];
        std::string title;
        if (!titleAttribute.empty()) {
            const auto value = record.attributes.find(titleAttribute);
            if (value != record.attributes.end()) title = value->second;
        }
        // Counts all records, including those left out, so the number is the position in the
        // shapefile and not in geometries.
        const std::string label = "Line " + std::to_string(n + 1) + (title.empty() ? std::string() : " (" + title + ")");
        if (record.parts.empty()) {
            issues.push_back(label + ": " +
                             (record.geometryType.empty() ? std::string("no geometry")
                                                          : "a " + record.geometryType + " without line") +
                             ", left out");
            // Skips geometry and title together, which keeps the two lists in step.
            continue;
        }
        for (std::size_t p = 0; p < record.parts.size(); ++p) {
            for (const auto& finding : checks.check(record.parts[p])) {
                issues.push_back(label + (record.parts.size() > 1 ? ", part " + std::to_string(p + 1) : std::string()) +
                                 ": " + finding);
            }
        }
        // Findings do not hold a line back; it is output along with its issues.
        geometries.push_back(sfsText(record.parts));
        // An empty title is added too, so each geometry appended here has its title at the
        // matching place.
        if (!titleAttribute.empty()) titles.push_back(title);
    }
}

}  // namespace KYR::Geometry
