// Every registered writer that writes several files, made to fail on each of its files in turn:
// the write must report the failure, and the abandoned output must leave nothing in its
// directory. Files written through the target fail by an injected stream error; files that a
// path-based library writes itself fail by a file size limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <utility>

#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "support/default_options.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using testing_support::TempDir;

/// A FileWriter whose writes to one named file fail at once with "no space left", the way a
/// full device fails a direct write. The failure is only returned, never kept for finish(): a
/// writer that drops it reports its output as written.
class FailingTarget final : public OutputTarget {
public:
  FailingTarget(fs::path dir, std::string doomed) : inner_(std::move(dir)), doomed_(std::move(doomed)) {}

  Result<OutputFile> open_file(std::string_view name, std::string_view extension) override {
    KYR_TRY(auto f, inner_.open_file(name, extension));
    return wrap(std::move(f));
  }
  Result<OutputFile> open_marked_file(std::string_view base) override {
    KYR_TRY(auto f, inner_.open_marked_file(base));
    return wrap(std::move(f));
  }
  Result<std::vector<OutputFile>> open_file_set(std::string_view name,
                                                std::span<const std::string_view> extensions) override {
    KYR_TRY(auto set, inner_.open_file_set(name, extensions));
    std::vector<OutputFile> out;
    for (auto& f : set) out.push_back(wrap(std::move(f)));
    return out;
  }
  Status adopt_path(SelfDestructGuard guard) override { return inner_.adopt_path(std::move(guard)); }
  Status add_external_path(const fs::path& path) override { return inner_.add_external_path(path); }
  std::vector<fs::path> written_files() const override { return inner_.written_files(); }
  Status finish() override { return inner_.finish(); }
  bool holds_file(std::string_view name, std::string_view extension, bool marked) const override {
    return inner_.holds_file(name, extension, marked);
  }

  /// Whether a write to the doomed file was refused.
  bool failed() const { return failed_; }

protected:
  Status write_entry(std::size_t entry, std::uint64_t generation, std::span<const std::uint8_t> bytes) override {
    KYR_TRY_VOID(check_generation(generation));
    OutputFile& f = files_.at(entry);
    if (f.name() == doomed_ && !bytes.empty()) {
      failed_ = true;
      return std::unexpected(
          ErrorReport::io(std::make_error_code(std::errc::no_space_on_device), inner_.dir() / doomed_));
    }
    return f.write(bytes);
  }

private:
  OutputFile wrap(OutputFile f) {
    files_.push_back(f);
    return OutputFile(*this, files_.size() - 1, generation_, f.name());
  }

  FileWriter inner_;
  std::string doomed_;
  std::vector<OutputFile> files_;
  bool failed_ = false;
};

/// Files may not grow past a limit: writes beyond it fail with EFBIG, as on a full disk.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

/// Every entry below a directory, hidden ones included, relative to it.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

kg::PropertyValues f32_values(std::size_t n, float scale) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float32);
  for (std::size_t i = 0; i < n; ++i) v.as<kg::PropertyValueType::Float32>().push(scale * float(i));
  return v;
}

kg::AttributeList gid(std::int64_t id) {
  return {{kg::ObjectAttributeKey::id(), kg::ObjectAttributeValue::integer(id)}};
}

/// The inputs: a surface, a point set and lines with point properties, and a voxet with two
/// cell properties, each large enough that some of its files pass the target's buffer.
std::vector<std::pair<std::string, kg::BufferedGeometry>> inputs() {
  constexpr std::size_t n = 40;
  std::vector<kg::Point> pts;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) pts.push_back({double(i), double(j), double((i * j) % 7)});
  std::vector<std::pair<std::string, kg::BufferedGeometry>> out;
  {
    kg::TriangleMesh m;
    m.common.name = "Top";
    m.common.attributes = gid(11);
    m.points = pts;
    for (std::uint64_t j = 0; j + 1 < n; ++j)
      for (std::uint64_t i = 0; i + 1 < n; ++i) {
        const std::uint64_t a = j * n + i;
        m.primitives.push_back({{a, a + 1, a + n}});
        m.primitives.push_back({{a + 1, a + n + 1, a + n}});
      }
    m.common.properties.emplace_back("depth", kg::PropertyAlignment::PointAligned, f32_values(pts.size(), 0.5f));
    m.common.properties.emplace_back("poro", kg::PropertyAlignment::PointAligned, f32_values(pts.size(), 0.01f));
    out.emplace_back("surface", kg::BufferedGeometry::tin(std::move(m)));
  }
  {
    kg::PointSet p;
    p.common.name = "Wells";
    p.common.attributes = gid(12);
    p.points = pts;
    p.common.properties.emplace_back("gr", kg::PropertyAlignment::PointAligned, f32_values(pts.size(), 2.0f));
    out.emplace_back("points", kg::BufferedGeometry::point_set(std::move(p)));
  }
  {
    kg::LineMesh l;
    l.common.name = "Faults";
    l.common.attributes = gid(13);
    l.points = pts;
    for (std::uint64_t k = 0; k + 1 < pts.size(); ++k)
      if ((k + 1) % n != 0) l.primitives.push_back({{k, k + 1}});
    l.common.properties.emplace_back("throw", kg::PropertyAlignment::PointAligned, f32_values(pts.size(), 3.0f));
    out.emplace_back("lines", kg::BufferedGeometry::multi_line(std::move(l)));
  }
  {
    kg::PropertyList props;
    props.emplace_back("facies", kg::PropertyAlignment::CellAligned, f32_values(20 * 20 * 10, 1.0f));
    props.emplace_back("vp", kg::PropertyAlignment::CellAligned, f32_values(20 * 20 * 10, 7.0f));
    auto grid = kg::regular_grid_new("Cube", std::move(props), gid(14), {1000, 2000, -500}, false, std::nullopt,
                                     std::nullopt, {{0, 0, 0}, {20, 20, 10}}, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}});
    out.emplace_back("voxet", kg::BufferedGeometry::voxet(std::move(grid)));
  }
  return out;
}

using kyr_writers::testing::default_options;

struct Written {
  std::vector<std::pair<std::string, std::uintmax_t>> files; // name relative to the directory, size
};

/// One write of the input by the format's default writer into `dir`, finished.
std::optional<Written> write_once(const WriterFormat& format, const kg::BufferedGeometry& g, const fs::path& dir) {
  WriterContext context;
  context.srs = kg::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
  auto writer = format.make(default_options(format.options_tag), context);
  if (!writer) return std::nullopt;
  FileWriter target(dir);
  kg::InMemorySource source(g);
  if (!(*writer)->write_file(target, source)) return std::nullopt;
  if (!target.finish()) return std::nullopt;
  Written w;
  for (const auto& name : listing(dir))
    if (fs::is_regular_file(dir / name)) w.files.emplace_back(name, fs::file_size(dir / name));
  return w;
}

TEST(FailedWrites, EveryFileOfEveryWriterReportsItsFailureAndLeavesNothing) {
  std::size_t multi_file_writes = 0, attempts = 0;
  std::set<std::string> through_target, by_library;
  for (const WriterFormat& format : writer_registry().records()) {
    for (const auto& [what, geometry] : inputs()) {
      SCOPED_TRACE(fmt::format("{} / {}", format.name, what));
      TempDir tmp;
      const auto good = write_once(format, geometry, tmp.path() / "good");
      if (!good || good->files.size() < 2) continue; // refused, or a single file
      ++multi_file_writes;
      for (const auto& [name, size] : good->files) {
        if (size == 0) continue; // nothing to fail
        SCOPED_TRACE(name);
        // A directory of its own for every attempt: names once used in a directory are not
        // handed out again in this process.
        const fs::path dir = tmp.path() / fmt::format("bad_{}", ++attempts);
        WriterContext context;
        context.srs = kg::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
        auto writer = format.make(default_options(format.options_tag), context);
        ASSERT_TRUE(writer);
        Status written;
        bool injected = false;
        fs::path dir_of_limit = dir;
        {
          FailingTarget target(dir, fs::path(name).filename().string());
          kg::InMemorySource source(geometry);
          written = (*writer)->write_file(target, source);
          injected = target.failed();
        }
        if (injected) {
          through_target.insert(fmt::format("{}:{}", format.name, name));
        } else {
          // Not written through the target: a library wrote it from its path. Make every file
          // at least this large fail instead.
          by_library.insert(fmt::format("{}:{}", format.name, name));
          dir_of_limit = tmp.path() / fmt::format("bad_{}", ++attempts);
          FileSizeLimit limit(size - 1);
          FileWriter target(dir_of_limit);
          kg::InMemorySource source(geometry);
          written = (*writer)->write_file(target, source);
          if (written) written = target.finish();
        }
        EXPECT_FALSE(written) << "the failure of " << name << " was lost";
        EXPECT_EQ(listing(dir), std::vector<std::string>{}) << "left behind after the failure of " << name;
        EXPECT_EQ(listing(dir_of_limit), std::vector<std::string>{}) << "left behind past the size limit";
      }
    }
  }
  // The table reaches the multi-file writers (web arrays, value files, tiles, archives, parts),
  // both through the target and through path-based libraries.
  EXPECT_GE(multi_file_writes, 10u);
  EXPECT_GE(through_target.size(), 40u);
  EXPECT_GE(by_library.size(), 4u);
}

} // namespace
} // namespace kyr_writers
