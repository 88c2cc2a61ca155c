// The reference host's scene file: a JSON document holding the cameras of one scene, which of
// them is active, and each camera's attribute streams exactly as the in-memory host keeps them
// (bytes in the host's encoding: an int32 as 4 little-endian bytes, a float as its IEEE-754 bits
// in 4 little-endian bytes, in the order written).
//
//   {
//     "format": "zeb-host scene",
//     "version": 1,
//     "active_camera": 0,
//     "cameras": [
//       {"name": "camera 1", "streams": {"9F55EACD": "010000003333b340"}}
//     ]
//   }
//
// Stream ids are 8 hexadecimal digits (the id as an unsigned 32-bit number), stream bytes are a
// hexadecimal string. Members this version does not know, at the top and in each camera, are
// kept and written back as they were, so that a newer tool's additions survive a round trip
// through an older one; a file of a newer format version is refused instead, because its known
// members may have changed meaning.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/atomic_file.hpp"
#include "host/files/file_lock.hpp"
#include "host/files/scene_json.hpp"

namespace zeb::host {

constexpr int SCENE_FORMAT_VERSION = 1;
// Deeper documents are refused before parsing: copying and writing a JSON value recurses once
// per level, and tens of thousands of levels in an unknown member would overflow the stack.
constexpr int MAX_SCENE_NESTING = 512;
// Larger scene files are refused before they are read. A scene of a thousand cameras is a few
// hundred kilobytes; what lies beyond this bound is no scene, and parsing it would take memory
// many times its size.
constexpr uint64_t MAX_SCENE_BYTES = uint64_t{64} << 20;
inline constexpr const char* SCENE_FORMAT_NAME = "zeb-host scene";

struct SceneCameraData {
  std::string name;
  std::map<int32_t, std::vector<uint8_t>> streams;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // unknown members
};

struct SceneData {
  int32_t active_camera = 0;
  std::vector<SceneCameraData> cameras;
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // unknown members
};

// A scene of count cameras named "camera 1", "camera 2", ..., without streams.
SceneData make_scene(int32_t count, int32_t active);

// Parses a scene document; origin (usually the file name) starts every error message. Throws
// SceneFileError for a text larger than MAX_SCENE_BYTES, malformed JSON, a member named twice in
// one object (scene_json.hpp), nesting deeper than MAX_SCENE_NESTING, a document that is no
// scene, a newer format version, a member of the wrong type or range, and when memory runs out
// ("ORIGIN: not enough memory to parse the scene").
SceneData parse_scene(const std::string& text, const std::string& origin);
// The document for a scene, ending in a newline. Unknown members named like the scene's own
// (a caller's, since a parsed scene has none) are left out: the scene's own stand.
std::string format_scene(const SceneData& scene);

// Throws SceneFileError (or std::runtime_error for an unreadable file) naming the file: as
// parse_scene, for a file larger than MAX_SCENE_BYTES before reading it ("PATH: too large for a
// scene file: 80 MiB, more than 64 MiB"), and "PATH: not enough memory to read the scene file".
SceneData read_scene_file(const std::string& path);
// Written whole or not at all; the previous file stays if writing fails.
void write_scene_file(const std::string& path, const SceneData& scene);
// The scene written into a temporary beside path, flushed, ready for the caller to commit.
// Throws like AtomicFile, and SceneFileError "PATH: not enough memory to write the scene".
std::unique_ptr<AtomicFile> stage_scene_file(const std::string& path, const SceneData& scene);

// A scene being read, changed and written back, locked from before the reading until the edit
// ends, so that two edits at once never lose one another's changes (file_lock.hpp).
class SceneEdit {
 public:
  // Takes the lock (waiting as FileLock does, notice called once while waiting), then reads.
  // Throws like FileLock and read_scene_file.
  SceneEdit(const std::string& path, std::chrono::milliseconds wait,
            const std::function<void(const std::string&)>& notice);

  SceneData& data() { return data_; }
  const std::string& path() const { return path_; }
  // The changed scene, staged while the lock is held; commit it before the edit ends.
  std::unique_ptr<AtomicFile> stage() const { return stage_scene_file(path_, data_); }
  void save() { stage()->commit(); }

 private:
  std::string path_;
  FileLock lock_;
  SceneData data_;
};

std::string stream_id_text(int32_t id);  // "9F55EACD"
std::string bytes_to_hex(const std::vector<uint8_t>& bytes);

}  // namespace zeb::host
