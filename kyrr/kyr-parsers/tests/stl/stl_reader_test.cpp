// The STL reader and its header: form choice, vertex joining by bits, the messages of both forms,
// meshio's binary and ASCII files, a binary file whose header begins with "solid ", and the same
// geometry through the upload sinks.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/stl/reader.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "mesh_files/mesh_files.hpp"

namespace kyr_parsers::stl {
namespace {

using namespace kyr_parsers::mesh_test;
using V3 = std::array<float, 3>;

/// A binary STL of the facets (corners only; normals zero).
std::string binary(const std::vector<std::array<V3, 3>>& facets, std::string header = "", long count = -1) {
  header.resize(80, ' ');
  std::string s = header;
  const std::uint32_t n = count < 0 ? static_cast<std::uint32_t>(facets.size()) : static_cast<std::uint32_t>(count);
  s.append(reinterpret_cast<const char*>(&n), 4);
  for (const auto& f : facets) {
    const float normal[3] = {0, 0, 0};
    s.append(reinterpret_cast<const char*>(normal), 12);
    for (const auto& v : f) s.append(reinterpret_cast<const char*>(v.data()), 12);
    s.append(2, '\0');
  }
  return s;
}

const std::string kFacet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";

TEST(StlReader, FormChoice) {
  const std::string two = binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}, {V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}});
  struct Case {
    const char* label;
    std::string bytes;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"binary", two, true},
      {"binary with a header beginning \"solid \"", binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}}, "solid x\n"), true},
      {"ASCII \"solid name\"", "solid name\n" + kFacet + "endsolid\n", false},
      {"ASCII \"solid\" alone", "solid\r\n" + kFacet + "endsolid\n", false},
      {"ASCII \"solid\", a tab, the name", "solid\tname\n" + kFacet + "endsolid\n", false},
      {"ASCII, blanks before \"solid\"", "  solid name\n" + kFacet + "endsolid\n", false},
      {"ASCII, blank lines before \"solid\"", "\r\n\t\n solid name\n" + kFacet + "endsolid\n", false},
      {"ASCII \"SOLID\"", "SOLID NAME\n" + kFacet + "ENDSOLID\n", false},
      {"binary with a header beginning \" solid \"", binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}}, " solid x\n"), true},
      {"\"solidx\"", "solidx\n", true},
      {"\" solidx\"", " solidx\n", true},
      {"first line not UTF-8", "solid \xff\n" + kFacet, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_binary_stl(c.bytes), c.binary);
  }
}

TEST(StlReader, VerticesJoinedByTheirBits) {
  const float nz = -0.0f;
  auto mesh = read_stl(binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}},
                               {V3{1, 0, 0}, V3{0, 0, 0}, V3{nz, 1, 0}},
                               {V3{2, 2, 2}, V3{2, 2, 2}, V3{0, 0, 0}}}));
  ASSERT_TRUE(mesh) << mesh.error().full();
  ASSERT_EQ(mesh->vertices.size(), 5u);
  EXPECT_TRUE(std::signbit(mesh->vertices[3][0]));
  EXPECT_EQ(mesh->faces, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {1, 0, 3}, {4, 4, 0}}));
  auto empty = read_stl(binary({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->vertices.empty());
}

// A body large enough to be joined in many blocks and partitions: the numbering is the order of
// first occurrence and the faces refer to the vertices of their corners' bits, as a plain map
// from bits to the first number gives them.
TEST(StlReader, LargeBodyJoinedInFirstOccurrenceOrder) {
  constexpr int kSide = 330; // about 217,000 facets, 650,000 corners
  std::vector<std::array<V3, 3>> facets;
  for (int v = 0; v < kSide; ++v)
    for (int u = 0; u < kSide; ++u) {
      // -0 and +0 differ in their bits: the first row's corners come in both.
      const float x0 = u == 0 && v % 2 == 1 ? -0.0f : static_cast<float>(u);
      const V3 a{x0, float(v), 0}, b{float(u + 1), float(v), 0}, c{x0, float(v + 1), 0}, d{float(u + 1), float(v + 1), 0};
      facets.push_back({a, b, d});
      facets.push_back({d, c, a});
    }
  auto mesh = read_stl(binary(facets));
  ASSERT_TRUE(mesh) << mesh.error().full();
  std::map<std::array<std::uint32_t, 3>, std::uint32_t> numbers;
  std::vector<V3> vertices;
  std::vector<std::array<std::uint32_t, 3>> faces;
  for (const auto& f : facets) {
    std::array<std::uint32_t, 3> face{};
    for (int k = 0; k < 3; ++k) {
      const std::array<std::uint32_t, 3> bits{std::bit_cast<std::uint32_t>(f[k][0]), std::bit_cast<std::uint32_t>(f[k][1]),
                                              std::bit_cast<std::uint32_t>(f[k][2])};
      auto [it, fresh] = numbers.try_emplace(bits, static_cast<std::uint32_t>(vertices.size()));
      if (fresh) vertices.push_back(f[k]);
      face[k] = it->second;
    }
    faces.push_back(face);
  }
  ASSERT_EQ(mesh->vertices.size(), vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i)
    ASSERT_EQ(std::memcmp(mesh->vertices[i].data(), vertices[i].data(), 12), 0) << "vertex " << i;
  EXPECT_TRUE(mesh->faces == faces);
}

/// The corner bits of a float triple.
std::array<std::uint32_t, 3> bits_of(const V3& v) {
  return {std::bit_cast<std::uint32_t>(v[0]), std::bit_cast<std::uint32_t>(v[1]), std::bit_cast<std::uint32_t>(v[2])};
}
V3 from_bits(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return {std::bit_cast<float>(x), std::bit_cast<float>(y), std::bit_cast<float>(z)};
}

// Bodies of many facets (several blocks of the parallel join, and partitions), whose corners
// repeat near and far, joined exactly as adding the corners one by one to a map from their bits
// to the next number: the same vertices in the same order, the same faces. Counts that fill no
// whole block; bits that compare equal as floats but differ (-0 and +0, NaN payloads), and a
// read through a file and the in-memory sink that gives the same mesh, also for counts at and just
// past a run of the sink's pushes.
TEST(StlReader, ManyFacetsJoinedAsOneByOne) {
  struct Case {
    const char* label;
    std::size_t facets;
    std::function<V3(std::size_t corner)> vertex;
  };
  const auto pool = [](std::size_t size, std::uint64_t step) {
    return [size, step](std::size_t i) {
      const std::uint64_t k = (i * step + (i >> 7)) % size;
      return V3{static_cast<float>(k % 97), static_cast<float>(k / 97), 0.5f};
    };
  };
  // Bits that equal values do not tell apart, or that sit at the edges of the finite floats (NaN
  // and infinite vertices are refused: StlReader.Messages).
  const std::uint32_t edges[] = {0x00000001u, 0x80000001u, 0x007fffffu, 0x00800000u, 0x7f7fffffu, 0xff7fffffu};
  // The reader hands vertices and faces to the sink in runs of 4096.
  const auto first_of = [](std::size_t count) {
    return [count](std::size_t i) { return V3{static_cast<float>(i % count), 2, 3}; };
  };
  const std::vector<Case> cases = {
      {"one facet", 1, pool(2, 1)},
      {"one run of vertices and faces", 4096, first_of(4096)},
      {"one past a run", 4097, first_of(4097)},
      {"all distinct", 50003, [](std::size_t i) { return V3{static_cast<float>(i), 1, 2}; }},
      {"all equal", 40961, [](std::size_t) { return V3{3, 4, 5}; }},
      // a pool visited in a long stride: every vertex comes back in many blocks
      {"pool of 5,000", 60001, pool(5000, 7919)},
      {"neighbours of a strip", 24577, [](std::size_t i) { return V3{static_cast<float>((i / 3 + i % 3) / 2), 0, 1}; }},
      {"-0 and +0", 30001,
       [](std::size_t i) {
         const float zero = (i * 2654435761u >> 5) % 2 ? -0.0f : 0.0f;
         return V3{zero, static_cast<float>(i % 211), (i / 5) % 2 ? zero : -zero};
       }},
      {"subnormal and extreme bits", 30001,
       [&edges](std::size_t i) {
         return from_bits(edges[i % 6], edges[(i / 6) % 6], std::bit_cast<std::uint32_t>(static_cast<float>(i % 1013)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::array<V3, 3>> facets(c.facets);
    for (std::size_t t = 0; t < c.facets; ++t)
      for (std::size_t k = 0; k < 3; ++k) facets[t][k] = c.vertex(3 * t + k);
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> numbers;
    std::vector<std::array<std::uint32_t, 3>> vertices, faces;
    for (const auto& f : facets) {
      std::array<std::uint32_t, 3> face{};
      for (std::size_t k = 0; k < 3; ++k) {
        auto [it, fresh] = numbers.try_emplace(bits_of(f[k]), static_cast<std::uint32_t>(vertices.size()));
        if (fresh) vertices.push_back(bits_of(f[k]));
        face[k] = it->second;
      }
      faces.push_back(face);
    }
    const std::string bytes = binary(facets);
    auto mesh = read_stl(bytes);
    ASSERT_TRUE(mesh) << mesh.error().full();
    ASSERT_EQ(mesh->vertices.size(), vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) ASSERT_EQ(bits_of(mesh->vertices[i]), vertices[i]) << "vertex " << i;
    ASSERT_TRUE(mesh->faces == faces);

    Dir dir("stl-join");
    dir.write("many.stl", bytes);
    auto g = parse_file_in_memory(STLParser(), dir.source(), "many.stl");
    ASSERT_TRUE(g) << g.error().full();
    const Tin tin = tin_of(parts(*g)[0]);
    ASSERT_EQ(tin.points.size(), vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const V3 v = from_bits(vertices[i][0], vertices[i][1], vertices[i][2]);
      ASSERT_EQ(std::memcmp(&tin.points[i], std::array<double, 3>{v[0], v[1], v[2]}.data(), 24), 0) << "point " << i;
    }
    ASSERT_EQ(tin.triangles.size(), faces.size());
    for (std::size_t t = 0; t < faces.size(); ++t)
      ASSERT_EQ(tin.triangles[t], (Triangle{faces[t][0], faces[t][1], faces[t][2]})) << "triangle " << t;
  }
}

TEST(StlReader, Messages) {
  const std::string head = "solid s\n";
  // The reason, and the place that the parser appends after the file's name: the line at which
  // an ASCII reading stood, the triangle record that a binary file's end cuts, or the byte at
  // which it ends within the header.
  struct Case {
    const char* label;
    std::string bytes;
    std::string message;
    std::string place;
  };
  const std::vector<Case> cases = {
      {"empty", "", "failed to fill whole buffer", "byte 0"},
      {"short binary", std::string(83, 'x'), "failed to fill whole buffer", "byte 83"},
      {"count beyond the size", binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}}, "", 3000000000L),
       "The binary STL header declares 3000000000 triangles, but the file holds 1 (after the 84 bytes of the header, "
       "50 bytes: 1 whole triangle record of 50 bytes)",
       "triangle 2"},
      {"count beyond a cut record", binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}}, "", 2) + std::string(20, '\0'),
       "The binary STL header declares 2 triangles, but the file holds 1 (after the 84 bytes of the header, 70 bytes: "
       "1 whole triangle record of 50 bytes and 20 bytes of one more)",
       "triangle 2"},
      // A binary vertex of no finite number, refused as the text forms refuse it (a normal is not kept).
      {"binary NaN vertex",
       binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, 0}}, {V3{0, 0, 0}, V3{1, NAN, 0}, V3{0, 1, 0}}}),
       "expected finite f32, got NaN which is Nan", "triangle 2"},
      {"binary infinite vertex", binary({{V3{0, 0, 0}, V3{1, 0, 0}, V3{0, 1, -INFINITY}}}),
       "expected finite f32, got -inf which is Infinite", "triangle 1"},
      {"no endsolid", head, "EOF while expecting facet or endsolid.", "line 1"},
      {"facet header", head + "facet 0 0 1\n", "invalid facet header: [\"facet\", \"0\", \"0\", \"1\"]", "line 2"},
      {"outer loop missing", head + "facet normal 0 0 1\n", "EOF while expecting [\"outer\", \"loop\"]", "line 2"},
      {"outer loop wrong", head + "facet normal 0 0 1\nouter\n", "expected [\"outer\", \"loop\"], got [\"outer\"]",
       "line 3"},
      {"vertex missing", head + "facet normal 0 0 1\nouter loop\n", "EOF while expecting vertex", "line 3"},
      {"vertex wrong", head + "facet normal 0 0 1\nouter loop\nvertex 1 2\n",
       "vertex f32 f32 f32, got [\"vertex\", \"1\", \"2\"]", "line 4"},
      {"bad number", head + "facet normal 0 0 1\nouter loop\nvertex 1 2 x\n", "invalid float literal", "line 4"},
      {"infinite", head + "facet normal 0 0 1\nouter loop\nvertex 1 2 inf\n",
       "expected finite f32, got inf which is Infinite", "line 4"},
      {"nan normal", head + "facet normal 0 NaN 1\n", "expected finite f32, got NaN which is Nan", "line 2"},
      {"endloop missing", head + "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nendfacet\n",
       "expected [\"endloop\"], got [\"endfacet\"]", "line 7"},
      {"blank lines counted", head + "\n\r\n  \nfacet normal 0 0 1\nouter loop\nvertex 1 2 x\n", "invalid float literal",
       "line 7"},
      {"later line not UTF-8", head + "facet normal 0 0 \xff\n", "stream did not contain valid UTF-8", "line 2"},
      {"blank lines before solid counted", "\n \n" + head + "facet 0 0 1\n",
       "invalid facet header: [\"facet\", \"0\", \"0\", \"1\"]", "line 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = read_stl(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    Dir dir("stl-messages");
    dir.write("bad.stl", c.bytes);
    auto g = parse_file_in_memory(STLParser(), dir.source(), "bad.stl");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.message + " (bad.stl, " + c.place + ")");
    ASSERT_TRUE(g.error().input_location());
    EXPECT_EQ(g.error().input_location()->file, "bad.stl");
  }
  // Each of the three numbers of the facet normal and of each corner, in the second facet, not a
  // number, infinite or NaN: the file is refused with the number parser's message.
  const auto facet = [](std::size_t line, std::size_t component, const std::string& word) {
    std::array<std::array<std::string, 3>, 4> numbers{{{"0", "0", "1"}, {"0", "0", "0"}, {"1", "0", "0"}, {"0", "1", "0"}}};
    numbers[line][component] = word;
    const auto three = [&](std::size_t l) { return numbers[l][0] + " " + numbers[l][1] + " " + numbers[l][2]; };
    return "facet normal " + three(0) + "\nouter loop\nvertex " + three(1) + "\nvertex " + three(2) + "\nvertex " +
           three(3) + "\nendloop\nendfacet\n";
  };
  ASSERT_TRUE(read_stl(head + kFacet + facet(0, 0, "0") + "endsolid s\n"));
  for (std::size_t line = 0; line < 4; ++line)
    for (std::size_t component = 0; component < 3; ++component)
      for (const auto& [word, message] : {std::pair<std::string, std::string>{"x", "invalid float literal"},
                                          {"1.5.2", "invalid float literal"},
                                          {"-inf", "expected finite f32, got -inf which is Infinite"},
                                          {"nan", "expected finite f32, got NaN which is Nan"}}) {
        const std::string bad = facet(line, component, word);
        SCOPED_TRACE(bad);
        auto r = read_stl(head + kFacet + bad + "endsolid s\n");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), message);
      }
  // Every solid of the file joins the one mesh; blank lines are skipped; text after the last
  // solid that starts no new one is not read.
  auto both = read_stl(head + "\n  \n" + kFacet + "endsolid s\nsolid t\n" + kFacet + "endsolid\nmade by x\n\xff");
  ASSERT_TRUE(both) << both.error().full();
  EXPECT_EQ(both->faces.size(), 2u);
  EXPECT_EQ(both->vertices.size(), 3u) << "equal corners of both solids are joined";
}

/// The triangles of the OBJ that `assimp export` makes of a file, each as its three corners.
std::vector<std::array<V3, 3>> assimp_triangles(const std::filesystem::path& stl) {
  const auto obj = stl.parent_path() / (stl.stem().string() + ".obj");
  const auto run = kyr_testing::run_program("assimp", {"export", stl.string(), obj.string()});
  EXPECT_TRUE(run.ok()) << run.output;
  std::ifstream in(obj);
  std::vector<V3> v;
  std::vector<std::array<V3, 3>> triangles;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      V3 p{};
      words >> p[0] >> p[1] >> p[2];
      v.push_back(p);
    } else if (kind == "f") {
      std::array<V3, 3> t{};
      for (auto& corner : t) {
        std::string ref;
        words >> ref;
        corner = v.at(std::stoul(ref) - 1);
      }
      triangles.push_back(t);
    }
  }
  return triangles;
}

std::vector<std::array<V3, 3>> triangles_of(const StlMesh& mesh) {
  std::vector<std::array<V3, 3>> out;
  for (const auto& f : mesh.faces) out.push_back({mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]});
  return out;
}

// ASCII files as other writers make them: blanks or blank lines before "solid", keywords in
// upper or mixed case. Each reads as its plain lower-case form does, which assimp reads as we do;
// where assimp (5.2) reads the form itself (blanks before "solid", not upper case), it reads the
// same triangles.
TEST(StlReader, AsciiFormsOfOtherWriters) {
  const auto text = [](std::string_view solid, std::array<std::string_view, 6> words, std::string_view endsolid) {
    // words: facet normal, outer loop, vertex, endloop, endfacet, and the lead of each line.
    std::string s = std::string(solid) + "\n";
    const std::array<std::array<const char*, 3>, 2> corners = {{{"0 0 0", "2.5 0 0", "0 3 1"}, {"2.5 0 0", "2.5 3 0", "0 3 1"}}};
    for (const auto& facet : corners) {
      s += std::string(words[5]) + std::string(words[0]) + " 0 0 1\n" + std::string(words[5]) + std::string(words[1]) + "\n";
      for (const char* c : facet) s += std::string(words[5]) + "  " + std::string(words[2]) + " " + c + "\n";
      s += std::string(words[5]) + std::string(words[3]) + "\n" + std::string(words[5]) + std::string(words[4]) + "\n";
    }
    return s + std::string(endsolid) + "\n";
  };
  const std::array<std::string_view, 6> lower = {"facet normal", "outer loop", "vertex", "endloop", "endfacet", ""};
  const std::array<std::string_view, 6> upper = {"FACET NORMAL", "OUTER LOOP", "VERTEX", "ENDLOOP", "ENDFACET", "  "};
  const std::array<std::string_view, 6> upper_loop = {"facet normal", "OUTER LOOP", "VERTEX", "ENDLOOP", "ENDFACET", " "};
  const std::array<std::string_view, 6> mixed = {"Facet Normal", "Outer Loop", "Vertex", "EndLoop", "EndFacet", "\t"};
  struct Case {
    const char* label;
    std::string bytes;
    bool assimp_reads;
  };
  const std::vector<Case> cases = {
      {"blanks before solid", text("   solid part", lower, "endsolid part"), true},
      {"upper-case loop keywords", text("solid part", upper_loop, "ENDSOLID part"), false},
      {"blank lines and a tab before solid", text("\n\r\n\tsolid part", lower, "endsolid part"), false},
      {"upper case throughout", text(" SOLID PART", upper, "ENDSOLID PART"), false},
      {"mixed case", text("Solid part", mixed, "EndSolid part"), false},
  };
  auto plain = read_stl(text("solid part", lower, "endsolid part"));
  ASSERT_TRUE(plain) << plain.error().display();
  ASSERT_EQ(plain->faces.size(), 2u);
  EXPECT_EQ(plain->vertices.size(), 4u);
  Dir dir("stl-forms");
  dir.write("plain.stl", text("solid part", lower, "endsolid part"));
  EXPECT_EQ(assimp_triangles(dir.path() / "plain.stl"), triangles_of(*plain));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(is_binary_stl(c.bytes));
    auto mesh = read_stl(c.bytes);
    ASSERT_TRUE(mesh) << mesh.error().display();
    EXPECT_EQ(mesh->vertices, plain->vertices);
    EXPECT_EQ(mesh->faces, plain->faces);
    dir.write("form.stl", c.bytes);
    auto g = parse_file_in_memory(STLParser(), dir.source(), "form.stl");
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(tin_of(parts(*g)[0]).triangles.size(), 2u);
    if (c.assimp_reads) {
      EXPECT_EQ(assimp_triangles(dir.path() / "form.stl"), triangles_of(*mesh));
    }
  }
}

// A file without facets (an ASCII solid that ends at once, solids that all do, a binary count of
// 0) is refused naming the file, before anything reaches the sink: an empty TIN could be neither
// seen nor downloaded again.
TEST(StlReader, FilesWithoutFacetsAreRefused) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"ASCII solid without facets", "solid x\nendsolid x\n"},
      {"two ASCII solids without facets", "solid a\n\nendsolid a\nsolid b\nendsolid b\n"},
      {"binary count of 0", binary({})},
      {"binary count of 0 and a header beginning \"solid \"", binary({}, "solid x\n")},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(read_stl(bytes)) << "the mesh reader reads an empty mesh";
    Dir dir("stl-empty");
    dir.write("empty.stl", bytes);
    for (const FileSource& source : {dir.source(), FileSource{cache_of({{"empty.stl", bytes}})}}) {
      kyr_parsers::testing::RecordingSink sink;
      auto g = STLParser().parse_file(source, "empty.stl", sink);
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), "File (type: STL) cannot be parsed into a valid geometry: NoFacets (empty.stl: the "
                                     "file holds no facet, and a TIN needs at least one triangle).");
      EXPECT_TRUE(sink.calls().empty()) << "no empty TIN reaches the sink";
    }
  }
  // One facet is enough.
  EXPECT_TRUE(parse_file_in_memory(STLParser(), cache_of({{"one.stl", "solid x\n" + kFacet + "endsolid x\n"}}),
                                   "one.stl"));
}

TEST(StlReader, GeometryAndHeader) {
  Dir dir;
  dir.write("part.v2.stl", "solid s\n" + kFacet + "endsolid\n");
  auto g = parse_file_in_memory(STLParser(), dir.source(), "part.v2.stl");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "part.v2.stl");
  EXPECT_EQ(g->common().attributes.at(0).second,
            kyr_geometry::ObjectAttributeValue::color(kyr_geometry::color::Color{1, 0, 1, 0}));
  ASSERT_EQ(parts(*g).size(), 1u);
  EXPECT_EQ(tin_of(parts(*g)[0]).triangles, (std::vector<Triangle>{{0, 1, 2}}));
  auto from_cache = parse_file_in_memory(STLParser(), cache_of({{"part.v2.stl", "solid s\n" + kFacet + "endsolid\n"}}),
                                         "part.v2.stl");
  ASSERT_TRUE(from_cache);
  EXPECT_EQ(*g, *from_cache);

  auto h = parse_header(dir.source(), "part.v2.stl", FeatureGeometryType::Undefined);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].name, "part.v2");
  EXPECT_EQ((*h)[0].color, (kyr_geometry::color::Color{1, 0, 1, 0}));
  EXPECT_EQ((*h)[0].temporal_z_axis, std::nullopt);
  EXPECT_TRUE(parse_header(dir.source(), "part.v2.stl", FeatureGeometryType::PointSet)->empty());
  EXPECT_FALSE(parse_header(dir.source(), "gone.stl", FeatureGeometryType::PointSet));
  struct Stem {
    std::string_view name;
    std::optional<std::string> stem;
  };
  for (const Stem& s : std::initializer_list<Stem>{{"a/b\\c.d.stl", "c.d"}, {".hidden", ".hidden"}, {"plain", "plain"},
                                                   {"", std::nullopt}, {"x/..", std::nullopt}})
    EXPECT_EQ(file_stem(s.name), s.stem) << s.name;
}

TEST(StlReader, MeshioFiles) {
  auto parser = make_file_parser(FileFormat::STL, {});
  ASSERT_TRUE(parser);
  for (const char* file : {"grid_bin.stl", "grid_ascii.stl"}) {
    SCOPED_TRACE(file);
    auto g = parse_file_in_memory(**parser, InputDirectory{generated()}, file);
    ASSERT_TRUE(g) << g.error().full();
    expect_meshio_triangles(tin_of(parts(*g)[0]), file);
  }
  // meshio's ASCII text twice in one file: both solids, in file order; and its text with a tab
  // between "solid" and the name.
  auto two = parse_file_in_memory(**parser, InputDirectory{generated()}, "two_solids.stl");
  ASSERT_TRUE(two) << two.error().full();
  const Tin both = tin_of(parts(*two)[0]);
  ASSERT_EQ(both.points.size(), 6u);
  EXPECT_EQ(both.triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_EQ(both.points[3].x, double(1010.3f));
  auto tab = parse_file_in_memory(**parser, InputDirectory{generated()}, "tab_solid.stl");
  ASSERT_TRUE(tab) << tab.error().full();
  EXPECT_EQ(tin_of(parts(*tab)[0]).triangles, (std::vector<Triangle>{{0, 1, 2}}));
  // A binary file whose header begins with "solid ": read as binary, the shared edge joined.
  auto solid = parse_file_in_memory(**parser, InputDirectory{generated()}, "solid_header.stl");
  ASSERT_TRUE(solid) << solid.error().full();
  const Tin t = tin_of(parts(*solid)[0]);
  EXPECT_EQ(t.points.size(), 4u);
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}}));
}

template <typename S>
class StlUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(StlUpload, FeatureStreams);

TYPED_TEST(StlUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  std::vector<std::array<V3, 3>> facets;
  for (int j = 0; j < 50; ++j)
    for (int i = 0; i < 50; ++i) {
      const float x = static_cast<float>(i), y = static_cast<float>(j), z = static_cast<float>((i * j) % 5);
      facets.push_back({V3{x, y, z}, V3{x + 1, y, z}, V3{x, y + 1, z}});
      facets.push_back({V3{x + 1, y, z}, V3{x + 1, y + 1, z}, V3{x, y + 1, z}});
    }
  const std::string bytes = binary(facets);
  Dir dir("stl-upload");
  dir.write("grid.stl", bytes);
  const FileSource sources[] = {dir.source(), cache_of({{"grid.stl", bytes}})};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, STLParser(), source, "grid.stl");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, STLParser(), source, "grid.stl");
  }
}

} // namespace
} // namespace kyr_parsers::stl
