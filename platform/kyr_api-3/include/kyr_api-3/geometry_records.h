#pragma once
// Spatial reference systems, boxes and the client-side geometry objects.

#include "kyr_api-3/utils.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KYR {

/// Ids of stored objects are 64-bit throughout.
using Id = std::int64_t;
inline constexpr Id kInvalidId = -1;

/// Data types of attributes and properties. The numbers are the codes that callers pass and
/// store (item data, settings, definition files): never renumber them.
enum class DataType : int {
    Serial = 1,       ///< an integer key column, held as a 64-bit integer
    Bool = 2,
    Int32 = 3,
    Int64 = 4,
    Float = 5,        ///< 4-byte floating point
    FloatVector = 6,  ///< a vector of 4-byte floats per element (simplex properties)
    Double = 7,       ///< 8-byte floating point
    Text = 8,
    Color = 9,        ///< a colour, held as `KYR::Utils::ColorRGBA`
    Date = 10,        ///< a date-time as milliseconds since 1970-01-01 UTC
    Binary = 11,
    Unknown = 12,
};

}  // namespace KYR

namespace KYR::ClientUtils {
class ObjectArchive;
class SEGYInfo;
class TableAttributeDesc;
}  // namespace KYR::ClientUtils

namespace KYR::Geometry {

/// Geometry kinds as numbers 1 to 11 (5 is not used).
enum class GeometryTypes : int {
    PointSet = 1,
    MultiLine = 2,
    Tin = 3,
    Tetrahedral = 4,
    Voxet = 6,
    SGrid = 7,
    Profile = 8,
    ElevationGrid = 9,
    Segy2D = 10,
    Segy3D = 11,
};

enum class PropertyAlignments : int { Vertex = 0, Cell = 1 };

class SRS;
class KYRSRSRef;
using SRSPtr = boost::shared_ptr<SRS>;

/// The SRS of a geometry or feature class: none, a registered one (a `KYRSRSRef`, or an
/// `SRSItemDesc` with its texts), or a definition text. Objects of kind `Reference` that the
/// library hands out are always `KYRSRSRef`s.
class SRS {
public:
    enum Kind : int { None = 0, Reference = 1, Wkt = 2, Proj4 = 3, EsriWkt = 4 };
    SRS() = default;
    SRS(Kind kind_, Id id_, std::string definition_) : kind(kind_), id(id_), definition(std::move(definition_)) {}
    SRS(const SRS&) = default;
    SRS& operator=(const SRS&) = default;
    virtual ~SRS() = default;

    Kind kind = None;
    Id id = kInvalidId;  ///< the registered SRS, for kind `Reference`
    std::string definition;

    /// The kind; a reference without an id stands for no SRS.
    Kind getKind() const { return kind == Reference && id == kInvalidId ? None : kind; }
    /// The kind as a number: 0 none, 1 registered, 2 WKT, 3 PROJ.4, 4 ESRI WKT.
    int getType() const { return getKind(); }
    /// The definition text (empty for none and for a registered SRS).
    const std::string& getDescription() const { return definition; }
    /// "<No SRS>", "SRS <id>" for a registered SRS, or the definition text.
    virtual std::string ToString() const;
    /// A text that identifies this SRS ("0", "1:<id>", "<kind>:<definition>"); equal texts mean the
    /// same SRS. `FromEncode` gives the SRS back and throws `KYRInvalidArgument` for other text.
    std::string encode() const;
    static SRSPtr FromEncode(const std::string& text);

    static SRSPtr EmptySRS();
    /// A `KYRSRSRef` to the registered SRS, or the empty SRS for a reference without an id.
    static SRSPtr FromRef(const KYRSRSRef& registered);
    static SRSPtr FromKYRSRSID(Id registeredId);
    /// An SRS of a definition text; `KYRInvalidArgument` for an empty text.
    static SRSPtr FromWKT(const std::string& text);
    static SRSPtr FromPROJ4(const std::string& text);
    static SRSPtr FromESRIWKT(const std::string& text);
    /// `srs` itself, or the empty SRS for a null pointer.
    static SRSPtr SafePtr(const SRSPtr& srs);
    /// Equal when they stand for the same SRS (equal `encode` texts).
    friend bool operator==(const SRS& a, const SRS& b) { return a.encode() == b.encode(); }
};

/// A reference to a registered SRS by its id.
class KYRSRSRef : public SRS {
public:
    KYRSRSRef() : SRS(Reference, kInvalidId, {}) {}
    explicit KYRSRSRef(Id id_) : SRS(Reference, id_, {}) {}
    Id getID() const { return id; }
    bool isSet() const { return id != kInvalidId; }
};
using KYRSRSRefPtr = boost::shared_ptr<KYRSRSRef>;

/// One registered SRS with its texts.
class SRSItemDesc : public KYRSRSRef {
public:
    std::string name;
    std::string proj4;
    std::string codeType;  ///< for example "EPSG"
    std::string codeValue;
    std::string wkt;

    Id getId() const { return id; }
    const std::string& getName() const { return name; }
    const std::string& getProj4() const { return proj4; }
    const std::string& getCodeType() const { return codeType; }
    const std::string& getCodeValue() const { return codeValue; }
    KYRSRSRef getRef() const { return KYRSRSRef(id); }
    /// "<code type>:<code value> (<name>)".
    std::string ToString() const override;
    friend bool operator==(const SRSItemDesc& a, const SRSItemDesc& b) {
        return a.id == b.id && a.name == b.name && a.proj4 == b.proj4 && a.codeType == b.codeType &&
               a.codeValue == b.codeValue && a.wkt == b.wkt;
    }
};
using SRSItemDescPtr = boost::shared_ptr<SRSItemDesc>;

/// The registered SRS with look-ups; a miss gives a null pointer, except where noted.
class SRSItemDescList : public std::vector<SRSItemDescPtr> {
public:
    SRSItemDescPtr getByKey(Id id) const;
    /// The entry of a code type (for example "EPSG", compared without case) and a code;
    /// `KYRNotFound` on a miss.
    SRSItemDescPtr getByCodeAndCodeType(const std::string& codeType, const std::string& code) const;
    SRSItemDescPtr getBySRSPtr(const KYRSRSRef& ref) const { return getByKey(ref.id); }
    /// A new list of the entries whose code value is exactly `code`, in list order.
    boost::shared_ptr<SRSItemDescList> getByCode(const std::string& code) const;
    boost::shared_ptr<SRSItemDescList> getListByCode(const std::string& code) const { return getByCode(code); }
    /// A new list of the entries whose label contains `part` (without regard to case), in list order.
    boost::shared_ptr<SRSItemDescList> getByName(const std::string& part) const;
    boost::shared_ptr<SRSItemDescList> getListByName(const std::string& part) const { return getByName(part); }
};
using SRSItemDescListPtr = boost::shared_ptr<SRSItemDescList>;

/// An axis-aligned box: each axis's minimum then maximum, x first.
struct KYRbox {
    double xmin = 0, xmax = 0;
    double ymin = 0, ymax = 0;
    double zmin = 0, zmax = 0;
    bool isValid() const { return xmin <= xmax && ymin <= ymax && zmin <= zmax; }
    friend bool operator==(const KYRbox&, const KYRbox&) = default;
};

struct Point3 {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Point3&, const Point3&) = default;
};

/// A simplex property as the file describes it: its name, data type and alignment.
class ClientSimplexProperty {
public:
    std::string name;
    DataType type = DataType::Double;
    PropertyAlignments alignment = PropertyAlignments::Vertex;
    const std::string& getName() const { return name; }
    DataType getType() const { return type; }
    PropertyAlignments getAlignment() const { return alignment; }
};

/// Which class property each file property goes to: file property name -> class property name.
using SimplexPropertyMatchList = std::map<std::string, std::string>;
using SimplexPropertyMatchListPtr = boost::shared_ptr<SimplexPropertyMatchList>;

/// A geometry on the client side, ready to upload: the fields the upload paths read.
class ClientGeometry {
public:
    virtual ~ClientGeometry() = default;
    /// Object property values by property name (compared without case), as texts.
    using ObjectPropertyMap = std::map<std::string, std::string, Utils::UpperCaseCompare>;
    using ArchivePtr = boost::shared_ptr<ClientUtils::ObjectArchive>;

    std::string name;
    SRS srs;
    GeometryTypes geometryType = GeometryTypes::PointSet;
    std::string fileType;
    Id lockId = kInvalidId;
    std::vector<Point3> vertices;
    /// Simplex property values by property name; integers too, as their description types them.
    std::map<std::string, std::vector<double>> properties;
    /// The values of text simplex properties by property name, one per vertex.
    std::map<std::string, std::vector<std::string>> textProperties;
    ObjectPropertyMap objectProperties;
    /// The archive a download wrote for this geometry, when one was matched to it.
    ArchivePtr archive;
    /// The object's own colour (red, green, blue in 0..1), shown where no theme colours it.
    struct Color {
        float r = 0.5F, g = 0.5F, b = 0.5F;
    };
    Color color;
    const Color& GetColor() const { return color; }
    void setColor(const Color& c) { color = c; }
    /// 0 opaque to 1 invisible.
    float transparency = 0.0F;
    void setTransparency(float t) { transparency = t; }
    const std::string& GetName() const { return name; }

    const std::string& getName() const { return name; }
    void setName(const std::string& newName) { name = newName; }
    GeometryTypes getGeometryType() const { return geometryType; }
    Id getLockid() const { return lockId; }
    void setLockid(Id id) { lockId = id; }
    /// True while the geometry carries the lock of a feature it updates.
    bool isLocked() const { return lockId != kInvalidId; }
    /// A copy of the SRS; a registered one as a `KYRSRSRef`, as the library hands them out.
    boost::shared_ptr<SRS> GetSRS() const {
        if (srs.kind == SRS::Reference) return boost::shared_ptr<SRS>(new KYRSRSRef(srs.id));
        return boost::shared_ptr<SRS>(new SRS(srs));
    }
    const ObjectPropertyMap& GetObjProperties() const { return objectProperties; }
    /// The text of an object property; empty when the geometry has none of that name.
    std::string getObjectPropertyValue(const std::string& propertyName) const {
        const auto found = objectProperties.find(propertyName);
        return found == objectProperties.end() ? std::string() : found->second;
    }
    /// Adds the property or overwrites its value.
    void addObjectPropertyValue(const std::string& propertyName, const std::string& value) {
        objectProperties[propertyName] = value;
    }
    void dropObjectProperty(const std::string& propertyName) { objectProperties.erase(propertyName); }
    /// Gives a property another name, keeping its value (overwriting one of the new name); a
    /// geometry without the old name is left as it is.
    void RenameObjProperty(const std::string& oldName, const std::string& newName) {
        const auto found = objectProperties.find(oldName);
        if (found == objectProperties.end()) return;
        std::string value = std::move(found->second);
        objectProperties.erase(found);
        objectProperties[newName] = std::move(value);
    }
    const ArchivePtr& getArchive() const { return archive; }
    /// Attaches an archive whose values count only where the geometry has none of its own: its
    /// lock key (the feature the geometry updates), and a name for a geometry without one.
    void setArchiveLowPriority(const ArchivePtr& objectArchive);

    /// The simplex properties as the reader described them (name, type, alignment).
    std::vector<ClientSimplexProperty> propertyDescriptions;
    /// The described properties in their order, then every value array without a description
    /// (as 8-byte floats per vertex).
    std::vector<ClientSimplexProperty> getProperties() const {
        std::vector<ClientSimplexProperty> result = propertyDescriptions;
        for (const auto& [valueName, values] : properties) {
            bool described = false;
            for (const auto& d : propertyDescriptions) described = described || d.name == valueName;
            if (!described) result.push_back(ClientSimplexProperty{valueName, DataType::Double, PropertyAlignments::Vertex});
        }
        return result;
    }
    /// The matching of the simplex properties to the target class's; never null unless set so.
    SimplexPropertyMatchListPtr simplexPropertyMatchList{new SimplexPropertyMatchList};
    const SimplexPropertyMatchListPtr& getSimplexPropertyMatchList() const { return simplexPropertyMatchList; }
    void setSimplexPropertyMatchList(const SimplexPropertyMatchListPtr& list) { simplexPropertyMatchList = list; }
    /// The simplex property values as the upload sends them: under the class property names of
    /// the match list, only the matched ones; without a matching (empty list) all, as they are named.
    std::map<std::string, std::vector<double>> propertiesForUpload() const {
        if (!simplexPropertyMatchList || simplexPropertyMatchList->empty()) return properties;
        std::map<std::string, std::vector<double>> matched;
        for (const auto& [fileName, className] : *simplexPropertyMatchList)
            if (const auto found = properties.find(fileName); found != properties.end()) matched[className] = found->second;
        return matched;
    }
    /// The texture file uploaded with the geometry (empty: none).
    std::string uploadTexturePath;
    const std::string& GetUploadTexturePath() const { return uploadTexturePath; }
    void SetUploadTexturePath(const std::string& path) { uploadTexturePath = path; }
};
using ClientGeometryPtr = boost::shared_ptr<ClientGeometry>;

/// How a geological profile is read from its files: the sub-feature kind of the position line
/// (the geometry file of the profile), the attribute mapping per sub-feature kind (file attribute
/// name, class attribute id), the file of every further sub-feature kind, the margin of the line
/// check (relative to the position line's length; none: every line is kept and the profile is
/// scaled to fit the line) and the height exaggeration.
struct GeologicalProfileSettings {
    std::string positionLineSubfeatureKind = "Position Line";
    std::map<std::string, std::vector<std::pair<std::string, long long>>> attributeMapping;
    std::map<std::string, std::string> subfeatureFiles;
    std::optional<double> lineCheckMargin;
    double exaggeration = 1.0;
    friend bool operator==(const GeologicalProfileSettings&, const GeologicalProfileSettings&) = default;
};

/// A geometry that still lives in a file: the file, its format and the geometry's place in it
/// (byte offsets and sub-feature id from the header parse). Uploads read it from there.
class FileWrappingGeometry : public ClientGeometry {
public:
    FileWrappingGeometry() = default;
    FileWrappingGeometry(GeometryTypes type, int fileType) : fileFormat(fileType) { geometryType = type; }
    std::string filePath;
    /// The file type (`IFileSerialisable::FileType`) the file is read with.
    int fileFormat = 0;
    std::uint64_t startOffset = 0;
    std::uint64_t endOffset = 0;
    std::optional<std::string> subfeatureId;
    /// The name the file gives the geometry, by which a reader of several named features
    /// (shapefiles, GeoPackages) finds it again; the geometry's own name may change before the
    /// upload (renamed by the user or after a name clash). Empty: the reader's first geometry.
    std::string modelName;
    /// The SRS as the file states it, beside the geometry's SRS: an EPSG code (0: none) and a
    /// PROJ.4 text (empty: none; "EPSG:<code>" when the file gives only the code). The upload
    /// turns them into the SRS of a geometry without one (`FileSRS`).
    int fileEpsgCode = 0;
    std::string fileProj4;
    /// The object attributes as the file gives them (texts by name), beside `objectProperties`,
    /// which the user may change: a value still the file's own that the class's property of the
    /// name cannot take is left behind at the upload, where a value typed in is refused.
    ObjectPropertyMap fileAttributeTexts;
    /// The SEG-Y settings and scan result of a SEG-Y file (null for other formats); shared with
    /// the dialogs that edit it in place.
    boost::shared_ptr<ClientUtils::SEGYInfo> segySettings;
    /// The texture file the file references (empty: none).
    std::string texturePath;
    /// What the reader told, while it listed the file's geometries, that it leaves out or reads
    /// otherwise than the file has it (empty: nothing, or a reader that tells it only when the
    /// file is read whole at the upload).
    std::vector<std::string> readerWarnings;
    /// The attribute columns of a shapefile collection by name (null for other files), and the
    /// mapping of file attribute names to class attribute ids chosen for it (none: not chosen).
    using AttributeMap = std::map<std::string, ClientUtils::TableAttributeDesc, Utils::UpperCaseCompare>;
    boost::shared_ptr<AttributeMap> shapefileCollectionAttributes;
    using AttributeMapping = std::vector<std::pair<std::string, Id>>;
    std::optional<AttributeMapping> shapefileCollectionAttributeMapping;
    const std::optional<AttributeMapping>& GetShapefileCollectionAttributeMapping() const {
        return shapefileCollectionAttributeMapping;
    }
    void SetShapefileCollectionAttributeMapping(const AttributeMapping& mapping) {
        shapefileCollectionAttributeMapping = mapping;
    }

    int getFileType() const { return fileFormat; }
    void setFileType(int fileType) { fileFormat = fileType; }
    const std::string& getGeometryFile() const { return filePath; }
    void setGeometryFile(const std::string& path) { filePath = path; }
    /// Takes over the SRS (an empty pointer leaves the geometry without one).
    void setSrs(const SRSPtr& newSrs) { srs = newSrs ? *newSrs : SRS(); }
    /// A geological profile: the geometry file is its position line, read with the profile's
    /// other files as these settings say (none: the file is an ordinary geometry file).
    std::optional<GeologicalProfileSettings> geologicalProfileSettings;
    const std::optional<GeologicalProfileSettings>& GetGeologicalProfileSettings() const {
        return geologicalProfileSettings;
    }
    void SetGeologicalProfileSettings(const GeologicalProfileSettings& settings) { geologicalProfileSettings = settings; }
    /// How the file's coordinates are read (OBJ files): which axis points up, 0 Z or 1 Y, and the
    /// handedness, 0 right or 1 left. The upload hands them to the reader of such files.
    int upAxis = 0;
    int handedness = 0;
    int GetUpAxis() const { return upAxis; }
    void SetUpAxis(int axis) { upAxis = axis; }
    int GetHandedness() const { return handedness; }
    void SetHandedness(int value) { handedness = value; }
};
using FileWrappingGeometryPtr = boost::shared_ptr<FileWrappingGeometry>;

/// Whether two SRS definitions (PROJ.4 text, WKT, "EPSG:<code>", any text GDAL reads) describe the
/// same SRS as GDAL compares them, axis order aside; false when GDAL cannot read one of them.
bool SameSRSDefinition(const std::string& a, const std::string& b);

/// Whether a definition describes the registered SRS: the same as its "<code type>:<code>", its
/// PROJ.4 text or its WKT (`SameSRSDefinition`).
bool DescribesRegisteredSRS(const std::string& definition, const SRSItemDesc& registered);

/// The SRS the file of `file` states, resolved against the registered ones of `list` (may be
/// null): the registered SRS of the file's EPSG code when the list holds it; else `classSrs` when
/// it is a registered SRS of the list that the file's PROJ.4 text describes; else that text as a
/// PROJ.4 definition. The empty SRS when the file states none.
SRSPtr FileSRS(const FileWrappingGeometry& file, const SRSItemDescList* list, const SRSPtr& classSrs);

/// The placeholder for a geometry that is not there.
class NullGeometry : public ClientGeometry {};

}  // namespace KYR::Geometry

namespace KYR::KYRCore {
/// The box under the name the area dialogs use.
using Geometry::KYRbox;
}  // namespace KYR::KYRCore
