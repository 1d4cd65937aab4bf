#pragma once
// A download as the geometry a writer writes: the kind and name are known from the header, the
// parts are rebuilt as they arrive. At the end the stream's outcome is checked, so a download
// cut short fails the write instead of giving a truncated geometry.
//
// It is a `GeometrySource` of the geometry model, so a writer never knows whether its geometry is
// in memory or still arriving.

#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_helper/channel.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/receiving_geometry/download.hpp"

namespace kyr_network::receiving_geometry {

class DownloadSource final : public kyr_geometry::GeometrySource {
public:
  explicit DownloadSource(Download download);

  /// The single kind, or Collection / Profile for a collection.
  kyr_geometry::GeometryTag tag() const override { return tag_; }
  std::string name() const override { return header_.name(); }
  /// Profiles and collections: the next part, rebuilt completely; nullopt after the last (once
  /// the stream has ended with its footer). A single geometry has no parts.
  kyr_helper::Result<std::optional<kyr_geometry::BufferedGeometry>> next_part() override;
  /// The whole geometry (once; parts taken by next_part are gone): a single geometry as itself,
  /// a collection or profile with all its parts.
  kyr_helper::Result<kyr_geometry::BufferedGeometry> load() override;
  /// From the header of the first part (waiting for it when it has not arrived yet; the part is
  /// kept for next_part and load); empty when the download has no part.
  kyr_helper::Result<std::vector<kyr_geometry::PropertyDescriptor>> properties() override;
  /// The kind of the first part (the single geometry itself for a single kind), waiting for its
  /// header like properties(); none when the download has no part.
  std::optional<kyr_geometry::GeometryTag> first_part_tag();
  /// The next geometry (a single geometry itself, or the next part) as streams, taken while the
  /// download runs; nullopt after the last, once the stream's end has been checked.
  kyr_helper::Result<std::optional<std::unique_ptr<kyr_geometry::StreamedGeometry>>> next_streamed() override;

private:
  kyr_helper::Status finish();
  /// The next part's receiver: the one kept by properties(), else the next from the channel.
  std::optional<GeometryReceiver> take_part();
  void note_properties(const GeometryReceiver& part);

  Header header_;
  kyr_geometry::GeometryTag tag_;
  CompletionHandle completion_;
  kyr_geometry::GeometryCommon collection_;
  std::optional<PartReceiver<GeometryReceiver>> parts_;
  std::optional<GeometryReceiver> pending_;
  std::optional<std::vector<kyr_geometry::PropertyDescriptor>> properties_;
  bool started_ = false;
  bool finished_ = false;
};

} // namespace kyr_network::receiving_geometry
