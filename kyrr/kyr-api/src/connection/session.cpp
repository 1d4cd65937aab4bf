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

SecretText SecretText::adopt(std::string&& text) noexcept {
  SecretText secret;
  secret.text_ = std::move(text);
  // A short text was copied out of the string's own storage; zero what stays there.
  text.resize(text.capacity());
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
  return secret;
}

namespace {

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

/// Appends the Base64 text of `bytes` to `out`, which must have room for it (no reallocation, so
/// that no copy of a secret is left in released memory).
void base64_append(std::string_view bytes, std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve(base64_size(bytes.size()));
  base64_append(bytes, out);
  return out;
}

SecretText basic_authorization(std::string_view user, std::string_view password) {
  // Both buffers that hold the credential are made at their final size, so that none is
  // reallocated (leaving a copy in released memory), and the plain one is wiped before release.
  SecretText joined;
  {
    std::string plain;
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(":").append(password);
    joined = SecretText::adopt(std::move(plain));
  }
  static constexpr std::string_view kScheme = "Basic ";
  std::string value;
  value.reserve(kScheme.size() + base64_size(joined.view().size()));
  value.append(kScheme);
  base64_append(joined.view(), value);
  return SecretText::adopt(std::move(value));
}

bool acceptable_session_id(std::string_view id) noexcept {
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) return false;
  }
  return true;
}

} // namespace kyr3_api::connection
