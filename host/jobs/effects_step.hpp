// The effects run on an image held in memory: the step apply takes for a file, a sequence for each
// of its frames, and a caller for pixels of its own. Each takes a session made ready for the
// render (apply_job.hpp's prepare_render) and the effects in the order they run.
//
// Refusals name the output the image was for and say it was not written ("OUT: not written: ..."):
// an effector's "[error] " line (quoted), an exception from the module, memory running out.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/app/host_session.hpp"
#include "host/files/image_file.hpp"

namespace zeb::host {

// Running out of memory in a step ends in one line naming the file the step was for and the
// step, not in a bare "std::bad_alloc".
template <class Step>
auto within_memory(const std::string& refusal, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(refusal);
  }
}

// "the bloom", "the bloom and the tonemap".
std::string effects_text(const std::vector<std::string>& effects);

// The image as the effectors see it, made for the effects that will make output. The host image
// takes the file's pixels: file keeps its description only.
MemoryImage& host_image(HostSession& session, ImageFile& file, const std::string& output,
                        const std::vector<std::string>& effects);

// The refusal of a pass that the module stopped with an "[error] " line: what() names the output
// and quotes the line, as every refusal of an effect does; line() is the line as the module sent
// it.
class EffectRefused : public std::runtime_error {
 public:
  // detail: what the host can tell besides the module's line, " (...)", or empty.
  EffectRefused(const std::string& output, const std::string& effect, const std::string& line,
                const std::string& detail = std::string())
      : std::runtime_error(output + ": not written: the " + effect +
                           " effector reported an error: " + line + detail),
        effect_(effect),
        line_(line) {}
  const std::string& effect() const { return effect_; }
  const std::string& line() const { return line_; }

 private:
  std::string effect_;
  std::string line_;
};

// Runs the effects in order on image; a pass that reports an "[error] " line stops the chain
// with EffectRefused.
void apply_effects(HostSession& session, MemoryImage& image,
                   const std::vector<std::string>& effects, const std::string& output);

// The host image's pixels with like's description, to be written to output.
ImageFile image_from(const MemoryImage& image, const ImageFile& like, const std::string& output);

// The host image made for a step, given back to the host on every way out.
class HostImageHold {
 public:
  HostImageHold(MemoryHost& host, MemoryImage& image) : host_(host), image_(image) {}
  ~HostImageHold() { host_.drop_image(image_); }
  HostImageHold(const HostImageHold&) = delete;
  HostImageHold& operator=(const HostImageHold&) = delete;

 private:
  MemoryHost& host_;
  MemoryImage& image_;
};

// One frame through the effects. Its host image goes with it, so that a host rendering frame
// after frame holds one frame's pixels, not all of them; the result takes the image's pixels
// rather than a copy, so that they are never held twice either.
ImageFile apply_to_frame(HostSession& session, const std::vector<std::string>& effects,
                         ImageFile file, const std::string& output);

// The effects on a caller's pixels: source and result each hold width x height pixels of channels
// floats, row after row from the top: 4 (R, G, B, A, premultiplied colour) or 3 (R, G, B, seen
// by the effectors as opaque, alpha 1, and given back without alpha, as an image file without
// alpha is read and written). They are copied once into the host's image and once out of it, so
// that the work holds one copy beside the caller's; source may be result. result is written only
// when every pass is done: on a refusal (an image without pixels among them) it is left as it
// was.
void apply_to_pixels(HostSession& session, const std::vector<std::string>& effects,
                     const float* source, float* result, int32_t width, int32_t height,
                     int channels, const std::string& output);
// The same into memory of the host's own: the host image's pixels are taken out of it without a
// copy (as apply_to_frame takes a frame's), so that the caller gets a result of its own without
// fresh memory to fill. width x height x channels floats.
std::vector<float> apply_to_new_pixels(HostSession& session,
                                       const std::vector<std::string>& effects, const float* source,
                                       int32_t width, int32_t height, int channels,
                                       const std::string& output);
// The first in place on four floats a pixel.
void apply_to_pixels(HostSession& session, const std::vector<std::string>& effects, float* rgba,
                     int32_t width, int32_t height, const std::string& output);

}  // namespace zeb::host
