#include "bloom/bloom_effector.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "bloom/aperture.hpp"
#include "bloom/diffraction_kernel.hpp"
#include "bloom/filtering.hpp"
#include "bloom/fresh_memory.hpp"
#include "camera/camera_optics.hpp"
#include "plugin/host_log.hpp"
#include "plugin/identifiers.hpp"
#include "plugin/pixel_store.hpp"

namespace zeb {

namespace {

// The smaller image side stands for 24 mm of film.
constexpr double FILM_HEIGHT = 0.024;
// 1.22 x 555 nm per unit of F-number, as the double product, not as its decimal rounding.
constexpr double AIRY_FACTOR = 1.22 * 5.55e-7;
static_assert(AIRY_FACTOR == 6.770999999999999e-07, "the Airy factor is the double product");

// Largest kernel side the pass builds: 8192 x 8192 doubles are 512 MiB before filtering starts.
// The 512-pixel apertures reach 3993 at F 64 and 7987 at F 128 on an image whose smaller side is
// 4320 (8K UHD), so every real lens on every usual image size stays below it; larger F-values
// would only exhaust memory (or overflow the size) for a blur wider than the image.
constexpr int32_t MAX_KERNEL_SIDE = 8192;

constexpr const char* BEGIN_LINE = "[begin] zeb bloom %d.%d.%d";

bool valid_shape(int32_t shape) { return shape == Circle || shape == Hexagon || shape == Heptagon; }

// The host objects of one pass. Declared in the order obtained, so that they are given back in
// reverse: the aperture image, the rendered image, the stream, the camera, the scene.
struct pass_objects {
  HostRef<Scene> scene;
  HostRef<Camera> camera;
  HostRef<AttributeStream> stream;  // empty when the camera holds no record
  HostRef<HostImage> image;
  HostRef<HostImage> aperture;  // obtained once the record and the image have passed the checks
};

// Obtains them in the order the host has always seen, all but the aperture image: the record's
// stream is looked up here, and read only after the begin line. A host that delivers no scene,
// camera or image (or applies the effect before giving it a context) gets the error line of the
// first one missing, and nothing further is asked of it.
const char* obtain(HostServices& host, EffectContext* context, pass_objects& objects) {
  objects.scene = HostRef<Scene>(host.get_scene(nullptr), adopt_ref);
  if (!objects.scene) return "[error] No scene.";
  const int32_t active = objects.scene->active_camera_index(nullptr);
  objects.camera = HostRef<Camera>(objects.scene->camera_at(active, nullptr), adopt_ref);
  if (!objects.camera) return "[error] No camera.";
  objects.stream = find_camera_optics_stream(*objects.camera);
  if (!context) return "[error] No effect context.";
  objects.image = HostRef<HostImage>(context->get_effect_image(nullptr), adopt_ref);
  if (!objects.image) return "[error] No effect image.";
  return nullptr;
}

// The rendered image's size, asked twice as hosts have always been asked: the width from the
// first answer, the height from the second.
ImageSize rendered_size(HostImage& image) {
  const int32_t width = image.image_size(nullptr).width;
  const int32_t height = image.image_size(nullptr).height;
  return {width, height};
}

// The line that rejects the record or the image, or null when the pass can go on. The shape is
// looked at first: a record wrong in both ways gets the shape's line.
const char* check_pass(const CameraOpticsRecord& record, ImageSize size) {
  if (!valid_shape(record.aperture_shape)) return "[error] Invalid aperture shape.";
  const double f_value = static_cast<double>(record.f_value);
  // NaN and +inf pass "F > 0" but give no kernel size; they are as unusable as F <= 0.
  if (!(f_value > 0.0) || !std::isfinite(f_value)) return "[error] Invalid F-value.";
  // Without pixels there is no pitch (0.024 / 0 is infinite) and nothing to filter.
  if (size.width <= 0 || size.height <= 0) return "[error] Invalid image size.";
  return nullptr;
}

// What one pass works with, once the record and the image have passed the checks.
struct pass_optics {
  int32_t shape;
  double f_value;
  ImageSize size;
  double pitch;        // metres per pixel: the film height over the smaller side
  double airy_radius;  // metres
};

pass_optics derive_optics(const CameraOpticsRecord& record, ImageSize size) {
  pass_optics optics;
  optics.shape = record.aperture_shape;
  optics.f_value = static_cast<double>(record.f_value);
  optics.size = size;
  optics.pitch = FILM_HEIGHT / static_cast<double>(std::min(size.width, size.height));
  optics.airy_radius = optics.f_value * AIRY_FACTOR;
  return optics;
}

void log_optics(const HostLog& log, const pass_optics& optics) {
  log.format("Image width: %d [px]", {optics.size.width});
  log.format("Image height: %d [px]", {optics.size.height});
  log.format("Film height: %9.4e [m]", {FILM_HEIGHT});
  log.format("Sensor pitch: %9.4e [m]", {optics.pitch});
  log.format("F-value: %9.4e [-]", {optics.f_value});
  log.format("Airy radius: %9.4e [m]", {optics.airy_radius});
  log.format("Airy radius: %9.4e [px]", {optics.airy_radius / optics.pitch});
}

// The diffraction kernel of the pass, built from the aperture picture of its shape and timed as
// the Fourier transform stage; not yet normalised. The aperture image is held in `aperture` for
// the rest of the pass. Answers the error line that stops the pass, or null.
const char* make_kernel(HostServices& host, const HostLog& log, const pass_optics& optics,
                        HostRef<HostImage>& aperture, cv::Mat& kernel) {
  ModuleResources* resources = host.get_resources(nullptr);
  if (!resources) return "[error] No module resources.";
  aperture = HostRef<HostImage>(
      resources->load_resource_image(aperture_resource_name(optics.shape)), adopt_ref);
  if (!aperture) return "[error] No aperture image.";
  log.line(aperture_shape_line(optics.shape));
  const cv::Mat picture = read_aperture_image(*aperture);

  // The kernel side grows with F times the image side; refuse before allocating what cannot be
  // represented or would only exhaust memory. A side that truncates to 0 (the Airy radius below
  // one pixel) is built as 1: a 1 x 1 kernel leaves the image as it is.
  const KernelSize kernel_size =
      diffraction_kernel_size(picture.rows, picture.cols, optics.airy_radius, optics.pitch);
  if (!kernel_size.valid || kernel_size.rows > MAX_KERNEL_SIDE ||
      kernel_size.cols > MAX_KERNEL_SIDE) {
    return "[error] Invalid F-value.";
  }
  kernel.create(kernel_matrix_size(kernel_size), CV_64FC1);

  const int32_t start = millisecond_clock();
  // An empty picture, or one whose power spectrum is flat (all black): no 0..1 scaling exists,
  // and filtering with what is left would write NaN or black into the image.
  if (build_diffraction_kernel_into(picture, kernel) != KernelStatus::ok)
    return "[error] Invalid aperture image.";
  log.format("Fourier transform took: %6.2f [sec]", {duration_seconds(start, millisecond_clock())});
  return nullptr;
}

// Every pixel of the image through the host, row by row: blue, green and red widened into
// `pixels`, alpha into `alpha`, where it waits to be written back unchanged.
void read_pixels(HostImage& image, cv::Mat& pixels, cv::Mat& alpha) {
  float rgba[4];
  for (int32_t y = 0; y < pixels.rows; ++y) {
    auto* row = pixels.ptr<cv::Vec3d>(y);
    auto* alpha_row = alpha.ptr<float>(y);
    for (int32_t x = 0; x < pixels.cols; ++x) {
      image.get_pixel_rgba(x, y, rgba, nullptr);
      row[x] = cv::Vec3d(rgba[2], rgba[1], rgba[0]);
      alpha_row[x] = rgba[3];
    }
  }
}

// The way back, in the same order: red, green and blue narrowed to the nearest float, and each
// pixel's own alpha.
void write_pixels(HostImage& image, const cv::Mat& pixels, const cv::Mat& alpha) {
  float rgba[4];
  for (int32_t y = 0; y < pixels.rows; ++y) {
    const auto* row = pixels.ptr<cv::Vec3d>(y);
    const auto* alpha_row = alpha.ptr<float>(y);
    for (int32_t x = 0; x < pixels.cols; ++x) {
      store_rgba(rgba, static_cast<float>(row[x][2]), static_cast<float>(row[x][1]),
                 static_cast<float>(row[x][0]), alpha_row[x]);
      image.set_pixel_rgba(x, y, rgba, nullptr);
    }
  }
}

// The filtering stage, timed as a whole: the image read, filtered with the kernel normalised to
// unit sum, and written back. Answers the error line that stops the pass, or null.
const char* filter_pixels(HostImage& image, ImageSize size, cv::Mat& kernel, const HostLog& log) {
  const int32_t start = millisecond_clock();
  cv::Mat pixels(size.height, size.width, CV_64FC3);
  cv::Mat alpha(size.height, size.width, CV_32FC1);
  commit_pages(pixels);
  commit_pages(alpha);
  read_pixels(image, pixels, alpha);

  // A resampled kernel without weight would turn the image black; nothing has been written.
  if (!normalize_kernel_sum(kernel)) return "[error] Invalid aperture image.";
  filter_image(pixels, kernel);

  write_pixels(image, pixels, alpha);
  log.format("Filtering took: %6.2f [sec]", {duration_seconds(start, millisecond_clock())});
  return nullptr;
}

}  // namespace

Uuid zeb_bloom_interface::get_implementation_uuid(void*) { return BLOOM_UUID; }

// Every step answers the error line that ends the pass, or null; the host objects go back when
// `objects` goes out of scope, on every way out.
void zeb_bloom_interface::apply_effect(void*) {
  const HostLog log(host());
  pass_objects objects;
  if (const char* missing = obtain(host(), context(), objects)) {
    log.begin(BEGIN_LINE);
    log.line(missing);
    return;
  }
  const ImageSize size = rendered_size(*objects.image);
  log.begin(BEGIN_LINE);

  // Circle and 16 unless the camera holds a record.
  const CameraOpticsRecord record =
      objects.stream ? read_camera_optics(*objects.stream) : CameraOpticsRecord{};
  if (const char* rejected = check_pass(record, size)) {
    log.line(rejected);
    return;
  }
  const pass_optics optics = derive_optics(record, size);
  log_optics(log, optics);

  cv::Mat kernel;
  if (const char* failed = make_kernel(host(), log, optics, objects.aperture, kernel)) {
    log.line(failed);
    return;
  }
  if (const char* failed = filter_pixels(*objects.image, size, kernel, log)) {
    log.line(failed);
    return;
  }
  log.line("[end] zeb bloom");
}

}  // namespace zeb
