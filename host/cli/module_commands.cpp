// zeb-host's commands about the module and files: info, info FILE and --version.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "host/app/module_info.hpp"
#include "host/app/standard_output.hpp"
#include "host/app/version_block.hpp"
#include "host/cli/command_line.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/console.hpp"
#include "host/files/image_info.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

// The module loaded as far as telling about itself: its exports and its get_info, with a host of
// its own that takes no part in any job.
struct ModuleAbout {
  explicit ModuleAbout(const GlobalOptions& global)
      : module(global.module_path),
        host({resource_dir_for_module(global.module_path), global.language}) {
    module.get_info(&info, &host, nullptr);
  }

  LoadedModule module;
  MemoryHost host;
  ModuleInfo info{};
};

// The version block beside the module; none when it cannot be read, and problem says why. A
// module without its version block still tells the rest.
std::optional<VersionBlock> version_block(const std::string& module_path, std::string& problem) {
  try {
    return read_version_block(version_block_path(resource_dir_for_module(module_path)));
  } catch (const std::runtime_error& error) {
    problem = error.what();
    return std::nullopt;
  }
}

void print_version_block(Console& console, const std::string& module_path) {
  std::string problem;
  const std::optional<VersionBlock> block = version_block(module_path, problem);
  if (!block) {
    std::printf("version block: none\n");
    console.note(problem);
    return;
  }
  std::printf("version block:\n");
  for (const auto& [key, value] : *block)
    std::printf("  %s: %s\n", printable(key).c_str(), printable(value).c_str());
}

}  // namespace

int run_info(const GlobalOptions& global) {
  Console console(global.quiet);
  ModuleAbout about(global);
  const ModuleInfo& info = about.info;
  std::printf("module: %s\n", printable(about.module.path()).c_str());
  std::printf("version: %d.%d.%d build %d (sdk build %d, host build %d)\n", info.major_version,
              info.minor_version, info.micro_version, info.build_number, info.sdk_build,
              info.host_build);
  std::printf("resident: %s\n", about.module.is_resident(nullptr, 0, &about.host) ? "yes" : "no");
  print_version_block(console, global.module_path);
  std::printf("interfaces:\n");
  for (const InterfaceListing& entry : list_interfaces(about.module, about.host)) {
    std::printf("  %-9s %d  %s  %s\n", entry.kind.c_str(), entry.index,
                uuid_to_text(entry.id).c_str(), printable(entry.name).c_str());
  }
  return 0;
}

int run_version(const GlobalOptions& global) {
  Console console(global.quiet);
  std::printf("zeb-host %s\n", ZEB_HOST_VERSION);
  flush_stdout();
  ModuleAbout about(global);
  const ModuleInfo& info = about.info;
  std::string name = "module", description;
  std::string problem;
  if (const std::optional<VersionBlock> block = version_block(global.module_path, problem)) {
    if (const std::string* product = find_version_item(*block, "ProductName")) name = *product;
    if (const std::string* text = find_version_item(*block, "FileDescription"))
      description = ": " + *text;
  } else {
    console.note(problem);
  }
  std::printf("%s %d.%d.%d build %d (sdk build %d)%s\n", printable(name).c_str(),
              info.major_version, info.minor_version, info.micro_version, info.build_number,
              info.sdk_build, printable(description).c_str());
  std::printf("module file: %s\n", printable(about.module.path()).c_str());
  return 0;
}

int run_image_info(const std::string& path) {
  std::fputs(describe_image_file(path).c_str(), stdout);
  return 0;
}

}  // namespace zeb::host
