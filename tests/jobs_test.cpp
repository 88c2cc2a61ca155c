// The jobs below the command line, called as a script would call them: one session kept for many
// jobs, scenes held in memory rather than in files, the effects on a caller's pixels, and what
// the jobs report while they work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/fault_injection.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/apply_job.hpp"
#include "host/jobs/camera_record.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/job_session.hpp"
#include "host/jobs/scene_jobs.hpp"
#include "host_process_support.hpp"

namespace zeb::host {
namespace {

// Every event a job reports, in order: "message LINE", "begin STEP", "finish", "note TEXT".
class RecordingReport : public JobReport {
 public:
  void message(const std::string& line) override { events.push_back("message " + line); }
  void begin(const std::string& step) override { events.push_back("begin " + step); }
  void finish() override { events.push_back("finish"); }
  void note(const std::string& text) override { events.push_back("note " + text); }

  std::vector<std::string> starting(const std::string& kind) const {
    std::vector<std::string> found;
    for (const std::string& event : events)
      if (event.rfind(kind + " ", 0) == 0) found.push_back(event.substr(kind.size() + 1));
    return found;
  }
  std::vector<std::string> events;
};

std::string record_of(const SceneData& scene, std::size_t camera) {
  return describe_record(record_bytes(scene.cameras.at(camera).streams));
}

DialogAnswers answers_with(std::optional<int32_t> shape, std::optional<double> f_value) {
  DialogAnswers answers;
  answers.optics.shape = shape;
  answers.optics.f_value = f_value;
  return answers;
}

class JobsTest : public zeb::testing::TempFolderTest {
 protected:
  JobsTest() : TempFolderTest("zeb_jobs") {}

  // A small picture with one light far above 1, for the bloom to spread.
  void write_input(const std::string& name) {
    ImageFile image = make_image(24, 16);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = 0.05f;
    float* light = &image.rgba[(8 * 24 + 12) * 4];
    light[0] = light[1] = light[2] = 40.0f;
    write_image_file(path(name), image);
  }

  ApplyRequest request_on(SceneData& scene) {
    ApplyRequest request;
    request.input = path("in.exr");
    request.output = path("out.exr");
    request.scene = &scene;
    request.effects = {"tonemap"};
    return request;
  }

  RecordingReport report_;
  JobSession session_{ZEB_MODULE_PATH, "en", report_};
};

// The module is loaded once; each job starts from the scene it is given, whatever the one before
// left in the session, and the dialog's rule holds on data as on files.
TEST_F(JobsTest, ASessionKeptForManyJobsStartsEachFromItsOwnScene) {
  SceneData two = make_scene(2, 1);
  ASSERT_TRUE(edit_camera_options(session_, two, 0, answers_with(2, 4.0), "two"));
  const HostSession* loaded = &session_.session();
  ASSERT_TRUE(edit_camera_options(session_, two, 0, answers_with(std::nullopt, 8.0), "two"));
  EXPECT_EQ(record_of(two, 0), "heptagon, F-value 8");  // the camera's own shape kept
  EXPECT_EQ(record_of(two, 1), "none");
  EXPECT_EQ(two.active_camera, 1);

  SceneData one = make_scene(1, 0);
  one.cameras[0].streams = two.cameras[0].streams;
  delete_attributes(session_, one);
  EXPECT_EQ(&session_.session(), loaded);
  EXPECT_EQ(session_.session().scene().size(), 1);
  EXPECT_EQ(record_of(one, 0), "none");
  EXPECT_EQ(record_of(two, 0), "heptagon, F-value 8");  // another job's data untouched

  EXPECT_THROW(edit_camera_options(session_, one, 3, answers_with(0, 2.8), "one"),
               std::runtime_error);
}

// A caller answers the dialog itself: it is asked with the scene and the edited camera; a
// cancelled dialog leaves the data as it was.
TEST_F(JobsTest, TheCallerAnswersTheDialog) {
  SceneData scene = make_scene(3, 0);
  std::vector<int32_t> asked;
  DialogAnswers answers;
  answers.ask = [&asked](const SceneData& shown, int32_t camera) {
    asked.push_back(shown.active_camera);
    asked.push_back(camera);
    return cancel_dialog();
  };
  EXPECT_FALSE(edit_camera_options(session_, scene, 2, answers, "scene"));
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(record_of(scene, 2), "none");

  const int32_t shape = 1;
  const double f_value = 5.6;
  answers.ask = [&](const SceneData&, int32_t) { return confirm_with(&shape, &f_value); };
  EXPECT_TRUE(edit_camera_options(session_, scene, 2, answers, "scene"));
  EXPECT_EQ(record_of(scene, 2), "hexagon, F-value 5.6");
}

// With a scene in memory nothing is locked or saved beside the output; the optics go into the
// caller's scene on the camera that rendered, whose active camera stays its own. The report
// carries the steps, the module's lines as the host got them, and the notes.
TEST_F(JobsTest, ApplyWithASceneInMemoryWritesTheOpticsIntoIt) {
  write_input("in.exr");
  SceneData scene = make_scene(2, 0);
  ApplyRequest request = request_on(scene);
  request.camera = 1;
  request.optics.shape = 1;
  ASSERT_EQ(apply_file(session_, request), ApplyOutcome::written);

  EXPECT_EQ(record_of(scene, 1), "hexagon, F-value 16");
  EXPECT_EQ(record_of(scene, 0), "none");
  EXPECT_EQ(scene.active_camera, 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr", "out.exr"}));

  EXPECT_EQ(report_.starting("begin"),
            (std::vector<std::string>{"reading " + path("in.exr"), "tonemap",
                                      "writing " + path("out.exr")}));
  EXPECT_EQ(std::count(report_.events.begin(), report_.events.end(), "finish"), 3);
  EXPECT_EQ(report_.starting("message"), session_.session().host().messages);
  EXPECT_FALSE(report_.starting("message").empty());
  EXPECT_EQ(report_.starting("note"), (std::vector<std::string>{"wrote " + path("out.exr")}));

  request.skip_existing = true;
  EXPECT_EQ(apply_file(session_, request), ApplyOutcome::skipped);
}

// The output cannot be put in place: the caller's scene takes nothing, as a scene file would not.
TEST_F(JobsTest, AFailedApplyLeavesTheCallersSceneAsItWas) {
  write_input("in.exr");
  SceneData scene = make_scene(1, 0);
  ApplyRequest request = request_on(scene);
  request.optics.f_value = 2.8;
  const std::string output = request.output;
  set_fault_hook([&output](FileStep step, const std::string& file) {
    return step == FileStep::rename && file == output ? EIO : 0;
  });
  EXPECT_THROW(apply_file(session_, request), std::runtime_error);
  set_fault_hook({});
  EXPECT_EQ(record_of(scene, 0), "none");
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr"}));

  request.scene_path = path("scene.json");
  EXPECT_THROW(apply_file(session_, request), std::invalid_argument);
}

// A caller's F-value the bloom would refuse is refused before the dialog and before any file is
// touched; a value already stored in the scene is passed to the module as it is.
TEST_F(JobsTest, FValuesTheBloomWouldRefuseAreRefusedBeforeTheDialog) {
  write_input("in.exr");
  SceneData scene = make_scene(1, 0);
  for (const double f_value : {0.0, -0.0, -5.0, 1e39, std::nan("")}) {
    EXPECT_THROW(edit_camera_options(session_, scene, 0, answers_with(1, f_value), "scene"),
                 std::invalid_argument)
        << f_value;
    ApplyRequest request = request_on(scene);
    request.optics.f_value = f_value;
    EXPECT_THROW(apply_file(session_, request), std::invalid_argument) << f_value;
  }
  EXPECT_EQ(record_of(scene, 0), "none");
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr"}));
  EXPECT_FALSE(session_.loaded());
}

// The effects on a caller's pixels give what the frame step gives on the same pixels.
TEST_F(JobsTest, PixelsInPlaceMatchTheFrameStep) {
  const std::vector<std::string> effects =
      prepare_render(session_, make_scene(1, 0), 0, OpticsAnswers{1, 8.0}, {}, "the default scene");
  EXPECT_EQ(effects, (std::vector<std::string>{"bloom", "tonemap"}));
  ImageFile frame = make_image(32, 20);
  frame.rgba[(10 * 32 + 16) * 4] = 50.0f;
  frame.rgba[(3 * 32 + 5) * 4 + 1] = 9.0f;
  std::vector<float> pixels = frame.rgba;

  const ImageFile stepped = apply_to_frame(session_.session(), effects, frame, "frame");
  apply_to_pixels(session_.session(), effects, pixels.data(), 32, 20, "pixels");
  EXPECT_EQ(pixels, stepped.rgba);
  EXPECT_NE(pixels, frame.rgba);
  EXPECT_THROW(apply_to_pixels(session_.session(), effects, pixels.data(), 0, 20, "pixels"),
               std::runtime_error);
}

}  // namespace
}  // namespace zeb::host
