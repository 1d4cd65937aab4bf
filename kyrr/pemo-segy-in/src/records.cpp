/*
 * Checks and stores override settings for reading SEG-Y files, and turns settings, binary headers
 * and tape labels into text. A setter given a value out of range returns a failed Status and
 * leaves the stored fields untouched. The JSON writers pass finished value texts to a small object
 * builder, so escaping and null handling sit in shared helpers. The plain header listing and the
 * debug text of the settings are built separately, with their field order written out by hand.
 */
#include "pemo_segy_in/records.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "pemo_segy_in/samples.hpp"

namespace pemo_segy_in {

// decode_trace_header reads coordinates at offsets up to 236 of a 240-byte header. An 8-byte
// format such as Float64 would read past the end there, so only the four listed formats are
// stored.
Status SegySettings::set_override_coordinate_format(SampleFormatCode format) {
  switch (format) {
  case SampleFormatCode::IbmFloat32:
  case SampleFormatCode::Int32:
  case SampleFormatCode::Float32:
  case SampleFormatCode::UInt32: override_coordinate_format = format; return {};
  default:
    return segy_fail(segy_error::BitConversionError{
        fmt::format("Coordinate format must be 4-byte. {} is not", code_name(format))});
  }
}

Status SegySettings::set_override_coordinate_scaling(double x) {
  // The bounds lie one beyond the 16-bit range because the fraction is cut off afterwards. Writing
  // the test as a negated range also refuses NaN, for which both comparisons are false.
  if (!(x > -32769.0 && x < 32768.0))
    return segy_fail(segy_error::BitConversionError{
        kyr_helper::shortest_fixed_text(x) + " is outside of the scaling range."});
  // Truncation goes toward zero: -32768.9 is stored as -32768 and 0.7 as 0.
  override_coordinate_scaling = static_cast<std::int16_t>(std::trunc(x));
  return {};
}

namespace {
// Offsets count from 0 within the 240-byte trace header, and the fields read there are 4 bytes
// wide. Offset 236 covers bytes 236 to 239 and is the last that fits.
Status check_bidx(std::size_t i) {
  if (i > 236) return segy_fail(segy_error::SEGYSettingsError{"Maximum permitted index value for trace header"});
  return {};
}
} // namespace

Status SegySettings::set_inline_no_bidx(std::size_t i) {
  KYR_TRY_VOID(check_bidx(i));
  inline_no_bidx = i;
  return {};
}
Status SegySettings::set_crossline_no_bidx(std::size_t i) {
  KYR_TRY_VOID(check_bidx(i));
  crossline_no_bidx = i;
  return {};
}
Status SegySettings::set_x_ensemble_bidx(std::size_t i) {
  KYR_TRY_VOID(check_bidx(i));
  x_ensemble_bidx = i;
  return {};
}
Status SegySettings::set_y_ensemble_bidx(std::size_t i) {
  KYR_TRY_VOID(check_bidx(i));
  y_ensemble_bidx = i;
  return {};
}
// Makes the trace order supply the line numbers: order / n becomes the inline number and order % n
// the crossline number. With n = 100, order 250 gives inline 2 and crossline 50. The 64-bit
// parameter lets a too large number be refused instead of wrapped.
Status SegySettings::set_override_dim_x(std::int64_t n) {
  if (n < 1 || n > INT32_MAX)
    return segy_fail(segy_error::SEGYSettingsError{"Custom x-dimension passed to `SegySettings` must be positive."});
  override_dim_x = static_cast<std::int32_t>(n);
  // For orders of 0 or more the remainder runs from 0 to n - 1, so this range keeps those traces.
  // It replaces a range set earlier; a narrower one has to be assigned after this call.
  crossline_min_max = std::pair{0, static_cast<std::int32_t>(n - 1)};
  return {};
}
Status SegySettings::set_override_dim_y(std::int64_t n) {
  if (n < 1 || n > INT32_MAX)
    return segy_fail(segy_error::SEGYSettingsError{"Custom y-dimension passed to `SegySettings` must be positive."});
  override_dim_y = static_cast<std::int32_t>(n);
  // When the x-dimension is set as well, the scan also stops after x times y traces.
  inline_min_max = std::pair{0, static_cast<std::int32_t>(n - 1)};
  return {};
}
Status SegySettings::set_override_dim_z(std::int64_t n) {
  if (n < 1 || n > INT32_MAX)
    return segy_fail(segy_error::SEGYSettingsError{"Custom z-dimension passed to `SegySettings` must be positive."});
  override_dim_z = static_cast<std::int32_t>(n);
  return {};
}
// trace_data divides by the step, so 0 is refused. With a step of 3, 10 samples give 4 values,
// from indexes 0, 3, 6 and 9.
Status SegySettings::set_step_by(std::size_t n) {
  if (n < 1) return segy_fail(segy_error::SEGYSettingsError{"Sample step must be at least 1."});
  step_by = n;
  return {};
}

// ---- JSON ----

std::string json_string(std::string_view text) {
  // Bytes of 0x80 and above are copied unchanged, so the result is valid JSON only when the text
  // is valid UTF-8; json_bytes therefore runs utf8_lossy first.
  std::string out = "\"";
  // The unsigned type matters: as a negative signed char, a UTF-8 byte such as 0xC3 would pass the
  // test for control characters below 0x20.
  for (unsigned char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20) out += fmt::format("\\u{:04x}", c);
      else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

namespace {

/// Shortest round-trip text of a float; non-finite values are null.
std::string json_float(double v) { return std::isfinite(v) ? kyr_helper::json_number(v) : "null"; }

// Takes the bytes before the first zero, or all N when there is none, so a completely filled field
// needs no terminator.
template <std::size_t N>
std::string json_bytes(const std::array<std::uint8_t, N>& a) {
  std::size_t n = 0;
  while (n < N && a[n] != 0) ++n;
  return json_string(utf8_lossy(std::span(a.data(), n)));
}

// Builds an object in call order. Keys are escaped here but values are inserted as they come, so
// callers must pass finished JSON text. Repeated keys are not detected.
class JsonObject {
public:
  void raw(std::string_view key, const std::string& value) {
    out_ += first_ ? "{" : ",";
    first_ = false;
    out_ += json_string(key);
    out_ += ':';
    out_ += value;
  }
  // The opening brace is written with the first entry, so an object without entries has no text
  // yet and needs its own result.
  std::string done() { return first_ ? "{}" : out_ + "}"; }

private:
  std::string out_;
  bool first_ = true;
};

// The field kind K is tested before the value type, since the type alone is not enough: a bool
// would reach std::to_string and print 1 instead of true. A revision held as 1 and 0 becomes
// [1,0].
template <typename K, typename T>
std::string json_field_value(const T& v) {
  if constexpr (std::is_same_v<K, field::Revision>) return fmt::format("[{},{}]", v[0], v[1]);
  else if constexpr (std::is_same_v<K, field::Flag>) return v ? "true" : "false";
  else if constexpr (std::is_same_v<K, field::Format>) return json_string(code_name(v));
  else if constexpr (std::is_enum_v<T>) return json_string(code_name(v));
  else return std::to_string(v);
}

template <typename T>
std::string json_opt_name(const std::optional<T>& v) {
  return v ? json_string(code_name(*v)) : "null";
}
template <typename T>
std::string json_opt_int(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "null";
}
std::string json_opt_pair(const std::optional<std::pair<std::int32_t, std::int32_t>>& v) {
  return v ? fmt::format("[{},{}]", v->first, v->second) : "null";
}
// Each component goes through json_float, so a NaN becomes null in its place and the array still
// has three entries.
std::string json_opt_triple(const std::optional<Triple>& v) {
  return v ? fmt::format("[{},{},{}]", json_float((*v)[0]), json_float((*v)[1]), json_float((*v)[2])) : "null";
}

} // namespace

std::string bin_header_to_json(const BinHeader& h) {
  JsonObject o;
// The key is the member's own name turned into text, so renaming a header member changes the JSON.
// The offset belongs to the shared field list and plays no role here.
#define PEMO_JSON_FIELD_(K, name, off) o.raw(#name, json_field_value<K>(h.name));
  PEMO_SEGY_BIN_HEADER_FIELDS(PEMO_JSON_FIELD_)
#undef PEMO_JSON_FIELD_
  return o.done();
}

std::string tape_label_to_json(const TapeLabel& t) {
  JsonObject o;
  o.raw("storage_unit_seq_no", json_bytes(t.storage_unit_seq_no));
  o.raw("segy_revision_no", json_bytes(t.segy_revision_no));
  o.raw("storage_unit_structure", json_bytes(t.storage_unit_structure));
  o.raw("binding_number", json_bytes(t.binding_number));
  o.raw("max_block_size", std::to_string(t.max_block_size));
  o.raw("producing_organisation_code", json_bytes(t.producing_organisation_code));
  o.raw("creation_date", json_bytes(t.creation_date));
  o.raw("serial_number", json_bytes(t.serial_number));
  o.raw("external_label", json_bytes(t.external_label));
  o.raw("recording_entity", json_bytes(t.recording_entity));
  o.raw("extra", json_bytes(t.extra));
  return o.done();
}

// Unset options are written as null rather than left out, so each key is present in every result.
// The list is kept by hand, as is the one in debug_write; a new setting has to be added to both.
std::string segy_settings_to_json(const SegySettings& s) {
  JsonObject o;
  o.raw("order_trace_by", json_string(code_name(s.order_trace_by)));
  o.raw("override_to_le", s.override_to_le ? (*s.override_to_le ? "true" : "false") : "null");
  o.raw("override_trace_format", json_opt_name(s.override_trace_format));
  o.raw("override_coordinate_format", json_opt_name(s.override_coordinate_format));
  o.raw("override_trace_id_code", json_opt_name(s.override_trace_id_code));
  o.raw("override_trace_depth_units", json_opt_name(s.override_trace_depth_units));
  o.raw("override_coordinate_units", json_opt_name(s.override_coordinate_units));
  o.raw("override_coordinate_scaling", json_opt_int(s.override_coordinate_scaling));
  o.raw("inline_no_bidx", std::to_string(s.inline_no_bidx));
  o.raw("crossline_no_bidx", std::to_string(s.crossline_no_bidx));
  o.raw("x_ensemble_bidx", std::to_string(s.x_ensemble_bidx));
  o.raw("y_ensemble_bidx", std::to_string(s.y_ensemble_bidx));
  o.raw("step_by", std::to_string(s.step_by));
  o.raw("inline_min_max", json_opt_pair(s.inline_min_max));
  o.raw("crossline_min_max", json_opt_pair(s.crossline_min_max));
  o.raw("origin", json_opt_triple(s.origin));
  o.raw("override_dim_x", json_opt_int(s.override_dim_x));
  o.raw("override_dim_y", json_opt_int(s.override_dim_y));
  o.raw("override_dim_z", json_opt_int(s.override_dim_z));
  o.raw("override_u", json_opt_triple(s.override_u));
  o.raw("override_v", json_opt_triple(s.override_v));
  o.raw("override_sample_interval",
        s.override_sample_interval ? json_float(*s.override_sample_interval) : "null");
  return o.done();
}

// ---- Display and debug texts ----

std::string bin_header_text(const BinHeader& h) {
  const auto n = [](auto v) { return std::to_string(v); };
  const auto c = [](auto v) { return std::string(code_name(v)); };
  const std::pair<const char*, std::string> lines[] = {
      {"amplitude recovery method: ", c(h.amplitude_recovery_method)},
      {"binary flag direction is le: ", h.binary_flag_direction_is_le ? "true" : "false"},
      {"binary gain recovered: ", c(h.binary_gain_recovered)},
      {"correlated traces: ", c(h.correlated_traces)},
      {"ensemble fold: ", n(h.ensemble_fold)},
      {"extended header count: ", n(h.extended_header_count)},
      {"fixed length trace flag: ", c(h.fixed_length_trace_flag)},
      {"impulse signal polarity: ", c(h.impulse_signal_polarity)},
      {"job id: ", n(h.job_id)},
      {"line number: ", n(h.line_number)},
      {"measurement system:", c(h.measurement_system)},
      {"no aux traces: ", n(h.no_aux_traces)},
      {"no samples original: ", n(h.no_samples_original)},
      {"no samples: ", n(h.no_samples)},
      {"no traces: ", n(h.no_traces)},
      {"reel number: ", n(h.reel_number)},
      {"sample format code: ", c(h.sample_format_code)},
      {"sample interval original: ", n(h.sample_interval_original)},
      {"sample interval: ", n(h.sample_interval)},
      {"segy revision number: ", fmt::format("{}.{}", h.segy_revision_number[0], h.segy_revision_number[1])},
      {"sorting code: ", c(h.sorting_code)},
      {"sweep channel trace no: ", n(h.sweep_channel_trace_no)},
      {"sweep frequency end: ", n(h.sweep_frequency_end)},
      {"sweep frequency start: ", n(h.sweep_frequency_start)},
      {"sweep length: ", n(h.sweep_length)},
      {"sweep taper at end: ", n(h.sweep_taper_at_end)},
      {"sweep taper at start: ", n(h.sweep_taper_at_start)},
      {"sweep type: ", c(h.sweep_type)},
      {"taper type: ", c(h.taper_type)},
      {"time basis code: ", c(h.time_basis_code)},
      {"vertical sum: ", n(h.vertical_sum)},
      {"vibratory polarity code: ", c(h.vibratory_polarity_code)},
  };
  std::string out;
  for (const auto& [label, value] : lines) {
    // The break goes before each line but the first, so the text ends without one.
    if (!out.empty()) out.push_back('\n');
    out += label;
    out += value;
  }
  return out;
}

namespace {
// Writes None or Some(...), choosing the inner form by type: enums by name, the pair 0 and 99 as
// Some((0, 99)), a Triple as a bracketed list. Other types need a debug_text that accepts them.
template <typename T>
void write_opt(kyr_helper::DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.raw("Some(");
  if constexpr (std::is_enum_v<T>) w.raw(code_name(*v));
  else if constexpr (std::is_same_v<T, bool>) w.raw(*v ? "true" : "false");
  else if constexpr (std::is_same_v<T, Triple>) {
    w.raw("[");
    for (int i = 0; i < 3; ++i) {
      if (i) w.raw(", ");
      w.raw(kyr_helper::debug_text((*v)[i]));
    }
    w.raw("]");
  } else if constexpr (std::is_same_v<T, std::pair<std::int32_t, std::int32_t>>)
    w.raw(fmt::format("({}, {})", v->first, v->second));
  else w.raw(kyr_helper::debug_text(*v));
  w.raw(")");
}
} // namespace

// The first field is part of the opening text, so every later one can start with a comma.
void debug_write(kyr_helper::DebugWriter& w, const SegySettings& s) {
  w.raw("SegySettings { order_trace_by: ");
  w.raw(code_name(s.order_trace_by));
// Expands to two statements and uses w and s of the surrounding function, so it cannot serve as
// the single body of an if.
#define PEMO_DBG_OPT_(f)                                                                           \
  w.raw(", " #f ": ");                                                                            \
  write_opt(w, s.f);
#define PEMO_DBG_NUM_(f) w.raw(fmt::format(", " #f ": {}", s.f));
  PEMO_DBG_OPT_(override_to_le)
  PEMO_DBG_OPT_(override_trace_format)
  PEMO_DBG_OPT_(override_coordinate_format)
  PEMO_DBG_OPT_(override_trace_id_code)
  PEMO_DBG_OPT_(override_trace_depth_units)
  PEMO_DBG_OPT_(override_coordinate_units)
  PEMO_DBG_OPT_(override_coordinate_scaling)
  PEMO_DBG_NUM_(inline_no_bidx)
  PEMO_DBG_NUM_(crossline_no_bidx)
  PEMO_DBG_NUM_(x_ensemble_bidx)
  PEMO_DBG_NUM_(y_ensemble_bidx)
  PEMO_DBG_NUM_(step_by)
  PEMO_DBG_OPT_(inline_min_max)
  PEMO_DBG_OPT_(crossline_min_max)
  PEMO_DBG_OPT_(origin)
  PEMO_DBG_OPT_(override_dim_x)
  PEMO_DBG_OPT_(override_dim_y)
  PEMO_DBG_OPT_(override_dim_z)
  PEMO_DBG_OPT_(override_u)
  PEMO_DBG_OPT_(override_v)
  PEMO_DBG_OPT_(override_sample_interval)
#undef PEMO_DBG_OPT_
#undef PEMO_DBG_NUM_
  w.raw(" }");
}

std::string segy_settings_debug_text(const SegySettings& s) {
  std::string out;
  kyr_helper::DebugWriter w(out);
  debug_write(w, s);
  return out;
}

} // namespace pemo_segy_in
