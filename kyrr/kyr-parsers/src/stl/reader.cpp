#include "kyr_parsers/stl/reader.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "../input_support.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::stl {
namespace {

constexpr std::string_view kTarget = "kyr_parsers::stl";
constexpr std::string_view kShort = "failed to fill whole buffer";

using detail::le32;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

/// Seeded per process, so that a file cannot aim its vertices at one slot.
std::uint64_t vertex_hash(const std::array<std::uint32_t, 3>& b) {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  return mix((std::uint64_t{b[0]} << 32 | b[1]) ^ seed) ^ mix(std::uint64_t{b[2]} + seed);
}

/// Joins vertices of equal bits: an open-addressing table of vertex indices.
class VertexIndex {
public:
  explicit VertexIndex(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, kEmpty);
  }
  std::uint32_t add(const std::array<std::uint32_t, 3>& bits, StlMesh& mesh) {
    if ((mesh.vertices.size() + 1) * 2 > slots_.size()) grow(mesh);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(bits) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == kEmpty) {
        const auto index = static_cast<std::uint32_t>(mesh.vertices.size());
        slots_[i] = index;
        keys_.push_back(bits);
        mesh.vertices.push_back({std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]), std::bit_cast<float>(bits[2])});
        return index;
      }
      if (keys_[s] == bits) return s;
    }
  }

private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  static std::size_t hash(const std::array<std::uint32_t, 3>& b) { return static_cast<std::size_t>(vertex_hash(b)); }
  void grow(const StlMesh&) {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t k = 0; k < keys_.size(); ++k)
      for (std::size_t i = hash(keys_[k]) & mask;; i = (i + 1) & mask)
        if (slots_[i] == kEmpty) {
          slots_[i] = k;
          break;
        }
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::array<std::uint32_t, 3>> keys_;
};

/// The 3 n vertices of a binary body joined by their bits, numbered in the order of their first
/// occurrence (what adding them one by one to a VertexIndex gives), in parallel: the occurrences
/// are split by hash into partitions, each partition is joined on its own in file order, and a
/// prefix count over the first occurrences numbers the vertices.
void join_binary_vertices(const char* body, std::uint64_t count, StlMesh& mesh) {
  const std::size_t n = static_cast<std::size_t>(3 * count);
  const auto at = [body](std::size_t i) { return body + (i / 3) * 50 + 12 + 12 * (i % 3); };
  const auto bits_at = [&](std::size_t i) {
    const char* v = at(i);
    return std::array<std::uint32_t, 3>{le32(v), le32(v + 4), le32(v + 8)};
  };
  const auto same = [&](std::size_t a, std::size_t b) {
    const char* x = at(a);
    const char* y = at(b);
    std::uint64_t x8, y8;
    std::uint32_t x4, y4;
    std::memcpy(&x8, x, 8);
    std::memcpy(&y8, y, 8);
    std::memcpy(&x4, x + 8, 4);
    std::memcpy(&y4, y + 8, 4);
    return x8 == y8 && x4 == y4;
  };
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  unsigned part_bits = 0;
  while (part_bits < 8 && (n >> part_bits) > 2 * kBlock) ++part_bits;
  const std::size_t parts = std::size_t{1} << part_bits;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  const auto part_of = [&](std::uint64_t h) { return part_bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - part_bits)); };

  // Occurrences by partition, in file order within each: counted per block, then placed.
  std::vector<std::uint32_t> offsets(blocks * parts, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::uint32_t* count_of = offsets.data() + b * parts;
    for (std::size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) ++count_of[part_of(vertex_hash(bits_at(i)))];
  });
  std::vector<std::size_t> part_begin(parts + 1, 0);
  std::size_t running = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    part_begin[p] = running;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint32_t c = offsets[b * parts + p];
      offsets[b * parts + p] = static_cast<std::uint32_t>(running);
      running += c;
    }
  }
  part_begin[parts] = running;
  std::vector<std::uint32_t> order(n);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::uint32_t* next = offsets.data() + b * parts;
    for (std::size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i)
      order[next[part_of(vertex_hash(bits_at(i)))]++] = static_cast<std::uint32_t>(i);
  });

  // Each partition joined on its own: every occurrence learns its first occurrence.
  std::vector<std::uint32_t> first(n);
  constexpr std::uint32_t kEmpty = 0xffffffffu;
  tbb::enumerable_thread_specific<std::vector<std::uint32_t>> tables;
  tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
    const std::size_t size = part_begin[p + 1] - part_begin[p];
    if (size == 0) return;
    std::size_t cap = 16;
    while (cap < size * 2) cap <<= 1;
    auto& slots = tables.local();
    slots.assign(cap, kEmpty);
    const std::size_t mask = cap - 1;
    for (std::size_t k = part_begin[p]; k < part_begin[p + 1]; ++k) {
      const std::uint32_t i = order[k];
      for (std::size_t s = vertex_hash(bits_at(i)) & mask;; s = (s + 1) & mask) {
        const std::uint32_t f = slots[s];
        if (f == kEmpty) {
          slots[s] = i;
          first[i] = i;
          break;
        }
        if (same(f, i)) {
          first[i] = f;
          break;
        }
      }
    }
  });

  // Vertex numbers in the order of first occurrence: counted per block, then given out.
  std::vector<std::size_t> block_base(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t c = 0;
    for (std::size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) c += first[i] == i;
    block_base[b + 1] = c;
  });
  for (std::size_t b = 0; b < blocks; ++b) block_base[b + 1] += block_base[b];
  mesh.vertices.resize(block_base[blocks]);
  // `order` now holds the number of each first occurrence.
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t next = block_base[b];
    for (std::size_t i = b * kBlock, e = std::min(n, i + kBlock); i < e; ++i) {
      if (first[i] != i) continue;
      const auto bits = bits_at(i);
      mesh.vertices[next] = {std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]), std::bit_cast<float>(bits[2])};
      order[i] = static_cast<std::uint32_t>(next++);
    }
  });
  mesh.faces.resize(static_cast<std::size_t>(count));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, static_cast<std::size_t>(count), kBlock / 3),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t t = r.begin(); t != r.end(); ++t)
                        for (std::size_t k = 0; k < 3; ++k) mesh.faces[t][k] = order[first[3 * t + k]];
                    });
}

Result<StlMesh> read_binary(std::string_view bytes) {
  if (bytes.size() < 84) return kyr_helper::fail_message(std::string(kShort));
  const std::uint64_t count = le32(bytes.data() + 80);
  // The count is checked against the size before any room is made for it.
  if (84 + 50 * count > bytes.size()) return kyr_helper::fail_message(std::string(kShort));
  StlMesh mesh;
  const char* body = bytes.data() + 84;
  if (3 * count < 0xffffffffu) {
    join_binary_vertices(body, count, mesh);
    return mesh;
  }
  mesh.faces.reserve(count);
  mesh.vertices.reserve(count / 2 + 3);
  VertexIndex index(count / 2 + 3);
  const char* p = body;
  for (std::uint64_t t = 0; t < count; ++t, p += 50) {
    std::array<std::uint32_t, 3> face;
    for (int k = 0; k < 3; ++k) {
      const char* v = p + 12 + 12 * k;
      face[k] = index.add({le32(v), le32(v + 4), le32(v + 8)}, mesh);
    }
    mesh.faces.push_back(face);
  }
  return mesh;
}

/// The tokens of a line as the messages show them: ["a", "b"].
std::string token_list(const std::vector<std::string_view>& tokens) {
  std::string s = "[";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) s += ", ";
    s += '"';
    for (char c : tokens[i]) {
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  return s + "]";
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

class AsciiReader {
public:
  explicit AsciiReader(std::string_view text) : rest_(text) {}

  /// The tokens of the next line that has any; false at the end.
  Result<bool> next(std::vector<std::string_view>& tokens) {
    for (;;) {
      if (rest_.empty()) return false;
      const auto lf = rest_.find('\n');
      std::string_view line = rest_.substr(0, lf);
      rest_ = lf == std::string_view::npos ? std::string_view{} : rest_.substr(lf + 1);
      if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())))
        return kyr_helper::fail_message("stream did not contain valid UTF-8");
      tokens.clear();
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
      }
      if (!tokens.empty()) return true;
    }
  }

private:
  std::string_view rest_;
};

Result<float> finite_f32(std::string_view t) {
  std::string_view w = t;
  bool negative = false;
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  float v = 0;
  const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  const bool nan_word = w.size() >= 3 && (w[0] | 0x20) == 'n';
  if (w.empty() || ptr != w.data() + w.size() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      (w.front() == '-' || w.front() == '+') || (nan_word && w.size() != 3))
    return kyr_helper::fail_message("invalid float literal");
  if (ec == std::errc::result_out_of_range) {
    const auto e = w.find_first_of("eE");
    v = (e != std::string_view::npos && e + 1 < w.size() && w[e + 1] == '-') ? 0.0f : INFINITY;
  }
  if (negative) v = -v;
  if (!std::isfinite(v))
    return kyr_helper::fail_message(fmt::format("expected finite f32, got {} which is {}",
                                                std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf"),
                                                std::isnan(v) ? "Nan" : "Infinite"));
  return v;
}

Status expect_tokens(AsciiReader& r, std::vector<std::string_view>& tokens,
                     std::initializer_list<std::string_view> want) {
  const std::vector<std::string_view> expected(want);
  KYR_TRY(bool more, r.next(tokens));
  if (!more) return kyr_helper::fail_message("EOF while expecting " + token_list(expected));
  if (tokens != expected)
    return kyr_helper::fail_message("expected " + token_list(expected) + ", got " + token_list(tokens));
  return {};
}

Result<StlMesh> read_ascii(std::string_view text) {
  // The first line names the solid.
  const auto lf = text.find('\n');
  AsciiReader r(lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1));
  StlMesh mesh;
  VertexIndex index(1024);
  std::vector<std::string_view> tokens;
  for (;;) {
    KYR_TRY(bool more, r.next(tokens));
    if (!more) return kyr_helper::fail_message("EOF while expecting facet or endsolid.");
    if (tokens.front() == "endsolid") {
      // Further solids join the same mesh; anything else after the last one is not read.
      auto another = r.next(tokens);
      if (another && *another && tokens.front() == "solid") continue;
      return mesh;
    }
    if (tokens.size() != 5 || tokens[0] != "facet" || tokens[1] != "normal")
      return kyr_helper::fail_message("invalid facet header: " + token_list(tokens));
    for (int k = 2; k < 5; ++k)
      if (auto n = finite_f32(tokens[k]); !n) return std::unexpected(std::move(n).error());
    KYR_TRY_VOID(expect_tokens(r, tokens, {"outer", "loop"}));
    std::array<std::uint32_t, 3> face;
    for (int c = 0; c < 3; ++c) {
      KYR_TRY(bool v, r.next(tokens));
      if (!v) return kyr_helper::fail_message("EOF while expecting vertex");
      if (tokens.size() != 4 || tokens[0] != "vertex")
        return kyr_helper::fail_message("vertex f32 f32 f32, got " + token_list(tokens));
      std::array<std::uint32_t, 3> bits;
      for (int k = 0; k < 3; ++k) {
        KYR_TRY(float x, finite_f32(tokens[k + 1]));
        bits[k] = std::bit_cast<std::uint32_t>(x);
      }
      face[c] = index.add(bits, mesh);
    }
    KYR_TRY_VOID(expect_tokens(r, tokens, {"endloop"}));
    KYR_TRY_VOID(expect_tokens(r, tokens, {"endfacet"}));
    mesh.faces.push_back(face);
  }
}

} // namespace

bool is_binary_stl(std::string_view bytes) {
  // A binary file whose header happens to begin with "solid ": its size fits its count exactly.
  if (bytes.size() >= 84 && bytes.size() == 84 + 50 * std::uint64_t{le32(bytes.data() + 80)}) return true;
  const auto lf = bytes.find('\n');
  std::string_view first = bytes.substr(0, lf);
  if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())))
    return true;
  // "solid" alone on its line (as several writers put it), or followed by any blank before the
  // name (a tab included), starts an ASCII file.
  while (!first.empty() && is_blank(first.back())) first.remove_suffix(1);
  return !(first == "solid" || (first.size() > 5 && first.substr(0, 5) == "solid" && is_blank(first[5])));
}

Result<StlMesh> read_stl(std::string_view bytes) { return is_binary_stl(bytes) ? read_binary(bytes) : read_ascii(bytes); }

Status STLParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto in, open_file(source, file_name));
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), {}, {}, detail::color_attributes(detail::kMeshGreen), false),
      {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY(auto bytes, detail::read_whole(*in));
  KYR_TRY(auto mesh, read_stl(bytes));
  for (const auto& v : mesh.vertices) {
    KYR_TRY(auto ignored, sink.push_point({double(v[0]), double(v[1]), double(v[2])}));
    (void)ignored;
  }
  for (const auto& f : mesh.faces) {
    const std::uint64_t tri[3] = {f[0], f[1], f[2]};
    KYR_TRY(auto ignored, sink.push_primitive(tri));
    (void)ignored;
  }
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

std::optional<std::string> file_stem(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (last.empty() || last == "..") return std::nullopt;
  if (last == ".") return std::nullopt;
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested) {
  {
    KYR_TRY(auto probe, open_file(source, file_name));
    (void)probe;
  }
  if (requested != FeatureGeometryType::Undefined && requested != FeatureGeometryType::Tin)
    return std::vector<GeometryFileHeader>{};
  auto stem = file_stem(file_name);
  if (!stem) return kyr_helper::fail_message("TIN-metadata");
  GeometryFileHeader h;
  h.name = std::move(*stem);
  h.feature_type = FeatureGeometryType::Tin;
  h.temporal_z_axis = std::nullopt; // either z-axis kind
  h.color = detail::kMeshGreen;
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace kyr_parsers::stl
