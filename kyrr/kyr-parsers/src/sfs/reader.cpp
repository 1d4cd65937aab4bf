#include "kyr_parsers/sfs/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <utility>

#include <fmt/format.h>

#include "../face_cuts.hpp"
#include "../located.hpp"
#include "kyr_geometry/factory.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/property_outputs.hpp"
#include "kyr_parsers/sfs/tokens.hpp"
#include "kyr_parsers/text_input.hpp"
#include "kyr_parsers/text_parsers.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace kyr_parsers::sfs {

using kyr_geometry::GeometrySink;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::sfs";
constexpr std::string_view kFactoryTarget = "kyr_parsers::sfs::sfs_factory";
constexpr int kIdleLimit = 200;
constexpr std::size_t kValueBatch = 4096;
/// The most text that may wait for more input: no element of a well-formed file comes near it.
constexpr std::size_t kMaxPending = std::size_t{16} << 20;

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) {
  return kyr_helper::fail_message(std::move(text));
}

/// A refusal that concerns file `name` as a whole, named with it.
std::unexpected<kyr_helper::ErrorReport> whole_file(kyr_helper::ErrorReport e, std::string_view name) {
  return std::unexpected(detail::located(std::move(e), {std::string(name), std::nullopt, std::nullopt}));
}

/// A chunked reading's failure with the place it recorded appended to its text; a failing read of
/// the file names its path itself and keeps its text.
Status shown_at_place(Status r) {
  if (!r && !r.error().holds<kyr_helper::IoError>()) return std::unexpected(detail::shown_located(std::move(r).error()));
  return r;
}

// ---- Files of well-known text -----------------------------------------------------------

/// Whether `file_name` is offered as a file of well-known text: its extension is "wkt" in any case.
bool is_wkt(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || file_name.size() - dot != 4) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  return (ext[0] | 0x20) == 'w' && (ext[1] | 0x20) == 'k' && (ext[2] | 0x20) == 't';
}

/// Whether a record of kind `k` in a file of well-known text is a surface of polygons.
bool wkt_polygonal(SfsKind k) {
  return k == SfsKind::Polygon || k == SfsKind::MultiPolygon || k == SfsKind::PolyhedralSurface ||
         k == SfsKind::Triangle || k == SfsKind::Tin;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// A file of well-known text, whose keywords are in either case ("POLYGON Z" as OGC writes
/// them), given to the SFS parsers in the case they read: each word of letters in lower case,
/// "EMPTY" in upper case. Numbers read in either case ("1E5", "NaN"); an SFS file keeps its
/// keywords byte-exact. A word that a reading ends in, which may yet become "EMPTY", is held
/// back until the next reading says where it ends.
class WktText final : public InputFile {
public:
  explicit WktText(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}

  Result<std::size_t> read(std::span<char> buf) override {
    if (buf.empty()) return std::size_t{0};
    while (ready_.size() == at_ && !end_) {
      ready_.clear();
      at_ = 0;
      std::vector<char> more(std::max<std::size_t>(buf.size(), 4096));
      KYR_TRY(const std::size_t got, file_->read(more));
      end_ = got == 0;
      raw_.append(more.data(), got);
      fold(end_ ? raw_.size() : decided());
    }
    const std::size_t n = std::min(buf.size(), ready_.size() - at_);
    std::memcpy(buf.data(), ready_.data() + at_, n);
    at_ += n;
    return n;
  }
  Status seek(std::uint64_t offset) override {
    raw_.clear(), ready_.clear(), at_ = 0, end_ = false, in_word_ = false;
    return file_->seek(offset);
  }
  std::optional<std::uint64_t> size_hint() const override { return file_->size_hint(); }

private:
  /// The bytes of `raw_` whose case is decided: all but a last word (not one that goes on from
  /// the bytes before) of at most five letters that begins "EMPTY" in any case.
  std::size_t decided() const {
    std::size_t start = raw_.size();
    while (start > 0 && letter(raw_[start - 1])) --start;
    if (start == 0 && in_word_) return raw_.size();
    const std::size_t length = raw_.size() - start;
    if (length == 0 || length > 5) return raw_.size();
    for (std::size_t k = 0; k < length; ++k)
      if ((raw_[start + k] | 0x20) != "empty"[k]) return raw_.size();
    return start;
  }
  /// The first `n` bytes of `raw_`, folded, into `ready_`.
  void fold(std::size_t n) {
    for (std::size_t k = 0; k < n;) {
      if (!letter(raw_[k])) {
        ready_.push_back(raw_[k++]);
        in_word_ = false;
        continue;
      }
      std::size_t end = k;
      while (end < n && letter(raw_[end])) ++end;
      // A word that goes on from the last reading is no "EMPTY"; one that may go on into the
      // next was held back by decided().
      const bool empty = !in_word_ && end - k == 5 &&
                         std::equal(raw_.begin() + static_cast<std::ptrdiff_t>(k),
                                    raw_.begin() + static_cast<std::ptrdiff_t>(end), "empty",
                                    [](char c, char e) { return (c | 0x20) == e; });
      for (; k < end; ++k) ready_.push_back(empty ? static_cast<char>(raw_[k] & ~0x20) : static_cast<char>(raw_[k] | 0x20));
      in_word_ = true;
    }
    raw_.erase(0, n);
  }

  std::unique_ptr<InputFile> file_;
  std::string raw_;   ///< read, not yet folded
  std::string ready_; ///< folded, given from `at_` on
  std::size_t at_ = 0;
  bool end_ = false;
  bool in_word_ = false; ///< the last byte folded is a letter
};

/// The kind of feature that the first record of a file of well-known text gives: polygons of any
/// kind make a TIN, points a point set and lines a multiline, whether single or many.
Result<FeatureGeometryType> wkt_header_geometry_type(std::string_view text) {
  auto kw = sfs_keyword(text);
  if (!kw.is_done()) return kyr_helper::fail_message("Malformated SFS file. Cannot parse header.");
  const SfsKind k = kw.value().keyword;
  if (wkt_polygonal(k)) return FeatureGeometryType::Tin;
  switch (k) {
  case SfsKind::Point:
  case SfsKind::MultiPoint: return FeatureGeometryType::PointSet;
  case SfsKind::LineString:
  case SfsKind::MultiLineString: return FeatureGeometryType::MultiLine;
  case SfsKind::GeometryCollection: return FeatureGeometryType::Undefined;
  default: return kyr_helper::fail_message("Invalid SFS geometry.");
  }
}

/// The file `file_name` of `source` as the SFS parsers read it: a file of well-known text folded
/// to their keywords' case.
Result<std::unique_ptr<InputFile>> open_text(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto file, open_file(source, file_name));
  if (is_wkt(file_name)) return std::unique_ptr<InputFile>(std::make_unique<WktText>(std::move(file)));
  return file;
}

/// How the geometry and property texts are read.
const ChunkedText kSfsText{kSfsChunkSize, kMaxPending,
                           "An element of the SFS text does not fit into 16 MiB; the file is malformed"};

// ---- Long lists read in portions ---------------------------------------------------------

SfsListThreads& list_threads() {
  static SfsListThreads settings;
  return settings;
}

/// A long list whose reading stops fewer than this many bytes before the end of the text at hand
/// waits for a window of text next time.
constexpr std::size_t kRunTail = 256;

/// The threads that read the portions of a reading's lists, made when first needed.
class PortionThreads {
public:
  explicit PortionThreads(const SfsListThreads& settings) : settings_(settings) {}
  const SfsListThreads& settings() const { return settings_; }
  /// The threads when `text` is long enough to be read in portions, else none.
  tbb::task_arena* for_text(std::string_view text) {
    if (settings_.threads < 2 || text.size() < settings_.min_text) return nullptr;
    if (!arena_) {
      const int most = std::min<int>(static_cast<int>(std::min<unsigned>(settings_.threads, 64)),
                                     tbb::this_task_arena::max_concurrency());
      if (most < 2) return nullptr;
      arena_ = std::make_unique<tbb::task_arena>(most);
    }
    return arena_.get();
  }

private:
  SfsListThreads settings_;
  std::unique_ptr<tbb::task_arena> arena_;
};

/// Where read_in_portions looks for the cut before portion `i` of `count`.
const char* nominal_cut(std::string_view text, std::size_t count, std::size_t i) {
  return text.data() + text.size() / count * i;
}

/// Where a portion of a list's text begins and where its next portion begins; where its reading
/// stopped.
struct Portion {
  const char* begin = nullptr;
  const char* limit = nullptr;
  const char* stop = nullptr;
};

/// Reads the elements of `text` (the text right after a list element: each further element begins
/// with its separator) on up to `threads.max_concurrency()` threads. The text is cut at bytes that
/// `next_cut(i, from, end)` finds for portion i > 0 (the first byte at or after `from`, its
/// nominal_cut, where an element may begin, or end); `read(portion, out)` reads the elements that
/// begin in [portion.begin, portion.limit) into `out` and returns where it stopped, as the one-pass
/// reading would from portion.begin. A portion counts
/// only when the one before it stopped exactly where it begins, so that it began where the
/// one-pass reading stands; the portions that count are the first ones up to (and with) the first
/// that stopped elsewhere. Returns how many count; `portions` holds them.
template <typename Out, typename NextCut, typename Read>
std::size_t read_in_portions(std::string_view text, tbb::task_arena& threads, std::vector<Portion>& portions,
                             std::vector<Out>& outs, NextCut&& next_cut, Read&& read) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const std::size_t most = static_cast<std::size_t>(std::max(1, threads.max_concurrency()));
  portions.clear();
  const char* at = begin;
  for (std::size_t i = 1; i <= most; ++i) {
    const char* cut = i == most ? end : next_cut(i, nominal_cut(text, most, i), end);
    if (cut <= at) continue;
    portions.push_back({at, cut, nullptr});
    at = cut;
    if (cut == end) break;
  }
  if (portions.empty()) return 0;
  if (outs.size() < portions.size()) outs.resize(portions.size());
  threads.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, portions.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i)
                          portions[i].stop = read(portions[i], outs[i]);
                      },
                      tbb::simple_partitioner());
  });
  std::size_t counted = 0;
  while (counted < portions.size()) {
    const Portion& p = portions[counted++];
    if (p.stop != p.limit) break;
  }
  return counted;
}

/// The first "," at or after `from`, or `end`.
const char* next_comma(std::size_t, const char* from, const char* end) {
  const void* c = std::memchr(from, ',', static_cast<std::size_t>(end - from));
  return c == nullptr ? end : static_cast<const char*>(c);
}

// ---- Assembly of records into sink parts -------------------------------------------------

/// The vertices of the record being read, in blocks of equal size: a long list grows without
/// copying what it holds, and its memory is written once.
class VertexList {
public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Point& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  const Point& front() const { return (*this)[0]; }
  void push_back(const Point& p) {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<Point[]>(kBlock));
    blocks_[size_ / kBlock][size_ % kBlock] = p;
    ++size_;
  }
  void append(std::span<const Point> points) {
    while (!points.empty()) {
      if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<Point[]>(kBlock));
      const std::size_t room = kBlock - size_ % kBlock;
      const std::size_t n = std::min(room, points.size());
      std::memcpy(&blocks_[size_ / kBlock][size_ % kBlock], points.data(), n * sizeof(Point));
      size_ += n;
      points = points.subspan(n);
    }
  }
  /// The points in file order, as spans of consecutive ones.
  template <typename F>
  auto for_each_run(F&& f) const -> decltype(f(std::span<const Point>())) {
    for (std::size_t b = 0; b * kBlock < size_; ++b) {
      KYR_TRY_VOID(f(std::span<const Point>(blocks_[b].get(), std::min(kBlock, size_ - b * kBlock))));
    }
    return {};
  }
  /// Empties the list; the first block is kept for the next record.
  void clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    size_ = 0;
  }

private:
  static constexpr std::size_t kBlock = std::size_t{1} << 15;
  std::vector<std::unique_ptr<Point[]>> blocks_;
  std::size_t size_ = 0;
};

struct Assembly {
  Assembly(GeometrySink& s, bool wkt_text) : sink(s), wkt(wkt_text) {}

  GeometrySink& sink;
  /// Well-known text (a .wkt file): polygons are polygons, cut into the triangles of a TIN part.
  bool wkt = false;
  std::vector<std::vector<Point>> rings; ///< the rings of the polygon being read (.wkt)
  std::uint64_t polygons = 0;            ///< polygons of the record read so far (.wkt)
  std::uint64_t part_primitives = 0;
  detail::FaceCutFaults cut_faults;
  std::vector<SfsKind> stack;
  SfsDimension dimension;
  VertexList vertices;
  // A net's vertices go to the sink when its index tuples begin; the tuples then go as they are
  // read, their entries turned into the sink's vertex indices.
  std::uint64_t net_vertices = 0;
  std::uint64_t net_base = 0;            ///< the sink's index of the net's first vertex
  bool net_consecutive = true;           ///< the sink numbered the net's vertices from net_base on
  std::vector<std::uint64_t> net_table;  ///< else their sink indices
  std::optional<std::uint64_t> bad_entry; ///< the first tuple entry that names no vertex
  std::vector<std::uint64_t> net_run;    ///< tuples read and not yet pushed, as sink indices
  bool primitives_announced = false;
  SfsKind main = SfsKind::None;
  bool part_open = false;
  std::uint64_t part_vertices = 0;
  std::uint64_t total_vertices = 0;
  std::uint64_t total_primitives = 0;
  std::uint64_t record = 0; ///< the record being read, from 1, which warnings name
  std::size_t parts = 0;
  GeometryTag part_kind = GeometryTag::PointSet;

  void set_dimension(bool has_z) { dimension.set(has_z); }

  /// Every record becomes a part of its own, named after its kind.
  Status start_part(GeometryTag kind, std::string_view name) {
    if (part_open) {
      KYR_TRY_VOID(sink.end_part());
      part_open = false;
    }
    KYR_TRY_VOID(sink.begin_part(kind, {}, std::nullopt, std::monostate{}, std::string(name)));
    part_open = true;
    part_kind = kind;
    part_vertices = 0;
    part_primitives = 0;
    polygons = 0;
    rings.clear();
    ++parts;
    return {};
  }

  /// Whether the level that opens begins a record: on an empty stack, or a member of a geometry
  /// collection of well-known text, which is read as a record of its own.
  bool record_opens() const { return stack.empty() || (wkt && stack.back() == SfsKind::GeometryCollection); }
  /// Whether the level that closed ended a record (or a collection's member).
  bool record_closed() const { return stack.empty() || (wkt && stack.size() == 1 && stack.back() == SfsKind::GeometryCollection); }

  Status sfs_open_state(SfsKind k) {
    if (wkt && stack.empty() && k == SfsKind::GeometryCollection) {
      // Its members start the parts.
      vertices.clear();
      main = k;
    } else if (record_opens() && wkt && wkt_polygonal(k)) {
      vertices.clear();
      KYR_TRY_VOID(start_part(GeometryTag::Tin, kTinPartName));
      main = k;
    } else if (record_opens()) {
      vertices.clear();
      switch (k) {
      case SfsKind::GeometryCollection: return fail("not implemented");
      case SfsKind::PolyhedralSurface:
        return fail("Geometrytype (Polyhedralsurface) is not supported as main_geometry");
      case SfsKind::Point:
      case SfsKind::MultiPoint: KYR_TRY_VOID(start_part(GeometryTag::PointSet, kPointPartName)); break;
      case SfsKind::LineString:
      case SfsKind::MultiLineString:
        KYR_TRY_VOID(start_part(GeometryTag::MultiLine, kMultiLinePartName));
        break;
      case SfsKind::Polygon:
      case SfsKind::MultiPolygon:
      case SfsKind::TetrahedronNet:
        KYR_TRY_VOID(start_part(GeometryTag::Tetrahedral, kTetrahedralPartName));
        break;
      case SfsKind::Triangle:
      case SfsKind::Tin:
      case SfsKind::TriangleNet: KYR_TRY_VOID(start_part(GeometryTag::Tin, kTinPartName)); break;
      default: return fail("incorrect main_geometry_state or sub_geometry");
      }
      main = k;
    }
    if (!dimension.is_set())
      kyr_helper::panic("wrong usage of Statemachine! /\n\t\t\t\tadding states disallowed for uninitialized "
                        "dimensions, define dimensions first!");
    stack.push_back(k);
    return {};
  }

  Result<std::uint64_t> push_vertex(const Point& p) {
    KYR_TRY(std::uint64_t index, sink.push_point(p));
    ++part_vertices;
    ++total_vertices;
    return index;
  }

  Status push_primitive(std::span<const std::uint64_t> v) {
    KYR_TRY(std::uint64_t index, sink.push_primitive(v));
    (void)index;
    ++total_primitives;
    ++part_primitives;
    return {};
  }

  /// A ring of the polygon being read, kept until the polygon closes (.wkt).
  void keep_ring() {
    std::vector<Point> ring;
    ring.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) ring.push_back(vertices[i]);
    // A ring closes on its first corner; the cutter takes it open.
    if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
    rings.push_back(std::move(ring));
    vertices.clear();
  }

  /// The polygon of the rings kept (the outer one, then its holes), cut into triangles over its
  /// corners (.wkt). A polygon the cutter cannot cover is noted and gives nothing.
  Status finish_polygon() {
    ++polygons;
    if (rings.empty()) return {};
    const std::span<const std::vector<Point>> holes(rings.data() + 1, rings.size() - 1);
    auto cut = kyr_geometryhelper::cut_polygon(rings.front(), holes);
    // A polygon without area keeps the cutter's fan, which covers nothing: it is left out.
    const auto corner = [&](std::size_t i) -> const Point& {
      for (const auto& ring : rings) {
        if (i < ring.size()) return ring[i];
        i -= ring.size();
      }
      return rings.front().front(); // never: the cutter numbers the rings' corners
    };
    bool area = false;
    for (std::size_t t = 0; t < cut.triangles.size() && !area; ++t) {
      const Point& a = corner(cut.triangles[t][0]);
      const Point& b = corner(cut.triangles[t][1]);
      const Point& c = corner(cut.triangles[t][2]);
      const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
      area = uy * vz - uz * vy != 0 || uz * vx - ux * vz != 0 || ux * vy - uy * vx != 0;
    }
    if (!area && cut.fault == kyr_geometryhelper::PolygonCutFault::None) cut.fault = kyr_geometryhelper::PolygonCutFault::NoArea;
    const bool left_out = !area;
    cut_faults.note(cut.fault, left_out, fmt::format("record {}, polygon {}", record, polygons));
    if (!left_out) {
      std::vector<std::uint64_t> table;
      for (const auto& ring : rings)
        for (const Point& p : ring) {
          KYR_TRY(std::uint64_t v, push_vertex(p));
          table.push_back(v);
        }
      for (const auto& t : cut.triangles) {
        const std::array<std::uint64_t, 3> tri{table[t[0]], table[t[1]], table[t[2]]};
        KYR_TRY_VOID(push_primitive(tri));
      }
    }
    rings.clear();
    return {};
  }

  /// A record of polygons that gave no triangle is refused: it would be stored as an empty TIN.
  Status finish_polygon_record() {
    if (part_primitives != 0) return {};
    const std::string why = cut_faults.left_out_text();
    return fail(fmt::format("Record {}: its {} polygon(s) give no triangle{}{}, so the record holds no surface to store",
                            record, polygons, why.empty() ? "" : ": ", why.empty() ? " (none has an area)" : why));
  }

  Status finish_point() {
    if (main != SfsKind::Point && main != SfsKind::MultiPoint)
      return fail("incorrect main_geometry_state or sub_geometry");
    if (vertices.empty()) KYR_WARN(kFactoryTarget, "record {}: found EMPTY point", record);
    else {
      KYR_TRY(std::uint64_t index, push_vertex(vertices.front()));
      (void)index;
    }
    vertices.clear();
    return {};
  }

  Status finish_vertex_list() {
    std::vector<std::uint64_t> table;
    switch (main) {
    case SfsKind::LineString:
    case SfsKind::MultiLineString:
      for (std::size_t i = 0; i < vertices.size(); ++i) {
        KYR_TRY(std::uint64_t v, push_vertex(vertices[i]));
        table.push_back(v);
        if (i > 0) {
          const std::array<std::uint64_t, 2> seg{table[i - 1], table[i]};
          KYR_TRY_VOID(push_primitive(seg));
        }
      }
      break;
    case SfsKind::Triangle:
    case SfsKind::Tin: {
      for (std::size_t i = 0; i < std::min<std::size_t>(3, vertices.size()); ++i) {
        KYR_TRY(std::uint64_t v, push_vertex(vertices[i]));
        table.push_back(v);
      }
      if (vertices.size() < 3) return fail("too few points to build a triangle");
      const std::array<std::uint64_t, 3> tri{table[0], table[1], table[2]};
      KYR_TRY_VOID(push_primitive(tri));
      if (vertices.size() == 4 && !(vertices[3] == vertices[0]))
        KYR_WARN(kFactoryTarget, "record {}: 4th point doesnt match 1st point", record);
      else if (vertices.size() > 4)
        KYR_WARN(kFactoryTarget, "record {}: too many vertices for triangle", record);
      break;
    }
    case SfsKind::Polygon:
    case SfsKind::MultiPolygon: {
      for (std::size_t i = 0; i < std::min<std::size_t>(4, vertices.size()); ++i) {
        KYR_TRY(std::uint64_t v, push_vertex(vertices[i]));
        table.push_back(v);
      }
      if (vertices.size() < 4) return fail("too few points to build a Tetrahedralsurface");
      const std::array<std::uint64_t, 4> tet{table[0], table[1], table[2], table[3]};
      KYR_TRY_VOID(push_primitive(tet));
      if (vertices.size() > 4) KYR_WARN(kFactoryTarget, "record {}: too many vertices for Tetrahedralsurface", record);
      break;
    }
    default: return fail("incorrect main_geometry_state or sub_geometry");
    }
    vertices.clear();
    return {};
  }

  /// The net's vertices to the sink, once its vertex list is complete.
  Status push_net_vertices() {
    net_vertices = vertices.size();
    net_consecutive = true;
    net_table.clear();
    bad_entry.reset();
    primitives_announced = false;
    sink.expect_points(vertices.size());
    if (sink.numbers_points_in_order() && !vertices.empty()) {
      // The sink numbers the points of a part as it appends them: the first point's index is
      // the base of them all, and the rest go as whole runs.
      KYR_TRY(net_base, sink.push_point(vertices.front()));
      bool first = true;
      KYR_TRY_VOID(vertices.for_each_run([&](std::span<const Point> run) -> Status {
        if (first) run = run.subspan(1);
        first = false;
        return sink.push_points(run);
      }));
      part_vertices += vertices.size();
      total_vertices += vertices.size();
      vertices.clear();
      return {};
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      KYR_TRY(std::uint64_t v, push_vertex(vertices[i]));
      if (i == 0) net_base = v;
      if (net_consecutive && v != net_base + i) {
        net_consecutive = false;
        net_table.reserve(vertices.size());
        for (std::size_t j = 0; j < i; ++j) net_table.push_back(net_base + j);
      }
      if (!net_consecutive) net_table.push_back(v);
    }
    vertices.clear();
    return {};
  }

  /// One index tuple of the net, kept for the next push_net_run. An entry that names no vertex
  /// stops the keeping; the net fails with it when it closes.
  void add_net_tuple(const std::array<std::uint64_t, 4>& entry, std::size_t corners) {
    if (bad_entry) return;
    std::uint64_t prim[4];
    for (std::size_t k = 0; k < corners; ++k) {
      if (entry[k] >= net_vertices) {
        bad_entry = entry[k];
        return;
      }
      prim[k] = net_consecutive ? net_base + entry[k] : net_table[entry[k]];
    }
    net_run.insert(net_run.end(), prim, prim + corners);
  }

  /// Tuples of raw entries (`corners` each, in file order) kept as add_net_tuple keeps them one by
  /// one.
  void add_net_tuples(std::span<const std::uint64_t> entries, std::size_t corners) {
    if (bad_entry || entries.empty()) return;
    std::uint64_t largest = 0;
    for (const std::uint64_t e : entries) largest = std::max(largest, e);
    if (largest >= net_vertices) {
      // The first entry that names no vertex, and the whole tuples before it.
      std::size_t k = 0;
      while (entries[k] < net_vertices) ++k;
      bad_entry = entries[k];
      entries = entries.first(k / corners * corners);
    }
    const std::size_t at = net_run.size();
    net_run.resize(at + entries.size());
    std::uint64_t* out = net_run.data() + at;
    if (net_consecutive) {
      for (std::size_t i = 0; i < entries.size(); ++i) out[i] = net_base + entries[i];
    } else {
      for (std::size_t i = 0; i < entries.size(); ++i) out[i] = net_table[entries[i]];
    }
  }

  /// The entries of whole tuples (`corners` each, in file order) turned into the sink's indices in
  /// place, up to the tuple of the first entry that names no vertex: how many are kept, and that
  /// entry in `bad`. Reads only what push_net_vertices set: portions of a list call it at once.
  std::size_t map_entries(std::uint64_t* entries, std::size_t count, std::size_t corners,
                          std::optional<std::uint64_t>& bad) const {
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, entries[i]);
    if (largest >= net_vertices) {
      std::size_t k = 0;
      while (entries[k] < net_vertices) ++k;
      bad = entries[k];
      count = k / corners * corners;
    }
    if (net_consecutive) {
      for (std::size_t i = 0; i < count; ++i) entries[i] += net_base;
    } else {
      for (std::size_t i = 0; i < count; ++i) entries[i] = net_table[entries[i]];
    }
    return count;
  }

  /// Tuples mapped by map_entries to the sink after those kept so far, as add_net_tuples would
  /// keep and push them; `bad` ends the keeping as there.
  Status push_mapped(std::span<const std::uint64_t> mapped, std::size_t corners, std::optional<std::uint64_t> bad) {
    if (bad_entry) return {};
    KYR_TRY_VOID(push_net_run(corners));
    if (!mapped.empty()) {
      KYR_TRY_VOID(sink.push_primitives(mapped, corners));
      total_primitives += mapped.size() / corners;
    }
    bad_entry = bad;
    return {};
  }

  /// The tuples kept so far to the sink, as one run.
  Status push_net_run(std::size_t corners) {
    if (net_run.empty()) return {};
    KYR_TRY_VOID(sink.push_primitives(net_run, corners));
    total_primitives += net_run.size() / corners;
    net_run.clear();
    return {};
  }

  /// Room for the `tuples` just read (in `bytes` of text, none pushed yet) and those still to come,
  /// told once, the latter from the bytes the former took. The rest of the file may hold other
  /// records too: the room is bounded by what a net of this many vertices usually has (twice as
  /// many triangles, eight times as many tetrahedra).
  void announce_primitives(std::uint64_t tuples, std::uint64_t bytes, std::optional<std::uint64_t> bytes_left,
                           std::size_t corners) {
    if (primitives_announced || !bytes_left || tuples < 64 || bytes == 0) return;
    primitives_announced = true;
    const long double per_tuple = static_cast<long double>(bytes) / static_cast<long double>(tuples);
    const auto from_bytes = static_cast<std::uint64_t>(static_cast<long double>(*bytes_left) / per_tuple) + 1;
    const std::uint64_t usual = (corners == 3 ? 2 : 8) * net_vertices + 64;
    sink.expect_primitives(std::min(tuples + from_bytes, usual));
  }

  Status finish_net() {
    const std::size_t corners = main == SfsKind::TriangleNet ? 3 : main == SfsKind::TetrahedronNet ? 4 : 0;
    if (corners == 0) return fail("incorrect main_geometry_state or sub_geometry");
    if (bad_entry) return fail(fmt::format("Vertexindex {} not found", *bad_entry));
    net_table.clear();
    vertices.clear();
    return {};
  }

  Result<SfsKind> sfs_close_state() {
    if (stack.empty())
      return fail("Statestack empty but further data found! Too many closing delimiters in Parsed File?");
    if (stack.size() == 1) dimension.reset();
    const SfsKind p = stack.back();
    stack.pop_back();
    if (wkt && wkt_polygonal(main)) {
      // Rings are kept until their polygon (or the triangle) closes, which is then cut.
      if (p == SfsKind::LineString) keep_ring();
      else if (p == SfsKind::Polygon || p == SfsKind::Triangle) KYR_TRY_VOID(finish_polygon());
      if (record_closed()) {
        KYR_TRY_VOID(finish_polygon_record());
        if (!stack.empty()) main = SfsKind::GeometryCollection;
      }
      return p;
    }
    if (wkt && !stack.empty() && main != SfsKind::GeometryCollection) {
      // A member of a collection closes as a record does, and the collection reads on.
      KYR_TRY_VOID(close_level(p));
      if (record_closed()) {
        vertices.clear();
        main = SfsKind::GeometryCollection;
      }
      return p;
    }
    KYR_TRY_VOID(close_level(p));
    return p;
  }

  /// What closing a level of kind `p` pushes.
  Status close_level(SfsKind p) {
    switch (p) {
    case SfsKind::TriangleIndices:
    case SfsKind::TetrahedronIndices: KYR_TRY_VOID(finish_net()); break;
    case SfsKind::Point: KYR_TRY_VOID(finish_point()); break;
    case SfsKind::LineString:
      if (main != SfsKind::TriangleNet && main != SfsKind::TetrahedronNet) KYR_TRY_VOID(finish_vertex_list());
      break;
    default: break;
    }
    return {};
  }
};

// ---- The geometry text -------------------------------------------------------------------

class GeometryPass {
public:
  /// `file_size`: the size of the geometry file when known, for making room.
  GeometryPass(Assembly& a, bool plus, std::optional<std::uint64_t> file_size)
      : a_(a), plus_(plus), file_size_(file_size), threads_(list_threads()) {}

  /// Consumes what it can of `text`; true when the text is finished.
  Result<bool> step(std::string_view& text, bool at_end) {
    // A long list is read in portions once enough of its text is at hand.
    if (want_window_ && !at_end && text.size() < threads_.settings().window) return false;
    const std::size_t before = text.size();
    step_text_ = before;
    auto r = parse_sfs_geometry_text(text, at_end);
    consumed_ += before - text.size();
    // A call that consumed text was not idle, even when the text left has the length of the
    // last one (a chunk of white space consumed whole, then a chunk of the same size).
    if (r && !*r && text.size() < before) {
      idle_ = 0;
      last_len_ = static_cast<std::size_t>(-1);
    }
    return r;
  }

  bool any_record() const { return any_record_; }

private:
  Result<bool> parse_sfs_geometry_text(std::string_view& text, bool at_end) {
    for (;;) {
      if (phase_ == Phase::Element) {
        if (text.size() == last_len_) {
          if (++idle_ > kIdleLimit)
            return fail("parsing error - infinite loop catch (buffer has not consumed any bytes for too long)");
        } else {
          idle_ = 0;
          last_len_ = text.size();
        }
      }
      switch (phase_) {
      case Phase::Element: {
        KYR_TRY(bool more, element(text, at_end));
        if (!more) return false;
        if (finished_) return true;
        break;
      }
      case Phase::PointClose: {
        if (text.empty()) {
          if (!at_end) return false;
          return fail("incorrect file format! point z is missing right paren after its 3D point");
        }
        if (text.front() != ')')
          return fail("incorrect file format! point z is missing right paren after its 3D point");
        text.remove_prefix(1);
        KYR_TRY_VOID(after_close());
        break;
      }
      case Phase::Close: {
        if (text.empty() && !at_end) return false;
        if (!text.empty() && text.front() == ')') {
          text.remove_prefix(1);
          KYR_TRY_VOID(after_close());
        } else {
          phase_ = a_.stack.empty() ? Phase::Element : Phase::Separator;
        }
        break;
      }
      case Phase::Separator: {
        auto sep = sfs_part_separator(text);
        if (sep.is_incomplete() && !at_end) return false;
        if (sep.is_done()) text = sep.rest();
        phase_ = Phase::Element;
        break;
      }
      }
    }
  }

  enum class Phase { Element, PointClose, Close, Separator };

  /// One element at the top of the stack; false when more text is needed.
  Result<bool> element(std::string_view& text, bool at_end) {
    if (a_.stack.empty()) return record_head(text, at_end);
    const SfsKind top = a_.stack.back();
    if (top == SfsKind::GeometryCollection) return collection_member(text, at_end);
    switch (top) {
    case SfsKind::Point:
    case SfsKind::LineString: return vertices(text, at_end, top);
    case SfsKind::TriangleIndices:
    case SfsKind::TetrahedronIndices: return read_triangle_indices(text, at_end, top);
    default: return list_member(text, at_end, top);
    }
  }

  /// The head of the next record (its keyword, dimension and opening), or the end of the text.
  Result<bool> record_head(std::string_view& text, bool at_end) {
    if (after_record_) {
      while (!text.empty() && is_grammar_space(text.front())) text.remove_prefix(1);
    }
    if (text.empty()) {
      if (!at_end) return false;
      if (!any_record_) return fail("early End of Buffer or wrong fileformat");
      finished_ = true;
      return true;
    }
    if (text.front() == ')')
      return fail("Statestack empty but further data found! Too many closing delimiters in Parsed File?");
    KYR_TRY_VOID(no_measures(text));
    KYR_TRY(auto head, sfs_record_head(text, std::nullopt, plus_, at_end));
    if (!head) return false;
    text = head->rest;
    any_record_ = true;
    ++a_.record;
    a_.set_dimension(head->has_z);
    if (!head->keyword) {
      KYR_INFO(kTarget, "EMPTY set found");
      a_.dimension.reset(); // an empty record is complete; the next one sets its own dimension
      after_record_ = true;
      phase_ = Phase::Close;
      return true;
    }
    after_record_ = false;
    KYR_TRY_VOID(a_.sfs_open_state(*head->keyword));
    phase_ = Phase::Close;
    return true;
  }

  /// Well-known text whose coordinates carry measures ("POINT M", "POINT ZM") is refused as such
  /// (.wkt); the SFS grammar has no measures.
  Status no_measures(std::string_view text) const {
    if (!a_.wkt) return {};
    const auto kw = sfs_keyword(text);
    if (!kw.is_done()) return {};
    std::string_view rest = kw.rest();
    if (kw.value().has_z && !rest.starts_with("m")) return {};
    if (!kw.value().has_z && rest.starts_with("zm")) rest.remove_prefix(1);
    if (rest.starts_with("m") && (rest.size() == 1 || rest[1] == ' ' || rest[1] == '('))
      return fail(fmt::format("A {} with measures (M or ZM coordinates) is not read; give its coordinates as x y or x y z",
                              sfs_keyword_text(kw.value().keyword)));
    return {};
  }

  /// The head of a geometry collection's next member (.wkt), read as a record's; an "EMPTY"
  /// member adds nothing.
  Result<bool> collection_member(std::string_view& text, bool at_end) {
    while (!text.empty() && is_grammar_space(text.front())) text.remove_prefix(1);
    if (text.empty() && !at_end) return false;
    if (!text.empty() && text.front() == ')') {
      phase_ = Phase::Close;
      return true;
    }
    KYR_TRY_VOID(no_measures(text));
    KYR_TRY(auto head, sfs_record_head(text, SfsKind::GeometryCollection, plus_, at_end));
    if (!head) return false;
    text = head->rest;
    if (head->keyword) {
      a_.set_dimension(head->has_z);
      KYR_TRY_VOID(a_.sfs_open_state(*head->keyword));
    }
    phase_ = Phase::Close;
    return true;
  }

  static bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

  /// One point of the text in the record's dimension (z 0 in 2D): done, incomplete or neither.
  static auto read_point(std::string_view text, bool three_d) {
    struct Read {
      std::optional<Point> point;
      bool incomplete = false;
      std::string_view rest;
    };
    Read out;
    if (three_d) {
      auto c = sfs_point_3d(text);
      out.incomplete = c.is_incomplete();
      if (c.is_done()) {
        out.point = Point{c.value()[0], c.value()[1], c.value()[2]};
        out.rest = c.rest();
      }
    } else {
      auto c = sfs_point_2d(text);
      out.incomplete = c.is_incomplete();
      if (c.is_done()) {
        out.point = Point{c.value()[0], c.value()[1], 0.0};
        out.rest = c.rest();
      }
    }
    return out;
  }

  /// The point of a Point, or a vertex list's point and every complete one after it.
  Result<bool> vertices(std::string_view& text, bool at_end, SfsKind top) {
    const bool three_d = a_.dimension.is_3d();
    auto first = read_point(text, three_d);
    if (!first.point) {
      if (first.incomplete && !at_end) return false;
      return fail(three_d ? "neither 3D point nor EMPTY found in Linestring/SinglePoint"
                          : "neither 2D point nor EMPTY found in Linestring/SinglePoint");
    }
    // Stored, an infinite or NaN position would spoil every bound and writer after it (and the
    // SFS writer would write it as no number the grammar takes).
    if (!finite(*first.point)) return fail("A point has a coordinate that is not a finite number");
    text = first.rest;
    a_.vertices.push_back(*first.point);
    if (top == SfsKind::LineString) {
      // The rest of a vertex list in one loop: ", point" as long as both are complete here.
      // Whatever else follows (the closing parenthesis, the end of the text, a malformed
      // element) is left to the steps above, which see the text as it was after this point.
      if (three_d) more_points<true>(text);
      else more_points<false>(text);
    }
    phase_ = top == SfsKind::Point ? Phase::PointClose : Phase::Close;
    return true;
  }

  /// The complete points after the one just read, in the dimension told at compile time (the
  /// loop runs once per vertex of a list).
  template <bool ThreeD>
  void more_points(std::string_view& text) {
    plain_points<ThreeD>(text);
    more_elements(text, [&](std::string_view t, std::string_view& rest) {
      if constexpr (ThreeD) {
        auto c = sfs_point_3d(t);
        // A point that is not finite is left to `vertices`, which refuses it where it stands.
        if (!c.is_done() || !finite({c.value()[0], c.value()[1], c.value()[2]})) return false;
        a_.vertices.push_back({c.value()[0], c.value()[1], c.value()[2]});
        rest = c.rest();
      } else {
        auto c = sfs_point_2d(t);
        if (!c.is_done() || !finite({c.value()[0], c.value()[1], 0.0})) return false;
        a_.vertices.push_back({c.value()[0], c.value()[1], 0.0});
        rest = c.rest();
      }
      return true;
    });
  }

  /// The vertices of a list in their usual form, read in one pass: ", " (or ","), then the
  /// coordinates as plain numbers separated by one blank, with an optional blank after the last,
  /// each vertex followed by more text. Stops before the first vertex in any other form (the
  /// general reading takes it from there); what it reads is what the general reading reads.
  template <bool ThreeD>
  void plain_points(std::string_view& text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    // The first bytes of a list in one pass; a list that goes on past them is a long one, read on
    // in portions.
    if (!long_list_) {
      const std::size_t room = threads_.settings().long_run - list_read_;
      p = plain_point_run<ThreeD>(p, room < text.size() ? p + room : end, end, a_.vertices);
      list_read_ += static_cast<std::size_t>(p - begin);
      long_list_ = list_read_ >= threads_.settings().long_run;
    }
    if (long_list_ && p != end) {
      const std::string_view rest(p, static_cast<std::size_t>(end - p));
      tbb::task_arena* threads = threads_.for_text(rest);
      if (std::size_t n = 0; threads != nullptr &&
                             (n = read_in_portions(rest, *threads, portions_, portion_points_, next_comma,
                                                   [end](const Portion& portion, std::vector<Point>& out) {
                                                     // Filled as this thread's own object: the portions'
                                                     // vectors share cache lines.
                                                     std::vector<Point> points = std::move(out);
                                                     points.clear();
                                                     const char* stop = plain_point_run<ThreeD>(
                                                         portion.begin, portion.limit, end, points);
                                                     out = std::move(points);
                                                     return stop;
                                                   })) > 0) {
        for (std::size_t i = 0; i < n; ++i) a_.vertices.append(portion_points_[i]);
        p = portions_[n - 1].stop;
      } else {
        p = plain_point_run<ThreeD>(p, end, end, a_.vertices);
      }
    }
    note_run(text, p);
    text.remove_prefix(static_cast<std::size_t>(p - begin));
  }

  /// After the usual form of a list was read from `text` up to `stop`: a long list that ran to
  /// the end of the text at hand waits for a window of text next time.
  void note_run(std::string_view text, const char* stop) {
    if (long_list_ && text.size() - static_cast<std::size_t>(stop - text.data()) < kRunTail) want_window_ = true;
  }

  /// The usual-form vertices that begin in [p, limit), to `out`; where the reading stopped.
  template <bool ThreeD, typename Out>
  static const char* plain_point_run(const char* p, const char* limit, const char* const end, Out& out) {
    for (;;) {
      const char* q = p;
      if (p >= limit || end - q < 2 || *q != ',') break;
      ++q;
      if (*q == ' ') ++q;
      Point v{};
      if (!plain_number(q, end, v.x) || *q != ' ') break;
      ++q;
      if (!plain_number(q, end, v.y)) break;
      if constexpr (ThreeD) {
        if (*q != ' ') break;
        ++q;
        if (!plain_number(q, end, v.z)) break;
      }
      if (*q == ' ' && ++q == end) break;
      out.push_back(v);
      p = q;
    }
    return p;
  }

  /// A number as sfs_number reads its common form: an optional "-", a digit, what from_chars
  /// takes, and then more text that cannot continue a number. False, with `p` unchanged,
  /// otherwise.
  static bool plain_number(const char*& p, const char* end, double& v) {
    const char* q = p;
    if (q < end && *q == '-') ++q;
    if (q == end || *q < '0' || *q > '9') return false;
    const auto [ptr, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || ptr == end) return false;
    const char c = *ptr;
    if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') return false;
    p = ptr;
    return true;
  }

  /// One index tuple of a net of `corners` (3 or 4) entries: done, incomplete or neither.
  static auto read_tuple(std::string_view text, std::size_t corners) {
    struct Read {
      std::optional<std::array<std::uint64_t, 4>> entry;
      bool incomplete = false;
      std::string_view rest;
    };
    Read out;
    if (corners == 3) {
      auto t = sfs_triangle_indices(text);
      out.incomplete = t.is_incomplete();
      if (t.is_done()) {
        out.entry = std::array<std::uint64_t, 4>{t.value()[0], t.value()[1], t.value()[2], 0};
        out.rest = t.rest();
      }
    } else {
      auto t = sfs_tetrahedron_indices(text);
      out.incomplete = t.is_incomplete();
      if (t.is_done()) {
        out.entry = t.value();
        out.rest = t.rest();
      }
    }
    return out;
  }

  /// An index tuple of a net and every complete one after it, pushed as primitives; the room for
  /// the rest is announced once from what they took of the file.
  Result<bool> read_triangle_indices(std::string_view& text, bool at_end, SfsKind top) {
    if (!a_.dimension.is_3d()) return fail("2D not implemented for this type");
    const std::size_t corners = top == SfsKind::TriangleIndices ? 3 : 4;
    const std::size_t text_before = text.size();
    auto first = read_tuple(text, corners);
    if (!first.entry) {
      if (first.incomplete && !at_end) return false;
      return fail("incomplete or missing index");
    }
    text = first.rest;
    a_.add_net_tuple(*first.entry, corners);
    // The following tuples of the list in one loop, as for vertex lists, then all to the sink in
    // one run.
    KYR_TRY(const std::uint64_t more,
            corners == 3 ? more_tuples<3>(text, text_before) : more_tuples<4>(text, text_before));
    announce(1 + more, text_before, text.size(), corners);
    KYR_TRY_VOID(a_.push_net_run(corners));
    phase_ = Phase::Close;
    return true;
  }

  /// Room for the net's primitives, from the `tuples` read from a text of `text_before` bytes
  /// with `text_left` left.
  void announce(std::uint64_t tuples, std::size_t text_before, std::size_t text_left, std::size_t corners) {
    if (!file_size_) return;
    const std::uint64_t read = consumed_ + (step_text_ - text_left);
    a_.announce_primitives(tuples, text_before - text_left, *file_size_ > read ? *file_size_ - read : std::uint64_t{0},
                           corners);
  }

  /// The complete tuples after the one just read (from a text of `text_before` bytes), kept for
  /// the run or, when read in portions, pushed; how many.
  template <std::size_t Corners>
  Result<std::uint64_t> more_tuples(std::string_view& text, std::size_t text_before) {
    std::uint64_t tuples = 0;
    const std::string_view whole = text;
    const char* const end = text.data() + text.size();
    // As for vertices: the first bytes of the list in one pass, the rest of a long one in portions.
    const auto one_pass = [&](std::size_t limit) {
      raw_tuples_.clear();
      const std::string_view rest = sfs_plain_index_tuples(text, Corners, raw_tuples_, limit);
      a_.add_net_tuples(raw_tuples_, Corners);
      tuples += raw_tuples_.size() / Corners;
      text = rest;
    };
    if (!long_list_) {
      const std::size_t before = text.size();
      one_pass(threads_.settings().long_run - list_read_);
      list_read_ += before - text.size();
      long_list_ = list_read_ >= threads_.settings().long_run;
    }
    if (long_list_ && !text.empty()) {
      tbb::task_arena* threads = threads_.for_text(text);
      if (std::size_t n = 0;
          threads != nullptr &&
          (n = read_in_portions(text, *threads, portions_, portion_tuples_, next_comma,
                                [&](const Portion& portion, PortionTuples& out) {
                                  // Filled as this thread's own object, as for vertices.
                                  std::vector<std::uint64_t> entries = std::move(out.entries);
                                  entries.clear();
                                  std::optional<std::uint64_t> bad;
                                  const std::string_view rest = sfs_plain_index_tuples(
                                      std::string_view(portion.begin, static_cast<std::size_t>(end - portion.begin)),
                                      Corners, entries, static_cast<std::size_t>(portion.limit - portion.begin));
                                  out.tuples = entries.size() / Corners;
                                  entries.resize(a_.map_entries(entries.data(), entries.size(), Corners, bad));
                                  out.entries = std::move(entries);
                                  out.bad = bad;
                                  return rest.data();
                                })) > 0) {
        for (std::size_t i = 0; i < n; ++i) tuples += portion_tuples_[i].tuples;
        text.remove_prefix(static_cast<std::size_t>(portions_[n - 1].stop - text.data()));
        // The tuples kept so far, then the portions', after the room for them all was asked for.
        announce(1 + tuples, text_before, text.size(), Corners);
        for (std::size_t i = 0; i < n; ++i)
          KYR_TRY_VOID(a_.push_mapped(portion_tuples_[i].entries, Corners, portion_tuples_[i].bad));
      } else {
        one_pass(static_cast<std::size_t>(-1));
      }
    }
    note_run(whole, text.data());
    more_elements(text, [&](std::string_view t, std::string_view& rest) {
      std::array<std::uint64_t, 4> entry{};
      if constexpr (Corners == 3) {
        auto c = sfs_triangle_indices(t);
        if (!c.is_done()) return false;
        entry = {c.value()[0], c.value()[1], c.value()[2], 0};
        rest = c.rest();
      } else {
        auto c = sfs_tetrahedron_indices(t);
        if (!c.is_done()) return false;
        entry = c.value();
        rest = c.rest();
      }
      a_.add_net_tuple(entry, Corners);
      ++tuples;
      return true;
    });
    return tuples;
  }

  /// A list level: "(" opens a member of the kind the list holds.
  Result<bool> list_member(std::string_view& text, bool at_end, SfsKind top) {
    if (text.empty() && !at_end) return false;
    if (!text.empty() && text.front() == '(') {
      SfsKind child;
      switch (top) {
      case SfsKind::PolyhedralSurface:
      case SfsKind::Tin:
      case SfsKind::MultiPolygon: child = SfsKind::Polygon; break;
      case SfsKind::MultiPoint: child = SfsKind::Point; break;
      default: child = SfsKind::LineString; break;
      }
      text.remove_prefix(1);
      KYR_TRY_VOID(a_.sfs_open_state(child));
    }
    phase_ = Phase::Close;
    return true;
  }

  /// Reads further list elements after one just read: while the text holds a separator and a
  /// complete element after it, `read(text_after_separator, rest)` stores the element and gives
  /// the text after it. Stops, consuming nothing more, at the first that is not there whole.
  template <typename Read>
  static void more_elements(std::string_view& text, Read&& read) {
    for (;;) {
      if (text.empty() || text.front() == ')') return;
      std::string_view after;
      // The usual separator, ", " before a digit or sign, without the general scan.
      if (text.size() > 2 && text[0] == ',' && text[1] == ' ' && !is_grammar_space(text[2])) {
        after = text.substr(2);
      } else {
        auto sep = sfs_part_separator(text);
        if (!sep.is_done()) return;
        after = sep.rest();
      }
      std::string_view rest;
      if (!read(after, rest)) return;
      text = rest;
    }
  }

  /// After a ")" was consumed.
  Status after_close() {
    want_window_ = false;
    long_list_ = false;
    list_read_ = 0;
    KYR_TRY(SfsKind popped, a_.sfs_close_state());
    const SfsKind top = a_.stack.empty() ? SfsKind::None : a_.stack.back();
    const bool net = top == SfsKind::TriangleNet || top == SfsKind::TetrahedronNet;
    const bool index_level = popped == SfsKind::TriangleIndices || popped == SfsKind::TetrahedronIndices;
    if (net && !index_level) {
      KYR_TRY_VOID(a_.push_net_vertices());
      KYR_TRY_VOID(a_.sfs_open_state(top == SfsKind::TriangleNet ? SfsKind::TriangleIndices : SfsKind::TetrahedronIndices));
      // The index level opens without a parenthesis: a net without any tuple has none to read.
      phase_ = Phase::Separator;
      return {};
    }
    if (net && index_level) {
      KYR_TRY(SfsKind outer, a_.sfs_close_state());
      (void)outer;
    }
    if (a_.stack.empty()) {
      // The record is complete.
      a_.vertices.clear();
      a_.main = SfsKind::None;
      after_record_ = true;
      phase_ = Phase::Element;
      return {};
    }
    phase_ = Phase::Separator;
    return {};
  }

  /// The tuples of a portion: their entries as the sink's indices, as map_entries leaves them.
  struct PortionTuples {
    std::vector<std::uint64_t> entries;
    std::uint64_t tuples = 0; ///< read, the kept ones and those after a bad entry
    std::optional<std::uint64_t> bad;
  };

  Assembly& a_;
  std::vector<std::uint64_t> raw_tuples_; ///< entries of the tuples read in one pass, reused
  bool plus_;
  std::optional<std::uint64_t> file_size_;
  std::uint64_t consumed_ = 0;  ///< bytes of the text consumed by earlier steps
  std::size_t step_text_ = 0;   ///< the length of the text this step began with
  Phase phase_ = Phase::Element;
  bool after_record_ = false;
  bool any_record_ = false;
  bool finished_ = false;
  int idle_ = 0;
  std::size_t last_len_ = static_cast<std::size_t>(-1);
  // Long lists in portions: the threads, the buffers of the portions (kept from window to window),
  // and of the list being read: the bytes its usual form took in one pass, whether it is a long
  // one and whether it waits for a window.
  PortionThreads threads_;
  std::vector<Portion> portions_;
  std::vector<std::vector<Point>> portion_points_;
  std::vector<PortionTuples> portion_tuples_;
  std::size_t list_read_ = 0;
  bool long_list_ = false;
  bool want_window_ = false;
};

// ---- The property body -------------------------------------------------------------------

class PropertyPass {
public:
  PropertyPass(GeometrySink& sink, std::vector<SfsPropertyType> types,
               const kyr_geometry::PropertyList& columns)
      : sink_(sink), types_(std::move(types)) {
    for (const auto& c : columns) batches_.push_back(kyr_geometry::PropertyValues::empty(c.type()));
    plain_numbers_ = !types_.empty() && types_.size() == columns.size();
    for (std::size_t k = 0; k < types_.size() && plain_numbers_; ++k) {
      const auto want = types_[k] == SfsPropertyType::Float64 ? kyr_geometry::PropertyValueType::Float64
                                                               : kyr_geometry::PropertyValueType::Int64;
      plain_numbers_ = (types_[k] == SfsPropertyType::Float64 || types_[k] == SfsPropertyType::Int64) &&
                       batches_[k].type() == want;
    }
    // The columns' blocks grow with the rows that arrive (and keep their room from batch to
    // batch): a header of many columns over few rows takes no batch per column.
    if (plain_numbers_) pending_.resize(types_.size());
  }

  Result<bool> step(std::string_view& text, bool at_end) {
    // A long body is read in portions once enough of its text is at hand.
    if (want_window_ && !at_end && text.size() < threads_.settings().window) return false;
    const std::size_t before = text.size();
    tried_portions_ = false;
    auto r = parse_sfs_property_values(text, at_end, before);
    body_read_ += before - text.size();
    return r;
  }

  std::uint64_t rows() const { return rows_; }

private:
  /// The step on the text of `before` bytes at its start.
  Result<bool> parse_sfs_property_values(std::string_view& text, bool at_end, std::size_t before) {
    // Rows that consume nothing repeat within one call; a new call brings new text.
    idle_ = 0;
    last_len_ = static_cast<std::size_t>(-1);
    if (!closed_ && rows_ == 0 && !empty_checked_) {
      // "()" is a body without rows.
      std::string_view t = text;
      while (!t.empty() && is_grammar_space(t.front())) t.remove_prefix(1);
      if (t.empty() && !at_end) return false;
      empty_checked_ = true;
      if (!t.empty() && t.front() == ')') {
        text = t.substr(1);
        closed_ = true;
      }
    }
    while (!closed_) {
      // Every row consumes its separator; a row that consumes nothing (no columns) would never
      // end the body.
      if (text.size() == last_len_) {
        if (++idle_ > kIdleLimit)
          return fail("parsing error - infinite loop catch(buffer has not consumed any bytes for too long)");
      } else {
        idle_ = 0;
        last_len_ = text.size();
      }
      // The first bytes of the body in one pass; the rest of a long one in portions, once a step
      // (a text whose portions stop early at rows in other forms goes on in one pass).
      if (plain_numbers_ && !tried_portions_ && body_read_ + (before - text.size()) >= threads_.settings().long_run) {
        if (tbb::task_arena* threads = threads_.for_text(text)) {
          tried_portions_ = true;
          KYR_TRY(const bool read, rows_in_portions(text, *threads));
          if (read) continue;
        }
      }
      if (plain_numbers_ && plain_row(text)) {
        ++rows_;
        if (rows_ % kValueBatch == 0) KYR_TRY_VOID(flush());
        continue;
      }
      auto row = sfs_property_values_into(text, types_, row_);
      if (row.is_incomplete() && !at_end) {
        // A long body read up to the end of the text at hand waits for a window.
        if (plain_numbers_ && body_read_ + (before - text.size()) >= threads_.settings().long_run &&
            text.size() < kRunTail)
          want_window_ = true;
        return false;
      }
      if (!row.is_done())
        return fail("property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties");
      text = row.rest();
      KYR_TRY_VOID(drain());
      KYR_TRY_VOID(append(row_));
      closed_ = row_.closed;
    }
    while (!text.empty() && is_grammar_space(text.front())) text.remove_prefix(1);
    if (!text.empty()) return fail("Unexpected text after the closing parenthesis of the property values");
    if (!at_end) return false;
    KYR_TRY_VOID(flush());
    return true;
  }

  Status append(SfsPropertyRow& row) {
    for (std::size_t k = 0; k < row.values.size(); ++k) KYR_TRY_VOID(append_sfs_value(batches_[k], std::move(row.values[k])));
    ++rows_;
    if (rows_ % kValueBatch == 0) return flush();
    return {};
  }

  bool plain_row(std::string_view& text) { return plain_row_into(text, types_, pending_, closed_); }

  /// The usual-form rows of `text` read in portions, cut where the count of ";" from the start says
  /// a row ends; false when not one row was read.
  Result<bool> rows_in_portions(std::string_view& text, tbb::task_arena& threads) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const std::size_t most = static_cast<std::size_t>(std::max(1, threads.max_concurrency()));
    // The separators before each place where read_in_portions looks for a cut.
    separators_.assign(most + 1, 0);
    threads.execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, most, 1),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                            const char* p = nominal_cut(text, most, i);
                            const char* const to = nominal_cut(text, most, i + 1);
                            std::uint64_t n = 0;
                            for (; p != to; ++p) n += *p == ';';
                            separators_[i + 1] = n;
                          }
                        },
                        tbb::simple_partitioner());
    });
    for (std::size_t i = 1; i <= most; ++i) separators_[i] += separators_[i - 1];
    const std::size_t columns = types_.size();
    const auto next_row = [&](std::size_t i, const char* from, const char* to) -> const char* {
      // After the first ";" that ends a row, counting from the start of the text.
      std::uint64_t seen = separators_[i];
      for (const char* p = from; p != to; ++p) {
        if (*p == ';' && ++seen % columns == 0) return p + 1;
      }
      return to;
    };
    const std::size_t n = read_in_portions(text, threads, portions_, portion_rows_, next_row,
                                           [&](const Portion& portion, PortionRows& out) {
                                             // Filled as this thread's own objects, as for vertices.
                                             out.columns.resize(columns);
                                             std::vector<std::vector<std::uint64_t>> values(columns);
                                             for (std::size_t k = 0; k < columns; ++k) {
                                               values[k] = std::move(out.columns[k]);
                                               values[k].clear();
                                             }
                                             std::uint64_t rows = 0;
                                             bool closed = false;
                                             std::string_view t(portion.begin,
                                                                static_cast<std::size_t>(end - portion.begin));
                                             while (t.data() < portion.limit && !closed &&
                                                    plain_row_into(t, types_, values, closed))
                                               ++rows;
                                             for (std::size_t k = 0; k < columns; ++k)
                                               out.columns[k] = std::move(values[k]);
                                             out.rows = rows;
                                             out.closed = closed;
                                             return t.data();
                                           });
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < n; ++i) rows += portion_rows_[i].rows;
    if (rows == 0) return false;
    KYR_TRY_VOID(drain());
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < columns; ++k)
        pending_[k].insert(pending_[k].end(), portion_rows_[i].columns[k].begin(), portion_rows_[i].columns[k].end());
      if (portion_rows_[i].closed) closed_ = true;
    }
    rows_ += rows;
    KYR_TRY_VOID(flush());
    text.remove_prefix(static_cast<std::size_t>(portions_[n - 1].stop - begin));
    return true;
  }

  /// A row of number columns only (`types`), each value present and whole in `text`, read into
  /// `columns` (the row as the general reading reads it), `closed` set when it ends the body;
  /// false, with nothing consumed or kept, for any other row, which the general reading then
  /// takes.
  static bool plain_row_into(std::string_view& text, const std::vector<SfsPropertyType>& types,
                             std::vector<std::vector<std::uint64_t>>& columns, bool& closed_row) {
    std::string_view t = text;
    std::size_t k = 0;
    bool closed = false;
    for (; k < types.size(); ++k) {
      t = skip_blanks(t);
      if (t.empty()) break;
      std::uint64_t bits = 0;
      if (types[k] == SfsPropertyType::Float64) {
        auto v = sfs_number(t);
        if (!v.is_done()) break;
        bits = std::bit_cast<std::uint64_t>(v.value());
        t = v.rest();
      } else {
        auto v = parse_i64_streaming(t);
        if (!v.is_done()) break;
        bits = static_cast<std::uint64_t>(v.value());
        t = v.rest();
      }
      t = skip_blanks(t);
      if (t.empty()) break;
      if (t.front() == ')') {
        if (k + 1 < types.size()) break;
        closed = true;
      } else if (t.front() != ';') {
        break;
      }
      t.remove_prefix(1);
      columns[k].push_back(bits);
    }
    if (k < types.size()) {
      for (std::size_t j = 0; j < k; ++j) columns[j].pop_back();
      return false;
    }
    text = t;
    closed_row = closed;
    return true;
  }

  static std::string_view skip_blanks(std::string_view t) {
    while (!t.empty() && is_grammar_space(t.front())) t.remove_prefix(1);
    return t;
  }

  /// The values of the rows read by plain_row to the batches, in one block per column.
  Status drain() {
    if (!plain_numbers_ || pending_.front().empty()) return {};
    using V = kyr_geometry::PropertyValueType;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      const std::vector<std::uint64_t>& bits = pending_[k];
      if (types_[k] == SfsPropertyType::Float64) {
        auto& out = batches_[k].as<V::Float64>();
        if (auto* plain = dynamic_cast<kyr_geometry::NullableValues<double>*>(&out)) {
          const std::span<double> slots = plain->push_block(bits.size(), {});
          std::memcpy(slots.data(), bits.data(), bits.size() * sizeof(double));
        } else {
          for (std::uint64_t b : bits) out.push(std::bit_cast<double>(b));
        }
      } else {
        auto& out = batches_[k].as<V::Int64>();
        if (auto* plain = dynamic_cast<kyr_geometry::NullableValues<std::int64_t>*>(&out)) {
          const std::span<std::int64_t> slots = plain->push_block(bits.size(), {});
          std::memcpy(slots.data(), bits.data(), bits.size() * sizeof(std::int64_t));
        } else {
          for (std::uint64_t b : bits) out.push(static_cast<std::int64_t>(b));
        }
      }
      pending_[k].clear();
    }
    return {};
  }

  Status flush() {
    KYR_TRY_VOID(drain());
    for (std::size_t k = 0; k < batches_.size(); ++k) {
      if (batches_[k].is_empty()) continue;
      KYR_TRY_VOID(sink_.push_values(k, batches_[k]));
      batches_[k] = kyr_geometry::PropertyValues::empty(batches_[k].type());
    }
    return {};
  }

  GeometrySink& sink_;
  std::vector<SfsPropertyType> types_;
  std::vector<kyr_geometry::PropertyValues> batches_;
  SfsPropertyRow row_; ///< reused from row to row
  /// The rows of a portion: per column their values as bits.
  struct PortionRows {
    std::vector<std::vector<std::uint64_t>> columns;
    std::uint64_t rows = 0;
    bool closed = false;
  };
  // A long body in portions, as the lists of the geometry text: the bytes of the body read so far,
  // whether this step read in portions already and whether the body waits for a window.
  PortionThreads threads_{list_threads()};
  std::vector<Portion> portions_;
  std::vector<PortionRows> portion_rows_;
  std::vector<std::uint64_t> separators_;
  std::uint64_t body_read_ = 0;
  bool tried_portions_ = false;
  bool want_window_ = false;
  bool plain_numbers_ = false; ///< every column holds numbers (Float64 or Int64)
  std::vector<std::vector<std::uint64_t>> pending_; ///< per column: values of plain rows, as bits
  std::uint64_t rows_ = 0;
  bool closed_ = false;
  bool empty_checked_ = false;
  int idle_ = 0;
  std::size_t last_len_ = static_cast<std::size_t>(-1);
};

Result<std::vector<SfsPropertyType>> sfs_value_codes_of_containers(const kyr_geometry::PropertyList& columns) {
  std::vector<SfsPropertyType> out;
  using V = kyr_geometry::PropertyValueType;
  for (const auto& c : columns) {
    switch (c.type()) {
    case V::Int64: out.push_back(SfsPropertyType::Int64); break;
    case V::Float64: out.push_back(SfsPropertyType::Float64); break;
    case V::Float32: out.push_back(SfsPropertyType::Float32); break;
    case V::Bool: out.push_back(SfsPropertyType::Bool); break;
    case V::String: out.push_back(SfsPropertyType::String); break;
    default: return fail("SFS parser supports only Long Float, Int, Sting and Bool properties.");
    }
  }
  return out;
}

// ---- The property file header ------------------------------------------------------------

struct PropertyHeader {
  std::vector<std::string> names;
  std::vector<SfsPropertyType> types;
  TextPosition body; ///< where the value rows begin
};

bool is_utf8(const std::string& s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  return !kyr_helper::codec::utf8_error(std::span(bytes, s.size()));
}

/// Reads the two header lines and the "(" after them; the file is left at the body, whose
/// position is recorded. Failures are located at the line they concern.
Result<PropertyHeader> read_property_header(InputFile& file, std::string_view file_name) {
  // A header line longer than this is no header line (for example a geometry file read as a
  // property file); it is not read into memory whole.
  constexpr std::size_t kMaxHeaderLine = std::size_t{1} << 20;
  TextPosition position;
  // A failing read names the path itself; a refusal of the text names the file and line.
  const auto failed = [&](kyr_helper::ErrorReport e, const TextPosition& at) {
    if (e.holds<kyr_helper::IoError>()) return std::unexpected(std::move(e).in_input(at.in(file_name)));
    return std::unexpected(detail::located(std::move(e), at.in(file_name)));
  };
  std::string names_line, types_line;
  const TextPosition names_at = position;
  auto n1 = file.read_line(names_line, kMaxHeaderLine);
  if (!n1) return failed(std::move(n1).error(), names_at);
  if (*n1 == kMaxHeaderLine && names_line.back() != '\n')
    return failed(kyr_helper::ErrorReport::message("Invalid property file"), names_at);
  if (!is_utf8(names_line)) return failed(kyr_helper::ErrorReport::message("stream did not contain valid UTF-8"), names_at);
  position.advance(names_line);
  const TextPosition types_at = position;
  auto n2 = file.read_line(types_line, kMaxHeaderLine);
  if (!n2) return failed(std::move(n2).error(), types_at);
  if (*n2 == kMaxHeaderLine && types_line.back() != '\n')
    return failed(kyr_helper::ErrorReport::message("Invalid property file"), types_at);
  if (!is_utf8(types_line)) return failed(kyr_helper::ErrorReport::message("stream did not contain valid UTF-8"), types_at);
  position.advance(types_line);
  auto paren = file.read_byte();
  if (!paren) return failed(std::move(paren).error(), position);
  if (!*paren || **paren != '(') return failed(kyr_helper::ErrorReport::message("Missing initial left paren"), position);
  position.advance("(");
  auto names = sfs_name_list(names_line);
  auto types = sfs_name_list(types_line);
  if (!names.is_done()) return failed(kyr_helper::ErrorReport::message("Invalid property file"), names_at);
  if (!types.is_done()) return failed(kyr_helper::ErrorReport::message("Invalid property file"), types_at);
  if (names.value().size() != types.value().size())
    return failed(kyr_helper::ErrorReport::message("Property types and names do not match: Something is missing."),
                  types_at);
  auto codes = sfs_property_types_from_words(types.value());
  if (!codes) return failed(std::move(codes).error(), types_at);
  PropertyHeader h;
  for (auto name : names.value()) h.names.emplace_back(name);
  h.types = std::move(*codes);
  h.body = position;
  return h;
}

ParserPropertyType native_type(SfsPropertyType t) {
  switch (t) {
  case SfsPropertyType::Float64:
  case SfsPropertyType::Float32: return ParserPropertyType::Float32; // "float" columns pass as Float32
  case SfsPropertyType::Int64: return ParserPropertyType::Int64;
  case SfsPropertyType::Bool: return ParserPropertyType::Bool;
  case SfsPropertyType::String: return ParserPropertyType::String;
  }
  return ParserPropertyType::String;
}

ParserPropertyType header_type(SfsPropertyType t) {
  switch (t) {
  case SfsPropertyType::Float64: return ParserPropertyType::Float64;
  case SfsPropertyType::Float32: return ParserPropertyType::Float32;
  case SfsPropertyType::Int64: return ParserPropertyType::Int64;
  case SfsPropertyType::Bool: return ParserPropertyType::Bool;
  case SfsPropertyType::String: return ParserPropertyType::String;
  }
  return ParserPropertyType::String;
}

kyr_geometry::PropertyValueType own_type(SfsPropertyType t) {
  using V = kyr_geometry::PropertyValueType;
  switch (t) {
  case SfsPropertyType::Float64: return V::Float64;
  case SfsPropertyType::Float32: return V::Float32;
  case SfsPropertyType::Int64: return V::Int64;
  case SfsPropertyType::Bool: return V::Bool;
  case SfsPropertyType::String: return V::String;
  }
  return V::String;
}

Result<kyr_geometry::PropertyList> columns_of(const PropertyHeader& h, const std::vector<CrossParseRequest>& requests) {
  kyr_geometry::PropertyList columns;
  for (std::size_t k = 0; k < h.names.size(); ++k) {
    const std::string& name = h.names[k];
    const CrossParseRequest* request = nullptr;
    for (const auto& r : requests) {
      if (r.prop_name_in_file == name) {
        request = &r;
        break;
      }
    }
    kyr_geometry::NamedPropertyValues column;
    if (request != nullptr) {
      KYR_TRY(column, cross_parse_property_new(*request, name, native_type(h.types[k])));
    } else {
      column = named_empty_container_new(own_type(h.types[k]), name);
    }
    columns.emplace_back(std::move(column), kyr_geometry::PropertyAlignment::PointAligned);
  }
  return columns;
}

} // namespace

SfsListThreads set_sfs_list_threads(const SfsListThreads& settings) {
  return std::exchange(list_threads(), settings);
}

Status read_sfs_with_properties(const std::vector<CrossParseRequest>& requests, const FileSource& source,
                                std::string_view file_name, GeometrySink& sink, bool plus) {
  KYR_TRY(auto geometry_file, open_text(source, file_name));
  KYR_TRY(const std::string property_name, kyr_helper::sfs_property_file_name(file_name));
  std::unique_ptr<InputFile> property_file;
  if (auto opened = open_file(source, property_name)) property_file = std::move(*opened);

  kyr_geometry::PropertyList columns;
  TextPosition body;
  if (property_file) {
    KYR_TRY(auto header, read_property_header(*property_file, property_name));
    auto read_columns = columns_of(header, requests);
    if (!read_columns) return whole_file(std::move(read_columns).error(), property_name);
    columns = std::move(*read_columns);
    body = header.body;
  }

  // Columns whose values the property body cannot carry are refused before anything is pushed.
  std::vector<SfsPropertyType> codes;
  if (property_file) {
    auto read_codes = sfs_value_codes_of_containers(columns);
    if (!read_codes) return whole_file(std::move(read_codes).error(), property_name);
    codes = std::move(*read_codes);
  }

  kyr_geometry::SubdividedGeometry whole;
  whole.common.name = std::string(file_name);
  whole.common.properties = columns;
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));

  Assembly assembly(sink, is_wkt(file_name));
  GeometryPass pass(assembly, plus, geometry_file->size_hint());
  KYR_TRY_VOID(shown_at_place(read_text_in_chunks(
      *geometry_file, file_name, TextPosition{}, kSfsText,
      [&](std::string_view& text, bool at_end) { return pass.step(text, at_end); })));
  assembly.cut_faults.tell(kTarget, file_name);
  if (assembly.parts == 0)
    return whole_file(kyr_helper::ErrorReport::message("No geometries were parsed in SFS parser."), file_name);
  const bool point_set = assembly.part_kind == GeometryTag::PointSet;
  if (assembly.total_vertices == 0 || (!point_set && assembly.total_primitives == 0))
    return whole_file(kyr_helper::ErrorReport::message("Parsed SFS file contains an empty geometry and will not be stored."),
                      file_name);

  if (property_file) {
    // One row per vertex of the part: room for that many values of every column.
    for (std::size_t k = 0; k < columns.size(); ++k) sink.expect_values(k, assembly.part_vertices);
    PropertyPass values(sink, std::move(codes), columns);
    KYR_TRY_VOID(shown_at_place(read_text_in_chunks(
        *property_file, property_name, body, kSfsText,
        [&](std::string_view& text, bool at_end) { return values.step(text, at_end); })));
    // The text names the property file: it stays.
    if (values.rows() != assembly.part_vertices)
      return at_input<void>(fail(fmt::format("The property file {} holds {} value rows for {} vertices of the geometry",
                              property_name, values.rows(), assembly.part_vertices)), property_name);
  }
  if (assembly.part_open) KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::optional<GeometryFileHeader>> parse_sfs_header(const FileSource& source, std::string_view file_name,
                                                           bool with_properties,
                                                           std::optional<FeatureGeometryType> requested) {
  KYR_TRY(auto file, open_text(source, file_name));
  KYR_TRY(const std::string property_name, kyr_helper::sfs_property_file_name(file_name));
  GeometryFileHeader header;
  header.name = std::string(file_name);
  for (std::string_view ext : {std::string_view(".SFSP"), std::string_view(".SFS")}) {
    for (auto pos = header.name.find(ext); pos != std::string::npos; pos = header.name.find(ext))
      header.name.erase(pos, ext.size());
  }
  std::vector<char> block(kSfsChunkSize);
  std::size_t filled = 0;
  KYR_TRY(filled, file->read(block));
  auto kind = is_wkt(file_name) ? wkt_header_geometry_type(std::string_view(block.data(), filled))
                                : sfs_header_geometry_type(std::string_view(block.data(), filled));
  if (!kind) return whole_file(std::move(kind).error(), file_name);
  header.feature_type = *kind;
  if (requested && header.feature_type != FeatureGeometryType::Undefined && *requested != header.feature_type &&
      !(*requested == FeatureGeometryType::Profile && header.feature_type == FeatureGeometryType::MultiLine))
    return std::optional<GeometryFileHeader>();
  if (!with_properties) return header;
  auto property_file = open_file(source, property_name);
  if (!property_file) return header;
  KYR_TRY(auto columns, read_property_header(**property_file, property_name));
  for (std::size_t k = 0; k < columns.names.size(); ++k)
    header.properties.push_back({columns.names[k], 0, header_type(columns.types[k])});
  return header;
}

Status SfsFileParser::parse(FileSource source, std::string_view file_name, GeometrySink& sink) const {
  std::optional<kyr_helper::tracing::Span> span;
  if (kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, kTarget)) span.emplace(kTarget, "parse_file");
  const std::vector<CrossParseRequest> requests = requests_;
  return read_sfs_with_properties(requests, source, file_name, sink, plus_);
}

} // namespace kyr_parsers::sfs
