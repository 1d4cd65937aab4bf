// The exported C functions of connecting and releasing client handles, logging activation, and
// the server's version and build information.

#include "kyr3_api.h"

#include "kyr3_api/connection/ffi.hpp"

extern "C" {

KyrClient* kyrr_connect(const char* host, uint16_t port, const char* user, const char* password,
                        const char* tls_certificate, char** error) {
  return kyr3_api::connection::ffi_connect(host, port, user, password, tls_certificate, error);
}

KyrStableClient* kyrr_stable_connect(const char* host, uint16_t port, const char* user,
                                     const char* password, const char* tls_certificate,
                                     char** error) {
  return kyr3_api::connection::ffi_stable_connect(host, port, user, password, tls_certificate, error);
}

void kyrr_enable_logging(void) { kyr3_api::connection::enable_logging(); }

void kyrr_free_kyr_client(KyrClient* client) { kyr3_api::connection::ffi_free_client(client); }

void kyrr_free_kyr_stable_client(KyrStableClient* client) {
  kyr3_api::connection::ffi_free_stable_client(client);
}

size_t zelo_get_server_version2(KyrClient* client, uint8_t** out) {
  return kyr3_api::connection::ffi_get_server_version2(client, out);
}

size_t zelo_get_buildinfo2(KyrClient* client, uint8_t** out) {
  return kyr3_api::connection::ffi_get_buildinfo2(client, out);
}

size_t zelo_cancel_uploads(KyrClient* client, const uint8_t* cancelled, size_t cancelled_len, uint8_t** out) {
  return kyr3_api::connection::ffi_cancel_uploads(client, cancelled, cancelled_len, out);
}

KyrCallGroup* kyrr_new_call_group(void) { return kyr3_api::connection::ffi_new_call_group(); }

void kyrr_set_thread_call_group(KyrCallGroup* group) { kyr3_api::connection::ffi_set_thread_call_group(group); }

void kyrr_cancel_call_group(KyrCallGroup* group) { kyr3_api::connection::ffi_cancel_call_group(group); }

void kyrr_free_call_group(KyrCallGroup* group) { kyr3_api::connection::ffi_free_call_group(group); }

} // extern "C"
