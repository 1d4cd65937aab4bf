#include "kyr3_api/helpers.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "kyr_helper/time.hpp"

#ifndef KYR3_API_SOURCE_REVISION
#define KYR3_API_SOURCE_REVISION "unknown"
#endif

namespace kyr3_api {

std::string_view library_source_revision() { return KYR3_API_SOURCE_REVISION; }

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                            std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    if (rest == 2) n |= std::uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

/// The part of the last path component after its last dot; none without a dot, or when the
/// only dot starts the name.
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

kyr_helper::Result<std::string> read_whole_file(std::string_view path) {
  auto fail = [&](int err) -> kyr_helper::Result<std::string> {
    return std::unexpected(
        kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()),
                                    std::filesystem::path(std::string(path)))
            .context(fmt::format("Could not read certificate: {}", path)));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(std::string(path).c_str(), "rb"),
                                                      &std::fclose);
  if (!f) return fail(errno);
  std::string data;
  char buf[8192];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
  if (std::ferror(f.get())) return fail(errno ? errno : EIO);
  return data;
}

} // namespace

kyr_helper::Result<std::string> read_tls_certificate(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return kyr_helper::fail_message("No extension");
  std::string upper = *ext;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const bool der = upper == "DER";
  if (!der && upper != "PEM" && upper != "CRT") return kyr_helper::fail_message("Unknown extension");

  KYR_TRY(std::string bytes, read_whole_file(path));
  if (!der) return bytes;
  return fmt::format("-----BEGIN CERTIFICATE-----\n{}\n-----END CERTIFICATE-----\n", base64(bytes));
}

std::string timestamp_to_string(const std::optional<ProtoTimestamp>& timestamp) {
  if (!timestamp) kyr_helper::panic("Timestamp field is set");
  const std::int64_t seconds = timestamp->seconds;
  const std::int32_t nanos = timestamp->nanos;
  if (nanos < 0 || nanos >= 2'000'000'000) kyr_helper::panic("we send correct time values");
  const bool leap = nanos >= 1'000'000'000;
  const auto frac = static_cast<std::uint32_t>(leap ? nanos - 1'000'000'000 : nanos);
  auto t = kyr_helper::DateTime::from_parts(seconds, frac);
  if (!t) kyr_helper::panic("we send correct time values");
  const auto d = t->date();
  const auto sod = t->second_of_day();
  const std::uint32_t second = sod % 60;
  if (leap && second != 59) kyr_helper::panic("we send correct time values");

  std::string out = (d.year >= 0 && d.year <= 9999) ? fmt::format("{:04}", d.year)
                                                     : fmt::format("{:+05}", d.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", d.month, d.day, sod / 3600, sod / 60 % 60,
                     leap ? 60 : second);
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  return out;
}

} // namespace kyr3_api
