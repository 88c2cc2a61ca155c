// What the zeb-host commands share: the session of a command, and the checks, locks and
// reported reading and writing of its files.
#pragma once

#include <string>

#include "host/app/host_session.hpp"
#include "host/cli/console.hpp"
#include "host/cli/options.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"

namespace zeb::host {

// The session of one command, reporting on the console: the module's lines on stdout unless
// quiet, passes on the progress line.
struct Session : HostSession {
  Session(const GlobalOptions& global, Console& console)
      : HostSession(global.module_path, global.language) {
    set_report(&console);
  }
};

void refuse_same_file(const std::string& input, const std::string& output, bool overwrite);

// A scene that will be written back must be replaceable: checked before any work is done.
void check_scene_writable(const std::string& path);

// A scene edit: locked before reading, until saved. Waiting is announced on stderr.
SceneEdit edit_scene(Console& console, const std::string& path);

ImageFile read_image(Console& console, const std::string& path, const ReadOptions& options = {});

void write_image(Console& console, const std::string& path, const ImageFile& image,
                 const WriteOptions& options = {});

}  // namespace zeb::host
