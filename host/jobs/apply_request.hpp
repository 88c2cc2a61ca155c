// What apply is asked to do for one image file. Nothing here touches a file or the module, so the
// command-line parser (and its fuzzer) fills it without linking the jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/jobs/optics_answers.hpp"

namespace zeb::host {

struct SceneData;

struct ApplyRequest {
  std::string input;
  std::string output;
  std::vector<std::string> effects;  // in order; empty: bloom, then tonemap
  // The scene to render with: a scene file, read (and saved with the output when optics are
  // given, under its lock); or a scene in memory that the caller owns, which nothing locks or
  // saves and the optics are written into; or neither (both empty): one camera without settings.
  std::string scene_path;
  SceneData* scene = nullptr;
  std::optional<int32_t> camera;  // the camera that renders; default the scene's active one
  OpticsAnswers optics;
  bool overwrite = false;      // output may be the input file
  std::string layer;           // empty: R, G, B (A), else the one layer that has them
  std::string part;            // empty: the first part that has the layer; digits: index; else name
  std::string data_type;       // uint8, uint16, half or float; empty: each channel's own
  std::string compression;     // empty: the input's when the format stays, else the format's own
  uint64_t max_memory = 0;     // bytes a file and its processing may take; 0: physical memory
  bool skip_existing = false;  // an output that exists is left alone
};

}  // namespace zeb::host
