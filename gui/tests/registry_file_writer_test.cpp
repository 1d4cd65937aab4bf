// Downloaded geometries written through the core's writer registry: whole outputs or nothing,
// names that stay in their folder, and refusals for what cannot be written.

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/registry_file_writer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using GT = KYR::Geometry::GeometryTypes;

KYR::Geometry::ClientGeometry geometry(std::string name, GT type, std::vector<KYR::Geometry::Point3> vertices) {
    KYR::Geometry::ClientGeometry g;
    g.name = std::move(name);
    g.geometryType = type;
    g.vertices = std::move(vertices);
    return g;
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RegistryFileWriterTest, WritesOneOutputPerCallInsideTheFolder) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    RegistryFileWriter writer;
    struct Case {
        const char* name;
        std::vector<KYR::Geometry::ClientGeometry> geometries;
        std::string stem;
        std::string file;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"points", {geometry("p", GT::PointSet, {{1, 2, 3}, {4, 5, 6}})}, "p", "p.SFS", "multipoint z ((1 2 3), (4 5 6))"},
        {"line", {geometry("l", GT::MultiLine, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})}, "l", "l.SFS",
         "multilinestring z ((0 0 0, 1 0 0, 2 0 0))"},
        {"class of points", {geometry("a", GT::PointSet, {{1, 1, 1}}), geometry("b", GT::PointSet, {{2, 2, 2}})}, "cls",
         "cls.SFS", "multipoint z ((1 1 1), (2 2 2))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto files = writer.write(dir.string(), c.stem, RequestFormats::SFS, c.geometries, nullptr);
        ASSERT_EQ(files, std::vector<std::string>{c.file});
        EXPECT_EQ(content(dir / c.file), c.text);
    }
    EXPECT_EQ(entries(dir), (std::set<std::string>{"p.SFS", "l.SFS", "cls.SFS"}));  // no staging folder left
}

TEST(RegistryFileWriterTest, RefusalsLeaveNoFileBehind) {
    QTemporaryDir tmp;
    const fs::path dir = tmp.path().toStdString();
    RegistryFileWriter writer;
    const auto one = std::vector{geometry("p", GT::PointSet, {{1, 2, 3}})};
    EXPECT_THROW(writer.write(dir.string(), "p", RequestFormats::DXF, one, nullptr), ex::KYRInvalidArgument);
    EXPECT_THROW(writer.write(dir.string(), "p", RequestFormats::SFS, {}, nullptr), ex::KYRInvalidArgument);
    EXPECT_THROW(writer.write((dir / "missing").string(), "p", RequestFormats::SFS, one, nullptr), ex::FileNotExists);
    EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
