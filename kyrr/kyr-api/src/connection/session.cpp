#include "kyr3_api/connection/session.hpp"

#include <cstdint>
#include <cstring>

namespace kyr3_api::connection {

void SecretText::wipe() noexcept {
  // The whole buffer, so that no byte of an earlier, longer value stays behind.
  text_.resize(text_.capacity());
  volatile char* p = text_.data();
  for (std::size_t i = 0; i < text_.size(); ++i) p[i] = 0;
  text_.clear();
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                            std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

SecretText basic_authorization(std::string_view user, std::string_view password) {
  SecretText joined;
  {
    std::string plain;
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(":").append(password);
    joined = SecretText(plain);
    volatile char* p = plain.data();
    for (std::size_t i = 0; i < plain.size(); ++i) p[i] = 0;
  }
  std::string encoded = "Basic " + base64_encode(joined.view());
  SecretText value(encoded);
  volatile char* p = encoded.data();
  for (std::size_t i = 0; i < encoded.size(); ++i) p[i] = 0;
  return value;
}

bool acceptable_session_id(std::string_view id) noexcept {
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) return false;
  }
  return true;
}

} // namespace kyr3_api::connection
