// Soak of the stand-in server: kyr-storage-server runs as a child process (as for local runs:
// recording off) and serves a fixed number of rounds of upload, download and delete of a feature
// of about 100 KB. Reported: the server's resident set at the start and at the end, and the
// time per round. With stored uploads freed on delete, the end figure stays near the start.
//
// The timed soak does the same rounds for KYR_SOAK_SECONDS (default 600) against a server with a
// user, every call logging in anew (as a client does that connects for each piece of work), and
// prints the server's resident set at a tenth, half and the whole of that time: at 1, 5 and 10
// minutes by default. A flat line says that the server keeps nothing per call or session.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "bench_smoke.hpp"
#include "kyr_network/call.hpp"
#include "kyr_stable_feature.grpc.pb.h"

// Two benchmarks start a TLS server as a child process and drive it over gRPC with repeated
// rounds, reading its memory from /proc between them. The `Server` object must outlive the
// channel's calls: its constructor makes the certificates, starts the child and learns the port,
// and its destructor stops the child and deletes the files. Both benchmarks build the upload
// messages once and pass them to `soak_round`, which reports a failed step by name instead of
// throwing. The first benchmark is bounded by a round count, the second by elapsed time inside a
// single iteration.
extern char** environ;

namespace {

constexpr int kRounds = 4000;
constexpr int kPoints = 4200; // 24 bytes each: about 100 KB of coordinates

// Runs a program to completion and throws unless it exits with status 0, so a later step can rely
// on the files of the one before. `args` includes the program name as argv[0] and is taken by
// value because argv needs writable char pointers, which stay valid until the child has been
// waited for.
void run(const std::filesystem::path& dir, std::vector<std::string> args, const char* program) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The directory changes in the child alone, so relative names such as ca.key resolve inside
  // `dir` while the benchmark's own working directory stays as it was.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order of the tests matters: there is no child to wait for if the spawn failed, and
  // WEXITSTATUS has a meaning only once WIFEXITED holds.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string(program) + " failed");
}

class Server {
public:
  explicit Server(std::vector<std::string> extra = {}) {
    // A writable array, because mkdtemp replaces the X's in place with the name it created.
    char pattern[] = "/tmp/kyr-soak-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
    dir_ = pattern;
    std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // A self-signed authority valid for one day, made first because it signs the server's
    // certificate below. `-nodes` leaves the key unencrypted, so openssl does not stop to ask for
    // a passphrase.
    run(dir_, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=soak CA", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        "openssl");
    run(dir_, {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        "openssl");
    // Joins the two earlier results: the authority's key signs the server's request. The names
    // come in through `-extfile`, as the request itself carries none.
    run(dir_, {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
               "-CAcreateserial", "-out", "server.pem", "-days", "1", "-extfile", "server.ext"},
        "openssl");
    // Port 0 leaves the choice of a free port to the system; the number comes back through the
    // child's standard output.
    std::vector<std::string> args{KYR_STORAGE_SERVER_PROGRAM, "--port", "0", "--cert", (dir_ / "server.pem").string(),
                                  "--key", (dir_ / "server.key").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the server");
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. Otherwise a server that exits before
    // printing would leave the read below waiting forever, as end of file arrives only when every
    // write end is closed.
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    // Blocks until the child has printed its port, which also keeps the constructor from returning
    // before the server has got that far.
    if (!from || std::fscanf(from, "%d", &port_) != 1) throw std::runtime_error("the server gave no port");
    std::fclose(from);
  }
  // Waiting after SIGTERM reaps the child and ensures that it is gone before its directory is
  // removed. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Server() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Sets this run's own authority as the root certificate in place of gRPC's default roots,
  // without which the handshake would reject the server's certificate.
  std::shared_ptr<grpc::Channel> channel() const {
    std::ifstream in(dir_ / "ca.pem");
    std::ostringstream pem;
    pem << in.rdbuf();
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = pem.str();
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::SslCredentials(ssl),
                                     kyr_network::channel_arguments());
  }

  /// The server's resident set, in MiB.
  double rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // The kernel gives the figure in kB: for "VmRSS: 10240 kB" the label's six characters are cut
    // off, stod skips the blanks and stops at the unit, and 10240 / 1024 gives 10 MiB. Without
    // such a line, the result is 0.
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A 16-byte binary UUID that differs only in its first byte; bytes 6 and 8 hold the version 4 and
// variant bits.
std::string id(std::uint8_t n) {
  std::string s(16, '\0');
  s[0] = static_cast<char>(n);
  s[6] = 0x40;
  s[8] = static_cast<char>(0x80);
  return s;
}

// One point set of kPoints points, as a single-part collection.
std::vector<::CreateFeatureStream> upload_messages() {
  // The messages nest like brackets: outer header, inner header naming the outer one as its
  // parent, points, inner footer, outer footer. One message object is reused, and each push_back
  // stores a copy.
  std::vector<::CreateFeatureStream> out;
  ::CreateFeatureStream m;
  m.mutable_header()->set_name("soak");
  m.mutable_header()->set_feature_type(::FeatureClassType_SubdividedGeometry);
  m.mutable_header()->set_id(id(1));
  out.push_back(m);
  // Without clearing, the next header would still carry the name set for the outer one.
  m.Clear();
  m.mutable_header()->set_feature_type(::FeatureClassType_PointSet);
  m.mutable_header()->set_id(id(2));
  m.mutable_header()->set_belongs_to(id(1));
  out.push_back(m);
  m.Clear();
  m.mutable_point_buffer()->set_id(id(2));
  for (int k = 0; k < kPoints; ++k) {
    auto* p = m.mutable_point_buffer()->add_points();
    p->set_x(k);
    p->set_y(2.0 * k);
    p->set_z(-k);
  }
  out.push_back(m);
  m.Clear();
  m.mutable_footer()->set_id(id(2));
  out.push_back(m);
  m.Clear();
  m.mutable_footer()->set_id(id(1));
  out.push_back(m);
  return out;
}

// One round: upload the messages as a new feature, download it whole and delete it. `login`, when
// not empty, goes with every call as its authorization. Returns the points downloaded, or the
// step that failed.
struct RoundResult {
  std::size_t points = 0;
  // Null means success; otherwise it points to a string literal, so nobody has to free it.
  const char* failed = nullptr;
};

// Each call gets its own ClientContext, since gRPC does not allow one to be reused. The steps
// depend on each other: download and delete use the id that the upload's reply brought back, not
// the ids inside the messages.
RoundResult soak_round(::KyrFeatureApi::Stub& features, ::KyrStableFeatureApi::Stub& stable,
                       const std::vector<::CreateFeatureStream>& messages, const std::string& login = {}) {
  const auto context = [&](grpc::ClientContext& c) {
    if (!login.empty()) c.AddMetadata("authorization", login);
  };
  RoundResult result;
  grpc::ClientContext up;
  context(up);
  ::FeatureDescription created;
  auto writer = features.create_feature2(&up, &created);
  for (const auto& m : messages) writer->Write(m);
  writer->WritesDone();
  // The reply in `created` may be read only after Finish has returned OK.
  if (!writer->Finish().ok()) return {0, "upload failed"};
  grpc::ClientContext down;
  context(down);
  ::LoadFeature2Request load;
  load.set_feature_id(created.id());
  auto reader = features.load_feature2(&down, load);
  for (::LoadFeatureStream m; reader->Read(&m);)
    if (m.has_point_buffer()) result.points += static_cast<std::size_t>(m.point_buffer().points_size());
  // Read returns false both at the regular end and on a broken stream; the status from Finish
  // tells the two apart.
  if (!reader->Finish().ok()) return {0, "download failed"};
  grpc::ClientContext del;
  context(del);
  ::ObjectIdRequest gone;
  gone.set_id(created.id());
  ::Empty empty;
  if (const auto deleted = stable.DeleteFeature(&del, gone, &empty); !deleted.ok()) {
    std::fprintf(stderr, "delete of feature %lld failed: %s\n", static_cast<long long>(created.id()),
                 deleted.error_message().c_str());
    return {0, "delete failed"};
  }
  return result;
}

void BM_UploadDownloadDeleteSoak(benchmark::State& state) {
  Server server;
  auto channel = server.channel();
  auto features = ::KyrFeatureApi::NewStub(channel);
  auto stable = ::KyrStableFeatureApi::NewStub(channel);
  const auto messages = upload_messages();
  const double start = server.rss_mib();
  std::size_t downloaded = 0;
  for (auto _ : state) {
    const auto round = soak_round(*features, *stable, messages);
    if (round.failed != nullptr) {
      state.SkipWithError(round.failed);
      break;
    }
    downloaded += round.points;
  }
  const double end = server.rss_mib();
  state.counters["server_rss_start_MiB"] = start;
  state.counters["server_rss_end_MiB"] = end;
  // A complete download gives `kPoints`, 4200, per round; a lower figure means that points were
  // missing.
  state.counters["points_per_round"] =
      benchmark::Counter(static_cast<double>(downloaded) / static_cast<double>(state.iterations()));
  std::printf("server RSS: %.1f MiB at the start, %.1f MiB after %lld rounds\n", start, end,
              static_cast<long long>(state.iterations()));
}
// 100 rounds in a smoke run.
BENCHMARK(BM_UploadDownloadDeleteSoak)
    ->Iterations(static_cast<benchmark::IterationCount>(kyr_bench::sized(kRounds, 40)))
    ->Unit(benchmark::kMillisecond);

// Takes three bytes at a time as four 6-bit digits and pads the rest with '='. For "soak", the
// bytes "soa" give "c29h" and the remaining "k" gives "aw==".
std::string base64(const std::string& in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes above 127 from being sign-extended into the other bits
    // of `v`.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kDigits[(v >> k) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// atof returns 0 for text that is not a number, so an unset, unreadable, zero or negative setting
// falls back to 600. A smoke run takes 3 seconds whatever the variable says.
double soak_seconds() {
  if (kyr_bench::smoke()) return 3;
  const char* text = std::getenv("KYR_SOAK_SECONDS");
  const double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 600;
}

void BM_TimedSoakWithLogins(benchmark::State& state) {
  Server server({"--user", "soak:soak-password"});
  auto channel = server.channel();
  auto features = ::KyrFeatureApi::NewStub(channel);
  auto stable = ::KyrStableFeatureApi::NewStub(channel);
  const auto messages = upload_messages();
  // Has to name the same user and password as the argument given to the server above.
  const std::string login = "Basic " + base64("soak:soak-password");
  const double seconds = soak_seconds();
  const double marks[] = {seconds / 10, seconds / 2, seconds};
  std::vector<std::pair<double, double>> taken; // elapsed seconds, MiB
  // The reading before the first round takes index 0, so the marks land at 1 to 3, the numbers
  // used in the counter names.
  taken.emplace_back(0, server.rss_mib());
  std::size_t rounds = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The whole soak runs inside one benchmark iteration. The clock is read after a full round, so
    // a reading falls slightly past its mark, and a round takes at most one reading: if it
    // outlasts two marks, the second is taken after the next round.
    for (std::size_t next = 0; next < std::size(marks);) {
      if (const auto round = soak_round(*features, *stable, messages, login); round.failed != nullptr) {
        state.SkipWithError(round.failed);
        // Returns rather than breaks, because with only the first reading taken the elapsed time
        // below would be 0 and the call rate would divide by it.
        return;
      }
      ++rounds;
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= marks[next]) taken.emplace_back(elapsed, server.rss_mib()), ++next;
    }
  }
  const double elapsed = taken.back().first;
  for (const auto& [at, mib] : taken) std::printf("server RSS after %6.1f min: %.1f MiB\n", at / 60, mib);
  // Three calls make a round: 6000 rounds in 600 s are 30 calls a second.
  std::printf("%zu rounds (upload, download, delete; each call logging in) in %.0f s: %.0f calls a second\n",
              rounds, elapsed, 3.0 * static_cast<double>(rounds) / elapsed);
  state.counters["server_rss_start_MiB"] = taken.front().second;
  for (std::size_t i = 1; i < taken.size(); ++i)
    state.counters["server_rss_" + std::to_string(i) + "_MiB"] = taken[i].second;
}
// The fixed count of one keeps the library from repeating the soak to fill its own minimum time.
BENCHMARK(BM_TimedSoakWithLogins)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
