#include "host/jobs/camera_record.hpp"

#include <charconv>
#include <cstring>

#include "host/jobs/optics_answers.hpp"

namespace zeb::host {
namespace {

constexpr int32_t CAMERA_STREAM_ID = static_cast<int32_t>(0x9F55EACDu);

std::string float_text(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

const std::vector<uint8_t>* record_bytes(const MemoryCamera& camera) {
  const auto record = camera.streams.find(CAMERA_STREAM_ID);
  return record == camera.streams.end() ? nullptr : &record->second;
}

std::string describe_record(const std::vector<uint8_t>* bytes) {
  if (!bytes) return "none";
  if (bytes->size() < 8)
    return "unreadable record (" + std::to_string(bytes->size()) + " bytes, 8 expected)";
  uint32_t words[2];
  for (int w = 0; w < 2; ++w) {
    words[w] = 0;
    for (int i = 3; i >= 0; --i)
      words[w] = (words[w] << 8) | (*bytes)[static_cast<std::size_t>(w * 4 + i)];
  }
  const auto shape = static_cast<int32_t>(words[0]);
  float f_value;
  std::memcpy(&f_value, &words[1], sizeof f_value);
  std::string text =
      shape_name(shape) ? shape_name(shape) : "invalid shape " + std::to_string(shape);
  text += ", F-value " + float_text(f_value);
  if (bytes->size() > 8) text += " (and " + std::to_string(bytes->size() - 8) + " more bytes)";
  return text;
}

StoredOptics stored_optics(const std::vector<uint8_t>* bytes) {
  StoredOptics optics;
  if (!bytes) return optics;
  // The host's encoding: little-endian 32-bit words, the shape first, then the F-value's bits;
  // a read past the end leaves its value as it was.
  const auto word = [bytes](std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | (*bytes)[at + static_cast<std::size_t>(i)];
    return value;
  };
  if (bytes->size() >= 4) optics.shape = static_cast<int32_t>(word(0));
  if (bytes->size() >= 8) {
    const uint32_t bits = word(4);
    std::memcpy(&optics.f_value, &bits, sizeof bits);
  }
  return optics;
}

}  // namespace zeb::host
