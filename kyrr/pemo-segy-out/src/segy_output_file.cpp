/*
 * Builds the bytes of a SEG-Y file in memory and sends them to a POSIX file descriptor in large
 * pieces. create opens the descriptor and appends the leading blocks through write_all; add_trace
 * then appends traces, with the sample format and byte order taken from the BinHeader kept in
 * bin_. A trace is converted in full before its first byte joins held_, so a failed conversion
 * leaves nothing behind. offset_ counts appended bytes whether they are still held or already
 * written, which is what makes the sample positions in traces_ correct. sync, or else the
 * destructor, empties held_, so file sizes on disk lag behind until then.
 */
#include "pemo_segy_out/segy_output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"

namespace pemo_segy_out {

using namespace pemo_segy_in;

namespace {

// The error number comes in as an argument, so the caller reads errno straight after the failing
// call, before another library call can change it.
std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Appends the low `width` bytes of v. Widening to 64 bits first makes every shift up to 56 valid,
// and the cast to a byte drops the higher bits.
template <typename U>
void put_uint(U v, std::size_t width, bool le, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < width; ++i) {
    // For v = 0x0102 and width 2, big-endian shifts by 8 and then 0, giving 01 02; little-endian
    // shifts by 0 and then 8, giving 02 01.
    const std::size_t shift = 8 * (le ? i : width - 1 - i);
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> shift));
  }
}

// Separates formats that have no writer from values that merely do not fit: convert asks here
// first, so these formats get their own message instead of the general "Cannot convert" one. All
// other formats pass, including any that int_range does not know.
Status refuse_unwritable(SampleFormatCode f) {
  switch (f) {
  case SampleFormatCode::IbmFloat32:
    return segy_fail(segy_error::BitConversionError{"IbmFloats cannot be written from IEEE values."});
  case SampleFormatCode::FixPoint32: return segy_fail(segy_error::BitConversionError{"FicPoint32 are obsolete."});
  case SampleFormatCode::Int24:
  case SampleFormatCode::UInt24:
    return segy_fail(segy_error::BitConversionError{"Parsing of 24-bit integers is not implemented."});
  default: return {};
  }
}

// Inclusive limits of an integer format and its size in bytes. They are long double because a
// double would round 9223372036854775807 up to 2^63; a 64-bit significand holds both 64-bit maxima
// exactly.
struct IntRange {
  long double lo, hi;
  std::size_t width;
  bool is_signed;
};
// Gives nullopt for every format that is not one of these eight integers, which convert turns into
// a refusal. Float32 and Float64 are handled before convert gets here.
std::optional<IntRange> int_range(SampleFormatCode f) {
  switch (f) {
  case SampleFormatCode::Int8: return IntRange{-128.0L, 127.0L, 1, true};
  case SampleFormatCode::UInt8: return IntRange{0, 255.0L, 1, false};
  case SampleFormatCode::Int16: return IntRange{-32768.0L, 32767.0L, 2, true};
  case SampleFormatCode::UInt16: return IntRange{0, 65535.0L, 2, false};
  case SampleFormatCode::Int32: return IntRange{-2147483648.0L, 2147483647.0L, 4, true};
  case SampleFormatCode::UInt32: return IntRange{0, 4294967295.0L, 4, false};
  case SampleFormatCode::Int64: return IntRange{-9223372036854775808.0L, 9223372036854775807.0L, 8, true};
  case SampleFormatCode::UInt64: return IntRange{0, 18446744073709551615.0L, 8, false};
  default: return std::nullopt;
  }
}

// Text of a refused value for the error message: integers print in decimal, floating values in
// fixed notation, so 2147483648.0 appears as 2147483648.
template <typename T>
std::string value_text(T v) {
  if constexpr (std::is_integral_v<T>) return std::to_string(v);
  else return kyr_helper::shortest_fixed_text(v);
}

// On each path put_uint is the last step, after all checks, so a refused value leaves `out`
// exactly as it was. samples_to_bytes and header_coordinate_bytes both rely on the Status to stop
// at the first refusal.
template <typename T>
Status convert(T v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out) {
  KYR_TRY_VOID(refuse_unwritable(f));
  const auto cannot = [&] { return segy_fail(segy_error::BitConversionError{"Cannot convert " + value_text(v) + " to bytes"}); };
  // The IEEE formats have no range check and accept NaN. Precision can be lost: the integer
  // 16777217 is stored as the float 16777216.
  if (f == SampleFormatCode::Float32) {
    put_uint(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4, le, out);
    return {};
  }
  if (f == SampleFormatCode::Float64) {
    put_uint(std::bit_cast<std::uint64_t>(static_cast<double>(v)), 8, le, out);
    return {};
  }
  const auto r = int_range(f);
  if (!r) return cannot();
  if constexpr (std::is_integral_v<T>) {
    // The sign is tested before the range because the range test is skipped for 8-byte formats.
    // Without this line -1 would be stored in UInt64 as its maximum.
    if (!r->is_signed && v < 0) return cannot();
    // An int64 that passed the sign test fits both 8-byte formats, so only the narrower ones need
    // their limits compared.
    if (r->width < 8 && (static_cast<long double>(v) < r->lo || static_cast<long double>(v) > r->hi)) return cannot();
    // The cast keeps the two's complement pattern: -2 becomes FF..FE, and for Int16 put_uint takes
    // its low two bytes, FF FE in big-endian order.
    put_uint(static_cast<std::uint64_t>(v), r->width, le, out);
  } else {
    if (std::isnan(v)) return cannot();
    // The fraction is dropped before the limits are compared, so 2147483647.9 fits Int32 as
    // 2147483647 and -0.5 fits UInt16 as 0, while 2147483648.0 is refused.
    const long double t = std::trunc(static_cast<long double>(v));
    // Infinity survives trunc and fails here. The limits must hold before the casts below, since
    // converting an out-of-range floating value to an integer is undefined.
    if (!(t >= r->lo && t <= r->hi)) return cannot();
    // Negative values go through int64 because casting a negative floating value directly to an
    // unsigned type is undefined. Unsigned formats cast directly, as their values may exceed the
    // int64 maximum.
    const std::uint64_t bits = r->is_signed ? static_cast<std::uint64_t>(static_cast<std::int64_t>(t))
                                            : static_cast<std::uint64_t>(t);
    put_uint(bits, r->width, le, out);
  }
  return {};
}

// Turns a header code into its 16-bit pattern by way of int16, so a negative code keeps its two's
// complement form: -1 becomes 0xFFFF.
std::uint16_t code16(auto v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); }

} // namespace

Status value_to_bytes(std::int64_t v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out) { return convert(v, f, le, out); }
Status value_to_bytes(float v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out) { return convert(v, f, le, out); }
Status value_to_bytes(double v, SampleFormatCode f, bool le, std::vector<std::uint8_t>& out) { return convert(v, f, le, out); }

// Takes no byte order, because the fields are copied byte for byte to fixed offsets. Bytes that no
// field covers stay zero.
std::vector<std::uint8_t> tape_label_bytes(const TapeLabel& t) {
  std::vector<std::uint8_t> b(128, 0);
  const auto put = [&](const auto& a, std::size_t off) { std::memcpy(b.data() + off, a.data(), a.size()); };
  put(t.storage_unit_seq_no, 0);
  put(t.segy_revision_no, 4);
  put(t.storage_unit_structure, 9);
  put(t.binding_number, 15);
  // Zero padding guarantees at least the ten characters that the copy below reads; 8192 becomes
  // 0000008192.
  const std::string digits = fmt::format("{:010}", t.max_block_size);
  std::memcpy(b.data() + 19, digits.data(), 10);
  put(t.producing_organisation_code, 29);
  put(t.creation_date, 39);
  put(t.serial_number, 50);
  put(t.external_label, 68);
  put(t.recording_entity, 80);
  put(t.extra, 104);
  return b;
}

// Fields are appended, so their order here is the file layout: inserting or removing one shifts
// all that follow up to the next resize. Three 4-byte and twenty-four 2-byte fields end at byte
// 60; each resize then fills with zeros up to the next fixed position. A resize below the current
// size would cut off bytes already placed. An extended_header_count above 65535 is stored as
// 65535, where a bare cast would turn 65536 into 0.
std::vector<std::uint8_t> bin_header_bytes(const BinHeader& h) {
  const bool le = h.binary_flag_direction_is_le;
  std::vector<std::uint8_t> b;
  b.reserve(400);
  const auto u32 = [&](std::uint32_t v) { put_uint(v, 4, le, b); };
  const auto u16 = [&](std::uint16_t v) { put_uint(v, 2, le, b); };
  u32(h.job_id);
  u32(h.line_number);
  u32(h.reel_number);
  u16(h.no_traces);
  u16(h.no_aux_traces);
  u16(h.sample_interval);
  u16(h.sample_interval_original);
  u16(h.no_samples);
  u16(h.no_samples_original);
  u16(static_cast<std::uint16_t>(h.sample_format_code));
  u16(h.ensemble_fold);
  u16(code16(h.sorting_code));
  u16(h.vertical_sum);
  u16(h.sweep_frequency_start);
  u16(h.sweep_frequency_end);
  u16(h.sweep_length);
  u16(code16(h.sweep_type));
  u16(h.sweep_channel_trace_no);
  u16(h.sweep_taper_at_start);
  u16(h.sweep_taper_at_end);
  u16(code16(h.taper_type));
  u16(code16(h.correlated_traces));
  u16(code16(h.binary_gain_recovered));
  u16(code16(h.amplitude_recovery_method));
  u16(code16(h.measurement_system));
  u16(code16(h.impulse_signal_polarity));
  u16(code16(h.vibratory_polarity_code));
  // Revision 2: the extended sample interval at file bytes 3273-3280, and at 3297-3300 the
  // integer 16909060 (0x01020304) in the file's byte order, which tells a reader that order.
  b.resize(72, 0);
  put_uint(std::bit_cast<std::uint64_t>(h.extended_sample_interval), 8, le, b);
  b.resize(96, 0);
  put_uint(0x01020304u, 4, le, b);
  b.resize(300, 0);
  // These are two single bytes at indexes 300 and 301, so the byte order does not affect them.
  b.push_back(h.segy_revision_number[0]);
  b.push_back(h.segy_revision_number[1]);
  u16(code16(h.fixed_length_trace_flag));
  // Bytes 3505-3506 of the file: the number of extended textual headers.
  u16(static_cast<std::uint16_t>(std::min<std::uint32_t>(h.extended_header_count, 0xFFFF)));
  b.resize(310, 0);
  u16(code16(h.time_basis_code));
  b.resize(400, 0);
  return b;
}

namespace {

// Accepts formats that yield exactly four bytes, since a coordinate slot has that size. Float32
// passes but may round: 123456789 is stored as 123456792.
Result<std::array<std::uint8_t, 4>> header_coordinate_bytes(std::int32_t v, SampleFormatCode f, bool le) {
  KYR_TRY_VOID(refuse_unwritable(f));
  std::vector<std::uint8_t> out;
  KYR_TRY_VOID(convert(static_cast<std::int64_t>(v), f, le, out));
  // Int16 is caught here when the value itself fits: 0 converts to two bytes and the message lists
  // [0, 0]. A larger value such as 40000 was already refused by convert.
  if (out.size() != 4) {
    std::string list;
    for (std::size_t i = 0; i < out.size(); ++i) list += (i ? ", " : "") + std::to_string(out[i]);
    return segy_fail(segy_error::BitConversionError{"Header coords should give 4 byte values, but give [" + list + "]"});
  }
  return std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]};
}

/// `width` bytes of `v` at `p` in the byte order.
inline void put_bytes(std::uint8_t* p, std::uint64_t v, std::size_t width, bool le) {
  // Follows the same byte order rule as put_uint, but overwrites existing room; the caller must
  // make sure that `width` bytes follow p.
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (le ? i : width - 1 - i)));
}

// K picks the width and conversion at compile time; a K without a branch of its own is stored as a
// 16-bit code. Only the coordinate branch can fail.
template <typename K, typename T>
Status put_field(std::array<std::uint8_t, 240>& b, int off, const T& v, bool le, SampleFormatCode coord_format) {
  // A negative offset stands for a field with no position: nothing is written and the call
  // succeeds.
  if (off < 0) return {};
  std::uint8_t* p = b.data() + static_cast<std::size_t>(off);
  if constexpr (std::is_same_v<K, field::I32>) put_bytes(p, static_cast<std::uint32_t>(v), 4, le);
  else if constexpr (std::is_same_v<K, field::I16> || std::is_same_v<K, field::U16>) put_bytes(p, static_cast<std::uint16_t>(v), 2, le);
  else if constexpr (std::is_same_v<K, field::Coord>) {
    // The 32-bit integers of the default coordinate format are placed as they are; another
    // format goes through its conversion and its checks.
    if (coord_format == SampleFormatCode::Int32) {
      put_bytes(p, static_cast<std::uint32_t>(v), 4, le);
    } else {
      KYR_TRY(auto c, header_coordinate_bytes(v, coord_format, le));
      std::memcpy(p, c.data(), c.size());
    }
  } else if constexpr (std::is_same_v<K, field::Dir3>) {
    // The elements keep their sequence in either byte order; only the two bytes within each one
    // are swapped.
    for (auto d : v) {
      put_bytes(p, static_cast<std::uint16_t>(d), 2, le);
      p += 2;
    }
  } else if constexpr (std::is_same_v<K, field::Bytes8>) {
    // The array is copied as it stands for little-endian and reversed for big-endian, where v[0]
    // lands in the last of the eight bytes.
    for (std::size_t i = 0; i < 8; ++i) p[i] = le ? v[i] : v[7 - i];
  } else {
    put_bytes(p, code16(v), 2, le);
  }
  return {};
}

/// The 240 bytes of a trace header (the settings' byte positions checked).
Status fill_trace_header(std::array<std::uint8_t, 240>& b, const TraceHeader& h, const SegySettings& s, bool le) {
  const SampleFormatCode cf = s.override_coordinate_format.value_or(SampleFormatCode::Int32);
  KYR_TRY_VOID(refuse_unwritable(cf));
  // 236 is 240 - 4, the last zero-based index at which a 4-byte field still fits. This check must
  // come before any put_field call, because put_field does not test the upper end.
  if (s.inline_no_bidx > 236 || s.crossline_no_bidx > 236 || s.x_ensemble_bidx > 236 || s.y_ensemble_bidx > 236)
    return segy_fail(segy_error::SEGYSettingsError{"Maximum permitted index value for trace header"});
  // The callers pass an uninitialised array, so this is what makes bytes without a field go out as
  // zero.
  b.fill(0);
// Each entry of the field list becomes one put_field call that leaves this function on failure.
// The four positions from the settings are written after the list, so they win where they overlap
// a listed field, and crossline_no, written last, wins among them.
#define PEMO_PUT_FIELD_(K, name, off) KYR_TRY_VOID(put_field<K>(b, off, h.name, le, cf));
  PEMO_SEGY_TRACE_HEADER_FIELDS(PEMO_PUT_FIELD_)
#undef PEMO_PUT_FIELD_
  KYR_TRY_VOID(put_field<field::Coord>(b, static_cast<int>(s.x_ensemble_bidx), h.x_ensemble, le, cf));
  KYR_TRY_VOID(put_field<field::Coord>(b, static_cast<int>(s.y_ensemble_bidx), h.y_ensemble, le, cf));
  KYR_TRY_VOID(put_field<field::I32>(b, static_cast<int>(s.inline_no_bidx), h.inline_no, le, cf));
  KYR_TRY_VOID(put_field<field::I32>(b, static_cast<int>(s.crossline_no_bidx), h.crossline_no, le, cf));
  return {};
}

/// IEEE samples as the format's words in the byte order, at `p` (room for all of them).
template <typename W, typename F, typename T>
void put_words(std::uint8_t* p, std::span<const T> samples, bool le) {
  // Swaps when the file order differs from the machine's: on a little-endian machine, le = false
  // gives true and le = true gives false.
  const bool swap = le != (std::endian::native == std::endian::little);
  for (const T& v : samples) {
    // W and F must have the same size, which bit_cast enforces at compile time. Integer samples
    // and doubles are first converted to F, so they may be rounded.
    W bits = std::bit_cast<W>(static_cast<F>(v));
    if (swap) bits = std::byteswap(bits);
    // memcpy is used because p can have any alignment, for instance after a trace with an odd
    // number of extra bytes.
    std::memcpy(p, &bits, sizeof bits);
    p += sizeof bits;
  }
}

} // namespace

Result<std::vector<std::uint8_t>> trace_header_bytes(const TraceHeader& h, const SegySettings& s, bool le) {
  std::array<std::uint8_t, 240> b;
  KYR_TRY_VOID(fill_trace_header(b, h, s, le));
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

Result<std::vector<std::uint8_t>> write_text_header(std::string_view text) {
  if (text.size() > 3200)
    return segy_fail(segy_error::InvalidHeader{fmt::format("Invalid TextHeader: Too long: {}", text.size())});
  // The characters are copied unchanged, with no conversion of character set; a text of exactly
  // 3200 bytes gets no padding.
  std::vector<std::uint8_t> b(text.begin(), text.end());
  b.resize(3200, 0x20);
  return b;
}

template <typename T>
Result<std::vector<std::uint8_t>> samples_to_bytes(std::span<const T> samples, SampleFormatCode f, bool le) {
  std::vector<std::uint8_t> out;
  // Needed even though convert repeats it: with zero samples the loop at the end never runs, and
  // an unwritable format would otherwise succeed.
  KYR_TRY_VOID(refuse_unwritable(f));
  // IEEE formats take every value: their bits are placed word by word.
  if (f == SampleFormatCode::Float32) {
    out.resize(samples.size() * 4);
    put_words<std::uint32_t, float>(out.data(), samples, le);
    return out;
  }
  if (f == SampleFormatCode::Float64) {
    out.resize(samples.size() * 8);
    put_words<std::uint64_t, double>(out.data(), samples, le);
    return out;
  }
  out.reserve(samples.size() * datum_size(f));
  // The first refusal ends the whole call and drops the partial result: for {1, 200, 3} as Int8,
  // the byte already made for 1 is discarded.
  for (const T& v : samples) KYR_TRY_VOID(convert(v, f, le, out));
  return out;
}
// The template body is visible in this source file alone, so other sources can link against just
// these three sample types.
template Result<std::vector<std::uint8_t>> samples_to_bytes<float>(std::span<const float>, SampleFormatCode, bool);
template Result<std::vector<std::uint8_t>> samples_to_bytes<double>(std::span<const double>, SampleFormatCode, bool);
template Result<std::vector<std::uint8_t>> samples_to_bytes<std::int64_t>(std::span<const std::int64_t>, SampleFormatCode, bool);

Result<SegyOutputFile> SegyOutputFile::create(const std::filesystem::path& path, SegySettings settings,
                                              std::string_view text_header, BinHeader bin,
                                              std::optional<TapeLabel> tape_label) {
  // O_EXCL together with O_CREAT makes the existence check and the creation one atomic step, so a
  // file that another process creates meanwhile is not overwritten.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return segy_fail(segy_error::StdIoError{errno_text(errno)});
  // From here f owns the descriptor, so each early return below closes it through the destructor.
  SegyOutputFile f(fd, std::move(settings), bin);
  // The call order is the file layout: 128 bytes of label if given, 3200 of text, 400 of binary
  // header. The first trace therefore starts at 3600, or at 3728 with a label.
  if (tape_label) KYR_TRY_VOID(f.write_all(tape_label_bytes(*tape_label)));
  KYR_TRY(auto text, write_text_header(text_header));
  KYR_TRY_VOID(f.write_all(text));
  KYR_TRY_VOID(f.write_all(bin_header_bytes(bin)));
  return f;
}

// Setting the source's descriptor to -1 keeps its destructor from writing or closing. create
// depends on this when it moves f into its result.
SegyOutputFile::SegyOutputFile(SegyOutputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), settings_(std::move(o.settings_)), bin_(o.bin_), offset_(o.offset_),
      traces_(std::move(o.traces_)), held_(std::move(o.held_)) {}

// Held bytes must go out before close. There is no fsync here, so they are handed to the system
// but not forced to disk.
SegyOutputFile::~SegyOutputFile() {
  if (fd_ >= 0) {
    (void)write_held();
    ::close(fd_);
  }
}

Status SegyOutputFile::write_all(std::span<const std::uint8_t> bytes) {
  // Older bytes leave first, which keeps the file in order. With 1048000 bytes held, 1000 more
  // would exceed 1048576, so the old ones are written and the new ones held.
  if (held_.size() + bytes.size() > kHeldBytes) KYR_TRY_VOID(write_held());
  // held_ is empty whenever this branch runs, since any held byte plus a block this large exceeds
  // the limit above. Writing directly therefore cannot overtake earlier data.
  if (bytes.size() >= kHeldBytes) {
    KYR_TRY_VOID(write_out(bytes));
  } else {
    if (held_.capacity() < kHeldBytes) held_.reserve(kHeldBytes);
    held_.insert(held_.end(), bytes.begin(), bytes.end());
  }
  offset_ += bytes.size();
  return {};
}

Status SegyOutputFile::write_held() {
  // What is held back goes out once, even when writing it fails.
  Status written = write_out(held_);
  // Clearing after a failure too keeps a later sync or the destructor from sending bytes that
  // write_out may already have written in part.
  held_.clear();
  return written;
}

// write may accept fewer bytes than asked: if 600 of 1000 are taken, the next round sends the
// remaining 400. An empty span makes no system call.
Status SegyOutputFile::write_out(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal that interrupts the call before any byte was written is no failure, so the same
      // range is tried again.
      if (errno == EINTR) continue;
      return segy_fail(segy_error::StdIoError{errno_text(errno)});
    }
    // Without this a write that keeps returning 0 would loop forever.
    if (n == 0) return segy_fail(segy_error::StdIoError{"failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status SegyOutputFile::sync() {
  // Must precede fsync, which covers only data already handed to the system. Traces may still be
  // added after a sync.
  KYR_TRY_VOID(write_held());
  if (::fsync(fd_) != 0) return segy_fail(segy_error::StdIoError{errno_text(errno)});
  return {};
}

template <typename T>
Result<SegyTrace> SegyOutputFile::add_trace(const TraceHeader& header, std::optional<std::span<const std::uint8_t>> extra,
                                            std::span<const T> samples) {
  const std::size_t n = samples.size();
  // Comes before the count check, whose error narrows n to 16 bits; up to 65535 nothing is lost
  // there.
  if (n > 65535) return segy_fail(segy_error::LongDataVector{n});
  // Matching one header is enough: with 3 in the binary header and 5 in the trace header, 3 or 5
  // samples pass and 4 are refused.
  if (n != bin_.no_samples && n != header.no_samples)
    return segy_fail(segy_error::BadDataVector{static_cast<std::uint16_t>(n), bin_.no_samples, header.no_samples});
  const bool le = bin_.binary_flag_direction_is_le;
  const SampleFormatCode f = bin_.sample_format_code;
  // Zero marks formats whose samples need checking one by one; those take the slower path below.
  const std::size_t word = f == SampleFormatCode::Float32 ? 4 : f == SampleFormatCode::Float64 ? 8 : 0;
  // With n at most 65535 the size test holds for both formats: the largest trace is 240 + 65535 *
  // 8 = 524520 bytes. It guards the path should either limit change.
  if (!extra && word != 0 && 240 + n * word <= kHeldBytes) {
    // An IEEE trace without extra bytes is placed straight into the bytes held back: its header
    // is converted first, so that a refused trace leaves the file as it was.
    std::array<std::uint8_t, 240> head;
    KYR_TRY_VOID(fill_trace_header(head, header, settings_, le));
    const std::size_t bytes = 240 + n * word;
    if (held_.size() + bytes > kHeldBytes) KYR_TRY_VOID(write_held());
    if (held_.capacity() < kHeldBytes) held_.reserve(kHeldBytes);
    // Taken after the possible write_held, which empties held_; an earlier value would point past
    // the new trace's place.
    const std::size_t at = held_.size();
    held_.resize(at + bytes);
    std::memcpy(held_.data() + at, head.data(), head.size());
    if (word == 4) put_words<std::uint32_t, float>(held_.data() + at + 240, samples, le);
    else put_words<std::uint64_t, double>(held_.data() + at + 240, samples, le);
    // Position of the first sample, not of the trace header: without a tape label, the first trace
    // gives 3600 + 240 = 3840.
    const std::uint64_t start = offset_ + 240;
    offset_ += bytes;
    traces_.push_back(SegyTrace{header, start, n * word});
    return traces_.back();
  }
  // Both conversions finish before the first write_all, as either can refuse the trace.
  KYR_TRY(auto head, trace_header_bytes(header, settings_, le));
  KYR_TRY(auto data, samples_to_bytes(samples, f, le));
  if (extra) head.insert(head.end(), extra->begin(), extra->end());
  // The extra bytes sit between header and samples, so 16 of them put the samples at offset_ +
  // 256. This must be computed before write_all moves offset_.
  const std::uint64_t start = offset_ + head.size();
  KYR_TRY_VOID(write_all(head));
  KYR_TRY_VOID(write_all(data));
  traces_.push_back(SegyTrace{header, start, data.size()});
  return traces_.back();
}

// These match the extern template declarations in the header; a new sample type needs a line in
// both places.
template Result<SegyTrace> SegyOutputFile::add_trace<float>(const TraceHeader&, std::optional<std::span<const std::uint8_t>>, std::span<const float>);
template Result<SegyTrace> SegyOutputFile::add_trace<double>(const TraceHeader&, std::optional<std::span<const std::uint8_t>>, std::span<const double>);
template Result<SegyTrace> SegyOutputFile::add_trace<std::int64_t>(const TraceHeader&, std::optional<std::span<const std::uint8_t>>, std::span<const std::int64_t>);

} // namespace pemo_segy_out
