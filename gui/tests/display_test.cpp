/*
 * Checks the free helper functions that turn enumerations, tags, colours, file names and attribute
 * values into what the GUI shows, and some of them back again. The tests call the helpers directly
 * with literal input, keep no shared state and can run in any order. Besides plain results they
 * fix the edges: unknown enumeration values that throw, empty lists, a picture width that three
 * colours do not divide evenly, file names already taken and attribute values that are empty.
 */
#include "kyr_gui/frame/display.h"

#include <QFile>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using KYR::Geometry::GeometryTypes;
using Tag = KYR::ClientUtils::FeatureClassTag;

TEST(DisplayTest, NamesOfEnumerationsAndTheirFailures) {
    EXPECT_EQ(GeometryType2Str(GeometryTypes::Tin), QStringLiteral("Triangulated Surface"));
    EXPECT_EQ(Str2GeometryType(QStringLiteral("Segy3D")), GeometryTypes::Segy3D);
    EXPECT_THROW(Str2GeometryType(QStringLiteral("pointset")), KYR::exceptions::KYRRuntimeException);
    EXPECT_THROW(GeometryType2Str(GeometryTypes(5)), KYR::exceptions::KYRRuntimeException);
    // Tag 0 shows as "Default" when it stands alone, as in the next check; beside other tags it is
    // left out of the joined text.
    EXPECT_EQ(FCTags2Str({Tag(0), Tag(1), Tag(2)}), QStringLiteral("Textured Geometry, Shapefile Collection"));
    EXPECT_EQ(FCTags2Str({Tag(0)}), QStringLiteral("Default"));
    EXPECT_EQ(FCTags2Str({}), QString());
    EXPECT_THROW(FCTag2Str(Tag(7)), KYR::exceptions::KYRRuntimeException);
    EXPECT_EQ(AccessRightToString(2), QStringLiteral("Read/Write"));
    // The icon lookup is lenient where the name lookup throws: the same unknown value 5 gives the
    // error icon.
    EXPECT_EQ(GeometryType2IconPath(GeometryTypes(5)), QStringLiteral(":/images/resources/link_error.png"));
}

TEST(DisplayTest, SimplexPropertyListTextFollowsTheCaseBlindOrder) {
    EXPECT_EQ(TableAttributeDescList2Str({}), QStringLiteral("-"));
    KYR::ClientUtils::SimplexPropertyMap properties;
    // Inserted in the reverse of the expected order, so the text cannot simply follow the
    // insertion.
    const std::pair<const char*, KYR::DataType> typed[] = {
        {"porosity", KYR::DataType::Float}, {"Depth", KYR::DataType::Double}, {"AGE", KYR::DataType::Int32}};
    for (const auto& [name, type] : typed) {
        auto property = boost::make_shared<KYR::ClientUtils::SimplexPropertyDesc>();
        property->type = type;
        properties[name] = property;
    }
    EXPECT_EQ(TableAttributeDescList2Str(properties), QStringLiteral("AGE: Integer, Depth: Double, porosity: Float"));
}

TEST(DisplayTest, ColoursAndPreviews) {
    EXPECT_EQ(ContrastTextColor(QColor(255, 255, 0)), QColor(Qt::black));
    EXPECT_EQ(ContrastTextColor(QColor(0, 0, 255)), QColor(Qt::white));
    EXPECT_FLOAT_EQ(QColor2Transparency(QColor(1, 2, 3, 255)), 0.0f);
    // A transparency is the complement of alpha, both ways.
    EXPECT_EQ(ColorRGB2QColor({1, 0.5f, 0}, 0), QColor::fromRgbF(1, 0.5, 0, 1));
    EXPECT_NEAR(ColorRGB2QColor({0, 0, 1}, 0.75f).alphaF(), 0.25, 1e-4);
    // The alpha of 0.1 must not darken or scale the channels: they come back as they were given.
    const auto rgb = QColor2ColorRGB(QColor::fromRgbF(0.25, 0.5, 1, 0.1));
    EXPECT_NEAR(rgb.r, 0.25f, 1e-4);
    EXPECT_NEAR(rgb.g, 0.5f, 1e-4);
    EXPECT_NEAR(rgb.b, 1.0f, 1e-4);
    EXPECT_EQ(QColor2RgbaStyleText(QColor(1, 2, 3, 4)), QStringLiteral("rgba(1, 2, 3, 4)"));
    KYR::ClientUtils::DiscreteColorScheme scheme;
    scheme.colors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The bands fill 512 pixels: 512 / 3 leaves 2, so the first two bands are one pixel wider and
    // cover 0-170, 171-341 and 342-511. Both sides of each border are probed.
    const QImage image = DiscreteColorSchemePixmap(scheme).toImage();
    EXPECT_EQ(image.pixelColor(170, 10), QColor(255, 0, 0));  // bands of 171, 171, 170
    EXPECT_EQ(image.pixelColor(171, 10), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(341, 10), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(342, 10), QColor(0, 0, 255));
}

TEST(DisplayTest, FileTypesAcceptTheirGeometries) {
    EXPECT_FALSE(FileTypeSupportsGeometry(26, GeometryTypes::Tin, {Tag(0)}));
    EXPECT_TRUE(FileTypeSupportsGeometry(28, GeometryTypes::Tin, {Tag(2)}));
    EXPECT_FALSE(FileTypeSupportsGeometry(28, GeometryTypes::Tin, {Tag(0)}));
    EXPECT_TRUE(FileTypeSupportsGeometry(23, GeometryTypes::Segy2D, {}));
    EXPECT_FALSE(FileTypeSupportsGeometry(99, GeometryTypes::PointSet, {}));
}

TEST(DisplayTest, NumberedFileNamesNeverOverwrite) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString() + "/model.ts";
    // Starts as true so that the check below proves the flag is written for a free name too.
    bool renamed = true;
    EXPECT_EQ(UniqueFileName(base, &renamed), base);
    EXPECT_FALSE(renamed);
    // Opening for writing creates the empty file that makes the name taken.
    QFile(QString::fromStdString(base)).open(QIODevice::WriteOnly);
    EXPECT_EQ(UniqueFileName(base, &renamed), dir.path().toStdString() + "/model_01.ts");
    EXPECT_TRUE(renamed);
    QFile(dir.filePath(QStringLiteral("model_01.ts"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(UniqueFileName(base), dir.path().toStdString() + "/model_02.ts");
    EXPECT_EQ(NextNumberedFileName("out/model_07.ts"), "out/model_08.ts");
    EXPECT_EQ(NextNumberedFileName("out/_07.ts"), "out/_07_01.ts");  // three characters: not numbered
    // After 98 the number is not counted up; three characters replace it, so just the length and
    // the prefix are compared.
    const std::string random = NextNumberedFileName("out/model_98.ts");
    EXPECT_EQ(random.size(), std::string("out/model_abc.ts").size());
    EXPECT_EQ(random.rfind("out/model_", 0), 0u);
}

TEST(DisplayTest, ValuesConvertBothWays) {
    using namespace KYR::ClientUtils;
    TableAttributeDescPtr date(new TableAttributeDesc());
    date->type = KYR::DataType::Date;
    const QVariant text = QVariantFromTableAttributeVal(TableAttributeVal(date, std::int64_t(0)));
    // The cast throws unless the value holds exactly this type, so the round trip checks the type
    // as well as the 0.
    EXPECT_EQ(boost::any_cast<std::int64_t>(TableAttributeValAnyFromQVariant(text, KYR::DataType::Date)), 0);
    EXPECT_FALSE(QVariantFromTableAttributeVal(TableAttributeVal(date, boost::any())).isValid());
    TableAttributeDescPtr binary(new TableAttributeDesc());
    binary->type = KYR::DataType::Binary;
    EXPECT_THROW(QVariantFromTableAttributeVal(TableAttributeVal(binary, std::string("x"))),
                 KYR::exceptions::KYRRuntimeException);
    EXPECT_EQ(RenderSRSDescription(nullptr), QStringLiteral("<none>"));
    EXPECT_TRUE(IsSessionArchiveName(QStringLiteral("out/SessionArchive.xml")));
}

}  // namespace
