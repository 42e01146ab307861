// Compiled bodies are tied to their Kel code: attach refuses a function
// whose interface differs from the one its routine reads the frame by, and
// such a function runs its own Kel body; a function with that interface
// again gets the routine back.
#include "library/compiled.h"

#include <gtest/gtest.h>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/symbol.h"
#include "evaluator/source_evaluation.h"
#include "runtime/stack.h"
#include "runtime/symbol_table.h"
#include "test_support.h"

namespace kel {
namespace {

using CompiledBodiesTest = testing::RuntimeTest;

Cell* global(const char* name) { return context::global_slot(symbol::make(name)); }

bool has_routine(const char* name) {
  return function::info(*global(name), function::kInfoCode)->is(TYPE_INTEGER);
}

TEST_F(CompiledBodiesTest, AttachRefusesAFunctionWhoseInterfaceDiffers) {
  stack::Guard guard;
  ASSERT_TRUE(compiled::attached("split"));
  ASSERT_TRUE(compiled::attached("system/tools/profiler"));
  const Cell original = *stack::push(*global("split"));

  struct Case {
    const char* definition;
    bool attached;
  };
  const Case cases[] = {
      // Another argument, a refinement, another order, another name.
      {"split: func [series dlm extra] [reduce [series dlm extra]]", false},
      {"split: func [series dlm /only] [reduce [series dlm only]]", false},
      {"split: func [dlm series] [reduce [series dlm]]", false},
      {"split: func [text dlm] [reduce [text dlm]]", false},
      // Types, doc strings and locals are not the routine's concern.
      {"split: func [\"Doc\" series [string!] \"Text\" dlm /local x] [reduce [series dlm]]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    source_evaluation::do_source(c.definition);
    compiled::attach();
    EXPECT_EQ(compiled::attached("split"), c.attached);
    EXPECT_EQ(has_routine("split"), c.attached);
  }
  // A refused function runs its own body.
  source_evaluation::do_source("split: func [series dlm extra] [reduce [series dlm extra]]");
  compiled::attach();
  EXPECT_EQ(testing::mold(*source_evaluation::do_source("split \"a,b\" \",\" 3")), "[\"a,b\" \",\" 3]");

  *global("split") = original;
  compiled::attach();
  EXPECT_TRUE(compiled::attached("split"));
  EXPECT_EQ(testing::mold(*source_evaluation::do_source("split \"a,b\" \",\"")), "[\"a\" \"b\"]");
}

}  // namespace
}  // namespace kel
