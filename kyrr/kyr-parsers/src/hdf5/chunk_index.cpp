#include "chunk_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

/// The layout message of an object header, if any: its data bytes.
struct HeaderScan {
  std::vector<unsigned char> layout;
  bool found = false;
  bool broken = false;
};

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
    if (type == kLayoutMessage && !scan.found) {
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

/// Finds the layout message of the object header at `address`, following continuations (each
/// block read once).
HeaderScan find_layout(const FileBytes& file, std::uint64_t address) {
  HeaderScan scan;
  std::vector<unsigned char> b;
  if (!file.read(address, 16, b)) return {{}, false, true};
  int version = 0;
  bool creation_order = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks; // continuation (address, length)
  if (std::memcmp(b.data(), "OHDR", 4) == 0) {
    version = 2;
    const unsigned flags = b[5];
    creation_order = (flags & 0x04) != 0;
    std::size_t at = 6 + ((flags & 0x20) != 0 ? 16 : 0) + ((flags & 0x10) != 0 ? 4 : 0);
    const unsigned width = 1u << (flags & 3);
    if (!file.read(address, at + width, b)) return {{}, false, true};
    const std::uint64_t chunk = number(&b[at], width);
    at += width;
    if (chunk > kMaxHeaderBlockBytes || !file.read(address, at + chunk, b)) return {{}, false, true};
    scan_messages(b, at, static_cast<std::size_t>(at + chunk), version, creation_order, file, blocks, scan);
  } else if (b[0] == 1) {
    version = 1;
    const std::uint64_t size = number(&b[8], 4);
    if (size > kMaxHeaderBlockBytes || !file.read(address, 16 + size, b)) return {{}, false, true};
    scan_messages(b, 16, static_cast<std::size_t>(16 + size), version, false, file, blocks, scan);
  } else {
    return {{}, false, true};
  }
  std::unordered_set<std::uint64_t> seen{address};
  for (std::size_t k = 0; k < blocks.size() && !scan.found && !scan.broken; ++k) {
    const auto [at, length] = blocks[k];
    if (k >= kMaxHeaderBlocks || !seen.insert(at).second || length > kMaxHeaderBlockBytes || !file.read(at, length, b))
      return {{}, false, true};
    if (version == 2) {
      if (length < 8 || std::memcmp(b.data(), "OCHK", 4) != 0) return {{}, false, true};
      scan_messages(b, 4, static_cast<std::size_t>(length - 4), version, creation_order, file, blocks, scan);
    } else {
      scan_messages(b, 0, static_cast<std::size_t>(length), version, false, file, blocks, scan);
    }
  }
  return scan;
}

std::string at_byte(std::uint64_t address) { return "its node at byte " + std::to_string(address); }

/// Walks the version 1 B-tree of chunks at `root` whose keys hold `dims` offsets (the rank and
/// the element's).
void walk_tree(const FileBytes& file, std::uint64_t root, unsigned dims, ChunkIndexWalk& out) {
  const unsigned a = file.address_bytes();
  const std::uint64_t key = 8 + std::uint64_t{8} * dims;
  struct Pending {
    std::uint64_t address;
    int level; ///< the level the node must have (-1: the root, any)
  };
  std::vector<Pending> stack{{root, -1}};
  std::unordered_set<std::uint64_t> seen;
  std::vector<unsigned char> b;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (!seen.insert(p.address).second) {
      out.fault = at_byte(p.address) + " is reached twice";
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
      for (std::uint64_t k = 0; k < entries; ++k, e += key + a) {
        out.chunks.push_back({static_cast<std::uint32_t>(number(e, 4)), static_cast<std::uint32_t>(number(e + 4, 4)),
                              number(e + key, a)});
        for (unsigned d = 0; d + 1 < dims; ++d) out.offsets.push_back(number(e + 8 + 8 * d, 8));
      }
      continue;
    }
    // Children in reverse, so that the stack gives them in the index's order.
    for (std::uint64_t k = entries; k-- > 0;) stack.push_back({number(b.data() + head + k * (key + a) + key, a), level - 1});
  }
}

} // namespace

ChunkIndexWalk walk_chunk_index(hid_t dataset) {
  ChunkIndexWalk out;
  const hid_t file = H5Iget_file_id(dataset);
  if (file < 0) return out;
  const hid_t fapl = H5Fget_access_plist(file);
  const hid_t fcpl = H5Fget_create_plist(file);
  const hid_t space = H5Dget_space(dataset);
  const int rank = space >= 0 ? H5Sget_simple_extent_ndims(space) : -1;
  std::size_t address_bytes = 0, length_bytes = 0;
  hsize_t userblock = 0;
  void* handle = nullptr;
  H5O_info_t info{};
  const bool ready = fapl >= 0 && fcpl >= 0 && rank > 0 && H5Pget_driver(fapl) == H5FD_SEC2 &&
                     H5Pget_sizes(fcpl, &address_bytes, &length_bytes) >= 0 && H5Pget_userblock(fcpl, &userblock) >= 0 &&
                     address_bytes >= 2 && address_bytes <= 8 && length_bytes >= 2 && length_bytes <= 8 &&
                     H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle != nullptr &&
                     H5Oget_info2(dataset, &info, H5O_INFO_BASIC) >= 0;
  for (const hid_t id : {space, fcpl, fapl, file})
    if (id >= 0) H5Idec_ref(id);
  struct stat st{};
  if (!ready || ::fstat(*static_cast<int*>(handle), &st) != 0) return out;
  const FileBytes bytes(*static_cast<int*>(handle), userblock, static_cast<std::uint64_t>(st.st_size),
                        static_cast<unsigned>(address_bytes), static_cast<unsigned>(length_bytes));
  const HeaderScan scan = find_layout(bytes, info.addr);
  // A layout other than version 3's chunked one (older versions, or version 4's index kinds)
  // is left to HDF5; so is a header this walk cannot read, which HDF5 has just opened.
  if (!scan.found || scan.broken || scan.layout.size() < 3 || scan.layout[0] != 3 || scan.layout[1] != 2) return out;
  const unsigned dims = scan.layout[2];
  if (scan.layout.size() < 3 + address_bytes) return out;
  out.walked = true;
  out.rank = static_cast<std::size_t>(rank);
  if (dims != static_cast<unsigned>(rank) + 1) {
    out.fault = "it records chunks of " + std::to_string(dims > 0 ? dims - 1 : 0) + " dimensions for a dataset of " +
                std::to_string(rank);
    return out;
  }
  const std::uint64_t root = number(&scan.layout[3], static_cast<unsigned>(address_bytes));
  if (!bytes.undefined(root)) walk_tree(bytes, root, dims, out);
  if (!out.fault.empty()) {
    out.chunks.clear();
    out.offsets.clear();
  }
  return out;
}

} // namespace kyr_parsers::geoh5
