// The SRS service exports end to end over TLS against the stand-in: deleting a stored SRS and
// the PROJ.4 text of a definition, with the EPSG texts that are sent and those refused unsent.

#include <gtest/gtest.h>

#include "kyr3_api/srs_api/ffi.hpp"
#include "kyr_srs.pb.h"
#include "kyr_users.pb.h"
#include "srs_api/services_fixture.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ErrorKind;
using kyr3_api::SrsParamTypeAbi;

const std::string kDelete = "/KyrSrsApi/delete_srs";
const std::string kProj4 = "/KyrSrsApi/get_proj4_params";

class SrsServiceTest : public ServiceFixture {
protected:
  Outcome remove(std::int32_t id) {
    const Bytes a = enc(id);
    return FULL_CALL(srs_api, delete_srs2, ARG(a));
  }
  Outcome proj4(SrsParamTypeAbi type, const std::string& definition) {
    const Bytes t = enc(type), d = enc(definition);
    return FULL_CALL(srs_api, convert_to_proj4_2, ARG(t), ARG(d));
  }
  std::int32_t stored_srs(const std::string& name) {
    const Bytes n = enc(name), f = enc(SrsParamTypeAbi::Proj4),
                d = enc(std::string("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs")), t = enc(std::string("")),
                c = enc(std::string(""));
    return STABLE_CALL(create_srs, client_, ARG(n), ARG(f), ARG(d), ARG(t), ARG(c)).value<kyr3_api::SrsAbi>().id;
  }
};

TEST_F(SrsServiceTest, DeleteStoredSrs) {
  const std::int32_t id = stored_srs("utm33");
  auto done = remove(id);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(done.bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(last_request<::Int32IdRequest>(kDelete).id(), id);
  // Gone: the server's kind passes through.
  auto again = remove(id);
  EXPECT_EQ(again.kind(), ErrorKind::SrsNotFound) << again.message();
  // An id a feature class uses is refused (no error kind: Internal with the server's text).
  make_class_with("uses 4326", {});
  auto used = remove(4326);
  EXPECT_EQ(used.kind(), ErrorKind::Internal);
  EXPECT_NE(used.message().find("is used by feature class"), std::string::npos) << used.message();
  // Id 0 travels as an empty message, a negative id unchanged.
  remove(0);
  EXPECT_EQ(calls(kDelete).back().messages.front()->ByteSizeLong(), 0u);
  remove(-7);
  EXPECT_EQ(last_request<::Int32IdRequest>(kDelete).id(), -7);
}

TEST_F(SrsServiceTest, Proj4TextOfDefinitions) {
  struct Case {
    std::string text;
    bool sent;
    std::uint32_t code;
  };
  const std::vector<Case> epsg = {
      {"4326", true, 4326},        {"+4326", true, 4326},      {"04326", true, 4326},
      {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"-1", false, 0},
      {" 4326", false, 0},         {"4326 ", false, 0},        {"", false, 0},
      {"+", false, 0},
  };
  for (const auto& c : epsg) {
    const std::size_t before = calls(kProj4).size();
    auto o = proj4(SrsParamTypeAbi::Epsg, c.text);
    if (!c.sent) {
      EXPECT_EQ(o.message(), "Passed EPSG code, but no code number") << c.text;
      EXPECT_EQ(calls(kProj4).size(), before) << c.text;
      continue;
    }
    ASSERT_EQ(calls(kProj4).size(), before + 1) << c.text;
    const auto sent = last_request<::GetProj4ParamsRequest>(kProj4);
    ASSERT_TRUE(sent.params().has_epsg()) << c.text;
    EXPECT_EQ(sent.params().epsg().code(), c.code);
    if (c.code == 4326) {
      EXPECT_EQ(o.value<std::string>(), "+proj=longlat +datum=WGS84 +no_defs +type=crs") << c.text;
    } else {
      EXPECT_EQ(o.kind(), ErrorKind::UnknownSrsFormat) << o.message(); // PROJ knows no such code
    }
  }
  // Texts of the other kinds travel unchanged.
  auto utm = proj4(SrsParamTypeAbi::Proj4, "+proj=utm +zone=32 +datum=WGS84");
  EXPECT_NE(utm.value<std::string>().find("+proj=utm +zone=32"), std::string::npos);
  EXPECT_EQ(last_request<::GetProj4ParamsRequest>(kProj4).params().proj4().format(), "+proj=utm +zone=32 +datum=WGS84");
  auto empty = proj4(SrsParamTypeAbi::Esri, "");
  EXPECT_EQ(empty.kind(), ErrorKind::UnknownSrsFormat);
  EXPECT_TRUE(last_request<::GetProj4ParamsRequest>(kProj4).params().has_esri());
  // A kind index of 4 fails in decoding, unsent.
  const std::size_t before = calls(kProj4).size();
  const Bytes four = enc(std::uint32_t{4}), d = enc(std::string("4326"));
  auto bad = FULL_CALL(srs_api, convert_to_proj4_2, ARG(four), ARG(d));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(calls(kProj4).size(), before);
}

} // namespace
