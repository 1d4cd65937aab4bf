/*
 * Turns data-model values into what the GUI shows, and partly back again: texts, icon paths,
 * colours, pixmaps, QVariants and file names. The code is free functions that keep no state
 * between calls, so no order of calls is needed; ResolveUser asks the Catalog and UniqueFileName
 * looks at the file system. Names and pictures of geometry types come from one table,
 * kGeometryNames, which serves lookups in both directions. Enum values without a text end in
 * unexpected(), which throws, while the icon lookups fall back to a placeholder picture. The
 * property descriptions are assembled from the smaller text helpers.
 */
#include "kyr_gui/frame/display.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/default_properties.h"
#include "kyr_api-3/helpers.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QLinearGradient>

#include <filesystem>

#include <algorithm>
#include <array>
#include <locale>

namespace KYR::ClientGUI {

using Geometry::GeometryTypes;
namespace ex = KYR::exceptions;

int versionMajor() { return KYR_VERSION_MAJOR; }
int versionMinor() { return KYR_VERSION_MINOR; }
int versionPatch() { return KYR_VERSION_PATCH; }

// The length is passed on, so the conversion does not depend on a terminating NUL. The bytes are
// read in the local 8-bit encoding, the same one ToStdString writes.
QString ToQString(const std::string& text) { return QString::fromLocal8Bit(text.data(), int(text.size())); }
// A null pointer gives an empty text.
QString ToQString(const char* text) { return QString::fromLocal8Bit(text ? text : ""); }

// An empty name counts as blank too, because all_of is true for an empty range.
bool holdsOnlyBlanks(const QString& name) {
    // Zero-width spaces and joiners, the word joiner, the soft hyphen and U+FEFF are formats (Cf).
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Format; });
}
// Characters the local 8-bit encoding cannot hold are lost here, so a round trip through ToQString
// is exact only for text which that encoding covers.
std::string ToStdString(const QString& text) { return text.toLocal8Bit().toStdString(); }

namespace {
// One row per geometry type: the display name, the icon file and the folder icon file, both files
// without path and extension.
struct GeometryName {
    GeometryTypes type;
    const char* name;
    const char* icon;
    const char* folder;
};
// The names must stay unique, since Str2GeometryType returns the first row that matches. Icons may
// repeat: Segy2D shares those of Lineset, and Segy3D those of Regular Grid. A type missing here
// has no name and gets the placeholder icon.
constexpr std::array kGeometryNames{
    GeometryName{GeometryTypes::PointSet, "Pointset", "kreis", "geometry_folder_point"},
    GeometryName{GeometryTypes::MultiLine, "Lineset", "linie", "geometry_folder_line"},
    GeometryName{GeometryTypes::Tin, "Triangulated Surface", "dreieck", "geometry_folder_triangle"},
    GeometryName{GeometryTypes::Tetrahedral, "Tetrahedron Body", "tetraeder", "geometry_folder_tetra"},
    GeometryName{GeometryTypes::Voxet, "Regular Grid", "box", "geometry_folder_grid"},
    GeometryName{GeometryTypes::SGrid, "Structured Grid", "sgrid", "geometry_folder_sgrid"},
    GeometryName{GeometryTypes::Profile, "Profile", "profile", "geometry_folder_profile"},
    GeometryName{GeometryTypes::ElevationGrid, "Elevation Grid", "elevationgrid", "geometry_folder_elevationgrid"},
    GeometryName{GeometryTypes::Segy2D, "Segy2D", "linie", "geometry_folder_line"},
    GeometryName{GeometryTypes::Segy3D, "Segy3D", "box", "geometry_folder_grid"},
};
// The pointer refers into the constant table, so it stays valid for the whole run; null means the
// type has no row.
const GeometryName* findGeometry(GeometryTypes type) {
    for (const auto& g : kGeometryNames)
        if (g.type == type) return &g;
    return nullptr;
}
// Being noreturn, it lets the functions below end in a call to it without a return statement after
// it.
[[noreturn]] void unexpected(const char* message) { throw ex::KYRRuntimeException(message, 1); }
}  // namespace

// A type without a row throws, unlike the icon path functions, which return a placeholder.
QString GeometryType2Str(GeometryTypes type) {
    if (auto* g = findGeometry(type)) return QString::fromLatin1(g->name);
    unexpected("Unexpected geometry type.");
}

// Inverse of GeometryType2Str. The comparison is exact, including case, so "pointset" throws where
// "Pointset" is found.
GeometryTypes Str2GeometryType(const QString& name) {
    for (const auto& g : kGeometryNames)
        if (name == QLatin1String(g.name)) return g.type;
    unexpected("Unexpected geometry type str.");
}

QString FCTag2Str(ClientUtils::FeatureClassTag tag) {
    // The switch works on the number behind the tag, so a value outside 0 to 2 reaches the throw
    // below.
    switch (static_cast<int>(tag)) {
    case 0: return QStringLiteral("Default");
    case 1: return QStringLiteral("Textured Geometry");
    case 2: return QStringLiteral("Shapefile Collection");
    }
    unexpected("Unexpected feature class tag.");
}

// "Default" is shown only when no other tag is present: {0} gives "Default", {0, 1} gives
// "Textured Geometry", and an empty set gives an empty text. The names follow the order of the
// set.
QString FCTags2Str(const std::set<ClientUtils::FeatureClassTag>& tags) {
    QStringList names;
    for (auto tag : tags) {
        // The name is looked up before tag 0 is filtered out, so an unknown tag throws whatever
        // else the set holds.
        const QString name = FCTag2Str(tag);
        if (static_cast<int>(tag) != 0) names << name;
    }
    // Tags were given but none left a name, which means that tag 0 was the only one.
    if (names.isEmpty() && !tags.empty()) return QStringLiteral("Default");
    return names.join(QStringLiteral(", "));
}

QString TableAttributeDescList2Str(const ClientUtils::SimplexPropertyMap& properties) {
    // "name: type" per property, in the map's case-blind name order.
    QStringList entries;
    for (const auto& [propertyName, property] : properties) {
        QString entry = ToQString(propertyName);
        // An entry without a description still appears, with its name alone.
        if (property) entry += QStringLiteral(": ") + PropertyType2Str(property->getType());
        entries << entry;
    }
    // An empty map gives a dash, so that the field does not look unfilled.
    return entries.isEmpty() ? QStringLiteral("-") : entries.join(QStringLiteral(", "));
}

std::set<ClientUtils::FeatureClassTag> FeatureClassTags(const ClientUtils::FeatureClassDesc& featureClass) {
    return featureClass.getTags();
}

QString ZAxisDomain2Str(ClientUtils::ZAxisDomain domain) {
    switch (static_cast<int>(domain)) {
    case 0: return QStringLiteral("Height");
    case 1: return QStringLiteral("Time");
    }
    unexpected("Unexpected z-axis domain.");
}

QString PropertyAlignment2Str(Geometry::PropertyAlignments alignment) {
    switch (static_cast<int>(alignment)) {
    case 0: return QStringLiteral("Vertex");
    case 1: return QStringLiteral("Cell");
    }
    unexpected("Unexpected property alignment.");
}

// The qualified call reaches the library function of the same name; without the qualifier the call
// would find this function itself. An exception from the library passes through, and typeName()
// relies on that.
QString PropertyType2Str(DataType type) { return QString::fromUtf8(KYR::Utils::PropertyType2Str(type).c_str()); }

QString AccessRightToString(int accessRight) {
    switch (accessRight) {
    case 0: return QStringLiteral("Deny");
    case 1: return QStringLiteral("Read");
    case 2: return QStringLiteral("Read/Write");
    case 3: return QStringLiteral("Admin");
    }
    unexpected("Unexpected AccessRight variant.");
}

QString FcdxmlFileFilter() { return QStringLiteral("Feature Class Description Template (*.fcdxml)"); }

// A type without a row gets the broken-link picture instead of an exception, so a view can still
// draw the item.
QString GeometryType2IconPath(GeometryTypes type) {
    if (auto* g = findGeometry(type))
        return QStringLiteral(":/geometry_icons/resources/geometry_icons/%1.png").arg(QLatin1String(g->icon));
    return QStringLiteral(":/images/resources/link_error.png");
}

QString GeometryType2FolderIconPath(GeometryTypes type) {
    if (auto* g = findGeometry(type)) return QStringLiteral(":/images/resources/%1.png").arg(QLatin1String(g->folder));
    return QStringLiteral(":/images/resources/link_error.png");
}

QIcon GeometryType2Icon(GeometryTypes type) {
    QIcon icon;
    icon.addFile(GeometryType2IconPath(type), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

// Each channel is clamped to the range 0 to 1 that fromRgbF works with, so a stored 1.2 becomes
// 1.0 and -0.1 becomes 0.0.
QColor ColorRGBA2QColor(const ClientUtils::ColorRGBA& c) {
    auto unit = [](float v) { return std::clamp(double(v), 0.0, 1.0); };
    return QColor::fromRgbF(unit(c.r), unit(c.g), unit(c.b), unit(c.a));
}

ClientUtils::ColorRGBA QColor2ColorRGBA(const QColor& c) {
    return {float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())};
}

// Transparency is the opposite of alpha: 0.25 becomes alpha 0.75. A transparency outside 0 to 1 is
// caught by the clamp in ColorRGBA2QColor.
QColor ColorRGB2QColor(const KYR::Utils::ColorRGB& c, float transparency) {
    return ColorRGBA2QColor({c.r, c.g, c.b, 1.0f - transparency});
}

// Alpha is dropped here; QColor2Transparency delivers it separately.
KYR::Utils::ColorRGB QColor2ColorRGB(const QColor& c) { return {float(c.redF()), float(c.greenF()), float(c.blueF())}; }

// Counterpart of the transparency argument of ColorRGB2QColor. It starts from the 8-bit alpha, so
// the result moves in steps of 1/255: alpha 51 gives 0.8.
float QColor2Transparency(const QColor& c) { return 1.0f - float(c.alpha()) / 255.0f; }

// Alpha is written as 0 to 255 like the colour channels, not as a fraction: half-transparent red
// reads "rgba(255, 0, 0, 128)".
QString QColor2RgbaStyleText(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Picks white text on dark and black text on light backgrounds; the alpha of the background plays
// no part.
QColor ContrastTextColor(const QColor& background) {
    // The weights add up to 32, so the threshold 5376 is grey level 168: grey 167 gives 5344 and
    // white text, grey 168 gives 5376 and black text. Pure green reaches 4080 and gets white,
    // yellow reaches 6885 and gets black.
    const int weighted = 11 * background.red() + 16 * background.green() + 5 * background.blue();
    return weighted < 5376 ? QColor(Qt::white) : QColor(Qt::black);
}

QPixmap SolidColorPixmap(const ClientUtils::ColorRGBA& color, int width, int height, bool opaque) {
    QColor c = ColorRGBA2QColor(color);
    // With opaque set, the swatch shows the plain colour even when its alpha would make it faint
    // or invisible.
    if (opaque) c.setAlpha(255);
    QPixmap pixmap(width, height);
    pixmap.fill(c);
    return pixmap;
}

// Draws the colours as vertical bands of equal width, give or take one pixel, from left to right
// in the order of the scheme.
QPixmap DiscreteColorSchemePixmap(const ClientUtils::ColorScheme& scheme) {
    constexpr int width = 512, height = 256;
    QPixmap pixmap(width, height);
    // A new pixmap has undefined content, so it is cleared first; the early return below hands out
    // this transparent picture.
    pixmap.fill(Qt::transparent);
    const auto* discrete = dynamic_cast<const ClientUtils::DiscreteColorScheme*>(&scheme);
    // A scheme of another class counts as having no colours. The cap at the width keeps each band
    // at least one pixel wide, so with more than 512 colours the first 512 are drawn.
    const int n = discrete ? std::min<int>(int(discrete->colors.size()), width) : 0;
    // This also keeps n = 0 away from the division below.
    if (n == 0) return pixmap;
    QPainter painter(&pixmap);
    // The first r bands take one pixel more, so that the bands fill the width exactly: for 3
    // colours w is 170 and r is 2, which gives 171 + 171 + 170 = 512.
    const int w = width / n, r = width % n;
    int x = 0;
    for (int i = 0; i < n; ++i) {
        const int band = i < r ? w + 1 : w;
        painter.fillRect(x, 0, band, height, ColorRGBA2QColor(discrete->colors[size_t(i)]));
        x += band;
    }
    return pixmap;
}

// Draws the scheme as a horizontal gradient. A scheme of another class, or one without values,
// gives a transparent picture of the same size.
QPixmap ContinuousColorSchemePixmap(const ClientUtils::ColorScheme& scheme) {
    constexpr int width = 512, height = 256;
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    const auto* continuous = dynamic_cast<const ClientUtils::ContinuousColorScheme*>(&scheme);
    if (!continuous || continuous->values.empty()) return pixmap;
    QLinearGradient gradient(0, 0, width, 0);
    // QGradient ignores positions outside 0 to 1, so a stop beyond the range is moved to the
    // nearer end instead of being lost.
    for (const auto& v : continuous->values) gradient.setColorAt(std::clamp(v.stop, 0.0, 1.0), ColorRGBA2QColor(v.color));
    QPainter painter(&pixmap);
    painter.fillRect(pixmap.rect(), gradient);
    return pixmap;
}

QPixmap ColorSchemePixmap(const ClientUtils::ColorScheme& scheme) {
    // The choice follows getType(), while the functions called check the class themselves. Should
    // the two disagree, the result is a transparent picture and not a bad cast.
    return scheme.getType() == ClientUtils::ColorScheme::Continuous ? ContinuousColorSchemePixmap(scheme)
                                                               : DiscreteColorSchemePixmap(scheme);
}

namespace {
// Folds byte by byte with the global C++ locale, so characters made of several bytes are not
// folded as a whole.
std::string lowered(const std::string& text) {
    std::string out = text;
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    for (char& c : out) c = facet.tolower(c);
    return out;
}
}  // namespace

// Users come before groups; within each kind the names are compared byte by byte, so "Zoe"
// precedes "anna".
bool OwnerLessThanCaseSensitive(const ClientUtils::Owner& a, const ClientUtils::Owner& b) {
    if (a.getIsGroup() != b.getIsGroup()) return !a.getIsGroup();
    return a.name < b.name;
}

// Names that differ only in case are equal here; sortOwners then leaves them in the order they
// had.
bool OwnerLessThanCaseInsensitive(const ClientUtils::Owner& a, const ClientUtils::Owner& b) {
    if (a.getIsGroup() != b.getIsGroup()) return !a.getIsGroup();
    return lowered(a.name) < lowered(b.name);
}

// Sorts the caller's list in place; a null list is left alone. The sort is stable, so equal owners
// keep their order.
void sortOwners(const ClientUtils::OwnerListPtr& owners, bool caseSensitive) {
    if (!owners) return;
    std::stable_sort(owners->begin(), owners->end(), [caseSensitive](const auto& a, const auto& b) {
        // Null entries go to the end. Two nulls compare as equal, which keeps this a valid
        // ordering for the sort.
        if (!a || !b) return bool(a) && !b;
        return caseSensitive ? OwnerLessThanCaseSensitive(*a, *b) : OwnerLessThanCaseInsensitive(*a, *b);
    });
}

// Tells whether a file type can take a geometry type. A file type without a case is refused; the
// tags matter for case 28 alone.
bool FileTypeSupportsGeometry(int fileType, GeometryTypes type, const std::set<ClientUtils::FeatureClassTag>& tags) {
    using G = GeometryTypes;
    const std::set<G> all{G::PointSet, G::MultiLine, G::Tin, G::Tetrahedral, G::Voxet, G::SGrid,
                          G::Profile, G::ElevationGrid, G::Segy2D, G::Segy3D};
    // The common set without Voxet and SGrid, shared by several cases below.
    std::set<G> noGrids = all;
    noGrids.erase(G::Voxet);
    noGrids.erase(G::SGrid);
    std::set<G> accepted;
    switch (fileType) {
    case 1: case 17: case 32: case 33: case 39: accepted = all; break;
    case 2: accepted = {G::PointSet, G::MultiLine, G::Tin, G::Profile}; break;
    case 4: accepted = {G::PointSet, G::MultiLine, G::Tin, G::Profile, G::ElevationGrid, G::Segy2D}; break;
    case 7: case 8: case 20: accepted = noGrids; break;
    case 18: case 41: accepted = {G::Voxet}; break;
    case 22: accepted = {G::MultiLine, G::Tin}; break;
    case 23: accepted = {G::Segy2D, G::Segy3D}; break;
    case 25: accepted = {G::Tin, G::Tetrahedral, G::SGrid, G::ElevationGrid}; break;
    case 26: case 27: accepted = {G::PointSet, G::MultiLine, G::Profile}; break;
    // Here the geometry type is not looked at: the feature class must carry tag 2, which FCTag2Str
    // shows as "Shapefile Collection".
    case 28: return tags.count(ClientUtils::FeatureClassTag(2)) > 0;
    case 31: accepted = {G::Profile}; break;
    case 37: accepted = {G::PointSet}; break;
    case 38: accepted = all; accepted.erase(G::Tetrahedral); break;
    case 40: accepted = {G::Segy2D}; break;
    default: return false;
    }
    return accepted.count(type) > 0;
}

// A null value becomes an invalid QVariant, which TableAttributeValAnyFromQVariant turns back into
// an empty any.
QVariant QVariantFromTableAttributeVal(const ClientUtils::TableAttributeVal& value) {
    if (value.isNullValue()) return QVariant();
    // A value without a description has no known type and ends in the exception below.
    const DataType type = value.getDesc() ? value.getDesc()->getType() : DataType::Unknown;
    switch (type) {
    case DataType::Bool: return QVariant(value.getAs<bool>());
    case DataType::Int32: return QVariant(qlonglong(value.getAs<std::int32_t>()));
    case DataType::Serial:
    case DataType::Int64: return QVariant(qlonglong(value.getAs<std::int64_t>()));
    case DataType::Float: return QVariant(value.getAs<float>());
    case DataType::Double: return QVariant(value.getAs<double>());
    case DataType::Text: return QVariant(ToQString(value.getAs<std::string>()));
    case DataType::Date:
        // The count of milliseconds since the epoch is shown as ISO text in local time, without an
        // offset. The reverse conversion reads such text as local time again, so both must run in
        // the same time zone to agree.
        return QVariant(QDateTime::fromMSecsSinceEpoch(value.getAs<std::int64_t>()).toString(Qt::ISODateWithMs));
    default: break;
    }
    unexpected("Unexpected TableAttributeVal type");
}

// Counterpart of QVariantFromTableAttributeVal; the caller names the type, since the QVariant does
// not determine it.
boost::any TableAttributeValAnyFromQVariant(const QVariant& value, DataType type) {
    if (value.isNull()) return boost::any();
    switch (type) {
    case DataType::Bool: return value.toBool();
    // The explicit casts matter: boost::any remembers the exact type, and a later any_cast to
    // std::int32_t or std::int64_t fails on any other integer type.
    case DataType::Int32: return std::int32_t(value.toLongLong());
    case DataType::Serial:
    case DataType::Int64: return std::int64_t(value.toLongLong());
    case DataType::Float: return value.toFloat();
    case DataType::Double: return value.toDouble();
    case DataType::Text: return ToStdString(value.toString());
    case DataType::Date:
        return std::int64_t(QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
    default: break;
    }
    unexpected("Unexpected TableAttributeVal type");
}

QString RenderSRSItem(const Geometry::SRSItemDesc& item) {
    // The three texts are filled in by one arg() call, so a "%1" inside a name is not replaced in
    // turn. The result looks like "EPSG:4326 (WGS 84)".
    return QStringLiteral("%1:%2 (%3)").arg(ToQString(item.codeType), ToQString(item.codeValue), ToQString(item.name));
}

// A missing reference system reads the same as one of kind None. The list is optional and is used
// only to find a readable name for a reference.
QString RenderSRSDescription(const Geometry::SRS* srs, const Geometry::SRSItemDescList* srsList) {
    if (!srs) return QStringLiteral("<none>");
    switch (srs->kind) {
    case Geometry::SRS::None: return QStringLiteral("<none>");
    case Geometry::SRS::Reference:
        if (srsList)
            if (auto item = srsList->getByKey(srs->id)) return RenderSRSItem(*item);
        // Without a list, or with an id the list does not hold, the bare id is shown.
        return QStringLiteral("KYR SRS %1").arg(srs->id);
    case Geometry::SRS::Wkt: return QStringLiteral("Custom WKT Desc");
    case Geometry::SRS::Proj4: return QStringLiteral("Custom PROJ4 Desc");
    default: return QStringLiteral("Custom");
    }
}

namespace {

QString typeName(const ClientUtils::TableAttributeDesc& description) {
    try {
        return PropertyType2Str(description.getType());
    } catch (const std::exception&) {
        // A type without a name of its own is shown by the alternative type text of the
        // description, so one odd column does not spoil the whole display.
        return ToQString(description.getAlternativeType());
    }
}

// The alias under a key when there is one with a text.
const ClientUtils::PropertyAlias* aliasAt(const ClientUtils::PropertyAliasMap& aliases, int key) {
    // The result points into the map and is valid only as long as its entry is. Callers need to
    // test for null only, as entries without an alias object are covered too.
    auto it = aliases.find(key);
    if (it == aliases.end() || !it->second || it->second->getAlias().empty()) return nullptr;
    return it->second.get();
}

// RenderPropertyDescription treats the alias of a referenced column with this access level id as
// if there were none.
constexpr int kUnrestrictedAccessLevel = 999;

// What a constrained property refers to: the view and its first source column when the values
// come from a view, else the source table and the column shown.
QString constrainedKind(const ClientUtils::TableConstrainedAttributeDesc& constrained, const QString& shownColumn) {
    if (!constrained.GetSourceViewName().empty()) {
        const auto& columns = constrained.GetSourceColumnNames();
        return QStringLiteral("Constrained property, references (view) %1.%2")
            .arg(ToQString(constrained.GetSourceViewName()), columns.empty() ? QString() : ToQString(columns.front()));
    }
    return QStringLiteral("Constrained property, references %1.%2").arg(ToQString(constrained.GetSourceTableName()), shownColumn);
}

}  // namespace

QString RenderPropertyDescription(const ClientUtils::TableAttributeDescPtr& description, QString* toolTip,
                                  const ClientUtils::PropertyAliasMap& aliases, bool* isDefault,
                                  const ClientUtils::TableAttributeDescPtr& referenced) {
    using namespace ClientUtils;
    // The description is required; toolTip and isDefault may be null when the caller does not want
    // them.
    if (!description) throw ex::KYRRuntimeException("invalid pointer", 1);
    QString column = ToQString(description->getName()) + QStringLiteral(" : ") + typeName(*description);
    QString kind, reference;
    const PropertyAlias* alias = nullptr;
    auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(description.get());
    if (constrained) {
        const QString sourceTable = ToQString(constrained->GetSourceTableName());
        // With no referenced description the cast gets null and yields null, so control falls
        // through to the last branch.
        auto* colour = dynamic_cast<const ConstrainedColorDescription*>(referenced.get());
        if (colour) {
            QStringList names;
            for (const auto& c : colour->columns) names << ToQString(c.getColumn().name);
            // The source table of the constraint stands in when the description names no table.
            // For table "rocks" with columns r, g and b the reference reads "rocks(r, g, b)". No
            // alias is looked up in this branch.
            const QString table = colour->getTableName().empty() ? sourceTable : ToQString(colour->getTableName());
            reference = QStringLiteral("%1(%2)").arg(table, names.join(QStringLiteral(", ")));
            kind = QStringLiteral("Constrained color, references %1(%2)").arg(table, names.join(QStringLiteral(", ")));
        } else if (referenced) {
            const QString table =
                referenced->getTableName().empty() ? sourceTable : ToQString(referenced->getTableName());
            reference = QStringLiteral("%1.%2").arg(table, ToQString(referenced->getName()));
            kind = constrainedKind(*constrained, ToQString(referenced->getName()));
            // The alias of a constrained property is filed under the id of the referenced column,
            // that of a regular property under kOwnAliasKey.
            alias = aliasAt(aliases, int(referenced->getId()));
            if (alias && alias->getAccessLevel().getId() == kUnrestrictedAccessLevel) alias = nullptr;
        } else {
            // Without its referenced column: the source table and its first source column.
            const auto& columns = constrained->GetSourceColumnNames();
            const QString first = columns.empty() ? QString() : ToQString(columns.front());
            reference = QStringLiteral("%1.%2").arg(sourceTable, first);
            kind = constrainedKind(*constrained, first);
        }
    } else {
        kind = QStringLiteral("Regular Property");
        alias = aliasAt(aliases, ClientUtils::kOwnAliasKey);
    }
    // A feature property is the default when it is one of the properties every feature class has.
    const auto* objectProperty = dynamic_cast<const ObjectPropertyDesc*>(description.get());
    const bool defaultProperty = objectProperty != nullptr && isDefaultProperty(objectProperty->getName());
    if (isDefault) *isDefault = defaultProperty;
    const QString defaultMark = defaultProperty ? QStringLiteral("(KYR Default)") : QString();
    // The tool tip must be built before the reference is appended to column below, or its Column
    // Name would show the arrow and the target as well.
    if (toolTip) {
        *toolTip = QStringLiteral("<dl>") + QStringLiteral("<dt>Type</dt>") +
                   QStringLiteral("<dd><b>%1 <i>%2</i></b></dd>").arg(kind, defaultMark) +
                   QStringLiteral("<dt>Column Name</dt>") + QStringLiteral("<dd><b>%1</b></dd>").arg(column) +
                   QStringLiteral("<dt>Alias</dt>") +
                   QStringLiteral("<dd><b>%1</b></dd>")
                       .arg(alias ? ToQString(alias->getAlias()) : QStringLiteral("<i>No alias given</i>")) +
                   QStringLiteral("<dt>Access Level</dt>") +
                   QStringLiteral("<dd><b>%1</b></dd>")
                       .arg(alias ? ToQString(alias->getAccessLevel().getLabel())
                                  : QStringLiteral("<i>No alias given, thus there is no access restriction.</i>")) +
                   QStringLiteral("</dl>");
    }
    // The label grows from the inside out: "rock_id : T", then "rock_id : T -> rocks.name", then
    // "Rock (rock_id : T -> rocks.name)" when there is an alias.
    if (constrained) column = QStringLiteral("%1 -> %2").arg(column, reference);
    return alias ? QStringLiteral("%1 (%2)").arg(ToQString(alias->getAlias()), column) : column;
}

QString SimplexPropertyDisplayName(const ClientUtils::SimplexPropertyDesc& description,
                                   const ClientUtils::PropertyAliasMap& aliases) {
    // Name, type and alignment, as in "depth : T : Vertex"; an alias goes in front with this text
    // in brackets.
    const QString text = QStringLiteral("%1 : %2 : %3")
                             .arg(ToQString(description.getName()), typeName(description),
                                  PropertyAlignment2Str(description.getAlignment()));
    if (aliases.empty()) return text;
    const auto& own = aliases.at(ClientUtils::kOwnAliasKey);
    return own ? QStringLiteral("%1 (%2)").arg(ToQString(own->getAlias()), text) : text;
}

QString RenderSimplexPropertyDescription(const ClientUtils::SimplexPropertyDesc& description,
                                         const ClientUtils::PropertyAliasMap& aliases) {
    QString html = QStringLiteral("<dl>") + QStringLiteral("<dt>Name</dt>") +
                   QStringLiteral("<dd><b>%1</b></dd>").arg(ToQString(description.getName())) +
                   QStringLiteral("<dt>Type</dt>") + QStringLiteral("<dd><b>%1</b></dd>").arg(typeName(description)) +
                   QStringLiteral("<dt>Alignment</dt>") +
                   QStringLiteral("<dd><b>%1</b></dd>").arg(PropertyAlignment2Str(description.getAlignment()));
    // Without an own alias the two rows are left out, whereas RenderPropertyDescription writes a
    // note in their place.
    if (!aliases.empty())
        if (auto it = aliases.find(ClientUtils::kOwnAliasKey); it != aliases.end() && it->second)
            html += QStringLiteral("<dt>Alias</dt>") +
                    QStringLiteral("<dd><b>%1</b></dd>").arg(ToQString(it->second->getAlias())) +
                    QStringLiteral("<dt>Access Level</dt>") +
                    QStringLiteral("<dd><b>%1</b></dd>").arg(ToQString(it->second->getAccessLevel().getLabel()));
    return html + QStringLiteral("</dl>");
}

// Searches the complete owner list by id alone, without regard to whether the owner is a group. A
// missing list is handled like an unknown id: both throw, so a returned pointer is not null.
ClientUtils::OwnerPtr ResolveUser(long ownerId) {
    if (auto owners = Catalog::getInstance()->getCompleteOwnerList())
        for (const auto& owner : *owners)
            if (owner && owner->id == ownerId) return owner;
    throw ex::KYRRuntimeException("Can't resolve owner.", 1);
}

// Counts up a two-digit ending of the file name or adds one: "out/map.png" gives "out/map_01.png",
// and "out/map_07.png" gives "out/map_08.png". It does not check whether the new name is free;
// UniqueFileName does.
std::string NextNumberedFileName(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    // Only the last extension is split off, so "a.tar.gz" is numbered as "a.tar_01.gz".
    QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    int n = 0;
    // The stem must be longer than the ending itself, so a file called "_07" is not stripped to
    // nothing but becomes "_07_01".
    if (stem.size() > 3 && stem.at(stem.size() - 3) == QLatin1Char('_') && stem.at(stem.size() - 2).isDigit() &&
        stem.at(stem.size() - 1).isDigit()) {
        n = stem.right(2).toInt();
        stem.chop(3);
    }
    const int m = n + 1;
    QString number;
    if (m < 99) {
        // Padded to two digits, so that the next call recognises the ending again.
        number = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
    } else {
        number = QString::fromStdString(KYR::Utils::Converter::randomStrGen(3));
    }
    const std::string dir = std::filesystem::path(path).parent_path().string();
    return dir + "/" + (stem + QLatin1Char('_') + number + suffix).toStdString();
}

// Tries numbered names until one is free: with "map.png" and "map_01.png" present in the folder
// the result is "map_02.png". When renamed is given, it tells whether the name differs from the
// one asked for.
std::string UniqueFileName(const std::string& path, bool* renamed) {
    if (renamed) *renamed = false;
    std::string candidate = path;
    for (;;) {
        std::error_code error;
        // An error of the check ends the search with the current name; otherwise a path that
        // cannot be examined could keep the loop going.
        if (!std::filesystem::exists(candidate, error) || error) return candidate;
        if (renamed) *renamed = true;
        candidate = NextNumberedFileName(candidate);
    }
}

// The word may stand anywhere in the name and in any case.
bool IsSessionArchiveName(const QString& name) {
    return name.contains(QLatin1String("sessionarchive"), Qt::CaseInsensitive);
}

// The keys are written below whichever group is open in the settings object at the time of the
// call.
void WriteVersionSettings(QSettings& settings, int major, int minor, int patch) {
    settings.setValue(QStringLiteral("version_major"), major);
    settings.setValue(QStringLiteral("version_minor"), minor);
    settings.setValue(QStringLiteral("version_patch"), patch);
}

}  // namespace KYR::ClientGUI
