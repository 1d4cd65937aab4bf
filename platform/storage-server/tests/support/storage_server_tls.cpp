/*
 * Creates a throwaway certificate authority and server certificate with openssl, then uses them to
 * start an in-process storage server and open client channels to it. The first call to test_tls
 * builds the material, and later calls share the same strings. A TLS server takes the certificate
 * and key from there, and its channels take the CA, so both ends match within a process.
 */
#include "support/storage_server_tls.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_testing/temp_dir.hpp"

extern char** environ;

namespace kyr_storage_server::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The directory is declared before the strings and built first, so it exists when the constructor
// body writes into it.
struct TlsHolder {
  kyr_testing::TempDir dir{"kyr-tls"};
  TestTls tls;
  TlsHolder() {
    tls.dir = dir.path();
    const auto& d = tls.dir;
    {
      // The inner scope closes the stream, which flushes server.ext before the signing step reads
      // it.
      std::ofstream ext(d / "server.ext");
      ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n";
    }
    run_openssl(d, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                "/CN=KYR test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl(d, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
    // Signing comes last because it needs the CA pair and the request from the two earlier runs.
    run_openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    tls.ca_pem = slurp(d / "ca.pem");
    tls.cert_pem = slurp(d / "server.pem");
    tls.key_pem = slurp(d / "server.key");
  }
};

} // namespace

void run_openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must not change after this loop.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child changes directory, so relative names such as ca.key resolve in dir while the test
  // process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start openssl");
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl " + args[1] + " failed");
  }
}


const TestTls& test_tls() {
  // Initialization of a local static is thread-safe, and if the constructor throws, the next call
  // tries again.
  static TlsHolder holder;
  return holder.tls;
}

TestServer::TestServer(Transport transport, bool growing_windows,
                       std::vector<std::pair<std::string, std::string>> users)
    : transport_(transport) {
  ServerOptions options;
  options.growing_windows = growing_windows;
  options.users = std::move(users);
  if (transport == Transport::Tls) {
    // Only the TLS branch asks for the material, so a plaintext server starts without running
    // openssl.
    options.cert_pem = test_tls().cert_pem;
    options.key_pem = test_tls().key_pem;
  }
  std::string error;
  server_ = StorageServer::start(options, &error);
  if (!server_) throw std::runtime_error(error);
}

std::shared_ptr<grpc::Channel> TestServer::channel(const grpc::ChannelArguments& args) const {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (transport_ == Transport::Tls) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = test_tls().ca_pem;
    credentials = grpc::SslCredentials(ssl);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }
  return grpc::CreateCustomChannel(server_->address(), credentials, args);
}

} // namespace kyr_storage_server::testing
