// The query filter, commit, level-of-detail, background-task and column exports against the
// in-process stand-in over TLS: each family through its life, the byte tables of their records,
// the conversions' refusals, and their spans.

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "../stable_api/exports_fixture.hpp"
#include "kyr3_api/catalog_api/ffi.hpp"
#include "kyr3_api/catalog_api/operations.hpp"
#include "kyr3_api/catalog_api/records.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_background_task.pb.h"
#include "kyr_data_table.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_query_filter.pb.h"
#include "kyr_stable_feature.pb.h"

namespace {

using namespace kyr3_api;
using namespace kyr_stable_testing;
namespace fs = std::filesystem;

// Calls ffi_<fn> in the given namespace and hands the reply to take() as an Outcome. The
// out-pointer is appended behind the given arguments, so it has to be the last parameter of each
// export called this way. The arguments are expanded inside the lambda, in the very call
// expression, so temporary buffers built by ARG live until the export has returned.
#define CAT_CALL(ns, fn, ...)                                                                      \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::ns::ffi_##fn(__VA_ARGS__, &out_);                           \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()
#define QF(fn, ...) CAT_CALL(query_filter_api, fn, __VA_ARGS__)

// Argument encoders. The width has to match the parameter: i32 gives 4 bytes and i64 gives 8, low
// byte first, so i32(7) is 7, 0, 0, 0. A text is its length in 8 bytes followed by its characters.
Bytes i32(std::int32_t v) { return enc(v); }
Bytes i64(std::int64_t v) { return enc(v); }
Bytes text(const std::string& s) { return enc(s); }
// The whole reply of an export that succeeds without a result: a 4-byte status of 0 and nothing
// after it. Replies with a result carry the same 4 bytes in front, which is why an empty list is
// 12 bytes long: 4 of status and 8 of count.
const Bytes kOk{0, 0, 0, 0};
// An absent optional is the single byte 0. It differs from a present but empty value, and the
// query filter tests rely on that difference.
const Bytes kAbsent{0};

// The box is a corner and three edge vectors, not two corners: box(1, 2, 3, 4) reaches from (1, 2,
// 3) to (5, 6, 7).
kyr3_api::BoundingBox box(double x, double y, double z, double size) {
  return kyr3_api::BoundingBox{{x, y, z}, {size, 0, 0}, {0, size, 0}, {0, 0, size}};
}
// Sets the selection only. Load mode and threshold keep their defaults, which the tests treat as
// absent, so a test that wants a mode sets it on the result.
AreaLimiterAbi area(BoxOrPolygonAbi selection) {
  AreaLimiterAbi a;
  a.selection = std::move(selection);
  return a;
}

// Adds to the stable fixture a view of the raw request bytes and direct access to the server's
// stores. Tests use the stores to plant records that the exports themselves would not create.
class CatalogFixture : public StableFixture {
protected:
  // Serializes the first message of the latest call on the path, so a test can compare exact field
  // numbers and see which fields were left out. The result is empty both for an empty message and
  // when there was no call, so tests that expect no bytes first make a call on the same path that
  // sends some.
  Bytes sent(const std::string& path) {
    const auto all = calls(path);
    if (all.empty() || all.back().messages.empty()) return {};
    const std::string s = all.back().messages.front()->SerializeAsString();
    return Bytes(s.begin(), s.end());
  }
  std::size_t count(const std::string& path) { return calls(path).size(); }
  // A second store beside store(), with its own mutex: query filters and tasks are here, features,
  // commits and tables are there. Lock the one that is touched.
  kyr_storage_server::AdminStore& admin() { return server_.server().admin(); }
  /// A stored feature with the axis-aligned box of corner (x, y, z) and edge `size`.
  FeatureDescriptionAbi feature(std::int64_t cls, const std::string& name, double x, double y, double z, double size,
                                const std::string& sfs = "multipoint z ((0 0 0), (6 0 0), (6 6 0))") {
    // The upload returns its description before the box is changed below, so the returned value
    // does not show the new box. Callers use its id and compare ids, not whole descriptions.
    auto f = upload(cls, name, {sfs});
    std::lock_guard lock(store().mutex);
    // Edits the stored record in place. Only the corner and the diagonal of the three edge vectors
    // are written; the other components stay as the upload left them.
    auto* b = store().features[f.id].description.mutable_box();
    b->mutable_o()->set_x(x), b->mutable_o()->set_y(y), b->mutable_o()->set_z(z);
    b->mutable_u()->set_x(size), b->mutable_v()->set_y(size), b->mutable_w()->set_z(size);
    return f;
  }
  // Reduces descriptions to their ids in the same order and with duplicates kept, so that a
  // comparison also checks the order of the reply.
  std::vector<std::int64_t> ids(const std::vector<FeatureDescriptionAbi>& list) {
    std::vector<std::int64_t> out;
    for (const auto& f : list) out.push_back(f.id);
    return out;
  }
};

// ---- query filters ---------------------------------------------------------------------------

TEST_F(CatalogFixture, QueryFiltersThroughTheirLife) {
  const auto cls = make_class("outlines");
  // Uses the default geometry, three points that do not return to the start. The polygon made from
  // it further down must therefore gain a fourth point.
  const auto outline = feature(cls, "outline", 0, 0, 0, 1);

  // A box, an attribute filter present but empty, no feature-class filter.
  const auto by_box = QF(create_query_filter2, full_, ARG(enc(std::optional(area(box(1, 2, 3, 4))))),
                         ARG(enc(std::optional<std::string>(""))), ARG(kAbsent), ARG(text("boxed")), ARG(i32(7)))
                          .value<QueryFilterAbi>();
  EXPECT_EQ(by_box.name, "boxed");
  EXPECT_EQ(by_box.owner_id, 7u);
  // An empty attribute filter has to come back as present and empty, while the feature-class
  // filter that was not given comes back as no value. The request is checked for the same
  // difference below.
  EXPECT_EQ(by_box.attribute_filter, std::optional<std::string>(""));
  EXPECT_EQ(by_box.fc_filter, std::nullopt);
  EXPECT_FALSE(by_box.created_at.empty());
  // A new filter starts with both times equal.
  EXPECT_EQ(by_box.updated_at, by_box.created_at);
  ASSERT_TRUE(by_box.spatial_filter);
  EXPECT_EQ(std::get<kyr3_api::BoundingBox>(by_box.spatial_filter->selection), box(1, 2, 3, 4));
  // Absent load mode and threshold are sent as 0 and read back as index 1, always present.
  EXPECT_EQ(by_box.spatial_filter->load_mode, LoadModeAbi::Mode1);
  EXPECT_EQ(by_box.spatial_filter->load_threshold, LoadThresholdAbi::Threshold1);
  const auto created = last_request<::CreateQueryFilterRequest>("/KyrQueryFilterApi/create_query_filter");
  EXPECT_TRUE(created.query_filter().has_attribute_filter());
  EXPECT_FALSE(created.query_filter().has_fc_filter());
  EXPECT_EQ(created.query_filter().spatial_filter().load_mode(), 0);

  // A polygon from a stored feature: downloaded first, closed, returned at z = 0 from source -1.
  PolygonAbi from_feature{GeometryDbIdAbi{outline.id}, 1.0, 9.0, {}};
  // z limits of 1 and 9 are given with the source and no rings; the rings have to come from the
  // stored feature.
  auto limited = area(from_feature);
  limited.load_mode = LoadModeAbi::Mode0;
  // The optional filters are the other way round from the first call: no attribute filter, but one
  // for the feature class. The flags in the summaries below depend on this.
  const auto by_feature = QF(create_query_filter2, full_, ARG(enc(std::optional(limited))), ARG(kAbsent),
                             ARG(enc(std::optional<std::string>("fc = 1"))), ARG(text("feature")), ARG(i32(7)))
                              .value<QueryFilterAbi>();
  ASSERT_TRUE(by_feature.spatial_filter);
  const auto& polygon = std::get<PolygonAbi>(by_feature.spatial_filter->selection);
  EXPECT_EQ(polygon.source, PolygonSourceAbi{GeometryDbIdAbi{kInvalidId}});
  EXPECT_EQ(polygon.z_min, 1.0);
  EXPECT_EQ(polygon.z_max, 9.0);
  // The stored points (0,0,0), (6,0,0), (6,6,0) become one ring of four, with the first point
  // repeated at the end.
  EXPECT_EQ(polygon.rings, (std::vector<std::vector<kyr3_api::Point>>{{{0, 0, 0}, {6, 0, 0}, {6, 6, 0}, {0, 0, 0}}}));
  EXPECT_EQ(by_feature.spatial_filter->load_mode, LoadModeAbi::Mode0);
  EXPECT_EQ(last_request<::CreateQueryFilterRequest>("/KyrQueryFilterApi/create_query_filter")
                .query_filter()
                .spatial_filter()
                .load_mode(),
            1); // index 0 travels as 1
  // The count covers the whole test so far, so it also shows that the box filter downloaded
  // nothing.
  EXPECT_EQ(count("/KyrStableFeatureApi/DownloadFeatureAsSfs"), 1u);

  // A polygon from a file.
  const fs::path dir = fs::temp_directory_path() / ("kyr-qf-" + std::to_string(std::random_device{}()));
  // A random directory name keeps runs that share the temporary directory apart.
  fs::create_directories(dir);
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the export opens it.
  std::ofstream(dir / "ring.sfs") << "multilinestring z ((0 0 5, 3 0 5, 3 3 5))\n";
  PolygonAbi from_file{FileParamsAbi{"ring.sfs", dir.string(), FileFormat::SFS}, {}, {}, {}};
  const auto by_file = QF(create_query_filter2, full_, ARG(enc(std::optional(area(from_file)))), ARG(kAbsent),
                          ARG(kAbsent), ARG(text("")), ARG(i32(0)))
                           .value<QueryFilterAbi>();
  // Removed before the checks, so a failed expectation leaves no directory behind. The filter
  // holds its own rings by now and no longer needs the file.
  fs::remove_all(dir);
  // The file has its points at z = 5, the reply at z = 0: height is carried by the z limits and
  // not by the ring.
  EXPECT_EQ(std::get<PolygonAbi>(by_file.spatial_filter->selection).rings,
            (std::vector<std::vector<kyr3_api::Point>>{{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 0, 0}}}));
  // An empty name and owner 0 send neither field 1 nor field 2; the filter is still stored.
  const auto bare = last_request<::CreateQueryFilterRequest>("/KyrQueryFilterApi/create_query_filter");
  EXPECT_TRUE(bare.query_filter().name().empty());
  // A protobuf tag is the field number times 8 plus the wire type: 5 * 8 + 2 = 42 = 0x2a. Had the
  // name or the owner been sent, a lower tag would come first.
  EXPECT_EQ(bare.query_filter().SerializeAsString().substr(0, 1), "\x2a"); // field 5 first

  // Load, list, update, chown, transfer, delete.
  EXPECT_EQ(QF(load_query_filter2, full_, ARG((Bytes{static_cast<std::uint8_t>(by_box.id), 0, 0, 0, 0, 0, 0, 0})))
                .value<QueryFilterAbi>(),
            by_box);
  // The summaries come in order of creation: the box at 0, the feature polygon at 1, the file
  // polygon at 2. The index checks here and after the transfer depend on that order.
  auto summaries = QF(list_query_filter_summaries2, full_).value<std::vector<QueryFilterSummaryAbi>>();
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].name, "boxed");
  EXPECT_TRUE(summaries[0].has_attribute_filter);
  EXPECT_FALSE(summaries[0].has_fc_filter);
  EXPECT_TRUE(summaries[1].has_fc_filter);
  EXPECT_TRUE(summaries[2].has_spatial_filter);

  // An update replaces the whole filter and does not merge. The absent spatial filter passed here
  // removes the stored box, which is checked below.
  const auto updated = QF(update_query_filter2, full_, ARG(kAbsent), ARG(enc(std::optional<std::string>("a > 1"))),
                          ARG(kAbsent), ARG(i64(by_box.id)), ARG(text("renamed")), ARG(i32(7)))
                           .value<QueryFilterAbi>();
  EXPECT_EQ(updated.id, by_box.id);
  EXPECT_EQ(updated.name, "renamed");
  EXPECT_FALSE(updated.spatial_filter);
  EXPECT_EQ(QF(update_query_filter2, full_, ARG(kAbsent), ARG(kAbsent), ARG(kAbsent), ARG(i64(999)), ARG(text("x")),
               ARG(i32(1)))
                .message(),
            "query filter 999 not found");

  // Owner -1 is accepted and passed on. As a negative varint it is extended to 64 bits and takes
  // ten bytes: nine or more set groups end in 0x01. In front stands 0x18, field 3, and behind it
  // 0x20, field 4, with the filter id.
  EXPECT_EQ(QF(chown_query_filter2, full_, ARG(i64(by_file.id)), ARG(i32(-1))).bytes, kOk);
  EXPECT_EQ(sent("/KyrQueryFilterApi/chown_query_filter"),
            (Bytes{0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x20,
                   static_cast<std::uint8_t>(by_file.id)}));
  // Moves the first two filters from owner 7 to owner 8. The third already belongs to -1 and must
  // stay there.
  EXPECT_EQ(QF(transfer_query_filters2, full_, ARG(i32(7)), ARG(i32(8))).bytes, kOk);
  // Zero is the protobuf default and is not written, so the call goes out as an empty message. The
  // transfer just before sent bytes, so an empty result of sent() can only come from this call.
  EXPECT_EQ(QF(transfer_query_filters2, full_, ARG(i32(0)), ARG(i32(0))).bytes, kOk);
  EXPECT_EQ(sent("/KyrQueryFilterApi/transfer_query_filters"), Bytes{});
  summaries = QF(list_query_filter_summaries2, full_).value<std::vector<QueryFilterSummaryAbi>>();
  EXPECT_EQ(summaries[0].owner_id, 8u);
  EXPECT_EQ(summaries[1].owner_id, 8u);
  // Owners are passed in as signed and read back as unsigned, so -1 shows up as 4294967295.
  EXPECT_EQ(summaries[2].owner_id, static_cast<std::uint32_t>(-1));

  // The repeated id is sent as given, three ids in all, and the server accepts it. Two filters go
  // and one remains.
  EXPECT_EQ(QF(delete_query_filters2, full_, ARG(enc(std::vector<std::int64_t>{by_box.id, by_box.id, by_file.id}))).bytes,
            kOk);
  EXPECT_EQ(last_request<::DeleteQueryFiltersRequest>("/KyrQueryFilterApi/delete_query_filters").ids_size(), 3);
  EXPECT_EQ(QF(list_query_filter_summaries2, full_).value<std::vector<QueryFilterSummaryAbi>>().size(), 1u);
  // An empty list still makes the call and deletes nothing.
  EXPECT_EQ(QF(delete_query_filters2, full_, ARG(enc(std::vector<std::int64_t>{}))).bytes, kOk);
  EXPECT_EQ(sent("/KyrQueryFilterApi/delete_query_filters"), Bytes{});
}

// Runs bad input through the exports and checks both the message and that no changing or filtering
// request left the client. "n more bytes needed" counts what is missing from the value being read,
// so 3 bytes of a 4-byte owner lack 1 and 3 bytes of an 8-byte id lack 5.
TEST_F(CatalogFixture, QueryFilterRefusals) {
  const auto cls = make_class("outlines");
  // A feature uploaded without any geometry, so its download yields nothing to make a polygon
  // from.
  const auto empty = upload(cls, "empty", {});
  struct Case {
    const char* what;
    // Kept as a function so that the call runs inside the loop, under the trace that names its
    // case. The lambdas capture the fixture and `empty` by reference and must not outlive this
    // test.
    std::function<Outcome()> call;
    std::string message; // exact, or a part of it when `contains`
    bool contains;
  };
  const std::vector<Case> cases{
      {"polygon whose feature has no data",
       [&] {
         return QF(create_query_filter2, full_, ARG(enc(std::optional(area(PolygonAbi{GeometryDbIdAbi{empty.id}, {}, {}, {}})))),
                   ARG(kAbsent), ARG(kAbsent), ARG(text("n")), ARG(i32(1)));
       },
       "No polygon data returned from server.", false},
      {"filtering with that polygon",
       [&] { return QF(filter_all_features2, full_, ARG(enc(area(PolygonAbi{GeometryDbIdAbi{empty.id}, {}, {}, {}})))); },
       "No polygon data returned from server.", false},
      {"owner of 3 bytes", [&] { return QF(create_query_filter2, full_, ARG(kAbsent), ARG(kAbsent), ARG(kAbsent), ARG(text("n")), ARG((Bytes{1, 2, 3}))); },
       "1 more bytes needed", true},
      {"null optional", [&] { return QF(create_query_filter2, full_, nullptr, 1, ARG(kAbsent), ARG(kAbsent), ARG(text("n")), ARG(i32(1))); },
       "more bytes needed", true},
      {"id of 7 bytes", [&] { return QF(load_query_filter2, full_, ARG(Bytes(7, 1))); }, "1 more bytes needed", true},
      {"filter id of 3 bytes", [&] { return QF(chown_query_filter2, full_, ARG(Bytes(3, 1)), ARG(i32(1))); }, "5 more bytes needed", true},
      {"both owners empty", [&] { return QF(transfer_query_filters2, full_, nullptr, 0, nullptr, 0); }, "4 more bytes needed", true},
      {"count promising three ids", [&] {
         // A list is an 8-byte count and then its ids. Raising the low byte of the count from 2 to
         // 3 leaves the third id with none of its 8 bytes.
         Bytes b = enc(std::vector<std::int64_t>{1, 2});
         b[0] = 3;
         return QF(delete_query_filters2, full_, ARG(b));
       }, "8 more bytes needed", true},
      {"count of 2^64 - 1 over one id (no reservation for it)", [&] {
         // Eight bytes of 0xff claim 2^64 - 1 ids, with one real id behind them. Decoding has to
         // read that one and then stop for want of 8 bytes, instead of allocating by the count.
         Bytes b(8, 0xff);
         const Bytes one = i64(1);
         b.insert(b.end(), one.begin(), one.end());
         return QF(filter_feature_list2, full_, ARG(enc(area(box(0, 0, 0, 1)))), ARG(b));
       }, "8 more bytes needed", true},
      {"bad area before a good list", [&] { return QF(filter_feature_list2, full_, ARG((Bytes{2, 0, 0, 0})), ARG(enc(std::vector<std::int64_t>{}))); },
       "variant index 0 <= i < 2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.call();
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.kind(), ErrorKind::Internal);
    if (c.contains) EXPECT_NE(o.message().find(c.message), std::string::npos) << o.message();
    else EXPECT_EQ(o.message(), c.message);
  }
  // Decoding and polygon loading come before the request itself, so none of these paths was
  // called. The feature download is left out of the sum because the two polygon cases have to ask
  // for it.
  EXPECT_EQ(count("/KyrQueryFilterApi/create_query_filter") + count("/KyrQueryFilterApi/filter_features") +
                count("/KyrQueryFilterApi/delete_query_filters") + count("/KyrQueryFilterApi/transfer_query_filters"),
            0u);

  // A stored filter whose area has neither box nor polygon cannot be converted.
  {
    // Written straight into the store. The lock ends with this block, before the export makes the
    // server read the same store.
    std::lock_guard lock(admin().mutex);
    ::QueryFilter f;
    f.set_id(77);
    // Setting the load mode is enough to make the spatial filter present while its selection stays
    // unset.
    f.mutable_spatial_filter()->set_load_mode(1);
    admin().query_filters[77] = f;
  }
  // An export does not let a panic through to its caller: it returns an error whose text is the
  // panic's message inside "Panic: '...'". The converters called directly in CommitRecords throw
  // instead.
  EXPECT_EQ(QF(load_query_filter2, full_, ARG(i64(77))).message(), "Panic: 'Field `selection` should be set.'");
}

TEST_F(CatalogFixture, FeaturesAreFilteredByListAndAll) {
  const auto cls = make_class("blocks");
  const auto a = feature(cls, "a", 0, 0, 0, 1);
  const auto b = feature(cls, "b", 10, 10, 10, 1);
  const auto c = feature(cls, "c", 0, 0, 100, 1);

  // A box around a and c in x and y, all heights.
  const auto around = area(kyr3_api::BoundingBox{{-1, -1, -1000}, {4, 0, 0}, {0, 4, 0}, {0, 0, 2000}});
  // The area covers -1 to 3 in x and y and -1000 to 1000 in z. The boxes a and c lie inside; b
  // starts at 10 in x and y and falls out.
  EXPECT_EQ(ids(QF(filter_all_features2, full_, ARG(enc(around))).value<std::vector<FeatureDescriptionAbi>>()),
            (std::vector<std::int64_t>{a.id, c.id}));
  // Filtering everything is said by a flag and not by an empty id list, so the server can tell it
  // from a list that happens to be empty.
  auto all = last_request<::FilterFeaturesRequest>("/KyrQueryFilterApi/filter_features");
  EXPECT_TRUE(all.all_features());
  EXPECT_EQ(all.feature_ids_size(), 0);

  // A list keeps its order and duplicates; the server names what passes.
  EXPECT_EQ(ids(QF(filter_feature_list2, full_, ARG(enc(around)), ARG(enc(std::vector<std::int64_t>{c.id, b.id, c.id})))
                    .value<std::vector<FeatureDescriptionAbi>>()),
            (std::vector<std::int64_t>{c.id, c.id}));
  const Bytes request = sent("/KyrQueryFilterApi/filter_features");
  // Stops the test before the five bytes below are read from a shorter request.
  ASSERT_GE(request.size(), 5u);
  // Field 3 is a packed list: tag 3 * 8 + 2 = 0x1a, a length of 3, then one byte for each id. One
  // byte holds only ids below 128, which the few features of a test stay under.
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 5),
            (Bytes{0x1a, 3, static_cast<std::uint8_t>(c.id), static_cast<std::uint8_t>(b.id),
                   static_cast<std::uint8_t>(c.id)}));
  // An empty list stays a list: neither field 2 nor 3.
  EXPECT_EQ(QF(filter_feature_list2, full_, ARG(enc(around)), ARG(enc(std::vector<std::int64_t>{}))).length, 12u);
  // 0x22 is 4 * 8 + 2, so the area in field 4 comes first. An empty list must not set the flag in
  // field 2, or the caller would get every feature instead of none.
  EXPECT_EQ(sent("/KyrQueryFilterApi/filter_features")[0], 0x22);

  // A polygon with z limits picks c only.
  const PolygonAbi ring{GeometryDbIdAbi{kInvalidId}, 50.0, 150.0, {{{-1, -1, 0}, {2, -1, 0}, {2, 2, 0}}}};
  // Only c, from z = 100 to 101, lies between the limits 50 and 150; a ends at z = 1 and b at z =
  // 11.
  EXPECT_EQ(ids(QF(filter_all_features2, full_, ARG(enc(area(ring)))).value<std::vector<FeatureDescriptionAbi>>()),
            std::vector<std::int64_t>{c.id});

  // The stream fails after one description: the error alone, logged once at ERROR.
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // The filter and the sink are global to the process, not part of the fixture. Both are reset
  // before the first ASSERT below, since a failing ASSERT leaves the test at once and would leave
  // them set for the next one.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("kyr3_api::query_filter_api=info"));
  kyr_helper::tracing::add_sink(sink);
  server_.state().set_script("/KyrQueryFilterApi/filter_features", {kyr_storage_server::Refusal{5, "gone", "\"GeometryNotFound\"", 1}, {}, {}});
  EXPECT_EQ(QF(filter_all_features2, full_, ARG(enc(around))).kind(), ErrorKind::GeometryNotFound);
  // Without this the script would stay in place for further calls on the path.
  server_.state().clear_scripts();
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, kyr_helper::tracing::Level::Error);
  // Spans are listed from the outside in. The error is logged once, within the inner function, and
  // the exported function adds no second event.
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"filter_all_features2", "filter_features_intern"}));
  EXPECT_NE(events[0].message.find("error="), std::string::npos);
  const auto spans = sink->spans();
  ASSERT_EQ(spans.size(), 2u);
  // The finished spans are in the opposite order to the list in the event: the inner one is at 0
  // and the exported function at 1.
  EXPECT_EQ(spans[1].name, "filter_all_features2");
  EXPECT_EQ(spans[1].target, "kyr3_api::query_filter_api");
}

// ---- commits ---------------------------------------------------------------------------------

TEST_F(CatalogFixture, CommitReadWithItsVersionsAfterAnUpdate) {
  const auto cls = make_class("commits");
  // The commit is created first because both the upload and the update have to name it. That gives
  // it two versions of the same feature.
  const auto commit = STABLE_CALL(create_commit, client_, ARG(text("first"))).value<CommitAbi>();
  UploadFeatureFromSfs u;
  u.target_feature_class_id = static_cast<std::uint64_t>(cls);
  u.feature_name = "f";
  const std::string sfs = "multipoint z ((1 2 3))";
  u.geometry.emplace_back(sfs.begin(), sfs.end());
  u.commit_id = static_cast<std::uint64_t>(commit.id);
  const auto f = STABLE_CALL(upload_new_feature_from_sfs, client_, ARG(enc(u))).value<FeatureDescriptionAbi>();

  // The update: a lock, then new contents under the same commit.
  const auto lock = STABLE_CALL(acquire_lock, client_, ARG(i64(f.id)), ARG(kAbsent), ARG(kAbsent)).value<LockInfoAbi>();
  UpdateFeatureFromSfs update;
  update.geometry.emplace_back(sfs.begin(), sfs.end());
  // The update is given no feature id; the lock obtained above goes with it instead.
  update.lock = lock.lock;
  update.commit_id = static_cast<std::uint64_t>(commit.id);
  ASSERT_TRUE(STABLE_CALL(update_feature_from_sfs, client_, ARG(enc(update))).ok());

  const auto read = CAT_CALL(commits_api, get_commit2, full_, ARG(i64(commit.id))).value<CommitWithVersionsAbi>();
  EXPECT_EQ(read.commit, commit);
  ASSERT_EQ(read.versions.size(), 2u);
  EXPECT_EQ(read.versions[0].geometry_id, f.id);
  EXPECT_EQ(read.versions[1].commit_id, commit.id);
  // The version carries the time of its commit.
  EXPECT_EQ(read.versions[0].created_at, commit.created_at);
  EXPECT_LT(read.versions[0].id, read.versions[1].id);

  // The feature's latest version is the one made by the update, the higher of the two ids. The
  // reply is 4 bytes of status and 8 of id.
  const auto latest = CAT_CALL(commits_api, get_latest_version_for_geometry2, full_, ARG(i64(f.id)));
  EXPECT_EQ(latest.value<std::int64_t>(), read.versions[1].id);
  EXPECT_EQ(latest.length, 12u);
  EXPECT_EQ(CAT_CALL(commits_api, get_latest_version_for_geometry2, full_, ARG(i64(999))).kind(), ErrorKind::GeometryNotFound);

  EXPECT_EQ(CAT_CALL(commits_api, edit_commit_message, full_, ARG(i64(commit.id)), ARG(text("better"))).bytes, kOk);
  EXPECT_EQ(CAT_CALL(commits_api, get_commit2, full_, ARG(i64(commit.id))).value<CommitWithVersionsAbi>().commit.commit_message,
            "better");
  // Field numbers 1 and 2 of the edit; 2 of the reads.
  EXPECT_EQ(sent("/KyrCommits/EditCommitMessage"),
            (Bytes{0x08, static_cast<std::uint8_t>(commit.id), 0x12, 6, 'b', 'e', 't', 't', 'e', 'r'}));
  EXPECT_EQ(sent("/KyrCommits/GetCommit"), (Bytes{0x10, static_cast<std::uint8_t>(commit.id)}));
  // A 7-byte id: nothing sent, the message buffer not read.
  EXPECT_NE(CAT_CALL(commits_api, edit_commit_message, full_, ARG(Bytes(7, 0)), nullptr, 0).message().find("1 more bytes"),
            std::string::npos);

  // A stored commit without its time cannot be converted.
  {
    std::lock_guard guard(store().mutex);
    ::CommitDesc timeless;
    // The id is set but the creation time is not, which is the one thing the conversion insists on
    // here.
    timeless.set_id(500);
    store().commit_list.push_back(timeless);
  }
  EXPECT_EQ(CAT_CALL(commits_api, get_commit2, full_, ARG(i64(500))).message(), "Panic: 'Timestamp field is set'");
}

TEST(CommitRecords, TimesAndDecodeCases) {
  struct Time {
    std::int64_t seconds;
    std::int32_t nanos;
    const char* text;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the shortest that loses nothing: 500,000,000 ns gives
  // .500, 1,500,000 ns needs .001500, and 7 ns needs all nine.
  for (const Time& t : {Time{0, 0, "1970-01-01T00:00:00"}, Time{1, 500'000'000, "1970-01-01T00:00:01.500"},
                        Time{1, 1'500'000, "1970-01-01T00:00:01.001500"}, Time{1, 7, "1970-01-01T00:00:01.000000007"}})
    EXPECT_EQ(timestamp_to_string(ProtoTimestamp{t.seconds, t.nanos}), t.text);

  ::GetCommitResponse reply;
  reply.add_versions()->set_id(3);
  // EXPECT_THROW checks the type only. The inner catch checks the text and throws again so that
  // the outer check still sees the panic.
  EXPECT_THROW(
      {
        try {
          commits_api::commit_from_proto(reply);
        } catch (const kyr_helper::Panic& p) {
          EXPECT_STREQ(p.what(), "commit field is set");
          throw;
        }
      },
      kyr_helper::Panic);
  reply.clear_versions();
  reply.mutable_commit()->set_id(9);
  // The time has to be set, as a commit without one cannot be converted. User and message are left
  // out on purpose, to see what they turn into.
  reply.mutable_commit()->mutable_created_at()->set_seconds(1);
  const auto no_versions = commits_api::commit_from_proto(reply);
  EXPECT_TRUE(no_versions.versions.empty());
  EXPECT_EQ(no_versions.commit.user_id, std::nullopt);
  EXPECT_EQ(no_versions.commit.commit_message, "");
  // The user id has presence of its own: unset gives no value, while an explicit 0 stays 0.
  reply.mutable_commit()->set_user_id(0);
  EXPECT_EQ(commits_api::commit_from_proto(reply).commit.user_id, std::optional<std::int32_t>(0));
  // Versions keep the server's order.
  for (std::int64_t id : {5, 2, 9}) {
    auto* v = reply.add_versions();
    v->set_id(id);
    v->mutable_created_at()->set_seconds(2);
  }
  const auto kept = commits_api::commit_from_proto(reply);
  ASSERT_EQ(kept.versions.size(), 3u);
  EXPECT_EQ(kept.versions[0].id, 5);
  EXPECT_EQ(kept.versions[2].id, 9);
  // The record has no padding: 8 bytes of id, 8 of text length, the one character, then two 8-byte
  // numbers, 33 bytes in all.
  EXPECT_EQ(enc(VersionAbi{1, "t", 2, 3}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 't', 2, 0, 0, 0, 0, 0,
                                                  0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- levels of detail ------------------------------------------------------------------------

TEST_F(CatalogFixture, LevelsOfDetail) {
  const auto cls = make_class("lods");
  const auto coarse = feature(cls, "coarse", 0, 0, 0, 1);
  const auto fine = feature(cls, "fine", 0, 0, 0, 1);
  const auto finer = feature(cls, "finer", 0, 0, 0, 1);
  EXPECT_EQ(CAT_CALL(lod_api, get_level_of_details2, full_, ARG(i64(coarse.id))).length, 12u);
  for (const auto& lod : {fine, finer})
    EXPECT_EQ(CAT_CALL(lod_api, create_level_of_detail2, full_, ARG(i64(coarse.id)), ARG(i64(lod.id))).bytes, kOk);
  // The latest of the two calls, so the second id is that of `finer`: field 2 holds the coarse
  // feature and field 3 its level.
  EXPECT_EQ(sent("/KyrLevelOfDetailApi/create_level_of_detail"),
            (Bytes{0x10, static_cast<std::uint8_t>(coarse.id), 0x18, static_cast<std::uint8_t>(finer.id)}));
  EXPECT_EQ(ids(CAT_CALL(lod_api, get_level_of_details2, full_, ARG(i64(coarse.id))).value<std::vector<FeatureDescriptionAbi>>()),
            (std::vector<std::int64_t>{fine.id, finer.id}));
  EXPECT_EQ(CAT_CALL(lod_api, delete_level_of_detail2, full_, ARG(i64(coarse.id)), ARG(i64(fine.id))).bytes, kOk);
  // Deleting the same link again is an error and not a silent success.
  EXPECT_EQ(CAT_CALL(lod_api, delete_level_of_detail2, full_, ARG(i64(coarse.id)), ARG(i64(fine.id))).kind(),
            ErrorKind::LevelOfDetailNotFound);
  // Decoding: the first buffer's shortage first; a null pointer is empty.
  EXPECT_NE(CAT_CALL(lod_api, create_level_of_detail2, full_, ARG(Bytes(3, 0)), ARG(Bytes(3, 0))).message().find("5 more"),
            std::string::npos);
  // The first id is complete, so the shortage is that of the second: 2 of 8 bytes, 6 missing.
  EXPECT_NE(CAT_CALL(lod_api, create_level_of_detail2, full_, ARG(i64(1)), ARG(Bytes(2, 0))).message().find("6 more"),
            std::string::npos);
  // The length 5 given with a null pointer is ignored. Had it counted, the message would ask for 3
  // more bytes and not 8.
  EXPECT_NE(CAT_CALL(lod_api, get_level_of_details2, full_, nullptr, 5).message().find("8 more"), std::string::npos);
  // An id with all bits set goes out unchanged as ten bytes.
  CAT_CALL(lod_api, get_level_of_details2, full_, ARG(i64(-1)));
  // One byte of tag and ten of varint.
  EXPECT_EQ(sent("/KyrLevelOfDetailApi/get_level_of_details").size(), 11u);

  // A listed feature without its box loses the whole list.
  {
    std::lock_guard lock(store().mutex);
    // `fine` was unlinked above, so `finer` is the level that the next call has to convert.
    store().features[finer.id].description.clear_box();
  }
  EXPECT_EQ(CAT_CALL(lod_api, get_level_of_details2, full_, ARG(i64(coarse.id))).message(), "Panic: 'bbox field is set'");
}

// ---- background tasks ------------------------------------------------------------------------

TEST_F(CatalogFixture, TasksAreListedAndDeletedByEveryIdForm) {
  EXPECT_EQ(CAT_CALL(background_task_api, list_all_background_tasks, full_).length, 12u);
  // Holds copies taken before the times are changed below. Only their task ids are used later, and
  // those stay the same.
  std::vector<::TaskInfo> seeded;
  for (int i = 0; i < 5; ++i) seeded.push_back(admin().add_hull_task(40 + i, 3));
  {
    // Times: running 0 is absent, 1 present; done -5 absent.
    std::lock_guard lock(admin().mutex);
    // A time counts as present only when it is above zero, so 1 is kept and -5 is read as no
    // value.
    admin().tasks[0].set_running_at(1);
    admin().tasks[0].set_done_at(-5);
    admin().tasks[0].set_error_info("");
  }
  const auto tasks = CAT_CALL(background_task_api, list_all_background_tasks, full_).value<std::vector<BackgroundTaskAbi>>();
  ASSERT_EQ(tasks.size(), 5u);
  // The server keeps an id as 16 raw bytes; the record shows it as 36 characters, 32 hex digits
  // and 4 hyphens.
  EXPECT_EQ(tasks[0].task_id, background_task_api::uuid_text(seeded[0].task_id()));
  EXPECT_EQ(tasks[0].task_id.size(), 36u);
  EXPECT_EQ(tasks[0].payload, BackgroundTaskPayloadAbi{(CalculateHullAbi{3, 1, 40})});
  EXPECT_EQ(tasks[0].running_at, std::optional<std::int64_t>(1));
  EXPECT_EQ(tasks[0].done_at, std::nullopt);
  EXPECT_EQ(tasks[0].created_at, 1'700'000'000);
  EXPECT_EQ(tasks[0].queue_name, "hull");
  EXPECT_EQ(tasks[0].user_id, 3);

  auto upper = [](std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto plain = [](std::string s) {
    std::erase(s, '-');
    return s;
  };
  // One task for each spelling, since every successful delete uses up its task: plain hyphenated,
  // upper case, in braces, with the urn prefix, and without hyphens.
  const std::vector<std::string> forms{tasks[0].task_id, upper(tasks[1].task_id), "{" + tasks[2].task_id + "}",
                                       "urn:uuid:" + tasks[3].task_id, plain(tasks[4].task_id)};
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("kyr3_api::background_task_api=info"));
  kyr_helper::tracing::add_sink(sink);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i]);
    EXPECT_EQ(CAT_CALL(background_task_api, delete_background_task, full_, ARG(text(forms[i]))).bytes, kOk);
    // Whatever the spelling, the request carries the same raw bytes that the server had stored.
    EXPECT_EQ(last_request<::DeleteTaskRequest>("/KyrBackgroundTaskApi/DeleteTask").task_id(), seeded[i].task_id());
  }
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  const auto spans = sink->spans();
  // One span for each delete. The list calls lie outside the stretch in which the sink is
  // attached.
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[1].name, "delete_background_task");
  // The span records the id as the caller wrote it, here in upper case, and not the normalised
  // form.
  EXPECT_EQ(spans[1].attributes, (kyr_helper::tracing::Attributes{{"task_id", forms[1]}}));
  EXPECT_EQ(CAT_CALL(background_task_api, list_all_background_tasks, full_).length, 12u);
  EXPECT_EQ(CAT_CALL(background_task_api, delete_background_task, full_, ARG(text(forms[0]))).message(), "task not found");
}

TEST_F(CatalogFixture, TaskIdParserAndOddTasks) {
  struct Case {
    std::string id;
    std::string message;
  };
  const std::string good = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Text without hyphens or braces must have 32 digits; otherwise five groups of fixed lengths are
  // expected. Groups are numbered from 0 but characters from 1, with an opening brace counted, so
  // the `g` is at 37. A bad character is reported before a wrong length: the last case has both
  // and names the character, whole, though it takes two bytes. The urn prefix is matched in lower
  // case only.
  const std::vector<Case> cases{
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"URN:UUID:" + good,
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1"},
      {"{" + good.substr(0, 35) + "g}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 37"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xc3\xa9",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `\xc3\xa9` at 35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto o = CAT_CALL(background_task_api, delete_background_task, full_, ARG(text(c.id)));
    EXPECT_EQ(o.kind(), ErrorKind::Internal);
    EXPECT_EQ(o.message(), c.message);
  }
  // The id is parsed before anything is sent, so none of these cases reached the server.
  EXPECT_EQ(count("/KyrBackgroundTaskApi/DeleteTask"), 0u);
  const auto bytes = background_task_api::parse_uuid(good);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(background_task_api::uuid_text(*bytes), good);
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0x67);

  // The third task has a 15-byte id: the error, none of the first two.
  auto seed = [&](std::function<void(::TaskInfo&)> change) {
    ::TaskInfo t = admin().add_hull_task(1, 1);
    std::lock_guard lock(admin().mutex);
    // Applied to the stored task, which is the last one in the list; `t` is only a copy.
    change(admin().tasks.back());
  };
  seed([](::TaskInfo&) {});
  seed([](::TaskInfo&) {});
  // The third task has two defects, a short id and no payload. They are repaired one after the
  // other below, and each list call then reports the next one, which shows that the id is
  // converted before the payload.
  seed([](::TaskInfo& t) {
    t.set_task_id(std::string(15, 'x'));
    t.clear_payload();
  });
  EXPECT_EQ(CAT_CALL(background_task_api, list_all_background_tasks, full_).message(), "could not convert slice to array");
  {
    std::lock_guard lock(admin().mutex);
    admin().tasks.back().set_task_id(std::string(16, 'x'));
  }
  EXPECT_EQ(CAT_CALL(background_task_api, list_all_background_tasks, full_).message(), "Panic: 'payload is set'");
  {
    std::lock_guard lock(admin().mutex);
    // Creates a payload with no task inside. That passes the check for a payload and fails at the
    // one for its content.
    admin().tasks.back().mutable_payload();
  }
  EXPECT_EQ(CAT_CALL(background_task_api, list_all_background_tasks, full_).message(), "Panic: 'tasks exist'");
}

// ---- columns ---------------------------------------------------------------------------------

TEST_F(CatalogFixture, ColumnsAreListedAndDescribed) {
  // Takes the type as a plain int so that a test can also store values outside the valid range.
  auto column = [](const std::string& name, int type) {
    ::DataTableColumn c;
    c.set_column_name(name);
    c.set_column_type(type);
    return c;
  };
  store().add_table("geo", "units", 2, {column("id", 0), column("label", 3), column("code", 7)});
  // The last argument is i32(2) written out as bytes, the same number the table was added with. A
  // row from the reply keeps the order in which the columns were added.
  EXPECT_EQ(CAT_CALL(constrained_attributes_api, list_columns_for_table2, full_, ARG(text("geo")), ARG(text("units")),
                     ARG((Bytes{2, 0, 0, 0})))
                .value<std::vector<ColumnDescriptionAbi>>(),
            (std::vector<ColumnDescriptionAbi>{{"id", ColumnTypeAbi::Type0, false},
                                               {"label", ColumnTypeAbi::Type3, true},
                                               {"code", ColumnTypeAbi::Type7, true}}));
  const auto code = CAT_CALL(constrained_attributes_api, get_column_description2, full_, ARG(text("geo")),
                             ARG(text("units")), ARG(text("code")), ARG(i32(2)));
  EXPECT_EQ(code.value<ColumnDescriptionAbi>(), (ColumnDescriptionAbi{"code", ColumnTypeAbi::Type7, true}));
  EXPECT_EQ(CAT_CALL(constrained_attributes_api, get_column_description2, full_, ARG(text("geo")), ARG(text("units")),
                     ARG(text("nope")), ARG(i32(2)))
                .kind(),
            ErrorKind::ColumnNotFound);
  // The table is always sent, also when empty; an empty column name is left out.
  CAT_CALL(constrained_attributes_api, get_column_description2, full_, ARG(text("")), ARG(text("")), ARG(text("")), ARG(i32(0)));
  // 0x12 is field 2 with a length, and 0 is that length: an empty table that is still present. The
  // other arguments hold default values and leave no bytes.
  EXPECT_EQ(sent("/KyrConstrainedAttributesService/get_column_description"), (Bytes{0x12, 0}));
  EXPECT_NE(CAT_CALL(constrained_attributes_api, list_columns_for_table2, full_, ARG(text("geo")), ARG(text("units")),
                     ARG((Bytes{2, 0, 0})))
                .message()
                .find("1 more bytes"),
            std::string::npos);

  // The 15-byte record.
  EXPECT_EQ(enc(ColumnDescriptionAbi{"id", ColumnTypeAbi::Type2, true}),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'i', 'd', 2, 0, 0, 0, 1}));

  // A column type outside 0 to 7 loses the whole list.
  store().add_table("geo", "odd", 0, {column("a", 1), column("b", 2), column("c", 8)});
  // 8 is the first value above the range. The two valid columns before it are not returned either.
  EXPECT_EQ(CAT_CALL(constrained_attributes_api, list_columns_for_table2, full_, ARG(text("geo")), ARG(text("odd")),
                     ARG(i32(0)))
                .message(),
            "Panic: 'Bad value'");
  // The same refusal at the lower end of the range.
  store().add_table("geo", "negative", 0, {column("a", -1)});
  EXPECT_EQ(CAT_CALL(constrained_attributes_api, list_columns_for_table2, full_, ARG(text("geo")), ARG(text("negative")),
                     ARG(i32(0)))
                .message(),
            "Panic: 'Bad value'");
}

TEST_F(CatalogFixture, SpansCarryTheModuleTargets) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("info"));
  kyr_helper::tracing::add_sink(sink);
  // The results of these five calls are not looked at. Several ask for things that do not exist,
  // and a span is expected whether or not the call succeeds.
  QF(list_query_filter_summaries2, full_);
  CAT_CALL(lod_api, get_level_of_details2, full_, ARG(i64(1)));
  CAT_CALL(background_task_api, list_all_background_tasks, full_);
  CAT_CALL(constrained_attributes_api, list_columns_for_table2, full_, ARG(text("a")), ARG(text("b")), ARG(i32(0)));
  CAT_CALL(commits_api, get_commit2, full_, ARG(i64(1)));
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  std::vector<std::pair<std::string, std::string>> seen;
  // The filter "info" is not limited to a target, so spans from elsewhere may be captured too.
  // Only those of the API modules are kept, without the shared kyr3_api::common.
  for (const auto& s : sink->spans())
    if (s.target.starts_with("kyr3_api::") && s.target != "kyr3_api::common") seen.emplace_back(s.name, s.target);
  // Names and targets must match in the order of the calls. get_commit2 was called as well but has
  // no entry here: it opens no span under a target that the loop keeps.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"list_query_filter_summaries2", "kyr3_api::query_filter_api"},
                      {"get_level_of_details2", "kyr3_api::lod_api"},
                      {"list_all_background_tasks", "kyr3_api::background_task_api"},
                      {"list_columns_for_table2", "kyr3_api::constrained_attributes_api"}}));
}

} // namespace
