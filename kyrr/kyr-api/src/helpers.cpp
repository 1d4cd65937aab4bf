/*
 * Reads certificate files, renders timestamps as text and checks names and file names before they
 * travel further. A certificate is chosen by its file extension, read whole and, when it is DER,
 * wrapped as PEM. Bad input from outside comes back as a failed result, while a timestamp that
 * breaks its rules panics. The name checks build on each other: the NUL check runs first, then the
 * tests for empty and blank names.
 */
#include "kyr3_api/helpers.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kyr3_api/connection/session.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_revision.h"

namespace kyr3_api {

std::string_view library_source_revision() { return KYR_REVISION; }

namespace {

// Only the last path component counts, so "a.b/cert" has no extension. A leading dot does not
// start one (".pem" gives none), "x.tar.gz" gives "gz", and "cert." gives an empty string, which
// the caller then refuses as unknown.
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
  // The path is copied into a std::string because fopen needs a terminating NUL, which a
  // string_view does not promise.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(std::string(path).c_str(), "rb"),
                                                      &std::fclose);
  if (!f) return fail(errno);
  std::string data;
  char buf[8192];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, so ferror tells them apart. EIO
  // stands in when errno is 0, since an error code of 0 would read as success.
  if (std::ferror(f.get())) return fail(errno ? errno : EIO);
  return data;
}

} // namespace

kyr_helper::Result<std::string> read_tls_certificate(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return kyr_helper::fail_message("No extension");
  // Only ASCII letters are raised, independent of the locale, so "Pem" and "PEM" are treated
  // alike.
  std::string upper = *ext;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const bool der = upper == "DER";
  if (!der && upper != "PEM" && upper != "CRT") return kyr_helper::fail_message("Unknown extension");

  KYR_TRY(std::string bytes, read_whole_file(path));
  // PEM and CRT files are passed on byte for byte; their content is not inspected here.
  if (!der) return bytes;
  return fmt::format("-----BEGIN CERTIFICATE-----\n{}\n-----END CERTIFICATE-----\n", connection::base64_encode(bytes));
}

std::string timestamp_to_string(const std::optional<ProtoTimestamp>& timestamp) {
  if (!timestamp) kyr_helper::panic("Timestamp field is set");
  const std::int64_t seconds = timestamp->seconds;
  const std::int32_t nanos = timestamp->nanos;
  if (nanos < 0 || nanos >= 2'000'000'000) kyr_helper::panic("we send correct time values");
  // A leap second is carried as nanos of 1'000'000'000 or more on second 59. With nanos
  // 1'500'000'000 the fraction is 500'000'000 and the text reads ":60.500".
  const bool leap = nanos >= 1'000'000'000;
  const auto frac = static_cast<std::uint32_t>(leap ? nanos - 1'000'000'000 : nanos);
  auto t = kyr_helper::DateTime::from_parts(seconds, frac);
  if (!t) kyr_helper::panic("we send correct time values");
  const auto d = t->date();
  const auto sod = t->second_of_day();
  const std::uint32_t second = sod % 60;
  if (leap && second != 59) kyr_helper::panic("we send correct time values");

  // Years of 0 to 9999 take four digits; others carry a sign, as in "+12345" or "-0001".
  std::string out = (d.year >= 0 && d.year <= 9999) ? fmt::format("{:04}", d.year)
                                                     : fmt::format("{:+05}", d.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", d.month, d.day, sod / 3600, sod / 60 % 60,
                     leap ? 60 : second);
  // The shortest of 3, 6 or 9 digits that loses nothing: 120'000'000 gives ".120", 1'500 gives
  // ".000001500", and 0 gives no fraction at all.
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  return out;
}

kyr_helper::Result<std::vector<std::string>>
written_file_names_to_text(std::vector<std::filesystem::path> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  // One name with invalid UTF-8 fails the whole list; otherwise the order of the paths is kept.
  for (auto& path : paths) {
    std::string bytes = std::move(path).native();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (kyr_helper::codec::utf8_error({data, bytes.size()}))
      return kyr_helper::fail_message("filewriters should not be able to return filenames with invalid utf8");
    out.push_back(std::move(bytes));
  }
  return out;
}

namespace {
// Whether every character of the text is one that shows nothing: Unicode White_Space (ASCII
// blanks, U+00A0, U+3000, ...) or a default-ignorable one (zero-width space and joiners, U+FEFF,
// soft hyphen). A byte sequence that is not UTF-8 counts as visible (the UTF-8 check refuses it).
bool shows_nothing(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) && !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
      return false;
  }
  return true;
}
} // namespace

// A string_view can carry a NUL in its middle: "a\0b" is reported at index 1 of its 3 bytes.
kyr_helper::Status check_no_nul(std::string_view name, std::string_view what) {
  if (const auto nul = name.find('\0'); nul != std::string_view::npos)
    return kyr_helper::fail_message(
        fmt::format("The {} holds a NUL byte at index {} of its {} bytes; a name sent to the server may "
                    "not hold one",
                    what, nul, name.size()));
  return {};
}

kyr_helper::Status check_name(std::string_view name, std::string_view what, bool may_be_empty) {
  KYR_TRY_VOID(check_no_nul(name, what));
  if (name.empty() && !may_be_empty)
    return kyr_helper::fail_message(
        fmt::format("The {} is empty; what is sent to the server needs a name", what));
  // Blanks alone (spaces, tabs, line ends, any other Unicode blank or zero-width character)
  // would be stored as a name that no list tells apart from another blank one, or from none.
  if (!name.empty() && shows_nothing(name))
    return kyr_helper::fail_message(fmt::format(
        "The {} holds only blanks; what is sent to the server needs a name", what));
  return {};
}

} // namespace kyr3_api
