// How a started download ends: the stream awaited whatever the write did, the lock of its
// footer taken, and a lock granted for a failed download given back to the server.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "feature_api/pipeline.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"

namespace kyr3_api::feature_api {

namespace rg = kyr_network::receiving_geometry;

kyr_helper::ErrorReport give_back_lock(KyrClient& client, kyr_helper::ErrorReport failure, const std::string& key) {
  if (auto released = stable_api::release_lock(client.stable, key); !released)
    failure.context(fmt::format("The lock {} granted for the download could not be released", key));
  return failure;
}

DownloadEnd end_download(rg::CompletionHandle receive, std::unique_ptr<rg::DownloadSource> parts, Status written,
                         bool read_to_footer, bool no_parts) {
  // A lock granted for the download is known from the footer only: a failed write then lets the
  // stream read on to it, so that the lock can be given back. Otherwise the rest is cancelled.
  if (!written && read_to_footer) receive.read_to_footer();
  parts.reset(); // a source left unread cancels the stream
  auto footer = receive.wait();
  DownloadEnd out;
  if (footer && footer->has_msg()) out.lock = footer->msg();
  if (!written && !(no_parts && !footer)) out.outcome = std::move(written);
  else if (!footer) out.outcome = std::unexpected(std::move(footer).error());
  return out;
}

ReceivedAndWritten join_receive_and_write(rg::CompletionHandle receive, std::unique_ptr<rg::DownloadSource> parts,
                                          const ColouredWrite& write, bool read_to_footer) {
  auto written = write(*parts);
  Status status;
  if (!written) status = std::unexpected(written.error());
  auto end = end_download(std::move(receive), std::move(parts), std::move(status), read_to_footer);
  ReceivedAndWritten out;
  out.lock = std::move(end.lock);
  if (!end.outcome) out.outcome = std::unexpected(std::move(end.outcome).error());
  else out.outcome = std::move(*written);
  return out;
}

} // namespace kyr3_api::feature_api
