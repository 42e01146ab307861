// The adapters of the image formats whose library headers the build did not
// find. CMakeLists.txt then leaves that format's own file out and sets its
// KEL_HAVE_..._HEADERS to 0; each use of the format raises access
// cannot-open, as an adapter does when its library cannot be opened, naming
// the library and the header the build lacked. Every adapter is here when
// every header was found, and this file is then empty.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "datatypes/image_codecs.h"

namespace kel::image_codecs {

#if !KEL_HAVE_LIBPNG_HEADERS
std::optional<Raster> decode_png(const uint8_t*, size_t) { library_missing("libpng (built without png.h)"); }
std::optional<std::vector<uint8_t>> encode_png(const Raster&) { library_missing("libpng (built without png.h)"); }
#endif

#if !KEL_HAVE_LIBJPEG_HEADERS
std::optional<Raster> decode_jpeg(const uint8_t*, size_t) { library_missing("libjpeg (built without jpeglib.h)"); }
std::optional<std::vector<uint8_t>> encode_jpeg(const Raster&) { library_missing("libjpeg (built without jpeglib.h)"); }
#endif

#if !KEL_HAVE_GIFLIB_HEADERS
std::optional<Raster> decode_gif(const uint8_t*, size_t) { library_missing("giflib (built without gif_lib.h)"); }
std::optional<std::vector<uint8_t>> encode_gif(const Raster&) { library_missing("giflib (built without gif_lib.h)"); }
#endif

#if !KEL_HAVE_LIBTIFF_HEADERS
std::optional<Raster> decode_tiff(const uint8_t*, size_t) { library_missing("libtiff (built without tiffio.h)"); }
std::optional<std::vector<uint8_t>> encode_tiff(const Raster&) { library_missing("libtiff (built without tiffio.h)"); }
#endif

}  // namespace kel::image_codecs
