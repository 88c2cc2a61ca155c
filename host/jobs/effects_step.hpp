// The effects run on an image held in memory: the step apply takes for a file and a sequence
// for each of its frames.
#pragma once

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

// The image as the effectors see it, made for the effects that will make output.
MemoryImage& host_image(HostSession& session, ImageFile& file, const std::string& output,
                        const std::vector<std::string>& effects);

// Runs the effects in order on image; a pass that reports an "[error] " line stops the chain,
// and the refusal quotes that line.
void apply_effects(HostSession& session, MemoryImage& image,
                   const std::vector<std::string>& effects, const std::string& output);

// The host image's pixels with like's description, to be written to output.
ImageFile image_from(const MemoryImage& image, const ImageFile& like, const std::string& output);

// One frame of a sequence through the effects. Its host image goes with it, so that a host
// rendering frame after frame holds one frame's pixels, not all of them; the result takes the
// image's pixels rather than a copy, so that they are never held twice either.
ImageFile apply_to_frame(HostSession& session, const std::vector<std::string>& effects,
                         ImageFile file, const std::string& output);

}  // namespace zeb::host
