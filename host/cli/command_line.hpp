// The zeb-host command line: the commands, their options and help texts, parsed into the option
// structs of one command. Parsing runs nothing: no file is opened and no module is loaded, so
// main() decides what to run, and the parser can be fuzzed on its own.
#pragma once

#include <stdexcept>
#include <string>

#include "host/app/host_defaults.hpp"
#include "host/cli/options.hpp"

namespace zeb::host {

// Exit statuses, as --help and the README tell them.
inline constexpr int EXIT_DONE = 0;           // done; a cancelled dialog too
inline constexpr int EXIT_FAILED = 1;         // a file, the module, an "[error] " line
inline constexpr int EXIT_USAGE = 2;          // the command line means nothing runnable
inline constexpr int EXIT_INTERRUPTED = 130;  // SIGINT; 143 for SIGTERM (128 + the signal)

inline constexpr const char* ZEB_HOST_VERSION = "1.0.0";

enum class Command {
  help,  // print CommandLine::text on stdout
  version,
  info,
  apply,
  camera_options,
  delete_attributes,
  scene_new,
  scene_show,
  psf,
  demo,
};

struct CommandLine {
  Command command = Command::help;
  GlobalOptions global;
  std::string text;        // help: the help of the command asked about
  std::string scene_path;  // delete-attributes, scene show
  std::string image_path;  // info FILE
  ApplyOptions apply;
  CameraOptionsOptions camera_options;
  SceneNewOptions scene_new;
  PsfOptions psf;
  DemoOptions demo;
};

// What the command line falls back on, found outside it.
struct CommandLineDefaults {
  std::string module_path;      // --module when not given
  std::string language = "en";  // --lang when not given; see language_from_environment
};

// One line saying what is wrong with the command line (without "zeb-host: " in front), and where
// to read more.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws UsageError for anything that names no runnable command: an unknown command or option, a
// missing argument, a value of the wrong kind or out of range. --help answers Command::help with
// the help text of the command it follows.
CommandLine parse_command_line(int argc, const char* const* argv,
                               const CommandLineDefaults& defaults);

}  // namespace zeb::host
