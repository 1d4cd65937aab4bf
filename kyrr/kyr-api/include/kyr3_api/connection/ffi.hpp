#pragma once
// The bodies of the exported connection functions (the exports forward to these).

#include <cstddef>
#include <cstdint>

#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::connection {

/// kyrr_connect: a handle and a null `*error`, or null and a library text in `*error` (nothing
/// when `error` is null).
KyrClient* ffi_connect(const char* host, std::uint16_t port, const char* user, const char* password,
                       const char* tls_certificate, char** error) noexcept;
/// kyrr_stable_connect, the same for a stable client.
KyrStableClient* ffi_stable_connect(const char* host, std::uint16_t port, const char* user,
                                    const char* password, const char* tls_certificate,
                                    char** error) noexcept;
/// kyrr_free_kyr_client and kyrr_free_kyr_stable_client: a live handle of that kind is released:
/// the calls still running on it are cancelled (they fail with CANCELLED, or "the client was
/// released" before they sent anything) and the handle is destroyed once the last has returned;
/// null, a freed handle, a handle of the other kind or a pointer that is no handle is ignored.
void ffi_free_client(KyrClient* client) noexcept;
void ffi_free_stable_client(KyrStableClient* client) noexcept;
/// zelo_get_server_version2 and zelo_get_buildinfo2.
std::size_t ffi_get_server_version2(KyrClient* client, std::uint8_t** out) noexcept;
std::size_t ffi_get_buildinfo2(KyrClient* client, std::uint8_t** out) noexcept;
/// zelo_cancel_uploads: true cancels the client's running uploads and refuses new ones, false
/// allows uploads again; an empty result.
std::size_t ffi_cancel_uploads(KyrClient* client, const std::uint8_t* cancelled, std::size_t cancelled_len,
                               std::uint8_t** out) noexcept;

/// kyrr_new_call_group, kyrr_set_thread_call_group, kyrr_cancel_call_group, kyrr_free_call_group.
KyrCallGroup* ffi_new_call_group() noexcept;
void ffi_set_thread_call_group(KyrCallGroup* group) noexcept;
void ffi_cancel_call_group(KyrCallGroup* group) noexcept;
void ffi_free_call_group(KyrCallGroup* group) noexcept;

} // namespace kyr3_api::connection
