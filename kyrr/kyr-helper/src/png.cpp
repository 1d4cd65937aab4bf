/*
 * Encodes an image into a PNG held in memory, as palette indexes when a palette is given and as
 * 8-bit RGBA otherwise, and collects distinct colours for such a palette. encode_png owns the
 * buffers and the libpng structs, while run_png makes the calls that may fail. An error travels
 * from png_fail by a long jump back into run_png, which returns false, and encode_png then frees
 * the structs and reports the stored message.
 */
#include "kyr_helper/png.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <png.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_helper {

namespace {

struct PngContext {
  std::vector<std::uint8_t>* out = nullptr;
  // A fixed array, so that keeping the error text needs no allocation inside a libpng callback.
  char message[256] = {};
};

// libpng requires its error handler not to return. The text is copied first, cut to 255 characters
// if longer, because the jump abandons the frames that may hold it.
void png_fail(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message != nullptr ? message : "");
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp message) {
  KYR_DEBUG("kyr_helper::png", "libpng: {}", message != nullptr ? message : "");
}

// No exception may cross libpng's C frames: a failed append becomes a libpng error.
void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    ctx->out->insert(ctx->out->end(), data, data + length);
  } catch (...) {
    ok = false;
  }
  // Raised after the catch block has ended, so the long jump does not leave an exception handler
  // halfway.
  if (!ok) png_error(png, "out of memory while writing the image");
}

// The bytes go to a vector, so there is nothing to flush. Passing null instead would select
// libpng's stdio flush, which takes the io pointer for a FILE.
void png_flush(png_structp) {}

// Borrows everything from encode_png and owns nothing, so a long jump past it skips no cleanup.
struct Job {
  std::uint32_t width, height;
  std::span<const Rgba> palette;
  const std::function<void(std::uint32_t, std::span<std::uint8_t>)>* fill_row;
  std::span<std::uint8_t> row;
};

/// The PLTE entry (red, green, blue) and the tRNS entry (alpha) of every palette colour, at its
/// index (the palette holds at most 256 colours).
void fill_palette_tables(std::span<const Rgba> palette, std::span<png_color, 256> plte, std::span<png_byte, 256> trns) {
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const Rgba& c = palette[k];
    plte[k] = png_color{c[0], c[1], c[2]};
    trns[k] = c[3];
  }
}

// Runs libpng; nothing with a destructor lives in this frame, so the error jump is safe.
bool run_png(png_structp png, png_infop info, PngContext* ctx, const Job& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  const bool indexed = !job.palette.empty();
  png_set_write_fn(png, ctx, png_write_bytes, png_flush);
  png_set_IHDR(png, info, job.width, job.height, 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) {
    png_color plte[256];
    png_byte trns[256];
    const int count = static_cast<int>(job.palette.size());
    fill_palette_tables(job.palette, plte, trns);
    png_set_PLTE(png, info, plte, count);
    png_set_tRNS(png, info, trns, count, nullptr);
  }
  png_write_info(png, info);
  // One row buffer serves the whole image, so fill_row has to write each byte of it: whatever it
  // leaves alone still holds the previous row.
  for (std::uint32_t y = 0; y < job.height; ++y) {
    (*job.fill_row)(y, job.row);
    png_write_row(png, job.row.data());
  }
  png_write_end(png, info);
  return true;
}

} // namespace

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const Rgba> palette,
                                             const std::function<void(std::uint32_t, std::span<std::uint8_t>)>& fill_row) {
  if (width == 0 || height == 0) return fail_message(fmt::format("A PNG image cannot have the size {} x {}", width, height));
  if (palette.size() > 256) return fail_message(fmt::format("A PNG palette holds at most 256 colours, not {}", palette.size()));
  std::vector<std::uint8_t> out;
  // Four bytes per pixel for RGBA, one index byte with a palette: width 100 needs 400 or 100
  // bytes.
  std::vector<std::uint8_t> row(std::size_t{width} * (palette.empty() ? 4 : 1));
  PngContext ctx;
  ctx.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, png_fail, png_warn);
  if (png == nullptr) return fail_message("Could not start the PNG encoder");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail_message("Could not start the PNG encoder");
  }
  const Job job{width, height, palette, &fill_row, row};
  const bool ok = run_png(png, info, &ctx, job);
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail_message(std::string("PNG encoding failed: ") + ctx.message);
  return out;
}

void PngPalette::insert(std::uint32_t packed) {
  // The 257th distinct colour is still stored, which tells an overfull palette from one with
  // exactly 256; later ones are ignored.
  if (order_.size() >= 257) return;
  // A repeated colour keeps its first index, so map_ and order_ stay in step.
  if (map_.try_emplace(packed, static_cast<std::uint16_t>(order_.size())).second) order_.push_back(packed);
}

std::optional<std::uint8_t> PngPalette::index_of(std::uint32_t packed) const {
  const auto it = map_.find(packed);
  if (it == map_.end() || it->second > 255) return std::nullopt;
  return static_cast<std::uint8_t>(it->second);
}

std::vector<Rgba> PngPalette::table() const {
  std::vector<Rgba> t;
  if (!fits_palette()) return t;
  t.reserve(order_.size());
  for (std::uint32_t c : order_) t.push_back(unpack_rgba(c));
  return t;
}

} // namespace kyr_helper
