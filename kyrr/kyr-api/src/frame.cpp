#include "kyr3_api/frame.hpp"

#include <cstdlib>
#include <cstring>

namespace kyr3_api::frame {

std::vector<std::uint8_t> encode_failure(const ApiError& e) {
  std::vector<std::uint8_t> out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::write_index(w, kErrorTag);
  encode_api_error(e, out);
  return out;
}

std::size_t hand_over(const std::vector<std::uint8_t>& bytes, std::uint8_t** out) noexcept {
  // Released by zelo_free_byte_buffer with std::free.
  auto* p = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (!p) {
    *out = nullptr;
    return 0;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  *out = p;
  return bytes.size();
}

char* new_kyr_string(std::string_view text) noexcept {
  // Released by kyrr_free_kyr_string with std::free.
  auto* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

std::size_t deliver_internal_error(std::string_view message, std::uint8_t** out) noexcept {
  try {
    return hand_over(encode_failure(ApiError{std::string(message), ErrorKind::Internal, {}, {}}), out);
  } catch (...) {
    *out = nullptr;
    return 0;
  }
}

} // namespace kyr3_api::frame
