// RESQML documents and EPC packages: a large IJK grid document read into its record, and a
// catalogue of 10^4 parts read from an archive, each against a bare libxml2 reader pass over the
// same XML bytes (a loop of xmlTextReaderRead that looks at nothing); the catalogue also against
// libzip alone inflating every member of its archive. A 200 x 200 x 100 IJK grid with two cell
// properties read as an s-grid into memory, against bare H5Dreads of its three datasets.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <libxml/xmlreader.h>
#include <zip.h>
#include <hdf5.h>

#include "kyr_parsers/resqml/epc.hpp"
#include "kyr_parsers/resqml/reader.hpp"

namespace {

namespace rq = kyr_parsers::resqml;

// Builds synthetic RESQML input and times our readers on it beside the plain library calls
// underneath. ijk_document makes one large XML text, make_package a zip archive of many small
// parts, and sgrid_package an archive with an HDF5 file next to it. Input is built before the
// timed loop starts. Benchmarks that are compared divide the same byte count by their time: XML
// bytes before compression for documents and catalogues, dataset bytes for the grid. The catalogue
// benchmarks each make and remove their package, while the two grid benchmarks share one that is
// built on first use.
constexpr std::string_view kRef =
    "<eml:ContentType>application/x-eml+xml;version=2.0;type=obj_EpcExternalPartReference</eml:ContentType>"
    "<eml:Title>Hdf Proxy</eml:Title><eml:UUID>99999999-8888-4777-8666-555555555555</eml:UUID>";

// The number fills the first 8 and the last 12 hex digits, so different numbers give different
// ids: 10 becomes 0000000a-0000-4000-8000-00000000000a. The first group holds its 8 digits only
// for numbers below 2^32. The fixed 4 and 8 in between give the form of a version 4 UUID.
std::string uuid_of(std::size_t i) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i); }

// An IJK grid whose document carries `extra` metadata entries (as exporters write them) besides
// its geometry, split coordinate lines and K gaps.
std::string ijk_document(std::size_t extra) {
  std::string s = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resqml2:IjkGridRepresentation "
      "xmlns:resqml2=\"http://www.energistics.org/energyml/data/resqmlv2\" "
      "xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" schemaVersion=\"2.0\" uuid=\"{}\">\n"
      "<eml:Citation><eml:Title>grid</eml:Title><eml:Originator>bench</eml:Originator>"
      "<eml:Creation>2024-01-01T00:00:00Z</eml:Creation></eml:Citation>\n",
      uuid_of(1));
  // These entries set the size of the document. One with a five-digit number takes 115 bytes, so
  // 100,000 of them make about 11 MB, beside which the grid's own elements hardly count. The
  // escaped ampersand gives the reader an entity to decode in each value.
  for (std::size_t i = 0; i < extra; ++i)
    s += fmt::format("<eml:ExtraMetadata><eml:Name>key {}</eml:Name><eml:Value>value &amp; text {}</eml:Value>"
                     "</eml:ExtraMetadata>\n",
                     i, i);
  // The count of PillarGeometryIsDefined must agree with the grid's size: 200 x 300 columns have
  // 201 x 301 = 60,501 pillars. Change it together with Ni and Nj.
  s += "<resqml2:Ni>200</resqml2:Ni><resqml2:Nj>300</resqml2:Nj><resqml2:Nk>50</resqml2:Nk>\n"
       "<resqml2:Geometry><resqml2:GridIsRighthanded>true</resqml2:GridIsRighthanded>"
       "<resqml2:KDirection>down</resqml2:KDirection>"
       "<resqml2:PillarGeometryIsDefined xsi:type=\"resqml2:BooleanConstantArray\"><resqml2:Value>true</resqml2:Value>"
       "<resqml2:Count>60501</resqml2:Count></resqml2:PillarGeometryIsDefined>"
       "<resqml2:PillarShape>straight</resqml2:PillarShape>"
       "<resqml2:SplitCoordinateLines><resqml2:Count>10</resqml2:Count>"
       "<resqml2:PillarIndices xsi:type=\"resqml2:IntegerHdf5Array\"><resqml2:Values><eml:PathInHdfFile>/p</eml:PathInHdfFile>"
       "<eml:HdfProxy>";
  // kRef is the content of an HdfProxy element, without the element itself, so the text before and
  // after it must open and close the tag.
  s += kRef;
  s += "</eml:HdfProxy></resqml2:Values></resqml2:PillarIndices><resqml2:ColumnsPerSplitCoordinateLine>"
       "<resqml2:Elements xsi:type=\"resqml2:IntegerConstantArray\"><resqml2:Value>1</resqml2:Value><resqml2:Count>20</resqml2:Count>"
       "</resqml2:Elements><resqml2:CumulativeLength xsi:type=\"resqml2:IntegerConstantArray\"><resqml2:Value>2</resqml2:Value>"
       "<resqml2:Count>10</resqml2:Count></resqml2:CumulativeLength></resqml2:ColumnsPerSplitCoordinateLine>"
       "</resqml2:SplitCoordinateLines><resqml2:Points xsi:type=\"resqml2:Point3dHdf5Array\">"
       "<resqml2:Coordinates xsi:type=\"eml:Hdf5Dataset\"><eml:PathInHdfFile>/points</eml:PathInHdfFile><eml:HdfProxy>";
  s += kRef;
  s += "</eml:HdfProxy></resqml2:Coordinates></resqml2:Points><resqml2:LocalCrs><eml:ContentType>c</eml:ContentType>"
       "<eml:Title>crs</eml:Title><eml:UUID>11111111-2222-4333-8444-555555555555</eml:UUID></resqml2:LocalCrs>"
       "</resqml2:Geometry></resqml2:IjkGridRepresentation>\n";
  return s;
}

// Walks all nodes of one document and only counts them. The size is passed as an int, so the text
// must stay below 2^31 bytes. The read call returns 1 for each node, 0 at the end and -1 on an
// error, so the loop ends in both of the last cases. The count goes to DoNotOptimize to give the
// loop a visible result.
void bare_pass(std::string_view xml) {
  xmlTextReaderPtr r = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  int n = 0;
  while (xmlTextReaderRead(r) == 1) ++n;
  xmlFreeTextReader(r);
  benchmark::DoNotOptimize(n);
}

void BM_IjkDocument(benchmark::State& state) {
  const std::string xml = ijk_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The text is made once before the loop, so a round covers only parsing it and filling the
    // record.
    auto r = rq::read_document<rq::IjkGridRepresentation>(xml);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_IjkDocument)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IjkDocumentBareLibxml2(benchmark::State& state) {
  // The same argument gives the same text as in BM_IjkDocument, which makes the two rates
  // comparable.
  const std::string xml = ijk_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) bare_pass(xml);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_IjkDocumentBareLibxml2)->Arg(100000)->Unit(benchmark::kMillisecond);

// A package of `count` point sets, each with its relationships part.
struct Package {
  // Holds bench.epc; the benchmark that asked for the package removes the directory when it is
  // done.
  std::filesystem::path dir;
  std::vector<std::string> parts; // every XML part, for the bare pass
  // Sum of the member sizes before compression, with the relationships and the content types
  // included.
  std::size_t bytes = 0;
};

// Makes the texts of all members first, then zips them, and last moves them into parts. A count of
// 10,000 gives 20,001 members: a document and a relationships part for each point set, and one
// content types part.
Package make_package(std::size_t count) {
  Package p;
  p.dir = std::filesystem::temp_directory_path() / fmt::format("kyr-resqml-bench-{}", count);
  std::filesystem::create_directories(p.dir);
  // The content types grow along with the loop: one default covers all .rels members, and each
  // document adds an override with its own name.
  std::string types = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  std::vector<std::pair<std::string, std::string>> members;
  for (std::size_t i = 0; i < count; ++i) {
    // Numbering starts at 1, so the first point set has the id of uuid_of(1), while its title says
    // "points 0".
    const std::string u = uuid_of(i + 1);
    const std::string name = fmt::format("obj_PointSetRepresentation_{}.xml", u);
    types += fmt::format("<Override PartName=\"/{}\" ContentType=\"application/x-resqml+xml;version=2.0;"
                         "type=obj_PointSetRepresentation\"/>",
                         name);
    // The id fills two places, the uuid attribute and the path of the points in the HDF5 file, so
    // each point set names a dataset of its own.
    std::string doc = fmt::format(
        "<?xml version=\"1.0\"?><resqml2:PointSetRepresentation xmlns:resqml2=\"http://www.energistics.org/energyml/data/resqmlv2\" "
        "xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "uuid=\"{}\"><eml:Citation><eml:Title>points {}</eml:Title><eml:Originator>bench</eml:Originator>"
        "<eml:Creation>2024-01-01T00:00:00Z</eml:Creation></eml:Citation><resqml2:NodePatch><resqml2:PatchIndex>0</resqml2:PatchIndex>"
        "<resqml2:Count>100</resqml2:Count><resqml2:Geometry><resqml2:LocalCrs><eml:ContentType>c</eml:ContentType>"
        "<eml:Title>crs</eml:Title><eml:UUID>11111111-2222-4333-8444-555555555555</eml:UUID></resqml2:LocalCrs>"
        "<resqml2:Points xsi:type=\"resqml2:Point3dHdf5Array\"><resqml2:Coordinates xsi:type=\"eml:Hdf5Dataset\">"
        "<eml:PathInHdfFile>/RESQML/{}/points</eml:PathInHdfFile><eml:HdfProxy>{}</eml:HdfProxy></resqml2:Coordinates>"
        "</resqml2:Points></resqml2:Geometry></resqml2:NodePatch></resqml2:PointSetRepresentation>",
        u, i, u, kRef);
    // Both targets are names only: neither the CRS part nor bench.h5 is written here. The package
    // therefore serves to read a catalogue, not to read point values.
    std::string rels = fmt::format(
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"_{}\" Type=\"destinationObject\" Target=\"obj_LocalDepth3dCrs.xml\"/>"
        "<Relationship Id=\"Hdf5File\" Type=\"externalResource\" Target=\"bench.h5\" TargetMode=\"External\"/></Relationships>",
        u);
    members.emplace_back(name, std::move(doc));
    // In an Open Packaging archive the relationships of a part lie under _rels, with .rels added
    // to the part's full name.
    members.emplace_back("_rels/" + name + ".rels", std::move(rels));
  }
  types += "</Types>";
  // Comes after the loop because the overrides must be complete before the text is closed and
  // moved.
  members.emplace_back("[Content_Types].xml", std::move(types));
  int err = 0;
  // ZIP_TRUNCATE starts from an empty archive even if a file of this name is already there, so old
  // members cannot mix with the new ones.
  zip_t* z = zip_open((p.dir / "bench.epc").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (auto& [name, data] : members) {
    // The source points into the member's text and does not copy it; the final 0 tells libzip not
    // to free it. members must not grow, move or change its texts until zip_close has returned.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z); // writes while the member texts are still alive
  for (auto& [name, data] : members) {
    // The size has to be read before the move on the next line empties the text.
    p.bytes += data.size();
    p.parts.push_back(std::move(data));
  }
  return p;
}

void BM_Catalogue(benchmark::State& state) {
  const Package p = make_package(static_cast<std::size_t>(state.range(0)));
  const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{p.dir};
  for (auto _ : state) {
    // The archive is opened anew in each round, so reading its directory is part of the measured
    // time.
    auto c = rq::from_epc(source, "bench.epc");
    // The catalogue must have exactly one entry for each point set. With 10,000 of them, the
    // relationships and content types members must not show up as entries of their own.
    if (!c || c->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("catalogue not read");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
  std::filesystem::remove_all(p.dir);
}
BENCHMARK(BM_Catalogue)->Arg(10000)->Unit(benchmark::kMillisecond);

// Parses the texts kept in memory, with no archive involved. Each of the 20,001 parts gets a new
// reader, so the cost of setting one up counts as many times.
void BM_CatalogueBareLibxml2(benchmark::State& state) {
  const Package p = make_package(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    for (const auto& part : p.parts) bare_pass(part);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
  std::filesystem::remove_all(p.dir);
}
BENCHMARK(BM_CatalogueBareLibxml2)->Arg(10000)->Unit(benchmark::kMillisecond);

// Only what libzip and zlib cost: every member of the same archive opened by name and inflated.
void BM_CatalogueInflateOnly(benchmark::State& state) {
  const Package p = make_package(static_cast<std::size_t>(state.range(0)));
  const std::string path = (p.dir / "bench.epc").string();
  // One buffer serves all members: the inflated bytes are only counted, and each read overwrites
  // the last.
  std::vector<char> buf(8192);
  for (auto _ : state) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    const zip_int64_t n = zip_get_num_entries(z, 0);
    std::size_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
      // The index i is already known, yet the member is looked up again by its name, so that the
      // cost of finding a part by name is included.
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(zip_name_locate(z, name, 0)), 0);
      // zip_fread returns the number of bytes read, 0 at the end of the member and a negative
      // value on an error; the last two both end the loop.
      for (zip_int64_t got; (got = zip_fread(f, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(got);
      zip_fclose(f);
    }
    // Closes the archive without writing anything back, which is enough because it was only read.
    zip_discard(z);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
  std::filesystem::remove_all(p.dir);
}
BENCHMARK(BM_CatalogueInflateOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- An IJK grid read as an s-grid ---------------------------------------------------------------

constexpr std::uint64_t kNi = 200, kNj = 200, kNk = 100;

// What both grid benchmarks work on: the directory with sgrid.epc and sgrid.h5, and the byte count
// they both report.
struct SGridPackage {
  std::filesystem::path dir;
  std::size_t bytes = 0; ///< the three datasets
};

// Writes one whole dataset. dims lists the slowest index first, and data must hold as many
// elements of type as the product of dims. The same type is used in memory and in the file, so
// HDF5 converts nothing, and the default properties give a contiguous layout without compression.
// The caller keeps and closes the file handle.
void write_dataset(hid_t file, const char* name, hid_t type, const std::vector<hsize_t>& dims, const void* data) {
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t d = H5Dcreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
  H5Dclose(d);
  H5Sclose(space);
}

// The tag is used for both the opening and the closing element, hence the numbered placeholders.
// The path must be the name of a dataset given to write_dataset, such as porosity.
std::string hdf_values(std::string_view tag, std::string_view type, std::string_view path) {
  return fmt::format("<resqml2:{0} xsi:type=\"resqml2:{1}\"><resqml2:Values><eml:PathInHdfFile>{2}</eml:PathInHdfFile>"
                     "<eml:HdfProxy>{3}</eml:HdfProxy></resqml2:Values></resqml2:{0}>",
                     tag, type, path, kRef);
}

// The grid's nodes in the two-index layout [layer][pillar][3], its porosity (floats) and facies
// (integers) per cell [k][j][i], and the package naming them.
const SGridPackage& sgrid_package() {
  // Built on the first call and kept for the rest of the process. Both grid benchmarks read these
  // files, so neither of them removes the directory.
  static const SGridPackage p = [] {
    SGridPackage out;
    out.dir = std::filesystem::temp_directory_path() / "kyr-resqml-sgrid-bench";
    std::filesystem::create_directories(out.dir);
    // Nodes exceed cells by one in each direction: 201 x 201 = 40,401 pillars with 101 nodes each,
    // against 4,000,000 cells.
    const std::uint64_t pillars = (kNi + 1) * (kNj + 1), cells = kNi * kNj * kNk;
    std::vector<double> points(static_cast<std::size_t>(pillars * (kNk + 1) * 3));
    // n runs through all three loops with i fastest, so it equals k * pillars + j * (kNi + 1) + i.
    // This is the order that the dimensions given to the points dataset expect.
    for (std::uint64_t k = 0, n = 0; k <= kNk; ++k)
      for (std::uint64_t j = 0; j <= kNj; ++j)
        for (std::uint64_t i = 0; i <= kNi; ++i, ++n) {
          // Each layer moves 0.1 along x, so the pillars lean, and z grows with k, matching the
          // direction "down" in the grid document. For k = 1, j = 0, i = 2, n is 40,403 and the
          // node is (50.1, 0, 1002.02).
          points[3 * n] = 25.0 * static_cast<double>(i) + 0.1 * static_cast<double>(k);
          points[3 * n + 1] = 25.0 * static_cast<double>(j);
          points[3 * n + 2] = 1000.0 + 2.0 * static_cast<double>(k) + 0.01 * static_cast<double>(i + j);
        }
    std::vector<double> porosity(static_cast<std::size_t>(cells));
    std::vector<std::int64_t> facies(static_cast<std::size_t>(cells));
    for (std::size_t c = 0; c < porosity.size(); ++c) {
      // Porosity repeats every 97 cells between 0.05 and just under 0.35, and facies runs through
      // 0 to 4. Cell 100 has 100 % 97 = 3, so about 0.059, and facies 0.
      porosity[c] = 0.05 + 0.3 * static_cast<double>(c % 97) / 97.0;
      facies[c] = static_cast<std::int64_t>(c % 5);
    }
    const hid_t file = H5Fcreate((out.dir / "sgrid.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    // Pillars are one flat index here, j * 201 + i, which gives the dimensions 101 x 40,401 x 3.
    write_dataset(file, "points", H5T_NATIVE_DOUBLE, {kNk + 1, pillars, 3}, points.data());
    write_dataset(file, "porosity", H5T_NATIVE_DOUBLE, {kNk, kNj, kNi}, porosity.data());
    write_dataset(file, "facies", H5T_NATIVE_INT64, {kNk, kNj, kNi}, facies.data());
    // The file must be closed before a benchmark opens it for reading; closing also writes out
    // what HDF5 still holds in memory.
    H5Fclose(file);
    // 12,241,503 coordinates and 4,000,000 values for each property, all of 8 bytes, make
    // 161,932,024 bytes.
    out.bytes = (points.size() + porosity.size()) * sizeof(double) + facies.size() * sizeof(std::int64_t);

    const std::string ns = "xmlns:resqml2=\"http://www.energistics.org/energyml/data/resqmlv2\" "
                           "xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    // A format string with one place for the title. It is a runtime string, so each use has to
    // wrap it in fmt::runtime.
    const std::string citation = "<eml:Citation><eml:Title>{}</eml:Title><eml:Originator>bench</eml:Originator>"
                                 "<eml:Creation>2024-01-01T00:00:00Z</eml:Creation></eml:Citation>";
    const std::string grid_uuid = uuid_of(1);
    std::vector<std::pair<std::string, std::string>> members;
    std::string types = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
    // Adds one object to the package in three places that must agree on its name: the override in
    // types, the document member and its relationships member. The body goes in as an argument, so
    // braces in it are not taken as placeholders. Call it only before types is closed and moved.
    auto add = [&](std::string_view kind, const std::string& uuid, std::string body, std::string rels) {
      const std::string name = fmt::format("obj_{}_{}.xml", kind, uuid);
      types += fmt::format("<Override PartName=\"/{}\" ContentType=\"application/x-resqml+xml;version=2.0;type=obj_{}\"/>",
                           name, kind);
      members.emplace_back(name, fmt::format("<?xml version=\"1.0\"?><resqml2:{0} {1} uuid=\"{2}\">{3}</resqml2:{0}>", kind,
                                             ns, uuid, body));
      members.emplace_back("_rels/" + name + ".rels",
                           "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                           "relationships\">" + rels + "</Relationships>");
    };
    std::string grid_rels;
    // The grid points to both properties as sources, and each property points back to the grid as
    // its destination. Number 2 is the continuous property and 3 the discrete one; the loop that
    // writes the properties uses the same numbering, and the two must stay in step.
    for (std::size_t i = 2; i <= 3; ++i)
      grid_rels += fmt::format("<Relationship Id=\"_{0}\" Type=\"sourceObject\" Target=\"obj_{1}_{0}.xml\"/>", uuid_of(i),
                               i == 2 ? "ContinuousProperty" : "DiscreteProperty");
    // The counts come from the constants that also size the datasets, so the document follows a
    // change of kNi, kNj or kNk.
    add("IjkGridRepresentation", grid_uuid,
        fmt::format(fmt::runtime(citation), "grid") +
            fmt::format("<resqml2:Ni>{}</resqml2:Ni><resqml2:Nj>{}</resqml2:Nj><resqml2:Nk>{}</resqml2:Nk>"
                        "<resqml2:Geometry><resqml2:KDirection>down</resqml2:KDirection>"
                        "<resqml2:PillarGeometryIsDefined xsi:type=\"resqml2:BooleanConstantArray\"><resqml2:Value>true"
                        "</resqml2:Value><resqml2:Count>{}</resqml2:Count></resqml2:PillarGeometryIsDefined>"
                        "<resqml2:Points xsi:type=\"resqml2:Point3dHdf5Array\"><resqml2:Coordinates xsi:type=\"eml:Hdf5Dataset\"><eml:PathInHdfFile>points"
                        "</eml:PathInHdfFile><eml:HdfProxy>{}</eml:HdfProxy></resqml2:Coordinates></resqml2:Points>"
                        "<resqml2:LocalCrs><eml:ContentType>c</eml:ContentType><eml:Title>crs</eml:Title>"
                        "<eml:UUID>11111111-2222-4333-8444-555555555555</eml:UUID></resqml2:LocalCrs></resqml2:Geometry>",
                        kNi, kNj, kNk, pillars, kRef),
        grid_rels);
    for (std::size_t i = 2; i <= 3; ++i) {
      const bool continuous = i == 2;
      // A property is tied to the grid by grid_uuid in its supporting representation. The array
      // type and the dataset name change together: doubles from porosity, integers from facies.
      const std::string body =
          fmt::format(fmt::runtime(citation), continuous ? "Porosity" : "Facies") +
          "<resqml2:IndexableElement>cells</resqml2:IndexableElement><resqml2:Count>1</resqml2:Count>"
          "<resqml2:SupportingRepresentation><eml:ContentType>g</eml:ContentType><eml:Title>grid</eml:Title><eml:UUID>" +
          grid_uuid +
          "</eml:UUID></resqml2:SupportingRepresentation><resqml2:PropertyKind xsi:type=\"resqml2:StandardPropertyKind\">"
          "<resqml2:Kind>porosity</resqml2:Kind></resqml2:PropertyKind><resqml2:PatchOfValues>"
          "<resqml2:RepresentationPatchIndex>0</resqml2:RepresentationPatchIndex>" +
          hdf_values("Values", continuous ? "DoubleHdf5Array" : "IntegerHdf5Array", continuous ? "porosity" : "facies") +
          "</resqml2:PatchOfValues>";
      add(continuous ? "ContinuousProperty" : "DiscreteProperty", uuid_of(i), body,
          fmt::format("<Relationship Id=\"_{0}\" Type=\"destinationObject\" Target=\"obj_IjkGridRepresentation_{0}.xml\"/>",
                      grid_uuid));
    }
    types += "</Types>";
    members.emplace_back("[Content_Types].xml", std::move(types));
    int err = 0;
    zip_t* z = zip_open((out.dir / "sgrid.epc").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (auto& [name, data] : members) {
      // As in make_package, libzip reads these texts only in zip_close, so members must stay
      // unchanged until then.
      zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
      zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    return out;
  }();
  return p;
}

void BM_SGridIntoMemory(benchmark::State& state) {
  const SGridPackage& p = sgrid_package();
  // Selects the object by id: uuid_of(1) is the grid, not one of its properties. The parsed id is
  // dereferenced directly, which relies on uuid_of giving a well-formed UUID.
  const rq::ResqmlParser parser(*rq::parse_uuid(uuid_of(1)), kyr_parsers::FeatureGeometryType::SGrid);
  for (auto _ : state) {
    // Each round starts from the files again, so opening the package and reading its XML are timed
    // along with the values.
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{p.dir}, "sgrid.epc");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  // Counts the dataset bytes only, not the XML, so the rate stands on the same base as the bare
  // reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_SGridIntoMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three datasets read whole by H5Dread into fresh buffers, nothing else.
void BM_SGridBareH5Dread(benchmark::State& state) {
  const SGridPackage& p = sgrid_package();
  const std::string path = (p.dir / "sgrid.h5").string();
  for (auto _ : state) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    // The buffers are made inside the loop, so allocating and zeroing them is part of each round.
    std::vector<double> points(static_cast<std::size_t>((kNi + 1) * (kNj + 1) * (kNk + 1) * 3));
    std::vector<double> porosity(static_cast<std::size_t>(kNi * kNj * kNk));
    std::vector<std::int64_t> facies(porosity.size());
    struct Read {
      const char* name;
      hid_t type;
      void* data;
    };
    // The pointers are taken once the vectors have their full size; a resize after this point
    // would leave them dangling.
    const Read reads[] = {{"points", H5T_NATIVE_DOUBLE, points.data()},
                          {"porosity", H5T_NATIVE_DOUBLE, porosity.data()},
                          {"facies", H5T_NATIVE_INT64, facies.data()}};
    for (const Read& r : reads) {
      const hid_t d = H5Dopen2(file, r.name, H5P_DEFAULT);
      // The types match those the datasets were written with, so the values are read without
      // conversion.
      H5Dread(d, r.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, r.data);
      H5Dclose(d);
    }
    H5Fclose(file);
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(facies.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_SGridBareH5Dread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
