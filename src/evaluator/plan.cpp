// The plans of blocks (plan.h): where they are kept, when a block gets one,
// and when a plan stops standing for its block.
//
// The table holds one word per node id in a reserved range as large as the
// node slots' (pages are touched only where plans are): 0 for a block that
// never ran, kSeen and kSeenTwice for one that ran once or twice, kNever
// for one that changed too often to be worth compiling again, else the
// block's plan. A block is compiled the third time it runs, so code made
// to run once (`do reduce [...]`) or twice never pays for it; a copy of a
// function's body takes over another copy's plan instead of compiling its
// own when it can (plan_copies.cpp). The nodes
// with an entry are listed, so that the collector's sweep drops the
// entries and plans of the nodes it frees: a node id that comes back for
// another series starts afresh.
//
// A plan stands while the cells it covers (its block's, and those of the
// parens and branches compiled into it) hold what they held when it was
// made. Comparing them all would cost too much at every run: the plan sets
// series_flags::kPlanned on each buffer it covers, which every writer
// clears, advancing the code epoch (memory.h). A plan made or last checked
// at the current epoch stands; after the epoch moved, its cells are
// compared with its snapshot once, and its flags set again if they hold.
//
// A bind walk that only moved words from one context to another (an
// object block made again) does not move the epoch when every plan
// covering the blocks it walked stands at the current epoch and covers
// nothing else: those plans follow the move at once (take_moved_words),
// and no other plan has to look at its cells again. The plans covering
// each node are listed for that (coverers).
#include "evaluator/plan.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "datatypes/body_copies.h"
#include "evaluator/interpreter_internal.h"
#include "datatypes/block.h"
#include "evaluator/plan_copies.h"
#include "evaluator/plan_handbacks.h"
#include "runtime/collector.h"
#include "runtime/runtime.h"

namespace kel::plan {

using detail::kLastTag;
using detail::table;
uintptr_t* detail::table = nullptr;

namespace {
// A block that ran once, or twice: code that runs that few times (most of
// start-up's) costs less run from its cells than compiled.
constexpr uintptr_t kSeen = 1;
constexpr uintptr_t kSeenTwice = 2;
constexpr uintptr_t kNever = 3;
static_assert(kNever == kLastTag);
// A block whose plan had to be made again this many times runs from its
// cells from then on: code that rewrites itself as it runs.
constexpr uint32_t kMaxCompilations = 8;

// The table, and every node with an entry in it.
std::vector<NodeId> entries;
uint64_t next_serial = 1;
uint64_t compiled_count = 0;

// A block made again for its values (remake_for_values) this many times
// keeps its plan from then on: its words hold values of kinds that parse
// it otherwise from run to run.
constexpr uint32_t kMaxRemakes = 3;

// Plans no longer their block's (made again by prepare or
// remake_for_values), by node: freed with their block (sweep). Runs of
// them may still be under way, a plan's block changed and run again by
// code the plan itself called: their records point into its code, and
// fall_back reads them before it finds that the plan no longer stands.
// A block is compiled at most kMaxCompilations times, which bounds them.
std::unordered_map<NodeId, std::vector<Plan*>> replaced;

void delist(Plan* plan);

#if defined(KEL_SANITIZE)
// The leak checker cannot see the plans through the table, which lies
// outside the heap it scans: they are freed at exit (a normal run leaves
// them to the process's end).
struct FreePlansAtExit {
  ~FreePlansAtExit() {
    for (const NodeId node : entries)
      if (table[node] > kLastTag) {
        delist(reinterpret_cast<Plan*>(table[node]));
        delete reinterpret_cast<Plan*>(table[node]);
      }
    for (auto& [node, plans] : replaced)
      for (Plan* plan : plans) delete plan;
  }
} free_plans_at_exit;
#endif

// The plans covering each node that a plan covers, as they were
// compiled: a plan is listed from its compilation to its deletion. By node
// id, in a reserved range as the table's: 0 when no plan covers the node,
// the plan when one does (most blocks: every object made per use lists
// its methods' plans here, and unlists them when it is freed), else a
// list of them on the heap, its address tagged with kSeveral. Plans are
// at least word aligned, so the tag bit is free.
uintptr_t* coverers = nullptr;
constexpr uintptr_t kSeveral = 1;
// Moves whenever a plan is listed or unlisted.
uint64_t coverers_version = 1;

// The plans listed for a node, as a range.
struct Listed {
  Plan* const* begin;
  Plan* const* end;
};
Listed coverers_of(NodeId node) {
  const uintptr_t& held = coverers[node];
  if (held == 0) return {nullptr, nullptr};
  if ((held & kSeveral) == 0) {
    const auto* one = reinterpret_cast<Plan* const*>(&held);
    return {one, one + 1};
  }
  const auto* several = reinterpret_cast<const std::vector<Plan*>*>(held & ~kSeveral);
  return {several->data(), several->data() + several->size()};
}

void list_coverer(NodeId node, Plan* plan) {
  uintptr_t& held = coverers[node];
  const auto address = reinterpret_cast<uintptr_t>(plan);
  if (held == 0) {
    held = address;
  } else if ((held & kSeveral) == 0) {
    if (held != address)
      held = reinterpret_cast<uintptr_t>(new std::vector<Plan*>{reinterpret_cast<Plan*>(held), plan}) | kSeveral;
  } else {
    auto* several = reinterpret_cast<std::vector<Plan*>*>(held & ~kSeveral);
    if (std::find(several->begin(), several->end(), plan) == several->end()) several->push_back(plan);
  }
}

void unlist_coverer(NodeId node, Plan* plan) {
  uintptr_t& held = coverers[node];
  if ((held & kSeveral) == 0) {
    if (held == reinterpret_cast<uintptr_t>(plan)) held = 0;
    return;
  }
  auto* several = reinterpret_cast<std::vector<Plan*>*>(held & ~kSeveral);
  several->erase(std::remove(several->begin(), several->end(), plan), several->end());
  if (several->size() > 1) return;
  held = several->empty() ? 0 : reinterpret_cast<uintptr_t>(several->front());
  delete several;
}

void enlist(Plan* plan) {
  ++coverers_version;
  for (const Cover& cover : plan->covers) list_coverer(cover.node, plan);
}

void delist(Plan* plan) {
  ++coverers_version;
  for (const Cover& cover : plan->covers) unlist_coverer(cover.node, plan);
}

// A plan that is no longer its block's, kept until its block is freed.
void retire(Plan* plan) {
  delist(plan);
  replaced[plan->node].push_back(plan);
}

// Whether every cell a plan covers still holds what it was compiled from.
bool covers_hold(const Plan* plan) {
  for (const Cover& cover : plan->covers) {
    if (memory::node_is_free(cover.node)) return false;
    SeriesBuffer* buffer = memory::buffer_of(cover.node);
    if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != cover.index + cover.count) return false;
    if (std::memcmp(buffer->cells() + cover.index, plan->snapshot.data() + cover.offset,
                    size_t{cover.count} * sizeof(Cell)) != 0)
      return false;
  }
  return true;
}

// What changed in a plan's cells since it last stood, as far as the log of
// changes (memory::code_changes) tells: nothing; only words moved from one
// context to another, in every block it covers, from before its first
// cell on (*from, *to); or what the log cannot tell. Every buffer a plan
// covers was flagged when it last stood, so the first write to it since
// moved the epoch and is logged; a move keeps the flag, so the writes
// after a move are logged too.
enum class Changes { kNone, kMoved, kUnknown };
Changes changes_since(const Plan* plan, NodeId* from, NodeId* to) {
  const uint32_t now = memory::code_epoch;
  if (now - plan->epoch > memory::kCodeChanges || plan->covers.size() > 64) return Changes::kUnknown;
  uint64_t moved = 0;
  for (uint32_t epoch = plan->epoch + 1; epoch - 1 != now; ++epoch) {
    const memory::CodeChange& change = memory::code_changes[epoch % memory::kCodeChanges];
    if (change.epoch != epoch) return Changes::kUnknown;
    for (size_t c = 0; c < plan->covers.size(); ++c) {
      const Cover& cover = plan->covers[c];
      if (cover.node != change.node) continue;
      if (change.from == 0 || change.index > cover.index) return Changes::kUnknown;
      if (*from == 0) {
        *from = change.from;
        *to = change.to;
      } else if (change.from != *from || change.to != *to) {
        return Changes::kUnknown;
      }
      moved |= uint64_t{1} << c;
    }
  }
  if (moved == 0) return Changes::kNone;
  const uint64_t all = plan->covers.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << plan->covers.size()) - 1;
  return moved == all ? Changes::kMoved : Changes::kUnknown;
}

// Sets the flag on every buffer a plan covers, so that the next write to
// any of them moves the epoch; the plan stands at the current one.
void arm(Plan* plan) {
  for (const Cover& cover : plan->covers) memory::buffer_of(cover.node)->flags |= series_flags::kPlanned;
  plan->epoch = memory::code_epoch;
}


// A new plan's code and snapshot at their size. The compiler makes room
// for twice its block's cells in each, which most blocks leave half empty;
// a program with thousands of plans alive (each object made per use has
// its methods' plans) would otherwise keep that room, the most of a plan's
// memory, across their lives. Nothing points into either yet: the cells
// to rebind are listed only once the plan runs (plan_rebinding.cpp).
void fit(Plan* plan) {
  const auto fit_one = [](auto& kept) {
    if (kept.capacity() - kept.size() > kept.size() / 8 + 2) kept.shrink_to_fit();
  };
  fit_one(plan->code);
  fit_one(plan->snapshot);
}

// The heap a plan holds. Half of it is counted against the collection
// budget when the plan is made (memory::count_kept_for_series), its
// block's collection freeing it: counted whole, a program making objects
// per use collected about twice as often as it did, for a few percent more
// instructions; counted half, the heap of plans of dead objects still
// stays within about what their series held (expr: 62 MiB resident before,
// 40 MiB after).
uint64_t heap_bytes(const Plan* plan) {
  const auto bytes = [](const auto& kept) { return kept.capacity() * sizeof(kept[0]); };
  return sizeof(Plan) + bytes(plan->code) + bytes(plan->snapshot) + bytes(plan->calls) + bytes(plan->operators) +
         bytes(plan->refined) + bytes(plan->refined_frames) + bytes(plan->methods) + bytes(plan->covers) +
         bytes(plan->statement_indexes) + bytes(plan->statement_code) + bytes(plan->steps) +
         bytes(plan->switches) + bytes(plan->switch_keys);
}

// Drops the entries of the nodes the collection is about to free, and
// has the plans that stay forget the callees their call sites knew: a
// freed callee's nodes may come back as another's, whose cell would then
// read the same.
void sweep() {
  forget_learnt_callees();
  copies::sweep();
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const NodeId node = entries[i];
    if (collector::is_marked(node)) {
      entries[kept++] = node;
      if (table[node] > kLastTag) {
        for (CallSite& site : reinterpret_cast<Plan*>(table[node])->calls)
          site.identity[0] = site.identity[1] = ~uint64_t{0};
      }
      continue;
    }
    const uintptr_t held = table[node];
    if (const auto found = replaced.empty() ? replaced.end() : replaced.find(node); found != replaced.end()) {
      for (Plan* plan : found->second) delete plan;
      replaced.erase(found);
    }
    if (held > kLastTag) {
      // Its vectors' storage may serve a copy's plan taken over later.
      Plan* plan = reinterpret_cast<Plan*>(held);
      delist(plan);
      copies::recycle(plan);
      // A plan running when its block is freed (a paren its own code took
      // out of the block around it) must see that it is gone.
      ++memory::code_epoch;
    }
    table[node] = 0;
  }
  entries.resize(kept);
}

// The plans covering the blocks of the last few walks taken over, while no
// plan was listed or unlisted since: a maker's walks are of the same blocks,
// and a loop that makes objects of a few kinds walks each kind's blocks in
// turn (one entry would be worked out again at every make).
struct Coverage {
  std::vector<memory::MovedBlock> blocks;
  std::vector<Plan*> plans;
  uint64_t version = 0;
  bool covered = false;  // every plan covers nothing but those blocks' cells walked
};
constexpr size_t kKeptCoverages = 4;
Coverage kept_coverages[kKeptCoverages];
size_t next_coverage = 0;  // the entry replaced next, round the ring

const Coverage& coverage_of(const memory::MovedBlock* blocks, size_t count) {
  const auto same_walk = [blocks, count](const Coverage& known) {
    return known.version == coverers_version && known.blocks.size() == count &&
           std::equal(blocks, blocks + count, known.blocks.begin(),
                      [](const memory::MovedBlock& a, const memory::MovedBlock& b) {
                        return a.node == b.node && a.index == b.index;
                      });
  };
  for (const Coverage& known : kept_coverages)
    if (same_walk(known)) return known;
  Coverage& known = kept_coverages[next_coverage];
  next_coverage = (next_coverage + 1) % kKeptCoverages;
  known.blocks.assign(blocks, blocks + count);
  known.plans.clear();
  known.version = coverers_version;
  known.covered = true;
  for (size_t b = 0; b < count && known.covered; ++b) {
    const Listed listed = coverers_of(blocks[b].node);
    for (Plan* const* each = listed.begin; each != listed.end; ++each) {
      Plan* plan = *each;
      if (std::find(known.plans.begin(), known.plans.end(), plan) != known.plans.end()) continue;
      for (const Cover& cover : plan->covers) {
        const memory::MovedBlock* walked = blocks;
        while (walked != blocks + count && (walked->node != cover.node || walked->index > cover.index)) ++walked;
        if (walked == blocks + count) known.covered = false;
      }
      known.plans.push_back(plan);
    }
  }
  return known;
}

// A bind walk's move of words from `from` to `to` in the blocks given
// (memory::note_moved_blocks), taken over by every plan covering them:
// only when each such plan stands at the current epoch (it then matched
// its cells before the walk), is not due to be made again, reads neither
// context by slot, and covers nothing but cells the walk moved (a cell of
// `from` left outside the walk would not follow). Then its words follow
// the cells and it still stands; otherwise nothing is changed.
bool take_moved_words(const memory::MovedBlock* blocks, size_t count, NodeId from, NodeId to) {
  using interpreter::internal::global_context;
  if (from == global_context || to == global_context) return false;
  const Coverage& coverage = coverage_of(blocks, count);
  if (!coverage.covered) return false;
  for (const Plan* plan : coverage.plans)
    if (plan->epoch != memory::code_epoch || plan->local_context == from ||
        plan->local_context == to)
      return false;
  for (Plan* plan : coverage.plans) detail::move_words(plan, from, to);
  return true;
}

}  // namespace

// Whether a plan found in the table stands: made or checked at this
// epoch, or its cells still hold (it is then checked at this epoch).
bool detail::holds(Plan* plan) {
  if (plan->epoch == memory::code_epoch) return true;
  NodeId from = 0;
  NodeId to = 0;
  switch (changes_since(plan, &from, &to)) {
    case Changes::kNone:
      arm(plan);
      return true;
    case Changes::kMoved:
      if (move_words(plan, from, to)) {
        arm(plan);
        return true;
      }
      break;
    case Changes::kUnknown:
      break;
  }
  if (!covers_hold(plan) && !rebind(plan)) return false;
  arm(plan);
  return true;
}

void detail::remake_for_values(const Plan* running) {
  Plan* old = const_cast<Plan*>(running);
  const NodeId node = old->node;
  if (disabled || table[node] != reinterpret_cast<uintptr_t>(old) || ++old->parsed_otherwise < 2) return;
  if (old->remakes >= kMaxRemakes || old->compilations >= kMaxCompilations) return;
  Plan* plan = new Plan();
  plan->compilations = old->compilations + 1;
  plan->remakes = old->remakes + 1;
  plan->serial = next_serial++;
  plan->node = node;
  plan->start = old->start;
  plan->library = old->library;
  // Runs of the old plan under way see the epoch move and leave it.
  ++memory::code_epoch;
  if (!compile(node, old->start, plan)) {
    delete plan;
    return;
  }
  fit(plan);
  memory::count_kept_for_series(heap_bytes(plan) / 2);
  retire(old);
  ++compiled_count;
  table[node] = reinterpret_cast<uintptr_t>(plan);
  enlist(plan);
  arm(plan);
  if (dumping) print_dump(plan);
}

namespace {
// A plan taken over from a copy's family (plan_copies.cpp) made the block's.
const Plan* take_on(NodeId node, Plan* plan) {
  plan->serial = next_serial++;
  memory::count_kept_for_series(heap_bytes(plan) / 2);
  table[node] = reinterpret_cast<uintptr_t>(plan);
  enlist(plan);
  arm(plan);
  if (detail::dumping) detail::print_dump(plan);
  return plan;
}
}  // namespace

// The plan of a block that has none standing: made when the block runs for
// the third time (and again after it changed, a few times), or taken over
// from another copy of the same body (plan_copies.cpp).
const Plan* detail::prepare(NodeId node, uint32_t index) {
  if (disabled) return nullptr;
  const uintptr_t held = table[node];
  if (held == kNever) {
    KEL_NOTE_HANDBACK("never-planned", block::make_value(node), index);
    return nullptr;
  }
  if (held == 0) {
    entries.push_back(node);
    // A copy of a function's body may take over its family's plan, or be
    // the member whose run makes a third of the family's (plan_copies.cpp).
    bool compile_now = false;
    if (copies::noted) {
      if (Plan* plan = copies::take_over(node, index, true, &compile_now)) return take_on(node, plan);
    }
    if (!compile_now) {
      table[node] = kSeen;
      return nullptr;
    }
  }
  if (held == kSeen) {
    table[node] = kSeenTwice;
    return nullptr;
  }
  Plan* old = held > kLastTag ? reinterpret_cast<Plan*>(held) : nullptr;
  // A standing plan of another starting index stays: the block runs from
  // its cells from this index.
  if (old != nullptr && old->start != index && detail::holds(old)) return nullptr;
  const uint32_t compilations = old != nullptr ? old->compilations + 1 : 1;
  const uint32_t remakes = old != nullptr ? old->remakes : 0;
  if (old != nullptr) {
    // Runs of the old plan still on the stack see the epoch move and leave
    // it; their records still point into its code (retire).
    retire(old);
    ++memory::code_epoch;
  }
  if (compilations > kMaxCompilations) {
    KEL_NOTE_HANDBACK("remade-too-often", block::make_value(node), index);
    table[node] = kNever;
    return nullptr;
  }
  if (held == kSeenTwice && copies::noted) {
    bool compile_now = false;
    if (Plan* plan = copies::take_over(node, index, false, &compile_now)) return take_on(node, plan);
  }
  Plan* plan = new Plan();
  plan->compilations = compilations;
  plan->remakes = remakes;
  plan->serial = next_serial++;
  plan->node = node;
  plan->start = index;
  plan->library = (memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0;
  if (!compile(node, index, plan)) {
    delete plan;
    table[node] = kNever;
    return nullptr;
  }
  fit(plan);
  memory::count_kept_for_series(heap_bytes(plan) / 2);
  ++compiled_count;
  table[node] = reinterpret_cast<uintptr_t>(plan);
  enlist(plan);
  arm(plan);
  if (copies::noted) copies::compiled(node);
  if (dumping) print_dump(plan);
  return plan;
}

bool detail::disabled = false;
bool detail::checking = false;

void detail::check_snapshot(const Plan* plan) {
  // Found standing (by the epoch, or compared since it last moved): its
  // cells must be those it was made from.
  if (covers_hold(plan)) return;
  std::fprintf(stderr,
               "kel: the plan of block node %u is about to run over cells written without "
               "memory::note_change\n",
               static_cast<unsigned>(plan->node));
  std::abort();
}

namespace {
bool switched_on(const char* name, const char* value) {
  const char* setting = std::getenv(name);
  return setting != nullptr && std::strcmp(setting, value) == 0;
}
}  // namespace

void init() {
  detail::disabled = switched_on("KEL_PLANS", "off");
  detail::dumping = switched_on("KEL_PLAN_DUMP", "on");
  detail::checking = switched_on("KEL_PLAN_CHECK", "on");
  if (table != nullptr) return;
  table = static_cast<uintptr_t*>(memory::reserve_node_table(sizeof(uintptr_t)));
  coverers = static_cast<uintptr_t*>(memory::reserve_node_table(sizeof(uintptr_t)));
  // A refused reservation (an address-space limit) is running out of
  // memory, as every other allocation of the start-up reports it.
  if (table == nullptr || coverers == nullptr) runtime::quit(94, KEL_CALLER_ADDRESS());
  collector::add_sweep_hook(sweep);
  memory::moved_words_taker = take_moved_words;
  function::body_copied = copies::note;
}

bool stands(NodeId node, uint64_t serial) {
  const uintptr_t held = table[node];
  if (held <= kLastTag) return false;
  Plan* plan = reinterpret_cast<Plan*>(held);
  return plan->serial == serial && detail::holds(plan);
}

Usage usage() {
  Usage usage{};
  for (const NodeId node : entries) {
    const uintptr_t held = table[node];
    if (held <= kLastTag) continue;
    ++usage.plans;
    usage.instructions += reinterpret_cast<const Plan*>(held)->code.size();
  }
  usage.compiled = compiled_count;
  return usage;
}

}  // namespace kel::plan
