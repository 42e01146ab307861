// The counts of plan_handbacks.h: a table from a key (where the plan gave
// up, and the kind of code there) to its count and the code of its first
// occurrence, and one from a key and its place (block node and index) to
// the same, listed at exit (the places, the forty most frequent). Only a
// build made with KEL_HANDBACKS has them.
// Describing the code reads words' values without running anything; the
// sample of the code is spelt out the first time a key is seen.
#include "evaluator/plan_handbacks.h"

#ifdef KEL_HANDBACKS

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/series.h"
#include "datatypes/word.h"
#include "evaluator/interpreter_internal.h"
#include "runtime/symbol_table.h"
#include "runtime/datatype_registry.h"
#include "runtime/runtime.h"

namespace kel::plan::handbacks {
namespace {

struct Entry {
  uint64_t count = 0;
  std::string sample;
};

std::unordered_map<std::string, Entry>* table = nullptr;
// The same by place: the key, the block's node and the index.
std::unordered_map<std::string, Entry>* places = nullptr;

std::string type_of(const Cell& cell) { return type_name(cell.type()).name; }

// A short spelling of a code cell for the sample (words and paths spelt
// out, integers written, other values by their type), read with no
// allocation in the heap.
std::string spelt(const Cell& cell, int depth = 0) {
  if (cell.is(TYPE_WORD)) return std::string(symbol::name(word::symbol_of(cell)));
  if (cell.is(TYPE_SET_WORD)) return std::string(symbol::name(word::symbol_of(cell))) + ":";
  if (cell.is(TYPE_GET_WORD)) return ":" + std::string(symbol::name(word::symbol_of(cell)));
  if (cell.is(TYPE_LIT_WORD)) return "'" + std::string(symbol::name(word::symbol_of(cell)));
  if (cell.is(TYPE_INTEGER)) return std::to_string(cell.int_at2());
  if ((cell.is(TYPE_PATH) || cell.is(TYPE_SET_PATH) || cell.is(TYPE_PAREN) || cell.is(TYPE_BLOCK)) && depth < 2) {
    const NodeId node = series::node_of(cell);
    const uint32_t tail = interpreter::internal::tail_of(node);
    std::string text = cell.is(TYPE_PAREN) ? "(" : cell.is(TYPE_BLOCK) ? "[" : "";
    for (uint32_t i = series::index_of(cell); i < tail && text.size() < 60; ++i) {
      if (i > series::index_of(cell)) text += cell.is(TYPE_PATH) || cell.is(TYPE_SET_PATH) ? "/" : " ";
      text += spelt(interpreter::internal::cells_of(node)[i], depth + 1);
    }
    text += cell.is(TYPE_PAREN) ? ")" : cell.is(TYPE_BLOCK) ? "]" : cell.is(TYPE_SET_PATH) ? ":" : "";
    return text;
  }
  return type_of(cell);
}

// What a code cell stands for, without running anything.
std::string describe(const Cell& cell) {
  std::string text = type_of(cell);
  if (cell.is(TYPE_WORD) || cell.is(TYPE_SET_WORD) || cell.is(TYPE_GET_WORD)) {
    const Cell* value = interpreter::internal::peek(cell);
    text += "->";
    text += value != nullptr ? type_of(*value) : std::string("?");
    if (value != nullptr && (value->is(TYPE_NATIVE) || value->is(TYPE_ACTION) || value->is(TYPE_OP)))
      text += " " + spelt(cell);
  } else if (cell.is(TYPE_PATH) || cell.is(TYPE_SET_PATH)) {
    const NodeId node = series::node_of(cell);
    const uint32_t head = series::index_of(cell);
    const uint32_t tail = interpreter::internal::tail_of(node);
    text += "[";
    for (uint32_t i = head; i < tail; ++i) {
      const Cell& element = interpreter::internal::cells_of(node)[i];
      if (i > head) text += " ";
      if (i == head && element.is(TYPE_WORD)) {
        const Cell* value = interpreter::internal::peek(element);
        text += "word->";
        text += value != nullptr ? type_of(*value) : std::string("?");
      } else {
        text += type_of(element);
      }
    }
    text += "]";
  }
  return text;
}

void list_table(const char* title, const std::unordered_map<std::string, Entry>& of, size_t most) {
  std::vector<std::pair<std::string, Entry>> entries(of.begin(), of.end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  std::fprintf(stderr, "--- hand-backs %s (%zu)\n", title, entries.size());
  for (size_t i = 0; i < entries.size() && i < most; ++i)
    std::fprintf(stderr, "%10llu  %s    | %s\n", static_cast<unsigned long long>(entries[i].second.count),
                 entries[i].first.c_str(), entries[i].second.sample.c_str());
}

void list() {
  static bool listed = false;
  if (table == nullptr || listed) return;
  listed = true;
  list_table("by kind", *table, SIZE_MAX);
  list_table("by place", *places, 40);
}

}  // namespace

void note(const char* where, const Cell& block, uint32_t index) {
  if (table == nullptr) {
    if (std::getenv("KEL_HANDBACKS") == nullptr) return;
    table = new std::unordered_map<std::string, Entry>();
    places = new std::unordered_map<std::string, Entry>();
    runtime::list_at_end = list;  // the process ends with _exit
    std::atexit(list);              // a program that returns from main
  }
  std::string key = where;
  std::string sample;
  if (block.is(TYPE_WORD) || block.is(TYPE_PATH)) {
    key += " " + describe(block);
  } else {
    const NodeId node = series::node_of(block);
    const uint32_t tail = interpreter::internal::tail_of(node);
    if (index < tail) {
      const Cell* cells = interpreter::internal::cells_of(node);
      key += " " + describe(cells[index]);
      if (cells[index].is(TYPE_SET_WORD) || cells[index].is(TYPE_SET_PATH)) {
        if (index + 1 < tail) key += " = " + describe(cells[index + 1]);
      } else if (index + 1 < tail && cells[index + 1].is(TYPE_WORD)) {
        const Cell* next = interpreter::internal::peek(cells[index + 1]);
        if (next != nullptr && next->is(TYPE_OP)) key += " then-op";
      }
    } else {
      key += " end";
    }
  }
  Entry& entry = (*table)[key];
  const std::string place = key + " @" + std::to_string(block.is(TYPE_WORD) ? 0 : series::node_of(block)) + ":" +
                            std::to_string(index);
  Entry& at = (*places)[place];
  const bool first_of_kind = entry.count++ == 0;
  if (at.count++ == 0 || first_of_kind) {
    const NodeId node = block.is(TYPE_WORD) ? 0 : series::node_of(block);
    if (node != 0 && !block.is(TYPE_PATH)) {
      const uint32_t tail = interpreter::internal::tail_of(node);
      for (uint32_t i = index; i < tail && i < index + 6; ++i)
        sample += spelt(interpreter::internal::cells_of(node)[i]) + " ";
    } else {
      sample = spelt(block);
    }
    if (sample.size() > 100) sample.resize(100);
    if (entry.sample.empty()) entry.sample = sample;
    at.sample = sample;
  }
}

}  // namespace kel::plan::handbacks

#endif
