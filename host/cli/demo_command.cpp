// zeb-host demo: a synthetic night scene through the module, and the pictures of it.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/compare_picture.hpp"
#include "host/cli/demo_scene.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/apply_job.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace fs = std::filesystem;

// Writes input.exr, bloom.exr, bloom_tonemap.png, compare.png and one psf picture for each of
// shapes 0 to 2 into options.dir. All of them go through one session set to shape 1 at F 8, and it
// returns 0.
int run_demo(const GlobalOptions& global, const DemoOptions& options) {
  constexpr int32_t WIDTH = 1920, HEIGHT = 1080;
  constexpr double F_VALUE = 8.0;
  std::error_code error;
  // Errors go into error rather than being thrown, and is_directory then decides: a folder that
  // already exists passes, and a file in the way is refused.
  fs::create_directories(options.dir, error);
  if (!fs::is_directory(options.dir, error))
    throw std::runtime_error(options.dir + ": cannot make the folder");
  const auto path = [&options](const char* name) {
    return (fs::path(options.dir) / name).string();
  };

  CommandSession command(global);
  Console& console = command.console;
  HostSession& session = command.jobs.session_for(make_scene(1, 0));
  OpticsAnswers optics;
  optics.shape = 1;
  optics.f_value = F_VALUE;
  set_optics(session, 0, optics, "the demo scene");

  console.note("making the night scene, " + std::to_string(WIDTH) + "x" + std::to_string(HEIGHT));
  ImageFile scene = make_night_scene(WIDTH, HEIGHT);
  write_image(console, path("input.exr"), scene);

  // An untouched copy of the scene, hosted again further down for the tonemap-only half of
  // compare.png.
  ImageFile plain = scene;
  MemoryImage& bloomed = host_image(session, scene, path("bloom.exr"), {BLOOM_EFFECT});
  apply_effects(session, bloomed, {BLOOM_EFFECT}, path("bloom.exr"));
  write_image(console, path("bloom.exr"), image_from(bloomed, plain, path("bloom.exr")));
  // Tonemap runs on the same hosted image as the bloom, so bloom_tonemap.png is bloom, then
  // tonemap.
  apply_effects(session, bloomed, {TONEMAP_EFFECT}, path("bloom_tonemap.png"));
  const ImageFile with_bloom = image_from(bloomed, plain, path("bloom_tonemap.png"));
  write_image(console, path("bloom_tonemap.png"), with_bloom);

  // A second hosted image from the unbloomed copy, given tonemap alone, for the other half of the
  // comparison.
  MemoryImage& tonemapped = host_image(session, plain, path("compare.png"), {TONEMAP_EFFECT});
  apply_effects(session, tonemapped, {TONEMAP_EFFECT}, path("compare.png"));
  const std::optional<std::string> font = label_font();
  const ComparePicture compare =
      compare_picture(image_from(tonemapped, with_bloom, path("compare.png")), "tonemap only",
                      with_bloom, "bloom, then tonemap", 4, font);
  // A missing font does not stop the demo; the picture is written without labels.
  if (!compare.labelled)
    console.note(
        "no font found for the labels of compare.png (Debian: fonts-dejavu-core); left unlabelled");
  write_image(console, path("compare.png"), compare.image);

  // The pictures of the point spread at the scene's pixel pitch: the kernel depends on the
  // image's smaller side only, so a square of that side gives the same one.
  for (int32_t shape = 0; shape < 3; ++shape) {
    // Each of shapes 0, 1 and 2 gets fresh optics at the same F-value as the scene.
    OpticsAnswers psf_optics;
    psf_optics.shape = shape;
    psf_optics.f_value = F_VALUE;
    const std::string name = std::string("psf_") + shape_name(shape) + ".png";
    write_point_spread(console, path(name.c_str()),
                       point_spread(session, HEIGHT, HEIGHT, psf_optics, path(name.c_str())), 256,
                       6.0);
  }
  // Checked last, once every picture has been written.
  command.jobs.check_references();
  return 0;
}

}  // namespace zeb::host
