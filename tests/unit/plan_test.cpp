// Plans as a reader sees them: the listings of what the compiler made of
// the blocks of a few programs (checked in under tests/plans, so that a
// change to what the compiler makes shows up as a change to read), and the
// checking mode that stops a plan whose block was written behind its back.
#include "evaluator/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/function.h"
#include "datatypes/series.h"
#include "evaluator/source_evaluation.h"
#include "test_support.h"

namespace kel {
namespace {

using Plans = testing::RuntimeTest;
using PlansDeathTest = testing::RuntimeTest;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The plan of the body of the function a word holds (or of the block it
// holds), after the source ran.
std::string word_listing(const char* source, const char* word) {
  std::string listing;
  auto error = testing::catch_error([&] {
    stack::Guard guard;
    source_evaluation::do_source(source);
    const Cell value = *source_evaluation::do_source(std::string(":") + word);
    const Cell body =
        value.is(TYPE_FUNCTION) ? memory::buffer_of(function::info_node(value))->cells()[function::kInfoBody] : value;
    const plan::Plan* found = plan::standing_plan(series::node_of(body), series::index_of(body));
    listing = found != nullptr ? plan::dump(found) : "no plan";
  });
  return error ? "error" : listing;
}

// The listings checked in under tests/plans: each NAME.kel names its word
// on its first line (`; listing: WORD`), NAME.plan holds the listing of
// that word's plan after the program ran. KEL_WRITE_PLAN_LISTINGS=1 writes
// the files instead of comparing (tests/plans/README.md).
TEST_F(Plans, MatchTheCheckedInListings) {
  const std::filesystem::path folder = std::filesystem::path(KEL_TESTS_DIR) / "plans";
  const bool writing = std::getenv("KEL_WRITE_PLAN_LISTINGS") != nullptr;
  std::vector<std::filesystem::path> sources;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".kel") sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  ASSERT_GE(sources.size(), 4u);
  for (const std::filesystem::path& source : sources) {
    SCOPED_TRACE(source.filename().string());
    const std::string text = read_file(source);
    const std::string marker = "; listing: ";
    ASSERT_EQ(text.compare(0, marker.size(), marker), 0) << "the first line names the word";
    const std::string word = text.substr(marker.size(), text.find('\n') - marker.size());
    const std::string listing = word_listing(text.c_str(), word.c_str());
    std::filesystem::path expected_path = source;
    expected_path.replace_extension(".plan");
    if (writing) {
      std::ofstream(expected_path, std::ios::binary) << listing;
      continue;
    }
    EXPECT_EQ(listing, read_file(expected_path));
  }
}

// The standing plan of the body of a function, or null.
const plan::Plan* body_plan(const Cell& function, NodeId* body_node) {
  const Cell body = memory::buffer_of(function::info_node(function))->cells()[function::kInfoBody];
  *body_node = series::node_of(body);
  return plan::standing_plan(series::node_of(body), series::index_of(body));
}

// Methods of objects made one after another from a prototype, each run
// once: the later copies take over the plan of an earlier one instead of
// compiling (their loops' blocks too, compiled into it), and each plan
// covers its own copy's cells and reads its own function's frame.
TEST_F(Plans, CopiesOfAMethodTakeOverOnePlan) {
  auto error = testing::catch_error([] {
    stack::Guard guard;
    source_evaluation::do_source(
        "walker: make object! [base: 1 walk: func [n /local s k][s: 0 k: 0 while [k < n][s: s + base + k k: k + 1] "
        "either s > 10 [s - (base * 2)][s]]] "
        "made: copy [] go: func [i][w: make walker [base: i] append made w w/walk 4] "
        "go 1 go 2 go 3");
    const uint64_t compiled = plan::usage().compiled;
    const Cell sum = *source_evaluation::do_source("go 4 go 5 go 6 go 7");
    EXPECT_EQ(plan::usage().compiled, compiled);
    EXPECT_EQ(sum.int_at2(), 7 * 4 + 6 - 14);
    NodeId first_body = 0;
    NodeId last_body = 0;
    const plan::Plan* first = body_plan(*source_evaluation::do_source("get in made/3 'walk"), &first_body);
    const Cell walk = *source_evaluation::do_source("get in made/7 'walk");
    const plan::Plan* last = body_plan(walk, &last_body);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_NE(first, last);
    EXPECT_EQ(last->node, last_body);
    EXPECT_EQ(last->local_context, function::context_of(walk));
    EXPECT_EQ(last->covers.size(), first->covers.size());
    EXPECT_EQ(last->covers[0].node, last_body);
    for (const plan::Cover& cover : last->covers)
      for (const plan::Cover& other : first->covers) EXPECT_NE(cover.node, other.node);
    EXPECT_EQ(plan::dump(last), plan::dump(first));
  });
  EXPECT_FALSE(error);
}

// A block whose plan stands is written without memory::note_change: the
// plan must not run over the cells it no longer stands for.
TEST_F(PlansDeathTest, CheckingStopsAPlanWhoseBlockWasWrittenUnseen) {
  EXPECT_DEATH(
      {
        plan::detail::checking = true;
        testing::catch_error([] {
          stack::Guard guard;
          source_evaluation::do_source("b: [1 + 2] loop 3 [do b]");
          const Cell block = *source_evaluation::do_source("b");
          memory::buffer_of(series::node_of(block))->cells()[0] = integer::make(5);
          source_evaluation::do_source("do b");
        });
      },
      "written without memory::note_change");
}

}  // namespace
}  // namespace kel
