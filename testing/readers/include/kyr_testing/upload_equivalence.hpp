#pragma once
// The upload half of the sink-equivalence check: a reader run into the upload sink of a create or
// update stream against the in-process storage server stand-in must send a well-formed stream
// that carries exactly the vertices, primitives and property value counts that the in-memory
// sink receives (parts in order, for point sets and meshes); and the stored upload, downloaded
// back over load_feature2, must rebuild the geometry that the in-memory sink holds.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::testing {

struct StreamContent {
  std::vector<kyr_geometry::Point> points;
  std::vector<std::vector<std::uint64_t>> primitives;
  std::map<std::uint32_t, std::size_t> values; // by property number, all parts
};

/// What the in-memory geometry holds, in the form a stream carries it.
inline StreamContent content_of(const kyr_geometry::BufferedGeometry& g) {
  StreamContent c;
  const auto add = [&](const kyr_geometry::BufferedGeometry& part) {
    std::visit(
        [&](const auto& r) {
          if constexpr (requires { r.points; }) c.points.insert(c.points.end(), r.points.begin(), r.points.end());
          if constexpr (requires { r.primitives; }) {
            for (const auto& p : r.primitives) c.primitives.emplace_back(p.vertices.begin(), p.vertices.end());
          }
        },
        part.record());
    for (std::size_t k = 0; k < part.common().properties.size(); ++k)
      c.values[static_cast<std::uint32_t>(k)] += part.common().properties[k].len();
  };
  if (const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>()) {
    for (const auto& part : whole->parts) add(part);
  } else {
    add(g);
  }
  return c;
}

template <typename S>
StreamContent content_of(const upload_test::RecordedCall& call) {
  StreamContent c;
  for (const auto& m : upload_test::messages<S>(call)) {
    if (m.has_point_buffer())
      for (const auto& p : m.point_buffer().points()) c.points.push_back({p.x(), p.y(), p.z()});
    if (m.has_primitive_buffer())
      for (const auto& p : m.primitive_buffer().primitives()) c.primitives.emplace_back(p.indices().begin(), p.indices().end());
    if constexpr (!S::kIsHull) {
      if (m.has_property_buffer()) {
        const auto& b = m.property_buffer();
        std::size_t n = 0;
        switch (b.buffer_case()) {
        case ::PropertyBuffer::kBinaryEncodedBuffer: n = b.binary_encoded_buffer().missing_length(); break;
        case ::PropertyBuffer::kBoolBuffer: n = b.bool_buffer().missing_length(); break;
        case ::PropertyBuffer::kStringBuffer: n = b.string_buffer().missing_length(); break;
        case ::PropertyBuffer::kVecIntBuffer: n = b.vec_int_buffer().missing_length(); break;
        case ::PropertyBuffer::kVecFloat64Buffer: n = b.vec_float64_buffer().missing_length(); break;
        case ::PropertyBuffer::kVecFloat32Buffer: n = b.vec_float32_buffer().missing_length(); break;
        case ::PropertyBuffer::kVecBoolBuffer: n = b.vec_bool_buffer().missing_length(); break;
        default: break;
        }
        c.values[b.property_number()] += n;
      }
    }
  }
  return c;
}

/// Reads the file into memory and through the upload sink of stream S; `memory` and `reply` are
/// set only when both succeeded (a failed assertion leaves them empty).
template <typename S, typename Reply>
void read_and_upload(upload_test::UploadFixture& fixture, const FileParser& parser, const FileSource& source,
                     std::string_view file_name, std::optional<kyr_geometry::BufferedGeometry>& memory_out,
                     std::optional<Reply>& reply_out) {
  auto memory = parse_file_in_memory(parser, source, file_name);
  ASSERT_TRUE(memory) << memory.error().full();
  auto request = fixture.template request<S>();
  // The handles are taken while the reader runs, as the upload operation takes them: a reader that
  // opened a second stream fails here instead of waiting for the hand-over for ever.
  kyr_network::sending_geometry::CallTaker<typename kyr_network::sending_geometry::GeometrySender<S>::CallHandle> taker(
      std::move(request.calls));
  kyr_helper::Status read;
  {
    auto sender = std::move(request.sender);
    kyr_network::sending_geometry::UploadGeometrySink<S> sink(sender);
    read = parser.parse_file(source, file_name, sink);
  }
  auto calls = taker.take();
  ASSERT_TRUE(read) << read.error().full();
  ASSERT_EQ(calls.size(), 1u) << "the reader opened more than one stream";
  auto reply = calls[0].finish(read);
  ASSERT_TRUE(reply) << reply.error().full();
  memory_out = std::move(*memory);
  reply_out = std::move(*reply);
}

/// Reads the file into memory and through the upload sink of stream S; expects the same content.
template <typename S>
void expect_upload_carries_what_memory_holds(upload_test::UploadFixture& fixture, const FileParser& parser,
                                             const FileSource& source, std::string_view file_name) {
  std::optional<kyr_geometry::BufferedGeometry> memory;
  std::optional<typename kyr_network::sending_geometry::GeometrySender<S>::Reply> reply;
  read_and_upload<S>(fixture, parser, source, file_name, memory, reply);
  if (!memory || !reply) return;
  auto recorded = fixture.template ended_call<S>();
  EXPECT_EQ(recorded.end, upload_test::CallEnd::Completed);
  EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(recorded));
  const StreamContent want = content_of(*memory);
  const StreamContent got = content_of<S>(recorded);
  EXPECT_EQ(got.points, want.points);
  EXPECT_EQ(got.primitives, want.primitives);
  EXPECT_EQ(got.values, want.values);
}

/// The part names that the headers of stream S carry: the create header names every geometry
/// after the feature being created, the update header after the geometry's own name.
template <typename S>
std::optional<std::string> stream_part_name() {
  if constexpr (std::is_same_v<S, kyr_network::sending_geometry::CreateStream>) {
    return upload_test::params<S>().name;
  } else {
    return std::nullopt;
  }
}

/// What a download of the upload of `memory` over stream S gives back: the same geometry, named
/// as the stream's headers name it. A downloaded collection holds no property list of its own:
/// its header declares the properties (checked apart), the values travel in the parts. The update
/// header carries no time flag, so a geometry stored by an update alone reads back without it.
template <typename S>
kyr_geometry::BufferedGeometry as_downloaded(kyr_geometry::BufferedGeometry memory) {
  if (memory.is_subdivided()) memory.common().properties.clear();
  if constexpr (std::is_same_v<S, kyr_network::sending_geometry::UpdateStream>) {
    memory.common().temporal_z_axis = false;
    if (auto* whole = memory.get_if<kyr_geometry::SubdividedGeometry>()) {
      for (auto& part : whole->parts) part.common().temporal_z_axis = false;
    }
  }
  if (auto name = stream_part_name<S>()) {
    memory.common().name = *name;
    if (auto* whole = memory.get_if<kyr_geometry::SubdividedGeometry>()) {
      for (auto& part : whole->parts) part.common().name = *name;
    }
  }
  return memory;
}

/// Expects two geometries to be equal, part by part (kind, name, then everything), with a
/// readable account of the first difference.
inline void expect_same_parts(const kyr_geometry::BufferedGeometry& got, const kyr_geometry::BufferedGeometry& want) {
  EXPECT_EQ(got.tag(), want.tag());
  EXPECT_EQ(got.common().name, want.common().name);
  const auto* got_whole = got.get_if<kyr_geometry::SubdividedGeometry>();
  const auto* want_whole = want.get_if<kyr_geometry::SubdividedGeometry>();
  if (got_whole == nullptr || want_whole == nullptr) {
    EXPECT_TRUE(got == want) << "got:  " << kyr_helper::debug_text(got) << "\nwant: " << kyr_helper::debug_text(want);
    return;
  }
  ASSERT_EQ(got_whole->parts.size(), want_whole->parts.size());
  for (std::size_t i = 0; i < want_whole->parts.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "part " << i);
    const auto& g = got_whole->parts[i];
    const auto& w = want_whole->parts[i];
    EXPECT_EQ(g.tag(), w.tag());
    EXPECT_EQ(g.common().name, w.common().name);
    ASSERT_EQ(g.common().properties.size(), w.common().properties.size());
    for (std::size_t k = 0; k < w.common().properties.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "property " << w.common().properties[k].name);
      EXPECT_TRUE(g.common().properties[k] == w.common().properties[k])
          << "got:  " << kyr_helper::debug_text(g.common().properties[k])
          << "\nwant: " << kyr_helper::debug_text(w.common().properties[k]);
    }
    EXPECT_TRUE(g == w) << "got:  " << kyr_helper::debug_text(g) << "\nwant: " << kyr_helper::debug_text(w);
  }
  EXPECT_TRUE(got.common() == want.common()) << "got:  " << kyr_helper::debug_text(got.common())
                                             << "\nwant: " << kyr_helper::debug_text(want.common());
  EXPECT_TRUE(got == want) << "the wholes differ beyond their parts";
}

/// Reads the file into memory and through the upload sink of stream S (create or update) into the
/// stand-in, downloads what the stand-in stored over load_feature2 and expects the rebuilt
/// geometry to equal the in-memory one: parts, their kinds and names, points, primitives and
/// property values with their missing values.
template <typename S>
void expect_download_equals_memory(upload_test::UploadFixture& fixture, const FileParser& parser,
                                   const FileSource& source, std::string_view file_name) {
  std::optional<kyr_geometry::BufferedGeometry> memory;
  std::optional<typename kyr_network::sending_geometry::GeometrySender<S>::Reply> reply;
  read_and_upload<S>(fixture, parser, source, file_name, memory, reply);
  if (!memory || !reply) return;
  std::int64_t feature_id = 0;
  if constexpr (std::is_same_v<S, kyr_network::sending_geometry::CreateStream>) {
    feature_id = reply->id();
  } else {
    // The stand-in serves a geometry's latest update under the geometry's id.
    feature_id = static_cast<std::int64_t>(upload_test::params<S>().geometry_id);
  }
  ::LoadFeature2Request load;
  load.set_feature_id(feature_id);
  auto loaded = kyr_network::receiving_geometry::load_feature_geometry(
      fixture.server.channel(kyr_network::channel_arguments()), load);
  ASSERT_TRUE(loaded) << loaded.error().full();
  std::vector<std::string> declared, want_declared;
  for (const auto& p : loaded->first.properties()) declared.push_back(p.name());
  for (const auto& p : memory->common().properties) want_declared.push_back(p.name);
  EXPECT_EQ(declared, want_declared) << "the properties the feature's header declares";
  kyr_geometry::BufferedGeometry got = std::move(loaded->second);
  if (!memory->is_subdivided() && got.is_subdivided()) {
    // A whole grid travels as the one part of a collection; the download gives it back as that
    // part, the form in which writers take it.
    auto single = kyr_geometry::into_single_geometry(std::move(got));
    ASSERT_TRUE(single) << single.error().full();
    got = std::move(*single);
  }
  expect_same_parts(got, as_downloaded<S>(std::move(*memory)));
}

} // namespace kyr_parsers::testing
