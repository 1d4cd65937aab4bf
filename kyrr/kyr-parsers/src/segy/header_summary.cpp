/*
 * Builds a summary of a SEG-Y file's headers, leaving the samples out. parse_header checks the
 * path, resolves it inside the root directory and opens the file with full headers; the opened
 * file then moves into segy_header_summary. That function first queries the file for index ranges,
 * grid placement and header text, and only then takes it apart for the remaining headers.
 */
#include "kyr_parsers/segy/header_summary.hpp"

#include <span>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/segy/readers.hpp"

namespace kyr_parsers::segy {

namespace {
constexpr std::string_view kTarget = "kyr_parsers::segy";

std::optional<IndexPair> as_indices(std::optional<std::pair<std::size_t, std::size_t>> p) {
  if (!p) return std::nullopt;
  return IndexPair{p->first, p->second};
}
Vector3 as_vector(const Point& p) { return {p.x, p.y, p.z}; }
} // namespace

SegyHeaderSummary segy_header_summary(SegyFile file) {
  SegyHeaderSummary s;
  s.xline_min_max_idx = as_indices(file.xline_min_max_idx());
  s.inline_min_max_idx = as_indices(file.inline_min_max_idx());
  s.x_ensemble_min_max_idx = as_indices(file.x_ensemble_min_max_idx());
  s.y_ensemble_min_max_idx = as_indices(file.y_ensemble_min_max_idx());
  // The ranges hold positions in the trace list, not line numbers, so the numbers are looked up in
  // the trace headers at those positions. Without both ranges the recalculated fields stay unset.
  if (s.xline_min_max_idx && s.inline_min_max_idx) {
    const auto& traces = file.traces();
    const std::int32_t il_min = traces.at(s.inline_min_max_idx->first).header.inline_no;
    const std::int32_t il_max = traces.at(s.inline_min_max_idx->second).header.inline_no;
    const std::int32_t xl_min = traces.at(s.xline_min_max_idx->first).header.crossline_no;
    const std::int32_t xl_max = traces.at(s.xline_min_max_idx->second).header.crossline_no;
    // The placement a default reading would find, whatever settings opened the file.
    if (auto placement = get_o_u_v_for_geometry(file, SegySettings{}, il_min, il_max, xl_min, xl_max)) {
      s.recalculated_v = as_vector(placement->v);
      s.recalculated_u = as_vector(placement->u);
      s.recalculated_origin = as_vector(placement->origin);
    } else {
      // A grid that cannot be placed is only logged; the summary is still returned, without the
      // three recalculated vectors.
      KYR_DEBUG(kTarget, "No grid placement for the header summary: {}", placement.error().display());
    }
  }
  for (const auto& line : file.text_header_lines()) {
    // The newline goes between lines, so "A" and "B" give A, newline, B; empty lines at the start
    // add nothing.
    if (!s.text_header.empty()) s.text_header.push_back('\n');
    s.text_header += line;
  }
  // This consumes the file, so each query on it has to come earlier.
  auto parts = std::move(file).into_headers();
  s.tape_label = std::move(parts.tape_label);
  s.bin_header = parts.bin_header;
  s.extended_text_headers = std::move(parts.extended_headers);
  s.trace_data.reserve(parts.traces.size());
  for (const auto& t : parts.traces) s.trace_data.push_back(t.header);
  s.bin_header_text = pemo_segy_in::bin_header_text(s.bin_header);
  s.default_prop_name = "trace_data";
  return s;
}

Result<std::vector<SegyHeaderSummary>> parse_header(std::filesystem::path root, std::string_view file_path,
                                                    const SegySettings& settings) {
  KYR_SPAN(span, kTarget, "parse_header");
  const std::string joined = (root / std::filesystem::path(file_path)).string();
  // The whole joined path is tested, so a root that is not valid UTF-8 fails too, though the error
  // names only file_path.
  if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size())))
    return kyr_helper::fail(ParserError(kyr_helper::parser_error::InvalidFile{std::string(file_path)}));
  // The name stays inside the root directory like every file a reader opens.
  KYR_TRY(auto path, kyr_parsers::file_path(InputDirectory{std::move(root)}, file_path));
  pemo_segy_in::OpenFailure failure;
  auto file = SegyFile::open(path, settings, pemo_segy_in::ScannedSamples::Drop, pemo_segy_in::ScannedHeaders::Full,
                             &failure);
  if (!file)
    return std::unexpected(in_segy_file(std::move(file).error(), file_path, {failure.trace, std::nullopt, failure.file_end}));
  std::vector<SegyHeaderSummary> out;
  out.push_back(segy_header_summary(std::move(*file)));
  return out;
}

} // namespace kyr_parsers::segy
