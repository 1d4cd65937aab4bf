#pragma once
// Display names, icons and colours of the client library's enumerations and records, and the
// conversions between the library's texts and values and Qt's.

#include "kyr_api-3/records.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <set>
#include <string>

namespace KYR::ClientGUI {

// ---- texts -------------------------------------------------------------------------------
/// The library's 8-bit texts are in the local 8-bit encoding.
QString ToQString(const std::string& text);
QString ToQString(const char* text);
std::string ToStdString(const QString& text);
/// Whether `name` holds nothing but blanks (spaces, tabs, line ends, the other Unicode blanks) and
/// zero-width characters, or nothing at all: a name no list tells apart from another.
bool holdsOnlyBlanks(const QString& name);

// ---- names -------------------------------------------------------------------------------
QString GeometryType2Str(Geometry::GeometryTypes type);
Geometry::GeometryTypes Str2GeometryType(const QString& name);
QString FCTag2Str(ClientUtils::FeatureClassTag tag);
QString FCTags2Str(const std::set<ClientUtils::FeatureClassTag>& tags);
/// The names of a feature class's simplex properties, in the map's (case-blind) order, separated
/// by ", "; "-" for none.
QString TableAttributeDescList2Str(const ClientUtils::SimplexPropertyMap& properties);
/// The tags of a feature class, as a set.
std::set<ClientUtils::FeatureClassTag> FeatureClassTags(const ClientUtils::FeatureClassDesc& featureClass);
QString ZAxisDomain2Str(ClientUtils::ZAxisDomain domain);
QString PropertyAlignment2Str(Geometry::PropertyAlignments alignment);
QString PropertyType2Str(DataType type);
QString AccessRightToString(int accessRight);
QString FcdxmlFileFilter();

// ---- icons -------------------------------------------------------------------------------
QString GeometryType2IconPath(Geometry::GeometryTypes type);
QString GeometryType2FolderIconPath(Geometry::GeometryTypes type);
QIcon GeometryType2Icon(Geometry::GeometryTypes type);

// ---- colours -----------------------------------------------------------------------------
QColor ColorRGBA2QColor(const ClientUtils::ColorRGBA& color);
ClientUtils::ColorRGBA QColor2ColorRGBA(const QColor& color);
/// The colour with alpha 1 - `transparency`.
QColor ColorRGB2QColor(const KYR::Utils::ColorRGB& color, float transparency);
KYR::Utils::ColorRGB QColor2ColorRGB(const QColor& color);
float QColor2Transparency(const QColor& color);
QString QColor2RgbaStyleText(const QColor& color);
/// White or black, whichever reads better on the given background.
QColor ContrastTextColor(const QColor& background);
QPixmap SolidColorPixmap(const ClientUtils::ColorRGBA& color, int width, int height, bool opaque);
/// 512 x 256 previews of colour schemes.
QPixmap ColorSchemePixmap(const ClientUtils::ColorScheme& scheme);
QPixmap DiscreteColorSchemePixmap(const ClientUtils::ColorScheme& scheme);
QPixmap ContinuousColorSchemePixmap(const ClientUtils::ColorScheme& scheme);

// ---- ordering and file types -------------------------------------------------------------
/// Users before groups; then by name (byte-wise, or lower-cased).
bool OwnerLessThanCaseSensitive(const ClientUtils::Owner& a, const ClientUtils::Owner& b);
bool OwnerLessThanCaseInsensitive(const ClientUtils::Owner& a, const ClientUtils::Owner& b);
/// Sorts the list in place by that ordering (null entries last), as the catalog holds its lists.
void sortOwners(const ClientUtils::OwnerListPtr& owners, bool caseSensitive);
/// Whether a download file type can hold a geometry type of a class with these tags.
bool FileTypeSupportsGeometry(int fileType, Geometry::GeometryTypes type,
                              const std::set<ClientUtils::FeatureClassTag>& tags);

// ---- values ------------------------------------------------------------------------------
QVariant QVariantFromTableAttributeVal(const ClientUtils::TableAttributeVal& value);
boost::any TableAttributeValAnyFromQVariant(const QVariant& value, DataType type);
QString RenderSRSDescription(const Geometry::SRS* srs, const Geometry::SRSItemDescList* srsList = nullptr);
QString RenderSRSItem(const Geometry::SRSItemDesc& item);
/// Display name of an attribute or property: "<alias> (<column text>)" with an alias, else the
/// column text ("<name> : <type>", for constrained ones followed by " -> <reference>"). The tool
/// tip receives an HTML description list of kind, column, alias and access level.
QString RenderPropertyDescription(const ClientUtils::TableAttributeDescPtr& description, QString* toolTip,
                                  const ClientUtils::PropertyAliasMap& aliases, bool* isDefault = nullptr,
                                  const ClientUtils::TableAttributeDescPtr& referenced = nullptr);
/// "<name> : <type> : <alignment>", preceded by the alias when the map has one.
QString SimplexPropertyDisplayName(const ClientUtils::SimplexPropertyDesc& description,
                                   const ClientUtils::PropertyAliasMap& aliases);
QString RenderSimplexPropertyDescription(const ClientUtils::SimplexPropertyDesc& description,
                                         const ClientUtils::PropertyAliasMap& aliases);
/// The owner with that id in the catalog's complete owner list.
ClientUtils::OwnerPtr ResolveUser(long ownerId);

// ---- files and settings ------------------------------------------------------------------
std::string NextNumberedFileName(const std::string& path);
std::string UniqueFileName(const std::string& path, bool* renamed = nullptr);
bool IsSessionArchiveName(const QString& name);
void WriteVersionSettings(QSettings& settings, int major, int minor, int patch);

/// The program's version.
int versionMajor();
int versionMinor();
int versionPatch();

}  // namespace KYR::ClientGUI
