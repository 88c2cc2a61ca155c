/*
 * Tests how a camera optics record, one aperture shape and one F-value, is written to a camera's
 * attribute stream on the in-memory host and read back. Records are written through a freshly
 * created stream. They are read straight from a camera, from a stream looked up earlier, or from
 * whichever camera the scene marks active. A camera with no stream, or a stream too short for a
 * value, yields the defaults Circle and 16.0 for what is missing. Each fixture test ends with no
 * host reference outstanding and none released twice.
 */
#include "camera/camera_optics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/app/memory_host.hpp"
#include "plugin/host_ref.hpp"

namespace {

using zeb::CAMERA_STREAM_ID;
using zeb::CameraOpticsRecord;
using zeb::host::MemoryCamera;
using zeb::host::MemoryHost;

// Decimal stream id as the host logs it in find_stream calls.
const std::string STREAM_ID_TEXT = std::to_string(CAMERA_STREAM_ID);

class CameraOpticsTest : public ::testing::Test {
 protected:
  CameraOpticsTest() : camera(host.scene().add_camera("A")) {}

  // The way the camera options dialog stores a record: a fresh stream, the two values, release.
  void store(MemoryCamera& target, int32_t shape, float f_value) {
    zeb::HostRef<zeb::AttributeStream> stream(target.create_stream(0, CAMERA_STREAM_ID, nullptr),
                                              zeb::adopt_ref);
    zeb::write_camera_optics(*stream, {shape, f_value});
  }

  // What a missing record reads as.
  void expect_defaults(const CameraOpticsRecord& record) {
    EXPECT_EQ(record.aperture_shape, zeb::Circle);
    EXPECT_EQ(record.f_value, 16.0f);
  }

  // Runs after each test body while host and camera are still alive, so any reference kept or
  // released twice shows here.
  void TearDown() override {
    EXPECT_EQ(host.ledger().outstanding(), 0);
    EXPECT_EQ(host.ledger().over_releases, 0);
  }

  MemoryHost host;
  MemoryCamera& camera;
};

TEST(CameraStreamId, IsTheAttributeIdentifiersFirstWord) {
  // The same 32 bits read signed and unsigned. The hex form matches the first group of the
  // implementation UUID and the stream id the dialog logs.
  EXPECT_EQ(CAMERA_STREAM_ID, -1621759283);
  EXPECT_EQ(static_cast<uint32_t>(CAMERA_STREAM_ID), 0x9F55EACDu);
}

TEST_F(CameraOpticsTest, CameraWithoutRecordReadsDefaults) {
  // Reading looks the stream up once and never creates it.
  expect_defaults(zeb::read_camera_optics(camera));
  EXPECT_EQ(host.calls, std::vector<std::string>{"find_stream A 0 " + STREAM_ID_TEXT});
  EXPECT_TRUE(camera.streams.empty());
}

struct RoundTrip {
  int32_t shape;
  float f_value;
  double f_value_read;  // the float widened back, as the dialog and the bloom see it
};

class CameraOpticsRoundTrip : public CameraOpticsTest,
                              public ::testing::WithParamInterface<RoundTrip> {};

// No range is enforced on the way in or out: the bloom decides what it can use.
TEST_P(CameraOpticsRoundTrip, StoredValuesComeBackUnchanged) {
  const RoundTrip& param = GetParam();
  store(camera, param.shape, param.f_value);
  const CameraOpticsRecord record = zeb::read_camera_optics(camera);
  EXPECT_EQ(record.aperture_shape, param.shape);
  EXPECT_EQ(static_cast<double>(record.f_value), param.f_value_read);
}

// 5.6 as a float widens to 5.599999904632568. Shapes 5, -1 and INT32_MAX and F-values 0, -2.5 and
// 1e30 pass through unchecked.
INSTANTIATE_TEST_SUITE_P(
    Values, CameraOpticsRoundTrip,
    ::testing::Values(RoundTrip{zeb::Hexagon, static_cast<float>(5.6), 5.599999904632568},
                      RoundTrip{zeb::Heptagon, 8.0f, 8.0}, RoundTrip{zeb::Circle, 16.0f, 16.0},
                      RoundTrip{5, 0.0f, 0.0}, RoundTrip{-1, -2.5f, -2.5},
                      RoundTrip{INT32_MAX, 1e30f, static_cast<double>(1e30f)}));

TEST_F(CameraOpticsTest, HostKeepsLittleEndianIntThenFloat) {
  store(camera, zeb::Hexagon, 5.6f);
  // Four bytes of the shape in little-endian order, then the four bytes of the float.
  const std::vector<uint8_t> expected = {0x01, 0x00, 0x00, 0x00, 0x33, 0x33, 0xB3, 0x40};
  EXPECT_EQ(camera.streams.at(CAMERA_STREAM_ID), expected);
}

TEST_F(CameraOpticsTest, LaterWriteReplacesTheRecord) {
  store(camera, zeb::Circle, 2.0f);
  store(camera, zeb::Heptagon, 8.0f);
  // Eight bytes, one record: the second store replaces the first.
  EXPECT_EQ(camera.streams.at(CAMERA_STREAM_ID).size(), 8u);
  const CameraOpticsRecord record = zeb::read_camera_optics(camera);
  EXPECT_EQ(record.aperture_shape, zeb::Heptagon);
  EXPECT_EQ(record.f_value, 8.0f);
}

TEST_F(CameraOpticsTest, DeletedRecordReadsDefaultsAgain) {
  store(camera, zeb::Hexagon, 4.0f);
  camera.delete_stream(0, CAMERA_STREAM_ID, nullptr);
  expect_defaults(zeb::read_camera_optics(camera));
}

TEST_F(CameraOpticsTest, ShortStreamKeepsDefaultsForMissingValues) {
  // An empty stream gives both defaults. Six bytes hold the whole shape but only part of the
  // float, so the shape is read and the F-value stays 16.0.
  camera.streams[CAMERA_STREAM_ID] = {};
  expect_defaults(zeb::read_camera_optics(camera));

  camera.streams[CAMERA_STREAM_ID] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  const CameraOpticsRecord record = zeb::read_camera_optics(camera);
  EXPECT_EQ(record.aperture_shape, zeb::Heptagon);
  EXPECT_EQ(record.f_value, 16.0f);
}

TEST_F(CameraOpticsTest, OtherStreamsOfTheCameraAreNotTheRecord) {
  // The id is one above the record's, so the lookup by CAMERA_STREAM_ID finds nothing and these
  // bytes are ignored.
  camera.streams[CAMERA_STREAM_ID + 1] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x40};
  expect_defaults(zeb::read_camera_optics(camera));
}

// Looked up at one time and read at another, as the bloom does around its begin line: the stream
// is held in between, read in the record's order and given back by its holder.
TEST_F(CameraOpticsTest, StreamLookedUpAndReadApart) {
  // No record yet, so the lookup yields an empty HostRef.
  EXPECT_FALSE(zeb::find_camera_optics_stream(camera));

  store(camera, zeb::Hexagon, 5.6f);
  host.calls.clear();
  zeb::HostRef<zeb::AttributeStream> stream = zeb::find_camera_optics_stream(camera);
  ASSERT_TRUE(stream);
  // Marker showing that the reads come after the lookup, not inside it.
  host.calls.push_back("between");
  const CameraOpticsRecord record = zeb::read_camera_optics(*stream);
  // Releasing the held stream logs release stream as the last call.
  stream.reset();
  EXPECT_EQ(record.aperture_shape, zeb::Hexagon);
  EXPECT_EQ(record.f_value, 5.6f);
  const std::vector<std::string> expected = {"find_stream A 0 " + STREAM_ID_TEXT, "between",
                                             "read_int", "read_float", "release stream"};
  EXPECT_EQ(host.calls, expected);
}

TEST_F(CameraOpticsTest, ActiveCameraOnlyIsRead) {
  MemoryCamera& second = host.scene().add_camera("B");
  store(second, zeb::Heptagon, 4.0f);
  // A, at index 0, is active and has no record, so B's record is not seen.
  expect_defaults(zeb::read_active_camera_optics(host));

  host.scene().active_index = 1;
  host.calls.clear();
  const CameraOpticsRecord record = zeb::read_active_camera_optics(host);
  EXPECT_EQ(record.aperture_shape, zeb::Heptagon);
  EXPECT_EQ(record.f_value, 4.0f);
  // References are released in reverse order of taking: stream, camera, scene.
  const std::vector<std::string> expected = {
      "get_scene",    "active_camera_index", "camera_at 1",    "find_stream B 0 " + STREAM_ID_TEXT,
      "read_int",     "read_float",          "release stream", "release B",
      "release scene"};
  EXPECT_EQ(host.calls, expected);
}

}  // namespace
