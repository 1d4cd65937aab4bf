// The bodies of the exported dynamic colour scale functions: the frame around each operation;
// none opens a span of its own.

#include "kyr3_api/dynamic_color_scales/ffi.hpp"

#include "kyr3_api/dynamic_color_scales/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::dynamic_color_scales {

namespace f = ::kyr3_api::frame;
using Bytes = const std::uint8_t*;
using Intervals = std::optional<std::vector<NewDynamicColorValueInterval>>;
using Quanta = std::optional<std::vector<NewDynamicColorValueQuantum>>;
using Constraint = std::optional<ConstraintDynamicColorScaleInfo>;

// Inputs other than the client cross this boundary as a pointer and a byte length, even the 64-bit
// id, which is not passed as an integer. The type given to f::arg names what the bytes stand for
// and has to agree with the operation's parameter at that position. The function is noexcept, so
// an exception that got past the frame would end the program through std::terminate instead of
// reaching the caller.
std::size_t ffi_get_dynamic_colorscale2(KyrClient* client, Bytes id, std::size_t id_len, std::uint8_t** out) noexcept {
  // The operation is passed by address to a template, so its name has to stand for one function: a
  // second overload would leave the template unable to tell which is meant.
  return f::run_with_unspanned(client, out, &get_dynamic_colorscale2, f::arg<std::int64_t>(id, id_len));
}

// Has no inputs beyond the client. The operation gathers the server's stream into one vector
// first, so the scales come back together as one result, not one at a time.
std::size_t ffi_list_dynamic_colorscales2(KyrClient* client, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &list_dynamic_colorscales2);
}

std::size_t ffi_drop_dynamic_colorscale2(KyrClient* client, Bytes id, std::size_t id_len, std::uint8_t** out) noexcept {
  // The operation yields a Status, without a value, yet it goes through the same frame call and
  // the same out pointer as those that yield a record.
  return f::run_with_unspanned(client, out, &drop_dynamic_colorscale2, f::arg<std::int64_t>(id, id_len));
}

// The ten pointer and length pairs follow the order of the operation's parameters after the
// client. All pointers here share one type and all lengths another, so two swapped pairs still
// compile. A new field needs the same place in this signature, in the f::arg list and in
// insert_dynamic_colorscale2.
std::size_t ffi_insert_dynamic_colorscale2(KyrClient* client, Bytes label, std::size_t label_len, Bytes ndv_color,
                                           std::size_t ndv_color_len, Bytes scale_type, std::size_t scale_type_len,
                                           Bytes regex, std::size_t regex_len, Bytes ndv_color_dominates,
                                           std::size_t ndv_color_dominates_len, Bytes ndv_label,
                                           std::size_t ndv_label_len, Bytes access_level, std::size_t access_level_len,
                                           Bytes interval_dcv, std::size_t interval_dcv_len, Bytes quantum_dcv,
                                           std::size_t quantum_dcv_len, Bytes constraint_info,
                                           std::size_t constraint_info_len, std::uint8_t** out) noexcept {
  // C++ leaves the evaluation order of these f::arg calls unspecified, so none may depend on
  // another having run. The label, regex and ndv_label arguments are all strings, so the compiler
  // cannot notice if they trade places.
  return f::run_with_unspanned(
      client, out, &insert_dynamic_colorscale2, f::arg<std::string>(label, label_len),
      f::arg<Color>(ndv_color, ndv_color_len), f::arg<DynamicColorScaleTypeAbi>(scale_type, scale_type_len),
      f::arg<std::string>(regex, regex_len), f::arg<bool>(ndv_color_dominates, ndv_color_dominates_len),
      f::arg<std::string>(ndv_label, ndv_label_len), f::arg<WebAccessLevelAbi>(access_level, access_level_len),
      f::arg<Intervals>(interval_dcv, interval_dcv_len), f::arg<Quanta>(quantum_dcv, quantum_dcv_len),
      f::arg<Constraint>(constraint_info, constraint_info_len));
}

// The id comes first, then the same ten pairs as for the insertion, so the two signatures have to
// change together. A caller that wants to change only the regex still passes the label, colours
// and other required values, because the operation writes them all into its request.
std::size_t ffi_update_dynamic_colorscale2(KyrClient* client, Bytes id, std::size_t id_len, Bytes label,
                                           std::size_t label_len, Bytes ndv_color, std::size_t ndv_color_len,
                                           Bytes scale_type, std::size_t scale_type_len, Bytes regex,
                                           std::size_t regex_len, Bytes ndv_color_dominates,
                                           std::size_t ndv_color_dominates_len, Bytes ndv_label,
                                           std::size_t ndv_label_len, Bytes access_level, std::size_t access_level_len,
                                           Bytes interval_dcv, std::size_t interval_dcv_len, Bytes quantum_dcv,
                                           std::size_t quantum_dcv_len, Bytes constraint_info,
                                           std::size_t constraint_info_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(
      client, out, &update_dynamic_colorscale2, f::arg<std::int64_t>(id, id_len), f::arg<std::string>(label, label_len),
      f::arg<Color>(ndv_color, ndv_color_len), f::arg<DynamicColorScaleTypeAbi>(scale_type, scale_type_len),
      f::arg<std::string>(regex, regex_len), f::arg<bool>(ndv_color_dominates, ndv_color_dominates_len),
      f::arg<std::string>(ndv_label, ndv_label_len), f::arg<WebAccessLevelAbi>(access_level, access_level_len),
      f::arg<Intervals>(interval_dcv, interval_dcv_len), f::arg<Quanta>(quantum_dcv, quantum_dcv_len),
      f::arg<Constraint>(constraint_info, constraint_info_len));
}

std::size_t ffi_kyrr_parse_xml_colormaps_as_scales2(Bytes folder, std::size_t folder_len, Bytes file_name,
                                                    std::size_t file_name_len, Bytes scale_type,
                                                    std::size_t scale_type_len, std::uint8_t** out) noexcept {
  // No server is involved, so this takes the frame call without a client. The file name is a
  // required string here, while ffi_write_xml_colorscale2 accepts an absent one.
  return f::run_unspanned(out, &parse_xml_colormaps_as_scales2, f::arg<std::string>(folder, folder_len),
                          f::arg<std::string>(file_name, file_name_len),
                          f::arg<DynamicColorScaleTypeAbi>(scale_type, scale_type_len));
}

std::size_t ffi_write_xml_colorscale2(Bytes name, std::size_t name_len, Bytes scale_type, std::size_t scale_type_len,
                                      Bytes intervals, std::size_t intervals_len, Bytes quanta, std::size_t quanta_len,
                                      Bytes folder, std::size_t folder_len, Bytes file_name, std::size_t file_name_len,
                                      Bytes file_kind, std::size_t file_kind_len, std::uint8_t** out) noexcept {
  // Intervals and quanta are plain vectors here, not the optionals of insertion and update: a
  // caller with intervals alone still passes quanta, as an empty vector. Only the file name may be
  // absent.
  return f::run_unspanned(out, &write_xml_colorscale2, f::arg<std::string>(name, name_len),
                          f::arg<DynamicColorScaleTypeAbi>(scale_type, scale_type_len),
                          f::arg<std::vector<NewDynamicColorValueInterval>>(intervals, intervals_len),
                          f::arg<std::vector<NewDynamicColorValueQuantum>>(quanta, quanta_len),
                          f::arg<std::string>(folder, folder_len),
                          f::arg<std::optional<std::string>>(file_name, file_name_len),
                          f::arg<ColormapFileKindAbi>(file_kind, file_kind_len));
}

} // namespace kyr3_api::dynamic_color_scales
