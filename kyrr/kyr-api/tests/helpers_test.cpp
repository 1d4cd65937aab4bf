// CA certificate files and timestamp texts.
#include "kyr3_api/helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace kyr3_api;
namespace fs = std::filesystem;

// Checks the helpers that load a CA certificate as PEM text and print protobuf timestamps,
// comparing whole strings so that any change in format or message shows. The fixture gives each
// test its own directory, named from the run's seed and the fixture's address, and removes it
// afterwards. Certificate tests write a file there and pass on the returned path. Timestamp tests
// use no files and fall into two groups, values that print and values that raise a panic.
class TlsCertificateFile : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kyr3_api_cert_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the content is complete on disk
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(TlsCertificateFile, ExtensionDecides) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nabc\n-----END CERTIFICATE-----\n";
  for (const char* name : {"ca.crt", "CA.PEM"}) {
    auto r = read_tls_certificate(write(name, pem));
    ASSERT_TRUE(r) << name << ": " << r.error().display();
    EXPECT_EQ(*r, pem);
  }
  auto der = read_tls_certificate(write("ca.Der", std::string("\x01\x02\x03", 3)));
  ASSERT_TRUE(der);
  EXPECT_EQ(*der, "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n");
  // Two bytes leave a base64 group incomplete: FF EE splits into 63, 62 and 56, giving "/+4" and
  // one "=" of padding.
  auto der2 = read_tls_certificate(write("two.der", std::string("\xFF\xEE", 2)));
  ASSERT_TRUE(der2);
  EXPECT_EQ(*der2, "-----BEGIN CERTIFICATE-----\n/+4=\n-----END CERTIFICATE-----\n");
}

TEST_F(TlsCertificateFile, Failures) {
  // Neither file exists: the extension is refused before anything is read.
  auto none = read_tls_certificate((dir_ / "ca").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No extension");
  // A name that is only a dot and letters has an empty extension under std::filesystem, so it
  // fails like "ca".
  auto hidden = read_tls_certificate((dir_ / ".pem").string());
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().display(), "No extension");
  auto cer = read_tls_certificate((dir_ / "ca.cer").string());
  ASSERT_FALSE(cer);
  EXPECT_EQ(cer.error().display(), "Unknown extension");

  const std::string missing = (dir_ / "missing.pem").string();
  auto r = read_tls_certificate(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Could not read certificate: " + missing);
  EXPECT_TRUE(r.error().holds<kyr_helper::IoError>());
}

TEST(TimestampText, Table) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanos;
    const char* text;
  };
  // Fractions print with none, three, six or nine digits, the shortest that loses nothing: 2'000
  // nanoseconds give .000002, but 1'500 need .000001500. A nanosecond count of one billion at
  // second 59 prints as second 60. Years outside 0000 to 9999 carry a sign.
  for (const auto& c : {Case{0, 0, "1970-01-01T00:00:00"}, Case{0, 500'000'000, "1970-01-01T00:00:00.500"},
                        Case{0, 1'500, "1970-01-01T00:00:00.000001500"},
                        Case{0, 2'000, "1970-01-01T00:00:00.000002"},
                        Case{-1, 0, "1969-12-31T23:59:59"},
                        Case{59, 1'000'000'000, "1970-01-01T00:00:60"},
                        Case{1'700'000'000, 123'000'000, "2023-11-14T22:13:20.123"},
                        Case{253402300800, 0, "+10000-01-01T00:00:00"},
                        Case{-62167219201, 0, "-0001-12-31T23:59:59"}}) {
    EXPECT_EQ(timestamp_to_string(ProtoTimestamp{c.seconds, c.nanos}), c.text) << c.seconds;
  }
}

TEST(TimestampText, InternalFailures) {
  auto panic_text = [](std::optional<ProtoTimestamp> t) -> std::string {
    try {
      timestamp_to_string(t);
    } catch (const kyr_helper::Panic& p) {
      return p.what();
    }
    return "no panic";
  };
  EXPECT_EQ(panic_text(std::nullopt), "Timestamp field is set");
  // The extra billion nanoseconds is accepted at second 59 only, so the same count at second 58
  // panics.
  EXPECT_EQ(panic_text(ProtoTimestamp{58, 1'000'000'000}), "we send correct time values");
  EXPECT_EQ(panic_text(ProtoTimestamp{0, -1}), "we send correct time values");
  EXPECT_EQ(panic_text(ProtoTimestamp{0, 2'000'000'000}), "we send correct time values");
  EXPECT_EQ(panic_text(ProtoTimestamp{std::numeric_limits<std::int64_t>::max(), 0}),
            "we send correct time values");
}

TEST(LibraryVersion, Texts) {
  EXPECT_EQ(kLibraryVersion, "3.16.2");
  EXPECT_FALSE(library_source_revision().empty());
}

} // namespace
