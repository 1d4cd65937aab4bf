// The C-boundary side of connecting: argument checks, text conversion, the error out-parameter
// and the panic catch of the connect functions, and the frames of the version exports.

#include "kyr3_api/connection/ffi.hpp"

#include <cstring>
#include <memory>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/frame.hpp"
#include "kyr3_api/handles.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api::connection {

namespace {


// A library text for the caller; a text with a NUL byte cannot be one.
char* c_error_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    text = "Tried to convert a string containing \\0 to a c string";
  return frame::new_kyr_string(text);
}

/// Whether the text is UTF-8 by the codec's strict rule.
bool utf8_text(std::string_view s) {
  return !kyr_helper::codec::utf8_error(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

kyr_helper::Result<std::string> read_text(const char* text, std::string_view name) {
  std::string_view s(text);
  if (!utf8_text(s))
    return kyr_helper::fail_message(fmt::format("{} is not valid UTF-8", name));
  return std::string(s);
}

template <typename Handle, typename Connect>
Handle* connect(const char* host, uint16_t port, const char* user, const char* password,
                const char* tls_certificate, char** error, Connect&& connect_fn) noexcept {
  if (!error) {
    KYR_ERROR(kFfiTarget, "Got a null error pointer, cannot return a proper error message");
    return nullptr;
  }
  if (!host) return *error = c_error_text("host is null"), nullptr;
  if (!user) return *error = c_error_text("user is null"), nullptr;
  if (!password) return *error = c_error_text("password is null"), nullptr;
  try {
    auto attempt = [&]() -> kyr_helper::Result<std::unique_ptr<Handle>> {
      Endpoint endpoint;
      KYR_TRY(endpoint.host, read_text(host, "host"));
      KYR_TRY(endpoint.user, read_text(user, "user"));
      {
        std::string_view pw(password);
        if (!utf8_text(pw)) return kyr_helper::fail_message("password is not valid UTF-8");
        endpoint.password = SecretText(pw);
      }
      if (tls_certificate) {
        KYR_TRY(endpoint.ca_certificate, read_text(tls_certificate, "tls_certificate"));
      }
      endpoint.port = port;
      return connect_fn(endpoint);
    };
    auto handle = attempt();
    if (!handle) {
      KYR_ERROR(kFfiTarget, "Failed to connect to server e={}", kyr_helper::debug_text(handle.error()));
      *error = c_error_text(connect_error_text(handle.error()));
      return nullptr;
    }
    *error = nullptr;
    return handles::adopt(std::move(*handle));
  } catch (const std::exception& e) {
    const auto api = api_error_from_panic(e.what());
    KYR_ERROR(kFfiTarget, "Panic while connecting error={}", kyr_helper::debug_text(api));
    *error = c_error_text(api.message);
  } catch (...) {
    const auto api = api_error_from_panic("");
    KYR_ERROR(kFfiTarget, "Panic while connecting error={}", kyr_helper::debug_text(api));
    *error = c_error_text(api.message);
  }
  return nullptr;
}

} // namespace


KyrClient* ffi_connect(const char* host, std::uint16_t port, const char* user, const char* password,
                       const char* tls_certificate, char** error) noexcept {
  return connect<KyrClient>(host, port, user, password, tls_certificate, error,
                            [](const Endpoint& e) { return connect_client(e, true); });
}

KyrStableClient* ffi_stable_connect(const char* host, std::uint16_t port, const char* user,
                                    const char* password, const char* tls_certificate,
                                    char** error) noexcept {
  return connect<KyrStableClient>(host, port, user, password, tls_certificate, error,
                                  [](const Endpoint& e) { return connect_stable_client(e, true); });
}

namespace {

void close_calls(KyrStableClient& client) { client.channel.calls()->close(); }

void close_calls(KyrClient& client) {
  client.channel.calls()->close();
  close_calls(client.stable);
}

// Ends the handle's life in the registry first, so that no export takes it any more, then
// cancels the calls still running on it: they end at once instead of keeping the handle (and
// their caller) waiting for a server that does not answer. The last of them destroys it.
template <typename Handle>
bool release(Handle* client) noexcept {
  std::shared_ptr<Handle> held = handles::acquire(client);
  if (!held || !handles::release(client)) return false;
  close_calls(*held);
  return true;
}

} // namespace

void ffi_free_client(KyrClient* client) noexcept {
  if (client && !release(client))
    KYR_WARN(kFfiTarget, "Ignored the release of a pointer that is no live client handle");
}

void ffi_free_stable_client(KyrStableClient* client) noexcept {
  if (client && !release(client))
    KYR_WARN(kFfiTarget, "Ignored the release of a pointer that is no live stable client handle");
}

std::size_t ffi_get_server_version2(KyrClient* client, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kNetworkApiTarget, "get_server_version2",
                         [](KyrClient& c) { return get_server_version(c); });
}

std::size_t ffi_get_buildinfo2(KyrClient* client, std::uint8_t** out) noexcept {
  return frame::run_with(client, out, kNetworkApiTarget, "get_buildinfo2",
                         [](KyrClient& c) { return get_build_info(c); });
}

std::size_t ffi_cancel_uploads(KyrClient* client, const std::uint8_t* cancelled, std::size_t cancelled_len,
                               std::uint8_t** out) noexcept {
  return frame::run_with(
      client, out, kNetworkApiTarget, "cancel_uploads",
      [](KyrClient& c, bool cancel) -> kyr_helper::Status {
        c.uploads->set_cancelled(cancel);
        return {};
      },
      frame::arg<bool>(cancelled, cancelled_len));
}

// A group is a handle like a client: every entry looks it up among the live groups, so a freed
// or foreign pointer is never dereferenced (given to a thread, it leaves the thread without one).
KyrCallGroup* ffi_new_call_group() noexcept {
  try {
    return handles::adopt(std::make_unique<KyrCallGroup>());
  } catch (...) {
    return nullptr;
  }
}

void ffi_set_thread_call_group(KyrCallGroup* group) noexcept {
  const std::shared_ptr<KyrCallGroup> live = handles::acquire(group);
  kyr_network::set_thread_calls(live ? live->calls : nullptr);
}

void ffi_cancel_call_group(KyrCallGroup* group) noexcept {
  if (const std::shared_ptr<KyrCallGroup> live = handles::acquire(group)) live->calls->close();
}

void ffi_free_call_group(KyrCallGroup* group) noexcept { handles::release(group); }

} // namespace kyr3_api::connection
