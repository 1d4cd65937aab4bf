#pragma once
// The file writer of downloaded features over the writer registry of the core: each geometry a
// connection hands over becomes a geometry of the core's model and is written by the format's
// registered writer. Install it with `FeatureFileWriter::install`.

#include "kyr_api-3/network_interface.h"

namespace KYR::ClientUtils {

class RegistryFileWriter : public FeatureFileWriter {
public:
    /// Writes into a staging folder inside `directory` and moves the files into place only when
    /// the whole output was written; names that already exist there are replaced.
    std::vector<std::string> write(const std::string& directory, const std::string& stem, RequestFormats format,
                                   const std::vector<Geometry::ClientGeometry>& geometries,
                                   const WriterOptionsPtr& options) override;
};

}  // namespace KYR::ClientUtils
