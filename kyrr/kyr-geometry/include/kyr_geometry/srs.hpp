#pragma once
// Spatial reference systems: the `Srs` definition record, GDAL spatial references built from it
// or from free definition texts (and read back), and `SpatialRefMutex`, a spatial reference that
// can be shared between tasks with every use locked.
//
// GDAL headers stay out of this header: a spatial reference handle is held as `void*`
// (an OGRSpatialReferenceH).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/gdal_setup.hpp"

namespace kyr_geometry {

/// The definition of a spatial reference system.
struct Srs {
  std::optional<std::int32_t> id;         // key on the server; absent when built from GDAL
  std::string name;                       // display name
  std::optional<std::string> proj4_param; // when present it alone defines the SRS
  std::string code_type;                  // authority ("EPSG", "ESRI", ...), any case
  std::string code;                       // code within the authority
  friend bool operator==(const Srs&, const Srs&) = default;
};
KYR_DEBUG_RECORD(Srs, "Srs", id, name, proj4_param, code_type, code)

/// One owned GDAL spatial reference (released with OSRRelease). Not safe for concurrent use.
class SpatialRef {
public:
  SpatialRef() = default;
  /// Takes ownership of an OGRSpatialReferenceH.
  explicit SpatialRef(void* handle) : handle_(handle) {}
  SpatialRef(SpatialRef&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  SpatialRef& operator=(SpatialRef&& o) noexcept;
  SpatialRef(const SpatialRef&) = delete;
  SpatialRef& operator=(const SpatialRef&) = delete;
  ~SpatialRef();

  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  /// An independent copy (OSRClone).
  SpatialRef clone() const;
  /// The spatial reference's name, or empty.
  std::string name() const;

private:
  void* handle_ = nullptr;
};
void debug_write(kyr_helper::DebugWriter& w, const SpatialRef& s);

/// Makes the first coordinate easting or longitude and the second northing or latitude, whatever
/// axis order the defining authority gives (EPSG:4326 names latitude first). Our geometries
/// always hold x = easting/longitude, so every spatial reference that meets coordinates needs it.
void use_traditional_axis_order(const SpatialRef& srs);

/// Routes GDAL's messages on this thread into the log under the target of the spatial reference
/// operations until the returned scope ends, which removes the handler again (on every path).
/// Brackets the reading of definition texts and every coordinate transformation.
kyr_helper::GdalErrorScope install_gdal_log_handler();

/// The SRS as a GDAL spatial reference with traditional GIS axis order (easting/longitude
/// first). A PROJ.4 definition wins; else EPSG codes, the authorities ESRI, IGNF, NKG, OGC and
/// IAU_2015; any other authority fails.
kyr_helper::Result<SpatialRef> srs_from_definition(Srs srs);
/// A spatial reference from any definition GDAL's OSRSetFromUserInput accepts (EPSG code, WKT,
/// PROJ text, URN ...), with traditional GIS axis order.
kyr_helper::Result<SpatialRef> spatial_ref_from_user_input(std::string_view text);
/// Name, authority and code of a spatial reference as an `Srs` without id and PROJ.4 text.
kyr_helper::Result<Srs> srs_name_and_authority(SpatialRef srs);
/// The `Srs` record of a spatial reference that `srs_from_definition` builds back: its name,
/// authority and code where it has an authority that `srs_from_definition` knows, else its name
/// and its PROJ text (a definition given as PROJ text, or WKT without an authority).
kyr_helper::Result<Srs> srs_record_of(const SpatialRef& srs);

/// A spatial reference behind its own mutex. Copies are deep (a new mutex around an OSRClone),
/// so each handle has exactly one owner and can travel between threads.
class SpatialRefMutex {
public:
  /// Holds a clone of `srs`; the given reference is released.
  explicit SpatialRefMutex(SpatialRef srs);
  SpatialRefMutex(const SpatialRefMutex& o);
  SpatialRefMutex& operator=(const SpatialRefMutex& o);
  SpatialRefMutex(SpatialRefMutex&&) noexcept = default;
  SpatialRefMutex& operator=(SpatialRefMutex&&) noexcept = default;
  ~SpatialRefMutex() = default;

  /// Locks the spatial reference for the lifetime of the returned guard.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(state_->mutex); }
  /// The spatial reference; use only while holding `lock()`.
  const SpatialRef& locked_ref() const { return state_->srs; }

private:
  struct State {
    std::mutex mutex;
    SpatialRef srs;
  };
  std::unique_ptr<State> state_;
};
void debug_write(kyr_helper::DebugWriter& w, const SpatialRefMutex& s);

/// A new handle holding a clone of `srs`; the given reference is released.
SpatialRefMutex spatial_ref_mutex_new(SpatialRef srs);
/// A new, independent handle: the source is locked while its spatial reference is cloned.
SpatialRefMutex spatial_ref_mutex_deep_clone(const SpatialRefMutex& source);

} // namespace kyr_geometry
