// The heap image (see memory.h): the node frames, their slots and the
// series frames with their buffers, as bytes another process can put back.
//
// Layout (native byte order; an image is only ever read by the executable
// that the same build made):
//   Header                      counts, the active frames, the collection figures
//   NodeFrameRecord x nodes     each node frame's free list head and counters
//   for each series frame, by serial:
//     SeriesFrameRecord         its serial, data size, bytes in use and padding
//     zero bytes                the padding: the bytes in use start where a
//                               frame's data area starts in its pages
//     the bytes in use          padded to 8
//   uint32 x 10000 x nodes      the node slots, encoded (see encode_slot)
//
// Buffers need no fixing: they hold node ids, unit sizes and offsets. Only
// a node slot holds an address, which the image writes as the serial of its
// frame and the offset in its data area; a free slot holds the next free
// id and is written as it is (an id below the serial bits, so that a slot
// reads back as its frame's base, 0 for a free one, plus its low bits).
// The planned flag belongs to one process's plans: the writer takes it off
// every buffer first, as a change of the block, and a heap read back moves
// the code epoch on.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/memory_internal.h"
#include "runtime/platform.h"

namespace kel::memory {

using namespace internal;

namespace {
constexpr uint32_t kMagic = 0x5048454Bu;  // "KEHP"
constexpr uint32_t kVersion = 1;
// A slot of a buffer at offset o of the frame of serial s reads
// ((s + 1) << kSerialShift) | o: even (buffers are 8-byte aligned) and
// never 0, so it stands apart from a free slot (odd) and an empty one (0).
constexpr uint32_t kSerialShift = 24;
constexpr uint64_t kMaxOffset = uint64_t{1} << kSerialShift;

struct Header {
  uint32_t magic;
  uint32_t version;
  uint32_t node_frames;
  uint32_t series_frames;
  uint32_t active_node_frame;
  uint32_t active_series_serial;
  uint32_t next_frame_size;
  uint32_t series_frames_made;
  uint64_t nodes_since_collection;
  uint64_t allocated_since_collection;
  uint64_t collection_budget;
};

struct NodeFrameRecord {
  uint32_t free_head;
  uint32_t used;
  uint32_t stamp;
  uint32_t used_at_last_collection;
  uint32_t history;
  uint32_t reserved;
};

struct SeriesFrameRecord {
  uint64_t serial;
  uint64_t size;
  uint64_t used;
  uint64_t padding;  // zero bytes between the record and the frame's bytes
};

// Where a frame's data area lies from the start of its OS block (whose
// first 16 bytes hold the block's size, then the frame's record): a
// frame's bytes that an image places this far past a page boundary can be
// mapped from a file in place.
uint64_t area_in_block(SeriesFrame* frame) {
  return static_cast<uint64_t>(frame->area() - reinterpret_cast<uint8_t*>(frame)) + 16;
}

uint64_t padded(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

// The series frames by serial (the list is in address order).
std::vector<SeriesFrame*> frames_by_serial() {
  std::vector<SeriesFrame*> frames;
  for (SeriesFrame* f = state.series_head; f; f = f->next) frames.push_back(f);
  std::sort(frames.begin(), frames.end(), [](SeriesFrame* a, SeriesFrame* b) { return a->serial < b->serial; });
  return frames;
}

// A slot as the image writes it; false when it holds an address that is
// in no series frame (a fixed or big buffer).
// Neighbouring nodes mostly have their buffers in one frame: the frame of
// the last slot is tried first.
[[gnu::always_inline]] inline bool encode_slot(uintptr_t slot, const std::vector<SeriesFrame*>& frames, SeriesFrame** last,
                                               uint32_t* encoded) {
  if (slot == 0 || (slot & 1) != 0) {
    if (slot >= kMaxOffset) return false;
    *encoded = static_cast<uint32_t>(slot);
    return true;
  }
  auto* address = reinterpret_cast<uint8_t*>(slot);
  SeriesFrame* hint = *last;
  if (hint != nullptr && address >= hint->area() && address < hint->allocation) {
    *encoded = static_cast<uint32_t>(((hint->serial + 1) << kSerialShift) | static_cast<uint64_t>(address - hint->area()));
    return true;
  }
  for (SeriesFrame* f : frames) {
    if (address < f->area() || address >= f->allocation) continue;
    *last = f;
    auto offset = static_cast<uint64_t>(address - f->area());
    *encoded = static_cast<uint32_t>(((f->serial + 1) << kSerialShift) | offset);
    return true;
  }
  return false;
}

// Whether the heap is one an image can carry: no big or fixed buffer, its
// series frames numbered 0, 1, ... with none released, each within the
// offsets a slot can name, and every node frame in use.
bool heap_fits_image(const std::vector<SeriesFrame*>& frames, const char** failure) {
  if (state.big_count != 0 || !state.fixed.empty()) {
    *failure = "the heap holds a big or fixed buffer";
    return false;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]->serial != i) {
      *failure = "a series frame was released";
      return false;
    }
    if (static_cast<uint64_t>(frames[i]->tail - frames[i]->area()) >= kMaxOffset ||
        i + 1 >= (uint64_t{1} << (32 - kSerialShift))) {
      *failure = "a series frame is too large or too late for the image";
      return false;
    }
  }
  for (const NodeFrame& f : state.node_frames) {
    if (!f.live || f.release) {
      *failure = "a node frame was released";
      return false;
    }
  }
  return true;
}

Header image_header(const std::vector<SeriesFrame*>& frames) {
  Header header{};
  header.magic = kMagic;
  header.version = kVersion;
  header.node_frames = static_cast<uint32_t>(state.node_frames.size());
  header.series_frames = static_cast<uint32_t>(frames.size());
  header.active_node_frame = state.active_node_frame;
  header.active_series_serial = state.series_active ? static_cast<uint32_t>(state.series_active->serial) : 0;
  header.next_frame_size = state.next_frame_size;
  header.series_frames_made = state.series_frames_made;
  header.nodes_since_collection = state.nodes_since_collection;
  header.allocated_since_collection = state.allocated_since_collection;
  header.collection_budget = state.collection_budget;
  return header;
}

// Encodes the slots of ids [first, end) and hands them to the sink a
// block at a time; false when one names no series frame's buffer.
template <typename Sink>
bool put_slots(Sink& sink, uint64_t first, uint64_t end, const std::vector<SeriesFrame*>& frames,
               const char** failure) {
  uint32_t block[1024];
  uint32_t filled = 0;
  SeriesFrame* last = nullptr;
  for (uint64_t id = first; id < end; ++id) {
    if (!encode_slot(node_slots[id], frames, &last, &block[filled])) {
      *failure = "a node's buffer lies outside the series frames";
      return false;
    }
    if (++filled == 1024) {
      sink.put(block, sizeof block);
      filled = 0;
    }
  }
  sink.put(block, filled * sizeof(uint32_t));
  return true;
}

// The image's first pieces: its header and each node frame's record.
template <typename Sink>
void put_records(Sink& sink, const std::vector<SeriesFrame*>& frames) {
  Header header = image_header(frames);
  sink.put(&header, sizeof header);
  for (const NodeFrame& f : state.node_frames) {
    NodeFrameRecord record{f.free_head, f.used, f.stamp, f.used_at_last_collection, f.history, 0};
    sink.put(&record, sizeof record);
  }
}

// A series frame's record, its padding not yet known.
SeriesFrameRecord frame_record(SeriesFrame* f) {
  return {f->serial, static_cast<uint64_t>(f->tail - f->area()), static_cast<uint64_t>(f->allocation - f->area()), 0};
}

// Writes the heap in image order to the sink.
template <typename Sink>
bool walk_heap(Sink& sink, uint64_t page_offset, const char** failure) {
  std::vector<SeriesFrame*> frames = frames_by_serial();
  if (!heap_fits_image(frames, failure)) return false;
  put_records(sink, frames);
  for (SeriesFrame* f : frames) {
    SeriesFrameRecord record = frame_record(f);
    uint64_t data_at = page_offset + sink.written() + sizeof record;
    record.padding = (area_in_block(f) + 4096 - data_at % 4096) % 4096;
    sink.put(&record, sizeof record);
    sink.zeros(record.padding);
    sink.put(f->area(), padded(record.used));
  }
  return put_slots(sink, 0, uint64_t{state.node_frames.size()} * kNodesPerFrame, frames, failure);
}

// Whether this CPU has 256-bit integer vectors, which the sums and the
// slots' decoding below use when it has (their results are the same
// either way); tests turn them off to compare (allow_wide_vectors).
int wide_vectors = -1;  // -1: not asked yet
bool use_wide_vectors() {
  if (wide_vectors < 0) wide_vectors = __builtin_cpu_supports("avx2") ? 1 : 0;
  return wide_vectors != 0;
}

// Vectors of 16 bytes, which every CPU of the kind has, and of 32.
using NarrowLanes = uint64_t __attribute__((vector_size(16)));
using WideLanes = uint64_t __attribute__((vector_size(32)));

// One past the last slot of node frame index that its free list's
// threading did not leave as it was (each id linking to the next, the
// last to none): the slots from there on follow from the frame alone.
// A frame mostly unused (start-up's first one) so reads only the few
// hundred slots it handed out. Eight slots are compared a step, in
// vectors of Lanes (16 or 32 bytes, as fold_words below).
template <typename Lanes>
[[gnu::always_inline]] inline uint64_t threaded_slots_from(uint64_t first, uint64_t end) {
  constexpr int kPerVector = sizeof(Lanes) / 8;
  constexpr int kVectors = 8 / kPerVector;
  // The slot of id links to id + 1: (id + 1) << 1 | 1, two more a slot.
  Lanes expected[kVectors];
  for (int v = 0; v < kVectors; ++v)
    for (int k = 0; k < kPerVector; ++k) expected[v][k] = ((end - 8 + v * kPerVector + k + 1) << 1) | 1;
  while (end - first >= 8) {
    const uintptr_t* at = node_slots + end - 8;
    Lanes differ = {};
    for (int v = 0; v < kVectors; ++v) {
      Lanes w;
      std::memcpy(&w, at + v * kPerVector, sizeof w);
      differ |= w ^ expected[v];
    }
    uint64_t any = 0;
    for (int k = 0; k < kPerVector; ++k) any |= differ[k];
    if (any != 0) break;
    end -= 8;
    for (int v = 0; v < kVectors; ++v) expected[v] -= 16;
  }
  while (end > first && node_slots[end - 1] == ((end << 1) | 1)) --end;
  return end;
}

[[gnu::target("avx2")]] uint64_t threaded_slots_from_wide(uint64_t first, uint64_t end) {
  return threaded_slots_from<WideLanes>(first, end);
}

uint64_t end_of_threaded_slots(uint32_t index) {
  uint64_t first = uint64_t{index} * kNodesPerFrame;
  uint64_t last = first + kNodesPerFrame - 1;
  // A first frame threaded in part (State::threaded_to) counts as threaded
  // from the last id threaded on: its list has not reached it yet.
  uint64_t end = last;
  if (index == 0 && state.threaded_to != 0) {
    end = state.threaded_to;
  } else if (node_slots[last] != 1) {
    return last + 1;
  }
  return use_wide_vectors() ? threaded_slots_from_wide(first, end) : threaded_slots_from<NarrowLanes>(first, end);
}

struct VectorSink {
  std::vector<uint8_t>* out;
  size_t start;
  void put(const void* bytes, size_t size) {
    auto* p = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), p, p + size);
  }
  void zeros(size_t size) { out->resize(out->size() + size, 0); }
  uint64_t written() const { return out->size() - start; }
};

// Folds size bytes into two sums over 64-bit words in eight lanes (word i
// of each 64-byte step into lane i), the second of the running first ones
// (a piece's tail in a last, padded step): cheap enough to take over the
// heap at every start. Eight independent lanes keep the adds of the
// second sums few. A vector register (Lanes) holds 16 bytes on any CPU,
// 32 on one with 256-bit integer vectors; the sums do not depend on it.
// A piece that the memory after it can be read past, up to readable_end
// (a series frame's buffers), takes its tail in one masked step, without
// copying it out first.
constexpr uint8_t kTailMask[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};  // then 64 zero bytes

template <typename Lanes>
[[gnu::always_inline]] inline void fold_words(uint64_t* first, uint64_t* second, const uint8_t* p, size_t size,
                                              const uint8_t* readable_end) {
  constexpr int Width = sizeof(Lanes);
  static_assert(Width == 16 || Width == 32, "a vector register's bytes");
  constexpr int kRegisters = 64 / Width;
  // The sums stay in registers for the piece.
  Lanes a[kRegisters], b[kRegisters];
  for (int r = 0; r < kRegisters; ++r) {
    std::memcpy(&a[r], first + r * (Width / 8), Width);
    std::memcpy(&b[r], second + r * (Width / 8), Width);
  }
  size_t steps = size / 64;
  for (size_t i = 0; i < steps; ++i) {
    for (int r = 0; r < kRegisters; ++r) {
      Lanes w;
      std::memcpy(&w, p + i * 64 + r * Width, Width);
      a[r] += w;
      b[r] += a[r];
    }
  }
  size_t done = steps * 64;
  if (done < size) {
    const uint8_t* at = p + done;
    const uint8_t* mask = kTailMask + 64 - (size - done);
    uint8_t tail[64];
    if (readable_end == nullptr || at + 64 > readable_end) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, at, size - done);
      at = tail;
      mask = kTailMask;
    }
    for (int r = 0; r < kRegisters; ++r) {
      Lanes w, m;
      std::memcpy(&w, at + r * Width, Width);
      std::memcpy(&m, mask + r * Width, Width);
      a[r] += w & m;
      b[r] += a[r];
    }
  }
  for (int r = 0; r < kRegisters; ++r) {
    std::memcpy(first + r * (Width / 8), &a[r], Width);
    std::memcpy(second + r * (Width / 8), &b[r], Width);
  }
  second[0] += size;
}

void fold_words_narrow(uint64_t* first, uint64_t* second, const uint8_t* p, size_t size,
                       const uint8_t* readable_end) {
  fold_words<NarrowLanes>(first, second, p, size, readable_end);
}

[[gnu::target("avx2")]] void fold_words_wide(uint64_t* first, uint64_t* second, const uint8_t* p, size_t size,
                                             const uint8_t* readable_end) {
  fold_words<WideLanes>(first, second, p, size, readable_end);
}

struct FingerprintSink {
  uint64_t first[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint64_t second[8] = {};
  bool wide = use_wide_vectors();
  void put(const void* bytes, size_t size, const uint8_t* readable_end = nullptr) {
    auto* p = static_cast<const uint8_t*>(bytes);
    if (wide) {
      fold_words_wide(first, second, p, size, readable_end);
    } else {
      fold_words_narrow(first, second, p, size, readable_end);
    }
  }
  uint64_t value() const {
    uint64_t firsts = 0;
    uint64_t seconds = 0;
    for (int word = 0; word < 8; ++word) {
      firsts ^= first[word] << (word * 7);
      seconds += (2 * static_cast<uint64_t>(word) + 1) * second[word];
    }
    return firsts ^ (seconds << 1) ^ (seconds >> 63);
  }
};

// Writes the node slots of an image's encoded ones: a slot is its frame's
// base (0 for a free or empty one, which has no serial bits) plus its
// offset. Four slots a step (the count is a whole number of node frames).
static_assert(kNodesPerFrame % 4 == 0, "the slots decode four a step");
constexpr uint32_t kOffsetMask = static_cast<uint32_t>(kMaxOffset - 1);

void decode_slots_narrow(const uint8_t* slots, uint64_t count, const uintptr_t* base) {
  for (uint64_t id = 0; id < count; id += 4) {
    uint32_t encoded[4];
    std::memcpy(encoded, slots + id * sizeof(uint32_t), sizeof encoded);
    uintptr_t* out = node_slots + id;
    out[0] = base[encoded[0] >> kSerialShift] + (encoded[0] & kOffsetMask);
    out[1] = base[encoded[1] >> kSerialShift] + (encoded[1] & kOffsetMask);
    out[2] = base[encoded[2] >> kSerialShift] + (encoded[2] & kOffsetMask);
    out[3] = base[encoded[3] >> kSerialShift] + (encoded[3] & kOffsetMask);
  }
}

// The same with 256-bit vectors: four bases gathered from the table by
// their serials in one step, eight slots a round.
static_assert(kNodesPerFrame % 8 == 0, "the slots decode eight a round");
[[gnu::target("avx2")]] void decode_slots_wide(const uint8_t* slots, uint64_t count, const uintptr_t* base) {
  const __m128i offset_mask = _mm_set1_epi32(static_cast<int>(kOffsetMask));
  const auto* table = reinterpret_cast<const long long*>(base);
  for (uint64_t id = 0; id < count; id += 8) {
    const auto* in = reinterpret_cast<const __m128i*>(slots + id * sizeof(uint32_t));
    auto* out = reinterpret_cast<__m256i*>(node_slots + id);
    __m128i low = _mm_loadu_si128(in);
    __m128i high = _mm_loadu_si128(in + 1);
    __m256i low_bases = _mm256_i32gather_epi64(table, _mm_srli_epi32(low, kSerialShift), 8);
    __m256i high_bases = _mm256_i32gather_epi64(table, _mm_srli_epi32(high, kSerialShift), 8);
    __m256i low_offsets = _mm256_cvtepu32_epi64(_mm_and_si128(low, offset_mask));
    __m256i high_offsets = _mm256_cvtepu32_epi64(_mm_and_si128(high, offset_mask));
    _mm256_storeu_si256(out, _mm256_add_epi64(low_bases, low_offsets));
    _mm256_storeu_si256(out + 1, _mm256_add_epi64(high_bases, high_offsets));
  }
}

// Maps the pages of the executable's file that hold a frame's bytes over
// the frame's own pages, from its block's start (the block's size and the
// frame's record, which the file's page does not hold, are written back):
// a start then reads, and copies when it writes, only the pages it
// touches, and zeroes no fresh memory for the rest. False when the bytes
// cannot be mapped where they are: they are copied then.
bool map_frame(SeriesFrame* frame, const uint8_t* bytes, uint64_t used) {
  uint64_t head = area_in_block(frame);
  uint8_t* block = frame->area() - head;
  if (used == 0 || ((reinterpret_cast<uintptr_t>(bytes) - head) & 4095) != 0) return false;
  uint64_t length = (head + used + 4095) & ~uint64_t{4095};
  if (block + length > frame->tail) return false;
  uint8_t saved[96];
  static_assert(sizeof(SeriesFrame) + 16 <= sizeof saved, "the block's head fits");
  std::memcpy(saved, block, head);
  if (!platform::map_executable_pages(block, length, bytes - head)) return false;
  std::memcpy(block, saved, head);
  // What the file holds after the frame's bytes is not the frame's.
  std::memset(frame->area() + used, 0, length - head - used);
  return true;
}

// Reads the image's pieces in order, refusing to read past its end.
struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
  const void* take(uint64_t size) {
    if (size > static_cast<uint64_t>(end - at)) return nullptr;
    const uint8_t* piece = at;
    at += size;
    return piece;
  }
};
}  // namespace

bool write_heap_image(std::vector<uint8_t>* out, uint64_t page_offset, const char** failure) {
  // A pin or a mark would outlive the process that set it, and so would a
  // plan: the image's blocks go without the planned flag. Each flagged
  // block counts as changed, so that this process's plans of them are made
  // again rather than trusted once the flag is gone.
  for (SeriesFrame* f = state.series_head; f; f = f->next) {
    for (uint8_t* at = f->area(); at < f->allocation;) {
      auto* buffer = reinterpret_cast<SeriesBuffer*>(at);
      if (buffer->pins != 0 || (buffer->flags & series_flags::kMark) != 0) {
        *failure = "a buffer is pinned or marked";
        return false;
      }
      note_change(buffer);
      at += sizeof(SeriesBuffer) + buffer->size;
    }
  }
  VectorSink sink{out, out->size()};
  return walk_heap(sink, page_offset, failure);
}

bool allow_wide_vectors(bool allowed) {
  wide_vectors = allowed && __builtin_cpu_supports("avx2") ? 1 : 0;
  return wide_vectors != 0;
}

uint64_t heap_fingerprint() {
  // The fingerprint stands for the heap's state, not for its image's
  // bytes: what a buffer holds past its tail and the untouched part of a
  // node frame's free list are left out, as a heap put back replaces the
  // one in place whole. Each buffer's header and used bytes go in one
  // piece when the series starts at its buffer's head (the usual case).
  std::vector<SeriesFrame*> frames = frames_by_serial();
  const char* failure = nullptr;
  if (!heap_fits_image(frames, &failure)) return 0;
  FingerprintSink sink;
  put_records(sink, frames);
  for (SeriesFrame* f : frames) {
    SeriesFrameRecord record = frame_record(f);
    sink.put(&record, sizeof record);
    for (uint8_t* at = f->area(); at < f->allocation;) {
      auto* buffer = reinterpret_cast<SeriesBuffer*>(at);
      if (buffer->offset == 0) {
        sink.put(buffer, sizeof(SeriesBuffer) + buffer->tail, f->tail);
      } else {
        sink.put(buffer, sizeof(SeriesBuffer), f->tail);
        sink.put(buffer->head_ptr(), buffer->used(), f->tail);
      }
      at += sizeof(SeriesBuffer) + buffer->size;
    }
  }
  for (uint32_t i = 0; i < state.node_frames.size(); ++i) {
    uint64_t first = uint64_t{i} * kNodesPerFrame;
    uint64_t end = end_of_threaded_slots(i);
    sink.put(&end, sizeof end);
    if (!put_slots(sink, first, end, frames, &failure)) return 0;
  }
  return sink.value();
}

bool read_heap_image(const uint8_t* bytes, size_t size, bool own_image, const char** failure) {
  Cursor cursor{bytes, bytes + size};
  // First everything is checked; the heap is changed only after.
  Header header{};
  const void* piece = cursor.take(sizeof header);
  if (piece == nullptr) {
    *failure = "the heap image is cut short";
    return false;
  }
  std::memcpy(&header, piece, sizeof header);
  if (header.magic != kMagic || header.version != kVersion) {
    *failure = "the heap image has another format";
    return false;
  }
  if (header.node_frames == 0 || header.node_frames > kMaxNodeFrames || header.series_frames == 0 ||
      header.series_frames > 255 || header.active_node_frame >= header.node_frames ||
      header.active_series_serial >= header.series_frames) {
    *failure = "the heap image's counts are out of range";
    return false;
  }
  const auto* node_records = static_cast<const NodeFrameRecord*>(
      cursor.take(uint64_t{header.node_frames} * sizeof(NodeFrameRecord)));
  std::vector<const SeriesFrameRecord*> frame_records;
  std::vector<const uint8_t*> frame_bytes;
  for (uint32_t i = 0; i < header.series_frames && node_records != nullptr; ++i) {
    const auto* record = static_cast<const SeriesFrameRecord*>(cursor.take(sizeof(SeriesFrameRecord)));
    if (record == nullptr) break;
    const void* padding = record->padding < 4096 ? cursor.take(record->padding) : nullptr;
    const auto* data = padding != nullptr ? static_cast<const uint8_t*>(cursor.take(padded(record->used))) : nullptr;
    if (data == nullptr || record->serial != i || record->used > record->size || record->size >= kMaxOffset) {
      *failure = "a series frame of the heap image does not hold together";
      return false;
    }
    frame_records.push_back(record);
    frame_bytes.push_back(data);
  }
  uint64_t slot_count = uint64_t{header.node_frames} * kNodesPerFrame;
  const auto* slots = static_cast<const uint8_t*>(cursor.take(slot_count * sizeof(uint32_t)));
  if (node_records == nullptr || frame_records.size() != header.series_frames || slots == nullptr ||
      cursor.at != cursor.end) {
    *failure = "the heap image is cut short";
    return false;
  }
  // This process's frames must be the image's first ones, each with room
  // for what the image puts in it.
  std::vector<SeriesFrame*> frames = frames_by_serial();
  if (frames.size() > header.series_frames || state.series_frames_made != frames.size() ||
      state.node_frames.size() > header.node_frames ||
      state.big_count != 0 || !state.fixed.empty()) {
    *failure = "the heap holds more than the heap image started from";
    return false;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]->serial != i || static_cast<uint64_t>(frames[i]->tail - frames[i]->area()) < frame_records[i]->used) {
      *failure = "the heap's frames are not those the heap image started from";
      return false;
    }
  }
  // Every slot that names a buffer names one inside its frame's bytes; a
  // free one links to a node of the image (its id below the serial bits).
  // The executable's own image is trusted as its code is (its writer
  // encoded every slot from a live heap), so only an image from elsewhere
  // pays for reading each slot twice.
  if (!own_image) {
    // The highest place a buffer of each frame can start, by serial + 1.
    uint64_t last_start[256] = {};
    for (uint32_t i = 0; i < header.series_frames; ++i)
      last_start[i + 1] =
          frame_records[i]->used >= sizeof(SeriesBuffer) ? frame_records[i]->used - sizeof(SeriesBuffer) + 1 : 0;
    for (uint64_t id = 0; id < slot_count; ++id) {
      uint32_t encoded;
      std::memcpy(&encoded, slots + id * sizeof(uint32_t), sizeof encoded);
      uint32_t serial = encoded >> kSerialShift;
      uint32_t offset = encoded & static_cast<uint32_t>(kMaxOffset - 1);
      if (serial == 0) {
        if ((encoded & 1) == 0 ? encoded != 0 : (encoded >> 1) >= slot_count) {
          *failure = "a free node of the heap image links outside its nodes";
          return false;
        }
      } else if (serial > header.series_frames || offset >= last_start[serial] || (offset & 7) != 0) {
        *failure = "a node of the heap image names no buffer";
        return false;
      }
    }
  }

  // The image holds together: the heap becomes its heap.
  // (The slots of every node frame are written from the image below.)
  while (state.node_frames.size() < header.node_frames) new_node_frame(false);
  while (frames.size() < header.series_frames) {
    // Each frame is made the size it had (a frame the writer made for a
    // large buffer may be larger than the usual next one).
    if (!state.evacuating) state.next_frame_size = static_cast<uint32_t>(frame_records[frames.size()]->size);
    SeriesFrame* made = new_series_frame(frame_records[frames.size()]->used);
    if (made->serial != frames.size() ||
        static_cast<uint64_t>(made->tail - made->area()) < frame_records[frames.size()]->used) {
      // Frames are made in the image's order; one that differs means the
      // process started from another heap (checked above, so not reached).
      *failure = "a series frame could not be made again";
      return false;
    }
    frames.push_back(made);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    uint64_t used = frame_records[i]->used;
    // (Under the evacuating stress setting frames are copied: a frame
    // whose pages came from two mappings could not move in one step.)
    if (!own_image || state.evacuating || !map_frame(frames[i], frame_bytes[i], used)) {
      // The pages written end to end are mapped in one call, not a fault each.
      populate(frames[i]->area(), used);
      std::memcpy(frames[i]->area(), frame_bytes[i], used);
    }
    frames[i]->lower_allocation(frames[i]->area() + frame_records[i]->used);
  }
  for (uint32_t i = 0; i < header.node_frames; ++i) {
    NodeFrame& f = state.node_frames[i];
    const NodeFrameRecord& r = node_records[i];
    f.live = true;
    f.release = false;
    f.free_head = r.free_head;
    f.used = r.used;
    f.stamp = r.stamp;
    f.used_at_last_collection = r.used_at_last_collection;
    f.history = r.history;
  }
  // A slot is its frame's area plus its offset; a free or empty one has no
  // serial bits, and base 0 leaves it as it is.
  alignas(32) uintptr_t base[256] = {};
  for (uint32_t i = 0; i < header.series_frames; ++i) base[i + 1] = reinterpret_cast<uintptr_t>(frames[i]->area());
  if (use_wide_vectors()) {
    decode_slots_wide(slots, slot_count, base);
  } else {
    decode_slots_narrow(slots, slot_count, base);
  }
  // The first frame's slots are the image's now, threaded whole.
  state.threaded_to = 0;
  set_active_node_frame(header.active_node_frame);
  state.series_active = frames[header.active_series_serial];
  state.next_frame_size = header.next_frame_size;
  state.nodes_since_collection = header.nodes_since_collection;
  state.allocated_since_collection = header.allocated_since_collection;
  state.collection_budget = stress_budget_or(header.collection_budget);
  collection_requested = state.allocated_since_collection >= state.collection_budget;
  // Every block may now hold other cells under its node: no plan made
  // before stands for its block, and no context's values lie where they
  // were kept.
  ++code_epoch;
  forget_kept_values();
  return true;
}

}  // namespace kel::memory
