// Reading geometry files for an upload: the core's header parse gives one record per geometry of
// a file, which becomes a `FileWrappingGeometry` naming the geometry's place in the file.

#include "kyr_api-3/core_file_operations.h"
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/records.h"

#include "export_calls.h"
#include "geometry_files.h"

#include "kyr3_api.h"
#include "kyr3_api/parser_api/records.hpp"

#include <boost/make_shared.hpp>

#include <charconv>
#include <filesystem>
#include <mutex>
#include <set>

namespace KYR::Geometry {

void ClientGeometry::setArchiveLowPriority(const ArchivePtr& objectArchive) {
    archive = objectArchive;
    if (!objectArchive) return;
    if (!isLocked() && objectArchive->lockKey != kInvalidId) lockId = objectArchive->lockKey;
    if (name.empty()) name = objectArchive->featureName;
}

}  // namespace KYR::Geometry

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using FT = Geometry::IFileSerialisable;
using Geometry::GeometryTypes;

namespace {

std::string attributeText(const kyr_geometry::ObjectAttributeValue& value) {
    using Tag = kyr_geometry::ObjectAttributeValue::Tag;
    switch (value.tag()) {
        case Tag::NotSet: return {};
        case Tag::Integer: return std::to_string(std::get<std::int64_t>(value.value));
        case Tag::Float: {
            char buffer[64];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value.value));
            return ec == std::errc() ? std::string(buffer, end) : std::string();
        }
        case Tag::String: return std::get<std::string>(value.value);
        case Tag::Bool: return std::get<bool>(value.value) ? "true" : "false";
        case Tag::Color: {
            const auto& c = std::get<kyr_geometry::color::Color>(value.value);
            return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
        }
        case Tag::TimeStamp: return std::to_string(std::get<kyr_helper::DateTime>(value.value).millis());
    }
    return {};
}


/// A SEG-Y file as one geometry of the asked type (a 3D grid, a 2D line or points), carrying the
/// settings its headers suggest; the SEG-Y settings dialog corrects them before the upload reads
/// the traces. Other types find nothing in a SEG-Y file.
std::vector<Geometry::ClientGeometryPtr> readSegy(const std::string& path, GeometryTypes geometryType) {
    if (!SegyFileFormat(geometryType)) return {};
    auto settings = makeCoreFileOperations()->ParseSEGYHeader(path);
    settings->dimensionality = geometryType == GeometryTypes::Segy2D ? 2 : 3;
    auto geometry = boost::make_shared<Geometry::FileWrappingGeometry>(geometryType, FT::SEGY);
    geometry->name = fs::path(path).filename().string();
    geometry->fileType = FT::FileType2JsonSendingType(FT::SEGY);
    geometry->filePath = path;
    // The whole file is read.
    geometry->startOffset = ~std::uint64_t{0};
    geometry->endOffset = ~std::uint64_t{0};
    geometry->segySettings = std::move(settings);
    // The samples come as the one property "trace_data": a 32-bit float per grid node of a cube,
    // a list of them per trace of a line or a point set. Described here, the wizard matches it
    // with the class's "trace_data" and the upload sends the samples.
    geometry->propertyDescriptions.push_back(Geometry::ClientSimplexProperty{
        "trace_data", geometryType == GeometryTypes::Segy3D ? DataType::Float : DataType::FloatVector,
        Geometry::PropertyAlignments::Vertex});
    return {geometry};
}

DataType attributeType(kyr3_api::AttributeDataTypeAbi type) {
    using A = kyr3_api::AttributeDataTypeAbi;
    switch (type) {
        case A::Int: return DataType::Int64;
        case A::Float: return DataType::Double;
        case A::Bool: return DataType::Bool;
        case A::String:
        case A::Constrained: return DataType::Text;
        case A::Color: return DataType::Color;
        case A::TimeStamp: return DataType::Date;
        case A::Unknown: break;
    }
    return DataType::Unknown;
}

/// A geometry's name: the one its file gives it, else the file's name without its extension.
std::string nameOf(const std::string& given, const fs::path& file) {
    return given.empty() ? file.stem().string() : given;
}

/// The core's header parse of one file.
class CoreGeometryFileReader : public GeometryFileReader {
public:
    std::vector<Geometry::ClientGeometryPtr> read(const std::string& path, int fileType,
                                                  GeometryTypes geometryType) override {
        std::vector<OtherObject> others;
        return read(path, fileType, geometryType, others);
    }

    std::vector<Geometry::ClientGeometryPtr> read(const std::string& path, int fileType, GeometryTypes geometryType,
                                                  std::vector<OtherObject>& others) override {
        // The core's general header parse leaves SEG-Y files to their own scan.
        if (fileType == FT::SEGY) return readSegy(path, geometryType);
        const auto format = GeometryFileFormat(fileType);
        if (!format) throw ex::KYRInvalidArgument("Files of type " + std::to_string(fileType) + " cannot be read.", 1);
        const auto wire = GeometryTypeToWire(geometryType);
        const fs::path file(path);
        const std::string directory = file.parent_path().string();
        const std::string name = file.filename().string();
        const std::array<exports::Bytes, 4> buffers{exports::encodeArgument(*format), exports::encodeArgument(wire),
                                                    exports::encodeArgument(directory), exports::encodeArgument(name)};
        // What the listing tells it leaves out goes with each geometry it lists, so that the
        // wizard shows it before the upload.
        const exports::CollectReaderWarnings told;
        std::vector<kyr3_api::parser_api::ParsedHeaderAbi> headers;
        try {
            // The listing belongs to the thread's call group: a stop of the work ends a listing that
            // reads a whole file.
            const exports::InGroup inGroup(callGroupOfThisThread().get());
            std::uint8_t* out = nullptr;
            const std::size_t length =
                zelo_parse_feature_header2(buffers[0].data(), buffers[0].size(), buffers[1].data(), buffers[1].size(),
                                           buffers[2].data(), buffers[2].size(), buffers[3].data(), buffers[3].size(), &out);
            headers = exports::decodeEnvelope<std::vector<kyr3_api::parser_api::ParsedHeaderAbi>>(
                "ReadWrappers", exports::takeEnvelope("ReadWrappers", length, out));
        } catch (...) {
            stoppedIfCallGroupCancelled();
            throw;
        }
        std::vector<Geometry::ClientGeometryPtr> geometries;
        // An OBJ file lists one header per model, and an upload reads the models of the name it
        // is given: the models sharing a name go up together, as one geometry.
        std::set<std::string> objModels;
        for (const auto& header : headers) {
            // A reader reports every geometry it finds; only those of the asked type are wanted,
            // the others are told.
            if (header.feature_type != wire) {
                others.push_back({nameOf(header.name, file), GeometryTypeFromWire(header.feature_type)});
                continue;
            }
            if (fileType == FT::OBJ && !objModels.insert(header.name).second) continue;
            auto geometry = boost::make_shared<Geometry::FileWrappingGeometry>();
            geometry->name = nameOf(header.name, file);
            geometry->geometryType = geometryType;
            geometry->fileType = FT::FileType2JsonSendingType(fileType);
            geometry->filePath = path;
            geometry->fileFormat = fileType;
            geometry->startOffset = header.start_offset;
            geometry->endOffset = header.end_offset;
            geometry->subfeatureId = header.subfeature_id;
            geometry->readerWarnings = told.warnings();
            // A shapefile or GeoPackage holds many features, an OBJ file many models: the upload
            // asks for this one by name.
            if (fileType == FT::SHAPEFILE || fileType == FT::GEOPACKAGE || fileType == FT::OBJ)
                geometry->modelName = header.name;
            // The file's SRS stays beside the geometry's, which the user chooses in the wizard; the
            // upload completes a geometry without SRS from it.
            if (header.srs) {
                if (header.srs->epsg && *header.srs->epsg > 0) geometry->fileEpsgCode = *header.srs->epsg;
                if (header.srs->proj4 && !header.srs->proj4->empty()) geometry->fileProj4 = *header.srs->proj4;
                else if (geometry->fileEpsgCode != 0) geometry->fileProj4 = "EPSG:" + std::to_string(geometry->fileEpsgCode);
            }
            for (const auto& attribute : header.attributes) {
                geometry->objectProperties[attribute.name] = attributeText(attribute.value);
                geometry->fileAttributeTexts[attribute.name] = geometry->objectProperties[attribute.name];
            }
            // The attribute columns of a shapefile collection, for the mapping to the class's.
            if (fileType == FT::SHAPEFILE_COLLECTION) {
                auto columns = boost::make_shared<Geometry::FileWrappingGeometry::AttributeMap>();
                for (const auto& attribute : header.attributes) {
                    TableAttributeDesc column;
                    column.name = attribute.name;
                    column.type = attributeType(attribute.data_type);
                    columns->emplace(attribute.name, column);
                }
                geometry->shapefileCollectionAttributes = std::move(columns);
            }
            // The simplex properties in the order the reader declares them: an upload names the
            // class property of each by its place in this list.
            for (const auto& property : header.properties) {
                geometry->propertyDescriptions.push_back(Geometry::ClientSimplexProperty{
                    property.name, PropertyTypeFromWire(property.dtype),
                    property.kind == kyr3_api::FeaturePropertyKindAbi::Primitive ? Geometry::PropertyAlignments::Cell
                                                                                 : Geometry::PropertyAlignments::Vertex});
            }
            geometries.push_back(geometry);
        }
        return geometries;
    }
};

std::mutex g_readerMutex;
std::shared_ptr<GeometryFileReader> g_reader;

}  // namespace

DataType PropertyTypeFromWire(kyr3_api::PropertyDataTypeAbi type) {
    using P = kyr3_api::PropertyDataTypeAbi;
    switch (type) {
        case P::Int:
        case P::VecInt: return DataType::Int64;
        case P::Float64:
        case P::VecFloat64: return DataType::Double;
        case P::Float32: return DataType::Float;
        // The one list type a class property has (a SEG-Y line's samples): it reads back as it was made.
        case P::VecFloat32: return DataType::FloatVector;
        case P::Bool:
        case P::VecBool: return DataType::Bool;
        case P::String: return DataType::Text;
        case P::Timestamp: return DataType::Date;
        case P::Unknown: break;
    }
    return DataType::Unknown;
}

std::optional<kyr_helper::FileFormat> GeometryFileFormat(int fileType) {
    using F = kyr_helper::FileFormat;
    switch (fileType) {
        case FT::GOCAD: return F::GOCAD;
        case FT::OBJ: return F::OBJ;
        case FT::WKT: return F::SFS;
        case FT::SFSP: return F::SFSPLUS;
        case FT::VTK: return F::VTK;
        case FT::ISATIS: return F::ISATIS;
        case FT::IFC: return F::IFC;
        case FT::SEGY: return F::SEGY;
        case FT::STL: return F::STL;
        case FT::GEOPACKAGE: return F::GPKG;
        case FT::SHAPEFILE: return F::SHP;
        case FT::SHAPEFILE_COLLECTION: return F::SHPCOLLECTION;
        case FT::POINTCLOUD_SHAPEFILE: return F::SHPPOINTCLOUD;
        case FT::RESQML: return F::RESQML;
        case FT::NETCDF: return F::NETCDF;
        case FT::GEOH5: return F::GEOH5;
        case FT::SURPAC: return F::SURPAC;
        case FT::X3DOMBIN: return F::X3DOMBIN;
        default: return std::nullopt;
    }
}

std::optional<kyr_helper::FileFormat> SegyFileFormat(GeometryTypes type) {
    using F = kyr_helper::FileFormat;
    switch (type) {
        case GeometryTypes::Segy3D: return F::SEGY;
        case GeometryTypes::Segy2D: return F::SEGYLINE;
        case GeometryTypes::PointSet: return F::SEGYPOINT;
        default: return std::nullopt;
    }
}

std::shared_ptr<GeometryFileReader> GeometryFileReader::install(std::shared_ptr<GeometryFileReader> reader) {
    std::lock_guard lock(g_readerMutex);
    std::swap(g_reader, reader);
    return reader;
}

std::shared_ptr<GeometryFileReader> GeometryFileReader::installed() {
    std::lock_guard lock(g_readerMutex);
    if (!g_reader) g_reader = std::make_shared<CoreGeometryFileReader>();
    return g_reader;
}

void TextFileReader::ReadWrappers(const FileBundlePtr& bundle, int fileType, GeometryTypes geometryType,
                                  const boost::shared_ptr<Utils::SimplePercentageProgress>& progress) {
    if (!bundle) throw ex::KYRRuntimeException("invalid pointer", 1);
    if (progress) progress->SetNumberOfParts(1);
    if (bundle != m_toldBundle) {
        m_toldBundle = bundle;
        m_toldWarnings.clear();
    }
    const exports::TellReaderWarningsOnce once(m_toldWarnings);
    auto read = GeometryFileReader::installed()->read(bundle->getPath(), fileType, geometryType, m_others);
    for (auto& geometry : read)
        if (geometry) m_read.push_back(std::move(geometry));
    if (progress) progress->Done();
}

std::vector<Geometry::ClientGeometryPtr> TextFileReader::ReleaseWrapper() { return std::exchange(m_read, {}); }
std::vector<GeometryFileReader::OtherObject> TextFileReader::ReleaseOtherObjects() { return std::exchange(m_others, {}); }

namespace {
struct TypePair {
    GeometryTypes geometry;
    kyr3_api::FeatureTypeAbi wire;
};
constexpr TypePair kGeometryTypes[] = {
    {GeometryTypes::PointSet, kyr3_api::FeatureTypeAbi::PointSet},
    {GeometryTypes::MultiLine, kyr3_api::FeatureTypeAbi::MultiLine},
    {GeometryTypes::Tin, kyr3_api::FeatureTypeAbi::Tin},
    {GeometryTypes::Tetrahedral, kyr3_api::FeatureTypeAbi::Tetrahedral},
    {GeometryTypes::Voxet, kyr3_api::FeatureTypeAbi::Voxet},
    {GeometryTypes::SGrid, kyr3_api::FeatureTypeAbi::SGrid},
    {GeometryTypes::Profile, kyr3_api::FeatureTypeAbi::Profile},
    {GeometryTypes::ElevationGrid, kyr3_api::FeatureTypeAbi::ElevationGrid},
    {GeometryTypes::Segy2D, kyr3_api::FeatureTypeAbi::Segy2D},
    {GeometryTypes::Segy3D, kyr3_api::FeatureTypeAbi::Segy3D},
};
}  // namespace

kyr3_api::FeatureTypeAbi GeometryTypeToWire(GeometryTypes type) {
    for (const auto& pair : kGeometryTypes)
        if (pair.geometry == type) return pair.wire;
    throw ex::KYRInvalidArgument("Unknown geometry type " + std::to_string(static_cast<int>(type)) + ".", 1);
}

GeometryTypes GeometryTypeFromWire(kyr3_api::FeatureTypeAbi type) {
    for (const auto& pair : kGeometryTypes)
        if (pair.wire == type) return pair.geometry;
    // Subdivided geometries and unknown kinds have no type of their own here.
    return GeometryTypes::PointSet;
}

}  // namespace KYR::ClientUtils
