// The record codec over outside bytes, for the argument and result records of the exported
// interface: a decode fails cleanly or yields a value that encodes back to exactly the bytes it
// was read from.
//
// Input: one byte chooses the record family, the rest is the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/attribute_codec.hpp"
#include "kyr3_api/catalog_api/records.hpp"
#include "kyr3_api/description_records.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr3_api/user_api/records.hpp"
#include "kyr_writers/options_codec.hpp"

namespace {

using namespace kyr3_api;
namespace codec = kyr_helper::codec;

// Compares bytes rather than values, so a record type needs only its codec here, no equality
// operator. A second accepted spelling of the same value counts as a failure too, because it would
// encode back differently.
template <typename T>
void round_trip(const std::uint8_t* data, std::size_t size) {
  codec::Reader r(data, size);
  T value{};
  // A refused buffer is a normal outcome; whatever the decoder had already put into the value is
  // dropped unread.
  if (!codec::decode_into(r, value)) return;
  const std::vector<std::uint8_t> again = codec::encode_to_vector(value);
  // Only the bytes the reader consumed are compared, so trailing input is allowed: if a record
  // ends after 6 of 10 bytes, the encoding must be 6 bytes long and equal the first 6. The size
  // test comes first and keeps the comparison inside the buffer.
  if (again.size() != r.position() || !std::equal(again.begin(), again.end(), data)) std::abort();
}

using Family = void (*)(const std::uint8_t*, std::size_t);
// The position in this table is what an input's first byte selects, so adding, removing or
// reordering entries makes saved inputs exercise other records. One byte reaches at most 256
// entries.
constexpr Family kFamilies[] = {
    &round_trip<RequestSrsAbi>,
    &round_trip<CrossSectionParametersAbi>,
    &round_trip<std::vector<SingleBoreholeParamsAbi>>,
    &round_trip<UploadHullGeometryRequestAbi>,
    &round_trip<ParseRequestAbi>,
    &round_trip<std::vector<NewColormapQuantum>>,
    &round_trip<std::vector<NewColormapSegment>>,
    &round_trip<ColorSchemeEntriesAbi>,
    &round_trip<CompleteConstraintColormapInfo>,
    &round_trip<ConstraintDynamicColorScaleInfo>,
    &round_trip<UploadRequestAbi>,
    &round_trip<UpdateRequestAbi>,
    &round_trip<UploadFeatureFromSfs>,
    &round_trip<UpdateFeatureFromSfs>,
    &round_trip<DownloadSfsRequest>,
    &round_trip<DownloadRequestAbi>,
    &round_trip<DownloadSaveFileRequestAbi>,
    &round_trip<std::vector<kyr_writers::WriterOptionsAbi>>,
    &round_trip<FileParsingOptionsAbi>,
    &round_trip<SegySettingsAbi>,
    &round_trip<std::vector<DataTableColumnValueAbi>>,
    &round_trip<NewConstrainedAttributeDataAbi>,
    &round_trip<OgcFilterArguments>,
    &round_trip<std::vector<SubFeatureDefinitionAbi>>,
    &round_trip<FeatureAttributeIdentifierAbi>,
    &round_trip<FeaturePropertyIdentifierAbi>,
    &round_trip<std::vector<FeatureAttributeInAbi>>,
    &round_trip<NewElementAbi>,
    &round_trip<QueryFilterAbi>,
    &round_trip<DownloadResultAbi>,
    &round_trip<CommitAbi>,
    &round_trip<BoreholeResultAbi>,
    &round_trip<std::vector<FeatureAttributeAbi>>,
    &round_trip<ApiError>,
    &round_trip<std::vector<ElementRightAbi>>,
    &round_trip<CurrentUserInfoAbi>,
    &round_trip<std::vector<WebUserAbi>>,
    &round_trip<CommitWithVersionsAbi>,
    &round_trip<std::vector<BackgroundTaskAbi>>,
    &round_trip<std::vector<ColumnDescriptionAbi>>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte, and the size minus one below would wrap around. A single
  // byte is enough: its record then decodes from an empty buffer.
  if (size < 1) return 0;
  constexpr std::size_t n = sizeof kFamilies / sizeof kFamilies[0];
  // The remainder keeps every byte value inside the table: with 40 entries, 85 selects index 5,
  // the colormap quantum list.
  kFamilies[data[0] % n](data + 1, size - 1);
  return 0;
}
