// Colour palette tables made by GMT (makecpt in its continuous, stepped, categorical, hinged and
// cyclic forms, with colours as r/g/b, h-s-v, c/m/y/k, names and #rrggbb) and tables written by
// hand (B, F and N lines, comments, scientific notation, negative and fractional values): read by
// our reader, evaluated by the colour map as the import builds it, compared with GMT's own colour
// of each value (gmt_cpt.py says how GMT is asked).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/color/value_text.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "support/scripted_fixtures.hpp"

#ifndef KYR_PARSERS_TESTS_DIR
#error "KYR_PARSERS_TESTS_DIR names the folder of xml_colormap/gmt_cpt.py"
#endif

namespace kyr_parsers::xml_colormap {
namespace {

namespace fs = std::filesystem;
namespace kc = kyr_geometry::color;

const std::string kScript = std::string(KYR_PARSERS_TESTS_DIR) + "/xml_colormap/gmt_cpt.py";

const fs::path& fixtures() { return test_support::scripted_fixtures(kScript, "kyr-gmt-cpt"); }

/// One value and GMT's colour bytes for it.
struct Looked {
  std::string z;
  int rgb[3];
};

std::vector<Looked> gmt_answers(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Looked> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    Looked l;
    s >> l.z >> l.rgb[0] >> l.rgb[1] >> l.rgb[2];
    out.push_back(l);
  }
  return out;
}

/// The continuous map the colour-map import makes of the reader's map: each entry's label is its
/// position.
kc::Colormap evaluated(const ImportedColormap& map) {
  std::vector<kc::ColormapInterval> intervals;
  for (const auto& q : map.quanta) {
    auto v = kc::parse_number_text(q.label.value_or(""));
    if (!v) throw std::runtime_error("the entry label \"" + q.label.value_or("") + "\" is not a number");
    intervals.push_back({*v, q.color});
  }
  return kc::colormap_new(0, map.name, map.nodata_color, "", 0, false, std::move(intervals));
}

int byte(float c) { return static_cast<int>(std::lround(c * 255.0f)); }

/// Where our colour of a value differs from GMT's by more than one step of 1/255.
std::string mismatches(const kc::Colormap& map, const std::vector<Looked>& answers) {
  std::string out;
  for (const auto& a : answers) {
    const double z = a.z == "NaN" ? std::nan("") : std::stod(a.z);
    const kc::Color c = map.continuous_color(z);
    const int ours[3] = {byte(c.r), byte(c.g), byte(c.b)};
    for (int k = 0; k < 3; ++k)
      if (std::abs(ours[k] - a.rgb[k]) > 1) {
        out += "\n  z " + a.z + ": ours " + std::to_string(ours[0]) + "/" + std::to_string(ours[1]) + "/" +
               std::to_string(ours[2]) + ", GMT " + std::to_string(a.rgb[0]) + "/" + std::to_string(a.rgb[1]) + "/" +
               std::to_string(a.rgb[2]);
        break;
      }
  }
  return out;
}

// Every case of the script, each value of it: the colour is GMT's, to one step of 1/255.
TEST(GmtColours, EveryTableColoursEachValueAsGmtDoes) {
  if (fixtures().empty()) GTEST_SKIP() << "gmt is missing";
  std::size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(fixtures())) {
    if (entry.path().extension() != ".cpt") continue;
    ++cases;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto maps = cpt::parse_map(fixtures(), name);
    ASSERT_TRUE(maps) << maps.error().display();
    ASSERT_EQ(maps->size(), 1u);
    const auto answers = gmt_answers(fs::path(entry.path()).replace_extension(".gmt"));
    ASSERT_FALSE(answers.empty());
    try {
      EXPECT_EQ(mismatches(evaluated(maps->front()), answers), "");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(cases, 15u);
}

} // namespace
} // namespace kyr_parsers::xml_colormap
