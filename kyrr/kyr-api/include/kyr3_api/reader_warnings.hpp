#pragma once
// What the readers of a call's files left out or read otherwise than written, and what its writers
// left out of the files they wrote or wrote otherwise than held, as the result envelope carries it
// after its value (or its error): a list of (target, message) records, only when the call has
// any. A caller that reads the value alone reads the envelope as before.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_helper/codec.hpp"
#include "kyr_helper/reader_warnings.hpp"

KYR_CODEC_RECORD(kyr_helper::tracing::ReaderWarning, target, message);

namespace kyr3_api {

using ReaderWarningAbi = kyr_helper::tracing::ReaderWarning;

/// Appends the warnings after an envelope's value or error; nothing when there are none. Their
/// texts go as UTF-8, whatever reached the list.
inline void append_reader_warnings(std::vector<std::uint8_t>& envelope, const std::vector<ReaderWarningAbi>& warnings) {
  if (warnings.empty()) return;
  kyr_helper::codec::Writer w(envelope);
  kyr_helper::codec::write_count(w, warnings.size());
  for (const auto& warning : warnings) {
    kyr_helper::codec::encode(w, kyr_helper::codec::lossy_utf8(warning.target));
    kyr_helper::codec::encode(w, kyr_helper::codec::lossy_utf8(warning.message));
  }
}

namespace detail {
/// A text of the envelope as it stands, what is not UTF-8 replaced by U+FFFD.
inline std::optional<std::string> lossy_text(kyr_helper::codec::Reader& r) {
  const auto n = kyr_helper::codec::read_count(r);
  if (!n) return std::nullopt;
  const auto bytes = r.take(*n);
  if (!bytes) return std::nullopt;
  return kyr_helper::codec::lossy_utf8(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}
} // namespace detail

/// The warnings that follow a value or error at the reader's position: none when the envelope
/// ends there; nullopt when what follows is not a list of warnings filling the rest. A text that
/// is not UTF-8 is read with U+FFFD in place of what it cannot, so that the value stays.
inline std::optional<std::vector<ReaderWarningAbi>> read_reader_warnings(kyr_helper::codec::Reader& after_value) {
  if (after_value.remaining() == 0) return std::vector<ReaderWarningAbi>{};
  const auto count = kyr_helper::codec::read_count(after_value);
  if (!count) return std::nullopt;
  std::vector<ReaderWarningAbi> warnings;
  // Every warning takes at least its two counts: the declared count is checked against the bytes.
  if (*count > after_value.remaining() / 16) return std::nullopt;
  warnings.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto target = detail::lossy_text(after_value);
    if (!target) return std::nullopt;
    auto message = detail::lossy_text(after_value);
    if (!message) return std::nullopt;
    warnings.push_back(ReaderWarningAbi{std::move(*target), std::move(*message)});
  }
  if (after_value.remaining() != 0) return std::nullopt;
  return warnings;
}

} // namespace kyr3_api
