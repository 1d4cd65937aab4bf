/*
 * Turns downloaded geometries into one geometry of the core's model and lets the registered writer
 * of the format write it. Format, writer and input are checked before the disk is touched; then
 * the geometries are converted, and merged or collected into one. The writer works in a staging
 * folder inside the target directory, and its files are moved out only after it has finished and
 * their paths were checked. Notes on what was left out are gathered along the way and told once at
 * the end.
 */
#include "kyr_api-3/registry_file_writer.h"

#include "kyr_api-3/exceptions.h"

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_helper/reader_warnings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using kyr_helper::FileFormat;

namespace {

// The core's file format of a request format; nothing for a request format without one.
std::optional<FileFormat> fileFormatOf(RequestFormats format) {
    // The switch has no default, so a compiler that checks enum switches can point out a new
    // request format that is not handled here.
    switch (format) {
        case RequestFormats::SFS: return FileFormat::SFS;
        case RequestFormats::GOCAD: return FileFormat::GOCAD;
        // Both request formats lead to the same writer; which of the two was asked for is not
        // passed on.
        case RequestFormats::GLTF:
        case RequestFormats::GLB: return FileFormat::GLTF;
        case RequestFormats::TILES3D: return FileFormat::TILES3D;
        case RequestFormats::RESQML: return FileFormat::RESQML;
        case RequestFormats::KML: return FileFormat::KML;
        case RequestFormats::PARAVIEW: return FileFormat::VTK;
        case RequestFormats::IFC: return FileFormat::IFC;
        case RequestFormats::NETCDF: return FileFormat::NETCDF;
        case RequestFormats::ISATIS: return FileFormat::ISATIS;
        case RequestFormats::USD: return FileFormat::USD;
        case RequestFormats::CSV: return FileFormat::CSV;
        case RequestFormats::OBJ: return FileFormat::OBJ;
        case RequestFormats::STL: return FileFormat::STL;
        case RequestFormats::SEGY: return FileFormat::SEGY;
        case RequestFormats::GEOTIFF: return FileFormat::GEOTIFF;
        case RequestFormats::SHAPEFILE: return FileFormat::SHP;
        case RequestFormats::GEOPACKAGE: return FileFormat::GPKG;
        case RequestFormats::I3S: return FileFormat::I3S;
        case RequestFormats::GEOJSON:
        case RequestFormats::DXF: break;
    }
    return std::nullopt;
}

// The default options of the alternative with the exchanged tag.
kyr_writers::WriterOptionsAbi defaultOptions(std::size_t tag) {
    using Variant = kyr_writers::WriterOptionsAbi::Variant;
    kyr_writers::WriterOptionsAbi options;
    // The tag is known only at run time, while in_place_index needs a constant, so the fold
    // compares the tag with each index and builds the matching alternative. The || ends the search
    // at the first match. A tag beyond the last alternative leaves the options as constructed.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == tag ? (options.value = Variant(std::in_place_index<I>), true) : false) || ...);
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
    return options;
}

namespace kg = kyr_geometry;

// The type of a numeric simplex property as its description gives it: integers, else floats.
kg::PropertyValueType numberTypeOf(const Geometry::ClientGeometry& g, const std::string& name) {
    // A property without a description, or with one of another type, ends up as Float64.
    for (const auto& d : g.propertyDescriptions) {
        if (d.name != name) continue;
        if (d.type == DataType::Serial || d.type == DataType::Int32 || d.type == DataType::Int64)
            return kg::PropertyValueType::Int64;
    }
    return kg::PropertyValueType::Float64;
}

// A number of an integer property: missing where it is not a finite number of that range.
std::optional<std::int64_t> integerOf(double x) {
    // The largest int64 is about 9.223e18, so the limit of 9.2e18 keeps llround within its range.
    // NaN and infinity have no integer value and become missing entries.
    if (!std::isfinite(x) || x < -9.2e18 || x > 9.2e18) return std::nullopt;
    // Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(x);
}

kg::GeometryProperty numberPropertyOf(const std::string& name, kg::PropertyValueType type, const std::vector<double>& values) {
    auto v = kg::PropertyValues::empty(type);
    if (type == kg::PropertyValueType::Int64) {
        // A missing value is still pushed, as an empty optional, so that the later values keep
        // their vertices.
        for (double x : values) v.as<kg::PropertyValueType::Int64>().push(integerOf(x));
    } else {
        for (double x : values) v.as<kg::PropertyValueType::Float64>().push(x);
    }
    return kg::GeometryProperty(name, kg::PropertyAlignment::PointAligned, std::move(v));
}

kg::GeometryProperty textPropertyOf(const std::string& name, const std::vector<std::string>& values) {
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::String);
    for (const auto& text : values) v.as<kg::PropertyValueType::String>().push(text);
    return kg::GeometryProperty(name, kg::PropertyAlignment::PointAligned, std::move(v));
}

// Each simplex property of one value a vertex goes with its name and type, numbers and texts in
// the order of their names. Without `textsHeld` (GOCAD, whose PROPERTIES are numbers) the texts
// are left out, told in `leftOut`.
void addProperties(const Geometry::ClientGeometry& g, bool textsHeld, kg::GeometryCommon& common,
                   std::vector<std::string>& leftOut) {
    // The map brings numbers and texts into one order by name, whichever container they came from.
    std::map<std::string, kg::GeometryProperty> byName;
    for (const auto& [name, values] : g.properties) {
        if (values.size() == g.vertices.size())
            byName.emplace(name, numberPropertyOf(name, numberTypeOf(g, name), values));
    }
    for (const auto& [name, values] : g.textProperties) {
        // A numeric property wins over a text of the same name. This is decided before textsHeld
        // is looked at, so such a text is not told as left out.
        if (values.size() != g.vertices.size() || byName.contains(name)) continue;
        if (!textsHeld) {
            leftOut.push_back(
                fmt::format("GOCAD holds no text properties: the text attribute {:?} of {:?} is left out", name, g.name));
            continue;
        }
        byName.emplace(name, textPropertyOf(name, values));
    }
    for (auto& [name, property] : byName) common.properties.push_back(std::move(property));
}

// A line is kept as one polyline through its vertices; every other kind as its points.
kyr_geometry::BufferedGeometry toCore(const Geometry::ClientGeometry& g, bool textsHeld, std::vector<std::string>& leftOut) {
    kyr_geometry::GeometryCommon common;
    common.name = g.name;
    // Values are matched to points by index alone; the points below are therefore made in the
    // order of g.vertices, with none dropped.
    addProperties(g, textsHeld, common, leftOut);
    std::vector<kyr_geometry::Point> points;
    points.reserve(g.vertices.size());
    for (const auto& p : g.vertices) points.push_back({p.x, p.y, p.z});
    // A line of fewer than two vertices has no segment and goes on as a point set. Among real
    // lines it makes the kinds differ, and the output becomes a collection.
    if (g.geometryType == Geometry::GeometryTypes::MultiLine && points.size() >= 2) {
        kyr_geometry::LineMesh line;
        line.common = std::move(common);
        // Joins each vertex to the next: four vertices give the segments (0,1), (1,2) and (2,3).
        // The points are moved only after this loop, which still reads their number.
        for (std::uint64_t i = 0; i + 1 < points.size(); ++i) line.primitives.push_back({{i, i + 1}});
        line.points = std::move(points);
        return kyr_geometry::BufferedGeometry::multi_line(std::move(line));
    }
    kyr_geometry::PointSet set;
    set.common = std::move(common);
    set.points = std::move(points);
    return kyr_geometry::BufferedGeometry::point_set(std::move(set));
}

// Removes the staging folder on every way out.
struct Staging {
    fs::path path;
    ~Staging() {
        // The overload with an error code is used because this destructor also runs while an
        // exception is on its way, where a second one would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path stagingFolder(const fs::path& directory) {
    // The counter is shared by all calls in the process and atomic, so parallel downloads try
    // different names.
    static std::atomic<unsigned> counter{0};
    for (;;) {
        fs::path candidate = directory / (".kyr-partial-" + std::to_string(counter++));
        std::error_code error;
        // create_directory returns false without an error when the folder exists already, for
        // example one of another process. The loop then tries the next number, and only a real
        // error ends it.
        if (fs::create_directory(candidate, error)) return candidate;
        if (error) throw ex::FileOpenProblem("Cannot create " + candidate.string() + ": " + error.message(), 1);
    }
}

}  // namespace

std::vector<std::string> RegistryFileWriter::write(const std::string& directory, const std::string& stem,
                                                   RequestFormats format,
                                                   const std::vector<Geometry::ClientGeometry>& geometries,
                                                   const WriterOptionsPtr& /*options*/) {
    const auto fileFormat = fileFormatOf(format);
    if (!fileFormat) throw ex::KYRInvalidArgument("The request format has no file writer.", 1);
    auto record = kyr_writers::writer_registry().find(*fileFormat);
    if (!record) throw ex::KYRRuntimeException(record.error().display(), 1);
    // The caller's options are not used; the writer gets the defaults of the alternative its
    // record names.
    auto writer = (*record)->make(defaultOptions((*record)->options_tag));
    if (!writer) throw ex::KYRRuntimeException(writer.error().display(), 1);
    if (geometries.empty()) throw ex::KYRInvalidArgument("Nothing to write.", 1);

    std::error_code error;
    if (!fs::is_directory(directory, error)) throw ex::FileNotExists("Directory not found: " + directory, 1);
    // Declared before the target, so it is destroyed after it: the folder goes last, on success as
    // well as after an exception.
    Staging staging{stagingFolder(directory)};
    kyr_writers::FileWriter target(staging.path);
    // GOCAD holds numbers only as PROPERTIES: a text attribute is left out, and told.
    const bool textsHeld = *fileFormat != FileFormat::GOCAD;
    std::vector<std::string> told;
    std::vector<kyr_geometry::BufferedGeometry> parts;
    for (const auto& g : geometries) parts.push_back(toCore(g, textsHeld, told));
    // The lambda runs at once and moves out of parts, so parts must not be used after it.
    auto whole = [&] {
        if (parts.size() == 1) {
            auto one = std::move(parts.front());
            // A single geometry takes the file's stem in place of its feature name and keeps its
            // properties.
            one.common().name = stem;
            return one;
        }
        // Parts of one kind become one geometry of that kind, so that formats which hold one
        // geometry per file still write the whole class into one file.
        const auto tag = parts.front().tag();
        // Parts with properties stay parts: merging would drop their values.
        const bool sameKind = std::all_of(parts.begin(), parts.end(), [&](const auto& p) {
            return p.tag() == tag && p.common().properties.empty();
        });
        // Merging keeps the points in the order of the parts, but the names of the single features
        // are lost.
        if (sameKind && tag == kyr_geometry::GeometryTag::PointSet) {
            kyr_geometry::PointSet merged;
            merged.common.name = stem;
            for (auto& p : parts) {
                auto& set = std::get<kyr_geometry::PointSet>(p.record());
                merged.points.insert(merged.points.end(), set.points.begin(), set.points.end());
            }
            return kyr_geometry::BufferedGeometry::point_set(std::move(merged));
        }
        if (sameKind && tag == kyr_geometry::GeometryTag::MultiLine) {
            kyr_geometry::LineMesh merged;
            merged.common.name = stem;
            for (auto& p : parts) {
                auto& line = std::get<kyr_geometry::LineMesh>(p.record());
                // Taken before the points are appended, since the segments of each part count from
                // 0. After a first line of three points, the segment (0,1) of the second becomes
                // (3,4), and no segment joins the two lines.
                const std::uint64_t offset = merged.points.size();
                merged.points.insert(merged.points.end(), line.points.begin(), line.points.end());
                for (auto segment : line.primitives) {
                    for (auto& v : segment.vertices) v += offset;
                    merged.primitives.push_back(segment);
                }
            }
            return kyr_geometry::BufferedGeometry::multi_line(std::move(merged));
        }
        // Reached by parts of different kinds or with properties. Only the collection is named
        // after the stem; the parts keep their feature names.
        kyr_geometry::SubdividedGeometry collection;
        collection.common.name = stem;
        collection.parts = std::move(parts);
        return kyr_geometry::BufferedGeometry::collection(std::move(collection));
    }();
    kyr_geometry::InMemorySource source(std::move(whole));
    // What the format's writer leaves out or writes otherwise (names shortened to fit, ...) is
    // kept, whatever the log filter says, and told with the download.
    kyr_helper::tracing::ReaderWarnings kept;
    {
        // Collects warnings only until the end of this block, so the list is complete when it is
        // read below.
        const kyr_helper::tracing::KeepReaderWarnings keep(kept);
        if (auto written = (*writer)->write_file(target, source); !written) {
            throw ex::KYRRuntimeException(written.error().display(), 1);
        }
    }
    for (const auto& warning : kept.list()) told.push_back(warning.message);
    // Has to succeed before the list of written files is used and the first file is moved.
    if (auto finished = target.finish(); !finished) throw ex::KYRRuntimeException(finished.error().display(), 1);

    std::vector<std::string> names;
    for (const auto& path : target.written_files()) {
        const fs::path relative = fs::relative(path, staging.path, error);
        // A relative path that starts with ".." lies outside the staging folder. All paths are
        // checked before the first move, so a refusal here leaves the target directory as it was.
        if (error || relative.empty() || *relative.begin() == "..") {
            throw ex::KYRRuntimeException("The writer wrote outside its folder: " + path.string(), 1);
        }
        // Names keep their subfolders and use forward slashes on every platform.
        names.push_back(relative.generic_string());
    }
    for (const auto& name : names) {
        const fs::path to = fs::path(directory) / name;
        // The error of this call is not looked at: if the folder could not be made, the rename
        // below fails and reports it.
        fs::create_directories(to.parent_path(), error);
        // Staging folder and target share a directory, so this is normally a rename within one
        // file system and no copy. An existing file of that name is replaced.
        fs::rename(staging.path / name, to, error);
        if (error) throw ex::FileOpenProblem("Cannot move " + name + " into " + directory + ": " + error.message(), 1);
    }
    // Told only once the files are in place: first the texts left out by the conversion, then the
    // writer's warnings.
    if (!told.empty()) tell(told);
    return names;
}

}  // namespace KYR::ClientUtils
