#pragma once
// The faces of one file whose cut into triangles found a fault, gathered while the file is read
// and told in one warning per kind of fault, naming the file and the faces.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_parsers::detail {

class FaceCutFaults {
public:
  /// Notes the fault of the face at `place` ("line 12", "cell 3", "#40"); a cut without fault is
  /// not noted.
  void note(kyr_geometryhelper::PolygonCutFault fault, bool left_out, std::string_view place);
  /// Warns under `target`, once per kind of fault, with the file and the first faces of that kind.
  void tell(std::string_view target, std::string_view file_name) const;
  bool empty() const { return faults_.empty(); }
  /// How many of the noted faces were left out.
  std::size_t left_out() const;
  /// What was left out and why, per kind of fault: "3 faces with a ring that crosses itself
  /// (line 4, line 9, line 12)".
  std::string left_out_text() const;

private:
  struct Faces {
    std::size_t count = 0, left_out = 0;
    std::vector<std::string> places; // the first few
  };
  std::map<kyr_geometryhelper::PolygonCutFault, Faces> faults_;
};

} // namespace kyr_parsers::detail
