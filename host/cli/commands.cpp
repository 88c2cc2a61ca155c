/*
 * Runs zeb-host's commands once the command line has been parsed: each run_ function makes a
 * Console and, where the module is needed, a Session that loads it, then reads files, drives the
 * module and writes the results. Scenes pass into the session's MemoryScene through load_scene and
 * come back through store_scene; a scene edited on disk goes through a SceneEdit, which holds its
 * lock from the read until the save. Images move from an ImageFile into a host image with
 * host_image, run through apply_effects in order, and come back with image_from or take_pixels.
 * Destinations are checked before any work, and running out of memory or an effector's error
 * becomes one runtime_error naming the output.
 */
#include "host/cli/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>

#include "host/app/host_session.hpp"
#include "host/app/module_info.hpp"
#include "host/app/processing_cost.hpp"
#include "host/app/resource_image.hpp"
#include "host/app/standard_output.hpp"
#include "host/app/version_block.hpp"
#include "host/cli/command_line.hpp"
#include "host/cli/compare_picture.hpp"
#include "host/cli/console.hpp"
#include "host/cli/demo_scene.hpp"
#include "host/cli/dialog_prompt.hpp"
#include "host/cli/psf_figures.hpp"
#include "host/cli/sequence.hpp"
#include "host/files/atomic_file.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/file_names.hpp"
#include "host/files/image_info.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

// The stream key under which a camera keeps its optics record; record_bytes, save_camera_record
// and run_scene_show all look it up by this key.
constexpr int32_t CAMERA_STREAM_ID = static_cast<int32_t>(0x9F55EACDu);
// Indexed by the stored shape, 0 to 2, to find the aperture picture the bloom samples;
// point_spread_figures checks that range before indexing.
constexpr const char* APERTURE_RESOURCES[] = {"IMG_CIRCLE", "IMG_HEXAGON", "IMG_HEPTAGON"};

// The session of one command: the module's lines echoed unless quiet, passes reported on the
// console's progress line.
struct Session : HostSession {
  Session(const GlobalOptions& global, Console& console)
      : HostSession(global.module_path, global.language) {
    // Quiet silences the module's echoed lines, as the session type's own comment says; progress
    // goes to the console's line, so the console must outlive the session.
    set_quiet(global.quiet);
    set_progress(&console.progress());
  }
};

// A pointer into the camera's own stream map, or nullptr when the camera has no record; it stays
// valid only while that map is unchanged.
const std::vector<uint8_t>* record_bytes(const MemoryCamera& camera) {
  const auto record = camera.streams.find(CAMERA_STREAM_ID);
  return record == camera.streams.end() ? nullptr : &record->second;
}

std::string float_text(float value) {
  char text[32];
  // to_chars writes the shortest text that reads back as the same float, so 8.0f prints as "8"; 32
  // chars is more than any float needs.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void refuse_same_file(const std::string& input, const std::string& output, bool overwrite) {
  // With --overwrite the check is skipped altogether, and the input may then be replaced by its
  // own output.
  if (!overwrite && same_file(input, output))
    throw std::runtime_error(output + ": is the input file too; give --overwrite to replace it");
}

// A scene that will be written back must be replaceable: checked before any work is done.
void check_scene_writable(const std::string& path) { check_replaceable(path); }

// A scene edit: locked before reading, until saved. Waiting is announced on stderr.
SceneEdit edit_scene(Console& console, const std::string& path) {
  // The lock messages go through console.note; console is captured by reference, so it must
  // outlive the returned edit.
  return SceneEdit(path, DEFAULT_LOCK_WAIT,
                   [&console](const std::string& text) { console.note(text); });
}

int32_t checked_camera(const SceneData& scene, const std::optional<int32_t>& camera,
                       const std::string& origin) {
  const auto count = static_cast<int32_t>(scene.cameras.size());
  // No --camera means the scene's own active camera.
  const int32_t index = camera.value_or(scene.active_camera);
  // For a scene of 2 cameras, --camera 2 gives "no camera 2 (the scene has 2 cameras)"; a scene
  // with no cameras refuses every index, even its active one.
  if (index < 0 || index >= count)
    throw std::runtime_error(origin + ": no camera " + std::to_string(index) + " (the scene has " +
                             std::to_string(count) + (count == 1 ? " camera)" : " cameras)"));
  return index;
}

// The dialog opens with the active camera's values. A person who names one value means to
// change that one, so the other item is answered with the edited camera's own stored value.
DialogScript answers_script(const OpticsAnswers& optics, const MemoryCamera& edited) {
  // A camera without a record gives StoredOptics' default values; a record shorter than 8 bytes
  // gives only what it holds.
  const StoredOptics own = stored_optics(record_bytes(edited));
  const int32_t shape = optics.shape.value_or(own.shape);
  const double f_value = optics.f_value.value_or(static_cast<double>(own.f_value));
  return confirm_with(&shape, &f_value);
}

void set_optics(HostSession& session, int32_t camera, const OpticsAnswers& optics,
                const std::string& origin) {
  // The dialog edits this camera; false means it stored nothing, which here ends the command with
  // an error, not a cancel.
  if (!session.edit_camera_options(camera, answers_script(optics, session.scene().camera(camera))))
    throw std::runtime_error(origin + ": the camera options dialog stored nothing");
}

// Running out of memory in a step ends in one line naming the file the step was for and the
// step, not in a bare "std::bad_alloc".
template <class Step>
auto within_memory(const std::string& refusal, Step step) -> decltype(step()) {
  // Only std::bad_alloc is reworded; every other exception leaves the step unchanged.
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(refusal);
  }
}

// "the bloom", "the bloom and the tonemap".
std::string effects_text(const std::vector<std::string>& effects) {
  std::string text;
  for (std::size_t i = 0; i < effects.size(); ++i)
    text += (i == 0 ? "the " : i + 1 < effects.size() ? ", the " : " and the ") + effects[i];
  return text;
}

// The image as the effectors see it, made for the effects that will make output.
MemoryImage& host_image(HostSession& session, ImageFile& file, const std::string& output,
                        const std::vector<std::string>& effects) {
  // The host owns the image it makes; the reference lives as long as the host keeps it.
  MemoryImage& image =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&]() -> MemoryImage& {
                      // If make_image throws bad_alloc, file.rgba is left whole, since the swap
                      // below never runs.
                      return session.host().make_image(file.width, file.height, file.rgba);
                    });
  // From here on the host image holds the pixels; the file keeps its description only.
  std::vector<float>().swap(file.rgba);
  return image;
}

// Runs the effects in order on image; a pass that reports an "[error] " line stops the chain,
// and the refusal quotes that line.
void apply_effects(HostSession& session, MemoryImage& image,
                   const std::vector<std::string>& effects, const std::string& output) {
  for (const std::string& effect : effects) {
    bool done = false;
    try {
      // Each pass sees the pixels the pass before it left, so the order of effects is the order of
      // the chain.
      done = session.apply_effect(effect, image);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(output + ": not written: " + error.what());
    } catch (const std::bad_alloc&) {
      throw std::runtime_error(output + ": not written: not enough memory for the " + effect);
    }
    // A false answer means the module reported an error line, which error_line hands back for the
    // message.
    if (!done)
      throw std::runtime_error(output + ": not written: the " + effect +
                               " effector reported an error: " + session.error_line());
  }
}

ImageFile read_image(Console& console, const std::string& path, const ReadOptions& options = {}) {
  // The progress line runs while the file is read and stops before the caller continues.
  console.progress().start("reading " + path);
  ImageFile image = read_image_file(path, options);
  console.progress().stop();
  return image;
}

void write_image(Console& console, const std::string& path, const ImageFile& image,
                 const WriteOptions& options = {}) {
  console.progress().start("writing " + path);
  // The writer's notes are printed only after the progress line has stopped, so they do not run
  // into it.
  const std::vector<std::string> notes = write_image_file(path, image, options);
  console.progress().stop();
  for (const std::string& text : notes) console.note(text);
  console.note("wrote " + path);
}

// The host image's pixels with like's description, to be written to output.
ImageFile image_from(const MemoryImage& image, const ImageFile& like, const std::string& output) {
  return within_memory(output + ": not written: not enough memory to write it", [&] {
    // The copy of like, pixels included, is made inside within_memory, so running short while
    // copying also gives the one-line refusal.
    ImageFile file = like;
    file.rgba = image.pixels();
    return file;
  });
}

// One frame of a sequence through the effects. Its host image goes with it, so that a host
// rendering frame after frame holds one frame's pixels, not all of them; the result takes the
// image's pixels rather than a copy, so that they are never held twice either.
ImageFile apply_to_frame(HostSession& session, const std::vector<std::string>& effects,
                         ImageFile file, const std::string& output) {
  MemoryHost& host = session.host();
  // The host's messages and calls are cleared at the start of each frame, so a frame starts with
  // none left from the frame before.
  host.messages.clear();
  host.calls.clear();
  MemoryImage& image = host_image(session, file, output, effects);
  // Drop hands the image back to the host on every way out, also when a pass throws, so a failed
  // frame leaves no host image behind.
  struct Drop {
    MemoryHost& host;
    MemoryImage& image;
    ~Drop() { host.drop_image(image); }
  } drop{host, image};
  apply_effects(session, image, effects, output);
  // The pixels are taken before Drop runs, which is why take_pixels comes last and the drop only
  // in the destructor.
  file.rgba = image.take_pixels();
  return file;
}

// One bright pixel at the centre of a black image, bloomed with the given optics, for output.
ImageFile point_spread(HostSession& session, int32_t width, int32_t height,
                       const OpticsAnswers& optics, const std::string& output) {
  // Optics go to camera 0, so the session's scene must already have a camera; with no answers the
  // camera keeps what it has.
  if (optics.any()) set_optics(session, 0, optics, "the point-spread scene");
  const std::vector<std::string> effects{BLOOM_EFFECT};
  ImageFile file =
      within_memory(output + ": not written: not enough memory for " + effects_text(effects),
                    [&] { return make_image(width, height); });
  // The same centre pixel that point_spread_figures measures around: row height/2, column width/2.
  float* centre = &file.rgba[(static_cast<std::size_t>(height / 2) * width + width / 2) * 4];
  centre[0] = centre[1] = centre[2] = 1.0f;
  MemoryImage& image = host_image(session, file, output, effects);
  // Unlike the other point_spread, no hold is taken here; the host image stays in the host after
  // return.
  apply_effects(session, image, effects, output);
  return image_from(image, file, output);
}

void write_point_spread(Console& console, const std::string& path, ImageFile image, int32_t crop,
                        double decades) {
  if (crop > 0) image = crop_centre(image, crop);
  WriteOptions options;
  if (!writes_float(path)) {
    log_scale(image, decades);
    options.display_referred = true;
  }
  write_image(console, path, image, options);
}

// The figures of a point spread made by point_spread with these optics; the kernel's size
// follows from the aperture picture the bloom samples, found beside the module.
PsfFigures point_spread_figures(HostSession& session, const ImageFile& spread,
                                const StoredOptics& optics) {
  // Measured around the pixel point_spread lit, so the figures assume a spread made by that
  // function at these sides.
  PsfFigures figures = measure_point_spread(spread, spread.width / 2, spread.height / 2);
  // A shape outside 0..2 names no aperture picture; the kernel sizes are then left as the
  // measurement set them.
  if (optics.shape < 0 || optics.shape > 2) return figures;
  // A ledger of its own for the one resource read, kept apart from the session's.
  RefLedger scratch;
  const std::unique_ptr<MemoryImage> aperture =
      read_resource_image(scratch, session.host().resources().settings().resource_dir + "/TARGA/" +
                                       APERTURE_RESOURCES[optics.shape] + ".tga");
  // The kernel depends on the smaller side of the image only, so a square of that side gives the
  // same kernel.
  const int32_t smaller = std::min(spread.width, spread.height);
  figures.kernel_width = bloom_kernel_side(aperture->width(), optics.f_value, smaller);
  figures.kernel_height = bloom_kernel_side(aperture->height(), optics.f_value, smaller);
  return figures;
}

void print_version_block(Console& console, const std::string& module_path) {
  try {
    // Any runtime_error in finding or reading the block prints "none" and becomes a note, so info
    // still lists the interfaces.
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

ReadOptions read_options(const ApplyOptions& options) {
  // The frame cost estimate goes with --max-memory, so the reader can weigh a frame against the
  // limit.
  return ReadOptions{options.layer, options.part, options.max_memory, frame_processing_bytes};
}

WriteOptions write_options(const ApplyOptions& options) {
  WriteOptions write;
  // No --data-type keeps WriteOptions' default; a name is parsed here, so a bad one fails before
  // any work.
  if (!options.data_type.empty()) write.data_type = parse_data_type(options.data_type);
  write.compression = options.compression;
  return write;
}

// Makes the session render as apply asks: the scene's cameras, the camera that renders made the
// active one for the passes (the scene keeps its own choice), the optics answered on it, and
// the effects found in the module. Answers the effects in the order they run.
std::vector<std::string> prepare_session(HostSession& session, const ApplyOptions& options,
                                         const SceneData& data, int32_t camera,
                                         const std::string& scene_origin) {
  // The scene is copied in whole; the active index is then overwritten for the passes.
  load_scene(data, session.scene());
  // The passes render with the active camera, so the chosen camera is made active in the session
  // only; run_apply puts the scene's own choice back before storing.
  session.scene().active_index = camera;
  if (options.optics.any()) set_optics(session, camera, options.optics, scene_origin);
  const std::vector<std::string> effects =
      options.effects.empty() ? std::vector<std::string>{BLOOM_EFFECT, TONEMAP_EFFECT}
                              : options.effects;
  // Each effect is looked up before the first pass runs; the index it answers is not kept here.
  for (const std::string& effect : effects) session.effector_index(effect);
  return effects;
}

// Puts the camera record a sequence stored on one camera into the scene at path. The scene is
// read again under its lock and saved before the lock goes: other runs on the same scene (the
// other chunks of a shot on a farm) may have saved meanwhile, and what they saved stays.
void save_camera_record(Console& console, const std::string& path, int32_t camera,
                        const MemoryCamera& edited) {
  // Nothing was stored on the camera, so the scene is neither locked nor rewritten.
  const std::vector<uint8_t>* record = record_bytes(edited);
  if (!record) return;
  SceneEdit edit = edit_scene(console, path);
  SceneData& data = edit.data();
  // The index is checked again against the scene as just re-read, since another run may have
  // changed its cameras.
  const int32_t index = checked_camera(data, camera, path);
  // Only this camera's record is replaced; its other streams and every other camera stay as the
  // last save left them.
  data.cameras[static_cast<std::size_t>(index)].streams[CAMERA_STREAM_ID] = *record;
  edit.save();
}

// apply over the frames of a sequence. The scene is read without its lock, since the frames may
// take hours and other runs may save the same scene meanwhile; the settings are saved at the end,
// when they made an output, with save_camera_record.
int apply_sequence(const GlobalOptions& global, const ApplyOptions& options,
                   const SequencePlan& plan, Console& console) {
  const ReadOptions read = read_options(options);
  const WriteOptions write = write_options(options);
  // Checked before the module is loaded: every frame's files, and the first frame's output as
  // a destination; the others are checked as they come.
  check_sequence_files(plan, options.overwrite, options.scene_path);
  // Only the first frame's output is checked as a destination here; later frames' outputs are
  // checked by the sequence as they come.
  check_writable_image_path(plan.output.frame_path(plan.frames.front()), write);
  const bool with_scene = !options.scene_path.empty();
  // The scene is rewritten only when optics were given; otherwise it is only read.
  const bool saves_scene = with_scene && options.optics.any();
  if (saves_scene) check_scene_writable(options.scene_path);
  // Without --scene the frames use a scene of one camera, active camera 0.
  const SceneData data = with_scene ? read_scene_file(options.scene_path) : make_scene(1, 0);
  const std::string scene_origin = with_scene ? options.scene_path : "the default scene";
  const int32_t camera = checked_camera(data, options.camera, scene_origin);

  Session session(global, console);
  const std::vector<std::string> effects =
      prepare_session(session, options, data, camera, scene_origin);
  SequenceOptions how;
  how.skip_existing = options.skip_existing;
  how.keep_going = options.keep_going;
  how.overwrite = options.overwrite;
  how.quiet = global.quiet;
  FrameFiles files;
  // Read and write options are captured by value, so the lambdas hold their own copies for the
  // whole run.
  files.read = [read](const std::string& path) { return read_image_file(path, read); };
  files.write = [write](const std::string& path, ImageFile image) {
    return write_image_file(path, std::move(image), write);
  };
  const SequenceTally tally = run_sequence(
      plan, how,
      [&](ImageFile frame, const std::string& path) {
        return apply_to_frame(session, effects, std::move(frame), path);
      },
      files, &console.progress());
  // A run that wrote no frame, skipped or failed, leaves the scene as it was.
  if (saves_scene && tally.written > 0) {
    try {
      save_camera_record(console, options.scene_path, camera, session.scene().camera(camera));
    } catch (const std::runtime_error& error) {
      // The frames stay on disk when the save fails, and the message says so.
      throw std::runtime_error(std::string(error.what()) + " (the frames were written)");
    }
    console.note("saved " + options.scene_path);
  }
  session.check_references();
  // Frames that failed under --keep-going still make the exit status EXIT_FAILED, even though
  // others were written.
  return tally.failed > 0 ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace

void load_scene(const SceneData& data, MemoryScene& scene) {
  // Cameras are added in the file's order, so index i in the session is camera i of the data.
  for (const SceneCameraData& camera : data.cameras)
    scene.add_camera(camera.name).streams = camera.streams;
  // The index is copied without a check; checked_camera is what callers use before indexing.
  scene.active_index = data.active_camera;
}

void store_scene(MemoryScene& scene, SceneData& data) {
  auto& cameras = scene;
  // The data's camera list takes the session's size: extra cameras are dropped, new ones appended.
  data.cameras.resize(static_cast<std::size_t>(scene.size()));
  for (int32_t i = 0; i < scene.size(); ++i) {
    data.cameras[static_cast<std::size_t>(i)].name = cameras.camera(i).name;
    data.cameras[static_cast<std::size_t>(i)].streams = cameras.camera(i).streams;
  }
  data.active_camera = scene.active_index;
}

std::string describe_record(const std::vector<uint8_t>* bytes) {
  if (!bytes) return "none";
  // A record shorter than 8 bytes is named as unreadable with its size, not decoded; stored_optics
  // instead reads what it can.
  if (bytes->size() < 8)
    return "unreadable record (" + std::to_string(bytes->size()) + " bytes, 8 expected)";
  uint32_t words[2];
  for (int w = 0; w < 2; ++w) {
    words[w] = 0;
    // Little-endian: i runs from 3 down, so the byte at w*4+3 ends as the top byte; bytes 02 00 00
    // 00 give 2.
    for (int i = 3; i >= 0; --i)
      words[w] = (words[w] << 8) | (*bytes)[static_cast<std::size_t>(w * 4 + i)];
  }
  const auto shape = static_cast<int32_t>(words[0]);
  float f_value;
  // The second word's bits are taken as a float, not converted from an integer.
  std::memcpy(&f_value, &words[1], sizeof f_value);
  // shape_name answers null for a shape it does not know, which is then named with its number.
  std::string text =
      shape_name(shape) ? shape_name(shape) : "invalid shape " + std::to_string(shape);
  text += ", F-value " + float_text(f_value);
  // Extra bytes past the two words are counted, not shown.
  if (bytes->size() > 8) text += " (and " + std::to_string(bytes->size() - 8) + " more bytes)";
  return text;
}

StoredOptics stored_optics(const std::vector<uint8_t>* bytes) {
  StoredOptics optics;
  // No record gives StoredOptics' defaults unchanged.
  if (!bytes) return optics;
  // The host's encoding: little-endian 32-bit words, the shape first, then the F-value's bits;
  // a read past the end leaves its value as it was.
  const auto word = [bytes](std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | (*bytes)[at + static_cast<std::size_t>(i)];
    return value;
  };
  // A record of 4 to 7 bytes sets the shape only; the F-value keeps its default.
  if (bytes->size() >= 4) optics.shape = static_cast<int32_t>(word(0));
  if (bytes->size() >= 8) {
    const uint32_t bits = word(4);
    std::memcpy(&optics.f_value, &bits, sizeof bits);
  }
  return optics;
}

void log_scale(ImageFile& image, double decades) {
  float peak = 0;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    peak = std::max({peak, image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const float value = image.rgba[i + c];
      // With decades 6, a value of peak/1000 gives 1 - 3/6 = 0.5; anything at or below peak/10^6
      // clamps to 0, and zero or an all-black image gives 0.
      const double level = value > 0 && peak > 0 ? 1.0 + std::log10(value / peak) / decades : 0.0;
      image.rgba[i + c] = static_cast<float>(std::clamp(level, 0.0, 1.0));
    }
    // Alpha is made opaque.
    image.rgba[i + 3] = 1.0f;
  }
}

ImageFile crop_centre(const ImageFile& image, int32_t side) {
  // A side larger than the image is cut down to the image's own sides.
  const int32_t width = std::min(side, image.width), height = std::min(side, image.height);
  // With a width of 100 and a side of 51, x0 = 25, so columns 25..75 are kept: 25 left, 24 right.
  const int32_t x0 = image.width / 2 - width / 2, y0 = image.height / 2 - height / 2;
  ImageFile out = make_image(width, height);
  // Each output row is one run of width*4 floats copied from row y0+y starting at column x0.
  for (int32_t y = 0; y < height; ++y)
    std::copy_n(&image.rgba[(static_cast<std::size_t>(y0 + y) * image.width + x0) * 4],
                static_cast<std::size_t>(width) * 4,
                &out.rgba[static_cast<std::size_t>(y) * width * 4]);
  return out;
}

int run_info(const GlobalOptions& global) {
  Console console(global.quiet);
  // info loads the module and asks it directly, with no Session and no scene.
  LoadedModule module(global.module_path);
  MemoryHost host({resource_dir_for_module(global.module_path), global.language});
  ModuleInfo info{};
  // get_info fills info from the module; the fields printed below are those it set.
  module.get_info(&info, &host, nullptr);
  std::printf("module: %s\n", module.path().c_str());
  std::printf("version: %d.%d.%d build %d (sdk build %d, host build %d)\n", info.major_version,
              info.minor_version, info.micro_version, info.build_number, info.sdk_build,
              info.host_build);
  // Whether the module reports itself resident to this host.
  std::printf("resident: %s\n", module.is_resident(nullptr, 0, &host) ? "yes" : "no");
  print_version_block(console, global.module_path);
  std::printf("interfaces:\n");
  // One line for each interface: kind, index, id as text and name.
  for (const InterfaceListing& entry : list_interfaces(module, host)) {
    std::printf("  %-9s %d  %s  %s\n", entry.kind.c_str(), entry.index,
                uuid_to_text(entry.id).c_str(), entry.name.c_str());
  }
  return 0;
}

int run_version(const GlobalOptions& global) {
  Console console(global.quiet);
  std::printf("zeb-host %s\n", ZEB_HOST_VERSION);
  // The host's own version is flushed before the module is loaded, so it is printed even when
  // loading fails.
  flush_stdout();
  LoadedModule module(global.module_path);
  MemoryHost host({resource_dir_for_module(global.module_path), global.language});
  ModuleInfo info{};
  module.get_info(&info, &host, nullptr);
  // Without a readable version block the line begins "module" and has no description; the failure
  // is only noted.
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

int run_apply(const GlobalOptions& global, const ApplyOptions& options) {
  Console console(global.quiet);
  // A plan for a sequence hands the whole command to apply_sequence; otherwise input and output
  // are single files.
  if (const std::optional<SequencePlan> sequence =
          plan_sequence(options.input, options.output, options.frames))
    return apply_sequence(global, options, *sequence, console);
  // The error_code form of exists does not throw, so a path that cannot be checked is treated as
  // missing.
  if (options.skip_existing) {
    std::error_code error;
    if (fs::exists(options.output, error)) {
      console.note(options.output + ": exists; skipped");
      return 0;
    }
  }
  const ReadOptions read = read_options(options);
  const WriteOptions write = write_options(options);
  // Both destinations are checked before any work, and written only when both can be.
  refuse_same_file(options.input, options.output, options.overwrite);
  const bool with_scene = !options.scene_path.empty();
  const bool saves_scene = with_scene && options.optics.any();
  // Writing the image over the scene file is refused even with --overwrite.
  if (with_scene && same_file(options.output, options.scene_path))
    throw std::runtime_error(options.output + ": is the scene file too; choose another output");
  check_writable_image_path(options.output, write);
  // The scene is checked as replaceable before its lock is taken.
  if (saves_scene) check_scene_writable(options.scene_path);
  std::optional<SceneEdit> edit;
  // The lock is taken before the scene is read and held until both files are committed, so no
  // other run can save the scene between.
  if (saves_scene)
    edit.emplace(options.scene_path, DEFAULT_LOCK_WAIT,
                 [&console](const std::string& text) { console.note(text); });
  // A locked edit, a plain read, or the one-camera default scene, in that order.
  SceneData data = edit         ? edit->data()
                   : with_scene ? read_scene_file(options.scene_path)
                                : make_scene(1, 0);
  const std::string scene_origin = with_scene ? options.scene_path : "the default scene";
  const int32_t camera = checked_camera(data, options.camera, scene_origin);
  ImageFile file = read_image(console, options.input, read);
  // When the file has more than one part, or the layer has a name, a note tells which part and
  // layer were read.
  if (const auto& source = file.source;
      source && (source->parts.size() > 1 || !source->layer.name.empty())) {
    const std::string name =
        part_name(source->parts[static_cast<std::size_t>(source->part)].header);
    console.note(options.input + ": part " + std::to_string(source->part) +
                 (name.empty() ? "" : " \"" + name + "\"") +
                 (source->layer.name.empty() ? "" : ", layer " + source->layer.name));
  }

  Session session(global, console);
  const std::vector<std::string> effects =
      prepare_session(session, options, data, camera, scene_origin);
  // From here the host image holds the pixels and file keeps only its description.
  MemoryImage& image = host_image(session, file, options.output, effects);
  apply_effects(session, image, effects, options.output);
  std::vector<std::string> notes;
  console.progress().start("writing " + options.output);
  // The image is only staged; nothing replaces the output until the commit below.
  std::unique_ptr<AtomicFile> staged_image =
      stage_image_file(options.output, image_from(image, file, options.output), write, notes);
  console.progress().stop();
  std::unique_ptr<AtomicFile> staged_scene;
  if (edit) {
    // The scene's own active camera goes back in, since prepare_session set the session's to the
    // rendering camera.
    session.scene().active_index = data.active_camera;
    store_scene(session.scene(), data);
    edit->data() = data;
    staged_scene = edit->stage();
  }
  for (const std::string& text : notes) console.note(text);
  // With a scene, image and scene are committed by commit_together; otherwise the image alone is
  // committed.
  if (staged_scene)
    commit_together(*staged_image, *staged_scene);
  else
    staged_image->commit();
  console.note("wrote " + options.output);
  if (staged_scene) console.note("saved " + options.scene_path);
  session.check_references();
  return EXIT_DONE;
}

int run_image_info(const std::string& path) {
  std::fputs(describe_image_file(path).c_str(), stdout);
  return 0;
}

int run_camera_options(const GlobalOptions& global, const CameraOptionsOptions& options) {
  Console console(global.quiet);
  // The scene is checked as replaceable before its lock is taken.
  check_scene_writable(options.scene_path);
  SceneEdit edit = edit_scene(console, options.scene_path);
  SceneData& data = edit.data();
  const int32_t camera = checked_camera(data, options.camera, options.scene_path);
  Session session(global, console);
  load_scene(data, session.scene());
  // The script starts as a cancel, which is kept when --cancel is given.
  DialogScript script = cancel_dialog();
  if (options.interactive) {
    // The module fills the dialog from the active camera, whichever camera it edits.
    const int32_t active = session.scene().active_index;
    // The module fills the dialog from the active camera, so a note is printed when the edited
    // camera is another one.
    if (active != camera)
      std::cerr << "zeb-host: "
                << other_camera_note(global.language, active, session.scene().camera(active).name,
                                     camera, session.scene().camera(camera).name)
                << "\n";
    script = prompt_dialog(std::cin, std::cerr, global.language);
  } else if (!options.cancel) {
    // Answers given on the command line, with the missing one taken from this camera's stored
    // optics.
    script = answers_script(options.optics, session.scene().camera(camera));
  }
  // A cancel or empty answer saves nothing; the edit goes out of scope unsaved and returns 0.
  if (!session.edit_camera_options(camera, std::move(script))) {
    console.note(cancelled_note(global.language, options.scene_path));
    session.check_references();
    return 0;
  }
  // The whole scene is written back from the session, with what the dialog changed.
  store_scene(session.scene(), data);
  edit.save();
  session.check_references();
  return 0;
}

int run_delete_attributes(const GlobalOptions& global, const std::string& scene_path) {
  Console console(global.quiet);
  // The scene is checked before locking, then locked before it is read.
  check_scene_writable(scene_path);
  SceneEdit edit = edit_scene(console, scene_path);
  Session session(global, console);
  load_scene(edit.data(), session.scene());
  // The module's delete command runs on the session's copy; store_scene then writes back whatever
  // it left.
  session.run_delete_command();
  store_scene(session.scene(), edit.data());
  edit.save();
  session.check_references();
  return 0;
}

int run_scene_new(const SceneNewOptions& options) {
  // Zero cameras is allowed, with --active 0 only.
  if (options.cameras < 0) throw std::runtime_error("--cameras must not be negative");
  // With 3 cameras, --active 3 gives "--active 3 names no camera of 3"; with 0 cameras any
  // --active but 0 fails.
  if (options.cameras == 0 ? options.active != 0
                           : options.active < 0 || options.active >= options.cameras)
    throw std::runtime_error("--active " + std::to_string(options.active) + " names no camera of " +
                             std::to_string(options.cameras));
  std::error_code error;
  // A path that exists is refused without --overwrite; a failing check counts as not existing.
  if (!options.overwrite && fs::exists(options.path, error))
    throw std::runtime_error(options.path + ": exists already; give --overwrite to replace it");
  check_scene_writable(options.path);
  write_scene_file(options.path, make_scene(options.cameras, options.active));
  return 0;
}

int run_scene_show(const std::string& path) {
  const SceneData data = read_scene_file(path);
  // A header line, then one line for each camera with an asterisk on the active one.
  std::printf("%s: %zu %s, active camera %d\n", path.c_str(), data.cameras.size(),
              data.cameras.size() == 1 ? "camera" : "cameras", data.active_camera);
  for (std::size_t i = 0; i < data.cameras.size(); ++i) {
    const SceneCameraData& camera = data.cameras[i];
    const auto record = camera.streams.find(CAMERA_STREAM_ID);
    std::printf(
        "  %zu%s %s: %s\n", i, static_cast<int32_t>(i) == data.active_camera ? "*" : " ",
        camera.name.c_str(),
        describe_record(record == camera.streams.end() ? nullptr : &record->second).c_str());
    // Streams other than the optics record are listed with their sizes only.
    for (const auto& [id, bytes] : camera.streams) {
      if (id != CAMERA_STREAM_ID)
        std::printf("      stream %s: %zu bytes\n", stream_id_text(id).c_str(), bytes.size());
    }
  }
  return 0;
}

int run_psf(const GlobalOptions& global, const PsfOptions& options) {
  const auto [width, height] = parse_size(options.size);
  // A crop of 0 keeps the whole image.
  if (options.crop < 0) throw std::runtime_error("--crop must not be negative");
  // Written as !(decades > 0), so NaN is refused too.
  if (!(options.decades > 0) || !std::isfinite(options.decades))
    throw std::runtime_error("--decades must be a positive number");
  check_writable_image_path(options.output);
  Console console(global.quiet);
  Session session(global, console);
  // point_spread sets optics on camera 0, so the scene needs one camera.
  session.scene().add_camera("camera 1");
  const ImageFile spread = point_spread(session, width, height, options.optics, options.output);
  write_point_spread(console, options.output, spread, options.crop, options.decades);
  // The optics are read back as stored on the camera, so the kernel follows what the module kept,
  // not only what was asked.
  const StoredOptics optics = stored_optics(record_bytes(session.scene().camera(0)));
  const PsfFigures figures = point_spread_figures(session, spread, optics);
  std::fputs(format_psf_figures(figures).c_str(), stdout);
  flush_stdout();
  // Compared with the image's own sides: the measured radii are short when the kernel does not
  // fit.
  if (figures.kernel_width > width || figures.kernel_height > height)
    console.note(
        "the kernel is larger than the image: the light it spreads past the border is "
        "folded back in, so the radii come out short");
  session.check_references();
  return 0;
}

int run_demo(const GlobalOptions& global, const DemoOptions& options) {
  constexpr int32_t WIDTH = 1920, HEIGHT = 1080;
  constexpr double F_VALUE = 8.0;
  std::error_code error;
  // create_directories' error is ignored; whether a directory now exists is what decides.
  fs::create_directories(options.dir, error);
  if (!fs::is_directory(options.dir, error))
    throw std::runtime_error(options.dir + ": cannot make the folder");
  const auto path = [&options](const char* name) {
    return (fs::path(options.dir) / name).string();
  };

  Console console(global.quiet);
  Session session(global, console);
  session.scene().add_camera("camera 1");
  OpticsAnswers optics;
  // Shape 1 at F 8 for every image of the demo except the three point spreads.
  optics.shape = 1;
  optics.f_value = F_VALUE;
  set_optics(session, 0, optics, "the demo scene");

  console.note("making the night scene, " + std::to_string(WIDTH) + "x" + std::to_string(HEIGHT));
  ImageFile scene = make_night_scene(WIDTH, HEIGHT);
  write_image(console, path("input.exr"), scene);

  // A copy kept before host_image moves the scene's pixels into the host.
  ImageFile plain = scene;
  MemoryImage& bloomed = host_image(session, scene, path("bloom.exr"), {BLOOM_EFFECT});
  apply_effects(session, bloomed, {BLOOM_EFFECT}, path("bloom.exr"));
  write_image(console, path("bloom.exr"), image_from(bloomed, plain, path("bloom.exr")));
  // The tonemap runs on the image the bloom already changed, so this is bloom, then tonemap.
  apply_effects(session, bloomed, {TONEMAP_EFFECT}, path("bloom_tonemap.png"));
  const ImageFile with_bloom = image_from(bloomed, plain, path("bloom_tonemap.png"));
  write_image(console, path("bloom_tonemap.png"), with_bloom);

  // The untouched copy gets the tonemap only, to set beside the bloomed one.
  MemoryImage& tonemapped = host_image(session, plain, path("compare.png"), {TONEMAP_EFFECT});
  apply_effects(session, tonemapped, {TONEMAP_EFFECT}, path("compare.png"));
  const std::optional<std::string> font = label_font();
  const ComparePicture compare =
      compare_picture(image_from(tonemapped, with_bloom, path("compare.png")), "tonemap only",
                      with_bloom, "bloom, then tonemap", 4, font);
  if (!compare.labelled)
    console.note(
        "no font found for the labels of compare.png (Debian: fonts-dejavu-core); left unlabelled");
  write_image(console, path("compare.png"), compare.image);

  // The pictures of the point spread at the scene's pixel pitch: the kernel depends on the
  // image's smaller side only, so a square of that side gives the same one.
  for (int32_t shape = 0; shape < 3; ++shape) {
    // Each of the three shapes, at F 8, on a square of HEIGHT; its centre 256 pixels are written
    // log-scaled over 6 decades.
    OpticsAnswers psf_optics;
    psf_optics.shape = shape;
    psf_optics.f_value = F_VALUE;
    const std::string name = std::string("psf_") + shape_name(shape) + ".png";
    write_point_spread(console, path(name.c_str()),
                       point_spread(session, HEIGHT, HEIGHT, psf_optics, path(name.c_str())), 256,
                       6.0);
  }
  // Checked once, after every image of the demo has been made.
  session.check_references();
  return 0;
}

}  // namespace zeb::host
