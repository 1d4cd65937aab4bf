// Classic netCDF files (CDF-1, CDF-2, CDF-5) written byte by byte in every variant of the
// header elements that netCDF-C trusts (type codes of each version, list tags of empty and
// non-empty lists, an empty record dimension, records padded to four bytes, CDF-5's 64-bit
// counts, files short of their records, names that are no UTF-8), each opened by netCDF4-python
// and read by the header check, the probe, the header listing and the reading: a file
// netCDF4-python reads is read with the same values, and every other one is refused before
// netCDF-C opens it, naming why, in valid UTF-8.

#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../../src/netcdf/classic_header.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::netcdf {
namespace {

namespace kg = kyr_geometry;

// Each file is a grid x(4) y(3) z(2) with v(z, y, x) = 1 ... 24 beside record variables, one
// element changed; verdicts.json holds netCDF4-python's reading of each.
constexpr const char* kClassicScript = R"PY(
import concurrent.futures, json, resource, struct, sys, subprocess
out = sys.argv[1]
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 6: 8, 7: 1, 8: 2, 9: 4, 10: 8, 11: 8, 12: 8}
FMT = {1: 'b', 2: 'c', 3: 'h', 4: 'i', 5: 'f', 6: 'd', 7: 'B', 8: 'H', 9: 'I', 10: 'q', 11: 'Q', 12: 'Q'}
def pad(b): return b + b'\0' * ((4 - len(b) % 4) % 4)

def classic(version=1, numrecs=2, dims=None, gatts=None, variables=None, cut=0, tags=(0x0A, 0x0C, 0x0B),
            vatt_tag=0x0C, count_override=None):
    """A grid: x(4), y(3), z(2), v(z, y, x) = 1..24, and record variables r(t, x) float."""
    cs = (lambda v: struct.pack('>Q', v)) if version == 5 else (lambda v: struct.pack('>I', v))
    off = (lambda v: struct.pack('>I', v)) if version == 1 else (lambda v: struct.pack('>Q', v))
    u32 = lambda v: struct.pack('>I', v)
    name = lambda n: cs(len(n)) + pad(n)
    dims = dims if dims is not None else [(b't', 0), (b'x', 4), (b'y', 3), (b'z', 2)]
    gatts = gatts if gatts is not None else [(b'title', 2, b'classic', None)]
    if variables is None:
        variables = [(b'x', [1], [], 6, struct.pack('>4d', 100, 110, 120, 130)),
                     (b'y', [2], [], 6, struct.pack('>3d', 200, 220, 240)),
                     (b'z', [3], [], 6, struct.pack('>2d', 1, 2)),
                     (b'v', [3, 2, 1], [], 6, struct.pack('>24d', *range(1, 25))),
                     (b'r', [0, 1], [], 5, None)]
    def atts(list_, tag):
        if not list_:
            return u32(0) + cs(0)
        b = u32(tag) + cs(len(list_))
        for n, t, values, count in list_:
            size = SIZES.get(t, 1)
            b += name(n) + u32(t) + cs(count if count is not None else len(values) // size) + pad(values)
        return b
    recvars = [v for v in variables if v[1] and dims[v[1][0]][1] == 0]
    def vsize(v):
        n = SIZES.get(v[3], 1)
        for d in v[1]:
            if dims[d][1] != 0: n *= dims[d][1]
        return n
    def padded(v): return (vsize(v) + 3) // 4 * 4
    def header(begin):
        h = b'CDF' + bytes([version]) + cs(numrecs)
        h += u32(tags[0]) + cs(len(dims)) + b''.join(name(n) + cs(l) for n, l in dims)
        h += atts(gatts, tags[1])
        h += u32(tags[2]) + cs(len(variables))
        at = begin
        fixed = [v for v in variables if v not in recvars]
        begins = {}
        for v in fixed:
            begins[v[0]] = at; at += padded(v)
        for v in recvars:
            begins[v[0]] = at; at += padded(v)
        for v in variables:
            h += name(v[0]) + cs(len(v[1])) + b''.join(cs(d) for d in v[1]) + atts(v[2], vatt_tag)
            h += u32(v[3]) + cs(padded(v)) + off(begins[v[0]])
        return h, fixed
    h0, _ = header(0)
    h, fixed = header(len(h0))
    body = b''.join(pad(v[4]) for v in fixed)
    n = numrecs if numrecs != 0xFFFFFFFF else 2
    recsize = sum(padded(v) if len(recvars) > 1 else vsize(v) for v in recvars)
    body += b'\x01' * (recsize * n)
    data = h + body
    return data[:len(data) - cut] if cut else data

cases = {}
for v in (1, 2, 5):
    cases[f'honest_cdf{v}'] = classic(v)
    cases[f'empty_unlimited_cdf{v}'] = classic(v, numrecs=0)
    # A record (8,000 bytes) larger than the file, which holds none.
    cases[f'empty_unlimited_large_record_cdf{v}'] = classic(v, numrecs=0, dims=[(b't', 0), (b'x', 4), (b'y', 3), (b'z', 2), (b'w', 1000)], variables=[
        (b'x', [1], [], 6, struct.pack('>4d', 100, 110, 120, 130)), (b'y', [2], [], 6, struct.pack('>3d', 200, 220, 240)),
        (b'z', [3], [], 6, struct.pack('>2d', 1, 2)), (b'v', [3, 2, 1], [], 6, struct.pack('>24d', *range(1, 25))),
        (b'r', [0, 4], [], 6, None)])
    for t in (7, 8, 9, 10, 11, 12, 13):
        cases[f'attribute_type{t}_cdf{v}'] = classic(v, gatts=[(b'title', 2, b'classic', None), (b'n', t, b'\0' * SIZES.get(t, 4), 1)])
    # Empty lists whatever their tags (netCDF-C reads them), and lists of elements under another tag.
    cases[f'global_tag_empty_cdf{v}'] = classic(v, gatts=[], tags=(0x0A, 0x0B, 0x0B))
    cases[f'attribute_tag_empty_cdf{v}'] = classic(v, vatt_tag=0x0A)
    cases[f'global_tag_wrong_cdf{v}'] = classic(v, tags=(0x0A, 0x0B, 0x0B))
    cases[f'global_tag_absent_cdf{v}'] = classic(v, tags=(0x0A, 0x00, 0x0B))
# Variables of CDF-5's types.
for v in (1, 5):
    for t in (7, 10, 12):
        size = SIZES[t]
        cases[f'variable_type{t}_cdf{v}'] = classic(v, variables=[
            (b'x', [1], [], 6, struct.pack('>4d', 100, 110, 120, 130)), (b'y', [2], [], 6, struct.pack('>3d', 200, 220, 240)),
            (b'z', [3], [], 6, struct.pack('>2d', 1, 2)), (b'v', [3, 2, 1], [], 6, struct.pack('>24d', *range(1, 25))),
            (b'u', [3, 2, 1], [], t, b'\x02' * (24 * size))])
# Names that are no UTF-8 (netCDF4-python refuses them), and a title that is none (read with
# what is none replaced).
axes = [(b'x', [1], [], 6, struct.pack('>4d', 100, 110, 120, 130)), (b'y', [2], [], 6, struct.pack('>3d', 200, 220, 240)),
        (b'z', [3], [], 6, struct.pack('>2d', 1, 2))]
cases['latin1_variable_cdf1'] = classic(1, variables=axes + [(b'v\xe9\x01', [3, 2, 1], [], 6, struct.pack('>24d', *range(1, 25)))])
cases['latin1_dimension_cdf2'] = classic(2, dims=[(b't', 0), (b'x', 4), (b'y', 3), (b'\xffz', 2)])
cases['latin1_attribute_cdf5'] = classic(5, gatts=[(b'title', 2, b'classic', None), (b'caf\xe9', 2, b'x', None)])
cases['latin1_title_cdf1'] = classic(1, gatts=[(b'title', 2, b'caf\xe9 \xff', None)])
# Two record variables of 6 bytes a record, padded to 8: three records of 16 bytes; the file
# holds the last record's 6 bytes of s but 2 bytes short of 16 * 3.
two_short = [(b't', 0), (b'x', 4), (b'y', 3), (b'z', 2), (b'w', 3)]
grid_vars = [(b'x', [1], [], 6, struct.pack('>4d', 100, 110, 120, 130)), (b'y', [2], [], 6, struct.pack('>3d', 200, 220, 240)),
             (b'z', [3], [], 6, struct.pack('>2d', 1, 2)), (b'v', [3, 2, 1], [], 6, struct.pack('>24d', *range(1, 25)))]
cases['padded_records_cdf1'] = classic(1, numrecs=3, dims=two_short,
                                       variables=grid_vars + [(b'r', [0, 4], [], 3, None), (b's', [0, 4], [], 3, None)])
cases['unpadded_records_short_cdf1'] = classic(1, numrecs=3, dims=two_short, cut=8,
                                               variables=grid_vars + [(b'r', [0, 4], [], 3, None), (b's', [0, 4], [], 3, None)])
# Three records of two float variables (16 bytes each): the file 4 bytes short of the last.
cases['records_short_cdf1'] = classic(1, numrecs=3, cut=4,
                                      variables=grid_vars + [(b'r', [0, 1], [], 5, None), (b's', [0, 1], [], 5, None)])
# CDF-5's 64-bit counts: an attribute claiming 2^32 + 1 values.
cases['count_64_cdf5'] = classic(5, gatts=[(b'title', 2, b'classic', None), (b'n', 1, b'\0' * 4, (1 << 32) + 1)])

check = '''
import json, sys, netCDF4, numpy as np
try:
    with netCDF4.Dataset(sys.argv[1]) as d:
        out = dict(opened=True, attributes=sorted(d.ncattrs()), variables=sorted(d.variables))
        if 'title' in d.ncattrs():
            out['title'] = d.title
        if 'v' in d.variables:
            v = d['v'][:]
            out['v'] = [None if np.ma.is_masked(x) else float(x) for x in np.ma.ravel(v)]
        for n, var in d.variables.items():
            var[:]
except Exception as e:
    out = dict(opened=False, error=str(e))
print(json.dumps(out))
'''
# Each file is opened in a process of its own, of 2 GiB at most: netCDF-C may end one (a division
# by zero) or make room for what a header claims.
def limited():
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

def verdict(k):
    try:
        run = subprocess.run(['/usr/bin/python3', '-c', check, f'{out}/{k}.nc'], capture_output=True, text=True,
                             timeout=300, preexec_fn=limited)
    except subprocess.TimeoutExpired:
        return dict(opened=False, error='no verdict in 300 s')
    return json.loads(run.stdout) if run.returncode == 0 and run.stdout else dict(opened=False, error=f'ended with {run.returncode}')
for k, b in cases.items():
    open(f'{out}/{k}.nc', 'wb').write(b)
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    verdicts = dict(zip(cases, pool.map(verdict, cases)))
json.dump(verdicts, open(f'{out}/verdicts.json', 'w'), indent=1)
)PY";

// Fixture for files that a Python script builds byte by byte in one run for the suite. The script
// also has netCDF4-python open each of them and writes the outcome to verdicts.json, against which
// the test holds the reader.
class NetCdfClassic : public ::testing::Test {
protected:
  // The result of the run is kept rather than asserted, and SetUp reports it with the log. A file
  // on which netCDF4-python crashes does not fail the run: it is opened in a process of its own
  // and its end is recorded as a verdict.
  static void SetUpTestSuite() {
    dir_ = new kyr_testing::TempDir("netcdf-classic");
    kyr_testing::write_file(*dir_ / "classic.py", kClassicScript);
    const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (*dir_ / "classic.py").string(),
                                        dir_->path().string(), (*dir_ / "classic.log").string());
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Stops the test before its body when the script failed, as verdicts.json may then be missing.
  void SetUp() override { ASSERT_TRUE(made_) << kyr_testing::read_file(*dir_ / "classic.log"); }
  static FileSource source() { return InputDirectory{dir_->path()}; }
  static kyr_testing::TempDir* dir_;
  static bool made_;
};
kyr_testing::TempDir* NetCdfClassic::dir_ = nullptr;
bool NetCdfClassic::made_ = false;

// True if the codec finds no error in the bytes of the text. The cast is needed because it takes
// unsigned bytes, while a string holds char.
bool valid_utf8(const std::string& text) {
  return !kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Builds the list of expected outcomes, makes sure that it matches the files made, and then runs
// each file through the header check, the listing and the reading. The three have to agree: all
// accept a file or all refuse it.
TEST_F(NetCdfClassic, EveryHeaderVariantReadsAsNetcdf4PythonReadsItOrIsRefusedSayingWhy) {
  struct Case {
    std::string file;
    std::string refusal; ///< empty: read as netCDF4-python reads it
  };
  std::vector<Case> cases;
  // Names of the types 7 to 11, found at index t - 7: type 7 is ubyte at index 0, type 11 is
  // uint64 at index 4. The order has to stay that of the type codes.
  const std::vector<std::string> cdf5_types = {"ubyte", "ushort", "uint", "int64", "uint64"};
  for (const int v : {1, 2, 5}) {
    // Adds the version as the script does, so "honest" with v = 5 becomes honest_cdf5. The check
    // below reads the version back from the last character, so the name of a case has to end in
    // it.
    const auto file = [&](const std::string& what) { return fmt::format("{}_cdf{}", what, v); };
    cases.push_back({file("honest"), ""});
    // netCDF4-python reads a file of no records.
    cases.push_back({file("empty_unlimited"), ""});
    // One record would take 1000 * 8 = 8000 bytes, more than the whole file, but the header claims
    // none. A check that asked for room for at least one record would wrongly refuse it.
    cases.push_back({file("empty_unlimited_large_record"), ""});
    // The same attribute is right or wrong by the version of the file alone: CDF-5 has these five
    // types, CDF-1 and CDF-2 end at type 6.
    for (int t = 7; t <= 11; ++t)
      cases.push_back({file(fmt::format("attribute_type{}", t)),
                       v == 5 ? "" : fmt::format("its attribute n of the file is of type {} ({}), which only CDF-5 files have",
                                                 t, cdf5_types[static_cast<std::size_t>(t - 7)])});
    // netCDF4-python loses every variable of CDF-1 and CDF-2 files with a string attribute.
    cases.push_back({file("attribute_type12"), "its attribute n of the file is of type 12 (string), which no classic file has"});
    // 13 is past the last type code, so it is refused in all three versions, and the message has
    // no type name to give.
    cases.push_back({file("attribute_type13"), "its attribute n of the file is of type 13, which is no netCDF type"});
    // Empty lists are read whatever their tags, as netCDF-C reads them; a list of elements needs its own.
    cases.push_back({file("global_tag_empty"), ""});
    cases.push_back({file("attribute_tag_empty"), ""});
    // The list holds one attribute, the title, under the tag of a list of variables.
    cases.push_back({file("global_tag_wrong"), "is tagged 0xb, not 0xc"});
    // A tag of 0 belongs to a list of no elements; here it stands before a count of 1.
    cases.push_back({file("global_tag_absent"), "is tagged 0x0, not 0xc"});
  }
  // The variable u lies over the grid beside v, 24 values of the type under test. The types 7 and
  // 10 are refused here and read from the CDF-5 files further down, where u follows v.
  cases.push_back({"variable_type7_cdf1", "its variable u is of type 7 (ubyte), which only CDF-5 files have"});
  cases.push_back({"variable_type10_cdf1", "its variable u is of type 10 (int64), which only CDF-5 files have"});
  // netCDF-C divides by the size of a string, which it has none of, as it opens these.
  cases.push_back({"variable_type12_cdf1", "its variable u is of type 12 (string), which no classic file has"});
  // Unlike 7 and 10, type 12 does not become valid with CDF-5.
  cases.push_back({"variable_type12_cdf5", "its variable u is of type 12 (string), which no classic file has"});
  cases.push_back({"variable_type7_cdf5", ""});
  cases.push_back({"variable_type10_cdf5", ""});
  // The offset is that of the name's length field. The magic and record count take 8 bytes, the
  // dimension list 8 + 4 * 12 = 56, the title's list 8 + 28 = 36 and the head of the variable list
  // 8, which makes 108; x, y and z take 36 bytes each, so the fourth variable begins at 216.
  cases.push_back({"latin1_variable_cdf1", "the name \"v\\xE9\\x01\" of a variable at byte 216 is no UTF-8 text"});
  // The fourth dimension: 16 bytes up to the first one, then three of 12 bytes each, 16 + 36 = 52.
  cases.push_back({"latin1_dimension_cdf2", "the name \"\\xFFz\" of a dimension at byte 52 is no UTF-8 text"});
  // The expected text stops before the offset; the check looks for it as a part of the message.
  cases.push_back({"latin1_attribute_cdf5", "the name \"caf\\xE9\" of an attribute of the file at byte"});
  // A title is a value, not a name, so bytes that are no UTF-8 do not refuse the file. The name
  // read has to equal netCDF4-python's title, with the same replacements.
  cases.push_back({"latin1_title_cdf1", ""});
  // Two record variables of 6 bytes are padded to 8 in each record: the file whole, and 8 bytes
  // short of the last record's padded 16 (its last 6 bytes of s short by 2).
  cases.push_back({"padded_records_cdf1", ""});
  // Three records take 3 * 16 = 48 bytes, of which 40 are left. The last record of r ends at 32 +
  // 6 = 38 and is whole; that of s would run from 40 to 46. So s is the variable named, with its 6
  // bytes before padding.
  cases.push_back({"unpadded_records_short_cdf1", "its variable s stores 3 records of 6 bytes from byte"});
  // The last of three records of two variables 4 bytes short.
  cases.push_back({"records_short_cdf1", "its variable s stores 3 records of 16 bytes from byte"});
  // A 64-bit count of CDF-5 of more than 32 bits.
  cases.push_back({"count_64_cdf5", "its attribute n of the file claims 4294967297 values of 1 bytes at byte"});

  const nlohmann::json verdicts = nlohmann::json::parse(kyr_testing::read_file(*dir_ / "verdicts.json"));
  // Together with the look-up of each case below, equal counts mean that no file goes unchecked: a
  // case added to the script alone fails here.
  ASSERT_EQ(verdicts.size(), cases.size()) << "every file made has its case";
  const auto check = [&](const Case& c) {
    const std::string name = c.file + ".nc";
    // Has to come before the look-up: indexing a constant JSON object with a key it lacks is
    // undefined.
    ASSERT_TRUE(verdicts.contains(c.file));
    const auto& theirs = verdicts[c.file];
    // Called directly as well as through the listing and the reading, so that a wrong verdict can
    // be told from one that is right but not acted on.
    const Status checked = check_classic_header(dir_->path() / name, name);
    auto listed = parse_header(source(), name);
    auto read = parse_file_in_memory(NetCdfParser(), source(), name);
    // A file to be read has to be one that netCDF4-python opened, which the first assertion makes
    // sure of. For refused files its verdict is not consulted, as it may open a file and lose
    // variables.
    if (c.refusal.empty()) {
      ASSERT_TRUE(theirs["opened"].get<bool>()) << theirs.dump();
      EXPECT_TRUE(checked) << checked.error().display();
      ASSERT_TRUE(listed) << listed.error().full();
      ASSERT_TRUE(read) << read.error().full();
      // The title if netCDF4-python found one, otherwise the file's name without its extension:
      // global_tag_empty_cdf1 has no attributes and is named after itself.
      EXPECT_EQ(read->common().name, theirs.value("title", c.file));
      EXPECT_EQ(listed->at(0).name, read->common().name);
      EXPECT_TRUE(valid_utf8(read->common().name));
      const auto& props = read->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
      // Fatal, because the next lines take the first property and, by its name, its type: v is
      // written as 64-bit floats, and so it is read as Float64.
      ASSERT_FALSE(props.empty());
      ASSERT_EQ(props[0].name, "v");
      const auto& values = props[0].values.as<kg::PropertyValueType::Float64>();
      const auto& want = theirs["v"];
      // Has to hold before the loop, which takes its bounds from netCDF4-python's list and uses
      // them on the reader's values.
      ASSERT_EQ(values.len(), want.size());
      // Comparing by index is enough here, as the axes ascend and both sides run with x fastest,
      // then y, then z: index 21 holds 22 on both. A point without a value is an empty optional,
      // which equals no number.
      for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(values.get_owned(k), want[k].get<double>()) << k;
      return;
    }
    // The last character of the name is the version: latin1_variable_cdf1 gives 1. It goes into
    // the opening words that all refusals share.
    const std::string version = c.file.substr(c.file.size() - 1);
    const std::string start = fmt::format("The file {}, a classic netCDF file (CDF-{}), cannot be read: ", name, version);
    // Fatal, since the errors of all three are taken below and exist only if each of them refused.
    ASSERT_FALSE(checked);
    ASSERT_FALSE(listed);
    ASSERT_FALSE(read);
    for (const std::string& text : {checked.error().display(), listed.error().display(), read.error().display()}) {
      // Searching backwards from position 0 can match nowhere but at the start, so this asks
      // whether the message begins with these words.
      EXPECT_EQ(text.rfind(start, 0), 0u) << text;
      // A part is enough, because several expected texts leave out the offsets and sizes that
      // follow.
      EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
      EXPECT_TRUE(valid_utf8(text)) << text;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A fatal failure leaves the lambda alone, so the remaining files are still checked, each
    // under its own name in the trace.
    check(c);
  }
}

} // namespace
} // namespace kyr_parsers::netcdf
