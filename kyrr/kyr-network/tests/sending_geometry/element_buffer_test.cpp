// Element buffers on a real bounded channel: message sizes at the 4096-element boundary, runs of
// elements against pushes one by one, element encodings, flag kinds, numbered cell faces, the hull
// stream's refusals and closed channels.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_network/sending_geometry/buffer/buffer.hpp"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/sending_geometry/errors.hpp"
#include "sending_geometry/collector.hpp"

namespace {

using namespace sending_test;
using kyr_geometry::Point;
using sg::CreateStream;
using sg::ElementBuffer;
using sg::HullStream;
using sg::UpdateStream;

Point point_of(std::uint64_t i) {
  return Point{static_cast<double>(i), static_cast<double>(i) + 0.5, -static_cast<double>(i)};
}

template <typename S>
class SendingElementsOnEveryStream : public ::testing::Test {};
using Streams = ::testing::Types<CreateStream, UpdateStream, HullStream>;
TYPED_TEST_SUITE(SendingElementsOnEveryStream, Streams);

// Every full message holds exactly 4096 points; the rest goes out at the flush; indices run on
// across messages and points keep their order.
TYPED_TEST(SendingElementsOnEveryStream, PointsAreCutIntoMessagesOf4096) {
  using S = TypeParam;
  struct Case {
    std::uint64_t count;
    std::vector<int> during; // sizes of the messages sent by pushes
    std::vector<int> at_flush;
  };
  const std::vector<Case> cases = {
      {0, {}, {}},
      {1, {}, {1}},
      {4095, {}, {4095}},
      {4096, {4096}, {}},
      {4097, {4096}, {1}},
      {8192, {4096, 4096}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Collector<typename S::Envelope> collector(2);
    const auto id = test_id(7);
    ElementBuffer<S, Point> buffer(collector.sender(), id);
    // Room comes with the elements: a buffer of a few points holds no message's worth.
    EXPECT_EQ(buffer.capacity(), 0u);
    for (std::uint64_t i = 0; i < c.count; ++i) {
      auto index = buffer.push_element(point_of(i));
      ASSERT_TRUE(index) << index.error().display();
      ASSERT_EQ(*index, i);
    }
    if (c.count < 4096) {
      EXPECT_LE(buffer.capacity(), 2 * c.count);
    }
    EXPECT_EQ(buffer.next_index(), c.count);
    EXPECT_EQ(buffer.pending(), c.count % 4096);
    ASSERT_TRUE(buffer.flush());
    EXPECT_FALSE(buffer.is_open());
    const auto messages = collector.finish();

    std::vector<int> sizes;
    std::uint64_t next = 0;
    for (const auto& m : messages) {
      ASSERT_TRUE(m.has_point_buffer());
      EXPECT_EQ(m.point_buffer().id(), id_bytes(id));
      sizes.push_back(m.point_buffer().points_size());
      for (const auto& p : m.point_buffer().points()) {
        const Point want = point_of(next++);
        ASSERT_EQ(p.x(), want.x);
        ASSERT_EQ(p.y(), want.y);
        ASSERT_EQ(p.z(), want.z);
      }
    }
    std::vector<int> want = c.during;
    want.insert(want.end(), c.at_flush.begin(), c.at_flush.end());
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(next, c.count);
  }
}

// The message of a full buffer is in the channel when the push that filled it returns.
TEST(SendingElements, FullBufferIsSentByThePushThatFillsIt) {
  Collector<CreateFeatureStream> collector(200);
  ElementBuffer<CreateStream, Point> buffer(collector.sender(), test_id(1));
  for (int i = 0; i < 4095; ++i) ASSERT_TRUE(buffer.push_element(point_of(i)));
  EXPECT_EQ(buffer.pending(), 4095u);
  auto index = buffer.push_element(point_of(4095));
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, 4095u);
  EXPECT_EQ(buffer.pending(), 0u);
  EXPECT_GE(buffer.capacity(), 4096u); // the array is reused for the next message
  for (int spin = 0; spin < 2000 && collector.received() == 0; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(collector.received(), 1u);
  ASSERT_TRUE(buffer.flush());
  EXPECT_EQ(collector.finish().size(), 1u);
}

// Written messages go back for reuse (as the call thread does after each write); a message
// filled into a reused one must be byte for byte the message built fresh from the same elements,
// also when it is shorter than the one before or of an element type of another width.
TEST(SendingElements, ReusedMessagesEncodeAsFreshOnes) {
  auto [tx, rx] = kyr_helper::channel<CreateFeatureStream>(4);
  std::vector<std::string> sent;
  // Takes the message just sent, keeps its bytes and gives it back for reuse.
  auto take_one = [&rx = rx, &sent] {
    auto m = rx.receive();
    ASSERT_TRUE(m);
    sent.push_back(m->SerializeAsString());
    kyr_network::recycle_upload_envelope(*m);
  };
  const auto a = test_id(5), b = test_id(6);
  std::vector<kyr_geometry::Tetrahedron> tets;
  std::vector<kyr_geometry::Segment> segs;
  std::vector<Point> pts;
  {
    ElementBuffer<CreateStream, kyr_geometry::Tetrahedron> tetrahedra(tx, a);
    for (std::uint64_t i = 0; i < 4096 + 3; ++i) {
      tets.push_back({{i, i + 1, i + 2, i + 3}});
      ASSERT_TRUE(tetrahedra.push_element(tets.back()));
      if (i == 4095) take_one();
    }
    ASSERT_TRUE(tetrahedra.flush());
    take_one();
    ElementBuffer<CreateStream, kyr_geometry::Segment> segments(tx, b);
    for (std::uint64_t i = 0; i < 7; ++i) {
      segs.push_back({{2 * i, 2 * i + 1}});
      ASSERT_TRUE(segments.push_element(segs.back()));
    }
    ASSERT_TRUE(segments.flush());
    take_one();
    ElementBuffer<CreateStream, Point> points(tx, a);
    for (std::uint64_t i = 0; i < 4096 + 2; ++i) {
      pts.push_back(point_of(i));
      ASSERT_TRUE(points.push_element(pts.back()));
      if (i == 4095) take_one();
    }
    ASSERT_TRUE(points.flush());
    take_one();
  }
  auto fresh = [](auto&& m) {
    CreateFeatureStream e = sg::envelope<CreateStream>(std::move(m));
    return e.SerializeAsString();
  };
  using TetSpan = std::span<const kyr_geometry::Tetrahedron>;
  using PtSpan = std::span<const Point>;
  const std::vector<std::string> want = {
      fresh(sg::to_stream_message(TetSpan(tets).first(4096), a)),
      fresh(sg::to_stream_message(TetSpan(tets).subspan(4096), a)),
      fresh(sg::to_stream_message(std::span<const kyr_geometry::Segment>(segs), b)),
      fresh(sg::to_stream_message(PtSpan(pts).first(4096), a)),
      fresh(sg::to_stream_message(PtSpan(pts).subspan(4096), a)),
  };
  ASSERT_EQ(sent.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(sent[k] == want[k]) << "message " << k;
}

// Elements pushed in runs (of points, of primitives, of primitives' flat vertex indices) make
// byte for byte the messages of the same elements pushed one by one, wherever the runs begin and
// end against the 4096-element messages, with the same indices and pending elements after each.
TEST(SendingElements, RunsSendTheMessagesOfPushesOneByOne) {
  using Tri = kyr_geometry::Triangle;
  const std::vector<std::vector<std::size_t>> cases = {
      {},                 // nothing
      {5},                // shorter than a message
      {4096},             // exactly one message, straight from the run
      {1, 4096, 4095},    // a run that meets a partly filled buffer
      {4095, 1, 8193},    // the buffer filled by one, then two messages and one more
      {3000, 3000, 3000}, // runs across message ends
      {12289},
  };
  const auto serialized = [](Collector<CreateFeatureStream>& collector) {
    std::vector<std::string> out;
    for (const auto& m : collector.finish()) out.push_back(m.SerializeAsString());
    return out;
  };
  for (const auto& runs : cases) {
    SCOPED_TRACE(::testing::PrintToString(runs));
    std::vector<Point> pts;
    std::vector<Tri> tris;
    std::vector<std::uint64_t> flat;
    for (const std::size_t n : runs)
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = pts.size();
        pts.push_back(point_of(k));
        tris.push_back({{k, k + 1, k * 7 + 2}});
        flat.insert(flat.end(), tris.back().vertices.begin(), tris.back().vertices.end());
      }
    const auto id = test_id(8);
    Collector<CreateFeatureStream> one_points(200), one_tris(200), points(200), typed(200), indices(200);
    ElementBuffer<CreateStream, Point> single_points(one_points.sender(), id), run_points(points.sender(), id);
    ElementBuffer<CreateStream, Tri> single_tris(one_tris.sender(), id), run_tris(typed.sender(), id),
        flat_tris(indices.sender(), id);
    std::size_t at = 0;
    for (const std::size_t n : runs) {
      for (std::size_t i = at; i < at + n; ++i) {
        ASSERT_TRUE(single_points.push_element(pts[i]));
        ASSERT_TRUE(single_tris.push_element(tris[i]));
      }
      ASSERT_TRUE(run_points.push_all(std::span<const Point>(pts).subspan(at, n)));
      ASSERT_TRUE(run_tris.push_all(std::span<const Tri>(tris).subspan(at, n)));
      ASSERT_TRUE(flat_tris.push_indices(std::span<const std::uint64_t>(flat).subspan(3 * at, 3 * n)));
      at += n;
      EXPECT_EQ(run_points.next_index(), at);
      EXPECT_EQ(flat_tris.next_index(), at);
      EXPECT_EQ(run_points.pending(), single_points.pending());
      EXPECT_EQ(run_tris.pending(), single_tris.pending());
      EXPECT_EQ(flat_tris.pending(), single_tris.pending());
    }
    for (auto* b : {&single_points, &run_points}) ASSERT_TRUE(b->flush());
    for (auto* b : {&single_tris, &run_tris, &flat_tris}) ASSERT_TRUE(b->flush());
    const auto want_points = serialized(one_points), want_tris = serialized(one_tris);
    EXPECT_EQ(want_points.size(), (pts.size() + 4095) / 4096);
    EXPECT_TRUE(serialized(points) == want_points);
    EXPECT_TRUE(serialized(typed) == want_tris);
    EXPECT_TRUE(serialized(indices) == want_tris);
  }
}

// Messages encoded straight from the elements are byte for byte what protobuf serialises of the
// message built of them: coordinates of every kind (+0.0 is left out, -0.0 is not; NaN, infinities,
// subnormals), points of no coordinate at all, indices whose varints take 1 to 10 bytes, and no
// elements at all.
TEST(SendingElements, EncodedMessagesAreProtobufsOwnBytes) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  const std::vector<std::vector<Point>> point_cases = {
      {},
      {{0, 0, 0}},
      {{-0.0, 0, 0}, {0, -0.0, 0}, {0, 0, -0.0}},
      {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 5, 0}},
      {{kNaN, -kNaN, kInf}, {-kInf, kTiny, -kTiny}, {std::numeric_limits<double>::max(), -1e-300, 432100.25}},
      std::vector<Point>(4096, Point{432100.0, 5801230.5, -12.75}),
      // Points of all three coordinates between points that leave some out.
      {{1, 2, 3}, {0, 2, 3}, {4, 5, 6}, {7, 0, 0}, {-0.0, -0.0, -0.0}, {8, 9, 10}, {0, 0, 11}, {12, 13, 14}},
  };
  for (std::size_t c = 0; c < point_cases.size(); ++c) {
    SCOPED_TRACE(c);
    for (const auto& id : {test_id(9), sg::GeometryId{}}) {
      std::string encoded = "left over from before";
      sg::encode_stream_message(encoded, std::span<const Point>(point_cases[c]), id);
      EXPECT_TRUE(encoded == sg::to_stream_message(std::span<const Point>(point_cases[c]), id).SerializeAsString());
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::uint64_t> indices = {0,          1,          127,           128,      16383, 16384,
                                              (1u << 21), 0xFFFFFFFF, 0x100000000ull, 1ull << 56, 1ull << 63, kMax};
  for (const std::size_t per : {2u, 3u, 4u}) {
    SCOPED_TRACE(per);
    // Every index in every place of a primitive, and a message with none.
    std::vector<std::uint64_t> flat;
    for (std::size_t i = 0; i < indices.size(); ++i)
      for (std::size_t k = 0; k < per; ++k) flat.push_back(indices[(i + k * 5) % indices.size()]);
    for (const std::size_t count : {std::size_t{0}, flat.size() / per}) {
      const auto run = std::span<const std::uint64_t>(flat).first(count * per);
      ::PrimitiveBuffer want;
      sg::fill_stream_message(want, run, per, test_id(4));
      std::string encoded;
      sg::encode_stream_message(encoded, run, per, test_id(4));
      EXPECT_TRUE(encoded == want.SerializeAsString()) << count << " primitives";
    }
  }
  // The typed forms encode as the flat one.
  std::vector<kyr_geometry::Segment> segs;
  std::vector<kyr_geometry::Triangle> tris;
  std::vector<kyr_geometry::Tetrahedron> tets;
  for (std::size_t i = 0; i + 3 < indices.size(); ++i) {
    segs.push_back({{indices[i], indices[i + 1]}});
    tris.push_back({{indices[i + 1], indices[i + 2], indices[i]}});
    tets.push_back({{indices[i + 3], indices[i], indices[i + 2], indices[i + 1]}});
  }
  const auto same = [](const auto& items) {
    using P = typename std::decay_t<decltype(items)>::value_type;
    std::string encoded;
    sg::encode_stream_message(encoded, std::span<const P>(items), test_id(2));
    return encoded == sg::to_stream_message(std::span<const P>(items), test_id(2)).SerializeAsString();
  };
  EXPECT_TRUE(same(segs));
  EXPECT_TRUE(same(tris));
  EXPECT_TRUE(same(tets));
}

// A whole message from a run goes out on every stream as the envelope of its buffer message: the
// same bytes, and what a receiver parses of them holds the buffer as its member.
TYPED_TEST(SendingElementsOnEveryStream, WholeMessagesOfRunsCarryTheirBufferOnTheWire) {
  using S = TypeParam;
  using Envelope = typename S::Envelope;
  std::vector<Point> pts;
  std::vector<std::uint64_t> flat;
  for (std::uint64_t i = 0; i < 4096; ++i) {
    pts.push_back(point_of(i));
    flat.insert(flat.end(), {i, i * 131 + 1, i << 20});
  }
  const auto id = test_id(6);
  Collector<Envelope> collector(8);
  ElementBuffer<S, Point> points(collector.sender(), id);
  ElementBuffer<S, kyr_geometry::Triangle> triangles(collector.sender(), id);
  ASSERT_TRUE(points.push_all(pts));
  ASSERT_TRUE(triangles.push_indices(flat));
  ASSERT_TRUE(points.flush());
  ASSERT_TRUE(triangles.flush());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 2u);
  ::PrimitiveBuffer tri_message;
  sg::fill_stream_message(tri_message, std::span<const std::uint64_t>(flat), 3, id);
  const std::string want[] = {
      sg::envelope<S>(sg::to_stream_message(std::span<const Point>(pts), id)).SerializeAsString(),
      sg::envelope<S>(std::move(tri_message)).SerializeAsString(),
  };
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(messages[k].ByteSizeLong(), want[k].size());
    const std::string bytes = messages[k].SerializeAsString();
    EXPECT_TRUE(bytes == want[k]);
    Envelope parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(k == 0 ? parsed.has_point_buffer() : parsed.has_primitive_buffer(), true);
  }
}

// Runs fail as the pushes one by one would: a flushed buffer refuses a run (but not an empty
// one), and the first message a run cannot send ends it with the channel's cause.
TEST(SendingElements, RunsFailAsPushesOneByOne) {
  const std::vector<Point> pts(5000, Point{1, 2, 3});
  {
    Collector<CreateFeatureStream> collector;
    ElementBuffer<CreateStream, Point> buffer(collector.sender(), test_id(1));
    ASSERT_TRUE(buffer.flush());
    EXPECT_TRUE(buffer.push_all({}));
    auto pushed = buffer.push_all(pts);
    ASSERT_FALSE(pushed);
    EXPECT_TRUE(pushed.error().holds<sg::UploadBufferError>());
    EXPECT_TRUE(collector.finish().empty());
  }
  for (const std::size_t before : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE(before);
    ElementBuffer<CreateStream, Point> buffer(closed_sender<CreateFeatureStream>(), test_id(1));
    ASSERT_TRUE(buffer.push_all(std::span<const Point>(pts).first(before)));
    auto run = buffer.push_all(pts);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "send failed because receiver is gone");
    EXPECT_TRUE(run.error().holds<kyr_helper::ChannelError>());
    EXPECT_EQ(buffer.next_index(), 4096u); // the elements of the message that failed are counted
  }
}

TEST(SendingElements, PrimitivesKeepTheirIndicesUnchecked) {
  Collector<UpdateFeatureStream> collector;
  const auto id = test_id(3);
  ElementBuffer<UpdateStream, kyr_geometry::Segment> segments(collector.sender(), id);
  ElementBuffer<UpdateStream, kyr_geometry::Triangle> triangles(collector.sender(), id);
  ElementBuffer<UpdateStream, kyr_geometry::Tetrahedron> tetrahedra(collector.sender(), id);
  EXPECT_EQ(segments.capacity() + triangles.capacity() + tetrahedra.capacity(), 0u);
  ASSERT_TRUE(segments.push_element({{0, 1}}));
  ASSERT_TRUE(triangles.push_element({{7, 8, 1'000'000}})); // beyond any pushed point: sent as it is
  ASSERT_TRUE(tetrahedra.push_element({{1, 2, 3, 4}}));
  ASSERT_TRUE(segments.flush());
  ASSERT_TRUE(triangles.flush());
  ASSERT_TRUE(tetrahedra.flush());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 3u);
  const std::vector<std::vector<std::uint64_t>> want = {{0, 1}, {7, 8, 1'000'000}, {1, 2, 3, 4}};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(messages[i].has_primitive_buffer());
    const auto& buffer = messages[i].primitive_buffer();
    EXPECT_EQ(buffer.id(), id_bytes(id));
    ASSERT_EQ(buffer.primitives_size(), 1);
    const auto& indices = buffer.primitives(0).indices();
    EXPECT_EQ(std::vector<std::uint64_t>(indices.begin(), indices.end()), want[i]);
  }
}

TEST(SendingElements, FlagsCarryTheirKind) {
  for (std::uint8_t kind : {sg::kRegionFlagKind, sg::kNodeFlagKind}) {
    SCOPED_TRACE(int(kind));
    Collector<CreateFeatureStream> collector;
    ElementBuffer<CreateStream, std::uint8_t> flags(collector.sender(), test_id(9), kind);
    EXPECT_EQ(flags.capacity(), 0u);
    for (int i = 0; i < 4100; ++i) ASSERT_TRUE(flags.push_element(static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(flags.flush());
    const auto messages = collector.finish();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
      ASSERT_TRUE(m.has_flags_buffer());
      EXPECT_EQ(m.flags_buffer().flag_kind(), kind);
    }
    EXPECT_EQ(messages[0].flags_buffer().flag_data().size(), 4096u);
    EXPECT_EQ(messages[1].flags_buffer().flag_data(), std::string("\x00\x01\x02\x03", 4));
  }
}

TEST(SendingElements, SplitNodesAndCellFaces) {
  Collector<CreateFeatureStream> collector;
  const auto id = test_id(5);
  ElementBuffer<CreateStream, kyr_geometry::FullSplitNode> nodes(collector.sender(), id);
  ElementBuffer<CreateStream, sg::CellFace> faces(collector.sender(), id);
  EXPECT_EQ(nodes.capacity() + faces.capacity(), 0u);
  kyr_geometry::FullSplitNode node;
  node.shifted_cells = {true, false, false, true, false, false, false, true};
  node.vertex_index = 42;
  node.destination = {1.0, 2.0, 3.0};
  ASSERT_TRUE(nodes.push_element(node));
  for (std::uint64_t c = 0; c < 4097; ++c) {
    auto index = faces.push_element_async(sg::CellFace{c, static_cast<std::uint8_t>(c % 6)}, 3);
    ASSERT_TRUE(index);
    ASSERT_EQ(*index, c);
  }
  ASSERT_TRUE(nodes.flush());
  ASSERT_TRUE(faces.flush_numbered(3));
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 3u); // 4096 faces while pushing, the split node, the last face
  ASSERT_TRUE(messages[0].has_cell_face_buffer());
  EXPECT_EQ(messages[0].cell_face_buffer().face_number(), 3u);
  EXPECT_EQ(messages[0].cell_face_buffer().cell_faces_size(), 4096);
  EXPECT_EQ(messages[0].cell_face_buffer().cell_faces(5).cell_index(), 5u);
  EXPECT_EQ(messages[0].cell_face_buffer().cell_faces(5).face_orientation(), 5);
  ASSERT_TRUE(messages[1].has_split_node_buffer());
  const auto& full = messages[1].split_node_buffer();
  EXPECT_EQ(full.id(), id_bytes(id));
  ASSERT_EQ(full.split_nodes_size(), 1);
  EXPECT_EQ(full.split_nodes(0).vertex_index(), 42u);
  const auto& shifted = full.split_nodes(0).shifted_cells();
  EXPECT_EQ(std::vector<bool>(shifted.begin(), shifted.end()),
            std::vector<bool>(node.shifted_cells.begin(), node.shifted_cells.end()));
  EXPECT_EQ(full.split_nodes(0).destination().z(), 3.0);
  ASSERT_TRUE(messages[2].has_cell_face_buffer());
  EXPECT_EQ(messages[2].cell_face_buffer().face_number(), 3u);
  ASSERT_EQ(messages[2].cell_face_buffer().cell_faces_size(), 1);
  EXPECT_EQ(messages[2].cell_face_buffer().cell_faces(0).cell_index(), 4096u);
}

// The hull stream has no message for flags, split nodes and cell faces: the first push fails
// and nothing is stored or sent; an empty buffer of such a kind flushes silently.
TEST(SendingElements, HullStreamRefusesAtTheFirstPush) {
  Collector<UploadHullStream> collector;
  const auto id = test_id(2);
  ElementBuffer<HullStream, std::uint8_t> flags(collector.sender(), id, sg::kNodeFlagKind);
  ElementBuffer<HullStream, kyr_geometry::FullSplitNode> nodes(collector.sender(), id);
  ElementBuffer<HullStream, sg::CellFace> faces(collector.sender(), id);
  ElementBuffer<HullStream, std::uint8_t> unused(collector.sender(), id, sg::kRegionFlagKind);

  auto f = flags.push_element(1);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "not implemented: Hulls do not have region flags.");
  auto n = nodes.push_element(kyr_geometry::FullSplitNode{});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().display(), "not implemented: Hulls do not have split nodes.");
  auto c = faces.push_element(sg::CellFace{1, 2});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "not implemented: Hulls do not have Cell Faces.");
  EXPECT_TRUE(c.error().holds<sg::UploadBufferError>());
  EXPECT_EQ(flags.pending() + nodes.pending() + faces.pending(), 0u);

  EXPECT_TRUE(unused.flush());
  EXPECT_TRUE(flags.flush());
  EXPECT_TRUE(nodes.flush());
  EXPECT_TRUE(faces.flush_numbered(0));
  EXPECT_TRUE(collector.finish().empty());
}

TEST(SendingElements, FlushedBufferTakesNoMorePushes) {
  Collector<CreateFeatureStream> collector;
  ElementBuffer<CreateStream, Point> buffer(collector.sender(), test_id(1));
  ASSERT_TRUE(buffer.flush());
  auto pushed = buffer.push_element(Point{});
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(pushed.error().holds<sg::UploadBufferError>());
  EXPECT_TRUE(collector.finish().empty());
}

// After the upload call has ended, the first send fails with the text of its step and keeps the
// channel's cause; pushes that send nothing still succeed.
TEST(SendingElements, ClosedChannelFailsAtTheFirstSend) {
  {
    ElementBuffer<CreateStream, Point> buffer(closed_sender<CreateFeatureStream>(), test_id(1));
    for (int i = 0; i < 4095; ++i) ASSERT_TRUE(buffer.push_element(point_of(i)));
    auto full = buffer.push_element(point_of(4095));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "send failed because receiver is gone");
    EXPECT_TRUE(full.error().holds<kyr_helper::ChannelError>());
  }
  {
    ElementBuffer<UpdateStream, Point> buffer(closed_sender<UpdateFeatureStream>(), test_id(1));
    ASSERT_TRUE(buffer.push_element(point_of(0)));
    auto flushed = buffer.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().display(), "Failed to send to channel");
    EXPECT_TRUE(flushed.error().holds<kyr_helper::ChannelError>());
  }
  {
    ElementBuffer<CreateStream, sg::CellFace> faces(closed_sender<CreateFeatureStream>(),
                                                   test_id(1));
    ASSERT_TRUE(faces.push_element(sg::CellFace{0, 0}));
    auto flushed = faces.flush_numbered(0);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().display(), "Failed to send to buffer");
  }
  {
    // Nothing to send: a closed channel is not noticed.
    ElementBuffer<CreateStream, Point> buffer(closed_sender<CreateFeatureStream>(), test_id(1));
    EXPECT_TRUE(buffer.flush());
  }
}

// Copies of an empty buffer each hold a sending handle of their own: the channel ends only when
// the last of them is flushed.
TEST(SendingElements, CopiesHoldTheirOwnHandles) {
  Collector<CreateFeatureStream> collector;
  ElementBuffer<CreateStream, sg::CellFace> first(collector.sender(), test_id(4));
  std::vector<ElementBuffer<CreateStream, sg::CellFace>> faces(3, first);
  ASSERT_TRUE(first.flush());
  ASSERT_TRUE(faces[1].push_element(sg::CellFace{9, 1}, 1));
  for (std::size_t p = 0; p < faces.size(); ++p) ASSERT_TRUE(faces[p].flush_numbered(p));
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].cell_face_buffer().face_number(), 1u);
}

} // namespace
