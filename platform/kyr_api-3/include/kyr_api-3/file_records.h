#pragma once
// Records of local geometry files: file types, SEG-Y scan settings and results, and the headers of
// general feature files, with the hook through which an implementation reads them.

#include "kyr_api-3/progress.h"
#include "kyr_api-3/records.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KYR::Geometry {

class IFileSerialisable {
public:
    /// File types of geometry files (the values are exchanged with the GUI as numbers).
    enum FileType : int {
        GOCAD = 1,
        DXF = 2,
        OBJ = 4,
        WKT = 7,
        SFSP = 8,
        ARCHIVE = 9,
        DETERMINE = 16,  ///< the reader determines the type from the file
        VTK = 17,
        ISATIS = 18,
        SLPK = 20,
        IFC = 22,
        SEGY = 23,
        STL = 25,
        GEOPACKAGE = 26,
        SHAPEFILE = 27,
        SHAPEFILE_COLLECTION = 28,
        PROFILE_SHAPEFILE = 31,
        GLB = 32,
        KML = 33,
        POINTCLOUD_SHAPEFILE = 37,
        RESQML = 38,
        TILES3D = 39,
        GEOTIFF = 40,
        NETCDF = 41,
        GEOH5 = 42,
        SURPAC = 43,
        X3DOMBIN = 44,
    };
    /// The text under which geometry of a file type travels in requests ("SFS" for simple-feature
    /// text, otherwise the type's name); `KYRInvalidArgument` for `DETERMINE` and unknown values.
    static std::string FileType2JsonSendingType(int fileType);
};

}  // namespace KYR::Geometry

namespace KYR::ClientUtils {

/// The request format that writes files of a file type; `KYRInvalidArgument` for a type without one.
RequestFormats FileTypeToRequestFormat(int fileType);

/// One geometry file to read.
class FileBundle {
public:
    explicit FileBundle(std::string path) : m_path(std::move(path)) {}
    const std::string& getPath() const { return m_path; }

private:
    std::string m_path;
};
using FileBundlePtr = boost::shared_ptr<FileBundle>;

/// Reads the geometries of one kind from a geometry file, without their content: each comes back
/// as a `FileWrappingGeometry` that names its place in the file. One reader is installed per
/// process (the core's header parse unless replaced, for example by tests).
class GeometryFileReader {
public:
    virtual ~GeometryFileReader() = default;
    /// The geometries of `geometryType` in the file, in file order (none is no error). Failures
    /// throw a member of the exception family.
    virtual std::vector<Geometry::ClientGeometryPtr> read(const std::string& path, int fileType,
                                                          Geometry::GeometryTypes geometryType) = 0;

    /// An object of the file that a reading of one type did not take: its name and its type.
    struct OtherObject {
        std::string name;
        Geometry::GeometryTypes type;
    };
    /// As `read`, and appends to `others` the file's objects of other types (a reader that cannot
    /// tell appends none).
    virtual std::vector<Geometry::ClientGeometryPtr> read(const std::string& path, int fileType,
                                                          Geometry::GeometryTypes geometryType,
                                                          std::vector<OtherObject>& others) {
        (void)others;
        return read(path, fileType, geometryType);
    }

    /// Installs the process-wide reader (null restores the core's) and returns the previous one.
    static std::shared_ptr<GeometryFileReader> install(std::shared_ptr<GeometryFileReader> reader);
    /// The installed reader (the core's when none was installed).
    static std::shared_ptr<GeometryFileReader> installed();
};

class TextFileReader {
public:
    /// The file type of a path, from its extension (case-blind); `KYRInvalidArgument` when unknown.
    static Geometry::IFileSerialisable::FileType DetermineFileType(const std::string& path);

    /// Reads the geometries of one type from the bundle's file through the installed reader and
    /// keeps them until `ReleaseWrapper`. `progress` may be null. Readings of several types of one
    /// bundle tell each of the file reader's warnings to the console once.
    void ReadWrappers(const FileBundlePtr& bundle, int fileType, Geometry::GeometryTypes geometryType,
                      const boost::shared_ptr<Utils::SimplePercentageProgress>& progress);
    /// The geometries read since the last release, in file order; the reader keeps none.
    std::vector<Geometry::ClientGeometryPtr> ReleaseWrapper();
    /// The objects of other types than the one read that the readings since the last release
    /// found, in file order; the reader keeps none.
    std::vector<GeometryFileReader::OtherObject> ReleaseOtherObjects();

private:
    std::vector<Geometry::ClientGeometryPtr> m_read;
    std::vector<GeometryFileReader::OtherObject> m_others;
    // The bundle last read and the reader warnings told while reading it.
    FileBundlePtr m_toldBundle;
    std::set<std::string> m_toldWarnings;
};

/// One scanned SEG-Y trace header: its 240 bytes and the byte order of the file.
class SEGYTraceHeader {
public:
    static constexpr std::size_t kSize = 240;
    std::array<std::uint8_t, kSize> bytes{};
    bool littleEndian = false;

    /// The signed integer of 2 or 4 bytes at a 1-based byte location; `KYRInvalidArgument` outside.
    std::int32_t int16At(int byteLocation) const;
    std::int32_t int32At(int byteLocation) const;

    std::int32_t getInlineNumber() const { return int32At(189); }
    std::int32_t getCrosslineNumber() const { return int32At(193); }
    std::int32_t getCoordinateScalar() const { return int16At(71); }
    std::int32_t getEnsembleX() const { return int32At(181); }
    std::int32_t getEnsembleY() const { return int32At(185); }
    /// The coordinate factor of the scalar: s for s > 0, 1 / -s for s < 0, 1 for 0.
    double coordinateFactor() const;

    /// The standard fields, one per line: "<first byte>-<last byte> <name>: <value>".
    std::string StringifyByteOrder() const;
};
using SEGYTraceHeaderPtr = boost::shared_ptr<SEGYTraceHeader>;

/// The settings and scan result of one SEG-Y file.
class SEGYInfo {
public:
    std::int32_t samples_z = 0;
    std::int32_t samples_per_crossline = 0;
    std::int32_t samples_per_inline = 0;
    double origin_x = 0, origin_y = 0, origin_z = 0;
    double inline_step_x = 0, inline_step_y = 0;
    double crossline_step_x = 0, crossline_step_y = 0;
    double inline_end_x = 0, inline_end_y = 0;
    double crossline_end_x = 0, crossline_end_y = 0;
    double sample_interval = 0;
    std::int32_t z_axis_domain = 0;     ///< 0 depth, 1 time
    std::int32_t coordinate_unit = 1;   ///< 0 feet, 1 metres
    std::int32_t trace_depth_unit = 1;  ///< 0 feet, 1 metres, 3 milliseconds, 4 seconds
    std::int32_t inline_no_bidx = 189;
    std::int32_t crossline_no_bidx = 193;
    std::uint32_t current_trace_index = 0;
    std::int32_t inline_min = 0, inline_max = 0;
    std::int32_t crossline_min = 0, crossline_max = 0;
    std::int32_t x_ensemble_bidx = 181, y_ensemble_bidx = 185;
    std::int32_t trace_format = 1;
    std::int32_t coordinate_format = 2;
    bool use_trace_weighting_factor = false;
    bool property_is_signed = true;
    bool traces_missing = false;
    bool little_endian = false;
    double coordinate_scaling = 1;
    std::string header_text;
    std::string binary_header_text;
    std::vector<SEGYTraceHeaderPtr> trace_headers;
    std::string file_path;
    std::string navigation_file;
    std::int32_t dimensionality = 3;
    std::int32_t order_trace_by = 1;

    // Override flags: the value fields keep their values whatever a flag says; a set flag tells
    // the reader to use the value instead of what the file's headers say.
    bool override_to_le = false;
    bool override_trace_format = false;
    bool override_coordinate_format = false;
    bool override_coordinate_scaling = false;
    bool override_grid_min_max = false;
    bool override_dim_x = false;
    bool override_dim_y = false;
    bool override_dim_z = false;
    bool use_navigation_file = false;
    bool override_o_u_v_w = false;
    bool override_units = false;

    const std::string& getNavigationFile() const { return navigation_file; }
};
using SEGYInfoPtr = boost::shared_ptr<SEGYInfo>;

/// What the header of a general feature file says about one kind of feature in it.
class ParsedFeatureHeader {
public:
    /// One attribute of the features.
    class Attribute {
    public:
        TableAttributeDescPtr desc;
        TableAttributeDescPtr getTableAttributeDesc() const { return desc; }
    };
    std::map<std::string, Attribute, Utils::UpperCaseCompare> attributes;
    std::uint32_t epsgCode = 0;  ///< 0 when the file names none
    std::string proj4;
    Geometry::GeometryTypes geometryType = Geometry::GeometryTypes::PointSet;
    std::int64_t featureCount = 0;
};
using ParsedFeatureHeaderList = std::vector<ParsedFeatureHeader>;
using ParsedFeatureHeaderListPtr = boost::shared_ptr<ParsedFeatureHeaderList>;

/// Reads local geometry files for the static file operations of `NetworkInterface`. One reader is
/// installed per process; without one those operations throw `KYRRuntimeException`.
class FileOperations {
public:
    virtual ~FileOperations() = default;
    virtual SEGYInfoPtr ParseSEGYHeader(const std::string& path) = 0;
    virtual SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo& settings) = 0;
    virtual ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string& path, int fileType,
                                                                 Geometry::GeometryTypes geometryType) = 0;

    /// Installs the process-wide reader (null removes it) and returns the previous one.
    static std::shared_ptr<FileOperations> install(std::shared_ptr<FileOperations> operations);
    /// The installed reader; `KYRRuntimeException` naming `operation` when there is none.
    static std::shared_ptr<FileOperations> installed(const char* operation);
};

}  // namespace KYR::ClientUtils
