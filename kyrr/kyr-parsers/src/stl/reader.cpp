#include "kyr_parsers/stl/reader.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "../file_bytes.hpp"
#include "../input_support.hpp"
#include "../located.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/huge_pages.hpp"
#include "kyr_helper/mix64.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::stl {
namespace {

constexpr std::string_view kTarget = "kyr_parsers::stl";
constexpr std::string_view kShort = "failed to fill whole buffer";

using detail::le32;

using kyr_helper::mix64;

/// Seeded per process, so that a file cannot aim its vertices at one slot.
std::uint64_t vertex_hash(const std::array<std::uint32_t, 3>& b) {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  return mix64((std::uint64_t{b[0]} << 32 | b[1]) ^ seed) ^ mix64(std::uint64_t{b[2]} + seed);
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

/// The 12 bytes of a corner, compared and hashed as they stand (equal bytes are equal words).
struct CornerKey {
  std::uint64_t lo;
  std::uint32_t hi;
  friend bool operator==(const CornerKey&, const CornerKey&) = default;
};

inline CornerKey corner_key(const char* v) {
  CornerKey k;
  std::memcpy(&k.lo, v, 8);
  std::memcpy(&k.hi, v + 8, 4);
  return k;
}

inline std::uint64_t corner_hash(const CornerKey& k, std::uint64_t seed) { return mix64(k.lo ^ seed) ^ mix64(k.hi + seed); }

/// A distinct corner of a block on its way to its partition: its bytes and its block vertex.
struct PartitionEntry {
  std::uint64_t lo;
  std::uint32_t hi;
  std::uint32_t block_vertex;
};
static_assert(sizeof(PartitionEntry) == 16);

/// The joined mesh of a binary body, in arrays that are filled in parallel without being cleared
/// first.
struct JoinedMesh {
  std::unique_ptr<std::array<float, 3>[]> vertices;
  std::size_t vertex_count = 0;
  std::unique_ptr<std::array<std::uint32_t, 3>[]> faces;
  std::size_t face_count = 0;
};

/// An array of `n` values that are written before they are read. `huge`: an array read at random
/// is given huge pages where the system allows (fewer misses of the address translation).
template <typename T>
std::unique_ptr<T[]> uninitialised(std::size_t n, bool huge = false) {
  auto p = std::make_unique_for_overwrite<T[]>(n);
  if (huge) kyr_helper::prefer_huge_pages(p.get(), n * sizeof(T));
  return p;
}

std::size_t table_capacity(std::size_t entries) {
  std::size_t cap = 16;
  while (cap < entries * 2) cap <<= 1;
  return cap;
}

constexpr std::uint32_t kEmpty = 0xffffffffu;
constexpr std::size_t kBlockFacets = std::size_t{1} << 13;

/// What the steps of the join share: the body and its blocks and partitions, and the arrays
/// indexed by block vertex number. Pages of the gaps after each block's vertices are never
/// touched. `occurrence` first holds a block vertex's first corner, later (for the first ones of
/// their bits) its final number; `representative` first holds where its partition entry went,
/// later its representative.
/// The partition of a hash: its top `part_bits` bits.
auto partition_of(unsigned part_bits) {
  return [part_bits](std::uint64_t h) {
    return part_bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - part_bits));
  };
}

struct Join {
  const char* body;
  std::uint64_t seed;
  std::size_t count, blocks;
  unsigned part_bits;
  std::size_t parts;
  std::unique_ptr<std::uint32_t[]> occurrence, representative;
  std::vector<std::uint32_t> block_vertices;
  /// Per block and partition: first the block's entries of the partition, then where they go.
  std::vector<std::uint32_t> offsets;
  std::vector<std::size_t> part_begin;
  std::unique_ptr<PartitionEntry[]> entries;

  const char* corner(std::size_t i) const { return body + (i / 3) * 50 + 12 + 12 * (i % 3); }
};

/// The blocks and partitions of a body of `count` facets, and the arrays the steps fill.
Join plan_join(const char* body, std::uint64_t seed, std::size_t count) {
  const std::size_t n = 3 * count;
  const std::size_t blocks = (count + kBlockFacets - 1) / kBlockFacets;
  // About 2^16 corners per partition, at most 2^12 partitions, and at most 2^22 counters of
  // block entries per partition (very large bodies get fuller partitions instead).
  unsigned part_bits = 0;
  while (part_bits < 12 && (n >> part_bits) > (std::size_t{1} << 16) && (blocks << (part_bits + 1)) <= (std::size_t{1} << 22))
    ++part_bits;
  const std::size_t parts = std::size_t{1} << part_bits;
  return Join{body,  seed, count, blocks, part_bits, parts, uninitialised<std::uint32_t>(n), uninitialised<std::uint32_t>(n),
              std::vector<std::uint32_t>(blocks), std::vector<std::uint32_t>(blocks * parts, 0), {}, {}};
}

/// Step 1: each block joins its own corners in a small table, numbering its block vertices in
/// the order of their first occurrence in the block; the faces take those numbers for now.
void join_within_blocks(Join& j, JoinedMesh& mesh) {
  struct BlockTable {
    std::vector<std::uint32_t> slots;
    std::vector<CornerKey> keys;
  };
  tbb::enumerable_thread_specific<BlockTable> block_tables;
  const char* const body = j.body;
  const std::uint64_t seed = j.seed;
  const std::size_t count = j.count, parts = j.parts;
  const auto part_of = partition_of(j.part_bits);
  tbb::parallel_for(std::size_t{0}, j.blocks, [&](std::size_t b) {
    const std::size_t t0 = b * kBlockFacets, t1 = std::min(count, t0 + kBlockFacets);
    auto& table = block_tables.local();
    const std::size_t cap = table_capacity(3 * (t1 - t0));
    table.slots.assign(cap, kEmpty);
    table.keys.clear();
    const std::size_t mask = cap - 1;
    std::uint32_t* in_part = j.offsets.data() + b * parts;
    std::uint32_t* first = j.occurrence.get() + 3 * t0;
    for (std::size_t t = t0; t < t1; ++t) {
      const char* facet = body + t * 50 + 12;
      for (std::size_t c = 0; c < 3; ++c) {
        const CornerKey k = corner_key(facet + 12 * c);
        const std::uint64_t h = corner_hash(k, seed);
        for (std::size_t s = h & mask;; s = (s + 1) & mask) {
          std::uint32_t id = table.slots[s];
          if (id == kEmpty) {
            id = static_cast<std::uint32_t>(table.keys.size());
            table.slots[s] = id;
            table.keys.push_back(k);
            first[id] = static_cast<std::uint32_t>(3 * t + c);
            ++in_part[part_of(h)];
          } else if (!(table.keys[id] == k)) {
            continue;
          }
          mesh.faces[t][c] = id;
          break;
        }
      }
    }
    j.block_vertices[b] = static_cast<std::uint32_t>(table.keys.size());
  });
}

/// Step 2: the block vertices go by their hash into partitions, partition p holding, block after
/// block, each block's entries of p (so each partition's entries are in number order).
void fill_partitions(Join& j) {
  j.part_begin.assign(j.parts + 1, 0);
  std::size_t running = 0;
  for (std::size_t p = 0; p < j.parts; ++p) {
    j.part_begin[p] = running;
    for (std::size_t b = 0; b < j.blocks; ++b) {
      const std::uint32_t c = j.offsets[b * j.parts + p];
      j.offsets[b * j.parts + p] = static_cast<std::uint32_t>(running);
      running += c;
    }
  }
  j.part_begin[j.parts] = running;
  j.entries = uninitialised<PartitionEntry>(running, true);
  const std::uint64_t seed = j.seed;
  const auto part_of = partition_of(j.part_bits);
  tbb::parallel_for(std::size_t{0}, j.blocks, [&](std::size_t b) {
    std::uint32_t* next = j.offsets.data() + b * j.parts;
    const std::size_t base = 3 * b * kBlockFacets;
    for (std::size_t v = base, e = base + j.block_vertices[b]; v < e; ++v) {
      const CornerKey k = corner_key(j.corner(j.occurrence[v]));
      const std::uint32_t r = next[part_of(corner_hash(k, seed))]++;
      j.entries[r] = {k.lo, k.hi, static_cast<std::uint32_t>(v)};
      j.representative[v] = r; // for now where its entry went
    }
  });
}

/// Step 3: each partition is joined on its own in a table that fits in the cache: an entry whose
/// bits came before takes the first one's block vertex (in its place, so that the partition is
/// written in order).
void join_partitions(Join& j) {
  tbb::enumerable_thread_specific<std::vector<std::uint32_t>> part_tables;
  const std::uint64_t seed = j.seed;
  PartitionEntry* const entries = j.entries.get();
  tbb::parallel_for(std::size_t{0}, j.parts, [&](std::size_t p) {
    const std::size_t begin = j.part_begin[p], end = j.part_begin[p + 1];
    if (begin == end) return;
    const std::size_t cap = table_capacity(end - begin);
    auto& slots = part_tables.local();
    slots.assign(cap, kEmpty);
    const std::size_t mask = cap - 1;
    for (std::size_t r = begin; r < end; ++r) {
      PartitionEntry& e = entries[r];
      for (std::size_t s = corner_hash({e.lo, e.hi}, seed) & mask;; s = (s + 1) & mask) {
        const std::uint32_t f = slots[s];
        if (f == kEmpty) {
          slots[s] = static_cast<std::uint32_t>(r);
          break;
        }
        if (entries[f].lo == e.lo && entries[f].hi == e.hi) {
          e.block_vertex = entries[f].block_vertex;
          break;
        }
      }
    }
  });
}

/// Step 4: each block gathers its vertices' representatives back from the partitions; the
/// representatives, counted per block and summed, get the final numbers in order, and their
/// coordinates become the mesh's vertices.
void number_vertices(Join& j, JoinedMesh& mesh) {
  std::vector<std::size_t> vertex_base(j.blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, j.blocks, [&](std::size_t b) {
    const std::size_t base = 3 * b * kBlockFacets;
    std::size_t c = 0;
    for (std::size_t v = base, e = base + j.block_vertices[b]; v < e; ++v) {
      const std::uint32_t r = j.entries[j.representative[v]].block_vertex;
      j.representative[v] = r;
      c += r == v;
    }
    vertex_base[b + 1] = c;
  });
  j.entries.reset();
  for (std::size_t b = 0; b < j.blocks; ++b) vertex_base[b + 1] += vertex_base[b];
  mesh.vertex_count = vertex_base[j.blocks];
  mesh.vertices = uninitialised<std::array<float, 3>>(mesh.vertex_count);
  tbb::parallel_for(std::size_t{0}, j.blocks, [&](std::size_t b) {
    const std::size_t base = 3 * b * kBlockFacets;
    std::size_t next = vertex_base[b];
    for (std::size_t v = base, e = base + j.block_vertices[b]; v < e; ++v) {
      if (j.representative[v] != v) continue;
      const char* corner = j.corner(j.occurrence[v]);
      mesh.vertices[next] = {detail::lef32(corner), detail::lef32(corner + 4), detail::lef32(corner + 8)};
      j.occurrence[v] = static_cast<std::uint32_t>(next++);
    }
  });
}

/// Step 5: each block's corners get the final number of their block vertex's representative.
void renumber_faces(const Join& j, JoinedMesh& mesh) {
  tbb::enumerable_thread_specific<std::vector<std::uint32_t>> numbers;
  tbb::parallel_for(std::size_t{0}, j.blocks, [&](std::size_t b) {
    const std::size_t base = 3 * b * kBlockFacets;
    auto& number = numbers.local();
    number.resize(j.block_vertices[b]);
    for (std::size_t l = 0; l < number.size(); ++l) {
      const std::uint32_t r = j.representative[base + l];
      number[l] = j.occurrence[r];
    }
    for (std::size_t t = b * kBlockFacets, e = std::min(j.count, t + kBlockFacets); t < e; ++t)
      for (auto& v : mesh.faces[t]) v = number[v];
  });
}

/// The 3 n corners of a binary body joined by their bits, the vertices numbered in the order of
/// their first occurrence (what adding the corners one by one to a VertexIndex gives), in
/// parallel and with the file read in order:
/// 1. the facets are split into blocks, and each block joins its own corners in a small table:
///    its block vertices, in the order of their first occurrence in the block, and per corner the
///    number of its block vertex. Most repeats of a mesh lie close together, so the block
///    vertices are few. Block b's vertices are numbered from 3 t0 (t0 its first facet), so the
///    block vertices of all blocks, in number order, are in file order of first occurrence;
/// 2. the block vertices (their bits and number) go by the top bits of their hash into
///    partitions, each partition's entries in number order;
/// 3. each partition is joined on its own in a table that fits in the cache: every entry learns
///    the first block vertex of its bits (its representative), and each block gathers its
///    vertices' representatives back from the partitions;
/// 4. the representatives, counted per block and summed, get the final numbers in order;
/// 5. each block's corners get the final number of their block vertex's representative.
JoinedMesh join_binary_vertices(const char* body, std::uint64_t facet_count) {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  const std::size_t count = static_cast<std::size_t>(facet_count);
  JoinedMesh mesh;
  mesh.face_count = count;
  if (count == 0) return mesh;
  mesh.faces = uninitialised<std::array<std::uint32_t, 3>>(count);
  Join j = plan_join(body, seed, count);
  join_within_blocks(j, mesh);
  fill_partitions(j);
  join_partitions(j);
  number_vertices(j, mesh);
  renumber_faces(j, mesh);
  return mesh;
}

Result<std::uint64_t> binary_count(std::string_view bytes, StlPlace* failed_at) {
  if (bytes.size() < 84) {
    if (failed_at) failed_at->offset = bytes.size();
    return kyr_helper::fail_message(std::string(kShort));
  }
  const std::uint64_t count = le32(bytes.data() + 80);
  // The count is checked against the size before any room is made for it.
  if (84 + 50 * count > bytes.size()) {
    const std::uint64_t held = (bytes.size() - 84) / 50;
    if (failed_at) {
      failed_at->offset = bytes.size();
      failed_at->triangle = held + 1;
    }
    const std::uint64_t rest = (bytes.size() - 84) % 50;
    return kyr_helper::fail_message(fmt::format(
        "The binary STL header declares {} triangles, but the file holds {} (after the 84 bytes of the header, {} "
        "bytes: {} whole triangle record{} of 50 bytes{})",
        count, held, bytes.size() - 84, held, held == 1 ? "" : "s",
        rest == 0 ? std::string() : fmt::format(" and {} bytes of one more", rest)));
  }
  return count;
}

/// The refusal of a coordinate that is no finite number, as the ASCII reader words it.
std::string non_finite_text(float v) {
  return fmt::format("expected finite f32, got {} which is {}", std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf"),
                     std::isnan(v) ? "Nan" : "Infinite");
}

/// Refuses a binary body whose vertices hold a coordinate that is no finite number (a normal
/// may: it is not kept), at the first such facet, as the ASCII reader refuses its text.
Status check_binary_coordinates(const char* body, std::uint64_t count, StlPlace* failed_at) {
  // The exponent bits all set: an infinity or a NaN.
  const auto bad = [](const char* v) { return (le32(v) & 0x7f800000u) == 0x7f800000u; };
  std::atomic<std::uint64_t> first{count};
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, std::uint64_t{1} << 16), [&](const auto& r) {
    for (std::uint64_t t = r.begin(); t < r.end() && t < first.load(std::memory_order_relaxed); ++t) {
      const char* v = body + 50 * t + 12;
      bool any = false;
      for (int k = 0; k < 9; ++k) any |= bad(v + 4 * k);
      if (!any) continue;
      std::uint64_t seen = first.load(std::memory_order_relaxed);
      while (t < seen && !first.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
      }
      return;
    }
  });
  const std::uint64_t t = first.load();
  if (t == count) return {};
  int k = 0;
  while (!bad(body + 50 * t + 12 + 4 * k)) ++k;
  if (failed_at) {
    failed_at->triangle = t + 1;
    failed_at->offset = 84 + 50 * t + 12 + 4 * static_cast<std::uint64_t>(k);
  }
  return kyr_helper::fail_message(non_finite_text(detail::lef32(body + 50 * t + 12 + 4 * k)));
}

/// Bodies whose corners cannot all be numbered in 32 bits are joined one corner after another.
bool joins_in_parallel(std::uint64_t count) { return 3 * count < 0xffffffffu; }

StlMesh read_binary_serially(const char* body, std::uint64_t count) {
  StlMesh mesh;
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

Result<StlMesh> read_binary(std::string_view bytes, StlPlace* failed_at) {
  KYR_TRY(const std::uint64_t count, binary_count(bytes, failed_at));
  const char* body = bytes.data() + 84;
  KYR_TRY_VOID(check_binary_coordinates(body, count, failed_at));
  if (!joins_in_parallel(count)) return read_binary_serially(body, count);
  JoinedMesh joined = join_binary_vertices(body, count);
  StlMesh mesh;
  mesh.vertices.assign(joined.vertices.get(), joined.vertices.get() + joined.vertex_count);
  mesh.faces.assign(joined.faces.get(), joined.faces.get() + joined.face_count);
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

/// Keywords are compared in any case, as other readers take them ("ENDLOOP", "Facet").
bool is_keyword(std::string_view token, std::string_view keyword) {
  return token.size() == keyword.size() && std::equal(token.begin(), token.end(), keyword.begin(), [](char a, char k) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + ('a' - 'A')) : a) == k;
         });
}

bool are_keywords(const std::vector<std::string_view>& tokens, std::initializer_list<std::string_view> keywords) {
  return tokens.size() == keywords.size() && std::equal(tokens.begin(), tokens.end(), keywords.begin(), is_keyword);
}

class AsciiReader {
public:
  /// `text` follows line `first_line`, which names the solid.
  AsciiReader(std::string_view text, std::uint64_t first_line) : rest_(text), line_(first_line) {}

  /// The tokens of the next line that has any; false at the end.
  Result<bool> next(std::vector<std::string_view>& tokens) {
    for (;;) {
      if (rest_.empty()) return false;
      ++line_;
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

  /// The line (from 1) last taken: the one whose tokens `next` gave, or the file's last.
  std::uint64_t line() const { return line_; }

private:
  std::string_view rest_;
  std::uint64_t line_; // the line naming the solid is not read here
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
  if (!std::isfinite(v)) return kyr_helper::fail_message(non_finite_text(v));
  return v;
}

Status expect_tokens(AsciiReader& r, std::vector<std::string_view>& tokens,
                     std::initializer_list<std::string_view> want) {
  const std::vector<std::string_view> expected(want);
  KYR_TRY(bool more, r.next(tokens));
  if (!more) return kyr_helper::fail_message("EOF while expecting " + token_list(expected));
  if (!are_keywords(tokens, want))
    return kyr_helper::fail_message("expected " + token_list(expected) + ", got " + token_list(tokens));
  return {};
}

Result<StlMesh> read_ascii(AsciiReader& r) {
  StlMesh mesh;
  VertexIndex index(1024);
  std::vector<std::string_view> tokens;
  for (;;) {
    KYR_TRY(bool more, r.next(tokens));
    if (!more) return kyr_helper::fail_message("EOF while expecting facet or endsolid.");
    if (is_keyword(tokens.front(), "endsolid")) {
      // Further solids join the same mesh; anything else after the last one is not read.
      auto another = r.next(tokens);
      if (another && *another && is_keyword(tokens.front(), "solid")) continue;
      return mesh;
    }
    if (tokens.size() != 5 || !is_keyword(tokens[0], "facet") || !is_keyword(tokens[1], "normal"))
      return kyr_helper::fail_message("invalid facet header: " + token_list(tokens));
    for (int k = 2; k < 5; ++k)
      if (auto n = finite_f32(tokens[k]); !n) return std::unexpected(std::move(n).error());
    KYR_TRY_VOID(expect_tokens(r, tokens, {"outer", "loop"}));
    std::array<std::uint32_t, 3> face;
    for (int c = 0; c < 3; ++c) {
      KYR_TRY(bool v, r.next(tokens));
      if (!v) return kyr_helper::fail_message("EOF while expecting vertex");
      if (tokens.size() != 4 || !is_keyword(tokens[0], "vertex"))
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

/// Where the facets of an ASCII file begin: after the line that names the solid, the first line
/// with a token. None when that line is not valid UTF-8 or does not begin with "solid" (in any
/// case) followed by a blank or the line's end.
std::optional<std::size_t> ascii_body(std::string_view bytes, std::uint64_t* solid_line = nullptr) {
  std::size_t at = 0;
  std::uint64_t line = 1;
  while (at < bytes.size() && is_blank(bytes[at])) line += bytes[at++] == '\n';
  const auto lf = bytes.find('\n', at);
  const std::string_view first = bytes.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
  if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())))
    return std::nullopt;
  if (first.size() < 5 || !is_keyword(first.substr(0, 5), "solid") || (first.size() > 5 && !is_blank(first[5])))
    return std::nullopt;
  if (solid_line) *solid_line = line;
  return lf == std::string_view::npos ? bytes.size() : lf + 1;
}

/// The first line with a token names the solid; a failure is placed at the line the reading
/// stood at.
Result<StlMesh> read_ascii(std::string_view text, StlPlace* failed_at) {
  std::uint64_t solid_line = 1;
  const std::size_t body = ascii_body(text, &solid_line).value_or(text.size());
  AsciiReader r(text.substr(body), solid_line);
  auto mesh = read_ascii(r);
  if (!mesh && failed_at) failed_at->line = r.line();
  return mesh;
}

/// Vertices or faces converted for the sink at a time.
constexpr std::size_t kRun = 4096;

/// The vertices, then the faces, in runs of kRun converted into small buffers. The faces name the
/// vertices by their place, as the sink numbers them.
Status push_mesh(kyr_geometry::GeometrySink& sink, std::span<const std::array<float, 3>> vertices,
                 std::span<const std::array<std::uint32_t, 3>> faces) {
  sink.expect_points(vertices.size());
  std::vector<kyr_geometry::Point> points(std::min(kRun, vertices.size()));
  for (std::size_t at = 0; at < vertices.size(); at += kRun) {
    const std::size_t count = std::min(kRun, vertices.size() - at);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& v = vertices[at + i];
      points[i] = {double(v[0]), double(v[1]), double(v[2])};
    }
    KYR_TRY_VOID(sink.push_points(std::span<const kyr_geometry::Point>(points.data(), count)));
  }
  sink.expect_primitives(faces.size());
  std::vector<std::uint64_t> corners(3 * std::min(kRun, faces.size()));
  for (std::size_t at = 0; at < faces.size(); at += kRun) {
    const std::size_t count = std::min(kRun, faces.size() - at);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& f = faces[at + i];
      corners[3 * i] = f[0];
      corners[3 * i + 1] = f[1];
      corners[3 * i + 2] = f[2];
    }
    KYR_TRY_VOID(sink.push_primitives(std::span<const std::uint64_t>(corners.data(), 3 * count), 3));
  }
  return {};
}

/// The mesh of a file's bytes: a binary body joined in parallel, else as the serial readers give it.
Result<std::variant<JoinedMesh, StlMesh>> read_mesh(std::string_view bytes, StlPlace* failed_at) {
  if (!is_binary_stl(bytes)) {
    KYR_TRY(auto mesh, read_ascii(bytes, failed_at));
    return mesh;
  }
  KYR_TRY(const std::uint64_t count, binary_count(bytes, failed_at));
  KYR_TRY_VOID(check_binary_coordinates(bytes.data() + 84, count, failed_at));
  if (!joins_in_parallel(count)) return read_binary_serially(bytes.data() + 84, count);
  return join_binary_vertices(bytes.data() + 84, count);
}

} // namespace

bool is_binary_stl(std::string_view bytes) {
  // A binary file whose header happens to begin with "solid ": its size fits its count exactly.
  if (bytes.size() >= 84 && bytes.size() == 84 + 50 * std::uint64_t{le32(bytes.data() + 80)}) return true;
  // Otherwise a text whose first line (after any blanks) is "solid" alone, or "solid" and a
  // blank before the name, in any case, is an ASCII file.
  return !ascii_body(bytes);
}

Result<StlMesh> read_stl(std::string_view bytes, StlPlace* failed_at) {
  return is_binary_stl(bytes) ? read_binary(bytes, failed_at) : read_ascii(bytes, failed_at);
}

Status STLParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(auto file, detail::load_file_bytes(source, file_name));
  // The whole mesh is read before the sink is touched: a file that fails, or holds no facet,
  // starts no geometry.
  StlPlace failed_at;
  auto read = read_mesh(file.text(), &failed_at);
  if (!read) {
    const std::string place = failed_at.triangle ? fmt::format("triangle {}", *failed_at.triangle) : std::string();
    return std::unexpected(detail::located(std::move(read).error(),
                                           {std::string(file_name), failed_at.line, failed_at.offset}, place));
  }
  auto mesh = std::move(*read);
  const std::size_t facets =
      std::visit([](const auto& m) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, JoinedMesh>) return m.face_count;
        else return m.faces.size();
      }, mesh);
  // An empty TIN is nothing a user can see or download again: refused, as a mesh file without
  // faces is.
  if (facets == 0)
    return kyr_helper::fail(kyr_helper::ParserError(kyr_helper::parser_error::InvalidGeometry{
        "STL", fmt::format("NoFacets ({}: the file holds no facet, and a TIN needs at least one triangle)",
                           file_name)}));
  // The mesh holds all that is pushed: the file's bytes are given back before the sink takes
  // its copies.
  file = detail::FileBytes{};
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new(std::string(file_name), {}, {}, detail::color_attributes(detail::kMeshGreen), false),
      {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(std::visit(
      [&](const auto& m) -> Status {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, JoinedMesh>)
          return push_mesh(sink, std::span(m.vertices.get(), m.vertex_count), std::span(m.faces.get(), m.face_count));
        else
          return push_mesh(sink, m.vertices, m.faces);
      },
      mesh));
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
