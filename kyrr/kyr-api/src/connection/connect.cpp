// Connecting a client handle: the address, the TLS settings, the channel and its first
// connection, the handles and the feature-level check.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <grpc/grpc.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "connection/requests.hpp"
#include "client_calls.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/connection/semver.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_server_info.grpc.pb.h"

namespace kyr3_api::connection {

namespace {

bool unreserved_or_sub_delim(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
  case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
  case ')': case '*': case '+': case ',': case ';': case '=': case '%':
    return true;
  default:
    return false;
  }
}

bool hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The number of certificates in a PEM text, or the reason it holds none that parses.
kyr_helper::Result<int> count_pem_certificates(std::string_view pem, std::string_view what) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                          &BIO_free);
  if (!bio) return kyr_helper::fail_message("out of memory reading certificates");
  int count = 0;
  ERR_clear_error();
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  ERR_clear_error();
  if (count == 0) return kyr_helper::fail_message(fmt::format("{}: no valid certificate in PEM data", what));
  return count;
}

// The operating system's trusted roots, as one PEM text.
kyr_helper::Result<std::string> system_root_certificates() {
  const char* env = std::getenv(X509_get_default_cert_file_env());
  const std::string file = env && *env ? env : X509_get_default_cert_file();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  std::string pem = text.str();
  if (pem.empty() || !count_pem_certificates(pem, "system roots"))
    return kyr_helper::fail_message("no root certificate found in the system's certificate store");
  return pem;
}

// The first certificate of the server's chain that had expired, as seen by the verification of
// the handshake below: its end of validity.
thread_local std::optional<std::string> expired_at;

int note_expired(int ok, X509_STORE_CTX* store) {
  if (!ok && X509_STORE_CTX_get_error(store) == X509_V_ERR_CERT_HAS_EXPIRED && !expired_at) {
    std::tm tm{};
    const X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert && ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1) {
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
      expired_at = text;
    }
  }
  return 1; // the verdict is only noted: the handshake goes on so that the whole chain is seen
}

// When the server's certificate (or one of its chain) has expired, when it did: a TLS handshake
// of its own with the same trust anchors, each wait bounded by the dead-peer bound. gRPC's text
// of a refused certificate ("certificate verify failed") does not say why.
std::optional<std::string> expired_server_certificate(const std::string& host, std::uint16_t port,
                                                      const std::string& roots) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, &freeaddrinfo);
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  const auto bound = kyr_network::dead_peer_timeout();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(bound.count() / 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv); // bounds connect() too
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) return std::nullopt;

  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return std::nullopt;
  {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size())), &BIO_free);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    while (bio && store) {
      X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
      if (!cert) break;
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    ERR_clear_error();
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &note_expired);
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), &SSL_free);
  if (!ssl) return std::nullopt;
  SSL_set_fd(ssl.get(), fd);
  static const unsigned char h2[] = {2, 'h', '2'};
  SSL_set_alpn_protos(ssl.get(), h2, sizeof h2);
  unsigned char ip[16];
  if (inet_pton(AF_INET, name.c_str(), ip) != 1 && inet_pton(AF_INET6, name.c_str(), ip) != 1)
    SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  expired_at.reset();
  const bool shook = SSL_connect(ssl.get()) == 1;
  ERR_clear_error();
  if (shook) SSL_shutdown(ssl.get());
  ERR_clear_error();
  auto out = std::move(expired_at);
  expired_at.reset();
  return out;
}

grpc::ChannelArguments connection_arguments() {
  grpc::ChannelArguments args = kyr_network::channel_arguments();
  // The per-request layer makes the only retry.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // Every handle has connections of its own.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

// Waits until the channel has connected; a failure's text comes from a call that fails at once.
// A stop of the calling thread's work ends the wait.
kyr_helper::Status wait_connected(const std::shared_ptr<grpc::Channel>& channel) {
  auto state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (kyr_network::thread_calls_closed()) return kyr_helper::fail_message(std::string(kStoppedWork));
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      // gRPC keeps the connection error to itself; a fail-fast call reports it.
      KyrNetworkApi::Stub stub(channel);
      auto probe = kyr_network::unary_call(stub, &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty());
      if (probe) return {};
      const auto* status = probe.error().get<kyr_network::GrpcStatus>();
      std::string text = status && !status->message.empty() ? status->message : "transport error";
      return kyr_helper::fail_message(std::move(text));
    }
    channel->WaitForStateChange(state, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
    state = channel->GetState(true);
  }
  return {};
}

kyr_helper::Result<std::shared_ptr<grpc::Channel>> connect_channel(const Endpoint& endpoint) {
  grpc::SslCredentialsOptions tls;
  if (endpoint.ca_certificate) {
    KYR_TRY(tls.pem_root_certs, read_tls_certificate(*endpoint.ca_certificate));
  } else {
    KYR_TRY(tls.pem_root_certs, system_root_certificates());
  }
  KYR_TRY(auto address, endpoint_address(endpoint.host, endpoint.port));
  (void)address;
  if (auto parsed = count_pem_certificates(tls.pem_root_certs, "invalid CA certificate"); !parsed)
    return std::unexpected(std::move(parsed).error());
  // gRPC takes "host:port"; the host is also the name the server's certificate must carry.
  const std::string target = fmt::format("{}:{}", endpoint.host, endpoint.port);
  auto channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), connection_arguments());
  if (!channel) return kyr_helper::fail_message("cannot create the channel");
  if (auto connected = wait_connected(channel); !connected) {
    const std::string text = connected.error().display();
    if (text.find("certificate verify failed") != std::string::npos) {
      if (auto when = expired_server_certificate(endpoint.host, endpoint.port, tls.pem_root_certs))
        return kyr_helper::fail_message(fmt::format("{}: the server's certificate expired on {}", text, *when));
    }
    return std::unexpected(std::move(connected).error());
  }
  return channel;
}

kyr_helper::Status after_connect(const KyrClient& client) {
  KYR_TRY(const std::string semver, get_server_version(client));
  return check_feature_level(semver);
}

} // namespace

kyr_helper::Result<std::string> endpoint_address(std::string_view host, std::uint16_t port) {
  if (host.empty()) return kyr_helper::fail_message("invalid authority: empty host");
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return kyr_helper::fail_message("invalid authority");
    const std::string inner(host.substr(1, host.size() - 2));
    unsigned char buf[16];
    if (inet_pton(AF_INET6, inner.c_str(), buf) != 1)
      return kyr_helper::fail_message("invalid authority: not an IPv6 address in brackets");
  } else {
    for (std::size_t i = 0; i < host.size(); ++i) {
      const char c = host[i];
      if (c == ':' || c == '@' || c == '[' || c == ']') return kyr_helper::fail_message("invalid authority");
      if (!unreserved_or_sub_delim(c)) return kyr_helper::fail_message("invalid uri character");
      if (c == '%' && (i + 2 >= host.size() || !hex(host[i + 1]) || !hex(host[i + 2])))
        return kyr_helper::fail_message("invalid uri character");
    }
  }
  return fmt::format("https://{}:{}", host, port);
}

kyr_helper::Result<std::unique_ptr<KyrClient>> connect_client(const Endpoint& endpoint,
                                                              bool set_up_logging) {
  if (set_up_logging) enable_logging();
  // The runtime comes first and outlives the channel, also when connecting fails.
  KYR_TRY(std::shared_ptr<ClientRuntime> runtime, client_runtime());
  return block_on_client_runtime(runtime, [&]() -> kyr_helper::Result<std::unique_ptr<KyrClient>> {
    KYR_TRY(auto channel, connect_channel(endpoint));
    auto client = new_kyr_client(runtime, endpoint.user, endpoint.password, channel);
    KYR_TRY_VOID(after_connect(*client));
    return client;
  });
}

kyr_helper::Result<std::unique_ptr<KyrStableClient>> connect_stable_client(const Endpoint& endpoint,
                                                                           bool set_up_logging) {
  if (set_up_logging) enable_logging();
  KYR_TRY(std::shared_ptr<ClientRuntime> runtime, client_runtime());
  return block_on_client_runtime(runtime, [&]() -> kyr_helper::Result<std::unique_ptr<KyrStableClient>> {
    KYR_TRY(auto channel, connect_channel(endpoint));
    return std::make_unique<KyrStableClient>(new_kyr_stable_client(runtime, endpoint.user, endpoint.password, channel));
  });
}

std::unique_ptr<KyrClient> new_kyr_client(std::shared_ptr<ClientRuntime> runtime, std::string_view user,
                                          const SecretText& password, std::shared_ptr<grpc::Channel> channel) {
  return std::unique_ptr<KyrClient>(new KyrClient{
      runtime, AuthenticatedChannel(channel, user, password, kInternalClientName),
      new_kyr_stable_client(runtime, user, password, channel), std::string(user), {}});
}

KyrStableClient new_kyr_stable_client(std::shared_ptr<ClientRuntime> runtime, std::string_view user,
                                      const SecretText& password, std::shared_ptr<grpc::Channel> channel) {
  return KyrStableClient{std::move(runtime), AuthenticatedChannel(std::move(channel), user, password, kStableClientName),
                         {}};
}

namespace {

/// OpenSSL frees, at the process's exit, the state of every thread that used it, also of threads
/// that are still on their way out then (a pool thread whose task made a call, a gRPC thread that
/// made a handshake); each of those frees its state again as it ends, and the program aborts
/// while it exits. Asked before anything else of OpenSSL starts it, OpenSSL leaves that to the
/// threads: each frees its own state as it ends, and the process gives back the rest.
void leave_openssl_state_to_its_threads() {
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)started;
}

// At the library's load, before any part of the program (a reader's digest or random numbers on
// a pool thread, say) starts OpenSSL.
[[maybe_unused]] const bool g_openssl_state_left_to_threads = (leave_openssl_state_to_its_threads(), true);

} // namespace

ClientRuntime::ClientRuntime() {
  leave_openssl_state_to_its_threads();
  grpc_init();
}
ClientRuntime::~ClientRuntime() { grpc_shutdown_blocking(); }

kyr_helper::Result<std::shared_ptr<ClientRuntime>> client_runtime() {
  std::shared_ptr<ClientRuntime> runtime(new ClientRuntime());
  if (!grpc_is_initialized()) return kyr_helper::fail_message("gRPC did not start");
  return runtime;
}

std::string connect_error_text(const kyr_helper::ErrorReport& error) { return error.display(); }

kyr_helper::Result<std::string> get_server_version(const KyrClient& client) {
  KYR_TRY(auto reply, client_calls::call(client, &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty()));
  return std::move(*reply.mutable_semver());
}

std::string build_info_text(std::string_view server_version, std::string_view server_commit) {
  return fmt::format("kyr-server(version: {}, git: {}), kyr-api(version: {}, git: {})", server_version,
                     server_commit, kLibraryVersion, library_source_revision());
}

kyr_helper::Result<std::string> get_build_info(const KyrClient& client) {
  KYR_TRY(auto reply, client_calls::call(client, &KyrNetworkApi::Stub::PrepareAsyncget_build_info, ::Empty()));
  return build_info_text(reply.version(), reply.commit_hash());
}

} // namespace kyr3_api::connection
