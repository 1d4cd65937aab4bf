#pragma once
// The frame of every exported operation: pointer checks, argument decoding in parameter order,
// the operation inside its tracing span, the result envelope, and no exception across the
// boundary. An export is a few lines over `run` or `run_with`:
//
//   size_t zelo_rename(KyrClient* c, const uint8_t* id, size_t id_len, const uint8_t* name,
//                      size_t name_len, uint8_t** out) {
//     return frame::run_with(c, out, "kyr3_api::feature_class_api", "rename",
//         [](KyrClient& client, std::int64_t id, std::string name) -> Result<std::string> {...},
//         frame::arg<std::int64_t>(id, id_len), frame::arg<std::string>(name, name_len));
//   }
//
// Result envelope: u32 tag 0 followed by the value (nothing for an operation without a value), or
// u32 tag 1 followed by the ApiError. When the readers of the call's files warned (a face left
// out, a value read as text, …) or its writers did (properties a format cannot hold, coordinates
// rounded), the list of their warnings follows the value or the error (reader_warnings.hpp); a
// call without warnings ends after its value. The caller owns the returned buffer until it hands it to
// zelo_free_byte_buffer. A null out-pointer returns 0 and writes nothing.
//
// A handle is looked up among the live handles of its kind (handles.hpp) before anything else
// is decoded or run: a freed, foreign or wrongly typed pointer gives the Internal error
// "invalid handle", and the handle stays alive until the operation has returned. The operation
// of a client handle runs through `block_on_client_runtime` on the handle's runtime.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/connection/runtime.hpp"
#include "kyr3_api/handles.hpp"
#include "kyr3_api/reader_warnings.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api::frame {

/// One argument buffer as the caller passed it, to be decoded as T. A null pointer is an empty
/// buffer whatever the length.
template <typename T>
struct Arg {
  const std::uint8_t* data;
  std::size_t size;
};
template <typename T>
Arg<T> arg(const std::uint8_t* data, std::size_t size) {
  return Arg<T>{data, size};
}

inline constexpr std::uint32_t kOkTag = 0;
inline constexpr std::uint32_t kErrorTag = 1;

/// The success envelope of a value (or of no value).
template <typename V>
std::vector<std::uint8_t> encode_success(const V* value) {
  std::vector<std::uint8_t> out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::write_index(w, kOkTag);
  if constexpr (!std::is_void_v<V>) kyr_helper::codec::encode(w, *value);
  return out;
}
/// The error envelope of an ApiError.
std::vector<std::uint8_t> encode_failure(const ApiError& e);

/// Copies the envelope into a new buffer of exactly its length that zelo_free_byte_buffer
/// releases, stores its address and returns its length (0 and a null address when no memory).
std::size_t hand_over(const std::vector<std::uint8_t>& bytes, std::uint8_t** out) noexcept;

/// A NUL-terminated copy of text that kyrr_free_kyr_string releases (null when no memory).
char* new_kyr_string(std::string_view text) noexcept;

/// Delivers an Internal error with this message as the call's result (the pointer checks).
std::size_t deliver_internal_error(std::string_view message, std::uint8_t** out) noexcept;

/// The decode failure of an argument followed by `left` bytes after its value.
kyr_helper::ErrorReport trailing_bytes_report(std::size_t left);

/// Decodes each argument from its own buffer, in order; the first failure ends decoding. An
/// argument must fill its buffer: bytes after its value are refused as a truncated value is,
/// since they mean the caller encoded something other than what the export takes.
template <typename... Ts>
std::expected<std::tuple<Ts...>, kyr_helper::ErrorReport> decode_arguments(Arg<Ts>... args) {
  std::tuple<Ts...> values{};
  std::optional<kyr_helper::ErrorReport> failure;
  auto one = [&]<typename T>(T& value, Arg<T> a) {
    if (failure) return;
    kyr_helper::codec::Reader r(a.data, a.size);
    if (auto s = kyr_helper::codec::decode_into(r, value); !s) failure = kyr_helper::ErrorReport::from(s.error());
    else if (r.remaining() != 0) failure = trailing_bytes_report(r.remaining());
  };
  std::apply([&](auto&... v) { (one(v, args), ...); }, values);
  if (failure) return std::unexpected(std::move(*failure));
  return values;
}

namespace detail {

template <typename R>
struct ResultValue;
template <typename V>
struct ResultValue<kyr_helper::Result<V>> {
  using type = V;
};

/// Runs `body` (which returns the operation's Result) and turns its outcome into an envelope.
template <typename Body>
std::size_t complete(std::uint8_t** out, Body&& body) noexcept {
  try {
    std::optional<ApiError> error;
    std::vector<std::uint8_t> bytes;
    // Whatever the readers and writers of the call warn goes with its result, whatever the log
    // filter says.
    kyr_helper::tracing::ReaderWarnings warnings;
    try {
      const kyr_helper::tracing::KeepReaderWarnings keep(warnings);
      auto result = body();
      if (result) {
        using V = typename ResultValue<std::remove_cvref_t<decltype(result)>>::type;
        try {
          if constexpr (std::is_void_v<V>) bytes = encode_success<void>(nullptr);
          else bytes = encode_success<V>(&*result);
        } catch (const std::exception& e) {
          error = api_error_from_encode(e.what());
        }
      } else {
        error = api_error_from_report(result.error());
      }
    } catch (const kyr_helper::Panic& p) {
      error = api_error_from_panic(p.what());
    } catch (const std::exception& e) {
      error = api_error_from_panic(e.what());
    } catch (...) {
      error = api_error_from_panic("");
    }
    if (error) bytes = encode_failure(*error);
    append_reader_warnings(bytes, warnings.list());
    return hand_over(bytes, out);
  } catch (...) {
    // Not even the error fits in memory: nothing to deliver.
    *out = nullptr;
    return 0;
  }
}

} // namespace detail

/// An export without a client handle.
template <typename Op, typename... Ts>
std::size_t run(std::uint8_t** out, std::string_view target, std::string_view name, Op&& op,
                Arg<Ts>... args) noexcept {
  if (!out) return 0;
  return detail::complete(out, [&]() {
    kyr_helper::tracing::Span span(target, name);
    using R = std::invoke_result_t<Op&, Ts...>;
    auto decoded = decode_arguments<Ts...>(args...);
    if (!decoded) return R(std::unexpected(std::move(decoded).error()));
    return std::apply(op, std::move(*decoded));
  });
}

/// An export on a client handle: a null handle is "This pointer is null", one that is not live
/// (or of another kind) "invalid handle".
template <typename H, typename Op, typename... Ts>
std::size_t run_with(H* address, std::uint8_t** out, std::string_view target, std::string_view name,
                     Op&& op, Arg<Ts>... args) noexcept {
  if (!out) return 0;
  if (!address) return deliver_internal_error("This pointer is null", out);
  const std::shared_ptr<H> handle = handles::acquire(address);
  if (!handle) return deliver_internal_error(handles::kInvalidHandle, out);
  return detail::complete(out, [&]() {
    // An empty target: the operation opens no span of its own.
    std::optional<kyr_helper::tracing::Span> span;
    if (!target.empty()) span.emplace(target, name);
    using R = std::invoke_result_t<Op&, H&, Ts...>;
    auto decoded = decode_arguments<Ts...>(args...);
    if (!decoded) return R(std::unexpected(std::move(decoded).error()));
    auto operation = [&]() -> R {
      return std::apply([&](auto&&... v) { return op(*handle, std::move(v)...); }, std::move(*decoded));
    };
    // A client handle's call holds a reference to the handle's runtime while it runs.
    if constexpr (requires { handle->runtime; })
      return connection::block_on_client_runtime(handle->runtime, operation);
    else
      return operation();
  });
}

/// An export without a client handle that opens no span of its own.
template <typename Op, typename... Ts>
std::size_t run_unspanned(std::uint8_t** out, Op&& op, Arg<Ts>... args) noexcept {
  if (!out) return 0;
  return detail::complete(out, [&]() {
    using R = std::invoke_result_t<Op&, Ts...>;
    auto decoded = decode_arguments<Ts...>(args...);
    if (!decoded) return R(std::unexpected(std::move(decoded).error()));
    return std::apply(op, std::move(*decoded));
  });
}

/// An export on a client handle that opens no span of its own.
template <typename H, typename Op, typename... Ts>
std::size_t run_with_unspanned(H* address, std::uint8_t** out, Op&& op, Arg<Ts>... args) noexcept {
  return run_with(address, out, std::string_view{}, std::string_view{}, std::forward<Op>(op), args...);
}

} // namespace kyr3_api::frame
