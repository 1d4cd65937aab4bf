// Lines that readers pass over without an error are reported once: one warning naming the first
// such line and their count (FDSN lines whose time or position does not read, CPT lines after the
// table, stratigraphic classifications out of layout); none when nothing is passed over.

#include <gtest/gtest.h>

#include <functional>

#include "kyr_parsers/fdsn/reader.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "mesh_files/mesh_files.hpp"
#include "support/warnings.hpp"

namespace kyr_parsers {
namespace {

using mesh_test::Dir;

using test_support::warnings;

TEST(SkippedLines, OneWarningWithTheFirstLineAndTheCount) {
  const std::string ok = "a|2012-04-12T07:15:48.5Z|1|1|1||||||||\n";
  const std::string head = "<!DOCTYPE classification>\n<classifications>";
  const std::string good_class =
      "\n<classification>\n<name>A</name>\n<elements>\n<element><code>1</code><color>#010101</color><name>a</name>"
      "</element>\n</elements>\n</classification>";
  // No blank between the last element and "</elements>".
  const std::string bad_class =
      "\n<classification>\n<name>B</name>\n<elements>\n<element><code>1</code><color>#010101</color><name>b</name>"
      "</element></elements>\n</classification>";
  struct Case {
    const char* label;
    std::string file, text;
    std::function<void(const Dir&, const std::string&)> read;
    std::vector<std::string> want; // parts of the one warning; empty: no warning
  };
  const auto fdsn = [](const Dir& d, const std::string& f) {
    ASSERT_TRUE(parse_file_in_memory(fdsn::FdsnParser(), d.source(), f));
  };
  const auto cpt = [](const Dir& d, const std::string& f) { ASSERT_TRUE(xml_colormap::cpt::parse_map(d.path(), f)); };
  const auto strat = [](const Dir& d, const std::string& f) {
    ASSERT_TRUE(xml_colormap::stratmap::parse_map(d.path(), f));
  };
  const std::vector<Case> cases = {
      {"FDSN", "e.txt", ok + "b|2012-04-12T07:15:48.|1|1|1||||||||\n" + ok + "c|x|1|1|1||||||||\n", fdsn,
       {"e.txt", "2 line(s)", "b|2012-04-12T07:15:48.|"}},
      {"FDSN, nothing skipped", "e.txt", ok + "\n" + ok, fdsn, {}},
      // A comment line after the segments is passed over (B, F and N lines may follow it): the
      // warning counts and quotes the segment lines after it.
      {"CPT", "t.cpt", "0 1 1 1 1 2 2 2\n# later\n\n1 2 2 2 2 3 3 3\n2 3 3 3 3 4 4 4\n", cpt,
       {"t.cpt", "2 line(s)", "\"1 2 2 2 2 3 3 3\""}},
      {"CPT, nothing after", "t.cpt", "0 1 1 1 1 2 2 2\nB 0 0 0\n \n", cpt, {}},
      {"classifications", "s.xml", head + good_class + bad_class + good_class + "\n</classifications>", strat,
       {"s.xml", "2 classification(s)", "line 9"}},
      {"classifications, all read", "s.xml", head + good_class + "\n</classifications>", strat, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Dir dir;
    dir.write(c.file, c.text);
    const auto got = warnings([&] { c.read(dir, c.file); });
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << got.front();
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    for (const auto& part : c.want) EXPECT_NE(got[0].find(part), std::string::npos) << got[0] << " lacks " << part;
  }
}

} // namespace
} // namespace kyr_parsers
