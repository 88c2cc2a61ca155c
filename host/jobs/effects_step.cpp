#include "host/jobs/effects_step.hpp"

#include <OpenImageIO/strutil.h>

#include "host/jobs/bloom_kernel.hpp"
#include "host/jobs/camera_record.hpp"

namespace zeb::host {
namespace {

// What the host can add to the bloom's "[error] Invalid F-value.": the same line stands for an
// F-value that is no F-number and for one whose kernel would be too large for this image, and
// the user can act only once told which.
std::string explained_refusal(HostSession& session, const std::string& effect,
                              const MemoryImage& image) {
  if (effect != BLOOM_EFFECT || session.error_line() != "[error] Invalid F-value.") return "";
  MemoryScene& scene = session.scene();
  if (scene.active_index < 0 || scene.active_index >= scene.size()) return "";
  const CameraOpticsRecord record =
      stored_optics(record_bytes(scene.camera(scene.active_index).streams));
  const std::string reason = f_value_refusal_reason(
      record, image.width(), image.height(), session.host().resources().settings().resource_dir);
  return reason.empty() ? "" : " (" + reason + ")";
}

}  // namespace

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
  std::vector<float>().swap(file.rgba);
  return image;
}

void apply_effects(HostSession& session, MemoryImage& image,
                   const std::vector<std::string>& effects, const std::string& output) {
  for (const std::string& effect : effects) {
    bool done = false;
    try {
      done = session.apply_effect(effect, image);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(output + ": not written: " + error.what());
    } catch (const std::bad_alloc&) {
      throw std::runtime_error(output + ": not written: not enough memory for the " + effect);
    }
    if (!done)
      throw std::runtime_error(output + ": not written: the " + effect +
                               " effector reported an error: " + session.error_line() +
                               explained_refusal(session, effect, image));
  }
}

ImageFile image_from(const MemoryImage& image, const ImageFile& like, const std::string& output) {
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
  MemoryImage& image = host_image(session, file, output, effects);
  const HostImageHold hold(host, image);
  apply_effects(session, image, effects, output);
  file.rgba = image.take_pixels();
  return file;
}

void apply_to_pixels(HostSession& session, const std::vector<std::string>& effects, float* rgba,
                     int32_t width, int32_t height, const std::string& output) {
  if (width < 1 || height < 1)
    throw std::runtime_error(output + ": not written: the image has no pixels (" +
                             std::to_string(width) + "x" + std::to_string(height) + ")");
  MemoryHost& host = session.host();
  host.messages.clear();
  host.calls.clear();
  MemoryImage& image =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&]() -> MemoryImage& { return host.make_image(width, height, rgba); });
  const HostImageHold hold(host, image);
  apply_effects(session, image, effects, output);
  image.copy_pixels_to(rgba);
}

}  // namespace zeb::host
