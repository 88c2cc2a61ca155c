/*
 * Judges from an image's headers how much memory reading and processing it will take, and refuses
 * a file that would not fit before any pixel is read; it also counts the memory an ImageFile
 * already holds or needs to be written. declared_bytes adds the stored bytes of every part to the
 * processing bytes of the chosen part's display frame, with saturated sums so that an overflow
 * becomes the largest value. check_declared_size compares that need, plus memory_held, against
 * memory_allowed and against what a pointer difference can span, and builds the error text with
 * byte_text.
 */
#include "host/files/image_budget.hpp"

#include <OpenImageIO/sysutil.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "host/files/image_coding.hpp"

namespace zeb::host {
namespace {

// Sizes a header declares are added without wrapping around: a sum that does not fit is the
// largest value, which no limit lets through.
uint64_t saturated_sum(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  // __builtin_add_overflow reports a wrap, so the largest uint64_t plus 1 gives the largest value
  // again instead of 0.
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

// The machine's physical memory in bytes; where it cannot be told, no limit but what a process
// can address.
uint64_t physical_memory() {
  const std::size_t bytes = OIIO::Sysutil::physical_memory();
  // A zero answer counts as unknown; the largest value then passes every need, and only the
  // addressable check in check_declared_size still refuses.
  return bytes > 0 ? bytes : std::numeric_limits<uint64_t>::max();
}

}  // namespace

std::string byte_text(uint64_t bytes) {
  // Below 1 KiB the exact count is shown, with the singular for exactly 1.
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Divides until the value is under 1024 or the last unit is reached, so even the largest
  // uint64_t ends in EiB.
  while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // KiB and MiB have no decimals; from GiB on one decimal, so 1.5 GiB reads "1.5 GiB".
  std::snprintf(text, sizeof text, "%.*f %s", unit >= 2 ? 1 : 0, value, UNITS[unit]);
  return text;
}

uint64_t declared_bytes(const std::vector<OIIO::ImageSpec>& parts, int part,
                        const ReadOptions& options) {
  // part must be a valid index into parts; nothing here checks it.
  const OIIO::ROI frame = display_window(parts[static_cast<std::size_t>(part)]);
  uint64_t need =
      options.processing_bytes ? options.processing_bytes(frame.width(), frame.height()) : 0;
  // image_bytes is the largest value already where its product does not fit.
  for (const OIIO::ImageSpec& header : parts) need = saturated_sum(need, header.image_bytes(true));
  return need;
}

uint64_t memory_allowed(uint64_t memory_limit) {
  return memory_limit == 0 ? physical_memory() : memory_limit;
}

std::string memory_limit_text(uint64_t memory_limit) {
  if (memory_limit == 0)
    return "the " + byte_text(physical_memory()) + " of memory this machine has";
  return "the memory limit of " + byte_text(memory_limit);
}

void check_declared_size(const std::string& path, const std::vector<OIIO::ImageSpec>& parts,
                         int part, const ReadOptions& options) {
  const uint64_t limit = memory_allowed(options.memory_limit);
  // No buffer holds more than this, whatever the limit says.
  const auto addressable = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  const uint64_t need = declared_bytes(parts, part, options);
  // memory_held counts toward the limit but not toward the addressable check, which concerns only
  // this file's own buffers.
  const uint64_t total = saturated_sum(need, options.memory_held);
  if (total <= limit && need <= addressable) return;
  const OIIO::ImageSpec& worked = parts[static_cast<std::size_t>(part)];
  const OIIO::ROI frame = display_window(worked);
  std::string declared = std::to_string(worked.width) + "x" + std::to_string(worked.height) +
                         " pixels of " + std::to_string(worked.nchannels) + " channels";
  // The frame is named only when the display window differs from the data window.
  if (frame != data_window(worked))
    declared +=
        " in a " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " frame";
  // A saturated need is only known to exceed its shown size, hence "over".
  std::string needs = need == std::numeric_limits<uint64_t>::max() ? "over " + byte_text(need)
                                                                   : "about " + byte_text(need);
  // Names the memory already held only when the file alone would have fit.
  if (need <= limit && options.memory_held > 0)
    needs += " beside the " + byte_text(options.memory_held) + " held for other frames";
  // When the total is within the limit, the address bound is the one that failed.
  const std::string than = total > limit ? memory_limit_text(options.memory_limit)
                                         : std::string("a process can address");
  throw ImageMemoryError(
      path + ": declares " + declared + ", which need " + needs + " to process, more than " + than,
      need);
}

uint64_t image_kept_bytes(const ImageFile& image) {
  // Capacities, not sizes, since reserved but unused room is held as well.
  uint64_t bytes = image.extra.capacity() * sizeof(float);
  if (image.source)
    for (const ImagePart& part : image.source->parts) bytes += part.pixels.capacity();
  return bytes;
}

uint64_t image_memory_bytes(const ImageFile& image) {
  return image.rgba.capacity() * sizeof(float) + image_kept_bytes(image);
}

uint64_t image_writing_bytes(const ImageFile& image) {
  uint64_t bytes = image_memory_bytes(image);
  // Without source a second RGBA-sized float buffer is counted; with source each part's native
  // image bytes are added instead.
  if (!image.source) return bytes + image.rgba.size() * sizeof(float);
  for (const ImagePart& part : image.source->parts)
    bytes = saturated_sum(bytes, part.header.image_bytes(true));
  return bytes;
}

}  // namespace zeb::host
