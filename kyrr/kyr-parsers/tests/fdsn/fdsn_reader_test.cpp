// The FDSN event reader: column forms, times, skipped and malformed lines, the header, and the
// same point set through the upload sinks.

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/event_times.hpp"
#include "kyr_parsers/fdsn/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "polyload/text.hpp"
#include "mesh_files/mesh_files.hpp"
#include "kyr_testing/ignoring_sink.hpp"

namespace kyr_parsers::fdsn {
namespace {

using namespace kyr_parsers::mesh_test;
using kyr_geometry::PropertyValueType;

const std::string kLine13 =
    "ev1|2012-04-12T07:15:48.500|48.5|11.25|10|auth|cat|contr|cid|ML|2.5|mauth|Somewhere\n";
const std::string kLine14 =
    "ev2|2012-04-12T09:15:48+02:00|-1|2|-1.5|||||||||earthquake\n";

Result<BufferedGeometry> read(std::string_view text) {
  return parse_file_in_memory(FdsnParser(), cache_of({{"ev.txt", text}}), "ev.txt");
}

std::vector<std::string> names(const BufferedGeometry& g) {
  std::vector<std::string> out;
  for (const auto& p : g.common().properties) out.push_back(p.name);
  return out;
}

TEST(FdsnTimes, Forms) {
  const auto ms = [](std::string_view t) -> std::optional<std::int64_t> {
    auto d = parse_fdsn_time(t);
    if (!d) return std::nullopt;
    return d->millis();
  };
  const std::int64_t base = 1334214948000; // 2012-04-12T07:15:48Z
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> millis;
  };
  const std::vector<Case> cases = {
      {"2012-04-12T07:15:48.500", base + 500},
      {"2012-04-12T07:15:48.5", base + 500},
      {"2012-04-12T07:15:48.123456789", base + 123},
      {"2012-04-12T09:15:48+02:00", base},
      {"2012-04-12T07:15:48Z", base},
      {"2012-04-12 07:15:48z", base},
      {"2012-04-12T07:15:48.25-01:30", base + 250 + 5400000},
      // Whole seconds without a zone, as several event services write them.
      {"2012-04-12T07:15:48", base},
      {"2012-4-2T7:15:48", base - 10 * 86400000ll},
      {"2012-04-12T07:15:48.", std::nullopt},
      {"2012-04-12T07:15:48.1234567890", std::nullopt},
      {"2012-02-30T07:15:48.5", std::nullopt},
      {" 2012-04-12T07:15:48.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ms(c.text), c.millis) << c.text;
  EXPECT_TRUE(parse_rfc3339("2016-12-31T23:59:60Z"));
}

TEST(FdsnReader, TimesInFileAsReadAlone) {
  // The reader takes the common UTC forms in one pass: every edge of that form (leap days, the
  // year 0 and its negative era, before 1970, a leap second, other letters, fields out of range)
  // gives the time the general reading gives, or a skipped line where that gives none.
  const std::vector<std::string> times = {
      "2000-02-29T23:59:59.999Z", "1900-02-29T00:00:00.000Z", "1900-03-01T00:00:00Z",    "0000-01-01T00:00:00.000Z",
      "0000-02-29T12:00:00.000Z", "0000-03-01T00:00:00Z",     "9999-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z",
      "2016-12-31T23:59:60.000Z", "2016-12-31T23:59:60Z",     "2012-04-12T07:15:48.500z", "2012-04-12t07:15:48.500Z",
      "2012-04-12 07:15:48.500Z", "2012-13-01T00:00:00.000Z", "2012-00-01T00:00:00.000Z", "2012-04-00T00:00:00.000Z",
      "2012-04-31T00:00:00.000Z", "2012-04-12T24:00:00.000Z", "2012-04-12T07:60:00.000Z", "2012-04-12T07:15:61.000Z",
      "2012-04-12T07:15:48.5a0Z", "2012-04-12T07:15:48,500Z", "2012-0a-12T07:15:48.500Z", "2012/04/12T07:15:48.500Z",
      "2012-04-12T07:15:48.50Z",  "2012-04-12T07:15:48.5000Z", "2012-04-12T07:15:48+00:00", "+012-04-12T07:15:48.500Z",
  };
  std::string text;
  std::vector<std::int64_t> expected;
  for (std::size_t i = 0; i < times.size(); ++i) {
    text += fmt::format("e{}|{}|1|2|3|||||||||\n", i, times[i]);
    if (auto t = parse_fdsn_time(times[i])) expected.push_back(t->millis());
  }
  auto g = read(text);
  ASSERT_TRUE(g) << g.error().full();
  const auto& read_times = parts(*g)[0].common().properties[1].values.as<PropertyValueType::Timestamp>();
  std::vector<std::int64_t> got;
  for (std::size_t i = 0; i < read_times.len(); ++i) got.push_back(read_times.get_owned(i)->millis());
  EXPECT_EQ(got, expected);
  EXPECT_GE(expected.size(), 14u); // the valid forms above do read
}

TEST(FdsnReader, ThirteenAndFourteenColumns) {
  auto g = read("#EventID|Time|...\n" + kLine13 + "\r\n" + kLine14);
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "ev.txt");
  EXPECT_EQ(names(*g), (std::vector<std::string>{"EventID", "Time", "Author", "Catalog", "Contributor", "ContributorID",
                                                 "MagType", "Magnitude", "MagAuthor", "EventLocationName"}));
  ASSERT_EQ(parts(*g).size(), 1u);
  const auto* ps = parts(*g)[0].get_if<kyr_geometry::PointSet>();
  ASSERT_NE(ps, nullptr);
  // Longitude in x, latitude in y.
  EXPECT_EQ(ps->points, (std::vector<Point>{{11.25, 48.5, -10000}, {2, -1, 1500}}));
  const auto& props = parts(*g)[0].common().properties;
  EXPECT_EQ(*props[0].values.as<PropertyValueType::String>().get(0), "ev1");
  EXPECT_EQ(props[1].values.as<PropertyValueType::Timestamp>().get_owned(0)->millis(), 1334214948500);
  EXPECT_EQ(props[1].values.as<PropertyValueType::Timestamp>().get_owned(1)->millis(), 1334214948000);
  EXPECT_EQ(props[7].values.as<PropertyValueType::Float64>().get_owned(0), 2.5);
  EXPECT_FALSE(props[7].values.as<PropertyValueType::Float64>().get_owned(1));
  EXPECT_EQ(props[2].values.as<PropertyValueType::String>().get(1), nullptr) << "empty text is missing";

  // The 14-column form: EventType; a later 13-column line leaves it missing, an empty column
  // gives an empty text.
  auto typed = read(kLine14 + kLine13 + "ev3|2012-04-12T07:15:48.1|1|1|1|a|b|c|d|e|x|f|g|\n");
  ASSERT_TRUE(typed) << typed.error().full();
  ASSERT_EQ(names(*typed).back(), "EventType");
  const auto& type = parts(*typed)[0].common().properties[10].values.as<PropertyValueType::String>();
  ASSERT_EQ(type.len(), 3u);
  EXPECT_EQ(*type.get(0), "earthquake");
  EXPECT_EQ(type.get(1), nullptr);
  EXPECT_EQ(*type.get(2), "");
  EXPECT_FALSE(parts(*typed)[0].common().properties[7].values.as<PropertyValueType::Float64>().get_owned(2));
}

TEST(FdsnReader, SkippedAndFailingLines) {
  // Read: whole seconds without a zone. Skipped: a time with a point and no fraction, a blank
  // before the latitude, a bad depth, an empty line. Read: a line starting with a blank then "#".
  auto g = read(kLine13 + "a|2012-04-12T07:15:48|1|1|1||||||||\nb|2012-04-12T07:15:48.5| 1|1|1||||||||\n"
                          "c|2012-04-12T07:15:48.5|1|1|x||||||||\nd|2012-04-12T07:15:48.|1|1|1||||||||\n\n"
                          " #|2012-04-12T07:15:48.5|1|1|1||||||||\n");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(parts(*g)[0].get_if<kyr_geometry::PointSet>()->points.size(), 3u);
  EXPECT_EQ(*parts(*g)[0].common().properties[0].values.as<PropertyValueType::String>().get(1), "a");
  EXPECT_EQ(parts(*g)[0].common().properties[1].values.as<PropertyValueType::Timestamp>().get_owned(1)->millis(),
            1334214948000);
  EXPECT_EQ(*parts(*g)[0].common().properties[0].values.as<PropertyValueType::String>().get(2), " #");

  // Each refusal names the file and, where one line is at fault, its number.
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "Empty fdsn file (ev.txt)"},
      {"# only\n#comments\n", "Empty fdsn file (ev.txt)"},
      {"a|b|c|d|e|f|g|h|i|j|k|l\n", "Invalid FDSN file, expected 12 or 13 columns but got 11 (ev.txt, line 1)"},
      {"#c\n\n" + kLine13, "Invalid FDSN file, expected 12 or 13 columns but got 0 (ev.txt, line 2)"},
      {kLine13 + "x|||||||||||||||\n", "Aborting due to malformed line: \"x|||||||||||||||\" (ev.txt, line 2)"},
      {kLine13 + "#c\r\n\n" + kLine13 + "x|y\r\n", "Aborting due to malformed line: \"x|y\" (ev.txt, line 5)"},
      {kLine13 + "\xff\n", "stream did not contain valid UTF-8 (ev.txt, line 2)"},
      // No event reads: refused, never an empty point set.
      {"# header\nb|2012-04-12T07:15:48.5| 1|1|1||||||||\nc|04/12/2012|1|1|1||||||||\n",
       "ev.txt holds no event that can be read: 2 line(s) skipped because their time or position does not read, "
       "the first: \"b|2012-04-12T07:15:48.5| 1|1|1||||||||\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(FdsnReader, ColumnsAtEveryAlignment) {
  // Separators are found sixteen bytes at a time with a last load that overlaps: every offset of
  // the line's end against those loads gives the same columns, and a fourteenth separator
  // anywhere fails the line.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    SCOPED_TRACE(pad);
    const std::string id(pad, 'i');
    const std::string twelve = id + "|2012-04-12T07:15:48.5|1|2|3|a|b|c|d|e|4.5|f|g";
    auto e = parse_fdsn_line(twelve);
    ASSERT_TRUE(e);
    const auto* ev = std::get_if<FdsnEvent>(&*e);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->event_id, id);
    EXPECT_EQ(ev->event_location_name, "g");
    EXPECT_EQ(ev->magnitude, 4.5);
    EXPECT_EQ(ev->event_type, std::nullopt);
    auto typed = parse_fdsn_line(twelve + "|t");
    ASSERT_TRUE(typed);
    EXPECT_EQ(std::get<FdsnEvent>(*typed).event_type, "t");
    EXPECT_FALSE(parse_fdsn_line(twelve + "|t|"));
    EXPECT_FALSE(parse_fdsn_line(id + "||||||||||||||"));
    EXPECT_TRUE(parse_fdsn_line(id + "|||||||||||||"));
    EXPECT_FALSE(parse_fdsn_line(id + "|||||||||||"));
  }
}

TEST(FdsnReader, LongNumbersReadAsTheGeneralReadingReadsThem) {
  // Numbers too long for the short plain form go to from_chars directly when they start with a
  // digit; every form must give the general reading's value, or skip the line where it gives none.
  const std::string_view texts[] = {
      "35.000390000000004", "-35.000390000000004", "+35.000390000000004", "-.50000000000000000",
      "00000000000000000035.5", "123456789012345678901234567890", "1.00000000000000000e2",
      "1.5e400000000000000", "-1.5e400000000000000", "1.0000000000000000e-400", "35.000390000000004x",
      "35.0003900000.00004", "nan(123456789012)", "infinity000000000", "-12345678901234567.",
      "1234567890123456", "-123456789012345.6", "12345678901234567",
  };
  for (std::string_view t : texts) {
    SCOPED_TRACE(t);
    const std::string line = fmt::format("ev|2012-04-12T07:15:48.5|{}|2|3|a|b|c|d|e|{}|f|g", t, t);
    auto e = parse_fdsn_line(line);
    ASSERT_TRUE(e);
    const auto want = polyload::parse_real<double>(t);
    const auto* ev = std::get_if<FdsnEvent>(&*e);
    ASSERT_EQ(ev != nullptr, want.has_value());
    if (!want) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ev->latitude), std::bit_cast<std::uint64_t>(*want));
    ASSERT_TRUE(ev->magnitude);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*ev->magnitude), std::bit_cast<std::uint64_t>(*want));
    // The file reader gives the same point and magnitude; a position beyond the double's range
    // is refused.
    auto g = read(line + "\n");
    if (!std::isfinite(*want)) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), "An event's position is not a finite number (ev.txt, line 1)");
      continue;
    }
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = parts(*g)[0];
    ASSERT_EQ(part.get_if<kyr_geometry::PointSet>()->points.size(), 1u);
    // The latitude column lands in y.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(part.get_if<kyr_geometry::PointSet>()->points[0].y),
              std::bit_cast<std::uint64_t>(*want));
    const auto magnitude = part.common().properties[7].values.as<PropertyValueType::Float64>().get_owned(0);
    ASSERT_TRUE(magnitude);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*magnitude), std::bit_cast<std::uint64_t>(*want));
  }
}

// Numbers at the ends of the double: the largest is read as it is; past it a number reads as an
// infinity of its sign, below the smallest as zero, however many digits it has.
TEST(FdsnReader, NumbersAtTheEdgesOfTheDouble) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, double> cases[] = {
      {"1.7976931348623157e308", kMax},
      {"-1.7976931348623157e308", -kMax},
      {"1.7976931348623159e308", kInf},
      {"-1.8e308", -kInf},
      {"1" + std::string(400, '0'), kInf},
      {"-1" + std::string(400, '0'), -kInf},
      {"0." + std::string(400, '0') + "1", 0.0},
      {std::string(400, '0') + "7", 7.0},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text.substr(0, 30));
    const std::string line = fmt::format("ev|2012-04-12T07:15:48.5|{}|2|3|a|b|c|d|e|{}|f|g", text, text);
    auto e = parse_fdsn_line(line);
    ASSERT_TRUE(e);
    const auto* ev = std::get_if<FdsnEvent>(&*e);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->latitude, want);
    ASSERT_TRUE(ev->magnitude);
    EXPECT_EQ(*ev->magnitude, want);
  }
}

TEST(FdsnReader, ManyLinesReadAsEachLineAlone) {
  // Rows across several value batches and input chunks, with the forms each column can take:
  // skipped lines, comments, CRLF ends, missing and long magnitudes, non-ASCII texts, a line far
  // longer than a chunk. Every row must hold what the line read alone gives.
  std::string text;
  std::vector<std::string> data;
  for (int i = 0; i < 3 * 4096 + 77; ++i) {
    std::string magnitude = i % 5 == 0   ? ""
                            : i % 5 == 1 ? fmt::format("{}", 1.0 + (i % 50) * 0.1)
                            : i % 5 == 2 ? "+2.5e-1"
                            : i % 5 == 3 ? "-0"
                                         : fmt::format("{}.{}", i % 10, i);
    std::string place = i == 5000 ? std::string(100000, 'p') : i % 11 == 0 ? "Z\xc3\xbcrich" : fmt::format("P{}", i % 13);
    std::string line = fmt::format("ev{}|2020-01-{:02}T{:02}:{:02}:{:02}.{}{}|{}|{}|{}|{}|c|{}|id{}|ML|{}|{}|{}", i,
                                   1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 1000, i % 3 ? "Z" : "",
                                   35.0 + 0.00013 * i, i % 9 == 0 ? "1e1" : fmt::format("{}", -10.0 - 0.00007 * i),
                                   i % 7 == 3 ? "x" : fmt::format("{}", (i % 700) * 0.05), i % 4 ? "ISC" : "",
                                   i % 6 ? "con" : "", i, magnitude, i % 8 ? "auth" : "", place);
    if (i % 2 == 0) line += i % 10 == 0 ? "|" : "|earthquake";
    if (i % 1000 == 1) text += "#comment|||\n";
    text += line + (i % 3 == 0 ? "\r\n" : "\n");
    data.push_back(line);
  }
  auto g = read(text);
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = parts(*g)[0];
  const auto& points = part.get_if<kyr_geometry::PointSet>()->points;
  const auto& props = part.common().properties;
  ASSERT_EQ(props.size(), 11u);
  std::size_t row = 0;
  for (const auto& line : data) {
    auto e = parse_fdsn_line(line);
    ASSERT_TRUE(e) << line;
    const auto* ev = std::get_if<FdsnEvent>(&*e);
    if (ev == nullptr) continue;
    SCOPED_TRACE(line.substr(0, 200));
    ASSERT_LT(row, points.size());
    EXPECT_EQ(points[row], (Point{ev->longitude, ev->latitude, ev->depth * -1000.0}));
    const auto text_at = [&](std::size_t k) { return props[k].values.as<PropertyValueType::String>().get_owned(row); };
    const auto as_text = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    EXPECT_EQ(text_at(0), as_text(ev->event_id));
    EXPECT_EQ(props[1].values.as<PropertyValueType::Timestamp>().get_owned(row)->millis(), ev->time.millis());
    EXPECT_EQ(text_at(2), as_text(ev->author));
    EXPECT_EQ(text_at(3), as_text(ev->catalog));
    EXPECT_EQ(text_at(4), as_text(ev->contributor));
    EXPECT_EQ(text_at(5), as_text(ev->contributor_id));
    EXPECT_EQ(text_at(6), as_text(ev->mag_type));
    const auto magnitude = props[7].values.as<PropertyValueType::Float64>().get_owned(row);
    EXPECT_EQ(magnitude.has_value(), ev->magnitude.has_value());
    if (magnitude && ev->magnitude) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*magnitude), std::bit_cast<std::uint64_t>(*ev->magnitude));
    }
    EXPECT_EQ(text_at(8), as_text(ev->mag_author));
    EXPECT_EQ(text_at(9), as_text(ev->event_location_name));
    EXPECT_EQ(text_at(10), ev->event_type);
    ++row;
  }
  EXPECT_EQ(row, points.size());
  for (const auto& p : props) EXPECT_EQ(p.values.len(), row) << p.name;
  EXPECT_EQ(row, 3 * 4096 + 77 - (3 * 4096 + 77 + 3) / 7);
}

/// Records the order of the pushes: "p" for a point, the property index and value count for a
/// value push (taking the values, as a streaming sink does).
class RecordingSink final : public kyr_testing::IgnoringSink {
public:
  Result<std::uint64_t> push_point(const Point& p) override {
    if (calls.empty() || calls.back().first != "p") calls.emplace_back("p", 0);
    ++calls.back().second;
    xs.push_back(p.x);
    return xs.size() - 1;
  }
  R push_values(std::size_t property, kyr_geometry::PropertyValues& v) override {
    calls.emplace_back(std::to_string(property), v.len());
    v = kyr_geometry::PropertyValues::empty(v.type());
    return {};
  }

  std::vector<std::pair<std::string, std::size_t>> calls; // runs of points, value pushes
  std::vector<double> xs;
};

TEST(FdsnReader, PushesInLineOrderAcrossLargeInputs) {
  // Large inputs are read in chunks: wherever a chunk ends, the sink sees what a
  // line-by-line reading pushes (a point per event, every property after each 4096th event and
  // at the end), and the first fault in the file ends the read after the events before it.
  constexpr std::size_t kLines = 60000;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLines; ++i) {
    // Skipped lines and comments shift the events against the batches; some lines are long.
    if (i % 997 == 5) lines.push_back("#comment");
    else if (i % 1499 == 7) lines.push_back(fmt::format("s{}|2012-04-12T07:15:48|1|1|1||||||||", i));
    else
      lines.push_back(fmt::format("e{}|2012-04-12T07:15:48.5Z|2|{}|3|a|b||d|e|{}|f|{}", i, i, i % 3 ? "1.5" : "",
                                  i % 1021 == 0 ? std::string(20000, 'g') : "g"));
  }
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::string>> faults; // line, replacement
    std::string message;                                     // empty: the read succeeds
  };
  const std::vector<Case> cases = {
      {"no fault", {}, ""},
      {"in the first block", {{1000, "x|y"}}, "Aborting due to malformed line: \"x|y\""},
      {"in a later block", {{40001, "x"}}, "Aborting due to malformed line: \"x\""},
      {"near the end", {{kLines - 2, "bad\xff"}}, "stream did not contain valid UTF-8"},
      {"the earlier of two", {{33000, "bad\xc3"}, {52000, "x"}}, "stream did not contain valid UTF-8"},
      {"a later one after the earlier", {{20000, "|||"}, {20001, "bad\xff"}}, "Aborting due to malformed line: \"|||\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> with = lines;
    std::size_t end = kLines; // the line that ends the read
    for (const auto& [at, text] : c.faults) {
      with[at] = text;
      end = std::min(end, at);
    }
    // What a line-by-line reading pushes.
    std::vector<std::pair<std::string, std::size_t>> want;
    std::vector<double> want_xs;
    const auto flush = [&](std::size_t n) {
      for (std::size_t k = 0; k < 10; ++k) want.emplace_back(std::to_string(k), n);
    };
    std::size_t rows = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (with[i].front() == '#') continue;
      auto e = parse_fdsn_line(with[i]);
      ASSERT_TRUE(e);
      const auto* ev = std::get_if<FdsnEvent>(&*e);
      if (ev == nullptr) continue;
      if (want.empty() || want.back().first != "p") want.emplace_back("p", 0);
      ++want.back().second;
      want_xs.push_back(ev->longitude);
      if (++rows % 4096 == 0) flush(4096);
    }
    if (c.message.empty() && rows % 4096 != 0) flush(rows % 4096);
    std::string text;
    for (const auto& l : with) text += l + "\n";
    RecordingSink sink;
    auto r = FdsnParser().parse_file(cache_of({{"ev.txt", text}}), "ev.txt", sink);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), fmt::format("{} (ev.txt, line {})", c.message, end + 1));
    }
    EXPECT_EQ(sink.calls, want);
    EXPECT_EQ(sink.xs, want_xs);
  }
}

TEST(FdsnReader, Header) {
  Dir dir;
  dir.write("a.txt", "#c\n" + kLine14);
  dir.write("b.txt", kLine13);
  dir.write("c.txt", "#only\n");
  dir.write("d.txt", "|\n");
  auto a = parse_header(dir.source(), "a.txt");
  ASSERT_TRUE(a) << a.error().full();
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0].name, "a.txt");
  EXPECT_EQ((*a)[0].feature_type, FeatureGeometryType::PointSet);
  EXPECT_EQ((*a)[0].temporal_z_axis, std::nullopt);
  ASSERT_EQ((*a)[0].properties.size(), 11u);
  EXPECT_EQ((*a)[0].properties[1].value_type, ParserPropertyType::Timestamp);
  EXPECT_EQ((*a)[0].properties[7].value_type, ParserPropertyType::Float64);
  EXPECT_EQ((*a)[0].srs, (LayerSrs{"+proj=longlat +datum=WGS84 +no_defs +type=crs", 4326}));
  EXPECT_EQ(parse_header(dir.source(), "b.txt")->at(0).properties.size(), 10u);
  EXPECT_EQ(parse_header(dir.source(), "c.txt").error().display(), "Invalid or empty FDSN file (c.txt)");
  EXPECT_EQ(parse_header(dir.source(), "d.txt").error().display(),
            "Invalid FDSN file, expected 12 or 13 columns but got 1 (d.txt, line 1)");
}

template <typename S>
class FdsnUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(FdsnUpload, FeatureStreams);

TYPED_TEST(FdsnUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  std::string text = "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|MagType|"
                     "Magnitude|MagAuthor|EventLocationName|EventType\n";
  for (int i = 0; i < 5000; ++i)
    text += fmt::format("id{}|2012-04-12T07:{:02}:{:02}.{}Z|{}|{}|{}|{}|cat||c{}|ML|{}|m|Place {}|{}\n", i, (i / 60) % 60,
                        i % 60, i % 1000, 40 + i * 0.001, 10 + i * 0.002, i % 30, i % 3 ? "a" : "", i,
                        i % 4 ? fmt::format("{}", i * 0.01) : std::string(), i, i % 5 ? "earthquake" : "");
  auto parser = make_file_parser(FileFormat::FDSN, {});
  ASSERT_TRUE(parser);
  Dir dir("fdsn-upload");
  dir.write("events.txt", text);
  const FileSource sources[] = {dir.source(), cache_of({{"events.txt", text}})};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, **parser, source, "events.txt");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, **parser, source, "events.txt");
  }
}

} // namespace
} // namespace kyr_parsers::fdsn
