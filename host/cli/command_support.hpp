// What more than one family of zeb-host's commands uses: the console and module session of a
// command, and the point spread of the bloom, which psf measures and the demo pictures.
#pragma once

#include <cstdint>
#include <string>

#include "host/app/host_session.hpp"
#include "host/cli/console.hpp"
#include "host/cli/options.hpp"
#include "host/files/image_file.hpp"
#include "host/jobs/job_session.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::host {

// The console of one command, and the jobs' session reporting on it; the module is loaded when a
// job first needs it.
struct CommandSession {
  explicit CommandSession(const GlobalOptions& global)
      : console(global.quiet), jobs(global.module_path, global.language, console) {}

  Console console;
  JobSession jobs;
};

// One bright pixel at the centre of a black image, bloomed with the given optics on the first
// camera of the session's scene, for output.
ImageFile point_spread(HostSession& session, int32_t width, int32_t height,
                       const OpticsAnswers& optics, const std::string& output);
// The spread written to path: the centred square of side crop (0: all of it), log-scaled over
// decades for 8/16-bit formats.
void write_point_spread(JobReport& report, const std::string& path, ImageFile image, int32_t crop,
                        double decades);
// The log-scaled picture of a point-spread image: per channel 1 + log10(v / peak) / decades,
// clamped to 0..1, the peak taken over all three channels.
void log_scale(ImageFile& image, double decades);
// The centred square of side (at most the image's sides); an odd margin leaves the extra
// column or row on the left or top.
ImageFile crop_centre(const ImageFile& image, int32_t side);

}  // namespace zeb::host
