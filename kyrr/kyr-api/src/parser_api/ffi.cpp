// The bodies of the exported parsing functions: the frame without a handle around each
// operation. The feature header export opens no span of its own (the reader's spans stand).

#include "kyr3_api/parser_api/ffi.hpp"

#include "kyr3_api/frame.hpp"
#include "kyr3_api/parser_api/operations.hpp"

namespace kyr3_api::parser_api {

namespace f = ::kyr3_api::frame;
using Opt = std::optional<std::string>;

// Each pointer and length pair describes one argument's bytes, and `f::arg` names the type they
// stand for. The function is `noexcept` like the others here: an exception that got past the frame
// would end the process instead of running into the foreign caller.
std::size_t ffi_parse_feature_header2(const std::uint8_t* file_format, std::size_t file_format_len,
                                      const std::uint8_t* feature_type, std::size_t feature_type_len,
                                      const std::uint8_t* directory, std::size_t directory_len,
                                      const std::uint8_t* file_name, std::size_t file_name_len,
                                      std::uint8_t** out) noexcept {
  // The arguments must follow the parameter order of `parse_feature_header2`. The directory and
  // the file name have the same type, so exchanging them would still compile and look for the
  // wrong path.
  return f::run_unspanned(out, &parse_feature_header2, f::arg<FileFormat>(file_format, file_format_len),
                          f::arg<FeatureTypeAbi>(feature_type, feature_type_len),
                          f::arg<std::string>(directory, directory_len),
                          f::arg<std::string>(file_name, file_name_len));
}

// Takes the same four arguments as the plain header export, followed by three options.
std::size_t ffi_parse_gdal_header_with_options2(const std::uint8_t* file_format, std::size_t file_format_len,
                                                const std::uint8_t* feature_type, std::size_t feature_type_len,
                                                const std::uint8_t* directory, std::size_t directory_len,
                                                const std::uint8_t* file_name, std::size_t file_name_len,
                                                const std::uint8_t* first_option, std::size_t first_option_len,
                                                const std::uint8_t* second_option, std::size_t second_option_len,
                                                const std::uint8_t* third_option, std::size_t third_option_len,
                                                std::uint8_t** out) noexcept {
  // The three options are read as optional strings, so an option that was not given stays distinct
  // from one given as an empty string. The quoted name is handed to the frame separately from the
  // function and has to be changed along with it.
  return f::run(out, kHelperTarget, "parse_gdal_header_with_options2", &parse_gdal_header_with_options2,
                f::arg<FileFormat>(file_format, file_format_len),
                f::arg<FeatureTypeAbi>(feature_type, feature_type_len),
                f::arg<std::string>(directory, directory_len), f::arg<std::string>(file_name, file_name_len),
                f::arg<Opt>(first_option, first_option_len), f::arg<Opt>(second_option, second_option_len),
                f::arg<Opt>(third_option, third_option_len));
}

// Takes neither a format nor a feature type: SEG-Y headers have operations of their own, and
// `parse_feature_header2` refuses those formats.
std::size_t ffi_parse_segy_header_with_default_settings(const std::uint8_t* directory, std::size_t directory_len,
                                                        const std::uint8_t* file_name, std::size_t file_name_len,
                                                        std::uint8_t** out) noexcept {
  return f::run(out, kHelperTarget, "parse_segy_header_with_default_settings",
                &parse_segy_header_with_default_settings, f::arg<std::string>(directory, directory_len),
                f::arg<std::string>(file_name, file_name_len));
}

std::size_t ffi_parse_segy_header_with_options(const std::uint8_t* settings, std::size_t settings_len,
                                               const std::uint8_t* directory, std::size_t directory_len,
                                               const std::uint8_t* file_name, std::size_t file_name_len,
                                               std::uint8_t** out) noexcept {
  // The settings come first here, before the directory and the file name, as the operation
  // declares them.
  return f::run(out, kHelperTarget, "parse_segy_header_with_options", &parse_segy_header_with_options,
                f::arg<SegySettingsAbi>(settings, settings_len), f::arg<std::string>(directory, directory_len),
                f::arg<std::string>(file_name, file_name_len));
}

// All input comes in one encoded request record, unlike the header exports with one pair for each
// argument. It also passes `kTarget` where the spanned header exports pass `kHelperTarget`.
std::size_t ffi_parse_feature2(const std::uint8_t* request, std::size_t request_len, std::uint8_t** out) noexcept {
  return f::run(out, kTarget, "parse_feature2", &parse_feature2, f::arg<ParseRequestAbi>(request, request_len));
}

} // namespace kyr3_api::parser_api
