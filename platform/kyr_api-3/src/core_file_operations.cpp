// Local file scans through the core's exports: a SEG-Y scan becomes a `SEGYInfo` (the scanned
// headers as 240-byte trace headers, ranges, dimensions and placement), the record's overrides go
// to the scan as the core's SEG-Y settings, and the headers of general feature files become
// `ParsedFeatureHeader`s.

#include "kyr_api-3/core_file_operations.h"

#include "kyr_api-3/exceptions.h"

#include "export_calls.h"
#include "geometry_files.h"

#include "kyr3_api.h"
#include "kyr3_api/parser_api/records.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr_parsers/segy/front_end.hpp"
#include "kyr_parsers/segy/header_summary.hpp"
#include "pemo_segy_in/records_codec.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
namespace ps = pemo_segy_in;
using kyr_parsers::segy::SegyHeaderSummary;

namespace {

// ---- trace headers as bytes --------------------------------------------------------------------

using HeaderBytes = std::array<std::uint8_t, SEGYTraceHeader::kSize>;

// Writes the low `size` bytes of `value`, highest first: 500 (0x01F4) with size 2 becomes 01 F4.
// `size` may be at most 4, and `offset + size` must stay within the header, as the indexing does
// not check it.
void putBigEndian(HeaderBytes& bytes, int offset, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[std::size_t(offset + i)] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

// Chooses how a header field is written by its kind in the field list. This general form handles
// plain integers, whose own size gives the width; the specialisations cover kinds that are not a
// single integer.
template <typename Kind>
struct FieldBytes {
    template <typename T>
    static void put(HeaderBytes& bytes, int offset, const T& value) {
        // The conversion keeps the two's complement bits: a 16-bit -100 becomes 0xFFFFFF9C, of
        // which the low two bytes FF 9C are written.
        putBigEndian(bytes, offset, std::uint32_t(value), int(sizeof(T)));
    }
};
// Enumerated codes take two bytes, whatever the underlying type of the enum.
template <typename E>
struct FieldBytes<ps::field::Named<E>> {
    static void put(HeaderBytes& bytes, int offset, E value) {
        putBigEndian(bytes, offset, std::uint32_t(std::uint16_t(static_cast<std::int16_t>(value))), 2);
    }
};
// Three 16-bit components one after the other, six bytes in all, each big-endian by itself.
template <>
struct FieldBytes<ps::field::Dir3> {
    static void put(HeaderBytes& bytes, int offset, const std::array<std::int16_t, 3>& value) {
        for (int i = 0; i < 3; ++i) putBigEndian(bytes, offset + 2 * i, std::uint16_t(value[std::size_t(i)]), 2);
    }
};
// Raw bytes are copied in their order, with no byte swapping.
template <>
struct FieldBytes<ps::field::Bytes8> {
    static void put(HeaderBytes& bytes, int offset, const std::array<std::uint8_t, 8>& value) {
        for (std::size_t i = 0; i < 8; ++i) bytes[std::size_t(offset) + i] = value[i];
    }
};

/// The header in the standard layout (big-endian). The four fields the scan reads at configured
/// places (ensemble X and Y, inline and crossline number) go to their standard places, so the
/// header shows what the scan read.
SEGYTraceHeaderPtr traceHeaderOf(const ps::TraceHeader& h) {
    auto out = boost::make_shared<SEGYTraceHeader>();
    HeaderBytes& bytes = out->bytes;
    // The field list names its kinds and codes without their namespace.
    using namespace pemo_segy_in;
// A negative offset marks a field without a place in the standard layout, and it is skipped.
#define KYR_PUT_FIELD_(K, name, off) \
    if constexpr ((off) >= 0) FieldBytes<K>::put(bytes, (off), h.name);
    // Has to run before the four writes below, so that the values read at the configured places
    // win over whatever the list puts into bytes 180 to 195.
    PEMO_SEGY_TRACE_HEADER_FIELDS(KYR_PUT_FIELD_)
#undef KYR_PUT_FIELD_
    putBigEndian(bytes, 180, std::uint32_t(h.x_ensemble), 4);
    putBigEndian(bytes, 184, std::uint32_t(h.y_ensemble), 4);
    putBigEndian(bytes, 188, std::uint32_t(h.inline_no), 4);
    putBigEndian(bytes, 192, std::uint32_t(h.crossline_no), 4);
    return out;
}

// ---- the record's overrides as the core's settings ---------------------------------------------

std::optional<kyr_helper::SegySampleFormat> sampleFormat(std::int32_t code) {
    // Gives nothing for codes that are not positive or that the core has no name for;
    // `SegySettingsOf` turns that into an exception that names the code.
    const auto format = static_cast<kyr_helper::SegySampleFormat>(code);
    if (code <= 0 || kyr_helper::segy_sample_format_name(format).empty()) return std::nullopt;
    return format;
}

// Units other than 0 and 1 give nothing, which leaves the matching override unset without an
// error.
std::optional<kyr3_api::SegyMeasurementUnit> measurementUnit(std::int32_t unit) {
    if (unit == 0) return kyr3_api::SegyMeasurementUnit::Feet;
    if (unit == 1) return kyr3_api::SegyMeasurementUnit::Meters;
    return std::nullopt;
}

std::uint32_t byteIndex(std::int32_t location, const char* what) {
    // The record counts byte locations from 1, the core from 0.
    if (location < 1) throw ex::KYRInvalidArgument(std::string("The byte location of the ") + what + " must be at least 1.", 1);
    // Location 189 becomes index 188. Without the check above, location 0 would wrap round to
    // 4294967295 in the unsigned result.
    return std::uint32_t(location - 1);
}

}  // namespace

// Most values are passed on only when their override flag is set; the rest keep the defaults of
// `SegySettingsAbi`. Throws on unknown sample formats and on byte locations below 1, which in
// `ParseSEGYHeaderWithOptions` happens before the file is touched.
kyr3_api::SegySettingsAbi SegySettingsOf(const SEGYInfo& info) {
    kyr3_api::SegySettingsAbi s;
    // Any dimensionality other than 2 is scanned as 3D.
    s.dimensionality = info.dimensionality == 2 ? kyr3_api::SegyDimensionality::TwoD : kyr3_api::SegyDimensionality::ThreeD;
    if (info.use_navigation_file && !info.navigation_file.empty()) s.navigation_file = info.navigation_file;
    // The record counts trace orders from 1 and the core's enum from 0, so 1 to 6 become 0 to 5.
    // Values outside that range leave the core's default order.
    if (info.order_trace_by >= 1 && info.order_trace_by <= 6)
        s.order_trace_by = static_cast<kyr3_api::SegyTraceOrder>(info.order_trace_by - 1);
    // `override_to_le` only says that the byte order is overridden; `little_endian` holds the
    // order, so big-endian can be forced too.
    if (info.override_to_le) s.override_to_le = info.little_endian;
    if (info.override_trace_format) {
        s.override_trace_format = sampleFormat(info.trace_format);
        if (!s.override_trace_format)
            throw ex::KYRInvalidArgument("Unknown sample format " + std::to_string(info.trace_format) + ".", 1);
    }
    if (info.override_coordinate_format) {
        s.override_coordinate_format = sampleFormat(info.coordinate_format);
        if (!s.override_coordinate_format)
            throw ex::KYRInvalidArgument("Unknown coordinate format " + std::to_string(info.coordinate_format) + ".", 1);
    }
    if (info.override_coordinate_scaling) s.override_coordinate_scaling = info.coordinate_scaling;
    if (info.override_units) {
        // Zero means depth and any other value means time, the same coding that `fillFromSummary`
        // writes.
        s.override_z_axis_domain = info.z_axis_domain == 0 ? kyr3_api::SegyTraceIdCode::DepthDomainSeismic
                                                           : kyr3_api::SegyTraceIdCode::TimeDomainSeismic;
        s.override_trace_depth_unit = measurementUnit(info.trace_depth_unit);
        s.override_coordinate_unit = measurementUnit(info.coordinate_unit);
    }
    // The four byte locations have no override flag and are always sent, so they must be valid
    // even in a record that overrides nothing else.
    s.inline_no_bidx = byteIndex(info.inline_no_bidx, "inline number");
    s.crossline_no_bidx = byteIndex(info.crossline_no_bidx, "crossline number");
    s.x_ensemble_bidx = byteIndex(info.x_ensemble_bidx, "X coordinate");
    s.y_ensemble_bidx = byteIndex(info.y_ensemble_bidx, "Y coordinate");
    if (info.override_grid_min_max) {
        s.inline_min_max = std::pair{info.inline_min, info.inline_max};
        s.crossline_min_max = std::pair{info.crossline_min, info.crossline_max};
    }
    if (info.override_o_u_v_w) {
        s.override_origin = kyr_geometry::Point{info.origin_x, info.origin_y, info.origin_z};
        // Both step vectors are horizontal, hence the zero z.
        s.override_u = kyr_geometry::Point{info.inline_step_x, info.inline_step_y, 0};
        s.override_v = kyr_geometry::Point{info.crossline_step_x, info.crossline_step_y, 0};
        s.override_sample_interval = info.sample_interval;
    }
    // X runs along an inline, so its size is the number of samples per inline. `fillFromSummary`
    // uses the same assignment when it counts crosslines.
    if (info.override_dim_x) s.override_dim_x = info.samples_per_inline;
    if (info.override_dim_y) s.override_dim_y = info.samples_per_crossline;
    if (info.override_dim_z) s.override_dim_z = info.samples_z;
    return s;
}

namespace {

// ---- the summary as the record -----------------------------------------------------------------

/// Fills the scanned fields of `info` from the summary; a value the record overrides stays.
void fillFromSummary(SEGYInfo& info, const SegyHeaderSummary& summary) {
    const auto& bin = summary.bin_header;
    const auto& traces = summary.trace_data;
    // With options, `info` starts as a copy of the caller's record and may still hold the headers
    // of an earlier scan.
    info.trace_headers.clear();
    info.trace_headers.reserve(traces.size());
    for (const auto& trace : traces) info.trace_headers.push_back(traceHeaderOf(trace));
    // Keeps the selected trace when it still exists; otherwise the selection returns to the first
    // one, which is also the value for an empty list.
    if (info.current_trace_index >= info.trace_headers.size()) info.current_trace_index = 0;

    info.header_text = summary.text_header;
    for (const auto& extended : summary.extended_text_headers) info.header_text += "\n" + extended;
    info.binary_header_text = summary.bin_header_text;

    if (!info.override_to_le) info.little_endian = bin.binary_flag_direction_is_le;
    if (!info.override_trace_format) info.trace_format = std::int32_t(bin.sample_format_code);
    // The scalar of the first trace stands for the whole file. Without traces the record keeps its
    // value.
    if (!info.override_coordinate_scaling && !traces.empty()) info.coordinate_scaling = traces.front().coordinate_scalar;
    if (!info.override_units) {
        // Only a first trace marked as depth domain gives 0; everything else, including a file
        // without traces, counts as time.
        info.z_axis_domain =
            !traces.empty() && traces.front().trace_identification_code == ps::TraceIdCode::DepthDomainSeismic ? 0 : 1;
        info.coordinate_unit = bin.measurement_system == ps::MeasurementSystem::Feet ? 0 : 1;
    }
    if (!info.override_dim_z) {
        // The binary header's count wins when it is not zero, then the first trace's. With neither
        // the result is 0.
        const std::uint16_t samples = bin.no_samples != 0 || traces.empty() ? bin.no_samples : traces.front().no_samples;
        info.samples_z = samples;
    }

    // Ranges and counts of the numbers the scan read.
    if (!info.override_grid_min_max) {
        // Gives null for an index beyond the trace headers in the summary, and that end of the
        // range then keeps the value it had.
        const auto at = [&](std::uint64_t index) -> const ps::TraceHeader* {
            return index < traces.size() ? &traces[std::size_t(index)] : nullptr;
        };
        if (summary.inline_min_max_idx) {
            if (const auto* lo = at(summary.inline_min_max_idx->first)) info.inline_min = lo->inline_no;
            if (const auto* hi = at(summary.inline_min_max_idx->second)) info.inline_max = hi->inline_no;
        }
        if (summary.xline_min_max_idx) {
            if (const auto* lo = at(summary.xline_min_max_idx->first)) info.crossline_min = lo->crossline_no;
            if (const auto* hi = at(summary.xline_min_max_idx->second)) info.crossline_max = hi->crossline_no;
        }
    }
    // Distinct numbers are counted, so repeated traces do not enlarge the grid. For 3 inlines
    // crossing 4 crosslines, an inline has 4 samples and a crossline has 3, which is why the two
    // sizes are assigned crosswise below.
    std::set<std::int32_t> inlines, crosslines;
    for (const auto& trace : traces) {
        inlines.insert(trace.inline_no);
        crosslines.insert(trace.crossline_no);
    }
    if (!info.override_dim_x) info.samples_per_inline = std::int32_t(crosslines.size());
    if (!info.override_dim_y) info.samples_per_crossline = std::int32_t(inlines.size());

    if (!info.override_o_u_v_w) {
        // Sample intervals are in microseconds (time) or thousandths of the depth unit; revision 2's
        // extended interval, where given, holds the fraction the 16-bit one cannot (12.5 µs).
        double declared = bin.extended_sample_interval > 0 ? bin.extended_sample_interval : double(bin.sample_interval);
        // Where the binary header gives none, the reading takes the first trace header's, else
        // the common tools' default: the record shows what will be read.
        if (declared <= 0)
            declared = !traces.empty() && traces.front().sample_interval > 0 ? double(traces.front().sample_interval)
                                                                             : kyr_parsers::segy::kDefaultSampleInterval;
        // Depends on `z_axis_domain`, which must already be settled above. In time, 4000 becomes
        // 0.004 seconds; in depth, 12500 becomes 12.5 depth units.
        info.sample_interval = info.z_axis_domain == 1 ? declared / 1e6 : declared / 1e3;
        // Without a recalculated origin the record keeps the one it had, whereas the steps below
        // are always replaced.
        if (summary.recalculated_origin) {
            info.origin_x = (*summary.recalculated_origin)[0];
            info.origin_y = (*summary.recalculated_origin)[1];
            info.origin_z = (*summary.recalculated_origin)[2];
        }
        info.inline_step_x = summary.recalculated_u[0];
        info.inline_step_y = summary.recalculated_u[1];
        info.crossline_step_x = summary.recalculated_v[0];
        info.crossline_step_y = summary.recalculated_v[1];
    }
    // The ends are recomputed even when everything else is overridden, so they always agree with
    // the origin, steps and counts in the record. N samples span N - 1 steps: origin 1000, step 25
    // and 101 samples end at 3500. The lower bound keeps an empty grid's end at its origin.
    const double alongInline = std::max(0, info.samples_per_inline - 1);
    const double alongCrossline = std::max(0, info.samples_per_crossline - 1);
    info.inline_end_x = info.origin_x + info.inline_step_x * alongInline;
    info.inline_end_y = info.origin_y + info.inline_step_y * alongInline;
    info.crossline_end_x = info.origin_x + info.crossline_step_x * alongCrossline;
    info.crossline_end_y = info.origin_y + info.crossline_step_y * alongCrossline;
}

// The core's exports take the directory and the file name separately. A bare file name gives an
// empty directory.
std::pair<std::string, std::string> directoryAndName(const std::string& path) {
    const fs::path file(path);
    return {file.parent_path().string(), file.filename().string()};
}

/// Revision 2's extended sample interval, which the summary does not carry across the interface:
/// the IEEE double at bytes 3273-3280 (behind a tape label where there is one), in the binary
/// header's byte order; 0 where the file gives none.
double extendedSampleInterval(const std::string& path, const SegyHeaderSummary& summary) {
    const auto& bin = summary.bin_header;
    // Only revision 2 and later define this field; in older files the bytes there must not be read
    // as an interval.
    if (bin.segy_revision_number[0] < 2) return 0;
    std::ifstream file(path, std::ios::binary);
    // The offset counts from 0: 3200 + 72 = 3272 is byte 3273, and a tape label moves it to 3400.
    file.seekg(std::streamoff((summary.tape_label ? 128 : 0) + 3200 + 72));
    std::array<char, 8> bytes{};
    // A file that cannot be opened or is too short ends here as well, since the earlier stream
    // failures make the read fail.
    if (!file.read(bytes.data(), std::streamsize(bytes.size()))) return 0;
    // Swaps only when the file's byte order differs from the host's.
    if (bin.binary_flag_direction_is_le != (std::endian::native == std::endian::little)) std::reverse(bytes.begin(), bytes.end());
    double value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    // Rejects NaN, infinity, zero and negative values, so the caller falls back to the 16-bit
    // interval.
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Null `settings` selects the export that uses the core's defaults. Both branches leave their
// result in `out` and `length`, so decoding is shared.
SegyHeaderSummary scanSegy(const std::string& path, const kyr3_api::SegySettingsAbi* settings) {
    const auto [directory, name] = directoryAndName(path);
    // Named locals, because the export gets raw pointers into these buffers and they have to live
    // until it returns.
    const exports::Bytes d = exports::encodeArgument(directory), n = exports::encodeArgument(name);
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    const char* operation = settings ? "ParseSEGYHeaderWithOptions" : "ParseSEGYHeader";
    if (settings) {
        const exports::Bytes s = exports::encodeArgument(*settings);
        length = zelo_parse_segy_header_with_options(s.data(), s.size(), d.data(), d.size(), n.data(), n.size(), &out);
    } else {
        length = zelo_parse_segy_header_with_default_settings(d.data(), d.size(), n.data(), n.size(), &out);
    }
    auto summary = exports::decodeEnvelope<SegyHeaderSummary>(operation, exports::takeEnvelope(operation, length, out));
    // Read from the file only if the summary has no value, so one that the core does deliver is
    // kept.
    if (summary.bin_header.extended_sample_interval == 0)
        summary.bin_header.extended_sample_interval = extendedSampleInterval(path, summary);
    return summary;
}

// Constrained attributes are reported as plain text. The switch has no default, so a compiler can
// warn when the enum gains a value; until it is handled, such a value ends as Unknown.
DataType attributeType(kyr3_api::AttributeDataTypeAbi type) {
    using A = kyr3_api::AttributeDataTypeAbi;
    switch (type) {
        case A::Int: return DataType::Int64;
        case A::Float: return DataType::Double;
        case A::Bool: return DataType::Bool;
        case A::String:
        case A::Constrained: return DataType::Text;
        case A::Color: return DataType::Color;
        case A::TimeStamp: return DataType::Date;
        case A::Unknown: break;
    }
    return DataType::Unknown;
}

// Holds no state: each call encodes its arguments, runs one scan in the core and builds a new
// record, so nothing carries over between calls.
class CoreFileOperations : public FileOperations {
public:
    SEGYInfoPtr ParseSEGYHeader(const std::string& path) override {
        auto info = boost::make_shared<SEGYInfo>();
        // Stored so that the returned record can be edited and handed to
        // `ParseSEGYHeaderWithOptions`, which takes the path from it.
        info->file_path = path;
        fillFromSummary(*info, scanSegy(path, nullptr));
        return info;
    }

    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo& settings) override {
        const auto abi = SegySettingsOf(settings);
        // Starts from a copy, so the overrides and their flags survive into the result while the
        // caller's record stays unchanged.
        auto info = boost::make_shared<SEGYInfo>(settings);
        fillFromSummary(*info, scanSegy(settings.file_path, &abi));
        return info;
    }

    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string& path, int fileType,
                                                         Geometry::GeometryTypes geometryType) override {
        const auto format = GeometryFileFormat(fileType);
        // The file type and the geometry type are both checked before the core is called, so an
        // unsupported request fails without reading the file.
        if (!format) throw ex::KYRInvalidArgument("Files of type " + std::to_string(fileType) + " cannot be read.", 1);
        const auto wire = featureType(geometryType);
        const auto [directory, name] = directoryAndName(path);
        const std::array<exports::Bytes, 4> buffers{exports::encodeArgument(*format), exports::encodeArgument(wire),
                                                    exports::encodeArgument(directory), exports::encodeArgument(name)};
        std::uint8_t* out = nullptr;
        const std::size_t length =
            zelo_parse_feature_header2(buffers[0].data(), buffers[0].size(), buffers[1].data(), buffers[1].size(),
                                       buffers[2].data(), buffers[2].size(), buffers[3].data(), buffers[3].size(), &out);
        const auto headers = exports::decodeEnvelope<std::vector<kyr3_api::parser_api::ParsedHeaderAbi>>(
            "ParseGeneralFeatureHeader", exports::takeEnvelope("ParseGeneralFeatureHeader", length, out));
        auto list = boost::make_shared<ParsedFeatureHeaderList>();
        // The result has at most one entry. A file with three point sets and one line, asked for
        // point sets, gives a single header with `featureCount` 3; if nothing matches, the list is
        // empty.
        for (const auto& header : headers) {
            // Only the features of the asked kind count.
            if (header.feature_type != wire) continue;
            ParsedFeatureHeader parsed;
            parsed.geometryType = geometryType;
            parsed.featureCount = 1;
            for (const auto& attribute : header.attributes) {
                ParsedFeatureHeader::Attribute a;
                a.desc = boost::make_shared<TableAttributeDesc>();
                a.desc->name = attribute.name;
                a.desc->type = attributeType(attribute.data_type);
                // Keyed by name, so of two attributes with the same name the later one remains.
                parsed.attributes[attribute.name] = a;
            }
            if (header.srs) {
                // Codes that are zero or negative count as not given and leave `epsgCode` at its
                // default.
                if (header.srs->epsg && *header.srs->epsg > 0) parsed.epsgCode = std::uint32_t(*header.srs->epsg);
                if (header.srs->proj4) parsed.proj4 = *header.srs->proj4;
            }
            // The features of one file share one header.
            if (list->empty()) list->push_back(std::move(parsed));
            else ++list->front().featureCount;
        }
        return list;
    }

private:
    static kyr3_api::FeatureTypeAbi featureType(Geometry::GeometryTypes type) {
        using G = Geometry::GeometryTypes;
        using W = kyr3_api::FeatureTypeAbi;
        switch (type) {
            case G::PointSet: return W::PointSet;
            case G::MultiLine: return W::MultiLine;
            case G::Tin: return W::Tin;
            case G::Tetrahedral: return W::Tetrahedral;
            case G::Voxet: return W::Voxet;
            case G::SGrid: return W::SGrid;
            case G::Profile: return W::Profile;
            case G::ElevationGrid: return W::ElevationGrid;
            case G::Segy2D: return W::Segy2D;
            case G::Segy3D: return W::Segy3D;
            default: break;
        }
        throw ex::KYRInvalidArgument("Unknown geometry type " + std::to_string(int(type)) + ".", 1);
    }
};

}  // namespace

std::shared_ptr<FileOperations> makeCoreFileOperations() { return std::make_shared<CoreFileOperations>(); }

}  // namespace KYR::ClientUtils
