// Small hostile files, made here, whose declared counts, field lists or compressed streams would
// make a reader take far more memory or work than the file holds: each is read or refused within
// the memory bound, in a child process whose peak memory is measured. Bombs are built from one
// compressed block written many times, so that making them costs little.

#include <gtest/gtest.h>

#include <hdf5.h>
#include <netcdf.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../src/gocad/reading.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_parsers/vtk/model.hpp"
#include "kyr_parsers/vtk/reader.hpp"
#include "kyr_testing/heap.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/child_run.hpp"
#include "support/text_files.hpp"
#include "support/zlib_block.hpp"

namespace kyr_parsers {
namespace {

using test_support::ChildRun;
using test_support::kBoundKib;
using test_support::run_in_child;
using test_support::TextFiles;

/// Exit codes of the children: read as expected, refused with the expected text, or otherwise.
constexpr int kRead = 0, kRefused = 10, kWrong = 20;

/// The child's verdict on a reading: kRead when it succeeded and `expected` is empty, kRefused
/// when it failed with a text holding `expected`; the text goes to stderr otherwise.
template <typename R>
int verdict(const R& result, const std::string& expected) {
  if (result) return expected.empty() ? kRead : kWrong;
  const std::string text = result.error().display();
  if (!expected.empty() && text.find(expected) != std::string::npos) return kRefused;
  std::fprintf(stderr, "unexpected failure: %s\n", text.c_str());
  return kWrong;
}

void expect_bounded(const ChildRun& run, int expected_code) {
  EXPECT_EQ(run.exit_code, expected_code);
  EXPECT_LT(run.peak_growth_kib, kBoundKib) << "peak memory grew by " << run.peak_growth_kib << " KiB";
}

using test_support::zlib_block;

template <typename T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// ---- Isatis ------------------------------------------------------------------------------------

/// The header of an Isatis grid of two cells with `fields` numeric fields "f1", "f2", ..., its
/// records to follow in CSV.
std::string isatis_grid_header(int fields) {
  std::string text = "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n#   sorting=+X +Y +Z ;\n"
                     "#   x0= 0 , y0= 0 , z0= 0 ;\n#   dx= 1 , dy= 1 , dz= 1 ;\n#   nx= 2 , ny= 1 , nz= 1 ;\n"
                     "#   theta= 0 , phi= 0 , psi= 0\n";
  for (int f = 1; f <= fields; ++f) text += fmt::format("# field={} , type=numeric , name=\"f{}\" , f_type=Decimal\n", f, f);
  return text + "# csv_file=Y\n";
}

TEST(BoundedReading, IsatisFieldsTakeMemoryByTheirRowsNotABatchEach) {
  // 40,000 fields over a grid of two cells: a batch of 4096 rows per field would be 1.3 GB.
  constexpr int kFields = 40000;
  std::string text = isatis_grid_header(kFields);
  for (int row = 0; row < 2; ++row) {
    std::string line;
    for (int f = 0; f < kFields; ++f) line += f == 0 ? "1.5" : ",1.5";
    text += line + "\n";
  }
  const TextFiles files({{"many.hd", text}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(isatis::IsatisParser(), files.source(), "many.hd");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
}

/// This process's resident memory in KiB, its peak reset to it (0 where the peak cannot be reset):
/// a forked child's peak starts below its parent's resident memory, which the growth
/// run_in_child measures hides, so that the work of a child is measured from here on.
long reset_peak_kib() {
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) return 0;
  return test_support::resident_kib();
}
/// The peak resident memory of this process in KiB (VmHWM).
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(BoundedReading, IsatisFieldsMissingFromTheRecordsAreRefusedWithinWhatTheFileHolds) {
  // 100,000 fields declared over records of one field: refused at the first record, naming the
  // first missing field, before a column and a property are made for each declared field (400 MB
  // in the sanitizer build); the header alone takes a few times its size.
  constexpr int kFields = 100000;
  const std::string text = isatis_grid_header(kFields) + "1.5\n2.5\n";
  const TextFiles files({{"missing.hd", text}});
  const long bound_kib = static_cast<long>(32 * text.size() / 1024);
  const auto run = run_in_child([&] {
    const long base = reset_peak_kib();
    auto g = parse_file_in_memory(isatis::IsatisParser(), files.source(), "missing.hd");
    if (const long grown = peak_kib() - base; base != 0 && grown > bound_kib) {
      std::fprintf(stderr, "the reading took %ld KiB, more than %ld KiB\n", grown, bound_kib);
      return kWrong;
    }
    return verdict(g, "Invalid field accessed. The record has 1 field, so field 2 (\"f2\") is missing (missing.hd, record 1)");
  });
  expect_bounded(run, kRefused);
}

// ---- SFS ---------------------------------------------------------------------------------------

TEST(BoundedReading, SfsPropertyColumnsTakeMemoryByTheirRowsNotABatchEach) {
  // 100,000 number columns over two points: a batch of 4096 values per column would be 3.2 GB.
  constexpr int kColumns = 100000;
  std::string names, types, row;
  for (int c = 0; c < kColumns; ++c) {
    names += fmt::format("{}c{}", c == 0 ? "" : ";", c);
    types += c == 0 ? "float" : ";float";
    row += c == 0 ? "1.5" : ";1.5";
  }
  auto property_name = kyr_helper::sfs_property_file_name("many.sfs");
  ASSERT_TRUE(property_name);
  const TextFiles files({{"many.sfs", "multipoint z ((1 2 3), (4 5 6))"},
                         {*property_name, names + "\n" + types + "\n(" + row + ";" + row + ")\n"}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(sfs::SfsFileParser(false, {}), files.source(), "many.sfs");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
}

// ---- VTK XML -----------------------------------------------------------------------------------

/// A compressed array of `blocks` blocks of 1 MiB of zeros (UInt64 header), each block the same
/// zlib stream: 512 blocks take half a megabyte and inflate to 512 MiB.
std::string zero_blocks(std::size_t blocks) {
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;
  const std::string packed = zlib_block(std::string(kBlock, '\0'));
  std::string out = bytes_of<std::uint64_t>(blocks) + bytes_of<std::uint64_t>(kBlock) + bytes_of<std::uint64_t>(0);
  for (std::size_t k = 0; k < blocks; ++k) out += bytes_of<std::uint64_t>(packed.size());
  for (std::size_t k = 0; k < blocks; ++k) out += packed;
  return out;
}

TEST(BoundedReading, VtkXmlCompressedArraysAreHeldToThePiecesCounts) {
  const std::string bomb = zero_blocks(512);
  const auto file = [&](const std::string& piece, const std::string& body) {
    return "<VTKFile type=\"UnstructuredGrid\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">"
           "<UnstructuredGrid><Piece " + piece + ">" + body +
           "</Piece></UnstructuredGrid><AppendedData encoding=\"raw\">_" + bomb + "</AppendedData></VTKFile>";
  };
  const std::string points = "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"appended\" "
                             "offset=\"0\"/></Points>";
  const std::string ascii_points = "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\">0 0 0 1 0 0 0 1 0"
                                   "</DataArray></Points>";
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"points past NumberOfPoints", file("NumberOfPoints=\"3\" NumberOfCells=\"0\"", points),
       "DataArray: the compressed blocks claim 67108864 values, more than the 9 the piece's counts allow"},
      {"points of a piece without counts", file("", points), "the piece declares no count that allows so many"},
      {"point data past NumberOfPoints",
       file("NumberOfPoints=\"3\" NumberOfCells=\"0\"",
            ascii_points + "<PointData><DataArray type=\"Float32\" Name=\"h\" format=\"appended\" offset=\"0\"/>"
                           "</PointData>"),
       "DataArray h: the compressed blocks claim 134217728 values, more than the 3"},
      {"cell data past NumberOfCells",
       file("NumberOfPoints=\"3\" NumberOfCells=\"1\"",
            ascii_points + "<CellData><DataArray type=\"UInt8\" Name=\"c\" NumberOfComponents=\"2\" "
                           "format=\"appended\" offset=\"0\"/></CellData>"),
       "more than the 2 the piece's counts allow"},
      {"connectivity past the last offset",
       file("NumberOfPoints=\"3\" NumberOfCells=\"1\"",
            ascii_points + "<Cells><DataArray type=\"Int64\" Name=\"connectivity\" format=\"appended\" offset=\"0\"/>"
                           "<DataArray type=\"Int64\" Name=\"offsets\">3</DataArray>"
                           "<DataArray type=\"UInt8\" Name=\"types\">5</DataArray></Cells>"),
       "DataArray connectivity: the compressed blocks claim 67108864 values, more than the 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
      return verdict(vtk::import_xml(bytes), c.message);
    });
    expect_bounded(run, kRefused);
  }
}

TEST(BoundedReading, VtkXmlCompressedArraysAreHeldToTheFilesSize) {
  // Blocks that agree with the counts the piece declares: 512 MiB of points from half a
  // megabyte, under a declared count that would allow 16 GiB; and two arrays of 6 MiB each (held
  // in 12 MiB while they are converted), either alone within what the file may give, together
  // past it.
  const auto file = [](const std::string& piece, const std::string& body, const std::string& appended) {
    return "<VTKFile type=\"UnstructuredGrid\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">"
           "<UnstructuredGrid><Piece " + piece + " NumberOfCells=\"0\">" + body +
           "</Piece></UnstructuredGrid><AppendedData encoding=\"raw\">_" + appended + "</AppendedData></VTKFile>";
  };
  const std::string points = "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"appended\" "
                             "offset=\"0\"/></Points>";
  const std::string six = zero_blocks(6);
  const std::string vectors = fmt::format("<PointData><DataArray type=\"Float64\" Name=\"h\" NumberOfComponents=\"3\" "
                                          "format=\"appended\" offset=\"{}\"/></PointData>",
                                          six.size());
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one array", file("NumberOfPoints=\"699050666\"", points, zero_blocks(512)),
       "DataArray: the compressed blocks claim 67108864 values, held in 1073741824 bytes (16 a value), more than the "},
      {"two arrays", file("NumberOfPoints=\"262144\"", points + vectors, six + six),
       "DataArray h: the compressed blocks claim 786432 values, held in 12582912 bytes (16 a value), more than the "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string what = fmt::format("bytes left of what a file of {} bytes may give (100 times its size and "
                                         "16777216 bytes more)",
                                         c.text.size());
    const auto run = run_in_child([&] {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
      auto f = vtk::import_xml(bytes);
      if (!f) {
        const std::string text = f.error().display();
        if (text.find(what) == std::string::npos) {
          std::fprintf(stderr, "unexpected failure: %s\n", text.c_str());
          return kWrong;
        }
      }
      return verdict(f, c.message);
    });
    expect_bounded(run, kRefused);
  }
  // One of the two arrays alone is read.
  const std::string one = file("NumberOfPoints=\"262144\"", points, six);
  auto f = vtk::import_xml(std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()));
  ASSERT_TRUE(f) << f.error().full();
}

TEST(BoundedReading, VtkXmlCompressedArraysAreChargedAsTheyAreHeld) {
  // 10,000 compressed point arrays of 4,000 bytes each, every one within the piece's count: 40 MB
  // inflated fits what a file of 1.4 MB may give, but each value is held in 9 bytes (a byte in the
  // file's model, 8 converted: 360 MB), so the file is refused at the array that passes what it
  // may give, before that array is inflated.
  constexpr int kArrays = 10000;
  constexpr std::uint64_t kPoints = 4000;
  const auto one_block = [](std::uint64_t bytes) {
    const std::string packed = zlib_block(std::string(bytes, '\0'));
    return bytes_of<std::uint64_t>(1) + bytes_of<std::uint64_t>(bytes) + bytes_of<std::uint64_t>(bytes) +
           bytes_of<std::uint64_t>(packed.size()) + packed;
  };
  const std::string points = one_block(3 * kPoints * 4), values = one_block(kPoints);
  std::string arrays, appended = points;
  for (int k = 0; k < kArrays; ++k) {
    arrays += fmt::format("<DataArray type=\"UInt8\" Name=\"a{}\" format=\"appended\" offset=\"{}\"/>", k,
                          appended.size());
    appended += values;
  }
  const std::string text =
      fmt::format("<VTKFile type=\"PolyData\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\"><PolyData>"
                  "<Piece NumberOfPoints=\"{}\"><Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" "
                  "format=\"appended\" offset=\"0\"/></Points><PointData>{}</PointData></Piece></PolyData>"
                  "<AppendedData encoding=\"raw\">_{}</AppendedData></VTKFile>",
                  kPoints, arrays, appended);
  const std::uint64_t allowed = 100 * std::uint64_t{text.size()} + (std::uint64_t{16} << 20);
  ASSERT_LT(std::uint64_t{kArrays} * kPoints, allowed); // what the arrays inflate to fits
  const std::uint64_t left = allowed - 3 * kPoints * (4 + 8);
  const std::uint64_t refused = left / (kPoints * 9);
  const std::string message = fmt::format(
      "DataArray a{}: the compressed blocks claim 4000 values, held in 36000 bytes (9 a value), more than the {} "
      "bytes left of what a file of {} bytes may give (100 times its size and 16777216 bytes more) (many.vtp, line 1)",
      refused, left - refused * kPoints * 9, text.size());
  const TextFiles files({{"many.vtp", text}});
  const auto run = run_in_child([&] {
    return verdict(parse_file_in_memory(vtk::VtkFileParser(), files.source(), "many.vtp"), message);
  });
  expect_bounded(run, kRefused);
}

/// Base64 of `bytes`, as VTK writes its inline binary arrays.
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
    const std::uint32_t bits = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kDigits[bits >> 18 & 63];
    out += kDigits[bits >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[bits >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[bits & 63] : '=';
  }
  return out;
}

/// A poly data file of `points` points whose point data are `arrays` Float64 arrays "a0", "a1",
/// ..., each one zlib block (`values(k)` gives array k's values, its bytes; the same values as the
/// array before are not compressed again), inline in base64 or in raw appended data.
std::string many_compressed_arrays(int arrays, std::uint64_t points, const std::function<std::string(int)>& values,
                                   bool inline_arrays, std::string_view point_text = "0 0 0") {
  std::string text, appended, raw, packed;
  for (int k = 0; k < arrays; ++k) {
    if (std::string next = values(k); k == 0 || next != raw) {
      raw = std::move(next);
      packed = zlib_block(raw);
    }
    const std::string block = bytes_of<std::uint32_t>(1) + bytes_of<std::uint32_t>(raw.size()) +
                              bytes_of<std::uint32_t>(raw.size()) + bytes_of<std::uint32_t>(packed.size()) + packed;
    if (inline_arrays) {
      text += fmt::format("<DataArray type=\"Float64\" Name=\"a{}\" format=\"binary\">{}</DataArray>\n", k,
                          base64(block));
    } else {
      text += fmt::format("<DataArray type=\"Float64\" Name=\"a{}\" format=\"appended\" offset=\"{}\"/>\n", k,
                          appended.size());
      appended += block;
    }
  }
  text = fmt::format(
      "<VTKFile type=\"PolyData\" compressor=\"vtkZLibDataCompressor\"><PolyData><Piece NumberOfPoints=\"{}\">"
      "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\">{}</DataArray></Points>"
      "<PointData>\n{}</PointData></Piece></PolyData>",
      points, point_text, text);
  if (!appended.empty()) text += "<AppendedData encoding=\"raw\">_" + appended + "</AppendedData>";
  return text + "</VTKFile>";
}

/// What the compressed arrays of a file of `bytes` bytes may take as they are held.
std::uint64_t inflation_account(std::size_t bytes) { return 100 * std::uint64_t{bytes} + (std::uint64_t{16} << 20); }

TEST(BoundedReading, VtkXmlArraysAreChargedBeforeTheyAreHeld) {
  // 10,000 compressed Float64 point arrays of 256 KiB each, every one within the piece's count:
  // 2.5 GiB in all, far past what the file of about 4 MB may give. What the arrays' block
  // headers claim is charged before any of them is inflated: the file is refused at the array
  // that passes its account with no array inflated, so the reading's peak memory stays far
  // within that account (and the bound), inline (base64) as appended.
  constexpr int kArrays = 10000;
  constexpr std::uint64_t kValues = 32768;
  const std::string zeros(kValues * 8, '\0');
  for (const bool inline_arrays : {true, false}) {
    SCOPED_TRACE(inline_arrays ? "inline" : "appended");
    const std::string text = many_compressed_arrays(kArrays, kValues, [&](int) { return zeros; }, inline_arrays);
    const std::uint64_t account = inflation_account(text.size());
    ASSERT_GT(std::uint64_t{kArrays} * kValues * 8, account);
    const TextFiles files({{"many.vtp", text}});
    const auto run = run_in_child([&] {
      const long base = reset_peak_kib();
      auto g = parse_file_in_memory(vtk::VtkFileParser(), files.source(), "many.vtp");
      const long grown = peak_kib() - base;
      if (base != 0 && grown > static_cast<long>(account >> 13)) {
        std::fprintf(stderr, "the peak grew by %ld KiB, past an eighth of the account of %ld KiB\n", grown,
                     static_cast<long>(account >> 10));
        return kWrong;
      }
      return verdict(g, "bytes left of what a file of");
    });
    expect_bounded(run, kRefused);
  }
}

TEST(BoundedReading, VtkXmlArraysReadNearTheirAccountAreHeldWithinIt) {
  // 10,000 compressed Float64 point arrays, array k all k, as many values each as make the charge
  // of 16 bytes a value (its copy in the file's model and its property) some 95 % of the account
  // (about 1000 values an array, 150 MB). The file reads, every value as written, and what the
  // reading holds at once stays within the account: on the sanitizer's heap the bytes allocated
  // at once (its resident size counts the quarantine of freed memory too), elsewhere the
  // resident size.
  constexpr int kArrays = 10000;
  const auto file = [&](std::uint64_t values, bool inline_arrays) {
    std::string points;
    for (std::uint64_t i = 0; i < values; ++i) points += fmt::format("{} 0 0 ", i);
    const auto array = [&](int k) {
      std::string raw;
      for (std::uint64_t i = 0; i < values; ++i) raw += bytes_of(static_cast<double>(k));
      return raw;
    };
    return many_compressed_arrays(kArrays, values, array, inline_arrays, points);
  };
  for (const bool inline_arrays : {true, false}) {
    SCOPED_TRACE(inline_arrays ? "inline" : "appended");
    const std::uint64_t kValues = inflation_account(file(1000, inline_arrays).size()) * 95 / 100 / (16 * kArrays);
    const std::string text = file(kValues, inline_arrays);
    const std::uint64_t account = inflation_account(text.size());
    const std::uint64_t charged = std::uint64_t{kArrays} * kValues * 16;
    ASSERT_LT(charged, account);
    ASSERT_GT(charged, account * 9 / 10);
    const TextFiles files({{"many.vtp", text}});
    const auto run = run_in_child([&] {
      const long base = reset_peak_kib();
      const bool counted = kyr_testing::start_held_peak();
      auto g = parse_file_in_memory(vtk::VtkFileParser(), files.source(), "many.vtp");
      const long long resident = (peak_kib() - base) * 1024;
      const long long grown = counted ? kyr_testing::held_peak() : resident;
      std::fprintf(stderr, "the reading held at most %lld KiB at once (its resident peak grew by %lld KiB), of an "
                   "account of %ld KiB\n", grown >> 10, resident >> 10, static_cast<long>(account >> 10));
      if ((counted || base != 0) && grown > static_cast<long long>(account)) return kWrong;
      if (!g) return verdict(g, "");
      const auto* whole = g->get_if<kyr_geometry::SubdividedGeometry>();
      if (whole == nullptr || whole->parts.size() != 1) return kWrong;
      const auto& props = whole->parts[0].common().properties;
      if (props.size() != kArrays) return kWrong;
      for (int k = 0; k < kArrays; ++k) {
        if (props[k].name != fmt::format("a{}", k) || props[k].len() != kValues) return kWrong;
        const auto& values = props[k].values.as<kyr_geometry::PropertyValueType::Float64>();
        for (std::uint64_t i = 0; i < kValues; ++i)
          if (values.get_owned(i) != std::optional<double>(k)) return kWrong;
      }
      return kRead;
    });
    EXPECT_EQ(run.exit_code, kRead);
  }
}

// ---- HDF5: geoh5, netCDF-4, the RESQML companion ----------------------------------------------

/// Writes the HDF5 bombs with h5py: each dataset is 12 chunks of 1 Mi rows of zeros, every chunk
/// the same deflate stream written directly (288 MiB of vertices or points from 300 KB).
///  - bomb.geoh5: the point set "p" with such vertices, "small" of 1000 compressed vertices,
///    "pair" of 1000 compressed vertices (24,000 bytes) with a compressed vertex item "v" (8,000
///    bytes); "lines" whose vertex item's colour map has no entries, and "tin" with a colour map
///    of one entry
///  - bomb.epc with bomb.h5: the point set of the reader fixtures' POINTS uuid over such points
/// and the lying chunks: one deflate stream of 400 MiB of zeros (405 KB, made from one
/// fully-flushed segment repeated), kept in lie.zlib and written as the first chunk of
///  - lie.geoh5: the point set "lie" of 1000 vertices in chunks of 100 (2400 bytes), shuffled
///    and deflated, whose stream is far longer than a chunk may be stored in; "deep", the same
///    over 40,000 vertices in chunks of 20,000 (480,000 bytes), whose stream fits; "fine", the
///    same values honestly shuffled, deflated and checksummed; "masked", whose first chunk is
///    stored with deflate skipped, its bytes a deflate stream that would inflate past the chunk;
///    honest chunks of other pipelines: "twice" deflated twice, "regrouped" deflated and then
///    shuffled, "bare" shuffled and checksummed without deflate, "packed" deflated and then
///    packed by Blosc, and "text" with a vertex item of variable-length texts, deflated;
///    "packed_lie", deflated and packed, whose first chunk is a Blosc block of 98 bytes that
///    unpacks to a mebibyte (an honest deflate stream, then zeros); "unshuffled", the same as
///    "deep" deflated and then shuffled, its first chunk the stream shuffled as HDF5 shuffles
///  - lie.epc with lie.h5: the POINTS point set over 40,000 x 3 doubles in chunks of 20,000 rows
/// and the chunks rewritten raw, one point set of 1000 vertices in chunks of 100 each, in
///  - short.geoh5: "shuffled" (shuffle alone) whose first chunk is 10 bytes, "checksummed"
///    (Fletcher32 alone) whose first chunk is 1 byte, "checksummed3" whose first chunk is 3
///    bytes, "plain" (no filters) whose first chunk is
///    10 bytes, "inflated" whose first chunk inflates to 10 bytes, "skipped" whose first chunk is
///    16 bytes stored with deflate skipped, "lzf" honestly stored through h5py's LZF filter,
///    "item" whose "Object" item's one value is shuffled into a chunk of 1 byte, "twice" deflated
///    twice whose first chunk's outer stream inflates to 400 MiB (an inner
///    stream of the chunk and zeros after it; 40,000 vertices in chunks of 20,000), and "claims"
///    of 100,000 vertices in one deflated
///    chunk whose index entry claims 2,000,000 bytes of the small file
///  - edges.geoh5, whose datasets store edge chunks without filters: "edges" of 1000 deflated
///    vertices in chunks of 100 (the last ends at the extent, and is deflated), "partial" in
///    chunks of 300 (the last sticks out, and is stored raw)
///  - short.epc with short.h5: the POINTS point set over 1000 x 3 doubles shuffled in chunks of
///    100 rows, the first 10 bytes
///  - compact.nc and contiguous.nc: netCDF-4 grids of 4 x 4 x 4 whose variable d says it stores
///    8 bytes in its header (compact) or 12 bytes in the file (contiguous) of its 512
constexpr const char* kHdf5Script = R"PY(
import ctypes, os, struct, sys, zlib
import numpy as np
import h5py
import hdf5plugin
out, fixtures = sys.argv[1], sys.argv[2]
sys.path.insert(0, fixtures)
import make_reader_fixtures as m

rows = 1 << 20
chunk = zlib.compress(bytes(rows * 24), 9)
vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])
cm = np.dtype([('Value', '<f8'), ('Red', 'u1'), ('Green', 'u1'), ('Blue', 'u1'), ('Alpha', 'u1')])

def obj(objs, link, verts, cells=None):
    g = objs.create_group(link)
    g.attrs['Name'] = link
    g.attrs['ID'] = link
    g.create_dataset('Vertices', data=np.array(verts, dtype=vt))
    if cells is not None:
        g.create_dataset('Cells', data=np.array(cells, dtype='<u8'))
    g.create_group('Data')
    return g

def mapped(g, entries):
    e = g['Data'].create_group('c')
    e.attrs['ID'] = 'c'
    e.attrs['Name'] = 'c'
    e.attrs['Association'] = 'Vertex'
    e.create_dataset('Data', data=np.zeros(len(g['Vertices'])))
    t = e.create_group('Type')
    t.create_dataset('Color map', data=np.array(entries, dtype=cm), maxshape=(None,))
    t.attrs['Transparent no data'] = np.int32(0)

with h5py.File(os.path.join(out, 'bomb.geoh5'), 'w') as f:
    ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
    ws.attrs['ID'] = 'ws'
    objs = ws.create_group('Objects')
    p = objs.create_group('p')
    p.attrs['Name'] = 'Bomb'
    p.attrs['ID'] = 'p'
    d = p.create_dataset('Vertices', shape=(12 * rows,), chunks=(rows,), dtype=vt, compression='gzip')
    for k in range(12):
        d.id.write_direct_chunk((k * rows,), chunk)
    p.create_group('Data')
    s = objs.create_group('small')
    s.attrs['Name'] = 'Small'
    s.attrs['ID'] = 'small'
    s.create_dataset('Vertices', data=np.zeros(1000, dtype=vt), chunks=(100,), compression='gzip')
    s.create_group('Data')
    pair = objs.create_group('pair')
    pair.attrs['Name'] = 'pair'
    pair.attrs['ID'] = 'pair'
    pair.create_dataset('Vertices', data=np.zeros(1000, dtype=vt), chunks=(100,), compression='gzip')
    v = pair.create_group('Data').create_group('v')
    v.attrs['ID'] = 'v'
    v.attrs['Name'] = 'v'
    v.attrs['Association'] = 'Vertex'
    v.create_dataset('Data', data=np.arange(1000, dtype='<f8'), chunks=(100,), compression='gzip')
    mapped(obj(objs, 'lines', [(0, 0, 0), (1, 0, 0)], [(0, 1)]), [])
    mapped(obj(objs, 'tin', [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]), [(1.0, 1, 2, 3, 4)])

with h5py.File(os.path.join(out, 'bomb.h5'), 'w') as f:
    d = f.create_dataset('/points/xyz', shape=(12 * rows, 3), chunks=(rows, 3), dtype='<f8', compression='gzip')
    for k in range(12):
        d.id.write_direct_chunk((k * rows, 0), chunk)
def point_package(name):
    m.package(os.path.join(out, name + '.epc'), name + '.h5', [
        ("EpcExternalPartReference", m.HDF, m.hdf_proxy_part(), []),
        ("LocalDepth3dCrs", m.CRS_DOWN, m.crs(m.CRS_DOWN, "LocalDepth3dCrs", True, 23031), []),
        ("PointSetRepresentation", m.POINTS, m.point_set(m.POINTS, "Bomb", m.CRS_DOWN, m.explicit("/points/xyz")),
         [m.CRS_DOWN, m.HDF]),
    ])
point_package('bomb')

mib = bytes(1 << 20)
c = zlib.compressobj(9)
head = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
segment = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
tail = c.flush()
n = 400 << 20
lie = head + segment * 399 + tail[:-4] + struct.pack('>I', ((n % 65521) << 16) | 1)
with open(os.path.join(out, 'lie.zlib'), 'wb') as f:
    f.write(lie)
honest = zlib.compress(bytes(2400), 9)
blosc = hdf5plugin.Blosc(cname='zstd', clevel=9, shuffle=hdf5plugin.Blosc.NOSHUFFLE)

def dcpl_of(*filters, chunk=100, raw_edges=False):
    p = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    p.set_chunk((chunk,))
    for f in filters:
        if f == 'deflate':
            p.set_deflate(6)
        elif f == 'shuffle':
            p.set_shuffle()
        elif f == 'blosc':
            p.set_filter(blosc['compression'], h5py.h5z.FLAG_OPTIONAL, blosc['compression_opts'])
        else:
            p.set_fletcher32()
    if raw_edges:
        # H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS, which h5py does not wrap.
        lib = ctypes.CDLL('libhdf5_serial.so.103')
        lib.H5Pset_chunk_opts.argtypes = [ctypes.c_int64, ctypes.c_uint]
        assert lib.H5Pset_chunk_opts(p.id, 2) >= 0
    return p

def shuffled(data, element):
    # What HDF5's shuffle filter writes: the first bytes of all elements, then the second ...
    n = len(data) // element
    return np.frombuffer(data[:n * element], 'u1').reshape(n, element).T.tobytes() + data[n * element:]

# A Blosc block that unpacks to a mebibyte: the deflate stream of a chunk of zeros, then zeros.
with h5py.File(os.path.join(out, 'scratch.h5'), 'w') as f:
    s = f.create_dataset('s', shape=(1 << 20,), chunks=(1 << 20,), dtype='u1', **blosc)
    s[:] = np.frombuffer(honest + bytes((1 << 20) - len(honest)), 'u1')
    _, unpacking = s.id.read_direct_chunk((0,))

def vertices_of(objs, link, dcpl=None, rows=1000, chunk=100, **filters):
    g = objs.create_group(link)
    g.attrs['Name'] = link
    g.attrs['ID'] = link
    g.create_group('Data')
    if dcpl is not None:
        space = h5py.h5s.create_simple((rows,))
        h5py.h5d.create(g.id, b'Vertices', h5py.h5t.py_create(vt), space, dcpl=dcpl)
        return g['Vertices']
    return g.create_dataset('Vertices', shape=(rows,), chunks=(chunk,), dtype=vt, **filters)

def workspace(f):
    ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
    ws.attrs['ID'] = 'ws'
    return ws.create_group('Objects')

values = np.array([(k, 2 * k, 3 * k) for k in range(1000)], dtype=vt)
with h5py.File(os.path.join(out, 'lie.geoh5'), 'w') as f:
    objs = workspace(f)
    d = vertices_of(objs, 'lie', compression='gzip', shuffle=True)
    d.id.write_direct_chunk((0,), lie)
    for k in range(1, 10):
        d.id.write_direct_chunk((k * 100,), honest)
    d = vertices_of(objs, 'deep', rows=40000, chunk=20000, compression='gzip', shuffle=True)
    d.id.write_direct_chunk((0,), lie)
    d.id.write_direct_chunk((20000,), zlib.compress(bytes(480000), 9))
    d = vertices_of(objs, 'fine', compression='gzip', shuffle=True, fletcher32=True)
    d[:] = values
    d = vertices_of(objs, 'masked', compression='gzip')
    skipped = zlib.compress(bytes(2400 * 100), 9)
    d.id.write_direct_chunk((0,), skipped + bytes(2400 - len(skipped)), filter_mask=1)
    for k in range(1, 10):
        d.id.write_direct_chunk((k * 100,), honest)
    vertices_of(objs, 'twice', dcpl_of('deflate', 'deflate'))[:] = values
    vertices_of(objs, 'regrouped', dcpl_of('deflate', 'shuffle'))[:] = values
    vertices_of(objs, 'bare', dcpl_of('shuffle', 'fletcher32'))[:] = values
    vertices_of(objs, 'packed', dcpl_of('deflate', 'blosc'))[:] = values
    d = vertices_of(objs, 'packed_lie', dcpl_of('deflate', 'blosc'))
    d[:] = values
    d.id.write_direct_chunk((0,), unpacking)
    d = vertices_of(objs, 'unshuffled', dcpl_of('deflate', 'shuffle', chunk=20000), rows=40000)
    d.id.write_direct_chunk((0,), shuffled(lie, 24))
    d.id.write_direct_chunk((20000,), zlib.compress(bytes(480000), 9))
    d = vertices_of(objs, 'text', compression='gzip')
    d[:] = values
    e = objs['text']['Data'].create_group('t')
    e.attrs['ID'] = 't'
    e.attrs['Name'] = 't'
    e.attrs['Association'] = 'Vertex'
    e.create_dataset('Data', data=np.array(['a', 'bb', 'ccc', 'dddd'] * 250, dtype=object),
                     dtype=h5py.string_dtype(), chunks=(100,), compression='gzip')

with h5py.File(os.path.join(out, 'lie.h5'), 'w') as f:
    d = f.create_dataset('/points/xyz', shape=(40000, 3), chunks=(20000, 3), dtype='<f8', compression='gzip')
    d.id.write_direct_chunk((0, 0), lie)
    d.id.write_direct_chunk((20000, 0), zlib.compress(bytes(480000), 9))
point_package('lie')

# An inner stream that inflates to a chunk of 20,000 vertices of zeros, then 400 MiB of zeros,
# deflated again: the outer stream gives the inner one and the zeros after it, which inflating
# the inner one ignores.
inner = zlib.compress(bytes(480000), 9)
c = zlib.compressobj(9)
head = c.compress(inner) + c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
segment = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
tail = c.flush()
check = zlib.adler32(inner)
for k in range(400):
    check = zlib.adler32(mib, check)
twice = head + segment * 399 + tail[:-4] + struct.pack('>I', check)

with h5py.File(os.path.join(out, 'short.geoh5'), 'w') as f:
    objs = workspace(f)
    def rewritten(link, first, mask=0, dcpl=None, rows=1000, **filters):
        d = vertices_of(objs, link, dcpl, rows, **filters)
        d[:] = np.resize(values, rows)
        d.id.write_direct_chunk((0,), first, filter_mask=mask)
    rewritten('shuffled', bytes(10), shuffle=True)
    rewritten('checksummed', bytes(1), fletcher32=True)
    rewritten('checksummed3', bytes(3), fletcher32=True)
    rewritten('plain', bytes(10))
    rewritten('inflated', zlib.compress(bytes(10)), compression='gzip')
    rewritten('skipped', bytes(16), mask=1, compression='gzip')
    vertices_of(objs, 'lzf', compression='lzf')[:] = values
    rewritten('twice', twice, dcpl=dcpl_of('deflate', 'deflate', chunk=20000), rows=40000)
    d = vertices_of(objs, 'item')
    d[:] = values
    e = objs['item']['Data'].create_group('i')
    e.attrs['ID'] = 'i'
    e.attrs['Name'] = 'i'
    e.attrs['Association'] = 'Object'
    e.create_dataset('Data', data=np.array([1.5]), chunks=(1,), shuffle=True).id.write_direct_chunk((0,), bytes(1))
    d = vertices_of(objs, 'claims', rows=100000, chunk=100000, compression='gzip')
    claimed = zlib.compress(bytes(2400000), 9)
    d.id.write_direct_chunk((0,), claimed)
    claims_at = d.id.get_chunk_info(0).byte_offset
# The chunk index (a version 1 B-tree) keeps each chunk's stored size beside its filter mask,
# its coordinates and its address.
path = os.path.join(out, 'short.geoh5')
data = bytearray(open(path, 'rb').read())
key = struct.pack('<II', len(claimed), 0) + struct.pack('<QQ', 0, 0) + struct.pack('<Q', claims_at)
at = data.find(key)
assert at >= 0 and data.find(key, at + 1) < 0
data[at:at + 4] = struct.pack('<I', 2000000)
open(path, 'wb').write(data)

# netCDF-4 grids written by HDF5 itself (netCDF-C reads their dimension scales as dimensions,
# and their object headers have no checksums), whose variable d says it stores fewer bytes than
# its 64 doubles take: the compact one keeps its 512 bytes in its header after their count, made
# 8; the contiguous one names its address and its length, made 12.
def grid_file(name, layout):
    path = os.path.join(out, name)
    with h5py.File(path, 'w') as f:
        for k in 'xyz':
            f.create_dataset(k, data=np.arange(4.0))
            f[k].make_scale(k)
        p = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        p.set_layout(layout)
        h5py.h5d.create(f.id, b'd', h5py.h5t.IEEE_F64LE, h5py.h5s.create_simple((4, 4, 4)), dcpl=p)
        f['d'][...] = np.arange(64.0).reshape(4, 4, 4)
        for k, axis in enumerate('xyz'):
            f['d'].dims[k].attach_scale(f[axis])
        f.attrs['title'] = np.bytes_('grid')
        at = f['d'].id.get_offset()
    return path, at

def restate(path, stored, count):
    data = bytearray(open(path, 'rb').read())
    at = data.find(stored)
    assert at >= 0 and data.find(stored, at + 1) < 0
    data[at:at + len(count)] = count
    open(path, 'wb').write(data)

path, _ = grid_file('compact.nc', h5py.h5d.COMPACT)
restate(path, struct.pack('<H', 512) + np.arange(64.0).tobytes(), struct.pack('<H', 8))
path, at = grid_file('contiguous.nc', h5py.h5d.CONTIGUOUS)
restate(path, struct.pack('<QQ', at, 512), struct.pack('<QQ', at, 12))

# Edge chunks stored without filters (a file format that HDF5 1.10 writes with libver latest):
# "edges" whose chunks all end inside or at the extent, "partial" whose last chunk sticks out.
with h5py.File(os.path.join(out, 'edges.geoh5'), 'w', libver='latest') as f:
    objs = workspace(f)
    vertices_of(objs, 'edges', dcpl_of('deflate', raw_edges=True))[:] = values
    vertices_of(objs, 'partial', dcpl_of('deflate', chunk=300, raw_edges=True))[:] = values
    assert f['GEOSCIENCE/Groups/ws/Objects/edges/Vertices'].id.get_chunk_info(9).size < 2400
    assert f['GEOSCIENCE/Groups/ws/Objects/partial/Vertices'].id.get_chunk_info(3).size == 300 * 24

with h5py.File(os.path.join(out, 'short.h5'), 'w') as f:
    d = f.create_dataset('/points/xyz', data=np.zeros((1000, 3)), chunks=(100, 3), shuffle=True)
    d.id.write_direct_chunk((0, 0), bytes(10))
point_package('short')
)PY";

class BoundedHdf5 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("kyr-bounded-hdf5");
    const auto script = dir_->path() / "bombs.py";
    std::ofstream(script) << kHdf5Script;
    const std::string cmd = fmt::format("/usr/bin/python3 {} {} {}", script.string(), dir_->path().string(),
                                        KYR_PARSERS_RESQML_FIXTURES);
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_) << "the HDF5 bombs could not be written"; }

public:
  static const std::filesystem::path& dir() { return dir_->path(); }
  static FileSource source() { return InputDirectory{dir_->path()}; }

protected:
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* BoundedHdf5::dir_ = nullptr;
bool BoundedHdf5::made_ = false;

/// A netCDF-4 grid file of the tests: the coordinate variables x, y and z over dimensions of the
/// lengths `n` (written as 0, 1, 2, ... when `axes` is set), the title "grid", and what `define`
/// adds before the definitions end (given the file, the dimensions and the coordinate
/// variables) and `fill` writes after; each gives false on a failure.
struct NcGrid {
  std::array<std::size_t, 3> n{4, 4, 4};
  bool axes = true;
  std::function<bool(int nc, const int (&dims)[3], const int (&coords)[3])> define;
  std::function<bool(int nc)> fill;
};

/// Whether the file being defined has a variable over three dimensions.
bool has_grid_variable(int nc) {
  int n = 0;
  if (nc_inq_nvars(nc, &n) != NC_NOERR) return false;
  for (int v = 0; v < n; ++v) {
    int dims = 0;
    if (nc_inq_varndims(nc, v, &dims) == NC_NOERR && dims == 3) return true;
  }
  return false;
}

/// A variable over the grid, never written (its chunks unallocated): the file is then a grid
/// whose coordinates the reader reads.
bool define_grid_values(int nc, const int (&d)[3], const std::array<std::size_t, 3>& n) {
  int v = 0;
  const std::size_t chunks[3] = {1, 1, std::min<std::size_t>(n[2], 1024)};
  return nc_def_var(nc, "grid_values", NC_DOUBLE, 3, d, &v) == NC_NOERR &&
         nc_def_var_chunking(nc, v, NC_CHUNKED, chunks) == NC_NOERR;
}

bool write_nc_grid(const std::filesystem::path& path, const NcGrid& g) {
  int nc = 0, d[3] = {}, v[3] = {};
  if (nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc) != NC_NOERR) return false;
  const char* names[3] = {"x", "y", "z"};
  bool ok = true;
  for (int k = 0; k < 3; ++k)
    ok = ok && nc_def_dim(nc, names[k], g.n[k], &d[k]) == NC_NOERR && nc_def_var(nc, names[k], NC_DOUBLE, 1, &d[k], &v[k]) == NC_NOERR;
  ok = ok && nc_put_att_text(nc, NC_GLOBAL, "title", 4, "grid") == NC_NOERR && (!g.define || g.define(nc, d, v));
  ok = ok && (has_grid_variable(nc) || define_grid_values(nc, d, g.n));
  ok = ok && nc_enddef(nc) == NC_NOERR;
  for (int k = 0; k < 3 && ok && g.axes; ++k) {
    std::vector<double> axis(g.n[k]);
    for (std::size_t i = 0; i < axis.size(); ++i) axis[i] = static_cast<double>(i);
    ok = nc_put_var_double(nc, v[k], axis.data()) == NC_NOERR;
  }
  ok = ok && (!g.fill || g.fill(nc));
  return nc_close(nc) == NC_NOERR && ok;
}

/// Stores `bytes` as the chunk at `offset` of a dataset of an HDF5 file, with a filter mask.
bool rewrite_chunk(const std::filesystem::path& path, const char* name, const std::vector<hsize_t>& offset,
                   const std::string& bytes, std::uint32_t mask = 0) {
  const kyr_helper::Hdf5NetcdfLock lock;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) return false;
  const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
  const bool ok =
      dataset >= 0 && H5Dwrite_chunk(dataset, H5P_DEFAULT, mask, offset.data(), bytes.size(), bytes.data()) >= 0;
  if (dataset >= 0) H5Dclose(dataset);
  return H5Fclose(file) >= 0 && ok;
}

/// The stream of 400 MiB of zeros that the script wrote.
std::string lie_stream() {
  std::ifstream in(BoundedHdf5::dir() / "lie.zlib", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Result<kyr_geometry::BufferedGeometry> read_points(const char* file, const char* link) {
  return parse_file_in_memory(geoh5::GeoH5Parser(fmt::format("/GEOSCIENCE/Groups/ws/Objects/{}", link)),
                              BoundedHdf5::source(), file);
}

Result<kyr_geometry::BufferedGeometry> read_resqml_points(const char* package) {
  auto uuid = resqml::parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");
  if (!uuid) return kyr_helper::fail_message("no uuid");
  return parse_file_in_memory(resqml::ResqmlParser(*uuid, FeatureGeometryType::Undefined), BoundedHdf5::source(),
                              package);
}

/// A reading that is refused with a text that holds `message`.
struct RefusalCase {
  const char* label;
  std::function<Result<kyr_geometry::BufferedGeometry>()> read;
  std::string message;
};

/// Each reading of `cases`, in a child of its own, is refused as its case says, within the bound.
void expect_refused_in_child(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = run_in_child([&] { return verdict(c.read(), c.message); });
    expect_bounded(run, kRefused);
  }
}

TEST_F(BoundedHdf5, Geoh5VerticesInflatingPastTheLimitAreRefused) {
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(geoh5::GeoH5Parser("/GEOSCIENCE/Groups/ws/Objects/p"), source(), "bomb.geoh5");
    return verdict(g, "The compressed dataset Vertices would inflate to 301989888 bytes, more than the");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, TheLimitIsASetting) {
  // A small compressed point set reads under the default limit and is refused under none.
  const auto read = [&](const Hdf5Limits& limits) {
    geoh5::GeoH5Parser parser("/GEOSCIENCE/Groups/ws/Objects/small");
    parser.hdf5_limits = limits;
    return parse_file_in_memory(parser, source(), "bomb.geoh5");
  };
  const Hdf5Limits defaults;
  EXPECT_EQ(defaults.max_inflation, 100u);
  EXPECT_EQ(defaults.allowance_bytes, std::uint64_t{16} << 20);
  auto g = read(defaults);
  ASSERT_TRUE(g) << g.error().full();
  auto refused = read(Hdf5Limits{0, 0});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("The compressed dataset Vertices would inflate to 24000 bytes, more than "
                                           "the 0 bytes left"),
            std::string::npos)
      << refused.error().display();
}

TEST_F(BoundedHdf5, TheCompressedDatasetsOfAFileShareOneAccount) {
  // 24,000 bytes of vertices and 8,000 of values: each fits an allowance of 30,000 bytes, the two
  // together do not.
  const auto read = [&](std::uint64_t allowance) {
    geoh5::GeoH5Parser parser("/GEOSCIENCE/Groups/ws/Objects/pair");
    parser.hdf5_limits = Hdf5Limits{0, allowance};
    return parse_file_in_memory(parser, source(), "bomb.geoh5");
  };
  auto g = read(32000);
  ASSERT_TRUE(g) << g.error().full();
  auto refused = read(30000);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("The compressed dataset Data of v would inflate to 8000 bytes, more than the "
                                           "6000 bytes left"),
            std::string::npos)
      << refused.error().display();
}

TEST_F(BoundedHdf5, Geoh5ColourMapWithoutEntriesLeavesItsObjectsMapsOut) {
  auto maps = geoh5::read_geoh5_colormaps(dir(), "bomb.geoh5");
  ASSERT_TRUE(maps) << maps.error().full();
  ASSERT_EQ(maps->size(), 1u);
  EXPECT_EQ((*maps)[0].name, "tin_c_colormap");
}

TEST_F(BoundedHdf5, ResqmlCompanionPointsInflatingPastTheLimitAreRefused) {
  const auto run = run_in_child([&] {
    auto uuid = resqml::parse_uuid("aaaaaaaa-0000-4000-8000-000000000002");
    if (!uuid) return kWrong;
    auto g = parse_file_in_memory(resqml::ResqmlParser(*uuid, FeatureGeometryType::Undefined), source(), "bomb.epc");
    return verdict(g, "The compressed dataset /points/xyz would inflate to 301989888 bytes");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, NetcdfVariableInflatingPastTheLimitIsRefused) {
  // d(x, y, z) over 256 x 256 x 512 doubles (256 MiB) in four deflated chunks of zeros, each the
  // same stream written directly into the netCDF-4 file's dataset.
  const auto path = dir() / "bomb.nc";
  int nc = 0, d[3] = {}, v[3] = {}, data = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
  const char* names[3] = {"x", "y", "z"};
  const std::size_t n[3] = {256, 256, 512};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(nc_def_dim(nc, names[k], n[k], &d[k]), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, names[k], NC_DOUBLE, 1, &d[k], &v[k]), NC_NOERR);
  }
  ASSERT_EQ(nc_def_var(nc, "d", NC_DOUBLE, 3, d, &data), NC_NOERR);
  const std::size_t chunks[3] = {64, 256, 512};
  ASSERT_EQ(nc_def_var_chunking(nc, data, NC_CHUNKED, chunks), NC_NOERR);
  ASSERT_EQ(nc_def_var_deflate(nc, data, 0, 1, 9), NC_NOERR);
  ASSERT_EQ(nc_put_att_text(nc, NC_GLOBAL, "title", 4, "bomb"), NC_NOERR);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> axis(n[k]);
    for (std::size_t i = 0; i < n[k]; ++i) axis[i] = static_cast<double>(i);
    ASSERT_EQ(nc_put_var_double(nc, v[k], axis.data()), NC_NOERR);
  }
  ASSERT_EQ(nc_close(nc), NC_NOERR);
  {
    const kyr_helper::Hdf5NetcdfLock lock;
    const std::string chunk = zlib_block(std::string(std::size_t{64} * 256 * 512 * 8, '\0'));
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t dataset = H5Dopen2(file, "d", H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    for (hsize_t k = 0; k < 4; ++k) {
      const hsize_t offset[3] = {64 * k, 0, 0};
      EXPECT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, offset, chunk.size(), chunk.data()), 0);
    }
    H5Dclose(dataset);
    H5Fclose(file);
  }
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(netcdf::NetCdfParser(), source(), "bomb.nc");
    return verdict(g, "The compressed dataset d would inflate to 268435456 bytes");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, DeflatedChunksInflatingPastTheirSizeAreRefusedBeforeReading) {
  // The file's account allows the bytes the datasets declare; the first chunk's stream alone
  // would make HDF5 inflate 400 MiB (twice: the outer of two deflate streams), or Blosc unpack a
  // mebibyte where the deflate stream it gives may have at most 2413 bytes.
  const std::vector<RefusalCase> cases = {
      {"geoh5, a stream longer than a chunk may be stored in", [] { return read_points("lie.geoh5", "lie"); },
       "for its chunk at (0), more than its filters make of the 2400 bytes of a chunk"},
      {"geoh5", [] { return read_points("lie.geoh5", "deep"); },
       "The compressed dataset Vertices would inflate its chunk at (0) past the 480000 bytes of a chunk"},
      {"geoh5, deflated twice", [] { return read_points("short.geoh5", "twice"); },
       "The compressed dataset Vertices would inflate its chunk at (0) past the 480159 bytes that its filters may make "
       "of a chunk of 480000 bytes"},
      // Unshuffled by the element size that the shuffle filter keeps, the stream inflates as
      // HDF5 would inflate it.
      {"geoh5, deflated then shuffled", [] { return read_points("lie.geoh5", "unshuffled"); },
       "The compressed dataset Vertices would inflate its chunk at (0) past the 480000 bytes of a chunk"},
      // The deflate stream that Blosc gives is whole, but Blosc gives far more than deflate may
      // make of a chunk.
      {"geoh5, deflated then packed by Blosc", [] { return read_points("lie.geoh5", "packed_lie"); },
       "The compressed dataset Vertices would inflate its chunk at (0) past the 2413 bytes that its filters may make of "
       "a chunk of 2400 bytes"},
      {"RESQML companion", [] { return read_resqml_points("lie.epc"); },
       "The compressed dataset /points/xyz would inflate its chunk at (0, 0) past the 480000 bytes of a chunk"},
  };
  expect_refused_in_child(cases);
}

TEST_F(BoundedHdf5, ChunksThatHdf5WouldReadPastAreRefused) {
  // Each stored chunk gives fewer bytes than its chunk holds (HDF5 would copy the values past
  // the end of its buffer, or checksum past it), or lies past the file's end, or runs a filter
  // whose output is not known before it runs; a compact dataset stores fewer bytes than its
  // extent (HDF5 copies past them), a contiguous one too (HDF5 gives bytes it never read).
  const auto nc = [](const char* name, const NcGrid& grid, const char* dataset, const std::vector<hsize_t>& offset,
                     const std::string& bytes) {
    const auto path = dir() / name;
    if (!write_nc_grid(path, grid) || (dataset != nullptr && !rewrite_chunk(path, dataset, offset, bytes)))
      return std::string();
    return std::string(name);
  };
  const auto values = [](int nc) {
    std::vector<double> v(64);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
    return nc_put_var_double(nc, 3, v.data()) == NC_NOERR;
  };
  const std::string shuffled_nc = nc("shuffled.nc",
                                     {{4, 4, 4}, true,
                                      [](int f, const int (&d)[3], const int (&)[3]) {
                                        int v = 0;
                                        const std::size_t chunks[3] = {4, 4, 4};
                                        return nc_def_var(f, "d", NC_DOUBLE, 3, d, &v) == NC_NOERR &&
                                               nc_def_var_chunking(f, v, NC_CHUNKED, chunks) == NC_NOERR &&
                                               nc_def_var_deflate(f, v, 1, 0, 0) == NC_NOERR;
                                      },
                                      values},
                                     "d", {0, 0, 0}, std::string(10, '\0'));
  const std::string checksummed_nc = nc("checksummed.nc",
                                        {{4, 4, 4}, true,
                                         [](int f, const int (&)[3], const int (&v)[3]) {
                                           const std::size_t chunks[1] = {4};
                                           return nc_def_var_chunking(f, v[0], NC_CHUNKED, chunks) == NC_NOERR &&
                                                  nc_def_var_fletcher32(f, v[0], NC_FLETCHER32) == NC_NOERR;
                                         },
                                         {}},
                                        "x", {0}, std::string(1, '\0'));
  ASSERT_FALSE(shuffled_nc.empty() || checksummed_nc.empty());
  const auto netcdf_file = [](std::string name) {
    return [name] { return parse_file_in_memory(netcdf::NetCdfParser(), source(), name); };
  };
  const std::vector<RefusalCase> cases = {
      {"shuffle alone", [] { return read_points("short.geoh5", "shuffled"); },
       "The dataset Vertices stores its chunk at (0) in 10 bytes that its filters make 10 bytes, not the 2400 bytes of "
       "a chunk"},
      {"Fletcher32 alone", [] { return read_points("short.geoh5", "checksummed"); },
       "The dataset Vertices hands the Fletcher32 filter 1 byte of its chunk at (0), fewer than its 4-byte checksum"},
      {"Fletcher32 alone, one byte short of its checksum", [] { return read_points("short.geoh5", "checksummed3"); },
       "The dataset Vertices hands the Fletcher32 filter 3 bytes of its chunk at (0), fewer than its 4-byte checksum"},
      {"no filters", [] { return read_points("short.geoh5", "plain"); },
       "The dataset Vertices stores its chunk at (0) in 10 bytes, not the 2400 bytes of a chunk"},
      {"deflate giving too few bytes", [] { return read_points("short.geoh5", "inflated"); },
       "that its filters make 10 bytes, not the 2400 bytes of a chunk"},
      {"deflate skipped", [] { return read_points("short.geoh5", "skipped"); },
       "The dataset Vertices stores its chunk at (0) in 16 bytes, not the 2400 bytes of a chunk"},
      {"a filter the check cannot undo", [] { return read_points("short.geoh5", "lzf"); },
       "The dataset Vertices stores its chunk at (0) through the filter 32000, whose output cannot be checked before it "
       "is read"},
      {"more bytes than the file holds", [] { return read_points("short.geoh5", "claims"); },
       "The dataset Vertices claims 2000000 bytes for its chunk at (0) from byte "},
      {"an object item's value", [] { return read_points("short.geoh5", "item"); },
       "The dataset Data of i stores its chunk at (0) in 1 byte that its filters make 1 byte, not the 8 bytes of a "
       "chunk"},
      {"an object item's value in the header", [] {
         auto h = geoh5::parse_header(source(), "short.geoh5", FeatureGeometryType::Undefined);
         return h ? Result<kyr_geometry::BufferedGeometry>(kyr_helper::fail_message("listed"))
                  : Result<kyr_geometry::BufferedGeometry>(std::unexpected(h.error()));
       },
       "The dataset Data of i stores its chunk at (0) in 1 byte"},
      {"RESQML companion", [] { return read_resqml_points("short.epc"); },
       "The dataset /points/xyz stores its chunk at (0, 0) in 10 bytes that its filters make 10 bytes, not the 2400 "
       "bytes of a chunk"},
      {"netCDF data variable", netcdf_file(shuffled_nc),
       "The dataset d stores its chunk at (0, 0, 0) in 10 bytes that its filters make 10 bytes, not the 512 bytes of a "
       "chunk"},
      {"netCDF coordinate", netcdf_file(checksummed_nc),
       "The dataset x hands the Fletcher32 filter 1 byte of its chunk at (0), fewer than its 4-byte checksum"},
      {"netCDF compact variable", netcdf_file("compact.nc"),
       "The dataset d stores 8 bytes for its 64 values of 8 bytes each"},
      {"netCDF contiguous variable", netcdf_file("contiguous.nc"),
       "The dataset d stores 12 bytes for its 64 values of 8 bytes each"},
  };
  expect_refused_in_child(cases);
}

TEST_F(BoundedHdf5, HonestChunksStillRead) {
  // Shuffled, deflated and checksummed (Fletcher32 after deflate); a chunk stored with deflate
  // skipped, whose bytes are not inflated; deflated twice; deflated, then shuffled; shuffled and
  // checksummed without deflate; deflated, then packed by Blosc; texts of variable length, whose
  // chunks hold heap references of 16 bytes each; and with edge chunks stored unfiltered, a
  // deflated chunk that ends at the extent and a raw one that sticks out of it.
  const std::pair<const char*, const char*> datasets[] = {
      {"lie.geoh5", "fine"},   {"lie.geoh5", "masked"}, {"lie.geoh5", "twice"},       {"lie.geoh5", "regrouped"},
      {"lie.geoh5", "bare"},   {"lie.geoh5", "packed"}, {"lie.geoh5", "text"},        {"edges.geoh5", "edges"},
      {"edges.geoh5", "partial"},
  };
  for (const auto& [file, link] : datasets) {
    SCOPED_TRACE(link);
    auto g = read_points(file, link);
    ASSERT_TRUE(g) << g.error().full();
    const auto* points = g->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::PointSet>();
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->points.size(), 1000u);
    if (std::string_view(link) != "masked") {
      EXPECT_EQ(points->points[999], (kyr_geometry::Point{999, 1998, 2997}));
    }
  }
}

TEST_F(BoundedHdf5, NetcdfVariableWithALyingDeflatedChunkIsRefused) {
  // d(x, y, z) over 40 x 40 x 40 doubles in one deflated chunk of 512,000 bytes, written
  // directly as the 400 MiB stream.
  const auto path = dir() / "lie.nc";
  const NcGrid grid{{40, 40, 40}, true, [](int nc, const int (&d)[3], const int (&)[3]) {
                      int data = 0;
                      const std::size_t chunks[3] = {40, 40, 40};
                      return nc_def_var(nc, "d", NC_DOUBLE, 3, d, &data) == NC_NOERR &&
                             nc_def_var_chunking(nc, data, NC_CHUNKED, chunks) == NC_NOERR &&
                             nc_def_var_deflate(nc, data, 0, 1, 9) == NC_NOERR;
                    },
                    {}};
  ASSERT_TRUE(write_nc_grid(path, grid));
  const std::string lie = lie_stream();
  ASSERT_GT(lie.size(), 400000u);
  ASSERT_TRUE(rewrite_chunk(path, "d", {0, 0, 0}, lie));
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(netcdf::NetCdfParser(), source(), "lie.nc");
    return verdict(g, "The compressed dataset d would inflate its chunk at (0, 0, 0) past the 512000 bytes of a chunk");
  });
  expect_bounded(run, kRefused);
}

TEST_F(BoundedHdf5, NetcdfCoordinatesCountAgainstTheFilesAccount) {
  // A coordinate variable whose one chunk of 400 MiB is the 400 MiB stream: z along its own
  // dimension, or lat over (x, y), which a "coordinates" attribute names: an auxiliary coordinate
  // places nothing and is never read, so the reading ends at the x axis (unwritten: a zero step)
  // without inflating it.
  const std::string lie = lie_stream();
  ASSERT_GT(lie.size(), 400000u);
  constexpr std::size_t kValues = (std::size_t{400} << 20) / 8;
  const NcGrid along_z{{2, 2, kValues}, false, [](int nc, const int (&)[3], const int (&v)[3]) {
                         const std::size_t chunks[1] = {kValues};
                         return nc_def_var_chunking(nc, v[2], NC_CHUNKED, chunks) == NC_NOERR &&
                                nc_def_var_deflate(nc, v[2], 0, 1, 9) == NC_NOERR;
                       },
                       {}};
  const NcGrid over_xy{{8192, 6400, 2}, false, [](int nc, const int (&d)[3], const int (&)[3]) {
                         int lat = 0, lon = 0, data = 0;
                         const std::size_t chunks[2] = {8192, 6400};
                         bool ok = true;
                         for (int* v : {&lat, &lon}) {
                           ok = ok && nc_def_var(nc, v == &lat ? "lat" : "lon", NC_DOUBLE, 2, d, v) == NC_NOERR &&
                                nc_def_var_chunking(nc, *v, NC_CHUNKED, chunks) == NC_NOERR &&
                                nc_def_var_deflate(nc, *v, 0, 1, 9) == NC_NOERR;
                         }
                         const std::size_t data_chunks[3] = {64, 64, 1};
                         return ok && nc_put_att_text(nc, lat, "units", 13, "degrees_north") == NC_NOERR &&
                                nc_put_att_text(nc, lon, "units", 12, "degrees_east") == NC_NOERR &&
                                nc_def_var(nc, "d", NC_DOUBLE, 3, d, &data) == NC_NOERR &&
                                nc_def_var_chunking(nc, data, NC_CHUNKED, data_chunks) == NC_NOERR &&
                                nc_put_att_text(nc, data, "coordinates", 7, "lon lat") == NC_NOERR;
                       },
                       [](int nc) {
                         const double z[2] = {0, 1};
                         return nc_put_var_double(nc, 2, z) == NC_NOERR;
                       }};
  struct Case {
    const char* file;
    NcGrid grid;
    const char* dataset;
    std::vector<hsize_t> chunk;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"z.nc", along_z, "z", {0}, "The compressed dataset z would inflate to 419430400 bytes, more than the"},
      {"lat.nc", over_xy, "lat", {0, 0}, "Parallel vectors are not valid to describe a Grid. (lat.nc)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write_nc_grid(dir() / c.file, c.grid));
    ASSERT_TRUE(rewrite_chunk(dir() / c.file, c.dataset, c.chunk, lie));
    const auto run = run_in_child([&] {
      auto g = parse_file_in_memory(netcdf::NetCdfParser(), source(), c.file);
      return verdict(g, c.message);
    });
    expect_bounded(run, kRefused);
  }
}

// ---- GOCAD -------------------------------------------------------------------------------------

TEST(BoundedReading, GocadObjectBuffersAreSizedByTheObject) {
  // 5,000 tiny objects: each header is read into a buffer of its own size, not of a mebibyte.
  std::string text;
  for (int k = 0; k < 5000; ++k)
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nVRTX 1 {} 0 0\nEND\n", k, k);
  const TextFiles files({{"many.vs", text}});
  {
    gocad::GocadReadOptions options;
    options.read_offset_start = 0;
    options.read_offset_end = 39;
    std::optional<std::uint64_t> limit;
    auto file = gocad::detail::open_header_file_at(options, files.source(), "many.vs", limit);
    ASSERT_TRUE(file) << file.error().full();
    gocad::detail::LimitedReader r(**file, limit);
    std::string buffer;
    auto got = gocad::detail::read_more_input(r, buffer, 1);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, 40u);
    EXPECT_LT(buffer.capacity(), 4096u);
    got = gocad::detail::read_more_input(r, buffer, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
    EXPECT_LT(buffer.capacity(), 4096u);
  }
  const auto run = run_in_child([&] {
    auto headers = gocad::parse_header(files.source(), "many.vs", FeatureGeometryType::Undefined);
    if (!headers) return verdict(headers, "");
    if (headers->size() != 5000 || headers->back().name != "p4999") return kWrong;
    auto maps = gocad::read_region_colormaps(files.source(), "many.vs", FeatureGeometryType::Undefined);
    return verdict(maps, "");
  });
  expect_bounded(run, kRead);
}

TEST(BoundedReading, GocadObjectsOfAFileHeldInMemoryReadItsBytesInPlace) {
  // Three point sets and 32 MiB of comment lines after them, held in memory: the header listing
  // and the region colour maps look at each object where the cache holds it, not at a copy of the
  // whole file made for each object, and the reading at the file itself, not at a copy (its
  // buffers take some megabytes in the sanitizer build).
  std::string text;
  for (int k = 0; k < 3; ++k)
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nVRTX 1 {} 0 0\nEND\n", k, k);
  const std::string comment = "#" + std::string(1022, 'c') + "\n";
  while (text.size() < (std::size_t{32} << 20)) text += comment;
  const TextFiles files({{"padded.vs", text}});
  const FileSource source = files.cache();
  const long file_kib = static_cast<long>(text.size() / 1024);
  const auto run = run_in_child([&] {
    const auto within = [](long base, long bound_kib, const char* what) {
      const long grown = peak_kib() - base;
      if (base == 0 || grown <= bound_kib) return true;
      std::fprintf(stderr, "%s took %ld KiB, more than %ld KiB\n", what, grown, bound_kib);
      return false;
    };
    FileSource handed = source; // the source a reading is handed, made before the peak is taken
    long base = reset_peak_kib();
    auto headers = gocad::parse_header(source, "padded.vs", FeatureGeometryType::Undefined);
    if (!headers) return verdict(headers, "");
    if (headers->size() != 3 || headers->back().name != "p2") return kWrong;
    auto maps = gocad::read_region_colormaps(source, "padded.vs", FeatureGeometryType::Undefined);
    if (!maps) return verdict(maps, "");
    if (!within(base, file_kib / 4, "the header listing")) return kWrong;
    base = reset_peak_kib();
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), std::move(handed), "padded.vs");
    if (!g) return verdict(g, "");
    return within(base, file_kib * 3 / 4, "the reading") ? kRead : kWrong;
  });
  expect_bounded(run, kRead);
}

TEST(BoundedReading, GocadObjectsWithPropertiesOfTheirOwnAreHeldToTheFile) {
  // Every part of a GOCAD file carries every object's properties, missing where its object
  // declares none: 2,000 point sets with a property of their own each would make 4 million list
  // entries and values (1.5 GB) from 150 KB. Refused as soon as the objects read ahead of the
  // body pass the allowance: at the 746th, whose parts would take 746 x 746 entries.
  const auto file = [](int objects) {
    std::string text;
    for (int k = 0; k < objects; ++k)
      text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES q{}\nVRTX 1 {} 0 0 {}\nEND\n", k, k, k, k);
    return text;
  };
  const TextFiles files({{"own.vs", file(2000)}, {"fewer.vs", file(200)}});
  const auto refused = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "own.vs");
    return verdict(g, "The file's first 746 objects declare 746 properties between them, and every part carries all of "
                      "them, with a value for each of its vertices (missing where its object declares none): the "
                      "first 746 parts would take more than the 68 MiB that a file of 149560 bytes allows (32 times "
                      "its size plus 64 MiB)");
  });
  expect_bounded(refused, kRefused);
  // One object of 2,000 properties, then one of 6,000 vertices that declares none of them: the
  // objects' first parts fit, the 12 million missing values of the second's vertices (96 MB
  // from 127 KB) do not. Refused as the vertices are read.
  std::string wide = "GOCAD VSet 1\nHEADER {\nname:wide\n}\nPROPERTIES";
  for (int k = 0; k < 2000; ++k) wide += fmt::format(" a{}", k);
  wide += "\nVRTX 1 0 0 0";
  for (int k = 0; k < 2000; ++k) wide += " 1";
  wide += "\nEND\nGOCAD VSet 1\nHEADER {\nname:long\n}\n";
  for (int k = 0; k < 6000; ++k) wide += fmt::format("VRTX {} {} 0 0\n", k + 1, k);
  wide += "END\n";
  const TextFiles long_files({{"long.vs", wide}});
  const auto refused_later = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), long_files.source(), "long.vs");
    return verdict(g, fmt::format("The file's 2 objects declare 2000 properties between them, and every part carries "
                                  "all of them, with a value for each of its vertices (missing where its object "
                                  "declares none): the first 2 parts would take more than the 67 MiB that a file of "
                                  "{} bytes allows",
                                  wide.size()));
  });
  expect_bounded(refused_later, kRefused);
  // Within the allowance every part carries them all.
  const auto read = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "fewer.vs");
    if (!g) return verdict(g, "");
    const auto& parts = g->get_if<kyr_geometry::SubdividedGeometry>()->parts;
    if (parts.size() != 200) return kWrong;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const auto& properties = parts[k].common().properties;
      if (properties.size() != 200) return kWrong;
      for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto value = properties[i].values.as<kyr_geometry::PropertyValueType::Float64>().get_owned(0);
        if (properties[i].len() != 1 || value != (i == k ? std::optional<double>(double(k)) : std::nullopt))
          return kWrong;
      }
    }
    return kRead;
  });
  expect_bounded(read, kRead);
}

TEST(BoundedReading, GocadTenThousandObjectsTakeMemoryByWhatTheyHold) {
  // 10,000 point sets of one vertex each, each declaring one of 50 properties: every part
  // carries all 50 (half a million list entries), within the allowance of the file.
  std::string text;
  for (int k = 0; k < 10000; ++k)
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES q{}\nVRTX 1 {} 0 0 {}\nEND\n", k, k % 50,
                        k, k);
  const TextFiles files({{"many.vs", text}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "many.vs");
    if (!g) return verdict(g, "");
    return g->get_if<kyr_geometry::SubdividedGeometry>()->parts.size() == 10000 ? kRead : kWrong;
  });
  expect_bounded(run, kRead);
  std::printf("10,000 GOCAD objects: %.2f s of CPU time, %ld KiB\n", run.cpu_seconds, run.peak_growth_kib);
}

/// `objects` point sets of one vertex each, all declaring the same ten properties.
std::string gocad_shared_properties_file(int objects) {
  std::string text;
  for (int k = 0; k < objects; ++k) {
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES a b c d e f g h i j\nVRTX 1 {} 0 0", k, k);
    for (int p = 0; p < 10; ++p) text += fmt::format(" {}", k + p);
    text += "\nEND\n";
  }
  return text;
}

TEST(BoundedReading, GocadTenThousandObjectsSharingTheirPropertiesTakeMemoryByWhatTheyHold) {
  const TextFiles files({{"shared.vs", gocad_shared_properties_file(10000)}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "shared.vs");
    if (!g) return verdict(g, "");
    const auto& parts = g->get_if<kyr_geometry::SubdividedGeometry>()->parts;
    if (parts.size() != 10000 || parts.back().common().properties.size() != 10) return kWrong;
    const auto& last = parts.back().common().properties[9].values.as<kyr_geometry::PropertyValueType::Float64>();
    return last.get_owned(0) == std::optional<double>(10008) ? kRead : kWrong;
  });
  expect_bounded(run, kRead);
  std::printf("10,000 GOCAD objects of ten shared properties: %.2f s of CPU time, %ld KiB\n", run.cpu_seconds,
              run.peak_growth_kib);

  // What the reading holds at once beyond the geometry it gives: its buffers, not a property list
  // or declarations per object read ahead or read before. And what it allocates and frees again
  // in all: the sanitizer's quarantine keeps that (up to 256 MB) on top of what is held, so the
  // objects are read one after another in the same room, not each into lists of its own (which
  // made 105 MB there). (Counted on the sanitizer's heap, whose resident size says nothing of what
  // is held.)
  if (!kyr_testing::kSanitizerHeap) return;
  const auto held = run_in_child([&] {
    const long long before = static_cast<long long>(kyr_testing::heap_in_use());
    if (!kyr_testing::start_held_peak()) return kWrong;
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "shared.vs");
    if (!g) return verdict(g, "");
    const long long result = static_cast<long long>(kyr_testing::heap_in_use()) - before;
    const long long beyond = kyr_testing::held_peak() - result;
    const long long freed = kyr_testing::allocated_since_start() - result;
    std::printf("held beyond the geometry of %lld KiB: %lld KiB; allocated and freed: %lld KiB\n", result >> 10,
                beyond >> 10, freed >> 10);
    std::fflush(stdout);
    return beyond < (8ll << 20) && freed < (40ll << 20) ? kRead : kWrong;
  });
  EXPECT_EQ(held.exit_code, kRead);
}

/// `objects` point sets declaring the same `properties` properties "a0", "a1", ..., each of
/// `parts` parts (SUBVSET) of one vertex with a value of each.
std::string gocad_wide_shared_properties_file(int objects, int properties, int parts) {
  std::string names, values;
  for (int p = 0; p < properties; ++p) {
    names += fmt::format(" a{}", p);
    values += " 1";
  }
  std::string text;
  for (int k = 0; k < objects; ++k) {
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES{}\n", k, names);
    for (int s = 0; s < parts; ++s) text += fmt::format("{}VRTX 1 {} {} 0{}\n", s > 0 ? "SUBVSET\n" : "", k, s, values);
    text += "END\n";
  }
  return text;
}

TEST(BoundedReading, GocadObjectsSharingThousandsOfPropertiesAreHeldToTheFile) {
  // Every part carries every property of the file, those its object declares too: 40 point sets
  // declaring the same 2,000 properties, each of 20 parts of one vertex, would make 1.6 million
  // list entries and values (220 MB) from 3.6 MB, which declares each property once an object and
  // gives it two bytes a part. Refused by the look-ahead over the objects, which counts the parts
  // that their part lines (SUBVSET) open as it passes their bodies, before the body reading makes
  // any part: at the header of the 39th object, past the 722 parts of the 38 before it (19 each,
  // their first parts not counted), of which the first 717 pass the allowance.
  const std::string text = gocad_wide_shared_properties_file(40, 2000, 20);
  const TextFiles files({{"wide.vs", text}});
  const std::string expected = fmt::format(
      "The file's first 39 objects declare 2000 properties between them, and every part carries all of them, with a "
      "value for each of its vertices (missing where its object declares none): the first 717 parts would take more "
      "than the {} MiB that a file of {} bytes allows (32 times its size plus 64 MiB) (wide.vs, line ",
      (32 * text.size() + (std::size_t{64} << 20)) >> 20, text.size());
  const auto refused = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "wide.vs");
    return verdict(g, expected);
  });
  expect_bounded(refused, kRefused);
  std::printf("40 GOCAD objects sharing 2,000 properties, refused: %.2f s of CPU time, %ld KiB\n", refused.cpu_seconds,
              refused.peak_growth_kib);
  // On the sanitizer's heap, what the reading allocated up to the refusal, freed since or not:
  // the look-ahead's buffer and the file's list of properties, no part.
  if (kyr_testing::kSanitizerHeap) {
    const auto allocated = run_in_child([&] {
      if (!kyr_testing::start_held_peak()) return kWrong;
      auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "wide.vs");
      const long long kib = kyr_testing::allocated_since_start() >> 10;
      std::printf("2,000 shared properties, 800 parts: %lld KiB allocated\n", kib);
      std::fflush(stdout);
      const int code = verdict(g, expected);
      return code == kRefused && kib < 16 * 1024 ? kRefused : kWrong;
    });
    EXPECT_EQ(allocated.exit_code, kRefused);
  }
  // Long names are copied into every part: a 64 KiB name of the object (every part takes the
  // whole's) or of its property, and 3,000 parts (SUBVSET) of one vertex, would take 200 MB from
  // 140 KB. Refused at the 1,071st part.
  const std::string name(65536, 'n');
  for (const bool of_property : {false, true}) {
    std::string text = fmt::format("GOCAD VSet 1\nHEADER {{\nname:{}\n}}\nPROPERTIES {}\n", of_property ? "p" : name,
                                   of_property ? name : "p");
    for (int k = 0; k < 3000; ++k) text += fmt::format("{}VRTX 1 {} 0 0 1\n", k > 0 ? "SUBVSET\n" : "", k);
    text += "END\n";
    const TextFiles named({{"named.vs", text}});
    const auto long_names = run_in_child([&] {
      auto g = parse_file_in_memory(gocad::GocadFileParser({}), named.source(), "named.vs");
      return verdict(g, fmt::format("The file's one object declares one property, and every part carries it, "
                                    "with a value for each of its vertices (missing where its object declares none): "
                                    "the first 1071 parts would take more than the 68 MiB that a file of {} bytes",
                                    text.size()));
    });
    expect_bounded(long_names, kRefused);
  }
  // Fewer parts of the same objects, within the allowance, are read, each with them all.
  const TextFiles fewer({{"fewer.vs", gocad_wide_shared_properties_file(40, 2000, 2)}});
  const auto read = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), fewer.source(), "fewer.vs");
    if (!g) return verdict(g, "");
    const auto& parts = g->get_if<kyr_geometry::SubdividedGeometry>()->parts;
    if (parts.size() != 80) return kWrong;
    for (const auto& part : parts)
      if (part.common().properties.size() != 2000 || part.common().properties.back().len() != 1) return kWrong;
    return kRead;
  });
  expect_bounded(read, kRead);
}

TEST(BoundedReading, GocadPartsOfOneVertexAreHeldToTheFile) {
  // A part's record takes 416 bytes in the geometry's list of parts, which grows by doubling and
  // holds both its old and its new room while it moves them: 140,000 parts (SUBVSET) of one vertex
  // each, 21 bytes, would take 164 MB at once from 2.9 MB. Refused as the list would grow past the
  // allowance, at its 131,073rd part; 100,000 parts are read.
  const auto file = [](int parts) {
    std::string text = "GOCAD VSet 1\nHEADER {\nname:many\n}\n";
    for (int k = 0; k < parts; ++k) text += fmt::format("{}VRTX 1 {} 0 0\n", k > 0 ? "SUBVSET\n" : "", k % 10);
    return text + "END\n";
  };
  const std::string many = file(140000);
  const TextFiles files({{"many.vs", many}, {"fewer.vs", file(100000)}});
  const auto refused = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "many.vs");
    return verdict(g, fmt::format("The file's one object declares no properties: the first 131073 parts would take "
                                  "more than the {} MiB that a file of {} bytes allows (32 times its size plus 64 MiB)",
                                  (32 * many.size() + (std::size_t{64} << 20)) >> 20, many.size()));
  });
  expect_bounded(refused, kRefused);
  const auto read = run_in_child([&] {
    auto g = parse_file_in_memory(gocad::GocadFileParser({}), files.source(), "fewer.vs");
    if (!g) return verdict(g, "");
    return g->get_if<kyr_geometry::SubdividedGeometry>()->parts.size() == 100000 ? kRead : kWrong;
  });
  expect_bounded(read, kRead);
}

// ---- OBJ ---------------------------------------------------------------------------------------

TEST(BoundedReading, ObjGroupsTakeMemoryByTheirFaces) {
  // Groups of one triangle each over three vertices. Each group becomes a part, whose record
  // costs far more than its few bytes in the file, so a file gives at most one group per 256 of
  // its bytes and 50,000 more: 40,000 groups are read, 300,000 (5 MB) refused before their
  // models are built, within the bound in both builds. (Under AddressSanitizer the blocks a
  // reading frees stay held in its quarantine, up to 256 MB, which the bound would count.)
  const auto groups_file = [](int groups) {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int k = 0; k < groups; ++k) text += fmt::format("g g{}\nf 1 2 3\n", k);
    return text;
  };
  {
    const TextFiles files({{"many.obj", groups_file(40000)}});
    const auto run = run_in_child([&] {
      auto g = parse_file_in_memory(obj::ObjParser(), files.source(), "many.obj");
      if (!g) return verdict(g, "");
      return g->get_if<kyr_geometry::SubdividedGeometry>()->parts.size() == 40000u ? kRead : kWrong;
    });
    expect_bounded(run, kRead);
    std::printf("40000 OBJ groups: %.2f s of CPU time, %ld KiB\n", run.cpu_seconds, run.peak_growth_kib);
  }
  const std::string text = groups_file(300000);
  const std::uint64_t most = text.size() / 256 + 50000;
  // The model past the most is cut at the group after it: its face is on line 3 + 2 * (most + 1).
  const std::string message = fmt::format(
      "TooManyModels (many.obj, line {}: its objects, groups and changes of material cut the faces into more than {} "
      "models, the most that a file of {} bytes gives (one for each 256 bytes and 50000 more))",
      3 + 2 * (most + 1), most, text.size());
  const TextFiles files({{"many.obj", text}});
  for (const bool header : {false, true}) {
    SCOPED_TRACE(header ? "header" : "reading");
    const auto run = run_in_child([&] {
      if (header) return verdict(obj::parse_header(files.source(), "many.obj", FeatureGeometryType::Tin), message);
      return verdict(parse_file_in_memory(obj::ObjParser(), files.source(), "many.obj"), message);
    });
    expect_bounded(run, kRefused);
    std::printf("300000 OBJ groups (%s): %.2f s of CPU time, %ld KiB\n", header ? "header" : "reading",
                run.cpu_seconds, run.peak_growth_kib);
  }
}

TEST(BoundedReading, ObjFaceWoundRoundManyTimesIsToldWithinWhatItsCornersTake) {
  // A square wound round 100,000 times in one face of 400,000 corners, on its four vertices and
  // on a vertex of its own for each corner. The face runs over itself and is left out, which
  // leaves the file no face: refused by the reading and the header alike. On the sanitizer's
  // heap, what either allocates up to that, freed since or not (its quarantine holds it all):
  // the cut once took over 300 bytes a corner beside what the corners themselves take, the
  // sweep's buffers built for a ring that is told from its turning alone.
  const std::string square = "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\n";
  std::string shared = square + "f", own;
  for (int k = 0; k < 100000; ++k) {
    shared += " 1 2 3 4";
    own += square;
  }
  own += "f";
  for (int k = 1; k <= 400000; ++k) own += fmt::format(" {}", k);
  const struct {
    const char* name;
    std::string text;
    long long most_bytes_a_corner;
  } cases[] = {{"four vertices", shared + "\n", 128}, {"a vertex a corner", own + "\n", 256}};
  const std::string refused = "NoFaces (wound.obj: the file's one face could not be cut into triangles and was left "
                              "out, and no other face or line is left to store: 1 face with a ring that runs over "
                              "itself";
  for (const auto& c : cases)
    for (const bool header : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (header ? ", header" : ", reading"));
      const TextFiles files({{"wound.obj", c.text}});
      const auto run = run_in_child([&] {
        if (kyr_testing::kSanitizerHeap && !kyr_testing::start_held_peak()) return kWrong;
        int code = kWrong;
        if (header) {
          auto h = obj::parse_header(files.source(), "wound.obj", FeatureGeometryType::Tin);
          code = verdict(h, refused);
        } else {
          auto g = parse_file_in_memory(obj::ObjParser(), files.source(), "wound.obj");
          code = verdict(g, refused);
        }
        if (kyr_testing::kSanitizerHeap) {
          const long long bytes = kyr_testing::allocated_since_start();
          std::printf("%lld bytes allocated, %lld a corner\n", bytes, bytes / 400000);
          std::fflush(stdout);
          if (bytes > c.most_bytes_a_corner * 400000) return kWrong;
        }
        return code;
      });
      expect_bounded(run, kRefused);
    }
}

TEST(BoundedReading, ObjMaterialLibraryNamedAgainIsReadOnce) {
  // 2,000 lines name one library of 1,000 materials: read each time, they would make 2 million.
  std::string mtl;
  for (int k = 0; k < 1000; ++k) mtl += fmt::format("newmtl m{}\nKd 0.5 0.5 0.5\nKa 0.1 0.1 0.1\nd 1\n", k);
  std::string text;
  for (int k = 0; k < 2000; ++k) text += "mtllib m.mtl\n";
  text += "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m7\nf 1 2 3\n";
  const TextFiles files({{"m.mtl", mtl}, {"lib.obj", text}});
  const auto run = run_in_child([&] {
    auto g = parse_file_in_memory(obj::ObjParser(), files.source(), "lib.obj");
    return verdict(g, "");
  });
  expect_bounded(run, kRead);
  std::printf("2,000 OBJ material library lines: %.2f s of CPU time\n", run.cpu_seconds);
}

} // namespace
} // namespace kyr_parsers
