// zeb-host: the reference host. It loads zeb_camera.x64.so through its six exports and drives it
// as the application does. The module's message window goes to stdout, one line per message;
// the host's own diagnostics go to stderr. The commands live in host/cli/commands.*; this file only
// wires them to the command line.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/app/memory_host.hpp"
#include "host/app/module_info.hpp"
#include "host/app/module_loader.hpp"
#include "host/app/version_block.hpp"
#include "host/cli/commands.hpp"

namespace {

using namespace zeb::host;

std::string default_module_path() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path dir = error ? std::filesystem::current_path() : exe.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "zeb_camera.x64.so", dir / ".." / "lib" / "zeb-camera" / "zeb_camera.x64.so"}) {
    if (std::filesystem::exists(candidate)) return candidate.string();
  }
  return (dir / "zeb_camera.x64.so").string();
}

int run_info(const GlobalOptions& options) {
  LoadedModule module(options.module_path);
  MemoryHost host({resource_dir_for_module(options.module_path), options.language});
  ModuleInfo info{};
  module.get_info(&info, &host, nullptr);
  std::printf("module: %s\n", module.path().c_str());
  std::printf("version: %d.%d.%d build %d (sdk build %d, host build %d)\n", info.major_version,
              info.minor_version, info.micro_version, info.build_number, info.sdk_build,
              info.host_build);
  std::printf("resident: %s\n", module.is_resident(nullptr, 0, &host) ? "yes" : "no");
  // A module without its version block still lists its interfaces; the gap is reported.
  try {
    const VersionBlock block =
        read_version_block(version_block_path(resource_dir_for_module(options.module_path)));
    std::printf("version block:\n");
    for (const auto& [key, value] : block) std::printf("  %s: %s\n", key.c_str(), value.c_str());
  } catch (const std::runtime_error& error) {
    std::printf("version block: none\n");
    std::fprintf(stderr, "zeb-host: %s\n", error.what());
  }
  std::printf("interfaces:\n");
  for (const InterfaceListing& entry : list_interfaces(module, host)) {
    std::printf("  %-9s %d  %s  %s\n", entry.kind.c_str(), entry.index,
                uuid_to_text(entry.id).c_str(), entry.name.c_str());
  }
  return 0;
}

const char* const IMAGE_FORMATS =
    "Image files: OpenEXR, Radiance HDR, TIFF, PNG, JPEG and the other formats OpenImageIO\n"
    "knows, chosen by the file extension. `zeb-host info FILE` lists a file's parts, windows,\n"
    "layers, channels and data types.\n"
    "Layers: the effectors work on the R, G, B (and A) of one layer: --layer NAME takes the\n"
    "channels NAME.R, NAME.G, NAME.B (NAME.A), or a grey NAME.Y. Without it: the channels named\n"
    "R, G, B (A); else the one layer that has R, G and B (several are refused, listed); else a\n"
    "grey channel Y or a single channel. The output keeps every channel of the input under its\n"
    "own name, in its order, with its own data type; only the layer's channels change.\n"
    "Parts: --part N (from 0) or --part NAME picks the part (EXR part, TIFF page); default: the\n"
    "first part that has the layer. The other parts are written back unchanged when the output\n"
    "format holds several (EXR, TIFF); else they are left out, and zeb-host says so.\n"
    "Windows: the frame is the display window. A region render (data window inside it) is\n"
    "bloomed as part of the whole frame, with black around it; the output keeps the data and\n"
    "display windows. Overscan beyond the display window is written back as it was: the pass\n"
    "sees the frame only, at the frame's pixel pitch.\n"
    "Alpha: the effectors work on premultiplied colour. Straight files (PNG, TIFF marked\n"
    "unassociated) are premultiplied on reading and divided again on writing; EXR stays\n"
    "premultiplied. A pixel with alpha 0 keeps its colour; formats without alpha get the image\n"
    "over black.\n"
    "Coding: float channels carry linear values as they are, unclamped; 8- and 16-bit colour is\n"
    "decoded from sRGB and encoded to sRGB, clamped to 0..1. -d uint8|uint16|half|float sets the\n"
    "channel type of every part of the output (default: each channel's own where the format\n"
    "holds it, else the format's own: 8 bits for PNG and JPEG, float for EXR). A same-format\n"
    "output keeps the input's compression; --compression NAME picks another (EXR: none, rle,\n"
    "zips, zip, piz, pxr24, b44, b44a, dwaa, dwab; TIFF: none, lzw, zip, packbits, ccittrle;\n"
    "JPEG: jpeg:QUALITY). Metadata is kept where the output format holds it. Outputs are\n"
    "written whole or not at all.";

const char* const SCENE_FILES =
    "Scene files are JSON: a format version, the cameras in order with their names, the active\n"
    "camera's index, and each camera's attribute streams as hexadecimal bytes. Unknown members\n"
    "are kept; scenes are rewritten whole or not at all.";

// A shape option: the name as typed, checked, turned into its number later.
CLI::Option* add_shape(CLI::App& command, std::string& shape) {
  return command.add_option("--shape", shape, "Aperture shape: circle, hexagon or heptagon")
      ->check(CLI::IsMember({"circle", "hexagon", "heptagon"}));
}

CLI::Option* add_f_value(CLI::App& command, std::optional<double>& f_value) {
  return command.add_option("--f-value", f_value, "F-number of the lens, e.g. 5.6")
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              std::size_t used = 0;
              const double value = std::stod(text, &used);
              if (used == text.size() && std::isfinite(value)) return std::string();
            } catch (const std::exception&) {
            }
            return "not a number: " + text;
          },
          "NUMBER"));
}

void fill_optics(OpticsAnswers& optics, const std::string& shape,
                 const std::optional<double>& f_value) {
  if (!shape.empty()) optics.shape = parse_shape(shape);
  optics.f_value = f_value;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "zeb-host: the reference host for the zeb camera module. It loads the module through its\n"
      "six exports and drives it as the 3D application does. The module's message window goes\n"
      "to stdout, one line per message exactly as sent; zeb-host's own messages go to stderr.\n"
      "Camera indices count from 0."};
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions options;
  options.module_path = default_module_path();
  app.add_option("--module", options.module_path, "Path of zeb_camera.x64.so")
      ->capture_default_str();
  app.add_option("--lang", options.language, "User-interface language of the names and dialog")
      ->check(CLI::IsMember({"en", "ja"}))
      ->capture_default_str();

  std::string info_file;
  CLI::App* info = app.add_subcommand(
      "info",
      "List the module's interfaces: kind, index, identifier and display name; with FILE, "
      "what an image file holds");
  info->add_option("FILE", info_file,
                   "Image file to list: parts, windows, alpha, layers, channels, data types");

  ApplyOptions apply;
  std::string apply_shape;
  std::optional<double> apply_f_value;
  std::optional<int32_t> apply_camera;
  CLI::App* apply_cmd = app.add_subcommand(
      "apply", "Run the module's effectors on an image file, as after a rendering");
  apply_cmd->add_option("INPUT", apply.input, "Image to process")->required();
  apply_cmd->add_option("-o,--output", apply.output, "Where to write the result")->required();
  apply_cmd
      ->add_option("--effect", apply.effects,
                   "Effector to run: bloom or tonemap; repeat for several, run in the order "
                   "given (default: bloom, then tonemap)")
      ->check(CLI::IsMember({"bloom", "tonemap"}))
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  apply_cmd->add_option("--scene", apply.scene_path,
                        "Scene file to render with (default: one camera without settings); "
                        "saved again when --shape or --f-value change it");
  apply_cmd->add_option("--camera", apply_camera,
                        "Camera that renders (default: the scene's active one); --shape and "
                        "--f-value are stored on it");
  add_shape(*apply_cmd, apply_shape);
  add_f_value(*apply_cmd, apply_f_value);
  apply_cmd->add_flag("--overwrite", apply.overwrite, "Allow OUTPUT to be the INPUT file");
  apply_cmd->add_option("--layer", apply.read.layer,
                        "Layer of INPUT to work on, e.g. ViewLayer.Combined (channels NAME.R, "
                        "NAME.G, NAME.B, NAME.A)");
  apply_cmd->add_option("--part", apply.read.part,
                        "Part of INPUT to work on: its index from 0 or its name");
  std::string apply_data_type;
  apply_cmd
      ->add_option("-d,--data-type", apply_data_type,
                   "Channel type of OUTPUT: uint8, uint16, half or float")
      ->check(CLI::IsMember({"uint8", "uint16", "half", "float"}));
  apply_cmd->add_option("--compression", apply.write.compression,
                        "Compression of OUTPUT, e.g. zip, piz, dwaa:45 (EXR), lzw (TIFF)");
  apply_cmd->footer(std::string("--shape and --f-value are entered in the module's camera options "
                                "dialog before the effectors run.\n") +
                    IMAGE_FORMATS);

  CameraOptionsOptions camera_options;
  std::string options_shape;
  std::optional<double> options_f_value;
  CLI::App* options_cmd = app.add_subcommand(
      "camera-options", "Open the module's camera options dialog on a camera of a scene file");
  options_cmd->add_option("SCENE", camera_options.scene_path, "Scene file")->required();
  options_cmd->add_option("--camera", camera_options.camera,
                          "Camera to edit (default: the scene's active one)");
  CLI::Option* options_shape_opt = add_shape(*options_cmd, options_shape);
  CLI::Option* options_f_opt = add_f_value(*options_cmd, options_f_value);
  CLI::Option* cancel_opt =
      options_cmd->add_flag("--cancel", camera_options.cancel, "Cancel the dialog");
  CLI::Option* interactive_opt = options_cmd->add_flag(
      "--interactive", camera_options.interactive,
      "Show the dialog on the terminal and ask for the answers (prompts on stderr)");
  cancel_opt->excludes(options_shape_opt)->excludes(options_f_opt)->excludes(interactive_opt);
  interactive_opt->excludes(options_shape_opt)->excludes(options_f_opt);
  options_cmd->footer(
      "The dialog opens with the values of the scene's active camera, as the module fills it;\n"
      "what is not given is confirmed as shown. The scene is saved when the dialog is confirmed.");

  std::string delete_scene;
  CLI::App* delete_cmd =
      app.add_subcommand("delete-attributes",
                         "Run the module's command that removes the camera settings from every "
                         "camera of a scene file");
  delete_cmd->add_option("SCENE", delete_scene, "Scene file")->required();

  CLI::App* scene_cmd = app.add_subcommand("scene", "Make or show scene files");
  scene_cmd->require_subcommand(1);
  scene_cmd->footer(SCENE_FILES);
  SceneNewOptions scene_new;
  CLI::App* new_cmd = scene_cmd->add_subcommand("new", "Write a scene of cameras without settings");
  new_cmd->add_option("SCENE", scene_new.path, "Scene file to write")->required();
  new_cmd->add_option("--cameras", scene_new.cameras, "Number of cameras")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  new_cmd->add_option("--active", scene_new.active, "Index of the active camera")
      ->capture_default_str();
  new_cmd->add_flag("--overwrite", scene_new.overwrite, "Replace an existing file");
  std::string show_scene;
  CLI::App* show_cmd =
      scene_cmd->add_subcommand("show", "List the cameras, the active one and their settings");
  show_cmd->add_option("SCENE", show_scene, "Scene file")->required();

  PsfOptions psf;
  std::string psf_shape;
  std::optional<double> psf_f_value;
  CLI::App* psf_cmd = app.add_subcommand(
      "psf",
      "Write the bloom's point spread: one bright pixel at the centre of a black image, "
      "bloomed by the module");
  psf_cmd->add_option("-o,--output", psf.output, "Where to write the picture")->required();
  add_shape(*psf_cmd, psf_shape);
  add_f_value(*psf_cmd, psf_f_value);
  psf_cmd->add_option("--size", psf.size, "Image size WIDTHxHEIGHT; the spread scales with it")
      ->capture_default_str();
  psf_cmd->add_option("--crop", psf.crop, "Write only the centred square of this side (0: all)")
      ->capture_default_str();
  psf_cmd
      ->add_option("--decades", psf.decades, "Range of the logarithmic scale of 8/16-bit pictures")
      ->capture_default_str();
  psf_cmd->footer(
      "Without --shape and --f-value the module's defaults apply (circle, F16). Float outputs\n"
      "(EXR, HDR, TIFF) hold the values as the module made them; 8/16-bit outputs (PNG, JPEG)\n"
      "show 1 + log10(value / peak) / decades, so that faint rings and spikes are visible.");

  DemoOptions demo;
  CLI::App* demo_cmd = app.add_subcommand(
      "demo",
      "Make a synthetic HDR night scene, set a hexagonal F/8 aperture in the dialog, "
      "apply bloom and tonemap, and write the pictures");
  demo_cmd->add_option("-o,--output", demo.dir, "Folder for the pictures")->capture_default_str();
  demo_cmd->footer(
      "Writes input.exr, bloom.exr, bloom_tonemap.png, compare.png (tonemap only | bloom and\n"
      "tonemap, half size) and psf_circle.png, psf_hexagon.png, psf_heptagon.png (F/8).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  try {
    if (info->parsed()) return info_file.empty() ? run_info(options) : run_image_info(info_file);
    if (apply_cmd->parsed()) {
      fill_optics(apply.optics, apply_shape, apply_f_value);
      apply.camera = apply_camera;
      if (!apply_data_type.empty()) apply.write.data_type = parse_data_type(apply_data_type);
      return run_apply(options, apply);
    }
    if (options_cmd->parsed()) {
      fill_optics(camera_options.optics, options_shape, options_f_value);
      return run_camera_options(options, camera_options);
    }
    if (delete_cmd->parsed()) return run_delete_attributes(options, delete_scene);
    if (new_cmd->parsed()) return run_scene_new(scene_new);
    if (show_cmd->parsed()) return run_scene_show(show_scene);
    if (psf_cmd->parsed()) {
      fill_optics(psf.optics, psf_shape, psf_f_value);
      return run_psf(options, psf);
    }
    if (demo_cmd->parsed()) return run_demo(options, demo);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeb-host: %s\n", error.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "zeb-host: failed for a reason the module did not name\n");
    return 1;
  }
  return 0;
}
