#pragma once
// Small helpers of the exported interface: the CA certificate file of a connection, the text of
// protocol timestamps, the library's version texts, the names of written files and the check of
// the class and feature names a caller gives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr3_api {

/// The library version; also what the client's user agent announces.
inline constexpr std::string_view kLibraryVersion = "3.16.2";
/// The abbreviated source revision the library was built from.
std::string_view library_source_revision();

/// Reads a CA certificate file as PEM text. The extension decides, in any case: DER files are
/// wrapped into a PEM certificate block, PEM and CRT files are returned unchanged. Fails with
/// "No extension", "Unknown extension" (without reading) or "Could not read certificate: <path>".
kyr_helper::Result<std::string> read_tls_certificate(std::string_view path);

/// A protocol timestamp: seconds since 1970-01-01T00:00:00 UTC and nanoseconds.
struct ProtoTimestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

/// "%Y-%m-%dT%H:%M:%S" with a fraction of 3, 6 or 9 digits when it is not zero, no zone. A
/// leap second (nanoseconds from 1e9, only at second 59) shows as second 60. An absent
/// timestamp panics with "Timestamp field is set"; one outside the representable date-times
/// with "we send correct time values".
std::string timestamp_to_string(const std::optional<ProtoTimestamp>& timestamp);

/// The paths a writer reports as written, as texts in the same order. A path that is not UTF-8
/// fails the whole list with "filewriters should not be able to return filenames with invalid
/// utf8".
kyr_helper::Result<std::vector<std::string>>
written_file_names_to_text(std::vector<std::filesystem::path> paths);

/// Refuses a name given by a caller (of a feature class, feature, user, group, element or model
/// property), before anything is sent: one that holds a NUL byte ("The <what> holds a NUL byte at
/// index 2 of its 7 bytes; a name sent to the server may not hold one"), or one that is empty
/// unless `may_be_empty` ("The <what> is empty; what is sent to the server needs a name"), or one
/// of blanks alone (spaces, tabs, line ends: "The <what> holds only blanks; what is sent to the
/// server needs a name": also the other Unicode blanks, U+00A0 or U+3000, and zero-width
/// characters such as U+200B), also where an empty one is taken. `what` names the argument, e.g.
/// "feature class name". (UTF-8 and the length are checked where every text is.)
kyr_helper::Status check_name(std::string_view name, std::string_view what, bool may_be_empty = false);

/// Refuses only a NUL byte, with the text of `check_name`: for the labels and texts that go to the
/// server as they are given (an element's new label, a model property's or an attribute's new
/// name, a snapshot's second text, a lookup by name), empty or blank.
kyr_helper::Status check_no_nul(std::string_view name, std::string_view what);

} // namespace kyr3_api
