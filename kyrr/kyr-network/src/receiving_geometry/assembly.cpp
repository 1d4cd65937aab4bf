/*
 * Builds complete geometries from the channels that the stream thread fills with message buffers.
 * The `take_` functions hand out one channel as a stream with a decoder for its buffers, for
 * callers that read piece by piece. The `buffer_` functions take all channels of a part, drain
 * them in tasks that each write their own output, and put the geometry together once the tasks
 * have finished. `buffer_geometry` picks the right one by kind, and `buffer_collection` repeats it
 * for each part. A slot with nothing left to take is mostly reported as an exhausted stream.
 */
#include "kyr_network/receiving_geometry/assembly.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_network/receiving_geometry/chunked_array.hpp"
#include "kyr_helper/side_by_side.hpp"

namespace kyr_network::receiving_geometry {

namespace {
using kyr_geometry::Point;
using Task = kyr_helper::SideTask;

// Appends to `out` and keeps what is there: the vector grows once by the size of the buffer, and
// the points are written from the old end onward.
kyr_helper::Status points_of(::PointBuffer&& b, std::vector<Point>& out) {
  const auto& points = b.points();
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(points.size()));
  Point* dst = out.data() + at;
  for (const auto& p : points) *dst++ = {p.x(), p.y(), p.z()};
  return {};
}

// Fails a buffer whose primitives do not all have N indices, with the first other count.
template <std::size_t N>
kyr_helper::Status check_index_counts(const ReceivedPrimitives& b) {
  constexpr const char* kind = N == 2 ? "segment" : N == 3 ? "triangle" : "tetrahedron";
  auto fail = [&](std::size_t sent) {
    return kyr_helper::fail_message(
        fmt::format("A {} needs {} vertex indices, the server sent {}", kind, N, sent));
  };
  // Without this an empty buffer would divide by zero below.
  if (b.count == 0) return {};
  if (b.counts.empty()) {
    // An empty `counts` means that the primitives share one count, which follows from the totals:
    // 12 indices for 4 primitives are 3 each.
    const std::size_t each = b.indices.size() / b.count;
    if (each != N) return fail(each);
    return {};
  }
  for (const std::uint32_t c : b.counts) {
    if (c != N) return fail(c);
  }
  return {};
}

// A buffer whose primitives all have N indices is copied as a whole; the first primitive with
// another count fails the buffer. `Out` is an index array or the model's segment, triangle or
// tetrahedron, all N indices laid out alike. The buffer's index array goes back to the stream
// thread once copied.
template <typename Out, std::size_t N>
kyr_helper::Status primitives_of(ReceivedPrimitives&& b, std::vector<Out>& out) {
  // The bytes are copied straight into `Out`, which is valid just when it is exactly N 64-bit
  // indices with no padding. A type that gains a member stops compiling here instead of being
  // filled wrongly.
  static_assert(sizeof(Out) == N * sizeof(std::uint64_t) && std::is_trivially_copyable_v<Out>);
  // Checking comes before `out` grows, so a refused buffer leaves the list as it was.
  KYR_TRY_VOID(check_index_counts<N>(b));
  if (b.count == 0) return {};
  const std::size_t at = out.size();
  out.resize(at + b.count);
  std::memcpy(static_cast<void*>(out.data() + at), b.indices.data(), b.count * N * sizeof(std::uint64_t));
  // The index array may be given away only after the copy above, which reads from it.
  recycle_indices(std::move(b.indices));
  return {};
}

// A channel that has had no message for this long while its chunks hold elements has its chunks
// joined into the array meanwhile: the stream has most likely moved on to the next part, and the
// join no longer waits for the end of the stream.
constexpr auto kIdleJoinWait = std::chrono::milliseconds(50);

// The next message of a gathered channel; while none comes, the chunks gathered so far are
// joined into `out`. Nullopt at the end of the channel (or when `stop` is requested).
template <typename Msg, typename Item>
std::optional<Msg> next_or_join(PartReceiver<Msg>& rx, ChunkedArray<Item>& chunks, std::vector<Item>& out,
                                const std::stop_token& stop) {
  for (;;) {
    // With no chunks there is nothing to join, so a plain blocking wait is enough. After a join
    // the loop comes back here and waits without waking every 50 ms.
    if (chunks.size() == 0) return rx.receive(stop);
    bool idle = false;
    auto message = rx.receive_within(kIdleJoinWait, idle, stop);
    // A message and the end of the channel both leave `idle` false, so an empty `message` returned
    // here does mean the end or a stop, and not a timeout.
    if (!idle) return message;
    chunks.move_into(out);
  }
}

// The primitives of every buffer of a channel, gathered in chunks and moved into `out` at the
// end of the channel or while it is idle (see chunked_array.hpp). `largest` becomes the largest
// index copied (left as it is when there is none).
template <typename Out, std::size_t N>
kyr_helper::Status gather_primitives(PartReceiver<ReceivedPrimitives>& rx, std::vector<Out>& out,
                                     std::uint64_t& largest, const std::stop_token& stop) {
  // The same layout rule as in `primitives_of`, needed for the same block copy.
  static_assert(sizeof(Out) == N * sizeof(std::uint64_t) && std::is_trivially_copyable_v<Out>);
  ChunkedArray<Out> chunks;
  while (auto b = next_or_join(rx, chunks, out, stop)) {
    // A failure leaves through this line with the chunks not yet joined, so `out` may lack earlier
    // buffers. The caller discards the mesh in that case.
    KYR_TRY_VOID(check_index_counts<N>(*b));
    if (b->count == 0) continue;
    auto dst = chunks.append(b->count);
    const std::uint64_t* from = b->indices.data();
    const std::size_t n = b->count * N;
    // The maximum is kept in a local because `largest` is a reference to the same integer type as
    // the indices; the compiler would have to assume that each write to it could change the data
    // being read.
    std::uint64_t most = largest;
    for (std::size_t i = 0; i < n; ++i) most = std::max(most, from[i]);
    largest = most;
    std::memcpy(static_cast<void*>(dst.data()), from, n * sizeof(std::uint64_t));
    recycle_indices(std::move(b->indices));
  }
  // Joins what arrived after the last idle moment. Elements joined earlier are already in `out`,
  // so this adds to them.
  chunks.move_into(out);
  return {};
}

// The points of every buffer of a channel, gathered as `gather_primitives` gathers primitives.
kyr_helper::Status gather_points(PartReceiver<::PointBuffer>& rx, std::vector<Point>& out,
                                 const std::stop_token& stop) {
  ChunkedArray<Point> chunks;
  while (auto b = next_or_join(rx, chunks, out, stop)) {
    const auto& points = b->points();
    Point* dst = chunks.append(static_cast<std::size_t>(points.size())).data();
    for (const auto& p : points) *dst++ = {p.x(), p.y(), p.z()};
    // `points` refers into the message, so the message may be recycled only after the loop has
    // copied them.
    recycle_received(*b);
  }
  chunks.move_into(out);
  return {};
}

// Each step of the sequence has three layers: whether there is another item, whether it decoded,
// and whether that node has a value. A decoding error ends the drain at once; a node without a
// value is stored as nullopt, so positions in the list still match the nodes.
kyr_helper::Status elevations_of(::ElevationBuffer&& b, std::vector<std::optional<double>>& out) {
  auto seq = decode_elevation_buffer(std::move(b));
  while (auto item = seq.next()) {
    if (!*item) return std::unexpected(std::move(*item).error());
    out.push_back(**item);
  }
  return {};
}

// The first node that cannot be converted fails the buffer; the nodes before it have already been
// appended.
kyr_helper::Status split_nodes_of(::SplitNodeBuffer&& b, std::vector<kyr_geometry::FullSplitNode>& out) {
  for (const auto& n : b.split_nodes()) {
    KYR_TRY(auto node, split_node_from_proto(n));
    out.push_back(node);
  }
  return {};
}

kyr_helper::Status cell_faces_of(::CellFaceBuffer&& b, std::vector<std::pair<std::uint64_t, std::uint8_t>>& out) {
  for (const auto& f : b.cell_faces()) {
    const int o = f.face_orientation();
    // Orientations 0 to 5 fit the byte and are kept; any other number becomes 0, so 7 is stored as
    // face 0.
    out.emplace_back(f.cell_index(), o >= 0 && o <= 5 ? static_cast<std::uint8_t>(o) : 0);
  }
  return {};
}

kyr_helper::Status flag_bytes_of(::FlagsBuffer&& b, std::vector<std::uint8_t>& out) {
  const std::string& d = b.flag_data();
  // Converting from `char` to an unsigned byte keeps the bit pattern, even where `char` is signed:
  // -1 becomes 255.
  out.insert(out.end(), d.begin(), d.end());
  return {};
}

// Drains a whole byte channel (region or node flags).
kyr_helper::Status drain_bytes(PartReceiver<::FlagsBuffer>& rx, std::vector<std::uint8_t>& out,
                               std::stop_token stop) {
  while (auto m = rx.receive(stop)) out.insert(out.end(), m->flag_data().begin(), m->flag_data().end());
  // A requested stop ends the loop in the same way as the end of the channel, so it is not
  // reported as a failure here.
  return {};
}

// How long the consumer of a part waits for the stream thread to route the rest of the part
// before it drains it. A part whose channels have all ended is drained on the calling thread, one
// channel after the other: threads started for the channels of a small part would cost many times
// what its data cost. A part that goes on longer (a large one, or one whose end the stream sends
// after later parts' headers) is drained side by side.
constexpr auto kPartEndWait = std::chrono::milliseconds(2);

// The threads that drain a part: the calling thread alone once `ended` is true.
std::size_t drain_threads(bool ended) { return ended ? 1 : kyr_helper::kSideBySideThreads; }

// Meshes and point sets pass an empty property list and set the real one after their tasks have
// run; an s-grid is put together last and passes its finished list directly.
kyr_geometry::GeometryCommon common_from(const HeaderSummary& s, kyr_geometry::PropertyList props) {
  return kyr_geometry::geometry_common_new(s.name, s.origin, std::move(props), s.attributes,
                                           s.temporal_z_axis);
}

// Shared by the triangle, line and tetrahedron meshes, which differ only in the primitive type and
// its number of indices.
template <typename P, std::size_t N>
kyr_helper::Result<kyr_geometry::Mesh<P>> buffer_mesh(MeshReceiver r) {
  KYR_SPAN(span, "kyr_network::receiving_geometry::mesh", "buffer");
  // The work sits in a lambda so that its many early returns meet in one place, where a failure is
  // logged once before it is passed on.
  auto run = [&]() -> kyr_helper::Result<kyr_geometry::Mesh<P>> {
    kyr_geometry::Mesh<P> mesh;
    mesh.common = common_from(r.common.summary, {});
    auto point_rx = r.points->take();
    if (!point_rx) return fail_stream_exhausted();
    // The primitives go straight into the mesh's own list.
    auto primitive_rx = r.primitives->take();
    if (!primitive_rx) return fail_stream_exhausted();
    kyr_geometry::PropertyList props;
    // Each task writes to its own variable here or its own list in `mesh`, so they need no lock.
    // These variables must stay alive until `run_side_by_side` returns, since the tasks hold
    // references to them.
    std::uint64_t largest_index = 0;
    // One deadline covers all channels, so checking several of them still costs at most about 2 ms
    // in total, not 2 ms for each.
    const auto deadline = std::chrono::steady_clock::now() + kPartEndWait;
    // The checks stop at the first channel that has not ended, as one open channel is enough to
    // need several threads.
    const std::size_t threads = drain_threads(point_rx->ended_by(deadline) && primitive_rx->ended_by(deadline) &&
                                              properties_ended_by(r.common.properties, deadline));
    std::vector<Task> tasks;
    tasks.push_back([&](std::stop_token s) { return gather_points(*point_rx, mesh.points, s); });
    tasks.push_back([&](std::stop_token s) {
      return gather_primitives<P, N>(*primitive_rx, mesh.primitives, largest_index, s);
    });
    tasks.push_back([&](std::stop_token s) -> kyr_helper::Status {
      // Sized by the elements routed so far, not those gathered: the gathering may lag behind.
      KYR_TRY(props, collect_property_futures(std::move(r.common.properties), s, r.routed.get(), threads));
      return {};
    });
    // The tasks wait on channels that may still be filling, so reading the results has to come
    // after this call. An error from it drops the partly filled mesh.
    KYR_TRY_VOID(kyr_helper::run_side_by_side(std::move(tasks), {}, threads));
    mesh.common.properties = std::move(props);
    // Every index lies below the number of points when the largest does; otherwise the check
    // names the first primitive that does not.
    if (!mesh.primitives.empty() && largest_index >= mesh.points.size()) {
      // The test for an empty list above matters: without primitives `largest_index` stays 0,
      // which would count as out of range for a mesh without points. With 4 points, a largest
      // index of 3 passes and 4 leads here.
      KYR_TRY_VOID(kyr_geometry::mesh_check_indices(mesh));
    }
    return mesh;
  };
  auto out = run();
  if (!out) KYR_ERROR("kyr_network::receiving_geometry::mesh", "error={}", out.error().display());
  return out;
}
} // namespace

// Nullopt means the slot had no channel to give. Otherwise the stream owns the channel and decodes
// each buffer with `points_of` when it is read.
std::optional<PointStream> take_point_stream(const SharedSlot<::PointBuffer>& slot) {
  auto rx = slot->take();
  if (!rx) return std::nullopt;
  return PointStream(std::move(*rx), &points_of);
}

// Yields plain index arrays instead of the model's primitive types. Vertex indices are not
// compared with the number of points on this path, which `buffer_mesh` does for whole meshes.
template <std::size_t N>
std::optional<PrimitiveStream<N>> take_primitive_stream(const MeshReceiver& receiver) {
  auto rx = receiver.primitives->take();
  if (!rx) return std::nullopt;
  return PrimitiveStream<N>(std::move(*rx), &primitives_of<std::array<std::uint64_t, N>, N>);
}
// The template body lives in this source file, so the sizes used elsewhere have to be instantiated
// here; another N would fail at link time.
template std::optional<PrimitiveStream<2>> take_primitive_stream<2>(const MeshReceiver&);
template std::optional<PrimitiveStream<3>> take_primitive_stream<3>(const MeshReceiver&);
template std::optional<PrimitiveStream<4>> take_primitive_stream<4>(const MeshReceiver&);

std::optional<ElevationStream> take_elevation_stream(const GridReceiver& receiver) {
  auto rx = receiver.elevation->take();
  if (!rx) return std::nullopt;
  return ElevationStream(std::move(*rx), &elevations_of);
}

// The receiver gets a new slot in exchange for the old one, so it is changed even when the old
// slot turns out to hold nothing.
std::optional<SplitNodeStream> take_grid_part_stream(SGridReceiver& receiver) {
  auto old = std::exchange(receiver.split_nodes, std::make_shared<PartSlot<::SplitNodeBuffer>>());
  auto rx = old->take();
  if (!rx) return std::nullopt;
  return SplitNodeStream(std::move(*rx), &split_nodes_of);
}

// The element size moves out together with the channel and is set to 0 in the receiver, since the
// bytes cannot be split into flags without it. A size of 0 in the result stands for a grid without
// node flags.
std::optional<std::pair<std::uint64_t, FlagByteStream>> take_node_flag_stream(SGridReceiver& receiver) {
  auto old = std::exchange(receiver.node_flag_slot, std::make_shared<PartSlot<::FlagsBuffer>>());
  const std::uint64_t esize = std::exchange(receiver.node_flags_esize, 0);
  auto rx = old->take();
  if (!rx) return std::nullopt;
  return std::pair<std::uint64_t, FlagByteStream>(esize, FlagByteStream(std::move(*rx), &flag_bytes_of));
}

std::optional<CellFaceStream> take_split_face_stream(const SplitFaceSlot& slot) {
  auto rx = slot.slot->take();
  if (!rx) return std::nullopt;
  return CellFaceStream(std::move(*rx), &cell_faces_of);
}

// The faces are first drained into a flat list, then pushed into the set in the order received.
// `slot.len` is used to size the set beforehand; it is not compared with the number of faces that
// arrive.
kyr_helper::Result<kyr_geometry::FaceSet> receive_split_faces(const SplitFaceSlot& slot,
                                                             std::stop_token stop) {
  auto stream = take_split_face_stream(slot);
  if (!stream) return fail_stream_exhausted();
  auto set = kyr_geometry::FaceSet::with_capacity(slot.face_name, slot.sided, slot.len);
  std::vector<std::pair<std::uint64_t, std::uint8_t>> faces;
  KYR_TRY_VOID(stream->drain_into(faces, stop));
  for (const auto& [cell, face] : faces) set.push(cell, face);
  return set;
}

// Returns the bytes together with the size that belongs to them. `take_node_flag_stream` empties
// the receiver, so the flags are meant to be fetched once.
kyr_helper::Result<kyr_geometry::NodeFlags> receive_node_flags(SGridReceiver& receiver,
                                                              std::stop_token stop) {
  auto taken = take_node_flag_stream(receiver);
  if (!taken) return fail_stream_exhausted();
  kyr_geometry::NodeFlags flags;
  flags.flag_esize = taken->first;
  KYR_TRY_VOID(taken->second.drain_into(flags.flag_data, stop));
  return flags;
}

// Moves the flags out first, so a second call gives nullopt, as does a header without region flags
// or a slot with nothing to take.
std::optional<kyr_geometry::RegionFlags> receive_region_flags(
    std::optional<kyr_geometry::RegionFlags>& flags, const SharedSlot<::FlagsBuffer>& slot) {
  auto moved = std::exchange(flags, std::nullopt);
  if (!moved) return std::nullopt;
  auto rx = slot->take();
  if (!rx) return std::nullopt;
  // The empty stop token passed below can never be triggered, so this waits until the channel
  // ends. The status is ignored because `drain_bytes` has no path that fails.
  std::vector<std::uint8_t> bytes;
  (void)drain_bytes(*rx, bytes, {});
  kyr_geometry::region_flags_push_bytes(*moved, bytes);
  return moved;
}

// Works like `buffer_mesh` without the primitives: one task gathers the points, a second one the
// properties.
kyr_helper::Result<kyr_geometry::PointSet> buffer_point_set(PointSetReceiver r) {
  KYR_SPAN(span, "kyr_network::receiving_geometry::points", "buffer");
  kyr_geometry::PointSet set;
  set.common = common_from(r.common.summary, {});
  auto point_rx = r.points->take();
  if (!point_rx) return fail_stream_exhausted();
  kyr_geometry::PropertyList props;
  const auto deadline = std::chrono::steady_clock::now() + kPartEndWait;
  const std::size_t threads =
      drain_threads(point_rx->ended_by(deadline) && properties_ended_by(r.common.properties, deadline));
  std::vector<Task> tasks;
  tasks.push_back([&](std::stop_token s) { return gather_points(*point_rx, set.points, s); });
  tasks.push_back([&](std::stop_token s) -> kyr_helper::Status {
    // The collector gets the count of routed elements and the thread number chosen above, so that
    // small parts stay on the calling thread here as well.
    KYR_TRY(props, collect_property_futures(std::move(r.common.properties), s, r.routed.get(), threads));
    return {};
  });
  KYR_TRY_VOID(kyr_helper::run_side_by_side(std::move(tasks), {}, threads));
  set.common.properties = std::move(props);
  return set;
}

kyr_helper::Result<kyr_geometry::TriangleMesh> buffer_tin(MeshReceiver r) {
  return buffer_mesh<kyr_geometry::Triangle, 3>(std::move(r));
}
kyr_helper::Result<kyr_geometry::LineMesh> buffer_lines(MeshReceiver r) {
  return buffer_mesh<kyr_geometry::Segment, 2>(std::move(r));
}
kyr_helper::Result<kyr_geometry::TetrahedralMesh> buffer_tetrahedral(MeshReceiver r) {
  return buffer_mesh<kyr_geometry::Tetrahedron, 4>(std::move(r));
}

// The flag slot is taken even for a grid without region flags, so a grid that was already read is
// recognised before any task starts.
kyr_helper::Result<kyr_geometry::RegularGrid> buffer_grid(GridReceiver r) {
  KYR_SPAN(span, "kyr_network::receiving_geometry::grids", "buffer");
  auto flag_rx = r.region_flag_slot->take();
  if (!flag_rx) return fail_stream_exhausted();
  std::vector<std::uint8_t> flag_bytes;
  kyr_geometry::PropertyList props;
  kyr_geometry::ElevationValues elevation;
  auto elevation_stream = take_elevation_stream(r);
  // Failing to take the elevation matters only when the header announced one; a grid without
  // elevation goes on.
  if (!elevation_stream && r.has_elevation) {
    return kyr_helper::fail_message("No values found for elevation.");
  }
  if (!r.has_elevation) elevation_stream.reset(); // dropped unread
  std::vector<Task> tasks;
  if (r.region_flags) {
    tasks.push_back([&](std::stop_token s) { return drain_bytes(*flag_rx, flag_bytes, s); });
  } else {
    // Dropping the receiver says that nobody will read these bytes; no task is started for them.
    flag_rx.reset();
  }
  tasks.push_back([&](std::stop_token s) -> kyr_helper::Status {
    KYR_TRY(props, collect_property_futures(std::move(r.common.properties), s));
    return {};
  });
  if (elevation_stream) {
    // Engaged before the task runs, so an announced elevation with no values gives an empty list,
    // which differs from a grid without elevation.
    elevation.emplace();
    tasks.push_back([&](std::stop_token s) -> kyr_helper::Status {
      // The values are collected first so that their number is known when the final container
      // reserves its space.
      std::vector<std::optional<double>> values;
      KYR_TRY_VOID(elevation_stream->drain_into(values, s));
      elevation->reserve(values.size());
      for (const auto& v : values) elevation->push(v);
      return {};
    });
  }
  KYR_TRY_VOID(kyr_helper::run_side_by_side(std::move(tasks)));
  // The header part and the bytes arrive separately and are joined here, after the task that
  // drains the bytes has ended.
  if (r.region_flags) kyr_geometry::region_flags_push_bytes(*r.region_flags, flag_bytes);
  const auto& s = r.common.summary;
  return kyr_geometry::regular_grid_new(s.name, std::move(props), s.attributes, s.origin,
                                        s.temporal_z_axis, std::move(r.region_flags),
                                        std::move(elevation), r.bounds, r.orientation);
}

// Takes every channel before starting any task, so an s-grid that was already read fails at once
// and not halfway through. Checks that need two channels together, such as split nodes against
// node positions, wait until all tasks are done.
kyr_helper::Result<kyr_geometry::SGrid> buffer_sgrid(SGridReceiver r) {
  auto flag_rx = r.region_flag_slot->take();
  if (!flag_rx) return fail_stream_exhausted();
  auto points = take_point_stream(r.points);
  if (!points) return fail_stream_exhausted();
  auto split_stream = take_grid_part_stream(r);
  if (!split_stream) return fail_stream_exhausted();
  for (const auto& f : r.split_faces) {
    // These slots are just looked at, not taken, because `receive_split_faces` takes each one
    // later inside its own task.
    if (!f.slot->full()) return fail_stream_exhausted();
  }
  // Node flags exist when the header gives them an element size; then they keep that size.
  auto node_stream = take_node_flag_stream(r);
  if (!node_stream) return fail_stream_exhausted();

  std::vector<Point> node_positions;
  std::vector<kyr_geometry::FullSplitNode> split_nodes;
  std::vector<std::uint8_t> region_bytes, node_bytes;
  // One place per face slot, filled by index. The sets therefore keep the header's order whichever
  // task finishes first.
  std::vector<std::optional<kyr_geometry::FaceSet>> faces(r.split_faces.size());
  kyr_geometry::PropertyList props;
  std::vector<Task> tasks;
  tasks.push_back([&](std::stop_token s) { return node_stream->second.drain_into(node_bytes, s); });
  tasks.push_back([&](std::stop_token s) { return drain_bytes(*flag_rx, region_bytes, s); });
  for (std::size_t i = 0; i < r.split_faces.size(); ++i) {
    // `i` is captured by value, since the loop variable has changed or is gone by the time the
    // task runs. The rest is captured by reference.
    tasks.push_back([&, i](std::stop_token s) -> kyr_helper::Status {
      KYR_TRY(faces[i], receive_split_faces(r.split_faces[i], s));
      return {};
    });
  }
  tasks.push_back([&](std::stop_token s) { return split_stream->drain_into(split_nodes, s); });
  tasks.push_back([&](std::stop_token s) -> kyr_helper::Status {
    KYR_TRY(props, collect_property_futures(std::move(r.common.properties), s));
    return {};
  });
  tasks.push_back([&](std::stop_token s) { return points->drain_into(node_positions, s); });
  KYR_TRY_VOID(kyr_helper::run_side_by_side(std::move(tasks)));

  std::optional<kyr_geometry::RegionFlags> region_flags = std::move(r.region_flags);
  if (region_flags) kyr_geometry::region_flags_push_bytes(*region_flags, region_bytes);
  kyr_geometry::SplitNodes table;
  for (auto& n : split_nodes) {
    // Valid indices run from 0 to the number of nodes less one: with 8 nodes, 7 passes and 8
    // fails. Checking here keeps an index that points nowhere out of the table.
    if (n.vertex_index >= node_positions.size()) {
      return kyr_helper::fail_message(fmt::format(
          "Split node refers to node {} of an s-grid with {} nodes", n.vertex_index, node_positions.size()));
    }
    table.push(n);
  }
  std::vector<kyr_geometry::FaceSet> face_sets;
  face_sets.reserve(faces.size());
  // Every optional is filled at this point, because a face task that failed has already made the
  // function return.
  for (auto& f : faces) face_sets.push_back(std::move(*f));
  const std::uint64_t esize = node_stream->first;
  const std::uint8_t alignment =
      r.point_aligned ? kyr_geometry::SGRID_NODE_PROPERTIES : kyr_geometry::SGRID_CELL_PROPERTIES;
  KYR_TRY(auto sgrid, kyr_geometry::sgrid_new(common_from(r.common.summary, std::move(props)),
                                              r.bounds, std::move(node_positions),
                                              std::move(region_flags), esize != 0, std::move(table),
                                              std::move(face_sets), alignment));
  // The size decides whether the grid has node flags, not the bytes: a size with no bytes gives
  // empty flags, while bytes without a size fail, since they could not be assigned to nodes.
  if (esize != 0) {
    sgrid.node_flags = kyr_geometry::NodeFlags{std::move(node_bytes), esize};
  } else if (!node_bytes.empty()) {
    return kyr_helper::fail_message(fmt::format(
        "Received {} node-flag bytes for an s-grid without node flags", node_bytes.size()));
  }
  return sgrid;
}

// Two steps choose the result: the type of receiver picks the function that drains it, and `kind`
// tells apart geometries that share a receiver type.
kyr_helper::Result<kyr_geometry::BufferedGeometry> buffer_geometry(GeometryReceiver receiver) {
  using kyr_geometry::BufferedGeometry;
  using kyr_geometry::GeometryTag;
  // Read before the receiver's contents are moved out below.
  const GeometryTag kind = receiver.kind();
  if (auto* p = receiver.get_if<PointSetReceiver>()) {
    KYR_TRY(auto g, buffer_point_set(std::move(*p)));
    return BufferedGeometry::point_set(std::move(g));
  }
  if (auto* m = receiver.get_if<MeshReceiver>()) {
    switch (kind) {
    case GeometryTag::Tin: {
      KYR_TRY(auto g, buffer_tin(std::move(*m)));
      return BufferedGeometry::tin(std::move(g));
    }
    case GeometryTag::Tetrahedral: {
      KYR_TRY(auto g, buffer_tetrahedral(std::move(*m)));
      return BufferedGeometry::tetrahedral(std::move(g));
    }
    // Line meshes are the default, so a mesh kind with no case of its own is read with two indices
    // per primitive.
    default: {
      KYR_TRY(auto g, buffer_lines(std::move(*m)));
      return kind == GeometryTag::Segy2D ? BufferedGeometry::segy2d(std::move(g))
                                         : BufferedGeometry::multi_line(std::move(g));
    }
    }
  }
  if (auto* g = receiver.get_if<GridReceiver>()) {
    KYR_TRY(auto grid, buffer_grid(std::move(*g)));
    if (kind == GeometryTag::ElevationGrid) return BufferedGeometry::elevation_grid(std::move(grid));
    if (kind == GeometryTag::Segy3D) return BufferedGeometry::segy3d(std::move(grid));
    // Grids that are neither an elevation grid nor 3D SEG-Y are returned as a voxet.
    return BufferedGeometry::voxet(std::move(grid));
  }
  // Whatever was not matched above is taken to be an s-grid, and the pointer is used without a
  // test. A new receiver type therefore needs its own branch before this line.
  KYR_TRY(auto sgrid, buffer_sgrid(std::move(*receiver.get_if<SGridReceiver>())));
  return BufferedGeometry::sgrid(std::move(sgrid));
}

// Buffers the parts one after the other in the order they arrive, each completely before the next
// is received. The first part that fails ends the whole collection.
kyr_helper::Result<kyr_geometry::BufferedGeometry> buffer_collection(CollectionReceiver receiver,
                                                                    bool as_profile) {
  KYR_SPAN(span, "kyr_network::receiving_geometry::collection", "buffer");
  kyr_geometry::SubdividedGeometry out;
  out.common = common_from(receiver.summary, {});
  auto rx = receiver.subgeometries->take();
  if (!rx) {
    // A missing channel is reported as an empty collection here, not as an exhausted stream. A
    // channel that ends without parts is no error and gives a collection with none.
    return kyr_helper::fail(kyr_geometry::GeometryError{kyr_geometry::geometry_error::EmptyCollection{}});
  }
  while (auto part = rx->receive()) {
    KYR_TRY(auto g, buffer_geometry(std::move(*part)));
    out.parts.push_back(std::move(g));
  }
  // Profiles and collections are assembled in the same way; the flag changes just the kind of the
  // result.
  return as_profile ? kyr_geometry::BufferedGeometry::profile(std::move(out))
                    : kyr_geometry::BufferedGeometry::collection(std::move(out));
}

} // namespace kyr_network::receiving_geometry
