#include <cerrno>
#include <cstddef>
#include <random>

#include <sys/random.h>

#include "kyr_network/sending_geometry/stream.hpp"

namespace kyr_network::sending_geometry {

namespace {
bool fill_from_os(GeometryId& id) {
  std::size_t filled = 0;
  while (filled < id.size()) {
    const ssize_t n = ::getrandom(id.data() + filled, id.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}
} // namespace

GeometryId new_geometry_id() {
  GeometryId id{};
  if (!fill_from_os(id)) {
    // getrandom is missing (very old kernels): the random device reads the same source.
    std::random_device device;
    for (std::size_t i = 0; i < id.size(); i += 4) {
      const unsigned v = device();
      for (std::size_t k = 0; k < 4; ++k) id[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  }
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40); // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80); // variant 10
  return id;
}

} // namespace kyr_network::sending_geometry
