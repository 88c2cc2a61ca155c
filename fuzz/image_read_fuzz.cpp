// libFuzzer target for the host's image reader: every input is written to a temporary file and
// read as zeb-host reads its inputs, under a small memory limit. It must either give an image of
// the declared size or be refused with a std::runtime_error; a crash, a hang, an allocation far
// beyond the limit or any other exception is a finding. The extension is left off, so that
// OpenImageIO picks the reader by the content: EXR, HDR, TIFF, PNG, JPEG and the others it knows.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/app/processing_cost.hpp"
#include "host/files/image_file.hpp"

namespace {

// A plain array: it outlives every destructor that runs at exit.
char input_path[] = "/tmp/zeb_image_fuzz_XXXXXX";

struct InputFile {
  InputFile() {
    const int fd = ::mkstemp(input_path);
    if (fd < 0) std::abort();
    ::close(fd);
  }
  ~InputFile() { ::unlink(input_path); }
} input_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = input_path;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  zeb::host::ReadOptions options;
  options.memory_limit = uint64_t{256} << 20;
  options.processing_bytes = zeb::host::frame_processing_bytes;
  try {
    const zeb::host::ImageFile image = zeb::host::read_image_file(path, options);
    const auto pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    if (image.rgba.size() != pixels * 4) std::abort();  // a short image passed as whole
    if (image.extra.size() != pixels * image.extra_names.size()) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
