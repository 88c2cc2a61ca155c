/*
 * Reads and writes the scene document. parse_scene screens the text for size and nesting and hands
 * it to parse_scene_json. read_scene then checks format and version, reads the active camera and
 * each camera's streams, and moves every member it does not know into the extra fields.
 * format_scene writes the known members in a fixed order, then those extras, and stage_scene_file
 * puts the text in an AtomicFile. When reading fails, the parsed document and the partial scene
 * are dismantled with take_apart before the exception leaves, and running out of memory becomes a
 * SceneFileError naming the origin.
 */
#include "host/files/scene_file.hpp"

#include <cstdio>
#include <new>
#include <utility>

#include "host/files/atomic_file.hpp"
#include "host/files/scene_json.hpp"

namespace zeb::host {
namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& origin, const std::string& problem) {
  throw SceneFileError(origin + ": " + problem);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t read_index(const json& document, const char* key, const std::string& origin) {
  const auto found = document.find(key);
  if (found == document.end()) fail(origin, std::string("no \"") + key + "\" member");
  if (!found->is_number_integer())
    fail(origin, std::string("\"") + key + "\" is not a whole number");
  // Checked before get<int64_t>, which cannot hold an unsigned value above INT64_MAX; with the
  // next check, 3000000000 and -3000000000 are both refused, while 1.0 has already failed as no
  // whole number.
  if (found->is_number_unsigned() && found->get<uint64_t>() > uint64_t{INT32_MAX})
    fail(origin, std::string("\"") + key + "\" is out of range");
  const auto value = found->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX)
    fail(origin, std::string("\"") + key + "\" is out of range");
  return static_cast<int32_t>(value);
}

int32_t parse_stream_id(const std::string& text, const std::string& where) {
  if (text.empty() || text.size() > 8)
    fail(where, "stream id \"" + text + "\" is not a hexadecimal number of up to 8 digits");
  uint32_t id = 0;
  for (const char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0)
      fail(where, "stream id \"" + text + "\" is not a hexadecimal number of up to 8 digits");
    id = (id << 4) | static_cast<uint32_t>(digit);
  }
  // Eight digits fill the uint32 exactly and the cast keeps the bits, so "FFFFFFFF" becomes -1,
  // and stream_id_text(-1) gives "FFFFFFFF" back.
  return static_cast<int32_t>(id);
}

std::vector<uint8_t> parse_hex_bytes(const std::string& text, const std::string& where) {
  // An empty string is valid and gives no bytes; "3f" gives 63, and "abc" is refused.
  if (text.size() % 2 != 0) fail(where, "odd number of hex digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) fail(where, "not a hex string");
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

bool is_known(const std::string& key, std::initializer_list<const char*> known) {
  for (const char* name : known)
    if (key == name) return true;
  return false;
}

// Moves the members of from not in known into to, in their order, to made an object of the right
// size first, so that it never grows.
void move_unknown(json& from, json& to, std::initializer_list<const char*> known) {
  std::size_t count = 0;
  for (const auto& member : from.items()) count += !is_known(member.key(), known);
  to = json::object();
  to.get_ref<json::object_t&>().reserve(count);
  // Values are moved out, so from keeps its keys with moved-from values; parse_scene takes the
  // whole document apart afterwards.
  for (auto& [key, value] : from.get_ref<json::object_t&>())
    if (!is_known(key, known)) add_member(to, key, std::move(value));
}

void read_streams(const json& streams, SceneCameraData& camera, const std::string& where) {
  if (!streams.is_object()) fail(where, "\"streams\" is not an object");
  for (const auto& [id_text, bytes] : streams.items()) {
    const std::string stream_where = where + ": stream " + id_text;
    // A malformed id is reported at the camera, not at the stream.
    const int32_t id = parse_stream_id(id_text, where);
    if (!bytes.is_string()) fail(stream_where, "bytes are not a hex string");
    // Keys that differ only in case, as "0000000a" and "0000000A", are different names to the
    // parser's duplicate check but give the same id, so the second emplace fails.
    if (!camera.streams.emplace(id, parse_hex_bytes(bytes.get<std::string>(), stream_where)).second)
      fail(where, "stream " + stream_id_text(id) + " is given twice");
  }
}

// The camera of node, whose unknown members are moved into it.
SceneCameraData parse_camera(json& node, std::size_t index, const std::string& origin) {
  const std::string where = origin + ": camera " + std::to_string(index);
  if (!node.is_object()) fail(where, "is not an object");
  SceneCameraData camera;
  // The default name counts from 1 while where counts from 0: the first camera is reported as
  // "camera 0" but named "camera 1".
  camera.name = "camera " + std::to_string(index + 1);
  if (const auto name = node.find("name"); name != node.end()) {
    if (!name->is_string()) fail(where, "\"name\" is not a string");
    camera.name = name->get<std::string>();
  }
  if (const auto streams = node.find("streams"); streams != node.end())
    read_streams(*streams, camera, where);
  move_unknown(node, camera.extra, {"name", "streams"});
  return camera;
}

// Counts brackets outside strings; the parser sees only documents within the limit.
void check_nesting(const std::string& text, const std::string& origin) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so the escaped quote in "a\"[" does not end the
      // string and its bracket is not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Only opening brackets are checked, so the 513th unclosed list or object fails; surplus
      // closing brackets only lower depth.
      if (++depth > MAX_SCENE_NESTING)
        fail(origin, "too deeply nested (more than " + std::to_string(MAX_SCENE_NESTING) +
                         " levels of lists and objects)");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

}  // namespace

std::string stream_id_text(int32_t id) {
  char text[9];
  // Uppercase and zero-padded: 10 becomes "0000000A"; the buffer holds eight digits and the
  // terminating null.
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(static_cast<uint32_t>(id)));
  return text;
}

std::string bytes_to_hex(const std::vector<uint8_t>& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    // High nibble first, in lowercase: 0x3f becomes "3f", which parse_hex_bytes reads back.
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 15]);
  }
  return text;
}

// active is stored as given, with no check against count; a count of 0 or less gives no cameras.
SceneData make_scene(int32_t count, int32_t active) {
  SceneData scene;
  scene.active_camera = active;
  for (int32_t i = 0; i < count; ++i)
    scene.cameras.push_back({"camera " + std::to_string(i + 1), {}, json::object()});
  return scene;
}

namespace {

void read_version(const json& document, const std::string& origin) {
  // The format name is checked first, so a document of another kind is refused as no scene before
  // its version is looked at.
  const auto format = document.find("format");
  if (format == document.end() || !format->is_string() ||
      format->get<std::string>() != SCENE_FORMAT_NAME)
    fail(origin,
         std::string("not a zeb-host scene (no \"format\": \"") + SCENE_FORMAT_NAME + "\")");
  const int32_t version = read_index(document, "version", origin);
  if (version < 1) fail(origin, "format version " + std::to_string(version) + " is not valid");
  // Refused before any other member is read, so the message names the version rather than a type
  // error from a member whose meaning changed.
  if (version > SCENE_FORMAT_VERSION)
    fail(origin, "written in scene format version " + std::to_string(version) +
                     "; this zeb-host reads up to version " + std::to_string(SCENE_FORMAT_VERSION) +
                     ", use a newer one");
}

// The scene of a parsed document, whose unknown members are moved into it.
void read_scene(json& document, SceneData& scene, const std::string& origin) {
  if (!document.is_object()) fail(origin, "not a zeb-host scene (the document is no object)");
  read_version(document, origin);
  scene.active_camera = read_index(document, "active_camera", origin);
  const auto cameras = document.find("cameras");
  if (cameras == document.end()) fail(origin, "no \"cameras\" member");
  if (!cameras->is_array()) fail(origin, "\"cameras\" is not a list");
  // Keeps the count within int32_t for the cast below.
  if (cameras->size() > static_cast<std::size_t>(INT32_MAX)) fail(origin, "too many cameras");
  scene.cameras.reserve(cameras->size());
  for (std::size_t i = 0; i < cameras->size(); ++i)
    scene.cameras.push_back(parse_camera((*cameras)[i], i, origin));
  const auto count = static_cast<int32_t>(scene.cameras.size());
  // An empty scene must name camera 0; otherwise the index lies in 0..count-1, so with 3 cameras
  // an active camera of 3 or -1 is refused.
  if (count == 0 ? scene.active_camera != 0
                 : scene.active_camera < 0 || scene.active_camera >= count)
    fail(origin, "active camera " + std::to_string(scene.active_camera) +
                     " does not exist (the scene has " + std::to_string(count) + " cameras)");
  // Runs last, once the cameras have been read; the cameras member is a known name and is not
  // copied into extra.
  move_unknown(document, scene.extra, {"format", "version", "active_camera", "cameras"});
}

void take_apart_scene(SceneData& scene) noexcept {
  take_apart(scene.extra);
  for (SceneCameraData& camera : scene.cameras) take_apart(camera.extra);
}

}  // namespace

SceneData parse_scene(const std::string& text, const std::string& origin) {
  if (text.size() > MAX_SCENE_BYTES)
    fail(origin, "too large for a scene: " + mebibytes(text.size()) + ", more than " +
                     mebibytes(MAX_SCENE_BYTES));
  // Size first, then nesting, so the parser never sees a text too large or too deep.
  check_nesting(text, origin);
  json document = parse_scene_json(text, origin);
  SceneData scene;
  // On any exception, both the document and the partly built scene are taken apart before it
  // leaves.
  try {
    read_scene(document, scene, origin);
  } catch (const std::bad_alloc&) {
    take_apart(document);
    take_apart_scene(scene);
    throw SceneFileError(origin + ": not enough memory to parse the scene");
  } catch (...) {
    take_apart(document);
    take_apart_scene(scene);
    throw;
  }
  // Also on success, what remains of the document, its known members and emptied values, goes
  // through take_apart rather than its own destructor.
  take_apart(document);
  return scene;
}

namespace {

void put_extra(IndentedJson& out, const json& extra, std::initializer_list<const char*> known) {
  for (const auto& [key, value] : extra.items()) {
    if (is_known(key, known)) continue;  // the scene's own member stands
    out.name(key);
    out.value(value);
  }
}

void put_camera(IndentedJson& out, const SceneCameraData& camera) {
  out.open('{');
  out.name("name");
  out.value(camera.name);
  // Written even for a camera without streams, as an empty object; the map orders ids as signed
  // numbers, so "80000000" comes before "00000001".
  out.name("streams");
  out.open('{');
  for (const auto& [id, bytes] : camera.streams) {
    out.name(stream_id_text(id));
    out.value(bytes_to_hex(bytes));
  }
  out.close('}');
  put_extra(out, camera.extra, {"name", "streams"});
  out.close('}');
}

}  // namespace

std::string format_scene(const SceneData& scene) {
  IndentedJson out;
  out.open('{');
  out.name("format");
  out.value(SCENE_FORMAT_NAME);
  out.name("version");
  // Always the current version, whatever the file it was read from gave.
  out.value(SCENE_FORMAT_VERSION);
  out.name("active_camera");
  out.value(scene.active_camera);
  out.name("cameras");
  out.open('[');
  for (const SceneCameraData& camera : scene.cameras) {
    out.item();
    put_camera(out, camera);
  }
  out.close(']');
  put_extra(out, scene.extra, {"format", "version", "active_camera", "cameras"});
  out.close('}');
  out.text() += '\n';
  return std::move(out.text());
}

SceneData read_scene_file(const std::string& path) {
  std::string text;
  try {
    // read_whole_file gets the size bound, so an oversized file is refused before its contents are
    // read; only running out of memory is turned into a SceneFileError here.
    text = read_whole_file(path, MAX_SCENE_BYTES, "a scene file");
  } catch (const std::bad_alloc&) {
    throw SceneFileError(path + ": not enough memory to read the scene file");
  }
  return parse_scene(text, path);
}

void write_scene_file(const std::string& path, const SceneData& scene) {
  stage_scene_file(path, scene)->commit();
}

std::unique_ptr<AtomicFile> stage_scene_file(const std::string& path, const SceneData& scene) {
  try {
    // Formatting comes before the AtomicFile, so running out of memory while formatting constructs
    // no AtomicFile.
    const std::string text = format_scene(scene);
    auto file = std::make_unique<AtomicFile>(path);
    file->append(text.data(), text.size());
    file->finish();
    return file;
  } catch (const std::bad_alloc&) {
    throw SceneFileError(path + ": not enough memory to write the scene");
  }
}

// The lock is taken before data_ reads the file only because lock_ is declared before data_;
// swapping those members would read without the lock.
SceneEdit::SceneEdit(const std::string& path, std::chrono::milliseconds wait,
                     const std::function<void(const std::string&)>& notice)
    : path_(path), lock_(path, wait, notice), data_(read_scene_file(path)) {}

}  // namespace zeb::host
