// The three look-ups that feature downloads await besides their exports: each traces itself
// (one span per call, also without the export frame), sends the same request with tracing off,
// hands the SRS message on as the server sent it and aborts on a description missing a part.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exports_fixture.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_srs.pb.h"
#include "stable_api/srs_record.hpp"

namespace {

using namespace kyr_stable_testing;
using kyr3_api::ErrorKind;
using kyr3_api::SrsAbi;
namespace stable_api = kyr3_api::stable_api;
namespace tracing = kyr_helper::tracing;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// Captures what the stable target traces while alive.
class Traced {
public:
  Traced() : sink_(std::make_shared<tracing::CaptureSink>()) {
    tracing::set_filter(tracing::Filter::parse("kyr3_api::stable_api=info"));
    tracing::add_sink(sink_);
  }
  ~Traced() {
    tracing::remove_sink(sink_);
    tracing::set_filter(tracing::Filter::off());
  }
  std::vector<tracing::SpanRecord> spans() const { return sink_->spans(); }
  void clear() { sink_->clear(); }

private:
  std::shared_ptr<tracing::CaptureSink> sink_;
};

class LookupFixture : public StableFixture {
protected:
  void SetUp() override {
    StableFixture::SetUp();
    class_id_ = make_class("horizons");
    feature_id_ = upload(class_id_, "h1", {"multipoint z ((1 2 3))"}).id;
  }

  /// The serialized requests of one method path, in arrival order.
  std::vector<std::string> requests(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& c : calls(path))
      for (const auto& m : c.messages) out.push_back(m->SerializeAsString());
    return out;
  }

  struct Lookup {
    std::string name;
    std::string path;
    std::function<Outcome()> exported;
    std::function<std::string()> direct; // the operation's value, serialized, or its error text
  };

  std::vector<Lookup> lookups() {
    const std::int32_t srs_id = 4326;
    const std::int64_t class_id = class_id_, feature_id = feature_id_;
    KyrStableClient& client = *client_;
    return {
        {"get_srs_by_id", "/KyrStableSrsApi/GetSrsById",
         [this, srs_id] { return STABLE_CALL(get_srs_by_id, client_, ARG(enc(srs_id))); },
         [&client, srs_id] {
           auto r = stable_api::get_srs_by_id(client, srs_id);
           return r ? r->SerializeAsString() : r.error().display();
         }},
        {"get_feature_class_description", "/KyrStableFeatureClassApi/GetFeatureClassDescription",
         [this, class_id] { return STABLE_CALL(get_feature_class_description, client_, ARG(enc(class_id))); },
         [&client, class_id] {
           auto r = stable_api::get_feature_class_description(client, class_id);
           return r ? text(enc(*r)) : r.error().display();
         }},
        {"get_feature_description", "/KyrStableFeatureApi/GetFeatureDescription",
         [this, feature_id] { return STABLE_CALL(get_feature_description, client_, ARG(enc(feature_id))); },
         [&client, feature_id] {
           auto r = stable_api::get_feature_description(client, feature_id);
           return r ? text(enc(*r)) : r.error().display();
         }},
    };
  }

  std::int64_t class_id_ = 0;
  std::int64_t feature_id_ = 0;
};

// Through the export and awaited directly, each look-up records exactly one span of its own
// name (target of the stable services, INFO, no fields); with tracing off it sends the same
// request and gives the same value, and records nothing.
TEST_F(LookupFixture, EachLookupTracesItselfOnceAndBehavesAlikeWithTracingOff) {
  for (const auto& l : lookups()) {
    SCOPED_TRACE(l.name);
    std::string traced_value;
    {
      Traced traced;
      ASSERT_TRUE(l.exported().ok());
      auto spans = traced.spans();
      ASSERT_EQ(spans.size(), 1u);
      EXPECT_EQ(spans[0].name, l.name);
      EXPECT_EQ(spans[0].target, "kyr3_api::stable_api");
      EXPECT_EQ(spans[0].level, tracing::Level::Info);
      EXPECT_TRUE(spans[0].attributes.empty());

      traced.clear();
      traced_value = l.direct();
      spans = traced.spans();
      ASSERT_EQ(spans.size(), 1u);
      EXPECT_EQ(spans[0].name, l.name);
      EXPECT_EQ(spans[0].target, "kyr3_api::stable_api");
      EXPECT_TRUE(spans[0].attributes.empty());
    }
    auto sink = std::make_shared<tracing::CaptureSink>();
    tracing::add_sink(sink); // the filter is off: nothing may arrive
    const std::string untraced_value = l.direct();
    tracing::remove_sink(sink);
    EXPECT_TRUE(sink->spans().empty());
    EXPECT_EQ(untraced_value, traced_value);

    const auto sent = requests(l.path);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[1], sent[2]);
  }
}

// The SRS look-up gives the server's message with every field as sent, the sixth and the
// defaulted ones included; the export writes its five fields, as before.
TEST_F(LookupFixture, SrsLookupHandsOnTheServersMessageFieldForField) {
  ::SrsDefinition stored;
  stored.set_id(-7);
  stored.set_proj_4_param("+proj=longlat");
  stored.set_prefer_authority_definition(true); // name, code type and code left at their defaults
  {
    std::lock_guard lock(store().mutex);
    store().srs[-7] = stored;
  }
  auto got = stable_api::get_srs_by_id(*client_, -7);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->SerializeAsString(), stored.SerializeAsString());
  EXPECT_TRUE(got->prefer_authority_definition());

  const auto exported = STABLE_CALL(get_srs_by_id, client_, ARG(enc(std::int32_t{-7})));
  EXPECT_EQ(exported.value<SrsAbi>(), (SrsAbi{-7, "", "+proj=longlat", "", ""}));
  // The message's own record reads back the same five fields.
  const Bytes stored_record = enc(stored);
  auto decoded = kyr_helper::codec::decode<::SrsDefinition>(std::span<const std::uint8_t>(stored_record));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(enc(*decoded), enc(exported.value<SrsAbi>()));
  EXPECT_FALSE(decoded->prefer_authority_definition());

  const auto missing = stable_api::get_srs_by_id(*client_, 8);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("srs 8 not found"), std::string::npos);
}

// A feature description without its bounding box aborts the look-up with the field's panic;
// the export reports it as a panic.
TEST_F(LookupFixture, FeatureDescriptionWithoutBoxAbortsTheLookup) {
  {
    std::lock_guard lock(store().mutex);
    store().features.at(feature_id_).description.clear_box();
  }
  try {
    (void)stable_api::get_feature_description(*client_, feature_id_);
    ADD_FAILURE() << "no panic";
  } catch (const kyr_helper::Panic& p) {
    EXPECT_STREQ(p.what(), "bbox field is set");
  }
  const auto exported = STABLE_CALL(get_feature_description, client_, ARG(enc(feature_id_)));
  EXPECT_EQ(exported.kind(), ErrorKind::Internal);
  EXPECT_EQ(exported.message(), "Panic: 'bbox field is set'");
}

} // namespace
