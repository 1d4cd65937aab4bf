#pragma once
// Glue that other components reach through: the material-library opener of the OBJ reader.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "kyr_helper/tracing.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers {

/// Loads a material library named by an OBJ file from the parser file cache only, never from
/// disk: `cache_read` gives the cached bytes under a name, `parse` reads them as a material
/// library. A name missing from the cache gives `open_failed` (the cache's message goes to the
/// log only).
template <typename Materials, typename LoadError>
std::expected<Materials, LoadError> open_obj_material_file(
    const std::function<Result<std::vector<std::uint8_t>>(std::string_view)>& cache_read, std::string_view name,
    const std::function<std::expected<Materials, LoadError>(std::span<const std::uint8_t>)>& parse,
    LoadError open_failed) {
  auto bytes = cache_read(name);
  if (!bytes) {
    KYR_DEBUG("kyr_writers", "{}", bytes.error().display());
    return std::unexpected(std::move(open_failed));
  }
  return parse(*bytes);
}

} // namespace kyr_writers
