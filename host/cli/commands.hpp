// The zeb-host commands behind the command line: each takes its parsed options, reports its
// result on stdout and its problems as std::runtime_error (one line naming the file and the
// problem), and leaves every file it was given unchanged when it fails.
#pragma once

#include <cstdint>
#include <string>

#include "host/app/host_session.hpp"
#include "host/cli/console.hpp"
#include "host/cli/options.hpp"
#include "host/files/image_file.hpp"

namespace zeb::host {

// info: the module's file, version, version block and interfaces.
int run_info(const GlobalOptions& global);
// --version: zeb-host's version, then the module's identity and version from its get_info and
// its version block.
int run_version(const GlobalOptions& global);

// Exit status 1 when a frame of a sequence failed.
int run_apply(const GlobalOptions& global, const ApplyOptions& options);
int run_camera_options(const GlobalOptions& global, const CameraOptionsOptions& options);
int run_delete_attributes(const GlobalOptions& global, const std::string& scene_path);
int run_scene_new(const SceneNewOptions& options);
int run_scene_show(const std::string& path);
// info FILE: what an image file holds: parts, windows, layers, channels and their data types.
int run_image_info(const std::string& path);
// Writes the picture, then prints the figures of the spread (psf_figures.hpp) on stdout after
// the module's lines.
int run_psf(const GlobalOptions& global, const PsfOptions& options);
int run_demo(const GlobalOptions& global, const DemoOptions& options);

// The psf's pieces, shared with the demo.
// One bright pixel at the centre of a black image, bloomed with the given optics, for output.
ImageFile point_spread(HostSession& session, int32_t width, int32_t height,
                       const OpticsAnswers& optics, const std::string& output);
void write_point_spread(Console& console, const std::string& path, ImageFile image, int32_t crop,
                        double decades);
// The log-scaled picture of a point-spread image: per channel 1 + log10(v / peak) / decades,
// clamped to 0..1, the peak taken over all three channels.
void log_scale(ImageFile& image, double decades);
ImageFile crop_centre(const ImageFile& image, int32_t side);

}  // namespace zeb::host
