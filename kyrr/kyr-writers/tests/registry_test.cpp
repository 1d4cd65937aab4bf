// The writer registry: a format added by its folder's record is found by format and by
// extension, a format without a folder is "not available", and the SFS writers are reached
// through it.

#include <gtest/gtest.h>

#include "kyr_writers/registry.hpp"
#include "kyr_writers/sfs/sfs_geometry_writer.hpp"

namespace kyr_writers {
namespace {

using kyr_geometry::BufferedGeometry;

/// A writer that writes one empty file named after the geometry.
class DummyWriter final : public GeometryWriter {
public:
  // The registry test compares this text to show that the record's factory built this class and
  // nothing else.
  std::string debug_text() const override { return "DummyWriter"; }
  Status write_file(OutputTarget& target, GeometrySource& source) const override {
    // Opening the file is the whole effect: nothing is written through the handle, and the name of
    // the geometry becomes the name of the file.
    KYR_TRY(auto file, target.open_file(source.name(), "dmy"));
    (void)file;
    return {};
  }
};

// The options tag is that of writer_options::Obj whatever format is passed, so a record made here
// for STL also carries the Obj tag. The factory ignores its options and cannot fail.
WriterFormat dummy_format(FileFormat format, std::vector<std::string_view> extensions) {
  return WriterFormat{format, "dummy", std::move(extensions), writer_options_tag<writer_options::Obj>(),
                      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
                        return std::make_unique<DummyWriter>();
                      }};
}

TEST(WriterRegistryTest, AFolderRecordIsFoundByFormatAndExtension) {
  WriterRegistry registry = make_writer_registry();
  // The extension "dmy" is shared with the STL record below, while "DMY2" belongs to this one
  // alone and is spelled in upper case to exercise lookup without regard to case.
  registry.add(dummy_format(FileFormat::OBJ, {"dmy", "DMY2"}));
  registry.add(dummy_format(FileFormat::STL, {"dmy"}));

  auto found = registry.find(FileFormat::OBJ);
  ASSERT_TRUE(found) << found.error().full();
  // The tag is compared as a literal number, so renumbering the option types fails here.
  EXPECT_EQ((*found)->options_tag, 16u);
  auto writer = (*found)->make(writer_options::Obj{});
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->debug_text(), "DummyWriter");

  // A leading dot and mixed case are both accepted: ".dMy" matches "dmy". The two records come
  // back in the order in which they were added.
  const auto by_ext = registry.find_by_extension(".dMy");
  ASSERT_EQ(by_ext.size(), 2u);
  EXPECT_EQ(by_ext[0]->format, FileFormat::OBJ);
  EXPECT_EQ(by_ext[1]->format, FileFormat::STL);
  ASSERT_EQ(registry.find_by_extension("dmy2").size(), 1u);
  // Extensions match as a whole, so sharing the start "dmy" is not enough, and an empty extension
  // matches no record.
  EXPECT_TRUE(registry.find_by_extension("dmy3").empty());
  EXPECT_TRUE(registry.find_by_extension("").empty());

  auto missing = registry.find(FileFormat::GLTF);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<kyr_helper::FormatNotAvailable>());
  EXPECT_EQ(missing.error().display(), "No writer of the file format GLTF is available in this build");

  // A format can be held by one record at most: the second OBJ record panics although its
  // extension is new.
  EXPECT_THROW(registry.add(dummy_format(FileFormat::OBJ, {"other"})), kyr_helper::Panic);
}

// A file that was not written comes back as a marker text. Two absent files would compare equal,
// which is why the test below also compares with the literal content.
std::string content(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

TEST(WriterRegistryTest, SfsWritersAreRegistered) {
  struct Case {
    FileFormat format;
    WriterOptionsAbi options;
    std::size_t tag;
    std::string_view extension;
    bool plus;
  };
  const Case cases[] = {{FileFormat::SFS, writer_options::Sfs{}, 1, "sfs", false},
                        {FileFormat::SFSPLUS, writer_options::SfsPlus{}, 2, "SFSP", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kyr_helper::name_of(c.format));
    auto found = writer_registry().find(c.format);
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_EQ((*found)->name, kyr_helper::name_of(c.format));
    EXPECT_EQ((*found)->options_tag, c.tag);
    EXPECT_EQ(c.options.tag(), c.tag);
    const auto by_ext = writer_registry().find_by_extension(c.extension);
    ASSERT_EQ(by_ext.size(), 1u);
    // Both lookups must return the same pointer, that is, the one record held by the registry.
    EXPECT_EQ(by_ext[0], *found);

    // The registered writer writes what the SFS writer itself writes.
    kyr_geometry::PointSet ps;
    ps.common.name = "model";
    ps.points = {{1, 2, 3}, {4, 5, 6}};
    auto made = (*found)->make(c.options);
    ASSERT_TRUE(made);
    MemoryWriter via_registry, direct;
    // The two writers get a source and a target each, so neither write can influence the other.
    InMemorySource a(BufferedGeometry::point_set(ps)), b(BufferedGeometry::point_set(ps));
    ASSERT_TRUE((*made)->write_file(via_registry, a));
    ASSERT_TRUE(sfs::SfsGeometryWriter(c.plus).write_file(direct, b));
    // The files are named with upper-case extensions, although the SFS format is looked up as
    // "sfs" above.
    const std::string main = c.plus ? "model.SFSP" : "model.SFS";
    EXPECT_EQ(content(via_registry, main), content(direct, main));
    EXPECT_EQ(content(via_registry, main), "multipoint z ((1 2 3), (4 5 6))");
  }
  // A format that only a reader handles.
  auto fdsn = writer_registry().find(FileFormat::FDSN);
  ASSERT_FALSE(fdsn);
  EXPECT_TRUE(fdsn.error().holds<kyr_helper::FormatNotAvailable>());
}

} // namespace
} // namespace kyr_writers
