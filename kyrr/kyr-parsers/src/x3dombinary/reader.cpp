#include "kyr_parsers/x3dombinary/reader.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "../input_support.hpp"
#include "../located.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/property_outputs.hpp"

namespace kyr_parsers::x3dombinary {
namespace {

constexpr std::string_view kTarget = "kyr_parsers::x3dombinary";
constexpr std::string_view kShort = "failed to fill whole buffer";
/// Vertices or triangles pushed into the sink at a time.
constexpr std::size_t kRun = 4096;

using detail::le16;
using detail::le32;
using detail::lef32;

/// Reads whole records of `size` bytes; a trailing partial record is dropped.
class Records {
public:
  Records(InputFile& in, std::size_t size) : in_(in), size_(size) {}
  /// The next record, or null at the end of the data.
  Result<const char*> next() {
    if (end_ - pos_ < size_) {
      if (at_end_) return nullptr;
      std::memmove(buf_, buf_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      while (!at_end_ && end_ < size_) {
        KYR_TRY(std::size_t n, in_.read(std::span<char>(buf_ + end_, sizeof buf_ - end_)));
        if (n == 0) at_end_ = true;
        end_ += n;
      }
      if (end_ < size_) return nullptr;
    }
    const char* r = buf_ + pos_;
    pos_ += size_;
    return r;
  }

private:
  InputFile& in_;
  std::size_t size_;
  char buf_[1 << 16];
  std::size_t pos_ = 0, end_ = 0;
  bool at_end_ = false;
};

using TriangleIndices = std::array<std::uint64_t, 3>;

/// The next triangle record of `records` (made with records of three 2- or 4-byte indices):
/// three unsigned little-endian indices, or nothing at the end of the data.
inline Result<std::optional<TriangleIndices>> read_x3dom_triangle(Records& records, bool sixteen_bit) {
  KYR_TRY(const char* p, records.next());
  if (p == nullptr) return std::nullopt;
  TriangleIndices tri{};
  for (int k = 0; k < 3; ++k)
    tri[k] = sixteen_bit ? std::uint64_t{le16(p + 2 * k)} : std::uint64_t{le32(p + 4 * k)};
  return tri;
}

std::string replaced(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    const auto k = s.find(from, i);
    if (k == std::string_view::npos) break;
    out.append(s.substr(i, k - i)).append(to);
    i = k + from.size();
  }
  return out.append(s.substr(i));
}

} // namespace

Result<kyr_geometry::color::Color> read_x3dom_color(InputFile& in, std::string_view file_name) {
  char b[16];
  std::size_t got = 0;
  while (got < 16) {
    KYR_TRY(std::size_t n, in.read(std::span<char>(b + got, 16 - got)));
    if (n == 0)
      return std::unexpected(detail::located(kyr_helper::ErrorReport::message(std::string(kShort)),
                                             {std::string(file_name), std::nullopt, got}));
    got += n;
  }
  return kyr_geometry::color::Color{lef32(b + 12), lef32(b), lef32(b + 4), lef32(b + 8)};
}

Status X3DOMBinaryParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // A set named after its vertex file ("<name>.coord", as its header is read) is read from the
  // files of that name; otherwise from the object's file names.
  if (file_name.size() > 6 && file_name.substr(file_name.size() - 6) == ".coord") {
    X3DOMBinaryParser named(*this);
    named.coord_file = std::string(file_name);
    named.index_file = replaced(file_name, "coord", "indexes");
    named.color_file = replaced(file_name, "coord", "color_intern");
    return named.read_files(source, sink);
  }
  return read_files(source, sink);
}

Status X3DOMBinaryParser::read_files(FileSource source, kyr_geometry::GeometrySink& sink) const {
  KYR_TRY(auto coords, open_file(source, coord_file));
  KYR_TRY(auto indexes, open_file(source, index_file));
  kyr_geometry::color::Color color = detail::kMeshGreen;
  if (auto c = open_file(source, color_file)) {
    KYR_TRY(color, read_x3dom_color(**c, color_file));
  }
  kyr_geometry::SubdividedGeometry whole{
      kyr_geometry::geometry_common_new("Tin-Metadata", {}, {}, detail::color_attributes(color), false), {}};
  KYR_TRY_VOID(sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole))));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));

  // Vertices and triangles go to the sink in runs; what a run holds is pushed before any failure
  // that ends it is returned, so the sink holds what pushing one by one left there.
  std::uint64_t vertices = 0;
  {
    Records r(*coords, 12);
    std::vector<kyr_geometry::Point> run;
    run.reserve(kRun);
    for (;;) {
      auto next = r.next();
      if (!next || *next == nullptr || run.size() == kRun) {
        KYR_TRY_VOID(sink.push_points(run));
        vertices += run.size();
        run.clear();
      }
      KYR_TRY(const char* p, std::move(next));
      if (p == nullptr) break;
      const kyr_geometry::Point v{double(lef32(p)), double(lef32(p + 4)), double(lef32(p + 8))};
      // Stored, a coordinate of infinity or NaN would spoil every bound and writer after it.
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
        const std::uint64_t at = vertices + run.size();
        KYR_TRY_VOID(sink.push_points(run));
        const int k = !std::isfinite(v.x) ? 0 : !std::isfinite(v.y) ? 1 : 2;
        return std::unexpected(detail::located(
            kyr_helper::ErrorReport::message(
                fmt::format("X3DOM binary vertex {} has a coordinate that is not a finite number ({})", at,
                            k == 0 ? v.x : k == 1 ? v.y : v.z)),
            {std::string(coord_file), std::nullopt, 12 * at + 4 * static_cast<std::uint64_t>(k)}));
      }
      run.push_back(v);
    }
  }
  // A refusal of the vertices or triangles as a whole names their file; a triangle naming a
  // vertex past the set is numbered in the text, its file is added.
  const auto of_file = [](std::string reason, std::string_view name) {
    return std::unexpected(detail::located(kyr_helper::ErrorReport::message(std::move(reason)),
                                           {std::string(name), std::nullopt, std::nullopt}));
  };
  if (vertices < 3) return of_file("X3DOM binary does not contain enough vertices (N<3).", coord_file);
  std::uint64_t triangles = 0;
  {
    std::vector<std::uint64_t> run;
    run.reserve(3 * kRun);
    const auto push_run = [&]() -> Status {
      KYR_TRY_VOID(sink.push_primitives(run, 3));
      triangles += run.size() / 3;
      run.clear();
      return {};
    };
    // Triangle records of three little-endian indices, read in large blocks rather than one
    // index at a time.
    const std::size_t width = u16_indexes ? 2 : 4;
    Records r(*indexes, 3 * width);
    for (;;) {
      if (run.size() == 3 * kRun) KYR_TRY_VOID(push_run());
      // The end of the data, a trailing partial record included, ends the triangles.
      auto next = read_x3dom_triangle(r, u16_indexes);
      if (next && !*next) break;
      if (!next) KYR_TRY_VOID(push_run());
      KYR_TRY(const std::optional<TriangleIndices> read, std::move(next));
      const TriangleIndices& tri = *read;
      for (int k = 0; k < 3; ++k) {
        // A triangle naming a vertex the set does not hold would make a broken mesh.
        if (tri[k] >= vertices) {
          const std::uint64_t at = triangles + run.size() / 3;
          KYR_TRY_VOID(push_run());
          return of_file(fmt::format("X3DOM binary triangle {} refers to vertex {}, but the set holds {} vertices.", at,
                                     tri[k], vertices),
                         index_file);
        }
      }
      run.insert(run.end(), tri.begin(), tri.end());
    }
    KYR_TRY_VOID(push_run());
  }
  if (triangles == 0) return of_file("X3DOM binary does not contain any triangles.", index_file);
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view name,
                                                     FeatureGeometryType requested) {
  if (requested != FeatureGeometryType::Undefined && requested != FeatureGeometryType::Tin)
    return std::vector<GeometryFileHeader>{};
  {
    KYR_TRY(auto probe, open_file(source, name));
    (void)probe;
  }
  {
    KYR_TRY(auto probe, open_file(source, replaced(name, "coord", "indexes")));
    (void)probe;
  }
  GeometryFileHeader h;
  const std::string color_name = replaced(name, "coord", "color_intern");
  if (auto c = open_file(source, color_name)) {
    KYR_TRY(auto color, read_x3dom_color(**c, color_name));
    h.color = color;
  }
  h.name = replaced(name, ".coord", "");
  h.feature_type = FeatureGeometryType::Tin;
  h.temporal_z_axis = std::nullopt; // either z-axis kind
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace kyr_parsers::x3dombinary
