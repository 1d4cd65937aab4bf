#include "classic_header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"

namespace kyr_parsers::netcdf {

namespace {

constexpr std::uint32_t kDimensionTag = 0x0A, kVariableTag = 0x0B, kAttributeTag = 0x0C;
/// The number of records of a file written as a stream, whose records are not counted.
constexpr std::uint64_t kStreaming = 0xFFFFFFFFu;
/// More bytes than any file holds, and few enough that sums of a few of them stay exact.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 60;

/// The bytes of one value of a classic type, 0 for a code that is none in this version: the
/// unsigned and 64-bit types (7 to 11) are CDF-5's alone, and no classic file has strings (12).
std::uint64_t type_size(std::uint32_t type, int version) {
  switch (type) {
  case 1: // byte
  case 2: // char
    return 1;
  case 3: return 2; // short
  case 4:           // int
  case 5:           // float
    return 4;
  case 6: return 8; // double
  default: break;
  }
  if (version != 5) return 0;
  switch (type) {
  case 7: return 1;  // ubyte
  case 8: return 2;  // ushort
  case 9: return 4;  // uint
  case 10:           // int64
  case 11: return 8; // uint64
  default: return 0;
  }
}

/// Why a type code is none of this version's types, for a refusal: netCDF-C takes the codes of
/// CDF-5 in any version, and then its tools cannot tell the type, and it divides by the size of
/// a string (none).
std::string bad_type(std::uint32_t type, int version) {
  static constexpr const char* kNames[] = {"ubyte", "ushort", "uint", "int64", "uint64"};
  if (type >= 7 && type <= 11 && version != 5)
    return fmt::format("type {} ({}), which only CDF-5 files have", type, kNames[type - 7]);
  if (type == 12) return "type 12 (string), which no classic file has";
  return fmt::format("type {}, which is no netCDF type", type);
}

/// Why the header does not fit: the text after "cannot be read: ".
struct Misfit {
  std::string what;
};

/// The header's bytes, read through the file's descriptor a block at a time, in the big-endian
/// numbers and the sizes of the file's version.
class Header {
public:
  Header(int fd, std::uint64_t length, int version) : fd_(fd), length_(length), version_(version) {}
  std::uint64_t at() const { return at_; }
  std::uint64_t left() const { return length_ - at_; }
  std::uint64_t length() const { return length_; }
  /// The size of counts and lengths: 8 bytes in CDF-5, else 4.
  std::uint64_t count_size() const { return version_ == 5 ? 8 : 4; }
  /// The size of data offsets: 4 bytes in CDF-1, else 8.
  std::uint64_t offset_size() const { return version_ == 1 ? 4 : 8; }

  /// A big-endian number of `n` bytes; nullopt past the end (or where the file cannot be read).
  std::optional<std::uint64_t> number(std::uint64_t n) {
    if (n > left()) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
      const auto b = byte();
      if (!b) return std::nullopt;
      v = (v << 8) | *b;
    }
    return v;
  }
  /// Skips `n` bytes, or to the end.
  void skip(std::uint64_t n) { at_ = n > left() ? length_ : at_ + n; }
  /// The text of `n` bytes (at most 256 kept, for a refusal's text).
  std::optional<std::string> text(std::uint64_t n) {
    std::string out;
    for (std::uint64_t k = 0; k < n; ++k) {
      const auto b = byte();
      if (!b) return std::nullopt;
      if (out.size() < 256) out.push_back(static_cast<char>(*b));
    }
    return out;
  }

private:
  std::optional<unsigned char> byte() {
    if (at_ >= length_) return std::nullopt;
    if (at_ < block_at_ || at_ >= block_at_ + block_size_) {
      block_at_ = at_;
      block_size_ = 0;
      while (true) {
        const ssize_t r = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(at_));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        block_size_ = static_cast<std::uint64_t>(r);
        break;
      }
    }
    return block_[static_cast<std::size_t>(at_++ - block_at_)];
  }

  int fd_;
  std::uint64_t length_;
  int version_;
  std::uint64_t at_ = 0;
  std::array<unsigned char, 65536> block_{};
  std::uint64_t block_at_ = 0, block_size_ = 0;
};

using Checked = std::optional<Misfit>;

Misfit past_end(const Header& h, std::string_view what) {
  return {fmt::format("its header ends inside {} at byte {} (the file has {} bytes)", what, h.at(), h.length())};
}

/// A count of elements of at least `each` bytes, checked against the bytes left.
std::optional<std::uint64_t> count_of(Header& h, std::uint64_t each, std::string_view what, Checked& misfit) {
  const std::uint64_t from = h.at();
  const auto n = h.number(h.count_size());
  if (!n) {
    misfit = past_end(h, fmt::format("the count of {}", what));
    return std::nullopt;
  }
  if (*n > h.left() / each) {
    misfit = Misfit{fmt::format("its header claims {} {} at byte {}, more than its {} bytes hold", *n, what, from,
                                h.length())};
    return std::nullopt;
  }
  return n;
}

/// A name: its length, then its bytes padded to 4.
std::optional<std::string> name_of(Header& h, std::string_view of, Checked& misfit) {
  const std::uint64_t from = h.at();
  const auto n = h.number(h.count_size());
  if (!n || (*n + 3) / 4 * 4 > h.left()) {
    misfit = n ? Misfit{fmt::format("its header claims a name of {} bytes for {} at byte {}, more than its {} bytes "
                                    "hold",
                                    *n, of, from, h.length())}
               : past_end(h, fmt::format("the name of {}", of));
    return std::nullopt;
  }
  auto text = h.text(*n);
  if (!text) {
    misfit = past_end(h, fmt::format("the name of {}", of));
    return std::nullopt;
  }
  h.skip((4 - *n % 4) % 4);
  // netCDF names are UTF-8 (netCDF4-python refuses a file of any other); a long name is kept cut,
  // possibly inside a character.
  const auto bad = kyr_helper::codec::utf8_error(
      std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  if (bad && (bad->second || text->size() == *n)) {
    misfit = Misfit{fmt::format("the name \"{}\" of {} at byte {} is no UTF-8 text", printable(*text), of, from)};
    return std::nullopt;
  }
  return printable(*text);
}

/// A list's tag and count. netCDF-C reads an empty list whatever its tag (an absent list is a
/// zero tag and a zero count), so only a list of elements must carry `tag`.
std::optional<std::uint64_t> list_of(Header& h, std::uint32_t tag, std::uint64_t each, std::string_view what,
                                     Checked& misfit) {
  const std::uint64_t from = h.at();
  const auto read = h.number(4);
  if (!read) {
    misfit = past_end(h, fmt::format("the list of {}", what));
    return std::nullopt;
  }
  const auto n = count_of(h, each, what, misfit);
  if (n && *n != 0 && *read != tag) {
    misfit = Misfit{fmt::format("its list of {} at byte {} is tagged {:#x}, not {:#x}", what, from, *read, tag)};
    return std::nullopt;
  }
  return n;
}

/// A list of attributes: each name, type, count and values padded to 4.
Checked attributes(Header& h, int version, std::string_view of) {
  Checked misfit;
  const std::uint64_t each = 2 * h.count_size() + 4;
  const auto n = list_of(h, kAttributeTag, each, fmt::format("attributes of {}", of), misfit);
  if (!n) return misfit;
  for (std::uint64_t k = 0; k < *n; ++k) {
    const auto name = name_of(h, fmt::format("an attribute of {}", of), misfit);
    if (!name) return misfit;
    const auto type = h.number(4);
    if (!type) return past_end(h, fmt::format("the type of the attribute {} of {}", *name, of));
    const std::uint64_t size = type_size(static_cast<std::uint32_t>(*type), version);
    if (size == 0)
      return Misfit{fmt::format("its attribute {} of {} is of {}", *name, of,
                                bad_type(static_cast<std::uint32_t>(*type), version))};
    const std::uint64_t from = h.at();
    const auto values = h.number(h.count_size());
    if (!values || *values > h.left() / size || (*values * size + 3) / 4 * 4 > h.left())
      return values ? Misfit{fmt::format("its attribute {} of {} claims {} values of {} bytes at byte {}, more than its "
                                         "{} bytes hold",
                                         *name, of, *values, size, from, h.length())}
                    : past_end(h, fmt::format("the attribute {} of {}", *name, of));
    h.skip((*values * size + 3) / 4 * 4);
  }
  return std::nullopt;
}

struct Variable {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::uint64_t value_size = 0;
  std::uint64_t begin = 0;
};

/// The header after the magic number; nullopt where it fits (or netCDF-C is left to say what is
/// wrong with it).
Checked check(Header& h, int version) {
  Checked misfit;
  h.skip(4);
  const auto records = h.number(h.count_size());
  if (!records) return past_end(h, "the number of records");
  // Dimensions: each name and length.
  const auto ndims = list_of(h, kDimensionTag, 2 * h.count_size(), "dimensions", misfit);
  if (!ndims) return misfit;
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t k = 0; k < *ndims; ++k) {
    const auto name = name_of(h, "a dimension", misfit);
    if (!name) return misfit;
    const auto length = h.number(h.count_size());
    if (!length) return past_end(h, fmt::format("the length of the dimension {}", *name));
    lengths.push_back(*length);
  }
  if (auto m = attributes(h, version, "the file")) return m;
  // Variables: each name, dimension ids, attributes, type, size and data offset.
  const std::uint64_t each = 2 * h.count_size() + 4 + h.count_size() + 4 + h.count_size() + h.offset_size();
  const auto nvars = list_of(h, kVariableTag, each, "variables", misfit);
  if (!nvars) return misfit;
  std::vector<Variable> variables;
  for (std::uint64_t k = 0; k < *nvars; ++k) {
    Variable v;
    auto name = name_of(h, "a variable", misfit);
    if (!name) return misfit;
    v.name = std::move(*name);
    const auto rank = count_of(h, h.count_size(), fmt::format("dimensions of the variable {}", v.name), misfit);
    if (!rank) return misfit;
    for (std::uint64_t d = 0; d < *rank; ++d) {
      const auto id = h.number(h.count_size());
      if (!id) return past_end(h, fmt::format("the dimensions of the variable {}", v.name));
      if (*id >= lengths.size())
        return Misfit{fmt::format("its variable {} names the dimension {}, of the {} its header lists", v.name, *id,
                                  lengths.size())};
      v.dims.push_back(*id);
    }
    if (auto m = attributes(h, version, "the variable " + v.name)) return m;
    const auto type = h.number(4);
    if (!type) return past_end(h, fmt::format("the type of the variable {}", v.name));
    v.value_size = type_size(static_cast<std::uint32_t>(*type), version);
    if (v.value_size == 0)
      return Misfit{fmt::format("its variable {} is of {}", v.name, bad_type(static_cast<std::uint32_t>(*type), version))};
    h.skip(h.count_size()); // the size it claims, which cannot hold one of more than 4 GiB: computed below
    const auto begin = h.number(h.offset_size());
    if (!begin) return past_end(h, fmt::format("the data offset of the variable {}", v.name));
    v.begin = *begin;
    variables.push_back(std::move(v));
  }
  // Each variable's values lie within the file: the fixed ones whole, those along the record
  // dimension (the dimension of length 0, first) in each of the records counted.
  const auto record_dimension = [&](const Variable& v) { return !v.dims.empty() && lengths[v.dims.front()] == 0; };
  std::uint64_t record_size = 0, record_variables = 0;
  std::vector<std::uint64_t> sizes;
  for (const auto& v : variables) {
    // A record may be larger than the file, which holds as many records as it counts (none, for
    // an empty record dimension): a record's size is kept up to kHuge, and checked below against
    // the records counted.
    const bool record = record_dimension(v);
    std::uint64_t size = v.value_size;
    for (std::size_t d = record ? 1 : 0; d < v.dims.size(); ++d) {
      const std::uint64_t n = lengths[v.dims[d]];
      if (n != 0 && size > (record ? kHuge : h.length()) / n) {
        if (!record)
          return Misfit{fmt::format("the values of its variable {} take more bytes than its {}", v.name, h.length())};
        size = kHuge;
        break;
      }
      size *= n;
    }
    sizes.push_back(size);
    if (record) {
      record_size = std::min(kHuge, record_size + (size + 3) / 4 * 4);
      ++record_variables;
    } else if (v.begin > h.length() || size > h.length() - v.begin) {
      return Misfit{fmt::format("its variable {} stores {} bytes of values from byte {}, past the end of its {} bytes",
                                v.name, size, v.begin, h.length())};
    }
  }
  const std::uint64_t counted = *records == kStreaming || *records == ~std::uint64_t{0} ? 0 : *records;
  if (counted == 0) return std::nullopt;
  for (std::size_t k = 0; k < variables.size(); ++k) {
    const Variable& v = variables[k];
    if (!record_dimension(v)) continue;
    // A file of one record variable keeps its records unpadded.
    const std::uint64_t step = record_variables == 1 ? sizes[k] : record_size;
    const bool fits = v.begin <= h.length() && (step == 0 || counted - 1 <= (h.length() - v.begin) / step) &&
                      sizes[k] <= h.length() - v.begin - (counted - 1) * step;
    if (!fits)
      return Misfit{fmt::format("its variable {} stores {} records of {} bytes from byte {}, past the end of its {} "
                                "bytes",
                                v.name, counted, sizes[k], v.begin, h.length())};
  }
  return std::nullopt;
}

} // namespace

/// `bytes` as a valid UTF-8 text: each byte that is no part of a UTF-8 character, and each
/// control character, as \xNN.
std::string printable(std::string_view bytes) {
  std::string out;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto bad = kyr_helper::codec::utf8_error(std::span(data + at, bytes.size() - at));
    const std::size_t good = bad ? bad->first : bytes.size() - at;
    for (std::size_t k = at; k < at + good; ++k) {
      const auto c = static_cast<unsigned char>(bytes[k]);
      if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02X}", c);
      else out.push_back(bytes[k]);
    }
    at += good;
    if (at < bytes.size()) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[at++]));
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  return !kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<int> classic_version(std::span<const unsigned char> first) {
  if (first.size() < 4 || first[0] != 'C' || first[1] != 'D' || first[2] != 'F') return std::nullopt;
  if (first[3] == 1 || first[3] == 2 || first[3] == 5) return first[3];
  return std::nullopt;
}

kyr_helper::Status check_classic_header(const std::filesystem::path& path, std::string_view file_name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::array<unsigned char, 4> magic{};
  if (::pread(fd, magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size())) return {};
  const auto version = classic_version(magic);
  if (!version) return {};
  Header h(fd, static_cast<std::uint64_t>(st.st_size), *version);
  const Checked misfit = check(h, *version);
  if (!misfit) return {};
  return kyr_helper::fail_message(fmt::format("The file {}, a classic netCDF file (CDF-{}), cannot be read: {}",
                                              std::filesystem::path(file_name).filename().string(), *version,
                                              misfit->what));
}

} // namespace kyr_parsers::netcdf
