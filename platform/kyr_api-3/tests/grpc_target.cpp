// The conformance target of the server connection: a fresh stand-in server program per connection
// asked for, listening on 127.0.0.1 over TLS with one super user, and a connection logged in as
// that user.
//
// The stand-in runs as its own process: kyr3_api carries its own copy of the generated wire
// messages, and protobuf refuses a second registration of them in one process.

#include "conformance.h"

#include "kyr_api-3/grpc_network.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kyr_api3_conformance {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAdmin = "admin";
constexpr const char* kAdminPassword = "admin-pw";

/// Runs a program found on the search path with its output discarded; throws when it fails.
void runQuietly(const fs::path& dir, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
    }
}

/// A CA and a certificate for 127.0.0.1 signed by it, made once per process.
struct TlsFiles {
    fs::path dir;
    TlsFiles() {
        char name[] = "/tmp/kyr-api3-tls-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("no temporary folder for the TLS files");
        dir = name;
        std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                             "basicConstraints=critical,CA:FALSE\n"
                                             "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                             "extendedKeyUsage=serverAuth\n";
        runQuietly(dir, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=KYR conformance CA",
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        runQuietly(dir, {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                         "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
        runQuietly(dir, {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    }
    ~TlsFiles() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

const TlsFiles& tlsFiles() {
    static TlsFiles files;
    return files;
}

/// The stand-in program, started with its output on a pipe; stopped and reaped on destruction.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& extraArguments = {}) {
        const auto& tls = tlsFiles();
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("no pipe for the stand-in");
        std::vector<std::string> args{KYR_STORAGE_SERVER_PROGRAM, "--cert", (tls.dir / "server.pem").string(),
                                      "--key", (tls.dir / "server.key").string(), "--port", "0",
                                      "--user", std::string(kAdmin) + ":" + kAdminPassword,
                                      "--table", "geo.lithology:id,name,colour",
                                      "--row", "geo.lithology:1,sand,yellow",
                                      "--row", "geo.lithology:2,clay,brown"};
        args.insert(args.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The stand-in ends with this process, also when a test aborts.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            throw std::runtime_error("the stand-in program did not start");
        }
        // The program prints the port it listens on, then serves until it is stopped.
        FILE* out = ::fdopen(fds[0], "r");
        int port = 0;
        const bool read = out != nullptr && std::fscanf(out, "%d", &port) == 1;
        if (out != nullptr) std::fclose(out);
        if (!read || port <= 0) {
            stop();
            throw std::runtime_error("the stand-in program named no port");
        }
        port_ = static_cast<std::uint16_t>(port);
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return port_; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    /// Stops the program and returns once it has stopped (a signal only asks).
    void pause() const {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGSTOP);
        int status = 0;
        while (::waitpid(pid_, &status, WUNTRACED) == -1 && errno == EINTR) {
        }
    }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);  // a stopped stand-in takes its end only once it goes on
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    pid_t pid_ = 0;
    std::uint16_t port_ = 0;
};

// The server of the running test; the next test's server replaces it.
std::unique_ptr<ServerProcess>& currentServer() {
    static std::unique_ptr<ServerProcess> server;
    return server;
}

}  // namespace

Target grpcTarget() {
    // Cases that need what the exports or the stand-in do not offer; what they check of the
    // connection itself is covered by GrpcNetworkTest.
    const std::string standIn = "the stand-in server lacks it: ";
    std::map<std::string, std::string> gaps{
        {"SrsRegistryStartsEmptyAndAClassMayHaveNone",
         "the server lists its built-in SRS (WGS 84 among them) and keeps an SRS on every feature class"},
        {"AnUpdateCarriesTheNewName", "the update streams carry no feature name"},
        {"SectionCutsMapsAndScripts", "the exported interface offers neither section cuts nor scripts"},
    };
    return {"GRPCAccess", [] { return freshAdminConnection({}); }, std::move(gaps)};
}

namespace {
KYR::ClientUtils::NetworkPtr adminConnection(const std::vector<std::string>& serverArguments, bool releasedFirst) {
    using namespace KYR::ClientUtils;
    currentServer().reset();
    currentServer() = std::make_unique<ServerProcess>(serverArguments);
    if (releasedFirst) {
        releaseHeldCalls();
        // The signal is taken by the stand-in's own loop a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto host = boost::make_shared<Host>();
    host->host = "127.0.0.1";
    host->port = currentServer()->port();
    host->user = kAdmin;
    host->password = kAdminPassword;
    host->certificatePath = (tlsFiles().dir / "ca.pem").string();
    NetworkPtr con = GrpcNetwork::create(boost::make_shared<EndPoint>("stand-in", host));
    con->connect();
    return con;
}
}  // namespace

KYR::ClientUtils::NetworkPtr freshAdminConnection(const std::vector<std::string>& serverArguments) {
    return adminConnection(serverArguments, false);
}

KYR::ClientUtils::NetworkPtr freshAdminConnectionReleased(const std::vector<std::string>& serverArguments) {
    return adminConnection(serverArguments, true);
}

void releaseHeldCalls() {
    if (currentServer()) currentServer()->signal(SIGUSR1);
}

void holdCallsAgain() {
    if (!currentServer()) return;
    currentServer()->signal(SIGUSR2);
    // The signal is taken by the stand-in's own loop a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void stopServer() {
    if (currentServer()) currentServer()->pause();
}

void resumeServer() {
    if (currentServer()) currentServer()->signal(SIGCONT);
}

}  // namespace kyr_api3_conformance
