// The EPC package: libzip over the input file or its cached bytes; each part streams from the
// archive into the document reader, with its decompressed bytes capped. Member names are archive
// keys only: nothing is extracted.

#include "kyr_parsers/resqml/epc.hpp"

#include <array>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "kyr_helper/ascii.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/resqml/uuid.hpp"
#include "xml_events.hpp"
#include "../input_support.hpp"

namespace kyr_parsers::resqml {
namespace {

// Reads a package into a map of objects keyed by UUID, and holds the helpers that turn object
// types, triangulated sets and local CRS records into their final form. from_epc opens the
// archive, reads the content types member, then hands each distinct Override to parse_epc_part,
// which picks a record reader by object type and attaches the part's relationships. Relationship
// targets are linked only after the loop, because a part may point at one listed later. With an
// `unreadable` list, a part whose content fails to read is recorded there if its UUID can be
// found; without one, the first such failure ends the read.
constexpr std::string_view kTarget = "kyr_parsers::resqml";
constexpr std::string_view kNotFound = "specified file not found in archive";

// Indexed by the numeric value of ObjectKind, and searched to get from a name back to a kind. The
// order here must therefore match the enumerators: swapping two entries would send a part to the
// wrong record reader without any compile error.
constexpr std::array<std::string_view, kObjectKindCount> kTypeNames{
    "obj_IjkGridRepresentation", "obj_EpcExternalPartReference", "obj_HorizonInterpretation",
    "obj_GeneticBoundaryFeature", "obj_SubRepresentation", "obj_EarthModelInterpretation",
    "obj_OrganizationFeature", "obj_LocalTime3dCrs", "obj_ContinuousProperty", "obj_LocalDepth3dCrs",
    "obj_TectonicBoundaryFeature", "obj_FaultInterpretation", "obj_CategoricalProperty", "obj_PropertyKind",
    "obj_StringTableLookup", "obj_GridConnectionSetRepresentation", "obj_DiscreteProperty",
    "obj_TriangulatedSetRepresentation", "obj_PolylineSetRepresentation", "obj_PointSetRepresentation",
    "obj_Grid2dRepresentation"};

// Discarding closes the archive without writing anything back, which suits a handle opened
// read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The message belongs to the error object, so it is copied into a string here. Callers that finish
// the error with zip_error_fini must take this text first.
std::string zip_error_text(zip_error_t* e) {
  std::string s = zip_error_strerror(e);
  return s;
}

// The decompressed bytes of one member, at most `limit` of them.
class PartStream final : public ByteStream {
public:
  PartStream(ZipFilePtr f, std::uint64_t limit) : f_(std::move(f)), limit_(limit) {}
  std::expected<std::size_t, std::string> read(std::span<char> buf) override {
    // A count of 0 marks the end of the member, and a negative one is a read error whose text
    // comes from the file handle.
    const zip_int64_t n = zip_fread(f_.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(zip_error_text(zip_file_get_error(f_.get())));
    total_ += static_cast<std::uint64_t>(n);
    // The cap is tested on the running total after each read, so a member of exactly `limit` bytes
    // passes. With a limit of 100, reads of 60 and 40 bytes succeed, while 60 and then 41 give 101
    // and fail.
    if (total_ > limit_) return std::unexpected(fmt::format("the part holds more than {} bytes", limit_));
    return static_cast<std::size_t>(n);
  }

private:
  ZipFilePtr f_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
};

// Owns the zip handle and, for cached input, the bytes behind it. Streams from part() read through
// this handle, so they are to be used while the Archive lives.
class Archive {
public:
  static kyr_helper::Result<Archive> open(const FileSource& input, std::string_view name) {
    Archive a;
    zip_error_t ze;
    zip_error_init(&ze);
    // Opening through the input first gives the input's own errors (outside the directory,
    // missing, not a file, not in the cache).
    KYR_TRY(auto file, open_file(input, name));
    zip_source_t* src = nullptr;
    if (std::holds_alternative<ParserFileCache>(input)) {
      KYR_TRY(a.bytes_, kyr_parsers::detail::read_whole(*file));
      // The 0 tells libzip not to free the buffer: it stays owned by `bytes_`, which has to remain
      // in place for as long as the archive is read.
      src = zip_source_buffer_create(a.bytes_.data(), a.bytes_.size(), 0, &ze);
    } else {
      // This handle has served its purpose once the open succeeded; libzip opens the path itself.
      file.reset();
      KYR_TRY(auto path, file_path(input, name));
      // Start 0 and length -1 cover the file from its first byte to its end.
      src = zip_source_file_create(path.c_str(), 0, -1, &ze);
    }
    if (!src) {
      auto text = zip_error_text(&ze);
      zip_error_fini(&ze);
      return kyr_helper::fail_message(text);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!z) {
      // A failed open leaves the source with the caller, so it is freed here. After a successful
      // open the archive owns it, and freeing it again would be a double free.
      zip_source_free(src);
      auto text = zip_error_text(&ze);
      zip_error_fini(&ze);
      return kyr_helper::fail_message(text);
    }
    zip_error_fini(&ze);
    a.zip_.reset(z);
    return a;
  }

  // Flag 0 makes the lookup sensitive to case, unlike the comparison of part names in from_epc and
  // resolve_targets. A missing member gives -1.
  bool contains(const std::string& member) const { return zip_name_locate(zip_.get(), member.c_str(), 0) >= 0; }

  // Each call opens the member anew from its first byte, so a part can be read a second time after
  // an earlier stream was consumed; root_uuid depends on this.
  kyr_helper::Result<PartStream> part(const std::string& member, std::uint64_t limit) const {
    const zip_int64_t i = zip_name_locate(zip_.get(), member.c_str(), 0);
    if (i < 0) return fail_in(std::string(kNotFound), member);
    zip_file_t* f = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(i), 0);
    if (!f) return fail_in(zip_error_text(zip_get_error(zip_.get())), member);
    return PartStream(ZipFilePtr(f), limit);
  }

  static std::unexpected<kyr_helper::ErrorReport> fail_in(std::string text, const std::string& member) {
    auto r = kyr_helper::ErrorReport::message(std::move(text));
    r.in_input(kyr_helper::InputLocation{member, std::nullopt, std::nullopt});
    return std::unexpected(std::move(r));
  }

private:
  // Declared before `zip_` because members are destroyed in reverse order: the handle goes first,
  // while the bytes it reads from still exist.
  std::string bytes_; // cached input: the archive is read from this copy
  ZipPtr zip_;
};

// Reads a whole document as the record R and adds the member name to any error, since the document
// reader sees only a stream and cannot tell which part failed.
template <typename R>
kyr_helper::Result<R> read_part(ByteStream& s, const std::string& member) {
  auto r = read_document<R>(s);
  if (!r) {
    auto e = kyr_helper::ErrorReport::from(std::move(r).error());
    e.in_input(kyr_helper::InputLocation{member, std::nullopt, std::nullopt});
    return std::unexpected(std::move(e));
  }
  return std::move(*r);
}

struct PartObject {
  Uuid uuid;
  ResqmlObject object;
};

// Reads the record, then lets `make` turn it into the stored object. A failure in either step is
// returned as the error of the part.
template <typename R, typename Make>
kyr_helper::Result<PartObject> object_of(ByteStream& s, const std::string& member, Make make) {
  KYR_TRY(auto rec, read_part<R>(s, member));
  // Copied out first, because the next line moves the record away.
  const Uuid id = rec.uuid;
  KYR_TRY(auto object, make(std::move(rec)));
  return PartObject{id, std::move(object)};
}

// For kinds whose content is not needed later. The record is still read and checked in full, so a
// missing required field fails the part even though only its UUID and kind are kept.
template <ObjectKind K>
auto marker() {
  return [](auto&&) -> kyr_helper::Result<ResqmlObject> { return ResqmlObject{Marker<K>{}}; };
}
// For kinds whose record is stored unchanged as the object.
template <typename R>
auto kept() {
  return [](R rec) -> kyr_helper::Result<ResqmlObject> { return ResqmlObject{std::move(rec)}; };
}

// Maps each kind to its record type and to what is kept of it. A new ObjectKind needs a case here
// as well as a name in kTypeNames.
kyr_helper::Result<PartObject> read_object(ObjectKind kind, ByteStream& s, const std::string& member) {
  using K = ObjectKind;
  switch (kind) {
  case K::IjkGridRepresentation:
    return object_of<IjkGridRepresentation>(s, member, [](IjkGridRepresentation r) -> kyr_helper::Result<ResqmlObject> {
      // The grid sits behind a shared pointer to const, so copies of the object share one grid
      // instead of duplicating it.
      return ResqmlObject{std::make_shared<const IjkGridRepresentation>(std::move(r))};
    });
  case K::EpcExternalPartReference:
    return object_of<EpcExternalPartReference>(s, member, marker<K::EpcExternalPartReference>());
  case K::HorizonInterpretation: return object_of<HorizonInterpretation>(s, member, marker<K::HorizonInterpretation>());
  case K::GeneticBoundaryFeature: return object_of<GeneticBoundaryFeature>(s, member, marker<K::GeneticBoundaryFeature>());
  case K::SubRepresentation: return object_of<SubRepresentation>(s, member, kept<SubRepresentation>());
  case K::EarthModelInterpretation:
    return object_of<EarthModelInterpretation>(s, member, marker<K::EarthModelInterpretation>());
  case K::OrganizationFeature: return object_of<OrganizationFeature>(s, member, marker<K::OrganizationFeature>());
  case K::LocalTime3dCrs: return object_of<LocalTime3dCRS>(s, member, kept<LocalTime3dCRS>());
  case K::ContinuousProperty: return object_of<ContinuousProperty>(s, member, kept<ContinuousProperty>());
  case K::LocalDepth3dCrs: return object_of<LocalDepth3dCRS>(s, member, kept<LocalDepth3dCRS>());
  case K::TectonicBoundaryFeature: return object_of<TectonicBoundaryFeature>(s, member, marker<K::TectonicBoundaryFeature>());
  case K::FaultInterpretation: return object_of<FaultInterpretation>(s, member, marker<K::FaultInterpretation>());
  case K::CategoricalProperty: return object_of<CategorialProperty>(s, member, kept<CategorialProperty>());
  case K::PropertyKind: return object_of<PropertyKindDesc>(s, member, marker<K::PropertyKind>());
  case K::StringTableLookup: return object_of<StringLookupTable>(s, member, kept<StringLookupTable>());
  case K::GridConnectionSetRepresentation:
    return object_of<GridConnectionSetRepresentation>(s, member, marker<K::GridConnectionSetRepresentation>());
  case K::DiscreteProperty: return object_of<DiscreteProperty>(s, member, kept<DiscreteProperty>());
  case K::TriangulatedSetRepresentation:
    return object_of<TriangulatedPrecursor>(s, member, [&](TriangulatedPrecursor p) -> kyr_helper::Result<ResqmlObject> {
      // The conversion can reject a document that read well as XML, for example one with no
      // triangle patch.
      KYR_TRY(auto tin, triangulated_from_precursor(std::move(p)));
      return ResqmlObject{std::move(tin)};
    });
  case K::PolylineSetRepresentation: return object_of<PolylineSetRepresentation>(s, member, kept<PolylineSetRepresentation>());
  case K::PointSetRepresentation: return object_of<PointSetRepresentation>(s, member, kept<PointSetRepresentation>());
  case K::Grid2dRepresentation: return object_of<Grid2dRepresentation>(s, member, kept<Grid2dRepresentation>());
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  kyr_helper::panic("object kind out of range");
}

// The member name of a part name: the part name without its first character (the leading "/").
kyr_helper::Result<std::string> member_of(const Override& o) {
  if (o.part_name.empty()) return kyr_helper::fail_message("an Override names an empty PartName");
  // The loop steps over UTF-8 continuation bytes (bit pattern 10xxxxxx), so a first character of
  // several bytes is dropped whole rather than cut in the middle. For "/a/b.xml" it stops at index
  // 1 and the result is "a/b.xml".
  std::size_t first = 1;
  while (first < o.part_name.size() && (static_cast<unsigned char>(o.part_name[first]) & 0xC0) == 0x80) ++first;
  return o.part_name.substr(first);
}

struct PartEntry {
  Uuid uuid;
  EpcEntry entry;
};

/// The relationships part of the member `a/b.xml`: "a/_rels/b.xml.rels", in the "_rels" folder
/// beside the part ("_rels/b.xml.rels" for a part at the root).
std::string relationships_member(std::string_view member) {
  const auto slash = member.rfind('/');
  // The index just past the slash, so the folder prefix keeps its slash. For "x/y/c.xml" the slash
  // is at 3 and the name starts at 4, giving "x/y/_rels/c.xml.rels".
  const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  return fmt::format("{}_rels/{}.rels", member.substr(0, name), member.substr(name));
}

/// Sets the part that each relationship's target names, where the target is a part of the
/// package (member names compared without ASCII case, as part names are).
void resolve_targets(EpcPackage& package) {
  // Holds only the parts that made it into the package. A relationship to a part that was skipped
  // or set aside finds no entry here, and its target_part is left as it was.
  std::map<std::string, Uuid> by_member;
  for (const auto& [id, entry] : package) by_member.emplace(kyr_helper::ascii_lower(entry.part_name), id);
  for (auto& [id, entry] : package)
    for (Relationship& r : entry.relationships) {
      // These relationships are not looked up among the parts of the package.
      if (std::holds_alternative<relationship_id::Hdf5File>(r.id)) continue;
      // The target is resolved against the part that holds the relationship, so the same target
      // text can name different members for different parts.
      const auto member = resolve_part_target(entry.part_name, r.target);
      if (!member) continue;
      if (const auto it = by_member.find(kyr_helper::ascii_lower(*member)); it != by_member.end()) r.target_part = it->second;
    }
}

// The UUID on the root element of a part, read without its record: it names a part that is set
// aside, so that asking for that object says why it cannot be read.
std::optional<Uuid> root_uuid(const Archive& archive, const std::string& member, const EpcLimits& limits) {
  // A fresh stream is needed because the failed read has already consumed part of the first one.
  // Any failure in here gives no UUID rather than an error, so the caller can still report the
  // original problem.
  auto stream = archive.part(member, limits.max_part_bytes);
  if (!stream) return std::nullopt;
  detail::EventReader events(*stream);
  auto root = events.root("");
  if (!root) return std::nullopt;
  // Attribute keys carry a leading "@". A value that does not parse as a UUID is passed over and
  // the search goes on.
  for (const auto& a : root->attributes)
    if (a.key == "@uuid") {
      if (auto id = parse_uuid(a.value)) return *id;
    }
  return std::nullopt;
}

// Sets a part aside when the caller collects them; otherwise its error ends the read.
kyr_helper::Result<std::optional<PartEntry>> set_aside(const Archive& archive, const std::string& member,
                                                       const EpcLimits& limits, std::vector<UnreadablePart>* unreadable,
                                                       kyr_helper::ErrorReport error) {
  if (!unreadable) return std::unexpected(std::move(error));
  const auto id = root_uuid(archive, member, limits);
  // Without a UUID the entry could not be matched to a requested object, so the error ends the
  // read even though the caller collects unreadable parts.
  if (!id) return std::unexpected(std::move(error));
  unreadable->push_back(UnreadablePart{*id, member, std::move(error)});
  return std::optional<PartEntry>{};
}

// An override's debug form cut to its part's name: the type is told beside it.
std::string override_name(const Override& o) {
  std::string out;
  kyr_helper::DebugWriter w(out);
  w.record("Override").field("part_name", o.part_name).finish();
  return out;
}

// Gives the entry for one Override, or an empty optional when the part adds nothing to the
// package: it has no object type, its type has no reader, or it was set aside. A member that is
// missing or will not open is an error even when unreadable parts are collected.
kyr_helper::Result<std::optional<PartEntry>> parse_epc_part(const Archive& archive, const Override& o,
                                                           const EpcLimits& limits,
                                                           std::vector<UnreadablePart>* unreadable) {
  KYR_TRY(auto member, member_of(o));
  // Every listed part must be present, whatever its type.
  KYR_TRY(auto stream, archive.part(member, limits.max_part_bytes));
  if (!o.content_type.object_type) return std::optional<PartEntry>{};
  const auto kind = object_kind_from_type(*o.content_type.object_type);
  if (!kind) {
    KYR_WARN(kTarget, "Unknown RESQML TYPE obj={} tpe={}", override_name(o), *o.content_type.object_type);
    // An unknown type is not a failure in itself. It is skipped with the warning, and recorded
    // only if there is a list and the root element gives a UUID.
    if (!unreadable) return std::optional<PartEntry>{};
    if (const auto id = root_uuid(archive, member, limits)) {
      auto e = kyr_helper::ErrorReport::message(fmt::format(
          "Unsupported geometry type: the part {} holds a {}, which has no reader", member, *o.content_type.object_type));
      e.in_input(kyr_helper::InputLocation{member, std::nullopt, std::nullopt});
      unreadable->push_back(UnreadablePart{*id, member, std::move(e)});
    }
    return std::optional<PartEntry>{};
  }
  auto object = read_object(*kind, stream, member);
  if (!object) {
    // The replacement below depends on the exact text that missing_field builds. Rewording that
    // message or renaming the Geometry field would silently bring back the bare error.
    std::string why = object.error().display();
    // resqpy writes a regular grid without geometry unless asked for one: its cell sizes are then
    // only constant "cell length" properties and its place the local CRS's origin.
    if (*kind == ObjectKind::IjkGridRepresentation && why == "missing field `Geometry`")
      why = "the IJK grid has no Geometry (no node positions; a regular grid that resqpy wrote without its geometry "
            "gives only its cell lengths as properties), so no reader can place it";
    auto e = kyr_helper::ErrorReport::message(fmt::format("The part {} cannot be read: {}", member, why));
    e.in_input(kyr_helper::InputLocation{member, std::nullopt, std::nullopt});
    // Without a list the caller gets the original error; the reworded one is only for the list.
    if (!unreadable) return std::unexpected(std::move(object).error());
    return set_aside(archive, member, limits, unreadable, std::move(e));
  }
  std::string rels = relationships_member(member);
  if (!archive.contains(rels)) {
    // Some packages keep the relationships of a part in a folder under "_rels/" + its whole name.
    std::string whole = "_rels/" + member + ".rels";
    // For a part at the root both forms are equal, so there is nothing more to try. For "a/b.xml"
    // the lookups are "a/_rels/b.xml.rels" and then "_rels/a/b.xml.rels".
    if (whole != rels && archive.contains(whole)) {
      rels = std::move(whole);
    } else {
      // A part without relationships part has no relationships; its own record still reads.
      KYR_WARN(kTarget,
               "The part {} ({}) has no relationships part {}: it is read without relationships, so the properties "
               "and other objects that only they would name are not found",
               member, uuid_text(object->uuid), rels);
      return std::optional<PartEntry>{PartEntry{object->uuid, EpcEntry{std::move(object->object), {}, member}}};
    }
  }
  KYR_TRY(auto rel_stream, archive.part(rels, limits.max_part_bytes));
  auto relationships = read_part<Relationships>(rel_stream, rels);
  if (!relationships) {
    if (!unreadable) return std::unexpected(std::move(relationships).error());
    auto e = kyr_helper::ErrorReport::message(
        fmt::format("The relationships {} of the part {} cannot be read: {}", rels, member, relationships.error().display()));
    e.in_input(kyr_helper::InputLocation{rels, std::nullopt, std::nullopt});
    // The object itself was read, so its UUID is at hand and the root needs no second reading. The
    // part is still left out of the package, as its links are unknown.
    unreadable->push_back(UnreadablePart{object->uuid, member, std::move(e)});
    return std::optional<PartEntry>{};
  }
  return std::optional<PartEntry>{
      PartEntry{object->uuid, EpcEntry{std::move(object->object), std::move(relationships->relationship), member}}};
}

} // namespace

// The at() call throws on a value beyond the table instead of reading past it.
std::string_view object_type_name(ObjectKind kind) { return kTypeNames.at(static_cast<std::size_t>(kind)); }

// Matches the full name exactly, with its "obj_" prefix and its case; anything else gives no kind.
std::optional<ObjectKind> object_kind_from_type(std::string_view object_type) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i)
    if (kTypeNames[i] == object_type) return static_cast<ObjectKind>(i);
  return std::nullopt;
}

kyr_helper::Result<EpcPackage> from_epc(const FileSource& input, std::string_view name, const EpcLimits& limits,
                                        std::vector<UnreadablePart>* unreadable) {
  KYR_SPAN(span, kTarget, "from_epc");
  KYR_TRY(auto archive, Archive::open(input, name));
  const std::string types_member = "[Content_Types].xml";
  KYR_TRY(auto types_stream, archive.part(types_member, limits.max_part_bytes));
  KYR_TRY(auto types, read_part<Types>(types_stream, types_member));
  EpcPackage package;
  // Part names are compared without ASCII case, as the package format does: a second Override
  // for a part already listed names the same part again and is read once.
  std::map<std::string, const Override*> listed;
  // `listed` keeps pointers to these elements, so types.override_ must not change during the loop.
  for (const Override& o : types.override_) {
    // Entered before the part is parsed, so a repeated name is caught even if the first one was
    // skipped. "/a.xml" and "/A.xml" share one key, and the first spelling is the one looked up in
    // the archive.
    const auto [seen, first] = listed.try_emplace(kyr_helper::ascii_lower(o.part_name), &o);
    if (!first) {
      if (!(seen->second->content_type == o.content_type))
        return kyr_helper::fail_message(fmt::format("[Content_Types].xml lists the part {} twice with different types: "
                                                    "{} and {}",
                                                    o.part_name, kyr_helper::debug_text(seen->second->content_type),
                                                    kyr_helper::debug_text(o.content_type)));
      KYR_DEBUG(kTarget, "The part {} is listed twice in [Content_Types].xml; it is read once", o.part_name);
      continue;
    }
    KYR_TRY(auto part, parse_epc_part(archive, o, limits, unreadable));
    if (!part) continue;
    // When the UUID is already present, try_emplace does not move from its argument, which is why
    // part->entry.part_name can still be used in the error message.
    auto [it, inserted] = package.try_emplace(part->uuid, std::move(part->entry));
    if (!inserted) {
      // Two parts with one UUID: neither may silently replace the other.
      return kyr_helper::fail_message(fmt::format("Two parts carry the UUID {}: {} and {}", uuid_text(part->uuid),
                                                  it->second.part_name, part->entry.part_name));
    }
  }
  // Must follow the loop: it needs every part's member name, including those listed after the part
  // that refers to them.
  resolve_targets(package);
  return package;
}

// Builds the final set from a precursor that holds its children as one mixed sequence. It fails
// without a citation or without a patch, and the patches keep their document order.
kyr_helper::Result<TriangulatedSetRepresentation> triangulated_from_precursor(TriangulatedPrecursor p) {
  TriangulatedSetRepresentation tin;
  tin.uuid = p.uuid;
  bool cited = false;
  for (auto& child : p.children) {
    if (auto* c = std::get_if<Citation>(&child); c && !cited) {
      tin.citation = std::move(*c);
      cited = true;
    }
  }
  if (!cited) return kyr_helper::fail_message("Exactly one citation.");
  for (auto& child : p.children)
    if (auto* patch = std::get_if<TrianglePatch>(&child)) tin.triangle_patches.push_back(std::move(*patch));
  if (tin.triangle_patches.empty()) return kyr_helper::fail_message("At least on triangle_patch.");
  return tin;
}

// Leaves the header untouched when the UUID is not in the package or names an object that is
// neither a depth nor a time CRS.
void apply_local_crs_to_header(const EpcPackage& package, const Uuid& crs, GeometryFileHeader& header) {
  if (package.empty()) return;
  const auto it = package.find(crs);
  if (it == package.end()) return;
  std::optional<std::uint16_t> code;
  bool time = false;
  if (const auto* d = std::get_if<LocalDepth3dCRS>(&it->second.object)) {
    // A depth CRS may lack a projected CRS, and the code then stays unset.
    if (d->projected_crs) code = d->projected_crs->epsg_code;
  } else if (const auto* t = std::get_if<LocalTime3dCRS>(&it->second.object)) {
    code = t->projected_crs.epsg_code;
    time = true;
  } else {
    return;
  }
  // For either CRS kind the header's srs is replaced even when no code is known; its epsg is then
  // simply not set here.
  LayerSrs srs;
  if (code) srs.epsg = static_cast<std::int32_t>(*code);
  header.srs = srs;
  // Written for both kinds, so a depth CRS also clears a flag left by an earlier time CRS.
  header.temporal_z_axis = time;
}

} // namespace kyr_parsers::resqml
