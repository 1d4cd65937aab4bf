// Texture file names as the server sends them: the name's last component, stem and extension,
// and the path of the file a download would create from it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>
#include <string_view>

#include "kyr_helper/file.hpp"
#include "kyr_network/texture/texture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto name = kyr_network::texture::texture_name(text);
  if (!name) return 0;
  // The file a download creates never leaves its directory, and its name fits the file system.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("kyr-texture-name-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  auto path = kyr_helper::unique_file_path(dir, kyr_helper::sanitize_file_name(name->stem),
                                           kyr_helper::NamePattern::Plain, name->extension,
                                           kyr_helper::CounterScope::PerCall);
  if (!path) return 0;
  if (path->parent_path() != dir || path->filename().string().size() > 255) std::abort();
  return 0;
}
