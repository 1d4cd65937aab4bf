#pragma once
// The records that pass between the GUI and the library: plain values held by shared pointer,
// lists as shared vectors of shared pointers.

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/utils.h"

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KYR::ClientUtils {

using Id = KYR::Id;
template <typename T>
using Ptr = boost::shared_ptr<T>;
template <typename T>
using ListPtr = boost::shared_ptr<std::vector<boost::shared_ptr<T>>>;

template <typename T>
ListPtr<T> makeList() {
    return ListPtr<T>(new std::vector<boost::shared_ptr<T>>());
}

// ---- connection ---------------------------------------------------------------------------

/// Where a server is and who logs on.
class Host {
public:
    std::string host;
    std::uint16_t port = 50051;
    std::string user;
    std::string password;
    std::string certificatePath;

    const std::string& getHost() const { return host; }
    std::uint16_t getPort() const { return port; }
    const std::string& getUser() const { return user; }
    const std::string& getPassword() const { return password; }
    const std::string& getCertificatePath() const { return certificatePath; }
};
using HostPtr = boost::shared_ptr<Host>;

/// A named server end point; several connections may share one `Host`.
class EndPoint {
public:
    EndPoint() = default;
    EndPoint(std::string name_, HostPtr host_) : name(std::move(name_)), host(std::move(host_)) {}
    std::string name;
    HostPtr host;

    const std::string& getName() const { return name; }
    HostPtr getHost() const { return host; }
};
using EndPointPtr = boost::shared_ptr<EndPoint>;

struct KYRVersion {
    int major = 0, minor = 0, patch = 0;
    friend bool operator==(const KYRVersion&, const KYRVersion&) = default;
};
using KYRVersionPtr = boost::shared_ptr<KYRVersion>;

// ---- owners, users, groups, rights ----------------------------------------------------------

/// Who may own stored objects: a user or a group.
class Owner {
public:
    enum OwnerType : int { USER = 0, GROUP = 1 };
    Owner() = default;
    Owner(Id id_, OwnerType type_, std::string name_) : id(id_), type(type_), name(std::move(name_)) {}
    virtual ~Owner() = default;
    Id id = kInvalidId;
    OwnerType type = USER;
    std::string name;
    /// As the server writes it; empty where the server sends none.
    std::string creationDate;

    Id getId() const { return id; }
    OwnerType getType() const { return type; }
    const std::string& getName() const { return name; }
    const std::string& getCreationDate() const { return creationDate; }
    bool getIsGroup() const { return type == GROUP; }
    friend bool operator==(const Owner&, const Owner&) = default;
};
using OwnerPtr = boost::shared_ptr<Owner>;
using OwnerList = std::vector<OwnerPtr>;
using OwnerListPtr = boost::shared_ptr<OwnerList>;

class User : public Owner {
public:
    User() = default;
    User(Id id_, std::string name_, bool superUser = false) : Owner(id_, USER, std::move(name_)), isSuperUser(superUser) {}
    bool isSuperUser = false;

    bool getIsSuperUser() const { return isSuperUser; }
    friend bool operator==(const User&, const User&) = default;
};
using UserPtr = boost::shared_ptr<User>;
using UserListPtr = ListPtr<User>;

class Group : public Owner {
public:
    Group() { type = GROUP; }
    Group(Id id_, std::string name_) : Owner(id_, GROUP, std::move(name_)) {}
    friend bool operator==(const Group&, const Group&) = default;
};
using GroupPtr = boost::shared_ptr<Group>;
using GroupListPtr = ListPtr<Group>;

/// A level of access: 1 read, 2 write, 3 administer.
class AccessLevel {
public:
    int id = 0;
    std::string label;
    int getId() const { return id; }
    const std::string& getLabel() const { return label; }
    friend bool operator==(const AccessLevel&, const AccessLevel&) = default;
};
using AccessLevelPtr = boost::shared_ptr<AccessLevel>;
using AccessLevelListPtr = ListPtr<AccessLevel>;

enum AccessLevelId : int { ACCESS_NONE = 0, ACCESS_READ = 1, ACCESS_WRITE = 2, ACCESS_ADMIN = 3 };

/// A right granted to an owner on an object.
class AssignedAccessRight {
public:
    OwnerPtr owner;
    int accessLevel = ACCESS_NONE;
};
using AssignedAccessRightPtr = boost::shared_ptr<AssignedAccessRight>;
using AssignedAccessRightListPtr = ListPtr<AssignedAccessRight>;

// ---- attributes and properties -------------------------------------------------------------

class TableAttributeDesc;
using TableAttributeDescPtr = boost::shared_ptr<TableAttributeDesc>;

/// A column of a table: an attribute of a feature class, or a property.
class TableAttributeDesc {
public:
    TableAttributeDesc() = default;
    TableAttributeDesc(std::string name_, std::string tableName_, DataType type_, int dimension_, bool notNull_,
                       std::string alternativeType_, int colIndex_, Id id_)
        : id(id_), name(std::move(name_)), type(type_), tableName(std::move(tableName_)), colIndex(colIndex_),
          dimension(dimension_), notNull(notNull_), alternativeType(std::move(alternativeType_)) {}
    TableAttributeDesc(const TableAttributeDesc&) = default;
    TableAttributeDesc& operator=(const TableAttributeDesc&) = default;
    virtual ~TableAttributeDesc() = default;
    Id id = kInvalidId;
    std::string name;
    DataType type = DataType::Unknown;
    std::string tableName;
    int colIndex = -1;
    int dimension = 1;
    bool notNull = false;
    bool constrained = false;
    bool isPrimaryKey = false;
    std::string alternativeType;

    Id getId() const { return id; }
    const std::string& getName() const { return name; }
    DataType getType() const { return type; }
    const std::string& getTableName() const { return tableName; }
    void setTableName(const std::string& t) { tableName = t; }
    int getColIndex() const { return colIndex; }
    int getDimension() const { return dimension; }
    bool isConstrained() const { return constrained; }
    bool isNotNull() const { return notNull; }
    const std::string& getAlternativeType() const { return alternativeType; }
    /// An independent copy of the same kind.
    virtual TableAttributeDescPtr clone() const { return TableAttributeDescPtr(new TableAttributeDesc(*this)); }

    /// The name of a data type as model properties carry it (the display name), and back
    /// (letter case ignored); `KYRRuntimeException` for `Unknown`, `Unknown` for another text.
    static std::string DTypeToDMString(DataType type);
    static DataType DMStringToDType(const std::string& name);
};
using TableAttributeDescListPtr = ListPtr<TableAttributeDesc>;

/// The key column of a table.
class TableAttributeKeyDesc : public TableAttributeDesc {
public:
    TableAttributeKeyDesc() { isPrimaryKey = true; }
    TableAttributeKeyDesc(std::string name_, std::string tableName_, DataType type_, int dimension_, bool notNull_,
                          std::string alternativeType_)
        : TableAttributeDesc(std::move(name_), std::move(tableName_), type_, dimension_, notNull_,
                             std::move(alternativeType_), -1, kInvalidId) {
        isPrimaryKey = true;
    }
    TableAttributeDescPtr clone() const override { return TableAttributeDescPtr(new TableAttributeKeyDesc(*this)); }
};
using TableAttributeKeyDescPtr = boost::shared_ptr<TableAttributeKeyDesc>;

/// A per-feature property of a feature class.
class ObjectPropertyDesc : public TableAttributeDesc {
public:
    ObjectPropertyDesc() = default;
    explicit ObjectPropertyDesc(const TableAttributeDesc& attribute) : TableAttributeDesc(attribute) {}
    /// name, table name, data type, dimension, not-null flag, alternative type, column index, id
    ObjectPropertyDesc(std::string name_, std::string tableName_, DataType type_, int dimension_, bool notNull_,
                       std::string alternativeType_, int colIndex_, Id id_)
        : TableAttributeDesc(std::move(name_), std::move(tableName_), type_, dimension_, notNull_,
                             std::move(alternativeType_), colIndex_, id_) {}
    TableAttributeDescPtr clone() const override { return TableAttributeDescPtr(new ObjectPropertyDesc(*this)); }
};
using ObjectPropertyDescPtr = boost::shared_ptr<ObjectPropertyDesc>;

/// How a constrained column refers to its source.
struct ForeignKey {
    enum FKTYPE : int {
        TABLE = 0,  ///< a foreign key on the source table's key
        VIEW = 1,   ///< values read through a view of the source table
    };
};

/// What a constrained column refers to: the source table (or a view of it), the source columns
/// whose values it offers, and the key columns that link them. Constrained properties are both a
/// column description and this.
class TableConstrainedAttributeDesc {
public:
    using SourceColumnMap = std::map<std::string, TableAttributeDescPtr, Utils::UpperCaseCompare>;
    using SourceColumnMapPtr = boost::shared_ptr<SourceColumnMap>;
    struct ForeignKeyColumn {
        TableAttributeDescPtr column;
        TableAttributeKeyDescPtr key;
    };

    TableConstrainedAttributeDesc() = default;
    /// The source columns (null: none) and the kind of link; the source table is the table of the
    /// first column.
    TableConstrainedAttributeDesc(const SourceColumnMapPtr& columns, ForeignKey::FKTYPE type);
    TableConstrainedAttributeDesc(const TableConstrainedAttributeDesc&) = default;
    TableConstrainedAttributeDesc& operator=(const TableConstrainedAttributeDesc&) = default;
    virtual ~TableConstrainedAttributeDesc() = default;

    std::string sourceTable;
    std::string sourceView;  ///< empty when read from the table itself
    std::vector<std::string> sourceColumns;  ///< in the order their values are listed
    /// The source columns with the ids the server gave them (names compared without case).
    SourceColumnMap sourceColumnDescs;
    ForeignKey::FKTYPE fkType = ForeignKey::TABLE;
    std::vector<ForeignKeyColumn> foreignKeyColumns;

    const std::string& GetSourceTableName() const { return sourceTable; }
    const std::string& GetSourceViewName() const { return sourceView; }
    /// The table of the first source column, or the source table without columns.
    std::string GetSourceColumnTableName() const;
    const std::vector<std::string>& GetSourceColumnNames() const { return sourceColumns; }
    /// A shared map of the source columns (the entries are this record's own descriptions).
    SourceColumnMapPtr GetSourceColumns() const { return SourceColumnMapPtr(new SourceColumnMap(sourceColumnDescs)); }
    ForeignKey::FKTYPE GetFKType() const { return fkType; }
    /// Links `column` (a source column; added when missing) to the key column `key`.
    void AddForeignKeyColumn(const TableAttributeDescPtr& column, const TableAttributeKeyDescPtr& key);
    const std::vector<ForeignKeyColumn>& GetForeignKeyColumns() const { return foreignKeyColumns; }
    /// Points the source at database `name`: the database part of the source table, view and
    /// columns' tables is replaced; names without a database part already mean the connected one
    /// and stay as they are.
    void changeDatabaseName(const std::string& name);
    /// The source column with this id, or null.
    TableAttributeDescPtr sourceColumnById(Id columnId) const;

protected:
    /// Makes the source and key columns copies of their own (after a copy of the record).
    void cloneSourceColumns();
};
using TableConstrainedAttributeDescPtr = boost::shared_ptr<TableConstrainedAttributeDesc>;

/// An object property whose values come from columns of another table.
class ConstrainedObjectPropertyDesc : public ObjectPropertyDesc, public TableConstrainedAttributeDesc {
public:
    ConstrainedObjectPropertyDesc() { constrained = true; }
    ConstrainedObjectPropertyDesc(const ObjectPropertyDesc& property, const TableConstrainedAttributeDesc& source)
        : ObjectPropertyDesc(property), TableConstrainedAttributeDesc(source) {
        constrained = true;
    }
    /// name, table name, data type, dimension, not-null flag, source columns, link kind, source view,
    /// alternative type, column index, id
    ConstrainedObjectPropertyDesc(std::string name_, std::string tableName_, DataType type_, int dimension_,
                                  bool notNull_, const SourceColumnMapPtr& columns, ForeignKey::FKTYPE fkType_,
                                  std::string sourceView_, std::string alternativeType_, int colIndex_, Id id_);
    /// A copy whose source columns are copies as well.
    TableAttributeDescPtr clone() const override;
};
using ConstrainedObjectPropertyDescPtr = boost::shared_ptr<ConstrainedObjectPropertyDesc>;

/// A per-vertex or per-cell property of the geometries of a feature class.
class SimplexPropertyDesc : public TableAttributeDesc {
public:
    Geometry::PropertyAlignments alignment = Geometry::PropertyAlignments::Vertex;
    Geometry::PropertyAlignments getAlignment() const { return alignment; }
    TableAttributeDescPtr clone() const override { return TableAttributeDescPtr(new SimplexPropertyDesc(*this)); }
};

/// A simplex property whose values come from columns of another table.
class ConstrainedSimplexPropertyDesc : public SimplexPropertyDesc, public TableConstrainedAttributeDesc {
public:
    ConstrainedSimplexPropertyDesc() { constrained = true; }
    TableAttributeDescPtr clone() const override;
};
using ConstrainedSimplexPropertyDescPtr = boost::shared_ptr<ConstrainedSimplexPropertyDesc>;
using SimplexPropertyDescPtr = boost::shared_ptr<SimplexPropertyDesc>;

using ObjectPropertyMap = std::map<std::string, ObjectPropertyDescPtr, Utils::UpperCaseCompare>;
using SimplexPropertyMap = std::map<std::string, SimplexPropertyDescPtr, Utils::UpperCaseCompare>;
using SimplexPropertyMapPtr = boost::shared_ptr<SimplexPropertyMap>;

/// One alias of a property.
class PropertyAlias {
public:
    PropertyAlias() = default;
    /// An alias text with the access level it is shown to; `constrainedColumn` is true for the alias
    /// of a source column of a constrained property, false for the property's own alias.
    PropertyAlias(std::string alias_, AccessLevel accessLevel_, bool constrainedColumn_)
        : alias(std::move(alias_)), accessLevel(std::move(accessLevel_)), constrainedColumn(constrainedColumn_) {}
    PropertyAlias(Id id_, std::string alias_, std::string language_)
        : id(id_), alias(std::move(alias_)), language(std::move(language_)) {}
    Id id = kInvalidId;
    std::string alias;
    std::string language;
    AccessLevel accessLevel;
    bool constrainedColumn = false;

    const std::string& getAlias() const { return alias; }
    void setAlias(const std::string& text) { alias = text; }
    const AccessLevel& getAccessLevel() const { return accessLevel; }
    void setAccessLevel(const AccessLevel& level) { accessLevel = level; }
    bool isConstrainedColumnAlias() const { return constrainedColumn; }
    friend bool operator==(const PropertyAlias&, const PropertyAlias&) = default;
};
using PropertyAliasPtr = boost::shared_ptr<PropertyAlias>;
/// The aliases of a property by column id: -1 for the property itself, otherwise the id of one
/// source column of a constrained property.
using PropertyAliasMap = std::map<int, PropertyAliasPtr>;
inline constexpr int kOwnAliasKey = -1;

/// `aliases`, keyed by the column ids of `requested`, re-keyed to the ids of the source columns of
/// the same name in `created`; the property's own alias keeps its key, unmatched columns drop out.
PropertyAliasMap remapCopAliasMap(const ConstrainedObjectPropertyDesc& created,
                                  const ConstrainedObjectPropertyDesc& requested, const PropertyAliasMap& aliases);

/// A value of a table cell; NULL when empty.
class TableAttributeVal {
public:
    TableAttributeVal() = default;
    TableAttributeVal(TableAttributeDescPtr desc_, boost::any value_)
        : desc(std::move(desc_)), value(std::move(value_)) {}
    TableAttributeDescPtr desc;
    boost::any value;

    TableAttributeDescPtr getDesc() const { return desc; }
    bool isNullValue() const { return value.empty(); }
    /// The value as text ("" for NULL); numbers in their shortest form.
    std::string ToString() const;
    const boost::any& getBoostAny() const { return value; }

    /// The value as T; `IsNull` for a NULL value, `BadCast` for another type.
    template <typename T>
    T getAs() const {
        if (value.empty()) {
            exceptions::IsNull error("Value is NULL.", 1);
            error.name = desc ? desc->name : std::string();
            throw error;
        }
        try {
            return boost::any_cast<T>(value);
        } catch (const boost::bad_any_cast& cast) {
            throw exceptions::BadCast(
                std::string("Cast problem. Value was set in incompatible type. boost_any_cast message: ") +
                    cast.what(),
                1);
        }
    }
};
using TableAttributeValPtr = boost::shared_ptr<TableAttributeVal>;
/// One row: attribute values by attribute name (case-blind).
using Record = std::map<std::string, TableAttributeValPtr, Utils::UpperCaseCompare>;
using RecordPtr = boost::shared_ptr<Record>;

/// One allowed value of a constrained property: the key of a constraint-table row and the values
/// of its source columns.
class ConstrainedTableAttributeVal : public TableAttributeVal {
public:
    std::vector<TableAttributeValPtr> sourceValues;
    std::vector<boost::any> keyValues;
    std::vector<boost::any> values;  ///< one per source column, in the description's order

    const std::vector<boost::any>& getKeyValues() const { return keyValues; }
    const std::vector<boost::any>& getBoostAnys() const { return values; }
    /// The source value at `index` as text; `KYRInvalidArgument` past the end.
    std::string ToString(int index) const;
};
using ConstrainedTableAttributeValPtr = boost::shared_ptr<ConstrainedTableAttributeVal>;
using ConstrainedTableAttributeValListPtr = ListPtr<ConstrainedTableAttributeVal>;

// ---- tables of the server -----------------------------------------------------------------

/// A table (or view) of the server that properties may refer to.
class TableDescription {
public:
    std::string schema;
    std::string tableName;
    std::string fullTableName;  ///< "schema.table"
    DataType keyType = DataType::Unknown;
    std::string keyColumn;
    bool isView = false;

    const std::string& getFullTableName() const { return fullTableName; }
    DataType getKeyType() const { return keyType; }
    friend bool operator==(const TableDescription&, const TableDescription&) = default;
};
using TableDescriptionList = std::vector<TableDescription>;
using TableDescriptionListPtr = boost::shared_ptr<TableDescriptionList>;

/// A column of a table: its name and data type.
class ColumnDescription {
public:
    ColumnDescription() = default;
    ColumnDescription(std::string name_, DataType type_) : name(std::move(name_)), type(type_) {}
    std::string name;
    DataType type = DataType::Unknown;
    const std::string& getName() const { return name; }
    DataType getType() const { return type; }
    friend bool operator==(const ColumnDescription&, const ColumnDescription&) = default;
};
using ColumnDescriptionList = std::vector<ColumnDescription>;
using ColumnDescriptionListPtr = boost::shared_ptr<ColumnDescriptionList>;

/// Splits "database.schema.table", "schema.table" or "table" into its parts (missing parts empty).
/// With `stripQuotes`, double quotes around a part are removed.
void ParseTablename(const std::string& name, std::string& table, std::string& schema, std::string& database,
                    bool stripQuotes);

/// `tableName` ("database.schema.table", "schema.table" or "table") with its schema part set to
/// `schema`; an empty table name stays empty.
std::string ReplaceSchema(const std::string& tableName, const std::string& schema);

/// Rows of a table.
using DataTable = std::vector<RecordPtr>;
using DataTablePtr = boost::shared_ptr<DataTable>;

// ---- feature classes and features ----------------------------------------------------------

/// The tags of a feature class: 0 the default semantics, 1 a textured geometry (uploads carry a
/// texture), 2 a class whose shapefiles are read as shapefile collections.
enum class FeatureClassTag : int { Default = 0, TexturedGeometry = 1, ShapefileCollection = 2 };
enum class ZAxisDomain : int { Depth = 0, Time = 1 };

/// The geometry column of a feature class: its geometry type and SRS and the table of its
/// simplex property values.
class GeoColumnDesc {
public:
    GeoColumnDesc() = default;
    /// name, table name, geometry type, SRS (null: none), alignment, property table name
    GeoColumnDesc(std::string name_, std::string tableName_, Geometry::GeometryTypes type_, Geometry::SRSPtr srs_,
                  Geometry::PropertyAlignments alignment_, std::string propertyTableName_)
        : name(std::move(name_)), tableName(std::move(tableName_)), geometryType(type_), srs(std::move(srs_)),
          alignment(alignment_), propertyTableName(std::move(propertyTableName_)) {}
    std::string name = "m_shape";
    std::string tableName;
    Geometry::GeometryTypes geometryType = Geometry::GeometryTypes::PointSet;
    /// Null or the empty SRS for none; a feature class stored on a server has a registered SRS
    /// (a `KYRSRSRef`, possibly an `SRSItemDesc` with its texts). SRS values are replaced, never
    /// changed in place, so copies of a column may share one.
    Geometry::SRSPtr srs;
    Geometry::PropertyAlignments alignment = Geometry::PropertyAlignments::Vertex;
    std::string propertyTableName;

    const std::string& getName() const { return name; }
    const std::string& getTableName() const { return tableName; }
    Geometry::GeometryTypes getGeometryType() const { return geometryType; }
    void setGeometryType(Geometry::GeometryTypes type) { geometryType = type; }
    Geometry::SRSPtr getSrs() const { return srs; }
    void setSrs(const Geometry::SRSPtr& srs_) { srs = srs_; }
    Geometry::PropertyAlignments getAlignment() const { return alignment; }
    /// The property table name as stored ("database.schema.table", "schema.table" or "table").
    const std::string& getFullPropertyTableName() const { return propertyTableName; }
    void setPropertyTableName(const std::string& table) { propertyTableName = table; }
    /// The registered SRS: its id, or an unset reference when the SRS is none or a definition.
    Geometry::KYRSRSRef getSrsRef() const;
};
using GeoColumnDescPtr = boost::shared_ptr<GeoColumnDesc>;

class FeatureClassDesc {
public:
    FeatureClassDesc() = default;
    /// Copies have a geometry column of their own.
    FeatureClassDesc(const FeatureClassDesc& other);
    FeatureClassDesc& operator=(const FeatureClassDesc& other);
    virtual ~FeatureClassDesc() = default;
    Id id = kInvalidId;
    std::string name;
    OwnerPtr owner;
    std::set<FeatureClassTag> tags{FeatureClassTag::Default};
    ZAxisDomain zAxisDomain = ZAxisDomain::Depth;
    bool isProtected = false;
    std::string description;

    Id getId() const { return id; }
    Id getID() const { return id; }
    const std::string& getName() const { return name; }
    OwnerPtr getOwner() const { return owner; }
    /// The geometry column, shared: changes made through it change this description. Never null.
    GeoColumnDescPtr getGeometryColumn() const { return geometryColumn; }
    /// Takes `column` as the geometry column (a null pointer resets it to a default column).
    void setGeometryColumn(const GeoColumnDescPtr& column);
    Geometry::GeometryTypes getGeomtype() const { return geometryColumn->geometryType; }
    void setGeomtype(Geometry::GeometryTypes type) { geometryColumn->geometryType = type; }
    /// The SRS of the geometry column (null for none).
    Geometry::SRSPtr getSrs() const { return geometryColumn->srs; }
    void setSrs(const Geometry::SRSPtr& srs) { geometryColumn->srs = srs; }
    /// The registered SRS of the class; unset when it has none.
    Geometry::KYRSRSRef getSrsRef() const { return geometryColumn->getSrsRef(); }
    /// Sets a registered SRS by reference (an unset reference: none).
    void setSrsRef(const Geometry::KYRSRSRef& srs) { geometryColumn->srs = Geometry::SRS::FromRef(srs); }
    const std::set<FeatureClassTag>& getTags() const { return tags; }
    void setTags(std::set<FeatureClassTag> newTags) { tags = std::move(newTags); }
    ZAxisDomain getZAxisDomain() const { return zAxisDomain; }
    void setZAxisDomain(ZAxisDomain domain) { zAxisDomain = domain; }
    /// Makes the class public: owned by `group`, visible to all of its members.
    void setGroup(const Group& group) { owner.reset(new Group(group)); }
    bool getIsProtected() const { return isProtected; }
    /// A class owned by a group is visible to the whole group: a public item.
    bool isPublic() const { return owner && owner->getIsGroup(); }
    /// "owner.name", or the name alone without an owner.
    std::string getFullName() const;
    /// The simple description (this level only).
    boost::shared_ptr<FeatureClassDesc> getSimpleDesc() const;

    /// Equal when id, name and owner name agree.
    friend bool operator==(const FeatureClassDesc& a, const FeatureClassDesc& b);

private:
    GeoColumnDescPtr geometryColumn{new GeoColumnDesc};
};
using FeatureClassDescPtr = boost::shared_ptr<FeatureClassDesc>;
using FeatureClassDescListPtr = ListPtr<FeatureClassDesc>;

/// A subfeature kind of a feature class and its own properties.
class SubfeatureKind {
public:
    std::string name;
    ObjectPropertyMap objectProperties;
    bool imageData = false;  ///< subfeatures of this kind may carry an image
    Geometry::GeometryTypes geometryType = Geometry::GeometryTypes::MultiLine;
    bool required = false;      ///< every profile has a subfeature of this kind
    bool positionLine = false;  ///< the kind that places the profile
    SimplexPropertyMap simplexProperties;
    std::map<std::string, PropertyAliasMap> objectPropertyAliases;   ///< by property name
    std::map<std::string, PropertyAliasMap> simplexPropertyAliases;  ///< by property name
    const std::string& getName() const { return name; }
    bool allowsImageData() const { return imageData; }
};
using SubfeatureKindPtr = boost::shared_ptr<SubfeatureKind>;

class FeatureClassDetailedDesc : public FeatureClassDesc {
public:
    ObjectPropertyMap objectProperties;
    SimplexPropertyMap simplexProperties;
    std::map<std::string, PropertyAliasMap> objectPropertyAliases;   ///< by property name
    std::map<std::string, PropertyAliasMap> simplexPropertyAliases;  ///< by property name
    std::vector<SubfeatureKindPtr> subfeatureKinds;
    std::int64_t numberOfFeatures = 0;

    /// Aliases of every property, by property name.
    using AliasesByProperty = std::map<std::string, PropertyAliasMap>;
    /// Maps from subfeature kind name (in byte order) to that kind's properties or aliases.
    using ObjectPropertiesByKind = std::map<std::string, ObjectPropertyMap>;
    using SimplexPropertiesByKind = std::map<std::string, SimplexPropertyMap>;
    using AliasesByKind = std::map<std::string, AliasesByProperty>;

    const ObjectPropertyMap& getObjectProperties() const { return objectProperties; }
    const SimplexPropertyMap& getSimplexProperties() const { return simplexProperties; }
    const std::vector<SubfeatureKindPtr>& getSubfeatureKinds() const { return subfeatureKinds; }
    std::int64_t getNumberOfFeatures() const { return numberOfFeatures; }

    /// The aliases of one class property (looked up by its name); empty when it has none.
    PropertyAliasMap getPropertyAlias(const ObjectPropertyDesc& property) const;
    PropertyAliasMap getPropertyAlias(const SimplexPropertyDesc& property) const;
    /// The aliases of an object property of subfeature kind `kind`; `std::out_of_range` for a
    /// kind the class does not have.
    PropertyAliasMap getAttributeAliasFromKind(const std::string& kind, const ObjectPropertyDesc& property) const;
    const AliasesByProperty& getObjectPropertyAliases() const { return objectPropertyAliases; }
    const AliasesByProperty& getSimplexPropertyAliases() const { return simplexPropertyAliases; }
    void setObjectPropertyAliases(const AliasesByProperty& aliases) { objectPropertyAliases = aliases; }
    void setSimplexPropertyAliases(const AliasesByProperty& aliases) { simplexPropertyAliases = aliases; }

    /// Every subfeature kind with its properties or aliases (an entry per kind, empty maps
    /// included). The maps are copies; the property descriptions in them are shared.
    ObjectPropertiesByKind getSubFeatureAttributesByKindMap() const;
    SimplexPropertiesByKind getSubFeaturePropertiesByKindMap() const;
    AliasesByKind getSubFeatureAttributesAliasesByKindMap() const;
    AliasesByKind getSubFeaturePropertyAliasesByKindMap() const;
    /// Replace the properties or aliases of the kinds named in `byKind`; a kind the class does not
    /// have yet is added (by name only, its other fields at their defaults).
    void setSubFeatureAttributesByKindMap(const ObjectPropertiesByKind& byKind);
    void setSubFeaturePropertiesByKindMap(const SimplexPropertiesByKind& byKind);
    void setSubFeatureAttributesAliasesByKindMap(const AliasesByKind& byKind);
    void setSubFeaturePropertyAliasesByKindMap(const AliasesByKind& byKind);
    /// A copy that shares no object with this one: properties, aliases, kinds and owner copied.
    boost::shared_ptr<FeatureClassDetailedDesc> clone() const;

private:
    /// The kind named `name`, added when missing.
    SubfeatureKind& kindNamed(const std::string& name);
};
using FeatureClassDetailedDescPtr = boost::shared_ptr<FeatureClassDetailedDesc>;
using FeatureClassDetailedDescListPtr = ListPtr<FeatureClassDetailedDesc>;

/// Lock-state bits of a feature.
enum LockState : int { LOCK_NONE = 2, LOCK_LOCKED = 4, LOCK_PARTLY = 8 };

class FeatureDesc {
public:
    virtual ~FeatureDesc() = default;
    Id id = kInvalidId;
    Id geometryId = kInvalidId;
    std::string name;
    Id featureClassId = kInvalidId;
    Id parentGeometryId = kInvalidId;
    int lockState = LOCK_NONE;
    Id commitKey = kInvalidId;
    /// The box around the feature's geometry (all zero when unknown).
    Geometry::KYRbox boundingBox;
    /// The description of the feature's class as the connection knew it when it described the
    /// feature; null when it did not.
    FeatureClassDescPtr featureClass;
    /// 1 the feature has a geometry hull, 2 it has none, 0 not known.
    int hullState = 0;
    /// 1 the feature has a texture (or, for a profile part, an image), 0 not.
    int textureState = 0;
    /// What the reader of the uploaded file left out or read otherwise than the file has it (set
    /// by the upload that returned this description; empty otherwise).
    std::vector<std::string> readerWarnings;

    Id getId() const { return id; }
    Id getGeometryId() const { return geometryId; }
    const Geometry::KYRbox& getBoundingBox() const { return boundingBox; }
    const std::string& getName() const { return name; }
    Id getFeatureClassId() const { return featureClassId; }
    int getLockState() const { return lockState; }
    FeatureClassDescPtr getFeatureClassDesc() const { return featureClass; }
    int getHullState() const { return hullState; }
    void setHullState(int state) { hullState = state; }
    int getTextureState() const { return textureState; }
    void setTextureState(int state) { textureState = state; }
    /// Equal when the identifying fields agree (the hull and texture states are not compared); the
    /// class is the one `featureClassId` names.
    friend bool operator==(const FeatureDesc& a, const FeatureDesc& b) {
        return a.id == b.id && a.geometryId == b.geometryId && a.name == b.name && a.featureClassId == b.featureClassId &&
               a.parentGeometryId == b.parentGeometryId && a.lockState == b.lockState && a.commitKey == b.commitKey &&
               a.boundingBox == b.boundingBox;
    }
};
using FeatureDescPtr = boost::shared_ptr<FeatureDesc>;
using FeatureDescListPtr = ListPtr<FeatureDesc>;

/// A feature as listed for assignment to models.
class AssignableFeatureDesc : public FeatureDesc {
public:
    bool assigned = false;
};
using AssignableFeatureDescListPtr = ListPtr<AssignableFeatureDesc>;

/// One feature with its attribute values.
class LockInfo;

class FeatureData {
public:
    FeatureDescPtr feature;
    Record values;
    /// The feature's locks; null when the listing did not carry them.
    ListPtr<LockInfo> locks;
    /// Whether a geometry hull is stored for the feature.
    bool hasHull = false;
};
using FeatureDataPtr = boost::shared_ptr<FeatureData>;
using FeatureDataListPtr = ListPtr<FeatureData>;

/// Attribute values of every feature of a class, by feature id.
using ObjectPropertyValues = std::map<Id, Record>;
using ObjectPropertyValuesPtr = boost::shared_ptr<ObjectPropertyValues>;

/// One stored version of an object property value.
class VersionedObjectPropertyValue {
public:
    Id geometryId = kInvalidId;
    Id commitKey = kInvalidId;
    TableAttributeValPtr value;
    Id versionId = kInvalidId;         ///< the id of this stored version
    Id objectPropertyId = kInvalidId;  ///< the object property the value belongs to
    Id userId = kInvalidId;            ///< the user who wrote the value
    std::string timestamp;             ///< when it was written, as the server sent it
};
using VersionedObjectPropertyValueListPtr = ListPtr<VersionedObjectPropertyValue>;

// ---- locks and commits ---------------------------------------------------------------------

class LockInfo {
public:
    Id lockKey = kInvalidId;
    std::vector<Id> geometryIds;
    std::string userName;
    std::string message;
    std::int64_t lockedAtMs = 0;
    /// 1 a complete lock, 2 a partial lock (some of the geometry's parts).
    int lockState = 1;

    Id getLockid() const { return lockKey; }
    int getLockState() const { return lockState; }
    const std::vector<Id>& getGeometryIds() const { return geometryIds; }
    const std::string& getUserName() const { return userName; }
    friend bool operator==(const LockInfo&, const LockInfo&) = default;
};
using LockInfoPtr = boost::shared_ptr<LockInfo>;
using LockInfoListPtr = ListPtr<LockInfo>;

class CommitDesc {
public:
    Id key = kInvalidId;
    std::string message;
    std::string userName;
    std::int64_t timestampMs = 0;

    Id getKey() const { return key; }
    const std::string& getMessage() const { return message; }
    const std::string& getUserName() const { return userName; }
};
using CommitDescPtr = boost::shared_ptr<CommitDesc>;
using CommitListPtr = ListPtr<CommitDesc>;

/// What one commit changed.
class CommitVersion {
public:
    enum Change : int { Created = 0, Updated = 1, Deleted = 2 };
    Id geometryId = kInvalidId;
    std::string featureName;
    std::string featureClassName;
    Change change = Created;
};
using CommitVersionListPtr = ListPtr<CommitVersion>;

// ---- areas and query filters ---------------------------------------------------------------

/// Output formats of downloads.
enum class RequestFormats : int {
    SFS = 0, GOCAD = 1, GLTF = 2, GLB = 3, TILES3D = 4, RESQML = 5, KML = 6, PARAVIEW = 7,
    IFC = 8, NETCDF = 9, ISATIS = 10, USD = 11, GEOJSON = 12, CSV = 13, DXF = 14, OBJ = 15,
    STL = 16, SEGY = 17, GEOTIFF = 18, SHAPEFILE = 19, GEOPACKAGE = 20, I3S = 21,
};

/// A box in an SRS.
class BoundingBox {
public:
    BoundingBox() = default;
    BoundingBox(const Geometry::KYRbox& box_, Geometry::SRSPtr srs_) : box(box_), srs(std::move(srs_)) {}
    Geometry::KYRbox box;
    Geometry::SRSPtr srs;
};

/// A polygon in a geometry file: the file's directory, its name, its format and its SRS.
class GeometryFile {
public:
    GeometryFile() = default;
    GeometryFile(std::string filePath_, std::string mainFileName_, RequestFormats format_, Geometry::SRSPtr srs_)
        : filePath(std::move(filePath_)), mainFileName(std::move(mainFileName_)), format(format_), srs(std::move(srs_)) {}
    std::string filePath;  ///< the directory
    std::string mainFileName;
    RequestFormats format = RequestFormats::SFS;
    Geometry::SRSPtr srs;
};

/// A polygon given by its corners (x and y count) in an SRS.
class Polygon {
public:
    Polygon() = default;
    Polygon(std::vector<Geometry::Point3> vertices_, Geometry::SRSPtr srs_)
        : vertices(std::move(vertices_)), srs(std::move(srs_)) {}
    std::vector<Geometry::Point3> vertices;
    Geometry::SRSPtr srs;
};

/// A part of the polygon's outline, by vertex index.
struct Range {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

/// A polygon that selects: from a geometry file, from a stored feature (its geometry's outline)
/// or given by its corners; exactly one of the three is set.
class PolygonSelection {
public:
    PolygonSelection() = default;
    PolygonSelection(GeometryFile file, std::optional<Range> range_)
        : geometryFile(std::move(file)), range(range_) {}
    PolygonSelection(FeatureDescPtr feature_, std::optional<Range> range_) : feature(std::move(feature_)), range(range_) {}
    PolygonSelection(Polygon polygon_, std::optional<Range> range_) : polygon(std::move(polygon_)), range(range_) {}
    std::optional<GeometryFile> geometryFile;
    FeatureDescPtr feature;  ///< null when not selected by a feature
    std::optional<Polygon> polygon;
    std::optional<Range> range;
};

/// The area of a limiter: a bounding box or a polygon selection.
class Area {
public:
    Area() = default;
    explicit Area(BoundingBox box) : boundingBox(std::move(box)) {}
    explicit Area(PolygonSelection selection) : polygonSelection(std::move(selection)) {}
    std::optional<BoundingBox> boundingBox;
    std::optional<PolygonSelection> polygonSelection;
};

/// What of a geometry reaching beyond the area is loaded.
enum class GeometryLoadMode : int { Full = 0, Partial = 1 };
/// Which geometries pass: those inside the area, or those touching it.
enum class GeometryLoadThreshold : int { Contained = 0, Intersected = 1 };

/// Limits a query or a download to an area.
class AreaLimiter {
public:
    AreaLimiter() = default;
    AreaLimiter(Area area_, GeometryLoadMode mode, GeometryLoadThreshold threshold, std::optional<double> safeAreaWidth_,
                bool includePartialBorderSimplexes_)
        : area(std::move(area_)), geometryLoadMode(mode), geometryLoadThreshold(threshold),
          safeAreaWidth(safeAreaWidth_), includePartialBorderSimplexes(includePartialBorderSimplexes_) {}
    Area area;
    GeometryLoadMode geometryLoadMode = GeometryLoadMode::Full;
    GeometryLoadThreshold geometryLoadThreshold = GeometryLoadThreshold::Contained;
    /// A border around the area that still counts as inside.
    std::optional<double> safeAreaWidth;
    bool includePartialBorderSimplexes = false;
};
using AreaLimiterPtr = boost::shared_ptr<AreaLimiter>;

/// A box with a border width in an SRS, as the area dialogs edit it.
class QueryBox {
public:
    QueryBox() = default;
    QueryBox(const Geometry::KYRbox& box_, double border_, Geometry::SRSPtr srs_)
        : box(box_), border(border_), srs(std::move(srs_)) {}
    Geometry::KYRbox box;
    double border = 0;
    Geometry::SRSPtr srs;
    const Geometry::KYRbox& getBox() const { return box; }
    double getBorder() const { return border; }
    Geometry::SRSPtr GetSRS() const { return srs; }
};
using QueryBoxPtr = boost::shared_ptr<QueryBox>;

class QueryFilterSummary {
public:
    Id id = kInvalidId;
    std::string name;
    OwnerPtr owner;
    Id getId() const { return id; }
    const std::string& getName() const { return name; }
};
using QueryFilterSummaryPtr = boost::shared_ptr<QueryFilterSummary>;
using QueryFilterSummaryListPtr = ListPtr<QueryFilterSummary>;

class NewQueryFilter {
public:
    std::string name;
    OwnerPtr owner;
    std::string featureClassFilter;  ///< JSON text
    std::string attributeFilter;     ///< JSON text
    AreaLimiterPtr area;
};
using NewQueryFilterPtr = boost::shared_ptr<NewQueryFilter>;

class QueryFilter : public NewQueryFilter {
public:
    Id id = kInvalidId;
    Id getId() const { return id; }
};
using QueryFilterPtr = boost::shared_ptr<QueryFilter>;

// ---- writing files -------------------------------------------------------------------------

/// The settings of a format's writer, by name: "write_original_segy_header" (SEG-Y);
/// "write_normals", "up_axis" ("0" Z, "1" Y) and "handedness" ("0" right, "1" left) (OBJ);
/// "global_srs", "geoid_source_srs" with "geoid_target_srs", "semi_major_axis", "semi_minor_axis"
/// (KML); "tiling_threshold", "max_levels", "write_normals" (3D Tiles); "write_normals" (glTF);
/// "write_attributes", "one_file_per_part" (GOCAD). Flags are "true" or "false".
class WriterOptions {
public:
    RequestFormats format = RequestFormats::SFS;
    Geometry::KYRSRSRef targetSrs;
    std::map<std::string, std::string> options;
};
using WriterOptionsPtr = boost::shared_ptr<WriterOptions>;

/// What a download wrote for one feature.
class ObjectArchive {
public:
    Id geometryId = kInvalidId;
    std::string featureName;
    std::string featureClassName;
    Id commitKey = kInvalidId;
    Id lockKey = kInvalidId;
    std::vector<std::string> files;
    /// The file type the download wrote (a `IFileSerialisable` value; -1 when not known).
    int fileType = -1;
    /// The feature's object property values as texts, in the order they were added.
    std::vector<std::pair<std::string, std::string>> properties;

    void addProperty(const std::string& name, const std::string& value) { properties.emplace_back(name, value); }
    /// Whether the archive carries the key of an edit lock.
    bool isLocked() const { return lockKey != kInvalidId; }
    /// The geometry file the download wrote (the first file, relative to the archive's folder),
    /// or the empty text.
    std::string getGeometryFileName() const { return files.empty() ? std::string() : files.front(); }
    /// Names the archive in messages: feature name, class and geometry id.
    std::string ToIdentityString() const;
    /// Reads an object archive file (`flags` is reserved and 0); failures as `LoadObjectArchive`.
    static boost::shared_ptr<ObjectArchive> FromFile(const std::string& path, int flags);
};
using ObjectArchivePtr = boost::shared_ptr<ObjectArchive>;

/// The object archives of one download session.
class SessionArchive {
public:
    std::string endPointName;
    std::string userName;
    std::vector<ObjectArchivePtr> objects;

    /// Reads a session archive file (`flags` is reserved and 0); failures as `LoadSessionArchive`.
    static boost::shared_ptr<SessionArchive> FromFile(const std::string& path, int flags);
};
using SessionArchivePtr = boost::shared_ptr<SessionArchive>;

// ---- model management ----------------------------------------------------------------------

class Element {
public:
    virtual ~Element() = default;
    Id id = kInvalidId;
    std::string name;
    Id ownerId = kInvalidId;
    int type = 0;

    Id getId() const { return id; }
    const std::string& getName() const { return name; }
    Id getOwnerId() const { return ownerId; }
};
using ElementPtr = boost::shared_ptr<Element>;

class AssignableElement : public Element {
public:
    bool assigned = false;
};
using AssignableElementPtr = boost::shared_ptr<AssignableElement>;
using AssignableElementListPtr = ListPtr<AssignableElement>;

/// Target kinds of a link.
enum class LinkTargetType : int { Element = 0, Feature = 1 };

class LinkAdjacency {
public:
    Id linkId = kInvalidId;
    Id parentLinkId = 0;  ///< 0 for the top
    Id targetId = kInvalidId;
    LinkTargetType targetType = LinkTargetType::Element;
    Id ownerId = kInvalidId;
    int siblingRank = 0;

    Id getLinkId() const { return linkId; }
    Id getParentLinkId() const { return parentLinkId; }
    int getSiblingRank() const { return siblingRank; }
    friend bool operator==(const LinkAdjacency&, const LinkAdjacency&) = default;
};
using LinkAdjacencyPtr = boost::shared_ptr<LinkAdjacency>;
using LinkAdjacencyListPtr = ListPtr<LinkAdjacency>;

/// A link in the model tree: to an element or to a feature.
class LinkedNode {
public:
    virtual ~LinkedNode() = default;
    LinkAdjacency link;
};
using LinkedNodePtr = boost::shared_ptr<LinkedNode>;
using LinkedNodeListPtr = ListPtr<LinkedNode>;

class LinkedElement : public LinkedNode {
public:
    ElementPtr element;
    int childCount = -1;  ///< the children the server reports for the node (-1: none reported)
};
class LinkedFeatureDesc : public LinkedNode {
public:
    FeatureDescPtr feature;
};

enum class SortOrder : int { Ascending = 0, Descending = 1 };

class AutoSortCriteria {
public:
    enum Kind : int { ObjectProperty = 0, DynamicColorScale = 1 };
    Kind kind = ObjectProperty;
    SortOrder sortOrder = SortOrder::Ascending;
    std::string attributeName;       ///< for `ObjectProperty`
    Id dynamicColorScaleId = kInvalidId;  ///< for `DynamicColorScale`
    friend bool operator==(const AutoSortCriteria&, const AutoSortCriteria&) = default;
};
using AutoSortCriteriaPtr = boost::shared_ptr<AutoSortCriteria>;

/// A property description of model elements. A constrained one takes its values from the rows of
/// a data table: its constrained part names the table and the source columns whose values a
/// node shows, and its values are the rows' keys.
class DiVaPropertyDesc : public TableAttributeDesc, public TableConstrainedAttributeDesc {
public:
    DiVaPropertyDesc() { type = DataType::Text; }
    /// A plain description (the constrained flag of `attribute` is not taken over).
    DiVaPropertyDesc(const TableAttributeDesc& attribute, OwnerPtr owner_)
        : TableAttributeDesc(attribute), ownerId(owner_ ? owner_->id : kInvalidId), owner(std::move(owner_)) {
        constrained = false;
    }
    /// A constrained description over `source`.
    DiVaPropertyDesc(const TableAttributeDesc& attribute, const TableConstrainedAttributeDesc& source, OwnerPtr owner_)
        : TableAttributeDesc(attribute), TableConstrainedAttributeDesc(source),
          ownerId(owner_ ? owner_->id : kInvalidId), owner(std::move(owner_)) {
        constrained = true;
    }
    DiVaPropertyDesc(const DiVaPropertyDesc&) = default;
    DiVaPropertyDesc& operator=(const DiVaPropertyDesc&) = default;
    Id ownerId = kInvalidId;
    OwnerPtr owner;
    const std::string& getDiVaPropertyName() const { return name; }
    void setDiVaPropertyName(const std::string& newName) { name = newName; }
    Id getDiVaPropertryID() const { return id; }
    Id getOwnerId() const { return ownerId; }
    const OwnerPtr& getOwner() const { return owner; }
    void setOwner(OwnerPtr newOwner) {
        ownerId = newOwner ? newOwner->id : kInvalidId;
        owner = std::move(newOwner);
    }
    /// True when the description has a constrained part with source columns.
    bool isConstrainedDesc() const { return constrained && !sourceColumns.empty(); }
    /// The same description: id, name, type, owner and constrained source.
    friend bool operator==(const DiVaPropertyDesc& a, const DiVaPropertyDesc& b) {
        return a.id == b.id && a.name == b.name && a.type == b.type && a.ownerId == b.ownerId &&
               a.constrained == b.constrained && a.sourceTable == b.sourceTable && a.sourceColumns == b.sourceColumns;
    }
    TableAttributeDescPtr clone() const override;
};
using DiVaPropertyDescPtr = boost::shared_ptr<DiVaPropertyDesc>;
using DiVaPropertyDescListPtr = ListPtr<DiVaPropertyDesc>;

/// The value of a model property on one element (or on one link, for sort criteria).
class DiVaPropertyValue : public TableAttributeVal {
public:
    Id id = kInvalidId;
    Id descId = kInvalidId;
    Id elementId = kInvalidId;  ///< the linked element
    std::string elementName;    ///< the name of the element of that node (empty when unknown)
    /// For a constrained description: the values of the source columns of the row whose key is
    /// `value`, in the order of the description's source columns (empty when not known).
    std::vector<boost::any> sourceValues;
    /// The value of source column `index` of a constrained description; the value itself when
    /// no source values are known.
    const boost::any& sourceValueAt(int index) const {
        if (index >= 0 && std::size_t(index) < sourceValues.size()) return sourceValues[std::size_t(index)];
        return value;
    }
    Id getId() const { return id; }
    Id getDescId() const { return descId; }
    Id getLinkedElementId() const { return elementId; }
};
using DiVaPropertyValuePtr = boost::shared_ptr<DiVaPropertyValue>;
using DiVaPropertyValueListPtr = ListPtr<DiVaPropertyValue>;

/// The name of the model property under which sort criteria are stored.
inline constexpr const char* kAutoSortPropertyName = "M_AUTO_SORTING";

/// The JSON text of sort criteria, and back; `KYRInvalidArgument` for text that holds none.
std::string AutoSortCriteriaToJson(const AutoSortCriteria& criteria);
AutoSortCriteria AutoSortCriteriaFromJson(const std::string& json);

/// A model-management key: the subtree root element, the colour-scale root element and the colour
/// scale (-1: no colour scale).
struct DiVaKey {
    Id subtreeRootElement = 0;
    Id csRootElement = 0;
    Id csRootScale = -1;
    friend bool operator==(const DiVaKey&, const DiVaKey&) = default;
};

struct FeatureLinkIdGeometryIdPair {
    Id linkId = kInvalidId;
    Id geometryId = kInvalidId;
};

}  // namespace KYR::ClientUtils

// The colour records build on the descriptions above.
#include "kyr_api-3/color_records.h"
#include "kyr_api-3/section_records.h"
