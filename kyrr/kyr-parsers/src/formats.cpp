// The reader formats of this build: one line per format folder (src/<format>/), whose
// `register_format` adds the folder's formats to the registry.
#define KYR_READER_FORMATS(X) \
  X(sfs)                       \
  X(gocad)                     \
  X(segy)                      \
  X(picked_segy_horizons)      \
  X(vtk)                       \
  X(profile_parser)            \
  X(obj)                       \
  X(stl)                       \
  X(x3dombinary)               \
  X(fdsn)                      \
  X(sax_quake)                 \
  X(gdal_based)                \
  X(netcdf)                    \
  X(geoh5)                     \
  X(surpac)                    \
  X(isatis)                    \
  X(ifc)                       \
  X(resqml)

#include "kyr_parsers/registry.hpp"
#include "kyr_helper/reader_warnings.hpp"

// Declares the folder's register_format in its own namespace: X(stl) yields
// kyr_parsers::stl::register_format. It opens a namespace, so it has to be expanded at file scope,
// and a listed folder that defines no such function fails at link time.
#define KYR_DECLARE_READER_FORMAT_(folder)                                                         \
  namespace kyr_parsers::folder {                                                                  \
  void register_format(ReaderRegistry& registry);                                                  \
  }
KYR_READER_FORMATS(KYR_DECLARE_READER_FORMAT_)
#undef KYR_DECLARE_READER_FORMAT_

namespace kyr_parsers {

ReaderRegistry make_reader_registry() { return ReaderRegistry("reader"); }

// The calls run in the order of the list, on whichever registry is passed in.
void register_reader_formats(ReaderRegistry& registry) {
#define KYR_REGISTER_READER_FORMAT_(folder) folder::register_format(registry);
  KYR_READER_FORMATS(KYR_REGISTER_READER_FORMAT_)
#undef KYR_REGISTER_READER_FORMAT_
}

// The registry is built on the first call. Initialising a local static is thread-safe in C++, so
// concurrent first callers wait for one build and then share the same constant registry.
const ReaderRegistry& reader_registry() {
  static const ReaderRegistry registry = [] {
    ReaderRegistry r = make_reader_registry();
    register_reader_formats(r);
    return r;
  }();
  return registry;
}

// A format that the registry does not find returns the lookup's error before the record is used.
Result<std::unique_ptr<FileParser>> make_file_parser(FileFormat format, const ReaderOptions& options) {
  KYR_TRY(const ReaderFormat* record, reader_registry().find(format));
  return record->make(options);
}

Result<std::vector<GeometryFileHeader>> read_file_headers(FileFormat format, const FileSource& source,
                                                          std::string_view file_name,
                                                          const HeaderRequest& request) {
  KYR_TRY(const ReaderFormat* record, reader_registry().find(format));
  // A header reader is optional for a format: one registered without it is reported as not
  // available here, although make_file_parser may still build its parser.
  if (!record->read_header) return kyr_helper::fail(kyr_helper::FormatNotAvailable{format, "header reader"});
  const kyr_helper::tracing::ReadingFile reading(file_name);
  return record->read_header(source, file_name, request);
}

} // namespace kyr_parsers
