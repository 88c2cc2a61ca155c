// The zeb-host commands behind the command line: each takes its parsed options, calls the jobs
// below the command line (host/jobs) or reads what it prints, reports its result on stdout and its
// problems as std::runtime_error (one line naming the file and the problem), and leaves every file
// it was given unchanged when it fails. One file per family: apply_command.cpp,
// scene_commands.cpp, module_commands.cpp, psf_command.cpp, demo_command.cpp.
#pragma once

#include <string>

#include "host/cli/options.hpp"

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

}  // namespace zeb::host
