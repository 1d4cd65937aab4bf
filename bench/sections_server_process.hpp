/*
 * Prepares a throwaway TLS server for a benchmark and ties its lifetime to one object.
 * Constructing ServerProcess runs run_openssl three times to build a CA and a server certificate
 * signed by it, then spawns the server with two pipes as its stdin and stdout. The constructor
 * returns only after the child has printed its port, so port() and ca_file() are usable at once.
 * The destructor closes the stdin pipe, waits for the child and deletes the directory.
 */
#pragma once
// The section benchmarks' server: TLS material made with the openssl command line in a fresh
// temporary directory, and kyr_bench_sections_server started as a child process on 127.0.0.1.
// The benchmark that calls through the shared library cannot host the server itself: the library
// carries its own copy of the generated messages, and one process may register them only once.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kyr_sections_bench {

inline constexpr const char* kUser = "bench";
inline constexpr const char* kPassword = "bench-password";

// Blocks until the command exits and throws unless it exits with status 0. The child changes into
// dir first, so callers pass bare file names.
inline void run_openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // These pointers refer to the strings' own buffers, so args must not change between here and the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The tests short-circuit: waitpid runs only if the spawn succeeded, and status is read only
  // once waitpid has filled it.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl " + args[1] + " failed");
}

/// The peak resident set of this process so far, in MiB.
inline double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in KiB: 524288 becomes 512.0.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

class ServerProcess {
public:
  ServerProcess() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kyr-sections-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          "basicConstraints=critical,CA:FALSE\n"
                                          "extendedKeyUsage=serverAuth\n";
    run_openssl(dir_, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=bench CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl(dir_, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
    // Needs the outputs of both earlier calls: the CA's key and certificate, and the server's
    // request.
    run_openssl(dir_, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                       "-out", "server.pem", "-days", "1", "-extfile", "server.ext"});

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // A child still holding the write end of its own stdin would never see end of file there.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{KYR_BENCH_SECTIONS_SERVER, (dir_ / "server.pem").string(),
                                  (dir_ / "server.key").string(), kUser, kPassword};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy open, a child that died before printing would leave the read below blocked
    // instead of ending it.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the server");
    stdin_ = in[1];
    FILE* from = fdopen(out[0], "r");
    if (!from || std::fscanf(from, "%d", &port_) != 1) throw std::runtime_error("the server gave no port");
    std::fclose(from);
  }
  ~ServerProcess() {
    // No signal is sent: end of file on stdin is what tells the child to stop, so this must
    // precede waitpid.
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would close the same descriptor and wait for the same pid twice.
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // The file exists only as long as this object does.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::string ca_pem() const {
    std::ifstream in(ca_file());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
};

} // namespace kyr_sections_bench
