#include "pemo_segy_in/segy_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace pemo_segy_in {

namespace {
constexpr std::string_view kTarget = "pemo_segy_in";
constexpr std::uint64_t kTextHeaderBytes = 3200;
constexpr std::uint64_t kBinHeaderBytes = 400;
constexpr std::uint64_t kTraceHeaderBytes = 240;
constexpr std::uint64_t kTapeLabelBytes = 128;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

/// Maps the whole pages of [p, p + bytes) writable in one call, ahead of a thread filling them,
/// instead of one page fault per page as the writes reach them. Only a speed-up: a system
/// without the call, or a failing call, leaves the pages to fault as usual.
void prefault_for_write([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}
} // namespace

// ---- ReadOnlyFile ----

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return segy_fail(segy_error::MapFile{errno_text(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return segy_fail(segy_error::MapFile{errno_text(e)});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return segy_fail(segy_error::MapFile{errno_text(EINVAL)});
  }
  return ReadOnlyFile(fd, static_cast<std::uint64_t>(st.st_size));
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return segy_fail(segy_error::StdIoError{errno_text(errno)});
    }
    if (n == 0) return segy_fail(segy_error::ShortSEGY{offset + done, offset + out.size()});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// ---- Header decoding ----

namespace {

struct ByteView {
  const std::uint8_t* p;
  bool le;
  // Inlined into the header decoder, which reads about a hundred fields per trace.
  [[gnu::always_inline]] std::uint16_t u16(std::size_t off) const {
    std::uint16_t v;
    std::memcpy(&v, p + off, sizeof v);
    return le == (std::endian::native == std::endian::little) ? v : std::byteswap(v);
  }
  [[gnu::always_inline]] std::uint32_t u32(std::size_t off) const {
    std::uint32_t v;
    std::memcpy(&v, p + off, sizeof v);
    return le == (std::endian::native == std::endian::little) ? v : std::byteswap(v);
  }
  double f64(std::size_t off) const {
    std::uint64_t v;
    std::memcpy(&v, p + off, sizeof v);
    return std::bit_cast<double>(le == (std::endian::native == std::endian::little) ? v : std::byteswap(v));
  }
};

template <typename K>
struct BinFieldReader;

/// The byte order of a binary header. Bytes 96-99 (file bytes 3297-3300) hold the integer
/// 16909060 (0x01020304) in the file's own order: 01 02 03 04 in a big-endian file, 04 03 02 01
/// in a little-endian one. Files of our earlier writers hold the constant the other way round
/// (01 02 03 04 in little-endian files); the sample format code (bytes 24-25, a small number
/// whose bytes read swapped are 256 or more) tells them apart: where it is a format only in the
/// other order, that order is the file's. Without either form of the constant: big-endian.
bool header_is_little_endian(std::span<const std::uint8_t> bytes) {
  const bool forward = bytes[96] == 1 && bytes[97] == 2 && bytes[98] == 3 && bytes[99] == 4;
  const bool backward = bytes[96] == 4 && bytes[97] == 3 && bytes[98] == 2 && bytes[99] == 1;
  if (!forward && !backward) return false;
  const bool le = backward;
  const auto format_in = [&](bool little) {
    return sample_format_from_bits(ByteView{bytes.data(), little}.u16(24)).has_value();
  };
  if (!format_in(le) && format_in(!le)) return !le;
  return le;
}

/// Revision 2's extended sample interval: bytes 72-79 (file bytes 3273-3280), an IEEE double;
/// 0 when absent. Our earlier writer put it at bytes 80-87 (3281-3288, which the standard gives
/// the original field recording's interval), with nothing at 72 and no original interval at
/// 18, always a fraction whose nearest whole value is the 16-bit interval at 16: such a value
/// is taken where 72-79 hold none.
double extended_sample_interval(const ByteView& b) {
  const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
  const double standard = b.f64(72);
  if (usable(standard)) return standard;
  if (standard != 0) return 0;
  const double earlier = b.f64(80);
  if (usable(earlier) && earlier != std::floor(earlier) && b.u16(18) == 0 && earlier <= 65535.0 &&
      std::max(1.0, std::round(earlier)) == b.u16(16))
    return earlier;
  return 0;
}

} // namespace

Result<BinHeader> decode_bin_header(std::span<const std::uint8_t> bytes, const SegySettings& settings,
                                    std::string_view file_name) {
  if (bytes.size() != kBinHeaderBytes) return segy_fail(segy_error::BinHeaderLength{bytes.size()});
  BinHeader h;
  h.binary_flag_direction_is_le = settings.override_to_le.value_or(header_is_little_endian(bytes));
  const ByteView b{bytes.data(), h.binary_flag_direction_is_le};
  if (settings.override_trace_format) {
    h.sample_format_code = *settings.override_trace_format;
  } else {
    auto format = sample_format_from_bits(b.u16(24));
    if (!format) {
      // A little-endian file without the byte-order marker at bytes 96-99 reads as big-endian;
      // when the swapped code is a format, say so.
      std::string text = format.error().display();
      const ByteView swapped{bytes.data(), !b.le};
      bool swapped_is_format = false;
      if (!settings.override_to_le)
        if (auto other = sample_format_from_bits(swapped.u16(24))) {
          swapped_is_format = true;
          text += fmt::format(
              " The byte order may be wrong: read {}-endian, the sample format code is {} ({}); set the byte order "
              "in the SEG-Y settings",
              swapped.le ? "little" : "big", swapped.u16(24), code_name(*other));
        }
      // Otherwise what the value means, so that a damaged header (or a file that is no SEG-Y) can
      // be told from a wrong setting.
      if (!swapped_is_format)
        text += fmt::format(
            " The sample format code is {}, which is no SEG-Y sample format: the file is not SEG-Y or its binary "
            "header is damaged; a known format can be set in the SEG-Y settings",
            b.u16(24));
      text += fmt::format(" ({}{}binary header bytes 3225-3226, the sample format code)", file_name,
                          file_name.empty() ? "" : ": ");
      format.error().context(std::move(text));
      // The text names the file and the bytes: the report is placed in the file as it stands.
      if (!file_name.empty()) format.error().in_input({std::string(file_name), std::nullopt, std::nullopt});
      return std::unexpected(std::move(format).error());
    }
    h.sample_format_code = *format;
  }
  if (settings.override_coordinate_units) h.measurement_system = *settings.override_coordinate_units;
  else h.measurement_system = code_from_bits<MeasurementSystem>(b.u16(54));
  h.segy_revision_number = {bytes[300], bytes[301]};
  // Revision 0 has no fixed-length flag (its traces all hold the binary header's sample count);
  // the bytes are unassigned there and may hold anything.
  if (h.segy_revision_number[0] == 0 && b.u16(20) != 0) {
    h.fixed_length_trace_flag = FixedLengthTraces::Yes;
  } else {
    KYR_TRY(h.fixed_length_trace_flag, fixed_length_from_bits(b.u16(302)));
  }
  h.job_id = b.u32(0);
  h.line_number = b.u32(4);
  h.reel_number = b.u32(8);
  h.no_traces = b.u16(12);
  h.no_aux_traces = b.u16(14);
  h.sample_interval = b.u16(16);
  h.sample_interval_original = b.u16(18);
  if (h.segy_revision_number[0] >= 2) h.extended_sample_interval = extended_sample_interval(b);
  h.no_samples = b.u16(20);
  h.no_samples_original = b.u16(22);
  h.ensemble_fold = b.u16(26);
  h.sorting_code = code_from_bits<TraceSortingCode>(b.u16(28));
  h.vertical_sum = b.u16(30);
  h.sweep_frequency_start = b.u16(32);
  h.sweep_frequency_end = b.u16(34);
  h.sweep_length = b.u16(36);
  h.sweep_type = code_from_bits<SweepType>(b.u16(38));
  h.sweep_channel_trace_no = b.u16(40);
  h.sweep_taper_at_start = b.u16(42);
  h.sweep_taper_at_end = b.u16(44);
  h.taper_type = code_from_bits<TaperType>(b.u16(46));
  h.correlated_traces = code_from_bits<CorrelatedTraces>(b.u16(48));
  h.binary_gain_recovered = code_from_bits<BinaryGainRecovered>(b.u16(50));
  h.amplitude_recovery_method = code_from_bits<AmplitudeRecoveryMethod>(b.u16(52));
  h.impulse_signal_polarity = code_from_bits<ImpulseSignalPolarity>(b.u16(56));
  h.vibratory_polarity_code = code_from_bits<VibratoryPolarityCode>(b.u16(58));
  // Bytes 3505-3506 of the file: the number of extended textual headers.
  h.extended_header_count = b.u16(304);
  h.time_basis_code = code_from_bits<TimeBasisCode>(b.u16(310));
  return h;
}

Result<TapeLabel> decode_tape_label(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kTapeLabelBytes) return segy_fail(segy_error::TryFromSlice{"could not convert slice to array"});
  TapeLabel t;
  const auto copy = [&](auto& dst, std::size_t off) { std::memcpy(dst.data(), bytes.data() + off, dst.size()); };
  copy(t.storage_unit_seq_no, 0);
  copy(t.segy_revision_no, 4);
  copy(t.storage_unit_structure, 9);
  copy(t.binding_number, 15);
  copy(t.producing_organisation_code, 29);
  copy(t.creation_date, 39);
  copy(t.serial_number, 50);
  copy(t.external_label, 68);
  copy(t.recording_entity, 80);
  copy(t.extra, 104);
  // The block size: decimal digits after an optional "+", nothing else.
  const auto block = bytes.subspan(19, 10);
  const std::string as_text = utf8_lossy(block);
  if (as_text.size() != block.size() || as_text.find("\xEF\xBF\xBD") != std::string::npos)
    return segy_fail(segy_error::TryFromUtf8{"invalid utf-8 sequence in tape label block size"});
  auto r = kyr_helper::parse_u32(as_text);
  if (!r) return segy_fail(segy_error::InvalidHeader{r.error().display()});
  t.max_block_size = *r;
  return t;
}

namespace {

struct TraceDecodeContext {
  const BinHeader& bin;
  const SegySettings& settings;
  BlockDecoder coord;
  SampleFormatCode coord_format;
};

/// A coordinate: integer formats exactly, floating-point ones truncated toward zero.
Result<std::int32_t> decode_coord(const TraceDecodeContext& c, const std::uint8_t* p) {
  const ByteView b{p, c.bin.binary_flag_direction_is_le};
  switch (c.coord_format) {
  case SampleFormatCode::Int32: return static_cast<std::int32_t>(b.u32(0));
  case SampleFormatCode::UInt32: {
    const std::uint32_t u = b.u32(0);
    if (u > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      return segy_fail(segy_error::FloatConversion{static_cast<float>(u), c.coord_format});
    return static_cast<std::int32_t>(u);
  }
  default: break;
  }
  float v = 0;
  c.coord(p, 1, &v);
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return segy_fail(segy_error::FloatConversion{v, c.coord_format});
  return static_cast<std::int32_t>(v);
}

template <typename K, typename T>
Status read_trace_field(const TraceDecodeContext& c, const ByteView& b, int off, T& out) {
  if (off < 0) return {};
  const auto o = static_cast<std::size_t>(off);
  if constexpr (std::is_same_v<K, field::I32>) out = static_cast<std::int32_t>(b.u32(o));
  else if constexpr (std::is_same_v<K, field::I16>) out = static_cast<std::int16_t>(b.u16(o));
  else if constexpr (std::is_same_v<K, field::U16>) out = b.u16(o);
  else if constexpr (std::is_same_v<K, field::Coord>) {
    KYR_TRY(out, decode_coord(c, b.p + o));
  } else if constexpr (std::is_same_v<K, field::Capped<3>>) out = capped_code(b.u16(o), 3);
  else if constexpr (std::is_same_v<K, field::Capped<4>>) out = capped_code(b.u16(o), 4);
  else if constexpr (std::is_same_v<K, field::Capped<5>>) out = capped_code(b.u16(o), 5);
  else if constexpr (std::is_same_v<K, field::Capped<10>>) out = capped_code(b.u16(o), 10);
  else if constexpr (std::is_same_v<K, field::Window<9>>) out = window_code(b.u16(o), 9);
  else if constexpr (std::is_same_v<K, field::Window<7>>) out = window_code(b.u16(o), 7);
  else if constexpr (std::is_same_v<K, field::Dir3>) {
    for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(b.u16(o + 2 * i));
  } else if constexpr (std::is_same_v<K, field::Bytes8>) {
    for (std::size_t i = 0; i < 8; ++i) out[i] = b.le ? b.p[o + i] : b.p[o + 7 - i];
  } else {
    out = code_from_bits<T>(b.u16(o));
  }
  return {};
}

} // namespace

Result<TraceHeader> decode_trace_header(std::span<const std::uint8_t> bytes, const BinHeader& bin,
                                        const SegySettings& settings, std::uint64_t pos) {
  if (bytes.size() != kTraceHeaderBytes) return segy_fail(segy_error::TraceHeaderLength{bytes.size()});
  const SampleFormatCode coord_format = settings.override_coordinate_format.value_or(SampleFormatCode::Int32);
  KYR_TRY(auto coord, select_decoder(coord_format, bin.binary_flag_direction_is_le));
  const TraceDecodeContext c{bin, settings, coord, coord_format};
  const ByteView b{bytes.data(), bin.binary_flag_direction_is_le};
  TraceHeader h;
#define PEMO_READ_FIELD_(K, name, off) KYR_TRY_VOID(read_trace_field<K>(c, b, off, h.name));
  PEMO_SEGY_TRACE_HEADER_FIELDS(PEMO_READ_FIELD_)
#undef PEMO_READ_FIELD_
  if (settings.override_coordinate_scaling) h.coordinate_scalar = *settings.override_coordinate_scaling;
  if (settings.override_trace_id_code) h.trace_identification_code = *settings.override_trace_id_code;
  if (settings.override_dim_x) {
    std::int64_t order = 0;
    switch (settings.order_trace_by) {
    case OrderTraceBy::Default: order = static_cast<std::int64_t>(pos); break;
    case OrderTraceBy::TraceSequenceOnLine: order = h.trace_sequence_on_line; break;
    case OrderTraceBy::TraceSequenceInFile: order = h.trace_sequence_in_file; break;
    case OrderTraceBy::FieldRecordNo: order = h.field_record_no; break;
    case OrderTraceBy::TraceNo: order = h.trace_no; break;
    case OrderTraceBy::TraceNoInEnsemble: order = h.trace_no_in_ensemble; break;
    }
    const std::int64_t dim = *settings.override_dim_x;
    h.inline_no = static_cast<std::int32_t>(order / dim);
    h.crossline_no = static_cast<std::int32_t>(order % dim);
  } else {
    if (settings.inline_no_bidx > 236 || settings.crossline_no_bidx > 236)
      return segy_fail(segy_error::SEGYSettingsError{"Maximum permitted index value for trace header"});
    h.inline_no = static_cast<std::int32_t>(b.u32(settings.inline_no_bidx));
    h.crossline_no = static_cast<std::int32_t>(b.u32(settings.crossline_no_bidx));
  }
  if (settings.x_ensemble_bidx > 236 || settings.y_ensemble_bidx > 236)
    return segy_fail(segy_error::SEGYSettingsError{"Maximum permitted index value for trace header"});
  KYR_TRY(h.x_ensemble, decode_coord(c, bytes.data() + settings.x_ensemble_bidx));
  KYR_TRY(h.y_ensemble, decode_coord(c, bytes.data() + settings.y_ensemble_bidx));
  return h;
}

// ---- SegyFile ----

namespace {

/// The bytes a window holds: kept from window to window by the thread that reads them, never
/// cleared, so that a read costs neither an allocation nor a pass over the buffer before it.
class WindowBuffer {
public:
  /// Room for `n` bytes, the bytes held before lost.
  std::span<std::uint8_t> take(std::size_t n) {
    if (n > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      capacity_ = n;
    }
    size_ = n;
    return {data_.get(), n};
  }
  void clear() { size_ = 0; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

/// Reads trace headers through a window of the file: the headers of small traces come out of
/// one read of many traces instead of one system call each.
class HeaderWindow {
public:
  /// `buf`: where the window's bytes go (emptied here). `limit`: no read goes past this offset,
  /// where the caller needs no further header. `small_trace`: traces up to this size are read
  /// with their neighbours.
  HeaderWindow(const ReadOnlyFile& file, WindowBuffer& buf,
               std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(), std::uint64_t small_trace = kSmallTrace)
      : file_(file), buf_(buf), limit_(limit), small_trace_(small_trace) {
    buf_.clear();
  }

  /// The 240 header bytes at `offset` (which the caller has checked to lie inside the file).
  /// `trace_size` (header and samples) decides whether reading ahead pays.
  Result<std::span<const std::uint8_t>> at(std::uint64_t offset, std::uint64_t trace_size) {
    if (offset < start_ || offset - start_ + kTraceHeaderBytes > buf_.size()) {
      const std::uint64_t rest = file_.size() - offset;
      std::uint64_t want = kTraceHeaderBytes;
      if (trace_size <= small_trace_) {
        const std::uint64_t needed = limit_ > offset ? limit_ - offset : 0;
        want = std::max(want, std::min({kWindow, rest, needed}));
      }
      start_ = offset;
      if (auto r = file_.read_at(offset, buf_.take(static_cast<std::size_t>(want))); !r) {
        // A window that cannot be read whole (the file shrank) leaves the header alone.
        if (want == kTraceHeaderBytes) {
          buf_.clear();
          return std::unexpected(std::move(r).error());
        }
        if (auto r2 = file_.read_at(offset, buf_.take(kTraceHeaderBytes)); !r2) {
          buf_.clear();
          return std::unexpected(std::move(r2).error());
        }
      }
    }
    return buf_.bytes().subspan(static_cast<std::size_t>(offset - start_), kTraceHeaderBytes);
  }

  /// The bytes of the window from `offset` on, at most `len` of them; empty when the window does
  /// not hold `offset`.
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::uint64_t len) const {
    if (offset < start_ || offset - start_ >= buf_.size()) return {};
    const std::uint64_t at = offset - start_;
    return buf_.bytes().subspan(static_cast<std::size_t>(at),
                                static_cast<std::size_t>(std::min<std::uint64_t>(len, buf_.size() - at)));
  }

  /// Traces up to this size are read whole with their neighbours: copying their samples costs
  /// less than a system call per header.
  static constexpr std::uint64_t kSmallTrace = std::uint64_t{32} << 10;
  static constexpr std::uint64_t kWindow = std::uint64_t{1} << 20;
  /// Where samples are kept, only traces up to this size are read whole with their neighbours:
  /// the samples of longer ones are read once, by the reader that wants them, and keeping them
  /// from the scan would hold them twice in memory.
  static constexpr std::uint64_t kKeptTrace = std::uint64_t{4} << 10;

private:
  const ReadOnlyFile& file_;
  WindowBuffer& buf_;
  std::uint64_t limit_;
  std::uint64_t small_trace_;
  std::uint64_t start_ = 0;
};

} // namespace

Result<SegyFile> SegyFile::open(const std::filesystem::path& path, SegySettings settings, ScannedSamples samples,
                                ScannedHeaders headers, OpenFailure* failed_at) {
  // The dimensions divide trace positions and bound the scan; the record's fields can be set
  // without the setters, so they are checked here as the setters check them.
  const auto positive = [](const std::optional<std::int32_t>& d) { return !d || *d >= 1; };
  if (!positive(settings.override_dim_x))
    return segy_fail(segy_error::SEGYSettingsError{"Custom x-dimension passed to `SegySettings` must be positive."});
  if (!positive(settings.override_dim_y))
    return segy_fail(segy_error::SEGYSettingsError{"Custom y-dimension passed to `SegySettings` must be positive."});
  if (!positive(settings.override_dim_z))
    return segy_fail(segy_error::SEGYSettingsError{"Custom z-dimension passed to `SegySettings` must be positive."});
  KYR_TRY(auto f, ReadOnlyFile::open(path));
  SegyFile file(std::move(f));
  file.settings_ = std::move(settings);
  file.scanned_samples_ = samples;
  file.scanned_headers_ = headers;
  const std::uint64_t size = file.file_.size();
  const auto ends_short = [&](auto e) {
    if (failed_at) failed_at->file_end = size;
    return segy_fail(std::move(e));
  };
  if (size < 3841) return ends_short(segy_error::FileTooShort{});
  std::vector<std::uint8_t> head(3728);
  KYR_TRY_VOID(file.file_.read_at(0, head));
  const auto is_c = [](std::uint8_t b) { return b == 0x43 || b == 0xC3; };
  const bool label = !is_c(head[0]) && is_c(head[128]);
  const std::uint64_t shift = label ? kTapeLabelBytes : 0;
  if (label && size < 3969) return ends_short(segy_error::FileTooShort{});
  if (label) {
    KYR_TRY(file.tape_label_, decode_tape_label(std::span(head).first(kTapeLabelBytes)));
  }
  file.text_header_ = decode_text_block(std::span(head).subspan(shift, kTextHeaderBytes));
  KYR_TRY(file.bin_header_,
          decode_bin_header(std::span(head).subspan(shift + kTextHeaderBytes, kBinHeaderBytes), file.settings_,
                            path.filename().string()));
  if (file.bin_header_.segy_revision_number[0] >= 2) {
    // Revision 2 may follow every trace header by as many additional 240-byte trace headers as
    // binary header bytes 3507-3508 give; the samples come after them.
    const std::uint8_t* b = head.data() + shift + kTextHeaderBytes + 306;
    const std::uint16_t extra = file.bin_header_.binary_flag_direction_is_le
                                    ? static_cast<std::uint16_t>(b[0] | (b[1] << 8))
                                    : static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    file.trace_header_bytes_ = kTraceHeaderBytes * (std::uint64_t{1} + extra);
  }
  const std::uint64_t data = shift + kTextHeaderBytes + kBinHeaderBytes;
  const std::uint64_t count = file.bin_header_.extended_header_count;
  // count < 2^32, so the product cannot overflow 64 bits.
  if (count > 0 && size < data + kTextHeaderBytes * count) return ends_short(segy_error::SEGYTooShort{});
  std::vector<std::uint8_t> block(kTextHeaderBytes);
  for (std::uint64_t k = 0; k < count; ++k) {
    KYR_TRY_VOID(file.file_.read_at(data + kTextHeaderBytes * k, block));
    file.extended_headers_.push_back(decode_text_block(block));
  }
  if (auto scanned = file.scan(data + kTextHeaderBytes * count); !scanned) {
    if (failed_at) failed_at->trace = file.failed_trace_;
    return std::unexpected(std::move(scanned).error());
  }
  file.build_lookup();
  return file;
}

namespace {

void warn_dropped(const std::optional<DroppedTraces>& dropped) {
  if (!dropped) return;
  if (dropped->count > 0)
    KYR_WARN(kTarget, "SEG-Y trace no. {} left out ({} trace): {}", dropped->first_position + 1, dropped->count,
             dropped->reason);
  else
    KYR_WARN(kTarget, "SEG-Y trace no. {} and every trace after it left out: {}", dropped->first_position + 1,
             dropped->reason);
}

} // namespace

// Headers are read and decoded by several threads, a block of traces at a time, and then taken
// in file order: what the scan keeps, drops and reports is what a walk trace by trace gives. The
// block's traces lie `stride` bytes apart from `off0` on.
class SegyFile::TraceBlocks {
public:
  struct Decoded {
    Result<TraceHeader> header = TraceHeader{};
    bool read_failed = false;
    std::uint64_t kept = 0; ///< sample bytes after the header copied into the kept chunks
  };

  /// `small_trace`: traces up to this size are read with their neighbours.
  TraceBlocks(SegyFile& file, std::uint64_t small_trace)
      : f_(file), size_(file.file_.size()), keep_samples_(file.scanned_samples_ == ScannedSamples::Keep),
        small_trace_(small_trace), serial_window_(file.file_, serial_buffer_, std::numeric_limits<std::uint64_t>::max(),
                                                  small_trace) {}

  /// Decodes the headers of the `count` traces from `off0` on, `stride` bytes apart, the first of
  /// scan position i0, into `entry(0)` to `entry(count - 1)`.
  void decode_block(std::uint64_t off0, std::uint64_t i0, std::uint64_t stride, std::uint64_t count) {
    // Each entry is set whole by its decode.
    block_.resize(static_cast<std::size_t>(count));
    kept_room(off0, stride, count);
    std::uint8_t* const kept_base = kept_stride_ > 0 ? f_.kept_chunks_.back().get() + kept_at_ : nullptr;
    const auto decode = [&](HeaderWindow& window, std::uint64_t k) {
      Decoded& d = block_[static_cast<std::size_t>(k)];
      d.read_failed = false;
      d.kept = 0;
      const std::uint64_t at = off0 + k * stride;
      auto hb = window.at(at, stride);
      if (!hb) {
        d.header = std::unexpected(std::move(hb).error());
        d.read_failed = true;
        return;
      }
      d.header = decode_trace_header(*hb, f_.bin_header_, f_.settings_, i0 + k);
      if (kept_base != nullptr && d.header) {
        const auto samples = window.bytes(at + f_.trace_header_bytes_, kept_stride_);
        if (!samples.empty()) std::memcpy(kept_base + k * kept_stride_, samples.data(), samples.size());
        d.kept = samples.size();
      }
    };
    // Traces per task: one read of up to a window when traces are small, else a read per header.
    // A task's window is a small part of the block's so that every worker has tasks to take.
    const std::uint64_t per_task = stride <= small_trace_ ? std::max<std::uint64_t>(64, kTaskWindow / stride) : 64;
    if (count <= per_task) {
      for (std::uint64_t k = 0; k < count; ++k) decode(serial_window_, k);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, count, per_task), [&](const tbb::blocked_range<std::uint64_t>& r) {
      // The task's headers and the samples between them (and after the last one, when they are
      // kept), read once.
      const std::uint64_t last = off0 + (r.end() - 1) * stride;
      HeaderWindow window(f_.file_, task_buffers_.local(), last + (kept_stride_ > 0 ? stride : f_.trace_header_bytes_),
                          small_trace_);
      for (std::uint64_t k = r.begin(); k != r.end(); ++k) decode(window, k);
    });
  }

  Decoded& entry(std::uint64_t k) { return block_[static_cast<std::size_t>(k)]; }

  /// The kept bytes of the trace just taken from block entry k (all of its data_len or none).
  void keep_trace(std::uint64_t k, std::uint64_t data_len) {
    if (!keep_samples_) return;
    KeptRef ref;
    if (kept_stride_ > 0 && data_len > 0 && data_len <= block_[static_cast<std::size_t>(k)].kept) {
      ref.chunk = static_cast<std::uint32_t>(f_.kept_chunks_.size() - 1);
      ref.len = static_cast<std::uint32_t>(data_len);
      ref.offset = kept_at_ + k * kept_stride_;
    }
    f_.kept_.push_back(ref);
  }

private:
  // Kept samples: the samples of a block's trace k go to `kept_at_ + k * kept_stride_` of the
  // current chunk, whether the walk then keeps the trace or not.
  void kept_room(std::uint64_t off0, std::uint64_t stride, std::uint64_t count) {
    kept_stride_ = 0;
    if (!keep_samples_ || stride <= f_.trace_header_bytes_ || stride > small_trace_) return;
    kept_stride_ = stride - f_.trace_header_bytes_;
    const std::uint64_t need = count * kept_stride_;
    if (f_.kept_chunks_.empty() || chunk_capacity_ - chunk_used_ < need) {
      // Chunks of up to 64 MiB, never much more than the rest of the file holds.
      constexpr std::uint64_t kChunk = std::uint64_t{64} << 20;
      chunk_capacity_ = std::max(need, std::min(kChunk, size_ - std::min(size_, off0)));
      f_.kept_chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunk_capacity_)));
      chunk_used_ = 0;
    }
    kept_at_ = chunk_used_;
    chunk_used_ += need;
  }

  static constexpr std::uint64_t kTaskWindow = std::uint64_t{128} << 10;

  SegyFile& f_;
  const std::uint64_t size_;
  const bool keep_samples_;
  const std::uint64_t small_trace_;
  std::vector<Decoded> block_;
  // Small blocks, read by this thread, share one window.
  WindowBuffer serial_buffer_;
  HeaderWindow serial_window_;
  tbb::enumerable_thread_specific<WindowBuffer> task_buffers_;
  std::uint64_t chunk_used_ = 0, chunk_capacity_ = 0;
  std::uint64_t kept_at_ = 0, kept_stride_ = 0;
};

Status SegyFile::scan(std::uint64_t first) {
  const std::uint64_t size = file_.size();
  const std::uint64_t datum = datum_bytes();
  const auto& s = settings_;
  std::uint64_t max_traces = std::numeric_limits<std::uint64_t>::max();
  if (s.override_dim_x && s.override_dim_y) {
    const std::int64_t x = *s.override_dim_x, y = *s.override_dim_y;
    max_traces = (x > 0 && y > 0) ? static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y) : 0;
  }
  // A plain count and a flag rather than an optional: GCC's optimiser takes the optional's payload
  // for uninitialised where the flag guards it.
  const bool has_dim_z = s.override_dim_z.has_value();
  const std::uint64_t dim_z_value = has_dim_z ? static_cast<std::uint64_t>(std::max(0, *s.override_dim_z)) : 0;
  const auto keep = [&](const TraceHeader& h) {
    if (s.inline_min_max && (h.inline_no < s.inline_min_max->first || h.inline_no > s.inline_min_max->second))
      return false;
    if (s.crossline_min_max &&
        (h.crossline_no < s.crossline_min_max->first || h.crossline_no > s.crossline_min_max->second))
      return false;
    return true;
  };
  const bool keep_samples = scanned_samples_ == ScannedSamples::Keep;
  const std::uint64_t small_trace = keep_samples ? HeaderWindow::kKeptTrace : HeaderWindow::kSmallTrace;
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 15;
  if (bin_header_.fixed_length_trace_flag == FixedLengthTraces::Yes) {
    const std::uint64_t trace_size = trace_header_bytes_ + std::uint64_t{bin_header_.no_samples} * datum;
    const std::uint64_t data_len = (has_dim_z ? dim_z_value : bin_header_.no_samples) * datum;
    const std::uint64_t available = size >= first ? (size - first) / trace_size : 0;
    const std::uint64_t n = std::min(available, max_traces);
    KYR_TRY_VOID(scan_fixed(first, n, trace_size, data_len, keep_samples ? small_trace : 0, [&](TraceHeader& h) {
      // A trace header without a sample count has the binary header's (which sizes the trace).
      if (h.no_samples == 0) h.no_samples = bin_header_.no_samples;
      if (has_dim_z) h.no_samples = static_cast<std::uint16_t>(dim_z_value);
      return keep(h);
    }));
  } else {
    // Each trace says where the next one starts. The headers of a block are decoded where the
    // traces would lie if they kept the size of the last one; the walk takes a decoded header
    // only while the traces really lie there, and guesses anew from where they stop. A block
    // doubles while the guesses hold and starts again at one trace when one fails.
    TraceBlocks blocks(*this, small_trace);
    std::uint64_t off = first;
    std::uint64_t i = 0;
    std::uint64_t last_size = trace_header_bytes_ + std::uint64_t{bin_header_.no_samples} * datum;
    std::uint64_t guess = 1;
    bool done = false;
    while (!done && i < max_traces && size >= off && size - off >= trace_header_bytes_) {
      const std::uint64_t stride = std::max<std::uint64_t>(last_size, trace_header_bytes_);
      // Guessed headers that lie wholly inside the file.
      const std::uint64_t fit = (size - off - trace_header_bytes_) / stride + 1;
      const std::uint64_t count = std::min({guess, fit, max_traces - i});
      blocks.decode_block(off, i, stride, count);
      std::uint64_t k = 0;
      for (; k < count; ++k) {
        auto& d = blocks.entry(k);
        auto& h = d.header;
        if (d.read_failed) {
          failed_trace_ = i + 1;
          return std::unexpected(std::move(h).error());
        }
        if (!h) {
          dropped_ = DroppedTraces{i, 0, h.error().display()};
          done = true;
          break;
        }
        if (i == 0) first_trace_sample_interval_ = h->sample_interval;
        // A trace header without a sample count has the binary header's, as in a fixed-length file.
        if (h->no_samples == 0) h->no_samples = bin_header_.no_samples;
        const std::uint64_t own = std::uint64_t{h->no_samples} * datum;
        if (size - off - trace_header_bytes_ < own) {
          failed_trace_ = i + 1;
          return segy_fail(segy_error::IncompleteTrace{});
        }
        const std::uint64_t len = has_dim_z ? std::min(dim_z_value * datum, own) : own;
        if (has_dim_z) h->no_samples = static_cast<std::uint16_t>(dim_z_value);
        if (keep(*h)) {
          if (full_headers()) traces_.emplace_back(std::move(*h), off + trace_header_bytes_, len);
          else keys_.push_back(TraceKey::of(*h, off + trace_header_bytes_, len));
          blocks.keep_trace(k, len);
        }
        last_size = trace_header_bytes_ + own;
        off += trace_header_bytes_ + own;
        ++i;
        if (last_size != stride) {
          // The next trace does not lie where guessed.
          ++k;
          break;
        }
      }
      guess = k == count && last_size == stride ? std::min(guess * 2, kBlock) : 1;
    }
  }
  if (has_dim_z) {
    bin_header_.no_samples = static_cast<std::uint16_t>(dim_z_value);
    bin_header_.fixed_length_trace_flag = FixedLengthTraces::Yes;
  }
  warn_dropped(dropped_);
  return {};
}

// Every trace's place is known, so the headers are decoded by several threads at once straight
// into their slots of the list (slot i for scan position i), and the list is closed up where
// traces were left out. What the scan keeps, drops and reports is what a walk trace by trace
// gives: the failures that decide it are the first read failure and the first two header
// failures. n counts the traces that the file's own size holds, so the room taken here is
// bounded by the file.
class SegyFile::FixedScan {
public:
  FixedScan(SegyFile& file, std::uint64_t first, std::uint64_t n, std::uint64_t trace_size, std::uint64_t data_len,
            std::uint64_t kept_trace, const std::function<bool(TraceHeader&)>& take)
      : self_(file), first_(first), n_(n), trace_size_(trace_size), data_len_(data_len), take_(take),
        keep_samples_(file.scanned_samples_ == ScannedSamples::Keep),
        small_trace_(keep_samples_ ? kept_trace : HeaderWindow::kSmallTrace),
        kept_stride_(keep_samples_ && trace_size > file.trace_header_bytes_ && trace_size <= small_trace_
                         ? trace_size - file.trace_header_bytes_
                         : 0),
        per_chunk_(kept_stride_ > 0 ? std::max<std::uint64_t>(1, kChunk / kept_stride_) : 1),
        fate_(static_cast<std::size_t>(n)) {}

  /// The list's slots, and where samples are kept, their chunks: trace i's go to chunk
  /// i / per_chunk, each chunk sized for its traces.
  void make_room() {
    self_.with_list([&](auto& list) { list.resize(static_cast<std::size_t>(n_)); });
    if (!keep_samples_) return;
    self_.kept_.resize(static_cast<std::size_t>(n_));
    if (kept_stride_ > 0 && data_len_ > 0)
      for (std::uint64_t c0 = 0; c0 < n_; c0 += per_chunk_)
        self_.kept_chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(
            static_cast<std::size_t>(std::min(per_chunk_, n_ - c0) * kept_stride_)));
  }

  /// Decodes every trace's header into its slot, task by task.
  void decode_all() {
    // Traces per task: one read of a small window when traces are small, else a read per header.
    constexpr std::uint64_t kTaskWindow = std::uint64_t{128} << 10;
    const std::uint64_t per_task =
        trace_size_ <= small_trace_ ? std::max<std::uint64_t>(64, kTaskWindow / trace_size_) : 64;
    tbb::enumerable_thread_specific<WindowBuffer> buffers;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n_, per_task), [&](const tbb::blocked_range<std::uint64_t>& r) {
      // The range's headers and the samples between them (and after the last one, when they are
      // kept), read once.
      const std::uint64_t last = first_ + (r.end() - 1) * trace_size_;
      HeaderWindow window(self_.file_, buffers.local(),
                          last + (kept_stride_ > 0 ? trace_size_ : self_.trace_header_bytes_), small_trace_);
      self_.with_list([&](auto& list) { prefault_for_write(list.data() + r.begin(), r.size() * sizeof(list[0])); });
      decode_range(window, r.begin(), r.end());
    });
  }

  /// The outcome of the walk, which meets the failures in file order: a read failure ends the
  /// scan, the first header failure leaves its trace out (unless it is the first trace), a second
  /// one ends the scan.
  Status settle() {
    const auto fail = [this](Failure& f) -> Status {
      self_.failed_trace_ = f.at + 1;
      return std::unexpected(std::move(*f.error));
    };
    if (read_failure_.at < header_failures_[0].at) return fail(read_failure_);
    if (header_failures_[0].error) {
      if (header_failures_[0].at == 0) return fail(header_failures_[0]);
      if (read_failure_.at < header_failures_[1].at) return fail(read_failure_);
      if (header_failures_[1].error) return fail(header_failures_[1]);
      self_.dropped_ = DroppedTraces{header_failures_[0].at, 1, header_failures_[0].error->display()};
    }
    return {};
  }

  /// Closes up the list where traces were left out.
  void close_up() {
    if (std::find_if(fate_.begin(), fate_.end(), [](std::uint8_t f) { return f != kTaken; }) == fate_.end()) return;
    std::size_t w = 0;
    for (std::size_t i = 0; i < fate_.size(); ++i) {
      if (fate_[i] != kTaken) continue;
      if (w != i) {
        self_.with_list([&](auto& list) { list[w] = list[i]; });
        if (keep_samples_) self_.kept_[w] = self_.kept_[i];
      }
      ++w;
    }
    self_.with_list([&](auto& list) { list.resize(w); });
    if (keep_samples_) self_.kept_.resize(w);
  }

private:
  enum Fate : std::uint8_t { kTaken, kOutOfRange, kBadHeader, kReadFailed };
  static constexpr std::uint64_t kChunk = std::uint64_t{64} << 20;
  struct Failure {
    std::uint64_t at = std::numeric_limits<std::uint64_t>::max();
    std::optional<kyr_helper::ErrorReport> error;
  };

  /// Keeps the earliest `count` failures of a kind and moves the stop to the position after
  /// which no trace can change the outcome any more.
  void offer(Failure* slots, std::size_t count, std::uint64_t at, kyr_helper::ErrorReport err) {
    const std::lock_guard lock(failure_mutex_);
    for (std::size_t k = 0; k < count; ++k)
      if (at < slots[k].at) {
        for (std::size_t j = count - 1; j > k; --j) slots[j] = std::move(slots[j - 1]);
        slots[k] = Failure{at, std::move(err)};
        break;
      }
    const std::uint64_t h0 = header_failures_[0].at;
    stop_after_.store(h0 == 0 ? 0 : std::min(read_failure_.at, h0 < read_failure_.at ? header_failures_[1].at : h0),
                      std::memory_order_relaxed);
  }

  void decode_range(HeaderWindow& window, std::uint64_t b, std::uint64_t e) {
    for (std::uint64_t i = b; i < e && i <= stop_after_.load(std::memory_order_relaxed); ++i) {
      const std::uint64_t at = first_ + i * trace_size_;
      auto bytes = window.at(at, trace_size_);
      if (!bytes) {
        fate_[i] = kReadFailed;
        offer(&read_failure_, 1, i, std::move(bytes).error());
        continue;
      }
      auto h = decode_trace_header(*bytes, self_.bin_header_, self_.settings_, i);
      if (!h) {
        fate_[i] = kBadHeader;
        offer(header_failures_, 2, i, std::move(h).error());
        continue;
      }
      // Trace 0 is decoded by one task only, and read after all of them end.
      if (i == 0) self_.first_trace_sample_interval_ = h->sample_interval;
      if (!take_(*h)) {
        fate_[i] = kOutOfRange;
        continue;
      }
      fate_[i] = kTaken;
      self_.put(static_cast<std::size_t>(i), *h, at + self_.trace_header_bytes_, data_len_);
      if (keep_samples_) keep_samples_of(window, i, at);
    }
  }

  void keep_samples_of(HeaderWindow& window, std::uint64_t i, std::uint64_t at) {
    KeptRef ref;
    if (kept_stride_ > 0 && data_len_ > 0) {
      const auto samples = window.bytes(at + self_.trace_header_bytes_, kept_stride_);
      if (data_len_ <= samples.size()) {
        ref.chunk = static_cast<std::uint32_t>(i / per_chunk_);
        ref.len = static_cast<std::uint32_t>(data_len_);
        ref.offset = (i % per_chunk_) * kept_stride_;
        std::memcpy(self_.kept_chunks_[ref.chunk].get() + ref.offset, samples.data(), static_cast<std::size_t>(data_len_));
      }
    }
    self_.kept_[i] = ref;
  }

  SegyFile& self_;
  const std::uint64_t first_, n_, trace_size_, data_len_;
  const std::function<bool(TraceHeader&)>& take_;
  const bool keep_samples_;
  const std::uint64_t small_trace_;
  const std::uint64_t kept_stride_;  ///< the sample bytes kept per trace, 0 for none
  const std::uint64_t per_chunk_;
  std::vector<std::uint8_t, kyr_helper::UninitializedAllocator<std::uint8_t>> fate_;
  std::mutex failure_mutex_;
  Failure read_failure_, header_failures_[2];
  // The position after which no trace can change the outcome any more: the walk has stopped
  // there. Later traces are not decoded, so that a file whose headers all fail fails at once.
  std::atomic<std::uint64_t> stop_after_{std::numeric_limits<std::uint64_t>::max()};
};

Status SegyFile::scan_fixed(std::uint64_t first, std::uint64_t n, std::uint64_t trace_size, std::uint64_t data_len,
                            std::uint64_t kept_trace, const std::function<bool(TraceHeader&)>& take) {
  FixedScan scan(*this, first, n, trace_size, data_len, kept_trace, take);
  scan.make_room();
  scan.decode_all();
  KYR_TRY_VOID(scan.settle());
  scan.close_up();
  return {};
}

void SegyFile::build_lookup() {
  const auto take = [&](std::uint64_t& slot, std::size_t i) {
    if (slot != 0) {
      if (!first_hidden_) first_hidden_ = slot - 1;
      ++hidden_duplicates_;
    }
    slot = i + 1;
  };
  const std::size_t count = trace_count();
  const auto xl_of = [&](std::size_t i) { return key(i).crossline_no; };
  const auto il_of = [&](std::size_t i) { return key(i).inline_no; };
  // Traces of a survey fill most (crossline, inline) positions of their ranges: a table of the
  // ranges finds them without hashing. Ranges much wider than the traces go into a hash map.
  if (count > 0) {
    struct Ranges {
      std::int64_t min_xl, max_xl, min_il, max_il;
    };
    const Ranges none{xl_of(0), xl_of(0), il_of(0), il_of(0)};
    constexpr std::size_t kGrain = std::size_t{1} << 14;
    const Ranges g = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, count, kGrain), none,
        [&](const tbb::blocked_range<std::size_t>& r, Ranges a) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            a.min_xl = std::min<std::int64_t>(a.min_xl, xl_of(i));
            a.max_xl = std::max<std::int64_t>(a.max_xl, xl_of(i));
            a.min_il = std::min<std::int64_t>(a.min_il, il_of(i));
            a.max_il = std::max<std::int64_t>(a.max_il, il_of(i));
          }
          return a;
        },
        [](Ranges a, const Ranges& b) {
          return Ranges{std::min(a.min_xl, b.min_xl), std::max(a.max_xl, b.max_xl), std::min(a.min_il, b.min_il),
                        std::max(a.max_il, b.max_il)};
        });
    const std::uint64_t n_xl = static_cast<std::uint64_t>(g.max_xl - g.min_xl) + 1;
    const std::uint64_t n_il = static_cast<std::uint64_t>(g.max_il - g.min_il) + 1;
    const std::uint64_t room = 2 * static_cast<std::uint64_t>(count) + 4096;
    if (n_xl <= room && n_il <= room / n_xl) {
      dense_ = DenseLookup{g.min_xl, g.min_il, n_xl, n_il, {}};
      auto& slots = dense_->slots;
      slots.resize(static_cast<std::size_t>(n_xl * n_il)); // cleared here
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slots.size(), kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        std::fill(slots.data() + r.begin(), slots.data() + r.end(), std::uint64_t{0});
      });
      const auto slot_of = [&](std::size_t i) -> std::uint64_t& {
        return slots[static_cast<std::size_t>(static_cast<std::uint64_t>(il_of(i) - g.min_il) * n_xl +
                                              static_cast<std::uint64_t>(xl_of(i) - g.min_xl))];
      };
      // Traces at distinct positions fill their slots from several threads; where two share a
      // position, the slots are filled again in list order, which names the hidden ones.
      std::atomic<bool> shared{false};
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          std::uint64_t expected = 0;
          if (!std::atomic_ref<std::uint64_t>(slot_of(i)).compare_exchange_strong(expected, i + 1))
            shared.store(true, std::memory_order_relaxed);
        }
      });
      if (shared.load()) {
        std::fill(slots.begin(), slots.end(), std::uint64_t{0});
        for (std::size_t i = 0; i < count; ++i) take(slot_of(i), i);
      }
    }
  }
  if (!dense_) {
    lookup_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto [it, inserted] = lookup_.try_emplace({xl_of(i), il_of(i)}, 0);
      take(it->second, i);
    }
  }
  if (hidden_duplicates_ > 0)
    KYR_WARN(kTarget, "SEG-Y trace no. {} hidden by a later trace with the same inline and crossline numbers "
                      "({} traces hidden)",
             *first_hidden_ + 1, hidden_duplicates_);
}

std::vector<std::string> SegyFile::text_header_lines() const {
  std::vector<std::string> lines;
  std::size_t i = 0;
  const std::string& t = text_header_;
  while (i < t.size()) {
    std::size_t j = i;
    for (int chars = 0; chars < 80 && j < t.size(); ++chars) {
      const auto c = static_cast<unsigned char>(t[j]);
      j += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    j = std::min(j, t.size());
    lines.push_back(t.substr(i, j - i));
    i = j;
  }
  return lines;
}

const SegyTrace* SegyFile::trace_at(std::int32_t crossline, std::int32_t inline_no) const {
  const auto i = trace_index_at(crossline, inline_no);
  return i && full_headers() ? &traces_[*i] : nullptr;
}

std::optional<TraceKey> SegyFile::key_at(std::int32_t crossline, std::int32_t inline_no) const {
  const auto i = trace_index_at(crossline, inline_no);
  if (!i) return std::nullopt;
  return key(*i);
}

std::optional<std::size_t> SegyFile::trace_index_at(std::int32_t crossline, std::int32_t inline_no) const {
  std::uint64_t slot = 0;
  if (dense_) {
    const std::int64_t xl = std::int64_t{crossline} - dense_->min_xl, il = std::int64_t{inline_no} - dense_->min_il;
    if (xl < 0 || il < 0 || static_cast<std::uint64_t>(xl) >= dense_->n_xl || static_cast<std::uint64_t>(il) >= dense_->n_il)
      return std::nullopt;
    slot = dense_->slots[static_cast<std::size_t>(static_cast<std::uint64_t>(il) * dense_->n_xl + static_cast<std::uint64_t>(xl))];
  } else if (auto it = lookup_.find({crossline, inline_no}); it != lookup_.end()) {
    slot = it->second;
  }
  if (slot == 0) return std::nullopt;
  return static_cast<std::size_t>(slot - 1);
}

namespace {
/// (first smallest, last largest) of value(i) over the traces i < count that `include` takes.
std::optional<std::pair<std::size_t, std::size_t>> min_max_idx(std::size_t count, const auto& value,
                                                               const auto& include) {
  using MinMax = std::optional<std::pair<std::size_t, std::size_t>>;
  // Over parts of the list at once: the first smallest of the parts is the first of the part
  // that holds the smallest number first, and the last largest likewise.
  const auto part = [&](const tbb::blocked_range<std::size_t>& range, MinMax r) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      if (!include(i)) continue;
      if (!r) {
        r.emplace(i, i);
        continue;
      }
      const auto v = value(i);
      if (v < value(r->first)) r->first = i;
      if (v >= value(r->second)) r->second = i;
    }
    return r;
  };
  const auto join = [&](MinMax a, MinMax b) -> MinMax {
    if (!a || !b) return a ? a : b;
    return std::pair{value(b->first) < value(a->first) ? b->first : a->first,
                     value(b->second) >= value(a->second) ? b->second : a->second};
  };
  return tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, count, 1 << 14), MinMax{}, part, join);
}
} // namespace

bool SegyFile::in_lookup(std::size_t i) const {
  // Without duplicates the lookup holds every trace.
  if (hidden_duplicates_ == 0) return true;
  const TraceKey k = key(i);
  return trace_index_at(k.crossline_no, k.inline_no) == i;
}

std::optional<std::pair<std::size_t, std::size_t>> SegyFile::xline_min_max_idx() const {
  // Traces hidden by a later duplicate are not in the lookup and do not count.
  return min_max_idx(trace_count(), [&](std::size_t i) { return key(i).crossline_no; },
                     [&](std::size_t i) { return in_lookup(i); });
}
std::optional<std::pair<std::size_t, std::size_t>> SegyFile::inline_min_max_idx() const {
  return min_max_idx(trace_count(), [&](std::size_t i) { return key(i).inline_no; },
                     [&](std::size_t i) { return in_lookup(i); });
}
std::optional<std::pair<std::size_t, std::size_t>> SegyFile::x_ensemble_min_max_idx() const {
  return min_max_idx(trace_count(), [&](std::size_t i) { return key(i).x_ensemble; },
                     [](std::size_t) { return true; });
}
std::optional<std::pair<std::size_t, std::size_t>> SegyFile::y_ensemble_min_max_idx() const {
  return min_max_idx(trace_count(), [&](std::size_t i) { return key(i).y_ensemble; },
                     [](std::size_t) { return true; });
}

Result<std::vector<float>> SegyFile::trace_data(const SegyTrace& trace) const {
  const std::uint64_t end = trace.data_start + trace.data_len;
  if (end < trace.data_start || end > file_.size()) return segy_fail(segy_error::ShortSEGY{file_.size(), end});
  const std::uint64_t datum = datum_bytes();
  if (trace.data_len % datum != 0)
    return segy_fail(segy_error::TraceDivisibility{trace.data_len, datum * 8, sample_format()});
  KYR_TRY(auto decode, select_decoder(sample_format(), little_endian()));
  const std::uint64_t step = settings_.step_by;
  if (step == 0) return segy_fail(segy_error::SEGYSettingsError{"Sample step must be at least 1."});
  const std::uint64_t n = trace.data_len / datum;
  std::vector<float> out(static_cast<std::size_t>((n + step - 1) / step));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(trace.data_len));
  KYR_TRY_VOID(file_.read_at(trace.data_start, bytes));
  if (step == 1) {
    decode(bytes.data(), out.size(), out.data());
  } else {
    for (std::size_t k = 0; k < out.size(); ++k) decode(bytes.data() + k * step * datum, 1, &out[k]);
  }
  return out;
}

Status SegyFile::read_samples(const TraceKey& trace, std::uint64_t first, std::span<float> out,
                              std::vector<std::uint8_t>& scratch) const {
  const std::uint64_t datum = datum_bytes();
  const std::uint64_t last = first + out.size(); // exclusive sample index
  const std::uint64_t end = trace.data_start + last * datum;
  if (out.empty()) return {};
  if (last > trace.data_len / datum || end > file_.size())
    return segy_fail(segy_error::TracePointOutOfBounds{last - 1});
  KYR_TRY(auto decode, select_decoder(sample_format(), little_endian()));
  scratch.resize(out.size() * datum);
  KYR_TRY_VOID(file_.read_at(trace.data_start + first * datum, scratch));
  decode(scratch.data(), out.size(), out.data());
  return {};
}

Result<float> SegyFile::trace_sample(const SegyTrace& trace, std::uint64_t index) const {
  const std::uint64_t datum = datum_bytes();
  if (index > (std::numeric_limits<std::uint64_t>::max() - trace.data_start) / datum - 1)
    return segy_fail(segy_error::TracePointOutOfBounds{index});
  const std::uint64_t end = trace.data_start + (index + 1) * datum;
  if (end > trace.data_start + trace.data_len || end > file_.size())
    return segy_fail(segy_error::TracePointOutOfBounds{index});
  KYR_TRY(auto decode, select_decoder(sample_format(), little_endian()));
  std::array<std::uint8_t, 8> b{};
  KYR_TRY_VOID(file_.read_at(end - datum, std::span(b.data(), datum)));
  float v = 0;
  decode(b.data(), 1, &v);
  return v;
}

SegyFile::Headers SegyFile::into_headers() && {
  Headers h{std::move(text_header_), std::move(extended_headers_), std::move(tape_label_), bin_header_,
            std::move(traces_)};
  keys_.clear();
  lookup_.clear();
  dense_.reset();
  release_kept_samples();
  // The handle is closed here; the emptied file answers no further reads.
  { const ReadOnlyFile released = std::move(file_); }
  return h;
}

} // namespace pemo_segy_in
