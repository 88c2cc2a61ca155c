// zeb-host psf: the bloom's point spread, as a picture and as figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/app/resource_image.hpp"
#include "host/app/standard_output.hpp"
#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/psf_figures.hpp"
#include "host/jobs/camera_record.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace {

constexpr const char* APERTURE_RESOURCES[] = {"IMG_CIRCLE", "IMG_HEXAGON", "IMG_HEPTAGON"};

// The figures of a point spread made by point_spread with these optics; the kernel's size
// follows from the aperture picture the bloom samples, found beside the module.
PsfFigures point_spread_figures(HostSession& session, const ImageFile& spread,
                                const StoredOptics& optics) {
  PsfFigures figures = measure_point_spread(spread, spread.width / 2, spread.height / 2);
  if (optics.shape < 0 || optics.shape > 2) return figures;
  RefLedger scratch;
  const std::unique_ptr<MemoryImage> aperture =
      read_resource_image(scratch, session.host().resources().settings().resource_dir + "/TARGA/" +
                                       APERTURE_RESOURCES[optics.shape] + ".tga");
  const int32_t smaller = std::min(spread.width, spread.height);
  figures.kernel_width = bloom_kernel_side(aperture->width(), optics.f_value, smaller);
  figures.kernel_height = bloom_kernel_side(aperture->height(), optics.f_value, smaller);
  return figures;
}

}  // namespace

ImageFile point_spread(HostSession& session, int32_t width, int32_t height,
                       const OpticsAnswers& optics, const std::string& output) {
  if (optics.any()) set_optics(session, 0, optics, "the point-spread scene");
  const std::vector<std::string> effects{BLOOM_EFFECT};
  ImageFile file =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&] { return make_image(width, height); });
  float* centre = &file.rgba[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];
  centre[0] = centre[1] = centre[2] = 1.0f;
  MemoryImage& image = host_image(session, file, output, effects);
  apply_effects(session, image, effects, output);
  return image_from(image, file, output);
}

void write_point_spread(Console& console, const std::string& path, ImageFile image, int32_t crop,
                        double decades) {
  if (crop > 0) image = crop_centre(image, crop);
  WriteOptions options;
  if (!writes_float(path)) {
    log_scale(image, decades);
    options.display_referred = true;
  }
  write_image(console, path, image, options);
}

void log_scale(ImageFile& image, double decades) {
  float peak = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    peak = std::max({peak, image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const float value = image.rgba[i + c];
      const double level = value > 0 && peak > 0 ? 1.0 + std::log10(value / peak) / decades : 0.0;
      image.rgba[i + c] = static_cast<float>(std::clamp(level, 0.0, 1.0));
    }
    image.rgba[i + 3] = 1.0f;
  }
}

ImageFile crop_centre(const ImageFile& image, int32_t side) {
  const int32_t width = std::min(side, image.width), height = std::min(side, image.height);
  const int32_t x0 = image.width / 2 - width / 2, y0 = image.height / 2 - height / 2;
  ImageFile out = make_image(width, height);
  for (int32_t y = 0; y < height; ++y)
    std::copy_n(&image.rgba[(static_cast<std::size_t>(y0 + y) * image.width + x0) * 4],
                static_cast<std::size_t>(width) * 4,
                &out.rgba[static_cast<std::size_t>(y) * width * 4]);
  return out;
}

int run_psf(const GlobalOptions& global, const PsfOptions& options) {
  const auto [width, height] = parse_size(options.size);
  if (options.crop < 0) throw std::runtime_error("--crop must not be negative");
  if (!(options.decades > 0) || !std::isfinite(options.decades))
    throw std::runtime_error("--decades must be a positive number");
  check_writable_image_path(options.output);
  Console console(global.quiet);
  Session session(global, console);
  session.scene().add_camera("camera 1");
  const ImageFile spread = point_spread(session, width, height, options.optics, options.output);
  write_point_spread(console, options.output, spread, options.crop, options.decades);
  const StoredOptics optics = stored_optics(record_bytes(session.scene().camera(0)));
  const PsfFigures figures = point_spread_figures(session, spread, optics);
  std::fputs(format_psf_figures(figures).c_str(), stdout);
  flush_stdout();
  if (figures.kernel_width > width || figures.kernel_height > height)
    console.note(
        "the kernel is larger than the image: the light it spreads past the border is "
        "folded back in, so the radii come out short");
  session.check_references();
  return 0;
}

}  // namespace zeb::host
