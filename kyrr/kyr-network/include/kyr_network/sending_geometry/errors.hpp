#pragma once
// Failures of the geometry upload buffers that are not failed channel sends.
//
// A failed send keeps the channel's own cause (kyr_helper::ChannelError), so that the upload call
// can tell "the call has ended" from a failure of the producing side; the buffers add the text of
// the step that failed as context ("send failed because receiver is gone", "Failed to send to
// buffer", "Channel should be open").

#include <cstdint>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"

namespace kyr_network::sending_geometry {

/// Texts of the failed sends, by step.
inline constexpr std::string_view kReceiverGone = "send failed because receiver is gone";
inline constexpr std::string_view kFailedToSendToChannel = "Failed to send to channel";
inline constexpr std::string_view kFailedToSendToBuffer = "Failed to send to buffer";
inline constexpr std::string_view kChannelShouldBeOpen = "Channel should be open";

/// What the hull stream cannot carry.
enum class HullRefusal : std::uint8_t {
  RegionFlags = 0, // flags of either kind
  SplitNodes = 1,
  CellFaces = 2,
  Elevations = 3,
  PropertyValues = 4,
};
void debug_write(kyr_helper::DebugWriter& w, HullRefusal r);

namespace upload_buffer_error {
/// A push of something the hull stream has no message for.
struct NotOnHullStream { HullRefusal refused; };
/// A cell face whose face number names no cell-face buffer.
struct FaceNumberOutOfRange { std::uint64_t face_number; std::uint64_t face_count; };
/// Opening a property buffer that still holds values that were never sent.
struct BufferHoldsValues { std::uint32_t property_number; std::uint64_t unsent; };
/// Opening a grid whose elevation buffer is open already.
struct ElevationSlotOpen {};
/// A property whose number of values differs from the number of vertices or cells.
struct ValueCountMismatch {
  std::string name;
  std::uint64_t values;
  std::uint64_t expected;
  kyr_geometry::PropertyAlignment alignment;
};
/// One text or list that cannot travel in a message of the server's size limit.
struct ValueTooLarge { std::uint64_t bytes; std::uint64_t limit; };
/// A push into a buffer that has been flushed already.
struct BufferFlushed {};
/// Grid bounds with a negative index, which the wire cannot carry.
struct NegativeGridBound { std::int64_t u; std::int64_t v; std::int64_t w; };
/// A date-time whose milliseconds do not fit into 64 bits.
struct DateTimeOutOfRange { std::int64_t seconds; };

KYR_DEBUG_RECORD(NotOnHullStream, "NotOnHullStream", refused)
KYR_DEBUG_RECORD(FaceNumberOutOfRange, "FaceNumberOutOfRange", face_number, face_count)
KYR_DEBUG_RECORD(BufferHoldsValues, "BufferHoldsValues", property_number, unsent)
KYR_DEBUG_UNIT(ElevationSlotOpen, "ElevationSlotOpen")
KYR_DEBUG_RECORD(ValueCountMismatch, "ValueCountMismatch", name, values, expected, alignment)
KYR_DEBUG_RECORD(ValueTooLarge, "ValueTooLarge", bytes, limit)
KYR_DEBUG_UNIT(BufferFlushed, "BufferFlushed")
KYR_DEBUG_RECORD(NegativeGridBound, "NegativeGridBound", u, v, w)
KYR_DEBUG_RECORD(DateTimeOutOfRange, "DateTimeOutOfRange", seconds)
} // namespace upload_buffer_error

struct UploadBufferError
    : kyr_helper::ErrorEnum<UploadBufferError, upload_buffer_error::NotOnHullStream,
                            upload_buffer_error::FaceNumberOutOfRange,
                            upload_buffer_error::BufferHoldsValues,
                            upload_buffer_error::ElevationSlotOpen,
                            upload_buffer_error::ValueCountMismatch,
                            upload_buffer_error::ValueTooLarge,
                            upload_buffer_error::BufferFlushed,
                            upload_buffer_error::NegativeGridBound,
                            upload_buffer_error::DateTimeOutOfRange> {
  using ErrorEnum::ErrorEnum;
};
std::string error_message(const UploadBufferError& e);
void debug_write(kyr_helper::DebugWriter& w, const UploadBufferError& e);

/// An error result whose cause is `e` (built out of line: one place makes these reports).
std::unexpected<kyr_helper::ErrorReport> fail_upload(
    UploadBufferError e, std::source_location where = std::source_location::current());

} // namespace kyr_network::sending_geometry
