#pragma once
// An opened SEG-Y file: its decoded headers, the traces the scan kept and a lookup of traces by
// (crossline, inline). The file is read with positional reads into bounded buffers, never mapped:
// a file that shrinks while open gives errors, not a crash.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kyr_helper/uninitialized_allocator.hpp"
#include "pemo_segy_in/records.hpp"
#include "pemo_segy_in/samples.hpp"

namespace pemo_segy_in {

/// The scanned traces, in file order.
using TraceList = std::vector<SegyTrace, kyr_helper::UninitializedAllocator<SegyTrace>>;

/// What a reader of a whole survey needs of a trace: its inline and crossline numbers, its
/// horizontal position, its length and where its samples lie. A sixth of the memory of a whole
/// header, which counts for files of millions of short traces.
struct TraceKey {
  std::uint64_t data_start = 0;
  std::uint64_t data_len = 0;
  std::int32_t inline_no = 0;
  std::int32_t crossline_no = 0;
  std::int32_t x_ensemble = 0;
  std::int32_t y_ensemble = 0;
  std::uint16_t no_samples = 0;
  std::int16_t coordinate_scalar = 0;

  static TraceKey of(const TraceHeader& h, std::uint64_t data_start, std::uint64_t data_len) {
    return {data_start, data_len, h.inline_no, h.crossline_no, h.x_ensemble, h.y_ensemble, h.no_samples,
            h.coordinate_scalar};
  }
  static TraceKey of(const SegyTrace& t) { return of(t.header, t.data_start, t.data_len); }
  friend bool operator==(const TraceKey&, const TraceKey&) = default;
};
using KeyList = std::vector<TraceKey, kyr_helper::UninitializedAllocator<TraceKey>>;

/// A read-only file handle with positional reads.
class ReadOnlyFile {
public:
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  ReadOnlyFile& operator=(ReadOnlyFile&& o) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  /// The size when the file was opened.
  std::uint64_t size() const { return size_; }
  /// Reads exactly out.size() bytes at `offset`; ShortSEGY when the file ends before.
  Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
  ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

/// Decodes one trace header (exactly 240 bytes, else TraceHeaderLength) at scan position `pos`.
Result<TraceHeader> decode_trace_header(std::span<const std::uint8_t> bytes, const BinHeader& bin,
                                        const SegySettings& settings, std::uint64_t pos);
/// Decodes the binary header (exactly 400 bytes, else BinHeaderLength); an unknown sample format
/// code is told with the file's name `file_name` (when given) and its bytes.
Result<BinHeader> decode_bin_header(std::span<const std::uint8_t> bytes, const SegySettings& settings,
                                    std::string_view file_name = {});
/// Decodes a tape label from its 128 bytes.
Result<TapeLabel> decode_tape_label(std::span<const std::uint8_t> bytes);

/// A trace dropped by the scan that the caller should hear of.
struct DroppedTraces {
  std::uint64_t first_position = 0; ///< scan position of the first trace dropped
  std::uint64_t count = 0;          ///< traces dropped
  std::string reason;
};

/// What the scan does with the samples it reads along with the headers of short traces (which
/// come out of one read of many neighbouring traces).
enum class ScannedSamples {
  Drop, ///< only the headers are kept
  Keep, ///< the sample bytes read are kept too, for a reader that wants every trace's samples
};

/// What the scan keeps of each trace header.
enum class ScannedHeaders {
  Full, ///< the whole decoded header: traces()
  Keys, ///< only the trace's key: keys(); traces() stays empty
};

/// Sample bytes of a trace that the scan kept: `bytes` are the file's bytes
/// [data_start, data_start + bytes.size()) of the trace; empty when none were kept.
struct KeptSamples {
  std::span<const std::uint8_t> bytes;
};

/// Where the opening of a file failed: the trace (from 1, in file order) at which the scan
/// stopped, or the size of a file that ends within its headers.
struct OpenFailure {
  std::optional<std::uint64_t> trace;
  std::optional<std::uint64_t> file_end;
};

class SegyFile {
public:
  /// Opens and scans a file. The scan reads the headers and, where traces are short, the
  /// samples between them, which it keeps when asked; it decodes no sample. A failure's place
  /// goes to `failed_at` when given.
  static Result<SegyFile> open(const std::filesystem::path& path, SegySettings settings,
                               ScannedSamples samples = ScannedSamples::Drop,
                               ScannedHeaders headers = ScannedHeaders::Full, OpenFailure* failed_at = nullptr);

  SegyFile(SegyFile&&) noexcept = default;
  SegyFile& operator=(SegyFile&&) noexcept = default;

  const SegySettings& settings() const { return settings_; }
  const std::string& text_header() const { return text_header_; }
  const std::vector<std::string>& extended_headers() const { return extended_headers_; }
  const std::optional<TapeLabel>& tape_label() const { return tape_label_; }
  const BinHeader& bin_header() const { return bin_header_; }
  /// The scanned traces in file order, where the scan kept whole headers (else empty).
  const TraceList& traces() const { return traces_; }
  /// The traces' keys in file order, where the scan kept keys only (else empty).
  const KeyList& keys() const { return keys_; }
  /// Traces the scan kept, whichever form it kept them in.
  std::size_t trace_count() const { return full_headers() ? traces_.size() : keys_.size(); }
  /// The key of trace i of the list (i < trace_count()), whichever form the scan kept.
  TraceKey key(std::size_t i) const { return full_headers() ? TraceKey::of(traces_[i]) : keys_[i]; }
  std::uint64_t file_size() const { return file_.size(); }
  /// The sample interval of the file's first trace header (its bytes 117-118), whether or not
  /// the scan keeps that trace: where the binary header gives none, the common tools take it.
  /// 0 where the file holds no trace.
  std::int16_t first_trace_sample_interval() const { return first_trace_sample_interval_; }
  /// Traces the scan left out silently in the past (a later failing header of a fixed-length
  /// file, the rest of a variable-length file); empty when none.
  const std::optional<DroppedTraces>& dropped() const { return dropped_; }
  /// Traces hidden in the lookup by a later trace with the same (crossline, inline).
  std::uint64_t hidden_duplicates() const { return hidden_duplicates_; }
  /// Scan position of the first trace hidden by a duplicate.
  std::optional<std::uint64_t> first_hidden_duplicate() const { return first_hidden_; }

  /// The text header in pieces of 80 characters (the last one holding the rest).
  std::vector<std::string> text_header_lines() const;

  /// The trace with this (crossline, inline), the later one of duplicates; null when none or
  /// where the scan kept keys only.
  const SegyTrace* trace_at(std::int32_t crossline, std::int32_t inline_no) const;
  /// The key of the trace with this (crossline, inline), the later one of duplicates.
  std::optional<TraceKey> key_at(std::int32_t crossline, std::int32_t inline_no) const;
  /// Position in the trace list of the trace with this (crossline, inline).
  std::optional<std::size_t> trace_index_at(std::int32_t crossline, std::int32_t inline_no) const;

  /// (index of a smallest, index of a largest) number over the traces the lookup holds, in list
  /// order: the first trace with the smallest number, the last with the largest. None when empty.
  std::optional<std::pair<std::size_t, std::size_t>> xline_min_max_idx() const;
  std::optional<std::pair<std::size_t, std::size_t>> inline_min_max_idx() const;
  /// Over the list: the first smallest, the last largest.
  std::optional<std::pair<std::size_t, std::size_t>> x_ensemble_min_max_idx() const;
  std::optional<std::pair<std::size_t, std::size_t>> y_ensemble_min_max_idx() const;

  /// Effective format, byte order and datum size.
  SampleFormatCode sample_format() const { return bin_header_.sample_format_code; }
  bool little_endian() const { return settings_.override_to_le.value_or(bin_header_.binary_flag_direction_is_le); }
  std::size_t datum_bytes() const { return datum_size(sample_format()); }

  /// Every step_by-th sample of a trace as floats.
  Result<std::vector<float>> trace_data(const SegyTrace& trace) const;
  /// One sample (index counts stored samples; step_by does not apply).
  Result<float> trace_sample(const SegyTrace& trace, std::uint64_t index) const;
  /// Samples [first, first + out.size()) of a trace into `out`, with `scratch` as the byte
  /// buffer; TracePointOutOfBounds when the run leaves the trace or the file.
  Status read_samples(const SegyTrace& trace, std::uint64_t first, std::span<float> out,
                      std::vector<std::uint8_t>& scratch) const {
    return read_samples(TraceKey::of(trace), first, out, scratch);
  }
  Status read_samples(const TraceKey& trace, std::uint64_t first, std::span<float> out,
                      std::vector<std::uint8_t>& scratch) const;

  /// Exactly out.size() bytes of the file at `offset` (ShortSEGY when the file ends before): for
  /// readers that gather the samples of many traces in one read.
  Status read_bytes(std::uint64_t offset, std::span<std::uint8_t> out) const { return file_.read_at(offset, out); }

  /// The sample bytes the scan kept of trace `index` of the trace list (all of its data_len
  /// bytes, or none).
  KeptSamples kept_samples(std::size_t index) const {
    if (index >= kept_.size() || kept_[index].len == 0) return {};
    return {std::span<const std::uint8_t>(kept_chunks_[kept_[index].chunk].get() + kept_[index].offset,
                                          kept_[index].len)};
  }
  /// Gives the kept sample bytes back (traces then read their samples from the file).
  void release_kept_samples() {
    kept_.clear();
    kept_.shrink_to_fit();
    kept_chunks_.clear();
    kept_chunks_.shrink_to_fit();
  }

  /// Takes the file apart: text header, extended headers, tape label, binary header, traces
  /// (where the scan kept whole headers).
  struct Headers {
    std::string text_header;
    std::vector<std::string> extended_headers;
    std::optional<TapeLabel> tape_label;
    BinHeader bin_header;
    TraceList traces;
  };
  Headers into_headers() &&;

private:
  explicit SegyFile(ReadOnlyFile f) : file_(std::move(f)) {}
  bool full_headers() const { return scanned_headers_ == ScannedHeaders::Full; }
  /// f(list) on the list the scan fills, whichever form it keeps.
  template <typename F>
  void with_list(F f) {
    if (full_headers()) f(traces_);
    else f(keys_);
  }
  /// Trace i of the list, from its decoded header.
  void put(std::size_t i, const TraceHeader& h, std::uint64_t data_start, std::uint64_t data_len) {
    if (full_headers()) traces_[i] = SegyTrace{h, data_start, data_len};
    else keys_[i] = TraceKey::of(h, data_start, data_len);
  }
  Status scan(std::uint64_t first_offset);
  /// The blocks of trace headers that the scan of variable-length traces decodes ahead.
  class TraceBlocks;
  /// The state of one scan of fixed-length traces.
  class FixedScan;
  /// The scan of a file of fixed-length traces: n traces of trace_size bytes from `first` on,
  /// data_len sample bytes each. `kept_trace`: where samples are kept, the largest trace whose
  /// samples come with its header. `take` completes a decoded header and says whether the scan
  /// keeps its trace.
  Status scan_fixed(std::uint64_t first, std::uint64_t n, std::uint64_t trace_size, std::uint64_t data_len,
                    std::uint64_t kept_trace, const std::function<bool(TraceHeader&)>& take);
  void build_lookup();
  /// Whether trace i of the list is the one the lookup gives for its (crossline, inline).
  bool in_lookup(std::size_t i) const;

  struct KeyHash {
    std::size_t operator()(std::pair<std::int32_t, std::int32_t> k) const noexcept {
      return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.first)) << 32) |
                                        static_cast<std::uint32_t>(k.second));
    }
  };

  /// Where a trace's kept sample bytes lie: `len` bytes at `offset` of chunk `chunk`.
  struct KeptRef {
    std::uint32_t chunk = 0;
    std::uint32_t len = 0;
    std::uint64_t offset = 0;
  };

  ReadOnlyFile file_;
  SegySettings settings_;
  ScannedSamples scanned_samples_ = ScannedSamples::Drop;
  ScannedHeaders scanned_headers_ = ScannedHeaders::Full;
  /// The bytes before a trace's samples: its header and, in revision 2, the additional ones.
  std::uint64_t trace_header_bytes_ = 240;
  std::vector<KeptRef, kyr_helper::UninitializedAllocator<KeptRef>> kept_; ///< per trace of the list, when samples are kept
  std::vector<std::unique_ptr<std::uint8_t[]>> kept_chunks_;
  std::string text_header_;
  std::vector<std::string> extended_headers_;
  std::optional<TapeLabel> tape_label_;
  BinHeader bin_header_;
  TraceList traces_;
  KeyList keys_;
  /// Trace lookup by (crossline, inline): position in the list + 1, 0 for none. A table of the
  /// numbers' ranges where the traces fill them well, else a hash map.
  struct DenseLookup {
    std::int64_t min_xl = 0, min_il = 0;
    std::uint64_t n_xl = 0, n_il = 0;
    std::vector<std::uint64_t, kyr_helper::UninitializedAllocator<std::uint64_t>> slots; ///< inline by inline, crossline fastest
  };
  std::optional<DenseLookup> dense_;
  std::unordered_map<std::pair<std::int32_t, std::int32_t>, std::uint64_t, KeyHash> lookup_;
  std::optional<DroppedTraces> dropped_;
  /// The trace (from 1) at which a failed scan stopped.
  std::optional<std::uint64_t> failed_trace_;
  std::uint64_t hidden_duplicates_ = 0;
  std::optional<std::uint64_t> first_hidden_;
  std::int16_t first_trace_sample_interval_ = 0;
};

} // namespace pemo_segy_in
