// S-grids: the header text in blocks, then the part in a fixed order: split nodes, face sets,
// node flags, points and property values.

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "reading.hpp"

namespace kyr_parsers::gocad {

namespace {

// Turns an s-grid header and its companion files into one part on a geometry sink. read_sgrid
// drives the work: read_sgrid_header gathers an SGridHeader batch by batch, then the grid size is
// derived from AXIS_N and compared with the size of the points file before the geometry is
// started. The helpers then stream into the same open part, so their calls depend on send_sgrid
// having begun it and declared its face sets. The node and cell counts computed once in read_sgrid
// bound what each later step reads or accepts.
constexpr std::string_view kTarget = "kyr_parsers::gocad::s_grid";
constexpr std::size_t kHeaderBlock = std::size_t{8} << 20;
// Must stay a multiple of 4: push_node_flags walks each chunk in four-byte words and keeps no
// remainder between chunks.
constexpr std::size_t kFlagsChunk = std::size_t{4} << 20;
// Holds a whole number of records in both precisions: 1024 of 12 bytes or 512 of 24.
constexpr std::size_t kPointsChunk = 12288;
// Also keeps the byte counts far from 64-bit overflow: 2.4e9 nodes of 24 bytes are 5.76e10 bytes.
constexpr std::uint64_t kMaxNodes = 2'400'000'000ull;

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

// Works byte by byte. The cast matters where char is signed: 0xC3 would otherwise compare as -61
// and count as a separator.
bool is_separator(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || (b >= 0x7F && b <= 0xA0);
}

/// Saturating conversion toward zero; NaN gives 0.
std::int64_t truncate_saturate(double v) {
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, the first value that no longer fits, so the test must
  // be >=. Casting such a value would be undefined behaviour.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// One split node as the header gives it: the node in grid coordinates and the destination in file
// units. read_sgrid applies the cell index and the unit factors later, when the whole header is
// known.
struct SplitNodeLine {
  std::int64_t node[3]{};
  kyr_geometry::Point destination;
  std::array<bool, 8> shifted{};
};

// One face set line. The data stays unparsed text until the part is open, because its cell numbers
// can be checked only against the final cell count.
struct FaceSetLine {
  std::string name;
  std::int64_t length = 0;
  std::string data;
  bool sided = false;
};

// What the header batches add up to. points_file and axis_n stay empty until found, and read_sgrid
// refuses the grid without them; an empty points_offset counts as 0, and double_precision selects
// records of 24 bytes instead of 12.
struct SGridHeader {
  GocadGeomInfo info = GocadGeomInfo::make(GocadObjectKind::SGrid);
  std::vector<GridPropertyHeader> properties;
  std::optional<std::string> points_file;
  std::optional<std::int64_t> points_offset;
  std::optional<std::array<double, 3>> axis_n;
  bool double_precision = false;
  std::vector<SplitNodeLine> split_nodes;
  std::vector<FaceSetLine> face_sets; // plain and sided, in file order
};

// The first POINTS_FILE entry of the batch decides. If it has no value, or one that lossy_text
// would alter, the search ends with nothing instead of trying a later entry in the batch.
std::optional<std::string> find_points_file_name(const std::vector<GocadRecord>& records) {
  for (const auto& r : records) {
    const auto* e = std::get_if<record::PropertyEntry>(&r);
    if (e == nullptr || e->name != "POINTS_FILE") continue;
    if (e->words.empty() || lossy_text(e->words[0]) != e->words[0]) return std::nullopt;
    return std::string(e->words[0]);
  }
  return std::nullopt;
}

/// The node, destination and shifted-cell flags of one SPLIT line.
SplitNodeLine split_node_from_line(const record::SplitNodeData& s) {
  SplitNodeLine line;
  std::copy(std::begin(s.node), std::end(s.node), line.node);
  line.destination = {s.destination[0], s.destination[1], s.destination[2]};
  std::copy(std::begin(s.flags), std::end(s.flags), line.shifted.begin());
  return line;
}

// Folds one batch of records into the header. The first usable points file and AXIS_N found are
// kept over later batches, whereas a repeated precision flag or POINTS_OFFSET replaces the earlier
// value.
Status handle_batch(SGridHeader& h, const std::vector<GocadRecord>& records, std::optional<bool> temporal) {
  if (!h.points_file) h.points_file = find_points_file_name(records);
  if (!h.axis_n) {
    if (auto n = grid_axis_entry(records, "AXIS_N", 3)) h.axis_n = *n;
  }
  for (const auto& r : records) {
    KYR_DEBUG(kTarget, "line:{}", record_debug_text(r));
    if (const auto* e = std::get_if<record::PropertyEntry>(&r); e && e->name == "BINARY_POINTS_IN_DOUBLE_PRECISION") {
      h.double_precision = e->words.size() == 1 && e->words[0] == "1";
    } else if (e && e->name == "POINTS_OFFSET") {
      // A missing value and an unparsable one both become nullopt and fail below together with
      // negative ones. Later casts of the offset to unsigned rely on this.
      const auto offset = e->words.empty() ? std::nullopt : parse_i64_text(e->words[0]);
      if (!offset || *offset < 0)
        return fail(fmt::format("Invalid POINTS_OFFSET {}: it must be a byte count of 0 or more",
                                e->words.empty() ? std::string() : lossy_text(e->words[0])));
      h.points_offset = offset;
    } else if (const auto* f = std::get_if<record::SplitFace>(&r)) {
      h.face_sets.push_back(FaceSetLine{std::string(f->name), f->count, std::string(f->data), false});
    } else if (const auto* sf = std::get_if<record::SidedSplitFace>(&r)) {
      h.face_sets.push_back(FaceSetLine{std::string(sf->name), sf->count, std::string(sf->data), true});
    } else if (const auto* s = std::get_if<record::SplitNodeData>(&r)) {
      h.split_nodes.push_back(split_node_from_line(*s));
    } else {
      // Both calls see the same record, since the lines that describe the object and those that
      // describe its properties are not told apart here.
      KYR_TRY_VOID(h.info.apply_record(r, temporal));
      KYR_TRY_VOID(apply_property_header_line(r, h.properties));
    }
  }
  return {};
}

/// Appends the next block of the header text, at most 8 MiB and no further than the reader's
/// limit, to `text`; the count of bytes read.
Result<std::size_t> read_header_block(detail::LimitedReader& r, std::string& text) {
  // The unparsed tail of the previous block stays in front, so a line cut by the block boundary is
  // completed by the bytes appended behind it. The second resize drops the space the read left
  // unfilled.
  const std::size_t have = text.size();
  text.resize(have + kHeaderBlock);
  auto got = r.read(std::span(text).subspan(have));
  if (!got) return std::unexpected(std::move(got).error());
  text.resize(have + *got);
  KYR_DEBUG(kTarget, "read count:{}", *got);
  return *got;
}

// Alternates between appending a block and parsing whatever is complete. The loop goes on after
// the input ends for as long as a pass still consumes text, and stops at the first pass that
// neither reads nor consumes anything.
Result<SGridHeader> read_sgrid_header(const GocadReadOptions& options, const FileSource& source,
                                      std::string_view file_name) {
  std::optional<std::uint64_t> limit;
  KYR_TRY(auto file, detail::open_header_file_at(options, source, file_name, limit));
  detail::LimitedReader r(*file, limit);
  SGridHeader h;
  std::string text;
  bool newline_added = false;
  for (;;) {
    KYR_TRY(const std::size_t got, read_header_block(r, text));
    if (got == 0 && !text.empty() && !newline_added) {
      // The last line of the header has no line end: it is a line all the same.
      text.push_back('\n');
      // Without this flag, a tail that the parser leaves unconsumed would gain another line end on
      // each further pass.
      newline_added = true;
    }
    auto parsed = parse_sgrid_records(text);
    if (const auto* f = std::get_if<BatchFailure>(&parsed)) return std::unexpected(detail::batch_error(text, *f));
    auto& b = std::get<RecordBatch>(parsed);
    KYR_DEBUG(kTarget, "buffer len = {}, lines len = {}, rem le = {}", text.size(), b.records.size(), b.rest.size());
    // Text can be consumed without yielding a record, so a shorter rest counts as progress too.
    const bool progress = !b.records.empty() || b.rest.size() != text.size();
    if (!progress && got == 0) break;
    KYR_TRY_VOID(handle_batch(h, b.records, options.temporal_z_axis));
    // Drops the consumed front once the batch has been handled: with 100 bytes of text and a rest
    // of 30, the first 70 go and the next block is appended to the remaining 30.
    text.erase(0, text.size() - b.rest.size());
  }
  // Waits for the last batch, so that the units are resolved from the complete header. The xy and
  // z factors used on points and split nodes are taken from the info after this.
  KYR_TRY_VOID(h.info.resolve_units());
  return h;
}

/// Sends one face set's (cell, face) pairs into the open s-grid part.
Status read_split_face_set(const FaceSetLine& set, std::uint64_t index, std::uint64_t cell_count,
                     kyr_geometry::GeometrySink& sink) {
  KYR_DEBUG(kTarget, "name:{}, length:{}, data_len:{}", set.name, set.length, set.data.size());
  return read_face_pairs(set.name, set.length, set.data, cell_count, [&](std::uint64_t cell, std::uint8_t face) -> kyr_helper::Status {
    KYR_TRY(std::uint64_t n, sink.add_split_face(index, cell, face));
    (void)n;
    return kyr_helper::Status{};
  });
}

} // namespace

// Cell index with the first axis running fastest. The upper bound is exclusive, and a node outside
// gives nullopt. With bounds 0,0,0 to 2,3,4, node 1,2,3 gives 1 + 2 * (2 + 3 * 3) = 23, the last
// of 24 cells.
std::optional<std::uint64_t> split_node_cell_index(const std::int64_t (&node)[3], const kyr_geometry::GridBound& b) {
  const std::int64_t lo[3] = {b.lower.x, b.lower.y, b.lower.z};
  const std::int64_t hi[3] = {b.upper.x, b.upper.y, b.upper.z};
  for (int i = 0; i < 3; ++i)
    if (node[i] < lo[i] || node[i] >= hi[i]) return std::nullopt;
  const auto nu = static_cast<std::uint64_t>(hi[0] - lo[0]);
  const auto nv = static_cast<std::uint64_t>(hi[1] - lo[1]);
  return static_cast<std::uint64_t>(node[0] - lo[0]) +
         nu * (static_cast<std::uint64_t>(node[1] - lo[1]) + nv * static_cast<std::uint64_t>(node[2] - lo[2]));
}

// Splits the data into alternating cell and face tokens and passes each pair to `add` as soon as
// it is checked, so pairs before a bad one have already been delivered when the call fails. The
// number of pairs follows from the data; `length` appears only in an error message. Empty data
// succeeds with no pairs.
kyr_helper::Status read_face_pairs(std::string_view name, std::int64_t length, std::string_view data,
                                   std::uint64_t cell_count,
                                   const std::function<kyr_helper::Status(std::uint64_t, std::uint8_t)>& add) {
  std::size_t p = 0;
  const auto next = [&]() -> std::optional<std::string_view> {
    while (p < data.size() && is_separator(data[p])) ++p;
    if (p == data.size()) return std::nullopt;
    const std::size_t s = p;
    while (p < data.size() && !is_separator(data[p])) ++p;
    return data.substr(s, p - s);
  };
  for (;;) {
    auto cell_token = next();
    if (!cell_token) return {};
    // The index is read from the leading run of digits and signs, and what follows in the token is
    // ignored: "12abc" names cell 12.
    std::size_t run = 0;
    while (run < cell_token->size() &&
           (((*cell_token)[run] >= '0' && (*cell_token)[run] <= '9') || (*cell_token)[run] == '+' ||
            (*cell_token)[run] == '-'))
      ++run;
    auto cell = parse_i64_text(cell_token->substr(0, run));
    if (!cell) return fail(fmt::format("invalid digit found in cell index: {}", lossy_text(*cell_token)));
    auto face_token = next();
    if (!face_token)
      return fail(fmt::format("Invalid Split Face:name={}, length={}, data={}", lossy_text(name), length,
                              lossy_text(data)));
    KYR_TRY(kyr_geometry::SplitFace face, kyr_geometry::split_face_parse(*face_token));
    // The sign is tested before the cast, as a negative index would otherwise turn into a huge
    // unsigned one. Cell numbers start at 0, so with 24 cells 23 is the last valid index.
    if (*cell < 0 || static_cast<std::uint64_t>(*cell) >= cell_count)
      return fail(fmt::format("Face set {} names cell {}, which is not one of the {} cells of the s-grid",
                              lossy_text(name), *cell, cell_count));
    KYR_TRY_VOID(add(static_cast<std::uint64_t>(*cell), static_cast<std::uint8_t>(face)));
  }
}

namespace detail {

namespace {

/// The node flags file's words, four bytes each, one per node from `offset` on, to the sink.
Status push_node_flags(const FileSource& source, const std::string& flags_file, std::uint64_t offset,
                       std::uint64_t nodes, kyr_geometry::GeometrySink& sink) {
  // Compares the size before anything is sent, so a file that is too short fails with the needed
  // byte count and no flags reach the sink.
  KYR_TRY(const std::uint64_t size, companion_size(source, flags_file));
  if (size < offset + nodes * 4)
    return fail(fmt::format("The node flags file {} holds {} bytes: the flags of {} nodes (4 bytes each) from offset "
                            "{} need {}",
                            flags_file, size, nodes, offset, offset + nodes * 4));
  KYR_TRY(auto file, open_companion(source, flags_file));
  if (offset > 0) KYR_TRY_VOID(file->seek(offset));
  std::vector<char> buffer(kFlagsChunk);
  std::uint64_t left = nodes * 4;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    KYR_TRY(std::size_t got, read_full(*file, std::span(buffer).first(want)));
    // The size was sufficient a moment ago, but the read itself can still come up short. Stopping
    // here keeps stale buffer bytes from being sent as flags.
    if (got < want) return fail("Corrupt node flags file.");
    left -= got;
    const auto* b = reinterpret_cast<const std::uint8_t*>(buffer.data());
    // `got` equals `want` here, and both the remaining count and the buffer size are multiples of
    // 4, so the four-byte span never passes the end of the data.
    for (std::size_t i = 0; i < got; i += 4) {
      KYR_TRY(auto index, sink.add_node_flag_bytes(std::span(b + i, 4)));
      (void)index;
    }
  }
  return {};
}

/// The points file's big-endian records (three floats, or three doubles), z scaled by `f`, to
/// the sink: exactly one per node.
Status push_points(const FileSource& source, const SGridHeader& h, std::uint64_t nodes, double f,
                   kyr_geometry::GeometrySink& sink) {
  const std::uint64_t record_size = h.double_precision ? 24 : 12;
  KYR_TRY(auto file, open_companion(source, *h.points_file));
  if (h.points_offset.value_or(0) > 0) KYR_TRY_VOID(file->seek(static_cast<std::uint64_t>(*h.points_offset)));
  // Cuts the buffer to whole records, so that none is split between two reads.
  std::vector<char> buffer(kPointsChunk - kPointsChunk % record_size);
  std::uint64_t pushed = 0;
  const auto be64 = [](const unsigned char* p) {
    std::uint64_t v = 0;
    // Building the value from single bytes gives the same result on hosts of either byte order.
    // be32 does likewise: the bytes 3F 80 00 00 become 0x3F800000, which is 1.0f.
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return std::bit_cast<double>(v);
  };
  const auto be32 = [](const unsigned char* p) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
                            std::uint32_t{p[3]};
    return static_cast<double>(std::bit_cast<float>(v));
  };
  while (pushed < nodes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>((nodes - pushed) * record_size, buffer.size()));
    KYR_TRY(std::size_t got, read_full(*file, std::span(buffer).first(want)));
    // A short read may still end on a record boundary; those points are pushed, and the count
    // after the loop reports the shortage. A partial record has no usable coordinates and fails at
    // once.
    if (got % record_size != 0) return fail("Corrupt point file.");
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t i = 0; i < got; i += record_size) {
      kyr_geometry::Point p;
      const double g = h.info.xy_unit_factor;
      // x and y take the horizontal unit factor, while z takes `f`, the factor read_sgrid got from
      // z_factor_or_default.
      if (h.double_precision) p = {be64(b + i) * g, be64(b + i + 8) * g, be64(b + i + 16) * f};
      else p = {be32(b + i) * g, be32(b + i + 4) * g, be32(b + i + 8) * f};
      KYR_TRY(std::uint64_t index, sink.push_point(p));
      (void)index;
      ++pushed;
    }
    if (got < want) break;
  }
  if (pushed != nodes)
    return fail(fmt::format("Point file size mismatch for the given sgrid: Expected {} points, but got {} points",
                            nodes, pushed));
  return {};
}

/// Begins the s-grid part with its bounds, region flags, node flags and property alignment,
/// declares its face sets and hands on the region flag bytes; the sink's index of each face set.
/// Every face set is declared before the part's first data, in file order; a name given twice
/// with the same sidedness is one set.
Result<std::vector<std::uint64_t>> send_sgrid(kyr_geometry::GeometrySink& sink, const kyr_geometry::GridBound& bounds,
                                              std::optional<kyr_geometry::RegionFlags> region_flags, bool node_flags,
                                              const std::vector<FaceSetLine>& face_sets,
                                              kyr_geometry::PropertyAlignment alignment) {
  kyr_geometry::SGridPartLayout layout;
  layout.split_face_header_count = face_sets.size();
  layout.bounds = bounds;
  layout.keep_node_flags = node_flags;
  layout.prop_alignment = alignment == kyr_geometry::PropertyAlignment::CellAligned
                              ? kyr_geometry::SGRID_CELL_PROPERTIES
                              : kyr_geometry::SGRID_NODE_PROPERTIES;
  std::vector<std::uint8_t> flag_bytes;
  if (region_flags) {
    // Takes the bytes out so that the layout carries just the description of the region flags; the
    // bytes follow once the part is open and its face sets are declared. The clear is needed
    // because a moved-from vector has no guaranteed content.
    flag_bytes = std::move(region_flags->flag_data);
    region_flags->flag_data.clear();
    layout.region_flags = std::move(region_flags);
  }
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::SGrid, {}, std::nullopt, std::move(layout), std::nullopt));

  // Gets one entry per face set line, repeated names included, so that it can be indexed in step
  // with face_sets.
  std::vector<std::uint64_t> set_index;
  for (const auto& set : face_sets) {
    if (lossy_text(set.name) != set.name)
      return fail(fmt::format("invalid utf-8 sequence in face set name: {}", byte_list(set.name)));
    // A negative declared length is passed on as 0, since the cast to unsigned would make it
    // enormous.
    KYR_TRY(std::uint64_t i, sink.face_set_index(set.name, set.sided,
                                                 static_cast<std::uint64_t>(std::max<std::int64_t>(set.length, 0))));
    set_index.push_back(i);
  }
  if (!flag_bytes.empty()) KYR_TRY_VOID(sink.push_region_flag_bytes(flag_bytes));
  return set_index;
}

} // namespace

Status read_sgrid(const GocadReadOptions& options, const FileSource& source, std::string_view file_name,
                  kyr_geometry::GeometrySink& sink) {
  KYR_TRY(SGridHeader h, read_sgrid_header(options, source, file_name));
  if (h.info.name.empty()) return fail("No Header found");
  if (!h.points_file || !h.axis_n) return fail("No points file/AXIS_N found for SGrid");

  kyr_geometry::GridBound bounds;
  // AXIS_N is read as floating-point numbers. Fractions are dropped and out-of-range values are
  // clamped, leaving the node limit below to refuse absurd sizes.
  bounds.upper = {truncate_saturate((*h.axis_n)[0]), truncate_saturate((*h.axis_n)[1]),
                  truncate_saturate((*h.axis_n)[2])};
  KYR_DEBUG(kTarget, "grid bounds {}", kyr_helper::debug_text(bounds));
  const auto extent = kyr_geometry::grid_bounds_extent(bounds);
  std::uint64_t nodes = 0;
  // Each product is checked for overflow before the limit, as a wrapped product could look
  // acceptable. An extent of 2000 x 2000 x 600 gives exactly 2.4e9 nodes and still passes.
  if (__builtin_mul_overflow(extent[0], extent[1], &nodes) || __builtin_mul_overflow(nodes, extent[2], &nodes) ||
      nodes > kMaxNodes)
    return fail(fmt::format("Unsupported sgrid with {}", kyr_helper::debug_text(bounds)));
  std::uint64_t cells = 1;
  // Each axis has one cell fewer than its extent: 3 x 4 x 5 nodes are 60, with 2 * 3 * 4 = 24
  // cells. An extent of 0 or 1 leaves no cells.
  for (auto e : extent) cells *= e > 0 ? e - 1 : 0;

  // The points file must hold one record per node from POINTS_OFFSET on before anything is sized
  // after the header.
  const std::uint64_t record_size = h.double_precision ? 24 : 12;
  const std::uint64_t points_offset = static_cast<std::uint64_t>(h.points_offset.value_or(0));
  KYR_TRY(std::uint64_t points_bytes, companion_size(source, *h.points_file));
  // An offset past the end of the file leaves 0 bytes; the plain subtraction would wrap to a huge
  // count.
  const std::uint64_t after_offset = points_bytes < points_offset ? 0 : points_bytes - points_offset;
  // A points file of its own holds the points and nothing else; one that other data share holds
  // at least the points.
  bool shared = (h.info.sgrid_flags_file && *h.info.sgrid_flags_file == *h.points_file) ||
                (h.info.region_flags_file && *h.info.region_flags_file == *h.points_file);
  for (const auto& p : h.properties) shared = shared || (p.file && *p.file == *h.points_file);
  if (!shared && after_offset % record_size != 0) return fail("Corrupt point file.");
  // For 60 single-precision nodes, 720 bytes are needed. A file of 732 bytes holds 61 records,
  // which is accepted only if other data share the file.
  if (after_offset / record_size < nodes || (!shared && after_offset / record_size != nodes))
    return fail(fmt::format("Point file size mismatch for the given sgrid: Expected {} points, but got {} points",
                            nodes, after_offset / record_size));
  // Records, per file, where the bytes used by the grid end. Points from offset 100 for 60 nodes
  // of 12 bytes end at 820.
  GridFileExtents extents{{*h.points_file, points_offset + nodes * record_size}};
  if (h.info.sgrid_flags_file)
    extents.emplace_back(*h.info.sgrid_flags_file,
                         static_cast<std::uint64_t>(h.info.sgrid_flags_offset.value_or(0)) + nodes * 4);
  if (h.info.has_regions())
    extents.emplace_back(*h.info.region_flags_file,
                         static_cast<std::uint64_t>(h.info.flags_offset.value_or(0)) +
                             static_cast<std::uint64_t>(h.info.flags_array_length.value_or(0)) *
                                 static_cast<std::uint64_t>(h.info.flags_esize.value_or(0)));

  KYR_TRY(std::vector<GridPropertySlot> slots,
          create_property_slots(h.properties, GocadObjectKind::SGrid, options.requests, h.info.prop_alignment));
  kyr_geometry::PropertyList properties;
  for (const auto& slot : slots) properties.push_back(slot.property);

  // Read before the geometry is started, so a failure in the region flags leaves the sink
  // untouched.
  std::optional<kyr_geometry::RegionFlags> region_flags;
  if (h.info.has_regions()) {
    KYR_TRY(auto flags_file, open_companion(source, *h.info.region_flags_file));
    KYR_TRY(auto flags, read_region_flags(h.info, *flags_file, *h.info.region_flags_file));
    region_flags = std::move(flags);
  }
  const bool node_flags = h.info.sgrid_flags_file.has_value();
  const double f = h.info.z_factor_or_default();

  KYR_TRY_VOID(start_gocad_geometry(sink, h.info, std::move(properties)));
  // The later dereferences of prop_alignment, for the layout and for the value count, depend on
  // this return.
  if (!h.info.prop_alignment)
    return fail("SGrid header file should contain PROP_ALIGNMENT but it was not found.");
  KYR_TRY(const std::vector<std::uint64_t> set_index,
          send_sgrid(sink, bounds, std::move(region_flags), node_flags, h.face_sets, *h.info.prop_alignment));

  for (const auto& s : h.split_nodes) {
    auto index = split_node_cell_index(s.node, bounds);
    // A split node outside the cell range is passed over without an error, unlike a face set cell,
    // which fails the reading.
    if (!index) continue;
    const double g = h.info.xy_unit_factor;
    kyr_geometry::FullSplitNode node{s.shifted, *index, {s.destination.x * g, s.destination.y * g, s.destination.z * f}};
    KYR_TRY(auto added, sink.add_split_node(node));
    (void)added;
  }
  // Runs after all the sets are declared; entry i of set_index belongs to line i of face_sets.
  for (std::size_t i = 0; i < h.face_sets.size(); ++i)
    KYR_TRY_VOID(read_split_face_set(h.face_sets[i], set_index[i], cells, sink));

  if (node_flags)
    KYR_TRY_VOID(push_node_flags(source, *h.info.sgrid_flags_file,
                                 static_cast<std::uint64_t>(h.info.sgrid_flags_offset.value_or(0)), nodes, sink));
  KYR_TRY_VOID(push_points(source, h, nodes, f, sink));

  // Sets how many values each property must supply: for the 3 x 4 x 5 grid, 24 when cell-aligned
  // and 60 otherwise.
  const std::uint64_t values = *h.info.prop_alignment == kyr_geometry::PropertyAlignment::CellAligned ? cells : nodes;
  KYR_TRY_VOID(read_property_files(h.properties, slots, source, GocadObjectKind::SGrid, values, extents, sink));
  if (slots.empty()) KYR_TRY_VOID(check_no_bytes_past(source, extents, GocadObjectKind::SGrid));
  // The part has to be closed before the geometry that contains it.
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace detail

} // namespace kyr_parsers::gocad
