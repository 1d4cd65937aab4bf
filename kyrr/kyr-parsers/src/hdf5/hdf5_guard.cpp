#include "hdf5_guard.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "../netcdf/classic_header.hpp"
#include "kyr_helper/tracing.hpp"

extern char** environ;

namespace kyr_parsers::geoh5 {

namespace {

constexpr std::string_view kGuardTarget = "kyr_parsers::geoh5::guard";
constexpr const char* kProbeName = "kyr-hdf5-probe";
/// The probe's address space: the libraries and their tables, and the variable-length values
/// of one slice, which an honest file stores in its own bytes.
constexpr std::uint64_t kProbeBaseMemory = std::uint64_t{768} << 20;
/// The probe's processor time: a base, and a second more per 16 MiB of file (an honest file of
/// many small objects costs about 0.5 s per 16 MiB in the sanitized build).
constexpr std::uint64_t kProbeBaseSeconds = 5;
constexpr std::uint64_t kProbeBytesPerSecond = std::uint64_t{16} << 20;
/// The blocks of a file's bytes digested one by one (in parallel) for its content digest, each
/// read at once: small enough that a file of a few MiB is spread over many processors, so that
/// its digest takes the time of a few blocks.
constexpr std::size_t kDigestBlock = std::size_t{256} << 10;
/// The descriptor the probe reads the file through, and the path it opens it by.
constexpr int kProbeFd = 3;
constexpr const char* kProbePath = "/proc/self/fd/3";
/// What the probe may say about a failure.
constexpr std::size_t kMaxReport = 4096;
/// The probe's whole time, as a multiple of the bound on its waiting.
constexpr std::uint64_t kWholeTimeFactor = 10;

std::string signal_text(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? fmt::format("signal SIG{}", abbrev) : fmt::format("signal {}", signal);
}

/// `classic`: the version of a classic netCDF file, which netCDF-C alone reads. `why` may quote
/// the file's names, which are quoted as valid UTF-8.
std::unexpected<kyr_helper::ErrorReport> refused(const std::filesystem::path& path, std::string_view said,
                                                 std::optional<int> classic = std::nullopt) {
  const std::string why = netcdf::printable(said);
  if (classic)
    return kyr_helper::fail_message(fmt::format(
        "The file {}, a classic netCDF file (CDF-{}), could not be read: the netCDF-C library failed on it ({})",
        path.filename().string(), *classic, why));
  return kyr_helper::fail_message(
      fmt::format("The file {} could not be read: the HDF5 library failed on it ({})", path.filename().string(), why));
}

/// A child process of the probe with its report pipe, ended and reaped when dropped.
struct Child {
  pid_t pid = -1;
  int pipe = -1;
  ~Child() {
    if (pipe >= 0) ::close(pipe);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

/// Whether the process `pid` is running or ready to run, or in an uninterruptible wait (paging
/// its memory in from disk): the time it spends so is the machine's, not a wait of its own.
bool busy(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the last ")".
  const std::string_view text(stat, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'R' || state == 'D';
}

/// How long the probe may take: `waiting` of its time spent neither running nor ready to run
/// (a probe that waits for something that never comes), and `whole` in all, a bound far enough
/// off that only a machine that gives the probe no processor for minutes reaches it.
struct ProbeTimes {
  std::chrono::milliseconds waiting;
  std::chrono::milliseconds whole;
};

/// Reads the child's report until it closes its end (then nullopt), or the probe has waited or
/// run past its bounds (then which one).
enum class Overrun { Waiting, Whole };
std::optional<Overrun> read_report(int fd, pid_t child, const ProbeTimes& times, std::string& report) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto sampled = start;
  Clock::duration waited{};
  char buffer[1024];
  while (true) {
    const auto now = Clock::now();
    // The time since the last look is the probe's wait when it is not busy now: sampled often
    // enough (every 50 ms at most) that a probe on a loaded machine, ready to run most of the
    // time, is not charged the machine's load.
    if (!busy(child)) waited += now - sampled;
    sampled = now;
    if (waited >= times.waiting) return Overrun::Waiting;
    if (now - start >= times.whole) return Overrun::Whole;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (report.size() < kMaxReport) report.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, kMaxReport)));
  }
}

} // namespace

std::filesystem::path probe_program() {
  std::error_code ec;
  if (const char* set = std::getenv("KYR_HDF5_PROBE"); set != nullptr && *set) return set;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&probe_program), &info) != 0 && info.dli_fname != nullptr) {
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    // Beside the library or program, or in the installed library's private folder beside it.
    for (const auto& candidate : {folder / kProbeName, folder / "kyr" / kProbeName})
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

ProbeLimits default_probe_limits(std::uint64_t file_size) {
  return {kProbeBaseMemory + std::min<std::uint64_t>(file_size, std::uint64_t{1} << 40) * 2,
          kProbeBaseSeconds + file_size / kProbeBytesPerSecond};
}

namespace {

/// A descriptor closed when dropped, or before.
struct Fd {
  int fd = -1;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Fd() { close(); }
};

using Digest = std::array<unsigned char, 32>;

/// The key of the content digests of this process: random, made at the first digest, and never
/// leaving the process.
class DigestKey {
public:
  DigestKey() { ok_ = RAND_priv_bytes(key_.data(), static_cast<int>(key_.size())) == 1; }
  bool ok() const { return ok_; }
  const std::array<unsigned char, 16>& bytes() const { return key_; }

private:
  std::array<unsigned char, 16> key_{};
  bool ok_ = false;
};

const DigestKey& digest_key() {
  static const DigestKey key;
  return key;
}

/// The content digest of the file's bytes, read through `fd`: an AES-GMAC tag of each block of
/// kDigestBlock bytes (in parallel, the block's index as its IV) under the process's random key,
/// then SHA-256 of the tags in order. Digests are only compared with others
/// of this process, and neither they nor the key leave it, so a keyed tag does what a hash no one
/// can collide would: a file changed to other bytes keeps its digest only where whoever changed
/// it guessed the key (for two different blocks, a chance below 2^-110 per attempt). GMAC runs at
/// about five times SHA-256's speed, which was most of the cost of reading a large file.
/// Nullopt when the file cannot be read to its size.
std::optional<Digest> content_digest(int fd, std::uint64_t size) {
  const DigestKey& key = digest_key();
  if (!key.ok()) return std::nullopt;
  const std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> gmac(EVP_MAC_fetch(nullptr, "GMAC", nullptr), &EVP_MAC_free);
  if (!gmac) return std::nullopt;
  using Tag = std::array<unsigned char, 16>;
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (size + kDigestBlock - 1) / kDigestBlock);
  std::vector<Tag> tags(static_cast<std::size_t>(blocks));
  std::atomic<bool> failed{false};
  // One read buffer for each range of blocks a thread takes, left unfilled until read into: a
  // zeroed buffer for every block was as many bytes cleared again as the file holds.
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, blocks), [&](const tbb::blocked_range<std::uint64_t>& range) {
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[kDigestBlock]);
    for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
      const std::uint64_t from = b * kDigestBlock, end = std::min(size, from + kDigestBlock);
      const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(gmac.get()),
                                                                          &EVP_MAC_CTX_free);
      std::array<unsigned char, 12> iv{};
      for (std::size_t k = 0; k < sizeof b; ++k) iv[k] = static_cast<unsigned char>(b >> (8 * k));
      char cipher[] = "AES-128-GCM";
      const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                   OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, iv.data(), iv.size()),
                                   OSSL_PARAM_construct_end()};
      bool ok = ctx && EVP_MAC_init(ctx.get(), key.bytes().data(), key.bytes().size(), params) == 1;
      for (std::uint64_t at = from; ok && at < end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kDigestBlock, end - at));
        const ssize_t r = ::pread(fd, bytes.get(), want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        ok = r > 0 && EVP_MAC_update(ctx.get(), bytes.get(), static_cast<std::size_t>(r)) == 1;
        at += ok ? static_cast<std::uint64_t>(r) : 0;
      }
      std::size_t length = 0;
      ok = ok && EVP_MAC_final(ctx.get(), tags[static_cast<std::size_t>(b)].data(), &length, sizeof(Tag)) == 1 &&
           length == sizeof(Tag);
      if (!ok) {
        failed = true;
        return;
      }
    }
  });
  if (failed) return std::nullopt;
  Digest whole{};
  unsigned int length = 0;
  if (EVP_Digest(tags.front().data(), tags.size() * sizeof(Tag), whole.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != sizeof(Digest))
    return std::nullopt;
  return whole;
}

/// What identifies one content of one file for the verdicts kept: the file (device, inode), its
/// size and the digest of its bytes, and how it was probed. File times alone would not do: a
/// change through a shared writable mapping, or within one step of a coarse clock, keeps them.
struct VerdictKey {
  dev_t device;
  ino_t inode;
  off_t size;
  Digest digest;
  ProbeKind kind;
  ProbeLimits limits;
  std::string program;

  bool operator==(const VerdictKey& o) const {
    return device == o.device && inode == o.inode && size == o.size && digest == o.digest && kind == o.kind &&
           limits.memory_bytes == o.limits.memory_bytes && limits.cpu_seconds == o.limits.cpu_seconds &&
           program == o.program;
  }
};

/// The probe's verdict on one content: empty when it passed, else the refusal's text.
using Verdict = std::optional<std::string>;

/// The probe's verdicts on the files of this process (the newest kVerdicts), and the probes under
/// way: a file is probed once however often it is read, and once when several threads read it
/// at the same time (the later ones wait for the first one's verdict).
class Verdicts {
public:
  struct Claim {
    bool found = false; ///< `verdict` holds a verdict kept or just made by another thread
    Verdict verdict;
  };
  /// The verdict on `key` if one is kept or being made (waiting for it); else the probe of `key`
  /// is the caller's, to be ended by finish().
  Claim claim(const VerdictKey& key) {
    std::unique_lock lock(mutex_);
    for (const auto& [k, v] : entries_)
      if (k == key) return {true, v};
    for (const auto& p : pending_)
      if (p->key == key) {
        const std::shared_ptr<Pending> waited = p;
        changed_.wait(lock, [&] { return waited->done; });
        return {true, waited->verdict};
      }
    pending_.push_back(std::make_shared<Pending>(Pending{key, std::nullopt, false}));
    return {};
  }
  /// Ends the caller's probe of `key`: its waiters take `verdict`; it is kept when it comes from
  /// the file's content.
  void finish(const VerdictKey& key, const Verdict& verdict, bool keep) noexcept {
    const std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if ((*it)->key == key) {
        (*it)->verdict = verdict;
        (*it)->done = true;
        pending_.erase(it);
        break;
      }
    if (keep) {
      if (entries_.size() >= kVerdicts) entries_.pop_front();
      try {
        entries_.emplace_back(key, verdict);
      } catch (const std::bad_alloc&) {
        // Not kept: the next reading probes again.
      }
    }
    changed_.notify_all();
  }

private:
  struct Pending {
    VerdictKey key;
    Verdict verdict;
    bool done;
  };
  static constexpr std::size_t kVerdicts = 256;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<VerdictKey, Verdict>> entries_;
  std::list<std::shared_ptr<Pending>> pending_;
};

Verdicts& verdicts() {
  static Verdicts v;
  return v;
}

/// The environment the probe runs in: the process's own as it was when this library was loaded,
/// without its sanitizer options (a sanitized probe has its own). Taken once, then, rather than
/// read from `environ` at each probe, where another thread's setenv could change it under the
/// reading.
class ProbeEnvironment {
public:
  ProbeEnvironment() {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.substr(0, entry.find('=')).ends_with("SAN_OPTIONS")) entries_.emplace_back(entry);
    }
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};
const ProbeEnvironment kProbeEnvironment;

/// What the probe made of the file open at `file`: nothing when it passed, else why it refused
/// it. `from_file` is true only for a verdict that comes from the file's content: it passed, or
/// the library failed on it or crashed; not where the probe could not start or vanished, nor a
/// time limit, nor a kill from outside (a system short of memory ends processes).
Verdict run_probe(const std::filesystem::path& program, int file, ProbeKind kind, const ProbeLimits& limits,
                  bool& from_file) {
  from_file = false;
  // Everything the child is given is made before the pipe exists: nothing between the pipe and
  // the spawn can fail but the spawn.
  const std::string memory_arg = std::to_string(limits.memory_bytes), seconds_arg = std::to_string(limits.cpu_seconds);
  const std::string kind_arg = kind == ProbeKind::Hdf5 ? "hdf5" : "netcdf";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kind_arg.c_str()),
                  const_cast<char*>(kProbePath),      const_cast<char*>(memory_arg.c_str()),
                  const_cast<char*>(seconds_arg.c_str()), nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fmt::format("its guard cannot start: {}", std::strerror(errno));
  Child child;
  child.pipe = fds[0];
  Fd write_end{fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The probe reads the file the reader then opens, through the descriptor whose bytes were hashed.
  posix_spawn_file_actions_adddup2(&actions, file, kProbeFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kProbeFd + 1);
  const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv,
                                    const_cast<char* const*>(kProbeEnvironment.get()));
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    child.pid = -1;
    return fmt::format("its guard {} cannot start: {}", program.string(), std::strerror(spawned));
  }
  write_end.close();

  // The processor time limit ends a busy probe; the bound on its waiting one that waits. A
  // busy machine, which keeps a probe ready to run but not running, reaches neither.
  std::string report;
  const std::uint64_t wait_seconds = 2 * limits.cpu_seconds + 2;
  const ProbeTimes times{std::chrono::seconds(wait_seconds), std::chrono::seconds(kWholeTimeFactor * wait_seconds)};
  const std::optional<Overrun> overrun = read_report(child.pipe, child.pid, times, report);
  if (overrun) {
    ::kill(child.pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  pid_t got;
  while ((got = ::wait4(child.pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  if (got < 0) return fmt::format("its guard vanished: {}", std::strerror(errno));
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
  if (overrun == Overrun::Waiting) return fmt::format("it waited for more than {} s", wait_seconds);
  if (overrun == Overrun::Whole) return fmt::format("it ran for more than {} s", kWholeTimeFactor * wait_seconds);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // The processor time limit sends SIGXCPU, or SIGKILL where it is reached as a hard limit; a
    // SIGKILL before that came from outside (the system short of memory ends the process).
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (sig == SIGXCPU || (sig == SIGKILL && cpu + 0.5 >= static_cast<double>(limits.cpu_seconds)))
      return fmt::format("it took more than {} s of processor time", limits.cpu_seconds);
    if (sig == SIGKILL) return std::string("it was ended from outside (signal SIGKILL), as a system short of memory ends a process");
    from_file = true;
    return signal_text(sig);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 2: the library cannot open the file (for a reason other than memory), which the reader says.
  from_file = code == 0 || code == 2 || code == 3 || code == 5;
  if (code == 0 || code == 2) return std::nullopt;
  if (code == 3) return report.empty() ? std::string("no report") : report;
  if (code == 5) return std::string("it read or wrote memory out of bounds");
  return fmt::format("its guard ended with status {}", code);
}

} // namespace

GuardedFile::~GuardedFile() {
  if (fd_ >= 0) ::close(fd_);
}

GuardedFile::GuardedFile(GuardedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), open_path_(std::move(o.open_path_)), path_(std::move(o.path_)) {}

bool GuardedFile::replaced() const {
  if (fd_ < 0) return false;
  struct stat held{}, named{};
  if (::fstat(fd_, &held) != 0) return false;
  if (held.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0) return true;
  return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
}

std::unexpected<kyr_helper::ErrorReport> GuardedFile::or_changed(std::string cause,
                                                                  const std::filesystem::path& path) const {
  if (!replaced()) return kyr_helper::fail_message(std::move(cause));
  return kyr_helper::fail_message(fmt::format("The file {} changed while it was read: another file took its name, or it "
                                              "was removed ({}). Read it again once it is written whole",
                                              path.filename().string(), cause));
}

kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind) {
  return guard_hdf5_file(path, kind, std::nullopt);
}

kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind,
                                   const std::optional<ProbeLimits>& limits) {
  KYR_TRY_VOID(open_guarded(path, kind, limits));
  return {};
}

kyr_helper::Result<GuardedFile> open_guarded(const std::filesystem::path& path, ProbeKind kind,
                                             const std::optional<ProbeLimits>& limits) {
  KYR_SPAN(span, kGuardTarget, "probe_file");
  GuardedFile guarded;
  guarded.open_path_ = path;
  guarded.path_ = path;
  // What cannot be opened, or is no regular file, is left to the reader's own texts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return guarded;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return guarded;
  }
  guarded.fd_ = fd;
  // The library opens the file by its descriptor's entry: the file probed, whatever the path
  // names by then.
  guarded.open_path_ = fmt::format("/proc/self/fd/{}", fd);
  // A classic netCDF file is read by netCDF-C alone, which the refusal names.
  std::optional<int> classic;
  if (kind == ProbeKind::Netcdf) {
    std::array<unsigned char, 4> magic{};
    if (::pread(fd, magic.data(), magic.size(), 0) == static_cast<ssize_t>(magic.size()))
      classic = netcdf::classic_version(magic);
  }
  const std::filesystem::path program = probe_program();
  if (program.empty())
    return refused(path,
                   fmt::format("its guard, the program {}, is missing beside the library; KYR_HDF5_PROBE names it",
                               kProbeName),
                   classic);
  const ProbeLimits chosen = limits.value_or(default_probe_limits(static_cast<std::uint64_t>(st.st_size)));
  const auto digest = content_digest(fd, static_cast<std::uint64_t>(st.st_size));
  if (!digest) return refused(path, "its guard cannot read the file's bytes", classic);
  const VerdictKey key{st.st_dev, st.st_ino, st.st_size, *digest, kind, chosen, program.string()};
  auto [found, verdict] = verdicts().claim(key);
  if (!found) {
    // The waiters are released whatever happens here, a refusal that is not kept where the probe
    // could not give a verdict.
    struct Finish {
      const VerdictKey& key;
      Verdict verdict = std::string("its guard failed");
      bool from_file = false;
      ~Finish() { verdicts().finish(key, verdict, from_file); }
    } finish{key};
    finish.verdict = run_probe(program, fd, kind, chosen, finish.from_file);
    verdict = finish.verdict;
  }
  if (verdict) return refused(path, *verdict, classic);
  return guarded;
}

} // namespace kyr_parsers::geoh5
