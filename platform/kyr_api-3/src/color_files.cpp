// The colour-map and theme files of `GRPCAccess`, read and written by the core's colour-map file
// exports; no server is involved. The writer follows the chosen file's extension, since the
// callers pass the format of the map's kind whatever file the user named.

#include "color_files.h"

#include "kyr_api-3/color_records.h"

#include "export_calls.h"

#include "kyr3_api.h"
#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr3_api/dynamic_color_scales/records.hpp"
#include "kyr3_api/request_records.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/make_shared.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace cm = kyr3_api::colormaps_api;
namespace ds = kyr3_api::dynamic_color_scales;

namespace {

using exports::Bytes;

/// Calls a file export (one without a client handle) with the arguments in parameter order.
template <typename R, typename Export, typename... Args>
R fileExportCall(std::string_view operation, Export function, const Args&... args) {
    // Holds the encoded arguments until the export returns, since the call receives bare pointers
    // into these buffers.
    const std::array<Bytes, sizeof...(Args)> buffers{exports::encodeArgument(args)...};
    std::uint8_t* out = nullptr;
    // Flattens the buffers into the export's parameter list: pointer and length for each argument,
    // then the address of `out`. Three arguments, as in ImportColorMap, make seven parameters. The
    // call is a statement of its own because `out` must be filled before it is read below; inside
    // one argument list the order would be unspecified.
    const std::size_t length = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::apply(function, std::tuple_cat(std::make_tuple(buffers[I].data(), buffers[I].size())...,
                                                   std::make_tuple(&out)));
    }(std::index_sequence_for<Args...>{});
    return exports::decodeEnvelope<R>(operation, exports::takeEnvelope(operation, length, out));
}

kyr3_api::ColorNoAlpha toWire(const ColorRGB& c) { return kyr3_api::ColorNoAlpha{c.r, c.g, c.b}; }
ColorRGB fromWire(const kyr3_api::ColorNoAlpha& c) { return ColorRGB(c.r, c.g, c.b); }
// The wire colour takes alpha first while ColorRGBA takes it last. Both are filled by position, so
// a wrong order would compile and quietly shift the channels.
kyr_geometry::color::Color toWire(const ColorRGBA& c) { return kyr_geometry::color::Color{c.a, c.r, c.g, c.b}; }
ColorRGBA fromWire(const kyr_geometry::color::Color& c) { return ColorRGBA(c.r, c.g, c.b, c.a); }

/// The folder and the file name of a path; a bare name lies in the current directory.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    // "data/map.cpt" gives "data" and "map.cpt", "map.cpt" gives "." and "map.cpt". A path ending
    // in a slash gives an empty file name, which writeTarget rejects.
    const std::filesystem::path p(path);
    std::string folder = p.parent_path().string();
    if (folder.empty()) folder = ".";
    return {folder, p.filename().string()};
}

/// Where a written file goes: its folder, its base name, its kind and, when the caller named the
/// file with its extension, that exact name.
struct WriteTarget {
    std::string folder;
    // Passed to the core's writer; without the extension when that was recognised, otherwise the
    // full name the caller gave.
    std::string baseName;
    kyr3_api::ColormapFileKindAbi kind;
    // Empty when the extension was not recognised; writeInPlace then keeps the name the core's
    // writer returned.
    std::string fileName;
};

// Works out kind and names without touching the disk. "out/Depth.CPT" gives the palette table
// kind, base name "Depth" and file name "Depth.CPT", whatever `format` says. "out/Depth.v2" has no
// known extension, so the kind follows `format`, the base name stays "Depth.v2" and the file name
// stays empty.
WriteTarget writeTarget(const char* operation, const std::string& path, ColorMapOutputFormat format) {
    auto [folder, file] = splitPath(path);
    if (file.empty() || file == "." || file == "..") {
        throw ex::KYRInvalidArgument(std::string(operation) + ": no file name in " + path, 1);
    }
    WriteTarget target{folder, file, kyr3_api::ColormapFileKindAbi::Xcmap, std::string()};
    // The format is checked even if the extension overrides it below, so an unknown value is an
    // error for any path.
    switch (format) {
    case COLORMAP_FILE_XCMAP: target.kind = kyr3_api::ColormapFileKindAbi::Xcmap; break;
    case COLORMAP_FILE_STRATMAP: target.kind = kyr3_api::ColormapFileKindAbi::StratigraphicXml; break;
    case COLORMAP_FILE_CPT: target.kind = kyr3_api::ColormapFileKindAbi::ColorPaletteTable; break;
    default:
        throw ex::KYRInvalidArgument(std::string(operation) + ": unknown colour-map file format " +
                                         std::to_string(static_cast<int>(format)),
                                     1);
    }
    const auto dot = file.find_last_of('.');
    // A dot in first place doesn't start an extension: a file called ".cpt" is all name and takes
    // its kind from `format`.
    if (dot != std::string::npos && dot > 0) {
        const auto extension = boost::algorithm::to_lower_copy(file.substr(dot + 1));
        std::optional<kyr3_api::ColormapFileKindAbi> chosen;
        if (extension == "xcmap") chosen = kyr3_api::ColormapFileKindAbi::Xcmap;
        else if (extension == "xml") chosen = kyr3_api::ColormapFileKindAbi::StratigraphicXml;
        else if (extension == "cpt") chosen = kyr3_api::ColormapFileKindAbi::ColorPaletteTable;
        if (chosen) {
            target.kind = *chosen;
            target.baseName = file.substr(0, dot);
            target.fileName = file;
        }
    }
    return target;
}

/// A fresh, empty folder inside `folder`, for one file to pass through.
std::filesystem::path stagingFolder(const char* operation, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps processes apart and the attempt number keeps apart calls within one
        // process, as well as folders left behind earlier.
        const fs::path candidate = folder / (".kyr-colormap-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        // create_directory returns true just when it made the folder. False without an error means
        // the name is taken, so the next number is tried; a real error, such as a missing or
        // read-only parent, ends the loop because another name would not help.
        if (fs::create_directory(candidate, ec)) return candidate;
        if (ec) break;
    }
    // After a hundred taken names there is no system error to report, hence the conditional text.
    throw ex::KYRRuntimeException(std::string(operation) + ": cannot write into " + folder.string() +
                                      (ec ? ": " + ec.message() : std::string()),
                                  1);
}

/// Writes through `write` (given a folder and a base name, returning the name of the file it
/// wrote there) into a fresh folder beside the target, then moves the file to its place: the
/// core's writer never overwrites and would pick another name, but the user chose this one.
template <typename Write>
void writeInPlace(const char* operation, const WriteTarget& target, Write&& write) {
    namespace fs = std::filesystem;
    const fs::path folder(target.folder);
    // Created before the try block: if this throws there is nothing to clean up. The staging
    // folder lies inside the target folder so that the final move can be a rename rather than a
    // copy.
    const fs::path staging = stagingFolder(operation, folder);
    std::error_code ec;
    try {
        // The folder is empty, so the writer finds no existing file to avoid and the base name is
        // free.
        const std::string written = write(staging.string(), target.baseName);
        const fs::path destination = folder / (target.fileName.empty() ? written : target.fileName);
        // Replaces an existing file of that name. Until this point the user's old file is
        // untouched, so a failing writer costs nothing.
        fs::rename(staging / written, destination, ec);
        if (ec) {
            throw ex::KYRRuntimeException(std::string(operation) + ": cannot write " + destination.string() + ": " +
                                              ec.message(),
                                          1);
        }
    } catch (...) {
        // Covers exceptions from `write` as well as the failed rename. The error_code overload
        // keeps the clean-up from throwing over the exception being passed on.
        fs::remove_all(staging, ec);
        throw;
    }
    fs::remove_all(staging, ec);
}

/// Reads through `read` (given a folder and a file name). The core's readers know their
/// extensions in lower case only; a file named with an upper-case one ("A.CPT") is read from a
/// copy named in lower case in a fresh temporary folder.
template <typename Read>
auto readAnyCase(const char* operation, const std::string& path, Read&& read) {
    namespace fs = std::filesystem;
    const auto [folder, file] = splitPath(path);
    const auto dot = file.find_last_of('.');
    // Without an extension there is nothing to lower; the core gets the original folder and name
    // and decides for itself.
    if (dot == std::string::npos || dot == 0) return read(folder, file);
    const std::string extension = file.substr(dot + 1);
    const std::string lower = boost::algorithm::to_lower_copy(extension);
    // The copy is made just for a known extension that isn't in lower case. Other extensions go to
    // the core unchanged, so that it reports the file under the name the user gave.
    if (extension == lower || (lower != "cpt" && lower != "xcmap" && lower != "xml")) return read(folder, file);
    // Uses the system's temporary folder, so the source folder need not be writable.
    const fs::path staging = stagingFolder(operation, fs::temp_directory_path());
    std::error_code ec;
    // Lowers the extension alone: "A.CPT" becomes "A.cpt".
    const std::string copy = file.substr(0, dot + 1) + lower;
    try {
        fs::copy_file(path, staging / copy, ec);
        if (ec) throw ex::KYRRuntimeException(std::string(operation) + ": cannot read " + path + ": " + ec.message(), 1);
        // `read` must return data that no longer depends on the file, because the copy is deleted
        // before the result reaches the caller. It must also return the same type as the direct
        // calls above, as the return type is deduced from all of them.
        auto result = read(staging.string(), copy);
        fs::remove_all(staging, ec);
        return result;
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
}

/// The base name of a file, the name of what is read from it.
std::string baseNameOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Translates between the client's colour records and the core's wire records. It has no fields;
// imports pass through readAnyCase and exports through writeInPlace, and the export functions are
// reached by fileExportCall in all four operations.
class CoreColorFiles final : public ColorFileOperations {
public:
    ColorMapPtr ImportColorMap(const std::string& path, ColorMapType type) override {
        constexpr const char* op = "ImportColorMap";
        // Any type other than DISCRETE_COLORMAP is requested as continuous.
        const auto wanted = type == DISCRETE_COLORMAP ? kyr3_api::MapTypeAbi::Discrete : kyr3_api::MapTypeAbi::Continuous;
        const auto maps = readAnyCase(op, path, [&](const std::string& folder, const std::string& file) {
            return fileExportCall<std::vector<cm::NewColormapEntries>>(op, zelo_parse_xml_colormaps2, folder, file, wanted);
        });
        if (maps.empty()) throw ex::KYRRuntimeException(std::string(op) + ": no colour map in " + path, 1);
        // A file of several maps (XCMAP) gives its first.
        const auto& entries = maps.front();
        // The class of the result follows the alternative the core returned, not `type`, so
        // callers should look at the object rather than assume the kind they asked for.
        if (const auto* quanta = std::get_if<std::vector<kyr3_api::NewColormapQuantum>>(&entries)) {
            auto map = boost::make_shared<DiscreteColorMap>(baseNameOf(path));
            for (const auto& q : *quanta) {
                map->values.push_back(
                    ColorMapDiscreteValue{q.value, fromWire(q.color), q.label, static_cast<std::int32_t>(q.ordering)});
            }
            return map;
        }
        if (const auto* segments = std::get_if<std::vector<kyr3_api::NewColormapSegment>>(&entries)) {
            auto map = boost::make_shared<ContinuousColorMap>(baseNameOf(path));
            for (const auto& s : *segments) {
                // The upper bound is narrowed to float, which holds about seven decimal digits:
                // 16777217 is kept as 16777216.
                map->segments.push_back(ColorMapToSegment{static_cast<float>(s.to_value), fromWire(s.to_color), s.label});
            }
            return map;
        }
        throw ex::KYRRuntimeException(std::string(op) + ": the file " + path + " holds no colours.", 1);
    }

    void ExportColorMap(const ColorMap& map, const std::string& path, ColorMapOutputFormat format) override {
        constexpr const char* op = "ExportColorMap";
        // Constrained colours live in a table column, so the map has no list of its own to write.
        // Checked first, before the path is looked at.
        if (map.isConstrained()) {
            throw ex::KYRInvalidArgument(std::string(op) + ": the colours of " + map.name +
                                             " come from a table and cannot be written to a file.",
                                         1);
        }
        // Validates path and format before any conversion or file work.
        const auto target = writeTarget(op, path, format);
        cm::NewColormapEntries entries;
        if (const auto* discrete = dynamic_cast<const DiscreteColorMap*>(&map)) {
            std::vector<kyr3_api::NewColormapQuantum> quanta;
            for (const auto& v : discrete->values) {
                // Filled by position, and the wire record's order (label, value, colour, order)
                // differs from that of ColorMapDiscreteValue, which starts with the value.
                quanta.push_back(kyr3_api::NewColormapQuantum{v.label, v.value, toWire(v.color), v.order});
            }
            entries = std::move(quanta);
        } else if (const auto* continuous = dynamic_cast<const ContinuousColorMap*>(&map)) {
            std::vector<kyr3_api::NewColormapSegment> segments;
            for (const auto& s : continuous->segments) {
                segments.push_back(kyr3_api::NewColormapSegment{s.label, static_cast<double>(s.value), toWire(s.color)});
            }
            entries = std::move(segments);
        } else {
            throw ex::KYRInvalidArgument(std::string(op) + ": unknown kind of colour map " + map.name, 1);
        }
        writeInPlace(op, target, [&](const std::string& folder, const std::string& baseName) {
            // The map's name and the file's base name travel separately, so a map can be stored
            // under a file name unlike its own.
            return fileExportCall<std::string>(op, zelo_write_xml_colormap2, map.name, entries, folder,
                                               std::optional<std::string>(baseName), target.kind);
        });
    }

    DynamicColorScalePtr ImportDCS(const std::string& path, DynamicCSType type) override {
        constexpr const char* op = "ImportDCS";
        const auto wanted =
            type == DYNAMIC_DISCRETE ? ds::DynamicColorScaleTypeAbi::Discrete : ds::DynamicColorScaleTypeAbi::Continuous;
        const auto scales = readAnyCase(op, path, [&](const std::string& folder, const std::string& file) {
            return fileExportCall<std::vector<kyr3_api::NewDynamicColorValues>>(
                op, zelo_kyrr_parse_xml_colormaps_as_scales2, folder, file, wanted);
        });
        if (scales.empty()) throw ex::KYRRuntimeException(std::string(op) + ": no colour scale in " + path, 1);
        const auto& values = scales.front();
        // Stays null if the variant holds neither list; checkPointer below gets it, with the
        // message for that case, before it is dereferenced.
        DynamicColorScalePtr scale;
        if (const auto* quanta = std::get_if<std::vector<kyr3_api::NewDynamicColorValueQuantum>>(&values)) {
            scale.reset(new DynamicDiscreteScale);
            for (const auto& q : *quanta) {
                DCVQuantumPtr value(new DCVQuantum);
                // Gives the value a negative id, distinct within this process, since a file
                // supplies none.
                value->id = DynamicColorValue::GetNewId();
                value->label = q.label;
                value->color = fromWire(q.color);
                value->value = q.value;
                value->order = q.order;
                // addValue throws on a value of the wrong kind, so quanta can only go into the
                // discrete scale made above, and intervals into the continuous one below.
                scale->addValue(value);
            }
        } else if (const auto* intervals = std::get_if<std::vector<kyr3_api::NewDynamicColorValueInterval>>(&values)) {
            scale.reset(new DynamicContinousScale);
            for (const auto& i : *intervals) {
                DCVIntervalPtr value(new DCVInterval);
                value->id = DynamicColorValue::GetNewId();
                value->label = i.label;
                value->color = fromWire(i.color);
                value->value = i.to_value;
                scale->addValue(value);
            }
        }
        Utils::checkPointer(scale, std::string(op) + ": the file " + path + " holds no colours.");
        // The theme is labelled with the base name of the user's path, not with a name from inside
        // the file.
        scale->setLabel(baseNameOf(path));
        return scale;
    }

    void ExportDCS(const DynamicColorScale& scale, const std::string& path, ColorMapOutputFormat format) override {
        constexpr const char* op = "ExportDCS";
        if (scale.isConstrained()) {
            throw ex::KYRInvalidArgument(std::string(op) + ": the colours of " + scale.label +
                                             " come from a table and cannot be written to a file.",
                                         1);
        }
        const auto target = writeTarget(op, path, format);
        const bool discrete = scale.getType() == DYNAMIC_DISCRETE;
        std::vector<kyr3_api::NewDynamicColorValueInterval> intervals;
        std::vector<kyr3_api::NewDynamicColorValueQuantum> quanta;
        for (const auto& value : scale.values()) {
            // The no-data entry is left out, as the wire records for intervals and quanta have no
            // mark for it.
            if (value->isNoDataValue()) continue;
            if (const auto* interval = dynamic_cast<const DCVInterval*>(value.get())) {
                intervals.push_back(kyr3_api::NewDynamicColorValueInterval{interval->label, toWire(interval->color),
                                                                           interval->value});
            } else if (const auto* quantum = dynamic_cast<const DCVQuantum*>(value.get())) {
                quanta.push_back(kyr3_api::NewDynamicColorValueQuantum{quantum->label, toWire(quantum->color),
                                                                       quantum->value, quantum->order});
            }
        }
        // The kind is sent explicitly because both lists are always passed, and with an empty
        // theme the lists alone could not tell which kind it is.
        const auto kind = discrete ? ds::DynamicColorScaleTypeAbi::Discrete : ds::DynamicColorScaleTypeAbi::Continuous;
        writeInPlace(op, target, [&](const std::string& folder, const std::string& baseName) {
            return fileExportCall<std::string>(op, zelo_write_xml_colorscale2, scale.label, kind, intervals, quanta,
                                               folder, std::optional<std::string>(baseName), target.kind);
        });
    }
};

}  // namespace

std::shared_ptr<ColorFileOperations> makeCoreColorFiles() { return std::make_shared<CoreColorFiles>(); }

}  // namespace KYR::ClientUtils
