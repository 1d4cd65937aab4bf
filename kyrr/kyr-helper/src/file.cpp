#include "kyr_helper/file.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kyr_helper {

namespace fs = std::filesystem;

// Bytes a written file's name leaves free for the files kept beside it while it is written: the
// file writers' temporary ".<name>.<n>.part" and SQLite's "<name>-journal" of a GeoPackage.
constexpr std::size_t kBesideRoom = 16;

std::size_t file_name_limit(const fs::path& directory) {
  const long n = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  const std::size_t limit = n > 0 ? static_cast<std::size_t>(n) : std::size_t{255};
  return limit > 2 * kBesideRoom ? limit - kBesideRoom : limit;
}

namespace {

constexpr const char* kTarget = "kyr_helper::file";
constexpr std::uint64_t kProbeCount = 1'000'000;

bool allowed_char(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '@' || c == '[' || c == ']' || c == '_';
}

// Calls f(code_point, byte_offset, byte_length) for each scalar value; an invalid byte sequence
// yields a negative code point for each invalid unit.
template <typename F>
void for_each_scalar(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

std::string candidate(std::string_view name, NamePattern pattern, std::uint64_t i) {
  std::string out(name);
  if (i > 0) out += fmt::format("_{}", i);
  if (pattern == NamePattern::Marked) out += "@@";
  return out;
}

// The file name of counter i. A name too long for the file system is cut at a character
// boundary so that the counter, the mark and the extension still fit; nothing when they leave
// no room.
std::optional<std::string> file_name_for(std::string_view name, NamePattern pattern, std::uint64_t i,
                                         const std::string& extension, std::size_t limit) {
  std::string stem = sanitize_file_name(name);
  std::string tail = sanitize_file_name(candidate("", pattern, i));
  if (!extension.empty()) {
    tail += '.';
    tail += extension;
  }
  if (stem.size() + tail.size() > limit) {
    if (tail.size() >= limit) return std::nullopt;
    stem = file_detail::utf8_prefix(stem, limit - tail.size());
  }
  return stem + tail;
}

// Whether a directory entry of that name exists; a name that cannot be probed stops the search.
// Dangling symbolic links count as taken (the caller would create the file through them), so do
// "." and "..".
file_detail::NameState probe(const fs::path& directory, const std::string& file_name, std::error_code& ec) {
  if (file_name.empty() || file_name == "." || file_name == "..") return file_detail::NameState::Taken;
  const auto st = fs::symlink_status(directory / file_name, ec);
  return file_detail::name_state(ec, st.type());
}

bool taken(const fs::path& directory, const std::string& file_name) {
  std::error_code ec;
  return probe(directory, file_name, ec) != file_detail::NameState::Free;
}

std::variant<std::uint64_t, HelperError, ErrorReport> find_free_counter(const fs::path& directory,
                                                                        std::string_view name,
                                                                        NamePattern pattern,
                                                                        const std::string& extension,
                                                                        std::uint64_t start) {
  const std::size_t limit = file_name_limit(directory);
  for (std::uint64_t i = start; i < start + kProbeCount; ++i) {
    const auto file_name = file_name_for(name, pattern, i, extension, limit);
    if (!file_name) break;
    std::error_code ec;
    switch (probe(directory, *file_name, ec)) {
    case file_detail::NameState::Free: return i;
    case file_detail::NameState::Taken: break;
    case file_detail::NameState::Unusable: return ErrorReport::io(ec, directory / *file_name);
    }
  }
  return HelperError{HelperError::NoValidFilenameFound{directory.string(), std::string(name)}};
}

using Entry = std::variant<std::uint64_t, HelperError>;
using CounterTable = std::map<fs::path, Entry>;

struct SharedTable {
  std::mutex mutex;
  bool broken = false;
  CounterTable table;
};

SharedTable& shared_table() {
  static SharedTable* t = new SharedTable(); // process-wide, never emptied
  return *t;
}

// Marks the shared table broken when its holder leaves by an exception.
class BreakOnUnwind {
public:
  explicit BreakOnUnwind(bool& broken) : broken_(broken), count_(std::uncaught_exceptions()) {}
  ~BreakOnUnwind() {
    if (std::uncaught_exceptions() > count_) broken_ = true;
  }

private:
  bool& broken_;
  int count_;
};

Result<fs::path> unique_in_table(CounterTable& table, const fs::path& directory,
                                 std::string_view name, NamePattern pattern,
                                 const std::string& extension) {
  const fs::path key = directory / sanitize_file_name(candidate(name, pattern, 0));

  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return std::unexpected(ErrorReport::io(ec, directory));

  auto it = table.find(key);
  if (it == table.end()) {
    auto found = find_free_counter(directory, name, pattern, extension, 0);
    // A failed probe is not remembered: the directory may be usable on the next call.
    if (auto* io = std::get_if<ErrorReport>(&found)) return std::unexpected(std::move(*io));
    it = table.emplace(key, std::holds_alternative<HelperError>(found) ? Entry(std::get<HelperError>(found))
                                                                        : Entry(std::get<std::uint64_t>(found)))
             .first;
  }
  if (const auto* err = std::get_if<HelperError>(&it->second)) return fail(*err);

  const std::size_t limit = file_name_limit(directory);
  std::uint64_t c = std::get<std::uint64_t>(it->second);
  it->second = c + 1;
  std::string file_name = file_name_for(name, pattern, c, extension, limit).value_or("");
  if (taken(directory, file_name)) {
    // Created since the counter was handed out: probe again after it.
    table.erase(it);
    auto found = find_free_counter(directory, name, pattern, extension, c + 1);
    if (auto* io = std::get_if<ErrorReport>(&found)) return std::unexpected(std::move(*io));
    if (auto* err = std::get_if<HelperError>(&found)) return fail(std::move(*err));
    c = std::get<std::uint64_t>(found);
    table.insert_or_assign(key, Entry(c + 1));
    file_name = file_name_for(name, pattern, c, extension, limit).value_or("");
  }
  fs::path path = directory / file_name;
  KYR_TRACE(kTarget, "New filepath {}", path.string());
  return path;
}

} // namespace

namespace file_detail {

NameState name_state(std::error_code ec, std::filesystem::file_type type) {
  if (!ec) return type == fs::file_type::not_found ? NameState::Free : NameState::Taken;
  if (ec == std::errc::no_such_file_or_directory) return NameState::Free;
  return NameState::Unusable;
}

std::string utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that the cut would split.
  while (end > 0 && (static_cast<std::uint8_t>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

} // namespace file_detail

std::string sanitize_file_name(std::string_view name) {
  bool clean = true;
  for (char c : name)
    if (!allowed_char(static_cast<std::uint8_t>(c))) clean = false;
  if (clean) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for_each_scalar(name, [&](UChar32 c, std::size_t, std::size_t) {
    out += (c >= 0 && c < 0x80 && allowed_char(static_cast<std::uint8_t>(c))) ? static_cast<char>(c) : '_';
  });
  return out;
}

Result<fs::path> unique_file_path(const fs::path& directory, std::string_view name,
                                  NamePattern pattern, std::string_view extension,
                                  CounterScope scope) {
  // The extension comes from the same sources as the name and may not leave the directory either.
  const std::string ext = sanitize_file_name(extension);
  if (scope == CounterScope::PerCall) {
    CounterTable table;
    return unique_in_table(table, directory, name, pattern, ext);
  }
  auto& shared = shared_table();
  std::lock_guard lock(shared.mutex);
  if (shared.broken) return fail(HelperError{HelperError::ThreadFailed{}});
  BreakOnUnwind guard(shared.broken);
  return unique_in_table(shared.table, directory, name, pattern, ext);
}

SelfDestructPath path_with_file_stem(fs::path path, std::string file_type) {
  SelfDestructPath r;
  r.filename = path.stem();
  r.path = std::move(path);
  r.self_destruct = true;
  r.file_type = std::move(file_type);
  return r;
}

Result<SelfDestructPath> gdal_writer_output_path(const fs::path& directory,
                                                 std::string_view layer_name,
                                                 std::string_view extension) {
  // Letters of any script, digits and blanks stay; control characters never do.
  std::string base;
  base.reserve(layer_name.size());
  for_each_scalar(layer_name, [&](UChar32 c, std::size_t off, std::size_t len) {
    const bool keep = c >= 0 && !u_iscntrl(c) &&
                      (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                       u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER ||
                       u_isUWhiteSpace(c));
    if (keep) base.append(layer_name.substr(off, len));
    else base += '_';
  });

  if (extension == "shp") {
    const std::size_t limit = file_name_limit(directory);
    for (std::uint64_t i = 0; i < kProbeCount; ++i) {
      // A name too long for the file system is cut at a character boundary so that the counter
      // and ".shp" (and the .shx, .dbf, .prj beside it) still fit.
      const std::string counter = i == 0 ? std::string() : fmt::format("_{}", i);
      if (counter.size() + 4 >= limit) break;
      const std::string c = file_detail::utf8_prefix(base, limit - 4 - counter.size()) + counter;
      if (!taken(directory, c + ".shp") && !taken(directory, c))
        return path_with_file_stem(directory / c, "GDAL");
    }
    return fail(HelperError{HelperError::NoValidFilenameFound{directory.string(), std::string(layer_name)}});
  }
  KYR_TRY(auto path, unique_file_path(directory, base, NamePattern::Plain, extension, CounterScope::PerCall));
  return path_with_file_stem(std::move(path), "GDAL");
}

} // namespace kyr_helper
