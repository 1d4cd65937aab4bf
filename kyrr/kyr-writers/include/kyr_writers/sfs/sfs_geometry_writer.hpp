#pragma once
// The SFS and SFSPLUS writers of the writer selection: the whole geometry is loaded from the
// source, merged into one geometry and written by write_sfs_with_properties.

#include <string>

#include "kyr_writers/writer.hpp"

namespace kyr_writers::sfs {

class SfsGeometryWriter final : public GeometryWriter {
public:
  /// `plus`: SFSPLUS (nets and the property file) instead of SFS.
  explicit SfsGeometryWriter(bool plus) : plus_(plus) {}
  /// "SfsWriter" or "SfsPlusWriter".
  std::string debug_text() const override;
  /// The target is not touched before the geometry is complete.
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  bool plus_;
};

} // namespace kyr_writers::sfs
