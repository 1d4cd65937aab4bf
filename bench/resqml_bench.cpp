// RESQML documents and EPC packages: a large IJK grid document read into its record, and a
// catalogue of 10^4 parts read from an archive, each against a bare libxml2 reader pass over the
// same XML bytes (a loop of xmlTextReaderRead that looks at nothing); the catalogue also against
// libzip alone inflating every member of its archive.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <libxml/xmlreader.h>
#include <zip.h>

#include "kyr_parsers/resqml/epc.hpp"

namespace {

namespace rq = kyr_parsers::resqml;

constexpr std::string_view kRef =
    "<eml:ContentType>application/x-eml+xml;version=2.0;type=obj_EpcExternalPartReference</eml:ContentType>"
    "<eml:Title>Hdf Proxy</eml:Title><eml:UUID>99999999-8888-4777-8666-555555555555</eml:UUID>";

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
  for (std::size_t i = 0; i < extra; ++i)
    s += fmt::format("<eml:ExtraMetadata><eml:Name>key {}</eml:Name><eml:Value>value &amp; text {}</eml:Value>"
                     "</eml:ExtraMetadata>\n",
                     i, i);
  s += "<resqml2:Ni>200</resqml2:Ni><resqml2:Nj>300</resqml2:Nj><resqml2:Nk>50</resqml2:Nk>\n"
       "<resqml2:Geometry><resqml2:GridIsRighthanded>true</resqml2:GridIsRighthanded>"
       "<resqml2:KDirection>down</resqml2:KDirection>"
       "<resqml2:PillarGeometryIsDefined xsi:type=\"resqml2:BooleanConstantArray\"><resqml2:Value>true</resqml2:Value>"
       "<resqml2:Count>60501</resqml2:Count></resqml2:PillarGeometryIsDefined>"
       "<resqml2:PillarShape>straight</resqml2:PillarShape>"
       "<resqml2:SplitCoordinateLines><resqml2:Count>10</resqml2:Count>"
       "<resqml2:PillarIndices xsi:type=\"resqml2:IntegerHdf5Array\"><resqml2:Values><eml:PathInHdfFile>/p</eml:PathInHdfFile>"
       "<eml:HdfProxy>";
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
    auto r = rq::read_document<rq::IjkGridRepresentation>(xml);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_IjkDocument)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IjkDocumentBareLibxml2(benchmark::State& state) {
  const std::string xml = ijk_document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) bare_pass(xml);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_IjkDocumentBareLibxml2)->Arg(100000)->Unit(benchmark::kMillisecond);

// A package of `count` point sets, each with its relationships part.
struct Package {
  std::filesystem::path dir;
  std::vector<std::string> parts; // every XML part, for the bare pass
  std::size_t bytes = 0;
};

Package make_package(std::size_t count) {
  Package p;
  p.dir = std::filesystem::temp_directory_path() / fmt::format("kyr-resqml-bench-{}", count);
  std::filesystem::create_directories(p.dir);
  std::string types = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  std::vector<std::pair<std::string, std::string>> members;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string u = uuid_of(i + 1);
    const std::string name = fmt::format("obj_PointSetRepresentation_{}.xml", u);
    types += fmt::format("<Override PartName=\"/{}\" ContentType=\"application/x-resqml+xml;version=2.0;"
                         "type=obj_PointSetRepresentation\"/>",
                         name);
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
    std::string rels = fmt::format(
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"_{}\" Type=\"destinationObject\" Target=\"obj_LocalDepth3dCrs.xml\"/>"
        "<Relationship Id=\"Hdf5File\" Type=\"externalResource\" Target=\"bench.h5\" TargetMode=\"External\"/></Relationships>",
        u);
    members.emplace_back(name, std::move(doc));
    members.emplace_back("_rels/" + name + ".rels", std::move(rels));
  }
  types += "</Types>";
  members.emplace_back("[Content_Types].xml", std::move(types));
  int err = 0;
  zip_t* z = zip_open((p.dir / "bench.epc").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z); // writes while the member texts are still alive
  for (auto& [name, data] : members) {
    p.bytes += data.size();
    p.parts.push_back(std::move(data));
  }
  return p;
}

void BM_Catalogue(benchmark::State& state) {
  const Package p = make_package(static_cast<std::size_t>(state.range(0)));
  const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{p.dir};
  for (auto _ : state) {
    auto c = rq::from_epc(source, "bench.epc");
    if (!c || c->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("catalogue not read");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
  std::filesystem::remove_all(p.dir);
}
BENCHMARK(BM_Catalogue)->Arg(10000)->Unit(benchmark::kMillisecond);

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
  std::vector<char> buf(8192);
  for (auto _ : state) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    const zip_int64_t n = zip_get_num_entries(z, 0);
    std::size_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(zip_name_locate(z, name, 0)), 0);
      for (zip_int64_t got; (got = zip_fread(f, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(got);
      zip_fclose(f);
    }
    zip_discard(z);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
  std::filesystem::remove_all(p.dir);
}
BENCHMARK(BM_CatalogueInflateOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
