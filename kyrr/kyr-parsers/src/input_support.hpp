#pragma once
// Small helpers of the mesh, event and colour-map readers over an opened input file.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "kyr_geometry/attributes.hpp"
#include "kyr_parsers/input.hpp"
#include "polyload/records.hpp"

namespace kyr_parsers::detail {

/// The little-endian 16-bit word at `p`.
inline std::uint16_t le16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
/// The little-endian 32-bit word at `p` (binary mesh formats), and the float with those bits.
inline std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
inline float lef32(const char* p) { return std::bit_cast<float>(le32(p)); }

/// All remaining bytes of the input.
inline Result<std::string> read_whole(InputFile& in, std::size_t initial = std::size_t{1} << 16) {
  std::string out;
  out.reserve(initial);
  std::size_t chunk = std::size_t{1} << 16;
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + chunk);
    auto n = in.read(std::span<char>(out.data() + old, chunk));
    if (!n) return std::unexpected(std::move(n).error());
    out.resize(old + *n);
    if (*n == 0) return out;
    if (chunk < (std::size_t{1} << 22)) chunk *= 2;
  }
}

/// An input file as the byte source of the OBJ and MTL loader; keeps the first failure.
class InputByteSource final : public polyload::ByteSource {
public:
  explicit InputByteSource(InputFile& in) : in_(in) {}
  std::optional<std::size_t> read(std::span<char> buf) override {
    auto n = in_.read(buf);
    if (!n) {
      if (!error_) error_ = std::move(n).error();
      return std::nullopt;
    }
    return *n;
  }
  const std::optional<kyr_helper::ErrorReport>& error() const { return error_; }

private:
  InputFile& in_;
  std::optional<kyr_helper::ErrorReport> error_;
};

/// The colour attribute of the mesh readers' geometries.
inline kyr_geometry::AttributeList color_attributes(kyr_geometry::color::Color c) {
  return {{kyr_geometry::ObjectAttributeKey::color(), kyr_geometry::ObjectAttributeValue::color(c)}};
}
/// Opaque green.
inline constexpr kyr_geometry::color::Color kMeshGreen{1.0f, 0.0f, 1.0f, 0.0f};

} // namespace kyr_parsers::detail
