// libFuzzer target for zeb-host's command-line parser. The input is split at NUL bytes into
// arguments. Any command line either parses into one command or is refused with a UsageError;
// nothing else may escape (CLI11's own errors included), and what parses is complete.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/cli/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"zeb-host"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(current);
  if (args.size() > 64) return 0;
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  zeb::host::CommandLine line;
  try {
    line = zeb::host::parse_command_line(static_cast<int>(args.size()), argv.data(),
                                         {"/opt/zeb/zeb_camera.x64.so", "en"});
  } catch (const zeb::host::UsageError& error) {
    const std::string text = error.what();
    // One line, as main() prints it.
    if (text.empty() || text.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  using zeb::host::Command;
  if (line.global.language != "en" && line.global.language != "ja") std::abort();
  if (line.global.module_path.empty()) std::abort();
  if (line.command == Command::help && line.text.empty()) std::abort();
  // Every file argument names something: an empty name is a usage error.
  if (line.command == Command::apply && (line.apply.input.empty() || line.apply.output.empty()))
    std::abort();
  if ((line.command == Command::delete_attributes || line.command == Command::scene_show) &&
      line.scene_path.empty())
    std::abort();
  if ((line.command == Command::camera_options && line.camera_options.scene_path.empty()) ||
      (line.command == Command::scene_new && line.scene_new.path.empty()) ||
      (line.command == Command::psf && line.psf.output.empty()) ||
      (line.command == Command::demo && line.demo.dir.empty()))
    std::abort();
  if (line.command == Command::psf && (line.psf.crop < 0 || !(line.psf.decades > 0))) std::abort();
  return 0;
}
