#include "kyr_helper/gdal_setup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>
#include <unicode/utf8.h>
#include <zip.h>

#include "kyr_helper/tracing.hpp"

extern "C" const unsigned char kyr_proj_data_archive_begin[];
extern "C" const unsigned char kyr_proj_data_archive_end[];

namespace kyr_helper {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kyr_helper::gdal_helper";
constexpr std::size_t kCopyBuffer = 8192;

std::error_code last_errno() { return {errno, std::generic_category()}; }

ErrorReport io_context(std::error_code ec, const fs::path& path, std::string context) {
  return ErrorReport::io(ec, path).context(std::move(context));
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// A member name that names a plain file directly inside the data directory.
bool plain_member_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

struct ZipArchive {
  zip_t* zip = nullptr;
  ~ZipArchive() {
    if (zip) zip_discard(zip);
  }
};

Result<void> open_archive(ZipArchive& archive) {
  const auto data = proj_data_archive();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail_message("Failed to open the PROJ data archive: " + msg);
  }
  archive.zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!archive.zip) {
    zip_source_free(src);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail_message("Failed to open the PROJ data archive: " + msg);
  }
  zip_error_fini(&err);
  return {};
}

Result<std::vector<std::string>> member_names(zip_t* zip) {
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (!name || !plain_member_name(name))
      return fail_message(fmt::format("Unexpected member name in the PROJ data archive: `{}`", name ? name : ""));
    names.emplace_back(name);
  }
  return names;
}

// Writes all of `data` to a new file and syncs it.
std::error_code write_all(int fd, const char* data, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    const auto n = ::write(fd, data + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return last_errno();
    off += static_cast<std::size_t>(n);
  }
  return {};
}

class FileHandle {
public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? std::error_code{} : last_errno();
  }

private:
  int fd_;
};

// Removes the staging directory on every path out of `unpack`.
struct StagingDir {
  fs::path path;
  ~StagingDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Extracts every member into a fresh staging directory inside `dir`, renames each file into place
// and writes the version file last (also by rename).
Status unpack(const fs::path& dir) {
  ZipArchive archive;
  KYR_TRY_VOID(open_archive(archive));
  KYR_TRY(auto names, member_names(archive.zip));

  std::string tmpl = (dir / ".kyr-unpack-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(io_context(last_errno(), dir, fmt::format("Try to create `{}`", tmpl)));
  StagingDir staging{tmpl};

  std::vector<char> buffer(kCopyBuffer);
  for (zip_uint64_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const fs::path staged = staging.path / name;
    const fs::path final_path = dir / name;
    FileHandle out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
      return std::unexpected(io_context(last_errno(), final_path, fmt::format("Failed to create file `{}`", final_path.string())));
    zip_file_t* member = zip_fopen_index(archive.zip, i, 0);
    if (!member) return fail_message(fmt::format("Failed to extract `{}` from zip", name));
    std::uint64_t copied = 0;
    std::string copy_error;
    for (;;) {
      const zip_int64_t n = zip_fread(member, buffer.data(), buffer.size());
      if (n < 0) {
        copy_error = zip_error_strerror(zip_file_get_error(member));
        break;
      }
      if (n == 0) break;
      if (auto ec = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
        copy_error = ec.message();
        break;
      }
      copied += static_cast<std::uint64_t>(n);
    }
    zip_fclose(member);
    if (copy_error.empty())
      if (auto ec = out.close()) copy_error = ec.message();
    if (!copy_error.empty())
      return std::unexpected(ErrorReport::message(copy_error).context(
          fmt::format("Failed to copy `{}` from zip to `{}`", name, final_path.string())));
    // Replaces the directory entry only: a process that has the old file open keeps reading it.
    std::error_code ec;
    fs::rename(staged, final_path, ec);
    if (ec)
      return std::unexpected(io_context(ec, final_path, fmt::format("Failed to copy `{}` from zip to `{}`", name, final_path.string())));
    KYR_DEBUG(kTarget, "{} -> {}", final_path.string(), copied);
  }

  const fs::path version = dir / kProjDataVersionFile;
  const fs::path staged_version = staging.path / kProjDataVersionFile;
  auto version_error = [&](std::error_code ec) {
    return std::unexpected(io_context(ec, version, fmt::format("Failed to write version file to `{}`", version.string())));
  };
  {
    FileHandle out(::open(staged_version.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) return version_error(last_errno());
    if (auto ec = write_all(out.get(), kProjDataVersion.data(), kProjDataVersion.size())) return version_error(ec);
    if (auto ec = out.close()) return version_error(ec);
  }
  std::error_code ec;
  fs::rename(staged_version, version, ec);
  if (ec) return version_error(ec);
  return {};
}

// Removes the archive's own files (and the version file) from a stale data directory; other
// entries stay. Failures are ignored: unpacking replaces the files anyway.
Status remove_stale(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kProjDataVersionFile, ec);
  ZipArchive archive;
  KYR_TRY_VOID(open_archive(archive));
  KYR_TRY(auto names, member_names(archive.zip));
  for (const auto& name : names) {
    const fs::path p = dir / name;
    if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
  }
  return {};
}

// Whether every file of the archive is in the directory with the size it has in the archive: a
// directory with the current version file but missing or cut files is unpacked again.
Result<bool> data_complete(const fs::path& dir) {
  ZipArchive archive;
  KYR_TRY_VOID(open_archive(archive));
  const zip_int64_t n = zip_get_num_entries(archive.zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || !plain_member_name(st.name))
      return fail_message("Unexpected member in the PROJ data archive");
    std::error_code ec;
    const fs::path p = dir / st.name;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return false;
    const auto size = fs::file_size(p, ec);
    if (ec || size != st.size) return false;
  }
  return true;
}

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(io_context(std::make_error_code(std::errc::io_error), path,
                                             fmt::format("Try to read version file: `{}`", path.string())));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad())
    return std::unexpected(io_context(std::make_error_code(std::errc::io_error), path,
                                      fmt::format("Try to read version file: `{}`", path.string())));
  return text;
}

// Decides whether the directory needs unpacking and unpacks it. Processes that share the
// directory take turns on an exclusive lock of the directory itself: one checks and unpacks while
// the others wait, so none reads a version file that another is removing or sees a half-unpacked
// directory.
Status ensure_unpacked(const fs::path& dir) {
  std::error_code ec;
  const bool created = fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_context(ec, dir, fmt::format("Try to create `{}`", dir.string())));
  FileHandle lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.get() < 0) return std::unexpected(io_context(last_errno(), dir, fmt::format("Try to open `{}`", dir.string())));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_context(last_errno(), dir, fmt::format("Try to lock `{}`", dir.string())));
  }
  // The lock is released when `lock` closes.
  int waited = 0;
  for (;;) {
    const fs::path version = dir / kProjDataVersionFile;
    if (!fs::exists(version, ec)) {
      if (created) return unpack(dir);
      if (waited >= 4) {
        KYR_WARN(kTarget, "Found an empty temporary directory: `{}`", dir.string());
        return unpack(dir);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++waited;
      continue;
    }
    KYR_TRY(auto text, read_text(version));
    if (text == kProjDataVersion) {
      KYR_TRY(const bool complete, data_complete(dir));
      if (complete) return {};
      KYR_WARN(kTarget, "Incomplete PROJ data in `{}`: unpacking again", dir.string());
    }
    KYR_TRY_VOID(remove_stale(dir));
    return unpack(dir);
  }
}

std::string nul_error(std::string_view s) {
  return fmt::format("nul byte found in provided data at position: {}", s.find('\0'));
}

} // namespace

std::span<const unsigned char> proj_data_archive() {
  return {kyr_proj_data_archive_begin,
          static_cast<std::size_t>(kyr_proj_data_archive_end - kyr_proj_data_archive_begin)};
}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& o) noexcept {
  if (this != &o) {
    TemporaryDirectory old(std::move(*this));
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

Result<std::optional<TemporaryDirectory>> setup_gdal_data(const std::optional<std::string>& extra_proj_path,
                                                          const std::optional<std::string>& gdal_data_dir,
                                                          const std::optional<fs::path>& target_dir) {
  std::optional<TemporaryDirectory> created;
  fs::path dir;
  if (target_dir) {
    dir = *target_dir;
  } else {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    std::string tmpl = (tmp / "pemo-softworks-XXXXXX").string();
    if (ec || !::mkdtemp(tmpl.data()))
      return std::unexpected(io_context(ec ? ec : last_errno(), tmp, "Failed to create temporary target directory for proj data"));
    dir = tmpl;
    created.emplace(dir);
  }
  KYR_INFO(kTarget, "Setup gdal dir={}", dir.string());

  KYR_TRY_VOID(ensure_unpacked(dir));

  const std::string dir_text = dir.string();
  if (!valid_utf8(dir_text)) return fail_message("Invalid path encoding");
  if (dir_text.find('\0') != std::string::npos) return fail_message(nul_error(dir_text));
  if (extra_proj_path && extra_proj_path->find('\0') != std::string::npos)
    return fail_message("path musn't contain a nul byte");

  GdalErrorScope errors;
  std::vector<const char*> paths{dir_text.c_str()};
  if (extra_proj_path) paths.push_back(extra_proj_path->c_str());
  paths.push_back(nullptr);
  OSRSetPROJSearchPaths(paths.data());

  if (gdal_data_dir) {
    if (gdal_data_dir->find('\0') != std::string::npos) return fail_message("path musn't contain a nul byte");
    CPLSetConfigOption("GDAL_DATA", gdal_data_dir->c_str());
  }
  return created;
}

namespace {
void CPL_STDCALL forward_gdal_error(CPLErr err_class, CPLErrorNum err_no, const char* message) {
  if (auto* scope = static_cast<GdalErrorScope*>(CPLGetErrorHandlerUserData()))
    scope->on_error(static_cast<int>(err_class), err_no, message);
}
} // namespace

GdalErrorScope::GdalErrorScope(std::string_view target) : target_(target) {
  CPLPushErrorHandlerEx(forward_gdal_error, this);
}

GdalErrorScope::~GdalErrorScope() { CPLPopErrorHandler(); }

void GdalErrorScope::on_error(int err_class, int err_no, const char* message) {
  const std::string text = message ? message : "";
  if (err_class >= CE_Warning) last_error_ = text;
  tracing::Level level = tracing::Level::Trace;
  switch (err_class) {
  case CE_Debug: level = tracing::Level::Debug; break;
  case CE_Warning: level = tracing::Level::Info; break;
  case CE_Failure: level = tracing::Level::Warn; break;
  case CE_Fatal: level = tracing::Level::Error; break;
  default: break;
  }
  KYR_EVENT(level, target_, "{} ({})", text, err_no);
}

} // namespace kyr_helper
