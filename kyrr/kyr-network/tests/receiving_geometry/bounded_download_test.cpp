// Downloads whose queued messages have a small memory budget: every geometry kind still arrives
// whole and in order, whatever order its consumer reads the parts in, and the memory taken by
// the queues stays within the budget (what does not fit waits in the channels' files).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <set>
#include <map>
#include <thread>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_helper/side_by_side.hpp"
#include "kyr_network/receiving_geometry/assembly.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/receiving_geometry/part_channel.hpp"
#include "receiving_geometry/fixtures.hpp"
#include "receiving_geometry/stream_builder.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
namespace kg = kyr_geometry;
using kg::BufferedGeometry;

class ScriptSource final : public rg::MessageSource {
public:
  explicit ScriptSource(std::vector<::LoadFeatureStream> messages) : messages_(std::move(messages)) {}
  kyr_helper::Result<std::optional<::LoadFeatureStream>> next() override {
    if (next_ >= messages_.size()) return std::optional<::LoadFeatureStream>();
    return std::optional<::LoadFeatureStream>(std::move(messages_[next_++]));
  }

private:
  std::vector<::LoadFeatureStream> messages_;
  std::size_t next_ = 0;
};

rg::Download start(const BufferedGeometry& g, std::size_t budget_bytes) {
  auto d = rg::start_download(std::make_unique<ScriptSource>(stream_builder::download_of(g)), budget_bytes);
  if (!d) throw std::runtime_error(d.error().full());
  return std::move(*d);
}

// Each kind rebuilt with room for a single queued message: the side-by-side rebuild, and the
// rebuild after every part's header has been received (which leaves the parts' channels
// undrained until the whole stream has arrived).
TEST(BoundedDownload, EveryKindArrivesWholeWithATinyBudget) {
  const std::vector<BufferedGeometry> kinds = {
      fixtures::point_set(), fixtures::tin(),     fixtures::multi_line(),     fixtures::segy2d(),
      fixtures::tetrahedral(), fixtures::voxet(), fixtures::elevation_grid(), fixtures::segy3d(),
      fixtures::sgrid(),     fixtures::profile(), fixtures::collection()};
  for (const auto& want : kinds) {
    SCOPED_TRACE(static_cast<int>(want.tag()));
    {
      auto d = start(want, 1);
      auto got = rg::collect_geometry(std::move(d.receiver));
      ASSERT_TRUE(got) << got.error().full();
      auto footer = d.completion.wait();
      EXPECT_TRUE(footer) << footer.error().full();
      // A single geometry comes as a collection of one part.
      if (want.is_subdivided()) {
        EXPECT_TRUE(*got == want);
      } else {
        const auto& parts = got->get_if<kg::SubdividedGeometry>()->parts;
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0] == want);
      }
    }
    if (want.is_subdivided()) {
      auto d = start(want, 1);
      auto received = rg::receive_collection(std::move(d.receiver));
      ASSERT_TRUE(received) << received.error().full();
      const auto& parts = want.get_if<kg::SubdividedGeometry>()->parts;
      ASSERT_EQ(received->parts.size(), parts.size());
      for (std::size_t k = 0; k < parts.size(); ++k) {
        auto part = rg::buffer_geometry(std::move(received->parts[k]));
        ASSERT_TRUE(part) << part.error().full();
        EXPECT_TRUE(*part == parts[k]);
      }
      EXPECT_TRUE(d.completion.wait());
    }
  }
}

// What one reader took of a streamed geometry, in the order it took it.
struct Taken {
  std::vector<kg::Point> points;
  std::vector<kg::ElementIndices> elements;
  std::vector<std::vector<kg::PropertyValueItem>> properties;
  bool operator==(const Taken&) const = default;
};

template <typename T>
void drain(std::optional<kg::ItemStreamPtr<T>> stream, std::vector<T>& out) {
  ASSERT_TRUE(stream);
  while (auto item = (*stream)->next()) {
    ASSERT_TRUE(*item) << item->error().full();
    out.push_back(**item);
  }
}

template <typename T>
bool take_one(kg::ItemStream<T>& stream, std::vector<T>& out) {
  auto item = stream.next();
  if (!item) return false;
  if (!*item) throw std::runtime_error(item->error().full());
  out.push_back(**item);
  return true;
}

// A TIN of many small messages: a point-aligned and a cell-aligned property.
BufferedGeometry many_message_tin() {
  constexpr std::size_t kPoints = 600, kTriangles = 1000;
  kg::TriangleMesh m{fixtures::common("big tin", {fixtures::property<kg::PropertyValueType::Float64>("h", kPoints),
                                                  fixtures::property<kg::PropertyValueType::Int64>(
                                                      "cell", kTriangles, kg::PropertyAlignment::CellAligned)}),
                     fixtures::points(kPoints),
                     {}};
  for (std::uint64_t t = 0; t < kTriangles; ++t) {
    m.primitives.push_back({{t % kPoints, (t * 7 + 1) % kPoints, (t * 13 + 2) % kPoints}});
  }
  return BufferedGeometry::tin(std::move(m));
}

// The elements routed to a part are counted by the stream thread: with everything queued and
// nothing gathered yet, the counts are whole (the rebuild sizes its properties by them, so a
// gathering that lags behind does not make a property grow by doubling), and the rebuild is the
// geometry sent.
TEST(BoundedDownload, RoutedCountsAreWholeBeforeAnythingIsGathered) {
  const auto tin = many_message_tin();
  auto d = start(tin, rg::kPartBudgetBytes);
  auto parts = d.receiver.subgeometries->take();
  ASSERT_TRUE(parts);
  auto part = parts->receive();
  ASSERT_TRUE(part);
  auto footer = d.completion.wait(); // the whole stream routed into the part's queues
  ASSERT_TRUE(footer) << footer.error().full();
  auto* mesh = part->get_if<rg::MeshReceiver>();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->routed->points.load(), 600u);
  EXPECT_EQ(mesh->routed->cells.load(), 1000u);
  auto got = rg::buffer_geometry(std::move(*part));
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_TRUE(*got == tin);
}

// One streamed geometry read by a single thread in the orders writers use; the same reads of the
// geometry held in memory give what each must see. Parts end only with the geometry's footer,
// so a reader that finishes one part before the next makes the stream run past the budget.
TEST(BoundedDownload, SingleThreadReadersInAnyOrderSeeTheWholeGeometry) {
  using Read = std::function<void(kg::StreamedGeometry&, Taken&)>;
  const auto all_properties = [](kg::StreamedGeometry& g, Taken& t, bool reversed) {
    const std::size_t n = g.header().properties.size();
    t.properties.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t p = reversed ? n - 1 - k : k;
      drain(g.take_property(p), t.properties[p]);
    }
  };
  const std::vector<std::pair<const char*, Read>> orders = {
      {"stream order",
       [&](kg::StreamedGeometry& g, Taken& t) {
         drain(g.take_points(), t.points);
         drain(g.take_elements(), t.elements);
         all_properties(g, t, false);
       }},
      {"elements first",
       [&](kg::StreamedGeometry& g, Taken& t) {
         drain(g.take_elements(), t.elements);
         drain(g.take_points(), t.points);
         all_properties(g, t, true);
       }},
      {"properties first",
       [&](kg::StreamedGeometry& g, Taken& t) {
         all_properties(g, t, true);
         drain(g.take_points(), t.points);
         drain(g.take_elements(), t.elements);
       }},
      {"each item with its value",
       [&](kg::StreamedGeometry& g, Taken& t) {
         t.properties.resize(2);
         auto points = g.take_points();
         auto heights = g.take_property(0);
         auto elements = g.take_elements();
         auto cells = g.take_property(1);
         ASSERT_TRUE(points && heights && elements && cells);
         while (take_one(**points, t.points)) ASSERT_TRUE(take_one(**heights, t.properties[0]));
         while (take_one(**elements, t.elements)) ASSERT_TRUE(take_one(**cells, t.properties[1]));
       }},
  };
  const auto tin = many_message_tin();
  constexpr std::size_t kBudget = 2048;
  for (const auto& [name, read] : orders) {
    SCOPED_TRACE(name);
    Taken want;
    read(*kg::stream_buffered_geometry(tin), want);
    ASSERT_EQ(want.points.size(), 600u);

    auto d = start(tin, kBudget);
    const auto budget = d.budget;
    rg::DownloadSource source(std::move(d));
    auto g = source.next_streamed();
    ASSERT_TRUE(g && *g) << (g ? "no geometry" : g.error().full());
    Taken got;
    read(***g, got);
    EXPECT_TRUE(got == want);
    auto end = source.next_streamed();
    ASSERT_TRUE(end) << end.error().full();
    EXPECT_FALSE(*end);
    // Every channel may hold one message whatever its size; the rest of the memory queue stays
    // within the budget (these messages take a few hundred bytes each).
    EXPECT_LE(budget->peak(), kBudget + 4 * 1024);
    EXPECT_GT(budget->spilled(), 0u);
  }
}

// The compact primitive form travels through a channel's file unchanged, primitives of mixed
// index counts included, and a cut record is refused.
TEST(BoundedDownload, PrimitiveRecordsRoundTripThroughTheFile) {
  rg::ReceivedPrimitives mixed;
  mixed.count = 3;
  mixed.indices = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  mixed.counts = {3, 2, 4};
  rg::ReceivedPrimitives uniform;
  uniform.count = 2;
  uniform.indices = {10, 11, 12, 13, 14, 15};
  rg::SpillFile file;
  for (const auto* p : {&mixed, &uniform, &mixed}) {
    std::string bytes;
    rg::part_encode(*p, bytes);
    ASSERT_TRUE(file.append(std::move(bytes)));
  }
  for (const auto* p : {&mixed, &uniform, &mixed}) {
    std::string bytes;
    ASSERT_TRUE(file.take(bytes));
    rg::ReceivedPrimitives back;
    ASSERT_TRUE(rg::part_decode(bytes, back));
    EXPECT_EQ(back.count, p->count);
    EXPECT_EQ(back.indices, p->indices);
    EXPECT_EQ(back.counts, p->counts);
  }
  EXPECT_TRUE(file.empty());
  std::string bytes;
  EXPECT_FALSE(file.take(bytes));
  rg::part_encode(mixed, bytes);
  bytes.pop_back();
  rg::ReceivedPrimitives back;
  EXPECT_FALSE(rg::part_decode(bytes, back));
}

} // namespace

namespace {

// A scripted stream that stops for `pause` before each message whose index is listed.
class PausingSource final : public rg::MessageSource {
public:
  PausingSource(std::vector<::LoadFeatureStream> messages, std::vector<std::size_t> pauses,
                std::chrono::milliseconds pause)
      : messages_(std::move(messages)), pauses_(std::move(pauses)), pause_(pause) {}
  kyr_helper::Result<std::optional<::LoadFeatureStream>> next() override {
    if (next_ >= messages_.size()) return std::optional<::LoadFeatureStream>();
    if (std::find(pauses_.begin(), pauses_.end(), next_) != pauses_.end()) std::this_thread::sleep_for(pause_);
    return std::optional<::LoadFeatureStream>(std::move(messages_[next_++]));
  }

private:
  std::vector<::LoadFeatureStream> messages_;
  std::vector<std::size_t> pauses_;
  std::chrono::milliseconds pause_;
  std::size_t next_ = 0;
};

BufferedGeometry large_tin(std::size_t triangles) {
  using fixtures::PVT;
  kg::TriangleMesh m;
  m.common = kg::geometry_common_new(
      "large", {},
      {fixtures::property<PVT::Float64>("h", triangles + 2),
       fixtures::property<PVT::Int64>("cell", triangles, kg::PropertyAlignment::CellAligned)},
      {}, false);
  for (std::size_t i = 0; i < triangles + 2; ++i) m.points.push_back({double(i), double(i % 7), -double(i)});
  for (std::uint64_t i = 0; i < triangles; ++i) m.primitives.push_back(kg::Triangle{{i, i + 2, i + 1}});
  return BufferedGeometry::tin(std::move(m));
}

} // namespace

// A stream that stops for longer than a part's consumer waits before it joins what it gathered
// (within the vertices, between vertices and primitives, within the primitives, before the
// properties) still gives every element once and in order, and a fault in a buffer after such a
// pause still fails the rebuild.
TEST(BoundedDownload, PausesInTheStreamKeepEveryPartWholeAndInOrder) {
  const auto want = large_tin(12000);
  const auto messages = stream_builder::download_of(want, 500);
  std::size_t first_primitive = 0, first_property = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (first_primitive == 0 && messages[i].has_primitive_buffer()) first_primitive = i;
    if (first_property == 0 && messages[i].has_property_buffer()) first_property = i;
  }
  ASSERT_GT(first_primitive, 3u);
  ASSERT_GT(first_property, first_primitive + 3);
  const std::vector<std::size_t> pauses = {3, first_primitive, first_primitive + 2, first_property - 1,
                                           first_property + 1};

  struct Case {
    const char* what;
    std::vector<::LoadFeatureStream> messages;
    std::string error; // empty: the geometry arrives whole
  };
  auto broken = messages;
  broken[first_primitive + 3].mutable_primitive_buffer()->mutable_primitives(4)->add_indices(1);
  auto past_the_end = messages;
  past_the_end[first_primitive + 2].mutable_primitive_buffer()->mutable_primitives(0)->set_indices(1, 12002);
  const std::vector<Case> cases = {
      {"whole", messages, ""},
      {"a primitive of four indices after a pause", broken, "A triangle needs 3 vertex indices, the server sent 4"},
      {"an index past the vertices after a pause", past_the_end, "refers to vertex 12002 of a mesh with 12002 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = rg::start_download(
        std::make_unique<PausingSource>(c.messages, pauses, std::chrono::milliseconds(120)), rg::kPartBudgetBytes);
    ASSERT_TRUE(d) << d.error().full();
    auto got = rg::collect_geometry(std::move(d->receiver));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().full();
      const auto* parts = got->get_if<kg::SubdividedGeometry>();
      ASSERT_TRUE(parts != nullptr);
      ASSERT_EQ(parts->parts.size(), 1u);
      EXPECT_TRUE(parts->parts[0] == want);
      EXPECT_TRUE(d->completion.wait());
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().display().find(c.error), std::string::npos) << got.error().display();
    }
  }
}

// A collection of many small parts: each part is rebuilt on the calling thread once the stream
// has routed all of it, instead of on threads started for its channels (two per part, and more
// for its properties: a thread start costs a small part many times what its data cost). Parts
// arrive one after another, or (as the library's own uploads send them) every part's header first
// and each part's data and footer at the end.
TEST(BoundedDownload, SmallPartsAreRebuiltWithoutThreadsOfTheirOwn) {
  constexpr std::size_t kParts = 2000;
  kg::SubdividedGeometry whole{fixtures::common("many"), {}};
  for (std::size_t k = 0; k < kParts; ++k) {
    kg::TriangleMesh m{fixtures::common("part", {fixtures::property<kg::PropertyValueType::Float64>("h", 3)}),
                       fixtures::points(3), {}};
    m.primitives = {{{0, 1, 2}}};
    whole.parts.push_back(BufferedGeometry::tin(std::move(m)));
  }
  const auto want = BufferedGeometry::collection(std::move(whole));
  const std::vector<::LoadFeatureStream> part_by_part = stream_builder::download_of(want);
  // The part headers moved ahead of everything after the collection's header.
  std::vector<::LoadFeatureStream> headers_first = part_by_part;
  std::stable_partition(headers_first.begin() + 1, headers_first.end(),
                        [](const ::LoadFeatureStream& m) { return m.has_header(); });
  const std::pair<const char*, const std::vector<::LoadFeatureStream>*> orders[] = {{"part by part", &part_by_part},
                                                                                   {"headers first", &headers_first}};
  for (const auto& [order, stream] : orders) {
    SCOPED_TRACE(order);
    auto d = rg::start_download(std::make_unique<ScriptSource>(*stream), rg::kPartBudgetBytes);
    ASSERT_TRUE(d) << d.error().full();
    const std::uint64_t threads = kyr_helper::side_threads_started();
    auto got = rg::collect_geometry(std::move(d->receiver));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_TRUE(d->completion.wait());
    EXPECT_TRUE(*got == want);
    EXPECT_LT(kyr_helper::side_threads_started() - threads, kParts / 20);
  }
}

// A receive with a time limit: none in time leaves the channel as it was, a message sent later is
// still received, and the end of the channel is no time-out.
TEST(BoundedDownload, ReceiveWithinTellsATimeOutFromTheEnd) {
  auto budget = std::make_shared<rg::PartBudget>();
  auto [tx, rx] = rg::part_channel_of<::FlagsBuffer>(budget);
  bool timed_out = false;
  EXPECT_FALSE(rx.receive_within(std::chrono::milliseconds(20), timed_out));
  EXPECT_TRUE(timed_out);
  ::FlagsBuffer m;
  m.set_flag_data("abc");
  ASSERT_TRUE(tx.send(m));
  auto got = rx.receive_within(std::chrono::milliseconds(20), timed_out);
  ASSERT_TRUE(got);
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(got->flag_data(), "abc");
  std::jthread later([&, tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tx.release();
  });
  EXPECT_FALSE(rx.receive_within(std::chrono::seconds(30), timed_out));
  EXPECT_FALSE(timed_out);
}

namespace {

// The id a download message names: its header's, buffer's or footer's.
const std::string& message_id(const ::LoadFeatureStream& m) {
  switch (m.msg_case()) {
  case ::LoadFeatureStream::kHeader: return m.header().id();
  case ::LoadFeatureStream::kPointBuffer: return m.point_buffer().id();
  case ::LoadFeatureStream::kPrimitiveBuffer: return m.primitive_buffer().id();
  case ::LoadFeatureStream::kPropertyBuffer: return m.property_buffer().id();
  default: return m.footer().id();
  }
}

} // namespace

// The stream thread finds a part by the last one it routed to and the one after it before it
// looks the id up: the buffers of parts that come in another order than their headers, or
// interleaved with other parts', still reach their own part only.
TEST(BoundedDownload, BuffersOfPartsInAnyOrderReachTheirOwnPart) {
  kg::SubdividedGeometry whole{fixtures::common("parts"), {}};
  for (std::size_t k = 0; k < 9; ++k) {
    kg::TriangleMesh m{fixtures::common("p" + std::to_string(k),
                                        {fixtures::property<fixtures::PVT::Int64>("n", k + 3)}),
                       fixtures::points(k + 3), {}};
    for (std::uint64_t t = 0; t + 2 < k + 3; ++t) m.primitives.push_back(kg::Triangle{{t, t + 1, t + 2}});
    whole.parts.push_back(BufferedGeometry::tin(std::move(m)));
  }
  const auto want = BufferedGeometry::collection(std::move(whole));
  const auto messages = stream_builder::download_of(want, 2);
  const std::string& collection_id = messages.front().header().id();
  // Headers in order, then the parts' other messages (each part's own in its order) by these
  // orders of the parts: in order, backwards, and one message of each part in turn.
  std::vector<std::string> ids;
  std::map<std::string, std::vector<::LoadFeatureStream>> by_part;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    const std::string& id = message_id(messages[i]);
    if (messages[i].has_header()) ids.push_back(id);
    else by_part[id].push_back(messages[i]);
  }
  ASSERT_EQ(ids.size(), 9u);
  enum class Order { Forward, Backward, RoundRobin };
  for (const Order order : {Order::Forward, Order::Backward, Order::RoundRobin}) {
    SCOPED_TRACE(static_cast<int>(order));
    std::vector<::LoadFeatureStream> stream{messages.front()};
    for (std::size_t i = 1; i < messages.size(); ++i)
      if (messages[i].has_header()) stream.push_back(messages[i]);
    auto queues = by_part;
    if (order == Order::RoundRobin) {
      for (bool any = true; any;) {
        any = false;
        for (const auto& id : ids) {
          auto& q = queues[id];
          if (q.empty()) continue;
          stream.push_back(q.front());
          q.erase(q.begin());
          any = true;
        }
      }
    } else {
      std::vector<std::string> parts = ids;
      if (order == Order::Backward) std::reverse(parts.begin(), parts.end());
      for (const auto& id : parts) stream.insert(stream.end(), queues[id].begin(), queues[id].end());
    }
    stream.push_back(messages.back());
    ASSERT_EQ(message_id(stream.back()), collection_id);
    auto d = rg::start_download(std::make_unique<ScriptSource>(std::move(stream)));
    ASSERT_TRUE(d) << d.error().full();
    auto got = rg::collect_geometry(std::move(d->receiver));
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_TRUE(*got == want);
    EXPECT_TRUE(d->completion.wait());
  }
}

// The pool of a download's channel objects hands out aligned blocks that do not overlap, takes
// back blocks freed on another thread (as a part's consumer frees what the stream thread made) and
// gives those out again before it carves new ones; what is larger than its largest block comes
// from the general allocator.
TEST(BoundedDownload, ThePartPoolReusesBlocksFreedOnAnotherThread) {
  auto pool = std::make_shared<rg::PartPool>();
  std::vector<std::pair<std::byte*, std::size_t>> blocks;
  for (std::size_t size : {1, 8, 16, 17, 100, 200, 512, 1000, 1024, 1025, 4096}) {
    for (int k = 0; k < 50; ++k) {
      auto* p = static_cast<std::byte*>(pool->allocate(size));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % rg::PartPool::kAlignment, 0u);
      std::memset(p, 0xab, size); // the whole block is ours (the sanitizer build checks it)
      blocks.emplace_back(p, size);
    }
  }
  auto sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i)
    ASSERT_LE(sorted[i - 1].first + sorted[i - 1].second, sorted[i].first) << "blocks overlap";
  std::thread([&] {
    for (const auto& [p, size] : blocks) pool->deallocate(p, size);
  }).join();
  std::set<std::byte*> freed;
  for (const auto& [p, size] : blocks)
    if (size <= 1024) freed.insert(p);
  std::vector<std::pair<std::byte*, std::size_t>> again;
  for (const auto& [p, size] : blocks) {
    if (size > 1024) continue;
    again.emplace_back(static_cast<std::byte*>(pool->allocate(size)), size);
    EXPECT_EQ(freed.erase(again.back().first), 1u) << "a block of " << size << " bytes was not one freed before";
  }
  for (const auto& [p, size] : again) pool->deallocate(p, size);
}

namespace {

// Where a channel's temporary file cannot be written, the records go on in memory, in order,
// up to the memory limit (the download's budget); past it a record is refused and nothing of it
// is kept, and taking the records frees their room again.
TEST(SpillFile, AFailedFileKeepsRecordsInMemoryUpToItsLimit) {
  using kyr_network::receiving_geometry::SpillFile;
  std::FILE* read_only = std::fopen("/dev/null", "r"); // every write to it fails
  ASSERT_NE(read_only, nullptr);
  SpillFile spill(read_only, 10);
  EXPECT_TRUE(spill.append("abcd"));
  EXPECT_TRUE(spill.append("efgh"));
  EXPECT_FALSE(spill.append("ijk")) << "4 + 4 + 3 bytes pass the limit of 10";
  EXPECT_TRUE(spill.append("ij"));
  EXPECT_FALSE(spill.append("k"));
  std::string bytes;
  ASSERT_TRUE(spill.take(bytes));
  EXPECT_EQ(bytes, "abcd");
  EXPECT_TRUE(spill.append("klm")) << "a record taken frees its room";
  for (const char* expected : {"efgh", "ij", "klm"}) {
    ASSERT_TRUE(spill.take(bytes));
    EXPECT_EQ(bytes, expected);
  }
  EXPECT_TRUE(spill.empty());
  EXPECT_FALSE(spill.take(bytes));
}

} // namespace
