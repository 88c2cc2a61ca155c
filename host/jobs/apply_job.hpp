// The apply pipeline for one image file, below the command line: the input read, the session
// made ready with the scene and the camera that renders, the effects run, the output written
// whole or not at all, and the scene saved together with it, under its lock, when the optics
// changed it. zeb-host apply calls it for one file; sequences call its parts for each frame.
//
// Everything is checked before any work: the output must not be the input (without overwrite)
// nor the scene file, and both destinations must be writable. An output and a scene file are
// replaced both or neither (atomic_file.hpp's commit_together).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/file_error.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/apply_request.hpp"
#include "host/jobs/job_session.hpp"

namespace zeb::host {

// How apply reads its input and writes its output. Every read of apply's images takes its
// options from here.
ReadOptions read_options(const ApplyRequest& request);
WriteOptions write_options(const ApplyRequest& request);

// The refusal of a file that would be replaced unasked: "PATH: WHY; give --overwrite to replace
// it", a FileError of EEXIST.
FileError overwrite_refusal(const std::string& path, const std::string& why);
// The refusal of an output that is the scene file, which the job reads (and may save).
std::runtime_error scene_output_refusal(const std::string& output);
// Refuses an output that is the input file (any spelling, a link), unless overwrite.
void refuse_same_file(const std::string& input, const std::string& output, bool overwrite);

// The effects apply runs: effects, or the bloom and then the tonemap when none are named.
std::vector<std::string> effect_chain(const std::vector<std::string>& effects);

// The scene a render reads without saving it: the file at path, or (path empty) one camera
// without settings, which refusals call "the default scene".
struct RenderScene {
  SceneData data;
  std::string origin;
};
RenderScene read_render_scene(const std::string& path);

// Makes the session render as apply asks: the scene's cameras, the camera that renders made the
// active one for the passes (the scene keeps its own choice: store_rendered_scene), the optics
// answered on it, and the effects found in the module. Answers the effects in the order they
// run. Throws std::runtime_error for an effect the module does not offer.
std::vector<std::string> prepare_render(JobSession& session, const SceneData& scene, int32_t camera,
                                        const OpticsAnswers& optics,
                                        const std::vector<std::string>& effects,
                                        const std::string& origin);

// Reading and writing an image with their steps and notes reported: "reading FILE", "writing
// FILE", the writer's notes and "wrote FILE".
ImageFile read_image(JobReport& report, const std::string& path, const ReadOptions& options = {});
void write_image(JobReport& report, const std::string& path, const ImageFile& image,
                 const WriteOptions& options = {});

enum class ApplyOutcome {
  written,
  skipped,  // skip_existing and the output exists
};

// apply for one file, reporting on session.report(). Throws std::runtime_error naming the file
// and the problem, std::invalid_argument for optics check_optics refuses; every file is then as
// it was.
ApplyOutcome apply_file(JobSession& session, const ApplyRequest& request);

}  // namespace zeb::host
