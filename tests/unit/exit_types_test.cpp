// The C++ types of the exits: an error is a plain Unwind, the halt a
// HaltUnwind and every lesser code a MinorUnwind, so that a catch site
// waiting only for lesser codes lets an error or a halt pass without
// catching it, while a try's threshold (kError) and a catch-all still take
// each code they took before.
#include <gtest/gtest.h>

#include "runtime/exits.h"
#include "runtime/runtime.h"

namespace kel {
namespace {

// What escapes a catch_exits(threshold) around a throw of code, and as
// which type.
struct Escape {
  bool passed = false;
  bool minor = false;
  bool halt = false;
  uint32_t code = 0;
  uint32_t caught = 0;
};

Escape raise_under(uint32_t threshold, uint32_t code) {
  Escape e;
  try {
    e.caught = exits::catch_exits(threshold, [&] { exits::throw_unwind(code); });
  } catch (const exits::MinorUnwind& u) {
    e.passed = e.minor = true;
    e.code = u.code;
  } catch (const exits::HaltUnwind& u) {
    e.passed = e.halt = true;
    e.code = u.code;
  } catch (const exits::Unwind& u) {
    e.passed = true;
    e.code = u.code;
  }
  return e;
}

TEST(ExitTypesTest, EachCodeTravelsAsItsTypeAndStopsWhereItsThresholdSays) {
  struct Case {
    uint32_t threshold, code;
    bool caught, minor, halt;
  } cases[] = {
      // The lesser exits: caught at or above their code, passing as minor.
      {exits::kReturn, exits::kThrow, true, true, false},
      {exits::kReturn, exits::kReturn, true, true, false},
      {exits::kReturn, exits::kBreak, false, true, false},
      {exits::kBreak, exits::kContinue, true, true, false},
      {exits::kMemoryCatch, exits::kOsReleaseRefused, true, true, false},
      {exits::kMemoryCatch, exits::kThrow, false, true, false},
      {exits::kError, exits::kExit, true, true, false},
      // An error passes every threshold below its own as a plain Unwind.
      {exits::kMemoryCatch, exits::kError, false, false, false},
      {exits::kThrow, exits::kError, false, false, false},
      {exits::kReturn, exits::kError, false, false, false},
      {exits::kBreak, exits::kError, false, false, false},
      {exits::kError, exits::kError, true, false, false},
      {exits::kCatchAll, exits::kError, true, false, false},
      // The halt passes a try and is taken by a catch-all.
      {exits::kBreak, exits::kHalt, false, false, true},
      {exits::kError, exits::kHalt, false, false, true},
      {exits::kCatchAll, exits::kHalt, true, false, true},
  };
  for (const Case& c : cases) {
    Escape e = raise_under(c.threshold, c.code);
    SCOPED_TRACE(testing::Message() << std::hex << c.threshold << " / " << c.code);
    EXPECT_EQ(e.passed, !c.caught);
    EXPECT_EQ(runtime::system().exit_code, c.code) << "a raise records its code";
    if (c.caught) {
      EXPECT_EQ(e.caught, c.code);
    } else {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.minor, c.minor);
      EXPECT_EQ(e.halt, c.halt);
    }
  }
}

// A catch site below kError never sees an error: its handler does not run,
// so nothing it would do on the way (and no rethrow) happens; nested sites
// of any depth all let it through to the try's threshold.
TEST(ExitTypesTest, NestedLesserCatchSitesLetAnErrorThroughUntouched) {
  int handlers_entered = 0;
  uint32_t taken = exits::catch_exits(exits::kError, [&] {
    uint32_t inner = exits::catch_exits(exits::kBreak, [&] {
      uint32_t innermost = exits::catch_exits(exits::kReturn, [&] { exits::throw_unwind(exits::kError); });
      handlers_entered += innermost != 0;
    });
    handlers_entered += inner != 0;
  });
  EXPECT_EQ(taken, exits::kError);
  EXPECT_EQ(handlers_entered, 0);
}

// A lesser code rethrown past a site whose threshold is below it keeps its
// type, so the next site outward still takes it.
TEST(ExitTypesTest, ALesserCodeRethrownKeepsItsType) {
  uint32_t taken = exits::catch_exits(exits::kBreak, [&] {
    uint32_t inner = exits::catch_exits(exits::kReturn, [&] { exits::throw_unwind(exits::kBreak); });
    ADD_FAILURE() << "the inner site took " << inner;
  });
  EXPECT_EQ(taken, exits::kBreak);
}

}  // namespace
}  // namespace kel
