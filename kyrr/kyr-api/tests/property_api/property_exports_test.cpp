// The histogram and values-at-a-point exports end to end over TLS against the stand-in, for
// properties of a self-made TIN and voxet with missing values and NaN; the results are checked
// against numpy's computation on the same fixture.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "kyr3_api/property_api/ffi.hpp"
#include "kyr3_api/property_api/operations.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_property.pb.h"
#include "kyr_testing/temp_dir.hpp"
#include "srs_api/services_fixture.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ErrorKind;
using kyr3_api::PropertyDataTypeAbi;
using kyr_storage_server::StoredGeometry;
using kyr_storage_server::StoredValue;
namespace pa = kyr3_api::property_api;

// Drives the exported histogram and point-value calls against a test server and checks both the
// JSON answers and the requests that reached it. Setup creates a feature class, uploads two
// features and then replaces their geometries with hand-built ones whose local copies serve as the
// expected data. One test writes those inputs and the answers to a file that a Python script
// recomputes and compares. The others compare literal answers, inspect the last request and count
// calls to prove that a refusal happened before anything was sent.
const std::string kHistogram = "/KyrPropertyApi/compute_histogram";
const std::string kValues = "/KyrPropertyApi/get_property_values_at_xyz";
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Recomputes every result with numpy from the fixture and compares (Debian's python3-numpy).
constexpr const char* kNumpyCheck = R"PY(
import json, sys
import numpy as np

d = json.load(open(sys.argv[1]))
failures = []
for h in d["histograms"]:
    v = np.array([np.nan if x is None else x for x in h["values"]], dtype=float)
    finite = v[np.isfinite(v)]
    counts, edges = np.histogram(finite, bins=h["bins"])
    want = {"intervals": [{"min": float(edges[i]), "max": float(edges[i + 1]), "count": int(counts[i])}
                          for i in range(len(counts))],
            "no_data_count": int(len(v) - len(finite))}
    if want != h["result"]:
        failures.append(("histogram", want, h["result"]))
for q in d["values_at"]:
    at = np.array(q["at"], dtype=float)
    if q["kind"] == "tin":
        pts = np.array(q["points"], dtype=float)
        inside = np.all((at >= pts.min(axis=0)) & (at <= pts.max(axis=0)))
        index = int(np.argmin(((pts - at) ** 2).sum(axis=1))) if inside else None
    else:
        cell = np.floor((at - np.array(q["origin"])) / np.array(q["cell"])).astype(int)
        counts = np.array(q["cells"])
        inside = np.all((cell >= 0) & (cell < counts))
        index = int(cell[0] + counts[0] * (cell[1] + counts[1] * cell[2])) if inside else None
    want = {}
    if index is not None:
        for name, values in q["props"].items():
            x = values[index]
            want[name] = None if x is None or (isinstance(x, float) and not np.isfinite(x)) else x
    if want != q["result"]:
        failures.append(("values", want, q["result"]))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
)PY";

// Missing values become null but a double NaN is written as the bare token NaN, which Python's
// json module accepts, so the script receives the two as different inputs. A list value matches no
// branch and makes the final std::get throw.
std::string value_text(const std::optional<StoredValue>& v) {
  if (!v) return "null";
  if (const auto* d = std::get_if<double>(&*v)) return std::isnan(*d) ? "NaN" : kyr_helper::json_number(*d);
  // Widening to double before printing gives 0.20000000298023224 for 0.2f, the digits the export
  // returns, so the script's exact comparison holds.
  if (const auto* f = std::get_if<float>(&*v)) return kyr_helper::json_number(static_cast<double>(*f));
  if (const auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&*v)) return *b ? "true" : "false";
  return pa::json_string(std::get<std::string>(*v));
}

// Position in the array is the vertex or cell index, so missing entries must be written as null
// rather than dropped.
std::string values_text(const std::vector<std::optional<StoredValue>>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + value_text(values[i]);
  return out + "]";
}

std::string triple(const std::array<double, 3>& p) {
  return "[" + kyr_helper::json_number(p[0]) + "," + kyr_helper::json_number(p[1]) + "," +
         kyr_helper::json_number(p[2]) + "]";
}

// Holds the class description, the two feature ids and local copies of the stored geometries.
// Changing a copy does not change what the server answers until it is put again under the same id.
class PropertyExportsTest : public ServiceFixture {
protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The names are chosen to collide: porosity occurs twice, and facies and Facies differ only in
    // case. This exercises exact-case matching and the handling of duplicates.
    fc_ = make_class_with("props", {property("porosity", PropertyDataTypeAbi::Float64),
                                    property("facies", PropertyDataTypeAbi::Int),
                                    property("label", PropertyDataTypeAbi::String),
                                    property("Facies", PropertyDataTypeAbi::Float32),
                                    property("porosity", PropertyDataTypeAbi::Float64)});
    // The single-point upload is there to obtain a feature id; the put calls below store the real
    // geometry under that id.
    tin_id_ = upload(fc_.id, "tin", {"multipoint z ((0 0 0))"}).id;
    voxet_id_ = upload(fc_.id, "voxet", {"multipoint z ((0 0 0))"}).id;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a zero
    // TIN id.
    ASSERT_NE(tin_id_, 0);

    tin_.kind = StoredGeometry::Kind::Tin;
    // Four corners of a square and a raised centre, giving a bounding box of 0 to 10 in x and y
    // and 0 to 8 in z. Property values below follow this vertex order.
    tin_.points = {{0, 0, 0}, {10, 0, 1}, {10, 10, 2}, {0, 10, 3}, {5, 5, 8}};
    tin_.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    // Vertex 1 has no value and vertex 2 has NaN; both must count as no data. The second porosity
    // property of the class gets no stored values.
    tin_.properties[id_of(fc_, "porosity")] = {"porosity", {0.25, std::nullopt, kNan, 0.5, 0.125}};
    tin_.properties[id_of(fc_, "facies")] = {"facies", {std::int64_t{3}, std::int64_t{-1}, std::nullopt,
                                                        std::int64_t{7}, std::int64_t{3}}};
    tin_.properties[id_of(fc_, "label")] = {"label", {"A", "B\"", std::nullopt, "D", "E"}};
    tin_.properties[id_of(fc_, "Facies")] = {"Facies", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}};
    server_.server().geometries().put(tin_id_, tin_);

    voxet_.kind = StoredGeometry::Kind::Voxet;
    // With 3 by 2 by 2 cells the grid spans 100 to 130, 200 to 220 and -50 to -40.
    voxet_.origin = {100, 200, -50};
    voxet_.cell_size = {10, 10, 5};
    voxet_.cells = {3, 2, 2};
    std::vector<std::optional<StoredValue>> poro;
    // One value per cell, with x running fastest, then y, then z. The quadratic runs from -0.3 at
    // index 0 to 5.75 at index 11, so the bins fill unevenly; indexes 4 and 7 are the missing and
    // NaN cases.
    for (int i = 0; i < 12; ++i) {
      if (i == 4) poro.emplace_back(std::nullopt);
      else if (i == 7) poro.emplace_back(kNan);
      else poro.emplace_back(0.05 * i * i - 0.3);
    }
    // Only porosity is stored here, so a point inside the voxet must answer with that single key
    // even when four names are asked for.
    voxet_.properties[id_of(fc_, "porosity")] = {"porosity", poro};
    server_.server().geometries().put(voxet_id_, voxet_);
  }

  // The bins text goes through unparsed, which lets tests send malformed or out-of-range input.
  Outcome histogram(std::int64_t feature, const std::string& name, const std::string& bins) {
    const Bytes f = enc(feature), n = enc(name), b = enc(bins);
    return FULL_CALL(property_api, compute_histogram2, ARG(f), ARG(n), ARG(b));
  }
  Outcome values_at(std::int64_t feature, std::array<double, 3> at, const std::string& names) {
    const Bytes f = enc(feature), x = enc(at[0]), y = enc(at[1]), z = enc(at[2]), n = enc(names);
    return FULL_CALL(property_api, get_property_values_at_xyz2, ARG(f), ARG(x), ARG(y), ARG(z), ARG(n));
  }

  kyr3_api::FeatureClassDescriptionAbi fc_;
  std::int64_t tin_id_ = 0, voxet_id_ = 0;
  StoredGeometry tin_, voxet_;
};

TEST_F(PropertyExportsTest, HistogramsAndValuesEqualNumpy) {
  std::string histograms, values;
  // A failed ASSERT inside this lambda returns from the lambda alone, so the remaining cases still
  // run, without this entry in the fixture. The answer is pasted in unquoted because it is already
  // JSON.
  auto add_histogram = [&](const StoredGeometry& g, std::int64_t feature, int bins) {
    auto o = histogram(feature, "porosity", R"({"numberOfBins":)" + std::to_string(bins) + "}");
    ASSERT_TRUE(o.ok()) << o.message();
    if (!histograms.empty()) histograms += ",";
    histograms += R"({"values":)" + values_text(g.properties.at(id_of(fc_, "porosity")).values) +
                  R"(,"bins":)" + std::to_string(bins) + R"(,"result":)" + o.value<std::string>() + "}";
  };
  // The finite values are 0.25, 0.5 and 0.125, so four bins have edges 0.125, 0.21875, 0.3125,
  // 0.40625 and 0.5 with counts 1, 1, 0, 1 and a no-data count of 2. The maximum belongs to the
  // last bin.
  add_histogram(tin_, tin_id_, 4);
  add_histogram(tin_, tin_id_, 1);
  // The script compares floats with plain equality, so the edges must agree with numpy to the last
  // bit, also where the bin width is not exact in binary.
  add_histogram(voxet_, voxet_id_, 5);
  add_histogram(voxet_, voxet_id_, 7);

  auto add_values = [&](const StoredGeometry& g, std::int64_t feature, std::array<double, 3> at) {
    auto o = values_at(feature, at, R"(["porosity","facies","label","Facies"])");
    ASSERT_TRUE(o.ok()) << o.message();
    std::string props;
    for (const auto& [id, p] : g.properties) {
      if (id == id_of(fc_, "porosity") && p.name != "porosity") continue;
      props += (props.empty() ? "" : ",") + pa::json_string(p.name) + ":" + values_text(p.values);
    }
    if (!values.empty()) values += ",";
    // Both kinds are written with the same members; the script reads points for a TIN, and origin,
    // cell and cells for a voxet. The std::string wrapper is needed because two character pointers
    // cannot be added.
    values += std::string(R"({"kind":)") + (g.kind == StoredGeometry::Kind::Voxet ? "\"voxet\"" : "\"tin\"") +
              R"(,"points":[)";
    for (std::size_t i = 0; i < g.points.size(); ++i) values += (i ? "," : "") + triple(g.points[i]);
    values += R"(],"origin":)" + triple(g.origin) + R"(,"cell":)" + triple(g.cell_size) + R"(,"cells":[)" +
              std::to_string(g.cells[0]) + "," + std::to_string(g.cells[1]) + "," + std::to_string(g.cells[2]) +
              R"(],"props":{)" + props + R"(},"at":)" + triple(at) + R"(,"result":)" + o.value<std::string>() + "}";
  };
  // The squared distance is 3 to vertex 1 but 96 to the centre vertex 4.
  add_values(tin_, tin_id_, {9, 1, 0});   // nearest vertex 1: missing porosity
  add_values(tin_, tin_id_, {9, 9, 2});   // vertex 2: NaN porosity
  add_values(tin_, tin_id_, {4, 6, 7});   // vertex 4
  add_values(tin_, tin_id_, {11, 5, 1});  // outside
  add_values(voxet_, voxet_id_, {115, 205, -47}); // cell (1, 0, 0)
  // The index is 0 + 3 * (1 + 2 * 1) = 9, where the stored porosity is about 3.75.
  add_values(voxet_, voxet_id_, {105, 215, -42}); // cell (0, 1, 1): index 9
  add_values(voxet_, voxet_id_, {125, 215, -49}); // cell (2, 1, 0): index 5
  // (135 - 100) / 10 floors to cell 3, one past the last x cell, so the answer must be an empty
  // object.
  add_values(voxet_, voxet_id_, {135, 215, -49}); // outside

  kyr_testing::TempDir dir("kyr-numpy-check");
  // The unnamed streams are destroyed at the end of their statements, which flushes and closes
  // both files before Python opens them.
  std::ofstream(dir / "check.py") << kNumpyCheck;
  std::ofstream(dir / "fixture.json") << R"({"histograms":[)" << histograms << R"(],"values_at":[)" << values << "]}";
  const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " +
                              (dir / "fixture.json").string() + " > " + (dir / "out.txt").string() + " 2>&1";
  // The script exits with 1 on any mismatch; a missing interpreter or numpy also gives a non-zero
  // status. Both output streams go to out.txt, so the failure message shows the cause.
  const int rc = std::system(command.c_str());
  std::ifstream out(dir / "out.txt");
  const std::string text((std::istreambuf_iterator<char>(out)), {});
  EXPECT_EQ(rc, 0) << text;
}

TEST_F(PropertyExportsTest, ValuesAtAPointAsJson) {
  auto o = values_at(tin_id_, {9, 1, 0}, R"(["label", "porosity", "facies", "Facies", "zz"])");
  // Keys come back in byte order, capitals first, whatever order was asked for. A missing value
  // appears as null, while the unknown name has no key at all.
  EXPECT_EQ(o.value<std::string>(), R"({"Facies":0.20000000298023224,"facies":-1,"label":"B\"","porosity":null})");
  // The ids of the class's order, each once; unknown names passed over.
  const auto sent = last_request<::GetPropertyValuesAtXyzRequest>(kValues);
  // The name porosity matches two properties and both ids are sent; back() is the second one.
  EXPECT_EQ(std::vector<std::int64_t>(sent.property_ids().begin(), sent.property_ids().end()),
            (std::vector<std::int64_t>{id_of(fc_, "porosity"), id_of(fc_, "facies"), id_of(fc_, "label"),
                                       id_of(fc_, "Facies"), fc_.simplex_properties.back().id}));
  EXPECT_EQ(sent.location().x(), 9);
  // Outside: an empty object. The origin is sent as an empty location, not none.
  EXPECT_EQ(values_at(tin_id_, {0, 0, 0}, R"(["facies"])").value<std::string>(), R"({"facies":3})");
  const auto origin = last_request<::GetPropertyValuesAtXyzRequest>(kValues);
  EXPECT_TRUE(origin.has_location());
  // Zero coordinates take no bytes in proto3, so presence of the location is the only thing
  // separating the origin from no location.
  EXPECT_EQ(origin.location().ByteSizeLong(), 0u);
  EXPECT_EQ(values_at(tin_id_, {-1, 0, 0}, R"(["facies"])").value<std::string>(), "{}");

  // No matching name: after the two description calls, no value call.
  const std::size_t before = calls(kValues).size();
  EXPECT_EQ(values_at(tin_id_, {0, 0, 0}, "[]").message(), pa::kNoPropertiesGiven);
  EXPECT_EQ(values_at(tin_id_, {0, 0, 0}, R"(["PORosity"])").message(), pa::kNoPropertiesGiven);
  // The unchanged count proves that neither refusal sent a value request.
  EXPECT_EQ(calls(kValues).size(), before);
  EXPECT_EQ(calls("/KyrStableFeatureClassApi/GetFeatureClassDescription").empty(), false);
  // A names text that is no array of strings fails before any call.
  const std::size_t descriptions = calls("/KyrStableFeatureApi/GetFeatureDescription").size();
  auto bad = values_at(tin_id_, {0, 0, 0}, R"({"names": ["a"]})");
  EXPECT_EQ(bad.kind(), ErrorKind::Internal);
  EXPECT_EQ(calls("/KyrStableFeatureApi/GetFeatureDescription").size(), descriptions);

  // A list value is refused as an internal fault, whatever else arrived.
  auto listed = tin_;
  // The change is made on a copy at vertex 0, the one nearest to the queried origin. The facies
  // value there is still good, yet the whole call must fail.
  listed.properties[id_of(fc_, "label")].values[0] = StoredValue{std::vector<std::int64_t>{1, 2}};
  server_.server().geometries().put(tin_id_, listed);
  auto vec = values_at(tin_id_, {0, 0, 0}, R"(["facies", "label"])");
  EXPECT_EQ(vec.kind(), ErrorKind::Internal);
  EXPECT_EQ(vec.message(), std::string("Panic: 'internal error: entered unreachable code: ") + std::string(pa::kVecRefused) + "'");
}

TEST_F(PropertyExportsTest, HistogramRequestsAndRefusals) {
  // Other members are skipped; the first of two properties of the name is asked for.
  auto twelve = histogram(tin_id_, "porosity", R"({"numberOfBins": 12, "note": [1, {"a": null}]})");
  ASSERT_TRUE(twelve.ok()) << twelve.message();
  auto sent = last_request<::ComputeHistogramRequest>(kHistogram);
  EXPECT_EQ(sent.bin_count(), 12);
  // Unlike the point query, which sends the ids of both porosity properties, a histogram request
  // carries one id.
  EXPECT_EQ(sent.property_id(), id_of(fc_, "porosity"));
  EXPECT_EQ(sent.feature_id(), tin_id_);
  // 0 leaves the field out; -1 travels as itself (the stand-in refuses both).
  EXPECT_FALSE(histogram(tin_id_, "porosity", R"({"numberOfBins":0})").ok());
  // A parsed message reads 0 whether or not the field was written, so the check looks at the
  // serialized bytes instead.
  EXPECT_EQ(calls(kHistogram).back().messages.front()->SerializeAsString().find('\x20'), std::string::npos);
  // The outcome is ignored because the request is what matters; this also covers the array form of
  // the bins text.
  histogram(tin_id_, "porosity", "[-1]");
  EXPECT_EQ(last_request<::ComputeHistogramRequest>(kHistogram).bin_count(), -1);

  const std::size_t before = calls(kHistogram).size();
  EXPECT_EQ(histogram(tin_id_, "Porosity", "[3]").message(), pa::kNoPropertiesFound);
  auto real = histogram(tin_id_, "porosity", R"({"numberOfBins":12.0})");
  EXPECT_EQ(real.kind(), ErrorKind::Internal);
  EXPECT_NE(real.message().find("line 1 column"), std::string::npos) << real.message();
  // Neither the name with the wrong case nor the non-integer bin count may reach the server as a
  // histogram request.
  EXPECT_EQ(calls(kHistogram).size(), before);
  // A feature the server does not know: its kind passes through.
  EXPECT_EQ(histogram(999999, "porosity", "[3]").kind(), ErrorKind::GeometryNotFound);
}

} // namespace
