// The image decoders on small files that claim huge images: each must
// answer nothing without allocating what the header claims. Every file
// here passes the plain size bound (pixels per byte of the whole file);
// only the data it holds (strips, IDAT chunks, run codes, scan data) shows
// it cannot give the image, or gives out after a few rows.
//
// Each decode runs in a child process whose address space may grow by no
// more than kHeadroom: a decoder that allocates the claimed pixels (hundreds
// of megabytes to gigabytes) dies there of std::bad_alloc, and one whose
// resident peak grows by more fails too. Under the sanitizers, which
// reserve terabytes of address space, the limit cannot be set and the
// tests are skipped.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/image_codecs.h"
#include "runtime/checksum.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_NO_ADDRESS_LIMIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KEL_NO_ADDRESS_LIMIT 1
#endif

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;
using image_codecs::Raster;

constexpr uint64_t kHeadroom = uint64_t{256} << 20;

void put16le(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(Bytes* out, uint32_t v) {
  put16le(out, v & 0xFFFF);
  put16le(out, v >> 16);
}
void put32be(Bytes* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// The process's address space now, from /proc.
uint64_t address_space() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The process's peak resident size, from /proc.
uint64_t peak_resident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  unsigned long kilobytes = 0;
  if (f != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "VmHWM: %lu kB", &kilobytes) == 1) break;
    std::fclose(f);
  }
  return uint64_t{kilobytes} << 10;
}

// Decodes in a child whose address space may grow by at most limit: exits
// 0 when the decoder answered nothing and its peak resident size grew by
// no more than kHeadroom, 1 when it answered an image, 2 when it used more.
void decode_bounded(const std::function<std::optional<Raster>(const uint8_t*, size_t)>& decode, const Bytes& file,
                    uint64_t limit) {
  // The libraries are opened (and the runtime touched) before the limit.
  decode(file.data(), 0);
  rlimit space{};
  space.rlim_cur = space.rlim_max = address_space() + limit;
  setrlimit(RLIMIT_AS, &space);
  uint64_t peak = peak_resident();
  std::optional<Raster> raster = decode(file.data(), file.size());
  std::_Exit(raster ? 1 : peak_resident() - peak > kHeadroom ? 2 : 0);
}

#ifdef KEL_NO_ADDRESS_LIMIT
// The call stays in the code (never run) so its helpers stay in use.
#define EXPECT_REFUSED_WITHIN(decode, file, limit)      \
  if (false) decode_bounded(decode, file, limit);       \
  GTEST_SKIP() << "no address limit under the sanitizers"
#else
#define EXPECT_REFUSED_WITHIN(decode, file, limit) \
  EXPECT_EXIT(decode_bounded(decode, file, limit), ::testing::ExitedWithCode(0), "")
#endif
// The address limit is the headroom itself: a decoder that allocates the
// claimed pixels dies of std::bad_alloc.
#define EXPECT_REFUSED_WITHIN_LIMIT(decode, file) EXPECT_REFUSED_WITHIN(decode, file, kHeadroom)

// --- TIFF ---------------------------------------------------------------------------

// A little-endian TIFF of one strip at offset 1024, claiming width x
// height, its strip byte count strip_bytes, the file padded to size.
Bytes tiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric,
           uint16_t compression, uint32_t strip_bytes, size_t size) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  std::vector<Entry> entries = {
      {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, bits}, {259, 3, 1, compression},
      {262, 3, 1, photometric}, {273, 4, 1, 1024}, {277, 3, 1, samples}, {278, 4, 1, height},
      {279, 4, 1, strip_bytes}};
  if (samples > 1) entries[2] = {258, 3, samples, 900};
  Bytes out = {'I', 'I', 42, 0};
  put32le(&out, 8);
  put16le(&out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16le(&out, e.tag);
    put16le(&out, e.type);
    put32le(&out, e.count);
    if (e.type == 3 && e.count == 1) {
      put16le(&out, e.value);
      put16le(&out, 0);
    } else {
      put32le(&out, e.value);
    }
  }
  put32le(&out, 0);
  out.resize(900);
  for (uint16_t i = 0; i < samples; ++i) put16le(&out, bits);
  out.resize(size, 0);
  return out;
}

TEST(ImageBounds, TiffUncompressedStripFarShortOfTheImage) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_tiff, tiff(32768, 16000, 8, 3, 2, 1, 1000, 32 * 1024));
}

TEST(ImageBounds, TiffLzwStripThatCannotHoldTheImage) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_tiff, tiff(32768, 16000, 8, 3, 2, 5, 31 * 1024, 32 * 1024));
}

// A fax-coded page may be that dense, so the bound lets it through: its
// rows are then allocated as they decode, and the junk fails early.
TEST(ImageBounds, TiffFaxPageOfJunkFailsAtItsFirstRows) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_tiff, tiff(32768, 16000, 1, 1, 0, 4, 31 * 1024, 32 * 1024));
}

// --- BMP ----------------------------------------------------------------------------

// An 8-bit run-length coded bitmap whose codes are the end-of-bitmap code
// alone, padded to size.
Bytes bmp_end_code_only(int32_t width, int32_t height, size_t size) {
  Bytes info;
  for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) put32le(&info, v);
  put16le(&info, 1);
  put16le(&info, 8);
  for (uint32_t v : {1u, 0u, 2835u, 2835u, 256u, 0u}) put32le(&info, v);
  Bytes out = {'B', 'M'};
  uint32_t offset = 14 + 40 + 256 * 4;
  put32le(&out, static_cast<uint32_t>(size));
  put32le(&out, 0);
  put32le(&out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.resize(offset, 0);
  out.push_back(0);
  out.push_back(1);
  out.resize(size, 0);
  return out;
}

TEST(ImageBounds, BmpOfAnEndCodeAlone) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_bmp, bmp_end_code_only(32768, 16000, 600 * 1024));
}

// --- PNG ----------------------------------------------------------------------------

void png_chunk(Bytes* out, const char* type, const Bytes& data) {
  put32be(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  put32be(out, crypto::crc32_update(0, body.data(), body.size()));
}

// An 8-bit RGBA PNG claiming width x height whose one IDAT chunk holds
// idat_bytes of a zlib stream of stored blocks of zeros.
Bytes png_claim(uint32_t width, uint32_t height, size_t idat_bytes) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put32be(&header, width);
  put32be(&header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  png_chunk(&out, "IHDR", header);
  Bytes data = {0x78, 0x01};
  while (data.size() + 5 + 65535 < idat_bytes) {
    data.insert(data.end(), {0x00, 0xFF, 0xFF, 0x00, 0x00});
    data.resize(data.size() + 65535, 0);
  }
  png_chunk(&out, "IDAT", data);
  png_chunk(&out, "IEND", {});
  return out;
}

TEST(ImageBounds, PngWhoseImageDataCannotHoldTheRows) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_png, png_claim(30000, 17000, 70 * 1024));
}

// --- JPEG ---------------------------------------------------------------------------

// A real baseline JPEG of 16x16 pixels whose frame header is made to claim
// width x height, the scan data then running out long before.
Bytes jpeg_claim(uint16_t width, uint16_t height, size_t size) {
  Raster small;
  small.width = small.height = 16;
  small.pixels.assign(256, 0xFF336699u);
  Bytes out = *image_codecs::encode_jpeg(small);
  for (size_t i = 2; i + 9 < out.size(); ++i) {
    if (out[i] == 0xFF && out[i + 1] == 0xC0) {
      out[i + 5] = static_cast<uint8_t>(height >> 8), out[i + 6] = static_cast<uint8_t>(height);
      out[i + 7] = static_cast<uint8_t>(width >> 8), out[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  out.resize(out.size() - 2);  // no end of image: the data just stops
  out.resize(size, 0);
  return out;
}

TEST(ImageBounds, JpegWhoseScanStopsEarly) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_jpeg, jpeg_claim(32768, 16000, 128 * 1024));
}

// --- GIF ----------------------------------------------------------------------------

// A GIF whose screen and first image claim width x height, its image data
// a few rows of 9-bit zero codes and then nothing.
Bytes gif_claim(uint16_t width, uint16_t height, size_t size) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(&out, width);
  put16le(&out, height);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0});
  put16le(&out, width);
  put16le(&out, height);
  out.insert(out.end(), {0x00, 0x08});
  while (out.size() + 256 < size) {
    out.push_back(0xFF);
    out.resize(out.size() + 255, 0);
  }
  return out;
}

TEST(ImageBounds, GifWhoseImageDataStopsEarly) {
  EXPECT_REFUSED_WITHIN_LIMIT(image_codecs::decode_gif, gif_claim(32768, 16000, 130 * 1024));
}

}  // namespace
}  // namespace kel
