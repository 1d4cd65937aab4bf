// The writer formats of this build: one line per format folder (src/<format>/), whose
// `register_format` adds the folder's formats to the registry.
#define KYR_WRITER_FORMATS(X) \
  X(sfs) \
  X(gocad) \
  X(gltf) \
  X(netcdf) \
  X(isatis) \
  X(usd) \
  X(csv)

#include "kyr_writers/registry.hpp"

#define KYR_DECLARE_WRITER_FORMAT_(folder)                                                         \
  namespace kyr_writers::folder {                                                                  \
  void register_format(WriterRegistry& registry);                                                  \
  }
KYR_WRITER_FORMATS(KYR_DECLARE_WRITER_FORMAT_)
#undef KYR_DECLARE_WRITER_FORMAT_

namespace kyr_writers {

WriterRegistry make_writer_registry() { return WriterRegistry("writer"); }

void register_writer_formats(WriterRegistry& registry) {
#define KYR_REGISTER_WRITER_FORMAT_(folder) folder::register_format(registry);
  KYR_WRITER_FORMATS(KYR_REGISTER_WRITER_FORMAT_)
#undef KYR_REGISTER_WRITER_FORMAT_
}

const WriterRegistry& writer_registry() {
  static const WriterRegistry registry = [] {
    WriterRegistry r = make_writer_registry();
    register_writer_formats(r);
    return r;
  }();
  return registry;
}

} // namespace kyr_writers
