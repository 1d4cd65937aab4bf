/*
 * Opens the named inputs of a parser from a directory or an in-memory cache and gives both the
 * same reading interface. open_file picks the backend from the source: a directory name is
 * resolved and checked against its root before fopen, while a cache entry is read in place, or
 * moved out when the source is an rvalue. Each backend keeps one read position that read,
 * read_line and seek share, and a count of 0 for a non-empty request marks the end. The
 * cross-parse functions check a requested property type and name against the file's own before
 * they make an empty container.
 */
#include "kyr_parsers/input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "kyr_geometry/factory.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/property_outputs.hpp"

namespace kyr_parsers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kyr_parsers";
constexpr std::size_t kFileBuffer = 8192;

class DiskFile final : public InputFile {
public:
  // Takes over `f`, which must be open, since the destructor closes it. setvbuf has to run before
  // the first read of the stream, so it is called here.
  DiskFile(std::FILE* f, fs::path path) : f_(f), path_(std::move(path)) {
    std::setvbuf(f_, nullptr, _IOFBF, kFileBuffer);
  }
  ~DiskFile() override { std::fclose(f_); }
  // A copy would close the same stream a second time.
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f_);
    // A short count alone is the normal end of the file; the stream's error flag is what makes it
    // a failure.
    if (n < buf.size() && std::ferror(f_)) {
      const int err = errno != 0 ? errno : EIO;
      // With the flag left set, a later short read at the end of the file would be reported as an
      // error again.
      std::clearerr(f_);
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()), path_));
    }
    return n;
  }
  // Appends to `line` without emptying it and keeps the line feed, so a blank line counts 1 and
  // the end of the file counts 0.
  Result<std::size_t> read_line(std::string& line, std::size_t max = static_cast<std::size_t>(-1)) override {
    // One lock for the line rather than one for each byte.
    std::size_t n = 0;
    // Starts as something other than EOF so that `max` == 0, which reads nothing, cannot look like
    // a failure below.
    int c = 0;
    ::flockfile(f_);
    while (n < max && (c = getc_unlocked(f_)) != EOF) {
      line.push_back(static_cast<char>(c));
      ++n;
      if (c == '\n') break;
    }
    // getc_unlocked gives EOF both at the end and on an error; ferror tells them apart. Bytes
    // appended before an error stay in `line`.
    const bool failed = c == EOF && std::ferror(f_);
    const int err = errno != 0 ? errno : EIO;
    if (failed) std::clearerr(f_);
    ::funlockfile(f_);
    if (failed) return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()), path_));
    return n;
  }
  Status seek(std::uint64_t offset) override {
    // fseek takes a long, so a larger offset is refused before the cast could change its value.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0)
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(EINVAL, std::generic_category()), path_));
    return {};
  }
  std::optional<std::uint64_t> size_hint() const override {
    // This is the size of the whole file, not of what is left to read. Pipes and devices have no
    // meaningful st_size and give no hint.
    struct stat st{};
    if (::fstat(::fileno(f_), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

private:
  std::FILE* f_;
  fs::path path_;
};

/// A file of the cache, read where the cache holds it, or from bytes of its own (taken from a
/// cache that is going away).
class MemoryFile final : public InputFile {
public:
  // Borrows the bytes, so whoever holds them must outlive this file.
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // `owned_` is declared before `bytes_` and so is initialised first; swapping the two members
  // would make the view refer to a vector not yet built.
  explicit MemoryFile(std::vector<std::uint8_t> owned) : owned_(std::move(owned)), bytes_(owned_) {}
  // A copied view would still point into the vector of the source object.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  Result<std::size_t> read(std::span<char> buf) override {
    // `pos_` never passes the size, which keeps this subtraction from wrapping.
    const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  Result<std::size_t> read_line(std::string& line, std::size_t max = static_cast<std::size_t>(-1)) override {
    const std::size_t avail = std::min(max, bytes_.size() - pos_);
    const auto* begin = reinterpret_cast<const char*>(bytes_.data()) + pos_;
    const void* lf = avail == 0 ? nullptr : std::memchr(begin, '\n', avail);
    // The line feed is counted in: "ab\ncd" gives 3 bytes, then the unterminated 2, then 0.
    const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1 : avail;
    line.append(begin, n);
    pos_ += n;
    return n;
  }
  Status seek(std::uint64_t offset) override {
    // An offset past the end stops at the end, where the next read gives 0.
    pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return {};
  }
  std::optional<std::uint64_t> size_hint() const override { return bytes_.size(); }

private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

/// Whether `child` lies under `root`, compared component by component.
bool lies_under(const fs::path& child, const fs::path& root) {
  // Under root /data/in the child /data/input/x is refused because "in" and "input" differ as
  // components, though the root is a prefix of the string.
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue; // a trailing separator of the root
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

Status non_local(const fs::path& root, const fs::path& child) {
  KYR_WARN(kTarget, "Requested non local path root={} child={}", root.string(), child.string());
  return kyr_helper::fail(ParserError(kyr_helper::parser_error::NonLocalPath{root.string(), child.string()}));
}

} // namespace

// The general form for inputs without a read_line of their own; it makes one virtual read for each
// byte.
Result<std::size_t> InputFile::read_line(std::string& line, std::size_t max) {
  std::size_t n = 0;
  while (n < max) {
    KYR_TRY(auto byte, read_byte());
    if (!byte) return n;
    line.push_back(*byte);
    ++n;
    if (*byte == '\n') return n;
  }
  return n;
}

Result<std::optional<char>> InputFile::read_byte() {
  char c;
  KYR_TRY(std::size_t n, read(std::span<char>(&c, 1)));
  // The empty optional means the end of the input, which keeps it apart from a zero byte in the
  // data.
  if (n == 0) return std::optional<char>();
  return std::optional<char>(c);
}

namespace {

/// Opens `name` of the input directory `root`; a name that leads out of it is refused.
Result<std::unique_ptr<InputFile>> parser_open_file(const fs::path& root, std::string_view name) {
  std::error_code ec;
  // The name is taken as UTF-8. An absolute name replaces the root in this join, and the
  // lies_under check below then decides on it.
  const fs::path joined = root / fs::path(std::u8string(name.begin(), name.end()));
  // Resolves links and ".." so that the comparison sees the real location; the same is done to the
  // root, or a linked root would never match. A missing file fails here.
  const fs::path file = fs::canonical(joined, ec);
  if (ec) return std::unexpected(kyr_helper::ErrorReport::io(ec, joined));
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(kyr_helper::ErrorReport::io(ec, root));
  if (!lies_under(file, canonical_root)) {
    // non_local returns a Status, so its error is moved into the result type of this function.
    auto r = non_local(root, file);
    return std::unexpected(std::move(r).error());
  }
  const auto status = fs::status(file, ec);
  if (ec) {
    KYR_WARN(kTarget, "{} not found", file.string());
    return kyr_helper::fail(ParserError(kyr_helper::parser_error::InvalidFile{file.string()}));
  }
  if (!fs::is_regular_file(status)) {
    KYR_WARN(kTarget, "{} is no file!", file.string());
    return kyr_helper::fail(ParserError(kyr_helper::parser_error::InvalidFile{file.string()}));
  }
  // Cleared so that a value left by an earlier call is not reported as the reason fopen failed.
  errno = 0;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()), file));
  }
  return std::unique_ptr<InputFile>(std::make_unique<DiskFile>(f, file));
}

} // namespace

namespace {

auto cache_miss(std::string_view name) {
  KYR_INFO(kTarget, "Cache does not contain {}", name);
  return kyr_helper::fail(ParserError(kyr_helper::parser_error::InvalidFile{std::string(name)}));
}

/// The bytes the parser file cache holds under `name`, read in place.
Result<std::unique_ptr<InputFile>> parser_file_cache_read(const ParserFileCache& cache, std::string_view name) {
  auto it = cache.find(name);
  if (it == cache.end()) return cache_miss(name);
  // The file views the cache entry without copying it, so the entry must stay in place while the
  // file is in use.
  return std::unique_ptr<InputFile>(std::make_unique<MemoryFile>(std::span<const std::uint8_t>(it->second)));
}

} // namespace

Result<std::unique_ptr<InputFile>> open_file(const FileSource& source, std::string_view name) {
  if (const auto* dir = std::get_if<InputDirectory>(&source)) return parser_open_file(dir->root, name);
  return parser_file_cache_read(std::get<ParserFileCache>(source), name);
}

Result<std::unique_ptr<InputFile>> open_file(FileSource&& source, std::string_view name) {
  auto* cache = std::get_if<ParserFileCache>(&source);
  if (cache == nullptr) return open_file(std::as_const(source), name);
  auto it = cache->find(name);
  if (it == cache->end()) return cache_miss(name);
  // The file takes the bytes over and no longer depends on the cache.
  return std::unique_ptr<InputFile>(std::make_unique<MemoryFile>(std::move(it->second)));
}

Result<fs::path> file_path(const FileSource& source, std::string_view name) {
  const auto* dir = std::get_if<InputDirectory>(&source);
  if (dir == nullptr) return kyr_helper::fail_message("not implemented");
  std::error_code ec;
  const fs::path joined = dir->root / fs::path(std::u8string(name.begin(), name.end()));
  // Unlike canonical, this accepts a path whose last parts do not exist yet; the root itself must
  // exist.
  const fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) return std::unexpected(kyr_helper::ErrorReport::io(ec, joined));
  const fs::path canonical_root = fs::canonical(dir->root, ec);
  if (ec) return std::unexpected(kyr_helper::ErrorReport::io(ec, dir->root));
  if (!lies_under(resolved, canonical_root)) {
    auto r = non_local(dir->root, resolved);
    return std::unexpected(std::move(r).error());
  }
  return resolved;
}

Result<ZAxisType> z_axis_type_from_i32(std::int32_t code) {
  if (code == 1) return ZAxisType::Elevation;
  if (code == 2) return ZAxisType::Depth;
  return kyr_helper::fail_message("Unknown Z-axis type");
}

kyr_geometry::PropertyValueType container_type_of(ParserPropertyType t) {
  using V = kyr_geometry::PropertyValueType;
  switch (t) {
  case ParserPropertyType::Int64: return V::Int64;
  case ParserPropertyType::Float32: return V::Float32;
  case ParserPropertyType::Float64: return V::Float64;
  case ParserPropertyType::Bool: return V::Bool;
  case ParserPropertyType::String: return V::String;
  case ParserPropertyType::VecInt64: return V::VecInt64;
  case ParserPropertyType::VecFloat32: return V::VecFloat32;
  case ParserPropertyType::VecFloat64: return V::VecFloat64;
  case ParserPropertyType::VecBool: return V::VecBool;
  case ParserPropertyType::Timestamp: return V::Timestamp;
  }
  // Reached only by a value that is none of the enumerators.
  kyr_helper::panic("unknown parser property type");
}

Status check_cross_parse_type(const CrossParseRequest& request, ParserPropertyType native) {
  using T = ParserPropertyType;
  const T want = request.requested_type;
  // The conversions are not symmetric: Int64 may be read as Float32, and Float32 as Float64, but
  // Float64 not as Float32. Vector types match only themselves.
  const bool ok = want == native ||
                  (native == T::Int64 && (want == T::Float32 || want == T::Float64)) ||
                  (native == T::Float32 && (want == T::Int64 || want == T::Float64)) ||
                  (native == T::Float64 && want == T::Int64) ||
                  (native == T::String && want == T::Timestamp);
  if (ok) return {};
  return kyr_helper::fail(ParserError(kyr_helper::parser_error::IncompatibleProperties{
      fmt::format("Trying to parse a native {} property as {}. This is not permitted.",
                  kyr_helper::name_of(native), kyr_helper::name_of(want))}));
}

Status check_cross_parse_name(const CrossParseRequest& request, std::string_view name_in_file) {
  if (name_in_file == request.prop_name_in_file) return {};
  return kyr_helper::fail(ParserError(kyr_helper::parser_error::IncompatibleProperties{
      fmt::format("Property names in crossparser do not match ({} vs {})", name_in_file,
                  request.prop_name_in_file)}));
}

Result<kyr_geometry::NamedPropertyValues> cross_parse_property_new(const CrossParseRequest& request,
                                                                   std::string_view name_in_file,
                                                                   ParserPropertyType native) {
  // The type is checked first, so a request wrong in both respects reports the type.
  KYR_TRY_VOID(check_cross_parse_type(request, native));
  KYR_TRY_VOID(check_cross_parse_name(request, name_in_file));
  // The container has the requested type, not the native one, and starts empty.
  return named_empty_container_new(container_type_of(request.requested_type), std::string(name_in_file));
}

} // namespace kyr_parsers
