#include "chunk_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace kyr_parsers::geoh5 {

namespace {

/// The most object header blocks (the first and its continuations) read to find the layout.
constexpr std::size_t kMaxHeaderBlocks = 4096;
/// The most bytes of one object header block.
constexpr std::uint64_t kMaxHeaderBlockBytes = std::uint64_t{1} << 24;
constexpr std::uint16_t kLayoutMessage = 0x0008;
constexpr std::uint16_t kContinuationMessage = 0x0010;

/// The file's bytes as HDF5's addresses name them (relative to the base address).
class FileBytes {
public:
  FileBytes(int fd, std::uint64_t base, std::uint64_t size, unsigned address_bytes, unsigned length_bytes)
      : fd_(fd), base_(base), size_(size), address_bytes_(address_bytes), length_bytes_(length_bytes) {}

  /// `n` bytes from address `at`; false when they do not all lie in the file.
  bool read(std::uint64_t at, std::uint64_t n, std::vector<unsigned char>& out) const {
    if (at > size_ || base_ > size_ - at || n > size_ - base_ - at) return false;
    out.resize(static_cast<std::size_t>(n));
    std::uint64_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, out.data() + done, static_cast<std::size_t>(n - done),
                                  static_cast<off_t>(base_ + at + done));
      if (got <= 0) return false;
      done += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  unsigned address_bytes() const { return address_bytes_; }
  unsigned length_bytes() const { return length_bytes_; }
  bool undefined(std::uint64_t address) const {
    return address_bytes_ >= 8 ? address == ~std::uint64_t{0} : address == (std::uint64_t{1} << (8 * address_bytes_)) - 1;
  }

private:
  int fd_;
  std::uint64_t base_, size_;
  unsigned address_bytes_, length_bytes_;
};

/// A little-endian unsigned number of `n` bytes (at most 8) at `p`.
std::uint64_t number(const unsigned char* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned k = n; k-- > 0;) v = (v << 8) | p[k];
  return v;
}

constexpr std::uint16_t kAttributeMessage = 0x000C;

/// The layout message of an object header, if any: its data bytes; and, where asked for, its
/// attribute messages.
struct HeaderScan {
  std::vector<unsigned char> layout;
  bool found = false;
  bool broken = false;
  bool attributes_wanted = false;
  std::unordered_map<std::string, bool> attributes; ///< name: whether its values are read beyond it
  bool attributes_unknown = false; ///< an attribute message this scan cannot read (shared, cut short)
};

/// Whether the values of an attribute whose datatype message starts at `t` (`n` bytes) are read
/// from beyond the attribute: all but numbers, times, texts of fixed length, bit fields and
/// opaque bytes (variable-length values and references reach into the file; compounds, arrays
/// and enumerations are not looked into here).
bool reaches_beyond(const unsigned char* t, std::size_t n) {
  if (n < 8) return true;
  const unsigned type_class = t[0] & 0x0f;
  return type_class > 5;
}

/// Notes the name of an attribute message (versions 1 to 3) and whether its values reach beyond
/// it.
void note_attribute(const unsigned char* m, std::size_t size, unsigned message_flags, HeaderScan& scan) {
  if ((message_flags & 0x02) != 0 || size < 8 || m[0] < 1 || m[0] > 3) {
    scan.attributes_unknown = true; // kept in the shared message heap, or of a version not known
    return;
  }
  const unsigned version = m[0], flags = m[1];
  const std::size_t name = number(m + 2, 2), type = number(m + 4, 2);
  const std::size_t at = version == 3 ? 9 : 8;
  const auto padded = [&](std::size_t v) { return version == 1 ? (v + 7) / 8 * 8 : v; };
  if (name == 0 || at + padded(name) + type > size) {
    scan.attributes_unknown = true;
    return;
  }
  std::string label(reinterpret_cast<const char*>(m + at), name);
  if (const std::size_t nul = label.find('\0'); nul != std::string::npos) label.resize(nul);
  const bool beyond = (flags & 0x01) != 0 || reaches_beyond(m + at + padded(name), type); // bit 0: a shared type
  scan.attributes[label] = scan.attributes[label] || beyond;
}

/// One block of messages: v1 (8-byte message headers) or v2 (4 or 6 bytes). Continuations are
/// queued into `blocks`.
void scan_messages(const std::vector<unsigned char>& b, std::size_t from, std::size_t to, int version,
                   bool creation_order, const FileBytes& file, std::vector<std::pair<std::uint64_t, std::uint64_t>>& blocks,
                   HeaderScan& scan) {
  const std::size_t head = version == 1 ? 8 : creation_order ? 6 : 4;
  std::size_t at = from;
  while (to - at >= head && at < to) {
    const std::uint16_t type = version == 1 ? static_cast<std::uint16_t>(number(&b[at], 2)) : b[at];
    const std::size_t size = static_cast<std::size_t>(number(&b[at + (version == 1 ? 2 : 1)], 2));
    const std::size_t data = at + head;
    if (size > to - data) {
      scan.broken = true;
      return;
    }
    if (type == kAttributeMessage && scan.attributes_wanted) {
      note_attribute(&b[data], size, b[at + (version == 1 ? 4 : 3)], scan);
    } else if (type == kLayoutMessage && !scan.found) {
      scan.layout.assign(b.begin() + static_cast<std::ptrdiff_t>(data), b.begin() + static_cast<std::ptrdiff_t>(data + size));
      scan.found = true;
    } else if (type == kContinuationMessage) {
      if (size < file.address_bytes() + file.length_bytes()) {
        scan.broken = true;
        return;
      }
      blocks.emplace_back(number(&b[data], file.address_bytes()), number(&b[data + file.address_bytes()], file.length_bytes()));
    }
    at = data + size;
  }
}

/// Finds the layout message of the object header at `address`, and its attribute messages when
/// `attributes`, following continuations (each block read once).
HeaderScan scan_header(const FileBytes& file, std::uint64_t address, bool attributes) {
  HeaderScan scan;
  scan.attributes_wanted = attributes;
  std::vector<unsigned char> b;
  HeaderScan broken;
  broken.broken = true;
  if (!file.read(address, 16, b)) return broken;
  int version = 0;
  bool creation_order = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks; // continuation (address, length)
  if (std::memcmp(b.data(), "OHDR", 4) == 0) {
    version = 2;
    const unsigned flags = b[5];
    creation_order = (flags & 0x04) != 0;
    std::size_t at = 6 + ((flags & 0x20) != 0 ? 16 : 0) + ((flags & 0x10) != 0 ? 4 : 0);
    const unsigned width = 1u << (flags & 3);
    if (!file.read(address, at + width, b)) return broken;
    const std::uint64_t chunk = number(&b[at], width);
    at += width;
    if (chunk > kMaxHeaderBlockBytes || !file.read(address, at + chunk, b)) return broken;
    scan_messages(b, at, static_cast<std::size_t>(at + chunk), version, creation_order, file, blocks, scan);
  } else if (b[0] == 1) {
    version = 1;
    const std::uint64_t size = number(&b[8], 4);
    if (size > kMaxHeaderBlockBytes || !file.read(address, 16 + size, b)) return broken;
    scan_messages(b, 16, static_cast<std::size_t>(16 + size), version, false, file, blocks, scan);
  } else {
    return broken;
  }
  std::unordered_set<std::uint64_t> seen{address};
  for (std::size_t k = 0; k < blocks.size() && (!scan.found || attributes) && !scan.broken; ++k) {
    const auto [at, length] = blocks[k];
    if (k >= kMaxHeaderBlocks || !seen.insert(at).second || length > kMaxHeaderBlockBytes || !file.read(at, length, b))
      return broken;
    if (version == 2) {
      if (length < 8 || std::memcmp(b.data(), "OCHK", 4) != 0) return broken;
      scan_messages(b, 4, static_cast<std::size_t>(length - 4), version, creation_order, file, blocks, scan);
    } else {
      scan_messages(b, 0, static_cast<std::size_t>(length), version, false, file, blocks, scan);
    }
  }
  return scan;
}

std::string at_byte(std::uint64_t address) { return "its node at byte " + std::to_string(address); }

/// Whether a chunk of `size` bytes at `address` is the first stored there, and of a size HDF5
/// can hold (below 4 GiB); else the walk's fault says which.
bool stored_once(std::uint64_t address, std::uint64_t size, std::unordered_set<std::uint64_t>& blocks,
                 ChunkIndexWalk& out) {
  if (size > 0xffffffffu) {
    out.fault = "its chunk at byte " + std::to_string(address) + " claims " + std::to_string(size) + " bytes";
    return false;
  }
  if (!blocks.insert(address).second) {
    out.fault = "two of its chunks are stored in the same bytes, from byte " + std::to_string(address);
    return false;
  }
  return true;
}

/// Walks the version 1 B-tree of chunks at `root` whose keys hold `dims` offsets (the rank and
/// the element's), for a dataset whose extent holds `grid` chunks: more chunks than that, or
/// more nodes than such chunks need, is a broken index (an honest node holds at least one chunk
/// below it), as is one block of chunk bytes named twice.
void walk_tree(const FileBytes& file, std::uint64_t root, unsigned dims, std::uint64_t grid, ChunkIndexWalk& out) {
  const unsigned a = file.address_bytes();
  const std::uint64_t key = 8 + std::uint64_t{8} * dims;
  struct Pending {
    std::uint64_t address;
    int level; ///< the level the node must have (-1: the root, any)
  };
  std::vector<Pending> stack{{root, -1}};
  std::unordered_set<std::uint64_t> seen, blocks;
  const std::uint64_t max_nodes = grid > (std::uint64_t{1} << 62) ? grid : 2 * grid + 1;
  std::vector<unsigned char> b;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (!seen.insert(p.address).second) {
      out.fault = at_byte(p.address) + " is reached twice";
      return;
    }
    if (seen.size() > max_nodes) {
      out.fault = "it has more nodes than the " + std::to_string(grid) + " chunks of the dataset's extent need";
      return;
    }
    const std::uint64_t head = 8 + 2 * std::uint64_t{a};
    if (!file.read(p.address, head, b)) {
      out.fault = at_byte(p.address) + " lies outside the file";
      return;
    }
    if (std::memcmp(b.data(), "TREE", 4) != 0 || b[4] != 1) {
      out.fault = at_byte(p.address) + " is no node of a chunk index";
      return;
    }
    const int level = b[5];
    if (p.level >= 0 && level != p.level) {
      out.fault = at_byte(p.address) + " has level " + std::to_string(level) + " where " + std::to_string(p.level) +
                  " belongs";
      return;
    }
    const std::uint64_t entries = number(&b[6], 2);
    const std::uint64_t bytes = head + (entries + 1) * key + entries * a;
    if (!file.read(p.address, bytes, b)) {
      out.fault = at_byte(p.address) + " lies outside the file";
      return;
    }
    const unsigned char* e = b.data() + head;
    if (level == 0) {
      if (entries > grid - std::min<std::uint64_t>(grid, out.chunks.size())) {
        out.fault = "it records more chunks than the " + std::to_string(grid) + " of the dataset's extent";
        return;
      }
      for (std::uint64_t k = 0; k < entries; ++k, e += key + a) {
        const std::uint64_t address = number(e + key, a);
        if (!stored_once(address, number(e, 4), blocks, out)) return;
        out.chunks.push_back({static_cast<std::uint32_t>(number(e, 4)), static_cast<std::uint32_t>(number(e + 4, 4)),
                              address});
        for (unsigned d = 0; d + 1 < dims; ++d) out.offsets.push_back(number(e + 8 + 8 * d, 8));
      }
      continue;
    }
    // Children in reverse, so that the stack gives them in the index's order.
    for (std::uint64_t k = entries; k-- > 0;) stack.push_back({number(b.data() + head + k * (key + a) + key, a), level - 1});
  }
}

/// A chunked dataset's layout as the walks need it.
struct Layout {
  std::vector<std::uint64_t> chunk;    ///< the chunk's extent in each dimension
  std::uint64_t element = 0;           ///< the bytes of an element
  std::uint64_t chunk_bytes = 1;       ///< the bytes of a chunk before filters
  std::vector<std::uint64_t> down;     ///< chunks along each dimension of the extent
  std::vector<std::uint64_t> max_down; ///< the same for the largest extent (the current one where unlimited)
  std::uint64_t grid = 1, max_grid = 1;
  bool filtered = false;               ///< whether the dataset's chunks pass through filters
  std::vector<bool> unlimited;         ///< which dimensions are unlimited
};

/// Adds the chunk at `index` of the grid `down` (row-major) to the walk's chunks. With `ahead`,
/// the grid has that dimension moved first (an extensible array's unlimited one).
void add_chunk(const Layout& layout, const std::vector<std::uint64_t>& down, std::uint64_t index, IndexedChunk chunk,
               ChunkIndexWalk& out, std::size_t ahead = 0) {
  out.chunks.push_back(chunk);
  const std::size_t first = out.offsets.size();
  out.offsets.resize(first + down.size());
  for (std::size_t r = down.size(); r-- > 0;) {
    const std::size_t d = r == 0 ? ahead : r <= ahead ? r - 1 : r;
    out.offsets[first + d] = (index % down[r]) * layout.chunk[d];
    index /= down[r];
  }
}

/// One chunk entry of a fixed or extensible array (`filtered`: address, stored size, filter mask;
/// else the address alone): added at `index` of the grid `down` unless unallocated. False when
/// its chunk's bytes were named before.
bool take_entry(const FileBytes& file, const unsigned char* e, unsigned entry, bool filtered, const Layout& layout,
                const std::vector<std::uint64_t>& down, std::uint64_t index, std::unordered_set<std::uint64_t>& blocks,
                ChunkIndexWalk& out, std::size_t ahead = 0) {
  const unsigned a = file.address_bytes(), size_bytes = filtered ? entry - a - 4 : 0;
  const std::uint64_t address = number(e, a);
  if (file.undefined(address)) return true;
  const std::uint64_t size = filtered ? number(e + a, size_bytes) : layout.chunk_bytes;
  if (!stored_once(address, size, blocks, out)) return false;
  add_chunk(layout, down, index,
            {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(filtered ? number(e + a + size_bytes, 4) : 0),
             address},
            out, ahead);
  return true;
}

/// Walks the fixed array of chunk addresses whose header is at `header`: its data block, and its
/// pages where it has them. Each allocated chunk is reached once, its place being its entry's.
void walk_fixed_array(const FileBytes& file, std::uint64_t header, bool filtered, const Layout& layout,
                      ChunkIndexWalk& out) {
  const unsigned a = file.address_bytes(), n = file.length_bytes();
  std::vector<unsigned char> b;
  if (!file.read(header, 8 + n + a + 4, b)) {
    out.fault = at_byte(header) + " lies outside the file";
    return;
  }
  if (std::memcmp(b.data(), "FAHD", 4) != 0 || b[4] != 0 || b[5] != (filtered ? 1 : 0)) {
    out.fault = at_byte(header) + " is no header of a fixed array of chunks";
    return;
  }
  const unsigned entry = b[6], page_bits = b[7];
  const std::uint64_t entries = number(&b[8], n), block = number(&b[8 + n], a);
  const unsigned size_bytes = filtered ? entry - std::min(entry, a + 4) : 0;
  if (entry != (filtered ? a + size_bytes + 4 : a) || (filtered && (size_bytes == 0 || size_bytes > 8)) ||
      page_bits == 0 || page_bits > 32) {
    out.fault = at_byte(header) + " describes entries of " + std::to_string(entry) + " bytes";
    return;
  }
  if (entries > layout.max_grid) {
    out.fault = "it has room for " + std::to_string(entries) + " chunks where the dataset's extent holds " +
                std::to_string(layout.max_grid);
    return;
  }
  if (file.undefined(block) || entries == 0) return;
  const std::uint64_t per_page = std::uint64_t{1} << page_bits;
  const bool paged = entries > per_page;
  const std::uint64_t pages = paged ? (entries + per_page - 1) / per_page : 0;
  const std::uint64_t bitmap = (pages + 7) / 8;
  const std::uint64_t prefix = 6 + a + bitmap + 4;
  if (block == header || !file.read(block, paged ? prefix : prefix + entries * entry, b)) {
    out.fault = at_byte(block) + (block == header ? " is reached twice" : " lies outside the file");
    return;
  }
  if (std::memcmp(b.data(), "FADB", 4) != 0 || b[4] != 0 || b[5] != (filtered ? 1 : 0) || number(&b[6], a) != header) {
    out.fault = at_byte(block) + " is no data block of its fixed array";
    return;
  }
  const std::vector<unsigned char> map(b.begin() + 6 + a, b.begin() + static_cast<std::ptrdiff_t>(6 + a + bitmap));
  std::unordered_set<std::uint64_t> blocks;
  const auto take = [&](const unsigned char* e, std::uint64_t index) {
    return take_entry(file, e, entry, filtered, layout, layout.max_down, index, blocks, out);
  };
  if (!paged) {
    for (std::uint64_t k = 0; k < entries; ++k)
      if (!take(b.data() + prefix - 4 + k * entry, k)) return;
    return;
  }
  for (std::uint64_t page = 0; page < pages; ++page) {
    if ((map[page / 8] & (0x80u >> (page % 8))) == 0) continue; // a page never written holds no chunk
    const std::uint64_t first = page * per_page, count = std::min(per_page, entries - first);
    const std::uint64_t at = block + prefix + page * (per_page * entry + 4);
    if (!file.read(at, count * entry, b)) {
      out.fault = at_byte(at) + " lies outside the file";
      return;
    }
    for (std::uint64_t k = 0; k < count; ++k)
      if (!take(b.data() + k * entry, first + k)) return;
  }
}

/// The header of an extensible array of chunk addresses: the sizes of its entries and blocks.
struct ExtensibleArray {
  unsigned entry = 0, max_bits = 0, index_entries = 0, min_entries = 0, min_pointers = 0, page_bits = 0;
  std::uint64_t max_index = 0, index_block = 0;
};

/// The header at `header`, or nullopt with the fault where it is none this walk can follow.
std::optional<ExtensibleArray> extensible_header(const FileBytes& file, std::uint64_t header, const Layout& layout,
                                                 ChunkIndexWalk& out) {
  const unsigned a = file.address_bytes(), n = file.length_bytes();
  std::vector<unsigned char> b;
  const std::uint64_t header_bytes = 12 + 6 * std::uint64_t{n} + a + 4;
  if (!file.read(header, header_bytes, b)) {
    out.fault = at_byte(header) + " lies outside the file";
    return std::nullopt;
  }
  if (std::memcmp(b.data(), "EAHD", 4) != 0 || b[4] != 0 || b[5] != (layout.filtered ? 1 : 0)) {
    out.fault = at_byte(header) + " is no header of an extensible array of chunks";
    return std::nullopt;
  }
  ExtensibleArray h{b[6], b[7], b[8], b[9], b[10], b[11], number(&b[12 + 4 * std::size_t{n}], n),
                    number(&b[12 + 6 * std::size_t{n}], a)};
  const auto power_of_two = [](unsigned v) { return v != 0 && (v & (v - 1)) == 0; };
  if ((layout.filtered ? h.entry < a + 5 || h.entry - a - 4 > 8 : h.entry != a) || h.max_bits == 0 || h.max_bits > 64 ||
      !power_of_two(h.min_entries) || !power_of_two(h.min_pointers) || h.page_bits > 32 ||
      std::bit_width(h.min_entries) - 1 > h.max_bits) {
    out.fault = at_byte(header) + " describes an array this walk cannot follow";
    return std::nullopt;
  }
  return h;
}

/// The walk over the blocks of one extensible array: each block reached once, each entry taken
/// numbered over `down`, the grid with the unlimited dimension first.
class ExtensibleWalk {
public:
  ExtensibleWalk(const FileBytes& file, std::uint64_t header, const ExtensibleArray& array, const Layout& layout,
                 std::vector<std::uint64_t> down, std::size_t unlimited, ChunkIndexWalk& out)
      : file_(file), header_(header), h_(array), layout_(layout), down_(std::move(down)), unlimited_(unlimited),
        out_(out), a_(file.address_bytes()), offset_bytes_((array.max_bits + 7) / 8), seen_{header} {}

  /// Reads the block at `address` once: false, with the fault, when reached before or outside the file.
  bool reach(std::uint64_t address, std::uint64_t bytes, std::vector<unsigned char>& into) {
    if (!seen_.insert(address).second) out_.fault = at_byte(address) + " is reached twice";
    else if (!file_.read(address, bytes, into)) out_.fault = at_byte(address) + " lies outside the file";
    return out_.fault.empty();
  }
  /// Whether a block's signature, version, client (filtered or not) and header address are its own.
  bool owned(const std::vector<unsigned char>& b, const char* signature) const {
    return std::memcmp(b.data(), signature, 4) == 0 && b[4] == 0 && b[5] == (layout_.filtered ? 1 : 0) &&
           number(&b[6], a_) == header_;
  }
  /// Takes entry `index` at `e`; false with the fault.
  bool take(const unsigned char* e, std::uint64_t index) {
    return take_entry(file_, e, h_.entry, layout_.filtered, layout_, down_, index, blocks_, out_, unlimited_);
  }

  /// One data block of `count` entries from entry `first` (paged past 2^page_bits entries: its
  /// pages are the bits from `bit` of its super block's bitmap, first bit highest).
  bool data_block(std::uint64_t address, std::uint64_t first, std::uint64_t count, const unsigned char* bitmap,
                  std::uint64_t bit) {
    if (file_.undefined(address)) return true;
    const std::uint64_t per_page = std::uint64_t{1} << h_.page_bits;
    const bool paged = count > per_page;
    const std::uint64_t prefix = 6 + a_ + offset_bytes_ + 4;
    if (paged && bitmap == nullptr) { // HDF5 pages no data block the index block names
      out_.fault = at_byte(address) + " is a paged data block of its array's index block";
      return false;
    }
    if (!reach(address, paged ? prefix : prefix + count * h_.entry, b_)) return false;
    // (The block's own offset is not compared: HDF5 1.10 records it counted over the index's
    // data blocks for those the index names.)
    if (!owned(b_, "EADB")) {
      out_.fault = at_byte(address) + " is no data block of its extensible array";
      return false;
    }
    if (!paged) {
      for (std::uint64_t j = 0; j < count && first + j < h_.max_index; ++j)
        if (!take(b_.data() + prefix - 4 + j * h_.entry, first + j)) return false;
      return true;
    }
    for (std::uint64_t page = 0; page * per_page < count && first + page * per_page < h_.max_index; ++page) {
      if ((bitmap[(bit + page) / 8] & (0x80u >> ((bit + page) % 8))) == 0) continue;
      const std::uint64_t at = address + prefix + page * (per_page * h_.entry + 4);
      if (!file_.read(at, per_page * h_.entry, b_)) {
        out_.fault = at_byte(at) + " lies outside the file";
        return false;
      }
      for (std::uint64_t j = 0; j < per_page && first + page * per_page + j < h_.max_index; ++j)
        if (!take(b_.data() + j * h_.entry, first + page * per_page + j)) return false;
    }
    return true;
  }

  /// The super block at `address`, of `blocks_here` data blocks of `entries_each` entries from
  /// entry `k`: false with the fault.
  bool super_block(std::uint64_t address, std::uint64_t blocks_here, std::uint64_t entries_each, std::uint64_t& k) {
    const std::uint64_t pages = entries_each > (std::uint64_t{1} << h_.page_bits) ? entries_each >> h_.page_bits : 0;
    const std::uint64_t bitmap_bytes = pages > 0 ? blocks_here * ((pages + 7) / 8) : 0;
    std::vector<unsigned char> super;
    if (!reach(address, 6 + a_ + offset_bytes_ + bitmap_bytes + blocks_here * a_ + 4, super)) return false;
    if (!owned(super, "EASB") || number(&super[6 + a_], offset_bytes_) != k - h_.index_entries) {
      out_.fault = at_byte(address) + " is no super block of its extensible array";
      return false;
    }
    const unsigned char* maps = super.data() + 6 + a_ + offset_bytes_;
    for (std::uint64_t j = 0; j < blocks_here && k < h_.max_index; ++j, k += entries_each)
      if (!data_block(number(maps + bitmap_bytes + j * a_, a_), k, entries_each, maps, j * pages)) return false;
    return true;
  }

private:
  const FileBytes& file_;
  std::uint64_t header_;
  const ExtensibleArray& h_;
  const Layout& layout_;
  std::vector<std::uint64_t> down_;
  std::size_t unlimited_;
  ChunkIndexWalk& out_;
  unsigned a_, offset_bytes_;
  std::unordered_set<std::uint64_t> seen_, blocks_;
  std::vector<unsigned char> b_;
};

/// Walks the extensible array of chunk addresses whose header is at `header`, for a dataset whose
/// one unlimited dimension is `unlimited`: its index block, the data blocks it names, its super
/// blocks and theirs (paged where they are), each block reached once, up to the largest entry
/// set. Entries are numbered over the grid with the unlimited dimension first.
void walk_extensible_array(const FileBytes& file, std::uint64_t header, std::size_t unlimited, const Layout& layout,
                           ChunkIndexWalk& out) {
  const auto read = extensible_header(file, header, layout, out);
  if (!read) return;
  const ExtensibleArray& h = *read;
  const unsigned a = file.address_bytes();
  // The grid with the unlimited dimension first (its current extent; the others' largest).
  std::vector<std::uint64_t> down(layout.max_down);
  down[unlimited] = layout.down[unlimited];
  std::rotate(down.begin(), down.begin() + static_cast<std::ptrdiff_t>(unlimited),
              down.begin() + static_cast<std::ptrdiff_t>(unlimited) + 1);
  std::uint64_t grid = 1;
  for (const std::uint64_t d : down)
    if (__builtin_mul_overflow(grid, d, &grid)) grid = ~std::uint64_t{0};
  if (h.max_index > grid) {
    out.fault = "it records " + std::to_string(h.max_index) + " chunks where the dataset's extent holds " +
                std::to_string(grid);
    return;
  }
  if (file.undefined(h.index_block) || h.max_index == 0) return;
  // The super blocks: super block s names 2^(s/2) data blocks of 2^((s+1)/2) * min_entries each.
  const unsigned super_blocks = 1 + h.max_bits - (std::bit_width(h.min_entries) - 1);
  const unsigned in_index = 2 * (std::bit_width(h.min_pointers) - 1); // super blocks whose data blocks the index names
  const std::uint64_t direct = 2 * (std::uint64_t{h.min_pointers} - 1),
                      indirect = super_blocks - std::min(super_blocks, in_index);
  ExtensibleWalk walk(file, header, h, layout, std::move(down), unlimited, out);
  std::vector<unsigned char> index;
  if (!walk.reach(h.index_block, 6 + a + h.index_entries * std::uint64_t{h.entry} + (direct + indirect) * a + 4, index))
    return;
  if (!walk.owned(index, "EAIB")) {
    out.fault = at_byte(h.index_block) + " is no index block of its extensible array";
    return;
  }
  const unsigned char* e = index.data() + 6 + a;
  std::uint64_t k = 0;
  for (; k < h.index_entries && k < h.max_index; ++k)
    if (!walk.take(e + k * h.entry, k)) return;
  const unsigned char* pointers = e + std::uint64_t{h.index_entries} * h.entry;
  std::uint64_t dblock = 0; // the data blocks the index names, in order
  for (unsigned sb = 0; sb < super_blocks && k < h.max_index; ++sb) {
    const std::uint64_t blocks_here = std::uint64_t{1} << (sb / 2);
    const std::uint64_t entries_each = (std::uint64_t{1} << ((sb + 1) / 2)) * h.min_entries;
    if (sb < in_index) {
      for (std::uint64_t j = 0; j < blocks_here && k < h.max_index; ++j, ++dblock, k += entries_each) {
        if (dblock >= direct) return;
        if (!walk.data_block(number(pointers + dblock * a, a), k, entries_each, nullptr, 0)) return;
      }
      continue;
    }
    const std::uint64_t address = number(pointers + (direct + (sb - in_index)) * a, a);
    if (file.undefined(address)) {
      k += blocks_here * entries_each;
      continue;
    }
    if (!walk.super_block(address, blocks_here, entries_each, k)) return;
  }
}

/// The bytes that encode numbers up to `v` in a version 2 B-tree's node pointers.
unsigned count_bytes(std::uint64_t v) { return static_cast<unsigned>((v == 0 ? 0 : std::bit_width(v) - 1) / 8 + 1); }

/// Walks the version 2 B-tree of chunks whose header is at `header`, in order (a node's first
/// child, its first record, its second child...), each node once, at the depth its parent gives,
/// holding no more records than a node of its depth can.
void walk_v2_tree(const FileBytes& file, std::uint64_t header, const Layout& layout, ChunkIndexWalk& out) {
  const unsigned a = file.address_bytes(), n = file.length_bytes();
  const std::size_t rank = layout.chunk.size();
  std::vector<unsigned char> b;
  if (!file.read(header, 16 + a + 2 + n + 4, b)) {
    out.fault = at_byte(header) + " lies outside the file";
    return;
  }
  const unsigned type = layout.filtered ? 11 : 10;
  if (std::memcmp(b.data(), "BTHD", 4) != 0 || b[4] != 0 || b[5] != type) {
    out.fault = at_byte(header) + " is no header of a version 2 B-tree of chunks";
    return;
  }
  const std::uint64_t node_size = number(&b[6], 4), record = number(&b[10], 2), depth = number(&b[12], 2);
  const std::uint64_t root = number(&b[16], a), root_records = number(&b[16 + a], 2);
  const std::uint64_t fixed = a + 8 * std::uint64_t{rank} + (layout.filtered ? 4 : 0);
  const std::uint64_t size_bytes = record - std::min(record, fixed);
  if (record < fixed || (layout.filtered && (size_bytes == 0 || size_bytes > 8)) || (!layout.filtered && record != fixed) ||
      node_size <= 10 + record || node_size > (std::uint64_t{1} << 24) || depth > 64) {
    out.fault = at_byte(header) + " describes nodes this walk cannot follow";
    return;
  }
  // What a node of each depth holds at most, and the bytes of its pointers' counts.
  std::vector<std::uint64_t> most(depth + 1), all(depth + 1), all_bytes(depth + 1);
  most[0] = all[0] = (node_size - 10) / record;
  const unsigned most_bytes = count_bytes(most[0]);
  for (std::uint64_t u = 1; u <= depth; ++u) {
    const std::uint64_t pointer = a + most_bytes + (u > 1 ? all_bytes[u - 1] : 0);
    most[u] = node_size < 10 + pointer ? 0 : (node_size - (10 + pointer)) / (record + pointer);
    if (__builtin_mul_overflow(most[u] + 1, all[u - 1], &all[u]) || __builtin_add_overflow(all[u], most[u], &all[u]))
      all[u] = ~std::uint64_t{0};
    all_bytes[u] = count_bytes(all[u]);
  }
  std::unordered_set<std::uint64_t> seen{header}, blocks;
  const auto take = [&](const unsigned char* r) {
    const std::uint64_t address = number(r, a);
    const std::uint64_t size = layout.filtered ? number(r + a, static_cast<unsigned>(size_bytes)) : layout.chunk_bytes;
    if (!stored_once(address, size, blocks, out)) return false;
    if (out.chunks.size() >= layout.grid) {
      out.fault = "it records more chunks than the " + std::to_string(layout.grid) + " of the dataset's extent";
      return false;
    }
    const unsigned char* scaled = r + a + (layout.filtered ? size_bytes + 4 : 0);
    out.chunks.push_back({static_cast<std::uint32_t>(size),
                          static_cast<std::uint32_t>(layout.filtered ? number(r + a + size_bytes, 4) : 0), address});
    for (std::size_t d = 0; d < rank; ++d) out.offsets.push_back(number(scaled + 8 * d, 8) * layout.chunk[d]);
    return true;
  };
  struct Node {
    std::vector<unsigned char> bytes; ///< the node as read
    std::uint64_t depth, records, next = 0; ///< the child (then record) to go on with
  };
  std::vector<Node> stack;
  const auto enter = [&](std::uint64_t address, std::uint64_t at_depth, std::uint64_t records) {
    if (!seen.insert(address).second) {
      out.fault = at_byte(address) + " is reached twice";
      return false;
    }
    if (records > most[at_depth]) {
      out.fault = at_byte(address) + " holds " + std::to_string(records) + " records, more than a node can";
      return false;
    }
    const std::uint64_t pointer = a + most_bytes + (at_depth > 1 ? all_bytes[at_depth - 1] : 0);
    Node node{{}, at_depth, records};
    if (!file.read(address, 6 + records * record + (at_depth > 0 ? (records + 1) * pointer : 0) + 4, node.bytes)) {
      out.fault = at_byte(address) + " lies outside the file";
      return false;
    }
    if (std::memcmp(node.bytes.data(), at_depth > 0 ? "BTIN" : "BTLF", 4) != 0 || node.bytes[4] != 0 ||
        node.bytes[5] != type) {
      out.fault = at_byte(address) + " is no node of its B-tree at depth " + std::to_string(at_depth);
      return false;
    }
    if (at_depth == 0) {
      for (std::uint64_t k = 0; k < records; ++k)
        if (!take(node.bytes.data() + 6 + k * record)) return false;
      return true;
    }
    stack.push_back(std::move(node));
    return true;
  };
  if (file.undefined(root) || root_records == 0) return;
  if (!enter(root, depth, root_records)) return;
  while (!stack.empty()) {
    Node& node = stack.back();
    if (node.next > node.records) {
      stack.pop_back();
      continue;
    }
    const std::uint64_t k = node.next++;
    // The record before child k (none before the first), then child k.
    if (k > 0 && !take(node.bytes.data() + 6 + (k - 1) * record)) return;
    const std::uint64_t pointer = a + most_bytes + (node.depth > 1 ? all_bytes[node.depth - 1] : 0);
    const unsigned char* p = node.bytes.data() + 6 + node.records * record + k * pointer;
    const std::uint64_t child = number(p, a), child_records = number(p + a, most_bytes);
    if (!enter(child, node.depth - 1, child_records)) return;
  }
}

/// Walks a version 4 layout's chunk index: one chunk, chunks one after the other (implicit), a
/// fixed array, an extensible array or a version 2 B-tree.
void walk_indexed(const FileBytes& file, const std::vector<unsigned char>& l, std::size_t at, const Layout& layout,
                  ChunkIndexWalk& out) {
  const unsigned a = file.address_bytes(), n = file.length_bytes();
  const unsigned kind = l[at++];
  const bool single_filtered = (l[2] & 0x02) != 0;
  const std::size_t info = kind == 1 ? (single_filtered ? n + 4 : 0) : kind == 2 ? 0 : kind == 3 ? 1 : kind == 4 ? 5 : 6;
  if (kind < 1 || kind > 5 || l.size() < at + info + a) {
    out.fault = "its layout names the index kind " + std::to_string(kind);
    return;
  }
  const std::uint64_t address = number(&l[at + info], a);
  if (kind >= 3 && file.undefined(address)) return; // no index yet: no chunk written
  switch (kind) {
  case 1: // one chunk, the dataset's whole extent
    if (layout.max_grid != 1) {
      out.fault = "it keeps one chunk for a dataset of " + std::to_string(layout.max_grid);
      return;
    }
    if (!file.undefined(address)) {
      std::unordered_set<std::uint64_t> blocks;
      const std::uint64_t size = single_filtered ? number(&l[at], n) : layout.chunk_bytes;
      if (!stored_once(address, size, blocks, out)) return;
      add_chunk(layout, layout.max_down, 0,
                {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(single_filtered ? number(&l[at + n], 4) : 0),
                 address},
                out);
    }
    return;
  case 2: { // every chunk allocated, one after the other from `address`
    if (file.undefined(address)) return;
    std::vector<unsigned char> b;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(layout.max_grid, layout.chunk_bytes, &total) || !file.read(address, 0, b) ||
        !file.read(address + total - std::min<std::uint64_t>(total, 1), std::min<std::uint64_t>(total, 1), b)) {
      out.fault = "its " + std::to_string(layout.max_grid) + " chunks from byte " + std::to_string(address) +
                  " lie outside the file";
      return;
    }
    for (std::uint64_t k = 0; k < layout.max_grid; ++k)
      add_chunk(layout, layout.max_down, k,
                {static_cast<std::uint32_t>(layout.chunk_bytes), 0, address + k * layout.chunk_bytes}, out);
    return;
  }
  case 3: walk_fixed_array(file, address, layout.filtered, layout, out); return;
  case 4: {
    std::size_t unlimited = 0;
    while (unlimited < layout.unlimited.size() && !layout.unlimited[unlimited]) ++unlimited;
    if (unlimited == layout.unlimited.size()) {
      out.fault = "it is an extensible array for a dataset of no unlimited dimension";
      return;
    }
    walk_extensible_array(file, address, unlimited, layout, out);
    return;
  }
  default: walk_v2_tree(file, address, layout, out); return;
  }
}

/// The bytes of an open object's file and the address of its header; nothing for a file this
/// walk does not read (another file driver, sizes of addresses HDF5 does not write).
std::optional<std::pair<FileBytes, std::uint64_t>> object_bytes(hid_t object) {
  const hid_t file = H5Iget_file_id(object);
  if (file < 0) return std::nullopt;
  const hid_t fapl = H5Fget_access_plist(file);
  const hid_t fcpl = H5Fget_create_plist(file);
  std::size_t address_bytes = 0, length_bytes = 0;
  hsize_t userblock = 0;
  void* handle = nullptr;
  H5O_info_t info{};
  const bool ready = fapl >= 0 && fcpl >= 0 && H5Pget_driver(fapl) == H5FD_SEC2 &&
                     H5Pget_sizes(fcpl, &address_bytes, &length_bytes) >= 0 && H5Pget_userblock(fcpl, &userblock) >= 0 &&
                     address_bytes >= 2 && address_bytes <= 8 && length_bytes >= 2 && length_bytes <= 8 &&
                     H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle != nullptr &&
                     H5Oget_info2(object, &info, H5O_INFO_BASIC) >= 0;
  for (const hid_t id : {fcpl, fapl, file})
    if (id >= 0) H5Idec_ref(id);
  struct stat st{};
  if (!ready || ::fstat(*static_cast<int*>(handle), &st) != 0) return std::nullopt;
  return std::pair{FileBytes(*static_cast<int*>(handle), userblock, static_cast<std::uint64_t>(st.st_size),
                             static_cast<unsigned>(address_bytes), static_cast<unsigned>(length_bytes)),
                   static_cast<std::uint64_t>(info.addr)};
}

} // namespace

std::optional<std::unordered_map<std::string, bool>> compact_attributes(hid_t object, std::size_t count) {
  const auto opened = object_bytes(object);
  if (!opened) return std::nullopt;
  HeaderScan scan = scan_header(opened->first, opened->second, true);
  if (scan.broken || scan.attributes_unknown || scan.attributes.size() != count) return std::nullopt;
  return std::move(scan.attributes);
}

ChunkIndexWalk walk_chunk_index(hid_t dataset) {
  ChunkIndexWalk out;
  const hid_t space = H5Dget_space(dataset);
  const int rank = space >= 0 ? H5Sget_simple_extent_ndims(space) : -1;
  std::vector<hsize_t> extent(static_cast<std::size_t>(std::max(rank, 0))), maximum(extent.size());
  if (rank > 0) H5Sget_simple_extent_dims(space, extent.data(), maximum.data());
  const hid_t dcpl = H5Dget_create_plist(dataset);
  const bool filtered = dcpl >= 0 && H5Pget_nfilters(dcpl) > 0;
  for (const hid_t id : {dcpl, space})
    if (id >= 0) H5Idec_ref(id);
  const auto opened = rank > 0 ? object_bytes(dataset) : std::nullopt;
  if (!opened) return out;
  const FileBytes& bytes = opened->first;
  const std::size_t address_bytes = bytes.address_bytes();
  const HeaderScan scan = scan_header(bytes, opened->second, false);
  // A layout other than a chunked one of version 3 or 4 (older versions) is left to HDF5; so is a
  // header this walk cannot read, which HDF5 has just opened.
  const std::vector<unsigned char>& l = scan.layout;
  if (!scan.found || scan.broken || l.size() < 3 || (l[0] != 3 && l[0] != 4) || l[1] != 2) return out;
  out.walked = true;
  out.rank = static_cast<std::size_t>(rank);
  // Version 3: dimensionality, the B-tree's address, the chunk's extents of 4 bytes. Version 4:
  // flags, dimensionality, the bytes of each extent, the extents, the index kind and what it
  // keeps, the index's address.
  const unsigned dims = l[0] == 3 ? l[2] : l.size() > 3 ? l[3] : 0;
  if (dims != static_cast<unsigned>(rank) + 1) {
    out.fault = "it records chunks of " + std::to_string(dims > 0 ? dims - 1 : 0) + " dimensions for a dataset of " +
                std::to_string(rank);
    return out;
  }
  const unsigned extent_bytes = l[0] == 3 ? 4 : l.size() > 4 ? l[4] : 0;
  const std::size_t extents_at = l[0] == 3 ? 3 + address_bytes : 5;
  if (extent_bytes == 0 || extent_bytes > 8 || l.size() < extents_at + std::size_t{extent_bytes} * dims + (l[0] == 4 ? 1 : 0)) {
    out.fault = "its layout message is cut short";
    return out;
  }
  Layout layout;
  layout.filtered = filtered;
  layout.chunk.resize(static_cast<std::size_t>(rank));
  for (std::size_t d = 0; d <= layout.chunk.size(); ++d) {
    const std::uint64_t v = number(&l[extents_at + extent_bytes * d], extent_bytes);
    if (v == 0) {
      out.fault = "it records chunks of no extent";
      return out;
    }
    if (d < layout.chunk.size()) layout.chunk[d] = v;
    else layout.element = v;
  }
  for (std::size_t d = 0; d < layout.chunk.size(); ++d) {
    layout.down.push_back(extent[d] / layout.chunk[d] + (extent[d] % layout.chunk[d] != 0));
    layout.unlimited.push_back(maximum[d] == H5S_UNLIMITED);
    const std::uint64_t most = maximum[d] == H5S_UNLIMITED ? extent[d] : std::max<std::uint64_t>(maximum[d], extent[d]);
    layout.max_down.push_back(most / layout.chunk[d] + (most % layout.chunk[d] != 0));
    if (__builtin_mul_overflow(layout.grid, layout.down[d], &layout.grid)) layout.grid = ~std::uint64_t{0};
    if (__builtin_mul_overflow(layout.max_grid, layout.max_down[d], &layout.max_grid)) layout.max_grid = ~std::uint64_t{0};
    if (__builtin_mul_overflow(layout.chunk_bytes, layout.chunk[d], &layout.chunk_bytes)) layout.chunk_bytes = ~std::uint64_t{0};
  }
  if (__builtin_mul_overflow(layout.chunk_bytes, layout.element, &layout.chunk_bytes)) layout.chunk_bytes = ~std::uint64_t{0};
  if (l[0] == 3) {
    const std::uint64_t root = number(&l[3], static_cast<unsigned>(address_bytes));
    if (!bytes.undefined(root)) walk_tree(bytes, root, dims, layout.grid, out);
  } else {
    walk_indexed(bytes, l, extents_at + std::size_t{extent_bytes} * dims, layout, out);
  }
  if (!out.fault.empty()) {
    out.chunks.clear();
    out.offsets.clear();
  }
  return out;
}

} // namespace kyr_parsers::geoh5
