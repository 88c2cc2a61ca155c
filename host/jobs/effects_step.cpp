/*
 * Runs a chain of effects on an image held in the host's memory, for a file's image, a single
 * frame, or a caller's pixel buffer. Each entry point makes a MemoryImage inside within_memory, so
 * running out of memory becomes a one-line refusal naming the output. A HostImageHold then gives
 * the image back to the host on every way out. apply_effects runs the passes, and the pixels are
 * then taken or copied out. Three-channel buffers are widened to RGBA with alpha 1 on the way in
 * and narrowed again on the way out.
 */
#include "host/jobs/effects_step.hpp"

#include <OpenImageIO/strutil.h>

#include "host/jobs/bloom_kernel.hpp"
#include "host/jobs/camera_record.hpp"

namespace zeb::host {
namespace {

// Three floats a pixel into the host's image, opaque.
void copy_rgb_in(const float* rgb, MemoryImage& image) {
  // Each row is reached through pixel(0, y), so rows are filled from their own start. The source
  // advances 3 floats a pixel while the image advances 4.
  for (int32_t y = 0; y < image.height(); ++y) {
    float* to = image.pixel(0, y);
    for (int32_t x = 0; x < image.width(); ++x, rgb += 3, to += 4) {
      to[0] = rgb[0];
      to[1] = rgb[1];
      to[2] = rgb[2];
      to[3] = 1.0f;
    }
  }
}

// The host's image out into three floats a pixel, its alpha left behind.
void copy_rgb_out(const MemoryImage& image, float* rgb) {
  for (int32_t y = 0; y < image.height(); ++y) {
    const float* from = image.pixel(0, y);
    for (int32_t x = 0; x < image.width(); ++x, rgb += 3, from += 4) {
      rgb[0] = from[0];
      rgb[1] = from[1];
      rgb[2] = from[2];
    }
  }
}

// The host's image made for a caller's pixels, which it holds from here on.
MemoryImage& pixels_image(HostSession& session, const float* source, int32_t width, int32_t height,
                          int channels, const std::vector<std::string>& effects,
                          const std::string& output) {
  // Checked before any memory is made: a 0x5 image is refused as "OUT: not written: the image has
  // no pixels (0x5)".
  if (width < 1 || height < 1)
    throw std::runtime_error(output + ": not written: the image has no pixels (" +
                             std::to_string(width) + "x" + std::to_string(height) + ")");
  if (channels != 3 && channels != 4)
    throw std::invalid_argument(output + ": " + std::to_string(channels) +
                                " channels a pixel; 3 or 4 are needed");
  MemoryHost& host = session.host();
  // The module's past lines and host calls are let go first, so a session reused for call after
  // call does not grow with them.
  host.messages.clear();
  host.calls.clear();
  MemoryImage& image =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&]() -> MemoryImage& {
                      // Only four-channel pixels are handed to make_image as they are.
                      // Three-channel pixels get an empty image, filled by copy_rgb_in below.
                      return channels == 4 ? host.make_image(width, height, source)
                                           : host.make_image(width, height);
                    });
  if (channels == 3) copy_rgb_in(source, image);
  return image;
}

// Four floats a pixel made three in place, each pixel's alpha left out; the memory stays.
void drop_alpha(std::vector<float>& pixels) {
  // Trailing floats short of a whole pixel are dropped. For 2 pixels in 8 floats, pixel 1 moves
  // from 4..6 to 3..5, and the vector ends at 6.
  const std::size_t count = pixels.size() / 4;
  for (std::size_t i = 0; i < count; ++i) {
    // Pixel i moves from 4i to 3i: never onto a float not yet moved.
    pixels[3 * i] = pixels[4 * i];
    pixels[3 * i + 1] = pixels[4 * i + 1];
    pixels[3 * i + 2] = pixels[4 * i + 2];
  }
  pixels.resize(count * 3);
}

// What the host can add to the bloom's "[error] Invalid F-value.": the same line stands for an
// F-value that is no F-number and for one whose kernel would be too large for this image, and
// the user can act only once told which.
std::string explained_refusal(HostSession& session, const std::string& effect,
                              const MemoryImage& image) {
  // Only the bloom's exact F-value line gets an explanation; any other effect or line gets no
  // detail.
  if (effect != BLOOM_EFFECT || session.error_line() != "[error] Invalid F-value.") return "";
  MemoryScene& scene = session.scene();
  // Without a valid active camera there is no record to reason about.
  if (scene.active_index < 0 || scene.active_index >= scene.size()) return "";
  // A camera with no record stream reads as the defaults, so a reason can still be given.
  const CameraOpticsRecord record =
      stored_optics(record_bytes(scene.camera(scene.active_index).streams));
  const std::string reason = f_value_refusal_reason(
      record, image.width(), image.height(), session.host().resources().settings().resource_dir);
  // An empty reason adds nothing; otherwise it is wrapped as " (reason)" to follow the quoted
  // module line.
  return reason.empty() ? "" : " (" + reason + ")";
}

}  // namespace

// For {bloom, tonemap, grain} the others join as "bloom, the tonemap", giving "the bloom, the
// tonemap and the grain". An empty list gives empty text.
std::string effects_text(const std::vector<std::string>& effects) {
  if (effects.empty()) return std::string();
  const std::string last = "the " + effects.back();
  if (effects.size() == 1) return last;
  const std::vector<std::string> others(effects.begin(), effects.end() - 1);
  return "the " + OIIO::Strutil::join(others, ", the ") + " and " + last;
}

MemoryImage& host_image(HostSession& session, ImageFile& file, const std::string& output,
                        const std::vector<std::string>& effects) {
  MemoryImage& image =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&]() -> MemoryImage& {
                      return session.host().make_image(file.width, file.height, file.rgba);
                    });
  // Swapping with an empty vector frees the file's pixel memory, not just its size, so the pixels
  // are never held twice.
  std::vector<float>().swap(file.rgba);
  return image;
}

void apply_effects(HostSession& session, MemoryImage& image,
                   const std::vector<std::string>& effects, const std::string& output) {
  // Every effect works on the same image in turn; the first failure stops the rest.
  for (const std::string& effect : effects) {
    bool done = false;
    try {
      done = session.apply_effect(effect, image);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(output + ": not written: " + error.what());
    } catch (const std::bad_alloc&) {
      throw std::runtime_error(output + ": not written: not enough memory for the " + effect);
    }
    // A false return without an exception is a refusal carrying the module's error line and any
    // explanation the host can add.
    if (!done)
      throw EffectRefused(output, effect, session.error_line(),
                          explained_refusal(session, effect, image));
  }
}

ImageFile image_from(const MemoryImage& image, const ImageFile& like, const std::string& output) {
  // This copies the pixels, unlike apply_to_frame, which takes them; the copy is where memory may
  // run out.
  return within_memory(output + ": not written: not enough memory to write it", [&] {
    ImageFile file = like;
    file.rgba = image.pixels();
    return file;
  });
}

ImageFile apply_to_frame(HostSession& session, const std::vector<std::string>& effects,
                         ImageFile file, const std::string& output) {
  MemoryHost& host = session.host();
  host.messages.clear();
  host.calls.clear();
  // host_image moves the file's pixels into the host. The hold must follow at once so that a
  // throwing effect still drops the image.
  MemoryImage& image = host_image(session, file, output, effects);
  const HostImageHold hold(host, image);
  apply_effects(session, image, effects, output);
  // The pixels are taken before the hold's destructor drops the image, so the frame ends up
  // holding them.
  file.rgba = image.take_pixels();
  return file;
}

void apply_to_pixels(HostSession& session, const std::vector<std::string>& effects,
                     const float* source, float* result, int32_t width, int32_t height,
                     int channels, const std::string& output) {
  MemoryImage& image = pixels_image(session, source, width, height, channels, effects, output);
  const HostImageHold hold(session.host(), image);
  // result is written only after every pass succeeds, so a refusal leaves it untouched. source may
  // equal result because source was already copied into the image.
  apply_effects(session, image, effects, output);
  if (channels == 4)
    image.copy_pixels_to(result);
  else
    copy_rgb_out(image, result);
}

std::vector<float> apply_to_new_pixels(HostSession& session,
                                       const std::vector<std::string>& effects, const float* source,
                                       int32_t width, int32_t height, int channels,
                                       const std::string& output) {
  MemoryImage& image = pixels_image(session, source, width, height, channels, effects, output);
  const HostImageHold hold(session.host(), image);
  apply_effects(session, image, effects, output);
  std::vector<float> result = image.take_pixels();
  // The host image always has four channels, so a three-channel caller is narrowed here, in the
  // same memory.
  if (channels == 3) drop_alpha(result);
  return result;
}

void apply_to_pixels(HostSession& session, const std::vector<std::string>& effects, float* rgba,
                     int32_t width, int32_t height, const std::string& output) {
  // Passing rgba as both source and result works because pixels_image copies the source before any
  // pass writes.
  apply_to_pixels(session, effects, rgba, rgba, width, height, 4, output);
}

}  // namespace zeb::host
