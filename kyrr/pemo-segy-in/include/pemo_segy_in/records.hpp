#pragma once
// The header records of a SEG-Y file (tape label, binary header, trace header), one scanned
// trace, and the settings that say how a file is read.
//
// The trace and binary header fields are listed once (the X-lists below) with their kind and
// byte offset; decoding, encoding and the exported encoding all walk these lists, so the
// declared order of the fields is the order of the lists.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "pemo_segy_in/codes.hpp"

namespace pemo_segy_in {

// Field kinds of the header lists: the held type and how the bytes are read and written.
namespace field {
struct I32 { using type = std::int32_t; };
struct I16 { using type = std::int16_t; };
struct U16 { using type = std::uint16_t; };
struct U32 { using type = std::uint32_t; };
/// A 4-byte field in the coordinate format, held as a signed 32-bit value.
struct Coord { using type = std::int32_t; };
/// A code without names, capped at N.
template <int N> struct Capped { using type = std::int16_t; };
/// A code without names, window -1..K.
template <int K> struct Window { using type = std::int16_t; };
/// A named code enumeration.
template <typename E> struct Named { using type = E; };
struct Dir3 { using type = std::array<std::int16_t, 3>; };
struct Bytes8 { using type = std::array<std::uint8_t, 8>; };
struct Revision { using type = std::array<std::uint8_t, 2>; };
struct Format { using type = SampleFormatCode; };
struct Flag { using type = bool; };
} // namespace field

/// Trace header fields: X(kind, name, offset). Offset -1: read at a settings-given offset.
#define PEMO_SEGY_TRACE_HEADER_FIELDS(X)                                                           \
  X(field::I32, trace_sequence_on_line, 0)                                                        \
  X(field::I32, trace_sequence_in_file, 4)                                                        \
  X(field::I32, field_record_no, 8)                                                               \
  X(field::I32, trace_no, 12)                                                                     \
  X(field::I32, energy_source_point_no, 16)                                                       \
  X(field::I32, ensemble_no, 20)                                                                  \
  X(field::I32, trace_no_in_ensemble, 24)                                                         \
  X(field::Named<TraceIdCode>, trace_identification_code, 28)                                     \
  X(field::I16, no_vert_summed_traces, 30)                                                        \
  X(field::I16, no_hor_stacked_traces, 32)                                                        \
  X(field::Capped<3>, data_use, 34)                                                               \
  X(field::Coord, source_receiver_distance, 36)                                                   \
  X(field::Coord, receiver_elevation, 40)                                                         \
  X(field::Coord, source_surface_elevation, 44)                                                   \
  X(field::Coord, source_depth, 48)                                                               \
  X(field::Coord, receiver_datum_elevation, 52)                                                   \
  X(field::Coord, source_datum_elevation, 56)                                                     \
  X(field::Coord, source_water_depth, 60)                                                         \
  X(field::Coord, receiver_water_depth, 64)                                                       \
  X(field::I16, elevation_scalar, 68)                                                             \
  X(field::I16, coordinate_scalar, 70)                                                            \
  X(field::Coord, source_x, 72)                                                                   \
  X(field::Coord, source_y, 76)                                                                   \
  X(field::Coord, receiver_x, 80)                                                                 \
  X(field::Coord, receiver_y, 84)                                                                 \
  X(field::Capped<5>, coordinate_units, 88)                                                       \
  X(field::I16, weathering_velocity, 90)                                                          \
  X(field::I16, subweathering_velocity, 92)                                                       \
  X(field::I16, source_uphole_time, 94)                                                           \
  X(field::I16, receiver_uphole_time, 96)                                                         \
  X(field::I16, source_static_correction, 98)                                                     \
  X(field::I16, receiver_static_correction, 100)                                                  \
  X(field::I16, total_static, 102)                                                                \
  X(field::I16, lag_time_a, 104)                                                                  \
  X(field::I16, lag_time_b, 106)                                                                  \
  X(field::I16, delay_recording_time, 108)                                                        \
  X(field::I16, mute_time_start, 110)                                                             \
  X(field::I16, mute_time_end, 112)                                                               \
  X(field::U16, no_samples, 114)                                                                  \
  X(field::I16, sample_interval, 116)                                                             \
  X(field::Capped<4>, gain_type, 118)                                                             \
  X(field::I16, instrument_gain_constant, 120)                                                    \
  X(field::I16, instrument_initial_gain, 122)                                                     \
  X(field::Named<CorrelatedTraces>, correlated, 124)                                              \
  X(field::I16, sweep_frequency_start, 126)                                                       \
  X(field::I16, sweep_frequency_end, 128)                                                         \
  X(field::I16, sweep_length, 130)                                                                \
  X(field::Named<SweepType>, sweep_type, 132)                                                     \
  X(field::I16, sweep_taper_at_start, 134)                                                        \
  X(field::I16, sweep_taper_at_end, 136)                                                          \
  X(field::Named<TaperType>, taper_type, 138)                                                     \
  X(field::I16, alias_filter_frequency, 140)                                                      \
  X(field::I16, alias_filter_slope, 142)                                                          \
  X(field::I16, notch_filter_frequency, 144)                                                      \
  X(field::I16, notch_filter_slope, 146)                                                          \
  X(field::I16, low_cut_frequency, 148)                                                           \
  X(field::I16, high_cut_frequency, 150)                                                          \
  X(field::I16, low_cut_slope, 152)                                                               \
  X(field::I16, high_cut_slope, 154)                                                              \
  X(field::I16, year_recorded, 156)                                                               \
  X(field::I16, day_of_year, 158)                                                                 \
  X(field::I16, hour_of_day, 160)                                                                 \
  X(field::I16, minute_of_hour, 162)                                                              \
  X(field::I16, second_of_minute, 164)                                                            \
  X(field::Named<TimeBasisCode>, time_basis_code, 166)                                            \
  X(field::I16, trace_weighting_factor, 168)                                                      \
  X(field::I16, geophone_group_roll_switch, 170)                                                  \
  X(field::I16, geophone_group_first_trace, 172)                                                  \
  X(field::I16, geophone_group_last_trace, 174)                                                   \
  X(field::I16, gap_size, 176)                                                                    \
  X(field::Capped<3>, over_travel, 178)                                                           \
  X(field::Coord, x_ensemble, -1)                                                                 \
  X(field::Coord, y_ensemble, -1)                                                                 \
  X(field::I32, inline_no, -1)                                                                    \
  X(field::I32, crossline_no, -1)                                                                 \
  X(field::I32, shotpoint_no, 196)                                                                \
  X(field::I16, shotpoint_scalar, 200)                                                            \
  X(field::Window<9>, trace_value_unit, 202)                                                      \
  X(field::I32, transduction_mantissa, 204)                                                       \
  X(field::I16, transduction_exponent, 208)                                                       \
  X(field::Window<9>, transduction_units, 210)                                                    \
  X(field::I16, device_trace_id, 212)                                                             \
  X(field::I16, time_scalar, 214)                                                                 \
  X(field::Capped<10>, source_type_orientation, 216)                                              \
  X(field::Dir3, source_energy_direction, 218)                                                    \
  X(field::I32, source_measurement_mantissa, 224)                                                 \
  X(field::I16, source_measurement_exponent, 228)                                                 \
  X(field::Window<7>, source_measurement_unit, 230)                                               \
  X(field::Bytes8, unassigned, 232)

/// Binary header fields: X(kind, name, offset). Offset -1: not read from the file.
#define PEMO_SEGY_BIN_HEADER_FIELDS(X)                                                             \
  X(field::U32, job_id, 0)                                                                        \
  X(field::U32, line_number, 4)                                                                   \
  X(field::U32, reel_number, 8)                                                                   \
  X(field::U16, no_traces, 12)                                                                    \
  X(field::U16, no_aux_traces, 14)                                                                \
  X(field::U16, sample_interval, 16)                                                              \
  X(field::U16, sample_interval_original, 18)                                                     \
  X(field::U16, no_samples, 20)                                                                   \
  X(field::U16, no_samples_original, 22)                                                          \
  X(field::Format, sample_format_code, 24)                                                        \
  X(field::U16, ensemble_fold, 26)                                                                \
  X(field::Named<TraceSortingCode>, sorting_code, 28)                                             \
  X(field::U16, vertical_sum, 30)                                                                 \
  X(field::U16, sweep_frequency_start, 32)                                                        \
  X(field::U16, sweep_frequency_end, 34)                                                          \
  X(field::U16, sweep_length, 36)                                                                 \
  X(field::Named<SweepType>, sweep_type, 38)                                                      \
  X(field::U16, sweep_channel_trace_no, 40)                                                       \
  X(field::U16, sweep_taper_at_start, 42)                                                         \
  X(field::U16, sweep_taper_at_end, 44)                                                           \
  X(field::Named<TaperType>, taper_type, 46)                                                      \
  X(field::Named<CorrelatedTraces>, correlated_traces, 48)                                        \
  X(field::Named<BinaryGainRecovered>, binary_gain_recovered, 50)                                 \
  X(field::Named<AmplitudeRecoveryMethod>, amplitude_recovery_method, 52)                         \
  X(field::Named<MeasurementSystem>, measurement_system, 54)                                      \
  X(field::Named<ImpulseSignalPolarity>, impulse_signal_polarity, 56)                             \
  X(field::Named<VibratoryPolarityCode>, vibratory_polarity_code, 58)                             \
  X(field::Revision, segy_revision_number, 300)                                                   \
  X(field::Named<FixedLengthTraces>, fixed_length_trace_flag, 302)                                \
  X(field::U32, extended_header_count, 304)                                                       \
  X(field::Named<TimeBasisCode>, time_basis_code, 310)                                            \
  X(field::Flag, binary_flag_direction_is_le, -1)

#define PEMO_SEGY_DECLARE_FIELD_(K, name, off) K::type name{};

struct TraceHeader {
  PEMO_SEGY_TRACE_HEADER_FIELDS(PEMO_SEGY_DECLARE_FIELD_)
  friend bool operator==(const TraceHeader&, const TraceHeader&) = default;
};

struct BinHeader {
  PEMO_SEGY_BIN_HEADER_FIELDS(PEMO_SEGY_DECLARE_FIELD_)
  /// Revision 2's extended sample interval (bytes 3273-3280, an IEEE double in the file's byte
  /// order, in the units of `sample_interval`): where it is positive it stands for the sample
  /// interval, which then holds its nearest whole value (or 0 above 65535). Read from files of
  /// revision 2 and later only (the bytes are unassigned before); not among the exchanged
  /// header fields.
  double extended_sample_interval = 0;
  friend bool operator==(const BinHeader&, const BinHeader&) = default;
};

/// The 128-byte label that may precede the textual header; byte fields hold the raw bytes.
struct TapeLabel {
  std::array<std::uint8_t, 4> storage_unit_seq_no{};
  std::array<std::uint8_t, 5> segy_revision_no{};
  std::array<std::uint8_t, 6> storage_unit_structure{};
  std::array<std::uint8_t, 4> binding_number{};
  std::uint32_t max_block_size = 0;
  std::array<std::uint8_t, 10> producing_organisation_code{};
  std::array<std::uint8_t, 11> creation_date{};
  std::array<std::uint8_t, 12> serial_number{};
  std::array<std::uint8_t, 12> external_label{};
  std::array<std::uint8_t, 24> recording_entity{};
  std::array<std::uint8_t, 14> extra{};
  friend bool operator==(const TapeLabel&, const TapeLabel&) = default;
};

/// One scanned trace: its header and where its samples lie in the file.
struct SegyTrace {
  TraceHeader header;
  std::uint64_t data_start = 0;
  std::uint64_t data_len = 0;
  friend bool operator==(const SegyTrace&, const SegyTrace&) = default;
};

using Triple = std::array<double, 3>;

/// How a file is read. The fields may be set directly; the setters validate those that need it
/// and leave the record unchanged when they refuse.
struct SegySettings {
  OrderTraceBy order_trace_by = OrderTraceBy::Default;
  std::optional<bool> override_to_le;
  std::optional<SampleFormatCode> override_trace_format;
  std::optional<SampleFormatCode> override_coordinate_format;
  std::optional<TraceIdCode> override_trace_id_code;
  std::optional<MeasurementSystem> override_trace_depth_units;
  std::optional<MeasurementSystem> override_coordinate_units;
  std::optional<std::int16_t> override_coordinate_scaling;
  std::size_t inline_no_bidx = 188;
  std::size_t crossline_no_bidx = 192;
  std::size_t x_ensemble_bidx = 180;
  std::size_t y_ensemble_bidx = 184;
  std::size_t step_by = 1;
  std::optional<std::pair<std::int32_t, std::int32_t>> inline_min_max;
  std::optional<std::pair<std::int32_t, std::int32_t>> crossline_min_max;
  std::optional<Triple> origin;
  std::optional<std::int32_t> override_dim_x;
  std::optional<std::int32_t> override_dim_y;
  std::optional<std::int32_t> override_dim_z;
  std::optional<Triple> override_u;
  std::optional<Triple> override_v;
  std::optional<double> override_sample_interval;

  /// IbmFloat32, Int32, Float32 or UInt32; else BitConversionError
  /// "Coordinate format must be 4-byte. {} is not".
  Status set_override_coordinate_format(SampleFormatCode format);
  /// -32769 < x < 32768, stored truncated toward zero; else BitConversionError
  /// "{x} is outside of the scaling range.".
  Status set_override_coordinate_scaling(double x);
  /// At most 236 (the 4-byte field must end in the header); else SEGYSettingsError
  /// "Maximum permitted index value for trace header".
  Status set_inline_no_bidx(std::size_t i);
  Status set_crossline_no_bidx(std::size_t i);
  Status set_x_ensemble_bidx(std::size_t i);
  Status set_y_ensemble_bidx(std::size_t i);
  /// At least 1; x also sets crossline_min_max (0, n-1), y inline_min_max (0, n-1).
  Status set_override_dim_x(std::int64_t n);
  Status set_override_dim_y(std::int64_t n);
  Status set_override_dim_z(std::int64_t n);
  /// At least 1; else SEGYSettingsError "Sample step must be at least 1.".
  Status set_step_by(std::size_t n);

  friend bool operator==(const SegySettings&, const SegySettings&) = default;
};

// ---- Text forms ----

/// 32 lines "label: value" in alphabetical order of the labels, joined by line feeds.
std::string bin_header_text(const BinHeader& h);
/// Compact JSON objects with the keys in declared order.
std::string bin_header_to_json(const BinHeader& h);
std::string tape_label_to_json(const TapeLabel& t);
std::string segy_settings_to_json(const SegySettings& s);
/// "SegySettings { order_trace_by: Default, override_to_le: None, ... }".
std::string segy_settings_debug_text(const SegySettings& s);
void debug_write(kyr_helper::DebugWriter& w, const SegySettings& s);

/// A JSON string literal of the text.
std::string json_string(std::string_view text);

} // namespace pemo_segy_in
