#pragma once
// The SEG-Y output layer: creates one new file and writes it front to back (optional tape label,
// textual header, binary header, then trace after trace), converting every number to the sample
// format and byte order that the binary header names and refusing values that do not fit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pemo_segy_in/records.hpp"

namespace pemo_segy_out {

using pemo_segy_in::BinHeader;
using pemo_segy_in::SampleFormatCode;
using pemo_segy_in::SegySettings;
using pemo_segy_in::SegyTrace;
using pemo_segy_in::TapeLabel;
using pemo_segy_in::TraceHeader;
using kyr_helper::Result;
using kyr_helper::Status;

/// One value converted to a format's bytes in the given byte order (appended to `out`), or
/// BitConversionError "Cannot convert {} to bytes" (and the refusals of unwritable formats).
Status value_to_bytes(std::int64_t v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out);
Status value_to_bytes(float v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out);
Status value_to_bytes(double v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out);

/// The 128-byte tape label, the 400-byte binary header and the 240-byte trace header.
std::vector<std::uint8_t> tape_label_bytes(const TapeLabel& t);
std::vector<std::uint8_t> bin_header_bytes(const BinHeader& h);
Result<std::vector<std::uint8_t>> trace_header_bytes(const TraceHeader& h, const SegySettings& s, bool le);
/// The text padded with blanks to 3200 bytes; InvalidHeader "Invalid TextHeader: Too long: {}".
Result<std::vector<std::uint8_t>> write_text_header(std::string_view text);
/// All samples of a trace in the binary header's format and byte order.
template <typename T>
Result<std::vector<std::uint8_t>> samples_to_bytes(std::span<const T> samples, SampleFormatCode f, bool le);

class SegyOutputFile {
public:
  /// Creates a new file (an existing one fails with StdIoError and stays untouched) and writes
  /// the tape label (when given), the textual and the binary header.
  static Result<SegyOutputFile> create(const std::filesystem::path& path, SegySettings settings,
                                       std::string_view text_header, BinHeader bin,
                                       std::optional<TapeLabel> tape_label);
  SegyOutputFile(SegyOutputFile&& o) noexcept;
  SegyOutputFile& operator=(SegyOutputFile&&) = delete;
  SegyOutputFile(const SegyOutputFile&) = delete;
  ~SegyOutputFile();

  /// Appends one trace: at most 65535 samples (LongDataVector), as many as either header declares
  /// (BadDataVector). Header and samples are converted before anything is written, so a refused
  /// trace leaves the file as it was.
  template <typename T>
  Result<SegyTrace> add_trace(const TraceHeader& header, std::optional<std::span<const std::uint8_t>> extra,
                              std::span<const T> samples);

  const std::vector<SegyTrace>& traces() const { return traces_; }
  const BinHeader& bin_header() const { return bin_; }
  /// Writes what is held back and flushes the file to disk: the file is whole only after this
  /// (dropping the file writes what is held back too, without a word on a failure).
  Status sync();

private:
  SegyOutputFile(int fd, SegySettings s, BinHeader b) : fd_(fd), settings_(std::move(s)), bin_(b) {}
  /// Appends bytes to the file, held back up to kHeldBytes so that traces go out in few writes.
  Status write_all(std::span<const std::uint8_t> bytes);
  Status write_held();
  Status write_out(std::span<const std::uint8_t> bytes);
  static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

  int fd_ = -1;
  SegySettings settings_;
  BinHeader bin_;
  std::uint64_t offset_ = 0; // the bytes appended, held back or written
  std::vector<SegyTrace> traces_;
  std::vector<std::uint8_t> held_;
};

extern template Result<SegyTrace> SegyOutputFile::add_trace<float>(const TraceHeader&, std::optional<std::span<const std::uint8_t>>, std::span<const float>);
extern template Result<SegyTrace> SegyOutputFile::add_trace<double>(const TraceHeader&, std::optional<std::span<const std::uint8_t>>, std::span<const double>);
extern template Result<SegyTrace> SegyOutputFile::add_trace<std::int64_t>(const TraceHeader&, std::optional<std::span<const std::uint8_t>>, std::span<const std::int64_t>);

} // namespace pemo_segy_out
