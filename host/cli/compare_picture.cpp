/*
 * Builds the comparison picture by wrapping each ImageFile's float RGBA pixels in an OpenImageIO
 * buffer, halving both with resize, pasting them gap pixels apart into a new image, and drawing
 * labels over the pasted halves when the font loads. label_font probes candidate fonts with the
 * same text_size check that compare_picture applies.
 */
#include "host/cli/compare_picture.hpp"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <stdexcept>

namespace zeb::host {
namespace {

// An ImageBuf over the image's own pixels, no copy: the library reads and writes them in place.
OIIO::ImageBuf wrap(ImageFile& image) {
  // The buffer writes straight into rgba, so what is pasted or drawn into out lands in
  // picture.image.
  return OIIO::ImageBuf(OIIO::ImageSpec(image.width, image.height, 4, OIIO::TypeDesc::FLOAT),
                        image.rgba.data());
}

OIIO::ImageBuf half_size(const ImageFile& image) {
  OIIO::ImageBuf source = wrap(const_cast<ImageFile&>(image));
  OIIO::ImageBuf half = OIIO::ImageBufAlgo::resize(
      source, "", 0.0f,
      OIIO::ROI(0, std::max(image.width / 2, 1), 0, std::max(image.height / 2, 1), 0, 1, 0, 4));
  if (half.has_error()) throw std::runtime_error("cannot resize the picture: " + half.geterror());
  return half;
}

bool font_loads(const std::string& font) {
  // A font counts as loading when measuring a sample string gives a defined region.
  return OIIO::ImageBufAlgo::text_size("Ag", 16, font).defined();
}

}  // namespace

ComparePicture compare_picture(const ImageFile& left, const std::string& left_label,
                               const ImageFile& right, const std::string& right_label, int32_t gap,
                               const std::optional<std::string>& font) {
  if (left.width != right.width || left.height != right.height)
    throw std::invalid_argument("the two halves of a comparison differ in size");
  const OIIO::ImageBuf halves[] = {half_size(left), half_size(right)};
  // Both halves have one size because the inputs were checked equal above.
  const int32_t half_width = halves[0].spec().width, half_height = halves[0].spec().height;

  ComparePicture picture;
  // Example: two 1920x1080 pictures with gap 8 give 1928x540.
  picture.image = make_image(2 * half_width + gap, half_height);
  OIIO::ImageBuf out = wrap(picture.image);
  const int32_t lefts[] = {0, half_width + gap};
  for (int half = 0; half < 2; ++half) {
    if (!OIIO::ImageBufAlgo::paste(out, lefts[half], 0, 0, 0, halves[half]))
      throw std::runtime_error("cannot paste the picture: " + out.geterror());
  }

  if (font && font_loads(*font)) {
    // Example: a half 540 rows high gets size 22; below 288 rows it stays 12.
    const int size = std::max(12, half_height / 24);
    const float white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const std::string* labels[] = {&left_label, &right_label};
    // labelled stays true only if both render_text calls succeed.
    picture.labelled = true;
    for (int half = 0; half < 2; ++half) {
      // A dark halo keeps the label readable over lights as bright as itself.
      picture.labelled &= OIIO::ImageBufAlgo::render_text(
          out, lefts[half] + size / 2, size / 2, *labels[half], size, *font, white,
          OIIO::ImageBufAlgo::TextAlignX::Left, OIIO::ImageBufAlgo::TextAlignY::Top, 2);
    }
  }
  return picture;
}

std::optional<std::string> label_font() {
  // DejaVuSans is tried first, then the library default.
  for (const char* font : {"DejaVuSans", ""})
    if (font_loads(font)) return std::string(font);
  return std::nullopt;
}

}  // namespace zeb::host
