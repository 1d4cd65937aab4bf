// The bodies of the exported feature functions, one per entry of the export list, and the
// conversion's body, which needs no client.

#include "kyr3_api/feature_api/ffi.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/frame.hpp"

namespace kyr3_api::feature_api {

// The client type is given to the export list through a macro because a macro body is replaced
// where it is used: KYR3_FFI_CLIENT has to be defined while the list below expands, and is
// undefined right after it so that the name does not leak into later code.
#define KYR3_FFI_CLIENT KyrClient
KYR3_FEATURE_EXPORTS(KYR3_FFI_DEF1, KYR3_FFI_DEF2, KYR3_FFI_DEF3, KYR3_FFI_DEF4, KYR3_FFI_DEF5)
#undef KYR3_FFI_CLIENT

std::size_t ffi_convert_file(const std::uint8_t* input_dir, std::size_t input_dir_len, const std::uint8_t* input_file,
                             std::size_t input_file_len, const std::uint8_t* input_format, std::size_t input_format_len,
                             const std::uint8_t* output_dir, std::size_t output_dir_len,
                             const std::uint8_t* output_format, std::size_t output_format_len,
                             const std::uint8_t* source_srs, std::size_t source_srs_len, const std::uint8_t* target_srs,
                             std::size_t target_srs_len, std::uint8_t** out) noexcept {
  using frame::arg;
  // Each length belongs to the pointer just before it. Most arguments share the type std::string
  // or FileFormat, so two swapped ones, such as the input and output directory, would still
  // compile. Only the two SRS texts are decoded as optionals.
  return frame::run(out, kTarget, "convert_file", &convert_file, arg<std::string>(input_dir, input_dir_len),
                    arg<std::string>(input_file, input_file_len), arg<FileFormat>(input_format, input_format_len),
                    arg<std::string>(output_dir, output_dir_len), arg<FileFormat>(output_format, output_format_len),
                    arg<std::optional<std::string>>(source_srs, source_srs_len),
                    arg<std::optional<std::string>>(target_srs, target_srs_len));
}

} // namespace kyr3_api::feature_api
