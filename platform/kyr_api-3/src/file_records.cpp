/*
 * Maps file types to the forms the client needs: a JSON text, a request format and, going by a
 * path's extension, the file type itself. It also decodes numbers out of SEG-Y trace headers and
 * keeps the process-wide file reader and feature writer, each behind its own mutex. The result of
 * TextFileReader::DetermineFileType can be handed to the two switch tables, which raise
 * KYRInvalidArgument for a type they have no case for. The trace header accessors read through
 * readBytes, which checks the range and applies the header's byte order. Both install functions
 * return the former object, so a caller can put it back later.
 */
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/network_interface.h"

#include "kyr_helper/format_registry.hpp"
#include "kyr_parsers/reader_extensions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <mutex>

namespace KYR::Geometry {

// Apart from SFSP, which is sent as "SFS", each text equals its enumerator's name. A type without
// a case raises KYRInvalidArgument, so a new file type needs its text here before it can be sent.
std::string IFileSerialisable::FileType2JsonSendingType(int fileType) {
    switch (fileType) {
        case GOCAD: return "GOCAD";
        case DXF: return "DXF";
        case OBJ: return "OBJ";
        case WKT: return "WKT";
        case SFSP: return "SFS";
        case ARCHIVE: return "ARCHIVE";
        case VTK: return "VTK";
        case ISATIS: return "ISATIS";
        case SLPK: return "SLPK";
        case IFC: return "IFC";
        case SEGY: return "SEGY";
        case STL: return "STL";
        case GEOPACKAGE: return "GEOPACKAGE";
        case SHAPEFILE: return "SHAPEFILE";
        case SHAPEFILE_COLLECTION: return "SHAPEFILE_COLLECTION";
        case PROFILE_SHAPEFILE: return "PROFILE_SHAPEFILE";
        case GLB: return "GLB";
        case KML: return "KML";
        case POINTCLOUD_SHAPEFILE: return "POINTCLOUD_SHAPEFILE";
        case RESQML: return "RESQML";
        case TILES3D: return "TILES3D";
        case GEOTIFF: return "GEOTIFF";
        case NETCDF: return "NETCDF";
        case GEOH5: return "GEOH5";
        case SURPAC: return "SURPAC";
        case X3DOMBIN: return "X3DOMBIN";
        default: break;
    }
    throw exceptions::KYRInvalidArgument("No request text for file type " + std::to_string(fileType) + ".", 1);
}

}  // namespace KYR::Geometry

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
using FT = Geometry::IFileSerialisable;

// Several types share a format: WKT and SFSP both give SFS, and the four shapefile kinds give
// SHAPEFILE. ARCHIVE, GEOH5, SURPAC and X3DOMBIN have a JSON text above but no format here, so
// they raise.
RequestFormats FileTypeToRequestFormat(int fileType) {
    switch (fileType) {
    case FT::GOCAD: return RequestFormats::GOCAD;
    case FT::DXF: return RequestFormats::DXF;
    case FT::OBJ: return RequestFormats::OBJ;
    case FT::WKT:
    case FT::SFSP: return RequestFormats::SFS;
    case FT::VTK: return RequestFormats::PARAVIEW;
    case FT::ISATIS: return RequestFormats::ISATIS;
    case FT::IFC: return RequestFormats::IFC;
    case FT::SEGY: return RequestFormats::SEGY;
    case FT::STL: return RequestFormats::STL;
    case FT::GEOPACKAGE: return RequestFormats::GEOPACKAGE;
    case FT::SHAPEFILE:
    case FT::SHAPEFILE_COLLECTION:
    case FT::PROFILE_SHAPEFILE:
    case FT::POINTCLOUD_SHAPEFILE: return RequestFormats::SHAPEFILE;
    case FT::GLB: return RequestFormats::GLB;
    case FT::KML: return RequestFormats::KML;
    case FT::RESQML: return RequestFormats::RESQML;
    case FT::SLPK: return RequestFormats::I3S;
    case FT::TILES3D: return RequestFormats::TILES3D;
    case FT::GEOTIFF: return RequestFormats::GEOTIFF;
    case FT::NETCDF: return RequestFormats::NETCDF;
    default: throw ex::KYRInvalidArgument(fmt::format("No request format for the file type {}.", fileType), 1);
    }
}

namespace {

// The desktop's file type of a reader's format; none for formats it never tells from a name.
std::optional<FT::FileType> readerFileType(kyr_helper::FileFormat format) {
    using F = kyr_helper::FileFormat;
    // The default answers with no type instead of throwing, which lets DetermineFileType go on to
    // a further entry of the same extension.
    switch (format) {
    case F::GOCAD: return FT::GOCAD;
    case F::OBJ: return FT::OBJ;
    case F::SFS: return FT::WKT;
    case F::SFSPLUS: return FT::SFSP;
    case F::VTK: return FT::VTK;
    case F::ISATIS: return FT::ISATIS;
    case F::IFC: return FT::IFC;
    // A SEG-Y file is scanned and read by the reader of the geometry type it is uploaded as.
    case F::SEGY:
    case F::SEGYLINE:
    case F::SEGYPOINT: return FT::SEGY;
    case F::STL: return FT::STL;
    case F::GPKG: return FT::GEOPACKAGE;
    case F::SHP: return FT::SHAPEFILE;
    case F::RESQML: return FT::RESQML;
    case F::NETCDF: return FT::NETCDF;
    case F::GEOH5: return FT::GEOH5;
    case F::SURPAC: return FT::SURPAC;
    case F::X3DOMBIN: return FT::X3DOMBIN;
    default: return std::nullopt;
    }
}

// The files the desktop takes that no reader of the core reads: its own archives, which it reads
// itself, and the area files that it hands to the server as they are.
constexpr std::pair<std::string_view, FT::FileType> kDesktopExtensions[] = {
    {"KYRARCHIVE", FT::ARCHIVE}, {"XML", FT::ARCHIVE}, {"DXF", FT::DXF},     {"SLPK", FT::SLPK},
    {"GLB", FT::GLB},            {"KML", FT::KML},     {"DAE", FT::KML},     {"TIF", FT::GEOTIFF},
    {"TIFF", FT::GEOTIFF},
};

}  // namespace

// The folder is cut off before the dot is looked for: "/data.v2/top.1.dxf" gives "top.1.dxf" and
// then "dxf". Without that step "/data.v2/top" would seem to have the extension "v2/top".
FT::FileType TextFileReader::DetermineFileType(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    // A name without a dot and one that ends in a dot, such as "top.", both leave nothing to look
    // up.
    if (dot == std::string::npos || dot + 1 == file.size()) {
        throw ex::KYRInvalidArgument("The file type of " + path + " cannot be told from its name.", 1);
    }
    const std::string ext = file.substr(dot + 1);
    // The extensions of the core's readers, from the one list that registers them.
    for (const auto& [extension, format] : kyr_parsers::kReaderExtensions) {
        if (!kyr_helper::same_extension(ext, extension)) continue;
        if (const auto type = readerFileType(format)) return *type;
    }
    // This list comes second, so an extension that the core's readers also claim keeps the type of
    // the reader.
    for (const auto& [extension, type] : kDesktopExtensions) {
        if (kyr_helper::same_extension(ext, extension)) return type;
    }
    throw ex::KYRInvalidArgument("Unknown file type of " + path + ".", 1);
}

// ---- SEG-Y trace headers ----------------------------------------------------------------------

namespace {

// Byte locations count from 1, as the SEG-Y standard does: location 73 with size 4 covers the
// array elements 72 to 75. The last location accepted for a 4-byte field is kSize - 3.
std::uint32_t readBytes(const SEGYTraceHeader& header, int byteLocation, int size) {
    if (byteLocation < 1 || byteLocation + size - 1 > static_cast<int>(SEGYTraceHeader::kSize)) {
        throw ex::KYRInvalidArgument(fmt::format("Byte location {} lies outside a trace header.", byteLocation), 1);
    }
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        // The most significant byte is shifted in first in either order, so a little-endian field
        // is walked from its last byte down. The bytes 00 00 01 02 read big-endian and 02 01 00 00
        // read little-endian both give 258.
        const int at = header.littleEndian ? byteLocation - 1 + size - 1 - i : byteLocation - 1 + i;
        value = (value << 8) | header.bytes[static_cast<std::size_t>(at)];
    }
    return value;
}

// The size is 2 or 4, by which StringifyByteOrder chooses between int16At and int32At.
struct TraceField {
    int first;
    int size;
    const char* name;
};

// The standard trace header fields (SEG-Y revision 1), by first byte.
constexpr TraceField kTraceFields[] = {
    {1, 4, "Trace sequence number within line"},
    {5, 4, "Trace sequence number within file"},
    {9, 4, "Original field record number"},
    {13, 4, "Trace number within original field record"},
    {17, 4, "Energy source point number"},
    {21, 4, "Ensemble number"},
    {25, 4, "Trace number within ensemble"},
    {29, 2, "Trace identification code"},
    {37, 4, "Distance from source point to receiver group"},
    {41, 4, "Receiver group elevation"},
    {45, 4, "Surface elevation at source"},
    {49, 4, "Source depth below surface"},
    {69, 2, "Scalar to be applied to elevations and depths"},
    {71, 2, "Scalar to be applied to coordinates"},
    {73, 4, "Source coordinate X"},
    {77, 4, "Source coordinate Y"},
    {81, 4, "Group coordinate X"},
    {85, 4, "Group coordinate Y"},
    {89, 2, "Coordinate units"},
    {115, 2, "Number of samples in this trace"},
    {117, 2, "Sample interval"},
    {181, 4, "X coordinate of ensemble position"},
    {185, 4, "Y coordinate of ensemble position"},
    {189, 4, "In-line number"},
    {193, 4, "Cross-line number"},
    {197, 4, "Shotpoint number"},
    {201, 2, "Scalar to be applied to the shotpoint number"},
    {203, 2, "Trace value measurement unit"},
};

}  // namespace

// The value is narrowed to 16 bits before it is widened again, because the sign sits in bit 15: FF
// FF gives -1 this way, where a direct conversion would give 65535.
std::int32_t SEGYTraceHeader::int16At(int byteLocation) const {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(readBytes(*this, byteLocation, 2)));
}

std::int32_t SEGYTraceHeader::int32At(int byteLocation) const {
    return static_cast<std::int32_t>(readBytes(*this, byteLocation, 4));
}

// Applies the SEG-Y rule for scalars: a positive one multiplies, a negative one divides and 0
// leaves the coordinates as they are. So 10 gives 10, -100 gives 0.01 and 0 gives 1. The negation
// happens on a double, where it cannot overflow.
double SEGYTraceHeader::coordinateFactor() const {
    const std::int32_t scalar = getCoordinateScalar();
    if (scalar > 0) return scalar;
    if (scalar < 0) return 1.0 / -static_cast<double>(scalar);
    return 1.0;
}

// Writes a line per table entry, such as "73-76 Source coordinate X: 1200", with the values read
// in the header's own byte order. Bytes outside the table's fields do not appear.
std::string SEGYTraceHeader::StringifyByteOrder() const {
    std::string text;
    for (const auto& field : kTraceFields) {
        const std::int32_t value = field.size == 2 ? int16At(field.first) : int32At(field.first);
        text += fmt::format("{}-{} {}: {}\n", field.first, field.first + field.size - 1, field.name, value);
    }
    return text;
}

// ---- the installed file reader ----------------------------------------------------------------

namespace {
std::mutex g_operationsMutex;
std::shared_ptr<FileOperations> g_operations;
}  // namespace

// The swap leaves the former reader in the parameter, which is then returned. Passing null removes
// the reader, after which installed raises.
std::shared_ptr<FileOperations> FileOperations::install(std::shared_ptr<FileOperations> operations) {
    std::lock_guard lock(g_operationsMutex);
    std::swap(g_operations, operations);
    return operations;
}

// Returns a shared pointer of the caller's own, so a reader stays alive during a call even if
// another is installed meanwhile. The operation's name serves the message alone.
std::shared_ptr<FileOperations> FileOperations::installed(const char* operation) {
    std::lock_guard lock(g_operationsMutex);
    if (!g_operations) {
        throw ex::KYRRuntimeException(std::string(operation) + " is not available: no file reader is installed.", 1);
    }
    return g_operations;
}

namespace {
std::mutex g_writerMutex;
std::shared_ptr<FeatureFileWriter> g_writer;
}  // namespace

std::shared_ptr<FeatureFileWriter> FeatureFileWriter::install(std::shared_ptr<FeatureFileWriter> writer) {
    std::lock_guard lock(g_writerMutex);
    std::swap(g_writer, writer);
    return writer;
}

// Unlike FileOperations::installed this returns null when no writer is installed, so callers have
// to test the result.
std::shared_ptr<FeatureFileWriter> FeatureFileWriter::installed() {
    std::lock_guard lock(g_writerMutex);
    return g_writer;
}

}  // namespace KYR::ClientUtils
