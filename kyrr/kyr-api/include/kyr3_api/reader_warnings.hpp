#pragma once
// What the readers of a call's files left out or read otherwise than written, as the result
// envelope carries it after its value (or its error): a list of (target, message) records, only
// when the call has any. A caller that reads the value alone reads the envelope as before.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kyr_helper/codec.hpp"
#include "kyr_helper/reader_warnings.hpp"

KYR_CODEC_RECORD(kyr_helper::tracing::ReaderWarning, target, message);

namespace kyr3_api {

using ReaderWarningAbi = kyr_helper::tracing::ReaderWarning;

/// Appends the warnings after an envelope's value or error; nothing when there are none.
inline void append_reader_warnings(std::vector<std::uint8_t>& envelope, const std::vector<ReaderWarningAbi>& warnings) {
  if (warnings.empty()) return;
  kyr_helper::codec::Writer w(envelope);
  kyr_helper::codec::encode(w, warnings);
}

/// The warnings that follow a value or error at the reader's position: none when the envelope
/// ends there; nullopt when what follows is not a list of warnings filling the rest.
inline std::optional<std::vector<ReaderWarningAbi>> read_reader_warnings(kyr_helper::codec::Reader& after_value) {
  if (after_value.remaining() == 0) return std::vector<ReaderWarningAbi>{};
  auto warnings = kyr_helper::codec::decode<std::vector<ReaderWarningAbi>>(after_value);
  if (!warnings || after_value.remaining() != 0) return std::nullopt;
  return std::move(*warnings);
}

} // namespace kyr3_api
