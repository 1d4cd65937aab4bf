// Small hostile files taken along every path a user's file takes through the C interface: the
// header listing, the line preview, the reading an upload makes (with the options the import
// dialog sets: a model, the byte range of one listed object, properties read as another type)
// and the upload itself to the in-process stand-in, from a file and from memory. Each path gives
// the refusal the readers' own bounds give, or reads what a narrower option leaves within them,
// and stays within the memory bound of the readers' hostile files. The paths that need no server
// run in a forked child whose peak memory is measured; the uploads run in this process (the
// child must not use gRPC), their peak measured from a reset of this process's peak.

#include <gtest/gtest.h>

#include <hdf5.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "feature_api/download_fixture.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/parser_api/ffi.hpp"
#include "kyr3_api/parser_api/records.hpp"
#include "kyr_geometry/discarding_sink.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/cdf1_bytes.hpp"
#include "kyr_testing/child_run.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

using kyr3_api::FeatureTypeAbi;
using kyr3_api::FileFormat;
using kyr3_api::FileParsingOptionsAbi;
using kyr3_api::parser_api::ParsedHeaderAbi;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace fs = std::filesystem;

/// Exit codes of the children: read, refused with the expected text, or otherwise.
constexpr int kRead = 0, kRefused = 10, kWrong = 20;

// ---- the hostile files -------------------------------------------------------------------------

/// A zlib stream of `raw`.
std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

template <typename T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

/// `groups` groups of one triangle over three vertices: past 53,000 more models than a file of
/// their size gives.
std::string obj_groups(int groups) {
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int k = 0; k < groups; ++k) text += fmt::format("g g{}\nf 1 2 3\n", k);
  return text;
}

/// An Isatis grid of two cells declaring 20,000 numeric fields over records of one field.
std::string isatis_missing_fields() {
  std::string text = "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n#   sorting=+X +Y +Z ;\n"
                     "#   x0= 0 , y0= 0 , z0= 0 ;\n#   dx= 1 , dy= 1 , dz= 1 ;\n#   nx= 2 , ny= 1 , nz= 1 ;\n"
                     "#   theta= 0 , phi= 0 , psi= 0\n";
  for (int f = 1; f <= 20000; ++f)
    text += fmt::format("# field={} , type=numeric , name=\"f{}\" , f_type=Decimal\n", f, f);
  return text + "# csv_file=Y\n1.5\n2.5\n";
}

/// An Isatis grid of two cells with 40,000 numeric fields: a batch of 4096 rows per field would
/// take 1.3 GB.
std::string isatis_many_fields() {
  std::string text = "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n#   sorting=+X +Y +Z ;\n"
                     "#   x0= 0 , y0= 0 , z0= 0 ;\n#   dx= 1 , dy= 1 , dz= 1 ;\n#   nx= 2 , ny= 1 , nz= 1 ;\n"
                     "#   theta= 0 , phi= 0 , psi= 0\n";
  constexpr int kFields = 40000;
  for (int f = 1; f <= kFields; ++f)
    text += fmt::format("# field={} , type=numeric , name=\"f{}\" , f_type=Decimal\n", f, f);
  text += "# csv_file=Y\n";
  for (int row = 0; row < 2; ++row) {
    std::string line;
    for (int f = 0; f < kFields; ++f) line += f == 0 ? "1.5" : ",1.5";
    text += line + "\n";
  }
  return text;
}

/// The property file of an SFS file of two points: 40,000 number columns, a batch of 4096
/// values per column would take 1.3 GB.
std::string sfs_many_columns() {
  constexpr int kColumns = 40000;
  std::string names, types, row;
  for (int c = 0; c < kColumns; ++c) {
    names += fmt::format("{}c{}", c == 0 ? "" : ";", c);
    types += c == 0 ? "float" : ";float";
    row += c == 0 ? "1.5" : ";1.5";
  }
  return names + "\n" + types + "\n(" + row + ";" + row + ")\n";
}
constexpr const char* kSfsPoints = "multipoint z ((1 2 3), (4 5 6))";

/// An unstructured grid of three points whose points array is 512 compressed blocks of 1 MiB of
/// zeros, each the same zlib stream: half a megabyte that inflates to 512 MiB.
std::string vtk_bomb() {
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 20, kBlocks = 512;
  const std::string packed = deflated(std::string(kBlock, '\0'));
  std::string bomb = bytes_of(kBlocks) + bytes_of(kBlock) + bytes_of(std::uint64_t{0});
  for (std::uint64_t k = 0; k < kBlocks; ++k) bomb += bytes_of<std::uint64_t>(packed.size());
  for (std::uint64_t k = 0; k < kBlocks; ++k) bomb += packed;
  return "<VTKFile type=\"UnstructuredGrid\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">"
         "<UnstructuredGrid><Piece NumberOfPoints=\"3\" NumberOfCells=\"0\"><Points><DataArray type=\"Float64\" "
         "NumberOfComponents=\"3\" format=\"appended\" offset=\"0\"/></Points></Piece></UnstructuredGrid>"
         "<AppendedData encoding=\"raw\">_" +
         bomb + "</AppendedData></VTKFile>";
}

/// 2,000 point sets with a property of their own each: every part would carry all 2,000.
std::string gocad_own_properties() {
  std::string text;
  for (int k = 0; k < 2000; ++k)
    text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES q{}\nVRTX 1 {} 0 0 {}\nEND\n", k, k, k, k);
  return text;
}

/// An IFC file of one proxy with a triangle, placed at the end of a chain of 20,000 local
/// placements, each relative to the one before.
std::string ifc_placement_chain() {
  std::string chain = "#1000=IFCAXIS2PLACEMENT3D(#1001,$,$);\n#1001=IFCCARTESIANPOINT((1.,0.,0.));\n"
                      "#2000=IFCLOCALPLACEMENT($,#1000);\n";
  constexpr int kLinks = 20000;
  for (int i = 1; i < kLinks; ++i) chain += fmt::format("#{}=IFCLOCALPLACEMENT(#{},#1000);\n", 2000 + i, 1999 + i);
  return fmt::format("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('chain.ifc','2024-01-01T00:00:00',"
                     "(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                     "#1=IFCPROJECT('p',$,'Quarry',$,$,$,$,(#8),#7);\n#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                     "#7=IFCUNITASSIGNMENT((#5));\n#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,$,$);\n"
                     "#10=IFCCARTESIANPOINT((0.,0.,0.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
                     "#12=IFCLOCALPLACEMENT(#{},#11);\n"
                     "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
                     "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n"
                     "#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
                     "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,#12,#25,$,$);\n"
                     "{}ENDSEC;\nEND-ISO-10303-21;\n",
                     1999 + kLinks, chain);
}

/// A SEG-Y file (revision 1, big-endian IEEE floats, 4 samples a trace) of one trace at each of
/// the (inline, crossline) positions: its text header, its binary header and the traces.
std::string segy_file(const std::vector<std::pair<std::int32_t, std::int32_t>>& positions) {
  constexpr std::uint16_t kSamples = 4;
  const auto put = [](std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<char>((v >> (8 * (bytes - 1 - k))) & 0xff);
  };
  std::string file(3200, ' ');
  file.replace(0, 3, "C 1");
  std::string binary(400, '\0');
  put(binary, 16, 4000, 2);     // sample interval (bytes 3217-3218)
  put(binary, 20, kSamples, 2); // samples per trace (3221-3222)
  put(binary, 24, 5, 2);        // IEEE floats (3225-3226)
  put(binary, 300, 0x0100, 2);  // revision 1 (3501-3502)
  put(binary, 302, 1, 2);       // fixed-length traces
  file += binary;
  for (const auto& [il, xl] : positions) {
    std::string trace(240 + 4 * kSamples, '\0');
    put(trace, 70, 1, 2);                                      // coordinate scalar
    put(trace, 114, kSamples, 2);                              // samples of this trace
    put(trace, 116, 4000, 2);                                  // its sample interval
    put(trace, 180, static_cast<std::uint32_t>(1000 + 10 * xl), 4); // CDP X
    put(trace, 184, static_cast<std::uint32_t>(2000 + 10 * il), 4); // CDP Y
    put(trace, 188, static_cast<std::uint32_t>(il), 4);       // inline
    put(trace, 192, static_cast<std::uint32_t>(xl), 4);       // crossline
    file += trace;
  }
  return file;
}

/// A classic netCDF (CDF-1) file of the dimension x of 4, the variable x over it (4 doubles) and
/// the global attribute title, which claims 2^31 - 1 doubles in a file of some hundred bytes
/// (netCDF-C would make room for 16 GiB).
std::string cdf1_claiming_title() {
  const auto build = [](std::uint32_t begin) {
    kyr_testing::Cdf1Bytes w;
    const auto u32 = [&](std::uint32_t v) { w.u32(v); };
    const auto name = [&](std::string_view n) { w.name(n); };
    std::string& b = w.bytes;
    u32(0);                                         // no records
    u32(0x0A), u32(1), name("x"), u32(4);           // the dimension x of 4
    u32(0x0C), u32(1), name("title"), u32(6);       // the attribute title, doubles,
    u32(0x7fffffff), b.append(8, '\0');             // claiming 2^31 - 1 of them, holding one
    u32(0x0B), u32(1), name("x"), u32(1), u32(0);   // the variable x over x,
    u32(0), u32(0), u32(6), u32(32), u32(begin);    // no attributes, 32 bytes of doubles at `begin`
    return b;
  };
  const std::string header = build(0);
  return build(static_cast<std::uint32_t>(header.size())) + std::string(32, '\0');
}

/// A variable-length UTF-8 text attribute, as geoh5 files hold their names and ids.
bool text_attribute(hid_t at, const char* name, const char* value) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  const bool ok = a >= 0 && H5Awrite(a, type, &value) >= 0;
  if (a >= 0) H5Aclose(a);
  H5Sclose(space);
  H5Tclose(type);
  return ok;
}

/// A geoh5 workspace of one point set "p" whose vertices are 12 deflated chunks of 2^20 vertices
/// of zeros, every chunk the same stream written directly: 288 MiB of vertices from 300 KB.
bool write_geoh5_bomb(const fs::path& path) {
  constexpr hsize_t kRows = hsize_t{1} << 20, kChunks = 12;
  const std::string chunk = deflated(std::string(kRows * 24, '\0'));
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return false;
  const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  const hid_t ws = H5Gcreate2(file, "/GEOSCIENCE/Groups/ws", lcpl, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t p = H5Gcreate2(file, "/GEOSCIENCE/Groups/ws/Objects/p", lcpl, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = ws >= 0 && p >= 0 && text_attribute(ws, "ID", "ws") && text_attribute(p, "Name", "Bomb") &&
            text_attribute(p, "ID", "p");
  const hid_t data = H5Gcreate2(p, "Data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  ok = ok && data >= 0;
  const hid_t vertex = H5Tcreate(H5T_COMPOUND, 24);
  H5Tinsert(vertex, "x", 0, H5T_IEEE_F64LE);
  H5Tinsert(vertex, "y", 8, H5T_IEEE_F64LE);
  H5Tinsert(vertex, "z", 16, H5T_IEEE_F64LE);
  const hsize_t dims = kChunks * kRows, chunk_dims = kRows;
  const hid_t space = H5Screate_simple(1, &dims, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, 1, &chunk_dims);
  H5Pset_deflate(dcpl, 9);
  const hid_t d = H5Dcreate2(p, "Vertices", vertex, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  ok = ok && d >= 0;
  for (hsize_t k = 0; ok && k < kChunks; ++k) {
    const hsize_t offset = k * kRows;
    ok = H5Dwrite_chunk(d, H5P_DEFAULT, 0, &offset, chunk.size(), chunk.data()) >= 0;
  }
  for (const hid_t id : {d, data, p, ws})
    if (id >= 0) id == d ? H5Dclose(id) : H5Gclose(id);
  H5Pclose(dcpl);
  H5Sclose(space);
  H5Tclose(vertex);
  H5Pclose(lcpl);
  return H5Fclose(file) >= 0 && ok;
}

/// One point set of 140,000 parts (SUBVSET) of one vertex each: the list of its parts would take
/// 164 MB at once from 2.9 MB.
std::string gocad_many_parts() {
  std::string text = "GOCAD VSet 1\nHEADER {\nname:many\n}\n";
  for (int k = 0; k < 140000; ++k) text += fmt::format("{}VRTX 1 {} 0 0\n", k > 0 ? "SUBVSET\n" : "", k % 10);
  return text + "END\n";
}

/// The hostile files, written once for the test program.
const fs::path& hostile_dir() {
  static const kyr_testing::TempDir dir("hostile-paths");
  static const bool written = [] {
    const std::map<std::string, std::string> files = {{"groups.obj", obj_groups(60000)},
                                                      {"fewer.obj", obj_groups(40000)},
                                                      {"fields.hd", isatis_missing_fields()},
                                                      {"bomb.vtu", vtk_bomb()},
                                                      {"own.vs", gocad_own_properties()},
                                                      {"parts.vs", gocad_many_parts()},
                                                      {"title.nc", cdf1_claiming_title()},
                                                      {"wide.hd", isatis_many_fields()},
                                                      {"chain.ifc", ifc_placement_chain()},
                                                      {"corners.sgy", segy_file({{0, 0}, {0, 2047}, {2047, 0}, {2047, 2047}})},
                                                      {"small.sgy", segy_file({{0, 0}, {0, 1}, {1, 0}, {15, 15}})},
                                                      {"wide.sfs", kSfsPoints},
                                                      {"wide_property.sfs", sfs_many_columns()}};
    for (const auto& [name, text] : files) std::ofstream(dir.path() / name, std::ios::binary) << text;
    return write_geoh5_bomb(dir.path() / "bomb.geoh5");
  }();
  if (!written) throw std::runtime_error("the hostile files could not be written");
  return dir.path();
}

/// The name of an SFS file's property file.
std::string property_file(const std::string& name) {
  auto property = kyr_helper::sfs_property_file_name(name);
  if (!property) throw std::runtime_error(property.error().display());
  return *property;
}

std::string file_text(const std::string& name) {
  std::ifstream in(hostile_dir() / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the paths ---------------------------------------------------------------------------------

enum class Path {
  Listing,      ///< the header listing
  SegyListing,  ///< the SEG-Y header listing, with the default settings or the row's
  Line,         ///< the line preview
  Reading,      ///< the reading an upload makes, into a sink that keeps nothing
  Upload,       ///< the upload of the file to the stand-in
  MemoryUpload, ///< the upload of the file's bytes to the stand-in
};

std::string_view path_name(Path p) {
  switch (p) {
  case Path::Listing: return "listing";
  case Path::SegyListing: return "SEG-Y listing";
  case Path::Line: return "line";
  case Path::Reading: return "reading";
  case Path::Upload: return "upload";
  case Path::MemoryUpload: return "memory upload";
  }
  return "?";
}

/// One hostile file along one path: its options, and the refusal expected (empty: it is read).
struct Row {
  std::string file;
  FileFormat format;
  FeatureTypeAbi type;
  Path path;
  std::string option; ///< what the options set, for the trace
  FileParsingOptionsAbi options;
  std::string refusal;
};

FileParsingOptionsAbi with_model(std::string name) {
  FileParsingOptionsAbi o;
  o.model_name = std::move(name);
  return o;
}
FileParsingOptionsAbi with_range(std::uint64_t start, std::uint64_t end) {
  FileParsingOptionsAbi o;
  o.read_offset_start = start;
  o.read_offset_end = end;
  return o;
}
FileParsingOptionsAbi with_cross_parse(std::string property) {
  FileParsingOptionsAbi o;
  o.crossparse_properties.push_back({kyr3_api::PropertyDataTypeAbi::Int, std::move(property)});
  return o;
}

const std::string kTooManyModels = "TooManyModels (groups.obj, line ";
const std::string kMissingField =
    "Invalid field accessed. The record has 1 field, so field 2 (\"f2\") is missing";
const std::string kBomb = "DataArray: the compressed blocks claim 67108864 values, more than the 9 the piece's counts allow";
const std::string kGeoh5Bomb = "The compressed dataset Vertices would inflate to 301989888 bytes, more than the";
const std::string kClaimingTitle = "title.nc, a classic netCDF file (CDF-1), cannot be read: its attribute title of the "
                                   "file claims 2147483647 values of 8 bytes at byte ";
const std::string kChain = "The placement IfcLocalPlacement #12 is placed within a chain of more than 1000 placements";
const std::string kSparse = "The inline and crossline ranges span 2048 x 2048 positions for 4 traces (corners.sgy: "
                            "inlines 0 to 2047 and crosslines 0 to 2047 at trace header bytes 189 and 193); the grid "
                            "is too sparse to read";
const std::string kLongTraces = "The grid of 16 x 16 positions and 65535 samples per trace asks for 16776960 values, far "
                                "more than the ";
const std::string kManyParts = "The file's one object declares no properties: the first 131073 parts would take more "
                               "than the ";
const std::string kOwnProperties = "The file's first 746 objects declare 746 properties between them";

/// The byte range of the first object of own.vs, as its listing gives it.
FileParsingOptionsAbi first_gocad_object() {
  const std::string text = file_text("own.vs");
  return with_range(0, text.find("END\n") + 3);
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    const auto add = [&](std::string file, FileFormat f, FeatureTypeAbi type, Path p, std::string option,
                         FileParsingOptionsAbi o, std::string refusal) {
      t.push_back({std::move(file), f, type, p, std::move(option), std::move(o), std::move(refusal)});
    };
    for (const Path p : {Path::Listing, Path::Reading, Path::Upload})
      add("groups.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, p, "", {}, kTooManyModels);
    for (const Path p : {Path::Reading, Path::Upload})
      add("groups.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, p, "model g7", with_model("g7"), kTooManyModels);
    // Within the bound every model is listed and read; the one chosen goes up alone. (The upload
    // of all 40,000 parts is left out: this process's peak would count the stand-in's stored
    // copy of them too.)
    for (const Path p : {Path::Listing, Path::Reading})
      add("fewer.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, p, "", {}, "");
    add("fewer.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, Path::Upload, "model g7", with_model("g7"), "");

    // The listing reads the header alone, which lists every declared field.
    add("fields.hd", FileFormat::ISATIS, FeatureTypeAbi::Voxet, Path::Listing, "", {}, "");
    for (const Path p : {Path::Line, Path::Reading, Path::Upload, Path::MemoryUpload})
      add("fields.hd", FileFormat::ISATIS, FeatureTypeAbi::Voxet, p, "", {}, kMissingField);
    for (const Path p : {Path::Reading, Path::Upload})
      add("fields.hd", FileFormat::ISATIS, FeatureTypeAbi::Voxet, p, "f1 as integers", with_cross_parse("f1"),
          kMissingField);

    for (const Path p : {Path::Listing, Path::Line, Path::Reading, Path::Upload})
      add("bomb.vtu", FileFormat::VTK, FeatureTypeAbi::PointSet, p, "", {}, kBomb);

    // The listing lists each object, which its own range allows.
    add("own.vs", FileFormat::GOCAD, FeatureTypeAbi::PointSet, Path::Listing, "", {}, "");
    for (const Path p : {Path::Line, Path::Reading, Path::Upload})
      add("own.vs", FileFormat::GOCAD, FeatureTypeAbi::PointSet, p, "", {}, kOwnProperties);
    // Parts go up as they are read, but the reading is held to what the file allows all the same.
    add("parts.vs", FileFormat::GOCAD, FeatureTypeAbi::PointSet, Path::Listing, "", {}, "");
    for (const Path p : {Path::Reading, Path::Upload})
      add("parts.vs", FileFormat::GOCAD, FeatureTypeAbi::PointSet, p, "", {}, kManyParts);
    // A range past the file's end allows no more than the file.
    for (const Path p : {Path::Reading, Path::Upload})
      add("own.vs", FileFormat::GOCAD, FeatureTypeAbi::PointSet, p, "range past the end", with_range(0, std::uint64_t{1} << 40),
          kOwnProperties);
    // One listed object is within what its range allows.
    for (const Path p : {Path::Reading, Path::Upload})
      add("own.vs", FileFormat::GOCAD, FeatureTypeAbi::PointSet, p, "first object", first_gocad_object(), "");

    for (const Path p : {Path::Listing, Path::Reading, Path::Upload})
      add("title.nc", FileFormat::NETCDF, FeatureTypeAbi::Voxet, p, "", {}, kClaimingTitle);

    for (const Path p : {Path::Listing, Path::Line, Path::Reading, Path::Upload})
      add("chain.ifc", FileFormat::IFC, FeatureTypeAbi::Tin, p, "", {}, kChain);
    FileParsingOptionsAbi sampled;
    sampled.ifc_settings = kyr3_api::IfcPeuckerParams{0.1, 1.0, 0.1, 1.0, 1.0};
    for (const Path p : {Path::Reading, Path::Upload})
      add("chain.ifc", FileFormat::IFC, FeatureTypeAbi::Tin, p, "arcs sampled, lines simplified", sampled, kChain);

    // The SEG-Y listing gives the trace headers, which the file holds, whatever grid they span;
    // the reading as a grid refuses a grid the traces do not fill, or samples the file does not
    // hold, with the default settings as with the chosen ones; as points it reads the traces.
    FileParsingOptionsAbi segy;
    segy.segy_settings = kyr3_api::SegySettingsAbi{};
    FileParsingOptionsAbi long_traces = segy;
    long_traces.segy_settings->override_dim_z = 65535;
    add("corners.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, Path::SegyListing, "", {}, "");
    add("corners.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, Path::SegyListing, "settings", segy, "");
    for (const Path p : {Path::Reading, Path::Upload})
      add("corners.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, p, "settings", segy, kSparse);
    add("corners.sgy", FileFormat::SEGYPOINT, FeatureTypeAbi::PointSet, Path::Upload, "as points", segy, "");
    add("small.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, Path::Upload, "settings", segy, "");
    add("small.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, Path::SegyListing, "65535 samples", long_traces, "");
    for (const Path p : {Path::Reading, Path::Upload})
      add("small.sgy", FileFormat::SEGY, FeatureTypeAbi::Segy3D, p, "65535 samples", long_traces, kLongTraces);

    // Many fields or columns over few rows are read, taking memory by their rows.
    for (const Path p : {Path::Listing, Path::Reading, Path::Upload, Path::MemoryUpload})
      add("wide.hd", FileFormat::ISATIS, FeatureTypeAbi::Voxet, p, "", {}, "");
    for (const Path p : {Path::Listing, Path::Reading, Path::Upload})
      add("wide.sfs", FileFormat::SFS, FeatureTypeAbi::PointSet, p, "", {}, "");
    add("wide.sfs", FileFormat::SFSPLUS, FeatureTypeAbi::PointSet, Path::MemoryUpload, "", {}, "");

    // The listing names the object without inflating its vertices; the reading of the object
    // the listing names is refused.
    add("bomb.geoh5", FileFormat::GEOH5, FeatureTypeAbi::PointSet, Path::Listing, "", {}, "");
    FileParsingOptionsAbi object;
    object.subfeature_id = "/GEOSCIENCE/Groups/ws/Objects/p";
    for (const Path p : {Path::Reading, Path::Upload})
      add("bomb.geoh5", FileFormat::GEOH5, FeatureTypeAbi::PointSet, p, "object p", object, kGeoh5Bomb);
    return t;
  }();
  return table;
}

std::string label(const Row& r) {
  return fmt::format("{} {}{}{}", r.file, path_name(r.path), r.option.empty() ? "" : ", ", r.option);
}

/// The child's verdict: kRead when `error` is empty and nothing is expected, kRefused when the
/// error holds the expected text; anything else is told on stderr.
int verdict(const std::optional<std::string>& error, const std::string& expected) {
  if (!error) {
    if (expected.empty()) return kRead;
    std::fprintf(stderr, "read, where \"%s\" was expected\n", expected.c_str());
    return kWrong;
  }
  if (!expected.empty() && error->find(expected) != std::string::npos) return kRefused;
  std::fprintf(stderr, "unexpected failure: %s\n", error->c_str());
  return kWrong;
}

std::optional<std::string> error_of(const Outcome& o) {
  if (o.ok()) return std::nullopt;
  return o.message();
}

Outcome listing(const Row& r) {
  const Bytes f = enc(r.format), t = enc(r.type), d = enc(hostile_dir().string()), n = enc(r.file);
  std::uint8_t* out = nullptr;
  const std::size_t len = kyr3_api::parser_api::ffi_parse_feature_header2(ARG(f), ARG(t), ARG(d), ARG(n), &out);
  return take(len, out);
}

Outcome segy_listing(const Row& r) {
  const Bytes d = enc(hostile_dir().string()), n = enc(r.file);
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  if (!r.options.segy_settings) {
    len = kyr3_api::parser_api::ffi_parse_segy_header_with_default_settings(ARG(d), ARG(n), &out);
  } else {
    const Bytes s = enc(*r.options.segy_settings);
    len = kyr3_api::parser_api::ffi_parse_segy_header_with_options(ARG(s), ARG(d), ARG(n), &out);
  }
  return take(len, out);
}

Outcome line(const Row& r) {
  kyr3_api::ParseRequestAbi request;
  request.object.source = kyr3_api::FileParamsAbi{r.file, hostile_dir().string(), r.format};
  const Bytes arg = enc(request);
  std::uint8_t* out = nullptr;
  const std::size_t len = kyr3_api::parser_api::ffi_parse_feature2(ARG(arg), &out);
  return take(len, out);
}

/// What the upload reads, with the upload's reader set-up, into a sink that keeps nothing.
std::optional<std::string> reading(const Row& r) {
  auto parser = kyr3_api::feature_api::parse_file_boxed(r.format, r.options, kyr_parsers::ZAxisType::Elevation);
  if (!parser) return parser.error().display();
  kyr_geometry::DiscardingGeometrySink sink;
  auto read = (*parser)->parse_file(kyr_parsers::InputDirectory{hostile_dir()}, r.file, sink);
  if (!read) return read.error().display();
  return std::nullopt;
}

/// This process's resident memory in KiB, its peak reset to it (0 where the peak cannot be reset).
long reset_peak_kib() {
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) return 0;
  return kyr_testing::resident_kib();
}
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string l;
  while (std::getline(status, l))
    if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
  return 0;
}

bool needs_server(Path p) { return p == Path::Upload || p == Path::MemoryUpload; }

// The paths without a server, each in a child: the refusal (or reading) the row expects, within
// the memory bound.
TEST(HostileFilesOnTheUsersPaths, ListingPreviewAndReadingGiveTheReadersRefusalWithinTheBound) {
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  hostile_dir();
  for (const Row& r : rows()) {
    if (needs_server(r.path)) continue;
    SCOPED_TRACE(label(r));
    const auto run = kyr_testing::run_in_child([&] {
      // The child's peak starts below the parent's resident memory: it is measured from a reset.
      const long base = reset_peak_kib();
      int code = kWrong;
      switch (r.path) {
      case Path::Listing: code = verdict(error_of(listing(r)), r.refusal); break;
      case Path::SegyListing: code = verdict(error_of(segy_listing(r)), r.refusal); break;
      case Path::Line: code = verdict(error_of(line(r)), r.refusal); break;
      case Path::Reading: code = verdict(reading(r), r.refusal); break;
      default: break;
      }
      const long grown = peak_kib() - base;
      std::printf("%s: peak grew by %ld KiB\n", label(r).c_str(), grown);
      std::fflush(stdout);
      if (base != 0 && grown >= kyr_testing::kBoundKib) return kWrong;
      return code;
    });
    EXPECT_EQ(run.exit_code, r.refusal.empty() ? kRead : kRefused);
    EXPECT_LT(run.peak_growth_kib, kyr_testing::kBoundKib) << "peak memory grew by " << run.peak_growth_kib << " KiB";
  }
}

class HostileUploads : public kyr_stable_testing::StableFixture {
protected:
  void SetUp() override {
    StableFixture::SetUp();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  }

  std::int64_t class_of(FeatureTypeAbi type) {
    auto& id = classes_[type];
    if (id == 0) id = make_class(fmt::format("class{}", static_cast<int>(type)), {}, type);
    return id;
  }

  Outcome upload(const Row& r, const std::string& name) {
    kyr3_api::UploadRequestAbi request;
    request.file_path = hostile_dir().string();
    request.main_file_name = r.file;
    request.file_format = r.format;
    request.feature_type = r.type;
    request.parsing_options = r.options;
    request.target_feature_class_id = static_cast<std::uint64_t>(class_of(r.type));
    request.upload_srs.variant = kyr3_api::SrsDbIdAbi{4326};
    request.z_axis_type = 1;
    request.feature_name = name;
    request.commit_id = kyr3_api::kInvalidId;
    const Bytes arg = enc(request);
    if (r.path == Path::Upload) return FEATURE_CALL(create_feature2, full_, ARG(arg));
    std::vector<std::string> memory{file_text(r.file)};
    if (r.format == FileFormat::SFSPLUS) memory.push_back(file_text(property_file(r.file)));
    const Bytes files = enc(memory);
    return FEATURE_CALL(create_feature_from_memory2, full_, ARG(arg), ARG(files));
  }

  std::map<FeatureTypeAbi, std::int64_t> classes_;
};

// The uploads, from a file and from memory: the refusal the row expects (a stored feature where
// it expects none), within the memory bound.
TEST_F(HostileUploads, UploadsGiveTheReadersRefusalWithinTheBound) {
  int k = 0;
  for (const Row& r : rows()) {
    if (!needs_server(r.path)) continue;
    SCOPED_TRACE(label(r));
    const long base = reset_peak_kib();
    const Outcome stored = upload(r, fmt::format("hostile{}", k++));
    const long grown = peak_kib() - base;
    if (base != 0) {
      EXPECT_LT(grown, kyr_testing::kBoundKib) << "peak memory grew by " << grown << " KiB";
    }
    if (r.refusal.empty()) {
      ASSERT_TRUE(stored.ok()) << stored.message();
      EXPECT_GT(stored.value<kyr3_api::FeatureDescriptionAbi>().id, 0);
    } else {
      ASSERT_FALSE(stored.ok());
      EXPECT_NE(stored.message().find(r.refusal), std::string::npos) << stored.message();
    }
    std::printf("%s: %ld KiB\n", label(r).c_str(), grown);
  }
}

} // namespace
