// The delete command, driven through the built module as the host runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_optics.hpp"
#include "module_test_support.hpp"

namespace {

using zeb::CAMERA_STREAM_ID;
using zeb::host::MemoryCamera;
using zeb::host::MemoryHost;
using zeb::testing::ModuleObject;
using zeb::testing::store;
using Lines = std::vector<std::string>;

// This is the stream id as decimal text, the form it takes in the recorded delete_stream calls.
const std::string STREAM_ID_TEXT = std::to_string(CAMERA_STREAM_ID);
// The command prints these three lines on every run, whether or not the scene has cameras.
const Lines COMMAND_LINES = {"[begin] zeb delete camera attribute plugin 1.0.0",
                             "Attributes has been removed.",
                             "[end] zeb delete camera attribute plugin"};

class DeleteCommandTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so host exists before command is constructed with it.
  // The command is the plug-in kind's object at index 0.
  DeleteCommandTest()
      : host(zeb::testing::module_resources()), command(zeb::PLUGIN_KIND_ID, 0, host) {}

  // Clearing messages and calls makes each run's record stand alone, so a second run can be
  // compared with the first. Afterwards the ledger is checked with expect_references_returned.
  void run() {
    host.messages.clear();
    host.calls.clear();
    command.get()->run_command(host, nullptr);
    zeb::testing::expect_references_returned(host.ledger(), 0);
  }

  MemoryHost host;
  ModuleObject command;
};

// Only constructing the command must leave the host's ref count and the ledger's outstanding count
// at zero.
TEST_F(DeleteCommandTest, KeepsNoHostReference) {
  EXPECT_EQ(host.ref_count(), 0);
  EXPECT_EQ(host.ledger().outstanding(), 0);
}

// An empty scene still makes the command fetch the scene, read the count once and release the
// scene.
TEST_F(DeleteCommandTest, SceneWithoutCamerasGivesThreeLines) {
  run();
  EXPECT_EQ(host.messages, COMMAND_LINES);
  EXPECT_EQ(host.calls, (Lines{"get_scene", "camera_count", "release scene"}));
}

TEST_F(DeleteCommandTest, EveryCameraLosesItsRecordByIndex) {
  // Only the second camera has a stored record (Hexagon, 5.6). The third camera also carries a
  // stream one id above the command's, which must survive.
  MemoryCamera& first = host.scene().add_camera("C0");
  MemoryCamera& second = host.scene().add_camera("C1");
  MemoryCamera& third = host.scene().add_camera("C2");
  store(second, zeb::Hexagon, 5.6f);
  third.streams[CAMERA_STREAM_ID + 1] = {0x2A};  // another plug-in's stream stays

  run();
  EXPECT_EQ(host.messages, COMMAND_LINES);
  // Every camera is obtained before the first record goes; then each in turn loses its record
  // and is given back.
  Lines expected = {"get_scene"};
  // Gathering asks for the count before each camera_at and once more at the end, which stops it.
  // Deletion then names the camera, its index and the stream id, as in "delete_stream C1 1 "
  // followed by STREAM_ID_TEXT, and releases that camera before moving on to the next.
  for (const std::string i : {"0", "1", "2"})
    expected.insert(expected.end(), {"camera_count", "camera_at " + i});
  expected.push_back("camera_count");
  for (const std::string i : {"0", "1", "2"})
    expected.insert(expected.end(),
                    {"delete_stream C" + i + " " + i + " " + STREAM_ID_TEXT, "release C" + i});
  expected.push_back("release scene");
  EXPECT_EQ(host.calls, expected);

  // The first camera never had a record, so Circle and 16 are what a camera without one reads as.
  // All three cameras must now read that way.
  for (MemoryCamera* camera : {&first, &second, &third}) {
    const zeb::CameraOpticsRecord record = zeb::read_camera_optics(*camera);
    EXPECT_EQ(record.aperture_shape, zeb::Circle) << camera->name;
    EXPECT_EQ(record.f_value, 16.0f) << camera->name;
  }
  // Only the command's own stream id is deleted; the neighbouring id is kept.
  EXPECT_EQ(third.streams.count(CAMERA_STREAM_ID + 1), 1u);
}

TEST_F(DeleteCommandTest, RunningTwiceGivesTheSameLines) {
  // The second run finds the record already gone, yet its calls match the first run's, so
  // delete_stream is issued whether or not anything is stored.
  store(host.scene().add_camera("C0"), zeb::Heptagon, 2.0f);
  run();
  const Lines first_calls = host.calls;
  run();
  EXPECT_EQ(host.messages, COMMAND_LINES);
  EXPECT_EQ(host.calls, first_calls);
}

TEST_F(DeleteCommandTest, DialogAfterwardsOpensWithDefaults) {
  MemoryCamera& camera = host.scene().add_camera("C0");
  store(camera, zeb::Heptagon, 4.0f);
  run();

  // The attribute object is made after the run. Its dialog script copies the shape and F-value the
  // dialog opened with into shown.
  ModuleObject attribute(zeb::ATTRIBUTE_KIND_ID, 0, host);
  zeb::testing::ShownOptions shown;
  host.dialog_script = zeb::testing::note_shown(shown, false);
  attribute.attribute()->edit_camera_options(camera, nullptr);
  EXPECT_EQ(shown.shape, zeb::Circle);
  EXPECT_EQ(shown.f_value, 16.0);
}

}  // namespace
