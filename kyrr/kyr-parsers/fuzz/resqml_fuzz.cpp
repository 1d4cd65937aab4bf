// RESQML documents and EPC packages over outside bytes. The first byte chooses the reading: an
// EPC archive from the cache, or one XML part read as a record of the document model.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_parsers/resqml/epc.hpp"

namespace {

namespace rq = kyr_parsers::resqml;

template <typename R>
void read(std::string_view xml) {
  (void)rq::read_document<R>(xml);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
  case 0: {
    kyr_parsers::ParserFileCache cache;
    cache.emplace("f.epc", std::vector<std::uint8_t>(data + 1, data + size));
    (void)rq::from_epc(kyr_parsers::FileSource{std::move(cache)}, "f.epc", rq::EpcLimits{1 << 20});
    break;
  }
  case 1: read<rq::Types>(rest); break;
  case 2: read<rq::Relationships>(rest); break;
  case 3: read<rq::TriangulatedPrecursor>(rest); break;
  case 4: read<rq::IjkGridRepresentation>(rest); break;
  case 5: read<rq::PointGeometry>(rest); break;
  case 6: read<rq::ContinuousProperty>(rest); break;
  case 7: read<rq::CategorialProperty>(rest); break;
  case 8: read<rq::LocalDepth3dCRS>(rest); break;
  case 9: read<rq::StringLookupTable>(rest); break;
  case 10: read<rq::PolylineSetRepresentation>(rest); break;
  default:
    (void)rq::parse_resqml_content_type(rest);
    (void)rq::parse_relationship_id(rest);
    (void)rq::parse_uuid(rest);
    break;
  }
  return 0;
}
