// The files an upload can take: every extension of the core's reader list is offered by the upload's
// file filters and read with the reader that lists it, and a VTK XML file chosen as the upload
// chooses it is read.

// The core's headers come before Qt's, whose keyword macros ("slots") they would not survive.
#include "kyr_parsers/registry.hpp"

#include "geometry_files.h"
#include "vtk_xml_fixtures.h"

#include "kyr_gui/main_window/main_window.h"

#include "kyr_api-3/file_records.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::kTriangleVtu;
using KYR::ClientUtils::FileBundle;
using KYR::ClientUtils::TextFileReader;
using KYR::Geometry::GeometryTypes;
using FT = KYR::Geometry::IFileSerialisable;

/// The extensions the upload's file filters name, over every geometry type of a class.
QSet<QString> offeredExtensions(const QtClientMainWindow& window) {
    QSet<QString> offered;
    const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    for (int type = 0; type <= 12; ++type)
        for (auto it = pattern.globalMatch(window.getOpenFileFilterList(GeometryTypes(type), {})); it.hasNext();)
            offered.insert(it.next().captured(1).toLower());
    return offered;
}

TEST(UploadFormatsTest, EveryExtensionOfTheReaderListIsOfferedAndReadWithItsReader) {
    QtClientMainWindow window;
    const QSet<QString> offered = offeredExtensions(window);
    int extensions = 0;
    for (const auto& record : kyr_parsers::reader_registry().records()) {
        for (const std::string_view extension : record.extensions) {
            const std::string ext(extension);
            SCOPED_TRACE(std::string(record.name) + " ." + ext);
            ++extensions;
            EXPECT_TRUE(offered.contains(QString::fromStdString(ext).toLower())) << "not offered by the upload's file filters";
            const std::string upper = QString::fromStdString(ext).toUpper().toStdString();
            for (const std::string& name : {"/data/file." + ext, "C:\\data\\FILE." + upper}) {
                FT::FileType type{};
                try {
                    type = TextFileReader::DetermineFileType(name);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    continue;
                }
                // The type read with is the reader's own format, or one that lists the extension too
                // (a SEG-Y file's line and point readers list its extensions as well).
                if (type == FT::SEGY) continue;  // read by its own scan, per geometry type
                const auto format = KYR::ClientUtils::GeometryFileFormat(type);
                ASSERT_TRUE(format) << name << " has no reader";
                const auto found = kyr_parsers::reader_registry().find(*format);
                ASSERT_TRUE(found.has_value()) << name;
                const auto* reading = *found;
                EXPECT_NE(std::find(reading->extensions.begin(), reading->extensions.end(), extension), reading->extensions.end())
                    << name << " is read by " << reading->name;
            }
        }
    }
    EXPECT_GT(extensions, 20);
}

// The other way round: every extension the file filters offer is of a file type the desktop
// tells from its name, and the reader of that type lists it (the desktop's own archives aside),
// so that nothing is offered without its reader.
TEST(UploadFormatsTest, EveryOfferedExtensionHasTheReaderThatListsIt) {
    QtClientMainWindow window;
    for (const QString& offered : offeredExtensions(window)) {
        const std::string ext = offered.toStdString();
        SCOPED_TRACE(ext);
        FT::FileType type{};
        try {
            type = TextFileReader::DetermineFileType("/data/file." + ext);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        if (type == FT::ARCHIVE) continue;  // read by the desktop itself, for the file it names
        const auto format = KYR::ClientUtils::GeometryFileFormat(type);
        ASSERT_TRUE(format) << "offered without a reader";
        const auto found = kyr_parsers::reader_registry().find(*format);
        ASSERT_TRUE(found.has_value());
        const auto& listed = (*found)->extensions;
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                                [&](std::string_view e) { return QString::fromUtf8(e.data(), int(e.size())).toLower() == offered; }))
            << "the reader " << (*found)->name << " does not list it";
    }
}

TEST(UploadFormatsTest, AVtkXmlFileIsReadAsTheUploadChoosesItsReader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("triangle.vtu")).toStdString();
    std::ofstream(path) << kTriangleVtu;
    const FT::FileType type = TextFileReader::DetermineFileType(path);
    EXPECT_EQ(type, FT::VTK);
    TextFileReader reader;
    reader.ReadWrappers(boost::make_shared<FileBundle>(path), type, GeometryTypes::Tin, nullptr);
    const auto geometries = reader.ReleaseWrapper();
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_EQ(geometries.front()->getGeometryType(), GeometryTypes::Tin);
}

}  // namespace
