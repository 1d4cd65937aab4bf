// The XML VTK formats over expat: the serial kinds (ImageData, StructuredGrid, RectilinearGrid,
// UnstructuredGrid, PolyData) with their pieces inline, and the parallel kinds whose pieces name
// other files. Data arrays are ascii text, inline base64, or appended (raw bytes or base64) at an
// offset; binary data starts with a UInt32 or UInt64 header: the byte count, or for compressed
// data (zlib, LZ4 or LZMA) the block count, the block size, the last block's size and each block's compressed
// size. Raw appended bytes are no XML: they are cut out before expat sees the document.

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <thread>

#include <expat.h>
#include <fmt/format.h>
#include <zlib.h>

#include "kyr_helper/side_by_side.hpp"

#include "import_common.hpp"
#include "inflate.hpp"
#include "kyr_parsers/vtk/model.hpp"

namespace kyr_parsers::vtk {
namespace {

using kyr_helper::Result;
using kyr_helper::Status;

/// The expansion up to which a compressed array is made room for in one go.
constexpr std::uint64_t kPlausibleRatio = 32;
/// Below this many bytes an array inflates on the calling thread alone.
constexpr std::uint64_t kParallelInflate = std::uint64_t{1} << 20;
/// The output bytes made room for and inflated in one round: a header's sizes alone never make
/// more memory than one round's worth be written.
constexpr std::uint64_t kInflateRound = std::uint64_t{64} << 20;
/// What the values of the compressed arrays of one file may take together as they are held:
/// this many times the file's size and kInflationAllowance bytes more (as for the compressed
/// datasets of an HDF5 file). Deflate expands by at most about 1032 times; plain data stays far
/// below 100.
constexpr std::uint64_t kMaxInflation = 100;
constexpr std::uint64_t kInflationAllowance = std::uint64_t{16} << 20;
/// The bytes a value of any stored type is held in once converted: coordinates and property
/// values are handed on as doubles or 64-bit integers, indices as 64 bits. An array inflated
/// whole is held twice while it is converted, in its own type in the file's model and converted:
/// an array of bytes thus takes nine times what it inflates to.
constexpr std::uint64_t kHeldValueBytes = 8;

using detail::Inflater;

std::optional<ElementType> xml_type(std::string_view t) {
  struct Entry {
    std::string_view name;
    ElementType type;
  };
  static constexpr Entry kTypes[] = {
      {"Int8", ElementType::I8},     {"UInt8", ElementType::U8},   {"Int16", ElementType::I16},
      {"UInt16", ElementType::U16},  {"Int32", ElementType::I32},  {"UInt32", ElementType::U32},
      {"Int64", ElementType::I64},   {"UInt64", ElementType::U64}, {"Float32", ElementType::F32},
      {"Float64", ElementType::F64}, {"Bit", ElementType::Bit},    {"Char", ElementType::I8},
      {"UChar", ElementType::U8},    {"Short", ElementType::I16},  {"UShort", ElementType::U16},
      {"Int", ElementType::I32},     {"UInt", ElementType::U32},   {"Float", ElementType::F32},
      {"Double", ElementType::F64},  {"IdType", ElementType::I64},
  };
  for (const auto& e : kTypes)
    if (e.name == t) return e.type;
  return std::nullopt;
}

/// Bytes read one after the other from a binary source.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  /// Writes the next `n` bytes to `dst`.
  virtual Status read_into(std::uint8_t* dst, std::size_t n) = 0;
  /// Appends the next `n` bytes to `out`.
  Status read(std::size_t n, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + n);
    return read_into(out.data() + at, n);
  }
  /// An upper bound of the bytes still available.
  virtual std::size_t available() const = 0;
  /// The next `n` bytes where they stand, when the source holds them as they are (nullopt: read
  /// them); the position moves past them.
  virtual std::optional<std::span<const std::uint8_t>> direct(std::size_t) { return std::nullopt; }
};

class RawSource final : public ByteSource {
public:
  RawSource(std::span<const std::uint8_t> bytes, std::size_t offset, const detail::FileBytes* file)
      : bytes_(bytes), pos_(offset), file_(file) {}
  Status read_into(std::uint8_t* dst, std::size_t n) override {
    if (pos_ > bytes_.size() || n > bytes_.size() - pos_)
      return kyr_helper::fail_message("The appended data ends inside a data array");
    // In steps, each given back once copied: a mapped file leaves memory as it is read.
    if (n > 0) {
      const std::uint8_t* from = bytes_.data() + pos_;
      (void)detail::in_steps(n, std::size_t{8} << 20, n >= detail::kParallelCopy,
                             [&](std::size_t first, std::size_t last) -> Status {
                               std::memcpy(dst + first, from + first, last - first);
                               detail::release(file_, from + first, from + last);
                               return {};
                             });
    }
    pos_ += n;
    return {};
  }
  std::size_t available() const override { return pos_ > bytes_.size() ? 0 : bytes_.size() - pos_; }
  std::optional<std::span<const std::uint8_t>> direct(std::size_t n) override {
    if (pos_ > bytes_.size() || n > bytes_.size() - pos_) return std::nullopt;
    pos_ += n;
    return bytes_.subspan(pos_ - n, n);
  }
  std::size_t position() const { return pos_; }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
  const detail::FileBytes* file_;
};

/// Base64 digit values; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kBase64 = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}();

int b64_value(char c) { return kBase64[static_cast<unsigned char>(c)]; }

/// Base64 text decoded group by group; a padded group may stand in the middle (header and data
/// are often encoded apart), white space is skipped.
class Base64Source final : public ByteSource {
public:
  Base64Source(std::string_view text, std::size_t offset) : text_(text), pos_(offset) {}
  Status read_into(std::uint8_t* dst, std::size_t n) override {
    while (n > 0 && next_ < have_) {
      *dst++ = group_[next_++];
      --n;
    }
    // Whole groups of four digits straight into the output; anything else (white space,
    // padding, a bad character) takes the careful way below.
    const auto* src = reinterpret_cast<const unsigned char*>(text_.data());
    while (n >= 3 && pos_ + 4 <= text_.size()) {
      const int a = kBase64[src[pos_]], b = kBase64[src[pos_ + 1]], c = kBase64[src[pos_ + 2]], d = kBase64[src[pos_ + 3]];
      if ((a | b | c | d) < 0) break;
      const std::uint32_t bits = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                                 (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
      dst[0] = static_cast<std::uint8_t>(bits >> 16);
      dst[1] = static_cast<std::uint8_t>(bits >> 8);
      dst[2] = static_cast<std::uint8_t>(bits);
      dst += 3;
      pos_ += 4;
      n -= 3;
    }
    while (n > 0) {
      if (have_ == next_) KYR_TRY_VOID(decode_group());
      while (n > 0 && next_ < have_) {
        *dst++ = group_[next_++];
        --n;
      }
    }
    return {};
  }
  std::size_t available() const override {
    return (pos_ > text_.size() ? 0 : (text_.size() - pos_) / 4 * 3 + 3) + static_cast<std::size_t>(have_ - next_);
  }

private:
  Status decode_group() {
    int v[4];
    int k = 0;
    int pad = 0;
    while (k < 4) {
      if (pos_ >= text_.size()) return kyr_helper::fail_message("The base64 data ends inside a data array");
      const char c = text_[pos_++];
      if (detail::is_space(c)) continue;
      if (c == '=') {
        if (k < 2) return kyr_helper::fail_message("Misplaced padding in base64 data");
        v[k++] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return kyr_helper::fail_message("Misplaced padding in base64 data");
      v[k] = b64_value(c);
      if (v[k] < 0) return kyr_helper::fail_message(fmt::format("'{}' is no base64 character", c));
      ++k;
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    group_[0] = static_cast<std::uint8_t>(bits >> 16);
    group_[1] = static_cast<std::uint8_t>(bits >> 8);
    group_[2] = static_cast<std::uint8_t>(bits);
    have_ = 3 - pad;
    next_ = 0;
    return {};
  }

  std::string_view text_;
  std::size_t pos_;
  std::uint8_t group_[3] = {};
  int have_ = 0;
  int next_ = 0;
};

enum class Target : std::uint8_t { Points, Cells, Verts, Lines, Strips, Polys, PointData, CellData, Coordinates, Ignore };
/// The names of the cell sections, in the order of their targets.
constexpr std::string_view kSection[] = {"Cells", "Verts", "Lines", "Strips", "Polys"};
enum class Format : std::uint8_t { Ascii, Binary, Appended };

/// Where an element's start tag stands in the file: its line (from 1) and byte offset (from 0).
struct Spot {
  std::uint64_t line = 1;
  std::uint64_t offset = 0;
};

struct PendingArray {
  Target target = Target::Ignore;
  std::size_t piece = 0;
  std::string name;
  ElementType type = ElementType::F32;
  std::uint32_t components = 1;
  Format format = Format::Ascii;
  std::uint64_t offset = 0;
  std::string text;
  ArrayRole role = ArrayRole::Generic;
  Spot at;
  std::vector<std::string> component_names;
};

/// The raw arrays of one cell section before they become a CellArray.
struct SectionArrays {
  std::optional<ValueBuffer> connectivity, offsets, types;
  // Int64 indices held as their unsigned bits (moved into the cell arrays once checked).
  bool connectivity_signed = false, offsets_signed = false;
  // The connectivity was left in the file (see detail::PackedPiece).
  bool packed = false;
  // The cell count of a connectivity left compressed in the file (detail::CompressedCells).
  std::optional<std::size_t> deferred;
  // Offsets still in the file that give `regular.first` cells of `regular.second` points each:
  // decoded from `offsets_array` only when the connectivity is not left in the file too.
  std::optional<std::pair<std::size_t, std::size_t>> regular;
  PendingArray* offsets_array = nullptr;
  // Those offsets when only their first was read (the import leaves the rest of their check to
  // the conversion).
  std::optional<detail::PackedValues> unchecked_offsets;
  // The section's element.
  Spot at;
};

/// The cell sections of a piece, in the order of PieceBuild::sections.
constexpr std::array<Target, 5> kCellSections = {Target::Cells, Target::Verts, Target::Lines, Target::Strips,
                                                 Target::Polys};
std::size_t section_slot(Target t) { return static_cast<std::size_t>(t) - static_cast<std::size_t>(Target::Cells); }
std::string_view section_name(Target t) {
  switch (t) {
  case Target::Cells: return "Cells";
  case Target::Verts: return "Verts";
  case Target::Lines: return "Lines";
  case Target::Strips: return "Strips";
  case Target::Polys: return "Polys";
  default: return "?";
  }
}

struct PieceBuild {
  std::array<SectionArrays, kCellSections.size()> sections;
  // The counts the piece declares (NumberOfPoints, NumberOfCells and the four of poly data, in
  // the order of the sections), or its extent gives: they bound what its arrays may inflate to.
  std::optional<std::uint64_t> points;
  std::array<std::optional<std::uint64_t>, kCellSections.size()> cells;
};

struct Roles {
  std::string scalars, vectors, normals, tensors, tcoords;
  ArrayRole of(const std::string& name) const {
    if (!scalars.empty() && name == scalars) return ArrayRole::Scalars;
    if (!vectors.empty() && name == vectors) return ArrayRole::Vectors;
    if (!normals.empty() && name == normals) return ArrayRole::Normals;
    if (!tensors.empty() && name == tensors) return ArrayRole::Tensors;
    if (!tcoords.empty() && name == tcoords) return ArrayRole::TextureCoordinates;
    return ArrayRole::Generic;
  }
};

class XmlImport {
public:
  XmlImport(const detail::FileBytes* file, std::string_view name, detail::PackedPiece* packed, bool unchecked = false)
      : name_(name), file_(file), packed_(packed), unchecked_(unchecked) {
    if (packed_ != nullptr) {
      *packed_ = detail::PackedPiece{};
      packed_->file = file;
    }
  }
  /// The file imported, or its refusal named at the line of the element where it stands.
  Result<VtkFile> run(std::span<const std::uint8_t> bytes);
  /// Whether an array was left compressed in the file (its faults then not yet found).
  bool deferred_any() const { return deferred_any_; }

private:
  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<XmlImport*>(self)->start(name, attrs);
  }
  static void XMLCALL on_end(void* self, const XML_Char* name) { static_cast<XmlImport*>(self)->end(name); }
  static void XMLCALL on_text(void* self, const XML_Char* s, int len) {
    auto* me = static_cast<XmlImport*>(self);
    // Only the array's own text: the text of its children (VTK's <InformationKey> ranges) is no value.
    if (me->collect_depth_ != 0 && me->stack_.size() == me->collect_depth_)
      me->current_.text.append(s, static_cast<std::size_t>(len));
  }

  void fail(std::string message) {
    if (!error_) {
      error_ = std::move(message);
      fault_ = here();
    }
    XML_StopParser(parser_, XML_FALSE);
  }
  /// Where the parser stands in the file: in a start handler, at the element's start tag.
  Spot here() const;
  Result<VtkFile> read(std::span<const std::uint8_t> bytes);
  static const char* attr(const XML_Char** attrs, std::string_view key) {
    for (int i = 0; attrs[i] != nullptr; i += 2)
      if (key == attrs[i]) return attrs[i + 1];
    return nullptr;
  }
  template <typename T, std::size_t N>
  bool numbers(const char* text, std::array<T, N>& out, std::string_view what) {
    if (text == nullptr) return true;
    detail::TextCursor c{text, text + std::strlen(text)};
    std::vector<T> v;
    auto s = detail::read_text_values<T>(c, N, v, what);
    if (!s) {
      fail(s.error().display());
      return false;
    }
    std::copy(v.begin(), v.end(), out.begin());
    return true;
  }

  /// An element opens: the document's steps by depth (root, data set, piece, section, array).
  void start(const XML_Char* name, const XML_Char** attrs);
  void start_file(std::string_view name, const XML_Char** attrs);
  void start_data_set(std::string_view name, const XML_Char** attrs);
  void start_piece(const XML_Char** attrs);
  void start_section(std::string_view name, const XML_Char** attrs);
  void start_data_array(const XML_Char** attrs);
  /// A count attribute of a piece into `out` (left as it is when absent); false when it fails.
  bool declared_count(const XML_Char** attrs, const char* key, std::optional<std::uint64_t>& out);
  void end(const XML_Char* name);
  Result<ValueBuffer> decode(const PendingArray& a, ElementType as, std::optional<std::uint64_t> max_values);
  /// The most values the piece's counts let array `a` hold; nothing where the piece declares no
  /// count for it.
  std::optional<std::uint64_t> declared_values(const PendingArray& a, const PieceBuild& build) const;
  /// An appended raw array of narrower integers as unsigned 64-bit indices, checked as they are
  /// converted (`index_what` names them in the messages of negative values).
  Result<ValueBuffer> widen_appended(const PendingArray& a, const std::string& index_what);
  /// Whether array `a` may be left in the file: raw appended data of the one inline piece of an
  /// unstructured grid, with somewhere to tell it.
  bool packing(const PendingArray& a) const;
  /// The raw bytes of appended array `a` where they stand, for `size`-byte values; nullopt for
  /// any fault (the array is then decoded as ever, which names it).
  std::optional<std::span<const std::uint8_t>> appended_values(const PendingArray& a, std::size_t size);
  /// Leaves the points `a` in the file when they are 32- or 64-bit floats in threes.
  bool pack_points(const PendingArray& a, PieceData& piece, PieceBuild& build);
  /// Leaves the Cells connectivity `a` in the file when its offsets, decoded before, give cells
  /// all of one size and it holds wide integers of which none is negative.
  bool pack_connectivity(const PendingArray& a, PieceBuild& build);
  bool pack_attribute(PendingArray& a, PieceData& piece, PieceBuild& build);
  /// Leaves the Cells offsets `a` in the file when they give cells all of one size.
  bool pack_offsets(PendingArray& a, PieceBuild& build);
  /// Decodes offsets left in the file for a connectivity that is not.
  Status unpack_offsets(PieceBuild& build);
  /// Whether compressed array `a` may be left in the file, to be inflated as its values are
  /// pushed: zlib blocks in raw appended data of the one inline piece of an unstructured grid,
  /// the only array of its kind there, with somewhere to tell it.
  bool deferring(const PendingArray& a) const;
  /// The block layout and compressed bytes of appended array `a` (checked as decode checks
  /// them), for `size`-byte values; nullopt for any fault (decode then names it).
  std::optional<detail::CompressedValues> compressed_values(const PendingArray& a, std::size_t size,
                                                            const PieceBuild& build);
  /// Leaves compressed points `a` in the file when they are 32- or 64-bit floats in threes.
  bool defer_points(const PendingArray& a, PieceData& piece, PieceBuild& build);
  /// Leaves the compressed Cells connectivity `a` in the file when the offsets decoded before
  /// give cells all of three points that it fills, and it holds integers.
  bool defer_connectivity(const PendingArray& a, PieceBuild& build);
  bool unpacking_ = false;
  Result<ValueBuffer> read_binary(ByteSource& src, ElementType type, std::string_view what, ElementType as,
                                  std::optional<std::uint64_t> max_values);
  Result<std::uint64_t> read_header_int(ByteSource& src);
  /// The block header of a compressed array (read_binary's first step for one).
  struct BlockLayout;
  Result<BlockLayout> read_block_layout(ByteSource& src, std::size_t size, ElementType type, std::string_view what,
                                        std::optional<std::uint64_t> max_values);
  /// Charges the `values` that the blocks of compressed array `what` inflate to, as they are
  /// held, to the file's account before any block is inflated: `model` bytes each in the file's
  /// model (none for an array left in the file, inflated as it is converted) and
  /// kHeldValueBytes each converted. Refused, naming the array, past what the file may give.
  Status charge_inflation(std::uint64_t values, std::uint64_t model, std::string_view what);
  /// Holds what the compressed arrays of the file claim together, from their block headers
  /// alone, to the file's account before any of them is inflated, as each array's own charge
  /// will (charge_inflation): refused at the array where the claims pass the account, naming it.
  Status check_claims();
  /// Inflates the blocks of `layout` (their compressed bytes `packed`, one after the other) into
  /// `out`, side by side for a large array.
  Status inflate_blocks(const BlockLayout& layout, std::span<const std::uint8_t> packed, std::size_t size,
                        std::string_view what, ValueBuffer& out);
  /// Decodes the arrays (in decode_rank order) and builds each piece's cell arrays of them.
  Result<VtkFile> assemble();
  /// Decodes one array into its piece: the points, a data array, or an array of a cell section;
  /// a refusal stands at the array's element.
  Status decode_array(PendingArray& a);
  Status decode_one(PendingArray& a);
  /// Puts the decoded values of `a` where they belong (`signed_bits`: Int64 indices held as their
  /// unsigned bits).
  static void place_array(PendingArray& a, ValueBuffer values, bool signed_bits, PieceData& piece, PieceBuild& build);

  XML_Parser parser_ = nullptr;
  std::optional<std::string> error_;
  std::string_view name_;
  // Where the refusal stands, once known.
  std::optional<Spot> fault_;
  // The document as fed to the parser: the bytes up to the appended data, then those from its
  // end on (`cut` bytes and `cut_lines` line ends later in the file). The line ends of the cut
  // bytes are counted only when a place after them is asked for: counting them on every read
  // would read the whole appended data once more, on one thread, before it is decoded.
  std::size_t head_size_ = 0;
  std::size_t cut_ = 0;
  std::span<const std::uint8_t> cut_bytes_;
  mutable std::optional<std::uint64_t> cut_lines_;
  std::vector<std::string> stack_;
  // The VTKFile element.
  std::string file_type_;
  std::string version_;
  bool big_endian_ = false;
  std::size_t header_size_ = 4;
  bool compressed_ = false;
  detail::Compressor compressor_ = detail::Compressor::Zlib;
  std::unique_ptr<Inflater> inflater_;
  bool parallel_ = false;
  std::optional<DataSetKind> kind_;
  // The document.
  DataSet data_;
  std::vector<PieceBuild> builds_;
  std::vector<PendingArray> arrays_;
  Target section_ = Target::Ignore;
  Roles roles_;
  PendingArray current_;
  std::size_t collect_depth_ = 0; // the depth of the <DataArray> whose text is collected; 0: none
  bool in_piece_ = false;
  // Appended data, cut out of the document.
  std::span<const std::uint8_t> appended_;
  bool appended_base64_ = false;
  const detail::FileBytes* file_ = nullptr;
  detail::PackedPiece* packed_ = nullptr;
  // Cells left in the file are not read here: their check is left to the conversion.
  bool unchecked_ = false;
  bool deferred_any_ = false;
  // The file's size, and the bytes the values of its compressed arrays may still take as they
  // are held (kMaxInflation).
  std::uint64_t file_size_ = 0;
  std::uint64_t inflation_left_ = 0;
};

Spot XmlImport::here() const {
  auto offset = static_cast<std::uint64_t>(std::max<XML_Index>(XML_GetCurrentByteIndex(parser_), 0));
  std::uint64_t line = XML_GetCurrentLineNumber(parser_);
  if (offset >= head_size_) {
    offset += cut_;
    if (!cut_lines_) cut_lines_ = static_cast<std::uint64_t>(std::count(cut_bytes_.begin(), cut_bytes_.end(), '\n'));
    line += *cut_lines_;
  }
  return {line, offset};
}

void XmlImport::start(const XML_Char* name_c, const XML_Char** attrs) {
  const std::string_view name(name_c);
  const std::size_t depth = stack_.size();
  stack_.emplace_back(name);
  if (depth == 0) return start_file(name, attrs);
  if (depth == 1) return start_data_set(name, attrs);
  if (depth == 2 && name == "Piece") return start_piece(attrs);
  if (in_piece_ && depth == 3) return start_section(name, attrs);
  if (in_piece_ && depth == 4 && name == "DataArray" && section_ != Target::Ignore) return start_data_array(attrs);
}

void XmlImport::start_file(std::string_view name, const XML_Char** attrs) {
  if (name != "VTKFile") return fail(fmt::format("Not a VTK XML file: the root element is <{}>", name));
  const char* type = attr(attrs, "type");
  if (type == nullptr) return fail("VTKFile: the type attribute is missing");
  file_type_ = type;
  const auto kind_of = [](std::string_view t) -> std::optional<DataSetKind> {
    if (t == "ImageData") return DataSetKind::ImageData;
    if (t == "StructuredGrid") return DataSetKind::StructuredGrid;
    if (t == "RectilinearGrid") return DataSetKind::RectilinearGrid;
    if (t == "UnstructuredGrid") return DataSetKind::UnstructuredGrid;
    if (t == "PolyData") return DataSetKind::PolyData;
    return std::nullopt;
  };
  kind_ = kind_of(file_type_);
  if (!kind_ && file_type_.starts_with('P')) {
    kind_ = kind_of(std::string_view(file_type_).substr(1));
    parallel_ = kind_.has_value();
  }
  if (!kind_) return fail(fmt::format("Unsupported VTK XML file type \"{}\"", file_type_));
  if (const char* v = attr(attrs, "version")) version_ = v;
  if (const char* bo = attr(attrs, "byte_order")) {
    if (std::string_view(bo) == "BigEndian") big_endian_ = true;
    else if (std::string_view(bo) != "LittleEndian") return fail(fmt::format("Unknown byte order \"{}\"", bo));
  }
  if (const char* ht = attr(attrs, "header_type")) {
    if (std::string_view(ht) == "UInt64") header_size_ = 8;
    else if (std::string_view(ht) != "UInt32") return fail(fmt::format("Unsupported header type \"{}\"", ht));
  }
  if (const char* c = attr(attrs, "compressor"); c != nullptr && *c != '\0') {
    const std::string_view name(c);
    if (name == "vtkZLibDataCompressor") compressor_ = detail::Compressor::Zlib;
    else if (name == "vtkLZ4DataCompressor") compressor_ = detail::Compressor::Lz4;
    else if (name == "vtkLZMADataCompressor") compressor_ = detail::Compressor::Lzma;
    else
      return fail(fmt::format("Unsupported compressor \"{}\": vtkZLibDataCompressor, vtkLZ4DataCompressor and "
                              "vtkLZMADataCompressor are read",
                              c));
    compressed_ = true;
  }
  data_.kind = *kind_;
}

void XmlImport::start_data_set(std::string_view name, const XML_Char** attrs) {
  if (name == "AppendedData") {
    const char* enc = attr(attrs, "encoding");
    appended_base64_ = enc == nullptr || std::string_view(enc) == "base64";
    if (enc != nullptr && !appended_base64_ && std::string_view(enc) != "raw")
      return fail(fmt::format("Unknown appended data encoding \"{}\"", enc));
    return;
  }
  if (name != file_type_) return fail(fmt::format("Unexpected element <{}> in a {} file", name, file_type_));
  if (*kind_ == DataSetKind::ImageData) {
    std::array<std::int32_t, 6> we{};
    if (!numbers(attr(attrs, "WholeExtent"), we, "WholeExtent")) return;
    data_.whole_extent = IndexRanges{we};
    if (!numbers(attr(attrs, "Origin"), data_.origin, "Origin")) return;
    if (!numbers(attr(attrs, "Spacing"), data_.spacing, "Spacing")) return;
    if (!numbers(attr(attrs, "Direction"), data_.direction, "Direction")) return;
  }
}

bool XmlImport::declared_count(const XML_Char** attrs, const char* key, std::optional<std::uint64_t>& out) {
  const char* text = attr(attrs, key);
  if (text == nullptr) return true;
  std::array<std::uint64_t, 1> v{};
  if (!numbers(text, v, key)) return false;
  out = v[0];
  return true;
}

void XmlImport::start_piece(const XML_Char** attrs) {
  if (parallel_) {
    const char* source = attr(attrs, "Source");
    if (source == nullptr) return fail("A piece of a parallel VTK file names no Source file");
    data_.pieces.emplace_back(PieceReference{source});
    return;
  }
  PieceData piece;
  PieceBuild build;
  if (const char* e = attr(attrs, "Extent")) {
    std::array<std::int32_t, 6> ext{};
    if (!numbers(e, ext, "Extent")) return;
    piece.extent = IndexRanges{ext};
  }
  if (!declared_count(attrs, "NumberOfPoints", build.points)) return;
  constexpr const char* kCounts[] = {"NumberOfCells", "NumberOfVerts", "NumberOfLines", "NumberOfStrips",
                                     "NumberOfPolys"};
  for (std::size_t k = 0; k < build.cells.size(); ++k)
    if (!declared_count(attrs, kCounts[k], build.cells[k])) return;
  // A structured piece has as many points as its extent spans, and no more cells.
  const std::optional<Extent>& extent = piece.extent ? piece.extent : data_.whole_extent;
  if (const auto* r = extent ? std::get_if<IndexRanges>(&*extent) : nullptr; r && !build.points) {
    std::uint64_t n = 1;
    for (std::size_t d = 0; d < 3; ++d) {
      const std::int64_t span = std::int64_t{r->r[2 * d + 1]} - r->r[2 * d] + 1;
      n = span <= 0 ? 0 : n * static_cast<std::uint64_t>(span); // at most 2^96: 2^32 per axis
      if (n > (std::uint64_t{1} << 62)) n = std::uint64_t{1} << 62;
    }
    build.points = n;
  }
  data_.pieces.emplace_back(std::move(piece));
  builds_.emplace_back(std::move(build));
  in_piece_ = true;
}

void XmlImport::start_section(std::string_view name, const XML_Char** attrs) {
  section_ = Target::Ignore;
  if (name == "Points") section_ = Target::Points;
  else if (name == "Coordinates" && kind_ == DataSetKind::RectilinearGrid) section_ = Target::Coordinates;
  else if (name == "Cells") section_ = Target::Cells;
  else if (name == "Verts") section_ = Target::Verts;
  else if (name == "Lines") section_ = Target::Lines;
  else if (name == "Strips") section_ = Target::Strips;
  else if (name == "Polys") section_ = Target::Polys;
  if (section_ != Target::Points && section_ != Target::Coordinates && section_ != Target::Ignore)
    builds_.back().sections[section_slot(section_)].at = here();
  if (name == "PointData" || name == "CellData") {
    section_ = name == "PointData" ? Target::PointData : Target::CellData;
    roles_ = Roles{};
    const auto get = [&](const char* key) {
      const char* v = attr(attrs, key);
      return v ? std::string(v) : std::string();
    };
    roles_.scalars = get("Scalars");
    roles_.vectors = get("Vectors");
    roles_.normals = get("Normals");
    roles_.tensors = get("Tensors");
    roles_.tcoords = get("TCoords");
  }
}

void XmlImport::start_data_array(const XML_Char** attrs) {
  current_ = PendingArray{};
  current_.target = section_;
  current_.piece = data_.pieces.size() - 1;
  current_.at = here();
  const char* type = attr(attrs, "type");
  if (type == nullptr) return fail("DataArray: the type attribute is missing");
  auto t = xml_type(type);
  if (!t) return fail(fmt::format("Unsupported data array type \"{}\"", type));
  current_.type = *t;
  if (const char* n = attr(attrs, "Name")) current_.name = n;
  if (const char* c = attr(attrs, "NumberOfComponents")) {
    std::array<std::uint32_t, 1> v{};
    if (!numbers(c, v, "NumberOfComponents")) return;
    current_.components = v[0];
  }
  // ComponentName0, ComponentName1, ...: VTK's names of the components.
  for (const XML_Char** a = attrs; a != nullptr && *a != nullptr; a += 2) {
    const std::string_view key(a[0]);
    constexpr std::string_view kPrefix = "ComponentName";
    if (!key.starts_with(kPrefix) || key.size() == kPrefix.size() || key.size() > kPrefix.size() + 4) continue;
    std::uint32_t k = 0;
    const auto digits = key.substr(kPrefix.size());
    if (!std::ranges::all_of(digits, [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    for (const char ch : digits) k = k * 10 + static_cast<std::uint32_t>(ch - '0');
    if (k >= current_.components) continue;
    if (current_.component_names.size() <= k) current_.component_names.resize(k + 1);
    current_.component_names[k] = a[1];
  }
  const char* format = attr(attrs, "format");
  const std::string_view f = format ? format : "ascii";
  if (f == "ascii") current_.format = Format::Ascii;
  else if (f == "binary") current_.format = Format::Binary;
  else if (f == "appended") current_.format = Format::Appended;
  else return fail(fmt::format("Unknown data array format \"{}\"", f));
  if (current_.format == Format::Appended) {
    std::array<std::uint64_t, 1> v{};
    if (!numbers(attr(attrs, "offset"), v, "offset")) return;
    current_.offset = v[0];
  }
  if (section_ == Target::PointData || section_ == Target::CellData) current_.role = roles_.of(current_.name);
  collect_depth_ = stack_.size();
}

void XmlImport::end(const XML_Char* name_c) {
  const std::string_view name(name_c);
  stack_.pop_back();
  if (collect_depth_ != 0 && stack_.size() + 1 == collect_depth_) { // the <DataArray> ends
    collect_depth_ = 0;
    arrays_.push_back(std::move(current_));
    current_ = PendingArray{};
  } else if (name == "Piece" && stack_.size() == 2) {
    in_piece_ = false;
  } else if (in_piece_ && stack_.size() == 3) {
    section_ = Target::Ignore;
  }
}

Result<std::uint64_t> XmlImport::read_header_int(ByteSource& src) {
  std::vector<std::uint8_t> b;
  KYR_TRY_VOID(src.read(header_size_, b));
  return header_size_ == 8 ? detail::from_bytes<std::uint64_t>(b.data(), big_endian_)
                           : detail::from_bytes<std::uint32_t>(b.data(), big_endian_);
}

namespace {

/// Sizes `out` to the `total` bytes of values of `size` bytes; where the values go.
Result<std::uint8_t*> size_values(ValueBuffer& out, std::uint64_t total, std::size_t size, ElementType type,
                                  std::string_view what) {
  if (total % size != 0)
    return kyr_helper::fail_message(
        fmt::format("{}: {} bytes are no whole number of {} values", what, total, element_type_name(type)));
  return std::visit(
      [&](auto& v) -> std::uint8_t* {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) {
          return nullptr;
        } else {
          detail::resize_array(v, static_cast<std::size_t>(total / size));
          return reinterpret_cast<std::uint8_t*>(v.data());
        }
      },
      out);
}

/// Turns the values of `out` from the file's byte order into the host's.
void swap_to_host(ValueBuffer& out) {
  std::visit(
      [&](auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, BitValues>) {
          using T = typename std::decay_t<decltype(v)>::value_type;
          if constexpr (sizeof(T) > 1) {
            using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
            for (T& x : v) {
              U u;
              std::memcpy(&u, &x, sizeof(U));
              u = std::byteswap(u);
              std::memcpy(&x, &u, sizeof(U));
            }
          }
        }
      },
      out);
}

} // namespace

/// The header of a compressed array, checked against the bytes present, the value size and the
/// counts the piece declares before anything is sized by it.
struct XmlImport::BlockLayout {
  std::uint64_t block_size = 0;
  std::vector<std::uint64_t> compressed; // each block's compressed bytes
  std::vector<std::uint64_t> sizes;      // each block's inflated bytes
  std::uint64_t total = 0;               // inflated bytes of all blocks
  std::uint64_t total_compressed = 0;
};

Result<XmlImport::BlockLayout> XmlImport::read_block_layout(ByteSource& src, std::size_t size, ElementType type,
                                                            std::string_view what,
                                                            std::optional<std::uint64_t> max_values) {
  BlockLayout l;
  KYR_TRY(std::uint64_t blocks, read_header_int(src));
  if (blocks > src.available() / header_size_)
    return kyr_helper::fail_message(fmt::format("{}: the header claims {} blocks, more than the data can hold", what, blocks));
  KYR_TRY(l.block_size, read_header_int(src));
  KYR_TRY(std::uint64_t last_size, read_header_int(src));
  l.compressed.resize(static_cast<std::size_t>(blocks));
  for (auto& c : l.compressed) {
    KYR_TRY(c, read_header_int(src));
    l.total_compressed += c;
    if (l.total_compressed > src.available())
      return kyr_helper::fail_message(fmt::format("{}: the compressed blocks claim more bytes than are present", what));
  }
  if (blocks > 0 && last_size > l.block_size)
    return kyr_helper::fail_message(
        fmt::format("{}: the last block claims {} bytes, more than the block size of {}", what, last_size, l.block_size));
  l.sizes.resize(l.compressed.size());
  for (std::size_t k = 0; k < l.compressed.size(); ++k) {
    l.sizes[k] = (k + 1 == l.compressed.size() && last_size != 0) ? last_size : l.block_size;
    if (l.sizes[k] > detail::most_inflated(compressor_, l.compressed[k]))
      return kyr_helper::fail_message(
          fmt::format("{}: block {} claims {} bytes from {} compressed bytes", what, k, l.sizes[k], l.compressed[k]));
    if (__builtin_add_overflow(l.total, l.sizes[k], &l.total))
      return kyr_helper::fail_message(fmt::format("{}: the blocks claim more than 2^64 bytes", what));
  }
  if (l.total % size != 0)
    return kyr_helper::fail_message(
        fmt::format("{}: {} bytes are no whole number of {} values", what, l.total, element_type_name(type)));
  // What the blocks inflate to is held against the counts the piece declares before any block
  // is inflated; where the piece declares none, against a plausible expansion of the blocks.
  if (max_values) {
    if (l.total / size > *max_values)
      return kyr_helper::fail_message(
          fmt::format("{}: the compressed blocks claim {} values, more than the {} the piece's counts allow", what,
                      l.total / size, *max_values));
  } else if (l.total > kPlausibleRatio * l.total_compressed + 4096) {
    return kyr_helper::fail_message(fmt::format(
        "{}: the compressed blocks claim {} bytes from {} compressed bytes, and the piece declares no count "
        "that allows so many",
        what, l.total, l.total_compressed));
  }
  return l;
}

Status XmlImport::charge_inflation(std::uint64_t values, std::uint64_t model, std::string_view what) {
  // The values come from blocks present in the file, their count held to the piece's counts or
  // to a plausible expansion of those blocks: their held size cannot overflow, save for an
  // LZMA block claiming more than 2^59 values of a piece that declares so many.
  const std::uint64_t each = model + kHeldValueBytes;
  if (values > std::numeric_limits<std::uint64_t>::max() / each)
    return kyr_helper::fail_message(fmt::format("{}: the compressed blocks claim {} values", what, values));
  const std::uint64_t bytes = values * each;
  if (bytes > inflation_left_)
    return kyr_helper::fail_message(fmt::format(
        "{}: the compressed blocks claim {} values, held in {} bytes ({} a value), more than the {} bytes left of what "
        "a file of {} bytes may give ({} times its size and {} bytes more)",
        what, values, bytes, each, inflation_left_, file_size_, kMaxInflation, kInflationAllowance));
  inflation_left_ -= bytes;
  return {};
}

Status XmlImport::check_claims() {
  // The charges each array will make, in decode order, on a copy of the account: the same
  // refusal at the same array, before any is inflated. An array that may be left in the file is
  // charged only its converted values (it may yet be decoded whole, charged then).
  const std::uint64_t left = inflation_left_;
  for (const PendingArray& a : arrays_) {
    const std::size_t size = detail::element_size(a.type);
    if (a.target == Target::Ignore || a.format == Format::Ascii || size == 0) continue;
    if (a.piece >= data_.pieces.size() || !std::holds_alternative<PieceData>(data_.pieces[a.piece])) continue;
    const auto& build = builds_.at(static_cast<std::size_t>(
        std::count_if(data_.pieces.begin(), data_.pieces.begin() + static_cast<std::ptrdiff_t>(a.piece),
                      [](const Piece& p) { return std::holds_alternative<PieceData>(p); })));
    const std::string what = a.name.empty() ? std::string("DataArray") : fmt::format("DataArray {}", a.name);
    // The header alone is read, against the counts the piece declares, and no file bytes given
    // back; a header that does not read is left to the array's decoding, which names its fault.
    const auto claimed = [&](ByteSource& src) -> std::uint64_t {
      auto l = read_block_layout(src, size, a.type, what, declared_values(a, build));
      return l ? l->total / size : 0;
    };
    std::uint64_t values = 0;
    if (a.format == Format::Binary) {
      Base64Source src(a.text, 0);
      values = claimed(src);
    } else if (appended_base64_) {
      const std::string_view text(reinterpret_cast<const char*>(appended_.data()), appended_.size());
      if (a.offset > text.size()) continue;
      Base64Source src(text, static_cast<std::size_t>(a.offset));
      values = claimed(src);
    } else {
      if (a.offset > appended_.size()) continue;
      RawSource src(appended_, static_cast<std::size_t>(a.offset), nullptr);
      values = claimed(src);
    }
    const bool may_stay = deferring(a) && (a.target == Target::Points ||
                                           (a.target == Target::Cells && a.name == "connectivity"));
    if (auto charged = charge_inflation(values, may_stay ? 0 : size, what); !charged) {
      fault_ = a.at;
      return charged;
    }
  }
  inflation_left_ = left;
  return {};
}

Status XmlImport::inflate_blocks(const BlockLayout& l, std::span<const std::uint8_t> packed, std::size_t size,
                                 std::string_view what, ValueBuffer& out) {
  std::vector<std::size_t> starts(l.compressed.size() + 1, 0);
  for (std::size_t k = 0; k < l.compressed.size(); ++k) starts[k + 1] = starts[k] + static_cast<std::size_t>(l.compressed[k]);
  // The blocks inflate straight into their places in the array (block k at k block sizes), in
  // rounds: the array is sized round by round, at most one round ahead of what the blocks
  // before gave.
  std::uint8_t* base = nullptr;
  const auto grow = [&](std::uint64_t bytes) {
    return std::visit(
        [&](auto& v) -> std::uint8_t* {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) {
            return nullptr;
          } else {
            // Room for the whole array at once when its compressed bytes make its size
            // plausible; beyond that the array grows round by round with what the data gives.
            if (v.capacity() == 0 && l.total <= kPlausibleRatio * l.total_compressed) {
              v.reserve(static_cast<std::size_t>(l.total / size));
              detail::prefer_huge_pages(v.data(), static_cast<std::size_t>(l.total));
            }
            v.resize(static_cast<std::size_t>((bytes + size - 1) / size));
            return reinterpret_cast<std::uint8_t*>(v.data());
          }
        },
        out);
  };
  const auto inflate_range = [&](Inflater& z, std::size_t first, std::size_t last) -> Status {
    for (std::size_t k = first; k < last; ++k) {
      const auto in = packed.subspan(starts[k], starts[k + 1] - starts[k]);
      KYR_TRY_VOID(detail::inflate_block(z, in, base + k * l.block_size, l.sizes[k], what, k));
    }
    return {};
  };
  const std::size_t threads =
      l.total < kParallelInflate ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  const std::size_t blocks = l.compressed.size();
  std::size_t k = 0;
  while (k < blocks) {
    // One round: the blocks that fill kInflateRound bytes (at least one).
    std::size_t end = k + 1;
    while (end < blocks && (end - k + 1) * l.block_size <= kInflateRound) ++end;
    base = grow(end == blocks ? l.total : end * l.block_size);
    if (threads == 1 || end - k < 2) {
      // One decompressor for all the arrays inflated on this thread: set up per array, its
      // state and window would be taken and given back once per array.
      if (!inflater_) inflater_ = std::make_unique<Inflater>(compressor_);
      KYR_TRY_VOID(inflate_range(*inflater_, k, end));
    } else {
      const std::size_t parts = std::min(threads, end - k);
      std::vector<kyr_helper::SideTask> tasks;
      for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t first = k + (end - k) * p / parts, last = k + (end - k) * (p + 1) / parts;
        tasks.emplace_back([this, &inflate_range, first, last](std::stop_token stop) -> Status {
          Inflater z(compressor_);
          for (std::size_t b = first; b < last; ++b) {
            if (stop.stop_requested()) return {};
            KYR_TRY_VOID(inflate_range(z, b, b + 1));
          }
          return {};
        });
      }
      KYR_TRY_VOID(kyr_helper::run_side_by_side(std::move(tasks), {}, parts));
    }
    k = end;
  }
  if (blocks == 0) grow(0);
  return {};
}

/// Reads one binary array of element type `type` into a buffer of type `as` (of the same size).
Result<ValueBuffer> XmlImport::read_binary(ByteSource& src, ElementType type, std::string_view what, ElementType as,
                                           std::optional<std::uint64_t> max_values) {
  const std::size_t size = detail::element_size(type);
  if (size == 0) return kyr_helper::fail_message(fmt::format("{}: bit arrays are not read from XML files", what));
  // The values are written straight into the array: sized by the header, which is checked
  // against the bytes present first.
  ValueBuffer out = empty_buffer(as);
  if (!compressed_) {
    KYR_TRY(std::uint64_t n, read_header_int(src));
    if (n > src.available())
      return kyr_helper::fail_message(
          fmt::format("{}: the header claims {} bytes, but at most {} are present", what, n, src.available()));
    KYR_TRY(std::uint8_t* dst, size_values(out, n, size, type, what));
    KYR_TRY_VOID(src.read_into(dst, static_cast<std::size_t>(n)));
  } else {
    KYR_TRY(BlockLayout layout, read_block_layout(src, size, type, what, max_values));
    KYR_TRY_VOID(charge_inflation(layout.total / size, size, what));
    // The compressed blocks where they stand (raw appended data), else read once.
    std::vector<std::uint8_t> staged;
    std::span<const std::uint8_t> packed;
    if (auto view = src.direct(static_cast<std::size_t>(layout.total_compressed))) {
      packed = *view;
    } else {
      KYR_TRY_VOID(src.read(static_cast<std::size_t>(layout.total_compressed), staged));
      packed = staged;
    }
    KYR_TRY_VOID(inflate_blocks(layout, packed, size, what, out));
  }
  if (big_endian_ != (std::endian::native == std::endian::big) && size > 1) swap_to_host(out);
  return out;
}

std::optional<std::uint64_t> XmlImport::declared_values(const PendingArray& a, const PieceBuild& build) const {
  const auto times = [](std::optional<std::uint64_t> n, std::uint64_t k) -> std::optional<std::uint64_t> {
    if (!n) return std::nullopt;
    if (k != 0 && *n > std::numeric_limits<std::uint64_t>::max() / k) return std::numeric_limits<std::uint64_t>::max();
    return *n * k;
  };
  const std::uint64_t components = std::max<std::uint32_t>(a.components, 1);
  switch (a.target) {
  case Target::Points: return times(build.points, std::max<std::uint64_t>(components, 3));
  case Target::PointData: return times(build.points, components);
  case Target::CellData: {
    // Structured pieces have fewer cells than points; unstructured ones count them, poly data
    // in its four sections.
    if (kind_ == DataSetKind::UnstructuredGrid) return times(build.cells[0], components);
    if (kind_ == DataSetKind::PolyData) {
      std::optional<std::uint64_t> n;
      for (std::size_t k = 1; k < build.cells.size(); ++k)
        if (build.cells[k]) n = std::min(n.value_or(0) + std::min(*build.cells[k], std::uint64_t{1} << 62), std::uint64_t{1} << 62);
      return times(n, components);
    }
    return times(build.points, components);
  }
  case Target::Coordinates:
  case Target::Ignore: return std::nullopt;
  default: {
    const std::size_t slot = section_slot(a.target);
    const auto cells = build.cells[slot];
    if (a.name == "offsets") { // one more where the first offset, 0, is written too
      if (!cells) return std::nullopt;
      return *cells == std::numeric_limits<std::uint64_t>::max() ? *cells : *cells + 1;
    }
    if (a.name == "types") return cells;
    if (a.name == "connectivity") {
      // Decoded after the offsets, whose last value is the connectivity's length.
      const auto& offsets = build.sections[slot].offsets;
      if (!offsets) return std::nullopt;
      return std::visit(
          [](const auto& v) -> std::optional<std::uint64_t> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, BitValues>) {
              return std::nullopt;
            } else {
              if (v.empty()) return std::uint64_t{0};
              const auto last = v.back();
              if constexpr (std::is_floating_point_v<typename V::value_type>) {
                return last >= 0 && last < 1.8e19 ? static_cast<std::uint64_t>(last) : 0;
              } else {
                // Int64 offsets arrive as their unsigned bits: a negative one bounds nothing.
                if (last < 0 || static_cast<std::uint64_t>(last) > std::uint64_t{INT64_MAX}) return std::uint64_t{0};
                return static_cast<std::uint64_t>(last);
              }
            }
          },
          *offsets);
    }
    return std::nullopt;
  }
  }
}

Result<ValueBuffer> XmlImport::decode(const PendingArray& a, ElementType as, std::optional<std::uint64_t> max_values) {
  const std::string what = a.name.empty() ? std::string("DataArray") : fmt::format("DataArray {}", a.name);
  if (a.type == ElementType::Bit && a.format != Format::Ascii) {
    // Binary bits are packed as vtkBitArray holds them: eight a byte, the first in its highest
    // bit; the last byte's unused bits follow the declared count.
    PendingArray bytes = a;
    bytes.type = ElementType::U8;
    const auto packed_max = max_values ? std::optional<std::uint64_t>(*max_values / 8 + 1) : std::nullopt;
    KYR_TRY(ValueBuffer packed, decode(bytes, ElementType::U8, packed_max));
    const auto& b = std::get<std::vector<std::uint8_t>>(packed);
    BitValues bits;
    const std::uint64_t count = max_values ? std::min<std::uint64_t>(*max_values, b.size() * std::uint64_t{8}) : b.size() * 8;
    bits.bits.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < bits.bits.size(); ++i) bits.bits[i] = (b[i / 8] >> (7 - i % 8)) & 1;
    return ValueBuffer(std::move(bits));
  }
  switch (a.format) {
  case Format::Ascii: {
    detail::TextCursor c{a.text.data(), a.text.data() + a.text.size()};
    ValueBuffer out = empty_buffer(a.type);
    Status s = std::visit(
        [&](auto& v) -> Status {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, BitValues>) return detail::read_text_values<std::uint8_t>(c, std::nullopt, v.bits, what);
          else return detail::read_text_values<typename V::value_type>(c, std::nullopt, v, what, a.target == Target::Points);
        },
        out);
    if (!s) return std::unexpected(std::move(s).error());
    return out;
  }
  case Format::Binary: {
    Base64Source src(a.text, 0);
    return read_binary(src, a.type, what, as, max_values);
  }
  case Format::Appended: {
    if (appended_.empty() && a.offset != 0)
      return kyr_helper::fail_message(fmt::format("{}: the file holds no appended data", what));
    if (appended_base64_) {
      const std::string_view text(reinterpret_cast<const char*>(appended_.data()), appended_.size());
      if (a.offset > text.size()) return kyr_helper::fail_message(fmt::format("{}: the offset lies past the appended data", what));
      Base64Source src(text, static_cast<std::size_t>(a.offset));
      return read_binary(src, a.type, what, as, max_values);
    }
    if (a.offset > appended_.size()) return kyr_helper::fail_message(fmt::format("{}: the offset lies past the appended data", what));
    RawSource src(appended_, static_cast<std::size_t>(a.offset), file_);
    auto values = read_binary(src, a.type, what, as, max_values);
    // Copied into its array: the file may drop these bytes.
    detail::release(file_, appended_.data() + a.offset, appended_.data() + src.position());
    return values;
  }
  }
  return kyr_helper::fail_message("unreachable");
}

Result<ValueBuffer> XmlImport::widen_appended(const PendingArray& a, const std::string& index_what) {
  const std::string what = a.name.empty() ? std::string("DataArray") : fmt::format("DataArray {}", a.name);
  if (appended_.empty() && a.offset != 0)
    return kyr_helper::fail_message(fmt::format("{}: the file holds no appended data", what));
  if (a.offset > appended_.size())
    return kyr_helper::fail_message(fmt::format("{}: the offset lies past the appended data", what));
  RawSource src(appended_, static_cast<std::size_t>(a.offset), file_);
  KYR_TRY(std::uint64_t n, read_header_int(src));
  if (n > src.available())
    return kyr_helper::fail_message(
        fmt::format("{}: the header claims {} bytes, but at most {} are present", what, n, src.available()));
  const std::size_t size = detail::element_size(a.type);
  if (n % size != 0)
    return kyr_helper::fail_message(
        fmt::format("{}: {} bytes are no whole number of {} values", what, n, element_type_name(a.type)));
  const std::span<const std::uint8_t> bytes = *src.direct(static_cast<std::size_t>(n));
  const std::size_t count = bytes.size() / size;
  std::vector<std::uint64_t> out;
  detail::resize_array(out, count);
  KYR_TRY_VOID(detail::in_steps(count, std::size_t{1} << 20, bytes.size() >= detail::kParallelCopy,
                                [&](std::size_t first, std::size_t last) -> Status {
                                  const std::uint8_t* from = bytes.data() + first * size;
                                  KYR_TRY_VOID(detail::store_indices(a.type, from, last - first, big_endian_, first,
                                                                     out.data() + first, index_what));
                                  // Converted: the file may drop these bytes.
                                  detail::release(file_, from, from + (last - first) * size);
                                  return {};
                                }));
  detail::release(file_, appended_.data() + a.offset, bytes.data());
  return ValueBuffer(std::move(out));
}

bool XmlImport::packing(const PendingArray& a) const {
  return packed_ != nullptr && kind_ == DataSetKind::UnstructuredGrid && data_.pieces.size() == 1 &&
         std::holds_alternative<PieceData>(data_.pieces[0]) && a.format == Format::Appended && !appended_base64_ &&
         !compressed_;
}

std::optional<std::span<const std::uint8_t>> XmlImport::appended_values(const PendingArray& a, std::size_t size) {
  if (size == 0 || a.offset > appended_.size()) return std::nullopt;
  RawSource src(appended_, static_cast<std::size_t>(a.offset), file_);
  auto n = read_header_int(src);
  if (!n || *n > src.available() || *n % size != 0) return std::nullopt;
  return src.direct(static_cast<std::size_t>(*n));
}

bool XmlImport::pack_points(const PendingArray& a, PieceData& piece, PieceBuild& build) {
  if (a.type != ElementType::F32 && a.type != ElementType::F64) return false;
  if (a.components != 3) return false;
  const std::size_t size = detail::element_size(a.type);
  const auto bytes = appended_values(a, size);
  if (!bytes || bytes->size() / size % 3 != 0) return false;
  const std::size_t count = bytes->size() / size;
  packed_->points = detail::PackedValues{bytes->data(), a.type, count, big_endian_};
  piece.points = empty_buffer(a.type);
  if (!build.points) build.points = count / 3;
  return true;
}

bool XmlImport::pack_offsets(PendingArray& a, PieceBuild& build) {
  const std::size_t size = detail::element_size(a.type);
  if (size < 4 || a.type == ElementType::F32 || a.type == ElementType::F64) return false;
  const auto bytes = appended_values(a, size);
  if (!bytes || bytes->empty()) return false;
  const std::size_t count = bytes->size() / size;
  // Offsets are the ends of the cells: per, 2 per, ...
  std::uint64_t per = 0;
  detail::with_wide_index_type(a.type, [&](auto zero) {
    per = static_cast<std::uint64_t>(detail::from_bytes<decltype(zero)>(bytes->data(), big_endian_));
  });
  if (per == 0 || per > 64 || (!unchecked_ && !detail::counts_up(a.type, bytes->data(), count, big_endian_, per, per)))
    return false;
  SectionArrays& section = build.sections[section_slot(Target::Cells)];
  section.offsets.reset();
  section.regular = std::pair{count, static_cast<std::size_t>(per)};
  section.offsets_array = &a;
  section.unchecked_offsets.reset();
  if (unchecked_) section.unchecked_offsets = detail::PackedValues{bytes->data(), a.type, count, big_endian_};
  if (!build.cells[section_slot(Target::Cells)]) build.cells[section_slot(Target::Cells)] = count;
  return true;
}

Status XmlImport::unpack_offsets(PieceBuild& build) {
  SectionArrays& section = build.sections[section_slot(Target::Cells)];
  if (!section.regular) return {};
  PendingArray* a = section.offsets_array;
  section.regular.reset();
  section.unchecked_offsets.reset();
  unpacking_ = true;
  auto s = decode_array(*a);
  unpacking_ = false;
  return s;
}

bool XmlImport::pack_connectivity(const PendingArray& a, PieceBuild& build) {
  SectionArrays& section = build.sections[section_slot(Target::Cells)];
  if (!section.regular) return false;
  const auto [cells, per] = *section.regular;
  const std::size_t size = detail::element_size(a.type);
  if (size < 4 || a.type == ElementType::F32 || a.type == ElementType::F64) return false;
  const auto bytes = appended_values(a, size);
  if (!bytes || bytes->size() / size != per * cells) return false;
  const std::size_t count = bytes->size() / size;
  const auto top = section.unchecked_offsets ? std::optional<std::uint64_t>(0)
                                             : detail::largest_index(a.type, bytes->data(), count, big_endian_);
  if (!top) return false;
  packed_->cells = detail::PackedCells{detail::PackedValues{bytes->data(), a.type, count, big_endian_}, cells, per,
                                       *top, section.unchecked_offsets, per};
  section.packed = true;
  return true;
}

/// A point or cell array of raw appended values left in the file (see detail::PackedAttribute).
bool XmlImport::pack_attribute(PendingArray& a, PieceData& piece, PieceBuild& build) {
  const std::size_t size = detail::element_size(a.type);
  const auto bytes = appended_values(a, size);
  if (!bytes) return false;
  const bool on_cells = a.target == Target::CellData;
  const std::size_t index = (on_cells ? piece.cell_data : piece.point_data).size();
  packed_->attributes.push_back(
      detail::PackedAttribute{on_cells, index, detail::PackedValues{bytes->data(), a.type, bytes->size() / size, big_endian_},
                              std::nullopt});
  place_array(a, empty_buffer(a.type), false, piece, build);
  return true;
}

bool XmlImport::deferring(const PendingArray& a) const {
  if (packed_ == nullptr || kind_ != DataSetKind::UnstructuredGrid || data_.pieces.size() != 1 ||
      !std::holds_alternative<PieceData>(data_.pieces[0]) || a.format != Format::Appended || appended_base64_ ||
      !compressed_ || unpacking_)
    return false;
  return std::count_if(arrays_.begin(), arrays_.end(), [&](const PendingArray& o) {
           return o.target == a.target && o.name == a.name;
         }) == 1;
}

std::optional<detail::CompressedValues> XmlImport::compressed_values(const PendingArray& a, std::size_t size,
                                                                     const PieceBuild& build) {
  if (size == 0 || appended_.empty() || a.offset > appended_.size()) return std::nullopt;
  RawSource src(appended_, static_cast<std::size_t>(a.offset), file_);
  std::string what = a.name.empty() ? std::string("DataArray") : fmt::format("DataArray {}", a.name);
  auto layout = read_block_layout(src, size, a.type, what, declared_values(a, build));
  if (!layout) return std::nullopt;
  const auto view = src.direct(static_cast<std::size_t>(layout->total_compressed));
  if (!view) return std::nullopt;
  return detail::CompressedValues{view->data(),    std::move(layout->compressed),
                                  std::move(layout->sizes), a.type,
                                  static_cast<std::size_t>(layout->total / size), big_endian_,
                                  std::move(what),          compressor_};
}

bool XmlImport::defer_points(const PendingArray& a, PieceData& piece, PieceBuild& build) {
  if ((a.type != ElementType::F32 && a.type != ElementType::F64) || a.components != 3) return false;
  auto values = compressed_values(a, detail::element_size(a.type), build);
  if (!values || values->count % 3 != 0) return false;
  // Past the file's account the array is decoded as ever, which names it.
  if (!charge_inflation(values->count, 0, "")) return false;
  if (!build.points) build.points = values->count / 3;
  packed_->compressed_points = std::move(*values);
  piece.points = empty_buffer(a.type);
  return true;
}

bool XmlImport::defer_connectivity(const PendingArray& a, PieceBuild& build) {
  const std::size_t size = detail::element_size(a.type);
  if (size == 0 || a.type == ElementType::F32 || a.type == ElementType::F64) return false;
  SectionArrays& section = build.sections[section_slot(Target::Cells)];
  if (!section.offsets) return false;
  // Offsets 3, 6, 9, ...: cells all of three points.
  const std::optional<std::size_t> cells = std::visit(
      [](const auto& v) -> std::optional<std::size_t> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BitValues> || std::is_same_v<V, std::vector<float>> ||
                      std::is_same_v<V, std::vector<double>>) {
          return std::nullopt;
        } else {
          using T = typename V::value_type;
          if (v.empty()) return std::nullopt;
          bool regular = true;
          for (std::size_t i = 0; i < v.size(); ++i)
            regular &= static_cast<std::uint64_t>(v[i]) == 3 * (i + 1) && (!std::is_signed_v<T> || v[i] >= 0);
          if (!regular) return std::nullopt;
          return v.size();
        }
      },
      *section.offsets);
  if (!cells) return false;
  auto values = compressed_values(a, size, build);
  if (!values || values->count != 3 * *cells) return false;
  if (!charge_inflation(values->count, 0, "")) return false;
  packed_->compressed_cells = detail::CompressedCells{std::move(*values), *cells, 3};
  section.deferred = *cells;
  section.offsets.reset();
  return true;
}

namespace {

/// The order arrays are decoded in: the points and the offsets come first and the connectivity
/// arrays last. Where a piece declares no counts, the points and offsets decoded before tell the
/// others' lengths, and the offsets tell the connectivity's.
int decode_rank(const PendingArray& a) {
  const bool cell_section = a.target != Target::Points && a.target != Target::PointData &&
                            a.target != Target::CellData && a.target != Target::Coordinates &&
                            a.target != Target::Ignore;
  if (a.target == Target::Points) return 0;
  if (cell_section && a.name == "offsets") return 1;
  if (cell_section && a.name == "connectivity") return 3;
  return 2;
}

std::uint64_t buffer_length(const ValueBuffer& values) {
  return std::visit(
      [](const auto& v) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) return v.bits.size();
        else return v.size();
      },
      values);
}

/// The cell types of a Cells section (one byte or integer per cell, each 0 to 255) into the piece.
Status take_cell_types(SectionArrays& section, std::size_t cells, PieceData& piece) {
  if (!section.types) return kyr_helper::fail_message("Cells: the types array is missing");
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*section.types)) {
    if (bytes->size() != cells)
      return kyr_helper::fail_message(fmt::format("Cells: {} types for {} cells", bytes->size(), cells));
    piece.cell_types = std::move(*bytes);
    return {};
  }
  KYR_TRY(auto types, detail::to_indices(*section.types, "Cells types"));
  if (types.size() != cells) return kyr_helper::fail_message(fmt::format("Cells: {} types for {} cells", types.size(), cells));
  piece.cell_types.reserve(types.size());
  for (auto t : types) {
    if (t > 255) return kyr_helper::fail_message(fmt::format("Cells: {} is no cell type", t));
    piece.cell_types.push_back(static_cast<std::uint8_t>(t));
  }
  return {};
}

/// The checked cell array of one section from its decoded connectivity and offsets (both given
/// or neither: nothing); the decoded arrays are let go.
Result<std::optional<CellArray>> section_cells(SectionArrays& section, std::string_view name) {
  if (!section.connectivity && !section.offsets) return std::optional<CellArray>{};
  if (!section.connectivity || !section.offsets)
    return kyr_helper::fail_message(fmt::format("{}: connectivity and offsets must both be given", name));
  CellArray cells;
  KYR_TRY(cells.connectivity, detail::to_indices(std::move(*section.connectivity), fmt::format("{} connectivity", name),
                                                 section.connectivity_signed));
  section.connectivity.reset();
  KYR_TRY(cells.offsets,
          detail::to_indices(std::move(*section.offsets), fmt::format("{} offsets", name), section.offsets_signed));
  section.offsets.reset();
  KYR_TRY_VOID(detail::check_cells(cells, name));
  return std::optional<CellArray>(std::move(cells));
}

/// The cell arrays of every section of one piece; a Cells connectivity left in the file leaves the
/// piece's cell arrays empty (its offsets, checked when it was left, are let go). `at` follows the
/// section whose arrays are checked.
Status assemble_cells(PieceData& piece, PieceBuild& build, Spot& at) {
  for (const Target target : kCellSections) {
    auto& section = build.sections[section_slot(target)];
    at = section.at;
    if (target == Target::Cells && section.deferred) {
      const std::size_t cells = *section.deferred;
      section.deferred.reset();
      KYR_TRY_VOID(take_cell_types(section, cells, piece));
      piece.cells = CellArray{};
      continue;
    }
    if (target == Target::Cells && section.packed && section.regular) {
      const std::size_t cells = section.regular->first;
      section.regular.reset();
      KYR_TRY_VOID(take_cell_types(section, cells, piece));
      piece.cells = CellArray{};
      continue;
    }
    KYR_TRY(std::optional<CellArray> cells, section_cells(section, section_name(target)));
    if (!cells) continue;
    switch (target) {
    case Target::Cells:
      KYR_TRY_VOID(take_cell_types(section, cells->size(), piece));
      piece.cells = std::move(*cells);
      break;
    case Target::Verts: piece.verts = std::move(*cells); break;
    case Target::Lines: piece.lines = std::move(*cells); break;
    case Target::Strips: piece.strips = std::move(*cells); break;
    case Target::Polys: piece.polys = std::move(*cells); break;
    default: break;
    }
  }
  return {};
}

} // namespace

Status XmlImport::decode_array(PendingArray& a) {
  auto s = decode_one(a);
  if (!s && !fault_) fault_ = a.at;
  return s;
}

Status XmlImport::decode_one(PendingArray& a) {
  // Int64 cell indices are read as their unsigned bits, so that the checked array becomes the
  // cell array as it is.
  const bool cell_section = a.target != Target::Points && a.target != Target::PointData &&
                            a.target != Target::CellData && a.target != Target::Coordinates;
  const bool signed_indices = cell_section && a.type == ElementType::I64 && a.format != Format::Ascii &&
                              (a.name == "connectivity" || a.name == "offsets");
  // Narrower integer indices in raw appended data are widened as they are read from the file,
  // and Int64 ones checked there: either in one pass over the file's bytes, side by side.
  const std::size_t width = detail::element_size(a.type);
  const bool widened = cell_section && (a.name == "connectivity" || a.name == "offsets") &&
                       a.format == Format::Appended && !appended_base64_ && !compressed_ && width > 0 &&
                       (width < 8 || a.type == ElementType::I64) && a.type != ElementType::F32;
  auto& piece = std::get<PieceData>(data_.pieces[a.piece]);
  auto& build = builds_.at(std::count_if(data_.pieces.begin(), data_.pieces.begin() + static_cast<std::ptrdiff_t>(a.piece),
                                         [](const Piece& p) { return std::holds_alternative<PieceData>(p); }));
  if (a.target == Target::Points && packed_ != nullptr) {
    packed_->points.reset();
    packed_->compressed_points.reset();
  }
  if (a.target == Target::Cells && a.name == "connectivity" && packed_ != nullptr) {
    packed_->cells.reset();
    packed_->compressed_cells.reset();
    build.sections[section_slot(Target::Cells)].packed = false;
    build.sections[section_slot(Target::Cells)].deferred.reset();
  }
  const bool cells_array = a.target == Target::Cells && !unpacking_;
  if (packing(a) && ((a.target == Target::Points && pack_points(a, piece, build)) ||
                     (cells_array && a.name == "offsets" && pack_offsets(a, build)) ||
                     (cells_array && a.name == "connectivity" && pack_connectivity(a, build)) ||
                     ((a.target == Target::PointData || a.target == Target::CellData) &&
                      pack_attribute(a, piece, build)))) {
    a.text.clear();
    return {};
  }
  if (deferring(a) && ((a.target == Target::Points && defer_points(a, piece, build)) ||
                       (cells_array && a.name == "connectivity" && defer_connectivity(a, build)))) {
    deferred_any_ = true;
    return {};
  }
  if (cells_array && a.name == "connectivity") KYR_TRY_VOID(unpack_offsets(build));
  ValueBuffer values;
  if (widened) {
    const std::size_t s = static_cast<std::size_t>(a.target) - static_cast<std::size_t>(Target::Cells);
    KYR_TRY(values, widen_appended(a, fmt::format("{} {}", kSection[s], a.name)));
  } else {
    KYR_TRY(values, decode(a, signed_indices ? ElementType::U64 : a.type, declared_values(a, build)));
  }
  // Packed bits fill whole bytes: a structured piece's bits past its points or cells (as VTK
  // counts them: an axis of one point is one cell thick) are the last byte's padding.
  if (auto* bits = std::get_if<BitValues>(&values);
      bits != nullptr && a.format != Format::Ascii && piece.extent &&
      (a.target == Target::PointData || a.target == Target::CellData)) {
    if (const auto* e = std::get_if<IndexRanges>(&*piece.extent)) {
      std::uint64_t tuples = 1;
      for (int k = 0; k < 3; ++k) {
        const std::uint64_t n = e->r[2 * k + 1] < e->r[2 * k] ? 0 : static_cast<std::uint64_t>(std::int64_t{e->r[2 * k + 1]} - e->r[2 * k]) + 1;
        tuples *= a.target == Target::CellData && n > 1 ? n - 1 : n;
      }
      const std::uint64_t count = tuples * std::max<std::uint32_t>(a.components, 1);
      if (count <= bits->bits.size() && bits->bits.size() - count < 8) bits->bits.resize(static_cast<std::size_t>(count));
    }
  }
  // Text coordinates are refused as their tokens are read; binary ones here.
  if (a.target == Target::Points && a.format != Format::Ascii) {
    if (const auto bad = detail::first_non_finite(values))
      return kyr_helper::fail_message(detail::non_finite_coordinate(
          a.name.empty() ? std::string("DataArray") : fmt::format("DataArray {}", a.name), bad->second,
          bad->first / std::max<std::uint32_t>(a.components, 1)));
  }
  // Counts the piece does not declare are taken from its points and offsets.
  const std::uint64_t n = buffer_length(values);
  if (a.target == Target::Points && !build.points) build.points = n / std::max<std::uint32_t>(a.components, 3);
  if (decode_rank(a) == 1 && !build.cells[section_slot(a.target)]) build.cells[section_slot(a.target)] = n;
  place_array(a, std::move(values), signed_indices && !widened, piece, build);
  a.text.clear();
  a.text.shrink_to_fit();
  return {};
}

void XmlImport::place_array(PendingArray& a, ValueBuffer values, bool signed_bits, PieceData& piece,
                            PieceBuild& build) {
  switch (a.target) {
  case Target::Points: piece.points = std::move(values); break;
  case Target::Coordinates: piece.axis_coordinates.push_back(std::move(values)); break;
  case Target::PointData:
  case Target::CellData: {
    DataArray d{std::move(a.name), a.role, a.components, std::move(values), std::move(a.component_names)};
    (a.target == Target::PointData ? piece.point_data : piece.cell_data).emplace_back(std::move(d));
    break;
  }
  default: {
    auto& section = build.sections[section_slot(a.target)];
    if (a.name == "connectivity") {
      section.connectivity = std::move(values);
      section.connectivity_signed = signed_bits;
    } else if (a.name == "offsets") {
      section.offsets = std::move(values);
      section.offsets_signed = signed_bits;
      if (a.target == Target::Cells) {
        section.regular.reset();
        section.unchecked_offsets.reset();
      }
    } else if (a.name == "types" && a.target == Target::Cells) {
      section.types = std::move(values);
    }
    break;
  }
  }
}

Result<VtkFile> XmlImport::assemble() {
  std::stable_sort(arrays_.begin(), arrays_.end(),
                   [](const PendingArray& x, const PendingArray& y) { return decode_rank(x) < decode_rank(y); });
  if (compressed_) KYR_TRY_VOID(check_claims());
  for (auto& a : arrays_)
    if (a.target != Target::Ignore) KYR_TRY_VOID(decode_array(a));
  // Offsets left in the file for a connectivity that never came.
  for (auto& build : builds_)
    if (!build.sections[section_slot(Target::Cells)].packed) KYR_TRY_VOID(unpack_offsets(build));
  std::size_t b = 0;
  for (auto& p : data_.pieces) {
    auto* piece = std::get_if<PieceData>(&p);
    if (piece == nullptr) continue;
    Spot at;
    auto s = assemble_cells(*piece, builds_[b++], at);
    if (!s) {
      if (!fault_) fault_ = at;
      return std::unexpected(std::move(s).error());
    }
  }
  VtkFile file;
  file.version = version_;
  file.data = std::move(data_);
  return file;
}

Result<VtkFile> XmlImport::run(std::span<const std::uint8_t> bytes) {
  auto out = read(bytes);
  if (!out) {
    detail::FaultPlace at;
    if (fault_) at = {fault_->line, fault_->offset, {}};
    return std::unexpected(detail::located(std::move(out).error(), name_, at));
  }
  return out;
}

Result<VtkFile> XmlImport::read(std::span<const std::uint8_t> bytes) {
  // Cut the appended data out: raw bytes are no XML, and base64 text is read here, not by expat.
  std::span<const std::uint8_t> head = bytes, tail;
  {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto tag = all.find("<AppendedData");
    if (tag != std::string_view::npos) {
      const auto gt = all.find('>', tag);
      const auto close = all.rfind("</AppendedData>");
      if (gt != std::string_view::npos && close != std::string_view::npos && close > gt) {
        std::size_t u = gt + 1;
        while (u < close && detail::is_space(all[u])) ++u;
        if (u < close && all[u] == '_') {
          appended_ = bytes.subspan(u + 1, close - u - 1);
          head = bytes.subspan(0, u);
          tail = bytes.subspan(close);
          cut_ = close - u;
          cut_bytes_ = bytes.subspan(u, close - u);
        }
      }
    }
  }
  head_size_ = head.size();
  file_size_ = bytes.size();
  inflation_left_ = file_size_ > (std::numeric_limits<std::uint64_t>::max() - kInflationAllowance) / kMaxInflation
                        ? std::numeric_limits<std::uint64_t>::max()
                        : file_size_ * kMaxInflation + kInflationAllowance;
  parser_ = XML_ParserCreate(nullptr);
  if (parser_ == nullptr) return kyr_helper::fail_message("Out of memory while creating the XML parser");
  struct Free {
    XML_Parser p;
    ~Free() { XML_ParserFree(p); }
  } free_parser{parser_};
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlImport::on_start, &XmlImport::on_end);
  XML_SetCharacterDataHandler(parser_, &XmlImport::on_text);
  const auto feed = [&](std::span<const std::uint8_t> part, bool final) -> Status {
    // Fed in blocks, so that no length exceeds what expat's int takes.
    constexpr std::size_t kBlock = std::size_t{1} << 30;
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(kBlock, part.size() - at);
      const bool last = final && at + n == part.size();
      if (XML_Parse(parser_, reinterpret_cast<const char*>(part.data() + at), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (error_) return kyr_helper::fail_message(*error_);
        fault_ = here();
        return kyr_helper::fail_message(fmt::format("Invalid VTK XML file: {} at line {}",
                                                    XML_ErrorString(XML_GetErrorCode(parser_)),
                                                    XML_GetCurrentLineNumber(parser_)));
      }
      at += n;
    } while (at < part.size());
    return {};
  };
  KYR_TRY_VOID(feed(head, tail.empty()));
  if (!tail.empty()) KYR_TRY_VOID(feed(tail, true));
  if (error_) return kyr_helper::fail_message(*error_);
  if (!kind_) {
    fault_ = here();
    return kyr_helper::fail_message("Not a VTK XML file");
  }
  return assemble();
}

} // namespace

kyr_helper::Result<VtkFile> import_xml(std::span<const std::uint8_t> bytes) {
  return XmlImport(nullptr, {}, nullptr).run(bytes);
}

kyr_helper::Result<VtkFile> detail::import_xml(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                               std::string_view name) {
  return XmlImport(file, name, nullptr).run(bytes);
}

kyr_helper::Result<VtkFile> detail::import_xml(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                               std::string_view name, PackedPiece& packed, bool unchecked) {
  XmlImport import(file, name, &packed, unchecked);
  auto out = import.run(bytes);
  if (!out) {
    packed = PackedPiece{};
    // An array left compressed may hold a fault that comes first: the import that inflates
    // every array names it.
    if (import.deferred_any()) {
      auto whole = XmlImport(file, name, nullptr).run(bytes);
      if (!whole) return whole;
    }
  }
  return out;
}

} // namespace kyr_parsers::vtk
