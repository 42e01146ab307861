// datatype!: names a datatype; form writes the name without its "!", mold
// with it, mold/all in construction syntax #(name!). Datatypes compare only
// for equality. to on a datatype! runs the named type's handler; the leaf
// declared here answers the number conversions that can neither raise nor
// allocate, exactly as those handlers would.
#include "datatypes/datatype.h"

#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "runtime/checked_math.h"
#include "runtime/stack.h"
#include "runtime/datatype_registry.h"
#include "runtime/series_tail.h"

namespace kel::datatype {

Cell* push(TypeId type) { return stack::push(make(type)); }

namespace {
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) {
  const TypeName& name = type_name(value->data1);
  string::concatenate_literal_part(buffer, name.name, name.length);
  return part - static_cast<int32_t>(name.length);
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t part, int32_t) {
  const TypeName& name = type_name(value->data1);
  int32_t length = static_cast<int32_t>(name.length) + 1;
  if (all) string::concatenate_literal(buffer, "#(");
  string::concatenate_literal_part(buffer, name.name, name.length + 1);
  if (all) {
    string::concatenate_literal(buffer, ")");
    length += 3;
  }
  return part - length;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (!is_plain_equality(op)) return kNotComparable;
  return value2->is(TYPE_DATATYPE) && value2->data1 == value1->data1 ? 0 : 1;
}

// to's leaf for a datatype! naming integer! or float! (`to integer! n / 2`):
// an integer or a char as a number, a float or percent that truncates to an
// integer, each the cell integer!'s and float!'s handlers give. Anything
// else (a text to read, a float out of range, which raises) to the handler.
Cell to_leaf(const Cell* arguments) {
  const Cell& spec = arguments[1];
  const TypeId type = spec.type();
  if (named_type(arguments[0]) == TYPE_INTEGER) {
    if (type == TYPE_INTEGER || type == TYPE_CHAR) return integer::make(integer::get(spec));
    if ((type == TYPE_FLOAT || type == TYPE_PERCENT) && checked_math::truncates_to_integer(spec.as_double()))
      return integer::make(static_cast<int32_t>(spec.as_double()));
  } else if (named_type(arguments[0]) == TYPE_FLOAT) {
    if (type == TYPE_INTEGER || type == TYPE_CHAR) return float_type::make(static_cast<double>(integer::get(spec)));
    if (type == TYPE_FLOAT || type == TYPE_PERCENT) return float_type::make(spec.as_double());
  }
  return Cell{};
}
}  // namespace

void init() {
  DatatypeRecord record(TYPE_DATATYPE, 0, "datatype!");
  record.handle<Action::form>(form).handle<Action::mold>(mold).handle<Action::compare>(compare);
  record.leaf<Action::to>(to_leaf);
  register_datatype(record);
}

}  // namespace kel::datatype
