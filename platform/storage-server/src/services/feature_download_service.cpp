#include "services/feature_download_service.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <optional>
#include <string>

#include <google/protobuf/descriptor.h>
#include <proj.h>

#include <map>
#include <memory>
#include <mutex>

#include "services/client_stream.hpp"
#include "services/sfs_vertices.hpp"
#include "services/srs_transform.hpp"

namespace kyr_storage_server::services {

namespace {
constexpr const char* kDownloadMethods[] = {"load_feature2", "download_texture",
                                            "stream_texture_upload", "stream_texture_update"};

} // namespace

bool is_download_method(std::string_view name) {
  return std::any_of(std::begin(kDownloadMethods), std::end(kDownloadMethods),
                     [&](const char* m) { return name == m; });
}

namespace {

// ---- Upload messages to download messages ----

template <typename H>
::LoadFeatureStream::Header header_from(const H& h) {
  ::LoadFeatureStream::Header out;
  out.set_name(h.name());
  if (h.has_origin()) *out.mutable_origin() = h.origin();
  out.set_feature_type(h.feature_type());
  *out.mutable_feature_attribute_values() = h.feature_attribute_values();
  *out.mutable_properties() = h.properties();
  if (h.has_grid_extras()) *out.mutable_grid_extras() = h.grid_extras();
  out.set_id(h.id());
  if (h.has_belongs_to()) out.set_belongs_to(h.belongs_to());
  return out;
}

/// The download form of one upload message into `d` (cleared first); false for a message that
/// has none.
template <typename Up>
bool convert_one(const Up& m, ::LoadFeatureStream& d) {
  d.Clear();
  switch (m.msg_case()) {
  case Up::kHeader: {
    auto h = header_from(m.header());
    if constexpr (requires { m.header().temporal_z_axis(); }) {
      h.set_temporal_z_axis(m.header().temporal_z_axis());
    }
    *d.mutable_header() = std::move(h);
    return true;
  }
  case Up::kPointBuffer: *d.mutable_point_buffer() = m.point_buffer(); return true;
  case Up::kPrimitiveBuffer: *d.mutable_primitive_buffer() = m.primitive_buffer(); return true;
  case Up::kPropertyBuffer: *d.mutable_property_buffer() = m.property_buffer(); return true;
  case Up::kFooter: d.mutable_footer()->set_id(m.footer().id()); return true;
  case Up::kFlagsBuffer: *d.mutable_flags_buffer() = m.flags_buffer(); return true;
  case Up::kElevationBuffer: *d.mutable_elevation_buffer() = m.elevation_buffer(); return true;
  case Up::kSplitNodeBuffer: *d.mutable_split_node_buffer() = m.split_node_buffer(); return true;
  case Up::kCellFaceBuffer: *d.mutable_cell_face_buffer() = m.cell_face_buffer(); return true;
  default: return false;
  }
}

/// Whether a download header is a collection's own, which announces its sub-geometry count.
bool counts_subgeometries(const ::LoadFeatureStream::Header& h) {
  const int t = h.feature_type();
  return (t == ::FeatureClassType_SubdividedGeometry || t == ::FeatureClassType_Profile) && !h.has_belongs_to();
}

template <typename Up>
std::vector<::LoadFeatureStream> convert(const std::vector<Up>& upload) {
  std::vector<::LoadFeatureStream> out;
  out.reserve(upload.size());
  for (const auto& m : upload) {
    ::LoadFeatureStream d;
    if (convert_one(m, d)) out.push_back(std::move(d));
  }
  // A collection header announces how many sub-geometries belong to it.
  for (auto& d : out) {
    if (!d.has_header() || !counts_subgeometries(d.header())) continue;
    auto& h = *d.mutable_header();
    std::uint64_t count = 0;
    for (const auto& other : out) {
      if (other.has_header() && other.header().has_belongs_to() && other.header().belongs_to() == h.id()) {
        ++count;
      }
    }
    h.set_subgeometry_count(count);
  }
  return out;
}

/// A stored create upload converted into its download message by message as it is sent, as
/// `convert` converts it whole: a feature of many parts is never held in its download form.
class UploadConversion {
public:
  /// Reads the upload once for what the conversion of single messages needs: the sub-geometry
  /// count of each collection, the last footer and the number of download messages.
  explicit UploadConversion(StoredMessages upload) : upload_(std::move(upload)) {
    ::CreateFeatureStream m;
    ::LoadFeatureStream d;
    for (std::size_t i = 0; i < upload_->size(); ++i) {
      if (!upload_->parse(i, m) || !convert_one(m, d)) continue;
      ++messages_;
      if (d.has_footer()) last_footer_ = i;
      if (d.has_header() && d.header().has_belongs_to()) ++children_[d.header().belongs_to()];
    }
  }
  std::size_t size() const { return upload_->size(); }
  /// Download messages in all.
  std::size_t messages() const { return messages_; }
  std::optional<std::size_t> last_footer() const { return last_footer_; }
  /// Message `i` in its download form; false for one that has none.
  bool message(std::size_t i, ::LoadFeatureStream& out) {
    if (!upload_->parse(i, scratch_) || !convert_one(scratch_, out)) return false;
    if (out.has_header() && counts_subgeometries(out.header())) {
      const auto it = children_.find(out.header().id());
      out.mutable_header()->set_subgeometry_count(it == children_.end() ? 0 : it->second);
    }
    return true;
  }
  /// The whole download, as `convert` makes it.
  std::vector<::LoadFeatureStream> whole() const {
    return download_from_upload(typed_messages<::CreateFeatureStream>(*upload_));
  }

private:
  StoredMessages upload_;
  std::map<std::string, std::uint64_t> children_; // sub-geometries by the id they belong to
  std::optional<std::size_t> last_footer_;
  std::size_t messages_ = 0;
  ::CreateFeatureStream scratch_;
};

/// The class property names by property id of a stored feature (empty when the stable tables do
/// not know it or its class).
std::map<std::int64_t, std::string> class_property_names(const StableContext& stable, std::int64_t feature_id) {
  std::int64_t class_id = 0;
  {
    std::lock_guard lock(stable.store.mutex);
    auto f = stable.store.features.find(feature_id);
    if (f == stable.store.features.end()) return {};
    class_id = f->second.description.feature_class_id();
  }
  const auto fc = stable.classes.description(class_id);
  if (!fc) return {};
  std::map<std::int64_t, std::string> names;
  for (const auto& d : fc->feature_property_descriptions()) names.emplace(d.id(), d.name());
  return names;
}

/// Names the properties of a header by their class property.
void name_properties(const std::map<std::int64_t, std::string>& names, ::LoadFeatureStream& m) {
  if (!m.has_header() || names.empty()) return;
  for (auto& p : *m.mutable_header()->mutable_properties()) {
    if (p.feature_property_id() <= 0) continue;
    if (auto it = names.find(p.feature_property_id()); it != names.end()) p.set_name(it->second);
  }
}

// A stored upload names its properties as the file did; the server keeps the values under the
// class property whose id each property header carries, and serves them under its name.
void name_properties_by_class(const StableContext& stable, std::int64_t feature_id,
                              std::vector<::LoadFeatureStream>& messages) {
  // The names by id once: a collection repeats its properties in the header of every part.
  const auto names = class_property_names(stable, feature_id);
  for (auto& m : messages) name_properties(names, m);
}

// ---- The SRS of a download ----

/// The SRS of a download: the point moves it takes (pairs of from and to), and the SRS every
/// header names.
struct DownloadSrs {
  std::vector<std::pair<::SrsDefinition, ::SrsDefinition>> moves;
  std::optional<::SrsDefinition> named;
};

// Every header of a download names the SRS of its coordinates: the SRS the request asks for by
// id or by definition (the points moved into it), else the feature class's.
grpc::Status download_srs(const StableContext& stable, std::int64_t feature_id, const ::LoadFeature2Request& request,
                          DownloadSrs& out) {
  std::int64_t class_id = 0;
  {
    std::lock_guard lock(stable.store.mutex);
    auto f = stable.store.features.find(feature_id);
    if (f == stable.store.features.end()) return grpc::Status::OK;
    class_id = f->second.description.feature_class_id();
  }
  std::optional<::SrsDefinition> asked;
  if (request.has_srs() && request.srs().param_case() == ::RequestSrs::kSrsId) {
    asked = stable.classes.srs_by_id(request.srs().srs_id());
    if (!asked)
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "srs " + std::to_string(request.srs().srs_id()) + " not found");
  } else if (request.has_srs() && request.srs().param_case() == ::RequestSrs::kParams) {
    // An SRS given by its definition: the points move into it (an unknown one is refused when
    // they are moved), and the headers name it.
    asked = srs_of_params(request.srs());
    if (!asked) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the requested SRS gives no definition");
    if (auto described = describe_asked_srs(*asked); !described.ok()) return described;
  }
  // Class SRS changes with transformation that the stored coordinates have not been through yet.
  out.moves = stable.classes.coordinate_steps(feature_id);
  const auto fc = stable.classes.description(class_id);
  std::optional<::SrsDefinition> stored;
  if (fc && fc->has_srs()) stored = fc->srs();
  if (asked && stored && proj_definition(*asked) != proj_definition(*stored)) out.moves.emplace_back(*stored, *asked);
  out.named = asked ? asked : stored;
  return grpc::Status::OK;
}

/// Names the download's SRS in a header that names none.
void name_srs(const DownloadSrs& srs, ::LoadFeatureStream& m) {
  if (srs.named && m.has_header() && !m.header().has_srs())
    *m.mutable_header()->mutable_srs()->mutable_srs_def() = *srs.named;
}

grpc::Status set_download_srs(const StableContext& stable, std::int64_t feature_id, const ::LoadFeature2Request& request,
                              std::vector<::LoadFeatureStream>& messages) {
  DownloadSrs srs;
  if (auto planned = download_srs(stable, feature_id, request, srs); !planned.ok()) return planned;
  for (const auto& [from, to] : srs.moves) {
    auto moved = transform_points(from, to, messages);
    if (!moved.ok()) return moved;
  }
  for (auto& m : messages) name_srs(srs, m);
  return grpc::Status::OK;
}

/// The stored create upload of a feature, when its download is that upload's conversion alone
/// (no upload kept by the download store, no update of its geometry).
std::optional<UploadConversion> stored_create_upload(ServerState& state, DownloadStore& store, std::int64_t id) {
  if (store.has_feature(id)) return std::nullopt;
  for (const auto& u : state.updates())
    if (u.geometry_id == static_cast<std::uint64_t>(id) && u.messages) return std::nullopt;
  for (const auto& f : state.features()) {
    if (f.id != id || !f.messages) continue;
    if (f.messages->type() != ::CreateFeatureStream::descriptor()) return std::nullopt;
    return UploadConversion(f.messages);
  }
  return std::nullopt;
}

std::vector<::LoadFeatureStream> stored_download(ServerState& state, DownloadStore& store,
                                                 std::int64_t id, bool& found) {
  found = true;
  if (auto upload = store.feature(id)) return download_from_upload(*upload);
  // Features created over create_feature2: their stored upload, replaced by the latest update.
  for (const auto& u : [&] { auto v = state.updates(); std::reverse(v.begin(), v.end()); return v; }()) {
    if (u.geometry_id != static_cast<std::uint64_t>(id) || !u.messages) continue;
    return download_from_update(typed_messages<::UpdateFeatureStream>(*u.messages));
  }
  for (const auto& f : state.features()) {
    if (f.id != id || !f.messages) continue;
    return download_from_upload(typed_messages<::CreateFeatureStream>(*f.messages));
  }
  found = false;
  return {};
}

// ---- Features stored as SFS text ----

// The point lists of an SFS text of points or lines ("multipoint z ((0 0 0), (1 1 1))",
// "multilinestring z ((0 0 0, 1 1 1))"): one list per innermost parenthesis; nothing for text
// that holds no coordinates.
std::vector<std::vector<::Point>> sfs_point_lists(const std::string& text) {
  std::vector<std::vector<::Point>> lists;
  std::vector<double> numbers;
  std::vector<::Point> current;
  auto flush_point = [&] {
    if (numbers.size() >= 2) {
      ::Point p;
      p.set_x(numbers[0]);
      p.set_y(numbers[1]);
      if (numbers.size() >= 3) p.set_z(numbers[2]);
      current.push_back(p);
    }
    numbers.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '(') {
      current.clear();
      numbers.clear();
      ++i;
    } else if (c == ',') {
      flush_point();
      ++i;
    } else if (c == ')') {
      flush_point();
      if (!current.empty()) lists.push_back(current);
      current.clear();
      ++i;
    } else if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
      std::size_t used = 0;
      try {
        numbers.push_back(std::stod(text.substr(i), &used));
      } catch (const std::exception&) {
        return {};
      }
      i += used == 0 ? 1 : used;
    } else {
      ++i;
    }
  }
  return lists;
}

// One column as the download's property buffer: numbers little-endian, present values only, with
// a bit per position set for a missing value.
std::optional<::PropertyBuffer> property_buffer(const SfsColumn& column) {
  ::PropertyBuffer m;
  std::string missing((column.values.size() + 7) / 8, '\0');
  auto mark = [&](std::size_t i) { missing[i / 8] = static_cast<char>(missing[i / 8] | (1 << (i % 8))); };
  auto little_endian = [](auto value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
  };
  std::string data;
  std::uint64_t count = 0;
  try {
    for (std::size_t i = 0; i < column.values.size(); ++i) {
      const auto& v = column.values[i];
      if (column.type == "string") {
        m.mutable_string_buffer()->add_strings(v.value_or(""));
        continue;
      }
      if (column.type == "bool") {
        m.mutable_bool_buffer()->add_bools(v && *v == "1");
        continue;
      }
      if (!v) {
        mark(i);
        continue;
      }
      if (column.type == "float" || column.type == "float 8 bytes") data += little_endian(std::stod(*v));
      else if (column.type == "float 4 bytes") data += little_endian(std::stof(*v));
      else if (column.type == "int") data += little_endian(static_cast<std::int64_t>(std::stoll(*v)));
      else return std::nullopt;
      ++count;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (column.type == "string") {
    m.mutable_string_buffer()->set_missing_length(column.values.size());
    m.mutable_string_buffer()->set_missing(missing);
  } else if (column.type == "bool") {
    m.mutable_bool_buffer()->set_missing_length(column.values.size());
    m.mutable_bool_buffer()->set_missing(missing);
  } else {
    auto* b = m.mutable_binary_encoded_buffer();
    b->set_missing_length(column.values.size());
    b->set_missing(missing);
    b->set_data_length(count);
    b->set_data(data);
    b->set_tpe(column.type == "float 4 bytes" ? 1 : column.type == "int" ? 0 : 2);
  }
  return m;
}

::PropertyDataType property_type(const std::string& type) {
  if (type == "float 4 bytes") return ::PropertyDataType_Float32;
  if (type == "int") return ::PropertyDataType_Int;
  if (type == "bool") return ::PropertyDataType_Bool;
  if (type == "string") return ::PropertyDataType_String;
  return ::PropertyDataType_Float64;
}

// The download of a feature stored over the stable service, for point sets and line sets: a
// header, its points (and the segments of each line), the vertex properties of its property
// text, and the footer.
std::optional<std::vector<::LoadFeatureStream>> download_from_sfs(const StableFeature& feature,
                                                                  std::optional<std::int64_t> commit) {
  if (feature.versions.empty()) return std::nullopt;
  // The state at the commit asked for (commit ids grow with time): the last version stored
  // under that commit or an earlier one; none before it: the feature did not exist yet. Without
  // a commit, the latest.
  auto chosen = feature.versions.end() - 1;
  if (commit) {
    chosen = feature.versions.end();
    for (auto v = feature.versions.begin(); v != feature.versions.end(); ++v)
      if (v->commit_id <= *commit) chosen = v;
    if (chosen == feature.versions.end()) return std::nullopt;
  }
  const auto& version = *chosen;
  const auto geometry = version.buffers.find(0);
  if (geometry == version.buffers.end() || geometry->second.empty()) return std::nullopt;
  const int type = feature.description.type();
  if (type != ::FeatureClassType_PointSet && type != ::FeatureClassType_MultiLine) return std::nullopt;
  const auto lists = sfs_point_lists(geometry->second.begin()->second);
  if (lists.empty()) return std::nullopt;
  std::string id(16, '\0');
  for (int i = 0; i < 8; ++i) id[static_cast<std::size_t>(8 + i)] = static_cast<char>(feature.description.id() >> (8 * (7 - i)));
  id[6] = 0x40;
  id[8] = static_cast<char>((id[8] & 0x3f) | 0x80);
  std::vector<::LoadFeatureStream> out;
  ::LoadFeatureStream header;
  header.mutable_header()->set_name(feature.description.name());
  header.mutable_header()->set_feature_type(static_cast<::FeatureClassType>(type));
  header.mutable_header()->set_id(id);
  std::vector<::PropertyBuffer> properties;
  if (auto text = version.buffers.find(1); text != version.buffers.end()) {
    std::string joined;
    for (const auto& [chunk, bytes] : text->second) joined += bytes;
    const auto columns = sfs_property_columns(joined);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto buffer = property_buffer(columns[i]);
      if (!buffer) continue;
      auto* h = header.mutable_header()->add_properties();
      h->set_name(columns[i].name);
      h->set_tpe(property_type(columns[i].type));
      h->set_kind(::FeaturePropertyKind_Vertex);
      if (i < version.property_ids.size()) h->set_feature_property_id(version.property_ids[i]);
      buffer->set_property_number(static_cast<std::uint32_t>(properties.size()));
      buffer->set_id(id);
      properties.push_back(std::move(*buffer));
    }
  }
  out.push_back(std::move(header));
  ::LoadFeatureStream points;
  points.mutable_point_buffer()->set_id(id);
  ::LoadFeatureStream segments;
  segments.mutable_primitive_buffer()->set_id(id);
  std::uint64_t index = 0;
  for (const auto& list : lists) {
    for (std::size_t k = 0; k < list.size(); ++k, ++index) {
      *points.mutable_point_buffer()->add_points() = list[k];
      if (type == ::FeatureClassType_MultiLine && k > 0) {
        auto* segment = segments.mutable_primitive_buffer()->add_primitives();
        segment->add_indices(index - 1);
        segment->add_indices(index);
      }
    }
  }
  out.push_back(std::move(points));
  if (segments.primitive_buffer().primitives_size() > 0) out.push_back(std::move(segments));
  for (auto& p : properties) *out.emplace_back().mutable_property_buffer() = std::move(p);
  ::LoadFeatureStream footer;
  footer.mutable_footer()->set_id(id);
  out.push_back(std::move(footer));
  return out;
}

// ---- Texture uploads ----

template <typename Req>
grpc::Status store_texture(ServerState& state, DownloadStore& store, const std::optional<StableContext>& stable,
                           grpc::ServerContext& context, grpc::ServerReaderInterface<Req>& reader,
                           const std::string& path) {
  auto read = read_client_stream(state, context, reader, path);
  if (read.ended) return *read.ended;
  auto invalid = [&](const std::string& text) {
    state.recorder.end(read.call, CallEnd::Refused);
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, text);
  };
  std::optional<std::uint64_t> geometry_id;
  StoredTexture texture;
  std::int64_t expected_chunk = 1;
  bool file_ended = false, finished = false;
  for (const auto& m : read.messages) {
    switch (m->payload_case()) {
    case Req::kHeader:
      if (geometry_id) return invalid("second texture header");
      geometry_id = m->header().geom_id();
      texture.file_name = m->header().tex_file_path();
      break;
    case Req::kFileChunk:
      if (!geometry_id || file_ended) return invalid("file chunk outside of a file");
      if (m->file_chunk().id() != expected_chunk) return invalid("file chunk out of order");
      ++expected_chunk;
      texture.data += m->file_chunk().data();
      break;
    case Req::kEndFileStream: file_ended = true; break;
    case Req::kFinished: finished = true; break;
    default: return invalid("empty texture message");
    }
  }
  if (!geometry_id || !file_ended || !finished) return invalid("incomplete texture stream");
  if (stable) {
    // The feature's description tells from now on that it has a texture.
    std::lock_guard lock(stable->store.mutex);
    if (auto it = stable->store.features.find(static_cast<std::int64_t>(*geometry_id)); it != stable->store.features.end()) {
      auto& metadata = *it->second.description.mutable_texture_metadata();
      metadata.set_stored_file_size(static_cast<std::int64_t>(texture.data.size()));
      metadata.set_original_file_name(texture.file_name);
    }
  }
  store.put_texture(*geometry_id, std::move(texture));
  state.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}
} // namespace

FeatureDownloadService::FeatureDownloadService(ServerState& state, DownloadStore& store,
                                               std::optional<StableContext> stable)
    : state_(state), store_(store), stable_(stable) {}

std::vector<::LoadFeatureStream> download_from_upload(const std::vector<::CreateFeatureStream>& upload) {
  return convert(upload);
}
std::vector<::LoadFeatureStream> download_from_update(const std::vector<::UpdateFeatureStream>& upload) {
  return convert(upload);
}

namespace {
/// The download of a feature that the stable service stored as SFS text; nothing for another.
std::optional<std::vector<::LoadFeatureStream>> stable_sfs_download(const StableContext& stable,
                                                                    const ::LoadFeature2Request& request) {
  std::optional<StableFeature> feature;
  {
    std::lock_guard lock(stable.store.mutex);
    if (auto it = stable.store.features.find(request.feature_id()); it != stable.store.features.end())
      feature = it->second;
  }
  if (!feature) return std::nullopt;
  std::optional<std::int64_t> commit;
  if (request.choice().choice_case() == ::IdChoice::kSecondId) commit = request.choice().second_id();
  return download_from_sfs(*feature, commit);
}
/// The messages with the lock key in the message of their last footer.
std::vector<::LoadFeatureStream> with_lock_key(const std::vector<::LoadFeatureStream>& messages,
                                               const std::string& key) {
  std::vector<::LoadFeatureStream> locked = messages;
  for (auto it = locked.rbegin(); it != locked.rend(); ++it) {
    if (!it->has_footer()) continue;
    it->mutable_footer()->set_msg(key);
    break;
  }
  return locked;
}
} // namespace

namespace {
/// What one download sends, with the end of the call: a scripted stream, a feature stored by its
/// create upload and converted as it is sent (`lazy`, with the class's property names and the
/// SRS), or whole stored messages; and the key of the lock taken for it. `messages` points into
/// `script`, `stored` or `locked`, so the record stays where it was made.
struct DownloadMessages {
  grpc::Status end = grpc::Status::OK;
  std::shared_ptr<const ScriptedStream<::LoadFeatureStream>> script;
  std::vector<::LoadFeatureStream> stored;
  const std::vector<::LoadFeatureStream>* messages = &stored;
  std::optional<UploadConversion> lazy; // in place of `stored` when set, with names and SRS:
  std::map<std::int64_t, std::string> names;
  DownloadSrs srs;
  bool found = false;
  std::optional<std::string> lock_key;
  std::vector<::LoadFeatureStream> locked;

  DownloadMessages() = default;
  DownloadMessages(const DownloadMessages&) = delete;
  DownloadMessages& operator=(const DownloadMessages&) = delete;
};

/// The caller's admission, then its access to the feature: reading a feature needs read access to
/// its class; a download with lock takes a lock, which needs write access. OK when both hold.
grpc::Status admit_download(ServerState& state, std::optional<StableContext>& /*stable*/,
                            grpc::ServerContext& context, const ::LoadFeature2Request& /*request*/) {
  if (const Admission admission = admit_caller(state, context); !admission.admitted)
    return admission_refusal(admission);
  // A held download waits before its first message, as a held call of any method does; one its
  // client cancels meanwhile is not carried out (no lock is taken for it).
  if (state.script("/KyrFeatureApi/load_feature2").hold) {
    state.wait_while_paused([&] { return context.IsCancelled(); });
    if (context.IsCancelled()) return grpc::Status::CANCELLED;
  }
  return grpc::Status::OK;
}

/// The messages of the requested feature and the end of the call: its scripted stream, else its
/// create upload, else its stored messages, else its SFS text in the stable tables; a feature
/// found nowhere ends the call with NOT_FOUND.
void find_download_messages(ServerState& state, DownloadStore& store, std::optional<StableContext>& stable,
                            const ::LoadFeature2Request& request, DownloadMessages& d) {
  const auto id = request.feature_id();
  d.script = store.scripted_download(id);
  if (d.script) {
    d.messages = &d.script->messages;
    d.end = grpc::Status(static_cast<grpc::StatusCode>(d.script->end_code), d.script->end_message);
    d.found = true;
  } else if (d.lazy = stored_create_upload(state, store, id); d.lazy && d.lazy->messages() != 0) {
    // The common case, a feature stored by its create upload: converted as it is sent, or made
    // whole where its points move into another SRS (nothing is sent when that fails).
    d.found = true;
    if (stable) {
      d.names = class_property_names(*stable, id);
      d.end = download_srs(*stable, id, request, d.srs);
      if (d.end.ok() && !d.srs.moves.empty()) {
        d.stored = d.lazy->whole();
        name_properties_by_class(*stable, id, d.stored);
        d.end = set_download_srs(*stable, id, request, d.stored);
        if (!d.end.ok()) d.stored.clear();
      }
      if (!d.end.ok() || !d.srs.moves.empty()) d.lazy.reset();
    }
  } else {
    d.lazy.reset();
    d.stored = stored_download(state, store, id, d.found);
    // A feature stored over the stable service records no upload messages of its own.
    if (d.found && d.stored.empty()) d.found = false;
    if (d.found && stable) name_properties_by_class(*stable, id, d.stored);
    if (!d.found && stable) {
      // A feature stored over the stable service as SFS text.
      if (auto converted = stable_sfs_download(*stable, request)) {
        d.stored = std::move(*converted);
        d.found = true;
      }
    }
    if (!d.found)
      d.end = grpc::Status(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(id) + " not found",
                           "\"GeometryNotFound\"");
    if (d.found && stable) {
      d.end = set_download_srs(*stable, id, request, d.stored);
      if (!d.end.ok()) d.stored.clear();
    }
  }
}

/// A download with lock of a feature the stable tables know (scripted streams too) takes the
/// lock first; the closing footer (the last footer sent) hands its key to the client. A lock
/// that cannot be taken ends the call with its refusal and nothing is sent.
void take_download_lock(std::optional<StableContext>& stable, const ::LoadFeature2Request& request,
                        DownloadMessages& d) {
  const auto id = request.feature_id();
  bool stable_feature = false;
  if (d.found && stable) {
    std::lock_guard lock(stable->store.mutex);
    stable_feature = stable->store.features.count(id) != 0;
  }
  if (d.found && request.with_lock() && stable_feature) {
    std::string key;
    const grpc::Status taken = take_feature_lock(*stable, id, &key);
    if (!taken.ok()) {
      d.end = taken;
      d.messages = &d.locked; // nothing is sent
      d.lazy.reset();
    } else {
      d.lock_key = key; // a conversion sets it in its last footer as it sends it
      if (!d.lazy) {
        d.locked = with_lock_key(*d.messages, key);
        d.messages = &d.locked;
      }
    }
  }
}

/// Sends the messages (a scripted refusal breaks the stream off after `after_messages` messages, a
/// scripted pause waits), records the call's end and returns it. A lock whose key never reached
/// the client goes back.
grpc::Status send_download_messages(ServerState& state, std::optional<StableContext>& stable,
                                    grpc::ServerContext& context, grpc::ServerWriter<::LoadFeatureStream>& writer,
                                    std::size_t call, DownloadMessages& d) {
  auto* const context_ptr = &context;
  const CallScript call_script = state.script("/KyrFeatureApi/load_feature2");
  std::optional<std::size_t> break_after;
  if (call_script.refusal) {
    break_after = call_script.refusal->after_messages;
    const Refusal& r = *call_script.refusal;
    d.end = grpc::Status(static_cast<grpc::StatusCode>(r.code), r.message, r.details);
  }
  std::size_t written = 0;
  bool key_sent = false;
  ::LoadFeatureStream converted;
  const std::size_t count = d.lazy ? d.lazy->size() : d.messages->size();
  for (std::size_t i = 0; i < count; ++i) {
    if (d.lazy) {
      if (!d.lazy->message(i, converted)) continue;
      name_properties(d.names, converted);
      name_srs(d.srs, converted);
      if (d.lock_key && i == d.lazy->last_footer()) converted.mutable_footer()->set_msg(*d.lock_key);
    }
    const ::LoadFeatureStream& m = d.lazy ? converted : (*d.messages)[i];
    if (break_after && written == *break_after) break;
    if (call_script.pause_after && written == *call_script.pause_after) {
      state.wait_while_paused([context_ptr] { return context_ptr->IsCancelled(); });
    }
    // Every message but the first (it goes with the response head, and a first one held back
    // would hold the head too) waits in gRPC's buffer for the ones after it, so that runs of small
    // messages leave in shared writes instead of one write each. The last one, and the one
    // before a pause, go out at once; the end of the call sends whatever is still held.
    grpc::WriteOptions options;
    const bool flush = i + 1 == count || (break_after && written + 1 == *break_after) ||
                       (call_script.pause_after && written + 1 == *call_script.pause_after);
    if (written > 0 && !flush) options.set_buffer_hint();
    // A client that cancels after the footer with the lock's key holds the lock; one that
    // cancels before it never learnt the key, so the lock goes back.
    if (!writer.Write(m, options)) {
      if (d.lock_key && !key_sent) return_feature_lock(*stable, *d.lock_key);
      state.recorder.end(call, CallEnd::Cancelled);
      return grpc::Status::CANCELLED;
    }
    if (d.lock_key && m.has_footer() && m.footer().msg() == *d.lock_key) key_sent = true;
    ++written;
  }
  // A call the server itself fails hands no lock over: the one it took goes back.
  if (!d.end.ok() && d.lock_key) return_feature_lock(*stable, *d.lock_key);
  state.recorder.end(call, d.end.ok() ? CallEnd::Completed : CallEnd::Refused);
  return d.end;
}
} // namespace

grpc::Status FeatureDownloadService::load_feature2(grpc::ServerContext* context,
                                                   const ::LoadFeature2Request* request,
                                                   grpc::ServerWriter<::LoadFeatureStream>* writer) {
  const std::size_t call = state_.recorder.begin("/KyrFeatureApi/load_feature2", client_metadata(*context));
  state_.recorder.add_message(call, std::make_shared<::LoadFeature2Request>(*request));
  if (const grpc::Status refused = admit_download(state_, stable_, *context, *request); !refused.ok()) {
    state_.recorder.end(call, refused.error_code() == grpc::StatusCode::CANCELLED ? CallEnd::Cancelled : CallEnd::Refused);
    return refused;
  }
  DownloadMessages download;
  find_download_messages(state_, store_, stable_, *request, download);
  take_download_lock(stable_, *request, download);
  return send_download_messages(state_, stable_, *context, *writer, call, download);
}

grpc::Status FeatureDownloadService::download_texture(
    grpc::ServerContext* context, const ::IdRequest* request,
    grpc::ServerWriter<::DownloadTextureForTinResponse>* writer) {
  const std::size_t call = state_.recorder.begin("/KyrFeatureApi/download_texture", client_metadata(*context));
  state_.recorder.add_message(call, std::make_shared<::IdRequest>(*request));
  if (const Admission admission = admit_caller(state_, *context); !admission.admitted) {
    state_.recorder.end(call, CallEnd::Refused);
    return admission_refusal(admission);
  }
  const auto id = static_cast<std::uint64_t>(request->id());
  std::vector<::DownloadTextureForTinResponse> messages;
  grpc::Status end = grpc::Status::OK;
  if (auto script = store_.scripted_texture(id)) {
    messages = std::move(script->messages);
    end = grpc::Status(static_cast<grpc::StatusCode>(script->end_code), script->end_message);
  } else if (auto texture = store_.texture(id)) {
    ::DownloadTextureForTinResponse h;
    h.mutable_header()->set_file_name(texture->file_name);
    h.mutable_header()->set_size(texture->data.size());
    messages.push_back(std::move(h));
    std::int64_t chunk = 1;
    for (std::size_t at = 0; at < texture->data.size(); at += kTextureChunkBytes) {
      ::DownloadTextureForTinResponse c;
      c.mutable_file_chunk()->set_id(chunk++);
      c.mutable_file_chunk()->set_data(texture->data.substr(at, kTextureChunkBytes));
      c.mutable_file_chunk()->set_file_name(texture->file_name);
      messages.push_back(std::move(c));
    }
    ::DownloadTextureForTinResponse e;
    e.mutable_end_file_stream()->set_name(texture->file_name);
    messages.push_back(std::move(e));
    ::DownloadTextureForTinResponse f;
    f.mutable_finished();
    messages.push_back(std::move(f));
  } else {
    ::DownloadTextureForTinResponse h;
    h.mutable_header()->set_no_textures(true);
    messages.push_back(std::move(h));
  }
  for (const auto& m : messages) {
    if (!writer->Write(m)) {
      state_.recorder.end(call, CallEnd::Cancelled);
      return grpc::Status::CANCELLED;
    }
  }
  state_.recorder.end(call, end.ok() ? CallEnd::Completed : CallEnd::Refused);
  return end;
}

grpc::Status FeatureDownloadService::serve_stream_texture_upload(
    grpc::ServerContext* context, grpc::ServerReaderInterface<::StreamTextureUploadRequest>* reader, ::Empty*) {
  return store_texture(state_, store_, stable_, *context, *reader, "/KyrFeatureApi/stream_texture_upload");
}

grpc::Status FeatureDownloadService::serve_stream_texture_update(
    grpc::ServerContext* context, grpc::ServerReaderInterface<::StreamTextureUpdateRequest>* reader, ::Empty*) {
  return store_texture(state_, store_, stable_, *context, *reader, "/KyrFeatureApi/stream_texture_update");
}

StreamBodies FeatureDownloadService::client_streams() {
  return {{"stream_texture_upload", stream_body(this, &FeatureDownloadService::serve_stream_texture_upload)},
          {"stream_texture_update", stream_body(this, &FeatureDownloadService::serve_stream_texture_update)}};
}

} // namespace kyr_storage_server::services
