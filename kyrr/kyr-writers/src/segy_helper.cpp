#include "kyr_writers/segy_helper.hpp"

#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

namespace {
kg::Vector3 diff(const kg::Point& a, const kg::Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double len(const kg::Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
} // namespace

bool thin_collinear_step(const kg::Point& a, double diagonal, const kg::Point& b, const kg::Point& c) {
  const kg::Vector3 ab = diff(a, b), ac = diff(a, c);
  const double lab = len(ab);
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double t;
  if (std::abs(ac[0]) < eps && std::abs(ac[1]) < eps && std::abs(ac[2]) < eps) {
    t = lab;
  } else {
    const double lac = len(ac);
    const kg::Vector3 u{ac[0] / lac, ac[1] / lac, ac[2] / lac};
    t = len({ab[0] - lab * u[0], ab[1] - lab * u[1], ab[2] - lab * u[2]});
  }
  return t < diagonal * 1e-6 && lab > 10000 * t && len(diff(c, b)) > 10000 * t;
}

std::optional<std::pair<std::uint64_t, kg::Point>> SegyLinePoints::next() {
  if (next_ >= points_.size()) return std::nullopt;
  if (next_ == 0) {
    ++next_;
    return std::pair<std::uint64_t, kg::Point>{0, points_.front()};
  }
  std::size_t bi = next_++;
  while (next_ < points_.size() && thin_collinear_step(anchor_, diagonal_, points_[bi], points_[next_])) bi = next_++;
  anchor_ = points_[bi];
  return std::pair<std::uint64_t, kg::Point>{bi, points_[bi]};
}

Result<SegyLinePoints> segy_points_of_geometry(std::span<const kg::Point> points) {
  if (points.empty()) return kyr_helper::fail_message("No points in SEGY. Aborting.");
  kg::Point mn = points.front(), mx = points.front();
  for (const auto& p : points) {
    mn = {std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z)};
    mx = {std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z)};
  }
  return SegyLinePoints(points, kg::vector3_length(diff(mx, mn)));
}

Result<std::pair<std::uint64_t, double>> segy_feature_property(const kg::PointSet& line, std::string_view name) {
  const kg::GeometryProperty* prop = nullptr;
  for (const auto& p : line.common.properties)
    if (p.name == name) {
      prop = &p;
      break;
    }
  if (!prop || prop->type() != kg::PropertyValueType::VecFloat32)
    return kyr_helper::fail_message(fmt::format("Feature property not found {}", name));
  std::uint64_t largest = 0;
  for (auto slot : prop->values.as<kg::PropertyValueType::VecFloat32>().iter())
    if (slot) largest = std::max<std::uint64_t>(largest, slot->size());
  double length = 0;
  for (std::size_t i = 1; i < line.points.size(); ++i) length += kg::vector3_length(diff(line.points[i - 1], line.points[i]));
  const double depth = static_cast<double>(largest) / static_cast<double>(line.points.size()) * length;
  return std::pair{largest, depth};
}

Result<kyr_helper::SelfDestructPath> free_segy_file_path(const std::filesystem::path& directory,
                                                         std::string_view stem) {
  const std::string base = kyr_helper::sanitize_file_name(stem);
  for (std::uint64_t i = 0;; ++i) {
    const std::filesystem::path path = directory / (i == 0 ? base + ".sgy" : fmt::format("{}_{}.sgy", base, i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return kyr_helper::path_with_file_stem(path, "SEGY");
    }
    if (errno != EEXIST)
      return std::unexpected(ErrorReport::io(std::error_code(errno, std::generic_category()), path));
  }
}

} // namespace kyr_writers
