/*
 * Replays a recorded upload call and lists each breach of the stream's rules as text. The call
 * path selects the message type, and a loop passes every message with its index to one Checker.
 * The Checker remembers the collection id, the parts announced so far and whether each is closed,
 * so messages must be fed in recorded order. A breach is noted and checking goes on, so one run
 * can report several problems. The final step looks for what never arrived.
 */
#include "support/upload_stream_check.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kyr_geometry_stream.pb.h"

namespace kyr_storage_server::testing {
namespace {

// Takes the 16 raw bytes, not the dashed text form. The high half of byte 6 holds the version and
// the top two bits of byte 8 the variant: 0x4a >> 4 is 4 and 0xbf >> 6 is 2, so both pass, while
// 0xc0 >> 6 is 3 and fails. The casts to unsigned keep bytes from 0x80 up from shifting as
// negative numbers.
bool is_v4_uuid(const std::string& id) {
  if (id.size() != 16) return false;
  const auto b6 = static_cast<std::uint8_t>(id[6]);
  const auto b8 = static_cast<std::uint8_t>(id[8]);
  return (b6 >> 4) == 4 && (b8 >> 6) == 2;
}

std::string hex(const std::string& id) {
  std::string out;
  for (unsigned char c : id) out += fmt::format("{:02x}", c);
  return out;
}

// What the checker needs of any header.
struct HeaderView {
  std::string id;
  std::optional<std::string> belongs_to;
  int feature_type = 0;
  int property_count = 0;
  // Borrowed from the message, not owned. Parts keep this pointer, so it may be followed only
  // while the decoded messages are alive.
  const ::GridExtras* grid = nullptr;
};

HeaderView view(const ::CreateHeader& h) {
  return {h.id(), h.has_belongs_to() ? std::optional(h.belongs_to()) : std::nullopt,
          h.feature_type(), h.properties_size(), h.has_grid_extras() ? &h.grid_extras() : nullptr};
}
HeaderView view(const ::UpdateHeader& h) {
  return {h.id(), h.has_belongs_to() ? std::optional(h.belongs_to()) : std::nullopt,
          h.feature_type(), h.properties_size(), h.has_grid_extras() ? &h.grid_extras() : nullptr};
}
// Hull headers supply no property count or grid here, so those fields take fixed values.
HeaderView view(const ::HullHeader& h) {
  return {h.id(), h.has_belongs_to() ? std::optional(h.belongs_to()) : std::nullopt,
          h.feature_type(), 0, nullptr};
}

// Created by a part's header and marked closed by its footer; data is accepted only in between.
struct PartState {
  HeaderView header;
  bool closed = false;
};

class Checker {
public:
  std::vector<std::string> problems;

  void fail(std::size_t i, const std::string& what) {
    problems.push_back(fmt::format("message {}: {}", i, what));
  }

  // The header at index 0 opens the collection and is not entered in parts_; any later header is
  // judged as a part. The id, parent and nesting checks do not stop the part from being
  // registered, so its data messages are not also reported as lacking a header.
  void header(std::size_t i, const HeaderView& h) {
    if (!is_v4_uuid(h.id)) fail(i, "header id is not a 16-byte version-4 UUID: " + hex(h.id));
    if (i == 0) {
      if (h.belongs_to) fail(i, "the collection header has a belongs_to");
      if (h.feature_type != 5 && h.feature_type != 7) {
        fail(i, fmt::format("collection header type {} is neither SubdividedGeometry nor Profile",
                            h.feature_type));
      }
      collection_ = h.id;
      return;
    }
    if (collection_footer_) fail(i, "header after the collection footer");
    if (!h.belongs_to) {
      fail(i, "a second header without belongs_to (more than one collection)");
    } else if (*h.belongs_to != collection_) {
      fail(i, "part belongs_to " + hex(*h.belongs_to) + " is not the collection id " +
                  hex(collection_));
    }
    if (h.id == collection_ || parts_.contains(h.id)) fail(i, "id used twice: " + hex(h.id));
    if (h.feature_type == 5 || h.feature_type == 7) fail(i, "a nested collection");
    // A repeated part id replaces the earlier entry, so the part counts as open again after the
    // problem is noted.
    parts_[h.id] = PartState{h};
  }

  // The open part a data message names; nullptr (and a problem) when there is none.
  PartState* data(std::size_t i, const std::string& id, const char* what) {
    if (!is_v4_uuid(id)) fail(i, fmt::format("{} id is not a 16-byte version-4 UUID", what));
    // The lookup runs even for a malformed id, because a header may have announced that same id.
    // The collection's own id is not found here, as only parts are stored.
    auto it = parts_.find(id);
    if (it == parts_.end()) {
      fail(i, fmt::format("{} for {} before its header", what, hex(id)));
      return nullptr;
    }
    if (it->second.closed) {
      fail(i, fmt::format("{} for {} after its footer", what, hex(id)));
      return nullptr;
    }
    return &it->second;
  }

  // Exactly kMaxBatch elements is still allowed; zero is not. Callers run this before they give up
  // on an unknown part, so size problems are reported either way.
  void batch(std::size_t i, std::size_t n, const char* what) {
    if (n > kMaxBatch) fail(i, fmt::format("{} of {} elements", what, n));
    if (n == 0) fail(i, fmt::format("empty {}", what));
  }

  void points(std::size_t i, const ::PointBuffer& m) {
    PartState* p = data(i, m.id(), "PointBuffer");
    batch(i, static_cast<std::size_t>(m.points_size()), "PointBuffer");
    if (!p) return;
    const int t = p->header.feature_type;
    if (t == 4 || t == 8 || t == 10) fail(i, "points on a regular grid part");
  }

  void primitives(std::size_t i, const ::PrimitiveBuffer& m) {
    PartState* p = data(i, m.id(), "PrimitiveBuffer");
    batch(i, static_cast<std::size_t>(m.primitives_size()), "PrimitiveBuffer");
    if (!p) return;
    // The part's type fixes how many indices each primitive needs: a part of type 1 takes 3, so a
    // primitive with 4 is reported. Types not listed may carry no primitives.
    int width = 0;
    switch (p->header.feature_type) {
    case 1: width = 3; break;
    case 2:
    case 9: width = 2; break;
    case 3: width = 4; break;
    default: fail(i, fmt::format("primitives on a part of type {}", p->header.feature_type)); return;
    }
    for (const auto& prim : m.primitives()) {
      if (prim.indices_size() != width) {
        fail(i, fmt::format("a primitive of {} vertices on a part of type {}", prim.indices_size(),
                            p->header.feature_type));
        // Stops at the first wrong primitive, so one bad buffer adds one line instead of
        // thousands.
        return;
      }
    }
  }

  void property(std::size_t i, const ::PropertyBuffer& m) {
    PartState* p = data(i, m.id(), "PropertyBuffer");
    if (m.buffer_case() == ::PropertyBuffer::BUFFER_NOT_SET) fail(i, "PropertyBuffer without values");
    if (!p) return;
    // Property numbers count from zero: with 3 properties in the header, 0 to 2 pass and 3 is
    // reported.
    if (static_cast<int>(m.property_number()) >= p->header.property_count) {
      fail(i, fmt::format("property number {} with {} properties in the header", m.property_number(),
                          p->header.property_count));
    }
  }

  void flags(std::size_t i, const ::FlagsBuffer& m) {
    PartState* p = data(i, m.id(), "FlagsBuffer");
    batch(i, m.flag_data().size(), "FlagsBuffer");
    if (!p) return;
    // The flag kind is judged against what the header's grid extras declared, so the null check
    // has to come first.
    const ::GridExtras* g = p->header.grid;
    if (!g) {
      fail(i, "flags on a part without grid extras");
    } else if (m.flag_kind() == 1) {
      if (!g->has_region_flags_header()) fail(i, "region flags on a part that declares none");
    } else if (m.flag_kind() == 2) {
      if (g->node_flags_esize() == 0) fail(i, "node flags on a part that declares none");
    } else {
      fail(i, fmt::format("flag kind {}", m.flag_kind()));
    }
  }

  void elevation(std::size_t i, const ::ElevationBuffer& m) {
    PartState* p = data(i, m.id(), "ElevationBuffer");
    // The size and element kind depend on the message alone and are checked even when the part is
    // unknown.
    batch(i, m.data().missing_length(), "ElevationBuffer");
    if (m.data().tpe() != 2) fail(i, "elevation values not of element kind 2");
    if (!p) return;
    if (!p->header.grid || !p->header.grid->has_elevation()) {
      fail(i, "elevation values on a part that declares none");
    }
  }

  void split_nodes(std::size_t i, const ::SplitNodeBuffer& m) {
    PartState* p = data(i, m.id(), "SplitNodeBuffer");
    batch(i, static_cast<std::size_t>(m.split_nodes_size()), "SplitNodeBuffer");
    if (p && p->header.feature_type != 6) fail(i, "split nodes on a part that is no s-grid");
  }

  void cell_faces(std::size_t i, const ::CellFaceBuffer& m) {
    PartState* p = data(i, m.id(), "CellFaceBuffer");
    batch(i, static_cast<std::size_t>(m.cell_faces_size()), "CellFaceBuffer");
    if (!p) return;
    if (p->header.feature_type != 6 || !p->header.grid) {
      // Face numbers are zero-based indices into the header's split face metadata: with 2 entries,
      // 0 and 1 pass and 2 is reported.
      fail(i, "cell faces on a part that is no s-grid");
    } else if (m.face_number() >=
               static_cast<std::uint64_t>(p->header.grid->split_faces_metadata_size())) {
      fail(i, fmt::format("face number {} with {} split faces", m.face_number(),
                          p->header.grid->split_faces_metadata_size()));
    }
  }

  void footer(std::size_t i, std::size_t last, const ::UploadFooter& m) {
    // The collection id is tested first because it is not in parts_ and would otherwise be
    // reported as a footer without a header.
    if (m.id() == collection_) {
      if (i != last) fail(i, "the collection footer is not the last message");
      collection_footer_ = true;
      // Every part still open gets its own problem, all under the index of the collection footer.
      for (const auto& [id, part] : parts_) {
        if (!part.closed) fail(i, "collection footer before the footer of part " + hex(id));
      }
      return;
    }
    // The shared lookup also catches a second footer for the same part, since the first one closed
    // it.
    PartState* p = data(i, m.id(), "Footer");
    if (p) p->closed = true;
  }

  // Runs after the decoded messages have been destroyed, so it must not follow the grid pointers
  // held in parts_.
  void finish(std::size_t count) {
    if (count == 0) {
      problems.push_back("empty stream");
      return;
    }
    if (!collection_footer_) problems.push_back("no collection footer");
  }

private:
  std::string collection_;
  bool collection_footer_ = false;
  std::map<std::string, PartState> parts_;
};

// Serves both the create and update streams, which use the same case names; overloads of view
// absorb the different header types.
template <typename Env>
void check_feature_stream(Checker& c, const std::vector<Env>& messages) {
  // Needs a non-empty vector, since size() - 1 would wrap around at zero. The caller checks the
  // count first.
  const std::size_t last = messages.size() - 1;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Env& m = messages[i];
    // The message is still dispatched afterwards, so a stream that starts with a point buffer
    // reports this and also the missing part header.
    if (i == 0 && m.msg_case() != Env::kHeader) c.fail(0, "the first message is no header");
    switch (m.msg_case()) {
    case Env::kHeader: c.header(i, view(m.header())); break;
    case Env::kPointBuffer: c.points(i, m.point_buffer()); break;
    case Env::kPrimitiveBuffer: c.primitives(i, m.primitive_buffer()); break;
    case Env::kPropertyBuffer: c.property(i, m.property_buffer()); break;
    case Env::kFooter: c.footer(i, last, m.footer()); break;
    case Env::kFlagsBuffer: c.flags(i, m.flags_buffer()); break;
    case Env::kElevationBuffer: c.elevation(i, m.elevation_buffer()); break;
    case Env::kSplitNodeBuffer: c.split_nodes(i, m.split_node_buffer()); break;
    case Env::kCellFaceBuffer: c.cell_faces(i, m.cell_face_buffer()); break;
    default: c.fail(i, "a message without content"); break;
    }
  }
}

void check_hull_stream(Checker& c, const std::vector<::UploadHullStream>& messages) {
  const std::size_t last = messages.size() - 1;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (i == 0 && m.msg_case() != ::UploadHullStream::kHeader) c.fail(0, "the first message is no header");
    switch (m.msg_case()) {
    case ::UploadHullStream::kHeader: c.header(i, view(m.header())); break;
    case ::UploadHullStream::kPointBuffer: c.points(i, m.point_buffer()); break;
    case ::UploadHullStream::kPrimitiveBuffer: c.primitives(i, m.primitive_buffer()); break;
    case ::UploadHullStream::kFooter: c.footer(i, last, m.footer()); break;
    // Only four kinds belong on a hull stream; anything else set or unset ends up here.
    default: c.fail(i, "a message without content"); break;
    }
    // The hull stream has no unknown fields to carry anything else.
    if (!m.GetReflection()->GetUnknownFields(m).empty()) c.fail(i, "unknown fields on the hull stream");
  }
}

} // namespace

std::vector<std::string> upload_stream_problems(const RecordedCall& call) {
  Checker c;
  std::size_t count = call.messages.size();
  if (call.path == "/KyrFeatureApi/create_feature2") {
    auto messages = call.messages_as<::CreateFeatureStream>();
    // A differing count ends the check at once, because message indices would no longer line up
    // with the recorded call.
    if (messages.size() != count) return {"messages of another type on the create stream"};
    if (count) check_feature_stream(c, messages);
  } else if (call.path == "/KyrFeatureApi/update_feature2") {
    auto messages = call.messages_as<::UpdateFeatureStream>();
    if (messages.size() != count) return {"messages of another type on the update stream"};
    if (count) check_feature_stream(c, messages);
  } else if (call.path == "/KyrGeometryHullApi/upload_hull_for_latest_geometry") {
    auto messages = call.messages_as<::UploadHullStream>();
    if (messages.size() != count) return {"messages of another type on the hull stream"};
    if (count) check_hull_stream(c, messages);
  } else {
    return {"not an upload stream: " + call.path};
  }
  // Also reached with no messages at all, where the loops were skipped and this call reports the
  // empty stream.
  c.finish(count);
  return c.problems;
}

::testing::AssertionResult well_formed_upload(const RecordedCall& call) {
  auto problems = upload_stream_problems(call);
  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << call.path << " is not well formed:";
  // Puts each problem on its own indented line, so a failed assertion shows them all together.
  for (const auto& p : problems) failure << "\n  " << p;
  return failure;
}

} // namespace kyr_storage_server::testing
