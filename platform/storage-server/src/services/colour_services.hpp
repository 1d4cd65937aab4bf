/*
 * Declares three gRPC services that work on one kind of colour entry each: maps, scales and
 * schemes. They keep no data of their own but hold references to the server state, which their
 * handlers pass to the recording wrappers, and to the colour store, where the entries live. The
 * map service also reads the geometry store, because it computes colours for stored features.
 */
#pragma once
// KyrColormaps, KyrDynamicColorScales and KyrColorSchemeApi of the stand-in over its colour
// store (rules in colours.hpp); GetColorsFromIdx colours the stored geometries' properties.

#include "kyr_colors.grpc.pb.h"
#include "kyr_storage_server/colours.hpp"
#include "kyr_storage_server/geometry_store.hpp"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

// The state and both stores are held by reference and must outlive the service. gRPC may run
// handlers of one service on several threads at once, so any member added here would be shared
// between calls.
class ColormapService final : public ::KyrColormaps::Service {
public:
  ColormapService(ServerState& state, ColourStore& colours, const GeometryStore& geometries)
      : state_(state), colours_(colours), geometries_(geometries) {}
  grpc::Status CreateColormap(grpc::ServerContext*, const ::CreateColormapRequest*, ::ColormapDesc*) override;
  grpc::Status DeleteColormap(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  // Answers the full map with its segments and quanta, whereas create, update and list answer the
  // description alone.
  grpc::Status GetColormap(grpc::ServerContext*, const ::IdRequest*, ::GetColormapResponse*) override;
  // Streams packed RGB bytes, three per property value, in chunks of the size set in the colour
  // store.
  grpc::Status GetColorsFromIdx(grpc::ServerContext*, const ::GetColorsFromIdxRequest*,
                                grpc::ServerWriter<::ColorsEightBitVec>*) override;
  grpc::Status ListColormaps(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::ColormapDesc>*) override;
  // Replaces the content of a map but not its map type; changing that takes a new map.
  grpc::Status UpdateColormap(grpc::ServerContext*, const ::UpdateColormapRequest*, ::ColormapDesc*) override;

private:
  ServerState& state_;
  ColourStore& colours_;
  // Const because colouring reads geometries and never changes them.
  const GeometryStore& geometries_;
};

// Follows the same pattern as the map service, but needs no geometries since it colours nothing
// itself.
class DynamicColorScaleService final : public ::KyrDynamicColorScales::Service {
public:
  DynamicColorScaleService(ServerState& state, ColourStore& colours) : state_(state), colours_(colours) {}
  grpc::Status CreateColorscale(grpc::ServerContext*, const ::CreateColorscaleRequest*, ::DynamicColorScale*) override;
  grpc::Status DeleteColorscale(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status GetColorscale(grpc::ServerContext*, const ::IdRequest*, ::GetColorscaleResponse*) override;
  grpc::Status ListColorscales(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::DynamicColorScale>*) override;
  // Takes the scale type from the request, so in contrast to a colour map the type can change.
  grpc::Status UpdateColorscale(grpc::ServerContext*, const ::UpdateColorscaleRequest*, ::DynamicColorScale*) override;

private:
  ServerState& state_;
  ColourStore& colours_;
};

// Its entries are single ColorSchemeDesc messages, so get and list answer the same complete form.
class ColorSchemeService final : public ::KyrColorSchemeApi::Service {
public:
  ColorSchemeService(ServerState& state, ColourStore& colours) : state_(state), colours_(colours) {}
  grpc::Status CreateColorScheme(grpc::ServerContext*, const ::CreateColorSchemeRequest*, ::ColorSchemeDesc*) override;
  grpc::Status DeleteColorScheme(grpc::ServerContext*, const ::ObjectIdRequest*, ::Empty*) override;
  grpc::Status GetColorScheme(grpc::ServerContext*, const ::ObjectIdRequest*, ::ColorSchemeDesc*) override;
  grpc::Status ListColorScheme(grpc::ServerContext*, const ::Empty*, grpc::ServerWriter<::ColorSchemeDesc>*) override;
  // The request's filled list, quanta before segments, decides the type of the updated scheme.
  grpc::Status UpdateColorScheme(grpc::ServerContext*, const ::UpdateColorSchemeRequest*, ::ColorSchemeDesc*) override;

private:
  ServerState& state_;
  ColourStore& colours_;
};

} // namespace kyr_storage_server::services
