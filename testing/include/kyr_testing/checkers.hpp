#pragma once
// Independent checkers run on written files: Debian's command-line tools (xmllint, gdalinfo,
// ogrinfo, ncdump, h5dump, assimp, admesh, opencolladavalidator), Debian's Python libraries
// through the scripts in scripts/checkers (ezdxf, netCDF4 with xarray, pycollada) and the npm checkers of scripts/npm-tools.txt
// (the glTF validator, check-geojson, the USD text grammar, @loaders.gl/i3s and 3d-tiles), all installed by
// scripts/install-deps. A test asserts that a checker accepts what we wrote and
// may look at the checker's output; a checker that is missing fails the test with a hint rather
// than skipping it, so a check never silently stops running.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kyr_testing {

struct CheckerRun {
  /// The exit status; 127 when the program could not be started, 128 + n when killed by signal n.
  int exit_code = -1;
  /// Standard output and standard error, interleaved as written.
  std::string output;
  bool ok() const { return exit_code == 0; }
};

/// Runs `program` (looked up in PATH) with `args`, no shell, stdin from /dev/null.
inline CheckerRun run_program(const std::string& program, const std::vector<std::string>& args) {
  CheckerRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {127, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return {127, program + ": cannot be started: " + std::string(std::strerror(rc))};
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) run.output.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // posix_spawnp reports a program missing from PATH through the child's exit status 127.
  return run;
}

/// The project's source directory: read from the CMakeCache.txt of the build tree that holds
/// the running test program.
inline std::filesystem::path source_dir() {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    if (!cache) continue;
    std::string line;
    constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    while (std::getline(cache, line))
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

enum class Checker {
  /// xmllint --noout: well-formed XML (extra arguments such as --schema go before the file).
  Xmllint,
  /// gdalinfo: a raster GDAL opens.
  Gdalinfo,
  /// ogrinfo -ro -al -so: a vector data set GDAL opens, with its layers summarised.
  Ogrinfo,
  /// ncdump -h: a netCDF file's header.
  Ncdump,
  /// h5dump -H: an HDF5 file's structure.
  H5dump,
  /// The Khronos glTF validator (npm): a glTF or GLB file without errors.
  GltfValidator,
  /// @placemarkio/check-geojson (npm): GeoJSON without errors.
  CheckGeojson,
  /// The grammar of @kroxilon/usda-parser (npm): a USD text layer that parses.
  UsdaParser,
  /// python3-ezdxf: a DXF file that reads and audits without errors; prints "TYPE handle layer"
  /// per modelspace entity.
  Ezdxf,
  /// assimp info (assimp-utils): a mesh file that the Open Asset Import Library imports.
  Assimp,
  /// admesh: an STL file's statistics (the test reads the error counts).
  Admesh,
  /// python3-netcdf4 and python3-xarray: one variable's values, equal in both ("missing" for a
  /// missing value); the variable name is the one extra argument.
  NetcdfValues,
  /// python3-collada (pycollada): a COLLADA file that loads with its scene resolved; prints
  /// "geometry-id kind primitive-count vertex-count" per primitive set.
  Pycollada,
  /// OpenCOLLADAValidator (opencollada-tools): a COLLADA 1.4.1 file valid against the schema.
  OpenColladaValidator,
  /// python3-vtk9's vtkDataSetReader on a legacy VTK file; prints a JSON summary of the points,
  /// cells and data arrays it read (scripts/checkers/vtk-summary.py).
  VtkDataSetReader,
  /// python3-meshio's VTK reader on a legacy VTK file; the same JSON summary.
  Meshio,
  /// web-ifc (npm): an IFC file that it opens; prints a JSON summary of the project, sites,
  /// proxies with their geometry items, property sets and built meshes.
  WebIfc,
  /// @loaders.gl/i3s (npm): an I3S scene layer package that opens, with its layer document,
  /// metadata and every node document read (scripts/checkers/i3s-slpk-read.mjs).
  I3sSlpk,
  /// @loaders.gl/3d-tiles (npm): a tile-set document that loads into the viewer's tile tree, with
  /// the content of every tile it names parsed; prints "content uri meshes n primitives n
  /// vertices n" per content (scripts/checkers/tiles3d-read.mjs).
  Tiles3D,
  /// python3 zipfile and gzip: a ZIP whose entries are all stored, every entry ending in ".gz"
  /// a complete gzip stream; prints "name method size date-time" per entry
  /// (scripts/checkers/zip-stored-gzip.py).
  ZipStoredGzip,
};

inline std::string_view checker_name(Checker c) {
  switch (c) {
    case Checker::Xmllint: return "xmllint";
    case Checker::Gdalinfo: return "gdalinfo";
    case Checker::Ogrinfo: return "ogrinfo";
    case Checker::Ncdump: return "ncdump";
    case Checker::H5dump: return "h5dump";
    case Checker::GltfValidator: return "gltf-validator";
    case Checker::CheckGeojson: return "check-geojson";
    case Checker::UsdaParser: return "usda-parser";
    case Checker::Ezdxf: return "ezdxf";
    case Checker::Assimp: return "assimp";
    case Checker::Admesh: return "admesh";
    case Checker::NetcdfValues: return "netCDF4/xarray";
    case Checker::Pycollada: return "pycollada";
    case Checker::OpenColladaValidator: return "opencolladavalidator";
    case Checker::VtkDataSetReader: return "vtkDataSetReader";
    case Checker::Meshio: return "meshio";
    case Checker::WebIfc: return "web-ifc";
    case Checker::I3sSlpk: return "@loaders.gl/i3s";
    case Checker::Tiles3D: return "@loaders.gl/3d-tiles";
    case Checker::ZipStoredGzip: return "zipfile/gzip";
  }
  return "?";
}

/// Runs the checker on `file`; `extra` arguments go before the file name.
inline CheckerRun run_checker(Checker c, const std::filesystem::path& file, std::vector<std::string> extra = {}) {
  std::string program;
  std::vector<std::string> args;
  switch (c) {
    case Checker::Xmllint: program = "xmllint", args = {"--noout", "--nonet"}; break;
    case Checker::Gdalinfo: program = "gdalinfo"; break;
    case Checker::Ogrinfo: program = "ogrinfo", args = {"-ro", "-al", "-so"}; break;
    case Checker::Ncdump: program = "ncdump", args = {"-h"}; break;
    case Checker::H5dump: program = "h5dump", args = {"-H"}; break;
    case Checker::GltfValidator:
      program = "node";
      args = {(source_dir() / "scripts" / "checkers" / "gltf-validate.js").string()};
      break;
    case Checker::CheckGeojson:
      program = "node";
      args = {(source_dir() / "scripts" / "checkers" / "check-geojson.js").string()};
      break;
    case Checker::UsdaParser:
      program = "node";
      args = {(source_dir() / "scripts" / "checkers" / "usda-parse.mjs").string()};
      break;
    case Checker::Ezdxf:
      program = "/usr/bin/python3";
      args = {(source_dir() / "scripts" / "checkers" / "ezdxf-read.py").string()};
      break;
    case Checker::Assimp: program = "assimp", args = {"info"}; break;
    case Checker::Admesh: program = "admesh"; break;
    case Checker::Pycollada:
      program = "/usr/bin/python3";
      args = {(source_dir() / "scripts" / "checkers" / "pycollada-read.py").string()};
      break;
    case Checker::OpenColladaValidator: program = "opencolladavalidator"; break;
    case Checker::VtkDataSetReader:
    case Checker::Meshio:
      return run_program("/usr/bin/python3", {(source_dir() / "scripts" / "checkers" / "vtk-summary.py").string(),
                                              c == Checker::Meshio ? "meshio" : "vtk", file.string()});
    case Checker::WebIfc:
      program = "node";
      args = {(source_dir() / "scripts" / "checkers" / "web-ifc-summary.js").string()};
      break;
    case Checker::I3sSlpk:
      program = "node";
      args = {(source_dir() / "scripts" / "checkers" / "i3s-slpk-read.mjs").string()};
      break;
    case Checker::Tiles3D:
      program = "node";
      args = {(source_dir() / "scripts" / "checkers" / "tiles3d-read.mjs").string()};
      break;
    case Checker::ZipStoredGzip:
      program = "/usr/bin/python3";
      args = {(source_dir() / "scripts" / "checkers" / "zip-stored-gzip.py").string()};
      break;
    case Checker::NetcdfValues:
      // The file first, then the variable name.
      return run_program("/usr/bin/python3",
                         {(source_dir() / "scripts" / "checkers" / "netcdf-values.py").string(), file.string(),
                          extra.empty() ? std::string() : extra.front()});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file.string());
  return run_program(program, args);
}

/// For EXPECT_TRUE / ASSERT_TRUE: success when the checker accepts the file; otherwise the
/// checker's output, with an install hint when the checker itself is missing.
inline ::testing::AssertionResult checker_accepts(Checker c, const std::filesystem::path& file,
                                                  std::vector<std::string> extra = {}) {
  const CheckerRun run = run_checker(c, file, std::move(extra));
  if (run.ok()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << checker_name(c) << " refused " << file.string() << " (exit "
                                               << run.exit_code << "):\n"
                                               << run.output;
  const bool script = c == Checker::GltfValidator || c == Checker::CheckGeojson || c == Checker::UsdaParser ||
                      c == Checker::Ezdxf || c == Checker::NetcdfValues || c == Checker::Pycollada ||
                      c == Checker::VtkDataSetReader || c == Checker::Meshio || c == Checker::WebIfc ||
                      c == Checker::I3sSlpk || c == Checker::Tiles3D || c == Checker::ZipStoredGzip;
  if (run.exit_code == 127 || (script && run.exit_code == 2))
    failure << "\n(is the checker installed? run scripts/install-deps)";
  return failure;
}

} // namespace kyr_testing
