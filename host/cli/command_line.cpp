#include "host/cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>

#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

const char* const DESCRIPTION =
    "zeb-host: the reference host for the zeb camera module. It loads the module through its\n"
    "six exports and drives it as the 3D application does. The module's message window goes\n"
    "to stdout, one line per message exactly as sent; zeb-host's own messages go to stderr.\n"
    "Camera indices count from 0.";

const char* const MAIN_FOOTER =
    "Language: --lang, else the first of LC_ALL, LC_MESSAGES and LANG that is set (ja... gives\n"
    "Japanese, anything else English). It picks the module's names and dialog texts and the\n"
    "words of zeb-host's own dialog prompts.\n"
    "\n"
    "Exit status:\n"
    "  0    done; also when a dialog was cancelled (nothing was changed, as asked)\n"
    "  1    a failure: a file, the module, an \"[error] \" line from the module, or stdout\n"
    "       that took not all it was given (a full disk, a quota)\n"
    "  2    a usage error: an unknown command or option, a missing or malformed value\n"
    "  130  interrupted (Ctrl-C); 143 terminated (SIGTERM)";

const char* const IMAGE_FORMATS =
    "Image files: OpenEXR, Radiance HDR, TIFF, PNG, JPEG and the other formats OpenImageIO\n"
    "knows, chosen by the file extension. `zeb-host info FILE` lists a file's parts, windows,\n"
    "layers, channels and data types.\n"
    "Layers: the effectors work on the R, G, B (and A) of one layer: --layer NAME takes the\n"
    "channels NAME.R, NAME.G, NAME.B (NAME.A), or a grey NAME.Y. Without it: the channels named\n"
    "R, G, B (A); else the one layer that has R, G and B; else VIEWLAYER.Combined when every\n"
    "channel is VIEWLAYER.PASS.CHANNEL of one view layer (Blender's multilayer EXR); else a\n"
    "grey channel Y or a single channel. Several layers with R, G and B otherwise are\n"
    "refused, listed (Blender's *.Combined ones first). The output keeps every channel of the\n"
    "input under its own name, in its order, with its own data type; only the layer's\n"
    "channels change.\n"
    "Parts: --part N (from 0) or --part NAME picks the part (EXR part, TIFF page); default: the\n"
    "first part that has the layer. The other parts are written back unchanged when the output\n"
    "format holds several (EXR, TIFF); else they are left out, and zeb-host says so. A part\n"
    "moved between 8/16 bits and float is coded as the processed one (sRGB <-> linear). EXR\n"
    "parts share one display window: pages of other sizes take the processed part's, noted.\n"
    "Windows: the frame is the display window. A region render (data window inside it) is\n"
    "bloomed as part of the whole frame, with black around it; the output keeps the data and\n"
    "display windows. Overscan beyond the display window is written back as it was: the pass\n"
    "sees the frame only, at the frame's pixel pitch.\n"
    "Alpha: the effectors work on premultiplied colour. Straight files (PNG, TIFF marked\n"
    "unassociated) are premultiplied on reading and divided again on writing; EXR stays\n"
    "premultiplied. Premultiplied colour under alpha 0 (an EXR glow) is written as it is; a\n"
    "straight input's colour under alpha 0 is 0 once premultiplied. Formats without alpha get\n"
    "the image over black.\n"
    "Coding: float channels carry linear values as they are, unclamped; 8- and 16-bit colour is\n"
    "decoded from sRGB and encoded to sRGB, clamped to 0..1. -d uint8|uint16|half|float sets the\n"
    "channel type of every part of the output (default: each channel's own where the format\n"
    "holds it, else the format's own: 8 bits for PNG and JPEG, float for EXR; TIFF and PNG\n"
    "hold one type per image, the widest, and the channels that change are named). A same-format\n"
    "output keeps the input's compression; --compression NAME picks another (EXR: none, rle,\n"
    "zips, zip, piz, pxr24, b44, b44a, dwaa, dwab; TIFF: none, lzw, zip, packbits, ccittrle;\n"
    "JPEG: jpeg:QUALITY). Metadata is kept where the output format holds it. Outputs are\n"
    "written whole or not at all.";

const char* const SEQUENCES =
    "Sequences: render.####.exr -o bloom.####.exr --frames 1-240 loads the module once and\n"
    "takes every frame through it, reading the next frame and writing the last one while the\n"
    "module works. Frame patterns: # or #### for four digits, @ for one digit each (@@@ is\n"
    "three), printf's %04d or %d; negative frames are written -007. The scene and camera\n"
    "options apply to every frame. A failed frame stops the run (frames written are kept)\n"
    "unless --keep-going; one summary line ends the run on stderr. Without --frames, an\n"
    "INPUT that exists is one file whatever its name holds; an OUTPUT with a pattern is\n"
    "refused.\n";

const char* const SCENE_FILES =
    "Scene files are JSON: a format version, the cameras in order with their names, the active\n"
    "camera's index, and each camera's attribute streams as hexadecimal bytes. Unknown members\n"
    "are kept; scenes are rewritten whole or not at all.";

const char* const OPTICS_ANSWERS =
    "--shape and --f-value are entered in the module's camera options dialog. The dialog opens\n"
    "with the active camera's values; an item not given is answered with the edited camera's\n"
    "own value (circle and 16 when it holds none), so giving one changes only that one.";

// Every argument that names a file or folder: an empty name names none, and is refused here, as
// the mistake on the command line it is, rather than by the file system later.
CLI::Option* names_a_file(CLI::Option* option) {
  return option->check(CLI::Validator(
      [](std::string& text) {
        return text.empty() ? std::string("the file name is empty") : std::string();
      },
      ""));
}

// A shape option: any case, handed on in lower case.
void add_shape(CLI::App& command, std::string& shape) {
  command
      .add_option("--shape", shape,
                  "Aperture shape: circle, hexagon or heptagon, in any case (default: the "
                  "camera's own)")
      ->transform(CLI::IsMember({"circle", "hexagon", "heptagon"}, CLI::ignore_case));
}

std::string finite_number_error(const std::string& text, bool positive) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && std::isfinite(value) && (!positive || value > 0))
      return std::string();
  } catch (const std::exception&) {
  }
  return (positive ? "not a positive number: " : "not a number: ") + text;
}

void add_f_value(CLI::App& command, std::optional<double>& f_value) {
  command
      .add_option("--f-value", f_value,
                  "F-number of the lens, e.g. 5.6 (default: the camera's own)")
      ->check(CLI::Validator([](std::string& text) { return finite_number_error(text, false); },
                             "NUMBER"));
}

void fill_optics(OpticsAnswers& optics, const std::string& shape,
                 const std::optional<double>& f_value) {
  if (!shape.empty()) optics.shape = parse_shape(shape);
  optics.f_value = f_value;
}

// "zeb-host scene new": the commands the parser had entered when it stopped.
std::string command_path(const CLI::App& app) {
  std::string path = "zeb-host";
  const CLI::App* current = &app;
  while (true) {
    const auto chosen = current->get_subcommands();
    if (chosen.empty()) break;
    current = chosen.front();
    path += " " + current->get_name();
  }
  return path;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv,
                               const CommandLineDefaults& defaults) {
  CommandLine line;
  line.global.module_path = defaults.module_path;
  line.global.language = defaults.language;

  CLI::App app{DESCRIPTION, "zeb-host"};
  app.require_subcommand(0, 1);
  app.fallthrough();
  app.footer(MAIN_FOOTER);
  std::string module_text = defaults.module_path;
  CLI::Option* module_opt = names_a_file(
      app.add_option("--module", module_text,
                     "Path of zeb_camera.x64.so; a name without a slash is in the current folder")
          ->capture_default_str());
  // A bad --lang is explained by the main help, whichever command it came with.
  bool bad_language = false;
  app.add_option("--lang", line.global.language,
                 "Language of the names and the dialog: en or ja (default from LC_ALL, "
                 "LC_MESSAGES, LANG)")
      ->transform(CLI::Validator(
          [&bad_language](std::string& text) {
            const std::string given = text;
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bad_language = text != "en" && text != "ja";
            return bad_language ? given + " not in {en,ja}" : std::string();
          },
          "{en,ja}"))
      ->capture_default_str();
  app.add_flag("-q,--quiet", line.global.quiet,
               "No module lines on stdout, no notes or progress on stderr: only refusals and "
               "errors (and what info, scene show and psf exist to print)");
  bool version = false;
  app.add_flag("--version", version, "Print zeb-host's version and the module's, then exit");

  CLI::App* info = app.add_subcommand(
      "info",
      "List the module's interfaces: kind, index, identifier and display name; with FILE, "
      "what an image file holds");
  names_a_file(
      info->add_option("FILE", line.image_path,
                       "Image file to list: parts, windows, alpha, layers, channels, data types"));

  ApplyOptions& apply = line.apply;
  std::string apply_shape;
  std::optional<double> apply_f_value;
  CLI::App* apply_cmd = app.add_subcommand(
      "apply", "Run the module's effectors on an image file, as after a rendering");
  names_a_file(apply_cmd->add_option("INPUT", apply.input, "Image to process")->required());
  names_a_file(
      apply_cmd->add_option("-o,--output", apply.output, "Where to write the result")->required());
  apply_cmd
      ->add_option("--effect", apply.effects,
                   "Effector to run: bloom or tonemap; repeat for several, run in the order "
                   "given (default: bloom, then tonemap)")
      ->transform(CLI::IsMember({"bloom", "tonemap"}, CLI::ignore_case))
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  names_a_file(
      apply_cmd->add_option("--scene", apply.scene_path,
                            "Scene file to render with (default: one camera without settings); "
                            "saved again when --shape or --f-value change it"));
  apply_cmd->add_option("--camera", apply.camera,
                        "Camera that renders (default: the scene's active one); --shape and "
                        "--f-value are stored on it");
  add_shape(*apply_cmd, apply_shape);
  add_f_value(*apply_cmd, apply_f_value);
  apply_cmd->add_flag("--overwrite", apply.overwrite, "Allow OUTPUT to be the INPUT file");
  apply_cmd->add_option("--layer", apply.layer,
                        "Layer of INPUT to work on, e.g. ViewLayer.Combined (channels NAME.R, "
                        "NAME.G, NAME.B, NAME.A)");
  apply_cmd->add_option("--part", apply.part,
                        "Part of INPUT to work on: its index from 0 or its name");
  apply_cmd
      ->add_option("-d,--data-type", apply.data_type,
                   "Channel type of OUTPUT: uint8, uint16, half or float")
      ->transform(CLI::IsMember({"uint8", "uint16", "half", "float"}, CLI::ignore_case));
  apply_cmd->add_option("--compression", apply.compression,
                        "Compression of OUTPUT, e.g. zip, piz, dwaa:45 (EXR), lzw (TIFF)");
  apply_cmd
      ->add_option("--frames", apply.frames,
                   "Frames of a sequence: 1-240, 1-240x4 (every 4th), 1,5,9, 1-10,20-30; "
                   "INPUT and OUTPUT then hold a frame pattern")
      ->type_name("RANGE");
  apply_cmd->add_flag("--skip-existing", apply.skip_existing,
                      "Leave an OUTPUT that exists alone (a rerun does only what is missing)");
  apply_cmd->add_flag("--keep-going", apply.keep_going,
                      "Go on after a failed frame; the exit status is 1 if any failed");
  apply_cmd
      ->add_option_function<std::string>(
          "--max-memory",
          [&apply](const std::string& text) { apply.max_memory = parse_memory_size(text); },
          "Memory a file and its processing may take, e.g. 8G (default: the machine's physical "
          "memory); larger inputs are refused before reading")
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              parse_memory_size(text);
              return std::string();
            } catch (const std::runtime_error& error) {
              return std::string(error.what());
            }
          },
          "SIZE"));
  apply_cmd->footer(
      std::string(
          "Without --shape and --f-value the camera's stored values render, circle and F/16 when\n"
          "it holds none. The tonemap scales each image by its own mean luminance.\n") +
      OPTICS_ANSWERS + "\n" + SEQUENCES + IMAGE_FORMATS);

  CameraOptionsOptions& camera_options = line.camera_options;
  std::string options_shape;
  std::optional<double> options_f_value;
  CLI::App* options_cmd = app.add_subcommand(
      "camera-options", "Open the module's camera options dialog on a camera of a scene file");
  names_a_file(
      options_cmd->add_option("SCENE", camera_options.scene_path, "Scene file")->required());
  options_cmd->add_option("--camera", camera_options.camera,
                          "Camera to edit (default: the scene's active one)");
  add_shape(*options_cmd, options_shape);
  add_f_value(*options_cmd, options_f_value);
  CLI::Option* options_shape_opt = options_cmd->get_option("--shape");
  CLI::Option* options_f_opt = options_cmd->get_option("--f-value");
  CLI::Option* cancel_opt =
      options_cmd->add_flag("--cancel", camera_options.cancel, "Cancel the dialog");
  CLI::Option* interactive_opt = options_cmd->add_flag(
      "--interactive", camera_options.interactive,
      "Show the dialog on the terminal and ask for the answers (prompts on stderr)");
  cancel_opt->excludes(options_shape_opt)->excludes(options_f_opt)->excludes(interactive_opt);
  interactive_opt->excludes(options_shape_opt)->excludes(options_f_opt);
  options_cmd->footer(
      std::string(OPTICS_ANSWERS) +
      "\nThe scene is saved when the dialog is confirmed; a cancelled dialog changes nothing and\n"
      "exits with 0. --interactive shows the dialog as the module fills it, with the active\n"
      "camera's values, and says so when another camera is edited.");

  CLI::App* delete_cmd =
      app.add_subcommand("delete-attributes",
                         "Run the module's command that removes the camera settings from every "
                         "camera of a scene file");
  names_a_file(delete_cmd->add_option("SCENE", line.scene_path, "Scene file")->required());

  CLI::App* scene_cmd = app.add_subcommand("scene", "Make or show scene files");
  scene_cmd->require_subcommand(1);
  scene_cmd->footer(SCENE_FILES);
  SceneNewOptions& scene_new = line.scene_new;
  CLI::App* new_cmd = scene_cmd->add_subcommand("new", "Write a scene of cameras without settings");
  names_a_file(new_cmd->add_option("SCENE", scene_new.path, "Scene file to write")->required());
  new_cmd->add_option("--cameras", scene_new.cameras, "Number of cameras")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  new_cmd->add_option("--active", scene_new.active, "Index of the active camera")
      ->capture_default_str();
  new_cmd->add_flag("--overwrite", scene_new.overwrite, "Replace an existing file");
  CLI::App* show_cmd =
      scene_cmd->add_subcommand("show", "List the cameras, the active one and their settings");
  names_a_file(show_cmd->add_option("SCENE", line.scene_path, "Scene file")->required());

  PsfOptions& psf = line.psf;
  std::string psf_shape;
  std::optional<double> psf_f_value;
  CLI::App* psf_cmd = app.add_subcommand(
      "psf",
      "Write the bloom's point spread: one bright pixel at the centre of a black image, "
      "bloomed by the module; print its figures");
  names_a_file(
      psf_cmd->add_option("-o,--output", psf.output, "Where to write the picture")->required());
  add_shape(*psf_cmd, psf_shape);
  add_f_value(*psf_cmd, psf_f_value);
  psf_cmd->add_option("--size", psf.size, "Image size WIDTHxHEIGHT; the spread scales with it")
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              parse_size(text);
              return std::string();
            } catch (const std::runtime_error& error) {
              return std::string(error.what());
            }
          },
          "WxH"))
      ->capture_default_str();
  psf_cmd->add_option("--crop", psf.crop, "Write only the centred square of this side (0: all)")
      ->check(CLI::Validator(
          [](std::string& text) {
            const std::size_t first = text.find_first_not_of(" \t");
            return first != std::string::npos && text[first] == '-'
                       ? "must not be negative: " + text
                       : std::string();
          },
          "SIDE"))
      ->capture_default_str();
  psf_cmd
      ->add_option("--decades", psf.decades, "Range of the logarithmic scale of 8/16-bit pictures")
      ->check(CLI::Validator([](std::string& text) { return finite_number_error(text, true); },
                             "NUMBER"))
      ->capture_default_str();
  psf_cmd->footer(
      "Without --shape and --f-value the module's defaults apply (circle, F16). Float outputs\n"
      "(EXR, HDR, TIFF) hold the values as the module made them; 8/16-bit outputs (PNG, JPEG)\n"
      "show 1 + log10(value / peak) / decades, so that faint rings and spikes are visible.\n"
      "After the module's lines, stdout gets the figures of the spread: the kernel's size, the\n"
      "centre of the light from the point (an even kernel side moves it about 0.4 px right and\n"
      "down), the share of the point's light left in its own pixel, and the radii holding 50 %\n"
      "and 90 %.");

  DemoOptions& demo = line.demo;
  CLI::App* demo_cmd = app.add_subcommand(
      "demo",
      "Make a synthetic HDR night scene, set a hexagonal F/8 aperture in the dialog, "
      "apply bloom and tonemap, and write the pictures");
  names_a_file(demo_cmd->add_option("-o,--output", demo.dir, "Folder for the pictures")
                   ->capture_default_str());
  demo_cmd->footer(
      "Writes input.exr, bloom.exr, bloom_tonemap.png, compare.png (tonemap only | bloom and\n"
      "tonemap, half size, labelled when a font is found) and psf_circle.png, psf_hexagon.png,\n"
      "psf_heptagon.png (F/8).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line.command = Command::help;
    line.text = app.help();
    return line;
  } catch (const CLI::ParseError& error) {
    throw UsageError(one_line(error.what()) + "; see " +
                     (bad_language ? "zeb-host" : command_path(app)) + " --help");
  }

  if (module_opt->count() > 0) line.global.module_path = module_path_argument(module_text);
  if (version) {
    line.command = Command::version;
    return line;
  }
  if (info->parsed()) {
    line.command = Command::info;
  } else if (apply_cmd->parsed()) {
    line.command = Command::apply;
    fill_optics(apply.optics, apply_shape, apply_f_value);
  } else if (options_cmd->parsed()) {
    line.command = Command::camera_options;
    fill_optics(camera_options.optics, options_shape, options_f_value);
  } else if (delete_cmd->parsed()) {
    line.command = Command::delete_attributes;
  } else if (new_cmd->parsed()) {
    line.command = Command::scene_new;
    if (scene_new.cameras == 0 ? scene_new.active != 0
                               : scene_new.active < 0 || scene_new.active >= scene_new.cameras)
      throw UsageError("--active " + std::to_string(scene_new.active) + " names no camera of " +
                       std::to_string(scene_new.cameras) + "; see zeb-host scene new --help");
  } else if (show_cmd->parsed()) {
    line.command = Command::scene_show;
  } else if (psf_cmd->parsed()) {
    line.command = Command::psf;
    fill_optics(psf.optics, psf_shape, psf_f_value);
  } else if (demo_cmd->parsed()) {
    line.command = Command::demo;
  } else {
    throw UsageError(
        "a command is required: info, apply, camera-options, delete-attributes, scene, psf or "
        "demo; see zeb-host --help");
  }
  return line;
}

std::string language_from_environment(const char* lc_all, const char* lc_messages,
                                      const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value && *value) return value[0] == 'j' && value[1] == 'a' ? "ja" : "en";
  }
  return "en";
}

std::string language_from_environment() {
  return language_from_environment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                   std::getenv("LANG"));
}

std::string module_path_argument(const std::string& text) {
  if (text.find('/') != std::string::npos) return text;
  return "./" + text;
}

}  // namespace zeb::host
