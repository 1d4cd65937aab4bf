#pragma once
// The summary of a SEG-Y file's headers that a user inspects before an upload: every header of
// the file, the header of every trace, the trace indices at the ends of the inline, crossline and
// ensemble ranges, the grid placement recomputed from the corner traces, and the binary header as
// display text. No sample is read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_helper/codec.hpp"
#include "kyr_parsers/input.hpp"
#include "pemo_segy_in/records_codec.hpp"
#include "pemo_segy_in/segy_file.hpp"

namespace kyr_parsers::segy {

using IndexPair = std::pair<std::uint64_t, std::uint64_t>;
using Vector3 = std::array<double, 3>;

/// The fields in the order in which the record crosses the exported interface.
struct SegyHeaderSummary {
  std::optional<pemo_segy_in::TapeLabel> tape_label;
  /// The textual header as lines of 80 characters joined by line feeds.
  std::string text_header;
  pemo_segy_in::BinHeader bin_header;
  std::vector<std::string> extended_text_headers;
  /// The header of every trace the scan kept, in file order.
  std::vector<pemo_segy_in::TraceHeader> trace_data;
  std::optional<IndexPair> xline_min_max_idx;
  std::optional<IndexPair> inline_min_max_idx;
  std::optional<IndexPair> x_ensemble_min_max_idx;
  std::optional<IndexPair> y_ensemble_min_max_idx;
  /// Grid axes and origin from the corner traces (with the default reading settings); zero
  /// vectors and no origin when they cannot be found.
  Vector3 recalculated_v{};
  Vector3 recalculated_u{};
  std::optional<Vector3> recalculated_origin;
  std::string bin_header_text;
  std::string default_prop_name;
  friend bool operator==(const SegyHeaderSummary&, const SegyHeaderSummary&) = default;
};

/// The summary of an opened file, which it consumes (and closes). Never fails.
SegyHeaderSummary segy_header_summary(pemo_segy_in::SegyFile file);

/// Opens `file_path` under `root` with `settings` and summarises it: a list of exactly one
/// summary. A joined path that is not valid UTF-8 fails with InvalidFile; the input layer's
/// failures pass unchanged; a file that does not open or scan is named in the text with the
/// place where the scan stopped (see in_segy_file).
Result<std::vector<SegyHeaderSummary>> parse_header(std::filesystem::path root, std::string_view file_path,
                                                    const pemo_segy_in::SegySettings& settings);

} // namespace kyr_parsers::segy

KYR_CODEC_RECORD(kyr_parsers::segy::SegyHeaderSummary, tape_label, text_header, bin_header, extended_text_headers,
                 trace_data, xline_min_max_idx, inline_min_max_idx, x_ensemble_min_max_idx, y_ensemble_min_max_idx,
                 recalculated_v, recalculated_u, recalculated_origin, bin_header_text, default_prop_name);
