#include "host/cli/command_support.hpp"

#include <stdexcept>
#include <vector>

#include "host/files/atomic_file.hpp"
#include "host/files/file_checks.hpp"

namespace zeb::host {

void refuse_same_file(const std::string& input, const std::string& output, bool overwrite) {
  if (!overwrite && same_file(input, output))
    throw std::runtime_error(output + ": is the input file too; give --overwrite to replace it");
}

void check_scene_writable(const std::string& path) { check_replaceable(path); }

SceneEdit edit_scene(Console& console, const std::string& path) {
  return SceneEdit(path, DEFAULT_LOCK_WAIT,
                   [&console](const std::string& text) { console.note(text); });
}

ImageFile read_image(Console& console, const std::string& path, const ReadOptions& options) {
  console.progress().start("reading " + path);
  ImageFile image = read_image_file(path, options);
  console.progress().stop();
  return image;
}

void write_image(Console& console, const std::string& path, const ImageFile& image,
                 const WriteOptions& options) {
  console.progress().start("writing " + path);
  const std::vector<std::string> notes = write_image_file(path, image, options);
  console.progress().stop();
  for (const std::string& text : notes) console.note(text);
  console.note("wrote " + path);
}

}  // namespace zeb::host
