#include "codec/png_writer.h"

#include <fmt/format.h>
#include <png.h>

#include <cstring>

namespace orvalith {

void writePng(const std::filesystem::path& path, const DecodedPicture& picture) {
  // The simplified API reports errors in the image record, so no longjmp crosses our frames.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(),
                                               picture.width * 3, nullptr) != 0;
  const std::string message = image.message;
  png_image_free(&image);
  if (!written) throw PngError(fmt::format("cannot write {}: {}", path.string(), message));
}

}  // namespace orvalith
