// zeb-host psf: the bloom's point spread, as a picture and as figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/app/standard_output.hpp"
#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/psf_figures.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/camera_record.hpp"

namespace zeb::host {
namespace {

// The figures of a point spread made by point_spread with these optics; the kernel's size
// follows from the aperture picture the bloom samples, found beside the module.
PsfFigures point_spread_figures(HostSession& session, const ImageFile& spread,
                                const CameraOpticsRecord& optics) {
  // Measured around the centre pixel, e.g. (256, 256) in a 512x512 spread.
  PsfFigures figures = measure_point_spread(spread, spread.width / 2, spread.height / 2);
  // Other shapes return with the kernel sizes as measure_point_spread set them.
  if (optics.aperture_shape < 0 || optics.aperture_shape > 2) return figures;
  const ApertureSize aperture = aperture_picture_size(
      session.host().resources().settings().resource_dir, optics.aperture_shape);
  // Both kernel sides are figured against the image's shorter side.
  const int32_t smaller = std::min(spread.width, spread.height);
  figures.kernel_width = bloom_kernel_side(aperture.width, optics.f_value, smaller);
  figures.kernel_height = bloom_kernel_side(aperture.height, optics.f_value, smaller);
  return figures;
}

}  // namespace

int run_psf(const GlobalOptions& global, const PsfOptions& options) {
  // All values are checked before the output path and the session, so a bad value fails before any
  // session is made.
  const auto [width, height] = parse_size(options.size);
  if (options.crop < 0) throw std::runtime_error("--crop must not be negative");
  if (!(options.decades > 0) || !std::isfinite(options.decades))
    throw std::runtime_error("--decades must be a positive number");
  check_writable_image_path(options.output);
  CommandSession command(global);
  // A scene of one camera with camera 0 active, as scene_new_problem allows.
  HostSession& session = command.jobs.session_for(make_scene(1, 0));
  const ImageFile spread = point_spread(session, width, height, options.optics, options.output);
  write_point_spread(command.console, options.output, spread, options.crop, options.decades);
  // The optics are read back from camera 0's stored record rather than taken from options.optics.
  const CameraOpticsRecord optics = stored_optics(record_bytes(session.scene().camera(0).streams));
  const PsfFigures figures = point_spread_figures(session, spread, optics);
  std::fputs(format_psf_figures(figures).c_str(), stdout);
  // Flushed first so the figures on stdout come out ahead of the note on stderr.
  flush_stdout();
  // Either kernel side past the matching image side triggers the note, e.g. a 600-pixel kernel in
  // a 512-wide image.
  if (figures.kernel_width > width || figures.kernel_height > height)
    command.console.note(
        "the kernel is larger than the image: the light it spreads past the border is "
        "folded back in, so the radii come out short");
  command.jobs.check_references();
  return 0;
}

}  // namespace zeb::host
