/*
 * Turns a geometry of the model into an ordered list of stream messages: a header, then buffers of
 * at most `chunk_` items, then the property values, then a footer. For a subdivided geometry an
 * outer header comes first, each part follows with its own header, buffers and footer, and the
 * outer footer closes the stream. The free functions translate tags, value types and ranges of
 * property values to their wire form. The builder's methods append to the shared list `out_`, so
 * the order of calls is the order of messages. Header fields must be filled in before the first
 * buffer of that geometry is appended.
 */
#pragma once
// Test builder of geometry stream messages, written from the message layout alone (never with
// the client's own encoding code): a geometry of the model as upload messages for the stand-in's
// store, or directly as download messages for scripted streams.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry_stream.pb.h"

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/property_container.hpp"

namespace stream_builder {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;
using PVT = kyr_geometry::PropertyValueType;

// The id is 16 raw bytes, not hexadecimal text. The number goes into the last two bytes, high byte
// first, so 300 ends in 0x01 0x2c and different numbers give different ids.
inline std::string uuid(std::uint16_t n) {
  std::string id(16, '\0');
  id[0] = static_cast<char>(0x5a);
  id[14] = static_cast<char>(n >> 8);
  id[15] = static_cast<char>(n & 0xff);
  return id;
}

// The numbers are spelled out instead of cast from the enum, so reordering the model's enumerators
// can't silently change what is sent. A new tag needs its own case here.
inline int wire_type(GeometryTag t) {
  switch (t) {
  case GeometryTag::PointSet: return 0;
  case GeometryTag::Tin: return 1;
  case GeometryTag::MultiLine: return 2;
  case GeometryTag::Tetrahedral: return 3;
  case GeometryTag::Voxet: return 4;
  case GeometryTag::Collection: return 5;
  case GeometryTag::SGrid: return 6;
  case GeometryTag::Profile: return 7;
  case GeometryTag::ElevationGrid: return 8;
  case GeometryTag::Segy2D: return 9;
  case GeometryTag::Segy3D: return 10;
  }
  // Reached only for a value that is none of the enumerators; it is then sent with the number of a
  // point set.
  return 0;
}

// Same idea as wire_type. The result goes into the property list of the header, and it is there
// that Int64 and Timestamp can be told apart, since their value buffers look alike.
inline int wire_value_type(PVT t) {
  switch (t) {
  case PVT::Int64: return 0;
  case PVT::Float64: return 1;
  case PVT::Bool: return 2;
  case PVT::String: return 3;
  case PVT::Float32: return 4;
  case PVT::VecInt64: return 5;
  case PVT::VecFloat64: return 6;
  case PVT::VecBool: return 7;
  case PVT::VecFloat32: return 8;
  case PVT::Timestamp: return 9;
  }
  return 0;
}

inline void set_point(::Point& out, const kyr_geometry::Point& p) {
  out.set_x(p.x);
  out.set_y(p.y);
  out.set_z(p.z);
}

// Appends the bytes of the value as they lie in memory, so the output is little-endian on a
// little-endian host: an int64 of 1 becomes 0x01 followed by seven zero bytes.
template <typename T>
void append_le(std::string& data, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  data.append(bytes, sizeof(T));
}

// Positions [from, to) of a container as one property buffer.
template <PVT V>
::PropertyBuffer property_buffer(const kyr_geometry::PropertyValues& values, std::size_t from,
                                 std::size_t to) {
  // V has to be the type the values really hold. property_buffer_any picks it from type(), and the
  // elevation code wraps doubles and asks for Float64.
  const auto& c = values.as<V>();
  ::PropertyBuffer out;
  // One bit for each position, rounded up to whole bytes: 5 positions take 1 byte, 9 take 2. All
  // bits start at zero, which means present.
  std::string missing((to - from + 7) / 8, '\0');
  // Bits count from the start of this range, lowest bit first. With from = 5, position 7 sets bit
  // 2 of byte 0, which is 0x04.
  auto mark = [&](std::size_t i) { missing[(i - from) / 8] |= static_cast<char>(1u << ((i - from) % 8)); };
  auto fill = [&](auto& b) {
    // The length is the number of positions covered, not of missing values. The bitmap alone can't
    // tell it, because the last byte may have unused bits.
    b.set_missing_length(to - from);
    b.set_missing(missing);
  };
  if constexpr (V == PVT::Int64 || V == PVT::Float64 || V == PVT::Float32 || V == PVT::Timestamp) {
    auto& b = *out.mutable_binary_encoded_buffer();
    std::string data;
    for (std::size_t i = from; i < to; ++i) {
      auto v = c.get_owned(i);
      // A missing value leaves only its bit and no placeholder in the data. Five Float64 positions
      // with one missing give 32 bytes, so a reader has to walk the bitmap to put the values back
      // in place.
      if (!v) { mark(i); continue; }
      // Timestamps travel as 64-bit milliseconds and therefore share the encoding number 0 with
      // Int64 below.
      if constexpr (V == PVT::Timestamp) append_le<std::int64_t>(data, v->millis());
      else append_le(data, *v);
    }
    b.set_tpe(V == PVT::Float32 ? 1 : V == PVT::Float64 ? 2 : 0);
    // Counted in bytes, not values: four present Float32 values give 16.
    b.set_data_length(data.size());
    b.set_data(data);
    fill(b);
  } else if constexpr (V == PVT::Bool) {
    auto& b = *out.mutable_bool_buffer();
    for (std::size_t i = from; i < to; ++i) {
      auto v = c.get_owned(i);
      if (!v) mark(i); else b.add_bools(*v);
    }
    fill(b);
  } else if constexpr (V == PVT::String) {
    auto& b = *out.mutable_string_buffer();
    for (std::size_t i = from; i < to; ++i) {
      auto v = c.get_owned(i);
      if (!v) mark(i); else b.add_strings(*v);
    }
    fill(b);
  } else {
    // The adder hides that the vector buffers name their lists differently (ints, floats, bools).
    // A present but empty vector still adds an item without elements, while a missing one sets its
    // bit and adds nothing.
    auto add = [&](auto& b, auto adder) {
      for (std::size_t i = from; i < to; ++i) {
        auto v = c.get_owned(i);
        if (!v) { mark(i); continue; }
        auto* item = adder(b);
        for (auto e : *v) item->add_vec(e);
      }
      fill(b);
    };
    if constexpr (V == PVT::VecInt64) add(*out.mutable_vec_int_buffer(), [](auto& b) { return b.add_ints(); });
    else if constexpr (V == PVT::VecFloat64) add(*out.mutable_vec_float64_buffer(), [](auto& b) { return b.add_floats(); });
    else if constexpr (V == PVT::VecFloat32) add(*out.mutable_vec_float32_buffer(), [](auto& b) { return b.add_floats(); });
    else add(*out.mutable_vec_bool_buffer(), [](auto& b) { return b.add_bools(); });
  }
  return out;
}

// Turns the run-time value type into a template argument: the fold compares the type with every
// index and calls property_buffer for the one that matches. This relies on the enumerators being
// numbered from 0 within the index sequence; a type outside it would give an empty buffer.
template <std::size_t... I>
::PropertyBuffer property_buffer_any(const kyr_geometry::PropertyValues& v, std::size_t from,
                                     std::size_t to, std::index_sequence<I...>) {
  ::PropertyBuffer out;
  ((static_cast<std::size_t>(v.type()) == I ? (void)(out = property_buffer<static_cast<PVT>(I)>(v, from, to))
                                            : (void)0), ...);
  return out;
}

/// Builds the messages of one stream: `Msg` is CreateFeatureStream (upload) or LoadFeatureStream
/// (download); both share the buffer messages and the field names of header and footer.
template <typename Msg>
class Builder {
public:
  // The chunk counts items per message and must be above zero, since the loops advance by it. With
  // 5, a list of 12 points becomes buffers of 5, 5 and 2.
  explicit Builder(std::size_t chunk = 5) : chunk_(chunk) {}

  // The finished messages are moved out, which leaves `out_` empty. The id names the outermost
  // geometry; parts get ids of their own.
  std::vector<Msg> build(const BufferedGeometry& g, std::string id = uuid(1)) {
    if (g.is_subdivided()) {
      const auto& sub = *g.get_if<kyr_geometry::SubdividedGeometry>();
      Msg h;
      auto& hh = *h.mutable_header();
      set_common(hh, sub.common, g.tag(), id, {});
      // Compiled only for a header type that has this setter, so one template serves both message
      // types.
      if constexpr (requires { hh.set_subgeometry_count(1); }) hh.set_subgeometry_count(sub.parts.size());
      out_.push_back(std::move(h));
      // Part ids start at 100 to stay apart from the default outer id uuid(1); the third part gets
      // uuid(102).
      std::uint16_t n = 100;
      // Each part is complete, footer included, before the next one starts, and names the outer id
      // as the geometry it belongs to.
      for (const auto& part : sub.parts) single(part, uuid(n++), id);
      footer(id);
    } else {
      single(g, id, {});
    }
    return std::move(out_);
  }

  void footer(const std::string& id) {
    Msg f;
    f.mutable_footer()->set_id(id);
    out_.push_back(std::move(f));
  }

private:
  template <typename H>
  void set_common(H& h, const kyr_geometry::GeometryCommon& c, GeometryTag tag, const std::string& id,
                  const std::optional<std::string>& belongs_to) {
    h.set_name(c.name);
    set_point(*h.mutable_origin(), c.origin);
    h.set_feature_type(static_cast<::FeatureClassType>(wire_type(tag)));
    h.set_id(id);
    // Left unset for the outermost geometry, so its presence marks a part.
    if (belongs_to) h.set_belongs_to(*belongs_to);
    h.set_temporal_z_axis(c.temporal_z_axis);
    for (const auto& p : c.properties) {
      // The position in this list is the property number that the value buffers refer to later, so
      // both must go through the properties in the same order.
      auto* ph = h.add_properties();
      ph->set_name(p.name);
      ph->set_tpe(static_cast<::PropertyDataType>(wire_value_type(p.type())));
      ph->set_kind(static_cast<::FeaturePropertyKind>(
          p.alignment == kyr_geometry::PropertyAlignment::CellAligned ? 1 : 0));
    }
  }

  // An empty list yields no message at all, not an empty buffer. The same holds for the other
  // chunked lists below.
  void points(const std::vector<kyr_geometry::Point>& pts, const std::string& id) {
    for (std::size_t at = 0; at < pts.size(); at += chunk_) {
      Msg m;
      auto& b = *m.mutable_point_buffer();
      b.set_id(id);
      for (std::size_t i = at; i < std::min(pts.size(), at + chunk_); ++i) set_point(*b.add_points(), pts[i]);
      out_.push_back(std::move(m));
    }
  }

  // Works for triangles, segments and tetrahedra alike, because each primitive writes as many
  // indices as it has vertices.
  template <typename P>
  void primitives(const std::vector<P>& prims, const std::string& id) {
    for (std::size_t at = 0; at < prims.size(); at += chunk_) {
      Msg m;
      auto& b = *m.mutable_primitive_buffer();
      b.set_id(id);
      for (std::size_t i = at; i < std::min(prims.size(), at + chunk_); ++i) {
        auto* p = b.add_primitives();
        for (auto v : prims[i].vertices) p->add_indices(v);
      }
      out_.push_back(std::move(m));
    }
  }

  void properties(const kyr_geometry::PropertyList& props, const std::string& id) {
    for (std::size_t n = 0; n < props.size(); ++n) {
      const auto len = props[n].len();
      for (std::size_t at = 0; at < len; at += chunk_) {
        Msg m;
        auto& b = *m.mutable_property_buffer();
        b = property_buffer_any(props[n].values, at, std::min(len, at + chunk_),
                                std::make_index_sequence<kyr_geometry::kPropertyValueTypeCount>{});
        // Number and id are set after the assignment above, which replaces the whole buffer
        // message and would wipe them.
        b.set_property_number(static_cast<std::uint32_t>(n));
        b.set_id(id);
        out_.push_back(std::move(m));
      }
    }
  }

  // The callers pass kind 1 for region flags and 2 for node flags. Chunks are cut by bytes without
  // regard to the element size given in the header.
  void flags(const std::vector<std::uint8_t>& bytes, int kind, const std::string& id) {
    for (std::size_t at = 0; at < bytes.size(); at += chunk_) {
      Msg m;
      auto& b = *m.mutable_flags_buffer();
      b.set_id(id);
      b.set_flag_kind(kind);
      b.set_flag_data(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + chunk_))));
      out_.push_back(std::move(m));
    }
  }

  // x, y and z of the bounds become u, v and w. The wire values are unsigned, so a negative bound
  // would wrap to a huge number.
  void grid_extras(::GridExtras& e, const kyr_geometry::GridBound& b) {
    auto* gb = e.mutable_bounds();
    gb->mutable_lower()->set_u(static_cast<std::uint64_t>(b.lower.x));
    gb->mutable_lower()->set_v(static_cast<std::uint64_t>(b.lower.y));
    gb->mutable_lower()->set_w(static_cast<std::uint64_t>(b.lower.z));
    gb->mutable_upper()->set_u(static_cast<std::uint64_t>(b.upper.x));
    gb->mutable_upper()->set_v(static_cast<std::uint64_t>(b.upper.y));
    gb->mutable_upper()->set_w(static_cast<std::uint64_t>(b.upper.z));
  }

  // Only the element size and the region names and positions go into the header; the flag bytes
  // follow in buffers of their own. Without region flags the field stays unset.
  void region_header(::GridExtras& e, const std::optional<kyr_geometry::RegionFlags>& r) {
    if (!r) return;
    auto* h = e.mutable_region_flags_header();
    h->set_flag_esize(r->flag_esize);
    for (const auto& reg : r->regions) {
      auto* x = h->add_regions();
      x->set_region_name(reg.region_name);
      x->set_position(reg.position);
    }
  }

  void single(const BufferedGeometry& g, const std::string& id, const std::optional<std::string>& belongs) {
    Msg h;
    auto& hh = *h.mutable_header();
    set_common(hh, g.common(), g.tag(), id, belongs);
    const std::size_t header_at = out_.size();
    out_.push_back(std::move(h));
    // The header was moved into `out_`, so it is edited there. This reference lasts only until the
    // next push_back, which may reallocate the vector; every header field is therefore written
    // before the first call that appends a buffer.
    auto& header = *out_[header_at].mutable_header();
    if (const auto* p = g.get_if<kyr_geometry::PointSet>()) {
      points(p->points, id);
    } else if (const auto* m = g.get_if<kyr_geometry::TriangleMesh>()) {
      points(m->points, id);
      primitives(m->primitives, id);
    } else if (const auto* m = g.get_if<kyr_geometry::LineMesh>()) {
      points(m->points, id);
      primitives(m->primitives, id);
    } else if (const auto* m = g.get_if<kyr_geometry::TetrahedralMesh>()) {
      points(m->points, id);
      primitives(m->primitives, id);
    } else if (const auto* r = g.get_if<kyr_geometry::RegularGrid>()) {
      auto& e = *header.mutable_grid_extras();
      grid_extras(e, r->bounds);
      auto* o = e.mutable_orientation();
      auto vec = [](::Point& p, const kyr_geometry::Vec3& v) { p.set_x(v.u); p.set_y(v.v); p.set_z(v.w); };
      vec(*o->mutable_du(), r->orientation.u_direction);
      vec(*o->mutable_dv(), r->orientation.v_direction);
      vec(*o->mutable_dw(), r->orientation.w_direction);
      region_header(e, r->region_flags);
      // Announced in the header because the elevation values arrive only in later buffers.
      e.set_has_elevation(r->elevation.has_value());
      if (r->region_flags) flags(r->region_flags->flag_data, 1, id);
      if (r->elevation) {
        const auto& ev = *r->elevation;
        for (std::size_t at = 0; at < ev.len(); at += chunk_) {
          // The elevations are wrapped as property values so that property_buffer can encode them,
          // missing ones included.
          kyr_geometry::PropertyValues pv(std::unique_ptr<kyr_geometry::PropertyContainer<double>>(std::make_unique<kyr_geometry::NullableValues<double>>(ev)));
          Msg m;
          auto& b = *m.mutable_elevation_buffer();
          b.set_id(id);
          *b.mutable_data() = property_buffer<PVT::Float64>(pv, at, std::min(ev.len(), at + chunk_)).binary_encoded_buffer();
          out_.push_back(std::move(m));
        }
      }
    } else if (const auto* s = g.get_if<kyr_geometry::SGrid>()) {
      auto& e = *header.mutable_grid_extras();
      grid_extras(e, s->bounds);
      region_header(e, s->region_flags);
      // 1 stands for properties on cells, 0 for the other alignment.
      e.set_sgrid_prop_alignment(static_cast<::PropertyAlignment>(
          s->prop_alignment == kyr_geometry::SGRID_CELL_PROPERTIES ? 1 : 0));
      if (s->node_flags) e.set_node_flags_esize(s->node_flags->flag_esize);
      // The header lists name, length and side of each face set; the cell faces come later and
      // refer to a set by its position in this list.
      for (const auto& f : s->split_faces) {
        auto* fh = e.add_split_faces_metadata();
        fh->set_face_name(f.name);
        fh->set_len(f.len());
        fh->set_sided(f.sided);
      }
      points(s->points, id);
      if (s->region_flags) flags(s->region_flags->flag_data, 1, id);
      if (s->node_flags) flags(s->node_flags->flag_data, 2, id);
      const auto& nodes = s->split_nodes.entries();
      for (std::size_t at = 0; at < nodes.size(); at += chunk_) {
        Msg m;
        auto& b = *m.mutable_split_node_buffer();
        b.set_id(id);
        for (std::size_t i = at; i < std::min(nodes.size(), at + chunk_); ++i) {
          auto* n = b.add_split_nodes();
          n->set_vertex_index(nodes[i].vertex_index);
          set_point(*n->mutable_destination(), nodes[i].destination);
          for (bool c : nodes[i].shifted_cells) n->add_shifted_cells(c);
        }
        out_.push_back(std::move(m));
      }
      for (std::size_t fno = 0; fno < s->split_faces.size(); ++fno) {
        const auto& f = s->split_faces[fno];
        for (std::size_t at = 0; at < f.len(); at += chunk_) {
          Msg m;
          auto& b = *m.mutable_cell_face_buffer();
          b.set_id(id);
          // Must match the order of the metadata written to the header above.
          b.set_face_number(fno);
          for (std::size_t i = at; i < std::min(f.len(), at + chunk_); ++i) {
            auto* cf = b.add_cell_faces();
            // cells and faces are parallel arrays, so one index picks a cell and the orientation
            // of its face.
            cf->set_cell_index(f.cells[i]);
            cf->set_face_orientation(f.faces[i]);
          }
          out_.push_back(std::move(m));
        }
      }
    }
    // Common to all kinds: a geometry that matches none of the branches above still gets its
    // header, properties and footer.
    properties(g.common().properties, id);
    footer(id);
  }

  std::size_t chunk_;
  std::vector<Msg> out_;
};

inline std::vector<::CreateFeatureStream> upload_of(const BufferedGeometry& g, std::size_t chunk = 5) {
  return Builder<::CreateFeatureStream>(chunk).build(g);
}
inline std::vector<::LoadFeatureStream> download_of(const BufferedGeometry& g, std::size_t chunk = 5) {
  return Builder<::LoadFeatureStream>(chunk).build(g);
}

} // namespace stream_builder
