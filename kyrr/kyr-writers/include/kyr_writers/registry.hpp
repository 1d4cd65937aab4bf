#pragma once
// The writers of this build, one record per file format. A format's folder (src/<format>/)
// defines `register_format(WriterRegistry&)`, which adds its records, and the list in
// src/formats.cpp names the folder once; the dispatch only asks the registry.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr_helper/format_registry.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers {

using kyr_helper::FileFormat;

/// Makes a format's writer object from the caller's writer options (the alternative of the
/// record's `options_tag`).
using WriterFactory = std::function<Result<std::unique_ptr<GeometryWriter>>(const WriterOptionsAbi&)>;

/// A writer format: its FileFormat, its name, the extensions of the main files it writes
/// (without "."), the exchanged tag of its alternative of WriterOptionsAbi, and the factory of
/// its writer object.
struct WriterFormat {
  FileFormat format = FileFormat::SFS;
  std::string_view name;
  std::vector<std::string_view> extensions;
  std::size_t options_tag = 0;
  WriterFactory make;
};

/// The exchanged tag of an alternative of WriterOptionsAbi.
template <typename T>
  requires(WriterOptionsAbi::kIsAlternative<T>)
constexpr std::size_t writer_options_tag() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t tag = 0;
    ((std::is_same_v<T, std::variant_alternative_t<I, WriterOptionsAbi::Variant>> ? (tag = I, true) : false) || ...);
    return tag;
  }(std::make_index_sequence<WriterOptionsAbi::kVariantCount>{});
}

using WriterRegistry = kyr_helper::FormatRegistry<WriterFormat>;

/// An empty writer registry ("writer" in its errors).
WriterRegistry make_writer_registry();

/// Adds the formats of every writer folder of this build.
void register_writer_formats(WriterRegistry& registry);

/// The writers of this build (made once, on first use).
const WriterRegistry& writer_registry();

} // namespace kyr_writers
