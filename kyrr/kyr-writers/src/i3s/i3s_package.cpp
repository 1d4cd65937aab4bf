// The I3S writer object, the gzip encoding of the layer's files and their packing into the
// scene layer package.

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/i3s/i3s_writer.hpp"

namespace kyr_writers::i3s {

namespace {

constexpr std::string_view kTarget = "kyr_writers::i3s";

std::unexpected<ErrorReport> io_fail(std::error_code ec, const fs::path& path) {
  return kyr_helper::fail(kyr_helper::IoError{ec, path});
}
// errno is read when this is called, so the call has to follow the failed operation directly.
std::unexpected<ErrorReport> errno_fail(const fs::path& path) { return io_fail({errno, std::generic_category()}, path); }

// Removes a directory of the writer's directory with everything below it; never anything that
// does not lie directly inside it.
std::error_code remove_inside(const fs::path& work_dir, const std::string& name) {
  std::error_code ec;
  // A refused name removes nothing and returns an empty error code, the same as a successful
  // removal. A directory that does not exist is no error either.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return ec;
  fs::remove_all(work_dir / name, ec);
  return ec;
}

// DOS date and time of a UTC moment; a year outside 1980..2107 gives 1980-01-01 00:00:00.
std::pair<std::uint16_t, std::uint16_t> dos_time_utc(std::time_t now) {
  std::tm tm{};
  // The year has seven bits counted from 1980, hence the limit of 1980 + 127 = 2107. In the
  // fallback month and day are 1, since DOS dates have no month or day 0.
  if (::gmtime_r(&now, &tm) == nullptr || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107)
    return {0, static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1)};
  // Hours, minutes and seconds take 5, 6 and 5 bits, so seconds are kept in steps of two: 13:45:31
  // becomes 26624 + 1440 + 15 = 28079, which reads back as 13:45:30.
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// The message is taken from the archive's own error state, so this has to run while the archive is
// still open. In a return statement it does: the text is built before the closer discards the
// archive.
std::unexpected<ErrorReport> zip_fail(zip_t* za, std::string_view what) {
  return kyr_helper::fail_message(fmt::format("Could not write the scene layer package ({}): {}", what,
                                              zip_error_strerror(zip_get_error(za))));
}

// Writes the archive of the layer's files to `archive` (created anew). The gzip encodings are
// held until the archive is closed, since libzip reads its sources then.
Status write_archive(const fs::path& layer_dir, const std::vector<std::string>& files, const fs::path& archive) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return kyr_helper::fail_message(fmt::format("Could not create the scene layer package {}: {}", archive.string(), text));
  }
  // Discards the archive unless it was closed.
  struct Closer {
    zip_t* za;
    ~Closer() {
      if (za != nullptr) zip_discard(za);
    }
  } closer{za};
  const auto [dos_time, dos_date] = dos_time_utc(std::time(nullptr));
  std::vector<std::vector<std::uint8_t>> encoded;
  // One slot per file is enough, although metadata.json does not use one.
  encoded.reserve(files.size());
  for (const std::string& rel : files) {
    const fs::path path = layer_dir / rel;
    zip_source_t* src = nullptr;
    std::string entry = rel;
    if (rel == "metadata.json") {
      // Stored as it is and under its own name, while the other files gain ".gz". libzip reads
      // this file only when the archive is closed, so the layer folder has to stay in place until
      // then.
      src = zip_source_file(za, path.c_str(), 0, -1);
      if (src == nullptr) return zip_fail(za, rel);
    } else {
      KYR_TRY(auto bytes, gzip_file(path));
      encoded.push_back(std::move(bytes));
      // The final 0 leaves ownership with `encoded`: libzip keeps a pointer to the bytes and does
      // not free them.
      src = zip_source_buffer(za, encoded.back().data(), encoded.back().size(), 0);
      if (src == nullptr) return zip_fail(za, rel);
      entry += ".gz";
    }
    const zip_int64_t index = zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source belongs to the archive only once it has been added; after a failure it still has
      // to be freed here.
      zip_source_free(src);
      return zip_fail(za, entry);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The entries are stored without compression, as metadata.json declares. The attributes mark a
    // regular Unix file with mode 0644, which zip keeps in the upper 16 bits.
    if (zip_set_file_compression(za, i, ZIP_CM_STORE, 0) != 0 || zip_file_set_dostime(za, i, dos_time, dos_date, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0)
      return zip_fail(za, entry);
  }
  // Nearly all the work happens here: libzip reads its sources and writes the file. On failure the
  // archive stays open and the closer discards it. On success it has been freed, so the closer's
  // pointer has to be cleared or it would be released twice.
  if (zip_close(za) != 0) return zip_fail(za, "closing");
  closer.za = nullptr;
  return {};
}

// Copies a file into an output file through a 1 MiB buffer.
Status copy_into(const fs::path& path, OutputFile& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return errno_fail(path);
  std::vector<std::uint8_t> buf(1 << 20);
  Status st;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) {
      st = out.write(std::span<const std::uint8_t>(buf.data(), n));
      if (!st) break;
    }
    // A short read means the end of the file or an error, and only ferror tells them apart. A file
    // whose size is a multiple of the buffer ends with one more read of zero bytes.
    if (n < buf.size()) {
      if (std::ferror(f)) st = errno_fail(path);
      break;
    }
  }
  std::fclose(f);
  return st;
}

} // namespace

// Reads the file in pieces of 8 KiB but holds the whole encoding in memory. An empty file gives a
// valid gzip stream without content.
Result<std::vector<std::uint8_t>> gzip_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return io_fail(ec, file);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return errno_fail(file);
  struct FileCloser {
    std::FILE* f;
    ~FileCloser() { std::fclose(f); }
  } closer{f};
  z_stream zs{};
  // windowBits 15 + 16: a gzip wrapper with zlib's default header (no time, no name).
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return writer_fail(
        writer_error::UnknownError{"Could not encode file as gzip: Could not create gzip encoder for resource."});
  // Declared after deflateInit2 has succeeded, so deflateEnd runs only on a stream that was set
  // up, on each way out from here.
  struct StreamEnd {
    z_stream* zs;
    ~StreamEnd() { deflateEnd(zs); }
  } end{&zs};
  // deflateBound gives the largest size the encoding of `size` bytes can reach, so one buffer
  // normally serves the whole file.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(deflateBound(&zs, static_cast<uLong>(size))) + 64);
  std::size_t produced = 0;
  std::vector<std::uint8_t> in(8192);
  for (;;) {
    const std::size_t n = std::fread(in.data(), 1, in.size(), f);
    if (std::ferror(f)) return errno_fail(file);
    // A short read marks the end. A file of exactly 8192 bytes is passed on with Z_NO_FLUSH first
    // and finished by the next read, which returns nothing.
    const int flush = n < in.size() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      // The buffer only grows when the file grew after its size was read.
      if (produced == out.size()) out.resize(out.size() * 2);
      // avail_out is a 32-bit count, so a larger buffer is offered in portions.
      const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT32_MAX);
      zs.next_out = out.data() + produced;
      zs.avail_out = static_cast<uInt>(room);
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR)
        return writer_fail(
            writer_error::UnknownError{"Could not encode file as gzip: Could not finalise encoding of data."});
      // Space left over after a call means that deflate has taken all its input, so the next piece
      // can be read. A full buffer means there may be more to come, and the loop goes round again.
      produced += room - zs.avail_out;
    } while (zs.avail_out == 0);
    if (flush == Z_FINISH) {
      if (rc != Z_STREAM_END)
        return writer_fail(
            writer_error::UnknownError{"Could not encode file as gzip: Could not finalise encoding of data."});
      break;
    }
  }
  out.resize(produced);
  return out;
}

// The archive is built completely in the working directory before the target is opened, so a
// failure in building it leaves the target untouched. The layer folder is removed only after the
// copy; when a step before that fails, the folder is left for write_file to remove.
Status make_scene_layer_package(const fs::path& work_dir, OutputTarget& target, const WrittenLayer& layer) {
  const fs::path layer_dir = work_dir / layer.dir_name;
  // "#" never occurs in a layer directory's name, so the archive cannot meet a layer.
  const fs::path archive = work_dir / ("#" + layer.dir_name + ".slpk");
  // Removes the archive on each way out, including a failure before it was created, since removing
  // a missing file is no error.
  struct ArchiveRemover {
    fs::path path;
    ~ArchiveRemover() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remover{archive};
  KYR_TRY_VOID(write_archive(layer_dir, layer.files, archive));
  KYR_TRY(OutputFile out, target.open_file(layer.dir_name, "slpk"));
  KYR_TRY_VOID(copy_into(archive, out));
  if (auto ec = remove_inside(work_dir, layer.dir_name)) return io_fail(ec, layer_dir);
  return {};
}

// ---- the writer ---------------------------------------------------------------------------

Result<I3SGeometryWriter> I3SGeometryWriter::create(MissingI3SData missing_data) {
  static constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return io_fail(ec, "temporary directory");
  std::random_device rd;
  // The bounds are inclusive: 62 characters and the closing null make a size of 63, so the last
  // index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlnum - 2);
  for (int attempt = 0;; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 20; ++i) name += kAlnum[pick(rd)];
    const fs::path dir = tmp / name;
    // Returning false without an error code means that the name is taken, and another is tried, up
    // to 17 in all. A real error ends the search at once.
    if (fs::create_directory(dir, ec)) return I3SGeometryWriter(I3SWriter{std::move(missing_data), dir});
    if (ec || attempt >= 16) return io_fail(ec ? ec : std::make_error_code(std::errc::file_exists), dir);
  }
}

I3SGeometryWriter::I3SGeometryWriter(I3SGeometryWriter&& other) noexcept : settings_(std::move(other.settings_)) {
  // A moved-from path has no guaranteed content. Clearing it keeps the other object's destructor
  // from deleting the directory that now belongs to this one.
  other.settings_.temp_dir.clear();
}

// The writer owns its temporary directory and takes it away with whatever is left inside. Errors
// are dropped, as a destructor cannot report them.
I3SGeometryWriter::~I3SGeometryWriter() {
  if (settings_.temp_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(settings_.temp_dir, ec);
}

std::string I3SGeometryWriter::debug_text() const { return kyr_helper::debug_text(settings_); }

// Takes one geometry through the whole path: load it, merge it into a single geometry, write the
// layer folder, pack it into the target. The folder is gone after success and removed after
// failure, because a leftover would make the next layer with the same folder name fail on its node
// "0".
Status I3SGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  kyr_helper::tracing::Span span(kTarget, "write_file");
  warn_properties_left_out("I3S", source);
  KYR_TRY(auto loaded, source.load());
  KYR_TRY(const auto geometry, kyr_geometry::into_single_geometry(std::move(loaded)));
  const fs::path& work_dir = settings_.temp_dir;
  auto layer = write_scene_layer(settings_, work_dir, geometry);
  // There is no WrittenLayer to ask after a failure, so the folder's name is worked out again from
  // the geometry's name. Profiles and collections are passed over: they are refused before a
  // folder exists.
  if (!layer) {
    // A failed layer is removed at once, so that the next geometry of its name can be written.
    if (geometry.tag() != GeometryTag::Profile && geometry.tag() != GeometryTag::Collection)
      (void)remove_inside(work_dir, layer_dir_name(geometry.common().name));
    return std::unexpected(std::move(layer).error());
  }
  auto packed = make_scene_layer_package(work_dir, target, *layer);
  // Packing removes the folder itself when it succeeds. The result of this clean-up is ignored so
  // that the first error is the one reported.
  if (!packed) (void)remove_inside(work_dir, layer->dir_name);
  return packed;
}

Result<I3SGeometryWriter> i3s_writer_new(MissingI3SData missing_data) {
  return I3SGeometryWriter::create(std::move(missing_data));
}

} // namespace kyr_writers::i3s
