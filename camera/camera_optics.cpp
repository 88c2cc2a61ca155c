/*
 * Reads and writes the camera optics record through the host's attribute streams. One helper finds
 * a camera's record stream and another reads an int then a float into a record that starts at the
 * defaults. The camera and active-camera readers chain these, falling back to the defaults when
 * the host delivers no scene, camera or stream. Writing puts the two values in the same order.
 */
#include "camera/camera_optics.hpp"

namespace zeb {

HostRef<AttributeStream> find_camera_optics_stream(Camera& camera) {
  return HostRef<AttributeStream>(camera.find_stream(0, CAMERA_STREAM_ID, nullptr), adopt_ref);
}

CameraOpticsRecord read_camera_optics(AttributeStream& stream) {
  CameraOpticsRecord record;
  // A stream shorter than the record leaves the defaults in the fields it cannot fill.
  stream.read_int(&record.aperture_shape, nullptr);
  stream.read_float(&record.f_value, nullptr);
  return record;
}

CameraOpticsRecord read_camera_optics(Camera& camera) {
  const HostRef<AttributeStream> stream = find_camera_optics_stream(camera);
  if (!stream) return {};
  return read_camera_optics(*stream);
}

CameraOpticsRecord read_active_camera_optics(HostServices& host) {
  HostRef<Scene> scene(host.get_scene(nullptr), adopt_ref);
  if (!scene) return {};
  // The index goes to camera_at unchecked; when the host gives no camera for it, the caller gets
  // the defaults.
  const int32_t active = scene->active_camera_index(nullptr);
  HostRef<Camera> camera(scene->camera_at(active, nullptr), adopt_ref);
  if (!camera) return {};
  return read_camera_optics(*camera);
}

void write_camera_optics(AttributeStream& stream, const CameraOpticsRecord& record) {
  stream.write_int(&record.aperture_shape, nullptr);
  stream.write_float(&record.f_value, nullptr);
}

}  // namespace zeb
