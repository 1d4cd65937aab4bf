// The KML writer's property value files: one big-endian value per element, a missing value
// written as the file's no-data value.

#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_writers/kml/kml_writer.hpp"

namespace kyr_writers::kml {

namespace kg = kyr_geometry;

namespace {

constexpr std::size_t kFlushBytes = 1 << 16;

template <typename U>
void put_be(std::vector<std::uint8_t>& out, U bits) {
  for (int i = static_cast<int>(sizeof(U)) - 1; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

/// The no-data value of an integer or double property: it starts at -2147483648 and is raised
/// by one past every present value equal to it. Raising in element order alone can land on a
/// value seen earlier (-2147483647 before -2147483648), which would turn that value into a
/// missing one; such a clash is settled by taking the smallest value from the start on that no
/// present value holds (at most `len` values can be in the way).
template <typename T>
T settle_no_data(const kg::PropertyContainer<T>& values, T start) {
  T no_data = start;
  for (auto slot : values.iter()) {
    const auto v = kg::to_owned<T>(slot);
    if (v && *v == no_data) no_data += T(1);
  }
  bool clash = false;
  for (auto slot : values.iter()) {
    const auto v = kg::to_owned<T>(slot);
    if (v && *v == no_data) {
      clash = true;
      break;
    }
  }
  if (!clash) return no_data;
  const std::size_t n = values.len();
  std::vector<bool> taken(n + 1, false);
  for (auto slot : values.iter()) {
    const auto v = kg::to_owned<T>(slot);
    // Compared before subtracting, so that no difference can overflow.
    if (!v || !(*v >= start) || !(*v <= start + static_cast<T>(n))) continue;
    const T offset = *v - start;
    if (offset == static_cast<T>(static_cast<std::size_t>(offset))) taken[static_cast<std::size_t>(offset)] = true;
  }
  std::size_t free = 0;
  while (taken[free]) ++free;
  return start + static_cast<T>(free);
}

template <typename T, typename U>
Status write_values(OutputFile& file, const kg::PropertyContainer<T>& values, T no_data) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(std::min<std::size_t>(kFlushBytes + sizeof(U), values.len() * sizeof(U)));
  for (auto slot : values.iter()) {
    const auto v = kg::to_owned<T>(slot);
    put_be<U>(buffer, std::bit_cast<U>(v ? *v : no_data));
    if (buffer.size() >= kFlushBytes) {
      KYR_TRY_VOID(file.write(buffer));
      buffer.clear();
    }
  }
  if (!buffer.empty()) KYR_TRY_VOID(file.write(buffer));
  return {};
}

} // namespace

Result<KmlPropertyFile> write_kml_property_file(OutputTarget& target, std::string_view stem,
                                                const kg::GeometryProperty& property) {
  using VT = kg::PropertyValueType;
  const VT type = property.type();
  if (type != VT::Int64 && type != VT::Float64 && type != VT::Float32)
    return writer_fail(writer_error::UnknownError{"KML writer only supports numeric properties."});
  const std::string file_stem = fmt::format("{}_property_{}", stem, property.name);
  KYR_TRY(auto file, target.open_file(file_stem, "bin"));
  KmlPropertyFile out{file_stem, file.name(), {}, {}};
  switch (type) {
  case VT::Int64: {
    const auto& values = property.values.as<VT::Int64>();
    const std::int64_t no_data = settle_no_data<std::int64_t>(values, -2147483648LL);
    KYR_TRY_VOID((write_values<std::int64_t, std::uint64_t>(file, values, no_data)));
    out.kind = "long";
    out.no_data_value = fmt::format("{}", no_data);
    break;
  }
  case VT::Float64: {
    const auto& values = property.values.as<VT::Float64>();
    const double no_data = settle_no_data<double>(values, -2147483648.0);
    KYR_TRY_VOID((write_values<double, std::uint64_t>(file, values, no_data)));
    out.kind = "double";
    out.no_data_value = kyr_helper::shortest_fixed_text(no_data);
    break;
  }
  default: {
    // Single-precision files keep the fixed no-data value that their readers expect.
    const auto& values = property.values.as<VT::Float32>();
    const float no_data = -2147483648.0f;
    KYR_TRY_VOID((write_values<float, std::uint32_t>(file, values, no_data)));
    out.kind = "float";
    // Its exact value, which the shortest single-precision digits ("-2147483600") are not.
    out.no_data_value = kyr_helper::shortest_fixed_text(static_cast<double>(no_data));
    break;
  }
  }
  return out;
}

Result<std::vector<KmlPropertyFile>> write_kml_property_files(OutputTarget& target, std::string_view stem,
                                                              std::span<const kg::GeometryProperty> properties) {
  std::vector<KmlPropertyFile> out;
  out.reserve(properties.size());
  for (const auto& p : properties) {
    KYR_TRY(auto f, write_kml_property_file(target, stem, p));
    out.push_back(std::move(f));
  }
  return out;
}

} // namespace kyr_writers::kml
