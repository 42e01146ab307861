// Plans taken over by copies of a function's body instead of compiled again.
//
// `make proto [...]` copies each method of the prototype for the new object
// and `func` copies its body literal for each function it makes: every copy
// is a new block, deep, its words bound to the new object's and the new
// function's contexts. Each would be compiled at its third run, or run from
// its cells at each run when it runs fewer times, the usual lot of a method
// of an object made for one use.
//
// Copies of one block form a family, named by the block first copied (its
// root: a copy of a copy joins the first one's family). A plan made for a
// member (the family's template, or the root's own) is taken over by
// another member due to be compiled (its third run), or at its first run
// when the plan runs a loop (whose blocks run many times within one call;
// otherwise taking a plan over costs about what one run from the cells
// does), when the member's cells are the plan's snapshot with only nodes
// renamed: words bound to another context at the same index, series
// (nested blocks, parens, paths, strings) of other nodes at the same
// index. The renaming is one to one, worked out by comparing the cells,
// and applied to the plan's instructions, covers and method paths; a cell
// that stayed as it was names nothing the renaming renames or gives (its
// instructions would not follow the others).
// The compiler reads nodes for their identity, besides what is checked here
// (each covered block's kind of code, the local context's kind and layout),
// and the values words hold, which the runner checks at each run as for any
// plan: the plan taken over is the one the compiler would make of the
// member's cells, with call sites that have learnt nothing yet. The
// template's own cells need not hold still: its snapshot is what its
// instructions were made from.
//
// A block nested in a body made from a record (a rejoin's or a reduce's
// block, which a native runs, never compiled into the body's plan) joins,
// when it is due to be compiled, the family of the source's block it was
// made from (context::replay::nested_source): the copies' blocks then
// take over the plan one of them made, as their bodies do.
//
// A family with no plan yet counts its members' first runs: the third
// compiles the member running then, whose plan the later members take
// over (objects whose method runs once each). A member that cannot take
// the family's plan over runs the usual way, compiled at its third run.
// When that member is freed, the family keeps its plan (held) and takes
// the later members over from it: objects made per use free their
// methods' plans at each collection, and a freed plan taken over from the
// held one before is filled again with only its named cells written.
//
// A member whose body a copy record made and no one has written since
// (context::replay::made_shape) holds the record's cells with only its own
// nodes in their places: the renaming the first such member's take-over of
// a plan found is kept, and later members made alike pair the same nodes
// for that plan without comparing a cell. When it gives every node it
// renames one of the member's own (its contexts, its blocks), it is kept
// by place too: where each of the plan's named cells, covers, method paths
// and local context land among the member's nodes; a member made alike
// then takes the plan over by reading its nodes into those places, with
// no pairing (its nodes are new, distinct as the first one's were).
//
// Families are kept by node id in a reserved range (lineage), touched only
// where copies are, with the nodes listed: the sweep drops the entries of
// nodes it frees, and a family whose root it frees. A node id come back
// for another series is only ever compared, never trusted, so an entry is
// never unsound, at worst useless.
#include "evaluator/plan_copies.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datatypes/bind_replay.h"
#include "datatypes/context.h"
#include "datatypes/series.h"
#include "datatypes/word.h"
#include "evaluator/interpreter_internal.h"
#include "runtime/collector.h"

namespace kel::plan::copies {

using interpreter::internal::same_cell;

bool noted = false;

namespace {

// The runs of a family's members before the first that compiles its own.
constexpr uint32_t kFirstRunsBeforeCompiling = 2;
// The size of a Plan whose fields copy_of copies.
constexpr size_t kPlanSize = 416;

// Instructions of a family's plan whose cells name one node: words bound
// to one context, or series of one node. A renaming moves them all alike,
// so it is looked up once per group rather than once per instruction (a
// method's plan names its object's and its function's contexts dozens of
// times). The node is read again from the group's first cell at each
// take-over: rebinding the plan (plan_rebinding.cpp) moves every word of
// a context at once, so a group's cells keep naming one node.
struct NamedGroup {
  bool word;       // words (their contexts renamed), else series (their nodes)
  uint32_t first;  // its first instruction in Family::named_ops
  uint32_t count;
};

enum Renaming : uint32_t { kContexts = 0, kSeries = 1 };

// A pair of the renaming a take-over found, for members made alike
// (Family::known_pairs): from's node goes to the member's node of that
// place in what made_shape lists, or to `to` itself (place -1).
struct KnownPair {
  NodeId from;
  NodeId to;
  int32_t place;
  Renaming kind;
};

struct Family {
  NodeId root = 0;          // 0: a free entry
  uint32_t first_runs = 0;  // members' first runs while it had no plan
  NodeId planned = 0;       // the member whose plan the others take over (0: none yet)
  // The plan of a member freed while it was `planned`, kept (not recycled)
  // as the plan the others take over from then on: the plans of the
  // members that come and go are recycled and taken over again from one
  // same plan, whose instructions they hold already (copy_of). Null: none.
  Plan* held = nullptr;
  uint32_t held_misses = 0;  // take-overs from held that failed in a row
  // What the plan of serial looked_at is like, looked at once per plan:
  // whether it runs a loop, and which of its instructions' cells may be
  // renamed (words not bound to the global context, series), grouped by
  // the node they name (NamedGroup).
  uint64_t looked_at = 0;
  bool loops = false;
  // Its covers lie end to end from the snapshot's first cell to its last.
  bool tiled = false;
  std::vector<NamedGroup> named_groups;
  std::vector<uint32_t> named_ops;  // the groups' instructions, group after group
  // A take-over of the plan of serial known_plan by a member made from the
  // record's shape known_shape (context::replay::made_shape) found this
  // renaming. Any member made from that shape, whose cells still are what
  // it was made with, holds the same cells but for its own nodes in the
  // same places: it pairs the same nodes, nothing else, so its take-over
  // of that plan compares no cell. (Rebinding a plan moves its snapshot:
  // a plan rebound since is compared.)
  uint64_t known_plan = 0;
  uint64_t known_shape = 0;
  std::vector<KnownPair> known_pairs;
  // That renaming as it lands on the plan, by place in what made_shape
  // lists (-1: the node stays), when every pair goes to a place: each
  // named group's node, each cover's block, the local context and each
  // method path's head. A member made alike then takes the plan over with
  // no pairing at all (its nodes are new, so one to one as the first's
  // were). Empty (known_places false) when a pair goes to a node of its
  // own, or for a plan looked at otherwise since.
  bool known_places = false;
  std::vector<int32_t> group_places;
  std::vector<int32_t> cover_places;
  std::vector<int32_t> method_places;
  int32_t local_place = -1;
};
std::vector<Family> families;
std::vector<uint32_t> free_families;  // entries of families whose root was freed
#if defined(KEL_SANITIZE)
// The leak checker looks once every static is gone, the families among
// them: the plans they hold are freed at exit (a normal run leaves them
// to the process's end). Defined after families, so gone before them.
struct FreeHeldPlansAtExit {
  ~FreeHeldPlansAtExit() {
    for (Family& family : families) {
      delete family.held;
      family.held = nullptr;
    }
  }
} free_held_plans_at_exit;
#endif
// By node id, in a reserved range touched only where copies are: the
// family (its entry + 1) of a copy and of a root, else 0. A root is the
// family's root node. The nodes with an entry are listed, for the sweep.
uint32_t* lineage = nullptr;
bool lineage_refused = false;
std::vector<NodeId> listed;

// Under an address-space limit copies are only not told: they compile.
bool reserve_lineage() {
  if (lineage == nullptr && !lineage_refused) {
    lineage = static_cast<uint32_t*>(memory::reserve_node_table(sizeof(uint32_t)));
    lineage_refused = lineage == nullptr;
  }
  return lineage != nullptr;
}

uint32_t family_for(NodeId root) {
  uint32_t entry;
  if (!free_families.empty()) {
    entry = free_families.back();
    free_families.pop_back();
    families[entry] = Family{};
  } else {
    entry = static_cast<uint32_t>(families.size());
    families.emplace_back();
  }
  families[entry].root = root;
  lineage[root] = entry + 1;
  listed.push_back(root);
  return entry + 1;
}

// The renamings of node ids, one to one, worked out by one comparison
// (take_over_from): the contexts words are bound to, and the nodes of
// series values. By node id, in a reserved range as lineage's: an entry
// belongs to the comparison under way when its stamp is that comparison's
// (a plan's cells name a few dozen nodes: looking through a list of pairs
// for each cell cost more than the rest of the comparison). A node is
// named by one renaming only: a context is never a series' node, and a
// node met as both pairs nothing.
struct Pairing {
  uint32_t from_stamp;  // the node is renamed (to `to`) in this comparison
  NodeId to;
  uint32_t to_stamp;    // the node is given to another in this comparison
  Renaming from_kind;
  Renaming to_kind;
};
Pairing* pairings = nullptr;
bool pairings_refused = false;
// The stamp of the comparison under way (0: none ever; entries start at 0).
uint32_t stamp = 0;

bool reserve_pairings() {
  if (pairings == nullptr && !pairings_refused) {
    pairings = static_cast<Pairing*>(memory::reserve_node_table(sizeof(Pairing)));
    pairings_refused = pairings == nullptr;
  }
  return pairings != nullptr;
}

// The pair pair_up last found or added in the comparison under way (its
// from 0: none): the cells that differ are mostly words of one context
// after another of the same, each pairing what the one before paired.
struct LastPair {
  NodeId from;
  NodeId to;
  Renaming kind;
};
LastPair last_pair{0, 0, kContexts};
// The pair found before last_pair: a method's cells alternate between the
// words of its object's context and those of its function's.
LastPair pair_before{0, 0, kContexts};

// While a take-over's renaming is to be kept for later members
// (Family::known_pairs), the pairs pair_up_anew adds, in order.
struct AddedPair {
  NodeId from;
  NodeId to;
  Renaming kind;
};
bool logging_pairs = false;
std::vector<AddedPair> added_pairs;

// A new comparison: no node paired.
void start_renaming() {
  last_pair = {0, 0, kContexts};
  pair_before = {0, 0, kContexts};
  if (++stamp != 0) return;
  // Wrapped: every entry made under an old stamp is forgotten at once.
  const size_t range = size_t{memory::kMaxNodeFrames} * memory::kNodesPerFrame * sizeof(Pairing);
  ::madvise(pairings, range, MADV_DONTNEED);
  stamp = 1;
}

// Adds from -> to: false when either is paired otherwise already.
[[gnu::noinline]] bool pair_up_anew(Renaming kind, NodeId from, NodeId to) {
  using interpreter::internal::global_context;
  if (from == 0 || to == 0 || from == global_context || to == global_context) return false;
  Pairing& out = pairings[from];
  if (out.from_stamp == stamp) {
    if (out.from_kind != kind || out.to != to) return false;
    pair_before = last_pair;
    last_pair = {from, to, kind};
    return true;
  }
  Pairing& in = pairings[to];
  if (in.to_stamp == stamp) return false;
  // A node the other renaming names already pairs nothing.
  if ((out.to_stamp == stamp && out.to_kind != kind) || (in.from_stamp == stamp && in.from_kind != kind))
    return false;
  out.from_stamp = stamp;
  out.to = to;
  out.from_kind = kind;
  in.to_stamp = stamp;
  in.to_kind = kind;
  if (logging_pairs) added_pairs.push_back({from, to, kind});
  pair_before = last_pair;
  last_pair = {from, to, kind};
  return true;
}

inline bool pair_up(Renaming kind, NodeId from, NodeId to) {
  if (from == last_pair.from && to == last_pair.to && kind == last_pair.kind && from != 0) return true;
  if (from == pair_before.from && to == pair_before.to && kind == pair_before.kind && from != 0) {
    std::swap(last_pair, pair_before);
    return true;
  }
  return pair_up_anew(kind, from, to);
}

NodeId renamed(Renaming kind, NodeId id) {
  const Pairing& pairing = pairings[id];
  return pairing.from_stamp == stamp && pairing.from_kind == kind ? pairing.to : 0;
}

// Whether the renaming moves id or gives it to another.
bool touches(Renaming kind, NodeId id) {
  const Pairing& pairing = pairings[id];
  return (pairing.from_stamp == stamp && pairing.from_kind == kind) ||
         (pairing.to_stamp == stamp && pairing.to_kind == kind);
}

// A cell of the plan's snapshot against the member's: the same, or the
// same but for its node, which is paired with the member's.
bool pair_cells(const Cell& kept, const Cell& live) {
  if (same_cell(kept, live)) return true;
  if (kept.header != live.header) return false;
  if (word::is_any_word(kept.type()))
    return kept.data2 == live.data2 && kept.data3 == live.data3 && pair_up(kContexts, kept.data1, live.data1);
  if (series::is_series_kind(kept.type()))
    return kept.data1 == live.data1 && kept.data3 == live.data3 && pair_up(kSeries, kept.data2, live.data2);
  return false;
}

// Whether a cell left as it was names a node the renamings touch.
bool named(const Cell& cell) {
  if (word::is_any_word(cell.type())) return touches(kContexts, cell.data1);
  if (series::is_series_kind(cell.type())) return touches(kSeries, cell.data2);
  return false;
}

// Whether a cell may name a node a renaming touches: a word bound to a
// context other than the global one, or a series. (Most cells a copy
// leaves as they were are words of the global context and scalars.)
bool may_be_named(const Cell& cell) {
  using interpreter::internal::global_context;
  if (word::is_any_word(cell.type())) return cell.data1 != global_context;
  return series::is_series_kind(cell.type());
}

// The renaming of the contexts words are bound to, applied to an
// instruction's cell, with the last pair found kept: a plan's named cells
// are mostly words of the same two or three contexts (the object's, the
// function's), one after the other.
struct Renamer {
  NodeId last_from = 0;
  NodeId last_to = 0;
  void rename(Cell* cell) {
    if (word::is_any_word(cell->type())) {
      const NodeId from = cell->data1;
      if (from == last_from && from != 0) {
        cell->data1 = last_to;
        return;
      }
      if (const NodeId to = renamed(kContexts, from)) {
        last_from = from;
        last_to = to;
        cell->data1 = to;
      }
    } else if (series::is_series_kind(cell->type())) {
      if (const NodeId to = renamed(kSeries, cell->data2)) cell->data2 = to;
    }
  }
};

// The cells of the snapshot a comparison found left as they were that may
// name a renamed node: checked once the renaming is complete. Kept from one
// comparison to the next.
std::vector<const Cell*> left_alone;

bool library_code(NodeId node) { return (memory::buffer_of(node)->flags & series_flags::kLibraryCode) != 0; }

// Looks at a family's plan once (Family::looked_at).
void look_at(Family* family, const Plan* plan) {
  using interpreter::internal::global_context;
  if (family->looked_at == plan->serial) return;
  family->looked_at = plan->serial;
  family->loops = false;
  uint32_t next = 0;
  family->tiled = true;
  for (const Cover& cover : plan->covers) {
    if (cover.offset != next) family->tiled = false;
    next = cover.offset + cover.count;
  }
  if (next != plan->snapshot.size()) family->tiled = false;
  family->named_groups.clear();
  family->named_ops.clear();
  // (word, node) -> the instructions naming it, in the order first met.
  struct Named {
    bool word;
    NodeId node;
    std::vector<uint32_t> ops;
  };
  std::vector<Named> found;
  for (size_t i = 0; i < plan->code.size(); ++i) {
    const Op& op = plan->code[i];
    if (op.code == Code::kLoopBegin) family->loops = true;
    const bool word = word::is_any_word(op.cell.type());
    if (!(word && op.cell.data1 != global_context) && !series::is_series_kind(op.cell.type())) continue;
    const NodeId node = word ? op.cell.data1 : op.cell.data2;
    auto group = std::find_if(found.begin(), found.end(),
                              [&](const Named& named) { return named.word == word && named.node == node; });
    if (group == found.end()) group = found.insert(found.end(), Named{word, node, {}});
    group->ops.push_back(static_cast<uint32_t>(i));
  }
  for (const Named& named : found) {
    family->named_groups.push_back(NamedGroup{named.word, static_cast<uint32_t>(family->named_ops.size()),
                                              static_cast<uint32_t>(named.ops.size())});
    family->named_ops.insert(family->named_ops.end(), named.ops.begin(), named.ops.end());
  }
}

// The renaming applied to the plan's named instructions, one look-up per
// group (NamedGroup), each group's node read from the plan copied from.
// Every named cell is written, renamed or not: a plan of another member
// taken over again (copy_of: `alike`) holds that member's nodes there.
void rename_named(const Family& family, const Plan* from, Plan* plan) {
  const Op* source = from->code.data();
  Op* code = plan->code.data();
  for (const NamedGroup& group : family.named_groups) {
    const uint32_t* ops = family.named_ops.data() + group.first;
    const Cell& head = source[ops[0]].cell;
    if (group.word) {
      const NodeId found = renamed(kContexts, head.data1);
      const NodeId to = found != 0 ? found : head.data1;
      for (uint32_t i = 0; i < group.count; ++i) code[ops[i]].cell.data1 = to;
    } else {
      const NodeId found = renamed(kSeries, head.data2);
      const NodeId to = found != 0 ? found : head.data2;
      for (uint32_t i = 0; i < group.count; ++i) code[ops[i]].cell.data2 = to;
    }
  }
}

// Plans of freed blocks kept for later take-overs (recycle): a family's
// members come and go with their objects, a collection freeing thousands
// at once, and a plan taken over then fills the vectors of one freed
// without allocating them again. Kept by the length of their code, and
// taken only for a plan of that length (most likely of the same family):
// a plan's vectors would otherwise grow to the largest they ever held, and
// the spares hold no more than the plans freed did.
// Under the sanitizers none is kept: a freed plan is deleted, so a read of
// it after its block went is caught rather than reading a later plan.
std::unordered_map<size_t, std::vector<Plan*>> spare_plans;
size_t spare_count = 0;
#if defined(KEL_SANITIZE)
constexpr size_t kMostSparePlans = 0;
#else
constexpr size_t kMostSparePlans = 8192;
#endif

// A plan as new for a copy of `from`, its vectors empty but keeping the
// storage of a spare one when there is one; a spare's code keeps its
// length (from's), and its snapshot too when that is from's. *alike: the
// spare was itself taken over from `from` (Plan::copied_from), so its
// code is from's but for the named cells, and the parts no run writes
// (all but the call sites, covers, method paths and snapshot) are from's:
// those are kept whole.
Plan* blank_plan(const Plan* from, bool* alike) {
  *alike = false;
  if (spare_count == 0) return new Plan();
  const auto found = spare_plans.find(from->code.size());
  if (found == spare_plans.end() || found->second.empty()) return new Plan();
  Plan* plan = found->second.back();
  found->second.pop_back();
  --spare_count;
  if (plan->copied_from == from->serial) {
    // Alike: its fields as a new plan's, the vectors a run or take-over
    // writes emptied (the snapshot kept at from's length), the others
    // kept whole, in place.
    plan->serial = 0;
    plan->node = 0;
    plan->start = 0;
    plan->epoch = 0;
    plan->statements = 0;
    plan->compilations = 0;
    plan->remakes = 0;
    plan->local_context = 0;
    plan->frame_cells = 0;
    plan->library = false;
    plan->held_by_family = false;
    plan->parsed_otherwise = 0;
    plan->quick_body = 0;
    plan->value_body = false;
    plan->return_body = false;
    plan->assign_body = false;
    plan->guard_rest = 0;
    plan->guarded_body = false;
    plan->in_place_form = in_place_form::kNone;
    plan->paren_misses = 0;
    plan->copied_from = 0;
    plan->calls.clear();
    plan->methods.clear();
    plan->rebound.clear();
    plan->rebound_listed = false;
    plan->covers.clear();
    if (plan->snapshot.size() != from->snapshot.size()) plan->snapshot.clear();
    *alike = true;
    return plan;
  }
  Plan blank{};
  const auto keep = [](auto& kept, auto& spare) {
    spare.clear();
    kept = std::move(spare);
  };
  // The code keeps its length (the spare's is from's): copy_of copies
  // over it whole.
  blank.code = std::move(plan->code);
  keep(blank.calls, plan->calls);
  keep(blank.operators, plan->operators);
  keep(blank.refined, plan->refined);
  keep(blank.refined_frames, plan->refined_frames);
  keep(blank.methods, plan->methods);
  keep(blank.rebound, plan->rebound);
  keep(blank.covers, plan->covers);
  // The snapshot keeps its length too when the take-over fills it in
  // place (filled_in_place); else it is cleared.
  blank.snapshot = std::move(plan->snapshot);
  if (blank.snapshot.size() != from->snapshot.size()) blank.snapshot.clear();
  keep(blank.statement_indexes, plan->statement_indexes);
  keep(blank.statement_code, plan->statement_code);
  keep(blank.steps, plan->steps);
  keep(blank.switches, plan->switches);
  keep(blank.switch_keys, plan->switch_keys);
  *plan = std::move(blank);
  return plan;
}

// Whether blank_plan would give a plan taken over from `from` (alike): a
// take-over then writes only the named cells, covers, method paths and
// snapshot, cheaper than running the body once from its cells.
bool alike_spare_ready(const Plan* from) {
  if (spare_count == 0) return false;
  const auto found = spare_plans.find(from->code.size());
  return found != spare_plans.end() && !found->second.empty() && found->second.back()->copied_from == from->serial;
}

// A plan made from another's parts: all but its call sites (blank, as
// compiled) and what the table and the rebinding keep of it (set by the
// caller and as the plan runs). Field by field, so that the call sites are
// not copied only to be blanked.
static_assert(std::is_trivially_copyable_v<Op>, "copy_of copies instructions as they lie");
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void copy_ops(Op* to, const Op* from, size_t count) {
  for (size_t i = 0; i < count; ++i) __builtin_memcpy(static_cast<void*>(to + i), from + i, sizeof(Op));
}
Plan* copy_of(const Plan* from) {
  static_assert(sizeof(Plan) == kPlanSize,
                "a field added to Plan is copied here, or left as compiled, and reset by blank_plan");
  bool alike;
  Plan* plan = blank_plan(from, &alike);
  plan->start = from->start;
  plan->statements = from->statements;
  plan->frame_cells = from->frame_cells;
  plan->library = from->library;
  plan->quick_body = from->quick_body;
  plan->value_body = from->value_body;
  plan->return_body = from->return_body;
  plan->assign_body = from->assign_body;
  plan->guard_rest = from->guard_rest;
  plan->guarded_body = from->guarded_body;
  plan->in_place_form = from->in_place_form;
  plan->copied_from = from->serial;
  plan->calls.resize(from->calls.size());
  plan->methods = from->methods;
  plan->covers = from->covers;
  // A spare taken over from `from` before holds its instructions, and the
  // parts no run writes, already: rename_named writes the cells that
  // differ. (No run writes an instruction; a rebinding moves only named
  // cells' nodes.)
  if (alike) return plan;
  // An instruction is copied as it lies, in moves of its fixed size: its
  // default member initializer makes the vector's own copy go one field at
  // a time, and the C library's copy of a few kilobytes goes a byte at a
  // time as the instruction counts see it.
  if (plan->code.size() == from->code.size())
    copy_ops(plan->code.data(), from->code.data(), from->code.size());
  else
    plan->code = from->code;
  plan->operators = from->operators;
  plan->refined = from->refined;
  plan->refined_frames = from->refined_frames;
  plan->statement_indexes = from->statement_indexes;
  plan->statement_code = from->statement_code;
  plan->steps = from->steps;
  plan->switches = from->switches;
  plan->switch_keys = from->switch_keys;
  return plan;
}

// The plan `from` (looked at in family) made for the block at node, run
// from index, when its cells are from's snapshot renamed (see the top);
// else null.
// The covers' blocks of the member as the renaming names them: there, of
// the plan's lengths, and of its kind of code.
bool covers_renamed(const Plan* from) {
  for (const Cover& cover : from->covers) {
    const NodeId target = renamed(kSeries, cover.node);
    if (target == 0 || memory::node_is_free(target)) return false;
    SeriesBuffer* buffer = memory::buffer_of(target);
    if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != cover.index + cover.count ||
        library_code(target) != from->library)
      return false;
  }
  return true;
}

// The nodes of the member being taken over as made_shape lists them.
std::vector<NodeId> made_nodes;

// The place in made_nodes of the node the renaming gives id (-1: it stays,
// -2: it goes to a node not listed there).
int32_t place_of(Renaming kind, NodeId id) {
  const NodeId to = renamed(kind, id);
  if (to == 0) return -1;
  const auto place = std::find(made_nodes.begin(), made_nodes.end(), to);
  return place == made_nodes.end() ? -2 : static_cast<int32_t>(place - made_nodes.begin());
}

// Family::known_places for the renaming just kept, while its pairs stand.
void keep_places(Family* family, const Plan* from, NodeId local) {
  family->known_places = false;
  for (const KnownPair& pair : family->known_pairs)
    if (pair.place < 0) return;
  look_at(family, from);
  family->group_places.clear();
  family->cover_places.clear();
  family->method_places.clear();
  const Op* source = from->code.data();
  for (const NamedGroup& group : family->named_groups) {
    const Cell& head = source[family->named_ops[group.first]].cell;
    const int32_t place = group.word ? place_of(kContexts, head.data1) : place_of(kSeries, head.data2);
    if (place == -2) return;
    family->group_places.push_back(place);
  }
  for (const Cover& cover : from->covers) {
    const int32_t place = place_of(kSeries, cover.node);
    if (place < 0) return;
    family->cover_places.push_back(place);
  }
  for (const MethodPath& method : from->methods) {
    int32_t place = -1;
    if (word::is_any_word(method.head.type()))
      place = place_of(kContexts, method.head.data1);
    else if (series::is_series_kind(method.head.type()))
      place = place_of(kSeries, method.head.data2);
    if (place == -2) return;
    family->method_places.push_back(place);
  }
  // The member's local context (the renamed one, or the one found among
  // its cells: unnamed_local), where it lies.
  family->local_place = -1;
  if (local != 0) {
    const auto place = std::find(made_nodes.begin(), made_nodes.end(), local);
    if (place == made_nodes.end()) return;
    family->local_place = static_cast<int32_t>(place - made_nodes.begin());
  }
  family->known_places = true;
}

// The renaming a take-over of `from` just found for a member made from
// shape, kept for the members made alike (Family::known_pairs), when no
// cell it left as it was names a node of the member (such a cell would
// name another member's node otherwise, and no pair would say so).
void keep_renaming(Family* family, const Plan* from, uint64_t shape, NodeId local) {
  family->known_plan = 0;
  for (const Cell* cell : left_alone) {
    const NodeId named_node = word::is_any_word(cell->type()) ? cell->data1 : cell->data2;
    if (named_node != 0 && std::find(made_nodes.begin(), made_nodes.end(), named_node) != made_nodes.end()) return;
  }
  family->known_pairs.clear();
  for (const AddedPair& pair : added_pairs) {
    const auto place = std::find(made_nodes.begin(), made_nodes.end(), pair.to);
    family->known_pairs.push_back(
        {pair.from, pair.to, place == made_nodes.end() ? -1 : static_cast<int32_t>(place - made_nodes.begin()),
         pair.kind});
  }
  family->known_plan = from->serial;
  family->known_shape = shape;
  keep_places(family, from, local);
}

// The plan taken over from `from` for the member at node, its renaming
// found: each cover's block of the member (to(i, cover)), the renaming of
// its named cells and method paths (rename(plan)).
template <typename CoverTo, typename Rename>
Plan* fill_taken(Family* family, const Plan* from, NodeId node, NodeId local, CoverTo to, Rename rename) {
  Plan* plan = copy_of(from);
  plan->node = node;
  plan->compilations = 1;
  plan->local_context = local;
  // The snapshot is the member's cells, cover after cover (laid end to end
  // as the compiler lays them; else filled in place). A spare's snapshot
  // of the same length is written over when the covers tile it whole.
  if (!plan->snapshot.empty() && !family->tiled) plan->snapshot.clear();
  if (!plan->snapshot.empty()) {
    for (uint32_t i = 0; i < plan->covers.size(); ++i) {
      Cover& cover = plan->covers[i];
      cover.node = to(i, cover);
      const Cell* live = memory::buffer_of(cover.node)->cells() + cover.index;
      std::memcpy(plan->snapshot.data() + cover.offset, live, size_t{cover.count} * sizeof(Cell));
    }
    rename(plan);
    return plan;
  }
  bool in_order = true;
  plan->snapshot.reserve(from->snapshot.size());
  for (uint32_t i = 0; i < plan->covers.size(); ++i) {
    Cover& cover = plan->covers[i];
    cover.node = to(i, cover);
    const Cell* live = memory::buffer_of(cover.node)->cells() + cover.index;
    if (in_order && cover.offset == plan->snapshot.size()) {
      plan->snapshot.insert(plan->snapshot.end(), live, live + cover.count);
      continue;
    }
    if (in_order) {
      in_order = false;
      plan->snapshot.resize(from->snapshot.size());
    }
    std::memcpy(plan->snapshot.data() + cover.offset, live, size_t{cover.count} * sizeof(Cell));
  }
  if (in_order) plan->snapshot.resize(from->snapshot.size());
  rename(plan);
  return plan;
}

// A take-over by the places the family kept (Family::known_places) for a
// member made alike, made_nodes its nodes: no pairing. Null when a place
// holds no node the pairing would take, or a block does not fit its
// cover: the pairing then decides.
Plan* take_over_placed(Family* family, const Plan* from, NodeId node) {
  using interpreter::internal::global_context;
  const NodeId* const nodes = made_nodes.data();
  for (const KnownPair& pair : family->known_pairs) {
    const NodeId to = nodes[pair.place];
    if (to == 0 || to == global_context) return nullptr;
  }
  const int32_t* const cover_places = family->cover_places.data();
  for (uint32_t i = 0; i < from->covers.size(); ++i) {
    const Cover& cover = from->covers[i];
    const NodeId target = nodes[cover_places[i]];
    if (target == 0 || memory::node_is_free(target)) return nullptr;
    SeriesBuffer* buffer = memory::buffer_of(target);
    if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != cover.index + cover.count ||
        library_code(target) != from->library)
      return nullptr;
  }
  NodeId local = 0;
  if (from->local_context != 0) {
    local = nodes[family->local_place];
    if ((memory::buffer_of(local)->cells()->header & flags::kStackValues) == 0 ||
        context::word_count(local) != from->frame_cells)
      return nullptr;
  }
  // The places are by the groups of from's plan as look_at lays them out.
  look_at(family, from);
  return fill_taken(
      family, from, node, local, [cover_places, nodes](uint32_t i, const Cover&) { return nodes[cover_places[i]]; },
      [family, from, nodes](Plan* plan) {
        const Op* source = from->code.data();
        Op* code = plan->code.data();
        const int32_t* group_place = family->group_places.data();
        for (const NamedGroup& group : family->named_groups) {
          const uint32_t* ops = family->named_ops.data() + group.first;
          const int32_t place = *group_place++;
          const Cell& head = source[ops[0]].cell;
          if (group.word) {
            const NodeId to = place < 0 ? head.data1 : nodes[place];
            for (uint32_t i = 0; i < group.count; ++i) code[ops[i]].cell.data1 = to;
          } else {
            const NodeId to = place < 0 ? head.data2 : nodes[place];
            for (uint32_t i = 0; i < group.count; ++i) code[ops[i]].cell.data2 = to;
          }
        }
        const int32_t* method_place = family->method_places.data();
        for (MethodPath& method : plan->methods) {
          const int32_t place = *method_place++;
          if (place < 0) continue;
          if (word::is_any_word(method.head.type()))
            method.head.data1 = nodes[place];
          else
            method.head.data2 = nodes[place];
        }
      });
}

// The member's local context when the renaming found names none (the
// plan's own cells name no word of it: its words are all in blocks a
// native runs, as in `append lines reduce [name qty]`): the one the
// compiler would pick among the member's cells (local_context_of), when
// no cell the plan covers names it or from's, nor a word of a path: the plan
// then reads no slot of either, and the member's plan is from's with that
// local context. 0 when none fits.
NodeId unnamed_local(const Plan* from, NodeId node) {
  if (touches(kContexts, from->local_context)) return 0;
  const NodeId local = local_context_of(node);
  if (local == 0 || touches(kContexts, local)) return 0;
  const auto names_local = [local, from](const Cell& cell) {
    return word::is_any_word(cell.type()) && (cell.data1 == local || cell.data1 == from->local_context);
  };
  for (const MethodPath& method : from->methods)
    if (names_local(method.head)) return 0;
  for (const Cover& cover : from->covers) {
    const Cell* cells = memory::buffer_of(renamed(kSeries, cover.node))->cells() + cover.index;
    for (uint32_t i = 0; i < cover.count; ++i) {
      const Cell& cell = cells[i];
      if (names_local(cell)) return 0;
      if (cell.type() >= TYPE_PATH && cell.type() <= TYPE_GET_PATH) {
        SeriesBuffer* path = memory::buffer_of(cell.data2);
        for (uint32_t at = cell.data1; at < path->cell_count(); ++at)
          if (names_local(path->cells()[at])) return 0;
      }
    }
  }
  return local;
}

Plan* take_over_from(Family* family, const Plan* from, NodeId node, uint32_t index) {
  if (from->start != index || (from->node == node && !from->held_by_family) || from->library != library_code(node))
    return nullptr;
  // A member made from a record, unchanged since (made_shape), whose
  // family has taken this plan over for a member made alike before, pairs
  // what that one paired, its own nodes in their places: no cell compared.
  const uint64_t shape = from->rebound_listed ? 0 : context::replay::made_shape(node, &made_nodes);
  const bool known = shape != 0 && family->known_shape == shape && family->known_plan == from->serial;
  if (known && family->known_places) {
    if (Plan* plan = take_over_placed(family, from, node)) return plan;
  }
  start_renaming();
  if (known) {
    for (const KnownPair& pair : family->known_pairs)
      if (!pair_up_anew(pair.kind, pair.from, pair.place < 0 ? pair.to : made_nodes[pair.place])) return nullptr;
    if (!covers_renamed(from)) return nullptr;
  } else {
    logging_pairs = shape != 0;
    added_pairs.clear();
    pair_up(kSeries, from->node, node);
    // The nodes of the blocks compiled in are named by cells of the covers
    // before theirs (a block's own cover comes before those of the blocks in
    // it). One pass over the cells: the ones a copy left as they were are
    // only noted when they may name a node, and checked against the whole
    // renaming after.
    left_alone.clear();
    bool paired = true;
    for (const Cover& cover : from->covers) {
      const NodeId target = renamed(kSeries, cover.node);
      if (target == 0 || memory::node_is_free(target)) {
        paired = false;
        break;
      }
      SeriesBuffer* buffer = memory::buffer_of(target);
      if (buffer->unit() != sizeof(Cell) || buffer->cell_count() != cover.index + cover.count ||
          library_code(target) != from->library) {
        paired = false;
        break;
      }
      const Cell* live = buffer->cells() + cover.index;
      const Cell* kept = from->snapshot.data() + cover.offset;
      for (uint32_t i = 0; i < cover.count && paired; ++i) {
        if (same_cell(kept[i], live[i])) {
          if (may_be_named(kept[i])) left_alone.push_back(kept + i);
        } else if (!pair_cells(kept[i], live[i])) {
          paired = false;
        }
      }
      if (!paired) break;
    }
    logging_pairs = false;
    if (!paired) return nullptr;
    for (const Cell* cell : left_alone)
      if (named(*cell)) return nullptr;
  }
  NodeId local = 0;
  if (from->local_context != 0) {
    // Its words are read from the running frame by slot: the member's must
    // be a function's context of the same layout.
    local = renamed(kContexts, from->local_context);
    if (local == 0) local = unnamed_local(from, node);
    if (local == 0 || (memory::buffer_of(local)->cells()->header & flags::kStackValues) == 0 ||
        context::word_count(local) != from->frame_cells)
      return nullptr;
  }
  if (!known && shape != 0) keep_renaming(family, from, shape, local);
  look_at(family, from);
  return fill_taken(
      family, from, node, local, [](uint32_t, const Cover& cover) { return renamed(kSeries, cover.node); },
      [family, from](Plan* plan) {
        rename_named(*family, from, plan);
        Renamer renamer;
        for (MethodPath& method : plan->methods) renamer.rename(&method.head);
      });
}

// Take-overs from a family's held plan that may fail in a row before it is
// let go.
constexpr uint32_t kHeldMisses = 8;

// The family lets its held plan go, to the spares.
void release_held(Family* family) {
  Plan* plan = family->held;
  if (plan == nullptr) return;
  family->held = nullptr;
  plan->held_by_family = false;
  recycle(plan);
}

const Plan* plan_of(NodeId node) {
  if (node == 0) return nullptr;
  const uintptr_t held = detail::table[node];
  return held > detail::kLastTag ? reinterpret_cast<const Plan*>(held) : nullptr;
}

}  // namespace

void note(NodeId copy, NodeId source) {
  if (detail::disabled || copy == source || !reserve_lineage() || !reserve_pairings()) return;
  const uint32_t family = lineage[source] != 0 ? lineage[source] : family_for(source);
  if (lineage[copy] == 0) listed.push_back(copy);
  lineage[copy] = family;
  noted = true;
}

Plan* take_over(NodeId node, uint32_t index, bool first, bool* compile_now) {
  if (lineage[node] == 0) {
    // A block nested in a body made from a record, due to be compiled
    // (a native runs it, the block of a rejoin or a reduce): it joins the
    // family of the source's block it was made from, whose plan another
    // copy's made.
    if (first) return nullptr;
    const NodeId source = context::replay::nested_source(node);
    if (source == 0) return nullptr;
    note(node, source);
    if (lineage[node] == 0) return nullptr;
  }
  Family& family = families[lineage[node] - 1];
  if (family.root == node) return nullptr;
  const Plan* held = family.held;
  const Plan* planned = plan_of(family.planned);
  const Plan* rooted = plan_of(family.root);
  if (held == nullptr && planned == nullptr && rooted == nullptr) {
    if (first) *compile_now = ++family.first_runs > kFirstRunsBeforeCompiling;
    return nullptr;
  }
  // Taking a plan over costs about what running a body once from its cells
  // does, unless the body loops (its loops' blocks run many times within
  // one call) or a spare plan taken over from the same plan before is at
  // hand (its instructions need no copy: blank_plan, `alike`): a first run
  // takes it over only then.
  if (first) {
    const Plan* first_tried = held != nullptr ? held : planned != nullptr ? planned : rooted;
    look_at(&family, first_tried);
    if (!family.loops) {
      // Only from the plan the spare was taken over from: from another,
      // the take-over would copy every instruction.
      if (!alike_spare_ready(first_tried)) return nullptr;
      Plan* plan = take_over_from(&family, first_tried, node, index);
      if (first_tried == held) {
        if (plan != nullptr) family.held_misses = 0;
        else if (++family.held_misses > kHeldMisses) release_held(&family);
      }
      return plan;
    }
  }
  // The plan held first: the spares of members taken over from it before
  // hold its instructions already (copy_of).
  Plan* plan = nullptr;
  if (held != nullptr) {
    plan = take_over_from(&family, held, node, index);
    if (plan != nullptr) {
      family.held_misses = 0;
      return plan;
    }
    // The members made now are unlike it (their prototype's method
    // changed): it stops being looked at.
    if (++family.held_misses > kHeldMisses) release_held(&family);
  }
  if (planned != nullptr) plan = take_over_from(&family, planned, node, index);
  if (plan == nullptr && rooted != nullptr) plan = take_over_from(&family, rooted, node, index);
  return plan;
}

void compiled(NodeId node) {
  if (lineage[node] == 0) return;
  Family& family = families[lineage[node] - 1];
  if (family.root != node && plan_of(family.planned) == nullptr) family.planned = node;
}

void recycle(Plan* plan) {
  // Its family keeps it (sweep).
  if (plan->held_by_family) return;
  if (spare_count < kMostSparePlans && !plan->code.empty()) {
    spare_plans[plan->code.size()].push_back(plan);
    ++spare_count;
  } else {
    delete plan;
  }
}

void sweep() {
  if (lineage == nullptr) return;
  // Families whose root goes first, then the entries of the nodes going or
  // of those families.
  for (const NodeId node : listed) {
    Family& family = families[lineage[node] - 1];
    if (family.root == node && !collector::is_marked(node)) {
      family.root = 0;
      release_held(&family);
      free_families.push_back(lineage[node] - 1);
    }
  }
  size_t kept = 0;
  for (const NodeId node : listed) {
    Family& family = families[lineage[node] - 1];
    if (family.root == 0 || !collector::is_marked(node)) {
      lineage[node] = 0;
      continue;
    }
    if (family.planned != 0 && !collector::is_marked(family.planned)) {
      // Its plan stays the family's (plan.cpp's sweep, which drops it from
      // the table next, hands it to recycle, which leaves it), unless the
      // family holds one already.
      const uintptr_t plan = detail::table[family.planned];
      if (family.held == nullptr && plan > detail::kLastTag) {
        family.held = reinterpret_cast<Plan*>(plan);
        family.held->held_by_family = true;
        family.held_misses = 0;
      }
      family.planned = 0;
    }
    listed[kept++] = node;
  }
  listed.resize(kept);
}

}  // namespace kel::plan::copies
