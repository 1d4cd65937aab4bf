#pragma once
// The upload half of the sink-equivalence check: a reader run into the upload sink of a create or
// update stream against the in-process storage server stand-in must send a well-formed stream
// that carries exactly the vertices, primitives and property value counts that the in-memory
// sink receives (parts in order, for point sets and meshes).

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "upload/upload_fixture.hpp"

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
        default: break;
        }
        c.values[b.property_number()] += n;
      }
    }
  }
  return c;
}

/// Reads the file into memory and through the upload sink of stream S; expects the same content.
template <typename S>
void expect_upload_carries_what_memory_holds(upload_test::UploadFixture& fixture, const FileParser& parser,
                                             const FileSource& source, std::string_view file_name) {
  auto memory = parse_file_in_memory(parser, source, file_name);
  ASSERT_TRUE(memory) << memory.error().full();
  auto request = fixture.template request<S>();
  kyr_helper::Status read;
  {
    kyr_network::sending_geometry::UploadGeometrySink<S> sink(request.sender);
    read = parser.parse_file(source, file_name, sink);
    ASSERT_TRUE(read) << read.error().full();
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  auto reply = call->finish(read);
  ASSERT_TRUE(reply) << reply.error().full();
  auto recorded = fixture.template ended_call<S>();
  EXPECT_EQ(recorded.end, upload_test::CallEnd::Completed);
  EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(recorded));
  const StreamContent want = content_of(*memory);
  const StreamContent got = content_of<S>(recorded);
  EXPECT_EQ(got.points, want.points);
  EXPECT_EQ(got.primitives, want.primitives);
  EXPECT_EQ(got.values, want.values);
}

} // namespace kyr_parsers::testing
