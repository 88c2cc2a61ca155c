/*
 * Builds the command line's table with CLI11 and turns argv into a CommandLine. The Parser
 * constructor binds every option straight to a field of line_ and registers one subcommand per
 * add_ member. During app_.parse, each selected subcommand's callback records the command and
 * converts its shape text. parse then maps help requests and CLI11 errors to its own results,
 * converts --module, lets --version win, and checks the combinations CLI11 does not express. The
 * options hold addresses inside the Parser, so it is built and used in place within
 * parse_command_line.
 */
#include "host/cli/command_line.hpp"

#include <OpenImageIO/strutil.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "host/cli/frame_pattern.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

// Heads the main help page as the app's description.
const char* const DESCRIPTION =
    "zeb-host: the reference host for the zeb camera module. It loads the module through its\n"
    "six exports and drives it as the 3D application does. The module's message window goes\n"
    "to stdout, one line per message exactly as sent; zeb-host's own messages go to stderr.\n"
    "Camera indices count from 0.";

// Footer of the main help, set in add_main_options.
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

// The last part of apply's footer, after OPTICS_ANSWERS and SEQUENCES.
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
    "A file of more than 10000 parts or pages is refused.\n"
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
    "JPEG: jpeg:QUALITY). Metadata is kept where the output format holds it; what it cannot\n"
    "hold is left out, noted. An image the output format cannot hold, or that its reader would\n"
    "not read back (over 1024 channels in TIFF, a JPEG side over 65500 pixels), is refused\n"
    "before writing. Outputs are written whole or not at all.";

// Ends in a line break because apply's footer joins it directly to IMAGE_FORMATS; without it the
// two texts would run together on one line.
const char* const SEQUENCES =
    "Sequences: render.####.exr -o bloom.####.exr --frames 1-240 loads the module once and\n"
    "takes every frame through it, reading the next frame and writing the last one while the\n"
    "module works. Frame patterns: # or #### for four digits, @ for one digit each (@@@ is\n"
    "three), printf's %04d or %d, in the file name only (folders are never patterns);\n"
    "negative frames are written -007. The scene and camera options apply to every frame. A\n"
    "failed frame stops the run (frames written are kept) unless --keep-going; one summary\n"
    "line ends the run on stderr. Without --frames, names are names: out@2x.png is written\n"
    "as out@2x.png. --list-chunks N prints the frames in chunks of N for a farm's tasks.\n"
    "--max-memory (else the machine's memory) counts every frame held at once: a frame is read\n"
    "ahead, or written while the next is worked on, only where it fits beside the others, and\n"
    "zeb-host says when it takes frames one after the other.\n";

// Shown on the scene command's help page.
const char* const SCENE_FILES =
    "Scene files are JSON: a format version, the cameras in order with their names, the active\n"
    "camera's index, and each camera's attribute streams as hexadecimal bytes. Unknown members\n"
    "are kept; scenes are rewritten whole or not at all.";

// Shared by the footers of apply and camera-options. It has no final line break, so apply adds one
// after it and camera-options starts its own text with one.
const char* const OPTICS_ANSWERS =
    "--shape and --f-value are entered in the module's camera options dialog. The dialog opens\n"
    "with the active camera's values; an item not given is answered with the edited camera's\n"
    "own value (circle and 16 when it holds none), so giving one changes only that one.";

// Every argument that names a file or folder: an empty name names none, and is refused here, as
// the mistake on the command line it is, rather than by the file system later.
CLI::Option* names_a_file(CLI::Option* option) {
  // A CLI11 validator accepts when it returns an empty string and refuses with any other string as
  // the message. The empty second argument leaves the help without a value description.
  return option->check(CLI::Validator(
      [](std::string& text) {
        return text.empty() ? std::string("the file name is empty") : std::string();
      },
      ""));
}

// A value the option's own parser takes: its refusal is the validator's.
CLI::Validator parsed_by(const std::function<void(const std::string&)>& parse,
                         const std::string& name) {
  // parse is captured by copy because the validator lives on in the option after this returns. Its
  // result is discarded, and an error other than std::runtime_error is not caught here. name is
  // the description the help shows, e.g. RANGE.
  return CLI::Validator(
      [parse](std::string& text) {
        try {
          parse(text);
          return std::string();
        } catch (const std::runtime_error& error) {
          return std::string(error.what());
        }
      },
      name);
}

// stod skips leading blanks and stops at the first unusable character, so used must reach the end
// of the text. "5x" stops at 1 of 2 characters and is refused, as are 0, -3, inf and nan, while "
// 5" passes. Text out of range such as 1e999 throws and is refused too.
std::string positive_number_error(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && std::isfinite(value) && value > 0) return std::string();
  } catch (const std::exception&) {
  }
  return "not a positive number: " + text;
}

// "zeb-host scene new": the commands the parser had entered when it stopped.
std::string command_path(const CLI::App& app) {
  // get_subcommands gives the subcommands selected so far. Following the first one down gives
  // "zeb-host scene new" for an error in "scene new --cameras x", and plain "zeb-host" when none
  // was reached.
  std::vector<std::string> names{"zeb-host"};
  for (const CLI::App* current = &app; !current->get_subcommands().empty();) {
    current = current->get_subcommands().front();
    names.push_back(current->get_name());
  }
  return OIIO::Strutil::join(names, " ");
}

// The command line's table: the main options and one subcommand each, added by its own member.
// A subcommand's callback, run once the whole line has parsed, says which command it is and
// completes its options.
class Parser {
 public:
  explicit Parser(const CommandLineDefaults& defaults);
  CommandLine parse(int argc, const char* const* argv);

 private:
  void add_main_options();
  void add_info();
  void add_apply();
  void add_apply_files(CLI::App& command);
  void add_camera_options();
  void add_delete_attributes();
  void add_scene();
  void add_psf();
  void add_demo();
  // --shape and --f-value of command: the shape's name is kept in shape until the command's
  // callback gives it to optics.
  void add_optics(CLI::App& command, std::string& shape, OpticsAnswers& optics);
  // Called only from the callbacks of the subcommand actually given; chosen_ tells parse whether
  // any ran.
  void chosen(Command command) {
    line_.command = command;
    chosen_ = true;
  }

  // Named zeb-host for the usage lines, with DESCRIPTION as its description.
  CLI::App app_{DESCRIPTION, "zeb-host"};
  // The result; the options and callbacks write into it by reference during app_.parse.
  CommandLine line_;
  // The raw --module text, seeded with the default so the help shows it. It becomes
  // line_.global.module_path only when the option was given.
  std::string module_text_;
  CLI::Option* module_option_ = nullptr;
  // Set by the --lang check, so a parse error then points to the main help, where --lang is
  // explained, instead of to the subcommand's page.
  bool bad_language_ = false;
  bool version_ = false;
  bool chosen_ = false;
  // One shape text per command, since each add_optics call binds its own string.
  std::string apply_shape_, options_shape_, psf_shape_;
};

// The defaults go into line_ before any option is added, because capture_default_str records the
// bound value at that moment; adding the options first would show empty defaults in the help.
Parser::Parser(const CommandLineDefaults& defaults) : module_text_(defaults.module_path) {
  line_.global.module_path = defaults.module_path;
  line_.global.language = defaults.language;
  add_main_options();
  add_info();
  add_apply();
  add_camera_options();
  add_delete_attributes();
  add_scene();
  add_psf();
  add_demo();
}

CommandLine Parser::parse(int argc, const char* const* argv) {
  try {
    // On success, CLI11 has already run the callbacks of the subcommands given.
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line_.command = Command::help;
    line_.text = app_.help();
    return line_;
  } catch (const CLI::ParseError& error) {
    // one_line keeps the message on a single line, and the hint names the command path reached.
    throw UsageError(one_line(error.what()) + "; see " +
                     (bad_language_ ? "zeb-host" : command_path(app_)) + " --help");
  }
  // Only an explicit --module is converted; otherwise the default copied in by the constructor
  // stays as it is.
  if (module_option_->count() > 0) line_.global.module_path = module_path_argument(module_text_);
  // --version wins before any command check, so "zeb-host --version" needs no command and skips
  // the checks below.
  if (version_) {
    line_.command = Command::version;
    return line_;
  }
  // require_subcommand(0, 1) lets a line without a command through CLI11 so that --version works
  // alone; the command is demanded here instead.
  if (!chosen_)
    throw UsageError(
        "a command is required: info, apply, camera-options, delete-attributes, scene, psf or "
        "demo; see zeb-host --help");
  // CLI11 has no rule for one option needing another, so this pairing is checked after the parse.
  if (line_.command == Command::apply && line_.apply.list_chunks > 0 && line_.apply.frames.empty())
    throw UsageError("--list-chunks needs --frames; see zeb-host apply --help");
  if (line_.command == Command::scene_new) {
    // An empty problem text means the options of scene new fit together.
    const std::string problem = scene_new_problem(line_.scene_new);
    if (!problem.empty()) throw UsageError(problem + "; see zeb-host scene new --help");
  }
  return line_;
}

void Parser::add_optics(CLI::App& command, std::string& shape, OpticsAnswers& optics) {
  // IsMember with ignore_case as a transform also rewrites the text to the listed spelling, so
  // HEXAGON arrives as hexagon for fill_shape.
  command
      .add_option("--shape", shape,
                  "Aperture shape: circle, hexagon or heptagon, in any case (default: the "
                  "camera's own)")
      ->transform(CLI::IsMember({"circle", "hexagon", "heptagon"}, CLI::ignore_case));
  // The check only refuses; the value reaches optics.f_value through the option's own conversion.
  command
      .add_option("--f-value", optics.f_value,
                  "F-number of the lens, e.g. 5.6, above 0 (default: the camera's own)")
      ->check(parsed_by([](const std::string& text) { parse_f_value(text); }, "NUMBER"));
}

// The shape's name, checked by the parser already, as the dialog's answer.
void fill_shape(OpticsAnswers& optics, const std::string& shape) {
  // An empty text means --shape was not given, and optics.shape is left as it was.
  if (!shape.empty()) optics.shape = parse_shape(shape);
}

void Parser::add_main_options() {
  // No command or one; a second top-level command is a parse error.
  app_.require_subcommand(0, 1);
  // Lets a main option given after the command name, as in "apply IN -o OUT --lang ja", fall
  // through to the main app instead of being unknown to the subcommand.
  app_.fallthrough();
  app_.footer(MAIN_FOOTER);
  // names_a_file refuses an empty --module, and capture_default_str shows the default module path
  // in the help.
  module_option_ = names_a_file(
      app_.add_option("--module", module_text_,
                      "Path of zeb_camera.x64.so; a name without a slash is in the current folder")
          ->capture_default_str());
  // A bad --lang is explained by the main help, whichever command it came with.
  app_.add_option("--lang", line_.global.language,
                  "Language of the names and the dialog: en or ja (default from LC_ALL, "
                  "LC_MESSAGES, LANG)")
      ->transform(CLI::Validator(
          [this](std::string& text) {
            // The text as typed is kept for the message. The lowered copy replaces it, so JA is
            // stored as ja.
            const std::string given = text;
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bad_language_ = text != "en" && text != "ja";
            return bad_language_ ? given + " not in {en,ja}" : std::string();
          },
          "{en,ja}"))
      ->capture_default_str();
  app_.add_flag("-q,--quiet", line_.global.quiet,
                "No module lines on stdout, no notes or progress on stderr: only refusals and "
                "errors (and what info, scene show and psf exist to print)");
  // Read in parse before any command check.
  app_.add_flag("--version", version_, "Print zeb-host's version and the module's, then exit");
}

void Parser::add_info() {
  CLI::App* info = app_.add_subcommand(
      "info",
      "List the module's interfaces: kind, index, identifier and display name; with FILE, "
      "what an image file holds");
  // FILE is optional; without it, info lists the module's interfaces.
  names_a_file(
      info->add_option("FILE", line_.image_path,
                       "Image file to list: parts, windows, alpha, layers, channels, data types"));
  info->callback([this] { chosen(Command::info); });
}

void Parser::add_apply() {
  ApplyOptions& apply = line_.apply;
  CLI::App* command = app_.add_subcommand(
      "apply", "Run the module's effectors on an image file, as after a rendering");
  // Both INPUT and -o are required, so CLI11 refuses apply without either, even for --list-chunks.
  names_a_file(command->add_option("INPUT", apply.input, "Image to process")->required());
  names_a_file(
      command->add_option("-o,--output", apply.output, "Where to write the result")->required());
  // Each --effect takes exactly one word, and TakeAll keeps every occurrence in order, so
  // "--effect tonemap --effect bloom" gives tonemap, bloom. allow_extra_args(false) stops the
  // option from also taking the words after it, such as INPUT.
  command
      ->add_option("--effect", apply.effects,
                   "Effector to run: bloom or tonemap; repeat for several, run in the order "
                   "given (default: bloom, then tonemap)")
      ->transform(CLI::IsMember({"bloom", "tonemap"}, CLI::ignore_case))
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  names_a_file(
      command->add_option("--scene", apply.scene_path,
                          "Scene file to render with (default: one camera without settings); "
                          "saved again when --shape or --f-value change it"));
  command->add_option("--camera", apply.camera,
                      "Camera that renders (default: the scene's active one); --shape and "
                      "--f-value are stored on it");
  add_optics(*command, apply_shape_, apply.optics);
  command->add_flag("--overwrite", apply.overwrite, "Allow OUTPUT to be the INPUT file");
  add_apply_files(*command);
  // The footer ends with OPTICS_ANSWERS, SEQUENCES and IMAGE_FORMATS, which is why a line break is
  // added after the first and SEQUENCES carries its own.
  command->footer(
      std::string(
          "Without --shape and --f-value the camera's stored values render, circle and F/16 when\n"
          "it holds none. The tonemap scales each image by its own mean luminance.\n") +
      OPTICS_ANSWERS + "\n" + SEQUENCES + IMAGE_FORMATS);
  // Runs after the whole line has parsed, when apply_shape_ holds the already-checked shape text.
  command->callback([this] {
    chosen(Command::apply);
    fill_shape(line_.apply.optics, apply_shape_);
  });
}

// apply's options of the files: which layer and part, how the output is coded, the frames of a
// sequence and what a run may take.
void Parser::add_apply_files(CLI::App& command) {
  // An alias of line_.apply, captured by reference in the lambdas below; it stays valid as long as
  // the Parser does.
  ApplyOptions& apply = line_.apply;
  command.add_option("--layer", apply.layer,
                     "Layer of INPUT to work on, e.g. ViewLayer.Combined (channels NAME.R, "
                     "NAME.G, NAME.B, NAME.A)");
  command.add_option("--part", apply.part,
                     "Part of INPUT to work on: its index from 0 or its name");
  command
      .add_option("-d,--data-type", apply.data_type,
                  "Channel type of OUTPUT: uint8, uint16, half or float")
      ->transform(CLI::IsMember({"uint8", "uint16", "half", "float"}, CLI::ignore_case));
  command.add_option("--compression", apply.compression,
                     "Compression of OUTPUT, e.g. zip, piz, dwaa:45 (EXR), lzw (TIFF)");
  // parse_frame_range runs here only to refuse a malformed range at parse time, as a usage error.
  command
      .add_option("--frames", apply.frames,
                  "Frames of a sequence: 1-240, 1-240x4 (every 4th), 1,5,9, 1-10,20-30; "
                  "INPUT and OUTPUT then hold a frame pattern")
      ->check(parsed_by([](const std::string& text) { parse_frame_range(text); }, "RANGE"));
  // CLI11 runs the check before the function, so parse_chunk_size inside the function only sees
  // text that has already passed. The function writes through the reference into line_.apply.
  command
      .add_option_function<std::string>(
          "--list-chunks",
          [&apply](const std::string& text) { apply.list_chunks = parse_chunk_size(text); },
          "Run nothing: check the command line as apply would, touching no file, and print the "
          "frames in chunks of N, one frame range a line, as --frames takes it (for farms)")
      ->check(parsed_by([](const std::string& text) { parse_chunk_size(text); }, "N"));
  command.add_flag("--skip-existing", apply.skip_existing,
                   "Leave an OUTPUT that exists alone (a rerun does only what is missing)");
  command.add_flag("--keep-going", apply.keep_going,
                   "Go on after a failed frame; the exit status is 1 if any failed");
  // Same pattern as --list-chunks: the check refuses a bad size, and the function stores the
  // parsed one.
  command
      .add_option_function<std::string>(
          "--max-memory",
          [&apply](const std::string& text) { apply.max_memory = parse_memory_size(text); },
          "Memory a file and its processing may take, e.g. 8G (default: the machine's physical "
          "memory); larger inputs are refused before reading. A sequence counts the frames it "
          "holds at once and reads ahead only what fits")
      ->check(parsed_by([](const std::string& text) { parse_memory_size(text); }, "SIZE"));
}

void Parser::add_camera_options() {
  CameraOptionsOptions& options = line_.camera_options;
  CLI::App* command = app_.add_subcommand(
      "camera-options", "Open the module's camera options dialog on a camera of a scene file");
  names_a_file(command->add_option("SCENE", options.scene_path, "Scene file")->required());
  command->add_option("--camera", options.camera,
                      "Camera to edit (default: the scene's active one)");
  add_optics(*command, options_shape_, options.optics);
  // add_optics added these two options; their pointers are fetched back here to declare the
  // exclusions.
  CLI::Option* shape = command->get_option("--shape");
  CLI::Option* f_value = command->get_option("--f-value");
  CLI::Option* cancel = command->add_flag("--cancel", options.cancel, "Cancel the dialog");
  CLI::Option* interactive = command->add_flag(
      "--interactive", options.interactive,
      "Show the dialog on the terminal and ask for the answers (prompts on stderr)");
  // A line combining --cancel with an answer or with --interactive, or --interactive with an
  // answer, fails the parse as a usage error.
  cancel->excludes(shape)->excludes(f_value)->excludes(interactive);
  interactive->excludes(shape)->excludes(f_value);
  command->footer(
      std::string(OPTICS_ANSWERS) +
      "\nThe scene is saved when the dialog is confirmed; a cancelled dialog changes nothing and\n"
      "exits with 0. --interactive shows the dialog as the module fills it, with the active\n"
      "camera's values, and says so when another camera is edited.");
  command->callback([this] {
    chosen(Command::camera_options);
    // The shape is filled even for --cancel, since the exclusions above leave options_shape_ empty
    // then.
    fill_shape(line_.camera_options.optics, options_shape_);
  });
}

void Parser::add_delete_attributes() {
  CLI::App* command =
      app_.add_subcommand("delete-attributes",
                          "Run the module's command that removes the camera settings from every "
                          "camera of a scene file");
  // delete-attributes and scene show both fill line_.scene_path; only one command runs per line,
  // so they never both write it.
  names_a_file(command->add_option("SCENE", line_.scene_path, "Scene file")->required());
  command->callback([this] { chosen(Command::delete_attributes); });
}

void Parser::add_scene() {
  CLI::App* scene = app_.add_subcommand("scene", "Make or show scene files");
  // scene alone is refused: it needs new or show.
  scene->require_subcommand(1);
  scene->footer(SCENE_FILES);
  SceneNewOptions& scene_new = line_.scene_new;
  CLI::App* create = scene->add_subcommand("new", "Write a scene of cameras without settings");
  names_a_file(create->add_option("SCENE", scene_new.path, "Scene file to write")->required());
  // From 0 to 10000 cameras; capture_default_str shows the preset count in the help.
  create->add_option("--cameras", scene_new.cameras, "Number of cameras")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  // No check of its own here; scene_new_problem looks at the options of scene new together after
  // the parse.
  create->add_option("--active", scene_new.active, "Index of the active camera")
      ->capture_default_str();
  create->add_flag("--overwrite", scene_new.overwrite, "Replace an existing file");
  create->callback([this] { chosen(Command::scene_new); });
  CLI::App* show =
      scene->add_subcommand("show", "List the cameras, the active one and their settings");
  names_a_file(show->add_option("SCENE", line_.scene_path, "Scene file")->required());
  show->callback([this] { chosen(Command::scene_show); });
}

void Parser::add_psf() {
  PsfOptions& psf = line_.psf;
  CLI::App* command = app_.add_subcommand(
      "psf",
      "Write the bloom's point spread: one bright pixel at the centre of a black image, "
      "bloomed by the module; print its figures");
  names_a_file(
      command->add_option("-o,--output", psf.output, "Where to write the picture")->required());
  add_optics(*command, psf_shape_, psf.optics);
  // The check refuses a malformed size; the result of parse_size is not kept.
  command->add_option("--size", psf.size, "Image size WIDTHxHEIGHT; the spread scales with it")
      ->check(parsed_by([](const std::string& text) { parse_size(text); }, "WxH"))
      ->capture_default_str();
  // A leading minus, after any blanks, is refused with a message of its own, so " -3" is refused.
  // An all-blank text passes this check and is left to the conversion.
  command->add_option("--crop", psf.crop, "Write only the centred square of this side (0: all)")
      ->check(CLI::Validator(
          [](std::string& text) {
            const std::size_t first = text.find_first_not_of(" \t");
            return first != std::string::npos && text[first] == '-'
                       ? "must not be negative: " + text
                       : std::string();
          },
          "SIDE"))
      ->capture_default_str();
  // positive_number_error refuses 0, negatives and text that is not wholly a number.
  command
      ->add_option("--decades", psf.decades, "Range of the logarithmic scale of 8/16-bit pictures")
      ->check(
          CLI::Validator([](std::string& text) { return positive_number_error(text); }, "NUMBER"))
      ->capture_default_str();
  command->footer(
      "Without --shape and --f-value the module's defaults apply (circle, F16). Float outputs\n"
      "(EXR, HDR, TIFF) hold the values as the module made them; 8/16-bit outputs (PNG, JPEG)\n"
      "show 1 + log10(value / peak) / decades, so that faint rings and spikes are visible.\n"
      "After the module's lines, stdout gets the figures of the spread: the kernel's size, the\n"
      "centre of the light from the point (an even kernel side moves it about 0.4 px right and\n"
      "down), the share of the point's light left in its own pixel, and the radii holding 50 %\n"
      "and 90 %.");
  command->callback([this] {
    chosen(Command::psf);
    fill_shape(line_.psf.optics, psf_shape_);
  });
}

void Parser::add_demo() {
  DemoOptions& demo = line_.demo;
  CLI::App* command = app_.add_subcommand(
      "demo",
      "Make a synthetic HDR night scene, set a hexagonal F/8 aperture in the dialog, "
      "apply bloom and tonemap, and write the pictures");
  // Optional, with its default shown in the help; names_a_file still refuses an empty name.
  names_a_file(command->add_option("-o,--output", demo.dir, "Folder for the pictures")
                   ->capture_default_str());
  command->footer(
      "Writes input.exr, bloom.exr, bloom_tonemap.png, compare.png (tonemap only | bloom and\n"
      "tonemap, half size, labelled when a font is found) and psf_circle.png, psf_hexagon.png,\n"
      "psf_heptagon.png (F/8).");
  command->callback([this] { chosen(Command::demo); });
}

}  // namespace

// The Parser lives only for this call, and the CommandLine returned is a copy of its line_.
CommandLine parse_command_line(int argc, const char* const* argv,
                               const CommandLineDefaults& defaults) {
  Parser parser(defaults);
  return parser.parse(argc, argv);
}

}  // namespace zeb::host
