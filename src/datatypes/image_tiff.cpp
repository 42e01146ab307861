// TIFF through libtiff, from and to memory through client procedures. The
// first directory is read: RGB of 8 and 16 bits and grey of 1 to 16 bits,
// each with or without an unassociated alpha, and palettes of 1 to 8 bits
// in strips, row by row; every other layout (tiles, YCbCr, CMYK, separate
// planes, associated alpha) through libtiff's RGBA reader, in bands of
// rows. The encoder writes 8-bit RGBA with unassociated alpha, LZW
// compressed. libtiff's messages are silenced: a failure shows as a failed
// decode.
//
// A few hostile bytes can claim an image of gigabytes. Before any pixel is
// allocated the strips (or tiles) the file holds must be able to give the
// image: their bytes that lie inside the file, times the most the
// compression can make of a byte, must reach the image's decoded size. The
// pixels then grow as rows arrive, so that data cut short fails before the
// whole image is allocated.
//
// libtiff is opened at the first TIFF, and every call goes through the
// table taken from it; tiffio.h gives the types only. libtiff brings a
// train of compression libraries of its own, the largest share of what
// linking the codecs would cost every start.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "datatypes/image_codecs.h"
#include "runtime/shared_library.h"

namespace kel::image_codecs {

namespace {

// The libtiff functions the adapter calls, typed as tiffio.h declares them.
struct Libtiff {
  decltype(&TIFFSetErrorHandler) set_error_handler;
  decltype(&TIFFSetWarningHandler) set_warning_handler;
  decltype(&TIFFClientOpenExt) client_open;
  decltype(&TIFFOpenOptionsAlloc) options_alloc;
  decltype(&TIFFOpenOptionsFree) options_free;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) options_set_max_single_alloc;
  decltype(&TIFFClose) close;
  decltype(&TIFFScanlineSize) scanline_size;
  decltype(&TIFFReadScanline) read_scanline;
  decltype(&TIFFWriteScanline) write_scanline;
  decltype(&TIFFGetField) get_field;
  decltype(&TIFFGetFieldDefaulted) get_field_defaulted;
  decltype(&TIFFSetField) set_field;
  decltype(&TIFFIsTiled) is_tiled;
  decltype(&TIFFRGBAImageOK) rgba_image_ok;
  decltype(&TIFFReadRGBAImageOriented) read_rgba_image_oriented;
  decltype(&TIFFDefaultStripSize) default_strip_size;
  decltype(&TIFFNumberOfStrips) number_of_strips;
  decltype(&TIFFNumberOfTiles) number_of_tiles;
  decltype(&TIFFRGBAImageBegin) rgba_image_begin;
  decltype(&TIFFRGBAImageGet) rgba_image_get;
  decltype(&TIFFRGBAImageEnd) rgba_image_end;
};

// The file of libtiff 4.5 and later (whose tiffvers.h names the major
// version), and of the releases before it.
#ifdef TIFFLIB_MAJOR_VERSION
constexpr const char* kLibraryFile = "libtiff.so.6";
#else
constexpr const char* kLibraryFile = "libtiff.so.5";
#endif

const Libtiff* open_libtiff() {
  SharedLibrary library(kLibraryFile);
  static Libtiff functions;
  library.take(&functions.set_error_handler, "TIFFSetErrorHandler");
  library.take(&functions.set_warning_handler, "TIFFSetWarningHandler");
  library.take(&functions.client_open, "TIFFClientOpenExt");
  library.take(&functions.options_alloc, "TIFFOpenOptionsAlloc");
  library.take(&functions.options_free, "TIFFOpenOptionsFree");
  library.take(&functions.options_set_max_single_alloc, "TIFFOpenOptionsSetMaxSingleMemAlloc");
  library.take(&functions.close, "TIFFClose");
  library.take(&functions.scanline_size, "TIFFScanlineSize");
  library.take(&functions.read_scanline, "TIFFReadScanline");
  library.take(&functions.write_scanline, "TIFFWriteScanline");
  library.take(&functions.get_field, "TIFFGetField");
  library.take(&functions.get_field_defaulted, "TIFFGetFieldDefaulted");
  library.take(&functions.set_field, "TIFFSetField");
  library.take(&functions.is_tiled, "TIFFIsTiled");
  library.take(&functions.rgba_image_ok, "TIFFRGBAImageOK");
  library.take(&functions.read_rgba_image_oriented, "TIFFReadRGBAImageOriented");
  library.take(&functions.default_strip_size, "TIFFDefaultStripSize");
  library.take(&functions.number_of_strips, "TIFFNumberOfStrips");
  library.take(&functions.number_of_tiles, "TIFFNumberOfTiles");
  library.take(&functions.rgba_image_begin, "TIFFRGBAImageBegin");
  library.take(&functions.rgba_image_get, "TIFFRGBAImageGet");
  library.take(&functions.rgba_image_end, "TIFFRGBAImageEnd");
  if (!library.complete()) return nullptr;
  // libtiff's messages are silenced once: a failure shows as a failed decode.
  functions.set_error_handler(nullptr);
  functions.set_warning_handler(nullptr);
  return &functions;
}

// libtiff, opened once; raises when it cannot be.
const Libtiff& libtiff() {
  static const Libtiff* opened = open_libtiff();
  if (opened == nullptr) library_missing(kLibraryFile);
  return *opened;
}

// Generous: a fax-coded bilevel page packs thousands of pixels into a byte.
constexpr uint64_t kPixelsPerByte = 16384;
// The fewest rows the RGBA reader decodes at a time.
constexpr uint32_t kBandRows = 64;

struct Stream {
  std::vector<uint8_t>* grown = nullptr;  // writing
  const uint8_t* bytes = nullptr;         // reading
  uint64_t size = 0;
  uint64_t position = 0;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t count) {
  auto* s = static_cast<Stream*>(handle);
  if (count < 0 || s->position >= s->size) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s->size - s->position);
  std::memcpy(out, s->bytes + s->position, n);
  s->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t handle, void* data, tmsize_t count) {
  auto* s = static_cast<Stream*>(handle);
  if (s->grown == nullptr || count < 0) return -1;
  uint64_t end = s->position + static_cast<uint64_t>(count);
  if (end > s->grown->size()) s->grown->resize(end);
  std::memcpy(s->grown->data() + s->position, data, static_cast<size_t>(count));
  s->position = end;
  s->size = s->grown->size();
  return count;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Stream*>(handle);
  uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : 0;
  uint64_t target = base + offset;
  if (s->grown == nullptr && target > s->size) return static_cast<toff_t>(-1);
  s->position = target;
  return target;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<Stream*>(handle)->size; }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Opens the stream; libtiff refuses any one allocation above max_alloc
// bytes (0: no limit). A few hundred hostile bytes can claim strips of
// gigabytes, which libtiff would otherwise allocate and clear before it
// finds the data missing.
TIFF* open(Stream* stream, const char* mode, uint64_t max_alloc) {
  const Libtiff& api = libtiff();
  TIFFOpenOptions* options = api.options_alloc();
  if (options == nullptr) return nullptr;
  api.options_set_max_single_alloc(options, static_cast<tmsize_t>(std::min<uint64_t>(max_alloc, INT64_MAX)));
  TIFF* tiff = api.client_open("memory", mode, stream, read_proc, write_proc, seek_proc, close_proc, size_proc,
                               map_proc, unmap_proc, options);
  api.options_free(options);
  return tiff;
}

struct Closer {
  TIFF* tiff;
  ~Closer() {
    if (tiff != nullptr) libtiff().close(tiff);
  }
};

// Row y of the raster, made when it arrives (rows come in order).
uint32_t* add_row(Raster* raster, uint32_t y) {
  raster->pixels.resize(size_t{y + 1} * raster->width);
  return raster->pixels.data() + size_t{y} * raster->width;
}

// The most bytes a strip or tile of the compression can decode to from
// one byte of its data, for rows of row_bytes bytes.
uint64_t decoded_per_byte(uint16_t compression, uint64_t row_bytes) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // 2 bytes repeat one 128 times
    case COMPRESSION_LZW: return 2731;     // a 12-bit code, a string of up to 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 8 * row_bytes;  // at least one bit a row
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return 4096 * 8;  // 4096 pixels of up to 8 bytes
    default: return 32768;  // the densest of the rest (zstd's repeated runs)
  }
}

// Whether the strips or tiles inside the bytes can give the whole image;
// data named past the end of the bytes counts for nothing.
bool data_holds(TIFF* tiff, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, size_t size) {
  const Libtiff& api = libtiff();
  bool tiled = api.is_tiled(tiff) != 0;
  uint32_t count = tiled ? api.number_of_tiles(tiff) : api.number_of_strips(tiff);
  uint64_t *offsets = nullptr, *lengths = nullptr;
  if (!api.get_field(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !api.get_field(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &lengths) ||
      offsets == nullptr || lengths == nullptr)
    return false;
  uint64_t present = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (offsets[i] >= size) continue;
    present += std::min<uint64_t>(lengths[i], size - offsets[i]);
  }
  uint16_t compression = COMPRESSION_NONE;
  api.get_field_defaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  uint64_t row_bytes = (uint64_t{width} * bits * samples + 7) / 8;
  uint64_t decoded = row_bytes * height;
  return present > 0 && decoded / decoded_per_byte(compression, row_bytes) <= present;
}

// The image through libtiff's RGBA reader, in bands of whole strips (or
// rows of tiles) of at least kBandRows rows, the pixels growing as the
// bands arrive: a band that ended inside a strip would have the strip
// decoded again for the next. A file whose rows are stored in another
// order than top to bottom is read whole.
bool read_rgba_rows(TIFF* tiff, Raster* raster) {
  const Libtiff& api = libtiff();
  uint16_t orientation = ORIENTATION_TOPLEFT;
  api.get_field_defaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  char message[1024];
  if (!api.rgba_image_ok(tiff, message)) return false;
  if (orientation != ORIENTATION_TOPLEFT) {
    raster->pixels.resize(size_t{raster->width} * raster->height);
    return api.read_rgba_image_oriented(tiff, raster->width, raster->height, raster->pixels.data(),
                                        ORIENTATION_TOPLEFT, 1) != 0;
  }
  TIFFRGBAImage image;
  if (!api.rgba_image_begin(&image, tiff, 1, message)) return false;
  struct Ender {
    const Libtiff& api;
    TIFFRGBAImage* image;
    ~Ender() { api.rgba_image_end(image); }
  } ender{api, &image};
  image.req_orientation = ORIENTATION_TOPLEFT;
  uint32_t unit = raster->height;
  if (api.is_tiled(tiff)) api.get_field(tiff, TIFFTAG_TILELENGTH, &unit);
  else api.get_field_defaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  unit = std::clamp<uint32_t>(unit, 1, raster->height);
  uint32_t band = (kBandRows + unit - 1) / unit * unit;
  for (uint32_t y = 0; y < raster->height; y += band) {
    uint32_t rows = std::min(band, raster->height - y);
    raster->pixels.resize(size_t{y + rows} * raster->width);
    image.row_offset = static_cast<int>(y);
    image.col_offset = 0;
    if (!api.rgba_image_get(&image, raster->pixels.data() + size_t{y} * raster->width, raster->width, rows))
      return false;
  }
  return true;
}

// Sample i of a row: a value of 1, 2, 4 or 8 bits as it is, one of 16
// bits (in the machine's order, as libtiff hands it) scaled to 8 bits.
uint32_t sample_at(const uint8_t* row, uint64_t i, uint16_t bits) {
  if (bits == 8) return row[i];
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return (uint32_t{v} + 128) / 257;
  }
  uint64_t bit = i * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The rows of the plain layouts, sample by sample: RGB of 8 or 16 bits and
// grey of 1 to 16 bits (white as 0 or as the largest value), each with or
// without an unassociated alpha; false when a row cannot be read. Grey of
// fewer than 8 bits is scaled as libtiff's RGBA reader scales it.
bool read_rows(TIFF* tiff, uint16_t photometric, uint16_t bits, uint16_t samples, Raster* raster) {
  const Libtiff& api = libtiff();
  tmsize_t line = api.scanline_size(tiff);
  if (line < static_cast<tmsize_t>((uint64_t{raster->width} * samples * bits + 7) / 8)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(line));
  bool grey = photometric != PHOTOMETRIC_RGB;
  bool white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
  bool alpha = samples == (grey ? 2 : 4);
  uint32_t range = bits < 8 ? (1u << bits) - 1 : 255;
  auto level = [&](uint32_t v) { return white_is_zero ? (range - v) * 255 / range : v * 255 / range; };
  for (uint32_t y = 0; y < raster->height; ++y) {
    if (api.read_scanline(tiff, row.data(), y, 0) < 0) return false;
    uint32_t* out = add_row(raster, y);
    for (uint32_t x = 0; x < raster->width; ++x) {
      uint64_t i = uint64_t{x} * samples;
      uint32_t r, g, b;
      if (grey) {
        r = g = b = level(sample_at(row.data(), i, bits));
      } else {
        r = sample_at(row.data(), i, bits), g = sample_at(row.data(), i + 1, bits), b = sample_at(row.data(), i + 2, bits);
      }
      uint32_t a = alpha ? sample_at(row.data(), i + samples - 1, bits) : 255;
      out[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  return true;
}

// The rows of a palette image of 1, 2, 4 or 8 bits; the colour map's
// 16-bit samples are scaled to 8 bits rounding down, as the format's
// readers have it.
bool read_palette_rows(TIFF* tiff, uint16_t bits, Raster* raster) {
  const Libtiff& api = libtiff();
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!api.get_field(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
  tmsize_t line = api.scanline_size(tiff);
  if (line < static_cast<tmsize_t>((uint64_t{raster->width} * bits + 7) / 8)) return false;
  std::vector<uint8_t> row(static_cast<size_t>(line));
  auto scale = [](uint32_t v) { return v * 255 / 65535; };
  for (uint32_t y = 0; y < raster->height; ++y) {
    if (api.read_scanline(tiff, row.data(), y, 0) < 0) return false;
    uint32_t* out = add_row(raster, y);
    for (uint32_t x = 0; x < raster->width; ++x) {
      uint64_t bit = uint64_t{x} * bits;
      uint32_t i = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      out[x] = 0xFF000000u | scale(red[i]) << 16 | scale(green[i]) << 8 | scale(blue[i]);
    }
  }
  return true;
}

}  // namespace

std::optional<Raster> decode_tiff(const uint8_t* bytes, size_t size) {
  const Libtiff& api = libtiff();
  Stream stream;
  stream.bytes = bytes;
  stream.size = size;
  // The most one strip or tile of a plausible image needs: what the
  // densest compression makes of the bytes, with room for small files.
  uint64_t max_alloc = std::max<uint64_t>(uint64_t{size} * 4096, uint64_t{64} << 20);
  Closer file{open(&stream, "rm", max_alloc)};
  if (file.tiff == nullptr) return std::nullopt;
  TIFF* tiff = file.tiff;
  uint32_t width = 0, height = 0;
  if (!api.get_field(tiff, TIFFTAG_IMAGEWIDTH, &width) || !api.get_field(tiff, TIFFTAG_IMAGELENGTH, &height))
    return std::nullopt;
  if (!plausible(width, height, size, kPixelsPerByte)) return std::nullopt;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
  uint16_t* extra = nullptr;
  api.get_field_defaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  api.get_field_defaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (!data_holds(tiff, width, height, bits, samples, size)) return std::nullopt;
  api.get_field_defaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  api.get_field_defaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (!api.get_field(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
  bool unassociated = extra_count == 1 && extra != nullptr && extra[0] == EXTRASAMPLE_UNASSALPHA;
  bool plain_colour = photometric == PHOTOMETRIC_RGB && (bits == 8 || bits == 16) &&
                      (samples == 3 || (samples == 4 && unassociated));
  bool plain_grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                    ((samples == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) ||
                     (samples == 2 && unassociated && (bits == 8 || bits == 16)));
  Raster raster;
  raster.width = width;
  raster.height = height;
  if (planar == PLANARCONFIG_CONTIG && !api.is_tiled(tiff) && (plain_colour || plain_grey)) {
    if (!read_rows(tiff, photometric, bits, samples, &raster)) return std::nullopt;
    return raster;
  }
  if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && planar == PLANARCONFIG_CONTIG && !api.is_tiled(tiff) &&
      (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    if (!read_palette_rows(tiff, bits, &raster)) return std::nullopt;
    return raster;
  }
  if (!read_rgba_rows(tiff, &raster)) return std::nullopt;
  for (uint32_t& p : raster.pixels)
    p = TIFFGetA(p) << 24 | TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
  return raster;
}

std::optional<std::vector<uint8_t>> encode_tiff(const Raster& raster) {
  const Libtiff& api = libtiff();
  std::vector<uint8_t> out;
  Stream stream;
  stream.grown = &out;
  bool ok;
  {
    Closer file{open(&stream, "w", 0)};
    TIFF* tiff = file.tiff;
    if (tiff == nullptr) return std::nullopt;
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    api.set_field(tiff, TIFFTAG_IMAGEWIDTH, raster.width);
    api.set_field(tiff, TIFFTAG_IMAGELENGTH, raster.height);
    api.set_field(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    api.set_field(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    api.set_field(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    api.set_field(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    api.set_field(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    api.set_field(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    api.set_field(tiff, TIFFTAG_ROWSPERSTRIP, api.default_strip_size(tiff, 0));
    std::vector<uint8_t> row(size_t{raster.width} * 4);
    ok = true;
    for (uint32_t y = 0; ok && y < raster.height; ++y) {
      const uint32_t* in = raster.pixels.data() + size_t{y} * raster.width;
      for (uint32_t x = 0; x < raster.width; ++x) {
        row[4 * x] = static_cast<uint8_t>(in[x] >> 16);
        row[4 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
        row[4 * x + 2] = static_cast<uint8_t>(in[x]);
        row[4 * x + 3] = static_cast<uint8_t>(in[x] >> 24);
      }
      ok = api.write_scanline(tiff, row.data(), y, 0) >= 0;
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace kel::image_codecs
