// The bodies of the exported colour scheme functions: the frame around each operation.

#include "kyr3_api/color_scheme_api/ffi.hpp"

#include "kyr3_api/color_scheme_api/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::color_scheme_api {

namespace f = ::kyr3_api::frame;
using Bytes = const std::uint8_t*;

// Takes the id as a pointer and length that `f::arg` types as a signed 64-bit integer, matching
// the parameter of `get_color_scheme`. The operation is passed by address, so the frame makes the
// call. Since the function is noexcept, an exception leaving the frame would terminate the process
// instead of reaching the caller.
std::size_t ffi_get_color_scheme(KyrClient* client, Bytes id, std::size_t id_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &get_color_scheme, f::arg<std::int64_t>(id, id_len));
}

std::size_t ffi_list_color_scheme(KyrClient* client, std::uint8_t** out) noexcept {
  // The operation needs nothing but the client, so no argument bytes are passed.
  return f::run_with_unspanned(client, out, &list_color_scheme);
}

std::size_t ffi_delete_color_scheme(KyrClient* client, Bytes id, std::size_t id_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &delete_color_scheme, f::arg<std::int64_t>(id, id_len));
}

std::size_t ffi_create_color_scheme(KyrClient* client, Bytes name, std::size_t name_len, Bytes scheme_type,
                                    std::size_t scheme_type_len, std::uint8_t** out) noexcept {
  // Arguments follow the operation's parameter order after the client. The `scheme_type` bytes
  // stand for the whole entry variant, not a bare kind: the operation derives the kind from it.
  return f::run_with_unspanned(client, out, &create_color_scheme, f::arg<std::string>(name, name_len),
                               f::arg<ColorSchemeEntriesAbi>(scheme_type, scheme_type_len));
}

std::size_t ffi_update_color_scheme(KyrClient* client, Bytes id, std::size_t id_len, Bytes name, std::size_t name_len,
                                    Bytes scheme_type, std::size_t scheme_type_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &update_color_scheme, f::arg<std::int64_t>(id, id_len),
                               f::arg<std::string>(name, name_len),
                               f::arg<ColorSchemeEntriesAbi>(scheme_type, scheme_type_len));
}

} // namespace kyr3_api::color_scheme_api
