/*
 * Stores split nodes, split faces and node flags in insertion order and finds split nodes by
 * vertex index or grid point. Both node containers keep the entries in one vector and a side index
 * of positions in it, so push must update the two together and take_entries must empty both. Face
 * sets and flag buffers are plain growing arrays whose declared sizes are used only as capped
 * reservations.
 */
#include "kyr_geometry/split_nodes.hpp"

#include <algorithm>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

void EntryList::push_back(std::uint64_t v) {
  if (size_ < inline_.size()) {
    inline_[size_] = v;
  } else {
    // True only at the first push past the inline array. Copying the inline values over means
    // heap_ then holds the whole list, so items can return one contiguous span.
    if (size_ == inline_.size()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(v);
  }
  ++size_;
}

std::span<const std::uint64_t> EntryList::items() const {
  if (size_ <= inline_.size()) return {inline_.data(), size_};
  return heap_;
}

// Takes the bytes of node by shifting, lowest first, so the result does not depend on the
// platform's byte order.
std::size_t SplitNodes::Fnv1a::operator()(std::uint64_t node) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 8; ++i) {
    h ^= (node >> (8 * i)) & 0xff;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h);
}

void SplitNodes::push(FullSplitNode node) {
  const std::uint64_t vertex = node.vertex_index;
  entries_.push_back(std::move(node));
  // The index keeps positions, not pointers, because entries_ may move its elements when it grows.
  index_[vertex].push_back(entries_.size() - 1);
}

// Returns entries in the order they were pushed. The pointers lead into entries_ and hold only
// until the next push or take_entries.
std::vector<const FullSplitNode*> SplitNodes::entries_of(std::uint64_t node) const {
  std::vector<const FullSplitNode*> out;
  auto it = index_.find(node);
  if (it == index_.end()) return out;
  for (std::uint64_t e : it->second.items()) out.push_back(&entries_[e]);
  return out;
}

// If several entries of the node claim the corner, the one pushed first wins. A null result means
// the node keeps its own position at that corner. The corner is checked only once the node is
// known to have entries.
const FullSplitNode* SplitNodes::find(std::uint64_t node, std::uint8_t corner) const {
  auto it = index_.find(node);
  if (it == index_.end()) return nullptr;
  if (corner > 7) kyr_helper::panic(fmt::format("corner number {} is not below 8", corner));
  for (std::uint64_t e : it->second.items()) {
    if (entries_[e].shifted_cells[corner]) return &entries_[e];
  }
  return nullptr;
}

std::vector<FullSplitNode> SplitNodes::take_entries() {
  std::vector<FullSplitNode> out = std::move(entries_);
  entries_.clear();
  index_.clear();
  return out;
}

// Replaces the grid point by its index within node_bounds; when the point has no index there, the
// result is empty.
std::optional<FullSplitNode> grid_split_node_to_full(const GridSplitNode& node, const GridBound& node_bounds) {
  auto index = grid_bounds_point_to_index(node_bounds, node.point);
  if (!index) return std::nullopt;
  return FullSplitNode{node.shifted_cells, *index, node.destination};
}

void GridSplitNodes::push(GridSplitNode node) {
  const GridPoint point = node.point;
  entries_.push_back(std::move(node));
  index_[point].push_back(entries_.size() - 1);
}

// The span points into the index, so it should not be kept across a push or take_entries.
std::span<const std::uint64_t> GridSplitNodes::entries_at(const GridPoint& point) const {
  auto it = index_.find(point);
  if (it == index_.end()) return {};
  return it->second;
}

std::vector<GridSplitNode> GridSplitNodes::take_entries() {
  std::vector<GridSplitNode> out = std::move(entries_);
  entries_.clear();
  index_.clear();
  return out;
}

void debug_write(kyr_helper::DebugWriter& w, SplitFace f) {
  static constexpr const char* kNames[] = {"UPlus", "UMinus", "VPlus", "VMinus", "WPlus", "WMinus"};
  const auto code = static_cast<std::uint8_t>(f);
  if (code < 6) w.raw(kNames[code]);
  else w.raw(fmt::format("{}", code));
}

// Accepts an axis digit from 0 to 2 with an optional sign; a missing sign means plus. Each axis
// has two codes, plus before minus: "1-" gives 2 * 1 + 1 = 3, VMinus, and "2" gives 4, WPlus.
kyr_helper::Result<SplitFace> split_face_parse(std::string_view text) {
  auto invalid = [&] { return kyr_helper::fail_message("Invalid Face number: " + std::string(text)); };
  if (text.empty() || text.size() > 2 || text[0] < '0' || text[0] > '2') return invalid();
  const int axis = text[0] - '0';
  if (text.size() == 1 || text[1] == '+') return static_cast<SplitFace>(2 * axis);
  if (text[1] == '-') return static_cast<SplitFace>(2 * axis + 1);
  return invalid();
}

FaceSet FaceSet::with_capacity(std::string name, bool sided, std::uint64_t capacity) {
  FaceSet set;
  set.name = std::move(name);
  set.sided = sided;
  // The capacity is only a hint, so a huge declared count cannot force a huge allocation; pushes
  // beyond it still work.
  const auto n = static_cast<std::size_t>(std::min(capacity, kMaxDeclaredReserve));
  set.cells.reserve(n);
  set.faces.reserve(n);
  return set;
}

std::uint64_t FaceSet::push(std::uint64_t cell, std::uint8_t face) {
  cells.push_back(cell);
  faces.push_back(face);
  return cells.size();
}

std::vector<std::pair<std::uint64_t, std::uint8_t>> FaceSet::pairs() const {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
  const std::size_t n = std::min(cells.size(), faces.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(cells[i], faces[i]);
  return out;
}

FaceSetParts FaceSet::into_parts() && {
  FaceSetParts parts{std::move(name), sided, pairs()};
  cells.clear();
  faces.clear();
  return parts;
}

kyr_helper::Result<NodeFlags> NodeFlags::with_capacity(std::uint64_t node_count, std::uint64_t flag_esize) {
  if (flag_esize == 0) return geometry_fail(geometry_error::InvalidSGrid{"node flag element size is 0"});
  NodeFlags flags;
  flags.flag_esize = flag_esize;
  std::uint64_t bytes = 0;
  // A product that overflows is treated as the largest allowed reservation instead of an error.
  // Nothing is appended, so node_count starts at 0.
  if (__builtin_mul_overflow(node_count, flag_esize, &bytes)) bytes = kMaxDeclaredReserve;
  flags.flag_data.reserve(static_cast<std::size_t>(std::min(bytes, kMaxDeclaredReserve)));
  return flags;
}

// Counts complete elements only: 10 bytes with an element size of 4 are 2 nodes.
std::uint64_t NodeFlags::node_count() const {
  KYR_DEBUG("kyr_geometry::s_grids::node_flags", "self.flag_data.len()={}, self.flag_esize={}", flag_data.size(),
            flag_esize);
  if (flag_esize == 0) return 0;
  return flag_data.size() / flag_esize;
}

// Reads big-endian words, so the bytes 0, 0, 1, 2 give 258. One to three bytes left at the end are
// dropped.
std::vector<std::uint32_t> NodeFlags::words_from_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> words;
  words.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    words.push_back(std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                    std::uint32_t{bytes[i + 2]} << 8 | std::uint32_t{bytes[i + 3]});
  }
  return words;
}

// The inverse of words_from_bytes, highest byte first: 258 gives 0, 0, 1, 2.
std::vector<std::uint8_t> NodeFlags::bytes_from_words(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (std::uint32_t w : words) {
    bytes.push_back(static_cast<std::uint8_t>(w >> 24));
    bytes.push_back(static_cast<std::uint8_t>(w >> 16));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    bytes.push_back(static_cast<std::uint8_t>(w));
  }
  return bytes;
}

} // namespace kyr_geometry
