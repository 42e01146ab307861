// The memory manager: node frames, series frames and big frames (see
// memory.h for the data and the invariants).
//
// The node slots of all node frames lie in one reserved address range, so a
// node id indexes them directly; a node frame is the metadata (free list and
// counters) of 10000 consecutive ids. Series frames are kept in a list sorted
// by address, so the collector's compaction can slide buffers towards lower
// addresses frame by frame.
#include "runtime/memory.h"
#include "runtime/memory_internal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/malloc_heap.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"

namespace kel::memory {

uintptr_t* node_slots = nullptr;
bool collection_requested = false;
uint32_t code_epoch = 1;
KeptValues kept_values = {};
uint64_t checked_code_writes = 1;

CodeChange code_changes[kCodeChanges];

void note_watched_change(SeriesBuffer* buffer) {
  if (buffer->flags & series_flags::kPlanned) {
    ++code_epoch;
    code_changes[code_epoch % kCodeChanges] = {code_epoch, buffer->node, 0, 0, 0};
  }
  if (buffer->flags & series_flags::kReplayChecked) ++checked_code_writes;
  buffer->flags &= ~(series_flags::kPlanned | series_flags::kMirrored | series_flags::kReplayChecked |
                     series_flags::kMadeAsRecorded);
}

// The words' bindings change, which a copy record's check compares: its
// flag goes (kMirrored stays, the spellings being what they were).
static void forget_replay_check(SeriesBuffer* buffer) {
  buffer->flags &= ~series_flags::kMadeAsRecorded;
  if (buffer->flags & series_flags::kReplayChecked) {
    ++checked_code_writes;
    buffer->flags &= ~series_flags::kReplayChecked;
  }
}

void note_moved_words(SeriesBuffer* buffer, NodeId from, NodeId to, uint32_t index) {
  forget_replay_check(buffer);
  if ((buffer->flags & series_flags::kPlanned) == 0) return;
  ++code_epoch;
  code_changes[code_epoch % kCodeChanges] = {code_epoch, buffer->node, from, to, index};
}

bool (*moved_words_taker)(const MovedBlock* blocks, size_t count, NodeId from, NodeId to) = nullptr;

void note_moved_blocks(const MovedBlock* blocks, size_t count, NodeId from, NodeId to) {
  // (The caller has cleared kReplayChecked from the blocks: the bind walk
  // of context::rebind_moved as it leaves each block, or, for the moves at
  // recorded places, its check that none of them carries the flag.)
  bool planned = false;
  for (size_t i = 0; i < count && !planned; ++i)
    planned = (buffer_of(blocks[i].node)->flags & series_flags::kPlanned) != 0;
  if (!planned) return;
  if (moved_words_taker != nullptr && moved_words_taker(blocks, count, from, to)) return;
  for (size_t i = 0; i < count; ++i) note_moved_words(buffer_of(blocks[i].node), from, to, blocks[i].index);
}

internal::NodeFrame internal::no_free_node;
internal::State internal::state;
using namespace internal;

// Maps the pages of a range that is about to be written from end to end
// in one call, instead of one page fault each: a start-up writes the node
// slots of its first frames and fills its first series frame at once, and
// the faults were a good part of its time. A system that cannot do it
// leaves the pages to fault in as they are touched.
void internal::populate(void* start, size_t size) {
#ifdef MADV_POPULATE_WRITE
  auto first = runtime::align_up(reinterpret_cast<uintptr_t>(start), 4096);
  auto end = (reinterpret_cast<uintptr_t>(start) + size) & ~uintptr_t{4095};
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)size;
#endif
}

namespace {

// Every OS block is preceded by 16 bytes holding its mapped size.
constexpr size_t kOsPrefix = 16;
// The heap size (every block the memory manager holds from the system) up
// to which a new block asks for huge pages (try_allocate_virtual).
constexpr uint64_t kHugePageBudget = uint64_t{32} << 20;
static_assert(kFirstSeriesFrameSize + sizeof(SeriesFrame) + kOsPrefix <= kBigThreshold &&
                  kFirstSeriesFrameSize + sizeof(SeriesFrame) + kOsPrefix > kBigThreshold - 4096,
              "the first frame's block is one huge page");

}  // namespace

// --- The evacuation ring ----------------------------------------------------------
//
// Under the evacuating stress setting every frame lives in one reserved,
// inaccessible range of address space, the ring. Blocks are mapped into it
// at its cursor, which only moves forward and wraps at the end; each
// collection moves every frame that holds no pinned buffer to the cursor
// (mremap: the pages travel, nothing is copied) and gives the range it left
// back to the reservation, so a pointer into the old place faults. A range
// is handed out again only once the cursor has gone round the whole ring,
// which bounds the address space however long a run lasts. Ranges are
// multiples of 2 MiB on 2 MiB boundaries, so that huge pages move whole.

namespace {
constexpr uint64_t kRingBytes = uint64_t{64} << 30;
constexpr uint64_t kRingAlignment = uint64_t{2} << 20;

struct Range {
  uint8_t* start;
  uint64_t size;
};

uint8_t* block_of(const void* usable) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(usable)) - kOsPrefix;
}
uint64_t block_size(const void* usable) { return *reinterpret_cast<const uint64_t*>(block_of(usable)); }

bool in_ring(const uint8_t* address) {
  return state.ring != nullptr && address >= state.ring && address < state.ring + kRingBytes;
}

// The OS blocks of every frame in use.
std::vector<Range> frame_blocks() {
  std::vector<Range> blocks;
  for (SeriesFrame* f = state.series_head; f; f = f->next) blocks.push_back({block_of(f), block_size(f)});
  for (BigFrame* f = state.big_head; f; f = f->next) blocks.push_back({block_of(f), block_size(f)});
  return blocks;
}

// A range of size bytes (a multiple of the alignment) at the cursor; once
// the ring has wrapped, past the blocks still in use. Null when the ring
// has no such room.
uint8_t* ring_take(uint64_t size, const std::vector<Range>& in_use) {
  uint64_t travelled = 0;
  while (travelled <= kRingBytes) {
    if (state.ring_cursor + size > kRingBytes) {
      travelled += kRingBytes - state.ring_cursor;
      state.ring_cursor = 0;
      state.ring_wrapped = true;
    }
    uint8_t* start = state.ring + state.ring_cursor;
    const Range* hit = nullptr;
    if (state.ring_wrapped) {
      for (const Range& r : in_use)
        if (r.start < start + size && start < r.start + r.size) hit = &r;
    }
    if (hit == nullptr) {
      state.ring_cursor += size;
      return start;
    }
    uint64_t past = runtime::align_up(static_cast<uint64_t>(hit->start + hit->size - state.ring), kRingAlignment);
    travelled += past - state.ring_cursor;
    state.ring_cursor = past;
  }
  return nullptr;
}

// Makes a ring range part of the inaccessible reservation again.
void ring_release(uint8_t* start, uint64_t size) {
  ::mmap(start, size, PROT_NONE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

// A block of size bytes mapped at the ring's cursor, or null.
uint8_t* ring_map(uint64_t size) {
  uint8_t* start = ring_take(runtime::align_up(size, kRingAlignment), frame_blocks());
  if (start == nullptr) return nullptr;
  size = runtime::align_up(size, kRingAlignment);
  if (::mmap(start, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
    ring_release(start, size);
    return nullptr;
  }
  ::madvise(start, size, MADV_HUGEPAGE);
  *reinterpret_cast<uint64_t*>(start) = size;
  return start;
}
}  // namespace

namespace {
void open_ring() {
  if (state.ring != nullptr) return;
  void* ring = ::mmap(nullptr, kRingBytes + kRingAlignment, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (ring == MAP_FAILED) runtime::quit(94, KEL_CALLER_ADDRESS());
  state.ring_reservation = ring;
  state.ring = reinterpret_cast<uint8_t*>(runtime::align_up(reinterpret_cast<uintptr_t>(ring), kRingAlignment));
  state.ring_cursor = 0;
  state.ring_wrapped = false;
}
}  // namespace

void set_stress(bool poison, bool evacuate) {
  state.poison_retired = poison;
  state.evacuating = evacuate;
  state.collection_budget = stress_budget_or(kMinCollectionBudget);
  collection_requested = collection_requested || poison;
  if (evacuate) open_ring();
}

// --- OS blocks ---------------------------------------------------------------

namespace {
// An OS block, or null when the system refuses it. huge_pages false keeps
// it on 4 KiB pages whatever the budget.
void* try_allocate_virtual(size_t size, bool huge_pages = true) {
  if (state.evacuating) {
    if (uint8_t* block = ring_map(size + kOsPrefix)) {
      state.os_bytes += block_size(block + kOsPrefix);
      return block + kOsPrefix;
    }
  }
  size_t rounded = runtime::align_up(size + kOsPrefix, 4096);
  // Huge pages while the heap is small: a program whose heap stays within
  // the budget (most, and every collection-heavy one measured) keeps the
  // fewer faults and TLB misses of huge pages all the way. Past it, blocks
  // take 4 KiB pages, each mapped when touched: where the system's memory is
  // fragmented, a huge page fault waits for the kernel to compact memory
  // (milliseconds each), which made a heap growing by hundreds of megabytes
  // take two to three times as long from one run to the next.
  huge_pages = huge_pages && state.os_bytes + rounded <= kHugePageBudget;
  void* block = nullptr;
  uint32_t caught =
      exits::catch_exits(exits::kMemoryCatch, [&] { block = platform::os_allocate(rounded, false, huge_pages); });
  if (caught != 0) {
    runtime::system().exit_code = 0;
    return nullptr;
  }
  state.os_bytes += rounded;
  *static_cast<uint64_t*>(block) = rounded;
  return static_cast<uint8_t*>(block) + kOsPrefix;
}
}  // namespace

namespace {
bool refusal_fatal = false;
}  // namespace

void set_refusal_fatal(bool fatal) { refusal_fatal = fatal; }

void* allocate_virtual(size_t size, bool huge_pages) {
  void* address = try_allocate_virtual(size, huge_pages);
  if (address == nullptr) {
    if (refusal_fatal) runtime::quit(94, KEL_CALLER_ADDRESS());
    fire(ErrorId::internal_no_memory);
  }
  return address;
}

void free_virtual(void* address) {
  uint8_t* block = static_cast<uint8_t*>(address) - kOsPrefix;
  uint64_t rounded = *reinterpret_cast<uint64_t*>(block);
  state.os_bytes -= rounded;
  if (in_ring(block)) {
    ring_release(block, rounded);
    return;
  }
  uint32_t caught = exits::catch_exits(exits::kMemoryCatch, [&] { platform::os_free(block, rounded); });
  if (caught != 0) {
    runtime::system().exit_code = 0;
    fire(ErrorId::internal_wrong_mem);
  }
}

// --- Nodes -------------------------------------------------------------------------

void internal::set_active_node_frame(uint32_t index) {
  state.active_node_frame = index;
  state.active_frame = index < state.node_frames.size() ? &state.node_frames[index] : &no_free_node;
}

namespace {
// Threads the ids from..last into a free list, lowest id first: the slot
// of each links to the next, the last's to none. Two links at a time in a
// two-lane vector (start-up threads several frames): the slot of id holds
// (id + 1) << 1 | 1, so each pair of links is the one before it plus 4.
void thread_ids(uint32_t from, uint32_t last) {
  using Links = uint64_t __attribute__((vector_size(16)));
  static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "a node slot is a 64-bit word");
  uint32_t id = from;
  Links links = {(uint64_t{id} + 1) << 1 | 1, (uint64_t{id} + 2) << 1 | 1};
  const Links step = {4, 4};
  for (; id + 2 <= last; id += 2, links += step) std::memcpy(node_slots + id, &links, sizeof links);
  for (; id < last; ++id) node_slots[id] = (static_cast<uintptr_t>(id + 1) << 1) | 1;
  node_slots[last] = 1;
}

// The ids of the first node frame a start that puts a heap image in place
// threads at once: what the steps before the image use (a few hundred),
// with room to spare.
constexpr uint32_t kEarlyNodes = 1024;
}  // namespace

uint32_t internal::new_node_frame(bool thread_free_list) {
  // Reuse the slot of a released frame before growing the range.
  uint32_t index = 0;
  while (index < state.node_frames.size() && state.node_frames[index].live) ++index;
  if (index >= kMaxNodeFrames) fire(ErrorId::internal_no_memory);
  if (index == state.node_frames.size()) state.node_frames.emplace_back();
  NodeFrame& frame = state.node_frames[index];
  frame = NodeFrame{};
  frame.live = true;
  uint32_t first = index * kNodesPerFrame;
  uint32_t last = first + kNodesPerFrame - 1;
  populate(node_slots + first, kNodesPerFrame * sizeof(uintptr_t));
  if (thread_free_list) {
    // Every node goes into the free list, lowest id first; id 0 stays null.
    uint32_t start = first == 0 ? 1 : first;
    thread_ids(start, last);
    frame.free_head = start;
  }
  state.os_bytes += runtime::align_up(uint64_t{kNodesPerFrame} * sizeof(uintptr_t), 4096);
  // The vector may have moved: the active frame's entry is found again.
  set_active_node_frame(state.active_node_frame);
  return index;
}

void internal::finish_threading() {
  uint32_t to = state.threaded_to;
  if (to == 0) return;
  state.threaded_to = 0;
  NodeFrame& frame = state.node_frames[0];
  thread_ids(to + 1, kNodesPerFrame - 1);
  // The list ran out at `to` when that was handed out; while it is free
  // it is the list's last, and links on now.
  if (frame.free_head == 0) {
    frame.free_head = to + 1;
  } else {
    node_slots[to] = (static_cast<uintptr_t>(to + 1) << 1) | 1;
  }
}

namespace {
void release_node_frame(uint32_t index) {
  NodeFrame& frame = state.node_frames[index];
  frame.live = false;
  frame.free_head = 0;  // an entry that is not live hands out nothing
  uintptr_t* begin = node_slots + uint64_t{index} * kNodesPerFrame;
  // Give whole pages back to the OS; what remains reads as zero later.
  auto start = runtime::align_up(reinterpret_cast<uintptr_t>(begin), 4096);
  auto end = reinterpret_cast<uintptr_t>(begin + kNodesPerFrame) & ~uintptr_t{4095};
  std::memset(begin, 0, kNodesPerFrame * sizeof(uintptr_t));
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  state.os_bytes -= runtime::align_up(uint64_t{kNodesPerFrame} * sizeof(uintptr_t), 4096);
}
}  // namespace

namespace {
// The frame to hand out nodes from: the first one in use with a free node;
// failing that, the first empty one that a collection kept; none (the
// number of frames) when every frame is full. Frames in use go first, so
// that the empty ones stay empty and can go when they are not needed.
uint32_t frame_with_free_node() {
  uint32_t empty = static_cast<uint32_t>(state.node_frames.size());
  for (uint32_t i = 0; i < state.node_frames.size(); ++i) {
    const NodeFrame& f = state.node_frames[i];
    if (!f.live || f.release || f.free_head == 0) continue;
    if (f.used > 0) return i;
    if (empty == state.node_frames.size()) empty = i;
  }
  return empty;
}
}  // namespace

namespace {
// The frame to take a node from when the active one has none left (or is
// gone): another with a free node, else a new one. A first frame that
// start-up threaded in part is threaded whole first.
[[gnu::noinline]] NodeFrame* pick_node_frame() {
  finish_threading();
  uint32_t index = frame_with_free_node();
  if (index == state.node_frames.size()) index = new_node_frame();
  set_active_node_frame(index);
  return state.active_frame;
}

// Whether a node can be taken from the frame without looking further: the
// active frame is never null (no_free_node stands for none), and only a
// live frame has a free list.
inline bool has_free_node(const NodeFrame* frame) { return frame->free_head != 0; }

// The first node off a frame's free list, its slot 0 until its buffer is linked.
[[gnu::always_inline]] inline NodeId pop_node(NodeFrame* frame) {
  NodeId node = frame->free_head;
  frame->free_head = static_cast<uint32_t>(node_slots[node] >> 1);
  node_slots[node] = 0;
  ++frame->used;
  ++state.nodes_since_collection;
  return node;
}

// A node off the active frame's free list: inline in every allocation.
[[gnu::always_inline]] inline NodeId take_node() {
  NodeFrame* frame = state.active_frame;
  if (!has_free_node(frame)) [[unlikely]] frame = pick_node_frame();
  return pop_node(frame);
}

// Nodes for a group of series, as many take_node calls would give them:
// the active frame's list is followed with its head in a register and its
// counts written once (a new object takes several per method), and only
// what that list cannot give goes one by one.
[[gnu::always_inline]] inline void take_nodes(NodeId* nodes, uint32_t count) {
  NodeFrame* const frame = state.active_frame;
  uint32_t head = frame->free_head;
  uint32_t taken = 0;
  for (; taken < count && head != 0; ++taken) {
    nodes[taken] = head;
    const uintptr_t link = node_slots[head];
    node_slots[head] = 0;
    head = static_cast<uint32_t>(link >> 1);
  }
  frame->free_head = head;
  frame->used += taken;
  state.nodes_since_collection += taken;
  for (; taken < count; ++taken) nodes[taken] = take_node();
}
}  // namespace

NodeId alloc_node() { return take_node(); }

void free_node(NodeId node) {
  forget_kept_values();
  // A buffer still on the node is abandoned with it, as a resize abandons
  // one: the sweep frees the node a dead buffer names without asking
  // whether the node is still that buffer's.
  if (const uintptr_t slot = node_slots[node]; slot != 0 && (slot & 1) == 0)
    reinterpret_cast<SeriesBuffer*>(slot)->node = 0;
  NodeFrame& frame = state.node_frames[node / kNodesPerFrame];
  node_slots[node] = (static_cast<uintptr_t>(frame.free_head) << 1) | 1;
  frame.free_head = node;
  --frame.used;
}

// --- Series frames -------------------------------------------------------------

namespace {
// Links a frame into the frame list, which stays sorted by address.
void insert_series_frame(SeriesFrame* frame) {
  SeriesFrame* after = state.series_tail;
  while (after && after > frame) after = after->previous;
  frame->previous = after;
  frame->next = after ? after->next : state.series_head;
  if (frame->next) frame->next->previous = frame;
  else state.series_tail = frame;
  if (after) after->next = frame;
  else state.series_head = frame;
  ++state.series_count;
}

// Makes an empty frame of size data bytes at an OS block's usable address
// and links it into the list.
SeriesFrame* link_series_frame(void* address, uint32_t size) {
  auto* frame = static_cast<SeriesFrame*>(address);
  frame->total = size + sizeof(SeriesFrame);
  frame->allocation = frame->area();
  frame->written = 0;
  frame->tail = frame->area() + size;
  frame->serial = state.series_frames_made++;
  insert_series_frame(frame);
  return frame;
}

}  // namespace

// A new frame; need is the buffer it is made for. In the evacuation ring a
// frame's block fills whole huge pages: one, unless the buffer needs more.
internal::SeriesFrame* internal::new_series_frame(uint64_t need) {
  uint32_t size = state.next_frame_size;
  bool first = state.series_count == 0;
  if (size < kBigThreshold) state.next_frame_size = std::min(size * 2, kBigThreshold);
  if (first && size == kFirstSeriesFrameSize) state.next_frame_size = kSecondSeriesFrameSize;
  if (state.evacuating) {
    constexpr uint64_t kOverhead = kOsPrefix + sizeof(SeriesFrame);
    size = static_cast<uint32_t>(runtime::align_up(need + 1 + kOverhead, kRingAlignment) - kOverhead);
  }
  // A first frame that the image's pages will be mapped over never asks
  // for a huge page.
  const bool lazy_first = first && !state.evacuating && state.lazy_first_frame;
  void* block = allocate_virtual(size + sizeof(SeriesFrame), !lazy_first);
  // The first frame, one huge page, fills at start-up: it is mapped at once,
  // unless the image's pages will be mapped over it (a system that gives
  // huge pages unasked is then told not to there). The later frames fill as
  // a program goes, a fault per page (a huge page while the heap is within
  // the huge page budget).
  if (lazy_first) {
    ::madvise(static_cast<uint8_t*>(block) - kOsPrefix, size + sizeof(SeriesFrame) + kOsPrefix, MADV_NOHUGEPAGE);
  } else if (first && !state.evacuating) {
    populate(block, size + sizeof(SeriesFrame));
  }
  return link_series_frame(block, size);
}

namespace {
// Takes a frame out of the list without releasing its memory.
void unlink_series_frame(SeriesFrame* frame) {
  if (frame->previous) frame->previous->next = frame->next;
  else state.series_head = frame->next;
  if (frame->next) frame->next->previous = frame->previous;
  else state.series_tail = frame->previous;
  if (state.series_active == frame) state.series_active = state.series_tail;
  --state.series_count;
}

void free_series_frame(SeriesFrame* frame) {
  unlink_series_frame(frame);
  free_virtual(frame);
}

// The first frame in address order with room for need and at least
// kMinFrameRoom free. Settling for the first frame with room for need alone
// would find a nearly full frame ahead of the roomy ones and make a new
// frame at every fill; since compaction never moves buffers between frames,
// a few long-lived buffers in each would then hold ever more frames.
SeriesFrame* find_series_frame(uint64_t need) {
  uint64_t wanted = std::max<uint64_t>(need, kMinFrameRoom);
  for (SeriesFrame* f = state.series_head; f; f = f->next)
    if (f->allocation + wanted < f->tail) return f;
  return nullptr;
}

// Makes a big frame for a buffer of need bytes (header included) at an OS
// block's usable address and appends it to the list.
BigFrame* link_big(void* address, uint64_t need) {
  auto* frame = static_cast<BigFrame*>(address);
  frame->size = need;
  frame->next = nullptr;
  frame->previous = state.big_tail;
  if (state.big_tail) state.big_tail->next = frame;
  else state.big_head = frame;
  state.big_tail = frame;
  ++state.big_count;
  return frame;
}

BigFrame* alloc_big(uint64_t need) { return link_big(allocate_virtual(need + sizeof(BigFrame)), need); }

void unlink_big(BigFrame* frame) {
  if (frame->previous) frame->previous->next = frame->next;
  else state.big_head = frame->next;
  if (frame->next) frame->next->previous = frame->previous;
  else state.big_tail = frame->previous;
  --state.big_count;
}

void free_big(SeriesBuffer* buffer) {
  auto* frame = reinterpret_cast<BigFrame*>(buffer) - 1;
  unlink_big(frame);
  free_virtual(frame);
}

// A buffer that a resize left behind: its node no longer refers to it. Big
// and fixed buffers are released at once; a buffer in a series frame stays
// until compaction reclaims its space.
void retire(SeriesBuffer* old) {
  old->node = 0;
  old->flags &= ~series_flags::kInUse;
  if (old->flags & series_flags::kBig) {
    free_big(old);
  } else if (old->flags & series_flags::kFixed) {
    state.fixed.erase(old);
    runtime::free(old);
  } else if (state.poison_retired) {
    // Under stress a pointer kept across the growth reads garbage at once.
    std::memset(old->data(), 0xDD, old->size);
  }
}
}  // namespace

void* reserve_node_table(size_t entry_bytes) {
  const size_t range = size_t{kMaxNodeFrames} * kNodesPerFrame * entry_bytes;
  void* p = ::mmap(nullptr, range, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void init(bool lazy_first_frame) {
  if (state.ready) return;
  malloc_heap::prepare();
  // The range is reserved, not committed. Its pages are 4 KiB ones,
  // mapped a frame's slots at a time as node frames are made (see
  // populate): start-up makes two frames, 160 KiB of slots, which map in
  // less time than a huge page there took to be zeroed whole.
  void* p = reserve_node_table(sizeof(uintptr_t));
  if (p == nullptr) runtime::quit(94, KEL_CALLER_ADDRESS());
  node_slots = static_cast<uintptr_t*>(p);
  state = State{};
  state.ready = true;
  // A start that will put the image's slots in place threads only the ids
  // it uses before that (see State::threaded_to).
  new_node_frame(!lazy_first_frame);
  if (lazy_first_frame) {
    // Ids 1 .. kEarlyNodes - 1 link on to the next, the last of them to
    // kEarlyNodes, whose slot, still 0, ends the list while it is free.
    thread_ids(1, kEarlyNodes - 1);
    node_slots[kEarlyNodes - 1] = (uintptr_t{kEarlyNodes} << 1) | 1;
    state.node_frames[0].free_head = 1;
    state.threaded_to = kEarlyNodes;
  }
  state.lazy_first_frame = lazy_first_frame;
  state.series_active = new_series_frame(0);
}

// --- Buffers ---------------------------------------------------------------------

void check_series_size(uint64_t bytes) {
  if (bytes > kMaxSeriesBytes) fire(ErrorId::internal_no_memory);
}

uint64_t grown_capacity(uint64_t current, uint64_t needed) {
  check_series_size(needed);
  uint64_t doubled = current > kMaxSeriesBytes ? kMaxSeriesBytes : current * 2;
  return std::min(kMaxSeriesBytes, std::max(needed, doubled));
}

namespace {
// The frame space of a buffer of need bytes that does not fit the active
// frame (or a big frame of its own): the rare part of an allocation, kept
// out of the common path below.
[[gnu::noinline]] SeriesBuffer* place_elsewhere(uint64_t need, uint32_t* big) {
  if (need >= kBigThreshold) {
    *big = series_flags::kBig;
    return alloc_big(need)->buffer();
  }
  SeriesFrame* frame = find_series_frame(need);
  if (frame == nullptr) {
    if (need >= state.next_frame_size) state.next_frame_size = kBigThreshold;
    frame = new_series_frame(need);
  }
  state.series_active = frame;
  auto* buffer = reinterpret_cast<SeriesBuffer*>(frame->allocation);
  frame->allocation += need;
  return buffer;
}

// The header of a new buffer of the capacity, for the node (0 when it has
// none yet).
[[gnu::always_inline]] inline void start_buffer(SeriesBuffer* buffer, uint32_t unit, uint32_t big, uint64_t capacity,
                                                int32_t offset, NodeId node) {
  uint32_t flags = unit | series_flags::kInUse | big | series_flags::kFresh;
  uint32_t start = 0;
  if (offset == -1) {
    flags |= series_flags::kStartedInMiddle;
    start = static_cast<uint32_t>(capacity / 2);
  } else if (offset > 0) {
    start = static_cast<uint32_t>(offset);
  }
  buffer->flags = flags;
  buffer->node = node;
  buffer->size = static_cast<uint32_t>(capacity);
  buffer->offset = start;
  buffer->tail = start;
  buffer->pins = 0;
}

// Counts a new buffer against the collection budget: its header and its
// capacity rounded up to kBudgetGrain (see finish_sweep).
[[gnu::always_inline]] inline void count_allocation(uint64_t capacity) {
  state.allocated_since_collection += runtime::align_up(capacity, kBudgetGrain) + sizeof(SeriesBuffer);
  if (state.allocated_since_collection >= state.collection_budget) collection_requested = true;
}

// A new buffer: most are small and fit the active frame, which takes a
// bump of its allocation pointer (start-up makes tens of thousands).
[[gnu::always_inline]] inline SeriesBuffer* new_buffer(uint32_t count, uint32_t unit, int32_t offset) {
  uint64_t capacity = runtime::align_up(uint64_t{count} * unit, kCapacityGrain);
  check_series_size(capacity);
  uint64_t need = capacity + sizeof(SeriesBuffer);
  SeriesBuffer* buffer;
  uint32_t big = 0;
  count_allocation(capacity);
  SeriesFrame* frame = state.series_active;
  if (need < kBigThreshold && frame && frame->allocation + need < frame->tail) [[likely]] {
    buffer = reinterpret_cast<SeriesBuffer*>(frame->allocation);
    frame->allocation += need;
  } else {
    buffer = place_elsewhere(need, &big);
  }
  start_buffer(buffer, unit, big, capacity, offset, 0);
  return buffer;
}

// A series whose node or buffer the active frames cannot give at once.
[[gnu::noinline]] NodeId alloc_series_elsewhere(uint32_t count, uint32_t unit, int32_t offset) {
  NodeId node = take_node();
  // The node must never hold 0 while a collection could look at it: link
  // both ways before anything else happens.
  SeriesBuffer* buffer = new_buffer(count, unit, offset);
  buffer->node = node;
  set_buffer(node, buffer);
  return node;
}
}  // namespace

SeriesBuffer* alloc_series_buffer(uint32_t count, uint32_t unit, int32_t offset) {
  return new_buffer(count, unit, offset);
}

namespace {
// A new series. The common case takes no call and saves no register: a
// small buffer that the active series frame has room for (that frame is
// never null once init ran), and a free node in the active node frame.
// Inlined in each of the makers below, so that those of a known unit and
// offset (blocks, texts) bump with constants.
[[gnu::always_inline]] inline NodeId new_series(uint32_t count, uint32_t unit, int32_t offset) {
  uint64_t capacity = runtime::align_up(uint64_t{count} * unit, kCapacityGrain);
  uint64_t need = capacity + sizeof(SeriesBuffer);
  NodeFrame* nodes = state.active_frame;
  SeriesFrame* frame = state.series_active;
  if (need < kBigThreshold && frame->allocation + need < frame->tail && has_free_node(nodes)) [[likely]] {
    NodeId node = pop_node(nodes);
    count_allocation(capacity);
    auto* buffer = reinterpret_cast<SeriesBuffer*>(frame->allocation);
    frame->allocation += need;
    start_buffer(buffer, unit, 0, capacity, offset, node);
    set_buffer(node, buffer);
    return node;
  }
  return alloc_series_elsewhere(count, unit, offset);
}
}  // namespace

NodeId alloc_series(uint32_t count, uint32_t unit, int32_t offset) { return new_series(count, unit, offset); }

NodeId alloc_fixed_series(uint32_t count, uint32_t unit, int32_t offset) {
  uint64_t capacity = runtime::align_up(uint64_t{count} * unit, kCapacityGrain);
  check_series_size(capacity);
  auto* buffer = static_cast<SeriesBuffer*>(runtime::allocate(capacity + sizeof(SeriesBuffer)));
  buffer->flags = unit | 0xA0100000u;
  buffer->size = static_cast<uint32_t>(capacity);
  buffer->pins = 0;
  uint32_t start = offset == -1 ? static_cast<uint32_t>(capacity / 2) : offset > 0 ? offset : 0;
  if (offset == -1) buffer->flags |= series_flags::kStartedInMiddle;
  buffer->offset = buffer->tail = start;
  NodeId node = alloc_node();
  buffer->node = node;
  set_buffer(node, buffer);
  state.fixed.insert(buffer);
  return node;
}

NodeId alloc_cells(uint32_t count) { return new_series(count, sizeof(Cell), 0); }

NodeId alloc_unset_cells(uint32_t count) {
  NodeId node = alloc_series(count, sizeof(Cell), 0);
  SeriesBuffer* buffer = buffer_of(node);
  Cell* cells = reinterpret_cast<Cell*>(buffer->data());
  for (uint32_t i = 0; i < count; ++i) cells[i] = make_cell(TYPE_UNSET);
  return node;
}

NodeId alloc_bytes(uint32_t count) { return new_series(count == 0 ? 16 : count, 1, 0); }

NodeId alloc_codepoints(uint32_t count, uint32_t unit) {
  if (count == 0) count = 16 / unit;
  return new_series(count, unit, 0);
}

NodeId alloc_bytes_filled(uint32_t count, uint8_t byte) {
  NodeId node = alloc_bytes(count);
  SeriesBuffer* buffer = buffer_of(node);
  // A buffer bumped where the active frame was never written is zero
  // already (start-up's symbol table and global context fill none of
  // their large slot arrays).
  SeriesFrame* frame = state.series_active;
  auto* at = reinterpret_cast<uint8_t*>(buffer);
  const bool fresh = frame != nullptr && at >= frame->area() + frame->written && at < frame->allocation;
  if (byte != 0 || !fresh) std::memset(buffer->data(), byte, count);
  buffer->tail = count;
  return node;
}

SeriesBuffer* resize_series_buffer(SeriesBuffer* buffer, uint32_t new_size) {
  // 0 asks for the next step of growth: twice the capacity, capped at the
  // series limit; a buffer already there cannot grow.
  uint64_t size = new_size == 0 ? grown_capacity(buffer->size, uint64_t{buffer->size} + 1) : new_size;
  check_series_size(size);
  uint32_t unit = buffer->unit() == 0 ? 1 : buffer->unit();
  NodeId node = buffer->node;
  uint32_t used = buffer->used();
  SeriesBuffer* fresh;
  if (buffer->flags & series_flags::kFixed) {
    uint64_t capacity = runtime::align_up(size, kCapacityGrain);
    fresh = static_cast<SeriesBuffer*>(runtime::allocate(capacity + sizeof(SeriesBuffer)));
    fresh->size = static_cast<uint32_t>(capacity);
    fresh->flags = buffer->flags;
    state.fixed.insert(fresh);
  } else {
    fresh = alloc_series_buffer(static_cast<uint32_t>((size + unit - 1) / unit), unit, 0);
    uint32_t big = fresh->flags & series_flags::kBig;
    fresh->flags = (buffer->flags & ~series_flags::kBig) | big;
  }
  fresh->node = node;
  fresh->pins = buffer->pins;
  fresh->offset = 0;
  fresh->tail = used;
  if (fresh->tail > fresh->size) fresh->tail = fresh->size;
  if (node) set_buffer(node, fresh);
  forget_kept_values();
  // The content is not copied here: the caller fills the new buffer, so the
  // old one may only be reclaimed afterwards (expand_series copies first).
  buffer->node = 0;
  buffer->flags &= ~series_flags::kInUse;
  return fresh;
}

SeriesBuffer* expand_series(SeriesBuffer* buffer, uint32_t new_size) {
  uint32_t used = buffer->used();
  uint32_t flags = buffer->flags;
  uint8_t* from = buffer->head_ptr();
  SeriesBuffer* fresh = resize_series_buffer(buffer, new_size);
  uint32_t copied = used < fresh->size ? used : fresh->size;
  std::memcpy(fresh->data(), from, copied);
  fresh->tail = copied;
  buffer->flags = flags & ~series_flags::kInUse;
  retire(buffer);
  return fresh;
}

SeriesBuffer* expand_series_filled(SeriesBuffer* buffer, uint32_t new_size, uint8_t byte) {
  SeriesBuffer* fresh = expand_series(buffer, new_size);
  std::memset(fresh->tail_ptr(), byte, fresh->size - fresh->tail);
  return fresh;
}

NodeId copy_series(SeriesBuffer* buffer) {
  NodeId source = buffer->node;
  uint32_t capacity = buffer->size;
  // The common case, as alloc_series takes it: a small buffer the active
  // frames have room and a node for, made and filled in one go.
  const uint64_t need = uint64_t{capacity} + sizeof(SeriesBuffer);
  NodeFrame* nodes = state.active_frame;
  SeriesFrame* frame = state.series_active;
  if (capacity != 0 && need < kBigThreshold && frame->allocation + need < frame->tail &&
      has_free_node(nodes)) [[likely]] {
    SeriesBuffer* from = source ? buffer_of(source) : buffer;
    const NodeId node = pop_node(nodes);
    count_allocation(capacity);
    auto* to = reinterpret_cast<SeriesBuffer*>(frame->allocation);
    frame->allocation += need;
    const uint32_t used = from->used();
    to->flags = (from->flags & ~(series_flags::kBig | series_flags::kFixed | series_flags::kMark |
                                 series_flags::kPlanned | series_flags::kMirrored | series_flags::kReplayChecked |
                                 series_flags::kMadeAsRecorded)) |
                series_flags::kInUse;
    to->node = node;
    to->size = capacity;
    to->offset = 0;
    to->tail = used;
    to->pins = 0;
    std::memcpy(to->data(), from->head_ptr(), used);
    set_buffer(node, to);
    return node;
  }
  NodeId node = alloc_bytes(capacity);
  // Collections happen only at safe points, so the source has not moved;
  // still, read it through its node when it has one.
  SeriesBuffer* from = source ? buffer_of(source) : buffer;
  SeriesBuffer* to = buffer_of(node);
  uint32_t big = to->flags & series_flags::kBig;
  // A plan stands for its own block, never for a copy of it.
  to->flags = (from->flags & ~(series_flags::kBig | series_flags::kFixed | series_flags::kMark |
                               series_flags::kPlanned | series_flags::kMirrored | series_flags::kReplayChecked |
                                 series_flags::kMadeAsRecorded)) |
              series_flags::kInUse | big;
  uint32_t used = from->used();
  std::memcpy(to->data(), from->head_ptr(), used);
  to->offset = 0;
  to->tail = used;
  to->pins = 0;
  return node;
}

namespace {

// The bytes a group of copies takes in a series frame, and what they count
// against the collection budget (as count_allocation counts); small is
// false when a source has no room at all (copy_series then makes it).
struct GroupSize {
  uint64_t need = 0;
  uint64_t counted = 0;
  bool small = true;
};
[[gnu::always_inline]] inline GroupSize size_of_copies(const NodeId* sources, uint32_t count) {
  GroupSize size;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bytes = buffer_of(sources[i])->size;
    size.small = size.small && bytes != 0;
    size.need += uint64_t{bytes} + sizeof(SeriesBuffer);
    size.counted += runtime::align_up(uint64_t{bytes}, kBudgetGrain) + sizeof(SeriesBuffer);
  }
  return size;
}

// Whether a group of that size is laid out in the active series frame:
// every source has room, the whole is no big series, and it fits.
[[gnu::always_inline]] inline bool group_fits(const GroupSize& size) {
  const SeriesFrame* frame = state.series_active;
  return size.small && size.need < kBigThreshold &&
         frame->allocation + size.need < frame->tail;
}

// Takes a fitting group's bytes from the active frame, counted against the
// budget: where its first series goes. (The caller takes the nodes first:
// the frame's new bytes are written whole once taken, so that a sweep can
// always walk it.)
[[gnu::always_inline]] inline uint8_t* take_group_bytes(const GroupSize& size) {
  state.allocated_since_collection += size.counted;
  if (state.allocated_since_collection >= state.collection_budget) collection_requested = true;
  uint8_t* at = state.series_active->allocation;
  state.series_active->allocation += size.need;
  return at;
}

// Writes the copies of sources at `at`, under the nodes already taken for
// them, each flagged as copy_series flags its copy: the next free byte.
[[gnu::always_inline]] inline uint8_t* write_copies(uint8_t* at, const NodeId* sources, uint32_t count,
                                                    const NodeId* copies) {
  for (uint32_t i = 0; i < count; ++i) {
    const SeriesBuffer* from = buffer_of(sources[i]);
    const NodeId node = copies[i];
    auto* to = reinterpret_cast<SeriesBuffer*>(at);
    const uint32_t used = from->used();
    to->flags = (from->flags & ~(series_flags::kBig | series_flags::kFixed | series_flags::kMark |
                                 series_flags::kPlanned | series_flags::kMirrored | series_flags::kReplayChecked |
                                 series_flags::kMadeAsRecorded)) |
                series_flags::kInUse;
    to->node = node;
    to->size = from->size;
    to->offset = 0;
    to->tail = used;
    to->pins = 0;
    std::memcpy(to->data(), from->data() + from->offset, used);
    set_buffer(node, to);
    at += uint64_t{from->size} + sizeof(SeriesBuffer);
  }
  return at;
}

// A group's room for fresh empty blocks of the given cell counts (at least
// one cell each), counted as alloc_cells would count them.
[[gnu::always_inline]] inline void add_fresh_blocks(GroupSize* size, const uint32_t* cell_counts, uint32_t fresh) {
  for (uint32_t i = 0; i < fresh; ++i) {
    const uint64_t capacity = uint64_t{std::max(cell_counts[i], 1u)} * sizeof(Cell);
    size->need += capacity + sizeof(SeriesBuffer);
    size->counted += runtime::align_up(capacity, kBudgetGrain) + sizeof(SeriesBuffer);
  }
}

// Lays the fresh empty blocks that add_fresh_blocks made room for, from at,
// each on its node.
[[gnu::always_inline]] inline void lay_fresh_blocks(uint8_t* at, const uint32_t* cell_counts, uint32_t fresh,
                                                    const NodeId* fresh_nodes) {
  for (uint32_t i = 0; i < fresh; ++i) {
    const uint32_t capacity = std::max(cell_counts[i], 1u) * static_cast<uint32_t>(sizeof(Cell));
    auto* to = reinterpret_cast<SeriesBuffer*>(at);
    start_buffer(to, sizeof(Cell), 0, capacity, 0, fresh_nodes[i]);
    set_buffer(fresh_nodes[i], to);
    at += uint64_t{capacity} + sizeof(SeriesBuffer);
  }
}

}  // namespace

void copy_series_group(const NodeId* sources, uint32_t count, NodeId* copies) {
  const GroupSize size = size_of_copies(sources, count);
  if (!group_fits(size)) [[unlikely]] {
    for (uint32_t i = 0; i < count; ++i) copies[i] = copy_series(buffer_of(sources[i]));
    return;
  }
  take_nodes(copies, count);
  write_copies(take_group_bytes(size), sources, count, copies);
}

namespace {
[[gnu::always_inline]] inline void group_with_cells(const NodeId* sources, uint32_t count, const uint32_t* cell_counts,
                                                    uint32_t fresh, NodeId* copies, NodeId* fresh_nodes) {
  GroupSize size = size_of_copies(sources, count);
  add_fresh_blocks(&size, cell_counts, fresh);
  if (!group_fits(size)) [[unlikely]] {
    for (uint32_t i = 0; i < count; ++i) copies[i] = copy_series(buffer_of(sources[i]));
    for (uint32_t i = 0; i < fresh; ++i) fresh_nodes[i] = alloc_cells(std::max(cell_counts[i], 1u));
    return;
  }
  take_nodes(copies, count);
  take_nodes(fresh_nodes, fresh);
  lay_fresh_blocks(write_copies(take_group_bytes(size), sources, count, copies), cell_counts, fresh, fresh_nodes);
}
}  // namespace

void copy_series_group_with_cells(const NodeId* sources, uint32_t count, const uint32_t* cell_counts,
                                  uint32_t fresh, NodeId* copies, NodeId* fresh_nodes) {
  // A context's three series (every method copied for a new object) laid
  // out with the loops over them unrolled.
  if (count == 3) group_with_cells(sources, 3, cell_counts, fresh, copies, fresh_nodes);
  else group_with_cells(sources, count, cell_counts, fresh, copies, fresh_nodes);
}

namespace {
[[gnu::always_inline]] inline void cell_group(const uint32_t* cell_counts, uint32_t fresh, NodeId* fresh_nodes) {
  GroupSize size;
  add_fresh_blocks(&size, cell_counts, fresh);
  if (!group_fits(size)) [[unlikely]] {
    for (uint32_t i = 0; i < fresh; ++i) fresh_nodes[i] = alloc_cells(std::max(cell_counts[i], 1u));
    return;
  }
  take_nodes(fresh_nodes, fresh);
  lay_fresh_blocks(take_group_bytes(size), cell_counts, fresh, fresh_nodes);
}
}  // namespace

void alloc_cell_group(const uint32_t* cell_counts, uint32_t fresh, NodeId* fresh_nodes) {
  // A context series and an info block (every method copy whose body is
  // put off) laid out with the loops over them unrolled.
  if (fresh == 2) cell_group(cell_counts, 2, fresh_nodes);
  else cell_group(cell_counts, fresh, fresh_nodes);
}

// --- Statistics -------------------------------------------------------------------

Usage usage() {
  Usage u{};
  u.os_bytes = state.os_bytes;
  for (const NodeFrame& f : state.node_frames) {
    if (!f.live) continue;
    ++u.node_frames;
    u.nodes_used += f.used;
  }
  for (SeriesFrame* f = state.series_head; f; f = f->next) {
    ++u.series_frames;
    u.series_bytes_used += static_cast<uint64_t>(f->allocation - f->area());
  }
  u.big_frames = state.big_count;
  return u;
}

void collect_node_frames() {
  // Frames that emptied are kept while the nodes they hold stay within what
  // the last cycle handed out: a program that makes and drops many small
  // series would otherwise give their pages back at every collection and
  // fault them in and thread their free lists again right after.
  uint64_t kept_nodes = 0;
  for (uint32_t i = 0; i < state.node_frames.size(); ++i) {
    NodeFrame& f = state.node_frames[i];
    if (!f.live) continue;
    if (f.used == 0 && !f.release && kept_nodes + kNodesPerFrame <= state.nodes_since_collection) {
      kept_nodes += kNodesPerFrame;
    } else if (f.used == 0 || f.release) {
      release_node_frame(i);
      continue;
    }
    f.history = (f.history << 1) | (f.used == f.used_at_last_collection ? 1 : 0);
    f.used_at_last_collection = f.used;
  }
  set_active_node_frame(frame_with_free_node());
  state.nodes_since_collection = 0;
}

namespace {
constexpr uint32_t kHeader = sizeof(SeriesBuffer);

// A buffer is alive when it is marked and still the buffer of its node.
bool alive(SeriesBuffer* b) {
  return (b->flags & series_flags::kMark) && b->node != 0 && buffer_of(b->node) == b;
}

// Frees a dead buffer's node, unless a resize already gave the node away.
void release_node(SeriesBuffer* b) {
  if (b->node != 0 && buffer_of(b->node) == b) free_node(b->node);
}

// The end of every sweep: the fixed buffers on the runtime heap (which
// never move), then the budget up to the next collection.
void finish_sweep(SweepResult& result, uint64_t live_bytes) {
  forget_kept_values();
  std::vector<SeriesBuffer*> dead;
  for (SeriesBuffer* b : state.fixed) {
    if (alive(b)) b->flags &= ~series_flags::kMark;
    else dead.push_back(b);
  }
  for (SeriesBuffer* b : dead) {
    release_node(b);
    state.fixed.erase(b);
    ++result.freed_buffers;
    runtime::free(b);
  }
  // A collection's work grows with the buffers it walks as well as with
  // their bytes. The budget counts buffers in a coarser grain than their
  // capacity (count_allocation), and each live series at most as much
  // more than it holds, so that a heap of many short buffers still
  // allocates about as much between two collections as one of them walks.
  uint64_t live_series = 0;
  for (const NodeFrame& f : state.node_frames)
    if (f.live) live_series += f.used;
  state.allocated_since_collection = 0;
  state.collection_budget = stress_budget_or(
      std::max<uint64_t>(live_bytes + live_series * (kBudgetGrain - kCapacityGrain), kMinCollectionBudget));
  ++state.sweeps;
  state.bulk_taken_as_live = false;
}
}  // namespace

void count_kept_for_series(uint64_t bytes) {
  state.allocated_since_collection += bytes;
  if (state.allocated_since_collection >= state.collection_budget) collection_requested = true;
}

BulkMark bulk_mark() { return {state.allocated_since_collection, state.sweeps}; }

void take_bulk_as_live(const BulkMark& mark) {
  if (state.poison_retired) return;  // under stress every allocation asks for a collection
  if (state.sweeps != mark.sweeps || state.bulk_taken_as_live) return;
  if (mark.allocated >= state.collection_budget || state.allocated_since_collection < state.collection_budget) return;
  // The budget a collection finding the bulk alive would have set, counted
  // from now.
  uint64_t bulk = state.allocated_since_collection - mark.allocated;
  state.collection_budget = state.allocated_since_collection + std::max(state.collection_budget, bulk);
  state.bulk_taken_as_live = true;
  collection_requested = false;
}

namespace {
// Frees the nodes of dead buffers at the sweep. The free list head and the
// count of the node frame of the last one are kept until a node of another
// frame comes (neighbouring buffers mostly took neighbouring nodes) or the
// walk ends (flush); a run of dead buffers (free_dead_run) holds them in
// registers. A buffer that still names a node is that node's buffer (a
// resize zeroes the node of the buffer it abandons, and nodes are freed
// only here, with their buffers): the node it names is freed without its
// slot being read. The ids taken as the frame's are those from low, span
// of them: node 0 (an abandoned buffer's) is never among them, so one
// range test sends both it and a node of another frame out of the common
// case.
struct DeadNodes {
  NodeFrame* frame = nullptr;
  // An empty range, so that the first node switches.
  uint32_t low = 1;
  uint32_t span = 0;
  uint32_t head = 0;
  // The sweep's count of freed buffers: each flush adds the nodes it
  // freed, and a dead buffer that names no node (abandoned by a resize)
  // adds itself.
  uint64_t* const freed;
  // (Not beside head: the compiler would carry the pair in one vector
  // register through the run, at two moves per buffer.)
  uint32_t count = 0;

  explicit DeadNodes(uint64_t* freed_buffers) : freed(freed_buffers) {}

  // One dead buffer's node (see free_dead_run, which does the same for a
  // run with the state in registers).
  [[gnu::always_inline]] void release(const SeriesBuffer* b) {
    const NodeId node = b->node;
    if (node - low >= span) [[unlikely]] {
      if (node == 0) {
        ++*freed;
        return;
      }
      switch_frame(node);
    }
    node_slots[node] = (uintptr_t{head} << 1) | 1;
    head = node;
    ++count;
  }
  [[gnu::noinline]] void switch_frame(NodeId node) {
    flush();
    frame = &state.node_frames[node / kNodesPerFrame];
    const uint32_t first = node - node % kNodesPerFrame;
    low = first == 0 ? 1 : first;
    span = first + kNodesPerFrame - low;
    head = frame->free_head;
  }
  void flush() {
    if (frame == nullptr) return;
    frame->free_head = head;
    frame->used -= count;
    *freed += count;
    count = 0;
  }
};

// A run of dead buffers from read, their nodes freed: where it ends (at
// end, or at a live buffer). Out of line, so that the walk's state lives
// in registers of its own rather than the frame walk's.
[[gnu::noinline]] uint8_t* free_dead_run(uint8_t* read, uint8_t* const end, DeadNodes& dead) {
  constexpr uint32_t kMark = series_flags::kMark;
  uintptr_t* const slots = node_slots;
  uint32_t low = dead.low;
  uint32_t span = dead.span;
  uint32_t head = dead.head;
  uint32_t count = dead.count;
  while (read < end) {
    const auto* b = reinterpret_cast<const SeriesBuffer*>(read);
    __builtin_prefetch(read + 1024);
    const NodeId node = b->node;
    if ((b->flags & kMark) != 0 && node != 0) break;
    read += b->size + kHeader;
    if (node - low >= span) [[unlikely]] {
      if (node == 0) {
        ++*dead.freed;
        continue;
      }
      dead.head = head;
      dead.count = count;
      dead.switch_frame(node);
      low = dead.low;
      span = dead.span;
      head = dead.head;
      count = 0;
    }
    slots[node] = (uintptr_t{head} << 1) | 1;
    head = node;
    ++count;
  }
  dead.head = head;
  dead.count = count;
  return read;
}

// The walk of one frame: the dead buffers' nodes are freed and the live
// buffers slide towards the start, pinned ones staying where they are; the
// end of the live data is returned. A marked buffer that still names a node
// is that node's buffer (marking reaches buffers through their nodes, and
// a buffer abandoned since has node 0), so the walk reads no node slot for
// it. Most buffers are met in runs: the leading live ones (what survived
// earlier collections, compacted to the front) stay where they are and
// only lose their mark; after that, a run of dead ones frees nodes, and a
// run of live ones points its nodes at where the run will lie and moves in
// one copy.
uint8_t* sweep_frame(SeriesFrame* f, SweepResult& result) {
  constexpr uint32_t kMark = series_flags::kMark;
  uint8_t* read = f->area();
  uint8_t* const end = f->allocation;
  // The leading live buffers: nothing before them moves, so neither do they.
  while (read < end) {
    auto* b = reinterpret_cast<SeriesBuffer*>(read);
    __builtin_prefetch(read + 1024);
    const uint32_t flags = b->flags;
    if ((flags & kMark) == 0 || b->node == 0) break;
    b->flags = flags & ~kMark;
    read += b->size + kHeader;
  }
  uint8_t* write = read;
  uint8_t* dead_from = read;
  uint64_t freed_bytes = 0;
  DeadNodes dead_nodes(&result.freed_buffers);
  while (read < end) {
    // A run of dead buffers.
    dead_from = read;
    // Live data among garbage mostly leaves runs of one dead buffer: the
    // first is freed here, and only a longer run pays for the call.
    if (const auto* b = reinterpret_cast<const SeriesBuffer*>(read); (b->flags & kMark) == 0 || b->node == 0) {
      dead_nodes.release(b);
      read += b->size + kHeader;
      const auto* next = reinterpret_cast<const SeriesBuffer*>(read);
      if (read < end && ((next->flags & kMark) == 0 || next->node == 0)) read = free_dead_run(read, end, dead_nodes);
    }
    freed_bytes += static_cast<uint64_t>(read - dead_from);
    // A run of live buffers, up to the next dead one or a pinned one: each
    // node names the place its buffer will have once the run moved.
    uint8_t* const run = read;
    bool pinned = false;
    while (read < end) {
      auto* b = reinterpret_cast<SeriesBuffer*>(read);
      __builtin_prefetch(read + 1024);
      const uint32_t flags = b->flags;
      if ((flags & kMark) == 0 || b->node == 0) break;
      if (b->pins > 0) {
        pinned = true;
        break;
      }
      b->flags = flags & ~kMark;
      set_buffer(b->node, reinterpret_cast<SeriesBuffer*>(write + (read - run)));
      read += b->size + kHeader;
    }
    const auto length = static_cast<size_t>(read - run);
    if (length != 0 && write != run) {
      std::memmove(write, run, length);
      result.moved_bytes += length;
    }
    write += length;
    if (pinned) {
      // A pinned buffer stays; the gap before it becomes one dead buffer,
      // so that the frame can still be walked buffer by buffer.
      auto* b = reinterpret_cast<SeriesBuffer*>(read);
      b->flags &= ~kMark;
      if (write < read) {
        auto* filler = reinterpret_cast<SeriesBuffer*>(write);
        *filler = SeriesBuffer{0, 0, static_cast<uint32_t>(read - write) - kHeader, 0, 0, 0};
      }
      read += b->size + kHeader;
      write = read;
    }
  }
  dead_nodes.flush();
  result.freed_bytes += freed_bytes;
  return write;
}

// A frame whose live data, once compacted, takes at most this share of
// its room gives that data to an earlier frame with room for it, and so
// empties. Compaction slides buffers within their frame only: the few
// buffers a cycle leaves alive among its garbage (the names of words made
// as a program goes) lie in every frame the cycle filled, and without this
// they would hold as many frames as the collection budget fills, however
// little they are. A dense frame stays where it is, so that a big live
// heap is not copied from frame to frame at every collection.
constexpr uint32_t kSparseShare = 4;

// The first frame before `before` that holds something and has room for
// bytes more, its allocation staying below its tail as new_buffer keeps
// it; null when none has. (An empty frame is no better a place for the
// data than the one it is in.)
SeriesFrame* earlier_frame_with_room(SeriesFrame* before, uint64_t bytes) {
  for (SeriesFrame* g = state.series_head; g != before; g = g->next)
    if (g->allocation != g->area() && g->allocation + bytes < g->tail) return g;
  return nullptr;
}

// Moves a swept frame's live buffers (all of them live and named by their
// nodes, laid end to end from its area) to the end of `to`, their nodes
// following; false, with nothing moved, when one of them is pinned.
bool move_live_buffers(SeriesFrame* f, SeriesFrame* to, SweepResult& result) {
  uint8_t* const end = f->allocation;
  for (const uint8_t* at = f->area(); at < end;) {
    const auto* b = reinterpret_cast<const SeriesBuffer*>(at);
    if (b->pins > 0) return false;
    at += b->size + kHeader;
  }
  const auto length = static_cast<size_t>(end - f->area());
  uint8_t* const dest = to->allocation;
  std::memcpy(dest, f->area(), length);
  for (uint8_t* at = dest; at < dest + length;) {
    auto* b = reinterpret_cast<SeriesBuffer*>(at);
    set_buffer(b->node, b);
    at += b->size + kHeader;
  }
  // (Bytes past the old allocation were written just now, below the new
  // one: what `written` promises of the bytes past both still holds.)
  to->allocation = dest + length;
  result.moved_bytes += length;
  return true;
}

// The sweep; keep_empty keeps frames that it empties, as much room of them
// as the next collection budget would fill again less the difference of
// the floors (see kMinKeptFrameBytes).
SweepResult sweep_frames(bool poison, bool keep_empty) {
  SweepResult result{};
  uint64_t live_bytes = 0;
  uint64_t kept_empty_bytes = 0;
  // (Under stress the budget is below both floors, and bounds the room
  // kept itself.)
  constexpr uint64_t kUnkept = kMinCollectionBudget - kMinKeptFrameBytes;
  const uint64_t budget = state.collection_budget;
  const uint64_t kept_limit = budget >= kMinCollectionBudget ? budget - kUnkept : budget;
  for (SeriesFrame* f = state.series_head; f;) {
    SeriesFrame* next = f->next;
    uint8_t* write = sweep_frame(f, result);
    if (poison && write < f->allocation) std::memset(write, 0xDD, static_cast<size_t>(f->allocation - write));
    f->lower_allocation(write);
    // (Counted here: data moved below lives on in the frame it goes to,
    // whose count was taken before.)
    live_bytes += static_cast<uint64_t>(write - f->area());
    if (const auto live = static_cast<uint64_t>(write - f->area());
        live != 0 && live <= static_cast<uint64_t>(f->tail - f->area()) / kSparseShare) {
      SeriesFrame* to = earlier_frame_with_room(f, live);
      if (to != nullptr && move_live_buffers(f, to, result)) {
        if (poison) std::memset(f->area(), 0xDD, live);
        f->lower_allocation(f->area());
        write = f->area();
      }
    }
    if (write == f->area()) {
      // Empty frames within the limit are kept: the allocations up to the
      // next collection would map them again (under plain poisoning they
      // go, so that a stale pointer into them faults; evacuation keeps them
      // poisoned). The first frame always stays, but when empty it counts
      // against the limit like the others (new frames may be mapped below
      // the old ones and so become the first); each frame counts with all
      // the memory it maps, so that the empty frames kept never hold more
      // than the limit.
      uint64_t room = runtime::align_up(f->total + kOsPrefix, 4096);
      if (f == state.series_head || (keep_empty && kept_empty_bytes + room <= kept_limit)) {
        kept_empty_bytes += room;
      } else {
        free_series_frame(f);
      }
    }
    f = next;
  }
  if (state.series_active == nullptr) state.series_active = state.series_head;
  for (BigFrame* big = state.big_head; big;) {
    BigFrame* next = big->next;
    SeriesBuffer* b = big->buffer();
    if (alive(b)) {
      b->flags &= ~series_flags::kMark;
      live_bytes += b->size;
    } else {
      release_node(b);
      ++result.freed_buffers;
      result.freed_bytes += b->size;
      free_big(b);
    }
    big = next;
  }
  finish_sweep(result, live_bytes);
  return result;
}
}  // namespace

// Under poisoning emptied frames go, so that a stale pointer into them
// faults.
SweepResult sweep(bool poison) { return sweep_frames(poison, !poison); }

// --- Evacuation --------------------------------------------------------------------

namespace {
bool holds_pinned_buffer(SeriesFrame* frame) {
  for (uint8_t* at = frame->area(); at < frame->allocation;) {
    auto* b = reinterpret_cast<SeriesBuffer*>(at);
    if (b->pins > 0 && b->node != 0 && buffer_of(b->node) == b) return true;
    at += b->size + kHeader;
  }
  return false;
}

// Keeps a released range inaccessible, so that the system does not hand it
// out again while stale pointers into it may still be used.
void guard_range(uint8_t* start, uint64_t size) {
  if (::mmap(start, size, PROT_NONE, MAP_FIXED_NOREPLACE | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) == start)
    state.guards.emplace_back(start, size);
}

// Copies the unpinned live buffers of a frame that cannot move whole to a
// frame of fresh memory; their old places become dead buffers with
// poisoned data, so the frame can still be walked. False when fresh memory
// ran out before every such buffer left.
bool copy_out_unpinned(SeriesFrame* frame, SeriesFrame*& spill, SweepResult& result) {
  for (uint8_t* at = frame->area(); at < frame->allocation;) {
    auto* b = reinterpret_cast<SeriesBuffer*>(at);
    uint32_t stride = b->size + kHeader;
    at += stride;
    if (b->pins > 0 || b->node == 0 || buffer_of(b->node) != b) continue;
    if (spill == nullptr || !(spill->allocation + stride < spill->tail)) {
      void* usable = try_allocate_virtual(kBigThreshold + sizeof(SeriesFrame));
      if (usable == nullptr) return false;
      spill = link_series_frame(usable, kBigThreshold);
    }
    auto* copy = reinterpret_cast<SeriesBuffer*>(spill->allocation);
    spill->allocation += stride;
    std::memcpy(copy, b, stride);
    set_buffer(b->node, copy);
    b->node = 0;
    b->flags &= ~series_flags::kInUse;
    std::memset(b->data(), 0xDD, b->size);
    result.moved_bytes += stride;
  }
  return true;
}

// Moves a ring block to the ring's cursor and returns how far it went (0
// when it could not move); the range it left is the reservation again.
ptrdiff_t move_block(void* usable, const std::vector<Range>& in_use) {
  uint8_t* block = block_of(usable);
  uint64_t size = block_size(usable);
  uint8_t* target = ring_take(size, in_use);
  if (target == nullptr) return 0;
  if (::mremap(block, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) return 0;
  ring_release(block, size);
  return target - block;
}

// Points the nodes of the buffers of a frame that moved by distance at
// their new places.
void follow_moved_frame(SeriesFrame* frame, ptrdiff_t distance) {
  frame->allocation += distance;
  frame->tail += distance;
  for (uint8_t* at = frame->area(); at < frame->allocation;) {
    auto* b = reinterpret_cast<SeriesBuffer*>(at);
    at += b->size + kHeader;
    if (b->node != 0 && node_slots[b->node] == reinterpret_cast<uintptr_t>(b) - distance) set_buffer(b->node, b);
  }
}

// Rebuilds a frame list from its frames, in the order given.
template <class Frame>
void relink_frames(const std::vector<Frame*>& frames, Frame*& head, Frame*& tail, uint32_t& count) {
  head = tail = nullptr;
  count = 0;
  for (Frame* f : frames) {
    f->previous = tail;
    f->next = nullptr;
    if (tail) tail->next = f;
    else head = f;
    tail = f;
    ++count;
  }
}

// Series frames stay in address order.
void relink_series_frames(std::vector<SeriesFrame*>& frames) {
  std::sort(frames.begin(), frames.end());
  relink_frames(frames, state.series_head, state.series_tail, state.series_count);
}

void relink_big_frames(const std::vector<BigFrame*>& frames) {
  relink_frames(frames, state.big_head, state.big_tail, state.big_count);
}

void evacuate_series_frames(SweepResult& result, const std::vector<Range>& in_use) {
  // Frames that cannot move whole (those made before the ring, and those
  // that keep a pinned buffer) give up their other buffers by copy first,
  // while the frame list is still whole; one left with nothing is released
  // and its range guarded.
  std::vector<SeriesFrame*> before;
  for (SeriesFrame* f = state.series_head; f; f = f->next) before.push_back(f);
  std::vector<SeriesFrame*> staying;
  SeriesFrame* spill = nullptr;
  for (SeriesFrame* f : before) {
    bool pinned = holds_pinned_buffer(f);
    if (!pinned && in_ring(block_of(f))) continue;
    bool emptied = copy_out_unpinned(f, spill, result) && !pinned;
    if (!emptied) {
      staying.push_back(f);
      continue;
    }
    uint8_t* block = block_of(f);
    uint64_t size = block_size(f);
    bool outside = !in_ring(block);
    free_series_frame(f);
    if (outside) guard_range(block, size);
  }
  // The others move whole; an empty one has nothing to hide.
  std::vector<SeriesFrame*> frames;
  for (SeriesFrame* f = state.series_head; f; f = f->next) frames.push_back(f);
  for (SeriesFrame*& f : frames) {
    if (f == spill || f->allocation == f->area() ||
        std::find(staying.begin(), staying.end(), f) != staying.end())
      continue;
    ptrdiff_t distance = move_block(f, in_use);
    if (distance == 0) continue;
    bool active = state.series_active == f;
    f = reinterpret_cast<SeriesFrame*>(reinterpret_cast<uint8_t*>(f) + distance);
    follow_moved_frame(f, distance);
    if (active) state.series_active = f;
    result.moved_bytes += static_cast<uint64_t>(f->allocation - f->area());
  }
  relink_series_frames(frames);
  if (state.series_active == nullptr) state.series_active = state.series_tail;
}

void evacuate_big_frames(SweepResult& result, const std::vector<Range>& in_use) {
  std::vector<BigFrame*> frames;
  for (BigFrame* f = state.big_head; f; f = f->next) frames.push_back(f);
  for (BigFrame*& f : frames) {
    SeriesBuffer* b = f->buffer();
    if (b->pins > 0) continue;
    if (in_ring(block_of(f))) {
      ptrdiff_t distance = move_block(f, in_use);
      if (distance == 0) continue;
      f = reinterpret_cast<BigFrame*>(reinterpret_cast<uint8_t*>(f) + distance);
    } else {
      // Made before the ring: copied into it once.
      void* usable = try_allocate_virtual(f->size + sizeof(BigFrame));
      if (usable == nullptr) continue;
      auto* copy = static_cast<BigFrame*>(usable);
      copy->size = f->size;
      std::memcpy(copy->buffer(), b, f->size);
      uint8_t* block = block_of(f);
      uint64_t size = block_size(f);
      free_virtual(f);
      guard_range(block, size);
      f = copy;
    }
    set_buffer(f->buffer()->node, f->buffer());
    result.moved_bytes += f->size;
  }
  relink_big_frames(frames);
}
}  // namespace

SweepResult evacuate() {
  // Frames that the sweep empties stay where they are (they hold no buffer
  // to move), poisoned, rather than having new ones mapped soon after.
  SweepResult result = sweep_frames(true, true);
  open_ring();
  std::vector<Range> in_use = frame_blocks();
  evacuate_series_frames(result, in_use);
  evacuate_big_frames(result, in_use);
  return result;
}

uint32_t series_frame_count() { return state.series_count; }

SeriesFrameView series_frame_at(uint32_t index) {
  SeriesFrame* f = state.series_head;
  while (f && index--) f = f->next;
  if (!f) return SeriesFrameView{nullptr, nullptr, nullptr};
  return SeriesFrameView{f->area(), f->allocation, f->tail};
}

std::vector<NodeFrameView> node_frame_views() {
  std::vector<NodeFrameView> views;
  for (uint32_t i = 0; i < state.node_frames.size(); ++i) {
    const NodeFrame& f = state.node_frames[i];
    if (!f.live) continue;
    views.push_back(NodeFrameView{f.used, i == 0 ? kNodesPerFrame - 1 : kNodesPerFrame});
  }
  return views;
}

std::vector<uint64_t> big_frame_sizes() {
  std::vector<uint64_t> sizes;
  for (BigFrame* f = state.big_head; f; f = f->next) sizes.push_back(f->size);
  return sizes;
}

}  // namespace kel::memory
