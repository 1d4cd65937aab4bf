/*
 * Builds GDAL spatial references from a definition record or from user text, turns them back into
 * records, and wraps them for locked sharing. Both builders start from an empty reference, let
 * GDAL fill it, and end by switching it to x = easting/longitude. srs_record_of goes the other
 * way: it keeps an authority and code if srs_from_definition can build from them, else it stores
 * PROJ text. GDAL failures come back as error results that name the GDAL call.
 */
#include "kyr_geometry/srs.hpp"

#include "kyr_helper/number_text.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <memory>
#include <limits>
#include <ogr_srs_api.h>

#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/projections.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

using kyr_helper::parse_u32;

namespace {

using kyr_helper::fail_message;
using kyr_helper::Result;

constexpr const char* kTarget = "kyr_geometry::transformator::srs";

OGRSpatialReferenceH h(const SpatialRef& s) { return static_cast<OGRSpatialReferenceH>(s.get()); }

std::unexpected<kyr_helper::ErrorReport> ogr_error(std::string_view method, int err) {
  return fail_message(fmt::format("OGR method '{}' returned error: '{}'", method, err));
}

std::unexpected<kyr_helper::ErrorReport> null_error(std::string_view method, std::string_view last) {
  return fail_message(fmt::format("GDAL method '{}' returned a NULL pointer. Error msg: '{}'", method, last));
}

// Authority names are ASCII; other characters stay as they are (and match no known authority).
std::string to_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}


// A signed 32-bit decimal number: optional sign, digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The bound is one above the int32 maximum so that the digits of -2147483648 get through;
    // 2147483648 without a minus sign is turned down by the range test below. Stopping here also
    // keeps long digit strings from overflowing v.
    if (v > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

Result<SpatialRef> new_empty() {
  SpatialRef s(OSRNewSpatialReference(nullptr));
  if (!s) return null_error("OSRNewSpatialReference", CPLGetLastErrorMsg());
  return s;
}

} // namespace

SpatialRef& SpatialRef::operator=(SpatialRef&& o) noexcept {
  if (this != &o) {
    // old takes over the current handle and releases it at the end of this block; without it the
    // handle would leak.
    SpatialRef old(std::move(*this));
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

SpatialRef::~SpatialRef() {
  if (handle_) OSRRelease(static_cast<OGRSpatialReferenceH>(handle_));
}

// The copy is independent, so a change to its axis order does not reach the source. An empty
// wrapper clones to an empty one.
SpatialRef SpatialRef::clone() const {
  return SpatialRef(handle_ ? OSRClone(static_cast<OGRSpatialReferenceH>(handle_)) : nullptr);
}

std::string SpatialRef::name() const {
  const char* n = handle_ ? OSRGetName(static_cast<OGRSpatialReferenceH>(handle_)) : nullptr;
  return n ? n : "";
}

void debug_write(kyr_helper::DebugWriter& w, const SpatialRef& s) {
  w.tuple("InnerSpatialRefWrapper").value(s.name()).finish();
}

// The scope must be held in a named local for as long as the GDAL calls run; an unnamed temporary
// would end at once.
kyr_helper::GdalErrorScope install_gdal_log_handler() { return kyr_helper::GdalErrorScope(kTarget); }

// A PROJ text wins over authority and code, which are then ignored. The authority is matched
// without regard to ASCII case, so epsg works like EPSG.
Result<SpatialRef> srs_from_definition(Srs srs) {
  const std::string auth = to_upper(srs.code_type);
  SpatialRef out;
  if (srs.proj4_param) {
    KYR_TRY(out, new_empty());
    if (auto err = OSRImportFromProj4(h(out), srs.proj4_param->c_str()); err != OGRERR_NONE)
      return ogr_error("OSRImportFromProj4", err);
  } else if (auth == "EPSG") {
    KYR_TRY(auto code, parse_u32(srs.code));
    KYR_TRY(out, new_empty());
    // GDAL takes a C int; larger codes exist in no registry.
    if (code > std::uint32_t(std::numeric_limits<int>::max())) return ogr_error("OSRImportFromEPSG", OGRERR_UNSUPPORTED_SRS);
    if (auto err = OSRImportFromEPSG(h(out), static_cast<int>(code)); err != OGRERR_NONE)
      return ogr_error("OSRImportFromEPSG", err);
  } else if (auth == "ESRI" || auth == "IGNF" || auth == "NKG" || auth == "OGC" || auth == "IAU_2015") {
    // The code goes to GDAL as text, without a number check: iau_2015 with code 30100 becomes
    // IAU_2015:30100.
    const std::string text = auth + ":" + srs.code;
    KYR_TRY(out, new_empty());
    if (auto err = OSRSetFromUserInput(h(out), text.c_str()); err != OGRERR_NONE)
      return ogr_error("OSRSetFromUserInput", err);
  } else {
    KYR_ERROR(kTarget, "Unknown SRS definition auth={} code={}", auth, srs.code);
    return fail_message("Any custom SRS authority needs to use `proj4_param` to define how the SRS actually looks like");
  }
  // EPSG:4326, for one, is defined latitude first; this makes x the longitude.
  use_traditional_axis_order(out);
  return out;
}

void use_traditional_axis_order(const SpatialRef& srs) {
  if (srs) OSRSetAxisMappingStrategy(h(srs), OAMS_TRADITIONAL_GIS_ORDER);
}

Result<SpatialRef> spatial_ref_from_user_input(std::string_view text) {
  auto errors = install_gdal_log_handler();
  KYR_TRY(auto out, new_empty());
  // A string_view need not end in a null character, which the C call relies on.
  const std::string t(text);
  if (auto err = OSRSetFromUserInput(h(out), t.c_str()); err != OGRERR_NONE)
    return ogr_error("OSRSetFromUserInput", err);
  KYR_TRY_VOID(kyr_helper::check_srs_codes(out.get()));
  use_traditional_axis_order(out);
  return out;
}

Result<Srs> srs_record_of(const SpatialRef& srs) {
  if (!srs) return null_error("OSRNewSpatialReference", "");
  KYR_TRY_VOID(kyr_helper::check_srs_codes(srs.get()));
  // A failure here is not passed on; it only means that the PROJ text is used.
  if (auto named = srs_name_and_authority(srs.clone())) {
    Srs record = std::move(*named);
    // An authority that srs_from_definition cannot build from falls back to the PROJ text.
    if (srs_from_definition(record)) return record;
  }
  auto errors = install_gdal_log_handler();
  char* text = nullptr;
  const OGRErr err = OSRExportToProj4(h(srs), &text);
  // Takes ownership before the error test, so the buffer is freed on the failure return too.
  std::unique_ptr<char, decltype(&VSIFree)> owned(text, &VSIFree);
  if (err != OGRERR_NONE || text == nullptr || *text == '\0') return ogr_error("OSRExportToProj4", err);
  Srs record;
  record.name = srs.name();
  record.proj4_param = std::string(text);
  return record;
}

// Reads the authority of the root node and fails if the name, the authority or a numeric code is
// absent. A code such as CRS84 is no number, so srs_record_of then stores PROJ text; +0042 would
// come out as 42.
Result<Srs> srs_name_and_authority(SpatialRef srs) {
  const char* name = OSRGetName(h(srs));
  if (!name) return fail_message("Failed to get SRS name");
  const char* auth = OSRGetAuthorityName(h(srs), nullptr);
  if (!auth) return fail_message("Failed to get auth name");
  const char* code_text = OSRGetAuthorityCode(h(srs), nullptr);
  if (!code_text) return null_error("OSRGetAuthorityCode", CPLGetLastErrorMsg());
  const auto code = parse_i32(code_text);
  if (!code) return ogr_error("OSRGetAuthorityCode", OGRERR_UNSUPPORTED_SRS);
  return Srs{std::nullopt, name, std::nullopt, auth, std::to_string(*code)};
}

SpatialRefMutex::SpatialRefMutex(SpatialRef srs) : state_(std::make_unique<State>()) {
  state_->srs = srs.clone();
}

SpatialRefMutex::SpatialRefMutex(const SpatialRefMutex& o) : state_(std::make_unique<State>()) {
  // Holds the other object's lock while cloning, since a transformation may change the axis order
  // of its references under that lock.
  auto guard = o.lock();
  state_->srs = o.state_->srs.clone();
}

SpatialRefMutex& SpatialRefMutex::operator=(const SpatialRefMutex& o) {
  // The copy is finished, and the other lock released, before this object changes.
  if (this != &o) *this = SpatialRefMutex(o);
  return *this;
}

SpatialRefMutex spatial_ref_mutex_new(SpatialRef srs) { return SpatialRefMutex(std::move(srs)); }

SpatialRefMutex spatial_ref_mutex_deep_clone(const SpatialRefMutex& source) { return SpatialRefMutex(source); }

void debug_write(kyr_helper::DebugWriter& w, const SpatialRefMutex& s) {
  auto guard = s.lock();
  w.tuple("SpatialRefMutex").value(s.locked_ref()).finish();
}

} // namespace kyr_geometry
