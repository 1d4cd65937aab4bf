// The SFS and SFSPLUS writers in the writer registry.

#include "kyr_writers/registry.hpp"
#include "kyr_writers/sfs/sfs_geometry_writer.hpp"

namespace kyr_writers::sfs {

void register_format(WriterRegistry& registry) {
  for (const bool plus : {false, true}) {
    // The lambda copies plus because the loop variable ends with each pass, and a factory called
    // later still needs its value. It ignores the options argument, so the flag alone tells the
    // two writers apart.
    registry.add(WriterFormat{
        plus ? FileFormat::SFSPLUS : FileFormat::SFS,
        plus ? "SFSPLUS" : "SFS",
        {plus ? "SFSP" : "SFS"},
        plus ? writer_options_tag<writer_options::SfsPlus>() : writer_options_tag<writer_options::Sfs>(),
        [plus](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
          return std::make_unique<SfsGeometryWriter>(plus);
        },
    });
  }
}

} // namespace kyr_writers::sfs
