// zeb-host's commands about the module and files: info, info FILE and --version.
#include <cstdio>
#include <stdexcept>

#include "host/app/module_info.hpp"
#include "host/app/standard_output.hpp"
#include "host/app/version_block.hpp"
#include "host/cli/command_line.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/console.hpp"
#include "host/files/image_info.hpp"

namespace zeb::host {
namespace {

void print_version_block(Console& console, const std::string& module_path) {
  try {
    const VersionBlock block =
        read_version_block(version_block_path(resource_dir_for_module(module_path)));
    std::printf("version block:\n");
    for (const auto& [key, value] : block) std::printf("  %s: %s\n", key.c_str(), value.c_str());
  } catch (const std::runtime_error& error) {
    // A module without its version block still lists its interfaces; the gap is reported.
    std::printf("version block: none\n");
    console.note(error.what());
  }
}

}  // namespace

int run_info(const GlobalOptions& global) {
  Console console(global.quiet);
  LoadedModule module(global.module_path);
  MemoryHost host({resource_dir_for_module(global.module_path), global.language});
  ModuleInfo info{};
  module.get_info(&info, &host, nullptr);
  std::printf("module: %s\n", module.path().c_str());
  std::printf("version: %d.%d.%d build %d (sdk build %d, host build %d)\n", info.major_version,
              info.minor_version, info.micro_version, info.build_number, info.sdk_build,
              info.host_build);
  std::printf("resident: %s\n", module.is_resident(nullptr, 0, &host) ? "yes" : "no");
  print_version_block(console, global.module_path);
  std::printf("interfaces:\n");
  for (const InterfaceListing& entry : list_interfaces(module, host)) {
    std::printf("  %-9s %d  %s  %s\n", entry.kind.c_str(), entry.index,
                uuid_to_text(entry.id).c_str(), entry.name.c_str());
  }
  return 0;
}

int run_version(const GlobalOptions& global) {
  Console console(global.quiet);
  std::printf("zeb-host %s\n", ZEB_HOST_VERSION);
  flush_stdout();
  LoadedModule module(global.module_path);
  MemoryHost host({resource_dir_for_module(global.module_path), global.language});
  ModuleInfo info{};
  module.get_info(&info, &host, nullptr);
  std::string name = "module", description;
  try {
    const VersionBlock block =
        read_version_block(version_block_path(resource_dir_for_module(global.module_path)));
    if (const std::string* product = find_version_item(block, "ProductName")) name = *product;
    if (const std::string* text = find_version_item(block, "FileDescription"))
      description = ": " + *text;
  } catch (const std::runtime_error& error) {
    console.note(error.what());
  }
  std::printf("%s %d.%d.%d build %d (sdk build %d)%s\n", name.c_str(), info.major_version,
              info.minor_version, info.micro_version, info.build_number, info.sdk_build,
              description.c_str());
  std::printf("module file: %s\n", module.path().c_str());
  return 0;
}

int run_image_info(const std::string& path) {
  std::fputs(describe_image_file(path).c_str(), stdout);
  return 0;
}

}  // namespace zeb::host
