// zeb-host: the reference host. It loads zeb_camera.x64.so through its six exports and drives it
// as the application does. The module's message window goes to stdout, one line per message;
// the host's own diagnostics go to stderr. The command line is parsed in host/cli/command_line.*,
// the commands are declared in host/cli/commands.hpp (one file each family, over the jobs of
// host/jobs); this file only runs the one asked for and turns its outcome into the exit status.
//
// Everything zeb-host prints of its own goes through printable() (host/files/message_text.hpp):
// names from files and from the command line are shown escaped, never as terminal commands. The
// module's lines on stdout are passed on as the module sent them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "host/app/standard_output.hpp"
#include "host/cli/command_line.hpp"
#include "host/cli/commands.hpp"
#include "host/files/temp_registry.hpp"
#include "host/files/message_text.hpp"

namespace {

using namespace zeb::host;

// Job launchers and daemons may start zeb-host with stdin, stdout or stderr closed. The next file
// opened would then take that number: the module's lines, or zeb-host's messages, would be
// written into an output's temporary and renamed into place with it. So each one closed is
// opened on /dev/null before anything else can open a file. False when that cannot be done.
bool open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since those below it are open by now.
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

// A help text escaped line by line: its defaults show paths found on this machine.
void print_help(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::fputs(printable(text.substr(begin, end - begin)).c_str(), stdout);
    if (end < text.size()) std::fputc('\n', stdout);
    begin = end + 1;
  }
}

// The module zeb-host loads by default: beside itself, else in the installation it belongs to
// (PREFIX/bin/zeb-host).
std::string module_beside_program() {
  // Runs before any refusal can be printed: nothing here may throw.
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path dir = error ? std::filesystem::path(".") : exe.parent_path();
  return default_module_path(dir, dir / "..");
}

int run(const CommandLine& line) {
  switch (line.command) {
    case Command::help:
      print_help(line.text);
      return EXIT_DONE;
    case Command::version:
      return run_version(line.global);
    case Command::info:
      return line.image_path.empty() ? run_info(line.global) : run_image_info(line.image_path);
    case Command::apply:
      return run_apply(line.global, line.apply);
    case Command::camera_options:
      return run_camera_options(line.global, line.camera_options);
    case Command::delete_attributes:
      return run_delete_attributes(line.global, line.scene_path);
    case Command::scene_new:
      return run_scene_new(line.scene_new);
    case Command::scene_show:
      return run_scene_show(line.scene_path);
    case Command::psf:
      return run_psf(line.global, line.psf);
    case Command::demo:
      return run_demo(line.global, line.demo);
  }
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!open_closed_standard_streams()) {
    // stderr may be one of those left closed: this line may go nowhere, the status stays.
    std::fprintf(stderr, "zeb-host: /dev/null: cannot open it for a closed standard stream: %s\n",
                 std::strerror(errno));
    return EXIT_FAILED;
  }
  install_exit_handlers();
  defer_broken_pipe();
  CommandLine line;
  try {
    line = parse_command_line(argc, argv, {module_beside_program(), language_from_environment()});
  } catch (const UsageError& error) {
    std::fprintf(stderr, "zeb-host: %s\n", printable(error.what()).c_str());
    return EXIT_USAGE;
  }
  try {
    const int status = run(line);
    // What a command printed must have reached stdout: a full disk or a quota behind it
    // is a failure, not a done.
    if (const int reason = stdout_failure(); reason != 0) {
      end_by_broken_pipe();
      std::fprintf(stderr, "zeb-host: stdout: %s\n",
                   reason > 0 ? std::strerror(reason) : "the output could not be written");
      return EXIT_FAILED;
    }
    return status;
  } catch (const std::bad_alloc&) {
    // Each step names its file when it runs out; this is the last resort.
    std::fprintf(stderr, "zeb-host: not enough memory\n");
    return EXIT_FAILED;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "zeb-host: %s\n", printable(error.what()).c_str());
    return EXIT_FAILED;
  } catch (...) {
    std::fprintf(stderr, "zeb-host: failed for a reason the module did not name\n");
    return EXIT_FAILED;
  }
}
