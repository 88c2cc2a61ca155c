/*
 * Finds the camera optics record among a camera's streams, decodes it the way the module reads it,
 * and turns it into one line of text. record_bytes locates the bytes. stored_optics reads an int
 * shape and then a float F-value through a MemoryStream. describe_record checks the length before
 * decoding and names both values.
 */
#include "host/jobs/camera_record.hpp"

#include <charconv>

#include "host/app/memory_host.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::host {
namespace {

// std::to_chars without a precision gives the shortest text that reads back as the same float, so
// 5.6f prints as "5.6".
std::string float_text(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

const std::vector<uint8_t>* record_bytes(const std::map<int32_t, std::vector<uint8_t>>& streams) {
  const auto record = streams.find(CAMERA_STREAM_ID);
  return record == streams.end() ? nullptr : &record->second;
}

CameraOpticsRecord stored_optics(const std::vector<uint8_t>* bytes) {
  CameraOpticsRecord record;
  if (!bytes) return record;
  // Read through the host's own stream, which the module reads from: a read past the end leaves
  // its value as it was.
  std::vector<uint8_t> copy = *bytes;
  RefLedger ledger;
  MemoryStream stream(ledger, copy, nullptr);
  stream.read_int(&record.aperture_shape, nullptr);
  stream.read_float(&record.f_value, nullptr);
  return record;
}

std::string describe_record(const std::vector<uint8_t>* bytes) {
  if (!bytes) return "none";
  // The record is read as an int and a float. Fewer than 8 bytes cannot hold both, so a 6-byte
  // record reads "unreadable record (6 bytes, 8 expected)".
  if (bytes->size() < 8)
    return "unreadable record (" + std::to_string(bytes->size()) + " bytes, 8 expected)";
  const CameraOpticsRecord record = stored_optics(bytes);
  const char* shape = shape_name(record.aperture_shape);
  // A shape outside 0..2 has no name, so it is shown as a number, e.g. "invalid shape 7".
  std::string text = shape ? shape : "invalid shape " + std::to_string(record.aperture_shape);
  text += ", F-value " + float_text(record.f_value);
  // Extra bytes after the two values are reported, not refused: a 10-byte record ends with " (and
  // 2 more bytes)".
  if (bytes->size() > 8) text += " (and " + std::to_string(bytes->size() - 8) + " more bytes)";
  return text;
}

}  // namespace zeb::host
